#ifndef ANCHOR_H
#define ANCHOR_H

#include <QMutex>
#include <QPointF>
#include <QRgb>
#include <QString>

// A label on an image that points at a spot of it.
class Anchor
{
public:
    enum Head
    {
        Arrow = 0,
        Point = 1,
        Plain = 2,
    };

    // The colours are 0xRRGGBB; whatever their top byte holds is replaced by the opacity. Head and
    // label are places in cells of the window's repeated plane (horizontal, vertical; the
    // fraction is the place within the cell), so that they stay on their cells, or where they lie
    // beside the plane, whatever the view does; the window gives their pixels.
    Anchor(QPointF headCell, QPointF labelCell, int fgRgb, int bgRgb);

    QString text = QStringLiteral("New anchor");
    int head = Arrow;
    QRgb foreground;
    QRgb background;
    QPointF headCell;
    QPointF labelCell;
    bool showBorder = true;
    bool showArrow = true;
    int id;

    // Never reset, so that an id stays unique for the whole run, also across threads.
    static int idCounter;
    static QMutex idMutex;
};

#endif // ANCHOR_H
