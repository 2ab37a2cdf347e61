#ifndef TRIANGLE_H
#define TRIANGLE_H

#include "point.h"

// One surface triangle of a 3D region. The vertices belong to the step's point field.
class Triangle
{
public:
    Triangle();
    Triangle(Point* p0, Point* p1, Point* p2);

    // (p1 - p0) x (p2 - p0), not normalised.
    void setNorm();
    // Area in cell units.
    double getSurface() const;
    // Area with the edge vectors scaled by the cell sizes along x, y and z.
    double getSurface(double sx, double sy, double sz) const;
    void setIsBorder(bool border);
    bool getIsBorder() const;

    Point* points[3] = {nullptr, nullptr, nullptr};
    Point normal;
    // All three vertices lie on a periodic boundary across which the region continues.
    bool isBorder = false;
};

#endif // TRIANGLE_H
