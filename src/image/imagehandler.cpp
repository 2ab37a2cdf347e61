#include "imagehandler.h"

#include "cache.h"
#include "cacheelement.h"
#include "customqwtlinearcolormap.h"
#include "customqwtscalewidget.h"
#include "dataset.h"
#include "globals.h"
#include "isolinecontour.h"
#include "messagebox.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QFontMetrics>
#include <QThread>

#include <muParser.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <sys/mman.h>
#include <vector>

#if defined(__SANITIZE_THREAD__)
#define KV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_THREAD_SANITIZER 1
#endif
#endif

#ifdef KV_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

QString ImageHandler::fontFamily = QStringLiteral("Sans Serif");
QString ImageHandler::fontSize = QStringLiteral("12");
int ImageHandler::normalBgColor = 0xD4D4D4;
int ImageHandler::normalFgColor = 0x000000;
int ImageHandler::highlightBgColor = 0xFFFFFF;
int ImageHandler::exportBgColor = 0xFFFFFF;
int ImageHandler::exportFgColor = 0x000000;
bool ImageHandler::exportColorTheme = false;

namespace {
const float nanValue = std::numeric_limits<float>::quiet_NaN();

bool finiteValue(float v)
{
    return std::fabs(v) <= FLT_MAX;
}

// Orders a computed range and widens a single value, so the colour map gets an interval.
void orderRange(float& min, float& max)
{
    if (min > max)
        std::swap(min, max);
    if (min == max) {
        if (min == 0) {
            min = -FLT_MIN;
            max = FLT_MIN;
        } else {
            const float widen = std::fabs(min) / 1000.0f;
            min -= widen;
            max += widen;
        }
    }
}

struct Fit
{
    QRect displayed;
    QSize image;
};

bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

ImageHandler::Locker::Locker(QMutex* mutex)
    : mutex(mutex)
{
    mutex->lock();
#ifdef KV_THREAD_SANITIZER
    __tsan_acquire(mutex);
#endif
}

ImageHandler::Locker::~Locker()
{
    unlock(mutex);
}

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

struct ImageHandler::RenderSettings
{
    RenderSettings() = default;
    RenderSettings(const RenderSettings&) = delete;
    RenderSettings& operator=(const RenderSettings&) = delete;
    ~RenderSettings()
    {
        if (vectorX)
            vectorX->unreserve();
        if (vectorZ)
            vectorZ->unreserve();
    }

    quint64 generation = 0;
    std::shared_ptr<CustomQwtLinearColorMap> colorMap;
    int colorMapVersion = 0;
    QList<int> timestepMod;
    Dataset* vectorX = nullptr; // reserved until the render ends
    Dataset* vectorZ = nullptr;
    bool vectorFixMin = false;
    bool vectorFixMax = false;
    float vectorMin = 0;
    float vectorMax = 0;
    QList<float> isolines;
    QList<int> isolineColors;
    double isolineWidth = 3;
    bool isolineHide = false;
    int isolineAlpha = 255;
    bool fixMin = false;
    bool fixMax = false;
    float rangeMin = 0;
    float rangeMax = 0;
    int rangeMode = 1;
};

struct ImageHandler::StepElements
{
    QList<CacheElement*> operands; // one per dataset, in list order
    CacheElement* vx = nullptr;
    CacheElement* vz = nullptr;
    QList<CacheElement*> held; // each locked element once

    ~StepElements() { release(); }
    void release()
    {
        releaseElements(held);
        operands.clear();
        vx = vz = nullptr;
    }
};

ImageHandler::ImageHandler()
    : parser(std::make_unique<mu::Parser>())
{
}

ImageHandler::ImageHandler(Dataset* dataset, QSize viewport)
    : ImageHandler()
{
    dataset->reserve();
    datasets = {dataset};
    timestepMod = {0};
    initValues(1);
    setFormulaText("a");
    operationCell = true;
    maxTimestep = dataset->getElementCount() - 1;
    resetMinMax();

    const QVector<int> grid = dataset->getGeometry();
    colorScalePosition = grid[2] * 2 < grid[0] ? 1 : 2;
    colorScaleSavedPosition = colorScalePosition;
    colorScaleFlipped = true;
    const int h = QFontMetrics(QFont()).height();
    lengthScaleRatio = int(std::floor(1.5 * h));
    infoRatio = 2 * h;
    colorScaleRatio = 2 * h + 20;
    colorScaleFont = fontFamily;
    colorScaleFontSize = fontSize.toInt();
    lengthScaleVertical = grid[0] == 1 && grid[2] != 1;
    if (grid[0] == 1)
        ratioMod[0] = std::max(1, grid[2] / 4);
    if (grid[2] == 1)
        ratioMod[1] = std::max(1, grid[0] / 4);

    viewportSize = viewport;
    setConstDimension(1);
    reallocateCache(qint64(std::max(0, viewport.width())) * std::max(0, viewport.height()));
    invalidate();
    colorMap.reset(getColorMap(1));
}

ImageHandler::~ImageHandler()
{
    setVectorX(nullptr);
    setVectorZ(nullptr);
    // A render in progress ends first.
    Locker locker(&imageLock);
    valueCache.reset();
    vectorValuesX.reset();
    vectorValuesZ.reset();
    for (Dataset* dataset : qAsConst(datasets))
        dataset->unreserve();
    datasets.clear();
}

ImageHandler* ImageHandler::copy()
{
    Locker locker(&formulaLock);
    std::lock_guard<std::mutex> settings(settingsLock);
    auto* h = new ImageHandler();
    h->datasets = datasets;
    for (Dataset* dataset : qAsConst(datasets))
        dataset->reserve();
    h->timestepMod = timestepMod;
    h->initValues(0);
    h->setFormulaText(parser->GetExpr());
    h->usesCoordinates = usesCoordinates;
    h->plainOperand = plainOperand;
    h->operationCell = operationCell;
    h->viewportSize = viewportSize;
    h->imageSize = imageSize;
    h->constDimension = constDimension;
    h->depth = depth;
    h->timestep = timestep;
    h->timestepNext = timestepNext;
    h->maxTimestep = maxTimestep;
    h->displayedRegion = displayedRegion;
    h->requestedRegion = requestedRegion;
    std::copy(repeatedDims, repeatedDims + 3, h->repeatedDims);
    h->colorRange = colorRange;
    h->lengthScaleActive = lengthScaleActive;
    h->lengthScaleVertical = lengthScaleVertical;
    h->lengthScaleFixed = lengthScaleFixed;
    h->lengthScaleSize = lengthScaleSize;
    h->lengthScaleRatio = lengthScaleRatio;
    std::copy(scales, scales + 3, h->scales);
    std::copy(dims, dims + 3, h->dims);
    h->fixMin = fixMin;
    h->fixMax = fixMax;
    h->rangeMin = rangeMin;
    h->rangeMax = rangeMax;
    h->lastMin = lastMin;
    h->lastMax = lastMax;
    h->rangeMode = rangeMode;
    h->allStepsKnown = allStepsKnown;
    h->allStepsMin = allStepsMin;
    h->allStepsMax = allStepsMax;
    h->stepRangeKnown = stepRangeKnown;
    h->stepMin = stepMin;
    h->stepMax = stepMax;
    std::copy(repeat, repeat + 3, h->repeat);
    std::copy(mirror, mirror + 3, h->mirror);
    h->history = history;
    h->colorMap = colorMap;
    h->colorScalePosition = colorScalePosition;
    // Saved positions are not copied: they start at the shown one (or stay usable when hidden).
    h->colorScaleSavedPosition = colorScalePosition != 4 ? colorScalePosition : colorScaleSavedPosition;
    h->infoSavedPosition = infoPosition != 4 ? infoPosition : infoSavedPosition;
    h->colorScaleRatio = colorScaleRatio;
    h->colorScaleDist = colorScaleDist;
    h->colorScaleFlipped = colorScaleFlipped;
    h->labelAlignement = labelAlignement;
    h->infoPosition = infoPosition;
    h->infoRatio = infoRatio;
    h->icon = icon;
    h->hideOutside = hideOutside;
    h->noImage = noImage;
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
    h->subpixelRender = subpixelRender;
    h->infoContent = infoContent;
    h->reallocateCache(qint64(std::max(0, viewportSize.width())) * std::max(0, viewportSize.height()));
    h->cacheValid = false;
    return h;
}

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
        const QVector<int> grid = getDataset()->getGeometry();
        const QVector<float> cell = getDataset()->getScale();
        for (int i = 0; i < 3; ++i) {
            dims[i] = grid[i];
            scales[i] = cell[i];
        }
        updateRepeatedDims();
        wholePlaneRegion();
        history.clear();
        depth = std::clamp(source->depth, 0, std::max(0, dims[constDimension] - 1));

