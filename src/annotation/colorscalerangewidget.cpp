/*
 * Edits the colour range of the target windows as two ends, each automatic or fixed, plus a mode.
 * The constructor merges the ranges of the opening members into start values, readValues() packs
 * the widgets into shown, and apply() writes shown to a window. remember() and restore() move a
 * window's earlier range in and out of remembered. Ranges are read and written through the helpers
 * rangeOf() and setRange(), which keep the argument order of the ImageHandler calls in one place.
 */
#include "colorscalerangewidget.h"

#include "customqdoublespinbox.h"
#include "imagehandler.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>

#include <algorithm>
#include <cfloat>

ColorScaleRangeWidget* ColorScaleRangeWidget::instance = nullptr;

namespace {

QLabel* sideLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

ColorScaleRangeWidget::ColorScaleRangeWidget(bool fixTargets)
    : ViewSettingDialog(fixTargets)
{
    // The members' common range: the widest ends, fixed where any member fixed it.
    double start[2] = {-double(FLT_MAX), double(FLT_MAX)};
    bool fixMaxAny = false, fixMinAny = false;
    int startMode = 0;
    for (ImageWidget* member : openingMembers()) {
        if (!member->getImageHandler())
            continue;
        const Range range = rangeOf(member);
        // The start values are the reverse extremes, so the first member replaces them: ranges 0
        // to 5 and -2 to 3 give maximum 5 and minimum -2.
        start[0] = std::max(start[0], double(range.max));
        start[1] = std::min(start[1], double(range.min));
        fixMaxAny = fixMaxAny || range.fixMax;
        fixMinAny = fixMinAny || range.fixMin;
        // Mode 0 counts as not yet chosen, so the first other mode wins: members with 0, 2 and 1
        // give 2.
        if (startMode == 0)
            startMode = range.mode;
    }

    auto* grid = new QGridLayout(this);
    maxAutomatic = new QRadioButton(QStringLiteral("automatic"), this);
    maxFixed = new QRadioButton(QStringLiteral("fixed"), this);
    minAutomatic = new QRadioButton(QStringLiteral("automatic"), this);
    minFixed = new QRadioButton(QStringLiteral("fixed"), this);
    // Without a group for each end, the four radio buttons under one parent would exclude each
    // other and only one could be checked.
    auto* maxButtons = new QButtonGroup(this);
    maxButtons->addButton(maxAutomatic);
    maxButtons->addButton(maxFixed);
    auto* minButtons = new QButtonGroup(this);
    minButtons->addButton(minAutomatic);
    minButtons->addButton(minFixed);
    maxField = new CustomQDoubleSpinBox(0);
    minField = new CustomQDoubleSpinBox(0);
    maxField->setParent(this);
    minField->setParent(this);
    mode = new QComboBox(this);
    mode->addItems({QStringLiteral("Current timestep"), QStringLiteral("Current region"), QStringLiteral("All timesteps")});

    grid->addWidget(sideLabel(QStringLiteral("Maximum"), this), 0, 0);
    grid->addWidget(maxAutomatic, 0, 1, 1, 2);
    grid->addWidget(maxFixed, 1, 1);
    grid->addWidget(maxField, 1, 2);
    grid->addWidget(sideLabel(QStringLiteral("Minimum"), this), 2, 0);
    grid->addWidget(minAutomatic, 2, 1, 1, 2);
    grid->addWidget(minFixed, 3, 1);
    grid->addWidget(minField, 3, 2);
    grid->addWidget(new QLabel(QStringLiteral("Automatic mode"), this), 4, 0);
    grid->addWidget(mode, 4, 1);
    grid->setColumnStretch(2, 1);
    addButtonRow(grid, 5, 3);

    for (CustomQDoubleSpinBox* field : {maxField, minField})
        field->setRange(-double(FLT_MAX), double(FLT_MAX));
    maxField->setValue(start[0]);
    minField->setValue(start[1]);
    // Only typing selects "fixed", not the start values.
    connect(maxField, &CustomQDoubleSpinBox::valueChanged, this, &ColorScaleRangeWidget::activate1);
    connect(minField, &CustomQDoubleSpinBox::valueChanged, this, &ColorScaleRangeWidget::activate2);
    (fixMaxAny ? maxFixed : maxAutomatic)->setChecked(true);
    (fixMinAny ? minFixed : minAutomatic)->setChecked(true);
    mode->setCurrentIndex(std::clamp(startMode, 0, 2));
    finish(QStringLiteral("Edit color scale range"));
}

ColorScaleRangeWidget* ColorScaleRangeWidget::getInstance(bool fixTargets)
{
    return single(instance, fixTargets);
}

void ColorScaleRangeWidget::activate1(double)
{
    maxFixed->setChecked(true);
}

void ColorScaleRangeWidget::activate2(double)
{
    minFixed->setChecked(true);
}

// The window must have an ImageHandler; the constructor skips members without one before calling
// this.
ColorScaleRangeWidget::Range ColorScaleRangeWidget::rangeOf(ImageWidget* window)
{
    Range range{};
    window->getImageHandler()->getFixedColorRange(&range.fixMax, &range.max, &range.fixMin, &range.min, &range.mode);
    return range;
}

void ColorScaleRangeWidget::setRange(ImageWidget* window, const Range& range)
{
    window->getImageHandler()->setFixedColorRange(range.fixMax, range.max, range.fixMin, range.min, range.mode);
}

void ColorScaleRangeWidget::readValues()
{
    // The numbers are taken even for an automatic end, where the flag beside them is false; they
    // are narrowed to float, the type used in Range.
    shown = Range{maxFixed->isChecked(), float(maxField->value()), minFixed->isChecked(), float(minField->value()),
                  mode->currentIndex()};
}

void ColorScaleRangeWidget::remember(ImageWidget* window)
{
    remembered.remember(window, rangeOf(window));
}

void ColorScaleRangeWidget::apply(ImageWidget* window)
{
    setRange(window, shown);
}

void ColorScaleRangeWidget::restore(ImageWidget* window)
{
    setRange(window, remembered.value(window));
}

QStringList ColorScaleRangeWidget::commandLines() const
{
    // A fixed end becomes a number with six significant digits, so 1234567 is written as
    // 1.23457e+06; an automatic end becomes a star.
    const auto end = [](QRadioButton* fixedButton, CustomQDoubleSpinBox* field) {
        return fixedButton->isChecked() ? QString::number(float(field->value()), 'g', 6) : QStringLiteral("*");
    };
    // Each word brings its own leading space, as the format has none before %4. Minimum 0, an
    // automatic maximum and the first mode give "0 * timestep" after the window argument.
    static const char* const modeWords[] = {" timestep", " cur", " all"};
    return {QStringLiteral("colorscale range %1 %2 %3%4")
                .arg(windowArgument(), end(minFixed, minField), end(maxFixed, maxField),
                     QLatin1String(modeWords[std::clamp(mode->currentIndex(), 0, 2)]))};
}
