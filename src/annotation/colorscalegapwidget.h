#ifndef COLORSCALEGAPWIDGET_H
#define COLORSCALEGAPWIDGET_H

#include "numbersettingdialog.h"

// "Edit color scale gap": the colour bar's gap in percent of the available space.
class ColorScaleGapWidget : public NumberSettingDialog
{
    Q_OBJECT

public:
    explicit ColorScaleGapWidget(bool fixTargets);

    static ColorScaleGapWidget* getInstance(bool fixTargets);
    static ColorScaleGapWidget* instance;

    QSpinBox* gapBox() const { return valueBox(); }
};

#endif // COLORSCALEGAPWIDGET_H
