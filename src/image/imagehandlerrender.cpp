// ImageHandler: colour maps, annotation settings and rendering into an image.

#include "imagehandlerprivate.h"

#include "cache.h"
#include "cacheelement.h"
#include "colorlookup.h"
#include "customqwtlinearcolormap.h"
#include "customqwtscalewidget.h"
#include "dataset.h"
#include "isolinecontour.h"
#include "linestrokes.h"
#include "memoryshortage.h"
#include "messagebox.h"
#include "parallelslices.h"

#include <muParser.h>

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QScopeGuard>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <vector>

// ---- Colour maps and range ----

CustomQwtScaleWidget* ImageHandler::getColorScale(bool fixed, bool horizontal, CustomQwtLinearColorMap* map,
                                                  ImageWidget* window, QwtInterval range)
{
    return CustomQwtScaleWidget::build(this, fixed, horizontal, map, window, range);
}

CustomQwtLinearColorMap* ImageHandler::getColorMap(int number)
{
    return CustomQwtLinearColorMap::builtIn(number);
}

// Takes ownership of the bare pointer: the new shared_ptr deletes the map when its last holder
// lets go. Handing in the same pointer twice would make two owners and delete it twice, so a map
// that is already shared has to go through the other overload.
void ImageHandler::setColorMap(CustomQwtLinearColorMap* map)
{
    setColorMap(std::shared_ptr<CustomQwtLinearColorMap>(map));
}

// A null map keeps the current map and its stops but still raises the version and emits the
// signal, so the next render builds its lookup anew.
void ImageHandler::setColorMap(const std::shared_ptr<CustomQwtLinearColorMap>& map)
{
    // A render maps through the map it took at its start; the old one lives until then.
    std::shared_ptr<CustomQwtLinearColorMap> old;
    // The stops are read before the lock is taken, so settingsLock covers little more than pointer
    // swaps. After the swap below the former stops sit in this local and are freed once the lock
    // is open.
    QVector<double> stops = map ? map->colorStops() : QVector<double>();
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        if (map) {
            old = std::move(colorMap);
            colorMap = map;
            colorMapStops.swap(stops);
        }
        ++colorMapVersion; // the same map may come back edited
    }
    // If this was the last holder, the old map is destroyed here, outside settingsLock. The signal
    // also waits until the lock is open: a directly connected slot may call getColorRange or
    // mapColor, which take the same non-recursive mutex.
    old.reset();
    Q_EMIT colorMapChanged();
}

// Hands out a share rather than a bare pointer, so the map stays alive for the caller even if
// setColorMap replaces it in the meantime.
std::shared_ptr<CustomQwtLinearColorMap> ImageHandler::getSharedColorMap() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return colorMap;
}

QwtInterval ImageHandler::getColorRange() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    // Before a range has been put into effect colorRange is invalid, as a default QwtInterval is,
    // and the stored ends serve instead.
    return colorRange.isValid() ? colorRange : QwtInterval(rangeMin, rangeMax);
}

void ImageHandler::setFixedColorRange(bool fixMaxEnd, float max, bool fixMinEnd, float min, int mode)
{
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        setFixedColorRangeLocked(fixMaxEnd, max, fixMinEnd, min, mode);
    }
    Q_EMIT colorMapChanged();
}

// The caller holds settingsLock. Two results are kept apart: rangeMin and rangeMax are the ends as
// set, colorRange is the ordered interval in effect. Note the argument order, maximum before
// minimum.
void ImageHandler::setFixedColorRangeLocked(bool fixMaxEnd, float max, bool fixMinEnd, float min, int mode)
{
    // A fixed end that is no number is ignored.
    if (!finiteValue(max))
        fixMaxEnd = false;
    if (!finiteValue(min))
        fixMinEnd = false;
    // A window without image has no values to take an end from: its bar stands for its group and keeps
    // the range it shows for an end set free.
    if (noImage) {
        const QwtInterval shown = colorRange.isValid() ? colorRange : QwtInterval(rangeMin, rangeMax);
        if (!fixMaxEnd) {
            fixMaxEnd = true;
            max = float(shown.maxValue());
        }
        if (!fixMinEnd) {
            fixMinEnd = true;
            min = float(shown.minValue());
        }
    }
    // An end that becomes fixed does not invalidate: the computed values stay right, and getImage
    // only maps them through another range.
    if (fixMaxEnd != fixMax || fixMinEnd != fixMin) {
        // An end set free takes the data's value, which only a new render knows.
        if ((fixMax && !fixMaxEnd) || (fixMin && !fixMinEnd))
            invalidate();
        fixMax = fixMaxEnd;
        fixMin = fixMinEnd;
    }
    rangeMin = fixMin ? min : lastMin;
    rangeMax = fixMax ? max : lastMax;
    if (mode != rangeMode) {
        invalidate();
        rangeMode = mode;
    }
    // Both ends given together are ordered as a pair. A single fixed end stays as the user set it, also
    // beyond the data: only the range a render uses is ordered.
    float lo = rangeMin, hi = rangeMax;
    if (fixMin && fixMax) {
        if (rangeMin > rangeMax)
            std::swap(rangeMin, rangeMax);
        if (rangeMin == rangeMax) {
            // Both ends at 0 become 0 to FLT_MIN, so the lower end stays the 0 that was set;
            // orderRange would move both. Any other single value is widened by a thousandth to
            // each side: 5 and 5 become 4.995 and 5.005.
            if (rangeMin == 0) {
                rangeMax = FLT_MIN;
            } else {
                const float widen = std::fabs(rangeMin) / 1000.0f;
                rangeMin -= widen;
                rangeMax += widen;
            }
        }
        lo = rangeMin;
        hi = rangeMax;
    } else {
        // Only the copies lo and hi are ordered. With the minimum fixed at 10 and a free maximum
        // of 4, rangeMin stays 10 while colorRange becomes 4 to 10.
        orderRange(lo, hi);
    }
    colorRange = QwtInterval(lo, hi);
}

void ImageHandler::getFixedColorRange(bool* fixMaxOut, float* max, bool* fixMinOut, float* min, int* mode) const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    *fixMaxOut = fixMax;
    *max = rangeMax;
    *fixMinOut = fixMin;
    *min = rangeMin;
    *mode = rangeMode;
}

