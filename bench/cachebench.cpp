// Time to bring one warm step into memory through the cache, per file kind, against a
// plain read() and a raw zlib inflate of the same files; and the scan of a long series.
// A step lands in memory just allocated, so page faults are counted too; run with
// GLIBC_TUNABLES=glibc.malloc.hugetlb=1 to see what huge pages change.
// Usage: cachebench [folder]
#include "benchreference.h"
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {
constexpr double mega = 1e6;
constexpr int seriesLength = 1000;

// A smooth field with some noise, as a phase-field result compresses.
std::vector<float> makeField(int n)
{
    std::vector<float> v(size_t(n) * size_t(n) * size_t(n));
    quint32 x = 1;
    for (size_t i = 0; i < v.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        v[i] = std::floor(std::sin(double(i % 4096) * 0.01) * 20.0f) + float(x >> 28) * 0.001f;
    }
    return v;
}

QByteArray vtkHeader(int n, bool binary)
{
    const QByteArray dims = QByteArray::number(n + 1);
    return "# vtk DataFile Version 3.0\nt = 0 s\n" + QByteArray(binary ? "BINARY" : "ASCII")
        + "\n\nDATASET STRUCTURED_POINTS\nDIMENSIONS " + dims + ' ' + dims + ' ' + dims
        + "\nORIGIN 0 0 0\nSPACING 1 1 1\n\nCELL_DATA " + QByteArray::number(qint64(n) * n * n)
        + "\n\nSCALARS phi float\nLOOKUP_TABLE default\n";
}

bool writeAll(const QString& path, const std::function<bool(FILE*)>& body)
{
    FILE* out = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!out)
        return false;
    const bool ok = body(out);
    return std::fclose(out) == 0 && ok;
}

bool writeBinaryVtk(const QString& path, int n, const std::vector<float>& v)
{
    return writeAll(path, [&](FILE* out) {
        const QByteArray header = vtkHeader(n, true);
        std::fwrite(header.constData(), 1, size_t(header.size()), out);
        std::vector<quint32> big(v.size());
        qToBigEndian<float>(v.data(), qsizetype(v.size()), big.data());
        return std::fwrite(big.data(), 4, big.size(), out) == big.size();
    });
}

bool writeAsciiVtk(const QString& path, int n, const std::vector<float>& v)
{
    return writeAll(path, [&](FILE* out) {
        const QByteArray header = vtkHeader(n, false);
        std::fwrite(header.constData(), 1, size_t(header.size()), out);
        for (size_t i = 0; i < v.size(); ++i)
            std::fprintf(out, i % 9 == 8 ? "%.7g\n" : "%.7g ", double(v[i]));
        return std::fputc('\n', out) != EOF;
    });
}

QByteArray nativeStep(int n, const std::vector<float>& v)
{
    const qint32 cells = n * n * n;
    QByteArray out;
    out.reserve(int(v.size() * 4 + 16));
    auto put = [&out](auto value) {
        uchar b[4];
        qToLittleEndian(value, b);
        out.append(reinterpret_cast<const char*>(b), 4);
    };
    put(qint32(4 * cells + 8));
    put(0.0f);
    put(cells);
    for (float f : v)
        put(f);
    put(qint32(4 * cells + 8));
    return out;
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool writeGzip(const QString& path, const QByteArray& bytes)
{
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb6");
    if (!gz)
        return false;
    const bool ok = gzwrite(gz, bytes.constData(), unsigned(bytes.size())) == bytes.size();
    return gzclose(gz) == Z_OK && ok;
}

double best(const std::function<void()>& run)
{
    double bestSeconds = 1e30;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        bestSeconds = std::min(bestSeconds, double(t.nsecsElapsed()) * 1e-9);
    }
    return bestSeconds;
}

