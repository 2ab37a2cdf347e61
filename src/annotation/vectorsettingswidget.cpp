/*
 * Edits how vectors are drawn in image windows: grid size, a maximum and a minimum cutoff that are
 * each automatic or fixed, arrows or lines, and a colour. The constructor merges the cutoffs of
 * the open members and takes the other start values from the first. The colour lives in
 * chosenColor, which the colour button changes. readValues() gathers all of it into wanted for
 * apply(); restore() uses the remembered settings, and both go through set(), so they write the
 * same values in the same order.
 */
#include "vectorsettingswidget.h"

#include "customqdoublespinbox.h"
#include "imagehandler.h"

#include <QButtonGroup>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>
#include <climits>
#include <limits>

VectorSettingsWidget* VectorSettingsWidget::instance = nullptr;
// Empty until assigned; colorClicked() then falls back to Qt's colour dialog.
VectorSettingsWidget::ColorChooser VectorSettingsWidget::colorChooser;

namespace {
QLabel* rowLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}
} // namespace

VectorSettingsWidget::VectorSettingsWidget()
    : ViewSettingDialog(false, true)
{
    auto* grid = new QGridLayout(this);
    gridBox = new QSpinBox(this);
    gridBox->setObjectName(QStringLiteral("grid"));
    gridBox->setRange(1, INT_MAX);
    auto radio = [this](const QString& text, const char* name) {
        auto* button = new QRadioButton(text, this);
        button->setObjectName(QLatin1String(name));
        return button;
    };
    maxAutomatic = radio(QStringLiteral("automatic"), "maxAutomatic");
    maxFixed = radio(QStringLiteral("fixed"), "maxFixed");
    minAutomatic = radio(QStringLiteral("automatic"), "minAutomatic");
    minFixed = radio(QStringLiteral("fixed"), "minFixed");
    // Two pairs of exclusive buttons in one dialog.
    auto* maxGroup = new QButtonGroup(this);
    // Radio buttons with the same parent exclude each other by default, so without the groups just
    // one of the four could be checked.
    maxGroup->addButton(maxAutomatic);
    maxGroup->addButton(maxFixed);
    auto* minGroup = new QButtonGroup(this);
    minGroup->addButton(minAutomatic);
    minGroup->addButton(minFixed);
    // Built without a parent, so setParent() is what places the field in the dialog and makes the
    // dialog its owner.
    maxField = new CustomQDoubleSpinBox(0);
    maxField->setParent(this);
    maxField->setObjectName(QStringLiteral("max"));
    minField = new CustomQDoubleSpinBox(1);
    minField->setParent(this);
    minField->setObjectName(QStringLiteral("min"));
    // readValues() narrows the values to float, so the range ends at the largest float.
    for (CustomQDoubleSpinBox* field : {maxField, minField})
        field->setRange(0, std::numeric_limits<float>::max());
    visualization = new QComboBox(this);
    visualization->setObjectName(QStringLiteral("visualization"));
    visualization->addItems({QStringLiteral("Arrows"), QStringLiteral("Lines")});
    colorButton = new QPushButton(this);
    colorButton->setObjectName(QStringLiteral("color"));
    colorButton->setFixedWidth(24);
    connect(colorButton, &QPushButton::clicked, this, &VectorSettingsWidget::colorClicked);

    // These start values stay in place when no window is open.
    int gridSize = 25;
    bool arrows = true;
    // The flags record whether a fixed cutoff has been met yet, because the starting 0 cannot be
    // told from a real cutoff of 0.
    bool anyMaxFixed = false, anyMinFixed = false;
    float largestMax = 0, smallestMin = 0;
    const QList<ImageWidget*>& members = openingMembers();
    if (!members.isEmpty()) {
        ImageHandler* first = members.first()->getImageHandler();
        arrows = first->getVectorClassic();
        gridSize = first->getVectorGrid();
        // Keeps the red, green and blue bytes and drops the top one: 0xff112233 becomes 0x112233.
        chosenColor = first->getVectorColor() & 0xffffff;
        for (ImageWidget* window : members) {
            bool fixMax = false, fixMin = false;
            float max = 0, min = 0;
            window->getImageHandler()->getVectorFixed(&fixMax, &max, &fixMin, &min);
            if (fixMax) {
                // The first fixed maximum is taken as it is, after that the larger wins. Windows
                // fixed at 3 and 5 beside an automatic one start the dialog at "fixed" with 5.
                largestMax = anyMaxFixed ? std::max(largestMax, max) : max;
                anyMaxFixed = true;
            }
            if (fixMin) {
                // Without the flag the initial 0 would win each comparison: fixed minimums of 2
                // and 4 must give 2.
                smallestMin = anyMinFixed ? std::min(smallestMin, min) : min;
                anyMinFixed = true;
            }
        }
    }
    gridBox->setValue(gridSize);
    visualization->setCurrentIndex(arrows ? 0 : 1);
    maxField->setValue(largestMax);
    minField->setValue(smallestMin);
    (anyMaxFixed ? maxFixed : maxAutomatic)->setChecked(true);
    (anyMinFixed ? minFixed : minAutomatic)->setChecked(true);
    showColor();
    // Connected after the start values: only typing selects "fixed".
    connect(maxField, &QLineEdit::textChanged, this, &VectorSettingsWidget::activate1);
    connect(minField, &QLineEdit::textChanged, this, &VectorSettingsWidget::activate2);

    grid->addWidget(rowLabel(QStringLiteral("Grid size (pixel)"), this), 1, 0);
    grid->addWidget(gridBox, 1, 1, 1, 2);
    grid->addWidget(rowLabel(QStringLiteral("Cutoff for absolute maximum length"), this), 2, 0);
    grid->addWidget(maxAutomatic, 2, 1, 1, 2);
    grid->addWidget(maxFixed, 3, 1);
    grid->addWidget(maxField, 3, 2);
    grid->addWidget(rowLabel(QStringLiteral("Cutoff for absolute minimum length"), this), 4, 0);
    grid->addWidget(minAutomatic, 4, 1, 1, 2);
    grid->addWidget(minFixed, 5, 1);
    grid->addWidget(minField, 5, 2);
    grid->addWidget(rowLabel(QStringLiteral("Vector visualization"), this), 6, 0);
    grid->addWidget(visualization, 6, 1, 1, 2);
    grid->addWidget(rowLabel(QStringLiteral("Visualization color"), this), 7, 0);
    grid->addWidget(colorButton, 7, 1, 1, 2);
    grid->setColumnStretch(2, 1);
    addButtonRow(grid, 8, 3);
    finish(QStringLiteral("Vector settings"));
}

