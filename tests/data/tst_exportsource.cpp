// The dataset export over plain value sources, without any window.

#include "dataset.h"
#include "exportvaluesource.h"
#include "filemanager.h"
#include "filewriter.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "helddataset.h"
#include "savingfile.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
const QRect wholeDataset; // right edge left of the left edge
const int noResampling[3] = {0, 0, 0};

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// In place of the system's name exchange and second names: a file system that has neither.
int refusedExchange(int, const char*, const char*)
{
    errno = EINVAL;
    return -1;
}

int refusedSecondName(int, const char*, const char*)
{
    errno = EPERM;
    return -1;
}

// Puts the system's exchange and second names back when it goes.
struct SystemNames
{
    decltype(SavingFile::exchangeNames) exchange = SavingFile::exchangeNames;
    decltype(SavingFile::secondName) second = SavingFile::secondName;
    ~SystemNames()
    {
        SavingFile::exchangeNames = exchange;
        SavingFile::secondName = second;
    }
};

// What an earlier file holds: its name, padded with its first letter to size bytes.
QByteArray earlierContent(const QString& file, int size = 0)
{
    const QByteArray text = "earlier " + file.toUtf8();
    return text + QByteArray(qMax(0, size - text.size()), text.at(8));
}

// A user the test does not run as, the user a child drops to, and a group they share.
constexpr uid_t stranger = 4242;
constexpr uid_t nobody = 65534;
constexpr gid_t team = 4243;

// Writes "<tag> step <s>" for each step and counts its holds.
class FakeSource : public ExportValueSource
{
public:
    FakeSource(Dataset* ds, QByteArray tag, int current = 0, int plane = 2)
        : ds(ds), tag(std::move(tag)), current(current), plane(plane)
    {
    }

    Dataset* dataset() const override { return ds; }
    int currentStep() const override { return current; }
    int constantDimension() const override { return plane; }
    bool fill(FileWriter* writer, const int*, QRect, bool, int format, int step, qint64) override
    {
        filled << step;
        heldWhileFilling = heldWhileFilling && holds > 0;
        if (step == failAt)
            return false;
        // An HDF5 file without a cell array.
        if (format == 4)
            return true;
        const QByteArray text = tag + " step " + QByteArray::number(step) + "\n";
        // As a window's values do, a failed write shows its own box.
        if (writer->write(text.size(), text.constData()))
            return true;
        FileWriter::fileWriteError(writer->getPath(), writer->cause());
        return false;
    }
    void hold() override { ++holds; }
    void letGo() override { --holds; }

    Dataset* ds;
    QByteArray tag;
    int current;
    int plane;
    int failAt = -1;
    int holds = 0;
    bool heldWhileFilling = true;
    QList<int> filled;
};
} // namespace

