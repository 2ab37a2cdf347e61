/*
 * Offers one shared object whose getters hand out the actions it owns, and whose slots each switch
 * the global draw mode.
 */
#ifndef MOUSEPOINTER_H
#define MOUSEPOINTER_H

#include <QObject>

class HotkeyAction;
class QActionGroup;

// The four exclusive draw-mode actions of the mouse-pointer tool bar and menu.
class MousePointer : public QObject
{
    Q_OBJECT

public:
    static MousePointer* getInstance();

    HotkeyAction* getZoomAction() const { return zoomAct; }
    HotkeyAction* getPointsAction() const { return pointsAct; }
    HotkeyAction* getAnchorAction() const { return anchorAct; }
    HotkeyAction* getColorAction() const { return colorAct; }

public slots:
    void releaseCursorSlot();
    void drawPointSlot();
    void anchorSlot();
    void colorSlot();

private:
    // Private, so that getInstance is the way to the object and a second set of actions can't
    // arise.
    MousePointer();

    HotkeyAction* zoomAct = nullptr;
    HotkeyAction* pointsAct = nullptr;
    HotkeyAction* anchorAct = nullptr;
    HotkeyAction* colorAct = nullptr;
    QActionGroup* group = nullptr;
};

#endif // MOUSEPOINTER_H
