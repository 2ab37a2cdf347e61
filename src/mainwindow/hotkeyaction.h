#ifndef HOTKEYACTION_H
#define HOTKEYACTION_H

#include <QAction>
#include <QIcon>
#include <QString>

// An action reached by a chord of single keys typed one after another ("e+d+h"),
// not by a Qt key sequence; menus show the chord in their shortcut column.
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

#endif // HOTKEYACTION_H
