#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "fixtures.h"
#include "helddataset.h"
#include "marchingsquares2d.h"
#include "morphologyseries.h"
#include "point.h"
#include "seed.h"
#include "testsupport.h"

#include <QScopeGuard>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

using namespace Fixtures;

namespace {
const float nan = std::numeric_limits<float>::quiet_NaN();
const double root2 = std::sqrt(2.0);

// Rows of a field in the x-z plane: row r is z = r, column c is x = c.
// '.' 0, '#' 1, a digit its value, 'n' NaN.
using Rows = QStringList;

float cellValue(QChar c)
{
    if (c == QLatin1Char('.'))
        return 0;
    if (c == QLatin1Char('#'))
        return 1;
    if (c == QLatin1Char('n'))
        return nan;
    return float(c.digitValue());
}

// The regions of every step as one value per region, easy to compare.
struct Summary
{
    QList<int> cells;
    QList<double> perimeters;
    QList<double> areas;
};

// Owns what the worker leaves behind.
struct Result
{
    QList<QList<Seed*>> steps;
    Result() = default;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    ~Result()
    {
        for (QList<Seed*>& list : steps)
            qDeleteAll(list);
    }
    Summary summary(int step) const
    {
        Summary s;
        for (const Seed* seed : steps.at(step)) {
            s.cells << seed->cellCount;
            s.perimeters << seed->perimeter;
            s.areas << seed->area;
        }
        return s;
    }
};

using Series = MorphologySeries;
using Source = std::unique_ptr<Series>;

bool close(double a, double b, double tolerance = 1e-6)
{
    return std::fabs(a - b) <= tolerance;
}

QString list(const QList<double>& values)
{
    QStringList out;
    for (double v : values)
        out << QString::number(v, 'g', 10);
    return out.join(QStringLiteral(", "));
}
} // namespace

Q_DECLARE_METATYPE(Rows)

