// Pictures of a gzip native file whose steps are too large for the cache's share of one step, with the
// default settings: the file is below the size that gets a temporary copy, so each step is inflated on
// the fly as it is read on demand. The first picture (opening included) against inflating the whole file
// once; each further picture (the other step, a new depth) against inflating that step once.
// Usage: gzdemandbench [folder]
#include "benchreference.h"
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "imagehandler.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>
#include <zlib.h>

namespace {
constexpr int nx = 260, ny = 256, nz = 256, steps = 2;
constexpr double mega = 1e6;

// One step as the native file holds it: a smooth field with some noise, as a phase-field result
// compresses, shifted per step so that the steps differ.
std::vector<uchar> nativeStep(int step)
{
    const qint32 n = nx * ny * nz, length = 4 * n + 8;
    const float time = float(step);
    std::vector<uchar> out(4 * size_t(n) + 16);
    uchar* p = out.data();
    qToLittleEndian(length, p);
    qToLittleEndian(time, p + 4);
    qToLittleEndian(n, p + 8);
    quint32 x = 1 + quint32(step);
    for (qint64 i = 0; i < n; ++i) {
        x = x * 1664525u + 1013904223u;
        const float v = std::floor(std::sin(double((i + 97 * step) % 4096) * 0.01) * 20.0f) + float(x >> 28) * 0.001f;
        qToLittleEndian(v, p + 12 + 4 * i);
    }
    qToLittleEndian(length, p + 12 + 4 * qint64(n));
    return out;
}

bool writeGzip(const QString& path, const std::vector<const std::vector<uchar>*>& parts)
{
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb6");
    if (!gz)
        return false;
    bool ok = true;
    for (const std::vector<uchar>* part : parts)
        ok = ok && gzwrite(gz, part->data(), unsigned(part->size())) == int(part->size());
    return gzclose(gz) == Z_OK && ok;
}

double seconds(const std::function<void()>& run)
{
    QElapsedTimer t;
    t.start();
    run();
    return double(t.nsecsElapsed()) * 1e-9;
}

double best(const std::function<void()>& run)
{
    double b = 1e30;
    for (int i = 0; i < 3; ++i)
        b = std::min(b, seconds(run));
    return b;
}

int filesIn(const QString& folder)
{
    int n = 0;
    std::function<void(const QString&)> walk = [&](const QString& f) {
        const QDir dir(f);
        n += dir.entryList(QDir::Files | QDir::Hidden).size();
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            walk(f + QLatin1Char('/') + sub);
    };
    walk(folder);
    return n;
}

const char* verdict(bool met)
{
    return met ? "met" : "MISSED";
}
} // namespace

int main(int argc, char** argv)
{
    quietPlatformWarnings();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp"))
        + QStringLiteral("/gzdemandbench");
    QDir(folder).removeRecursively();
    QDir().mkpath(folder + QStringLiteral("/temp"));
    // The cache's limits stay as the program starts with them; only the copies' folder is our own.
    Cache::setTempDir(folder + QStringLiteral("/temp"));

    const QString path = folder + QStringLiteral("/run.conc");
    const QString second = folder + QStringLiteral("/second.gz");
    {
        std::printf("Making %d steps of %d x %d x %d floats in %s ...\n", steps, nx, ny, nz, qPrintable(folder));
        const std::vector<uchar> first = nativeStep(0), other = nativeStep(1);
        QFile g(folder + QStringLiteral("/run.geoF"));
        const QByteArray grid = nativeGeometry(nx, ny, nz);
        if (!writeGzip(path, {&first, &other}) || !writeGzip(second, {&other}) || !g.open(QIODevice::WriteOnly)
            || g.write(grid) != grid.size()) {
            std::printf("cannot write the files\n");
            return 1;
        }
    }
    const qint64 packed = QFile(path).size();
    const qint64 stepBytes = qint64(nx) * ny * nz * 4;
    const Cache::Limits limits = Cache::limits();
    const bool onTheFly = packed <= limits.uncompress;
    std::printf("gzip file %.1f MB (a copy above %.1f MB), step %.1f MB (the cache's share of one step %.1f MB); "
                "MB = 10^6 bytes\n", double(packed) / mega, double(limits.uncompress) / mega,
                double(stepBytes) / mega, double(limits.available) * limits.cacheBarrier / mega);

    const double wholeInflate = best([&] { rawInflate(path); });
    const double stepInflate = best([&] { rawInflate(second); });

    // A window of the default plane (x and z at y = 0), larger than the plane: each cell row is
    // several pixel rows.
    const QSize viewport(800, 700);
    Dataset* ds = nullptr;
    std::unique_ptr<ImageHandler> h;
    std::unique_ptr<QImage> image;
    const int restartsBefore = FileManager::uncachedRestartsOnThisThread();
    const double open = seconds([&] {
        ds = new Dataset(path, 0);
        if (!ds->isValid())
            return;
        ds->reserve();
        h.reset(new ImageHandler(ds, viewport));
        image.reset(h->getImage());
    });
    if (!ds || !ds->isValid() || !image || image->isNull() || ds->getElementCount() != steps) {
        std::printf("opening failed\n");
        return 1;
    }
    const int restartsFirst = FileManager::uncachedRestartsOnThisThread() - restartsBefore;
    bool readOnDemand = false;
    if (CacheElement* e = Cache::getElement(ds, 0)) {
        readOnDemand = !e->isInMemory();
        e->release();
    }
    const int copies = filesIn(folder + QStringLiteral("/temp"));
    std::printf("read on demand: %s; inflated on the fly: %s; temporary copies: %d\n", readOnDemand ? "yes" : "NO",
                onTheFly ? "yes" : "NO", copies);
    std::printf("image %d x %d of a %d x %d plane\n\n", h->getImageSize().width(), h->getImageSize().height(), nx, nz);

    std::printf("%-40s %9.1f ms (reference)\n", "inflating the whole file once:", wholeInflate * 1e3);
    std::printf("%-40s %9.1f ms, %.2fx the reference (target at most 4x): %s; step read again from its start "
                "%d times\n", "opening it and the first picture:", open * 1e3, open / wholeInflate,
                verdict(open <= 4 * wholeInflate), restartsFirst);
    std::printf("%-40s %9.1f ms (reference)\n", "inflating one step once:", stepInflate * 1e3);

    struct Change
    {
        const char* name;
        std::function<bool()> apply;
    };
    const Change changes[] = {
        {"the other step", [&] { return h->setTimestep(1); }},
        {"a new depth", [&] { return h->setDepth(ny / 2); }},
    };
    for (const Change& change : changes) {
        if (!change.apply()) {
            std::printf("%s cannot be shown\n", change.name);
            return 1;
        }
        const int before = FileManager::uncachedRestartsOnThisThread();
        const double t = seconds([&] { image.reset(h->getImage()); });
        if (!image || image->isNull()) {
            std::printf("the picture of %s failed\n", change.name);
            return 1;
        }
        std::printf("%-40s %9.1f ms, %.2fx the reference (target at most 2x): %s; step read again from its start "
                    "%d times\n", qPrintable(QStringLiteral("picture of %1:").arg(QLatin1String(change.name))),
                    t * 1e3, t / stepInflate, verdict(t <= 2 * stepInflate),
                    FileManager::uncachedRestartsOnThisThread() - before);
    }
    std::printf("temporary copies at the end: %d\n", filesIn(folder + QStringLiteral("/temp")));
    image.reset();
    h.reset();
    ds->unreserve();
    Cache::reset();
    FileManager::clearTempFiles();
    QDir(folder).removeRecursively();
    return 0;
}
