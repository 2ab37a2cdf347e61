/*
 * A plain-text editor for scripts with completion, line numbers and marks for the state of
 * executed lines. Each cursor move makes the highlighter process the current block again; it is
 * handed the completion list and the help line for this. autoComplete() replaces the word last
 * reported through setCurrentWord(), so that word and the list must match the cursor. setExec()
 * stores a state per line, and the line number area draws it by calling back into the editor.
 */
#include "scripteditor.h"

#include "scripthighlighter.h"
#include "scriptinterpreter.h"

#include <QKeyEvent>
#include <QListWidget>
#include <QPainter>
#include <QSplitter>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

#include <ctime>

namespace {

// Read twice per script line; the coarse clock costs a fraction of the precise one.
qint64 coarseMilliseconds()
{
    timespec now{};
    // The clock is monotonic, so changes to the system time cannot upset the intervals; only
    // differences between two readings mean anything.
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

} // namespace

// Builds the help line and a splitter that holds this editor beside the completion list, and puts
// both into a layout. No widget gets that layout here; whoever embeds the editor has to install
// it.
ScriptEditor::ScriptEditor()
{
    layout = new QVBoxLayout();

    QFont fixed = font();
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFamily(fixed.defaultFamily());
    setFont(fixed);

    helpLine = new QTextEdit();
    helpLine->setTextInteractionFlags(Qt::NoTextInteraction);
    helpLine->setFont(fixed);
    helpLine->setFixedHeight(2 * QFontMetrics(fixed).lineSpacing() + 14);
    layout->addWidget(helpLine);

    completionList = new QListWidget();
    completionList->setFont(fixed);
    // Wide enough for the longest word the table can offer.
    int longest = 0;
    for (const QString& command : ScriptInterpreter::commands()) {
        longest = qMax(longest, command.size());
        for (const QString& sub : ScriptInterpreter::args(command)) {
            longest = qMax(longest, sub.size());
            for (const QStringList& entry : ScriptInterpreter::args(command, sub))
                for (int a = 1; a < entry.size(); ++a)
                    longest = qMax(longest, entry.at(a).size());
        }
    }
    completionList->setMinimumWidth(longest * QFontMetrics(fixed).averageCharWidth() + 12);
    connect(completionList, &QListWidget::itemDoubleClicked, this, &ScriptEditor::autoComplete);

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(this);
    splitter->addWidget(completionList);
    // The sizes act as proportions, so the editor takes nearly all the width and the list shrinks
    // to the minimum set above.
    splitter->setSizes({100000, 1});
    layout->addWidget(splitter, 1);

    lineNumberArea = new LineNumberArea(this);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &ScriptEditor::updateLineNumberAreaWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &ScriptEditor::updateLineNumberArea);
    // A new document already has its one block and signals no change, so the margin is set once by
    // hand.
    updateLineNumberAreaWidth(0);

    highlighter = new ScriptHighlighter(this, completionList, helpLine, document());
    highlighter->rehighlightBlock(textCursor().block());
    connect(this, &QPlainTextEdit::cursorPositionChanged, this, &ScriptEditor::cursorPositionChangedSlot);
}

void ScriptEditor::cursorPositionChangedSlot()
{
    // Moving the cursor changes no text and would not trigger the highlighter by itself.
    highlighter->rehighlightBlock(textCursor().block());
}

bool ScriptEditor::event(QEvent* event)
{
    // The main window's chords are application-wide; plain keys typed here are text.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Accepting the override makes Qt deliver the key to the editor instead of firing a
        // shortcut. Shift is not in the mask, so capitals count as plain text.
        if (!(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
            event->accept();
            return true;
        }
    }
    return QPlainTextEdit::event(event);
}

