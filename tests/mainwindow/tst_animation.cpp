/*
 * Drives the step commands, time list, id mode and play of a real main window with small VTK
 * series written to a temporary folder, then compares the windows' step indices, the time shown
 * and the logged command lines. One main window serves the whole run: init() starts recording and
 * sets the play pause to zero, and cleanup() stops play, returns to time mode and closes the
 * files. A test typically loads one or two series, waits in drain(), triggers an action and
 * compares. Loading goes on in the background, so drain() has to come before checks on loaded data
 * and before windows are closed.
 */
#include "anchor.h"
#include "animation.h"
#include "cache.h"
#include "cuttingplane.h"
#include "fixtures.h"
#include "hotkeyaction.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scripteditorwidget.h"
#include "testsupport.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Fixtures;

class TstAnimation : public QObject
{
    Q_OBJECT

private:
    // Fetched once in initTestCase() and deleted in cleanupTestCase(). The animation is obtained
    // from this window and is not deleted separately here.
    MainWindow* window = nullptr;
    Animation* animation = nullptr;
    QTemporaryDir dir;
    // Numbers the folders and is never set back, because the temporary folder lives for the whole
    // run. Reusing a folder would mix in old members: a run_2.vtk left by a three-step series
    // would sit beside the files of a later two-step one.
    int series = 0;
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;

    // At each step command's line: where the group stands then.
    struct StandConsole : ScriptLogConsole
    {
        // Set by the test before it starts recording. The function captures the test's locals by
        // reference, so recording has to stop before that test returns.
        std::function<QString()> where;
        QStringList stands;
        void appendLoggedLine(const QString& line) override
        {
            // The stand is taken at the moment the command is logged. A play run makes several
            // moves within one trigger, so a check after the trigger would see just the last of
            // them.
            if (line.startsWith(QLatin1String("timestep ")))
                stands.append(where());
        }
    } stepConsole;

    // One member file of 4 x 2 x nz cells with a single field. The number of values must match the
    // grid: 24 for the default nz of 3. The values depend on the step, the time is stored
    // separately, so two members may share a time.
    static QByteArray vtkMember(float time, int step, int nz = 3)
    {
        const QVector<VtkBlock> blocks = {{QStringLiteral("frac"), QStringLiteral("float"),
                                           stepValues(4 * 2 * nz, step)}};
        return vtkFile(4, 2, nz, time, false, true, blocks);
    }

    // A VTK series, one file per time, in a folder of its own; returns its first file. cutLast: the
    // last file is still empty, as one a simulation has just created.
    QString vtkSeries(const QVector<float>& times, int nz = 3, bool cutLast = false)
    {
        const QString folder = dir.filePath(QStringLiteral("series%1").arg(++series));
        QDir().mkpath(folder);
        for (int step = 0; step < times.size(); ++step) {
            // Just the last member can be cut. With three times and cutLast set, run_0 and run_1
            // are whole and run_2 has zero bytes.
            const bool cut = cutLast && step == times.size() - 1;
            writeFile(folder + QStringLiteral("/run_%1.vtk").arg(step),
                      cut ? QByteArray() : vtkMember(times.at(step), step, nz));
        }
        return folder + QStringLiteral("/run_0.vtk");
    }

