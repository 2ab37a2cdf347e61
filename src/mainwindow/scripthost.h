#ifndef SCRIPTHOST_H
#define SCRIPTHOST_H

#include <QString>
#include <QStringList>

// What the main window needs of the scripting layer, which implements it and installs it at
// start-up; the main window includes no scripting header. Without a host, script actions do
// nothing and recorded lines are the words joined by spaces.
class ScriptHost
{
public:
    virtual ~ScriptHost() = default;

    // 0 the start-up script, 1 to 10 the custom scripts; with skipEmpty a file of less than
    // 2 bytes runs nothing.
    virtual void runDefaultScript(int index, bool skipEmpty) = 0;
    // Loads a script file into a console and runs it; the console shows only with show.
    virtual void runScriptFile(const QString& path, bool show) = 0;
    // Passes the custom scripts' display names on to the main window's menu.
    virtual void updateScriptNames() = 0;
    // The dialog of the custom scripts.
    virtual void openScriptSettings() = 0;
    // A new, empty console.
    virtual void openConsole() = 0;
    // One recorded line that replays to exactly these words.
    virtual QString recordLine(const QStringList& words) const = 0;

    // The installed host, or one that does nothing.
    static ScriptHost& instance();
    // Not owned; null uninstalls.
    static void install(ScriptHost* host) { current = host; }

private:
    static ScriptHost* current;
};

#endif // SCRIPTHOST_H
