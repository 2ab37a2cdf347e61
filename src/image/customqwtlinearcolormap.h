#ifndef CUSTOMQWTLINEARCOLORMAP_H
#define CUSTOMQWTLINEARCOLORMAP_H

#include <QColor>
#include <QString>
#include <qwt_color_map.h>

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

    QString name;
};

#endif // CUSTOMQWTLINEARCOLORMAP_H