    // Waits until no loader is pending, then handles what the loaders left behind. Deferred
    // deletes are sent explicitly because processEvents() alone does not carry them out at this
    // level, and the rounds are repeated since handling one event may post another.
    void drain()
    {
        QTRY_COMPARE_WITH_TIMEOUT(ImageWidget::pendingLoaders(), 0, hangLimitMs);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    // Two windows in one group: steps at 0, 10, 20 and at 0, 5, 10, 15, 20.
    QList<ImageWidget*> loadPair()
    {
        // The order matters to the callers: the first window has the coarse series, the second the
        // fine one. A failed load or a wrong number of windows gives an empty list, which a caller
        // has to check before it indexes the pair.
        const bool made = window->loadMdiFiles({vtkSeries({0, 10, 20}), vtkSeries({0, 5, 10, 15, 20})});
        drain();
        const QList<ImageWidget*> members = window->getGroupMembers(false, false, false);
        if (!made || members.size() != 2)
            return {};
        return members;
    }

    // Puts a window at a step directly, without a step command and so without a command line in
    // the log. Current and next step are set together so that they agree. The time box is not
    // touched here; a test that reads it calls updateAnimationToolbar() afterwards.
    static void place(ImageWidget* w, int step)
    {
        w->getImageHandler()->setTimestep(step);
        w->getImageHandler()->setTimestepNext(step);
    }

    static QList<int> steps(const QList<ImageWidget*>& windows)
    {
        QList<int> result;
        for (ImageWidget* w : windows)
            result.append(w->getImageHandler()->getTimestep());
        return result;
    }

    QStringList items() const
    {
        QStringList result;
        for (int i = 0; i < window->getTimeBox()->count(); ++i)
            result.append(window->getTimeBox()->itemText(i));
        return result;
    }

    // The lines of the step commands; window moves after tiling are logged late by their frames.
    QStringList stepLines() const { return console.lines.filter(QRegularExpression("^timestep ")); }

    // The numbers are the "type" column of the step tests, and their order matches the letters
    // "fpnl" in stepCommandsReachEveryStep(). Any other number means the last step.
    HotkeyAction* action(int type) const
    {
        switch (type) {
        case 0:
            return animation->getFirstStepAction();
        case 1:
            return animation->getBackwardAction();
        case 2:
            return animation->getForwardAction();
        default:
            return animation->getLaststepAction();
        }
    }

    void setIdMode(bool on)
    {
        window->getTimeModeBox()->setCurrentIndex(on ? 1 : 0);
    }

    // QIcon has no equality operator, so icons are compared by their rendered pixels at one fixed
    // size.
    static QImage pixels(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        qputenv("TMPDIR", QFile::encodeName(Cache::tempDir()));
        // Cleared before the window is created, so that settings kept from an earlier run are gone
        // by then.
        QSettings().clear();
        sink.reset(new TestMessageSink());
        window = MainWindow::getInstance();
        QVERIFY(window);
        animation = window->getAnimation();
        QVERIFY(animation);
    }

    // The files are closed and their loaders awaited before the window is deleted. The message
    // sink goes last, so it still exists while the window is torn down.
    void cleanupTestCase()
    {
        window->reset();
        drain();
        delete window;
        sink.reset();
    }

    // With a pause of zero a play run does not wait between frames. Tests that need the event loop
    // to run during a pause set a longer time themselves.
    void init()
    {
        ScriptEditorWidget::startRecording(&console);
        console.lines.clear();
        Animation::animationTime = 0;
    }

    // Play is stopped first, because a run that has shown its last frame still counts as playing.
    // The log instances are cleared in case a failed test returned before it stopped its own
    // recording; the step console would otherwise stay registered with a function that refers to
    // dead locals.
    void cleanup()
    {
        if (animation->isPlaying())
            animation->getPlayAction()->trigger();
        setIdMode(false);
        drain();
        window->reset();
        drain();
        ScriptEditorWidget::logInstances.clear();
        Animation::animationTime = 500;
    }

    void seriesRewrittenOnASmallerGrid_data()
    {
        QTest::addColumn<bool>("reload");

        QTest::newRow("next step finds the files changed") << false;
        QTest::newRow("reload all solutions") << true;
    }

    // The files of an open window are written again as 4 x 1 x 4 cells: the window takes the
    // new grid before it draws again; its plane is laid out anew, so its point goes, and its
    // anchor stays on the cell nearest to its own.
    void seriesRewrittenOnASmallerGrid()
    {
        QFETCH(bool, reload);

        const QString folder = dir.filePath(QStringLiteral("rewritten%1").arg(++series));
        QDir().mkpath(folder);
        // Each value is base + 100 * step + cell index, so the colour range tells which set of
        // files and which step was read. Stops at the first file that cannot be written and
        // returns false.
        auto writeSeries = [&folder](int side, float base) {
            for (int step = 0; step < 3; ++step) {
                QVector<float> values;
                for (int i = 0; i < side * side; ++i)
                    values.append(base + 100 * step + i);
                if (!writeFile(folder + QStringLiteral("/run_%1.vtk").arg(step),
                               vtkFile(side, 1, side, float(step), true, true, {{"frac", "float", values}})))
                    return false;
            }
            return true;
        };
        QVERIFY(writeSeries(64, 0));
        QVERIFY(window->loadMdiFiles({folder + QStringLiteral("/run_0.vtk")}));
        drain();
        const QList<ImageWidget*> members = window->getGroupMembers(false, false, false);
        QCOMPARE(members.size(), 1);
        ImageWidget* w = members.first();
        ImageHandler* h = w->getImageHandler();
        QCOMPARE(h->getDimensions()[0], 64);
        // The point and the anchor's head are put on a cell that exists in the 64 x 1 x 64 grid
        // but lies outside the later 4 x 1 x 4 one.
        w->addEdxPoint(60, 0, 50);
        const QPointF onCell = h->cellCentre(h->planeCell(60, 0, 50));
        Anchor* anchor = w->addAnchor(onCell, onCell + QPointF(10, 0));

        QVERIFY(writeSeries(4, 1000));
        // Seconds count: the change must show in the modification time.
        QFile first(folder + QStringLiteral("/run_0.vtk"));
        // Opened for reading and writing because setFileTime() needs an open file, while opening
        // for writing alone would truncate the one just written.
        QVERIFY(first.open(QIODevice::ReadWrite));
        QVERIFY(first.setFileTime(QDateTime::currentDateTime().addSecs(100), QFileDevice::FileModificationTime));
        first.close();
        if (reload)
            window->resetTimestepsSlot();
        else
            animation->getForwardAction()->trigger();
        drain();

        const int* dims = h->getDimensions();
        QCOMPARE(QVector<int>({dims[0], dims[1], dims[2]}), QVector<int>({4, 1, 4}));
        QVERIFY2(w->getWindowInfo(false).contains("4x1x4 cells"), qPrintable(w->getWindowInfo(false)));
        // The two ways of refreshing may end on different steps, so the expected range is derived
        // from the step now shown. At step 1 it is 1100 to 1115, for the 16 cells of the new grid.
        const float base = 1000.f + 100.f * float(h->getTimestep());
        QCOMPARE(h->getColorRange().minValue(), double(base));
        QCOMPARE(h->getColorRange().maxValue(), double(base + 15));
        QVERIFY(w->getEdxCells()->isEmpty());
        int cell[3];
        h->planeCellCoordinates(QPoint(int(anchor->headCell.x()), int(anchor->headCell.y())), cell, true);
        // The head was on cell 60, 0, 50; the new grid ends at index 3 in both directions, so the
        // far corner is expected.
        QCOMPARE(QVector<int>({cell[0], cell[1], cell[2]}), QVector<int>({3, 0, 3}));
    }

    // The series 0, 10, 20 and 0, 5, 10, 15, 20 share three times, and each of these is listed
    // once.
    void timeListIsTheUnionOfTheGroupsTimes()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        QCOMPARE(items(), QStringList({"0", "5", "10", "15", "20"}));
        QCOMPARE(window->getTimeBox()->currentText(), QString("0"));
    }

