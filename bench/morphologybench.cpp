// Surfaces of the 60 grains of a 128^3 labelled field, one range per grain as the morphology window runs
// them, beside one pass that reads every value of the field and writes every surface triangle. Then two
// 256^3 fields on one thread and on all: a sphere's distance field in one range that takes the whole
// volume, and 60 grains that fill the volume, one range each; each beside its one pass over the field on
// the same number of threads. Last, the 2D run on a 4,200^2 flat field with the step in memory and read on
// demand.
// Usage: morphologybench [folder]
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "dualcontouring3d.h"
#include "marchingsquares2d.h"
#include "morphologyinput.h"
#include "parallelslices.h"
#include "seed.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <cstring>
#include <vector>

namespace {
// writeNative() below has a parameter of the same name, which hides this constant inside it;
// labelledField() and referencePass() use the 128 given here.
constexpr int side = 128;
constexpr int grains = 60;

// 60 balls of radius 11 on a 4 x 4 x 4 grid of centres, labelled 1 to 60; 0 elsewhere.
std::vector<float> labelledField()
{
    // Cells outside the balls keep 0, a value that none of the ranges 1 to 60 takes in.
    std::vector<float> v(size_t(side) * side * side, 0.0f);
    for (int g = 0; g < grains; ++g) {
        // Centres sit at 16, 48, 80 and 112 on each axis, so a ball reaches from 5 to 123 at most
        // and stays inside the field. Neighbours are 32 apart against a diameter of 22, so no two
        // grains touch. Grain 59, the last, lands at (112, 80, 112); four of the 64 places stay
        // empty.
        const int cx = 16 + 32 * (g % 4), cy = 16 + 32 * (g / 4 % 4), cz = 16 + 32 * (g / 16);
        for (int z = cz - 11; z <= cz + 11; ++z)
            for (int y = cy - 11; y <= cy + 11; ++y)
                for (int x = cx - 11; x <= cx + 11; ++x) {
                    // Squared distance compared with 121 = 11 * 11, which needs no square root and
                    // takes in cells exactly 11 from the centre.
                    const int d = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz);
                    if (d <= 121)
                        v[size_t(x) + size_t(side) * (size_t(y) + size_t(side) * size_t(z))] = float(g + 1);
                }
    }
    return v;
}

// Writes one step at time 0 and, beside it under the same base name, the geometry; returns the
// path of the data file. The values must number nx * ny * nz with x running fastest, which is not
// checked here. Files of an earlier call in the same folder are overwritten.
QString writeNative(const QString& folder, const std::vector<float>& values, int nx, int ny, int nz)
{
    QDir().mkpath(folder);
    QByteArray data;
    auto put = [&data](const void* p) { data.append(static_cast<const char*>(p), 4); };
    // The record length counts the time, the cell count and the values, 4 bytes each, but not the
    // two length marks around them. 128^3 cells give 4 * 2,097,152 + 8 = 8,388,616, and the
    // largest field here, 4,200^2, gives 70,560,008, well within 32 bits.
    const qint32 n = qint32(values.size()), length = 4 * n + 8;
    const float time = 0;
    put(&length);
    put(&time);
    put(&n);
    data.append(reinterpret_cast<const char*>(values.data()), int(values.size() * 4));
    put(&length);
    QFile f(folder + "/run.phas");
    f.open(QIODevice::WriteOnly);
    f.write(data);
    QByteArray geometry;
    // The marks 24 and 50 are written before and after their blocks, like the length above: three
    // counts and three cell sizes of 4 bytes make 24, and the zero bytes below make 50.
    const qint32 m24 = 24, m50 = 50, cx = nx, cy = ny, cz = nz;
    const float cell = 1e-4f;
    for (const void* p : {(const void*)&m24, (const void*)&cx, (const void*)&cy, (const void*)&cz,
                          (const void*)&cell, (const void*)&cell, (const void*)&cell, (const void*)&m24,
                          (const void*)&m50})
        geometry.append(static_cast<const char*>(p), 4);
    geometry.append(QByteArray(50, '\0'));
    geometry.append(reinterpret_cast<const char*>(&m50), 4);
    QFile g(folder + "/run.geoF");
    g.open(QIODevice::WriteOnly);
    g.write(geometry);
    return folder + "/run.phas";
}

// Shorthand for cubes. The default has to be written ::side because the parameter hides the
// constant.
QString writeNative(const QString& folder, const std::vector<float>& values, int side = ::side)
{
    return writeNative(folder, values, side, side, side);
}

