/*
 * Colours script lines by what the interpreter would make of them and, for the line with the
 * cursor, rebuilds the help line and the completion list. highlightBlock splits the line, compares
 * its words with a command table built once, and gathers coloured spans and the positions of
 * errors. Only then does it set the formats, because one error changes the background of the whole
 * line. It also tells the editor which word is being completed and whether the list shows file
 * names, so the editor's state belongs to the last cursor line highlighted.
 */
#include "scripthighlighter.h"

#include "scripteditor.h"
#include "scriptinterpreter.h"

#include <QDir>
#include <QHash>
#include <QFileInfo>
#include <QListWidget>
#include <QTextEdit>
#include <QVarLengthArray>

const QColor ScriptHighlighter::myDarkBlue(0, 0, 224);
const QColor ScriptHighlighter::myDarkGreen(0, 192, 0);
const QColor ScriptHighlighter::myLightRed(255, 224, 224);

namespace {

const QString separator = QStringLiteral("---");
const QString defaultValue = QStringLiteral("Default value");
const QString nextCommand = QStringLiteral("Next command");

QString helpPart(const QString& title, const QString& style, bool current)
{
    // The three values go into one arg call, so a percent sign in a title is not taken for a place
    // marker. The background is joined straight to the style, which therefore has to end with a
    // semicolon.
    return QStringLiteral("<span style=\"%1%2\">%3</span>")
        .arg(style, current ? QStringLiteral("background-color:AntiqueWhite;") : QString(), title.toHtmlEscaped());
}

// The command table as the highlighter asks it on every line; it does not change once built.
struct Table
{
    QStringList commands;
    // A command without sub commands is kept with an empty list, so looking up the key is enough
    // to know a command.
    QHash<QString, QStringList> subCommands;
    // The key is the command, one blank and the sub command. Each inner list describes one
    // argument: its title first, then the alternatives it accepts.
    QHash<QString, QList<QStringList>> descriptors;
};

const Table& commandTable()
{
    // Built at the first call and kept until the program ends, so pointers into it stay valid
    // between lines.
    static const Table table = [] {
        Table t;
        t.commands = ScriptInterpreter::commands();
        for (const QString& command : qAsConst(t.commands)) {
            const QStringList subs = ScriptInterpreter::args(command);
            t.subCommands.insert(command, subs);
            for (const QString& sub : subs)
                t.descriptors.insert(command + QLatin1Char(' ') + sub, ScriptInterpreter::args(command, sub));
        }
        return t;
    }();
    return table;
}

} // namespace

ScriptHighlighter::ScriptHighlighter(ScriptEditor* editor, QListWidget* list, QTextEdit* helpLine,
                                     QTextDocument* document)
    : QSyntaxHighlighter(document),
      editor(editor),
      list(list),
      helpLine(helpLine)
{
    // The order must follow the Colour enumerators, which index formats. The formats lie in three
    // parts: the plain colours, the same colours on the error background from Failing on, and the
    // background alone at 2 * Failing. With Failing at 3, colour 1 is 1 on a good line and 4 on a
    // bad one.
    const QColor colours[] = {myDarkBlue, myDarkGreen, QColor(Qt::darkGray)};
    for (int c = 0; c < Failing; ++c) {
        formats[c].setForeground(colours[c]);
        formats[c + Failing].setForeground(colours[c]);
        formats[c + Failing].setBackground(myLightRed);
    }
    formats[2 * Failing].setBackground(myLightRed);
}

