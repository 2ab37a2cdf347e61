#ifndef COLORSCALESIZEWIDGET_H
#define COLORSCALESIZEWIDGET_H

#include "numbersettingdialog.h"

// "Edit color scale size": the thickness of the colour bar in pixels.
class ColorScaleSizeWidget : public NumberSettingDialog
{
    Q_OBJECT

public:
    explicit ColorScaleSizeWidget(bool fixTargets);

    static ColorScaleSizeWidget* getInstance(bool fixTargets);
    static ColorScaleSizeWidget* instance;

    QSpinBox* sizeBox() const { return valueBox(); }
};

#endif // COLORSCALESIZEWIDGET_H
