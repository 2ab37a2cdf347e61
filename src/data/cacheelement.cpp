/*
 * Holds one time step's values, either in a buffer or behind a file cursor, and settles who may
 * use the element and who deletes it. The cache pins an element, finishLoading publishes how its
 * read ended, lock turns the pin into a use, and release ends that use. Once the element is
 * shared, these state changes happen under its mutex, and waiters sleep on its condition variable.
 * Reading values takes no lock, so it relies on the caller holding the element. Buffers come from
 * allocateValues, which can reuse one evicted buffer kept per thread.
 */
#include "cacheelement.h"

#include "dataset.h"
#include "filemanager.h"

#include <QFile>

#include <algorithm>
#include <cfloat>
#include <cstdlib>
#include <sys/mman.h>
#include <chrono>
#include <cmath>
#include <limits>

std::atomic<quint64> CacheElement::idCounter{0};
std::atomic<quint64> CacheElement::lastUsedCounter{0};
thread_local float* CacheElement::spare = nullptr;
thread_local qint64 CacheElement::spareCount = 0;

// The range starts inverted, which getMin and getMax take to mean that no scan has been made yet.
CacheElement::CacheElement(const DatasetRecord& record)
    : minimum(FLT_MAX), maximum(-FLT_MAX),
      nx(record.nx), ny(record.ny), nz(record.nz), dx(record.dx), dy(record.dy), dz(record.dz)
{
}

CacheElement::~CacheElement()
{
    if (cursor)
        FileManager::closeUncached(this);
}

quint64 CacheElement::reserveId()
{
    // Incrementing before returning makes the first id 1, so 0 stays free to mean "no such step",
    // as Dataset::getElementId uses it.
    return ++idCounter;
}

quint64 CacheElement::usedIds()
{
    return idCounter.load();
}

float CacheElement::getValue(int x, int y, int z)
{
    if (x < 0 || y < 0 || z < 0 || x >= nx || y >= ny || z >= nz)
        return std::numeric_limits<float>::quiet_NaN();
    // With nx = 4 and ny = 3, the point (1, 2, 1) is at 1 + 4 * (2 + 3 * 1) = 21. Widening to
    // size_t first keeps large grids from overflowing int.
    if (data)
        return data[size_t(x) + size_t(nx) * (size_t(y) + size_t(ny) * size_t(z))];
    return FileManager::getUncachedValue(this, x, y, z);
}

bool CacheElement::copyValues(float* values)
{
    if (data) {
        std::copy(data.get(), data.get() + size_t(nx) * size_t(ny) * size_t(nz), values);
        return true;
    }
    return FileManager::readUncachedValues(this, values);
}

void CacheElement::scanRange()
{
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x) {
                const float v = getValue(x, y, z);
                // NaN fails both comparisons, so unreadable values leave the range alone. If every
                // value is NaN, the range stays inverted and the next request scans again.
                if (v < minimum)
                    minimum = v;
                if (v > maximum)
                    maximum = v;
            }
}

quint64 CacheElement::valuesRead() const
{
    return !data && cursor ? cursor->valuesRead : 0;
}

bool CacheElement::readFailed() const
{
    return !data && cursor && cursor->failedAt >= 0;
}

void CacheElement::forgetRange()
{
    minimum = FLT_MAX;
    maximum = -FLT_MAX;
}

float CacheElement::getMin()
{
    // Only an on-demand step is scanned, and one pass fills both ends of the range; a step in
    // memory keeps what setData was given.
    if (!data && minimum == FLT_MAX && nz >= 1)
        scanRange();
    return minimum;
}

float CacheElement::getMax()
{
    if (!data && maximum == -FLT_MAX && nz >= 1)
        scanRange();
    return maximum;
}

namespace {
// Whether the system gives huge pages to memory that asks for them; it may be set to never.
bool hugePagesOnRequest()
{
    static const bool granted = [] {
        QFile f(QStringLiteral("/sys/kernel/mm/transparent_hugepage/enabled"));
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray mode = f.readAll();
        return mode.contains("[always]") || mode.contains("[madvise]");
    }();
    return granted;
}
} // namespace

float* CacheElement::allocateValues(qint64 count, bool* fresh, bool* hugePages)
{
    if (fresh)
        *fresh = false;
    if (hugePages)
        *hugePages = false;
    // The upper bound keeps the multiplication by sizeof(float) below from wrapping to a small
    // size.
    if (count <= 0 || quint64(count) > std::numeric_limits<size_t>::max() / sizeof(float))
        return nullptr;
    // Ownership moves to the caller, so spare is cleared; spareCount means nothing while spare is
    // null.
    if (spare && spareCount == count) {
        float* values = spare;
        spare = nullptr;
        return values;
    }
    if (fresh)
        *fresh = true;
    const size_t bytes = size_t(count) * sizeof(float);
    // Large steps on huge pages: a fresh 64 MiB buffer otherwise costs thousands of page
    // faults, which dominate reading the step from a file in the page cache.
    constexpr size_t hugePage = size_t(2) << 20;
    if (bytes >= 2 * hugePage) {
        void* p = nullptr;
        // Rounds up to whole huge pages: 5000000 bytes become 3 * 2097152 = 6291456.
        const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        if (posix_memalign(&p, hugePage, rounded) == 0) {
            // This is only a hint: when it is refused, the buffer is still usable on ordinary
            // pages.
            const bool advised = madvise(p, rounded, MADV_HUGEPAGE) == 0;
            if (hugePages)
                *hugePages = advised && hugePagesOnRequest();
            return static_cast<float*>(p);
        }
        return nullptr;
    }
    return static_cast<float*>(std::malloc(bytes));
}

