// ImageHandler: the view state (plane, depth, repetition, region, zoom, viewport and coordinates).

#include "imagehandlerprivate.h"

#include "customqwtscalewidget.h"

#include "dataset.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

// ---- Plane, depth and repetition ----

int ImageHandler::horizontalAxis() const
{
    // Constant axis 0 gives horizontal 1; constant axes 1 and 2 give horizontal 0.
    return constDimension == 0 ? 1 : 0;
}

// Together with horizontalAxis() this gives the pairs (1, 2), (0, 2) and (0, 1) for constant axes
// 0, 1 and 2, so the lower-numbered remaining axis runs horizontally. While constDimension is
// negative both still return valid indexes, 0 and 2.
int ImageHandler::verticalAxis() const
{
    return constDimension == 2 ? 1 : 2;
}

void ImageHandler::takeGrid()
{
    const QVector<int> grid = getDataset()->getGeometry();
    const QVector<float> cell = getDataset()->getScale();
    for (int i = 0; i < 3; ++i) {
        dims[i] = grid[i];
        scales[i] = cell[i];
    }
    // The repeated extents are derived from dims, so they have to follow each new grid.
    updateRepeatedDims();
}

// Has to run after a change to dims, repeat or constDimension. The axis held constant keeps its
// plain count, as does the whole grid while no plane is chosen.
void ImageHandler::updateRepeatedDims()
{
    // Starting again from dims also clears the product left on an axis that was in the previous
    // plane and is now constant.
    std::copy(dims, dims + 3, repeatedDims);
    if (constDimension < 0)
        return;
    // Counts from a file reach the largest int: the copies end there.
    for (const int axis : {horizontalAxis(), verticalAxis()})
        repeatedDims[axis] = int(std::min<qint64>(qint64(dims[axis]) * repeat[axis], INT_MAX));
}

// Takes its size from repeatedDims, so updateRepeatedDims() comes first, and fit() afterwards
// turns the request into what is displayed. Bounds are inclusive cell indexes: 20 columns give
// left 0 and right 19.
void ImageHandler::wholePlaneRegion()
{
    requestedRegion = QRect(0, 0, repeatedDims[horizontalAxis()], repeatedDims[verticalAxis()]);
}

// Choosing the plane already shown, or an axis outside 0 to 2, changes nothing and emits nothing.
// Otherwise the previous layout is stored under the lock, and the signal goes out after the lock's
// scope has ended, so directly connected slots do not run inside it.
void ImageHandler::setConstDimension(int axis)
{
    bool laidOut = false;
    {
        Locker locker(&imageLock);
        // Taken first, because setConstDimensionLocked() overwrites the axis and the dims that the
        // snapshot holds.
        const PlaneLayout before = currentLayout();
        laidOut = setConstDimensionLocked(axis);
        if (laidOut)
            layoutBefore = before;
    }
    if (laidOut)
        Q_EMIT planeLaidOut();
}

// The caller holds imageLock. Returns true only when the plane has changed.
bool ImageHandler::setConstDimensionLocked(int axis)
{
    if (axis == constDimension || axis < 0 || axis > 2)
        return false;
    invalidate();
    repaintIsolines();
    constDimension = axis;
    // Needs the new constDimension, since that decides which two axes are multiplied by their
    // repeat counts. The region is then built from those extents, and fit() comes last because it
    // reads them all.
    takeGrid();
    wholePlaneRegion();
    // The old depth counted along another axis, and the old history holds regions in cells of
    // another plane, so neither carries over.
    depth = 0;
    history.clear();
    fit();
    return true;
}

// Clamps the depth into the grid and returns false if it had to: with 10 layers, 12 is stored as
// 9. An empty axis gives depth 0 and false. A plane must have been chosen, as constDimension is
// used as an index.
bool ImageHandler::setDepth(int value)
{
    Locker locker(&imageLock);
    const int count = dims[constDimension];
    bool ok = true;
    if (value < 0) {
        value = 0;
        ok = false;
    } else if (value >= count) {
        value = std::max(0, count - 1);
        ok = false;
    }
    // Compared after clamping, so asking twice for a layer past the end drops the image and the
    // isolines once at most.
    if (value != depth) {
        invalidate();
        isolineCache.clear();
        isolineCacheRegion.clear();
    }
    depth = value;
    return ok;
}

void ImageHandler::getRepeat(int out[3]) const
{
    std::copy(repeat, repeat + 3, out);
}

void ImageHandler::getMirror(bool out[3]) const
{
    std::copy(mirror, mirror + 3, out);
}

void ImageHandler::getRepeatedDimensions(int out[3]) const
{
    std::copy(repeatedDims, repeatedDims + 3, out);
}

