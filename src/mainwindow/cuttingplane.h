#ifndef CUTTINGPLANE_H
#define CUTTINGPLANE_H

#include <QMutex>
#include <QObject>

class HotkeyAction;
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