// The reference: every value read once, and two triangles written for every face between unequal cells.
size_t referencePass(const std::vector<float>& v, std::vector<float>& out)
{
    // clear() keeps the capacity, so when the caller passes the same vector again, later rounds
    // write into memory already allocated.
    out.clear();
    const size_t stride[3] = {1, size_t(side), size_t(side) * side};
    for (int z = 0; z < side; ++z)
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // The strides follow the same x-fastest layout as the field, so i + stride[axis]
                // is the next cell along that axis.
                const size_t i = size_t(x) + stride[1] * size_t(y) + stride[2] * size_t(z);
                const int at[3] = {x, y, z};
                for (int axis = 0; axis < 3; ++axis) {
                    // The edge test must come first: at the last cell of an axis, i + stride[axis]
                    // would be a cell of the next row or slice, or lie past the end of the vector.
                    // Looking only forward also counts each face once.
                    if (at[axis] + 1 >= side || v[i] == v[i + stride[axis]])
                        continue;
                    const float fx = float(x) + (axis == 0), fy = float(y) + (axis == 1), fz = float(z) + (axis == 2);
                    const float ux = axis == 0 ? 0.f : 1.f, uy = axis == 1 ? 0.f : (axis == 0 ? 1.f : 0.f);
                    const float quad[18] = {fx, fy, fz, fx + ux, fy + uy, fz, fx + ux, fy + uy, fz + 1,
                                            fx, fy, fz, fx + ux, fy + uy, fz + 1, fx, fy, fz + 1};
                    out.insert(out.end(), quad, quad + 18);
                }
            }
    // A triangle is three corners of three floats, and each face adds 18 floats, hence two
    // triangles.
    return out.size() / 9;
}

constexpr int bigSide = 256;

// A sphere of radius 100 as the distance from its surface, positive inside.
std::vector<float> sphereField()
{
    std::vector<float> v(size_t(bigSide) * bigSide * bigSide);
    // Each call writes only the slices z0 up to but not including z1, so the threads share the
    // vector without a lock. The values run from 100 at the centre through 0 at distance 100 to
    // about -121.7 at cell (0, 0, 0).
    parallelSlices(bigSide, 1, [&](int, qint64 z0, qint64 z1) {
        for (int z = int(z0); z < int(z1); ++z)
            for (int y = 0; y < bigSide; ++y)
                for (int x = 0; x < bigSide; ++x)
                    v[size_t(x) + size_t(bigSide) * (size_t(y) + size_t(bigSide) * size_t(z))] =
                        float(100.0 - std::sqrt(double((x - 128) * (x - 128) + (y - 128) * (y - 128) + (z - 128) * (z - 128))));
    });
    return v;
}

// 60 grains that fill the volume: every cell labelled 1 to 60 by its nearest of 60 fixed centres.
std::vector<float> grainField()
{
    int centre[grains][3];
    // A fixed seed gives the same centres in every run, so checksums of different builds can be
    // compared. Unsigned arithmetic wraps without undefined behaviour.
    unsigned seed = 12345;
    for (auto& c : centre)
        for (int& a : c) {
            seed = seed * 1103515245u + 12345u;
            // The lowest bits of such a generator repeat after very short cycles, bit 0 simply
            // alternating, so the shift drops eight of them before the remainder is taken.
            a = int((seed >> 8) % unsigned(bigSide));
        }
    std::vector<float> v(size_t(bigSide) * bigSide * bigSide);
    parallelSlices(bigSide, 1, [&](int, qint64 z0, qint64 z1) {
        for (int z = int(z0); z < int(z1); ++z)
            for (int y = 0; y < bigSide; ++y)
                for (int x = 0; x < bigSide; ++x) {
                    int best = 0;
                    // -1 means that no centre has been looked at yet. With the strict comparison
                    // below, a cell equally far from two centres goes to the one with the lower
                    // index, so the labels do not depend on the threads.
                    long nearest = -1;
                    for (int g = 0; g < grains; ++g) {
                        const long d = long(x - centre[g][0]) * (x - centre[g][0]) + long(y - centre[g][1]) * (y - centre[g][1])
                            + long(z - centre[g][2]) * (z - centre[g][2]);
                        if (nearest < 0 || d < nearest) {
                            nearest = d;
                            best = g;
                        }
                    }
                    v[size_t(x) + size_t(bigSide) * (size_t(y) + size_t(bigSide) * size_t(z))] = float(best + 1);
                }
    });
    return v;
}

