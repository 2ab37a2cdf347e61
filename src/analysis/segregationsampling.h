#ifndef SEGREGATIONSAMPLING_H
#define SEGREGATIONSAMPLING_H

#include <QVector>

class CacheElement;

// Every stepX-th, stepY-th and stepZ-th cell (1-based indices), shifted by offset; with ny = 1
// an offset other than 0 takes the single y layer whatever stepY is. Steps are positive.
struct SegregationPattern
{
    int stepX = 1;
    int stepY = 1;
    int stepZ = 1;
    int offset = 0;
};

// The pattern's values of the element over nx x ny x nz cells that are not negative (NaN is
// skipped too), sorted ascending, and their cumulative fractions i / n in single precision.
void sampleSegregation(CacheElement* element, const int* dims, const SegregationPattern& pattern,
                       QVector<double>* fractions, QVector<double>* values);

#endif // SEGREGATIONSAMPLING_H
