// ImageHandler: the model's life, its datasets and formula, and its time steps.

#include "imagehandlerprivate.h"

#include "cache.h"
#include "cacheelement.h"
#include "colorlookup.h"
#include "customqwtlinearcolormap.h"
#include "dataset.h"
#include "globals.h"

#include <QFont>
#include <QFontMetrics>

#include <muParser.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <tuple>
#include <vector>

#if defined(__SANITIZE_THREAD__)
// GCC sets a macro of its own for the thread sanitizer, while Clang answers through __has_feature.
// That question sits in a nested #if because a preprocessor without __has_feature could not parse
// it inside the #elif.
#define KV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_THREAD_SANITIZER 1
#endif
#endif

#ifdef KV_THREAD_SANITIZER
// Entry points of the sanitizer's runtime. A release on an address followed by an acquire on the
// same address tells it that what came before the one is visible after the other.
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

// The size is kept as text; the constructor turns it into a number with toInt. The colours below
// are written as 0xRRGGBB.
QString ImageHandler::fontFamily = QStringLiteral("Sans Serif");
QString ImageHandler::fontSize = QStringLiteral("12");
int ImageHandler::normalBgColor = 0xD4D4D4;
int ImageHandler::normalFgColor = 0x000000;
int ImageHandler::highlightBgColor = 0xFFFFFF;
int ImageHandler::exportBgColor = 0xFFFFFF;
int ImageHandler::exportFgColor = 0x000000;
// Atomic, so that it can be switched and read from different threads without a lock.
std::atomic<bool> ImageHandler::exportColorTheme{false};

// Holds the mutex for the length of a scope, so an early return or an exception gives it back too.
ImageHandler::Locker::Locker(QMutex* mutex)
    : mutex(mutex)
{
    mutex->lock();
#ifdef KV_THREAD_SANITIZER
    // Told after the lock is taken, just as unlock() tells the release before giving the mutex up.
    // Both notes thus fall inside the locked stretch, and no other thread can slip in between.
    __tsan_acquire(mutex);
#endif
}

ImageHandler::Locker::~Locker()
{
    unlock(mutex);
}

// Does not wait. After true the caller owns the mutex and has to give it back through unlock(),
// since no Locker does it; after false it owns nothing.
bool ImageHandler::tryLock(QMutex* mutex)
{
    if (!mutex->tryLock())
        return false;
#ifdef KV_THREAD_SANITIZER
    __tsan_acquire(mutex);
#endif
    return true;
}

void ImageHandler::unlock(QMutex* mutex)
{
#ifdef KV_THREAD_SANITIZER
    __tsan_release(mutex);
#endif
    mutex->unlock();
}

// Makes only the parser: there are no datasets and no variables yet. Whoever uses it must set the
// datasets first and then call initValues(), as the constructor below and copyValuesAndView() do.
ImageHandler::ImageHandler()
    : parser(std::make_unique<mu::Parser>())
{
}

// The delegated constructor has finished before this body starts, so the object counts as
// constructed and an exception thrown here runs the destructor.
ImageHandler::ImageHandler(Dataset* dataset, QSize viewport)
    : ImageHandler()
{
    // Listed before it is reserved: the destructor, which runs when the rest of this fails,
    // gives back exactly what the list holds.
    datasets = {dataset};
    dataset->reserve();
    timestepMod = {0};
    // The variables must exist before the formula is set: setFormulaText() compares the text with
    // the names of the operands in use, and "a" thereby becomes plain operand 0.
    initValues(1);
    setFormulaText("a");
    operationCell = true;
    // The index of the last step, not a count: an empty series gives -1, which is why later uses
    // raise it to 0.
    maxTimestep = dataset->getElementCount() - 1;
    resetMinMax();

    // A plane more than twice as long in x as in z puts the colour scale at position 1, any other
    // at 2: 100 by 40 gives 80 < 100 and so 1, 100 by 50 gives 2.
    const QVector<int> grid = dataset->getGeometry();
    // A geometry file may name any int count; twice one must not overflow.
    colorScalePosition = qint64(grid[2]) * 2 < grid[0] ? 1 : 2;
    colorScaleSavedPosition = colorScalePosition;
    colorScaleFlipped = true;
    // Sizes follow the height of the default font: a height of 16 gives 24 for the length scale,
    // 32 for the info and 52 for the colour scale.
    const int h = QFontMetrics(QFont()).height();
    lengthScaleRatio = int(std::floor(1.5 * h));
    infoRatio = 2 * h;
    colorScaleRatio = 2 * h + 20;
    colorScaleFont = fontFamily;
    colorScaleFontSize = fontSize.toInt();
    lengthScaleVertical = grid[0] == 1 && grid[2] != 1;
    // A plane one cell thick would show as a thin line, so that side is stretched by a quarter of
    // the other's length: 100 cells give 25, and fewer than 8 give 1.
    if (grid[0] == 1)
        ratioMod[0] = std::max(1, grid[2] / 4);
    if (grid[2] == 1)
        ratioMod[1] = std::max(1, grid[0] / 4);

    viewportSize = viewport;
    // Axis 1 is the one held constant, so the view starts on the x-z plane, the same two axes the
    // layout choices above look at.
    setConstDimension(1);
    // Each side is clamped before multiplying: an unset QSize is -1 by -1, whose bare product
    // would be 1 instead of 0. The product is taken in 64 bits so that it cannot overflow an int.
    reallocateCache(qint64(std::max(0, viewport.width())) * std::max(0, viewport.height()));
    invalidate();
    colorMap.reset(getColorMap(1));
    colorMapStops = colorMap->colorStops();
}

