// A 200 MB dataset export (binary VTK, 400 x 400 x 320 cells, written a row of 1600 bytes at a
// time as the windows' values are) beside writing the same bytes, row by row, through one
// buffered stream that is flushed to disk at the end as the save is. The values come from
// memory, so that only the way to the file is measured.
// Usage: exportbench [folder]
#include "benchreference.h"
#include "dataset.h"
#include "exportvaluesource.h"
#include "filemanager.h"
#include "filewriter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {
constexpr int nx = 400, ny = 400, nz = 320;

// The write calls of the process so far; -1 where the system does not tell.
qint64 writeCalls()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("syscw: "))
            return line.mid(7).trimmed().toLongLong();
    }
    return -1;
}

class RowSource : public ExportValueSource
{
public:
    explicit RowSource(Dataset* ds) : ds(ds), row(size_t(nx), 0.25f) {}
    Dataset* dataset() const override { return ds; }
    int currentStep() const override { return 0; }
    int constantDimension() const override { return 2; }
    bool fill(FileWriter* writer, const int*, QRect, bool, int, int, qint64) override
    {
        for (int r = 0; r < ny * nz; ++r) {
            if (!writer->write(qint64(row.size() * sizeof(float)), row.data()))
                return false;
        }
        return true;
    }
    void hold() override {}
    void letGo() override {}

private:
    Dataset* ds;
    std::vector<float> row;
};

struct Run
{
    double seconds = 0;
    qint64 calls = 0;
};

// prepare runs untimed: freeing the pages of the file a round replaces costs as much as a
// sync, and belongs to neither way of writing.
template <typename P, typename F>
Run best(P prepare, F f)
{
    Run result{1e30, 0};
    for (int round = 0; round < 3; ++round) {
        prepare();
        ::sync();
        const qint64 before = writeCalls();
        QElapsedTimer t;
        t.start();
        if (!f())
            return Run{-1, 0};
        const double s = double(t.nsecsElapsed()) * 1e-9;
        if (s < result.seconds)
            result = Run{s, writeCalls() - before};
    }
    return result;
}
} // namespace

int main(int argc, char** argv)
{
    quietPlatformWarnings();
    QCoreApplication app(argc, argv);
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp")) + "/exportbench";
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // A small series gives the export its times; the grid is the target's.
    Dataset* ds = new Dataset(writeNativePlane(folder + "/in", 4, [](int, int) { return 0.5f; }), 0);
    ds->reserve();
    RowSource source(ds);
    const int target[3] = {nx, ny, nz};
    const QString exported = folder + "/out_1.vtk";

    const Run exportRun = best([&] { QFile::remove(exported); }, [&] {
        return FileManager::exportDataset({&source}, folder + "/out", {"frac"}, 1, 2, {}, {0}, target, QRect(),
                                          false, false)
            && QFile(exported).size() > qint64(4) * nx * ny * nz;
    });

    // The same bytes through one buffered stream.
    QFile file(exported);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray header = file.read(4096).left(int(file.size() - qint64(4) * nx * ny * nz - 1));
    file.close();
    const std::vector<float> row(size_t(nx), 0.25f);
    const QString plain = folder + "/plain.vtk";
    // unnamed: a file without a name until complete and then linked at its name, as the save
    // writes a new file.
    auto stream = [&](bool sync, bool unnamed = false) {
        // A new file each round, as the export's is.
        return best([&] { QFile::remove(plain); }, [&] {
            std::FILE* out = nullptr;
            if (unnamed) {
                const int fd = ::open(QFile::encodeName(folder).constData(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
                out = fd < 0 ? nullptr : ::fdopen(fd, "wb");
            } else {
                out = std::fopen(QFile::encodeName(plain).constData(), "wb");
            }
            if (!out)
                return false;
            std::vector<char> buffer(65536);
            std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
            bool ok = std::fwrite(header.constData(), 1, size_t(header.size()), out) == size_t(header.size());
            for (int r = 0; ok && r < ny * nz; ++r)
                ok = std::fwrite(row.data(), sizeof(float), row.size(), out) == row.size();
            ok = ok && std::fputc('\n', out) != EOF && std::fflush(out) == 0;
            ok = ok && (!sync || ::fdatasync(fileno(out)) == 0);
            // Closed without a name, it would free its blocks inside the timing, which no save does.
            ok = ok
                && (!unnamed
                    || ::linkat(AT_FDCWD, ("/proc/self/fd/" + QByteArray::number(fileno(out))).constData(),
                                AT_FDCWD, QFile::encodeName(plain).constData(), AT_SYMLINK_FOLLOW)
                           == 0);
            return std::fclose(out) == 0 && ok;
        });
    };
    const Run synced = stream(true);
    const Run unsynced = stream(false);
    const Run unnamed = stream(true, true);
    if (exportRun.seconds < 0 || synced.seconds < 0 || unsynced.seconds < 0)
        return 1;

    const double megabytes = double(QFile(exported).size()) / 1e6;
    std::printf("%.0f MB, best of 3 runs each\n", megabytes);
    std::printf("buffered stream, not synced:    %6.3f s, %lld write calls\n", unsynced.seconds,
                static_cast<long long>(unsynced.calls));
    std::printf("buffered stream, synced:        %6.3f s, %lld write calls\n", synced.seconds,
                static_cast<long long>(synced.calls));
    std::printf("dataset export (synced):        %6.3f s, %lld write calls; %.2fx the synced stream, target at most "
                "1.1x: %s\n",
                exportRun.seconds, static_cast<long long>(exportRun.calls), exportRun.seconds / synced.seconds,
                exportRun.seconds <= 1.1 * synced.seconds ? "met" : "MISSED");
    if (synced.calls > 0)
        std::printf("write calls: %.2fx the synced stream's, target at most 1.1x: %s\n",
                    double(exportRun.calls) / double(synced.calls),
                    double(exportRun.calls) <= 1.1 * double(synced.calls) ? "met" : "MISSED");
    if (unnamed.seconds > 0)
        std::printf("buffered stream, unnamed file linked at the end: %6.3f s, %lld write calls; the export takes "
                    "%.2fx of it\n",
                    unnamed.seconds, static_cast<long long>(unnamed.calls), exportRun.seconds / unnamed.seconds);
    ds->unreserve();
    QDir(folder).removeRecursively();
    return 0;
}
