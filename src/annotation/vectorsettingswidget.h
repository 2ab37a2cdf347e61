#ifndef VECTORSETTINGSWIDGET_H
#define VECTORSETTINGSWIDGET_H

#include "viewsettingdialog.h"

#include <QColor>

#include <functional>

class CustomQDoubleSpinBox;
class QComboBox;
class QPushButton;
class QRadioButton;
class QSpinBox;

// "Vector settings": grid size, length cut-offs, arrows or lines and colour of the vectors
// of the current group's windows that have an image.
class VectorSettingsWidget : public ViewSettingDialog
{
    Q_OBJECT

public:
    VectorSettingsWidget();

    static VectorSettingsWidget* getInstance();
    static VectorSettingsWidget* instance;

    // The modal colour dialog without parent and title when empty; tests put their own
    // answers here. An invalid colour is a cancelled choice.
    using ColorChooser = std::function<QColor(const QColor& start)>;
    static ColorChooser colorChooser;

public slots:
    void colorClicked();
    void activate1(const QString& text);
    void activate2(const QString& text);

protected:
    void readValues() override;
    bool isRemembered(ImageWidget* window) const override { return remembered.contains(window); }
    void remember(ImageWidget* window) override;
    void apply(ImageWidget* window) override;
    void restore(ImageWidget* window) override;
    QStringList commandLines() const override;

private:
    struct Settings
    {
        bool maxFixed = false;
        float max = 0;
        bool minFixed = false;
        float min = 0;
        int color = 0;
        int grid = 25;
        bool arrows = true;
    };

    static void set(ImageWidget* window, const Settings& settings);
    void showColor();

    QSpinBox* gridBox;
    QRadioButton* maxAutomatic;
    QRadioButton* maxFixed;
    CustomQDoubleSpinBox* maxField;
    QRadioButton* minAutomatic;
    QRadioButton* minFixed;
    CustomQDoubleSpinBox* minField;
    QComboBox* visualization;
    QPushButton* colorButton;
    int chosenColor = 0;
    Settings wanted;
    RememberedValues<Settings> remembered;
};

#endif // VECTORSETTINGSWIDGET_H
