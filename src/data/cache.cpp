#include "cache.h"

#include <QtGlobal>

qint64 Cache::available = 536870912;
double Cache::cacheBarrier = 0.125;
qint64 Cache::uncompress = 134217728;
QString Cache::tempDir = Cache::defaultTempDir();

QString Cache::defaultTempDir()
{
    const QString env = qEnvironmentVariable("TMPDIR");
    return env.isEmpty() ? QStringLiteral("/tmp") : env;
}

QString Cache::effectiveTempDir()
{
    return tempDir.isEmpty() ? defaultTempDir() : tempDir;
}
