#ifndef WINDOWTESTING_H
#define WINDOWTESTING_H

#include <QList>
#include <QString>

#include <memory>

class ImageWidget;
class MainWindow;
class QMdiArea;
class TestMessageSink;

// Waits for every loader thread to finish, then lets queued images and deferred
// deletions through. False when loaders were still busy after ten seconds.
bool drainLoaders();

// Loads the file into the main window's current group and waits for its images; the last
// window made, or null when the file did not load.
ImageWidget* openAndDrain(MainWindow* main, const QString& path);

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