VectorSettingsWidget* VectorSettingsWidget::getInstance()
{
    return single(instance);
}

void VectorSettingsWidget::showColor()
{
    // Padded to six hex digits, as a style sheet colour needs them: 255 becomes #0000ff.
    colorButton->setStyleSheet(
        QStringLiteral("background-color: #%1;").arg(chosenColor & 0xffffff, 6, 16, QLatin1Char('0')));
}

void VectorSettingsWidget::colorClicked()
{
    // The export foreground, not the colour shown: vectors are mostly drawn for exports.
    const QColor start(QRgb(ImageHandler::exportFgColor) | 0xff000000u);
    const QColor color = colorChooser ? colorChooser(start) : QColorDialog::getColor(start, nullptr, QString());
    // A cancelled dialog returns an invalid colour; the colour chosen before then stays.
    if (!color.isValid())
        return;
    // Changes just the dialog's own colour. Windows get it once readValues() has copied it and
    // apply() runs.
    chosenColor = int(color.rgb() & 0xffffffu);
    showColor();
}

void VectorSettingsWidget::activate1(const QString&)
{
    // A change of the maximum's text selects "fixed", and the button group releases "automatic".
    // The minimum has its own slot, so the two cutoffs stay independent.
    maxFixed->setChecked(true);
}

void VectorSettingsWidget::activate2(const QString&)
{
    minFixed->setChecked(true);
}

void VectorSettingsWidget::readValues()
{
    // apply() uses this copy and not the fields, so it needs readValues() to have run first.
    wanted.grid = gridBox->value();
    wanted.maxFixed = maxFixed->isChecked();
    wanted.minFixed = minFixed->isChecked();
    wanted.max = float(maxField->value());
    wanted.min = float(minField->value());
    wanted.arrows = visualization->currentIndex() == 0;
    wanted.color = chosenColor;
}

void VectorSettingsWidget::remember(ImageWidget* window)
{
    ImageHandler* handler = window->getImageHandler();
    Settings settings;
    handler->getVectorFixed(&settings.maxFixed, &settings.max, &settings.minFixed, &settings.min);
    // Kept without the mask used for chosenColor, so restore() hands back the colour exactly as
    // the handler gave it.
    settings.color = handler->getVectorColor();
    settings.grid = handler->getVectorGrid();
    settings.arrows = handler->getVectorClassic();
    remembered.remember(window, settings);
}

void VectorSettingsWidget::set(ImageWidget* window, const Settings& settings)
{
    ImageHandler* handler = window->getImageHandler();
    handler->setVectorClassic(settings.arrows);
    handler->setVectorGrid(settings.grid);
    handler->setVectorFixed(settings.maxFixed, settings.max, settings.minFixed, settings.min);
    handler->setVectorColor(settings.color);
}

void VectorSettingsWidget::apply(ImageWidget* window)
{
    set(window, wanted);
}

void VectorSettingsWidget::restore(ImageWidget* window)
{
    set(window, remembered.value(window));
}

QStringList VectorSettingsWidget::commandLines() const
{
    // An automatic cutoff becomes *, a fixed one a number with up to six significant digits, so
    // 1234567 is written as 1.23457e+06.
    auto part = [](const QRadioButton* fixed, const CustomQDoubleSpinBox* field) {
        return fixed->isChecked() ? QString::number(field->value(), 'g', 6) : QStringLiteral("*");
    };
    // The minimum comes first here, though getVectorFixed() and setVectorFixed() take the maximum
    // first. Stars at the end are dropped: a fixed minimum of 2 alone gives "vector cutoff 2",
    // both automatic give "vector cutoff". A star before a number stays, as in "vector cutoff *
    // 5", because it holds the minimum's place.
    QString cutoff = QStringLiteral("vector cutoff %1 %2").arg(part(minFixed, minField), part(maxFixed, maxField));
    while (cutoff.endsWith(QLatin1String(" *")))
        cutoff.chop(2);
    // The colour is padded to six hex digits, so 255 is recorded as 0x0000ff.
    return {QStringLiteral("vector grid %1").arg(gridBox->value()), cutoff,
            QStringLiteral("vector type ") + (visualization->currentIndex() == 0 ? QStringLiteral("arrows")
                                                                                  : QStringLiteral("lines")),
            QStringLiteral("vector color 0x%1").arg(chosenColor & 0xffffff, 6, 16, QLatin1Char('0'))};
}