QSize ImageHandler::getDimensions2D() const
{
    return QSize(dims[horizontalAxis()], dims[verticalAxis()]);
}

// A negative isolineDataset, or one that datasets does not hold, falls back to the current
// dataset. The size is that of a single copy, without repetition.
QSize ImageHandler::getDimensions2DIso() const
{
    Dataset* source = isolineDataset >= 0 ? datasets.value(isolineDataset, getDataset()) : getDataset();
    const QVector<int> grid = source->getGeometry();
    return QSize(grid[horizontalAxis()], grid[verticalAxis()]);
}

// Repetition is stored by data axis, not by screen direction, so it stays with its axis when
// another plane is chosen. Counts below 1 become 1. A call that changes nothing visible returns
// from inside the block and so skips the signal.
void ImageHandler::setRepeat(int count, bool horizontal, bool mirrored)
{
    {
        Locker locker(&imageLock);
        count = std::max(1, count);
        const int axis = horizontal ? horizontalAxis() : verticalAxis();
        const PlaneLayout before = currentLayout();
        repeat[axis] = count;
        mirror[axis] = mirrored;
        // The flag alone of a single copy: kept for a later count, the view stays as it is.
        if (showsSameCells(before, currentLayout()))
            return;
        layoutBefore = before;
        // The extents come first, since the whole-plane region is read from them. Older history
        // entries are dropped because their cells refer to the previous arrangement of copies.
        updateRepeatedDims();
        wholePlaneRegion();
        resetCache();
        history.clear();
        fit();
    }
    Q_EMIT planeLaidOut();
}

// ---- Regions, zoom and history ----

namespace {
// Bounds in the wrong order swapped, also one apart: QRect::normalized leaves a width of 0 as it is.
QRect ordered(const QRect& r)
{
    // A left of 5 with a right of 4 becomes 4 to 5, two cells wide.
    return QRect(QPoint(std::min(r.left(), r.right()), std::min(r.top(), r.bottom())),
                 QPoint(std::max(r.left(), r.right()), std::max(r.top(), r.bottom())));
}
} // namespace

// The serial tells apart two entries with equal region and hiding. The counter is shared by all
// callers and atomic, so numbers stay distinct across threads; the first one is 1.
ImageHandler::HistoryEntry ImageHandler::historyEntry(const QRect& region, bool hide)
{
    static std::atomic<quint64> serials{0};
    return HistoryEntry{region, hide, ++serials};
}

// Called once the members hold the new, fitted view, with the old one passed in. The last entry is
// thus the current view: a zoom from A to B on an empty history leaves A, B, and a further one to
// C leaves A, B, C. If the view did not change, just the last entry is refreshed.
void ImageHandler::pushHistory(const QRect& before, bool hiddenBefore)
{
    // The last entry stands for the view shown, also where a resize or another ratio has fitted it anew since.
    if (history.isEmpty()) {
        history.append(historyEntry(before, hiddenBefore));
    } else {
        history.last().region = before;
        history.last().hide = hiddenBefore;
    }
    if (requestedRegion != before || hideOutside != hiddenBefore)
        history.append(historyEntry(requestedRegion, hideOutside));
}

// The comparison comes after fit(), which replaces requestedRegion by the fitted one. A different
// request that fits to the view already shown therefore neither invalidates the image nor adds to
// the history.
void ImageHandler::setRegion(QRect cells, bool hide)
{
    Locker locker(&imageLock);
    const QRect before = requestedRegion;
    const bool hiddenBefore = hideOutside;
    requestedRegion = ordered(cells);
    hideOutside = hide;
    fit();
    if (requestedRegion != before || hideOutside != hiddenBefore) {
        invalidate();
        pushHistory(before, hiddenBefore);
    }
}

QRect ImageHandler::getRegion(bool requested) const
{
    return requested || hideOutside ? requestedRegion : displayedRegion;
}

