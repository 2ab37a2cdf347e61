#ifndef IMAGEHANDLERPRIVATE_H
#define IMAGEHANDLERPRIVATE_H

// What the files of ImageHandler share and nobody else sees: small helpers and the
// per-render copies of settings and elements.

#include "imagehandler.h"
#include "dataset.h"

#include <QCoreApplication>
#include <QThread>

#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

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
