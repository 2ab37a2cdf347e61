#include "dualcontouring3d.h"

#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "parallelslices.h"
#include "polygon.h"
#include "savingfile.h"
#include "triangle.h"

#include <QFile>
#include <QMutexLocker>
#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#ifdef __linux__
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Corner offsets of a cube from its corner c0.
constexpr int cornerOffset[8][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0},
                                    {0, 0, 1}, {0, 1, 1}, {1, 1, 1}, {1, 0, 1}};

// Corner c0 of each of the eight cubes around a cell, relative to the cell.
constexpr int cubeBase[8][3] = {{-1, -1, -1}, {-1, 0, -1}, {0, 0, -1}, {0, -1, -1},
                                {-1, -1, 0},  {-1, 0, 0},  {0, 0, 0},  {0, -1, 0}};

// The twelve cube edges from corner a to corner b along axis; a is always the lower end.
struct Edge
{
    int a, b, axis;
};
constexpr Edge edges[12] = {{0, 3, 0}, {1, 2, 0}, {4, 7, 0}, {5, 6, 0}, {0, 1, 1}, {3, 2, 1},
                            {4, 5, 1}, {7, 6, 1}, {0, 4, 2}, {1, 5, 2}, {2, 6, 2}, {3, 7, 2}};

// The cubes whose points make the quad of each face, in the order the face flags are read:
// -x, +y, +x, -y, -z, +z.
constexpr int faceCubes[6][4] = {{0, 1, 4, 5}, {1, 2, 5, 6}, {2, 3, 6, 7},
                                 {3, 0, 7, 4}, {0, 3, 1, 2}, {7, 4, 6, 5}};

double& component(Point& p, int axis)
{
    return axis == 0 ? p.x : axis == 1 ? p.y : p.z;
}

bool isUnset(const Point& p)
{
    return p.x == -1 && p.y == -1 && p.z == -1;
}

// Inside the unit cube; a non-number goes to the low side so the point stays in its cube.
double clampUnit(double v)
{
    if (!(v >= 0))
        return 0;
    return v > 1 ? 1 : v;
}

// a * b, or the largest value when that overflows.
quint64 saturatedProduct(quint64 a, quint64 b)
{
    quint64 result;
    return __builtin_mul_overflow(a, b, &result) ? std::numeric_limits<quint64>::max() : result;
}

quint64 saturatedSum(quint64 a, quint64 b)
{
    quint64 result;
    return __builtin_add_overflow(a, b, &result) ? std::numeric_limits<quint64>::max() : result;
}

quint64 paddedCount(int nx, int ny, int nz, int pad)
{
    return saturatedProduct(saturatedProduct(quint64(nx) + quint64(pad), quint64(ny) + quint64(pad)),
                            quint64(nz) + quint64(pad));
}

// n zero entries in fresh storage: the old storage is let go first, then calloc's zeros are taken as they are.
template <typename Vector>
void zeroed(Vector& v, size_t n)
{
    v = Vector();
    v.resize(n);
}

// The summary of a step's values that tells where a range can be. A step of few distinct values (a
// labelled one) keeps the box of the cells of each value; any step keeps the least and the greatest
// value (NaN left out) of each block of blockSide^3 cells, blocks numbered x fastest.
constexpr int blockSide = 8;
constexpr int mostDistinct = 1024;

struct ValueIndex
{
    // Distinct values by their bits, each with its cells' box: lowest x, y, z, then highest x, y, z.
    // Empty when the step has more than mostDistinct of them.
    std::vector<float> values;
    std::vector<std::array<int, 6>> boxes;
    int blocks[3] = {0, 0, 0};
    std::vector<float> low;
    std::vector<float> high;
};

// Its address tells the summary apart from what others keep with a step.
const char valueIndexKind = 0;

quint32 bitsOf(float v)
{
    quint32 b;
    std::memcpy(&b, &v, sizeof(b));
    return b;
}

// The distinct values of a step with their boxes, found run by run along x.
class DistinctValues
{
public:
    // All storage taken up front: the parts of a step are found on pool threads, which must not throw.
    DistinctValues()
    {
        values.reserve(mostDistinct);
        boxes.reserve(mostDistinct);
        keys.reserve(mostDistinct);
    }

    // False once there are too many.
    bool add(quint32 bits, float value, int x0, int x1, int y, int z)
    {
        int index = bits == lastBits && last >= 0 ? last : find(bits, value);
        if (index < 0)
            return false;
        lastBits = bits;
        last = index;
        std::array<int, 6>& box = boxes[size_t(index)];
        box[0] = std::min(box[0], x0);
        box[1] = std::min(box[1], y);
        box[2] = std::min(box[2], z);
        box[3] = std::max(box[3], x1);
        box[4] = std::max(box[4], y);
        box[5] = std::max(box[5], z);
        return true;
    }

    // Another part's values with their boxes; false once there are too many.
    bool merge(const DistinctValues& other)
    {
        for (size_t i = 0; i < other.values.size(); ++i) {
            const std::array<int, 6>& b = other.boxes[i];
            // The box as its lowest and its highest run.
            if (!add(other.keys[i], other.values[i], b[0], b[3], b[1], b[2])
                || !add(other.keys[i], other.values[i], b[0], b[3], b[4], b[5]))
                return false;
        }
        return true;
    }

    std::vector<float> values;
    std::vector<std::array<int, 6>> boxes;

private:
    static constexpr quint32 tableSize = 2 * mostDistinct;
    int find(quint32 bits, float value)
    {
        for (quint32 h = (bits * 2654435761u) >> 21;; h = (h + 1) % tableSize) {
            const int index = table[h] - 1;
            if (index < 0) {
                if (values.size() >= size_t(mostDistinct))
                    return -1;
                table[h] = int(values.size()) + 1;
                values.push_back(value);
                keys.push_back(bits);
                const int big = std::numeric_limits<int>::max();
                boxes.push_back({big, big, big, -1, -1, -1});
                return int(values.size()) - 1;
            }
            if (keys[size_t(index)] == bits)
                return index;
        }
    }

    std::vector<int> table = std::vector<int>(tableSize, 0);
    std::vector<quint32> keys;
    quint32 lastBits = 0;
    int last = -1;
};

std::shared_ptr<const ValueIndex> buildValueIndex(const float* data, const int n[3])
{
    auto index = std::make_shared<ValueIndex>();
    for (int axis = 0; axis < 3; ++axis)
        index->blocks[axis] = (n[axis] + blockSide - 1) / blockSide;
    const size_t total = size_t(index->blocks[0]) * size_t(index->blocks[1]) * size_t(index->blocks[2]);
    index->low.assign(total, std::numeric_limits<float>::infinity());
    index->high.assign(total, -std::numeric_limits<float>::infinity());
    // Slabs of whole blocks along z over the cores: each block is read in one slab, in the same order.
    const qint64 slabs = index->blocks[2];
    const int parts = std::max(1, parallelSliceCount(slabs, 1));
    std::vector<DistinctValues> distinct(static_cast<size_t>(parts));
    std::unique_ptr<bool[]> few(new bool[size_t(parts)]);
    std::fill(few.get(), few.get() + parts, true);
    parallelSlices(slabs, 1, [&](int part, qint64 firstSlab, qint64 endSlab) {
        DistinctValues& own = distinct[size_t(part)];
        bool& ownFew = few[size_t(part)];
        const int z1 = std::min(n[2], int(endSlab) * blockSide);
        for (int z = int(firstSlab) * blockSide; z < z1; ++z)
            for (int y = 0; y < n[1]; ++y) {
                const float* row = data + size_t(n[0]) * (size_t(y) + size_t(n[1]) * size_t(z));
                for (int x = 0; ownFew && x < n[0];) {
                    const quint32 bits = bitsOf(row[x]);
                    int end = x + 1;
                    while (end < n[0] && bitsOf(row[end]) == bits)
                        ++end;
                    ownFew = own.add(bits, row[x], x, end - 1, y, z);
                    x = end;
                }
                const size_t first = size_t(index->blocks[0]) * (size_t(y / blockSide) + size_t(index->blocks[1]) * size_t(z / blockSide));
                float* low = &index->low[first];
                float* high = &index->high[first];
                for (int b = 0; b < index->blocks[0]; ++b) {
                    const int x1 = std::min(n[0], (b + 1) * blockSide);
                    float l = low[b];
                    float h = high[b];
                    // A NaN compares false both ways and so changes neither.
                    for (int x = b * blockSide; x < x1; ++x) {
                        l = row[x] < l ? row[x] : l;
                        h = row[x] > h ? row[x] : h;
                    }
                    low[b] = l;
                    high[b] = h;
                }
            }
    });
    bool allFew = std::all_of(few.get(), few.get() + parts, [](bool f) { return f; });
    for (int part = 1; allFew && part < parts; ++part)
        allFew = distinct[0].merge(distinct[size_t(part)]);
    if (allFew) {
        index->values = std::move(distinct[0].values);
        index->boxes = std::move(distinct[0].boxes);
    }
    return index;
}

