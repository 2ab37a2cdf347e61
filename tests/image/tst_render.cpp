#include "cache.h"
#include "cacheelement.h"
#include "colorlookup.h"
#include "customqwtlinearcolormap.h"
#include "dataset.h"
#include "filemanager.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imageloader.h"
#include "parallelslices.h"
#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

using namespace Fixtures;

namespace {
struct HandlerDeleter
{
    void operator()(ImageHandler* h) const { delete h; }
};
using Handler = std::unique_ptr<ImageHandler, HandlerDeleter>;
using Image = std::unique_ptr<QImage>;

bool near(QRgb a, QRgb b, int tolerance = 2)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString describe(QRgb c)
{
    return QString("#%1").arg(c & 0xffffff, 6, 16, QLatin1Char('0'));
}
} // namespace

class TestRender : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int files = 0;
    QList<Dataset*> opened;

    Dataset* dataset(int nx, int nz, std::function<float(int, int)> value, float cell = 1e-4f, int steps = 1)
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(
            folder, nx, 1, nz, [&value](int x, int, int z, int) { return value(x, z); }, steps, cell, 1.0f);
        auto* ds = new Dataset(path, 0);
        ds->reserve();
        opened.append(ds);
        return ds;
    }

    // 4 x 2 cells with the values 0 .. 7, one pixel per cell, grey map over 0 .. 7.
    Handler greyRamp(QSize viewport = QSize(4, 2))
    {
        Handler h(new ImageHandler(dataset(4, 2, [](int x, int z) { return float(x + 4 * z); }), viewport));
        h->setColorMap(ImageHandler::getColorMap(2));
        h->setFixedColorRange(true, 7, true, 0, 1);
        h->setLengthScale(false, false);
        return h;
    }

    static QRgb grey(float value) { return qRgb(int(value / 7 * 255 + 0.5f), int(value / 7 * 255 + 0.5f), int(value / 7 * 255 + 0.5f)); }

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void cleanup()
    {
        for (Dataset* ds : qAsConst(opened))
            ds->unreserve();
        opened.clear();
        Cache::reset();
        ImageHandler::exportColorTheme = false;
    }

    void colourMapAndRange()
    {
        Handler h = greyRamp();
        Image image(h->getImage());
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(4, 2));
        for (int c = 0; c < 4; ++c) {
            // The bottom row is z = 0.
            QVERIFY2(near(image->pixel(c, 1), grey(float(c))), qPrintable(describe(image->pixel(c, 1))));
            QVERIFY2(near(image->pixel(c, 0), grey(float(c + 4))), qPrintable(describe(image->pixel(c, 0))));
        }
        QCOMPARE(h->getDataRect(), QRect(QPoint(0, 0), QPoint(3, 1)));
        // A fixed range narrower than the data: below black, above white.
        h->setFixedColorRange(true, 5, true, 2, 1);
        image.reset(h->getImage());
        QVERIFY(near(image->pixel(0, 1), qRgb(0, 0, 0)));
        QVERIFY(near(image->pixel(3, 0), qRgb(255, 255, 255)));
        QVERIFY(near(image->pixel(3, 1), qRgb(85, 85, 85)));
        QCOMPARE(QRgb(h->mapColor(std::numeric_limits<float>::quiet_NaN())), QRgb(0));
    }

    // Every pixel gets the map's own colour for its value, bit for bit: random values, every stop and both
    // range ends with their neighbouring floats, the far outside, infinities, NaN and the map's lowest sliver.
    void everyPixelHasTheColourOfTheMap_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<float>("lo");
        QTest::addColumn<float>("hi");
        const QList<int> maps = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 94};
        const QList<QPair<float, float>> ranges = {{0.0f, 1.0f}, {0.0f, 49.0f}, {-7.5f, -2.25f}, {1e-7f, 3e-7f},
                                                   {-1e30f, 2e30f}, {1000.0f, 1000.001f}};
        for (int number : maps)
            for (const auto& range : ranges)
                QTest::addRow("map %d over %g .. %g", number, double(range.first), double(range.second))
                    << number << range.first << range.second;
    }

    void everyPixelHasTheColourOfTheMap()
    {
        QFETCH(int, number);
        QFETCH(float, lo);
        QFETCH(float, hi);
        const std::unique_ptr<CustomQwtLinearColorMap> reference(ImageHandler::getColorMap(number));
        QVector<float> values;
        auto around = [&values](float v, int ulps) {
            float below = v, above = v;
            values.append(v);
            for (int i = 0; i < ulps; ++i) {
                below = std::nextafter(below, -std::numeric_limits<float>::infinity());
                above = std::nextafter(above, std::numeric_limits<float>::infinity());
                values.append(below);
                values.append(above);
            }
        };
        const double width = double(hi) - double(lo);
        for (double stop : reference->colorStops())
            around(float(double(lo) + stop * width), 2);
        around(lo, 2);
        around(hi, 2);
        for (int k = 0; k <= 40; ++k) // the lowest 1e-8 of the range and a little beyond
            around(float(double(lo) + k * 5e-10 * width), 1);
        for (float v : {1e-5f, 5e-5f, 1e-4f, 0.08646f, 0.18829f, 0.95001f, 33.0f, 41.0f, 43.0f, 48.0f})
            values.append(float(double(lo) + double(v) / (v > 1 ? 49.0 : 1.0) * width));
        const float inf = std::numeric_limits<float>::infinity();
        values << -inf << inf << std::numeric_limits<float>::quiet_NaN() << -0.0f << 0.0f
               << float(double(lo) - 3 * width) << float(double(hi) + 3 * width) << -FLT_MAX << FLT_MAX;
        quint32 seed = 12345u + quint32(number);
        while (values.size() < 64 * 80) {
            seed = seed * 1664525u + 1013904223u;
            values.append(float(double(lo) + (double(seed >> 8) / double(1 << 24) * 1.2 - 0.1) * width));
        }
        const int nx = 64, nz = int(values.size()) / nx;
        Handler h(new ImageHandler(dataset(nx, nz, [&](int x, int z) { return values[z * nx + x]; }), QSize(nx, nz)));
        h->setColorMap(ImageHandler::getColorMap(number));
        h->setFixedColorRange(true, hi, true, lo, 1);
        h->setLengthScale(false, false);
        Image image(h->getImage());
        QVERIFY(image);
        const QwtInterval range = h->getColorRange();
        QCOMPARE(range.minValue(), double(lo));
        QCOMPARE(range.maxValue(), double(hi));
        for (int z = 0; z < nz; ++z) {
            for (int x = 0; x < nx; ++x) {
                const float v = values[z * nx + x];
                const QRgb want = reference->rgb(range, double(v)) & 0xffffff;
                const QRgb got = image->pixel(x, nz - 1 - z) & 0xffffff;
                if (got != want)
                    QFAIL(qPrintable(QString("value %1: %2 instead of %3")
                                         .arg(double(v), 0, 'g', 12).arg(describe(got), describe(want))));
            }
        }
    }

    // A plane large enough to be mapped in slices over the cores: every pixel is its own value's colour,
    // the same as on one thread.
    void planeMappedOverTheCoresMatchesOneThread()
    {
        const int nx = 700, nz = 300; // 210,000 pixels: several slices of at least 64 Ki
        auto value = [](int x, int z) {
            if ((x * 7 + z * 3) % 97 == 0)
                return std::numeric_limits<float>::quiet_NaN();
            return float(std::sin(x * 0.031) * std::cos(z * 0.017) * 1.3);
        };
        Handler h(new ImageHandler(dataset(nx, nz, value), QSize(nx, nz)));
        h->setColorMap(ImageHandler::getColorMap(1));
        h->setFixedColorRange(true, 1, true, -1, 1);
        h->setLengthScale(false, false);
        setParallelSlicesLimit(1);
        Image single(h->getImage());
        setParallelSlicesLimit(0);
        Image split(h->getImage());
        QVERIFY(single && split);
        QCOMPARE(split->size(), QSize(nx, nz));
        QVERIFY(*split == *single);
        const std::unique_ptr<CustomQwtLinearColorMap> reference(ImageHandler::getColorMap(1));
        const QwtInterval range = h->getColorRange();
        for (int z = 0; z < nz; ++z) {
            for (int x = 0; x < nx; ++x) {
                const float v = value(x, z);
                if (v != v)
                    continue; // missing values have their own colour
                const QRgb want = reference->rgb(range, double(v)) & 0xffffff;
                if ((split->pixel(x, nz - 1 - z) & 0xffffff) != want)
                    QFAIL(qPrintable(QString("pixel %1, %2 is not the colour of %3").arg(x).arg(z).arg(double(v))));
            }
        }
    }

    // A render whose colour lookup runs out of memory while it is built leaves no lookup behind: the step of
    // the range built last before it, then the step of the range whose build failed, each get the colours
    // of their own range, as a window that never failed draws them.
    void failedLookupBuildLeavesNone_data()
    {
        QTest::addColumn<int>("threads");
        QTest::newRow("one thread") << 1;
        QTest::newRow("over the cores") << 0;
    }

    void failedLookupBuildLeavesNone()
    {
        QFETCH(int, threads);
        const int nx = 40, nz = 20;
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        // Step 0 spans 0 .. 10, step 1 spans 123456 .. 987654.
        const QString path = writeNativeSeries(
            folder, nx, 1, nz,
            [](int x, int, int z, int step) {
                const float t = float(x + nx * z) / float(nx * nz - 1);
                return step == 0 ? 10.0f * t : 123456.0f + (987654.0f - 123456.0f) * t;
            },
            2);
        auto* ds = new Dataset(path, 0);
        ds->reserve();
        opened.append(ds);
        auto handler = [ds] {
            Handler h(new ImageHandler(ds, QSize(nx, nz)));
            h->setColorMap(ImageHandler::getColorMap(1));
            h->setLengthScale(false, false);
            return h;
        };
        setParallelSlicesLimit(threads);
        auto unlimit = qScopeGuard([] { setParallelSlicesLimit(0); });
        Handler reference = handler();
        QList<QImage> expected;
        QList<QwtInterval> ranges;
        for (int step = 0; step < 2; ++step) {
            QVERIFY(reference->setTimestep(step));
            Image image(reference->getImage());
            QVERIFY(image);
            expected.append(*image);
            ranges.append(reference->getColorRange());
        }
        QCOMPARE(ranges[1].minValue(), 123456.0);

        Handler h = handler();
        Image image(h->getImage());
        QVERIFY(image && *image == expected[0]);
        auto failing = std::make_shared<std::atomic<bool>>(true);
        auto checked = std::make_shared<std::atomic<int>>(0);
        ColorLookup::sliceCheck = [failing, checked] {
            ++*checked;
            return !failing->load();
        };
        auto unhook = qScopeGuard([] { ColorLookup::sliceCheck = nullptr; });
        QVERIFY(h->setTimestep(1));
        QVERIFY_EXCEPTION_THROWN(image.reset(h->getImage()), std::bad_alloc);
        QVERIFY(checked->load() > 0);
        *failing = false;
        for (int step : {0, 1}) {
            QVERIFY(h->setTimestep(step));
            image.reset(h->getImage());
            QVERIFY(image);
            QCOMPARE(h->getColorRange(), ranges[step]);
            if (*image != expected[step])
                QFAIL(qPrintable(QString("step %1: %2 at the highest value instead of %3")
                                     .arg(step)
                                     .arg(describe(image->pixel(nx - 1, 0)), describe(expected[step].pixel(nx - 1, 0)))));
        }
    }

    // The window's own dataset read from the step's memory or value by value: the same isoline segments,
    // on a plane along x and on one across it, whole or within a shown region; a single copy mirrored
    // shows the same cells and the same segments.
    void isolinesFromMemoryAndOnDemand_data()
    {
        QTest::addColumn<int>("constant");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<bool>("singleMirrored");
        QTest::newRow("x and z") << 1 << QRect() << false;
        QTest::newRow("y and z") << 0 << QRect() << false;
        QTest::newRow("y and z, a region") << 0 << QRect(7, 4, 20, 17) << false;
        QTest::newRow("x and z, a single copy mirrored") << 1 << QRect() << true;
    }

    void isolinesFromMemoryAndOnDemand()
    {
        QFETCH(int, constant);
        QFETCH(QRect, region);
        QFETCH(bool, singleMirrored);
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        auto* ds = new Dataset(writeNativeSeries(folder, 40, 36, 30,
                                                 [](int x, int y, int z, int) {
                                                     return std::sin(float(x + y) * 0.3f) * std::cos(float(z) * 0.2f);
                                                 }),
                               0);
        ds->reserve();
        opened.append(ds);
        Handler h(new ImageHandler(ds, QSize(40, 30)));
        h->setConstDimension(constant);
        if (!region.isNull())
            h->setRegion(region, false);
        const QList<float> values{-0.5f, 0.0f, 0.5f};
        Cache::setCacheBarrier(1.0);
        const QList<QList<float>> inMemory = h->getIsolineValues(values, !region.isNull());
        Cache::reset();
        Cache::setCacheBarrier(1e-9);
        const QList<QList<float>> onDemand = h->getIsolineValues(values, !region.isNull());
        Cache::reset();
        Cache::setCacheBarrier(0.125);
        QCOMPARE(inMemory.size(), 3);
        QVERIFY(inMemory[1].size() > 40);
        QCOMPARE(inMemory, onDemand);
        if (singleMirrored) {
            h->setRepeat(1, true, true);
            h->setRepeat(1, false, true);
            QCOMPARE(h->getIsolineValues(values, !region.isNull()), inMemory);
        }
    }

    // A picture of a gzip step read on demand is the picture of the step in memory, pixel for pixel, and
    // reads the step forward: pixel rows showing one row of cells, a pixel over several cells and
    // mirrored copies would each go back in the file, which is inflated again from the step's start.
    void pictureOnDemandReadsTheStepOnce_data()
    {
        QTest::addColumn<int>("constant");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<bool>("subpixel");
        QTest::addColumn<int>("copies"); // side by side, every other one mirrored
        QTest::addColumn<int>("share");  // bytes the cache gives one step; the step holds 17,280
        QTest::addColumn<int>("restarts"); // the most allowed
        QTest::addColumn<QRect>("zoom");   // cells shown, outside ones hidden; none: the whole plane
        QTest::newRow("x and z, a cell over several pixels")
            << 1 << 0 << QSize(120, 90) << false << 1 << 8192 << 1 << QRect();
        QTest::newRow("y and z at depth 5, a cell over several pixels")
            << 0 << 5 << QSize(50, 90) << false << 1 << 8192 << 1 << QRect();
        QTest::newRow("x and z, a pixel over several cells")
            << 1 << 4 << QSize(9, 7) << true << 1 << 8192 << 1 << QRect();
        // Room for the cells of a few pixel rows at a time: two bands, the second beginning on the first's last row.
        QTest::newRow("x and z, a pixel over several cells, in bands")
            << 1 << 4 << QSize(9, 7) << true << 1 << 1200 << 1 << QRect();
        QTest::newRow("x and y at depth 7, mirrored copies")
            << 2 << 7 << QSize(144, 40) << false << 3 << 8192 << 1 << QRect();
        // Columns left of the grid, more of them than the picture is wide: no cell lies between its edges.
        QTest::newRow("x and z, a pixel over several cells, zoomed left of the grid")
            << 1 << 4 << QSize(9, 7) << true << 1 << 8192 << 1 << QRect(QPoint(-60, 2), QPoint(-20, 15));
    }

    void pictureOnDemandReadsTheStepOnce()
    {
        QFETCH(int, constant);
        QFETCH(int, depth);
        QFETCH(QSize, viewport);
        QFETCH(bool, subpixel);
        QFETCH(int, copies);
        QFETCH(int, share);
        QFETCH(int, restarts);
        QFETCH(QRect, zoom);
        const Cache::Limits saved = Cache::limits();
        const auto restore = qScopeGuard([saved] { Cache::setLimits(saved); });
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        // Smooth, with some noise, as a phase field.
        const QString path = writeNativeSeries(folder, 24, 10, 18, [](int x, int y, int z, int) {
            return std::sin(float(x) * 0.4f) * std::cos(float(z) * 0.3f) + 0.1f * float(y)
                + float((x * 7 + y * 13 + z * 29) % 11) * 0.01f;
        });
        QVERIFY(gzipInPlace(path));
        auto* ds = new Dataset(path, 0);
        ds->reserve();
        opened.append(ds);

        auto picture = [&](int stepShare, bool* onDemand, int* restarted) {
            Cache::reset();
            Cache::setLimits({1 << 20, double(stepShare) / (1 << 20), saved.uncompress});
            Handler h(new ImageHandler(ds, viewport));
            h->setConstDimension(constant);
            h->setDepth(depth);
            h->setSubpixelRender(subpixel);
            if (copies > 1)
                h->setRepeat(copies, true, true);
            if (!zoom.isNull())
                h->setRegion(zoom, true);
            h->setLengthScale(false, false);
            const int before = FileManager::uncachedRestartsOnThisThread();
            Image image(h->getImage());
            *restarted = FileManager::uncachedRestartsOnThisThread() - before;
            CacheElement* e = Cache::getElement(ds, 0);
            *onDemand = e && !e->isInMemory();
            if (e)
                e->release();
            return image ? *image : QImage();
        };
        bool onDemand = true;
        int restarted = 0;
        const QImage inMemory = picture(1 << 20, &onDemand, &restarted);
        QVERIFY(!onDemand);
        QVERIFY(!inMemory.isNull());
        const QImage read = picture(share, &onDemand, &restarted);
        QVERIFY(onDemand);
        QCOMPARE(read.size(), inMemory.size());
        QVERIFY(read == inMemory);
        QVERIFY2(restarted <= restarts,
                 qPrintable(QString("the step was read again from its start %1 times").arg(restarted)));
    }

    void repetitionAndMirroring()
    {
        Handler h = greyRamp(QSize(8, 2));
        h->setRepeat(2, true, true);
        Image image(h->getImage());
        QVERIFY(image);
        const int shown[8] = {3, 2, 1, 0, 0, 1, 2, 3};
        for (int c = 0; c < 8; ++c)
            QVERIFY2(near(image->pixel(c, 1), grey(float(shown[c]))), qPrintable(QString::number(c)));
    }

    void exportThemeMixesTheScaleBox()
    {
        Handler h(new ImageHandler(dataset(200, 100, [](int, int) { return 0.0f; }), QSize(400, 200)));
        h->setLengthScaleRatio(20);
        h->setColorMap(ImageHandler::getColorMap(2));
        ImageHandler::normalBgColor = 0xffffff;
        ImageHandler::exportBgColor = 0x000000;
        ImageHandler::exportColorTheme = true;
        Image image(h->getImage());
        QVERIFY(image);
        QVERIFY2(near(image->pixel(398, 198), qRgb(64, 64, 64)), qPrintable(describe(image->pixel(398, 198))));
    }

    void alphaFadesTowardWhite()
    {
        QCOMPARE(ImageHandler::colorAlpha(0x0000ff, 128), (127 << 16) | (127 << 8) | 255);
        QCOMPARE(ImageHandler::colorAlpha(0x123456, 255), 0x123456);
        Handler h = greyRamp();
        h->setIsolineAlpha(50); // stores 128
        Image image(h->getImage());
        QVERIFY(near(image->pixel(0, 1), qRgb(127, 127, 127)));
    }

    void noImageWhenSwitchedOff()
    {
        Handler h = greyRamp();
        h->setNoImage();
        QVERIFY(!h->getImage());
    }

    void arrowsPointAlongTheFlow_data()
    {
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("plain") << false;
        QTest::newRow("mirrored copy") << true;
    }

    void arrowsPointAlongTheFlow()
    {
        QFETCH(bool, mirrored);
        const int n = 40;
        Handler h(new ImageHandler(dataset(n, n, [](int, int) { return 0.0f; }), QSize(mirrored ? 2 * n : n, n)));
        h->setColorMap(ImageHandler::getColorMap(2));
        h->setLengthScale(false, false);
        h->setVectorX(dataset(n, n, [](int, int) { return 1.0f; }));
        h->setVectorZ(dataset(n, n, [](int, int) { return 0.0f; }));
        h->setVectorGrid(20);
        h->setVectorColor(0xff0000);
        if (mirrored)
            h->setRepeat(2, true, true);
        Image image(h->getImage());
        QVERIFY(image);
        // Head strokes sit beside the tip: right of the box centre for a flow to the right.
        for (int box = 0; box < image->width() / 20; ++box) {
            const int cx = 10 + 20 * box;
            double sum = 0;
            int count = 0;
            for (int x = cx - 10; x < cx + 10; ++x)
                for (int y = 2; y < 8; ++y) // rows below the shaft (shaft at y = 10 of the first row of boxes)
                    if (qRed(image->pixel(x, 10 + y)) > 128 && qGreen(image->pixel(x, 10 + y)) < 100) {
                        sum += x - cx;
                        ++count;
                    }
            QVERIFY2(count > 0, qPrintable(QString("box %1 has no head").arg(box)));
            // Copy 0 of a mirrored axis is the mirrored one: its arrows point left.
            const bool left = mirrored && cx < n;
            QVERIFY2(left ? sum < 0 : sum > 0, qPrintable(QString("box %1: %2").arg(box).arg(sum / count)));
        }
    }

    // Flow along an axis draws a straight shaft: every column (row) of its middle touches the same rows
    // (columns). The mirrored copy turns a zero component into -0.
    void arrowsOfAxisFlowAreStraight_data()
    {
        QTest::addColumn<float>("vx");
        QTest::addColumn<float>("vz");
        QTest::addColumn<bool>("mirrored");
        QTest::newRow("right") << 1.0f << 0.0f << false;
        QTest::newRow("left") << -1.0f << 0.0f << false;
        QTest::newRow("up") << 0.0f << 1.0f << false;
        QTest::newRow("down") << 0.0f << -1.0f << false;
        QTest::newRow("down, mirrored copy") << 0.0f << -1.0f << true;
        QTest::newRow("right, mirrored copy") << 1.0f << 0.0f << true;
    }

    void arrowsOfAxisFlowAreStraight()
    {
        QFETCH(float, vx);
        QFETCH(float, vz);
        QFETCH(bool, mirrored);
        const int n = 40;
        Handler h(new ImageHandler(dataset(n, n, [](int, int) { return 0.0f; }), QSize(mirrored ? 2 * n : n, n)));
        h->setColorMap(ImageHandler::getColorMap(2));
        h->setLengthScale(false, false);
        h->setVectorX(dataset(n, n, [vx](int, int) { return vx; }));
        h->setVectorZ(dataset(n, n, [vz](int, int) { return vz; }));
        h->setVectorGrid(20);
        h->setVectorColor(0xff0000);
        if (mirrored)
            h->setRepeat(2, true, true);
        Image image(h->getImage());
        QVERIFY(image);
        const bool horizontal = vz == 0;
        for (int cx = 10; cx < image->width(); cx += 20) {
            for (int cy = 10; cy < image->height(); cy += 20) {
                QList<int> first;
                // Away from the head: within 4 pixels of the centre along the shaft.
                for (int along = -4; along <= 4; ++along) {
                    QList<int> touched;
                    for (int across = -6; across <= 6; ++across) {
                        const QPoint p = horizontal ? QPoint(cx + along, cy + across) : QPoint(cx + across, cy + along);
                        if ((image->pixel(p) & 0xffffff) != 0x808080u)
                            touched.append(across);
                    }
                    QVERIFY2(!touched.isEmpty(), qPrintable(QString("box at %1, %2 has no shaft").arg(cx).arg(cy)));
                    if (along == -4)
                        first = touched;
                    QVERIFY2(touched == first, qPrintable(QString("box at %1, %2 is tilted at %3").arg(cx).arg(cy).arg(along)));
                }
            }
        }
    }

    void streamlinesMarkTheirSeeds()
    {
        const int n = 40;
        Handler h(new ImageHandler(dataset(n, n, [](int, int) { return 0.0f; }), QSize(n, n)));
        h->setColorMap(ImageHandler::getColorMap(2));
        h->setLengthScale(false, false);
        h->setVectorX(dataset(n, n, [](int, int) { return 1.0f; }));
        h->setVectorZ(dataset(n, n, [](int, int) { return 0.0f; }));
        h->setVectorGrid(20);
        h->setVectorClassic(false);
        h->setVectorColor(0x00ff00);
        Image image(h->getImage());
        QVERIFY(image);
        const QRgb green = qRgb(0, 255, 0);
        for (const QPoint& p : {QPoint(30, 30), QPoint(31, 30), QPoint(29, 30), QPoint(30, 31), QPoint(30, 29)})
            QCOMPARE(image->pixel(p), green);
        // The trail runs upstream, to the left of a flow to the right.
        QVERIFY(qGreen(image->pixel(25, 30)) > qRed(image->pixel(25, 30)));
        QCOMPARE(image->pixel(35, 30) & 0xffffff, 0x808080u); // a constant field shows mid-map grey
    }

    void isolinesKeepTheColoursOfTheirEntries()
    {
        Handler h(new ImageHandler(dataset(20, 20, [](int x, int) { return float(x); }), QSize(40, 40)));
        h->setColorMap(ImageHandler::getColorMap(2));
        h->setLengthScale(false, false);
        h->setIsolines({15.0f, 5.0f}); // entered out of order
        h->setIsolineColors({0xff0000, 0xff0000, 0x0000ff, 0x0000ff});
        Image image(h->getImage());
        QVERIFY(image);
        auto countNear = [&](int column, QRgb color) {
            int n = 0;
            for (int x = column - 3; x <= column + 3; ++x)
                for (int y = 5; y < 35; ++y)
                    n += near(image->pixel(x, y), color, 40) ? 1 : 0;
            return n;
        };
        // Value v lies between cells v - 1 and v, each cell two pixels wide.
        QVERIFY(countNear(30, qRgb(255, 0, 0)) > 20);
        QVERIFY(countNear(10, qRgb(0, 0, 255)) > 20);
        QCOMPARE(countNear(10, qRgb(255, 0, 0)), 0);
        // Another plane forgets the segments of the old one.
        h->setConstDimension(2);
        h->setConstDimension(1);
        image.reset(h->getImage());
        QVERIFY(countNear(30, qRgb(255, 0, 0)) > 20);
    }

    // Values near the float limit, as in a file read as garbage, put some isoline crossings at infinity or
    // nowhere: those segments are left out, and the others stay on their cells instead of running off the picture.
    void isolinesOfGarbageStayOnTheirCells()
    {
        // Signs alternate in the bottom-right corner of a field of zeros, at a size where the crossings of some
        // cells there overflow and those of their neighbours do not, so a segment can have one end of each.
        Handler h(new ImageHandler(dataset(20, 20,
                                           [](int x, int z) {
                                               if (x < 15 || z > 4)
                                                   return 0.0f;
                                               return (x + z) % 2 ? 1e37f : -1e37f;
                                           }),
                                   QSize(40, 40)));
        h->setColorMap(ImageHandler::getColorMap(2));
        h->setLengthScale(false, false);
        h->setIsolines({0.5f});
        h->setIsolineColors({0xff0000, 0xff0000});
        Image image(h->getImage());
        QVERIFY(image);
        QCOMPARE(image->size(), QSize(40, 40));
        // The map is grey, so only an isoline is red.
        auto red = [&](int x, int y) {
            const QRgb p = image->pixel(x, y);
            return qRed(p) - std::max(qGreen(p), qBlue(p)) > 60;
        };
        int inCorner = 0;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                // The corner's cells are the pixels from (30, 30) on; a pen reaches a few beyond.
                if (x >= 26 && y >= 26)
                    inCorner += red(x, y) ? 1 : 0;
                else
                    QVERIFY2(!red(x, y), qPrintable(QString("isoline at %1, %2").arg(x).arg(y)));
            }
        }
        QVERIFY(inCorner > 0);
    }

    // Lines and the length scale are drawn into the memory the handler keeps for its next image:
    // nothing is copied to draw them, and the next image uses that memory once the last is let go.
    void drawingOverTheColoursKeepsTheMemory()
    {
        Handler h(new ImageHandler(dataset(20, 20, [](int x, int) { return float(x); }), QSize(40, 40)));
        h->setColorMap(ImageHandler::getColorMap(2));
        h->setIsolines({5.0f});
        Image first(h->getImage());
        QVERIFY(first);
        // Shared with the handler, so the memory outlives this image.
        QVERIFY(!first->isDetached());
        const uchar* memory = first->constBits();
        const QImage picture = first->copy();
        first.reset();
        Image second(h->getImage());
        QVERIFY(second);
        QCOMPARE(second->constBits(), memory);
        QCOMPARE(*second, picture);
    }

    void lengthScale_data()
    {
        QTest::addColumn<QSize>("plane");
        QTest::addColumn<float>("cell");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<int>("fixed"); // 0: automatic
        QTest::addColumn<int>("size");
        QTest::newRow("30 micrometres") << QSize(200, 100) << 1e-4f << QSize(400, 200) << 0 << 30;
        QTest::newRow("30 nanometres") << QSize(200, 100) << 1e-7f << QSize(400, 200) << 0 << -30;
        // The bar is fitted; the length set stays.
        QTest::newRow("fixed 100 does not fit") << QSize(100, 100) << 1e-4f << QSize(150, 150) << 100 << 100;
    }

    void lengthScale()
    {
        QFETCH(QSize, plane);
        QFETCH(float, cell);
        QFETCH(QSize, viewport);
        QFETCH(int, fixed);
        QFETCH(int, size);
        Handler h(new ImageHandler(dataset(plane.width(), plane.height(), [](int, int) { return 0.0f; }, cell), viewport));
        h->setLengthScaleRatio(20);
        if (fixed)
            h->setLengthScaleSize(true, fixed);
        ImageHandler::normalBgColor = 0xffffff;
        h->setColorMap(ImageHandler::getColorMap(2));
        Image image(h->getImage());
        QVERIFY(image);
        bool isFixed;
        int length;
        h->getLengthScaleSize(&isFixed, &length);
        QCOMPARE(length, size);
        // The box in the bottom-right corner is mixed with the white background.
        const QRgb corner = image->pixel(image->width() - 2, image->height() - 2);
        QVERIFY2(near(corner, qRgb(191, 191, 191)), qPrintable(describe(corner)));
        QCOMPARE(image->pixel(1, 1) & 0xffffff, 0x808080u);
    }

    // Two renders at once of a fixed length that must be fitted: both draw the same picture, and the
    // length stays as it was set.
    void fittedLengthIsNotWrittenBack()
    {
        Handler h(new ImageHandler(dataset(100, 100, [](int x, int) { return float(x); }), QSize(730, 730)));
        h->setLengthScaleRatio(20);
        h->setLengthScaleSize(true, 100);
        h->setColorMap(ImageHandler::getColorMap(2));
        Image a, b;
        std::thread one([&] { a.reset(h->getImage()); });
        std::thread two([&] { b.reset(h->getImage()); });
        one.join();
        two.join();
        QVERIFY(a && b);
        QVERIFY(*a == *b);
        bool fixed = false;
        int length = 0;
        h->getLengthScaleSize(&fixed, &length);
        QVERIFY(fixed);
        QCOMPARE(length, 100);
    }

    void noScaleWithoutCellSize()
    {
        Handler h(new ImageHandler(dataset(20, 20, [](int, int) { return 0.0f; }, 0.0f), QSize(100, 100)));
        h->setColorMap(ImageHandler::getColorMap(2));
        Image image(h->getImage());
        QVERIFY(image);
        QCOMPARE(image->pixel(98, 98) & 0xffffff, 0x808080u);
    }

    void loadersDeliverInTurn()
    {
        auto* h = new ImageHandler(dataset(30, 30, [](int x, int z) { return float(x * z); }), QSize(60, 60));
        QList<QImage> delivered;
        for (int i = 0; i < 4; ++i) {
            auto* loader = new ImageLoader(h);
            connect(loader, &ImageLoader::loadImage, this, [&delivered](QImage image) { delivered.append(image); });
            loader->start();
        }
        // The window goes while its loaders still render: the last one frees the handler.
        QVERIFY(!h->release());
        QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 4, hangLimitMs);
        for (const QImage& image : qAsConst(delivered))
            QCOMPARE(image.size(), QSize(60, 60));
        QTest::qWait(50); // let deferred deletions run
    }

    void failedRenderDeliversNull()
    {
        Dataset* ds = dataset(10, 10, [](int, int) { return 1.0f; });
        auto* h = new ImageHandler(ds, QSize(20, 20));
        h->setTimestepMod({5}); // beyond the series: nothing can be fetched
        bool got = false;
        QImage result(1, 1, QImage::Format_RGB32);
        auto* loader = new ImageLoader(h);
        connect(loader, &ImageLoader::loadImage, this, [&](QImage image) {
            got = true;
            result = image;
        });
        loader->start();
        QTRY_VERIFY_WITH_TIMEOUT(got, hangLimitMs);
        QVERIFY(result.isNull());
        QVERIFY(h->release());
        delete h;
    }
};

QTEST_MAIN(TestRender)
#include "tst_render.moc"
