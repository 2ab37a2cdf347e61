#ifndef SCRIPTEDITOR_H
#define SCRIPTEDITOR_H

#include <QMap>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

class LineNumberArea;
class QListWidget;
class QListWidgetItem;
class QPaintEvent;
class QResizeEvent;
class QTextEdit;
class QVBoxLayout;

// The text area of the scripting console: a help line above, the completion list beside it,
// and a gutter with line numbers coloured by the run mark of each line.
class ScriptEditor : public QPlainTextEdit
{
    Q_OBJECT

public:
    enum Mark { None = 0, Running = 1, Done = 2, Failed = 3 };

    ScriptEditor();

    // Holds the help line and, below it, the editor beside the completion list.
    QVBoxLayout* getLayout() const { return layout; }
    QTextEdit* getHelpLine() const { return helpLine; }
    QListWidget* getCompletionList() const { return completionList; }

    // line -1 removes every mark; otherwise stores state for that line. Repaints at once,
    // because a run keeps the event loop from doing it.
    void setExec(int line, int state);
    int getExec(int line) const { return marks.value(line, None); }

    void setCurrentWord(const QString& word, int charInWord);

    int lineNumberAreaWidth() const;
    void lineNumberAreaPaintEvent(QPaintEvent* event);

protected:
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateLineNumberAreaWidth(int newBlockCount);
    void updateLineNumberArea(const QRect& rect, int dy);

private:
    QVBoxLayout* layout = nullptr;
    QTextEdit* helpLine = nullptr;
    QListWidget* completionList = nullptr;
    LineNumberArea* lineNumberArea = nullptr;
    QMap<int, int> marks;
    QString currentWord;
    int currentCharInWord = 0;
};

class LineNumberArea : public QWidget
{
    Q_OBJECT

public:
    explicit LineNumberArea(ScriptEditor* editor);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ScriptEditor* editor;
};

#endif // SCRIPTEDITOR_H