        const QList<float> sourceTimes = source->getDataset()->getElementTimes();
        const QList<float> ownTimes = getDataset()->getElementTimes();
        const float time = sourceTimes.value(source->timestep, nanValue);
        timestep = std::max(0, Globals::nearestStep(ownTimes, time));
        timestepNext = std::max(0, Globals::nearestStepNext(ownTimes, time));

        const QSize ownPlane = getDimensions2D();
        const QSize sourcePlane = source->getDimensions2D();
        QRect r = source->requestedRegion;
        if (sourcePlane.width() > 0 && sourcePlane.height() > 0) {
            const int ownW = ownPlane.width() * repeat[horizontalAxis()];
            const int ownH = ownPlane.height() * repeat[verticalAxis()];
            const int srcW = sourcePlane.width() * source->repeat[source->horizontalAxis()];
            const int srcH = sourcePlane.height() * source->repeat[source->verticalAxis()];
            r = QRect(QPoint(r.left() * ownW / srcW, r.top() * ownH / srcH),
                      QPoint(r.right() * ownW / srcW, r.bottom() * ownH / srcH));
        }
        hideOutside = source->hideOutside;
        history.append(r);
        requestedRegion = r;
        if (ownPlane.width() == 1 || ownPlane.height() == 1) {
            ratioMod[0] = source->ratioMod[0];
            ratioMod[1] = source->ratioMod[1];
        }
        fit();
    }
    setColorMap(sourceMap);
}

void ImageHandler::setDatasets(const QList<Dataset*>& list, bool force)
{
    if (list.isEmpty() || list.size() > maxOperands)
        return;
    Locker imageLocker(&imageLock);
    Locker formulaLocker(&formulaLock);
    if (!force && list == datasets)
        return;
    for (Dataset* dataset : list)
        dataset->reserve();
    bool gridChanged = false;
    if (force || list.first() != datasets.first()) {
        maxTimestep = list.first()->getElementCount() - 1;
        const QVector<int> oldGrid = datasets.first()->getGeometry();
        const QVector<int> newGrid = list.first()->getGeometry();
        if (oldGrid != newGrid) {
            gridChanged = true;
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
        while (timestepMod.size() < datasets.size())
            timestepMod.append(0);
        while (timestepMod.size() > datasets.size())
            timestepMod.removeLast();
    }
    if (gridChanged) {
        constDimension = -1;
        setConstDimensionLocked(1);
    }
    if (datasets.size() == 1)
        operationCell = true;
    initValues(0);
    invalidate();
    repaintIsolines();
    resetMinMax();
}

void ImageHandler::reserve()
{
    Locker locker(&useCountLock);
    ++useCount;
}

bool ImageHandler::release()
{
    Locker locker(&useCountLock);
    return --useCount <= 0;
}

void ImageHandler::setVectorX(Dataset* dataset)
{
    if (dataset)
        dataset->reserve();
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
    return QString(QLatin1Char(letter));
}

void ImageHandler::initValues(int count)
{
    if (count <= 0)
        count = datasets.size();
    count = std::min(count, int(maxOperands));
    formulaValueCount = count;
    formulaValues.reset(new double[size_t(count + 4)]());
    parser->ClearVar();
    for (int i = 0; i < count; ++i)
        parser->DefineVar(variableName(i).toStdString(), &formulaValues[size_t(i)]);
    parser->DefineVar("t", &formulaValues[size_t(count)]);
    parser->DefineVar("x", &formulaValues[size_t(count + 1)]);
    parser->DefineVar("y", &formulaValues[size_t(count + 2)]);
    parser->DefineVar("z", &formulaValues[size_t(count + 3)]);
    setFormulaText(parser->GetExpr());
}

void ImageHandler::setFormulaText(const std::string& text)
{
    try {
        parser->SetExpr(text.empty() ? std::string("a") : text);
    } catch (const mu::Parser::exception_type&) {
        // The text is checked when it is evaluated.
    }
    const QString formula = getCommand();
    usesCoordinates = formula.contains(QLatin1Char('x')) || formula.contains(QLatin1Char('y'))
        || formula.contains(QLatin1Char('z'));
    plainOperand = -1;
    for (int i = 0; i < formulaValueCount; ++i) {
        if (formula == variableName(i))
            plainOperand = i;
    }
}

QString ImageHandler::getCommand() const
{
    return QString::fromUtf8(parser->GetExpr().c_str()).trimmed();
}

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
        setFormulaText(parser->GetExpr());
        invalidate();
        repaintIsolines();
    }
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

float ImageHandler::getMirroredValue(int x, int y, int z, const QList<CacheElement*>& elements)
{
    int c[3] = {x, y, z};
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
        if (mirrored && k % 2 == 0)
            c[axis] = n - c[axis] - 1;
    }
    fillValues(&elements, c[0], c[1], c[2]);
    return float(evaluate());
}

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
        const int s = step + offsets.value(i);
        wanted.push_back({datasets.at(i), s, datasets.at(i)->getElementId(s)});
        if (wanted.back().id == 0)
            return false;
    }
    for (Dataset* component : {vx, vz})
        wanted.push_back({component, step, component ? component->getElementId(step) : 0});

    std::vector<size_t> order;
    for (size_t k = 0; k < wanted.size(); ++k)
        if (wanted[k].id != 0)
            order.push_back(k);
    std::stable_sort(order.begin(), order.end(), [&wanted](size_t a, size_t b) { return wanted[a].id < wanted[b].id; });

    QHash<quint64, CacheElement*> got;
    for (size_t k : order) {
        const Wanted& w = wanted[k];
        if (got.contains(w.id))
            continue;
        CacheElement* e = tryOnly ? Cache::tryGetElement(w.dataset, w.step) : Cache::getElement(w.dataset, w.step);
        if (!e && k < size_t(operands)) {
            out->release();
            return false;
        }
        // A missing vector component shows no vectors; the image still renders.
        got.insert(w.id, e);
        if (e)
            out->held.append(e);
    }
    for (int i = 0; i < operands; ++i)
        out->operands.append(got.value(wanted[size_t(i)].id));
    // No component asked for has id 0, which names no element.
    out->vx = got.value(wanted[size_t(operands)].id, nullptr);
    out->vz = got.value(wanted[size_t(operands) + 1].id, nullptr);
    return true;
}

void ImageHandler::releaseElements(QList<CacheElement*>& elements)
{
    QList<CacheElement*> done;
    for (CacheElement* e : qAsConst(elements)) {
        if (e && !done.contains(e)) {
            e->release();
            done.append(e);
        }
    }
    elements.clear();
}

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
    maxTimestep = getDataset()->getElementCount() - 1;
    return maxTimestep;
}

void ImageHandler::setTimestepMod(const QList<int>& offsets)
{
    std::lock_guard<std::mutex> settings(settingsLock);
    if (offsets == timestepMod)
        return;
    resetMinMaxLocked();
    timestepMod = offsets;
    isolinesStale = true;
    invalidate();
}

QList<int> ImageHandler::getTimestepMod() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return timestepMod;
}

// ---- Plane, depth and repetition ----

int ImageHandler::horizontalAxis() const
{
    return constDimension == 0 ? 1 : 0;
}

int ImageHandler::verticalAxis() const
{
    return constDimension == 2 ? 1 : 2;
}

void ImageHandler::updateRepeatedDims()
{
    std::copy(dims, dims + 3, repeatedDims);
    if (constDimension < 0)
        return;
    repeatedDims[horizontalAxis()] *= repeat[horizontalAxis()];
    repeatedDims[verticalAxis()] *= repeat[verticalAxis()];
}

void ImageHandler::wholePlaneRegion()
{
    requestedRegion = QRect(0, 0, repeatedDims[horizontalAxis()], repeatedDims[verticalAxis()]);
}

void ImageHandler::setConstDimension(int axis)
{
    Locker locker(&imageLock);
    setConstDimensionLocked(axis);
}

