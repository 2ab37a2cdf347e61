#ifndef ZOOMWIDGET_H
#define ZOOMWIDGET_H

#include "imagehandler.h"
#include "viewsettingdialog.h"

#include <QRect>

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

protected:
    void readValues() override;
    bool isRemembered(ImageWidget* window) const override { return remembered.contains(window); }
    void remember(ImageWidget* window) override;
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
    // What the dialog left in a window: the entry standing for the view it left, and its own
    // entry (0 when its change added none).
    struct Left
    {
        quint64 shown;
        quint64 own;
    };

    static Before current(ImageWidget* window);
    void setView(ImageWidget* window, const View& view);

    QSpinBox* horizontalFrom;
    QSpinBox* horizontalTo;
    QSpinBox* verticalFrom;
    QSpinBox* verticalTo;
    QCheckBox* hideBox;
    View wanted{};
    RememberedValues<Before> remembered;
    RememberedValues<Left> left;
};

#endif // ZOOMWIDGET_H
