#ifndef SCRIPTRECORDER_H
#define SCRIPTRECORDER_H

#include <QList>
#include <QString>

// Anything that can record command lines; the scripting console is one.
class ScriptLogConsole
{
public:
    virtual ~ScriptLogConsole();
    virtual void appendLoggedLine(const QString& line) = 0;
};

// Where every layer records the command equivalent of a user action; recording consoles
// register here. Used on the GUI thread only.
class ScriptRecorder
{
public:
    // Turns a line into the one that is recorded. The scripting layer installs the one that
    // keeps a line it could not run again as a comment; without a filter lines go as given.
    using LineFilter = QString (*)(const QString& line);

    // True while at least one console records; independent of active.
    static bool enabled();
    // Appends line to every recording console, in the order they started; dropped while
    // active is false.
    static void record(const QString& line);

    static void startRecording(ScriptLogConsole* console);
    static void stopRecording(ScriptLogConsole* console);
    static bool isRecording(const ScriptLogConsole* console);

    static void setLineFilter(LineFilter newFilter);
    static LineFilter lineFilter();

    // Compound actions clear it so that only their outer command is recorded.
    static bool active;
    static QList<ScriptLogConsole*> consoles;

private:
    static LineFilter filter;
};

#endif // SCRIPTRECORDER_H
