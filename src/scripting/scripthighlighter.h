#ifndef SCRIPTHIGHLIGHTER_H
#define SCRIPTHIGHLIGHTER_H

#include <QColor>
#include <QFileInfoList>
#include <QString>
#include <QSyntaxHighlighter>
#include <QTextCharFormat>

class QListWidget;
class QTextDocument;
class QTextEdit;
class ScriptEditor;

// Colours each script line by checking it with the interpreter's own table; on the cursor's
// line it also fills the help line and the completion list.
class ScriptHighlighter : public QSyntaxHighlighter
{
    Q_OBJECT

public:
    static const QColor myDarkBlue;
    static const QColor myDarkGreen;
    static const QColor myLightRed;

    ScriptHighlighter(ScriptEditor* editor, QListWidget* list, QTextEdit* helpLine, QTextDocument* document);

    // The help line's rich text of the line highlighted last with the cursor in it.
    QString helpText() const { return help; }

protected:
    void highlightBlock(const QString& text) override;

private:
    // Word colours, then the same on the error background, then the background alone.
    enum Colour { Known, Accepted, Comment, Failing };

    void addFileNames(const QString& prefix);

    ScriptEditor* editor;
    QListWidget* list;
    QTextEdit* helpLine;
    QString help;
    QTextCharFormat formats[2 * Failing + 1];
    // A folder is listed once while the typed prefix stays in it, not on every key.
    bool listed = false;
    QString listedFolder;
    QFileInfoList listedEntries;
};

#endif // SCRIPTHIGHLIGHTER_H
