/*
 * Tests the step cache rule by rule on small native series written to a temporary folder. A test
 * sets the byte limit and the share of it that one step may take, asks for steps through
 * Cache::getElement, then compares what is listed, counted and locked. A step counts 4 bytes per
 * cell, so limits can be set to fit an exact number of steps. Elements, limits and failure hooks
 * are static in Cache: init() resets the first two before each test, scope guards clear the hooks.
 */
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "fixtures.h"
#include "helddataset.h"
#include "testsupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <new>

using namespace Fixtures;

class TestCache : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Gives each series a folder of its own, as the file names inside are the same for all of
    // them.
    int folders = 0;

    // A native file of the given cell count per step (nx cells along x, 2D).
    QString nativeSeries(int cells, int steps)
    {
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        QVector<QVector<float>> values;
        QVector<float> times;
        for (int s = 0; s < steps; ++s) {
            values.append(stepValues(cells, s));
            times.append(float(s));
        }
        writeFile(folder + "/run.temp", nativeData(cells, 1, 1, times, values));
        writeFile(folder + "/run.geoF", nativeGeometry(cells, 1, 1, 1e-4f, 1e-4f, 1e-4f));
        return folder + "/run.temp";
    }

    // False both for a step read on demand and for a null element. The lock is dropped before
    // returning, so the step can be evicted afterwards, and the call itself counts as a use of the
    // step.
    static bool inMemory(Dataset* ds, int step)
    {
        CacheElement* e = Cache::getElement(ds, step);
        if (!e)
            return false;
        const bool held = e->isInMemory();
        e->release();
        return held;
    }

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void init()
    {
        // Elements left by an earlier test would count against the new limit, so they go first.
        // With 4000 bytes and a share of 0.25, a step of up to 1000 bytes is held in memory.
        Cache::reset();
        Cache::setAvailable(4000);
        Cache::setCacheBarrier(0.25);
    }

    void shareOfTheLimitDecides_data()
    {
        QTest::addColumn<qint64>("available");
        QTest::addColumn<double>("barrier");
        QTest::addColumn<int>("cells");
        QTest::addColumn<bool>("held");
        // 250 cells take 250 * 4 = 1000 bytes, exactly 4000 * 0.25; 251 cells take 1004 and are
        // over it.
        QTest::newRow("exactly the share") << qint64(4000) << 0.25 << 250 << true;
        QTest::newRow("one cell more") << qint64(4000) << 0.25 << 251 << false;
        // The share is 400 * 2.0 = 800 bytes, which the 404 bytes of this step would pass; the
        // limit of 400 is what keeps it out.
        QTest::newRow("larger than the limit") << qint64(400) << 2.0 << 101 << false;
        QTest::newRow("the whole limit") << qint64(400) << 1.0 << 100 << true;
    }

    void shareOfTheLimitDecides()
    {
        QFETCH(qint64, available);
        QFETCH(double, barrier);
        QFETCH(int, cells);
        QFETCH(bool, held);
        Cache::setAvailable(available);
        Cache::setCacheBarrier(barrier);
        HeldDataset ds(nativeSeries(cells, 1));
        QVERIFY(ds);
        QCOMPARE(inMemory(ds.get(), 0), held);
        // Read on demand or not, an element counts at full size while cached.
        QCOMPARE(Cache::getUsed(), qint64(cells) * 4);
    }

    void leastRecentlyUsedGoesFirst()
    {
        // Room for exactly three steps of 100 cells. Using step 0 a second time leaves step 1 as
        // the one unused for longest, so step 3 takes its place and the total stays at 1200 bytes.
        Cache::setAvailable(3 * 400);
        Cache::setCacheBarrier(1.0);
        HeldDataset ds(nativeSeries(100, 4));
        QVERIFY(ds);
        for (int step : {0, 1, 2, 0})
            QVERIFY(inMemory(ds.get(), step));
        QVERIFY(inMemory(ds.get(), 3));
        QVERIFY(Cache::hasElement(ds->getElementId(0)));
        QVERIFY(!Cache::hasElement(ds->getElementId(1)));
        QVERIFY(Cache::hasElement(ds->getElementId(2)));
        QCOMPARE(Cache::getUsed(), qint64(1200));
    }

    void lockedElementIsNeverEvicted()
    {
        // Two steps of 400 bytes fit, and step 0 stays locked, so a single place is left for the
        // others.
        Cache::setAvailable(2 * 400);
        Cache::setCacheBarrier(1.0);
        HeldDataset ds(nativeSeries(100, 4));
        QVERIFY(ds);
        CacheElement* held = Cache::getElement(ds.get(), 0);
        QVERIFY(held && held->isLocked(0));
        QVERIFY(inMemory(ds.get(), 1));
        QVERIFY(inMemory(ds.get(), 2)); // evicts step 1, passes over step 0
        QVERIFY(Cache::hasElement(ds->getElementId(0)));
        QVERIFY(!Cache::hasElement(ds->getElementId(1)));
        QVERIFY(!Cache::removeElement(ds->getElementId(0)));

        // Nothing can be freed: the next step is read on demand instead of waiting.
        CacheElement* other = Cache::getElement(ds.get(), 2);
        QVERIFY(other);
        QVERIFY(!inMemory(ds.get(), 3));
        other->release();
        QCOMPARE(held->getValue(99, 0, 0), stepValues(100, 0)[99]);
        held->release();
        QVERIFY(!held->isLocked(0));
        QVERIFY(Cache::removeElement(ds->getElementId(0)));
        QVERIFY(Cache::removeElement(123456789)); // not there: nothing to do
    }

    void resetKeepsWhatIsInUse()
    {
        TestMessageSink sink;
        Cache::setAvailable(4000);
        Cache::setCacheBarrier(1.0);
        // Three steps of 200 bytes fit together, so a step missing later was dropped by the reset
        // and not by eviction.
        HeldDataset ds(nativeSeries(50, 3));
        QVERIFY(ds);
        CacheElement* held = Cache::getElement(ds.get(), 1);
        QVERIFY(inMemory(ds.get(), 0));
        QVERIFY(inMemory(ds.get(), 2));
        Cache::reset();
        QCOMPARE(Cache::getElementCount(), 1);
        QVERIFY(Cache::hasElement(ds->getElementId(1)));
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QString("Data in use"));
        QCOMPARE(sink.messages[0].text,
                 QString("It was not possible to reset all timesteps because at least one was in use."));
        held->release();
        Cache::reset();
        QCOMPARE(Cache::getElementCount(), 0);
        QCOMPARE(Cache::getUsed(), qint64(0));
    }

    void stepsOutOfRangeGiveNullSilently()
    {
        TestMessageSink sink;
        HeldDataset ds(nativeSeries(10, 5));
        QVERIFY(ds);
        QVERIFY(!Cache::getElement(ds.get(), 5));
        QVERIFY(!Cache::getElement(ds.get(), -1));
        QVERIFY(!Cache::getElement(nullptr, 0));
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }

    void idsCountUpAcrossDatasets()
    {
        // A dataset takes one id per step, in step order. With n and n + 1 reserved here, its two
        // steps get n + 2 and n + 3; another dataset opened in between would shift them.
        const quint64 first = CacheElement::reserveId();
        QCOMPARE(CacheElement::reserveId(), first + 1);
        HeldDataset ds(nativeSeries(10, 2));
        QCOMPARE(ds->getElementId(0), first + 2);
        QCOMPARE(ds->getElementId(1), first + 3);
    }

    void failedReadLeavesNothingBehind()
    {
        const QString path = nativeSeries(10, 2);
        HeldDataset ds(path);
        QVERIFY(ds);
        // The file goes only after the dataset was found valid, so the failure comes from reading
        // step 1.
        QVERIFY(QFile::remove(path));
        QVERIFY(!Cache::getElement(ds.get(), 1));
        QCOMPARE(Cache::getElementCount(), 0);
        QCOMPARE(Cache::getUsed(), qint64(0));
    }

    // Memory running out while a step is read: the caller gets the failure, and nothing stays busy,
    // counted or reserved, so the next request of that step reads it.
    void allocationFailingWhileReadingLetsGo()
    {
        Cache::setAvailable(1 << 20);
        Cache::setCacheBarrier(1.0);
        auto* ds = new Dataset(nativeSeries(20, 2), 0);
        QVERIFY(ds->isValid());
        // Kept apart, as ds must not be used after the unreserve() below drops its only hold.
        const int id = ds->getDatasetId();
        ds->reserve();
        Cache::readCheck = [] { return false; };
        // A failing check returns from the test at once; the guard still clears the hook then,
        // which would otherwise make reads in later tests fail.
        auto restore = qScopeGuard([] { Cache::readCheck = nullptr; });
        QVERIFY_EXCEPTION_THROWN(Cache::getElement(ds, 1), std::bad_alloc);
        Cache::readCheck = nullptr;
        QCOMPARE(Cache::getElementCount(), 0);
        QCOMPARE(Cache::getUsed(), qint64(0));

        // On a thread of its own, so that a step left busy fails the test instead of hanging it.
        float value = 0;
        std::unique_ptr<QThread> next(QThread::create([ds, &value] {
            if (CacheElement* e = Cache::getElement(ds, 1)) {
                value = e->getValue(3, 0, 0);
                e->release();
            }
        }));
        next->start();
        QVERIFY(next->wait(hangLimitMs));
        QCOMPARE(value, stepValues(20, 1)[3]);

        ds->unreserve();
        for (const Dataset* open : Dataset::getAllDatasets())
            QVERIFY(open->getDatasetId() != id);
    }

    // A step whose buffer cannot be had is read on demand, with its own values and no message.
    void stepWithoutItsBufferIsReadOnDemand()
    {
        Cache::setAvailable(1 << 20);
        Cache::setCacheBarrier(1.0);
        TestMessageSink sink;
        HeldDataset ds(nativeSeries(20, 2));
        QVERIFY(ds);
        Cache::bufferCheck = [] { return false; };
        auto restore = qScopeGuard([] { Cache::bufferCheck = nullptr; });
        CacheElement* e = Cache::getElement(ds.get(), 1);
        QVERIFY(e);
        // The checks wait until after the release, because a failing one returns at once and would
        // leave the step locked.
        const bool held = e->isInMemory();
        QVector<float> got;
        for (int x = 0; x < 20; ++x)
            got.append(e->getValue(x, 0, 0));
        e->release();
        QVERIFY(!held);
        QCOMPARE(got, stepValues(20, 1));
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }

    void waitersShareOneRead()
    {
        Cache::setAvailable(1 << 20);
        Cache::setCacheBarrier(1.0);
        HeldDataset ds(nativeSeries(5000, 1));
        QVERIFY(ds);
        CacheElement* got[4] = {};
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < 4; ++i) {
            // Each thread writes a slot of its own, and the slots are read only after the waits
            // below, so no lock is needed.
            threads.emplace_back(QThread::create([&got, &ds, i] { got[i] = Cache::getElement(ds.get(), 0); }));
            threads.back()->start();
        }
        for (auto& t : threads)
            QVERIFY(t->wait(hangLimitMs));
        for (CacheElement* e : got) {
            // One shared element with four holds on it: each getElement needs its own release.
            QCOMPARE(e, got[0]);
            e->release();
        }
        QCOMPARE(Cache::getElementCount(), 1);
    }

    void lastHolderOnALoaderThreadDoesNotWaitForItself()
    {
        Cache::setAvailable(1 << 20);
        Cache::setCacheBarrier(1.0);
        auto* ds = new Dataset(nativeSeries(20, 2), 0);
        QVERIFY(ds->isValid());
        ds->reserve();
        // Taken before the thread starts, since the loader drops the last hold and ds must not be
        // touched after that.
        const quint64 id = ds->getElementId(0);
        std::unique_ptr<QThread> loader(QThread::create([ds] {
            CacheElement* e = Cache::getElement(ds, 0);
            // The window closes while its loader still holds the step.
            ds->unreserve();
            e->getValue(0, 0, 0);
            e->release();
        }));
        loader->start();
        QVERIFY(loader->wait(hangLimitMs));
        QVERIFY(!Cache::hasElement(id));
        QCOMPARE(Cache::getElementCount(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCache)
#include "tst_cache.moc"