void ImageHandler::setConstDimensionLocked(int axis)
{
    if (axis == constDimension || axis < 0 || axis > 2)
        return;
    invalidate();
    repaintIsolines();
    constDimension = axis;
    const QVector<int> grid = getDataset()->getGeometry();
    const QVector<float> cell = getDataset()->getScale();
    for (int i = 0; i < 3; ++i) {
        dims[i] = grid[i];
        scales[i] = cell[i];
    }
    updateRepeatedDims();
    wholePlaneRegion();
    depth = 0;
    history.clear();
    fit();
}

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

QSize ImageHandler::getDimensions2DIso() const
{
    Dataset* source = isolineDataset >= 0 ? datasets.value(isolineDataset, getDataset()) : getDataset();
    const QVector<int> grid = source->getGeometry();
    return QSize(grid[horizontalAxis()], grid[verticalAxis()]);
}

void ImageHandler::setRepeat(int count, bool horizontal, bool mirrored)
{
    Locker locker(&imageLock);
    count = std::max(1, count);
    const int axis = horizontal ? horizontalAxis() : verticalAxis();
    if (repeat[axis] == count && mirror[axis] == mirrored)
        return;
    repeat[axis] = count;
    mirror[axis] = mirrored;
    updateRepeatedDims();
    wholePlaneRegion();
    resetCache();
    history.clear();
    fit();
}

// ---- Regions, zoom and history ----

void ImageHandler::setRegion(QRect cells, bool hide)
{
    Locker locker(&imageLock);
    cells = cells.normalized();
    if (cells != requestedRegion) {
        invalidate();
        if (history.isEmpty() || history.last() != requestedRegion)
            history.append(requestedRegion);
        requestedRegion = cells;
        history.append(cells);
    }
    hideOutside = hide;
    fit();
}

QRect ImageHandler::getRegion(bool requested) const
{
    return requested || hideOutside ? requestedRegion : displayedRegion;
}

void ImageHandler::zoom(QRect rect)
{
    Locker locker(&imageLock);
    invalidate();
    const int iw = imageSize.width(), ih = imageSize.height();
    if (iw <= 0 || ih <= 0)
        return;
    rect.translate(-viewportOffset());
    QRect r = QRect(rect.left(), ih - 1 - rect.top(), rect.width(), -rect.height()).normalized();
    int left = std::max(0, r.left()), right = r.right();
    int top = std::max(0, r.top()), bottom = r.bottom();
    if (left > iw || right - left < -1 || top > ih || bottom - top < -1)
        return;
    if (history.isEmpty() || history.last() != requestedRegion)
        history.append(requestedRegion);
    const double sx = double(displayedRegion.width()) / iw;
    const double sy = double(displayedRegion.height()) / ih;
    const int L = displayedRegion.left(), T = displayedRegion.top();
    requestedRegion = QRect(QPoint(L + int(std::floor(left * sx)), T + int(std::floor(top * sy))),
                            QPoint(L + int(std::floor((right + 1) * sx)), T + int(std::floor((bottom + 1) * sy))));
    fit();
    history.append(requestedRegion);
}

void ImageHandler::revertZoom()
{
    Locker locker(&imageLock);
    invalidate();
    if (history.isEmpty())
        return;
    if (history.last() == requestedRegion && history.size() > 1)
        history.removeLast();
    requestedRegion = history.last();
    fit();
}

void ImageHandler::redoZoom()
{
    Locker locker(&imageLock);
    invalidate();
    if (history.isEmpty())
        return;
    requestedRegion = history.first();
    history.clear();
    fit();
}

void ImageHandler::historyPopback()
{
    if (!history.isEmpty())
        history.removeLast();
}

// ---- Viewport and fitting ----

namespace {
// The fit of a requested region into a viewport; b and c are the repeated extents.
Fit computeFit(QRect requested, QSize viewport, int b, int c, bool hideOutside, const int ratioMod[2])
{
    int left = std::max(0, requested.left());
    int right = std::min(b - 1, requested.right());
    int top = std::max(0, requested.top());
    int bottom = std::min(c - 1, requested.bottom());
    Fit result;
    result.image = viewport;
    const int vw = viewport.width(), vh = viewport.height();
    if (vw <= 0 || vh <= 0 || b <= 0 || c <= 0 || right < left || bottom < top) {
        result.displayed = QRect(QPoint(left, top), QPoint(right, bottom));
        if (vw <= 0 || vh <= 0)
            result.image = QSize(0, 0);
        return result;
    }
    const double modifier = double(ratioMod[1]) / double(ratioMod[0]);
    const int rw = right - left + 1, rh = bottom - top + 1;
    const double f = (double(vw) / vh) / (double(rw) / rh) * modifier;
    bool fillViewport = false;
    if ((b == 1 && f < 1) || (c == 1 && f > 1)) {
        fillViewport = !hideOutside;
    } else if (!hideOutside) {
        if (f > 1) {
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
        const double f2 = (double(vw) / vh) / (double(dw) / dh) * modifier;
        if (f2 > 1) {
            const int w = int(std::floor(vw / f2));
            result.image.setWidth(w > 0 ? w : dw);
        } else {
            const int h = int(std::floor(f2 * vh));
            result.image.setHeight(h > 0 ? h : dh);
        }
    }
    return result;
}
} // namespace

void ImageHandler::fit()
{
    const Fit result = computeFit(requestedRegion, viewportSize, repeatedDims[horizontalAxis()],
                                  repeatedDims[verticalAxis()], hideOutside, ratioMod);
    displayedRegion = result.displayed;
    requestedRegion = result.displayed;
    imageSize = result.image;
}

void ImageHandler::reallocateCache(qint64 pixels)
{
    if (pixels <= 0) {
        valueCache.reset();
        valueCacheSize = 0;
        return;
    }
    valueCache.reset(new float[size_t(pixels)]);
    std::fill(valueCache.get(), valueCache.get() + pixels, nanValue);
    valueCacheSize = pixels;
}

void ImageHandler::resizeViewport(QSize size, bool reallocate)
{
    Locker locker(&imageLock);
    viewportSize = size;
    fit();
    if (reallocate) {
        reallocateCache(qint64(std::max(0, size.width())) * std::max(0, size.height()));
        invalidate();
    }
}

QPoint ImageHandler::viewportOffset() const
{
    return QPoint((viewportSize.width() - imageSize.width()) / 2, (viewportSize.height() - imageSize.height()) / 2);
}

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
    const int extentH = hideOutside ? requestedRegion.width() : repeatedDims[horizontalAxis()];
    const int extentV = hideOutside ? requestedRegion.height() : repeatedDims[verticalAxis()];
    return QSize(int(std::min<qint64>(image.width(), qint64(extentH) * image.width() / displayed.width())),
                 int(std::min<qint64>(image.height(), qint64(extentV) * image.height() / displayed.height())));
}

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
    const int cv = int(std::ceil(dv - 0.5));
    requestedRegion = displayedRegion.translated(ch, cv);
    fit();
}

void ImageHandler::getRatioMod(int* horizontal, int* vertical) const
{
    *horizontal = ratioMod[0];
    *vertical = ratioMod[1];
}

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

void ImageHandler::getScroll(int* a, int* b, int* c, int* d, float* cellWidth, float* cellHeight) const
{
    const int iw = imageSize.width(), ih = imageSize.height();
    const double dw = std::max(1, displayedRegion.width()), dh = std::max(1, displayedRegion.height());
    auto point = [&](int hIndex, int vIndex) {
        return QPoint(int(iw * (hIndex - displayedRegion.left()) / dw),
                      int(ih - ih * (vIndex - displayedRegion.top()) / dh - 1));
    };
    const QPoint p0 = point(0, 0);
    const QPoint p1 = point(repeatedDims[horizontalAxis()], repeatedDims[verticalAxis()]);
    *a = std::min(0, p0.x());
    *c = std::min(0, ih - p0.y());
    *b = p1.x() - iw;
    *d = -p1.y();
    if (*b < 1)
        *b = 0;
    if (*d < 1)
        *d = 0;
    *cellWidth = float(iw / dw);
    *cellHeight = float(ih / dh);
}

