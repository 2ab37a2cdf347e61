#include "morphologyrun.h"

#include "dataset.h"
#include "dualcontouring3d.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "marchingsquares2d.h"
#include "morphologyinputfromimage.h"
#include "seed.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

std::function<void()> MorphologyRun::beforeProcess;
std::function<void()> MorphologyRun::stopAsked;

MorphologyRun::MorphologyRun(ImageWidget* window)
    : shortName(window->getWindowName(false))
    , windowId(window->getID())
    , thread(new QThread)
{
    ImageHandler* handler = window->getImageHandler();
    const int* d = handler->getDimensions();
    std::copy(d, d + 3, dims);
    handlerCopy = handler->copy();
}

MorphologyRun::~MorphologyRun()
{
    // Only a finished run reaches here; the wait returns at once.
    thread->wait();
    if (worker2D) {
        for (QList<Seed*>& step : *worker2D->getAllVectorSeeds())
            qDeleteAll(step);
        delete worker2D;
    }
    delete worker3D;
    releaseHandlerCopy();
}

void MorphologyRun::start2D(double min, double max, bool discontinuous)
{
    worker2D = new MarchingSquares2D(morphologyInputFromImage(handlerCopy), min, max, discontinuous);
    // Direct: a quit queued to the GUI thread would never come while an application quitting
    // during the run holds that thread in the wait.
    QObject::connect(worker2D, &MarchingSquares2D::finished, thread.get(), &QThread::quit, Qt::DirectConnection);
    start(worker2D);
    QObject::connect(thread.get(), &QThread::started, worker2D, &MarchingSquares2D::process);
    thread->start(QThread::InheritPriority);
}

void MorphologyRun::start3D(double min, double max, bool fixed, bool writeStl)
{
    worker3D = new DualContouring3D(morphologyInputFromImage(handlerCopy), min, max, fixed, writeStl);
    QObject::connect(worker3D, &DualContouring3D::finished, thread.get(), &QThread::quit, Qt::DirectConnection);
    start(worker3D);
    QObject::connect(thread.get(), &QThread::started, worker3D, &DualContouring3D::process);
    thread->start(QThread::InheritPriority);
}

void MorphologyRun::start(QObject* worker)
{
    worker->moveToThread(thread.get());
    if (beforeProcess) {
        // Connected before the engine, so it runs first.
        const std::function<void()> hook = beforeProcess;
        QObject::connect(thread.get(), &QThread::started, worker, [hook]() { hook(); });
    }
}

bool MorphologyRun::isFinished() const
{
    return thread->isFinished();
}

void MorphologyRun::wait()
{
    if (!thread->isFinished()) {
        QEventLoop loop;
        QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit);
        // The thread may finish between the test and the connection; the timer catches that.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [this, &loop]() {
            if (thread->isFinished())
                loop.quit();
        });
        poll.start(50);
        // An application that quits ends every loop at once; the run is short of its end then.
        while (!thread->isFinished() && loop.exec() == 0) {
        }
        // Only a quit ends the loop before the thread: the program is to end soon, not after the
        // last step.
        if (!thread->isFinished()) {
            stopped = true;
            if (worker2D)
                worker2D->stop();
            if (worker3D)
                worker3D->stop();
            if (stopAsked)
                stopAsked();
        }
    }
    thread->wait();
    releaseHandlerCopy();
}

void MorphologyRun::releaseHandlerCopy()
{
    if (!handlerCopy)
        return;
    // Steps added during the run are in the results too.
    if (Dataset* dataset = handlerCopy->getDataset())
        times = dataset->getElementTimes();
    if (handlerCopy->release())
        delete handlerCopy;
    handlerCopy = nullptr;
}
