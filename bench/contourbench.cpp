// Cost of writing a contour file of ten values for a 1024x1024 step, beside the ten isoline
// computations it is made of. Target: the file takes at most 1.5 times the computations.
// Usage: contourbench [folder]
#include "benchreference.h"
#include "cache.h"
#include "contourfile.h"
#include "dataset.h"
#include "imagehandler.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace {
constexpr int side = 1024;

// The thread's processor time: other programs on a busy machine then slow neither side.
double threadMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

template <typename F>
double elapsedMs(F f)
{
    const double start = threadMs();
    f();
    return threadMs() - start;
}
} // namespace

int main(int argc, char** argv)
{
    quietPlatformWarnings();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp")) + "/contourbench";
    Cache::setAvailable(qint64(1) << 30);
    Cache::setCacheBarrier(1.0);
    auto* ds = new Dataset(writeNativePlane(folder, side, [](int c, int r) {
        return std::sin(float(c) * 0.013f) * std::cos(float(r) * 0.021f) + 0.3f * std::sin(float(c + r) * 0.005f);
    }), 0);
    ds->reserve();
    auto* h = new ImageHandler(ds, QSize(side, side));
    QList<float> values;
    for (int k = 0; k < 10; ++k)
        values.append(-1.1f + 0.22f * float(k) + 0.01f);

    // Interleaved rounds, best of each, so that a busy machine slows both alike.
    long long points = 0;
    const QString path = folder + "/contours.txt";
    bool ok = true;
    double computations = 1e30, file = 1e30;
    for (int round = 0; round < 11; ++round) {
        computations = std::min(computations, elapsedMs([&] {
            points = 0;
            for (const float value : values) {
                for (const QList<float>& list : h->getIsolineValues({value}, false))
                    points += list.size() / 2;
            }
        }));
        file = std::min(file, elapsedMs([&] {
            ok = ContourFile::write(h, path, QStringLiteral("run.conc"), values, false) && ok;
        }));
    }
    std::printf("%dx%d cells, %d values, %lld segment ends\n", side, side, int(values.size()), points);
    std::printf("10 isoline computations %8.2f ms\n", computations);
    std::printf("contour file            %8.2f ms  (%.2fx, target at most 1.5x)%s\n", file, file / computations,
                ok ? "" : "  WRITE FAILED");
    QFile::remove(path);
    delete h;
    ds->unreserve();
    return ok ? 0 : 1;
}
