#include "parallelslices.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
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
// helper is free (no wait on busy helpers, nested calls included).
struct SliceRun
{
    std::function<void(int, qint64, qint64)> const* body = nullptr;
    qint64 count = 0;
    qint64 each = 0;
    int slices = 0;
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::mutex doneLock;
    std::condition_variable allDone;
    int done = 0;
    std::exception_ptr failure;

    // A slice that throws still counts as done: the caller must not leave while another thread runs
    // body, and a helper must not die of it. Once one has thrown, the rest are not worth running.
    bool runOne()
    {
        const int s = next.fetch_add(1);
        if (s >= slices)
            return false;
        std::exception_ptr thrown;
        if (!failed.load(std::memory_order_relaxed)) {
            try {
                (*body)(s, s * each, std::min(count, (s + 1) * each));
            } catch (...) {
                thrown = std::current_exception();
            }
        }
        std::lock_guard<std::mutex> lock(doneLock);
        if (thrown && !failure) {
            failure = std::move(thrown);
            failed = true;
        }
        if (++done == slices)
            allDone.notify_all();
        return true;
    }
};

// Threads of our own, started once and kept: a render calls parallelSlices several times, and starting
// threads per call costs about as much as the work of a slice. The hand-off goes through std::mutex and
// std::condition_variable, which ThreadSanitizer sees; in Qt's pool it happens inside the uninstrumented
// library, and every slice's data would be reported as a race.
class SliceHelpers
{
public:
    // Never destroyed: a render may still be slicing while static objects go at exit.
    static SliceHelpers& instance()
    {
        static SliceHelpers* helpers = new SliceHelpers;
        return *helpers;
    }

    // Offers the run to wanted helpers, starting those still missing; the caller runs what none takes,
    // also when the system refuses another thread.
    void offer(const std::shared_ptr<SliceRun>& run, int wanted)
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            try {
                for (; started < wanted; ++started)
                    std::thread([this] { work(); }).detach();
            } catch (const std::system_error&) {
            } catch (const std::bad_alloc&) {
            }
            try {
                for (int i = 0; i < wanted; ++i)
                    queue.push_back(run);
            } catch (const std::bad_alloc&) {
                // Thrown on, the caller would leave while the helpers it did offer the run to use it.
            }
        }
        if (wanted == 1)
            wake.notify_one();
        else
            wake.notify_all();
    }

    // Drops what is still offered of a run whose slices are all taken.
    void withdraw(const std::shared_ptr<SliceRun>& run)
    {
        std::lock_guard<std::mutex> guard(lock);
        queue.erase(std::remove(queue.begin(), queue.end(), run), queue.end());
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            wake.wait(guard, [this] { return !queue.empty(); });
            std::shared_ptr<SliceRun> run = std::move(queue.front());
            queue.pop_front();
            guard.unlock();
            while (run->runOne()) {
            }
            run.reset();
            guard.lock();
        }
    }

    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::shared_ptr<SliceRun>> queue;
    int started = 0;
};
} // namespace

void parallelSlices(qint64 count, qint64 minimumSlice, const std::function<void(int, qint64, qint64)>& body)
{
    const int slices = parallelSliceCount(count, minimumSlice);
    if (slices <= 1) {
        if (slices == 1)
            body(0, 0, count);
        return;
    }
    auto run = std::make_shared<SliceRun>();
    run->body = &body;
    run->count = count;
    run->each = (count + slices - 1) / slices;
    run->slices = slices;
    SliceHelpers& helpers = SliceHelpers::instance();
    helpers.offer(run, slices - 1);
    while (run->runOne()) {
    }
    helpers.withdraw(run);
    // A helper that takes no number never touches body, so only the slices taken must end.
    std::exception_ptr failure;
    {
        std::unique_lock<std::mutex> lock(run->doneLock);
        run->allDone.wait(lock, [&] { return run->done == run->slices; });
        failure = run->failure;
    }
    if (failure)
        std::rethrow_exception(failure);
}
