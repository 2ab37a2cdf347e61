/*
 * Shows a small window in which the user picks a fixed column count, a fixed row count or
 * automatic tiling for one group, and tiles that group with the choice. Preview tiles with what
 * the controls ask for and leaves the saved grid alone, while OK first copies the controls into
 * the saved grid and then closes. Closing ends in closeEvent, which tiles with the saved grid, so
 * leaving without OK takes a preview back. The orientation box works apart from this: it writes to
 * the group at once, and the next tiling uses it.
 */
#include "gridwidget.h"

#include "groupwidget.h"
#include "icons.h"
#include "scriptrecorder.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

GridWidget* GridWidget::instance = nullptr;

GridWidget* GridWidget::getInstance(GroupWidget* group)
{
    if (instance) {
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    // The constructor registers the new dialog in instance itself.
    return new GridWidget(group);
}

GridWidget::GridWidget(GroupWidget* group)
    : QWidget(nullptr)
    , targetGroup(group)
{
    // The dialog has no parent that would delete it, so closing has to.
    setAttribute(Qt::WA_DeleteOnClose);
    if (group)
        group->getGrid(&savedColumns, &savedRows);
    // The counts of the latest tiling serve as start values for a side that has no requested
    // count.
    int lastColumns = 0, lastRows = 0;
    if (group)
        group->getLastGrid(&lastColumns, &lastRows);

    auto* layout = new QGridLayout(this);
    columnSpin = new QSpinBox(this);
    columnSpin->setRange(1, 100);
    rowSpin = new QSpinBox(this);
    rowSpin->setRange(1, 100);
    auto* autoButton = new QRadioButton(QStringLiteral("automatic"), this);
    columnButton = new QRadioButton(QStringLiteral("fixed column count"), this);
    rowButton = new QRadioButton(QStringLiteral("fixed row count"), this);
    modeGroup = new QButtonGroup(this);
    modeGroup->setExclusive(true);
    modeGroup->addButton(autoButton, 0);
    modeGroup->addButton(columnButton, 1);
    modeGroup->addButton(rowButton, 2);
    auto* rowWiseBox = new QCheckBox(QStringLiteral("row wise"), this);

    layout->addWidget(new QLabel(QStringLiteral("Tile arrangement"), this), 0, 0);
    layout->addWidget(autoButton, 0, 1, 1, 2);
    layout->addWidget(columnButton, 1, 1);
    layout->addWidget(columnSpin, 1, 2);
    layout->addWidget(rowButton, 2, 1);
    layout->addWidget(rowSpin, 2, 2);
    layout->addWidget(new QLabel(QStringLiteral("Orientation"), this), 3, 0);
    layout->addWidget(rowWiseBox, 3, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* okButton = new QPushButton(QIcon(g_ok_16_icon), QStringLiteral("OK"), this);
    auto* previewButton = new QPushButton(QIcon(g_preview_16_icon), QStringLiteral("Preview"), this);
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    buttons->addWidget(okButton);
    buttons->addWidget(previewButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons, 4, 0, 1, 3);

    if (savedColumns != 0)
        columnButton->setChecked(true);
    else if (savedRows != 0)
        rowButton->setChecked(true);
    else
        autoButton->setChecked(true);

    // Start values are set before the spin boxes are connected, so they select no mode.
    columnSpin->setValue(savedColumns != 0 ? savedColumns : lastColumns);
    // Both setValue calls clamp to 1..100. With no saved count and a last tiling of 3 columns the
    // column box starts at 3; a group never tiled reports 0, which becomes 1.
    rowSpin->setValue(savedRows != 0 ? savedRows : lastRows);
    connect(columnSpin, QOverload<int>::of(&QSpinBox::valueChanged), this, &GridWidget::activate1);
    connect(rowSpin, QOverload<int>::of(&QSpinBox::valueChanged), this, &GridWidget::activate2);

    // setChecked does not send clicked, so showing the group's orientation here does not write it
    // back.
    rowWiseBox->setChecked(group && group->getOrientation());
    connect(rowWiseBox, &QCheckBox::clicked, this, &GridWidget::setOrientation);
    connect(okButton, &QPushButton::clicked, this, &GridWidget::okPressed);
    connect(previewButton, &QPushButton::clicked, this, &GridWidget::previewPressed);
    connect(closeButton, &QPushButton::clicked, this, &GridWidget::close);

    setWindowTitle(QStringLiteral("Set custom tile arrangement"));
    show();
    instance = this;
}

GridWidget::~GridWidget()
{
    // Deletion after a close is deferred, so a newer dialog may already be registered; its entry
    // must stay.
    if (instance == this)
        instance = nullptr;
}

// The buttons exclude each other, so at most one result is non-zero: fixed columns at 4 gives 4
// and 0, fixed rows at 3 gives 0 and 3, automatic gives 0 and 0.
void GridWidget::chosenGrid(int* columns, int* rows) const
{
    *columns = columnButton->isChecked() ? columnSpin->value() : 0;
    *rows = rowButton->isChecked() ? rowSpin->value() : 0;
}

void GridWidget::draw(int columns, int rows)
{
    if (!targetGroup)
        return;
    // The request must be stored first, because tileWindows reads the counts from the group. The
    // empty order keeps the frames in creation order.
    targetGroup->setGrid(columns, rows);
    targetGroup->tileWindows(nullptr, {});
}

void GridWidget::previewPressed()
{
    int columns = 0, rows = 0;
    chosenGrid(&columns, &rows);
    draw(columns, rows);
}

void GridWidget::okPressed()
{
    // A recorded line reads, for example, "window arrange columns 3 orientation true". Only OK
    // records; a preview leaves no trace in the script.
    if (ScriptRecorder::enabled() && targetGroup) {
        QString line = QStringLiteral("window arrange ");
        if (columnButton->isChecked())
            line += QStringLiteral("columns %1").arg(columnSpin->value());
        else if (rowButton->isChecked())
            line += QStringLiteral("rows %1").arg(rowSpin->value());
        else
            line += QStringLiteral("auto");
        line += QStringLiteral(" orientation ");
        line += targetGroup->getOrientation() ? QStringLiteral("true") : QStringLiteral("false");
        ScriptRecorder::record(line);
    }
    // Must come before close(), since closeEvent tiles with the saved counts.
    chosenGrid(&savedColumns, &savedRows);
    close();
}

// Touching a spin box selects its mode, so the user need not click the radio button as well.
void GridWidget::activate1(int)
{
    columnButton->setChecked(true);
}

void GridWidget::activate2(int)
{
    rowButton->setChecked(true);
}

void GridWidget::setOrientation(bool flag)
{
    if (targetGroup)
        targetGroup->setOrientation(flag);
}

void GridWidget::closeEvent(QCloseEvent* event)
{
    // With the group gone this does nothing. After OK it applies the new choice, otherwise the
    // grid from the opening.
    draw(savedColumns, savedRows);
    // Cleared here and not just in the destructor, so that getInstance cannot hand out a closed
    // dialog that still awaits deletion.
    instance = nullptr;
    event->accept();
}
