#ifndef CUBE_H
#define CUBE_H

#include "point.h"

// One cell of the dual grid: the eight cell centres around a cell corner. Corner offsets from
// corner 0: c0 (0,0,0), c1 (0,1,0), c2 (1,1,0), c3 (1,0,0), c4 (0,0,1), c5 (0,1,1), c6 (1,1,1),
// c7 (1,0,1).
class Cube
{
public:
    Cube();
    void addPoint(const Point& p, int i);
    void setDCPoint(Point* p);

    Point corners[8];
    // Owned by the step's point field, not by the cube.
    Point* dcPoint = nullptr;
};

// One entry of the step's dual-contouring point field: its point once made, which the step's
// point store owns.
struct FieldEntry
{
    Point* point = nullptr;
};

#endif // CUBE_H