// Turns a rectangle in viewport pixels into a cell region relative to the one displayed, then fits
// and records it.
void ImageHandler::zoom(QRect rect)
{
    Locker locker(&imageLock);
    invalidate();
    const int iw = imageSize.width(), ih = imageSize.height();
    if (iw <= 0 || ih <= 0)
        return;
    rect.translate(-viewportOffset());
    // Pixel rows count downwards and cell rows upwards, so the rectangle is flipped: with an image
    // 100 high, a top at row 10 becomes 89. The negated height is then turned round by
    // normalized().
    QRect r = QRect(rect.left(), ih - 1 - rect.top(), rect.width(), -rect.height()).normalized();
    int left = std::max(0, r.left()), right = r.right();
    int top = std::max(0, r.top()), bottom = r.bottom();
    // Rejects rectangles wholly off the image. One from -20 to -5 has its left raised to 0 while
    // right stays -5, and the difference of -5 ends the call. Upper edges running past the image
    // are left for the fit to clamp.
    if (left > iw || right - left < -1 || top > ih || bottom - top < -1)
        return;
    const QRect before = requestedRegion;
    // Cells per pixel, read with the displayed bounds before fit() replaces them. With 50 cells on
    // 500 pixels the factor is 0.1, and pixels 104 to 195 select cells 10 to 19 counted from the
    // displayed left.
    const double sx = double(displayedRegion.width()) / iw;
    const double sy = double(displayedRegion.height()) / ih;
    const int L = displayedRegion.left(), T = displayedRegion.top();
    requestedRegion = QRect(QPoint(L + int(std::floor(left * sx)), T + int(std::floor(top * sy))),
                            QPoint(L + int(std::floor((right + 1) * sx)), T + int(std::floor((bottom + 1) * sy))));
    fit();
    // After the fit, so that the history records the region really shown.
    pushHistory(before, hideOutside);
}

// With entries A, B, C this removes C and shows B. The first entry is kept, so further calls go on
// applying the oldest view.
void ImageHandler::revertZoom()
{
    Locker locker(&imageLock);
    invalidate();
    if (history.isEmpty())
        return;
    // Back to the view shown before the last zoom or move, its hiding too, whatever the fit made of either.
    if (history.size() > 1)
        history.removeLast();
    requestedRegion = history.last().region;
    hideOutside = history.last().hide;
    fit();
    // The viewport or ratio may have changed since the entry was made, so the entry takes the
    // newly fitted region.
    history.last().region = requestedRegion;
}

// Goes back to the oldest recorded view in one step, with its hiding, and empties the history; the
// next change starts a new one from the view then shown.
void ImageHandler::redoZoom()
{
    Locker locker(&imageLock);
    invalidate();
    if (history.isEmpty())
        return;
    requestedRegion = history.first().region;
    hideOutside = history.first().hide;
    history.clear();
    fit();
}

// ---- Viewport and fitting ----

namespace {
// The fit of a requested region into a viewport; b and c are the repeated extents.
// Every region set, zoomed, moved or taken back passes here first, so that each caller gets it in order
// and inside the plane: both edges of an axis are kept inside, and a rectangle wholly beyond the plane
// leaves its nearest cell, never an empty or inverted region.
Fit computeFit(QRect requested, QSize viewport, int b, int c, bool hideOutside, const int ratioMod[2])
{
    requested = ordered(requested);
    int left = requested.left(), right = requested.right();
    int top = requested.top(), bottom = requested.bottom();
    // std::clamp needs an upper bound not below the lower one, so an empty plane skips it.
    if (b > 0 && c > 0) {
        left = std::clamp(left, 0, b - 1);
        right = std::clamp(right, 0, b - 1);
        top = std::clamp(top, 0, c - 1);
        bottom = std::clamp(bottom, 0, c - 1);
    }
    Fit result;
    result.image = viewport;
    const int vw = viewport.width(), vh = viewport.height();
    // No ratio can be formed from an empty viewport or plane. The ordered request is returned as
    // it stands, with an image size of zero if it is the viewport that is empty.
    if (vw <= 0 || vh <= 0 || b <= 0 || c <= 0) {
        result.displayed = QRect(QPoint(left, top), QPoint(right, bottom));
        if (vw <= 0 || vh <= 0)
            result.image = QSize(0, 0);
        return result;
    }
    const double modifier = double(ratioMod[1]) / double(ratioMod[0]);
    const int rw = right - left + 1, rh = bottom - top + 1;
    // Above 1 the viewport is wider than the region in proportion, below 1 it is taller. A region
    // of 10 by 10 in a viewport of 800 by 400 with equal modifiers gives 2.
    const double f = (double(vw) / vh) / (double(rw) / rh) * modifier;
    bool fillViewport = false;
    // A plane one cell thick whose length would otherwise have to grow keeps its region and is
    // stretched over the whole viewport, ignoring the ratio, unless the outside is hidden.
    if ((b == 1 && f < 1) || (c == 1 && f > 1)) {
        fillViewport = !hideOutside;
    } else if (!hideOutside) {
        if (f > 1) {
            // Instead of leaving the viewport partly empty, the region grows about its centre, up
            // to the plane's extent. At a factor of 2, columns 10 to 19 become 5 to 24. When the
            // growth is odd the extra cell goes to the right, since the division truncates:
            // growing 10 to 13 gives 9 to 21.
            const int width = int(std::min<double>(std::floor(rw * f), b));
            left += (rw - width) / 2;
            right = left + width - 1;
        } else {
            const int height = int(std::min<double>(std::floor(rh / f), c));
            top += (rh - height) / 2;
            bottom = top + height - 1;
        }
    }
    // Back inside the plane by whole cells, keeping the size.
    if (top < 0) {
        bottom -= top;
        top = 0;
    }
    if (bottom >= c) {
        // Rows 22 to 31 in a plane of 30 overshoot by 2 and become 20 to 29. The old bottom is
        // read here, so it is replaced afterwards.
        top = std::max(0, top - (bottom - (c - 1)));
        bottom = c - 1;
    }
    if (left < 0) {
        right -= left;
        left = 0;
    }
    if (right >= b) {
        left = std::max(0, left - (right - (b - 1)));
        right = b - 1;
    }
    result.displayed = QRect(QPoint(left, top), QPoint(right, bottom));
    if (!fillViewport) {
        const int dw = result.displayed.width(), dh = result.displayed.height();
        // Computed again because growth may have stopped at the plane's edge. What mismatch
        // remains is taken from the image: a plane of 10 by 10 in 800 by 400 gives 2, and the
        // image becomes 400 wide.
        const double f2 = (double(vw) / vh) / (double(dw) / dh) * modifier;
        if (f2 > 1) {
            const int w = int(std::floor(vw / f2));
            // Extreme ratios can round down to no pixels; the cell count then stands in, so the
            // image is not empty.
            result.image.setWidth(w > 0 ? w : dw);
        } else {
            const int h = int(std::floor(f2 * vh));
            result.image.setHeight(h > 0 ? h : dh);
        }
    }
    return result;
}
} // namespace