// One pass over the field in slabs of z over the threads: every value read once, two triangles written for
// every face between cells that differ in whether they are inside (a single range) or in their value.
size_t slabPass(const std::vector<float>& v, const std::function<bool(float, float)>& differ)
{
    const int n = bigSide;
    const size_t stride[3] = {1, size_t(n), size_t(n) * n};
    // Asked with the same arguments as the parallelSlices() call below, so that every part number
    // has its own vector in out.
    const int parts = std::max(1, parallelSliceCount(n, 1));
    std::vector<std::vector<float>> out(static_cast<size_t>(parts));
    parallelSlices(n, 1, [&](int part, qint64 z0, qint64 z1) {
        // Each part appends to a vector of its own, which spares a lock. These vectors start empty
        // on every call, so their growth is part of the measured time, unlike in referencePass().
        std::vector<float>& o = out[size_t(part)];
        o.clear();
        for (int z = int(z0); z < int(z1); ++z)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x) {
                    const size_t i = size_t(x) + stride[1] * size_t(y) + stride[2] * size_t(z);
                    const int at[3] = {x, y, z};
                    for (int axis = 0; axis < 3; ++axis) {
                        // At the last slice of a slab this reads the first slice of the next one.
                        // The field is only read, and the face belongs to the lower slab alone, so
                        // the triangle count is the same for any number of threads.
                        if (at[axis] + 1 >= n || !differ(v[i], v[i + stride[axis]]))
                            continue;
                        const float fx = float(x) + (axis == 0), fy = float(y) + (axis == 1), fz = float(z) + (axis == 2);
                        const float ux = axis == 0 ? 0.f : 1.f, uy = axis == 1 ? 0.f : (axis == 0 ? 1.f : 0.f);
                        const float quad[18] = {fx, fy, fz, fx + ux, fy + uy, fz, fx + ux, fy + uy, fz + 1,
                                                fx, fy, fz, fx + ux, fy + uy, fz + 1, fx, fy, fz + 1};
                        o.insert(o.end(), quad, quad + 18);
                    }
                }
    });
    size_t triangles = 0;
    for (const std::vector<float>& o : out)
        triangles += o.size() / 9;
    return triangles;
}

// Returns the shortest of the rounds, which drops delays that hit only some of them. The work runs
// once per round, so it must reset whatever it accumulates.
double seconds(const std::function<void()>& work, int rounds)
{
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        work();
        best = std::min(best, t.nsecsElapsed() * 1e-9);
    }
    return best;
}

// The runs of one 256^3 field on one thread and on all, each beside its reference on as many threads.
void bigCase(const char* name, const QString& folder, const std::vector<float>& field, const std::vector<std::pair<double, double>>& ranges,
             const std::function<bool(float, float)>& differ)
{
    auto* ds = new Dataset(writeNative(folder, field, bigSide), 0);
    if (!ds->isValid()) {
        std::printf("cannot open the %s field\n", name);
        return;
    }
    ds->reserve();
    MorphologyInput input;
    input.dataset = ds;
    // These counts have to match the dimensions just written to the geometry file.
    input.cells[0] = input.cells[1] = input.cells[2] = bigSide;
    // hardware_concurrency() may return 0 when the number is unknown. Then both passes run on one
    // thread, the speedup comes out near 1 and its target reads MISSED.
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    double times[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        const int threads = pass == 0 ? 1 : cores;
        // Set before the reference as well as the run, so that both are measured under the same
        // limit.
        setParallelSlicesLimit(threads);
        size_t referenceTriangles = 0;
        const double reference = seconds([&] { referenceTriangles = slabPass(field, differ); }, 2);
        quint64 checksum = 14695981039346656037ull;
        int regions = 0;
        const double run = seconds(
            [&] {
                // Started anew in each round; otherwise the second round would continue the first
                // one's checksum and count every region twice.
                checksum = 14695981039346656037ull;
                regions = 0;
                for (const auto& range : ranges) {
                    // One engine per range, built inside the timed work, so its construction
                    // counts as part of the run, as does the checksum.
                    DualContouring3D engine(input, range.first, range.second, true, false);
                    engine.calculateData3D(0);
                    for (const auto* results : {engine.getVolumeResults(), engine.getSurfaceResults()})
                        for (double v : results->value(0)) {
                            quint64 b;
                            // Copies the bits of the double, so even a difference in the last
                            // digit shows. The checksum multiplies before each xor, which makes it
                            // depend on the order of the results too.
                            std::memcpy(&b, &v, sizeof(b));
                            checksum = checksum * 1099511628211ull ^ b;
                        }
                    regions += engine.getVolumeResults()->value(0).size();
                }
            },
            2);
        times[pass] = run;
        std::printf("%s, %d thread(s): %d regions, checksum %016llx; reference pass (%zu triangles) %8.1f ms;"
                    " run %8.1f ms, %.2fx the reference (target at most 2x): %s\n",
                    name, threads, regions, (unsigned long long)checksum, referenceTriangles, reference * 1e3,
                    run * 1e3, run / reference, run <= 2 * reference ? "met" : "MISSED");
    }
    // The limit is not tied to this function: the next grainField() and flatCase() run under what
    // is set here.
    setParallelSlicesLimit(0);
    std::printf("%s: all %d threads %.2fx faster than one (target at least 3x): %s\n", name, cores,
                times[0] / times[1], times[0] >= 3 * times[1] ? "met" : "MISSED");
    ds->unreserve();
    Cache::reset();
}
constexpr int flatSide = 4200;