QSize ImageHandler::getFitSize(int w, int h) const
{
    if (w == 0 || h == 0) {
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
    addBand(infoPosition, infoRatio);
    addBand(colorScalePosition, colorScaleRatio);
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
    return displayedRegion.left() + int(std::floor(double(displayedRegion.width()) / imageWidth * column + 1e-6));
}

int ImageHandler::unfoldedRow(double row, int imageHeight) const
{
    // Pixel row 0 shows the highest vertical index.
    return displayedRegion.top()
        + int(std::floor(double(displayedRegion.height()) / imageHeight * (imageHeight - row - 1) + 1e-6));
}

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
    if (viewportCoords) {
        const QPoint offset = viewportOffset();
        px -= offset.x();
        py -= offset.y();
    }
    const int iw = std::max(1, imageSize.width()), ih = std::max(1, imageSize.height());
    const int hAxis = horizontalAxis(), vAxis = verticalAxis();
    const int h = unfoldedColumn(px, iw);
    const int v = unfoldedRow(py, ih);
    int unfolded[3];
    unfolded[hAxis] = h;
    unfolded[vAxis] = v;
    unfolded[constDimension] = depth;
    int out[3] = {unfolded[0], unfolded[1], unfolded[2]};
    if (fold && !suppressFold) {
        out[hAxis] = foldIndex(h, hAxis);
        out[vAxis] = foldIndex(v, vAxis);
    }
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
    const int c[3] = {x, y, z};
    const double h = c[horizontalAxis()], v = c[verticalAxis()];
    const double iw = imageSize.width(), ih = imageSize.height();
    const double dw = std::max(1, displayedRegion.width()), dh = std::max(1, displayedRegion.height());
    QPointF p(iw * (h - displayedRegion.left()) / dw, ih - ih * (v - displayedRegion.top()) / dh - 1);
    if (withOffset)
        p += viewportOffset();
    return p;
}