class TestMarchingSquares2D : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int files = 0;

    // A native series; value(x, y, z, step). Cell sizes in cm.
    Source series(int nx, int ny, int nz, const std::function<float(int, int, int, int)>& value, int steps = 1,
                   float dx = 0.1f, float dy = 0.1f, float dz = 0.1f)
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
                        v.append(value(x, y, z, s));
            values.append(v);
            times.append(0.5f * float(s));
        }
        writeFile(folder + "/run.conc", nativeData(nx, ny, nz, times, values));
        writeFile(folder + "/run.geoF", nativeGeometry(nx, ny, nz, dx, dy, dz));
        auto source = std::make_unique<Series>(folder + "/run.conc");
        if (!source->dataset)
            return nullptr;
        return source;
    }

    Source field(const Rows& rows, float dx = 0.1f, float dz = 0.1f)
    {
        return series(rows.first().size(), 1, rows.size(),
                      [rows](int x, int, int z, int) { return cellValue(rows[z][x]); }, 1, dx, 0.1f, dz);
    }

    static void run(const Series* h, double min, double max, bool discontinuous, Result& result)
    {
        MarchingSquares2D worker(h->input, min, max, discontinuous);
        QSignalSpy finished(&worker, &MarchingSquares2D::finished);
        worker.process();
        QCOMPARE(finished.count(), 1);
        result.steps = *worker.getAllVectorSeeds();
    }

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }
    void cleanup() { Cache::reset(); }

    // Staircase measurement with 1 mm cells: perimeter = exposed faces, area = cells.
    void regions_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QList<int>>("cells");
        QTest::addColumn<QList<double>>("perimeters");

        QTest::newRow("single cell") << Rows{".....", "..#..", "....."} << 0.5 << 1.0 << QList<int>{1}
                                     << QList<double>{4};
        QTest::newRow("one-cell field") << Rows{"#"} << 0.5 << 1.0 << QList<int>{1} << QList<double>{4};
        QTest::newRow("square") << Rows{".....", ".###.", ".###.", ".###.", "....."} << 0.5 << 1.0
                                << QList<int>{9} << QList<double>{12};
        QTest::newRow("disc radius 2") << Rows{".......", "...#...", "..###..", ".#####.", "..###..", "...#...",
                                               "......."}
                                       << 0.5 << 1.0 << QList<int>{13} << QList<double>{20};
        QTest::newRow("corner contact joins") << Rows{"....", ".#..", "..#.", "...."} << 0.5 << 1.0
                                              << QList<int>{2} << QList<double>{8};
        QTest::newRow("gap separates") << Rows{"##.#", "##.#"} << 0.5 << 1.0 << QList<int>{4, 2}
                                       << QList<double>{8, 6};
        QTest::newRow("touching other values") << Rows{"##22", "##22"} << 0.5 << 1.5 << QList<int>{4}
                                               << QList<double>{8};
        QTest::newRow("touching values in range") << Rows{"##22", "##22"} << 0.5 << 2.5 << QList<int>{8}
                                                  << QList<double>{12};
        QTest::newRow("across the edge") << Rows{"##..", "##..", "...."} << 0.5 << 1.0 << QList<int>{4}
                                         << QList<double>{8};
        QTest::newRow("empty field") << Rows{"...", "..."} << 0.5 << 1.0 << QList<int>{} << QList<double>{};
        QTest::newRow("min above max") << Rows{"#.#", "..."} << 1.0 << 0.5 << QList<int>{} << QList<double>{};
        QTest::newRow("min equals max") << Rows{"#2.", "..2"} << 2.0 << 2.0 << QList<int>{2}
                                        << QList<double>{8};
        QTest::newRow("NaN neighbour exposes nothing") << Rows{".n.", ".#.", "..."} << 0.5 << 1.0
                                                       << QList<int>{1} << QList<double>{3};
        QTest::newRow("NaN never joins") << Rows{"nnn", "nnn"} << -1e30 << 1e30 << QList<int>{}
                                         << QList<double>{};
    }

    void regions()
    {
        QFETCH(Rows, rows);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QList<int>, cells);
        QFETCH(QList<double>, perimeters);
        Source h = field(rows);
        QVERIFY(h);
        Result result;
        run(h.get(), min, max, true, result);
        QCOMPARE(result.steps.size(), 1);
        const Summary s = result.summary(0);
        QCOMPARE(s.cells, cells);
        QVERIFY2(s.perimeters.size() == perimeters.size(), qPrintable(list(s.perimeters)));
        for (int i = 0; i < perimeters.size(); ++i) {
            QVERIFY2(close(s.perimeters[i], perimeters[i], 1e-5), qPrintable(list(s.perimeters)));
            QVERIFY2(close(s.areas[i], cells[i], 1e-5), qPrintable(list(s.areas)));
        }
    }

    // Largest first; equal sizes stay in scan order (z rows, x ascending); the start cell
    // leads each region's boundary list.
    void orderAndStartCells()
    {
        Source h = field({"#.##.#", "......", "..#.##"});
        Result result;
        run(h.get(), 0.5, 1.0, true, result);
        QList<QPair<int, int>> starts;
        for (const Seed* seed : result.steps.at(0))
            starts << qMakePair(int(seed->boundaryPoints.first()->x), int(seed->boundaryPoints.first()->z));
        const QList<QPair<int, int>> expected{{2, 0}, {4, 2}, {0, 0}, {5, 0}, {2, 2}};
        QCOMPARE(starts, expected);
        QCOMPARE(result.summary(0).cells, (QList<int>{2, 2, 1, 1, 1}));
    }

    // Boundary cells: the start cell, cells with an outside neighbour (a corner one too) and
    // cells on the edge of the plane, each once; an outside corner neighbour exposes no face.
    void boundaryCells()
    {
        Source h = field({"####", "####", "####", "###."});
        Result result;
        run(h.get(), 0.5, 1.0, true, result);
        QCOMPARE(result.steps.at(0).size(), 1);
        const Seed* seed = result.steps.at(0).first();
        QCOMPARE(seed->cellCount, 15);
        QSet<QPair<int, int>> cells;
        for (const Point* p : seed->boundaryPoints) {
            QVERIFY(p->flag);
            cells.insert(qMakePair(int(p->x), int(p->z)));
        }
        QCOMPARE(cells.size(), seed->boundaryPoints.size());
        QCOMPARE(cells.size(), 12);
        QVERIFY(cells.contains(qMakePair(2, 2)));
        QVERIFY(!cells.contains(qMakePair(1, 1)));
        QVERIFY(!cells.contains(qMakePair(1, 2)));
        QVERIFY(!cells.contains(qMakePair(2, 1)));
        QCOMPARE(seed->edgesX, 8);
        QCOMPARE(seed->edgesZ, 8);
        QVERIFY(close(seed->perimeter, 16, 1e-5));
    }

    // Outline measurement with 1 mm cells: areas in mm^2 equal cell units.
    void outline_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("area");
        QTest::addColumn<double>("perimeter");

        const Rows cell{"...", ".#.", "..."};
        QTest::newRow("single cell") << cell << 0.5 << 1.0 << 0.5 << 2 * root2;
        QTest::newRow("level max") << Rows{"222", "2#2", "222"} << 0.5 << 1.5 << 0.5 << 2 * root2;
        // Crossings a quarter of the way: level min 1.5 from 2 toward 0, level max 1.5 from 1 toward 3.
        QTest::newRow("quarter crossings min") << Rows{"...", ".2.", "..."} << 1.5 << 2.0 << 0.125 << root2;
        QTest::newRow("quarter crossings max") << Rows{"333", "3#3", "333"} << 0.5 << 1.5 << 0.125 << root2;
        QTest::newRow("2x2 block") << Rows{"....", ".##.", ".##.", "...."} << 0.5 << 1.0 << 3.5 << 4 + 2 * root2;
        QTest::newRow("5x5 square") << Rows{".........", ".........", "..#####..", "..#####..", "..#####..",
                                            "..#####..", "..#####..", ".........", "........."}
                                    << 0.5 << 1.0 << 24.5 << 16 + 2 * root2;
        QTest::newRow("one-cell field") << Rows{"#"} << 0.5 << 1.0 << 0.5 << 2 * root2;
        QTest::newRow("block in the field's corner") << Rows{"##..", "##..", "....", "...."} << 0.5 << 1.0 << 3.5
                                                     << 4 + 2 * root2;
        // Crossings toward the outside at 0.75 are moved onto the field's edge.
        QTest::newRow("whole field") << Rows{"###", "###", "###"} << 0.25 << 2.0 << 8.5 << 8 + 2 * root2;
        // 0.0 beyond the field lies in the range: its crossings go onto the edge as well.
        QTest::newRow("whole field, range with 0") << Rows{"333", "333", "333"} << 0.0 << 5.0 << 8.5
                                                   << 8 + 2 * root2;
        // One region through a saddle square (1,1)-(2,2), measured once.
        const double a = 5.0 / 9, b = 5.0 / 8, fa = 4.0 / 9, fb = 3.0 / 8;
        QTest::newRow("saddle") << Rows{"....", ".9..", "..8.", "...."} << 0.5 << 1.0
                                << 1 - a * b + 1.5 * fa * fa + 1.5 * fb * fb
                                << 2 * std::sqrt(a * a + b * b) + 3 * root2 * (fa + fb);
    }

    void outline()
    {
        QFETCH(Rows, rows);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, area);
        QFETCH(double, perimeter);
        // A '9' and an '8' in the saddle field stand for 0.9 and 0.8.
        Source h = series(rows.first().size(), 1, rows.size(), [rows](int x, int, int z, int) {
            const QChar c = rows[z][x];
            return c == QLatin1Char('9') ? 0.9f : c == QLatin1Char('8') ? 0.8f : cellValue(c);
        });
        Result result;
        run(h.get(), min, max, false, result);
        QCOMPARE(result.steps.at(0).size(), 1);
        const Seed* seed = result.steps.at(0).first();
        QVERIFY2(close(seed->area, area, 1e-5), qPrintable(QString::number(seed->area, 'g', 10)));
        QVERIFY2(close(seed->perimeter, perimeter, 1e-5), qPrintable(QString::number(seed->perimeter, 'g', 10)));
    }

    // Cells of 1 mm along x and 2 mm along z.
    void unequalCells()
    {
        const Rows block{"....", ".##.", ".##.", "...."};
        Source h = field(block, 0.1f, 0.2f);
        Result outline;
        run(h.get(), 0.5, 1.0, false, outline);
        QVERIFY(close(outline.summary(0).areas.value(0), 3.5 * 2, 1e-5));
        QVERIFY(close(outline.summary(0).perimeters.value(0), 6 + 2 * std::sqrt(5.0), 1e-5));
        Result stairs;
        run(h.get(), 0.5, 1.0, true, stairs);
        QVERIFY(close(stairs.summary(0).areas.value(0), 8, 1e-5));
        QVERIFY(close(stairs.summary(0).perimeters.value(0), 4 * 1 + 4 * 2, 1e-5));
    }

    // The outline through crossings of a distance field lies within 0.02 cells of the circle
    // (linear interpolation of a distance of curvature 1/10) and cuts it by chords of at most
    // 1.5 cells; each costs area and length well below 0.5 %, so 1 % bounds both.
    void disc()
    {
        const double r = 10;
        Source h = series(25, 1, 25, [r](int x, int, int z, int) {
            return float(r - std::hypot(x - 12.0, z - 12.0));
        });
        Result result;
        run(h.get(), 0.0, 100.0, false, result);
        QCOMPARE(result.steps.at(0).size(), 1);
        const Seed* seed = result.steps.at(0).first();
        const double area = M_PI * r * r, length = 2 * M_PI * r;
        QVERIFY2(std::fabs(seed->area - area) < 0.01 * area, qPrintable(QString::number(seed->area)));
        QVERIFY2(std::fabs(seed->perimeter - length) < 0.01 * length, qPrintable(QString::number(seed->perimeter)));
        // The outline runs inside the circle: chords, never beyond it.
        QVERIFY(seed->area < area);
    }

    // A NaN corner in a measured square makes the outline measures NaN (toward larger
    // indices the border rule would put the crossing on the edge instead).
    void nanCorner()
    {
        Source h = field({".n.", ".#.", "..."});
        Result result;
        run(h.get(), 0.5, 1.0, false, result);
        QCOMPARE(result.steps.at(0).size(), 1);
        QVERIFY(std::isnan(result.steps.at(0).first()->area));
        QVERIFY(std::isnan(result.steps.at(0).first()->perimeter));
    }

    // Smooth fields of steep ridges and a bowl, 1 mm cells. A square whose outside corners lie on both
    // sides of the range cuts each crossing at its own bound, so no area is negative; where every
    // square's outside corners lie on one side, each region is as it always was (bits of cell count,
    // area and perimeter, in order).
    void smoothFields_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<QString>("bits");
        QTest::newRow("ridges, narrow band") << 0 << 0.5 << 0.55 << QString();
        QTest::newRow("ridges, wide band") << 0 << 0.3 << 0.7 << QString();
        QTest::newRow("ridges, below a level") << 0 << -1.0 << 0.45 << QString();
        QTest::newRow("steep ridges, band") << 2 << 0.5 << 0.6 << QString();
        QTest::newRow("slope, band thinner than a cell") << 3 << 0.5 << 0.55 << QString();
        QTest::newRow("bowl, band") << 1 << 0.2 << 0.25 << QString();
        QTest::newRow("ridges, above a level") << 0 << 0.6 << 2.0 << QString("5c81521a58148c37");
        QTest::newRow("bowl, above a level") << 1 << 0.3 << 1e9 << QString("1e6ade43580e6607");
        QTest::newRow("bowl, below a level") << 1 << -1e9 << 0.3 << QString("ecf5dfc3a7197cc1");
    }

    void smoothFields()
    {
        QFETCH(int, kind);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(QString, bits);
        // Periodic ridges without a library call, so the values are the same bits everywhere.
        const auto wave = [](double s) {
            const double f = s - std::floor(s);
            return 1 - 8 * f * (1 - f);
        };
        Source h = series(41, 1, 37, [&](int x, int, int z, int) {
            if (kind == 1)
                return float(((x - 19.5) * (x - 19.5) + (z - 16.25) * (z - 16.25)) / 800);
            if (kind == 3)
                return float(0.54 + 0.06 * (x - z));
            const double steep = kind == 2 ? 4 : 1;
            return float(0.5 + steep * (0.3 * wave(x / 7.0) * wave(z / 5.5) + 0.15 * wave((x + 2 * z) / 9.0)));
        });
        QVERIFY(h);
        Result result;
        run(h.get(), min, max, false, result);
        QVERIFY(!result.steps.at(0).isEmpty());
        quint64 digest = 14695981039346656037ull;
        const auto mix = [&digest](double v) {
            quint64 b;
            std::memcpy(&b, &v, sizeof(b));
            digest = (digest ^ b) * 1099511628211ull;
        };
        for (const Seed* seed : result.steps.at(0)) {
            QVERIFY2(seed->area >= 0, qPrintable(QString("%1 cells: %2").arg(seed->cellCount).arg(seed->area)));
            QVERIFY(seed->perimeter > 0);
            mix(seed->cellCount);
            mix(seed->area);
            mix(seed->perimeter);
        }
        if (!bits.isEmpty())
            QCOMPARE(QString::number(digest, 16), bits);
    }

    // x-y and y-z fields are measured in their own plane with their own cell sizes.
    void otherPlanes_data()
    {
        QTest::addColumn<int>("flat");
        QTest::newRow("x-y") << 2;
        QTest::newRow("y-z") << 0;
    }

    void otherPlanes()
    {
        QFETCH(int, flat);
        // A 2x2 block in a 4x4 plane; in-plane cells 1 mm and 2 mm, 5 mm across the plane.
        const auto inBlock = [](int a, int b) { return a >= 1 && a <= 2 && b >= 1 && b <= 2; };
        Source h = flat == 2 ? series(4, 4, 1, [&](int x, int y, int, int) { return inBlock(x, y) ? 1.f : 0.f; }, 1,
                                       0.1f, 0.2f, 0.5f)
                              : series(1, 4, 4, [&](int, int y, int z, int) { return inBlock(y, z) ? 1.f : 0.f; }, 1,
                                       0.5f, 0.1f, 0.2f);
        Result stairs;
        run(h.get(), 0.5, 1.0, true, stairs);
        QCOMPARE(stairs.summary(0).cells, QList<int>{4});
        QVERIFY(close(stairs.summary(0).perimeters[0], 12, 1e-5));
        QVERIFY(close(stairs.summary(0).areas[0], 8, 1e-5));
        Result outline;
        run(h.get(), 0.5, 1.0, false, outline);
        QVERIFY(close(outline.summary(0).areas[0], 7, 1e-5));
        QVERIFY(close(outline.summary(0).perimeters[0], 6 + 2 * std::sqrt(5.0), 1e-5));
    }

    // Without a flat axis the search uses 26 neighbours; nothing is measured.
    void noFlatAxis_data()
    {
        QTest::addColumn<bool>("discontinuous");
        QTest::newRow("staircase") << true;
        QTest::newRow("outline") << false;
    }

    void noFlatAxis()
    {
        QFETCH(bool, discontinuous);
        Source h = series(4, 4, 4, [](int x, int y, int z, int) {
            return x == y && y == z && x != 2 ? 1.f : 0.f;
        });
        Result result;
        run(h.get(), 0.5, 1.0, discontinuous, result);
        QCOMPARE(result.summary(0).cells, (QList<int>{2, 1}));
        QCOMPARE(result.summary(0).areas, (QList<double>{0, 0}));
        QCOMPARE(result.summary(0).perimeters, (QList<double>{0, 0}));
    }

    // One entry per step, in step order, an empty one for a step without regions.
    void steps()
    {
        // Step s holds s isolated cells along the bottom row.
        Source h = series(8, 1, 3, [](int x, int, int z, int s) { return z == 1 && x % 2 == 0 && x / 2 < s ? 1.f : 0.f; },
                           3);
        Result result;
        run(h.get(), 0.5, 1.0, true, result);
        QCOMPARE(result.steps.size(), 3);
        for (int s = 0; s < 3; ++s)
            QCOMPARE(result.steps.at(s).size(), s);
    }

    // A step offset shifts the stored step analysed; a step beyond the series gives an empty entry.
    void stepOffset()
    {
        Source h = series(6, 1, 1, [](int x, int, int, int s) { return x <= s ? 1.f : 0.f; }, 3);
        h->input.stepOffset = 1;
        Result result;
        run(h.get(), 0.5, 1.0, true, result);
        QCOMPARE(result.steps.size(), 3);
        QCOMPARE(result.summary(0).cells, QList<int>{2});
        QCOMPARE(result.summary(1).cells, QList<int>{3});
        QCOMPARE(result.summary(2).cells, QList<int>{});
    }

    // On its own thread as the dialog runs it; steps read from the file on demand, so the
    // outline measurement must not take the step's element a second time.
    void workerThread()
    {
        const qint64 available = Cache::available();
        const double barrier = Cache::cacheBarrier();
        Cache::setAvailable(64);
        Cache::setCacheBarrier(0.25);
        Source h = series(6, 1, 6, [](int x, int, int z, int s) { return x >= 1 && x <= 2 + s && z >= 1 && z <= 2 ? 1.f : 0.f; },
                           2);
        CacheElement* e = Cache::getElement(h->dataset.get(), 0);
        QVERIFY(e);
        const bool inMemory = e->isInMemory();
        e->release();
        QVERIFY(!inMemory);

        auto* worker = new MarchingSquares2D(h->input, 0.5, 1.0, false);
        QThread thread;
        worker->moveToThread(&thread);
        connect(&thread, &QThread::started, worker, &MarchingSquares2D::process);
        connect(worker, &MarchingSquares2D::finished, &thread, &QThread::quit);
        QSignalSpy finished(worker, &MarchingSquares2D::finished);
        thread.start();
        while (!thread.isFinished())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QCOMPARE(finished.count(), 1);
        Result result;
        result.steps = *worker->getAllVectorSeeds();
        delete worker;
        Cache::setAvailable(available);
        Cache::setCacheBarrier(barrier);

        QCOMPARE(result.steps.size(), 2);
        QCOMPARE(result.summary(0).cells, QList<int>{4});
        QVERIFY(close(result.summary(0).areas[0], 3.5, 1e-5));
        QCOMPARE(result.summary(1).cells, QList<int>{6});
        QVERIFY(close(result.summary(1).areas[0], 5.5, 1e-5));
        QVERIFY(close(result.summary(1).perimeters[0], 6 + 2 * root2, 1e-5));
    }

    // A step the cache reads on demand is read once, in order, into the run's own memory (the
    // element's cursor never moves), and gives bit for bit what the step in memory gives.
    void onDemandMatchesInMemory_data()
    {
        QTest::addColumn<int>("nx");
        QTest::addColumn<int>("ny");
        QTest::addColumn<int>("nz");
        QTest::addColumn<bool>("discontinuous");
        QTest::newRow("x-z outline") << 23 << 1 << 17 << false;
        QTest::newRow("x-z staircase") << 23 << 1 << 17 << true;
        QTest::newRow("y-z outline") << 1 << 19 << 13 << false;
        QTest::newRow("x-y staircase") << 13 << 19 << 1 << true;
        QTest::newRow("no flat axis") << 7 << 6 << 5 << false;
    }

    void onDemandMatchesInMemory()
    {
        QFETCH(int, nx);
        QFETCH(int, ny);
        QFETCH(int, nz);
        QFETCH(bool, discontinuous);
        // Values in [0, 1) with some NaN cells, differing from step to step.
        const auto noise = [](int x, int y, int z, int s) {
            unsigned v = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u ^ unsigned(s) * 2654435761u;
            v = (v ^ (v >> 13)) * 1274126177u;
            return (v & 31u) == 0 ? std::numeric_limits<float>::quiet_NaN() : float((v >> 8) & 0xffff) / 65536.f;
        };
        Source h = series(nx, ny, nz, noise, 2);
        QVERIFY(h);
        const double barrier = Cache::cacheBarrier();
        const auto restore = qScopeGuard([barrier] { Cache::setCacheBarrier(barrier); });
        Cache::setCacheBarrier(1.0);
        Result inMemory;
        run(h.get(), 0.3, 0.7, discontinuous, inMemory);
        Cache::reset();
        Cache::setCacheBarrier(1e-9);
        Result onDemand;
        run(h.get(), 0.3, 0.7, discontinuous, onDemand);

        for (int step = 0; step < 2; ++step) {
            CacheElement* e = Cache::getElement(h->dataset.get(), step);
            QVERIFY(e);
            const bool inOrder = !e->isInMemory() && e->getCursor() && e->getCursor()->nextIndex == 0;
            e->release();
            QVERIFY(inOrder);
        }
        QCOMPARE(onDemand.steps.size(), 2);
        QCOMPARE(inMemory.steps.size(), 2);
        int regions = 0;
        for (int step = 0; step < 2; ++step) {
            const QList<Seed*>& a = inMemory.steps[step];
            const QList<Seed*>& b = onDemand.steps[step];
            QCOMPARE(b.size(), a.size());
            regions += a.size();
            for (int i = 0; i < a.size(); ++i) {
                QCOMPARE(b[i]->cellCount, a[i]->cellCount);
                QCOMPARE(QList<int>({b[i]->edgesX, b[i]->edgesY, b[i]->edgesZ}),
                         QList<int>({a[i]->edgesX, a[i]->edgesY, a[i]->edgesZ}));
                QVERIFY(std::memcmp(&b[i]->area, &a[i]->area, sizeof(double)) == 0);
                QVERIFY(std::memcmp(&b[i]->perimeter, &a[i]->perimeter, sizeof(double)) == 0);
                QCOMPARE(b[i]->boundaryPoints.size(), a[i]->boundaryPoints.size());
                for (int p = 0; p < a[i]->boundaryPoints.size(); ++p) {
                    const Point& u = *a[i]->boundaryPoints[p];
                    const Point& v = *b[i]->boundaryPoints[p];
                    QVERIFY(u.x == v.x && u.y == v.y && u.z == v.z);
                }
            }
        }
        QVERIFY(regions >= 2);
    }

    // A step whose memory cannot be allocated ends the run there: it keeps nothing of that step,
    // ends once, and tells what the step needed. A size beyond any address space is refused unasked.
    void allocationFailure()
    {
        Source h = series(6, 1, 4, [](int x, int, int, int) { return x % 2 ? 1.f : 0.f; }, 3);
        QVERIFY(h);
        QList<quint64> asked;
        MarchingSquares2D::allocationCheck = [&asked](quint64 bytes) {
            asked.append(bytes);
            return asked.size() < 2;
        };
        const auto restore = qScopeGuard([] { MarchingSquares2D::allocationCheck = nullptr; });
        MarchingSquares2D worker(h->input, 0.5, 1.0, true);
        QSignalSpy finished(&worker, &MarchingSquares2D::finished);
        worker.process();
        QCOMPARE(finished.count(), 1);
        // A mark and a value of the run's own for each cell.
        const quint64 step = 6 * 4 * (1 + sizeof(float));
        QCOMPARE(worker.stepBytes(), step);
        QCOMPARE(asked, (QList<quint64>{step, step}));
        QCOMPARE(worker.getMissingBytes(), step);
        Result kept;
        kept.steps = *worker.getAllVectorSeeds();
        QCOMPARE(kept.steps.size(), 1);
        QCOMPARE(kept.summary(0).cells, (QList<int>{4, 4, 4}));

        asked.clear();
        MorphologyInput huge = h->input;
        huge.cells[0] = huge.cells[1] = huge.cells[2] = std::numeric_limits<int>::max();
        MarchingSquares2D beyond(huge, 0.5, 1.0, true);
        QCOMPARE(beyond.stepBytes(), std::numeric_limits<quint64>::max());
        beyond.process();
        QVERIFY(asked.isEmpty());
        QCOMPARE(beyond.getMissingBytes(), std::numeric_limits<quint64>::max());
        QVERIFY(beyond.getAllVectorSeeds()->isEmpty());
    }

    // Memory running out inside a step whose own memory was granted, at each place the region
    // search adds a cell: the run ends once, keeps the earlier steps whole and nothing of that step,
    // gives the step back to the cache, and the next run gives the whole result.
    void growthFailure_data()
    {
        QTest::addColumn<bool>("onDemand");
        QTest::addColumn<bool>("discontinuous");
        QTest::newRow("in memory, outline") << false << false;
        QTest::newRow("on demand, staircase") << true << true;
    }

    void growthFailure()
    {
        QFETCH(bool, onDemand);
        QFETCH(bool, discontinuous);
        Source h = series(7, 1, 5, [](int x, int, int z, int s) { return (x + s) % 3 != 0 && z != 2 ? 1.f : 0.f; }, 2);
        QVERIFY(h);
        const double barrier = Cache::cacheBarrier();
        const auto restore = qScopeGuard([barrier] {
            Cache::setCacheBarrier(barrier);
            MarchingSquares2D::growthCheck = nullptr;
        });
        Cache::setCacheBarrier(onDemand ? 1e-9 : 1.0);
        Result whole;
        run(h.get(), 0.5, 1.0, discontinuous, whole);
        QCOMPARE(whole.steps.size(), 2);
        // A cell is added once per step: the asks up to the end of each step.
        QList<int> asksBefore{0};
        for (int step = 0; step < 2; ++step) {
            int cells = 0;
            for (int c : whole.summary(step).cells)
                cells += c;
            asksBefore.append(asksBefore.last() + cells);
        }

        int asks = 0;
        int failAt = 0;
        MarchingSquares2D::growthCheck = [&]() { return ++asks != failAt; };
        for (failAt = 1; failAt <= asksBefore.last(); ++failAt) {
            asks = 0;
            Result kept;
            {
                MarchingSquares2D worker(h->input, 0.5, 1.0, discontinuous);
                QSignalSpy finished(&worker, &MarchingSquares2D::finished);
                worker.process();
                kept.steps = *worker.getAllVectorSeeds();
                QCOMPARE(finished.count(), 1);
                QVERIFY(worker.isOutOfMemory());
                QCOMPARE(worker.getMissingBytes(), quint64(0));
            }
            const int failedStep = asksBefore[1] < failAt ? 1 : 0;
            QCOMPARE(kept.steps.size(), failedStep);
            for (int step = 0; step < failedStep; ++step) {
                QCOMPARE(kept.summary(step).cells, whole.summary(step).cells);
                QCOMPARE(kept.summary(step).areas, whole.summary(step).areas);
                QCOMPARE(kept.summary(step).perimeters, whole.summary(step).perimeters);
            }
            // No element is left held.
            Cache::reset();
            QCOMPARE(Cache::getElementCount(), 0);
        }

        MarchingSquares2D::growthCheck = nullptr;
        Result again;
        run(h.get(), 0.5, 1.0, discontinuous, again);
        QCOMPARE(again.steps.size(), 2);
        for (int step = 0; step < 2; ++step) {
            QCOMPARE(again.summary(step).cells, whole.summary(step).cells);
            QCOMPARE(again.summary(step).areas, whole.summary(step).areas);
        }
    }

    // A series without cells holds no readable step: nothing to search, no entry, no crash.
    void zeroSizeField()
    {
        TestMessageSink sink;
        Source h = series(0, 1, 3, [](int, int, int, int) { return 1.f; }, 2);
        QVERIFY(h);
        Result result;
        run(h.get(), 0.5, 1.0, false, result);
        QCOMPARE(result.steps.size(), h->dataset->getElementCount());
        for (const QList<Seed*>& step : result.steps)
            QVERIFY(step.isEmpty());
    }

    // Without a dataset there is no step to analyse; a step asked for still keeps its place.
    void noDataset()
    {
        MarchingSquares2D worker(MorphologyInput(), 0.5, 1.0, false);
        QSignalSpy finished(&worker, &MarchingSquares2D::finished);
        worker.process();
        QCOMPARE(finished.count(), 1);
        QVERIFY(worker.getAllVectorSeeds()->isEmpty());
        worker.calculateData2D(0);
        QCOMPARE(worker.getAllVectorSeeds()->size(), 1);
        QVERIFY(worker.getAllVectorSeeds()->first().isEmpty());
    }
};

QTEST_MAIN(TestMarchingSquares2D)
#include "tst_marchingsquares2d.moc"