QRect ImageHandler::coveredCells(QRect rect) const
{
    // A corner beside the picture names the cell at its edge.
    rect = rect.normalized();
    const QRect shown = displayedRegion;
    const auto inside = [&shown](QPoint cell) {
        // std::clamp needs a lower bound that is not above the upper one. An empty QRect has its
        // right edge one below its left, so the upper bound is raised to the lower one first.
        return QPoint(std::clamp(cell.x(), shown.left(), std::max(shown.left(), shown.right())),
                      std::clamp(cell.y(), shown.top(), std::max(shown.top(), shown.bottom())));
    };
    // Two opposite corners are enough to span the cells. Which of them has the smaller cell
    // depends on the direction of the axes, so the result is put in order from both.
    const QPoint a = inside(planeCellAt(rect.bottomLeft())), b = inside(planeCellAt(rect.topRight()));
    return QRect(QPoint(std::min(a.x(), b.x()), std::min(a.y(), b.y())),
                 QPoint(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
}

bool ImageHandler::setFixedColorRect(QRect rect)
{
    return setFixedColorCells(coveredCells(rect));
}

// Takes the lowest and highest coloured value of the cells as both fixed ends. On a false return
// nothing was changed. The signal is not emitted here and colorRange keeps its old value until a
// render or setFixedColorRange sets it.
bool ImageHandler::setFixedColorCells(QRect cells)
{
    float min = FLT_MAX, max = -FLT_MAX;
    bool found;
    try {
        found = cellRange(cells, &min, &max);
    } catch (const std::bad_alloc&) {
        // A step read for the values may not find the memory; the mouse's event must not end in a throw.
        KVMessagebox::outOfMemory(QStringLiteral("The colour range was left as it was: there was not enough memory "
                                                 "to read the values of the rectangle's cells."),
                                  true);
        return false;
    }
    if (!found) {
        KVMessagebox::post(MessageSink::Warning, QStringLiteral("Color range unchanged"),
                           QStringLiteral("The colour range was left as it was: no cell in the rectangle has a value "
                                          "that is shown with a colour."));
        return false;
    }
    // The lock is taken only now, with the values already found: cellRange may read a step from a
    // file, and holding settingsLock meanwhile would stall every getter of the settings.
    std::lock_guard<std::mutex> settings(settingsLock);
    fixMin = fixMax = true;
    rangeMin = min;
    rangeMax = max;
    return true;
}

// Finds the finite extremes of the window formula over the cells that are both in the rectangle
// and on display. The outputs are written only on success; no plane, no overlap, a step that
// cannot be fetched or no finite value all return false and leave them alone.
bool ImageHandler::cellRange(QRect cells, float* lowest, float* highest)
{
    if (noImage || datasets.isEmpty() || constDimension < 0 || depth < 0 || depth >= dims[constDimension])
        return false;
    const int hAxis = horizontalAxis(), vAxis = verticalAxis();
    // The cells shown: those of the displayed region that lie on the repeated plane.
    const int h0 = std::max({0, displayedRegion.left(), std::min(cells.left(), cells.right())});
    // QRect edges are inclusive, hence the minus one on the repeated extent. A displayed region of
    // 10 to 250 on an axis of 200 repeated cells, asked for 150 to 300, gives 150 to 199.
    const int h1 = std::min({repeatedDims[hAxis] - 1, displayedRegion.right(), std::max(cells.left(), cells.right())});
    const int v0 = std::max({0, displayedRegion.top(), std::min(cells.top(), cells.bottom())});
    const int v1 = std::min({repeatedDims[vAxis] - 1, displayedRegion.bottom(), std::max(cells.top(), cells.bottom())});
    if (h0 > h1 || v0 > v1)
        return false;
    // The formula is evaluated on a copy under the copy's own formulaLock, so this window's
    // formula state is not touched. The order of the three locals matters: on leaving, step
    // releases its elements, then the lock opens, and only then is the copy that holds the mutex
    // destroyed.
    const std::unique_ptr<ImageHandler> values = valueCopy();
    Locker locker(&values->formulaLock);
    StepElements step;
    if (!values->fetchStep(timestep, values->timestepMod, nullptr, nullptr, false, &step))
        return false;
    values->bindTime(timestep);
    // The data cells these show, as ordered spans that each cell is in once: a repeated copy shows no
    // other values. Worked out a copy at a time, as a plane may hold billions of cells.
    const auto shownCells = [this](int from, int to, int axis) {
        std::vector<std::pair<int, int>> spans;
        const qint64 n = dims[axis];
        for (qint64 i = from; n > 0 && i <= to;) {
            // The last repeated cell of the copy that i lies in. With 100 cells an axis, 150 to
            // 320 is cut into 150 to 199, 200 to 299 and 300 to 320. It is worked out in 64 bits,
            // as the end of a copy may lie beyond an int.
            const qint64 copyEnd = std::min<qint64>(to, (i / n + 1) * n - 1);
            // Within one copy the folded index runs straight up or straight down, so folding the
            // two ends gives the whole span. In a mirrored copy they come out in reverse, which
            // the swap puts right.
            int a = foldIndex(int(i), axis), b = foldIndex(int(copyEnd), axis);
            if (a > b)
                std::swap(a, b);
            a = std::max(a, 0);
            b = std::min<int>(b, int(n - 1));
            if (a <= b)
                spans.emplace_back(a, b);
            i = copyEnd + 1;
        }
        std::sort(spans.begin(), spans.end());
        std::vector<std::pair<int, int>> merged;
        for (const auto& span : spans) {
            // Spans that overlap or just touch are joined: 0 to 20, 0 to 99 and 50 to 99 become 0
            // to 99, and 0 to 49 followed by 50 to 99 does too. This is what keeps a cell from
            // being evaluated twice. The sort by start is needed, since only the last merged span
            // is compared.
            if (!merged.empty() && qint64(span.first) <= qint64(merged.back().second) + 1)
                merged.back().second = std::max(merged.back().second, span.second);
            else
                merged.push_back(span);
        }
        return merged;
    };
    const auto across = shownCells(h0, h1, hAxis), up = shownCells(v0, v1, vAxis);

    float min = FLT_MAX, max = -FLT_MAX;
    bool found = false;
    int c[3];
    c[constDimension] = depth;
    for (const auto& rows : up) {
        // The counters are 64 bits wide because the ends are inclusive: an int counter could not
        // step past an end at the largest int.
        for (qint64 v = rows.first; v <= rows.second; ++v) {
            c[vAxis] = int(v);
            for (const auto& columns : across) {
                for (qint64 h = columns.first; h <= columns.second; ++h) {
                    c[hAxis] = int(h);
                    // fillValues puts the operands of this cell into the formula and evaluate then
                    // computes it, so the two calls stay together for each cell, in this order.
                    values->fillValues(&step.operands, c[0], c[1], c[2]);
                    const float value = float(values->evaluate());
                    // A value the picture shows without a colour (NaN, infinite) does not count.
                    if (finiteValue(value)) {
                        min = std::min(min, value);
                        max = std::max(max, value);
                        found = true;
                    }
                }
            }
        }
    }
    if (!found)
        return false;
    *lowest = min;
    *highest = max;
    return true;
}

void ImageHandler::resetMinMax()
{
    std::lock_guard<std::mutex> settings(settingsLock);
    resetMinMaxLocked();
}

// The caller holds settingsLock. The four step lists run in parallel with one entry for each step
// from 0 to maxTimestep, so a maxTimestep of 4 gives five entries and -1 gives none. The zeros
// appended as ranges mean nothing while stepRangeKnown is false.
void ImageHandler::resetMinMaxLocked()
{
    ++rangeGeneration;
    const int steps = std::max(0, maxTimestep + 1);
    stepRangeKnown = QList<bool>();
    stepMin = QList<float>();
    stepMax = QList<float>();
    stepRangeElements = QList<std::vector<quint64>>();
    for (int i = 0; i < steps; ++i) {
        stepRangeKnown.append(false);
        stepMin.append(0);
        stepMax.append(0);
        stepRangeElements.append(std::vector<quint64>());
    }
    allStepsKnown = false;
    allStepsElements.clear();
}

// ---- Annotation settings ----

void ImageHandler::setColorScalePosition(int p)
{
    // Position 4 acts as a toggle. From position 2 the first call with 4 saves the 2 and clears
    // the flip; the second call returns to 2 and derives the flip from it again. Values outside 0
    // to 4 change nothing.
    if (p >= 0 && p <= 3) {
        colorScalePosition = p;
        colorScaleFlipped = p == 1 || p == 2;
    } else if (p == 4) {
        if (colorScalePosition != 4) {
            colorScaleSavedPosition = colorScalePosition;
            colorScalePosition = 4;
            colorScaleFlipped = false;
        } else {
            colorScalePosition = colorScaleSavedPosition;
            colorScaleFlipped = colorScalePosition == 1 || colorScalePosition == 2;
        }
    }
}

void ImageHandler::setColorScaleFont(const QString& family, int size)
{
    colorScaleFont = family;
    colorScaleFontSize = size;
}

void ImageHandler::setColorScaleDist(int percent)
{
    // A negative distance is ignored and keeps the old one, while one above 80 is cut to 80.
    if (percent < 0)
        return;
    colorScaleDist = std::min(percent, 80);
}

void ImageHandler::setInfoPosition(int p)
{
    if (p >= 0 && p <= 3) {
        infoPosition = p;
    } else if (p == 4) {
        // The same toggle as for the colour scale: 4 saves the current position, and 4 once more
        // brings it back.
        if (infoPosition != 4) {
            infoSavedPosition = infoPosition;
            infoPosition = 4;
        } else {
            infoPosition = infoSavedPosition;
        }
    }
}

void ImageHandler::setLengthScale(bool show, bool vertical)
{
    // Under imageLock: a render reads these while it draws the scale.
    Locker locker(&imageLock);
    // With show false this is a toggle, not a switch to off: an inactive scale becomes active. The
    // direction given is ignored in that case and the stored one stays.
    if (show) {
        lengthScaleActive = true;
        lengthScaleVertical = vertical;
    } else {
        lengthScaleActive = !lengthScaleActive;
    }
}

void ImageHandler::setLengthScaleSize(bool fixed, int size)
{
    Locker locker(&imageLock);
    lengthScaleFixed = fixed;
    // A negative size counts nanometres and a positive one micrometres; drawScale reads the unit
    // from the sign.
    lengthScaleSize = size;
}

void ImageHandler::getLengthScaleSize(bool* fixed, int* size) const
{
    // A render fits the size of a scale that is not fixed.
    Locker locker(const_cast<QMutex*>(&imageLock));
    *fixed = lengthScaleFixed;
    *size = lengthScaleSize;
}

void ImageHandler::setLengthScaleRatio(int px)
{
    Locker locker(&imageLock);
    lengthScaleRatio = px;
}

void ImageHandler::setVectorColor(int rgb)
{
    Locker locker(&imageLock);
    vectorColor = rgb;
}

void ImageHandler::setIsolineDataset(int index)
{
    // A negative index makes isolineValues evaluate the window's formula; from 0 on it names the
    // dataset whose stored values are contoured instead.
    Locker locker(&imageLock);
    isolineDataset = index;
}

void ImageHandler::setExportRatio(double ratio)
{
    // The vector grid of a render depends on it: fillCache and drawVectors must agree.
    Locker locker(&imageLock);
    // Zero, negative, infinite and NaN ratios all become 1, so the sizes multiplied by the ratio
    // while drawing stay finite and positive.
    exportRatio = ratio > 0 && std::isfinite(ratio) ? ratio : 1.0;
    invalidate();
}

void ImageHandler::setVectorClassic(bool classic)
{
    Locker locker(&imageLock);
    vectorClassic = classic;
    // The two styles read the vector values differently: classic arrows index them as vectorCols
    // by vectorRows entries, streamlines as one entry for each image pixel. Values made for one
    // style cannot be drawn in the other, so they must be computed again.
    invalidate();
}

void ImageHandler::setVectorGrid(int px)
{
    Locker locker(&imageLock);
    vectorGrid = std::max(1, px);
    invalidate();
}

void ImageHandler::setVectorFixed(bool fixMaxEnd, float max, bool fixMinEnd, float min)
{
    std::lock_guard<std::mutex> settings(settingsLock);
    // A changed number counts only for an end that is fixed. For a free end it is stored without
    // causing a new render.
    if (fixMaxEnd != vectorFixMax || fixMinEnd != vectorFixMin || (fixMaxEnd && max != vectorMax)
        || (fixMinEnd && min != vectorMin))
        invalidate();
    vectorFixMax = fixMaxEnd;
    vectorFixMin = fixMinEnd;
    vectorMax = max;
    vectorMin = min;
}

void ImageHandler::getVectorFixed(bool* fixMaxOut, float* max, bool* fixMinOut, float* min) const
{
    // The two ends are reported differently: a free minimum reads as 0, whereas the maximum is
    // given as stored, fixed or not.
    std::lock_guard<std::mutex> settings(settingsLock);
    *fixMaxOut = vectorFixMax;
    *max = vectorMax;
    *fixMinOut = vectorFixMin;
    *min = vectorFixMin ? vectorMin : 0.0f;
}

void ImageHandler::setIsolineAlpha(int percent)
{
    percent = std::clamp(percent, 0, 100);
    std::lock_guard<std::mutex> settings(settingsLock);
    // The percentage is a transparency, stored as an opacity: 0 gives 255, 100 gives 0 and 30
    // gives 255 - 76 = 179. getIsolineAlpha turns 179 into 100 - 70 = 30; the two roundings cancel
    // for each whole percentage.
    isolineAlpha = 255 - percent * 255 / 100;
}

int ImageHandler::getIsolineAlpha() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return 100 - isolineAlpha * 100 / 255;
}

QList<float> ImageHandler::getIsolines() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return isolines;
}