void ScriptHighlighter::highlightBlock(const QString& text)
{
    // Only the cursor's line feeds the help line and the list: loading a long script then
    // colours its lines without rebuilding them once per line.
    const QTextCursor textCursor = editor->textCursor();
    const bool cursorLine = textCursor.block() == currentBlock();
    const int cursor = cursorLine ? textCursor.positionInBlock() : -1;

    int wordIndex = 0;
    int charInWord = 0;
    // The quotes stay on the words here, because each word is searched for in the text below to
    // find where it starts.
    QStringList words = ScriptInterpreter::split(text, false, cursor, &wordIndex, &charInWord);
    if (!cursorLine)
        wordIndex = -1;
    // The empty words after the last one only stand for the cursor's place: a line typed up
    // to a blank is checked as it would run.
    const int typedWords = words.size();
    // The cursor can stand past the last word. With two words and wordIndex 2, one empty word is
    // added, so that words.at(wordIndex) is valid and the loop reaches the cursor's place.
    while (words.size() <= wordIndex)
        words.append(QString());

    struct Span
    {
        int start;
        int length;
        Colour colour;
    };
    QVarLengthArray<Span, 16> spans;
    // A line counts as wrong until something clears this: a comment, a command that is complete by
    // itself, or the result of test.
    QList<int> errors{0};
    QString commandPart;
    QString subPart;
    QString argumentPart;
    bool group = false;
    bool separatorAdded = false;
    bool comment = false;
    if (cursorLine) {
        editor->setFileCompletion(false);
        editor->setCurrentWord(words.at(wordIndex), charInWord);
    }
    auto fill = [&](const QStringList& candidates, const QString& prefix) {
        list->clear();
        for (const QString& candidate : candidates) {
            if (candidate.startsWith(prefix))
                list->addItem(candidate);
        }
    };

    const Table& table = commandTable();
    QString command;
    QString sub;
    const QList<QStringList>* entries = nullptr;
    int position = 0;
    for (int k = 0; k < words.size(); ++k) {
        const QString& word = words.at(k);
        // The search goes on behind the previous word, so that a repeated word is found at its own
        // place. In "set a a" the second "a" is searched from 5 and found at 6, not again at 4.
        const int start = k == 0 ? qMax(0, text.indexOf(word)) : text.indexOf(word, position);
        if (start >= 0)
            position = start + word.size();
        const bool atCursor = k == wordIndex;

        if (k == 0) {
            if (word.startsWith(QLatin1Char('#'))) {
                // An indented comment is split into words; all of them are comment.
                spans.append({start, int(text.size()) - start, Comment});
                errors.clear();
                comment = true;
                if (cursorLine) {
                    commandPart = helpPart(QStringLiteral("Comment"),
                                           QStringLiteral("text-decoration:underline;color:Gray;"), false);
                    list->clear();
                }
                break;
            }
            if (table.subCommands.contains(word)) {
                spans.append({start, int(word.size()), Known});
                command = word;
                if (word == QLatin1String("quit") || word == QLatin1String("reset"))
                    errors.clear();
            }
            // Only the part before the cursor has to match, so candidates stay listed that differ
            // from the rest of the word.
            if (atCursor)
                fill(table.commands, word.left(charInWord));
            if (cursorLine)
                commandPart = helpPart(QStringLiteral("Command"),
                                       QStringLiteral("text-decoration:underline;font-weight:bold;"), atCursor);
            continue;
        }
        if (k == 1) {
            const QStringList subs = table.subCommands.value(command);
            if (!command.isEmpty() && subs.contains(word)) {
                spans.append({start, int(word.size()), Known});
                sub = word;
                const auto found = table.descriptors.constFind(command + QLatin1Char(' ') + sub);
                if (found != table.descriptors.constEnd())
                    entries = &found.value();
                // Checked as the console runs it: quotes taken off the words.
                const QStringList typed = ScriptInterpreter::split(text, true);
                // Replaces the initial error. The positions count from the first argument, which
                // is word 2, hence k - 2 below.
                errors = ScriptInterpreter::test(command, sub, typed.mid(2, qMax(0, typedWords - 2)));
            }
            if (atCursor)
                fill(subs, word.left(charInWord));
            if (cursorLine)
                subPart = QStringLiteral("&nbsp;")
                          + helpPart(QStringLiteral("Sub command"), QStringLiteral("text-decoration:underline;"),
                                     atCursor);
            continue;
        }

        // A refused argument gets no span and shows just the error background.
        if (!errors.contains(k - 2) && start >= 0)
            spans.append({start, int(word.size()), Accepted});
        // Done once, at the first argument, for the whole list of entries; the cursor may be on a
        // later word, so wordIndex is used and not k.
        if (k == 2 && cursorLine && entries) {
            // Which entry the cursor's word stands for: its own position, or its place in a
            // repeated group once the group's first entry is known.
            int groupFirst = -1;
            int groupSize = 0;
            int cursorEntry = -1;
            argumentPart = QStringLiteral("&nbsp;");
            for (int j = 0; j < entries->size(); ++j) {
                QString title = entries->at(j).value(0);
                QString style = QStringLiteral("text-decoration:underline;");
                if (!title.startsWith(QLatin1Char('_')))
                    style += QStringLiteral("font-weight:bold;");
                else
                    title.remove(0, 1);
                // One underscore marks an argument that may be left out, a second one the start of
                // a repeated group, followed by one digit for its size. "__2x" has the title "x"
                // and starts a group of 2.
                if (title.startsWith(QLatin1Char('_'))) {
                    groupSize = title.mid(1, 1).toInt();
                    title = title.mid(2);
                    groupFirst = j;
                    group = true;
                }
                bool current = wordIndex >= 2 && j + 2 == wordIndex;
                // Words past the entries wrap round in the group. With the group starting at entry
                // 1, size 2 and the cursor on word 6, (6 - 1 - 2) % 2 is 1, so entry 2 is current.
                if (!current && groupFirst >= 0 && groupSize > 0 && wordIndex > groupFirst + 2)
                    current = (j - groupFirst) % groupSize == (wordIndex - groupFirst - 2) % groupSize;
                if (current)
                    cursorEntry = j;
                argumentPart += helpPart(title, style, current) + QStringLiteral("&nbsp;");
            }
            if (wordIndex >= 2) {
                list->clear();
                const QString prefix = words.at(wordIndex).left(charInWord);
                if (cursorEntry >= 0) {
                    const QStringList& entry = entries->at(cursorEntry);
                    for (int a = 1; a < entry.size(); ++a) {
                        const QString& alternative = entry.at(a);
                        // A colon stands for a file name, so the folder's entries are offered in
                        // place of the alternative itself.
                        if (alternative.startsWith(QLatin1Char(':')))
                            addFileNames(prefix);
                        else if (alternative.startsWith(prefix))
                            list->addItem(alternative);
                    }
                    if (entry.value(0).startsWith(QLatin1Char('_'))) {
                        list->addItem(separator);
                        list->addItem(defaultValue);
                        separatorAdded = true;
                    }
                }
            }
        }
    }
    // Without a known sub command nothing above has touched the list, and it would still show the
    // entries of another word.
    if (cursorLine && wordIndex >= 2 && !entries)
        list->clear();

    // A line that would fail keeps its words' colours on the error background.
    // Each character is formatted once: the spans lie in line order.
    const bool failing = !errors.isEmpty();
    int done = 0;
    for (const Span& span : spans) {
        // Fills the gap before the span. In a failing "a b" the blank at 1 gets the background
        // alone, between the two words.
        if (failing && span.start > done)
            setFormat(done, span.start - done, formats[2 * Failing]);
        setFormat(span.start, span.length, formats[span.colour + (failing ? Failing : 0)]);
        done = qMax(done, span.start + span.length);
    }
    if (failing && done < text.size())
        setFormat(done, text.size() - done, formats[2 * Failing]);
    if (!cursorLine)
        return;

    help = commandPart + subPart + argumentPart;
    if (group)
        help += helpPart(QStringLiteral("..."), QStringLiteral("text-decoration:underline;"), false);
    helpLine->clear();
    helpLine->setHtml(help);
    // A comment runs, but nothing follows it on its line.
    if (errors.isEmpty() && !comment) {
        if (!separatorAdded)
            list->addItem(separator);
        list->addItem(nextCommand);
    }
}

void ScriptHighlighter::addFileNames(const QString& prefix)
{
    editor->setFileCompletion(true);
    const QString folder = QFileInfo(prefix).path();
    // The folder is read again only when it changes, not at each key typed in the same one. listed
    // tells the first call from one for a folder already read.
    if (!listed || folder != listedFolder) {
        listed = true;
        listedFolder = folder;
        listedEntries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::NoDot, QDir::Name | QDir::IgnoreCase);
    }
    for (const QFileInfo& info : qAsConst(listedEntries)) {
        const QString entry = info.fileName();
        QString full;
        // The path is put together in the form the user types it, because it is compared with the
        // prefix: "ab" has the folder ".", which must not appear in front of the name.
        if (folder == QLatin1String("."))
            full = entry;
        else if (folder == QLatin1String("/"))
            full = QLatin1Char('/') + entry;
        else
            full = folder + QLatin1Char('/') + entry;
        if (!full.startsWith(prefix))
            continue;
        // The item adds itself to the list, which then owns it. It shows the bare name; the whole
        // path and whether it is a folder travel in the tool tip and the user data.
        auto* item = new QListWidgetItem(entry, list);
        item->setToolTip(full);
        item->setData(Qt::UserRole, info.isDir());
    }
}