// Built by the first engine that reads the step and kept with it for the others.
std::shared_ptr<const ValueIndex> valueIndex(CacheElement* element)
{
    if (std::shared_ptr<const void> kept = element->derived(&valueIndexKind))
        return std::static_pointer_cast<const ValueIndex>(kept);
    const int n[3] = {element->getGeoX(), element->getGeoY(), element->getGeoZ()};
    return std::static_pointer_cast<const ValueIndex>(
        element->keepDerived(&valueIndexKind, buildValueIndex(element->getData(), n)));
}

} // namespace

// The fields of the last step, kept for the next step: fresh storage for a small box costs more in
// page faults than the box's work. Large fields are not kept.
struct DualContouring3D::Scratch
{
    std::vector<double, UnsetAllocator<double>> values;
    std::vector<unsigned char, ZeroedAllocator<unsigned char>> marks;
    std::vector<FieldEntry, ZeroedAllocator<FieldEntry>> entries;
    StablePool<Point> points;
    StablePool<Triangle> triangles;
    std::vector<StablePool<Point>> fitted;
    std::vector<Triangle, UnsetAllocator<Triangle>> flatTriangles;
};

namespace {
constexpr size_t keptBytes = size_t(8) << 20;

// The pool's chunks go back to be kept, as the fields' storage does.
template <typename T>
void keepPool(StablePool<T>& pool, StablePool<T>& kept)
{
    pool.clear();
    if (pool.capacityBytes() <= keptBytes && pool.capacityBytes() > kept.capacityBytes())
        kept.swap(pool);
    pool.release();
}

// The kept chunks, when this pool has none.
template <typename T>
void takePool(StablePool<T>& pool, StablePool<T>& kept)
{
    if (pool.capacityBytes() == 0) {
        pool.swap(kept);
        pool.clear();
    }
}

// n zero entries: in the kept storage when it is large enough, else fresh.
template <typename Vector>
void zeroedFrom(Vector& v, Vector& kept, size_t n)
{
    if (kept.capacity() >= n) {
        v.swap(kept);
        kept = Vector();
        v.assign(n, typename Vector::value_type());
    } else {
        zeroed(v, n);
    }
}

// n entries, in the kept storage when it is large enough; what it held stays.
template <typename Vector>
void sizedFrom(Vector& v, Vector& kept, size_t n)
{
    if (kept.capacity() >= n) {
        v.swap(kept);
        kept = Vector();
    } else {
        v = Vector();
    }
    v.resize(n);
}

// The storage goes back to be kept unless it is large or what is kept is larger.
template <typename Vector>
void keep(Vector& v, Vector& kept)
{
    if (v.capacity() * sizeof(typename Vector::value_type) <= keptBytes && v.capacity() > kept.capacity())
        kept.swap(v);
    v = Vector();
}

// The data cell each padded cell holds along an axis of n cells: the ghost layers mirror the data as
// insert_Iso copies them.
std::vector<int> paddedSource(int n)
{
    std::vector<int> source(size_t(n) + 4);
    for (int p = 2; p < n + 2; ++p)
        source[size_t(p)] = p - 2;
    source[1] = source[2];
    source[size_t(n) + 2] = source[size_t(n) + 1];
    source[0] = source[3];
    source[size_t(n) + 3] = source[size_t(n)];
    return source;
}

} // namespace

void adviseLargePages(void* p, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    // Only whole pages inside the block; small blocks come from pages already in use.
    constexpr size_t large = size_t(4) << 20;
    constexpr quintptr page = 4096;
    if (bytes < large)
        return;
    const quintptr first = (reinterpret_cast<quintptr>(p) + page - 1) & ~(page - 1);
    const quintptr end = (reinterpret_cast<quintptr>(p) + bytes) & ~(page - 1);
    if (end > first)
        madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
    Q_UNUSED(p);
    Q_UNUSED(bytes);
#endif
}

std::function<bool(quint64 bytes)> DualContouring3D::allocationCheck;
std::function<bool()> DualContouring3D::growthCheck;

void DualContouring3D::checkGrowth()
{
    if (growthCheck && !growthCheck())
        throw std::bad_alloc();
}

DualContouring3D::DualContouring3D(const MorphologyInput& input, double min, double max, bool fixed, bool writeSTL)
    : minValue(min)
    , maxValue(max)
    , dataset(input.dataset)
    , stepOffset(input.stepOffset)
    , nx(std::max(0, input.cells[0]))
    , ny(std::max(0, input.cells[1]))
    , nz(std::max(0, input.cells[2]))
    , periodic(!fixed)
    , writeSTL(writeSTL)
    , stlFolder(input.outputFolder)
    , scratch(std::make_unique<Scratch>())
{
}

DualContouring3D::~DualContouring3D()
{
    releaseStep();
}

void DualContouring3D::process()
{
    // An exception leaving this thread would end the program.
    try {
        // The bound is read before every step, so steps added meanwhile are analysed too.
        for (int step = 0; dataset && step < dataset->getElementCount() && missingBytes == 0 && !outOfMemory && !stopped;
             ++step)
            calculateData3D(step);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
        releaseStep();
    }
    // Kept only for the steps of this run; the results outlive it.
    *scratch = Scratch();
    Q_EMIT finished();
}

void DualContouring3D::calculateData3D(int step)
{
    if (!prepareStep(step)) {
        if (missingBytes != 0)
            return;
        // An unreadable step keeps its place, so entry s stays step s; it has no regions.
        surfaceResults.append(QList<double>());
        volumeResults.append(QList<double>());
        return;
    }
    searchRegions();
    if (writeSTL && !regionTriangles.first().isEmpty() && !STLfile(step))
        failedStlFiles.append(stlFileName(step));
    calculateSurf();
    calculateVolume();
    releaseStep();
}

quint64 DualContouring3D::stepBytes() const
{
    const quint64 cells = paddedCount(nx, ny, nz, 4);
    const quint64 points = paddedCount(nx, ny, nz, 5);
    return saturatedSum(saturatedProduct(cells, sizeof(double) + sizeof(unsigned char)),
                        saturatedProduct(points, sizeof(FieldEntry)));
}

quint64 DualContouring3D::coveredBytes() const
{
    const size_t cells = size_t(size[0]) * size_t(size[1]) * size_t(size[2]);
    const size_t entries = size_t(size[0] + 1) * size_t(size[1] + 1) * size_t(size[2] + 1);
    return saturatedSum(saturatedProduct(cells, sizeof(double) + sizeof(unsigned char)),
                        saturatedProduct(entries, sizeof(FieldEntry)));
}

bool DualContouring3D::allocateValues()
{
    const size_t cells = size_t(size[0]) * size_t(size[1]) * size_t(size[2]);
    try {
        zeroedFrom(referenzfeld, scratch->marks, cells);
        // Every value is written as the step is read.
        sizedFrom(originalfeld, scratch->values, cells);
    } catch (const std::bad_alloc&) {
        missingBytes = coveredBytes();
        return false;
    }
    return true;
}

