#include "isolinecontour.h"

#include "parallelslices.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>

namespace {
// Indexed by 9 * state(P) + 3 * state(C) + state(Q), a state being 0 below, 1 on and 2 above the value.
constexpr unsigned char caseTable[27] = {
    0, 0, 8, 0, 2, 5, 7, 6, 9, //
    0, 3, 4, 1, 10, 1, 4, 3, 0, //
    9, 6, 7, 5, 2, 0, 8, 0, 0, //
};

inline int stateOf(float h)
{
    return int(h >= 0) + int(h > 0);
}

// The segments of a cell in triangle order for each combination of states, indexed by
// 81 * state(P1) + 27 * state(P2) + 9 * state(P3) + 3 * state(P4) + state(C). One look-up per cell spares the
// hard-to-predict branch per triangle, and the counting pass needs nothing else. A segment is four vertex
// indices (0 to 3 for P1 to P4, 4 for C): its ends lie between the first two and between the last two, a pair
// with equal indices meaning that vertex itself.
struct CellPlans
{
    unsigned char count[243];
    unsigned char ends[243][4][4];

    constexpr CellPlans()
        : count(),
          ends()
    {
        for (int i = 0; i < 243; ++i) {
            const int s[5] = {i / 81, i / 27 % 3, i / 9 % 3, i / 3 % 3, i % 3};
            int n = 0;
            for (int t = 0; t < 4; ++t) {
                const int p = t, q = (t + 1) % 4, c = 4;
                int e[4] = {};
                switch (caseTable[9 * s[p] + 3 * s[c] + s[q]]) {
                case 1:
                    e[0] = p, e[1] = p, e[2] = c, e[3] = c;
                    break;
                case 2:
                    e[0] = c, e[1] = c, e[2] = q, e[3] = q;
                    break;
                case 3:
                case 10:
                    e[0] = q, e[1] = q, e[2] = p, e[3] = p;
                    break;
                case 4:
                    e[0] = p, e[1] = p, e[2] = c, e[3] = q;
                    break;
                case 5:
                    e[0] = c, e[1] = c, e[2] = q, e[3] = p;
                    break;
                case 6:
                    e[0] = q, e[1] = q, e[2] = p, e[3] = c;
                    break;
                case 7:
                    e[0] = p, e[1] = c, e[2] = c, e[3] = q;
                    break;
                case 8:
                    e[0] = c, e[1] = q, e[2] = q, e[3] = p;
                    break;
                case 9:
                    e[0] = q, e[1] = p, e[2] = p, e[3] = c;
                    break;
                default:
                    continue;
                }
                for (int j = 0; j < 4; ++j)
                    ends[i][n][j] = static_cast<unsigned char>(e[j]);
                ++n;
            }
            count[i] = static_cast<unsigned char>(n);
        }
    }
};
constexpr CellPlans plans;

// One cell against one value: the vertices P1, P2, P3, P4, C and their values minus the isoline value.
struct CellPoints
{
    float x[5];
    float y[5];
    float h[5];
    int plan;

    CellPoints(float h0, float v0, float c1, float c2, float c3, float c4, float centre, float level)
        : x{h0, h0 + 1, h0 + 1, h0, h0 + 0.5f},
          y{v0, v0, v0 + 1, v0 + 1, v0 + 0.5f},
          h{c1 - level, c2 - level, c3 - level, c4 - level, centre - level},
          plan(81 * stateOf(h[0]) + 27 * stateOf(h[1]) + 9 * stateOf(h[2]) + 3 * stateOf(h[3]) + stateOf(h[4]))
    {
    }

    // The crossing is (hV U - hU V) / (hV - hU); for a vertex the weights turn into 1, 0 and 1, so that neither
    // case needs a branch. Crossings only ever lie between values of opposite sign, so the divisor is not zero.
    void end(int u, int v, float& ex, float& ey) const
    {
        const bool vertex = u == v;
        const float wu = vertex ? 1.f : h[v];
        const float wv = vertex ? 0.f : h[u];
        const float d = vertex ? 1.f : h[v] - h[u];
        ex = (wu * x[u] - wv * x[v]) / d;
        ey = (wu * y[u] - wv * y[v]) / d;
    }
};

// Maps a cell segment into every tile of the repeated plane.
class Tiler
{
public:
    explicit Tiler(const IsolineGrid& g)
    {
        for (int m = 0; m < g.repeatH; ++m) {
            if (g.mirrorH && m % 2 == 0)
                across.push_back({-1.f, float(double(m + 1) * g.planeW - 0.5)});
            else
                across.push_back({1.f, float(0.5 + double(m) * g.planeW)});
        }
        for (int n = 0; n < g.repeatV; ++n) {
            if (g.mirrorV && n % 2 == 0)
                down.push_back({-1.f, float(double(n + 1) * g.planeH - 1.5)});
            else
                down.push_back({1.f, float(double(n) * g.planeH - 0.5)});
        }
    }

    qint64 tiles() const { return qint64(across.size()) * qint64(down.size()); }

