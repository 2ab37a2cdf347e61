#include "cache.h"
#include "dataset.h"
#include "dualcontouring3d.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "helddataset.h"
#include "morphologyseries.h"
#include "point.h"
#include "triangle.h"
#include "testsupport.h"

#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <atomic>
#include <vector>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>

#include <csignal>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Fixtures;

namespace {
const float nanValue = std::numeric_limits<float>::quiet_NaN();
const double pi = 3.14159265358979323846;

using Field = std::function<float(int, int, int)>;

// Value v inside the box [x0, x1] x [y0, y1] x [z0, z1] of cell indices, else the field below.
Field box(int x0, int y0, int z0, int x1, int y1, int z1, float v, const Field& below = {})
{
    return [=](int x, int y, int z) {
        if (x >= x0 && x <= x1 && y >= y0 && y <= y1 && z >= z0 && z <= z1)
            return v;
        return below ? below(x, y, z) : 0.f;
    };
}

Field constant(float v)
{
    return [v](int, int, int) { return v; };
}

// Positive inside a ball, the distance to its surface in cells.
Field ball(double cx, double cy, double cz, double radius)
{
    return [=](int x, int y, int z) {
        return float(radius - std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz)));
    };
}

// A fixed irregular field in [0, 1): many small regions with holes and thin parts.
Field noise()
{
    return [](int x, int y, int z) {
        unsigned h = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
        h = (h ^ (h >> 13)) * 1274126177u;
        return float((h >> 8) & 0xffff) / 65536.f;
    };
}

using Series = MorphologySeries;
using Source = std::unique_ptr<Series>;

struct Mesh
{
    // Vertex positions and identities (the shared points) of each triangle.
    QVector<std::array<Point, 3>> triangles;
    QVector<std::array<int, 3>> ids;
    QVector<bool> border;
};

double signedVolume(const Mesh& mesh, const Point& origin)
{
    double sum = 0;
    for (const auto& t : mesh.triangles) {
        const Point p0 = origin.sub(t[0]), p1 = origin.sub(t[1]), p2 = origin.sub(t[2]);
        sum += p1.kreuzProd(p2).scalarProd(p0) / 6;
    }
    return sum;
}

// Every directed edge is matched by its reverse: closed and consistently wound.
QString openEdges(const Mesh& mesh)
{
    QHash<QPair<int, int>, int> edges;
    QHash<int, Point> position;
    for (int t = 0; t < mesh.ids.size(); ++t)
        for (int i = 0; i < 3; ++i) {
            ++edges[qMakePair(mesh.ids[t][i], mesh.ids[t][(i + 1) % 3])];
            position[mesh.ids[t][i]] = mesh.triangles[t][i];
        }
    QStringList open;
    for (auto it = edges.constBegin(); it != edges.constEnd(); ++it) {
        const int back = edges.value(qMakePair(it.key().second, it.key().first));
        const Point a = position[it.key().first], b = position[it.key().second];
        if (back != it.value())
            open << QStringLiteral("(%1 %2 %3)->(%4 %5 %6) x%7 back x%8")
                        .arg(a.x).arg(a.y).arg(a.z).arg(b.x).arg(b.y).arg(b.z).arg(it.value()).arg(back);
    }
    return open.join(QStringLiteral("; "));
}

bool near(double a, double b, double tolerance)
{
    return std::fabs(a - b) <= tolerance;
}

QString list(const QList<double>& values)
{
    QStringList out;
    for (double v : values)
        out << QString::number(v, 'g', 12);
    return out.join(QStringLiteral(", "));
}

// The single-cell cube edge: the fit is pulled from the crossings toward the mass point.
const double cellEdge = 2 * (0.5 + 0.01 / 6) / 1.01;

// One STL file read back.
struct Stl
{
    QStringList lines;
    QVector<Point> normals;
    std::vector<std::array<Point, 3>> facets;
    QString error;
};

Point parseVector(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() != 3)
        return Point(nanValue, nanValue, nanValue);
    return Point(parts[0].toDouble(), parts[1].toDouble(), parts[2].toDouble());
}

Stl readStl(const QString& path)
{
    Stl stl;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        stl.error = "cannot open";
        return stl;
    }
    const QString text = QString::fromLatin1(file.readAll());
    if (!text.endsWith(QLatin1Char('\n'))) {
        stl.error = "no final line feed";
        return stl;
    }
    stl.lines = text.left(text.size() - 1).split(QLatin1Char('\n'));
    const QStringList& l = stl.lines;
    if (l.size() < 2 || l.first() != "solid FILENAME" || l.last() != "endsolid FILENAME" || (l.size() - 2) % 7) {
        stl.error = "frame";
        return stl;
    }
    for (int i = 1; i + 7 <= l.size() - 1; i += 7) {
        if (!l[i].startsWith(" facet normal ") || l[i + 1] != "  outer loop" || l[i + 5] != "  endloop"
            || l[i + 6] != " endfacet") {
            stl.error = QStringLiteral("facet at line %1").arg(i + 1);
            return stl;
        }
        stl.normals.append(parseVector(l[i].mid(14)));
        std::array<Point, 3> facet;
        for (int v = 0; v < 3; ++v) {
            if (!l[i + 2 + v].startsWith("   vertex ")) {
                stl.error = QStringLiteral("vertex at line %1").arg(i + 3 + v);
                return stl;
            }
            facet[v] = parseVector(l[i + 2 + v].mid(10));
        }
        stl.facets.push_back(facet);
    }
    return stl;
}

} // namespace

Q_DECLARE_METATYPE(Field)

