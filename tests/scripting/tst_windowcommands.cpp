/*
 * Drives script lines through the interpreter against one real main window and checks windows,
 * groups, tiling cells and error positions afterwards. A test loads generated files, runs a line,
 * waits for the loaders and then looks windows up by id. The main window and the message sink live
 * for the whole run, while cleanup() resets the window after each test, so ids can be written as
 * plain numbers starting at 1. A test that provokes messages has to clear the sink itself, because
 * cleanup() fails on any that are left. The last big test turns the direction round: it records
 * lines from the window's own actions and replays them.
 */
#include "cache.h"
#include "fixtures.h"
#include "gridwidget.h"
#include "groupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "scripteditorwidget.h"
#include "scriptinterpreter.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QScrollBar>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

using namespace Fixtures;

// The window, group, quit and reset lines against a real main window.
class TstWindowCommands : public QObject
{
    Q_OBJECT

private:
    // Set once in initTestCase() and shared by every test, so size or layout changes carry over
    // unless a test or cleanup() undoes them.
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Counts up over the whole run and is never reset, so no two files share a name, even across
    // tests or folders.
    int files = 0;
    // Collects the messages shown during a test; cleanup() expects it to be empty.
    std::unique_ptr<TestMessageSink> sink;

    // A result file whose blocks open as one window each.
    QString vtk(int blocks, const QString& folder = QString())
    {
        // The path must stay usable after the test's other calls, so the file goes into the
        // temporary directory that lives as long as the test object. A folder such as "two words"
        // is created on demand and puts a blank into the path, which forces quoting in script
        // lines.
        QString path = dir.path();
        if (!folder.isEmpty()) {
            path = dir.filePath(folder);
            QDir().mkpath(path);
        }
        QVector<VtkBlock> content;
        // Block b is named after its index and gets its own step values, so the blocks of one file
        // differ: vtk(2) holds field0 and field1.
        for (int b = 0; b < blocks; ++b)
            content.append({QStringLiteral("field%1").arg(b), QStringLiteral("float"), stepValues(12, b)});
        path += QStringLiteral("/run%1.vtk").arg(++files);
        writeFile(path, vtkFile(4, 1, 3, 0, false, true, content));
        return path;
    }

    bool load(int blocks)
    {
        // The result is stored first and drainLoaders() stands left of the &&, so the loaders are
        // drained even when the call reports failure. Otherwise pending work could leak into the
        // next step.
        const bool made = main->loadMdiFiles({vtk(blocks)});
        return drainLoaders() && made;
    }

    static bool run(const QString& line)
    {
        // The first word is the command, the second the subcommand and the rest are arguments:
        // "window move 2 100 50" becomes window, move and {2, 100, 50}. For a single word such as
        // "reset", value(1) yields an empty string instead of reading past the end.
        const QStringList words = ScriptInterpreter::split(line, true);
        const bool done = ScriptInterpreter::exec(words.value(0), words.value(1), words.mid(2));
        // Draining comes first here too, so a refused line also leaves no loader running. The
        // result is true only if both the command and the draining succeeded.
        return drainLoaders() && done;
    }

    // Only checks the line without executing it. The returned positions count from 0 after the
    // subcommand, so "window move 1 2" gives {2} for its missing third argument.
    static QList<int> errorsOf(const QString& line)
    {
        const QStringList words = ScriptInterpreter::split(line, true);
        return ScriptInterpreter::test(words.value(0), words.value(1), words.mid(2));
    }

    // Searches the windows of all groups and returns null for an unknown id. Most callers
    // dereference the result at once, so they may only ask for ids that their setup has created.
    ImageWidget* byId(int id) const
    {
        for (ImageWidget* w : main->getAllMembers()) {
            if (w->getID() == id)
                return w;
        }
        return nullptr;
    }

    // Gives null if the parent is not an MDI frame, so the window must currently sit in one.
    static MdiSubWindow* frameOf(ImageWidget* window) { return qobject_cast<MdiSubWindow*>(window->parentWidget()); }

    static QList<int> ids(const QList<ImageWidget*>& windows)
    {
        QList<int> result;
        for (ImageWidget* w : windows)
            result.append(w->getID());
        return result;
    }