ImageHandler::~ImageHandler()
{
    // Setting null gives back the reservations of the vector datasets. It is done before imageLock
    // is taken, since the setters need only settingsLock.
    setVectorX(nullptr);
    setVectorZ(nullptr);
    // A render in progress ends first.
    Locker locker(&imageLock);
    valueCache.reset();
    vectorValuesX.reset();
    vectorValuesZ.reset();
    // One unreserve for each entry, so a dataset listed twice is let go of twice, just as it was
    // reserved.
    for (Dataset* dataset : qAsConst(datasets))
        dataset->unreserve();
    datasets.clear();
}

// Takes no lock itself: both callers, valueCopy() and copy(), hold settingsLock around it. What it
// copies is what values and the shown plane depend on; colours, vectors, labels and caches are
// left to copy().
std::unique_ptr<ImageHandler> ImageHandler::copyValuesAndView() const
{
    // A copy that runs out of memory halfway goes with what it reserved.
    std::unique_ptr<ImageHandler> h(new ImageHandler());
    h->datasets = datasets;
    for (Dataset* dataset : qAsConst(datasets))
        dataset->reserve();
    h->timestepMod = timestepMod;
    // A count of 0 means one variable per dataset, so the datasets have to be in place by now. The
    // copy gets a parser and a value array of its own and can evaluate while this model does the
    // same.
    h->initValues(0);
    h->setFormulaText(parser->GetExpr());
    h->usesCoordinates = usesCoordinates;
    h->plainOperand = plainOperand;
    h->operationCell = operationCell;
    h->subpixelRender = subpixelRender;
    h->viewportSize = viewportSize;
    h->imageSize = imageSize;
    h->constDimension = constDimension;
    h->depth = depth;
    h->timestep = timestep;
    h->timestepNext = timestepNext;
    h->maxTimestep = maxTimestep;
    h->displayedRegion = displayedRegion;
    h->requestedRegion = requestedRegion;
    h->hideOutside = hideOutside;
    std::copy(repeatedDims, repeatedDims + 3, h->repeatedDims);
    std::copy(dims, dims + 3, h->dims);
    std::copy(repeat, repeat + 3, h->repeat);
    std::copy(mirror, mirror + 3, h->mirror);
    // Value ranges found earlier go along with the flags that mark them as known. They still hold,
    // because datasets, offsets and formula were copied too.
    h->allStepsKnown = allStepsKnown;
    h->allStepsMin = allStepsMin;
    h->allStepsMax = allStepsMax;
    h->stepRangeKnown = stepRangeKnown;
    h->stepMin = stepMin;
    h->stepMax = stepMax;
    h->stepRangeElements = stepRangeElements;
    h->allStepsElements = allStepsElements;
    return h;
}

std::unique_ptr<ImageHandler> ImageHandler::valueCopy() const
{
    // Only the GUI thread changes what is copied here, and it is the caller: no render lock of this window is
    // waited for, only the settings' own, which nobody holds while waiting.
    std::lock_guard<std::mutex> settings(settingsLock);
    return copyValuesAndView();
}

// The full copy for another window: formulaLock is taken before settingsLock and both are kept to
// the end, so that formula, settings and ranges belong to the same moment.
ImageHandler* ImageHandler::copy()
{
    Locker locker(&formulaLock);
    std::lock_guard<std::mutex> settings(settingsLock);
    std::unique_ptr<ImageHandler> h = copyValuesAndView();
    h->colorRange = colorRange;
    h->lengthScaleActive = lengthScaleActive;
    h->lengthScaleVertical = lengthScaleVertical;
    h->lengthScaleFixed = lengthScaleFixed;
    h->lengthScaleSize = lengthScaleSize;
    h->lengthScaleRatio = lengthScaleRatio;
    std::copy(scales, scales + 3, h->scales);
    h->fixMin = fixMin;
    h->fixMax = fixMax;
    h->rangeMin = rangeMin;
    h->rangeMax = rangeMax;
    h->lastMin = lastMin;
    h->lastMax = lastMax;
    h->rangeMode = rangeMode;
    h->history = history;
    // Only the pointer is copied: both models refer to the same map object until one of them is
    // given another.
    h->colorMap = colorMap;
    h->colorMapStops = colorMapStops;
    h->colorScalePosition = colorScalePosition;
    // Saved positions are not copied: they start at the shown one (or stay usable when hidden).
    h->colorScaleSavedPosition = colorScalePosition != 4 ? colorScalePosition : colorScaleSavedPosition;
    // Position 4 means hidden. Shown at 1 with 2 saved, the copy saves 1; hidden with 2 saved, it
    // saves 2, so that showing it again never asks for position 4.
    h->infoSavedPosition = infoPosition != 4 ? infoPosition : infoSavedPosition;
    h->colorScaleRatio = colorScaleRatio;
    h->colorScaleDist = colorScaleDist;
    h->colorScaleFlipped = colorScaleFlipped;
    h->labelAlignement = labelAlignement;
    h->infoPosition = infoPosition;
    h->infoRatio = infoRatio;
    h->icon = icon;
    h->noImage = noImage;
    // The members are read directly because getVectorX() would lock settingsLock again, which this
    // thread already holds. The setter locks the copy's own mutex, a different one, and adds the
    // copy's reservation.
    h->setVectorX(vectorX);
    h->setVectorZ(vectorZ);
    h->vectorGrid = vectorGrid;
    h->vectorClassic = vectorClassic;
    h->vectorFixMin = vectorFixMin;
    h->vectorFixMax = vectorFixMax;
    h->vectorMin = vectorMin;
    h->vectorMax = vectorMax;
    h->vectorColor = vectorColor;
    h->colorScaleFont = colorScaleFont;
    h->colorScaleFontSize = colorScaleFontSize;
    h->isolines = isolines;
    h->isolineColors = isolineColors;
    h->isolineWidth = isolineWidth;
    h->isolineHide = isolineHide;
    h->isolineAlpha = isolineAlpha;
    h->isolineDataset = isolineDataset;
    h->exportRatio = exportRatio;
    h->scaleConstant = scaleConstant;
    h->ratioMod[0] = ratioMod[0];
    h->ratioMod[1] = ratioMod[1];
    h->infoContent = infoContent;
    // Cached values are not copied: the copy gets an empty cache of the viewport's size, and
    // marking it invalid makes the first render compute them.
    h->reallocateCache(qint64(std::max(0, viewportSize.width())) * std::max(0, viewportSize.height()));
    h->cacheValid = false;
    // From here on the caller owns the model; until this line the unique_ptr would have deleted it
    // on an exception.
    return h.release();
}

