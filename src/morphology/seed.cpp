/*
 * Deletes the boundary points together with their region record.
 */
#include "seed.h"

#include "point.h"

#include <QtAlgorithms>

Seed::Seed() = default;

Seed::~Seed()
{
    qDeleteAll(boundaryPoints);
}