    // Window ids of a group in the order of its tiling cells, row by row.
    static QList<int> cellOrder(GroupWidget* group)
    {
        // The hash has no useful order, so the frames are sorted by row (y) and then by column
        // (x). Cells (1,0), (0,1) and (0,0) come out as (0,0), (1,0), (0,1).
        const QHash<MdiSubWindow*, QPoint> cells = group->getCells();
        QList<MdiSubWindow*> frames = cells.keys();
        std::sort(frames.begin(), frames.end(), [&cells](MdiSubWindow* a, MdiSubWindow* b) {
            const QPoint pa = cells.value(a), pb = cells.value(b);
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        QList<int> result;
        for (MdiSubWindow* frame : frames)
            result.append(frame->getImageWidget()->getID());
        return result;
    }

    // Groups by id with their windows' ids and "Active" flags.
    QMap<int, QList<QPair<int, bool>>> layout() const
    {
        QMap<int, QList<QPair<int, bool>>> result;
        for (GroupWidget* group : main->getAllGroups(QString())) {
            // Indexing creates the entry even when the group has no windows, so empty groups still
            // appear in the keys. groupRemove() and the final comparison in recordedLinesReplay()
            // depend on that.
            QList<QPair<int, bool>>& entries = result[group->getGroupId()];
            for (ImageWidget* w : main->getGroupMembers(group->getGroupId(), false, false, true, false))
                entries.append({w->getID(), w->isGrouped()});
        }
        return result;
    }

    // The image area beside colour bar and information box.
    static QSize area(ImageWidget* window)
    {
        // The fit size for a 1 x 1 image, less that one pixel, is what the surroundings take up.
        // If it were 81 x 41, the surroundings would be 80 x 40 and a window of 280 x 190 would
        // have an area of 200 x 150.
        return window->size() - (window->getImageHandler()->getFitSize(1, 1) - QSize(1, 1));
    }

private slots:
    // The environment has to be set up before the main window starts. The fixed size gives the
    // layout tests a known starting point, and mainfitFitsMainWindowToTheFrames() returns to the
    // same 1600 x 1200.
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        main->resize(1600, 1200);
        main->show();
    }

    void cleanupTestCase()
    {
        QVERIFY(stopTestMainWindow(main, sink));
    }

    // Runs after every test function and every data row. The grid dialog is reached through a
    // static instance and was opened for a group, so it is closed before the reset takes the
    // groups away.
    void cleanup()
    {
        if (GridWidget::instance)
            GridWidget::instance->close();
        QVERIFY(resetTestMainWindow(main));
        // A message that no test expected counts as a failure, and the text of the first one is
        // reported.
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // Each row pairs a line with the argument positions that must be rejected, counted from 0. A
    // star stands for an argument left out, which some positions accept and others, such as the id
    // of "window remove", do not.
    void checks_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<int>>("errors");
        QTest::newRow("active alone") << "window active" << QList<int>{};
        QTest::newRow("active id 0") << "window active 0 false" << QList<int>{};
        QTest::newRow("active bad flag") << "window active * yes" << QList<int>{1};
        QTest::newRow("add nothing") << "window add" << QList<int>{0};
        QTest::newRow("add many") << "window add a.vtk \"b c.vtk\" d.vtk" << QList<int>{};
        QTest::newRow("arrange count left out") << "window arrange columns * true" << QList<int>{};
        // Without a star for the count, "true" lands in position 1, where a number is expected,
        // and position 2 stays empty, so both are reported.
        QTest::newRow("arrange count missing") << "window arrange auto true" << QList<int>{1, 2};
        QTest::newRow("arrange bad mode") << "window arrange grid 2 true" << QList<int>{0};
        QTest::newRow("arrange recorded") << "window arrange columns 3 orientation true" << QList<int>{};
        QTest::newRow("arrange recorded auto") << "window arrange auto orientation false" << QList<int>{};
        // The extra word "orientation" takes position 2 and moves the flag to position 3, which is
        // why the error is 3 here.
        QTest::newRow("arrange recorded bad flag") << "window arrange rows 2 orientation maybe" << QList<int>{3};
        QTest::newRow("cascade surplus") << "window cascade 1" << QList<int>{0};
        QTest::newRow("duplicate left out") << "window duplicate" << QList<int>{};
        QTest::newRow("group no star") << "window group * 2" << QList<int>{0};
        QTest::newRow("group missing") << "window group 1" << QList<int>{1};
        QTest::newRow("mainfit surplus") << "window mainfit x y" << QList<int>{0, 1};
        QTest::newRow("move missing") << "window move 1 2" << QList<int>{2};
        QTest::newRow("name missing") << "window name 1" << QList<int>{1};
        QTest::newRow("others needs id") << "window others" << QList<int>{0};
        QTest::newRow("remove star") << "window remove *" << QList<int>{0};
        QTest::newRow("size missing") << "window size 10" << QList<int>{1};
        QTest::newRow("tile ids") << "window tile true 7 -1 3" << QList<int>{};
        QTest::newRow("tile bad id") << "window tile true 7 x" << QList<int>{2};
        QTest::newRow("tile bad flag") << "window tile sorted" << QList<int>{0};
        QTest::newRow("group add surplus") << "group add 1" << QList<int>{0};
        QTest::newRow("group clear star") << "group clear *" << QList<int>{};
        QTest::newRow("group clear bad") << "group clear first" << QList<int>{0};
        QTest::newRow("group export all") << "group export * 1,3-5 all 50 0xff0000 0x0 true" << QList<int>{};
        // The arguments are out, 1,,3, cur, 50%, 0XFF, * and yes at positions 0 to 6. The list
        // with a gap, the percent sign, the capital X and the word yes fail, while the star at
        // position 5 passes.
        QTest::newRow("group export bad") << "group export out 1,,3 cur 50% 0XFF * yes" << QList<int>{1, 3, 4, 6};
        QTest::newRow("group remove surplus") << "group remove 1 2" << QList<int>{1};
        QTest::newRow("group show missing") << "group show" << QList<int>{0};
    }

    void checks()
    {
        QFETCH(QString, line);
        QFETCH(QList<int>, errors);
        QCOMPARE(errorsOf(line), errors);
    }

    // In each inner list the first entry is the label and the rest are the choices or the type. A
    // command without arguments yields an empty outer list.
    void descriptors()
    {
        QCOMPARE(ScriptInterpreter::args("window", "arrange"),
                 (QList<QStringList>{{"Mode", "auto", "columns", "rows"},
                                     {"_Count", "Integer"},
                                     {"Orientation", "false", "true"}}));
        QCOMPARE(ScriptInterpreter::args("window", "duplicate"), (QList<QStringList>{{"Window ID", "Integer"}}));
        QCOMPARE(ScriptInterpreter::args("window", "others"),
                 (QList<QStringList>{{"Window ID", "Integer"}, {"_Active", "false", "true"}}));
        const QList<QStringList> exportRow = ScriptInterpreter::args("group", "export");
        // Checked before the at() calls below, since QCOMPARE leaves the function on failure and
        // at() needs a valid index.
        QCOMPARE(exportRow.size(), 7);
        QCOMPARE(exportRow.at(2), (QStringList{"_3rd dimension", "all", "cur", "Custom list"}));
        QCOMPARE(exportRow.at(6), (QStringList{"_datachecked", "true", "false"}));
        QVERIFY(ScriptInterpreter::args("window", "mainfit").isEmpty());
        QVERIFY(ScriptInterpreter::args("group", "add").isEmpty());
    }

    void activeWithoutIdReachesEveryGroup()
    {
        // Windows 1 and 2 end up in group 1 and window 3 in group 2. One window of each group is
        // made inactive, so the line without an id must reach beyond the current group to pass.
        QVERIFY(load(2));
        main->createGroup(1);
        QVERIFY(load(1));
        frameOf(byId(1))->setGrouped(false);
        frameOf(byId(3))->setGrouped(false);

        // 0 is an id like any other and names no window.
        QVERIFY(!run("window active 0 false"));
        QVERIFY(!byId(1)->isGrouped());
        QVERIFY(byId(2)->isGrouped());

        QVERIFY(run("window active"));
        for (ImageWidget* w : main->getAllMembers())
            QVERIFY(w->isGrouped());

        // A negative id counts back from the newest window, so -1 is window 3 here.
        QVERIFY(run("window active -1 false"));
        QVERIFY(!byId(3)->isGrouped());
        QVERIFY(byId(2)->isGrouped());
        QVERIFY(!run("window active 4"));
    }

    // With no windows open, addressing all of them succeeds with nothing to do, while naming an id
    // that does not exist fails.
    void activeWithoutWindows()
    {
        QVERIFY(run("window active * false"));
        QVERIFY(!run("window active 3"));
    }

    void addOpensPathsIntoCurrentGroup()
    {
        QVERIFY(load(1));
        // The reset removes the group and restarts the numbering, so the added windows must get
        // ids 1 and 2 in a newly made group.
        QVERIFY(run("reset"));
        const QStringList paths = {vtk(1), vtk(1, "two words")};
        const QString line = MainWindow::windowAddLine(paths);
        QVERIFY(line.contains('"'));
        QVERIFY(run(line));
        GroupWidget* group = main->getCurrentGroup();
        QVERIFY(group);
        QCOMPARE(ids(main->getGroupMembers(false, true, false)), (QList<int>{1, 2}));
        // Comparing the whole path shows that the quoted blank survived both building the line and
        // splitting it again.
        QCOMPARE(byId(2)->getFilePath(), paths.at(1));
    }

    void addFailsWhenNothingOpens()
    {
        QVERIFY(!run("window add " + dir.filePath("missing.vtk")));
        QVERIFY(main->getAllMembers().isEmpty());
        // The failed open may leave messages, and cleanup() would count them as unexpected.
        sink->messages.clear();
    }

    // In the grid column a 0 means that this direction is left open. With three windows, "columns
    // 1" stores 1 x 0 and the tiling then comes to 1 x 3. The two refused rows must keep the
    // starting values; their lines pass or fail at run time, not by syntax alone: "columns * true"
    // is accepted by checks().
    void arrange_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("done");
        QTest::addColumn<QSize>("grid");
        QTest::addColumn<bool>("rowWise");
        QTest::addColumn<QSize>("lastGrid");
        // The group starts with 0 columns and 3 rows, filled column by column.
        QTest::newRow("columns") << "window arrange columns 1 true" << true << QSize(1, 0) << true << QSize(1, 3);
        QTest::newRow("rows") << "window arrange rows 1 false" << true << QSize(0, 1) << false << QSize(3, 1);
        QTest::newRow("auto ignores count") << "window arrange auto 1 true" << true << QSize(0, 0) << true
                                            << QSize(0, 0);
        QTest::newRow("recorded") << "window arrange columns 3 orientation true" << true << QSize(3, 0) << true
                                  << QSize(3, 1);
        QTest::newRow("recorded auto") << "window arrange auto orientation true" << true << QSize(0, 0) << true
                                       << QSize(0, 0);
        QTest::newRow("count left out") << "window arrange columns * true" << false << QSize(0, 3) << false
                                        << QSize(1, 3);
        QTest::newRow("count 0") << "window arrange rows 0 true" << false << QSize(0, 3) << false << QSize(1, 3);
    }