int ImageHandler::cellPointer(int x, int y, int z, const int* dims, const int* repeat, const bool* mirror)
{
    if (x < 0 || y < 0 || z < 0)
        return -1;
    int c[3] = {x, y, z};
    if (repeat && mirror) {
        for (int axis = 0; axis < 3; ++axis) {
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
    if (ny > 1)
        cell = (c[0] + 2) + (nx + 2) * (c[1] + 1) + (nx + 2) * (ny + 2) * (c[2] + 1);
    else
        cell = (c[0] + 2) + (nx + 2) * c[1] + (nx + 2) * (c[2] + 1);
    return int(cell);
}

void ImageHandler::cellPointer(int cell, int* x, int* y, int* z, const int* dims)
{
    const int nx = dims[0], ny = dims[1];
    const int s = ny < 2 ? nx + 2 : (nx + 2) * (ny + 2);
    if (s <= 0 || nx + 2 <= 0) {
        *x = *y = *z = -1;
        return;
    }
    *z = (cell - 1) / s - 1;
    const int r = (cell - 1) % s;
    *y = r / (nx + 2) - 1 + (ny < 2 ? 1 : 0);
    *x = r % (nx + 2) - 1;
}

// ---- Value cache ----

void ImageHandler::resetCache()
{
    invalidate();
    isolineCache.clear();
}

void ImageHandler::invalidate()
{
    // Counted first: a render that has read the settings then never marks its cache valid.
    ++cacheGeneration;
    cacheValid = false;
}

void ImageHandler::takeSettings(RenderSettings* out)
{
    bool stale;
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        out->generation = cacheGeneration.load();
        out->colorMap = colorMap;
        out->colorMapVersion = colorMapVersion;
        out->timestepMod = timestepMod;
        out->vectorX = vectorX;
        out->vectorZ = vectorZ;
        if (vectorX)
            vectorX->reserve();
        if (vectorZ)
            vectorZ->reserve();
        out->vectorFixMin = vectorFixMin;
        out->vectorFixMax = vectorFixMax;
        out->vectorMin = vectorMin;
        out->vectorMax = vectorMax;
        out->isolines = isolines;
        out->isolineColors = isolineColors;
        out->isolineWidth = isolineWidth;
        out->isolineHide = isolineHide;
        out->isolineAlpha = isolineAlpha;
        out->fixMin = fixMin;
        out->fixMax = fixMax;
        out->rangeMin = rangeMin;
        out->rangeMax = rangeMax;
        out->rangeMode = rangeMode;
        stale = isolinesStale;
        isolinesStale = false;
    }
    if (stale) {
        isolineCache.clear();
        isolineCacheRegion.clear();
    }
}

bool ImageHandler::fillCache()
{
    RenderSettings settings;
    takeSettings(&settings);
    return fillCache(settings);
}

bool ImageHandler::fillCache(RenderSettings& settings)
{
    if (cacheValid)
        return true;
    Locker locker(&formulaLock);
    // Operands and vector components in one request: a step read on demand admits one
    // user at a time, so a component that is also an operand must not be asked for again.
    StepElements step;
    if (!fetchStep(timestep, settings.timestepMod, settings.vectorX, settings.vectorZ, false, &step))
        return false;
    const QList<CacheElement*>& elements = step.operands;
    evaluationFailed = false;

    const int iw = imageSize.width(), ih = imageSize.height();
    const qint64 pixels = qint64(std::max(0, iw)) * std::max(0, ih);
    if (pixels > valueCacheSize)
        reallocateCache(pixels);

    // Vector set-up.
    const int g = std::max(1, int(std::floor(vectorGrid * exportRatio)));
    CacheElement* vx = step.vx;
    CacheElement* vz = step.vz;
    std::unique_ptr<int[]> counts;
    vectorValuesX.reset();
    vectorValuesZ.reset();
    if (settings.vectorX || settings.vectorZ) {
        if ((vx || vz) && pixels > 0) {
            vectorCols = (iw + g - 1) / g;
            vectorRows = (ih + g - 1) / g;
            const qint64 entries = vectorClassic ? qint64(vectorCols) * vectorRows : pixels;
            vectorValuesX.reset(new float[size_t(entries)]());
            vectorValuesZ.reset(new float[size_t(entries)]());
            if (vectorClassic)
                counts.reset(new int[size_t(2 * entries)]());
        }
    }
    bindTime(timestep);

    // Pixel columns and rows map to cells independently.
    const int hAxis = horizontalAxis(), vAxis = verticalAxis();
    columnCells.assign(size_t(std::max(0, iw)), -1);
    rowCells.assign(size_t(std::max(0, ih)), -1);
    for (int c = 0; c < iw; ++c) {
        const int h = unfoldedColumn(c, iw);
        columnCells[size_t(c)] = h >= 0 && h < repeatedDims[hAxis] ? foldIndex(h, hAxis) : -1;
    }
    for (int r = 0; r < ih; ++r) {
        const int v = unfoldedRow(r, ih);
        rowCells[size_t(r)] = v >= 0 && v < repeatedDims[vAxis] ? foldIndex(v, vAxis) : -1;
    }
    const bool depthInside = depth >= 0 && depth < dims[constDimension];

    const bool vectorFixMax = settings.vectorFixMax, vectorFixMin = settings.vectorFixMin;
    float& vectorMax = settings.vectorMax;
    float& vectorMin = settings.vectorMin;
    if (!noImage && depthInside) {
        float squaredMax = vectorFixMax ? vectorMax * vectorMax : 0.0f;
        if (!vectorFixMax)
            vectorMax = 0;
        const float squaredMin = vectorFixMin ? vectorMin * vectorMin : 0.0f;
        if (!vectorFixMin)
            vectorMin = 0;
        const int hc = subpixelRender && iw > 0 ? displayedRegion.width() / iw : 0;
        const int vc = subpixelRender && ih > 0 ? displayedRegion.height() / ih : 0;
        CacheElement* first = elements.first();
        const float* direct = first->getData();
        const bool plain = plainOperand == 0 && !usesCoordinates && direct && hc == 0 && vc == 0 && !vectorValuesX;
        // Operands held in memory on the same grid, read cell by cell: no per-value calls.
        std::vector<const float*> operands;
        if (operationCell && !usesCoordinates) {
            for (CacheElement* e : qAsConst(elements)) {
                if (!e->getData() || e->getGeoX() != first->getGeoX() || e->getGeoY() != first->getGeoY()
                    || e->getGeoZ() != first->getGeoZ()) {
                    operands.clear();
                    break;
                }
                operands.push_back(e->getData());
            }
            if (int(operands.size()) > formulaValueCount)
                operands.resize(size_t(formulaValueCount));
        }
        const qint64 nx = first->getGeoX(), ny = first->getGeoY();
        int cell[3];
        cell[constDimension] = depth;
        float* cache = valueCache.get();
        // The window's own dataset as formula: read the step's memory, no parser needed.
        std::vector<qint64> columnOffsets;
        if (plain) {
            const qint64 strides[3] = {1, nx, nx * ny};
            columnOffsets.resize(size_t(iw));
            for (int c = 0; c < iw; ++c) {
                const int hIndex = columnCells[size_t(c)];
                columnOffsets[size_t(c)] = hIndex < 0 ? -1 : hIndex * strides[hAxis];
            }
            const qint64 depthOffset = qint64(depth) * strides[constDimension];
            for (int r = ih - 1; r >= 0; --r) {
                const int vIndex = rowCells[size_t(r)];
                if (vIndex < 0)
                    continue;
                const float* source = direct + depthOffset + vIndex * strides[vAxis];
                float* row = cache + qint64(r) * iw;
                for (int c = 0; c < iw; ++c) {
                    const qint64 offset = columnOffsets[size_t(c)];
                    if (offset >= 0)
                        row[c] = source[offset];
                }
                evaluationCount += iw;
            }
        }
        for (int r = ih - 1; r >= 0 && !plain; --r) {
            const int vIndex = rowCells[size_t(r)];
            if (vIndex < 0)
                continue;
            cell[vAxis] = vIndex;
            float* row = cache + qint64(r) * iw;
            for (int c = 0; c < iw; ++c) {
                const int hIndex = columnCells[size_t(c)];
                if (hIndex < 0)
                    continue;
                cell[hAxis] = hIndex;
                if (hc == 0 && vc == 0 && !operands.empty()) {
                    const qint64 index = cell[0] + nx * (cell[1] + ny * qint64(cell[2]));
                    for (size_t m = 0; m < operands.size(); ++m)
                        formulaValues[m] = operands[m][index];
                    row[c] = float(evaluate());
                } else if (hc == 0 && vc == 0) {
                    fillValues(&elements, cell[0], cell[1], cell[2]);
                    row[c] = float(evaluate());
                } else {
                    float sum = 0;
                    for (int j = 0; j <= vc; ++j) {
                        for (int k = 0; k <= hc; ++k) {
                            int moved[3] = {cell[0], cell[1], cell[2]};
                            moved[hAxis] += k;
                            moved[vAxis] += j;
                            fillValues(&elements, moved[0], moved[1], moved[2]);
                            sum += float(evaluate());
                        }
                    }
                    row[c] = sum / float((vc + 1) * (hc + 1));
                }
                if (vectorValuesX) {
                    const qint64 entry = vectorClassic ? qint64(vectorCols) * (r / g) + c / g : qint64(r) * iw + c;
                    float x = 0, z = 0;
                    if (vx && vz) {
                        x = vx->getValue(cell[0], cell[1], cell[2]);
                        z = vz->getValue(cell[0], cell[1], cell[2]);
                        if (std::isnan(x))
                            x = 0;
                        if (std::isnan(z))
                            z = 0;
                    }
                    float m2 = x * x + z * z;
                    if (m2 > squaredMax) {
                        if (vectorFixMax) {
                            const float scale = vectorMax / std::sqrt(m2);
                            x *= scale;
                            z *= scale;
                        } else {
                            squaredMax = m2;
                        }
                    }
                    if (vectorFixMin && m2 < squaredMin) {
                        if (!vectorClassic) {
                            vectorValuesX[size_t(entry)] = 0;
                            vectorValuesZ[size_t(entry)] = 0;
                        }
                    } else if (vectorClassic) {
                        if (x != 0) {
                            vectorValuesX[size_t(entry)] += x;
                            ++counts[size_t(2 * entry)];
                        }
                        if (z != 0) {
                            vectorValuesZ[size_t(entry)] += z;
                            ++counts[size_t(2 * entry + 1)];
                        }
                    } else {
                        vectorValuesX[size_t(entry)] = x;
                        vectorValuesZ[size_t(entry)] = z;
                    }
                }
            }
        }
        if (!vectorFixMax)
            vectorMax = std::sqrt(squaredMax);
        {
            std::lock_guard<std::mutex> guard(settingsLock);
            if (!this->vectorFixMax)
                this->vectorMax = vectorMax;
            if (!this->vectorFixMin)
                this->vectorMin = 0;
        }
        if (counts) {
            // A box shows a component only where most of its pixels carry one.
            const int threshold = 7 * g * g / 10;
            const qint64 entries = qint64(vectorCols) * vectorRows;
            for (qint64 i = 0; i < entries; ++i) {
                const int cx = counts[size_t(2 * i)], cz = counts[size_t(2 * i + 1)];
                vectorValuesX[size_t(i)] = cx > threshold ? vectorValuesX[size_t(i)] / float(cx) : 0.0f;
                vectorValuesZ[size_t(i)] = cz > threshold ? vectorValuesZ[size_t(i)] / float(cz) : 0.0f;
            }
        }
    }
    if (evaluationFailed)
        return false;
    computeRange(settings, step);
    step.release();
    const bool ok = !evaluationFailed;
    cacheValid = ok;
    // Settings changed during this render: its values are shown once, then made anew.
    if (cacheGeneration.load() != settings.generation)
        cacheValid = false;
    return ok;
}

bool ImageHandler::stepRange(int step, const QList<CacheElement*>& elements, float* min, float* max)
{
    if (elements.isEmpty())
        return false;
    bindTime(step);
    CacheElement* first = elements.first();
    for (int z = 0; z < first->getGeoZ(); ++z)
        for (int y = 0; y < first->getGeoY(); ++y)
            for (int x = 0; x < first->getGeoX(); ++x) {
                fillValues(&elements, x, y, z);
                const float v = float(evaluate());
                if (finiteValue(v)) {
                    *min = std::min(*min, v);
                    *max = std::max(*max, v);
                }
            }
    bindTime(timestep);
    return true;
}

void ImageHandler::computeRange(RenderSettings& settings, StepElements& current)
{
    float min = FLT_MAX, max = -FLT_MAX;
    quint64 generation;
    bool known = false;
    QList<bool> knownSteps;
    QList<float> knownMin, knownMax;
    {
        std::lock_guard<std::mutex> guard(settingsLock);
        generation = rangeGeneration;
        if (settings.rangeMode == 0 && timestep < stepRangeKnown.size() && stepRangeKnown[timestep]) {
            known = true;
            min = stepMin[timestep];
            max = stepMax[timestep];
        } else if (settings.rangeMode == 2 && allStepsKnown) {
            known = true;
            min = allStepsMin;
            max = allStepsMax;
        } else if (settings.rangeMode == 2) {
            knownSteps = stepRangeKnown;
            knownMin = stepMin;
            knownMax = stepMax;
        }
    }
    bool storeStep = false, storeAll = false;
    if (settings.fixMin && settings.fixMax) {
        min = settings.rangeMin;
        max = settings.rangeMax;
    } else if (settings.rangeMode == 1) {
        const int iw = imageSize.width();
        const float* cache = valueCache.get();
        // Columns that show data form one run (the plane is contiguous), so scan just that run.
        size_t first = 0, last = columnCells.size();
        while (first < last && columnCells[first] < 0)
            ++first;
        while (last > first && columnCells[last - 1] < 0)
            --last;
        for (size_t r = 0; r < rowCells.size(); ++r) {
            if (rowCells[r] < 0)
                continue;
            const float* row = cache + qint64(r) * iw;
            for (size_t c = first; c < last; ++c) {
                const float v = row[c];
                // Branch-free, so the loop vectorises; NaN and infinities never count.
                const bool finite = std::fabs(v) <= FLT_MAX;
                min = finite && v < min ? v : min;
                max = finite && v > max ? v : max;
            }
        }
    } else if (settings.rangeMode == 0) {
        if (!known) {
            stepRange(timestep, current.operands, &min, &max);
            storeStep = true;
        }
    } else if (!known) {
        // One step at a time, the current one let go first: a step read on demand is
        // never asked for twice, and hundreds of steps are never held open at once.
        current.release();
        const int last = getDataset()->getElementCount() - 1;
        for (int step = 0; step <= last; ++step) {
            if (step < knownSteps.size() && knownSteps[step]) {
                min = std::min(min, knownMin[step]);
                max = std::max(max, knownMax[step]);
                continue;
            }
            StepElements elements;
            if (fetchStep(step, settings.timestepMod, nullptr, nullptr, false, &elements))
                stepRange(step, elements.operands, &min, &max);
        }
        storeAll = true;
    }

    std::lock_guard<std::mutex> guard(settingsLock);
    if (cacheGeneration.load() != settings.generation) {
        // Made with settings changed since: the range the setter left stands until the
        // next render, which it asked for.
        settings.rangeMin = rangeMin;
        settings.rangeMax = rangeMax;
        return;
    }
    // Per-step ranges belong to the formula and offsets they were made with.
    if (rangeGeneration == generation) {
        if (storeStep && timestep < stepRangeKnown.size()) {
            stepRangeKnown[timestep] = true;
            stepMin[timestep] = min;
            stepMax[timestep] = max;
        }
        if (storeAll) {
            allStepsKnown = true;
            allStepsMin = min;
            allStepsMax = max;
        }
    }
    // The fixed ends as they are now, also when set during this render.
    if (fixMin)
        min = rangeMin;
    if (fixMax)
        max = rangeMax;
    orderRange(min, max);
    rangeMin = min;
    rangeMax = max;
    if (!fixMin)
        lastMin = min;
    if (!fixMax)
        lastMax = max;
    colorRange = QwtInterval(rangeMin, rangeMax);
    settings.rangeMin = min;
    settings.rangeMax = max;
}

// ---- Colour maps and range ----

CustomQwtScaleWidget* ImageHandler::getColorScale(bool fixed, bool horizontal, CustomQwtLinearColorMap* map,
                                                  ImageWidget* window)
{
    return CustomQwtScaleWidget::build(this, fixed, horizontal, map, window);
}

CustomQwtLinearColorMap* ImageHandler::getColorMap(int number)
{
    return CustomQwtLinearColorMap::builtIn(number);
}

void ImageHandler::setColorMap(CustomQwtLinearColorMap* map)
{
    setColorMap(std::shared_ptr<CustomQwtLinearColorMap>(map));
}

void ImageHandler::setColorMap(const std::shared_ptr<CustomQwtLinearColorMap>& map)
{
    // A render maps through the map it took at its start; the old one lives until then.
    std::shared_ptr<CustomQwtLinearColorMap> old;
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        if (map) {
            old = std::move(colorMap);
            colorMap = map;
        }
        ++colorMapVersion; // the same map may come back edited
    }
    old.reset();
    Q_EMIT colorMapChanged();
}

