// Cost of line-scan rows and of the curve table's CSV, each beside the work it cannot avoid:
// rows of "Show line data over time" on a 500-step series, 500 of them against the window's own
// floor (the same 500 curves attached to its plot and drawn once; target: within 4x) and 2,000
// against 500 (adding rows costs time linear in their number; target: within 5x); and the CSV of two
// curves of 10^6 points against formatting the same numbers with snprintf("%g") into a buffer
// (target: within 3x). And a new value-scan curve of a window showing a 4000 x 4000 plane against
// one showing 200 x 200 cells, in each range mode, once the window has painted: the range whose middle
// the curve looks for is kept, so the plane's size costs nothing (target: within 1.5x).
// Usage: linescanbench [folder]
#include "benchreference.h"
#include "cache.h"
#include "curveinfowidget.h"
#include "curvetablewidget.h"
#include "dataset.h"
#include "imagehandler.h"
#include "linescanwidget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointF>
#include <QVector>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {
constexpr int side = 64;
constexpr int steps = 500;

void put(QByteArray& data, const void* p)
{
    data.append(static_cast<const char*>(p), 4);
}

// The geometry file of an n x 1 x n plane of 1 µm cells.
void writeGeometry(const QString& path, qint32 n)
{
    QByteArray geometry;
    const qint32 m24 = 24, m50 = 50, one = 1;
    const float cell = 1e-4f;
    for (const void* p : {(const void*)&m24, (const void*)&n, (const void*)&one, (const void*)&n, (const void*)&cell,
                          (const void*)&cell, (const void*)&cell, (const void*)&m24, (const void*)&m50})
        put(geometry, p);
    geometry.append(QByteArray(50, '\0'));
    put(geometry, &m50);
    QFile g(path);
    g.open(QIODevice::WriteOnly);
    g.write(geometry);
}

// side x 1 x side cells (an x-z plane) over the steps, in the native format.
QString writeSeries(const QString& folder)
{
    QDir().mkpath(folder);
    QByteArray data;
    const qint32 n = side * side, length = 4 * n + 8;
    for (int s = 0; s < steps; ++s) {
        const float time = float(s);
        put(data, &length);
        put(data, &time);
        put(data, &n);
        for (int i = 0; i < n; ++i) {
            const float v = std::sin(float(i % side) * 0.1f + float(s) * 0.01f) * float(i / side);
            put(data, &v);
        }
        put(data, &length);
    }
    QFile f(folder + "/run.conc");
    f.open(QIODevice::WriteOnly);
    f.write(data);
    writeGeometry(folder + "/run.geoF", side);
    return folder + "/run.conc";
}

