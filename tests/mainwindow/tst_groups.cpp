/*
 * Checks how a main window sorts loaded files into groups, numbers and tiles its image windows,
 * moves, copies and closes them, and which script lines these actions record. Tests write small
 * VTK files, load them through load(), which waits for the loaders, and then compare window ids in
 * the group's frames with those in the window's own member list. One window serves all tests, and
 * expected ids and group names start at 1, so each test relies on the reset in cleanup() having
 * put the counters back. Messages go to a sink that also supplies the answers to questions.
 */
#include "cache.h"
#include "customqtabwidget.h"
#include "cuttingplane.h"
#include "dataset.h"
#include "fixtures.h"
#include "globals.h"
#include "groupwidget.h"
#include "helddataset.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "mousepointer.h"
#include "hotkeyaction.h"
#include "recentfilehandler.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QPointer>
#include <QSpinBox>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>

#include <memory>

using namespace Fixtures;

class TstGroups : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase() and deleted in cleanupTestCase(); between tests it is only
    // reset.
    MainWindow* window = nullptr;
    QTemporaryDir dir;
    int files = 0;
    std::unique_ptr<TestMessageSink> sink;

    // A VTK file with as many SCALARS blocks as asked for.
    QString vtk(int blocks, const QString& folderName = QString())
    {
        // The optional folder lets a caller put a blank into the path. It is created first because
        // writing a file does not create missing directories.
        QString folder = dir.path();
        if (!folderName.isEmpty()) {
            folder = dir.filePath(folderName);
            QDir().mkpath(folder);
        }
        QVector<VtkBlock> content;
        // Each block has 12 values for the 4 x 1 x 3 cells. One block gives one image window, so
        // the block count is also the number of windows to expect.
        for (int b = 0; b < blocks; ++b)
            content.append({QStringLiteral("field%1").arg(b), QStringLiteral("float"), stepValues(12, b)});
        const QString path = folder + QStringLiteral("/run%1.vtk").arg(++files);
        writeFile(path, vtkFile(4, 1, 3, 0, false, true, content));
        return path;
    }

    // A VTK series of 4 x ny x 3 cells, one file per time, in a folder of its own.
    QString series(int ny, const QVector<float>& times)
    {
        // The separate folder keeps the numbered files of one series from being taken together
        // with those of another.
        const QString folder = dir.filePath(QStringLiteral("series%1").arg(++files));
        QDir().mkpath(folder);
        // The value count follows the cells: ny = 2 gives 4 * 2 * 3 = 24 values per file. Only the
        // first path is returned, as opening that file brings in the whole series.
        for (int step = 0; step < times.size(); ++step)
            writeFile(folder + QStringLiteral("/run_%1.vtk").arg(step),
                      vtkFile(4, ny, 3, times.at(step), false, true,
                              {{QStringLiteral("conc"), QStringLiteral("float"), stepValues(4 * ny * 3, step)}}));
        return folder + QStringLiteral("/run_0.vtk");
    }

    QStringList timeItems() const
    {
        QStringList items;
        // The entries are taken in the order shown, so comparisons also check sorting and that no
        // time appears twice.
        for (int i = 0; i < window->getTimeBox()->count(); ++i)
            items.append(window->getTimeBox()->itemText(i));
        return items;
    }

    void drain() { QVERIFY(drainLoaders()); }

    bool load(const QStringList& paths)
    {
        // The answer is taken before the drain but returned after it, so the windows have settled
        // whether loading succeeded or not.
        const bool made = window->loadMdiFiles(paths);
        drain();
        return made;
    }

    // Keeps the order of the list, so comparing ids checks order as well as membership.
    static QList<int> ids(const QList<ImageWidget*>& windows)
    {
        QList<int> result;
        for (ImageWidget* w : windows)
            result.append(w->getID());
        return result;
    }

    static QList<ImageWidget*> framed(GroupWidget* group) { return framedWindows(group); }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // On Unix, Qt takes its temporary path from TMPDIR, so temporary files asked for from here
        // on go below the cache's folder. The member dir was created earlier and stays where it
        // is.
        qputenv("TMPDIR", QFile::encodeName(Cache::tempDir()));
        // Stored settings are emptied before the window is built, so that values left by an
        // earlier run cannot shape its start state.
        QSettings().clear();
        // The sink is in place before the window exists, so it also covers messages raised while
        // the window is being built.
        sink.reset(new TestMessageSink());
        window = MainWindow::getInstance();
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        // The window is emptied and drained before it is deleted, so no loader is still at work
        // for it. The sink goes last.
        window->reset();
        drain();
        delete window;
        sink.reset();
    }

    void cleanup()
    {
        // The first drain lets loaders finish before their windows are removed, the second
        // completes what the reset itself has queued. Leftover messages are not checked here, so a
        // test that counts messages has to empty the sink first.
        drain();
        window->reset();
        drain();
        ScriptEditorWidget::logInstances.clear();
    }

    void fileWithTwoBlocksOpensTwoWindows()
    {
        QVERIFY(!window->getCurrentGroup());
        // Without a group the data menus must be disabled; the load below has to enable them.
        for (QMenu* menu : window->dataMenus())
            QVERIFY(!menu->isEnabled());

        QVERIFY(load({vtk(2)}));

        GroupWidget* group = window->getCurrentGroup();
        QVERIFY(group);
        QCOMPARE(group->getGroupId(), 1);
        QCOMPARE(window->getTabWidgets().first()->tabText(0), QString("Group 1"));
        const QList<ImageWidget*> members = window->getGroupMembers(false, true, false);
        QCOMPARE(ids(members), QList<int>({1, 2}));
        // The group's frames and the window's member list are kept separately and must agree in
        // content and order.
        QCOMPARE(framed(group), members);
        for (ImageWidget* w : members)
            QCOMPARE(w->getGroup(), 1);
        for (QMenu* menu : window->dataMenus())
            QVERIFY(menu->isEnabled());
    }

    // A block that cannot be shown on the grid is said once and does not hide the block after it.
    void refusedBlockLeavesTheNextOpen()
    {
        QByteArray bytes = vtkFile(4, 1, 3, 0, false, true, {{QStringLiteral("field0"), QStringLiteral("float"),
                                                              stepValues(12, 0)}});
        // The grid has 12 cells, so 36 numbers are 12 values of 3 components. The block is
        // complete and can be read to its end, which is what lets the reader find the block after
        // it.
        bytes += "\nSCALARS rgb float 3\nLOOKUP_TABLE default\n";
        for (int i = 0; i < 36; ++i)
            bytes += ' ' + QByteArray::number(i);
        bytes += "\n\nSCALARS field2 float\nLOOKUP_TABLE default\n";
        for (float v : stepValues(12, 2))
            bytes += ' ' + QByteArray::number(v);
        bytes += '\n';
        const QString path = dir.filePath(QStringLiteral("run%1.vtk").arg(++files));
        QVERIFY(writeFile(path, bytes));
        // Messages still queued are delivered before the sink is emptied; otherwise a late one
        // would be counted with those of this load.
        sink->deliverPosted();
        sink->messages.clear();

        QVERIFY(load({path}));
        QStringList shown;
        for (ImageWidget* w : window->getGroupMembers(false, true, false))
            shown << w->getDatatype();
        // The refused block in the middle leaves no window behind, and the names show that the
        // third block kept its own data.
        QCOMPARE(shown, QStringList({"field0", "field2"}));
        sink->deliverPosted();
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().text,
                 QString("The element cannot be loaded because the SCALARS block \"rgb\" (the 2nd in the file \"%1\") "
                         "holds 12 values of 3 components for a grid of 12 cells.")
                     .arg(path));
        sink->messages.clear();
    }

    void unreadableFileMakesNoGroup()
    {
        const QString path = dir.filePath("broken.vtk");
        QVERIFY(writeFile(path, "no result"));
        QVERIFY(!load({path}));
        QVERIFY(!window->getCurrentGroup());
        QVERIFY(window->getAllMembers().isEmpty());
        // The message about the file is not examined here, only removed so that it does not reach
        // the next test.
        sink->deliverPosted();
        sink->messages.clear();
    }

    void twoFilesShareOneGroup()
    {
        QVERIFY(load({vtk(1), vtk(1)}));
        QCOMPARE(window->getAllGroups(QString()).size(), 1);
        GroupWidget* group = window->getCurrentGroup();
        QCOMPARE(ids(framed(group)), QList<int>({1, 2}));
        QCOMPARE(ids(window->getGroupMembers(group->getGroupId(), false)), QList<int>({1, 2}));
    }

    void joiningWindowTakesOverGroupSettings()
    {
        QVERIFY(load({vtk(1)}));
        ImageHandler* first = window->getAllMembers().first()->getImageHandler();
        // The scale is flipped by default, so the value set next differs from what a fresh window
        // has and proves that a joining window took it over.
        QVERIFY(first->getColorScaleFlipped());
        first->setColorScaleFlipped(false);

        QVERIFY(load({vtk(1)}));
        QVERIFY(!window->getAllMembers().at(1)->getImageHandler()->getColorScaleFlipped());
        // A file of several blocks opens a group of its own and keeps its own settings.
        QVERIFY(load({vtk(2)}));
        for (ImageWidget* w : window->getGroupMembers(false, true, false))
            QVERIFY(w->getImageHandler()->getColorScaleFlipped());
    }

    // The title names the step a window stands at, also one it takes other than its first: on
    // joining a group at a later step, or when its first series gives way to a shorter one.
    void titleNamesTheStepTaken_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("title");
        // Steps count from 0 and the title from 1: step 4 at 0.25 s per step is 1 s and reads
        // 5/20.
        QTest::newRow("joins a group at a later step") << "join" << "Time: 1s (5/20)";
        // Step 4 does not exist in a series of three, so the window falls back to the last one,
        // step 2 at 0.5 s, which reads 3/3.
        QTest::newRow("first series replaced by a shorter one") << "replace" << "Time: 0.5s (3/3)";
    }

    void titleNamesTheStepTaken()
    {
        QFETCH(QString, how);
        QFETCH(QString, title);
        QVector<float> times;
        for (int step = 0; step < 20; ++step)
            times.append(0.25f * step);
        QVERIFY(load({series(1, times)}));
        ImageWidget* first = window->getAllMembers().first();
        first->getImageHandler()->setTimestep(4);
        ImageWidget* shown = first;
        if (how == QLatin1String("join")) {
            QVERIFY(load({series(1, times)}));
            shown = window->getAllMembers().at(1);
        } else {
            // The shorter series is loaded as a window of its own first, only to obtain a dataset
            // that can then be given to the first window.
            QVERIFY(load({series(1, {0.0f, 0.25f, 0.5f})}));
            Dataset* shorter = window->getAllMembers().at(1)->getImageHandler()->getDataset();
            first->getImageHandler()->setDatasets({shorter}, false);
        }
        QCOMPARE(shown->getImageHandler()->getTimestep(), how == QLatin1String("join") ? 4 : 2);
        // An image window's parent is its frame in the group, and the title belongs to that frame.
        auto* frame = qobject_cast<MdiSubWindow*>(shown->parentWidget());
        QVERIFY(frame);
        const QString shortTitle = frame->getTitleBar()->title();
        QVERIFY2(shortTitle.contains(title), qPrintable(shortTitle));
    }

    void tilingGrid_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QSize>("plane");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::addColumn<QSize>("grid");
        const QSize square(100, 100);
        // No windows must give an empty grid, without a division by zero on the way.
        QTest::newRow("none") << 0 << square << 0 << 0 << QSize(0, 0);
        QTest::newRow("one") << 1 << square << 0 << 0 << QSize(1, 1);
        QTest::newRow("two") << 2 << square << 0 << 0 << QSize(2, 1);
        // Counts that do not fill the grid are rounded up: three windows take 2 x 2 and leave one
        // cell free.
        QTest::newRow("three") << 3 << square << 0 << 0 << QSize(2, 2);
        QTest::newRow("five") << 5 << square << 0 << 0 << QSize(3, 2);
        QTest::newRow("nine") << 9 << square << 0 << 0 << QSize(3, 3);
        // Planes clearly wider than high are stacked: three of them go into one column. Tall
        // planes are treated like square ones.
        QTest::newRow("three wide") << 3 << QSize(200, 100) << 0 << 0 << QSize(1, 3);
        QTest::newRow("three tall") << 3 << QSize(100, 200) << 0 << 0 << QSize(2, 2);
        // The limit is a width of 1.2 times the height and still counts as not wide: 120 x 100
        // gives 2 x 2, while 121 x 100 gives one column.
        QTest::newRow("at the wide limit") << 3 << QSize(120, 100) << 0 << 0 << QSize(2, 2);
        QTest::newRow("past the wide limit") << 3 << QSize(121, 100) << 0 << 0 << QSize(1, 3);
        // A 4 x 3 plane has a ratio of about 1.33 and is wide. That is also the shape of the files
        // made by vtk().
        QTest::newRow("limit truncated") << 3 << QSize(4, 3) << 0 << 0 << QSize(1, 3);
        QTest::newRow("five wide") << 5 << QSize(200, 100) << 0 << 0 << QSize(2, 3);
        QTest::newRow("two columns") << 5 << square << 2 << 0 << QSize(2, 3);
        // A fixed count overrides the shape of the plane: the same five wide planes are 2 x 3
        // automatically, but 3 x 2 with two rows requested.
        QTest::newRow("two rows") << 5 << QSize(200, 100) << 0 << 2 << QSize(3, 2);
        // A requested count is kept even if there are fewer windows; two windows in four columns
        // leave two columns empty.
        QTest::newRow("columns beyond count") << 2 << square << 4 << 0 << QSize(4, 1);
        // Rounding up by adding columns - 1 to the count would overflow an int here. The right
        // answer is a single row.
        QTest::newRow("columns at the int end") << 3 << square << INT_MAX << 0 << QSize(INT_MAX, 1);
        QTest::newRow("rows at the int end") << 3 << square << 0 << INT_MAX << QSize(1, INT_MAX);
        // Scaling a side of this plane to test the wide limit would overflow an int. Both sides
        // are equal, so the result has to be that of a square plane.
        QTest::newRow("plane at the int end") << 3 << QSize(INT_MAX, INT_MAX) << 0 << 0 << QSize(2, 2);
    }

    void tilingGrid()
    {
        QFETCH(int, count);
        QFETCH(QSize, plane);
        QFETCH(int, columns);
        QFETCH(int, rows);
        QFETCH(QSize, grid);
        QCOMPARE(GroupWidget::gridFor(count, plane, columns, rows), grid);
    }

    void tiledFramesDoNotOverlap()
    {
        window->resize(900, 700);
        // The window is shown at a fixed size so that the frames get real geometry to compare.
        window->show();
        QVERIFY(load({vtk(1), vtk(1), vtk(1)}));
        GroupWidget* group = window->getCurrentGroup();
        group->tileWindows(nullptr, {});
        // Creation order ties each index to the order of loading, whichever frame was activated
        // last.
        const QList<QMdiSubWindow*> frames = group->subWindowList(QMdiArea::CreationOrder);
        QCOMPARE(frames.size(), 3);
        for (int i = 0; i < frames.size(); ++i)
            for (int j = i + 1; j < frames.size(); ++j)
                QVERIFY(!frames[i]->geometry().intersects(frames[j]->geometry()));
        // Planes of 4 x 3 cells are wide: one column.
        QCOMPARE(frames[0]->pos(), QPoint(0, 0));
        QCOMPARE(frames[1]->x(), 0);
        QVERIFY(frames[1]->y() > 0);
        QCOMPARE(frames[2]->x(), 0);
        QVERIFY(frames[2]->y() > frames[1]->y());
        // Later tests use the same window, so it is hidden again.
        window->hide();
    }

    void groupChoice_data()
    {
        QTest::addColumn<bool>("firstHasWindows");
        QTest::addColumn<int>("secondBlocks");
        QTest::addColumn<bool>("newGroup");
        // A new group is opened only if both conditions hold: the file has several blocks and the
        // current group already has windows.
        QTest::newRow("windows there, several blocks") << true << 3 << true;
        // The single block joins the window already there, so one group ends up with 1 + 1 = 2
        // frames.
        QTest::newRow("windows there, one block") << true << 1 << false;
        // An empty group is filled rather than left behind, so all three windows land in it.
        QTest::newRow("empty group, several blocks") << false << 3 << false;
    }

    void groupChoice()
    {
        QFETCH(bool, firstHasWindows);
        QFETCH(int, secondBlocks);
        QFETCH(bool, newGroup);

        if (firstHasWindows)
            QVERIFY(load({vtk(1)}));
        else
            window->createGroup(1);
        GroupWidget* first = window->getCurrentGroup();
        QVERIFY(load({vtk(secondBlocks)}));

        GroupWidget* current = window->getCurrentGroup();
        // Comparing with the group current before the second load shows whether the new windows
        // went elsewhere; the counts after it show that nothing was moved or lost.
        QCOMPARE(current != first, newGroup);
        QCOMPARE(window->getAllGroups(QString()).size(), newGroup ? 2 : 1);
        const int before = firstHasWindows ? 1 : 0;
        QCOMPARE(framed(current).size(), newGroup ? secondBlocks : before + secondBlocks);
    }

    void laterFilesFollowTheNewGroup()
    {
        QVERIFY(load({vtk(1)}));
        GroupWidget* first = window->getCurrentGroup();
        // The two-block file opens a new group for windows 2 and 3. The next file of the same call
        // then joins that group as window 4, not the group that was current when the call began.
        QVERIFY(load({vtk(2), vtk(1)}));
        GroupWidget* second = window->getCurrentGroup();
        QVERIFY(second != first);
        QCOMPARE(ids(framed(first)), QList<int>({1}));
        QCOMPARE(ids(framed(second)), QList<int>({2, 3, 4}));
    }

    void currentGroupAndActiveMembers()
    {
        QVERIFY(load({vtk(1), vtk(1), vtk(1)}));
        GroupWidget* first = window->getCurrentGroup();
        QList<ImageWidget*> all = window->getGroupMembers(false, true, false);
        QCOMPARE(all.size(), 3);
        // An inactive window stays in its group but is left out of lists of active members, so
        // window 2 is the one that tells the variants below apart.
        all.at(1)->setGrouped(false);

        // The second flag decides whether inactive windows are included; the one-argument form
        // takes the same choice as its only flag.
        QCOMPARE(ids(window->getGroupMembers(false, false, false)), QList<int>({1, 3}));
        QCOMPARE(ids(window->getGroupMembers(false, true, false)), QList<int>({1, 2, 3}));
        QCOMPARE(ids(window->getGroupMembers(false)), QList<int>({1, 3}));
        QCOMPARE(ids(window->getGroupMembers(true)), QList<int>({1, 2, 3}));

        GroupWidget* second = window->createGroup(1);
        QCOMPARE(window->getCurrentGroup(), second);
        QCOMPARE(second->getGroupName(), QString("Group 2"));
        // The new group is current and empty, so the same call that listed three windows before
        // now lists none.
        QVERIFY(window->getGroupMembers(false, true, false).isEmpty());
        // With these flags the list is not limited to the given group: group 2 is empty, yet the
        // three windows of group 1 are returned.
        QCOMPARE(ids(window->getGroupMembers(second->getGroupId(), true, false, true, false)),
                 QList<int>({1, 2, 3}));

        QVERIFY(window->showGroup(first->getGroupId()));
        QCOMPARE(window->getCurrentGroup(), first);
        // An unknown id is refused and leaves the current group as it is.
        QVERIFY(!window->showGroup(7));
        QCOMPARE(window->getAllGroups("Group 2"), QList<GroupWidget*>({second}));
        QVERIFY(window->getAllGroups("Group 7").isEmpty());
    }

    void movingWindowBetweenGroups()
    {
        QVERIFY(load({vtk(1), vtk(1)}));
        GroupWidget* a = window->getCurrentGroup();
        GroupWidget* b = window->createGroup(1);
        ImageWidget* moved = window->getAllMembers().first();
        // Made inactive first, so the check after the move can show that changing groups does not
        // activate a window again.
        moved->setGrouped(false);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);

        // The last argument decides whether the move is recorded.
        QVERIFY(window->setCurrentGroup(moved, b->getGroupId(), true));
        QCOMPARE(moved->getGroup(), b->getGroupId());
        QVERIFY(!moved->isGrouped());
        QCOMPARE(framed(b), QList<ImageWidget*>({moved}));
        QCOMPARE(ids(framed(a)), QList<int>({2}));

        QVERIFY(window->setCurrentGroup(moved, a->getGroupId(), false));
        // A window that returns is added behind the frames already there, so the group lists 2
        // before 1. The window's own member list is not reordered by moves, and the moved window
        // is still its first entry.
        QCOMPARE(ids(framed(a)), QList<int>({2, 1}));
        QVERIFY(framed(b).isEmpty());
        QCOMPARE(window->getAllMembers().first(), moved);

        QVERIFY(!window->setCurrentGroup(moved, 9, true));
        QCOMPARE(moved->getGroup(), a->getGroupId());
        ScriptEditorWidget::stopRecording(&console);
        // The second move was made without recording. The refused move to group 9 is recorded all
        // the same, so a recorded line does not prove that the move succeeded.
        QCOMPARE(console.lines, QStringList({"window group 1 2", "window group 1 9"}));
        drain();
        QCOMPARE(framed(a).size(), 2);
    }

    void windowClosedByItsFrameLeavesTheModel()
    {
        QVERIFY(load({vtk(1), vtk(1)}));
        ImageWidget* first = window->getAllMembers().first();
        auto* frame = qobject_cast<MdiSubWindow*>(first->parentWidget());
        QVERIFY(frame);
        // The answer is laid down beforehand because the question is put while the close call is
        // running.
        sink->answer(QMessageBox::Yes);
        frame->closeWidgetSlot();
        drain();
        QCOMPARE(ids(window->getAllMembers()), QList<int>({2}));
        sink->messages.clear();
    }

    // The close entry of the title bar's menu removes the window as every other close does:
    // the time list and the cutting plane's range forget it.
    void windowClosedByItsTitleBarLeavesTheToolBars()
    {
        // The series differ in times and in their second dimension, 2 and 5 cells, so each tool
        // bar shows which of the windows it still takes into account.
        QVERIFY(load({series(2, {0, 0.5f}), series(5, {0, 1, 2})}));
        const QList<ImageWidget*> members = window->getAllMembers();
        QCOMPARE(members.size(), 2);
        ImageWidget* kept = members.at(0);
        QPointer<ImageWidget> closed = members.at(1);
        // Dimension 1, counted from 0, is the second one, so the plane's depth runs over the 2 or
        // 5 cells there.
        QCOMPARE(kept->getImageHandler()->getConstDimension(), 1);
        QSpinBox* depth = window->getCuttingPlane()->getDepthBox();
        // The list joins the times of both series, sorted, and the shared 0 appears once. The
        // depth range follows the larger series, 5 cells.
        QCOMPARE(timeItems(), QStringList({"0", "0.5", "1", "2"}));
        QCOMPARE(depth->maximum(), 5);

        auto* frame = qobject_cast<MdiSubWindow*>(closed->parentWidget());
        QVERIFY(frame);
        // The caller owns the menu that createMenu() returns. It is never opened; the entry is
        // handed to the handler directly, so no popup waits for a user.
        std::unique_ptr<QMenu> menu(frame->getTitleBar()->createMenu());
        QAction* close = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == QLatin1String("Close dataset"))
                close = action;
        QVERIFY(close);
        sink->answer(QMessageBox::Yes);
        frame->getTitleBar()->handleMenuChoice(close);
        drain();

        QVERIFY(closed.isNull());
        QCOMPARE(window->getAllMembers(), QList<ImageWidget*>({kept}));
        QCOMPARE(framed(window->getCurrentGroup()), QList<ImageWidget*>({kept}));
        QCOMPARE(timeItems(), QStringList({"0", "0.5"}));
        QCOMPARE(depth->maximum(), 2);
        // A depth chosen for the closed window must not stay beyond the smaller range.
        QVERIFY(depth->value() <= 2);
        sink->messages.clear();
    }

    // Choosing the point tool while it is active clears the points of the current group's
    // active windows; inactive windows and other groups keep theirs.
    void choosingPointsAgainClearsTheCurrentGroup()
    {
        QVERIFY(load({vtk(1), vtk(1), vtk(1)}));
        GroupWidget* first = window->getCurrentGroup();
        window->createGroup(1);
        // The group just created is current and empty, so this fourth window goes there and not
        // into the first group.
        QVERIFY(load({vtk(1)}));
        QVERIFY(window->showGroup(first->getGroupId()));
        QCOMPARE(window->getCurrentGroup(), first);
        const QList<ImageWidget*> all = window->getAllMembers();
        QCOMPARE(all.size(), 4);
        // The third window is inactive and the fourth is in another group; these are the two that
        // must keep their points.
        all.at(2)->setGrouped(false);
        for (ImageWidget* w : all)
            w->addEdxCell(QPoint(1, 1));

        HotkeyAction* points = MousePointer::getInstance()->getPointsAction();
        // Going through the zoom tool makes sure that the point tool is not active yet. The first
        // trigger then only selects it, and all points must still be there.
        MousePointer::getInstance()->getZoomAction()->trigger();
        points->trigger();
        for (ImageWidget* w : all)
            QCOMPARE(w->getEdxCells()->size(), 1);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        // The tool is active by now, so this second trigger is the one that clears. Only it falls
        // into the recording, which is why a single line is expected.
        points->trigger();
        ScriptEditorWidget::stopRecording(&console);
        // The pointer tool is a shared instance that outlives the test, so it is left on zoom for
        // the tests that follow.
        MousePointer::getInstance()->getZoomAction()->trigger();

        QList<int> left;
        for (ImageWidget* w : all)
            left.append(w->getEdxCells()->size());
        QCOMPARE(left, QList<int>({0, 0, 1, 1}));
        QCOMPARE(console.lines, QStringList({"edx points"}));
    }

    void copyJoinsCurrentGroup()
    {
        QVERIFY(load({vtk(1)}));
        ImageWidget* source = window->getAllMembers().first();
        // The source is made inactive to show that the copy does not inherit this but starts
        // active.
        source->setGrouped(false);
        ImageWidget* copy = window->loadCopy(source, "x_");
        drain();
        QCOMPARE(copy->getID(), 2);
        QVERIFY(copy->isGrouped());
        // The prefix goes in front of the source's file name, which tells the copy from its
        // source.
        QCOMPARE(copy->getCurrentFile(), "x_" + source->getCurrentFile());
        QCOMPARE(framed(window->getCurrentGroup()), QList<ImageWidget*>({source, copy}));
    }

    void menuActionsLog_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("logged");
        QTest::addColumn<int>("groups");
        // One group exists from loading the file, so creating another makes two, whereas tiling
        // leaves the count at one.
        QTest::newRow("create") << "groupingMenu" << "Create new group" << "group add" << 2;
        QTest::newRow("tile") << "windowMenu" << "Tile windows" << "window tile" << 1;
    }

    void menuActionsLog()
    {
        QFETCH(QString, menu);
        QFETCH(QString, label);
        QFETCH(QString, logged);
        QFETCH(int, groups);
        QVERIFY(load({vtk(1)}));
        QMenu* found = window->findChild<QMenu*>(menu);
        QVERIFY(found);
        QAction* action = nullptr;
        for (QAction* candidate : found->actions())
            if (candidate->text().section(QLatin1Char('\t'), 0, 0) == label)
                action = candidate;
        QVERIFY(action);
        TestRecordingConsole console;
        // Recording begins after the load, so the expected line can only come from the triggered
        // action.
        ScriptEditorWidget::startRecording(&console);
        action->trigger();
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(console.lines, QStringList({logged}));
        QCOMPARE(window->getAllGroups(QString()).size(), groups);
    }

    void clearingGroupKeepsInactiveMembers()
    {
        QVERIFY(load({vtk(1), vtk(1), vtk(1)}));
        // Clearing the group spares inactive windows, so window 2 stays while windows 1 and 3 go.
        window->getAllMembers().at(1)->setGrouped(false);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        window->closeAllDatasetsSlot();
        ScriptEditorWidget::stopRecording(&console);
        drain();
        QCOMPARE(ids(window->getAllMembers()), QList<int>({2}));
        // The frames are checked as well as the member list, because a window has to leave both.
        QCOMPARE(ids(framed(window->getCurrentGroup())), QList<int>({2}));
        QCOMPARE(console.lines, QStringList({"group clear"}));
    }

    void resetCounters_data()
    {
        QTest::addColumn<bool>("holdDataset");
        QTest::newRow("nothing alive") << false;
        QTest::newRow("a dataset held elsewhere") << true;
    }

    void resetCounters()
    {
        QFETCH(bool, holdDataset);
        const QString path = vtk(2);
        std::unique_ptr<HeldDataset> held;
        if (holdDataset) {
            // This keeps a dataset of the file alive independently of the windows, so the reset
            // cannot release it.
            held.reset(new HeldDataset(path, 0));
            QVERIFY(*held);
        }
        QVERIFY(load({path, vtk(1)}));
        window->createGroup(1);

        window->reset();
        drain();

        QVERIFY(!window->getCurrentGroup());
        QVERIFY(window->getAllMembers().isEmpty());
        QVERIFY(window->getAllGroups(QString()).isEmpty());
        QCOMPARE(window->getTabWidgets().first()->count(), 0);
        // Every window is gone after the reset, so window ids restart at 1 in both cases.
        QCOMPARE(ImageWidget::idCounter, 1);
        // Dataset ids may restart at 1 only if no dataset is alive. With one still held, counting
        // goes on behind its id, so a new dataset cannot get the same one: a held id of 1 leaves
        // the counter at 2.
        QCOMPARE(Dataset::idCounter, holdDataset ? (*held)->getDatasetId() + 1 : 1);
        // One more load shows that the restarted counters are really used for the next group and
        // window.
        QVERIFY(load({vtk(1)}));
        QCOMPARE(window->getCurrentGroup()->getGroupName(), QString("Group 1"));
        QCOMPARE(window->getAllMembers().first()->getID(), 1);
    }

    void windowAddLine_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("line");
        QTest::newRow("plain") << QStringList{"/d/a.vtk"} << "window add /d/a.vtk";
        // Only a path that contains a blank is put in quotes; in the row below, one line holds
        // both forms.
        QTest::newRow("blank") << QStringList{"/my d/a.vtk"} << "window add \"/my d/a.vtk\"";
        QTest::newRow("two") << QStringList{"/d/a.vtk", "/e f/b.vtk"} << "window add /d/a.vtk \"/e f/b.vtk\"";
    }

    void windowAddLine()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, line);
        QCOMPARE(MainWindow::windowAddLine(paths), line);
    }

    void recentFileOpensAndLogsQuoted()
    {
        // The blank in the folder name forces the quoted form of the recorded line.
        const QString path = vtk(1, "with blank");
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        // Emitting the signal takes the place of choosing an entry from the recent files.
        emit window->getRecentFiles()->readFile(path);
        drain();
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(console.actionLines(), QStringList({QStringLiteral("window add \"%1\"").arg(path)}));
        QCOMPARE(window->getAllMembers().size(), 1);
        // The window keeps the bare file name, while the recorded line carries the full path.
        QCOMPARE(window->getAllMembers().first()->getCurrentFile(), QFileInfo(path).fileName());
        QVERIFY(ScriptEditorWidget::active);
    }

    void fileFilter()
    {
        const QString filter = MainWindow::generateFileFilter();
        // Every file kind contributes its plain pattern and a second one of the form *_kind.ktr;
        // this entry collects the patterns of the kinds.
        QVERIFY(filter.startsWith("All Kestran files(*.stiff *.sigma *.krum *_krum.ktr *.vel *_vel.ktr "));
        QVERIFY(filter.contains(";;Temperature(*.temp *_temp.ktr );;"));
        QVERIFY(filter.contains("VTK-Files(*.vtk *_vtk.ktr *.vtk.gz *_vtk.gz.ktr );;"));
        QVERIFY(filter.endsWith("Volume change(*.mole *_mole.ktr *.molV *_molV.ktr *.expa *_expa.ktr );;All files(*)"));
        // Qt separates the entries of a file dialog filter with two semicolons, so the first
        // section is the entry that collects the patterns.
        const QString allFiles = filter.section(";;", 0, 0);
        // Adding or removing a file kind changes this count and has to be followed here.
        QCOMPARE(allFiles.count("*_"), 29);
        // The trailing blank ends the pattern, so a longer suffix with the same beginning is not
        // counted. The pattern must be listed exactly once.
        QCOMPARE(allFiles.count("*.dGsp "), 1);
    }
};

// Supplies main() and runs the private slots as tests, in the order they are declared and once per
// data row where a matching _data slot exists.
QTEST_MAIN(TstGroups)
#include "tst_groups.moc"