// Bytes backed by huge pages in the mapping that holds address, as the system reports it; -1 when unknown.
qint64 hugeBytesIn(const void* address)
{
    QFile smaps(QStringLiteral("/proc/self/smaps"));
    if (!smaps.open(QIODevice::ReadOnly))
        return -1;
    const quintptr a = quintptr(address);
    bool inside = false;
    for (const QByteArray& line : smaps.readAll().split('\n')) {
        const int dash = line.indexOf('-');
        const int blank = line.indexOf(' ');
        if (dash > 0 && blank > dash && line.at(0) != 'A') {
            bool ok1 = false, ok2 = false;
            const quintptr from = quintptr(line.left(dash).toULongLong(&ok1, 16));
            const quintptr to = quintptr(line.mid(dash + 1, blank - dash - 1).toULongLong(&ok2, 16));
            if (ok1 && ok2) {
                inside = a >= from && a < to;
                continue;
            }
        }
        if (inside && line.startsWith("AnonHugePages:"))
            return line.mid(14).trimmed().split(' ').first().toLongLong() * 1024;
    }
    return -1;
}

// As a step must land: in memory just allocated, which the system maps page by page.
qint64 freshRead(const QString& path, qint64 bytes)
{
    std::unique_ptr<char[]> buffer(new char[size_t(bytes)]);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    qint64 total = 0;
    ssize_t n;
    while (total < bytes && (n = ::read(fd, buffer.get() + total, size_t(bytes - total))) > 0)
        total += n;
    ::close(fd);
    return total;
}

// As the cache asks for a step's memory: aligned to huge pages and advised to take them; the caller
// frees it. Also tells how many bytes of the buffer huge pages back, which the system may refuse.
char* freshHugeRead(const QString& path, qint64 bytes, qint64* hugeBytes = nullptr)
{
    constexpr size_t hugePage = size_t(2) << 20;
    const size_t rounded = (size_t(bytes) + hugePage - 1) / hugePage * hugePage;
    void* p = nullptr;
    if (posix_memalign(&p, hugePage, rounded) != 0)
        return nullptr;
    madvise(p, rounded, MADV_HUGEPAGE);
    char* buffer = static_cast<char*>(p);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    qint64 total = 0;
    ssize_t n;
    while (total < bytes && (n = ::read(fd, buffer + total, size_t(bytes - total))) > 0)
        total += n;
    ::close(fd);
    if (hugeBytes)
        *hugeBytes = total == bytes ? hugeBytesIn(buffer) : -1;
    return buffer;
}

// What parsing alone costs: the same numbers from text already in memory.
qint64 parseInMemory(const QString& path, size_t count)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = f.readAll();
    const char* p = text.constData() + text.indexOf("LOOKUP_TABLE default\n") + 21;
    const char* end = text.constData() + text.size();
    static std::vector<float> out;
    out.resize(count);
    size_t i = 0;
    while (i < count) {
        while (p < end && (*p == ' ' || *p == '\n'))
            ++p;
        double value = 0;
        const auto result = std::from_chars(p, end, value);
        if (result.ec != std::errc())
            break;
        out[i++] = float(value);
        p = result.ptr;
    }
    return qint64(i);
}

qint64 minorFaults()
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Bytes this process has read so far, through any call.
qint64 bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

Dataset* openDataset(const QString& path)
{
    auto* ds = new Dataset(path, 0);
    if (!ds->isValid()) {
        std::printf("cannot open %s\n", qPrintable(path));
        delete ds;
        return nullptr;
    }
    ds->reserve();
    return ds;
}

// One step of a native plane of n x n cells at time t, every value distinct per step.
QByteArray nativePlaneStep(int n, int t)
{
    const qint32 cells = n * n;
    if (n <= 0 || cells > (1 << 26))
        return QByteArray();
    QByteArray out(int(4 * cells + 16), Qt::Uninitialized);
    uchar* b = reinterpret_cast<uchar*>(out.data());
    qToLittleEndian(qint32(4 * cells + 8), b);
    qToLittleEndian(float(t), b + 4);
    qToLittleEndian(cells, b + 8);
    for (qint32 i = 0; i < cells; ++i)
        qToLittleEndian(float(t * 1000 + i % 977), b + 12 + 4 * qint64(i));
    qToLittleEndian(qint32(4 * cells + 8), b + 12 + 4 * qint64(cells));
    return out;
}

