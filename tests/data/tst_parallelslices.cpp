// Slices handed to helper threads: each runs once, its results are the caller's when the call
// returns, and nested or simultaneous calls end without waiting on each other.
#include "parallelslices.h"

#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {
// Holds each of parties threads until all have come.
class Meeting
{
public:
    explicit Meeting(int parties) : waiting(parties) {}
    void arrive()
    {
        std::unique_lock<std::mutex> guard(lock);
        if (--waiting == 0)
            all.notify_all();
        else
            all.wait(guard, [this] { return waiting == 0; });
    }

private:
    std::mutex lock;
    std::condition_variable all;
    int waiting;
};
} // namespace

class TestParallelSlices : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { setParallelSlicesLimit(0); }

    // Every index is written by exactly one slice, in plain memory the caller then reads.
    void eachIndexOnce_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<qint64>("minimumSlice");
        QTest::addColumn<int>("limit");
        QTest::newRow("one slice") << qint64(5) << qint64(10) << 0;
        QTest::newRow("all cores") << qint64(100003) << qint64(1) << 0;
        QTest::newRow("fewer items than threads") << qint64(3) << qint64(1) << 8;
        QTest::newRow("more threads than cores") << qint64(10000) << qint64(16) << 64;
        QTest::newRow("limited") << qint64(777) << qint64(5) << 3;
        QTest::newRow("nothing") << qint64(0) << qint64(1) << 4;
    }

    void eachIndexOnce()
    {
        QFETCH(qint64, count);
        QFETCH(qint64, minimumSlice);
        QFETCH(int, limit);
        setParallelSlicesLimit(limit);
        const int slices = parallelSliceCount(count, minimumSlice);
        std::vector<int> input(static_cast<size_t>(count));
        for (qint64 i = 0; i < count; ++i)
            input[size_t(i)] = int(i * 7 % 1000);
        std::vector<int> output(size_t(count), 0), hits(size_t(count), 0), sliceRuns(size_t(slices), 0);
        for (int round = 0; round < 20; ++round) {
            std::fill(hits.begin(), hits.end(), 0);
            std::fill(sliceRuns.begin(), sliceRuns.end(), 0);
            parallelSlices(count, minimumSlice, [&](int slice, qint64 from, qint64 to) {
                ++sliceRuns[size_t(slice)];
                for (qint64 i = from; i < to; ++i) {
                    ++hits[size_t(i)];
                    output[size_t(i)] = input[size_t(i)] + round;
                }
            });
            for (int s = 0; s < slices; ++s)
                QCOMPARE(sliceRuns[size_t(s)], 1);
            for (qint64 i = 0; i < count; ++i) {
                QCOMPARE(hits[size_t(i)], 1);
                QCOMPARE(output[size_t(i)], input[size_t(i)] + round);
            }
        }
    }

    // Slices that slice again, on every thread at once, all end.
    void nestedCalls()
    {
        setParallelSlicesLimit(4);
        std::vector<qint64> sums(4 * 4, 0);
        parallelSlices(4, 1, [&](int outer, qint64, qint64) {
            parallelSlices(4, 1, [&](int inner, qint64, qint64) {
                qint64 sum = 0;
                parallelSlices(1000, 10, [&](int, qint64 from, qint64 to) {
                    qint64 part = 0;
                    for (qint64 i = from; i < to; ++i)
                        part += i;
                    static std::mutex lock;
                    std::lock_guard<std::mutex> guard(lock);
                    sum += part;
                });
                sums[size_t(outer * 4 + inner)] = sum;
            });
        });
        for (qint64 sum : sums)
            QCOMPARE(sum, qint64(999 * 1000 / 2));
    }

    // Callers on several threads share the helpers; each gets all of its own slices.
    void simultaneousCallers()
    {
        constexpr int callers = 6, rounds = 200;
        std::vector<std::vector<int>> results(callers);
        std::vector<std::thread> threads;
        for (int c = 0; c < callers; ++c) {
            threads.emplace_back([c, &results] {
                std::vector<int>& mine = results[size_t(c)];
                mine.assign(4096, 0);
                for (int r = 0; r < rounds; ++r) {
                    parallelSlices(qint64(mine.size()), 64, [&](int, qint64 from, qint64 to) {
                        for (qint64 i = from; i < to; ++i)
                            mine[size_t(i)] += c + 1;
                    });
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (int c = 0; c < callers; ++c) {
            for (int v : results[size_t(c)])
                QCOMPARE(v, rounds * (c + 1));
        }
    }

    // A slice that runs out of memory: the call throws on the caller's thread only once no slice is
    // running any more (a helper that outlived the call would run a body that is gone), no helper thread
    // dies of it, and the next call works in full. Where one slice of several throws, every slice is
    // held until all have begun, so that the others are mid-slice when it throws.
    void sliceThrows_data()
    {
        QTest::addColumn<QString>("thrower");
        QTest::addColumn<int>("limit");
        QTest::newRow("caller's slice") << QStringLiteral("caller") << 4;
        QTest::newRow("one helper's slice") << QStringLiteral("helper") << 4;
        QTest::newRow("every slice") << QStringLiteral("every") << 4;
        QTest::newRow("every slice, all cores") << QStringLiteral("every") << 0;
        QTest::newRow("a single slice") << QStringLiteral("every") << 1;
    }

    void sliceThrows()
    {
        QFETCH(QString, thrower);
        QFETCH(int, limit);
        setParallelSlicesLimit(limit);
        const qint64 count = 1 << 14;
        const qint64 minimumSlice = thrower == QLatin1String("every") ? 1 : count / 4;
        const int slices = parallelSliceCount(count, minimumSlice);
        QVERIFY(thrower == QLatin1String("every") || slices == 4);
        const std::thread::id caller = std::this_thread::get_id();
        std::vector<int> output(size_t(count), 0);
        for (int round = 0; round < 100; ++round) {
            std::atomic<int> started{0}, ended{0};
            int endedAtCatch = -1, startedAtCatch = -1;
            bool caught = false;
            {
                std::mutex lock;
                std::condition_variable change;
                int begun = 0;
                bool thrown = false;
                std::atomic<bool> helperChosen{false};
                try {
                    parallelSlices(count, minimumSlice, [&](int, qint64, qint64) {
                        ++started;
                        struct Leaving
                        {
                            std::atomic<int>& ended;
                            ~Leaving() { ++ended; }
                        } leaving{ended};
                        if (thrower == QLatin1String("every"))
                            throw std::bad_alloc();
                        const bool mine = thrower == QLatin1String("caller")
                                              ? std::this_thread::get_id() == caller
                                              : std::this_thread::get_id() != caller && !helperChosen.exchange(true);
                        std::unique_lock<std::mutex> guard(lock);
                        ++begun;
                        change.notify_all();
                        if (mine) {
                            change.wait(guard, [&] { return begun == slices; });
                            thrown = true;
                            change.notify_all();
                            throw std::bad_alloc();
                        }
                        change.wait(guard, [&] { return thrown; });
                    });
                } catch (const std::bad_alloc&) {
                    caught = true;
                    startedAtCatch = started;
                    endedAtCatch = ended;
                }
            }
            QVERIFY(caught);
            QCOMPARE(endedAtCatch, startedAtCatch);
            if (thrower != QLatin1String("every"))
                QCOMPARE(startedAtCatch, slices);
            else
                QVERIFY(startedAtCatch >= 1 && startedAtCatch <= slices);
            // Nothing of the failed call runs on.
            QCOMPARE(started.load(), startedAtCatch);

            parallelSlices(count, 1, [&](int, qint64 from, qint64 to) {
                for (qint64 i = from; i < to; ++i)
                    output[size_t(i)] = int(i) + round;
            });
            for (qint64 i = 0; i < count; ++i)
                QCOMPARE(output[size_t(i)], int(i) + round);
        }
    }

    // The helpers of a later call are threads that were there before it: a render pays no thread start.
    void helpersKept()
    {
        constexpr int slices = 4;
        setParallelSlicesLimit(slices);
        for (int call = 0; call < 3; ++call) {
            const QStringList before = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
            QVERIFY(!before.isEmpty());
            // All slices at once, so each runs on a thread of its own.
            Meeting meeting(slices);
            std::mutex lock;
            QSet<QString> ranOn;
            parallelSlices(slices, 1, [&](int, qint64, qint64) {
                meeting.arrive();
                std::lock_guard<std::mutex> guard(lock);
                ranOn.insert(QString::number(long(syscall(SYS_gettid))));
            });
            QCOMPARE(ranOn.size(), slices);
            if (call > 0) {
                for (const QString& thread : qAsConst(ranOn))
                    QVERIFY2(before.contains(thread), qPrintable(thread));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestParallelSlices)
#include "tst_parallelslices.moc"
