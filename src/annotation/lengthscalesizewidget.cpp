/*
 * Edits the length scale of image windows: automatic or fixed length, its unit, and a size in
 * pixels. The unit travels in the sign of the length, positive for µm and negative for nm, so the
 * constructor and getLength() must agree on it. settingOf() reads a window's three values to be
 * remembered, readValues() copies the fields into shown, apply() writes shown to a window and
 * restore() writes the remembered values.
 */
#include "lengthscalesizewidget.h"

#include "imagehandler.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>

#include <algorithm>
#include <climits>
#include <cstdlib>

LengthScaleSizeWidget* LengthScaleSizeWidget::instance = nullptr;

LengthScaleSizeWidget::LengthScaleSizeWidget()
    : ViewSettingDialog(false)
{
    auto* grid = new QGridLayout(this);
    automatic = new QRadioButton(QStringLiteral("automatic"), this);
    fixed = new QRadioButton(QStringLiteral("fixed"), this);
    auto* buttons = new QButtonGroup(this);
    buttons->setExclusive(true);
    buttons->addButton(automatic);
    buttons->addButton(fixed);
    length = new QSpinBox(this);
    length->setRange(1, INT_MAX);
    unit = new QComboBox(this);
    unit->addItems({QStringLiteral("\u00b5m"), QStringLiteral("nm")});
    size = new QSpinBox(this);
    size->setRange(1, INT_MAX);

    auto* lengthLabel = new QLabel(QStringLiteral("Length"), this);
    lengthLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* sizeLabel = new QLabel(QStringLiteral("Size (pixel)"), this);
    sizeLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(lengthLabel, 0, 0);
    grid->addWidget(automatic, 0, 1, 1, 3);
    grid->addWidget(fixed, 1, 1);
    grid->addWidget(length, 1, 2);
    grid->addWidget(unit, 1, 3);
    grid->addWidget(sizeLabel, 2, 0);
    grid->addWidget(size, 2, 1, 1, 3);
    grid->setColumnStretch(2, 1);
    addButtonRow(grid, 3, 4);
    // Connected before the start values are set, so setting the length below can already select
    // "fixed". The start mode is therefore checked after the length.
    connect(length, &QSpinBox::textChanged, this, &LengthScaleSizeWidget::activate);

    // Shown when no window is open: automatic, 1 µm, 20 pixels.
    Setting start{false, 1, 20};
    if (!openingMembers().isEmpty()) {
        ImageWidget* first = openingMembers().first();
        start = settingOf(first);
        remembered.remember(first, start);
    }
    // The sign picks the unit: -500 shows as 500 nm, 500 as 500 µm. INT_MIN has no positive
    // counterpart in an int, so INT_MAX stands in for it below.
    unit->setCurrentIndex(start.length < 0 ? 1 : 0);
    size->setValue(start.size);
    // An automatic length of 0 (nothing rendered yet) shows as the smallest length.
    length->setValue(std::max(1, std::abs(start.length == INT_MIN ? INT_MAX : start.length)));
    (start.fixed ? fixed : automatic)->setChecked(true);
    finish(QStringLiteral("Edit length scale size"));
}

LengthScaleSizeWidget* LengthScaleSizeWidget::getInstance()
{
    return single(instance);
}

int LengthScaleSizeWidget::getLength() const
{
    // The box starts at 1, so the result is never 0 and its sign always tells the unit: 250 with
    // nm selected gives -250.
    return unit->currentIndex() == 1 ? -length->value() : length->value();
}

void LengthScaleSizeWidget::activate(const QString&)
{
    fixed->setChecked(true);
}

LengthScaleSizeWidget::Setting LengthScaleSizeWidget::settingOf(ImageWidget* window)
{
    Setting setting{};
    window->getImageHandler()->getLengthScaleSize(&setting.fixed, &setting.length);
    setting.size = window->getImageHandler()->getLengthScaleRatio();
    return setting;
}

void LengthScaleSizeWidget::readValues()
{
    // apply() works from this copy and not from the fields, so it needs readValues() to have run
    // first.
    shown = Setting{fixed->isChecked(), getLength(), size->value()};
}

void LengthScaleSizeWidget::remember(ImageWidget* window)
{
    remembered.remember(window, settingOf(window));
}

void LengthScaleSizeWidget::apply(ImageWidget* window)
{
    window->getImageHandler()->setLengthScaleSize(shown.fixed, shown.length);
    window->getImageHandler()->setLengthScaleRatio(shown.size);
}

void LengthScaleSizeWidget::restore(ImageWidget* window)
{
    const Setting setting = remembered.value(window);
    // The remembered length still carries its sign, so the unit comes back with it.
    window->getImageHandler()->setLengthScaleSize(setting.fixed, setting.length);
    window->getImageHandler()->setLengthScaleRatio(setting.size);
}

QStringList LengthScaleSizeWidget::commandLines() const
{
    // Automatic is written as * and nm as a trailing "true", because the box holds the length
    // without its sign. A fixed 500 nm gives "lengthscale length * 500 true", automatic in µm
    // "lengthscale length * *".
    QString line = QStringLiteral("lengthscale length * ");
    line += fixed->isChecked() ? QString::number(length->value()) : QStringLiteral("*");
    if (unit->currentIndex() == 1)
        line += QStringLiteral(" true");
    return {line, QStringLiteral("lengthscale size * %1").arg(size->value())};
}
