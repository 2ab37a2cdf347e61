/*
 * Checks the figures an ImageHandler derives from a dataset's cells: count, sum, extremes, mean,
 * variance, histogram counts and single values. The tests write small files with known contents
 * into a temporary folder, open them as a Dataset, wrap that in a handler and compare its answers
 * with numbers worked out by hand or with a second run under other cache limits. Datasets are
 * reserved when opened and kept in a list, from which cleanup() unreserves them after putting back
 * the cache limits. Handlers are locals of the test functions, so they are gone before cleanup()
 * lets go of the datasets they use.
 */
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "fixtures.h"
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

using namespace Fixtures;

namespace {
struct HandlerDeleter
{
    void operator()(ImageHandler* h) const { delete h; }
};
using Handler = std::unique_ptr<ImageHandler, HandlerDeleter>;

// The start values are sentinels: no count is -1, and the cells used here never give -7.
// missingStepFails() compares with them to prove that a failed call left its outputs alone.
struct Stats
{
    qint64 cells = -1;
    float min = -7, max = -7;
    double mean = -7, sum = -7, variance = -7, deviation = -7;
};

// Returns the figures even if the read failed; only ok tells, so a caller that leaves it out
// relies on the sentinels in Stats to make its comparisons fail.
Stats statistics(ImageHandler* h, int first, int last, const QString& exclude = QString(), bool visible = false,
                 bool allPlanes = false, bool* ok = nullptr, QList<int>* unread = nullptr)
{
    Stats s;
    // Here visible comes first, while the helper takes it after exclude; bools and ints convert
    // silently, so a swap would compile. The exclusion text goes by address and is therefore never
    // a null pointer, unlike unread.
    const bool read = h->getStatistics(visible, first, last, &s.cells, &s.min, &s.max, &s.mean, &s.sum, &s.variance,
                                       &s.deviation, &exclude, allPlanes, unread);
    if (ok)
        *ok = read;
    return s;
}
} // namespace

// QtTest calls cleanup() after each row of a data-driven test, not just after each function, so
// datasets and cache limits do not carry over from row to row.
class TestStatistics : public QObject
{
    Q_OBJECT

private:
    // Deleted with the test object, after the last cleanup() has unreserved the datasets read from
    // it.
    QTemporaryDir dir;
    // Names the folders. It is not reset between tests, so no dataset lands among the files of an
    // earlier one.
    int files = 0;
    // Each entry is owed exactly one unreserve(), matching the reserve() made when it was added.
    QList<Dataset*> opened;
    Cache::Limits savedLimits{};

