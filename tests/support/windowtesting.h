#ifndef WINDOWTESTING_H
#define WINDOWTESTING_H

#include <QList>

class ImageWidget;
class QMdiArea;

// Waits for every loader thread to finish, then lets queued images and deferred
// deletions through. False when loaders were still busy after ten seconds.
bool drainLoaders();

// The image windows of an area's frames, in the order they entered it.
QList<ImageWidget*> framedWindows(QMdiArea* area);

#endif // WINDOWTESTING_H