    void emit(QList<float>& out, float ax, float ay, float bx, float by) const
    {
        for (const Axis& m : across) {
            const float x1 = m.sign * ax + m.offset;
            const float x2 = m.sign * bx + m.offset;
            for (const Axis& n : down) {
                out.append(x1);
                out.append(n.sign * ay + n.offset);
                out.append(x2);
                out.append(n.sign * by + n.offset);
            }
        }
    }

private:
    struct Axis
    {
        float sign;
        float offset;
    };
    std::vector<Axis> across;
    std::vector<Axis> down;
};

struct Corners
{
    float c1, c2, c3, c4; // P1 (h, v), P2 (h + 1, v), P3 (h + 1, v + 1), P4 (h, v + 1)
    float lo, hi;
};

inline void limits(Corners& c)
{
    c.lo = std::min(std::min(c.c1, c.c2), std::min(c.c3, c.c4));
    c.hi = std::max(std::max(c.c1, c.c2), std::max(c.c3, c.c4));
}

inline Corners corners(const double* p1, std::size_t stride)
{
    Corners c{float(p1[0]), float(p1[1]), float(p1[stride + 1]), float(p1[stride]), 0, 0};
    limits(c);
    return c;
}

// In double, a sum of finite floats cannot overflow, so only a non-finite corner makes it non-finite.
inline double cornerSum(const Corners& c)
{
    return double(c.c1) + double(c.c2) + double(c.c3) + double(c.c4);
}

// The index of the first value not below `lo`; on a smooth field the previous cell's index is nearly always
// right, which spares a search.
inline int firstFrom(const float* lv, int finite, float lo, int guess)
{
    if ((guess == 0 || lv[guess - 1] < lo) && (guess == finite || !(lv[guess] < lo)))
        return guess;
    return int(std::lower_bound(lv, lv + finite, lo) - lv);
}

// Which cells have a value within their range, one bit per cell and whole words per row.
struct Marks
{
    std::size_t words;
    std::vector<std::uint64_t> bits;

