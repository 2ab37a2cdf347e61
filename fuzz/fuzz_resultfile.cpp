// Feeds arbitrary bytes to the result file readers as a VTK file, a gzip VTK file and a
// native data/geometry pair, opens every block of them and reads the first and last step of each in
// memory and on demand.
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "messagebox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <zlib.h>

namespace {
class SilentSink : public MessageSink
{
public:
    int show(Kind, const QString&, const QString&, int, const QPoint&) override
    {
        return MessageButton::NoButton;
    }
};

struct Environment
{
    QString base;   // inputs are written here, afresh for each
    QString temp;   // Cache::tempDir() while copies can be made
    QString noTemp; // a plain file: below it no copy can be made
};

Environment& environment()
{
    static Environment env = [] {
        // Posted messages wait as events of this application, whose loop never runs.
        static int argc = 1;
        static char name[] = "fuzz_resultfile";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
        // Qt's own warnings (seeks past the end and the like) would drown the fuzzer's output.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        static SilentSink sink;
        KVMessagebox::setSink(&sink);

        // Under TMPDIR: run.sh points it into the build folder and clears what killed jobs left.
        static QByteArray root8 = QFile::encodeName(QDir::tempPath() + QStringLiteral("/kvfuzz.XXXXXX"));
        if (!mkdtemp(root8.data()))
            std::abort();
        std::atexit([] { FileManager::removeDir(QFile::decodeName(root8)); });
        Environment e;
        const QString root = QFile::decodeName(root8);
        e.base = root + QStringLiteral("/in");
        e.temp = root + QStringLiteral("/temp");
        e.noTemp = root + QStringLiteral("/no-temp");
        QDir().mkpath(e.temp);
        QFile f(e.noTemp);
        if (!f.open(QIODevice::WriteOnly))
            std::abort();
        return e;
    }();
    return env;
}

void writeFile(const QString& path, const uint8_t* data, size_t size)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        std::abort();
    f.write(reinterpret_cast<const char*>(data), qint64(size));
}

QByteArray gzipped(const uint8_t* data, size_t size)
{
    z_stream s;
    std::memset(&s, 0, sizeof(s));
    deflateInit2(&s, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(size))) + 64, '\0');
    s.next_in = const_cast<Bytef*>(data);
    s.avail_in = uInt(size);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.truncate(int(s.total_out));
    deflateEnd(&s);
    return out;
}

void readStep(Dataset* ds, int step, bool inMemory)
{
    Cache::setAvailable(16 << 20);
    Cache::setCacheBarrier(inMemory ? 1.0 : 1e-12);
    CacheElement* e = Cache::getElement(ds, step);
    if (!e)
        return;
    const int nx = e->getGeoX(), ny = e->getGeoY(), nz = e->getGeoZ();
    volatile float sink = 0;
    const int points[][3] = {{0, 0, 0}, {nx - 1, ny - 1, nz - 1}, {nx / 2, ny / 2, nz / 2}, {0, 0, 0}, {nx, 0, 0}};
    for (const auto& p : points)
        sink = sink + e->getValue(p[0], p[1], p[2]);
    sink = sink + e->getMin() + e->getMax();
    e->release();
}

// True when the blocks after this one are to be opened too, as the program's windows do.
bool exercise(const QString& path, int block = 0)
{
    auto* ds = new Dataset(path, block);
    if (!ds->isValid()) {
        delete ds;
        return FileManager::blockRefused(path, block);
    }
    ds->reserve();
    const int steps = ds->getElementCount();
    for (int step : {0, steps - 1}) {
        if (step < 0)
            continue;
        readStep(ds, step, true);
        Cache::reset();
        readStep(ds, step, false);
        Cache::reset();
    }
    ds->unreserve();
    return true;
}

// Every block of the file, each as its own dataset, as the program opens them one window each.
void exerciseBlocks(const QString& path)
{
    for (int block = 0; exercise(path, block); ++block) {
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Environment& env = environment();
    FileManager::removeDir(env.base);
    QDir().mkpath(env.base);
    Cache::setTempDir(env.temp);

    const QString vtk = env.base + QStringLiteral("/run_0.vtk");
    writeFile(vtk, data, size);
    // Every SCALARS block: the values of those before it are passed over or parsed on the way.
    exerciseBlocks(vtk);

    // A gzip input goes in as it is, so that the fuzzer works on the stream itself;
    // anything else is compressed first, so that its content reaches the header parser.
    const QString vtkGz = env.base + QStringLiteral("/run_1.vtk.gz");
    QFile::remove(vtk);
    if (size >= 2 && data[0] == 0x1f && data[1] == 0x8b) {
        writeFile(vtkGz, data, size);
    } else {
        const QByteArray packed = gzipped(data, size);
        writeFile(vtkGz, reinterpret_cast<const uint8_t*>(packed.constData()), size_t(packed.size()));
    }
    exerciseBlocks(vtkGz);
    // Without a copy the reader inflates on the fly and learns the stream's length late.
    Cache::setTempDir(env.noTemp);
    exerciseBlocks(vtkGz);
    Cache::setTempDir(env.temp);
    QFile::remove(vtkGz);

    const size_t geometrySize = size < 90 ? size : 90;
    writeFile(env.base + QStringLiteral("/run.geoF"), data, geometrySize);
    const QString nativePath = env.base + QStringLiteral("/run.phas");
    writeFile(nativePath, data + geometrySize, size - geometrySize);
    exercise(nativePath);
    // A compressed data file read through a copy instead of on the fly.
    Cache::setUncompress(0);
    exercise(nativePath);
    Cache::setUncompress(134217728);

    QCoreApplication::sendPostedEvents();
    FileManager::clearTempFiles();
    return 0;
}