// Follows a native file that a running simulation appends to, steps steps of n x n cells: each step
// appended (as a gzip member of its own when packed), then what a step command to the newest step does,
// the series looked at again and its newest step read into memory. Seconds in all; *cached the steps
// before the newest still in the cache at the end; *ok false when a step read shows other values.
double followGrowingFile(const QString& folder, int n, int steps, bool packed, int* cached, bool* ok)
{
    const QString data = folder + QStringLiteral("/grow.phas");
    QFile::remove(data);
    *ok = writeBytes(folder + QStringLiteral("/grow.geoF"), nativeGeometry(n, n, 1));
    auto append = [&](int t) {
        const QByteArray bytes = nativePlaneStep(n, t);
        if (packed) {
            gzFile gz = gzopen(QFile::encodeName(data).constData(), "ab6");
            const bool written = gz && gzwrite(gz, bytes.constData(), unsigned(bytes.size())) == bytes.size();
            return gz && gzclose(gz) == Z_OK && written;
        }
        QFile f(data);
        return f.open(QIODevice::Append) && f.write(bytes) == bytes.size();
    };
    // A second apart, as the steps of a running simulation come: a look that tells only whole seconds
    // apart sees each of them too.
    auto stampSecond = [&](int t) {
        const timespec times[2] = {{time_t(1700000000 + t), 0}, {time_t(1700000000 + t), 0}};
        return ::utimensat(AT_FDCWD, QFile::encodeName(data).constData(), times, 0) == 0;
    };
    *ok = *ok && append(0) && stampSecond(0);
    Dataset* ds = *ok ? openDataset(data) : nullptr;
    if (!ds)
        return 0;
    if (CacheElement* e = Cache::getElement(ds, 0))
        e->release();
    QElapsedTimer clock;
    clock.start();
    for (int t = 1; t < steps && *ok; ++t) {
        *ok = append(t) && stampSecond(t);
        ds->checkFileChanged();
        const int last = ds->getElementCount() - 1;
        CacheElement* e = last == t ? Cache::getElement(ds, last) : nullptr;
        *ok = *ok && e && e->getValue(n - 1, n - 1, 0) == float(t * 1000 + (n * n - 1) % 977);
        if (e)
            e->release();
    }
    const double seconds = double(clock.nsecsElapsed()) * 1e-9;
    *cached = 0;
    for (int s = 0; s + 1 < ds->getElementCount(); ++s) {
        if (CacheElement* e = Cache::tryGetElement(ds, s)) {
            ++*cached;
            e->release();
        }
    }
    ds->unreserve();
    Cache::reset();
    QFile::remove(data);
    return seconds;
}

// Best time to fetch step 0 into memory, read again each time; checks a few values.
double timeFetch(Dataset* ds, const std::vector<float>& want, bool* ok, qint64* faults)
{
    *ok = true;
    double bestSeconds = 1e30;
    for (int i = 0; i < 3; ++i) {
        Cache::reset();
        const qint64 faultsBefore = minorFaults();
        QElapsedTimer t;
        t.start();
        CacheElement* e = Cache::getElement(ds, 0);
        const double seconds = double(t.nsecsElapsed()) * 1e-9;
        if (seconds < bestSeconds) {
            bestSeconds = seconds;
            *faults = minorFaults() - faultsBefore;
        }
        if (!e || !e->isInMemory()) {
            *ok = false;
        } else {
            const float* v = e->getData();
            for (size_t k = 0; k < want.size(); k += want.size() / 7 + 1)
                *ok = *ok && v[k] == want[k];
            *ok = *ok && v[want.size() - 1] == want.back();
        }
        if (e)
            e->release();
    }
    return bestSeconds;
}

