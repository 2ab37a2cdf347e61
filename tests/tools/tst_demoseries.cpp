/*
 * Writes the demo series into a temporary folder and reads it back through the program's own
 * Dataset and Cache, comparing cells with the DemoSeries functions that define them. One VTK
 * series is opened twice, once for each of its two blocks, and a compressed native file holds the
 * temperatures. Each test reserves its dataset, takes cache elements from it and releases them
 * before it gives the dataset up.
 */
#include "../../tools/demoseries.h"

#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {
// Heap-allocated and reserved as a window holds it; the last unreserve deletes it.
Dataset* openDataset(const QString& path, int block)
{
    auto* ds = new Dataset(path, block);
    // An invalid dataset was never reserved, so no unreserve would delete it; it is deleted here
    // and the caller gets null.
    if (!ds->isValid()) {
        delete ds;
        return nullptr;
    }
    ds->reserve();
    return ds;
}

// Cells as (x, z) pairs, so a point's y() is the z index. They include both ends of the 120 x 80
// grid, (0, 0) and (119, 79), where a wrong stride or a swapped axis would show.
const QList<QPoint> probes = {{0, 0}, {25, 20}, {80, 25}, {55, 55}, {37, 41}, {119, 79}};
} // namespace

// The series is written once in initTestCase, and the reading tests leave it unchanged, so each of
// them can also be run alone.
class TestDemoSeries : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString folder;

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // This only forms the path; the folder does not exist yet, and writeDemoSeries has to make
        // it.
        folder = dir.filePath("demo");
        QVERIFY(writeDemoSeries(folder));
    }

    void grainSeriesReadsBack()
    {
        Dataset* ds = openDataset(folder + "/demo_korn_0.vtk", 0);
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), DemoSeries::steps);
        QCOMPARE(ds->getGeometry(), (QVector<int>{120, 1, 80}));
        QCOMPARE(ds->getScale(), (QVector<float>{0.5e-4f, 0.5e-4f, 0.5e-4f}));
        QCOMPARE(ds->getDatatype(), QString("korn"));
        QCOMPARE(ds->getValuesDatatype(), QString("int"));
        // Below any possible count, so that the first step passes the growth check whatever it
        // covers.
        int previousGrainCells = -1;
        for (int step = 0; step < DemoSeries::steps; ++step) {
            QCOMPARE(ds->getVtkNumber(step), step);
            QCOMPARE(ds->getElementTimes().at(step), DemoSeries::time(step));
            CacheElement* e = Cache::getElement(ds, step);
            QVERIFY(e);
            int grainCells = 0;
            bool allMatch = true;
            for (int z = 0; z < 80; ++z)
                for (int x = 0; x < 120; ++x) {
                    const float v = e->getValue(x, 0, z);
                    // Compared exactly, as small whole numbers are held by a float without
                    // rounding. The result is gathered in one flag, so that 9600 cells end in a
                    // single check, made after the element is released.
                    allMatch = allMatch && v == float(DemoSeries::grain(x, z, step));
                    grainCells += v > 0 ? 1 : 0;
                }
            // QVERIFY2 returns from the test when it fails, so the element is given back before
            // the check.
            e->release();
            QVERIFY2(allMatch, qPrintable(QString("step %1").arg(step)));
            // Grains only grow: every step covers more cells than the one before.
            QVERIFY(grainCells > previousGrainCells);
            previousGrainCells = grainCells;
        }
        QVERIFY(previousGrainCells < 120 * 80); // the matrix never vanishes
        CacheElement* first = Cache::getElement(ds, 0);
        QVERIFY(first);
        // Values are copied out while the element is held, and compared only after element and
        // dataset have been given up.
        const float corner = first->getValue(0, 0, 0);
        const float centre = first->getValue(25, 0, 20);
        const int distinct = int(first->getMax());
        first->release();
        ds->unreserve();
        QCOMPARE(corner, 0.0f);
        QCOMPARE(centre, 1.0f);
        QCOMPARE(distinct, 5);
    }

    void fractionBlockReadsBack()
    {
        Dataset* ds = openDataset(folder + "/demo_korn_0.vtk", 1);
        // Block 1 of the same files that the grain test opens as block 0; name and value type must
        // be this block's own.
        QVERIFY(ds);
        QCOMPARE(ds->getDatatype(), QString("frac"));
        QCOMPARE(ds->getValuesDatatype(), QString("float"));
        QCOMPARE(ds->getElementCount(), DemoSeries::steps);
        CacheElement* e = Cache::getElement(ds, 10);
        QVERIFY(e);
        const float low = e->getMin();
        const float high = e->getMax();
        QList<float> got;
        for (const QPoint& p : probes)
            got.append(e->getValue(p.x(), 0, p.y()));
        e->release();
        ds->unreserve();
        // The step has to come within 0.01 of both 0 and 1 without leaving that range, so a
        // constant or wrongly scaled field fails even before the probes are compared.
        QVERIFY(low >= 0.0f && low < 0.01f);
        QVERIFY(high <= 1.0f && high > 0.99f);
        // QCOMPARE allows floats a small relative difference, unlike the plain == used for the
        // grain numbers.
        for (int i = 0; i < probes.size(); ++i)
            QCOMPARE(got[i], DemoSeries::fraction(probes[i].x(), probes[i].y(), 10));
    }

    void compressedTemperatureReadsBack()
    {
        QFile data(folder + "/demo.temp");
        QVERIFY(data.open(QIODevice::ReadOnly));
        // The two bytes every gzip file begins with: a series written uncompressed would fail
        // here, even if the reader accepted it.
        QCOMPARE(data.read(2), QByteArray("\x1f\x8b"));
        data.close();
        // Pins the exact length of the geometry file, so that a change in its layout shows even
        // where the reader still copes.
        QCOMPARE(QFileInfo(folder + "/demo.geoF").size(), qint64(90));

        Dataset* ds = openDataset(folder + "/demo.temp", 0);
        QVERIFY(ds);
        QCOMPARE(ds->getDatatype(), QString("temp"));
        QCOMPARE(ds->getElementCount(), DemoSeries::steps);
        QCOMPARE(ds->getGeometry(), (QVector<int>{120, 1, 80}));
        QCOMPARE(ds->getScale(), (QVector<float>{0.5e-4f, 0.5e-4f, 0.5e-4f}));
        QCOMPARE(ds->getSimulationInfo().version, QString("kestran 7"));
        QCOMPARE(ds->getSimulationInfo().operatingSystem, QString("Linux"));
        QCOMPARE(ds->getSimulationInfo().fifth, QString());
        QList<float> times;
        for (int step = 0; step < DemoSeries::steps; ++step)
            times.append(DemoSeries::time(step));
        QCOMPARE(ds->getElementTimes(), times);
        // Later steps first, so that a reader that only inflates forward must seek back.
        for (int step : {19, 0, 7, 19}) {
            CacheElement* e = Cache::getElement(ds, step);
            QVERIFY(e);
            QList<float> got;
            for (const QPoint& p : probes)
                got.append(e->getValue(p.x(), 0, p.y()));
            e->release();
            for (int i = 0; i < probes.size(); ++i)
                QCOMPARE(got[i], DemoSeries::temperature(probes[i].x(), probes[i].y(), step));
        }
        ds->unreserve();
    }

    void unwritableFolderFails()
    {
        // A plain file stands where the folder should go. This fails for every user, while missing
        // write permission would not stop root.
        const QString blocker = dir.filePath("plainfile");
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(!writeDemoSeries(blocker));
        // Here the obstacle is the parent: no folder can be made below a plain file.
        QVERIFY(!writeDemoSeries(blocker + "/inside"));
    }
};

QTEST_MAIN(TestDemoSeries)
#include "tst_demoseries.moc"
