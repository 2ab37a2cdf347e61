#include "colorscalegapwidget.h"

#include "imagehandler.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

ColorScaleGapWidget* ColorScaleGapWidget::instance = nullptr;

ColorScaleGapWidget::ColorScaleGapWidget(bool fixTargets)
    : ViewSettingDialog(fixTargets)
{
    auto* grid = new QGridLayout(this);
    gap = new QSpinBox(this);
    gap->setRange(0, 80);
    grid->addWidget(new QLabel(QStringLiteral("Gap (% of available space)"), this), 0, 0);
    grid->addWidget(gap, 0, 1);
    grid->setColumnStretch(1, 1);
    addButtonRow(grid, 2, 2);

    int start = 0;
    if (!openingMembers().isEmpty()) {
        ImageWidget* first = openingMembers().first();
        start = first->getImageHandler()->getColorScaleDist();
        remembered.remember(first, start);
    }
    gap->setValue(start);
    finish(QStringLiteral("Edit color scale gap"));
}

ColorScaleGapWidget* ColorScaleGapWidget::getInstance(bool fixTargets)
{
    return single(instance, fixTargets);
}

void ColorScaleGapWidget::remember(ImageWidget* window)
{
    remembered.remember(window, window->getImageHandler()->getColorScaleDist());
}

void ColorScaleGapWidget::apply(ImageWidget* window)
{
    window->getImageHandler()->setColorScaleDist(gap->value());
}

void ColorScaleGapWidget::restore(ImageWidget* window)
{
    window->getImageHandler()->setColorScaleDist(remembered.value(window));
}

QStringList ColorScaleGapWidget::commandLines() const
{
    return {QStringLiteral("colorscale gap %1 %2").arg(windowArgument()).arg(gap->value())};
}