// Takes over how the source looks and which plane, region and time it shows. Datasets, formula,
// step offsets and vector datasets stay this model's own, so plane, depth, step and region have to
// be converted to its grid and times.
void ImageHandler::transferProperties(ImageHandler* source)
{
    // The source's guarded settings are copied under its lock, then set under ours.
    bool sourceFixMin, sourceFixMax, sourceVectorFixMin, sourceVectorFixMax, sourceIsolineHide;
    float sourceRangeMin, sourceRangeMax, sourceLastMin, sourceLastMax, sourceVectorMin, sourceVectorMax;
    int sourceRangeMode, sourceIsolineAlpha;
    QList<float> sourceIsolines;
    QList<int> sourceIsolineColors;
    double sourceIsolineWidth;
    std::shared_ptr<CustomQwtLinearColorMap> sourceMap;
    {
        // The block ends before our own locks are taken. The two models' settings locks are thus
        // never held together, and two windows passing settings to each other cannot block one
        // another.
        std::lock_guard<std::mutex> settings(source->settingsLock);
        sourceFixMin = source->fixMin;
        sourceFixMax = source->fixMax;
        sourceRangeMin = source->rangeMin;
        sourceRangeMax = source->rangeMax;
        sourceLastMin = source->lastMin;
        sourceLastMax = source->lastMax;
        sourceRangeMode = source->rangeMode;
        sourceVectorFixMin = source->vectorFixMin;
        sourceVectorFixMax = source->vectorFixMax;
        sourceVectorMin = source->vectorMin;
        sourceVectorMax = source->vectorMax;
        sourceIsolines = source->isolines;
        sourceIsolineColors = source->isolineColors;
        sourceIsolineWidth = source->isolineWidth;
        sourceIsolineHide = source->isolineHide;
        sourceIsolineAlpha = source->isolineAlpha;
        sourceMap = source->colorMap;
    }
    {
        // Kept until region, step and history are set, so a render sees either the former view or
        // the finished new one. settingsLock is taken inside imageLock, as in setDatasets().
        Locker locker(&imageLock);
        {
            std::lock_guard<std::mutex> settings(settingsLock);
            fixMin = sourceFixMin;
            fixMax = sourceFixMax;
            rangeMin = sourceRangeMin;
            rangeMax = sourceRangeMax;
            lastMin = sourceLastMin;
            lastMax = sourceLastMax;
            rangeMode = sourceRangeMode;
            vectorFixMin = sourceVectorFixMin;
            vectorFixMax = sourceVectorFixMax;
            vectorMin = sourceVectorMin;
            vectorMax = sourceVectorMax;
            isolines = sourceIsolines;
            isolineColors = sourceIsolineColors;
            isolineWidth = sourceIsolineWidth;
            isolineHide = sourceIsolineHide;
            isolineAlpha = sourceIsolineAlpha;
            isolinesStale = true;
        }
        lengthScaleActive = source->lengthScaleActive;
        lengthScaleVertical = source->lengthScaleVertical;
        lengthScaleFixed = source->lengthScaleFixed;
        lengthScaleSize = source->lengthScaleSize;
        std::copy(source->repeat, source->repeat + 3, repeat);
        std::copy(source->mirror, source->mirror + 3, mirror);
        colorScalePosition = source->colorScalePosition;
        colorScaleSavedPosition = source->colorScaleSavedPosition;
        colorScaleRatio = source->colorScaleRatio;
        colorScaleFont = source->colorScaleFont;
        colorScaleFontSize = source->colorScaleFontSize;
        colorScaleDist = source->colorScaleDist;
        colorScaleFlipped = source->colorScaleFlipped;
        labelAlignement = source->labelAlignement;
        infoPosition = source->infoPosition;
        infoSavedPosition = source->infoSavedPosition;
        infoRatio = source->infoRatio;
        icon = source->icon;
        lengthScaleRatio = source->lengthScaleRatio;
        vectorGrid = source->vectorGrid;
        vectorClassic = source->vectorClassic;
        vectorColor = source->vectorColor;
        operationCell = source->operationCell;
        subpixelRender = source->subpixelRender;
        infoContent = source->infoContent;
        invalidate();

        // The plane is set up anew even when unchanged, for the copied repeat counts.
        constDimension = -1;
        const int axis = source->constDimension;
        constDimension = axis;
        takeGrid();
        wholePlaneRegion();
        // Former entries describe regions of the plane shown before. The list starts again with
        // the region set at the end of this block.
        history.clear();
        // The source may have more layers than this grid: depth 30 on an axis of 20 cells becomes
        // 19.
        depth = std::clamp(source->depth, 0, std::max(0, dims[constDimension] - 1));

        const QList<float> sourceTimes = source->getDataset()->getElementTimes();
        const QList<float> ownTimes = getDataset()->getElementTimes();
        // Steps are matched by their time, not their index, since two series may be saved at
        // different intervals. A step the source does not have gives NaN as its time, and a
        // negative search result is raised to 0.
        const float time = sourceTimes.value(source->timestep, nanValue);
        timestep = std::max(0, Globals::nearestStep(ownTimes, time));
        timestepNext = std::max(0, Globals::nearestStepNext(ownTimes, time));

        const QSize ownPlane = getDimensions2D();
        const QSize sourcePlane = source->getDimensions2D();
        QRect r = source->requestedRegion;
        // The source's sizes are divisors below, so with an empty source plane the region is taken
        // over unscaled.
        if (sourcePlane.width() > 0 && sourcePlane.height() > 0) {
            // The repeated planes, as far as an int reaches.
            const int ownW = repeatedDims[horizontalAxis()];
            const int ownH = repeatedDims[verticalAxis()];
            const int srcW = source->repeatedDims[source->horizontalAxis()];
            const int srcH = source->repeatedDims[source->verticalAxis()];
            // Edges scale as half-open spans of cells: the whole source plane gives the whole
            // plane here, and a part gives every cell that covers some of it.
            const auto floorDiv = [](qint64 a, qint64 b) { return a >= 0 ? a / b : -((b - 1 - a) / b); };
            // With 50 cells here for 100 in the source, cells 10 to 20 become 5 to 10: the left
            // edge is floor(10 * 50 / 100) and the right one ceil(21 * 50 / 100) - 1. Plain
            // division would round a negative edge towards zero, turning -1 into 0 instead of -1.
            const auto first = [&](int edge, int own, int src) { return int(floorDiv(qint64(edge) * own, src)); };
            const auto last = [&](int edge, int own, int src) {
                return int(-floorDiv(-(qint64(edge) + 1) * own, src)) - 1;
            };
            r = QRect(QPoint(first(r.left(), ownW, srcW), first(r.top(), ownH, srcH)),
                      QPoint(last(r.right(), ownW, srcW), last(r.bottom(), ownH, srcH)));
        }
        hideOutside = source->hideOutside;
        requestedRegion = r;
        // Only a plane one cell thick takes the source's stretch; elsewhere this model keeps its
        // own.
        if (ownPlane.width() == 1 || ownPlane.height() == 1) {
            ratioMod[0] = source->ratioMod[0];
            ratioMod[1] = source->ratioMod[1];
        }
        fit();
        history.append(historyEntry(requestedRegion, hideOutside));
    }
    // imageLock is free again by now. Slots connected directly run inside the emit below and may
    // call a method that takes it, such as setTimestep(), which would otherwise wait for its own
    // thread.
    setColorMap(sourceMap);
    // The step taken from the source is no longer the first: the title says so at once.
    Q_EMIT timestepChanged();
}

