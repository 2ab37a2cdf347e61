/*
 * Writes small VTK and native solution files, plain or gzip, opens them through HeldDataset and
 * checks the grid, times, values and messages that come out. Most tests follow one path: fixture
 * bytes go to a fresh folder, the dataset scans them, Cache::getElement reads a step, and its
 * values are compared with the ones written, which identify their step or block. A TestMessageSink
 * collects what the user would be told, including silence. Cache limits and the hooks of
 * FileManager are global, so they are put back after use, and elements are released before
 * comparisons that could return early.
 */
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "fixtures.h"
#include "helddataset.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <algorithm>
#include <cmath>

#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

using namespace Fixtures;

// Lets the enum travel through QTest::addColumn and QFETCH, which store column values in a
// QVariant by their registered type.
Q_DECLARE_METATYPE(FileManager::MemberCall)

namespace {
// The values follow from the time, so a step read from the wrong file shows at once. With the
// default grid a step has 4 x 1 x 3 = 12 cells, and the fraction of the time is dropped for the
// values: 2.5 would give those of step 2.
QByteArray vtkStep(float time, bool binary = true, int nx = 4, int ny = 1, int nz = 3)
{
    const int cells = nx * ny * nz;
    return vtkFile(nx, ny, nz, time, binary, true, {{"frac", "float", stepValues(cells, int(time))}});
}

// Reads the inode's change time, which the system sets itself and utime() cannot choose. The
// struct starts zeroed, so a path that cannot be looked up gives a time of zero.
timespec changeTime(const QString& path)
{
    struct stat st = {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_ctim;
}

// Gives the file a new change time, leaving its bytes and times as they are; true once it differs from before.
bool touchedSince(const QString& path, const timespec& before)
{
    // Setting the mode it already has is enough for the system to stamp a new change time. The
    // mask keeps the permission bits and leaves out the file type that st_mode also carries. The
    // result stays false while the clock has not moved on, so the caller asks repeatedly.
    const QByteArray name = QFile::encodeName(path);
    struct stat st = {};
    if (::stat(name.constData(), &st) != 0 || ::chmod(name.constData(), st.st_mode & 07777) != 0)
        return false;
    const timespec now = changeTime(path);
    return now.tv_sec != before.tv_sec || now.tv_nsec != before.tv_nsec;
}

// Sets access and modification time to a whole second chosen by the test, so that two versions
// written in quick succession still differ by a known amount. A failed comparison here marks the
// test as failed but returns only from this helper.
void setModified(const QString& path, qint64 secs)
{
    struct utimbuf times = {time_t(secs), time_t(secs)};
    QCOMPARE(::utime(QFile::encodeName(path).constData(), &times), 0);
}

// Series rewritten between two scans. Every step holds stepValues(cells, its time), and
// the times differ between the versions wherever a step is rewritten.
enum Rewrite { NativeGrid, NativeCellSize, NativeGrown, VtkMemberInserted, VtkGrid, VtkEncoding };

// Writes the data file and the geometry file that belongs to it and returns the data file's path,
// which is the one to open. The grid is one cell deep in y, so a step has nx * nz values, and the
// cell size is the same in the three directions.
QString writeNative(const QString& folder, int nx, int nz, float cell, const QVector<float>& times)
{
    QVector<QVector<float>> steps;
    for (float t : times)
        steps.append(stepValues(nx * nz, int(t)));
    writeFile(folder + "/run.phas", nativeData(nx, 1, nz, times, steps));
    writeFile(folder + "/run.geoF", nativeGeometry(nx, 1, nz, cell, cell, cell));
    return folder + "/run.phas";
}

// The number goes into the file name and the time into the contents. Keeping them apart lets a
// rewrite change a member's time and values while its name, and so its place in the series, stays.
void writeVtk(const QString& folder, int number, int time, int nx, bool binary)
{
    writeFile(QString("%1/run_%2.vtk").arg(folder).arg(number),
              vtkFile(nx, 1, 3, float(time), binary, true, {{"frac", "float", stepValues(nx * 3, time)}}));
}

// The file to open; version 0 before the rewrite, 1 after it.
QString writeVersion(const QString& folder, Rewrite rewrite, int version)
{
    // Version 1 overwrites the files of version 0 in the same folder under the same names. Where
    // steps are rewritten the times move by ten or twenty, and the values with them, so a stale
    // step cannot pass for a new one.
    const bool after = version == 1;
    switch (rewrite) {
    case NativeGrid:
        // The grid grows from 2 x 1 x 2 to 3 x 1 x 2 cells, which changes the length of a step's
        // record and with it where the later steps begin.
        return after ? writeNative(folder, 3, 2, 1e-4f, {10, 11, 12}) : writeNative(folder, 2, 2, 1e-4f, {0, 1, 2});
    case NativeCellSize:
        return writeNative(folder, 2, 2, after ? 2e-4f : 1e-4f, after ? QVector<float>{10, 11, 12}
                                                                      : QVector<float>{0, 1, 2});
    case NativeGrown:
        // The first three times are the same in both versions, so the longer file begins with the
        // bytes of the shorter one. That is what lets those steps keep their cached values.
        return writeNative(folder, 2, 2, 1e-4f, after ? QVector<float>{0, 1, 2, 3, 4} : QVector<float>{0, 1, 2});
    case VtkMemberInserted:
        // These two members are written in both versions with the same contents; only run_5 is new
        // in version 1. It sorts between them, so the step of run_10 moves from index 1 to index
        // 2.
        writeVtk(folder, 0, 0, 4, true);
        writeVtk(folder, 10, 10, 4, true);
        if (after)
            writeVtk(folder, 5, 5, 4, true);
        break;
    case VtkGrid:
        writeVtk(folder, 0, after ? 20 : 0, after ? 5 : 4, true);
        writeVtk(folder, 1, after ? 21 : 1, after ? 5 : 4, true);
        break;
    case VtkEncoding:
        // The last argument asks for BINARY, so version 0 is binary and version 1 is ASCII, on the
        // same grid.
        writeVtk(folder, 0, after ? 20 : 0, 4, !after);
        writeVtk(folder, 1, after ? 21 : 1, 4, !after);
        break;
    }
    // The VTK cases share this path because each of them writes a member 0; the native cases have
    // returned their own path before.
    return folder + "/run_0.vtk";
}

// Members of the 8 x 1 x 8 series below: step k at k seconds holds stepValues(64, k).
QByteArray member8(int step, bool binary = true)
{
    // Eight cells by one by eight make 64 values and the header line "DIMENSIONS 9 2 9", which
    // counts points. The last argument is the spacing, 1 here, which the messages about a
    // differing grid print as the cell size.
    return vtkFile(8, 1, 8, float(step), binary, true, {{"frac", "float", stepValues(64, step)}}, 1.0f);
}

QString seriesGrid(int nx, int ny, int nz, const QString& spacing, const QString& type)
{
    return QString::fromUtf8("%1 x %2 x %3 cells of %4 x %4 x %4 \u00b5m (%5)")
        .arg(nx).arg(ny).arg(nz).arg(spacing, type);
}

// The position "1st" is fixed in the text, so this fits files whose cut block is the first one.
// Tests with a later block build their own wording.
QString cutShort(const QString& block, const QString& file, int count)
{
    return QString("The element cannot be loaded because the SCALARS block \"%1\" (the 1st in the file \"%2\") is cut "
                   "short: the file ends before its %3 values.")
        .arg(block, file)
        .arg(count);
}

// Has the title and the text joined by " | ", the form in which the sink's messages are compared
// in these tests.
QString notComplete(const QString& file)
{
    return QString("Invalid file structure | The element cannot be loaded because the file \"%1\" is not complete.")
        .arg(file);
}

// One line per message, so a mismatch shows the texts.
QString takeMessages(TestMessageSink& sink)
{
    // The tests call this after each phase and expect just the messages that came since the call
    // before, so an unexpected one is found close to what caused it.
    return sink.take().join('\n');
}

// Every step as the current scan describes it, with its own values.
void verifySteps(Dataset* ds)
{
    // Grid and scale are taken from the dataset as it is now, and each element is held against
    // them. An element left over from before a re-scan would carry the old grid or cell size and
    // fail here even if its values happened to fit.
    const QVector<int> grid = ds->getGeometry();
    const QVector<float> scale = ds->getScale();
    const int cells = grid[0] * grid[1] * grid[2];
    for (int step = 0; step < ds->getElementCount(); ++step) {
        CacheElement* e = Cache::getElement(ds, step);
        QVERIFY(e);
        const QVector<int> elementGrid{e->getGeoX(), e->getGeoY(), e->getGeoZ()};
        const float scaleX = e->getScaleX();
        // The expected values come from the step's own time, not its index, so the check also
        // works for series whose numbers have gaps: a step at 10 seconds must hold
        // stepValues(cells, 10).
        const QVector<float> want = stepValues(cells, int(ds->getElementTimes().at(step)));
        QVector<float> got;
        for (int i = 0; i < cells; ++i)
            got.append(e->getValue(i % grid[0], 0, i / grid[0]));
        // Everything needed has been copied out by now. Releasing before the comparisons matters
        // because a failed QCOMPARE returns at once and would leave the element in use.
        e->release();
        QCOMPARE(elementGrid, grid);
        QCOMPARE(scaleX, scale[0]);
        QCOMPARE(got, want);
    }
}

// Takes a member away just before one of the calls that open it and puts it back just before the next
// call on its name, as a writer does that replaces it by deleting and re-creating it ("re-created") or
// renames it aside and back ("renamed"); "pipe" puts a named pipe there instead.
class Blink
{
public:
    // Installs a static hook that refers to this object, so one Blink can be active at a time and
    // it has to be created just before the operation it is to disturb. Copying is deleted since
    // the hook would go on pointing at the first object.
    Blink(const QString& file, FileManager::MemberCall at, const QString& back)
        : file(file), at(at), back(back)
    {
        FileManager::memberCall = [this](const QString& name, FileManager::MemberCall call) {
            // Calls for the other members of the series pass through untouched and do not advance
            // the state.
            if (name != this->file)
                return;
            // Waiting becomes Away at the first matching call, and the next call on the same name,
            // of either kind, brings the file back. A file operation that fails leads to Broken,
            // which blinked() reports as false. Once Back, later calls change nothing, so the file
            // is missing for exactly one look.
            if (state == Waiting && call == this->at)
                state = takeAway() ? Away : Broken;
            else if (state == Away)
                state = putBack() ? Back : Broken;
        };
    }
    // Clears the hook before the object it points to is gone.
    ~Blink() { FileManager::memberCall = nullptr; }
    Blink(const Blink&) = delete;
    Blink& operator=(const Blink&) = delete;

    // Taken away and put back, each once.
    bool blinked() const { return state == Back; }

private:
    bool takeAway()
    {
        // A rename keeps the file itself, with its inode and modification time, while deleting and
        // writing again makes a new file. The two ways differ in what a reader comparing file
        // stamps would notice.
        if (back == "renamed")
            return ::rename(QFile::encodeName(file).constData(), QFile::encodeName(file + ".aside").constData()) == 0;
        QFile f(file);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // The contents are kept in memory before the file is removed, because putBack() has
        // nothing else to write them from.
        bytes = f.readAll();
        f.close();
        return QFile::remove(file);
    }

    bool putBack()
    {
        if (back == "renamed")
            return ::rename(QFile::encodeName(file + ".aside").constData(), QFile::encodeName(file).constData()) == 0;
        // The pipe takes the place of the deleted file. Nothing ever writes to it, so a reader
        // that simply opened it for reading would wait, and the tests expect a refusal instead.
        if (back == "pipe")
            return ::mkfifo(QFile::encodeName(file).constData(), 0600) == 0;
        return writeFile(file, bytes);
    }

    // Broken separates a failed file operation from a disturbance that never came or did not
    // finish; blinked() is false for all three.
    enum State { Waiting, Away, Back, Broken };
    const QString file;
    const FileManager::MemberCall at;
    const QString back;
    State state = Waiting;
    QByteArray bytes;
};

// The parts of a VTK file around its blocks, to put other sections between them.
QByteArray vtkHead(int nx, int ny, int nz, float time, bool binary)
{
    // Builds a complete file without blocks and keeps what lies before its CELL_DATA line. The
    // caller then adds section lines and blocks of its own.
    const QByteArray whole = vtkFile(nx, ny, nz, time, binary, true, {});
    return whole.left(whole.indexOf("CELL_DATA"));
}

// count values (big-endian floats or doubles, or text) and a line feed.
QByteArray vtkValues(const QVector<double>& values, bool binary, const QByteArray& type = "float")
{
    // Text and the four binary forms hold the same numbers, so one list of expected values serves
    // every encoding. A type not named in the branches below is written as a four-byte float.
    QByteArray out;
    for (int i = 0; i < values.size(); ++i) {
        if (!binary) {
            // Seventeen significant digits are enough to get the same double back from text. A
            // line ends after nine numbers, so the values run over many lines and a reader may not
            // count on one value a line.
            out += QByteArray::number(values[i], 'g', 17) + (i % 9 == 8 ? '\n' : ' ');
            continue;
        }
        // Eight bytes, the size of the largest type written here; the shorter ones use the front
        // of it.
        uchar b[8];
        if (type == "double") {
            qToBigEndian<double>(values[i], b);
            out.append(reinterpret_cast<const char*>(b), 8);
        } else if (type == "short") {
            qToBigEndian<qint16>(qint16(values[i]), b);
            out.append(reinterpret_cast<const char*>(b), 2);
        } else if (type == "unsigned_char") {
            out.append(char(uchar(values[i])));
        } else {
            qToBigEndian<float>(float(values[i]), b);
            out.append(reinterpret_cast<const char*>(b), 4);
        }
    }
    return out + '\n';
}

// Numbers a cell or point, so that a wrong block or a shifted value shows.
QVector<double> blockValues(qint64 count, int seed)
{
    // The results are multiples of 0.25 from -100 to 900, which a float holds exactly, so they can
    // be compared with == after a trip through the file. With seed 0, cell 0 gives -100 and cell 1
    // gives 7 * 0.25 - 100 = -98.25. Another seed shifts the sequence.
    QVector<double> out(static_cast<int>(count));
    for (int i = 0; i < out.size(); ++i)
        out[i] = double((i * 7 + seed * 1009) % 4001) * 0.25 - 100.0;
    return out;
}

// A SCALARS block: its line (components written as given, none for "1"), its table line ("-": none) and
// its values.
QByteArray scalarsBlock(const QByteArray& name, const QByteArray& type, const QVector<double>& values, bool binary,
                        const QByteArray& components = "1", const QByteArray& table = "default")
{
    // The component count is left out when it is "1", as the format allows, and "-" leaves out the
    // table line, which is how a block without one is made. The leading line feed separates the
    // block from whatever stands before it.
    return "\nSCALARS " + name + ' ' + type + (components != "1" ? ' ' + components : QByteArray()) + '\n'
        + (table == "-" ? QByteArray() : "LOOKUP_TABLE " + table + '\n') + vtkValues(values, binary, type);
}

// A file of 320 x 300 x 1 cells (321 x 301 x 2 points) built from the parts named in layout; the values
// and the name of each block (SCALARS, or "colours": COLOR_SCALARS) are appended to blocks and names. A
// part is a section ("cells", "points", "vectors", ...), "dims ..." for the DIMENSIONS line, "line ..." for
// a line as it stands, "lut table" for a table of two colours, or a SCALARS block: name, type, components
// and table name.
QByteArray layeredFile(const QStringList& layout, bool binary, int seed, QVector<QVector<double>>* blocks,
                       QStringList* names = nullptr)
{
    // 320 * 300 * 1 is 96000 and 321 * 301 * 2 is 193242: the same DIMENSIONS line describes both,
    // and the section in force decides which count applies.
    constexpr qint64 cells = 96000, points = 193242;
    // Holds for parts that come before any section line; "cells" and "points" change it for the
    // parts after them.
    qint64 count = cells;
    QByteArray out = vtkHead(320, 300, 1, float(seed), binary);
    for (const QString& part : layout) {
        const int n = int(count);
        // Seeds the values by member and by the number of blocks already written. Members 0 and 1
        // give 0, 7, 14 and 31, 38, 45 for their first three blocks, so neither a neighbouring
        // block nor the other member's can be mistaken for the right one.
        const int salt = seed * 31 + blocks->size() * 7;
        if (part == "cells" || part == "points") {
            count = part == "cells" ? cells : points;
            out += (part == "cells" ? "CELL_DATA " : "POINT_DATA ") + QByteArray::number(count) + '\n';
        } else if (part.startsWith("dims ")) {
            // Changes the header that is already in out, so the values that follow still number
            // 96000 or 193242 whatever the line claims.
            out.replace("DIMENSIONS 321 301 2", "DIMENSIONS " + part.mid(5).toLatin1());
        } else if (part.startsWith("line ")) {
            out += part.mid(5).toLatin1() + '\n';
        } else if (part == "lut table") {
            // Four colour bytes an entry; in BINARY they hold a line break and a SCALARS word.
            out += "LOOKUP_TABLE lut 2\n"
                + (binary ? QByteArray("\nSCALARS", 8) + '\n' : QByteArray("0 0 0.5 1\n1 0.5 0 1\n"));
        } else if (part == "colours") {
            // One component a cell, as VTK's writer stores unsigned char values: bytes, or in ASCII
            // fractions of 255.
            QVector<double> values(n);
            // In ASCII the same colour is written as a fraction: 51 becomes 51 / 255 = 0.2.
            for (int i = 0; i < n; ++i)
                values[i] = binary ? double((i + salt) % 256) : double((i + salt) % 256) / 255.0;
            out += "COLOR_SCALARS c 1\n" + vtkValues(values, binary, "unsigned_char");
            // Colours count as a block here too, so the outcomes in the table are indexed by block
            // with the colours included, and the seed moves on for the next one.
            blocks->append(values);
            if (names)
                names->append("c");
        } else if (part == "dataset field") {
            // Has four numbers a cell and always the cell count, since this part stands before the
            // first section line.
            out += "FIELD FieldData 1\nvel 4 " + QByteArray::number(cells) + " float\n"
                + vtkValues(blockValues(4 * cells, salt), binary);
        } else if (part == "field") {
            out += "FIELD FieldData 1\nflux 4 " + QByteArray::number(n) + " float\n"
                + vtkValues(blockValues(4 * n, salt), binary);
        } else if (part == "vectors") {
            out += "VECTORS vel float\n" + vtkValues(blockValues(3 * n, salt), binary);
        } else if (part == "decoy vectors" || part == "decoy field") {
            // Binary values that hold a header's lines, first and further on.
            QByteArray payload = vtkValues(blockValues(3 * n, salt), binary);
            if (binary) {
                const QByteArray decoy = "SCALARS decoy float\nLOOKUP_TABLE default\n";
                // Both replacements exchange as many bytes as they put in, so the payload keeps
                // its length and the next header stays where the count says it is. A search that
                // scanned the bytes for "SCALARS" would stop here; one that skips by size does
                // not.
                payload.replace(0, decoy.size(), decoy);
                payload.replace(payload.size() / 2, decoy.size() + 1, '\n' + decoy);
            }
            out += (part == "decoy vectors" ? QByteArray("VECTORS vel float\n")
                                            : "FIELD FieldData 1\nflux 3 " + QByteArray::number(n) + " float\n")
                + payload;
        } else {
            // name, type, components and table of a SCALARS block; values of one component a cell where
            // the components are no small count, and a tenth of them where the block is "cut", half where
            // it is "half"
            const QStringList words = part.split(' ');
            // Kept as text so that numbers too large for 64 bits can be written into the header
            // exactly as given.
            const QByteArray components = words.value(2, "1").toLatin1();
            bool small = false;
            const qint64 c = components.toLongLong(&small);
            // Only a count from 0 to 16 decides how many values are really written: "3" writes
            // 288000, "0" writes none, and 9223372036854775807 writes 96000, one a cell. The huge
            // counts are claims in the header, with no such data behind them.
            qint64 valueCount = qint64(n) * (small && c >= 0 && c <= 16 ? c : 1);
            // The marker is the fifth word, so a cut block has to spell out components and table
            // as well, as in "phi2 float 1 default cut". Of 96000 values "cut" leaves 9600 and
            // "half" leaves 48000.
            if (words.value(4) == "cut")
                valueCount /= 10;
            else if (words.value(4) == "half")
                valueCount /= 2;
            QVector<double> values = blockValues(valueCount, salt);
            // Adding 0.1 gives numbers a float cannot hold exactly, so the values read must be the
            // doubles rounded to float, which is what the expected side computes.
            if (words[1] == "double") {
                for (double& v : values)
                    v += 0.1;
            }
            out += scalarsBlock(words[0].toLatin1(), words[1].toLatin1(), values, binary, components,
                                words.value(3, "default").toLatin1());
            // Kept as written, short blocks included, so the test can tell how many values are
            // present before the cut.
            blocks->append(values);
            if (names)
                names->append(words[0]);
        }
    }
    return out;
}

// The values of the nth (from 0) SCALARS block of a name in a member of 5 x 1 x 4 cells: member, name and
// count each tell them apart.
QVector<double> namedBlockValues(int member, const QString& name, int nth)
{
    // Member, letter and occurrence each have their own decimal place in the seed: the second "b"
    // of member 2 gets 200 + 10 + 1 = 211. A reader that took the block by position or the first
    // of a name would return other numbers.
    return blockValues(20, member * 100 + (name.at(0).toLatin1() - 'a') * 10 + nth);
}

// A member of 5 x 1 x 4 cells at member seconds holding the blocks named in layout, in that order: SCALARS
// blocks, or "colours" (COLOR_SCALARS c, as VTK's writer stores unsigned char values); a name followed by
// "/half" holds half its values, and the file ends there.
QByteArray namedBlocksMember(const QStringList& layout, int member, bool binary)
{
    // The grid line counts points, so 5 x 1 x 4 cells need the 20 values that CELL_DATA announces.
    QByteArray out = vtkHead(5, 1, 4, float(member), binary) + "CELL_DATA 20\n";
    // Counts how often a name has occurred in this member, starting from zero, which becomes the
    // last part of the seed. In "a b a" the second "a" gets nth 1 although it is the third block.
    QHash<QString, int> seen;
    for (const QString& name : layout) {
        if (name == "colours") {
            QVector<double> colours(20);
            for (int i = 0; i < 20; ++i)
                colours[i] = binary ? double((i * 13 + member) % 256) : double((i * 13 + member) % 256) / 255.0;
            out += "COLOR_SCALARS c 1\n" + vtkValues(colours, binary, "unsigned_char");
        } else {
            const QString block = name.section('/', 0, 0);
            QVector<double> values = namedBlockValues(member, block, seen[block]++);
            // Ten of the twenty values stay. The block must be the last in its layout, because
            // anything after it would be read as its missing values.
            if (name.endsWith("/half"))
                values.resize(values.size() / 2);
            out += scalarsBlock(block.toLatin1(), "float", values, binary);
        }
    }
    return out;
}

// Words for the row names, so a failing row tells at which call the file was missing.
QString callName(FileManager::MemberCall call)
{
    return call == FileManager::MemberCall::Access ? QStringLiteral("its access") : QStringLiteral("its open");
}
} // namespace

class TestSeries : public QObject
{
    Q_OBJECT

private:
    // One temporary folder serves all tests and is removed with the object; the tests work in
    // subfolders of it.
    QTemporaryDir dir;
    // Each call of newFolder() gets a number of its own. Separate folders are needed because
    // members are found by looking at the neighbours of the opened file: leftovers of another row
    // named run_3.vtk would join the series.
    int folderCount = 0;

