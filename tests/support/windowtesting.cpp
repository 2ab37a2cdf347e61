#include "windowtesting.h"

#include "cache.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QMdiArea>
#include <QSettings>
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

MainWindow* startTestMainWindow(std::unique_ptr<TestMessageSink>& sink)
{
    qputenv("TMPDIR", QFile::encodeName(Cache::tempDir()));
    QSettings().clear();
    sink.reset(new TestMessageSink());
    return MainWindow::getInstance();
}

bool stopTestMainWindow(MainWindow* main, std::unique_ptr<TestMessageSink>& sink)
{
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
    return drainLoaders() && before;
}

ImageWidget* openAndDrain(MainWindow* main, const QString& path)
{
    if (!main->loadMdiFiles({path}) || !drainLoaders())
        return nullptr;
    return main->getAllMembers().last();
}
