// Throughput of FileReader against a plain read() and a raw zlib inflate of the same bytes.
// Usage: readerbench [MiB] [folder]
#include "benchreference.h"
#include "filereader.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <unistd.h>
#include <vector>
#include <zlib.h>

namespace {
constexpr qint64 mib = 1024 * 1024;

// A smooth field with some noise, as a phase-field result compresses.
void makeFiles(const QString& plain, const QString& packed, qint64 bytes)
{
    // Both files receive the same bytes, so the plain and gzip timings cover equal data; "wb6"
    // sets zlib's compression level 6.
    FILE* out = std::fopen(QFile::encodeName(plain).constData(), "wb");
    gzFile gz = gzopen(QFile::encodeName(packed).constData(), "wb6");
    std::vector<float> block(1 << 18);
    quint32 x = 1;
    for (qint64 done = 0; done < bytes; done += qint64(block.size() * 4)) {
        for (size_t i = 0; i < block.size(); ++i) {
            // Unsigned 32-bit arithmetic wraps, which this generator relies on; the fixed start of
            // 1 gives the same data on each run.
            x = x * 1664525u + 1013904223u;
            const qint64 cell = done / 4 + qint64(i);
            // The floor leaves whole-number steps between -20 and 20, which compress well. The top
            // four bits of x add noise from 0 to 0.015: for x >> 28 equal to 10, 0.010 is added.
            block[i] = std::floor(std::sin(double(cell % 4096) * 0.01) * 20.0) + float(x >> 28) * 0.001f;
        }
        const size_t n = size_t(std::min<qint64>(bytes - done, qint64(block.size() * 4)));
        std::fwrite(block.data(), 1, n, out);
        gzwrite(gz, block.data(), unsigned(n));
    }
    std::fclose(out);
    // Closing writes out the remaining compressed data and the gzip trailer, so it must come
    // before anything reads the file.
    gzclose(gz);
}

// Returns the shortest of three timed runs, in seconds, so that a run slowed by other activity
// doesn't count. The byte count is that of the last run.
double best(const std::function<qint64()>& run, qint64* bytesOut)
{
    double bestSeconds = 1e30;
    for (int i = 0; i < 3; ++i) {
        QElapsedTimer t;
        t.start();
        *bytesOut = run();
        bestSeconds = std::min(bestSeconds, double(t.nsecsElapsed()) * 1e-9);
    }
    return bestSeconds;
}

// Opens a new reader on each call, so its construction is part of the measured time.
qint64 readerFill(const QString& path, qint64 chunk)
{
    FileReader reader(path, true, false);
    std::vector<uchar> buffer(static_cast<size_t>(chunk));
    qint64 total = 0;
    for (;;) {
        const qint64 n = reader.fill(chunk, buffer.data());
        total += n;
        // A short fill marks the end. When the size is a multiple of the chunk, one more fill
        // returning 0 ends the loop: 256 MiB in 1 MiB chunks takes 257 fills.
        if (n < chunk)
            break;
    }
    return total;
}

// A reference of 0 leaves out the ratio, for the rows that are references themselves. Otherwise
// 0.3 s against 0.2 s prints 1.50x, so above 1 means slower.
void report(const char* what, qint64 bytes, double seconds, double reference)
{
    const double rate = double(bytes) / double(mib) / seconds;
    std::printf("%-34s %9.1f MB/s", what, rate);
    if (reference > 0)
        std::printf("   %.2fx the time of the reference", seconds / reference);
    std::printf("\n");
}
} // namespace

int main(int argc, char** argv)
{
    const qint64 size = (argc > 1 ? std::atoll(argv[1]) : 256) * mib;
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp");
    const QString plain = folder + QStringLiteral("/readerbench.bin");
    const QString packed = plain + QStringLiteral(".gz");
    std::printf("Making %lld MiB of test data in %s ...\n", size / mib, qPrintable(folder));
    makeFiles(plain, packed, size);
    std::printf("compressed size: %.1f MiB; input chunk %d, output chunk %d\n",
                double(QFile(packed).size()) / double(mib), FileReader::inputChunk, FileReader::outputChunk);

    qint64 bytes = 0;
    const double tRead = best([&] { return plainRead(plain); }, &bytes);
    report("read() 1 MiB blocks (reference)", bytes, tRead, 0);
    double t = best([&] { return readerFill(plain, mib); }, &bytes);
    report("FileReader plain, 1 MiB fills", bytes, t, tRead);
    // Same bytes in 4-byte pieces, so the cost per call dominates.
    t = best([&] { return readerFill(plain, 4); }, &bytes);
    report("FileReader plain, 4-byte fills", bytes, t, tRead);

    const double tInflate = best([&] { return rawInflate(packed); }, &bytes);
    report("raw inflate (reference)", bytes, tInflate, 0);
    // The gzip rows are compared with the raw inflate, not with read(), so the ratio shows what
    // the reader adds to decompression.
    t = best([&] { return readerFill(packed, mib); }, &bytes);
    report("FileReader gzip, 1 MiB fills", bytes, t, tInflate);
    t = best([&] { return readerFill(packed, 4); }, &bytes);
    report("FileReader gzip, 4-byte fills", bytes, t, tInflate);

    QFile::remove(plain);
    QFile::remove(packed);
    return 0;
}