    QString newFolder()
    {
        const QString folder = dir.filePath(QString("case%1").arg(++folderCount));
        QDir().mkpath(folder);
        return folder;
    }

    // The limits as they stood after the environment was set up; cleanup() returns to them after
    // each row.
    Cache::Limits savedLimits{};

    // The middle limit makes the difference in these tests: with 1.0 the elements hold their
    // values in memory, with 1e-9 they are read from the file as they are asked for. It acts on
    // elements made afterwards, so it is called before the dataset is read.
    static void readInMemory(bool inMemory)
    {
        Cache::setLimits({1 << 20, inMemory ? 1.0 : 1e-9, 134217728});
    }

private Q_SLOTS:
    // Runs once, before the first test. The limits are saved only after the environment is
    // prepared, so what is put back later includes anything that preparation set.
    void initTestCase()
    {
        initTestEnvironment();
        savedLimits = Cache::limits();
    }

    // Runs after each row, also a failed one. The cache is emptied so that no element of this
    // row's files is left when the next row starts, and the limits a test has changed go back.
    void cleanup()
    {
        Cache::reset();
        Cache::setLimits(savedLimits);
    }

    void seriesMembers_data()
    {
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QList<int>>("numbers");

        // The chosen file fixes prefix and suffix: run_frac_100.vtk.gz has the prefix but another
        // suffix and stays out.
        QTest::newRow("numeric order, other suffix ignored")
            << QStringList{"run_frac_0.vtk", "run_frac_10.vtk", "run_frac_20.vtk", "run_frac_100.vtk.gz"}
            << "run_frac_20.vtk" << QList<int>{0, 10, 20};
        QTest::newRow("compressed series ignores plain members")
            << QStringList{"a_5.vtk.gz", "a_0.vtk.gz", "a_1.vtk"} << "a_5.vtk.gz" << QList<int>{0, 5};
        // Leading zeros do not count: 007 is number 7, and the steps are ordered 0, 7, 10.
        QTest::newRow("zero-padded names")
            << QStringList{"run_007.vtk", "run_010.vtk", "run_000.vtk"} << "run_007.vtk" << QList<int>{0, 7, 10};
        // The number is what follows the last underscore, and all before it is the prefix.
        // my_run_1 and my_run_x_y_3 therefore belong to other series than my_run_x_1.
        QTest::newRow("prefix with underscores")
            << QStringList{"my_run_x_2.vtk", "my_run_x_1.vtk", "my_run_1.vtk", "my_run_x_y_3.vtk"}
            << "my_run_x_1.vtk" << QList<int>{1, 2};
        // The word "final" is no number, so the file does not join run_0 and run_10. A file opened
        // alone reports the number 1.
        QTest::newRow("own number is none: opens alone")
            << QStringList{"run_0.vtk", "run_10.vtk", "run_final.vtk"} << "run_final.vtk" << QList<int>{1};
        QTest::newRow("no underscore: one step") << QStringList{"run.vtk", "run_1.vtk"} << "run.vtk"
                                                  << QList<int>{1};
        // What stands between the last underscore and the suffix has to be digits only:
        // "2.backup", "x3" and "-4" are not, and "r_5.vtk.bak" ends in another suffix.
        QTest::newRow("other names are no members")
            << QStringList{"r_1.vtk", "r_2.backup.vtk", "r_x3.vtk", "r_-4.vtk", "r_5.vtk.bak"} << "r_1.vtk"
            << QList<int>{1};
    }

