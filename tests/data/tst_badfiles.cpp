/*
 * Opens damaged, truncated and odd VTK and native data files and checks that each is either
 * rejected or read as far as it goes, with exactly the expected message. Every row of
 * badFile_data() pairs a BadFile, which says what to write into a fresh folder, with an Outcome,
 * which says what must follow. badFile() writes the files, opens a Dataset and, if it is valid,
 * reads step 0 twice through the Cache: first in memory, then on demand. Both reads must agree.
 * Limits on memory kept and bytes read catch scans that store too much and reads that start over
 * for every value. Cache settings are global, so init() and cleanup() put them back around each
 * row.
 */
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "filereader.h"
#include "fixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <sys/stat.h>

using namespace Fixtures;

namespace {
// Titles and texts are compared literally, so a change of wording in the program has to be
// repeated here.
const QString structure = QStringLiteral("Invalid file structure");
const QString unexpected =
    QStringLiteral("The element cannot be loaded because the input file has an unexpected structure.");
// The member that gives the series its grid names itself; {dir} is the row's folder.
// A block of the file that cannot be shown names itself; {dir} is the row's folder.
QString blockIn(const QString& name, const QString& file, const QString& why)
{
    // Passing all three strings to one arg() call replaces them in a single pass, so a percent
    // sign inside one of them is not taken for a placeholder. {dir} stays in the text until
    // badFile() knows the folder.
    return QStringLiteral("The element cannot be loaded because the SCALARS block \"%1\" (the 1st in the file "
                          "\"{dir}/%2\") %3")
        .arg(name, file, why);
}
QString unexpectedIn(const QString& name)
{
    return QStringLiteral("The element cannot be loaded because the input file \"{dir}/%1\" has an unexpected "
                          "structure.")
        .arg(name);
}
const QString bothEncodings =
    QStringLiteral("The element cannot be loaded because the input file is both binary and ASCII.");
const QString invalidElement = QStringLiteral("Invalid element");
const QString zeroDatapoints = QStringLiteral("The element is invalid because it has a size of zero datapoints.");

// index counts from 1: the value at position 2000 of an array is datapoint 2001.
QString missingDatapoint(int index, int count)
{
    return QStringLiteral("The element cannot be loaded because Reading datapoint %1 of %2 failed.")
        .arg(index)
        .arg(count);
}

// What is written into a fresh folder before the dataset is opened.
struct BadFile
{
    QString name;
    QByteArray bytes;
    // Null and empty differ here: an empty but non-null array would still write a run.geoF of zero
    // bytes.
    QByteArray geometry;    // written as run.geoF beside the data file; null: none
    bool gzip = false;      // bytes are compressed before writing
    // The cut is made after compression, so for a gzip file it counts compressed bytes.
    int keep = -1;          // bytes of the written file kept; -1: all
    enum { File, Folder, Pipe, Absent } kind = File;
    bool tempCopies = true; // false: compressed files can only be inflated on the fly
    int block = 0;          // the SCALARS block opened
};

// {dir} in text stands for the folder the row was written to.
struct Outcome
{
    // For an invalid dataset only the title and text are checked further, because badFile()
    // returns before it looks at steps and elements.
    bool valid = false;
    int steps = 0;
    bool inMemory = false;  // getElement of step 0 gives an element
    bool onDemand = false;
    // An empty title means that no message at all is expected.
    QString title;
    QString text;
    // Said at every read; otherwise a fault of the file is said at its first read only, while the file
    // stays as it is.
    bool eachRead = false;
};

BadFile vtk(const QByteArray& bytes, int keep = -1)
{
    BadFile f;
    f.name = QStringLiteral("run_0.vtk");
    f.bytes = bytes;
    f.keep = keep;
    return f;
}

BadFile vtkGz(const QByteArray& plain, int keep = -1, bool tempCopies = true)
{
    BadFile f = vtk(plain, keep);
    f.name = QStringLiteral("run_0.vtk.gz");
    f.gzip = true;
    f.tempCopies = tempCopies;
    return f;
}

BadFile native(const QByteArray& data, const QByteArray& geometry, bool gzip = false, int keep = -1)
{
    BadFile f;
    f.name = QStringLiteral("run.phas");
    f.bytes = data;
    f.geometry = geometry;
    f.gzip = gzip;
    f.keep = keep;
    return f;
}

// Without arguments the file must be rejected silently.
Outcome rejected(const QString& title = QString(), const QString& text = QString())
{
    return Outcome{false, 0, false, false, title, text};
}

Outcome opens(int steps)
{
    return Outcome{true, steps, true, true, QString(), QString()};
}

// Opens with one step whose values cannot all be read: in memory there is no element,
// on demand there is one whose missing values are NaN.
Outcome lacksValues(const QString& text)
{
    // The message is expected from the in-memory read; as eachRead stays false, the on-demand read
    // after it must be silent.
    return Outcome{true, 1, false, true, structure, text};
}

// A fixture that no longer holds the text would make its row test nothing.
int find(const QByteArray& bytes, const QByteArray& text)
{
    // Stopping here also keeps a position of -1 from reaching the callers, which use the result as
    // an offset.
    const int at = bytes.indexOf(text);
    if (at < 0)
        qFatal("fixture lacks \"%s\"", text.constData());
    return at;
}

QByteArray replaced(QByteArray bytes, const QByteArray& before, const QByteArray& after)
{
    // Changes only the first occurrence. The new text may differ in length, which shifts
    // everything behind it.
    return bytes.replace(find(bytes, before), before.size(), after);
}

QByteArray withoutLine(const QByteArray& bytes, const QByteArray& start)
{
    // Searching with the line feed in front matches start only at the beginning of a line, and + 1
    // steps past that line feed. The very first line can therefore not be removed, and the line
    // must end in a line feed. With the line at 10 and its line feed at 25, 25 + 1 - 10 = 16 bytes
    // go, the line feed included.
    const int at = find(bytes, "\n" + start) + 1;
    return QByteArray(bytes).remove(at, bytes.indexOf('\n', at) + 1 - at);
}

// Bytes the process has read from files so far; counts every reopened read.
qint64 bytesRead()
{
    // This Linux file counts bytes handed over by read calls, even when they come from the page
    // cache, so repeated reads of a small file show up.
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    }
    return -1;
}

