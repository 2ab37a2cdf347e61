/*
 * Exports small datasets through ImageExportSource::exportDataset and checks the results, by
 * opening them again as datasets, by comparing bytes or by reading HDF5 objects. Most tests build
 * a series with dataset(), wrap it in an ImageHandler and call exportTo() into a new folder; the
 * format numbers are 0 native, 1 binary VTK, 2 ASCII VTK, 3 text and 4 DREAM3D. A TestMessageSink
 * records questions and warnings; its answers have to be queued before the export, and
 * deliverPosted() comes before warnings are checked. cleanup() lets go of the datasets and puts
 * back the cache, clock and GUI state that the tests share.
 */
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "helddataset.h"
#include "imageexportsource.h"
#include "imagehandler.h"
#include "mainwindow.h"
#include "progresswindow.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <hdf5.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <memory>
#include <vector>

using namespace Fixtures;

namespace {
// Ends a handler together with its test. windowClosedDuringTheExport works with a raw pointer
// instead, because there the handler is let go while the export is still running.
struct HandlerDeleter
{
    void operator()(ImageHandler* h) const { delete h; }
};
using Handler = std::unique_ptr<ImageHandler, HandlerDeleter>;

using CellValue = std::function<float(int, int, int, int)>;

const QRect wholeDataset; // right edge left of the left edge
// Zero cells along an axis ask for no resampling, so the export keeps the dataset's own grid.
const int noResampling[3] = {0, 0, 0};

// A clock on which every progress update is due.
qint64 racingNow = 0;
qint64 racingClock()
{
    // Two readings are at least 1000 apart however fast the export runs. The counter is not set
    // back between tests, so the clock does not run backwards.
    racingNow += 1000;
    return racingNow;
}

// A file that cannot be opened gives the same empty result as an empty file. Tests that must tell
// the two apart ask QFile::exists or list the folder.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry of a folder with what it holds, links as "-> target".
QMap<QString, QByteArray> folderContents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    // QDir::System adds dangling links and special files, which QDir::Files alone leaves out. A
    // link is recorded by its target and not by the bytes behind it, so replacing a link by a
    // regular file with equal content still counts as a change. Subfolders are not listed.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        contents[entry.fileName()] =
            entry.isSymLink() ? "-> " + QFile::encodeName(entry.symLinkTarget()) : readAll(entry.filePath());
    return contents;
}

// Every value of one step, x fastest.
QVector<float> stepOf(Dataset* ds, int step)
{
    QVector<float> out;
    // A step that cannot be had gives an empty vector, so a comparison with expected values fails
    // instead of crashing. Otherwise the values are copied out before the element is released, and
    // the result does not depend on how long the cache keeps the step.
    CacheElement* e = Cache::getElement(ds, step);
    if (!e)
        return out;
    for (int z = 0; z < e->getGeoZ(); ++z)
        for (int y = 0; y < e->getGeoY(); ++y)
            for (int x = 0; x < e->getGeoX(); ++x)
                out << e->getValue(x, y, z);
    e->release();
    return out;
}

// The first line of a text starting with prefix, or an empty text.
QString headerLine(const QByteArray& file, const QByteArray& prefix)
{
    // Also used on binary VTK files, whose data may contain newline bytes. The header stands
    // before the data, so the first match is the header line.
    for (const QByteArray& line : file.split('\n'))
        if (line.startsWith(prefix))
            return QString::fromUtf8(line);
    return QString();
}

// Reads HDF5 objects of an exported DREAM3D file.
class H5File
{
public:
    // H5Fopen returns a negative identifier on failure. It is kept as it is, so isOpen() can
    // report it and the destructor knows that there is nothing to close.
    explicit H5File(const QString& path) : id(H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT)) {}
    ~H5File()
    {
        if (id >= 0)
            H5Fclose(id);
    }
    bool isOpen() const { return id >= 0; }
    // H5Lexists returns a negative value when a group on the way to the object is missing, so a
    // value above zero is required and an incomplete path counts as absent.
    bool exists(const char* path) const { return H5Lexists(id, path, H5P_DEFAULT) > 0; }

    // Values of a dataset converted to double, with its shape and stored class.
    std::vector<double> values(const char* path, std::vector<hsize_t>* shape = nullptr, bool* integers = nullptr) const
    {
        std::vector<double> out;
        const hid_t ds = H5Dopen2(id, path, H5P_DEFAULT);
        if (ds < 0)
            return out;
        const hid_t space = H5Dget_space(ds);
        const hid_t type = H5Dget_type(ds);
        // The class has to be taken from the stored type, because H5Dread below converts to double
        // and would hide whether the file holds integers or floats.
        if (integers)
            *integers = H5Tget_class(type) == H5T_INTEGER;
        if (shape) {
            // The vector needs one entry per dimension before the second call fills it in; the
            // slowest dimension comes first.
            shape->assign(size_t(H5Sget_simple_extent_ndims(space)), 0);
            H5Sget_simple_extent_dims(space, shape->data(), nullptr);
        }
        out.resize(size_t(H5Sget_simple_extent_npoints(space)));
        H5Dread(ds, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT, out.data());
        // With HDF5's default close behaviour a file stays open after H5Fclose while objects in it
        // are open, so the identifiers taken here are given back before returning.
        H5Tclose(type);
        H5Sclose(space);
        H5Dclose(ds);
        return out;
    }

    std::vector<double> attribute(const char* object, const char* name) const
    {
        std::vector<double> out;
        const hid_t a = H5Aopen_by_name(id, object, name, H5P_DEFAULT, H5P_DEFAULT);
        if (a < 0)
            return out;
        const hid_t space = H5Aget_space(a);
        out.resize(size_t(H5Sget_simple_extent_npoints(space)));
        H5Aread(a, H5T_NATIVE_DOUBLE, out.data());
        H5Sclose(space);
        H5Aclose(a);
        return out;
    }

    QString text(const char* object, const char* name) const
    {
        const hid_t a = H5Aopen_by_name(id, object, name, H5P_DEFAULT, H5P_DEFAULT);
        if (a < 0)
            return QString();
        const hid_t type = H5Aget_type(a);
        // Suits strings of fixed length: H5Tget_size is then the number of bytes stored, and
        // H5Aread fills the buffer with the characters themselves. For a string of variable length
        // it would deliver a pointer instead.
        QByteArray bytes(int(H5Tget_size(type)), '\0');
        H5Aread(a, type, bytes.data());
        H5Tclose(type);
        H5Aclose(a);
        return QString::fromLatin1(bytes);
    }

private:
    hid_t id;
};
} // namespace

