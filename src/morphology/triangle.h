#ifndef TRIANGLE_H
#define TRIANGLE_H

#include "point.h"

// One surface triangle of a 3D region. The vertices belong to the step's point field.
class Triangle
{
public:
    Triangle() = default;
    Triangle(Point* p0, Point* p1, Point* p2)
        : points{p0, p1, p2}
    {
    }

    // (p1 - p0) x (p2 - p0), not normalised.
    void setNorm() { normal = points[0]->sub(*points[1]).kreuzProd(points[0]->sub(*points[2])); }
    // Area in cell units.
    double getSurface() const
    {
        return 0.5 * points[0]->sub(*points[1]).kreuzProd(points[0]->sub(*points[2])).getBetrag();
    }
    // Area with the edge vectors scaled by the cell sizes along x, y and z.
    double getSurface(double sx, double sy, double sz) const
    {
        Point u = points[0]->sub(*points[1]);
        Point v = points[0]->sub(*points[2]);
        u = Point(u.x * sx, u.y * sy, u.z * sz);
        v = Point(v.x * sx, v.y * sy, v.z * sz);
        return 0.5 * u.kreuzProd(v).getBetrag();
    }
    // The signed volume of the tetrahedron of this triangle and the origin; a closed surface's sum is its volume.
    double volumeShare() const { return points[1]->kreuzProd(*points[2]).scalarProd(*points[0]) / 6; }
    void setIsBorder(bool border) { isBorder = border; }
    bool getIsBorder() const { return isBorder; }

    Point* points[3] = {nullptr, nullptr, nullptr};
    Point normal;
    // All three vertices lie on a periodic boundary across which the region continues.
    bool isBorder = false;
};

#endif // TRIANGLE_H
