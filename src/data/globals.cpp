/*
 * Keeps the draw mode, the last folder and the window host in static members, and finds the list
 * entry nearest to a time. A mode change may call the host and the script recorder, then is stored
 * and signalled through the one QObject instance.
 */
#include "globals.h"

#include "scriptrecorder.h"

#include <cmath>
#include <limits>

int Globals::iDrawMode = Globals::ZoomAndMove;
QString Globals::lastPath = QStringLiteral(".");
DrawModeHost* Globals::host = nullptr;

DrawModeHost::~DrawModeHost()
{
    // Another host may have been set since, so only the current one is cleared; destroying an old
    // host leaves its successor in place.
    if (Globals::drawModeHost() == this)
        Globals::setDrawModeHost(nullptr);
}

Globals* Globals::getInstance()
{
    // Lives as long as the program; receivers may outlast any owner we could give it.
    static Globals* const instance = new Globals;
    return instance;
}

int Globals::getDrawMode()
{
    return iDrawMode;
}

void Globals::setDrawMode(int mode)
{
    if (mode == PlacePoints && iDrawMode == PlacePoints)
    {
        if (host)
            host->clearDrawPointsOfActiveWindows();
        if (ScriptRecorder::enabled())
            ScriptRecorder::record(QStringLiteral("edx points"));
    }
    iDrawMode = mode;
    // Emitted on every call, even for an unchanged mode, and after the store, so a slot that calls
    // getDrawMode() sees the new value.
    emit getInstance()->drawModeChanged();
}

QString Globals::getLastPath()
{
    return lastPath;
}

void Globals::setLastPath(QString folder)
{
    lastPath = std::move(folder);
}

void Globals::setDrawModeHost(DrawModeHost* newHost)
{
    host = newHost;
}

DrawModeHost* Globals::drawModeHost()
{
    return host;
}

int Globals::nearestStep(const QList<float>& times, float t)
{
    return nearest(times, t, false);
}

int Globals::nearestStepNext(const QList<float>& times, float t)
{
    return nearest(times, t, true);
}

int Globals::nearest(const QList<float>& times, float t, bool lastOfEquals)
{
    if (times.isEmpty())
        return -1;
    // Every distance would be infinite or NaN; the first step is the only sensible answer.
    if (!std::isfinite(t))
        return 0;
    int best = 0;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (int i = 0; i < times.size(); ++i)
    {
        const float distance = std::fabs(t - times.at(i));
        // With times {1, 3, 3} and t = 2 every distance is 1: the strict test keeps index 0, while
        // lastOfEquals moves on to 2. A NaN entry passes neither test.
        if (distance < bestDistance || (lastOfEquals && distance == bestDistance))
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}