class TestDatasetExport : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> dir;
    // Counts on through the whole run, so no folder name comes back and files left by one row
    // cannot be taken for the output of another.
    int folders = 0;
    // The datasets that open() has reserved. cleanup() unreserves them, so tests use the pointers
    // without deleting them.
    QList<Dataset*> opened;

    QString newFolder()
    {
        const QString folder = dir->filePath(QString("case%1").arg(++folders));
        QDir().mkpath(folder);
        return folder;
    }

    // A native series run.<key> with steps at 0, 0.5, 1, ... s.
    Dataset* dataset(const QString& key, int nx, int ny, int nz, const CellValue& value, int steps = 1,
                     float cell = 1e-4f, const QStringList& strings = {})
    {
        // The loops put x innermost, the same order in which stepOf() reads values back. Both
        // files are on disk before open() constructs the dataset, and they share the name run,
        // with the key as the data file's extension and geoF for the grid.
        const QString folder = newFolder();
        QVector<float> times;
        QVector<QVector<float>> data;
        for (int s = 0; s < steps; ++s) {
            times << 0.5f * s;
            QVector<float> values;
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x)
                        values << value(x, y, z, s);
            data << values;
        }
        writeFile(folder + "/run." + key, nativeData(nx, ny, nz, times, data));
        writeFile(folder + "/run.geoF", nativeGeometry(nx, ny, nz, cell, cell, cell, strings));
        return open(folder + "/run." + key);
    }

    Dataset* open(const QString& path, int block = 0)
    {
        auto* ds = new Dataset(path, block);
        // An invalid dataset is deleted here and reported as nullptr. Only valid ones are reserved
        // and listed, so cleanup() has exactly one unreserve() to make for each entry.
        if (!ds->isValid()) {
            delete ds;
            return nullptr;
        }
        ds->reserve();
        opened.append(ds);
        return ds;
    }

    Handler handler(Dataset* ds) { return Handler(new ImageHandler(ds, QSize(200, 200))); }

    // Passes the arguments on in the order exportDataset takes them. The fixed false after the
    // region is the trilinear switch, which zoomedRegionOnDemand varies by calling exportDataset
    // itself. Steps count from 0, and a single -1 asks for the step each handler currently shows.
    static bool exportTo(const QList<ImageHandler*>& handlers, const QString& path, const QStringList& names,
                         int format, const QList<int>& steps, bool compress = false, int dataKind = 1,
                         const int* target = noResampling, QRect region = wholeDataset, const QString& table = {},
                         QWidget* widget = nullptr, QPushButton* button = nullptr)
    {
        return ImageExportSource::exportDataset(handlers, path, names, format, dataKind, table, steps, target, region, false,
                                         compress, widget, button);
    }

    static CellValue sample()
    {
        // The digits tell the cell: x = 2, y = 0, z = 1 in step 4 gives 2 + 100 + 0.25 + 4000 =
        // 4102.25. The quarter is exact in binary, so values can be compared for equality, and it
        // shows whether a format kept the fraction or cut it off.
        return [](int x, int y, int z, int s) { return float(x + 10 * y + 100 * z) + 0.25f + 1000 * s; };
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        // As the program does before its first HDF5 call: a file whose closing failed must not
        // crash the library's clean-up at exit.
        H5dont_atexit();
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); // the failure cases would fill the log
    }

    // QtTest calls this after every test function and data row, also after a failed one. The
    // test's local handlers are gone by then, so the datasets can be let go first and the cache
    // emptied after them. Deferred deletions are delivered by hand because no event loop is
    // running here.
    void cleanup()
    {
        for (Dataset* ds : qAsConst(opened))
            ds->unreserve();
        opened.clear();
        Cache::reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ProgressWidget::setClock(nullptr);
        MainWindow::setShowGui(true);
    }

    void nativeReadsBack_data()
    {
        QTest::addColumn<bool>("compress");
        QTest::newRow("plain") << false;
        QTest::newRow("gzip") << true;
    }

    void nativeReadsBack()
    {
        QFETCH(bool, compress);
        Dataset* source = dataset("frac", 3, 2, 2, sample(), 3, 5e-5f, {"version 1.2.3.4", "c", "e", "linux", "x"});
        Handler h = handler(source);
        const QString base = newFolder() + "/out";
        exportTo({h.get()}, base, {"frac"}, 0, {2, 0, 9}, compress);
        // Reading back would succeed for a plain file too. The two bytes that open a gzip stream
        // show that the file really was compressed.
        if (compress)
            QCOMPARE(readAll(base + ".frac").left(2), QByteArray("\x1f\x8b"));

        Dataset* back = open(base + ".frac");
        QVERIFY(back);
        QCOMPARE(back->getGeometry(), (QVector<int>{3, 2, 2}));
        QCOMPARE(back->getScale(), (QVector<float>{5e-5f, 5e-5f, 5e-5f}));
        QCOMPARE(back->getElementCount(), 2); // step 9 does not exist and is passed over
        // Steps are 0.5 s apart, so steps 2 and 0 come back as 1.0 and 0.0. The file keeps the
        // order that was asked for and does not sort by time.
        QCOMPARE(back->getElementTimes(), (QList<float>{1.0f, 0.0f}));
        QCOMPARE(stepOf(back, 0), stepOf(source, 2));
        QCOMPARE(stepOf(back, 1), stepOf(source, 0));
        const SimulationInfo info = back->getSimulationInfo();
        QCOMPARE(info.version, QString("version 1."));
        QCOMPARE(info.operatingSystem, QString("linux"));
        QCOMPARE(info.fifth, QString("x"));
    }

    void nativeFromVtkHasEmptyStrings()
    {
        const QString folder = newFolder();
        writeFile(folder + "/run_1.vtk", vtkFile(2, 2, 1, 0.5f, true, true, {{"frac", "float", {1, 2, 3, 4}}}));
        Dataset* source = open(folder + "/run_1.vtk");
        QVERIFY(source);
        Handler h = handler(source);
        exportTo({h.get()}, folder + "/out.geoF", {"frac"}, 0, {0});
        const QByteArray geometry = readAll(folder + "/out.geoF");
        QCOMPARE(geometry.size(), 90);
        // The 50 bytes from offset 36 are the place of the five strings, ten bytes each. A VTK
        // source has none to hand on, so the bytes must be zero rather than whatever was in
        // memory.
        QCOMPARE(geometry.mid(36, 50), QByteArray(50, '\0'));
        Dataset* back = open(folder + "/out.frac");
        QVERIFY(back);
        QCOMPARE(stepOf(back, 0), (QVector<float>{1, 2, 3, 4}));
    }

    void nativeNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("data");
        QTest::addColumn<QString>("geometry");
        QTest::newRow("geometry name") << "run.geoF" << "run.phas" << "run.geoF";
        QTest::newRow("no dot") << "run" << "run.phas" << "run.geoF";
        // The export passes phas as the field name, yet an extension typed in the path wins for
        // the data file. The geometry file still takes the part before the dot.
        QTest::newRow("data name") << "run.korn" << "run.korn" << "run.geoF";
        // A dot in a folder name is not the file's extension.
        QTest::newRow("dotted folder") << "my.dir/run" << "my.dir/run.phas" << "my.dir/run.geoF";
    }

    void nativeNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, data);
        QFETCH(QString, geometry);
        Handler h = handler(dataset("phas", 2, 1, 1, sample()));
        const QString folder = newFolder();
        QDir(folder).mkpath("my.dir");
        exportTo({h.get()}, folder + "/" + path, {"phas"}, 0, {0});
        QStringList written = QDir(folder).entryList(QDir::Files);
        // Files in the subfolder are collected with its name in front, so a file in the wrong
        // folder fails the comparison just as a missing or an extra one does.
        for (const QString& file : QDir(folder + "/my.dir").entryList(QDir::Files))
            written << "my.dir/" + file;
        written.sort();
        QStringList expected = {data, geometry};
        expected.sort();
        QCOMPARE(written, expected);
    }

    // Data kind 1 is point data and 2 is cell data. The key korn marks grain numbers, which are
    // written as int; other fields are written as float.
    void vtkReadsBack_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("dataKind");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<QString>("key");
        QTest::newRow("binary point data") << 1 << 1 << false << "frac";
        QTest::newRow("binary cell data") << 1 << 2 << false << "frac";
        QTest::newRow("ascii point data") << 2 << 1 << false << "frac";
        QTest::newRow("ascii cell data gzip") << 2 << 2 << true << "frac";
        QTest::newRow("binary gzip") << 1 << 1 << true << "frac";
        QTest::newRow("binary grain numbers") << 1 << 2 << false << "korn";
        QTest::newRow("ascii grain numbers") << 2 << 1 << false << "korn";
    }

    void vtkReadsBack()
    {
        QFETCH(int, format);
        QFETCH(int, dataKind);
        QFETCH(bool, compress);
        QFETCH(QString, key);
        Dataset* source = dataset(key, 3, 2, 5, sample(), 2, 2.5e-4f);
        Handler h = handler(source);
        const QString folder = newFolder();
        // The number at the end of the typed name is replaced, not extended: 12 gives way to the
        // step number counted from 1. The key inside the name has no influence on the field name,
        // which is passed separately as "field".
        exportTo({h.get()}, folder + "/res_frac_12.vtk", {"field"}, format, {0, 1}, compress, dataKind);
        QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"res_frac_1.vtk", "res_frac_2.vtk"}));

        const QByteArray first = readAll(folder + "/res_frac_1.vtk");
        QCOMPARE(first.startsWith("\x1f\x8b"), compress);
        // One member is opened by name, and the dataset must find the other one as well and put
        // both in the order of their times.
        Dataset* back = open(folder + "/res_frac_2.vtk");
        QVERIFY(back);
        QCOMPARE(back->getElementCount(), 2);
        QCOMPARE(back->getElementTimes(), (QList<float>{0.0f, 0.5f}));
        QCOMPARE(back->getGeometry(), (QVector<int>{3, 2, 5}));
        for (float cell : back->getScale())
            QVERIFY(qFuzzyCompare(cell, 2.5e-4f)); // micrometres in the file, read back in single precision
        for (int s = 0; s < 2; ++s) {
            QVector<float> expected = stepOf(source, s);
            if (key == "korn")
                for (float& v : expected)
                    v = float(int(v)); // grain numbers are written as integers
            QCOMPARE(stepOf(back, s), expected);
        }
        if (!compress) {
            QCOMPARE(headerLine(first, "SCALARS"), "SCALARS field " + QString(key == "korn" ? "int" : "float"));
            QCOMPARE(headerLine(first, "SPACING"), QString("SPACING 2.5 2.5 2.5"));
            // Point data has one point per cell of the grid, so the dimensions stay 3 2 5. Cell
            // data describes the corners, one more along each axis, which gives 4 3 6. The number
            // of values is 3 x 2 x 5 = 30 in both cases.
            QCOMPARE(headerLine(first, "DIMENSIONS"),
                     dataKind == 1 ? QString("DIMENSIONS 3 2 5") : QString("DIMENSIONS 4 3 6"));
            QCOMPARE(headerLine(first, dataKind == 1 ? "POINT_DATA" : "CELL_DATA"),
                     QString(dataKind == 1 ? "POINT_DATA 30" : "CELL_DATA 30"));
            QVERIFY(first.endsWith("\n"));
        }
    }

    void vtkNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("files");
        QTest::newRow("numbered name") << "run_frac_12.vtk" << QStringList{"run_frac_1.vtk", "run_frac_2.vtk"};
        // There is no underscore in the file name at which a number could be cut off, so the whole
        // name, extension included, becomes the base and the number goes behind it.
        QTest::newRow("no underscore") << "result.vtk" << QStringList{"result.vtk_1.vtk", "result.vtk_2.vtk"};
        QTest::newRow("star form") << "out_*.vtk" << QStringList{"out_1.vtk", "out_2.vtk"};
        QTest::newRow("no extension") << "a_b" << QStringList{"a_b_1.vtk", "a_b_2.vtk"};
        // An underscore of a folder does not cut the name.
        QTest::newRow("underscore in folder") << "my_runs/result.vtk"
                                              << QStringList{"my_runs/result.vtk_1.vtk", "my_runs/result.vtk_2.vtk"};
    }

    void vtkNames()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, files);
        Handler h = handler(dataset("frac", 2, 1, 1, sample(), 2));
        const QString folder = newFolder();
        QDir(folder).mkpath("my_runs");
        exportTo({h.get()}, folder + "/" + path, {"frac"}, 1, {0, 1});
        for (const QString& file : files)
            QVERIFY2(QFile::exists(folder + "/" + file), qPrintable(file));
        // Both folders are counted together, so a file too many fails even though the expected
        // ones exist.
        QCOMPARE(QDir(folder).entryList(QDir::Files).size() + QDir(folder + "/my_runs").entryList(QDir::Files).size(),
                 files.size());
    }

    void vtkWindowsAtTheirCurrentSteps()
    {
        Dataset* a = dataset("frac", 2, 2, 1, sample(), 3);
        Dataset* b = dataset("korn", 2, 2, 1, [](int x, int y, int, int s) { return float(7 * s + x + 2 * y); }, 3);
        Handler lead = handler(a);
        Handler second = handler(b);
        lead->setTimestep(1);
        second->setTimestep(2);
        const QString folder = newFolder();
        // With -1 both windows contribute the step they show. The first handler decides the number
        // and time of the file, step 1 giving _2 and 0.5 s, while the second one adds its own step
        // 2 to the same file.
        exportTo({lead.get(), second.get()}, folder + "/two.vtk", {"frac", "grains"}, 1, {-1});
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"two.vtk_2.vtk"});
        const QString file = folder + "/two.vtk_2.vtk";
        QCOMPARE(headerLine(readAll(file), "t = "), QString("t = 0.5 s"));
        // The second argument picks the field within the file: 0 is the one from the first
        // handler, 1 the one from the second.
        Dataset* first = open(file, 0);
        Dataset* grains = open(file, 1);
        QVERIFY(first && grains);
        QCOMPARE(stepOf(first, 0), stepOf(a, 1));
        QCOMPARE(stepOf(grains, 0), stepOf(b, 2));
    }

    // Nothing a dataset reads is ever opened for writing, whatever name leads to it; the
    // export is refused before any question and nothing on disk changes.
    void filesOfOpenDatasetsAreNeverWritten_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("format");
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QVector<int>>("cells"); // resampled grid; empty: the dataset's own
        QTest::addColumn<bool>("compress");
        QTest::addColumn<QString>("target");
        const QVector<int> own;
        QTest::newRow("native, its own name") << "native" << "run" << "frac" << 0 << QList<int>{0, 1} << own << true
                                              << "run.frac";
        QTest::newRow("native gzip, its own name") << "native gzip" << "run" << "frac" << 0 << QList<int>{0} << own
                                                   << true << "run.frac";
        QTest::newRow("native, a dot folder in the name") << "native" << "./run.frac" << "frac" << 0 << QList<int>{0}
                                                          << own << false << "run.frac";
        QTest::newRow("native, symbolic link") << "native" << "symbolic" << "frac" << 0 << QList<int>{0} << own
                                               << true << "symbolic.frac";
        QTest::newRow("native, hard link") << "native gzip" << "hard" << "frac" << 0 << QList<int>{0} << own << true
                                           << "hard.frac";
        // The data file run.diff would be new, but resampling to 3 x 5 x 2 calls for a different
        // geometry than the one the open dataset reads. That alone is enough to refuse the pair.
        QTest::newRow("native, shared geometry of another grid")
            << "native" << "run" << "diff" << 0 << QList<int>{0} << QVector<int>{3, 5, 2} << false << "run.geoF";
        QTest::newRow("native, shared geometry named") << "native gzip" << "run.geoF" << "diff" << 0 << QList<int>{0}
                                                       << QVector<int>{3, 5, 2} << true << "run.geoF";
        // All three members would be replaced; the message names the first of them, although
        // x_2.vtk is the one opened by name.
        QTest::newRow("series, every step") << "series" << "x" << "frac" << 1 << QList<int>{0, 1, 2} << own << false
                                            << "x_1.vtk";
        QTest::newRow("series, its current step") << "series" << "x" << "frac" << 2 << QList<int>{-1} << own << false
                                                  << "x_2.vtk";
        // The typed 9 is dropped in favour of the step: step 2 becomes number 3, and x_3.vtk
        // belongs to the open series.
        QTest::newRow("series, last member by number") << "series" << "x_9.vtk" << "frac" << 1 << QList<int>{2} << own
                                                       << true << "x_3.vtk";
    }

    void filesOfOpenDatasetsAreNeverWritten()
    {
        QFETCH(QString, source);
        QFETCH(QString, path);
        QFETCH(QString, name);
        QFETCH(int, format);
        QFETCH(QList<int>, steps);
        QFETCH(QVector<int>, cells);
        QFETCH(bool, compress);
        QFETCH(QString, target);
        const QString folder = newFolder();
        Dataset* ds = nullptr;
        if (source == "series") {
            for (int n = 1; n <= 3; ++n)
                QVERIFY(writeFile(folder + QString("/x_%1.vtk").arg(n),
                                  vtkFile(2, 1, 1, 0.5f * n, true, true, {{"frac", "float", {float(n), 1}}})));
            ds = open(folder + "/x_2.vtk");
        } else {
            const bool packed = source == "native gzip";
            const QByteArray data = nativeData(2, 1, 1, {0.f, 1.f}, {{1, 2}, {3, 4}});
            const QByteArray geometry = nativeGeometry(2, 1, 1, 1e-4f, 1e-4f, 1e-4f);
            QVERIFY(writeFile(folder + "/run.frac", packed ? gzip(data) : data));
            QVERIFY(writeFile(folder + "/run.geoF", packed ? gzip(geometry) : geometry));
            // The link target is relative, so it is resolved inside the folder of the link.
            QVERIFY(QFile::link("run.frac", folder + "/symbolic.frac"));
            // A hard link is a second name for the same file without any link to follow, so
            // comparing or resolving paths cannot reveal it. The export has to notice that both
            // names lead to the same file.
            QCOMPARE(::link(QFile::encodeName(folder + "/run.frac").constData(),
                            QFile::encodeName(folder + "/hard.frac").constData()),
                     0);
            ds = open(folder + "/run.frac");
        }
        QVERIFY(ds);
        Handler h = handler(ds);
        // Matters for the row with step -1: index 1 is the member x_2.vtk.
        h->setTimestep(1);
        const QMap<QString, QByteArray> before = folderContents(folder);
        TestMessageSink sink;
        // The most permissive answer is queued on purpose. The single message expected below is a
        // warning, so the refusal must come without asking, and no answer can override it.
        sink.answer(QMessageBox::YesToAll);
        QVERIFY(!exportTo({h.get()}, folder + "/" + path, {name}, format, steps, compress, 1,
                          cells.isEmpty() ? noResampling : cells.constData()));
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].kind, MessageSink::Warning);
        QCOMPARE(sink.messages[0].title, QString("Overwrite Files"));
        QCOMPARE(sink.messages[0].text, "File " + folder + "/" + target + " is already open");
        // Compares names, link targets and bytes, so a new file, a replaced link or a changed
        // source all fail here.
        QCOMPARE(folderContents(folder), before);
    }

    // A native geometry file other data files may share: kept when it already holds the bytes,
    // refused while a dataset reads it, otherwise asked about like the data file.
    void sharedGeometryFile_data()
    {
        QTest::addColumn<bool>("sourceOpen");
        QTest::addColumn<QVector<int>>("cells"); // resampled grid; empty: the dataset's own
        QTest::addColumn<bool>("dataExists");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("questions"); // the files asked about
        QTest::addColumn<bool>("written");           // run.diff written
        QTest::addColumn<bool>("geometryReplaced");
        const QVector<int> own;
        const QVector<int> other{3, 5, 2};
        QTest::newRow("same bytes, read by an open dataset")
            << true << own << false << QList<int>{} << QStringList{} << true << false;
        QTest::newRow("same bytes, data file replaced") << false << own << true << QList<int>{QMessageBox::Yes}
                                                        << QStringList{"run.diff"} << true << false;
        QTest::newRow("other bytes, read by an open dataset")
            << true << other << false << QList<int>{} << QStringList{} << false << false;
        QTest::newRow("other bytes, answered No") << false << other << false << QList<int>{QMessageBox::No}
                                                  << QStringList{"run.geoF"} << false << false;
        QTest::newRow("other bytes, answered Yes") << false << other << false << QList<int>{QMessageBox::Yes}
                                                   << QStringList{"run.geoF"} << true << true;
        // Yes to All given for the data file covers the geometry file too, so only one question is
        // expected although both files are replaced.
        QTest::newRow("other bytes, Yes to All for the data file")
            << false << other << true << QList<int>{QMessageBox::YesToAll} << QStringList{"run.diff"} << true << true;
        // Declining the geometry file also takes back the Yes for the data file: the pair is
        // written together or not at all, so run.diff keeps its old content.
        QTest::newRow("other bytes, Yes for the data file, No for it")
            << false << other << true << QList<int>{QMessageBox::Yes, QMessageBox::NoToAll}
            << QStringList{"run.diff", "run.geoF"} << false << false;
    }

    void sharedGeometryFile()
    {
        QFETCH(bool, sourceOpen);
        QFETCH(QVector<int>, cells);
        QFETCH(bool, dataExists);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, questions);
        QFETCH(bool, written);
        QFETCH(bool, geometryReplaced);
        const QString folder = newFolder();
        const QByteArray geometry = nativeGeometry(2, 1, 1, 1e-4f, 1e-4f, 1e-4f);
        QVERIFY(writeFile(folder + "/run.frac", nativeData(2, 1, 1, {0.f}, {{1, 2}})));
        QVERIFY(writeFile(folder + "/run.geoF", geometry));
        // The source is a copy elsewhere when run.frac is not to be open.
        QString sourceFolder = folder;
        // With the source opened from another folder, no dataset reads the run.geoF beside the
        // target. The export may then ask about that file instead of refusing.
        if (!sourceOpen) {
            sourceFolder = newFolder();
            QVERIFY(QFile::copy(folder + "/run.frac", sourceFolder + "/run.frac"));
            QVERIFY(QFile::copy(folder + "/run.geoF", sourceFolder + "/run.geoF"));
        }
        if (dataExists)
            QVERIFY(writeFile(folder + "/run.diff", "old"));
        QFile old(folder + "/run.geoF");
        // setFileTime needs an open file. ReadWrite opens it without truncating, so the geometry
        // bytes stay as they were written.
        QVERIFY(old.open(QIODevice::ReadWrite));
        // A date three days back makes a rewrite visible even when it would put the same bytes in
        // place, since writing sets the time to now.
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addDays(-3);
        QVERIFY(old.setFileTime(stamp, QFileDevice::FileModificationTime));
        old.close();
        Dataset* ds = open(sourceFolder + "/run.frac");
        QVERIFY(ds);
        Handler h = handler(ds);
        TestMessageSink sink;
        for (int a : answers)
            sink.answer(QMessageBox::StandardButton(a));
        exportTo({h.get()}, folder + "/run", {"diff"}, 0, {0}, false, 1,
                 cells.isEmpty() ? noResampling : cells.constData());
        sink.deliverPosted();
        QStringList asked;
        // The question ends in "/run.diff ?". The part after the last slash is "run.diff ?", and
        // without its last two characters the bare file name is left.
        for (const TestMessageSink::Message& m : qAsConst(sink.messages))
            if (m.kind == MessageSink::Overwrite)
                asked << m.text.section('/', -1).chopped(2);
        QCOMPARE(asked, questions);
        // A refusal is expected when the geometry would change while the source dataset reads it.
        // It is then the one message that is not a question.
        const bool refused = sourceOpen && !cells.isEmpty();
        QCOMPARE(sink.messages.size() - asked.size(), refused ? 1 : 0);
        // The old content has 3 bytes and a missing file reads as 0 bytes, so a size above 3 means
        // that real data was written.
        QCOMPARE(readAll(folder + "/run.diff").size() > 3, written);
        QCOMPARE(readAll(folder + "/run.geoF") != geometry, geometryReplaced);
        // Left as it was means not even written again.
        QCOMPARE(QFileInfo(folder + "/run.geoF").lastModified() != stamp, geometryReplaced);
        QCOMPARE(readAll(folder + "/run.frac"), nativeData(2, 1, 1, {0.f}, {{1, 2}}));
    }

    // A second field exported beside a compressed pair this program wrote, while the first is
    // open: the geometry file already holds what would be written and is left as it is.
    void compressedGeometryKeptForASecondField()
    {
        Handler first = handler(dataset("frac", 3, 2, 1, sample(), 2));
        const QString folder = newFolder();
        QVERIFY(exportTo({first.get()}, folder + "/run", {"frac"}, 0, {0, 1}, true));
        QFile geometry(folder + "/run.geoF");
        QVERIFY(geometry.open(QIODevice::ReadWrite));
        const QByteArray bytes = geometry.readAll();
        QVERIFY(bytes.startsWith("\x1f\x8b"));
        const QDateTime stamp = QDateTime::currentDateTimeUtc().addDays(-3);
        QVERIFY(geometry.setFileTime(stamp, QFileDevice::FileModificationTime));
        geometry.close();
        Dataset* written = open(folder + "/run.frac");
        QVERIFY(written);
        // The dataset written a moment ago becomes the source, so its run.geoF counts as being
        // read during the next export.
        Handler second = handler(written);
        TestMessageSink sink;
        // Grid and compression are the same as in the first export, so the geometry bytes are too,
        // and neither a question nor a refusal may come up. The time stamp checked below shows
        // that the file was not written again either.
        QVERIFY(exportTo({second.get()}, folder + "/run", {"diff"}, 0, {1}, true));
        QCOMPARE(sink.messages.size(), 0);
        QCOMPARE(readAll(folder + "/run.geoF"), bytes);
        QCOMPARE(QFileInfo(folder + "/run.geoF").lastModified(), stamp);
        Dataset* back = open(folder + "/run.diff");
        QVERIFY(back);
        QCOMPARE(stepOf(back, 0), stepOf(written, 1));
    }

    // A name with bytes a VTK SCALARS line cannot carry as they are survives the round trip.
    void vtkNameEncoded_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("word");
        QTest::newRow("blank") << "my phase" << "my%20phase";
        // The percent sign has to be escaped as well, otherwise a reader could not tell a literal
        // %25 in a name from an escaped character.
        QTest::newRow("percent and quote") << "50%\"x\"" << "50%25%22x%22";
        // Escaping works on UTF-8 bytes and not on characters: the umlaut is the two bytes C3 A4
        // and therefore gives two escapes.
        QTest::newRow("tab and umlaut") << QString("a\tb\u00e4") << "a%09b%C3%A4";
        QTest::newRow("plain") << "frac" << "frac";
    }

    void vtkNameEncoded()
    {
        QFETCH(QString, name);
        QFETCH(QString, word);
        Handler h = handler(dataset("frac", 2, 1, 1, sample()));
        const QString folder = newFolder();
        QVERIFY(exportTo({h.get()}, folder + "/out.vtk", {name}, 2, {0}));
        QCOMPARE(headerLine(readAll(folder + "/out.vtk_1.vtk"), "SCALARS"), "SCALARS " + word + " float");
        Dataset* back = open(folder + "/out.vtk_1.vtk");
        QVERIFY(back);
        QCOMPARE(back->getDatatype(), name);
        QCOMPARE(stepOf(back, 0), stepOf(h->getDataset(), 0));
        // A '%' that starts no byte stands for itself.
        QCOMPARE(FileManager::decodeVtkName("5%x%4"), QString("5%x%4"));
    }

    void textFile()
    {
        Handler h = handler(dataset("frac", 3, 1, 2, sample(), 5, 1e-4f));
        h->setTimestep(4);
        const QString folder = newFolder();
        exportTo({h.get()}, folder + "/out", {"frac"}, 3, {-1});
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList{"out_5.txt"});
        // Step 4 lies at 4 x 0.5 = 2 s, and the cell size 1e-4 is written as 1. A line holds one
        // row along x, so three cells by two layers make two lines; the last value is 2 + 100 +
        // 0.25 + 4000 = 4102.25.
        QCOMPARE(readAll(folder + "/out_5.txt"), QByteArray("# Dimensions = 3 1 2 \n"
                                                            "# Spacing = 1 1 1 \n"
                                                            "# Time = 2 s\n"
                                                            " 4000.25 4001.25 4002.25\n"
                                                            " 4100.25 4101.25 4102.25\n"));
    }

    void outputGeometry_data()
    {
        QTest::addColumn<QVector<int>>("grid");
        QTest::addColumn<int>("plane");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QVector<int>>("target");
        QTest::addColumn<QString>("dimensions");
        QTest::addColumn<QString>("spacing");
        // The plane number is the axis held constant, and the region counts cells along the two
        // others. With y constant, a region 10 wide and 5 high gives 10 1 5; in the next row x is
        // constant and the same rule gives 1 3 2.
        QTest::newRow("region on the XZ plane") << QVector<int>{100, 50, 80} << 1 << QRect(10, 5, 10, 5)
                                                << QVector<int>{0, 0, 0} << "10 1 5" << "1 1 1";
        QTest::newRow("region on the YZ plane") << QVector<int>{4, 6, 5} << 0 << QRect(1, 2, 3, 2)
                                                << QVector<int>{0, 0, 0} << "1 3 2" << "1 1 1";
        // Halving the number of cells doubles their size, so the exported grid covers the same
        // extent as before: 100 x 1 = 50 x 2.
        QTest::newRow("resampled 100 to 50") << QVector<int>{100, 100, 1} << 1 << wholeDataset
                                             << QVector<int>{50, 50, 1} << "50 50 1" << "2 2 1";
        // Ten cells resampled to twenty keep the region's size.
        QTest::newRow("resampled region") << QVector<int>{100, 1, 10} << 1 << QRect(10, 0, 10, 10)
                                          << QVector<int>{20, 1, 5} << "20 1 5" << "0.5 1 2";
    }

    void outputGeometry()
    {
        QFETCH(QVector<int>, grid);
        QFETCH(int, plane);
        QFETCH(QRect, region);
        QFETCH(QVector<int>, target);
        QFETCH(QString, dimensions);
        QFETCH(QString, spacing);
        Handler h = handler(dataset("frac", grid[0], grid[1], grid[2], sample()));
        h->setConstDimension(plane);
        const QString folder = newFolder();
        exportTo({h.get()}, folder + "/out", {"frac"}, 3, {0}, false, 0, target.constData(), region);
        exportTo({h.get()}, folder + "/out.vtk", {"frac"}, 1, {0}, false, 1, target.constData(), region);
        const QByteArray text = readAll(folder + "/out_1.txt");
        QCOMPARE(headerLine(text, "# Dimensions"), "# Dimensions = " + dimensions + " ");
        QCOMPARE(headerLine(text, "# Spacing"), "# Spacing = " + spacing + " ");
        const QStringList counts = dimensions.split(' ');
        // Three header lines are followed by one line for each row along x. For 10 1 5 that makes
        // 3 + 1 x 5 = 8.
        QCOMPARE(text.count('\n'), 3 + counts[1].toInt() * counts[2].toInt());
        Dataset* back = open(folder + "/out.vtk_1.vtk");
        QVERIFY(back);
        QCOMPARE(headerLine(readAll(folder + "/out.vtk_1.vtk"), "SPACING"), "SPACING " + spacing);
        QCOMPARE(back->getGeometry(),
                 (QVector<int>{counts[0].toInt(), counts[1].toInt(), counts[2].toInt()}));
    }

    void progressOnTheButton()
    {
        Handler h = handler(dataset("frac", 2, 1, 1, sample(), 2));
        QWidget widget;
        auto* button = new QPushButton("Export", &widget);
        const QString folder = newFolder();
        // Step 8 does not exist in a series of two. It gives no file but still counts as one of
        // the three entries in the progress text.
        exportTo({h.get()}, folder + "/out", {"frac"}, 3, {0, 1, 8}, false, 0, noResampling, wholeDataset, {},
                 &widget, button);
        QCOMPARE(button->text(), QString("3 of 3")); // also before a passed-over entry
        QCOMPARE(QDir(folder).entryList(QDir::Files), (QStringList{"out_1.txt", "out_2.txt"}));
    }

    void overwriteQuestions_data()
    {
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QString>("written"); // per step: n new, o old, - missing
        QTest::newRow("Yes to All at the first") << QList<int>{QMessageBox::YesToAll} << "nnnn";
        // The fourth step has no file in its way and is not written all the same: No to All ends
        // the export. After single answers of No, as in the next row, the fourth file does appear.
        QTest::newRow("No to All at the first") << QList<int>{QMessageBox::NoToAll} << "ooo-";
        QTest::newRow("No, Yes, No") << QList<int>{QMessageBox::No, QMessageBox::Yes, QMessageBox::No} << "onon";
        QTest::newRow("Yes, No to All") << QList<int>{QMessageBox::Yes, QMessageBox::NoToAll} << "noo-";
    }

    void overwriteQuestions()
    {
        QFETCH(QList<int>, answers);
        QFETCH(QString, written);
        TestMessageSink sink;
        for (int a : answers)
            sink.answer(QMessageBox::StandardButton(a));
        Handler h = handler(dataset("frac", 2, 1, 1, sample(), 4));
        const QString folder = newFolder();
        for (int n = 1; n <= 3; ++n)
            writeFile(folder + QString("/out_%1.txt").arg(n), "old");
        exportTo({h.get()}, folder + "/out", {"frac"}, 3, {0, 1, 2, 3});
        // Three files stand in the way, but a To All answer must stop further questions, so there
        // are as many questions as queued answers.
        QCOMPARE(sink.messages.size(), answers.size());
        for (const TestMessageSink::Message& m : qAsConst(sink.messages)) {
            QCOMPARE(m.kind, MessageSink::Overwrite);
            QCOMPARE(m.title, QString("File Already Exists"));
        }
        QCOMPARE(sink.messages[0].text, "Overwrite \n" + folder + "/out_1.txt ?");
        for (int n = 1; n <= 4; ++n) {
            const QString path = folder + QString("/out_%1.txt").arg(n);
            const QChar state = written[n - 1];
            if (state == '-')
                QVERIFY(!QFile::exists(path));
            else
                QCOMPARE(readAll(path) == "old", state == 'o');
        }
    }

    void nativeOverwriteDeclined()
    {
        TestMessageSink sink;
        sink.answer(QMessageBox::No);
        Handler h = handler(dataset("frac", 2, 1, 1, sample()));
        const QString folder = newFolder();
        writeFile(folder + "/out.frac", "old");
        exportTo({h.get()}, folder + "/out", {"frac"}, 0, {0});
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(readAll(folder + "/out.frac"), QByteArray("old"));
        // The geometry file had nothing in its way. It must still not appear, because it would
        // describe a data file that was not written.
        QVERIFY(!QFile::exists(folder + "/out.geoF"));
    }

    // Without anyone to answer, an existing file stays and the export fails naming it; files
    // written before it stay too.
    void unansweredOverwriteFails_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("existing");
        QTest::addColumn<QStringList>("written"); // besides the existing file
        QTest::newRow("text series") << 3 << "out_2.txt" << QStringList{"out_1.txt"};
        QTest::newRow("native data file") << 0 << "out.frac" << QStringList{};
        // Here the data file is free and the geometry file holds other bytes. The data file must
        // not be left behind without its partner, so nothing besides the existing file is
        // expected.
        QTest::newRow("native foreign geometry file") << 0 << "out.geoF" << QStringList{};
    }

    void unansweredOverwriteFails()
    {
        QFETCH(int, format);
        QFETCH(QString, existing);
        QFETCH(QStringList, written);
        // No answer is queued, so the overwrite question finds nobody to reply.
        TestMessageSink sink;
        Handler h = handler(dataset("frac", 2, 1, 1, sample(), 3));
        const QString folder = newFolder();
        QVERIFY(writeFile(folder + "/" + existing, "old"));
        QVERIFY(!exportTo({h.get()}, folder + "/out", {"frac"}, format, {0, 1, 2}));
        sink.deliverPosted();
        // First comes the question itself, then the warning that it could not be answered.
        QCOMPARE(sink.messages.size(), 2);
        QCOMPARE(sink.messages[0].kind, MessageSink::Overwrite);
        QCOMPARE(sink.messages[1].kind, MessageSink::Warning);
        QCOMPARE(sink.messages[1].text,
                 folder + "/" + existing + " exists and was not replaced: nothing can answer the overwrite question");
        QCOMPARE(readAll(folder + "/" + existing), QByteArray("old"));
        QStringList files = written;
        files << existing;
        files.sort();
        QCOMPARE(QDir(folder).entryList(QDir::Files), files);
    }

    void writeFailures_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<QString>("blocked"); // the output name that cannot take the bytes
        QTest::addColumn<bool>("full");       // a full device instead of a folder in the way
        QTest::addColumn<QString>("notWritten");
        QTest::newRow("text, folder in the way") << 3 << false << "out_1.txt" << false << "out_2.txt";
        QTest::newRow("text, full disk") << 3 << false << "out_1.txt" << true << "out_2.txt";
        QTest::newRow("vtk gzip, full disk") << 1 << true << "out_1.vtk" << true << "out_2.vtk";
        // The first file succeeds and the second one is blocked. It is the last step, so there is
        // no later file whose absence could be checked.
        QTest::newRow("vtk ascii, full disk") << 2 << false << "out_2.vtk" << true << "";
        // The pair is one result: the half that was written goes as well.
        QTest::newRow("native data, full disk") << 0 << false << "out.frac" << true << "out.geoF";
        QTest::newRow("native gzip geometry, folder") << 0 << true << "out.geoF" << false << "out.frac";
        QTest::newRow("dream3d, folder in the way") << 4 << false << "out_1.dream3d" << false << "out_2.dream3d";
        QTest::newRow("dream3d, full disk") << 4 << false << "out_1.dream3d" << true << "out_2.dream3d";
    }

    // A file that could not be written completely is reported with why and does not take the
    // place of what was there, and the export ends there.
    void writeFailures()
    {
        QFETCH(int, format);
        QFETCH(bool, compress);
        QFETCH(QString, blocked);
        QFETCH(bool, full);
        QFETCH(QString, notWritten);
        TestMessageSink sink;
        // The blocked name is already taken, so a question about it may come first. The Yes lets
        // the export go on to the write that is meant to fail.
        sink.answer(QMessageBox::Yes);
        Handler h = handler(dataset("frac", 4, 3, 2, sample(), 2));
        const QString folder = newFolder();
        const QString target = folder + "/" + blocked;
        if (full)
            QVERIFY(QFile::link("/dev/full", target));
        else
            QVERIFY(QDir(folder).mkdir(blocked));
        const QString path = folder + (format == 1 || format == 2 ? "/out_*.vtk" : "/out");
        exportTo({h.get()}, path, {"frac"}, format, {0, 1}, compress);
        sink.deliverPosted();
        QStringList failures;
        for (const TestMessageSink::Message& m : qAsConst(sink.messages))
            if (m.kind == MessageSink::Critical)
                failures << m.text;
        // Two steps were requested, so a single failure also shows that the export stopped at the
        // first file it could not write.
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures[0].startsWith("Writing to the file " + target + " failed"), qPrintable(failures[0]));
        if (!notWritten.isEmpty())
            QVERIFY(!QFile::exists(folder + "/" + notWritten));
        // A folder in the way gives another reason than ENOSPC, so the system's text is checked
        // for the full device alone. Format 4 is left out here; dream3dRowsPastAFullDisk looks for
        // the system's reason in that format.
        if (full && format != 4)
            QVERIFY2(failures[0].contains("completed.\n" + QString::fromLocal8Bit(std::strerror(ENOSPC)) + "\n"),
                     qPrintable(failures[0]));
        // What stands in for a full disk is a link to the full device; it stays, as the folder does.
        if (full)
            QVERIFY(QFileInfo(target).isSymLink());
        else
            QVERIFY(QFileInfo(target).isDir());
    }

    // The disk fills while the cell rows are written: reported once with the system's reason,
    // and the file goes.
    void dream3dRowsPastAFullDisk()
    {
        TestMessageSink sink;
        // Rows wider than the library's buffer go to the file at once.
        Handler h = handler(dataset("frac", 40000, 1, 2, sample(), 2));
        const QString folder = newFolder();
        {
            // One row has 40000 values of 4 bytes, 160000 bytes in all, so the limit of 65536 is
            // passed within the first row. The enclosing block ends the limit object before the
            // results are checked.
            FileSizeLimit full(65536);
            if (!full.active)
                QSKIP("the file size limit cannot be lowered here");
            exportTo({h.get()}, folder + "/out", {"frac"}, 4, {0, 1});
        }
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QString("Write failed"));
        QVERIFY(sink.messages[0].text.startsWith("Writing to the file " + folder + "/out_1.dream3d failed"));
        // Writing beyond a file size limit fails with EFBIG and not with ENOSPC, so that is the
        // text to look for.
        QVERIFY2(sink.messages[0].text.contains("completed.\n" + QString::fromLocal8Bit(std::strerror(EFBIG)) + "\n"),
                 qPrintable(sink.messages[0].text));
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    }

    // The progress lets events run, where the window may be closed: its model stays until the
    // export is done, and the file is complete.
    void windowClosedDuringTheExport()
    {
        auto* h = new ImageHandler(dataset("frac", 3, 1, 4, sample()), QSize(200, 200));
        // Becomes null as soon as the handler is deleted, which lets the test tell "released" from
        // "gone" without touching freed memory.
        QPointer<ImageHandler> alive(h);
        MainWindow::setShowGui(false);
        // Makes each progress update due, so the export reaches the point where events are
        // processed even though it has only four rows to write.
        ProgressWidget::setClock(racingClock);
        bool closed = false;
        // Fires the first time the export processes events and acts like a closing window.
        // release() says whether the caller has to delete the handler; during the export it must
        // not, which the check of alive after the export confirms.
        QTimer::singleShot(0, [&] {
            closed = true;
            if (h->release())
                delete h;
        });
        const QString folder = newFolder();
        exportTo({h}, folder + "/out", {"frac"}, 3, {0});
        QVERIFY2(closed, "the export let no event run");
        QVERIFY(alive);
        // Once the export is over the handler must go by itself. Its deferred deletion is
        // delivered by hand, since the test has no event loop running.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(alive.isNull());
        const QList<QByteArray> lines = readAll(folder + "/out_1.txt").split('\n');
        // Three header lines, four rows for the four layers, and the empty piece that split()
        // leaves behind the last newline.
        QCOMPARE(lines.size(), 3 + 4 + 1);
        QCOMPARE(lines[3 + 3], QByteArray(" 300.25 301.25 302.25"));
    }

    void unreadableStepLeavesNoFileOfIt_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("kept");
        QTest::newRow("native") << 0 << "out" << QStringList();
        QTest::newRow("vtk binary") << 1 << "out_*.vtk" << QStringList{"out_1.vtk", "out_2.vtk"};
        QTest::newRow("vtk ascii") << 2 << "out_*.vtk" << QStringList{"out_1.vtk", "out_2.vtk"};
        QTest::newRow("text") << 3 << "out" << QStringList{"out_1.txt", "out_2.txt"};
        QTest::newRow("dream3d") << 4 << "out" << QStringList{"out_1.dream3d", "out_2.dream3d"};
    }

    // A series whose last step is cut short: the export says so and ends; no file claims the
    // step's values. The native file holds every step, so none of it stays.
    void unreadableStepLeavesNoFileOfIt()
    {
        QFETCH(int, format);
        QFETCH(QString, name);
        QFETCH(QStringList, kept);
        TestMessageSink sink;
        Dataset* series = open(writeSeriesT(newFolder()));
        QVERIFY(series);
        // The damaged step is still counted when the series is opened. Its fault shows only when
        // its values are read, which happens in the middle of the export.
        QCOMPARE(series->getElementCount(), 3);
        Handler h = handler(series);
        const QString folder = newFolder();
        exportTo({h.get()}, folder + "/" + name, {"conc"}, format, {0, 1, 2});
        sink.deliverPosted();
        // The reader's account of the step and the export's own, nothing else.
        QStringList warnings;
        for (const TestMessageSink::Message& m : qAsConst(sink.messages)) {
            QVERIFY2(m.kind == MessageSink::Warning, qPrintable(m.text));
            warnings << m.title;
        }
        // Sorted because the test fixes which warnings come and not their order.
        warnings.sort();
        QCOMPARE(warnings, (QStringList{"Invalid file structure", "Value calculation impossible"}));
        QCOMPARE(QDir(folder).entryList(QDir::Files, QDir::Name), kept);
    }

    void orientationTableThatIsNoFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("what");

        QTest::newRow("named pipe") << "pipe" << "is a named pipe, not a regular file.";
        QTest::newRow("folder") << "folder" << "is a folder, not a regular file.";
        QTest::newRow("beyond 1 GiB") << "large" << "is larger than 1024 MiB.";
    }

    // Refused before anything is written, with its name; a pipe never blocks the export.
    void orientationTableThatIsNoFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, what);

        TestMessageSink sink;
        Handler h = handler(dataset("korn", 5, 3, 1, sample(), 2));
        const QString folder = newFolder();
        const QString table = folder + "/grains_TabO.txt";
        if (kind == "pipe") {
            // Opening a pipe for reading blocks until someone opens it for writing, and nobody
            // does here. An export that opened the table without looking at its kind first would
            // hang the test.
            QCOMPARE(::mkfifo(QFile::encodeName(table).constData(), 0600), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(table));
        } else {
            // Sparse: the size costs no disk.
            QFile large(table);
            QVERIFY(large.open(QIODevice::WriteOnly));
            // One byte above 1024 MiB, the smallest size that has to be refused.
            QVERIFY(large.resize((qint64(1) << 30) + 1));
        }
        exportTo({h.get()}, folder + "/out", {"korn"}, 4, {0, 1}, false, 0, noResampling, wholeDataset, table);
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QString("Invalid file"));
        QCOMPARE(sink.messages[0].text, "\"" + table + "\" " + what);
        // The table itself lies in the same folder, so only names that begin with out are listed.
        QCOMPARE(QDir(folder).entryList({"out*"}, QDir::Files), QStringList());
    }

    void dream3dFiles()
    {
        // The 0.9 tells cutting off from rounding: cell 0 of step 0 must become grain 0, where
        // rounding would give 1.
        Dataset* grains = dataset("korn", 5, 3, 1, [](int x, int y, int, int s) { return x + 5 * y + 0.9f + s; }, 4);
        Dataset* fractions = dataset("frac", 5, 3, 1, sample(), 4);
        Handler lead = handler(grains);
        Handler second = handler(fractions);
        const QString folder = newFolder();
        const QString table = folder + "/grains_TabO.txt";
        // The blocks go to the steps in the order they stand: step 1, at 0.5 s, expects the block
        // headed 1.0, and steps 2 and 3 get none. The row of grain 1 gives one angle and the row
        // of grain 2 gives three; the missing ones are expected as 0, so the angles read 45, 0, 0,
        // 10, 20, 30.
        writeFile(table, "# 0.0\n1 1 3 0.5 0.5 0.5 0.5 45\n2 2 4 1 0 0 0 10 20 30\n# 1.0\n7 7 2 0 1 0 0 90\n");
        exportTo({lead.get(), second.get()}, folder + "/out", {"korn", "frac"}, 4, {0, 1, 2, 3}, false, 0,
                 noResampling, wholeDataset, table);

        for (int s = 0; s < 4; ++s) {
            H5File file(folder + QString("/out_%1.dream3d").arg(s + 1));
            QVERIFY(file.isOpen());
            QCOMPARE(file.attribute("/", "TIME"), std::vector<double>{0.5 * s});
            QCOMPARE(file.values("/DataContainers/kestran/_SIMPL_GEOMETRY/DIMENSIONS"),
                     (std::vector<double>{5, 3, 1}));
            const std::vector<double> spacing = file.values("/DataContainers/kestran/_SIMPL_GEOMETRY/SPACING");
            QCOMPARE(spacing.size(), size_t(3));
            // The cell size 1e-4 is stored as 0.001 here. It comes from single precision, so a
            // small tolerance is needed.
            for (double v : spacing)
                QVERIFY(qAbs(v - 0.001) < 1e-9);

            std::vector<hsize_t> shape;
            bool integers = false;
            const std::vector<double> ids =
                file.values("/DataContainers/kestran/CellData/FeatureIDs", &shape, &integers);
            // HDF5 puts the slowest dimension first: z, y, x and then one component per cell. The
            // DIMENSIONS object above lists the same grid as x, y, z.
            QCOMPARE(shape, (std::vector<hsize_t>{1, 3, 5, 1}));
            QVERIFY(integers);
            QCOMPARE(ids.size(), size_t(15));
            for (int i = 0; i < 15; ++i)
                QCOMPARE(ids[size_t(i)], double(i + s)); // x + 5 y + s, truncated
            QCOMPARE(file.text("/DataContainers/kestran/CellData/FeatureIDs", "Tuple Axis Dimensions"),
                     QString("x=5,y=3,z=1"));

            const std::vector<double> fracs = file.values("/DataContainers/kestran/CellData/frac", &shape, &integers);
            QVERIFY(!integers);
            const QVector<float> expected = stepOf(fractions, s);
            QCOMPARE(fracs.size(), size_t(expected.size()));
            for (int i = 0; i < expected.size(); ++i)
                QCOMPARE(float(fracs[size_t(i)]), expected[i]);

            // Feature data exists only for the steps that have a block in the orientation table,
            // which here are the first two.
            QCOMPARE(file.exists("/DataContainers/kestran/CellFeatureData"), s < 2);
        }
        H5File first(folder + "/out_1.dream3d");
        std::vector<hsize_t> shape;
        QCOMPARE(first.values("/DataContainers/kestran/CellFeatureData/Quaternions", &shape),
                 (std::vector<double>{0.5, 0.5, 0.5, 0.5, 1, 0, 0, 0}));
        QCOMPARE(shape, (std::vector<hsize_t>{2, 4}));
        QCOMPARE(first.values("/DataContainers/kestran/CellFeatureData/AvgEulerAngles"),
                 (std::vector<double>{45, 0, 0, 10, 20, 30}));
        QCOMPARE(first.values("/DataContainers/kestran/CellFeatureData/Phases"), (std::vector<double>{3, 4}));
        H5File second2(folder + "/out_2.dream3d");
        QCOMPARE(second2.values("/DataContainers/kestran/CellFeatureData/Phases"), (std::vector<double>{2}));
    }

    void dream3dRegionResampled()
    {
        Handler h = handler(dataset("frac", 6, 1, 4, [](int x, int, int z, int) { return float(x + 10 * z); }));
        const QString folder = newFolder();
        const int target[3] = {2, 1, 2};
        // The region takes x 2 to 5 and z 0 to 3, four cells each way, and brings them down to
        // two.
        exportTo({h.get()}, folder + "/out", {"frac"}, 4, {0}, false, 0, target, QRect(2, 0, 4, 4));
        H5File file(folder + "/out_1.dream3d");
        std::vector<hsize_t> shape;
        // Nearest cells x 2 and 4, z 0 and 2.
        QCOMPARE(file.values("/DataContainers/kestran/CellData/frac", &shape), (std::vector<double>{2, 4, 22, 24}));
        QCOMPARE(shape, (std::vector<hsize_t>{2, 1, 2, 1}));
        const std::vector<double> spacing = file.values("/DataContainers/kestran/_SIMPL_GEOMETRY/SPACING");
        QCOMPARE(spacing.size(), size_t(3));
        // Along x and z one new cell covers two old ones, so 0.001 doubles to 0.002. The y axis
        // has a single cell and keeps its size.
        QVERIFY(qAbs(spacing[0] - 0.002) < 1e-9);
        QVERIFY(qAbs(spacing[1] - 0.001) < 1e-9);
        QVERIFY(qAbs(spacing[2] - 0.002) < 1e-9);
    }

    // A region export after a zoom writes from a step read on demand the file it writes from the step in
    // memory, byte for byte, also where the zoom reaches beyond the grid.
    void zoomedRegionOnDemand_data()
    {
        QTest::addColumn<QVector<int>>("cells");
        QTest::addColumn<int>("constant");
        QTest::addColumn<int>("copies"); // side by side, every other one mirrored
        QTest::addColumn<QRect>("zoom"); // first and last cell, counted from 1 as a zoom command takes them
        QTest::addColumn<QVector<int>>("target");
        QTest::addColumn<bool>("trilinear");
        const QVector<int> volume = {40, 30, 24}, plane = {40, 30, 1};
        // QRect built from two points includes both corners, so 5, 3 to 20, 12 is 16 cells wide
        // and 10 high.
        const auto cells = [](int h1, int v1, int h2, int v2) { return QRect(QPoint(h1, v1), QPoint(h2, v2)); };
        QTest::newRow("3D, within") << volume << 2 << 1 << cells(5, 3, 20, 12) << QVector<int>{50, 30, 24} << false;
        QTest::newRow("3D, within, trilinear")
            << volume << 2 << 1 << cells(5, 3, 20, 12) << QVector<int>{50, 30, 24} << true;
        QTest::newRow("3D, partly beyond") << volume << 2 << 1 << cells(30, 20, 60, 45) << QVector<int>{50, 30, 24}
                                           << false;
        QTest::newRow("3D, wholly beyond vertically")
            << volume << 2 << 1 << cells(1, 35, 40, 45) << QVector<int>{50, 30, 24} << false;
        QTest::newRow("3D, wholly beyond vertically, trilinear")
            << volume << 2 << 1 << cells(1, 35, 40, 45) << QVector<int>{50, 30, 24} << true;
        QTest::newRow("3D x-z plane, wholly beyond vertically")
            << volume << 1 << 1 << cells(3, 30, 38, 40) << QVector<int>{20, 30, 24} << true;
        QTest::newRow("3D, wholly beyond on both axes")
            << volume << 2 << 1 << cells(45, 35, 60, 45) << QVector<int>{50, 30, 24} << false;
        QTest::newRow("2D, within") << plane << 2 << 1 << cells(5, 3, 20, 12) << QVector<int>{50, 30, 1} << true;
        QTest::newRow("2D, partly beyond") << plane << 2 << 1 << cells(30, 20, 60, 45) << QVector<int>{50, 30, 1}
                                           << false;
        QTest::newRow("2D, wholly beyond vertically")
            << plane << 2 << 1 << cells(1, 35, 40, 45) << QVector<int>{50, 30, 1} << false;
        // Three copies of 40 cells make 120 across, so 10 to 100 lies within the picture
        // horizontally. Vertically 31 is the first row past the 30 there are.
        QTest::newRow("2D mirrored copies, wholly beyond vertically")
            << plane << 2 << 3 << cells(10, 31, 100, 40) << QVector<int>{0, 0, 0} << false;
        QTest::newRow("2D mirrored copies, wholly beyond vertically, resampled")
            << plane << 2 << 3 << cells(10, 31, 100, 40) << QVector<int>{70, 30, 1} << true;
    }

    void zoomedRegionOnDemand()
    {
        QFETCH(QVector<int>, cells);
        QFETCH(int, constant);
        QFETCH(int, copies);
        QFETCH(QRect, zoom);
        QFETCH(QVector<int>, target);
        QFETCH(bool, trilinear);
        const Cache::Limits saved = Cache::limits();
        // Puts the limits back however the test ends, also when a failed check returns early.
        // Later tests would otherwise run with a cache too small for them.
        const auto restore = qScopeGuard([saved] { Cache::setLimits(saved); });
        // The values change along all three axes, so a value taken from a wrong row or layer shows
        // up as a difference between the two files.
        Dataset* ds = dataset("frac", cells[0], cells[1], cells[2], [](int x, int y, int z, int) {
            return std::sin(float(x) * 0.4f) * std::cos(float(z) * 0.3f) + 0.1f * float(y);
        });
        QVERIFY(ds);
        // Four bytes per value: for the 40 x 30 x 24 volume this is 115200.
        const qint64 stepBytes = 4 * qint64(cells[0]) * cells[1] * cells[2];

        // Runs the same export with room for about share bytes in the cache. It gives back the
        // files written and reports whether the step was read on demand.
        auto exported = [&](qint64 share, bool* onDemand) {
            Cache::reset();
            // The second value is the fraction of 2^21 bytes that comes to share. For the volume,
            // four steps' worth is 460800 bytes and leaves room for the step, while half a step is
            // 57600 and does not.
            Cache::setLimits({1 << 21, double(share) / (1 << 21), saved.uncompress});
            Handler h = handler(ds);
            h->setConstDimension(constant);
            h->setDepth(cells[constant] / 2);
            if (copies > 1)
                h->setRepeat(copies, true, true);
            // As the zoom command sets it, hiding what lies outside.
            h->setRegion(zoom.translated(-1, -1), true);
            const QString folder = newFolder();
            ImageExportSource::exportDataset({h.get()}, folder + "/e.vtk", {"frac"}, 2, 1, QString(), {0},
                                             target.constData(), h->getRegion(false), trilinear, false, nullptr,
                                             nullptr);
            // Asks the cache how it holds the step, as proof that the run took the intended path.
            // A step that cannot be had counts as not on demand, so the check after the second run
            // fails for it.
            CacheElement* e = Cache::getElement(ds, 0);
            *onDemand = e && !e->isInMemory();
            if (e)
                e->release();
            return folderContents(folder);
        };
        // Starts as the opposite of what the first run must report, so the check after it cannot
        // pass by accident.
        bool onDemand = true;
        const QMap<QString, QByteArray> inMemory = exported(stepBytes * 4, &onDemand);
        QVERIFY(!onDemand);
        QCOMPARE(inMemory.size(), 1);
        const QMap<QString, QByteArray> read = exported(stepBytes / 2, &onDemand);
        QVERIFY(onDemand);
        // Both runs write to folders of their own, so the file names can be compared directly.
        // Together with the size checked above this also makes sure that first() has an entry to
        // return.
        QCOMPARE(read.keys(), inMemory.keys());
        QCOMPARE(read.first(), inMemory.first());
    }
};

// The moc output has to be included below, because the test class with its slots is defined in
// this source file.
QTEST_MAIN(TestDatasetExport)
#include "tst_datasetexport.moc"
