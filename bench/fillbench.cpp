// Cost of filling a window's per-pixel values: the plain dataset and formulas over three, each beside a
// plain loop over the same step memory.
// Usage: fillbench [folder]
#include "benchreference.h"
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "imagehandler.h"
#include "parallelslices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {
// One step holds side * side = 1048576 floats, 4 MiB, and the window is asked for at the same
// size.
constexpr int side = 1024;

// Writes a one-step file and its geometry file into folder, creating it if needed, and returns the
// step file's path. Both files close as the function returns, before the caller opens the path.
QString writeNative(const QString& folder, const QString& name, float offset)
{
    QDir().mkpath(folder);
    QByteArray data;
    const qint32 n = side * side;
    auto put = [&data](const void* p) { data.append(static_cast<const char*>(p), 4); };
    // Bytes between the two length markers: 4 for the time, 4 for the count and 4 per value, here
    // 4 * 1048576 + 8 = 4194312. The same number has to stand before and after the record.
    const qint32 length = 4 * n + 8;
    const float time = 0;
    put(&length);
    put(&time);
    put(&n);
    for (int i = 0; i < n; ++i) {
        // Column and row come from the running index: i = 1025 is column 1, row 1, giving about
        // 0.011 + offset. The offset keeps the three datasets different.
        const float v = std::sin(float(i % side) * 0.01f) + float(i / side) * 0.001f + offset;
        put(&v);
    }
    put(&length);
    QFile f(folder + "/" + name);
    f.open(QIODevice::WriteOnly);
    f.write(data);
    QByteArray geometry;
    const qint32 marker24 = 24, marker50 = 50, one = 1, count = side;
    const float cell = 1e-4f;
    // The first record is 24 bytes between its markers: three cell counts, the middle one 1 for a
    // flat plane, and three cell sizes, 4 bytes each. The last marker opens the 50-byte record.
    for (const void* p : {(const void*)&marker24, (const void*)&count, (const void*)&one, (const void*)&count,
                          (const void*)&cell, (const void*)&cell, (const void*)&cell, (const void*)&marker24,
                          (const void*)&marker50})
        geometry.append(static_cast<const char*>(p), 4);
    geometry.append(QByteArray(50, '\0'));
    geometry.append(reinterpret_cast<const char*>(&marker50), 4);
    // The geometry file takes the name up to the first dot, so run.conc gets run.geoF beside it.
    QFile g(folder + "/" + name.section('.', 0, 0) + ".geoF");
    g.open(QIODevice::WriteOnly);
    g.write(geometry);
    return folder + "/" + name;
}

// Total nanoseconds of the fastest of five rounds; the caller divides by the pixel count.
template <typename F>
double loopNs(F f)
{
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, double(t.nsecsElapsed()));
    }
    return best;
}

// Fastest of five fills, each made after a reset so that no round finds values left by the one
// before. The image lock is held from reset to end of fill, and neither locking nor resetting is
// timed.
double nsPerPixel(ImageHandler* h)
{
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        QMutexLocker locker(h->getImageLock());
        h->resetCache();
        QElapsedTimer t;
        t.start();
        if (!h->fillCache())
            return -1;
        best = std::min(best, double(t.nsecsElapsed()));
    }
    return best / (double(h->getImageSize().width()) * h->getImageSize().height());
}
} // namespace

int main(int argc, char** argv)
{
    quietPlatformWarnings();
    // Has to be set before the application object exists, since Qt picks its platform plugin while
    // constructing it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp")) + "/fillbench";
    Cache::setAvailable(qint64(4) << 30);
    Cache::setCacheBarrier(1.0);
    // Each dataset needs its own folder because all three use the same file names.
    Dataset* a = new Dataset(writeNative(folder + "/a", "run.conc", 0), 0);
    Dataset* b = new Dataset(writeNative(folder + "/b", "run.conc", 1), 0);
    Dataset* c = new Dataset(writeNative(folder + "/c", "run.conc", 2), 0);
    for (Dataset* d : {a, b, c})
        d->reserve();

    // The references: plain loops over the same step memory into a reused buffer.
    CacheElement* ea = Cache::getElement(a, 0);
    CacheElement* eb = Cache::getElement(b, 0);
    CacheElement* ec = Cache::getElement(c, 0);
    if (!ea || !eb || !ec)
        return 1;
    // These point into the elements' memory, so the elements are released only at the end.
    const float* va = ea->getData();
    const float* vb = eb->getData();
    const float* vc = ec->getData();
    const size_t n = size_t(side) * side;
    std::vector<float> out(n);
    const double pixels = double(n);
    const double copy = loopNs([&] { std::memcpy(out.data(), va, n * sizeof(float)); }) / pixels;
    // This loop and the next spell out the formulas given to setCommand below; change them
    // together.
    const double sum = loopNs([&] {
        for (size_t i = 0; i < n; ++i)
            out[i] = va[i] + vb[i] - vc[i];
    }) / pixels;
    const double trig = loopNs([&] {
        for (size_t i = 0; i < n; ++i)
            out[i] = std::sin(va[i]) * vb[i] / (1 + vc[i] * vc[i]);
    }) / pixels;

    auto* h = new ImageHandler(a, QSize(side, side));
    std::printf("image %dx%d; cores: %u\n", h->getImageSize().width(), h->getImageSize().height(),
                std::thread::hardware_concurrency());
    auto line = [](const char* what, double ns, const char* reference, double ref, double target) {
        std::printf("%-34s %6.2f ns/pixel; %s %.2f ns/pixel; %.2fx, target at most %.0fx: %s\n", what, ns,
                    reference, ref, ns / ref, target, ns <= target * ref ? "met" : "MISSED");
    };
    // Measured before any formula is set, so a plain copy is the fair reference.
    line("window's own dataset \"a\":", nsPerPixel(h), "memcpy of its values", copy, 2);
    h->setDatasets({a, b, c}, false);
    h->setCommand("a+b-c", 0, nullptr, nullptr);
    line("formula \"a+b-c\" over three:", nsPerPixel(h), "plain loop", sum, 4);
    h->setCommand("sin(a)*b/(1+c*c)", 0, nullptr, nullptr);
    line("formula \"sin(a)*b/(1+c*c)\":", nsPerPixel(h), "plain loop", trig, 4);
    // The reference loops run on one thread, so these repeats compare the work itself without the
    // gain from several cores.
    setParallelSlicesLimit(1);
    h->setCommand("a+b-c", 0, nullptr, nullptr);
    line("  the same on one thread:", nsPerPixel(h), "plain loop", sum, 4);
    h->setCommand("sin(a)*b/(1+c*c)", 0, nullptr, nullptr);
    line("  the same on one thread:", nsPerPixel(h), "plain loop", trig, 4);
    setParallelSlicesLimit(0);
    // The handler goes before the elements and dataset reservations it worked with, and the files
    // go last.
    delete h;
    for (CacheElement* e : {ea, eb, ec})
        e->release();
    for (Dataset* d : {a, b, c})
        d->unreserve();
    QDir(folder).removeRecursively();
    return 0;
}
