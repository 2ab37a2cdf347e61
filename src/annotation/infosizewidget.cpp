/*
 * Sets up the general number dialog for the handler's info ratio, with a range from 1 to INT_MAX,
 * 30 when no window is open, and the getter and setter to use.
 */
#include "infosizewidget.h"

#include "imagehandler.h"

#include <climits>

InfoSizeWidget* InfoSizeWidget::instance = nullptr;

InfoSizeWidget::InfoSizeWidget()
    : NumberSettingDialog(false,
                          {QStringLiteral("Edit information box size"), QStringLiteral("Size (pixel)"), 1, INT_MAX, 30,
                           1, QStringLiteral("infobox size"), false, &ImageHandler::getInfoRatio,
                           &ImageHandler::setInfoRatio})
{
}

InfoSizeWidget* InfoSizeWidget::getInstance()
{
    return single(instance);
}