// Has to run under the lock after a change to the requested region, hiding, viewport, ratio or
// repeated extents. The result overwrites requestedRegion too, so a later fit starts from the view
// shown and not from the rectangle first asked for.
void ImageHandler::fit()
{
    const Fit result = computeFit(requestedRegion, viewportSize, repeatedDims[horizontalAxis()],
                                  repeatedDims[verticalAxis()], hideOutside, ratioMod);
    displayedRegion = result.displayed;
    requestedRegion = result.displayed;
    imageSize = result.image;
}

// valueCacheSize is kept equal to the number of floats held. A count of zero or less frees the
// cache.
void ImageHandler::reallocateCache(qint64 pixels)
{
    if (pixels <= 0) {
        valueCache.reset();
        valueCacheSize = 0;
        return;
    }
    // Made whole before the old one goes, so that a failure leaves the old one in use.
    std::unique_ptr<float[]> cache(new float[size_t(pixels)]);
    // new leaves the floats uninitialised, so they get a defined value before the array is put to
    // use.
    std::fill(cache.get(), cache.get() + pixels, nanValue);
    valueCache = std::move(cache);
    valueCacheSize = pixels;
}

// Size, layout number and fit change under one lock, so another holder of it sees them together.
// Without reallocate the cache keeps its size and the image is not invalidated here. A failed
// allocation throws before the members are assigned.
void ImageHandler::resizeViewport(QSize size, bool reallocate, quint64 layout)
{
    Locker locker(&imageLock);
    // The cache first: one that cannot be had leaves the viewport and the cache as they were.
    if (reallocate)
        reallocateCache(qint64(std::max(0, size.width())) * std::max(0, size.height()));
    viewportSize = size;
    viewportLayout = layout;
    fit();
    if (reallocate)
        invalidate();
}

// Top left corner of the image, centred in the viewport. An odd remainder goes to the right or
// bottom: 801 against 400 gives 200.
QPoint ImageHandler::viewportOffset() const
{
    return QPoint((viewportSize.width() - imageSize.width()) / 2, (viewportSize.height() - imageSize.height()) / 2);
}

// Pixels that data covers in a viewport of the given size. An empty size uses the current fit;
// another one is fitted on the side, leaving the view untouched.
QSize ImageHandler::viewportDataSize(QSize size) const
{
    QRect displayed = displayedRegion;
    QSize image = imageSize;
    if (!size.isEmpty()) {
        const Fit result = computeFit(requestedRegion, size, repeatedDims[horizontalAxis()],
                                      repeatedDims[verticalAxis()], hideOutside, ratioMod);
        displayed = result.displayed;
        image = result.image;
    }
    if (displayed.width() <= 0 || displayed.height() <= 0)
        return QSize(0, 0);
    // With the outside hidden just the region counts as data, otherwise the whole repeated plane.
    // 100 columns, 50 of them shown on 500 pixels, would need 1000, which is capped at the image's
    // 500. The products are formed in 64 bits because large grids would overflow an int.
    const int extentH = hideOutside ? requestedRegion.width() : repeatedDims[horizontalAxis()];
    const int extentV = hideOutside ? requestedRegion.height() : repeatedDims[verticalAxis()];
    return QSize(int(std::min<qint64>(image.width(), qint64(extentH) * image.width() / displayed.width())),
                 int(std::min<qint64>(image.height(), qint64(extentV) * image.height() / displayed.height())));
}

