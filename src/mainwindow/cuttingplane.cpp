#include "cuttingplane.h"

#include "hotkeyaction.h"
#include "icons.h"

#include <QComboBox>
#include <QSpinBox>

CuttingPlane::CuttingPlane()
    : planeBox(new QComboBox())
    , depthBox(new QSpinBox())
{
    planeBox->addItems({QStringLiteral("XZ"), QStringLiteral("XY"), QStringLiteral("YZ")});
    depthBox->setMinimum(1);
    depthBox->setValue(1);
    depthBox->setToolTip(tr("Depth of the cutting plane"));

    auto make = [this](const QString& icon, const QString& label, const QString& chord, const QString& tip) {
        auto* action = icon.isEmpty() ? new HotkeyAction(label, chord, this)
                                      : new HotkeyAction(QIcon(icon), label, chord, this);
        action->setToolTip(tip);
        return action;
    };
    upAct = make(g_arrow_up_16_icon, QStringLiteral("Cutting plane up"), QStringLiteral("3+u"),
                 tr("Cutting plane up"));
    downAct = make(g_arrow_down_16_icon, QStringLiteral("Cutting plane down"), QStringLiteral("3+d"),
                   tr("Cutting plane down"));
    xyAct = make(g_cutting_xy_icon, QStringLiteral("XY cutting plane"), QStringLiteral("3+z"),
                 tr("Cutting plane for XY area"));
    xzAct = make(g_cutting_xz_icon, QStringLiteral("XZ cutting plane"), QStringLiteral("3+y"),
                 tr("Cutting plane for XZ area"));
    yzAct = make(g_cutting_yz_icon, QStringLiteral("YZ cutting plane"), QStringLiteral("3+x"),
                 tr("Cutting plane for YZ area"));
    to2DAct = make(QString(), QStringLiteral("to 2D"), QString(), tr("3D TO 2D"));

    connect(planeBox, &QComboBox::textActivated, this, &CuttingPlane::planeViewSlot);
    connect(upAct, &QAction::triggered, this, &CuttingPlane::cuttingPlaneUpSlot);
    connect(downAct, &QAction::triggered, this, &CuttingPlane::cuttingPlaneDownSlot);
    connect(xyAct, &QAction::triggered, this, &CuttingPlane::xyPlaneSlot);
    connect(xzAct, &QAction::triggered, this, &CuttingPlane::xzPlaneSlot);
    connect(yzAct, &QAction::triggered, this, &CuttingPlane::yzPlaneSlot);
    connect(to2DAct, &QAction::triggered, this, &CuttingPlane::threeD2twoDSlot);
    connect(depthBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &CuttingPlane::cuttingPlaneChanged);
}

void CuttingPlane::setMin(int minimum)
{
    depthBox->setMinimum(minimum);
}

// The plane and depth of the group's windows are not changed from here yet.
void CuttingPlane::cuttingPlaneChanged(int) {}
void CuttingPlane::planeViewSlot(const QString&) {}

void CuttingPlane::xyPlaneSlot()
{
    planeViewSlot(QStringLiteral("XY"));
}

void CuttingPlane::xzPlaneSlot()
{
    planeViewSlot(QStringLiteral("XZ"));
}

void CuttingPlane::yzPlaneSlot()
{
    planeViewSlot(QStringLiteral("YZ"));
}

void CuttingPlane::cuttingPlaneUpSlot() {}
void CuttingPlane::cuttingPlaneDownSlot() {}
void CuttingPlane::threeD2twoDSlot() {}
