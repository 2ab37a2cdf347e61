#include "parallelslices.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {
std::atomic<int> threadLimit{0};
}

void setParallelSlicesLimit(int threads)
{
    threadLimit = std::max(0, threads);
}

int parallelSliceCount(qint64 count, qint64 minimumSlice)
{
    if (count <= 0)
        return 0;
    const int limit = threadLimit.load();
    const qint64 cores = limit > 0 ? limit : qint64(std::max(1u, std::thread::hardware_concurrency()));
    const qint64 slices = std::max<qint64>(1, std::min(cores, count / std::max<qint64>(1, minimumSlice)));
    // Slices of equal length: fewer when the last would be empty.
    const qint64 each = (count + slices - 1) / slices;
    return int((count + each - 1) / each);
}

namespace {
// One call's slices: whoever takes a number runs that slice, so the caller can run them all when no
// pool thread is free (no wait on a busy pool, nested calls included).
struct SliceRun
{
    std::function<void(int, qint64, qint64)> const* body = nullptr;
    qint64 count = 0;
    qint64 each = 0;
    int slices = 0;
    std::atomic<int> next{0};
    std::mutex doneLock;
    std::condition_variable allDone;
    int done = 0;

    bool runOne()
    {
        const int s = next.fetch_add(1);
        if (s >= slices)
            return false;
        (*body)(s, s * each, std::min(count, (s + 1) * each));
        std::lock_guard<std::mutex> lock(doneLock);
        if (++done == slices)
            allDone.notify_all();
        return true;
    }
};
}

void parallelSlices(qint64 count, qint64 minimumSlice, const std::function<void(int, qint64, qint64)>& body)
{
    const int slices = parallelSliceCount(count, minimumSlice);
    if (slices <= 1) {
        if (slices == 1)
            body(0, 0, count);
        return;
    }
    // Helpers come from Qt's pool: a render calls this several times, and starting threads per call
    // costs about as much as the work of a slice.
    auto run = std::make_shared<SliceRun>();
    run->body = &body;
    run->count = count;
    run->each = (count + slices - 1) / slices;
    run->slices = slices;
    QThreadPool* pool = QThreadPool::globalInstance();
    for (int s = 1; s < slices; ++s)
        pool->start([run] { run->runOne(); });
    while (run->runOne()) {
    }
    // A helper that takes no number never touches body, so only the slices taken must end.
    std::unique_lock<std::mutex> lock(run->doneLock);
    run->allDone.wait(lock, [&] { return run->done == run->slices; });
}