bool DualContouring3D::allocatePoints()
{
    const size_t entries = size_t(size[0] + 1) * size_t(size[1] + 1) * size_t(size[2] + 1);
    try {
        zeroedFrom(dcPointField, scratch->entries, entries);
        takePool(points, scratch->points);
        takePool(triangles, scratch->triangles);
        if (fitted.empty())
            fitted.swap(scratch->fitted);
    } catch (const std::bad_alloc&) {
        missingBytes = coveredBytes();
        return false;
    }
    return true;
}

void DualContouring3D::coverWhole()
{
    const int lo[3] = {0, 0, 0};
    const int hi[3] = {nx, ny, nz};
    cover(lo, hi);
}

void DualContouring3D::cover(const int lo[3], const int hi[3])
{
    const bool empty = hi[0] <= lo[0] || hi[1] <= lo[1] || hi[2] <= lo[2];
    for (int axis = 0; axis < 3; ++axis) {
        scanLo[axis] = empty ? 0 : lo[axis];
        scanHi[axis] = empty ? 0 : hi[axis];
        // Two layers on each side: the cubes around a cell and the slopes at their corners.
        base[axis] = scanLo[axis];
        size[axis] = empty ? 0 : hi[axis] - lo[axis] + 4;
    }
}

bool DualContouring3D::restrictedBox(CacheElement* element, const float* data, int lo[3], int hi[3])
{
    const int n[3] = {nx, ny, nz};
    if (wholeVolume || !data || nx < 1 || ny < 1 || nz < 1 || element->getGeoX() != nx || element->getGeoY() != ny
        || element->getGeoZ() != nz)
        return false;
    std::shared_ptr<const ValueIndex> index;
    try {
        // Values read for this run alone are summarised for it alone.
        index = data == element->getData() ? valueIndex(element) : buildValueIndex(data, n);
    } catch (const std::bad_alloc&) {
        return false;
    }
    // The box of the data cells in range, or of the blocks that may hold them.
    int first[3] = {std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), std::numeric_limits<int>::max()};
    int last[3] = {-1, -1, -1};
    if (!index->values.empty()) {
        for (size_t v = 0; v < index->values.size(); ++v) {
            if (!isInside(double(index->values[v]), minValue, maxValue))
                continue;
            const std::array<int, 6>& box = index->boxes[v];
            for (int axis = 0; axis < 3; ++axis) {
                first[axis] = std::min(first[axis], box[size_t(axis)]);
                last[axis] = std::max(last[axis], box[size_t(axis) + 3]);
            }
        }
    } else {
        size_t i = 0;
        for (int bz = 0; bz < index->blocks[2]; ++bz)
            for (int by = 0; by < index->blocks[1]; ++by)
                for (int bx = 0; bx < index->blocks[0]; ++bx, ++i) {
                    // Whatever a block holds in range lies between its least and greatest value.
                    if (!(double(index->low[i]) <= maxValue && double(index->high[i]) >= minValue))
                        continue;
                    const int b[3] = {bx, by, bz};
                    for (int axis = 0; axis < 3; ++axis) {
                        first[axis] = std::min(first[axis], b[axis] * blockSide);
                        last[axis] = std::max(last[axis], std::min(n[axis], (b[axis] + 1) * blockSide) - 1);
                    }
                }
    }
    quint64 covered = 1;
    for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = last[axis] < 0 ? 0 : first[axis];
        hi[axis] = last[axis] < 0 ? 0 : last[axis] + 1;
        covered *= quint64(hi[axis] - lo[axis] + 4);
    }
    // Worth it only where much of the volume is left out.
    return last[0] < 0 || 4 * covered < 3 * paddedCount(nx, ny, nz, 4);
}

void DualContouring3D::fillCovered(const float* data)
{
    const std::vector<int> source[3] = {paddedSource(nx), paddedSource(ny), paddedSource(nz)};
    const size_t plane = size_t(nx) * size_t(ny);
    // The field runs along z, the step along x: tiles of z keep both sides in the cache. Rows of y over the
    // cores, each written by one.
    constexpr int tile = 16;
    parallelSlices(size[1], 4, [&](int, qint64 first, qint64 end) {
        for (int y = base[1] + int(first); y < base[1] + int(end); ++y)
            for (int z0 = base[2]; z0 < base[2] + size[2]; z0 += tile) {
                const int z1 = std::min(base[2] + size[2], z0 + tile);
                for (int x = base[0]; x < base[0] + size[0]; ++x) {
                    double* row = &originalfeld[cellIndex(x, y, z0)];
                    const float* from =
                        data + size_t(source[0][size_t(x)]) + size_t(nx) * size_t(source[1][size_t(y)]);
                    for (int z = z0; z < z1; ++z)
                        row[z - z0] = double(from[size_t(source[2][size_t(z)]) * plane]);
                }
            }
    });
}

bool DualContouring3D::prepareStep(int step)
{
    // Asked as for the whole volume before the step is read: whether a step may run does not depend on
    // its values. A size the address space cannot hold is refused before it is asked for.
    const quint64 needed = stepBytes();
    if (needed >= quint64(std::numeric_limits<std::ptrdiff_t>::max()) / 2 || (allocationCheck && !allocationCheck(needed))) {
        missingBytes = needed;
        releaseStep();
        return false;
    }
    QMutexLocker locker(&mutex);
    CacheElement* element = dataset ? Cache::getElement(dataset, step + stepOffset) : nullptr;
    if (!element) {
        releaseStep();
        return false;
    }
    // The element goes back to the cache however the step ends; held, it would stop the next run.
    auto held = qScopeGuard([element] { element->release(); });
    // A step the cache reads on demand would be read value by value, seeking for each: it is read once,
    // in order, into memory of this run's own, taken within what the step's fields are counted at (it
    // goes before the point field is taken).
    const float* data = element->getData();
    std::unique_ptr<float[]> own;
    if (!data && element->getGeoX() == nx && element->getGeoY() == ny && element->getGeoZ() == nz && nx > 0
        && ny > 0 && nz > 0) {
        try {
            own.reset(new float[size_t(nx) * size_t(ny) * size_t(nz)]);
        } catch (const std::bad_alloc&) {
            missingBytes = needed;
            releaseStep();
            return false;
        }
        if (element->copyValues(own.get()))
            data = own.get();
        else
            own.reset();
    }
    int lo[3];
    int hi[3];
    const bool restricted = restrictedBox(element, data, lo, hi);
    if (restricted)
        cover(lo, hi);
    else
        coverWhole();
    if (!allocateValues()) {
        releaseStep();
        return false;
    }
    if (restricted) {
        readCellSizes(element);
        fillCovered(data);
    } else {
        readWhole(element, data);
        insert_Iso();
    }
    held.dismiss();
    element->release();
    own.reset();
    if (!allocatePoints()) {
        releaseStep();
        return false;
    }
    return true;
}

Point* DualContouring3D::marked(Point* p) const
{
    // With periodic boundaries, the cell that takes a point first sets its flag: the point is marked in
    // its pointer's low bit until then.
    return periodic ? reinterpret_cast<Point*>(reinterpret_cast<quintptr>(p) | 1u) : p;
}

int DualContouring3D::prepareFit(int helpers)
{
    if (scanHi[0] <= scanLo[0] || scanHi[1] <= scanLo[1] || scanHi[2] <= scanLo[2])
        return 0;
    const qint64 count = qint64(scanHi[0] - scanLo[0]) + 1;
    const int chunks = std::max(1, parallelSliceCount(count, 4) - helpers);
    const size_t words = (size_t(size[2]) + 64) / 64;
    const size_t plane = size_t(scanHi[1] - scanLo[1] + 2) * words;
    try {
        if (fitted.size() < size_t(chunks))
            fitted.resize(size_t(chunks));
        // Two planes of bits per chunk, rolled along x.
        fitBits.resize(size_t(chunks));
        for (std::vector<quint64>& bits : fitBits)
            bits.assign(2 * plane, 0);
    } catch (const std::bad_alloc&) {
        // The cells then fit their cubes as they reach them.
        fitted.clear();
        fitBits.clear();
        return 0;
    }
    return chunks;
}