// An empty or overlong list is ignored without notice. The first dataset decides grid and step
// count, so only a change of it touches steps, stretch and plane; force treats even the same list
// as changed.
void ImageHandler::setDatasets(const QList<Dataset*>& list, bool force)
{
    if (list.isEmpty() || list.size() > maxOperands)
        return;
    bool firstChanged = false;
    bool laidOut = false;
    {
        // imageLock comes before formulaLock here and in followGrid(). Code that needs both must
        // keep this order, or two threads could each wait for the other's lock.
        Locker imageLocker(&imageLock);
        Locker formulaLocker(&formulaLock);
        if (!force && list == datasets)
            return;
        // Taken before anything changes, because it becomes layoutBefore when the plane is laid
        // out anew.
        const PlaneLayout before = currentLayout();
        // The new list is reserved before the old one is let go of below, so a dataset found in
        // both never loses its last reservation in between.
        for (Dataset* dataset : list)
            dataset->reserve();
        bool gridChanged = false;
        firstChanged = force || list.first() != datasets.first();
        if (firstChanged) {
            maxTimestep = list.first()->getElementCount() - 1;
            const QVector<int> oldGrid = datasets.first()->getGeometry();
            const QVector<int> newGrid = list.first()->getGeometry();
            if (oldGrid != newGrid) {
                gridChanged = true;
                // The stretch changes only when an axis becomes one cell thick or stops being so;
                // between two ordinary grids the ratio in use is kept. Going to a grid of 200 by 1
                // in x and z sets ratioMod[1] to 50.
                if (newGrid[0] == 1 && oldGrid[0] != 1) {
                    lengthScaleVertical = true;
                    ratioMod[0] = std::max(1, newGrid[2] / 4);
                }
                if (oldGrid[0] == 1 && newGrid[0] != 1)
                    ratioMod[0] = 1;
                if (newGrid[2] == 1 && oldGrid[2] != 1) {
                    lengthScaleVertical = false;
                    ratioMod[1] = std::max(1, newGrid[0] / 4);
                }
                if (oldGrid[2] == 1 && newGrid[2] != 1)
                    ratioMod[1] = 1;
            }
            const int last = std::max(0, maxTimestep);
            if (timestep > last)
                timestep = last;
            if (timestepNext > last)
                timestepNext = last;
        }
        // The isoline choice is an index into the list, so it has to follow its dataset. With {A,
        // B} and index 1, the new list {B, C} gives index 0; a dataset no longer listed gives -1,
        // no choice.
        if (isolineDataset >= 0) {
            Dataset* source = datasets.value(isolineDataset);
            if (list.value(isolineDataset) != source)
                isolineDataset = list.indexOf(source);
        }
        for (Dataset* dataset : qAsConst(datasets))
            dataset->unreserve();
        datasets = list;
        {
            std::lock_guard<std::mutex> settings(settingsLock);
            // Offsets belong to places in the list, not to datasets: added places start with
            // offset 0, and surplus ones are cut off at the end.
            while (timestepMod.size() < datasets.size())
                timestepMod.append(0);
            while (timestepMod.size() > datasets.size())
                timestepMod.removeLast();
        }
        if (gridChanged) {
            // With -1 no axis counts as set, so the plane is laid out again even if axis 1 was
            // already the constant one.
            constDimension = -1;
            laidOut = setConstDimensionLocked(1);
            layoutBefore = before;
        }
        if (datasets.size() == 1)
            operationCell = true;
        // Binds the variables to the new number of operands and keeps the formula's text. If it
        // names an operand that is gone, it is no longer a plain operand, and evaluate() gives
        // NaN.
        initValues(0);
        invalidate();
        repaintIsolines();
        resetMinMax();
    }
    // Another first series brings its own times and count, and may have moved the step.
    if (firstChanged)
        Q_EMIT timestepChanged();
    if (laidOut)
        Q_EMIT planeLaidOut();
}