    void arrange()
    {
        QFETCH(QString, line);
        QFETCH(bool, done);
        QFETCH(QSize, grid);
        QFETCH(bool, rowWise);
        QFETCH(QSize, lastGrid);
        // There is no group to arrange yet, so even a well-formed line fails.
        QVERIFY(!run("window arrange auto * true"));
        QVERIFY(load(3));
        GroupWidget* group = main->getCurrentGroup();
        // Tiling once with the starting values fixes the last grid at 1 x 3, which gives the
        // refused rows something definite to be compared with.
        group->setGrid(0, 3);
        group->setOrientation(false);
        group->tileWindows(nullptr, {});
        QCOMPARE(run(line), done);
        int columns = -1, rows = -1;
        group->getGrid(&columns, &rows);
        QCOMPARE(QSize(columns, rows), grid);
        QCOMPARE(group->getOrientation(), rowWise);
        group->getLastGrid(&columns, &rows);
        // The automatic rows carry 0 x 0, which counts as empty, so the grid that was chosen is
        // not checked for them.
        if (lastGrid.isValid() && !lastGrid.isEmpty())
            QCOMPARE(QSize(columns, rows), lastGrid);
    }

    void duplicateWithoutIdCopiesActiveWindowsAndTiles()
    {
        // Window 2 is made inactive, so only 1 and 3 are copied, and the copies get ids 4 and 5 in
        // that order. Cascading first removes all cells, so any found at the end come from the
        // command.
        QVERIFY(load(3));
        frameOf(byId(2))->setGrouped(false);
        GroupWidget* group = main->getCurrentGroup();
        group->cascadeWindows();
        QVERIFY(group->getCells().isEmpty());
        QVERIFY(run("window duplicate"));
        const QList<ImageWidget*> members = main->getGroupMembers(false, true, false);
        QCOMPARE(ids(members), (QList<int>{1, 2, 3, 4, 5}));
        QCOMPARE(byId(4)->getImageHandler()->getDataset(), byId(1)->getImageHandler()->getDataset());
        QCOMPARE(byId(5)->getImageHandler()->getDataset(), byId(3)->getImageHandler()->getDataset());
        // Tiled again: every active frame has a cell.
        QCOMPARE(group->getCells().size(), 4);
    }

