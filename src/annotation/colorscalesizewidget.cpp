/*
 * Reuses the number dialog for a size in pixels: the constructor passes texts, numbers, command
 * words and the ImageHandler accessors, and getInstance() hands the static pointer to single().
 */
#include "colorscalesizewidget.h"

#include "imagehandler.h"

#include <climits>

ColorScaleSizeWidget* ColorScaleSizeWidget::instance = nullptr;

ColorScaleSizeWidget::ColorScaleSizeWidget(bool fixTargets)
    : NumberSettingDialog(fixTargets,
                          {QStringLiteral("Edit color scale size"), QStringLiteral("Size (pixel):"), 1, INT_MAX, 30, 1,
                           QStringLiteral("colorscale size"), true, &ImageHandler::getColorScaleRatio,
                           &ImageHandler::setColorScaleRatio})
{
}

ColorScaleSizeWidget* ColorScaleSizeWidget::getInstance(bool fixTargets)
{
    return single(instance, fixTargets);
}