void ImageHandler::reserve()
{
    Locker locker(&useCountLock);
    ++useCount;
}

// Returns true when no hold is left and deletes nothing itself; acting on the result is up to the
// caller.
bool ImageHandler::release()
{
    Locker locker(&useCountLock);
    return --useCount <= 0;
}

// The new dataset is reserved before the old one is let go of, so setting the same one again never
// drops its last reservation. Null is allowed and means no vector component.
void ImageHandler::setVectorX(Dataset* dataset)
{
    if (dataset)
        dataset->reserve();
    // Only the pointers are swapped under the lock. The old reservation is given back after it, so
    // whatever that sets off does not run with settingsLock held.
    Dataset* old;
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        old = vectorX;
        vectorX = dataset;
        invalidate();
    }
    // A render holds its own reservation; the vector arrays go with the next one.
    if (old)
        old->unreserve();
}

void ImageHandler::setVectorZ(Dataset* dataset)
{
    if (dataset)
        dataset->reserve();
    Dataset* old;
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        old = vectorZ;
        vectorZ = dataset;
        invalidate();
    }
    if (old)
        old->unreserve();
}

// The lock covers just the reading of the pointer; no reservation is added for the caller.
Dataset* ImageHandler::getVectorX() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return vectorX;
}

Dataset* ImageHandler::getVectorZ() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return vectorZ;
}

// ---- Formula ----

QString ImageHandler::variableName(int index)
{
    // t names the time, so the operand that would get it takes u and the rest follow on.
    const char letter = char('a' + index + (index >= 19 ? 1 : 0));
    // Index 0 gives a, 18 gives s, 19 gives u and 21 gives w. Index 22 would give x, which already
    // names a coordinate, so the names hold for 22 operands.
    return QString(QLatin1Char(letter));
}

// Lays out the values the parser reads by address: operands first, then t, x, y and z. With two
// operands a and b are slots 0 and 1, t is 2, and x, y, z are 3 to 5. fillValues() and bindTime()
// count on this order.
void ImageHandler::initValues(int count)
{
    if (count <= 0)
        count = datasets.size();
    count = std::min(count, int(maxOperands));
    formulaValueCount = count;
    // The parser still points into the freed array until ClearVar() and the definitions below, so
    // nothing may be evaluated in between; callers on a shared model hold formulaLock for that.
    // All slots start at 0.
    formulaValues.reset(new double[size_t(count + 4)]());
    parser->ClearVar();
    for (int i = 0; i < count; ++i)
        parser->DefineVar(variableName(i).toStdString(), &formulaValues[size_t(i)]);
    parser->DefineVar("t", &formulaValues[size_t(count)]);
    parser->DefineVar("x", &formulaValues[size_t(count + 1)]);
    parser->DefineVar("y", &formulaValues[size_t(count + 2)]);
    parser->DefineVar("z", &formulaValues[size_t(count + 3)]);
    // The text stays the same, but which operand it names on its own depends on the count just
    // set.
    setFormulaText(parser->GetExpr());
}

// Sets the text and derives the two shortcuts from it: whether coordinates are needed and whether
// the formula is a bare operand. An empty text, as a new parser has, becomes "a".
void ImageHandler::setFormulaText(const std::string& text)
{
    try {
        parser->SetExpr(text.empty() ? std::string("a") : text);
    } catch (const mu::Parser::exception_type&) {
        // The text is checked when it is evaluated.
    }
    const QString formula = getCommand();
    // A plain search for letters, so exp(a) counts as using x. That only costs filling in
    // coordinates nobody reads; a formula that does use them is not missed.
    usesCoordinates = formula.contains(QLatin1Char('x')) || formula.contains(QLatin1Char('y'))
        || formula.contains(QLatin1Char('z'));
    // A formula that is only "b" gives 1, and evaluate() then returns that value without running
    // the parser. Anything longer, such as "a+b", stays -1.
    plainOperand = -1;
    for (int i = 0; i < formulaValueCount; ++i) {
        if (formula == variableName(i))
            plainOperand = i;
    }
}