std::shared_ptr<CustomQwtLinearColorMap> ImageHandler::getSharedColorMap() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return colorMap;
}

QwtInterval ImageHandler::getColorRange() const
{
    std::lock_guard<std::mutex> settings(settingsLock);
    return QwtInterval(rangeMin, rangeMax);
}

void ImageHandler::setFixedColorRange(bool fixMaxEnd, float max, bool fixMinEnd, float min, int mode)
{
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        setFixedColorRangeLocked(fixMaxEnd, max, fixMinEnd, min, mode);
    }
    Q_EMIT colorMapChanged();
}

void ImageHandler::setFixedColorRangeLocked(bool fixMaxEnd, float max, bool fixMinEnd, float min, int mode)
{
    // A fixed end that is no number is ignored.
    if (!finiteValue(max))
        fixMaxEnd = false;
    if (!finiteValue(min))
        fixMinEnd = false;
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
    if (rangeMin > rangeMax)
        std::swap(rangeMin, rangeMax);
    if (rangeMin == rangeMax) {
        if (rangeMin == 0) {
            rangeMax = FLT_MIN;
        } else {
            const float widen = std::fabs(rangeMin) / 1000.0f;
            rangeMin -= widen;
            rangeMax += widen;
        }
    }
    colorRange = QwtInterval(rangeMin, rangeMax);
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

void ImageHandler::setFixedColorRect(QRect rect)
{
    rect = rect.translated(-viewportOffset()).normalized();
    float min = FLT_MAX, max = -FLT_MAX;
    // A render may be reallocating the values it scans.
    Locker locker(&imageLock);
    const int iw = imageSize.width(), ih = imageSize.height();
    const float* cache = valueCache.get();
    if (cache) {
        for (int r = std::max(0, rect.top()); r <= std::min(ih - 1, rect.bottom()); ++r) {
            for (int c = std::max(0, rect.left()); c <= std::min(iw - 1, rect.right()); ++c) {
                int xyz[3];
                getDatasetCoordinates(c, r, xyz, false, true, false);
                if (xyz[0] < 0 || xyz[1] < 0 || xyz[2] < 0 || qint64(r) * iw + c >= valueCacheSize)
                    continue;
                const float v = cache[qint64(r) * iw + c];
                if (finiteValue(v)) {
                    min = std::min(min, v);
                    max = std::max(max, v);
                }
            }
        }
    }
    std::lock_guard<std::mutex> settings(settingsLock);
    fixMin = fixMax = true;
    rangeMin = min;
    rangeMax = max;
}

void ImageHandler::resetMinMax()
{
    std::lock_guard<std::mutex> settings(settingsLock);
    resetMinMaxLocked();
}

void ImageHandler::resetMinMaxLocked()
{
    ++rangeGeneration;
    const int steps = std::max(0, maxTimestep + 1);
    stepRangeKnown = QList<bool>();
    stepMin = QList<float>();
    stepMax = QList<float>();
    for (int i = 0; i < steps; ++i) {
        stepRangeKnown.append(false);
        stepMin.append(0);
        stepMax.append(0);
    }
    allStepsKnown = false;
}

// ---- Annotation settings ----

void ImageHandler::setColorScalePosition(int p)
{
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
    if (percent < 0)
        return;
    colorScaleDist = std::min(percent, 80);
}

void ImageHandler::setInfoPosition(int p)
{
    if (p >= 0 && p <= 3) {
        infoPosition = p;
    } else if (p == 4) {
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
    Locker locker(&imageLock);
    isolineDataset = index;
}

void ImageHandler::setExportRatio(double ratio)
{
    // The vector grid of a render depends on it: fillCache and drawVectors must agree.
    Locker locker(&imageLock);
    exportRatio = ratio > 0 && std::isfinite(ratio) ? ratio : 1.0;
    invalidate();
}

void ImageHandler::setVectorClassic(bool classic)
{
    Locker locker(&imageLock);
    vectorClassic = classic;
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
    isolinesStale = true;
}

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
    std::shared_ptr<CustomQwtLinearColorMap> map;
    QwtInterval range;
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        map = colorMap;
        range = QwtInterval(rangeMin, rangeMax);
    }
    return mapColor(map.get(), range, value);
}

int ImageHandler::mapColor(const CustomQwtLinearColorMap* map, QwtInterval range, float value)
{
    if (!map || std::isnan(value))
        return 0x000000;
    if (map->format() == QwtColorMap::RGB)
        return int(map->rgb(range, value) & 0xffffff);
    const QVector<QRgb> table = map->colorTable(range);
    const int index = map->colorIndex(range, value);
    return index < table.size() ? int(table[index] & 0xffffff) : 0;
}

int ImageHandler::colorAlpha(int color, int alpha)
{
    auto channel = [alpha](int c) { return 255 + alpha * (c - 255) / 255; };
    return (channel((color >> 16) & 0xff) << 16) | (channel((color >> 8) & 0xff) << 8) | channel(color & 0xff);
}

void ImageHandler::drawArrow(QPainter* painter, int x, int y, double angle, int head, double length)
{
    const double s = std::sin(angle), c = std::cos(angle);
    const int bx = int(std::floor(s * length * 0.5));
    const int by = int(std::floor(length * c * 0.5));
    const int tipX = x + bx, tipY = y - by;
    painter->drawLine(x - bx, y + by, tipX, tipY);
    const double a1 = angle + 2.35619449;
    const double a2 = a1 + 1.570796327;
    painter->drawLine(tipX, tipY, tipX + int(std::floor(std::sin(a1) * head * 0.25)),
                      tipY - int(std::floor(std::cos(a1) * head * 0.25)));
    painter->drawLine(tipX, tipY, tipX + int(std::floor(std::sin(a2) * head * 0.25)),
                      tipY - int(std::floor(std::cos(a2) * head * 0.25)));
}

void ImageHandler::mixWithBG(QImage* image, int x, int y)
{
    if (x < 0 || y < 0 || x >= image->width() || y >= image->height())
        return;
    const int bg = backgroundColor();
    const QRgb p = image->pixel(x, y);
    image->setPixel(x, y, qRgb((qRed(p) + ((bg >> 16) & 0xff)) / 2, (qGreen(p) + ((bg >> 8) & 0xff)) / 2,
                               (qBlue(p) + (bg & 0xff)) / 2));
}

