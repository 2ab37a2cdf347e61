#include "hotkeyaction.h"

#include "mainwindow.h"

#include <QWidget>

#include <algorithm>

HotkeyAction::HotkeyAction(const QIcon& icon, const QString& label, const QString& chord, QObject* parent)
    : QAction(icon, displayText(label, chord), parent)
    , chord(chord)
{
    MainWindow::getInstance()->addHotkey(this);
}

HotkeyAction::HotkeyAction(const QString& label, const QString& chord, QObject* parent)
    : QAction(displayText(label, chord), parent)
    , chord(chord)
{
    MainWindow::getInstance()->addHotkey(this);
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

void HotkeyChords::add(const QString& chord, QAction* action)
{
    chordList.append(chord);
    actionList.append(action);
}

void HotkeyChords::push(QString& chain, const QString& key) const
{
    if (!chain.isEmpty())
        chain += QLatin1Char('+');
    chain += key;
    const QString typed = chain;
    // An empty chord is for menus only; the first action with the typed chord wins.
    const int found = typed.isEmpty() ? -1 : int(chordList.indexOf(typed));
    if (found < 0)
        return;
    // A greyed chord is used up like a fired one, so the prefix stays for the next.
    QAction* action = actionList.at(found);
    if (usable(action))
        action->activate(QAction::Trigger);
    // An action may run the event loop for long (an animation): a time-out or Esc meanwhile
    // has dropped the chain, and keys typed since belong to it.
    if (chain == typed)
        chain = typed.left(std::max(0, int(typed.lastIndexOf(QLatin1Char('+')))));
}

bool HotkeyChords::usable(const QAction* action)
{
    if (!action->isEnabled())
        return false;
    // A disabled menu or tool bar also disables the menus and buttons inside it.
    const QList<QWidget*> holders = action->associatedWidgets();
    return std::all_of(holders.begin(), holders.end(), [](const QWidget* holder) { return holder->isEnabled(); });
}

bool HotkeyChords::cancels(const QString& key)
{
    return key == QLatin1String("Esc") || key == QLatin1String("Space");
}

bool HotkeyChords::endsChain(const QString& key)
{
    return key == QLatin1String("Pos1") || key == QLatin1String("PgDw") || key == QLatin1String("PgUp")
        || key == QLatin1String("End");
}