QString ImageHandler::getCommand() const
{
    // Trimmed, so that blanks around the text do not spoil the comparisons with variable names and
    // with a new formula.
    return QString::fromUtf8(parser->GetExpr().c_str()).trimmed();
}

// Works in two ways. With an error text it is a trial: the formula is checked against count
// operands and everything is put back. Without one, the formula is taken over if it evaluates;
// otherwise the previous one stays, and count is not used.
void ImageHandler::setCommand(const QString& formula, int count, QString* error, int* errorPos)
{
    Locker locker(&formulaLock);
    const bool trial = error != nullptr;
    if (trial)
        initValues(count);
    else if (formula.trimmed() != getCommand())
        resetMinMax();
    const std::string previous = parser->GetExpr();
    bool failed = false;
    try {
        parser->SetExpr(formula.toUtf8().toStdString());
        // Setting the text does not parse it; unknown names and wrong syntax come to light only
        // here. The result is dropped, since only the exception matters.
        parser->Eval();
    } catch (const mu::Parser::exception_type& e) {
        failed = true;
        if (trial)
            error->append(QString::fromUtf8(e.GetMsg().c_str()));
        if (errorPos)
            *errorPos = e.GetPos();
    }
    if (failed || trial)
        setFormulaText(previous);
    else {
        // Goes through setFormulaText() because SetExpr() above bypassed the shortcuts, which
        // still describe the former formula.
        setFormulaText(parser->GetExpr());
        invalidate();
        repaintIsolines();
    }
    // Brings back one variable per dataset after the trial's own count; the previous text has
    // already been restored.
    if (trial)
        initValues(0);
}

void ImageHandler::setOperationCell(bool cell)
{
    Locker locker(&imageLock);
    if (cell != operationCell) {
        invalidate();
        repaintIsolines();
    }
    operationCell = cell;
}

void ImageHandler::setSubpixelRender(bool on)
{
    Locker locker(&imageLock);
    if (on != subpixelRender)
        invalidate();
    subpixelRender = on;
}

// Puts one cell's operands, and its coordinates if needed, into the parser's slots. The time is
// not touched: bindTime() sets it once per step. The cell must already be a grid cell, as
// mirrorCell() gives it.
void ImageHandler::fillValues(const QList<CacheElement*>* elements, int x, int y, int z)
{
    const int n = std::min(formulaValueCount, int(elements->size()));
    if (n == 0)
        return;
    CacheElement* first = elements->at(0);
    if (usesCoordinates) {
        formulaValues[size_t(formulaValueCount + 1)] = double(x * first->getScaleX() * 1e4f);
        formulaValues[size_t(formulaValueCount + 2)] = double(y * first->getScaleY() * 1e4f);
        formulaValues[size_t(formulaValueCount + 3)] = double(z * first->getScaleZ() * 1e4f);
    }
    formulaValues[0] = first->getValue(x, y, z);
    for (int m = 1; m < n; ++m) {
        CacheElement* e = elements->at(m);
        if (operationCell) {
            formulaValues[size_t(m)] = e->getValue(x, y, z);
        } else {
            // Same physical position: scale by the ratio of the cell sizes.
            const int xm = int(float(x) * first->getScaleX() / e->getScaleX());
            const int ym = int(float(y) * first->getScaleY() / e->getScaleY());
            const int zm = int(float(z) * first->getScaleZ() / e->getScaleZ());
            formulaValues[size_t(m)] = e->getValue(xm, ym, zm);
        }
    }
}

// Reads whatever fillValues() and bindTime() last stored. A failing formula throws nothing to the
// caller: the cell becomes NaN, and evaluationFailed stays set as the sign of it.
double ImageHandler::evaluate()
{
    ++evaluationCount;
    if (plainOperand >= 0)
        return formulaValues[size_t(plainOperand)];
    try {
        return parser->Eval();
    } catch (const mu::Parser::exception_type&) {
        evaluationFailed = true;
        return std::numeric_limits<double>::quiet_NaN();
    }
}

// Folds a cell of the repeated plane back into the grid, in place. Negative indices and empty axes
// are left alone, and the constant axis is never mirrored.
void ImageHandler::mirrorCell(int* c) const
{
    for (int axis = 0; axis < 3; ++axis) {
        const int n = dims[axis];
        if (n <= 0 || c[axis] < 0)
            continue;
        int k = 0;
        while (c[axis] >= n) {
            c[axis] -= n;
            ++k;
        }
        const bool mirrored = axis != constDimension && mirror[axis] && repeat[axis] > 1;
        // Even copies, the first included, are the flipped ones. On 10 cells, 3 becomes 6 while 13
        // becomes 3; cells 9 and 10 both give 0, so the copies join without a jump.
        if (mirrored && k % 2 == 0)
            c[axis] = n - c[axis] - 1;
    }
}

float ImageHandler::getMirroredValue(int x, int y, int z, const QList<CacheElement*>& elements)
{
    int c[3] = {x, y, z};
    mirrorCell(c);
    fillValues(&elements, c[0], c[1], c[2]);
    return float(evaluate());
}

void ImageHandler::mirroredValues(const QList<CacheElement*>& elements, const int* cells, qint64 count, float* out)
{
    // One cell at a time is how steps in memory are walked: no order to keep, nothing to allocate.
    if (count == 1) {
        out[0] = getMirroredValue(cells[0], cells[1], cells[2], elements);
        return;
    }
    // The caller's cells are const and hold x, y, z for each cell, so the folding is done on a
    // copy. Folding before sorting also lets repeated images of one cell share a single
    // evaluation.
    std::vector<int> shown(cells, cells + 3 * std::max<qint64>(0, count));
    for (qint64 i = 0; i < count; ++i)
        mirrorCell(&shown[size_t(3 * i)]);
    evaluateCells(elements, shown.data(), count, out);
}