void DualContouring3D::fitChunk(int chunk, int chunks)
{
    // The cubes the scanned cells can ask for; their fits depend on the values alone, not on which cell
    // asks first, so they are made over the cores beforehand. A cube is fitted where its corners are not
    // all on one side: a bit per cell in range along z, four rows and two neighbouring bits at a time.
    const int x0 = scanLo[0] + 1;
    const int y0 = scanLo[1] + 1;
    const int y1 = scanHi[1] + 2;
    const int count = scanHi[0] - scanLo[0] + 1;
    const int each = (count + chunks - 1) / chunks;
    const int begin = chunk * each;
    const int end = std::min(count, begin + each);
    if (begin >= end)
        return;
    const size_t words = (size_t(size[2]) + 64) / 64;
    const size_t plane = size_t(y1 + 1 - y0) * words;
    StablePool<Point>& pool = fitted[size_t(chunk)];
    std::vector<quint64>& bits = fitBits[size_t(chunk)];
    const auto fill = [&](int x, quint64* to) {
        for (int y = y0; y <= y1; ++y) {
            quint64* row = to + size_t(y - y0) * words;
            const double* v = &originalfeld[cellIndex(x, y, base[2])];
            for (int z = 0; z < size[2]; ++z)
                row[size_t(z) / 64] |= quint64(isInside(v[z], minValue, maxValue)) << (z % 64);
        }
    };
    quint64* low = bits.data();
    quint64* high = bits.data() + plane;
    fill(x0 + int(begin), low);
    for (int x = x0 + int(begin); x < x0 + int(end); ++x) {
        std::fill(high, high + plane, 0);
        fill(x + 1, high);
        for (int y = y0; y < y1; ++y) {
            const quint64* rows[4] = {low + size_t(y - y0) * words, low + size_t(y + 1 - y0) * words,
                                      high + size_t(y - y0) * words, high + size_t(y + 1 - y0) * words};
            for (size_t w = 0; w < words; ++w) {
                quint64 any = 0;
                quint64 all = ~quint64(0);
                for (const quint64* r : rows) {
                    // Bit z: the cell at z and the one at z + 1.
                    const quint64 next = r[w] >> 1 | (w + 1 < words ? r[w + 1] << 63 : 0);
                    any |= r[w] | next;
                    all &= r[w] & next;
                }
                for (quint64 mixed = any & ~all; mixed != 0; mixed &= mixed - 1) {
                    const int z = base[2] + int(w * 64) + __builtin_ctzll(mixed);
                    if (z < scanLo[2] + 1 || z > scanHi[2] + 1)
                        continue;
                    const int c0[3] = {x, y, z};
                    const Point r = cubePoint(c0, minValue, maxValue);
                    dcPointField[pointIndex(x + 1, y + 1, z + 1)].point = marked(pool.add(Point(r.x, r.y, r.z)));
                }
            }
        }
        // Without a crossing, a cube that leaves the domain has its point at its centre, on the
        // boundary face of the cells that use it.
        const bool xOut = x == 1 || x == nx + 1;
        for (int y = y0; y < y1; ++y) {
            const bool yOut = xOut || y == 1 || y == ny + 1;
            for (int z = scanLo[2] + 1; z <= scanHi[2] + 1; ++z) {
                if (!yOut && z != 1 && z != nz + 1)
                    continue;
                FieldEntry& entry = dcPointField[pointIndex(x + 1, y + 1, z + 1)];
                if (!entry.point)
                    entry.point = marked(pool.add(Point(x + 0.5, y + 0.5, z + 0.5)));
            }
        }
        std::swap(low, high);
    }
}

void DualContouring3D::searchRegions()
{
    delete_alleTriangle();
    // Without periodic boundaries the search takes no points, so it runs beside the fits.
    const int chunks = cellByCell ? 0 : prepareFit(periodic ? 0 : 1);
    cubesFitted = chunks > 0;
    deferTriangles = cubesFitted;
    // What a chunk or the search throws is thrown again on the caller's thread.
    std::vector<std::exception_ptr> failed(size_t(chunks) + 1);
    const auto fit = [&](int chunk) {
        try {
            fitChunk(chunk, chunks);
        } catch (...) {
            failed[size_t(chunk) + 1] = std::current_exception();
        }
    };
    if (cubesFitted && !periodic) {
        parallelSlices(chunks + 1, 1, [&](int, qint64 begin, qint64 end) {
            for (qint64 item = begin; item < end; ++item) {
                if (item > 0) {
                    fit(int(item) - 1);
                    continue;
                }
                try {
                    findRegions();
                } catch (...) {
                    failed[0] = std::current_exception();
                }
            }
        });
    } else {
        if (cubesFitted)
            parallelSlices(chunks, 1, [&](int, qint64 begin, qint64 end) {
                for (qint64 chunk = begin; chunk < end; ++chunk)
                    fit(int(chunk));
            });
        if (std::none_of(failed.begin(), failed.end(), [](const std::exception_ptr& e) { return bool(e); }))
            findRegions();
    }
    for (const std::exception_ptr& e : failed)
        if (e)
            std::rethrow_exception(e);
    if (!activeCells.empty()) {
        // With periodic boundaries the cell that takes a point first sets its flag: in the order the
        // search reached the cells.
        if (periodic) {
            Point* dc[8];
            for (const ActiveCell& a : activeCells)
                claimPoints(a.cell.data(), minValue, maxValue, dc);
        }
        makeTriangles();
    }
    // A step without any region still has one entry, measured as 0.
    if (regionTriangles.isEmpty())
        regionTriangles.append(QList<Triangle*>());
}

void DualContouring3D::findRegions()
{
    // Regions are found in the order z, y, x of their first cell. The field runs along z: a bit per cell in
    // range is taken for 64 planes at a time along the field's own order, over the cores, then read in
    // that one. Only the covered cells: no other can be in range.
    // The search ends once it has examined every cell in range, which is mostly after its first region.
    const int x0 = scanLo[0], y0 = scanLo[1];
    const size_t width = size_t(std::max(0, scanHi[0] - x0));
    const size_t height = size_t(std::max(0, scanHi[1] - y0));
    const int slabs = (std::max(0, scanHi[2] - scanLo[2]) + 63) / 64;
    std::vector<quint64>& inRange = inRangeBits;
    inRange.assign(width * height * size_t(slabs), 0);
    if (deferTriangles)
        reachedBits.assign(inRange.size(), 0);
    std::vector<size_t> counts(size_t(std::max(1, parallelSliceCount(qint64(width), 4))), 0);
    parallelSlices(qint64(width), 4, [&](int slice, qint64 first, qint64 end) {
        size_t count = 0;
        for (int x = x0 + int(first); x < x0 + int(end); ++x)
            for (int y = y0; y < scanHi[1]; ++y) {
                const double* row = &originalfeld[cellIndex(x + 2, y + 2, scanLo[2] + 2)];
                for (int slab = 0; slab < slabs; ++slab) {
                    const int z0 = scanLo[2] + 64 * slab;
                    const int z1 = std::min(scanHi[2], z0 + 64);
                    quint64 bits = 0;
                    for (int z = z0; z < z1; ++z)
                        bits |= quint64(isInside(row[z - scanLo[2]], minValue, maxValue)) << (z - z0);
                    inRange[(size_t(slab) * height + size_t(y - y0)) * width + size_t(x - x0)] = bits;
                    count += size_t(__builtin_popcountll(bits));
                }
            }
        counts[size_t(slice)] = count;
    });
    size_t total = 0;
    for (size_t count : counts)
        total += count;
    examined = 0;
    for (int slab = 0; slab < slabs && examined < total; ++slab) {
        const int z0 = scanLo[2] + 64 * slab;
        const int z1 = std::min(scanHi[2], z0 + 64);
        const quint64* bits = &inRange[size_t(slab) * height * width];
        for (int z = z0; z < z1; ++z)
            for (int y = y0; y < scanHi[1]; ++y)
                for (int x = x0; x < scanHi[0]; ++x) {
                    const size_t w = size_t(y - y0) * width + size_t(x - x0);
                    if (!(bits[w] >> (z - z0) & 1)
                        || (deferTriangles ? reachedBits[size_t(slab) * height * width + w] >> (z - z0) & 1
                                           : referenzfeld[cellIndex(x + 2, y + 2, z + 2)]))
                        continue;
                    checkGrowth();
                    currentTriangles.clear();
                    regionStarts.push_back(activeCells.size());
                    if (deferTriangles)
                        spreadRegion(x + 2, y + 2, z + 2);
                    else
                        breitensuche(x + 2, y + 2, z + 2, minValue, maxValue);
                    referenzfeld[cellIndex(x + 2, y + 2, z + 2)] = 1;
                    regionTriangles.append(currentTriangles);
                    if (examined == total) {
                        currentTriangles.clear();
                        return;
                    }
                }
    }
    currentTriangles.clear();
}

