#include "cache.h"
#include "dataset.h"
#include "dualcontouring3d.h"
#include "fixtures.h"
#include "globals.h"
#include "imagehandler.h"
#include "marchingsquares2d.h"
#include "morphologyinputfromimage.h"
#include "seed.h"
#include "testsupport.h"

#include <QtTest>

#include <memory>

using namespace Fixtures;

namespace {
struct HandlerDeleter
{
    void operator()(ImageHandler* h) const { delete h; }
};
using Handler = std::unique_ptr<ImageHandler, HandlerDeleter>;
} // namespace

class TestMorphologyInputFromImage : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int files = 0;

    // A window's handler over an nx x ny x nz series; step s holds the cells x <= s at 1.
    Handler window(int nx, int ny, int nz, int steps)
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        QVector<QVector<float>> values;
        QVector<float> times;
        for (int s = 0; s < steps; ++s) {
            QVector<float> v;
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x)
                        v.append(x <= s ? 1.f : 0.f);
            values.append(v);
            times.append(0.5f * float(s));
        }
        writeFile(folder + "/run.conc", nativeData(nx, ny, nz, times, values));
        writeFile(folder + "/run.geoF", nativeGeometry(nx, ny, nz, 0.1f, 0.1f, 0.1f));
        auto* ds = new Dataset(folder + "/run.conc", 0);
        if (!ds->isValid()) {
            delete ds;
            return nullptr;
        }
        return Handler(new ImageHandler(ds, QSize(40, 40)));
    }

    QString lastPath(const QString& name)
    {
        const QString last = dir.filePath(name);
        QDir().mkpath(last);
        Globals::setLastPath(last);
        return last;
    }

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }
    void cleanup() { Cache::reset(); }

    // The window's first dataset, first time offset, cell counts, and the STL folder under
    // the last-used folder.
    void inputsOfWindow()
    {
        Handler h = window(5, 1, 4, 3);
        QVERIFY(h);
        h->setTimestepMod({1});
        const QString last = lastPath("inputs");
        const MorphologyInput input = morphologyInputFromImage(h.get());
        QCOMPARE(input.dataset, h->getDataset());
        QCOMPARE(input.stepOffset, 1);
        QCOMPARE((QList<int>{input.cells[0], input.cells[1], input.cells[2]}), (QList<int>{5, 1, 4}));
        QCOMPARE(input.outputFolder, last + "//STL_Files");

        // The 2D engine sees the offset: step s reads stored step s + 1, columns 0 .. s + 1.
        MarchingSquares2D worker(input, 0.5, 1.0, true);
        worker.process();
        const QList<QList<Seed*>> steps = *worker.getAllVectorSeeds();
        QCOMPARE(steps.size(), 3);
        QCOMPARE(steps.at(0).size(), 1);
        QCOMPARE(steps.at(0).first()->cellCount, 8);
        QCOMPARE(steps.at(1).first()->cellCount, 12);
        QVERIFY(steps.at(2).isEmpty());
        for (const QList<Seed*>& list : steps)
            qDeleteAll(list);
    }

    // The folder is the last-used one when the inputs are taken; a later choice, made while
    // the worker runs on its thread, does not move its files.
    void stlFolderTakenAtCreation()
    {
        const QString folder = lastPath("made") + "//STL_Files";
        Handler h = window(4, 4, 4, 2);
        QVERIFY(h);
        auto* worker = new DualContouring3D(morphologyInputFromImage(h.get()), 0.5, 1.5, true, true);
        const QString later = lastPath("later");
        QThread thread;
        worker->moveToThread(&thread);
        connect(&thread, &QThread::started, worker, &DualContouring3D::process);
        connect(worker, &DualContouring3D::finished, &thread, &QThread::quit);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), hangLimitMs);
        QCOMPARE(worker->getVolumeResults()->size(), 2);
        delete worker;
        QVERIFY(QFileInfo(folder + "/STLoutput_1.stl").size() > 0);
        QVERIFY(!QFileInfo::exists(later + "/STL_Files"));
    }
};

QTEST_MAIN(TestMorphologyInputFromImage)
#include "tst_morphologyinputfromimage.moc"
