#ifndef IMAGELOADER_H
#define IMAGELOADER_H

#include <QImage>
#include <QThread>

class ImageHandler;

// Renders one image of a window on its own thread, hands it over and deletes itself.
// It holds a reservation of its handler for its whole life, so a window closed while
// loaders wait never leaves them a deleted handler.
class ImageLoader : public QThread
{
    Q_OBJECT
public:
    explicit ImageLoader(ImageHandler* handler);

Q_SIGNALS:
    // By value: nothing leaks when the window is gone before the image arrives.
    // A null image means no image could be made.
    void loadImage(QImage image);

protected:
    void run() override;

private:
    ImageHandler* handler;
};

#endif // IMAGELOADER_H