void DualContouring3D::releaseStep()
{
    delete_alleTriangle();
    delete_Referenzfeld();
    delete_Originalfeld();
    delete_DCPointsField();
}

void DualContouring3D::init_Referenzfeld()
{
    coverWhole();
    zeroed(referenzfeld, size_t(nx + 4) * size_t(ny + 4) * size_t(nz + 4));
}

bool DualContouring3D::init_Originalfeld(int step)
{
    coverWhole();
    // Every cell is written below or by insert_Iso: fresh storage needs no second zeroing.
    const size_t cells = size_t(nx + 4) * size_t(ny + 4) * size_t(nz + 4);
    if (originalfeld.size() != cells)
        originalfeld.assign(cells, 0.0);
    QMutexLocker locker(&mutex);
    CacheElement* element = dataset ? Cache::getElement(dataset, step + stepOffset) : nullptr;
    if (!element)
        return false;
    readWhole(element, element->getData());
    element->release();
    return true;
}

void DualContouring3D::readCellSizes(CacheElement* element)
{
    // Single precision first, as the sizes are held; cm to mm.
    cellSizeX = double(element->getScaleX() * 10.0f);
    cellSizeY = double(element->getScaleY() * 10.0f);
    cellSizeZ = double(element->getScaleZ() * 10.0f);
}

void DualContouring3D::readWhole(CacheElement* element, const float* data)
{
    readCellSizes(element);
    const bool sameGrid = element->getGeoX() == nx && element->getGeoY() == ny && element->getGeoZ() == nz;
    if (data && sameGrid) {
        // The step's memory, read directly: the same values getValue gives, without a call each. The field
        // runs along z, the step along x: tiles of z keep both sides in the cache.
        constexpr int tile = 16;
        const size_t plane = size_t(nx) * size_t(ny);
        parallelSlices(ny, 4, [&](int, qint64 first, qint64 end) {
            for (int y = int(first); y < int(end); ++y)
                for (int z0 = 0; z0 < nz; z0 += tile) {
                    const int z1 = std::min(nz, z0 + tile);
                    for (int x = 0; x < nx; ++x) {
                        double* row = &originalfeld[cellIndex(x + 2, y + 2, 2)];
                        const float* source = data + size_t(x) + size_t(nx) * size_t(y);
                        for (int z = z0; z < z1; ++z)
                            row[z] = double(source[size_t(z) * plane]);
                    }
                }
        });
    } else {
        for (int z = 0; z < nz; ++z)
            for (int y = 0; y < ny; ++y)
                for (int x = 0; x < nx; ++x)
                    originalfeld[cellIndex(x + 2, y + 2, z + 2)] = double(element->getValue(x, y, z));
    }
}

void DualContouring3D::copyPlane(int axis, int to, int from)
{
    const int n[3] = {nx + 4, ny + 4, nz + 4};
    const int u = axis == 0 ? 1 : 0;
    const int v = axis == 2 ? 1 : 2;
    for (int a = 0; a < n[u]; ++a)
        for (int b = 0; b < n[v]; ++b) {
            int target[3];
            int source[3];
            target[axis] = to;
            source[axis] = from;
            target[u] = source[u] = a;
            target[v] = source[v] = b;
            originalfeld[cellIndex(target[0], target[1], target[2])] =
                originalfeld[cellIndex(source[0], source[1], source[2])];
        }
}

void DualContouring3D::insert_Iso()
{
    const int n[3] = {nx, ny, nz};
    for (int axis = 0; axis < 3; ++axis) {
        copyPlane(axis, 1, 2);
        copyPlane(axis, n[axis] + 2, n[axis] + 1);
    }
    for (int axis = 0; axis < 3; ++axis) {
        copyPlane(axis, 0, 3);
        copyPlane(axis, n[axis] + 3, n[axis]);
    }
}

void DualContouring3D::create_DCPointField()
{
    points.clear();
    zeroed(dcPointField, size_t(size[0] + 1) * size_t(size[1] + 1) * size_t(size[2] + 1));
}

bool DualContouring3D::isActive(const Point& p)
{
    return p.faceXMinus || p.faceYPlus || p.faceXPlus || p.faceYMinus || p.faceZMinus || p.faceZPlus;
}

void DualContouring3D::CellQueue::grow()
{
    // Grown in order, so the queue stays first in, first out; always a power of two long.
    std::vector<std::array<int, 3>> grown(std::max<size_t>(64, 2 * cells.size()));
    for (size_t i = head; i < tail; ++i)
        grown[i - head] = cells[i & mask];
    tail -= head;
    head = 0;
    cells.swap(grown);
    mask = cells.size() - 1;
}

void DualContouring3D::breitensuche(int x, int y, int z, double min, double max)
{
    const int n[3] = {nx, ny, nz};
    const size_t stride[3] = {size_t(size[1]) * size_t(size[2]), size_t(size[2]), 1};
    queue.clear();
    referenzfeld[cellIndex(x, y, z)] = 1;
    queue.push(x, y, z);

    while (!queue.empty()) {
        const std::array<int, 3> cell = queue.pop();
        // Mirror cells enter the queue as the copies of domain-face cells; they are not examined.
        bool ghost = false;
        for (int axis = 0; axis < 3; ++axis)
            ghost = ghost || cell[axis] == 1 || cell[axis] == n[axis] + 2;
        if (ghost)
            continue;
        ++examined;

        const size_t ci = cellIndex(cell[0], cell[1], cell[2]);
        // Open faces -x, +x, -y, +y, -z, +z.
        bool open[6];
        bool active = false;
        for (int dir = 0; dir < 6; ++dir) {
            const int axis = dir / 2;
            const int step = dir % 2 == 0 ? -1 : 1;
            const size_t di = step < 0 ? ci - stride[axis] : ci + stride[axis];
            if (isInside(originalfeld[di], min, max)) {
                if (!referenzfeld[di]) {
                    int d[3] = {cell[0], cell[1], cell[2]};
                    d[axis] += step;
                    queue.push(d[0], d[1], d[2]);
                }
                referenzfeld[di] = 1;
                open[dir] = false;
            } else {
                open[dir] = true;
            }
            const bool onDomainFace = step < 0 ? cell[axis] == 2 : cell[axis] == n[axis] + 1;
            if (onDomainFace) {
                open[dir] = true;
                if (periodic) {
                    int w[3] = {cell[0], cell[1], cell[2]};
                    w[axis] = step < 0 ? n[axis] + 1 : 2;
                    // A cell the fields leave out is not in range.
                    if (covered(w[0], w[1], w[2])) {
                        const size_t wi = cellIndex(w[0], w[1], w[2]);
                        if (isInside(originalfeld[wi], min, max) && !referenzfeld[wi]) {
                            queue.push(w[0], w[1], w[2]);
                            referenzfeld[wi] = 1;
                        }
                    }
                }
            }
            active = active || open[dir];
        }
        if (active) {
            // In the order the faces' quads are made: -x, +y, +x, -y, -z, +z.
            const bool faces[6] = {open[0], open[3], open[1], open[2], open[4], open[5]};
            polygonsOf(cell.data(), faces, min, max);
        }
    }
}

