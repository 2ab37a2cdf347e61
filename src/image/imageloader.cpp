#include "imageloader.h"

#include "imagehandler.h"
#include "memoryshortage.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include <sys/eventfd.h>
#include <unistd.h>

namespace {

// Guards the list of loaders and the test hook.
QMutex registryLock;
QSet<ImageLoader*> registry;
std::function<void(ImageLoader*)> runHook;

// A loader whose run has ended rings it from its own thread; the thread that owns the loaders then deletes
// them. Ringing writes a counter and allocates nothing, where a posted event would need memory that may
// have run out on that thread. Opened with the first loader, once the standard descriptors are in place,
// and kept for the life of the process: a loader may ring at any time.
int endBell = -1;
bool endBellTried = false;
QPointer<QSocketNotifier> endListener;

// A loader runs no event loop, and what it hands over is posted to other threads. Qt's own
// dispatcher would make a GLib main context for the thread and free it at the thread's end, which
// needs memory where it may have run out for good; this one makes and frees nothing on it.
class IdleDispatcher final : public QAbstractEventDispatcher
{
public:
    bool processEvents(QEventLoop::ProcessEventsFlags) override { return false; }
    bool hasPendingEvents() override { return false; }
    void registerSocketNotifier(QSocketNotifier*) override {}
    void unregisterSocketNotifier(QSocketNotifier*) override {}
    void registerTimer(int, int, Qt::TimerType, QObject*) override {}
    bool unregisterTimer(int) override { return false; }
    bool unregisterTimers(QObject*) override { return false; }
    QList<TimerInfo> registeredTimers(QObject*) const override { return {}; }
    int remainingTime(int) override { return -1; }
    void wakeUp() override {}
    void interrupt() override {}
    void flush() override {}
};
} // namespace

ImageLoader::ImageLoader(ImageHandler* handler, const QObject* receiver, QwtInterval heldRange)
    : handler(handler)
    , receiver(receiver)
    , heldRange(heldRange)
{
    // Before the reservation: nothing is left to give back when this fails.
    setEventDispatcher(new IdleDispatcher());
    handler->reserve();
    qRegisterMetaType<QwtInterval>();
    qRegisterMetaType<PictureLayout>();
    // Its thread's ending, QThread::finished included, must not allocate: it rings instead, see run().
    if (!endBellTried) {
        endBellTried = true;
        endBell = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    }
    if (endBell < 0) {
        connect(this, &QThread::finished, this, &QObject::deleteLater);
    } else if (!endListener) {
        endListener = new QSocketNotifier(endBell, QSocketNotifier::Read, QCoreApplication::instance());
        connect(endListener, &QSocketNotifier::activated, [] {
            // One read takes every ring so far.
            std::uint64_t rings;
            [[maybe_unused]] const ssize_t got = read(endBell, &rings, sizeof rings);
            deleteEnded();
        });
    }
    QMutexLocker locker(&registryLock);
    registry.insert(this);
}

ImageLoader::~ImageLoader()
{
    {
        QMutexLocker locker(&registryLock);
        registry.remove(this);
    }
    // A thread that never ran, or a hand-over that found no memory, leaves the receiver waiting for
    // an answer. Its connection is queued, so it is not called back from inside this deletion.
    if (!answered.load() && !stopRequested.load()) {
        try {
            Q_EMIT renderOutOfMemory();
        } catch (...) {
        }
    }
    if (!ran.load() && handler->release())
        orphan = handler;
    // A thread that ran deleted its dispatcher at its end; one that never ran did not.
    if (!ran.load())
        delete eventDispatcher();
    // Deleted on the thread that owns the handler, as the loader itself is.
    delete orphan;
}

void ImageLoader::stopAll()
{
    QList<ImageLoader*> loaders;
    {
        QMutexLocker locker(&registryLock);
        loaders = registry.values();
    }
    // A loader is deleted through the event loop of its owning thread, the one running
    // here, so none of these goes away before the wait is over.
    for (ImageLoader* loader : qAsConst(loaders)) {
        QMutexLocker locker(&loader->deliverLock);
        loader->stopRequested.store(true);
    }
    for (ImageLoader* loader : qAsConst(loaders))
        loader->wait();
    deleteEnded();
}

void ImageLoader::deleteEnded()
{
    QList<ImageLoader*> loaders;
    {
        QMutexLocker locker(&registryLock);
        for (ImageLoader* loader : qAsConst(registry))
            if (loader->ended.load() && loader->thread() == QThread::currentThread())
                loaders.append(loader);
    }
    for (ImageLoader* loader : qAsConst(loaders)) {
        // Past its run: only the thread's own ending is left, no render.
        loader->wait();
        delete loader;
    }
}

void ImageLoader::stopFor(const QObject* receiver)
{
    if (!receiver)
        return;
    QList<ImageLoader*> loaders;
    {
        QMutexLocker locker(&registryLock);
        for (ImageLoader* loader : qAsConst(registry))
            if (loader->receiver == receiver)
                loaders.append(loader);
    }
    // As in stopAll, none of these is deleted meanwhile: deletion needs this thread's event loop.
    for (ImageLoader* loader : qAsConst(loaders)) {
        QMutexLocker locker(&loader->deliverLock);
        loader->stopRequested.store(true);
    }
}

void ImageLoader::setRunHook(std::function<void(ImageLoader*)> hook)
{
    QMutexLocker locker(&registryLock);
    runHook = std::move(hook);
}

void ImageLoader::run()
{
    ran.store(true);
    std::unique_ptr<QImage> image;
    QwtInterval range;
    PictureLayout layout;
    enum class Outcome { Made, OutOfMemory, Failed } outcome = Outcome::Made;
    // Nothing thrown may leave the thread: the program would end.
    try {
        std::function<void(ImageLoader*)> hook;
        {
            QMutexLocker locker(&registryLock);
            hook = runHook;
        }
        if (hook)
            hook(this);
        if (!stopRequested.load())
            image.reset(handler->getImage(&range, &layout, heldRange));
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        outcome = Outcome::OutOfMemory;
    } catch (...) {
        outcome = Outcome::Failed;
    }
    // Handing over allocates too; when that fails, the destructor answers in its place.
    try {
        QMutexLocker locker(&deliverLock);
        if (!stopRequested.load()) {
            if (outcome == Outcome::Made)
                Q_EMIT loadImage(image ? *image : QImage(), range, layout);
            else if (outcome == Outcome::OutOfMemory)
                Q_EMIT renderOutOfMemory();
            else
                Q_EMIT renderFailed();
            answered.store(true);
        }
    } catch (...) {
    }
    image.reset();
    // The last holder's deletion belongs to the thread that owns the handler.
    if (handler->release()) {
        try {
            handler->deleteLater();
        } catch (...) {
            orphan = handler;
        }
    }
    // From here to the thread's end nothing may allocate: memory may have run out on this thread for good.
    ended.store(true);
    const std::uint64_t ring = 1;
    // Refused only when the counter is full, and so rung already.
    [[maybe_unused]] const ssize_t rung = write(endBell, &ring, sizeof ring);
}
