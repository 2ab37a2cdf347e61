#ifndef HOTKEYACTION_H
#define HOTKEYACTION_H

#include <QAction>
#include <QIcon>
#include <QList>
#include <QString>
#include <QStringList>

// An action reached by a chord of single keys typed one after another ("e+d+h"),
// not by a Qt key sequence; menus show the chord in their shortcut column.
// Every one made takes part in chord matching of the main window.
class HotkeyAction : public QAction
{
    Q_OBJECT

public:
    HotkeyAction(const QIcon& icon, const QString& label, const QString& chord, QObject* parent);
    HotkeyAction(const QString& label, const QString& chord, QObject* parent);

    QString getKey() const { return chord; }
    // Relabels the action; the chord stays.
    void setText(const QString& label);

    static QString displayText(const QString& label, const QString& chord);

private:
    const QString chord;
};

// The registered chords and the matching of typed keys against them; no widgets involved.
class HotkeyChords
{
public:
    void add(const QString& chord, QAction* action);
    // Appends key to the chain and fires the first action whose chord the chain then equals,
    // if it is usable. A fired chord gives back its last key, so the prefix stays for the next.
    void push(QString& chain, const QString& key) const;

    // Typed chords reach only what a click could reach: an enabled action whose menus and
    // tool bars are enabled too.
    static bool usable(const QAction* action);
    // Esc and Space drop the chain instead of joining it.
    static bool cancels(const QString& key);
    // The navigation keys end the chain whether or not they matched.
    static bool endsChain(const QString& key);

    const QStringList& chords() const { return chordList; }
    const QList<QAction*>& actions() const { return actionList; }

private:
    QStringList chordList;
    QList<QAction*> actionList;
};

#endif // HOTKEYACTION_H
