#ifndef MORPHOLOGYRUN_H
#define MORPHOLOGYRUN_H

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class DualContouring3D;
class ImageHandler;
class ImageWidget;
class MarchingSquares2D;
class QObject;
class QThread;
class Seed;

// One morphology run: the engine on a thread of its own, its results, and what the result
// table shows of the analysed window as it was when the run started. The table owns the
// run, so the results live as long as it does; the window may close meanwhile.
class MorphologyRun
{
public:
    // Takes the window's short name, id and cell counts, and a handler copy for the engine,
    // which keeps the window's datasets reserved until the run ends.
    explicit MorphologyRun(ImageWidget* window);
    ~MorphologyRun();
    MorphologyRun(const MorphologyRun&) = delete;
    MorphologyRun& operator=(const MorphologyRun&) = delete;

    // The output folder is read here, on the GUI thread.
    void start2D(double min, double max, bool discontinuous);
    void start3D(double min, double max, bool fixed, bool writeStl);
    // Returns once the thread has finished, processing GUI events meanwhile; then releases
    // the handler copy and reads the step times.
    // A quit that ends the wait stops the engine after the step it is at.
    void wait();
    bool isFinished() const;
    // True when a quit stopped the run short of its end.
    bool wasStopped() const { return stopped; }

    MarchingSquares2D* getWorker2D() const { return worker2D; }
    DualContouring3D* getWorker3D() const { return worker3D; }
    QThread* getThread() const { return thread.get(); }
    const ImageHandler* getHandlerCopy() const { return handlerCopy; }

    QString getShortName() const { return shortName; }
    int getWindowId() const { return windowId; }
    const int* getDimensions() const { return dims; }
    QList<float> getTimes() const { return times; }

    // Test seam: runs on the worker's thread before the engine starts.
    static std::function<void()> beforeProcess;
    // Test seam: runs on the GUI thread once a quit has asked the engine to stop, before the wait
    // for its thread.
    static std::function<void()> stopAsked;

private:
    void start(QObject* worker);
    void releaseHandlerCopy();

    QString shortName;
    int windowId = 0;
    int dims[3] = {0, 0, 0};
    QList<float> times;
    ImageHandler* handlerCopy = nullptr;
    MarchingSquares2D* worker2D = nullptr;
    DualContouring3D* worker3D = nullptr;
    std::unique_ptr<QThread> thread;
    bool stopped = false;
};

#endif // MORPHOLOGYRUN_H
