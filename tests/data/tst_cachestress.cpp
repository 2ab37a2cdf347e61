/*
 * Runs the cache under several threads at once and checks that each reader gets the values of the
 * step it asked for. Three datasets with the same content layout but different values are written
 * once: a VTK series, a native file and a gzipped native file. Worker threads draw random steps,
 * compare cells with the expected values and release them, while other threads reset, change
 * settings or re-scan. Workers report into Faults, which the test's own thread reads after joining
 * them. Limits and elements are shared by the whole process, so tests start with a reset and put
 * changed settings back.
 */
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "fixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cmath>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

using namespace Fixtures;

namespace {
// A step has 16 * 1 * 16 = 256 cells and takes 1024 bytes. The three datasets together have 12
// steps, or 12288 bytes, well above the tight limits set below, so steps keep pushing each other
// out.
constexpr int nx = 16, ny = 1, nz = 16;
constexpr int cells = nx * ny * nz;
constexpr int steps = 4;
constexpr qint64 stepBytes = qint64(cells) * 4;
constexpr int datasetCount = 3;
constexpr int threadCount = 4;
constexpr int totalCalls = 10000;

// Every dataset and step has its own values, so a step served for another one shows.
QVector<float> valuesOf(int dataset, int step)
{
    // Dataset 0 uses the numbers 10 to 13, dataset 1 20 to 23 and dataset 2 30 to 33. They stay
    // apart as long as a dataset has no more than ten steps.
    return stepValues(cells, 10 * (dataset + 1) + step);
}

bool writeVtkSeries(const QString& folder, int dataset)
{
    for (int s = 0; s < steps; ++s) {
        // One file per step, numbered from 1 while steps count from 0: step 0 is in frac_1.vtk.
        const QByteArray bytes = vtkFile(nx, ny, nz, float(s), true, true, {{"frac", "float", valuesOf(dataset, s)}});
        if (!writeFile(folder + QString("/frac_%1.vtk").arg(s + 1), bytes))
            return false;
    }
    return true;
}

// Unlike the VTK series, all steps share one data file, with the geometry beside it. The
// compressed form keeps the same file name, so only the content tells the two apart.
bool writeNative(const QString& base, int dataset, bool compressed)
{
    QVector<float> times;
    QVector<QVector<float>> values;
    for (int s = 0; s < steps; ++s) {
        times << 0.5f * float(s);
        values << valuesOf(dataset, s);
    }
    const QByteArray data = nativeData(nx, ny, nz, times, values);
    return writeFile(base + ".phas", compressed ? gzip(data) : data)
        && writeFile(base + ".geoF", nativeGeometry(nx, ny, nz, 1e-4f, 1e-4f, 1e-4f));
}

// Collects what worker threads find wrong; QVERIFY works on the test's own thread only.
class Faults
{
public:
    void add(const QString& what)
    {
        std::lock_guard<std::mutex> guard(mutex);
        // Counts on after the list is full, so total() gives the real number while text() shows
        // the first ten.
        ++count;
        if (list.size() < 10)
            list << what;
    }
    int total()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return count;
    }
    QString text()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return list.join('\n');
    }

private:
    std::mutex mutex;
    QStringList list;
    int count = 0;
};
} // namespace

