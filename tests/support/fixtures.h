#ifndef FIXTURES_H
#define FIXTURES_H

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

// Small result files written by the tests themselves.
namespace Fixtures {

// One VTK step file. cellData: DIMENSIONS are counts + 1 and CELL_DATA is written.
struct VtkBlock
{
    QString name;
    QString type;             // "float" or "int"
    QVector<float> values;
};

QByteArray vtkFile(int nx, int ny, int nz, float time, bool binary, bool cellData,
                   const QVector<VtkBlock>& blocks, float spacingMicrometres = 0.5f);
// Values that differ per step and cell, so a wrong step or cell shows.
QVector<float> stepValues(int cells, int step, bool integers = false);

// The native pair: data file with all steps, geometry file beside it.
QByteArray nativeData(int nx, int ny, int nz, const QVector<float>& times, const QVector<QVector<float>>& steps);
QByteArray nativeGeometry(int nx, int ny, int nz, float dx, float dy, float dz,
                          const QStringList& strings = {});

// Writes run.conc and run.geoF into folder; step s holds value(x, y, z, s) and lies
// timeStep seconds after the previous one. Returns the data file's path.
QString writeNativeSeries(const QString& folder, int nx, int ny, int nz,
                          const std::function<float(int, int, int, int)>& value, int steps = 1,
                          float cell = 1e-4f, float timeStep = 0.5f);

// The shared series f and t: <name>_0.vtk to <name>_2.vtk, ASCII, at 0, 0.5 and 1 s, 4 x 1 x 3
// cells of 1 um holding x + 4z + 100k at step k; t's last step holds only 11 values.
// Returns the first file's path, or an empty string when a file could not be written.
QString writeSeriesF(const QString& folder);
QString writeSeriesT(const QString& folder);

// level 0 stores the bytes, so that the size depends on their count alone.
QByteArray gzip(const QByteArray& bytes, int level = 6);
// Each piece a gzip member of its own, one after the other, as a writer appending a member per
// step leaves them; an empty piece is an empty member.
QByteArray gzipMembers(const QList<QByteArray>& pieces, int level = 6);
// A gzip stream of bytes that is not what a whole, sound one is: ChangedBytes holds 16 bytes from
// changedAt (by default the middle) changed inside a valid deflate stream, under the trailer of the
// bytes as they were; Crc and Length change that trailer's field; Cut ends at half the stream;
// Unfinished is every byte flushed without the stream's end, as a writer leaves it while it still writes;
// InvalidBlock is every byte before changedAt (by default all of them) flushed, then a deflate block of
// the invalid type 3, on which zlib stops with a data error.
enum class GzipFlaw { ChangedBytes, Crc, Length, Cut, Unfinished, InvalidBlock };
QByteArray flawedGzip(const QByteArray& bytes, GzipFlaw flaw, int changedAt = -1);
// Compresses the file in place; false when it could not be read or written.
bool gzipInPlace(const QString& path, int level = 6);
// Writes in place: the file keeps its inode, as most writers save.
bool writeFile(const QString& path, const QByteArray& bytes);
// Sets a file's modification time to the nanosecond, so that a test never waits for the clock.
bool setModificationTime(const QString& path, qint64 seconds, long nanoseconds = 0);

} // namespace Fixtures

#endif // FIXTURES_H