class TestExportSource : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int folders = 0;

    QString newFolder()
    {
        const QString folder = dir.filePath(QString("case%1").arg(++folders));
        QDir().mkpath(folder);
        return folder;
    }

    // A native series 3 x 1 x 2 with steps at 0, 0.5, 1, ... s.
    std::unique_ptr<HeldDataset> series(int steps)
    {
        const QString folder = newFolder();
        QVector<float> times;
        QVector<QVector<float>> data;
        for (int s = 0; s < steps; ++s) {
            times << 0.5f * s;
            data << QVector<float>(6, float(s));
        }
        Fixtures::writeFile(folder + "/run.frac", Fixtures::nativeData(3, 1, 2, times, data));
        Fixtures::writeFile(folder + "/run.geoF", Fixtures::nativeGeometry(3, 1, 2, 1e-4f, 1e-4f, 1e-4f));
        return std::make_unique<HeldDataset>(folder + "/run.frac");
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
    }

    void textFilesFromTheSource()
    {
        auto ds = series(5);
        QVERIFY(*ds);
        FakeSource source(ds->get(), "a", 4);
        QList<QPair<int, int>> progress;
        const QString folder = newFolder();
        TestMessageSink sink;
        QVERIFY(FileManager::exportDataset({&source}, folder + "/out", {"frac"}, 3, 0, {}, {-1, 0, 9}, noResampling,
                                           wholeDataset, false, false,
                                           [&](int done, int total) { progress << qMakePair(done, total); }));
        QVERIFY(sink.messages.isEmpty());
        QCOMPARE(source.filled, (QList<int>{4, 0})); // -1 is the current step; step 9 is passed over
        QVERIFY(source.heldWhileFilling);
        QCOMPARE(source.holds, 0);
        QCOMPARE(progress, (QList<QPair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
        QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"out_1.txt", "out_5.txt"}));
        QCOMPARE(readAll(folder + "/out_5.txt"), QByteArray("# Dimensions = 3 1 2 \n"
                                                            "# Spacing = 1 1 1 \n"
                                                            "# Time = 2 s\n"
                                                            "a step 4\n"));
    }

    void regionOnTheSourcesPlane_data()
    {
        QTest::addColumn<int>("plane");
        QTest::addColumn<QByteArray>("dimensions");
        QTest::newRow("XY") << 2 << QByteArray("# Dimensions = 2 2 1 \n");
        QTest::newRow("XZ") << 1 << QByteArray("# Dimensions = 2 1 2 \n");
        QTest::newRow("YZ") << 0 << QByteArray("# Dimensions = 1 2 2 \n");
    }

    void regionOnTheSourcesPlane()
    {
        QFETCH(int, plane);
        QFETCH(QByteArray, dimensions);
        auto ds = series(1);
        QVERIFY(*ds);
        FakeSource source(ds->get(), "a", 0, plane);
        const QString folder = newFolder();
        FileManager::exportDataset({&source}, folder + "/out", {"frac"}, 3, 0, {}, {0}, noResampling,
                                   QRect(1, 0, 2, 2), false, false);
        QVERIFY(readAll(folder + "/out_1.txt").startsWith(dimensions));
    }

    // Each block of the current step shows its own source's step; the file is the lead's.
    void vtkBlocksFromEverySource()
    {
        auto ds = series(4);
        QVERIFY(*ds);
        FakeSource lead(ds->get(), "a", 1);
        FakeSource second(ds->get(), "b", 3);
        const QString folder = newFolder();
        FileManager::exportDataset({&lead, &second}, folder + "/two_0.vtk", {"frac", "grains"}, 2, 0, {}, {-1},
                                   noResampling, wholeDataset, false, false);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"two_2.vtk"});
        const QByteArray file = readAll(folder + "/two_2.vtk");
        QVERIFY(file.contains("CELL_DATA 6\n\nSCALARS frac float\nLOOKUP_TABLE default\na step 1\n\n"
                              "\nSCALARS grains float\nLOOKUP_TABLE default\nb step 3\n\n"));
        QCOMPARE(lead.holds + second.holds, 0);
    }

    // A step the source cannot give ends the export; its file does not stay half-written.
    void failedStepEndsTheExport()
    {
        auto ds = series(3);
        QVERIFY(*ds);
        FakeSource source(ds->get(), "a");
        source.failAt = 1;
        const QString folder = newFolder();
        TestMessageSink sink;
        QVERIFY(!FileManager::exportDataset({&source}, folder + "/out", {"frac"}, 3, 0, {}, {0, 1, 2}, noResampling,
                                            wholeDataset, false, false));
        QCOMPARE(source.filled, (QList<int>{0, 1}));
        QCOMPARE(source.holds, 0);
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"out_1.txt"});
    }

    // The names that callers compute for their checks are the files the writer makes.
    void fileNamesAreTheWrittenFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("file");
        QTest::newRow("native without extension") << "out" << 0 << "out.frac";
        QTest::newRow("native with extension") << "out.bin" << 0 << "out.bin";
        QTest::newRow("native geometry name") << "out.geoF" << 0 << "out.frac";
        QTest::newRow("vtk numbered name") << "a_5.vtk" << 1 << "a_2.vtk";
        QTest::newRow("vtk plain name") << "a" << 2 << "a_2.vtk";
        QTest::newRow("vtk star") << "a_*.vtk" << 1 << "a_2.vtk";
        QTest::newRow("text") << "o" << 3 << "o_2.txt";
        QTest::newRow("text star") << "o*_.txt" << 3 << "o2_.txt";
        QTest::newRow("dream3d") << "o" << 4 << "o_2.dream3d";
        QTest::newRow("dream3d star") << "o*_.dream3d" << 4 << "o2_.dream3d";
    }

    void fileNamesAreTheWrittenFiles()
    {
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(QString, file);
        const QString folder = newFolder();
        QCOMPARE(FileManager::exportFileName(folder + "/" + name, "frac", format, 1), folder + "/" + file);
        if (format == 4)
            return; // the fake source cannot fill an HDF5 array
        auto ds = series(3);
        QVERIFY(*ds);
        FakeSource source(ds->get(), "a");
        TestMessageSink sink;
        QVERIFY(FileManager::exportDataset({&source}, folder + "/" + name, {"frac"}, format, 1, {}, {1}, noResampling,
                                           wholeDataset, false, false));
        QVERIFY(QFile::exists(folder + "/" + file));
    }

    // A file that fails after "Yes" to its overwrite question keeps the file it was to replace,
    // in every format; a native pair takes the place of the earlier pair only when both are
    // complete, so a data file that fails after its geometry file keeps both. Nothing is left
    // beside them, and the box says why.
    void failedWriteKeepsTheEarlierFile_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("limit");
        // Room for the 90 bytes of the geometry file, not for the 250 of the data file.
        QTest::newRow("native pair") << 0 << QStringList{"out.frac", "out.geoF"} << 2 << 120;
        QTest::newRow("vtk") << 1 << QStringList{"out_1.vtk"} << 1 << 120;
        QTest::newRow("text") << 3 << QStringList{"out_1.txt"} << 1 << 40;
        QTest::newRow("dream3d") << 4 << QStringList{"out_1.dream3d"} << 1 << 120;
    }

    void failedWriteKeepsTheEarlierFile()
    {
        QFETCH(int, format);
        QFETCH(QStringList, files);
        QFETCH(int, questions);
        QFETCH(int, limit);
        auto ds = series(10);
        QVERIFY(*ds);
        FakeSource source(ds->get(), "a");
        const QString folder = newFolder();
        for (const QString& file : files)
            QVERIFY(Fixtures::writeFile(folder + "/" + file, "earlier " + file.toUtf8()));
        const QList<int> steps = format == 0 ? QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9} : QList<int>{0};
        TestMessageSink sink;
        for (int i = 0; i < questions; ++i)
            sink.answer(QMessageBox::Yes);
        {
            FileSizeLimit full{rlim_t(limit)};
            if (!full.active)
                QSKIP("no file size limit");
            QVERIFY(!FileManager::exportDataset({&source}, folder + "/out", {"frac"}, format, 1, {}, steps,
                                                noResampling, wholeDataset, false, false));
        }
        sink.deliverPosted();
        for (const QString& file : files)
            QCOMPARE(readAll(folder + "/" + file), "earlier " + file.toUtf8());
        QStringList expected = files;
        expected.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), expected);
        QCOMPARE(sink.messages.size(), questions + 1);
        const TestMessageSink::Message& box = sink.messages.last();
        QCOMPARE(box.title, QStringLiteral("Write failed"));
        QVERIFY2(box.text.contains("completed.\n" + QString::fromLocal8Bit(std::strerror(EFBIG)) + "\n"),
                 qPrintable(box.text));
    }

    // A native pair stays a pair whatever fails, also where a file is written in place (a second
    // name, or a group-shared file of another owner, or a file system that can neither exchange
    // names nor give a second one): the data file, put in place first, is taken back out when
    // the geometry file then fails, also where it is shorter than the earlier file it was
    // written over under a size limit that the earlier file passes. The box names the file
    // that failed.
    void failedNativePairKeepsTheEarlierPair_data()
    {
        QTest::addColumn<int>("data");     // 0 no earlier file, 1 one name, 2 two names
        QTest::addColumn<int>("geometry"); // the same for the geometry file
        QTest::addColumn<bool>("atGeometry");
        QTest::addColumn<bool>("asOther"); // files of another owner, exported by a member of their group
        QTest::addColumn<int>("dataSize"); // of the earlier data file, 0 for its name alone
        QTest::addColumn<bool>("exchange"); // the file system exchanges names and gives second ones
        const struct { const char* name; int data, geometry; } pairs[] = {
            {"one name each", 1, 1},
            {"data file of two names", 2, 1},
            {"geometry file of two names", 1, 2},
            {"both of two names", 2, 2},
            {"neither existed", 0, 0},
        };
        for (const auto& pair : pairs) {
            QTest::addRow("%s, failing at the data file", pair.name)
                << pair.data << pair.geometry << false << false << 0 << true;
            QTest::addRow("%s, failing at the geometry file", pair.name)
                << pair.data << pair.geometry << true << false << 0 << true;
        }
        QTest::newRow("new data file, geometry file of two names, failing at the geometry file")
            << 0 << 2 << true << false << 0 << true;
        QTest::newRow("another user's pair, failing at the data file") << 1 << 1 << false << true << 0 << true;
        QTest::newRow("another user's pair, failing at the geometry file") << 1 << 1 << true << true << 0 << true;
        QTest::newRow("new data file, another user's geometry file, failing at the geometry file")
            << 0 << 1 << true << true << 0 << true;
        // The new data file of 25 bytes is shorter than these, and one of 900 bytes passes no
        // limit of 60 bytes.
        for (int dataSize : {900}) {
            QTest::addRow("both of two names, earlier data file of %d bytes, failing at the geometry file", dataSize)
                << 2 << 2 << true << false << dataSize << true;
            QTest::addRow("one name each, no exchange or second names, earlier data file of %d bytes, failing at "
                          "the geometry file of two names",
                          dataSize)
                << 1 << 2 << true << false << dataSize << false;
            QTest::addRow("another user's pair of two names, earlier data file of %d bytes, failing at the geometry "
                          "file",
                          dataSize)
                << 2 << 2 << true << true << dataSize << true;
        }
    }

    void failedNativePairKeepsTheEarlierPair()
    {
        QFETCH(int, data);
        QFETCH(int, geometry);
        QFETCH(bool, atGeometry);
        QFETCH(bool, asOther);
        QFETCH(int, dataSize);
        QFETCH(bool, exchange);
        if (asOther && geteuid() != 0)
            QSKIP("files of other users can be made only as root");
        SystemNames systemNames;
        if (!exchange) {
            SavingFile::exchangeNames = refusedExchange;
            SavingFile::secondName = refusedSecondName;
        }
        auto ds = series(10);
        QVERIFY(*ds);
        FakeSource source(ds->get(), "a");
        // Ten records of 25 bytes pass no limit of 120 bytes, which the 90 bytes of the geometry
        // file pass; one record and its geometry file pass no limit of 60 bytes.
        const QList<int> steps = atGeometry ? QList<int>{0} : QList<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        const rlim_t limit = atGeometry ? 60 : 120;
        QTemporaryDir base;
        QCOMPARE(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        const QString folder = base.filePath("shared");
        QVERIFY(QDir().mkdir(folder));
        if (asOther) {
            QCOMPARE(chown(QFile::encodeName(folder).constData(), 0, team), 0);
            QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0775), 0);
        }
        QStringList expected;
        const auto make = [&](const QString& file, const QString& second, int state, int size) {
            if (state == 0)
                return true;
            const QByteArray path = QFile::encodeName(folder + "/" + file);
            if (!Fixtures::writeFile(folder + "/" + file, earlierContent(file, size)))
                return false;
            if (asOther && (chown(path.constData(), stranger, team) != 0 || chmod(path.constData(), 0664) != 0))
                return false;
            expected << file;
            if (state == 2) {
                expected << second;
                return link(path.constData(), QFile::encodeName(folder + "/" + second).constData()) == 0;
            }
            return true;
        };
        QVERIFY(make("out.frac", "data copy", data, dataSize));
        QVERIFY(make("out.geoF", "geometry copy", geometry, 0));
        expected.sort();
        const QString failed = folder + (atGeometry ? "/out.geoF" : "/out.frac");

        // 0 when the export failed with a box that names the file that failed and says why.
        const auto exportPair = [&]() {
            TestMessageSink sink;
            for (int i = 0; i < (data > 0) + (geometry > 0); ++i)
                sink.answer(QMessageBox::Yes);
            FileSizeLimit full(limit);
            if (!full.active)
                return 11;
            if (FileManager::exportDataset({&source}, folder + "/out", {"frac"}, 0, 0, {}, steps, noResampling,
                                           wholeDataset, false, false))
                return 1;
            sink.deliverPosted();
            if (sink.messages.isEmpty() || sink.messages.last().title != QStringLiteral("Write failed"))
                return 2;
            const QString text = sink.messages.last().text;
            if (!text.startsWith("Writing to the file " + failed + " failed")
                || !text.contains(QString::fromLocal8Bit(std::strerror(EFBIG)))
                || text.contains("could not be put back"))
                return 3;
            return 0;
        };
        int outcome = 0;
        if (asOther) {
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                const gid_t groups[] = {team};
                if (setgroups(1, groups) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
                    _exit(10);
                _exit(exportPair());
            }
            int status = 0;
            QCOMPARE(waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            outcome = WEXITSTATUS(status);
            if (outcome == 10)
                QSKIP("no child could become another user here");
        } else {
            outcome = exportPair();
        }
        if (outcome == 11)
            QSKIP("no file size limit");
        QCOMPARE(outcome, 0);
        if (expected.contains("out.frac"))
            QCOMPARE(readAll(folder + "/out.frac"), earlierContent("out.frac", dataSize));
        if (expected.contains("out.geoF"))
            QCOMPARE(readAll(folder + "/out.geoF"), earlierContent("out.geoF"));
        if (data == 2)
            QCOMPARE(readAll(folder + "/data copy"), earlierContent("out.frac", dataSize));
        if (geometry == 2)
            QCOMPARE(readAll(folder + "/geometry copy"), earlierContent("out.geoF"));
        QCOMPARE(entries(folder), expected);
    }

    // A pair written over earlier files holds exactly what a pair written anew holds, however
    // its files are put in place: a file written in place keeps its other name and is cut to
    // its new length.
    void nativePairReplacesTheEarlierPair_data()
    {
        QTest::addColumn<int>("names"); // of each earlier file
        QTest::addColumn<bool>("exchange");
        QTest::newRow("one name each") << 1 << true;
        QTest::newRow("two names each") << 2 << true;
        QTest::newRow("one name each, no exchange or second names") << 1 << false;
    }

    void nativePairReplacesTheEarlierPair()
    {
        QFETCH(int, names);
        QFETCH(bool, exchange);
        auto ds = series(3);
        QVERIFY(*ds);
        FakeSource source(ds->get(), "a");
        const QString fresh = newFolder();
        TestMessageSink sink;
        QVERIFY(FileManager::exportDataset({&source}, fresh + "/out", {"frac"}, 0, 0, {}, {0}, noResampling,
                                           wholeDataset, false, false));
        const QString folder = newFolder();
        for (const QString& file : {QStringLiteral("out.frac"), QStringLiteral("out.geoF")}) {
            QVERIFY(Fixtures::writeFile(folder + "/" + file, earlierContent(file, 900)));
            if (names == 2)
                QCOMPARE(link(QFile::encodeName(folder + "/" + file).constData(),
                              QFile::encodeName(folder + "/" + file + " copy").constData()),
                         0);
        }
        SystemNames systemNames;
        if (!exchange) {
            SavingFile::exchangeNames = refusedExchange;
            SavingFile::secondName = refusedSecondName;
        }
        sink.answer(QMessageBox::Yes);
        sink.answer(QMessageBox::Yes);
        QVERIFY(FileManager::exportDataset({&source}, folder + "/out", {"frac"}, 0, 0, {}, {0}, noResampling,
                                           wholeDataset, false, false));
        for (const QString& file : {QStringLiteral("out.frac"), QStringLiteral("out.geoF")}) {
            QCOMPARE(readAll(folder + "/" + file), readAll(fresh + "/" + file));
            if (names == 2)
                QCOMPARE(readAll(folder + "/" + file + " copy"), readAll(fresh + "/" + file));
        }
        QCOMPARE(entries(folder).size(), 2 * names);
    }

    // A way out between the commits of a pair (memory that runs out as the geometry file is put
    // in place) takes the data file back out: both earlier files stay as they were.
    void pairLeftBetweenItsCommitsKeepsTheEarlierPair_data()
    {
        QTest::addColumn<int>("dataNames");
        QTest::newRow("data file of one name") << 1;
        QTest::newRow("data file of two names, written in place") << 2;
    }

    void pairLeftBetweenItsCommitsKeepsTheEarlierPair()
    {
        QFETCH(int, dataNames);
        auto ds = series(3);
        QVERIFY(*ds);
        FakeSource source(ds->get(), "a");
        const QString folder = newFolder();
        QStringList expected{"out.frac", "out.geoF"};
        for (const QString& file : expected)
            QVERIFY(Fixtures::writeFile(folder + "/" + file, earlierContent(file, 900)));
        if (dataNames == 2) {
            QCOMPARE(link(QFile::encodeName(folder + "/out.frac").constData(),
                          QFile::encodeName(folder + "/data copy").constData()),
                     0);
            expected << "data copy";
        }
        expected.sort();
        SystemNames systemNames;
        SavingFile::exchangeNames = [](int folder, const char* from, const char* to) {
            if (std::strcmp(to, "out.geoF") == 0)
                throw std::bad_alloc();
            return ::renameat2(folder, from, folder, to, RENAME_EXCHANGE);
        };
        TestMessageSink sink;
        sink.answer(QMessageBox::Yes);
        sink.answer(QMessageBox::Yes);
        bool ranOut = false;
        try {
            FileManager::exportDataset({&source}, folder + "/out", {"frac"}, 0, 0, {}, {0}, noResampling,
                                       wholeDataset, false, false);
        } catch (const std::bad_alloc&) {
            ranOut = true;
        }
        QVERIFY(ranOut);
        QCOMPARE(source.holds, 0);
        QCOMPARE(readAll(folder + "/out.frac"), earlierContent("out.frac", 900));
        QCOMPARE(readAll(folder + "/out.geoF"), earlierContent("out.geoF", 900));
        if (dataNames == 2)
            QCOMPARE(readAll(folder + "/data copy"), earlierContent("out.frac", 900));
        QCOMPARE(entries(folder), expected);
    }

    // "Yes" to replacing a pipe nobody reads returns at once with the reason; the pipe stays.
    void ontoAPipeWithoutReader()
    {
        auto ds = series(1);
        QVERIFY(*ds);
        FakeSource source(ds->get(), "a");
        const QString folder = newFolder();
        const QByteArray fifo = QFile::encodeName(folder + "/out_1.txt");
        QCOMPARE(mkfifo(fifo.constData(), 0600), 0);
        TestMessageSink sink;
        sink.answer(QMessageBox::Yes);
        // Only a hang runs into this bound; a reader then lets the blocked export end.
        std::mutex mutex;
        std::condition_variable ended;
        bool done = false;
        bool hung = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (ended.wait_for(lock, std::chrono::minutes(2), [&] { return done; }))
                return;
            hung = true;
            const int reader = ::open(fifo.constData(), O_RDONLY | O_NONBLOCK);
            ended.wait(lock, [&] { return done; });
            if (reader >= 0)
                ::close(reader);
        });
        const bool exported = FileManager::exportDataset({&source}, folder + "/out", {"frac"}, 3, 0, {}, {0},
                                                         noResampling, wholeDataset, false, false);
        {
            std::lock_guard<std::mutex> lock(mutex);
            done = true;
        }
        ended.notify_all();
        watchdog.join();
        QVERIFY2(!hung, "the export blocked on a pipe without a reader");
        QVERIFY(!exported);
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 2);
        QCOMPARE(sink.messages.last().title, QStringLiteral("Write failed"));
        QVERIFY2(sink.messages.last().text.contains("completed.\nno reader\n"), qPrintable(sink.messages.last().text));
        struct stat status{};
        QCOMPARE(::lstat(fifo.constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }

    // Declining to replace a file is the user's choice, not a failure.
    void declinedOverwriteIsNoFailure()
    {
        auto ds = series(2);
        QVERIFY(*ds);
        FakeSource source(ds->get(), "a");
        const QString folder = newFolder();
        QVERIFY(Fixtures::writeFile(folder + "/out_1.txt", "kept"));
        TestMessageSink sink;
        sink.answer(QMessageBox::No);
        QVERIFY(FileManager::exportDataset({&source}, folder + "/out", {"frac"}, 3, 0, {}, {0}, noResampling,
                                           wholeDataset, false, false));
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(readAll(folder + "/out_1.txt"), QByteArray("kept"));
    }
};

QTEST_MAIN(TestExportSource)
#include "tst_exportsource.moc"
