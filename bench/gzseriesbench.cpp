// Time to the first image of a compressed VTK series, beside the plain series plus inflating one step;
// each new step while stepping through it, beside inflating one member into memory of the kind the cache
// gives a step; and what the temporary folder holds, also when the steps are too large for the cache and
// are read on demand.
// Usage: gzseriesbench [steps] [side] [folder]
#include "benchreference.h"
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "tempcopybudget.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {
QByteArray binaryVtk(int n)
{
    const QByteArray dims = QByteArray::number(n + 1);
    QByteArray out = "# vtk DataFile Version 3.0\nt = 0 s\nBINARY\n\nDATASET STRUCTURED_POINTS\nDIMENSIONS " + dims + ' '
        + dims + ' ' + dims + "\nORIGIN 0 0 0\nSPACING 1 1 1\n\nCELL_DATA " + QByteArray::number(qint64(n) * n * n)
        + "\n\nSCALARS phi float\nLOOKUP_TABLE default\n";
    const qint64 cells = qint64(n) * n * n;
    const int start = out.size();
    out.resize(int(start + 4 * cells));
    quint32 x = 1;
    uchar* p = reinterpret_cast<uchar*>(out.data()) + start;
    for (qint64 i = 0; i < cells; ++i) {
        x = x * 1664525u + 1013904223u;
        const float v = std::floor(std::sin(double(i % 4096) * 0.01) * 20.0f) + float(x >> 28) * 0.001f;
        qToBigEndian(v, p + 4 * i);
    }
    return out;
}

// Members share one file's bytes through hard links: the scan and the first image read one member only.
bool writeSeries(const QString& folder, const QString& suffix, const QByteArray& bytes, int steps, bool packed)
{
    QDir().mkpath(folder);
    const QString first = folder + QStringLiteral("/run_1") + suffix;
    if (packed) {
        gzFile gz = gzopen(QFile::encodeName(first).constData(), "wb1");
        if (!gz || gzwrite(gz, bytes.constData(), unsigned(bytes.size())) != bytes.size() || gzclose(gz) != Z_OK)
            return false;
    } else {
        QFile f(first);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
    }
    for (int i = 2; i <= steps; ++i) {
        const QString name = folder + QStringLiteral("/run_%1").arg(i) + suffix;
        if (::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData()) != 0)
            return false;
    }
    return true;
}

double best(const std::function<void()>& run)
{
    double bestSeconds = 1e30;
    for (int i = 0; i < 3; ++i) {
        Cache::reset();
        FileManager::clearTempFiles();
        QElapsedTimer t;
        t.start();
        run();
        bestSeconds = std::min(bestSeconds, double(t.nsecsElapsed()) * 1e-9);
    }
    return bestSeconds;
}

// Opens the series and brings its first step into memory; false when either fails.
bool firstImage(const QString& path, int* steps)
{
    auto* ds = new Dataset(path, 0);
    if (!ds->isValid()) {
        delete ds;
        return false;
    }
    ds->reserve();
    *steps = ds->getElementCount();
    CacheElement* e = Cache::getElement(ds, 0);
    const bool ok = e && e->isInMemory();
    if (e)
        e->release();
    ds->unreserve();
    return ok;
}

// Files and bytes below folder.
QPair<int, qint64> filesIn(const QString& folder)
{
    QPair<int, qint64> found{0, 0};
    std::function<void(const QString&)> walk = [&](const QString& f) {
        const QDir dir(f);
        for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden)) {
            ++found.first;
            found.second += file.size();
        }
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            walk(f + QLatin1Char('/') + sub);
    };
    walk(folder);
    return found;
}

