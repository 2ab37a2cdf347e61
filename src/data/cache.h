#ifndef CACHE_H
#define CACHE_H

#include <QString>
#include <QtGlobal>

// Process-wide limits of the time-step store; loaded from the settings at start-up.
class Cache
{
public:
    static qint64 available;      // memory limit in bytes
    static double cacheBarrier;   // largest share of the limit one step may take in memory
    static qint64 uncompress;     // compressed files above this size get a temporary copy
    static QString tempDir;       // folder under which temporary copies are made

    // The folder that stands for tempDir: an empty setting means TMPDIR, then "/tmp",
    // so copies never land in the root folder.
    static QString effectiveTempDir();
    static QString defaultTempDir();
};

#endif // CACHE_H
