#include "imageloader.h"

#include "imagehandler.h"

#include <memory>

ImageLoader::ImageLoader(ImageHandler* handler)
    : handler(handler)
{
    handler->reserve();
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void ImageLoader::run()
{
    std::unique_ptr<QImage> image(handler->getImage());
    Q_EMIT loadImage(image ? *image : QImage());
    // The last holder's deletion belongs to the thread that owns the handler.
    if (handler->release())
        handler->deleteLater();
}