    void duplicateByIdCopiesIntoCurrentGroup()
    {
        // The source stays in group 1 while group 2 is current, so finding the copy in group 2
        // shows that the target is the current group and not the source's. Later -1 means the
        // newest window, that copy, which brings the total to three.
        QVERIFY(load(1));
        GroupWidget* second = main->createGroup(1);
        QVERIFY(run("window duplicate 1"));
        QCOMPARE(ids(main->getGroupMembers(second->getGroupId(), false, false, true, false)), QList<int>{2});
        QCOMPARE(byId(2)->getImageHandler()->getDataset(), byId(1)->getImageHandler()->getDataset());
        QVERIFY(!run("window duplicate 9"));
        QVERIFY(run("window duplicate -1"));
        QCOMPARE(main->getAllMembers().size(), 3);
    }

    void groupMovesWindowById()
    {
        // Windows 1 and 2 start in group 1 and window 3 in group 2. After the first move group 2
        // holds 1 and 3. Window ids may be relative, as the last line uses -1 for window 3.
        QVERIFY(load(2));
        GroupWidget* second = main->createGroup(1);
        QVERIFY(load(1));
        QVERIFY(run("window group 1 2"));
        QCOMPARE(byId(1)->getGroup(), second->getGroupId());
        QCOMPARE(framedWindows(second).size(), 2);
        // Group ids are not counted back from the newest.
        QVERIFY(!run("window group 2 -1"));
        QCOMPARE(byId(2)->getGroup(), 1);
        QVERIFY(!run("window group 7 1"));
        QVERIFY(run("window group -1 1"));
        QCOMPARE(byId(3)->getGroup(), 1);
    }