void DualContouring3D::spreadRegion(int x, int y, int z)
{
    // Breadth first as breitensuche, on the bits of the scanned cells instead of the fields: what it reads
    // per cell then stays in the processor's caches. Data coordinates here. A cell outside the scanned
    // ones is not in range; the mirror cells breitensuche queues are never examined and so are left out.
    const int n[3] = {nx, ny, nz};
    const int* lo = scanLo;
    const int* hi = scanHi;
    const size_t width = size_t(hi[0] - lo[0]);
    const size_t plane = width * size_t(hi[1] - lo[1]);
    const quint64* inRange = inRangeBits.data();
    quint64* reached = reachedBits.data();
    // The word and bit of a scanned cell.
    const auto place = [&](int cx, int cy, int cz, size_t& word, int& bit) {
        const int dz = cz - lo[2];
        word = size_t(dz >> 6) * plane + size_t(cy - lo[1]) * width + size_t(cx - lo[0]);
        bit = dz & 63;
    };
    // Queues a cell in range that the search has not reached yet.
    const auto reach = [&](int cx, int cy, int cz, size_t word, int bit) {
        const quint64 mask = quint64(1) << bit;
        if (!(reached[word] & mask)) {
            reached[word] |= mask;
            queue.push(cx, cy, cz);
        }
    };
    queue.clear();
    {
        size_t word;
        int bit;
        place(x - 2, y - 2, z - 2, word, bit);
        reach(x - 2, y - 2, z - 2, word, bit);
    }
    while (!queue.empty()) {
        const std::array<int, 3> cell = queue.pop();
        ++examined;
        size_t word;
        int bit;
        place(cell[0], cell[1], cell[2], word, bit);
        // Open faces -x, +x, -y, +y, -z, +z; a neighbour in range is queued where breitensuche queues it.
        bool open[6];
        for (int dir = 0; dir < 6; ++dir) {
            const int axis = dir / 2;
            const bool down = dir % 2 == 0;
            const int to = cell[axis] + (down ? -1 : 1);
            bool inside = to >= lo[axis] && to < hi[axis];
            if (inside) {
                size_t w = word;
                int b = bit;
                if (axis == 0)
                    w = down ? w - 1 : w + 1;
                else if (axis == 1)
                    w = down ? w - width : w + width;
                else if (down ? b == 0 : b == 63) {
                    w = down ? w - plane : w + plane;
                    b = down ? 63 : 0;
                } else {
                    b += down ? -1 : 1;
                }
                inside = inRange[w] >> b & 1;
                if (inside) {
                    int d[3] = {cell[0], cell[1], cell[2]};
                    d[axis] = to;
                    reach(d[0], d[1], d[2], w, b);
                }
            }
            open[dir] = !inside;
            const bool onDomainFace = down ? cell[axis] == 0 : cell[axis] == n[axis] - 1;
            if (onDomainFace) {
                open[dir] = true;
                if (periodic) {
                    int wrap[3] = {cell[0], cell[1], cell[2]};
                    wrap[axis] = down ? n[axis] - 1 : 0;
                    if (wrap[axis] >= lo[axis] && wrap[axis] < hi[axis]) {
                        size_t w;
                        int b;
                        place(wrap[0], wrap[1], wrap[2], w, b);
                        if (inRange[w] >> b & 1)
                            reach(wrap[0], wrap[1], wrap[2], w, b);
                    }
                }
            }
        }
        const unsigned faces = unsigned(open[0]) | unsigned(open[3]) << 1 | unsigned(open[1]) << 2
            | unsigned(open[2]) << 3 | unsigned(open[4]) << 4 | unsigned(open[5]) << 5;
        if (faces) {
            // In the order the faces' quads are made: -x, +y, +x, -y, -z, +z.
            ActiveCell a;
            a.cell = {cell[0] + 2, cell[1] + 2, cell[2] + 2};
            a.faces = faces;
            a.slot = triangleSlots;
            triangleSlots += 2 * size_t(__builtin_popcount(faces));
            activeCells.push_back(a);
        }
    }
}

void DualContouring3D::polygonsOf(const int cell[3], const bool faces[6], double min, double max)
{
    Point* dc[8];
    claimPoints(cell, min, max, dc);
    for (int f = 0; f < 6; ++f) {
        if (!faces[f])
            continue;
        CustomPolygon quad;
        for (int i = 0; i < 4; ++i)
            quad.addPoint(dc[faceCubes[f][i]], i);
        generateTriangle(quad);
    }
}

void DualContouring3D::claimPoints(const int cell[3], double min, double max, Point* dc[8])
{
    const int n[3] = {nx, ny, nz};
    for (int k = 0; k < 8; ++k) {
        const int* b = cubeBase[k];
        const size_t index = pointIndex(cell[0] + b[0] + 1, cell[1] + b[1] + 1, cell[2] + b[2] + 1);
        FieldEntry& entry = dcPointField[index];
        const quintptr made = reinterpret_cast<quintptr>(entry.point);
        if (made && !(made & 1u)) {
            dc[k] = entry.point;
            continue;
        }
        Point* d;
        Point r;
        if (made) {
            d = reinterpret_cast<Point*>(made & ~quintptr(1));
            r = *d;
        } else {
            const int c0[3] = {cell[0] + b[0], cell[1] + b[1], cell[2] + b[2]};
            // Every cube with a crossing has its point once the fits ran.
            r = cubesFitted && min == minValue && max == maxValue ? Point(-1, -1, -1) : cubePoint(c0, min, max);
            d = points.add(Point(r.x, r.y, r.z));
        }

        // The sides, -x, +x, -y, +y, -z, +z, through which the cube leaves the domain at this cell.
        bool outside[6];
        for (int axis = 0; axis < 3; ++axis) {
            outside[2 * axis] = cell[axis] == 2 && b[axis] == -1;
            outside[2 * axis + 1] = cell[axis] == n[axis] + 1 && b[axis] == 0;
        }
        const bool sticksOut = std::any_of(outside, outside + 6, [](bool o) { return o; });
        // Without a crossing there, the point is a corner of the cell's face on the boundary.
        if (isUnset(r) && sticksOut)
            *d = Point(cell[0] + b[0] + 0.5, cell[1] + b[1] + 0.5, cell[2] + b[2] + 0.5);
        if (periodic) {
            for (int side = 0; side < 6 && !d->flag; ++side) {
                if (!outside[side])
                    continue;
                const int axis = side / 2;
                int o[3] = {cell[0], cell[1], cell[2]};
                o[axis] = side % 2 == 0 ? n[axis] + 1 : 2;
                d->flag = covered(o[0], o[1], o[2]) && isInside(value(o[0], o[1], o[2]), min, max);
            }
        }
        entry.point = d;
        dc[k] = d;
    }
}

namespace {
// The two triangles of a quad, as generateTriangle makes them; false for one too small to keep.
void quadTriangles(Point* const p[4], Triangle pair[2], bool keep[2])
{
    // Each triangle runs against the outline 0, 1, 3, 2; with the face table's order that
    // makes its normal point out of the region.
    const bool split = p[3]->getBetrag() - p[0]->getBetrag() > p[2]->getBetrag() - p[1]->getBetrag();
    pair[0] = split ? Triangle(p[1], p[0], p[2]) : Triangle(p[0], p[2], p[3]);
    pair[1] = split ? Triangle(p[2], p[3], p[1]) : Triangle(p[3], p[1], p[0]);
    for (int i = 0; i < 2; ++i) {
        Triangle& t = pair[i];
        t.setNorm();
        // getSurface(), from the normal just made.
        keep[i] = 0.5 * t.normal.getBetrag() >= 1e-9;
        if (keep[i])
            t.setIsBorder(t.points[0]->flag && t.points[1]->flag && t.points[2]->flag);
    }
}
} // namespace

