#ifndef ANIMATION_H
#define ANIMATION_H

#include <QList>
#include <QObject>
#include <QString>

class Dataset;
class HotkeyAction;
class ImageHandler;
class ImageWidget;

// The time-step actions of the animation tool bar and menu.
class Animation : public QObject
{
    Q_OBJECT

public:
    Animation();

    HotkeyAction* getFirstStepAction() const { return firstStepAct; }
    HotkeyAction* getBackwardAction() const { return backwardAct; }
    HotkeyAction* getPlayAction() const { return playAct; }
    HotkeyAction* getForwardAction() const { return forwardAct; }
    HotkeyAction* getLaststepAction() const { return lastStepAct; }

    // The one-key twins stand in no menu or tool bar, so they are greyed with those by hand.
    void setKeyActionsEnabled(bool on);

    // Type 0 first, 1 previous, 2 next, 3 last: one step command for the current group.
    void showTimeStep(int type);
    // Every member shows its step nearest to time; type 2 prefers the later of equally near steps.
    void showTimeStep(float time, int type);
    // Every member shows step id (1-based), or its last step when it has fewer.
    void showIdStep(int id);
    void updateIdListSize();
    // Waits animationTime ms while the event loop keeps running; returns at once when the program quits.
    void delay();
    // Ends a run: no further frame, the play icon back.
    void stop();

    bool isPlaying() const { return playing; }
    bool isIdMode() const { return idMode; }
    int getCurrentId() const { return currentId; }
    int getIdListSize() const { return idListSize; }

    // What every step command, of the tool bar or a console line, does first for a window: its series is
    // scanned again when its files changed, and one scanned again onto another grid is laid out and drawn
    // anew at once, so that what follows reads its new grid. The window's dataset, or null.
    static Dataset* lookForChangedFiles(ImageWidget* window);

    // Pause between two animation frames, in ms.
    static int animationTime;

public slots:
    void firstStepSlot();
    void backwardSlot();
    void playSlot();
    void forwardSlot();
    void lastStepSlot();
    void slotTimeIds();
    void timeSelectedSlot(const QString& text);

private:
    static QList<ImageWidget*> groupMembers();
    // The step a window moves to by a step command of this type (below timeCount), or -1 when it stays.
    static int commandStep(ImageHandler* handler, int count, int timeCount, int type);
    static Dataset* datasetOf(ImageWidget* window);
    static void showStep(ImageWidget* window, int step);
    // " <id>" for a single window, " *" for several.
    static QString windowArgument(const QList<ImageWidget*>& members);

    HotkeyAction* firstStepAct = nullptr;
    HotkeyAction* firstStepKeyAct = nullptr;
    HotkeyAction* backwardAct = nullptr;
    HotkeyAction* backwardKeyAct = nullptr;
    HotkeyAction* playAct = nullptr;
    HotkeyAction* forwardAct = nullptr;
    HotkeyAction* forwardKeyAct = nullptr;
    HotkeyAction* lastStepAct = nullptr;
    HotkeyAction* lastStepKeyAct = nullptr;
    bool playing = false;
    bool idMode = false;
    int idListSize = 0;
    int currentId = 1;
};

#endif // ANIMATION_H
