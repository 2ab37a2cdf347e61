// content export run by the real program on the shared series f, and the files it writes
// read back by other programs.

#include "customqwtlinearcolormap.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>

using namespace Fixtures;

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Run
{
    bool finished = false;
    int code = -1;
    QByteArray err;
};

// The program on data with one script, then quit, in folder, which also holds home,
// configuration and temporary files. A fileLimit above 0 lets no file of the program grow
// beyond that many bytes: a full disk.
Run runProgram(const QString& folder, const QString& data, const QStringList& lines, rlim_t fileLimit = 0)
{
    Run run;
    for (const char* sub : {"/home", "/config", "/tmp", "/runtime"})
        QDir().mkpath(folder + sub);
    QFile::setPermissions(folder + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (!writeFile(folder + "/job.kvksc", lines.join('\n').toUtf8() + '\n') || !writeFile(folder + "/q.kvksc", "quit\n"))
        return run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", folder + "/home");
    environment.insert("XDG_CONFIG_HOME", folder + "/config");
    environment.insert("TMPDIR", folder + "/tmp");
    environment.insert("XDG_RUNTIME_DIR", folder + "/runtime");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    {
        // The program inherits the limit and the ignored signal when it is started.
        std::unique_ptr<FileSizeLimit> limit;
        if (fileLimit > 0) {
            limit = std::make_unique<FileSizeLimit>(fileLimit);
            if (!limit->active)
                return run;
        }
        process.start(KV_BINARY, {data, "--console", "job.kvksc", "--console", "q.kvksc"});
    }
    run.finished = process.waitForFinished(programHangLimitMs);
    if (!run.finished) {
        process.kill();
        process.waitForFinished(hangLimitMs);
        return run;
    }
    run.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.err = process.readAllStandardError();
    return run;
}

// Exit code and output of a helper program; -1 when it did not run.
int tool(const QString& program, const QStringList& arguments, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(hangLimitMs) || p.exitStatus() != QProcess::NormalExit)
        return -1;
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode();
}

// A Python that has the vtk module; empty when there is none.
QString vtkPython()
{
    for (const QString& python : {QStringLiteral("python3"), QStringLiteral("/usr/bin/python3")})
        if (tool(python, {"-c", "import vtk"}) == 0)
            return python;
    return QString();
}

QByteArray gunzip(const QString& path)
{
    QByteArray out;
    return tool("gzip", {"-dc", path}, &out) == 0 ? out : QByteArray();
}

void appendInt(QByteArray* b, qint32 v)
{
    uchar bytes[4];
    qToLittleEndian(v, bytes);
    b->append(reinterpret_cast<const char*>(bytes), 4);
}

void appendFloat(QByteArray* b, float v, bool bigEndian = false)
{
    uchar bytes[4];
    if (bigEndian)
        qToBigEndian(v, bytes);
    else
        qToLittleEndian(v, bytes);
    b->append(reinterpret_cast<const char*>(bytes), 4);
}

// Step k of f: x + 4z + 100k, x fastest.
QVector<float> valuesF(int k)
{
    QVector<float> v;
    for (int z = 0; z < 3; ++z)
        for (int x = 0; x < 4; ++x)
            v << float(x + 4 * z + 100 * k);
    return v;
}

QByteArray nativeRecords()
{
    QByteArray b;
    for (int k = 0; k < 3; ++k) {
        appendInt(&b, 56);
        appendFloat(&b, 0.5f * k);
        appendInt(&b, 12);
        for (float v : valuesF(k))
            appendFloat(&b, v);
        appendInt(&b, 56);
    }
    return b;
}

QByteArray vtkBinaryStep0()
{
    QByteArray b = "# vtk DataFile Version 3.0\nt = 0 s\nBINARY\n\nDATASET STRUCTURED_POINTS\nDIMENSIONS 4 1 3\n"
                   "ORIGIN 0 0 0\nSPACING 1 1 1\n\nPOINT_DATA 12\n\nSCALARS conc float\nLOOKUP_TABLE default\n";
    for (float v : valuesF(0))
        appendFloat(&b, v, true);
    return b + "\n";
}

