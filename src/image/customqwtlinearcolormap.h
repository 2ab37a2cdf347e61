#ifndef CUSTOMQWTLINEARCOLORMAP_H
#define CUSTOMQWTLINEARCOLORMAP_H

#include <QColor>
#include <QString>
#include <qwt_color_map.h>

#include "colormapstops.h"

// A Qwt linear colour map that can be copied and carries a name.
class CustomQwtLinearColorMap : public QwtLinearColorMap
{
public:
    CustomQwtLinearColorMap();
    CustomQwtLinearColorMap(const QColor& from, const QColor& to);
    CustomQwtLinearColorMap(const QColor& from, const QColor& to, QwtColorMap::Format format);
    // Every value gets the colour the source shows for it at its stops (for indexed maps:
    // the source's table entry).
    CustomQwtLinearColorMap(const CustomQwtLinearColorMap& other);
    CustomQwtLinearColorMap& operator=(const CustomQwtLinearColorMap&) = delete;

    // The numbered maps the program offers; unknown numbers give map 1. The caller owns it.
    static CustomQwtLinearColorMap* builtIn(int number);

    // The map of plain stops: the first and the last stop give the ends, the others are added
    // in their order. The caller owns it.
    static CustomQwtLinearColorMap* fromStops(const ColorMapStops& map);
    // Every stop with the colour the map shows at its position, as the colour-map files take them.
    ColorMapStops toStops() const;
    // Entry index of the map's colour table over range, as colorTable() gives it, without the table:
    // Qwt builds that in its own code, where running out of memory could not be caught.
    QRgb tableColor(const QwtInterval& range, int index) const;

    QString name;
};

#endif // CUSTOMQWTLINEARCOLORMAP_H
