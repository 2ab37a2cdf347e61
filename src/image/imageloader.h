#ifndef IMAGELOADER_H
#define IMAGELOADER_H

#include <QImage>
#include <QMutex>
#include <QThread>

#include <qwt_interval.h>

#include "imagehandler.h"

#include <atomic>
#include <functional>

// Renders one image of a window on its own thread and hands it over; once its run has ended, the thread
// that made it deletes it.
// It holds a reservation of its handler for its whole life, so a window closed while
// loaders wait never leaves them a deleted handler.
//
// Every loader is known to a process-wide list until it is deleted, so that shutting down
// can stop them all and wait until none runs any more.
//
// A loader not told to stop answers exactly once: loadImage, or renderFailed or renderOutOfMemory when
// nothing could be made to hand over. It shows no message itself; its receiver does, on the GUI thread.
class ImageLoader : public QThread
{
    Q_OBJECT
public:
    // receiver: the object the image goes to, for stopFor; may be null. A valid heldRange is drawn over
    // instead of the range the values give.
    explicit ImageLoader(ImageHandler* handler, const QObject* receiver = nullptr,
                         QwtInterval heldRange = QwtInterval());
    ~ImageLoader() override;

    // Tells every loader to stop and waits until each thread has ended, then deletes them. A loader
    // told to stop renders nothing more and drops its image. Only for the GUI thread, holding none
    // of the locks a render takes; loaders never wait for the GUI thread, so this ends.
    static void stopAll();

    // Tells the loaders delivering to receiver to stop, without waiting for their threads: once
    // it returns, none of them hands over an image any more. For the receiver's destructor, on
    // the GUI thread, so that no delivery races with its destruction.
    static void stopFor(const QObject* receiver);

    // Test seam: called on the loader's thread before it renders. May be changed while
    // loaders run; each loader calls the one set when it starts.
    static void setRunHook(std::function<void(ImageLoader*)> hook);

Q_SIGNALS:
    // By value: nothing leaks when the window is gone before the image arrives.
    // A null image means no image could be made. range: what the image's colours stand for,
    // invalid when the render found none; layout: the window layout it was drawn in.
    void loadImage(QImage image, QwtInterval range, PictureLayout layout);
    // The render ended without a picture to hand over: the receiver keeps what it shows. Without
    // arguments, so that handing them over needs no more than the event itself.
    // It threw something other than lack of memory: not worth a box.
    void renderFailed();
    // It ran out of memory, its thread could not be started, or the hand-over itself found no memory.
    void renderOutOfMemory();

protected:
    void run() override;

private:
    // Deletes the loaders of the calling thread whose run has ended.
    static void deleteEnded();

    ImageHandler* handler;
    const QObject* receiver;
    QwtInterval heldRange;
    std::atomic<bool> stopRequested{false};
    // Set once an answer has been handed over; a loader deleted without one answers from its destructor.
    std::atomic<bool> answered{false};
    // Whether run() began, and so will free the handler's reservation itself.
    std::atomic<bool> ran{false};
    // Set as the last act of run(); the thread has no render left then.
    std::atomic<bool> ended{false};
    // The handler this loader held last, when run() could not hand its deletion over.
    ImageHandler* orphan = nullptr;
    // Held across the last look at the flag and the hand-over, so a stopped loader cannot deliver.
    QMutex deliverLock;
};

#endif // IMAGELOADER_H
