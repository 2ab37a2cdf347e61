#ifndef CONTOURFILE_H
#define CONTOURFILE_H

#include "filewriter.h"

#include <QList>
#include <QString>
#include <QVector>

class ImageHandler;

// The text file of one window's isolines at one time step: for each value the isoline's
// points in micrometres of the shown plane.
namespace ContourFile {

struct Point
{
    float x;
    float y;
};

// The end points of the segments ((x, y) pairs in plane cells) in micrometres, each point
// once, ascending by x, then by y.
QVector<Point> points(const QList<QList<float>>& segments, float horizontal, float vertical);

// Writes the file of the handler's current step; shownFile is the name the blocks carry.
// False when the file cannot be written in full, with why in failure when given; a file
// that was there stays as it was.
bool write(ImageHandler* handler, const QString& path, const QString& shownFile, const QList<float>& values,
           bool visibleRegion, FileWriter::Failure* failure = nullptr);

} // namespace ContourFile

#endif // CONTOURFILE_H
