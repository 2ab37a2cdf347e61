#ifndef CACHE_H
#define CACHE_H

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <mutex>

class CacheElement;
class Dataset;

// The process-wide store of time steps, kept under a memory limit.
// Nobody ever waits while holding elementMutex: reads of steps and waits for a busy
// element happen outside it.
class Cache
{
public:
    // Locked for the caller, or null when the step does not exist or cannot be loaded.
    static CacheElement* getElement(Dataset* dataset, int step);
    // Locked for the caller only when the step is held in memory, read and free now; never
    // waits and never reads a file. Null otherwise.
    static CacheElement* tryGetElement(Dataset* dataset, int step);
    // False when the element is in use; it stays then.
    static bool removeElement(quint64 id);
    // Takes the element out of the cache at once; one in use is deleted by its last user.
    static void discardElement(quint64 id);
    // Removes every element not in use.
    static void reset();
    static bool hasElement(quint64 id);
    static qint64 getUsed();
    static int getElementCount();

    // The settings, changed and read under the cache's lock: loaders read them while the
    // settings dialog writes them.
    struct Limits
    {
        qint64 available;    // memory limit in bytes
        double cacheBarrier; // largest share of the limit one step may take in memory
        qint64 uncompress;   // compressed files above this size get a temporary copy
    };
    static Limits limits();
    static void setLimits(const Limits& limits);
    static qint64 available();
    static double cacheBarrier();
    static qint64 uncompress();
    static void setAvailable(qint64 bytes);
    static void setCacheBarrier(double share);
    static void setUncompress(qint64 bytes);
    // The folder under which temporary copies are made, as set.
    static QString tempDir();
    static void setTempDir(const QString& folder);

    // The folder that stands for tempDir: an empty setting means TMPDIR, then "/tmp",
    // so copies never land in the root folder.
    static QString effectiveTempDir();
    static QString defaultTempDir();

    // Test seam: asked as a step is about to be read; false acts as an allocation that fails
    // while the step is read.
    static std::function<bool()> readCheck;
    // Test seam: asked before the buffer of a step to be held in memory is taken; false acts as an
    // allocation of it that fails.
    static std::function<bool()> bufferCheck;

private:
    // Under elementMutex: true when a step of size bytes is to be held in memory.
    static bool freeMemory(qint64 size);
    // Under elementMutex: room can be made for size bytes; idle, when given, must not be in use.
    static bool canHoldInMemory(qint64 size, CacheElement* idle);
    // A placeholder whose read failed: out of the list, and its waiters let go.
    static void abandon(CacheElement* element);

    static QList<CacheElement*> elements;
    static qint64 used;
    static Limits current;
    static QString temporaryFolder;
    static std::mutex elementMutex;
};

#endif // CACHE_H
