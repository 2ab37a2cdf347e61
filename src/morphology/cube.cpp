/*
 * Copies corners into slots 0 to 7 and borrows the dcPoint pointer.
 */
#include "cube.h"

Cube::Cube() = default;

void Cube::addPoint(const Point& p, int i)
{
    corners[i] = p;
}

void Cube::setDCPoint(Point* p)
{
    dcPoint = p;
}
