#ifndef LINESTROKES_H
#define LINESTROKES_H

#include <QLine>
#include <QPen>
#include <QVector>

class QImage;

// Lines drawn with one pen, in order.
struct LineStrokes
{
    QPen pen;
    QVector<QLine> lines;
};

// Draws every stroke, antialiased, in order onto image. A large drawing is split into bands of rows painted
// side by side, each clipped to its band and given only the lines that reach it, so every pixel sees the same
// strokes in the same order and comes out as from one painter. bands 0 picks them from the cores; 1 is one
// painter without a clip.
void paintLineStrokes(QImage* image, const QVector<LineStrokes>& strokes, int bands = 0);

#endif // LINESTROKES_H
