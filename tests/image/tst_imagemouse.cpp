/*
 * Drives the mouse handling of ImageWidget with synthetic Qt events and checks the resulting
 * region, colour range, points, anchors and recorded script lines. A small series is written once,
 * and tests open windows on it with a fixed number of pixels per cell, so the pixel positions sent
 * can be converted to cells by hand. The windows reach their group through a fake host, which also
 * records what they ask of it, while a recording console collects the script commands they log.
 * Draw mode, host and recording are global state, so they are set before a test and put back after
 * it. New images arrive through loaders, which have to be drained before anything that depends on
 * the new image is checked.
 */
#include "anchor.h"
#include "cache.h"
#include "customqwtscalewidget.h"
#include "fixtures.h"
#include "globals.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "windowhost.h"
#include "windowtesting.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace Fixtures;

namespace {

// The main window as the image windows see it: one group of windows, the time steps asked
// for and the group menus opened.
class FakeHost : public WindowHost
{
public:
    // The overrides that do nothing or return a constant satisfy the interface without side
    // effects; the others answer from the window list or append to a list that a test reads
    // afterwards.
    bool isLoading() const override { return false; }
    void showMainWindow() override {}
    void updateAnimationToolbar() override {}
    QList<ImageWidget*> getGroupMembers(bool all) override { return members(all); }
    QList<ImageWidget*> getGroupMembers(int, bool all) override { return members(all); }
    QMenu* getColorScaleMenu() override { return nullptr; }
    void tileWindows() override {}
    void increaseTimestep(int delta) override { steps.append(delta); }
    void setMouseDescription(int row, int kind) override { descriptions.append(QPoint(row, kind)); }
    void showGroupContextMenu(ImageWidget* window, QContextMenuEvent*) override { menus.append(window); }

    // With all set, ungrouped windows are returned too; otherwise isGrouped() decides at the
    // moment of the call, so a test can take a window out of the group after opening it.
    QList<ImageWidget*> members(bool all) const
    {
        QList<ImageWidget*> result;
        for (ImageWidget* w : windows)
            if (all || w->isGrouped())
                result.append(w);
        return result;
    }

    // Bare pointers in the order of opening; the windows belong to TestImageMouse::opened. Tests
    // with two windows expect their log lines in this same order.
    QList<ImageWidget*> windows;
    QList<int> steps;
    // One call per entry, with x holding the row and y the kind of help.
    QList<QPoint> descriptions;
    QList<ImageWidget*> menus;
};

// Delivers one event synchronously, so its direct effects can be checked as soon as the call
// returns. No delay is added between calls, which is why two presses in a row count as quick ones.
void send(QWidget* w, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    // Follows Qt's convention: buttons() is the state after the event, so a release reports none
    // held. A move names no button as its cause but still reports the one held, which is how a
    // drag differs from hovering.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), type == QEvent::MouseMove ? Qt::NoButton : button,
                      held, mods);
    QCoreApplication::sendEvent(w, &event);
}

