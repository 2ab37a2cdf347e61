/*
 * Drives the tile arrangement dialog of one real main window and checks what it does to a group of
 * image windows. Tests typically load small generated files, open the dialog through its static
 * accessor, work its buttons and spin boxes, and compare the grid requested of the group with the
 * grid of its last tiling. Closing must bring back the requested grid, while OK must keep the new
 * one and record one script line. The window, the message sink and the static dialog pointer
 * outlive each test, so the cleanup after every test closes the dialog before it resets the
 * window.
 */
#include "cache.h"
#include "fixtures.h"
#include "gridwidget.h"
#include "groupwidget.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QAbstractButton>
#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

class TstGridWidget : public QObject
{
    Q_OBJECT

private:
    // Deleted in cleanupTestCase() ahead of the sink, so the sink still exists while the window is
    // torn down.
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Counts on across tests and is never reset, so no test overwrites or reopens a file name used
    // by an earlier one.
    int files = 0;
    std::unique_ptr<TestMessageSink> sink;

    // QVERIFY returns only from this helper: a failed drain marks the test as failed, but the
    // calling test runs on.
    void drain() { QVERIFY(drainLoaders()); }

    // count square windows in the current group (a new one when there is none).
    GroupWidget* load(int count)
    {
        QStringList paths;
        for (int i = 0; i < count; ++i) {
            const QString path = dir.filePath(QStringLiteral("run%1.vtk").arg(++files));
            // The 4 x 1 x 4 cells take 16 values and give a 4 x 4 plane, which is square. The
            // automatic grids expected below, such as 2 x 2 for four windows, depend on that
            // shape.
            writeFile(path, vtkFile(4, 1, 4, 0, false, true,
                                    {{QStringLiteral("field"), QStringLiteral("float"), stepValues(16, 0)}}));
            paths.append(path);
        }
        if (!main->loadMdiFiles(paths) || !settleWindows())
            return nullptr;
        return main->getCurrentGroup();
    }

    // The start values of -1 make an output that was never written show up as a mismatch, since 0
    // is a meaningful answer here: it stands for a count that was not requested.
    static QSize requested(GroupWidget* group)
    {
        int columns = -1, rows = -1;
        group->getGrid(&columns, &rows);
        return QSize(columns, rows);
    }

    static QSize last(GroupWidget* group)
    {
        int columns = -1, rows = -1;
        group->getLastGrid(&columns, &rows);
        return QSize(columns, rows);
    }

