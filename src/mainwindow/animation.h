#ifndef ANIMATION_H
#define ANIMATION_H

#include <QObject>

class HotkeyAction;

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
};

#endif // ANIMATION_H
