/*
 * Collects the non-negative values at the grid cells that a step-and-offset pattern picks, sorts
 * them and gives each its rank as a fraction, ready to be drawn as a cumulative curve.
 */
#include "segregationsampling.h"

#include "cacheelement.h"

#include <algorithm>

void sampleSegregation(CacheElement* element, const int* dims, const SegregationPattern& pattern,
                       QVector<double>* fractions, QVector<double>* values)
{
    fractions->clear();
    values->clear();
    const int nx = dims[0], ny = dims[1], nz = dims[2];
    const int sx = pattern.stepX, sy = pattern.stepY, sz = pattern.stepZ, o = pattern.offset;
    // Remainders truncate toward zero: a negative offset whose remainder is not 0 takes nothing.
    const int oy = ny == 1 ? 1 : o;
    // Step 4 with offset 1 wants remainder 1 and takes x = 0, 4, 8; offset 0 wants remainder 0 and
    // takes x = 3, 7, 11.
    const int wantX = o == 0 ? 0 : o % sx;
    const int wantY = o == 0 ? 0 : oy % sy;
    const int wantZ = o == 0 ? 0 : o % sz;
    // The element's own grid bounds the walk over the window's; beyond it there are no values.
    const bool inMemory = element->getData() && element->getGeoX() == nx && element->getGeoY() == ny
        && element->getGeoZ() == nz;
    const float* data = element->getData();
    for (int z = 0; z < nz; ++z) {
        if ((z + 1) % sz != wantZ)
            continue;
        for (int y = 0; y < ny; ++y) {
            if ((y + 1) % sy != wantY)
                continue;
            // Computed in 64 bits, since the cell index of a large grid can exceed int.
            const qint64 rowStart = (qint64(z) * ny + y) * nx;
            for (int x = 0; x < nx; ++x) {
                if ((x + 1) % sx != wantX)
                    continue;
                const float value = inMemory ? data[rowStart + x] : element->getValue(x, y, z);
                if (value >= 0)
                    values->append(double(value));
            }
        }
    }
    std::sort(values->begin(), values->end());
    const int n = int(values->size());
    fractions->resize(n);
    // Four values give 0, 0.25, 0.5 and 0.75; without values the loop does not run, so nothing is
    // divided by 0.
    for (int i = 0; i < n; ++i)
        (*fractions)[i] = double(float(i) / float(n));
}
