/*
 * Checks what ImageHandler::fillFile writes for a step, byte by byte, as native data (format 0),
 * binary VTK (1), ASCII VTK (2) and text (3), and how format 4, DREAM3D, reports a failed write. A
 * test describes its cells as a function of x, y, z and step; dataset() writes them to disk and
 * opens them, handler() puts a window on them, and values() exports one step and reads the file
 * back. Datasets, cache, progress clock and GUI flag outlive a test body, so cleanup() puts them
 * back after each test.
 */
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "filesizelimit.h"
#include "filewriter.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "mainwindow.h"
#include "progresswindow.h"
#include "testsupport.h"

#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QImage>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <hdf5.h>

#include <cmath>
#include <functional>
#include <memory>
#include <thread>

using namespace Fixtures;

namespace {
struct HandlerDeleter
{
    void operator()(ImageHandler* h) const { delete h; }
};
using Handler = std::unique_ptr<ImageHandler, HandlerDeleter>;

using CellValue = std::function<float(int, int, int, int)>;

const QRect wholeDataset(0, 0, 0, 0); // right edge left of the left edge

// A clock on which every progress update is due.
qint64 racingNow = 0;
qint64 racingClock()
{
    // The time moves on before it is returned, so the first call gives 1000, and two calls never
    // give the same time.
    racingNow += 1000;
    return racingNow;
}

// A file that cannot be opened gives a marker text instead of an empty array. That way a missing
// file does not compare equal to an export that is expected to be empty, as in
// unreadableStepWarnsOnce().
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}
} // namespace

