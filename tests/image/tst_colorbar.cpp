/*
 * Exercises the colour bar drawn beside an image: its labels, ticks, layout, mouse drags, menu and
 * painted pixels. Most tests load a small generated result into a window, set range and position
 * on its ImageHandler, drain the loader threads and build a bar of their own at a chosen size;
 * some take the window's own bar instead. They then read the bar's scale, its grabbed picture, the
 * handler's settings or the command lines collected by the recording console. The console, the
 * fake host and the loaders are shared state that init and cleanup reset around each test.
 */
#include "barpicture.h"
#include "cache.h"
#include "customqwtlinearcolormap.h"
#include "customqwtscalewidget.h"
#include "dataset.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "windowtesting.h"
#include "windowhost.h"

#include <QAction>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QMenu>
#include <QTemporaryDir>
#include <QPainter>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <qwt_scale_map.h>
#include <qwt_scale_widget.h>
#include <qwt_text.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <memory>
#include <mutex>

using namespace Fixtures;

namespace {
// Compares channel by channel and leaves alpha out, so a colour written as 0x00ff00 matches an
// opaque green pixel. A tolerance of 0 asks for equal channels.
bool near(QRgb a, QRgb b, int tolerance = 3)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The mask drops alpha and the padding keeps six digits, so opaque green is printed as #00ff00 in
// a failure message.
QString describe(QRgb c)
{
    return QString("#%1").arg(c & 0xffffff, 6, 16, QLatin1Char('0'));
}

// The main window as the image windows see it: a group list and a colour-scale menu.
class FakeHost : public WindowHost
{
public:
    bool isLoading() const override { return false; }
    void showMainWindow() override {}
    void updateAnimationToolbar() override {}
    // Without a group number the current group is meant, which stays 1 unless a test changes it.
    QList<ImageWidget*> getGroupMembers(bool all) override { return getGroupMembers(currentGroup, all); }
    QList<ImageWidget*> getGroupMembers(int group, bool all) override
    {
        QList<ImageWidget*> out;
        // A window has to be in the group; unless all is set it also has to be active, which
        // isGrouped() tells. The tests with inactive members depend on this difference.
        for (ImageWidget* w : qAsConst(windows))
            if (w->getGroup() == group && (all || w->isGrouped()))
                out.append(w);
        return out;
    }
    QMenu* getColorScaleMenu() override { return menu; }
    void tileWindows() override { ++tiles; }
    void increaseTimestep(int) override {}
    void setMouseDescription(int, int) override {}

    // Borrowed pointers: the tests own the windows through unique_ptrs and the host never deletes
    // them.
    QList<ImageWidget*> windows;
    int currentGroup = 1;
    QMenu* menu = nullptr;
    // Counts the calls of tileWindows(), by which the menu test recognises that the independent
    // colour scale was chosen.
    int tiles = 0;
};

using Bar = std::unique_ptr<CustomQwtScaleWidget>;
using Window = std::unique_ptr<ImageWidget>;

// Returns the ticks as the division stores them. Qwt draws only those the division contains, so a
// test about what is visible has to filter this list with contains() first.
QList<double> majorTicks(const CustomQwtScaleWidget& bar)
{
    return bar.scaleDiv().ticks(QwtScaleDiv::MajorTick);
}

// Counts a window's paints and notes each one that shows a picture beside a bar of another layout: along
// a bottom bar of a plane shown whole, a bar of the picture's own layout is as long as the picture is wide.
class PaintWatch : public QObject
{
public:
    int paints = 0;
    QStringList mismatches;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            // The cast is unchecked, so this filter may be installed on an ImageWidget only. It
            // runs before the window handles the event and therefore sees the picture and bar that
            // are about to be painted.
            auto* window = static_cast<ImageWidget*>(watched);
            ++paints;
            const int picture = window->getPixmap().width();
            // A missing bar counts as -1, which no picture width equals, so a picture painted
            // without a bar is noted as a mismatch too.
            const int bar = window->getColorBar() ? window->getColorBar()->width() : -1;
            if (!window->getPixmap().isNull() && picture != bar)
                mismatches << QString("a picture %1 wide beside a bar %2 long").arg(picture).arg(bar);
        }
        // The event is only observed: returning true would swallow it and the window would not
        // paint.
        return false;
    }
};

// Moves as the window forwards them: "60" a plain move to 60, "c70" with Ctrl held.
void replayMoves(CustomQwtScaleWidget* bar, const QString& moves, bool alongX)
{
    for (const QString& move : moves.split(' ', Qt::SkipEmptyParts)) {
        const bool control = move.startsWith('c');
        const int p = move.mid(control ? 1 : 0).toInt();
        // The coordinate across the bar stays 0 during the moves; only the one along it changes.
        bar->mouseMove(alongX ? QPoint(p, 0) : QPoint(0, p), control);
    }
}
} // namespace

