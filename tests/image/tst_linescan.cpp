/*
 * Runs ImageHandler's line, point and value scans over small generated series whose cell values
 * can be worked out by hand. Most tests get a Dataset from dataset(), wrap it in a local Handler,
 * and compare the flat list of pairs a scan returns with the expected one through samePairs(). The
 * tests that need a gzip file write and reserve their own Dataset instead, but enter it in the
 * same list. QtTest calls cleanup() after each test row, when the local handlers are gone; it
 * gives the datasets back and then empties the Cache that all tests share.
 */
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "mallocrefusal.h"
#include "testsupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <new>

using namespace Fixtures;

namespace {
struct HandlerDeleter
{
    void operator()(ImageHandler* h) const { delete h; }
};
using Handler = std::unique_ptr<ImageHandler, HandlerDeleter>;

// Compares curve pairs; NaN matches NaN, distances allow for the single-precision cell size.
bool samePairs(const QList<double>& actual, const QList<double>& expected)
{
    // Sizes are compared first, so the loop can index both lists by i.
    if (actual.size() != expected.size()) {
        qWarning() << "got" << actual << "expected" << expected;
        return false;
    }
    for (int i = 0; i < actual.size(); ++i) {
        const bool bothNan = std::isnan(actual[i]) && std::isnan(expected[i]);
        // The tolerance is absolute up to a magnitude of 1 and relative above it: 421 may be off
        // by 0.00421. Comparing with <= and negating the result makes a NaN on one side alone a
        // mismatch, since a comparison with NaN is false.
        if (!bothNan && !(std::fabs(actual[i] - expected[i]) <= 1e-5 * std::max(1.0, std::fabs(expected[i])))) {
            qWarning() << "got" << actual << "expected" << expected;
            return false;
        }
    }
    return true;
}
} // namespace

