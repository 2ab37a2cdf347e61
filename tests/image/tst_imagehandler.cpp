/*
 * Checks ImageHandler, which evaluates a formula over datasets and shows a plane of the result as
 * an image. The tests cover the cached pixel values, the fit of a region to the viewport, zoom
 * history, repeated and mirrored copies, colour ranges and the settings a window takes over from
 * another. Each test writes small native datasets, opens handlers on them and reads their state
 * back; valueAt() evaluates single cells under the formula lock, and fill() computes the image's
 * values under the image lock. Datasets stay reserved until cleanup().
 */
#include "cache.h"
#include "cacheelement.h"
#include "customqwtlinearcolormap.h"
#include "dataset.h"
#include "fixtures.h"
#include "helddataset.h"
#include "imagehandler.h"
#include "testsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

using namespace Fixtures;

namespace {
struct HandlerDeleter
{
    void operator()(ImageHandler* h) const { delete h; }
};
using Handler = std::unique_ptr<ImageHandler, HandlerDeleter>;
} // namespace

class TestImageHandler : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Numbers the folders, so that each dataset has its own and files with equal names do not
    // meet.
    int files = 0;
    // The datasets the test itself has reserved. A test that gives a reservation back early must
    // take the dataset off this list, or cleanup() gives it back again.
    QList<Dataset*> opened;

    // A native dataset whose value at (x, y, z) of step s is value(x, y, z, s).
    Dataset* dataset(int nx, int ny, int nz, std::function<float(int, int, int, int)> value, int steps = 1,
                     float cell = 1e-4f)
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(folder, nx, ny, nz, value, steps, cell);
        auto* ds = new Dataset(path, 0);
        ds->reserve(); // the test holds every dataset until cleanup
        opened.append(ds);
        return ds;
    }

    // A native data file that holds no step: a geometry file alone may name counts that no data
    // could fill. Returns the data file's path.
    QString countsOnly(int nx, int ny, int nz)
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        // The data file is empty: the geometry file alone carries the counts, so a grid of 1.5e9
        // cells costs no disk space.
        writeFile(folder + "/run.conc", QByteArray());
        writeFile(folder + "/run.geoF", nativeGeometry(nx, ny, nz, 1e-4f, 1e-4f, 1e-4f));
        return folder + "/run.conc";
    }

    // Evaluates the formula for one place on the plane, without the image cache. A formula passed
    // in is applied to the handler and stays there, so later calls without one go on using it.
    static float valueAt(ImageHandler* h, int x, int y, int z, const QString& formula = QString())
    {
        if (!formula.isEmpty())
            h->setCommand(formula, 0, nullptr, nullptr);
        // The lock is held until the function returns, so the elements are fetched, read and
        // released under it.
        QMutexLocker locker(h->getFormulaLock());
        QList<CacheElement*> elements = h->fetchElements(h->getTimestep());
        // Stands for a step that could not be fetched; no test here expects this value.
        if (elements.isEmpty())
            return -12345;
        // Takes coordinates on the repeated plane and folds them onto the stored cells, so x may
        // lie on a later copy.
        const float v = h->getMirroredValue(x, y, z, elements);
        ImageHandler::releaseElements(elements);
        return v;
    }

    static bool fill(ImageHandler* h)
    {
        QMutexLocker locker(h->getImageLock());
        return h->fillCache();
    }

    // The cache holds the image row by row from the top, so the last row shows the lowest cells of
    // the plane.
    static float pixel(ImageHandler* h, int column, int row)
    {
        return h->getValueCache()[row * h->getImageSize().width() + column];
    }

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void cleanup()
    {
        for (Dataset* ds : qAsConst(opened))
            ds->unreserve();
        opened.clear();
        Cache::reset();
    }

    // Values evaluated in blocks on several threads are those of one evaluation per value, bit for bit.
    void formulaOverALargePlane_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::newRow("sum") << "a+b-c";
        QTest::newRow("functions") << "sin(a)*b/(1+c*c)";
        QTest::newRow("division by zero and time") << "a/b+t*c";
        QTest::newRow("second operand alone") << "b";
        QTest::newRow("arithmetic alone") << "(a-b)/(c+t)*2-a^3+b*3-1";
    }

    void formulaOverALargePlane()
    {
        QFETCH(QString, formula);
        // Plane and viewport are both 600 x 600, so each pixel shows one cell, and 360000 values
        // are enough to be shared among threads.
        const int n = 600;
        Dataset* a = dataset(n, 1, n, [](int x, int, int z, int) { return std::sin(float(x) * 0.01f) * float(z); });
        Dataset* b = dataset(n, 1, n, [](int x, int, int z, int) { return float((x * 3 + z) % 17) - 8.0f; });
        Dataset* c = dataset(n, 1, n, [](int x, int, int z, int) { return float(x - z) * 0.37f; });
        Handler h(new ImageHandler(a, QSize(n, n)));
        h->setDatasets({a, b, c}, false);
        h->setCommand(formula, 0, nullptr, nullptr);
        QVERIFY(fill(h.get()));
        // The values are copied out first, since the loop goes on to evaluate on the same handler.
        std::vector<float> shown(h->getValueCache(), h->getValueCache() + n * n);
        // 61 shares no factor with 600, so the samples move through all the columns and do not
        // stay on a few.
        for (int k = 0; k < n * n; k += 61) {
            const int column = k % n, row = k / n;
            // Pixel rows count from the top and z from the bottom, so row 0 shows z = 599.
            const float want = valueAt(h.get(), column, 0, n - 1 - row);
            const float got = shown[size_t(k)];
            // Bits are compared because a/b holds NaN where both are zero, as at x = 0, z = 8, and
            // NaN is not equal to itself.
            if (std::memcmp(&want, &got, sizeof(float)) != 0)
                QFAIL(qPrintable(QString("pixel %1, %2: %3 instead of %4").arg(column).arg(row).arg(got).arg(want)));
        }
    }

    // A zoomed plane reads some cells twice and leaves some out: still the values of one evaluation
    // per value. The first operand numbers its cells, so the plain plane tells which cell a pixel shows.
    void zoomedFormulaAsValueByValue_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::newRow("arithmetic alone") << "(a-b)/(c+t)*2-b^3+c*3-1";
        QTest::newRow("functions") << "sin(a)*b/(1+c*c)";
    }

    void zoomedFormulaAsValueByValue()
    {
        QFETCH(QString, formula);
        const int n = 90;
        // The number x + 1000 * z stays below 2^24, so the float holds it exactly and it can be
        // taken apart again into x and z.
        Dataset* a = dataset(n, 1, n, [](int x, int, int z, int) { return float(x + 1000 * z); });
        Dataset* b = dataset(n, 1, n, [](int x, int, int z, int) { return float((x * 3 + z) % 17) - 8.0f; });
        Dataset* c = dataset(n, 1, n, [](int x, int, int z, int) { return float(x - z) * 0.37f; });
        // The square plane fits by height into the 217 x 191 viewport, about 2.1 pixels to a cell,
        // so cells do not all get the same number of pixels.
        Handler h(new ImageHandler(a, QSize(2 * n + 37, 2 * n + 11)));
        h->setDatasets({a, b, c}, false);
        // The first fill shows operand a alone and so records which cell each pixel shows; the
        // second, with the formula under test, must use the same cells.
        h->setCommand("a", 0, nullptr, nullptr);
        QVERIFY(fill(h.get()));
        const QSize shown = h->getImageSize();
        QVERIFY(shown.width() > n);
        const qint64 pixels = qint64(shown.width()) * shown.height();
        // Copied, because the next fill puts the values of the other formula into the cache.
        const std::vector<float> cells(h->getValueCache(), h->getValueCache() + pixels);
        h->setCommand(formula, 0, nullptr, nullptr);
        QVERIFY(fill(h.get()));
        const std::vector<float> values(h->getValueCache(), h->getValueCache() + pixels);
        for (qint64 k = 0; k < pixels; k += 7) {
            // Cell number 5012 stands for x = 12, z = 5.
            const int cell = int(cells[size_t(k)]);
            const float want = valueAt(h.get(), cell % 1000, 0, cell / 1000);
            const float got = values[size_t(k)];
            if (std::memcmp(&want, &got, sizeof(float)) != 0)
                QFAIL(qPrintable(QString("pixel %1: %2 instead of %3").arg(k).arg(got).arg(want)));
        }
    }

    void defaults()
    {
        Handler h(new ImageHandler(dataset(200, 1, 50, [](int x, int, int, int) { return float(x); }), QSize(400, 100)));
        QCOMPARE(h->getConstDimension(), 1);
        QCOMPARE(h->getColorScalePosition(), 1);
        QCOMPARE(h->getInfoPosition(), 3);
        QCOMPARE(h->getVectorGrid(), 25);
        QCOMPARE(h->getIsolineWidth(), 3.0);
        QCOMPARE(h->getCommand(), QString("a"));
        int fixedMode;
        bool fixMax, fixMin;
        float max, min;
        h->getFixedColorRange(&fixMax, &max, &fixMin, &min, &fixedMode);
        QCOMPARE(fixedMode, 1);
        QCOMPARE(h->getRegion(true), QRect(0, 0, 200, 50));
        QVERIFY(!h->getLengthScaleVertical());

        // A plane only one cell wide gets a ratio of 10 across, so that it does not shrink to a
        // line; a single row gets the same upwards.
        Handler column(new ImageHandler(dataset(1, 1, 40, [](int, int, int z, int) { return float(z); }), QSize(100, 100)));
        int rh, rv;
        column->getRatioMod(&rh, &rv);
        QCOMPARE(rh, 10);
        QCOMPARE(rv, 1);
        QVERIFY(column->getLengthScaleVertical());
        QCOMPARE(column->getColorScalePosition(), 2);
        Handler row(new ImageHandler(dataset(40, 1, 1, [](int x, int, int, int) { return float(x); }), QSize(100, 100)));
        row->getRatioMod(&rh, &rv);
        QCOMPARE(rh, 1);
        QCOMPARE(rv, 10);
    }

    void variableNames_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::newRow("first") << 0 << "a";
        QTest::newRow("third") << 2 << "c";
        QTest::newRow("before t") << 18 << "s";
        // The letter t is the time in a formula, so it is skipped: number 19 would be t by the
        // alphabet and becomes u. That leaves 22 names, up to w, before the coordinate x.
        QTest::newRow("20th skips t") << 19 << "u";
        QTest::newRow("last") << 21 << "w";
    }

    void variableNames()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QCOMPARE(ImageHandler::variableName(index), name);
    }

    void formulaOverManyDatasets()
    {
        QList<Dataset*> list;
        // Dataset i holds 100 * i + x + 10 * z, so a result shows which operands went into it.
        for (int i = 0; i < 23; ++i)
            list.append(dataset(2, 1, 2, [i](int x, int, int z, int) { return float(100 * i + x + 10 * z); }));
        Handler h(new ImageHandler(list.first(), QSize(20, 20)));
        h->setDatasets(list.mid(0, 3), false);
        QCOMPARE(valueAt(h.get(), 1, 0, 1, "a+b+c"), 11.0f + 111.0f + 211.0f);
        h->setDatasets(list.mid(0, 22), false);
        QCOMPARE(h->getDatasets().size(), 22);
        // w is dataset 21 and u is dataset 19, so at x = 1 and z = 0 they hold 2101 and 1901.
        QCOMPARE(valueAt(h.get(), 1, 0, 0, "w-u"), 2101.0f - 1901.0f);
        // A 23rd operand would need x, the coordinate: refused.
        h->setDatasets(list, false);
        // The list that is too long is refused as a whole, and the 22 operands from before stay.
        QCOMPARE(h->getDatasets().size(), 22);
        // Fewer operands than the formula names: the evaluation fails, nothing crashes.
        h->setDatasets(list.mid(0, 1), false);
        // The formula is still w-u from above, while a single operand is left; the result is NaN.
        QVERIFY(std::isnan(valueAt(h.get(), 1, 0, 0)));
    }

    void trialFormulaKeepsTheAppliedOne()
    {
        // The second argument of setCommand() decides: 1 only tries the formula and reports the
        // error and its position, 0 applies it.
        Handler h(new ImageHandler(dataset(4, 1, 4, [](int x, int, int z, int) { return float(x * z); }), QSize(40, 40)));
        QString error;
        // Starts at -1, so that a position of 0 or more can only come from the call.
        int position = -1;
        h->setCommand("a+", 1, &error, &position);
        QVERIFY(!error.isEmpty());
        QVERIFY(position >= 0);
        QCOMPARE(h->getCommand(), QString("a"));
        // A faulty formula is not applied either, and the pointers for error and position may be
        // null.
        h->setCommand("a+", 0, nullptr, nullptr);
        QCOMPARE(h->getCommand(), QString("a"));
        error.clear();
        // A valid trial clears no more than the error: the applied formula is still a.
        h->setCommand("2*a ", 1, &error, &position);
        QVERIFY(error.isEmpty());
        QCOMPARE(h->getCommand(), QString("a"));
        h->setCommand("2*a  ", 0, nullptr, nullptr);
        // Blanks at the end are cut off before the formula is kept.
        QCOMPARE(h->getCommand(), QString("2*a"));
        // The cell (3, 0, 2) holds 3 * 2 = 6, which the formula doubles.
        QCOMPARE(valueAt(h.get(), 3, 0, 2), 12.0f);
        h->setCommand("exp(0)", 0, nullptr, nullptr);
        // A formula that names no operand has to work too.
        QCOMPARE(valueAt(h.get(), 3, 0, 2), 1.0f);
    }

    void coordinatesAndScaleMode()
    {
        Dataset* fine = dataset(8, 1, 8, [](int x, int, int z, int) { return float(x + 10 * z); }, 1, 5e-5f);
        Dataset* coarse = dataset(4, 1, 4, [](int x, int, int z, int) { return float(1000 + x + 10 * z); }, 1, 1e-4f);
        Handler h(new ImageHandler(fine, QSize(40, 40)));
        // Cells of 5e-5 cm are 0.5 micrometres long, so cell 3 lies at 1.5.
        QCOMPARE(valueAt(h.get(), 3, 0, 0, "x"), 1.5f);
        QCOMPARE(valueAt(h.get(), 0, 0, 4, "z"), 2.0f);
        h->setDatasets({fine, coarse}, false);
        h->setOperationCell(true);
        // With matching by cell, cell (2, 0, 3) is read from the coarse grid under the same
        // numbers: 1000 + 2 + 30.
        QCOMPARE(valueAt(h.get(), 2, 0, 3, "b"), 1032.0f);
        // Same physical position: cell (5, 0, 3) of the fine grid lies in (2, 0, 1) of the coarse.
        h->setOperationCell(false);
        QCOMPARE(valueAt(h.get(), 5, 0, 3, "b"), 1012.0f);
        // Each operand is looked up on its own grid: a is 5 + 30 = 35 in the fine one, b is 1012
        // in the coarse one.
        QCOMPARE(valueAt(h.get(), 5, 0, 3, "b-a"), 1012.0f - 35.0f);
    }

    void copyHoldsItsOwnReservations()
    {
        Dataset* first = dataset(4, 1, 4, [](int x, int, int, int) { return float(x); });
        Dataset* second = dataset(4, 1, 4, [](int, int, int z, int) { return float(z); });
        // Plain pointers, because the order in which the two handlers are deleted is what is being
        // tested.
        auto* h = new ImageHandler(first, QSize(40, 40));
        h->setDatasets({first, second}, false);
        h->setCommand("a-b", 0, nullptr, nullptr);
        ImageHandler* copy = h->copy();
        // The test's own hold goes; the two handlers keep both datasets alive.
        opened.removeAll(first);
        opened.removeAll(second);
        // From here only the handlers' reservations keep the datasets open.
        first->unreserve();
        second->unreserve();
        h->reserve();
        // release() returns true when the last reservation is given back. The handler starts with
        // one, so after reserve() it takes the second call. Deleting is left to the caller.
        QVERIFY(!h->release());
        QVERIFY(h->release());
        delete h;
        // The copy has reservations of its own, so deleting the original does not close the
        // datasets.
        QVERIFY(Dataset::getAllDatasets().contains(first));
        QCOMPARE(copy->getCommand(), QString("a-b"));
        // a is x = 3 and b is z = 1, so the copy shows 2 with the formula it took over.
        QCOMPARE(valueAt(copy, 3, 0, 1), 2.0f);
        delete copy;
        // With the last handler gone nothing holds the datasets, and they leave the list of open
        // ones.
        QVERIFY(!Dataset::getAllDatasets().contains(first));
        QVERIFY(!Dataset::getAllDatasets().contains(second));
    }

    void fitting_data()
    {
        QTest::addColumn<QSize>("plane");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<bool>("hide");
        QTest::addColumn<QSize>("image");
        QTest::addColumn<QPoint>("offset");
        QTest::addColumn<QRect>("displayed");
        // The scale is the largest that fits both ways: 400 / 100 = 4 pixels to a cell gives 400 x
        // 200, and the 200 rows left over are split into 100 above and below.
        QTest::newRow("wide plane, square viewport") << QSize(100, 50) << QSize(400, 400) << QRect() << false
                                                     << QSize(400, 200) << QPoint(0, 100) << QRect(0, 0, 100, 50);
        QTest::newRow("wide plane, wide viewport") << QSize(100, 50) << QSize(400, 100) << QRect() << false
                                                   << QSize(200, 100) << QPoint(100, 0) << QRect(0, 0, 100, 50);
        // 20 rows in 200 pixels make 10 pixels to a cell, so 300 pixels have room for 30 columns.
        // The region of 20 grows by 5 on each side, to columns 35 to 64.
        QTest::newRow("region widens") << QSize(100, 50) << QSize(300, 200) << QRect(40, 10, 20, 20) << false
                                       << QSize(300, 200) << QPoint(0, 0) << QRect(35, 10, 30, 20);
        // When the outside is hidden the region is not widened, so the image stays 200 x 200 with
        // 50 pixels free at each side.
        QTest::newRow("region kept when hiding outside") << QSize(100, 50) << QSize(300, 200) << QRect(40, 10, 20, 20)
                                                         << true << QSize(200, 200) << QPoint(50, 0)
                                                         << QRect(40, 10, 20, 20);
        // At 20 pixels to a cell 15 columns fit. Widened evenly the region would pass the last
        // column, 99, so it moves left and starts at 85.
        QTest::newRow("region at the edge shifts inside") << QSize(100, 50) << QSize(300, 200) << QRect(90, 10, 10, 10)
                                                          << false << QSize(300, 200) << QPoint(0, 0)
                                                          << QRect(85, 10, 15, 10);
        // Bounds in the wrong order are swapped, also one apart; edges beyond the plane come to its last cells.
        QTest::newRow("swapped one apart") << QSize(100, 50) << QSize(300, 200) << QRect(QPoint(10, 4), QPoint(9, 5))
                                           << true << QSize(200, 200) << QPoint(50, 0) << QRect(9, 4, 2, 2);
        QTest::newRow("wholly beyond the plane") << QSize(100, 50) << QSize(300, 200)
                                                 << QRect(QPoint(120, 60), QPoint(130, 70)) << true << QSize(200, 200)
                                                 << QPoint(50, 0) << QRect(99, 49, 1, 1);
        // Swapped, the columns run from -20 to -5 and come to column 0; the rows 40 to 70 end at
        // row 49. Ten rows make 20 pixels to a cell, so the image is 20 wide and 140 from the
        // edge.
        QTest::newRow("wholly before, partly above") << QSize(100, 50) << QSize(300, 200)
                                                     << QRect(QPoint(-5, 70), QPoint(-20, 40)) << true
                                                     << QSize(20, 200) << QPoint(140, 0) << QRect(0, 40, 1, 10);
        // The columns come to column 99 first and are widened only then, which gives 15 columns
        // ending at the plane's edge.
        QTest::newRow("wholly beyond, widened") << QSize(100, 50) << QSize(300, 200)
                                                << QRect(QPoint(120, 20), QPoint(130, 29)) << false << QSize(300, 200)
                                                << QPoint(0, 0) << QRect(85, 20, 15, 10);
    }

    void fitting()
    {
        QFETCH(QSize, plane);
        QFETCH(QSize, viewport);
        QFETCH(QRect, region);
        QFETCH(bool, hide);
        QFETCH(QSize, image);
        QFETCH(QPoint, offset);
        QFETCH(QRect, displayed);
        Handler h(new ImageHandler(dataset(plane.width(), 1, plane.height(), [](int, int, int, int) { return 0.0f; }),
                                   viewport));
        // QRect() stands for no region set. Swapped bounds one apart have width 0 but a height, so
        // they are not null and do reach setRegion().
        if (!region.isNull())
            h->setRegion(region, hide);
        QCOMPARE(h->getImageSize(), image);
        QCOMPARE(h->viewportOffset(), offset);
        QCOMPARE(h->getRegion(false), displayed);
    }

    void degenerateViewportRendersNothing()
    {
        Handler h(new ImageHandler(dataset(10, 1, 10, [](int, int, int, int) { return 1.0f; }), QSize(0, 0)));
        // With no pixels to compute there is nothing to fail: the fill must still return true.
        QVERIFY(fill(h.get()));
        h->resizeViewport(QSize(-5, 20), true);
        QVERIFY(fill(h.get()));
        // A ratio of 0 by 0 must not be divided by; the plane then shows undistorted, 10 x 10
        // cells on 10 x 10 pixels.
        h->setRatioMod(0, 0);
        h->resizeViewport(QSize(10, 10), true);
        QVERIFY(fill(h.get()));
        QCOMPARE(h->getImageSize(), QSize(10, 10));
    }

    void pixelsAndCellsWithMirroring()
    {
        // 4 x 2 cells, x repeated twice and mirrored: one pixel per cell in an 8 x 2 image.
        Handler h(new ImageHandler(dataset(4, 1, 2, [](int x, int, int z, int) { return float(x + 10 * z); }),
                                   QSize(8, 2)));
        h->setRepeat(2, true, true);
        QCOMPARE(h->getImageSize(), QSize(8, 2));
        int xyz[3];
        const int dims[3] = {4, 1, 2};
        const int shownX[8] = {3, 2, 1, 0, 0, 1, 2, 3}; // copy 0 mirrored, copy 1 as stored
        for (int column = 0; column < 8; ++column) {
            // The coordinates come back folded onto the stored cells, and the return value is the
            // number of that same cell, which cellPointer() takes apart again below.
            const int cell = h->getDatasetCoordinates(column, 1, xyz, false, true, false);
            QCOMPARE(xyz[0], shownX[column]);
            QCOMPARE(xyz[2], 0); // the bottom pixel row is z = 0
            int x, y, z;
            ImageHandler::cellPointer(cell, &x, &y, &z, dims);
            QCOMPARE(x, shownX[column]); // the cell number names the cell shown
            QCOMPARE(z, 0);
        }
        QVERIFY(fill(h.get()));
        for (int column = 0; column < 8; ++column) {
            // Pixel row 1 is the lower one and shows z = 0; row 0 shows z = 1, whose values are 10
            // higher.
            QCOMPARE(pixel(h.get(), column, 1), float(shownX[column]));
            QCOMPARE(pixel(h.get(), column, 0), float(shownX[column] + 10));
        }
        // Unfolded coordinates and the way back to pixels.
        h->getDatasetCoordinates(6, 0, xyz, false, false, false);
        // Without folding, column 6 stays 6, a place on the second copy, although the data has
        // only 4 columns.
        QCOMPARE(xyz[0], 6);
        QCOMPARE(xyz[2], 1);
        // Rows count from the top here too, so z = 1 is pixel row 0 and z = 0 is row 1.
        QCOMPARE(h->getPointCoordinates(6, 0, 1, false), QPointF(6, 0));
        QCOMPARE(h->getPointCoordinates(6, 0, 0, true), QPointF(6, 1));
        h->getDatasetCoordinates(9, 0, xyz, false, true, false);
        // Outside the image the coordinate tells the side: -2 to the right, -1 to the left.
        QCOMPARE(xyz[0], -2);
        h->getDatasetCoordinates(-1, 0, xyz, false, true, false);
        QCOMPARE(xyz[0], -1);

        // The evaluation kernels fold the same way.
        QCOMPARE(valueAt(h.get(), 1, 0, 0), 2.0f);
        // x = 5 is cell 1 of the second copy, which shows the cells as stored; x = 1 above lies on
        // the mirrored first copy and gives 3 - 1 = 2.
        QCOMPARE(valueAt(h.get(), 4 + 1, 0, 0), 1.0f);
    }

    void cellPointers_data()
    {
        QTest::addColumn<QVector<int>>("grid");
        QTest::addColumn<QVector<int>>("cell");
        QTest::addColumn<int>("number");
        // Cells are numbered from 1 in a grid with one extra cell at each end: 1 + (x + 1) + (nx +
        // 2) * (z + 1). With nx = 10 the origin gets 1 + 1 + 12 = 14.
        QTest::newRow("2D origin") << QVector<int>{10, 1, 5} << QVector<int>{0, 0, 0} << 14;
        QTest::newRow("2D inside") << QVector<int>{10, 1, 5} << QVector<int>{3, 0, 2} << 5 + 36;
        // In 3D the y axis gets the same border: a row counts 4 + 2 = 6 and a layer 6 * (3 + 2) =
        // 30, hence the steps of 6 and 30.
        QTest::newRow("3D") << QVector<int>{4, 3, 2} << QVector<int>{1, 2, 1} << 3 + 6 * 3 + 30 * 2;
    }

    void cellPointers()
    {
        QFETCH(QVector<int>, grid);
        QFETCH(QVector<int>, cell);
        QFETCH(int, number);
        QCOMPARE(ImageHandler::cellPointer(cell[0], cell[1], cell[2], grid.constData(), nullptr, nullptr), number);
        int x, y, z;
        ImageHandler::cellPointer(number, &x, &y, &z, grid.constData());
        QCOMPARE((QVector<int>{x, y, z}), cell);
        // A cell outside the grid gets -1 and not the number that the border would give it.
        QCOMPARE(ImageHandler::cellPointer(-1, 0, 0, grid.constData(), nullptr, nullptr), -1);
    }

    void zoomRevertRedo()
    {
        Handler h(new ImageHandler(dataset(100, 1, 100, [](int, int, int, int) { return 0.0f; }), QSize(100, 100)));
        const QRect whole(0, 0, 100, 100);
        h->zoom(QRect(0, 50, 50, 50)); // lower left quarter of the image
        const QRect first = h->getRegion(true);
        // At one pixel to a cell, the band runs from pixel 0 to pixel 50, and the cells under both
        // ends belong to the region, which makes 51.
        QCOMPARE(first.size(), QSize(51, 51));
        // The top of a region is its lowest z, so the lower left quarter of the image starts at
        // (0, 0).
        QCOMPARE(first.topLeft(), QPoint(0, 0));
        h->zoom(QRect(0, 0, 50, 50));
        const QRect second = h->getRegion(true);
        QVERIFY(second.width() < first.width());
        h->zoom(QRect(10, 10, 20, 20));
        const QRect third = h->getRegion(true);
        h->revertZoom();
        QCOMPARE(h->getRegion(true), second);
        h->revertZoom();
        QCOMPARE(h->getRegion(true), first);
        h->zoom(QRect(10, 10, 20, 20));
        // The same band as for the third view, but drawn over the first one, so it covers other
        // cells.
        QVERIFY(h->getRegion(true) != third);
        h->redoZoom();
        // redoZoom() does not step forward: it returns to the whole plane and empties the history.
        QCOMPARE(h->getRegion(true), whole);
        QVERIFY(h->getHistory()->isEmpty());
        // Outside the image to the right: ignored.
        h->zoom(QRect(300, 10, 20, 20));
        QCOMPARE(h->getRegion(true), whole);
    }

    // Taken back from the history or dragged off the plane, a region still shows the plane's nearest cells.
    void historyAndDragStayInThePlane()
    {
        Handler h(new ImageHandler(dataset(100, 1, 50, [](int, int, int, int) { return 0.0f; }), QSize(300, 200)));
        const QRect nearest(99, 49, 1, 1);
        // The bounds are swapped as well as beyond the plane, and still come to its last cell.
        h->setRegion(QRect(QPoint(130, 70), QPoint(120, 60)), true);
        QCOMPARE(h->getRegion(true), nearest);
        h->setRegion(QRect(10, 10, 20, 20), true);
        h->revertZoom();
        // The view reached again is the one that was shown, not the rectangle that was asked for.
        QCOMPARE(h->getRegion(true), nearest);
        h->revertZoom();
        QCOMPARE(h->getRegion(true), QRect(0, 0, 100, 50));
        h->redoZoom();
        // Already at the whole plane, redoZoom() changes nothing.
        QCOMPARE(h->getRegion(true), QRect(0, 0, 100, 50));
        h->setRegion(QRect(10, 10, 20, 20), true);
        h->moveViewport(QPoint(-100000, 0));
        // Dragged far past the left edge, the hidden region keeps only column 0, the cell nearest
        // to it. The rows, 10 to 29, are not touched by a drag sideways.
        QCOMPARE(h->getRegion(true), QRect(0, 10, 1, 20));
    }

    // Each revert goes back to the view shown before the last zoom or move, its hiding too, whatever
    // the fit made of the rectangle asked for, and on past a resize, down to the first view.
    void revertStepsBackThroughTheViewsShown_data()
    {
        QTest::addColumn<QStringList>("steps");
        // "region l t r b hide", "zoom x y w h" (image pixels), "move dx dy", "resize w h", "copy" (the
        // copy of a window going on in its place).
        QTest::newRow("widened by the fit") << QStringList{"region 50 20 100 60 0", "region 10 10 30 20 0"};
        QTest::newRow("beyond the grid, hidden") << QStringList{"region 150 10 190 30 1", "region 5 5 20 20 1"};
        QTest::newRow("rubber band") << QStringList{"zoom 10 10 120 80", "zoom 20 20 60 40"};
        QTest::newRow("moves") << QStringList{"region 10 10 40 30 0", "move -60 0", "move 0 40"};
        QTest::newRow("moves, hidden") << QStringList{"region 10 10 40 30 1", "move -30 0", "move 0 -30"};
        QTest::newRow("resized between") << QStringList{"region 20 10 60 40 0", "resize 200 200", "zoom 10 10 50 50"};
        // The second step shows nothing new, so a single revert has to lead back to the whole
        // plane.
        QTest::newRow("a zoom that changes nothing") << QStringList{"region 10 10 40 30 0", "region 10 10 40 30 0"};
        // Here the steps differ in the hiding; a revert must bring back that flag as well as the
        // region.
        QTest::newRow("the same rectangle hidden, then shown")
            << QStringList{"region 9 9 49 39 1", "region 9 9 49 39 0"};
        QTest::newRow("the same rectangle shown, then hidden")
            << QStringList{"region 9 9 49 39 0", "region 9 9 49 39 1", "zoom 10 10 60 40"};
        QTest::newRow("hidden, a rubber band, shown")
            << QStringList{"region 20 10 70 60 1", "zoom 10 10 60 40", "region 20 10 70 60 0", "move 20 0"};
        QTest::newRow("a copy carries the views")
            << QStringList{"region 9 9 49 39 1", "region 9 9 49 39 0", "copy", "zoom 10 10 60 40"};
    }

    void revertStepsBackThroughTheViewsShown()
    {
        QFETCH(QStringList, steps);
        Handler h(new ImageHandler(dataset(120, 1, 90, [](int, int, int, int) { return 0.0f; }), QSize(300, 150)));
        using View = QPair<QRect, bool>;
        // Two views are equal when both the region and the hiding of the outside agree.
        const auto view = [&h] { return View(h->getRegion(true), h->getHideOutside()); };
        // The test's own record of the views shown, oldest first; the handler's history has to
        // match it step by step.
        QList<View> shown = {view()};
        for (const QString& step : qAsConst(steps)) {
            const QStringList w = step.split(' ');
            const auto n = [&w](int i) { return w.at(i).toInt(); };
            // The numbers are corners, left, top, right, bottom, which QRect counts as belonging
            // to the region, unlike the width and height given to zoom.
            if (w[0] == "region")
                h->setRegion(QRect(QPoint(n(1), n(2)), QPoint(n(3), n(4))), n(5) != 0);
            else if (w[0] == "zoom")
                h->zoom(QRect(n(1), n(2), n(3), n(4)));
            else if (w[0] == "move")
                h->moveViewport(QPoint(n(1), n(2)));
            else if (w[0] == "copy")
                h.reset(h->copy());
            else
                h->resizeViewport(QSize(n(1), n(2)), true);
            // A resize is not a step of its own. It may change the current view, so the last entry
            // is replaced; a later revert skips over it.
            if (w[0] == "resize")
                shown.last() = view();
            else if (view() != shown.last())
                shown.append(view());
        }
        QVERIFY(shown.size() >= 2);
        // Reverts as often as there are earlier views and compares each one with the record.
        while (shown.size() > 1) {
            shown.removeLast();
            h->revertZoom();
            QCOMPARE(view(), shown.last());
        }
        // With the history used up, one more revert leaves the first view.
        h->revertZoom();
        QCOMPARE(view(), shown.first());
    }

    // A change that lays the plane out anew says so once; one that changes nothing is silent.
    void planeLaidOutOnlyWhenItChanges_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("laidOut");
        QTest::newRow("another orientation") << "plane 2" << true;
        QTest::newRow("the same orientation") << "plane 1" << false;
        QTest::newRow("repeated") << "repeat 2 0" << true;
        QTest::newRow("mirrored copies") << "repeat 2 1" << true;
        // A single copy shows the same cells, mirrored or not.
        QTest::newRow("a single copy mirrored") << "repeat 1 1" << false;
        QTest::newRow("repeated as it is") << "repeat 1 0" << false;
        QTest::newRow("operand of another grid") << "datasets other" << true;
        QTest::newRow("operand of the same grid") << "datasets same" << false;
        QTest::newRow("read again") << "datasets force" << false;
        QTest::newRow("another slice") << "depth 3" << false;
        QTest::newRow("zoom") << "region" << false;
    }

    void planeLaidOutOnlyWhenItChanges()
    {
        QFETCH(QString, change);
        QFETCH(bool, laidOut);
        Dataset* own = dataset(8, 6, 5, [](int x, int, int, int) { return float(x); });
        Handler h(new ImageHandler(own, QSize(100, 100)));
        // The spy is connected after construction, so signals sent while the handler was set up do
        // not count.
        QSignalSpy spy(h.get(), &ImageHandler::planeLaidOut);
        const QStringList w = change.split(' ');
        if (w[0] == "plane") {
            h->setConstDimension(w[1].toInt());
        } else if (w[0] == "repeat") {
            h->setRepeat(w[1].toInt(), true, w[2] == "1");
        } else if (w[0] == "depth") {
            h->setDepth(w[1].toInt());
        } else if (w[0] == "region") {
            h->setRegion(QRect(1, 1, 3, 3), true);
        } else if (w[1] == "force") {
            // The same list with the second argument true asks for the data to be read again; the
            // grid is the same, so the plane is not laid out anew.
            h->setDatasets({own}, true);
        } else {
            // The operand first: the window then shows a formula over it.
            Dataset* operand = dataset(w[1] == "same" ? 8 : 9, 6, 5, [](int, int, int, int) { return 1.0f; });
            // The formula is still a, so the new first operand provides the plane: 9 columns
            // differ from the 8 shown before, while another dataset of 8 does not.
            h->setDatasets({operand, own}, false);
        }
        QCOMPARE(spy.count(), laidOut ? 1 : 0);
    }

    // Folded for a zoom, a place on any copy moves to the place of the first copy that shows the same
    // data cell; a place on the first copy stays, and folding twice gives what once gives.
    void foldKeepsTheDataCell_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<bool>("horizontal");
        // Two or three copies, mirrored or not, across or upwards, make eight rows.
        for (int count : {2, 3})
            for (bool mirrored : {false, true})
                for (bool horizontal : {true, false})
                    QTest::addRow("%d copies%s, %s", count, mirrored ? " mirrored" : "",
                                  horizontal ? "across" : "upwards")
                        << count << mirrored << horizontal;
    }

    void foldKeepsTheDataCell()
    {
        QFETCH(int, count);
        QFETCH(bool, mirrored);
        QFETCH(bool, horizontal);
        Handler h(new ImageHandler(dataset(7, 1, 5, [](int, int, int, int) { return 0.0f; }), QSize(200, 200)));
        h->setRepeat(count, horizontal, mirrored);
        // The number of cells in one copy along the axis of the repetition: 7 across or 5 upwards.
        const int n = horizontal ? 7 : 5;
        // Gives the stored cell shown at a place on the plane, with the copies folded away; two
        // places are equivalent when this agrees.
        const auto dataCell = [&h](QPointF place) {
            int c[3];
            h->planeCellCoordinates(QPoint(int(std::floor(place.x())), int(std::floor(place.y()))), c, true);
            return QVector<int>{c[0], c[1], c[2]};
        };
        for (int index = 0; index < n * count; ++index) {
            for (double within : {0.0, 0.25, 0.5, 0.99}) {
                const double along = index + within;
                // The other coordinate stays in the middle of the plane, since the copies follow
                // only one axis.
                const QPointF place = horizontal ? QPointF(along, 2.5) : QPointF(3.5, along);
                // Without mirroring, 8.25 on a plane of 7 columns becomes 1.25. With two mirrored
                // copies, column 7 shows cell 0 of the second copy, which the flipped first copy
                // shows in column 6.
                const QPointF folded = h->foldPlanePosition(place);
                const double foldedAlong = horizontal ? folded.x() : folded.y();
                QVERIFY2(foldedAlong >= 0 && foldedAlong < n, qPrintable(QString::number(foldedAlong)));
                QCOMPARE(dataCell(folded), dataCell(place));
                if (index < n)
                    QCOMPARE(folded, place);
                // A place already folded lies on the first copy, so folding it again must not move
                // it.
                QCOMPARE(h->foldPlanePosition(folded), folded);
            }
        }
        // Beside the plane a place stays.
        QCOMPARE(h->foldPlanePosition(QPointF(-2.5, 90.5)), QPointF(-2.5, 90.5));
    }

    void timestepsAndDepth()
    {
        Handler h(new ImageHandler(dataset(3, 4, 5, [](int x, int, int, int s) { return float(x + s); }, 4), QSize(30, 30)));
        QSignalSpy spy(h.get(), &ImageHandler::timestepChanged);
        // A step out of range is refused with false, but still moves the window: both -1 and 4
        // lead to the last of the four steps, 3.
        QVERIFY(!h->setTimestep(-1));
        QCOMPARE(h->getTimestep(), 3);
        QVERIFY(!h->setTimestep(4));
        QCOMPARE(h->getTimestep(), 3);
        QVERIFY(h->setTimestep(1));
        // The signal comes with each call, also with the one that asked for 4 and stayed at 3.
        QCOMPARE(spy.count(), 3);
        QVERIFY(!h->setDepth(-3));
        QCOMPARE(h->getDepth(), 0);
        // Plane 2 leaves out z, so the depth now runs over 5 layers and 5 is brought back to 4.
        h->setConstDimension(2);
        QVERIFY(!h->setDepth(5));
        QCOMPARE(h->getDepth(), 4);
        QCOMPARE(h->getDimensions2D(), QSize(3, 4));
        h->setRepeat(3, false, false);
        int repeated[3];
        h->getRepeatedDimensions(repeated);
        // In the XY plane, upwards means y: three copies of 4 cells give 12, and z keeps its 5.
        QCOMPARE(repeated[1], 12);
        QCOMPARE(repeated[2], 5);
    }

    void secondFillEvaluatesNothing()
    {
        Handler h(new ImageHandler(dataset(50, 1, 40, [](int x, int, int z, int) { return float(x * z); }), QSize(64, 48)));
        h->setCommand("a*2+1", 0, nullptr, nullptr);
        QVERIFY(fill(h.get()));
        // The counter tells how many values have been evaluated so far; an unchanged count proves
        // that a fill used the cache.
        const long long first = h->getEvaluationCount();
        QVERIFY(first > 0);
        QVERIFY(fill(h.get()));
        QCOMPARE(h->getEvaluationCount(), first);
        // The colour map and the colour range act on values already computed, so neither of them
        // calls for a new evaluation.
        h->setColorMap(ImageHandler::getColorMap(3));
        h->setFixedColorRange(true, 10, false, 0, 1);
        QVERIFY(fill(h.get()));
        QCOMPARE(h->getEvaluationCount(), first);
        h->setTimestep(0);
        h->moveViewport(QPoint(5, 0));
        QVERIFY(fill(h.get()));
        // After the step call and the move, the cached values no longer serve and the count rises.
        QVERIFY(h->getEvaluationCount() > first);
    }

    void colourRange_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<float>("constant");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::newRow("constant field") << 1 << 2.0f << 2.0f - 0.002f << 2.0f + 0.002f;
        // A thousandth of zero is still zero, so the smallest normal float is used in its place.
        QTest::newRow("all zero") << 1 << 0.0f << -FLT_MIN << FLT_MIN;
        QTest::newRow("constant field, whole step") << 0 << -5.0f << -5.0f - 0.005f << -5.0f + 0.005f;
        QTest::newRow("constant field, all steps") << 2 << 3.0f << 3.0f - 0.003f << 3.0f + 0.003f;
    }

    void colourRange()
    {
        QFETCH(int, mode);
        QFETCH(float, constant);
        QFETCH(float, min);
        QFETCH(float, max);
        Handler h(new ImageHandler(dataset(6, 1, 6, [constant](int, int, int, int) { return constant; }, 3), QSize(30, 30)));
        // Neither end is fixed, so the range comes from the data: of the whole step in mode 0, of
        // the view in mode 1 and of all steps in mode 2.
        h->setFixedColorRange(false, 0, false, 0, mode);
        QVERIFY(fill(h.get()));
        QCOMPARE(h->getColorRange().minValue(), double(min));
        QCOMPARE(h->getColorRange().maxValue(), double(max));
    }

    void rangeModes()
    {
        // Values grow with the step; the view shows only part of the grid.
        Handler h(new ImageHandler(dataset(10, 1, 10, [](int x, int, int z, int s) { return float(x + z + 100 * s); }, 3),
                                   QSize(40, 40)));
        h->setRegion(QRect(0, 0, 5, 5), true);
        QVERIFY(fill(h.get()));
        QCOMPARE(h->getColorRange().minValue(), 0.0);
        // The view shows x and z from 0 to 4, so the highest value is 8.
        QCOMPARE(h->getColorRange().maxValue(), 8.0);
        h->setFixedColorRange(false, 0, false, 0, 0);
        QVERIFY(fill(h.get()));
        // Mode 0 looks at the whole step beyond the view: 9 + 9 = 18.
        QCOMPARE(h->getColorRange().maxValue(), 18.0);
        h->setFixedColorRange(false, 0, false, 0, 2);
        QVERIFY(fill(h.get()));
        // Mode 2 looks at all three steps, and the last adds 200 to 18.
        QCOMPARE(h->getColorRange().maxValue(), 218.0);
        // The all-steps range is kept: a new render over another view does not recompute it.
        const long long before = h->getEvaluationCount();
        h->setRegion(QRect(0, 0, 6, 6), true);
        QVERIFY(fill(h.get()));
        // At most one evaluation for each pixel of the image is allowed for the new view.
        QVERIFY(h->getEvaluationCount() - before <= 40 * 40);
        // A fixed upper end keeps the computed lower one.
        h->setFixedColorRange(true, 50, false, 0, 2);
        bool fixMax, fixMin;
        float fmax, fmin;
        int m;
        h->getFixedColorRange(&fixMax, &fmax, &fixMin, &fmin, &m);
        QCOMPARE(fmin, 0.0f);
        QCOMPARE(fmax, 50.0f);
        // The ends are given the wrong way round, 1 as the upper and 3 as the lower; the range is
        // put in order.
        h->setFixedColorRange(true, 1, true, 3, 1);
        QCOMPARE(h->getColorRange().minValue(), 1.0);
        QCOMPARE(h->getColorRange().maxValue(), 3.0);
        h->setFixedColorRange(true, 0, true, 0, 1);
        // Both ends fixed at 0 would leave no width, so the upper one goes up by the smallest
        // normal float.
        QCOMPARE(h->getColorRange().maxValue(), double(FLT_MIN));
        h->setFixedColorRange(true, std::numeric_limits<float>::infinity(), true, 1, 1);
        h->getFixedColorRange(&fixMax, &fmax, &fixMin, &fmin, &m);
        // An infinite end is not taken over, and the upper end is left free.
        QVERIFY(!fixMax);
    }

    // An end fixed beyond the data stays as the user set it through renders and steps; the pictures are
    // drawn over the ordered range, the same one render after render.
    void fixedEndBeyondTheData_data()
    {
        QTest::addColumn<bool>("lowerEnd");
        QTest::addColumn<float>("fixedValue");
        QTest::addColumn<float>("low");
        QTest::addColumn<float>("high");
        QTest::newRow("lower end above the data") << true << 0.5f << -1e-7f << 1e-7f;
        QTest::newRow("upper end below the data") << false << -0.5f << 0.0f << 1.0f;
    }

    void fixedEndBeyondTheData()
    {
        QFETCH(bool, lowerEnd);
        QFETCH(float, fixedValue);
        QFETCH(float, low);
        QFETCH(float, high);
        // Both steps span low .. high.
        Handler h(new ImageHandler(dataset(8, 1, 6,
                                           [low, high](int x, int, int, int) {
                                               // Column 0 holds the lowest and column 7 the highest
                                               // value, the rest their middle. The step is ignored,
                                               // so pictures of both steps have to be equal.
                                               return x == 0 ? low : x == 7 ? high : 0.5f * (low + high);
                                           },
                                           2),
                                   QSize(40, 30)));
        // Both ends receive the value, but only the one under test is marked as fixed; the other
        // follows the data.
        h->setFixedColorRange(!lowerEnd, fixedValue, lowerEnd, fixedValue, 1);
        auto fixedEnd = [&h, lowerEnd] {
            bool fixMax = false, fixMin = false;
            float max = 0, min = 0;
            int mode = 0;
            h->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
            return lowerEnd ? qMakePair(fixMin, min) : qMakePair(fixMax, max);
        };
        // The fixed end lies beyond the opposite end of the data, so the two change places: a
        // lower end of 0.5 over data up to 1e-7 gives 1e-7 to 0.5.
        const QwtInterval shown = lowerEnd ? QwtInterval(high, fixedValue) : QwtInterval(fixedValue, low);
        const std::unique_ptr<QImage> first(h->getImage());
        QVERIFY(first);
        QCOMPARE(fixedEnd(), qMakePair(true, fixedValue));
        QCOMPARE(h->getColorRange(), shown);
        // Renders again at the same step, then at the other one, then back at the first, so that a
        // range swapped once more on each render would show.
        for (int render = 0; render < 3; ++render) {
            if (render == 1)
                QVERIFY(h->setTimestep(1));
            if (render == 2)
                QVERIFY(h->setTimestep(0));
            const std::unique_ptr<QImage> again(h->getImage());
            QVERIFY(again);
            QCOMPARE(fixedEnd(), qMakePair(true, fixedValue));
            QCOMPARE(h->getColorRange(), shown);
            // The picture before the loop is render 1, so the loop's first is reported as 2.
            QVERIFY2(*again == *first, qPrintable(QStringLiteral("render %1").arg(render + 2)));
        }
    }

    void annotationRules()
    {
        Handler h(new ImageHandler(dataset(20, 1, 20, [](int, int, int, int) { return 0.0f; }), QSize(30, 30)));
        h->setColorScalePosition(3);
        QVERIFY(!h->getColorScaleFlipped());
        h->setColorScalePosition(2);
        QVERIFY(h->getColorScaleFlipped());
        h->setColorScalePosition(4);
        QCOMPARE(h->getColorScalePosition(), 4);
        QVERIFY(!h->getColorScaleFlipped());
        h->setColorScalePosition(4);
        // Choosing position 4 a second time goes back to the position before it, here 2, together
        // with its flipped scale.
        QCOMPARE(h->getColorScalePosition(), 2);
        QVERIFY(h->getColorScaleFlipped());
        h->setColorScaleDist(120);
        // The distance is cut to 80 at the top, while a negative one is ignored and the last value
        // stays.
        QCOMPARE(h->getColorScaleDist(), 80);
        h->setColorScaleDist(-5);
        QCOMPARE(h->getColorScaleDist(), 80);
        h->setInfoPosition(0);
        h->setInfoPosition(4);
        QCOMPARE(h->getInfoPosition(), 4);
        h->setInfoPosition(4);
        // As with the colour scale, giving 4 twice returns to the earlier position.
        QCOMPARE(h->getInfoPosition(), 0);
        h->setIsolineAlpha(50);
        QCOMPARE(h->getIsolineAlpha(), 50);
        h->setIsolineAlpha(0);
        QCOMPARE(h->getIsolineAlpha(), 0);
        h->setIsolineAlpha(250);
        QCOMPARE(h->getIsolineAlpha(), 100);
        h->setLengthScale(false, true);
        QVERIFY(!h->getLengthScaleActive());
        // When the length scale is switched off, the orientation passed along is not taken over.
        QVERIFY(!h->getLengthScaleVertical());
        h->setLengthScale(true, true);
        QVERIFY(h->getLengthScaleActive());
        QVERIFY(h->getLengthScaleVertical());

        // The cache has to be valid first, otherwise the two checks that follow would show
        // nothing.
        QVERIFY(fill(h.get()));
        h->setVectorFixed(false, 7, false, 1); // unfixed values changed only
        QVERIFY(h->isCacheValid());
        h->setVectorFixed(true, 7, false, 1);
        // A fixed vector value takes effect in the picture, so the cache may not be used again;
        // values not marked as fixed had no such effect.
        QVERIFY(!h->isCacheValid());
    }

    void transferFollowsTheGroup()
    {
        Dataset* a = dataset(20, 1, 10, [](int x, int, int, int) { return float(x); }, 3);
        Dataset* b = dataset(40, 1, 20, [](int x, int, int, int) { return float(x); }, 5);
        Handler source(new ImageHandler(a, QSize(200, 100)));
        source->setTimestep(1); // time 0.5
        source->setRegion(QRect(2, 2, 10, 5), false);
        source->setColorScalePosition(0);
        source->setFixedColorRange(true, 9, false, 0, 0);
        Handler h(new ImageHandler(b, QSize(200, 100)));
        // Takes over step, plane region, colour map and positions from the first window, though
        // the grids and the numbers of steps differ.
        h->transferProperties(source.get());
        QCOMPARE(h->getTimestep(), 1);
        QCOMPARE(h->getColorScalePosition(), 0);
        QCOMPARE(h->getColorMap(), source->getColorMap());
        const QRect r = h->getRegion(true);
        // The grid has twice as many columns as the source, so each column there covers two here
        // and the left edge doubles.
        QCOMPARE(r.left(), 2 * source->getRegion(true).left());
    }

    // Repeated, a plane of counts up to the largest int ends there; a window joining takes its
    // whole plane as its own whole plane.
    void repeatOfLargeCounts_data()
    {
        QTest::addColumn<int>("nx");
        QTest::addColumn<int>("nz");
        QTest::addColumn<int>("copies");
        QTest::addColumn<bool>("across");
        QTest::addColumn<QSize>("repeated");
        const int largest = std::numeric_limits<int>::max();
        QTest::newRow("4 x 3, twice across") << 4 << 3 << 2 << true << QSize(8, 3);
        QTest::newRow("4 x 3, three times up") << 4 << 3 << 3 << false << QSize(4, 9);
        // Twice 1.5e9 is 3e9, more than an int holds, so the repeated plane ends at 2147483647 and
        // does not wrap to a negative count.
        QTest::newRow("x of 1.5e9, twice across") << 1500000000 << 1 << 2 << true << QSize(largest, 1);
        QTest::newRow("z the largest int, three times up") << 1 << largest << 3 << false << QSize(1, largest);
    }

    void repeatOfLargeCounts()
    {
        QFETCH(int, nx);
        QFETCH(int, nz);
        QFETCH(int, copies);
        QFETCH(bool, across);
        QFETCH(QSize, repeated);
        // Only the counts are needed, so the dataset without a step is enough; it is held until
        // the end of the test.
        const HeldDataset large(countsOnly(nx, 1, nz));
        QVERIFY(large);
        Handler h(new ImageHandler(large.get(), QSize(400, 300)));
        h->setRepeat(copies, across, true);
        int extents[3];
        h->getRepeatedDimensions(extents);
        QCOMPARE(QSize(extents[0], extents[2]), repeated);
        // QRect stores its right edge as the width less one, so even the largest int fits.
        QCOMPARE(h->getRegion(true), QRect(QPoint(0, 0), repeated));

        Handler joining(new ImageHandler(dataset(5, 1, 2, [](int x, int, int, int) { return float(x); }),
                                         QSize(400, 300)));
        joining->transferProperties(h.get());
        // The joining window takes the copies too: its own 5 x 2 plane is repeated and shown
        // whole, not a part scaled from the other window's cut-off extent.
        QCOMPARE(joining->getRegion(true), QRect(0, 0, across ? 5 * copies : 5, across ? 2 : 2 * copies));
    }

    // A window joining a group whose first window shows a 6 x 4 plane takes that window's
    // region: the whole plane stays whole, a part maps onto the cells that cover it.
    void transferScalesTheRegionAsSpans_data()
    {
        QTest::addColumn<QSize>("plane");
        QTest::addColumn<QRect>("source");
        QTest::addColumn<QRect>("expected");
        for (const QSize& plane : {QSize(12, 1), QSize(1, 12), QSize(12, 4), QSize(60, 4), QSize(1000, 1), QSize(3, 2)})
            QTest::addRow("whole, %dx%d", plane.width(), plane.height())
                << plane << QRect() << QRect(QPoint(0, 0), plane);
        // Columns 2 and 3 of 6 span a third of the plane, from 2 / 6 to 4 / 6, which on 12 columns
        // is 4 up to 8, hence 4 columns from 4.
        QTest::newRow("part, finer") << QSize(12, 4) << QRect(2, 1, 2, 2) << QRect(4, 1, 4, 2);
        // The span runs from 333.3 to 666.7. The start is rounded down and the end up, giving
        // columns 333 to 666, so no cell that is partly covered is lost.
        QTest::newRow("part, 1000 wide") << QSize(1000, 1) << QRect(2, 0, 2, 4) << QRect(333, 0, 334, 1);
        // On 3 columns the span is 1.5 to 2.5, which touches columns 1 and 2; the rows, 0.5 to 1.5
        // of 2, touch both.
        QTest::newRow("part, coarser") << QSize(3, 2) << QRect(3, 1, 2, 2) << QRect(1, 0, 2, 2);
        QTest::newRow("one cell, coarser") << QSize(3, 2) << QRect(5, 3, 1, 1) << QRect(2, 1, 1, 1);
    }

    void transferScalesTheRegionAsSpans()
    {
        QFETCH(QSize, plane);
        QFETCH(QRect, source);
        QFETCH(QRect, expected);
        Dataset* first = dataset(6, 5, 4, [](int x, int, int z, int) { return float(x + 6 * z); });
        const int w = plane.width();
        Dataset* joining = dataset(w, 1, plane.height(), [w](int x, int, int z, int) { return float(x + w * z); });
        Handler from(new ImageHandler(first, QSize(400, 300)));
        // Hidden outside, the region is not widened to the window's shape.
        if (!source.isNull())
            from->setRegion(source, true);
        Handler h(new ImageHandler(joining, QSize(400, 300)));
        h->transferProperties(from.get());
        QCOMPARE(h->getRegion(true), expected);
        // The statistics below hold for the whole plane only, so rows with a partial region end
        // here.
        if (!source.isNull())
            return;
        QCOMPARE(h->getRegion(false), expected);
        qint64 cells = 0;
        float minimum = 0, maximum = 0;
        double mean = 0, sum = 0, variance = 0, deviation = 0;
        // The cells hold 0, 1, 2 and so on up to their count less one, so count, maximum and mean
        // together show that no cell was left out or read twice.
        QVERIFY(h->getStatistics(true, 0, 0, &cells, &minimum, &maximum, &mean, &sum, &variance, &deviation,
                                 nullptr, false));
        QCOMPARE(cells, qint64(w) * plane.height());
        QCOMPARE(maximum, float(w * plane.height() - 1));
        QCOMPARE(mean, double(w * plane.height() - 1) / 2);
    }
};

QTEST_MAIN(TestImageHandler)
#include "tst_imagehandler.moc"