void ScriptEditor::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Tab && event->modifiers() == Qt::NoModifier) {
        // Tab is swallowed even with an empty list, so it never types a tab character.
        if (completionList->count() > 0)
            autoComplete(nullptr);
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

// A double-click passes the item to insert. Tab passes null, and the entries above the first
// separator are then narrowed to their common beginning: "columns" and "count" give "co". Only a
// single choice gets an ending such as a space.
void ScriptEditor::autoComplete(QListWidgetItem* item)
{
    static const QString separator = QStringLiteral("---");
    // A tool tip, where present, holds the text to insert in place of the one shown.
    auto insertText = [](const QListWidgetItem* i) { return i->toolTip().isEmpty() ? i->text() : i->toolTip(); };

    QString text;
    bool chosen = true;
    bool folder = false;
    if (item) {
        text = insertText(item);
        folder = item->data(Qt::UserRole).toBool();
    } else {
        if (completionList->count() == 0 || completionList->item(0)->text() == separator)
            return;
        QList<QListWidgetItem*> candidates;
        for (int i = 0; i < completionList->count() && completionList->item(i)->text() != separator; ++i)
            candidates.append(completionList->item(i));
        text = insertText(candidates.first());
        for (const QListWidgetItem* candidate : qAsConst(candidates)) {
            const QString other = insertText(candidate);
            int common = 0;
            while (common < text.size() && common < other.size() && text.at(common) == other.at(common))
                ++common;
            text.truncate(common);
        }
        chosen = candidates.size() == 1;
        if (chosen) {
            item = candidates.first();
            folder = item->data(Qt::UserRole).toBool();
        }
    }

    if (item && item->text() == separator)
        return;
    // This entry is an action: it opens a new line after the current one, and its label is not
    // inserted.
    if (item && item->text() == QLatin1String("Next command")) {
        QTextCursor cursor = textCursor();
        cursor.movePosition(QTextCursor::EndOfBlock);
        cursor.insertText(QStringLiteral("\n"));
        setTextCursor(cursor);
        return;
    }
    if (item && item->text() == QLatin1String("Default value"))
        text = QStringLiteral("* ");
    else if (chosen)
        text += fileCompletion ? (folder ? QStringLiteral("/") : QString()) : QStringLiteral(" ");

    QTextCursor cursor = textCursor();
    const QString line = cursor.block().text();
    // Goes back from the cursor to the start of the word: at position 9, two characters into the
    // word, it starts at 7.
    const int start = qMax(0, cursor.positionInBlock() - currentCharInWord);
    int end = qMin(line.size(), start + currentWord.size());
    // Spaces after the word are replaced too, so that the added one is not doubled: in "group cl
    // 5" the range covers "cl " and "clear " gives "group clear 5".
    while (end < line.size() && line.at(end) == QLatin1Char(' '))
        ++end;
    // Text without a closing space must leave one before the words that follow, or they would run
    // together.
    if (end < line.size() && end > start + currentWord.size() && !text.endsWith(QLatin1Char(' ')))
        --end;
    // Removal and insertion form one undo step.
    cursor.beginEditBlock();
    cursor.setPosition(cursor.block().position() + start);
    cursor.setPosition(cursor.block().position() + end, QTextCursor::KeepAnchor);
    cursor.insertText(text);
    cursor.endEditBlock();
    setTextCursor(cursor);
}

// Lines count from 0; -1 clears all marks and lower values are ignored. Repainting is limited to
// once in 40 ms: for marks at 0, 10 and 45 ms the second is only stored and shows up with the
// third. showExec() brings up a stored mark without waiting for another.
void ScriptEditor::setExec(int line, int state)
{
    if (line < -1)
        return;
    if (line == -1) {
        marks.clear();
    } else {
        if (line >= marks.size())
            marks.resize(line + 1);
        marks[line] = quint8(state);
        if (markPaint >= 0 && coarseMilliseconds() - markPaint < 40)
            return;
    }
    showExec();
}

void ScriptEditor::showExec()
{
    markPaint = coarseMilliseconds();
    // repaint() draws at once instead of queuing, so the marks appear even while control stays
    // away from the event loop.
    lineNumberArea->repaint();
    viewport()->repaint();
}

void ScriptEditor::setCurrentWord(const QString& word, int charInWord)
{
    currentWord = word;
    currentCharInWord = charInWord;
}

int ScriptEditor::lineNumberAreaWidth() const
{
    int digits = 1;
    // Counts the digits of the highest line number: 250 blocks go 250, 25, 2 and give 3.
    for (int count = qMax(1, blockCount()); count >= 10; count /= 10)
        ++digits;
    return digits * fontMetrics().horizontalAdvance(QLatin1Char('9')) + 3;
}

void ScriptEditor::updateLineNumberAreaWidth(int)
{
    setViewportMargins(lineNumberAreaWidth(), 0, 0, 0);
}

void ScriptEditor::updateLineNumberArea(const QRect& rect, int dy)
{
    if (dy != 0)
        lineNumberArea->scroll(0, dy);
    else
        lineNumberArea->update(0, rect.y(), lineNumberArea->width(), rect.height());
    // A full repaint can follow a font change, so the margin is worked out again.
    if (rect.contains(viewport()->rect()))
        updateLineNumberAreaWidth(0);
}

void ScriptEditor::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    // The viewport margin only reserves the space; the area has to be placed into it by hand.
    lineNumberArea->setGeometry(QRect(area.left(), area.top(), lineNumberAreaWidth(), area.height()));
}

// Walks down from the first visible block and stops below the area to be repainted, so the cost
// depends on what is visible and not on the length of the script.
void ScriptEditor::lineNumberAreaPaintEvent(QPaintEvent* event)
{
    QPainter painter(lineNumberArea);
    painter.fillRect(event->rect(), Qt::lightGray);
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= event->rect().bottom()) {
        const int height = fontMetrics().height();
        const QRect box(0, top, lineNumberArea->width(), height);
        switch (getExec(block.blockNumber())) {
        case Running: painter.fillRect(box, Qt::blue); break;
        case Done: painter.fillRect(box, Qt::green); break;
        case Failed: painter.fillRect(box, Qt::red); break;
        default: break;
        }
        painter.setPen(Qt::black);
        painter.drawText(box, Qt::AlignRight, QString::number(block.blockNumber() + 1));
        // Advances by the full height of the block, which may be wrapped over several rows, while
        // mark and number cover only the first.
        top += qRound(blockBoundingRect(block).height());
        block = block.next();
    }
}

LineNumberArea::LineNumberArea(ScriptEditor* editor)
    : QWidget(editor)
    , editor(editor)
{
}

QSize LineNumberArea::sizeHint() const
{
    return QSize(editor->lineNumberAreaWidth(), 0);
}

void LineNumberArea::paintEvent(QPaintEvent* event)
{
    // The drawing is done in the editor because the block geometry it needs is protected in
    // QPlainTextEdit.
    editor->lineNumberAreaPaintEvent(event);
}
