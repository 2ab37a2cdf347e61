#ifndef COLORSCALESIZEWIDGET_H
#define COLORSCALESIZEWIDGET_H

#include "viewsettingdialog.h"

class QSpinBox;

// "Edit color scale size": the thickness of the colour bar in pixels.
class ColorScaleSizeWidget : public ViewSettingDialog
{
    Q_OBJECT

public:
    explicit ColorScaleSizeWidget(bool fixTargets);

    static ColorScaleSizeWidget* getInstance(bool fixTargets);
    static ColorScaleSizeWidget* instance;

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

#endif // COLORSCALESIZEWIDGET_H
