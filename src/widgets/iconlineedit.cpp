/*
 * Keeps a button inside the right end of a text field. Padding in the style sheet reserves the
 * room for it, and placeButton() moves it on creation and on each resize, since no layout manages
 * it.
 */
#include "iconlineedit.h"

#include "lineeditbutton.h"

#include <QIcon>
#include <QStyle>

IconLineEdit::IconLineEdit(QWidget*)
    : QLineEdit(nullptr)
{
    updateStyleSheet();
}

LineEditButton* IconLineEdit::createRightButton(const QIcon& icon)
{
    rightButton = new LineEditButton(this);
    rightButton->setIcon(icon);
    rightButton->setCursor(Qt::ArrowCursor);
    rightButton->setFocusPolicy(Qt::NoFocus);
    connect(rightButton, &LineEditButton::clicked, this, &IconLineEdit::rightButtonClicked);
    updateStyleSheet();
    placeButton();
    return rightButton;
}

void IconLineEdit::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    placeButton();
}

void IconLineEdit::updateStyleSheet()
{
    // The text must end before the button, or long names run under it.
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    // With a frame of 2 and a button hint 16 wide, the text stops 18 pixels before the edge.
    const int right = rightButton ? frame + rightButton->sizeHint().width() : 0;
    setStyleSheet(QStringLiteral("QLineEdit { padding-left: %1px; padding-right: %2px }").arg(0).arg(right));
}

void IconLineEdit::placeButton()
{
    if (!rightButton)
        return;
    const int frame = style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
    const QSize button = rightButton->sizeHint();
    rightButton->resize(button);
    // Width 100, button 16 and frame 2 put the left edge at 99 - 16 - 4 = 79.
    rightButton->move((width() - 1) - button.width() - 2 * frame, (height() - button.height()) / 2);
}
