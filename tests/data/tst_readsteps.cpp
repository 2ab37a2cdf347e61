#include "cache.h"
#include "cacheelement.h"
#include "filemanager.h"
#include "fixtures.h"
#include "helddataset.h"
#include "testsupport.h"

#include <QDir>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>

#include <dirent.h>
#include <sys/resource.h>

using namespace Fixtures;

namespace {
enum Format { VtkBinary, VtkBinaryInt, VtkAscii, Native };
constexpr int stepCount = 3;

// Writes a three-step series and returns the file to open.
QString writeSeries(const QString& folder, Format format, bool compressed, int nx, int ny, int nz,
                    QVector<QVector<float>>* values)
{
    const int cells = nx * ny * nz;
    for (int s = 0; s < stepCount; ++s)
        values->append(stepValues(cells, s, format == VtkBinaryInt));
    if (format == Native) {
        const QByteArray data = nativeData(nx, ny, nz, {0.0f, 1.0f, 2.0f}, *values);
        writeFile(folder + "/run.conc", compressed ? gzip(data) : data);
        writeFile(folder + "/run.geoF", nativeGeometry(nx, ny, nz, 1e-4f, 1e-4f, 1e-4f));
        return folder + "/run.conc";
    }
    const QString suffix = compressed ? ".vtk.gz" : ".vtk";
    for (int s = 0; s < stepCount; ++s) {
        const QByteArray bytes = vtkFile(nx, ny, nz, float(s), format != VtkAscii, true,
                                         {{"conc", format == VtkBinaryInt ? "int" : "float", values->at(s)}});
        writeFile(QString("%1/run_%2%3").arg(folder).arg(s * 5).arg(suffix), compressed ? gzip(bytes) : bytes);
    }
    return folder + "/run_0" + suffix;
}

int openFileCount()
{
    DIR* d = ::opendir("/proc/self/fd");
    if (!d)
        return -1;
    int count = 0;
    while (const dirent* entry = ::readdir(d))
        count += entry->d_name[0] != '.';
    ::closedir(d);
    return count - 1; // the listing's own
}

// Allows the process only a few more open files than it has now, until destroyed.
class FewFiles
{
public:
    explicit FewFiles(int more)
    {
        const int open = openFileCount();
        ok = open > 0 && ::getrlimit(RLIMIT_NOFILE, &saved) == 0;
        if (!ok)
            return;
        rlimit lower = saved;
        lower.rlim_cur = std::min<rlim_t>(saved.rlim_cur, rlim_t(open + more));
        ok = ::setrlimit(RLIMIT_NOFILE, &lower) == 0;
    }
    ~FewFiles()
    {
        if (ok)
            ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    FewFiles(const FewFiles&) = delete;
    FewFiles& operator=(const FewFiles&) = delete;
    bool ok = false;

private:
    rlimit saved{};
};
} // namespace

class TestReadSteps : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int folders = 0;

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void init()
    {
        Cache::reset();
        Cache::setAvailable(536870912);
        Cache::setCacheBarrier(0.125);
        Cache::setUncompress(134217728);
    }