// A positive x moves the region to higher columns. The vertical sign is reversed, as pixel rows
// count downwards.
void ImageHandler::moveViewport(QPoint delta)
{
    if (delta.isNull())
        return;
    Locker locker(&imageLock);
    if (imageSize.width() <= 0 || imageSize.height() <= 0)
        return;
    invalidate();
    const double dh = double(delta.x()) * displayedRegion.width() / imageSize.width();
    const double dv = -double(delta.y()) * displayedRegion.height() / imageSize.height();
    // Nearest whole cell; an exact half rounds down.
    const int ch = int(std::ceil(dh - 0.5));
    // With 50 cells on 500 pixels, a delta of 25 is 2.5 cells and moves by 2, while 26 is 2.6 and
    // moves by 3.
    const int cv = int(std::ceil(dv - 0.5));
    const QRect before = requestedRegion;
    // The moved region may reach past the plane; fit() brings it back. If that ends at the old
    // region, nothing is recorded.
    requestedRegion = displayedRegion.translated(ch, cv);
    fit();
    // A move is taken back like a zoom, as its recorded line is.
    if (requestedRegion != before)
        pushHistory(before, hideOutside);
}

void ImageHandler::getRatioMod(int* horizontal, int* vertical) const
{
    *horizontal = ratioMod[0];
    *vertical = ratioMod[1];
}

// The history is kept, since its regions still name cells of the same plane and are fitted again
// when restored.
void ImageHandler::setRatioMod(int horizontal, int vertical)
{
    Locker locker(&imageLock);
    // Modifiers below 1 would divide by zero in the fit.
    if (horizontal < 1 || vertical < 1)
        return;
    if (horizontal == ratioMod[0] && vertical == ratioMod[1])
        return;
    ratioMod[0] = horizontal;
    ratioMod[1] = vertical;
    fit();
    invalidate();
}

// Reports how far, in pixels, the repeated plane extends beyond the image. a and c are zero or
// negative, b and d zero or positive. With columns 10 to 59 of 100 shown on 500 pixels, a is -100
// and b is 400. The cell size in pixels is returned as well.
void ImageHandler::getScroll(int* a, int* b, int* c, int* d, float* cellWidth, float* cellHeight) const
{
    const int iw = imageSize.width(), ih = imageSize.height();
    const double dw = std::max(1, displayedRegion.width()), dh = std::max(1, displayedRegion.height());
    // In doubles and clamped: a grid near the int range times the image size does not fit an int.
    auto toInt = [](double v) { return int(std::clamp(v, double(INT_MIN / 2), double(INT_MAX / 2))); };
    auto x = [&](int hIndex) { return toInt(double(iw) * (double(hIndex) - displayedRegion.left()) / dw); };
    auto y = [&](int vIndex) { return toInt(ih - double(ih) * (double(vIndex) - displayedRegion.top()) / dh - 1); };
    // The limit of half the int range in toInt leaves room for the subtractions that follow.
    const int x0 = x(0), y0 = y(0);
    const int x1 = x(repeatedDims[horizontalAxis()]), y1 = y(repeatedDims[verticalAxis()]);
    *a = std::min(0, x0);
    *c = std::min(0, ih - y0);
    *b = x1 - iw;
    *d = -y1;
    if (*b < 1)
        *b = 0;
    if (*d < 1)
        *d = 0;
    *cellWidth = float(iw / dw);
    *cellHeight = float(ih / dh);
}

// A zero in either argument replaces both by a size taken from the data rectangle.
QSize ImageHandler::getFitSize(int w, int h) const
{
    if (w == 0 || h == 0) {
        // Both bounds belong to the rectangle, so columns 0 to 99 make 100.
        w = dataRect[1] - dataRect[0] + 1;
        h = dataRect[3] - dataRect[2] + 1;
        const double dw = std::max(1, displayedRegion.width()), dh = std::max(1, displayedRegion.height());
        const int iw = std::max(1, imageSize.width()), ih = std::max(1, imageSize.height());
        const double d = (iw / dw) / (ih / dh) * ratioMod[1] / ratioMod[0];
        if (d > 1)
            h = int(std::floor(h * d));
        else if (d < 1)
            w = int(std::floor(w / d));
    }
    auto addBand = [&](int position, int thickness) {
        if (position == 1 || position == 3)
            h += thickness;
        else if (position == 0 || position == 2)
            w += thickness;
    };
    // The bar runs along the image; its labels may need room beyond the configured thickness.
    const bool horizontalBar = colorScalePosition == 1 || colorScalePosition == 3;
    // Measured before the bands are added, so the bar's length is that of the image alone.
    const int overflow = CustomQwtScaleWidget::labelOverflow(this, getColorRange(), horizontalBar,
                                                              horizontalBar ? w : h);
    // Positions 1 and 3 add to the height, 0 and 2 to the width; other values add nothing.
    addBand(infoPosition, infoRatio);
    addBand(colorScalePosition, colorScaleRatio + overflow);
    return QSize(w, h);
}

