/*
 * Runs a dialog for one int per window, described by a Setting with texts, range, fallback and two
 * member pointers into ImageHandler. The getter supplies the start value and the remembered
 * values; the setter serves apply() with the box's value and restore() with the remembered one.
 */
#include "numbersettingdialog.h"

#include "imagehandler.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

NumberSettingDialog::NumberSettingDialog(bool fixTargets, const Setting& setting)
    : ViewSettingDialog(fixTargets)
    , setting(setting)
{
    auto* grid = new QGridLayout(this);
    box = new QSpinBox(this);
    box->setRange(setting.lowest, setting.highest);
    grid->addWidget(new QLabel(setting.label, this), 0, 0);
    grid->addWidget(box, 0, 1);
    grid->setColumnStretch(1, 1);
    addButtonRow(grid, setting.buttonRow, 2);

    int start = setting.fallback;
    if (!openingMembers().isEmpty()) {
        ImageWidget* first = openingMembers().first();
        start = (first->getImageHandler()->*setting.get)();
        // Stores the value as the handler gave it. The box limits what it shows to its range, the
        // remembered value is not limited.
        remembered.remember(first, start);
    }
    box->setValue(start);
    finish(setting.title);
}

void NumberSettingDialog::remember(ImageWidget* window)
{
    remembered.remember(window, (window->getImageHandler()->*setting.get)());
}

void NumberSettingDialog::apply(ImageWidget* window)
{
    (window->getImageHandler()->*setting.set)(box->value());
}

void NumberSettingDialog::restore(ImageWidget* window)
{
    (window->getImageHandler()->*setting.set)(remembered.value(window));
}

QStringList NumberSettingDialog::commandLines() const
{
    // The command "infobox size" without perWindow and a box value of 30 give "infobox size * 30".
    return {QStringLiteral("%1 %2 %3")
                .arg(setting.command, setting.perWindow ? windowArgument() : QStringLiteral("*"))
                .arg(box->value())};
}