qint64 residentBytes()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line looks like "VmRSS: 1234 kB". Cutting six characters and taking the first word
        // leaves 1234, which times 1024 gives 1263616 bytes.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    // With no figure both measurements are 0, and the growth computed from them is 0 as well.
    return 0;
}

// One line per message, so a mismatch shows the texts.
QString takeMessages(TestMessageSink& sink)
{
    // Posted messages have to arrive before the list is read. It is emptied afterwards, so each
    // call returns only what was said since the last one.
    sink.deliverPosted();
    QStringList out;
    for (const TestMessageSink::Message& m : qAsConst(sink.messages))
        out << m.title + QStringLiteral(" | ") + m.text;
    sink.messages.clear();
    return out.join(QLatin1Char('\n'));
}

// Released also when a check fails halfway, so one failed row does not spill into the next.
struct Released
{
    // May be null, as when no element was given. Copying is forbidden because two guards would
    // release the same element twice.
    CacheElement* element;
    explicit Released(CacheElement* e) : element(e) {}
    ~Released()
    {
        if (element)
            element->release();
    }
    Released(const Released&) = delete;
    Released& operator=(const Released&) = delete;
};

struct Unreserved
{
    // Must be reserved already, or null. The guard undoes exactly one reserve().
    Dataset* dataset;
    ~Unreserved()
    {
        if (dataset)
            dataset->unreserve();
    }
};
} // namespace

// Qt Test stores column values as QVariant, so addColumn and QFETCH need both types registered as
// metatypes.
Q_DECLARE_METATYPE(BadFile)
Q_DECLARE_METATYPE(Outcome)

