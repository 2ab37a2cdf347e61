#include "cache.h"
#include "customqwtlinearcolormap.h"
#include "curveinfowidget.h"
#include "customqwtscalewidget.h"
#include "dataset.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "linescanwidget.h"
#include "mainwindow.h"
#include "scripteditorwidget.h"
#include "scriptinterpreter.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QDir>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

using namespace Fixtures;

namespace {

// The same colours at a few points of the range.
bool sameColours(const CustomQwtLinearColorMap* a, const CustomQwtLinearColorMap* b)
{
    const QwtInterval range(0, 1);
    for (double v : {0.0, 0.2, 0.45, 0.7, 1.0}) {
        if (a->rgb(range, v) != b->rgb(range, v))
            return false;
    }
    return true;
}

bool isBuiltIn(const ImageHandler* handler, int number)
{
    std::unique_ptr<CustomQwtLinearColorMap> map(CustomQwtLinearColorMap::builtIn(number));
    return sameColours(handler->getColorMap(), map.get());
}

struct Range
{
    bool fixMin, fixMax;
    float min, max;
    int mode;
};

Range rangeOf(const ImageHandler* handler)
{
    Range r{};
    handler->getFixedColorRange(&r.fixMax, &r.max, &r.fixMin, &r.min, &r.mode);
    return r;
}

// The lines of a row, %1 and %2 naming the two windows.
QStringList scriptFor(QString lines, const ImageWidget* a, const ImageWidget* b)
{
    return lines.replace(QStringLiteral("%1"), QString::number(a->getID()))
        .replace(QStringLiteral("%2"), QString::number(b->getID()))
        .split(QLatin1Char(';'));
}

} // namespace

// The colour-scale lines, run against a real main window.
class TstColorscaleCommands : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    int series = 0;
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;

    // A native 3 x 1 x 2 series opened into the current group; value x + 10 z + 100 s.
    ImageWidget* open()
    {
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(
            folder, 3, 1, 2, [](int x, int, int z, int s) { return float(x + 10 * z + 100 * s); }, 2);
        return openAndDrain(main, path);
    }

    static bool run(const QString& line) { return runScriptLine(line); }

    static QList<int> errors(const QString& line) { return scriptLineErrors(line); }

