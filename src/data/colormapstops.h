#ifndef COLORMAPSTOPS_H
#define COLORMAPSTOPS_H

#include <QColor>
#include <QString>
#include <QVector>

// One colour of a colour map at a position of the map's 0..1 range.
struct ColorStop
{
    double position = 0;
    QColor colour;
};

// A colour map as its files hold it. A map read from a file starts with its first colour at
// 0, then the inner stops in file order and ends with its last colour at 1.
struct ColorMapStops
{
    QString name;
    bool fixed = false; // each colour holds up to the next stop instead of blending into it
    QVector<ColorStop> stops;
};

#endif // COLORMAPSTOPS_H