    // Calls value with x, y, z and step to fill the cells. The caller must not unreserve the
    // result; it stays reserved until cleanup().
    Dataset* dataset(int nx, int ny, int nz, std::function<float(int, int, int, int)> value, int steps = 1)
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        auto* ds = new Dataset(writeNativeSeries(folder, nx, ny, nz, value, steps), 0);
        ds->reserve();
        opened.append(ds);
        return ds;
    }

    // A row of cells along x holding the given values.
    Handler row(const QVector<float>& values)
    {
        // The lambda holds its own copy of the vector, so it does not depend on the caller's
        // argument. The picture gets 10 pixels per cell: four values make 40 x 10.
        return Handler(new ImageHandler(dataset(values.size(), 1, 1, [values](int x, int, int, int) { return values[x]; }),
                                        QSize(10 * values.size(), 10)));
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        // Read after initTestEnvironment(), so that cleanup() returns to the limits in force once
        // the environment is set up.
        savedLimits = Cache::limits();
    }

    void cleanup()
    {
        // A failed QCOMPARE returns from the test at once, so limits are put back here rather than
        // at the end of the tests that change them.
        Cache::setLimits(savedLimits);
        for (Dataset* ds : qAsConst(opened))
            ds->unreserve();
        // Without this the next cleanup() would unreserve the same datasets again.
        opened.clear();
        Cache::reset();
    }

    void singleStep_data()
    {
        QTest::addColumn<QVector<float>>("values");
        QTest::addColumn<QString>("exclude");
        QTest::addColumn<qint64>("cells");
        QTest::addColumn<double>("sum");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("variance");
        const QVector<float> four = {1, 2, 3, 4};
        // The mean is 10 / 4 = 2.5 and the squared deviations 2.25 + 0.25 + 0.25 + 2.25 = 5, so
        // the variance is 5 / 4 = 1.25.
        QTest::newRow("all cells") << four << "" << qint64(4) << 10.0 << 1.f << 4.f << 2.5 << 1.25;
        QTest::newRow("exclude 4") << four << "4" << qint64(3) << 6.0 << 1.f << 3.f << 2.0 << 2.0 / 3;
        // 4 - 3.999991 is 9e-6, just inside the tolerance, so the cell 4 drops out as if it had
        // been named exactly.
        QTest::newRow("within 1e-5 is excluded")
            << four << "3.999991" << qint64(3) << 6.0 << 1.f << 3.f << 2.0 << 2.0 / 3;
        QTest::newRow("2e-5 away is kept") << four << "3.99998" << qint64(4) << 10.0 << 1.f << 4.f << 2.5 << 1.25;
        // Text that is no number acts as 0: the cell 0 goes and 1 + 2 + 3 remain.
        QTest::newRow("no number excludes 0") << QVector<float>{0, 1, 2, 3} << "abc" << qint64(3) << 6.0 << 1.f << 3.f
                                              << 2.0 << 2.0 / 3;
    }

    void singleStep()
    {
        QFETCH(QVector<float>, values);
        QFETCH(QString, exclude);
        QFETCH(qint64, cells);
        QFETCH(double, sum);
        QFETCH(float, min);
        QFETCH(float, max);
        QFETCH(double, mean);
        QFETCH(double, variance);
        Handler h = row(values);
        const Stats s = statistics(h.get(), 0, 0, exclude);
        QCOMPARE(s.cells, cells);
        // QCOMPARE allows a small relative error for float and double, so values such as 2.0 / 3
        // need not match to the last bit.
        QCOMPARE(s.sum, sum);
        QCOMPARE(s.min, min);
        QCOMPARE(s.max, max);
        QCOMPARE(s.mean, mean);
        QCOMPARE(s.variance, variance); // population variance
        QCOMPARE(s.deviation, std::sqrt(variance));
    }

    // Excluding everything leaves min above max, at FLT_MAX and -FLT_MAX, which tells an empty
    // result from a real one.
    void everyCellExcluded()
    {
        Handler h = row({2, 2});
        const Stats s = statistics(h.get(), 0, 0, "2");
        QCOMPARE(s.cells, qint64(0));
        QCOMPARE(s.sum, 0.0);
        QCOMPARE(s.min, FLT_MAX);
        QCOMPARE(s.max, -FLT_MAX);
        // Asks only for a value that is not finite, as dividing by a count of zero may give a NaN
        // or an infinity.
        QVERIFY(!std::isfinite(s.mean));
        QVERIFY(!std::isfinite(s.variance));
    }

    void notANumberSpreads()
    {
        // The roots are 1, 2 and a NaN for -1. The NaN still counts as a cell and spoils sum, mean
        // and variance, while min and max come from the other two.
        Handler h = row({1, 4, -1});
        h->setCommand("sqrt(a)", 0, nullptr, nullptr);
        const Stats s = statistics(h.get(), 0, 0);
        QCOMPARE(s.cells, qint64(3));
        QVERIFY(std::isnan(s.sum));
        QVERIFY(std::isnan(s.mean));
        QVERIFY(std::isnan(s.variance));
        QCOMPARE(s.min, 1.f);
        QCOMPARE(s.max, 2.f);
    }

    void visibleRegionStaysInTheDataset()
    {
        // 4 x 2 cells holding x, repeated twice along x.
        Handler h(new ImageHandler(dataset(4, 1, 2, [](int x, int, int, int) { return float(x); }), QSize(80, 20)));
        h->setRepeat(2, true, false);
        QCOMPARE(h->getRegion(false), QRect(0, 0, 8, 2));
        Stats s = statistics(h.get(), 0, 0, QString(), true);
        // The region is 8 x 2, but its right half repeats the left: 4 x 2 = 8 cells count, not 16,
        // with the sum 2 * (0 + 1 + 2 + 3) = 12.
        QCOMPARE(s.cells, qint64(8));
        QCOMPARE(s.sum, 12.0);

        h->setRegion(QRect(2, 0, 4, 2), true); // x 2 to 5: the cells x = 2 and 3 of copy 0
        QCOMPARE(h->getRegion(false), QRect(2, 0, 4, 2));
        s = statistics(h.get(), 0, 0, QString(), true);
        QCOMPARE(s.cells, qint64(4));
        // Columns 4 and 5 belong to the copy, leaving 2 + 3 in each of two rows.
        QCOMPARE(s.sum, 10.0);
        QCOMPARE(s.min, 2.f);
        // The whole plane ignores the region.
        QCOMPARE(statistics(h.get(), 0, 0, QString(), false).cells, qint64(8));
        double counts[2] = {0, 0};
        // The bins are 0 to 3 and 3 to 4: the two visible cells of value 2 fall in the first, the
        // two of value 3 in the second.
        h->getHistogramCount(true, 0, 0, {0, 3, 4}, counts, nullptr);
        QCOMPARE(counts[0], 2.0);
        QCOMPARE(counts[1], 2.0);

        // A region wholly inside the copy holds no cell of the dataset.
        h->setRegion(QRect(5, 0, 2, 2), true);
        s = statistics(h.get(), 0, 0, QString(), true);
        QCOMPARE(s.cells, qint64(0));
        QCOMPARE(s.sum, 0.0);
        QVERIFY(std::isnan(s.mean));
        // Zeroed again because getHistogramCount() adds to what the array holds.
        counts[0] = counts[1] = 0;
        h->getHistogramCount(true, 0, 0, {0, 3, 4}, counts, nullptr);
        QCOMPARE(counts[0] + counts[1], 0.0);
    }

    void planes()
    {
        Handler h(new ImageHandler(dataset(10, 10, 5, [](int, int, int z, int) { return float(z); }), QSize(50, 50)));
        // With z constant, depth 3 picks the plane whose 100 cells all hold 3, hence a variance of
        // 0.
        h->setConstDimension(2);
        QVERIFY(h->setDepth(3));
        Stats s = statistics(h.get(), 0, 0);
        QCOMPARE(s.cells, qint64(100));
        QCOMPARE(s.mean, 3.0);
        QCOMPARE(s.variance, 0.0);
        // With allPlanes the depth set above no longer matters: five planes of 100 cells sum to
        // 100 * (0 + 1 + 2 + 3 + 4) = 1000, and the variance is (4 + 1 + 0 + 1 + 4) / 5 = 2.
        s = statistics(h.get(), 0, 0, QString(), false, true);
        QCOMPARE(s.cells, qint64(500));
        QCOMPARE(s.sum, 1000.0);
        QCOMPARE(s.min, 0.f);
        QCOMPARE(s.max, 4.f);
        QCOMPARE(s.mean, 2.0);
        QCOMPARE(s.variance, 2.0);
    }

    // Every plane of a gzip step read on demand gives the statistics of the step in memory, to the bit, and
    // reads the step forward: planes across the file's slowest axis would each go back to its start.
    void allPlanesOnDemand_data()
    {
        QTest::addColumn<int>("constant");
        QTest::addColumn<QRect>("region");
        // Two passes, one for the sums and one for the squares; the planes of the 14,076-byte step go in
        // bands within the cache's share of one step, 8,192 bytes: two bands a pass, each but the very first
        // from the step's start.
        QTest::addColumn<int>("restarts");
        // A null region stands for whole planes. Two bands in each of two passes make four reads,
        // of which three start again.
        QTest::newRow("planes across y") << 1 << QRect() << 3;
        QTest::newRow("planes across x") << 0 << QRect() << 3;
        // These planes follow one another in the file, so a pass only moves forward and just the
        // second pass has to start again.
        QTest::newRow("planes across z") << 2 << QRect() << 1;
        // The region has 99 cells in each of 9 planes, 3,564 bytes in all. That fits one band, so
        // again only the second pass restarts.
        QTest::newRow("planes across y, a region of them") << 1 << QRect(3, 2, 11, 9) << 1;
    }

    void allPlanesOnDemand()
    {
        QFETCH(int, constant);
        QFETCH(QRect, region);
        QFETCH(int, restarts);
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        // Values without short binary fractions make the rounding depend on the order of addition,
        // so a changed order can show in the bitwise comparison below.
        const QString path = writeNativeSeries(folder, 23, 9, 17, [](int x, int y, int z, int) {
            return std::sin(float(x) * 0.4f) * std::cos(float(z) * 0.3f) + 0.37f * float(y)
                + float((x * 7 + y * 13 + z * 29) % 11) * 0.013f;
        });
        QVERIFY(gzipInPlace(path));
        auto* ds = new Dataset(path, 0);
        ds->reserve();
        opened.append(ds);

        // Runs the same evaluation with a given number of bytes as the share one step may take. A
        // share of 8,192 is too small for the 14,076-byte step, which is then read on demand; 1 <<
        // 20 holds it in memory.
        auto all = [&](int share, bool* onDemand, int* restarted) {
            // Drops the step an earlier run may have left in the cache, which would otherwise
            // serve this run whatever its limits.
            Cache::reset();
            Cache::setLimits({1 << 20, double(share) / (1 << 20), savedLimits.uncompress});
            Handler h(new ImageHandler(ds, QSize(60, 60)));
            h->setConstDimension(constant);
            if (!region.isNull())
                h->setRegion(region, false);
            // Value by value in memory too, so that both add in the same order.
            h->setCommand("a*1", 0, nullptr, nullptr);
            // The counter keeps running over the thread's life, so only the difference belongs to
            // this evaluation.
            const int before = FileManager::uncachedRestartsOnThisThread();
            const Stats s = statistics(h.get(), 0, 0, QString(), !region.isNull(), true);
            *restarted = FileManager::uncachedRestartsOnThisThread() - before;
            CacheElement* e = Cache::getElement(ds, 0);
            *onDemand = e && !e->isInMemory();
            // The element is asked for only to see how it is held; each one obtained has to be
            // released.
            if (e)
                e->release();
            return s;
        };
        bool onDemand = true;
        int restarted = 0;
        const Stats inMemory = all(1 << 20, &onDemand, &restarted);
        QVERIFY(!onDemand);
        // Two empty results would agree with each other, so the comparison needs cells behind it.
        QVERIFY(inMemory.cells > 90);
        const Stats read = all(8192, &onDemand, &restarted);
        QVERIFY(onDemand);
        QCOMPARE(read.cells, inMemory.cells);
        QCOMPARE(read.min, inMemory.min);
        QCOMPARE(read.max, inMemory.max);
        // To the bit: the comparison of doubles allows for rounding.
        for (const auto& pair : {std::make_pair(read.sum, inMemory.sum), std::make_pair(read.mean, inMemory.mean),
                                 std::make_pair(read.variance, inMemory.variance)})
            QVERIFY2(std::memcmp(&pair.first, &pair.second, sizeof(double)) == 0,
                     qPrintable(QString("%1 instead of %2").arg(pair.first, 0, 'g', 17).arg(pair.second, 0, 'g', 17)));
        // An upper bound: reading with fewer restarts also passes.
        QVERIFY2(restarted <= restarts,
                 qPrintable(QString("the step was read again from its start %1 times").arg(restarted)));
    }

    void stepsAndTime()
    {
        Handler h(new ImageHandler(dataset(2, 1, 1, [](int x, int, int, int s) { return float(x + 10 * s); }, 2),
                                   QSize(20, 10)));
        // A range pools the cells of all its steps.
        Stats s = statistics(h.get(), 1, 0);
        // The range was given backwards, 1 to 0, and must still cover both steps: 0 and 1 from
        // step 0, 10 and 11 from step 1.
        QCOMPARE(s.min, 0.f);
        QCOMPARE(s.max, 11.f);
        QCOMPARE(s.cells, qint64(4));
        QCOMPARE(s.sum, 22.0);
        QCOMPARE(s.mean, 5.5);
        // The deviations from 5.5 are 5.5 and 4.5, twice each: (2 * 30.25 + 2 * 20.25) / 4 =
        // 25.25.
        QCOMPARE(s.variance, 25.25);
        // The time variable is that of the step asked for (0.5 s for step 1).
        h->setCommand("a+t", 0, nullptr, nullptr);
        s = statistics(h.get(), 1, 1);
        // The cells become 10.5 and 11.5. The handler's own time step is not set in this test, so
        // t has to follow the step passed in.
        QCOMPARE(s.sum, 21.0 + 2 * 0.5);
        QCOMPARE(s.min, 10.5f);
    }

    // Millions of cells, more than a float's 24 bits hold: the sums must not drift.
    void largePlanesStayExact_data()
    {
        QTest::addColumn<int>("field"); // 0: 0.7 everywhere, 1: 0.35 everywhere, 2: floor(x / 100)
        QTest::addColumn<QString>("formula");
        QTest::addColumn<int>("steps");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("variance");
        // The cells hold the float nearest to 0.7, so the exact mean is that float widened, not
        // the double 0.7.
        QTest::newRow("0.7, one step") << 0 << "a" << 1 << double(0.7f) << 0.0;
        QTest::newRow("0.7, range of three steps") << 0 << "a" << 3 << double(0.7f) << 0.0;
        // Doubling a binary float is exact, so 0.35f * 2 equals 0.7f and the same mean applies to
        // values that pass through a formula.
        QTest::newRow("0.35 doubled by the formula") << 1 << "a*2" << 1 << double(0.7f) << 0.0;
        // The values 0 to 19 occur equally often: the mean is 19 / 2 = 9.5 and the variance (20 *
        // 20 - 1) / 12 = 33.25.
        QTest::newRow("stripes of floor(x / 100)") << 2 << "a" << 1 << 9.5 << 33.25;
    }

    void largePlanesStayExact()
    {
        QFETCH(int, field);
        QFETCH(QString, formula);
        QFETCH(int, steps);
        QFETCH(double, mean);
        QFETCH(double, variance);
        // Gives 4,000,000 cells a step, 12,000,000 over three steps.
        constexpr int side = 2000;
        Handler h(new ImageHandler(dataset(side, 1, side,
                                           [field](int x, int, int, int) {
                                               // The division is between integers, before the
                                               // conversion: x = 199 gives 1, not 1.99.
                                               return field == 0 ? 0.7f : field == 1 ? 0.35f : float(x / 100);
                                           },
                                           steps),
                                   QSize(500, 500)));
        h->setCommand(formula, 0, nullptr, nullptr);
        const Stats s = statistics(h.get(), 0, steps - 1);
        const qint64 cells = qint64(side) * side * steps;
        QCOMPARE(s.cells, cells);
        QCOMPARE(s.sum, mean * double(cells));
        QCOMPARE(s.mean, mean);
        QCOMPARE(float(s.mean), float(mean));
        // The tolerance of QCOMPARE is relative, so an expected 0 admits nothing but 0: the
        // constant fields may leave no rounding residue.
        QCOMPARE(s.variance, variance);
        QCOMPARE(s.deviation, std::sqrt(variance));
        QCOMPARE(s.min, field == 2 ? 0.f : 0.7f);
        QCOMPARE(s.max, field == 2 ? 19.f : 0.7f);
    }

    // A step that cannot be read fails the whole evaluation, also after readable steps.
    void missingStepFails_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");
        // row() writes a single step, number 0, so step 5 does not exist.
        QTest::newRow("only step missing") << 5 << 5;
        QTest::newRow("last of a range missing") << 0 << 5;
    }

    void missingStepFails()
    {
        QFETCH(int, first);
        QFETCH(int, last);
        Handler h = row({1, 2});
        // Starts as true so that the check below can pass only if the call reported failure.
        bool ok = true;
        const Stats s = statistics(h.get(), first, last, QString(), false, false, &ok);
        QVERIFY(!ok);
        QCOMPARE(s.cells, qint64(-1)); // nothing written
        QCOMPARE(s.sum, -7.0);
        QCOMPARE(s.min, -7.f);
        QCOMPARE(s.max, -7.f);
        QCOMPARE(s.mean, -7.0);
        QCOMPARE(s.deviation, -7.0);
        // The same handler must still work after the failure.
        statistics(h.get(), 0, 0, QString(), false, false, &ok);
        QVERIFY(ok);
    }

    // A step read on demand whose member holds its header alone (as a simulation has just begun it) gives
    // no value: it is left out as a step that cannot be read, never counted with the start values. Written
    // whole within the same second, it counts with what it holds.
    void stepWithoutValuesIsLeftOut()
    {
        TestMessageSink sink;
        // A share of 1e-9 of 1 << 20 bytes is less than one byte, so no step fits in memory and
        // each is read on demand.
        Cache::setLimits({1 << 20, 1e-9, savedLimits.uncompress});
        const QString folder = dir.filePath(QString::number(++files));
        // Step k holds 10k + 1 to 10k + 4: 1 to 4, 11 to 14 and 21 to 24.
        auto member = [](int k) {
            return vtkFile(4, 1, 1, float(k), true, true,
                           {{"c", "float", {10.f * k + 1, 10.f * k + 2, 10.f * k + 3, 10.f * k + 4}}});
        };
        for (int k = 0; k < 3; ++k) {
            const QString file = QString("%1/run_%2.vtk").arg(folder).arg(k);
            const QByteArray bytes = member(k);
            // The searched text is 21 bytes long with its line end, so step 1 stops right before
            // its first value.
            QVERIFY(writeFile(file, k == 1 ? bytes.left(bytes.indexOf("LOOKUP_TABLE default\n") + 21) : bytes));
            QVERIFY(setModificationTime(file, 1700000000, 100));
        }
        auto* ds = new Dataset(folder + "/run_0.vtk", 0);
        QVERIFY(ds->isValid());
        ds->reserve();
        opened.append(ds);
        Handler h(new ImageHandler(ds, QSize(40, 10)));

        bool ok = true;
        Stats s = statistics(h.get(), 1, 1, QString(), false, false, &ok);
        QVERIFY(!ok);
        QCOMPARE(s.min, -7.f);
        QList<int> unread;
        // With a list for unread steps the range succeeds and names step 1 there, whereas asking
        // for that step alone failed.
        s = statistics(h.get(), 0, 2, QString(), false, false, &ok, &unread);
        QVERIFY(ok);
        QCOMPARE(unread, QList<int>{1});
        QCOMPARE(s.cells, qint64(8));
        QCOMPARE(s.sum, 1.0 + 2 + 3 + 4 + 21 + 22 + 23 + 24);
        QCOMPARE(s.min, 1.f);
        QCOMPARE(s.max, 24.f);
        // Messages are posted, so they have to be delivered before they are counted. Step 1 was
        // asked for twice but must be reported once.
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages.first().text,
                 "The element cannot be loaded because the SCALARS block \"c\" (the 1st in the file \"" + folder
                     + "/run_1.vtk\") is cut short: the file ends before its 4 values.");

        QVERIFY(writeFile(folder + "/run_1.vtk", member(1)));
        // Only the last argument differs from the first writing, so a comparison by whole seconds
        // would miss the change and keep the step unreadable.
        QVERIFY(setModificationTime(folder + "/run_1.vtk", 1700000000, 200));
        s = statistics(h.get(), 1, 1, QString(), false, false, &ok);
        QVERIFY(ok);
        QCOMPARE(s.cells, qint64(4));
        QCOMPARE(s.sum, 11.0 + 12 + 13 + 14);
        QCOMPARE(s.min, 11.f);
        QCOMPARE(s.max, 14.f);
        s = statistics(h.get(), 0, 2, QString(), false, false, &ok, &unread);
        QVERIFY(ok);
        // The list still held 1 from the earlier call, so getStatistics() has to empty it.
        QVERIFY(unread.isEmpty());
        QCOMPARE(s.cells, qint64(12));
        QCOMPARE(s.max, 24.f);
        sink.deliverPosted();
        // Still the one message from before: the completed step gives no new one.
        QCOMPARE(sink.messages.size(), 1);
    }

    void histogram_data()
    {
        QTest::addColumn<QVector<float>>("values");
        QTest::addColumn<QList<double>>("edges");
        QTest::addColumn<QString>("exclude");
        QTest::addColumn<QList<double>>("counts");
        const QVector<float> spread = {0.5, 1, 2.5, 3, 7, -1};
        const QList<double> edges = {0, 1, 2, 3};
        // A value on an inner edge belongs to the bin it opens, so 1 goes to the second. The last
        // bin takes 2.5, the closing edge 3, and also 7 and -1, which lie outside the edges.
        QTest::newRow("edges and the last bin") << spread << edges << "" << QList<double>{1, 1, 4};
        QTest::newRow("exclude exactly") << spread << edges << "2.5" << QList<double>{1, 1, 3};
        // The histogram excludes only equal values. The tolerance of 1e-5 that the statistics use
        // would drop 2.500001 as well.
        QTest::newRow("near the excluded value counts")
            << QVector<float>{2.5f, 2.500001f} << edges << "2.5" << QList<double>{0, 0, 1};
        QTest::newRow("not a number goes last")
            << QVector<float>{std::numeric_limits<float>::quiet_NaN(), 0.5f} << QList<double>{0, 1, 2} << ""
            << QList<double>{1, 1};
        QTest::newRow("one bin takes all") << QVector<float>{-5, 0.5, 9} << QList<double>{0, 1} << ""
                                           << QList<double>{3};
    }

    void histogram()
    {
        QFETCH(QVector<float>, values);
        QFETCH(QList<double>, edges);
        QFETCH(QString, exclude);
        QFETCH(QList<double>, counts);
        Handler h = row(values);
        // One entry per bin, one fewer than the edges, starting at zero because the call adds to
        // it.
        QVector<double> actual(counts.size(), 0.0);
        h->getHistogramCount(false, 0, 0, edges, actual.data(), &exclude);
        QCOMPARE(actual.toList(), counts);
        // Counts are added to what the caller holds.
        h->getHistogramCount(false, 0, 0, edges, actual.data(), &exclude);
        QCOMPARE(actual[0], 2 * counts[0]);
    }

    // A bin needs two edges, so one edge or none must leave the caller's array untouched.
    void histogramWithoutBins()
    {
        Handler h = row({1, 2});
        double guard[2] = {0, 0};
        h->getHistogramCount(false, 0, 0, {1}, guard, nullptr);
        h->getHistogramCount(false, 0, 0, {}, guard, nullptr);
        QCOMPARE(guard[0], 0.0);
        QCOMPARE(guard[1], 0.0);
    }

    void pointValues()
    {
        // 4 x 2 cells holding x + 10 z, x repeated twice and mirrored: one pixel per cell.
        Dataset* ds = dataset(4, 1, 2, [](int x, int, int z, int s) { return float(x + 10 * z + 100 * s); }, 2);
        Handler h(new ImageHandler(ds, QSize(8, 2)));
        h->setRepeat(2, true, true);
        // The GUI thread reads only steps in memory, as they are after a render.
        for (int s = 0; s < 2; ++s) {
            // Getting the element brings the step into the cache; release() then gives back this
            // test's hold on it.
            CacheElement* e = Cache::getElement(ds, s);
            QVERIFY(e);
            e->release();
        }
        // The pixel positions below rely on this: with no offset and 8 x 2 pixels, pixel and cell
        // numbers agree.
        QCOMPARE(h->getImageSize(), QSize(8, 2));
        QCOMPARE(h->viewportOffset(), QPoint(0, 0));
        // Between pixels the formula is evaluated at the folded cell.
        QCOMPARE(h->getCachedValue(0.5, 1, nullptr, nullptr, nullptr), 3.f);
        // The mirrored copy lies on the left, so the columns hold x = 3 2 1 0 0 1 2 3, and the top
        // row is z = 1. Position 6.5 falls in column 6: 2 + 10 = 12.
        QCOMPARE(h->getCachedValue(6.5, 0, nullptr, nullptr, nullptr), 12.f);
        h->setTimestep(1);
        h->setCommand("a+t", 0, nullptr, nullptr);
        // The same cell in step 1: 2 + 10 + 100, plus the time 0.5.
        QCOMPARE(h->getCachedValue(6.5, 0, nullptr, nullptr, nullptr), 112.5f);
        // A whole pixel reads the value cache.
        {
            // The image lock is held while the cache is filled, and the braces release it before
            // the next value is asked for.
            QMutexLocker locker(h->getImageLock());
            QVERIFY(h->fillCache());
        }
        // Column 1 is x = 2 and the lower row z = 0: 2 + 100 + 0.5.
        QCOMPARE(h->getCachedValue(1, 1, nullptr, nullptr, nullptr), 102.5f);
        bool vector = true;
        // A position left of the picture gives 0 rather than the nearest cell. The flag starts as
        // true, so the check after it shows that the call cleared it.
        QCOMPARE(h->getCachedValue(-1, 0, nullptr, nullptr, &vector), 0.f);
        QVERIFY(!vector);
    }
};

// The moc file is included after this because the Q_OBJECT class is defined in a source file, not
// in a header.
QTEST_MAIN(TestStatistics)
#include "tst_statistics.moc"