    void mainfitFitsMainWindowToTheFrames()
    {
        QVERIFY(!run("window mainfit"));
        QVERIFY(load(2));
        GroupWidget* group = main->getCurrentGroup();
        group->cascadeWindows();
        // Large enough that the menus and tool bars do not keep the main window wider.
        frameOf(byId(1))->resize(1000, 800);
        frameOf(byId(2))->resize(1000, 800);
        frameOf(byId(1))->move(40, 30);
        frameOf(byId(2))->move(100, 60);
        // Uniting with a null rectangle yields the other one, so the loop needs no special first
        // step. Frames of 1000 x 800 at (40,30) and (100,60) span 1060 x 830.
        QRect bounds;
        for (QMdiSubWindow* frame : group->subWindowList())
            bounds |= frame->frameGeometry();
        // Taken before the command runs, because both sizes change afterwards. The main window has
        // to grow or shrink by exactly the difference between the frames' bounds and the group
        // area.
        const QSize expected = main->size() + bounds.size() - group->size();
        QVERIFY(run("window mainfit"));
        QTRY_COMPARE_WITH_TIMEOUT(main->size(), expected, hangLimitMs);
        // The frames stay where they were.
        QCOMPARE(frameOf(byId(1))->pos(), QPoint(40, 30));
        // All tests share this window, so the usual size is restored and waited for before the
        // next one starts.
        main->resize(1600, 1200);
        QTRY_COMPARE_WITH_TIMEOUT(main->size(), QSize(1600, 1200), hangLimitMs);
    }

    void moveCountsInTheScrolledArea()
    {
        QVERIFY(load(2));
        GroupWidget* group = main->getCurrentGroup();
        group->cascadeWindows();
        QVERIFY(run("window move 2 100 50"));
        QCOMPARE(frameOf(byId(2))->pos(), QPoint(100, 50));

        // A frame far right makes the area scrollable.
        frameOf(byId(1))->move(group->width() * 2, 0);
        // The scroll range may be updated only after events are processed, and setValue() would
        // clamp 30 to a smaller maximum.
        QTRY_VERIFY_WITH_TIMEOUT(group->horizontalScrollBar()->maximum() >= 30, hangLimitMs);
        group->horizontalScrollBar()->setValue(30);
        QVERIFY(run("window move 2 200 80"));
        // Positions in the line count from the start of the scrolled area, while pos() is relative
        // to the visible part: 200 - 30 = 170. There is no vertical scrolling, so 80 stays.
        QCOMPARE(frameOf(byId(2))->pos(), QPoint(170, 80));
        QVERIFY(!run("window move 5 1 1"));
    }