QByteArray textStep(int k)
{
    QByteArray b = "# Dimensions = 4 1 3 \n# Spacing = 1 1 1 \n# Time = " + QByteArray(k == 0 ? "0" : k == 1 ? "0.5" : "1")
        + " s\n";
    const QVector<float> v = valuesF(k);
    for (int row = 0; row < 3; ++row) {
        for (int x = 0; x < 4; ++x)
            b += ' ' + QByteArray::number(v[row * 4 + x]);
        b += '\n';
    }
    return b;
}

} // namespace

class TstExportConsole : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int runs = 0;
    // What a run over a gzip series with its second member flawed (-1: none) writes, its steps in memory.
    QHash<int, QHash<QString, QByteArray>> flawedRuns;

    // The four 128 x 160 steps of the series g.
    static QVector<QVector<float>> gSteps()
    {
        QVector<QVector<float>> steps;
        for (int k = 0; k < 4; ++k) {
            QVector<float> values;
            for (int i = 0; i < 128 * 160; ++i)
                values << float(100 * k + i % 50);
            steps << values;
        }
        return steps;
    }

    // The files that a run over the series starting at data writes with its pictures, statistics and
    // dataset export, with settings of its own (everything else as the program sets it); none when the
    // run did not end or did not take the settings.
    QHash<QString, QByteArray> runWritingFiles(const QString& folder, const QString& data,
                                               const QList<QByteArray>& settingLines, QByteArray* err)
    {
        const QString settings = folder + "/config/Display KESTRAN/Display KESTRAN.conf";
        if (!writeFile(settings, "[MainWindow]\nhasSettings=true\n" + settingLines.join('\n') + '\n'))
            return {};
        const Run run = runProgram(folder, data,
                                   {"group export p.png all * 100 * * false", "content info 1 global complete stats.txt",
                                    "content export 1 out * vtk"});
        if (!run.finished)
            return {};
        // The quit writes back the limits the run had.
        const QByteArray kept = readAll(settings);
        for (const QByteArray& line : settingLines)
            if (!kept.contains(line))
                return {};
        *err = run.err;
        QHash<QString, QByteArray> written;
        for (const QString& name : QDir(folder).entryList({"p_*", "stats.txt", "out_*"}, QDir::Files))
            written.insert(name, readAll(folder + "/" + name));
        return written;
    }

    // Why two runs' files differ, or an empty text.
    static QString difference(const QHash<QString, QByteArray>& written, const QHash<QString, QByteArray>& reference)
    {
        QStringList names = written.keys();
        names.sort();
        QStringList expected = reference.keys();
        expected.sort();
        if (names != expected)
            return QString("written %1, expected %2").arg(names.join(' '), expected.join(' '));
        for (const QString& name : qAsConst(names))
            if (written.value(name) != reference.value(name))
                return name + " differs";
        return QString();
    }

    // What a run over the series g, its member g_1.vtk.gz flawed (-1: none), writes; stepsOnDemand: its
    // steps are read on demand through copies.
    QHash<QString, QByteArray> runOnFlawedMember(int flaw, bool stepsOnDemand, QByteArray* err)
    {
        const QString folder = dir.filePath(QString("run%1").arg(++runs));
        const QVector<QVector<float>> steps = gSteps();
        for (int k = 0; k < 4; ++k) {
            const QByteArray bytes = vtkFile(128, 1, 160, 0.5f * k, true, true, {{"conc", "float", steps[k]}});
            const QString file = QString("%1/g_%2.vtk.gz").arg(folder).arg(k);
            if (!writeFile(file, k == 1 && flaw >= 0 ? flawedGzip(bytes, GzipFlaw(flaw)) : gzip(bytes)))
                return {};
        }
        // An 80 KB step within an eighth of a 1 MiB cache, or above its twentieth; a copy fits either way.
        return runWritingFiles(folder, folder + "/g_0.vtk.gz",
                               {stepsOnDemand ? "cacheBarrier=0.05" : "cacheBarrier=0.125", "available=1048576"}, err);
    }

    // What a run over the series g writes. native: g.conc with g.geoF, else g_0.vtk.gz to g_3.vtk.gz;
    // shape: how each gzip file is packed ("one stream", "per step": a member per step of the native
    // file, "halves": two members, "empty first": an empty member before the whole); mode: "in memory",
    // "copied" (read on demand through temporary copies) or "inflated" (read on demand, inflated as read).
    QHash<QString, QByteArray> runOnMembers(bool native, const QString& shape, const QString& mode, QByteArray* err)
    {
        const QString folder = dir.filePath(QString("run%1").arg(++runs));
        const QVector<QVector<float>> steps = gSteps();
        auto pack = [&](const QByteArray& bytes, int stepBytes) {
            QList<QByteArray> pieces;
            if (shape == "per step") {
                for (int at = 0; at < bytes.size(); at += stepBytes)
                    pieces << bytes.mid(at, stepBytes);
            } else if (shape == "halves") {
                pieces << bytes.left(bytes.size() / 2 + 1) << bytes.mid(bytes.size() / 2 + 1);
            } else if (shape == "empty first") {
                pieces << QByteArray() << bytes;
            } else {
                pieces << bytes;
            }
            return gzipMembers(pieces);
        };
        QString data;
        if (native) {
            data = folder + "/g.conc";
            const QByteArray bytes = nativeData(128, 1, 160, {0.0f, 0.5f, 1.0f, 1.5f}, steps);
            if (!writeFile(data, pack(bytes, bytes.size() / 4))
                || !writeFile(folder + "/g.geoF", nativeGeometry(128, 1, 160, 1e-4f, 1e-4f, 1e-4f)))
                return {};
        } else {
            data = folder + "/g_0.vtk.gz";
            for (int k = 0; k < 4; ++k) {
                const QByteArray bytes = vtkFile(128, 1, 160, 0.5f * k, true, true, {{"conc", "float", steps[k]}});
                if (!writeFile(QString("%1/g_%2.vtk.gz").arg(folder).arg(k), pack(bytes, bytes.size())))
                    return {};
            }
        }
        // Steps of 80 KB within an eighth of a 1 MiB cache, or above its twentieth. A copy fits that
        // limit, not one of 64 KiB; a native file is copied only above the copy threshold.
        QList<QByteArray> settings{mode == "in memory" ? "cacheBarrier=0.125" : "cacheBarrier=0.05",
                                   mode == "inflated" && !native ? "available=65536" : "available=1048576"};
        if (mode == "copied" && native)
            settings << "uncompress=1";
        return runWritingFiles(folder, data, settings, err);
    }

    // What runOnMembers writes over a series of one stream per file, held in memory; by format.
    QHash<bool, QHash<QString, QByteArray>> oneStreamRuns;

