/*
 * Builds four checkable, mutually exclusive actions and turns a trigger of each into one global
 * draw mode. The constructor creates the actions, puts them in an exclusive group and connects
 * each to a slot that calls Globals::setDrawMode. No mode is stored here: the checked action is
 * what the user sees, while the value that takes effect lives in Globals.
 */
#include "mousepointer.h"

#include "globals.h"
#include "hotkeyaction.h"
#include "icons.h"

#include <QActionGroup>

MousePointer* MousePointer::getInstance()
{
    // Lives as long as the process: the actions sit in menus and tool bars until the end.
    static MousePointer* instance = new MousePointer();
    return instance;
}

MousePointer::MousePointer()
{
    // Each action becomes a child of this object. Exclusivity in the group works on the checked
    // state, so the action has to be checkable.
    auto make = [this](const QString& icon, const QString& label, const QString& chord, const QString& tip) {
        auto* action = new HotkeyAction(QIcon(icon), label, chord, this);
        action->setCheckable(true);
        action->setToolTip(tip);
        return action;
    };
    zoomAct = make(g_cursor_16_icon, QStringLiteral("Zoom and move"), QStringLiteral("m+z"),
                   tr("Zoom in on a dataset by drawing a rectangle, zoom out by clicking. Hold ctrl and drag to "
                      "move inside a dataset."));
    pointsAct = make(g_draw_point_16_icon, QStringLiteral("Points and lines (Virtual EDX)"), QStringLiteral("m+p"),
                     tr("Pick a point by clicking or dragging. Hold ctrl to dock to other points. Double click to "
                        "delete a point."));
    anchorAct = make(g_anchor_16_icon, QStringLiteral("Anchor label"), QStringLiteral("m+a"),
                     tr("Anchor an adjustable label. Drag label or arrow tip to move. Double click label or arrow "
                        "tip to edit or remove anchor."));
    colorAct = make(g_color_16_icon, QStringLiteral("Color scale min/max rectangle"), QStringLiteral("m+c"),
                    tr("Draw a rectangle to adapt min and max values from the selected area, and use them as "
                       "boundaries of the color scale."));
    // setChecked does not emit triggered, so this marks the action without calling
    // releaseCursorSlot; the mode in Globals is left as it is.
    zoomAct->setChecked(true);
    group = new QActionGroup(this);
    group->setExclusive(true);
    for (HotkeyAction* action : {zoomAct, colorAct, pointsAct, anchorAct})
        group->addAction(action);
    // triggered also fires when the user picks the action that is already checked, which then just
    // sets the same mode again.
    connect(zoomAct, &QAction::triggered, this, &MousePointer::releaseCursorSlot);
    connect(pointsAct, &QAction::triggered, this, &MousePointer::drawPointSlot);
    connect(anchorAct, &QAction::triggered, this, &MousePointer::anchorSlot);
    connect(colorAct, &QAction::triggered, this, &MousePointer::colorSlot);
}

void MousePointer::releaseCursorSlot()
{
    Globals::setDrawMode(Globals::ZoomAndMove);
}

void MousePointer::drawPointSlot()
{
    Globals::setDrawMode(Globals::PlacePoints);
}

void MousePointer::anchorSlot()
{
    Globals::setDrawMode(Globals::PlaceAnchors);
}

void MousePointer::colorSlot()
{
    Globals::setDrawMode(Globals::DrawColorScale);
}