    // A step file that came or went is in the time list after "Reload all solutions".
    void reloadRebuildsTheTimeList_data()
    {
        QTest::addColumn<bool>("idMode");
        QTest::addColumn<bool>("addStep");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("current");
        QTest::newRow("times, step added") << false << true << QStringList({"0", "10", "20", "30"}) << "20";
        QTest::newRow("times, step removed") << false << false << QStringList({"0", "10"}) << "10";
        QTest::newRow("ids, step added") << true << true << QStringList({"1", "2", "3", "4"}) << "3";
        QTest::newRow("ids, step removed") << true << false << QStringList({"1", "2"}) << "2";
    }

    void reloadRebuildsTheTimeList()
    {
        QFETCH(bool, idMode);
        QFETCH(bool, addStep);
        QFETCH(QStringList, listed);
        QFETCH(QString, current);

        const QString first = vtkSeries({0, 10, 20});
        QVERIFY(window->loadMdiFiles({first}));
        drain();
        setIdMode(idMode);
        // Going to the last step first makes the removed file the one being shown, so the
        // selection has to fall back to 10, or id 2. When a file is added instead, the window
        // stays at 20, or id 3, and does not jump to the new end.
        action(3)->trigger();
        drain();
        QCOMPARE(items().size(), 3);

        const QString folder = QFileInfo(first).absolutePath();
        if (addStep) {
            // The added member has the same 4 x 2 x 3 grid as the others, hence 24 values.
            const QVector<VtkBlock> blocks = {{QStringLiteral("frac"), QStringLiteral("float"), stepValues(24, 3)}};
            QVERIFY(writeFile(folder + QStringLiteral("/run_3.vtk"), vtkFile(4, 2, 3, 30, false, true, blocks)));
        } else {
            QVERIFY(QFile::remove(folder + QStringLiteral("/run_2.vtk")));
        }
        QMenu* file = window->getFileMenu();
        QAction* reload = nullptr;
        // The entry is found by the start of its text, so whatever follows in the label does not
        // matter. If none matches, the pointer stays null and the check below ends the test.
        for (QAction* entry : file->actions())
            if (entry->text().startsWith(QStringLiteral("Reload all solutions")))
                reload = entry;
        QVERIFY(reload);
        reload->trigger();
        drain();
        QCOMPARE(items(), listed);
        QCOMPARE(window->getTimeBox()->currentText(), current);
    }