void DualContouring3D::makeTriangles()
{
    checkGrowth();
    if (flatTriangles.capacity() < triangleSlots && scratch->flatTriangles.capacity() >= triangleSlots)
        flatTriangles.swap(scratch->flatTriangles);
    flatTriangles.resize(triangleSlots);
    keptTriangles.resize(triangleSlots);
    surfaceTerms.resize(triangleSlots);
    volumeTerms.resize(triangleSlots);
    // Each cell writes its own slots, from points that no longer change.
    parallelSlices(qint64(activeCells.size()), 256, [this](int, qint64 begin, qint64 end) {
        for (qint64 i = begin; i < end; ++i) {
            const ActiveCell& a = activeCells[size_t(i)];
            size_t slot = a.slot;
            for (int f = 0; f < 6; ++f) {
                if (!(a.faces >> f & 1u))
                    continue;
                Point* p[4];
                for (int k = 0; k < 4; ++k) {
                    const int* b = cubeBase[faceCubes[f][k]];
                    p[k] = reinterpret_cast<Point*>(
                        reinterpret_cast<quintptr>(
                            dcPointField[pointIndex(a.cell[0] + b[0] + 1, a.cell[1] + b[1] + 1, a.cell[2] + b[2] + 1)]
                                .point)
                        & ~quintptr(1));
                }
                bool keep[2];
                quadTriangles(p, &flatTriangles[slot], keep);
                for (int i = 0; i < 2; ++i, ++slot) {
                    keptTriangles[slot] = keep[i];
                    if (!keep[i])
                        continue;
                    const Triangle& t = flatTriangles[slot];
                    surfaceTerms[slot] = t.getSurface(cellSizeX, cellSizeY, cellSizeZ);
                    volumeTerms[slot] = t.volumeShare();
                }
            }
        }
    });
    // In the order the cells were reached, region by region; the sums as calculateSurf and
    // calculateVolume take them from the lists.
    regionSurfaces.assign(regionStarts.size(), 0.0);
    regionVolumes.assign(regionStarts.size(), 0.0);
    for (size_t r = 0; r < regionStarts.size(); ++r) {
        const size_t first = regionStarts[r] < activeCells.size() ? activeCells[regionStarts[r]].slot : triangleSlots;
        const size_t last = r + 1 < regionStarts.size() && regionStarts[r + 1] < activeCells.size()
            ? activeCells[regionStarts[r + 1]].slot
            : triangleSlots;
        QList<Triangle*>& list = regionTriangles[int(r)];
        checkGrowth();
        list.reserve(int(last - first));
        double surface = 0;
        double volume = 0;
        for (size_t t = first; t < last; ++t) {
            if (!keptTriangles[t])
                continue;
            list.append(&flatTriangles[t]);
            if (inSurface(flatTriangles[t]))
                surface += surfaceTerms[t];
            volume += volumeTerms[t];
        }
        regionSurfaces[r] = surface;
        regionVolumes[r] = volume;
    }
    termsMade = true;
}

double DualContouring3D::linearInterpolation(double valueA, double valueB, double min, double max)
{
    const bool aInside = isInside(valueA, min, max);
    const double inside = aInside ? valueA : valueB;
    const double outside = aInside ? valueB : valueA;
    const double threshold = outside > max && inside > min ? max : min;
    return (threshold - valueA) / (valueB - valueA);
}

Point DualContouring3D::cubePoint(const int c0[3], double min, double max) const
{
    const size_t stride[3] = {size_t(size[1]) * size_t(size[2]), size_t(size[2]), 1};
    const size_t base0 = cellIndex(c0[0], c0[1], c0[2]);
    size_t corner[8];
    double values[8];
    unsigned inside = 0;
    for (int i = 0; i < 8; ++i) {
        corner[i] = base0 + size_t(cornerOffset[i][0]) * stride[0] + size_t(cornerOffset[i][1]) * stride[1]
            + size_t(cornerOffset[i][2]);
        values[i] = originalfeld[corner[i]];
        inside |= unsigned(isInside(values[i], min, max)) << i;
    }
    // The edges whose ends differ, as bits in edge order: taken lowest first, without a branch per edge.
    unsigned crossed = 0;
    for (int e = 0; e < 12; ++e)
        crossed |= ((inside >> edges[e].a ^ inside >> edges[e].b) & 1u) << e;
    if (crossed == 0)
        return Point(-1, -1, -1);

    // The crossings on the edges, at most one each: their mean in padded coordinates is the mass point,
    // and in the cube's own coordinates with their normals they are what the point is fitted to.
    Point sum;
    // Left uninitialised: only the crossings are written and read.
    Position local[12];
    Position normals[12];
    int crossings = 0;
    for (; crossed != 0; crossed &= crossed - 1) {
        const Edge& e = edges[__builtin_ctz(crossed)];
        const double a = values[e.a];
        const double b = values[e.b];
        const double t = linearInterpolation(a, b, min, max);
        Point crossing(c0[0] + cornerOffset[e.a][0], c0[1] + cornerOffset[e.a][1], c0[2] + cornerOffset[e.a][2]);
        component(crossing, e.axis) += t;
        sum = Point(sum.x + crossing.x, sum.y + crossing.y, sum.z + crossing.z);

        double at[3] = {double(cornerOffset[e.a][0]), double(cornerOffset[e.a][1]), double(cornerOffset[e.a][2])};
        at[e.axis] += t;
        local[crossings] = {at[0], at[1], at[2]};
        double normal[3];
        for (int axis = 0; axis < 3; ++axis) {
            if (axis == e.axis) {
                normal[axis] = b - a;
                continue;
            }
            const size_t ia = corner[e.a];
            const size_t ib = corner[e.b];
            const double slopeA = originalfeld[ia + stride[axis]] - originalfeld[ia - stride[axis]];
            const double slopeB = originalfeld[ib + stride[axis]] - originalfeld[ib - stride[axis]];
            normal[axis] = 0.5 * slopeA * (1 - t) + 0.5 * slopeB * t;
        }
        // Normalised as Point::normiere does.
        const double length = std::sqrt(normal[0] * normal[0] + normal[1] * normal[1] + normal[2] * normal[2]);
        normals[crossings++] = {normal[0] / length, normal[1] / length, normal[2] / length};
    }

    const Point mass(sum.x / crossings, sum.y / crossings, sum.z / crossings);
    const Point relative(mass.x - c0[0], mass.y - c0[1], mass.z - c0[2]);
    const Point g = fitPlanes(local, normals, crossings, relative);
    return Point(std::trunc(double(c0[0])) + clampUnit(g.x), std::trunc(double(c0[1])) + clampUnit(g.y),
                 std::trunc(double(c0[2])) + clampUnit(g.z));
}

Point DualContouring3D::generateMatrix(const QList<Point>& points, const QList<Point>& normals, const Point& mass)
{
    const std::vector<Point> p(points.begin(), points.end()), n(normals.begin(), normals.end());
    return fitPlanes(p.data(), n.data(), int(std::min(p.size(), n.size())), mass);
}

template <typename P>
Point DualContouring3D::fitPlanes(const P* points, const P* normals, int count, const Point& mass)
{
    // Normal equations of the plane distances, pulled toward the mass point by a small weight.
    const double weight = 0.01;
    double m[3][3] = {{weight, 0, 0}, {0, weight, 0}, {0, 0, weight}};
    double r[3] = {weight * mass.x, weight * mass.y, weight * mass.z};
    for (int i = 0; i < count; ++i) {
        const P& n = normals[i];
        const double nv[3] = {n.x, n.y, n.z};
        // The scalar product, as Point computes it.
        const double b = n.x * points[i].x + n.y * points[i].y + n.z * points[i].z;
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col)
                m[row][col] += nv[row] * nv[col];
            r[row] += nv[row] * b;
        }
    }
    const double det = m[0][0] * m[1][1] * m[2][2] + m[0][1] * m[1][2] * m[2][0] + m[0][2] * m[1][0] * m[2][1]
                       - m[0][2] * m[1][1] * m[2][0] - m[0][0] * m[1][2] * m[2][1] - m[0][1] * m[1][0] * m[2][2];
    if (det > 0)
        return solver(m, r, det);
    return Point(-1, -1, -1);
}

