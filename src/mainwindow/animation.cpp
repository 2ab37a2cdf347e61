#include "animation.h"

#include "hotkeyaction.h"
#include "icons.h"

int Animation::animationTime = 500;

Animation::Animation()
{
    auto make = [this](const QString& icon, const QString& label, const QString& chord, const QString& tip) {
        auto* action = icon.isEmpty() ? new HotkeyAction(label, chord, this)
                                      : new HotkeyAction(QIcon(icon), label, chord, this);
        if (!tip.isEmpty())
            action->setToolTip(tip);
        return action;
    };
    firstStepAct = make(g_firststep_16_icon, QStringLiteral("First step"), QStringLiteral("a+f"), tr("Goto first step"));
    firstStepKeyAct = make(QString(), QStringLiteral("First step"), QStringLiteral("Pos1"), QString());
    backwardAct = make(g_backward_16_icon, QStringLiteral("Previous step"), QStringLiteral("a+p"),
                       tr("Goto previous step"));
    backwardKeyAct = make(QString(), QStringLiteral("Previous step"), QStringLiteral("PgUp"), QString());
    playAct = make(g_play_16_icon, QStringLiteral("Start/stop animation"), QStringLiteral("a+s"),
                   tr("Start/stop animation"));
    forwardAct = make(g_forward_16_icon, QStringLiteral("Next step"), QStringLiteral("a+n"), tr("Next step"));
    forwardKeyAct = make(QString(), QStringLiteral("Next step"), QStringLiteral("PgDw"), QString());
    lastStepAct = make(g_laststep_16_icon, QStringLiteral("Last step"), QStringLiteral("a+l"), tr("Goto last step"));
    lastStepKeyAct = make(QString(), QStringLiteral("Last step"), QStringLiteral("End"), QString());

    for (HotkeyAction* action : {firstStepAct, firstStepKeyAct})
        connect(action, &QAction::triggered, this, &Animation::firstStepSlot);
    for (HotkeyAction* action : {backwardAct, backwardKeyAct})
        connect(action, &QAction::triggered, this, &Animation::backwardSlot);
    connect(playAct, &QAction::triggered, this, &Animation::playSlot);
    for (HotkeyAction* action : {forwardAct, forwardKeyAct})
        connect(action, &QAction::triggered, this, &Animation::forwardSlot);
    for (HotkeyAction* action : {lastStepAct, lastStepKeyAct})
        connect(action, &QAction::triggered, this, &Animation::lastStepSlot);
}

// Stepping through time comes with the animation tool bar's own logic.
void Animation::firstStepSlot() {}
void Animation::backwardSlot() {}
void Animation::playSlot() {}
void Animation::forwardSlot() {}
void Animation::lastStepSlot() {}

void Animation::slotTimeIds()
{
    idMode = !idMode;
}

void Animation::timeSelectedSlot(const QString&) {}
