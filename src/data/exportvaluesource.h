#ifndef EXPORTVALUESOURCE_H
#define EXPORTVALUESOURCE_H

#include <QRect>
#include <QtGlobal>

class Dataset;
class FileWriter;

// What the dataset export reads from one window: its dataset, its current step and plane,
// and the values of a step in the encoding of an export format. The export holds a source
// for its whole run (hold/letGo) because its progress lets the event loop run, where the
// window may be closed.
class ExportValueSource
{
public:
    virtual ~ExportValueSource() = default;

    virtual Dataset* dataset() const = 0;
    virtual int currentStep() const = 0;
    // The axis (0 to 2) a 2D region's plane is normal to.
    virtual int constantDimension() const = 0;
    // One step over the region (whole dataset when region.right() < region.left()), resampled
    // when target[0] != 0, in the encoding of export format 0 to 4; format 4 puts its cell
    // array into the HDF5 group location. Shows its own messages. False when the step could not
    // be read or the writer failed; the export then ends.
    virtual bool fill(FileWriter* writer, const int* target, QRect region, bool trilinear, int format, int step,
                      qint64 location) = 0;

    // Keeps the source usable until the matching letGo.
    virtual void hold() = 0;
    virtual void letGo() = 0;
};

#endif // EXPORTVALUESOURCE_H
