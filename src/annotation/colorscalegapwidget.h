#ifndef COLORSCALEGAPWIDGET_H
#define COLORSCALEGAPWIDGET_H

#include "viewsettingdialog.h"

class QSpinBox;

// "Edit color scale gap": the colour bar's gap in percent of the available space.
class ColorScaleGapWidget : public ViewSettingDialog
{
    Q_OBJECT

public:
    explicit ColorScaleGapWidget(bool fixTargets);

    static ColorScaleGapWidget* getInstance(bool fixTargets);
    static ColorScaleGapWidget* instance;

    QSpinBox* gapBox() const { return gap; }

protected:
    bool isRemembered(ImageWidget* window) const override { return remembered.contains(window); }
    void remember(ImageWidget* window) override;
    void apply(ImageWidget* window) override;
    void restore(ImageWidget* window) override;
    QStringList commandLines() const override;

private:
    QSpinBox* gap;
    RememberedValues<int> remembered;
};

#endif // COLORSCALEGAPWIDGET_H
