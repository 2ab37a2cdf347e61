/*
 * Drives the main window and its image windows from tests and waits until their background work
 * has ended. Loaders and frame timers can start one another through the event loop, so the waits
 * check again after the events have run instead of trusting one idle moment. The start, reset and
 * stop helpers build on these waits.
 */
#include "windowtesting.h"

#include "cache.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "testsupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QFile>
#include <QMdiArea>
#include <QSettings>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>

bool drainLoaders()
{
    // Images handed over and deferred deletions may start further loaders (a window that
    // re-lays itself out draws again), so the wait goes on until the events leave none.
    QElapsedTimer clock;
    clock.start();
    do {
        if (!QTest::qWaitFor([]() { return ImageWidget::pendingLoaders() == 0; }, hangLimitMs))
            return false;
        // An event handled here may post another or schedule a deletion, hence several rounds.
        // Deferred deletions are asked for by type, as processEvents alone does not carry them out
        // here.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    } while (ImageWidget::pendingLoaders() != 0 && clock.elapsed() < hangLimitMs);
    return ImageWidget::pendingLoaders() == 0;
}

ScopedRangeHook::ScopedRangeHook(std::function<void(QSize, float*, float*)> hook)
{
    ImageHandler::setRangeHook(std::move(hook));
}

ScopedRangeHook::~ScopedRangeHook()
{
    drainLoaders();
    ImageHandler::setRangeHook(nullptr);
}

bool settleWindows()
{
    const auto framesIdle = []() {
        for (QWidget* widget : QApplication::allWidgets()) {
            if (!qobject_cast<MdiSubWindow*>(widget))
                continue;
            // Only timers that are the frame's own direct children count; one deeper in its
            // contents does not hold up the wait.
            for (QTimer* timer : widget->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
                if (timer->isActive())
                    return false;
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    do {
        // Draining runs events, which may start a frame's timer again, so the loop condition looks
        // at the frames once more.
        if (!QTest::qWaitFor(framesIdle, hangLimitMs) || !drainLoaders())
            return false;
    } while (!framesIdle() && clock.elapsed() < hangLimitMs);
    return framesIdle();
}

QList<ImageWidget*> framedWindows(QMdiArea* area)
{
    QList<ImageWidget*> result;
    for (QMdiSubWindow* frame : area->subWindowList(QMdiArea::CreationOrder)) {
        if (auto* own = qobject_cast<MdiSubWindow*>(frame))
            result.append(own->getImageWidget());
    }
    return result;
}

MainWindow* startTestMainWindow(std::unique_ptr<TestMessageSink>& sink)
{
    // Takes the cache's folder as it stands, so initTestEnvironment has to run first. Settings and
    // sink are in place before the window is built, so that its construction already meets both.
    qputenv("TMPDIR", QFile::encodeName(Cache::tempDir()));
    QSettings().clear();
    sink.reset(new TestMessageSink());
    return MainWindow::getInstance();
}

bool stopTestMainWindow(MainWindow* main, std::unique_ptr<TestMessageSink>& sink)
{
    // The sink goes last, so that boxes raised while the window closes are still recorded. The
    // window is deleted even when the drain timed out.
    main->reset();
    const bool drained = drainLoaders();
    delete main;
    sink.reset();
    return drained;
}

bool resetTestMainWindow(MainWindow* main)
{
    const bool before = drainLoaders();
    main->reset();
    // Drains first and looks at the earlier result afterwards, so the second wait runs even if the
    // first one failed.
    return drainLoaders() && before;
}

ImageWidget* openAndDrain(MainWindow* main, const QString& path)
{
    if (!main->loadMdiFiles({path}) || !drainLoaders())
        return nullptr;
    return main->getAllMembers().last();
}

qint64 everyUpdateDueClock()
{
    static std::atomic<qint64> now{0};
    // The first call gives 10000, the next 20000; being atomic, the counter never gives two
    // threads the same value.
    return now += 10000;
}

double greenColumnOf(const QString& file)
{
    const QImage picture(file);
    double sum = 0;
    qint64 n = 0;
    for (int row = 0; row < picture.height(); ++row)
        for (int column = 0; column < picture.width(); ++column) {
            const QRgb c = picture.pixel(column, row);
            // Green must exceed both other channels by more than 100: (20, 200, 60) leads by 140
            // and counts, (200, 255, 200) leads by 55 and does not.
            if (qGreen(c) - std::max(qRed(c), qBlue(c)) > 100) {
                sum += column + 0.5;
                ++n;
            }
        }
    // Half a column was added to reach each pixel's centre: green in columns 49 and 50 of a
    // picture 200 wide gives 50 / 200 = 0.25. A file that cannot be read has no pixels and gives
    // -1.
    return n > 0 ? sum / n / picture.width() : -1.0;
}
