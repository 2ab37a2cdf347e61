#ifndef ISOLINECONTOUR_H
#define ISOLINECONTOUR_H

#include <QList>

#include <cstddef>
#include <vector>

// The values an isoline computation runs over, and how the plane repeats.
struct IsolineGrid
{
    // Values at the grid points (h, v) for h in [hStart, hEnd] and v in [vStart, vEnd], row by row from
    // (hStart, vStart). The cells run over h in [hStart, hEnd) and v in [vStart, vEnd). NaN marks a missing value.
    int hStart = 0;
    int hEnd = 0;
    int vStart = 0;
    int vEnd = 0;
    std::vector<double> values;

    // Tiles per axis; with mirroring, the even tiles are reflected. The plane size is one tile in cells.
    int repeatH = 1;
    int repeatV = 1;
    bool mirrorH = false;
    bool mirrorV = false;
    int planeW = 0;
    int planeH = 0;

    double value(int h, int v) const
    {
        return values[std::size_t(v - vStart) * std::size_t(hEnd - hStart + 1) + std::size_t(h - hStart)];
    }
};

// Isoline segments over a grid by splitting every cell into four triangles around its centre.
class IsolineContour
{
public:
    // List k holds the segments of the k-th smallest value as x1, y1, x2, y2 in plane coordinates; values that
    // are not numbers sort last and get no segment. Without any cell near a value (or any point of a row or
    // column) the result has no list at all. A cell with a corner that is not finite counts as far from every
    // value. The grid must hold all its points, or the result is empty.
    static QList<QList<float>> compute(QList<float> values, const IsolineGrid& grid);
};

#endif // ISOLINECONTOUR_H