void press(QWidget* w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
{
    send(w, QEvent::MouseButtonPress, pos, button, mods);
}

void move(QWidget* w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
{
    send(w, QEvent::MouseMove, pos, button, mods);
}

void release(QWidget* w, QPoint pos, Qt::KeyboardModifiers mods = Qt::NoModifier, Qt::MouseButton button = Qt::LeftButton)
{
    send(w, QEvent::MouseButtonRelease, pos, button, mods);
}

// Passes through the midpoint, so the window sees two moves rather than one jump. From (10, 10) to
// (60, 60) the moves are at (35, 35) and (60, 60).
void drag(QWidget* w, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    press(w, from, mods);
    move(w, (from + to) / 2, mods);
    move(w, to, mods);
    release(w, to, mods);
}

// The cells a window's points mark.
QList<QPoint> points(ImageWidget* w)
{
    return *w->getEdxCells();
}

// Replaces the points with the given cells directly, without mouse events. The order matters:
// neighbours in the list form the segments that the tests grab.
void setPoints(ImageWidget* w, const QList<QPoint>& cells)
{
    w->clearDrawPoints();
    for (const QPoint& cell : cells)
        w->addEdxCell(cell);
}

// The cells under image-area pixels of a window.
QList<QPoint> cellsAt(ImageWidget* w, const QList<QPointF>& pixels)
{
    QList<QPoint> result;
    for (const QPointF& p : pixels)
        result.append(w->getImageHandler()->planeCellAt(p));
    return result;
}

} // namespace

// QTest runs init(), the test and cleanup() again for every data row, so rows do not share windows
// or host. The file, the sink and the console object last for the whole run.
class TestImageMouse : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString path;
    // Made after initTestEnvironment() and released in cleanupTestCase(), so it is in place during
    // every test.
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;
    FakeHost* host = nullptr;
    // Holds each window made, including one whose file failed to load, so that cleanup() can
    // delete it. The host's list holds only windows that were opened completely.
    QList<ImageWidget*> opened;

    // 40 x 20 cells with the value x + 100 z. With the colour bar of 60 pixels at the
    // right and no information box, a window of 260 x 100 shows 5 pixels per cell from
    // the top-left of the widget, one of 460 x 200 shows 10.
    ImageWidget* window(QSize size = QSize(260, 100))
    {
        auto* w = new ImageWidget();
        // Registered before anything can fail, since the early returns below would otherwise leak
        // the window.
        opened.append(w);
        w->resize(size);
        if (!w->loadFile(path, 0))
            return nullptr;
        ImageHandler* h = w->getImageHandler();
        h->setColorScaleRatio(60);
        h->setColorScalePosition(0);
        h->setInfoPosition(4);
        // The layout values set above take effect with this call. The bar leaves 260 - 60 = 200
        // pixels for 40 columns and 100 pixels for 20 rows, which is 5 pixels per cell both ways.
        w->resizeImageSlot();
        w->show();
        if (!drainLoaders())
            return nullptr;
        // Rendering into a pixmap forces a paint now, without waiting for the event loop to expose
        // the window.
        w->grab();
        // The window joins the group last, so a half-opened one is not offered to the others as a
        // member.
        host->windows.append(w);
        return w;
    }

    // Hands over the recorded lines and empties the console, so each call returns only what was
    // logged since the previous one. Calling it without using the result discards the lines of the
    // setup.
    QStringList logged()
    {
        const QStringList lines = console.lines;
        console.lines.clear();
        return lines;
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        sink.reset(new TestMessageSink());
        QVERIFY(dir.isValid());
        // With x below 40, the value x + 100 z is different in every cell and exact as a float, so
        // a minimum or maximum identifies the cell it came from. The y direction has a single
        // layer.
        path = writeNativeSeries(dir.path(), 40, 1, 20, [](int x, int, int z, int) { return float(x + 100 * z); });
    }

    void init()
    {
        // The host must be installed before window() is called, because window() adds to its list
        // and the mouse handlers ask it for the group.
        host = new FakeHost();
        WindowHost::setInstance(host);
        ScriptEditorWidget::startRecording(&console);
        // The console outlives the single test, so lines left by the previous one would otherwise
        // be counted here.
        console.lines.clear();
        Globals::setDrawMode(Globals::ZoomAndMove);
    }

    // The order matters. Loaders finish while their windows still exist, and the windows are
    // deleted while the host is still installed, so a window that calls it on destruction finds a
    // live object. The cache is reset only after the second drain, when no loader is left to use
    // it.
    void cleanup()
    {
        drainLoaders();
        ScriptEditorWidget::stopRecording(&console);
        qDeleteAll(opened);
        // Without this the next cleanup() would delete the same windows again.
        opened.clear();
        WindowHost::setInstance(nullptr);
        delete host;
        host = nullptr;
        Globals::setDrawMode(Globals::ZoomAndMove);
        drainLoaders();
        Cache::reset();
    }

    void cleanupTestCase() { sink.reset(); }

    // Checks the geometry on which the pixel numbers of the other tests rest. If this fails, look
    // here first, since failures elsewhere may only follow from it.
    void fixtureLayout()
    {
        ImageWidget* small = window();
        ImageWidget* large = window(QSize(460, 200));
        QVERIFY(small && large);
        QCOMPARE(small->getImageHandler()->getImageSize(), QSize(200, 100));
        QCOMPARE(small->getImageHandler()->viewportOffset(), QPoint(0, 0));
        QCOMPARE(large->getImageHandler()->getImageSize(), QSize(400, 200));
        QCOMPARE(QPoint(small->getImageX(), small->getImageY()), QPoint(0, 0));
        // Direction 1 is y, so the image spans x across and z upwards. That is why logged points
        // carry a constant 1 in the middle.
        QCOMPARE(small->getImageHandler()->getConstDimension(), 1);
    }

    // ---- Zoom and revert (draw mode 0) ----

    void zoomOrClick_data()
    {
        // The rows pin down the threshold, which differs by direction: 2 pixels right and below
        // zoom, while 3 to the left or 3 above do not and 4 do. One short side is enough to make a
        // click, however long the other is.
        QTest::addColumn<QPoint>("end");
        QTest::addColumn<bool>("zooms");

        // From (100, 50): a drag counts only when it spans more than 3 pixels both ways.
        QTest::newRow("2 right, 2 below") << QPoint(102, 52) << true;
        QTest::newRow("3 left, far below") << QPoint(97, 90) << false;
        QTest::newRow("1 right, far below") << QPoint(101, 90) << false;
        QTest::newRow("far right, 3 above") << QPoint(150, 47) << false;
        QTest::newRow("far right, 1 below") << QPoint(150, 51) << false;
        QTest::newRow("4 left, 4 above") << QPoint(96, 46) << true;
    }

    void zoomOrClick()
    {
        QFETCH(QPoint, end);
        QFETCH(bool, zooms);

        ImageWidget* w = window();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        const QRect full = h->getRegion(true);
        // Zooming through the handler gives the click a previous region to return to. The check
        // that it differs from the full one keeps the revert from passing when nothing changed.
        h->zoom(QRect(20, 20, 100, 50));
        const QRect zoomed = h->getRegion(true);
        QVERIFY(zoomed != full);
        w->resizeImageSlot();
        QVERIFY(drainLoaders());
        w->grab();
        // Drops whatever the setup recorded, so that the single line counted below comes from the
        // drag.
        logged();

        drag(w, QPoint(100, 50), end);
        const QStringList lines = logged();
        QCOMPARE(lines.size(), 1);
        if (zooms) {
            QVERIFY(h->getRegion(true) != zoomed);
            QVERIFY(lines.first().startsWith(QString("content zoom %1 ").arg(w->getID())));
        } else {
            // Back to the region before the last zoom.
            QCOMPARE(h->getRegion(true), full);
            // Regions count cells from 0 and the script command from 1, hence the + 1 on each
            // border.
            QCOMPARE(lines.first(), QString("content zoom %1 %2 %3 %4 %5 false")
                                        .arg(w->getID())
                                        .arg(full.left() + 1)
                                        .arg(full.right() + 1)
                                        .arg(full.top() + 1)
                                        .arg(full.bottom() + 1));
        }
    }

    // Covers the four cases in one group: the window with the mouse, a linked one at twice the
    // scale, an ungrouped one and one without an image. The last two must get neither a rectangle
    // nor a new region.
    void zoomActsOnTheActiveWindowsOfTheGroup()
    {
        ImageWidget* a = window();
        ImageWidget* b = window(QSize(460, 200));
        ImageWidget* inactive = window();
        ImageWidget* noImage = window();
        QVERIFY(a && b && inactive && noImage);
        inactive->setGrouped(false);
        noImage->getImageHandler()->setNoImage();
        const QRect full = inactive->getImageHandler()->getRegion(true);
        // Both at cell (4, 15) of the plane.
        a->addAnchor(QPointF(22, 22), QPointF(32, 22));
        b->addAnchor(QPointF(44, 44), QPointF(54, 44));
        for (ImageWidget* w : {a, b})
            w->addEdxCell(w->getImageHandler()->planeCellAt(QPointF(30, 30)));

        press(a, QPoint(10, 10));
        QVERIFY(a->getRubberBand() && a->getRubberBand()->isVisible());
        QVERIFY(b->getRubberBand() && b->getRubberBand()->isVisible());
        QVERIFY(!inactive->getRubberBand());
        QVERIFY(!noImage->getRubberBand());
        move(a, QPoint(29, 29));
        QCOMPARE(a->getRubberBand()->geometry(), QRect(QPoint(10, 10), QPoint(29, 29)));
        // Both corners are scaled by the ratio of the two windows: 10 becomes 20 and 29 becomes
        // 58.
        QCOMPARE(b->getRubberBand()->geometry(), QRect(QPoint(20, 20), QPoint(58, 58)));
        release(a, QPoint(29, 29));

        // Cells 3 to 6 across and 15 to 18 upwards, in each window's own pixels, widened by the fit
        // to the cells each window shows.
        QCOMPARE(logged(), QStringList({QString("content zoom %1 1 12 14 19 false").arg(a->getID()),
                                        QString("content zoom %1 1 12 14 19 false").arg(b->getID())}));
        for (ImageWidget* w : {a, b}) {
            ImageHandler* h = w->getImageHandler();
            QVERIFY(h->getRegion(true) != full);
            QVERIFY(w->getEdxCells()->isEmpty());
            // The anchor still points at its cell, now larger on screen.
            const QPointF head = w->anchorPixel(w->getAnchors()->first(), false);
            int c[3];
            h->getDatasetCoordinates(head.x(), head.y(), c, true, true, false);
            QCOMPARE(QVector<int>({c[0], c[2]}), QVector<int>({4, 15}));
            // Twelve columns now fill 200 pixels in a, about 16.7 each, so column 4 starts near
            // pixel 67, well right of 22. In b it starts near 133 instead of 44.
            QVERIFY(head.x() > (w == a ? 22 : 44));
        }
        QCOMPARE(inactive->getImageHandler()->getRegion(true), full);
        QCOMPARE(noImage->getImageHandler()->getRegion(true), full);
        QVERIFY(drainLoaders());
        // The new image takes the rectangle away.
        QVERIFY(!a->getRubberBand()->isVisible());
    }

    // Ctrl pressed after the rectangle was begun cancels the zoom for good: the release that
    // follows must neither zoom, nor revert as a click would, nor log anything.
    void ctrlDuringZoomAbandonsIt()
    {
        ImageWidget* w = window();
        QVERIFY(w);
        const QRect full = w->getImageHandler()->getRegion(true);
        press(w, QPoint(10, 10));
        move(w, QPoint(40, 40));
        QVERIFY(w->getRubberBand()->isVisible());
        move(w, QPoint(60, 60), Qt::ControlModifier);
        QVERIFY(!w->getRubberBand()->isVisible());
        release(w, QPoint(60, 60), Qt::ControlModifier);
        QCOMPARE(w->getImageHandler()->getRegion(true), full);
        QVERIFY(logged().isEmpty());
    }

    void inactiveWindowIgnoresTheMouse()
    {
        ImageWidget* w = window();
        QVERIFY(w);
        // Being ungrouped is enough to make the window ignore the drag, even though the events are
        // sent straight to it.
        w->setGrouped(false);
        const QRect full = w->getImageHandler()->getRegion(true);
        drag(w, QPoint(10, 10), QPoint(60, 60));
        QCOMPARE(w->getImageHandler()->getRegion(true), full);
        QVERIFY(logged().isEmpty());
    }

    // ---- Move with Ctrl (draw mode 0) ----

    void moveDrag_data()
    {
        // "by" is the way the mouse goes, "drag" the pixels the image follows after rounding and
        // limiting, and "cells" the resulting shift of the region. The horizontal signs are
        // opposite, as 10 pixels right show one column further left.
        QTest::addColumn<QPoint>("by");
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<QPoint>("cells");

        // Showing cells 10 to 29 across and 5 to 14 upwards at 10 pixels per cell: the data
        // reaches 100 pixels beyond either side, 51 above and 49 below. Dragging the image
        // right or down shows cells further left or further up.
        QTest::newRow("rounded down to a cell") << QPoint(13, 4) << QPoint(10, 0) << QPoint(-1, 0);
        QTest::newRow("rounded up to cells") << QPoint(-17, 26) << QPoint(-20, 30) << QPoint(2, 3);
        QTest::newRow("right limit") << QPoint(300, 0) << QPoint(100, 0) << QPoint(-10, 0);
        QTest::newRow("left limit") << QPoint(-300, 0) << QPoint(-100, 0) << QPoint(10, 0);
        // Five rows lie beyond the view at the top and five at the bottom. The pixel limits differ
        // by one from 50 on either side, yet both 51 and 49 end as a shift of exactly 5 rows.
        QTest::newRow("upper limit") << QPoint(0, 300) << QPoint(0, 51) << QPoint(0, 5);
        QTest::newRow("lower limit") << QPoint(0, -300) << QPoint(0, -49) << QPoint(0, -5);
    }

    void moveDrag()
    {
        QFETCH(QPoint, by);
        // This local hides the helper drag(), so the gesture is sent step by step below. That is
        // needed in any case to check the state before the release.
        QFETCH(QPoint, drag);
        QFETCH(QPoint, cells);

        ImageWidget* w = window(QSize(260, 100));
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        // Twenty by ten cells fill the 200 by 100 pixels at 10 pixels each, leaving room to move
        // on all four sides.
        h->setRegion(QRect(QPoint(10, 5), QPoint(29, 14)), false);
        w->resizeImageSlot();
        QVERIFY(drainLoaders());
        w->grab();
        const QRect before = h->getRegion(true);
        w->addEdxCell(h->planeCellAt(QPointF(60, 60)));

        const QPoint start(100, 50);
        press(w, start, Qt::ControlModifier);
        QVERIFY(!w->getRubberBand());
        move(w, start + by, Qt::ControlModifier);
        QCOMPARE(w->getDrag(), drag);
        // The point set above disappears on the first move of the image, before the button is
        // released.
        QVERIFY(w->getEdxCells()->isEmpty());
        release(w, start + by, Qt::ControlModifier);

        // On release the offset passes from the drag to the shift, which keeps the old image
        // displaced until the new one arrives. Once the loaders are drained the shift is zero
        // again, otherwise the new image would be displaced too.
        QCOMPARE(w->getDrag(), QPoint(0, 0));
        QCOMPARE(w->getShift(), drag);
        const QRect after = before.translated(cells);
        QCOMPARE(h->getRegion(true), after);
        QCOMPARE(logged(), QStringList(QString("content zoom %1 %2 %3 %4 %5 false")
                                           .arg(w->getID())
                                           .arg(after.left() + 1)
                                           .arg(after.right() + 1)
                                           .arg(after.top() + 1)
                                           .arg(after.bottom() + 1)));
        QVERIFY(drainLoaders());
        QCOMPARE(w->getShift(), QPoint(0, 0));
    }

    // The same gesture as in moveDrag(), but Ctrl is let go while the button is still down. The
    // image returns at that move, and the release then leaves region and log untouched.
    void releasingCtrlPutsTheImageBack()
    {
        ImageWidget* w = window();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        h->setRegion(QRect(QPoint(10, 5), QPoint(29, 14)), false);
        w->resizeImageSlot();
        QVERIFY(drainLoaders());
        const QRect before = h->getRegion(true);
        press(w, QPoint(100, 50), Qt::ControlModifier);
        move(w, QPoint(130, 50), Qt::ControlModifier);
        QCOMPARE(w->getDrag(), QPoint(30, 0));
        move(w, QPoint(140, 50));
        QCOMPARE(w->getDrag(), QPoint(0, 0));
        release(w, QPoint(140, 50));
        QCOMPARE(h->getRegion(true), before);
        QCOMPARE(w->getShift(), QPoint(0, 0));
        QVERIFY(logged().isEmpty());
    }

    // ---- Colour-scale rectangle (draw mode 3) ----

    void colorRectangle_data()
    {
        QTest::addColumn<int>("modifiers");
        QTest::newRow("plain") << int(Qt::NoModifier);
        QTest::newRow("Ctrl neither moves nor abandons") << int(Qt::ControlModifier);
    }

    // The rectangle fixes the colour range to the smallest and largest value inside it and leaves
    // the region alone, with or without Ctrl.
    void colorRectangle()
    {
        QFETCH(int, modifiers);

        Globals::setDrawMode(Globals::DrawColorScale);
        ImageWidget* w = window();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        const QRect region = h->getRegion(true);
        // Right to left and bottom to top: the same cells.
        drag(w, QPoint(29, 29), QPoint(10, 10), Qt::KeyboardModifiers(modifiers));
        // Pixels 10 to 29 cover columns 2 to 5 and rows 2 to 5 from the top, which is z 14 to 17.
        // Counted from 1, these are 3 to 6 and 15 to 18.
        QCOMPARE(logged(), QStringList(QString("colorscale rectangle %1 3 6 15 18").arg(w->getID())));
        bool fixMax = false, fixMin = false;
        float max = 0, min = 0;
        int mode = -1;
        h->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
        QVERIFY(fixMax && fixMin);
        // Cells x 2 to 5, z 14 to 17 hold x + 100 z.
        QCOMPARE(min, 1402.0f);
        QCOMPARE(max, 1705.0f);
        QCOMPARE(h->getRegion(true), region);
    }

    void colorRectangleClick_data()
    {
        QTest::addColumn<int>("rangeMode");
        QTest::addColumn<QString>("suffix");
        QTest::newRow("per step") << 0 << " timestep";
        QTest::newRow("visible steps") << 1 << "";
        QTest::newRow("all steps") << 2 << " all";
    }

    // A click in this mode releases both fixed limits, logged as two stars, but must keep the
    // range mode. The suffix of the command depends on that mode.
    void colorRectangleClick()
    {
        QFETCH(int, rangeMode);
        QFETCH(QString, suffix);

        Globals::setDrawMode(Globals::DrawColorScale);
        ImageWidget* w = window();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        h->setFixedColorRange(true, 900, true, 100, rangeMode);
        // One pixel across is too narrow for a rectangle, so this counts as a click in spite of
        // the 30 pixels downwards.
        drag(w, QPoint(50, 50), QPoint(51, 80));
        QCOMPARE(logged(), QStringList(QString("colorscale range %1 * *%2").arg(w->getID()).arg(suffix)));
        // Starting values opposite to the expected ones, so the check cannot pass unless the call
        // has filled them in.
        bool fixMax = true, fixMin = true;
        float max = 0, min = 0;
        int mode = -1;
        h->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
        QVERIFY(!fixMax && !fixMin);
        QCOMPARE(mode, rangeMode);
    }

    // ---- Colour bar ----

    void colorBarPressGoesToTheBar()
    {
        ImageWidget* w = window();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        // Band side of the bar right of the 200-pixel viewport: a range drag along it.
        press(w, QPoint(202, 10));
        QVERIFY(w->isColorBarPressed());
        QVERIFY(!w->getRubberBand());
        move(w, QPoint(202, 90));
        release(w, QPoint(202, 90));
        bool fixMax = false, fixMin = false;
        float max = 0, min = 0;
        int mode = -1;
        h->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
        QVERIFY(fixMax && fixMin);
        QVERIFY(logged().first().startsWith(QString("colorscale range %1 ").arg(w->getID())));

        // The bar opens its own menu; the window's is not shown after it.
        press(w, QPoint(202, 10), Qt::NoModifier, Qt::RightButton);
        // A mouse press sent this way does not produce a context menu event as a real right click
        // does, so it has to be sent separately.
        QContextMenuEvent onBar(QContextMenuEvent::Mouse, QPoint(202, 10));
        QCoreApplication::sendEvent(w, &onBar);
        QVERIFY(host->menus.isEmpty());
        press(w, QPoint(50, 10), Qt::NoModifier, Qt::RightButton);
        QContextMenuEvent onImage(QContextMenuEvent::Mouse, QPoint(50, 10));
        QCoreApplication::sendEvent(w, &onImage);
        QCOMPARE(host->menus, QList<ImageWidget*>{w});
    }

    void barDragSurvivesTheBarBeingRebuilt_data()
    {
        QTest::addColumn<bool>("rangeDrag");
        QTest::newRow("gap drag") << false;
        QTest::newRow("range drag") << true;
    }

    // Loading a new image replaces the bar widget, so the state of a drag must not be lost with
    // the old bar. The drag is begun on one bar and finished on the next, and must still end in
    // one log line.
    void barDragSurvivesTheBarBeingRebuilt()
    {
        QFETCH(bool, rangeDrag);

        ImageWidget* w = window();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        h->setColorScaleDist(10);
        w->resizeImageSlot();
        QVERIFY(drainLoaders());
        const int middle = w->getColorBar()->getMiddle();
        // The gap drag starts 3 pixels beyond the middle and goes 30 further, and has to stay
        // within the 60-pixel bar to its end.
        QVERIFY(middle + 33 < 60);
        // A range drag runs along the bar, a gap drag across it.
        const QPoint start(200 + (rangeDrag ? 2 : middle + 3), 20);
        const QPoint step = rangeDrag ? QPoint(0, 10) : QPoint(10, 0);

        press(w, start);
        move(w, start + step);
        // The new image brings a new bar in the middle of the drag.
        // Watched, not compared by address: a new bar may take the freed one's place.
        const QPointer<CustomQwtScaleWidget> before = w->getColorBar();
        QVERIFY(before);
        w->resizeImageSlot();
        QVERIFY(drainLoaders());
        // QPointer turns null when its object is destroyed, which proves that the bar really was
        // replaced and the test does not pass without a rebuild.
        QVERIFY(before.isNull());
        QVERIFY(w->getColorBar());
        move(w, start + 2 * step);
        move(w, start + 3 * step);
        release(w, start + 3 * step);

        const QStringList lines = logged();
        QCOMPARE(lines.size(), 1);
        if (rangeDrag) {
            QVERIFY(lines.first().startsWith(QString("colorscale range %1 ").arg(w->getID())));
            QCOMPARE(h->getColorScaleDist(), 10);
        } else {
            // Away from the image widens the gap, a point per pixel.
            QCOMPARE(h->getColorScaleDist(), 40);
            QCOMPARE(lines.first(), QString("colorscale gap * 40"));
        }
    }

    // ---- Wheel, hover help, context menu ----

    void wheelStepsTimeThroughTheHost()
    {
        ImageWidget* w = window();
        QVERIFY(w);
        // One wheel notch is 120 units. The two halves of 60 together give one step back, and -240
        // gives two steps forward as separate calls rather than one call with 2.
        for (int delta : {60, 60, -240}) {
            QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(w, &event);
        }
        QCOMPARE(host->steps, QList<int>({-1, 1, 1}));
    }

    // Over the image the left help follows the draw mode. Over the bar it follows the part under
    // the mouse instead: the bar starts at pixel 200, and the last row gets the help of the labels
    // although draw mode 2 is set.
    void hoverHelp_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("leftHelp");
        QTest::addColumn<int>("rightHelp");

        QTest::newRow("zoom") << 0 << QPoint(50, 50) << 4 << 11;
        QTest::newRow("points") << 1 << QPoint(50, 50) << 6 << 11;
        QTest::newRow("anchors") << 2 << QPoint(50, 50) << 7 << 11;
        QTest::newRow("colour rectangle") << 3 << QPoint(50, 50) << 5 << 11;
        QTest::newRow("bar band") << 0 << QPoint(202, 50) << 1 << 3;
        QTest::newRow("bar labels") << 2 << QPoint(258, 50) << 2 << 3;
    }

    void hoverHelp()
    {
        QFETCH(int, mode);
        QFETCH(QPoint, at);
        QFETCH(int, leftHelp);
        QFETCH(int, rightHelp);

        Globals::setDrawMode(mode);
        ImageWidget* w = window();
        QVERIFY(w);
        // Opening the window may already have set descriptions, and the comparison below covers
        // the full list and its order.
        host->descriptions.clear();
        QHoverEvent hover(QEvent::HoverMove, at, at - QPoint(1, 0));
        QCoreApplication::sendEvent(w, &hover);
        QCOMPARE(host->descriptions, QList<QPoint>({QPoint(0, leftHelp), QPoint(2, rightHelp), QPoint(1, 8)}));
    }

    // ---- EDX points (draw mode 1) ----

    void pointGrabOrAdd_data()
    {
        // Positions are offsets from (50, 50), applied later to where the point is drawn. The row
        // with 4 both ways still grabs although it is more than 4 pixels away in a straight line,
        // so each direction is judged on its own.
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("selected");

        QTest::newRow("3 beside grabs") << QPoint(53, 47) << 1 << 0;
        QTest::newRow("4 beside grabs") << QPoint(46, 54) << 1 << 0;
        QTest::newRow("5 beside adds") << QPoint(55, 50) << 2 << 1;
    }

    void pointGrabOrAdd()
    {
        QFETCH(QPoint, at);
        QFETCH(int, count);
        QFETCH(int, selected);

        Globals::setDrawMode(Globals::PlacePoints);
        ImageWidget* w = window();
        QVERIFY(w);
        // Grabbed within 4 pixels of where it is drawn, its cell's centre.
        w->addEdxCell(w->getImageHandler()->planeCellAt(QPointF(50, 50)));
        press(w, (w->getEdxPixel(0) + QPointF(at - QPoint(50, 50))).toPoint());
        QCOMPARE(w->getEdxCells()->size(), count);
        // Index 0 is the existing point; 1 is the new one, appended behind it and selected at once
        // so that it can be dragged further.
        QCOMPARE(w->getSelectedPoint(), selected);
        QVERIFY(!w->isSegmentSelected());
    }

    void pointsInAllLinkedWindows()
    {
        Globals::setDrawMode(Globals::PlacePoints);
        ImageWidget* a = window();
        ImageWidget* b = window(QSize(460, 200));
        QVERIFY(a && b);
        press(a, QPoint(20, 30));
        release(a, QPoint(20, 30));
        // The second point is added at the press and then follows the mouse, so only the position
        // of the release remains.
        press(a, QPoint(120, 80));
        move(a, QPoint(125, 70));
        release(a, QPoint(125, 70));
        QCOMPARE(points(a), cellsAt(a, {QPointF(20, 30), QPointF(125, 70)}));
        QCOMPARE(points(b), cellsAt(b, {QPointF(40, 60), QPointF(250, 140)}));
        // Each window logs its points as 1-based cells after every release.
        const QStringList lines = logged();
        // Two releases in two linked windows make four lines; the last two show the final state.
        QCOMPARE(lines.size(), 4);
        // Pixel (20, 30) is column 4 and row 6 from the top, so z = 13, logged from 1 as 5 and 14.
        // Pixel (125, 70) is column 25 and z = 5, logged as 26 and 6. Both windows name the same
        // cells in spite of their different scales.
        QCOMPARE(lines.mid(2), QStringList({QString("edx points %1 5 1 14 26 1 6").arg(a->getID()),
                                            QString("edx points %1 5 1 14 26 1 6").arg(b->getID())}));
    }

    void segmentGrabAndDoubleClick()
    {
        Globals::setDrawMode(Globals::PlacePoints);
        ImageWidget* w = window();
        QVERIFY(w);
        setPoints(w, cellsAt(w, {QPointF(20, 50), QPointF(100, 50), QPointF(100, 90)}));
        const QList<QPoint> before = points(w);
        // Two pixels below the line and 40 from either end, so the segment is grabbed and not a
        // point. The selected index is that of the segment's end point.
        press(w, QPoint(60, 52));
        QVERIFY(w->isSegmentSelected());
        QCOMPARE(w->getSelectedPoint(), 1);
        move(w, QPoint(65, 59));
        // The segment moves by the cells the mouse crossed.
        const QPoint by = w->getImageHandler()->planeCellAt(QPointF(65, 59)) - w->getImageHandler()->planeCellAt(QPointF(60, 52));
        QVERIFY(by != QPoint());
        const QList<QPoint> moved({before[0] + by, before[1] + by, before[2]});
        QCOMPARE(points(w), moved);
        release(w, QPoint(65, 59));
        // A second press at once on the next segment removes that segment's end point, not
        // one at the press.
        press(w, ((w->getEdxPixel(1) + w->getEdxPixel(2)) / 2).toPoint());
        QCOMPARE(w->getSelectedPoint(), -1);
        QCOMPARE(points(w), moved.mid(0, 2));
    }

    void doubleClickRemovesAGrabbedPoint()
    {
        Globals::setDrawMode(Globals::PlacePoints);
        ImageWidget* w = window();
        QVERIFY(w);
        press(w, QPoint(40, 40));
        release(w, QPoint(40, 40));
        QCOMPARE(w->getEdxCells()->size(), 1);
        // Two pixels beside the first press, close enough to hit the point just added. The quick
        // second press removes it instead of grabbing it or adding another.
        press(w, QPoint(42, 41));
        release(w, QPoint(42, 41));
        QVERIFY(w->getEdxCells()->isEmpty());
        // A right-button release logs the points too.
        logged();
        release(w, QPoint(42, 41), Qt::NoModifier, Qt::RightButton);
        // With no points left, the command carries only the window's number.
        QCOMPARE(logged(), QStringList(QString("edx points %1").arg(w->getID())));
    }

    // A segment moves as a whole: if one end would leave the data, neither end moves in that
    // direction, which keeps its length and slope. The other direction stays free.
    void segmentStopsAtTheDataBorder()
    {
        Globals::setDrawMode(Globals::PlacePoints);
        ImageWidget* w = window();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        // The first point on the first column.
        setPoints(w, {QPoint(0, h->planeCellAt(QPointF(12, 50)).y()), h->planeCellAt(QPointF(60, 50))});
        const QList<QPoint> before = points(w);
        press(w, ((w->getEdxPixel(0) + w->getEdxPixel(1)) / 2).toPoint());
        QVERIFY(w->isSegmentSelected());
        const QPoint pressed = h->planeCellAt((w->getEdxPixel(0) + w->getEdxPixel(1)) / 2);
        // Two moves show that the shift is taken from the press position, so a blocked move leaves
        // nothing behind that would distort the next one.
        for (const QPoint to : {QPoint(10, 60), QPoint(10, 70)}) {
            move(w, to);
            // Horizontally the start would leave the data; vertically both follow.
            const int dy = h->planeCellAt(to).y() - pressed.y();
            QVERIFY(dy != 0);
            QCOMPARE(points(w), QList<QPoint>({before[0] + QPoint(0, dy), before[1] + QPoint(0, dy)}));
        }
    }

    void ctrlSnapsAPointToOthers()
    {
        Globals::setDrawMode(Globals::PlacePoints);
        ImageWidget* w = window();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        setPoints(w, cellsAt(w, {QPointF(20, 20), QPointF(150, 80)}));
        const QPointF other = w->getEdxPixel(1);
        press(w, w->getEdxPixel(0).toPoint());
        // Within 4 pixels of the other point's column or row on screen, its cell's column or row.
        move(w, (other + QPointF(-4, -40)).toPoint(), Qt::ControlModifier);
        QCOMPARE(points(w).first(), QPoint(points(w).last().x(), h->planeCellAt((other + QPointF(-4, -40)).toPoint()).y()));
        move(w, (other + QPointF(-50, 4)).toPoint(), Qt::ControlModifier);
        QCOMPARE(points(w).first(), QPoint(h->planeCellAt((other + QPointF(-50, 4)).toPoint()).x(), points(w).last().y()));
        // Six pixels is out of reach of the column and 40 out of reach of the row, so the point
        // takes the cell under the mouse even with Ctrl held.
        move(w, (other + QPointF(-6, -40)).toPoint(), Qt::ControlModifier);
        QCOMPARE(points(w).first(), h->planeCellAt((other + QPointF(-6, -40)).toPoint()));
    }

    // ---- Anchors (draw mode 2) ----

    void anchorPlaceGrabAndMove()
    {
        Globals::setDrawMode(Globals::PlaceAnchors);
        ImageWidget* w = window();
        QVERIFY(w);
        press(w, QPoint(40, 30));
        release(w, QPoint(40, 30));
        QCOMPARE(w->getAnchors()->size(), 1);
        const Anchor* anchor = w->getAnchors()->first();
        QCOMPARE(w->anchorPixel(anchor, false), QPointF(40, 30));
        // The label of a new anchor starts 10 pixels to the right of its head.
        QCOMPARE(w->anchorPixel(anchor, true), QPointF(50, 30));
        QCOMPARE(logged(), QStringList(QString("anchor add %1 40 30").arg(w->getID())));

        // A second press at once on the label grabs it; nothing new is made.
        press(w, QPoint(52, 32));
        QCOMPARE(w->getSelectedAnchor(), 0);
        QVERIFY(w->isLabelSelected());
        release(w, QPoint(52, 32));
        QCOMPARE(w->getAnchors()->size(), 1);
        QVERIFY(logged().isEmpty());
    }

    void anchorMoveLogsTheMousePosition()
    {
        Globals::setDrawMode(Globals::PlaceAnchors);
        ImageWidget* w = window();
        QVERIFY(w);
        Anchor* first = w->addAnchor(QPointF(30, 30), QPointF(20, 25));
        Anchor* second = w->addAnchor(QPointF(150, 70), QPointF(160, 70));
        // Reads the position anew at each call, because the drags below change it.
        auto label = [w](const Anchor* anchor) { return w->anchorPixel(anchor, true); };

        // A head that lies over its own label is grabbed as the head.
        press(w, QPoint(32, 28));
        QCOMPARE(w->getSelectedAnchor(), 0);
        QVERIFY(!w->isLabelSelected());
        move(w, QPoint(90, 50));
        release(w, QPoint(90, 50));
        // The head goes to the mouse itself; the 2 pixels by which the press missed it are not
        // carried along.
        QCOMPARE(w->anchorPixel(first, false), QPointF(90, 50));
        QCOMPARE(logged(), QStringList(QString("anchor move %1 90 50").arg(first->id)));

        // Label drag with Ctrl: snapped to the other label, logged where the mouse was.
        const QPoint onLabel(qRound(label(second).x()) + 3, qRound(label(second).y()) + 3);
        press(w, onLabel);
        QCOMPARE(w->getSelectedAnchor(), 1);
        QVERIFY(w->isLabelSelected());
        // The mouse is 3 pixels beside the first label's column, near enough to snap. Its y of 110
        // lies below the 100-pixel window, and the label follows it there.
        move(w, QPoint(qRound(label(first).x()) + 3, 110), Qt::ControlModifier);
        release(w, QPoint(qRound(label(first).x()) + 3, 110), Qt::ControlModifier);
        QCOMPARE(label(second).x(), label(first).x());
        QCOMPARE(label(second).y(), 110.0);
        // Stars stand for the head, which was not moved. The logged x is the mouse position with
        // its 3 extra pixels, not the snapped one. The number is that of the anchor, whereas
        // "anchor add" names the window.
        QCOMPARE(logged(), QStringList(QString("anchor move %1 * * %2 110").arg(second->id).arg(qRound(label(first).x()) + 3)));
    }

    void anchorOverTheColourBar()
    {
        Globals::setDrawMode(Globals::PlaceAnchors);
        ImageWidget* w = window();
        QVERIFY(w);
        // The bar covers pixels 200 to 259, so this press is on it. In anchor mode it places an
        // anchor there instead of starting a drag of the bar.
        press(w, QPoint(230, 50));
        QVERIFY(!w->isColorBarPressed());
        QCOMPARE(w->getAnchors()->size(), 1);
        QCOMPARE(w->anchorPixel(w->getAnchors()->first(), false).x(), 230.0);
    }
};

// The class is declared in a source file, so its moc output has to be included here, after the
// class definition, for the test to link.
QTEST_MAIN(TestImageMouse)
#include "tst_imagemouse.moc"
