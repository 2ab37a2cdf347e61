/*
 * Runs isoline script lines against a real main window and checks the argument descriptions, the
 * reported argument errors and the values left in an image window's ImageHandler. One main window
 * serves the whole run and is reset after each test, so a test opens the image windows it needs
 * from small generated series. A method ending in _data supplies rows to the test of the same
 * name, which runs once per row. Windows from open() have their loaders drained before a line
 * runs, while openUnpainted() skips that step so that the range can be checked before the first
 * picture exists.
 */
#include "cache.h"
#include "dataset.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scriptinterpreter.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

// The isoline lines, run against a real main window.
class TstIsolineCommands : public QObject
{
    Q_OBJECT

private:
    // Set by initTestCase and handed back to stopTestMainWindow together with the sink at the end;
    // the tests in between only borrow it.
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Counts up over the whole run and is not set back by cleanup, so no two generated series
    // share a folder, even within one test.
    int series = 0;
    std::unique_ptr<TestMessageSink> sink;

    // Opens a fresh series of 4 x 1 x 3 cells holding x + z, so its values run from 0 to 5.
    // Callers check the result for null before they use it.
    ImageWidget* open()
    {
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(folder, 4, 1, 3, [](int x, int, int z, int) { return float(x + z); });
        return openAndDrain(main, path);
    }

    static bool run(const QString& line) { return runScriptLine(line); }

    // Gives the zero-based positions of the refused arguments, counted after the subcommand. In
    // "isoline set 0.2 x" the number is 0 and the word is 1, so the list is {1}; a line without
    // errors gives an empty list.
    static QList<int> errors(const QString& line) { return scriptLineErrors(line); }

    // The colours an isoline gets when none are named. They lie in one flat list with two entries
    // per isoline, inner then outer, so a count of 2 gives black, white, black, white.
    static QList<int> blackOnWhite(int count)
    {
        QList<int> colors;
        for (int i = 0; i < count; ++i)
            colors << 0x000000 << 0xffffff;
        return colors;
    }

private slots:
    // QtTest skips the test functions when this one fails, so they can use the main window without
    // testing it for null.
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

    // QtTest also calls this after each data row, so windows opened for one row are not carried
    // into the next.
    void cleanup()
    {
        QVERIFY(resetTestMainWindow(main));
    }

    // Compares the descriptions character by character, including the leading underscores and the
    // two blanks in the outer colour's label. A reworded label in the interpreter has to be
    // changed here too.
    void descriptors()
    {
        QCOMPARE(ScriptInterpreter::args("isoline"), QStringList({"color", "export", "norm", "set", "source", "timestep",
                                                                  "transparency", "width"}));
        QCOMPARE(ScriptInterpreter::args("isoline", "color"),
                 QList<QStringList>({{"__2Inner color", "0xRRGGBB"}, {"_Outer  color", "0xRRGGBB"}}));
        QCOMPARE(ScriptInterpreter::args("isoline", "export"),
                 QList<QStringList>({{"All time steps", "false", "true"},
                                     {"Complete dataset", "false", "true"},
                                     {"File name", ":String"}}));
        QCOMPARE(ScriptInterpreter::args("isoline", "source"),
                 QList<QStringList>({{"Window ID", "Integer"}, {"_Dataset ID", "Integer"}}));
        QCOMPARE(ScriptInterpreter::args("isoline", "transparency"),
                 QList<QStringList>({{"Transparency (%)", "Integer"}}));
    }