class TestCacheStress : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    qint64 savedAvailable = 0;
    double savedBarrier = 0;
    // Filled in initTestCase() before a worker exists and only read afterwards, so the threads
    // share it without a lock.
    std::vector<std::vector<std::vector<float>>> expected; // [dataset][step][cell]

    // The numbers must match those given to the write functions in initTestCase(), as they choose
    // the expected values too.
    QString datasetPath(int dataset) const
    {
        switch (dataset) {
        case 0:
            return dir.filePath("vtk/frac_1.vtk");
        case 1:
            return dir.filePath("plain/run.phas");
        default:
            return dir.filePath("packed/run.phas");
        }
    }

    // Returns the dataset with one hold on it, which the caller gives back with unreserve(), or
    // null when the dataset is not valid.
    Dataset* open(int dataset)
    {
        auto* ds = new Dataset(datasetPath(dataset), 0);
        if (!ds->isValid()) {
            delete ds;
            return nullptr;
        }
        ds->reserve();
        return ds;
    }

    // Random cells in random order, so on-demand cursors also have to go back.
    void check(CacheElement* e, int dataset, int step, std::mt19937& rng, Faults& faults)
    {
        check(e, expected[size_t(dataset)][size_t(step)], dataset, step, rng, faults);
    }

    static void check(CacheElement* e, const std::vector<float>& want, int dataset, int step, std::mt19937& rng,
                      Faults& faults)
    {
        // The grid comes first: the cell positions below are worked out from nx, so with another
        // grid each value would be reported as wrong.
        if (e->getGeoX() != nx || e->getGeoY() != ny || e->getGeoZ() != nz) {
            faults.add(QString("dataset %1 step %2: grid %3x%4x%5")
                           .arg(dataset).arg(step).arg(e->getGeoX()).arg(e->getGeoY()).arg(e->getGeoZ()));
            return;
        }
        for (int k = 0; k < 4; ++k) {
            // The last cell is read first, so the random ones after it mostly lie further back. An
            // index is split into x and z, with y always 0: index 151 gives x = 151 % 16 = 7 and z
            // = 151 / 16 = 9.
            const int index = k == 0 ? cells - 1 : int(rng() % cells);
            const float got = e->getValue(index % nx, 0, index / nx);
            if (got != want[size_t(index)]) {
                faults.add(QString("dataset %1 step %2 cell %3: %4 instead of %5")
                               .arg(dataset).arg(step).arg(index).arg(double(got)).arg(double(want[size_t(index)])));
                return;
            }
        }
        // x runs from 0 to nx - 1, so nx is the first position outside, where NaN is expected.
        if (!std::isnan(e->getValue(nx, 0, 0)))
            faults.add(QString("dataset %1 step %2: a value outside the grid").arg(dataset).arg(step));
        if (rng() % 16 == 0) {
            // Values grow with the cell index.
            if (e->getMin() != want.front() || e->getMax() != want.back())
                faults.add(QString("dataset %1 step %2: range %3..%4")
                               .arg(dataset).arg(step).arg(double(e->getMin())).arg(double(e->getMax())));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        savedAvailable = Cache::available();
        savedBarrier = Cache::cacheBarrier();
        QVERIFY(writeVtkSeries(dir.filePath("vtk"), 0));
        QVERIFY(writeNative(dir.filePath("plain/run"), 1, false));
        QVERIFY(writeNative(dir.filePath("packed/run"), 2, true));
        expected.resize(datasetCount);
        for (int d = 0; d < datasetCount; ++d) {
            for (int s = 0; s < steps; ++s) {
                const QVector<float> v = valuesOf(d, s);
                expected[size_t(d)].emplace_back(v.begin(), v.end());
            }
        }
    }

    void cleanupTestCase()
    {
        // Dropping the elements first keeps them from being measured against the restored limits.
        Cache::reset();
        Cache::setAvailable(savedAvailable);
        Cache::setCacheBarrier(savedBarrier);
    }

    void concurrentReaders()
    {
        TestMessageSink sink;
        Cache::reset();
        QCOMPARE(Cache::getElementCount(), 0);
        // Three of the twelve steps fit, and a share of 1.0 lets a single step take up to the
        // whole limit. Whether a step is held in memory then depends only on the room left.
        Cache::setAvailable(3 * stepBytes);
        Cache::setCacheBarrier(1.0);

        Dataset* datasets[datasetCount];
        for (int d = 0; d < datasetCount; ++d) {
            datasets[d] = open(d);
            QVERIFY2(datasets[d], qPrintable(datasetPath(d)));
            QCOMPARE(datasets[d]->getElementCount(), steps);
        }

        // The last step of every dataset is held here at first: the memory is full, so the
        // workers meet steps read on demand before they may be held in memory.
        CacheElement* held[datasetCount];
        for (int d = 0; d < datasetCount; ++d) {
            held[d] = Cache::getElement(datasets[d], steps - 1);
            QVERIFY(held[d]);
            QVERIFY(held[d]->isInMemory());
        }

        Faults faults;
        std::atomic<int> calls{0};
        std::atomic<int> onDemand{0};
        std::atomic<int> inMemory{0};
        std::atomic<int> resets{0};
        // Each request counts, failed ones too, so the loops that wait for a number of calls come
        // to an end even if no step can be read. The element is returned locked and the caller
        // releases it.
        auto get = [&](int d, int s) {
            CacheElement* e = Cache::getElement(datasets[d], s);
            ++calls;
            if (!e)
                faults.add(QString("dataset %1 step %2: no element").arg(d).arg(s));
            else
                ++(e->isInMemory() ? inMemory : onDemand);
            return e;
        };
        auto worker = [&](unsigned seed) {
            // Fixed seeds give each thread the same random numbers in every run; how the threads
            // interleave still differs.
            std::mt19937 rng(seed);
            // The count is tested once per round and a round makes up to two requests, so the four
            // threads can end a little above totalCalls.
            while (calls.load() < totalCalls) {
                // One round in a hundred resets the cache, 29 take two steps at once and the other
                // 70 take one.
                const unsigned r = rng() % 100;
                if (r == 0) {
                    // The user's reset meets steps in use.
                    Cache::reset();
                    ++resets;
                } else if (r < 30) {
                    // As a formula window does: two datasets, always in the same order.
                    const int a = int(rng() % datasetCount);
                    // Adds 1 or 2 to a and wraps around, so b always differs from a: a = 2 gives 3
                    // or 4, that is 0 or 1.
                    const int b = (a + 1 + int(rng() % (datasetCount - 1))) % datasetCount;
                    const int first = qMin(a, b), second = qMax(a, b);
                    const int s1 = int(rng() % steps), s2 = int(rng() % steps);
                    CacheElement* e1 = get(first, s1);
                    CacheElement* e2 = get(second, s2);
                    if (e1)
                        check(e1, first, s1, rng, faults);
                    if (e2) {
                        check(e2, second, s2, rng, faults);
                        e2->release();
                    }
                    if (e1)
                        e1->release();
                } else {
                    const int d = int(rng() % datasetCount), s = int(rng() % steps);
                    if (CacheElement* e = get(d, s)) {
                        check(e, d, s, rng, faults);
                        e->release();
                    }
                }
            }
        };

        std::vector<std::thread> threads;
        for (int t = 0; t < threadCount; ++t)
            threads.emplace_back(worker, unsigned(t + 1));
        // For the first 2500 calls the held steps fill all 3072 bytes, so a request for another
        // step has to be read on demand. After their release there is room again, which lets both
        // counters checked below rise above zero.
        while (calls.load() < totalCalls / 4)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (CacheElement* e : held)
            e->release();
        for (std::thread& t : threads)
            t.join();

        QVERIFY2(faults.total() == 0, qPrintable(QString("%1 faults, first ones:\n%2").arg(faults.total()).arg(faults.text())));
        QVERIFY(onDemand.load() > 0);
        QVERIFY(inMemory.load() > 0);
        qInfo("%d calls: %d in memory, %d on demand, %d resets", calls.load(), inMemory.load(), onDemand.load(),
              resets.load());

        // Nothing is in use now: a sweep over every step brings the cache back under its
        // limit, and what is listed is what is counted.
        std::mt19937 rng(99);
        for (int d = 0; d < datasetCount; ++d) {
            for (int s = 0; s < steps; ++s) {
                CacheElement* e = Cache::getElement(datasets[d], s);
                QVERIFY(e);
                check(e, d, s, rng, faults);
                e->release();
            }
        }
        QVERIFY2(faults.total() == 0, qPrintable(faults.text()));
        QVERIFY(Cache::getUsed() <= Cache::available());
        // Each listed element must count at full size, whether it is held in memory or read on
        // demand.
        QCOMPARE(Cache::getUsed(), qint64(Cache::getElementCount()) * stepBytes);
        Cache::reset();
        QCOMPARE(Cache::getElementCount(), 0);
        QCOMPARE(Cache::getUsed(), qint64(0));

        // Steps cached again go with their datasets.
        for (int d = 0; d < datasetCount; ++d) {
            // Step d of dataset d leaves one element per dataset. The three just fit the limit, so
            // none is evicted before the count, and the index is valid because there are fewer
            // datasets than steps.
            CacheElement* e = Cache::getElement(datasets[d], d);
            QVERIFY(e);
            e->release();
        }
        QCOMPARE(Cache::getElementCount(), datasetCount);
        // Gives back the only hold, the one taken by open(), so each dataset goes and takes its
        // cached steps along.
        for (Dataset* ds : datasets)
            ds->unreserve();
        QCOMPARE(Cache::getElementCount(), 0);
        QCOMPARE(Cache::getUsed(), qint64(0));

        // Read failures would be reported; only resets that met steps in use may be.
        sink.deliverPosted();
        for (const TestMessageSink::Message& m : qAsConst(sink.messages))
            QCOMPARE(m.title, QString("Data in use"));
    }

    // The settings dialog changes the limits and the folder for copies while loaders read
    // steps, some of them through copies made in that folder.
    void settingsChangeWhileLoading()
    {
        TestMessageSink sink;
        Cache::reset();
        const Cache::Limits saved = Cache::limits();
        const QString savedTemp = Cache::tempDir();
        const QString folders[2] = {dir.filePath("temp-a"), dir.filePath("temp-b")};
        for (const QString& folder : folders)
            QVERIFY(QDir().mkpath(folder));
        Dataset* datasets[datasetCount];
        for (int d = 0; d < datasetCount; ++d) {
            datasets[d] = open(d);
            QVERIFY(datasets[d]);
        }

        // Set before the loaders start, because they report any folder outside the test's own as a
        // fault.
        Cache::setTempDir(folders[0]);
        Faults faults;
        std::atomic<int> calls{0};
        std::atomic<bool> stop{false};
        std::thread settings([&] {
            // In memory, on demand, nothing fits; compressed files copied or inflated.
            const Cache::Limits choices[] = {{3 * stepBytes, 1.0, 134217728},
                                             {1 << 20, 1e-6, 0},
                                             {stepBytes / 2, 1.0, 0},
                                             {1 << 20, 0.5, 134217728}};
            // The first choice leaves room for three steps. The second allows 1048576 * 1e-6,
            // about one byte per step, so 1024 bytes are read on demand. The third has a limit of
            // 512 bytes, below one step, and the fourth a share of 524288 bytes. Limits and folder
            // change in two calls, so a loader can meet the new limits with the old folder.
            for (unsigned i = 0; !stop.load(); ++i) {
                Cache::setLimits(choices[i % 4]);
                Cache::setTempDir(folders[i % 2]);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        auto loader = [&](unsigned seed) {
            std::mt19937 rng(seed);
            // Counting before the work makes the four loaders share exactly 10000 / 4 = 2500
            // requests, and a failed one still uses up its turn.
            while (calls.fetch_add(1) < totalCalls / 4) {
                const int d = int(rng() % datasetCount), s = int(rng() % steps);
                CacheElement* e = Cache::getElement(datasets[d], s);
                if (!e) {
                    faults.add(QString("dataset %1 step %2: no element").arg(d).arg(s));
                    continue;
                }
                check(e, d, s, rng, faults);
                e->release();
                // Taken as one copy. Every choice above has a positive limit and share, so another
                // value here cannot come from a complete set.
                const Cache::Limits now = Cache::limits();
                if (now.cacheBarrier <= 0 || now.available <= 0 || !Cache::tempDir().startsWith(dir.path()))
                    faults.add("settings seen half-written");
            }
        };
        std::vector<std::thread> loaders;
        for (int t = 0; t < threadCount; ++t)
            loaders.emplace_back(loader, unsigned(t + 11));
        for (std::thread& t : loaders)
            t.join();
        // Stopped only after the loaders are done, so the settings change during all of their
        // reads. The join must come before the saved settings are put back, or the thread could
        // overwrite them.
        stop = true;
        settings.join();
        QVERIFY2(faults.total() == 0, qPrintable(faults.text()));

        Cache::reset();
        for (Dataset* ds : datasets)
            ds->unreserve();
        QCOMPARE(Cache::getElementCount(), 0);
        Cache::setLimits(saved);
        Cache::setTempDir(savedTemp);
        sink.deliverPosted();
        // A copy refused while the limit was below its size is said, once per file; nothing else is.
        for (const TestMessageSink::Message& m : qAsConst(sink.messages))
            QVERIFY2(m.title == "No temporary copy", qPrintable(m.text));
        QVERIFY(sink.messages.size() <= datasetCount * steps);
    }

    // Re-scans ("Reload all solutions" gives every step a new id) while loaders read: each
    // loader gets its step, and no element stays listed under an id given up.
    void rescansWhileLoading()
    {
        TestMessageSink sink;
        Cache::reset();
        const Cache::Limits saved = Cache::limits();
        // Room for two steps, so loaders also evict while ids change.
        Cache::setLimits({2 * stepBytes, 1.0, saved.uncompress});
        Dataset* datasets[datasetCount];
        for (int d = 0; d < datasetCount; ++d) {
            datasets[d] = open(d);
            QVERIFY(datasets[d]);
        }
        Faults faults;
        std::atomic<int> calls{0};
        std::atomic<bool> stop{false};
        std::atomic<int> rescans{0};
        std::thread rescanner([&] {
            for (unsigned i = 0; !stop.load(); ++i) {
                // Takes the datasets in turn, without regard to steps the loaders hold at that
                // moment.
                datasets[i % datasetCount]->invalidate();
                ++rescans;
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        auto loader = [&](unsigned seed) {
            std::mt19937 rng(seed);
            while (calls.fetch_add(1) < totalCalls / 4) {
                const int d = int(rng() % datasetCount), s = int(rng() % steps);
                if (CacheElement* e = Cache::getElement(datasets[d], s)) {
                    check(e, d, s, rng, faults);
                    e->release();
                } else {
                    faults.add(QString("dataset %1 step %2: no element").arg(d).arg(s));
                }
            }
        };
        std::vector<std::thread> loaders;
        for (int t = 0; t < threadCount; ++t)
            loaders.emplace_back(loader, unsigned(t + 21));
        for (std::thread& t : loaders)
            t.join();
        stop = true;
        rescanner.join();
        QVERIFY2(faults.total() == 0, qPrintable(faults.text()));
        QVERIFY(rescans.load() > 0);

        // Counts the steps listed under their present ids. If the cache lists more elements than
        // that, one is still there under an old id. The ids hold still here, as the re-scanning
        // thread has been joined.
        int current = 0;
        for (Dataset* ds : datasets) {
            for (int s = 0; s < steps; ++s)
                current += Cache::hasElement(ds->getElementId(s));
        }
        QCOMPARE(Cache::getElementCount(), current);
        for (Dataset* ds : datasets)
            ds->unreserve();
        QCOMPARE(Cache::getElementCount(), 0);
        QCOMPARE(Cache::getUsed(), qint64(0));
        Cache::setLimits(saved);
        sink.deliverPosted();
        // value(0) gives an empty message for an empty list, so the text can be evaluated in the
        // passing case too.
        QVERIFY2(sink.messages.isEmpty(), qPrintable(sink.messages.value(0).text));
    }

    // A long series read on demand by several loaders: files of steps nobody uses are
    // closed under the others' feet and opened again when needed.
    void onDemandCursorsUnderLoaders()
    {
        TestMessageSink sink;
        Cache::reset();
        const Cache::Limits saved = Cache::limits();
        // Three times as many files as may stay open, so cursors have to be closed and opened
        // again.
        constexpr int longSteps = 3 * FileManager::maxOpenCursors;
        const QString folder = dir.filePath("long");
        std::vector<std::vector<float>> want;
        for (int s = 0; s < longSteps; ++s) {
            // Starts at 1000 to stay clear of the numbers used by valuesOf().
            const QVector<float> v = stepValues(cells, 1000 + s);
            want.emplace_back(v.begin(), v.end());
            QVERIFY(writeFile(folder + QString("/frac_%1.vtk").arg(s),
                              vtkFile(nx, ny, nz, float(s), true, true, {{"frac", "float", v}})));
        }
        auto* ds = new Dataset(folder + "/frac_0.vtk", 0);
        QVERIFY(ds->isValid());
        ds->reserve();
        QCOMPARE(ds->getElementCount(), longSteps);
        // Half a step is the whole limit, so no step fits in memory and each read goes through a
        // file.
        Cache::setLimits({stepBytes / 2, 1.0, saved.uncompress});

        Faults faults;
        std::atomic<int> calls{0};
        auto loader = [&](unsigned seed) {
            std::mt19937 rng(seed);
            while (calls.fetch_add(1) < totalCalls / 4) {
                // Two steps at once in ascending order, as one request of a render takes them.
                int a = int(rng() % longSteps), b = int(rng() % longSteps);
                if (a > b)
                    std::swap(a, b);
                CacheElement* first = Cache::getElement(ds, a);
                // The second step is taken in about half of the rounds, and only if it differs
                // from the first; both are then held together.
                CacheElement* second = a != b && rng() % 2 ? Cache::getElement(ds, b) : nullptr;
                if (!first)
                    faults.add(QString("step %1: no element").arg(a));
                else
                    check(first, want[size_t(a)], 3, a, rng, faults);
                if (second) {
                    check(second, want[size_t(b)], 3, b, rng, faults);
                    second->release();
                }
                if (first)
                    first->release();
            }
        };
        std::vector<std::thread> loaders;
        for (int t = 0; t < threadCount; ++t)
            loaders.emplace_back(loader, unsigned(t + 31));
        for (std::thread& t : loaders)
            t.join();
        QVERIFY2(faults.total() == 0, qPrintable(faults.text()));
        // With the loaders gone, step 0 must still be readable, whether or not its file was closed
        // in between.
        CacheElement* e = Cache::getElement(ds, 0);
        QVERIFY(e && !e->isInMemory());
        std::mt19937 rng(1);
        check(e, want[0], 3, 0, rng, faults);
        e->release();
        QVERIFY2(faults.total() == 0, qPrintable(faults.text()));
        QVERIFY(FileManager::openCursorCount() <= FileManager::maxOpenCursors);
        ds->unreserve();
        QCOMPARE(Cache::getElementCount(), 0);
        // Dropping the dataset must close its files too, not just remove its elements.
        QCOMPARE(FileManager::openCursorCount(), 0);
        Cache::setLimits(saved);
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }

    void lastHolderOnWorker_data()
    {
        QTest::addColumn<int>("dataset");
        QTest::addColumn<bool>("inMemory");
        QTest::newRow("vtk, in memory") << 0 << true;
        QTest::newRow("vtk, on demand") << 0 << false;
        QTest::newRow("native, in memory") << 1 << true;
        QTest::newRow("native gzip, on demand") << 2 << false;
    }

    // A loader thread may drop the last hold on a dataset while it still uses one of its
    // steps: the dataset goes at once, the step with its release.
    void lastHolderOnWorker()
    {
        QFETCH(int, dataset);
        QFETCH(bool, inMemory);
        TestMessageSink sink;
        Cache::reset();
        Cache::setAvailable(1 << 20);
        // With a share of 1e-6 the 1024 bytes of a step are far above the one byte allowed, which
        // forces reading on demand.
        Cache::setCacheBarrier(inMemory ? 1.0 : 1e-6);

        Dataset* ds = open(dataset);
        QVERIFY(ds);
        const int step = 2;
        const std::vector<float>& want = expected[size_t(dataset)][size_t(step)];
        bool got = false;
        bool memory = false;
        float before = 0, after = 0;
        // Starts at -1, so a worker that never got its step is not taken for an empty cache.
        int listedWhileHeld = -1;
        std::mutex doneMutex;
        std::condition_variable doneChanged;
        bool done = false;
        // std::thread, not QThread: ThreadSanitizer sees its start and join.
        std::thread worker([&] {
            if (CacheElement* e = Cache::getElement(ds, step)) {
                got = true;
                memory = e->isInMemory();
                // Cell (7, 0, 9) has index 7 + 9 * 16 = 151 and the later (2, 0, 3) has 2 + 3 * 16
                // = 50. The second read therefore goes back in the step, and does so after the
                // dataset is gone.
                before = e->getValue(7, 0, 9);
                ds->unreserve();
                // The step is still held by this thread but must no longer be listed. From here on
                // only e may be used, not ds.
                listedWhileHeld = Cache::getElementCount();
                after = e->getValue(2, 0, 3);
                e->release();
            }
            std::lock_guard<std::mutex> guard(doneMutex);
            done = true;
            doneChanged.notify_all();
        });
        {
            // A hang shows as a failure here rather than as the runner's timeout.
            std::unique_lock<std::mutex> guard(doneMutex);
            if (!doneChanged.wait_for(guard, std::chrono::minutes(2), [&] { return done; })) {
                // Destroying a std::thread that is still joinable ends the whole program, so it is
                // detached before the test returns.
                worker.detach();
                QFAIL("the worker hangs after dropping the last hold");
            }
        }
        // After the join the worker's results can be read without a lock.
        worker.join();

        QVERIFY(got);
        QCOMPARE(memory, inMemory);
        QCOMPARE(before, want[7 + 9 * nx]);
        QCOMPARE(after, want[2 + 3 * nx]);
        QCOMPARE(listedWhileHeld, 0);
        // Only the pointer value is compared, so ds is not accessed after its end.
        QVERIFY(!Dataset::getAllDatasets().contains(ds));
        QCOMPARE(Cache::getElementCount(), 0);
        QCOMPARE(Cache::getUsed(), qint64(0));
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCacheStress)
#include "tst_cachestress.moc"