    // The text must match exactly. Callers click the result without a null check, so renaming a
    // button in the dialog crashes these tests instead of failing a comparison.
    static QPushButton* button(GridWidget* dialog, const QString& text)
    {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    QAction* menuAction(const QString& text) const
    {
        // The part after a tab in an action's text is its shortcut, so only the part before it is
        // compared.
        for (QAction* action : main->getMenu(QStringLiteral("windowMenu"))->actions())
            if (action->text().section(QLatin1Char('\t'), 0, 0) == text)
                return action;
        return nullptr;
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        main->resize(1200, 900);
        main->show();
    }

    void cleanup()
    {
        // The dialog goes first and is drained away while its group still exists; only then does
        // the reset remove the groups. The second drain finishes what the reset has queued, before
        // the checks that no dialog and no message is left.
        if (GridWidget::instance)
            GridWidget::instance->close();
        drain();
        main->reset();
        drain();
        QVERIFY(!GridWidget::instance);
        ScriptEditorWidget::logInstances.clear();
        QVERIFY(sink->messages.isEmpty());
    }

    void cleanupTestCase()
    {
        delete main;
        sink.reset();
    }

    void startsFromTheGroupsGrid_data()
    {
        QTest::addColumn<int>("windows");
        QTest::addColumn<QSize>("grid");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("columnStart");
        QTest::addColumn<int>("rowStart");

        // Unrequested counts start from the last tiling.
        QTest::newRow("automatic") << 3 << QSize(0, 0) << 0 << 2 << 2;
        // Three windows in three fixed columns need one row, so the row box starts at 1 although
        // no row count was requested.
        QTest::newRow("fixed columns") << 3 << QSize(3, 0) << 1 << 3 << 1;
        QTest::newRow("fixed rows") << 4 << QSize(0, 4) << 2 << 1 << 4;
        // An empty group has no tiling to start from, so both boxes show 1, the lowest value they
        // accept.
        QTest::newRow("never tiled") << 0 << QSize(0, 0) << 0 << 1 << 1;
    }

    void startsFromTheGroupsGrid()
    {
        QFETCH(int, windows);
        QFETCH(QSize, grid);
        QFETCH(int, mode);
        QFETCH(int, columnStart);
        QFETCH(int, rowStart);

        GroupWidget* group = windows > 0 ? load(windows) : main->createGroup(1);
        QVERIFY(group);
        group->setGrid(grid.width(), grid.height());
        // The tiling has to follow setGrid(), because the dialog takes the start value of an
        // unrequested count from the last tiling.
        group->tileWindows(nullptr, {});
        group->setOrientation(false);

        GridWidget* dialog = GridWidget::getInstance(group);
        QCOMPARE(GridWidget::instance, dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("Set custom tile arrangement"));
        QCOMPARE(dialog->getModeGroup()->checkedId(), mode);
        QCOMPARE(dialog->getColumnSpin()->value(), columnStart);
        QCOMPARE(dialog->getRowSpin()->value(), rowStart);
        QVERIFY(!dialog->findChild<QCheckBox*>()->isChecked());
        // Opening alone changes nothing of the group.
        QCOMPARE(requested(group), grid);
    }

    void spinBoxesSelectTheirMode()
    {
        GroupWidget* group = load(2);
        GridWidget* dialog = GridWidget::getInstance(group);
        QCOMPARE(dialog->getModeGroup()->checkedId(), 0);
        // Two square windows are tiled 2 x 1, so 5 columns and then 3 rows are real changes. A
        // spin box sends no change signal when it is set to the value it already shows, and the
        // mode would then stay as it was.
        dialog->getColumnSpin()->setValue(5);
        QCOMPARE(dialog->getModeGroup()->checkedId(), 1);
        dialog->getRowSpin()->setValue(3);
        QCOMPARE(dialog->getModeGroup()->checkedId(), 2);
        // Values outside 1 to 100 are clamped by the spin box: 0 becomes 1 and 101 becomes 100.
        dialog->getColumnSpin()->setValue(0);
        QCOMPARE(dialog->getColumnSpin()->value(), 1);
        dialog->getColumnSpin()->setValue(101);
        QCOMPARE(dialog->getColumnSpin()->value(), 100);
    }

    void previewThenCloseRestoresTheRequestedGrid()
    {
        GroupWidget* group = load(4);
        QVERIFY(group);
        QCOMPARE(last(group), QSize(2, 2));
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        GridWidget* dialog = GridWidget::getInstance(group);

        dialog->getColumnSpin()->setValue(3);
        button(dialog, "Preview")->click();
        drain();
        // Only the column count is requested; the two rows follow from four windows in three
        // columns.
        QCOMPARE(requested(group), QSize(3, 0));
        QCOMPARE(last(group), QSize(3, 2));
        const QList<ImageWidget*> windows = framedWindows(group);
        auto frameOf = [](ImageWidget* w) { return qobject_cast<MdiSubWindow*>(w->parentWidget()); };
        const int cellWidth = group->width() / 3;
        // Filled row by row, the third window stands in the third column of the top row. Back in
        // the 2 x 2 grid it is the first of the second row, hence the other position checked after
        // closing.
        QCOMPARE(frameOf(windows[2])->pos(), QPoint(2 * cellWidth, 0));
        QVERIFY(GridWidget::instance);

        button(dialog, "Close")->click();
        drain();
        QVERIFY(!GridWidget::instance);
        QCOMPARE(requested(group), QSize(0, 0));
        QCOMPARE(last(group), QSize(2, 2));
        QCOMPARE(frameOf(windows[2])->pos(), QPoint(0, group->height() / 2));
        ScriptEditorWidget::stopRecording(&console);
        // Neither the preview nor its withdrawal may leave a line in the recorded script.
        QCOMPARE(console.actionLines(), QStringList());
    }

    void okKeepsTheChoiceAndLogsIt_data()
    {
        QTest::addColumn<QSize>("before");
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("clickRowWise");
        QTest::addColumn<QSize>("after");
        QTest::addColumn<QSize>("tiled"); // grid of the tiling on close, for 5 square windows
        QTest::addColumn<bool>("rowWise");
        QTest::addColumn<QString>("line");

        // Five windows in two rows need three columns. The automatic tiling was 3 x 2 already, so
        // the row box shows 2 from the start and setting it again sends no signal; the click on
        // the mode button is what selects the rows.
        QTest::newRow("rows, column wise") << QSize(0, 0) << 2 << 2 << true << QSize(0, 2) << QSize(3, 2) << false
                                           << "window arrange rows 2 orientation false";
        // Five windows in four columns spill into a second row, which gives 4 x 2.
        QTest::newRow("columns, row wise") << QSize(0, 0) << 1 << 4 << false << QSize(4, 0) << QSize(4, 2) << true
                                           << "window arrange columns 4 orientation true";
        QTest::newRow("back to automatic") << QSize(0, 2) << 0 << 0 << false << QSize(0, 0) << QSize(3, 2) << true
                                           << "window arrange auto orientation true";
    }

    void okKeepsTheChoiceAndLogsIt()
    {
        QFETCH(QSize, before);
        QFETCH(int, mode);
        QFETCH(int, count);
        QFETCH(bool, clickRowWise);
        QFETCH(QSize, after);
        QFETCH(QSize, tiled);
        QFETCH(bool, rowWise);
        QFETCH(QString, line);

        GroupWidget* group = load(5);
        QVERIFY(group);
        group->setGrid(before.width(), before.height());
        group->tileWindows(nullptr, {});
        TestRecordingConsole console;
        // Recording starts after the group is prepared, so the single expected line can only come
        // from the dialog.
        ScriptEditorWidget::startRecording(&console);

        GridWidget* dialog = GridWidget::getInstance(group);
        dialog->getModeGroup()->button(mode)->click();
        // Mode 0 must leave both spin boxes alone, because changing either one would switch the
        // mode away from automatic.
        if (mode == 1)
            dialog->getColumnSpin()->setValue(count);
        else if (mode == 2)
            dialog->getRowSpin()->setValue(count);
        if (clickRowWise)
            dialog->findChild<QCheckBox*>()->click();
        // The fill order belongs to the group and changes at once.
        QCOMPARE(group->getOrientation(), rowWise);

        button(dialog, "OK")->click();
        drain();
        ScriptEditorWidget::stopRecording(&console);
        QVERIFY(!GridWidget::instance);
        QCOMPARE(console.actionLines(), QStringList{line});
        QCOMPARE(requested(group), after);
        QCOMPARE(group->getOrientation(), rowWise);
        QCOMPARE(last(group), tiled);
    }

    void closingKeepsTheFillOrder()
    {
        GroupWidget* group = load(3);
        GridWidget* dialog = GridWidget::getInstance(group);
        dialog->findChild<QCheckBox*>()->click();
        dialog->close();
        drain();
        QVERIFY(!group->getOrientation());
        const QList<ImageWidget*> windows = framedWindows(group);
        // Column wise in a 2 x 2 grid: the second window sits below the first.
        QCOMPARE(qobject_cast<MdiSubWindow*>(windows[1]->parentWidget())->pos(), QPoint(0, group->height() / 2));
    }

    void oneDialogBoundToItsGroup()
    {
        GroupWidget* first = load(2);
        GridWidget* dialog = GridWidget::getInstance(first);
        GroupWidget* second = main->createGroup(1);
        main->activateTabOf(second);
        QCOMPARE(main->getCurrentGroup(), second);

        // A second request while the dialog is open returns the same dialog, still bound to the
        // first group, even though another group is current by now.
        QCOMPARE(GridWidget::getInstance(second), dialog);
        QCOMPARE(dialog->getTargetGroup(), first);
        // The row box already shows 1 for two windows tiled 2 x 1, so the mode has to be chosen by
        // its button.
        dialog->getModeGroup()->button(2)->click();
        dialog->getRowSpin()->setValue(1);
        button(dialog, "Preview")->click();
        drain();
        QCOMPARE(requested(first), QSize(0, 1));
        QCOMPARE(requested(second), QSize(0, 0));

        dialog->close();
        drain();
        GridWidget* next = GridWidget::getInstance(second);
        QVERIFY(next);
        QCOMPARE(next->getTargetGroup(), second);
        // Closing undid the preview on the group the dialog was bound to, not on the current one.
        QCOMPARE(requested(first), QSize(0, 0));
    }

    void menuActionNeedsACurrentGroup()
    {
        QAction* action = menuAction("Tile arrangement");
        QVERIFY(action);
        // The reset after the previous test leaves no group, which is the state this first half
        // needs.
        QVERIFY(!main->getCurrentGroup());
        action->trigger();
        QVERIFY(!GridWidget::instance);

        GroupWidget* group = load(1);
        action->trigger();
        QVERIFY(GridWidget::instance);
        QCOMPARE(GridWidget::instance->getTargetGroup(), group);
    }

    void groupClosedWhileOpen()
    {
        GroupWidget* group = load(2);
        // The dialog must survive the deletion of its group, and OK must then delete it without
        // recording anything. The guarded pointer turns null on deletion, so the check at the end
        // does not touch freed memory.
        QPointer<GridWidget> dialog = GridWidget::getInstance(group);
        main->removeGroup(group);
        delete group;
        drain();
        dialog->getColumnSpin()->setValue(2);
        button(dialog, "Preview")->click();
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        button(dialog, "OK")->click();
        drain();
        ScriptEditorWidget::stopRecording(&console);
        QVERIFY(dialog.isNull());
        QVERIFY(!GridWidget::instance);
        QCOMPARE(console.actionLines(), QStringList());
    }
};

// Supplies main() with a GUI application object. The moc include after it is needed because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstGridWidget)
#include "tst_gridwidget.moc"
