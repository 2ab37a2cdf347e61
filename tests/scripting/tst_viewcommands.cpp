/*
 * Runs script lines against a real main window and compares the resulting state of its image
 * windows. A typical test writes and loads small series with open(), executes a line with run(),
 * and asks depths(), steps() or the image handler's getters what changed. Others drive the tool
 * bars, record the lines they log and replay them from the same starting state. The main window,
 * the message sink and the recording console are shared by the tests; initTestCase() creates the
 * window and cleanup() resets it after each test row. Script lines count planes and steps from 1,
 * the handlers from 0.
 */
#include "animation.h"
#include "cache.h"
#include "cacheelement.h"
#include "cuttingplane.h"
#include "dataset.h"
#include "fixtures.h"
#include "groupwidget.h"
#include "hotkeyaction.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scripteditor.h"
#include "scripteditorwidget.h"
#include "scriptinterpreter.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QComboBox>
#include <QDir>
#include <QHash>
#include <QRegularExpression>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <cmath>
#include <memory>

using namespace Fixtures;

// The cutting-plane, time-step, repeat, vector, length-scale and information-box lines, run
// against a real main window.
class TstViewCommands : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Gives each series a folder of its own, so opening two windows in a test yields two files and
    // two datasets rather than one shared by both.
    int series = 0;
    std::unique_ptr<TestMessageSink> sink;
    // Shared by the recording tests. Because it outlives a single test, cleanup() unregisters it
    // and empties its lines, also when a failed check has left a test before its own
    // stopRecording().
    TestRecordingConsole console;

    // A native 3 x 4 x 2 series opened into the current group; y is the constant axis at first,
    // so there are 4 planes.
    ImageWidget* open(int steps = 3)
    {
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        // The value names its cell and step: x = 2, y = 3, z = 1 in step 2 gives 2 + 9 + 12 + 200
        // = 223. The 24 cells of a step add 0 to 23, so the steps, 100 apart, share no value.
        const QString path = writeNativeSeries(
            folder, 3, 4, 2, [](int x, int y, int z, int s) { return float(x + 3 * y + 12 * z + 100 * s); }, steps);
        return openAndDrain(main, path);
    }

    static bool run(const QString& line) { return runScriptLine(line); }

    static QList<int> errors(const QString& line) { return scriptLineErrors(line); }

    static QList<int> depths(const QList<ImageWidget*>& windows)
    {
        QList<int> result;
        for (ImageWidget* w : windows)
            result.append(w->getImageHandler()->getDepth());
        return result;
    }

    static QList<int> steps(const QList<ImageWidget*>& windows)
    {
        QList<int> result;
        for (ImageWidget* w : windows)
            result.append(w->getImageHandler()->getTimestep());
        return result;
    }

