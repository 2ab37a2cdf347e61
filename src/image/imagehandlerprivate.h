#ifndef IMAGEHANDLERPRIVATE_H
#define IMAGEHANDLERPRIVATE_H

// What the files of ImageHandler share and nobody else sees: small helpers and the
// per-render copies of settings and elements.

#include "imagehandler.h"
#include "dataset.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace {
const float nanValue = std::numeric_limits<float>::quiet_NaN();

inline bool finiteValue(float v)
{
    return std::fabs(v) <= FLT_MAX;
}

// Orders a computed range and widens a single value, so the colour map gets an interval.
inline void orderRange(float& min, float& max)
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

// The range shown for the values' range min to max and the ends as set: a fixed end stays as set, and the
// pair is ordered as every render orders it.
inline void shownEnds(float& min, float& max, bool fixMin, float setMin, bool fixMax, float setMax)
{
    if (!fixMin && !fixMax)
        orderRange(min, max);
    if (fixMin)
        min = setMin;
    if (fixMax)
        max = setMax;
    orderRange(min, max);
}

struct Fit
{
    QRect displayed;
    QSize image;
};

inline bool onGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}
} // namespace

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
    QVector<double> colorMapStops;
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

struct ImageHandler::RangeKey
{
    int mode = 1;
    quint64 generation = 0; // of the datasets, grid, formula and step offsets
    std::string formula;
    QList<int> offsets;
    bool operationCell = true;
    std::vector<quint64> elements; // the steps read: an element id names what a step holds
    int step = -1;                 // the current step, where the mode reads it
    // Visible pixels only: the pixels and the cells each shows.
    QSize viewport;
    QSize image;
    QRect displayed;
    QRect requested;
    bool hide = false;
    int axis = -1;
    int depth = 0;
    int repeat[3] = {1, 1, 1};
    bool mirror[3] = {false, false, false};
    bool subpixel = false;

    bool operator==(const RangeKey& o) const
    {
        return mode == o.mode && generation == o.generation && formula == o.formula && offsets == o.offsets
            && operationCell == o.operationCell && elements == o.elements && step == o.step
            && viewport == o.viewport && image == o.image && displayed == o.displayed && requested == o.requested
            && hide == o.hide && axis == o.axis && depth == o.depth && std::equal(repeat, repeat + 3, o.repeat)
            && std::equal(mirror, mirror + 3, o.mirror) && subpixel == o.subpixel;
    }
};

struct ImageHandler::DataRange
{
    float min = FLT_MAX; // FLT_MAX and -FLT_MAX: no finite value
    float max = -FLT_MAX;
    bool complete = false; // every value read: the range may be kept
    bool forStep = false;  // the current step's whole grid, kept with that step
    bool forAll = false;   // every step's grids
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

#endif // IMAGEHANDLERPRIVATE_H