    // The second column lists the refused positions. An argument that is missing is reported at
    // the place where it should have stood, and a surplus one at its own place.
    void checks_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<int>>("bad");
        QTest::newRow("set bare") << "isoline set" << QList<int>{};
        QTest::newRow("set word") << "isoline set 0.2 x" << QList<int>{1};
        QTest::newRow("set star") << "isoline set *" << QList<int>{0};
        QTest::newRow("color bare") << "isoline color" << QList<int>{};
        // Colours come in pairs, so after one colour the missing partner is reported at position
        // 1.
        QTest::newRow("color half pair") << "isoline color 0xff0000" << QList<int>{1};
        // 0x1000000 is one more than 0xffffff, the largest value that fits 0xRRGGBB.
        QTest::newRow("color too large") << "isoline color 0xff0000 0x1000000" << QList<int>{1};
        QTest::newRow("norm missing") << "isoline norm" << QList<int>{0};
        QTest::newRow("source star window") << "isoline source *" << QList<int>{0};
        // A star is accepted for the dataset, although the row above shows it refused for the
        // window.
        QTest::newRow("source star dataset") << "isoline source 1 *" << QList<int>{};
        QTest::newRow("export without file") << "isoline export true false" << QList<int>{2};
        QTest::newRow("timestep word") << "isoline timestep yes" << QList<int>{0};
        QTest::newRow("width surplus") << "isoline width 2 3" << QList<int>{1};
    }

    void checks()
    {
        QFETCH(QString, line);
        QFETCH(QList<int>, bad);
        QCOMPARE(errors(line), bad);
    }

    // Values are kept as given: 0.5 appears twice and 0.2 stands after a larger value, and the
    // list is neither sorted nor thinned out. A further set replaces the former list.
    void setReplacesValuesOfActiveWindows()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        ImageWidget* idle = open();
        QVERIFY(a && b && idle);
        // The third window is made inactive first, so it shows that the line reaches active
        // windows only.
        QVERIFY(run(QString("window active %1 false").arg(idle->getID())));
        QVERIFY(run("isoline set 0.5 0.2 0.5"));
        for (ImageWidget* w : {a, b}) {
            QCOMPARE(w->getImageHandler()->getIsolines(), QList<float>({0.5f, 0.2f, 0.5f}));
            QCOMPARE(w->getImageHandler()->getIsolineColors(), blackOnWhite(3));
        }
        QVERIFY(idle->getImageHandler()->getIsolines().isEmpty());
        // Without values the command is valid and empties the list, and the colours go with it.
        QVERIFY(run("isoline set"));
        QVERIFY(a->getImageHandler()->getIsolines().isEmpty());
        QVERIFY(a->getImageHandler()->getIsolineColors().isEmpty());
    }

    void normDividesTheColourRange()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        // The upper end comes before the lower one in this call, so the range is fixed to 0 up to
        // 1.
        h->setFixedColorRange(true, 1.0f, true, 0.0f, 1);
        QVERIFY(run("isoline norm 3"));
        // Three levels cut the range into four equal parts, so the ends themselves are not levels.
        // These quarters are exact in binary.
        QCOMPARE(h->getIsolines(), QList<float>({0.25f, 0.5f, 0.75f}));
        QCOMPARE(h->getIsolineColors(), blackOnWhite(3));
        QVERIFY(run("isoline norm 0"));
        QVERIFY(h->getIsolines().isEmpty());
    }

    // A series of 120 x 1 x 90 cells holding x + 1000 z + 0.5 + 100000 s over two steps, opened in a
    // window that has not painted yet.
    ImageWidget* openUnpainted()
    {
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(
            folder, 120, 1, 90, [](int x, int, int z, int s) { return float(x + 1000 * z) + 0.5f + float(100000 * s); },
            2);
        // The new window is taken as the last member, which holds only if loading added exactly
        // one. Any other outcome gives null, and the caller's check then fails the test.
        const int before = main->getAllMembers().size();
        if (!main->loadMdiFiles({path}) || main->getAllMembers().size() != before + 1)
            return nullptr;
        return main->getAllMembers().last();
    }

    // The levels divide the range the window shows for its view, as its cells' values give it in its
    // range mode, right after a line changes the view and before any picture, and the same once painted.
    void normFollowsTheViewBeforeItIsPainted_data()
    {
        // The zoom bounds count from 1 and include both ends. Columns 9 to 101 are x = 8 to 100
        // and rows 18 to 73 are z = 17 to 72, which gives 17008.5 and 72100.5. Step 2 has s = 1
        // and adds 100000 to both.
        QTest::addColumn<QString>("lines"); // %1: the window's id
        QTest::addColumn<int>("mode");      // 0 current step, 1 visible cells, 2 all steps
        QTest::addColumn<bool>("lowFixed"); // the lower end fixed at 5
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::newRow("zoom, visible cells") << "content zoom %1 9 101 18 73 true" << 1 << false << 17008.5f << 72100.5f;
        QTest::newRow("zoom, lower end fixed") << "content zoom %1 9 101 18 73 true" << 1 << true << 5.f << 72100.5f;
        QTest::newRow("step, current step") << "timestep set * 2" << 0 << false << 100000.5f << 189119.5f;
        QTest::newRow("step, visible cells") << "content zoom %1 9 101 18 73 true;timestep set * 2" << 1 << false
                                             << 117008.5f << 172100.5f;
        // The smallest cell, 0.5, becomes 2 * 0.5 - 1 = 0 and the largest of step 1, 89119.5,
        // becomes 178238. With all steps the largest cell is 189119.5, which becomes 378238.
        QTest::newRow("formula, current step") << "content operation %1 2*a-1" << 0 << false << 0.f << 178238.f;
        QTest::newRow("formula, all steps") << "content operation %1 2*a-1" << 2 << false << 0.f << 378238.f;
    }

    void normFollowsTheViewBeforeItIsPainted()
    {
        QFETCH(QString, lines);
        QFETCH(int, mode);
        QFETCH(bool, lowFixed);
        QFETCH(float, min);
        QFETCH(float, max);
        ImageWidget* w = openUnpainted();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        QList<float> expected;
        // Level i lies i quarters of the way up. For the row with the lower end fixed the first is
        // (72100.5 - 5) / 4 + 5 = 18028.875.
        for (int i = 1; i <= 3; ++i)
            expected << (max - min) / 4.f * float(i) + min;
        // The first pass runs before any picture and the second after one, and both must give the
        // same levels. The range mode and the lines are applied anew in each pass.
        for (const bool painted : {false, true}) {
            h->setFixedColorRange(false, 0, lowFixed, 5, mode);
            for (const QString& line : lines.arg(w->getID()).split(QLatin1Char(';')))
                QVERIFY2(run(line), qPrintable(line));
            QVERIFY(run("isoline norm 3"));
            const QList<float> levels = h->getIsolines();
            QCOMPARE(levels.size(), 3);
            // The comparison is relative, which would not work against an expected zero. The
            // levels start one quarter above the lower end, so none of them is zero here.
            for (int i = 0; i < 3; ++i)
                QVERIFY2(qFuzzyCompare(levels[i], expected[i]),
                         qPrintable(QStringLiteral("painted %1: level %2 is %3, not %4")
                                        .arg(painted).arg(i).arg(levels[i]).arg(expected[i])));
            // Lets the window draw and waits for its loaders, which turns the unpainted window
            // into the painted one of the second pass.
            w->resizeImageSlot();
            QVERIFY(drainLoaders());
        }
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // Pairs are handed out in order. With too few, the last pair serves the remaining isolines, so
    // one pair for three isolines gives six entries; pairs beyond the last isoline are dropped,
    // and no pair at all leaves the colours as they were.
    void colorPairs_data()
    {
        QTest::addColumn<QString>("values");
        QTest::addColumn<QString>("colors");
        QTest::addColumn<QList<int>>("expected");
        QTest::newRow("none keeps") << "1 2" << "" << blackOnWhite(2);
        QTest::newRow("last pair repeats") << "1 2 3" << "0xff0000 0x00ff00"
                                           << QList<int>{0xff0000, 0x00ff00, 0xff0000, 0x00ff00, 0xff0000, 0x00ff00};
        QTest::newRow("surplus pairs ignored") << "1 2" << "0x1 0x2 0x3 0x4 0x5 0x6 0x7 0x8"
                                               << QList<int>{1, 2, 3, 4};
        QTest::newRow("no isolines") << "" << "0x1 0x2" << QList<int>{};
    }

    // The values are set first because the length of the colour list follows the number of
    // isolines.
    void colorPairs()
    {
        QFETCH(QString, values);
        QFETCH(QString, colors);
        QFETCH(QList<int>, expected);
        ImageWidget* w = open();
        QVERIFY(w);
        QVERIFY(run("isoline set " + values));
        QVERIFY(run("isoline color " + colors));
        QCOMPARE(w->getImageHandler()->getIsolineColors(), expected);
    }

    void plainSettings()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        QVERIFY(run("isoline transparency 15"));
        QCOMPARE(h->getIsolineAlpha(), 15);
        QVERIFY(run("isoline width 2.5"));
        QCOMPARE(h->getIsolineWidth(), 2.5);
        QVERIFY(run("isoline timestep true"));
        QVERIFY(h->getIsolineHide());
        QVERIFY(run("isoline timestep false"));
        QVERIFY(!h->getIsolineHide());
    }

    // Qt would draw such a pen as a hairline or not at all.
    void widthMustBePositive_data()
    {
        QTest::addColumn<QString>("width");
        QTest::newRow("zero") << "0";
        QTest::newRow("negative") << "-1";
        QTest::newRow("not a number") << "nan";
        QTest::newRow("infinite") << "inf";
        QTest::newRow("overflow") << "1e400";
    }

    void widthMustBePositive()
    {
        QFETCH(QString, width);
        ImageWidget* w = open();
        QVERIFY(w);
        // Sets a known width first, so that a refused line can be seen to leave it untouched.
        QVERIFY(run("isoline width 2.5"));
        QVERIFY(!run("isoline width " + width));
        QCOMPARE(w->getImageHandler()->getIsolineWidth(), 2.5);
    }

    // The formula binds at most 22 datasets.
    void sourceBeyondTheFormulaIsRefused()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        ImageHandler* h = a->getImageHandler();
        // Fills the list to its limit with the window's own dataset repeated, which avoids opening
        // that many files.
        const QList<Dataset*> full = QVector<Dataset*>(ImageHandler::maxOperands, h->getDataset()).toList();
        h->setDatasets(full, false);
        // A dataset from another window would need one more place, so the line fails and leaves
        // both the list and the source index unchanged.
        QVERIFY(!run(QString("isoline source %1 %2").arg(a->getID()).arg(b->getImageHandler()->getDataset()->getDatasetId())));
        QCOMPARE(h->getDatasets(), full);
        QCOMPARE(h->getIsolineDataset(), -1);
        // One already bound is still taken.
        QVERIFY(run(QString("isoline source %1 %2").arg(a->getID()).arg(h->getDataset()->getDatasetId())));
        QCOMPARE(h->getIsolineDataset(), 0);
    }

    // The source is stored as an index into the window's dataset list. A dataset not yet in the
    // list is appended along with its own time step entry of 0, so the index becomes 1; leaving
    // the dataset out sets the index to -1.
    void sourceDataset()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        ImageHandler* h = a->getImageHandler();
        Dataset* own = h->getDatasets().first();
        Dataset* other = b->getImageHandler()->getDatasets().first();

        QVERIFY(run(QString("isoline source %1 %2").arg(a->getID()).arg(other->getDatasetId())));
        QCOMPARE(h->getDatasets(), QList<Dataset*>({own, other}));
        QCOMPARE(h->getIsolineDataset(), 1);
        QCOMPARE(h->getTimestepMod().size(), 2);
        QCOMPARE(h->getTimestepMod().last(), 0);

        // A dataset already in the list is not added again.
        QVERIFY(run(QString("isoline source %1 %2").arg(a->getID()).arg(own->getDatasetId())));
        QCOMPARE(h->getDatasets().size(), 2);
        QCOMPARE(h->getIsolineDataset(), 0);

        QVERIFY(run(QString("isoline source %1").arg(a->getID())));
        QCOMPARE(h->getIsolineDataset(), -1);
    }

    void sourceFailuresChangeNothing_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("window 0") << "isoline source 0";
        QTest::newRow("unknown window") << "isoline source 99 1";
        QTest::newRow("unknown dataset") << "isoline source -1 99";
    }

    void sourceFailuresChangeNothing()
    {
        QFETCH(QString, line);
        ImageWidget* w = open();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        // Index 0 differs from the -1 that stands for no source, so a failing line that cleared
        // the source would be noticed.
        h->setIsolineDataset(0);
        QVERIFY(!run(line));
        QCOMPARE(h->getIsolineDataset(), 0);
        QCOMPARE(h->getDatasets().size(), 1);
    }
};

// Supplies main with the application object that widgets need. The include after it is required
// because a class with Q_OBJECT is defined in a source file.
QTEST_MAIN(TstIsolineCommands)
#include "tst_isolinecommands.moc"
