/*
 * Turns a message kind, texts and a button mask into a QMessageBox and runs it in one of two ways.
 * show() blocks until the user answers and returns the button, while open() returns at once with a
 * box that deletes itself when closed. Both take their box from build(), except that show() leaves
 * About to the toolkit's own box. Button values pass through as plain ints, which holds only
 * because a compile-time check proves both enums equal.
 */
#include "dialogmessagesink.h"

#include "icons.h"

#include <QPixmap>

namespace {

// The data layer's buttons are handed to the toolkit as they are.
constexpr struct { int data; int toolkit; } sameButtons[] = {
    {MessageButton::NoButton, QMessageBox::NoButton},
    {MessageButton::Ok, QMessageBox::Ok},
    {MessageButton::Save, QMessageBox::Save},
    {MessageButton::SaveAll, QMessageBox::SaveAll},
    {MessageButton::Open, QMessageBox::Open},
    {MessageButton::Yes, QMessageBox::Yes},
    {MessageButton::YesToAll, QMessageBox::YesToAll},
    {MessageButton::No, QMessageBox::No},
    {MessageButton::NoToAll, QMessageBox::NoToAll},
    {MessageButton::Abort, QMessageBox::Abort},
    {MessageButton::Retry, QMessageBox::Retry},
    {MessageButton::Ignore, QMessageBox::Ignore},
    {MessageButton::Close, QMessageBox::Close},
    {MessageButton::Cancel, QMessageBox::Cancel},
    {MessageButton::Discard, QMessageBox::Discard},
    {MessageButton::Help, QMessageBox::Help},
    {MessageButton::Apply, QMessageBox::Apply},
    {MessageButton::Reset, QMessageBox::Reset},
    {MessageButton::RestoreDefaults, QMessageBox::RestoreDefaults},
};

// Runs in the compiler: one differing pair makes it false and stops the build at the assertion
// below. A button added to MessageButton is covered only once it has a row in the table.
constexpr bool buttonsMatch()
{
    for (const auto& button : sameButtons)
        if (button.data != button.toolkit)
            return false;
    return true;
}
static_assert(buttonsMatch(), "MessageButton values must be those of QMessageBox::StandardButton");

QString iconFor(MessageSink::Kind kind)
{
    switch (kind) {
    case MessageSink::Warning: return g_warning_icon;
    case MessageSink::Critical: return g_critical_icon;
    case MessageSink::Question: return g_question_icon;
    case MessageSink::Information: return g_information_icon;
    case MessageSink::Overwrite:
    case MessageSink::About: break;
    }
    // An empty name gives a null pixmap, so such a box shows no icon.
    return QString();
}

} // namespace

std::unique_ptr<QMessageBox> DialogMessageSink::build(Kind kind, const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons buttons, const QPoint& position)
{
    if (kind == Overwrite) {
        // A plain question box: it is not bound to the always-yes setting.
        auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, text, buttons);
        box->setDefaultButton(QMessageBox::NoButton);
        return box;
    }
    auto box = std::make_unique<QMessageBox>(QMessageBox::NoIcon, title, text, buttons, nullptr,
                                             Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Enter then answers Yes.
    if (kind == Question)
        box->setDefaultButton(QMessageBox::Yes);
    box->setIconPixmap(QPixmap(iconFor(kind)));
    // (0, 0) counts as null and means no wish, so the toolkit places the box; open() relies on
    // this.
    if (!position.isNull())
        box->move(position);
    return box;
}

int DialogMessageSink::show(Kind kind, const QString& title, const QString& text, int buttons,
                            const QPoint& position)
{
    if (kind == About) {
        QMessageBox::about(nullptr, title, text);
        // about() returns nothing, so closing it is reported as Ok.
        return QMessageBox::Ok;
    }
    // The temporary owner lives to the end of this statement, so the box outlasts exec() and is
    // destroyed before the caller continues.
    return build(kind, title, text, QMessageBox::StandardButtons(QFlag(buttons)), position)->exec();
}

QObject* DialogMessageSink::open(Kind kind, const QString& title, const QString& text, int buttons, QObject* owner)
{
    std::unique_ptr<QMessageBox> built =
        build(kind, title, text, QMessageBox::StandardButtons(QFlag(buttons)), QPoint(0, 0));
    QMessageBox* box = built.release();
    // A child stays in front of its window and goes with it; the flags keep it a window of its own.
    if (auto* window = qobject_cast<QWidget*>(owner))
        box->setParent(window, box->windowFlags());
    // After release() nobody else owns the box: closing it deletes it, and the returned pointer is
    // dangling from then on.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    return box;
}