template <typename F>
double bestMs(int rounds, F f)
{
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

void rows(const QString& folder)
{
    Cache::setAvailable(qint64(1) << 30);
    Cache::setCacheBarrier(1.0);
    auto* ds = new Dataset(writeSeries(folder), 0);
    ds->reserve();
    auto* h = new ImageHandler(ds, QSize(512, 512));
    // The diagonal of the plane, at every step.
    const auto kernels = [h] {
        double sum = 0;
        for (int s = 0; s < steps; ++s)
            sum += h->getScanLine(0, 0, 0, side - 1, 0, side - 1, s).value(1);
        return sum;
    };
    kernels(); // every step read once, so both sides find them in the cache
    const double alone = bestMs(5, kernels);
    // The window's floor: the curves of the 500 scans attached to its plot, laid out and drawn once.
    const double floor = bestMs(3, [&] {
        auto* scans = new LinescanWidget();
        std::vector<QwtPlotCurve*> curves;
        for (int s = 0; s < steps; ++s) {
            auto* curve = new QwtPlotCurve(QString());
            const QList<double> samples = h->getScanLine(0, 0, 0, side - 1, 0, side - 1, s);
            QVector<QPointF> points(samples.size() / 2);
            for (int i = 0; i < points.size(); ++i)
                points[i] = QPointF(samples.at(2 * i), samples.at(2 * i + 1));
            curve->setSamples(points);
            curve->attach(scans->getPlot());
            curves.push_back(curve);
        }
        scans->getPlot()->replot();
        QApplication::processEvents();
        for (QwtPlotCurve* curve : curves)
            delete curve;
        delete scans;
    });
    auto addRows = [&](int count) {
        auto* scans = new LinescanWidget();
        scans->setMode(0);
        for (int i = 0; i < count; ++i)
            scans->addCurve(ds, i % steps, i % steps, 0, 0, 0, side - 1, 0, side - 1, h, nullptr);
        // Laid out and painted once, as the user sees it.
        QApplication::processEvents();
        delete scans;
    };
    const double window = bestMs(3, [&] { addRows(steps); });
    const double many = bestMs(3, [&] { addRows(4 * steps); });
    std::printf("%d rows of a %d-cell line:  kernels alone %8.2f ms, curves attached and drawn once (floor) %8.2f ms, "
                "rows in a window %8.2f ms, %.2fx the floor (target at most 4x): %s\n",
                steps, side, alone, floor, window, window / floor, window <= 4 * floor ? "met" : "MISSED");
    std::printf("%d rows:  %8.2f ms, %.2fx the time of %d rows (linear: target at most 5x): %s\n", 4 * steps, many,
                many / window, steps, many <= 5 * window ? "met" : "MISSED");
    if (h->release())
        delete h;
    ds->unreserve();
}

// n x 1 x n cells over 2 steps holding x + 3 z + 1000 s, and 1e6 in cell (1, 1), in the native format.
QString writePlane(const QString& folder, int n)
{
    QDir().mkpath(folder);
    QFile f(folder + "/plane.conc");
    f.open(QIODevice::WriteOnly);
    const qint32 cells = n * n, length = 4 * cells + 8;
    std::vector<float> values(static_cast<size_t>(cells));
    for (int s = 0; s < 2; ++s) {
        for (int z = 0; z < n; ++z)
            for (int x = 0; x < n; ++x)
                values[size_t(z) * size_t(n) + size_t(x)] = x == 1 && z == 1 ? 1e6f : float(x + 3 * z + 1000 * s);
        const float time = float(s);
        f.write(reinterpret_cast<const char*>(&length), 4);
        f.write(reinterpret_cast<const char*>(&time), 4);
        f.write(reinterpret_cast<const char*>(&cells), 4);
        f.write(reinterpret_cast<const char*>(values.data()), qint64(values.size()) * 4);
        f.write(reinterpret_cast<const char*>(&length), 4);
    }
    writeGeometry(folder + "/plane.geoF", n);
    return folder + "/plane.conc";
}

void newCurves(const QString& folder)
{
    Cache::setAvailable(qint64(1) << 30);
    Cache::setCacheBarrier(1.0);
    const int curves = 200;
    const char* modeNames[3] = {"current step", "visible pixels", "all steps"};
    double perCurve[2][3] = {};
    double first[2][3] = {};
    const int sides[2] = {4000, 200};
    for (int p = 0; p < 2; ++p) {
        auto* ds = new Dataset(writePlane(folder + QString::number(sides[p]), sides[p]), 0);
        ds->reserve();
        for (int mode = 0; mode < 3; ++mode) {
            // A window of 500 x 300 pixels, as "window size 500 300" gives it.
            auto* h = new ImageHandler(ds, QSize(500, 300));
            h->setFixedColorRange(false, 0, false, 0, mode);
            const auto addCurves = [&](int count) {
                auto* scans = new LinescanWidget();
                scans->setMode(2);
                for (int i = 0; i < count; ++i)
                    scans->addCurve(ds, 0, 1, 0, 0, 0, 99, 0, 0, h, nullptr);
                delete scans;
            };
            // The first curve before any picture works the range out; the window's picture then takes it.
            first[p][mode] = bestMs(1, [&] { addCurves(1); });
            delete h->getImage();
            perCurve[p][mode] = bestMs(5, [&] { addCurves(curves); }) / curves;
            if (h->release())
                delete h;
        }
        ds->unreserve();
        Cache::reset();
        QDir(folder + QString::number(sides[p])).removeRecursively();
    }
    for (int mode = 0; mode < 3; ++mode) {
        const double ratio = perCurve[0][mode] / perCurve[1][mode];
        std::printf("new value-scan curve, range over %-14s: %d x %d plane %7.3f ms, %d x %d plane %7.3f ms, ratio "
                    "%.2f (target at most 1.5): %s;  first curve before any picture %9.2f ms against %7.2f ms\n",
                    modeNames[mode], sides[0], sides[0], perCurve[0][mode], sides[1], sides[1], perCurve[1][mode],
                    ratio, ratio <= 1.5 ? "met" : "MISSED", first[0][mode], first[1][mode]);
    }
}

void csv(const QString& folder)
{
    const int n = 1000000;
    QList<QList<QPointF>> curves = {{}, {}};
    for (int c = 0; c < 2; ++c) {
        curves[c].reserve(n);
        for (int i = 0; i < n; ++i)
            curves[c].append(QPointF(i * 0.001, std::sin(i * 0.0007 + c) * 1e3));
    }
    const QString path = folder + "/curves.csv";
    std::vector<char> buffer(size_t(n) * 2 * 2 * 16);
    const double formatting = bestMs(3, [&] {
        char* p = buffer.data();
        for (const QList<QPointF>& curve : curves)
            for (const QPointF& point : curve) {
                p += std::snprintf(p, 16, "%g", point.x());
                p += std::snprintf(p, 16, "%g", point.y());
            }
    });
    const double table = bestMs(3, [&] {
        auto* widget = new CurveTableWidget(curves, {QStringLiteral("a"), QStringLiteral("b")});
        if (!widget->doExport(path, false, 0))
            std::printf("export failed\n");
        delete widget;
    });
    std::printf("CSV of 2 curves of %d points:  snprintf %%g alone %8.2f ms, table and file %8.2f ms, ratio %.2f "
                "(target 3)\n",
                n, formatting, table, table / formatting);
    QFile::remove(path);
}
} // namespace

int main(int argc, char** argv)
{
    quietPlatformWarnings();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp")) + "/linescanbench";
    rows(folder);
    newCurves(folder);
    csv(folder);
    QDir(folder).removeRecursively();
    return 0;
}