// Steps 1 to the end one after another, as a user steps through; seconds per step, and the most
// files and bytes the temporary folder held after any step. With inflate given, each member is also
// inflated right after its step is read, so both meet the same load; that is the seconds per member.
// It lands in memory the cache's own allocation gives, kept until the end as the cache keeps its steps:
// a fresh buffer of small pages pays page faults the step does not, and memory just given back would
// pay none. hugePages tells whether the system backs that memory with huge pages. False when a step
// cannot be read.
bool stepThrough(const QString& path, bool inMemory, const QString& temp, double* perStep, QPair<int, qint64>* most,
                 qint64 stepBytes = 0, double* inflate = nullptr, bool* hugePages = nullptr)
{
    std::vector<std::unique_ptr<float[], void (*)(float*)>> members;
    auto* ds = new Dataset(path, 0);
    if (!ds->isValid()) {
        delete ds;
        return false;
    }
    ds->reserve();
    bool ok = true;
    QElapsedTimer t;
    t.start();
    double reading = 0;
    *most = {0, 0};
    for (int k = 1; k < ds->getElementCount() && ok; ++k) {
        t.restart();
        CacheElement* e = Cache::getElement(ds, k);
        ok = e && e->isInMemory() == inMemory && !std::isnan(e->getValue(1, 1, 1));
        reading += double(t.nsecsElapsed()) * 1e-9;
        if (e)
            e->release();
        if (inflate) {
            const QString member
                = ds->getFilename(true).replace(QStringLiteral("run_1."), QStringLiteral("run_%1.").arg(k + 1));
            t.restart();
            bool huge = false;
            members.emplace_back(CacheElement::allocateValues((stepBytes + 3) / 4, nullptr, &huge),
                                 CacheElement::freeValues);
            ok = ok && members.back()
                && inflateInto(member, reinterpret_cast<unsigned char*>(members.back().get()), stepBytes) == stepBytes;
            *inflate += double(t.nsecsElapsed()) * 1e-9;
            if (hugePages)
                *hugePages = huge;
        }
        const QPair<int, qint64> now = filesIn(temp);
        most->first = std::max(most->first, now.first);
        most->second = std::max(most->second, now.second);
    }
    *perStep = reading / std::max(1, ds->getElementCount() - 1);
    if (inflate)
        *inflate /= std::max(1, ds->getElementCount() - 1);
    ds->unreserve();
    Cache::reset();
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    const int steps = argc > 1 ? std::atoi(argv[1]) : 20;
    const int n = argc > 2 ? std::atoi(argv[2]) : 256;
    const QString folder = (argc > 3 ? QString::fromLocal8Bit(argv[3]) : QStringLiteral("/tmp"))
        + QStringLiteral("/gzseriesbench");
    QDir(folder).removeRecursively();
    Cache::setAvailable(qint64(4) << 30);
    Cache::setCacheBarrier(1.0);
    Cache::setTempDir(folder + QStringLiteral("/temp"));
    QDir().mkpath(folder + QStringLiteral("/temp"));

    std::printf("Making %d steps of %d^3 floats in %s ...\n", steps, n, qPrintable(folder));
    const QByteArray bytes = binaryVtk(n);
    if (!writeSeries(folder + QStringLiteral("/plain"), QStringLiteral(".vtk"), bytes, steps, false)
        || !writeSeries(folder + QStringLiteral("/packed"), QStringLiteral(".vtk.gz"), bytes, steps, true)) {
        std::printf("cannot write the files\n");
        return 1;
    }
    const QString plainFirst = folder + QStringLiteral("/plain/run_1.vtk");
    const QString packedFirst = folder + QStringLiteral("/packed/run_1.vtk.gz");

    bool ok = true;
    int plainSteps = 0, packedSteps = 0;
    const double tPlain = best([&] { ok = firstImage(plainFirst, &plainSteps) && ok; });
    const double tInflate = best([&] { freshInflate(packedFirst, bytes.size()); });
    QPair<int, qint64> tempFiles;
    const double tPacked = best([&] {
        ok = firstImage(packedFirst, &packedSteps) && ok;
        tempFiles = filesIn(folder + QStringLiteral("/temp"));
    });
    FileManager::clearTempFiles();
    if (!ok || plainSteps != steps || packedSteps != steps) {
        std::printf("opening failed (%d and %d steps)\n", plainSteps, packedSteps);
        return 1;
    }
    const double reference = tPlain + tInflate;
    std::printf("plain series, first image:                %8.1f ms\n", tPlain * 1e3);
    std::printf("inflating one step into a fresh buffer:   %8.1f ms\n", tInflate * 1e3);
    std::printf("reference (the two together):            %8.1f ms\n", reference * 1e3);
    std::printf("compressed series, first image:           %8.1f ms, %.2fx the reference (target at most 1.5x): %s\n",
                tPacked * 1e3, tPacked / reference, tPacked <= 1.5 * reference ? "met" : "MISSED");
    std::printf("temporary files after the first image:    %8d      (target 0: steps in memory need none): %s\n",
                tempFiles.first, tempFiles.first == 0 ? "met" : "MISSED");

    // Every step fits the cache: each is inflated straight into its memory.
    double perStep = 0, perMember = 0;
    QPair<int, qint64> most;
    bool memberHuge = false;
    if (!stepThrough(packedFirst, true, folder + QStringLiteral("/temp"), &perStep, &most, bytes.size(), &perMember,
                     &memberHuge)) {
        std::printf("stepping through the compressed series failed\n");
        return 1;
    }
    std::printf("inflating each member after its step:    %8.1f ms into memory allocated as the cache does (huge "
                "pages: %s)\n", perMember * 1e3, memberHuge ? "yes" : "no");
    std::printf("a new step of the compressed series:      %8.1f ms, %.2fx inflating that member (target at most "
                "1.15x): %s\n", perStep * 1e3, perStep / perMember, perStep <= 1.15 * perMember ? "met" : "MISSED");
    std::printf("temporary files while stepping through:   %8d, %.1f MB (target 0): %s\n", most.first,
                double(most.second) * 1e-6, most.first == 0 ? "met" : "MISSED");

    // Steps above the cache's share for one step are read on demand, each from a copy; the copies
    // share the cache's memory limit, beyond it only while readers hold them.
    const qint64 stepBytes = bytes.size();
    Cache::setAvailable(4 * stepBytes);
    Cache::setCacheBarrier(0.125);
    if (!stepThrough(packedFirst, false, folder + QStringLiteral("/temp"), &perStep, &most)) {
        std::printf("stepping through the compressed series on demand failed\n");
        return 1;
    }
    const QPair<int, qint64> left = filesIn(folder + QStringLiteral("/temp"));
    const qint64 bound = Cache::available() + qint64(FileManager::maxOpenCursors + 1) * stepBytes;
    std::printf("steps read on demand, copies on disk:     %8d at most, %.1f MB; %d left, %.1f MB (limit %.1f MB + "
                "copies held by open readers, at most %d): %s\n",
                most.first, double(most.second) * 1e-6, left.first, double(left.second) * 1e-6,
                double(Cache::available()) * 1e-6, FileManager::maxOpenCursors,
                most.second <= bound ? "met" : "MISSED");
    FileManager::clearTempFiles();
    QDir(folder).removeRecursively();
    return 0;
}
