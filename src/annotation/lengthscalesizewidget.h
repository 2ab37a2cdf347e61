#ifndef LENGTHSCALESIZEWIDGET_H
#define LENGTHSCALESIZEWIDGET_H

#include "viewsettingdialog.h"

class QComboBox;
class QRadioButton;
class QSpinBox;

// "Edit length scale size": a fixed length in µm or nm, or one the render chooses, and the
// size basis of the bar in pixels.
class LengthScaleSizeWidget : public ViewSettingDialog
{
    Q_OBJECT

public:
    LengthScaleSizeWidget();

    static LengthScaleSizeWidget* getInstance();
    static LengthScaleSizeWidget* instance;

    // The length in µm, or the negated length in nm.
    int getLength() const;

    QRadioButton* automaticButton() const { return automatic; }
    QRadioButton* fixedButton() const { return fixed; }
    QSpinBox* lengthBox() const { return length; }
    QComboBox* unitList() const { return unit; }
    QSpinBox* sizeBox() const { return size; }

public slots:
    void activate(const QString& text);

protected:
    void readValues() override;
    bool isRemembered(ImageWidget* window) const override { return remembered.contains(window); }
    void remember(ImageWidget* window) override;
    void apply(ImageWidget* window) override;
    void restore(ImageWidget* window) override;
    QStringList commandLines() const override;

private:
    struct Setting
    {
        bool fixed;
        int length;
        int size;
    };
    static Setting settingOf(ImageWidget* window);

    QRadioButton* automatic;
    QRadioButton* fixed;
    QSpinBox* length;
    QComboBox* unit;
    QSpinBox* size;
    Setting shown{};
    RememberedValues<Setting> remembered;
};

#endif // LENGTHSCALESIZEWIDGET_H