qint64 ImageHandler::readAheadCells()
{
    // What the cache would give one step in memory, which a step read on demand exceeds.
    const Cache::Limits limits = Cache::limits();
    // Multiplied as double, since one factor is a share and not a whole number. The result is at
    // least 1 even when no memory is left.
    return std::max<qint64>(1, qint64(double(limits.available) * limits.cacheBarrier) / 4);
}

// Writes with x running fastest, the file's order. The x list {0, 2}, y {5} and z {1, 3} give
// (0,5,1), (2,5,1), (0,5,3), (2,5,3). out needs room for the product of the three lengths, and no
// mirroring is done here.
void ImageHandler::evaluateBox(const QList<CacheElement*>& elements, const std::vector<int>* axes, float* out)
{
    qint64 i = 0;
    for (const int z : axes[2])
        for (const int y : axes[1])
            for (const int x : axes[0]) {
                fillValues(&elements, x, y, z);
                out[i++] = float(evaluate());
            }
}

void ImageHandler::evaluateCells(const QList<CacheElement*>& elements, const int* cells, qint64 count, float* out)
{
    // Positions are sorted rather than the cells, so each result can go back to the place its cell
    // had in the input.
    std::vector<qint64> order(size_t(std::max<qint64>(0, count)));
    std::iota(order.begin(), order.end(), qint64(0));
    // z, then y, then x: the file's order.
    const auto key = [cells](qint64 i) {
        const int* c = cells + 3 * i;
        return std::make_tuple(c[2], c[1], c[0]);
    };
    std::sort(order.begin(), order.end(), [&key](qint64 a, qint64 b) { return key(a) < key(b); });
    const int* last = nullptr;
    float value = 0;
    for (const qint64 i : order) {
        const int* c = cells + 3 * i;
        // Equal cells stand next to each other after sorting and are evaluated once: for the cells
        // A, B, A the formula runs twice, and places 0 and 2 get the same value.
        if (!last || !std::equal(c, c + 3, last)) {
            fillValues(&elements, c[0], c[1], c[2]);
            value = float(evaluate());
            last = c;
        }
        out[i] = value;
    }
}

// The operands of one step without vectors, waiting for them if need be; an empty list means that
// an operand was not available. The same element may stand in it twice though it is held once.
QList<CacheElement*> ImageHandler::fetchElements(int step)
{
    StepElements fetched;
    if (!fetchStep(step, getTimestepMod(), nullptr, nullptr, false, &fetched))
        return {};
    // The caller releases them: releaseElements lets go of each element once.
    const QList<CacheElement*> out = fetched.operands;
    fetched.held.clear();
    return out;
}

// Gathers the elements of one step: what is wanted is listed with its id, fetched in id order, and
// handed out in formula order. On false nothing stays held; on true out holds each distinct
// element once.
bool ImageHandler::fetchStep(int step, const QList<int>& offsets, Dataset* vx, Dataset* vz, bool tryOnly,
                             StepElements* out)
{
    struct Wanted
    {
        Dataset* dataset;
        int step;
        quint64 id; // 0: no such step
    };
    const int operands = datasets.size();
    std::vector<Wanted> wanted;
    wanted.reserve(size_t(operands) + 2);
    for (int i = 0; i < operands; ++i) {
        // An operand without an offset uses 0: at step 5, offset -1 reads step 4. A step that does
        // not exist ends the call here, before anything is held.
        const int s = step + offsets.value(i);
        wanted.push_back({datasets.at(i), s, datasets.at(i)->getElementId(s)});
        if (wanted.back().id == 0)
            return false;
    }
    // Both components are always added, even when null, so they can be found at places operands
    // and operands + 1. They use the plain step without an offset.
    for (Dataset* component : {vx, vz})
        wanted.push_back({component, step, component ? component->getElementId(step) : 0});

    std::vector<size_t> order;
    for (size_t k = 0; k < wanted.size(); ++k)
        if (wanted[k].id != 0)
            order.push_back(k);
    // Each call asks for its elements in ascending id, whatever the order of the operands, so two
    // threads wanting the same ones reach them in the same sequence. Being stable, the sort keeps
    // an operand ahead of a vector component with the same id, and a failure then counts as the
    // operand's.
    std::stable_sort(order.begin(), order.end(), [&wanted](size_t a, size_t b) { return wanted[a].id < wanted[b].id; });

    QHash<quint64, CacheElement*> got;
    // Room first: an element got must be held before anything else may run out of memory.
    out->held.reserve(int(order.size()));
    for (size_t k : order) {
        const Wanted& w = wanted[k];
        // Two operands on the same step of one dataset share an element, which is got and held
        // only once.
        if (got.contains(w.id))
            continue;
        CacheElement* e = tryOnly ? Cache::tryGetElement(w.dataset, w.step) : Cache::getElement(w.dataset, w.step);
        if (!e && k < size_t(operands)) {
            out->release();
            return false;
        }
        if (e)
            out->held.append(e);
        // A missing vector component shows no vectors; the image still renders.
        got.insert(w.id, e);
    }
    for (int i = 0; i < operands; ++i)
        out->operands.append(got.value(wanted[size_t(i)].id));
    // No component asked for has id 0, which names no element.
    out->vx = got.value(wanted[size_t(operands)].id, nullptr);
    out->vz = got.value(wanted[size_t(operands) + 1].id, nullptr);
    // Series rewritten on another grid since the view took its grid: every index computed
    // from the view would miss the step's memory.
    const CacheElement* first = out->operands.value(0);
    if (first && (first->getGeoX() != dims[0] || first->getGeoY() != dims[1] || first->getGeoZ() != dims[2])) {
        out->release();
        return false;
    }
    return true;
}

