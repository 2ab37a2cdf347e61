#include "messagebox.h"

#include "memoryshortage.h"

#include <QCoreApplication>
#include <QThread>
#include <QAtomicPointer>
#include <QSet>

#include <cstdio>
#include <deque>
#include <mutex>
#include <new>

bool KVMessagebox::questionAlwaysYes = false;

namespace {
// Null in either means "not set": a set sink wins over the default one.
QAtomicPointer<MessageSink> currentSink(nullptr);
QAtomicPointer<MessageSink> defaultSink(nullptr);

void writeToStandardError(const QString& title, const QString& text)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
}

int showOn(MessageSink* sink, MessageSink::Kind kind, const QString& title, const QString& text, int buttons,
           const QPoint& position)
{
    if (!sink) {
        // Nobody to ask: the user still reads what happened, and nothing counts as answered.
        writeToStandardError(title, text);
        return MessageButton::NoButton;
    }
    return sink->show(kind, title, text, buttons, position);
}

struct PostedBox
{
    MessageSink::Kind kind;
    QString title;
    QString text;
    int buttons;
    QPoint position;
};

// Boxes posted and not shown yet, oldest first. Each posting queues one call that shows the
// oldest, so a box is shown once, by the event loop or by showPosted, whichever comes first.
std::mutex postedMutex;
std::deque<PostedBox> posted;
// Under postedMutex: the boxes posted while a PostedOnce lives, as kind, title and text.
int onceScopes = 0;
QSet<QString> postedOnce;

bool takePosted(PostedBox* box)
{
    std::lock_guard<std::mutex> guard(postedMutex);
    if (posted.empty())
        return false;
    *box = std::move(posted.front());
    posted.pop_front();
    return true;
}

void showOldestPosted()
{
    // Called from the event loop: a box that finds no memory is dropped rather than thrown into it.
    try {
        PostedBox box;
        if (takePosted(&box))
            showOn(KVMessagebox::sink(), box.kind, box.title, box.text, box.buttons, box.position);
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
    }
}

} // namespace

int KVMessagebox::show(MessageSink::Kind kind, const QString& title, const QString& text, int buttons,
                       const QPoint& position)
{
    // A box opened from a worker would break the widget layer: messages are posted
    // instead, and a question nobody can answer there counts as not answered.
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        if (kind != MessageSink::Question && kind != MessageSink::Overwrite)
            post(kind, title, text, buttons, position);
        return MessageButton::NoButton;
    }
    return showOn(sink(), kind, title, text, buttons, position);
}

QObject* KVMessagebox::open(MessageSink::Kind kind, const QString& title, const QString& text, int buttons,
                           QObject* owner)
{
    if (QCoreApplication::instance() && QThread::currentThread() != QCoreApplication::instance()->thread()) {
        post(kind, title, text, buttons);
        return nullptr;
    }
    MessageSink* to = sink();
    if (!to) {
        writeToStandardError(title, text);
        return nullptr;
    }
    return to->open(kind, title, text, buttons, owner);
}

int KVMessagebox::warning(const QString& title, const QString& text, int buttons, const QPoint& position)
{
    return show(MessageSink::Warning, title, text, buttons, position);
}

int KVMessagebox::critical(const QString& title, const QString& text, int buttons, const QPoint& position)
{
    return show(MessageSink::Critical, title, text, buttons, position);
}

int KVMessagebox::question(const QString& title, const QString& text, int buttons, const QPoint& position)
{
    if (questionAlwaysYes)
        return MessageButton::Yes;
    return show(MessageSink::Question, title, text, buttons, position);
}

void KVMessagebox::about(const QString& title, const QString& text)
{
    show(MessageSink::About, title, text, MessageButton::Ok, QPoint(0, 0));
}

int KVMessagebox::information(const QString& title, const QString& text, int buttons, const QPoint& position)
{
    return show(MessageSink::Information, title, text, buttons, position);
}

void KVMessagebox::post(MessageSink::Kind kind, const QString& title, const QString& text, int buttons,
                        const QPoint& position)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        // Tools without an event loop still tell the user what went wrong.
        writeToStandardError(title, text);
        return;
    }
    {
        std::lock_guard<std::mutex> guard(postedMutex);
        if (onceScopes > 0) {
            const QString key = QString::number(int(kind)) + QLatin1Char('\n') + title + QLatin1Char('\n') + text;
            if (postedOnce.contains(key))
                return;
            postedOnce.insert(key);
        }
        posted.push_back(PostedBox{kind, title, text, buttons, position});
    }
    QMetaObject::invokeMethod(app, showOldestPosted, Qt::QueuedConnection);
}

KVMessagebox::PostedOnce::PostedOnce()
{
    std::lock_guard<std::mutex> guard(postedMutex);
    ++onceScopes;
}

KVMessagebox::PostedOnce::~PostedOnce()
{
    std::lock_guard<std::mutex> guard(postedMutex);
    if (--onceScopes == 0)
        postedOnce.clear();
}

void KVMessagebox::outOfMemory(const QString& text, bool posted) noexcept
{
    try {
        const QString title = QStringLiteral("Not enough memory");
        if (posted)
            post(MessageSink::Critical, title, text);
        else
            critical(title, text);
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
    } catch (...) {
    }
}

void KVMessagebox::showPosted()
{
    PostedBox box;
    while (takePosted(&box))
        showOn(sink(), box.kind, box.title, box.text, box.buttons, box.position);
}

MessageSink* KVMessagebox::setSink(MessageSink* sink)
{
    return currentSink.fetchAndStoreOrdered(sink);
}

MessageSink* KVMessagebox::setDefaultSink(MessageSink* sink)
{
    return defaultSink.fetchAndStoreOrdered(sink);
}

MessageSink* KVMessagebox::sink()
{
    MessageSink* set = currentSink.loadAcquire();
    return set ? set : defaultSink.loadAcquire();
}