void row(const char* what, double rate, const char* unit, const QString& note = QString())
{
    std::printf("  %-42s %9.1f %-11s %s\n", what, rate, unit, qPrintable(note));
}

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("MISSED");
}
} // namespace

int main(int argc, char** argv)
{
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp"))
        + QStringLiteral("/cachebench");
    QDir().mkpath(folder + QStringLiteral("/series"));
    Cache::setAvailable(qint64(4) << 30);
    Cache::setCacheBarrier(1.0);
    // The gzip file is inflated on the fly, never copied aside first.
    Cache::setUncompress(qint64(1) << 60);

    const int n = 256, asciiN = 128;
    const QString vtk = folder + QStringLiteral("/field.vtk");
    const QString native = folder + QStringLiteral("/field.phas");
    const QString packed = folder + QStringLiteral("/packed.phas");
    const QString ascii = folder + QStringLiteral("/text.vtk");
    std::printf("Making the files in %s ...\n", qPrintable(folder));
    const std::vector<float> field = makeField(n);
    const std::vector<float> small = makeField(asciiN);
    const QByteArray step = nativeStep(n, field);
    bool made = writeBinaryVtk(vtk, n, field) && writeBytes(native, step) && writeGzip(packed, step)
        && writeBytes(folder + QStringLiteral("/field.geoF"), nativeGeometry(n, n, n))
        && writeBytes(folder + QStringLiteral("/packed.geoF"), nativeGeometry(n, n, n))
        && writeAsciiVtk(ascii, asciiN, small);
    const int seriesN = 32;
    const std::vector<float> seriesField = makeField(seriesN);
    for (int i = 1; made && i <= seriesLength; ++i)
        made = writeBinaryVtk(folder + QStringLiteral("/series/s_%1.vtk").arg(i), seriesN, seriesField);
    if (!made) {
        std::printf("cannot write the files\n");
        return 1;
    }
    const qint64 valueBytes = qint64(field.size()) * 4;
    std::printf("step %d^3 floats: %.1f MB of values; gzip file %.1f MB; MB = 10^6 bytes\n\n", n,
                double(valueBytes) / mega, double(QFile(packed).size()) / mega);

    Dataset* dsVtk = openDataset(vtk);
    Dataset* dsNative = openDataset(native);
    Dataset* dsPacked = openDataset(packed);
    Dataset* dsAscii = openDataset(ascii);
    if (!dsVtk || !dsNative || !dsPacked || !dsAscii)
        return 1;

    bool ok;
    qint64 faults = 0;
    double t;
    auto fetchNote = [&](const QString& target) {
        return QStringLiteral("%1; %2 page faults%3").arg(target).arg(faults).arg(ok ? "" : "; WRONG VALUES");
    };
    const double tRead = best([&] { plainRead(native); });
    row("read() into a reused 1 MiB buffer (ref.)", double(QFile(native).size()) / mega / tRead, "MB/s");
    const double tFresh = best([&] { freshRead(native, valueBytes); });
    row("read() into a fresh buffer (ref.)", double(valueBytes) / mega / tFresh, "MB/s");

    t = timeFetch(dsVtk, field, &ok, &faults);
    row("getElement, BINARY VTK", double(valueBytes) / mega / t, "MB/s",
        fetchNote(QStringLiteral("%1x read() into a fresh buffer, target <= 1.3x: %2")
                      .arg(t / tFresh, 0, 'f', 2)
                      .arg(verdict(t <= 1.3 * tFresh))));
    t = timeFetch(dsNative, field, &ok, &faults);
    row("getElement, native", double(valueBytes) / mega / t, "MB/s",
        fetchNote(QStringLiteral("target >= 2000 MB/s: %1").arg(verdict(valueBytes / t >= 2e9))));

    const double tInflate = best([&] { rawInflate(packed); });
    row("raw inflate, reused 1 MiB buffer (ref.)", double(step.size()) / mega / tInflate, "MB/s");
    const double tFreshInflate = best([&] { freshInflate(packed, step.size()); });
    row("raw inflate into a fresh buffer (ref.)", double(step.size()) / mega / tFreshInflate, "MB/s");
    t = timeFetch(dsPacked, field, &ok, &faults);
    row("getElement, native gzip", double(valueBytes) / mega / t, "MB/s",
        fetchNote(QStringLiteral("%1x raw inflate, target <= 1.25x: %2; %3x inflate into a fresh buffer")
                      .arg(t / tInflate, 0, 'f', 2)
                      .arg(verdict(t <= 1.25 * tInflate))
                      .arg(t / tFreshInflate, 0, 'f', 2)));

    // The text holds 7 significant digits: compare with what it says, not the field.
    std::vector<float> asciiWant(small.size());
    for (size_t i = 0; i < small.size(); ++i) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.7g", double(small[i]));
        asciiWant[i] = float(std::strtod(text, nullptr));
    }
    const double tParse = best([&] { parseInMemory(ascii, asciiWant.size()); });
    row("std::from_chars over the text in memory (ref.)", double(small.size()) / mega / tParse, "M values/s");
    t = timeFetch(dsAscii, asciiWant, &ok, &faults);
    row(qPrintable(QStringLiteral("getElement, ASCII VTK %1^3").arg(asciiN)), double(small.size()) / mega / t,
        "M values/s",
        fetchNote(QStringLiteral("%1x from_chars in memory, target <= 1.5x: %2")
                      .arg(t / tParse, 0, 'f', 2)
                      .arg(verdict(t <= 1.5 * tParse))));

    // Steps of a series while the cache fills, then while each new one evicts the oldest.
    {
        const int held = 4, members = 12;
        QDir().mkpath(folder + QStringLiteral("/big"));
        bool linked = true;
        for (int i = 1; i <= members; ++i)
            linked = linked
                && ::link(QFile::encodeName(vtk).constData(),
                          QFile::encodeName(folder + QStringLiteral("/big/b_%1.vtk").arg(i)).constData())
                    == 0;
        Dataset* series = linked ? openDataset(folder + QStringLiteral("/big/b_1.vtk")) : nullptr;
        if (series) {
            Cache::reset();
            Cache::setAvailable(held * valueBytes + valueBytes / 2);
            double filling = 0, later = 0;
            qint64 stepHuge = -1;
            for (int i = 0; i < members; ++i) {
                QElapsedTimer timer;
                timer.start();
                CacheElement* e = Cache::getElement(series, i);
                const double seconds = double(timer.nsecsElapsed()) * 1e-9;
                (i < held ? filling : later) += seconds;
                if (e && i == 0)
                    stepHuge = hugeBytesIn(e->getData());
                if (e)
                    e->release();
            }
            filling /= held;
            later /= members - held;
            // On virtual machines a fresh small page costs far more than its share of a huge one, so a
            // plain fresh buffer is no reference for memory the cache asks huge pages for.
            // As many reads as filling steps, each into memory of its own kept until all are done, as the
            // cache keeps its steps: memory the system has just got back would flatter the reference.
            qint64 refHuge = -1;
            double tHugeRead = 0;
            {
                std::vector<std::unique_ptr<char, void (*)(void*)>> kept;
                for (int i = 0; i < held; ++i) {
                    QElapsedTimer timer;
                    timer.start();
                    kept.emplace_back(freshHugeRead(vtk, valueBytes, i == 0 ? &refHuge : nullptr), std::free);
                    tHugeRead += double(timer.nsecsElapsed()) * 1e-9;
                }
                tHugeRead /= held;
            }
            auto granted = [&](qint64 hugeBytes) {
                return hugeBytes < 0 ? QStringLiteral("unknown")
                                     : QStringLiteral("%1 of %2 MB")
                                           .arg(double(hugeBytes) / mega, 0, 'f', 1)
                                           .arg(double(valueBytes) / mega, 0, 'f', 1);
            };
            row("read() into a fresh huge-page buffer (ref.)", double(valueBytes) / mega / tHugeRead, "MB/s",
                QStringLiteral("on huge pages: %1").arg(granted(refHuge)));
            row("series steps while the cache fills", double(valueBytes) / mega / filling, "MB/s",
                QStringLiteral("%1x the huge-page read, target <= 2x: %2; a step on huge pages: %3")
                    .arg(filling / tHugeRead, 0, 'f', 2)
                    .arg(verdict(filling <= 2 * tHugeRead))
                    .arg(granted(stepHuge)));
            // A filling step reads as much as an evicting one; only its memory is new. The huge-page read
            // alone can miss what fresh memory costs the cache, so the evicting step judges it too.
            row("series steps evicting older ones", double(valueBytes) / mega / later, "MB/s",
                QStringLiteral("a filling step takes %1x an evicting step, target <= 2x: %2")
                    .arg(filling / later, 0, 'f', 2)
                    .arg(verdict(filling <= 2 * later)));
            series->unreserve();
            Cache::reset();
            Cache::setAvailable(qint64(4) << 30);
        }
    }

    for (Dataset* ds : {dsVtk, dsNative, dsPacked, dsAscii})
        ds->unreserve();
    Cache::reset();

    // The scan of a long series reads each header, never the values.
    const QString first = folder + QStringLiteral("/series/s_1.vtk");
    t = best([&] {
        for (int i = 1; i <= seriesLength; ++i) {
            const int fd = ::open(QFile::encodeName(folder + QStringLiteral("/series/s_%1.vtk").arg(i)).constData(),
                                  O_RDONLY);
            char header[512];
            if (::read(fd, header, sizeof(header)) <= 0)
                std::printf("cannot read series member %d\n", i);
            ::close(fd);
        }
    });
    std::printf("\n");
    row("open, read 512 B, close 1000 files (ref.)", t * 1e3, "ms");
    int count = 0;
    qint64 scanBytes = 0;
    t = best([&] {
        const qint64 before = bytesRead();
        Dataset* ds = openDataset(first);
        scanBytes = bytesRead() - before;
        if (ds) {
            count = ds->getElementCount();
            ds->unreserve();
        }
    });
    row("open a series of 1000 VTK files (scan)", t * 1e3, "ms",
        QStringLiteral("%1 steps; %2 KiB read per file of %3 KiB (header %4 B)")
            .arg(count)
            .arg(double(scanBytes) / seriesLength / 1024.0, 0, 'f', 1)
            .arg(double(QFile(first).size()) / 1024.0, 0, 'f', 1)
            .arg(vtkHeader(seriesN, true).size()));

    // A file that grows while it is followed: the steps it had keep their place in the cache.
    std::printf("\n");
    for (const bool gz : {false, true}) {
        const int side = gz ? 128 : 256, growSteps = 120;
        int kept = 0;
        bool right = true;
        const double follow = followGrowingFile(folder, side, growSteps, gz, &kept, &right);
        row(qPrintable(QStringLiteral("follow a growing native file%1").arg(gz ? ", gzip" : "")),
            follow * 1e3 / (growSteps - 1), "ms/step",
            QStringLiteral("%1 steps of %2^2 cells appended, each then stepped to; %3 ms in all; %4 of %5 older "
                           "steps still cached%6")
                .arg(growSteps).arg(side).arg(follow * 1e3, 0, 'f', 1).arg(kept).arg(growSteps - 1)
                .arg(right ? "" : "; WRONG VALUES"));
    }

    QDir(folder).removeRecursively();
    return 0;
}