void ImageHandler::setIsolines(const QList<float>& values)
{
    std::lock_guard<std::mutex> settings(settingsLock);
    isolines = values;
    // The cached segments belong to the old values. They are only marked here because they are
    // guarded by imageLock, which a running render holds.
    isolinesStale = true;
}

// The list holds two colours for each isoline value in the order of entry: index 2k is the broad
// stroke and 2k + 1 the centre of value k. Colours are applied while drawing, so the cached
// segments stay usable.
void ImageHandler::setIsolineColors(const QList<int>& colors)
{
    std::lock_guard<std::mutex> settings(settingsLock);
    isolineColors = colors;
}

QList<int> ImageHandler::getIsolineColors() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return isolineColors;
}

void ImageHandler::setIsolineWidth(double width)
{
    std::lock_guard<std::mutex> settings(settingsLock);
    isolineWidth = width;
}

double ImageHandler::getIsolineWidth() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return isolineWidth;
}

void ImageHandler::setIsolineHide(bool on)
{
    // When on, drawIsolines draws the segments of all steps in isolineCache; when off, only those
    // of the current step.
    std::lock_guard<std::mutex> settings(settingsLock);
    isolineHide = on;
}

bool ImageHandler::getIsolineHide() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return isolineHide;
}

void ImageHandler::repaintIsolines()
{
    // The segments belong to the render: it drops them when it next starts.
    std::lock_guard<std::mutex> settings(settingsLock);
    isolinesStale = true;
}

// ---- Rendering ----

namespace {
std::mutex partRefusalLock;
std::function<bool(ImageHandler::PicturePart)> partRefusal;
// Counted separately in each thread, so it needs no lock and a thread sees only the parts that
// were missing in its own work.
thread_local unsigned missingParts = 0;
} // namespace

// Tells whether a part of the picture has to be done without. A part that could not be made is
// always missing; one that exists may still be declared missing by the installed refusal function.
// Each missing part raises the count of this thread.
bool ImageHandler::partMissing(PicturePart part, bool isNull)
{
    if (!isNull) {
        // The function is copied under the lock and called after it is released, so it may itself
        // call setPartRefusal without a deadlock, and a replacement made meanwhile does not
        // destroy it during the call.
        std::function<bool(PicturePart)> refusal;
        {
            std::lock_guard<std::mutex> guard(partRefusalLock);
            if (partRefusal)
                refusal = partRefusal;
        }
        isNull = refusal && refusal(part);
    }
    if (!isNull)
        return false;
    ++missingParts;
    MemoryShortage::giveReserve();
    return true;
}