    void timesAreListedWithSixDigits()
    {
        QVERIFY(window->loadMdiFiles({vtkSeries({0.000123456f, 1234567.f, 2.5f})}));
        drain();
        // The list is sorted by value, not by file order: 2.5 comes from the third file but stands
        // second. 1234567 is rounded to six significant digits.
        QCOMPARE(items(), QStringList({"0.000123456", "2.5", "1.23457e+06"}));
        // The unrounded value must still find its rounded entry. A time that is not listed, such
        // as 7, leaves the box without a selection.
        window->updateTime(1234567.f);
        QCOMPARE(window->getTimeBox()->currentText(), QString("1.23457e+06"));
        window->updateTime(7.f);
        QCOMPARE(window->getTimeBox()->currentIndex(), -1);
    }

    // Each window shows its own step nearest to the one time chosen for the group.
    void stepAcrossWindowsWithDifferentTimes_data()
    {
        QTest::addColumn<int>("firstFrom");
        QTest::addColumn<int>("secondFrom");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("firstTo");
        QTest::addColumn<int>("secondTo");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("logged");
        // Both windows stand at 10. Their next times are 20 and 15, so the group goes to 15. For
        // the first window 15 is halfway between 10 and 20, and the tie goes in the direction of
        // travel, to 20. The previous command mirrors this: of 0 and 5 the larger is taken, and
        // the tie at 5 goes back to 0.
        QTest::newRow("next takes the smaller time") << 1 << 2 << 2 << 2 << 3 << "15" << "timestep next *";
        QTest::newRow("previous takes the larger time") << 1 << 2 << 1 << 0 << 1 << "5" << "timestep previous *";
        QTest::newRow("next from the start") << 0 << 0 << 2 << 1 << 1 << "5" << "timestep next *";
        QTest::newRow("next past a window at its end") << 2 << 3 << 2 << 2 << 4 << "20" << "timestep next *";
        QTest::newRow("first from one window") << 0 << 3 << 0 << 0 << 0 << "0" << "timestep first *";
        QTest::newRow("last") << 0 << 1 << 3 << 2 << 4 << "20" << "timestep last *";
        QTest::newRow("next at the end does nothing") << 2 << 4 << 2 << 2 << 4 << "20" << "";
        QTest::newRow("previous at the start does nothing") << 0 << 0 << 1 << 0 << 0 << "0" << "";
        QTest::newRow("first at the start does nothing") << 0 << 0 << 0 << 0 << 0 << "0" << "";
        QTest::newRow("last at the end does nothing") << 2 << 4 << 3 << 2 << 4 << "20" << "";
    }

    void stepAcrossWindowsWithDifferentTimes()
    {
        QFETCH(int, firstFrom);
        QFETCH(int, secondFrom);
        QFETCH(int, type);
        QFETCH(int, firstTo);
        QFETCH(int, secondTo);
        QFETCH(QString, shown);
        QFETCH(QString, logged);

        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        place(pair[0], firstFrom);
        place(pair[1], secondFrom);
        // place() leaves the time box as it was. The rows where nothing moves still expect the
        // time of the placed steps, so the box is brought up to date before the command. The log
        // is cleared next so that just the command's own line counts.
        window->updateAnimationToolbar();
        console.lines.clear();

        action(type)->trigger();
        drain();
        QCOMPARE(steps(pair), QList<int>({firstTo, secondTo}));
        QCOMPARE(window->getTimeBox()->currentText(), shown);
        // An empty expectation means that no line was logged, not one empty line.
        QCOMPARE(stepLines(), logged.isEmpty() ? QStringList() : QStringList({logged}));
    }

