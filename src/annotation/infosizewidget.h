#ifndef INFOSIZEWIDGET_H
#define INFOSIZEWIDGET_H

#include "numbersettingdialog.h"

// "Edit information box size": the thickness of the information band in pixels.
class InfoSizeWidget : public NumberSettingDialog
{
    Q_OBJECT

public:
    InfoSizeWidget();

    static InfoSizeWidget* getInstance();
    static InfoSizeWidget* instance;

    QSpinBox* sizeBox() const { return valueBox(); }
};

#endif // INFOSIZEWIDGET_H
