#ifndef ZOOMWIDGET_H
#define ZOOMWIDGET_H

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
    void closeEvent(QCloseEvent* event) override;

private:
    struct View
    {
        QRect region;
        bool hide;
    };

    void setView(ImageWidget* window, const View& view);

    QSpinBox* horizontalFrom;
    QSpinBox* horizontalTo;
    QSpinBox* verticalFrom;
    QSpinBox* verticalTo;
    QCheckBox* hideBox;
    View wanted{};
    // Set only by OK: the zoom history then keeps what the region change adds.
    bool historyFlag = false;
    RememberedValues<View> remembered;
};

#endif // ZOOMWIDGET_H
