#ifndef BARPICTURE_H
#define BARPICTURE_H

#include <QFont>
#include <QImage>
#include <QList>
#include <QPair>
#include <QStringList>

// A colour bar as a picture shows it, read from its pixels alone. The bar runs along the whole picture
// with its labels toward one edge: the backbone is the line nearest to that edge that runs along most of
// the picture, the major ticks are the longest strokes from it toward the edge, and the ink beyond their
// ends is the labels, told apart by gaps wider than those between glyphs, in the font they are drawn in.
class BarPicture
{
public:
    BarPicture(const QImage& picture, Qt::Edge labelEdge, QRgb background, const QFont& font);

    // What a reader would find wrong: an end of the bar without its tick or its label, labels that run
    // together, label ink on the picture's ends (and on its label edge with acrossEdge), or an end label
    // and its neighbour with less than a space of the font between them. Empty when all is well.
    QStringList faults(bool acrossEdge) const;

    // Along the bar, in the order of the picture's x (horizontal) or y (vertical).
    QList<int> majorTicks() const { return ticks; }
    QList<QPair<int, int>> labelExtents() const;
    // Per major tick, the along extent of its label's ink; first > second where it has none.
    QList<QPair<int, int>> tickLabels() const { return labels; }

private:
    QImage image;
    Qt::Edge edge;
    QRgb background;
    double space;
    int length = 0;
    int across = 0;
    int backbone = -1;
    int majorLength = 0;
    QList<int> ticks;
    QList<QPair<int, int>> labels;
    QList<QPair<int, int>> runTogether;
    bool edgeInk = false;
    QList<int> edgeInkAt;

    QRgb pixel(int along, int fromEdge) const;
    bool dark(int along, int fromEdge) const;
    bool ink(int along, int fromEdge) const;
};

#endif // BARPICTURE_H
