#ifndef PARALLELSLICES_H
#define PARALLELSLICES_H

#include <QtGlobal>

#include <functional>

// How many slices parallelSlices cuts [0, count) into: each at least minimumSlice long (but for the last),
// at most one per core.
int parallelSliceCount(qint64 count, qint64 minimumSlice);
// Runs body(slice, begin, end) over those consecutive slices on the caller's thread and helper threads
// kept for all calls, each slice once; returns when all are done. The slices must not depend on each other.
// When a slice throws, the slices not yet begun are left out and the first exception is thrown here once
// every slice begun has ended.
void parallelSlices(qint64 count, qint64 minimumSlice, const std::function<void(int, qint64, qint64)>& body);
// At most this many threads from now on; 0 restores the number of cores. For timing tools.
void setParallelSlicesLimit(int threads);

#endif // PARALLELSLICES_H