    void stepCommandsReachEveryStep_data()
    {
        // Each series: the times of its members. cutLast: the first series' last member is empty when
        // the series is opened. Commands: f first, p previous, n next, l last, a play, w the empty member
        // written whole with its time. Stands: after each command that moved, the windows' steps and the
        // time shown.
        QTest::addColumn<QStringList>("series");
        QTest::addColumn<bool>("cutLast");
        QTest::addColumn<QString>("commands");
        QTest::addColumn<QStringList>("stands");
        // Steps 1 and 2 share the time 1.5. Each needs a command of its own in both directions, so
        // the index changes while the time shown stays the same.
        const QStringList forthAndBack{"1 @ 1.5", "2 @ 1.5", "3 @ 3.5", "2 @ 1.5", "1 @ 1.5", "0 @ 0.5"};
        QTest::newRow("two steps of one time") << QStringList{"0.5 1.5 1.5 3.5"} << false << "nnnppp" << forthAndBack;
        QTest::newRow("last of two steps of one time") << QStringList{"0 1 2 2"} << false << "l"
                                                       << QStringList{"3 @ 2"};
        // The empty member still counts as a step: the second next reaches index 2 and previous
        // leaves it again.
        QTest::newRow("newest member cut") << QStringList{"0.5 1.5 1.5"} << true << "nnpp"
                                           << QStringList{"1 @ 1.5", "2 @ 1.5", "1 @ 1.5", "0 @ 0.5"};
        // The second window has one step at time 1 and waits there while the first goes through
        // its two. The third next then moves both to time 2.
        QTest::newRow("two windows") << QStringList{"0 1 1 2", "0 1 2"} << false << "nnnppp"
                                     << QStringList{"1 1 @ 1", "2 1 @ 1", "3 2 @ 2", "2 1 @ 1", "1 1 @ 1", "0 0 @ 0"};
        QTest::newRow("every step at time zero") << QStringList{"0 0 0"} << false << "nnppl"
                                                 << QStringList{"1 @ 0", "2 @ 0", "1 @ 0", "0 @ 0", "2 @ 0"};
        QTest::newRow("play") << QStringList{"0.5 1.5 1.5 3.5"} << false << "a"
                              << QStringList{"1 @ 1.5", "2 @ 1.5", "3 @ 3.5"};
        QTest::newRow("play, two windows") << QStringList{"0 1 1 2", "0 1 2"} << false << "a"
                                           << QStringList{"1 1 @ 1", "2 1 @ 1", "3 2 @ 2"};
        // Writing the file logs no step command, so the four letters give three stands. The second
        // next comes after the file is whole and shows its time, 2.
        QTest::newRow("cut member written whole") << QStringList{"0 1 2"} << true << "nwnp"
                                                  << QStringList{"1 @ 1", "2 @ 2", "1 @ 1"};
    }

    // A step command never passes over a step that shares its time with another.
    void stepCommandsReachEveryStep()
    {
        QFETCH(QStringList, series);
        QFETCH(bool, cutLast);
        QFETCH(QString, commands);
        QFETCH(QStringList, stands);

        QStringList files;
        // Kept because the w command rewrites the last member of the first series and needs the
        // time it was meant to have.
        QVector<float> firstTimes;
        for (const QString& text : series) {
            QVector<float> times;
            for (const QString& t : text.split(QLatin1Char(' ')))
                times.append(t.toFloat());
            if (files.isEmpty())
                firstTimes = times;
            // The argument is evaluated before the append, so the list is still empty for the
            // first series and for that one alone.
            files.append(vtkSeries(times, 3, cutLast && files.isEmpty()));
        }
        QVERIFY(window->loadMdiFiles(files));
        drain();
        const QList<ImageWidget*> members = window->getGroupMembers(false, false, false);
        QCOMPARE(members.size(), series.size());

        // Builds text such as "2 1 @ 1": the step of each window in group order, then the time in
        // the box.
        stepConsole.where = [&] {
            QStringList text;
            for (int step : steps(members))
                text.append(QString::number(step));
            return text.join(QLatin1Char(' ')) + QStringLiteral(" @ ") + window->getTimeBox()->currentText();
        };
        stepConsole.stands.clear();
        // Started after loading has finished, so that the stands begin with the first command.
        ScriptEditorWidget::startRecording(&stepConsole);
        for (const QChar command : commands) {
            if (command == QLatin1Char('w')) {
                const int last = firstTimes.size() - 1;
                QVERIFY(writeFile(QFileInfo(files.first()).absolutePath() + QStringLiteral("/run_%1.vtk").arg(last),
                                  vtkMember(firstTimes.at(last), last)));
                continue;
            }
            if (command == QLatin1Char('a'))
                animation->getPlayAction()->trigger();
            else
                action(QStringLiteral("fpnl").indexOf(command))->trigger();
            drain();
        }
        // Recording ends before the comparison, because a failing QCOMPARE returns at once and the
        // function above refers to locals of this test.
        ScriptEditorWidget::stopRecording(&stepConsole);
        QCOMPARE(stepConsole.stands, stands);
    }

