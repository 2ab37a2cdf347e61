/*
 * Vector arithmetic on double coordinates: difference, length, scalar and cross product, and
 * scaling to unit length.
 */
#include "point.h"

#include <cmath>

Point::Point() = default;

Point::Point(double x, double y, double z)
    : x(x)
    , y(y)
    , z(z)
{
}

double Point::getBetrag() const
{
    return std::sqrt(x * x + y * y + z * z);
}

Point Point::sub(const Point& p) const
{
    return Point(p.x - x, p.y - y, p.z - z);
}

double Point::scalarProd(const Point& p) const
{
    return x * p.x + y * p.y + z * p.z;
}

Point Point::kreuzProd(const Point& p) const
{
    return Point(y * p.z - z * p.y, z * p.x - x * p.z, x * p.y - y * p.x);
}

void Point::normiere()
{
    // Taken once up front, because dividing x already changes what getBetrag would return for y
    // and z.
    const double length = getBetrag();
    x /= length;
    y /= length;
    z /= length;
}