unsigned ImageHandler::partsMissing()
{
    return missingParts;
}

void ImageHandler::setPartRefusal(std::function<bool(PicturePart part)> refusal)
{
    std::lock_guard<std::mutex> guard(partRefusalLock);
    partRefusal = std::move(refusal);
}

int ImageHandler::backgroundColor()
{
    return exportColorTheme ? exportBgColor : normalBgColor;
}

int ImageHandler::foregroundColor()
{
    return exportColorTheme ? exportFgColor : normalFgColor;
}

int ImageHandler::mapColor(float value) const
{
    // Map and range are taken together under one lock so that they match. The shared_ptr then
    // keeps the map alive while it is used without the lock.
    std::shared_ptr<CustomQwtLinearColorMap> map;
    QwtInterval range;
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        map = colorMap;
        range = colorRange;
    }
    return mapColor(map.get(), range, value);
}

int ImageHandler::mapColor(const CustomQwtLinearColorMap* map, QwtInterval range, float value)
{
    // NaN has no position in a range, so it is sorted out before the map is asked. It is drawn
    // black, as is everything when there is no map.
    if (!map || std::isnan(value))
        return 0x000000;
    if (map->format() == QwtColorMap::RGB)
        return int(map->rgb(range, value) & 0xffffff);
    return int(map->tableColor(range, map->colorIndex(range, value)) & 0xffffff);
}

int ImageHandler::colorAlpha(int color, int alpha)
{
    // Blends a channel towards white: an alpha of 255 keeps it, 0 gives 255, and a channel of 0 at
    // alpha 128 becomes 255 - 128 = 127.
    auto channel = [alpha](int c) { return 255 + alpha * (c - 255) / 255; };
    return (channel((color >> 16) & 0xff) << 16) | (channel((color >> 8) & 0xff) << 8) | channel(color & 0xff);
}

// Draws an arrow centred on x, y. Angle 0 points up and grows clockwise, which is why x uses the
// sine and y is subtracted, pixel rows counting downwards. With angle 0 and length 20 the shaft
// runs from y + 10 to y - 10.
void ImageHandler::drawArrow(QPainter* painter, int x, int y, double angle, int head, double length)
{
    const double s = std::sin(angle), c = std::cos(angle);
    const int bx = int(std::floor(s * length * 0.5));
    const int by = int(std::floor(length * c * 0.5));
    const int tipX = x + bx, tipY = y - by;
    painter->drawLine(x - bx, y + by, tipX, tipY);
    // 135 degrees in radians, and 90 more for the second stroke: both strokes of the head point
    // backwards from the tip, 45 degrees to either side of the shaft. Each is a quarter of head
    // long.
    const double a1 = angle + 2.35619449;
    const double a2 = a1 + 1.570796327;
    painter->drawLine(tipX, tipY, tipX + int(std::floor(std::sin(a1) * head * 0.25)),
                      tipY - int(std::floor(std::cos(a1) * head * 0.25)));
    painter->drawLine(tipX, tipY, tipX + int(std::floor(std::sin(a2) * head * 0.25)),
                      tipY - int(std::floor(std::cos(a2) * head * 0.25)));
}

void ImageHandler::mixWithBG(QImage* image, int x, int y)
{
    // Pixels beside the image are skipped, so a caller may pass a box that sticks out over the
    // edge.
    if (x < 0 || y < 0 || x >= image->width() || y >= image->height())
        return;
    const int bg = backgroundColor();
    const QRgb p = image->pixel(x, y);
    image->setPixel(x, y, qRgb((qRed(p) + ((bg >> 16) & 0xff)) / 2, (qGreen(p) + ((bg >> 8) & 0xff)) / 2,
                               (qBlue(p) + (bg & 0xff)) / 2));
}