void ImageHandler::setDataRect(int minColumn, int maxColumn, int minRow, int maxRow)
{
    dataRect[0] = minColumn;
    dataRect[1] = maxColumn;
    dataRect[2] = minRow;
    dataRect[3] = maxRow;
}

// ---- Coordinates ----

int ImageHandler::unfoldedColumn(double column, int imageWidth) const
{
    // The small addend keeps a product that rounding left just below a whole number from falling
    // into the previous cell. The result still counts through the copies and may lie outside the
    // plane. imageWidth must not be zero.
    return displayedRegion.left() + int(std::floor(double(displayedRegion.width()) / imageWidth * column + 1e-6));
}

// With 10 rows on 100 pixels, pixel row 0 gives 9.9 and so cell 9, and pixel row 99 gives cell 0.
int ImageHandler::unfoldedRow(double row, int imageHeight) const
{
    // Pixel row 0 shows the highest vertical index.
    return displayedRegion.top()
        + int(std::floor(double(displayedRegion.height()) / imageHeight * (imageHeight - row - 1) + 1e-6));
}

// Turns an index counted through the copies into one of the data. Indexes outside the repeated
// extent come back unchanged, so the caller can still tell them apart. With 4 cells mirrored and
// repeated 3 times, index 2 becomes 1, 5 becomes 1 and 8 becomes 3.
int ImageHandler::foldIndex(int index, int axis) const
{
    if (repeat[axis] < 2 || index < 0 || index >= repeatedDims[axis] || dims[axis] <= 0)
        return index;
    int k = 0;
    while (index >= dims[axis]) {
        index -= dims[axis];
        ++k;
    }
    // Copies 0, 2, 4, ... of a mirrored axis are the mirrored ones.
    if (mirror[axis] && k % 2 == 0)
        index = dims[axis] - 1 - index;
    return index;
}

int ImageHandler::getDatasetCoordinates(double px, double py, int* xyz, bool viewportCoords, bool fold,
                                        bool suppressFold) const
{
    // planeCellAt() subtracts the viewport offset, so it is added to pixels given relative to the
    // image.
    const QPointF pixel = viewportCoords ? QPointF(px, py) : QPointF(px, py) + viewportOffset();
    return planeCellCoordinates(planeCellAt(pixel), xyz, fold && !suppressFold);
}

// Needs a chosen plane. Writes three coordinates, folded on request, and returns the cell number.
// A position past the upper end can still yield a number, so xyz has to be checked for negative
// values.
int ImageHandler::planeCellCoordinates(QPoint cell, int* xyz, bool fold) const
{
    const int hAxis = horizontalAxis(), vAxis = verticalAxis();
    const int h = cell.x(), v = cell.y();
    int unfolded[3];
    unfolded[hAxis] = h;
    unfolded[vAxis] = v;
    unfolded[constDimension] = depth;
    int out[3] = {unfolded[0], unfolded[1], unfolded[2]};
    if (fold) {
        out[hAxis] = foldIndex(h, hAxis);
        out[vAxis] = foldIndex(v, vAxis);
    }
    // Range is judged on the unfolded position: -1 stands for below the grid, -2 for at or past
    // its end. The constant axis has no copies and is held against its plain count.
    for (int axis = 0; axis < 3; ++axis) {
        const int bound = axis == constDimension ? dims[axis] : repeatedDims[axis];
        if (unfolded[axis] < 0)
            out[axis] = -1;
        else if (unfolded[axis] >= bound)
            out[axis] = -2;
        xyz[axis] = out[axis];
    }
    // The cell number folds like the image, so it always names the cell shown.
    return cellPointer(unfolded[0], unfolded[1], unfolded[2], dims, repeat, mirror);
}

QPointF ImageHandler::getPointCoordinates(int x, int y, int z, bool withOffset) const
{
    const QPointF p = planePixel(planeCell(x, y, z));
    return withOffset ? p : p - viewportOffset();
}

