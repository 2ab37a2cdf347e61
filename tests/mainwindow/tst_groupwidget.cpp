/*
 * Checks how a window group places, docks, tiles, lists and closes its frames. Geometry tests
 * build a separate area of exactly 1000 x 700, so expected positions can be computed by hand,
 * while menu, closing and activation tests go through the shared main window and its groups.
 * Table-driven tests take their rows from the matching _data slot. The main window and the message
 * sink live for the whole run, so cleanup must return both to an empty state before the next row
 * starts. Background loading is drained before results are compared.
 */
#include "cache.h"
#include "fixtures.h"
#include "groupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

using Rects = QList<QRect>;
using Points = QList<QPoint>;

class TstGroupWidget : public QObject
{
    Q_OBJECT

private:
    // Created once for the run and deleted at its end; between tests it is only reset, so groups
    // and windows must not be expected to survive from one test to the next.
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Counts up for the whole run and is not reset between tests, so a later test gets a new path
    // instead of overwriting a file an earlier one loaded.
    int files = 0;
    // Handed to the main window at start and released after it. It supplies the answers to message
    // boxes and keeps the messages for checking.
    std::unique_ptr<TestMessageSink> sink;
    // A group of its own, outside the main window, with an exact size.
    std::unique_ptr<GroupWidget> area;

    // One VTK file whose shown plane is nx x nz cells.
    QString vtk(int nx, int nz)
    {
        const QString path = dir.filePath(QStringLiteral("run%1.vtk").arg(++files));
        // The middle dimension is 1, so the nx * nz field values match the cells of the single
        // plane.
        writeFile(path, vtkFile(nx, 1, nz, 0, false, true,
                                {{QStringLiteral("field"), QStringLiteral("float"), stepValues(nx * nz, 0)}}));
        return path;
    }

    // A failed QVERIFY records the failure but returns from this helper only; the calling test
    // carries on with its next statement.
    void drain() { QVERIFY(drainLoaders()); }

    // Replaces and destroys any earlier area. The fixed size is what the expected geometry rests
    // on: 2 x 2 cells are 500 x 350 each, and three rows are 700 / 3 = 233 high.
    void makeArea(int expectedWindows = 1)
    {
        area.reset(new GroupWidget(expectedWindows));
        area->resize(1000, 700);
        area->show();
    }

    // A loaded window entering the area the way a window enters a group.
    MdiSubWindow* addWindow(int nx = 4, int nz = 4, bool active = true)
    {
        // Returns null when loading fails, so callers can check the frame before using it.
        auto* window = new ImageWidget();
        if (!window->loadFile(vtk(nx, nz), 0)) {
            // No frame holds the window yet, so it has to be deleted here.
            delete window;
            return nullptr;
        }
        drain();
        // The flag is set before the frame enters the area, so that a window passed with active
        // false is already inactive when the area first places it.
        window->setGrouped(active);
        auto* frame = new MdiSubWindow(window, nullptr);
        area->addSubWindow(frame);
        frame->show();
        drain();
        return frame;
    }

    // A frame without window, placed without tiling: enough for edge snapping.
    MdiSubWindow* addBare(const QRect& geometry)
    {
        auto* frame = new MdiSubWindow(nullptr, nullptr);
        // The qualified call picks the QMdiArea version and bypasses the GroupWidget one, so the
        // frame keeps the geometry given below.
        area->QMdiArea::addSubWindow(frame);
        frame->setGeometry(geometry);
        frame->show();
        return frame;
    }

    // Gives (-1, -1) for a frame without a cell. The drag table uses the same value for floating,
    // and real cells count from 0, so the two cannot be confused.
    static QPoint cellOf(GroupWidget* group, MdiSubWindow* frame)
    {
        return group->getCells().value(frame, QPoint(-1, -1));
    }

    // Separators become "-", so one list comparison covers the entries, their order and where the
    // separators stand.
    static QStringList texts(const QList<QAction*>& actions)
    {
        QStringList result;
        for (QAction* action : actions)
            result.append(action->isSeparator() ? QStringLiteral("-") : action->text());
        return result;
    }

