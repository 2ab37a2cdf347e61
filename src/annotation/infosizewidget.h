#ifndef INFOSIZEWIDGET_H
#define INFOSIZEWIDGET_H

#include "viewsettingdialog.h"

class QSpinBox;

// "Edit information box size": the thickness of the information band in pixels.
class InfoSizeWidget : public ViewSettingDialog
{
    Q_OBJECT

public:
    InfoSizeWidget();

    static InfoSizeWidget* getInstance();
    static InfoSizeWidget* instance;

    QSpinBox* sizeBox() const { return size; }

protected:
    bool isRemembered(ImageWidget* window) const override { return remembered.contains(window); }
    void remember(ImageWidget* window) override;
    void apply(ImageWidget* window) override;
    void restore(ImageWidget* window) override;
    QStringList commandLines() const override;

private:
    QSpinBox* size;
    RememberedValues<int> remembered;
};

#endif // INFOSIZEWIDGET_H
