#include "parallelslices.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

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

void parallelSlices(qint64 count, qint64 minimumSlice, const std::function<void(int, qint64, qint64)>& body)
{
    const int slices = parallelSliceCount(count, minimumSlice);
    if (slices <= 1) {
        if (slices == 1)
            body(0, 0, count);
        return;
    }
    const qint64 each = (count + slices - 1) / slices;
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(slices - 1));
    // A thread that cannot be started leaves its slice to the caller.
    int callerFrom = slices;
    for (int s = 1; s < slices; ++s) {
        try {
            helpers.emplace_back(body, s, s * each, std::min(count, (s + 1) * each));
        } catch (const std::system_error&) {
            callerFrom = s;
            break;
        }
    }
    body(0, 0, std::min(count, each));
    for (int s = callerFrom; s < slices; ++s)
        body(s, s * each, std::min(count, (s + 1) * each));
    for (std::thread& t : helpers)
        t.join();
}
