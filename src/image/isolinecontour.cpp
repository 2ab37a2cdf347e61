#include "isolinecontour.h"

#include <algorithm>
#include <cmath>

namespace {
// Indexed by 9 * state(P) + 3 * state(C) + state(Q), a state being 0 below, 1 on and 2 above the value.
constexpr unsigned char caseTable[27] = {
    0, 0, 8, 0, 2, 5, 7, 6, 9, //
    0, 3, 4, 1, 10, 1, 4, 3, 0, //
    9, 6, 7, 5, 2, 0, 8, 0, 0, //
};

struct Vertex
{
    float x;
    float y;
    float h; // value minus the isoline value
    int s;
};

inline int stateOf(float h)
{
    return h < 0 ? 0 : (h == 0 ? 1 : 2);
}

inline Vertex vertex(float x, float y, float value, float level)
{
    const float h = value - level;
    return {x, y, h, stateOf(h)};
}

// Only called across a sign change, so the divisor is never zero.
inline void cut(const Vertex& u, const Vertex& v, float& x, float& y)
{
    const float d = v.h - u.h;
    x = (v.h * u.x - u.h * v.x) / d;
    y = (v.h * u.y - u.h * v.y) / d;
}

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

    void emit(std::vector<float>& out, float ax, float ay, float bx, float by) const
    {
        for (const Axis& m : across) {
            const float x1 = m.sign * ax + m.offset;
            const float x2 = m.sign * bx + m.offset;
            for (const Axis& n : down) {
                out.push_back(x1);
                out.push_back(n.sign * ay + n.offset);
                out.push_back(x2);
                out.push_back(n.sign * by + n.offset);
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

inline void triangle(const Vertex& p, const Vertex& c, const Vertex& q, const Tiler& tiler, std::vector<float>& out)
{
    float ax, ay, bx, by;
    switch (caseTable[9 * p.s + 3 * c.s + q.s]) {
    case 1:
        ax = p.x, ay = p.y, bx = c.x, by = c.y;
        break;
    case 2:
        ax = c.x, ay = c.y, bx = q.x, by = q.y;
        break;
    case 3:
    case 10:
        ax = q.x, ay = q.y, bx = p.x, by = p.y;
        break;
    case 4:
        ax = p.x, ay = p.y;
        cut(c, q, bx, by);
        break;
    case 5:
        ax = c.x, ay = c.y;
        cut(q, p, bx, by);
        break;
    case 6:
        ax = q.x, ay = q.y;
        cut(p, c, bx, by);
        break;
    case 7:
        cut(p, c, ax, ay);
        cut(c, q, bx, by);
        break;
    case 8:
        cut(c, q, ax, ay);
        cut(q, p, bx, by);
        break;
    case 9:
        cut(q, p, ax, ay);
        cut(p, c, bx, by);
        break;
    default:
        return;
    }
    tiler.emit(out, ax, ay, bx, by);
}

using Buffers = std::vector<std::vector<float>>;

bool area(const IsolineGrid& g, const std::vector<float>& levels, int finite, Buffers& out)
{
    if (finite == 0)
        return false;
    const Tiler tiler(g);
    const float lowest = levels.front();
    const float highest = levels[std::size_t(finite - 1)];
    const float* const levelsEnd = levels.data() + finite;
    const std::size_t stride = std::size_t(g.hEnd - g.hStart + 1);
    const int cells = g.hEnd - g.hStart;
    bool passed = false;
    for (int v = g.vStart; v < g.vEnd; ++v) {
        const double* r0 = g.values.data() + std::size_t(v - g.vStart) * stride;
        const double* r1 = r0 + stride;
        const float y = float(v);
        float right0 = float(r0[0]);
        float right1 = float(r1[0]);
        for (int i = 0; i < cells; ++i) {
            const float c1 = right0;
            const float c4 = right1;
            right0 = float(r0[i + 1]);
            right1 = float(r1[i + 1]);
            const float c2 = right0;
            const float c3 = right1;
            const float lo = std::min(std::min(c1, c2), std::min(c3, c4));
            const float hi = std::max(std::max(c1, c2), std::max(c3, c4));
            if (lowest > hi || highest < lo)
                continue;
            // In double, a sum of finite floats cannot overflow, so only a non-finite corner makes it non-finite.
            const double sum = double(c1) + double(c2) + double(c3) + double(c4);
            if (!std::isfinite(sum))
                continue;
            passed = true;
            const float centre = float(sum * 0.25);
            const float x = float(g.hStart + i);
            for (const float* level = std::lower_bound(levels.data(), levelsEnd, lo);
                 level != levelsEnd && *level <= hi; ++level) {
                std::vector<float>& o = out[std::size_t(level - levels.data())];
                const Vertex p1 = vertex(x, y, c1, *level);
                const Vertex p2 = vertex(x + 1, y, c2, *level);
                const Vertex p3 = vertex(x + 1, y + 1, c3, *level);
                const Vertex p4 = vertex(x, y + 1, c4, *level);
                const Vertex pc = vertex(x + 0.5f, y + 0.5f, centre, *level);
                triangle(p1, pc, p2, tiler, o);
                triangle(p2, pc, p3, tiler, o);
                triangle(p3, pc, p4, tiler, o);
                triangle(p4, pc, p1, tiler, o);
            }
        }
    }
    return passed;
}

// The crossings between successive points of a row or column, each as a unit stroke across the line.
bool line(const IsolineGrid& g, const std::vector<float>& levels, bool column, Buffers& out)
{
    const int first = column ? g.vStart : g.hStart;
    const int last = column ? g.vEnd : g.hEnd;
    if (first >= last)
        return false;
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
            std::vector<float>& o = out[k];
            if (column) {
                const float y = pos - 0.5f;
                o.insert(o.end(), {0.f, y, 1.f, y});
            } else {
                const float x = pos + 0.5f;
                o.insert(o.end(), {x, -1.f, x, 0.f});
            }
        }
    }
    return true;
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

    Buffers buffers(levels.size());
    bool any;
    if (grid.hStart == grid.hEnd)
        any = line(grid, levels, true, buffers);
    else if (grid.vStart == grid.vEnd)
        any = line(grid, levels, false, buffers);
    else
        any = area(grid, levels, finite, buffers);

    QList<QList<float>> result;
    if (!any)
        return result;
    result.reserve(int(buffers.size()));
    for (const std::vector<float>& b : buffers) {
        QList<float> list;
        list.reserve(int(b.size()));
        for (float f : b)
            list.append(f);
        result.append(list);
    }
    return result;
}
