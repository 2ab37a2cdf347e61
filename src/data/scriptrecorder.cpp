/*
 * Passes a command line once through the optional filter and hands the result to the registered
 * consoles. Flag, filter and console list are static, so one set serves the whole program, and a
 * console's destructor takes it off the list.
 */
#include "scriptrecorder.h"

bool ScriptRecorder::active = true;
QList<ScriptLogConsole*> ScriptRecorder::consoles;
ScriptRecorder::LineFilter ScriptRecorder::filter = nullptr;

ScriptLogConsole::~ScriptLogConsole()
{
    ScriptRecorder::stopRecording(this);
}

bool ScriptRecorder::enabled()
{
    return !consoles.isEmpty();
}

void ScriptRecorder::record(const QString& line)
{
    if (!active || consoles.isEmpty())
        return;
    const QString recorded = filter ? filter(line) : line;
    // A console may stop recording while it takes the line.
    const QList<ScriptLogConsole*> receivers = consoles;
    for (ScriptLogConsole* console : receivers)
        console->appendLoggedLine(recorded);
}

void ScriptRecorder::startRecording(ScriptLogConsole* console)
{
    // Null and repeated registrations are dropped, since a console listed twice would get each
    // line twice.
    if (console && !consoles.contains(console))
        consoles.append(console);
}

void ScriptRecorder::stopRecording(ScriptLogConsole* console)
{
    consoles.removeAll(console);
}

bool ScriptRecorder::isRecording(const ScriptLogConsole* console)
{
    return consoles.contains(const_cast<ScriptLogConsole*>(console));
}

void ScriptRecorder::setLineFilter(LineFilter newFilter)
{
    filter = newFilter;
}

ScriptRecorder::LineFilter ScriptRecorder::lineFilter()
{
    return filter;
}
