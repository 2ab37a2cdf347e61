// Cost of the window statistics and the segregation analysis against plain loops over the
// same cached values, measured in the same run.
// Usage: analysisbench [folder]
#include "benchreference.h"
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "imagehandler.h"
#include "segregationsampling.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Times two library calls against plain loops over the same values and prints each ratio beside
// its target. Synthetic native files are written first, opened as a Dataset and read through the
// Cache, so that the timed rounds work on steps already fetched. Each measurement keeps the
// fastest of its rounds. The main function must set up the platform and the cache limits before
// either benchmark runs, and it deletes the generated folder last.
void put(QFile& file, const void* p)
{
    file.write(static_cast<const char*>(p), 4);
}

// A native series of steps x nx x ny x nz cells of 1 um; value(i, s) for cell i of step s.
QString writeNative(const QString& folder, int nx, int ny, int nz, int steps,
                    const std::function<float(qint64, int)>& value)
{
    QDir().mkpath(folder);
    QFile data(folder + "/run.conc");
    if (!data.open(QIODevice::WriteOnly))
        return QString();
    const qint32 n = nx * ny * nz;
    // The record length counts the time, the cell count and the values, but not the two length
    // markers around them: 512 x 1 x 512 cells give 4 * 262144 + 8 = 1048584.
    const qint32 length = 4 * n + 8;
    std::vector<float> values(size_t(n), 0.f);
    for (int s = 0; s < steps; ++s) {
        const float time = 0.5f * float(s);
        put(data, &length);
        put(data, &time);
        put(data, &n);
        for (qint64 i = 0; i < n; ++i)
            values[size_t(i)] = value(i, s);
        data.write(reinterpret_cast<const char*>(values.data()), qint64(n) * 4);
        put(data, &length);
    }
    QFile geometry(folder + "/run.geoF");
    if (!geometry.open(QIODevice::WriteOnly))
        return QString();
    const qint32 marker24 = 24, marker50 = 50;
    const float cell = 1e-4f;
    // The marker 24 is the size of the three counts and three cell sizes it encloses, 6 * 4 bytes;
    // the 50 likewise encloses the block of zero bytes written next.
    for (const void* p : {(const void*)&marker24, (const void*)&nx, (const void*)&ny, (const void*)&nz,
                          (const void*)&cell, (const void*)&cell, (const void*)&cell, (const void*)&marker24,
                          (const void*)&marker50})
        put(geometry, p);
    geometry.write(QByteArray(50, '\0'));
    put(geometry, &marker50);
    // Both QFile objects close on return, which flushes them before the caller opens the path.
    return folder + "/run.conc";
}

template <typename F>
double bestMs(int rounds, F run)
{
    // Starts above any real timing, so the first round replaces it; rounds of 5, 4 and 6 ms return
    // 4.
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        run();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// "content info 1 global complete": the statistics of the whole plane over every step.
void statistics(const QString& folder)
{
    constexpr int side = 512, steps = 100;
    // Cells run along a row first: cell 513 is column 1, row 1, and in step 2 holds sin(0.01) +
    // 0.001 + 2, about 2.011.
    const QString path = writeNative(folder + "/statistics", side, 1, side, steps, [](qint64 i, int s) {
        return std::sin(float(i % side) * 0.01f) + float(i / side) * 0.001f + float(s);
    });
    auto* dataset = new Dataset(path, 0);
    dataset->reserve();
    auto* handler = new ImageHandler(dataset, QSize(side, side));
    // Every step in memory before either loop is timed.
    for (int s = 0; s < steps; ++s) {
        CacheElement* element = Cache::getElement(dataset, s);
        if (!element) {
            std::printf("step %d could not be read\n", s);
            return;
        }
        element->release();
    }
    qint64 cells = 0;
    float minimum, maximum;
    double mean, sum, variance, deviation;
    const QString exclude;
    const double kernel = bestMs(3, [&]() {
        handler->getStatistics(false, 0, steps - 1, &cells, &minimum, &maximum, &mean, &sum, &variance, &deviation,
                               &exclude, false);
    });
    double total = 0;
    const double plain = bestMs(3, [&]() {
        // The lambda runs once per round, so without this reset the printed sum would be three
        // times too large.
        total = 0;
        for (int s = 0; s < steps; ++s) {
            // Fetched again in each round, so the plain loop's time includes the cache lookups.
            CacheElement* element = Cache::getElement(dataset, s);
            const float* values = element->getData();
            float stepSum = 0;
            for (qint64 i = 0; i < qint64(side) * side; ++i)
                stepSum += values[i];
            total += double(stepSum);
            element->release();
        }
    });
    // Printing the total also keeps the compiler from dropping the plain loop as unused work. The
    // mean comes from getStatistics, the sum from the loop.
    std::printf("statistics of %d cached steps of %dx%d: %8.1f ms, plain sum %8.1f ms, ratio %.2f (target at most 3)"
                "   [mean %g, sum %g]\n",
                steps, side, side, kernel, plain, kernel / plain, mean, total);
    delete handler;
    dataset->unreserve();
}

// The segregation analysis of one step with steps 1, 1, 1.
void segregation(const QString& folder)
{
    constexpr int side = 256;
    const QString path = writeNative(folder + "/segregation", side, side, side, 1, [](qint64 i, int) {
        // Scattered, so that the sort does real work; a few negative values are skipped.
        return float((i * 2654435761LL) % 1000003) * 1e-3f - 1.f;
    });
    auto* dataset = new Dataset(path, 0);
    dataset->reserve();
    // Held until both measurements are done, so neither time includes a cache lookup.
    CacheElement* element = Cache::getElement(dataset, 0);
    if (!element) {
        std::printf("the step could not be read\n");
        return;
    }
    const int dims[3] = {side, side, side};
    QVector<double> fractions, values;
    const double analysis = bestMs(3, [&]() { sampleSegregation(element, dims, SegregationPattern(), &fractions, &values); });
    std::vector<double> copy;
    double check = 0;
    const double reference = bestMs(3, [&]() {
        const float* data = element->getData();
        // Copied afresh each round because the sort works in place; otherwise later rounds would
        // sort sorted data. The copy and the widening to double are part of the reference time.
        copy.assign(data, data + qint64(side) * side * side);
        std::sort(copy.begin(), copy.end());
        check = 0;
        for (double v : copy)
            check += v;
    });
    element->release();
    std::printf("segregation of %d^3 cells: %8.1f ms, sort and one pass %8.1f ms, ratio %.2f (target at most 2)"
                "   [%d values, %g]\n",
                side, analysis, reference, analysis / reference, int(values.size()), check);
    dataset->unreserve();
}

} // namespace

int main(int argc, char** argv)
{
    quietPlatformWarnings();
    // Must precede the QGuiApplication, which picks its platform plugin during construction;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The own subfolder matters, because everything in it is removed at the end.
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp")) + "/analysisbench";
    // Widened before the shift, since 4 << 30 does not fit in an int. The 100 statistics steps
    // take 1 MiB of values each, far below this limit.
    Cache::setAvailable(qint64(4) << 30);
    Cache::setCacheBarrier(1.0);
    statistics(folder);
    segregation(folder);
    QDir(folder).removeRecursively();
    return 0;
}
