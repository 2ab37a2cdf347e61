/*
 * Fills in the whole pages of a caller's buffer ahead of use, piece by piece, with madvise on a
 * small pool of its own. The constructor sets up a State and queues one job, which takes pieces in
 * order until none is left, one is refused or finish() stops it. Job and warmer share the State,
 * and its counters change only under its lock.
 */
#include "pagewarmer.h"

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

struct PageWarmer::State
{
    char* begin = nullptr;
    qint64 pieceBytes = 0;
    qint64 bytes = 0;
    int pieces = 0;
    std::mutex lock;
    std::condition_variable idle;
    int next = 0;
    // Raised in the same locked section that checks stopped, so finish() sees either a piece to
    // wait for or none that can still begin.
    int active = 0;
    int done = 0;
    bool stopped = false;

    void run()
    {
        for (;;) {
            int piece;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (stopped || next >= pieces)
                    return;
                piece = next++;
                ++active;
            }
            const qint64 offset = qint64(piece) * pieceBytes;
            // The last piece may be short: of 5 MiB, piece 2 starts at 4 MiB and covers 1 MiB. The
            // lock is free meanwhile, so piecesDone() need not wait for the mapping.
            const int result = madvise(begin + offset, size_t(std::min(pieceBytes, bytes - offset)), MADV_POPULATE_WRITE);
            std::lock_guard<std::mutex> guard(lock);
            --active;
            if (result == 0)
                ++done;
            else
                stopped = true;
            idle.notify_all();
        }
    }
};

namespace {
constexpr qint64 pieceBytes = qint64(2) << 20;

// -1 until probed, then 0 or 1. Threads racing here merely probe twice, each on its own page.
std::atomic<int> support{-1};

// Its own threads: the global pool is busy with renders exactly when steps are read.
QThreadPool& warmerPool()
{
    static QThreadPool pool;
    static std::once_flag configured;
    std::call_once(configured, [] {
        pool.setMaxThreadCount(2);
        pool.setExpiryTimeout(10000);
    });
    return pool;
}
} // namespace

bool PageWarmer::supported()
{
    int known = support.load();
    if (known < 0) {
        // Older systems refuse the advice; probe once on a page of our own.
        const long page = sysconf(_SC_PAGESIZE);
        void* probe = mmap(nullptr, size_t(page), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        known = probe != MAP_FAILED && madvise(probe, size_t(page), MADV_POPULATE_WRITE) == 0 ? 1 : 0;
        if (probe != MAP_FAILED)
            munmap(probe, size_t(page));
        support = known;
    }
    return known == 1;
}

PageWarmer::PageWarmer(void* buffer, qint64 bytes, qint64 minimumBytes)
{
    if (!buffer || bytes < minimumBytes || bytes <= 0 || !supported())
        return;
    // Only whole pages inside the buffer: the advice works on pages, and the edges are the owner's.
    const quintptr page = quintptr(sysconf(_SC_PAGESIZE));
    // With 4096-byte pages, 10000 bytes at address 5000 give first 8192 and last 12288: one page.
    const quintptr first = (quintptr(buffer) + page - 1) / page * page;
    const quintptr last = (quintptr(buffer) + quintptr(bytes)) / page * page;
    if (last <= first)
        return;
    state = std::make_shared<State>();
    state->begin = reinterpret_cast<char*>(first);
    state->bytes = qint64(last - first);
    state->pieceBytes = pieceBytes;
    state->pieces = int((state->bytes + pieceBytes - 1) / pieceBytes);
    // The job holds the State itself: if it starts after the warmer is gone, it finds stopped set
    // and leaves the buffer alone.
    std::shared_ptr<State> shared = state;
    warmerPool().start([shared] { shared->run(); });
}

PageWarmer::~PageWarmer()
{
    finish();
}

void PageWarmer::finish()
{
    if (!state)
        return;
    std::unique_lock<std::mutex> guard(state->lock);
    state->stopped = true;
    state->idle.wait(guard, [this] { return state->active == 0; });
}

int PageWarmer::piecesDone() const
{
    if (!state)
        return 0;
    std::lock_guard<std::mutex> guard(state->lock);
    return state->done;
}
