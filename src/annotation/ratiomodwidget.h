#ifndef RATIOMODWIDGET_H
#define RATIOMODWIDGET_H

#include "viewsettingdialog.h"

#include <QPair>

class QSpinBox;

// "Edit ratio": how many times wider than high a cell is drawn, as a width and a height ratio.
class RatioModWidget : public ViewSettingDialog
{
    Q_OBJECT

public:
    RatioModWidget();

    static RatioModWidget* getInstance();
    static RatioModWidget* instance;

protected:
    bool isRemembered(ImageWidget* window) const override { return remembered.contains(window); }
    void remember(ImageWidget* window) override;
    void apply(ImageWidget* window) override;
    void restore(ImageWidget* window) override;
    QStringList commandLines() const override;

private:
    QSpinBox* widthRatio;
    QSpinBox* heightRatio;
    RememberedValues<QPair<int, int>> remembered;
};

#endif // RATIOMODWIDGET_H
