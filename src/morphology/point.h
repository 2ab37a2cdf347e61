#ifndef POINT_H
#define POINT_H

#include <cmath>

// A position with the flags the morphology engines attach to cells and surface points.
// Defined here: the engines use these millions of times per step.
class Point
{
public:
    Point() = default;
    Point(double x, double y, double z)
        : x(x)
        , y(y)
        , z(z)
    {
    }

    double getBetrag() const { return std::sqrt(x * x + y * y + z * z); }
    // The argument minus this point.
    Point sub(const Point& p) const { return Point(p.x - x, p.y - y, p.z - z); }
    double scalarProd(const Point& p) const { return x * p.x + y * p.y + z * p.z; }
    // This point cross the argument.
    Point kreuzProd(const Point& p) const { return Point(y * p.z - z * p.y, z * p.x - x * p.z, x * p.y - y * p.x); }
    // A zero-length point gives non-numbers.
    void normiere()
    {
        const double length = getBetrag();
        x /= length;
        y /= length;
        z /= length;
    }

    bool flag = false;
    double x = 0;
    double y = 0;
    double z = 0;
    bool faceXMinus = false;
    bool faceYPlus = false;
    bool faceXPlus = false;
    bool faceYMinus = false;
    bool faceZMinus = false;
    bool faceZPlus = false;
};

#endif // POINT_H