    void everyValueOfEveryStep_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<QVector<int>>("grid");
        const QVector<int> flat{7, 1, 5};
        const QVector<int> cube{3, 4, 5};
        const QVector<int> big{40, 1, 900}; // steps larger than the reader's buffers
        for (bool gz : {false, true}) {
            const QString z = gz ? ", gzip" : "";
            QTest::newRow(qPrintable("vtk binary 2D" + z)) << int(VtkBinary) << gz << flat;
            QTest::newRow(qPrintable("vtk binary 3D" + z)) << int(VtkBinary) << gz << cube;
            QTest::newRow(qPrintable("vtk int 3D" + z)) << int(VtkBinaryInt) << gz << cube;
            QTest::newRow(qPrintable("vtk ascii 2D" + z)) << int(VtkAscii) << gz << flat;
            QTest::newRow(qPrintable("vtk ascii 3D" + z)) << int(VtkAscii) << gz << cube;
            QTest::newRow(qPrintable("native 2D" + z)) << int(Native) << gz << flat;
            QTest::newRow(qPrintable("native 3D" + z)) << int(Native) << gz << cube;
            QTest::newRow(qPrintable("native large steps" + z)) << int(Native) << gz << big;
        }
        // Steps read in several blocks, the last one partial.
        const QVector<int> blocks{301, 1, 290};
        QTest::newRow("vtk binary, several blocks") << int(VtkBinary) << false << blocks;
        QTest::newRow("vtk int, several blocks") << int(VtkBinaryInt) << false << blocks;
        QTest::newRow("vtk ascii, several blocks") << int(VtkAscii) << true << blocks;
    }

    void everyValueOfEveryStep()
    {
        QFETCH(int, format);
        QFETCH(bool, compressed);
        QFETCH(QVector<int>, grid);
        TestMessageSink sink;
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        QVector<QVector<float>> values;
        const QString path = writeSeries(folder, Format(format), compressed, grid[0], grid[1], grid[2], &values);
        HeldDataset ds(path);
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), stepCount);
        const int nx = grid[0], ny = grid[1], nz = grid[2];
        const int cells = nx * ny * nz;

        std::mt19937 random(7);
        for (bool inMemory : {true, false}) {
            Cache::reset();
            Cache::setCacheBarrier(inMemory ? 1.0 : 1e-9);
            // Steps out of order, so a compressed file is entered at saved states.
            for (int step : {2, 0, 1}) {
                CacheElement* e = Cache::getElement(ds.get(), step);
                QVERIFY(e);
                QCOMPARE(e->isInMemory(), inMemory);
                const QVector<float>& expected = values[step];
                QVector<int> order(cells);
                std::iota(order.begin(), order.end(), 0);
                auto check = [&](const QVector<int>& cellsInOrder) {
                    for (int i : cellsInOrder)
                        QCOMPARE(e->getValue(i % nx, (i / nx) % ny, i / (nx * ny)), expected[i]);
                };
                check(order);
                // Backward and random reads restart at the step's start on demand; a sample
                // of a large step is enough.
                if (cells > 1000)
                    order.resize(300);
                std::reverse(order.begin(), order.end());
                check(order);
                std::shuffle(order.begin(), order.end(), random);
                check(order);
                QCOMPARE(e->getMin(), *std::min_element(expected.begin(), expected.end()));
                QCOMPARE(e->getMax(), *std::max_element(expected.begin(), expected.end()));
                QVERIFY(std::isnan(e->getValue(-1, 0, 0)));
                QVERIFY(std::isnan(e->getValue(nx, 0, 0)));
                QVERIFY(std::isnan(e->getValue(0, 0, nz)));
                e->release();
            }
        }
        QVERIFY(!Cache::getElement(ds.get(), stepCount));
        QVERIFY(!Cache::getElement(ds.get(), -1));
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }

    // Bounds as an in-order pass finds them, whichever blocks or lanes the values fall in, also when
    // each step takes over the memory of the one it evicts.
    void boundsAndEvictedMemory()
    {
        TestMessageSink sink;
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        const int nx = 300, ny = 1, nz = 250;
        const int cells = nx * ny * nz;
        const float nan = std::numeric_limits<float>::quiet_NaN();
        QVector<QVector<float>> steps(3, QVector<float>(cells, 0.5f));
        steps[0][0] = nan;
        steps[0][70000] = -0.0f; // in the second block, before a +0
        steps[0][70001] = 0.0f;
        steps[0][9] = 0.0f;      // a lane's +0 before the -0: the first one found stays
        steps[0][12] = -0.0f;
        steps[1][cells - 1] = 0.0f;
        steps[1][5] = -0.0f;
        steps[2][3] = 2.0f;
        steps[2][cells - 2] = -2.0f;
        for (int s = 0; s < 3; ++s)
            QVERIFY(writeFile(QString("%1/run_%2.vtk").arg(folder).arg(s),
                              vtkFile(nx, ny, nz, float(s), true, true, {{"conc", "float", steps[s]}})));
        HeldDataset ds(folder + "/run_0.vtk");
        QVERIFY(ds);
        Cache::setCacheBarrier(1.0);
        Cache::setAvailable(qint64(cells) * 4 + 100); // one step at a time
        struct Want
        {
            float min, max;
        };
        // Step 0's first zero is +0 (NaN is never a bound), step 1's is -0.
        const Want want[3] = {{0.0f, 0.5f}, {-0.0f, 0.5f}, {-2.0f, 2.0f}};
        for (int step : {0, 1, 2, 0, 2}) {
            CacheElement* e = Cache::getElement(ds.get(), step);
            QVERIFY(e);
            QVERIFY(e->isInMemory());
            for (int i = 0; i < cells; i += 997)
                QCOMPARE(e->getValue(i % nx, 0, i / nx), steps[step][i]);
            QCOMPARE(e->getValue(nx - 1, 0, nz - 1), steps[step][cells - 1]);
            QCOMPARE(std::signbit(e->getMin()), std::signbit(want[step].min));
            QCOMPARE(e->getMin(), want[step].min);
            QCOMPARE(e->getMax(), want[step].max);
            e->release();
            QCOMPARE(Cache::getElementCount(), 1);
        }
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }

    // Steps large enough that a pool thread maps their pages while they are read: every value as
    // written, whether a step lands in fresh memory, in the memory of an evicted step of its size,
    // or after a step of another size.
    void largeStepsKeepTheirValues_data()
    {
        QTest::addColumn<int>("held");           // steps of the larger size the limit holds
        QTest::addColumn<QVector<int>>("reads"); // dataset * 10 + step; dataset 1 has smaller steps
        QTest::newRow("one at a time, same size") << 1 << QVector<int>{0, 1, 2, 0};
        QTest::newRow("one at a time, sizes alternate") << 1 << QVector<int>{0, 10, 1, 11, 12, 2};
        QTest::newRow("all held") << 8 << QVector<int>{0, 10, 1, 11, 2, 12};
    }

    void largeStepsKeepTheirValues()
    {
        QFETCH(int, held);
        QFETCH(QVector<int>, reads);
        const int nx[2] = {1250, 1100}, nz = 2000; // 10 MB and 8.8 MB of values
        static QVector<QVector<float>> values[2];
        static QString paths[2];
        for (int d = 0; d < 2; ++d) {
            if (!paths[d].isEmpty())
                continue;
            const QString folder = dir.filePath(QString::number(++folders));
            QDir().mkpath(folder);
            paths[d] = writeSeries(folder, VtkBinary, false, nx[d], 1, nz, &values[d]);
        }
        HeldDataset ds0(paths[0]);
        HeldDataset ds1(paths[1]);
        QVERIFY(ds0 && ds1);
        Dataset* datasets[2] = {ds0.get(), ds1.get()};
        Cache::setCacheBarrier(1.0);
        Cache::setAvailable(qint64(held) * nx[0] * nz * 4 + 100);
        for (int read : reads) {
            const int d = read / 10, step = read % 10;
            CacheElement* e = Cache::getElement(datasets[d], step);
            QVERIFY(e);
            QVERIFY(e->isInMemory());
            const QVector<float>& want = values[d][step];
            const float* got = e->getData();
            const int wrong = int(std::mismatch(want.begin(), want.end(), got).first - want.begin());
            const float minimum = e->getMin(), maximum = e->getMax();
            e->release();
            QCOMPARE(wrong, want.size());
            QCOMPARE(minimum, want.first());
            QCOMPARE(maximum, want.last());
            QCOMPARE(Cache::getElementCount(), held == 1 ? 1 : int(reads.indexOf(read)) + 1);
        }
        QVERIFY(Cache::getUsed() <= Cache::available());
    }

    void compressedNativeThroughTemporaryCopy()
    {
        const QString folder = dir.filePath("copy");
        QDir().mkpath(folder);
        QVector<QVector<float>> values;
        const QString path = writeSeries(folder, Native, true, 6, 1, 6, &values);
        Cache::setUncompress(10); // copied at the next scan
        HeldDataset ds(path);
        QVERIFY(ds);
        for (bool inMemory : {true, false}) {
            Cache::reset();
            Cache::setCacheBarrier(inMemory ? 1.0 : 1e-9);
            for (int step : {1, 2, 0}) {
                CacheElement* e = Cache::getElement(ds.get(), step);
                QVERIFY(e);
                QCOMPARE(e->getValue(5, 0, 5), values[step][35]);
                QCOMPARE(e->getValue(0, 0, 1), values[step][6]);
                e->release();
            }
        }
    }

    void missingValuesAreReported()
    {
        TestMessageSink sink;
        const QString path = dir.filePath("short_0.vtk");
        QByteArray bytes = vtkFile(4, 1, 3, 0, false, true, {{"conc", "float", stepValues(12, 0)}});
        // Drop the last number: the header still promises twelve.
        bytes.truncate(bytes.lastIndexOf(' '));
        QVERIFY(writeFile(path, bytes));
        HeldDataset ds(path);
        QVERIFY(ds);
        QVERIFY(!Cache::getElement(ds.get(), 0));
        QCOMPARE(Cache::getElementCount(), 0);
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].text, "The element cannot be loaded because the SCALARS block \"conc\" (the 1st in "
                                        "the file \"" + path + "\") is cut short: the file ends before its 12 values.");
    }

    void longSeriesOnDemandWithFewFiles_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<bool>("compressed");
        QTest::newRow("vtk, a file per step") << int(VtkBinary) << false;
        QTest::newRow("native") << int(Native) << false;
        QTest::newRow("native, gzip") << int(Native) << true;
    }

    // Every step of a series longer than the files the process may open is read from its
    // file on demand; only a few of them keep their file open.
    void longSeriesOnDemandWithFewFiles()
    {
        QFETCH(int, format);
        QFETCH(bool, compressed);
        TestMessageSink sink;
        constexpr int steps = 300, nx = 2, nz = 2, cells = nx * nz;
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        QString path;
        if (format == Native) {
            QVector<float> times;
            QVector<QVector<float>> values;
            for (int s = 0; s < steps; ++s) {
                times << float(s);
                values << stepValues(cells, s);
            }
            const QByteArray data = nativeData(nx, 1, nz, times, values);
            QVERIFY(writeFile(folder + "/run.conc", compressed ? gzip(data) : data));
            QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(nx, 1, nz, 1e-4f, 1e-4f, 1e-4f)));
            path = folder + "/run.conc";
        } else {
            for (int s = 0; s < steps; ++s)
                QVERIFY(writeFile(QString("%1/run_%2.vtk").arg(folder).arg(s),
                                  vtkFile(nx, 1, nz, float(s), true, true, {{"conc", "float", stepValues(cells, s)}})));
            path = folder + "/run_0.vtk";
        }
        // A step of 16 bytes never fits.
        Cache::setLimits({8, 1.0, 134217728});

        FewFiles limit(64);
        QVERIFY(limit.ok);
        HeldDataset ds(path);
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), steps);
        auto verifyStep = [&](CacheElement* e, int step) {
            QVERIFY2(e, qPrintable(QString("step %1").arg(step)));
            QVERIFY(!e->isInMemory());
            const QVector<float> want = stepValues(cells, step);
            for (int i = cells - 1; i >= 0; --i)
                QCOMPARE(e->getValue(i % nx, 0, i / nx), want[i]);
        };
        auto fetchAndVerify = [&](int step) {
            CacheElement* e = Cache::getElement(ds.get(), step);
            verifyStep(e, step);
            if (e)
                e->release();
            return !QTest::currentTestFailed();
        };
        for (int step = 0; step < steps; ++step) {
            if (!fetchAndVerify(step))
                return;
            QVERIFY(FileManager::openCursorCount() <= FileManager::maxOpenCursors);
        }

        // More steps in use at once than cursors stay open: each is served, and the
        // count falls back once they are let go.
        std::vector<CacheElement*> held;
        for (int step = 100; step < 100 + FileManager::maxOpenCursors + 8; ++step)
            held.push_back(Cache::getElement(ds.get(), step));
        for (size_t i = 0; i < held.size() && !QTest::currentTestFailed(); ++i)
            verifyStep(held[i], 100 + int(i));
        for (CacheElement* e : held) {
            if (e)
                e->release();
        }
        if (QTest::currentTestFailed())
            return;
        // Steps whose files were closed long ago open them again.
        for (int step : {steps - 1, 0, 1, 150}) {
            if (!fetchAndVerify(step))
                return;
        }
        QVERIFY(FileManager::openCursorCount() <= FileManager::maxOpenCursors);
        Cache::reset();
        QCOMPARE(FileManager::openCursorCount(), 0);
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }

    // A compressed member whose stream fails its check gives no step in any mode, with a reason naming
    // it, and its copy is never used; a member cut short fails as before, and one still being written
    // reads whole as before. The other members are unaffected.
    void memberFailingItsCheck_data()
    {
        QTest::addColumn<int>("flaw");
        QTest::addColumn<QString>("shape"); // what the member holds besides its scalars, or how it is packed
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("at"); // where an invalid block lies: after every byte, or in "values" or "vectors"
        const QString check = "failed its check: its compressed data are damaged.";
        for (const QString mode : {"in memory", "on demand, copy", "on demand, inflated"}) {
            // zlib finds the stream invalid: damage, not an end as of a member still being written.
            const int invalid = int(GzipFlaw::InvalidBlock);
            QTest::newRow(qPrintable("invalid block after the values, " + mode))
                << invalid << "" << mode << check << "";
            QTest::newRow(qPrintable("invalid block within the values, " + mode))
                << invalid << "" << mode << check << "values";
            QTest::newRow(qPrintable("invalid block in vectors behind the values, " + mode))
                << invalid << "vectors" << mode << check << "vectors";
            QTest::newRow(qPrintable("values changed, " + mode))
                << int(GzipFlaw::ChangedBytes) << "" << mode << check << "";
            QTest::newRow(qPrintable("crc changed, " + mode)) << int(GzipFlaw::Crc) << "" << mode << check << "";
            QTest::newRow(qPrintable("length changed, " + mode)) << int(GzipFlaw::Length) << "" << mode << check << "";
            QTest::newRow(qPrintable("still written, " + mode))
                << int(GzipFlaw::Unfinished) << "" << mode << QString() << "";
            QTest::newRow(qPrintable("sound, " + mode)) << -1 << "" << mode << QString() << "";
            // More than a header's worth of other fields after the scalars: the trailer is still reached.
            QTest::newRow(qPrintable("values changed behind vectors, " + mode))
                << int(GzipFlaw::ChangedBytes) << "vectors" << mode << check << "";
            QTest::newRow(qPrintable("crc changed behind vectors, " + mode))
                << int(GzipFlaw::Crc) << "vectors" << mode << check << "";
            QTest::newRow(qPrintable("sound behind vectors, " + mode)) << -1 << "vectors" << mode << QString() << "";
            // Several members read as one stream.
            QTest::newRow(qPrintable("two members, " + mode)) << -1 << "halves" << mode << QString() << "";
            QTest::newRow(qPrintable("an empty member first, " + mode))
                << -1 << "empty first" << mode << QString() << "";
            QTest::newRow(qPrintable("second member's crc changed, " + mode))
                << int(GzipFlaw::Crc) << "halves" << mode << check << "";
            // A damaged gzip header is no member still being written.
            QTest::newRow(qPrintable("unknown compression method, " + mode))
                << -1 << "method" << mode << check << "";
            QTest::newRow(qPrintable("reserved header flags, " + mode)) << -1 << "flags" << mode << check << "";
            QTest::newRow(qPrintable("header text failing its crc, " + mode))
                << -1 << "header crc" << mode << check << "";
        }
        QTest::newRow("cut, in memory")
            << int(GzipFlaw::Cut) << "" << "in memory"
            << "the SCALARS block \"conc\" (the 1st in the file \"%1\") is cut short: the file ends before its 36000 "
               "values."
            << "";
    }

    void memberFailingItsCheck()
    {
        QFETCH(int, flaw);
        QFETCH(QString, shape);
        QFETCH(QString, mode);
        QFETCH(QString, said);
        QFETCH(QString, at);
        TestMessageSink sink;
        FileManager::clearTempFiles();
        const QString folder = dir.filePath(QString("check%1").arg(++folders));
        QDir().mkpath(folder);
        QVector<QVector<float>> values;
        const QString path = writeSeries(folder, VtkBinary, true, 40, 1, 900, &values);
        const QString member = folder + "/run_5.vtk.gz";
        if (flaw >= 0 || !shape.isEmpty()) {
            QByteArray bytes = vtkFile(40, 1, 900, 1.0f, true, true, {{"conc", "float", values[1]}});
            int changedAt = -1;
            const int scalarsEnd = bytes.size();
            if (shape == "vectors") {
                // Inside the scalars, which the middle of the member no longer is.
                changedAt = bytes.size() / 2;
                for (const char* name : {"vel", "grad", "flux"}) {
                    QByteArray vectors(3 * 4 * 36000, '\0');
                    for (int i = 0; i < vectors.size(); ++i)
                        vectors[i] = char((i * 7 + name[0]) % 251);
                    bytes += QByteArray("VECTORS ") + name + " float\n" + vectors + "\n";
                }
                QVERIFY(bytes.size() - changedAt > (1 << 20));
            }
            if (at == "values")
                changedAt = scalarsEnd / 2;
            else if (at == "vectors")
                changedAt = scalarsEnd + 1000;
            QByteArray packed;
            if (shape == "halves") {
                const int half = bytes.size() / 2;
                packed = gzipMembers({bytes.left(half), bytes.mid(half)});
                if (flaw >= 0)
                    packed = gzip(bytes.left(half)) + flawedGzip(bytes.mid(half), GzipFlaw(flaw));
            } else if (shape == "empty first") {
                packed = gzipMembers({QByteArray(), bytes});
            } else if (shape == "method") {
                packed = gzip(bytes);
                packed[2] = 9;
            } else if (shape == "flags") {
                packed = gzip(bytes);
                packed[3] = char(0x20);
            } else if (shape == "header crc") {
                // A file name guarded by a header CRC that does not match it.
                packed = gzip(bytes);
                packed[3] = char(0x0a);
                packed.insert(10, QByteArray("run_5.vtk\0\x12\x34", 12));
            } else {
                packed = flaw >= 0 ? flawedGzip(bytes, GzipFlaw(flaw), changedAt) : gzip(bytes);
            }
            QVERIFY(writeFile(member, packed));
        }
        HeldDataset ds(path);
        QVERIFY(ds);
        const bool onDemand = mode != "in memory";
        Cache::setCacheBarrier(onDemand ? 1e-9 : 1.0);
        // Below a member's size: no copy is made, the member is inflated as it is read.
        if (mode.endsWith("inflated"))
            Cache::setAvailable(65536);
        sink.deliverPosted();
        sink.messages.clear();
        for (int read = 0; read < 2; ++read) {
            CacheElement* e = Cache::getElement(ds.get(), 1);
            QCOMPARE(!e, !said.isEmpty());
            if (e) {
                QCOMPARE(!e->getData(), onDemand);
                for (int i = 0; i < 36000; i += 997)
                    QCOMPARE(e->getValue(i % 40, 0, i / 40), values[1][i]);
                e->release();
            }
        }
        CacheElement* other = Cache::getElement(ds.get(), 2);
        QVERIFY(other);
        QCOMPARE(other->getValue(39, 0, 899), values[2][35999]);
        other->release();
        sink.deliverPosted();
        QStringList reasons;
        for (const auto& m : qAsConst(sink.messages))
            if (m.title == "Invalid file structure")
                reasons << m.text;
        if (said.isEmpty()) {
            QCOMPARE(reasons, QStringList());
        } else {
            QVERIFY(!reasons.isEmpty());
            const QString named = "The element cannot be loaded because "
                + (said.contains("%1") ? said.arg(member) : QString("the file \"%1\" %2").arg(member, said));
            for (const QString& reason : qAsConst(reasons))
                QCOMPARE(reason, named);
        }
        // No copy of the member is left to be read.
        if (!said.isEmpty()) {
            QDirIterator copies(FileManager::tempFolder(), {"run_5.vtk.gz*"}, QDir::Files, QDirIterator::Subdirectories);
            QVERIFY(!copies.hasNext());
        }
    }

    void refusedBlockOfAMemberIsSaidOnce_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<int>("block");
        QTest::addColumn<QString>("why"); // %1: the member
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("onDemand");
        const QString conc = "the SCALARS block \"conc\" (the 1st in the file \"%1\") ";
        const QString phi = "the SCALARS block \"phi\" (the 2nd in the file \"%1\") ";
        const QString grid = QString::fromUtf8("4 x 1 x 3 cells of 0.5 x 0.5 x 0.5 \u00b5m");
        struct Case
        {
            const char* fault;
            int block;
            QString why;
        };
        const QList<Case> cases{
            {"another count", 0, conc + "holds 13 values for a grid of 12 cells."},
            {"components 0", 0, conc + "holds 12 values of 0 components for a grid of 12 cells."},
            {"no table line", 0, conc + "has no LOOKUP_TABLE line after its SCALARS line."},
            {"cut short", 0, conc + "is cut short: the file ends before its 12 values."},
            {"cut short", 1, phi + "is cut short: the file ends before its 12 values."},
            {"lacking the block", 1, "the file \"%1\" holds no SCALARS block \"phi\"."},
            {"of another type", 1,
             "the file \"%1\" has " + grid + " (int), not the series' " + grid + " (float)."},
        };
        for (const Case& c : cases) {
            for (const bool binary : {true, false}) {
                for (const bool gz : {false, true}) {
                    for (const bool onDemand : {false, true})
                        QTest::newRow(qPrintable(QString("%1, block %2, %3%4, %5")
                                                     .arg(c.fault).arg(c.block)
                                                     .arg(binary ? "binary" : "ascii", gz ? ", gzip" : "",
                                                          onDemand ? "on demand" : "in memory")))
                            << QString(c.fault) << c.block << c.why << binary << gz << onDemand;
                }
            }
        }
    }

    // A later member whose block cannot be shown, whose values end early or which lacks the block, fails
    // its step at every read, the other steps read their own values; why is said once while the member
    // stays as it is, again once when it is written anew, and once more in a new open. Values cut short
    // are found where they end: read on demand, the step is there, without its missing values.
    void refusedBlockOfAMemberIsSaidOnce()
    {
        QFETCH(QString, fault);
        QFETCH(int, block);
        QFETCH(QString, why);
        QFETCH(bool, binary);
        QFETCH(bool, compressed);
        QFETCH(bool, onDemand);
        TestMessageSink sink;
        const QString folder = dir.filePath(QString("refused%1").arg(++folders));
        QDir().mkpath(folder);
        const QString suffix = compressed ? ".vtk.gz" : ".vtk";
        auto member = [&](int step) { return QString("%1/run_%2%3").arg(folder).arg(step * 5).arg(suffix); };
        // Two blocks a member: conc holds stepValues(12, step), phi stepValues(12, step + 10).
        auto blocks = [](int step) {
            return QVector<VtkBlock>{{"conc", "float", stepValues(12, step)},
                                     {"phi", "float", stepValues(12, step + 10)}};
        };
        auto write = [&](int step, const QByteArray& bytes) {
            return writeFile(member(step), compressed ? gzip(bytes) : bytes);
        };
        for (int step = 0; step < stepCount; ++step)
            QVERIFY(write(step, vtkFile(4, 1, 3, float(step), binary, true, blocks(step))));
        QVector<VtkBlock> faulty = blocks(1);
        QByteArray from, to;
        if (fault == "another count") {
            from = "CELL_DATA 12\n";
            to = "CELL_DATA 13\n";
        } else if (fault == "components 0") {
            from = "SCALARS conc float\n";
            to = "SCALARS conc float 0\n";
        } else if (fault == "no table line") {
            from = "SCALARS conc float\nLOOKUP_TABLE default\n";
            to = "SCALARS conc float\n";
        } else if (fault == "cut short") {
            // The file ends after half the block's values.
            faulty.resize(block + 1);
            faulty[block].values.resize(6);
        } else if (fault == "lacking the block") {
            faulty.resize(block);
        } else {
            faulty[block].type = "int";
        }
        QByteArray bytes = vtkFile(4, 1, 3, 1.0f, binary, true, faulty);
        QVERIFY(bytes.contains(from));
        bytes.replace(from, to);
        QVERIFY(write(1, bytes));
        const bool valuesCut = fault == "cut short";
        Cache::setCacheBarrier(onDemand ? 1e-9 : 1.0);
        auto said = [&]() { return sink.take(); };
        const QStringList once{"Invalid file structure | The element cannot be loaded because " + why.arg(member(1))};
        for (int open = 0; open < 2; ++open) {
            HeldDataset ds(member(0), block);
            QVERIFY(ds);
            QCOMPARE(ds->getDatatype(), QString(block == 0 ? "conc" : "phi"));
            QCOMPARE(ds->getElementCount(), stepCount);
            QCOMPARE(said(), QStringList());
            for (int version = 0; version < 2; ++version) {
                if (version == 1)
                    QVERIFY(write(1, bytes));
                for (int read = 0; read < 3; ++read) {
                    for (int step = 0; step < stepCount; ++step) {
                        const QVector<float> want = blocks(step)[block].values;
                        CacheElement* e = Cache::getElement(ds.get(), step);
                        if (step == 1) {
                            QCOMPARE(!e, !(valuesCut && onDemand));
                            if (e) {
                                const float first = e->getValue(0, 0, 0);
                                const float last = e->getValue(3, 0, 2);
                                e->release();
                                QCOMPARE(first, want[0]);
                                QVERIFY(std::isnan(last));
                            }
                            continue;
                        }
                        QVERIFY(e);
                        const float last = e->getValue(3, 0, 2);
                        e->release();
                        QCOMPARE(last, want[11]);
                    }
                    Cache::reset();
                }
                QCOMPARE(said(), once);
            }
        }
    }

    void nativeStepThatNoLongerFitsIsRefusedOnce_data()
    {
        QTest::addColumn<int>("nx");        // the grid written anew, nx x 1 x nz
        QTest::addColumn<int>("nz");
        QTest::addColumn<int>("cutAt");     // > 0: the series' own bytes, cut after this many
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("onDemand");
        struct Case
        {
            const char* name;
            int nx, nz, cutAt;
        };
        const QList<Case> cases{
            {"larger grid", 8, 5, 0},
            {"smaller grid", 4, 3, 0},
            {"cut in step 3's record fields", 6, 4, 2 * 112 + 8},
            {"cut in step 3's values", 6, 4, 2 * 112 + 50},
        };
        for (const Case& c : cases) {
            for (const bool compressed : {false, true}) {
                for (const bool onDemand : {false, true})
                    QTest::newRow(qPrintable(QString("%1, %2, %3").arg(c.name, compressed ? "gzip" : "plain",
                                                                        onDemand ? "on demand" : "in memory")))
                        << c.nx << c.nz << c.cutAt << compressed << onDemand;
            }
        }
    }

    // A native series of 6 x 1 x 4 cells written anew, data and geometry, while it is open: its steps, read
    // before it is scanned again, are of another version of the file, even those a cut file still holds as
    // they were. No value of another cell is ever given; every step is refused, said once per version of the
    // file however often it is read; a scan again shows what the file holds now.
    void nativeStepThatNoLongerFitsIsRefusedOnce()
    {
        QFETCH(int, nx);
        QFETCH(int, nz);
        QFETCH(int, cutAt);
        QFETCH(bool, compressed);
        QFETCH(bool, onDemand);
        const int kept = cutAt > 0 ? 2 : 0; // steps the file still holds after the scan
        TestMessageSink sink;
        const QString folder = dir.filePath(QString("rewritten%1").arg(++folders));
        QDir().mkpath(folder);
        QVector<QVector<float>> values;
        const QString path = writeSeries(folder, Native, compressed, 6, 1, 4, &values);
        QVector<QVector<float>> newValues;
        for (int s = 0; s < stepCount; ++s) {
            QVector<float> v;
            for (int i = 0; i < nx * nz; ++i)
                v.append(float(5000 + 100 * s + i));
            newValues.append(v);
        }
        QByteArray data = cutAt > 0 ? nativeData(6, 1, 4, {0.0f, 1.0f, 2.0f}, values).left(cutAt)
                                    : nativeData(nx, 1, nz, {0.0f, 1.0f, 2.0f}, newValues);
        if (compressed)
            data = gzip(data);
        Cache::setCacheBarrier(onDemand ? 1e-9 : 1.0);
        auto said = [&]() { return sink.take(); };
        const QStringList once{"Invalid file structure | The element cannot be loaded because the file \"" + path
                               + "\" has changed since the series was read; it is read anew at the next "
                                 "step command or change of the window."};

        HeldDataset ds(path);
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), stepCount);
        for (int version = 0; version < 2; ++version) {
            QVERIFY(writeFile(path, data));
            QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(nx, 1, nz, 1e-4f, 1e-4f, 1e-4f)));
            for (int read = 0; read < 3; ++read) {
                for (int step = 0; step < stepCount; ++step) {
                    CacheElement* e = Cache::getElement(ds.get(), step);
                    QVERIFY(!e || e->getGeoX() * e->getGeoZ() == 24);
                    int own = 0;
                    for (int i = 0; e && i < 24; ++i) {
                        const float v = e->getValue(i % 6, 0, i / 6);
                        QVERIFY2(std::isnan(v) || v == values[step][i],
                                 qPrintable(QString("step %1 cell %2: %3").arg(step).arg(i).arg(v)));
                        own += !std::isnan(v);
                    }
                    if (e)
                        e->release();
                    QCOMPARE(own, 0);
                }
                Cache::reset();
            }
            QCOMPARE(said(), once);
        }

        // Scanned again, as a step command does when the file's time moved on.
        QVERIFY(ds->invalidate());
        QCOMPARE(said(), QStringList());
        const QVector<QVector<float>>& now = cutAt > 0 ? values : newValues;
        const int cells = cutAt > 0 ? 24 : nx * nz;
        QCOMPARE(ds->getElementCount(), cutAt > 0 ? kept : stepCount);
        QCOMPARE(ds->getGeometry(), cutAt > 0 ? (QVector<int>{6, 1, 4}) : (QVector<int>{nx, 1, nz}));
        for (int step = 0; step < ds->getElementCount(); ++step) {
            CacheElement* e = Cache::getElement(ds.get(), step);
            QVERIFY(e);
            QVector<float> got;
            for (int i = 0; i < cells; ++i)
                got.append(e->getValue(i % e->getGeoX(), 0, i / e->getGeoX()));
            e->release();
            QCOMPARE(got, now[step]);
        }
        QCOMPARE(said(), QStringList());
    }

    void seriesWrittenAnewIsReadAsItsNewVersion_data()
    {
        QTest::addColumn<int>("change");
        QTest::addColumn<bool>("compressed");
        QTest::addColumn<bool>("onDemand");
        QTest::addColumn<int>("time"); // of the files written anew: 0 moved on, 1 the same second, 2 the same
        const char* const changes[] = {"native, same cell count, another shape", "native, same grid, other values",
                                       "native, larger grid", "native, smaller grid",
                                       "native, other values, more steps", "native, other values, fewer steps",
                                       "native, steps appended", "vtk, two of three members with other values"};
        const char* const times[] = {"time moved on", "same second", "same time"};
        for (int change = 0; change < 8; ++change) {
            for (const bool compressed : {false, true}) {
                for (const bool onDemand : {false, true}) {
                    for (int time = 0; time < 3; ++time)
                        QTest::addRow("%s, %s, %s, %s", changes[change], compressed ? "gzip" : "plain",
                                      onDemand ? "on demand" : "in memory", times[time])
                            << change << compressed << onDemand << time;
                }
            }
        }
    }

    // A series of 6 x 1 x 4 cells, every step read, is written anew while it is open. Until it is scanned
    // again, a native step gives none (refused, said once), cached or not, and a VTK member written anew on
    // the same grid gives its new values: never a value of another cell or of the old run. Scanned again, even where the
    // file's time stayed, every step gives the new values, whatever was cached or read on demand before;
    // only steps a growing file still holds as they were, and VTK members left as they were, keep theirs.
    void seriesWrittenAnewIsReadAsItsNewVersion()
    {
        enum { OtherShape, OtherValues, LargerGrid, SmallerGrid, MoreSteps, FewerSteps, Appended, Vtk };
        QFETCH(int, change);
        QFETCH(bool, compressed);
        QFETCH(bool, onDemand);
        QFETCH(int, time);
        TestMessageSink sink;
        const QString folder = dir.filePath(QString("anew%1").arg(++folders));
        QDir().mkpath(folder);
        const bool vtk = change == Vtk;
        auto values = [](int steps, int cells, float base) {
            QVector<QVector<float>> v(steps);
            for (int s = 0; s < steps; ++s) {
                for (int c = 0; c < cells; ++c)
                    v[s].append(base + float(1000 * s + c));
            }
            return v;
        };
        const QString suffix = compressed ? ".vtk.gz" : ".vtk";
        const QString data = folder + "/run.conc", geometry = folder + "/run.geoF";
        auto member = [&](int m) { return QString("%1/run_%2%3").arg(folder).arg(m * 5).arg(suffix); };
        auto writeNative = [&](int nx, int nz, const QVector<QVector<float>>& steps, bool withGeometry) {
            QVector<float> times;
            for (int s = 0; s < steps.size(); ++s)
                times.append(float(s));
            const QByteArray bytes = nativeData(nx, 1, nz, times, steps);
            return writeFile(data, compressed ? gzip(bytes) : bytes)
                && (!withGeometry || writeFile(geometry, nativeGeometry(nx, 1, nz, 1e-4f, 1e-4f, 1e-4f)));
        };
        auto writeMember = [&](int m, const QVector<float>& v) {
            const QByteArray bytes = vtkFile(6, 1, 4, float(m), true, true, {{"conc", "float", v}});
            return writeFile(member(m), compressed ? gzip(bytes) : bytes);
        };
        const qint64 opened = 1700000000;
        const QVector<QVector<float>> old = values(3, 24, 0.5f);
        QStringList files = vtk ? QStringList{member(0), member(1), member(2)} : QStringList{data, geometry};
        for (int m = 0; m < 3 && vtk; ++m)
            QVERIFY(writeMember(m, old[m]));
        QVERIFY(vtk || writeNative(6, 4, old, true));
        for (const QString& file : qAsConst(files))
            QVERIFY(setModificationTime(file, opened));
        Cache::setCacheBarrier(onDemand ? 1e-9 : 1.0);
        HeldDataset ds(vtk ? member(0) : data);
        QVERIFY(ds);
        auto stepValues = [&](int step, int cells) {
            QVector<float> got;
            CacheElement* e = Cache::getElement(ds.get(), step);
            if (!e)
                return got;
            const int nx = e->getGeoX();
            for (int c = 0; c < e->getGeoX() * e->getGeoZ() && c < cells; ++c)
                got.append(e->getValue(c % nx, 0, c / nx));
            QVector<float> copied(int(e->getElementSize() / 4));
            if (!e->copyValues(copied.data()) || copied.size() != got.size())
                got.append(-1); // never a value of these series
            for (int c = 0; c < got.size() && c < copied.size(); ++c) {
                if (!(copied[c] == got[c] || (std::isnan(copied[c]) && std::isnan(got[c]))))
                    got[c] = -1;
            }
            if (got.size() == e->getGeoX() * e->getGeoZ() && std::none_of(got.begin(), got.end(), [](float v) {
                    return std::isnan(v);
                })) {
                // The element's range is that of the values it gives.
                if (e->getMin() != *std::min_element(got.begin(), got.end())
                    || e->getMax() != *std::max_element(got.begin(), got.end()))
                    got.append(-2);
            }
            e->release();
            return got;
        };
        for (int step = 0; step < 3; ++step)
            QCOMPARE(stepValues(step, 24), old[step]);
        const QList<int> idsBefore = ds->getElementIds();
        QCOMPARE(sink.take(), QStringList());

        int nx = 6, nz = 4;
        QVector<QVector<float>> now = values(3, 24, 50000);
        switch (change) {
        case OtherShape:
            nx = 4;
            nz = 6;
            break;
        case LargerGrid:
            nx = 8;
            nz = 5;
            now = values(3, 40, 50000);
            break;
        case SmallerGrid:
            nx = 4;
            nz = 3;
            now = values(3, 12, 50000);
            break;
        case MoreSteps:
            now = values(5, 24, 50000);
            break;
        case FewerSteps:
            now = values(2, 24, 50000);
            break;
        case Appended:
            now = old + values(5, 24, 50000).mid(3);
            files = QStringList{data};
            break;
        case Vtk:
            now[1] = old[1];
            files = QStringList{member(0), member(2)};
            break;
        default:
            break;
        }
        if (vtk)
            QVERIFY(writeMember(0, now[0]) && writeMember(2, now[2]));
        else
            QVERIFY(writeNative(nx, nz, now, change != Appended));
        for (const QString& file : qAsConst(files))
            QVERIFY(setModificationTime(file, time == 0 ? opened + 100 : opened, time == 1 ? 5000 : 0));

        // Before the series is looked at again, as a loader or a cursor reads it.
        for (int round = 0; round < 2; ++round) {
            for (int step = 0; step < 3; ++step) {
                const QVector<float> got = stepValues(step, 24);
                // Nothing kept of the old version either: a member written anew is read anew on the same
                // grid, a native step waits for the scan.
                if (change == Appended || (vtk && step == 1))
                    QCOMPARE(got, old[step]);
                else if (vtk)
                    QCOMPARE(got, now[step]);
                for (int c = 0; c < got.size() && !vtk && change != Appended; ++c) {
                    QVERIFY2(std::isnan(got[c]),
                             qPrintable(QString("round %1, step %2, cell %3: %4").arg(round).arg(step).arg(c).arg(got[c])));
                }
            }
            // What was cached goes; the files are read as they stand.
            Cache::reset();
        }
        const QStringList refused{"Invalid file structure | The element cannot be loaded because the file \"" + data
                                  + "\" has changed since the series was read; it is read anew at the next "
                                    "step command or change of the window."};
        QCOMPARE(sink.take(), vtk || change == Appended ? QStringList() : refused);
        // Read again as they were: a growing file's steps, and members left as they were, stay in the cache.
        for (int step = 0; step < 3; ++step) {
            if (change == Appended || (vtk && step == 1))
                QCOMPARE(stepValues(step, 24), old[step]);
        }

        QVERIFY(ds->checkFileChanged());
        QVERIFY(!ds->checkFileChanged());
        QCOMPARE(ds->getGeometry(), (QVector<int>{nx, 1, nz}));
        QCOMPARE(ds->getElementCount(), now.size());
        const QList<int> ids = ds->getElementIds();
        for (int step = 0; step < 3 && step < ids.size(); ++step) {
            const bool same = change == Appended || (vtk && step == 1);
            QVERIFY2((ids[step] == idsBefore[step]) == same, qPrintable(QString("step %1").arg(step)));
            if (same)
                QVERIFY(Cache::hasElement(quint64(ids[step])));
        }
        for (int step = 0; step < now.size(); ++step)
            QCOMPARE(stepValues(step, nx * nz), now[step]);
        QCOMPARE(sink.take(), QStringList());
    }

    void largeStepsWrittenAnewAreToldApart_data()
    {
        QTest::addColumn<bool>("grown");
        QTest::addRow("steps appended") << true;
        QTest::addRow("written anew, same times") << false;
    }

    // Steps of more than one piece of the fingerprint: a file that only grew keeps its cached steps, one
    // written anew with the same step times and one other value, far from either end of a step, is read anew.
    void largeStepsWrittenAnewAreToldApart()
    {
        QFETCH(bool, grown);
        TestMessageSink sink;
        const QString folder = dir.filePath(QString("large%1").arg(++folders));
        QDir().mkpath(folder);
        const int nx = 200, nz = 100, cells = nx * nz; // 80,000 bytes a step
        auto values = [cells](int steps, float base) {
            QVector<QVector<float>> v(steps, QVector<float>(cells));
            for (int s = 0; s < steps; ++s) {
                for (int c = 0; c < cells; ++c)
                    v[s][c] = base + float(s * cells + c);
            }
            return v;
        };
        const QString data = folder + "/run.conc";
        auto write = [&](const QVector<QVector<float>>& steps) {
            QVector<float> times;
            for (int s = 0; s < steps.size(); ++s)
                times.append(float(s));
            return writeFile(data, nativeData(nx, 1, nz, times, steps));
        };
        const QVector<QVector<float>> old = values(2, 0);
        QVERIFY(write(old)
                && writeFile(folder + "/run.geoF", nativeGeometry(nx, 1, nz, 1e-4f, 1e-4f, 1e-4f)));
        QVERIFY(setModificationTime(data, 1700000000));
        Cache::setCacheBarrier(1.0);
        HeldDataset ds(data);
        QVERIFY(ds);
        for (int step = 0; step < 2; ++step) {
            CacheElement* e = Cache::getElement(ds.get(), step);
            QVERIFY(e);
            e->release();
        }
        const QList<int> before = ds->getElementIds();
        QVector<QVector<float>> now = grown ? old + values(1, 5e6f) : values(2, 0);
        if (!grown)
            now[1][cells / 2 + 7] = -1;
        QVERIFY(write(now));
        QVERIFY(setModificationTime(data, 1700000100));
        QVERIFY(ds->checkFileChanged());
        const QList<int> after = ds->getElementIds();
        QCOMPARE(after.size(), now.size());
        for (int step = 0; step < 2; ++step)
            QCOMPARE(after[step] == before[step], grown);
        CacheElement* e = Cache::getElement(ds.get(), 1);
        QVERIFY(e);
        QCOMPARE(e->getValue((cells / 2 + 7) % nx, 0, (cells / 2 + 7) / nx), now[1][cells / 2 + 7]);
        e->release();
        QCOMPARE(sink.take(), QStringList());
    }

    void onDemandFailureWarnsOnceAndGivesNan()
    {
        TestMessageSink sink;
        const QString folder = dir.filePath("vanish");
        QDir().mkpath(folder);
        QVector<QVector<float>> values;
        const QString path = writeSeries(folder, Native, false, 4, 1, 4, &values);
        HeldDataset ds(path);
        QVERIFY(ds);
        Cache::setCacheBarrier(1e-9);
        CacheElement* e = Cache::getElement(ds.get(), 2);
        QVERIFY(e);
        QCOMPARE(e->getValue(3, 0, 3), values[2][15]);
        // The file loses most of its last step while the element reads from it: it is no longer the version
        // the series was read from, so none of the step's values is given, not even those still there.
        QFile f(path);
        QVERIFY(f.resize(2 * (4 * 16 + 16) + 20));
        for (int i = 0; i < 16; ++i)
            QVERIFY(std::isnan(e->getValue(i % 4, 0, i / 4)));
        e->release();
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].text, "The element cannot be loaded because the file \"" + path
                                            + "\" has changed since the series was read; it is read anew at the "
                                              "next step command or change of the window.");
    }
};

QTEST_GUILESS_MAIN(TestReadSteps)
#include "tst_readsteps.moc"
