#include "hotkeyaction.h"

HotkeyAction::HotkeyAction(const QIcon& icon, const QString& label, const QString& chord, QObject* parent)
    : QAction(icon, displayText(label, chord), parent)
    , chord(chord)
{
}

HotkeyAction::HotkeyAction(const QString& label, const QString& chord, QObject* parent)
    : QAction(displayText(label, chord), parent)
    , chord(chord)
{
}

void HotkeyAction::setText(const QString& label)
{
    QAction::setText(displayText(label, chord));
}

QString HotkeyAction::displayText(const QString& label, const QString& chord)
{
    // Menus put what follows the tab into their shortcut column.
    return QStringLiteral("%1\t[%2]").arg(label, chord);
}
