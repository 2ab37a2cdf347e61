#include "colorscalesizewidget.h"

#include "imagehandler.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include <climits>

ColorScaleSizeWidget* ColorScaleSizeWidget::instance = nullptr;

ColorScaleSizeWidget::ColorScaleSizeWidget(bool fixTargets)
    : ViewSettingDialog(fixTargets)
{
    auto* grid = new QGridLayout(this);
    size = new QSpinBox(this);
    size->setRange(1, INT_MAX);
    grid->addWidget(new QLabel(QStringLiteral("Size (pixel):"), this), 0, 0);
    grid->addWidget(size, 0, 1);
    grid->setColumnStretch(1, 1);
    addButtonRow(grid, 1, 2);

    int start = 30;
    if (!openingMembers().isEmpty()) {
        ImageWidget* first = openingMembers().first();
        start = first->getImageHandler()->getColorScaleRatio();
        remembered.remember(first, start);
    }
    size->setValue(start);
    finish(QStringLiteral("Edit color scale size"));
}

ColorScaleSizeWidget* ColorScaleSizeWidget::getInstance(bool fixTargets)
{
    return single(instance, fixTargets);
}

void ColorScaleSizeWidget::remember(ImageWidget* window)
{
    remembered.remember(window, window->getImageHandler()->getColorScaleRatio());
}

void ColorScaleSizeWidget::apply(ImageWidget* window)
{
    window->getImageHandler()->setColorScaleRatio(size->value());
}

void ColorScaleSizeWidget::restore(ImageWidget* window)
{
    window->getImageHandler()->setColorScaleRatio(remembered.value(window));
}

QStringList ColorScaleSizeWidget::commandLines() const
{
    return {QStringLiteral("colorscale size %1 %2").arg(windowArgument()).arg(size->value())};
}