    Marks(int rows, int cells)
        : words((std::size_t(cells) + 63) / 64),
          bits(words * std::size_t(rows), 0)
    {
    }
    void set(int row, int i) { bits[std::size_t(row) * words + std::size_t(i) / 64] |= std::uint64_t(1) << (i % 64); }
};

// Marks every cell of rows [firstRow, endRow) with a value within its range and adds its segments per value
// to `segments`. Returns whether any of those cells passed the range check. Rows own whole words of the
// marks, so bands of rows may be searched side by side.
bool findCrossings(const IsolineGrid& g, const std::vector<float>& levels, int finite, int firstRow, int endRow,
                   Marks& marks, std::vector<qint64>& segments)
{
    if (finite == 0)
        return false;
    const float* const lv = levels.data();
    const float lowest = lv[0];
    const std::size_t stride = std::size_t(g.hEnd - g.hStart + 1);
    const int cells = g.hEnd - g.hStart;
    bool passed = false;
    int k = 0;
    for (int row = firstRow; row < endRow; ++row) {
        const double* r0 = g.values.data() + std::size_t(row) * stride;
        const double* r1 = r0 + stride;
        Corners c;
        c.c2 = float(r0[0]);
        c.c3 = float(r1[0]);
        for (int i = 0; i < cells; ++i) {
            c.c1 = c.c2;
            c.c4 = c.c3;
            c.c2 = float(r0[i + 1]);
            c.c3 = float(r1[i + 1]);
            limits(c);
            k = firstFrom(lv, finite, c.lo, k);
            if ((k == finite || lv[k] > c.hi) && (passed || k == finite || lowest > c.hi))
                continue;
            const double sum = cornerSum(c);
            if (!std::isfinite(sum))
                continue;
            passed = true;
            const float centre = float(sum * 0.25);
            int j = k;
            for (; j < finite && lv[j] <= c.hi; ++j)
                segments[std::size_t(j)] +=
                    plans.count[CellPoints(0, 0, c.c1, c.c2, c.c3, c.c4, centre, lv[j]).plan];
            if (j > k)
                marks.set(row, i);
        }
    }
    return passed;
}

// Below this many cells, or segments in the second pass, threads cost more than they save.
constexpr qint64 cellsPerThread = 1 << 16;
constexpr qint64 segmentsPerThread = 1 << 13;

QList<QList<float>> area(const IsolineGrid& g, const std::vector<float>& levels, int finite)
{
    // Counting first lets every list be allocated once at its final size, and the marks keep the second pass to
    // the cells that matter: on large planes, first touches of fresh memory cost about as much as the
    // contouring itself.
    const int cells = std::max(g.hEnd - g.hStart, 0);
    const int rows = std::max(g.vEnd - g.vStart, 0);
    Marks marks(rows, cells);
    std::vector<qint64> segments(levels.size(), 0);
    bool passed = false;
    std::mutex counted;
    parallelSlices(rows, std::max<qint64>(1, cellsPerThread / std::max(cells, 1)), [&](int, qint64 from, qint64 to) {
        std::vector<qint64> band(levels.size(), 0);
        const bool found = findCrossings(g, levels, finite, int(from), int(to), marks, band);
        std::lock_guard<std::mutex> lock(counted);
        passed = passed || found;
        for (std::size_t k = 0; k < band.size(); ++k)
            segments[k] += band[k];
    });
    if (!passed)
        return {};

    const Tiler tiler(g);
    std::vector<QList<float>> lists(levels.size());
    qint64 total = 0;
    for (int k = 0; k < finite; ++k)
        total += segments[std::size_t(k)] * tiler.tiles();
    // Each value's list is written by one thread in the order of the cells, so it comes out as in one pass;
    // a thread walks the marked cells for its run of values alone.
    const qint64 levelsPerThread = total < 2 * segmentsPerThread ? std::max(finite, 1) : 1;
    parallelSlices(tiler.tiles() > 0 ? finite : 0, levelsPerThread, [&](int, qint64 from, qint64 to) {
        const int firstLevel = int(from), endLevel = int(to);
        for (int j = firstLevel; j < endLevel; ++j)
            lists[std::size_t(j)].reserve(
                int(std::min<qint64>(segments[std::size_t(j)] * 4 * tiler.tiles(), std::numeric_limits<int>::max())));
        const float* const lv = levels.data();
        const float lowest = lv[firstLevel], highest = lv[endLevel - 1];
        const std::size_t stride = std::size_t(cells + 1);
        int k = 0;
        for (int row = 0; row < rows; ++row) {
            const double* r0 = g.values.data() + std::size_t(row) * stride;
            const float y = float(g.vStart + row);
            for (std::size_t w = 0; w < marks.words; ++w) {
                for (std::uint64_t bits = marks.bits[std::size_t(row) * marks.words + w]; bits; bits &= bits - 1) {
                    const int i = int(w * 64) + __builtin_ctzll(bits);
                    const Corners c = corners(r0 + i, stride);
                    if (c.hi < lowest || c.lo > highest)
                        continue;
                    const float centre = float(cornerSum(c) * 0.25);
                    const float x = float(g.hStart + i);
                    k = firstFrom(lv, finite, c.lo, k);
                    for (int j = std::max(k, firstLevel); j < endLevel && lv[j] <= c.hi; ++j) {
                        const CellPoints cell(x, y, c.c1, c.c2, c.c3, c.c4, centre, lv[j]);
                        QList<float>& out = lists[std::size_t(j)];
                        for (int n = 0; n < plans.count[cell.plan]; ++n) {
                            const unsigned char* e = plans.ends[cell.plan][n];
                            float ax, ay, bx, by;
                            cell.end(e[0], e[1], ax, ay);
                            cell.end(e[2], e[3], bx, by);
                            tiler.emit(out, ax, ay, bx, by);
                        }
                    }
                }
            }
        }
    });
    QList<QList<float>> result;
    result.reserve(int(lists.size()));
    for (const QList<float>& list : lists)
        result.append(list);
    return result;
}

// The crossings between successive points of a row or column, each as a unit stroke across the line.
QList<QList<float>> line(const IsolineGrid& g, const std::vector<float>& levels, bool column)
{
    const int first = column ? g.vStart : g.hStart;
    const int last = column ? g.vEnd : g.hEnd;
    if (first >= last)
        return {};
    std::vector<QList<float>> lists(levels.size());
    float previous = float(g.values[0]);
    for (int at = first; at < last; ++at) {
        const float w = float(g.values[std::size_t(at - first)]);
        const float p = previous;
        previous = w;
        if (!std::isfinite(w) || !std::isfinite(p))
            continue;
        for (std::size_t k = 0; k < levels.size(); ++k) {
            const float t = levels[k];
            if (!((p <= t && t <= w) || (w <= t && t <= p)))
                continue;
            const float dw = std::fabs(w - t);
            const float dp = std::fabs(p - t);
            const float pos = (dw + dp == 0 ? float(at) : float(at) - dw / (dw + dp));
            if (column)
                lists[k] << 0.f << pos - 0.5f << 1.f << pos - 0.5f;
            else
                lists[k] << pos + 0.5f << -1.f << pos + 0.5f << 0.f;
        }
    }
    QList<QList<float>> result;
    for (const QList<float>& list : lists)
        result.append(list);
    return result;
}
} // namespace

QList<QList<float>> IsolineContour::compute(QList<float> values, const IsolineGrid& grid)
{
    if (values.isEmpty() || grid.hStart > grid.hEnd || grid.vStart > grid.vEnd)
        return {};
    const double points = (double(grid.hEnd) - grid.hStart + 1) * (double(grid.vEnd) - grid.vStart + 1);
    if (double(grid.values.size()) < points)
        return {};

    // Non-numbers last: they compare false with everything, so they must not sit among the sorted values.
    std::vector<float> levels(values.begin(), values.end());
    std::stable_sort(levels.begin(), levels.end(),
                     [](float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); });
    const int finite = int(std::find_if(levels.begin(), levels.end(), [](float f) { return std::isnan(f); })
                           - levels.begin());

    if (grid.hStart == grid.hEnd)
        return line(grid, levels, true);
    if (grid.vStart == grid.vEnd)
        return line(grid, levels, false);
    return area(grid, levels, finite);
}
