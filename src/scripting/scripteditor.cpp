#include "scripteditor.h"

#include <QListWidget>
#include <QPainter>
#include <QSplitter>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>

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

    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(this);
    splitter->addWidget(completionList);
    splitter->setSizes({100000, 1});
    layout->addWidget(splitter, 1);

    lineNumberArea = new LineNumberArea(this);
    connect(this, &QPlainTextEdit::blockCountChanged, this, &ScriptEditor::updateLineNumberAreaWidth);
    connect(this, &QPlainTextEdit::updateRequest, this, &ScriptEditor::updateLineNumberArea);
    updateLineNumberAreaWidth(0);
}

void ScriptEditor::setExec(int line, int state)
{
    if (line == -1)
        marks.clear();
    else
        marks.insert(line, state);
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
    if (rect.contains(viewport()->rect()))
        updateLineNumberAreaWidth(0);
}

void ScriptEditor::resizeEvent(QResizeEvent* event)
{
    QPlainTextEdit::resizeEvent(event);
    const QRect area = contentsRect();
    lineNumberArea->setGeometry(QRect(area.left(), area.top(), lineNumberAreaWidth(), area.height()));
}

void ScriptEditor::lineNumberAreaPaintEvent(QPaintEvent* event)
{
    QPainter painter(lineNumberArea);
    painter.fillRect(event->rect(), Qt::lightGray);
    QTextBlock block = firstVisibleBlock();
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    while (block.isValid() && top <= event->rect().bottom()) {
        const int height = fontMetrics().height();
        const QRect box(0, top, lineNumberArea->width(), height);
        switch (marks.value(block.blockNumber(), None)) {
        case Running: painter.fillRect(box, Qt::blue); break;
        case Done: painter.fillRect(box, Qt::green); break;
        case Failed: painter.fillRect(box, Qt::red); break;
        default: break;
        }
        painter.setPen(Qt::black);
        painter.drawText(box, Qt::AlignRight, QString::number(block.blockNumber() + 1));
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
    editor->lineNumberAreaPaintEvent(event);
}
