#ifndef CACHEELEMENT_H
#define CACHEELEMENT_H

#include "dataset.h"

#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct UncachedData;

// The values of one time step: in memory, or read from the file on demand through a
// cursor. Obtained only locked, from Cache::getElement; every user releases it once.
class CacheElement
{
public:
    explicit CacheElement(const DatasetRecord& record);
    virtual ~CacheElement();
    CacheElement(const CacheElement&) = delete;
    CacheElement& operator=(const CacheElement&) = delete;

    quint64 getElementId() const { return elementId; }
    void setElementId(quint64 id) { elementId = id; }

    // NaN outside the grid.
    float getValue(int x, int y, int z);
    float getMin();
    float getMax();
    const float* getData() const { return data.get(); }
    // Every value, x fastest, into values (getGeoX * getGeoY * getGeoZ of them): copied when in memory,
    // else read from the file once, in order, where value-by-value reads would seek for each; what
    // cannot be read is NaN, as getValue gives it. False when there is nothing to read.
    bool copyValues(float* values);
    bool isInMemory() const { return data != nullptr; }
    // Read on demand: the values its file gave so far, and whether one failed since the file last
    // changed; a user compares the count around a pass to tell a step that gave none. In memory:
    // 0 and false. The caller holds the element locked.
    quint64 valuesRead() const;
    bool readFailed() const;
    // Read on demand, its file changed: the range is found again when next asked.
    void forgetRange();

    int getGeoX() const { return nx; }
    int getGeoY() const { return ny; }
    int getGeoZ() const { return nz; }
    float getScaleX() const { return dx; }
    float getScaleY() const { return dy; }
    float getScaleZ() const { return dz; }
    qint64 getElementSize() const { return qint64(nx) * qint64(ny) * qint64(nz) * 4; }
    quint64 getLastUsed() const { return lastUsed.load(); }

    void release();
    // In use: locked, about to be locked, or being read; waits up to ms for that to end.
    bool isLocked(int ms);

    // Values are allocated with allocateValues; setData takes them over. A buffer kept by
    // keepSpare serves this thread's next allocation of the same count; fresh, when given, tells
    // whether the buffer is new rather than that one, and hugePages whether the system maps it
    // on huge pages as asked.
    static float* allocateValues(qint64 count, bool* fresh = nullptr, bool* hugePages = nullptr);
    static void freeValues(float* values);
    static void keepSpare(float* values, qint64 count);
    static void dropSpare();
    void setData(float* values, float minimum, float maximum);
    // The step's file as it was when the values in memory were read from it.
    void setSourceStamp(const MemberStamp& stamp) { sourceStamp = stamp; }
    const MemberStamp& getSourceStamp() const { return sourceStamp; }
    void setCursor(UncachedData* cursor);
    UncachedData* getCursor() const { return cursor; }
    // Closes the file of the on-demand cursor unless a user holds or is reading this
    // element; true when it did (or there was nothing to close).
    bool closeReaderIfIdle();

    // What a user derives from the values in memory (a summary, an index), kept for the next user of the
    // same values. It goes with the element: a step read again, or read anew after a change, starts
    // without. kind tells the users apart. Null when none is kept.
    std::shared_ptr<const void> derived(const void* kind);
    // Keeps value unless one is kept for kind already; returns the one kept.
    std::shared_ptr<const void> keepDerived(const void* kind, std::shared_ptr<const void> value);

    static quint64 reserveId();
    static quint64 usedIds();

private:
    friend class Cache;

    // Cache::getElement's side of the protocol: a pin marks a user between finding the
    // element under the list lock and locking it, so it is never deleted under them.
    void scanRange();
    void pin();
    bool lock();
    void finishLoading(bool ok);
    bool inUseLocked() const { return lockCount > 0 || pins > 0 || busy; }
    // Detached from the cache: the last user deletes it. True when nobody uses it now.
    bool orphan();

    quint64 elementId = 0;
    struct ValuesDeleter
    {
        void operator()(float* values) const { freeValues(values); }
    };
    std::unique_ptr<float[], ValuesDeleter> data;
    float minimum;
    float maximum;
    std::atomic<quint64> lastUsed{0};
    std::mutex mutex;
    std::condition_variable changed;
    int lockCount = 0;
    int pins = 0;
    bool busy = false;      // being read from its file, or an on-demand element in use
    bool failed = false;
    bool orphaned = false;
    std::atomic<bool> readOnDemand{false}; // readable without the lock, unlike data
    int nx, ny, nz;
    float dx, dy, dz;
    UncachedData* cursor = nullptr;
    MemberStamp sourceStamp;
    std::mutex derivedMutex;
    std::vector<std::pair<const void*, std::shared_ptr<const void>>> derivedValues;

    static std::atomic<quint64> idCounter;
    static std::atomic<quint64> lastUsedCounter;
    static thread_local float* spare;
    static thread_local qint64 spareCount;
};

#endif // CACHEELEMENT_H