class TestExportValues : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Counts dataset folders and output files together, so a name is never used twice: after
    // folder "1" the next export goes to "out2".
    int files = 0;
    // Datasets on which the test holds a reservation of its own; cleanup() gives these back and
    // empties the list.
    QList<Dataset*> opened;

    // The native pair run.<key> and run.geoF in a folder of its own.
    Dataset* dataset(const QString& key, int nx, int ny, int nz, const CellValue& value, int steps = 1,
                     float dx = 1e-4f, float dy = 1e-4f, float dz = 1e-4f)
    {
        // The geometry file is called run.geoF for every dataset, so two datasets in one folder
        // would overwrite each other's cell sizes; scaleBasedLookup() needs two different ones
        // side by side.
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        QVector<float> times;
        QVector<QVector<float>> data;
        for (int s = 0; s < steps; ++s) {
            // Steps lie 0.5 apart in time, so step 1 has t = 0.5; formulaOperands() counts on
            // that.
            times << 0.5f * s;
            QVector<float> values;
            // x runs fastest, then y, then z: cell (x, y, z) is value number x + nx * (y + ny *
            // z). In a 3 x 2 x 1 dataset, cell (1, 1, 0) is number 4.
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x)
                        values << value(x, y, z, s);
            data << values;
        }
        writeFile(folder + "/run." + key, nativeData(nx, ny, nz, times, data));
        writeFile(folder + "/run.geoF", nativeGeometry(nx, ny, nz, dx, dy, dz));
        auto* ds = new Dataset(folder + "/run." + key, 0);
        // The handlers are locals of the test body and are gone before cleanup() runs; this
        // reservation keeps the dataset alive until then.
        ds->reserve();
        opened.append(ds);
        return ds;
    }

    // The viewport does not set the size of an export: a row of ten cells still gives ten values,
    // not 200.
    Handler handler(Dataset* ds) { return Handler(new ImageHandler(ds, QSize(200, 200))); }

    // The bytes fillFile writes for one step.
    QByteArray values(ImageHandler* h, int format, QRect region = wholeDataset, QVector<int> target = {0, 0, 0},
                      bool trilinear = false, int step = 0, bool* result = nullptr)
    {
        const QString path = dir.filePath(QString("out%1").arg(++files));
        {
            FileWriter writer(path, false, 0);
            // A target of {0, 0, 0} leaves the cells unresampled, and the null region wholeDataset
            // writes the dataset entire. The step is handed over here and need not be the one the
            // window shows. The last argument, the HDF5 group, matters to format 4 alone.
            const bool ok = h->fillFile(&writer, target.constData(), region, trilinear, format, step, 0);
            if (result)
                *result = ok;
            // The writer is closed and destroyed before the file is read back, so nothing is still
            // waiting in a buffer.
            writer.close();
        }
        return readAll(path);
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // As the program does before its first HDF5 call (whichever test runs first here).
        H5dont_atexit();
    }

    // QtTest calls this after each test, also after one that left early on a failed check, so a
    // test need not undo its own changes to the shared state.
    void cleanup()
    {
        for (Dataset* ds : qAsConst(opened))
            ds->unreserve();
        // Without this the next cleanup() would give the same reservations back a second time.
        opened.clear();
        Cache::reset();
        // Objects handed to deleteLater() wait for an event loop; sending the deferred deletions
        // here destroys them before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Takes out racingClock and the hidden GUI that windowRendersWhileTheExportShowsProgress()
        // sets up.
        ProgressWidget::setClock(nullptr);
        MainWindow::setShowGui(true);
    }

    // Each row is a single cell, so the expected bytes show the encoding of one value. For korn
    // and phas, text and VTK hold whole numbers cut off toward zero, while native output keeps the
    // float; frac stays a float in all of them. Text puts a space before each value and a line
    // break after each row.
    void encodings_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<float>("value");
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("korn text truncated") << "korn" << 12.9f << 3 << QByteArray(" 12\n");
        // The fraction goes by conversion to an integer, so the sign of -0.5 goes with it: the
        // text is 0, not -0.
        QTest::newRow("korn text toward zero") << "korn" << -0.5f << 3 << QByteArray(" 0\n");
        QTest::newRow("korn text negative") << "korn" << -3.7f << 3 << QByteArray(" -3\n");
        QTest::newRow("frac text") << "frac" << 0.25f << 3 << QByteArray(" 0.25\n");
        // One third as a float is 0.333333343..., and eight significant digits of it give
        // 0.33333334.
        QTest::newRow("frac text eight digits") << "frac" << 1.0f / 3 << 3 << QByteArray(" 0.33333334\n");
        QTest::newRow("phas vtk ascii") << "phas" << 3.7f << 2 << QByteArray(" 3");
        // VTK binary is big-endian: 12.9 is cut to 12, which as a 32-bit integer is 00 00 00 0c.
        QTest::newRow("korn vtk binary int32") << "korn" << 12.9f << 1 << QByteArray::fromHex("0000000c");
        QTest::newRow("phas vtk binary negative") << "phas" << -2.5f << 1 << QByteArray::fromHex("fffffffe");
        QTest::newRow("frac vtk binary big-endian") << "frac" << 0.25f << 1 << QByteArray::fromHex("3e800000");
        // 12.5 is 0x41480000 as a float. Native data is little-endian, so the bytes come out as 00
        // 00 48 41, with the half kept although the key is korn.
        QTest::newRow("korn native stays float") << "korn" << 12.5f << 0 << QByteArray::fromHex("00004841");
        QTest::newRow("frac native little-endian") << "frac" << 0.25f << 0 << QByteArray::fromHex("0000803e");
    }

    void encodings()
    {
        QFETCH(QString, key);
        QFETCH(float, value);
        QFETCH(int, format);
        QFETCH(QByteArray, expected);
        Handler h = handler(dataset(key, 1, 1, 1, [value](int, int, int, int) { return value; }));
        QCOMPARE(values(h.get(), format), expected);
    }

    // Lines are broken by the count of values and not by rows: ten values make two lines of four
    // and one of two, and no line break follows the last value.
    void asciiVtkBreaksAfterEveryFourthValue()
    {
        Handler h = handler(dataset("frac", 10, 1, 1, [](int x, int, int, int) { return float(x); }));
        QCOMPARE(values(h.get(), 2), QByteArray(" 0 1 2 3\n 4 5 6 7\n 8 9"));
    }

    // Text breaks lines by rows along x, however short they are: three cells to a line here, where
    // ASCII VTK would go on to a fourth.
    void textBreaksAfterEveryRow()
    {
        Handler h = handler(dataset("frac", 3, 2, 1, [](int x, int y, int, int) { return float(x + 10 * y); }));
        QCOMPARE(values(h.get(), 3), QByteArray(" 0 1 2\n 10 11 12\n"));
    }

    void regions_data()
    {
        // Plane 0 is YZ, 1 is XZ and 2 is XY. The depth is the cell along the remaining axis, and
        // the region counts cells across and up the plane.
        QTest::addColumn<int>("plane");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QByteArray>("expected");
        // Cells hold x + 10 y + 100 z of a 20 x 3 x 9 dataset.
        QTest::newRow("XZ plane, five columns from 10") << 1 << 2 << QRect(10, 0, 5, 2)
                                                       << QByteArray(" 30 31 32 33 34\n 130 131 132 133 134\n");
        // z = 7 is held, x runs 0 to 2 and y 1 to 2, so the first value is 0 + 10 * 1 + 100 * 7 =
        // 710.
        QTest::newRow("XY plane at depth 7") << 2 << 7 << QRect(0, 1, 3, 2)
                                            << QByteArray(" 710 711 712\n 720 721 722\n");
        // x = 4 is held, the region spans y 1 to 2 and z 3 to 4, and the first value is 4 + 10 +
        // 300 = 314. A text row runs along x, which is one cell here, so each value gets its own
        // line.
        QTest::newRow("YZ plane at depth 4") << 0 << 4 << QRect(1, 3, 2, 2)
                                            << QByteArray(" 314\n 324\n 414\n 424\n");
    }

    void regions()
    {
        QFETCH(int, plane);
        QFETCH(int, depth);
        QFETCH(QRect, region);
        QFETCH(QByteArray, expected);
        Handler h = handler(
            dataset("frac", 20, 3, 9, [](int x, int y, int z, int) { return float(x + 10 * y + 100 * z); }));
        // The plane is set before the depth, because the depth is limited by the axis the plane
        // leaves out: depth 7 exists among the nine z layers, but not among the three y layers of
        // the initial XZ plane.
        h->setConstDimension(plane);
        QVERIFY(h->setDepth(depth));
        QCOMPARE(values(h.get(), 3, region), expected);
    }

    void repeatedCopies_data()
    {
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<int>("format");
        QTest::addColumn<QByteArray>("expected");
        // Both copies of 4 cells holding x: every copy is written as stored.
        QTest::newRow("repeated, text") << false << 3 << QByteArray(" 0 1 2 3 0 1 2 3\n");
        // Mirroring changes which copy is flipped on the screen, but not the export: the row reads
        // the same as for plain repetition.
        QTest::newRow("mirrored, text") << true << 3 << QByteArray(" 0 1 2 3 0 1 2 3\n");
        QTest::newRow("mirrored, vtk binary")
            << true << 1 << QByteArray::fromHex("00000000000000010000000200000003000000000000000100000002"
                                                "00000003");
    }

    void repeatedCopies()
    {
        QFETCH(bool, mirrored);
        QFETCH(int, format);
        QFETCH(QByteArray, expected);
        Handler h = handler(dataset("phas", 4, 1, 1, [](int x, int, int, int) { return float(x); }));
        // Two copies along x turn the row of 4 cells into a plane 8 cells wide, which the region
        // below covers in full.
        h->setRepeat(2, true, mirrored);
        QCOMPARE(values(h.get(), format, QRect(0, 0, 8, 1)), expected);
        // The cell x = nx + 2 alone.
        QCOMPARE(values(h.get(), 3, QRect(6, 0, 1, 1)), QByteArray(" 2\n"));
    }

    void resampling_data()
    {
        QTest::addColumn<QVector<float>>("row");
        QTest::addColumn<QRect>("region");
        QTest::addColumn<int>("repeat");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("trilinear");
        QTest::addColumn<QByteArray>("expected");
        const QVector<float> four = {10, 20, 30, 40};
        const QVector<float> six = {0, 10, 20, 30, 40, 50};
        // Sample i of a target of n lies at i * cells / n from the start of the region, and
        // nearest takes the cell at or below it. From 4 to 2 the samples lie at 0 and 2, giving 10
        // and 30.
        QTest::newRow("4 to 2 nearest takes cells 0 and 2") << four << wholeDataset << 1 << 2 << false
                                                            << QByteArray(" 10 30\n");
        // Trilinear mixes the cell below the position with the next one. The samples lie at 0,
        // 0.5, 1 and 1.5; the last has no next cell and keeps the value of cell 1, 20.
        QTest::newRow("2 to 4 trilinear") << QVector<float>{10, 20} << wholeDataset << 1 << 4 << true
                                          << QByteArray(" 10 15 20 20\n");
        // The second sample lies at 1 * 3 / 2 = 1.5, halfway between 20 and 30.
        QTest::newRow("3 to 2 trilinear") << QVector<float>{10, 20, 30} << wholeDataset << 1 << 2 << true
                                          << QByteArray(" 10 25\n");
        QTest::newRow("2 to 4 nearest") << QVector<float>{10, 20} << wholeDataset << 1 << 4 << false
                                        << QByteArray(" 10 10 20 20\n");
        // Positions count from the left edge of the region: 2 + 0 and 2 + 2 give cells 2 and 4.
        QTest::newRow("region 2..5 to 2 nearest") << six << QRect(2, 0, 4, 1) << 1 << 2 << false
                                                  << QByteArray(" 20 40\n");
        QTest::newRow("region 2..5 to 8 trilinear stays inside") << six << QRect(2, 0, 4, 1) << 1 << 8 << true
                                                                 << QByteArray(" 20 25 30 35 40 45 50 50\n");
        // Samples of a repeated copy take the values of the cells they fall on.
        QTest::newRow("second copy to 2 nearest") << four << QRect(4, 0, 4, 1) << 2 << 2 << false
                                                  << QByteArray(" 10 30\n");
        // Region cells 2 to 5 of the doubled row hold 30, 40, 10, 20. The sample at 3.5 mixes
        // across the seam to 25. The one at 5.5 stays 20 and is not mixed with the 30 of cell 6,
        // which lies outside the region.
        QTest::newRow("across both copies trilinear") << four << QRect(2, 0, 4, 1) << 2 << 8 << true
                                                      << QByteArray(" 30 35 40 25 10 15 20 20\n");
    }

    void resampling()
    {
        QFETCH(QVector<float>, row);
        QFETCH(QRect, region);
        QFETCH(int, repeat);
        QFETCH(int, target);
        QFETCH(bool, trilinear);
        QFETCH(QByteArray, expected);
        Handler h = handler(dataset("frac", row.size(), 1, 1, [row](int x, int, int, int) { return row[x]; }));
        h->setRepeat(repeat, true, false);
        QCOMPARE(values(h.get(), 3, region, {target, 1, 1}, trilinear), expected);
    }

    // A resampled or repeated export of a gzip step read on demand writes the bytes of the step in memory
    // and reads the step forward, where its rows, layers or mirrored cells would each go back in the file.
    void resampledOnDemandReadsTheStepOnce_data()
    {
        // The step has 23 x 9 x 17 cells, and each share below is smaller than its size in bytes,
        // so the step cannot be kept in memory. Half of the smallest share, 800 bytes, does not
        // even hold one stored layer of 23 x 9 floats, 828 bytes.
        QTest::addColumn<QRect>("region");
        QTest::addColumn<int>("copies"); // along x, every other one mirrored
        QTest::addColumn<QVector<int>>("target");
        QTest::addColumn<bool>("trilinear");
        // The 14,076-byte step against the cache's share of one step: half of it takes the cells of a band
        // of output layers or rows, half the stored cells that copies show. Each band but the first may
        // begin on the last layer or row of the one before, and the stored cells of a band follow it.
        QTest::addColumn<int>("share");
        QTest::addColumn<int>("restarts"); // the most allowed
        QTest::newRow("nearest to twice the cells") << wholeDataset << 1 << QVector<int>{46, 18, 34} << false << 8192
                                                    << 0;
        // Three bands allow two restarts, one for each band after the first.
        QTest::newRow("trilinear to more cells, three bands")
            << wholeDataset << 1 << QVector<int>{30, 11, 40} << true << 12000 << 2;
        QTest::newRow("trilinear to fewer cells") << wholeDataset << 1 << QVector<int>{9, 4, 7} << true << 8192 << 0;
        // Three copies make the plane 69 cells wide, and columns 10 to 49 touch all of them: they
        // end at columns 22, 45 and 68.
        QTest::newRow("a region over mirrored copies") << QRect(10, 3, 40, 9) << 3 << QVector<int>{0, 0, 0} << false
                                                       << 8192 << 1;
        QTest::newRow("trilinear over mirrored copies") << QRect(10, 3, 40, 9) << 3 << QVector<int>{60, 1, 20}
                                                        << true << 8192 << 1;
        // Not one output layer within the bound: a few rows of a layer at a time, each band going back once.
        QTest::newRow("trilinear, rows of a layer at a time") << wholeDataset << 1 << QVector<int>{40, 30, 6} << true
                                                              << 1600 << 12;
    }

    // Exports the same step twice, first with room to hold it in memory and then with too little,
    // and demands equal bytes. The restart counter then shows how often the second run went back
    // to the start of the compressed step.
    void resampledOnDemandReadsTheStepOnce()
    {
        QFETCH(QRect, region);
        QFETCH(int, copies);
        QFETCH(QVector<int>, target);
        QFETCH(bool, trilinear);
        QFETCH(int, share);
        QFETCH(int, restarts);
        const Cache::Limits saved = Cache::limits();
        // QVERIFY returns from the function when it fails, and cleanup() does not restore the
        // limits, so a guard does it on every way out.
        const auto restore = qScopeGuard([saved] { Cache::setLimits(saved); });
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        QVector<float> cells;
        for (int z = 0; z < 17; ++z)
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 23; ++x)
                    cells << std::sin(float(x) * 0.4f) * std::cos(float(z) * 0.3f) + 0.1f * float(y);
        // Gzip data unpacks forward only, so going back to an earlier cell means starting the step
        // again. dataset() writes plain files, which is why this dataset is put together by hand.
        QVERIFY(writeFile(folder + "/run.frac", gzip(nativeData(23, 9, 17, {0}, {cells}))));
        QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(23, 9, 17, 1e-4f, 1e-4f, 1e-4f)));
        auto* ds = new Dataset(folder + "/run.frac", 0);
        QVERIFY(ds->isValid());
        ds->reserve();
        opened.append(ds);
        auto exported = [&](int stepShare, bool* onDemand, int* restarted) {
            // Without the reset, a step cached by the previous run could serve this one whatever
            // the new limits are.
            Cache::reset();
            // The second limit is a fraction of the first: a share of 8192 bytes in a cache of 1
            // << 20 is 1/128.
            Cache::setLimits({1 << 20, double(stepShare) / (1 << 20), saved.uncompress});
            Handler h = handler(ds);
            if (copies > 1)
                h->setRepeat(copies, true, true);
            // The counter runs on over the whole life of the thread, so only the difference
            // belongs to this export.
            const int before = FileManager::uncachedRestartsOnThisThread();
            // Format 1 writes the floats bit by bit, so even a difference too small for the eight
            // digits of the text would show.
            const QByteArray bytes = values(h.get(), 1, region, target, trilinear);
            *restarted = FileManager::uncachedRestartsOnThisThread() - before;
            // Asks the cache afterwards how the step was held. The element may be null, and one
            // that is not has to be released again.
            CacheElement* e = Cache::getElement(ds, 0);
            *onDemand = e && !e->isInMemory();
            if (e)
                e->release();
            return bytes;
        };
        bool onDemand = true;
        int restarted = 0;
        const QByteArray inMemory = exported(1 << 20, &onDemand, &restarted);
        QVERIFY(!onDemand);
        // Guards against two empty files comparing equal; the smallest export here, 9 x 4 x 7
        // floats, has 1008 bytes.
        QVERIFY(inMemory.size() > 1000);
        const QByteArray read = exported(share, &onDemand, &restarted);
        // If the step had been kept in memory after all, the comparison below would say nothing
        // about reading on demand.
        QVERIFY(onDemand);
        QVERIFY(read == inMemory);
        QVERIFY2(restarted <= restarts,
                 qPrintable(QString("the step was read again from its start %1 times").arg(restarted)));
    }

    void trilinearOverTwoAxes()
    {
        // The samples lie at 0, 0.5, 1 and 1.5 on both axes, the last held at cell 1. The second
        // line is z = 0.5, so it starts at 50 and rises to 60 at x = 1; the fourth repeats the
        // third.
        Handler h = handler(dataset("frac", 2, 1, 2, [](int x, int, int z, int) { return float(10 * x + 100 * z); }));
        QCOMPARE(values(h.get(), 3, wholeDataset, {4, 1, 4}, true),
                 QByteArray(" 0 5 10 10\n 50 55 60 60\n 100 105 110 110\n 100 105 110 110\n"));
    }

    void formulaOperands_data()
    {
        QTest::addColumn<QString>("formula");
        QTest::addColumn<QVector<int>>("grid");
        QTest::addColumn<QVector<float>>("cells");
        QTest::addColumn<QVector<float>>("expected"); // one line per row
        // The file holds cell sizes in centimetres and the formula sees micrometres: cells of 2e-4
        // cm put x at 0, 2, 4 and 6.
        QTest::newRow("x in micrometres") << "x" << QVector<int>{4, 1, 1} << QVector<float>{2e-4f, 1e-4f, 1e-4f}
                                          << QVector<float>{0, 2, 4, 6};
        QTest::newRow("z from its own cell size") << "z" << QVector<int>{1, 1, 3}
                                                  << QVector<float>{1e-4f, 1e-4f, 3e-4f} << QVector<float>{0, 3, 6};
        // Step 1 is exported: a is 10 + x and t is 0.5, which gives 10.5 and 11.5.
        QTest::newRow("time of the exported step") << "a+t" << QVector<int>{2, 1, 1}
                                                   << QVector<float>{1e-4f, 1e-4f, 1e-4f}
                                                   << QVector<float>{10.5f, 11.5f};
    }

    void formulaOperands()
    {
        QFETCH(QString, formula);
        QFETCH(QVector<int>, grid);
        QFETCH(QVector<float>, cells);
        QFETCH(QVector<float>, expected);
        Handler h = handler(dataset("frac", grid[0], grid[1], grid[2],
                                    [](int x, int, int, int s) { return float(10 * s + x); }, 2, cells[0], cells[1],
                                    cells[2]));
        h->setCommand(formula, 0, nullptr, nullptr);
        // The window is never told to go to step 1, so both the values and t have to follow the
        // step passed to the export.
        const QByteArray text = values(h.get(), 3, wholeDataset, {0, 0, 0}, false, 1);
        QCOMPARE(text.count('\n'), grid[1] * grid[2]);
        // simplified() turns leading spaces and line breaks into single spaces, so the split gives
        // one entry for each value.
        const QList<QByteArray> numbers = text.simplified().split(' ');
        // Checked before the loop, which uses the index of numbers for expected as well.
        QCOMPARE(numbers.size(), expected.size());
        for (int i = 0; i < numbers.size(); ++i) {
            // Cell sizes in centimetres are not exact in single precision.
            QVERIFY2(std::abs(numbers[i].toDouble() - double(expected[i])) < 1e-5, numbers[i].constData());
        }
    }

    void scaleBasedLookup()
    {
        Dataset* fine = dataset("frac", 4, 1, 1, [](int x, int, int, int) { return float(x); });
        Dataset* coarse =
            dataset("conc", 2, 1, 1, [](int x, int, int, int) { return float(100 + x); }, 1, 2e-4f, 2e-4f, 2e-4f);
        Handler h = handler(fine);
        h->setDatasets({fine, coarse}, false);
        // Operands are now matched by position and not by cell number: coarse cells are twice as
        // long, so fine cells 0 and 1 fall on coarse cell 0, and 2 and 3 on cell 1.
        h->setOperationCell(false);
        h->setCommand("b", 0, nullptr, nullptr);
        QCOMPARE(values(h.get(), 3), QByteArray(" 100 100 101 101\n"));
    }

    // The export's progress lets the event loop run. A step change there starts a render of
    // the same window, and the next step change waits for that render: the render must not
    // wait for the export in turn.
    void windowRendersWhileTheExportShowsProgress()
    {
        Handler h = handler(dataset("frac", 3, 2, 4, [](int x, int y, int z, int s) {
            return float(x + 3 * y + 6 * z + 100 * s);
        }, 2));
        MainWindow::setShowGui(false);
        // With each progress update due, even this small export lets the event loop run.
        ProgressWidget::setClock(racingClock);
        bool ran = false;
        bool rendered = false;
        std::unique_ptr<QImage> image;
        QSemaphore done;
        std::thread render;
        // The timer can fire only when the export itself processes events, so the lambda runs
        // inside the values() call below, on this thread.
        QTimer::singleShot(0, [&] {
            ran = true;
            h->setTimestep(1);
            // The render needs a thread of its own, because this one is still in the middle of the
            // export.
            render = std::thread([&] {
                image.reset(h->getImage());
                done.release();
            });
            // The wait has a limit, so a render stuck behind the export ends as a failed check and
            // not as a test that hangs.
            rendered = done.tryAcquire(1, hangLimitMs);
        });
        const QByteArray written = values(h.get(), 3);
        // Joined before the first check: a failing QVERIFY returns, and destroying a std::thread
        // that is still joinable ends the program. It is not joinable if the event never ran.
        if (render.joinable())
            render.join();
        QVERIFY2(ran, "the export let no event run");
        QVERIFY2(rendered, "the render waited for the export");
        QVERIFY(image && !image->isNull());
        // Letting go of the step in between leaves the values as they were.
        QByteArray expected;
        // The expected values are those of step 0. Had the export followed the window to step 1,
        // each would be 100 higher.
        for (int z = 0; z < 4; ++z)
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 3; ++x)
                    expected += ' ' + QByteArray::number(x + 3 * y + 6 * z);
                expected += '\n';
            }
        QCOMPARE(written, expected);
    }

    void unreadableStepWarnsOnce()
    {
        // The sink has to exist before the export, to receive its message; deliverPosted() then
        // hands over what was posted.
        TestMessageSink sink;
        Handler h = handler(dataset("frac", 3, 1, 1, [](int x, int, int, int) { return float(x); }));
        bool ok = false;
        // The dataset has one step, so step 5 cannot be read. The file is created but stays empty,
        // which readAll() tells apart from a missing one.
        QCOMPARE(values(h.get(), 3, wholeDataset, {0, 0, 0}, false, 5, &ok), QByteArray());
        QVERIFY2(!ok, "the caller must not keep a file without the step's values");
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].kind, MessageSink::Warning);
        QCOMPARE(sink.messages[0].title, QString("Value calculation impossible"));
        QCOMPARE(sink.messages[0].text, QString("A dataset element is invalid an cannot be accessed."));
        // The lock is free again.
        QVERIFY(h->getFormulaLock()->tryLock());
        h->getFormulaLock()->unlock();
    }

    void writeFailureIsReported_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("width");
        QTest::addColumn<qint64>("group");
        // The folder does not exist, so the writer cannot open its file, and the export has to
        // report that.
        QTest::newRow("text, missing folder") << 3 << dir.filePath("missing/folder/out.txt") << 3 << qint64(0);
        // An HDF5 call that fails: the array cannot be made in a group that does not exist.
        QTest::newRow("dream3d, no such group") << 4 << dir.filePath("nogroup.dream3d") << 3 << qint64(-1);
        // Rows wider than the library's buffer go to the file at once, here past the disk's end.
        QTest::newRow("dream3d, disk full under the rows") << 4 << dir.filePath("full.dream3d") << 40000 << qint64(0);
    }

    void writeFailureIsReported()
    {
        QFETCH(int, format);
        QFETCH(QString, path);
        QFETCH(int, width);
        QFETCH(qint64, group);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); // the failures would fill the log
        TestMessageSink sink;
        Handler h = handler(dataset("frac", width, 2, 1, [](int x, int, int, int) { return float(x); }));
        FileWriter writer(path, false, format == 4 ? 1 : 0);
        // A text writer may already have failed to open. For DREAM3D the file must be open, so
        // that the failure comes from the export itself.
        QVERIFY(writer.isOpen() || format != 4);
        int target[3] = {0, 0, 0};
        {
            std::unique_ptr<FileSizeLimit> full;
            // Only the row with 40000 columns runs into the limit: one of its rows takes 160000
            // bytes, more than the 65536 allowed.
            if (width > 1000) {
                full = std::make_unique<FileSizeLimit>(65536);
                if (!full->active)
                    QSKIP("the file size limit cannot be lowered here");
            }
            // The limit lasts until the end of this block, so it is lifted before the messages are
            // delivered and checked.
            QVERIFY(!h->fillFile(&writer, target, wholeDataset, false, format, 0, group));
        }
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QString("Write failed"));
        QVERIFY(sink.messages[0].text.startsWith("Writing to the file " + path + " failed"));
        // A lock kept after the failure would block the next evaluation in this window; tryLock()
        // shows that it is free.
        QVERIFY(h->getFormulaLock()->tryLock());
        h->getFormulaLock()->unlock();
    }
};

QTEST_MAIN(TestExportValues)
#include "tst_exportvalues.moc"
