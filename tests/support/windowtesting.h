#ifndef WINDOWTESTING_H
#define WINDOWTESTING_H

#include <QList>
#include <QtGlobal>
#include <QString>

#include <functional>
#include <memory>

class ImageWidget;
class MainWindow;
class QMdiArea;
class QSize;
class TestMessageSink;

// Waits for every loader thread to finish and lets queued images and deferred deletions
// through, until that starts no further loader. False when loaders were still busy after
// hangLimitMs.
bool drainLoaders();

// Waits, as drainLoaders does, until besides no frame has a re-layout or a logged move or
// size still to come: those follow a frame's move or resize by up to half a second, also
// when the layout moved it. False when they were still pending after hangLimitMs.
bool settleWindows();

// The renders' range hook for a scope. Leaving it drains the loaders before the hook goes, so
// that no render still runs it then.
class ScopedRangeHook
{
public:
    explicit ScopedRangeHook(std::function<void(QSize viewport, float* min, float* max)> hook);
    ~ScopedRangeHook();
    ScopedRangeHook(const ScopedRangeHook&) = delete;
    ScopedRangeHook& operator=(const ScopedRangeHook&) = delete;
};

// Loads the file into the main window's current group and waits for its images; the last
// window made, or null when the file did not load.
ImageWidget* openAndDrain(MainWindow* main, const QString& path);

// A progress clock for ProgressWidget::setClock on which every update is due, so that each one runs
// the event loop, as a slow operation's do.
qint64 everyUpdateDueClock();

// Where the green of EDX lines lies across a picture file, as a part of its width: the middle of its
// green pixels, which no colour map has; -1 without any.
double greenColumnOf(const QString& file);

// The image windows of an area's frames, in the order they entered it.
QList<ImageWidget*> framedWindows(QMdiArea* area);

// The test program's main window, built on an empty settings store, with its message sink
// in place and temporary copies kept in the test's own folder.
MainWindow* startTestMainWindow(std::unique_ptr<TestMessageSink>& sink);
// Closes every group, waits for the loaders and deletes the window, then the sink.
bool stopTestMainWindow(MainWindow* main, std::unique_ptr<TestMessageSink>& sink);
// Between test functions: nothing loading, no group left.
bool resetTestMainWindow(MainWindow* main);

#endif // WINDOWTESTING_H