// Renders the picture and hands it to the caller, who must delete it. The values come from
// fillCache, then background and colours, vectors, isolines and length scale are laid over one
// another in that order. Null means that there is nothing to draw; a lack of memory for the image
// throws instead. imageLock is held throughout.
QImage* ImageHandler::getImage(QwtInterval* drawnRange, PictureLayout* layout, QwtInterval heldRange)
{
    if (drawnRange)
        *drawnRange = QwtInterval();
    Locker locker(&imageLock);
    if (layout) {
        layout->stamp = viewportLayout;
        layout->viewport = viewportSize;
    }
    // A private copy, so setters that run during the render cannot change it half way. Its
    // destructor gives back the reserved vector datasets on each way out, while imageLock is still
    // held.
    RenderSettings settings;
    takeSettings(&settings);
    if (!fillCache(settings))
        return nullptr;
    // A held range replaces only the colour range of this picture. It is applied after fillCache,
    // so the values themselves do not depend on it.
    if (heldRange.isValid()) {
        settings.rangeMin = float(heldRange.minValue());
        settings.rangeMax = float(heldRange.maxValue());
    }
    {
        // Also a picture of values made before: what reads the range in effect reads this one.
        std::lock_guard<std::mutex> guard(settingsLock);
        colorRange = QwtInterval(settings.rangeMin, settings.rangeMax);
    }
    if (drawnRange)
        *drawnRange = QwtInterval(settings.rangeMin, settings.rangeMax);
    const int iw = imageSize.width(), ih = imageSize.height();
    // Left edge above right edge stands for a picture without data. It is set before the early
    // return, so that no rectangle of an earlier picture stays behind.
    setDataRect(iw, 0, ih, 0);
    if (noImage || iw <= 0 || ih <= 0)
        return nullptr;

    // The last image's memory is used again once nobody holds that image any more: a fresh
    // 4 MiB image costs a thousand page faults, more than mapping its colours. While it is painted
    // on, the image is the memory's only holder: a painter copies a shared image first.
    // Owned until handed over: memory that runs out while it is drawn leaves nothing behind.
    std::unique_ptr<QImage> image;
    if (!renderBuffer.isNull() && renderBuffer.isDetached() && renderBuffer.size() == QSize(iw, ih)) {
        image.reset(new QImage(std::move(renderBuffer)));
    } else {
        const size_t bytesPerLine = size_t(iw) * 4;
        const size_t bytes = bytesPerLine * size_t(ih);
        void* memory = nullptr;
        constexpr size_t hugePage = size_t(2) << 20;
        // Rounded up to whole huge pages, so that the advice covers only memory of this block. An
        // image of 1500 by 1000 pixels takes 6,000,000 bytes and gets three pages, 6,291,456
        // bytes. Smaller images, and a failed aligned allocation, use malloc; both kinds are
        // released with free.
        const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        if (bytes >= hugePage && posix_memalign(&memory, hugePage, rounded) == 0)
            madvise(memory, rounded, MADV_HUGEPAGE);
        else
            memory = std::malloc(std::max<size_t>(bytes, 4));
        if (memory) {
            try {
                // From here the memory belongs to the image data, and the cleanup function frees
                // it with the last QImage that shares it. If the constructor throws, no image has
                // taken it over, and the handler below frees it instead.
                image.reset(new QImage(static_cast<uchar*>(memory), iw, ih, int(bytesPerLine), QImage::Format_RGB32,
                                       [](void* p) { std::free(p); }, memory));
            } catch (...) {
                std::free(memory);
                throw;
            }
        }
    }
    // A buffer of another size, or one somebody still holds, is let go here. Until drawing is done
    // image is the only holder on this side.
    renderBuffer = QImage();
    // Said as what it is: a window without its buffer is short of memory, not of data.
    if (partMissing(PicturePart::DataImage, !image))
        throw std::bad_alloc();
    const QRgb background = QRgb(0xff000000u | unsigned(backgroundColor()));

    const float lo = settings.rangeMin, hi = settings.rangeMax;
    const QwtInterval range(lo, hi);
    const CustomQwtLinearColorMap* map = settings.colorMap.get();
    const int isolineAlpha = settings.isolineAlpha;
    // The lookup is kept while map, range and alpha stay: building it costs more than mapping.
    if (!colorLookup || tableMap != map || tableMin != lo || tableMax != hi || tableAlpha != isolineAlpha
        || tableMapVersion != settings.colorMapVersion) {
        // Held apart while it is built: a build cut short leaves no lookup, and the next render builds anew.
        std::unique_ptr<ColorLookup> building = std::move(colorLookup);
        if (!building)
            building = std::make_unique<ColorLookup>();
        // When build reports false the table is not used, and each pixel goes through mapColor
        // below, which is slower.
        lookupUsable = building->build(map, settings.colorMapStops, lo, hi, isolineAlpha);
        colorLookup = std::move(building);
        tableMap = map;
        tableMin = lo;
        tableMax = hi;
        tableAlpha = isolineAlpha;
        // tableMap is a bare address used only for comparison. The version tells apart a map that
        // was edited in place, or a new one that happens to lie at the same address.
        tableMapVersion = settings.colorMapVersion;
    }
    const bool useTable = lookupUsable;
    const ColorLookup& lookup = *colorLookup;

    const int hAxis = horizontalAxis(), vAxis = verticalAxis();
    // Columns that show data form one run, as do rows; hideOutside tests the unfolded
    // position, so a region in a later copy renders.
    int first = iw, last = -1;
    // first = iw with last = -1 stands for no column at all; the row test below relies on first <=
    // last to notice it.
    for (int c = 0; c < iw; ++c) {
        const int h = unfoldedColumn(c, iw);
        const bool inside = h >= 0 && h < repeatedDims[hAxis]
            && (!hideOutside || (h >= requestedRegion.left() && h <= requestedRegion.right()));
        if (inside) {
            first = std::min(first, c);
            last = c;
        }
    }
    const bool depthInside = depth >= 0 && depth < dims[constDimension];
    int minC = iw, maxC = 0, minR = ih, maxR = 0;
    const float* cache = valueCache.get();
    // The loop over the rows paints the background and marks the rows with data. The colours of
    // the marked rows follow in the parallel pass, which only reads the marks.
    std::vector<char> tableRows(useTable ? size_t(ih) : 0, 0);
    for (int r = 0; r < ih; ++r) {
        QRgb* line = reinterpret_cast<QRgb*>(image->scanLine(r));
        const int v = unfoldedRow(r, ih);
        const bool rowInside = depthInside && first <= last && v >= 0 && v < repeatedDims[vAxis]
            && (!hideOutside || (v >= requestedRegion.top() && v <= requestedRegion.bottom()));
        if (!rowInside) {
            std::fill(line, line + iw, background);
            continue;
        }
        std::fill(line, line + first, background);
        std::fill(line + last + 1, line + iw, background);
        minC = std::min(minC, first);
        maxC = std::max(maxC, last);
        minR = std::min(minR, r);
        maxR = std::max(maxR, r);
        const float* values = cache + qint64(r) * iw;
        if (!useTable) {
            for (int c = first; c <= last; ++c) {
                int color = mapColor(map, range, values[c]);
                // The table already has the isoline alpha built in; the direct way has to apply it
                // itself to give the same colours.
                if (isolineAlpha != 255)
                    color = colorAlpha(color, isolineAlpha);
                line[c] = 0xff000000u | unsigned(color);
            }
            continue;
        }
        tableRows[size_t(r)] = 1;
    }
    if (useTable && first <= last) {
        // Rows are independent: a plane is split over the cores in slices of at least 64 Ki pixels, about
        // 50 microseconds of mapping each, which outweighs handing a slice to a pool thread.
        const int count = last - first + 1;
        auto mapRows = [&](int, qint64 from, qint64 to) {
            for (qint64 r = from; r < to; ++r) {
                if (tableRows[size_t(r)]) {
                    // scanLine would count a change in the image's shared header from several threads.
                    QRgb* line = reinterpret_cast<QRgb*>(const_cast<uchar*>(image->constScanLine(int(r))));
                    lookup.mapValues(cache + r * iw + first, line + first, count);
                }
            }
        };
        constexpr qint64 pixelsPerSlice = qint64(1) << 16;
        // With 1000 columns a slice has at least 65 rows. Above 65536 columns the division gives
        // 0, hence the minimum of one row.
        parallelSlices(ih, std::max<qint64>(1, pixelsPerSlice / count), mapRows);
    }
    // The edges are those of the last column and row with data, not one past them. The vectors and
    // the length scale place themselves by this rectangle, so it is set before they are drawn.
    setDataRect(minC, maxC, minR, maxR);

    if (vectorValuesX && vectorValuesZ)
        drawVectors(image.get(), settings.vectorMax);
    if (!settings.isolines.isEmpty())
        drawIsolines(image.get(), settings);
    drawScale(image.get());
    // Shares the memory with the returned image. It is assigned only after the last stroke, since
    // painting on a shared image would copy it first. Once the caller has deleted its image,
    // renderBuffer is the sole holder and the next render of the same size reuses the memory.
    renderBuffer = *image;
    return image.release();
}

int ImageHandler::mirrorSign(int pixel, bool horizontal) const
{
    // Gives -1 where a vector component has to be reversed because its pixel shows a mirrored
    // copy. With 100 cells repeated three times, cell 30 lies in copy 0 and gives -1, cell 130 in
    // copy 1 gives 1. An axis shown once is never mirrored, whatever its flag.
    const int axis = horizontal ? horizontalAxis() : verticalAxis();
    if (!mirror[axis] || repeat[axis] < 2 || dims[axis] <= 0)
        return 1;
    const int iw = imageSize.width(), ih = imageSize.height();
    const int unfolded = horizontal ? unfoldedColumn(pixel, std::max(1, iw)) : unfoldedRow(pixel, std::max(1, ih));
    if (unfolded < 0)
        return 1;
    // Copies 0, 2, 4, ... are the mirrored ones.
    return (unfolded / dims[axis]) % 2 == 0 ? -1 : 1;
}

