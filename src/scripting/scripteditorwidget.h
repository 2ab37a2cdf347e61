#ifndef SCRIPTEDITORWIDGET_H
#define SCRIPTEDITORWIDGET_H

#include <QList>
#include <QString>

// Anything that can record command lines; the scripting console is one.
class ScriptLogConsole
{
public:
    virtual ~ScriptLogConsole();
    virtual void appendLoggedLine(const QString& line) = 0;
};

// The recording hook of the command language: every user action that has a command
// equivalent passes that command here. Called on the GUI thread.
class ScriptEditorWidget
{
public:
    // True while at least one console records; independent of active.
    static bool logEnabled();
    // Appends line to every recording console, in the order they started; dropped while
    // active is false.
    static void logScript(const QString& line);

    static void startRecording(ScriptLogConsole* console);
    static void stopRecording(ScriptLogConsole* console);
    static bool isRecording(const ScriptLogConsole* console);

    // Compound actions clear it so that only their outer command is recorded.
    static bool active;
    static QList<ScriptLogConsole*> logInstances;
};

#endif // SCRIPTEDITORWIDGET_H