// Image size is the divisor here, so it is raised to at least 1; planePixel() divides by the cell
// counts and guards those.
QPointF ImageHandler::planePosition(QPointF pixel) const
{
    // The inverse of planePixel, continuous; its floor is the cell getDatasetCoordinates names.
    const QPointF p = pixel - viewportOffset();
    const double iw = std::max(1, imageSize.width()), ih = std::max(1, imageSize.height());
    return QPointF(displayedRegion.left() + displayedRegion.width() / iw * p.x(),
                   displayedRegion.top() + displayedRegion.height() / ih * (ih - p.y() - 1));
}

// A whole position maps to the left edge of its column and the bottom pixel row of its cell: with
// 10 rows on 100 pixels, row 3 gives 69 before the offset.
QPointF ImageHandler::planePixel(QPointF position) const
{
    const double iw = imageSize.width(), ih = imageSize.height();
    const double dw = std::max(1, displayedRegion.width()), dh = std::max(1, displayedRegion.height());
    return QPointF(iw * (position.x() - displayedRegion.left()) / dw,
                   ih - ih * (position.y() - displayedRegion.top()) / dh - 1)
        + viewportOffset();
}

QPoint ImageHandler::planeCellAt(QPointF pixel) const
{
    const QPoint offset = viewportOffset();
    const int iw = std::max(1, imageSize.width()), ih = std::max(1, imageSize.height());
    return QPoint(unfoldedColumn(pixel.x() - offset.x(), iw), unfoldedRow(pixel.y() - offset.y(), ih));
}

// Drops the coordinate along the constant axis, so the point need not lie at the current depth.
QPoint ImageHandler::planeCell(int x, int y, int z) const
{
    const int c[3] = {x, y, z};
    return QPoint(c[horizontalAxis()], c[verticalAxis()]);
}

QPoint ImageHandler::clampToPlane(QPoint cell) const
{
    const int b = repeatedDims[horizontalAxis()], c = repeatedDims[verticalAxis()];
    // For an empty plane the upper bound is held at 0, which keeps std::clamp valid and yields
    // cell 0.
    return QPoint(std::clamp(cell.x(), 0, std::max(0, b - 1)), std::clamp(cell.y(), 0, std::max(0, c - 1)));
}

// Brings a position in a later copy back onto the first one. Unlike foldIndex() the result is a
// place in the plane, not a data index: on a mirrored axis the first copy itself still runs
// backwards.
QPointF ImageHandler::foldPlanePosition(QPointF position) const
{
    auto fold = [this](double value, int axis) {
        const double whole = std::floor(value);
        // Written as a negated test so that NaN also comes back unchanged. Passing it means whole
        // is below an int extent, so the conversion to int fits.
        if (!(whole >= 0 && whole < repeatedDims[axis]) || repeat[axis] < 2 || dims[axis] <= 0)
            return value;
        const int n = dims[axis];
        const int copy = int(whole) / n;
        const double local = value - double(copy) * n;
        // Copies 0, 2, 4, ... of a mirrored axis run the other way: an odd copy's place is
        // turned round onto the first copy. A place on a cell's lower edge stays inside that cell.
        if (mirror[axis] && copy % 2 == 1) {
            // With 4 cells, 5.25 is 1.25 into copy 1 and turns to 2.75. Position 6 turns to
            // exactly 2, which would name cell 2 instead of 1, so it is moved just below.
            const double turned = n - local;
            return std::floor(turned) == turned ? std::nextafter(turned, 0.0) : turned;
        }
        return local;
    };
    return QPointF(fold(position.x(), horizontalAxis()), fold(position.y(), verticalAxis()));
}

ImageHandler::PlaneLayout ImageHandler::currentLayout() const
{
    PlaneLayout layout;
    layout.axis = constDimension;
    std::copy(dims, dims + 3, layout.dims);
    std::copy(repeat, repeat + 3, layout.repeat);
    std::copy(mirror, mirror + 3, layout.mirror);
    return layout;
}

// Mirroring counts only where there are several copies, and the constant axis's repetition is
// ignored. Without a chosen plane the answer is false, so a change is then treated as visible.
bool ImageHandler::showsSameCells(const PlaneLayout& a, const PlaneLayout& b)
{
    if (a.axis != b.axis || a.axis < 0 || !std::equal(a.dims, a.dims + 3, b.dims))
        return false;
    for (int axis = 0; axis < 3; ++axis) {
        if (axis == a.axis)
            continue;
        if (a.repeat[axis] != b.repeat[axis] || (a.repeat[axis] > 1 && a.mirror[axis] != b.mirror[axis]))
            return false;
    }
    return true;
}