QImage* ImageHandler::getImage()
{
    Locker locker(&imageLock);
    RenderSettings settings;
    takeSettings(&settings);
    if (!fillCache(settings))
        return nullptr;
    const int iw = imageSize.width(), ih = imageSize.height();
    setDataRect(iw, 0, ih, 0);
    if (noImage || iw <= 0 || ih <= 0)
        return nullptr;

    // The last image's memory is used again once nobody holds that image any more: a fresh
    // 4 MiB image costs a thousand page faults, more than mapping its colours.
    QImage* image;
    if (!renderBuffer.isNull() && renderBuffer.isDetached() && renderBuffer.size() == QSize(iw, ih)) {
        image = new QImage(renderBuffer);
    } else {
        const size_t bytesPerLine = size_t(iw) * 4;
        const size_t bytes = bytesPerLine * size_t(ih);
        void* memory = nullptr;
        constexpr size_t hugePage = size_t(2) << 20;
        const size_t rounded = (bytes + hugePage - 1) / hugePage * hugePage;
        if (bytes >= hugePage && posix_memalign(&memory, hugePage, rounded) == 0)
            madvise(memory, rounded, MADV_HUGEPAGE);
        else
            memory = std::malloc(std::max<size_t>(bytes, 4));
        if (!memory)
            return nullptr;
        renderBuffer = QImage(static_cast<uchar*>(memory), iw, ih, int(bytesPerLine), QImage::Format_RGB32,
                              [](void* p) { std::free(p); }, memory);
        image = new QImage(renderBuffer);
    }
    const QRgb background = QRgb(0xff000000u | unsigned(backgroundColor()));

    // A table of the map over the range: mapping 1M pixels through the map one by one is
    // many times slower than copying them.
    constexpr int tableSize = 4096;
    const float lo = settings.rangeMin, hi = settings.rangeMax;
    const QwtInterval range(lo, hi);
    const CustomQwtLinearColorMap* map = settings.colorMap.get();
    const int isolineAlpha = settings.isolineAlpha;
    // A range as narrow as the widened constant field overflows the float scale: map directly.
    const bool useTable = hi > lo && std::isfinite(hi - lo) && std::isfinite(float((tableSize - 1) / (double(hi) - lo)));
    // The table is kept while map, range and alpha stay: building it costs as much as mapping.
    if (useTable && (colorTable.size() != tableSize + 1 || tableMap != map || tableMin != lo || tableMax != hi
                     || tableAlpha != isolineAlpha || tableMapVersion != settings.colorMapVersion)) {
        colorTable.resize(tableSize + 1);
        for (int i = 0; i < tableSize; ++i) {
            int color = mapColor(map, range, float(lo + (double(hi) - lo) * i / (tableSize - 1)));
            if (isolineAlpha != 255)
                color = colorAlpha(color, isolineAlpha);
            colorTable[i] = 0xff000000u | unsigned(color);
        }
        colorTable[tableSize] = 0xff000000u | unsigned(isolineAlpha != 255 ? colorAlpha(0, isolineAlpha) : 0);
        tableMap = map;
        tableMin = lo;
        tableMax = hi;
        tableAlpha = isolineAlpha;
        tableMapVersion = settings.colorMapVersion;
    }
    const QVector<QRgb>& table = colorTable;
    const float scale = useTable ? float((tableSize - 1) / (double(hi) - lo)) : 0.0f;

    const int hAxis = horizontalAxis(), vAxis = verticalAxis();
    // Columns that show data form one run, as do rows; hideOutside tests the unfolded
    // position, so a region in a later copy renders.
    int first = iw, last = -1;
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
    const QRgb* colors = table.constData();
    for (int r = 0; r < ih; ++r) {
        // constBits: writing through the shared buffer must not detach it.
        QRgb* line = reinterpret_cast<QRgb*>(const_cast<uchar*>(image->constScanLine(r)));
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
                if (isolineAlpha != 255)
                    color = colorAlpha(color, isolineAlpha);
                line[c] = 0xff000000u | unsigned(color);
            }
            continue;
        }
        // Branch-free: NaN takes the table's extra last entry.
        const float* rowValues = values + first;
        QRgb* out = line + first;
        const int count = last - first + 1;
        for (int c = 0; c < count; ++c) {
            const float value = rowValues[c];
            float position = (value - lo) * scale + 0.5f;
            position = position < 0.0f ? 0.0f : position;
            position = position > float(tableSize - 1) ? float(tableSize - 1) : position;
            out[c] = colors[value == value ? int(position) : tableSize];
        }
    }
    setDataRect(minC, maxC, minR, maxR);

    if (vectorValuesX && vectorValuesZ)
        drawVectors(image, settings.vectorMax);
    if (!settings.isolines.isEmpty())
        drawIsolines(image, settings);
    drawScale(image);
    return image;
}

int ImageHandler::mirrorSign(int pixel, bool horizontal) const
{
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
            const double rel = std::sqrt(double(vx) * vx + double(vz) * vz) / vectorMax;
            if (!(rel > 0))
                continue;
            drawArrow(&painter, x, y, std::atan2(vx, vz), g, g * rel);
        }
    }
}