private slots:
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

    void cleanup()
    {
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        QVERIFY(resetTestMainWindow(main));
    }

    void checks_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<int>>("bad");

        QTest::newRow("scheme beyond the list") << "colorscale color * 94" << QList<int>{};
        QTest::newRow("scheme not a number") << "colorscale color * jet" << QList<int>{1};
        QTest::newRow("flip surplus") << "colorscale flip * 1" << QList<int>{1};
        QTest::newRow("gap real") << "colorscale gap * 1.5" << QList<int>{1};
        QTest::newRow("load without file") << "colorscale load *" << QList<int>{1};
        QTest::newRow("position independent") << "colorscale position * independent" << QList<int>{};
        QTest::newRow("position capital") << "colorscale position * Left" << QList<int>{1};
        QTest::newRow("range bare") << "colorscale range" << QList<int>{};
        QTest::newRow("range all") << "colorscale range * * * all" << QList<int>{};
        QTest::newRow("range bad ends") << "colorscale range * low high" << QList<int>{1, 2};
        QTest::newRow("range bad region") << "colorscale range * 0 1 visible" << QList<int>{3};
        QTest::newRow("rectangle surplus") << "colorscale rectangle 1 1 2 3 4 5" << QList<int>{5};
        QTest::newRow("rectangle real") << "colorscale rectangle 1 1.5" << QList<int>{1};
        QTest::newRow("show star") << "colorscale show * *" << QList<int>{1};
        QTest::newRow("size missing") << "colorscale size 1" << QList<int>{1};
        QTest::newRow("font quoted") << "colorscale font * \"Sans Serif\" 12" << QList<int>{};
        QTest::newRow("font one word") << "colorscale font * Sans 12" << QList<int>{1};
        QTest::newRow("font stars") << "colorscale font * * *" << QList<int>{};
        QTest::newRow("font bare") << "colorscale font" << QList<int>{};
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
        for (const QString& sub : ScriptInterpreter::args("colorscale")) {
            const QList<QStringList> entries = ScriptInterpreter::args("colorscale", sub);
            QVERIFY2(!entries.isEmpty(), qPrintable(sub));
            // Every word past the described ones is surplus.
            const int n = entries.size();
            QStringList words;
            for (int i = 0; i < n + 3; ++i)
                words.append("1");
            const QList<int> bad = ScriptInterpreter::test("colorscale", sub, words);
            QCOMPARE(bad.mid(bad.indexOf(n)), QList<int>({n, n + 1, n + 2}));
        }
    }

    void colorSchemes()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        QVERIFY(run("colorscale color * 94"));
        QVERIFY(isBuiltIn(a->getImageHandler(), 94));
        QVERIFY(isBuiltIn(b->getImageHandler(), 94));
        // Each window gets a map of its own.
        QVERIFY(a->getImageHandler()->getColorMap() != b->getImageHandler()->getColorMap());
        QVERIFY(run(QString("colorscale color %1 7").arg(b->getID())));
        QVERIFY(isBuiltIn(a->getImageHandler(), 94));
        QVERIFY(isBuiltIn(b->getImageHandler(), 7));
        QVERIFY(run("colorscale color * 0"));
        QVERIFY(isBuiltIn(a->getImageHandler(), 1));
        QVERIFY(run("colorscale color -1 12"));
        QVERIFY(isBuiltIn(b->getImageHandler(), 1));
    }

    void flipOfAnotherGroupChangesNothing()
    {
        ImageWidget* elsewhere = open();
        QVERIFY(elsewhere);
        main->createGroup(1);
        ImageWidget* here = open();
        QVERIFY(here);
        const bool before = elsewhere->getImageHandler()->getColorScaleFlipped();
        const bool hereBefore = here->getImageHandler()->getColorScaleFlipped();
        QVERIFY(run(QString("colorscale flip %1").arg(elsewhere->getID())));
        QCOMPARE(elsewhere->getImageHandler()->getColorScaleFlipped(), before);
        QVERIFY(run("colorscale flip"));
        QCOMPARE(here->getImageHandler()->getColorScaleFlipped(), !hereBefore);
        QCOMPARE(elsewhere->getImageHandler()->getColorScaleFlipped(), before);
    }

    void barSettings()
    {
        ImageWidget* a = open();
        QVERIFY(a);
        ImageHandler* h = a->getImageHandler();
        QVERIFY(run("colorscale gap * 120"));
        QCOMPARE(h->getColorScaleDist(), 80);
        QVERIFY(run("colorscale gap * -5"));
        QCOMPARE(h->getColorScaleDist(), 80);
        QVERIFY(run("colorscale size * 33"));
        QCOMPARE(h->getColorScaleRatio(), 33);
        QVERIFY(run("colorscale font * \"Sans Serif\" 12"));
        QCOMPARE(h->getColorScaleFont(), QString("Sans Serif"));
        QCOMPARE(h->getColorScaleFontSize(), 12);
        // The star keeps what the window has.
        QVERIFY(run("colorscale font * Monospace"));
        QCOMPARE(h->getColorScaleFont(), QString("Monospace"));
        QCOMPARE(h->getColorScaleFontSize(), 12);
        QVERIFY(run("colorscale font * * 9"));
        QCOMPARE(h->getColorScaleFont(), QString("Monospace"));
        QCOMPARE(h->getColorScaleFontSize(), 9);
    }

    void positionAndVisibility()
    {
        ImageWidget* a = open();
        QVERIFY(a);
        ImageHandler* h = a->getImageHandler();
        const QStringList sides = {"right", "top", "left", "bottom"};
        for (int side = 0; side < 4; ++side) {
            QVERIFY(run("colorscale position * " + sides.at(side)));
            QCOMPARE(h->getColorScalePosition(), side);
        }
        QVERIFY(run("colorscale show * false"));
        QCOMPARE(h->getColorScalePosition(), 4);
        QVERIFY(run("colorscale show * false"));
        QCOMPARE(h->getColorScalePosition(), 4);
        QVERIFY(run("colorscale show * true"));
        QCOMPARE(h->getColorScalePosition(), 3);
        QVERIFY(run("colorscale show * true"));
        QCOMPARE(h->getColorScalePosition(), 3);
    }

    void range_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("fixMin");
        QTest::addColumn<bool>("fixMax");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::addColumn<int>("mode");
        QTest::newRow("both ends") << "colorscale range * 0 1" << true << true << 0.f << 1.f << 1;
        QTest::newRow("ends swapped") << "colorscale range * 1 0" << true << true << 0.f << 1.f << 1;
        QTest::newRow("automatic over all steps") << "colorscale range * * * all" << false << false << 0.f << 0.f << 2;
        QTest::newRow("minimum only") << "colorscale range * 5" << true << false << 5.f << 0.f << 1;
        QTest::newRow("maximum only, step") << "colorscale range * * 7 timestep" << false << true << 0.f << 7.f << 0;
        QTest::newRow("cur") << "colorscale range * 2 3 cur" << true << true << 2.f << 3.f << 1;
    }

    void range()
    {
        QFETCH(QString, line);
        QFETCH(bool, fixMin);
        QFETCH(bool, fixMax);
        QFETCH(float, min);
        QFETCH(float, max);
        QFETCH(int, mode);
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        b->getImageHandler()->setFixedColorRange(true, 50, true, 40, 0);
        a->getImageHandler()->setFixedColorRange(true, 50, true, 40, 0);
        QVERIFY(run(line));
        for (ImageWidget* w : {a, b}) {
            const Range r = rangeOf(w->getImageHandler());
            QCOMPARE(r.fixMin, fixMin);
            QCOMPARE(r.fixMax, fixMax);
            QCOMPARE(r.mode, mode);
            if (fixMin)
                QCOMPARE(r.min, min);
            if (fixMax)
                QCOMPARE(r.max, max);
        }
    }

    void rectangle_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::newRow("displayed region") << "colorscale rectangle *" << 0.f << 12.f;
        QTest::newRow("first column") << "colorscale rectangle * 1 1" << 0.f << 10.f;
        QTest::newRow("upper row") << "colorscale rectangle * * * 2" << 10.f << 12.f;
        QTest::newRow("one cell") << "colorscale rectangle * 2 2 1 1" << 1.f << 1.f;
    }

    void rectangle()
    {
        QFETCH(QString, line);
        QFETCH(float, min);
        QFETCH(float, max);
        ImageWidget* a = open();
        QVERIFY(a);
        // The range comes from the values drawn, as the console leaves them after a run.
        a->resizeImageSlot();
        QVERIFY(drainLoaders());
        QVERIFY(a->getImageHandler()->isCacheValid());
        QVERIFY(run(line));
        const Range r = rangeOf(a->getImageHandler());
        QVERIFY(r.fixMin && r.fixMax);
        QCOMPARE(r.min, min);
        QCOMPARE(r.max, max);
    }

    // A series of nx x 1 x nz cells holding x + 1000 z + 0.5 + 100000 s over two steps, opened into
    // the current group; its window comes before its first picture is painted.
    ImageWidget* openUnpainted(int nx, int nz)
    {
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(
            folder, nx, 1, nz, [](int x, int, int z, int s) { return float(x + 1000 * z) + 0.5f + float(100000 * s); },
            2);
        const int before = main->getAllMembers().size();
        if (!main->loadMdiFiles({path}) || main->getAllMembers().size() != before + 1)
            return nullptr;
        return main->getAllMembers().last();
    }

    // The range is that of the values of the cells named, as the window shows them (its zoom and hiding,
    // step, formula and repetition), right after the lines that change them, before any picture is
    // painted, and the same once it is. %1 is a window of 120 x 90 cells, %2 one of 80 x 50.
    void rectangleTakesTheCellsValues_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<int>("window"); // 1 or 2: the window whose range the lines fix
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        const QString rectangle = QStringLiteral("colorscale rectangle %1 36 64 40 57");
        QTest::newRow("right after a zoom") << QStringLiteral("content zoom %1 9 101 18 73;") + rectangle << 1
                                            << 39035.5f << 56063.5f;
        QTest::newRow("at the script's start") << "colorscale rectangle %2 36 64 10 20" << 2 << 9035.5f << 19063.5f;
        QTest::newRow("the whole hidden region") << "content zoom %1 9 101 18 73 true;colorscale rectangle %1" << 1
                                                 << 17008.5f << 72100.5f;
        QTest::newRow("past the hidden region") << "content zoom %1 9 101 18 73 true;colorscale rectangle %1 1 120 1 90"
                                                << 1 << 17008.5f << 72100.5f;
        QTest::newRow("a window of another grid")
            << "content zoom * 10 50 10 40 true;colorscale rectangle %2 5 70 1 45" << 2 << 9009.5f << 39049.5f;
        QTest::newRow("a later step") << QStringLiteral("timestep set * 2;") + rectangle << 1 << 139035.5f
                                      << 156063.5f;
        QTest::newRow("a formula") << QStringLiteral("content operation %1 2*a-1;") + rectangle << 1 << 78070.f
                                   << 112126.f;
        // Row 40 gives no value (the root of a negative number): it is left out.
        QTest::newRow("a formula without a value in a row")
            << QStringLiteral("content operation %1 sqrt(a-40000);") + rectangle << 1 << float(std::sqrt(35.5))
            << float(std::sqrt(16063.5));
        // Cells 100 to 120 of the first copy, turned round, and 1 to 20 of the second: data cells 0 to 20.
        QTest::newRow("a mirrored repeat") << "repeat horizontal 2 true;colorscale rectangle %1 100 140 1 1" << 1
                                           << 0.5f << 20.5f;
    }

    void rectangleTakesTheCellsValues()
    {
        QFETCH(QString, lines);
        QFETCH(int, window);
        QFETCH(float, min);
        QFETCH(float, max);
        ImageWidget* a = openUnpainted(120, 90);
        ImageWidget* b = openUnpainted(80, 50);
        QVERIFY(a && b);
        const QStringList script = scriptFor(lines, a, b);
        ImageWidget* fixed = window == 1 ? a : b;
        ImageWidget* other = window == 1 ? b : a;
        // Once in one script before anything is painted, once more after the pictures are.
        for (const bool painted : {false, true}) {
            for (const QString& line : script)
                QVERIFY2(run(line), qPrintable(line));
            const Range r = rangeOf(fixed->getImageHandler());
            QVERIFY(r.fixMin && r.fixMax);
            QVERIFY2(qFuzzyCompare(r.min, min) && qFuzzyCompare(r.max, max),
                     qPrintable(QStringLiteral("%1 painted: %2 to %3").arg(painted).arg(r.min).arg(r.max)));
            QVERIFY(!rangeOf(other->getImageHandler()).fixMin);
            for (ImageWidget* w : {a, b})
                w->resizeImageSlot();
            QVERIFY(drainLoaders());
            QVERIFY(fixed->getImageHandler()->isCacheValid());
        }
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // The independent colour scale fixes every window to the span of the ranges the windows show for their
    // views, as their cells' values give them in their range modes, right after a line changes the view
    // and before any picture, and the same once painted. %1 is a window of 120 x 90 cells, %2 one of 80 x 50.
    void independentScaleTakesTheShownRanges_data()
    {
        QTest::addColumn<QString>("lines");
        QTest::addColumn<int>("mode"); // 0 current step, 1 visible cells, 2 all steps
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::newRow("zoom, visible cells") << "content zoom * 10 50 10 40 true" << 1 << 9009.5f << 39049.5f;
        QTest::newRow("step, current step") << "timestep set * 2" << 0 << 100000.5f << 189119.5f;
        QTest::newRow("step, visible cells") << "content zoom * 10 50 10 40 true;timestep set * 2" << 1 << 109009.5f
                                             << 139049.5f;
        QTest::newRow("formula, current step") << "content operation %2 2*a-1" << 0 << 0.f << 98158.f;
        QTest::newRow("formula, all steps") << "content operation %1 2*a-1" << 2 << 0.f << 378238.f;
    }

    void independentScaleTakesTheShownRanges()
    {
        QFETCH(QString, lines);
        QFETCH(int, mode);
        QFETCH(float, min);
        QFETCH(float, max);
        ImageWidget* a = openUnpainted(120, 90);
        ImageWidget* b = openUnpainted(80, 50);
        QVERIFY(a && b);
        const QStringList script = scriptFor(lines, a, b);
        for (const bool painted : {false, true}) {
            for (ImageWidget* w : {a, b})
                w->getImageHandler()->setFixedColorRange(false, 0, false, 0, mode);
            for (const QString& line : script)
                QVERIFY2(run(line), qPrintable(line));
            QVERIFY(run(QStringLiteral("colorscale position * independent")));
            for (ImageWidget* w : {a, b}) {
                const Range r = rangeOf(w->getImageHandler());
                QVERIFY(r.fixMin && r.fixMax);
                QVERIFY2(qFuzzyCompare(r.min, min) && qFuzzyCompare(r.max, max),
                         qPrintable(QStringLiteral("painted %1: %2 to %3").arg(painted).arg(r.min).arg(r.max)));
            }
            for (ImageWidget* w : main->getAllMembers())
                w->resizeImageSlot();
            QVERIFY(drainLoaders());
        }
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // The range a render of the window's view as it is now draws, worked out by a copy of its own that knows
    // no range: the one its colour bar shows once it paints that view.
    static QwtInterval renderedRange(ImageHandler* h)
    {
        std::unique_ptr<ImageHandler> twin(h->copy());
        twin->resetMinMax();
        std::unique_ptr<QImage> picture(twin->getImage());
        return picture ? twin->getColorRange() : QwtInterval();
    }

    static bool near(float a, double b)
    {
        // A value scan holds its value as its field shows it, to 6 digits.
        return std::abs(double(a) - b) <= 1e-5 * std::max(std::abs(double(a)), std::abs(b));
    }

    // One range for the picture and every tool that reads it: the levels of "isoline norm", the value a new
    // value scan looks for and the independent colour scale take the range the window's picture of that view
    // shows with its colour bar, before it has painted and after. A series of 2 steps holding x + 3 z + 5000 s,
    // and 1e6 in cell (1, 1), shown in an image area of 200 x 150 pixels: a plane of 800 x 600 cells puts every
    // fourth cell on a pixel, and without its bar still no neighbours, so that its pixels never show the lone
    // cell; one of 40 x 30 shows every cell.
    void everyToolTakesTheRangeThePictureShows_data()
    {
        QTest::addColumn<int>("nx");
        QTest::addColumn<int>("nz");
        QTest::addColumn<QString>("formula"); // empty: the window's own values
        QTest::addColumn<int>("mode");        // 0 current step, 1 visible pixels, 2 all steps
        QTest::addColumn<bool>("loneCellShown");
        QTest::newRow("more cells than pixels, visible pixels") << 800 << 600 << QString() << 1 << false;
        QTest::newRow("more cells than pixels, current step") << 800 << 600 << QString() << 0 << true;
        QTest::newRow("more cells than pixels, all steps") << 800 << 600 << QString() << 2 << true;
        QTest::newRow("a formula, visible pixels") << 800 << 600 << QStringLiteral("2*a-1") << 1 << false;
        QTest::newRow("a formula, current step") << 800 << 600 << QStringLiteral("2*a-1") << 0 << true;
        QTest::newRow("a small plane, visible pixels") << 40 << 30 << QString() << 1 << true;
        QTest::newRow("a small plane, all steps") << 40 << 30 << QString() << 2 << true;
    }

    void everyToolTakesTheRangeThePictureShows()
    {
        QFETCH(int, nx);
        QFETCH(int, nz);
        QFETCH(QString, formula);
        QFETCH(int, mode);
        QFETCH(bool, loneCellShown);
        const QString folder = dir.filePath(QString::number(++series));
        QVERIFY(QDir().mkpath(folder));
        const QString path = writeNativeSeries(
            folder, nx, 1, nz,
            [](int x, int, int z, int s) { return x == 1 && z == 1 ? 1e6f : float(x + 3 * z + 5000 * s); }, 2);
        for (const bool painted : {false, true}) {
            QVERIFY(main->loadMdiFiles({path}));
            ImageWidget* w = main->getAllMembers().value(main->getAllMembers().size() - 1);
            QVERIFY(w);
            ImageHandler* h = w->getImageHandler();
            const QString id = QString::number(w->getID());
            QVERIFY(run(QStringLiteral("window size 200 150")));
            if (!formula.isEmpty())
                QVERIFY(run(QStringLiteral("content operation %1 %2").arg(id, formula)));
            h->setFixedColorRange(false, 0, false, 0, mode);
            if (painted) {
                w->resizeImageSlot();
                QVERIFY(drainLoaders());
            }
            const QString when = painted ? QStringLiteral("painted") : QStringLiteral("before painting");

            QVERIFY(run(QStringLiteral("isoline norm 1")));
            const QList<float> levels = h->getIsolines();
            QVERIFY(run(QStringLiteral("edx points %1 1 1 1 40 1 20").arg(id)));
            QVERIFY(run(QStringLiteral("edx show value")));
            QList<QPointer<LinescanWidget>> scans;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* scan = qobject_cast<LinescanWidget*>(widget))
                    scans.append(scan);
            QList<float> scanned;
            for (const QPointer<LinescanWidget>& scan : qAsConst(scans)) {
                for (CurveInfoWidget* row : scan->getWidgets())
                    scanned.append(row->getValue());
                delete scan.data();
            }
            const QSize viewport = h->getViewportSize();
            const QwtInterval range = renderedRange(h);
            QVERIFY(range.isValid());
            QCOMPARE(range.maxValue() >= 1e6, loneCellShown);
            w->resizeImageSlot();
            QVERIFY(drainLoaders());
            // The view the tools read is the one the window paints.
            QCOMPARE(h->getViewportSize(), viewport);
            QCOMPARE(h->getColorRange(), range);
            const float min = float(range.minValue()), max = float(range.maxValue());
            QCOMPARE(levels.size(), 1);
            QVERIFY2(near(levels.first(), double((max - min) / 2.f + min)),
                     qPrintable(QStringLiteral("%1: level %2 in %3 to %4").arg(when).arg(levels.first()).arg(min).arg(max)));
            QCOMPARE(scanned.size(), 1);
            QVERIFY2(near(scanned.first(), double((min + max) / 2)),
                     qPrintable(QStringLiteral("%1: scan for %2 in %3 to %4").arg(when).arg(scanned.first()).arg(min).arg(max)));

            // The independent scale hides the window's bar, so it shows the view of a wider image area.
            QVERIFY(run(QStringLiteral("colorscale position %1 independent").arg(id)));
            const Range fixed = rangeOf(h);
            QVERIFY(fixed.fixMin && fixed.fixMax);
            std::unique_ptr<ImageHandler> unfixed(h->copy());
            unfixed->setFixedColorRange(false, 0, false, 0, mode);
            const QwtInterval freeRange = renderedRange(unfixed.get());
            QVERIFY2(near(fixed.min, freeRange.minValue()) && near(fixed.max, freeRange.maxValue()),
                     qPrintable(QStringLiteral("%1: independent %2 to %3, picture %4 to %5")
                                    .arg(when).arg(fixed.min).arg(fixed.max)
                                    .arg(freeRange.minValue()).arg(freeRange.maxValue())));
            QCOMPARE(freeRange.maxValue() >= 1e6, loneCellShown);
            QVERIFY(resetTestMainWindow(main));
        }
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // A rectangle none of whose cells has a value leaves the range as it was and says so.
    void rectangleWithoutValuesFails()
    {
        ImageWidget* a = openUnpainted(120, 90);
        QVERIFY(a);
        a->getImageHandler()->setFixedColorRange(true, 50, true, 40, 1);
        QVERIFY(run(QStringLiteral("content operation %1 sqrt(-1-a)").arg(a->getID())));
        QVERIFY(!run(QStringLiteral("colorscale rectangle %1 36 64 40 57").arg(a->getID())));
        const Range r = rangeOf(a->getImageHandler());
        QVERIFY(r.fixMin && r.fixMax);
        QCOMPARE(r.min, 40.f);
        QCOMPARE(r.max, 50.f);
        QTRY_COMPARE_WITH_TIMEOUT(sink->messages.size(), 1, hangLimitMs);
        QVERIFY(sink->messages.first().text.contains(QStringLiteral("no cell in the rectangle has a value")));
        sink->messages.clear();
        QVERIFY(drainLoaders());
    }

    // What a drag on the colour bar records is a line that sets the same range.
    void colourBarLinesReplay_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("moveTo");
        QTest::addColumn<bool>("groupWide");
        QTest::newRow("drag") << 1 << 60 << false;
        QTest::newRow("drag over all steps") << 2 << 60 << false;
        QTest::newRow("drag, whole group") << 0 << 40 << true;
        QTest::newRow("click") << 1 << 10 << false;
        QTest::newRow("click, step mode") << 0 << 10 << false;
    }

    void colourBarLinesReplay()
    {
        QFETCH(int, mode);
        QFETCH(int, moveTo);
        QFETCH(bool, groupWide);
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        ImageHandler* h = a->getImageHandler();
        h->setColorScalePosition(3);
        for (ImageWidget* w : {a, b})
            w->getImageHandler()->setFixedColorRange(true, 2, true, 0, mode);
        std::unique_ptr<CustomQwtScaleWidget> bar(CustomQwtScaleWidget::build(h, false, true, nullptr, a));
        bar->resize(100, 80);
        ScriptEditorWidget::startRecording(&console);
        bar->mousePress(QPoint(10, 0), true);
        bar->mouseMove(QPoint(moveTo, 0), false);
        bar->mouseRelease(groupWide);
        ScriptEditorWidget::stopRecording(&console);
        QVERIFY(drainLoaders());
        QCOMPARE(console.lines.size(), 1);
        const Range wanted = rangeOf(h);
        const Range other = rangeOf(b->getImageHandler());

        for (ImageWidget* w : {a, b})
            w->getImageHandler()->setFixedColorRange(true, 2, true, 0, mode);
        QVERIFY2(run(console.lines.first()), qPrintable(console.lines.first()));
        for (const auto& pair : {std::make_pair(a, wanted), std::make_pair(b, other)}) {
            const Range got = rangeOf(pair.first->getImageHandler());
            QCOMPARE(got.fixMin, pair.second.fixMin);
            QCOMPARE(got.fixMax, pair.second.fixMax);
            QCOMPARE(got.mode, pair.second.mode);
            if (got.fixMin && got.fixMax) {
                QVERIFY(qAbs(got.min - pair.second.min) < 1e-5f);
                QVERIFY(qAbs(got.max - pair.second.max) < 1e-5f);
            }
        }
    }

    // What a drag on the label side records is a line that sets the same gap.
    void gapLineReplays()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        ImageHandler* h = a->getImageHandler();
        h->setColorScalePosition(3);
        std::unique_ptr<CustomQwtScaleWidget> bar(CustomQwtScaleWidget::build(h, false, true, nullptr, a));
        bar->resize(100, 80);
        const int press = bar->height() - 1;
        ScriptEditorWidget::startRecording(&console);
        bar->mousePress(QPoint(50, press), true);
        bar->mouseMove(QPoint(50, press + 3), false);
        bar->mouseMove(QPoint(50, press + 7), false);
        bar->mouseRelease(false);
        ScriptEditorWidget::stopRecording(&console);
        QVERIFY(drainLoaders());
        QCOMPARE(console.lines.size(), 1);
        const int gap = h->getColorScaleDist();
        QVERIFY(gap > 0);

        for (ImageWidget* w : {a, b})
            w->getImageHandler()->setColorScaleDist(0);
        QVERIFY2(run(console.lines.first()), qPrintable(console.lines.first()));
        QCOMPARE(h->getColorScaleDist(), gap);
        QCOMPARE(b->getImageHandler()->getColorScaleDist(), gap);
    }
};

QTEST_MAIN(TstColorscaleCommands)
#include "tst_colorscalecommands.moc"