    // Far places are refused before anything moves; the farthest allowed ones still move.
    void moveStaysWithinReach()
    {
        QVERIFY(load(2));
        GroupWidget* group = main->getCurrentGroup();
        group->cascadeWindows();
        const QPoint before = frameOf(byId(2))->pos();
        // Both coordinates are reported at positions 1 and 2; the window id at position 0 is fine.
        QCOMPARE(errorsOf("window move 2 -2147483648 2147483647"), (QList<int>{1, 2}));
        QVERIFY(!run("window move 2 -2147483648 2147483647"));
        QVERIFY(!run("window move 2 100001 0"));
        QCOMPARE(frameOf(byId(2))->pos(), before);
        // The distance of 100000 is still accepted in both directions, whereas 100001 above is
        // refused.
        QVERIFY(run("window move 2 100000 -100000"));
        QVERIFY(run("window move 2 -100000 100000"));
        QVERIFY(run("window move 2 10 20"));
        // The far moves can leave the area scrolled, so the scroll values are added back to get
        // the position the line asked for.
        QCOMPARE(frameOf(byId(2))->pos() + QPoint(group->horizontalScrollBar()->value(),
                                                  group->verticalScrollBar()->value()),
                 QPoint(10, 20));
    }

    void nameIsPrefixedWithTheId()
    {
        // The quotes keep "Grain map" together as one argument, and -1 picks window 2. Window 1
        // must keep its name made from the file name.
        QVERIFY(load(2));
        QVERIFY(run("window name -1 \"Grain map\""));
        QCOMPARE(byId(2)->getWindowName(false), QString("[2] Grain map"));
        QVERIFY(byId(1)->getWindowName(false).startsWith("[1] run"));
        QVERIFY(!run("window name 5 other"));
    }

    void othersReachesInactiveWindowsOfTheCurrentGroup()
    {
        // Window 1 is alone in group 1, while 2, 3 and 4 are in the current group 2.
        QVERIFY(load(1));
        GroupWidget* second = main->createGroup(1);
        QVERIFY(load(3));
        QCOMPARE(ids(main->getGroupMembers(second->getGroupId(), false, false, true, false)),
                 (QList<int>{2, 3, 4}));
        frameOf(byId(1))->setGrouped(false);
        QVERIFY(run("window others 2 false"));
        QVERIFY(byId(2)->isGrouped());
        QVERIFY(!byId(3)->isGrouped());
        QVERIFY(!byId(4)->isGrouped());
        // Another group's windows stay as they were.
        QVERIFY(!byId(1)->isGrouped());

        // No window has id 9, so nothing is spared and the whole current group becomes active; the
        // flag left out counts as true. With -1 and false, the newest window 4 is the one spared.
        QVERIFY(run("window others 9"));
        QVERIFY(byId(2)->isGrouped() && byId(3)->isGrouped() && byId(4)->isGrouped());
        QVERIFY(!byId(1)->isGrouped());
        QVERIFY(run("window others -1 false"));
        QVERIFY(!byId(2)->isGrouped() && !byId(3)->isGrouped() && byId(4)->isGrouped());
    }

    void removeTakesTheWindowOut()
    {
        QVERIFY(load(3));
        // Here -1 is window 3. The id 0 is neither relative nor in use, so it fails like 42.
        QVERIFY(run("window remove -1"));
        QCOMPARE(ids(main->getAllMembers()), (QList<int>{1, 2}));
        QCOMPARE(framedWindows(main->getCurrentGroup()).size(), 2);
        QVERIFY(!run("window remove 42"));
        QVERIFY(!run("window remove 0"));
    }

    void sizeSetsTheImageAreaOfActiveWindows()
    {
        // Without any window there is nothing to resize and the line fails. Later window 2 is
        // inactive and must keep its area, and oversized requests must leave window 1 at 200 x
        // 150.
        QVERIFY(!run("window size 200 150"));
        QVERIFY(load(2));
        main->getCurrentGroup()->cascadeWindows();
        frameOf(byId(2))->setGrouped(false);
        const QSize before = area(byId(2));
        QVERIFY(run("window size 200 150"));
        QTRY_COMPARE_WITH_TIMEOUT(area(byId(1)), QSize(200, 150), hangLimitMs);
        QCOMPARE(area(byId(2)), before);
        QVERIFY(!run("window size 2147483647 2147483647"));
        QVERIFY(!run("window size 4097 100"));
        QCOMPARE(area(byId(1)), QSize(200, 150));
    }

