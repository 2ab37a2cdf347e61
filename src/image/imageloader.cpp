#include "imageloader.h"

#include "imagehandler.h"
#include "messagebox.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <atomic>
#include <memory>
#include <new>

namespace {

// Guards the list of loaders and the test hook.
QMutex registryLock;
QSet<ImageLoader*> registry;
std::function<void(ImageLoader*)> runHook;
std::atomic<bool> outOfMemorySaid{false};

} // namespace

ImageLoader::ImageLoader(ImageHandler* handler, const QObject* receiver, QwtInterval heldRange)
    : handler(handler)
    , receiver(receiver)
    , heldRange(heldRange)
{
    handler->reserve();
    qRegisterMetaType<QwtInterval>();
    qRegisterMetaType<PictureLayout>();
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    QMutexLocker locker(&registryLock);
    registry.insert(this);
}

ImageLoader::~ImageLoader()
{
    QMutexLocker locker(&registryLock);
    registry.remove(this);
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
    std::function<void(ImageLoader*)> hook;
    {
        QMutexLocker locker(&registryLock);
        hook = runHook;
    }
    if (hook)
        hook(this);
    std::unique_ptr<QImage> image;
    QwtInterval range;
    PictureLayout layout;
    bool made = true;
    try {
        if (!stopRequested.load())
            image.reset(handler->getImage(&range, &layout, heldRange));
    } catch (const std::bad_alloc&) {
        // The window keeps the picture it shows. Said once until a picture is made again, not
        // once for every frame of an animation.
        made = false;
        if (!outOfMemorySaid.exchange(true))
            KVMessagebox::post(MessageSink::Critical, QStringLiteral("Not enough memory"),
                               QStringLiteral("The picture could not be drawn for lack of memory; the window keeps "
                                              "the one it shows."));
    }
    if (made) {
        if (image)
            outOfMemorySaid.store(false);
        QMutexLocker locker(&deliverLock);
        if (!stopRequested.load())
            Q_EMIT loadImage(image ? *image : QImage(), range, layout);
    }
    // The last holder's deletion belongs to the thread that owns the handler.
    if (handler->release())
        handler->deleteLater();
}