Point DualContouring3D::solver(const double m[3][3], const double r[3], double det)
{
    const double adj[3][3] = {
        {m[1][1] * m[2][2] - m[1][2] * m[2][1], m[0][2] * m[2][1] - m[0][1] * m[2][2],
         m[0][1] * m[1][2] - m[0][2] * m[1][1]},
        {m[1][2] * m[2][0] - m[1][0] * m[2][2], m[0][0] * m[2][2] - m[0][2] * m[2][0],
         m[0][2] * m[1][0] - m[0][0] * m[1][2]},
        {m[1][0] * m[2][1] - m[1][1] * m[2][0], m[0][1] * m[2][0] - m[0][0] * m[2][1],
         m[0][0] * m[1][1] - m[0][1] * m[1][0]}};
    double x[3];
    for (int row = 0; row < 3; ++row)
        x[row] = (adj[row][0] * r[0] + adj[row][1] * r[1] + adj[row][2] * r[2]) / det;
    return Point(x[0], x[1], x[2]);
}

void DualContouring3D::generateTriangle(const CustomPolygon& quad)
{
    Point* const p[4] = {quad.points[0], quad.points[1], quad.points[2], quad.points[3]};
    Triangle pair[2];
    bool keep[2];
    quadTriangles(p, pair, keep);
    for (int i = 0; i < 2; ++i)
        if (keep[i])
            currentTriangles.append(triangles.add(pair[i]));
}

void DualContouring3D::calculateSurf()
{
    stepSurfaces.clear();
    for (int r = 0; r < regionTriangles.size(); ++r) {
        if (termsMade) {
            stepSurfaces.append(regionSurfaces[size_t(r)]);
            continue;
        }
        double sum = 0;
        for (const Triangle* t : regionTriangles[r])
            if (inSurface(*t))
                sum += t->getSurface(cellSizeX, cellSizeY, cellSizeZ);
        stepSurfaces.append(sum);
    }
    surfaceResults.append(stepSurfaces);
}

void DualContouring3D::calculateVolume()
{
    stepVolumes.clear();
    for (int r = 0; r < regionTriangles.size(); ++r) {
        double sum = 0;
        if (termsMade)
            sum = regionVolumes[size_t(r)];
        else
            for (const Triangle* t : regionTriangles[r])
                sum += t->volumeShare();
        stepVolumes.append(sum * cellSizeX * cellSizeY * cellSizeZ);
    }
    volumeResults.append(stepVolumes);
}

QString DualContouring3D::stlNumber(double value)
{
    char text[64];
    const auto result = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 6);
    return QString::fromLatin1(text, int(result.ptr - text));
}

namespace {
// A descriptor closed when it goes out of scope.
struct HeldDescriptor
{
    int fd = -1;
    ~HeldDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Why the STL folder may not take files: a link, or a folder of another user in a folder that
// everyone may write to, where he could have put links to the user's files. Empty when it may.
// Both are judged through the descriptors that the file is then written through, so that
// nothing swapped in at the path meanwhile is followed.
QString stlFolderRefusal(int parent, int folder, const QString& shown)
{
    struct stat status{};
    if (::fstat(folder, &status) != 0)
        return QString::fromLocal8Bit(std::strerror(errno));
    if (S_ISLNK(status.st_mode))
        return QStringLiteral("the folder %1 is a symbolic link, so nothing is written into it").arg(shown);
    if (!S_ISDIR(status.st_mode))
        return QString::fromLocal8Bit(std::strerror(ENOTDIR));
    if (status.st_uid == ::geteuid())
        return QString();
    struct stat holder{};
    const mode_t shared = S_ISVTX | S_IWOTH;
    if (::fstat(parent, &holder) != 0 || (holder.st_mode & shared) != shared)
        return QString();
    return QStringLiteral("the folder %1 belongs to another user in a folder that everyone may write to, so nothing "
                          "is written into it")
        .arg(shown);
}
} // namespace

QString DualContouring3D::stlFileName(int step) const
{
    return stlFolder + QStringLiteral("//") + stlName(step);
}

QString DualContouring3D::stlName(int step)
{
    return QStringLiteral("STLoutput_") + QString::number(step) + QStringLiteral(".stl");
}

bool DualContouring3D::STLfile(int step)
{
    // Without a folder the files would land in the working or root folder.
    if (stlFolder.isEmpty())
        return false;
    QByteArray path = QFile::encodeName(stlFolder);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    const int slash = path.lastIndexOf('/');
    const QByteArray name = path.mid(slash + 1);
    QByteArray above = slash < 0 ? QByteArray(".") : path.left(slash);
    while (above.size() > 1 && above.endsWith('/'))
        above.chop(1);
    if (above.isEmpty())
        above = "/";
    // Looked up afresh for every file: a folder removed or moved meanwhile takes nothing more.
    HeldDescriptor parent;
    parent.fd = ::open(above.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent.fd < 0) {
        noteStlFailure(QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int made = ::mkdirat(parent.fd, name.constData(), 0777) == 0 ? 0 : errno;
    HeldDescriptor folder;
    folder.fd = ::openat(parent.fd, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (folder.fd < 0) {
        const int error = errno == ENOENT && made != 0 && made != EEXIST ? made : errno;
        noteStlFailure(QString::fromLocal8Bit(std::strerror(error)));
        return false;
    }
    const QString refusal = stlFolderRefusal(parent.fd, folder.fd, QFile::decodeName(name));
    if (!refusal.isEmpty()) {
        noteStlFailure(refusal);
        return false;
    }
    // Written aside and put in place whole: a failed step keeps the file an earlier run left.
    SavingFile file(folder.fd, stlName(step));
    if (!file.open(QIODevice::WriteOnly)) {
        noteStlFailure(file.cause());
        return false;
    }

    QByteArray text;
    bool ok = true;
    const auto flush = [&]() {
        ok = ok && file.write(text) == text.size();
        text.clear();
    };
    const auto vector = [](const Point& p) {
        return (stlNumber(p.x) + QLatin1Char(' ') + stlNumber(p.y) + QLatin1Char(' ') + stlNumber(p.z)).toLatin1();
    };
    text += "solid FILENAME\n";
    for (const QList<Triangle*>& region : regionTriangles) {
        checkGrowth();
        for (const Triangle* t : region) {
            text += " facet normal " + vector(t->normal) + "\n";
            text += "  outer loop\n";
            for (const Point* p : t->points)
                text += "   vertex " + vector(*p) + "\n";
            text += "  endloop\n";
            text += " endfacet\n";
            if (text.size() > (1 << 20))
                flush();
        }
    }
    text += "endsolid FILENAME\n";
    flush();
    ok = ok && file.commit();
    if (!ok)
        noteStlFailure(file.cause());
    return ok;
}

void DualContouring3D::noteStlFailure(const QString& reason)
{
    if (stlFailure.isEmpty())
        stlFailure = reason;
}

void DualContouring3D::delete_alleTriangle()
{
    regionTriangles.clear();
    currentTriangles.clear();
    keepPool(triangles, scratch->triangles);
    activeCells.clear();
    regionStarts.clear();
    inRangeBits = std::vector<quint64>();
    reachedBits = std::vector<quint64>();
    triangleSlots = 0;
    deferTriangles = false;
    keep(flatTriangles, scratch->flatTriangles);
    keptTriangles.clear();
    surfaceTerms.clear();
    volumeTerms.clear();
    termsMade = false;
}

void DualContouring3D::delete_Referenzfeld()
{
    keep(referenzfeld, scratch->marks);
}

void DualContouring3D::delete_Originalfeld()
{
    keep(originalfeld, scratch->values);
}

void DualContouring3D::delete_DCPointsField()
{
    keepPool(points, scratch->points);
    cubesFitted = false;
    fitBits.clear();
    size_t fittedBytes = 0;
    for (StablePool<Point>& pool : fitted) {
        pool.clear();
        fittedBytes += pool.capacityBytes();
    }
    if (fittedBytes <= keptBytes && scratch->fitted.empty())
        fitted.swap(scratch->fitted);
    fitted.clear();
    keep(dcPointField, scratch->entries);
}
