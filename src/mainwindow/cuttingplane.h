#ifndef CUTTINGPLANE_H
#define CUTTINGPLANE_H

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class HotkeyAction;
class ImageWidget;
class QComboBox;
class QSpinBox;

// Plane and depth controls that act on the current group's windows together.
class CuttingPlane : public QObject
{
    Q_OBJECT

public:
    CuttingPlane();

    // Taken over by the tool bar that shows them.
    QComboBox* getPlaneBox() const { return planeBox; }
    QSpinBox* getDepthBox() const { return depthBox; }
    HotkeyAction* getUpAction() const { return upAct; }
    HotkeyAction* getDownAction() const { return downAct; }
    HotkeyAction* getXYAction() const { return xyAct; }
    HotkeyAction* getXZAction() const { return xzAct; }
    HotkeyAction* getYZAction() const { return yzAct; }
    HotkeyAction* getTo2DAction() const { return to2DAct; }

    void setMin(int minimum);
    // Shows depth (from 1) in the depth box, its range that of the group, and moves no window.
    void showDepth(int depth);

    // Writes one legacy VTK file per plane, named after the chosen name with "_k.vtk".
    // counts: n_p, n_c, n_q; cellSizes: dx, dy, dz in centimetres.
    void threeD2twoD(const QString& path, const QString& typeKey, const QList<QVector<float>>& planes,
                     const int* counts, const float* cellSizes, const QList<float>& times);

    // Asks for the base name of the reduction's files; empty when cancelled. The file dialog
    // by default; tests put their own answer here.
    using SaveNameChooser = std::function<QString(const QString& title, const QString& start, const QString& filter)>;
    static SaveNameChooser saveNameChooser;

public slots:
    void cuttingPlaneChanged(int depth);
    void planeViewSlot(const QString& plane);
    void xyPlaneSlot();
    void xzPlaneSlot();
    void yzPlaneSlot();
    void cuttingPlaneUpSlot();
    void cuttingPlaneDownSlot();
    void threeD2twoDSlot();

private:
    // The most planes along its constant axis among the windows.
    static int largestDepth(const QList<ImageWidget*>& windows);
    // The plane of the window summed along its constant axis, one per step in step order;
    // false when a step could not be read.
    static bool sumPlanes(ImageWidget* window, QList<QVector<float>>* planes, int counts[3]);
    static QString askSaveName(const QString& start);

    QComboBox* planeBox = nullptr;
    QSpinBox* depthBox = nullptr;
    QMutex reductionMutex;
    HotkeyAction* upAct = nullptr;
    HotkeyAction* downAct = nullptr;
    HotkeyAction* xyAct = nullptr;
    HotkeyAction* xzAct = nullptr;
    HotkeyAction* yzAct = nullptr;
    HotkeyAction* to2DAct = nullptr;
};

#endif // CUTTINGPLANE_H
