// Cost of isolines for ten values over a 1024x1024 smooth field, plain and as a mirrored 2x2 tiling.
// Usage: isolinebench
#include "isolinecontour.h"

#include <QElapsedTimer>
#include <QVector>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr int side = 1024;

IsolineGrid field()
{
    IsolineGrid g;
    g.hEnd = side - 1;
    g.vEnd = side - 1;
    g.planeW = side - 1;
    g.planeH = side - 1;
    g.values.reserve(std::size_t(side) * side);
    for (int v = 0; v < side; ++v)
        for (int h = 0; h < side; ++h)
            g.values.push_back(std::sin(h * 0.013) * std::cos(v * 0.021) + 0.3 * std::sin((h + v) * 0.005));
    return g;
}

// With `keep`, the previous result stays alive while the next is computed, as in the window's isoline cache, so
// the allocator hands out memory it already has; without, each round's lists land on pages fresh from the system.
void run(const char* name, const IsolineGrid& g, const QList<float>& values, bool keep)
{
    double best = 1e30;
    long long floats = 0;
    QList<QList<float>> kept;
    for (int round = 0; round < 7; ++round) {
        QElapsedTimer t;
        t.start();
        const QList<QList<float>> lists = IsolineContour::compute(values, g);
        best = std::min(best, t.nsecsElapsed() / 1e6);
        floats = 0;
        for (const QList<float>& l : lists)
            floats += l.size();
        if (keep)
            kept = lists;
    }
    std::printf("%-22s %-22s %7.2f ms, %lld segments\n", name, keep ? "previous result kept:" : "fresh memory:", best,
                floats / 4);
}

// What no contouring can avoid: lists of the same sizes, filled on pages fresh from the system.
void outputAlone(const IsolineGrid& g, const QList<float>& values)
{
    QVector<int> sizes;
    for (const QList<float>& l : IsolineContour::compute(values, g))
        sizes.append(l.size());
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        QElapsedTimer t;
        t.start();
        QList<QList<float>> lists;
        for (int n : sizes) {
            QList<float> l;
            l.reserve(n);
            for (int i = 0; i < n; ++i)
                l.append(0.f);
            lists.append(l);
        }
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    std::printf("%-22s %-22s %7.2f ms\n", "  output lists alone,", "fresh memory:", best);
}
} // namespace

int main()
{
    IsolineGrid g = field();
    QList<float> values;
    for (int k = 0; k < 10; ++k)
        values.append(-1.1f + 0.22f * float(k) + 0.01f);
    std::printf("grid %dx%d points, %d values; target for the plain plane under 20 ms\n", side, side,
                int(values.size()));
    run("plain plane,", g, values, true);
    run("plain plane,", g, values, false);
    outputAlone(g, values);
    g.repeatH = 2;
    g.repeatV = 2;
    g.mirrorH = true;
    g.mirrorV = true;
    run("mirrored 2x2 tiles,", g, values, true);
    run("mirrored 2x2 tiles,", g, values, false);
    outputAlone(g, values);
    return 0;
}
