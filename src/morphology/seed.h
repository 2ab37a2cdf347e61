#ifndef SEED_H
#define SEED_H

#include <QList>

class Point;

// One connected region of a 2D morphology step with its measures.
class Seed
{
public:
    Seed();
    // The boundary cells belong to the region record.
    ~Seed();
    Seed(const Seed&) = delete;
    Seed& operator=(const Seed&) = delete;

    int cellCount = 1;
    double area = 0;      // cell units while measured, mm^2 once converted
    double perimeter = 0; // mm
    // Exposed cell faces, by the axis whose cell size is their length.
    int edgesX = 0;
    int edgesY = 0;
    int edgesZ = 0;
    // In the order the search found them; the start cell first.
    QList<Point*> boundaryPoints;
};

#endif // SEED_H