void CacheElement::freeValues(float* values)
{
    // Memory from both malloc and posix_memalign may go to free, so the deleter need not know
    // which path allocated it.
    std::free(values);
}

void CacheElement::keepSpare(float* values, qint64 count)
{
    dropSpare();
    spare = values;
    spareCount = count;
}

void CacheElement::dropSpare()
{
    freeValues(spare);
    spare = nullptr;
}

void CacheElement::setData(float* values, float min, float max)
{
    data.reset(values);
    minimum = min;
    maximum = max;
}

std::shared_ptr<const void> CacheElement::derived(const void* kind)
{
    std::lock_guard<std::mutex> guard(derivedMutex);
    for (const auto& entry : derivedValues)
        if (entry.first == kind)
            return entry.second;
    return nullptr;
}

std::shared_ptr<const void> CacheElement::keepDerived(const void* kind, std::shared_ptr<const void> value)
{
    std::lock_guard<std::mutex> guard(derivedMutex);
    // Two users may derive the same thing at once; the first one stored wins and both end up
    // sharing it.
    for (const auto& entry : derivedValues)
        if (entry.first == kind)
            return entry.second;
    derivedValues.emplace_back(kind, std::move(value));
    return derivedValues.back().second;
}

void CacheElement::setCursor(UncachedData* c)
{
    cursor = c;
}

bool CacheElement::closeReaderIfIdle()
{
    std::lock_guard<std::mutex> guard(mutex);
    // busy covers the first read and every user of an on-demand element: the only times
    // the cursor is touched.
    if (busy)
        return false;
    if (cursor)
        FileManager::closeReader(cursor);
    return true;
}

void CacheElement::pin()
{
    std::lock_guard<std::mutex> guard(mutex);
    ++pins;
}

bool CacheElement::lock()
{
    bool deleteMe = false;
    bool ok;
    {
        std::unique_lock<std::mutex> guard(mutex);
        // An element read on demand admits one user at a time: its cursor has one position.
        changed.wait(guard, [this] { return !busy || failed; });
        // The pin is dropped under the same hold of the mutex that raises lockCount, so no other
        // thread sees the element as unused in between.
        --pins;
        ok = !failed;
        if (ok) {
            lastUsed = ++lastUsedCounter;
            ++lockCount;
            if (!data) {
                busy = true;
                // Its file may have been rewritten since the last user: looked at with the first value.
                if (cursor)
                    cursor->newUse = true;
            }
        } else {
            // After a failed read each waiter only gives up its pin, and the one that leaves no
            // other user behind deletes the element.
            deleteMe = orphaned && !inUseLocked();
        }
    }
    // Deletion waits until the guard is gone, because the mutex it unlocks is a member of this
    // element.
    if (deleteMe)
        delete this;
    return ok;
}

void CacheElement::release()
{
    bool deleteMe;
    {
        std::lock_guard<std::mutex> guard(mutex);
        --lockCount;
        // Lets the next waiter in on an on-demand step; with values in memory, lock never set
        // busy.
        if (!data)
            busy = false;
        deleteMe = orphaned && !inUseLocked();
        // Under the lock: once it is let go, the cache may delete this element at any time.
        changed.notify_all();
    }
    if (deleteMe)
        delete this;
}

void CacheElement::finishLoading(bool ok)
{
    {
        std::lock_guard<std::mutex> guard(mutex);
        busy = false;
        failed = !ok;
        // Set only after a successful read that left no buffer, so the cache can later try to move
        // the step into memory.
        readOnDemand = ok && !data;
        if (!ok)
            orphaned = true; // the last waiter deletes it
        changed.notify_all();
    }
}

bool CacheElement::orphan()
{
    std::lock_guard<std::mutex> guard(mutex);
    orphaned = true;
    // True hands deletion to the caller; otherwise the last release, or the last failed lock, does
    // it.
    return !inUseLocked();
}

bool CacheElement::isLocked(int ms)
{
    std::unique_lock<std::mutex> guard(mutex);
    // wait_for returns the predicate's final value, so a timeout with the element still in use
    // gives true.
    return !changed.wait_for(guard, std::chrono::milliseconds(ms), [this] { return !inUseLocked(); });
}
