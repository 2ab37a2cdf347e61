/*
 * Draws a group of image windows into one canvas and builds the file names of such pictures.
 * compose measures the group with screenBounds and canvasSize, then borrows one window after
 * another: it sets step, slice, ratio and size, renders, paints at the scaled offset and puts the
 * window back before the next. cropped trims a picture to what contentRect finds. redraw renders
 * the windows for the screen again and falls back on recover when memory runs out. PictureNames
 * works on strings alone.
 */
#include "grouppicture.h"

#include "filemanager.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "memoryshortage.h"
#include "messagebox.h"
#include "progresswindow.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <new>

namespace {
// Stand for the numbers in a name pattern; no file name holds them.
const QChar stepMark(0xE001);
const QChar sliceMark(0xE002);

// Counts below 1 are taken as 1, so that a minus sign is not counted as a digit: 9 gives 1, 10
// gives 2.
int digits(int count)
{
    return QString::number(std::max(1, count)).size();
}
} // namespace

bool GroupPicture::fits(qint64 width, qint64 height)
{
    // The sides are tested first, so the product is of two numbers up to 32767 and cannot
    // overflow. 16384 x 16384 is exactly maxPixels and fits. Zero and negative sizes pass too;
    // compose turns them away itself.
    return width <= maxSide && height <= maxSide && width * height <= maxPixels;
}

QRect GroupPicture::screenBounds(const QList<QPointer<ImageWidget>>& windows)
{
    QRect bounds;
    for (const QPointer<ImageWidget>& window : windows) {
        if (!window)
            continue;
        // Global coordinates make windows with different parents comparable. Uniting with a null
        // rectangle gives the other one, so the empty start does not pull in the screen's origin.
        bounds |= QRect(window->mapToGlobal(QPoint(0, 0)), window->size());
    }
    return bounds;
}

// Multiplied before divided, and truncated: 333 pixels at 50 percent give 166. Empty bounds give
// 0, which compose answers with a null image.
void GroupPicture::canvasSize(QRect bounds, int percent, qint64* width, qint64* height)
{
    *width = qint64(std::max(0, bounds.width())) * percent / 100;
    *height = qint64(std::max(0, bounds.height())) * percent / 100;
}

QImage GroupPicture::compose(const QList<QPointer<ImageWidget>>& windows, int step, int slice, int percent,
                             ProgressWidget* progress, qint64 doneBefore, int* lastStep, int* lastSlice)
{
    // Measured once, before the loop: a window closed during the drawing leaves its place empty
    // and does not shift the others.
    const QRect bounds = screenBounds(windows);
    qint64 width = 0, height = 0;
    canvasSize(bounds, percent, &width, &height);
    if (width <= 0 || height <= 0 || !fits(width, height))
        return QImage();
    QImage canvas(int(width), int(height), QImage::Format_RGB32);
    // Thrown rather than returned, since a null image already tells the caller that nothing was
    // left to draw or that it would not fit.
    if (ImageHandler::partMissing(ImageHandler::PicturePart::Canvas, canvas.isNull()))
        throw std::bad_alloc();
    // A new QImage has undefined pixels. The gaps between windows keep this colour.
    canvas.fill(QColor(QRgb(ImageHandler::exportBgColor)));
    const double scale = percent * 0.01;

    qint64 done = doneBefore;
    for (const QPointer<ImageWidget>& window : windows) {
        // After a quit the canvas is still returned, with the windows drawn so far.
        if (FileManager::isQuitting())
            break;
        ImageHandler* handler = window ? window->getImageHandler() : nullptr;
        if (handler) {
            // Relative to the group's corner: a window at x 500 in a group that starts at 200 has
            // corner 300 and, at 50 percent, offset 150.
            const QPoint corner = window->mapToGlobal(QPoint(0, 0)) - bounds.topLeft();
            const QPoint offset(int(std::round(corner.x() * scale)), int(std::round(corner.y() * scale)));
            const int savedStep = handler->getTimestep();
            const int savedSlice = handler->getDepth();
            // A negative step or slice keeps the window's own. The position is read back from the
            // handler afterwards, so lastStep and lastSlice are filled in that case too.
            if (step >= 0)
                handler->setTimestep(step);
            if (slice >= 0)
                handler->setDepth(slice);
            *lastStep = handler->getTimestep();
            *lastSlice = handler->getDepth();
            handler->setExportRatio(scale);
            // Drawn at its scaled size, so the picture is the group scaled rather than each
            // window clipped or spread apart at its screen size.
            const QSize size = window->size();
            // Runs on success and when memory runs out. It asks for no new render; redraw and
            // recover do that for the whole group.
            const auto restore = [&]() {
                window->resize(size);
                handler->setTimestep(savedStep);
                handler->setDepth(savedSlice);
                handler->setExportRatio(1.0);
            };
            // Rounded up, a window at the group's far edge would reach a pixel past the canvas, which
            // takes the truncated size, and lose its bar's end tick there.
            window->resize(std::max(1, std::min(int(std::round(size.width() * scale)), int(width) - offset.x())),
                           std::max(1, std::min(int(std::round(size.height() * scale)), int(height) - offset.y())));
            try {
                // A part whose image was refused is left out of the paint, and the picture would lack it.
                const unsigned missing = ImageHandler::partsMissing();
                // Comes after step, slice, ratio and size are set, as the image has to be rendered
                // for all four.
                window->getImageForce();
                // A paint that ran out stops at its own entry, and the picture would lack what it drew.
                const unsigned failures = MemoryShortage::failuresCaught();
                window->renderPicture(&canvas, offset);
                // Such a failure is caught inside the paint and does not arrive here as an
                // exception; the changed counter is what reveals it.
                if (MemoryShortage::failuresCaught() != failures)
                    throw std::bad_alloc();
                // This count was taken before getImageForce, so it covers the render as well as
                // the paint.
                if (ImageHandler::partsMissing() != missing)
                    throw std::bad_alloc();
            } catch (const std::bad_alloc& e) {
                MemoryShortage::caught(e);
                // The window is given back as it was before the export is told.
                restore();
                throw;
            }
            restore();
        }
        // Stands outside the handler test, so a closed window advances the progress too and the
        // total still comes out.
        if (progress)
            progress->setProgress(++done);
    }
    return canvas;
}

