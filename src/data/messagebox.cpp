#include "messagebox.h"

#include "icons.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QThread>
#include <QAtomicPointer>

#include <cstdio>

bool KVMessagebox::questionAlwaysYes = false;

namespace {
DialogMessageSink dialogSink;
QAtomicPointer<MessageSink> currentSink(&dialogSink);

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
    return QString();
}

} // namespace

QMessageBox::StandardButton KVMessagebox::show(MessageSink::Kind kind, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons, const QPoint& position)
{
    // A box opened from a worker would break the widget layer: messages are posted
    // instead, and a question nobody can answer there counts as not answered.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        if (kind != MessageSink::Question && kind != MessageSink::Overwrite)
            post(kind, title, text, buttons, position);
        return QMessageBox::NoButton;
    }
    return sink()->show(kind, title, text, buttons, position);
}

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
    if (kind == Question)
        box->setDefaultButton(QMessageBox::Yes);
    box->setIconPixmap(QPixmap(iconFor(kind)));
    if (!position.isNull())
        box->move(position);
    return box;
}

QMessageBox::StandardButton DialogMessageSink::show(Kind kind, const QString& title, const QString& text,
                                                    QMessageBox::StandardButtons buttons, const QPoint& position)
{
    if (kind == About) {
        QMessageBox::about(nullptr, title, text);
        return QMessageBox::Ok;
    }
    return static_cast<QMessageBox::StandardButton>(build(kind, title, text, buttons, position)->exec());
}

QMessageBox::StandardButton KVMessagebox::warning(const QString& title, const QString& text,
                                                  QMessageBox::StandardButtons buttons, const QPoint& position)
{
    return show(MessageSink::Warning, title, text, buttons, position);
}

QMessageBox::StandardButton KVMessagebox::critical(const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons, const QPoint& position)
{
    return show(MessageSink::Critical, title, text, buttons, position);
}

QMessageBox::StandardButton KVMessagebox::question(const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons, const QPoint& position)
{
    if (questionAlwaysYes)
        return QMessageBox::Yes;
    return show(MessageSink::Question, title, text, buttons, position);
}

void KVMessagebox::about(const QString& title, const QString& text)
{
    show(MessageSink::About, title, text, QMessageBox::Ok, QPoint(0, 0));
}

QMessageBox::StandardButton KVMessagebox::information(const QString& title, const QString& text,
                                                      QMessageBox::StandardButtons buttons, const QPoint& position)
{
    return show(MessageSink::Information, title, text, buttons, position);
}

void KVMessagebox::post(MessageSink::Kind kind, const QString& title, const QString& text,
                        QMessageBox::StandardButtons buttons, const QPoint& position)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // Tools without an event loop still tell the user what went wrong.
        std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
        return;
    }
    QMetaObject::invokeMethod(app, [=] {
        KVMessagebox::sink()->show(kind, title, text, buttons, position);
    }, Qt::QueuedConnection);
}

MessageSink* KVMessagebox::setSink(MessageSink* sink)
{
    return currentSink.fetchAndStoreOrdered(sink ? sink : &dialogSink);
}

MessageSink* KVMessagebox::sink()
{
    return currentSink.loadAcquire();
}
