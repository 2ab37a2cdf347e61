#ifndef POLYGON_H
#define POLYGON_H

class Point;

// A quad of four dual-contouring points in zigzag order: 0-1 and 2-3 are opposite edges, the
// outline runs 0, 1, 3, 2. The points are not owned.
class CustomPolygon
{
public:
    CustomPolygon();
    void addPoint(Point* p, int i);

    Point* points[4];
};

#endif // POLYGON_H
