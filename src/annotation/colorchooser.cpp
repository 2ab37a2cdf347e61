/*
 * Sends each colour request to a replaceable function kept in a function-local static, which
 * therefore exists before its first use.
 */
#include "colorchooser.h"

#include <QColorDialog>

namespace {
ColorChooser::Chooser& installed()
{
    static ColorChooser::Chooser chooser;
    return chooser;
}
} // namespace

QColor ColorChooser::choose(const QColor& start)
{
    if (installed())
        return installed()(start);
    return QColorDialog::getColor(start, nullptr, QString());
}

void ColorChooser::setChooser(Chooser chooser)
{
    installed() = std::move(chooser);
}
