#ifndef SCRIPTTESTING_H
#define SCRIPTTESTING_H

#include "scriptinterpreter.h"

#include <QList>
#include <QString>
#include <QStringList>

// A script line run or checked as the console does: split with quotes stripped.
inline bool runScriptLine(const QString& line)
{
    const QStringList words = ScriptInterpreter::split(line, true);
    return ScriptInterpreter::exec(words.value(0), words.value(1), words.mid(2));
}

// The positions of the line's bad, missing and surplus arguments; empty when it passes.
inline QList<int> scriptLineErrors(const QString& line)
{
    const QStringList words = ScriptInterpreter::split(line, true);
    return ScriptInterpreter::test(words.value(0), words.value(1), words.mid(2));
}

#endif // SCRIPTTESTING_H
