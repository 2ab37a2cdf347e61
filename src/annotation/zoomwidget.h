#ifndef ZOOMWIDGET_H
#define ZOOMWIDGET_H

#include "imagehandler.h"
#include "viewsettingdialog.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QSet>

class QCheckBox;
class QSpinBox;

// "Zoom dataset": the rectangle of cells every window of the current group shows, and
// whether the cells outside it are hidden. Anchors and virtual-EDX points stay on their cells.
class ZoomWidget : public ViewSettingDialog
{
    Q_OBJECT

public:
    ZoomWidget();

    static ZoomWidget* getInstance();
    static ZoomWidget* instance;

    // Also takes back what an earlier Preview left in a window that is no longer among the targets.
    // Decides per group: where the user zoomed or moved any window of a group since the dialog's
    // change, every window of that group keeps what it shows. Where this changes what a window shows,
    // or keeps a view only the dialog brought about, the view is recorded as a mouse zoom records it.
    void draw() override;

protected:
    void readValues() override;
    // The view to come back to is taken right before each change of the dialog's.
    bool isRemembered(ImageWidget*) const override { return true; }
    void remember(ImageWidget*) override {}
    void apply(ImageWidget* window) override;
    void restore(ImageWidget* window) override;
    // The region change redraws the window itself, between the history and the annotations.
    void refresh(ImageWidget*) override {}
    QStringList commandLines() const override;

private:
    struct View
    {
        QRect region;
        bool hide;
    };
    // A window's view before the dialog's change, with its history.
    struct Before
    {
        View view;
        QList<ImageHandler::HistoryEntry> history;
    };
    // A change of the dialog's in a window: the view before it, the serial of the history entry it
    // added (0: it changed nothing) and the serial last in the history right after it (0: none).
    struct Change
    {
        QPointer<ImageWidget> window;
        Before before;
        quint64 own;
        quint64 last;
    };

    static Before current(ImageWidget* window);
    static quint64 lastSerial(ImageWidget* window);
    // The groups of which the user zoomed or moved a window since the dialog's change.
    QSet<int> groupsChangedSince() const;
    // Takes the dialog's change out of the window: the view before it where it is still shown and
    // the window's group was left alone, else only its history entry where the user's view is shown,
    // so that what the user did since stays. True where a line has to give the view shown then: the
    // one taken back to, or the dialog's own view kept.
    bool takeBack(ImageWidget* window);

    QSpinBox* horizontalFrom;
    QSpinBox* horizontalTo;
    QSpinBox* verticalFrom;
    QSpinBox* verticalTo;
    QCheckBox* hideBox;
    View wanted{};
    QList<Change> changes;
    // Decided once per draw(), before any window's change is taken back.
    QSet<int> keptGroups;
};

#endif // ZOOMWIDGET_H