class TestLinescan : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Counts on through the whole run, because dir outlives the single test and every series needs
    // a folder of its own.
    int files = 0;
    // Each entry stands for one reserve() that cleanup() pays back with one unreserve(). A dataset
    // reserved without being entered here would stay reserved.
    QList<Dataset*> opened;

    // A native series with 1 µm cells and steps 0.5 s apart; value(x, y, z, step).
    Dataset* dataset(int nx, int ny, int nz, std::function<float(int, int, int, int)> value, int steps = 1)
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        auto* ds = new Dataset(writeNativeSeries(folder, nx, ny, nz, value, steps), 0);
        ds->reserve();
        opened.append(ds);
        return ds;
    }

    // Every cell names itself: x + 10 y + 100 z.
    Handler cellNumbers()
    {
        // With x and z below 5 and y below 3, each coordinate keeps a decimal digit to itself: 321
        // can only be x 1, y 2, z 3.
        return Handler(new ImageHandler(
            dataset(5, 3, 5, [](int x, int y, int z, int) { return float(x + 10 * y + 100 * z); }), QSize(50, 50)));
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

    void scanLine_data()
    {
        // Start x, y, z, then end x, y, z. The expected pairs are the distance from the start and
        // the value of the cell there.
        QTest::addColumn<QVector<int>>("line");
        QTest::addColumn<QList<double>>("pairs");
        const double r2 = std::sqrt(2.0);
        QTest::newRow("horizontal") << QVector<int>{0, 0, 0, 3, 0, 0}
                                    << QList<double>{0, 0, 1, 1, 2, 2, 3, 3};
        // Distance counts from the start that was given, so it still rises while the values fall.
        QTest::newRow("backwards") << QVector<int>{3, 0, 0, 0, 0, 0}
                                   << QList<double>{0, 3, 1, 2, 2, 1, 3, 0};
        QTest::newRow("vertical") << QVector<int>{1, 0, 0, 1, 0, 2}
                                  << QList<double>{0, 1, 1, 101, 2, 201};
        // The line steps along x, its longest axis, and y = x / 2 rounds halves up: x 1 gives y 1
        // (value 11), x 3 gives y 2 (value 23). Distances go to the chosen cell, not along the
        // ideal line: sqrt(1 + 1) for the first, sqrt(9 + 4) for the second.
        QTest::newRow("shallow, one cell per x")
            << QVector<int>{0, 0, 0, 4, 2, 0}
            << QList<double>{0, 0, r2, 11, std::sqrt(5.0), 12, std::sqrt(13.0), 23, std::sqrt(20.0), 24};
        QTest::newRow("diagonal") << QVector<int>{0, 0, 0, 2, 2, 0}
                                                << QList<double>{0, 0, r2, 11, 2 * r2, 22};
        // Here z sets the steps, and x = z / 4 and y = z / 2 are rounded separately. At z 2 that
        // is x 1, y 1, hence value 211 at distance sqrt(1 + 1 + 4).
        QTest::newRow("z dominant in 3D")
            << QVector<int>{0, 0, 0, 1, 2, 4}
            << QList<double>{0, 0, std::sqrt(2.0), 110, std::sqrt(6.0), 211, std::sqrt(14.0), 321,
                             std::sqrt(21.0), 421};
        // Equal ends give a single pair at distance 0, not an empty list.
        QTest::newRow("one cell") << QVector<int>{2, 1, 1, 2, 1, 1} << QList<double>{0, 112};
    }

    void scanLine()
    {
        QFETCH(QVector<int>, line);
        QFETCH(QList<double>, pairs);
        Handler h = cellNumbers();
        QVERIFY(samePairs(h->getScanLine(line[0], line[1], line[2], line[3], line[4], line[5], 0), pairs));
    }

    void lineFoldsRepeatedCopies()
    {
        Handler h(new ImageHandler(dataset(4, 1, 1, [](int x, int, int, int) { return float(x); }), QSize(80, 10)));
        // Four cells shown twice make eight columns, so the line from 0 to 7 crosses both copies
        // and the seam between them.
        h->setRepeat(2, true, true);
        // Copy 0 is shown mirrored, copy 1 as stored.
        const QList<double> pairs = h->getScanLine(0, 0, 0, 7, 0, 0, 0);
        QList<double> values;
        // Values sit at the odd indices, after their distances.
        for (int i = 1; i < pairs.size(); i += 2)
            values.append(pairs[i]);
        QCOMPARE(values, (QList<double>{3, 2, 1, 0, 0, 1, 2, 3}));
    }

    void pointOverTime()
    {
        // The step shows in the thousands: x 2, z 1 at step 1 gives 2 + 10 + 1000 = 1012.
        Dataset* first = dataset(3, 1, 2, [](int x, int, int z, int s) { return float(x + 10 * z + 1000 * s); }, 4);
        Dataset* second = dataset(3, 1, 2, [](int x, int, int, int s) { return float(x + 100 * s); }, 4);
        Handler h(new ImageHandler(first, QSize(30, 20)));
        // Steps in either order run upwards; each pair is (time, value).
        QVERIFY(samePairs(h->getScanPoint(2, 0, 1, 3, 1), {0.5, 1012, 1.0, 2012, 1.5, 3012}));

        // The time variable follows the step, and each operand its own offset.
        h->setDatasets({first, second}, false);
        // The second dataset, b, is read one step ahead. At step 1 the point x 1 gives b = 1 + 200
        // and t = 0.5, hence 201.5. Scanning steps 0 to 2 therefore reads b up to step 3, its
        // last.
        h->setTimestepMod({0, 1});
        h->setCommand("b+t", 0, nullptr, nullptr);
        QVERIFY(samePairs(h->getScanPoint(1, 0, 0, 0, 2), {0, 101, 0.5, 201.5, 1.0, 302}));
    }

    void missingStepKeepsThePairsSoFar()
    {
        TestMessageSink sink;
        Handler h(new ImageHandler(dataset(2, 1, 1, [](int x, int, int, int s) { return float(x + 10 * s); }, 2),
                                   QSize(20, 10)));
        // Steps 0 to 3 are asked for and only 0 and 1 exist. The pairs found before the gap are
        // returned, and the two missing steps lead to one warning.
        QVERIFY(samePairs(h->getScanPoint(1, 0, 0, 0, 3), {0, 1, 0.5, 11}));
        // Posted messages reach the list only here, so this comes before the count.
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].kind, MessageSink::Warning);
        QCOMPARE(sink.messages[0].title, QString("Linescan generation impossible"));
        QCOMPARE(sink.messages[0].text,
                 QString("A dataset element is invalid an cannot be accessed for linescan generation."));
        // The lock is free again.
        QVERIFY(h->getFormulaLock()->tryLock());
        // The successful tryLock() above took the lock, so it is given back before the handler
        // goes.
        h->getFormulaLock()->unlock();
    }

    void valuePosition_data()
    {
        QTest::addColumn<float>("value");
        // The pairs are the step's time and the distance at which the value is met, interpolated
        // between cells. For 0.75, step 0 passes from 0.5 to 1 after cell 1, giving 1.5; step 1
        // passes from 1 to 0.5 after cell 0, giving 0.5. Step 2 never meets it and adds no pair.
        QTest::addColumn<QList<double>>("pairs");
        // Step 0 rises 0, 0.5, 1; step 1 falls 1, 0.5, 0; step 2 is 0 throughout.
        QTest::newRow("between cells, both directions") << 0.75f << QList<double>{0, 1.5, 0.5, 0.5};
        QTest::newRow("not met") << 2.0f << QList<double>{};
        // In step 2 every cell is 0, and only the first one counts.
        QTest::newRow("start cell holds it") << 0.0f << QList<double>{0, 0, 0.5, 2, 1.0, 0};
        // Cell 1 ends one interval and begins the next, yet is reported once a step.
        QTest::newRow("exactly on a cell") << 0.5f << QList<double>{0, 1, 0.5, 1};
    }

    void valuePosition()
    {
        QFETCH(float, value);
        QFETCH(QList<double>, pairs);
        Handler h(new ImageHandler(dataset(3, 1, 1,
                                           [](int x, int, int, int s) {
                                               return s == 0 ? 0.5f * x : (s == 1 ? 1 - 0.5f * x : 0.0f);
                                           },
                                           3),
                                   QSize(30, 10)));
        QVERIFY(samePairs(h->getScanValue(0, 0, 0, 2, 0, 0, 0, 2, value), pairs));
    }

    // A line over a gzip step read on demand gives the values of the step in memory and reads the step
    // forward: a line against the file's order, or over mirrored copies, would go back at every cell.
    void linesOnDemandReadTheStepOnce_data()
    {
        QTest::addColumn<QVector<int>>("line");
        QTest::addColumn<int>("copies"); // along x, every other one mirrored
        QTest::newRow("backwards along x") << QVector<int>{22, 4, 6, 0, 4, 6} << 1;
        QTest::newRow("down along z") << QVector<int>{5, 3, 16, 5, 3, 0} << 1;
        QTest::newRow("backwards along every axis") << QVector<int>{22, 8, 16, 1, 0, 2} << 1;
        // Three copies of 23 columns end at column 68.
        QTest::newRow("over mirrored copies") << QVector<int>{0, 4, 6, 68, 4, 6} << 3;
    }

    void linesOnDemandReadTheStepOnce()
    {
        QFETCH(QVector<int>, line);
        QFETCH(int, copies);
        const Cache::Limits saved = Cache::limits();
        // Runs on every way out, including the early return of a failed QVERIFY, so later tests
        // get the old limits back.
        const auto restore = qScopeGuard([saved] { Cache::setLimits(saved); });
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(folder, 23, 9, 17, [](int x, int y, int z, int) {
            return std::sin(float(x) * 0.4f) * std::cos(float(z) * 0.3f) + 0.1f * float(y);
        });
        QVERIFY(gzipInPlace(path));
        auto* ds = new Dataset(path, 0);
        ds->reserve();
        opened.append(ds);

        const int* l = line.constData();
        auto scans = [&](double share, bool* onDemand, int* restarts) {
            // Elements left from the previous run would keep their old way of reading, so the
            // cache is emptied before the new share is set.
            Cache::reset();
            Cache::setCacheBarrier(share);
            Handler h(new ImageHandler(ds, QSize(70, 20)));
            if (copies > 1)
                h->setRepeat(copies, true, true);
            // The counter runs on for the whole thread, so only its growth over the three scans
            // counts. The difference is taken before the element is looked up below, which keeps
            // that look-up out of it.
            const int before = FileManager::uncachedRestartsOnThisThread();
            QList<QList<double>> got;
            got << h->getScanLine(l[0], l[1], l[2], l[3], l[4], l[5], 0)
                << h->getScanNonZeros(l[0], l[1], l[2], l[3], l[4], l[5], 0, 0)
                << h->getScanValue(l[0], l[1], l[2], l[3], l[4], l[5], 0, 0, 0.5f);
            *restarts = FileManager::uncachedRestartsOnThisThread() - before;
            // The element is fetched only to see how it is held, and that hold is released again.
            CacheElement* e = Cache::getElement(ds, 0);
            *onDemand = e && !e->isInMemory();
            if (e)
                e->release();
            return got;
        };
        // Starts as true so that the first check passes only if scans() has really written it.
        bool onDemand = true;
        int restarts = 0;
        const QList<QList<double>> inMemory = scans(1.0, &onDemand, &restarts);
        QVERIFY(!onDemand);
        // The shortest line covers 17 cells, or 34 entries, so the comparison below cannot pass on
        // lists that are nearly empty.
        QVERIFY(inMemory[0].size() > 20);
        const QList<QList<double>> read = scans(1e-9, &onDemand, &restarts);
        QVERIFY(onDemand);
        QCOMPARE(read, inMemory);
        // At most once a scan.
        QVERIFY2(restarts <= 3, qPrintable(QString("the step was read again from its start %1 times").arg(restarts)));
    }

    // A scan whose read on demand runs out of memory fails as memory does and lets go of its step: the
    // next scan reads the step whole.
    void scanRunningOutOfMemoryLetsGoOfTheStep()
    {
        const Cache::Limits saved = Cache::limits();
        const auto restore = qScopeGuard([saved] { Cache::setLimits(saved); });
        // Only the share changes, to the tiny value that makes the test above read on demand.
        Cache::setLimits({saved.available, 1e-9, saved.uncompress});
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(folder, 40, 1, 20, [](int x, int, int z, int) { return float(x + 100 * z); });
        QVERIFY(gzipInPlace(path));
        auto* ds = new Dataset(path, 0);
        ds->reserve();
        opened.append(ds);
        Handler h(new ImageHandler(ds, QSize(50, 50)));

        // A value further on first: the scan then goes back in the file, which opens the inflating reader
        // anew; zlib's state for that reopen is refused.
        QCOMPARE(h->getScanPoint(39, 0, 19, 0, 0), QList<double>({0.0, 1939.0}));
        // Cleared before the refusal is set up, so that the count of 1 below belongs to this scan
        // alone.
        MallocRefusal::countAnew();
        QVERIFY(MallocRefusal::refuseOneFrom("libz.so", 0));
        bool ranOut = false;
        try {
            h->getScanLine(39, 0, 5, 0, 0, 5, 0);
        } catch (const std::bad_alloc&) {
            ranOut = true;
        }
        // Cancelled before any check can return early, so that a refusal still pending cannot hit
        // a later test.
        MallocRefusal::cancelRefusal();
        QVERIFY(ranOut);
        QCOMPARE(MallocRefusal::refused(), 1);

        QList<double> expected;
        // The line runs from x 39 down to 0 at z 5: the first pair is 0, 539 and the last 39, 500.
        for (int x = 39; x >= 0; --x)
            expected << double(39 - x) << double(x + 500);
        QVERIFY(samePairs(h->getScanLine(39, 0, 5, 0, 0, 5, 0), expected));
    }

    void nonZeros()
    {
        const float data[2][4] = {{0, 4, 0, -1}, {9, 0, 0, 0}};
        Handler h(new ImageHandler(dataset(4, 1, 1, [&data](int x, int, int, int s) { return data[s][x]; }, 2),
                                   QSize(40, 10)));
        // sqrt(-1) is not a number, which counts as not 0.
        h->setCommand("sqrt(a)", 0, nullptr, nullptr);
        const double nan = std::numeric_limits<double>::quiet_NaN();
        // The steps are given as 1 to 0 but come out upwards. Pairs are time and value, without
        // the position: step 0 keeps 2 and NaN, step 1 keeps sqrt(9) = 3, and zeros are left out.
        QVERIFY(samePairs(h->getScanNonZeros(0, 0, 0, 3, 0, 0, 1, 0), {0, 2, 0, nan, 0.5, 3}));
    }
};

QTEST_MAIN(TestLinescan)
#include "tst_linescan.moc"
