/*
 * Returns a script line unchanged if it splits into the expected words and can be replayed, else
 * as a # comment.
 */
#include "recordedline.h"

#include "scriptinterpreter.h"

QString recordedLine(const QString& line, const QStringList& words)
{
    if (ScriptInterpreter::split(line, true) == words && ScriptInterpreter::replays(line))
        return line;
    QString comment = QLatin1Char('#') + line;
    // Line breaks become spaces, as text after a break would no longer belong to the comment.
    comment.replace(QLatin1Char('\r'), QLatin1Char(' '));
    comment.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return comment;
}
