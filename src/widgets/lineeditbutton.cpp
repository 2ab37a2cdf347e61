/*
 * Paints a button as its bare icon, exactly as large as the icon size.
 */
#include "lineeditbutton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

LineEditButton::LineEditButton(QWidget* parent)
    : QAbstractButton(parent)
{
}

QSize LineEditButton::sizeHint() const
{
    return iconSize();
}

void LineEditButton::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    option.initFrom(this);
    option.features = QStyleOptionButton::Flat;
    option.icon = icon();
    option.iconSize = iconSize();
    // Only the label element is drawn, so the style adds no bevel.
    painter.drawControl(QStyle::CE_PushButtonLabel, option);
}
