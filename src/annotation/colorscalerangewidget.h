/*
 * Moves one Range per window between the dialog and the windows: the overrides read, apply,
 * remember and restore it, while the base class decides when they run. The widgets' state is
 * shared by the targets, but each window's earlier range is kept separately.
 */
#ifndef COLORSCALERANGEWIDGET_H
#define COLORSCALERANGEWIDGET_H

#include "viewsettingdialog.h"

class CustomQDoubleSpinBox;
class QComboBox;
class QRadioButton;

// "Edit color scale range": each end fixed or automatic, and what an automatic end spans.
class ColorScaleRangeWidget : public ViewSettingDialog
{
    Q_OBJECT

public:
    explicit ColorScaleRangeWidget(bool fixTargets);

    static ColorScaleRangeWidget* getInstance(bool fixTargets);
    static ColorScaleRangeWidget* instance;

    QRadioButton* maximumAutomatic() const { return maxAutomatic; }
    QRadioButton* maximumFixed() const { return maxFixed; }
    QRadioButton* minimumAutomatic() const { return minAutomatic; }
    QRadioButton* minimumFixed() const { return minFixed; }
    CustomQDoubleSpinBox* maximumField() const { return maxField; }
    CustomQDoubleSpinBox* minimumField() const { return minField; }
    QComboBox* modeList() const { return mode; }

public slots:
    // Slots for the two fields; the number is ignored, since the mere change is what selects the
    // fixed button.
    void activate1(double value);
    void activate2(double value);

protected:
    void readValues() override;
    bool isRemembered(ImageWidget* window) const override { return remembered.contains(window); }
    void remember(ImageWidget* window) override;
    void apply(ImageWidget* window) override;
    void restore(ImageWidget* window) override;
    // The window model's setter redraws the window itself.
    void refresh(ImageWidget*) override {}
    QStringList commandLines() const override;

private:
    // readValues() fills this by position, so the order of the members matters: two flag and value
    // pairs, maximum first, then the mode index.
    struct Range
    {
        bool fixMax;
        float max;
        bool fixMin;
        float min;
        int mode;
    };
    static Range rangeOf(ImageWidget* window);
    static void setRange(ImageWidget* window, const Range& range);

    QRadioButton* maxAutomatic;
    QRadioButton* maxFixed;
    QRadioButton* minAutomatic;
    QRadioButton* minFixed;
    CustomQDoubleSpinBox* maxField;
    CustomQDoubleSpinBox* minField;
    QComboBox* mode;
    // Written by readValues() and read by apply(); restore() does not change it.
    Range shown{};
    RememberedValues<Range> remembered;
};

#endif // COLORSCALERANGEWIDGET_H