// A flat field of flatSide^2 cells in the x-z plane: rows of blobs of about 20 cells across,
// sin(x/7) * sin(z/5).
std::vector<float> blobField()
{
    // One layer of cells, so the index has no y term. A half wave is about 22 cells in x and 16 in
    // z; the first peak is near x = 11, z = 8.
    std::vector<float> v(size_t(flatSide) * flatSide);
    parallelSlices(flatSide, 1, [&](int, qint64 z0, qint64 z1) {
        for (int z = int(z0); z < int(z1); ++z)
            for (int x = 0; x < flatSide; ++x)
                v[size_t(x) + size_t(flatSide) * size_t(z)] = float(std::sin(x / 7.0) * std::sin(z / 5.0));
    });
    return v;
}

// The 2D run, outline measurement, on the step in memory and on the same step read on demand
// (the cache keeps none of it), beside each other.
void flatCase(const QString& folder)
{
    auto* ds = new Dataset(writeNative(folder, blobField(), flatSide, 1, flatSide), 0);
    if (!ds->isValid()) {
        std::printf("cannot open the flat field\n");
        return;
    }
    ds->reserve();
    MorphologyInput input;
    input.dataset = ds;
    input.cells[0] = flatSide;
    input.cells[1] = 1;
    input.cells[2] = flatSide;
    double times[2] = {0, 0};
    quint64 checksums[2] = {0, 0};
    int regions[2] = {0, 0};
    for (int pass = 0; pass < 2; ++pass) {
        // Drops the step the previous pass may have left in memory; otherwise the on-demand pass
        // could find it there.
        Cache::reset();
        // A barrier this low leaves every step to be read on demand.
        Cache::setCacheBarrier(pass == 0 ? 1.0 : 1e-9);
        times[pass] = seconds(
            [&] {
                // The range 0.5 to 1 takes the tops of the positive blobs. Both sines must then be
                // at least 0.5 in size, so neighbouring blobs stay separate regions.
                MarchingSquares2D engine(input, 0.5, 1.0, false);
                engine.process();
                quint64 checksum = 14695981039346656037ull;
                int found = 0;
                for (QList<Seed*>& step : *engine.getAllVectorSeeds()) {
                    for (const Seed* seed : step) {
                        for (double v : {double(seed->cellCount), seed->perimeter, seed->area}) {
                            quint64 b;
                            std::memcpy(&b, &v, sizeof(b));
                            checksum = checksum * 1099511628211ull ^ b;
                        }
                        ++found;
                    }
                    // Frees the seeds but leaves their pointers in the list, so everything needed
                    // from them is read before this.
                    qDeleteAll(step);
                }
                checksums[pass] = checksum;
                regions[pass] = found;
            },
            2);
    }
    // Asked while the low barrier is still set, to confirm that the second pass really read on
    // demand. The element is questioned before release(), and a null element counts as not on
    // demand.
    CacheElement* element = Cache::getElement(ds, 0);
    const bool onDemand = element && !element->isInMemory();
    if (element)
        element->release();
    // The target is met only if the time, equal checksums and the on-demand check all hold, so a
    // fast run with other results reads MISSED.
    std::printf("2D %d^2 field, one range, outline: %d regions, checksum %016llx; in memory %8.1f ms;"
                " read on demand%s %8.1f ms, %d regions, checksum %016llx, %.2fx the run in memory"
                " (target at most 1.5x): %s\n",
                flatSide, regions[0], (unsigned long long)checksums[0], times[0] * 1e3,
                onDemand ? "" : " (NOT on demand)", times[1] * 1e3, regions[1], (unsigned long long)checksums[1],
                times[1] / times[0],
                times[1] <= 1.5 * times[0] && checksums[0] == checksums[1] && onDemand ? "met" : "MISSED");
    Cache::setCacheBarrier(1.0);
    ds->unreserve();
    Cache::reset();
}
} // namespace