void ImageHandler::drawStreamlines(QImage* image, int g, float vectorMax)
{
    const int iw = image->width(), ih = image->height();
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
            for (int pass = 0; pass < 256 && !done; ++pass, --weight) {
                for (int step = 0; step < 2 * g; ++step) {
                    if (!(fx >= 0 && fy >= 0) || int(fx) >= iw || int(fy) >= ih) {
                        done = true;
                        break;
                    }
                    const int px = int(fx), py = int(fy);
                    if (px != lastX || py != lastY) {
                        density[size_t(qint64(py) * iw + px)] += weight;
                        lastX = px;
                        lastY = py;
                        if (++counter > 2 * g) {
                            done = true;
                            break;
                        }
                    }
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
            if (c % g == g / 2 && r % g == g / 2 && d > 0) {
                for (const QPoint& p : {QPoint(c, r), QPoint(c + 1, r), QPoint(c - 1, r), QPoint(c, r + 1), QPoint(c, r - 1)})
                    if (p.x() >= 0 && p.y() >= 0 && p.x() < iw && p.y() < ih)
                        image->setPixel(p, full);
                continue;
            }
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
    if (!isolineCache.contains(timestep) || !isolineCacheRegion.value(timestep).contains(displayedRegion)) {
        // The render already holds the value lock order: imageLock, then formulaLock inside.
        isolineCache.insert(timestep, isolineValues(isolines, true, settings.timestepMod));
        isolineCacheRegion.insert(timestep, displayedRegion);
    }
    QPainter painter(image);
    painter.setRenderHint(QPainter::Antialiasing);
    const float sx = float(image->width()) / float(std::max(1, displayedRegion.width()));
    const float sy = float(image->height()) / float(std::max(1, displayedRegion.height()));
    const float left = float(displayedRegion.left());
    const float bottom = float(displayedRegion.bottom());
    QList<int> steps;
    if (settings.isolineHide) {
        steps = isolineCache.keys();
        std::sort(steps.begin(), steps.end());
    } else {
        steps = {timestep};
    }
    // Colours follow the order in which the values were entered, not the sorted order.
    QList<float> sorted = isolines;
    std::sort(sorted.begin(), sorted.end());
    for (int step : qAsConst(steps)) {
        const QList<QList<float>> segments = isolineCache.value(step);
        for (int v = 0; v < segments.size(); ++v) {
            const int entered = v < sorted.size() ? isolines.indexOf(sorted[v]) : v;
            const int broad = isolineColors.value(2 * entered, 0x000000);
            const int centre = isolineColors.value(2 * entered + 1, 0xffffff);
            for (int pass = 0; pass < 2; ++pass) {
                QPen pen{QColor::fromRgb(QRgb(pass == 0 ? broad : centre))};
                pen.setWidthF(pass == 0 ? isolineWidth : 0.4 * isolineWidth);
                pen.setCapStyle(Qt::RoundCap);
                painter.setPen(pen);
                const QList<float>& s = segments[v];
                QVector<QLine> lines;
                lines.reserve(s.size() / 4);
                for (int i = 0; i + 3 < s.size(); i += 4)
                    lines.append(QLine(int(std::floor((s[i] - left) * sx)), int(std::floor((bottom - s[i + 1]) * sy)),
                                       int(std::floor((s[i + 2] - left) * sx)), int(std::floor((bottom - s[i + 3]) * sy))));
                painter.drawLines(lines);
            }
        }
    }
}

void ImageHandler::drawScale(QImage* image)
{
    if (!lengthScaleActive || !image)
        return;
    const int axis = lengthScaleVertical ? verticalAxis() : horizontalAxis();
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
    double basis = lengthScaleRatio * exportRatio;
    if (3 * basis > A)
        basis = A / 3.0;
    const double T = std::min<double>(Q, basis);
    if (T < 1)
        return;

    auto roundDown = [](qint64 len) {
        const qint64 p = qint64(std::pow(10.0, std::floor(std::log10(double(len)))));
        return p > 0 ? len / p * p : len;
    };
    bool nano = false;
    qint64 length;
    double W;
    if (lengthScaleFixed) {
        nano = lengthScaleSize < 0;
        length = std::abs(qint64(lengthScaleSize));
        W = std::floor(double(length) * P / N / u / (nano ? 1000.0 : 1.0));
    } else {
        length = qint64(float(3 * int(T)) * float(N) * u) / P;
        if (length >= 1) {
            length = roundDown(length);
            lengthScaleSize = int(length);
            W = std::floor(double(length) * P / N / u);
        } else {
            nano = true;
            length = qint64(float(3 * int(T)) * float(N) * u * 1000.0f) / P;
            if (length < 1)
                return; // below one nanometre: no bar to draw
            length = roundDown(length);
            lengthScaleSize = -int(length);
            W = std::floor(double(length) * P / N / u / 1000.0);
        }
    }
    const int limit = lengthScaleVertical ? B : R;
    if (1.1 * W > limit) {
        const double fitted = std::floor(limit / 1.1) + 2;
        if (W > 0)
            lengthScaleSize = int(std::floor(double(lengthScaleSize) * fitted / W));
        length = std::abs(qint64(lengthScaleSize));
        W = fitted;
    }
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
        painter.drawLine(QPointF(R - 0.05 * W, B - 0.44 * T), QPointF(R - 0.05 * W, B - 0.89 * T));
        painter.drawLine(QPointF(R - 0.05 * W, B - 0.67 * T), QPointF(R - 1.05 * W, B - 0.67 * T));
        painter.drawLine(QPointF(R - 1.05 * W, B - 0.44 * T), QPointF(R - 1.05 * W, B - 0.89 * T));
        painter.drawText(QRectF(R - 1.05 * W, B - 0.67 * T, W, 0.67 * T), Qt::AlignCenter, label);
    } else {
        // The same figure turned upward: the bar runs along x = R - 0.67 T.
        painter.translate(R, B);
        painter.rotate(-90);
        painter.drawLine(QPointF(0.05 * W, -0.44 * T), QPointF(0.05 * W, -0.89 * T));
        painter.drawLine(QPointF(0.05 * W, -0.67 * T), QPointF(1.05 * W, -0.67 * T));
        painter.drawLine(QPointF(1.05 * W, -0.44 * T), QPointF(1.05 * W, -0.89 * T));
        painter.drawText(QRectF(0.05 * W, -0.67 * T, W, 0.67 * T), Qt::AlignCenter, label);
    }
}

QList<QList<float>> ImageHandler::getIsolineValues(QList<float> values, bool visibleOnly)
{
    return isolineValues(values, visibleOnly, getTimestepMod());
}

QList<QList<float>> ImageHandler::isolineValues(const QList<float>& values, bool visibleOnly, const QList<int>& offsets)
{
    Locker locker(&formulaLock);
    const QSize own = getDimensions2D();
    const QSize iso = getDimensions2DIso();
    const int nh = std::min(own.width(), iso.width()) - 1;
    const int nv = std::min(own.height(), iso.height()) - 1;
    IsolineGrid grid;
    if (visibleOnly) {
        // The region counts cells of the repeated plane; a repeated axis is computed whole,
        // so a view into any copy gets its segments through the tiles.
        const QRect region = getRegion(false);
        const bool wholeH = repeat[horizontalAxis()] > 1, wholeV = repeat[verticalAxis()] > 1;
        grid.hStart = wholeH ? 0 : std::max(region.left(), 0);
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
    if (isolineDataset < 0) {
        fetchStep(timestep, offsets, nullptr, nullptr, false, &step);
    } else if (Dataset* source = datasets.value(isolineDataset)) {
        single = Cache::getElement(source, timestep + offsets.value(isolineDataset));
    }
    const QList<CacheElement*>& elements = step.operands;
    if (elements.isEmpty() && !single) {
        KVMessagebox::post(MessageSink::Warning, QStringLiteral("Value calculation impossible"),
                           QStringLiteral("A dataset element is invalid an cannot be accessed."));
        return {};
    }
    if (!elements.isEmpty())
        bindTime(timestep);

    const int hAxis = horizontalAxis(), vAxis = verticalAxis();
    const int width = grid.hEnd - grid.hStart + 1, height = grid.vEnd - grid.vStart + 1;
    grid.values.resize(size_t(width) * size_t(height));
    int cell[3];
    cell[constDimension] = depth;
    for (int v = 0; v < height; ++v) {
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
    if (single)
        single->release();
    step.release();

    grid.repeatH = repeat[hAxis];
    grid.repeatV = repeat[vAxis];
    grid.mirrorH = mirror[hAxis];
    grid.mirrorV = mirror[vAxis];
    grid.planeW = own.width();
    grid.planeH = own.height();
    return IsolineContour::compute(values, grid);
}

// ---- Point values ----

float ImageHandler::getCachedValue(double px, double py, float* vectorH, float* vectorV, bool* vectorValid,
                                   bool* available)
{
    if (vectorValid)
        *vectorValid = false;
    if (available)
        *available = true;
    // The GUI thread only tries the locks and reads steps held in memory: a render or a read
    // from disk would freeze it. Its value then comes with the next paint.
    const bool gui = onGuiThread();
    auto notAvailable = [available]() {
        if (available)
            *available = false;
        return nanValue;
    };
    Dataset* first = getDataset();
    if (!first || timestep < 0 || timestep >= first->getElementCount())
        return 0;
    const QPoint offset = viewportOffset();
    const double u = px - offset.x(), v = py - offset.y();
    if (u == std::floor(u) && v == std::floor(v)) {
        // A loader that holds the lock may be reallocating the cache: then evaluate instead.
        if (tryLock(&imageLock)) {
            const int iw = imageSize.width(), ih = imageSize.height();
            if (u < 0 || v < 0 || u >= iw || v >= ih) {
                unlock(&imageLock);
                return 0;
            }
            if (cacheValid && valueCache && qint64(iw) * ih <= valueCacheSize) {
                const int x = int(u), y = int(v);
                if (vectorValuesX && vectorH) {
                    qint64 index = qint64(y) * iw + x;
                    qint64 entries = qint64(iw) * ih;
                    if (vectorClassic) {
                        const int k = std::max(1, int(vectorGrid * exportRatio));
                        index = qint64(y / k) * vectorCols + x / k;
                        entries = qint64(vectorCols) * vectorRows;
                    }
                    if (index < entries) {
                        *vectorH = vectorValuesX[size_t(index)];
                        if (vectorV && vectorValuesZ)
                            *vectorV = vectorValuesZ[size_t(index)];
                        if (vectorValid)
                            *vectorValid = true;
                    }
                }
                const float value = valueCache[size_t(qint64(y) * iw + x)];
                if (!gui) {
                    Locker formula(&formulaLock);
                    bindTime(timestep);
                } else if (tryLock(&formulaLock)) {
                    bindTime(timestep);
                    unlock(&formulaLock);
                }
                unlock(&imageLock);
                return value;
            }
            unlock(&imageLock);
        } else if (gui) {
            return notAvailable();
        }
    }
    std::unique_ptr<Locker> formula;
    if (!gui)
        formula = std::make_unique<Locker>(&formulaLock);
    else if (!tryLock(&formulaLock))
        return notAvailable();
    struct Unlock
    {
        QMutex* mutex;
        ~Unlock()
        {
            if (mutex)
                unlock(mutex);
        }
    } release{gui ? &formulaLock : nullptr};
    bindTime(timestep);
    StepElements step;
    if (!fetchStep(timestep, getTimestepMod(), nullptr, nullptr, gui, &step))
        return gui ? notAvailable() : 0.0f;
    if (!noImage) {
        int c[3];
        getDatasetCoordinates(px, py, c, true, true, false);
        if (c[0] >= 0 && c[1] >= 0 && c[2] >= 0)
            fillValues(&step.operands, c[0], c[1], c[2]);
    }
    step.release();
    return float(evaluate());
}
