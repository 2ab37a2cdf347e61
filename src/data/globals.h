#ifndef GLOBALS_H
#define GLOBALS_H

#include <QList>
#include <QObject>
#include <QString>

// What the draw mode needs from the windows; the main window implements it.
class DrawModeHost
{
public:
    virtual ~DrawModeHost();
    virtual void clearDrawPointsOfActiveWindows() = 0;
};

// Program-wide state shared by every window.
class Globals : public QObject
{
    Q_OBJECT
public:
    enum DrawMode
    {
        ZoomAndMove = 0,
        PlacePoints = 1, // virtual-EDX points and lines
        PlaceAnchors = 2,
        DrawColorScale = 3,
    };

    static Globals* getInstance();

    static int getDrawMode();
    // Choosing point placement again starts a fresh set of points.
    static void setDrawMode(int mode);
    static QString getLastPath();
    static void setLastPath(QString folder);

    // Null: no windows to clear. The host leaves by itself when destroyed.
    static void setDrawModeHost(DrawModeHost* host);
    static DrawModeHost* drawModeHost();

    // Index of the entry nearest to t; -1 only for an empty list. Of equally near
    // entries nearestStep picks the first, nearestStepNext the last.
    static int nearestStep(const QList<float>& times, float t);
    static int nearestStepNext(const QList<float>& times, float t);

    static int iDrawMode;
    static QString lastPath;

Q_SIGNALS:
    void drawModeChanged();

private:
    Globals() = default;
    static int nearest(const QList<float>& times, float t, bool lastOfEquals);
    static DrawModeHost* host;
};

#endif // GLOBALS_H