    // Returns the first submenu found, or null when no entry has one.
    static QMenu* submenu(QMenu* menu)
    {
        for (QAction* action : menu->actions())
            if (action->menu())
                return action->menu();
        return nullptr;
    }

    // Returns false at once if loading fails, without waiting for the windows to settle.
    bool load(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i)
            paths.append(vtk(4, 4));
        // Settled, so the frames' late layout lines come before what a test records.
        return main->loadMdiFiles(paths) && settleWindows();
    }

private Q_SLOTS:
    // QtTest runs this once before the tests; if a check fails here, the test functions are not
    // run. The environment is set up before the main window is created.
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    // QtTest runs this after each data row too, also when the row failed. The separate area goes
    // first, then the main window is emptied, with a drain after each step.
    void cleanup()
    {
        area.reset();
        drain();
        main->reset();
        drain();
        // This list is static and the consoles are locals of the tests. A test that returns at a
        // failed check before it stops recording must not leave an entry behind for the next one.
        ScriptEditorWidget::logInstances.clear();
        sink->messages.clear();
    }

    void cleanupTestCase()
    {
        // The main window was started with the sink, so it is deleted while the sink still exists.
        delete main;
        sink.reset();
    }

    // The rows pin down two steps. First each axis snaps to an edge of a neighbour a few pixels
    // away; then the frame docks only if the resulting position is an exact, non-negative multiple
    // of the cell size. For example x = 404 snaps to the neighbour's right edge at 400, and (400,
    // 600) with cells of 400 x 300 gives cell (1, 2).
    void dragSnapsAndDocks_data()
    {
        QTest::addColumn<QSize>("cell");
        QTest::addColumn<Rects>("neighbours"); // bottom-most first
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("requested");
        QTest::addColumn<QPoint>("result");
        QTest::addColumn<QPoint>("docked"); // (-1, -1): floating

        const QSize cell(400, 300);
        const QSize frame(300, 200);
        const QPoint floating(-1, -1);
        // Cell corners do not attract: (398, 303) is close to (400, 300), yet it stays where it
        // was asked for and floats.
        QTest::newRow("near a corner") << cell << Rects{} << frame << QPoint(398, 303) << QPoint(398, 303) << floating;
        QTest::newRow("on a corner") << cell << Rects{} << frame << QPoint(400, 600) << QPoint(400, 600) << QPoint(1, 2);
        QTest::newRow("origin") << cell << Rects{} << frame << QPoint(0, 0) << QPoint(0, 0) << QPoint(0, 0);
        QTest::newRow("no cell size") << QSize(0, 0) << Rects{} << frame << QPoint(400, 600) << QPoint(400, 600)
                                      << floating;
        QTest::newRow("right of a neighbour, then docked")
            << cell << Rects{{0, 0, 400, 300}} << frame << QPoint(404, 600) << QPoint(400, 600) << QPoint(1, 2);
        // The frame is 300 wide and the neighbour starts at 500, so touching it means x = 500 -
        // 300 = 200, which is no multiple of 400.
        QTest::newRow("left of a neighbour")
            << cell << Rects{{500, 0, 300, 300}} << frame << QPoint(197, 650) << QPoint(200, 650) << floating;
        // Both alignments are in reach: left edges meet at 100, right edges at 400 - 296 = 104.
        // The request of 103 is nearer to 104 but must give 100, so the order of the rules
        // decides, not the distance.
        QTest::newRow("left edges before right edges")
            << cell << Rects{{100, 0, 300, 300}} << QSize(296, 200) << QPoint(103, 650) << QPoint(100, 650)
            << floating;
        QTest::newRow("right edges aligned")
            << cell << Rects{{100, 0, 300, 300}} << QSize(250, 200) << QPoint(153, 650) << QPoint(150, 650)
            << floating;
        QTest::newRow("top edges aligned")
            << cell << Rects{{600, 100, 300, 300}} << frame << QPoint(0, 104) << QPoint(0, 100) << floating;
        // The neighbour ends at 100 + 300 = 400, so a frame 200 high lines up with its bottom at y
        // = 200.
        QTest::newRow("bottom edges aligned")
            << cell << Rects{{600, 100, 300, 300}} << frame << QPoint(0, 197) << QPoint(0, 200) << floating;
        QTest::newRow("above a neighbour")
            << cell << Rects{{0, 400, 300, 300}} << frame << QPoint(650, 197) << QPoint(650, 200) << floating;
        QTest::newRow("below a neighbour, both axes")
            << cell << Rects{{0, 0, 400, 300}} << frame << QPoint(3, 302) << QPoint(0, 300) << QPoint(0, 1);
        // The neighbours end at 402 and 400. The last one listed is on top and wins, which also
        // decides docking: 402 is off the grid, while 400 in the swapped row is column 1.
        QTest::newRow("top-most of two decides")
            << cell << Rects{{0, 0, 400, 300}, {0, 0, 402, 300}} << frame << QPoint(403, 600) << QPoint(402, 600)
            << floating;
        QTest::newRow("top-most of two decides, swapped")
            << cell << Rects{{0, 0, 402, 300}, {0, 0, 400, 300}} << frame << QPoint(403, 600) << QPoint(400, 600)
            << QPoint(1, 2);
        // y = -300 is an exact multiple of the cell height, but a negative row is not a cell, so
        // the frame floats.
        QTest::newRow("above the area") << cell << Rects{} << frame << QPoint(0, -300) << QPoint(0, -300) << floating;
        QTest::newRow("snapped left of the area")
            << cell << Rects{{0, 300, 400, 300}} << frame << QPoint(-297, 600) << QPoint(-300, 600) << floating;
    }

    // Each request is tried twice, first through tryDock and then through smartMove, which starts
    // from the cell state the first call left. Both must agree on position and cell. The row with
    // an empty cell size skips the docking beforehand, since there is no cell to dock in.
    void dragSnapsAndDocks()
    {
        QFETCH(QSize, cell);
        QFETCH(Rects, neighbours);
        QFETCH(QSize, size);
        QFETCH(QPoint, requested);
        QFETCH(QPoint, result);
        QFETCH(QPoint, docked);

        makeArea();
        MdiSubWindow* dragged = addBare(QRect(QPoint(0, 0), size));
        // Raising each neighbour as it is added makes the last one in the list the top-most.
        for (const QRect& r : neighbours)
            addBare(r)->raise();
        area->setWinSize(cell);
        // Docked beforehand, so that a drag to a floating place must undock it.
        if (cell.isValid() && !cell.isEmpty())
            QCOMPARE(area->tryDock(QPoint(0, 0), dragged), QPoint(0, 0));

        QCOMPARE(area->tryDock(requested, dragged), result);
        QCOMPARE(cellOf(area.get(), dragged), docked);

        // The title-bar drag moves the frame through the same rule.
        dragged->smartMove(requested);
        QCOMPARE(dragged->pos(), result);
        QCOMPARE(cellOf(area.get(), dragged), docked);
    }

    // A zero for columns or rows leaves that number to the tiling. Three square planes then give 2
    // x 2, whereas three wide ones are stacked in 1 x 3. With one number fixed the other follows
    // from the count: five windows in two columns need three rows.
    void tilingLayout_data()
    {
        QTest::addColumn<QSize>("plane");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("rowWise");
        QTest::addColumn<QSize>("grid");
        QTest::addColumn<Points>("positions");

        const QSize square(4, 4);
        QTest::newRow("square, row wise") << square << 3 << 0 << 0 << true << QSize(2, 2)
                                          << Points{{0, 0}, {500, 0}, {0, 350}};
        QTest::newRow("square, column wise") << square << 3 << 0 << 0 << false << QSize(2, 2)
                                             << Points{{0, 0}, {0, 350}, {500, 0}};
        QTest::newRow("wide") << QSize(8, 4) << 3 << 0 << 0 << true << QSize(1, 3)
                              << Points{{0, 0}, {0, 233}, {0, 466}};
        QTest::newRow("four in 2 x 2") << square << 4 << 0 << 0 << true << QSize(2, 2)
                                       << Points{{0, 0}, {500, 0}, {0, 350}, {500, 350}};
        // Cell sizes are whole pixels: 700 / 3 = 233, so the rows start at 0, 233 and 466 and one
        // pixel is left over at the bottom.
        QTest::newRow("two columns") << square << 5 << 2 << 0 << true << QSize(2, 3)
                                     << Points{{0, 0}, {500, 0}, {0, 233}, {500, 233}, {0, 466}};
        QTest::newRow("two rows") << QSize(8, 4) << 5 << 0 << 2 << true << QSize(3, 2)
                                  << Points{{0, 0}, {333, 0}, {666, 0}, {0, 350}, {333, 350}};
    }

    void tilingLayout()
    {
        QFETCH(QSize, plane);
        QFETCH(int, count);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(bool, rowWise);
        QFETCH(QSize, grid);
        QFETCH(Points, positions);

        makeArea();
        QList<MdiSubWindow*> frames;
        for (int i = 0; i < count; ++i) {
            frames.append(addWindow(plane.width(), plane.height()));
            QVERIFY(frames.last());
        }
        // Grid and orientation are set after the windows have entered, so it is the explicit
        // tiling below that has to apply them.
        area->setGrid(columns, rows);
        area->setOrientation(rowWise);
        area->tileWindows(nullptr, {});
        drain();

        int lastColumns = 0, lastRows = 0;
        area->getLastGrid(&lastColumns, &lastRows);
        QCOMPARE(QSize(lastColumns, lastRows), grid);
        const QSize cell(1000 / grid.width(), 700 / grid.height());
        QCOMPARE(area->getCellSize(), cell);
        for (int i = 0; i < count; ++i) {
            QCOMPARE(frames[i]->pos(), positions[i]);
            QCOMPARE(frames[i]->size(), cell);
            // The cell is worked back from the expected position, for example (500, 233) / (500,
            // 233) = (1, 1).
            QCOMPARE(cellOf(area.get(), frames[i]),
                     QPoint(positions[i].x() / cell.width(), positions[i].y() / cell.height()));
        }
    }

    // With four windows announced, the first one gets a quarter of the area although it is still
    // alone, and the second takes the next quarter without another cell size.
    void expectedWindowsSizeTheFirstTiling()
    {
        makeArea(4);
        MdiSubWindow* first = addWindow();
        QVERIFY(first);
        QCOMPARE(first->geometry(), QRect(0, 0, 500, 350));
        MdiSubWindow* second = addWindow();
        QCOMPARE(second->geometry(), QRect(500, 0, 500, 350));
    }

    void inactiveWindowsStayOut()
    {
        makeArea();
        QList<MdiSubWindow*> frames;
        for (int i = 0; i < 4; ++i)
            frames.append(addWindow());
        frames[1]->setGrouped(false);
        // Tiling four windows gives no cell at this position, so finding the frame here afterwards
        // shows that it was left alone.
        frames[1]->move(777, 555);

        area->tileWindows(nullptr, {});
        drain();
        QCOMPARE(frames[1]->pos(), QPoint(777, 555));
        QVERIFY(!area->getCells().contains(frames[1]));
        // The three active frames close the gap: frame 2 takes the second cell and frame 3 the
        // third.
        QCOMPARE(frames[0]->pos(), QPoint(0, 0));
        QCOMPARE(frames[2]->pos(), QPoint(500, 0));
        QCOMPARE(frames[3]->pos(), QPoint(0, 350));

        // Once active again, frame 1 returns to its old place in the order instead of going to the
        // end, which pushes frame 2 on to (0, 350).
        frames[1]->setGrouped(true);
        area->tileWindows(nullptr, {});
        drain();
        QCOMPARE(frames[1]->pos(), QPoint(500, 0));
        QCOMPARE(frames[2]->pos(), QPoint(0, 350));
    }

    // An inactive window still gets a cell when it enters, so that it does not cover the others.
    // The next tiling drops it, and the remaining active window fills the whole 1000 x 700.
    void inactiveNewcomerGetsACellOnce()
    {
        makeArea();
        MdiSubWindow* first = addWindow();
        MdiSubWindow* newcomer = addWindow(4, 4, false);
        QVERIFY(newcomer);
        QCOMPARE(cellOf(area.get(), newcomer), QPoint(1, 0));
        QCOMPARE(newcomer->pos(), QPoint(500, 0));

        area->tileWindows(nullptr, {});
        drain();
        QVERIFY(!area->getCells().contains(newcomer));
        QCOMPARE(first->geometry(), QRect(0, 0, 1000, 700));
    }

    // An empty list keeps the order of entry, which the test makes 1, 0, 2, 3. Otherwise the
    // listed windows come first and the rest follow. An id that matches no window still makes the
    // list non-empty, so the windows are then sorted by id.
    void orderList_data()
    {
        QTest::addColumn<QList<int>>("order"); // indices into the windows, -1 an unknown id
        QTest::addColumn<QList<int>>("placed");
        QTest::newRow("none") << QList<int>{} << QList<int>{1, 0, 2, 3};
        QTest::newRow("three, one") << QList<int>{2, 0} << QList<int>{2, 0, 1, 3};
        QTest::newRow("unknown id sorts by id") << QList<int>{-1} << QList<int>{0, 1, 2, 3};
    }

    void orderList()
    {
        QFETCH(QList<int>, order);
        QFETCH(QList<int>, placed);

        makeArea();
        // Windows 0..3 by id; 1 enters the group before 0, so entry order and id order differ.
        QList<ImageWidget*> windows;
        // All windows are created before any enters the area, so their ids follow the loop index
        // whatever the order of entry.
        for (int i = 0; i < 4; ++i) {
            auto* window = new ImageWidget();
            QVERIFY(window->loadFile(vtk(4, 4), 0));
            windows.append(window);
        }
        drain();
        QHash<ImageWidget*, MdiSubWindow*> frameOf;
        for (int i : {1, 0, 2, 3}) {
            auto* frame = new MdiSubWindow(windows[i], nullptr);
            frameOf.insert(windows[i], frame);
            area->addSubWindow(frame);
            frame->show();
        }
        drain();

        QList<int> ids;
        // Ids are only known at run time, so the table holds indices and -1 is turned into an id
        // that none of the windows has.
        for (int i : order)
            ids.append(i < 0 ? 99999 : windows[i]->getID());
        area->tileWindows(nullptr, ids);
        drain();
        // Four square windows fill 2 x 2 cells row by row; the window at placed[k] must sit in the
        // k-th of them.
        const Points cells{{0, 0}, {500, 0}, {0, 350}, {500, 350}};
        for (int k = 0; k < placed.size(); ++k)
            QCOMPARE(frameOf[windows[placed[k]]]->pos(), cells[k]);
    }

    // Cascading takes inactive frames along as well, each 20 pixels further right and down, and
    // empties the cell map without changing which frames are active. It is recorded as a single
    // size line for the whole group.
    void cascadeFloatsAll()
    {
        makeArea();
        QList<MdiSubWindow*> frames;
        for (int i = 0; i < 3; ++i)
            frames.append(addWindow());
        frames[1]->setGrouped(false);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);

        area->cascadeWindows();
        // Recording stops before the first comparison, because a failed one leaves the function
        // and destroys the console.
        ScriptEditorWidget::stopRecording(&console);
        drain();
        QCOMPARE(console.lines, QStringList{"window size 150 150"});
        for (int j = 0; j < 3; ++j)
            QCOMPARE(frames[j]->geometry(), QRect(20 * j, 20 * j, 150, 150));
        QVERIFY(area->getCells().isEmpty());
        QCOMPARE(area->getCellSize(), QSize(150, 150));
        QVERIFY(frames[0]->isGrouped());
        QVERIFY(!frames[1]->isGrouped());

        // Tiling docks the frames again, but only the active ones: frames 0 and 2 share the area
        // as two cells of 500 x 700.
        area->tileWindows(nullptr, {});
        drain();
        QCOMPARE(cellOf(area.get(), frames[0]), QPoint(0, 0));
        QCOMPARE(cellOf(area.get(), frames[2]), QPoint(1, 0));
        QCOMPARE(frames[2]->geometry(), QRect(500, 0, 500, 700));
    }

    void resizingAnActiveDockedFrameResizesTheGrid()
    {
        makeArea();
        QList<MdiSubWindow*> frames;
        for (int i = 0; i < 5; ++i)
            frames.append(addWindow());
        // 3 x 2 cells of 333 x 350: frame 1 inactive, frame 4 dragged off the grid.
        frames[1]->setGrouped(false);
        // The position is no multiple of 333 x 350, so the frame loses its cell.
        frames[4]->smartMove(QPoint(777, 555));
        QVERIFY(!area->getCells().contains(frames[4]));
        const QRect inactive = frames[1]->geometry();
        const QRect floating = frames[4]->geometry();

        // The new size of one docked frame becomes the cell size, and the other docked frames move
        // with their cells: frame 2 in column 2 goes to x = 2 * 300 = 600, frame 3 in row 1 to y =
        // 200.
        frames[0]->resize(300, 200);
        drain();
        QCOMPARE(area->getCellSize(), QSize(300, 200));
        QCOMPARE(frames[0]->geometry(), QRect(0, 0, 300, 200));
        QCOMPARE(frames[2]->geometry(), QRect(600, 0, 300, 200));
        QCOMPARE(frames[3]->geometry(), QRect(0, 200, 300, 200));
        QCOMPARE(frames[1]->geometry(), inactive);
        QCOMPARE(frames[4]->geometry(), floating);

        // An inactive frame's resize stays its own.
        frames[1]->resize(250, 180);
        drain();
        QCOMPARE(area->getCellSize(), QSize(300, 200));
        QCOMPARE(frames[0]->geometry(), QRect(0, 0, 300, 200));
    }

    void fitSizesActiveFramesOnly()
    {
        makeArea();
        QList<MdiSubWindow*> frames;
        for (int i = 0; i < 3; ++i)
            frames.append(addWindow(8, 4));
        frames[1]->setGrouped(false);
        const QRect inactive = frames[1]->geometry();

        area->fitWindows(0, 0);
        drain();
        // The fitted size is read off each window's own layout, which follows its resize a
        // turn of the event loop later on a busy machine.
        for (int i : {0, 2}) {
            ImageWidget* window = frames[i]->getImageWidget();
            // The window must reach the size its own image handler computes for the same
            // arguments. The check is repeated until it holds or the time limit runs out.
            QTRY_COMPARE_WITH_TIMEOUT(window->size(), window->getImageHandler()->getFitSize(0, 0), hangLimitMs);
        }
        QCOMPARE(frames[1]->geometry(), inactive);
    }

    // The submenu for adding windows offers only those outside the group, and it is left out when
    // there are none. An empty group shows nothing else, since there is nothing to tile or fit.
    void contextMenuEntries()
    {
        QVERIFY(load(2));
        GroupWidget* a = main->getCurrentGroup();
        const QStringList tools{"-", "Tile windows", "Cascade windows", "Fit window sizes", "Set window sizes"};
        // The caller owns the menu that is built. A menu shows the state at the time of building,
        // so it is built anew after each change.
        std::unique_ptr<QMenu> menu(a->buildContextMenu());
        QCOMPARE(texts(menu->actions()), tools);

        GroupWidget* b = main->createGroup(1);
        const QList<ImageWidget*> windows = main->getAllMembers();
        menu.reset(b->buildContextMenu());
        QCOMPARE(menu->actions().size(), 1);
        QCOMPARE(menu->actions().first()->text(), QString("Add windows(s)"));
        QCOMPARE(texts(submenu(menu.get())->actions()),
                 QStringList({windows[0]->getWindowName(false), windows[1]->getWindowName(false), "Add all datasets"}));

        // Moves window 1 to group b, so a now has exactly one window to offer. With a single
        // candidate the entry for adding all of them is missing.
        main->setCurrentGroup(windows[1], b->getGroupId(), false);
        menu.reset(a->buildContextMenu());
        QMenu* add = submenu(menu.get());
        QVERIFY(add);
        QCOMPARE(texts(add->actions()), QStringList({windows[1]->getWindowName(false)}));
        // The submenu comes first, so it is skipped; the tools must follow unchanged, with their
        // leading separator.
        QCOMPARE(texts(menu->actions()).mid(1), tools);
    }

    void contextMenuMovesWindowsById()
    {
        QVERIFY(load(3));
        const QList<ImageWidget*> windows = main->getAllMembers();
        GroupWidget* b = main->createGroup(1);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);

        std::unique_ptr<QMenu> menu(b->buildContextMenu());
        // Group b is still empty, so the submenu lists all three windows in order and index 1 is
        // the second.
        b->handleContextMenuChoice(submenu(menu.get())->actions().at(1));
        drain();
        QCOMPARE(windows[1]->getGroup(), b->getGroupId());
        QCOMPARE(windows[0]->getGroup(), 1);

        menu.reset(b->buildContextMenu());
        // The last entry adds all that remain, here windows 0 and 2. Window 1 is in b already and
        // must not be recorded a second time, hence three lines in all.
        b->handleContextMenuChoice(submenu(menu.get())->actions().last());
        drain();
        ScriptEditorWidget::stopRecording(&console);
        for (ImageWidget* window : windows)
            QCOMPARE(window->getGroup(), b->getGroupId());
        QCOMPARE(console.actionLines(), QStringList({QStringLiteral("window group %1 2").arg(windows[1]->getID()),
                                             QStringLiteral("window group %1 2").arg(windows[0]->getID()),
                                             QStringLiteral("window group %1 2").arg(windows[2]->getID())}));
    }

    // The button is passed as an int and cast back in the test.
    void closingAGroupAsks_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("no") << int(QMessageBox::No) << false;
        QTest::newRow("yes") << int(QMessageBox::Yes) << true;
    }

    void closingAGroupAsks()
    {
        QFETCH(int, answer);
        QFETCH(bool, closed);
        QVERIFY(load(2));
        // The QPointer turns null when the group is destroyed, which lets the test see the closing
        // without touching a deleted object.
        QPointer<GroupWidget> group = main->getCurrentGroup();
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        // The answer has to be in place before the close request, which asks its question straight
        // away.
        sink->answer(QMessageBox::StandardButton(answer));

        group->closeRequestedSlot();
        drain();
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QString("Close group"));
        QCOMPARE(sink->messages.first().text,
                 QString("Do you really wish to close this group?\nThis will also close all dataset in this group."));
        QCOMPARE(group.isNull(), closed);
        QCOMPARE(main->getAllGroups(QString()).isEmpty(), closed);
        QCOMPARE(main->getAllMembers().size(), closed ? 0 : 2);
        // Closing also removes both windows, but only the group's removal is recorded. Refusing
        // records nothing.
        QCOMPARE(console.lines, closed ? QStringList{"group remove 1"} : QStringList());
    }

    // The slots are called directly, one frame in each group. Marking a frame in one group must
    // clear the mark in the other, so only one frame is marked across both.
    void activationMarksOneFrameInAllGroups()
    {
        QVERIFY(load(2));
        GroupWidget* a = main->getCurrentGroup();
        GroupWidget* b = main->createGroup(1);
        const QList<ImageWidget*> windows = main->getAllMembers();
        main->setCurrentGroup(windows[1], b->getGroupId(), false);
        auto frameOf = [](ImageWidget* w) { return qobject_cast<MdiSubWindow*>(w->parentWidget()); };

        a->subWindowActivatedSlot(frameOf(windows[0]));
        QVERIFY(frameOf(windows[0])->isActive());
        QVERIFY(!frameOf(windows[1])->isActive());
        b->subWindowActivatedSlot(frameOf(windows[1]));
        QVERIFY(!frameOf(windows[0])->isActive());
        QVERIFY(frameOf(windows[1])->isActive());
        // The mark is kept apart from the activation of QMdiArea, which has no active subwindow in
        // either group.
        QVERIFY(!a->activeSubWindow());
        QVERIFY(!b->activeSubWindow());
    }
};

// Supplies main() and runs the private slots as tests. The moc file is included after it because
// the Q_OBJECT class is defined in a source file, not in a header.
QTEST_MAIN(TstGroupWidget)
#include "tst_groupwidget.moc"