class TestBadFiles : public QObject
{
    Q_OBJECT

private:
    QString defaultTempDir;

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        // Taken before any row can move the folder, so init() and cleanup() always have the
        // original to go back to.
        defaultTempDir = Cache::tempDir();
    }

    void init()
    {
        // Runs before every row, so no row depends on the settings or cached elements of the one
        // before.
        Cache::reset();
        Cache::setAvailable(qint64(1) << 30);
        Cache::setCacheBarrier(1.0);
        Cache::setUncompress(134217728);
        Cache::setTempDir(defaultTempDir);
    }

    void cleanup()
    {
        // Also runs after a failed row. Without it, a row that sets the temporary folder to an
        // unusable path would pass that on.
        Cache::reset();
        Cache::setTempDir(defaultTempDir);
        FileManager::clearTempFiles();
    }

    void badFile_data()
    {
        QTest::addColumn<BadFile>("input");
        QTest::addColumn<Outcome>("expected");

        // 3 x 2 x 2 cells; the values are finite, so NaN only comes from a failed read.
        const QVector<float> values = stepValues(12, 0);
        const QByteArray binary = vtkFile(3, 2, 2, 1.5f, true, true, {{"phi", "float", values}});
        const QByteArray ascii = vtkFile(3, 2, 2, 1.5f, false, true, {{"phi", "float", values}});
        // Each number fits a 32-bit int, whose maximum is 2147483647, but their product of about
        // 8e27 exceeds even 64 bits. A reader that multiplies unchecked would get a wrong cell
        // count.
        const QByteArray huge = "DIMENSIONS 2000000000 2000000000 2000000000";
        const QByteArray nativeSteps = nativeData(3, 2, 2, {0.5f, 1.0f, 1.5f},
                                                  {values, stepValues(12, 1), stepValues(12, 2)});
        const QByteArray geometry = nativeGeometry(3, 2, 2, 1e-4f, 1e-4f, 1e-4f, {"v1"});
        QByteArray negativeGeometry = geometry;
        // Replaces the four bytes from offset 8 with -2. Calling data() on the copy detaches it,
        // so geometry itself stays intact for the other rows.
        qToLittleEndian<qint32>(-2, negativeGeometry.data() + 8);

        // The intact rows show that the fixtures themselves are readable, so failures further down
        // come from the damage done there.
        QTest::newRow("intact binary") << vtk(binary) << opens(1);
        QTest::newRow("intact ascii") << vtk(ascii) << opens(1);
        QTest::newRow("intact gzip") << vtkGz(binary) << opens(1);
        QTest::newRow("intact native") << native(nativeSteps, geometry) << opens(3);

        // The grid has 3 * 2 * 2 = 12 cells. The header says DIMENSIONS 4 3 3 because it counts
        // points, one more than cells along each axis.
        const QString cutShort = QStringLiteral("is cut short: the file ends before its 12 values.");
        // Twelve binary floats need 48 bytes. The size of an uncompressed file shows at once that
        // they are not there, so the dataset is rejected on opening.
        QTest::newRow("binary values cut") << vtk(binary, binary.size() - 7)
            << rejected(structure, blockIn("phi", "run_0.vtk", cutShort));
        // A number takes two bytes at least: the open finds these long enough, their read does not.
        QTest::newRow("ascii values cut after the eighth")
            << vtk(ascii, find(ascii, "-1.25") + 5) << lacksValues(blockIn("phi", "run_0.vtk", cutShort));
        QTest::newRow("ascii: 7 values for 12 cells")
            << vtk(vtkFile(3, 2, 2, 1.5f, false, true, {{"phi", "float", values.mid(0, 7)}}))
            << lacksValues(blockIn("phi", "run_0.vtk", cutShort));
        // Seven floats are 28 bytes where 48 are needed, which the open can tell, unlike for the
        // ASCII row above.
        QTest::newRow("binary: 7 values for 12 cells")
            << vtk(vtkFile(3, 2, 2, 1.5f, true, true, {{"phi", "float", values.mid(0, 7)}}))
            << rejected(structure, blockIn("phi", "run_0.vtk", cutShort));
        // Without a copy nothing tells the scan how much a compressed stream holds.
        QTest::newRow("binary: 7 values for 12 cells, inflated on the fly")
            << vtkGz(vtkFile(3, 2, 2, 1.5f, true, true, {{"phi", "float", values.mid(0, 7)}}), -1, false)
            << lacksValues(blockIn("phi", "run_0.vtk.gz", cutShort));

        // Large enough that half of its compressed stream still yields the header and some of the
        // values.
        const QByteArray large = vtkFile(30, 30, 30, 1.5f, true, true, {{"phi", "float", stepValues(27000, 0)}});
        // A stream that runs out of input is a file cut short, not a damaged one.
        QTest::newRow("gzip stream cut")
            << vtkGz(large, gzip(large).size() / 2)
            << lacksValues(blockIn("phi", "run_0.vtk.gz", "is cut short: the file ends before its 27000 values."));
        // The last 8 bytes of a gzip file are its checksum and length. All the data come before
        // them, so every value can still be read.
        QTest::newRow("gzip trailer missing") << vtkGz(binary, int(gzip(binary).size() - 8)) << opens(1);
        // The first 10 bytes are the fixed gzip header. The 0xff bytes after it start with a block
        // type that deflate reserves, so inflating fails right away.
        BadFile garbage = vtk(gzip(binary).left(10) + QByteArray(300, '\xff'));
        garbage.name = QStringLiteral("run_0.vtk.gz");
        // zlib finds the deflate data invalid: damage, however little of the header came out.
        QTest::newRow("garbage after gzip header")
            << garbage
            << rejected(structure, "The element cannot be loaded because the file \"{dir}/run_0.vtk.gz\" failed its "
                                   "check: its compressed data are damaged.");
        QByteArray unknownMethod = gzip(binary);
        // Byte 2 of a gzip header names the compression method; 8 is deflate, the one in use.
        unknownMethod[2] = 9;
        BadFile method = vtk(unknownMethod);
        method.name = QStringLiteral("run_0.vtk.gz");
        QTest::newRow("gzip header of an unknown method")
            << method
            << rejected(structure, "The element cannot be loaded because the file \"{dir}/run_0.vtk.gz\" failed its "
                                   "check: its compressed data are damaged.");

        QTest::newRow("negative DIMENSIONS")
            << vtk(replaced(binary, "DIMENSIONS 4 3 3", "DIMENSIONS 4 -3 3"))
            << rejected(structure, unexpectedIn("run_0.vtk"));
        // Zero cells per axis are written as one point per axis. The dataset opens with one step,
        // but neither read gives an element, and the message comes both times, hence eachRead.
        QTest::newRow("DIMENSIONS 1 1 1 of cells")
            << vtk(vtkFile(0, 0, 0, 1.5f, true, true, {{"phi", "float", {}}}))
            << Outcome{true, 1, false, false, invalidElement, zeroDatapoints, true};
        QTest::newRow("huge DIMENSIONS, binary")
            << vtk(replaced(binary, "DIMENSIONS 4 3 3", huge)) << rejected(structure, unexpectedIn("run_0.vtk"));
        QTest::newRow("huge DIMENSIONS, ascii")
            << vtk(replaced(ascii, "DIMENSIONS 4 3 3", huge)) << rejected(structure, unexpectedIn("run_0.vtk"));
        QTest::newRow("huge DIMENSIONS, inflated on the fly")
            << vtkGz(replaced(binary, "DIMENSIONS 4 3 3", huge), -1, false)
            << rejected(structure, unexpectedIn("run_0.vtk.gz"));
        QTest::newRow("DIMENSIONS with tabs and blanks")
            << vtk(replaced(binary, "DIMENSIONS 4 3 3", "DIMENSIONS \t4   3\t\t3 ")) << opens(1);
        QTest::newRow("no SPACING line") << vtk(withoutLine(binary, "SPACING"))
            << rejected(structure, unexpectedIn("run_0.vtk"));
        QTest::newRow("no LOOKUP_TABLE line")
            << vtk(withoutLine(binary, "LOOKUP_TABLE"))
            << rejected(structure, blockIn("phi", "run_0.vtk", "has no LOOKUP_TABLE line after its SCALARS line."));
        QTest::newRow("title without time")
            << vtk(replaced(binary, "t = 1.5 s", "time 1.5 s")) << rejected(structure, unexpectedIn("run_0.vtk"));
        // With neither BINARY nor ASCII present, the same text is expected as for a file that has
        // both.
        QTest::newRow("no encoding line") << vtk(withoutLine(binary, "BINARY")) << rejected(structure, bothEncodings);
        // Twelve doubles would take 96 bytes, but the file still holds the 48 bytes of the floats.
        QTest::newRow("binary doubles")
            << vtk(replaced(binary, "SCALARS phi float", "SCALARS phi double"))
            << rejected(structure, blockIn("phi", "run_0.vtk", cutShort));
        // 1e300 exceeds the largest float, about 3.4e38, yet it must not count as missing: both
        // reads have to return the same value, not NaN.
        QTest::newRow("ascii value beyond float range")
            << vtk(replaced(ascii, "-2.75", "1e300")) << opens(1);
        QTest::newRow("empty vtk") << vtk(QByteArray()) << rejected(structure, unexpectedIn("run_0.vtk"));
        QTest::newRow("2 MiB line without line feed")
            << vtk("# vtk DataFile Version 3.0\n" + QByteArray(2 << 20, 'x'))
            << rejected(structure, unexpectedIn("run_0.vtk"));
        BadFile folder = vtk(QByteArray());
        folder.kind = BadFile::Folder;
        QTest::newRow("folder named run_0.vtk")
            << folder << rejected("Invalid file", "\"{dir}/run_0.vtk\" is a folder, not a regular file.");
        // A plain open for reading waits on a pipe that has no writer, so treating it like a file
        // would hang the test.
        BadFile pipe = vtk(QByteArray());
        pipe.kind = BadFile::Pipe;
        QTest::newRow("named pipe named run_0.vtk")
            << pipe << rejected("Invalid file", "\"{dir}/run_0.vtk\" is a named pipe, not a regular file.");
        // A header that promises more than a compressed stream holds is found out only on reading.
        QTest::newRow("binary: no values, inflated on the fly")
            << vtkGz(vtkFile(3, 2, 2, 1.5f, true, true, {{"phi", "float", {}}}).chopped(1), -1, false)
            << lacksValues(blockIn("phi", "run_0.vtk.gz", cutShort));
        // 1000001 points make 1000000 cells per axis and 10^18 in all. That still fits a signed
        // 64-bit number, so the count is compared with the 12 values present instead of failing as
        // an overflow.
        QTest::newRow("grid of 10^18 cells, inflated on the fly")
            << vtkGz(replaced(binary, "DIMENSIONS 4 3 3", "DIMENSIONS 1000001 1000001 1000001"), -1, false)
            << rejected(structure, blockIn("phi", "run_0.vtk.gz", "holds 12 values for a grid of 1000000000000000000 cells."));

        // A garbage value halfway through a larger grid: reading the element on demand must
        // not read the file again for every value after it.
        QVector<float> many(4000, 1.5f);
        // Gives one value a text found nowhere else, which the replacement below turns into
        // letters of the same length. Position 2000 is the 2001st datapoint.
        many[2000] = 7777.0f;
        const QByteArray damaged =
            replaced(vtkFile(20, 20, 10, 1.5f, false, true, {{"phi", "float", many}}), "7777", "abcd");
        QTest::newRow("ascii garbage halfway through 4000 values")
            << vtk(damaged) << lacksValues(missingDatapoint(2001, 4000));

        // Found by fuzzing, scaled down: an ASCII grid far larger than its compressed stream.
        QTest::newRow("ascii: 2 values for 8000 cells, inflated on the fly")
            << vtkGz(vtkFile(2000, 2, 2, 1.5f, false, true, {{"phi", "float", {1.5f, 2.5f}}}), -1, false)
            << lacksValues(blockIn("phi", "run_0.vtk.gz", "is cut short: the file ends before its 8000 values."));

        // Still a valid dataset, only without steps, so no element is asked for.
        QTest::newRow("empty native data") << native(QByteArray(), geometry) << opens(0);
        // The 52 bytes left over do not make a fourth step and are dropped without a message.
        QTest::newRow("native: 3 steps and 52 bytes")
            << native(nativeSteps + nativeSteps.left(52), geometry) << opens(3);
        const QByteArray bigSteps = nativeData(10, 10, 10, {0.5f, 1.0f, 1.5f},
                                               {stepValues(1000, 0), stepValues(1000, 1), stepValues(1000, 2)});
        // Of the 30 bytes cut, 8 are the gzip trailer and 22 are compressed data, so the third
        // step is incomplete and only two count.
        QTest::newRow("native compressed, stream cut inside the third step")
            << native(bigSteps, nativeGeometry(10, 10, 10, 1e-4f, 1e-4f, 1e-4f), true,
                      int(gzip(bigSteps).size() - 30))
            << opens(2);
        // What the scan keeps to reach later steps must not grow with every tiny step.
        QByteArray tinySteps;
        for (int i = 0; i < 4000; ++i)
            tinySteps += nativeData(1, 1, 1, {float(i)}, {{1.0f}});
        QTest::newRow("native compressed, 4000 steps of one cell")
            << native(tinySteps, nativeGeometry(1, 1, 1, 1e-4f, 1e-4f, 1e-4f), true) << opens(4000);
        // Native data offer just block 0. Asking for block 1 is refused without a message.
        BadFile secondBlock = native(nativeSteps, geometry);
        secondBlock.block = 1;
        QTest::newRow("native data asked for a second block") << secondBlock << rejected();
        BadFile nativeFolder = native(QByteArray(), geometry);
        nativeFolder.kind = BadFile::Folder;
        QTest::newRow("folder named run.phas")
            << nativeFolder << rejected("Invalid file", "\"{dir}/run.phas\" is a folder, not a regular file.");
        BadFile nativePipe = native(QByteArray(), geometry);
        nativePipe.kind = BadFile::Pipe;
        QTest::newRow("named pipe named run.phas")
            << nativePipe << rejected("Invalid file", "\"{dir}/run.phas\" is a named pipe, not a regular file.");
        // Only the geometry file is written, and the missing data file must be refused silently.
        BadFile nativeAbsent = native(QByteArray(), geometry);
        nativeAbsent.kind = BadFile::Absent;
        QTest::newRow("native data file missing") << nativeAbsent << rejected();
        QTest::newRow("native geometry of 20 bytes")
            << native(nativeSteps, geometry.left(20)) << rejected(structure, unexpected);
        QTest::newRow("native geometry with negative counts")
            << native(nativeSteps, negativeGeometry) << rejected(structure, unexpected);
        // The null array keeps run.geoF from being written.
        QTest::newRow("native geometry missing")
            << native(nativeSteps, QByteArray())
            << rejected(QStringLiteral("File not found"), QStringLiteral("File \"{dir}/run.geoF\" not found."));
        QTest::newRow("native grid without cells")
            << native(nativeSteps, nativeGeometry(0, 2, 2, 1e-4f, 1e-4f, 1e-4f)) << opens(0);
    }

    void badFile()
    {
        QFETCH(BadFile, input);
        QFETCH(Outcome, expected);
        // Declared before the dataset and its guards, so it is destroyed last, when nothing uses
        // the files in it any more.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(input.name);
        QString expectedMessage;
        if (!expected.title.isEmpty())
            expectedMessage = expected.title + " | " + QString(expected.text).replace("{dir}", dir.path());

        // Compressing comes before cutting; the other way round would give an intact gzip file of
        // shortened data.
        QByteArray bytes = input.gzip ? gzip(input.bytes) : input.bytes;
        if (input.keep >= 0)
            bytes.truncate(input.keep);
        // Absent matches none of these branches, so nothing is written at path.
        if (input.kind == BadFile::Folder)
            QVERIFY(QDir().mkpath(path));
        else if (input.kind == BadFile::Pipe)
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (input.kind == BadFile::File)
            QVERIFY(writeFile(path, bytes));
        if (!input.geometry.isNull())
            QVERIFY(writeFile(dir.filePath("run.geoF"), input.geometry));
        if (!input.tempCopies) {
            // Copies go below this, which cannot be a folder.
            Cache::setTempDir(dir.filePath("plain-file"));
            QVERIFY(writeFile(Cache::tempDir(), "x"));
        }

        // Set up before the dataset is opened, because a rejection reports its message while
        // opening.
        TestMessageSink sink;
        // The two measurements enclose nothing but the constructor, so the difference is what the
        // scan left in memory.
        const qint64 memoryBefore = residentBytes();
        auto* ds = new Dataset(path, input.block);
        // What a scan keeps must stay small beside the data it found.
        const qint64 kept = residentBytes() - memoryBefore;
        const bool valid = ds->isValid();
        if (valid) {
            ds->reserve();
        } else {
            // An invalid dataset was never reserved, so it is deleted directly, and the null
            // pointer makes the guard below do nothing.
            delete ds;
            ds = nullptr;
        }
        // In place before the first check, since a failing check returns from the function at
        // once. Elements are held in later declared guards and so are released before the dataset
        // is.
        const Unreserved unreserved{ds};
        // 64 << 20 bytes are 64 MiB; shifting right by 20 turns the figure back into MiB for the
        // text.
        QVERIFY2(kept <= (qint64(64) << 20), qPrintable(QStringLiteral("the scan keeps %1 MiB").arg(kept >> 20)));
        QCOMPARE(valid, expected.valid);
        if (!valid) {
            QCOMPARE(takeMessages(sink), expectedMessage);
            return;
        }
        // A dataset that opens must do so silently. Missing values are reported only once an
        // element is read.
        QCOMPARE(takeMessages(sink), QString());
        QCOMPARE(ds->getElementCount(), expected.steps);
        if (expected.steps > 0) {
            const QVector<int> grid = ds->getGeometry();
            const int nx = grid[0], ny = grid[1], nz = grid[2];
            // Widened before multiplying, so the product is not formed in int.
            const qint64 cells = qint64(nx) * ny * nz;
            QVector<float> inMemory;
            float minimum = 0, maximum = 0;

            Cache::setCacheBarrier(1.0);
            if (CacheElement* e = Cache::getElement(ds, 0)) {
                const Released held(e);
                QVERIFY(e->isInMemory());
                // The values are copied because the element is released at the end of this block
                // and the cache is reset before they are compared.
                inMemory = QVector<float>(e->getData(), e->getData() + cells);
                minimum = e->getMin();
                maximum = e->getMax();
            }
            QCOMPARE(!inMemory.isEmpty(), expected.inMemory);
            // A read that gave an element must be silent; one that gave none must have said why.
            QCOMPARE(takeMessages(sink), expected.inMemory ? QString() : expectedMessage);
            // Keeps the second read from getting the element of the first one, which would be in
            // memory and fail the check below.
            Cache::reset();

            // So low a barrier makes the cache hand out an element that reads its values on
            // demand, where 1.0 above gave one held in memory.
            Cache::setCacheBarrier(1e-12);
            CacheElement* e = Cache::getElement(ds, 0);
            const Released held(e);
            QCOMPARE(e != nullptr, expected.onDemand);
            if (e) {
                QVERIFY(!e->isInMemory());
                // The range needs every value, so it may cost a few passes over the file, but not
                // a new start for each value. Reopening for each of the 2000 values after the
                // damage would far exceed this limit.
                const qint64 before = bytesRead();
                const float low = e->getMin();
                const float high = e->getMax();
                const qint64 read = bytesRead() - before;
                QVERIFY2(read <= 4 * QFileInfo(path).size() + 4 * FileReader::outputChunk,
                         qPrintable(QStringLiteral("the range of %1 cells took %2 bytes read from a file of %3")
                                        .arg(cells).arg(read).arg(QFileInfo(path).size())));
                // Empty when the in-memory read gave no element; then there is nothing to compare
                // with.
                if (!inMemory.isEmpty()) {
                    QCOMPARE(low, minimum);
                    QCOMPARE(high, maximum);
                }
                int firstMissing = -1;
                for (qint64 i = 0; i < cells; ++i) {
                    // x runs fastest, then y, then z. In the 3 x 2 x 2 grid, i = 10 gives x = 10 %
                    // 3 = 1, y = 10 / 3 % 2 = 1 and z = 10 / 6 = 1, and back again 1 + 3 + 6 = 10.
                    const float v = e->getValue(int(i % nx), int(i / nx % ny), int(i / (qint64(nx) * ny)));
                    if (std::isnan(v)) {
                        firstMissing = int(i);
                        break;
                    }
                    if (!inMemory.isEmpty())
                        QCOMPARE(v, inMemory[int(i)]);
                }
                if (firstMissing >= 0) {
                    // The same split as above. Value 2000 of the 20 x 20 x 10 grid lies at x = 0,
                    // y = 0, z = 5.
                    const int x = firstMissing % nx, y = firstMissing / nx % ny, z = firstMissing / (nx * ny);
                    // Asking again must neither turn the NaN into a number nor bring a new
                    // message, which the last message check would catch.
                    for (int again = 0; again < 5; ++again) {
                        QVERIFY(std::isnan(e->getValue(x, y, z)));
                        // Values before the damage stay readable after it.
                        QVERIFY(firstMissing == 0 || !std::isnan(e->getValue(0, 0, 0)));
                    }
                }
                // A value is missing exactly when a message is expected, so damage cannot go
                // unreported and a message cannot come without damage.
                QCOMPARE(firstMissing >= 0, !expectedMessage.isEmpty());
            }
            // The in-memory read above said it already.
            QCOMPARE(takeMessages(sink), expected.eachRead ? expectedMessage : QString());
        }

        // A copy made of a damaged stream is whole or gone, never half-written.
        QDirIterator copies(FileManager::tempFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        // next() moves on and returns the path; filePath() then names that same entry for the
        // failure text.
        while (copies.hasNext())
            QVERIFY2(!copies.next().contains(".part"), qPrintable(copies.filePath()));
    }
};

QTEST_MAIN(TestBadFiles)
#include "tst_badfiles.moc"
