// Cost of writing a contour file of ten values for a 1024x1024 step, beside the ten isoline
// computations it is made of. Target: the file takes at most 1.5 times the computations.
// Usage: contourbench [folder]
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

QString writeNative(const QString& folder)
{
    QDir().mkpath(folder);
    QByteArray data;
    const qint32 n = side * side, length = 4 * n + 8;
    const float time = 0;
    auto put = [&data](const void* p) { data.append(static_cast<const char*>(p), 4); };
    put(&length);
    put(&time);
    put(&n);
    for (int i = 0; i < n; ++i) {
        const float v = std::sin(float(i % side) * 0.013f) * std::cos(float(i / side) * 0.021f)
            + 0.3f * std::sin(float(i % side + i / side) * 0.005f);
        put(&v);
    }
    put(&length);
    QFile f(folder + "/run.conc");
    f.open(QIODevice::WriteOnly);
    f.write(data);
    QByteArray geometry;
    const qint32 m24 = 24, m50 = 50, one = 1, count = side;
    const float cell = 1e-4f;
    for (const void* p : {(const void*)&m24, (const void*)&count, (const void*)&one, (const void*)&count,
                          (const void*)&cell, (const void*)&cell, (const void*)&cell, (const void*)&m24, (const void*)&m50})
        geometry.append(static_cast<const char*>(p), 4);
    geometry.append(QByteArray(50, '\0'));
    geometry.append(reinterpret_cast<const char*>(&m50), 4);
    QFile g(folder + "/run.geoF");
    g.open(QIODevice::WriteOnly);
    g.write(geometry);
    return folder + "/run.conc";
}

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
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp")) + "/contourbench";
    Cache::setAvailable(qint64(1) << 30);
    Cache::setCacheBarrier(1.0);
    auto* ds = new Dataset(writeNative(folder), 0);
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
