/*
 * Derives a triangle's normal and area from the two edges leaving point 0; swapping points 1 and 2
 * flips the normal, not the area.
 */
#include "triangle.h"

Triangle::Triangle() = default;

Triangle::Triangle(Point* p0, Point* p1, Point* p2)
    : points{p0, p1, p2}
{
}

void Triangle::setNorm()
{
    normal = points[0]->sub(*points[1]).kreuzProd(points[0]->sub(*points[2]));
}

double Triangle::getSurface() const
{
    return 0.5 * points[0]->sub(*points[1]).kreuzProd(points[0]->sub(*points[2])).getBetrag();
}

double Triangle::getSurface(double sx, double sy, double sz) const
{
    Point u = points[0]->sub(*points[1]);
    Point v = points[0]->sub(*points[2]);
    // Scaled before the product: edges (1,0,0) and (0,1,0) with sizes 2, 3, 1 give 3.
    u = Point(u.x * sx, u.y * sy, u.z * sz);
    v = Point(v.x * sx, v.y * sy, v.z * sz);
    return 0.5 * u.kreuzProd(v).getBetrag();
}

void Triangle::setIsBorder(bool border)
{
    isBorder = border;
}

bool Triangle::getIsBorder() const
{
    return isBorder;
}