private slots:
    // The environment is set up before the main window is created. A failed check here makes Qt
    // Test skip the test functions, so they can use main without testing it.
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase()
    {
        QVERIFY(stopTestMainWindow(main, sink));
    }

    // Qt Test calls this after each data row, also after a failed one. Recording stops first, so
    // nothing the reset does can add lines to the console.
    void cleanup()
    {
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        QVERIFY(resetTestMainWindow(main));
    }

    // The expected list holds zero-based argument positions, counted after the subcommand. A
    // missing argument is reported at the place it should have had: vector show 1 2 lacks its
    // third word, hence 2. A surplus word is reported at its own place: timestep first takes one
    // argument, so in timestep first 1 2 position 1 is bad.
    void checks_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<int>>("bad");

        QTest::newRow("3d next bare") << "3d next" << QList<int>{};
        QTest::newRow("3d set without depth") << "3d set *" << QList<int>{1};
        QTest::newRow("3d set star depth") << "3d set 1 *" << QList<int>{1};
        QTest::newRow("3d plane capital") << "3d plane * XY" << QList<int>{1};
        QTest::newRow("timestep set two bad") << "timestep set x y" << QList<int>{0, 1};
        QTest::newRow("timestep surplus") << "timestep first 1 2" << QList<int>{1};
        QTest::newRow("repeat too many") << "repeat horizontal 4" << QList<int>{0};
        QTest::newRow("repeat none") << "repeat vertical 0" << QList<int>{0};
        QTest::newRow("repeat star mirror") << "repeat horizontal 2 *" << QList<int>{};
        QTest::newRow("repeat bad mirror") << "repeat horizontal 2 True" << QList<int>{1};
        QTest::newRow("vector color without prefix") << "vector color ff0000" << QList<int>{0};
        QTest::newRow("vector cutoff bare") << "vector cutoff" << QList<int>{};
        QTest::newRow("vector cutoff word") << "vector cutoff low" << QList<int>{0};
        QTest::newRow("vector show star") << "vector show * 1 2" << QList<int>{0};
        QTest::newRow("vector show missing") << "vector show 1 2" << QList<int>{2};
        QTest::newRow("vector type") << "vector type dots" << QList<int>{0};
        QTest::newRow("lengthscale length bare") << "lengthscale length" << QList<int>{};
        QTest::newRow("lengthscale length nm") << "lengthscale length * 500 true" << QList<int>{};
        QTest::newRow("lengthscale length real") << "lengthscale length * 1.5" << QList<int>{1};
        QTest::newRow("lengthscale position") << "lengthscale position * up" << QList<int>{1};
        QTest::newRow("lengthscale show star") << "lengthscale show * *" << QList<int>{1};
        // With the window left out, true is read as the window and the state is missing, so both
        // positions are bad.
        QTest::newRow("infobox show without window") << "infobox show true" << QList<int>{0, 1};
        QTest::newRow("infobox content two words") << "infobox content * \"$W at $Ts\"" << QList<int>{};
        QTest::newRow("infobox position") << "infobox position * middle" << QList<int>{1};
        QTest::newRow("infobox size missing") << "infobox size 0" << QList<int>{1};
    }

    void checks()
    {
        QFETCH(QString, line);
        QFETCH(QList<int>, bad);
        QCOMPARE(errors(line), bad);
    }

    // The editor explains exactly the positions that the checks read.
    void descriptorsMatchChecks()
    {
        for (const QString& cmd : QStringList{"3d", "timestep", "repeat", "vector", "lengthscale", "infobox"}) {
            for (const QString& sub : ScriptInterpreter::args(cmd)) {
                const QList<QStringList> entries = ScriptInterpreter::args(cmd, sub);
                QVERIFY2(!entries.isEmpty(), qPrintable(cmd + " " + sub));
                // One word per entry passes; a surplus one after them does not.
                const QHash<QString, QString> samples = {
                    {"Integer", "1"}, {"Real value", "0.5"}, {"0xRRGGBB", "0xff"}, {"", "true"}};
                // The second element of an entry names the argument's type. If samples lacks it,
                // the text itself is used as the word, which works where the description is a
                // literal choice.
                QStringList words;
                for (const QStringList& e : entries)
                    words.append(samples.value(e.value(1), e.value(1)));
                QCOMPARE(ScriptInterpreter::test(cmd, sub, words), QList<int>{});
                // With n entries the words fill positions 0 to n - 1, so the added word stands at
                // position n, and that one alone is expected as bad.
                QCOMPARE(ScriptInterpreter::test(cmd, sub, words + QStringList{"1"}), QList<int>{entries.size()});
            }
        }
    }

    void planeMovesEveryActiveWindow()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        QVERIFY(run("3d next"));
        QCOMPARE(depths({a, b}), QList<int>({1, 1}));
        QVERIFY(run("3d previous *"));
        QCOMPARE(depths({a, b}), QList<int>({0, 0}));
        QVERIFY(run(QString("3d set %1 4").arg(b->getID())));
        QCOMPARE(depths({a, b}), QList<int>({0, 3}));
        // Negative window numbers count back from the last window: with two open, -1 is b and -2
        // is a.
        QVERIFY(run("3d set -2 3"));
        QCOMPARE(depths({a, b}), QList<int>({2, 3}));
    }

    // The first window out of range stops the command; those before keep their new plane.
    void planeOutOfRangeFails()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        ImageWidget* c = open();
        QVERIFY(a && b && c);
        // Depth 3 is the last plane, so next fails at b. By then a has moved from 0 to 1, and c,
        // after b, is not reached.
        b->getImageHandler()->setDepth(3);
        QVERIFY(!run("3d next"));
        QCOMPARE(depths({a, b, c}), QList<int>({1, 3, 0}));
        // A refused depth still takes effect at the nearest plane: 0 lies below the first plane,
        // so the line fails and a goes from 1 to depth 0.
        QVERIFY(!run(QString("3d set %1 0").arg(a->getID())));
        QCOMPARE(depths({a, b, c}), QList<int>({0, 3, 0}));
    }

    void planeWithoutTargetFails()
    {
        ImageWidget* a = open();
        ImageWidget* inactive = open();
        QVERIFY(a && inactive);
        inactive->setGrouped(false);
        QVERIFY(!run(QString("3d set %1 2").arg(inactive->getID())));
        QVERIFY(!run("3d next 99"));
        QCOMPARE(depths({a, inactive}), QList<int>({0, 0}));
        // Choosing the orientation succeeds without a target.
        QVERIFY(run("3d plane 99 xy"));
    }

    // The console sets the tool bars after every line: they show the reference window's plane
    // (the one with the most steps, the first of a tie) and move no window.
    void planeLinesMoveOnlyTheNamedWindow_data()
    {
        QTest::addColumn<bool>("sameSteps");
        QTest::addColumn<bool>("nameReference");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("depth");
        for (bool same : {true, false}) {
            for (bool reference : {true, false}) {
                const QString how = QString(same ? "equal steps" : "different steps") + (reference ? ", reference" : ", other");
                QTest::addRow("set, %s", qPrintable(how)) << same << reference << QStringList{"3d set %1 3"} << 1 << 2;
                QTest::addRow("next and previous, %s", qPrintable(how))
                    << same << reference << QStringList{"3d set %1 2", "3d next %1", "3d previous %1"} << 1 << 1;
                // In xy, z is the constant axis and has only two planes: set 2 reaches depth 1,
                // the last, and previous goes back to 0. In the row above, set 2 gives depth 1,
                // next 2 and previous 1.
                QTest::addRow("plane, %s", qPrintable(how))
                    << same << reference << QStringList{"3d plane %1 xy", "3d set %1 2", "3d previous %1"} << 2 << 0;
            }
        }
    }

    void planeLinesMoveOnlyTheNamedWindow()
    {
        QFETCH(bool, sameSteps);
        QFETCH(bool, nameReference);
        QFETCH(QStringList, lines);
        QFETCH(int, axis);
        QFETCH(int, depth);
        ImageWidget* a = open();
        ImageWidget* b = open(sameSteps ? 3 : 4);
        QVERIFY(a && b);
        ImageWidget* reference = sameSteps ? a : b;
        ImageWidget* named = nameReference ? reference : (reference == a ? b : a);
        ImageWidget* other = named == a ? b : a;
        // Depth 3 differs from the depths 0, 1 and 2 that the rows expect of the named window, so
        // the other window being pulled along would show.
        QVERIFY(other->getImageHandler()->setDepth(3));
        main->updateAnimationToolbar();

        for (QString& line : lines)
            line = line.arg(named->getID());
        // The lines go through a console's apply() instead of run(), because the tool bar update
        // after each line is what could move the other window. This local console hides the
        // recording one of the class.
        ScriptEditorWidget console;
        console.apply(lines, 0, lines.size());
        for (int i = 0; i < lines.size(); ++i)
            QCOMPARE(console.getEditor()->getExec(i), int(ScriptEditor::Done));
        // A failed QCOMPARE only returns from this lambda, not from the test, so each call is
        // followed by a look at currentTestFailed().
        auto check = [&] {
            QCOMPARE(named->getImageHandler()->getConstDimension(), axis);
            QCOMPARE(named->getImageHandler()->getDepth(), depth);
            QCOMPARE(other->getImageHandler()->getConstDimension(), 1);
            QCOMPARE(other->getImageHandler()->getDepth(), 3);
        };
        check();
        QVERIFY(!QTest::currentTestFailed());
        QSpinBox* box = main->getCuttingPlane()->getDepthBox();
        QCOMPARE(box->value(), reference->getImageHandler()->getDepth() + 1);
        QCOMPARE(main->getCuttingPlane()->getPlaneBox()->currentText(),
                 QString(reference->getImageHandler()->getConstDimension() == 2 ? "XY" : "XZ"));

        // Steps rebuild the tool bars too.
        main->getAnimation()->getForwardAction()->trigger();
        QVERIFY(drainLoaders());
        QCOMPARE(steps({a, b}), QList<int>({1, 1}));
        check();
        QVERIFY(!QTest::currentTestFailed());

        // The depth box and the plane actions still move the whole group.
        const int chosen = box->value() == 1 ? 2 : 1;
        // A spin box signals only a changed value, so chosen differs from the one shown. It is 1
        // or 2, which exists in either orientation, as xy has just two planes.
        box->setValue(chosen);
        QCOMPARE(depths({a, b}), QList<int>({chosen - 1, chosen - 1}));
        main->getCuttingPlane()->yzPlaneSlot();
        QCOMPARE(a->getImageHandler()->getConstDimension(), 0);
        QCOMPARE(b->getImageHandler()->getConstDimension(), 0);
    }

    // A window moved into a group meets it at the depth of the group's reference window (the
    // first with the most steps among those already there); nobody else moves.
    void movedWindowTakesTheGroupsDepth_data()
    {
        // The depths are set to 2 for the first window, 3 for the second and 1 for the one moved.
        // Four steps make the second window the reference, so 3 is expected; five steps in the
        // newcomer change nothing, since it is not yet a member when the reference is chosen.
        QTest::addColumn<int>("secondSteps");
        QTest::addColumn<int>("movedSteps");
        QTest::addColumn<bool>("emptyTarget");
        QTest::addColumn<int>("depth");
        QTest::newRow("first window's depth") << 3 << 3 << false << 2;
        QTest::newRow("depth of the window with more steps") << 4 << 3 << false << 3;
        QTest::newRow("newcomer with the most steps follows too") << 3 << 5 << false << 2;
        QTest::newRow("empty group: keeps its own") << 3 << 3 << true << 1;
    }

    void movedWindowTakesTheGroupsDepth()
    {
        QFETCH(int, secondSteps);
        QFETCH(int, movedSteps);
        QFETCH(bool, emptyTarget);
        QFETCH(int, depth);
        ImageWidget* a = open();
        ImageWidget* b = open(secondSteps);
        QVERIFY(a && b);
        const int home = a->getGroup();
        QCOMPARE(b->getGroup(), home);
        main->createGroup(1);
        ImageWidget* moved = open(movedSteps);
        QVERIFY(moved);
        QVERIFY(moved->getGroup() != home);
        const int target = emptyTarget ? main->createGroup(1)->getGroupId() : home;
        QVERIFY(a->getImageHandler()->setDepth(2));
        QVERIFY(b->getImageHandler()->setDepth(3));
        QVERIFY(moved->getImageHandler()->setDepth(1));

        ScriptEditorWidget::startRecording(&console);
        console.lines.clear();
        QVERIFY(run(QStringLiteral("window group %1 %2").arg(moved->getID()).arg(target)));
        ScriptEditorWidget::stopRecording(&console);
        QVERIFY(drainLoaders());
        QCOMPARE(moved->getGroup(), target);
        QCOMPARE(depths({a, b, moved}), QList<int>({2, 3, depth}));
        // Taking over the depth writes no 3d line of its own; the window group line brings it
        // about again when it is replayed.
        QCOMPARE(console.lines.filter(QRegularExpression("^3d ")), QStringList());
    }

    void planeOrientation_data()
    {
        // The axis is the one held constant: 0 for x, 1 for y, 2 for z, so each word names the two
        // axes that remain.
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("axis");
        QTest::newRow("xy") << "xy" << 2;
        QTest::newRow("xz") << "xz" << 1;
        QTest::newRow("yz") << "yz" << 0;
    }

    void planeOrientation()
    {
        QFETCH(QString, word);
        QFETCH(int, axis);
        ImageWidget* a = open();
        ImageWidget* inactive = open();
        QVERIFY(a && inactive);
        inactive->setGrouped(false);
        a->getImageHandler()->setDepth(2);
        QVERIFY(run("3d plane * " + word));
        QCOMPARE(a->getImageHandler()->getConstDimension(), axis);
        QCOMPARE(inactive->getImageHandler()->getConstDimension(), 1);
        // xz is the orientation at the start, so that row changes nothing and makes no claim about
        // the depth. The others start at plane 0; the old depth 2 would not even exist along z,
        // which has two planes.
        if (axis != 1)
            QCOMPARE(a->getImageHandler()->getDepth(), 0);
    }

    // Takes both windows through three steps each: last puts both at 2, previous with a's number
    // moves only a to 1, set * 1 brings both to 0, and next -1 moves b, the last window, to 1.
    void timestepCommands()
    {
        ImageWidget* a = open(3);
        ImageWidget* b = open(3);
        QVERIFY(a && b);
        main->updateAnimationToolbar();
        QVERIFY(run("timestep last"));
        QCOMPARE(steps({a, b}), QList<int>({2, 2}));
        QCOMPARE(main->getTimeBox()->currentText(), QString("1"));
        QVERIFY(run(QString("timestep previous %1").arg(a->getID())));
        QCOMPARE(steps({a, b}), QList<int>({1, 2}));
        QVERIFY(run("timestep set * 1"));
        QCOMPARE(steps({a, b}), QList<int>({0, 0}));
        QCOMPARE(main->getTimeBox()->currentText(), QString("0"));
        QVERIFY(run("timestep next -1"));
        QCOMPARE(steps({a, b}), QList<int>({0, 1}));
        QVERIFY(run("timestep first"));
        QCOMPARE(steps({a, b}), QList<int>({0, 0}));
    }

    // A window at its last step stops the command: those after it keep their step.
    void timestepPastTheEndFails()
    {
        ImageWidget* a = open(3);
        ImageWidget* shorter = open(2);
        ImageWidget* c = open(3);
        QVERIFY(a && shorter && c);
        for (ImageWidget* w : {a, shorter, c})
            w->getImageHandler()->setTimestep(1);
        QVERIFY(!run("timestep next"));
        QCOMPARE(steps({a, shorter, c}), QList<int>({2, 1, 1}));
        QVERIFY(!run(QString("timestep set %1 0").arg(c->getID())));
        // The number is the smallest int, so taking 1 off it to get a zero-based step would
        // overflow. The line has to fail like any other step out of range.
        QVERIFY(!run(QString("timestep set %1 -2147483648").arg(c->getID())));
    }

    void timestepOfAnotherGroupChangesNothing()
    {
        ImageWidget* elsewhere = open(3);
        QVERIFY(elsewhere);
        main->createGroup(1);
        ImageWidget* here = open(3);
        QVERIFY(here);
        elsewhere->getImageHandler()->setTimestep(1);
        QVERIFY(run(QString("timestep first %1").arg(elsewhere->getID())));
        QCOMPARE(elsewhere->getImageHandler()->getTimestep(), 1);
    }

    // The animation tool bar steps on from where the script's step lines left the window,
    // also when a line failed on the range rule. Steps are 0-based: the one after the lines,
    // then one after each key (n Next, p Previous).
    void timestepLinesThenToolbar_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QList<int>>("shown");
        QTest::newRow("set, then next, next, previous")
            << QStringList{"timestep set * 4"} << "nnp" << QList<int>{3, 4, 5, 4};
        QTest::newRow("three next, then next")
            << QStringList{"timestep next *", "timestep next *", "timestep next *"} << "n" << QList<int>{3, 4};
        // The window has steps 0 to 5. Step 99 is refused but leaves it at 5; Next has nowhere to
        // go and stays there, and Previous gives 4.
        QTest::newRow("set past the end, then next, previous")
            << QStringList{"timestep set * 99"} << "np" << QList<int>{5, 5, 4};
        QTest::newRow("last, previous, then next")
            << QStringList{"timestep last *", "timestep previous *"} << "n" << QList<int>{4, 5};
    }

    void timestepLinesThenToolbar()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, keys);
        QFETCH(QList<int>, shown);
        ImageWidget* a = open(6);
        QVERIFY(a);
        main->updateAnimationToolbar();
        for (const QString& line : lines)
            run(line);
        QList<int> seen = steps({a});
        Animation* animation = main->getAnimation();
        for (QChar key : keys) {
            (key == 'n' ? animation->getForwardAction() : animation->getBackwardAction())->trigger();
            QVERIFY(drainLoaders());
            seen += steps({a});
        }
        QCOMPARE(seen, shown);
    }

    void stepLinesFollowANativeSeriesWrittenAnew_data()
    {
        QTest::addColumn<int>("nx"); // the grid written anew: nx x 1 x nz
        QTest::addColumn<int>("nz");
        QTest::addColumn<bool>("onDemand");
        QTest::addColumn<bool>("timeMoved"); // false: written anew with the time it had, to the nanosecond
        QTest::addColumn<int>("rangeMode");  // 0 the step's values, 1 those shown, 2 those of all steps
        // The window starts with 6 x 1 x 4 cells. 4 x 6 also makes 24, so there the amount of data
        // matches the old grid and only the shape tells them apart; the last grid keeps even the
        // shape and changes only the values.
        const QList<QPair<const char*, QPair<int, int>>> grids{{"larger grid", {8, 5}},
                                                                {"smaller grid", {4, 3}},
                                                                {"same cell count, another shape", {4, 6}},
                                                                {"same grid, other values", {6, 4}}};
        const char* const modes[] = {"range of the step", "range shown", "range of all steps"};
        for (const auto& grid : grids) {
            for (const bool timeMoved : {true, false}) {
                for (const bool onDemand : {false, true}) {
                    for (int mode = 0; mode < 3; ++mode)
                        QTest::addRow("%s, %s, %s, %s", grid.first, onDemand ? "on demand" : "in memory",
                                      timeMoved ? "its time moved on" : "its time as it was", modes[mode])
                            << grid.second.first << grid.second.second << onDemand << timeMoved << mode;
                }
            }
        }
    }

    // A native series of 6 x 1 x 4 cells, each step shown and its range kept, is written anew, data and
    // geometry, while its window is open, and stepped by console lines; where its time stayed as it was, a
    // change of the window's size comes first. Whichever looks first scans it again: the window shows the
    // new grid with its own values and their range, never a value of another cell or of the old run, and
    // nothing is refused.
    void stepLinesFollowANativeSeriesWrittenAnew()
    {
        QFETCH(int, nx);
        QFETCH(int, nz);
        QFETCH(bool, onDemand);
        QFETCH(bool, timeMoved);
        QFETCH(int, rangeMode);
        const double barrier = Cache::cacheBarrier();
        // The barrier is static and would carry over into later tests; the guard puts it back even
        // when a check leaves the function early.
        const auto restore = qScopeGuard([barrier] { Cache::setCacheBarrier(barrier); });
        Cache::setCacheBarrier(onDemand ? 1e-9 : 1.0);
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        // Old and new values cannot be confused: the old ones end in .5 and stay below 2024, the
        // new ones are whole and start at 50000. Cell 5 in step 2 is 2005.5 before and 52005
        // after, and float holds both exactly.
        auto before = [](int cell, int step) { return float(1000 * step + cell) + 0.5f; };
        auto after = [](int cell, int step) { return float(50000 + 1000 * step + cell); };
        const QString path = writeNativeSeries(
            folder, 6, 1, 4, [&](int x, int, int z, int s) { return before(x + 6 * z, s); }, 3);
        const qint64 opened = 1700000000;
        QVERIFY(setModificationTime(path, opened));
        ImageWidget* w = openAndDrain(main, path);
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        // Neither end of the color range is fixed, so it follows the data as rangeMode says. The
        // grid has one cell along y, so the plane shown is the whole step and modes 0 and 1 expect
        // the same limits.
        h->setFixedColorRange(false, 0, false, 0, rangeMode);
        // Every step's range is worked out and kept for the old values.
        for (int step = 3; step >= 1; --step) {
            // Counting down visits each step and ends at the first, from which the script lines
            // below start. At step 3 the lowest value is 2000.5, or 0.5 if the range spans all
            // steps.
            QVERIFY(run(QString("timestep set * %1").arg(step)));
            QVERIFY(drainLoaders());
            float low = 0, high = 0;
            QVERIFY(h->shownRange(&low, &high));
            QCOMPARE(low, before(0, rangeMode == 2 ? 0 : step - 1));
        }

        QVector<QVector<float>> written;
        for (int s = 0; s < 3; ++s) {
            QVector<float> v;
            for (int i = 0; i < nx * nz; ++i)
                v.append(after(i, s));
            written.append(v);
        }
        QVERIFY(writeFile(path, nativeData(nx, 1, nz, {0.0f, 0.5f, 1.0f}, written)));
        QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(nx, 1, nz, 1e-4f, 1e-4f, 1e-4f)));
        // The time is set after writing, because writing the file changes it.
        QVERIFY(setModificationTime(path, timeMoved ? opened + 100 : opened));
        // Messages posted while opening and rewriting are delivered and dropped here, so that what
        // is gathered below comes from the resize or the step lines.
        sink->deliverPosted();
        sink->messages.clear();
        if (!timeMoved) {
            // As when the window's frame is resized.
            w->resizeImageSlot();
            QVERIFY(drainLoaders());
        }

        const QStringList lines{"timestep next", "timestep next", "timestep previous", "timestep first",
                                "timestep last", "timestep set * 2"};
        // Zero-based steps after each line, starting from 0: next 1, next 2, previous 1, first 0,
        // last 2, and set * 2 is step 1.
        const QList<int> stepsAfter{1, 2, 1, 0, 2, 1};
        QStringList said;
        for (int i = 0; i < lines.size(); ++i) {
            const QString at = lines.at(i) + QString(" (line %1)").arg(i + 1);
            ScriptEditorWidget console;
            console.apply({lines.at(i)}, 0, 1);
            QVERIFY(drainLoaders());
            QCOMPARE(console.getEditor()->getExec(0), int(ScriptEditor::Done));
            const int step = h->getTimestep();
            QCOMPARE(step, stepsAfter.at(i));
            const int* dims = h->getDimensions();
            const QVector<int> grid{dims[0], dims[1], dims[2]};
            // The handler and its dataset each report a grid, and the two have to agree after the
            // new scan; a stale one would index the values by the wrong shape.
            QCOMPARE(grid, (QVector<int>{nx, 1, nz}));
            QCOMPARE(h->getDataset()->getGeometry(), grid);
            const QString cells = QString("%1x1x%2 cells").arg(nx).arg(nz);
            QVERIFY2(w->getWindowInfo(false).contains(cells), qPrintable(at + ": " + w->getWindowInfo(false)));
            float low = 0, high = 0;
            QVERIFY(h->shownRange(&low, &high));
            QCOMPARE(low, after(0, rangeMode == 2 ? 0 : step));
            // Over all steps the highest value lies in the last step: on the 8 x 5 grid that is
            // 50000 + 2000 + 39 = 52039.
            QCOMPARE(high, after(nx * nz - 1, rangeMode == 2 ? 2 : step));
            // Read again as the window reads it: its own value of each cell.
            CacheElement* e = Cache::getElement(h->getDataset(), step);
            QVERIFY2(e, qPrintable(at));
            for (int cell = 0; cell < grid[0] * grid[2]; ++cell) {
                // Cells are numbered along x first: with 8 cells in x, cell 13 is x = 5, z = 1. A
                // value read with the old row length of 6 would belong to another cell.
                const float v = e->getValue(cell % grid[0], 0, cell / grid[0]);
                QVERIFY2(v == after(cell, step), qPrintable(QString("%1: cell %2 holds %3, not %4")
                                                                .arg(at).arg(cell).arg(v).arg(after(cell, step))));
            }
            e->release();
            sink->deliverPosted();
            for (const TestMessageSink::Message& m : qAsConst(sink->messages))
                said << m.title + " | " + m.text;
            sink->messages.clear();
        }
        QCOMPARE(said, QStringList());
    }

    void repeat_data()
    {
        // The axis is the index into the handler's arrays: with y constant, horizontal repeats
        // along x, index 0, and vertical along z, index 2. A star for the mirror leaves it off.
        QTest::addColumn<QString>("line");
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("vertical") << "repeat vertical 2" << 2 << 2 << false;
        QTest::newRow("horizontal mirrored") << "repeat horizontal 3 true" << 0 << 3 << true;
        QTest::newRow("star mirror") << "repeat horizontal 2 *" << 0 << 2 << false;
    }

    void repeat()
    {
        QFETCH(QString, line);
        QFETCH(int, axis);
        QFETCH(int, count);
        QFETCH(bool, mirrored);
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        QVERIFY(run(line));
        for (ImageWidget* w : {a, b}) {
            int repeats[3];
            bool mirror[3];
            w->getImageHandler()->getRepeat(repeats);
            w->getImageHandler()->getMirror(mirror);
            QCOMPARE(repeats[axis], count);
            QCOMPARE(mirror[axis], mirrored);
        }
    }

    // Points mark cells of the plane as it is shown: a line that lays the plane out anew takes them
    // away, as the menu and the dialog that record it do; a line that changes nothing keeps them.
    void pointsGoWithTheirLayout_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("kept");
        QTest::newRow("repeat horizontal, mirrored") << "repeat horizontal 2 true" << false;
        QTest::newRow("repeat vertical") << "repeat vertical 3" << false;
        QTest::newRow("repeat as it is") << "repeat horizontal 1" << true;
        QTest::newRow("another orientation") << "3d plane * xy" << false;
        QTest::newRow("the same orientation") << "3d plane * xz" << true;
        QTest::newRow("another slice") << "3d set * 3" << true;
    }

    void pointsGoWithTheirLayout()
    {
        QFETCH(QString, line);
        QFETCH(bool, kept);
        ImageWidget* a = open();
        ImageWidget* other = open();
        QVERIFY(a && other);
        other->setGrouped(false);
        for (ImageWidget* w : {a, other})
            w->addEdxPoint(2, 0, 1);
        // getEdxCells() gives a pointer to the window's own list, so the list is copied before the
        // line can empty it.
        const QList<QPoint> placed = *a->getEdxCells();
        QVERIFY(run(line));
        QCOMPARE(*a->getEdxCells(), kept ? placed : QList<QPoint>());
        QCOMPARE(*other->getEdxCells(), placed);
    }

    void vectorSettings()
    {
        ImageWidget* a = open();
        ImageWidget* inactive = open();
        QVERIFY(a && inactive);
        inactive->setGrouped(false);
        ImageHandler* h = a->getImageHandler();
        QVERIFY(run("vector color 0xff8000"));
        QCOMPARE(h->getVectorColor(), 0xff8000);
        QCOMPARE(inactive->getImageHandler()->getVectorColor(), 0);
        QVERIFY(run("vector type lines"));
        QVERIFY(!h->getVectorClassic());
        QVERIFY(run("vector grid 12"));
        QCOMPARE(h->getVectorGrid(), 12);
        // Unlike a plane or step out of range, a grid of 0 is refused without being moved to the
        // nearest value; 12 stays.
        QVERIFY(!run("vector grid 0"));
        QCOMPARE(h->getVectorGrid(), 12);

        bool fixMax, fixMin;
        float max, min;
        // The first word is the minimum, the second the maximum. A star, or a word left out, frees
        // that end, so the second line drops the minimum 0.5 set by the first.
        QVERIFY(run("vector cutoff 0.5 *"));
        h->getVectorFixed(&fixMax, &max, &fixMin, &min);
        QVERIFY(fixMin && !fixMax);
        QCOMPARE(min, 0.5f);
        QVERIFY(run("vector cutoff * 4"));
        h->getVectorFixed(&fixMax, &max, &fixMin, &min);
        QVERIFY(!fixMin && fixMax);
        QCOMPARE(max, 4.0f);
        QVERIFY(run("vector cutoff"));
        h->getVectorFixed(&fixMax, &max, &fixMin, &min);
        QVERIFY(!fixMin && !fixMax);
    }

    void vectorShowMakesACopy()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        const int datasetB = b->getImageHandler()->getDataset()->getDatasetId();
        const int datasetA = a->getImageHandler()->getDataset()->getDatasetId();
        // 0 is refused as the source window and 999 names no dataset. Both lines fail without
        // leaving a new window behind, so the count stays at two.
        QVERIFY(!run(QString("vector show 0 %1 %2").arg(datasetA).arg(datasetB)));
        QVERIFY(!run(QString("vector show %1 %2 999").arg(a->getID()).arg(datasetA)));
        QCOMPARE(main->getAllMembers().size(), 2);

        // Negative numbers count from the end for datasets too: the source is b, the x component
        // comes from dataset -1, b's, and the z component from -2, a's.
        QVERIFY(run("vector show -1 -1 -2"));
        QVERIFY(drainLoaders());
        QCOMPARE(main->getAllMembers().size(), 3);
        ImageWidget* copy = main->getAllMembers().last();
        QVERIFY(copy != a && copy != b);
        QVERIFY(copy->getCurrentFile().startsWith("Vector on "));
        QCOMPARE(copy->getImageHandler()->getVectorX()->getDatasetId(), datasetB);
        QCOMPARE(copy->getImageHandler()->getVectorZ()->getDatasetId(), datasetA);
        QVERIFY(!b->getImageHandler()->getVectorX());
    }

    // Any group's window may be the source; an inactive one too.
    void vectorShowFromAnotherGroup()
    {
        ImageWidget* source = open();
        QVERIFY(source);
        source->setGrouped(false);
        const int dataset = source->getImageHandler()->getDataset()->getDatasetId();
        main->createGroup(1);
        // The second arg() fills both %2 places, so one dataset serves as the x and the z
        // component.
        QVERIFY(run(QString("vector show %1 %2 %2").arg(source->getID()).arg(dataset)));
        QVERIFY(drainLoaders());
        QCOMPARE(main->getGroupMembers(false, false, false).size(), 1);
    }

    void lengthscaleLength_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<int>("size");
        QTest::newRow("micrometres") << "lengthscale length * 20" << true << 20;
        // The unit is kept in the sign: 20 stands for micrometres, -500 for 500 nanometres. An
        // automatic length is stored as not fixed with size 0.
        QTest::newRow("nanometres") << "lengthscale length * 500 true" << true << -500;
        QTest::newRow("not nanometres") << "lengthscale length * 500 false" << true << 500;
        QTest::newRow("automatic nanometres") << "lengthscale length * * true" << false << 0;
        QTest::newRow("automatic") << "lengthscale length *" << false << 0;
        // In nanometres the value is negated, and the smallest int has no positive counterpart:
        // -(-2147483648) would overflow, so INT_MAX, 2147483647, is expected.
        QTest::newRow("most negative") << "lengthscale length * -2147483648 true" << true << INT_MAX;
    }

    void lengthscaleLength()
    {
        QFETCH(QString, line);
        QFETCH(bool, fixed);
        QFETCH(int, size);
        ImageWidget* a = open();
        QVERIFY(a);
        // A fixed length of 7 comes first, so the automatic rows have something to clear and no
        // row passes on a default.
        a->getImageHandler()->setLengthScaleSize(true, 7);
        QVERIFY(run(line));
        bool gotFixed;
        int gotSize;
        a->getImageHandler()->getLengthScaleSize(&gotFixed, &gotSize);
        QCOMPARE(gotFixed, fixed);
        QCOMPARE(gotSize, size);
    }

    void lengthscaleVisibility()
    {
        ImageWidget* a = open();
        QVERIFY(a);
        ImageHandler* h = a->getImageHandler();
        h->setLengthScale(true, true);
        QVERIFY(run("lengthscale show * true"));
        QVERIFY(h->getLengthScaleActive());
        QVERIFY(run("lengthscale show * false"));
        // Hiding twice must not lose the orientation: the bar was vertical, and the later show has
        // to bring it back vertical.
        QVERIFY(run("lengthscale show * false"));
        QVERIFY(!h->getLengthScaleActive());
        QVERIFY(run("lengthscale show * true"));
        QVERIFY(h->getLengthScaleActive());
        QVERIFY(h->getLengthScaleVertical());
        QVERIFY(run("lengthscale show * false"));
        QVERIFY(run("lengthscale position * horizontal"));
        QVERIFY(h->getLengthScaleActive());
        QVERIFY(!h->getLengthScaleVertical());
        QVERIFY(run(QString("lengthscale size %1 40").arg(a->getID())));
        QCOMPARE(h->getLengthScaleRatio(), 40);
    }

    void infobox()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        ImageHandler* h = a->getImageHandler();
        QVERIFY(run(QString("infobox position %1 left").arg(a->getID())));
        // Position 2 is left, 3 is where a new window has its box, and 4 means hidden.
        QCOMPARE(h->getInfoPosition(), 2);
        QCOMPARE(b->getImageHandler()->getInfoPosition(), 3);
        QVERIFY(run("infobox show * false"));
        // The second hide finds the box at 4 already. It must not remember 4 as the place to
        // return to, or show would leave the box hidden; a returns to 2 and b to 3.
        QVERIFY(run("infobox show * false"));
        QCOMPARE(h->getInfoPosition(), 4);
        QVERIFY(run("infobox show * true"));
        QCOMPARE(h->getInfoPosition(), 2);
        QVERIFY(run("infobox show * true"));
        QCOMPARE(h->getInfoPosition(), 2);
        QCOMPARE(b->getImageHandler()->getInfoPosition(), 3);
        QVERIFY(run("infobox content * \"$W at $Ts\""));
        QCOMPARE(h->getInfoContent(), QString("$W at $Ts"));
        QVERIFY(run("infobox icon 0 false"));
        QVERIFY(!h->getIcon());
        QVERIFY(run("infobox size * 55"));
        QCOMPARE(b->getImageHandler()->getInfoRatio(), 55);
    }

    // What the cutting-plane tool bar records is a line that redoes the change.
    void cuttingPlaneLinesReplay_data()
    {
        QTest::addColumn<int>("action");
        QTest::newRow("next") << 0;
        QTest::newRow("previous") << 1;
        QTest::newRow("set") << 2;
        QTest::newRow("plane") << 3;
    }

    void cuttingPlaneLinesReplay()
    {
        QFETCH(int, action);
        // Each action is tried with one window and with two, as the recorded line has to cover the
        // whole group. The reset removes the windows of the round before, which would otherwise be
        // moved too.
        for (int windows : {1, 2}) {
            main->reset();
            QVERIFY(drainLoaders());
            QList<ImageWidget*> all;
            for (int i = 0; i < windows; ++i)
                all.append(open());
            QVERIFY(!all.contains(nullptr));
            for (ImageWidget* w : all)
                w->getImageHandler()->setDepth(1);
            // The tool bar takes up the depths set directly on the handlers before it is used;
            // recording starts after that, so only the action is logged.
            main->updateAnimationToolbar();
            CuttingPlane* cut = main->getCuttingPlane();
            ScriptEditorWidget::startRecording(&console);
            console.lines.clear();
            switch (action) {
            case 0:
                cut->cuttingPlaneUpSlot();
                break;
            case 1:
                cut->cuttingPlaneDownSlot();
                break;
            case 2:
                cut->cuttingPlaneChanged(3);
                break;
            default:
                cut->yzPlaneSlot();
                break;
            }
            ScriptEditorWidget::stopRecording(&console);
            QVERIFY(drainLoaders());
            QCOMPARE(console.lines.size(), 1);
            const QString line = console.lines.first();
            const QList<int> wanted = depths(all);
            const int axis = all.first()->getImageHandler()->getConstDimension();

            for (ImageWidget* w : all) {
                // Orientation before depth: a change of orientation starts at plane 0, so the
                // other order could lose the depth 1 set for the replay.
                w->getImageHandler()->setConstDimension(1);
                w->getImageHandler()->setDepth(1);
            }
            QVERIFY2(run(line), qPrintable(line));
            QCOMPARE(depths(all), wanted);
            QCOMPARE(all.first()->getImageHandler()->getConstDimension(), axis);
        }
    }

    // What the animation tool bar records is a line that redoes the step change.
    void animationLinesReplay_data()
    {
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("windows");
        QTest::newRow("first") << 0 << 1;
        QTest::newRow("previous") << 1 << 2;
        QTest::newRow("next") << 2 << 1;
        QTest::newRow("last") << 3 << 2;
        QTest::newRow("time chosen") << 4 << 2;
        QTest::newRow("time chosen, one window") << 4 << 1;
    }

    void animationLinesReplay()
    {
        QFETCH(int, action);
        QFETCH(int, windows);
        QList<ImageWidget*> all;
        for (int i = 0; i < windows; ++i)
            all.append(open(4));
        QVERIFY(!all.contains(nullptr));
        // The windows have steps 0 to 3 and start at 1, so first, previous, next and last each
        // lead to another step. The step shown and the next step are set together, so that the
        // tool bar and the replay both start from 1.
        for (ImageWidget* w : all) {
            w->getImageHandler()->setTimestep(1);
            w->getImageHandler()->setTimestepNext(1);
        }
        main->updateAnimationToolbar();
        main->updateTime(0.5f);
        Animation* animation = main->getAnimation();
        ScriptEditorWidget::startRecording(&console);
        console.lines.clear();
        switch (action) {
        case 0:
            animation->getFirstStepAction()->trigger();
            break;
        case 1:
            animation->getBackwardAction()->trigger();
            break;
        case 2:
            animation->getForwardAction()->trigger();
            break;
        case 3:
            animation->getLaststepAction()->trigger();
            break;
        default:
            animation->timeSelectedSlot(QStringLiteral("1"));
            break;
        }
        ScriptEditorWidget::stopRecording(&console);
        QVERIFY(drainLoaders());
        const QStringList lines = console.lines.filter(QRegularExpression("^timestep "));
        QCOMPARE(lines.size(), 1);
        const QList<int> wanted = steps(all);
        // Each window must have left step 1. As the replay starts at 1 again, a line that does
        // nothing would otherwise pass.
        QVERIFY(!wanted.contains(1));

        for (ImageWidget* w : all) {
            w->getImageHandler()->setTimestep(1);
            w->getImageHandler()->setTimestepNext(1);
        }
        QVERIFY2(run(lines.first()), qPrintable(lines.first()));
        QCOMPARE(steps(all), wanted);
    }
};

// Real windows need a QApplication, which QTEST_MAIN creates when the widgets module is in use.
QTEST_MAIN(TstViewCommands)
#include "tst_viewcommands.moc"
