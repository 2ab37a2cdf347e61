/*
 * Fills the quad's corners; i must be 0 to 3.
 */
#include "polygon.h"

CustomPolygon::CustomPolygon() = default;

void CustomPolygon::addPoint(Point* p, int i)
{
    points[i] = p;
}