// Brings the view in line with the files and returns true if steps or grid had to be taken over.
// Must be called on the GUI thread.
bool ImageHandler::followGrid()
{
    // The datasets and the grid change only on the GUI thread, the caller's: comparing them
    // needs no lock, so an unchanged grid never waits for a running render.
    Dataset* dataset = getDataset();
    if (!dataset)
        return false;
    // A change of the window looks at the files again, as a step command does: nothing is read on the
    // grid and places of a version they no longer hold.
    dataset->checkFileChanged();
    // Compared with the value seen last time, this tells a new scan of the files from an unchanged
    // series even when the grid is the same.
    const quint32 scan = dataset->getLastChange();
    const bool scanned = scan != seenScan;
    seenScan = scan;
    const QVector<int> grid = dataset->getGeometry();
    if (grid.size() < 3 || (grid[0] == dims[0] && grid[1] == dims[1] && grid[2] == dims[2])) {
        if (!scanned)
            return false;
        // Scanned anew on the same grid: steps written anew are read anew, at a step the series still has.
        Locker locker(&imageLock);
        maxTimestep = dataset->getElementCount() - 1;
        const int last = std::max(0, maxTimestep);
        timestep = std::min(timestep, last);
        timestepNext = std::min(timestepNext, last);
        invalidate();
        repaintIsolines();
        return true;
    }
    bool laidOut = false;
    {
        Locker locker(&imageLock);
        Locker formulaLocker(&formulaLock);
        maxTimestep = dataset->getElementCount() - 1;
        // An empty series has -1 as its last step; 0 keeps the step from becoming negative.
        const int last = std::max(0, maxTimestep);
        timestep = std::min(timestep, last);
        timestepNext = std::min(timestepNext, last);
        // The shown plane stays; region, zoom and value cache start over on the new grid, and
        // the depth stays where it can.
        const PlaneLayout before = currentLayout();
        const int axis = constDimension < 0 ? 1 : constDimension;
        const int oldDepth = depth;
        constDimension = -1;
        laidOut = setConstDimensionLocked(axis);
        if (laidOut)
            layoutBefore = before;
        // Put back after the new layout and cut to the new axis: depth 30 on 20 cells becomes 19.
        depth = std::max(0, std::min(oldDepth, dims[axis] - 1));
        invalidate();
        repaintIsolines();
        resetMinMax();
    }
    // The cells now show other data, as after any other new layout.
    if (laidOut)
        Q_EMIT planeLaidOut();
    return true;
}

void ImageHandler::releaseElements(QList<CacheElement*>& elements)
{
    // Also while unwinding from a lack of memory: nothing allocated, an element listed twice
    // let go of once.
    for (int i = 0; i < elements.size(); ++i) {
        CacheElement* e = elements.at(i);
        bool earlier = false;
        for (int j = 0; j < i && !earlier; ++j)
            earlier = elements.at(j) == e;
        if (e && !earlier)
            e->release();
    }
    // Emptied, so that a second call on the same list lets go of nothing.
    elements.clear();
}

bool ImageHandler::anyReadFailed(const QList<CacheElement*>& elements)
{
    return std::any_of(elements.begin(), elements.end(), [](const CacheElement* e) { return e && e->readFailed(); });
}

// Has to follow initValues(), which zeroes the slot, and be called again for each step evaluated.
// A step without a time gives 0.
void ImageHandler::bindTime(int step)
{
    const QList<float> times = getDataset()->getElementTimes();
    formulaValues[size_t(formulaValueCount)] = double(times.value(step));
}

// ---- Time steps ----

bool ImageHandler::setStep(int step, int* target)
{
    bool ok;
    {
        Locker locker(&imageLock);
        maxTimestep = getDataset()->getElementCount() - 1;
        ok = step >= 0 && step <= maxTimestep;
        // Out of range means the last step, also for negative values.
        const int value = ok ? step : std::max(0, maxTimestep);
        if (value != *target)
            invalidate();
        *target = value;
    }
    Q_EMIT timestepChanged();
    return ok;
}

bool ImageHandler::setTimestep(int step)
{
    return setStep(step, &timestep);
}

bool ImageHandler::setTimestepNext(int step)
{
    return setStep(step, &timestepNext);
}

int ImageHandler::getMaxTimestep()
{
    // Counted anew at each call, since the series may have gained or lost steps.
    maxTimestep = getDataset()->getElementCount() - 1;
    return maxTimestep;
}

void ImageHandler::setTimestepMod(const QList<int>& offsets)
{
    std::lock_guard<std::mutex> settings(settingsLock);
    if (offsets == timestepMod)
        return;
    // The value range depends on which steps are combined, so it goes with the old offsets. Equal
    // offsets return above and keep it.
    resetMinMaxLocked();
    timestepMod = offsets;
    isolinesStale = true;
    invalidate();
}

QList<int> ImageHandler::getTimestepMod() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    // Returns a copy taken under the lock, which the caller can go on using while the offsets are
    // changed.
    return timestepMod;
}
