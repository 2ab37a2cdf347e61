/*
 * Produces input files for tests as exact bytes: VTK text or binary, length-framed native records,
 * and gzip streams both sound and deliberately damaged. The builders return byte arrays and touch
 * no disk; the series writers fill them with computed values and pass them to writeFile(), which
 * creates the folders. The gzip variants start from gzip() or repeat its zlib setup with a
 * different ending. Sizes declared in headers come from the grid dimensions, not from the number
 * of values supplied, so a short list of values gives a file that promises more than it holds.
 */
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

namespace Fixtures {

namespace {
// The native files are little-endian whatever the host.
template <typename T>
void putLittle(QByteArray& out, T value)
{
    // T must be exactly four bytes wide, which is why the callers spell out qint32() or float()
    // for each value.
    uchar b[4];
    qToLittleEndian(value, b);
    out.append(reinterpret_cast<const char*>(b), 4);
}
} // namespace

QVector<float> stepValues(int cells, int step, bool integers)
{
    QVector<float> v(cells);
    // The integers stay within -20..80 for non-negative arguments: cell 3 of step 1 gives 34 - 20
    // = 14. The others rise by a quarter per cell: cell 4 of step 2 gives 200 + 1 - 3 = 198.
    for (int i = 0; i < cells; ++i)
        v[i] = integers ? float((i * 7 + step * 13) % 101 - 20) : float(step) * 100.0f + float(i) * 0.25f - 3.0f;
    return v;
}

QByteArray vtkFile(int nx, int ny, int nz, float time, bool binary, bool cellData,
                   const QVector<VtkBlock>& blocks, float spacing)
{
    // DIMENSIONS counts points, and a row of cells has one more point than cells: 4 by 1 by 3
    // cells are written as 5 2 4, while CELL_DATA still says 12.
    const int add = cellData ? 1 : 0;
    QByteArray out;
    out += "# vtk DataFile Version 3.0\n";
    out += "t = " + QByteArray::number(time, 'g', 6) + " s\n";
    out += binary ? "BINARY\n" : "ASCII\n";
    out += "\nDATASET STRUCTURED_POINTS\n";
    out += "DIMENSIONS " + QByteArray::number(nx + add) + ' ' + QByteArray::number(ny + add) + ' '
        + QByteArray::number(nz + add) + '\n';
    out += "ORIGIN 0 0 0\n";
    out += "SPACING " + QByteArray::number(spacing) + ' ' + QByteArray::number(spacing) + ' '
        + QByteArray::number(spacing) + "\n\n";
    out += (cellData ? "CELL_DATA " : "POINT_DATA ") + QByteArray::number(qint64(nx) * ny * nz) + '\n';
    for (const VtkBlock& block : blocks) {
        out += "\nSCALARS " + block.name.toLatin1() + ' ' + block.type.toLatin1() + '\n';
        out += "LOOKUP_TABLE default\n";
        const bool integers = block.type == "int";
        for (int i = 0; i < block.values.size(); ++i) {
            const float v = block.values[i];
            // Legacy VTK binary data is big-endian, unlike the native files. In text, nine
            // significant digits are enough to read back the same float.
            if (binary) {
                uchar b[4];
                if (integers)
                    qToBigEndian<qint32>(qint32(v), b);
                else
                    qToBigEndian<float>(v, b);
                out.append(reinterpret_cast<const char*>(b), 4);
            } else {
                out += ' ' + (integers ? QByteArray::number(qint32(v)) : QByteArray::number(v, 'g', 9));
                if (i % 4 == 3)
                    out += '\n';
            }
        }
        out += '\n';
    }
    return out;
}

QByteArray nativeData(int nx, int ny, int nz, const QVector<float>& times, const QVector<QVector<float>>& steps)
{
    QByteArray out;
    const qint32 n = nx * ny * nz;
    // The payload is the time, the count and n values of four bytes each, and its length stands
    // both before and after it. A 2 by 2 by 1 grid has n = 4 and a length of 24. A step without an
    // entry in times gets time 0.
    const qint32 length = 4 * n + 8;
    for (int s = 0; s < steps.size(); ++s) {
        putLittle(out, qint32(length));
        putLittle(out, float(times.value(s)));
        putLittle(out, qint32(n));
        for (float v : steps[s])
            putLittle(out, float(v));
        putLittle(out, qint32(length));
    }
    return out;
}

QByteArray nativeGeometry(int nx, int ny, int nz, float dx, float dy, float dz, const QStringList& strings)
{
    QByteArray out;
    putLittle(out, qint32(24));
    putLittle(out, qint32(nx));
    putLittle(out, qint32(ny));
    putLittle(out, qint32(nz));
    putLittle(out, float(dx));
    putLittle(out, float(dy));
    putLittle(out, float(dz));
    putLittle(out, qint32(24));
    putLittle(out, qint32(50));
    for (int i = 0; i < 5; ++i) {
        // Five fields of ten bytes make up the record length of 50. Longer strings are cut first,
        // so the padding is never negative; "abc" gets seven zero bytes, and an absent string
        // becomes ten.
        QByteArray field = strings.value(i).toLatin1().left(10);
        field.append(QByteArray(10 - field.size(), '\0'));
        out += field;
    }
    putLittle(out, qint32(50));
    return out;
}

QString writeNativeSeries(const QString& folder, int nx, int ny, int nz,
                          const std::function<float(int, int, int, int)>& value, int steps, float cell,
                          float timeStep)
{
    QVector<QVector<float>> values;
    QVector<float> times;
    for (int s = 0; s < steps; ++s) {
        // x runs fastest, then y, then z, so the value for (x, y, z) lands at index x + nx * (y +
        // ny * z).
        QVector<float> v;
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    v.append(value(x, y, z, s));
        values.append(v);
        times.append(float(s) * timeStep);
    }
    writeFile(folder + "/run.conc", nativeData(nx, ny, nz, times, values));
    writeFile(folder + "/run.geoF", nativeGeometry(nx, ny, nz, cell, cell, cell));
    return folder + "/run.conc";
}

QByteArray gzip(const QByteArray& bytes, int level)
{
    z_stream s;
    std::memset(&s, 0, sizeof(s));
    // Window bits of 31 are 15 for the largest window plus 16 for a gzip wrapper. The zeroed
    // stream makes zlib use its own allocator, and deflateBound() needs the initialised stream.
    // Its bound lets one Z_FINISH call complete the output.
    deflateInit2(&s, level, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(bytes.size()))) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    s.avail_in = uInt(bytes.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    deflate(&s, Z_FINISH);
    out.truncate(int(s.total_out));
    deflateEnd(&s);
    return out;
}

QByteArray gzipMembers(const QList<QByteArray>& pieces, int level)
{
    // Each piece becomes a complete member with its own header and trailer, and even an empty
    // piece adds one.
    QByteArray out;
    for (const QByteArray& piece : pieces)
        out += gzip(piece, level);
    return out;
}

QByteArray flawedGzip(const QByteArray& bytes, GzipFlaw flaw, int changedAt)
{
    const QByteArray sound = gzip(bytes);
    switch (flaw) {
    case GzipFlaw::ChangedBytes: {
        // Up to 16 bytes are inverted before compression, so the deflate data stays valid. The
        // last eight bytes, CRC and length, are then taken from the sound stream; the length still
        // matches, and only the CRC reveals the change.
        QByteArray changed = bytes;
        const int from = changedAt < 0 ? bytes.size() / 2 : changedAt;
        for (int i = 0; i < 16 && from + i < bytes.size(); ++i)
            changed[from + i] = char(~changed[from + i]);
        QByteArray out = gzip(changed);
        out.replace(out.size() - 8, 8, sound.right(8));
        return out;
    }
    case GzipFlaw::Crc:
    case GzipFlaw::Length: {
        QByteArray out = sound;
        // The trailer holds the CRC in its first four bytes and the length in its last four, low
        // byte first. Flipping the lowest bit turns a length of 100 into 101.
        const int at = out.size() - (flaw == GzipFlaw::Crc ? 8 : 4);
        out[at] = char(out[at] ^ 0x01);
        return out;
    }
    case GzipFlaw::Cut:
        return sound.left(sound.size() / 2);
    case GzipFlaw::Unfinished:
    case GzipFlaw::InvalidBlock:
        break;
    }
    const bool invalid = flaw == GzipFlaw::InvalidBlock;
    // Only InvalidBlock can stop the input early, at changedAt; otherwise all bytes are compressed
    // before the flush.
    const int flushed = invalid && changedAt >= 0 ? std::min(changedAt, int(bytes.size())) : int(bytes.size());
    z_stream s;
    std::memset(&s, 0, sizeof(s));
    deflateInit2(&s, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(int(deflateBound(&s, uLong(bytes.size()))) + 64, '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    s.avail_in = uInt(flushed);
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    // The sync flush ends on a byte boundary, where the next block header begins.
    deflate(&s, Z_SYNC_FLUSH);
    // Without Z_FINISH there is neither a final block nor a trailer, so a reader gets all the
    // flushed data but no end of stream.
    out.truncate(int(s.total_out));
    deflateEnd(&s);
    // Deflate reads bits from the low end: 0x06 is binary 110, a 0 for not final and then 11 for
    // the type. The ten bytes skipped in sound are its gzip header.
    if (invalid) {
        // Not the final block, type 3; the sound rest after it is never reached.
        out += char(0x06);
        out += sound.mid(10);
    }
    return out;
}

bool gzipInPlace(const QString& path, int level)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // The file is read whole and closed first, because writeFile() truncates the same path on
    // opening.
    const QByteArray bytes = f.readAll();
    f.close();
    return writeFile(path, gzip(bytes, level));
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

bool setModificationTime(const QString& path, qint64 seconds, long nanoseconds)
{
    // The first entry is the access time and the second the modification time; both are set to the
    // same moment.
    const timespec times[2] = {{time_t(seconds), nanoseconds}, {time_t(seconds), nanoseconds}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

namespace {
QString writeSmallSeries(const QString& folder, const QString& name, int lastStepValues)
{
    for (int k = 0; k < 3; ++k) {
        QVector<float> values;
        for (int z = 0; z < 3; ++z)
            for (int x = 0; x < 4; ++x)
                values.append(float(x + 4 * z + 100 * k));
        // The header still declares 12 cells, so a lastStepValues of 11 leaves the third file one
        // value short, and 12 leaves it complete. Values tell their origin: x = 2, z = 1 in file 1
        // is 106.
        if (k == 2)
            values.resize(lastStepValues);
        if (!writeFile(folder + QStringLiteral("/%1_%2.vtk").arg(name).arg(k),
                       vtkFile(4, 1, 3, 0.5f * float(k), false, true,
                               {{QStringLiteral("conc"), QStringLiteral("float"), values}}, 1.0f)))
            return QString();
    }
    return folder + QStringLiteral("/%1_0.vtk").arg(name);
}
} // namespace

QString writeSeriesF(const QString& folder)
{
    return writeSmallSeries(folder, QStringLiteral("f"), 12);
}

QString writeSeriesT(const QString& folder)
{
    return writeSmallSeries(folder, QStringLiteral("t"), 11);
}

} // namespace Fixtures