void ImageHandler::drawVectors(QImage* image, float vectorMax)
{
    // The spacing of the vectors in pixels of this picture: a grid of 20 at an export ratio of 1.5
    // gives 30. The minimum of 1 keeps the later divisions by g valid.
    const int g = std::max(1, int(std::floor(vectorGrid * exportRatio)));
    if (vectorMax == 0 || !std::isfinite(vectorMax))
        return;
    if (!vectorClassic) {
        drawStreamlines(image, g, vectorMax);
        return;
    }
    QPainter painter(image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen{QColor::fromRgb(QRgb(vectorColor))};
    pen.setWidthF(0.05 * g);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    for (int k = 0; k < vectorCols; ++k) {
        for (int l = 0; l < vectorRows; ++l) {
            const int x = g / 2 + k * g, y = g / 2 + l * g;
            if (x < dataRect[0] || x >= dataRect[1] || y < dataRect[2] || y >= dataRect[3])
                continue;
            const qint64 entry = qint64(vectorCols) * l + k;
            const float vx = vectorValuesX[size_t(entry)] * float(mirrorSign(x, true));
            const float vz = vectorValuesZ[size_t(entry)] * float(mirrorSign(y, false));
            // An arrow at vectorMax is exactly one grid spacing long; with a fixed maximum below
            // the data, faster arrows grow beyond it. The negated test that follows skips NaN
            // along with zero.
            const double rel = std::sqrt(double(vx) * vx + double(vz) * vz) / vectorMax;
            if (!(rel > 0))
                continue;
            // In double: the float angle of a horizontal flow is not quite a right angle. Adding 0 turns a
            // mirrored -0 into +0, whose angle has no stray sign either.
            drawArrow(&painter, x, y, std::atan2(double(vx) + 0.0, double(vz) + 0.0), g, g * rel);
        }
    }
}

void ImageHandler::drawStreamlines(QImage* image, int g, float vectorMax)
{
    const int iw = image->width(), ih = image->height();
    // Streamlines are first gathered as a weight for each pixel and turned into colour at the end,
    // so crossing and overlapping lines add up.
    std::vector<int> density(size_t(iw) * size_t(ih), 0);
    auto component = [&](const std::unique_ptr<float[]>& values, int x, int y, bool horizontal) {
        return values[size_t(qint64(y) * iw + x)] * float(mirrorSign(horizontal ? x : y, horizontal));
    };
    for (int k = 0; k < vectorCols; ++k) {
        for (int l = 0; l < vectorRows; ++l) {
            const int sx = g / 2 + k * g, sy = g / 2 + l * g;
            if (sx < dataRect[0] || sx >= dataRect[1] || sy < dataRect[2] || sy >= dataRect[3])
                continue;
            if (component(vectorValuesX, sx, sy, true) == 0 && component(vectorValuesZ, sx, sy, false) == 0)
                continue;
            // Upstream from the seed for about 2g pixels, fading where the flow is slow.
            float fx = float(sx), fy = float(sy);
            int weight = 256, counter = 0, lastX = -1, lastY = -1;
            bool done = false;
            // Each pass makes up to 2g steps at one weight. A flow at vectorMax moves one pixel a
            // step and is done within about one pass at weight 256. At a tenth of that speed the
            // same distance takes about ten passes, and the weight falls to about 247 on the way.
            for (int pass = 0; pass < 256 && !done; ++pass, --weight) {
                for (int step = 0; step < 2 * g; ++step) {
                    // Tested before the position is used as an index. Written with a negation so
                    // that a position that has become NaN also ends the line.
                    if (!(fx >= 0 && fy >= 0) || int(fx) >= iw || int(fy) >= ih) {
                        done = true;
                        break;
                    }
                    const int px = int(fx), py = int(fy);
                    // The weight is added only on entering a pixel, so a slow line that spends
                    // many steps in one pixel does not darken it.
                    if (px != lastX || py != lastY) {
                        density[size_t(qint64(py) * iw + px)] += weight;
                        lastX = px;
                        lastY = py;
                        if (++counter > 2 * g) {
                            done = true;
                            break;
                        }
                    }
                    // Walks against the flow, hence the minus for x. The vertical component points
                    // up while rows count downwards, so going against it is a plus for y.
                    fx -= component(vectorValuesX, px, py, true) / vectorMax;
                    fy += component(vectorValuesZ, px, py, false) / vectorMax;
                }
            }
        }
    }
    const int vr = (vectorColor >> 16) & 0xff, vg = (vectorColor >> 8) & 0xff, vb = vectorColor & 0xff;
    const QRgb full = 0xff000000u | unsigned(vectorColor);
    for (int c = std::max(0, dataRect[0]); c < std::min(iw, dataRect[1]); ++c) {
        for (int r = std::max(0, dataRect[2]); r < std::min(ih, dataRect[3]); ++r) {
            const int d = density[size_t(qint64(r) * iw + c)];
            // The seed is marked by a cross of five pixels in the full colour, so the downstream
            // end of each line can be seen.
            if (c % g == g / 2 && r % g == g / 2 && d > 0) {
                for (const QPoint& p : {QPoint(c, r), QPoint(c + 1, r), QPoint(c - 1, r), QPoint(c, r + 1), QPoint(c, r - 1)})
                    if (p.x() >= 0 && p.y() >= 0 && p.x() < iw && p.y() < ih)
                        image->setPixel(p, full);
                continue;
            }
            // One line at full weight, 256, gives 128 and is capped to 127, about half of the
            // vector colour; a weight of 100 gives 50. The cap keeps the picture visible even
            // where many lines meet.
            const int h = std::min(d / 2, 127);
            if (h == 0)
                continue;
            const QRgb p = image->pixel(c, r);
            image->setPixel(c, r, qRgb((vr * h + qRed(p) * (255 - h)) / 255, (vg * h + qGreen(p) * (255 - h)) / 255,
                                       (vb * h + qBlue(p) * (255 - h)) / 255));
        }
    }
}

void ImageHandler::drawIsolines(QImage* image, const RenderSettings& settings)
{
    const QList<float>& isolines = settings.isolines;
    const QList<int>& isolineColors = settings.isolineColors;
    const double isolineWidth = settings.isolineWidth;
    // Segments are kept in cell coordinates, so a view within the region they were computed for,
    // such as after zooming in, needs no new ones. Only a region that reaches beyond it does.
    if (!isolineCache.contains(timestep) || !isolineCacheRegion.value(timestep).contains(displayedRegion)) {
        // The render already holds the value lock order: imageLock, then formulaLock inside.
        isolineCache.insert(timestep, isolineValues(isolines, true, settings.timestepMod));
        isolineCacheRegion.insert(timestep, displayedRegion);
    }
    const float sx = float(image->width()) / float(std::max(1, displayedRegion.width()));
    const float sy = float(image->height()) / float(std::max(1, displayedRegion.height()));
    const float left = float(displayedRegion.left());
    const float bottom = float(displayedRegion.bottom());
    // Far beyond any picture: a segment of the shown cells ends within about a cell of it.
    constexpr float farEnd = float(1 << 24);
    QList<int> steps;
    if (settings.isolineHide) {
        // In ascending order, so the strokes of later steps come after those of earlier ones,
        // whatever order the cache gives its keys in.
        steps = isolineCache.keys();
        std::sort(steps.begin(), steps.end());
    } else {
        steps = {timestep};
    }
    // Colours follow the order in which the values were entered, not the sorted order.
    QList<float> sorted = isolines;
    std::sort(sorted.begin(), sorted.end());
    QVector<LineStrokes> strokes;
    for (int step : qAsConst(steps)) {
        const QList<QList<float>> segments = isolineCache.value(step);
        for (int v = 0; v < segments.size(); ++v) {
            // segments[v] belongs to the v-th value in ascending order. For values entered as 5,
            // 1, 3 the first segments are those of 1, entered at index 1, so its colours are
            // entries 2 and 3. A value entered twice takes the colours of its first entry.
            const int entered = v < sorted.size() ? isolines.indexOf(sorted[v]) : v;
            const int broad = isolineColors.value(2 * entered, 0x000000);
            const int centre = isolineColors.value(2 * entered + 1, 0xffffff);
            const QList<float>& s = segments[v];
            QVector<QLine> lines;
            lines.reserve(s.size() / 4);
            for (int i = 0; i + 3 < s.size(); i += 4) {
                // From cells to pixels, with the vertical axis turned over because cells count
                // upwards. At 4 pixels a cell and a left edge of 5, cell position 10 lands on
                // pixel 20.
                const float x1 = (s[i] - left) * sx, y1 = (bottom - s[i + 1]) * sy;
                const float x2 = (s[i + 2] - left) * sx, y2 = (bottom - s[i + 3]) * sy;
                // Values near the float limits give crossings at infinity or none at all; no segment of the
                // view lies that far out, and such an end is no int.
                if (!(std::fabs(x1) <= farEnd && std::fabs(y1) <= farEnd && std::fabs(x2) <= farEnd
                      && std::fabs(y2) <= farEnd))
                    continue;
                lines.append(QLine(int(std::floor(x1)), int(std::floor(y1)), int(std::floor(x2)), int(std::floor(y2))));
            }
            // Each line is stroked twice: broad first, then a centre of 40 percent of the width on
            // top. A width of 3 gives a centre of 1.2, which leaves a border on both sides.
            for (int pass = 0; pass < 2; ++pass) {
                QPen pen{QColor::fromRgb(QRgb(pass == 0 ? broad : centre))};
                pen.setWidthF(pass == 0 ? isolineWidth : 0.4 * isolineWidth);
                pen.setCapStyle(Qt::RoundCap);
                strokes.append({pen, lines});
            }
        }
    }
    paintLineStrokes(image, strokes);
}

void ImageHandler::drawScale(QImage* image)
{
    if (!lengthScaleActive || !image)
        return;
    const int axis = lengthScaleVertical ? verticalAxis() : horizontalAxis();
    // Micrometres a cell, the cell size being held in centimetres.
    const float u = scales[axis] * 1e4f;
    const int R = dataRect[1], B = dataRect[3];
    if (u == 0 || !std::isfinite(u) || R < dataRect[0] || B < dataRect[2])
        return;
    const int A = lengthScaleVertical ? dataRect[3] - dataRect[2] : dataRect[1] - dataRect[0];
    const int Q = lengthScaleVertical ? dataRect[1] - dataRect[0] : dataRect[3] - dataRect[2];
    const int N = lengthScaleVertical ? displayedRegion.height() : displayedRegion.width();
    const int P = lengthScaleVertical ? image->height() : image->width();
    if (A <= 0 || N <= 0 || P <= 0)
        return;
    // The thickness of the scale. It is at most a third of the data's extent along the bar, since
    // an automatic bar aims at three times the thickness, and at most the extent across it.
    double basis = lengthScaleRatio * exportRatio;
    if (3 * basis > A)
        basis = A / 3.0;
    const double T = std::min<double>(Q, basis);
    if (T < 1)
        return;

    // Keeps the leading digit and sets the rest to zero: 374 becomes 300 and 75 becomes 70. The
    // length must be at least 1 for the logarithm.
    auto roundDown = [](qint64 len) {
        const qint64 p = qint64(std::pow(10.0, std::floor(std::log10(double(len)))));
        return p > 0 ? len / p * p : len;
    };
    // The length drawn is this render's own: a fixed length stays as the user set it, however it is fitted.
    int size = lengthScaleSize;
    bool nano = false;
    qint64 length;
    double W;
    if (lengthScaleFixed) {
        nano = size < 0;
        length = std::abs(qint64(size));
        // The bar's length in pixels, from length over cell size and pixels a cell. With 800
        // pixels for 200 cells of 0.5 micrometres, 50 micrometres give 400 pixels.
        W = std::floor(double(length) * P / N / u / (nano ? 1000.0 : 1.0));
    } else {
        // The length that three times the thickness stands for. With a thickness of 20, 800 pixels
        // for 200 cells and 0.5 micrometres a cell, this is 60 * 200 * 0.5 / 800, cut to 7, and
        // the bar is 56 pixels long. At 0.005 micrometres a cell it is 0, so nanometres are used:
        // 75, rounded down to 70.
        length = qint64(float(3 * int(T)) * float(N) * u) / P;
        if (length >= 1) {
            length = roundDown(length);
            size = int(length);
            W = std::floor(double(length) * P / N / u);
        } else {
            nano = true;
            length = qint64(float(3 * int(T)) * float(N) * u * 1000.0f) / P;
            if (length < 1)
                return; // below one nanometre: no bar to draw
            length = roundDown(length);
            size = -int(length);
            W = std::floor(double(length) * P / N / u / 1000.0);
        }
    }
    const int limit = lengthScaleVertical ? B : R;
    // The figure is 1.1 times the bar, for a margin at both ends. If that does not fit before the
    // picture's edge, the bar is shortened and its number with it: for a limit of 250, a bar of
    // 400 pixels for 100 micrometres becomes 229 pixels for 57.
    if (1.1 * W > limit) {
        const double fitted = std::floor(limit / 1.1) + 2;
        if (W > 0)
            size = int(std::floor(double(size) * fitted / W));
        length = std::abs(qint64(size));
        W = fitted;
    }
    if (!lengthScaleFixed)
        lengthScaleSize = size; // the length chosen, which no render reads back
    // Shortening may have brought the length down to 0, for which there is no label.
    if (W <= 0 || length == 0)
        return;

    for (int i = 0; i < int(std::floor(lengthScaleVertical ? T : 1.1 * W)); ++i)
        for (int j = 0; j < int(std::floor(lengthScaleVertical ? 1.1 * W : T)); ++j)
            mixWithBG(image, R - i, B - j);

    QPainter painter(image);
    painter.setRenderHint(QPainter::Antialiasing);
    QFont font;
    font.setPointSizeF(font.pointSizeF() * exportRatio);
    painter.setFont(font);
    QPen pen{QColor::fromRgb(QRgb(foregroundColor()))};
    pen.setWidthF(0.056 * QFontMetricsF(font).height());
    painter.setPen(pen);
    const QString label = QStringLiteral("%1%2m").arg(length).arg(nano ? QStringLiteral("n") : QStringLiteral("µ"));
    if (!lengthScaleVertical) {
        // The two end marks stand 5 percent of the bar's length in from the sides of the box, with
        // the bar between them at two thirds of the thickness and the label in the strip below.
        painter.drawLine(QPointF(R - 0.05 * W, B - 0.44 * T), QPointF(R - 0.05 * W, B - 0.89 * T));
        painter.drawLine(QPointF(R - 0.05 * W, B - 0.67 * T), QPointF(R - 1.05 * W, B - 0.67 * T));
        painter.drawLine(QPointF(R - 1.05 * W, B - 0.44 * T), QPointF(R - 1.05 * W, B - 0.89 * T));
        painter.drawText(QRectF(R - 1.05 * W, B - 0.67 * T, W, 0.67 * T), Qt::AlignCenter, label);
    } else {
        // The same figure turned upward: the bar runs along x = R - 0.67 T.
        painter.translate(R, B);
        // After this turn x runs up the picture and y to the right, so positive x and negative y
        // reach into the picture from the corner at R, B.
        painter.rotate(-90);
        painter.drawLine(QPointF(0.05 * W, -0.44 * T), QPointF(0.05 * W, -0.89 * T));
        painter.drawLine(QPointF(0.05 * W, -0.67 * T), QPointF(1.05 * W, -0.67 * T));
        painter.drawLine(QPointF(1.05 * W, -0.44 * T), QPointF(1.05 * W, -0.89 * T));
        painter.drawText(QRectF(0.05 * W, -0.67 * T, W, 0.67 * T), Qt::AlignCenter, label);
    }
}

QList<QList<float>> ImageHandler::getIsolineValues(QList<float> values, bool visibleOnly)
{
    // Uses the step offsets set at the moment. A render calls isolineValues with the offsets it
    // took at its start, so its isolines match its picture.
    return isolineValues(values, visibleOnly, getTimestepMod());
}

// Fills a grid of values for the plane on display under formulaLock, then has the contours
// computed from it. Values come from the window's formula or from one dataset alone, depending on
// isolineDataset.
QList<QList<float>> ImageHandler::isolineValues(const QList<float>& values, bool visibleOnly, const QList<int>& offsets)
{
    Locker locker(&formulaLock);
    const QSize own = getDimensions2D();
    const QSize iso = getDimensions2DIso();
    // The index of the last cell that both planes have, or -1 when one of them is empty.
    const int nh = std::min(own.width(), iso.width()) - 1;
    const int nv = std::min(own.height(), iso.height()) - 1;
    IsolineGrid grid;
    if (visibleOnly) {
        // The region counts cells of the repeated plane; a repeated axis is computed whole,
        // so a view into any copy gets its segments through the tiles.
        const QRect region = getRegion(false);
        const bool wholeH = repeat[horizontalAxis()] > 1, wholeV = repeat[verticalAxis()] > 1;
        grid.hStart = wholeH ? 0 : std::max(region.left(), 0);
        // One cell past the displayed edge is taken along where there is one, since a contour runs
        // between neighbouring values. A region from 10 to 50 on a plane of 100 cells gives 10 to
        // 51.
        grid.hEnd = wholeH ? nh : std::min(region.right() + 1, nh);
        grid.vStart = wholeV ? 0 : std::max(region.top(), 0);
        grid.vEnd = wholeV ? nv : std::min(region.bottom() + 1, nv);
    } else {
        grid.hStart = 0;
        grid.hEnd = nh;
        grid.vStart = 0;
        grid.vEnd = nv;
    }
    if (grid.hStart > grid.hEnd || grid.vStart > grid.vEnd || nh < 0 || nv < 0)
        return {};

    StepElements step;
    CacheElement* single = nullptr;
    // Either step.operands or single is filled, never both. An index without a dataset leaves both
    // empty and ends in the warning below.
    if (isolineDataset < 0) {
        fetchStep(timestep, offsets, nullptr, nullptr, false, &step);
    } else if (Dataset* source = datasets.value(isolineDataset)) {
        single = Cache::getElement(source, timestep + offsets.value(isolineDataset));
    }
    // Also while a read on demand unwinds from a lack of memory: the step is not left held.
    auto releaseSingle = qScopeGuard([single] {
        if (single)
            single->release();
    });
    const QList<CacheElement*>& elements = step.operands;
    if (elements.isEmpty() && !single) {
        KVMessagebox::post(MessageSink::Warning, QStringLiteral("Value calculation impossible"),
                           QStringLiteral("A dataset element is invalid an cannot be accessed."));
        return {};
    }
    // Only the formula can depend on the time; the values of a single dataset are read as stored.
    if (!elements.isEmpty())
        bindTime(timestep);

    const int hAxis = horizontalAxis(), vAxis = verticalAxis();
    const int width = grid.hEnd - grid.hStart + 1, height = grid.vEnd - grid.vStart + 1;
    grid.values.resize(size_t(width) * size_t(height));
    int cell[3];
    cell[constDimension] = depth;
    // The window's own dataset as formula, in memory: its values are read directly, as the value cache does.
    CacheElement* first = !single && plainOperand == 0 && !elements.isEmpty() ? elements.first() : nullptr;
    const float* direct = first ? first->getData() : nullptr;
    if (direct) {
        const qint64 geo[3] = {first->getGeoX(), first->getGeoY(), first->getGeoZ()};
        // Distance in memory between neighbours along x, y and z. For a grid of 100 by 50 by 20
        // these are 1, 100 and 5000, so a row along y is read with a stride of 100.
        const qint64 strides[3] = {1, geo[0], geo[0] * geo[1]};
        // Points outside the step's grid are not numbers; the rest are copied a row at a time.
        const int hFrom = int(std::clamp<qint64>(-qint64(grid.hStart), 0, width));
        // The part of a row that the step's grid covers. A width of 120 from 0 over a grid of 100
        // cells copies 0 to 99 and leaves 20 points as NaN. The lower bound hFrom keeps the count
        // from turning negative when the row misses the grid.
        const int hTo = int(std::clamp<qint64>(geo[hAxis] - grid.hStart, hFrom, width));
        const bool depthInside = depth >= 0 && depth < geo[constDimension];
        const double missing = double(std::numeric_limits<float>::quiet_NaN());
        // Each slice writes only its own rows of grid.values, so the threads need no lock. A slice
        // has at least about 65536 points: 65 rows at a width of 1000.
        parallelSlices(height, std::max(1, 65536 / std::max(width, 1)), [&](int, qint64 from, qint64 to) {
            for (qint64 v = from; v < to; ++v) {
                const qint64 vCell = grid.vStart + v;
                double* row = &grid.values[size_t(v) * size_t(width)];
                if (!depthInside || vCell < 0 || vCell >= geo[vAxis]) {
                    std::fill(row, row + width, missing);
                    continue;
                }
                std::fill(row, row + hFrom, missing);
                std::fill(row + hTo, row + width, missing);
                const float* source = direct + qint64(depth) * strides[constDimension] + vCell * strides[vAxis]
                    + (qint64(grid.hStart) + hFrom) * strides[hAxis];
                double* out = row + hFrom;
                const int n = hTo - hFrom;
                const qint64 step = strides[hAxis];
                if (step == 1) {
                    for (int h = 0; h < n; ++h)
                        out[h] = double(source[h]);
                } else {
                    for (int h = 0; h < n; ++h)
                        out[h] = double(source[h * step]);
                }
            }
        });
        evaluationCount += qint64(width) * height;
    }
    // Runs only when the values were not copied directly. It stays on one thread because
    // fillValues and evaluate share the handler's formula state, which formulaLock guards.
    for (int v = 0; v < height && !direct; ++v) {
        for (int h = 0; h < width; ++h) {
            cell[hAxis] = grid.hStart + h;
            cell[vAxis] = grid.vStart + v;
            double value;
            if (single) {
                value = single->getValue(cell[0], cell[1], cell[2]);
            } else {
                fillValues(&elements, cell[0], cell[1], cell[2]);
                value = evaluate();
            }
            grid.values[size_t(v) * size_t(width) + size_t(h)] = value;
        }
    }
    // The guard is dismissed before the release by hand, or the element would be released twice.
    // The contours below need only the numbers in grid.values, so the elements are not held while
    // they are computed.
    releaseSingle.dismiss();
    if (single)
        single->release();
    step.release();

    grid.repeatH = repeat[hAxis];
    grid.repeatV = repeat[vAxis];
    // A single copy shows its cells unmirrored, whatever the flag.
    grid.mirrorH = mirror[hAxis] && repeat[hAxis] > 1;
    grid.mirrorV = mirror[vAxis] && repeat[vAxis] > 1;
    // The plane's full size is passed, not the grid's: the grid may be smaller, because of the
    // view or of a smaller isoline dataset, while the repeated copies still lie one whole plane
    // apart.
    grid.planeW = own.width();
    grid.planeH = own.height();
    return IsolineContour::compute(values, grid);
}