class TestDualContouring3D : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int files = 0;

    // A native series of value(x, y, z) per step; cell sizes in cm.
    Source series(int nx, int ny, int nz, const QList<Field>& steps, float dx = 0.1f, float dy = 0.1f,
                   float dz = 0.1f)
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        QVector<QVector<float>> values;
        QVector<float> times;
        for (int s = 0; s < steps.size(); ++s) {
            QVector<float> v;
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x)
                        v.append(steps[s](x, y, z));
            values.append(v);
            times.append(0.5f * float(s));
        }
        writeFile(folder + "/run.conc", nativeData(nx, ny, nz, times, values));
        writeFile(folder + "/run.geoF", nativeGeometry(nx, ny, nz, dx, dy, dz));
        auto source = std::make_unique<Series>(folder + "/run.conc");
        if (!source->dataset)
            return nullptr;
        source->input.outputFolder = outputFolder;
        return source;
    }

    Source field(int nx, int ny, int nz, const Field& f) { return series(nx, ny, nz, {f}); }

    struct Result
    {
        QList<QList<double>> surfaces;
        QList<QList<double>> volumes;
    };

    static Result run(const Series* h, double min, double max, bool fixed, bool writeSTL = false)
    {
        DualContouring3D worker(h->input, min, max, fixed, writeSTL);
        QSignalSpy finished(&worker, &DualContouring3D::finished);
        worker.process();
        // A run that does not end exactly once yields nothing, which every check notices.
        if (finished.count() != 1)
            return Result();
        return Result{*worker.getSurfaceResults(), *worker.getVolumeResults()};
    }

    // The triangles of each region of step 0, copied before the step is released.
    static QList<Mesh> meshes(const Series* h, double min, double max, bool fixed)
    {
        DualContouring3D worker(h->input, min, max, fixed, false);
        QList<Mesh> out;
        if (!worker.prepareStep(0))
            return out;
        worker.searchRegions();
        // The shared points, numbered: they are gone once the step is released.
        QHash<const Point*, int> numbers;
        const auto number = [&numbers](const Point* p) {
            return numbers.insert(p, numbers.value(p, numbers.size())).value();
        };
        for (const QList<Triangle*>& region : worker.getRegionTriangles()) {
            Mesh m;
            for (const Triangle* t : region) {
                m.triangles.append({*t->points[0], *t->points[1], *t->points[2]});
                m.ids.append({number(t->points[0]), number(t->points[1]), number(t->points[2])});
                m.border.append(t->getIsBorder());
            }
            out.append(m);
        }
        worker.releaseStep();
        return out;
    }

    // Everything a run gives, down to the bits: per step the surfaces and volumes, every triangle's
    // vertices, shared points and border flag, and the STL file; and whether some step's fields
    // covered less than the whole volume.
    struct Outcome
    {
        QVector<quint64> bits;
        QList<QByteArray> stl;
        bool restricted = false;
    };

    static quint64 bitsOf(double v)
    {
        quint64 b;
        std::memcpy(&b, &v, sizeof(b));
        return b;
    }

    Outcome outcome(const Series* h, double min, double max, bool fixed, bool whole, bool cellByCell = false)
    {
        MorphologyInput input = h->input;
        input.outputFolder = dir.filePath(QStringLiteral("outcome%1").arg(++files));
        DualContouring3D worker(input, min, max, fixed, true);
        worker.setWholeVolume(whole);
        worker.setCellByCell(cellByCell);
        Outcome o;
        const int steps = h->dataset->getElementCount();
        for (int step = 0; step < steps; ++step) {
            if (!worker.prepareStep(step)) {
                o.bits.append(quint64(-1));
                continue;
            }
            for (int axis = 0; axis < 3; ++axis)
                o.restricted = o.restricted || worker.coveredLow(axis) != 0
                    || worker.coveredHigh(axis) != h->input.cells[axis] - 1;
            worker.searchRegions();
            QHash<const Point*, int> numbers;
            for (const QList<Triangle*>& region : worker.getRegionTriangles()) {
                o.bits.append(quint64(region.size()));
                for (const Triangle* t : region) {
                    for (const Point* p : t->points) {
                        o.bits << bitsOf(p->x) << bitsOf(p->y) << bitsOf(p->z) << quint64(p->flag);
                        o.bits.append(quint64(numbers.insert(p, numbers.value(p, numbers.size())).value()));
                    }
                    o.bits.append(quint64(t->getIsBorder()));
                }
            }
            worker.releaseStep();
        }
        for (int step = 0; step < steps; ++step)
            worker.calculateData3D(step);
        for (const auto* results : {worker.getSurfaceResults(), worker.getVolumeResults()})
            for (const QList<double>& step : *results) {
                o.bits.append(quint64(step.size()));
                for (double v : step)
                    o.bits.append(bitsOf(v));
            }
        for (int step = 0; step < steps; ++step) {
            QFile file(worker.stlFileName(step));
            o.stl.append(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
        }
        return o;
    }

    // The STL folder of the series made next.
    QString outputFolder;

    QString stlFolder(const QString& name)
    {
        const QString parent = dir.filePath(name);
        QDir().mkpath(parent);
        outputFolder = parent + "/STL_Files";
        return outputFolder;
    }

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }
    void cleanup()
    {
        DualContouring3D::allocationCheck = nullptr;
        Cache::reset();
    }

    // Cell sizes of 1 mm, so mm^2 and mm^3 equal cell units.
    void measures_data()
    {
        QTest::addColumn<int>("nx");
        QTest::addColumn<int>("ny");
        QTest::addColumn<int>("nz");
        QTest::addColumn<Field>("values");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QList<double>>("surfaces");
        QTest::addColumn<QList<double>>("volumes");

        const Field cell = box(2, 2, 2, 2, 2, 2, 1);
        QTest::newRow("single cell") << 5 << 5 << 5 << cell << 0.5 << 1.5 << true
                                     << QList<double>{6 * cellEdge * cellEdge}
                                     << QList<double>{cellEdge * cellEdge * cellEdge};
        QTest::newRow("single cell, range on its value")
            << 5 << 5 << 5 << cell << 1.0 << 1.0 << true << QList<double>{0} << QList<double>{0};
        // On the value the surface runs through the centres of the outer cells.
        // A slab over the whole of x and y: closed at 1.5 on the domain faces, at 3.5 above.
        QTest::newRow("slab at the border") << 4 << 4 << 5 << box(0, 0, 0, 3, 3, 1, 1) << 0.5 << 1.5 << true
                                            << QList<double>{64} << QList<double>{32};
        QTest::newRow("full field fixed") << 3 << 4 << 5 << constant(1) << 0.5 << 1.5 << true
                                          << QList<double>{94} << QList<double>{60};
        QTest::newRow("full field periodic") << 3 << 4 << 5 << constant(1) << 0.5 << 1.5 << false
                                             << QList<double>{0} << QList<double>{60};
        QTest::newRow("one cell thick") << 4 << 3 << 1 << constant(1) << 0.5 << 1.5 << true
                                        << QList<double>{38} << QList<double>{12};
        QTest::newRow("single-cell field") << 1 << 1 << 1 << constant(7) << 7.0 << 7.0 << true
                                           << QList<double>{6} << QList<double>{1};
        QTest::newRow("empty field") << 4 << 4 << 4 << constant(0) << 0.5 << 1.5 << true << QList<double>{0}
                                     << QList<double>{0};
        QTest::newRow("min above max") << 5 << 5 << 5 << cell << 1.5 << 0.5 << true << QList<double>{0}
                                       << QList<double>{0};
        QTest::newRow("all NaN") << 3 << 3 << 3 << constant(nanValue) << -1e30 << 1e30 << false << QList<double>{0}
                                 << QList<double>{0};
        QTest::newRow("NaN range") << 3 << 3 << 3 << constant(1) << double(nanValue) << 2.0 << true
                                   << QList<double>{0} << QList<double>{0};
    }

    void measures()
    {
        QFETCH(int, nx);
        QFETCH(int, ny);
        QFETCH(int, nz);
        QFETCH(Field, values);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(bool, fixed);
        QFETCH(QList<double>, surfaces);
        QFETCH(QList<double>, volumes);
        Source h = field(nx, ny, nz, values);
        QVERIFY(h);
        const Result r = run(h.get(), min, max, fixed);
        QCOMPARE(r.surfaces.size(), 1);
        QCOMPARE(r.volumes.size(), 1);
        QVERIFY2(r.surfaces[0].size() == surfaces.size(), qPrintable(list(r.surfaces[0])));
        QVERIFY2(r.volumes[0].size() == volumes.size(), qPrintable(list(r.volumes[0])));
        for (int i = 0; i < surfaces.size(); ++i) {
            QVERIFY2(near(r.surfaces[0][i], surfaces[i], 1e-9), qPrintable(list(r.surfaces[0])));
            QVERIFY2(near(r.volumes[0][i], volumes[i], 1e-9), qPrintable(list(r.volumes[0])));
        }
    }

    // Regions come in scan order, z slowest and x fastest: the far-right single cell first.
    void scanOrder()
    {
        Source h = field(8, 4, 7, box(6, 1, 1, 6, 1, 1, 1, box(1, 1, 4, 2, 2, 5, 1)));
        QVERIFY(h);
        const Result r = run(h.get(), 0.5, 1.5, true);
        QCOMPARE(r.volumes.value(0).size(), 2);
        QVERIFY2(near(r.volumes[0][0], std::pow(cellEdge, 3), 1e-9), qPrintable(list(r.volumes[0])));
        QVERIFY2(r.volumes[0][1] > 4, qPrintable(list(r.volumes[0])));
        QVERIFY2(near(r.surfaces[0][0], 6 * cellEdge * cellEdge, 1e-9), qPrintable(list(r.surfaces[0])));
    }

    // A field deeper than 64 planes and not square: the step's memory read directly gives what reading it
    // value by value gives, bit for bit; regions still come in scan order where plane 63 meets plane 64.
    void deepFieldInMemoryAndOnDemand()
    {
        Source ordered = field(7, 5, 70, box(5, 3, 63, 5, 3, 63, 1, box(0, 0, 64, 1, 1, 65, 1)));
        QVERIFY(ordered);
        const Result r = run(ordered.get(), 0.5, 1.5, true);
        QCOMPARE(r.volumes.value(0).size(), 2);
        QVERIFY2(near(r.volumes[0][0], std::pow(cellEdge, 3), 1e-9), qPrintable(list(r.volumes[0])));

        const Field deepNoise = [](int x, int y, int z) {
            unsigned v = unsigned(x) * 73856093u ^ unsigned(y) * 19349663u ^ unsigned(z) * 83492791u;
            v = (v ^ (v >> 13)) * 1274126177u;
            return float((v >> 8) & 0xffff) / 65536.f;
        };
        Field f = box(1, 1, 66, 1, 1, 66, 1, box(5, 3, 64, 5, 3, 64, 1, box(0, 0, 63, 1, 1, 63, 1, deepNoise)));
        Source h = field(7, 5, 70, f);
        QVERIFY(h);
        Cache::setCacheBarrier(1.0);
        const Result inMemory = run(h.get(), 0.9, 1.5, false);
        Cache::reset();
        Cache::setCacheBarrier(1e-9);
        const Result onDemand = run(h.get(), 0.9, 1.5, false);
        Cache::reset();
        Cache::setCacheBarrier(0.125);
        QCOMPARE(inMemory.volumes.value(0).size(), onDemand.volumes.value(0).size());
        QVERIFY(inMemory.volumes.value(0).size() > 3);
        for (int i = 0; i < inMemory.volumes[0].size(); ++i) {
            QVERIFY(std::memcmp(&inMemory.volumes[0][i], &onDemand.volumes[0][i], sizeof(double)) == 0);
            QVERIFY(std::memcmp(&inMemory.surfaces[0][i], &onDemand.surfaces[0][i], sizeof(double)) == 0);
        }
    }

    // Face contact joins cells; edge and corner contact, gaps and NaN do not.
    void regionCount_data()
    {
        QTest::addColumn<int>("nx");
        QTest::addColumn<Field>("values");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<int>("regions");

        QTest::newRow("two blocks face to face") << 6 << box(1, 1, 1, 2, 2, 2, 1, box(3, 1, 1, 4, 2, 2, 2)) << 1.0
                                                 << 2.0 << true << 1;
        QTest::newRow("other value beside") << 6 << box(1, 1, 1, 2, 2, 2, 1, box(3, 1, 1, 4, 2, 2, 2)) << 0.5
                                            << 1.5 << true << 1;
        QTest::newRow("two blocks touching at an edge")
            << 6 << box(1, 1, 1, 2, 2, 2, 1, box(3, 3, 1, 4, 4, 2, 1)) << 0.5 << 1.5 << true << 2;
        QTest::newRow("two blocks touching at a corner")
            << 6 << box(1, 1, 1, 2, 2, 2, 1, box(3, 3, 3, 4, 4, 4, 1)) << 0.5 << 1.5 << true << 2;
        QTest::newRow("NaN between") << 6 << box(1, 2, 2, 1, 2, 2, 1, box(2, 2, 2, 2, 2, 2, nanValue, box(3, 2, 2, 3, 2, 2, 1)))
                                     << 0.5 << 1.5 << true << 2;
        const Field ends = box(0, 2, 2, 0, 2, 2, 1, box(5, 2, 2, 5, 2, 2, 1));
        QTest::newRow("ends fixed") << 6 << ends << 0.5 << 1.5 << true << 2;
        QTest::newRow("ends periodic") << 6 << ends << 0.5 << 1.5 << false << 1;
    }

    void regionCount()
    {
        QFETCH(int, nx);
        QFETCH(Field, values);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(bool, fixed);
        QFETCH(int, regions);
        Source h = field(nx, 6, 6, values);
        QVERIFY(h);
        const Result r = run(h.get(), min, max, fixed);
        QCOMPARE(r.volumes.size(), 1);
        QCOMPARE(r.volumes[0].size(), regions);
        QCOMPARE(r.surfaces[0].size(), regions);
        for (double v : r.volumes[0])
            QVERIFY2(v > 0, qPrintable(list(r.volumes[0])));
    }

    // Every region's surface is closed and wound outward: each directed edge is matched by its
    // reverse, the enclosed volume does not depend on the origin, and it is the engine's volume.
    // Where dropped slivers leave T-junctions (irregular fields) only the volume shows closure.
    void closedSurfaces_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<Field>("values");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<bool>("edgesMatch");
        // Centre of a convex region, whose normals must all point away from it; -1: not convex.
        QTest::addColumn<double>("centre");

        QTest::newRow("single cell") << 5 << box(2, 2, 2, 2, 2, 2, 1) << 0.5 << 1.5 << true << true << 4.0;
        QTest::newRow("cube") << 7 << box(2, 2, 2, 4, 4, 4, 1) << 0.5 << 1.5 << true << true << 5.0;
        QTest::newRow("cube on its value") << 7 << box(2, 2, 2, 4, 4, 4, 1) << 1.0 << 1.0 << true << true << -1.0;
        QTest::newRow("sphere") << 16 << ball(7.5, 7.5, 7.5, 6) << 0.0 << 100.0 << true << true << 9.5;
        QTest::newRow("block at the border") << 5 << box(0, 0, 0, 1, 1, 1, 1) << 0.5 << 1.5 << true << true << -1.0;
        QTest::newRow("block across the periodic border")
            << 5 << box(0, 0, 0, 1, 1, 1, 1, box(4, 0, 0, 4, 1, 1, 1)) << 0.5 << 1.5 << false << true << -1.0;
        QTest::newRow("blocks touching at an edge")
            << 6 << box(1, 1, 1, 2, 2, 2, 1, box(3, 3, 1, 4, 4, 2, 1)) << 0.5 << 1.5 << true << true << -1.0;
        QTest::newRow("NaN inside a block") << 6 << box(2, 2, 2, 2, 2, 2, nanValue, box(1, 1, 1, 3, 3, 3, 1))
                                            << 0.5 << 1.5 << true << true << -1.0;
        QTest::newRow("irregular fixed") << 9 << noise() << 0.35 << 0.75 << true << false << -1.0;
        QTest::newRow("irregular periodic") << 9 << noise() << 0.35 << 0.75 << false << false << -1.0;
    }

    void closedSurfaces()
    {
        QFETCH(int, n);
        QFETCH(Field, values);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(bool, fixed);
        QFETCH(bool, edgesMatch);
        QFETCH(double, centre);
        Source h = field(n, n, n, values);
        QVERIFY(h);
        const QList<Mesh> regions = meshes(h.get(), min, max, fixed);
        const Result r = run(h.get(), min, max, fixed);
        QVERIFY(!regions.isEmpty());
        QCOMPARE(r.volumes[0].size(), regions.size());
        for (int i = 0; i < regions.size(); ++i) {
            const Mesh& m = regions[i];
            QVERIFY2(!m.triangles.isEmpty(), qPrintable(QString::number(i)));
            if (edgesMatch) {
                const QString open = openEdges(m);
                QVERIFY2(open.isEmpty(), qPrintable(open.left(400)));
            }
            const double volume = signedVolume(m, Point());
            QVERIFY2(volume > 0, qPrintable(QString::number(volume)));
            for (const Point& origin : {Point(13.7, -21.1, 5.3), Point(-4, 9.5, -30)})
                QVERIFY(near(signedVolume(m, origin), volume, 1e-9 * (1 + volume)));
            QVERIFY(near(r.volumes[0][i], volume, 1e-9 * (1 + volume)));
            if (centre < 0)
                continue;
            const Point c(centre, centre, centre);
            for (const auto& t : m.triangles) {
                const Point normal = t[0].sub(t[1]).kreuzProd(t[0].sub(t[2]));
                const Point mid((t[0].x + t[1].x + t[2].x) / 3, (t[0].y + t[1].y + t[2].y) / 3,
                                (t[0].z + t[1].z + t[2].z) / 3);
                QVERIFY(normal.scalarProd(c.sub(mid)) > 0);
            }
        }
    }

    // A smooth ball of radius 6 cells: the crossings interpolate the distance field linearly,
    // off by about h^2 / (8 R) = 0.02 cells, and the facets chord the curvature between points
    // about a cell apart (sagitta about 0.02 cells). Under 0.04 cells of radius in all: 2 % of
    // the volume (3 dR / R) and 1.4 % of the area (2 dR / R); a crossing or winding fault is far
    // beyond that.
    void sphere()
    {
        const double radius = 6;
        Source h = field(16, 16, 16, ball(7.5, 7.5, 7.5, radius));
        QVERIFY(h);
        const Result r = run(h.get(), 0, 100, true);
        QCOMPARE(r.volumes[0].size(), 1);
        const double volume = 4.0 / 3.0 * pi * radius * radius * radius;
        const double area = 4 * pi * radius * radius;
        QVERIFY2(std::fabs(r.volumes[0][0] / volume - 1) < 0.02, qPrintable(list(r.volumes[0])));
        QVERIFY2(std::fabs(r.surfaces[0][0] / area - 1) < 0.014, qPrintable(list(r.surfaces[0])));
    }

    // As the dialog runs it: on a thread of its own, ending with one finished().
    void onThread()
    {
        Source h = field(4, 4, 4, constant(1));
        QVERIFY(h);
        auto* worker = new DualContouring3D(h->input, 0.5, 1.5, true, false);
        QThread thread;
        worker->moveToThread(&thread);
        QSignalSpy finished(worker, &DualContouring3D::finished);
        connect(&thread, &QThread::started, worker, &DualContouring3D::process);
        connect(worker, &DualContouring3D::finished, &thread, &QThread::quit);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), hangLimitMs);
        QCOMPARE(finished.count(), 1);
        QCOMPARE(worker->getVolumeResults()->size(), 1);
        QVERIFY(near(worker->getVolumeResults()->at(0).value(0), 64, 1e-9));
        delete worker;
    }

    // Areas scale each edge vector by the cell sizes of its axis; volumes by their product.
    void cellSizes()
    {
        Source h = series(3, 4, 5, {constant(1)}, 0.1f, 0.2f, 0.05f);
        QVERIFY(h);
        const Result r = run(h.get(), 0.5, 1.5, true);
        // 3 x 8 x 2.5 mm.
        QVERIFY2(near(r.volumes[0].value(0), 60, 1e-6), qPrintable(list(r.volumes[0])));
        QVERIFY2(near(r.surfaces[0].value(0), 2 * (3 * 8 + 8 * 2.5 + 3 * 2.5), 1e-6), qPrintable(list(r.surfaces[0])));

        Point a(0, 0, 0), b(1, 0, 0), c(0, 1, 1);
        Triangle t(&a, &b, &c);
        QVERIFY(near(t.getSurface(), 0.5 * std::sqrt(2.0), 1e-12));
        QVERIFY(near(t.getSurface(2, 3, 4), 0.5 * std::sqrt(36.0 + 64.0), 1e-12));
    }

    // Periodic closing faces are border triangles only where the region goes on across.
    void borderTriangles()
    {
        Source h = field(4, 4, 4, constant(1));
        QVERIFY(h);
        for (const bool fixed : {true, false}) {
            const QList<Mesh> regions = meshes(h.get(), 0.5, 1.5, fixed);
            QCOMPARE(regions.size(), 1);
            QCOMPARE(regions[0].triangles.size(), 6 * 16 * 2);
            for (bool border : regions[0].border)
                QCOMPARE(border, !fixed);
        }

        // A bar through the periodic x boundary: its closing squares at x = 1.5 and 6.5 are
        // left out of the surface; a block whose far side has nothing in range keeps them.
        Source bar = field(5, 5, 5, box(0, 1, 1, 4, 3, 3, 1));
        QVERIFY(bar);
        double closing = 0;
        for (const auto& t : meshes(bar.get(), 0.5, 1.5, true).value(0).triangles) {
            const bool onBoundary = [&t](double x) {
                return near(t[0].x, x, 1e-9) && near(t[1].x, x, 1e-9) && near(t[2].x, x, 1e-9);
            }(t[0].x < 4 ? 1.5 : 6.5);
            if (onBoundary)
                closing += 0.5 * t[0].sub(t[1]).kreuzProd(t[0].sub(t[2])).getBetrag();
        }
        QVERIFY(closing > 2 * 4);
        const double fixedSurface = run(bar.get(), 0.5, 1.5, true).surfaces[0].value(0);
        const double periodicSurface = run(bar.get(), 0.5, 1.5, false).surfaces[0].value(0);
        QVERIFY2(near(periodicSurface, fixedSurface - closing, 1e-9),
                 qPrintable(QStringLiteral("%1 %2 %3").arg(fixedSurface).arg(periodicSurface).arg(closing)));

        Source block = field(5, 5, 5, box(0, 1, 1, 1, 3, 3, 1));
        QVERIFY(block);
        const Result fixedBlock = run(block.get(), 0.5, 1.5, true);
        const Result periodicBlock = run(block.get(), 0.5, 1.5, false);
        QCOMPARE(periodicBlock.surfaces, fixedBlock.surfaces);
        QCOMPARE(periodicBlock.volumes, fixedBlock.volumes);
    }

    // Regions meeting at an edge share the points of their common cubes.
    void sharedPoints()
    {
        Source h = field(6, 6, 6, box(1, 1, 1, 2, 2, 2, 1, box(3, 3, 1, 4, 4, 2, 1)));
        QVERIFY(h);
        DualContouring3D worker(h->input, 0.5, 1.5, true, false);
        QVERIFY(worker.prepareStep(0));
        worker.searchRegions();
        const QList<QList<Triangle*>>& regions = worker.getRegionTriangles();
        QCOMPARE(regions.size(), 2);
        QSet<const Point*> first;
        for (const Triangle* t : regions[0])
            first << t->points[0] << t->points[1] << t->points[2];
        int shared = 0;
        QSet<const Point*> second;
        for (const Triangle* t : regions[1])
            second << t->points[0] << t->points[1] << t->points[2];
        for (const Point* p : second)
            shared += first.contains(p) ? 1 : 0;
        // The three cubes along the common edge.
        QCOMPARE(shared, 3);
        worker.releaseStep();
    }

    // One entry per step in step order; steps beyond the data after the offset have none.
    void steps()
    {
        Source h = series(5, 5, 5, {box(2, 2, 2, 2, 2, 2, 1), constant(1), constant(0)});
        QVERIFY(h);
        Result r = run(h.get(), 0.5, 1.5, true);
        QCOMPARE(r.volumes.size(), 3);
        QVERIFY(near(r.volumes[0].value(0), std::pow(cellEdge, 3), 1e-9));
        QCOMPARE(r.volumes[1].size(), 1);
        QVERIFY2(near(r.volumes[1][0], 125, 1e-9) && near(r.surfaces[1].value(0), 150, 1e-9), qPrintable(list(r.volumes[1])));
        QCOMPARE(r.volumes[2], QList<double>{0});
        QCOMPARE(r.surfaces[2], QList<double>{0});

        h->input.stepOffset = 1;
        r = run(h.get(), 0.5, 1.5, true);
        QCOMPARE(r.volumes.size(), 3);
        QCOMPARE(r.surfaces.size(), 3);
        QVERIFY(near(r.volumes[0].value(0), 125, 1e-9));
        QCOMPARE(r.volumes[1], QList<double>{0});
        QVERIFY(r.volumes[2].isEmpty() && r.surfaces[2].isEmpty());
    }

    // The fields of a step cover only where the range's values are, when a summary of the step shows
    // that is a small part of it; the results are those of the whole volume, bit for bit.
    void restrictedMatchesWhole_data()
    {
        QTest::addColumn<int>("nx");
        QTest::addColumn<int>("ny");
        QTest::addColumn<int>("nz");
        QTest::addColumn<QList<Field>>("steps");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<bool>("restricted");

        const Field low = box(0, 0, 0, 0, 0, 0, 2, box(0, 0, 0, 2, 1, 1, 1));
        const Field high = box(7, 6, 5, 9, 8, 7, 2, box(1, 1, 1, 2, 2, 2, 1));
        const Field across = box(0, 3, 3, 1, 4, 4, 1, box(9, 3, 3, 9, 4, 4, 1));
        const Field corners = box(0, 0, 0, 0, 1, 1, 5, box(9, 8, 7, 9, 8, 7, 5, box(4, 4, 4, 5, 5, 5, 6)));
        const Field disjoint = box(1, 1, 1, 2, 2, 2, 3, box(12, 10, 9, 13, 12, 11, 3, box(5, 12, 2, 6, 13, 3, 4)));
        const Field nanBeside = box(3, 3, 3, 3, 3, 3, nanValue, box(2, 2, 2, 4, 4, 4, 1));
        // Every value distinct: only the blocks' least and greatest values tell where a range is.
        const auto rough = [](const Field& f) {
            const Field n = noise();
            return Field([f, n](int x, int y, int z) { return f(x, y, z) + 1e-3f * n(x, y, z); });
        };
        const Field smoothLow = rough(ball(5.5, 6.5, 4.5, 3.5));
        const Field smoothHigh = rough(ball(21, 22, 23, 4));
        const Field smoothFaces = rough(ball(1, 0.5, 2, 4));
        for (const bool fixed : {true, false}) {
            const char* side = fixed ? "fixed" : "periodic";
            const auto row = [side](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(side))));
            };
            row("block on the low faces") << 10 << 9 << 8 << QList<Field>{low} << 0.5 << 1.5 << fixed << true;
            row("block on the high faces") << 10 << 9 << 8 << QList<Field>{high} << 2.0 << 2.0 << fixed << true;
            row("block across the x faces") << 10 << 9 << 8 << QList<Field>{across} << 0.5 << 1.5 << fixed << true;
            row("cells in opposite corners") << 10 << 9 << 8 << QList<Field>{corners} << 4.5 << 5.5 << fixed << false;
            row("one plane") << 12 << 10 << 1 << QList<Field>{box(2, 2, 0, 4, 5, 0, 1)} << 1.0 << 1.0 << fixed << true;
            row("two planes on the far side") << 12 << 10 << 2 << QList<Field>{box(9, 1, 0, 11, 3, 1, 1)} << 1.0
                                              << 1.0 << fixed << true;
            row("nothing in range") << 10 << 9 << 8 << QList<Field>{high} << 5.0 << 6.0 << fixed << true;
            row("NaN range") << 10 << 9 << 8 << QList<Field>{high} << double(nanValue) << 2.0 << fixed << true;
            row("range above its min") << 10 << 9 << 8 << QList<Field>{high} << 2.5 << 1.5 << fixed << true;
            row("everything in range") << 10 << 9 << 8 << QList<Field>{high} << -1.0 << 3.0 << fixed << false;
            row("several parts of one range") << 16 << 16 << 16 << QList<Field>{disjoint} << 3.0 << 4.0 << fixed << true;
            row("NaN beside the region") << 10 << 10 << 10 << QList<Field>{nanBeside} << 0.5 << 1.5 << fixed << true;
            row("smooth field, shell") << 24 << 24 << 24 << QList<Field>{smoothLow} << 0.35 << 2.65 << fixed << true;
            row("smooth field on the high faces") << 24 << 24 << 24 << QList<Field>{smoothHigh} << -0.7 << 9.0 << fixed
                                                  << true;
            row("smooth field on the low faces") << 24 << 20 << 16 << QList<Field>{smoothFaces} << 0.3 << 9.0 << fixed
                                                 << true;
            row("steps in other places") << 10 << 9 << 8 << QList<Field>{low, high, across} << 0.5 << 1.5 << fixed
                                         << true;
        }
    }

    void restrictedMatchesWhole()
    {
        QFETCH(int, nx);
        QFETCH(int, ny);
        QFETCH(int, nz);
        QFETCH(QList<Field>, steps);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(bool, fixed);
        QFETCH(bool, restricted);
        Source h = series(nx, ny, nz, steps);
        QVERIFY(h);
        const Outcome whole = outcome(h.get(), min, max, fixed, true);
        const Outcome part = outcome(h.get(), min, max, fixed, false);
        QVERIFY(!whole.restricted);
        QCOMPARE(part.restricted, restricted);
        QCOMPARE(part.bits.size(), whole.bits.size());
        for (int i = 0; i < whole.bits.size(); ++i)
            QVERIFY2(part.bits[i] == whole.bits[i], qPrintable(QStringLiteral("entry %1 of %2").arg(i).arg(whole.bits.size())));
        QCOMPARE(part.stl, whole.stl);
        // Something to compare where the range finds cells.
        QCOMPARE(whole.stl.value(0).isEmpty(), min == 5.0 || std::isnan(min) || min > max);
    }

    // Points fitted and triangles made over the cores, with regions searched on bits of the cells in
    // range, give what one thread gives cell by cell, bits, shared points, border flags and STL files
    // alike; also for regions that go on across the 64 planes a word of bits holds, and wrap around.
    void parallelMatchesCellByCell_data()
    {
        restrictedMatchesWhole_data();
        for (const bool fixed : {true, false}) {
            const char* side = fixed ? "fixed" : "periodic";
            const auto row = [side](const char* name) -> QTestData& {
                return QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(name), QLatin1String(side))));
            };
            row("region with holes across words") << 40 << 36 << 72 << QList<Field>{noise()} << 0.0 << 0.98 << fixed
                                                  << false;
            row("ball across words") << 44 << 44 << 72 << QList<Field>{ball(21.5, 20.5, 35.5, 20)} << 0.0 << 100.0
                                     << fixed << false;
        }
    }

    void parallelMatchesCellByCell()
    {
        QFETCH(int, nx);
        QFETCH(int, ny);
        QFETCH(int, nz);
        QFETCH(QList<Field>, steps);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(bool, fixed);
        Source h = series(nx, ny, nz, steps);
        QVERIFY(h);
        for (const bool whole : {false, true}) {
            const Outcome single = outcome(h.get(), min, max, fixed, whole, true);
            const Outcome parallel = outcome(h.get(), min, max, fixed, whole, false);
            QCOMPARE(parallel.bits.size(), single.bits.size());
            for (int i = 0; i < single.bits.size(); ++i)
                QVERIFY2(parallel.bits[i] == single.bits[i],
                         qPrintable(QStringLiteral("entry %1 of %2").arg(i).arg(single.bits.size())));
            QCOMPARE(parallel.stl, single.stl);
        }
    }

    // A step the cache cannot hold is read on demand: the run reads it once into memory of its own and
    // gives what it gives with the step in memory, the restricted box included, bit for bit.
    void onDemandMatchesInMemory_data() { restrictedMatchesWhole_data(); }

    void onDemandMatchesInMemory()
    {
        QFETCH(int, nx);
        QFETCH(int, ny);
        QFETCH(int, nz);
        QFETCH(QList<Field>, steps);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(bool, fixed);
        Source h = series(nx, ny, nz, steps);
        QVERIFY(h);
        Cache::setCacheBarrier(1.0);
        const Outcome inMemory = outcome(h.get(), min, max, fixed, false);
        Cache::reset();
        Cache::setCacheBarrier(1e-9);
        const auto restore = qScopeGuard([] { Cache::setCacheBarrier(0.125); });
        const Outcome onDemand = outcome(h.get(), min, max, fixed, false);
        QCOMPARE(onDemand.restricted, inMemory.restricted);
        QCOMPARE(onDemand.bits.size(), inMemory.bits.size());
        for (int i = 0; i < inMemory.bits.size(); ++i)
            QVERIFY2(onDemand.bits[i] == inMemory.bits[i],
                     qPrintable(QStringLiteral("entry %1 of %2").arg(i).arg(inMemory.bits.size())));
        QCOMPARE(onDemand.stl, inMemory.stl);
    }

    // A step read anew after its file changed is not summarised from its old values.
    void summaryFollowsChangedValues()
    {
        const QString folder = dir.filePath(QStringLiteral("changing"));
        QDir().mkpath(folder);
        const auto write = [&folder](const Field& f) {
            QVector<float> v;
            for (int z = 0; z < 12; ++z)
                for (int y = 0; y < 12; ++y)
                    for (int x = 0; x < 12; ++x)
                        v.append(f(x, y, z));
            return writeFile(folder + "/run.conc", nativeData(12, 12, 12, {0.f}, {v}))
                && writeFile(folder + "/run.geoF", nativeGeometry(12, 12, 12, 0.1f, 0.1f, 0.1f));
        };
        QVERIFY(write(box(1, 1, 1, 2, 2, 2, 1)));
        Series h(folder + "/run.conc");
        QVERIFY(h.dataset);
        const Result before = run(&h, 0.5, 1.5, true);
        QVERIFY2(near(before.volumes.value(0).value(0), 8, 1), qPrintable(list(before.volumes.value(0))));

        QVERIFY(write(box(7, 6, 5, 10, 10, 10, 1)));
        h.dataset->invalidate();
        const Outcome whole = outcome(&h, 0.5, 1.5, true, true);
        const Outcome part = outcome(&h, 0.5, 1.5, true, false);
        QVERIFY(part.restricted);
        QVERIFY(part.bits == whole.bits);
        const Result after = run(&h, 0.5, 1.5, true);
        QVERIFY2(near(after.volumes.value(0).value(0), 4 * 5 * 6, 3), qPrintable(list(after.volumes.value(0))));
    }

    // Engines of several ranges at once on threads of their own share the step's summary. A range on a
    // label closes through the centres of the outer cells: at least 2^3 of the 3^3 cells.
    void concurrentRanges()
    {
        Field labels = constant(0);
        for (int g = 1; g <= 8; ++g) {
            const int x = 1 + 5 * ((g - 1) % 4), y = 2 + 6 * ((g - 1) / 4), z = 1 + 3 * (g % 3);
            labels = box(x, y, z, x + 2, y + 2, z + 2, float(g), labels);
        }
        Source h = field(20, 14, 10, labels);
        QVERIFY(h);
        QList<Result> alone;
        for (int g = 1; g <= 8; ++g)
            alone.append(run(h.get(), g, g, g % 2 == 0));
        Cache::reset();
        std::vector<std::unique_ptr<DualContouring3D>> workers;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int g = 1; g <= 8; ++g) {
            workers.push_back(std::make_unique<DualContouring3D>(h->input, g, g, g % 2 == 0, false));
            threads.push_back(std::make_unique<QThread>());
            workers.back()->moveToThread(threads.back().get());
            connect(threads.back().get(), &QThread::started, workers.back().get(), &DualContouring3D::process);
            // Direct: this thread waits without an event loop.
            connect(workers.back().get(), &DualContouring3D::finished, threads.back().get(), &QThread::quit,
                    Qt::DirectConnection);
        }
        for (auto& thread : threads)
            thread->start();
        for (auto& thread : threads)
            QVERIFY(thread->wait(hangLimitMs));
        for (int g = 0; g < 8; ++g) {
            QCOMPARE(alone[g].volumes.value(0).size(), 1);
            QVERIFY2(alone[g].volumes[0][0] > 7.9, qPrintable(list(alone[g].volumes[0])));
            QCOMPARE(*workers[size_t(g)]->getVolumeResults(), alone[g].volumes);
            QCOMPARE(*workers[size_t(g)]->getSurfaceResults(), alone[g].surfaces);
        }
    }

    // Datasets without cells or steps: nothing is computed, and the run still ends.
    void zeroSize_data()
    {
        QTest::addColumn<int>("nx");
        QTest::addColumn<int>("ny");
        QTest::addColumn<int>("steps");
        QTest::newRow("no cells along x") << 0 << 3 << 1;
        QTest::newRow("no cells along y") << 3 << 0 << 1;
        QTest::newRow("no steps") << 3 << 3 << 0;
    }

    void zeroSize()
    {
        QFETCH(int, nx);
        QFETCH(int, ny);
        QFETCH(int, steps);
        QList<Field> fields;
        for (int s = 0; s < steps; ++s)
            fields << constant(1);
        Source h = series(nx, ny, 3, fields);
        QVERIFY(h);
        DualContouring3D worker(h->input, 0.5, 1.5, false, false);
        QSignalSpy finished(&worker, &DualContouring3D::finished);
        worker.process();
        QCOMPARE(finished.count(), 1);
        QVERIFY(worker.getSurfaceResults()->isEmpty());
        QVERIFY(worker.getVolumeResults()->isEmpty());
        // A step that cannot be read keeps its place without regions.
        worker.calculateData3D(0);
        QCOMPARE(*worker.getVolumeResults(), QList<QList<double>>{QList<double>()});
        QCOMPARE(*worker.getSurfaceResults(), QList<QList<double>>{QList<double>()});
    }

    // Without a dataset there is no step to analyse; a step asked for still keeps its place.
    void noDataset()
    {
        DualContouring3D worker(MorphologyInput(), 0.5, 1.5, true, false);
        QSignalSpy finished(&worker, &DualContouring3D::finished);
        worker.process();
        QCOMPARE(finished.count(), 1);
        QVERIFY(worker.getVolumeResults()->isEmpty());
        QVERIFY(!worker.prepareStep(0));
        worker.calculateData3D(0);
        QCOMPARE(*worker.getVolumeResults(), QList<QList<double>>{QList<double>()});
        QCOMPARE(*worker.getSurfaceResults(), QList<QList<double>>{QList<double>()});
    }

    void crossing_data()
    {
        QTest::addColumn<double>("a");
        QTest::addColumn<double>("b");
        QTest::addColumn<double>("min");
        QTest::addColumn<double>("max");
        QTest::addColumn<double>("t");

        QTest::newRow("half way to a lower value") << 1.0 << 0.0 << 0.5 << 1.5 << 0.5;
        QTest::newRow("from outside below") << 0.0 << 1.0 << 0.5 << 1.5 << 0.5;
        QTest::newRow("above max") << 1.0 << 3.0 << 0.5 << 1.5 << 0.25;
        QTest::newRow("above max, inside first") << 3.0 << 1.0 << 0.5 << 1.5 << 0.75;
        QTest::newRow("inside on min, outside above") << 1.0 << 3.0 << 1.0 << 2.0 << 0.0;
        QTest::newRow("range on the value") << 1.0 << 0.0 << 1.0 << 1.0 << 0.0;
        QTest::newRow("range on the value, outside first") << 0.0 << 1.0 << 1.0 << 1.0 << 1.0;
    }

    void crossing()
    {
        QFETCH(double, a);
        QFETCH(double, b);
        QFETCH(double, min);
        QFETCH(double, max);
        QFETCH(double, t);
        QCOMPARE(DualContouring3D::linearInterpolation(a, b, min, max), t);
    }

    // One plane: the fit lands on its point; a singular system gives the unset point.
    void fit()
    {
        Point n(0, 0.6, 0.8);
        const Point p = DualContouring3D::generateMatrix(QList<Point>{Point(0.3, 0.2, 0.9)}, QList<Point>{n}, Point(0.3, 0.2, 0.9));
        QVERIFY(near(p.x, 0.3, 1e-12) && near(p.y, 0.2, 1e-12) && near(p.z, 0.9, 1e-12));
        const double zero[3][3] = {{1, 0, 0}, {0, 2, 0}, {0, 0, 4}};
        const double r[3] = {1, 1, 1};
        const Point s = DualContouring3D::solver(zero, r, 8);
        QVERIFY(near(s.x, 1, 1e-15) && near(s.y, 0.5, 1e-15) && near(s.z, 0.25, 1e-15));
        const Point bad = DualContouring3D::generateMatrix(QList<Point>{Point(0.5, 0.5, 0.5)}, QList<Point>{Point(nanValue, 0, 0)}, Point());
        QVERIFY(bad.x == -1 && bad.y == -1 && bad.z == -1);
    }

    // The STL file of a step: one solid, seven lines per triangle, normals (p1 - p0) x (p2 - p0)
    // and vertices in padded cell units.
    void stlFile()
    {
        const QString folder = stlFolder("stl");
        Source h = field(5, 5, 5, box(2, 2, 2, 2, 2, 2, 1));
        QVERIFY(h);
        const Result r = run(h.get(), 0.5, 1.5, true, true);
        QCOMPARE(r.volumes[0].size(), 1);
        const Stl stl = readStl(folder + "/STLoutput_0.stl");
        QVERIFY2(stl.error.isEmpty(), qPrintable(stl.error));
        QCOMPARE(int(stl.facets.size()), 12);
        const QRegularExpression number("^-?\\d+(\\.\\d+)?(e[-+]\\d\\d+)?$");
        double volume = 0;
        for (size_t i = 0; i < stl.facets.size(); ++i) {
            const auto& f = stl.facets[i];
            for (const QString& line : {stl.lines[1 + 7 * i].mid(14), stl.lines[3 + 7 * i].mid(10)})
                for (const QString& word : line.split(' '))
                    QVERIFY2(number.match(word).hasMatch(), qPrintable(line));
            const Point normal = f[0].sub(f[1]).kreuzProd(f[0].sub(f[2]));
            QVERIFY(near(stl.normals[i].x, normal.x, 1e-4) && near(stl.normals[i].y, normal.y, 1e-4)
                    && near(stl.normals[i].z, normal.z, 1e-4));
            // Twice the triangle's area, pointing out of the cell at (4, 4, 4).
            QVERIFY(near(stl.normals[i].getBetrag(), cellEdge * cellEdge, 1e-5));
            QVERIFY(stl.normals[i].scalarProd(Point(4, 4, 4).sub(f[0])) > 0);
            for (const Point& v : f)
                for (double c : {v.x, v.y, v.z})
                    QVERIFY(near(std::fabs(c - 4), cellEdge / 2, 1e-5));
            volume += f[1].kreuzProd(f[2]).scalarProd(f[0]) / 6;
        }
        QVERIFY(near(volume, r.volumes[0][0], 1e-4));
        // A second run replaces the file rather than adding to it.
        const Result again = run(h.get(), 0.5, 1.5, true, true);
        QCOMPARE(int(readStl(folder + "/STLoutput_0.stl").facets.size()), 12);
        QCOMPARE(again.volumes, r.volumes);
    }

    // One file per step, named by the step index; an existing file of that name is replaced.
    void stlPerStep()
    {
        const QString folder = stlFolder("steps");
        QDir().mkpath(folder);
        QVERIFY(writeFile(folder + "/STLoutput_1.stl", QByteArray(5000, 'x')));
        Source h = series(5, 5, 5, {box(2, 2, 2, 2, 2, 2, 1), box(1, 1, 1, 3, 3, 3, 1)});
        QVERIFY(h);
        run(h.get(), 0.5, 1.5, true, true);
        const Stl first = readStl(folder + "/STLoutput_0.stl");
        const Stl second = readStl(folder + "/STLoutput_1.stl");
        QVERIFY2(first.error.isEmpty() && second.error.isEmpty(), qPrintable(first.error + second.error));
        QCOMPARE(int(first.facets.size()), 12);
        QVERIFY(second.facets.size() > 12);
    }

    // No file without the request, without triangles in the step's first region, or where
    // the folder cannot be made; the measurement goes on in every case.
    void noStl()
    {
        QString folder = stlFolder("off");
        Source cell = field(5, 5, 5, box(2, 2, 2, 2, 2, 2, 1));
        run(cell.get(), 0.5, 1.5, true, false);
        QVERIFY(!QFileInfo::exists(folder));

        folder = stlFolder("empty-first");
        Source later = field(8, 4, 7, box(1, 1, 1, 1, 1, 1, 1, box(1, 1, 4, 3, 2, 5, 1)));
        const Result r = run(later.get(), 1, 1, true, true);
        QCOMPARE(r.volumes.value(0).size(), 2);
        QCOMPARE(r.volumes[0][0], 0.0);
        QVERIFY(r.volumes[0][1] > 0);
        QVERIFY(!QFileInfo::exists(folder + "/STLoutput_0.stl"));

        const QString blocker = dir.filePath("blocker");
        QVERIFY(writeFile(blocker, "not a folder"));
        cell->input.outputFolder = blocker + "//STL_Files";
        const Result blocked = run(cell.get(), 0.5, 1.5, true, true);
        QCOMPARE(blocked.volumes.value(0).size(), 1);
        QVERIFY(near(blocked.volumes[0][0], std::pow(cellEdge, 3), 1e-9));

        // Without a folder nothing is written (the name would put the file in the root folder).
        cell->input.outputFolder.clear();
        const Result unnamed = run(cell.get(), 0.5, 1.5, true, true);
        QCOMPARE(unnamed.volumes, blocked.volumes);
        QVERIFY(!QFileInfo::exists(QStringLiteral("/STLoutput_0.stl")));
    }

    // An STL folder another user could steer takes nothing: one of his own in a shared sticky
    // folder, where he may have put links to the user's files, or a link, dangling or not; the
    // measurement goes on and the run says why.
    void stlFolderOfAnotherUser_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("why");
        QTest::newRow("his folder") << "folder" << "belongs to another user";
        QTest::newRow("link to a folder") << "link" << "symbolic link";
        QTest::newRow("dangling link") << "dangling" << "symbolic link";
    }

    void stlFolderOfAnotherUser()
    {
        QFETCH(QString, kind);
        QFETCH(QString, why);
        if (geteuid() != 0)
            QSKIP("a folder or link of another owner can be made only as root");
        const uid_t stranger = 65534;
        const QString shared = dir.filePath(QStringLiteral("shared-%1").arg(++files));
        const QString victim = dir.filePath(QStringLiteral("victim-%1").arg(files));
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(victim));
        QCOMPARE(chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QCOMPARE(chmod(QFile::encodeName(victim).constData(), 0700), 0);
        QVERIFY(writeFile(victim + "/precious.stl", "precious"));
        const QString folder = shared + "/STL_Files";
        const QByteArray encoded = QFile::encodeName(folder);
        if (kind == "folder") {
            QVERIFY(QDir().mkpath(folder));
            QCOMPARE(chmod(encoded.constData(), 0777), 0);
            QCOMPARE(chown(encoded.constData(), stranger, stranger), 0);
            const QByteArray link = encoded + "/STLoutput_0.stl";
            QCOMPARE(symlink(QFile::encodeName(victim + "/precious.stl").constData(), link.constData()), 0);
            QCOMPARE(lchown(link.constData(), stranger, stranger), 0);
        } else {
            const QString target = kind == "link" ? victim : victim + "/made";
            QCOMPARE(symlink(QFile::encodeName(target).constData(), encoded.constData()), 0);
            QCOMPARE(lchown(encoded.constData(), stranger, stranger), 0);
        }
        const QStringList before = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

        Source cell = field(5, 5, 5, box(2, 2, 2, 2, 2, 2, 1));
        QVERIFY(cell);
        cell->input.outputFolder = shared + "//STL_Files";
        DualContouring3D worker(cell->input, 0.5, 1.5, true, true);
        worker.process();

        QCOMPARE(worker.getVolumeResults()->value(0).size(), 1);
        QCOMPARE(worker.getFailedStlFiles(), QStringList{worker.stlFileName(0)});
        QVERIFY2(worker.getStlFailure().contains(why), qPrintable(worker.getStlFailure()));
        QFile precious(victim + "/precious.stl");
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("precious"));
        QCOMPARE(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"precious.stl"});
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    }

    // Another user who swaps his STL_Files in a shared sticky folder between a plain file and
    // a link to a private folder of the user, over and over while files are written, steers
    // none of them there: each file goes through the very entry that was judged.
    void stlFolderSwappedByAnotherUser()
    {
        if (geteuid() != 0)
            QSKIP("another user can be taken on only as root");
        const QString shared = dir.filePath(QStringLiteral("swapped-%1").arg(++files));
        const QString victim = dir.filePath(QStringLiteral("private-%1").arg(files));
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(victim));
        QCOMPARE(chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QCOMPARE(chmod(QFile::encodeName(victim).constData(), 0700), 0);
        QVERIFY(writeFile(victim + "/precious.stl", "precious"));
        const QByteArray target = QFile::encodeName(victim);
        Source cell = field(5, 5, 5, box(2, 2, 2, 2, 2, 2, 1));
        QVERIFY(cell);
        cell->input.outputFolder = shared + "//STL_Files";
        DualContouring3D worker(cell->input, 0.5, 1.5, true, true);
        QVERIFY(worker.prepareStep(0));
        worker.searchRegions();

        // The child reaches the shared folder through a descriptor: the test's own folders
        // above it are closed to him.
        const int folder = open(QFile::encodeName(shared).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        int ready[2];
        QCOMPARE(pipe(ready), 0);
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            close(ready[0]);
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                _exit(10);
            int made = openat(folder, "plain", O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (made < 0 || close(made) != 0 || renameat(folder, "plain", folder, "STL_Files") != 0
                || write(ready[1], "r", 1) != 1)
                _exit(11);
            // Each swap is one rename, so a name always stands there.
            for (;;) {
                symlinkat(target.constData(), folder, "link");
                renameat(folder, "link", folder, "STL_Files");
                made = openat(folder, "plain", O_WRONLY | O_CREAT, 0644);
                if (made >= 0)
                    close(made);
                renameat(folder, "plain", folder, "STL_Files");
            }
        }
        close(ready[1]);
        close(folder);
        auto stop = qScopeGuard([child]() {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        });
        char byte = 0;
        const ssize_t got = read(ready[0], &byte, 1);
        close(ready[0]);
        if (got != 1)
            QSKIP("the child could not become another user");

        int written = 0;
        for (int round = 0; round < 400; ++round)
            written += worker.STLfile(round) ? 1 : 0;
        worker.releaseStep();
        stop.dismiss();
        QCOMPARE(kill(child, SIGKILL), 0);
        QCOMPARE(waitpid(child, nullptr, 0), child);

        QCOMPARE(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"precious.stl"});
        QFile precious(victim + "/precious.stl");
        QVERIFY(precious.open(QIODevice::ReadOnly));
        QCOMPARE(precious.readAll(), QByteArray("precious"));
        QCOMPARE(written, 0);
        const QString why = worker.getStlFailure();
        QVERIFY2(why.contains("symbolic link") || why == QString::fromLocal8Bit(std::strerror(ENOTDIR)),
                 qPrintable(why));
    }

    // The folder is looked up for every file: one moved or removed during a run takes no
    // file after that, and the next goes into a new folder at the path.
    void stlFolderLookedUpPerFile_data()
    {
        QTest::addColumn<bool>("moved");
        QTest::newRow("moved away") << true;
        QTest::newRow("removed") << false;
    }

    void stlFolderLookedUpPerFile()
    {
        QFETCH(bool, moved);
        const QString folder = stlFolder(QStringLiteral("per-file-%1").arg(++files));
        const QString aside = folder + "-aside";
        Source h = field(5, 5, 5, box(2, 2, 2, 2, 2, 2, 1));
        QVERIFY(h);
        DualContouring3D worker(h->input, 0.5, 1.5, true, true);
        QVERIFY(worker.prepareStep(0));
        worker.searchRegions();
        QVERIFY(worker.STLfile(0));
        if (moved)
            QVERIFY(QDir().rename(folder, aside));
        else
            QVERIFY(QDir(folder).removeRecursively());
        QVERIFY(worker.STLfile(1));
        worker.releaseStep();
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"STLoutput_1.stl"});
        if (moved)
            QCOMPARE(QDir(aside).entryList(QDir::Files | QDir::Hidden), QStringList{"STLoutput_0.stl"});
    }

    // The folder is the input's when the worker is made; a later change, made while the
    // worker runs on its thread, does not move its files.
    void stlFolderTakenAtCreation()
    {
        const QString folder = stlFolder("made");
        Source h = field(5, 5, 5, box(2, 2, 2, 2, 2, 2, 1));
        QVERIFY(h);
        auto* worker = new DualContouring3D(h->input, 0.5, 1.5, true, true);
        const QString later = stlFolder("later");
        h->input.outputFolder = later;
        QThread thread;
        worker->moveToThread(&thread);
        connect(&thread, &QThread::started, worker, &DualContouring3D::process);
        connect(worker, &DualContouring3D::finished, &thread, &QThread::quit);
        thread.start();
        QTRY_VERIFY_WITH_TIMEOUT(thread.isFinished(), hangLimitMs);
        delete worker;
        QCOMPARE(int(readStl(folder + "/STLoutput_0.stl").facets.size()), 12);
        QVERIFY(!QFileInfo::exists(later));
    }

    // A file that cannot be completed is not left behind as the step's surface: the earlier
    // file stays whole, a device stays as it is, and the reason is kept.
    void stlWriteFailure()
    {
        if (!QFileInfo(QStringLiteral("/dev/full")).exists())
            QSKIP("needs /dev/full");
        const QString folder = stlFolder("full");
        QDir().mkpath(folder);
        const QString path = folder + "/STLoutput_0.stl";
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), path));
        Source h = field(5, 5, 5, box(1, 1, 1, 3, 3, 3, 1));
        DualContouring3D worker(h->input, 0.5, 1.5, true, true);
        QVERIFY(worker.prepareStep(0));
        worker.searchRegions();
        QVERIFY(!worker.STLfile(0));
        QVERIFY(QFileInfo(path).isSymLink());
        // The cause alone: the box that shows it names the file.
        QCOMPARE(worker.getStlFailure(), QString::fromLocal8Bit(std::strerror(ENOSPC)));
        worker.releaseStep();

        const Result r = run(h.get(), 0.5, 1.5, true, true);
        QCOMPARE(r.volumes.value(0).size(), 1);
        QVERIFY(QFileInfo(path).isSymLink());

        QVERIFY(QFile::remove(path));
        QFile earlier(path);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        QCOMPARE(earlier.write("solid earlier\nendsolid earlier\n"), qint64(31));
        earlier.close();
        QVERIFY(worker.prepareStep(0));
        worker.searchRegions();
        {
            FileSizeLimit full(512);
            if (!full.active)
                QSKIP("no file size limit");
            QVERIFY(!worker.STLfile(0));
        }
        worker.releaseStep();
        QVERIFY(earlier.open(QIODevice::ReadOnly));
        QCOMPARE(earlier.readAll(), QByteArray("solid earlier\nendsolid earlier\n"));
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"STLoutput_0.stl"});
    }

    // A step whose fields cannot be allocated ends the run there: it keeps nothing of that
    // step, ends once, and tells what the step needed.
    void allocationFailure()
    {
        Source h = series(5, 5, 5, {constant(1), constant(1), constant(1)});
        QVERIFY(h);
        QList<quint64> asked;
        DualContouring3D::allocationCheck = [&asked](quint64 bytes) {
            asked.append(bytes);
            return asked.size() < 2;
        };
        DualContouring3D worker(h->input, 0.5, 1.5, true, false);
        QSignalSpy finished(&worker, &DualContouring3D::finished);
        worker.process();
        QCOMPARE(finished.count(), 1);
        // (n + 4)^3 doubles and flags, (n + 5)^3 point entries.
        const quint64 step = 9 * 9 * 9 * (sizeof(double) + 1) + 10 * 10 * 10 * sizeof(FieldEntry);
        QCOMPARE(asked, (QList<quint64>{step, step}));
        QCOMPARE(worker.getMissingBytes(), step);
        QCOMPARE(worker.getVolumeResults()->size(), 1);
        QCOMPARE(worker.getSurfaceResults()->size(), 1);
        QVERIFY(worker.getRegionTriangles().isEmpty());
    }

    // Memory running out inside a step whose fields were granted, at each place the step adds a region,
    // makes its triangle lists or writes its STL file: the run ends once, keeps the earlier steps,
    // releases the step and gives it back to the cache, leaves every STL file whole or gone, and the
    // next run gives the whole result.
    void growthFailure_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<bool>("cellByCell");
        QTest::newRow("fixed") << true << false;
        QTest::newRow("periodic") << false << false;
        QTest::newRow("cell by cell") << true << true;
    }

    void growthFailure()
    {
        QFETCH(bool, fixed);
        QFETCH(bool, cellByCell);
        const QString folder = stlFolder(QStringLiteral("growth-%1").arg(QTest::currentDataTag()));
        Source h = series(7, 5, 5, {box(1, 1, 1, 2, 2, 2, 1, box(4, 1, 1, 5, 3, 3, 1)), box(2, 2, 2, 4, 3, 3, 1)});
        QVERIFY(h);
        const auto restore = qScopeGuard([] { DualContouring3D::growthCheck = nullptr; });
        struct Outcome
        {
            Result result;
            int finished = 0;
            bool outOfMemory = false;
        };
        const auto runOnce = [&]() {
            DualContouring3D worker(h->input, 0.5, 1.5, fixed, true);
            worker.setCellByCell(cellByCell);
            QSignalSpy finished(&worker, &DualContouring3D::finished);
            worker.process();
            return Outcome{{*worker.getSurfaceResults(), *worker.getVolumeResults()},
                           int(finished.count()),
                           worker.isOutOfMemory()};
        };
        const auto stl = [&folder](int step) {
            QFile file(folder + QStringLiteral("/STLoutput_%1.stl").arg(step));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        const Outcome whole = runOnce();
        QCOMPARE(whole.result.volumes.size(), 2);
        const QList<QByteArray> wholeStl{stl(0), stl(1)};
        QVERIFY(!wholeStl[0].isEmpty() && !wholeStl[1].isEmpty());

        std::atomic<int> asks{0};
        int failAt = 0;
        DualContouring3D::growthCheck = [&]() { return ++asks != failAt; };
        bool fileGone = false;
        const QStringList wholeNames{QStringLiteral("STLoutput_0.stl"), QStringLiteral("STLoutput_1.stl")};
        for (failAt = 1; failAt < 100; ++failAt) {
            // Without the earlier files a run stopped while it writes one shows as a file missing.
            for (const QString& name : wholeNames)
                QFile::remove(folder + QLatin1Char('/') + name);
            asks = 0;
            const Outcome o = runOnce();
            QCOMPARE(o.finished, 1);
            if (!o.outOfMemory)
                break;
            QCOMPARE(o.result.volumes.size(), o.result.surfaces.size());
            QVERIFY(o.result.volumes.size() < 2);
            QCOMPARE(o.result.volumes, whole.result.volumes.mid(0, o.result.volumes.size()));
            QCOMPARE(o.result.surfaces, whole.result.surfaces.mid(0, o.result.surfaces.size()));
            Cache::reset();
            QCOMPARE(Cache::getElementCount(), 0);
            for (int step = 0; step < 2; ++step) {
                const QString path = folder + QStringLiteral("/STLoutput_%1.stl").arg(step);
                if (!QFileInfo::exists(path)) {
                    fileGone = true;
                    continue;
                }
                QVERIFY2(stl(step) == wholeStl[step], qPrintable(path));
            }
            // Nothing written aside is left behind.
            for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
                QVERIFY2(wholeNames.contains(name), qPrintable(name));
        }
        QVERIFY(failAt > 1 && failAt < 100);
        // Some run stopped while it wrote a file.
        QVERIFY(fileGone);
        QCOMPARE(asks.load(), failAt - 1);

        DualContouring3D::growthCheck = nullptr;
        const Outcome again = runOnce();
        QVERIFY(!again.outOfMemory);
        QCOMPARE(again.result.volumes, whole.result.volumes);
        QCOMPARE(again.result.surfaces, whole.result.surfaces);
        QCOMPARE(stl(0), wholeStl[0]);
        QCOMPARE(stl(1), wholeStl[1]);
    }

    // Sizes are counted in 64 bits; one beyond any address space is refused unasked.
    void stepBytes_data()
    {
        QTest::addColumn<int>("n");
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<bool>("asked");
        const quint64 padded = quint64(516) * 516 * 516 * 9 + quint64(517) * 517 * 517 * sizeof(FieldEntry);
        QTest::newRow("512 cubed") << 512 << padded << true;
        QTest::newRow("largest count") << std::numeric_limits<int>::max()
                                       << std::numeric_limits<quint64>::max() << false;
    }

    void stepBytes()
    {
        QFETCH(int, n);
        QFETCH(quint64, bytes);
        QFETCH(bool, asked);
        Source h = field(3, 3, 3, constant(1));
        QVERIFY(h);
        MorphologyInput input = h->input;
        input.cells[0] = input.cells[1] = input.cells[2] = n;
        DualContouring3D worker(input, 0.5, 1.5, true, false);
        QCOMPARE(worker.stepBytes(), bytes);
        bool wasAsked = false;
        DualContouring3D::allocationCheck = [&wasAsked](quint64) {
            wasAsked = true;
            return false;
        };
        QVERIFY(!worker.prepareStep(0));
        QCOMPARE(wasAsked, asked);
        QCOMPARE(worker.getMissingBytes(), bytes);
    }

    // The files the run could not write, for the one report after it.
    void failedStlFiles()
    {
        const QString folder = stlFolder("blocked");
        QVERIFY(writeFile(folder, "a file where the folder belongs"));
        Source h = series(5, 5, 5, {box(2, 2, 2, 2, 2, 2, 1), constant(0), box(1, 1, 1, 2, 2, 2, 1)});
        QVERIFY(h);
        DualContouring3D worker(h->input, 0.5, 1.5, true, true);
        worker.process();
        // The step without triangles writes no file, so it cannot fail.
        QCOMPARE(worker.getFailedStlFiles(),
                 (QStringList{folder + "//STLoutput_0.stl", folder + "//STLoutput_2.stl"}));
        QCOMPARE(worker.getVolumeResults()->size(), 3);
    }

    void stlNumber_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("integer") << 2.0 << "2";
        QTest::newRow("fraction") << 0.5 << "0.5";
        QTest::newRow("small") << 1.5e-05 << "1.5e-05";
        QTest::newRow("smallest fixed") << 0.0001 << "0.0001";
        QTest::newRow("largest fixed") << 123456.0 << "123456";
        QTest::newRow("large") << 1234567.0 << "1.23457e+06";
        QTest::newRow("rounded") << 3.50330033 << "3.5033";
        QTest::newRow("negative") << -0.986825 << "-0.986825";
    }

    void stlNumber()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(DualContouring3D::stlNumber(value), text);
    }
};

QTEST_MAIN(TestDualContouring3D)
#include "tst_dualcontouring3d.moc"