// Finds where a position from an earlier layout lies in the current one, so that it stays on the
// same data through changes of grid size, repetition and mirroring. With another constant axis
// there is no such place, and the position is returned as it is.
QPointF ImageHandler::carryPlanePosition(QPointF position, const PlaneLayout& before) const
{
    if (before.axis != constDimension || constDimension < 0)
        return position;
    auto carry = [&](double value, int axis) {
        const int n0 = before.dims[axis], n1 = dims[axis];
        const int r0 = std::max(1, before.repeat[axis]), r1 = std::max(1, repeat[axis]);
        if (n0 <= 0 || n1 <= 0 || !(value >= 0))
            return value;
        // Places past the end keep their distance from it: with 10 cells, going from 2 copies to 3
        // carries 21.5 to 31.5. Negative values and NaN have already been returned unchanged.
        const double extent0 = double(n0) * r0;
        if (value >= extent0)
            return value - extent0 + double(n1) * r1;
        // The position is split into copy, cell and place within the cell, undone to data order,
        // then laid out anew. With 4 cells, going from 3 mirrored copies to 2 plain ones, 8.25 is
        // copy 2, cell 0, place 0.25; in data order cell 3, place 0.75. Copy 2 no longer exists,
        // so the first is used and the result is 3.75.
        const double whole = std::floor(value);
        const int copy = int(whole / n0);
        int cell = int(whole - double(copy) * n0);
        // The place within the cell, counted along the data.
        double within = value - whole;
        // Copies 0, 2, 4, ... of a mirrored axis run the other way.
        if (before.mirror[axis] && r0 > 1 && copy % 2 == 0) {
            cell = n0 - 1 - cell;
            within = 1 - within;
        }
        // A smaller new grid may lack the cell; its last one is taken instead.
        cell = std::min(cell, n1 - 1);
        const int target = copy < r1 ? copy : 0;
        if (mirror[axis] && r1 > 1 && target % 2 == 0) {
            cell = n1 - 1 - cell;
            within = 1 - within;
        }
        // A place on a cell's lower edge stays inside that cell.
        within = std::min(within, std::nextafter(1.0, 0.0));
        return double(target) * n1 + cell + within;
    };
    return QPointF(carry(position.x(), horizontalAxis()), carry(position.y(), verticalAxis()));
}

// Numbers a cell in a grid widened by a margin of one on both sides, counting from 1. The y margin
// is left out when there is a single row. Passing repeat and mirror folds the position first;
// without both, it is used as given. Negative coordinates give -1.
int ImageHandler::cellPointer(int x, int y, int z, const int* dims, const int* repeat, const bool* mirror)
{
    if (x < 0 || y < 0 || z < 0)
        return -1;
    int c[3] = {x, y, z};
    if (repeat && mirror) {
        for (int axis = 0; axis < 3; ++axis) {
            // An empty axis cannot be divided by and is left unfolded.
            if (dims[axis] <= 0)
                continue;
            const int k = c[axis] / dims[axis];
            c[axis] %= dims[axis];
            if (mirror[axis] && repeat[axis] > 1 && k % 2 == 0)
                c[axis] = dims[axis] - 1 - c[axis];
        }
    }
    const qint64 nx = dims[0], ny = dims[1];
    qint64 cell;
    // For a grid 4 wide and 3 high, cell (0, 0, 0) is 2 + 6 + 30 = 38. The single-row form has to
    // match the layer size chosen in the inverse below.
    if (ny > 1)
        cell = (qint64(c[0]) + 2) + (nx + 2) * (c[1] + 1) + (nx + 2) * (ny + 2) * (c[2] + 1);
    else
        cell = (qint64(c[0]) + 2) + (nx + 2) * c[1] + (nx + 2) * (c[2] + 1);
    return int(cell);
}

// Inverse of the numbering above, without folding. For a grid of 4 by 3, number 38 gives 37 after
// removing the start at 1; a layer holds 30, so z is 0, the rest is 7, and y and x are 0. Margin
// cells come out just outside the grid: 37 gives x = -1.
void ImageHandler::cellPointer(int cell, int* x, int* y, int* z, const int* dims)
{
    // Counts from a file go up to the largest int: a layer of cells takes 64 bits.
    const qint64 nx = dims[0], ny = dims[1];
    const qint64 s = ny < 2 ? nx + 2 : (nx + 2) * (ny + 2);
    if (s <= 0 || nx + 2 <= 0) {
        *x = *y = *z = -1;
        return;
    }
    *z = int((cell - 1) / s - 1);
    const qint64 r = (cell - 1) % s;
    *y = int(r / (nx + 2) - 1 + (ny < 2 ? 1 : 0));
    *x = int(r % (nx + 2) - 1);
}
