#ifndef GROUPPICTURE_H
#define GROUPPICTURE_H

#include <QImage>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QString>

class ImageWidget;
class ProgressWidget;

// The windows of a group drawn into one picture as they look on screen. Every function
// leaves the windows' step, slice, size and export ratio as it found them.
class GroupPicture
{
public:
    GroupPicture() = delete;

    // Larger pictures are refused before anything is drawn: QImage cannot hold more than
    // 32767 pixels a side, and 2^28 pixels are 1 GiB of memory already.
    static constexpr qint64 maxSide = 32767;
    static constexpr qint64 maxPixels = qint64(1) << 28;
    static bool fits(qint64 width, qint64 height);

    // The windows still open, their screen rectangles joined.
    static QRect screenBounds(const QList<QPointer<ImageWidget>>& windows);
    // The picture of bounds at percent, before it is cropped; 64 bits so that no percentage
    // wraps it round.
    static void canvasSize(QRect bounds, int percent, qint64* width, qint64* height);

    // One picture of the windows at step and slice (-1: each window's own), drawn in the
    // export colours at percent, bottom window first. The windows must fit (canvasSize);
    // a null image when they do not or none is left. A window without values at that step is
    // drawn as the screen shows it. progress, when given, advances once per window from doneBefore and may run
    // the event loop: windows closed meanwhile are skipped, and after a quit no further window is
    // drawn. lastStep and lastSlice receive what the last window drawn showed. A canvas, render or
    // part of a window that runs out of memory throws std::bad_alloc once its window is given
    // back as it was: a picture lacks none of its parts.
    static QImage compose(const QList<QPointer<ImageWidget>>& windows, int step, int slice, int percent,
                          ProgressWidget* progress, qint64 doneBefore, int* lastStep, int* lastSlice);
    // The smallest rectangle holding every pixel whose colour differs from background; empty
    // when there is none.
    static QRect contentRect(const QImage& image, int background);
    // The picture cropped to its content; uncropped when nothing differs from the background.
    // Throws std::bad_alloc when the cropped copy cannot be had.
    static QImage cropped(const QImage& image, int background);
    // Renders each window again in the colours it shows now; where that runs out of memory, says
    // so and leaves the windows to their loaders.
    static void redraw(const QList<QPointer<ImageWidget>>& windows);
    // After a picture ran out of memory: the export colours off, and each window drawn again
    // by its loader, as a render here could run out once more.
    static void recover(const QList<QPointer<ImageWidget>>& windows);
};

// The file names of an export's pictures: '*' or an inserted "_n" takes the step number,
// '?' or an inserted "_n" the slice number, zero-filled to the width of the counts.
class PictureNames
{
public:
    PictureNames(const QString& file, int steps, int slices);
    // Numbers 1-based; windowId > 0 adds "_w" and the id before the extension.
    QString name(int stepNumber, int sliceNumber, int windowId = 0) const;

    // Where text goes in before the extension: the last '.' of the file name part, or its end.
    static int extensionPosition(const QString& path);

private:
    QString pattern; // step and slice stand as two characters no file name holds
    int stepWidth;
    int sliceWidth;
};

#endif // GROUPPICTURE_H
