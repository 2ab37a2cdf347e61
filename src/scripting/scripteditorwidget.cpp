#include "scripteditorwidget.h"

bool ScriptEditorWidget::active = true;
QList<ScriptLogConsole*> ScriptEditorWidget::logInstances;

ScriptLogConsole::~ScriptLogConsole()
{
    ScriptEditorWidget::stopRecording(this);
}

bool ScriptEditorWidget::logEnabled()
{
    return !logInstances.isEmpty();
}

void ScriptEditorWidget::logScript(const QString& line)
{
    if (!active)
        return;
    // A console may stop recording while it takes the line.
    const QList<ScriptLogConsole*> consoles = logInstances;
    for (ScriptLogConsole* console : consoles)
        console->appendLoggedLine(line);
}

void ScriptEditorWidget::startRecording(ScriptLogConsole* console)
{
    if (console && !logInstances.contains(console))
        logInstances.append(console);
}

void ScriptEditorWidget::stopRecording(ScriptLogConsole* console)
{
    logInstances.removeAll(console);
}

bool ScriptEditorWidget::isRecording(const ScriptLogConsole* console)
{
    return logInstances.contains(const_cast<ScriptLogConsole*>(console));
}