    // Sorting goes by window id, and ids after the flag move to the front in the order given:
    // "true 3 1" gives 3, 1, 2. With false the listed ids have no effect and the order of entry
    // stays.
    void tile_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<int>>("order");
        // The frames entered the group in the order 2, 3, 1.
        QTest::newRow("plain") << "window tile" << QList<int>{2, 3, 1};
        QTest::newRow("unsorted with ids") << "window tile false 3 1" << QList<int>{2, 3, 1};
        QTest::newRow("sorted") << "window tile true" << QList<int>{1, 2, 3};
        QTest::newRow("sorted with ids") << "window tile true 3 1" << QList<int>{3, 1, 2};
        QTest::newRow("relative id") << "window tile true -1" << QList<int>{3, 1, 2};
    }

    void tile()
    {
        QFETCH(QString, line);
        QFETCH(QList<int>, order);
        QVERIFY(run("window tile true"));
        QVERIFY(load(3));
        GroupWidget* group = main->getCurrentGroup();
        GroupWidget* other = main->createGroup(1);
        // Moving window 1 to the other group and back puts it behind 2 and 3, which makes the
        // order of entry differ from the order of ids. Without this the sorted and unsorted rows
        // could not be told apart.
        QVERIFY(main->setCurrentGroup(byId(1), other->getGroupId(), false));
        QVERIFY(main->setCurrentGroup(byId(1), group->getGroupId(), false));
        QVERIFY(main->showGroup(group->getGroupId()));
        QCOMPARE(main->getCurrentGroup(), group);
        // Row-wise filling matches the way cellOrder() reads the cells, and cascading clears old
        // cells so that only the tested line can have placed the windows.
        group->setOrientation(true);
        group->cascadeWindows();
        QVERIFY(run(line));
        QCOMPARE(cellOrder(group), order);
    }

    // Both commands succeed even with no group. In a cascade the second frame sits one step of 20
    // pixels right and down.
    void cascadeAndFitWithAndWithoutGroup()
    {
        QVERIFY(run("window cascade"));
        QVERIFY(run("window fit"));
        QVERIFY(load(2));
        QVERIFY(run("window cascade"));
        QCOMPARE(frameOf(byId(2))->pos(), QPoint(20, 20));
        QVERIFY(run("window fit"));
    }

    void groupAddMakesTheCurrentGroup()
    {
        QVERIFY(load(1));
        QVERIFY(run("group add"));
        QCOMPARE(main->getAllGroups(QString()).size(), 2);
        QCOMPARE(main->getCurrentGroup()->getGroupId(), 2);
        QVERIFY(framedWindows(main->getCurrentGroup()).isEmpty());
    }

    void groupClearClosesActiveWindowsOnly()
    {
        // Clearing fails without a group. Afterwards window 2 is inactive in group 1, and window 4
        // is in group 2, which is current.
        QVERIFY(!run("group clear"));
        QVERIFY(load(3));
        GroupWidget* first = main->getCurrentGroup();
        frameOf(byId(2))->setGrouped(false);
        main->createGroup(1);
        QVERIFY(load(1));
        QVERIFY(run("group clear 1"));
        QCOMPARE(ids(main->getAllMembers()), (QList<int>{2, 4}));
        QCOMPARE(framedWindows(first).size(), 1);
        // Clearing closes windows but keeps the group. The id -2 counts back from the newest of
        // two groups, so it means group 1, where nothing active is left to close.
        QVERIFY(main->getAllGroups(QString()).contains(first));
        // Only an inactive window is left.
        QVERIFY(!run("group clear -2"));
        QCOMPARE(main->getAllMembers().size(), 2);
        // Without an id the current group 2 is meant; it loses window 4 but still counts as a
        // group.
        QVERIFY(run("group clear"));
        QCOMPARE(ids(main->getAllMembers()), QList<int>{2});
        QCOMPARE(main->getAllGroups(QString()).size(), 2);
        QVERIFY(!run("group clear 7"));
    }

    void groupRemove()
    {
        QVERIFY(!run("group remove"));
        // Groups 1 and 2 get one window each and group 3 stays empty. -1 removes group 3, then the
        // line without an id removes the shown group 1 together with its window, and group 2
        // becomes current.
        QVERIFY(load(1));
        main->createGroup(1);
        QVERIFY(load(1));
        main->createGroup(1);
        QVERIFY(!run("group remove 9"));
        QVERIFY(run("group remove -1"));
        QCOMPARE(layout().keys(), (QList<int>{1, 2}));
        QVERIFY(main->showGroup(1));
        QVERIFY(run("group remove"));
        QCOMPARE(layout().keys(), QList<int>{2});
        QCOMPARE(ids(main->getAllMembers()), QList<int>{2});
        QCOMPARE(main->getCurrentGroup()->getGroupId(), 2);
    }

    void groupShow()
    {
        // Of three groups, -2 is group 2. Failed lines, including the one with id 0, must leave
        // that group current.
        QVERIFY(load(1));
        main->createGroup(1);
        main->createGroup(1);
        QVERIFY(run("group show 1"));
        QCOMPARE(main->getCurrentGroup()->getGroupId(), 1);
        QVERIFY(run("group show -2"));
        QCOMPARE(main->getCurrentGroup()->getGroupId(), 2);
        QVERIFY(!run("group show 9"));
        QVERIFY(!run("group show 0"));
        QCOMPARE(main->getCurrentGroup()->getGroupId(), 2);
    }

    // What the main window records for its own actions must run again as a script.
    void recordedLinesReplay()
    {
        // Windows 1 and 2 open in group 1, window 1 then moves to group 2, and window 3 opens
        // there. The later steps refer to these ids, so their order matters.
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        const QString first = vtk(1);
        const QString second = vtk(1, "with blank");
        main->readRecentFileSlot(first);
        main->readRecentFileSlot(second);
        QVERIFY(drainLoaders());
        main->createGroupSlot();
        QVERIFY(main->setCurrentGroup(byId(1), 2, true));
        main->readRecentFileSlot(first);
        QVERIFY(drainLoaders());
        frameOf(byId(1))->logMoveSlot();
        main->tileWindowsSlot();
        frameOf(byId(3))->ungroupOthers();
        frameOf(byId(3))->groupOthers();
        // The menu is handed over to the caller, so the pointer deletes it. Its first entry
        // switches the window's active flag, recorded as "window active 3 false".
        std::unique_ptr<QMenu> menu(frameOf(byId(3))->getTitleBar()->createMenu());
        menu->actions().first()->trigger();
        GridWidget* grid = GridWidget::getInstance(main->getCurrentGroup());
        grid->getColumnSpin()->setValue(2);
        grid->okPressed();
        main->cascadeWindowsSlot();
        frameOf(byId(1))->logResizeSlot();
        main->createGroupSlot();
        // Closing the group asks for confirmation, so the answer has to be queued before the slot
        // runs.
        sink->answer(QMessageBox::Yes);
        main->getCurrentGroup()->closeRequestedSlot();
        QVERIFY(drainLoaders());
        QCOMPARE(main->getCurrentGroup()->getGroupId(), 2);
        main->closeAllDatasetsSlot();
        // Recording ends before the replay, so the replayed lines do not record themselves.
        // Messages from the confirmed actions are dropped for the sake of cleanup().
        ScriptEditorWidget::stopRecording(&console);
        sink->messages.clear();

        const QMap<int, QList<QPair<int, bool>>> recorded = layout();
        const QStringList lines = console.lines;
        for (const char* prefix : {"window add", "group add", "window group 1 2", "window move 1 ", "window tile",
                                      "window others 3 false", "window others 3 true", "window active 3 false",
                                      "window arrange columns 2 orientation", "window size 150 150",
                                      "group remove 3", "group clear"}) {
            // Only the presence of each line is checked here, not its place. The blank at the end
            // of "window move 1 " keeps an id such as 10 from matching.
            QVERIFY2(std::any_of(lines.cbegin(), lines.cend(),
                                 [&prefix](const QString& line) { return line.startsWith(prefix); }),
                     qPrintable(prefix));
        }
        QVERIFY(lines.contains(MainWindow::windowAddLine({second})));

        // The reset restarts the numbering, which the recorded ids rely on. The lines must run in
        // their recorded order, because each new window or group takes the next id.
        QVERIFY(run("reset"));
        for (const QString& line : lines) {
            QVERIFY2(errorsOf(line).isEmpty(), qPrintable(line));
            QVERIFY2(run(line), qPrintable(line));
        }
        // Compares group ids, window ids and active flags, including empty groups, but not
        // positions or sizes.
        QCOMPARE(layout(), recorded);
    }

    // Both window and group numbering must start at 1 again after a reset, which is also what
    // makes recorded scripts repeatable.
    void resetThenAddStartsIdsAgain()
    {
        QVERIFY(load(2));
        QVERIFY(run("reset"));
        QVERIFY(main->getAllGroups(QString()).isEmpty());
        QVERIFY(run("window add " + vtk(1)));
        QCOMPARE(ids(main->getAllMembers()), QList<int>{1});
        QCOMPARE(main->getCurrentGroup()->getGroupId(), 1);
    }
};

// Supplies main() and runs the private slots as tests; a slot with a matching _data function runs
// once per row.
QTEST_MAIN(TstWindowCommands)
#include "tst_windowcommands.moc"