    void stepsThroughTheWholeGroup()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        QList<QList<int>> seen;
        for (int i = 0; i < 5; ++i) {
            animation->getForwardAction()->trigger();
            // The steps are read without draining: the index has to change within the trigger
            // itself, even if the data arrives later. The fifth trigger finds the group at its
            // end, so five entries are seen but four lines logged.
            seen.append(steps(pair));
        }
        drain();
        // The coarser window waits at 10 while the finer one passes 5 and 10.
        QCOMPARE(seen, QList<QList<int>>({{1, 1}, {1, 2}, {2, 3}, {2, 4}, {2, 4}}));
        QCOMPARE(stepLines().size(), 4);
    }

    void singleWindowLogsItsId()
    {
        QVERIFY(window->loadMdiFiles({vtkSeries({0, 1})}));
        QVERIFY(window->loadMdiFiles({vtkSeries({0, 1, 2})}));
        drain();
        // The second file joins the first one's group; only it stays active.
        const QList<ImageWidget*> all = window->getGroupMembers(false, true, false);
        QCOMPARE(all.size(), 2);
        // With the first window out of the group, the command applies to one window. Its log line
        // then names that window's id where a command to several windows has a star.
        all.first()->setGrouped(false);
        ImageWidget* single = all.last();

        animation->getForwardAction()->trigger();
        drain();
        QCOMPARE(stepLines(), QStringList({QStringLiteral("timestep next %1").arg(single->getID())}));
        QCOMPARE(single->getImageHandler()->getTimestep(), 1);
        QCOMPARE(all.first()->getImageHandler()->getTimestep(), 0);
    }

    void idModeListsStepNumbers()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        setIdMode(true);
        QVERIFY(animation->isIdMode());
        // Already at the start: moves nothing, but counts the ids from 1 again.
        animation->getFirstStepAction()->trigger();
        // There are as many ids as the longest series has steps. An id is the step index plus one,
        // and a window with fewer steps stays at its last one: id 5 is index 4 in the fine window
        // and index 2 in the coarse one.
        QCOMPARE(items(), QStringList({"1", "2", "3", "4", "5"}));
        QCOMPARE(window->getTimeBox()->currentIndex(), 0);

        animation->getForwardAction()->trigger();
        QCOMPARE(animation->getCurrentId(), 2);
        QCOMPARE(steps(pair), QList<int>({1, 1}));
        QCOMPARE(window->getTimeBox()->currentText(), QString("2"));

        animation->getLaststepAction()->trigger();
        QCOMPARE(animation->getCurrentId(), 5);
        QCOMPARE(steps(pair), QList<int>({2, 4}));
        QCOMPARE(window->getTimeBox()->currentText(), QString("5"));

        animation->getBackwardAction()->trigger();
        // Id 4 leaves the coarse window at index 2. In time mode the same command would go to 15
        // and take that window back to 10.
        QCOMPARE(steps(pair), QList<int>({2, 3}));
        QCOMPARE(stepLines(), QStringList({"timestep next *", "timestep last *", "timestep previous *"}));

        setIdMode(false);
        QVERIFY(!animation->isIdMode());
        QCOMPARE(items(), QStringList({"0", "5", "10", "15", "20"}));
        // Back in time mode the box shows 15, the time of the fine window's step 3, although the
        // coarse window stands at 20.
        QCOMPARE(window->getTimeBox()->currentText(), QString("15"));
    }

    void idAdvancesEvenWhenNothingMoves()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        setIdMode(true);
        animation->getFirstStepAction()->trigger();
        QCOMPARE(animation->getCurrentId(), 1);
        // The windows are moved to their ends behind the counter's back. The next command raises
        // the id from 1 to 2 but does not pull the windows back to index 1, and as nothing moved,
        // nothing is logged.
        place(pair[0], 2);
        place(pair[1], 4);
        console.lines.clear();

        animation->getForwardAction()->trigger();
        QCOMPARE(animation->getCurrentId(), 2);
        QCOMPARE(steps(pair), QList<int>({2, 4}));
        QVERIFY(stepLines().isEmpty());
    }

    void selectingATimeFollowsTheLastWindow()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        // 12.5 is nearest to 10, the third step of the last window; the first window has
        // no fourth step and shows that index too.
        animation->timeSelectedSlot(QStringLiteral("12.5"));
        drain();
        // 12.5 is equally far from 10 and 15, and the earlier step wins. The index found in the
        // last window is applied to both, so the first window shows its time 20 while the last one
        // shows 10. The log counts steps from 1, hence 3 for index 2.
        QCOMPARE(steps(pair), QList<int>({2, 2}));
        QCOMPARE(animation->getCurrentId(), 3);
        QCOMPARE(stepLines(), QStringList({"timestep set * 3"}));
    }

    void activatingAComboEntryJumpsThere()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        // Emitted by hand because textActivated stands for a choice by the user; setting the index
        // from code does not send it.
        emit window->getTimeBox()->textActivated(QStringLiteral("15"));
        drain();
        QCOMPARE(steps(pair), QList<int>({2, 3}));
        QCOMPARE(window->getTimeBox()->currentText(), QString("15"));
        QCOMPARE(stepLines(), QStringList({"timestep set * 4"}));
    }

    void selectingAnIdShowsItEverywhere()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        setIdMode(true);
        emit window->getTimeBox()->textActivated(QStringLiteral("4"));
        drain();
        QCOMPARE(animation->getCurrentId(), 4);
        QCOMPARE(steps(pair), QList<int>({2, 3}));
        QCOMPARE(window->getTimeBox()->currentText(), QString("4"));
        // Unlike the choice of a time, the choice of an id records no step command.
        QVERIFY(stepLines().isEmpty());
    }

    void wheelStepsAreSeparateCommands()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        place(pair[0], 2);
        place(pair[1], 4);
        window->increaseTimestep(-2);
        // From 20 the first step back goes to 15, where the tie takes the coarse window to 10. The
        // second goes to 10, which both windows have, at indices 1 and 2.
        QCOMPARE(steps(pair), QList<int>({1, 2}));
        QCOMPARE(stepLines(), QStringList({"timestep previous *", "timestep previous *"}));

        console.lines.clear();
        // From 10 the group can move just twice, to 15 and to 20. The third step finds the end and
        // leaves no line.
        window->increaseTimestep(3);
        drain();
        QCOMPARE(steps(pair), QList<int>({2, 4}));
        QCOMPARE(stepLines(), QStringList({"timestep next *", "timestep next *"}));
    }

    // The plane box lists the planes in the order y, z, x, which differs from the axis numbers.
    // The depths fit the 4 x 2 x 4 grid loaded below, where y has just the indices 0 and 1.
    void cuttingPlaneFollowsTheGroup_data()
    {
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("planeIndex");
        QTest::newRow("y") << 1 << 1 << 0;
        QTest::newRow("z") << 2 << 2 << 1;
        QTest::newRow("x") << 0 << 3 << 2;
    }

    void cuttingPlaneFollowsTheGroup()
    {
        QFETCH(int, axis);
        QFETCH(int, depth);
        QFETCH(int, planeIndex);
        QVERIFY(window->loadMdiFiles({vtkSeries({0, 1}, 4)}));
        drain();
        ImageHandler* handler = window->getGroupMembers(false, false, false).first()->getImageHandler();
        handler->setConstDimension(axis);
        QVERIFY(handler->setDepth(depth));
        console.lines.clear();
        window->updateAnimationToolbar();
        // Setting the tool bars repeats no user action: the depth change inside records nothing.
        QVERIFY(console.lines.isEmpty());
        // Recording has to be on again after the update, or later user actions would be missing
        // from the log.
        QVERIFY(ScriptEditorWidget::active);
        QCOMPARE(handler->getDepth(), depth);
        QCOMPARE(window->getCuttingPlane()->getPlaneBox()->currentIndex(), planeIndex);
        // The handler counts depths from 0, the spin box from 1.
        QCOMPARE(window->getCuttingPlane()->getDepthBox()->value(), depth + 1);
        QCOMPARE(window->getCuttingPlane()->getDepthBox()->minimum(), 1);
    }

    void emptyGroupKeepsTheComboEmpty()
    {
        window->updateAnimationToolbar();
        QCOMPARE(window->getTimeBox()->count(), 0);
        animation->getForwardAction()->trigger();
        QVERIFY(stepLines().isEmpty());
    }

    void playRunsOneFramePerStepAndKeepsTheStopIcon()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        const QImage play = pixels(QIcon(g_play_16_icon));
        const QImage stop = pixels(QIcon(g_stop_16_icon));
        // If both icons rendered alike, the icon checks below would prove nothing.
        QVERIFY(play != stop);

        // Returns when the run has played as many frames as the longest series has steps.
        animation->getPlayAction()->trigger();
        drain();
        QCOMPARE(steps(pair), QList<int>({2, 4}));
        QCOMPARE(stepLines(), QStringList({"timestep next *", "timestep next *", "timestep next *",
                                             "timestep next *"}));
        // The run is over but play remains switched on, and with it the stop icon. A second
        // trigger is needed to switch it off.
        QVERIFY(animation->isPlaying());
        QCOMPARE(pixels(animation->getPlayAction()->icon()), stop);

        animation->getPlayAction()->trigger();
        QVERIFY(!animation->isPlaying());
        QCOMPARE(pixels(animation->getPlayAction()->icon()), play);
    }

    void stopDuringThePauseEndsTheRun()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        // With no pause the event loop would not run between frames, and the timer below could not
        // fire during the run.
        Animation::animationTime = 200;
        bool stopped = false;
        // Fires inside the first pause, which keeps the event loop running.
        QTimer::singleShot(0, this, [&] {
            // A failure here leaves the lambda alone. The flag then stays false, and the check
            // after the run fails the test.
            QVERIFY(animation->isPlaying());
            animation->getPlayAction()->trigger();
            stopped = true;
        });
        animation->getPlayAction()->trigger();
        QVERIFY(stopped);
        QVERIFY(!animation->isPlaying());
        drain();
        // One step was made before the pause, to time 5: index 1 in the fine window, and the tie
        // goes forward to 10 in the coarse one.
        QCOMPARE(steps(pair), QList<int>({1, 1}));
        QCOMPARE(stepLines(), QStringList({"timestep next *"}));
    }

    void stepByHandDuringThePause()
    {
        const QList<ImageWidget*> pair = loadPair();
        QVERIFY(!pair.isEmpty());
        Animation::animationTime = 200;
        QTimer::singleShot(0, this, [&] {
            animation->getLaststepAction()->trigger();
            animation->getPlayAction()->trigger();
        });
        animation->getPlayAction()->trigger();
        drain();
        QCOMPARE(steps(pair), QList<int>({2, 4}));
        // One frame is played, then the jump to the end by hand. No further next may follow, since
        // play was stopped within the same pause.
        QCOMPARE(stepLines(), QStringList({"timestep next *", "timestep last *"}));
    }

    void pauseLastsTheAnimationTime()
    {
        bool ran = false;
        QTimer::singleShot(0, this, [&] { ran = true; });
        // The time is still zero from init(), so the pause returns without running events and the
        // timer stays pending. It fires in the longer pause below.
        animation->delay();
        QVERIFY(!ran);

        Animation::animationTime = 150;
        QElapsedTimer clock;
        clock.start();
        animation->delay();
        // Events ran during the pause, which a correction of the clock of day neither cuts short nor stretches.
        QVERIFY(ran);
        QVERIFY(clock.elapsed() >= 150);
    }
};

// Supplies main() with an application object and runs the private slots as tests. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TstAnimation)
#include "tst_animation.moc"