int main(int argc, char** argv)
{
    // A subfolder of its own, because it is removed with all its contents after each case; the
    // folder given by the user stays.
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp")) + "/morphologybench";
    // The cast comes before the shift because 2 << 30 does not fit in a 32-bit int.
    Cache::setAvailable(qint64(2) << 30);
    Cache::setCacheBarrier(1.0);
    const std::vector<float> field = labelledField();
    auto* ds = new Dataset(writeNative(folder, field), 0);
    if (!ds->isValid()) {
        std::printf("cannot open the field\n");
        return 1;
    }
    ds->reserve();

    // Declared outside the loop so that rounds two and three reuse its memory; the best round then
    // leaves out the cost of growing it.
    std::vector<float> triangles;
    size_t referenceTriangles = 0;
    double reference = 1e30;
    for (int round = 0; round < 3; ++round) {
        QElapsedTimer t;
        t.start();
        referenceTriangles = referencePass(field, triangles);
        reference = std::min(reference, t.nsecsElapsed() * 1e-9);
    }

    MorphologyInput input;
    input.dataset = ds;
    input.cells[0] = input.cells[1] = input.cells[2] = side;
    double volume = 0;
    int regions = 0;
    quint64 checksum = 14695981039346656037ull; // of every result's bits, to compare builds
    auto bits = [](double v) {
        quint64 b;
        std::memcpy(&b, &v, sizeof(b));
        return b;
    };
    // The grains are timed once as a whole, while the reference above is the best of three rounds.
    QElapsedTimer t;
    t.start();
    for (int g = 1; g <= grains; ++g) {
        // Both bounds are the label itself. Whole numbers up to 60 are exact as float, so the
        // range takes exactly one grain.
        DualContouring3D engine(input, g, g, true, false);
        engine.calculateData3D(0);
        for (double v : engine.getVolumeResults()->value(0)) {
            volume += v;
            ++regions;
            checksum = checksum * 1099511628211ull ^ bits(v);
        }
        for (double v : engine.getSurfaceResults()->value(0))
            checksum = checksum * 1099511628211ull ^ bits(v);
    }
    const double all = t.nsecsElapsed() * 1e-9;
    std::printf("field %d^3, %d grains; %d regions found, total volume %.6g mm^3, results checksum %016llx\n", side,
                grains, regions, volume, (unsigned long long)checksum);
    std::printf("reference pass over the field (%zu triangles): %8.1f ms\n", referenceTriangles, reference * 1e3);
    std::printf("surfaces of all %d grains, one range each:   %8.1f ms, %.1fx the reference (target at most 2x): %s;"
                " target under 2 s: %s\n",
                grains, all * 1e3, all / reference, all <= 2 * reference ? "met" : "MISSED", all < 2 ? "met" : "MISSED");
    ds->unreserve();
    Cache::reset();
    QDir(folder).removeRecursively();

    // The largest value is 100, so the upper bound excludes nothing and being inside comes down to
    // a value of at least 0, which is what the reference tests.
    bigCase("sphere 256^3, range [0, 1e9]", folder + "/sphere", sphereField(), {{0.0, 1e9}},
            [](float a, float b) { return (a >= 0) != (b >= 0); });
    QDir(folder).removeRecursively();
    std::vector<std::pair<double, double>> each;
    for (int g = 1; g <= grains; ++g)
        each.emplace_back(g, g);
    // A face between two grains counts once in the reference, although it borders the ranges of
    // both.
    bigCase("60 grains filling 256^3, one range each", folder + "/grains", grainField(), each,
            [](float a, float b) { return a != b; });
    QDir(folder).removeRecursively();
    flatCase(folder + "/flat");
    QDir(folder).removeRecursively();
    return 0;
}
