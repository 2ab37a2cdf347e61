#ifndef RECORDEDLINE_H
#define RECORDEDLINE_H

#include <QString>
#include <QStringList>

// The line as the dialogs write it, or a comment when it would not read back as the words
// it was built from (a double quote in a text, a value the command refuses).
QString recordedLine(const QString& line, const QStringList& words);

#endif // RECORDEDLINE_H
