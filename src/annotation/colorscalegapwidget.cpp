/*
 * Feeds NumberSettingDialog the texts, numbers, command words and ImageHandler getter and setter
 * for the gap, and leaves the handling of the one shared window to single().
 */
#include "colorscalegapwidget.h"

#include "imagehandler.h"

ColorScaleGapWidget* ColorScaleGapWidget::instance = nullptr;

ColorScaleGapWidget::ColorScaleGapWidget(bool fixTargets)
    : NumberSettingDialog(fixTargets,
                          {QStringLiteral("Edit color scale gap"), QStringLiteral("Gap (% of available space)"), 0, 80,
                           0, 2, QStringLiteral("colorscale gap"), true, &ImageHandler::getColorScaleDist,
                           &ImageHandler::setColorScaleDist})
{
}

ColorScaleGapWidget* ColorScaleGapWidget::getInstance(bool fixTargets)
{
    return single(instance, fixTargets);
}
