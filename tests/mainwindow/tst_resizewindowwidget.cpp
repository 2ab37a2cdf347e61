/*
 * Drives the dialog that sets the size of several image windows at once and checks the image areas
 * that result. load() opens one window per wanted area and keeps them in windows, which the
 * measuring helpers and the tests share. A test then enters a size, clicks Preview, OK or Close,
 * drains the loaders and compares areas. Whether a frame is grouped decides if the dialog touches
 * it. The dialog is a single instance that can outlive a test, so cleanup closes it before the
 * main window is reset.
 */
#include "cache.h"
#include "fixtures.h"
#include "groupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "resizewindowwidget.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

using Sizes = QList<QSize>;

// Tries again until the areas fit or the time is up, since a resize may take effect only after
// further events. As a macro it can leave the calling test on failure, which a function could not.
#define COMPARE_AREAS(expected) QTRY_COMPARE_WITH_TIMEOUT(areas(), Sizes(expected), hangLimitMs)

class TstResizeWindowWidget : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    int files = 0;
    std::unique_ptr<TestMessageSink> sink;
    QList<ImageWidget*> windows;

    // On failure QVERIFY returns only from this helper: the test is marked as failed, but its next
    // lines still run.
    void drain() { QVERIFY(drainLoaders()); }

    // Windows in a new current group, floating, each with its own image area.
    bool load(const Sizes& areas)
    {
        QStringList paths;
        for (int i = 0; i < areas.size(); ++i) {
            const QString path = dir.filePath(QStringLiteral("run%1.vtk").arg(++files));
            // The number of values has to match the grid: 8 x 1 x 6 = 48.
            writeFile(path, vtkFile(8, 1, 6, 0, false, true,
                                    {{QStringLiteral("field"), QStringLiteral("float"), stepValues(48, 0)}}));
            paths.append(path);
        }
        if (!main->loadMdiFiles(paths) || !drainLoaders())
            return false;
        windows = main->getGroupMembers(false, true, false);
        // Docked frames would all take the size of the last one resized.
        main->getCurrentGroup()->cascadeWindows();
        // Pairs windows and sizes by index, so windows[1] gets areas[1]. The tests rely on this
        // order when they name a window.
        for (int i = 0; i < areas.size(); ++i)
            setArea(windows[i], areas[i]);
        // The image areas are laid out anew a moment after the resize.
        return QTest::qWaitFor([&]() { return viewports() == areas; }, hangLimitMs) && drainLoaders();
    }

    // Gives null for a window that does not sit in an MdiSubWindow, so it is meant for windows
    // that load() has opened.
    static MdiSubWindow* frameOf(ImageWidget* window) { return qobject_cast<MdiSubWindow*>(window->parentWidget()); }

    static void setArea(ImageWidget* window, QSize area)
    {
        // getFitSize() turns the wanted image area into the size of the whole content, with what
        // stands beside the image. area() goes the other way.
        frameOf(window)->resizeContent(window->getImageHandler()->getFitSize(area.width(), area.height()));
    }

    // The image area that the window's size makes room for, beside colour bar and information box.
    static QSize area(ImageWidget* window)
    {
        // The fit size for a 1 x 1 image, less that one pixel, is what the other parts take up. If
        // they need 60 x 20, getFitSize(1, 1) is 61 x 21, and a window of 360 x 220 has an area of
        // 300 x 200.
        return window->size() - (window->getImageHandler()->getFitSize(1, 1) - QSize(1, 1));
    }

    Sizes areas() const
    {
        Sizes result;
        for (ImageWidget* window : windows)
            result.append(area(window));
        return result;
    }

    // Reads what the image is really laid out for, while areas() works from the window's size. The
    // two can differ for a moment after a resize, which is why load() waits for this one.
    Sizes viewports() const
    {
        Sizes result;
        for (ImageWidget* window : windows)
            result.append(window->getImageHandler()->getViewportSize());
        return result;
    }

    // Compares the whole text and gives null when no button has it, so a renamed button breaks the
    // tests that click it.
    static QPushButton* button(QWidget* dialog, const QString& text)
    {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    static void enter(ResizeWindowWidget* dialog, int width, int height)
    {
        dialog->getWidthSpin()->setValue(width);
        dialog->getHeightSpin()->setValue(height);
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        main->resize(1600, 1200);
        main->show();
    }

    void cleanup()
    {
        // Closed while the image windows still exist, because closing after a preview gives them
        // their earlier sizes back.
        if (ResizeWindowWidget::instance)
            ResizeWindowWidget::instance->close();
        drain();
        main->reset();
        drain();
        // These are plain pointers and must not be used once the main window has been reset.
        windows.clear();
        QVERIFY(!ResizeWindowWidget::instance);
        QVERIFY(sink->messages.isEmpty());
    }

    void cleanupTestCase()
    {
        // The window goes before the sink, so a message sent while it is destroyed still finds the
        // sink in place.
        delete main;
        sink.reset();
    }

    void startsWithTheFirstActiveWindowsArea()
    {
        QVERIFY(load({{300, 200}, {400, 300}, {250, 250}}));
        COMPARE_AREAS((Sizes({{300, 200}, {400, 300}, {250, 250}})));
        // Takes the 300 x 200 window out of the group. The dialog must then start with 400 x 300,
        // the first window still in it.
        frameOf(windows[0])->setGrouped(false);

        ResizeWindowWidget* dialog = ResizeWindowWidget::getInstance();
        QCOMPARE(ResizeWindowWidget::instance, dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("Set window sizes"));
        QCOMPARE(dialog->getWidthSpin()->value(), 400);
        QCOMPARE(dialog->getHeightSpin()->value(), 300);

        // Unchanged fields: OK only gives back what was there.
        button(dialog, "OK")->click();
        drain();
        QVERIFY(!ResizeWindowWidget::instance);
        COMPARE_AREAS((Sizes({{300, 200}, {400, 300}, {250, 250}})));
    }

    void previewThenClose_data()
    {
        QTest::addColumn<bool>("backToStart"); // preview again with the starting size before closing
        QTest::newRow("close") << false;
        QTest::newRow("starting size previewed") << true;
    }

    void previewThenClose()
    {
        QFETCH(bool, backToStart);
        const Sizes before{{400, 300}, {250, 250}};
        QVERIFY(load(before));
        ResizeWindowWidget* dialog = ResizeWindowWidget::getInstance();

        enter(dialog, 200, 200);
        button(dialog, "Preview")->click();
        drain();
        COMPARE_AREAS((Sizes({{200, 200}, {200, 200}})));
        // A second preview keeps the sizes remembered at the first one.
        enter(dialog, 180, 120);
        button(dialog, "Preview")->click();
        drain();
        COMPARE_AREAS((Sizes({{180, 120}, {180, 120}})));
        if (backToStart) {
            // The starting size stands for "as before", not for 400 x 300 everywhere: the second
            // window has to return to 250 x 250.
            enter(dialog, 400, 300);
            button(dialog, "Preview")->click();
            drain();
            COMPARE_AREAS((before));
            QVERIFY(ResizeWindowWidget::instance);
        }
        button(dialog, "Close")->click();
        drain();
        QVERIFY(!ResizeWindowWidget::instance);
        COMPARE_AREAS((before));
    }

    void okKeepsTheSize()
    {
        QVERIFY(load({{400, 300}, {250, 250}}));
        // Out of the group, this window must keep 250 x 250 while the other one becomes 500 x 500.
        frameOf(windows[1])->setGrouped(false);
        ResizeWindowWidget* dialog = ResizeWindowWidget::getInstance();
        enter(dialog, 500, 500);
        button(dialog, "OK")->click();
        drain();
        QVERIFY(!ResizeWindowWidget::instance);
        COMPARE_AREAS((Sizes({{500, 500}, {250, 250}})));

        dialog = ResizeWindowWidget::getInstance();
        // Close fits the frames once more to the size they already have, which brings no resize
        // event: the image must already be laid out for the content size, not the frame's.
        QCOMPARE(QSize(dialog->getWidthSpin()->value(), dialog->getHeightSpin()->value()), QSize(500, 500));
    }

    void windowActivatedLaterIsRememberedThen()
    {
        QVERIFY(load({{400, 300}, {250, 250}}));
        frameOf(windows[1])->setGrouped(false);
        ResizeWindowWidget* dialog = ResizeWindowWidget::getInstance();
        enter(dialog, 200, 200);
        button(dialog, "Preview")->click();
        drain();
        COMPARE_AREAS((Sizes({{200, 200}, {250, 250}})));

        // Resized while the dialog is open but before it joins the group, so the size to remember
        // is 320 x 240 and no longer 250 x 250.
        setArea(windows[1], QSize(320, 240));
        frameOf(windows[1])->setGrouped(true);
        // The next preview records the present size, so the new layout has to be complete before
        // the click.
        QTRY_COMPARE_WITH_TIMEOUT(windows[1]->getImageHandler()->getViewportSize(), QSize(320, 240), hangLimitMs);
        button(dialog, "Preview")->click();
        drain();
        COMPARE_AREAS((Sizes({{200, 200}, {200, 200}})));
        dialog->close();
        drain();
        // Each window returns to the size it had before its own first preview: 400 x 300 from the
        // first click, 320 x 240 from the second.
        COMPARE_AREAS((Sizes({{400, 300}, {320, 240}})));
    }

    void badInputIsNotTaken_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("letters") << "abc";
        QTest::newRow("zero") << "0";
    }

    void badInputIsNotTaken()
    {
        QFETCH(QString, typed);
        QVERIFY(load({{400, 300}}));
        ResizeWindowWidget* dialog = ResizeWindowWidget::getInstance();
        QSpinBox* width = dialog->getWidthSpin();
        width->setFocus();
        // Makes the typed text replace the number. Otherwise a "0" would be added to the digits of
        // 400 and could form a valid value.
        width->selectAll();
        QTest::keyClicks(width, typed);
        // Return ends the input; the spin box then has to fall back to its last valid value.
        QTest::keyClick(width, Qt::Key_Return);
        QCOMPARE(width->value(), 400);

        button(dialog, "Preview")->click();
        drain();
        COMPARE_AREAS((Sizes({{400, 300}})));
    }

    void nothingToResize()
    {
        ResizeWindowWidget* dialog = ResizeWindowWidget::getInstance();
        // No series is loaded in this test, so there is no window to take a size from and both
        // fields show 1.
        QCOMPARE(dialog->getWidthSpin()->value(), 1);
        QCOMPARE(dialog->getHeightSpin()->value(), 1);
        enter(dialog, 200, 200);
        button(dialog, "Preview")->click();
        // Preview and OK must cope with an empty set of windows, and OK must still close the
        // dialog.
        button(dialog, "OK")->click();
        drain();
        QVERIFY(!ResizeWindowWidget::instance);
    }

    void menuActionOpensOneDialog()
    {
        QAction* action = nullptr;
        // Compares only the part before the tab, so the shortcut after it does not matter.
        for (QAction* a : main->getMenu(QStringLiteral("windowMenu"))->actions())
            if (a->text().section(QLatin1Char('\t'), 0, 0) == QLatin1String("Set window sizes"))
                action = a;
        QVERIFY(action);
        action->trigger();
        ResizeWindowWidget* dialog = ResizeWindowWidget::instance;
        QVERIFY(dialog);
        // A second trigger must keep the open dialog; a new one would change the instance pointer
        // compared below.
        action->trigger();
        QCOMPARE(ResizeWindowWidget::instance, dialog);
        QCOMPARE(ResizeWindowWidget::getInstance(), dialog);
    }
};

QTEST_MAIN(TstResizeWindowWidget)
#include "tst_resizewindowwidget.moc"