class TestColorBar : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Numbers the result folders, so two windows of one test never load the same path.
    int files = 0;
    std::unique_ptr<TestMessageSink> messages;
    TestRecordingConsole console;
    std::unique_ptr<FakeHost> host;

    // A 4 x 2 result with the values 0 .. 7.
    QString resultFile()
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        QVector<float> values;
        // The smallest value is 0 and the largest 7; rangeDragOverTheRangeShown relies on that 7
        // as the top of the data.
        for (int i = 0; i < 8; ++i)
            values.append(float(i));
        writeFile(folder + "/run.conc", nativeData(4, 1, 2, {0.0f}, {values}));
        writeFile(folder + "/run.geoF", nativeGeometry(4, 1, 2, 1e-4f, 1e-4f, 1e-4f));
        return folder + "/run.conc";
    }

    // 20 x 1 x 10 cells over two steps whose labels differ in length: 0 .. 1, then 123456 .. 987654.
    QString twoRangeFile()
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        QVector<float> shortRange, longRange;
        // 200 values fill the 20 x 10 cells. Dividing by 199 rather than 200 lets the last cell
        // reach the top: i = 0 gives 0 and 123456, i = 199 gives 1 and about 987654.
        for (int i = 0; i < 200; ++i) {
            shortRange.append(float(i) / 199);
            longRange.append(123456.0f + (987654.0f - 123456.0f) * float(i) / 199);
        }
        writeFile(folder + "/run.conc", nativeData(20, 1, 10, {0.0f, 1.0f}, {shortRange, longRange}));
        writeFile(folder + "/run.geoF", nativeGeometry(20, 1, 10, 1e-4f, 1e-4f, 1e-4f));
        return folder + "/run.conc";
    }

    Window loadedWindow(int group = 1)
    {
        Window w(new ImageWidget());
        // A failed load is reported by a null pointer because QVERIFY returns without a value and
        // cannot be used in a function that has a result. Callers therefore check the window
        // before they use it.
        if (!w->loadFile(resultFile(), 0))
            return nullptr;
        w->addToGroup(group);
        return w;
    }

    // The windows render on loader threads; their images and the loaders' own deletion
    // arrive through the event loop.
    static Bar sizedBar(ImageHandler* handler, ImageWidget* window, QSize size, bool horizontal)
    {
        // Built as a window's bar, not as a preview, and without a colour map, so it shows the
        // handler's. The resize is part of the set-up: the size decides the orientation, even
        // against the flag passed here, and how many ticks fit.
        Bar bar(CustomQwtScaleWidget::build(handler, false, horizontal, nullptr, window));
        bar->resize(size);
        return bar;
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        messages.reset(new TestMessageSink());
        QVERIFY(dir.isValid());
    }

    void init()
    {
        ScriptEditorWidget::startRecording(&console);
        // The drag tests compare the complete list of recorded lines, so a line left by the test
        // before would make them fail.
        console.lines.clear();
    }

    void cleanup()
    {
        // Reset here and not in the test that sets it, because a failed QCOMPARE leaves a test
        // function at once. The flag is static and would change the colours of the tests that
        // follow.
        ImageHandler::exportColorTheme = false;
        drainLoaders();
        ScriptEditorWidget::stopRecording(&console);
        // The instance is cleared before the host is deleted, so the global pointer never refers
        // to a deleted object. The first drain comes earlier still, while host and console are in
        // place for work that is under way.
        WindowHost::setInstance(nullptr);
        host.reset();
        messages->deliverPosted();
        // Drained once more after the posted messages are delivered, so the cache is emptied as
        // the last step, with no loader left running.
        drainLoaders();
        Cache::reset();
    }

    void cleanupTestCase()
    {
        // Loaders first, then the sink: the sink has to outlive the threads that may still post
        // messages.
        drainLoaders();
        messages.reset();
    }

    // ---- Labels and the constant taken out of them ----

    void constantAndLabels_data()
    {
        // The rows show when a constant is taken out: the lower end has to be more than a thousand
        // times the span. 20.5 over 0.02 is 1025 and gets one; 20 over 0.03 is about 667 and 1000
        // over 1 is exactly 1000, and both get none.
        QTest::addColumn<float>("lo");
        QTest::addColumn<float>("hi");
        QTest::addColumn<float>("constant");
        QTest::addColumn<QString>("label");

        QTest::newRow("narrow range") << 20.5f << 20.52f << 20.5f << "20.5 +";
        QTest::newRow("unit range") << 0.0f << 1.0f << 0.0f << "";
        // The constant keeps four significant digits, so -1234.56 becomes -1235 and the labels run
        // from 0.44 to 0.5.
        QTest::newRow("four digits kept") << -1234.56f << -1234.5f << -1235.0f << "-1235 +";
        QTest::newRow("half rounds down") << 1234.5f << 1234.6f << 1234.0f << "1234 +";
        // Down means towards minus infinity, not towards zero: -1234.5 goes to -1235 as 1234.5
        // goes to 1234. The lower end less its constant is 0.5 in both rows.
        QTest::newRow("negative half rounds down") << -1234.5f << -1234.4f << -1235.0f << "-1235 +";
        // The rounded constant may lie above both ends. As a float the lower end is 123456792, so
        // the labels start at 123456792 - 123500000 = -43208 and the interval is negative.
        QTest::newRow("large exponent") << 123456789.0f << 123456800.0f << 123500000.0f << "1.235e+08 +";
        QTest::newRow("just too wide") << 20.0f << 20.03f << 0.0f << "";
        QTest::newRow("exactly a thousand times") << 1000.0f << 1001.0f << 0.0f << "";
    }

    void constantAndLabels()
    {
        QFETCH(float, lo);
        QFETCH(float, hi);
        QFETCH(float, constant);
        QFETCH(QString, label);

        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        // The upper end comes first: flag and value of the maximum, then flag and value of the
        // minimum, then the mode. Swapped values would give an inverted range.
        handler->setFixedColorRange(true, hi, true, lo, 1);
        // A value no row expects, so the later compare proves that building the bar wrote its
        // constant to the handler, also in the rows where that constant is 0.
        handler->setScaleConstant(99);
        drainLoaders();

        Bar bar(CustomQwtScaleWidget::build(handler, false, true, nullptr, window.get()));
        QCOMPARE(bar->getConstant(), constant);
        QCOMPARE(bar->constantLabel(), label);
        QCOMPARE(handler->getScaleConstant(), double(constant));
        QCOMPARE(bar->getLower(), lo - constant);
        QCOMPARE(bar->getUpper(), hi - constant);
        // The band is coloured over the labels' interval, not the raw one.
        const QwtInterval band = bar->getRealWidget()->colorBarInterval();
        QCOMPARE(band.minValue(), double(lo - constant));
        QCOMPARE(band.maxValue(), double(hi - constant));

        bar->resize(300, 40);
        const QList<double> ticks = majorTicks(*bar);
        QVERIFY(ticks.size() >= 2);
        for (double t : ticks)
            QVERIFY2(t >= bar->getLower() - 1e-9 && t <= bar->getUpper() + 1e-9, qPrintable(QString::number(t)));
    }

    void narrowRangeLabelsStartAtZero()
    {
        Window window = loadedWindow();
        QVERIFY(window);
        // 20.5 is taken out as the constant. The rest of the upper end is 20.52f - 20.5f, about
        // 0.0200005, and its tick must still read 0.02 instead of showing the float noise.
        window->getImageHandler()->setFixedColorRange(true, 20.52f, true, 20.5f, 1);
        drainLoaders();
        Bar bar = sizedBar(window->getImageHandler(), window.get(), QSize(400, 40), true);
        const QList<double> ticks = majorTicks(*bar);
        QVERIFY(!ticks.isEmpty());
        const QwtScaleDraw* draw = bar->getRealWidget()->scaleDraw();
        QCOMPARE(draw->label(ticks.first()).text(), QString("0"));
        QCOMPARE(draw->label(ticks.last()).text(), QString("0.02"));
    }

    void overflowingEndsGetNoConstant()
    {
        // The span is zero, so the end is large enough for a constant, but FLT_MAX rounded to four
        // digits is 3.403e38, beyond the float range. The answer has to be 0 rather than infinity.
        QCOMPARE(CustomQwtScaleWidget::constantFor(FLT_MAX, FLT_MAX), 0.0f);
        // Here the span itself overflows a float. In the next two calls the difference of the ends
        // is not a number, so comparisons with it are false.
        QCOMPARE(CustomQwtScaleWidget::constantFor(-FLT_MAX, FLT_MAX), 0.0f);
        QCOMPARE(CustomQwtScaleWidget::constantFor(std::nanf(""), 1.0f), 0.0f);
        QCOMPARE(CustomQwtScaleWidget::constantFor(INFINITY, INFINITY), 0.0f);
    }

    // ---- Ticks ----

    void ticks_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<int>("maxMajor");
        QTest::addColumn<QList<double>>("expected");

        // With two steps at most, the only round tick between these ends is 1. One label does not
        // tell a scale, so two ticks near the ends replace it.
        QTest::newRow("lone tick at one") << 0.96 << 1.04 << 2 << QList<double>{0.96, 1.04};
        // The end ticks are moved inwards to short decimals that still differ: 1.0015 becomes
        // 1.001, while 0.999 is already short enough.
        QTest::newRow("lone tick, ends too close") << 0.999 << 1.0015 << 2 << QList<double>{0.999, 1.001};
        QTest::newRow("float ends") << double(0.96f) << double(1.04f) << 2 << QList<double>{0.96, 1.04};
        QTest::newRow("lone tick at two") << 1.7 << 2.2 << 2 << QList<double>{1.7, 2.2};
        QTest::newRow("no integer inside") << 0.32 << 0.38 << 2 << QList<double>{0.32, 0.38};
        // The limit counts steps, not ticks: four steps of 0.02 make five ticks, and the fallback
        // to the ends is not needed.
        QTest::newRow("room for more") << 0.96 << 1.04 << 4 << QList<double>{0.96, 0.98, 1.0, 1.02, 1.04};
    }

    void ticks()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(int, maxMajor);
        QFETCH(QList<double>, expected);

        const QList<double> ticks = CustomQwtScaleWidget::labelDivision(lo, hi, maxMajor).ticks(QwtScaleDiv::MajorTick);
        // The sizes are compared first because the loop indexes both lists with one counter.
        QCOMPARE(ticks.size(), expected.size());
        for (int i = 0; i < ticks.size(); ++i)
            QVERIFY2(std::fabs(ticks.at(i) - expected.at(i)) < 1e-6,
                     qPrintable(QString("%1 != %2").arg(ticks.at(i)).arg(expected.at(i))));
    }

    void tickSearchEnds_data()
    {
        QTest::addColumn<double>("lo");
        QTest::addColumn<double>("hi");
        QTest::addColumn<bool>("found");

        // No two decimals separate them before the search gives up.
        QTest::newRow("tiny apart") << 1e-200 << 2e-200 << false;
        QTest::newRow("largest floats") << double(FLT_MAX) / 2 << double(FLT_MAX) << true;
        QTest::newRow("not a number") << double(NAN) << 1.0 << false;
        QTest::newRow("infinite") << -double(INFINITY) << double(INFINITY) << false;
        // double(1.04f) is about 1.03999996, so a tick at the plain decimal 1.04 would lie
        // outside. The upper tick has to be pulled back onto the end to pass the check against hi.
        QTest::newRow("float noise at the ends") << double(0.96f) << double(1.04f) << true;
    }

    void tickSearchEnds()
    {
        QFETCH(double, lo);
        QFETCH(double, hi);
        QFETCH(bool, found);

        // The search gives two ticks or none, never a single one.
        const QList<double> ends = CustomQwtScaleWidget::endTicks(lo, hi);
        QCOMPARE(ends.size(), found ? 2 : 0);
        // Qwt draws no tick outside the interval, not even by a rounding error.
        for (double t : ends)
            QVERIFY2(std::isfinite(t) && t >= lo && t <= hi, qPrintable(QString::number(t, 'g', 17)));
    }

    // The float ends lie a hair beside the decimals they stand for, on either side, and Qwt draws only
    // the ticks and labels that lie inside the ends exactly: a tick meant for an end must lie on it.
    void fixedEndsKeepTickAndLabel_data()
    {
        QTest::addColumn<float>("lo");
        QTest::addColumn<float>("hi");
        // 0 is right, 1 top, 2 left and 3 bottom, as in the other tables. The odd positions are
        // the horizontal ones, which the tests work out with position % 2.
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("preview");
        QTest::addColumn<QString>("lowLabel");
        QTest::addColumn<QString>("highLabel");

        // 0.2f lies above 0.2, 0.9f below 0.9.
        QTest::newRow("0.2 to 0.8, bottom") << 0.2f << 0.8f << 3 << false << "0.2" << "0.8";
        QTest::newRow("0.2 to 0.8, right") << 0.2f << 0.8f << 0 << false << "0.2" << "0.8";
        QTest::newRow("0.7 to 0.9, top") << 0.7f << 0.9f << 1 << false << "0.7" << "0.9";
        QTest::newRow("0.7 to 0.9, left") << 0.7f << 0.9f << 2 << false << "0.7" << "0.9";
        QTest::newRow("0.2 to 0.8, preview") << 0.2f << 0.8f << 0 << true << "0.2" << "0.8";
        QTest::newRow("0.7 to 0.9, preview") << 0.7f << 0.9f << 0 << true << "0.7" << "0.9";
    }

    void fixedEndsKeepTickAndLabel()
    {
        QFETCH(float, lo);
        QFETCH(float, hi);
        QFETCH(int, position);
        QFETCH(bool, preview);
        QFETCH(QString, lowLabel);
        QFETCH(QString, highLabel);

        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setFixedColorRange(true, hi, true, lo, 1);
        handler->setColorScalePosition(position);
        drainLoaders();
        // A preview is horizontal whatever the position says, so its rows use 0 and still get the
        // wide size.
        const bool horizontal = preview || position % 2 == 1;
        const QSize size = horizontal ? QSize(300, 80) : QSize(80, 300);
        Bar bar;
        if (preview) {
            bar.reset(CustomQwtScaleWidget::build(handler, true, true, nullptr, nullptr));
            bar->resize(size);
        } else {
            bar = sizedBar(handler, window.get(), size, horizontal);
        }
        QCOMPARE(bar->isHorizontal(), horizontal);
        // The unreduced ends show that no constant was taken out: 0.2 is less than a thousand
        // times 0.6. The labels can therefore be compared with the ends themselves.
        QCOMPARE(bar->getLower(), lo);
        QCOMPARE(bar->getUpper(), hi);

        // The major ticks Qwt draws, with their labels.
        const QwtScaleDiv division = bar->scaleDiv();
        QList<double> drawn = majorTicks(*bar);
        // Drops what Qwt would not draw. A tick a rounding error beyond an end disappears here,
        // and the compares with lo and hi then fail as the picture would.
        drawn.erase(std::remove_if(drawn.begin(), drawn.end(), [&](double t) { return !division.contains(t); }),
                    drawn.end());
        std::sort(drawn.begin(), drawn.end());
        QVERIFY2(drawn.size() >= 2, qPrintable(QString("%1 ticks drawn").arg(drawn.size())));
        // The tick has to be the widened float, about 0.200000003 for 0.2f, and not the decimal
        // 0.2, while its label still reads 0.2. QCOMPARE on doubles is fine enough to tell the two
        // apart.
        QCOMPARE(drawn.first(), double(lo));
        QCOMPARE(drawn.last(), double(hi));
        const QwtScaleDraw* draw = bar->getRealWidget()->scaleDraw();
        QCOMPARE(draw->label(drawn.first()).text(), lowLabel);
        QCOMPARE(draw->label(drawn.last()).text(), highLabel);

        // Drawn as the bar draws them: a major tick on each end's pixels, and label ink near each end.
        bar->grab();
        const QwtScaleWidget* scale = bar->getRealWidget();
        auto drawOnly = [&](bool labels) {
            QImage image(size, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(scale->font());
            QPalette palette;
            // Qwt draws labels in the palette's Text colour and ticks and axis in WindowText.
            // Making one of them transparent leaves the other alone in the image, so ink can be
            // assigned to its source.
            palette.setColor(QPalette::Text, labels ? QColor(Qt::black) : QColor(0, 0, 0, 0));
            palette.setColor(QPalette::WindowText, labels ? QColor(0, 0, 0, 0) : QColor(Qt::black));
            draw->draw(&painter, palette);
            return image;
        };
        const QImage lines = drawOnly(false), labels = drawOnly(true);
        const int major = int(draw->tickLength(QwtScaleDiv::MajorTick));
        const int medium = int(draw->tickLength(QwtScaleDiv::MediumTick));
        // Without at least one pixel line that major ticks cross and medium ticks do not reach,
        // the sample line below would count medium ticks as well.
        QVERIFY(major > medium + 1);
        // On a flipped bar, top or left, the ticks point to smaller coordinates. The sample line
        // lies halfway between the two tick lengths: lengths of 8 and 6, for example, put it 7
        // pixels from the axis, on the side given by this sign.
        const int outward = bar->isFlipped() ? -1 : 1;
        // Beyond the medium ticks, across the major ones only.
        const int tickLine = int(horizontal ? draw->pos().y() : draw->pos().x()) + outward * (major + medium + 1) / 2;
        const int length = horizontal ? size.width() : size.height();
        const int across = horizontal ? size.height() : size.width();
        // p runs along the bar and q across it, so one set of checks serves both orientations.
        // Anything that is not pure white counts as ink, antialiased edges included.
        auto inked = [&](const QImage& image, int p, int q) {
            return (horizontal ? image.pixel(p, q) : image.pixel(q, p)) != QColor(Qt::white).rgb();
        };
        // Both ranges include their last value, so callers pass length - 1 and across - 1 to stay
        // inside the image.
        auto anyInk = [&](const QImage& image, int from, int to, int q0, int q1) {
            for (int p = from; p <= to; ++p)
                for (int q = q0; q <= q1; ++q)
                    if (inked(image, p, q))
                        return true;
            return false;
        };
        // Three pixels at each end leave room for the width of the tick's pen. The labels get a
        // tenth of the length, 30 of 300 pixels.
        QVERIFY2(anyInk(lines, 0, 2, tickLine, tickLine), "no tick at the start");
        QVERIFY2(anyInk(lines, length - 3, length - 1, tickLine, tickLine), "no tick at the end");
        QVERIFY2(anyInk(labels, 0, length / 10, 0, across - 1), "no label at the start");
        QVERIFY2(anyInk(labels, length - 1 - length / 10, length - 1, 0, across - 1), "no label at the end");
    }

    void barLengthSetsTickCount_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("twoEndTicks");

        QTest::newRow("short horizontal") << QSize(100, 30) << true;
        QTest::newRow("short vertical") << QSize(30, 100) << true;
        // The same range as in the short rows, so the different tick count can come only from the
        // length.
        QTest::newRow("long horizontal") << QSize(1600, 30) << false;
    }

    void barLengthSetsTickCount()
    {
        QFETCH(QSize, size);
        QFETCH(bool, twoEndTicks);

        Window window = loadedWindow();
        QVERIFY(window);
        window->getImageHandler()->setFixedColorRange(true, 1.04f, true, 0.96f, 1);
        drainLoaders();
        Bar bar = sizedBar(window->getImageHandler(), window.get(), size, size.width() > size.height());
        QVERIFY(bar->getFontHeight() > 0);
        // Only a bar too short for two of the engine's labels falls back to the end ticks.
        const int length = size.width() > size.height() ? size.width() : size.height();
        // Checks the test's own assumption about the platform's font, not the bar. With a font
        // height of 15, a label needs 60 pixels: 100 / 60 is 1, so the end ticks are used, while
        // 1600 / 60 is 26.
        QVERIFY2((length / int(4 * bar->getFontHeight()) < 2) == twoEndTicks, "unexpected label font");
        const QList<double> ticks = majorTicks(*bar);
        if (twoEndTicks) {
            QCOMPARE(ticks.size(), 2);
            QVERIFY(std::fabs(ticks.at(0) - 0.96) < 1e-6);
            QVERIFY(std::fabs(ticks.at(1) - 1.04) < 1e-6);
        } else {
            QVERIFY(ticks.size() > 2);
        }
    }

    void vanishingFontKeepsLabelCount()
    {
        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setFixedColorRange(true, 1.04f, true, 0.96f, 1);
        // Shrinks the font to almost nothing. The number of labels that fit, the length over four
        // font heights, would then grow far past the range of int, and the bar must still come up
        // with a usable division.
        handler->setExportRatio(1e-9);
        drainLoaders();
        Bar bar = sizedBar(handler, window.get(), QSize(120, 30), true);
        QVERIFY(majorTicks(*bar).size() >= 2);
    }

    // ---- Orientation and layout ----

    void orientationFollowsSize_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("upright");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<int>("alignment");
        // Labels start past their ticks, away from the band; one turned by -90 degrees has its own left
        // and right across the bar.
        QTest::addColumn<int>("placement");

        QTest::newRow("right") << 0 << false << QSize(30, 100) << false << int(QwtScaleDraw::RightScale)
                               << int(Qt::AlignHCenter | Qt::AlignBottom);
        QTest::newRow("top") << 1 << false << QSize(100, 30) << true << int(QwtScaleDraw::TopScale)
                             << int(Qt::AlignVCenter | Qt::AlignRight);
        QTest::newRow("left, upright labels") << 2 << true << QSize(30, 100) << false << int(QwtScaleDraw::LeftScale)
                                              << int(Qt::AlignVCenter | Qt::AlignLeft);
        QTest::newRow("bottom, upright labels") << 3 << true << QSize(100, 30) << true << int(QwtScaleDraw::BottomScale)
                                                << int(Qt::AlignHCenter | Qt::AlignBottom);
        // The size wins over the position: a tall bottom bar is laid out like a right one, and the
        // wide left bar of the next row like a top one. Each keeps its flip, so the labels stay on
        // the same side of the band.
        QTest::newRow("bottom made tall") << 3 << false << QSize(30, 100) << false << int(QwtScaleDraw::RightScale)
                                          << int(Qt::AlignHCenter | Qt::AlignBottom);
        QTest::newRow("left made wide") << 2 << false << QSize(100, 30) << true << int(QwtScaleDraw::TopScale)
                                        << int(Qt::AlignVCenter | Qt::AlignRight);
    }

    void orientationFollowsSize()
    {
        QFETCH(int, position);
        QFETCH(bool, upright);
        QFETCH(QSize, size);
        QFETCH(bool, horizontal);
        QFETCH(int, alignment);
        QFETCH(int, placement);

        Window window = loadedWindow();
        QVERIFY(window);
        window->getImageHandler()->setColorScalePosition(position);
        window->getImageHandler()->setColorScaleLabelAlignement(upright);
        Bar bar = sizedBar(window->getImageHandler(), window.get(), size, position % 2 == 1);
        QCOMPARE(bar->isHorizontal(), horizontal);
        const QwtScaleWidget* scale = bar->getRealWidget();
        QCOMPARE(int(scale->alignment()), alignment);
        QCOMPARE(scale->size(), size);
        // The Qwt widget is never shown itself. It holds layout, font and division, and what a
        // grab of the bar shows is painted by the bar.
        QVERIFY(scale->isHidden());
        QCOMPARE(scale->scaleDraw()->labelRotation(), upright ? 0.0 : -90.0);
        QCOMPARE(int(scale->scaleDraw()->labelAlignment()), placement);
    }

    void labelFontFollowsWindow_data()
    {
        QTest::addColumn<int>("pointSize");
        QTest::addColumn<double>("exportRatio");

        QTest::newRow("window font") << 20 << 1.0;
        QTest::newRow("export ratio") << 10 << 2.0;
    }

    // Font height and band follow the window's font, export ratio and gap, however often
    // the bar is laid out.
    void labelFontFollowsWindow()
    {
        QFETCH(int, pointSize);
        QFETCH(double, exportRatio);

        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        const QString family = QApplication::font().family();
        handler->setColorScalePosition(3);
        handler->setColorScaleFont(family, 10);
        // Measures the font at 10 points and ratio 1 as the base. Doubling the points and doubling
        // the export ratio must then come out alike.
        Bar reference = sizedBar(handler, window.get(), QSize(300, 200), true);
        const double base = reference->getFontHeight();

        handler->setColorScaleFont(family, pointSize);
        handler->setExportRatio(exportRatio);
        Bar bar = sizedBar(handler, window.get(), QSize(300, 200), true);
        const double height = bar->getFontHeight();
        QCOMPARE(bar->getRealWidget()->font().family(), family);
        // About twice the base is asked for, not exactly twice, because font heights do not scale
        // evenly at small sizes.
        QVERIFY2(height > 1.6 * base && height < 2.4 * base, qPrintable(QString("%1 vs %2").arg(height).arg(base)));
        // Resizing away and back lays the bar out twice more. Were the export ratio applied to the
        // font already in use, the height would grow with each layout.
        bar->resize(300, 201);
        bar->resize(300, 200);
        QCOMPARE(bar->getFontHeight(), height);

        const double band = bar->getBandWidth();
        // The gap is a percentage of the bar's thickness: 25 % of 200 pixels takes 50 pixels from
        // the band. The resizes that follow make the bar lay itself out with the new value.
        handler->setColorScaleDist(25);
        bar->resize(300, 201);
        bar->resize(300, 200);
        QCOMPARE(bar->getBandWidth(), band - 50);
    }

    // ---- Range drags ----

    void rangeDrag_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("press");
        QTest::addColumn<QString>("moves");
        // The mode shows up at the end of the recorded command: 0 adds "timestep", 2 adds "all"
        // and 1 adds nothing.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("fixedAfter");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::addColumn<QString>("log");

        // %1 is the window id.
        QTest::newRow("horizontal drag") << QSize(100, 80) << 10 << "30 60" << 1 << true << 0.2f << 1.2f
                                         << "colorscale range %1 0.2 1.2";
        // Dragging from 60 back to 10 gives the same range: the two ends are put in order before
        // they are fixed.
        QTest::newRow("backward drag, step mode") << QSize(100, 80) << 60 << "10" << 0 << true << 0.2f << 1.2f
                                                  << "colorscale range %1 0.2 1.2 timestep";
        QTest::newRow("all steps mode") << QSize(100, 80) << 10 << "60" << 2 << true << 0.2f << 1.2f
                                        << "colorscale range %1 0.2 1.2 all";
        // With Ctrl held both ends move by the step of the pointer. The strip 10 to 60 shifts by
        // 10 to 20 to 70, which is 0.4 to 1.4.
        QTest::newRow("ctrl shifts the strip") << QSize(100, 80) << 10 << "60 c70" << 1 << true << 0.4f << 1.4f
                                               << "colorscale range %1 0.4 1.4";
        QTest::newRow("vertical bottom is minimum") << QSize(80, 100) << 100 << "50 0" << 1 << true << 0.0f << 2.0f
                                                    << "colorscale range %1 0 2";
        // Values rise upwards while pixels count downwards: pixel 90 of 100 is 2 * (100 - 90) /
        // 100 = 0.2 and pixel 40 is 1.2.
        QTest::newRow("vertical drag") << QSize(80, 100) << 90 << "40" << 1 << true << 0.2f << 1.2f
                                       << "colorscale range %1 0.2 1.2";
        QTest::newRow("click") << QSize(100, 80) << 10 << "" << 1 << false << 0.0f << 0.0f
                               << "colorscale range %1";
        // A move of two pixels is still a click, which frees both ends. The mode word follows the
        // ends in the command, so the freed ends are written as asterisks to keep its place.
        QTest::newRow("click, step mode") << QSize(100, 80) << 10 << "12" << 0 << false << 0.0f << 0.0f
                                          << "colorscale range %1 * * timestep";
    }

    void rangeDrag()
    {
        QFETCH(QSize, size);
        QFETCH(int, press);
        QFETCH(QString, moves);
        QFETCH(int, mode);
        QFETCH(bool, fixedAfter);
        QFETCH(float, min);
        QFETCH(float, max);
        QFETCH(QString, log);

        Window window = loadedWindow();
        QVERIFY(window);
        const bool horizontal = size.width() > size.height();
        ImageHandler* handler = window->getImageHandler();
        handler->setColorScalePosition(horizontal ? 3 : 0);
        handler->setFixedColorRange(true, 2, true, 0, mode);
        drainLoaders();
        Bar bar = sizedBar(handler, window.get(), size, horizontal);

        // The band lies next to the image: at the top of a bottom bar, left in a right bar.
        bar->mousePress(horizontal ? QPoint(press, 0) : QPoint(0, press), true);
        replayMoves(bar.get(), moves, horizontal);
        // False means the bar works for its own window, and the command names that window's id.
        // The tests of the independent colour-scale window pass true and get a command without an
        // id.
        bar->mouseRelease(false);
        drainLoaders();

        bool fixMax, fixMin;
        float gotMax, gotMin;
        int gotMode;
        handler->getFixedColorRange(&fixMax, &gotMax, &fixMin, &gotMin, &gotMode);
        QCOMPARE(fixMin, fixedAfter);
        QCOMPARE(fixMax, fixedAfter);
        QCOMPARE(gotMode, mode);
        // After a click the ends are free, so only the flags say something. The zeros in those
        // rows are fillers and are not compared.
        if (fixedAfter) {
            QVERIFY2(std::fabs(gotMin - min) < 1e-5f, qPrintable(QString::number(gotMin)));
            QVERIFY2(std::fabs(gotMax - max) < 1e-5f, qPrintable(QString::number(gotMax)));
        }
        QCOMPARE(console.lines, QStringList{log.arg(window->getID())});
    }

    void rangeDragOnColourScaleWindow_data()
    {
        QTest::addColumn<bool>("withHost");
        // The press is at 10, so 10 makes a click and 60 a drag over half of the bar.
        QTest::addColumn<int>("moveTo");
        QTest::addColumn<QString>("log");

        QTest::newRow("click alone") << false << 10 << "colorscale range";
        QTest::newRow("click in a group") << true << 10 << "colorscale range";
        QTest::newRow("drag in a group") << true << 60 << "colorscale range * 0.2 1.2";
    }

    // The independent colour-scale window sets every member of its group, active or not.
    void rangeDragOnColourScaleWindow()
    {
        QFETCH(bool, withHost);
        QFETCH(int, moveTo);
        QFETCH(QString, log);

        // One window for each case: the one with the bar, an active and an inactive member of its
        // group, and one in another group.
        Window scaleWindow = loadedWindow(1), active = loadedWindow(1), inactive = loadedWindow(1),
               elsewhere = loadedWindow(2);
        QVERIFY(scaleWindow && active && inactive && elsewhere);
        inactive->setGrouped(false);
        if (withHost) {
            host.reset(new FakeHost());
            host->windows = {scaleWindow.get(), active.get(), inactive.get(), elsewhere.get()};
            WindowHost::setInstance(host.get());
        }
        // All four start with fixed ends, so a window that was reached shows "auto" or the new
        // range, and one that was left alone still shows "0 2".
        for (ImageWidget* w : {scaleWindow.get(), active.get(), inactive.get(), elsewhere.get()})
            w->getImageHandler()->setFixedColorRange(true, 2, true, 0, 1);
        ImageHandler* handler = scaleWindow->getImageHandler();
        handler->setColorScalePosition(3);
        drainLoaders();
        Bar bar = sizedBar(handler, scaleWindow.get(), QSize(100, 80), true);

        bar->mousePress(QPoint(10, 0), true);
        bar->mouseMove(QPoint(moveTo, 0), false);
        bar->mouseRelease(true);
        drainLoaders();
        QCOMPARE(console.lines, QStringList{log});

        const bool fix = moveTo != 10;
        // Gives both ends as one text, or "auto" unless both are fixed, so a range freed at one
        // end only does not pass for a fixed one.
        auto fixedEnds = [](ImageWidget* w) {
            bool fixMax, fixMin;
            float max, min;
            int mode;
            w->getImageHandler()->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
            return fixMax && fixMin ? QString("%1 %2").arg(min).arg(max) : QString("auto");
        };
        const QString changed = fix ? QString("0.2 1.2") : QString("auto");
        QCOMPARE(fixedEnds(scaleWindow.get()), changed);
        // Without a host there is no list of group members, and only the window that owns the bar
        // changes.
        QCOMPARE(fixedEnds(active.get()), withHost ? changed : QString("0 2"));
        QCOMPARE(fixedEnds(inactive.get()), withHost ? changed : QString("0 2"));
        QCOMPARE(fixedEnds(elsewhere.get()), QString("0 2"));
    }

    // The bar of a window without image stands for its group: a click frees the ends of the group's images
    // but the bar keeps the range it shows, and a drag along it then sets a range inside that one.
    void independentBarKeepsItsRange()
    {
        Window scaleWindow = loadedWindow(1), member = loadedWindow(1);
        QVERIFY(scaleWindow && member);
        host.reset(new FakeHost());
        host->windows = {scaleWindow.get(), member.get()};
        WindowHost::setInstance(host.get());
        ImageHandler* handler = scaleWindow->getImageHandler();
        // Turns the window into a pure colour scale. It then has no data to take a range from, so
        // the fixed ends are all it can show.
        handler->setNoImage();
        for (ImageWidget* w : {scaleWindow.get(), member.get()})
            w->getImageHandler()->setFixedColorRange(true, 2, true, 0, 1);
        handler->setColorScalePosition(3);
        drainLoaders();
        auto fixedEnds = [](ImageWidget* w) {
            bool fixMax, fixMin;
            float max, min;
            int mode;
            w->getImageHandler()->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
            return fixMax && fixMin ? QString("%1 %2").arg(min).arg(max) : QString("auto");
        };

        Bar bar = sizedBar(handler, scaleWindow.get(), QSize(100, 80), true);
        bar->mousePress(QPoint(10, 0), true);
        bar->mouseRelease(true);
        drainLoaders();
        // The same click has two results: the member goes back to its data's range, while the
        // window without an image keeps 0 to 2.
        QCOMPARE(fixedEnds(member.get()), QString("auto"));
        QCOMPARE(fixedEnds(scaleWindow.get()), QString("0 2"));
        QCOMPARE(handler->getColorRange(), QwtInterval(0, 2));

        // A new bar takes its range from the handler again. Had the click lost it, the drag from
        // 10 to 60 would no longer map to 0.2 and 1.2.
        bar = sizedBar(handler, scaleWindow.get(), QSize(100, 80), true);
        bar->mousePress(QPoint(10, 0), true);
        bar->mouseMove(QPoint(60, 0), false);
        bar->mouseRelease(true);
        drainLoaders();
        QCOMPARE(console.lines, QStringList({"colorscale range", "colorscale range * 0.2 1.2"}));
        QCOMPARE(fixedEnds(member.get()), QString("0.2 1.2"));
        QCOMPARE(fixedEnds(scaleWindow.get()), QString("0.2 1.2"));
    }

    // A lower end fixed above the data: the bar shows the data's top up to that end, and a drag along it
    // maps over that range, not over the ends as set.
    void rangeDragOverTheRangeShown()
    {
        Window window = loadedWindow();
        QVERIFY(window);
        window->resize(500, 400);
        ImageHandler* handler = window->getImageHandler();
        handler->setColorScalePosition(3);
        // Only the minimum is fixed, at 10, above the data's largest value of 7; the 0 passed for
        // the free maximum is not used. The bar is thus expected to run from 7 to 10.
        handler->setFixedColorRange(false, 0, true, 10, 1);
        QVERIFY(drainLoaders());
        CustomQwtScaleWidget* bar = window->getColorBar();
        QVERIFY(bar);
        QCOMPARE(bar->getConstant(), 0.0f);
        QCOMPARE(bar->getLower(), 7.0f);
        QCOMPARE(bar->getUpper(), 10.0f);
        // The window's layout decides how long its own bar is, so the drag is placed by fractions
        // of the length. On a bar of 400 pixels, press and move would fall on 40 and 240, giving
        // 7.3 and 8.8.
        const int length = bar->width();
        const int from = length / 10, to = length * 6 / 10;
        bar->mousePress(QPoint(from, 0), true);
        bar->mouseMove(QPoint(to, 0), false);
        bar->mouseRelease(false);
        QVERIFY(drainLoaders());

        bool fixMax, fixMin;
        float max, min;
        int mode;
        handler->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
        QVERIFY(fixMin && fixMax);
        // Worked out from the whole pixels used above, not from a tenth and six tenths, because
        // the integer divisions may have cut off a part.
        const double expectedMin = 7 + 3.0 * from / length, expectedMax = 7 + 3.0 * to / length;
        QVERIFY2(std::fabs(min - expectedMin) < 1e-4 && std::fabs(max - expectedMax) < 1e-4,
                 qPrintable(QString("%1 .. %2, expected %3 .. %4").arg(min).arg(max).arg(expectedMin).arg(expectedMax)));
    }

    void pressSide_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("command");

        // Offsets across the bar from getMiddle(), which the window also uses.
        QTest::newRow("bottom, on the middle") << 3 << 0 << "colorscale range";
        QTest::newRow("bottom, past the middle") << 3 << 1 << "colorscale gap";
        // A top bar has its labels above the band, so the two halves change places. The middle
        // pixel itself goes to the side with the smaller coordinates in both cases: labels here,
        // band on a bottom or right bar.
        QTest::newRow("top, on the middle") << 1 << 0 << "colorscale gap";
        QTest::newRow("top, past the middle") << 1 << 1 << "colorscale range";
        QTest::newRow("right, on the middle") << 0 << 0 << "colorscale range";
        QTest::newRow("left, past the middle") << 2 << 1 << "colorscale range";
    }

    void pressSide()
    {
        QFETCH(int, position);
        QFETCH(int, offset);
        QFETCH(QString, command);

        Window window = loadedWindow();
        QVERIFY(window);
        window->getImageHandler()->setColorScalePosition(position);
        const bool horizontal = position % 2 == 1;
        Bar bar = sizedBar(window->getImageHandler(), window.get(), horizontal ? QSize(200, 100) : QSize(100, 200),
                           horizontal);
        const int across = bar->getMiddle() + offset;
        bar->mousePress(horizontal ? QPoint(50, across) : QPoint(across, 50), true);
        bar->mouseRelease(false);
        drainLoaders();
        // A press and release without a move already records exactly one command, and its name
        // tells which half was hit. Only the start is compared because the rest depends on the
        // window.
        QCOMPARE(console.lines.size(), 1);
        QVERIFY2(console.lines.first().startsWith(command), qPrintable(console.lines.first()));
    }

    // ---- Gap drags ----

    void gapDrag_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("startGap");
        QTest::addColumn<QString>("moves");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("gap");

        // Moves are pixels down from the press: away from the image below a bottom bar,
        // towards it below a top bar.
        QTest::newRow("away from the image") << 3 << 0 << "3 5" << true << 5;
        // Down is towards the image here, so the gap shrinks: 10 less 5 pixels leaves 5. A pixel
        // along the drag counts as one unit of the gap.
        QTest::newRow("flipped bar") << 1 << 10 << "3 5" << true << 5;
        QTest::newRow("flipped bar widens upward") << 1 << 0 << "-6" << true << 6;
        // A single move of 25 pixels is taken for a jump of the pointer and does not change the
        // gap.
        QTest::newRow("jump ignored") << 3 << 0 << "25" << true << 0;
        // The ignored jump still becomes the new starting point: from 25 to 28 is a step of 3, and
        // the gap ends at 3 and not at 28.
        QTest::newRow("jump then small step") << 3 << 0 << "25 28" << true << 3;
        // 78 and 5 would make 83; the gap stops at 80, so a part of the bar remains for band and
        // labels.
        QTest::newRow("capped") << 3 << 78 << "5" << true << 80;
        // 2 less 5 would be negative. The move is dropped as a whole and the gap stays at 2
        // instead of going to 0.
        QTest::newRow("never negative") << 3 << 2 << "-5" << true << 2;
        QTest::newRow("inactive window") << 3 << 0 << "4" << false << 4;
    }

    void gapDrag()
    {
        QFETCH(int, position);
        QFETCH(int, startGap);
        QFETCH(QString, moves);
        QFETCH(bool, active);
        QFETCH(int, gap);

        Window window = loadedWindow(1), member = loadedWindow(1), inactiveMember = loadedWindow(1),
               otherGroup = loadedWindow(2);
        QVERIFY(window && member && inactiveMember && otherGroup);
        window->setGrouped(active);
        inactiveMember->setGrouped(false);
        host.reset(new FakeHost());
        host->windows = {window.get(), member.get(), inactiveMember.get(), otherGroup.get()};
        WindowHost::setInstance(host.get());

        ImageHandler* handler = window->getImageHandler();
        handler->setColorScalePosition(position);
        handler->setColorScaleDist(startGap);
        Bar bar = sizedBar(handler, window.get(), QSize(100, 80), true);

        // The label side lies away from the image: below a bottom bar, above a top bar.
        const int press = bar->isFlipped() ? 0 : bar->height() - 1;
        // Makes sure the press really falls in the label half, since a press in the other half
        // would start a range drag. The comparison follows the rule that pressSide checks.
        QVERIFY(bar->isFlipped() ? press <= bar->getMiddle() : press > bar->getMiddle());
        bar->mousePress(QPoint(50, press), true);
        // The offsets are counted from the press, not from each other: "3 5" ends 5 pixels away,
        // not 8.
        for (const QString& move : moves.split(' ', Qt::SkipEmptyParts))
            bar->mouseMove(QPoint(50, press + move.toInt()), false);
        bar->mouseRelease(false);
        drainLoaders();

        QCOMPARE(handler->getColorScaleDist(), gap);
        bool fixMax, fixMin;
        float max, min;
        int mode;
        handler->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
        // The press on the label side left no range to fix.
        QVERIFY(!fixMax && !fixMin);
        // An active window passes its gap on to the active members of its group. An inactive one
        // changes only itself and records no command, and inactive members and other groups are
        // left alone either way.
        QCOMPARE(member->getImageHandler()->getColorScaleDist(), active ? gap : 0);
        QCOMPARE(inactiveMember->getImageHandler()->getColorScaleDist(), 0);
        QCOMPARE(otherGroup->getImageHandler()->getColorScaleDist(), 0);
        QCOMPARE(console.lines, active ? QStringList{QString("colorscale gap * %1").arg(gap)} : QStringList());
    }

    // ---- Menu ----

    void menuForThisWindowAlone_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<int>("tiles");

        QTest::newRow("plain entry") << "Flip" << 0;
        QTest::newRow("independent scale") << "Independent color scale" << 1;
        QTest::newRow("nothing chosen") << "" << 0;
        // This text is an entry of the menu as well, so it is really chosen. It must not be taken
        // for the entry that differs in the first letter only.
        QTest::newRow("case matters") << "independent color scale" << 0;
    }

    void menuForThisWindowAlone()
    {
        QFETCH(QString, choice);
        QFETCH(int, tiles);

        Window window = loadedWindow(1), other = loadedWindow(1), inactive = loadedWindow(1);
        QVERIFY(window && other && inactive);
        inactive->setGrouped(false);
        QMenu menu;
        menu.addAction("Flip");
        menu.addAction("Independent color scale");
        menu.addAction("independent color scale");
        host.reset(new FakeHost());
        host->windows = {window.get(), other.get(), inactive.get()};
        host->menu = &menu;
        WindowHost::setInstance(host.get());
        Bar bar = sizedBar(window->getImageHandler(), window.get(), QSize(100, 30), true);

        bool forcedDuringMenu = false;
        QList<bool> activeDuringMenu;
        // Opening the menu blocks inside mousePress until it is closed, so the checks and the
        // choice are queued beforehand. The timer fires in the menu's own event loop, where the
        // state during the menu can be seen.
        QTimer::singleShot(0, &menu, [&] {
            forcedDuringMenu = WindowHost::forceList;
            for (ImageWidget* w : {window.get(), other.get(), inactive.get()})
                activeDuringMenu.append(w->isGrouped());
            QAction* action = nullptr;
            for (QAction* a : menu.actions())
                if (a->text() == choice)
                    action = a;
            // If nothing matches the choice, the menu is closed instead. Without that branch
            // mousePress would never return.
            if (action && menu.isVisible()) {
                menu.setActiveAction(action);
                QTest::keyClick(&menu, Qt::Key_Return);
            } else {
                menu.close();
            }
        });
        // False stands for the button that opens the menu; the drag tests pass true. The call
        // returns after the menu is gone.
        bar->mousePress(QPoint(10, 0), false);

        QVERIFY(forcedDuringMenu);
        // While the menu is open, only the window whose bar was pressed is active, so an entry
        // acts on it alone. Afterwards each window has its former state back: the other one is
        // active again and the inactive one stays inactive.
        QCOMPARE(activeDuringMenu, (QList<bool>{true, false, false}));
        QVERIFY(!WindowHost::forceList);
        QVERIFY(window->isGrouped());
        QVERIFY(other->isGrouped());
        QVERIFY(!inactive->isGrouped());
        QCOMPARE(host->tiles, tiles);
        QVERIFY(console.lines.isEmpty());
    }

    // ---- Painting ----

    void rendersMapAtBothEnds_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("exportTheme");

        QTest::newRow("right") << 0 << QSize(100, 200) << 0 << false;
        QTest::newRow("top") << 1 << QSize(200, 100) << 0 << false;
        QTest::newRow("left") << 2 << QSize(100, 200) << 0 << false;
        QTest::newRow("bottom") << 3 << QSize(200, 100) << 0 << false;
        QTest::newRow("right, gap") << 0 << QSize(100, 200) << 25 << false;
        QTest::newRow("top, gap") << 1 << QSize(200, 100) << 25 << false;
        QTest::newRow("bottom, export colours") << 3 << QSize(200, 100) << 0 << true;
    }

    void rendersMapAtBothEnds()
    {
        QFETCH(int, position);
        QFETCH(QSize, size);
        QFETCH(int, gap);
        QFETCH(bool, exportTheme);

        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setColorMap(ImageHandler::getColorMap(5));
        handler->setFixedColorRange(true, 2, true, 0, 1);
        handler->setColorScalePosition(position);
        handler->setColorScaleDist(gap);
        // Has to be set before the bar is painted, because background and foreground colours
        // depend on it. The expected background is read under the same setting.
        ImageHandler::exportColorTheme = exportTheme;
        drainLoaders();
        Bar bar = sizedBar(handler, window.get(), size, position % 2 == 1);
        const QImage image = bar->grab().toImage();
        QCOMPARE(image.size(), size);

        // Every pixel along the band shows the colour of the value a drag to it would pick.
        const QwtScaleWidget* scale = bar->getRealWidget();
        // The band as Qwt lays it out, without the gap. The gap is applied only when the bar is
        // painted, so the place in the picture is this one plus the shift worked out below.
        const QRect band = scale->colorBarRect(scale->contentsRect()).toRect();
        const CustomQwtLinearColorMap* map = handler->getColorMap();
        const bool horizontal = bar->isHorizontal();
        const int length = horizontal ? size.width() : size.height();
        // The gap moves the band away from the image.
        const int shift = (horizontal ? size.height() : size.width()) * gap / 100 * (bar->isFlipped() ? -1 : 1);
        // In the rows with a gap the thickness is 100, and 25 % of it moves the band by 25 pixels:
        // down or right, or, on a flipped bar, up or left.
        const int across = (horizontal ? band.center().y() : band.center().x()) + shift;
        auto pixelAt = [&](int p) { return horizontal ? image.pixel(p, across) : image.pixel(across, p); };
        for (int p : {0, length / 4, length / 2, 3 * length / 4, length - 1}) {
            // The mapping of the drags: horizontally pixel 50 of 200 is 0.5; vertically the top
            // pixel, 0, is 2 and the value falls downwards.
            const double value = 2.0 * (horizontal ? p : length - p) / length;
            const QRgb expected = map->rgb(QwtInterval(0, 2), value);
            QVERIFY2(near(pixelAt(p), expected, 4),
                     qPrintable(QString("%1 at %2, map %3").arg(describe(pixelAt(p))).arg(p).arg(describe(expected))));
        }
        // The low value sits at the left or at the bottom. The last pixel is one step short of the
        // range's end, so the compare with the map's end colours allows a little more than the one
        // before.
        const QRgb low = pixelAt(horizontal ? 0 : length - 1), high = pixelAt(horizontal ? length - 1 : 0);
        QVERIFY2(near(low, map->color1().rgb(), 8), qPrintable(describe(low)));
        QVERIFY2(near(high, map->color2().rgb(), 8), qPrintable(describe(high)));
        // Between the band and the image's edge the window's background shows.
        const QRgb background = QRgb(ImageHandler::backgroundColor());
        if (gap > 0) {
            // The place where the band's centre would be without a gap. Seeing the background
            // there proves that the band was moved and not merely drawn narrower.
            const int unshifted = horizontal ? band.center().y() : band.center().x();
            const QPoint where = horizontal ? QPoint(length / 2, unshifted) : QPoint(unshifted, length / 2);
            QVERIFY2(near(image.pixel(where), background), qPrintable(describe(image.pixel(where))));
        }
        // A pixel close to the edge on the image's side, halfway along the bar: row 1 of a bottom
        // bar, but the last row but one of a flipped top bar.
        QPoint margin;
        if (bar->isHorizontal())
            margin = QPoint(size.width() / 2, bar->isFlipped() ? size.height() - 2 : 1);
        else
            margin = QPoint(bar->isFlipped() ? size.width() - 2 : 1, size.height() / 2);
        QVERIFY2(near(image.pixel(margin), background), qPrintable(describe(image.pixel(margin))));
    }

    // Fine ticks on bars of both label kinds: drawn without clipping, every label pixel lies inside the bar,
    // off the band and off every tick and the axis.
    void labelsClearOfTicksAndBand_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("upright");

        QTest::newRow("top, turned") << 1 << false;
        QTest::newRow("top, upright") << 1 << true;
        QTest::newRow("bottom, turned") << 3 << false;
        QTest::newRow("bottom, upright") << 3 << true;
        QTest::newRow("right, upright") << 0 << true;
        QTest::newRow("left, turned") << 2 << false;
    }

    void labelsClearOfTicksAndBand()
    {
        QFETCH(int, position);
        QFETCH(bool, upright);

        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setFixedColorRange(true, 0.02f, true, 0.0f, 1);
        handler->setColorScalePosition(position);
        handler->setColorScaleLabelAlignement(upright);
        drainLoaders();
        const bool horizontal = position % 2 == 1;
        const QSize size = horizontal ? QSize(600, 110) : QSize(110, 600);
        Bar bar = sizedBar(handler, window.get(), size, horizontal);
        QCOMPARE(bar->isHorizontal(), horizontal);
        const QwtScaleWidget* scale = bar->getRealWidget();
        const QList<double> ticks = scale->scaleDraw()->scaleDiv().ticks(QwtScaleDiv::MajorTick);
        // Confirms that the scale is divided finely enough to have a tick at 0.005. Coarser ticks
        // would have shorter labels lying far apart, and the checks below would prove little.
        QVERIFY2(std::any_of(ticks.begin(), ticks.end(), [](double t) { return std::fabs(t - 0.005) < 1e-9; }),
                 qPrintable(QString("%1 ticks").arg(ticks.size())));

        // Rendered as the window renders it, which lays the scale out; then the scale drawn on a larger
        // canvas, nothing clipped: once with only its labels visible, once with only its ticks and axis.
        bar->grab();
        // Room around the bar on the canvas, so ink that leaves the bar is recorded instead of
        // being cut off. From here on bar coordinates are canvas coordinates less this margin.
        const int margin = 80;
        auto draw = [&](bool labels) {
            QImage image(size + QSize(2 * margin, 2 * margin), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.translate(margin, margin);
            painter.setFont(scale->font());
            QPalette palette;
            // The same separation by palette as in fixedEndsKeepTickAndLabel: one pass leaves the
            // labels visible, the other the ticks and the axis.
            palette.setColor(QPalette::Text, labels ? QColor(Qt::black) : QColor(0, 0, 0, 0));
            palette.setColor(QPalette::WindowText, labels ? QColor(0, 0, 0, 0) : QColor(Qt::black));
            scale->scaleDraw()->draw(&painter, palette);
            return image;
        };
        const QImage labels = draw(true), lines = draw(false);
        // The band is given in the bar's coordinates and has to be moved by the margin before it
        // is compared with canvas pixels.
        const QRect band = scale->colorBarRect(scale->contentsRect()).toRect().translated(margin, margin);
        const QRect inside(QPoint(margin, margin), size);
        int labelPixels = 0;
        for (int y = 0; y < labels.height(); ++y) {
            for (int x = 0; x < labels.width(); ++x) {
                if (labels.pixel(x, y) == QColor(Qt::white).rgb())
                    continue;
                ++labelPixels;
                const QString where = QString("label pixel at %1, %2").arg(x - margin).arg(y - margin);
                QVERIFY2(inside.contains(x, y), qPrintable(where + " outside the bar"));
                QVERIFY2(!band.contains(x, y), qPrintable(where + " on the band"));
                // Both images have the same origin, so the same pixel in the second one tells
                // whether a tick or the axis lies under the label's ink.
                QVERIFY2(lines.pixel(x, y) == QColor(Qt::white).rgb(), qPrintable(where + " on a tick or the axis"));
            }
        }
        // Keeps the test from passing on an empty image, in which no pixel would have been
        // checked.
        QVERIFY(labelPixels > 0);
    }

    // A label beside an end label gives way only where its text would run into that label's or touch it,
    // with less than a space of the font between them, at every scale of the bar; the labels lie along the
    // bar with their length. Each bar holds as many label steps at its scale as an export of the same
    // window would: the count of steps and the font scale together.
    void labelsGiveWayOnlyWhereTheyWouldTouch_data()
    {
        QTest::addColumn<float>("lo");
        QTest::addColumn<float>("hi");
        QTest::addColumn<bool>("vertical");
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("percent");

        // The first range is labelled with plain decimals and the second with exponents, so short
        // and long labels both meet their neighbours. With two orientations, two step counts and
        // three scales this makes 24 rows.
        const QList<QPair<float, float>> ranges{{0.001f, 0.005f}, {1e-7f, 3e-7f}};
        for (const QPair<float, float>& range : ranges)
            for (bool vertical : {true, false})
                for (int steps : {4, 8})
                    for (int percent : {100, 150, 200})
                        QTest::newRow(qPrintable(QString("%1 %2, %3, %4 steps, %5 %")
                                                     .arg(double(range.first))
                                                     .arg(double(range.second))
                                                     .arg(vertical ? "vertical, turned" : "horizontal, upright")
                                                     .arg(steps)
                                                     .arg(percent)))
                            << range.first << range.second << vertical << steps << percent;
    }

    void labelsGiveWayOnlyWhereTheyWouldTouch()
    {
        QFETCH(float, lo);
        QFETCH(float, hi);
        QFETCH(bool, vertical);
        QFETCH(int, steps);
        QFETCH(int, percent);

        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setFixedColorRange(true, hi, true, lo, 1);
        handler->setColorScalePosition(vertical ? 0 : 3);
        // Labels are turned on the vertical bar and upright on the horizontal one. In both cases
        // they lie along the bar with their length, the only arrangement in which neighbours
        // compete for room.
        handler->setColorScaleLabelAlignement(!vertical);
        handler->setColorScaleDist(0);
        handler->setColorScaleFont(QStringLiteral("Sans Serif"), 12);
        handler->setExportRatio(percent / 100.0);
        QVERIFY(drainLoaders());
        Bar bar = sizedBar(handler, window.get(), vertical ? QSize(100, 400) : QSize(400, 100), !vertical);
        // Laid out at the scale: the font as the bar draws it.
        const double line = bar->getFontHeight();
        const QFont font = bar->getRealWidget()->font();
        QCOMPARE(font.pointSizeF(), 12 * percent / 100.0);
        // Chosen so that the length over four font heights gives just the number of steps asked
        // for: a font height of 20 and 4 steps give 322 pixels, and 322 / 80 is 4. Length and font
        // thus grow together with the scale.
        const int length = steps * int(4 * line) + 2;
        const int across = int(8 * line);
        bar->resize(vertical ? QSize(across, length) : QSize(length, across));
        const QList<double> values = majorTicks(*bar);
        QVERIFY(values.size() >= 3);

        const QImage picture = bar->grab().toImage();
        const QRgb background = bar->palette().color(QPalette::Window).rgb();
        // The reader gets the edge on which the labels lie, the background they stand on and the
        // font they are drawn with, since it works from the picture alone.
        const BarPicture read(picture, vertical ? Qt::RightEdge : Qt::BottomEdge, background, font);
        // Among them: an end label and its neighbour with less than a space between them, and labels that
        // run together.
        const QStringList faults = read.faults(false);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
        const QList<QPair<int, int>> drawn = read.tickLabels();
        // One entry per major tick, also for a label that was left out: its pair is empty, with
        // first greater than second. The index therefore means the same label in both lists.
        QCOMPARE(drawn.size(), values.size());

        // Each label drawn alone where Qwt places it, in the picture's order along the bar.
        const QwtScaleDraw* draw = bar->getRealWidget()->scaleDraw();
        // Each entry pairs the start of the label's box along the bar with the run of its ink.
        // Sorting by that start gives the picture's order, which on a vertical bar is the reverse
        // of rising values.
        QList<QPair<double, QPair<int, int>>> alone;
        for (double value : values) {
            const QwtText text = draw->label(value);
            const QSizeF size = text.textSize(font);
            const QRectF box = draw->boundingLabelRect(font, value);
            QImage image(picture.size(), QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            painter.setFont(font);
            painter.setPen(Qt::black);
            // Text is drawn centred on the origin after moving there and turning, so the rotation
            // does not shift it out of the middle of its box.
            painter.translate(box.center());
            painter.rotate(vertical ? -90 : 0);
            text.draw(&painter, QRectF(QPointF(-size.width() / 2, -size.height() / 2), size));
            painter.end();
            // An empty run to begin with: the first inked pixel replaces both values, and later
            // ones only widen it.
            QPair<int, int> ink(INT_MAX, INT_MIN);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (image.pixel(x, y) != QColor(Qt::white).rgb()) {
                        const int p = vertical ? y : x;
                        ink = qMakePair(std::min(ink.first, p), std::max(ink.second, p));
                    }
            alone.append(qMakePair(vertical ? box.top() : box.left(), ink));
        }
        std::sort(alone.begin(), alone.end());

        const double space = QFontMetricsF(font).horizontalAdvance(QLatin1Char(' '));
        const int n = values.size();
        const QPair<int, int> first = drawn.first(), last = drawn.last();
        // The first and the last label are left out because they are the ones the others give way
        // to.
        for (int i = 1; i < n - 1; ++i) {
            const QPair<int, int> ink = alone.at(i).second;
            const bool shown = drawn.at(i).first <= drawn.at(i).second;
            // Drawn where it lies alone, to a pixel of antialiasing.
            if (shown)
                QVERIFY2(std::abs(drawn.at(i).first - ink.first) <= 1
                             && std::abs(drawn.at(i).second - ink.second) <= 1,
                         qPrintable(QString("label %1 drawn at %2..%3, alone at %4..%5")
                                        .arg(i)
                                        .arg(drawn.at(i).first)
                                        .arg(drawn.at(i).second)
                                        .arg(ink.first)
                                        .arg(ink.second)));
            // Counts the free pixels between two runs: ink ending at 35 and starting at 40 leaves
            // 40 - 35 - 1 = 4. The smaller of the two distances decides, and it is negative where
            // the runs overlap.
            const int gap = std::min(ink.first - first.second - 1, last.first - ink.second - 1);
            const QString where = QString("label %1 of %2 at %3..%4, %5 px from an end label's, a space is %6")
                                      .arg(i).arg(n).arg(ink.first).arg(ink.second).arg(gap).arg(space);
            // A pixel either way for antialiasing and rounding.
            if (gap >= space + 1)
                QVERIFY2(shown, qPrintable(where + ": left out"));
            else if (gap < space - 1)
                QVERIFY2(!shown, qPrintable(where + ": drawn"));
        }
    }

    // A window's bar at every side, both label turns, with and without a constant, in exports of 50,
    // 100 and 200 %: its scale drawn without clipping, where the gap puts it, on a canvas with a margin of
    // background around the bar, leaves that margin clean beside the band and beyond the labels.
    void scaleInkStaysInsideBar_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("upright");
        QTest::addColumn<bool>("withConstant");
        QTest::addColumn<double>("ratio");

        const QStringList sides{"right", "top", "left", "bottom"};
        // Three ratios, four sides, two label turns and both cases of the constant make 48 rows.
        for (double ratio : {0.5, 1.0, 2.0})
            for (int position = 0; position < 4; ++position)
                for (bool upright : {false, true})
                    for (bool withConstant : {false, true})
                        QTest::newRow(qPrintable(QString("%1, %2%3, %4 %")
                                                     .arg(sides.at(position), upright ? "upright" : "turned",
                                                          withConstant ? ", constant" : "")
                                                     .arg(int(ratio * 100))))
                            << position << upright << withConstant << ratio;
    }

    void scaleInkStaysInsideBar()
    {
        QFETCH(int, position);
        QFETCH(bool, upright);
        QFETCH(bool, withConstant);
        QFETCH(double, ratio);

        Window window = loadedWindow();
        QVERIFY(window);
        window->resize(500, 400);
        ImageHandler* handler = window->getImageHandler();
        handler->setColorScalePosition(position);
        handler->setColorScaleLabelAlignement(upright);
        handler->setColorScaleDist(10);
        handler->setExportRatio(ratio);
        // Labels 0 .. 0.02 either way; 20.5 is taken out as the constant.
        const float base = withConstant ? 20.5f : 0.0f;
        handler->setFixedColorRange(true, base + 0.02f, true, base, 1);
        // Makes the window lay out picture and bar again with the settings made above. The drain
        // after it waits for the result before the bar is read.
        window->resizeImageSlot();
        QVERIFY(drainLoaders());
        CustomQwtScaleWidget* bar = window->getColorBar();
        QVERIFY(bar);
        // Checks the set-up: 20.5 is 1025 times the span of 0.02, just enough for a constant to be
        // taken out.
        QCOMPARE(bar->getConstant() != 0, withConstant);
        const bool horizontal = position % 2 == 1;
        QCOMPARE(bar->isHorizontal(), horizontal);

        // Rendered as the window renders it, which lays the scale out.
        bar->grab();
        const QwtScaleWidget* scale = bar->getRealWidget();
        // The thickness as configured, scaled for the export. The bar itself may be thicker when
        // its labels need the room, so the gap must be worked out from this value and not from the
        // bar's size.
        const int configured = int(handler->getColorScaleRatio() * ratio);
        // 10 % of the configured thickness, in whole pixels: with 80 configured it is 8 at ratio 1
        // and 4 at ratio 0.5.
        const int shift = configured * 10 / 100 * (bar->isFlipped() ? -1 : 1);
        const int margin = 40;
        const QSize size = bar->size();
        QImage canvas(size + QSize(2 * margin, 2 * margin), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        {
            // The block ends the painter before the canvas is read. The shift is applied across
            // the bar only, as the gap does when the bar paints itself.
            QPainter painter(&canvas);
            painter.translate(margin + (horizontal ? 0 : shift), margin + (horizontal ? shift : 0));
            painter.setFont(scale->font());
            QPalette palette;
            palette.setColor(QPalette::Text, Qt::black);
            palette.setColor(QPalette::WindowText, Qt::black);
            scale->scaleDraw()->draw(&painter, palette);
        }
        // Across the bar only: a thick end tick standing on the band's last pixel is not what is asked here.
        const int across = horizontal ? size.height() : size.width();
        int ink = 0;
        for (int y = 0; y < canvas.height(); ++y) {
            for (int x = 0; x < canvas.width(); ++x) {
                if (canvas.pixel(x, y) == QColor(Qt::white).rgb())
                    continue;
                ++ink;
                // The coordinate across the bar, measured from the bar's own edge. Values below 0
                // or from across on lie in the margin, which has to stay white.
                const int at = (horizontal ? y : x) - margin;
                QVERIFY2(at >= 0 && at < across, qPrintable(QString("ink at %1, %2 outside the bar of %3 x %4")
                                                                 .arg(x - margin)
                                                                 .arg(y - margin)
                                                                 .arg(size.width())
                                                                 .arg(size.height())));
            }
        }
        QVERIFY(ink > 0);
    }

    // A window's bar keeps the band its configured thickness gives; labels that lie across it with their
    // length get their room beyond that thickness, in the layout and in the fitted size alike.
    void windowBarKeepsConfiguredBand_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("upright");
        QTest::addColumn<int>("gap");
        QTest::addColumn<bool>("grows");

        // A bar grows where the labels lie across it with their length: turned ones on a
        // horizontal bar and upright ones on a vertical bar. In the other two rows they need just
        // the line already planned for, and the thickness stays as configured.
        QTest::newRow("bottom, turned") << 3 << false << 0 << true;
        QTest::newRow("top, turned") << 1 << false << 0 << true;
        QTest::newRow("left, upright") << 2 << true << 0 << true;
        QTest::newRow("right, upright") << 0 << true << 0 << true;
        QTest::newRow("bottom, turned, gap") << 3 << false << 10 << true;
        QTest::newRow("top, turned, gap") << 1 << false << 10 << true;
        QTest::newRow("bottom, upright") << 3 << true << 0 << false;
        QTest::newRow("left, turned") << 2 << false << 0 << false;
    }

    void windowBarKeepsConfiguredBand()
    {
        QFETCH(int, position);
        QFETCH(bool, upright);
        QFETCH(int, gap);
        QFETCH(bool, grows);

        Window window = loadedWindow();
        QVERIFY(window);
        window->resize(500, 400);
        ImageHandler* handler = window->getImageHandler();
        const int configured = handler->getColorScaleRatio();
        handler->setColorScalePosition(position);
        handler->setColorScaleLabelAlignement(upright);
        handler->setColorScaleDist(gap);
        handler->setFixedColorRange(true, 0.03f, true, 0.0f, 1);
        QVERIFY(drainLoaders());
        CustomQwtScaleWidget* bar = window->getColorBar();
        QVERIFY(bar);
        // The extra room belongs to the bar of this layout and must not find its way into the
        // setting, or the bar would get thicker with each change.
        QCOMPARE(handler->getColorScaleRatio(), configured);
        // Labels such as 0.03, longer than the line planned across the bar.
        const QList<double> ticks = majorTicks(*bar);
        QVERIFY2(std::any_of(ticks.begin(), ticks.end(),
                             [](double t) { return QLocale().toString(t).size() >= 4; }),
                 qPrintable(QString("%1 ticks").arg(ticks.size())));

        const bool horizontal = position % 2 == 1;
        QCOMPARE(bar->isHorizontal(), horizontal);
        // What is left of the configured thickness after the gap, 6 pixels and 1.8 font heights.
        // With 100 configured, a gap of 10 and a font height of 15 it is 90 - 6 - 27 = 57.
        const double expected = configured * (100 - gap) / 100.0 - 6 - 1.8 * bar->getFontHeight();
        // A band of almost nothing could fit by chance, so the font of the platform has to leave a
        // real one for the compare.
        QVERIFY2(expected > 5, qPrintable(QString::number(expected)));
        QVERIFY2(std::fabs(bar->getBandWidth() - expected) < 1e-6,
                 qPrintable(QString("band %1, configured %2").arg(bar->getBandWidth()).arg(expected)));
        const int across = horizontal ? bar->height() : bar->width();
        if (grows)
            QVERIFY2(across > configured, qPrintable(QString("%1 across").arg(across)));
        else
            QCOMPARE(across, configured);

        // Every label lies inside the bar across it, where the gap puts it.
        bar->grab();
        const QwtScaleWidget* scale = bar->getRealWidget();
        // The label boxes come from the scale's layout, which does not know the gap; the same
        // shift as in the painting brings them to where they are seen.
        const int shift = configured * gap / 100 * (bar->isFlipped() ? -1 : 1);
        for (double tick : ticks) {
            const QRect box = scale->scaleDraw()->boundingLabelRect(scale->font(), tick);
            const int from = (horizontal ? box.top() : box.left()) + shift;
            const int to = (horizontal ? box.bottom() : box.right()) + shift;
            QVERIFY2(from >= 0 && to < across,
                     qPrintable(QString("label of %1 from %2 to %3 of %4").arg(tick).arg(from).arg(to).arg(across)));
        }

        // The fitted size leaves the image the size asked for.
        window->resizeImage(handler->getFitSize(400, 200));
        // The fitted size has to include the bar's extra room. If it counted the configured
        // thickness alone, the picture would come out smaller than 400 x 200.
        QCOMPARE(handler->getViewportSize(), QSize(400, 200));
    }

    // A step whose labels are longer: the bar beside its picture is labelled with its range, and
    // those labels get their room.
    void newRangeLabelsInsideBar_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<bool>("upright");

        QTest::newRow("right, upright") << 0 << true;
        QTest::newRow("left, upright") << 2 << true;
        QTest::newRow("bottom, turned") << 3 << false;
    }

    void newRangeLabelsInsideBar()
    {
        QFETCH(int, position);
        QFETCH(bool, upright);

        Window window(new ImageWidget());
        window->resize(500, 400);
        QVERIFY(window->loadFile(twoRangeFile(), 0));
        ImageHandler* handler = window->getImageHandler();
        handler->setColorScalePosition(position);
        handler->setColorScaleLabelAlignement(upright);
        handler->setColorScaleDist(0);
        window->resizeImageSlot();
        QVERIFY(drainLoaders());
        // The starting point: the first step is labelled within 0 to 1, so the window has been
        // laid out for short labels before the long ones arrive.
        QVERIFY(majorTicks(*window->getColorBar()).last() <= 1.0);

        // As a step of the animation shows it.
        handler->setTimestep(1);
        window->resizeImageSlot();
        QVERIFY(drainLoaders());
        // Asked for after the new step was loaded, not kept from before, since this is the bar
        // that belongs to the picture now shown.
        CustomQwtScaleWidget* bar = window->getColorBar();
        const QList<double> ticks = majorTicks(*bar);
        QVERIFY(ticks.size() >= 2);
        for (double tick : ticks)
            QVERIFY2(tick >= 123456 && tick <= 987654, qPrintable(QString::number(tick)));

        bar->grab();
        const bool horizontal = position % 2 == 1;
        const int across = horizontal ? bar->height() : bar->width();
        const QwtScaleWidget* scale = bar->getRealWidget();
        for (double tick : ticks) {
            const QRect box = scale->scaleDraw()->boundingLabelRect(scale->font(), tick);
            // The gap is 0 here, so the boxes need no shift before they are compared with the
            // bar's own edges.
            const int from = horizontal ? box.top() : box.left();
            const int to = horizontal ? box.bottom() : box.right();
            QVERIFY2(from >= 0 && to < across,
                     qPrintable(QString("label of %1 from %2 to %3 of %4").arg(tick).arg(from).arg(to).arg(across)));
        }
    }

    // A step whose range depends on the layout it is drawn in, as one extreme cell seen by one layout and
    // missed by the other: laid out for short labels it finds a long range, laid out for long labels a
    // short one. It settles in the layout with room for the long labels, every paint shows a picture
    // beside the bar of its own layout, and the forced render of exports ends the same way.
    void rangeFoundByOneLayoutOnly_data()
    {
        QTest::addColumn<bool>("forced");
        QTest::newRow("loader") << false;
        QTest::newRow("forced, as exports render") << true;
    }

    void rangeFoundByOneLayoutOnly()
    {
        QFETCH(bool, forced);
        struct Hook
        {
            // The hook is called from the loader threads while the test changes the mode, so
            // access to the fields is guarded by this lock.
            std::mutex mutex;
            int mode = 0; // 0 short labels, 1 long labels, 2 long in a viewport of at least tall rows
            int tall = 0;
            // Collects the distinct ranges handed out in mode 2. Two entries show that both
            // layouts were really tried.
            QSet<QPair<float, float>> given;
        };
        // The hook's closure holds a reference of its own, so the state lives as long as either
        // the test or the hook needs it.
        auto hook = std::make_shared<Hook>();
        const ScopedRangeHook unhook([hook](QSize viewport, float* min, float* max) {
            std::lock_guard<std::mutex> lock(hook->mutex);
            // In mode 2 the answer contradicts the layout: a viewport with the height that short
            // labels leave gets the long range, and a lower one gets the short range. Following it
            // blindly would go back and forth for ever.
            const bool longLabels = hook->mode == 1 || (hook->mode == 2 && viewport.height() >= hook->tall);
            *min = longLabels ? 123456.0f : 0.0f;
            *max = longLabels ? 987654.0f : 1.0f;
            if (hook->mode == 2)
                hook->given.insert(qMakePair(*min, *max));
        });
        auto setMode = [&hook](int mode, int tall) {
            std::lock_guard<std::mutex> lock(hook->mutex);
            hook->mode = mode;
            hook->tall = tall;
        };

        Window window = loadedWindow();
        QVERIFY(window);
        window->resize(700, 300);
        ImageHandler* handler = window->getImageHandler();
        handler->setColorScalePosition(3);
        handler->setColorScaleLabelAlignement(false);
        handler->setColorScaleDist(0);
        window->resizeImageSlot();
        QVERIFY(drainLoaders());
        // The first of two measurements: the viewport's height beside a bar with short labels.
        // Mode 1 then forces long labels, and the thicker bar below leaves fewer rows.
        const int tall = handler->getViewportSize().height();
        setMode(1, 0);
        window->resizeImageSlot();
        QVERIFY(drainLoaders());
        const int shortViewport = handler->getViewportSize().height();
        // The contradiction needs two different heights. If both were equal, mode 2 would give the
        // same range in either layout and the test would show nothing.
        QVERIFY2(shortViewport < tall, qPrintable(QString("%1 rows for long labels, %2 for short").arg(shortViewport).arg(tall)));

        setMode(2, tall);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get(), hangLimitMs));
        PaintWatch watch;
        // Installed only after the window is exposed, so paints of the earlier, undisturbed
        // layouts are not counted.
        window->installEventFilter(&watch);
        if (forced) {
            // No drain follows on this path, in contrast to the loader's: an export needs its
            // picture as soon as this call returns.
            window->getImageForce();
        } else {
            window->resizeImageSlot();
            QVERIFY(drainLoaders());
        }
        // Paints the window at least once in its final state while the watch is still installed,
        // even if no other paint event has come in.
        window->grab();
        window->removeEventFilter(&watch);
        {
            std::lock_guard<std::mutex> lock(hook->mutex);
            // A single entry would mean that the first layout was kept without a conflict, and the
            // checks that follow would not test how it is settled.
            QCOMPARE(hook->given.size(), 2);
        }
        QVERIFY(watch.paints > 0);
        QVERIFY2(watch.mismatches.isEmpty(), qPrintable(watch.mismatches.join("; ")));

        // Settled beside the room for the long labels, over the range it found there.
        QCOMPARE(handler->getViewportSize().height(), shortViewport);
        CustomQwtScaleWidget* bar = window->getColorBar();
        QVERIFY(bar);
        const QList<double> ticks = majorTicks(*bar);
        QVERIFY(ticks.size() >= 2);
        bar->grab();
        const QwtScaleWidget* scale = bar->getRealWidget();
        for (double tick : ticks) {
            const QRect box = scale->scaleDraw()->boundingLabelRect(scale->font(), tick);
            QVERIFY2(box.top() >= 0 && box.bottom() < bar->height(),
                     qPrintable(QString("label of %1 from %2 to %3 of %4").arg(tick).arg(box.top()).arg(box.bottom()).arg(bar->height())));
        }
    }

    // Every major tick stands over the band's colour of its own value, within a pixel: the scale's ends
    // are the band's.
    void ticksOverTheirColours_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QSize>("size");

        QTest::newRow("bottom") << 3 << QSize(316, 80);
        QTest::newRow("top") << 1 << QSize(316, 80);
        QTest::newRow("right") << 0 << QSize(80, 400);
        QTest::newRow("left") << 2 << QSize(80, 400);
    }

    void ticksOverTheirColours()
    {
        QFETCH(int, position);
        QFETCH(QSize, size);

        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setColorMap(ImageHandler::getColorMap(2)); // black to white
        // Made from the float, so the expected colours are computed over the same upper end as the
        // bar's and not over the decimal 0.03.
        const QwtInterval range(0, 0.03f);
        handler->setFixedColorRange(true, float(range.maxValue()), true, float(range.minValue()), 1);
        handler->setColorScalePosition(position);
        const bool horizontal = position % 2 == 1;
        // Labels lie across the bar with their line: the band keeps most of the thickness.
        handler->setColorScaleLabelAlignement(horizontal);
        drainLoaders();
        Bar bar = sizedBar(handler, window.get(), size, horizontal);
        const QImage image = bar->grab().toImage();
        const QwtScaleWidget* scale = bar->getRealWidget();
        const QwtScaleDraw* draw = scale->scaleDraw();
        // Qwt draws the ticks inside the bar's float interval.
        QList<double> ticks = majorTicks(*bar);
        ticks.erase(std::remove_if(ticks.begin(), ticks.end(), [&](double t) { return !bar->scaleDiv().contains(t); }),
                    ticks.end());
        QVERIFY2(ticks.size() >= 3 && ticks.first() == 0.0,
                 qPrintable(QString("%1 ticks from %2").arg(ticks.size()).arg(ticks.value(0))));

        // The ticks and the axis alone, drawn as the bar draws them, on white; a line across the major
        // ticks beyond the medium ones.
        QImage lines(size, QImage::Format_RGB32);
        lines.fill(Qt::white);
        {
            QPainter painter(&lines);
            painter.setFont(scale->font());
            QPalette palette;
            palette.setColor(QPalette::Text, QColor(0, 0, 0, 0));
            palette.setColor(QPalette::WindowText, QColor(Qt::black));
            draw->draw(&painter, palette);
        }
        const int major = int(draw->tickLength(QwtScaleDiv::MajorTick));
        const int medium = int(draw->tickLength(QwtScaleDiv::MediumTick));
        QVERIFY(major > medium + 1);
        const int outward = bar->isFlipped() ? -1 : 1;
        // The same sample line as in fixedEndsKeepTickAndLabel, beyond the medium ticks and before
        // the tips of the major ones.
        const int tickLine = int(horizontal ? draw->pos().y() : draw->pos().x()) + outward * (major + medium + 1) / 2;
        const int length = horizontal ? size.width() : size.height();
        auto onTick = [&](int p) {
            return (horizontal ? lines.pixel(p, tickLine) : lines.pixel(tickLine, p)) != QColor(Qt::white).rgb();
        };
        // Run centres along the bar, in the order of rising values: the middle pixel of a run, or its two
        // middle pixels when the tick's pen is an even number of pixels wide.
        QList<QPair<int, int>> places;
        // Walks along the sample line and gathers runs of inked pixels. A run over pixels 10 to 12
        // gives the centre 11 twice; one over 10 and 11 gives 10 and 11, whose average is the true
        // middle.
        for (int p = 0; p < length;) {
            if (!onTick(p)) {
                ++p;
                continue;
            }
            const int start = p;
            while (p < length && onTick(p))
                ++p;
            places.append(qMakePair((start + p - 1) / 2, (start + p) / 2));
        }
        // Ticks are listed by rising value, but on a vertical bar the highest one is met first, at
        // the top.
        if (!horizontal)
            std::reverse(places.begin(), places.end());
        // One run for each tick lets the loop below pair them by index. Two ticks merged into one
        // run would shift the pairs after them.
        QCOMPARE(places.size(), ticks.size());

        const QRect band = scale->colorBarRect(scale->contentsRect()).toRect();
        const int across = horizontal ? band.center().y() : band.center().x();
        const CustomQwtLinearColorMap* map = handler->getColorMap();
        // A pixel's step of the band in grey levels, and one level for rounding.
        const double tolerance = 255.0 / length + 1;
        auto greyAt = [&](int p) { return qGray(horizontal ? image.pixel(p, across) : image.pixel(across, p)); };
        for (int i = 0; i < ticks.size(); ++i) {
            const QPair<int, int> p = places.at(i);
            // The average of the two centre pixels stands for the band under the middle of the
            // pen, also when that middle falls between two pixels.
            const double shown = (greyAt(p.first) + greyAt(p.second)) / 2.0;
            const int expected = qGray(map->rgb(range, ticks.at(i)));
            QVERIFY2(std::fabs(shown - expected) <= tolerance,
                     qPrintable(QString("tick %1 at %2 over grey %3, its own %4")
                                    .arg(ticks.at(i)).arg(p.first).arg(shown).arg(expected)));
        }
    }

    void dragStripFollowsPointer()
    {
        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setColorScalePosition(3);
        handler->setFixedColorRange(true, 2, true, 0, 1);
        drainLoaders();
        Bar bar = sizedBar(handler, window.get(), QSize(200, 100), true);
        const QRgb foreground = QRgb(ImageHandler::foregroundColor());
        // The strip hangs from the band's edge into the tick side.
        const QPoint inStrip(70, bar->getMiddle() + 1), beyondStrip(150, bar->getMiddle() + 1);

        bar->mousePress(QPoint(20, 0), true);
        // A strip from 20 to 22 ends well before x = 70, so that pixel still has its usual colour.
        // The move to 120 takes the strip past 70 but not as far as 150.
        bar->mouseMove(QPoint(22, 0), false);
        QVERIFY(!near(bar->grab().toImage().pixel(inStrip), foreground, 0));
        bar->mouseMove(QPoint(120, 0), false);
        QImage image = bar->grab().toImage();
        QVERIFY2(near(image.pixel(inStrip), foreground, 0), qPrintable(describe(image.pixel(inStrip))));
        QVERIFY(!near(image.pixel(beyondStrip), foreground, 0));
        bar->mouseRelease(false);
        // The release ends the drag, and the strip has to disappear from the next picture.
        QVERIFY(!near(bar->grab().toImage().pixel(inStrip), foreground, 0));
    }

    void isolineMarkOnBand()
    {
        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setColorMap(ImageHandler::getColorMap(2));
        handler->setFixedColorRange(true, 2, true, 0, 1);
        handler->setColorScalePosition(3);
        // In the range 0 to 2 the value 1 lies at pixel 100 of the 200 along the bar.
        handler->setIsolines(handler->getIsolines() << 1.0f);
        handler->setIsolineColors({0x00ff00, 0xff00ff});
        handler->setIsolineWidth(7);
        drainLoaders();
        Bar bar = sizedBar(handler, window.get(), QSize(200, 60), true);
        const QImage image = bar->grab().toImage();

        const int y = (4 + bar->getMiddle()) / 2;
        // The mark is 7 pixels wide and uses the pair of colours set above: the first at its
        // centre, the second two pixels further on, still within the width. The wide tolerance
        // allows for blending at the edges.
        QVERIFY2(near(image.pixel(100, y), 0x00ff00, 40), qPrintable(describe(image.pixel(100, y))));
        QVERIFY2(near(image.pixel(102, y), 0xff00ff, 40), qPrintable(describe(image.pixel(102, y))));
        // Away from the mark, the grey band.
        QVERIFY(qRed(image.pixel(150, y)) == qGreen(image.pixel(150, y)));
    }

    // An isoline whose place lies far beyond the bar's length leaves the bar as it is without
    // it, while a mark in the middle of the range is drawn in the middle of the bar.
    void isolineMarkFarBeyondTheBand_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<float>("lo");
        QTest::addColumn<float>("hi");
        QTest::addColumn<float>("far");

        const float tiny = std::ldexp(1.0f, -27); // a span of some 1e-8, halved exactly
        // On 200 pixels for a span of 2, the value 1e10 would lie at pixel 1e12, far beyond the
        // range of int. Such a place must not be converted to a pixel position that wraps back
        // onto the bar.
        QTest::newRow("far above, bottom") << 3 << 0.0f << 2.0f << 1e10f;
        QTest::newRow("far below, bottom") << 3 << 0.0f << 2.0f << -1e10f;
        QTest::newRow("far above, right") << 0 << 0.0f << 2.0f << 1e10f;
        QTest::newRow("far below, right") << 0 << 0.0f << 2.0f << -1e10f;
        // The value itself is harmless here and the span makes it far: 0.5 over 2^-27 times 200
        // pixels is about 1.3e10, again beyond int.
        QTest::newRow("tiny span, bottom") << 3 << 0.0f << tiny << 0.5f;
        QTest::newRow("tiny span, right") << 0 << 0.0f << tiny << 0.5f;
    }

    void isolineMarkFarBeyondTheBand()
    {
        QFETCH(int, position);
        QFETCH(float, lo);
        QFETCH(float, hi);
        QFETCH(float, far);

        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setColorMap(ImageHandler::getColorMap(2));
        handler->setFixedColorRange(true, hi, true, lo, 1);
        handler->setColorScalePosition(position);
        handler->setIsolineWidth(7);
        const bool horizontal = position % 2 == 1;
        const QSize size = horizontal ? QSize(200, 120) : QSize(120, 200);
        const float middle = lo + (hi - lo) / 2;
        auto picture = [&](const QList<float>& isolines) {
            handler->setIsolines(isolines);
            // Two colours for each isoline, the same pair twice. Both marks would look alike, so a
            // stray mark of the far isoline would show as a difference.
            handler->setIsolineColors({0x00ff00, 0xff00ff, 0x00ff00, 0xff00ff});
            drainLoaders();
            Bar bar = sizedBar(handler, window.get(), size, horizontal);
            return std::make_pair(bar->grab().toImage(), bar->getMiddle());
        };
        const auto none = picture({});
        const auto inside = picture({middle});
        const auto both = picture({middle, far});
        // Two compares belong together: the far isoline changes nothing, and the one in the middle
        // does change the picture. Without the second, a bar that draws no marks at all would
        // pass.
        QCOMPARE(both.first, inside.first);
        QVERIFY(inside.first != none.first);
        // The row or column in which the mark is looked for, taken from the bar's middle returned
        // with the picture. Pixel 100 is the centre of the 200 along the bar in either
        // orientation.
        const int across = (4 + inside.second) / 2;
        const QRgb mark = horizontal ? inside.first.pixel(100, across) : inside.first.pixel(across, 100);
        QVERIFY2(near(mark, 0x00ff00, 40), qPrintable(describe(mark)));
    }

    void constantLabelIsPainted_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<QSize>("size");

        QTest::newRow("right") << 0 << QSize(100, 300);
        QTest::newRow("top") << 1 << QSize(300, 100);
        QTest::newRow("left") << 2 << QSize(100, 300);
        QTest::newRow("bottom") << 3 << QSize(300, 100);
    }

    // The constant is written centred along the bar, in the last font-height line of the
    // label side. Two constants with the same labels differ only there.
    void constantLabelIsPainted()
    {
        QFETCH(int, position);
        QFETCH(QSize, size);

        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setColorScalePosition(position);
        auto render = [&](float lo) {
            // Both lower ends are more than a thousand times 0.0205, so each becomes the constant.
            // The odd span keeps the upper end off the tick at 0.02, because 30.5 and 70.5 plus
            // the span round differently as floats, and the ticks of both bars have to be the
            // same.
            handler->setFixedColorRange(true, lo + 0.0205f, true, lo, 1);
            drainLoaders();
            Bar bar = sizedBar(handler, window.get(), size, position % 2 == 1);
            // std::move is only a cast here: the pair takes the bar over after both arguments are
            // evaluated, so it can still be grabbed in the same call. The bar is returned because
            // its font and labels are needed below.
            return std::make_pair(bar->grab().toImage(), std::move(bar));
        };
        const auto thirty = render(30.5f);
        const auto seventy = render(70.5f);
        const CustomQwtScaleWidget& bar = *thirty.second;
        QCOMPARE(bar.constantLabel(), QString("30.5 +"));
        QCOMPARE(seventy.second->constantLabel(), QString("70.5 +"));
        // Equal ticks make all other parts of the two pictures alike, so what differs between them
        // is the text of the constant.
        QCOMPARE(majorTicks(bar), majorTicks(*seventy.second));

        QRect label;
        for (int y = 0; y < size.height(); ++y)
            for (int x = 0; x < size.width(); ++x)
                if (thirty.first.pixel(x, y) != seventy.first.pixel(x, y))
                    label |= QRect(x, y, 1, 1);
        QVERIFY(!label.isEmpty());

        const int line = int(std::ceil(bar.getFontHeight()));
        const int textLength = QFontMetrics(bar.getRealWidget()->font()).horizontalAdvance(bar.constantLabel());
        const int along = bar.isHorizontal() ? size.width() : size.height();
        // The text centred along the bar with 2 pixels of slack at each end: a text of 60 pixels
        // on a bar of 300 may run from 118 to 182.
        const int first = (along - textLength) / 2 - 2, last = (along + textLength) / 2 + 2;
        QRect expected;
        if (bar.isHorizontal())
            expected = QRect(first, bar.isFlipped() ? 0 : size.height() - line, last - first, line);
        else
            expected = QRect(bar.isFlipped() ? 0 : size.width() - line, first, line, last - first);
        QVERIFY2(expected.contains(label), qPrintable(QString("%1,%2 %3x%4").arg(label.x()).arg(label.y())
                                                          .arg(label.width()).arg(label.height())));
    }

    // ---- The colour-map editor's preview ----

    void previewWithoutWindow()
    {
        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setFixedColorRange(true, 1.04f, true, 0.96f, 1);
        // A vertical position on purpose: the preview has to stay horizontal whatever the
        // handler's window uses.
        handler->setColorScalePosition(2);
        drainLoaders();
        std::unique_ptr<CustomQwtLinearColorMap> map(ImageHandler::getColorMap(5));
        Bar preview(CustomQwtScaleWidget::build(handler, true, true, map.get(), nullptr));
        QVERIFY(preview->isFixed());
        // Taken before the first resize. Later sizes must not change the ticks, unlike those of a
        // window's bar, which follow its length.
        const QList<double> built = majorTicks(*preview);

        // Taller than wide: still horizontal, and its ticks stay.
        preview->resize(60, 200);
        QVERIFY(preview->isHorizontal());
        QCOMPARE(majorTicks(*preview), built);
        preview->resize(200, 80);
        QCOMPARE(majorTicks(*preview), built);

        const QImage image = preview->grab().toImage();
        const QwtScaleWidget* scale = preview->getRealWidget();
        const int y = scale->colorBarRect(scale->contentsRect()).toRect().center().y();
        // The ends of the band are the outermost pixels, 0 and 199 on a bar of 200, so they show
        // the map's end colours without a margin.
        QVERIFY2(near(image.pixel(0, y), map->color1().rgb()), qPrintable(describe(image.pixel(0, y))));
        QVERIFY2(near(image.pixel(199, y), map->color2().rgb()), qPrintable(describe(image.pixel(199, y))));

        // The mouse does nothing to it.
        bool fixMax, fixMin;
        float max, min;
        int mode;
        preview->mousePress(QPoint(10, 0), true);
        preview->mouseMove(QPoint(150, 0), false);
        preview->mouseRelease(false);
        preview->mousePress(QPoint(10, 0), false);
        handler->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
        // The handler was passed only for its range. Neither the press in the band nor the long
        // move may write back to it.
        QCOMPARE(max, 1.04f);
        QCOMPARE(min, 0.96f);
        QVERIFY(console.lines.isEmpty());

        // The caller keeps its map: the bar drew its own copy.
        map.reset();
        preview.reset();
        QVERIFY(handler->getColorMap());
    }

    void previewWithoutHandler()
    {
        // This map lives on the stack. A bar that took it over instead of copying it would delete
        // it, and it would then be destroyed a second time at the end of the test.
        CustomQwtLinearColorMap map(Qt::blue, Qt::yellow);
        Bar preview(CustomQwtScaleWidget::build(nullptr, true, true, &map, nullptr));
        preview->resize(200, 80);
        // Without a handler there is no range to take, and the bar falls back to 0 to 1.
        QCOMPARE(preview->getLower(), 0.0f);
        QCOMPARE(preview->getUpper(), 1.0f);
        const QImage image = preview->grab().toImage();
        const QwtScaleWidget* scale = preview->getRealWidget();
        const int y = scale->colorBarRect(scale->contentsRect()).toRect().center().y();
        QVERIFY(near(image.pixel(0, y), QColor(Qt::blue).rgb()));
        QVERIFY(near(image.pixel(199, y), QColor(Qt::yellow).rgb()));
    }

    void sharedMapOutlivesBars()
    {
        Window window = loadedWindow();
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        CustomQwtLinearColorMap* shared = handler->getColorMap();
        // A QwtScaleWidget deletes the colour map it was given, so each bar has to hand it a copy.
        // If the handler's own map were passed, the first bar to go would take it along.
        for (int i = 0; i < 3; ++i) {
            Bar bar(CustomQwtScaleWidget::build(handler, false, true, nullptr, window.get()));
            QVERIFY(bar->getRealWidget()->colorMap() != shared);
        }
        QCOMPARE(handler->getColorMap(), shared);
        // Uses the map after three bars have come and gone: the top of the interval must still
        // give its second colour.
        QCOMPARE(QRgb(shared->rgb(QwtInterval(0, 1), 1.0)), shared->color2().rgb());
    }
};

QTEST_MAIN(TestColorBar)
#include "tst_colorbar.moc"
