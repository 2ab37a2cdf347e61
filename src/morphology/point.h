#ifndef POINT_H
#define POINT_H

// A position with the flags the morphology engines attach to cells and surface points.
class Point
{
public:
    Point();
    Point(double x, double y, double z);

    double getBetrag() const;
    // The argument minus this point.
    Point sub(const Point& p) const;
    double scalarProd(const Point& p) const;
    // This point cross the argument.
    Point kreuzProd(const Point& p) const;
    // A zero-length point gives non-numbers.
    void normiere();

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