private Q_SLOTS:
    // A gzip file of several members is read as the one stream of all of them, whether its steps are
    // held in memory or read on demand, through copies or inflated as read.
    void severalMembers_data()
    {
        QTest::addColumn<bool>("native");
        QTest::addColumn<QString>("shape");
        QTest::addColumn<QString>("mode");
        for (const QString mode : {"in memory", "copied", "inflated"}) {
            QTest::newRow(qPrintable("native, a member per step, " + mode)) << true << "per step" << mode;
            QTest::newRow(qPrintable("native, two halves, " + mode)) << true << "halves" << mode;
            QTest::newRow(qPrintable("native, an empty member first, " + mode)) << true << "empty first" << mode;
            QTest::newRow(qPrintable("vtk, two halves, " + mode)) << false << "halves" << mode;
            QTest::newRow(qPrintable("vtk, an empty member first, " + mode)) << false << "empty first" << mode;
        }
    }

    void severalMembers()
    {
        QFETCH(bool, native);
        QFETCH(QString, shape);
        QFETCH(QString, mode);
        QByteArray err;
        if (!oneStreamRuns.contains(native)) {
            const QHash<QString, QByteArray> reference = runOnMembers(native, "one stream", "in memory", &err);
            QVERIFY2(reference.contains("stats.txt") && reference.contains("out_4.vtk"), err.constData());
            oneStreamRuns.insert(native, reference);
        }
        const QHash<QString, QByteArray>& reference = oneStreamRuns.value(native);
        const QHash<QString, QByteArray> written = runOnMembers(native, shape, mode, &err);
        const QString why = difference(written, reference);
        QVERIFY2(why.isEmpty(), qPrintable(why + "\n" + err));
        QVERIFY2(!err.contains("job.kvksc:"), err.constData());
    }

    // A member whose stream fails its check is shown as one cut short and held in memory is, whether its
    // step is held in memory or read on demand: the same pictures, statistics and dataset export, with a
    // reason naming it. A member still being written, and a sound one, give what a sound series gives.
    void memberFailingItsCheck_data()
    {
        QTest::addColumn<int>("flaw");
        QTest::addColumn<bool>("onDemand");
        QTest::addColumn<int>("like");
        const int cut = int(GzipFlaw::Cut);
        for (const bool onDemand : {false, true}) {
            const QString mode = onDemand ? ", on demand" : ", in memory";
            QTest::newRow(qPrintable("values changed" + mode)) << int(GzipFlaw::ChangedBytes) << onDemand << cut;
            QTest::newRow(qPrintable("crc changed" + mode)) << int(GzipFlaw::Crc) << onDemand << cut;
            QTest::newRow(qPrintable("length changed" + mode)) << int(GzipFlaw::Length) << onDemand << cut;
            QTest::newRow(qPrintable("still written" + mode)) << int(GzipFlaw::Unfinished) << onDemand << -1;
        }
        QTest::newRow("sound, on demand") << -1 << true << -1;
    }

    void memberFailingItsCheck()
    {
        QFETCH(int, flaw);
        QFETCH(bool, onDemand);
        QFETCH(int, like);
        if (!flawedRuns.contains(like)) {
            QByteArray err;
            const QHash<QString, QByteArray> reference = runOnFlawedMember(like, false, &err);
            QVERIFY2(reference.contains("stats.txt"), err.constData());
            flawedRuns.insert(like, reference);
        }
        const QHash<QString, QByteArray>& reference = flawedRuns.value(like);
        QByteArray err;
        const QHash<QString, QByteArray> written = runOnFlawedMember(flaw, onDemand, &err);
        const QString why = difference(written, reference);
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const bool damaged = like == int(GzipFlaw::Cut);
        QVERIFY2(err.contains("g_1.vtk.gz\" failed its check: its compressed data are damaged.") == damaged,
                 err.constData());
        // Only the dataset export, which stops at the step it cannot read, fails its line.
        QVERIFY2(err.contains("job.kvksc:3: content export") == damaged && !err.contains("job.kvksc:1:")
                     && !err.contains("job.kvksc:2:"),
                 err.constData());
        if (damaged) {
            QVERIFY(!written.contains("out_2.vtk"));
            QVERIFY(written.contains("p_2.png"));
        } else {
            QCOMPARE(QStringList(written.keys()).filter("out_").size(), 4);
        }
    }

    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
    }

    void contentExport_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<QStringList>("files"); // written besides the series
        QTest::newRow("every step natively, compressed, default name")
            << "content export 1 *" << false << QStringList{"f_0.conc", "f_0.geoF"};
        QTest::newRow("current step as vtk binary") << "content export 1 out cur vtk" << false << QStringList{"out_1.vtk"};
        QTest::newRow("second window missing") << "content export 1 out * vtk * * * * * * * 2 *" << true << QStringList{};
        QTest::newRow("geometry count below one") << "content export 1 out * * * * * 5 0 *" << true << QStringList{};
        QTest::newRow("geometry product beyond 64 bits")
            << "content export 1 out cur vtk * * * 2097152 2097152 4194304" << true << QStringList{};
        QTest::newRow("text") << "content export 1 out * text" << false
                              << QStringList{"out_1.txt", "out_2.txt", "out_3.txt"};
        QTest::newRow("dream3d") << "content export 1 out * dream3d" << false
                                 << QStringList{"out_1.dream3d", "out_2.dream3d", "out_3.dream3d"};
    }

    void contentExport()
    {
        QFETCH(QString, line);
        QFETCH(bool, fails);
        QFETCH(QStringList, files);
        const QString folder = dir.filePath(QString("run%1").arg(++runs));
        QVERIFY(!writeSeriesF(folder).isEmpty());
        const QStringList series = QDir(folder).entryList(QDir::Files);
        // A geometry whose size wraps would otherwise write until the disk is full.
        const FileSizeLimit limit(64 << 20);
        const Run run = runProgram(folder, folder + "/f_0.vtk", {line});
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.code, 0);
        QCOMPARE(run.err.contains("job.kvksc:1: " + line.toUtf8()), fails);
        QStringList written = QDir(folder).entryList(QDir::Files);
        for (const QString& name : series + QStringList{"job.kvksc", "q.kvksc"})
            written.removeOne(name);
        QCOMPARE(written, files);

        if (files.contains("f_0.conc")) {
            QVERIFY(readAll(folder + "/f_0.conc").startsWith("\x1f\x8b"));
            QCOMPARE(gunzip(folder + "/f_0.conc"), nativeRecords());
            QByteArray geometry;
            appendInt(&geometry, 24);
            for (int n : {4, 1, 3})
                appendInt(&geometry, n);
            for (int a = 0; a < 3; ++a)
                appendFloat(&geometry, 1e-4f);
            appendInt(&geometry, 24);
            QVERIFY(gunzip(folder + "/f_0.geoF").startsWith(geometry));
        } else if (files.contains("out_1.vtk")) {
            QCOMPARE(readAll(folder + "/out_1.vtk"), vtkBinaryStep0());
        } else if (files.contains("out_1.txt")) {
            for (int k = 0; k < 3; ++k)
                QCOMPARE(readAll(folder + QString("/out_%1.txt").arg(k + 1)), textStep(k));
        } else if (files.contains("out_1.dream3d")) {
            for (const QString& name : files)
                QVERIFY(readAll(folder + "/" + name).startsWith("\x89HDF\r\n\x1a\n"));
        }
    }

    // A group made by a script is laid out before its picture is drawn, and the picture
    // shows the window's data, not its waiting state: as large as the group the program
    // opened with after the same lines, with the lowest value's colour where that has it.
    void groupExportDrawsTheData_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("new group") << QStringList{"group add", "window add f_0.vtk", "group export x.png"};
        QTest::newRow("tiled") << QStringList{"group add", "window add f_0.vtk", "window tile", "group export x.png"};
        QTest::newRow("sized") << QStringList{"group add", "window add f_0.vtk", "window size 300 200",
                                              "group export x.png"};
    }

    void groupExportDrawsTheData()
    {
        QFETCH(QStringList, lines);
        const QString folder = dir.filePath(QString("run%1").arg(++runs));
        QVERIFY(!writeSeriesF(folder).isEmpty());
        QStringList same = lines.mid(2);
        same.last() = "group export ../ref.png";
        const Run first = runProgram(folder + "/first", folder + "/f_0.vtk", same);
        QVERIFY2(first.finished && first.code == 0 && !first.err.contains("job.kvksc:"), first.err.constData());
        const Run run = runProgram(folder, folder + "/f_0.vtk", lines);
        QVERIFY2(run.finished && run.code == 0 && !run.err.contains("job.kvksc:"), run.err.constData());

        const QImage reference(folder + "/ref.png");
        const QImage picture(folder + "/x.png");
        QVERIFY(!reference.isNull() && !picture.isNull());
        QCOMPARE(picture.size(), reference.size());
        const std::unique_ptr<CustomQwtLinearColorMap> map(ImageHandler::getColorMap(1));
        const QRgb lowest = map->color1().rgb();
        QPoint at(-1, -1);
        for (int y = 0; y < reference.height() && at.x() < 0; ++y)
            for (int x = 0; x < reference.width() && at.x() < 0; ++x)
                if (reference.pixel(x, y) == lowest)
                    at = QPoint(x, y);
        QVERIFY2(at.x() >= 0, "the reference shows no cell of the lowest value");
        QCOMPARE(QColor(picture.pixel(at)), QColor(lowest));
    }

    // A frac field of 4 x 1 x 3 cells of 1 mm holding 0 to 11, as other programs read it.
    void otherReaders()
    {
        if (tool("h5dump", {"--version"}) != 0)
            QSKIP("h5dump is not installed");
        const QString folder = dir.filePath(QString("run%1").arg(++runs));
        QVector<float> values;
        for (int i = 0; i < 12; ++i)
            values << float(i);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/field.vtk",
                          vtkFile(4, 1, 3, 0, false, true, {{"frac", "float", values}}, 1000.f)));
        const Run run = runProgram(folder, folder + "/field.vtk",
                                   {"content export 1 b cur vtk", "content export 1 a cur vtkascii",
                                    "content export 1 h cur dream3d", "content export 1 n cur"});
        QVERIFY2(run.finished && run.code == 0, run.err.constData());
        QVERIFY2(!run.err.contains("job.kvksc:"), run.err.constData());

        QByteArray dump;
        QCOMPARE(tool("h5dump", {"-d", "/DataContainers/kestran/CellData/frac", folder + "/h_1.dream3d"}, &dump), 0);
        QVERIFY2(dump.contains("DATASPACE  SIMPLE { ( 3, 1, 4, 1 ) / ( 3, 1, 4, 1 ) }"), dump.constData());
        const int start = dump.indexOf("DATA {");
        QVERIFY(start >= 0);
        const QByteArray data = dump.mid(start, dump.indexOf('}', start) - start);
        // Each value follows its index "(z,y,x,0):" in the dump.
        QStringList found;
        for (const QString& line : QString::fromLatin1(data).split('\n')) {
            const int colon = line.indexOf("):");
            if (colon < 0)
                continue;
            for (const QString& v : line.mid(colon + 2).split(',', Qt::SkipEmptyParts))
                found << QString::number(v.trimmed().toDouble());
        }
        QCOMPARE(found.join(' '), QString("0 1 2 3 4 5 6 7 8 9 10 11"));

        QCOMPARE(tool("gzip", {"-t", folder + "/n.frac"}), 0);
        QCOMPARE(tool("gzip", {"-t", folder + "/n.geoF"}), 0);
        const Run again = runProgram(folder + "/again", folder + "/n.frac", {"content export 1 ../back * text"});
        QVERIFY2(again.finished && again.code == 0, again.err.constData());
        QVERIFY(readAll(folder + "/back_1.txt").endsWith(" 0 1 2 3\n 4 5 6 7\n 8 9 10 11\n"));

        const QString python = vtkPython();
        if (python.isEmpty())
            QSKIP("no python3 with the vtk module: the legacy VTK reader part is left out");
        const QString reader = "import sys, vtk\n"
                               "r = vtk.vtkStructuredPointsReader()\n"
                               "r.SetFileName(sys.argv[1])\n"
                               "r.Update()\n"
                               "o = r.GetOutput()\n"
                               "a = o.GetPointData().GetArray('frac') or o.GetCellData().GetArray('frac')\n"
                               "print(*o.GetDimensions(), *o.GetSpacing(), a.GetName(),"
                               " *[a.GetValue(i) for i in range(a.GetNumberOfTuples())])\n";
        for (const char* name : {"b_1.vtk", "a_1.vtk"}) {
            QByteArray out;
            QCOMPARE(tool(python, {"-c", reader, folder + "/" + QLatin1String(name)}, &out), 0);
            QCOMPARE(out.simplified(), QByteArray("4 1 3 1000.0 1000.0 1000.0 frac 0.0 1.0 2.0 3.0 4.0 5.0 6.0 7.0 "
                                                  "8.0 9.0 10.0 11.0"));
        }
    }

    // A data-type name with a blank: VTK's reader takes the array under that name, and
    // VTK's writer puts it in the same form as this program.
    void nameWithABlankForOtherReaders()
    {
        const QString python = vtkPython();
        if (python.isEmpty())
            QSKIP("no python3 with the vtk module");
        const QString folder = dir.filePath(QString("run%1").arg(++runs));
        QVERIFY(!writeSeriesF(folder).isEmpty());
        const Run run = runProgram(folder, folder + "/f_0.vtk",
                                   {"content export 1 b cur vtk * \"my phase\"",
                                    "content export 1 a cur vtkascii * \"my phase\""});
        QVERIFY2(run.finished && run.code == 0, run.err.constData());
        QVERIFY2(!run.err.contains("job.kvksc:"), run.err.constData());
        const QString script = "import sys, vtk\n"
                               "r = vtk.vtkStructuredPointsReader()\n"
                               "r.SetFileName(sys.argv[1])\n"
                               "r.Update()\n"
                               "a = r.GetOutput().GetPointData().GetArray(0)\n"
                               "print(a.GetName(), *[a.GetValue(i) for i in range(a.GetNumberOfTuples())])\n"
                               "w = vtk.vtkStructuredPointsWriter()\n"
                               "w.SetInputData(r.GetOutput())\n"
                               "w.SetFileName(sys.argv[2])\n"
                               "w.Write()\n";
        for (const char* name : {"b_1.vtk", "a_1.vtk"}) {
            QVERIFY(readAll(folder + "/" + name).contains("\nSCALARS my%20phase float\n"));
            QByteArray out;
            QCOMPARE(tool(python, {"-c", script, folder + "/" + name, folder + "/again.vtk"}, &out), 0);
            QCOMPARE(out.simplified(), QByteArray("my phase 0.0 1.0 2.0 3.0 4.0 5.0 6.0 7.0 8.0 9.0 10.0 11.0"));
            QVERIFY(readAll(folder + "/again.vtk").contains("SCALARS my%20phase float"));
        }
    }

    // An unattended export that would replace a file, or that has nothing to draw, fails its
    // line with the reason and leaves the file as it was.
    void unattendedExportsFail_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QString>("reason");
        QTest::newRow("vtk over an earlier export")
            << QStringList{"content export 1 out cur vtk"} << "out_1.vtk"
            << "out_1.vtk exists and was not replaced: nothing can answer the overwrite question";
        QTest::newRow("native onto a foreign geometry file")
            << QStringList{"content export 1 out"} << "out.geoF"
            << "out.geoF exists and was not replaced: nothing can answer the overwrite question";
        QTest::newRow("empty group") << QStringList{"group add", "group export x.png"} << "x.png"
                                     << "The current group has no window to export.";
    }

    void unattendedExportsFail()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, existing);
        QFETCH(QString, reason);
        const QString folder = dir.filePath(QString("run%1").arg(++runs));
        QVERIFY(!writeSeriesF(folder).isEmpty());
        const QString file = folder + "/" + existing;
        QVERIFY(writeFile(file, "earlier"));
        QFile old(file);
        QVERIFY(old.open(QIODevice::ReadWrite));
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addDays(-3);
        QVERIFY(old.setFileTime(stamp, QFileDevice::FileModificationTime));
        old.close();
        const Run run = runProgram(folder, folder + "/f_0.vtk", lines);
        QVERIFY2(run.finished, run.err.constData());
        const QByteArray failed = QString("job.kvksc:%1: %2\n    ").arg(lines.size()).arg(lines.last()).toUtf8();
        QVERIFY2(run.err.contains(failed + reason.toUtf8()), run.err.constData());
        QCOMPARE(readAll(file), QByteArray("earlier"));
        QCOMPARE(QFileInfo(file).lastModified(), stamp);
        QVERIFY(!QFile::exists(folder + "/out.conc"));
    }

    // An export that fills the disk in an unattended run: the failure is told on standard
    // error before the program ends, and no file of it is left.
    void writeFailureToldBeforeTheEnd()
    {
        const QString folder = dir.filePath(QString("run%1").arg(++runs));
        QVERIFY(!writeSeriesF(folder).isEmpty());
        const QStringList series = QDir(folder).entryList(QDir::Files);
        const Run run = runProgram(folder, folder + "/f_0.vtk", {"content export 1 out * vtkascii"}, 100);
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.err.contains("Write failed: Writing to the file out_1.vtk failed and could not be completed."),
                 run.err.constData());
        QVERIFY(QDir(folder).entryList({"out*"}, QDir::Files).isEmpty());
        QCOMPARE(QDir(folder).entryList({"f_*"}, QDir::Files), series);
    }
};

QTEST_GUILESS_MAIN(TstExportConsole)
#include "tst_exportconsole.moc"