    void seriesMembers()
    {
        QFETCH(QStringList, files);
        QFETCH(QString, chosen);
        QFETCH(QList<int>, numbers);
        const QString folder = newFolder();
        for (const QString& name : files) {
            // The time tells which file a step came from.
            const QString digits = name.section('_', -1).section('.', 0, 0);
            bool isNumber = false;
            const float time = float(digits.toInt(&isNumber));
            const QByteArray bytes = vtkStep(isNumber ? time : 999.0f);
            QVERIFY(writeFile(folder + "/" + name, name.endsWith(".gz") ? gzip(bytes) : bytes));
        }
        HeldDataset ds(folder + "/" + chosen);
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), numbers.size());
        for (int step = 0; step < numbers.size(); ++step) {
            QCOMPARE(ds->getVtkNumber(step), numbers[step]);
            // A file opened alone has the number 1 whatever its time, 999 for run_final.vtk, so
            // number and time are compared for real series only.
            if (numbers.size() > 1)
                QCOMPARE(ds->getElementTimes().at(step), float(numbers[step]));
            CacheElement* e = Cache::getElement(ds.get(), step);
            QVERIFY(e);
            // Cell (1, 0, 1) in a grid four cells wide is index 1 + 1 * 4 = 5.
            const float expected = stepValues(12, int(ds->getElementTimes().at(step)))[5];
            QCOMPARE(e->getValue(1, 0, 1), expected);
            e->release();
        }
    }

    void folderNamesDoNotSplitNames()
    {
        // The folder's name has both an underscore with digits and a dot. Splitting the whole path
        // at the last of these, and not the file name alone, would find a number or an extension
        // where run.vtk has none.
        const QString folder = dir.filePath("my_dir.v1_2");
        QVERIFY(writeFile(folder + "/run.vtk", vtkStep(3)));
        HeldDataset vtk(folder + "/run.vtk");
        QVERIFY(vtk);
        QCOMPARE(vtk->getElementCount(), 1);

        // The same for a native file: its key and its geometry file are derived from the name, and
        // the folder's ".v1_2" must not be taken for the extension.
        QVERIFY(writeFile(folder + "/run.phas", nativeData(2, 1, 2, {0.5f}, {stepValues(4, 0)})));
        QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(2, 1, 2, 1e-4f, 1e-4f, 1e-4f)));
        HeldDataset native(folder + "/run.phas");
        QVERIFY(native);
        QCOMPARE(native->getDatatype(), QString("phas"));
    }

    void gridFromHeader_data()
    {
        // Says whether the values belong to cells or to points. In cell data the header's point
        // counts exceed the grid by one in each direction; in point data they are the grid itself.
        QTest::addColumn<bool>("cellData");
        QTest::addColumn<QVector<int>>("written");
        QTest::addColumn<QVector<int>>("grid");
        // Both write the line "DIMENSIONS 101 101 2".
        QTest::newRow("cell data") << true << QVector<int>{100, 100, 1} << QVector<int>{100, 100, 1};
        QTest::newRow("point data") << false << QVector<int>{101, 101, 2} << QVector<int>{101, 101, 2};
    }

    void gridFromHeader()
    {
        QFETCH(bool, cellData);
        QFETCH(QVector<int>, written);
        QFETCH(QVector<int>, grid);
        const int cells = written[0] * written[1] * written[2];
        const QByteArray bytes = vtkFile(written[0], written[1], written[2], 0.25f, true, cellData,
                                         {{"conc", "float", stepValues(cells, 0)}}, 0.5f);
        // Makes sure both rows really write the same line, since the test is about telling them
        // apart by the section that follows.
        QVERIFY(bytes.contains("DIMENSIONS 101 101 2\n"));
        const QString path = newFolder() + "/grid_0.vtk";
        QVERIFY(writeFile(path, bytes));
        HeldDataset ds(path);
        QVERIFY(ds);
        QCOMPARE(ds->getGeometry(), grid);
        // The header's spacing of 0.5 is scaled by 1e-4 into the dataset's cell size. The same
        // factor links the 1e-4 cells of the native files with a spacing of 1.
        QCOMPARE(ds->getScale(), (QVector<float>{0.5f * 1e-4f, 0.5f * 1e-4f, 0.5f * 1e-4f}));
        QCOMPARE(ds->getElementTimes(), QList<float>{0.25f});
        QCOMPARE(ds->getValuesDatatype(), QString("float"));
        QVERIFY(!ds->getVtkAscii());
    }

    void blanksAndTabsInHeaderLines()
    {
        QByteArray bytes = vtkStep(2, false);
        // The two replacements put tabs, double blanks, a trailing blank and a carriage return
        // into the header. A 4 x 1 x 3 grid gives "DIMENSIONS 5 2 4", so the parsed grid must come
        // back as 4, 1, 3 in spite of them.
        bytes.replace("DIMENSIONS 5 2 4", "DIMENSIONS\t5  2\t 4 ");
        bytes.replace("SPACING 0.5 0.5 0.5", "SPACING  0.5\t0.5   0.5\r");
        const QString path = newFolder() + "/tabs_2.vtk";
        QVERIFY(writeFile(path, bytes));
        HeldDataset ds(path);
        QVERIFY(ds);
        QCOMPARE(ds->getGeometry(), (QVector<int>{4, 1, 3}));
        QVERIFY(ds->getVtkAscii());
    }

    void eachScalarsBlockIsADataset_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("binary") << true << false;
        QTest::newRow("ascii") << false << false;
        QTest::newRow("binary, gzip") << true << true;
        QTest::newRow("ascii, gzip") << false << true;
    }

    void eachScalarsBlockIsADataset()
    {
        QFETCH(bool, binary);
        QFETCH(bool, compressed);
        TestMessageSink sink;
        // Twelve cells with more than one layer in y and in z, so that a mixed-up axis order
        // shows.
        const int cells = 3 * 2 * 2;
        const QVector<float> frac = stepValues(cells, 1);
        const QVector<float> phas = stepValues(cells, 2, true);
        const QByteArray bytes = vtkFile(3, 2, 2, 1.0f, binary, true, {{"frac", "float", frac}, {"phas", "int", phas}});
        const QString path = newFolder() + (compressed ? "/two_1.vtk.gz" : "/two_1.vtk");
        QVERIFY(writeFile(path, compressed ? gzip(bytes) : bytes));

        // The second argument of HeldDataset picks the block, counted from zero. Each block is a
        // dataset of its own, with its own name and value type, although both come from the same
        // file.
        for (int block = 0; block < 2; ++block) {
            HeldDataset ds(path, block);
            QVERIFY(ds);
            QCOMPARE(ds->getDatatype(), QString(block == 0 ? "frac" : "phas"));
            QCOMPARE(ds->getValuesDatatype(), QString(block == 0 ? "float" : "int"));
            CacheElement* e = Cache::getElement(ds.get(), 0);
            QVERIFY(e);
            // Index i maps to x = i % 3, y = (i / 3) % 2 and z = i / 6; cell 10 is therefore (1,
            // 1, 1), as 1 + 1 * 3 + 1 * 6 = 10.
            const QVector<float>& expected = block == 0 ? frac : phas;
            for (int i = 0; i < cells; ++i)
                QCOMPARE(e->getValue(i % 3, (i / 3) % 2, i / 6), expected[i]);
            e->release();
        }
        // Asking for a block past the last one is how the end of a file's blocks is found, so it
        // yields no dataset and must stay silent.
        HeldDataset third(path, 2);
        QVERIFY(!third);
        // Some messages are posted to be delivered later, so the queue is emptied before the list
        // is judged; otherwise one could be missed.
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }

    // Writers add vectors or field data after the scalars, often more than 1 MiB: the search for a further
    // block passes over them and ends at the file's end without a word. Before the scalars they are
    // passed over just as well.
    void sectionsAfterTheScalars_data()
    {
        QTest::addColumn<QString>("section");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("compressed");
        // The two rows at the end put the section first, where it has to be passed over to find
        // the first block at all, not merely a second one.
        QTest::addColumn<bool>("before"); // the section lies before the scalars instead
        for (const QString section : {"vectors", "field"}) {
            for (const bool binary : {true, false}) {
                for (const bool gz : {false, true}) {
                    const QString name = section + (binary ? ", binary" : ", ascii") + (gz ? ", gzip" : "");
                    QTest::newRow(qPrintable(name)) << section << binary << gz << false;
                }
            }
        }
        QTest::newRow("field before the scalars") << "field" << true << false << true;
        QTest::newRow("field before the scalars, gzip") << "field" << true << true << true;
    }

    void sectionsAfterTheScalars()
    {
        QFETCH(QString, section);
        QFETCH(bool, binary);
        QFETCH(bool, compressed);
        QFETCH(bool, before);
        TestMessageSink sink;
        // 90000 cells with three floats each are 1,080,000 bytes, just over the 1,048,576 of one
        // MiB, so the section does not fit in a single piece of that size.
        const int nx = 300, nz = 300, cells = nx * nz;
        // Three numbers a cell, more than 1 MiB in either encoding.
        QByteArray numbers;
        for (int i = 0; i < 3 * cells; ++i) {
            const float v = float(i % 1000) * 0.5f;
            if (binary) {
                uchar b[4];
                qToBigEndian<float>(v, b);
                numbers.append(reinterpret_cast<const char*>(b), 4);
            } else {
                numbers += QByteArray::number(v) + (i % 9 == 8 ? '\n' : ' ');
            }
        }
        // Holds the text form to the same size, since its length depends on how the numbers print.
        QVERIFY(numbers.size() > (1 << 20));
        // The two headers announce the same payload differently: VECTORS implies three components
        // and takes its count from the section, while a FIELD array states components and count
        // itself.
        const QByteArray added = (section == "vectors" ? QByteArray("VECTORS vel float\n")
                                                       : "FIELD FieldData 1\nvel 3 " + QByteArray::number(cells)
                                                             + " float\n")
            + numbers + '\n';
        const QString folder = newFolder();
        const QString suffix = compressed ? ".vtk.gz" : ".vtk";
        for (int k = 0; k < 2; ++k) {
            QByteArray bytes = vtkFile(nx, 1, nz, float(k), binary, true, {{"frac", "float", stepValues(cells, k)}});
            // Searching for the line feed with the word finds the start of the SCALARS line, so
            // the section lands between CELL_DATA and that line.
            if (before)
                bytes.insert(bytes.indexOf("\nSCALARS"), "\n" + added);
            else
                bytes += added;
            QVERIFY(writeFile(QString("%1/run_%2%3").arg(folder).arg(k).arg(suffix), compressed ? gzip(bytes) : bytes));
        }
        const QString path = folder + "/run_0" + suffix;
        {
            HeldDataset ds(path);
            QVERIFY(ds);
            QCOMPARE(ds->getElementCount(), 2);
            for (int step = 0; step < 2; ++step) {
                const QVector<float> want = stepValues(cells, step);
                CacheElement* e = Cache::getElement(ds.get(), step);
                QVERIFY(e);
                QVector<float> got, expected;
                // A stride of 997 reads about ninety cells instead of 90000. It is no divisor of
                // the width of 300, so the samples move through the columns; a shift of the values
                // by even one cell would change them.
                for (int i = 0; i < cells; i += 997) {
                    got << e->getValue(i % nx, 0, i / nx);
                    expected << want[i];
                }
                // The last cell is added because it lies right before the extra section: a block
                // read with a wrong length or start goes wrong here first.
                got << e->getValue(nx - 1, 0, nz - 1);
                expected << want.last();
                e->release();
                QCOMPARE(got, expected);
            }
        }
        // The window opens the next block of the same files until there is none.
        HeldDataset next(path, 1);
        // The search for block 1 passes through more than one MiB of numbers and reaches the end
        // of the file. That is the ordinary end of the blocks, so it says nothing.
        QVERIFY(!next);
        QCOMPARE(takeMessages(sink), QString());
    }

    // Each SCALARS block is found behind other sections of any size and read by its own section's count,
    // components and value size, from the byte after its own table line, whatever the table is named; a
    // block that cannot be shown is refused once, naming it, and the blocks after it still open. outcomes:
    // per block, empty when it opens, else the message (%1 the file), "~" and the message when the block
    // opens but every read of it fails, said once a member, or "!" and the file's refusal; the block after
    // the last is absent.
    void blocksAmongOtherSections_data()
    {
        QTest::addColumn<QStringList>("layout");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<QStringList>("outcomes");
        const QString because = "Invalid file structure | The element cannot be loaded because ";
        // Puts a block's refusal together and leaves %1 in it, so the file's path can be filled in
        // later, when the folder is known. The ordinal counts blocks, not sections.
        auto block = [&](const QString& name, const QString& nth, const QString& why) {
            return because + "the SCALARS block \"" + name + "\" (the " + nth + " in the file \"%1\") " + why;
        };
        // A point block beside a grid of cells has 193242 values for 96000 places and is refused
        // for the count, not for its type.
        const QString points = block("p", "2nd", "holds 193242 values for a grid of 96000 cells.");
        const QString colours = block("rgb", "1st", "holds 96000 values of 3 components for a grid of 96000 cells.");
        // Concerns binary files only: there the width of a value has to be known to find the next
        // one.
        const QString shorts = block("s", "1st", "holds BINARY values of the type \"short\", which cannot be read; int, "
                                                 "float and double can.");
        const QString noTable = "has no LOOKUP_TABLE line after its SCALARS line.";
        const QString cutShort = "is cut short: the file ends before its 96000 values.";
        auto colour = [&](const QString& nth) {
            return because + "the COLOR_SCALARS block \"c\" (the " + nth + " in the file \"%1\") holds colours, which "
                                                                          "are not shown: only SCALARS blocks are.";
        };
        // The leading "!" marks a refusal of the whole file, after which the test asks for no
        // further block. It is a mark for the test and is cut off before the text is compared.
        const QString file = "!" + because + "the input file \"%1\" has an unexpected structure.";
        // Outcomes are listed per encoding because text and binary differ in what can be known
        // without reading the values. An empty gzipOutcomes means a compressed file behaves as the
        // plain one does.
        struct Case
        {
            const char* name;
            QStringList layout;
            QStringList binaryOutcomes;
            QStringList asciiOutcomes;
            QStringList gzipOutcomes = {}; // where they differ from those of plain files
        };
        // The sizes sit on either side of limits. DIMENSIONS 2147483648 2 2 means 2147483647
        // cells, the largest 32-bit int, and is refused by block; 2147483649 is one more and the
        // file is refused. For text, 96000 values need 192000 bytes at two each: 9600 values of at
        // most 7 bytes fall short and are refused at the open, whereas 48000 of about 6 bytes
        // exceed it and are found out only by reading.
        const QList<Case> cases{
            {"vectors between two blocks", {"cells", "phi float", "vectors", "phi2 float"}, {"", ""}, {"", ""}},
            {"field between two blocks", {"cells", "phi float", "field", "phi2 float"}, {"", ""}, {"", ""}},
            {"dataset field before the scalars", {"dataset field", "cells", "phi float"}, {""}, {""}},
            {"vectors before the scalars", {"cells", "vectors", "phi float"}, {""}, {""}},
            {"header lines among binary values", {"cells", "phi float", "decoy vectors", "decoy field", "phi2 float"},
             {"", ""}, {"", ""}},
            {"point data after cell data", {"cells", "phi float", "points", "p float"}, {"", points}, {"", points}},
            {"three components, then one", {"cells", "rgb float 3", "phi float"}, {colours, ""}, {colours, ""}},
            {"doubles, then floats", {"cells", "d double", "phi float"}, {"", ""}, {"", ""}},
            // Text is read as numbers whatever their type.
            {"shorts, then floats", {"cells", "s short", "phi float"}, {shorts, ""}, {"", ""}},
            // Colour scalars are a block of their own, not one that can be shown.
            {"colour scalars alone", {"cells", "colours"}, {colour("1st")}, {colour("1st")}},
            {"colour scalars, then scalars", {"cells", "colours", "phi float"}, {colour("1st"), ""},
             {colour("1st"), ""}},
            {"colour scalars between scalars", {"cells", "a float", "colours", "b float"}, {"", colour("2nd"), ""},
             {"", colour("2nd"), ""}},
            {"a named table, then the default", {"cells", "a float 1 mytab", "b float"}, {"", ""}, {"", ""}},
            {"the named table after the values", {"cells", "cel float 1 lut", "lut table", "phi float"}, {"", ""},
             {"", ""}},
            // As the legacy writer of the format's makers writes cell scalars with a table, and point scalars.
            {"cell and point blocks as written by the format's makers",
             {"cells", "cel float 1 lut", "lut table", "points", "pts float"},
             {"", block("pts", "2nd", "holds 193242 values for a grid of 96000 cells.")},
             {"", block("pts", "2nd", "holds 193242 values for a grid of 96000 cells.")}},
            {"no table line", {"cells", "a float 1 -", "b float"}, {block("a", "1st", noTable), ""},
             {block("a", "1st", noTable), ""}},
            {"no table line before the end", {"cells", "phi float", "line SCALARS end float"},
             {"", block("end", "2nd", noTable)}, {"", block("end", "2nd", noTable)}},
            {"components 0", {"cells", "z float 0", "phi float"},
             {block("z", "1st", "holds 96000 values of 0 components for a grid of 96000 cells."), ""},
             {block("z", "1st", "holds 96000 values of 0 components for a grid of 96000 cells."), ""}},
            // The grid is the points'.
            {"cell data after point data", {"points", "p float", "cells", "c float"},
             {"", block("c", "2nd", "holds 96000 values for a grid of 193242 cells.")},
             {"", block("c", "2nd", "holds 96000 values for a grid of 193242 cells.")}},
            // The open finds it out by the size of a plain file, at two bytes at least a number for text;
            // else the first read of each member does.
            {"the last block cut short", {"cells", "phi float", "phi2 float 1 default cut"},
             {"", block("phi2", "2nd", cutShort)}, {"", block("phi2", "2nd", cutShort)},
             {"", "~" + block("phi2", "2nd", cutShort)}},
            {"the last block cut in half", {"cells", "phi float", "phi2 float 1 default half"},
             {"", block("phi2", "2nd", cutShort)}, {"", "~" + block("phi2", "2nd", cutShort)},
             {"", "~" + block("phi2", "2nd", cutShort)}},
            {"the first block cut in half", {"cells", "phi float 1 default half"}, {block("phi", "1st", cutShort)},
             {"~" + block("phi", "1st", cutShort)}, {"~" + block("phi", "1st", cutShort)}},
            {"DIMENSIONS -9223372036854775808 2 31", {"dims -9223372036854775808 2 31", "cells", "phi float"},
             {file}, {file}},
            {"DIMENSIONS 9223372036854775807 2 2", {"dims 9223372036854775807 2 2", "cells", "phi float"}, {file},
             {file}},
            {"DIMENSIONS 2147483649 2 2", {"dims 2147483649 2 2", "cells", "phi float"}, {file}, {file}},
            {"DIMENSIONS 2147483648 2 2", {"dims 2147483648 2 2", "cells", "phi float"},
             {block("phi", "1st", "holds 96000 values for a grid of 2147483647 cells.")},
             {block("phi", "1st", "holds 96000 values for a grid of 2147483647 cells.")}},
            {"CELL_DATA 9223372036854775807",
             {"line CELL_DATA 9223372036854775807", "big float", "cells", "phi float"},
             {block("big", "1st", "holds 9223372036854775807 values for a grid of 96000 cells."), ""},
             {block("big", "1st", "holds 9223372036854775807 values for a grid of 96000 cells."), ""}},
            {"CELL_DATA 9223372036854775808",
             {"line CELL_DATA 9223372036854775808", "big float", "cells", "phi float"},
             {block("big", "1st", "follows the line \"CELL_DATA 9223372036854775808\", whose count cannot be read."),
              ""},
             {block("big", "1st", "follows the line \"CELL_DATA 9223372036854775808\", whose count cannot be read."),
              ""}},
            {"components 9223372036854775807", {"cells", "wide float 9223372036854775807", "phi float"},
             {block("wide", "1st", "holds 96000 values of 9223372036854775807 components for a grid of 96000 cells."),
              ""},
             {block("wide", "1st", "holds 96000 values of 9223372036854775807 components for a grid of 96000 cells."),
              ""}},
            {"components -9223372036854775808", {"cells", "neg float -9223372036854775808", "phi float"},
             {block("neg", "1st", "holds 96000 values of -9223372036854775808 components for a grid of 96000 cells."),
              ""},
             {block("neg", "1st", "holds 96000 values of -9223372036854775808 components for a grid of 96000 cells."),
              ""}},
            {"components 9223372036854775808", {"cells", "wide float 9223372036854775808", "phi float"},
             {block("wide", "1st", "gives \"9223372036854775808\" as its number of components, which cannot be read."),
              ""},
             {block("wide", "1st", "gives \"9223372036854775808\" as its number of components, which cannot be read."),
              ""}},
            {"a table of 9223372036854775807 colours",
             {"cells", "cel float 1 lut", "line LOOKUP_TABLE lut 9223372036854775807", "phi float"}, {"", ""},
             {"", ""}},
        };
        // Gives four rows a case. A gzip outcome list, where there is one, stands for both
        // encodings; otherwise the row takes the list of its own encoding.
        for (const Case& c : cases) {
            for (const bool binary : {true, false}) {
                for (const bool gz : {false, true}) {
                    QTest::newRow(qPrintable(QString("%1, %2%3").arg(c.name, binary ? "binary" : "ascii",
                                                                     gz ? ", gzip" : "")))
                        << c.layout << binary << gz
                        << (gz && !c.gzipOutcomes.isEmpty() ? c.gzipOutcomes
                                                            : binary ? c.binaryOutcomes : c.asciiOutcomes);
                }
            }
        }
    }

    void blocksAmongOtherSections()
    {
        QFETCH(QStringList, layout);
        QFETCH(bool, binary);
        QFETCH(bool, compressed);
        QFETCH(QStringList, outcomes);
        TestMessageSink sink;
        const QString folder = newFolder();
        const QString suffix = compressed ? ".vtk.gz" : ".vtk";
        // One list of blocks for each of the two members, indexed as the dataset's blocks are, so
        // values[1][2] is the third block of run_1.
        QVector<QVector<double>> values[2];
        QStringList names;
        for (int k = 0; k < 2; ++k) {
            // The names are collected from the first member alone, as both have the same layout; a
            // second pass would only append them again.
            const QByteArray bytes = layeredFile(layout, binary, k, &values[k], k == 0 ? &names : nullptr);
            QVERIFY(writeFile(QString("%1/run_%2%3").arg(folder).arg(k).arg(suffix), compressed ? gzip(bytes) : bytes));
        }
        const QString path = folder + "/run_0" + suffix;
        // Point data before the first block gives a grid of the points.
        const bool pointGrid = layout.indexOf("points") >= 0
            && (layout.indexOf("cells") < 0 || layout.indexOf("points") < layout.indexOf("cells"));
        // The first section with a block decides what the grid counts. In the case that begins
        // with point data it is 321 x 301 x 2, and the cell block after it is then the one that
        // does not fit.
        const QVector<int> grid = pointGrid ? QVector<int>{321, 301, 2} : QVector<int>{320, 300, 1};
        const int cells = grid[0] * grid[1] * grid[2];
        // Goes one past the listed outcomes on purpose: the extra round asks for the block after
        // the last and expects it to be absent without a message.
        for (int block = 0; block <= outcomes.size(); ++block) {
            HeldDataset ds(path, block);
            if (block < outcomes.size() && outcomes[block].startsWith('!')) {
                // The file itself cannot be read: no block of it opens.
                QVERIFY(!ds);
                QCOMPARE(takeMessages(sink), outcomes[block].mid(1).arg(path));
                // blockRefused() separates "this block cannot be shown, go on with the next" from
                // "there is nothing to go on with". A file that cannot be read at all belongs to
                // the second kind.
                QVERIFY(!FileManager::blockRefused(path, block));
                break;
            }
            if (block < outcomes.size() && outcomes[block].startsWith('~')) {
                QVERIFY(ds);
                QCOMPARE(takeMessages(sink), QString());
                QVERIFY(!FileManager::blockRefused(path, block));
                // In memory a block has to be complete, so getElement() returns null. On demand
                // the element exists and gives the values before the cut. Both are tried on the
                // same dataset, and they must share the one message for each member.
                for (const bool inMemory : {true, false}) {
                    Cache::setLimits({qint64(64) << 20, inMemory ? 1.0 : 1e-9, 134217728});
                    for (int read = 0; read < 2; ++read) {
                        for (int step = 0; step < 2; ++step) {
                            // Its own values as far as they go.
                            const QVector<double>& present = values[step][block];
                            CacheElement* e = Cache::getElement(ds.get(), step);
                            // Null exactly when the values were to be loaded into memory.
                            QCOMPARE(!e, inMemory);
                            if (!e)
                                continue;
                            QVector<float> got, expected;
                            for (int i = 0; i < cells; i += 997) {
                                got << e->getValue(i % grid[0], i / grid[0] % grid[1], i / (grid[0] * grid[1]));
                                // Past the end of what was written, a cell reads as NaN and not as
                                // zero or as a neighbour's value.
                                expected << (i < present.size() ? float(present[i]) : NAN);
                            }
                            e->release();
                            // NaN is not equal to itself, so the places expected to be missing are
                            // tested by isnan() and only the others by ==.
                            for (int i = 0; i < got.size(); ++i)
                                QVERIFY(std::isnan(expected[i]) ? std::isnan(got[i]) : got[i] == expected[i]);
                        }
                        // Drops the elements so that the next round has to read the file again.
                        // Without this the second read could be answered from the cache and would
                        // not show that the message is not repeated.
                        Cache::reset();
                    }
                }
                // Two modes, two reads and two members make eight attempts, and still just two
                // messages come, one a member, in the order of the steps.
                QCOMPARE(takeMessages(sink), outcomes[block].mid(1).arg(folder + "/run_0" + suffix) + '\n'
                                                 + outcomes[block].mid(1).arg(folder + "/run_1" + suffix));
                continue;
            }
            // Refused and absent blocks both give no dataset. What tells them apart is the message
            // and blockRefused(), which is true for the refused one only, so that the blocks after
            // it are still tried.
            if (block == outcomes.size() || !outcomes[block].isEmpty()) {
                QVERIFY(!ds);
                QCOMPARE(takeMessages(sink), block == outcomes.size() ? QString() : outcomes[block].arg(path));
                // A refused block does not end the blocks of the file; an absent one does.
                QCOMPARE(FileManager::blockRefused(path, block), block < outcomes.size());
                continue;
            }
            QVERIFY(ds);
            QCOMPARE(takeMessages(sink), QString());
            QVERIFY(!FileManager::blockRefused(path, block));
            // The block's number here includes refused and colour blocks, as names does, so a
            // skipped block does not shift the later names.
            QCOMPARE(ds->getDatatype(), names[block]);
            QCOMPARE(ds->getGeometry(), grid);
            QCOMPARE(ds->getElementCount(), 2);
            for (const bool inMemory : {true, false}) {
                // Room for a copy of a member read on demand.
                Cache::setLimits({qint64(64) << 20, inMemory ? 1.0 : 1e-9, 134217728});
                for (int step = 0; step < 2; ++step) {
                    const QVector<double>& want = values[step][block];
                    // A block that opens must have one value a cell. This holds the test's own
                    // table to that before it is used for the comparison.
                    QCOMPARE(want.size(), cells);
                    CacheElement* e = Cache::getElement(ds.get(), step);
                    QVERIFY(e);
                    // getData() is null for an element that reads from the file, so this confirms
                    // that each mode really ran.
                    QCOMPARE(!e->getData(), !inMemory);
                    QVector<float> got, expected;
                    for (int i = 0; i < cells; i += 997) {
                        got << e->getValue(i % grid[0], i / grid[0] % grid[1], i / (grid[0] * grid[1]));
                        expected << float(want[i]);
                    }
                    // The last cell catches a block that begins at the right byte but is read with
                    // a wrong value size, or one that runs into the next section.
                    got << e->getValue(grid[0] - 1, grid[1] - 1, grid[2] - 1);
                    expected << float(want.last());
                    e->release();
                    QCOMPARE(got, expected);
                }
                // Empties the cache between the modes, since an element made under the old limits
                // would be served again as it is.
                Cache::reset();
            }
            QCOMPARE(takeMessages(sink), QString());
        }
    }

    // A series' windows are its first member's blocks. In every member a window reads the SCALARS block of
    // its own name, the same one by count where the first member holds several of one name, wherever it
    // stands; colour scalars and other sections never change which. A member that lacks it fails its step
    // alone, said once. members: each member's blocks; refusals: "window step|why" (why with %1 for that
    // member; "~why" where the values are cut short, which read on demand leaves the values before the cut),
    // or "window|why" for a window that does not open (%1 the first member).
    void blocksTakenByName_data()
    {
        QTest::addColumn<QStringList>("members");
        QTest::addColumn<QStringList>("refusals");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("inMemory");
        // The block's name is put in now and %1 stays for the file of the member concerned.
        auto lacks = [](const QString& block) { return "the file \"%1\" holds no SCALARS block \"" + block + "\"."; };
        auto colours = [](const QString& nth) {
            return "the COLOR_SCALARS block \"c\" (the " + nth + " in the file \"%1\") holds colours, which are not "
                   "shown: only SCALARS blocks are.";
        };
        // In members one string stands for a file and the words in it for its blocks. The first
        // string also names the windows, which is why refusals are keyed by window number.
        struct Case
        {
            const char* name;
            QStringList members;
            QStringList refusals;
        };
        // In "several of one name" the first member is "a b a", so windows 0 and 2 are its first
        // and second "a". Member 3 is "a b" and has no second one: window 2 fails at step 3, hence
        // "2 3", while window 0 reads it without trouble.
        const QList<Case> cases{
            {"the same blocks in the same order", {"a b", "a b", "a b", "a b"}, {}},
            {"the third reordered", {"a b", "a b", "b a", "a b"}, {}},
            {"every later one reordered", {"a b", "b a", "b a", "b a"}, {}},
            {"one inserted in the third", {"a b", "a b", "a x b", "a b"}, {}},
            {"the third lacks the first", {"a b", "a b", "b", "a b"}, {"0 2|" + lacks("a")}},
            {"the third lacks the last", {"a b", "a b", "a", "a b"}, {"1 2|" + lacks("b")}},
            {"the third holds colours in its place", {"a", "a", "colours", "a"}, {"0 2|" + lacks("a")}},
            {"colours in the third only", {"a b", "a b", "a colours b", "a b"}, {}},
            {"colours first in the third only", {"a b", "a b", "colours a b", "a b"}, {}},
            {"colours in the first only", {"colours a b", "a b", "a b", "a b"}, {"0|" + colours("1st")}},
            {"colours in every member", {"a colours b", "a colours b", "a colours b", "a colours b"},
             {"1|" + colours("2nd")}},
            {"several of one name", {"a b a", "a a b", "b a a", "a b"},
             {"2 3|the file \"%1\" holds no 2nd SCALARS block \"a\"."}},
            {"the third's block in another place cut short", {"a b", "a b", "b x a/half", "a b"},
             {"0 2|~the SCALARS block \"a\" (the 3rd in the file \"%1\") is cut short: the file ends before its 20 "
              "values."}},
        };
        // Encoding, compression and reading mode are combined freely, eight rows a case, because
        // the place of a block is found differently in each and the choice by name must not depend
        // on it.
        for (const Case& c : cases) {
            for (const bool binary : {true, false}) {
                for (const bool gz : {false, true}) {
                    for (const bool inMemory : {true, false}) {
                        QTest::newRow(qPrintable(QString("%1, %2%3, %4").arg(c.name, binary ? "binary" : "ascii",
                                                                            gz ? ", gzip" : "",
                                                                            inMemory ? "in memory" : "on demand")))
                            << c.members << c.refusals << binary << gz << inMemory;
                    }
                }
            }
        }
    }

    void blocksTakenByName()
    {
        QFETCH(QStringList, members);
        QFETCH(QStringList, refusals);
        QFETCH(bool, binary);
        QFETCH(bool, compressed);
        QFETCH(bool, inMemory);
        TestMessageSink sink;
        // Has to precede the first getElement(), since an element keeps the mode it was made with.
        readInMemory(inMemory);
        const QString folder = newFolder();
        const QString suffix = compressed ? ".vtk.gz" : ".vtk";
        auto member = [&](int step) { return QString("%1/run_%2%3").arg(folder).arg(step).arg(suffix); };
        for (int step = 0; step < members.size(); ++step) {
            const QByteArray bytes = namedBlocksMember(members[step].split(' '), step, binary);
            QVERIFY(writeFile(member(step), compressed ? gzip(bytes) : bytes));
        }
        // The message for the window's step (-1: its open), cut set where the values are cut short.
        auto refusal = [&](int window, int step, bool* cut = nullptr) {
            // A negative step asks for the refusal of the open, whose key is the window alone; "0
            // 2" is window 0 at step 2.
            const QString key = step < 0 ? QString::number(window) : QString("%1 %2").arg(window).arg(step);
            for (const QString& r : qAsConst(refusals)) {
                // Takes everything after the first bar, so a bar within the text would survive.
                QString why = r.section('|', 1);
                if (r.section('|', 0, 0) != key)
                    continue;
                if (cut)
                    *cut = why.startsWith('~');
                if (why.startsWith('~'))
                    why.remove(0, 1);
                // A refused open names the first member, which is what step -1 is turned into
                // here.
                return "Invalid file structure | The element cannot be loaded because "
                    + why.arg(member(std::max(step, 0)));
            }
            return QString();
        };
        // The first member's blocks are the windows, whatever the later members contain. An "x"
        // inserted in the third member therefore opens no window.
        const QStringList windows = members[0].split(' ');
        QHash<QString, int> seen;
        for (int window = 0; window <= windows.size(); ++window) {
            HeldDataset ds(member(0), window);
            if (window == windows.size() || !refusal(window, -1).isEmpty()) {
                QVERIFY(!ds);
                QCOMPARE(takeMessages(sink), window == windows.size() ? QString() : refusal(window, -1));
                // A window refused for its colours leaves the later ones open to be tried; the one
                // past the end ends the search.
                QCOMPARE(FileManager::blockRefused(member(0), window), window < windows.size());
                continue;
            }
            const QString name = windows[window];
            // Counts the name among the windows so far, in the same way namedBlocksMember() counts
            // it while writing. The two have to agree for the expected values to match.
            const int nth = seen[name]++;
            QVERIFY(ds);
            QCOMPARE(takeMessages(sink), QString());
            QCOMPARE(ds->getDatatype(), name);
            QCOMPARE(ds->getElementCount(), members.size());
            QStringList said;
            for (int read = 0; read < 2; ++read) {
                for (int step = 0; step < members.size(); ++step) {
                    CacheElement* e = Cache::getElement(ds.get(), step);
                    bool cut = false;
                    const QString why = refusal(window, step, &cut);
                    // Collected in the first round only. The second round reads the same steps
                    // again and any repeated message would make the comparison at the end fail.
                    if (read == 0 && !why.isEmpty())
                        said << why;
                    // A missing block gives no element in either mode. A cut one still gives an
                    // element on demand, so that case goes on to the values below.
                    if (!why.isEmpty() && (!cut || inMemory)) {
                        QVERIFY(!e);
                        continue;
                    }
                    QVERIFY(e);
                    QVector<float> got, want;
                    for (int i = 0; i < 20; ++i) {
                        got << e->getValue(i % 5, 0, i / 5);
                        // The block was written with 10 of its 20 values, so cells 10 to 19 are
                        // expected as NaN. The seed uses the step, the name and its occurrence,
                        // not the position in the member.
                        want << (cut && i >= 10 ? NAN : float(namedBlockValues(step, name, nth)[i]));
                    }
                    e->release();
                    for (int i = 0; i < 20; ++i)
                        QVERIFY(std::isnan(want[i]) ? std::isnan(got[i]) : got[i] == want[i]);
                }
                // Makes the second round read the files again instead of finding the elements of
                // the first.
                Cache::reset();
            }
            QCOMPARE(takeMessages(sink), said.join('\n'));
        }
    }

    // VTK's writer stores a one-component unsigned char array as colour scalars, the arrays beside it as
    // field data, under a title of its own unless given one: the file holds no block that can be shown and
    // is refused by the colours' name.
    void colourScalarsAsVtksWriterStoresThem_data()
    {
        // The two titles differ in that one states a time and the other does not; the refusal has
        // to be about the colours in both cases, not about a missing time.
        QTest::addColumn<QByteArray>("title");
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("compressed");
        for (const char* title : {"vtk output", "t = 0 s"}) {
            for (const bool binary : {true, false}) {
                for (const bool gz : {false, true}) {
                    QTest::newRow(qPrintable(QString("%1, %2%3").arg(title, binary ? "binary" : "ascii",
                                                                     gz ? ", gzip" : "")))
                        << QByteArray(title) << binary << gz;
                }
            }
        }
    }

    void colourScalarsAsVtksWriterStoresThem()
    {
        QFETCH(QByteArray, title);
        QFETCH(bool, binary);
        QFETCH(bool, compressed);
        TestMessageSink sink;
        // 1200 colours fit the header below: DIMENSIONS 41 2 31 counts points and means 40 x 1 x
        // 30 cells.
        QVector<double> colours(1200);
        for (int i = 0; i < colours.size(); ++i)
            colours[i] = binary ? double(i % 256) : double(i % 256) / 255.0;
        // Written out by hand and not by the fixture, because the fixture gives its files SCALARS
        // blocks, while here the only float array sits in the field data.
        const QByteArray bytes = "# vtk DataFile Version 5.1\n" + title + '\n' + (binary ? "BINARY\n" : "ASCII\n")
            + "DATASET STRUCTURED_POINTS\nDIMENSIONS 41 2 31\nSPACING 1 1 1\nORIGIN 0 0 0\nCELL_DATA 1200\n"
              "COLOR_SCALARS grains 1\n"
            + vtkValues(colours, binary, "unsigned_char") + "FIELD FieldData 1\nphi 1 1200 float\n"
            + vtkValues(blockValues(1200, 3), binary);
        const QString path = newFolder() + (compressed ? "/image.vtk.gz" : "/image.vtk");
        QVERIFY(writeFile(path, compressed ? gzip(bytes) : bytes));
        HeldDataset first(path, 0);
        QVERIFY(!first);
        QCOMPARE(takeMessages(sink), "Invalid file structure | The element cannot be loaded because the COLOR_SCALARS "
                                     "block \"grains\" (the 1st in the file \"" + path + "\") holds colours, which are "
                                     "not shown: only SCALARS blocks are.");
        // Refused, not absent, so the caller goes on to block 1 and finds there that the file has
        // nothing more.
        QVERIFY(FileManager::blockRefused(path, 0));
        // Nothing more: the field data is no block.
        HeldDataset second(path, 1);
        QVERIFY(!second);
        QCOMPARE(takeMessages(sink), QString());
        // The field array "phi" has the right count and type and still is no block, so the search
        // ends here.
        QVERIFY(!FileManager::blockRefused(path, 1));
    }

    void names()
    {
        const QString folder = newFolder();
        QVERIFY(writeFile(folder + "/run_frac_10.vtk", vtkStep(10)));
        // In this form the key stands in the name and the extension is shared. The geometry file
        // is found by putting geoF in place of phas, which is why both are written.
        QVERIFY(writeFile(folder + "/run_phas.ktr", nativeData(2, 1, 2, {0.5f}, {stepValues(4, 0)})));
        QVERIFY(writeFile(folder + "/run_geoF.ktr", nativeGeometry(2, 1, 2, 1e-4f, 1e-4f, 1e-4f)));
        HeldDataset vtk(folder + "/run_frac_10.vtk");
        HeldDataset native(folder + "/run_phas.ktr");
        QVERIFY(vtk && native);
        // A VTK file can hold several blocks, so its name carries the block's in brackets; a
        // native file has one quantity and shows the file name alone. The number in front is the
        // dataset's id.
        QCOMPARE(vtk->getName(false), QString("[%1] run_frac_10.vtk (frac)").arg(vtk->getDatasetId()));
        QCOMPARE(native->getName(false), QString("[%1] run_phas.ktr").arg(native->getDatasetId()));
        QCOMPARE(native->getName(true), QString("[%1] %2/run_phas.ktr").arg(native->getDatasetId()).arg(folder));
        QCOMPARE(native->getDatatype(), QString("phas"));
        // Offset and number exist for VTK members only and read as zero for a native file.
        QCOMPARE(native->getVtkOffset(0), qint64(0));
        QCOMPARE(native->getVtkNumber(0), 0);
        QCOMPARE(native->getElementCount(), 1);
    }

    void failedOpenGivesItsNumberBack()
    {
        TestMessageSink sink;
        const QString folder = newFolder();
        QVERIFY(writeFile(folder + "/bad_0.vtk", "# vtk DataFile Version 3.0\nno time here\n"));
        QVERIFY(writeFile(folder + "/good_0.vtk", vtkStep(0)));
        // Taken before the open that fails. The counter must stand here again afterwards, so the
        // next dataset gets the number the failed one would have had and the ids shown to the user
        // have no gap.
        const int next = Dataset::idCounter;
        HeldDataset bad(folder + "/bad_0.vtk");
        QVERIFY(!bad);
        QCOMPARE(Dataset::idCounter, next);
        HeldDataset good(folder + "/good_0.vtk");
        QCOMPARE(good->getDatasetId(), next);
        QVERIFY(Dataset::getAllDatasets().contains(good.get()));
        sink.deliverPosted();
        // The second file opened quietly: the one message is that of the first.
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].text,
                 QString("The element cannot be loaded because the input file \"%1/bad_0.vtk\" has an unexpected "
                         "structure.")
                     .arg(folder));
    }

    void nativeFormats_data()
    {
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("geometry");
        QTest::addColumn<bool>("compressed");
        // Bytes left of the fourth step after the cut. They are fewer than a record, so that step
        // does not count.
        QTest::addColumn<int>("extraBytes");
        QTest::newRow("ktr names") << "run_phas.ktr" << "run_geoF.ktr" << false << 0;
        QTest::newRow("key as extension") << "run.phas" << "run.geoF" << false << 0;
        QTest::newRow("a step cut off") << "run.phas" << "run.geoF" << false << 52;
        QTest::newRow("gzip") << "run.frac" << "run.geoF" << true << 0;
        QTest::newRow("gzip, a step cut off") << "run.frac" << "run.geoF" << true << 52;
    }

    void nativeFormats()
    {
        QFETCH(QString, data);
        QFETCH(QString, geometry);
        QFETCH(bool, compressed);
        QFETCH(int, extraBytes);
        const int nx = 20, ny = 1, nz = 10;
        QVector<QVector<float>> steps;
        for (int s = 0; s < 4; ++s)
            steps.append(stepValues(nx * ny * nz, s));
        QByteArray bytes = nativeData(nx, ny, nz, {0.0f, 0.5f, 1.5f, 7.0f}, steps);
        // A record is 16 bytes longer than its values: with 200 cells 4 * 200 + 16 = 816, and the
        // check below confirms that four steps take 3264 bytes.
        const qint64 stepBytes = 4 * nx * ny * nz + 16;
        QCOMPARE(bytes.size(), 4 * stepBytes);
        // Cuts the file within its fourth step, or exactly before it when extraBytes is 0: 3 * 816
        // = 2448, or 2500 with the 52 more. Either way three whole steps remain.
        bytes.truncate(int(3 * stepBytes + extraBytes));
        const QString folder = newFolder();
        QVERIFY(writeFile(folder + "/" + data, compressed ? gzip(bytes) : bytes));
        QVERIFY(writeFile(folder + "/" + geometry,
                          nativeGeometry(nx, ny, nz, 5e-5f, 5e-5f, 5e-5f,
                                         {"v2.1", "Jan 1 2026", "12:00", "Linux x86", "spare"})));
        // Created before the dataset, since the progress events come while the file is being
        // opened.
        TestProgressSink progress;
        HeldDataset ds(folder + "/" + data);
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), 3);
        QCOMPARE(ds->getElementTimes(), (QList<float>{0.0f, 0.5f, 1.5f}));
        QCOMPARE(ds->getGeometry(), (QVector<int>{nx, ny, nz}));
        QCOMPARE(ds->getScale(), (QVector<float>{5e-5f, 5e-5f, 5e-5f}));
        QCOMPARE(ds->getSimulationInfo().version, QString("v2.1"));
        QCOMPARE(ds->getSimulationInfo().operatingSystem, QString("Linux x86"));
        QCOMPARE(ds->getSimulationInfo().fifth, QString("spare"));
        QVERIFY(progress.events().first().startsWith("add loading file "));
        // The last event takes the progress display away again, also for a file that ends within a
        // step.
        QCOMPARE(progress.events().last(), QString("remove"));
    }

    // A native gzip file holds all its steps in one stream, so a failed check cannot be placed at a step:
    // its open names the file once and the series opens, read on the fly or through a copy; a stream that
    // only ends early is said nothing of.
    void gzipNativeFailingItsCheck_data()
    {
        // Held as an int because the enum is not registered as a column type; it is cast back
        // where it is used.
        QTest::addColumn<int>("flaw");
        QTest::addColumn<bool>("geometry"); // the flaw is the geometry file's, the data file is sound
        QTest::addColumn<bool>("copied");
        // Steps expected in the dataset; -1 where the number depends on how much of the cut stream
        // can be inflated.
        QTest::addColumn<int>("steps");
        QTest::addColumn<bool>("said");
        QTest::addColumn<bool>("onDemand");
        QTest::addColumn<int>("at"); // the byte the flaw is placed at; -1: its own default
        const int invalid = int(GzipFlaw::InvalidBlock);
        // Two records of 4 * 40 * 100 + 16 = 16016 bytes lie before step 2, so this is byte 32132,
        // a hundred bytes into that step.
        const int inStep2 = 2 * (4 * 40 * 100 + 16) + 100;
        for (const bool copied : {false, true}) {
            const QString how = copied ? ", copied" : ", inflated";
            // Among step 2's values: its record's own fields changed would no longer fit the grid.
            QTest::newRow(qPrintable("values changed" + how))
                << int(GzipFlaw::ChangedBytes) << false << copied << 4 << true << false << inStep2;
            QTest::newRow(qPrintable("crc changed" + how))
                << int(GzipFlaw::Crc) << false << copied << 4 << true << false << -1;
            QTest::newRow(qPrintable("length changed" + how))
                << int(GzipFlaw::Length) << false << copied << 4 << true << false << -1;
            QTest::newRow(qPrintable("still written" + how))
                << int(GzipFlaw::Unfinished) << false << copied << 4 << false << false << -1;
            // Ends within its steps: only the steps before the cut, as of a file being written.
            QTest::newRow(qPrintable("cut" + how))
                << int(GzipFlaw::Cut) << false << copied << -1 << false << false << -1;
            // zlib finds the stream invalid: damage, said once, with the steps before the error.
            for (const bool onDemand : {false, true}) {
                const QString mode = how + (onDemand ? ", on demand" : ", in memory");
                QTest::newRow(qPrintable("invalid block after the steps" + mode))
                    << invalid << false << copied << 4 << true << onDemand << -1;
                QTest::newRow(qPrintable("invalid block within step 2" + mode))
                    << invalid << false << copied << 2 << true << onDemand << inStep2;
            }
            // Its cell size changed: the series opens as it stands, with the word.
            QTest::newRow(qPrintable("geometry values changed" + how))
                << int(GzipFlaw::ChangedBytes) << true << copied << 4 << true << false << 16;
            QTest::newRow(qPrintable("geometry crc changed" + how))
                << int(GzipFlaw::Crc) << true << copied << 4 << true << false << 16;
            QTest::newRow(qPrintable("geometry still written" + how))
                << int(GzipFlaw::Unfinished) << true << copied << 4 << false << false << 16;
            QTest::newRow(qPrintable("geometry invalid block after its fields" + how))
                << invalid << true << copied << 4 << true << false << -1;
        }
    }

    void gzipNativeFailingItsCheck()
    {
        QFETCH(int, flaw);
        QFETCH(bool, geometry);
        QFETCH(bool, copied);
        QFETCH(int, steps);
        QFETCH(bool, said);
        QFETCH(bool, onDemand);
        QFETCH(int, at);
        const int nx = 40, nz = 100;
        QVector<QVector<float>> values;
        for (int s = 0; s < 4; ++s)
            values.append(stepValues(nx * nz, s));
        const QString folder = newFolder();
        const QString data = folder + "/run.phas";
        const QByteArray dataBytes = nativeData(nx, 1, nz, {0, 1, 2, 3}, values);
        const QByteArray geometryBytes = nativeGeometry(nx, 1, nz, 1e-4f, 1e-4f, 1e-4f);
        // Exactly one of the two files carries the flaw. When it is the data, the geometry file is
        // written plain, so a message can only concern the data.
        QVERIFY(writeFile(data, geometry ? gzip(dataBytes) : flawedGzip(dataBytes, GzipFlaw(flaw), at)));
        // A geometry's changed bytes are its cell sizes.
        QVERIFY(writeFile(folder + "/run.geoF",
                          geometry ? flawedGzip(geometryBytes, GzipFlaw(flaw), at) : geometryBytes));
        // Without this the limits in force keep the steps in memory, which the check on getData()
        // below relies on.
        if (onDemand)
            readInMemory(false);
        // Saved because it is a setting of the whole cache. A threshold of 10 makes even this
        // small file go through an uncompressed copy, while the old value leaves it to be inflated
        // as it is read.
        const qint64 uncompress = Cache::uncompress();
        Cache::setUncompress(copied ? 10 : uncompress);
        TestMessageSink sink;
        {
            // The inner scope closes the dataset before the setting is put back, so the whole
            // reading takes place under one setting.
            HeldDataset ds(data);
            QVERIFY(ds);
            // For the cut stream the dataset's own count is taken, after checking that the fourth
            // step is not in it. The loop then shows that the steps it claims can indeed be read.
            if (steps < 0) {
                steps = ds->getElementCount();
                QVERIFY(steps < 4);
            }
            QCOMPARE(ds->getElementCount(), steps);
            // The steps read as the stream gives them, the last one up to the trailer, without another word.
            for (int step = 0; step < steps; ++step) {
                CacheElement* e = Cache::getElement(ds.get(), step);
                QVERIFY(e);
                // getData() is null for an element that reads from the file.
                QCOMPARE(!e->getData(), onDemand);
                // Read on demand, the last value comes from a pass over the whole step, which lies before
                // the error.
                if (onDemand)
                    QCOMPARE(e->getValue(nx - 1, 0, nz - 1), values[step].last());
                e->release();
            }
        }
        Cache::setUncompress(uncompress);
        sink.deliverPosted();
        // A stream that only ends early looks like a file still being written, so the rows for
        // unfinished and cut files end here, without any message.
        if (!said) {
            QVERIFY(sink.messages.isEmpty());
            return;
        }
        // One message, although the open and the reads of several steps all went through the
        // damaged stream.
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QString("Damaged file"));
        QCOMPARE(sink.messages[0].text, QString("The file \"%1\" failed its check: its compressed data are damaged, so "
                                                "the values shown of it may be wrong.")
                                            .arg(geometry ? folder + "/run.geoF" : data));
    }

    // A data file of several gzip members gives the steps of all of them, as one stream would, inflated
    // as it is read, through a copy, and from the saved states of a file large enough to have them.
    void gzipNativeOfSeveralMembers_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<bool>("copied");
        // The large rows have 1200000 cells, about 4.8 MB a step and 19 MB in all, to reach the
        // size at which states of the stream are saved for later reads.
        QTest::addColumn<int>("cells");
        for (const bool copied : {false, true}) {
            const QString how = copied ? ", copied" : ", inflated";
            QTest::newRow(qPrintable("a member per step" + how)) << "per step" << copied << 4000;
            QTest::newRow(qPrintable("two halves" + how)) << "halves" << copied << 4000;
            QTest::newRow(qPrintable("an empty member first" + how)) << "empty first" << copied << 4000;
        }
        QTest::newRow("a member per step, past saved states") << "per step" << false << 1200000;
        QTest::newRow("two halves, past saved states") << "halves" << false << 1200000;
    }

    void gzipNativeOfSeveralMembers()
    {
        QFETCH(QString, shape);
        QFETCH(bool, copied);
        QFETCH(int, cells);
        const int nx = 40, nz = cells / nx;
        QVector<QVector<float>> values;
        for (int s = 0; s < 4; ++s)
            values.append(stepValues(nx * nz, s));
        const QByteArray bytes = nativeData(nx, 1, nz, {0, 1, 2, 3}, values);
        QList<QByteArray> pieces;
        if (shape == "per step") {
            // nativeData() writes records of equal length, so a quarter of the bytes is one step.
            const int stepBytes = bytes.size() / 4;
            for (int s = 0; s < 4; ++s)
                pieces << bytes.mid(s * stepBytes, stepBytes);
        } else if (shape == "halves") {
            // Three bytes past the middle, and the middle is the end of step 1. The boundary
            // between the members thus falls inside a four-byte number, so a value has to be put
            // together from the end of one and the start of the next.
            pieces << bytes.left(bytes.size() / 2 + 3) << bytes.mid(bytes.size() / 2 + 3);
        } else {
            // A reader that took the end of the first member for the end of the file would find no
            // step at all.
            pieces << QByteArray() << bytes;
        }
        const QString folder = newFolder();
        const QString data = folder + "/run.phas";
        // The pieces are compressed one by one and joined. Inflated, they must give the bytes of a
        // single stream.
        QVERIFY(writeFile(data, gzipMembers(pieces)));
        QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(nx, 1, nz, 1e-4f, 1e-4f, 1e-4f)));
        const qint64 uncompress = Cache::uncompress();
        Cache::setUncompress(copied ? 10 : uncompress);
        TestMessageSink sink;
        {
            HeldDataset ds(data);
            QVERIFY(ds);
            QCOMPARE(ds->getElementCount(), 4);
            // Saved positions exist only for the large file that is inflated in place. With a
            // copy, or for 4000 cells, the steps are reached without them, and this confirms that
            // the rows cover both ways.
            QCOMPARE(ds->snapshot()->streamPositions.empty(), cells < 1000000 || copied);
            // Backwards, so that every step is reached on its own.
            for (int step = 3; step >= 0; --step) {
                CacheElement* e = Cache::getElement(ds.get(), step);
                QVERIFY(e);
                for (int i = 0; i < nx * nz; i += 997)
                    QCOMPARE(e->getValue(i % nx, 0, i / nx), values[step][i]);
                // The last value of the step is read as well, since the end of a step can lie next
                // to the boundary between two members.
                QCOMPARE(e->getValue(nx - 1, 0, nz - 1), values[step].last());
                e->release();
            }
        }
        Cache::setUncompress(uncompress);
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }

    void emptyGridOpensWithoutSteps()
    {
        const QString folder = newFolder();
        // With no cells a record would be 16 bytes long, and these 64 bytes could pass for four
        // steps. The count has to come out as 0 all the same.
        QVERIFY(writeFile(folder + "/run.phas", QByteArray(64, '\0')));
        QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(0, 1, 1, 1, 1, 1)));
        HeldDataset ds(folder + "/run.phas");
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), 0);
        // No step, no element: asking for index 0 gives null.
        QVERIFY(!Cache::getElement(ds.get(), 0));
    }

    void nativeRescan()
    {
        const QString folder = newFolder();
        const QString data = folder + "/run.phas";
        QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(2, 1, 2, 1, 1, 1)));
        QVector<QVector<float>> steps;
        for (int s = 0; s < 5; ++s)
            steps.append(stepValues(4, s));
        // The file starts with the first three of five prepared steps. Later versions are longer
        // or shorter cuts of the same list, so a step keeps its values wherever it is still
        // present.
        QVERIFY(writeFile(data, nativeData(2, 1, 2, {0, 1, 2}, steps.mid(0, 3))));
        // A fixed time, one second before the next version's, makes the change visible to the
        // check however fast the test runs.
        setModified(data, 1700000000);
        HeldDataset ds(data);
        QVERIFY(ds);
        const QList<int> ids = ds->getElementIds();
        // Loads step 1 and lets it go, so that there is a cached element that the scan below may
        // keep or drop.
        CacheElement* e = Cache::getElement(ds.get(), 1);
        e->release();
        // Nothing was written, so the check reports no change and does not scan again.
        QVERIFY(!ds->checkFileChanged());

        // Grown by two steps: old steps keep their ids and cached values.
        QVERIFY(writeFile(data, nativeData(2, 1, 2, {0, 1, 2, 3, 4}, steps)));
        setModified(data, 1700000001);
        QVERIFY(ds->checkFileChanged());
        QCOMPARE(ds->getElementCount(), 5);
        // Ids are what the cache files its elements under. Keeping those of the first three steps
        // keeps their cached values reachable; the new steps get ids not used by them.
        QCOMPARE(ds->getElementIds().mid(0, 3), ids);
        QVERIFY(!ids.contains(ds->getElementIds()[3]));
        QVERIFY(Cache::hasElement(quint64(ids[1])));
        e = Cache::getElement(ds.get(), 4);
        // Cell (1, 0, 1) in a grid two cells wide is index 3.
        QCOMPARE(e->getValue(1, 0, 1), steps[4][3]);
        e->release();

        // Lost steps leave the cache, also one that is being read.
        const quint64 lastId = ds->getElementId(4);
        // Held across the scan that removes its step. It leaves the cache at once but must stay
        // usable until release(), because a view may be drawing from it.
        CacheElement* held = Cache::getElement(ds.get(), 4);
        QVERIFY(writeFile(data, nativeData(2, 1, 2, {0, 1}, steps.mid(0, 2))));
        // invalidate() scans whatever the file times say, so no new time has to be set here,
        // unlike before checkFileChanged().
        QVERIFY(ds->invalidate());
        QCOMPARE(ds->getElementCount(), 2);
        QVERIFY(!Cache::hasElement(lastId));
        QCOMPARE(held->getValue(0, 0, 0), steps[4][0]);
        held->release();

        // A scan that fails keeps what was there.
        QVERIFY(QFile::remove(folder + "/run.geoF"));
        TestMessageSink sink;
        // The scan runs and finds no geometry file. The dataset is marked invalid, but its two
        // steps stay, so a view on it is not left without a step.
        QVERIFY(ds->invalidate());
        QVERIFY(!ds->isValid());
        QCOMPARE(ds->getElementCount(), 2);
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QString("File not found"));
        QCOMPARE(sink.messages[0].text, QString("File \"%1\" not found.").arg(folder + "/run.geoF"));
    }

    void rewrittenStepsAreReadAgain_data()
    {
        QTest::addColumn<int>("rewrite");
        QTest::addColumn<bool>("inMemory");
        // One entry for each step after the rewrite: true where the step keeps its id, and with it
        // its cached values.
        QTest::addColumn<QList<bool>>("kept");
        const QList<bool> none{false, false, false};
        for (bool inMemory : {true, false}) {
            const QString how = inMemory ? ", in memory" : ", on demand";
            QTest::newRow(qPrintable("native, larger grid" + how)) << int(NativeGrid) << inMemory << none;
            QTest::newRow(qPrintable("native, other cell size" + how)) << int(NativeCellSize) << inMemory << none;
            // The old steps lie unchanged at the start of the longer file, the single case here in
            // which anything is kept.
            QTest::newRow(qPrintable("native, steps added" + how))
                << int(NativeGrown) << inMemory << QList<bool>{true, true, true, false, false};
            // The first member is written anew with its own bytes: its stamp tells of a new version.
            QTest::newRow(qPrintable("vtk, member inserted" + how))
                << int(VtkMemberInserted) << inMemory << QList<bool>{false, false, false};
            QTest::newRow(qPrintable("vtk, larger grid" + how))
                << int(VtkGrid) << inMemory << QList<bool>{false, false};
            QTest::newRow(qPrintable("vtk, binary to ascii" + how))
                << int(VtkEncoding) << inMemory << QList<bool>{false, false};
        }
    }

    // A step keeps its cached values across a re-scan only while it is read the same way
    // from the same place, its file unchanged but for steps appended; any other step is read
    // again with what the scan found.
    void rewrittenStepsAreReadAgain()
    {
        QFETCH(int, rewrite);
        QFETCH(bool, inMemory);
        QFETCH(QList<bool>, kept);
        TestMessageSink sink;
        readInMemory(inMemory);
        const QString folder = newFolder();
        const QString path = writeVersion(folder, Rewrite(rewrite), 0);
        // Set well before the second version's time, so the change is seen even when both are
        // written within a second.
        setModified(path, 1700000000);
        HeldDataset ds(path);
        QVERIFY(ds);
        // Loads all steps, so each of them has a cached element for the scan to judge.
        verifySteps(ds.get());
        // The comparisons in verifySteps() return from that function only, so the failure has to
        // be asked for here or the test would go on with a broken state.
        if (QTest::currentTestFailed())
            return;
        const QList<int> ids = ds->getElementIds();
        for (int id : ids)
            QVERIFY(Cache::hasElement(quint64(id)));

        // The last step is in use while the scan runs: it stays with its holder only.
        const int last = ids.size() - 1;
        CacheElement* held = Cache::getElement(ds.get(), last);
        QVERIFY(held);
        const float heldValue = held->getValue(0, 0, 0);
        QCOMPARE(writeVersion(folder, Rewrite(rewrite), 1), path);
        setModified(path, 1700000100);
        const bool changed = ds->checkFileChanged();
        // Checked only for an element with values of its own. One that reads from the file has
        // nothing to fall back on once the file is rewritten.
        if (inMemory)
            QCOMPARE(held->getValue(0, 0, 0), heldValue);
        // Released before the checks below, which can return early.
        held->release();
        QVERIFY(changed);
        QCOMPARE(ds->getElementCount(), kept.size());
        verifySteps(ds.get());
        if (QTest::currentTestFailed())
            return;
        // Steps that stay keep their ids; the others' old elements are gone for good.
        const QList<int> now = ds->getElementIds();
        // ids.value(step) gives 0 where the old series had no such step, so an added step counts
        // as not kept without reading past the end of the list.
        for (int step = 0; step < kept.size(); ++step)
            QCOMPARE(ids.value(step) == now[step], kept[step]);
        // An id that is no longer in the series must not stay in the cache either: nothing would
        // ask for it again, and it would hold its memory. This includes the step that was in use
        // during the scan.
        for (int step = 0; step < ids.size(); ++step) {
            if (!now.contains(ids[step]))
                QVERIFY(!Cache::hasElement(quint64(ids[step])));
        }
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }

    void reloadReadsAgainAStepInUse_data()
    {
        QTest::addColumn<bool>("inMemory");
        QTest::newRow("in memory") << true;
        QTest::newRow("on demand") << false;
    }

    // "Reload all solutions" resets the cache, which keeps the steps in use, and scans
    // again: once let go, such a step shows what the file holds now.
    void reloadReadsAgainAStepInUse()
    {
        QFETCH(bool, inMemory);
        TestMessageSink sink;
        readInMemory(inMemory);
        const QString folder = newFolder();
        const QString path = writeNative(folder, 2, 2, 1e-4f, {0, 1});
        HeldDataset ds(path);
        QVERIFY(ds);
        CacheElement* held = Cache::getElement(ds.get(), 1);
        QVERIFY(held);
        // Makes sure the row runs in the mode its name says.
        QCOMPARE(held->isInMemory(), inMemory);
        QCOMPARE(held->getValue(1, 0, 1), stepValues(4, 1)[3]);

        // Same grid and layout: only the values differ.
        writeNative(folder, 2, 2, 1e-4f, {0, 7});
        // The order is that of the command: the reset leaves the held step in the cache, and it is
        // the scan after it that has to part the step from its old element.
        Cache::reset();
        QVERIFY(ds->invalidate());
        if (inMemory)
            QCOMPARE(held->getValue(1, 0, 1), stepValues(4, 1)[3]); // its holder's values stay
        held->release();

        CacheElement* e = Cache::getElement(ds.get(), 1);
        QVERIFY(e);
        const float now = e->getValue(1, 0, 1);
        e->release();
        QCOMPARE(now, stepValues(4, 7)[3]);
        verifySteps(ds.get());
        sink.deliverPosted();
        // The reset met a step in use and says so once; the scan and the reads after it add
        // nothing.
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QString("Data in use"));
    }

    void cutLastMember_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("inMemory");
        for (bool binary : {true, false}) {
            for (bool inMemory : {true, false}) {
                QTest::newRow(qPrintable(QString(binary ? "binary" : "ascii") + (inMemory ? ", in memory" : ", on demand")))
                    << binary << inMemory;
            }
        }
    }

    // A member still being written opens with the series; only its own step fails, when it is read.
    void cutLastMember()
    {
        QFETCH(bool, binary);
        QFETCH(bool, inMemory);
        TestMessageSink sink;
        readInMemory(inMemory);
        const QString folder = newFolder();
        for (int k = 0; k < 3; ++k)
            QVERIFY(writeFile(QString("%1/run_%2.vtk").arg(folder).arg(k), member8(k, binary)));
        const QByteArray whole = member8(2, binary);
        // Position of the first value: the line searched for has 21 characters with its line feed.
        const int valuesFrom = whole.indexOf("LOOKUP_TABLE default\n") + 21;
        // A number takes two bytes at least: a shorter ASCII member is one the scan itself would
        // find too short for its grid.
        const QByteArray kept = binary ? whole.chopped(100) : whole.left(valuesFrom + 100);
        // Overwrites the whole member written by the loop, so the series has two sound members and
        // a short one from the start.
        QVERIFY(writeFile(folder + "/run_2.vtk", kept));
        // Values whole in what is left: 4 bytes each, or numbers between blanks.
        const int present = binary ? (kept.size() - valuesFrom) / 4
                                   : kept.mid(valuesFrom).simplified().split(' ').size();
        // Guards the test's own arithmetic: some values must be present for the first one to be
        // readable and some missing for the last one to fail. In text, 100 bytes cannot hold 64
        // numbers, which take 128 at two bytes each.
        QVERIFY(present > 0 && present < 64);

        HeldDataset ds(folder + "/run_0.vtk");
        QVERIFY(ds);
        // The short member is not the one that gives the grid, so the open has no reason to
        // complain yet.
        QCOMPARE(takeMessages(sink), QString());
        QCOMPARE(ds->getElementCount(), 3);
        QCOMPARE(ds->getGeometry(), (QVector<int>{8, 1, 8}));
        for (int step = 0; step < 2; ++step) {
            CacheElement* e = Cache::getElement(ds.get(), step);
            QVERIFY(e);
            const float last = e->getValue(7, 0, 7);
            e->release();
            QCOMPARE(last, stepValues(64, step)[63]);
        }
        CacheElement* e = Cache::getElement(ds.get(), 2);
        // Values in memory have to be complete, so there is no element at all. On demand the cell
        // at the front is read as usual, while the last one lies past the cut and comes out as
        // NaN.
        if (inMemory) {
            QVERIFY(!e);
        } else {
            QVERIFY(e);
            const float before = e->getValue(0, 0, 0);
            const bool missing = std::isnan(e->getValue(7, 0, 7));
            e->release();
            QCOMPARE(before, stepValues(64, 2)[0]);
            QVERIFY(missing);
        }
        // One message in both modes, naming the file of this step and not the one that was opened.
        QCOMPARE(takeMessages(sink), "Invalid file structure | " + cutShort("frac", folder + "/run_2.vtk", 64));
    }

    // A later member that ends inside an earlier block never reaches the block opened: that step
    // fails at its read, the others read their own block.
    void cutBeforeItsBlock()
    {
        TestMessageSink sink;
        const QString folder = newFolder();
        // The second block's values are those of k + 10, so a reader that returned the first block
        // would give numbers ten steps off.
        auto twoBlocks = [](int k) {
            return vtkFile(8, 1, 8, float(k), true, true,
                           {{"frac", "float", stepValues(64, k)}, {"conc", "float", stepValues(64, k + 10)}}, 1.0f);
        };
        for (int k = 0; k < 3; ++k)
            QVERIFY(writeFile(QString("%1/run_%2.vtk").arg(folder).arg(k), twoBlocks(k)));
        const QByteArray last = twoBlocks(2);
        // Keeps 100 bytes of values after the first table line, 25 of the 64 floats, so the header
        // of "conc" is not in the file at all.
        QVERIFY(writeFile(folder + "/run_2.vtk", last.left(last.indexOf("LOOKUP_TABLE default\n") + 121)));

        HeldDataset ds(folder + "/run_0.vtk", 1);
        QVERIFY(ds);
        QCOMPARE(takeMessages(sink), QString());
        QCOMPARE(ds->getElementCount(), 3);
        QCOMPARE(ds->getDatatype(), QString("conc"));
        for (int step = 0; step < 2; ++step) {
            CacheElement* e = Cache::getElement(ds.get(), step);
            QVERIFY(e);
            const float value = e->getValue(3, 0, 5);
            e->release();
            // Cell (3, 0, 5) in a grid eight cells wide is index 3 + 5 * 8 = 43.
            QCOMPARE(value, stepValues(64, step + 10)[43]);
        }
        // Null without the reading mode being set: there is no block to read from, so not even a
        // partial element can be given.
        QVERIFY(!Cache::getElement(ds.get(), 2));
        QCOMPARE(takeMessages(sink), "Invalid file structure | The element cannot be loaded because the file \""
                                         + folder + "/run_2.vtk\" ends before the values of its SCALARS block "
                                                    "\"conc\".");
    }

    void memberJustCreated_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QByteArray>("newest");
        QTest::addColumn<float>("time");
        QTest::addColumn<bool>("reloaded");
        QTest::addColumn<bool>("inMemory");
        const QByteArray whole = member8(2);
        // The cuts are placed relative to these words: spacing + 9 ends the file after "SPACING
        // 1", and table + 7 after "LOOKUP_". Both lie behind the title line, so the time of 2
        // seconds can still be read.
        const int spacing = whole.indexOf("SPACING");
        const int table = whole.indexOf("LOOKUP_TABLE");
        // A word that was not found would give -1 and cut the file somewhere else, so the rows are
        // not built then.
        QVERIFY(spacing > 0 && table > spacing);
        struct Case
        {
            const char* name;
            const char* suffix;
            QByteArray newest;
            float time;
        };
        // Without a whole title line the step has the time of the one before.
        const QList<Case> cases{
            {"empty", ".vtk", QByteArray(), 1.0f},
            {"cut inside SPACING", ".vtk", whole.left(spacing + 9), 2.0f},
            {"cut inside LOOKUP_TABLE", ".vtk", whole.left(table + 7), 2.0f},
            {"cut inside its title line", ".vtk", whole.left(whole.indexOf(" s\n")), 1.0f},
            {"gzip member header only", ".vtk.gz", gzip(whole).left(10), 1.0f},
        };
        for (const Case& c : cases) {
            for (bool reloaded : {false, true}) {
                for (bool inMemory : {true, false}) {
                    QTest::newRow(qPrintable(QString("%1%2, %3").arg(c.name, reloaded ? ", reloaded" : "",
                                                                      inMemory ? "in memory" : "on demand")))
                        << QString(c.suffix) << c.newest << c.time << reloaded << inMemory;
                }
            }
        }
    }

    // A member that a simulation has just created opens with the series; its step fails at its read,
    // naming the file, until the member is whole.
    void memberJustCreated()
    {
        QFETCH(QString, suffix);
        QFETCH(QByteArray, newest);
        QFETCH(float, time);
        QFETCH(bool, reloaded);
        QFETCH(bool, inMemory);
        TestMessageSink sink;
        readInMemory(inMemory);
        const QString folder = newFolder();
        // Both lambdas follow the suffix of the row, so name and contents always agree about being
        // compressed.
        auto member = [&](int k) { return QString("%1/run_%2%3").arg(folder).arg(k).arg(suffix); };
        auto bytes = [&](int k) { return suffix == ".vtk" ? member8(k) : gzip(member8(k)); };
        for (int k = 0; k < 2; ++k)
            QVERIFY(writeFile(member(k), bytes(k)));
        QVERIFY(writeFile(member(2), newest));

        HeldDataset ds(member(0));
        QVERIFY(ds);
        // A reload goes through the cache reset and a second scan, which has to treat the
        // unfinished member as kindly as the first open did.
        if (reloaded) {
            Cache::reset();
            QVERIFY(ds->invalidate());
            QVERIFY(ds->isValid());
        }
        QCOMPARE(takeMessages(sink), QString());
        const QList<float> times{0.0f, 1.0f, time};
        QCOMPARE(ds->getElementTimes(), times);
        QCOMPARE(ds->getGeometry(), (QVector<int>{8, 1, 8}));
        // Returns the 64 values of a step, or an empty vector when there is no element. Comparing
        // with an empty vector below therefore means that the step could not be read.
        auto readStep = [&](int step) {
            QVector<float> got;
            CacheElement* e = Cache::getElement(ds.get(), step);
            if (!e)
                return got;
            for (int i = 0; i < 64; ++i)
                got.append(e->getValue(i % 8, 0, i / 8));
            e->release();
            return got;
        };
        for (int step = 0; step < 2; ++step)
            QCOMPARE(readStep(step), stepValues(64, step));
        QCOMPARE(readStep(2), QVector<float>());
        QCOMPARE(takeMessages(sink), notComplete(member(2)));
        // Still unfinished and untouched since the scan: there is nothing new to read, so the
        // check does not scan again.
        QVERIFY(!ds->checkFileChanged());

        QVERIFY(writeFile(member(2), bytes(2)));
        // The step is read before any check of the file. The read itself has to notice that the
        // member is whole now and find its values, although the scan knew no place for them.
        QCOMPARE(readStep(2), stepValues(64, 2));
        QCOMPARE(takeMessages(sink), QString());
        // Reading a step does not change the list of times; that is left to the next check, so the
        // time shown stays the one taken from the member before.
        QCOMPARE(ds->getElementTimes(), times);
        // The next check reads that member again, as a step command does: its step takes its own time.
        QVERIFY(ds->checkFileChanged());
        QCOMPARE(ds->getElementTimes(), (QList<float>{0.0f, 1.0f, 2.0f}));
        // A second check finds the member already taken in and reports no change.
        QVERIFY(!ds->checkFileChanged());
        QCOMPARE(readStep(2), stepValues(64, 2));
        QCOMPARE(takeMessages(sink), QString());
    }

    void cutMemberThatCannotBeReadAgain_data()
    {
        QTest::addColumn<QString>("change");
        // Empty for the row that is cut again: a member with part of its header is one still being
        // written, which is no reason for a message.
        QTest::addColumn<QString>("message"); // %1: the member
        QTest::newRow("folder") << "folder" << "Invalid file | \"%1\" is a folder, not a regular file.";
        QTest::newRow("named pipe") << "pipe" << "Invalid file | \"%1\" is a named pipe, not a regular file.";
        QTest::newRow("cut again") << "cut" << QString();
    }

    // A member cut at the scan that a step command finds unreadable stays in the series as a cut one:
    // the dataset stays valid, the cut member after it is still read, and once it is whole the next
    // step command reads it.
    void cutMemberThatCannotBeReadAgain()
    {
        QFETCH(QString, change);
        QFETCH(QString, message);
        TestMessageSink sink;
        const QString folder = newFolder();
        auto member = [&](int k) { return QString("%1/run_%2.vtk").arg(folder).arg(k); };
        for (int k = 0; k < 2; ++k)
            QVERIFY(writeFile(member(k), member8(k)));
        // Two empty members. Neither has a title line, so both take the time of the last whole
        // one, which gives 0, 1, 1, 1.
        for (int k = 2; k < 4; ++k)
            QVERIFY(writeFile(member(k), QByteArray()));
        HeldDataset ds(member(0));
        QVERIFY(ds);
        QCOMPARE(ds->getElementTimes(), (QList<float>{0.0f, 1.0f, 1.0f, 1.0f}));

        const QByteArray name = QFile::encodeName(member(2));
        // The name has to be free before a folder or a pipe can be made there.
        QVERIFY(QFile::remove(member(2)));
        if (change == "folder")
            QVERIFY(QDir().mkdir(member(2)));
        else if (change == "pipe")
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else
            QVERIFY(writeFile(member(2), member8(2).left(member8(2).indexOf("SPACING"))));
        // The other unfinished member becomes whole at the same moment. It lies behind the one
        // that cannot be read, so it shows whether the check goes on after meeting that.
        QVERIFY(writeFile(member(3), member8(3)));
        QVERIFY(ds->checkFileChanged());
        QVERIFY(ds->isValid());
        // The member cut before SPACING has a whole title line, so it brings its own time of 2; a
        // folder or a pipe has none and the step keeps the 1 it had.
        QCOMPARE(ds->getElementTimes(), (QList<float>{0.0f, 1.0f, change == "cut" ? 2.0f : 1.0f, 3.0f}));
        QCOMPARE(takeMessages(sink), message.arg(member(2)));
        // Unchanged since: not tried again, so said once.
        QVERIFY(!ds->checkFileChanged());
        QCOMPARE(takeMessages(sink), QString());

        // QFile::remove() does not delete a folder, hence the two ways.
        if (change == "folder")
            QVERIFY(QDir().rmdir(member(2)));
        else
            QVERIFY(QFile::remove(member(2)));
        QVERIFY(writeFile(member(2), member8(2)));
        // The change from a folder or a pipe to a file is noticed like any other, so the refusal
        // remembered for this member does not last beyond it.
        QVERIFY(ds->checkFileChanged());
        QVERIFY(ds->isValid());
        QCOMPARE(ds->getElementTimes(), (QList<float>{0.0f, 1.0f, 2.0f, 3.0f}));
        verifySteps(ds.get());
        QCOMPARE(takeMessages(sink), QString());
    }

    void memberThatIsNoFile_data()
    {
        QTest::addColumn<QString>("when");
        QTest::newRow("at open") << "open";
        QTest::newRow("cut at the scan, a link at a step command") << "step";
        QTest::newRow("whole at the scan, a link at a reload") << "reload";
    }

    // A listed member that is a dangling link is skipped as a missing one is: the members after it stay.
    void memberThatIsNoFile()
    {
        QFETCH(QString, when);
        TestMessageSink sink;
        const QString folder = newFolder();
        auto member = [&](int k) { return QString("%1/run_%2.vtk").arg(folder).arg(k); };
        // The name has to be free before symlink() can use it. The target is never created, so the
        // link is listed in the folder but leads to no file.
        auto dangle = [&](int k) {
            QFile::remove(member(k));
            return ::symlink(QFile::encodeName(folder + "/gone.vtk").constData(),
                             QFile::encodeName(member(k)).constData()) == 0;
        };
        // Member 2 is left out and made by the branch below, so the series has a sound member
        // after the place of the link.
        for (int k : {0, 1, 3})
            QVERIFY(writeFile(member(k), member8(k)));
        if (when == "open")
            QVERIFY(dangle(2));
        else
            QVERIFY(writeFile(member(2), when == "step" ? QByteArray() : member8(2)));
        HeldDataset ds(member(0));
        QVERIFY(ds);
        if (when != "open") {
            // As an empty or whole file it counted as a step; this is the state before it turns
            // into a link.
            QCOMPARE(ds->getElementCount(), 4);
            QVERIFY(dangle(2));
            if (when == "step") {
                // The step command comes upon the link while looking at its unfinished member,
                // whereas the reload lists the folder anew. Both have to drop the step instead of
                // failing the series.
                QVERIFY(ds->checkFileChanged());
            } else {
                Cache::reset();
                QVERIFY(ds->invalidate());
            }
        }
        QVERIFY(ds->isValid());
        // The step of member 2 is gone and member 3 takes its index, keeping its own time.
        QCOMPARE(ds->getElementTimes(), (QList<float>{0.0f, 1.0f, 3.0f}));
        verifySteps(ds.get());
        QCOMPARE(takeMessages(sink), QString());
    }

    void memberGoneBeforeItsRead_data()
    {
        QTest::addColumn<QString>("when");
        QTest::addColumn<int>("member");
        QTest::addColumn<QString>("becomes");
        // The times also tell which members remain: without2 is the series with member 2 skipped.
        QTest::addColumn<QList<float>>("times"); // empty: the series fails
        QTest::addColumn<QString>("message");    // %1: the member
        const QList<float> without2{0.0f, 1.0f, 3.0f};
        QTest::newRow("removed, at open") << "open" << 2 << "removed" << without2 << QString();
        QTest::newRow("a dangling link, at open") << "open" << 2 << "link" << without2 << QString();
        QTest::newRow("a folder, at open") << "open" << 2 << "folder" << without2 << QString();
        QTest::newRow("first member removed, at open")
            << "open" << 0 << "removed" << QList<float>{1.0f, 2.0f, 3.0f} << QString();
        QTest::newRow("removed, at a re-scan") << "rescan" << 2 << "removed" << without2 << QString();
        QTest::newRow("a folder, at a re-scan") << "rescan" << 2 << "folder" << without2 << QString();
        QTest::newRow("removed, at the read of a cut member") << "cut" << 2 << "removed" << without2 << QString();
        QTest::newRow("a named pipe, at open")
            << "open" << 2 << "pipe" << QList<float>() << "Invalid file | \"%1\" is a named pipe, not a regular file.";
        QTest::newRow("a named pipe, at a re-scan")
            << "rescan" << 2 << "pipe" << QList<float>() << "Invalid file | \"%1\" is a named pipe, not a regular file.";
    }

    // A member listed and found that is gone by the time it is opened is skipped as a missing one is:
    // the others stay and the dataset is valid. One that is there but refused still fails the scan.
    void memberGoneBeforeItsRead()
    {
        QFETCH(QString, when);
        QFETCH(int, member);
        QFETCH(QString, becomes);
        QFETCH(QList<float>, times);
        QFETCH(QString, message);
        TestMessageSink sink;
        const QString folder = newFolder();
        auto path = [&](int k) { return QString("%1/run_%2.vtk").arg(folder).arg(k); };
        for (int k = 0; k < 4; ++k)
            QVERIFY(writeFile(path(k), when == "cut" && k == member ? QByteArray() : member8(k)));
        // Only this member changes, at the moment the program is about to open it, after it was
        // listed and found.
        const QString target = path(member);
        bool changed = false;
        FileManager::memberOpening = [&](const QString& file) {
            // The flag limits the change to one call, so a later look at the same name finds what
            // was put there and does not trigger it again.
            if (file != target || changed)
                return;
            changed = true;
            const QByteArray name = QFile::encodeName(file);
            QFile::remove(file);
            if (becomes == "link")
                ::symlink(QFile::encodeName(folder + "/gone.vtk").constData(), name.constData());
            else if (becomes == "folder")
                QDir().mkdir(file);
            else if (becomes == "pipe")
                ::mkfifo(name.constData(), 0600);
        };
        // The hook refers to locals of this function, and several checks below can return early;
        // the guard clears it on each way out.
        auto restore = qScopeGuard([] { FileManager::memberOpening = nullptr; });
        const bool atOpen = when == "open";
        // Keeps the hook quiet during the first open, which is to see the four members as they
        // are. It is armed again below, just before the check.
        if (!atOpen)
            changed = true;
        // Opened through member 3, which no row removes, so the row in which the first member
        // disappears still has a valid name to start from.
        HeldDataset ds(path(3));
        if (atOpen && times.isEmpty()) {
            QVERIFY(!ds);
            QCOMPARE(takeMessages(sink), message.arg(target));
            return;
        }
        QVERIFY(ds);
        if (!atOpen) {
            QCOMPARE(ds->getElementCount(), 4);
            changed = false;
            // The unfinished member is made whole, which leads the check to read that member
            // alone. In the other rows a new time on member 3 makes it scan the series, and member
            // 2 is met on the way.
            if (when == "cut")
                QVERIFY(writeFile(target, member8(member)));
            else
                setModified(path(3), 1000000000);
            QVERIFY(ds->checkFileChanged());
        }
        // Without this a row would also pass if the hook had never been reached.
        QVERIFY(changed);
        QCOMPARE(ds->isValid(), !times.isEmpty());
        // An empty message stays empty when the path is filled in, so the silent rows are checked
        // by the same line.
        QCOMPARE(takeMessages(sink), message.arg(target));
        if (times.isEmpty())
            return;
        QCOMPARE(ds->getElementTimes(), times);
        verifySteps(ds.get());
        QCOMPARE(takeMessages(sink), QString());
    }

    void memberBackAtTheNextLook_data()
    {
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<int>("member");
        QTest::addColumn<FileManager::MemberCall>("call");
        QTest::addColumn<QString>("back");
        QTest::addColumn<QString>("message"); // %1: the member; none: the series opens with every member
        // Counts the rows so that the way of being away can alternate.
        int row = 0;
        for (const QString suffix : {".vtk", ".vtk.gz"}) {
            for (int member : {0, 2}) {
                for (const auto call : {FileManager::MemberCall::Access, FileManager::MemberCall::Open}) {
                    // Each call meets both ways of being away.
                    const QString back = (row + row / 2) % 2 ? "renamed" : "re-created";
                    // The formula gives 0, 1, 1, 0 for rows 0 to 3, so for the first member a
                    // missing access goes with "re-created" and a missing open with "renamed", and
                    // for the later member it is the other way round.
                    ++row;
                    QTest::addRow("%s, %s member, missing at %s, %s", suffix == ".vtk" ? "plain" : "gzip",
                                  member == 0 ? "first" : "later", qPrintable(callName(call)), qPrintable(back))
                        << suffix << member << call << back << QString();
                }
            }
        }
        // What comes back is not what went away. A second look has to judge the new thing by
        // itself and refuse it by name, not treat it as missing.
        QTest::newRow("later member, missing at its open, a named pipe at the next look")
            << ".vtk" << 2 << FileManager::MemberCall::Open << "pipe"
            << "Invalid file | \"%1\" is a named pipe, not a regular file.";
    }

    // A member missing at the call that opens it and back by the next look, as beside a writer that
    // replaces it non-atomically, is opened as it stands then: the series keeps every member. What stands
    // there then and cannot be read says why; nothing fails without a word.
    void memberBackAtTheNextLook()
    {
        QFETCH(QString, suffix);
        QFETCH(int, member);
        QFETCH(FileManager::MemberCall, call);
        QFETCH(QString, back);
        QFETCH(QString, message);
        TestMessageSink sink;
        const QString folder = newFolder();
        auto path = [&](int k) { return QString("%1/run_%2%3").arg(folder).arg(k).arg(suffix); };
        for (int k = 0; k < 4; ++k)
            QVERIFY(writeFile(path(k), suffix == ".vtk" ? member8(k) : gzip(member8(k))));
        // Set before the open, and the dataset is opened through member 3, so the member that
        // disappears is met while the series is being scanned.
        Blink blink(path(member), call, back);
        HeldDataset ds(path(3));
        // Confirms that the file was both missed and put back; a false result means that the call
        // was never made or not followed by a second one.
        QVERIFY(blink.blinked());
        QCOMPARE(takeMessages(sink), message.isEmpty() ? QString() : message.arg(path(member)));
        QCOMPARE(bool(ds), message.isEmpty());
        if (!ds)
            return;
        QCOMPARE(ds->getElementTimes(), (QList<float>{0.0f, 1.0f, 2.0f, 3.0f}));
        verifySteps(ds.get());
        QCOMPARE(takeMessages(sink), QString());
    }

    void stepMemberBackAtTheNextLook_data()
    {
        QTest::addColumn<bool>("compressed");
        // For a compressed member the on-demand rows go through a copy, which is one more place
        // where the file is opened.
        QTest::addColumn<bool>("inMemory"); // else on demand, a compressed member through a copy
        QTest::addColumn<FileManager::MemberCall>("call");
        QTest::addColumn<QString>("back");
        int row = 0;
        for (bool compressed : {false, true}) {
            for (bool inMemory : {true, false}) {
                for (const auto call : {FileManager::MemberCall::Access, FileManager::MemberCall::Open}) {
                    // Each call meets both ways of being away.
                    const QString back = (row + row / 2) % 2 ? "renamed" : "re-created";
                    ++row;
                    QTest::addRow("%s, %s, missing at %s, %s", compressed ? "gzip" : "plain",
                                  inMemory ? "in memory" : "on demand", qPrintable(callName(call)), qPrintable(back))
                        << compressed << inMemory << call << back;
                }
            }
        }
    }

    // The same at the read of a step: the member that is back is read as it stands, without a word.
    void stepMemberBackAtTheNextLook()
    {
        QFETCH(bool, compressed);
        QFETCH(bool, inMemory);
        QFETCH(FileManager::MemberCall, call);
        QFETCH(QString, back);
        TestMessageSink sink;
        readInMemory(inMemory);
        const QString folder = newFolder();
        const QString suffix = compressed ? ".vtk.gz" : ".vtk";
        auto path = [&](int k) { return QString("%1/run_%2%3").arg(folder).arg(k).arg(suffix); };
        for (int k = 0; k < 3; ++k)
            QVERIFY(writeFile(path(k), compressed ? gzip(member8(k)) : member8(k)));
        HeldDataset ds(path(0));
        QVERIFY(ds);
        // Set only after the dataset is open, so the scan sees the file in place and the read of
        // step 1 is the first to miss it.
        Blink blink(path(1), call, back);
        CacheElement* e = Cache::getElement(ds.get(), 1);
        QVERIFY(e);
        // Stored now because the element may not be used after release(), and compared later, when
        // a failure can no longer leave it held.
        const bool held = e->isInMemory();
        QVector<float> got;
        for (int i = 0; i < 64; ++i)
            got.append(e->getValue(i % 8, 0, i / 8));
        e->release();
        QVERIFY(blink.blinked());
        QCOMPARE(held, inMemory);
        QCOMPARE(got, stepValues(64, 1));
        QCOMPARE(takeMessages(sink), QString());
    }

    void holderOfTheGridMustHoldIt_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        // Counts the bytes taken off the end of the file; 0 leaves it whole.
        QTest::addColumn<int>("keep");
        QTest::addColumn<QString>("why"); // what the block of the file holds
        const QString cutShort = "is cut short: the file ends before its 64 values.";
        QTest::newRow("lone file cut") << "run.vtk" << QByteArray() << QByteArray() << 100 << cutShort;
        QTest::newRow("first member cut") << "run_0.vtk" << QByteArray() << QByteArray() << 100 << cutShort;
        // The header claims 100000 * 100000 * 1 = 10000000000 cells for a block of 64 values.
        QTest::newRow("lone file, DIMENSIONS 100001 100001 2")
            << "run.vtk" << QByteArray("DIMENSIONS 9 2 9") << QByteArray("DIMENSIONS 100001 100001 2") << 0
            << "holds 64 values for a grid of 10000000000 cells.";
        // 65536 * 65536 * 2 is 8589934592, twice 2^32, which would be 0 if it were kept in 32
        // bits. The size has to be computed wider than that for the refusal to name it.
        QTest::newRow("lone file, DIMENSIONS 65537 65537 3")
            << "run.vtk" << QByteArray("DIMENSIONS 9 2 9") << QByteArray("DIMENSIONS 65537 65537 3") << 0
            << "holds 64 values for a grid of 8589934592 cells.";
        QTest::newRow("first member, DIMENSIONS 65537 65537 3")
            << "run_0.vtk" << QByteArray("DIMENSIONS 9 2 9") << QByteArray("DIMENSIONS 65537 65537 3") << 0
            << "holds 64 values for a grid of 8589934592 cells.";
    }

    // The member that gives the grid is refused at once, naming its block, when the block does not fit the
    // grid or the file, before anything is allocated for it.
    void holderOfTheGridMustHoldIt()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        QFETCH(int, keep);
        QFETCH(QString, why);
        TestMessageSink sink;
        const QString folder = newFolder();
        QByteArray bytes = member8(0);
        if (!from.isEmpty()) {
            // replace() does nothing when it finds nothing, so this makes sure the header really
            // changes.
            QVERIFY(bytes.contains(from));
            bytes.replace(from, to);
        }
        QVERIFY(writeFile(folder + "/" + name, bytes.chopped(keep)));
        // The neighbours are sound. For run_0.vtk they are later members and must not rescue the
        // series, since the grid comes from the first; for run.vtk, which has no number, they are
        // no members at all.
        for (int k = 1; k < 3; ++k)
            QVERIFY(writeFile(QString("%1/run_%2.vtk").arg(folder).arg(k), member8(k)));
        HeldDataset ds(folder + "/" + name);
        QVERIFY(!ds);
        QCOMPARE(takeMessages(sink),
                 QString("Invalid file structure | The element cannot be loaded because the SCALARS block \"frac\" "
                         "(the 1st in the file \"%1/%2\") %3")
                     .arg(folder, name, why));
    }

    void memberOffTheSeriesGrid_data()
    {
        QTest::addColumn<int>("off");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("why");        // why its step is refused, %1 the file; empty: none
        QTest::addColumn<int>("when");           // 0 at the scan, 1 rewritten while open, 2 and reloaded
        QTest::addColumn<bool>("inMemory");

        // Four times the cells of the series, so reading it with the series' grid would give 64
        // plausible but wrong values.
        const QByteArray larger = vtkFile(16, 1, 16, 1.0f, true, true, {{"frac", "float", stepValues(256, 1)}}, 1.0f);
        const QByteArray integers = vtkFile(8, 1, 8, 2.0f, true, true, {{"frac", "int", stepValues(64, 2, true)}}, 1.0f);
        // The header is changed and the 64 values stay, so the claimed grid has nothing behind it;
        // the refusal must come from comparing headers, before room is made for such a grid.
        QByteArray lying = member8(2);
        lying.replace("DIMENSIONS 9 2 9", "DIMENSIONS 100001 100001 2");
        QByteArray bothEncodings = member8(1);
        bothEncodings.replace("BINARY\n", "BINARY\nASCII\n");
        QByteArray noEncoding = member8(1);
        noEncoding.replace("BINARY\n", "\n");
        // The series' side of the sentence is the same in each row, as the first member is always
        // 8 x 1 x 8 with a spacing of 1 and float values.
        auto offGrid = [](const QString& grid) {
            return "the file \"%1\" has " + grid + ", not the series' " + seriesGrid(8, 1, 8, "1", "float") + ".";
        };
        struct Case
        {
            const char* name;
            int off;
            QByteArray bytes;
            QString why;
        };
        // In the point data row the header says DIMENSIONS 8 1 8 where the series says 9 2 9. Both
        // mean 64 values on an 8 x 1 x 8 grid once each is counted by its own section, so nothing
        // is refused.
        const QList<Case> cases{
            {"middle member 16 x 1 x 16", 1, larger, offGrid(seriesGrid(16, 1, 16, "1", "float"))},
            {"last member 16 x 1 x 16", 2, larger, offGrid(seriesGrid(16, 1, 16, "1", "float"))},
            {"spacing only", 1, vtkFile(8, 1, 8, 1.0f, true, true, {{"frac", "float", stepValues(64, 1)}}, 2.0f),
             offGrid(seriesGrid(8, 1, 8, "2", "float"))},
            {"int against float", 2, integers, offGrid(seriesGrid(8, 1, 8, "1", "int"))},
            {"header lying about its size", 2, lying, offGrid(seriesGrid(100000, 100000, 1, "1", "float"))},
            // Counted by its own header, a point-data member has the same cells.
            {"point data beside cell data", 1,
             vtkFile(8, 1, 8, 1.0f, true, false, {{"frac", "float", stepValues(64, 1)}}, 1.0f), QString()},
            {"middle member ASCII", 1, member8(1, false), "the file \"%1\" is ASCII, not the series' BINARY."},
            {"last member ASCII", 2, member8(2, false), "the file \"%1\" is ASCII, not the series' BINARY."},
            {"member both BINARY and ASCII", 1, bothEncodings,
             "the file \"%1\" is both BINARY and ASCII, not the series' BINARY."},
            // The encoding comes from the first member; a header without one is read as the series is.
            {"member without an encoding line", 1, noEncoding, QString()},
        };
        // Indexed by the number that goes into the column when.
        const char* whens[3] = {"at the scan", "rewritten while open", "rewritten, reloaded"};
        for (const Case& c : cases) {
            for (int when = 0; when < 3; ++when) {
                for (bool inMemory : {true, false}) {
                    QTest::newRow(qPrintable(QString("%1, %2, %3").arg(c.name, whens[when],
                                                                      inMemory ? "in memory" : "on demand")))
                        << c.off << c.bytes << c.why << when << inMemory;
                }
            }
        }
    }

    // The first member gives the series' grid and encoding; a member on another grid, cell size, value
    // type or encoding is refused when its step is read, naming both, and never read as the series is.
    void memberOffTheSeriesGrid()
    {
        QFETCH(int, off);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, why);
        QFETCH(int, when);
        QFETCH(bool, inMemory);
        TestMessageSink sink;
        readInMemory(inMemory);
        const QString folder = newFolder();
        const QString offFile = QString("%1/run_%2.vtk").arg(folder).arg(off);
        for (int k = 0; k < 3; ++k) {
            const QString file = QString("%1/run_%2.vtk").arg(folder).arg(k);
            QVERIFY(writeFile(file, k == off && when == 0 ? bytes : member8(k)));
            // The members share one time, so a rewritten one stands out by its time a hundred
            // seconds later.
            setModified(file, 1700000000);
        }
        HeldDataset ds(folder + "/run_0.vtk");
        QVERIFY(ds);
        QCOMPARE(takeMessages(sink), QString());
        if (when > 0) {
            // The steps around it are already in use, as in a window.
            CacheElement* first = Cache::getElement(ds.get(), 0);
            QVERIFY(first);
            // Let go at once; the element stays cached, so the rewrite meets a dataset that is
            // already in use.
            first->release();
            QVERIFY(writeFile(offFile, bytes));
            setModified(offFile, 1700000100);
            // Without the reload nobody tells the dataset of the rewrite. The read of the step
            // then has to look at the member itself and compare it with the series.
            if (when == 2) {
                Cache::reset();
                QVERIFY(ds->invalidate());
            }
        }
        QCOMPARE(ds->getElementCount(), 3);
        // The grid is still the first member's, whatever the member at off says.
        QCOMPARE(ds->getGeometry(), (QVector<int>{8, 1, 8}));
        QCOMPARE(ds->getValuesDatatype(), QString("float"));
        for (int step = 0; step < 3; ++step) {
            CacheElement* e = Cache::getElement(ds.get(), step);
            if (step == off && !why.isEmpty()) {
                QVERIFY(!e);
                QCOMPARE(takeMessages(sink),
                         "Invalid file structure | The element cannot be loaded because " + why.arg(offFile));
                // Only this step fails. The loop goes on, and for the steps around it asks for
                // their own values and silence.
                continue;
            }
            QVERIFY(e);
            QVector<float> got;
            for (int i = 0; i < 64; ++i)
                got.append(e->getValue(i % 8, 0, i / 8));
            e->release();
            QCOMPARE(got, stepValues(64, step));
            QCOMPARE(takeMessages(sink), QString());
        }
    }

    void rewrittenMemberReadOnDemand_data()
    {
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("longerHeader");
        QTest::addColumn<bool>("cutFirst");
        // The strictest case: size and modification time are made equal, so neither can tell the
        // two versions apart.
        QTest::addColumn<bool>("sameTime"); // rewritten with the same size and set back to the same ns
        QTest::newRow("through a copy, same second") << true << false << false << false;
        QTest::newRow("through a copy, same second, longer header") << true << true << false << false;
        QTest::newRow("in place, longer header") << false << true << false << false;
        QTest::newRow("in place, after a failed read") << false << false << true << false;
        QTest::newRow("through a copy, after a failed read") << true << false << true << false;
        QTest::newRow("through a copy, same size and time") << true << false << false << true;
        QTest::newRow("in place, same size and time") << false << false << false << true;
    }

    // A member read on demand and rewritten within the same second, as a running simulation does:
    // every read after the rewrite gives what the member holds now, never the old values, values at
    // the old offset, or the failure of the member as it was.
    void rewrittenMemberReadOnDemand()
    {
        QFETCH(bool, compressed);
        QFETCH(bool, longerHeader);
        QFETCH(bool, cutFirst);
        QFETCH(bool, sameTime);
        TestMessageSink sink;
        readInMemory(false);
        const QString folder = newFolder();
        const QString suffix = compressed ? ".vtk.gz" : ".vtk";
        auto write = [&](int number, const QByteArray& bytes, long nanoseconds) {
            const QString file = QString("%1/run_%2%3").arg(folder).arg(number).arg(suffix);
            // Level 0 stores the bytes without compressing them, so the size of the file depends
            // on their number alone. With level 6 other values could give another size, and the
            // row would no longer test what it says.
            QVERIFY(writeFile(file, compressed ? gzip(bytes, sameTime ? 0 : 6) : bytes));
            QVERIFY(setModificationTime(file, 1700000000, nanoseconds));
        };
        QByteArray first = member8(1);
        // Leaves ten values, 40 bytes, after the table line, so the first read meets a cut block
        // and its failure is remembered for the member.
        if (cutFirst)
            first = first.left(first.indexOf("LOOKUP_TABLE default\n") + 21 + 4 * 10);
        for (int k = 0; k < 3; ++k)
            write(k, k == 1 ? first : member8(k), 100);
        HeldDataset ds(folder + "/run_0" + suffix);
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), 3);

        const QVector<float> before = stepValues(64, 1);
        CacheElement* e = Cache::getElement(ds.get(), 1);
        QVERIFY(e);
        // The row is about reading in place or through a copy; values held in memory would hide
        // the rewrite.
        QVERIFY(!e->isInMemory());
        QVector<float> got;
        for (int i = 0; i < 64; ++i)
            got.append(e->getValue(i % 8, 0, i / 8));
        // The minimum is asked for only when the block is whole, as it needs every value. It is
        // compared after the release.
        const float low = cutFirst ? 0.f : e->getMin();
        e->release();
        for (int i = 0; i < 64; ++i) {
            if (cutFirst && i >= 10)
                QVERIFY(std::isnan(got[i]));
            else
                QCOMPARE(got[i], before[i]);
        }
        // The values of a step rise with the cell, so the first is the lowest and the last the
        // highest.
        if (!cutFirst)
            QCOMPARE(low, before.first());
        QCOMPARE(takeMessages(sink),
                 cutFirst ? "Invalid file structure | " + cutShort("frac", folder + "/run_1" + suffix, 64) : QString());

        // Other values, and "t = 1.25 s" for "t = 1 s" moves them by three bytes.
        const QVector<float> after = stepValues(64, 7);
        const QString member = folder + "/run_1" + suffix;
        const qint64 size = QFileInfo(member).size();
        // Taken just before the rewrite, as the mark that the change time has to move away from.
        const timespec changed = changeTime(member);
        // The new time is 100 nanoseconds later within the same second, so a comparison by whole
        // seconds would take the old version for the current one.
        write(1, vtkFile(8, 1, 8, longerHeader ? 1.25f : 1.0f, true, true, {{"frac", "float", after}}, 1.0f),
              sameTime ? 100 : 200);
        if (sameTime) {
            QCOMPARE(QFileInfo(member).size(), size);
            // Only the change time, which the system sets, tells the two apart: until the clock moves on
            // it may still be the same.
            QTRY_VERIFY_WITH_TIMEOUT(touchedSince(member, changed), hangLimitMs);
        }
        // The step's element is still cached, its cursor where the last read left it; then a new element.
        for (int fresh = 0; fresh < 2; ++fresh) {
            e = Cache::getElement(ds.get(), 1);
            QVERIFY(e);
            got.clear();
            for (int i = 0; i < 64; ++i)
                got.append(e->getValue(i % 8, 0, i / 8));
            // Eight cells from 63 down to 0 in steps of nine. Going backwards makes the reader
            // return to places it has passed, where a remembered position from the old file would
            // show.
            QVector<float> backwards;
            for (int i = 63; i >= 0; i -= 9)
                backwards.append(e->getValue(i % 8, 0, i / 8));
            // These were known for the old version; after the rewrite they have to be worked out
            // again.
            const float lowest = e->getMin(), highest = e->getMax();
            e->release();
            QCOMPARE(got, after);
            QCOMPARE(backwards, (QVector<float>{after[63], after[54], after[45], after[36], after[27], after[18],
                                                after[9], after[0]}));
            QCOMPARE(lowest, after.first());
            QCOMPARE(highest, after.last());
            QCOMPARE(takeMessages(sink), QString());
            // Lets the next round start with a new element.
            Cache::reset();
        }
    }

    void reopenedCursorThatFails_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("bulk"); // all values in one pass, as the morphology reads them
        QTest::addColumn<QString>("message"); // %1: the member
        // Used when there is no file under the name at all; an object of another kind is named as
        // what it is, and a short file is called not complete.
        const QString unreadable =
            "Invalid file structure | The element cannot be loaded because the file \"%1\" cannot be read.";
        const QString cut = "Invalid file structure | The element cannot be loaded because the file \"%1\" is not "
                            "complete.";
        for (bool bulk : {false, true}) {
            const QString how = bulk ? ", in one pass" : ", value by value";
            QTest::newRow(qPrintable("deleted" + how)) << "deleted" << bulk << unreadable;
            QTest::newRow(qPrintable("dangling link" + how)) << "link" << bulk << unreadable;
            QTest::newRow(qPrintable("named pipe" + how))
                << "pipe" << bulk << "Invalid file | \"%1\" is a named pipe, not a regular file.";
            QTest::newRow(qPrintable("folder" + how))
                << "folder" << bulk << "Invalid file | \"%1\" is a folder, not a regular file.";
            QTest::newRow(qPrintable("cut" + how)) << "cut" << bulk << cut;
        }
    }

    // A member read on demand that cannot be opened again once it changed says so once, naming the
    // file, however often its values are asked for; nothing more follows.
    void reopenedCursorThatFails()
    {
        QFETCH(QString, change);
        QFETCH(bool, bulk);
        QFETCH(QString, message);
        TestMessageSink sink;
        readInMemory(false);
        const QString folder = newFolder();
        for (int k = 0; k < 3; ++k)
            QVERIFY(writeFile(QString("%1/run_%2.vtk").arg(folder).arg(k), member8(k)));
        HeldDataset ds(folder + "/run_0.vtk");
        QVERIFY(ds);
        const QString member = folder + "/run_1.vtk";
        CacheElement* e = Cache::getElement(ds.get(), 1);
        QVERIFY(e);
        QVERIFY(!e->isInMemory());
        // Reading a value opens the file, so what follows is about opening it again and not about
        // the first open.
        QCOMPARE(e->getValue(0, 0, 0), stepValues(64, 1).first());
        e->release();

        // The name is freed in each row. In the row "deleted" none of the branches applies and it
        // stays free.
        const QByteArray name = QFile::encodeName(member);
        QVERIFY(QFile::remove(member));
        if (change == "link")
            QCOMPARE(::symlink(QFile::encodeName(folder + "/gone.vtk").constData(), name.constData()), 0);
        else if (change == "pipe")
            QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        else if (change == "folder")
            QVERIFY(QDir().mkdir(member));
        else if (change == "cut")
            QVERIFY(writeFile(member, member8(1).left(member8(1).indexOf("SCALARS"))));

        // Three passes, up to 192 single reads, are to give one message in all. The element can
        // still be had each time, since the failure belongs to its values.
        for (int pass = 0; pass < 3; ++pass) {
            e = Cache::getElement(ds.get(), 1);
            QVERIFY(e);
            // Starts as zeros, so the NaN found below must have been written by the read and
            // cannot be left over.
            QVector<float> values(64, 0.f);
            if (bulk) {
                // The copy counts as done even though no value could be read; the missing values
                // are told by NaN, as in the reading cell by cell.
                QVERIFY(e->copyValues(values.data()));
            } else {
                for (int i = 0; i < 64; ++i)
                    values[i] = e->getValue(i % 8, 0, i / 8);
            }
            e->release();
            QVERIFY(std::all_of(values.begin(), values.end(), [](float v) { return std::isnan(v); }));
        }
        QCOMPARE(takeMessages(sink), message.arg(member));
    }

    void encodingMustBeOneOfTwo_data()
    {
        QTest::addColumn<QByteArray>("from");
        QTest::addColumn<QByteArray>("to");
        // The replaced line is the fixture's only encoding line, so one row ends up with two of
        // them and the other with an empty line in their place.
        QTest::newRow("both") << QByteArray("BINARY\n") << QByteArray("BINARY\nASCII\n");
        QTest::newRow("none") << QByteArray("BINARY\n") << QByteArray("\n");
    }

    void encodingMustBeOneOfTwo()
    {
        QFETCH(QByteArray, from);
        QFETCH(QByteArray, to);
        TestMessageSink sink;
        QByteArray bytes = vtkStep(0);
        bytes.replace(from, to);
        // The file is the only member and so the one that gives the encoding. A later member
        // without the line is read as the series is, but here there is nothing to take it from.
        const QString path = newFolder() + "/enc_0.vtk";
        QVERIFY(writeFile(path, bytes));
        HeldDataset ds(path);
        QVERIFY(!ds);
        sink.deliverPosted();
        // Both rows end in the same message, once, and no dataset is made.
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QString("Invalid file structure"));
        QCOMPARE(sink.messages[0].text,
                 QString("The element cannot be loaded because the input file is both binary and ASCII."));
    }
};

// Runs the tests without a graphical application object. The generated moc file is included after
// it because the class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestSeries)
#include "tst_series.moc"
