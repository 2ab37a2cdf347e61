#include "windowtesting.h"

#include "imagewidget.h"
#include "mdisubwindow.h"

#include <QCoreApplication>
#include <QMdiArea>
#include <QTest>

bool drainLoaders()
{
    const bool done = QTest::qWaitFor([]() { return ImageWidget::pendingLoaders() == 0; }, 10000);
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return done;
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