// Finds the first and last differing pixel of each row and joins them over the rows. The pixels
// are read as QRgb, so the image must have 32 bits a pixel, as compose's canvas does.
QRect GroupPicture::contentRect(const QImage& image, int background)
{
    // The top byte is left out on both sides, so opacity does not count as a difference.
    const QRgb bg = QRgb(background) & 0xFFFFFF;
    // The limits start inside out, so the first pixel found sets all four; right still at -1 means
    // that none was.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        int first = -1, last = -1;
        for (int x = 0; x < image.width(); ++x) {
            if ((line[x] & 0xFFFFFF) != bg) {
                if (first < 0)
                    first = x;
                last = x;
            }
        }
        if (first < 0)
            continue;
        left = std::min(left, first);
        right = std::max(right, last);
        top = std::min(top, y);
        // Rows come in ascending order, so the latest one with content is the lowest.
        bottom = y;
    }
    if (right < 0)
        return QRect();
    // Both corners belong to the rectangle: columns 3 to 7 give a width of 5.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

QImage GroupPicture::cropped(const QImage& image, int background)
{
    const QRect content = contentRect(image, background);
    if (content.isEmpty())
        return image;
    QImage part = image.copy(content);
    if (ImageHandler::partMissing(ImageHandler::PicturePart::Cropped, part.isNull()))
        throw std::bad_alloc();
    return part;
}

void GroupPicture::redraw(const QList<QPointer<ImageWidget>>& windows)
{
    try {
        for (const QPointer<ImageWidget>& window : windows) {
            if (!window)
                continue;
            // The export colour switch is not touched here, so a caller that wants the screen's
            // colours turns it off first.
            window->getImageForce();
            window->update();
        }
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        // Said apart: whatever was exported or measured before stands.
        recover(windows);
        KVMessagebox::outOfMemory(QStringLiteral("The windows ran out of memory as they were drawn again in their "
                                                 "own colours; they are drawn anew as memory allows."));
    }
}

void GroupPicture::recover(const QList<QPointer<ImageWidget>>& windows)
{
    // Switched off before the loop, so that what the loaders render no longer takes the export
    // colours.
    ImageHandler::exportColorTheme = false;
    for (const QPointer<ImageWidget>& window : windows)
        if (window)
            window->resizeImageSlot();
}

// ---- Names ----

PictureNames::PictureNames(const QString& file, int steps, int slices)
    : pattern(file), stepWidth(digits(steps)), sliceWidth(digits(slices))
{
    // The slice goes in first, so both give name_slice_step.ext.
    if (slices > 1 && !file.contains(QLatin1Char('?'))) {
        const int at = extensionPosition(pattern);
        if (at >= 0)
            pattern.insert(at, QString(QLatin1Char('_')) + sliceMark);
    }
    // Inserted before the same dot, hence after the slice mark: "out.png" with 12 steps and 5
    // slices names step 3, slice 2 "out_2_03.png".
    if (steps > 1 && !file.contains(QLatin1Char('*'))) {
        const int at = extensionPosition(pattern);
        if (at >= 0)
            pattern.insert(at, QString(QLatin1Char('_')) + stepMark);
    }
    pattern.replace(QLatin1Char('?'), sliceMark);
    pattern.replace(QLatin1Char('*'), stepMark);
}

int PictureNames::extensionPosition(const QString& path)
{
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name does not count: "/a.b/out" gives -1, and so does a path with neither
    // dot nor slash.
    return dot > path.lastIndexOf(QLatin1Char('/')) ? dot : -1;
}

QString PictureNames::name(int stepNumber, int sliceNumber, int windowId) const
{
    QString result = pattern;
    // The width is a minimum: step 7 of 120 becomes 007, and a longer number is not cut.
    result.replace(stepMark, QStringLiteral("%1").arg(stepNumber, stepWidth, 10, QLatin1Char('0')));
    result.replace(sliceMark, QStringLiteral("%1").arg(sliceNumber, sliceWidth, 10, QLatin1Char('0')));
    // With id 4, "out_03.png" becomes "out_03_w4.png"; without an extension the id goes at the
    // end.
    if (windowId > 0) {
        const int at = extensionPosition(result);
        result.insert(at >= 0 ? at : result.size(), QStringLiteral("_w%1").arg(windowId));
    }
    return result;
}
