#ifndef SCRIPTEDITOR_H
#define SCRIPTEDITOR_H

#include <QPlainTextEdit>
#include <QString>
#include <QVector>
#include <QWidget>

class LineNumberArea;
class ScriptHighlighter;
class QListWidget;
class QKeyEvent;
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
    // because a run keeps the event loop from doing it, but at most every few hundredths of
    // a second, so that a run of quick lines is not slowed down by painting.
    void setExec(int line, int state);
    int getExec(int line) const { return line >= 0 && line < marks.size() ? int(marks.at(line)) : int(None); }
    // Paints the marks set since the last paint; the end of a run calls it.
    void showExec();

    void setCurrentWord(const QString& word, int charInWord);
    QString getCurrentWord() const { return currentWord; }
    void setFileCompletion(bool on) { fileCompletion = on; }
    ScriptHighlighter* getHighlighter() const { return highlighter; }

    int lineNumberAreaWidth() const;
    void lineNumberAreaPaintEvent(QPaintEvent* event);

public slots:
    // Inserts a completion; null completes from the whole list, as Tab does.
    void autoComplete(QListWidgetItem* item);

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private slots:
    void updateLineNumberAreaWidth(int newBlockCount);
    void updateLineNumberArea(const QRect& rect, int dy);
    void cursorPositionChangedSlot();

private:
    QVBoxLayout* layout = nullptr;
    QTextEdit* helpLine = nullptr;
    QListWidget* completionList = nullptr;
    LineNumberArea* lineNumberArea = nullptr;
    ScriptHighlighter* highlighter = nullptr;
    bool fileCompletion = false;
    QVector<quint8> marks;
    qint64 markPaint = -1; // ms of the coarse clock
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
