/*
 * Drives the script editor and its highlighter with typed text and reads back colours, error
 * backgrounds, help text, the completion list and the gutter width. Tests of a line go through
 * type(), which sets the text, places the cursor and highlights that line again, so what is read
 * afterwards belongs to the cursor's line. init() builds a fresh editor before each test and each
 * data row, while one main window serves the whole run. The last two tests build a complete
 * console of their own, to check where typed keys go and which folder is remembered.
 */
#include "fixtures.h"
#include "globals.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scripteditor.h"
#include "scripteditorwidget.h"
#include "scripthighlighter.h"
#include "scriptinterpreter.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QListWidget>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

namespace {

// One letter per character: b command or sub-command, g accepted argument, c comment, . none.
QString colourMask(const QTextBlock& block)
{
    // QTextBlock::length() counts the block's end as well, so "reset" gives 6 and the mask 5
    // letters.
    QString mask(block.length() - 1, QLatin1Char('.'));
    // A syntax highlighter keeps its colours as extra formats in the block's layout; the
    // document's own character formats do not show them.
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        // A range that sets only a background has no foreground brush; reading its colour would
        // give the default one and put "?" over letters that are merely red.
        if (!range.format.hasProperty(QTextFormat::ForegroundBrush))
            continue;
        const QColor colour = range.format.foreground().color();
        // A colour outside the three known ones stays visible as "?", so a comparison fails
        // instead of taking the letter for uncoloured.
        QChar letter = QLatin1Char('?');
        if (colour == ScriptHighlighter::myDarkBlue)
            letter = QLatin1Char('b');
        else if (colour == ScriptHighlighter::myDarkGreen)
            letter = QLatin1Char('g');
        else if (colour == QColor(Qt::darkGray))
            letter = QLatin1Char('c');
        // Where ranges overlap, the later one wins; the second bound keeps a range that reaches
        // past the text out of the mask.
        for (int i = range.start; i < range.start + range.length && i < mask.size(); ++i)
            mask[i] = letter;
    }
    return mask;
}

// True when every character has the error background, false when none has; fails otherwise.
int redCharacters(const QTextBlock& block)
{
    // One flag per character, so overlapping ranges do not count a character twice. Callers
    // compare the total with 0 or with the line's length; any number between means a partly red
    // line.
    QVector<bool> red(block.length() - 1, false);
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
        if (range.format.background().color() == ScriptHighlighter::myLightRed)
            for (int i = range.start; i < range.start + range.length && i < red.size(); ++i)
                red[i] = true;
    }
    return int(std::count(red.begin(), red.end(), true));
}

// The title the help line marks as the cursor's.
QString markedTitle(const QString& help)
{
    // The capture runs from the highlighted tag up to the next "<". Without a match captured(1) is
    // empty, which is what rows with no marked title expect.
    const QRegularExpression marked(QStringLiteral("background-color:AntiqueWhite;\">([^<]*)<"));
    return marked.match(help).captured(1);
}

QStringList items(const QListWidget* list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result.append(list->item(i)->text());
    return result;
}

// The candidates before the list's own entries.
QStringList candidates(const QListWidget* list)
{
    // With "false, true, ---, Default value" the separator is at 2 and the first two are returned;
    // a list that starts with "---" gives none, and one without it is returned whole.
    QStringList result = items(list);
    const int separator = result.indexOf(QStringLiteral("---"));
    return separator < 0 ? result : result.mid(0, separator);
}

} // namespace

// Qt Test runs the private slots as tests, with X_data() supplying the rows for X(). The main
// window lives from initTestCase() to cleanupTestCase(); the editor is replaced in init(), so no
// text or cursor carries over from one row to the next.
class TestScriptEditor : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void lineColoursAndHelp_data();
    void lineColoursAndHelp();
    void completionList_data();
    void completionList();
    void tabCompletion_data();
    void tabCompletion();
    void defaultValueAndNextCommand();
    void fileNames();
    void listIsWideEnoughForEveryWord();
    void gutterWidthFollowsTheLineCount();
    void leftLineLosesItsCursorWord();
    void keysEditTheTextAndFireNoChord();
    void fileDialogsSetTheLastFolder();

private:
    // Puts the text into the editor with the cursor where "|" stands (at the end without one).
    void type(const QString& text);

    // Filled by startTestMainWindow() and handed back to stopTestMainWindow(); the two calls must
    // get the same pointer.
    std::unique_ptr<TestMessageSink> sink;
    MainWindow* main = nullptr;
    // Owns the layout and, through its splitter, the editor, as a console does.
    std::unique_ptr<QWidget> holder;
    // Not owned here: it dies with the holder, so it dangles between holder.reset() and the next
    // assignment in init().
    ScriptEditor* editor = nullptr;
};

void TestScriptEditor::initTestCase()
{
    main = startTestMainWindow(sink);
    QVERIFY(main);
}

void TestScriptEditor::cleanupTestCase()
{
    // The last row's editor is still alive at this point and has to go before the main window is
    // stopped.
    holder.reset();
    QVERIFY(stopTestMainWindow(main, sink));
}

void TestScriptEditor::init()
{
    // The old editor is destroyed before the new one is built, so two never exist side by side.
    holder.reset();
    editor = new ScriptEditor();
    holder.reset(new QWidget());
    holder->setLayout(editor->getLayout());
}

void TestScriptEditor::type(const QString& text)
{
    // The text before the first "|" is unchanged by the removal, so this index also holds in the
    // plain text; -1 means no marker.
    const int cursor = text.indexOf(QLatin1Char('|'));
    QString plain = text;
    plain.remove(QLatin1Char('|'));
    editor->setPlainText(plain);
    QTextCursor c = editor->textCursor();
    c.movePosition(QTextCursor::End);
    // The column is counted from the line feed before the marker and added to the start of the
    // last block, so the marker belongs on the last line. "ab\nc|d" has the marker at 4 and the
    // line feed at 2: 3 + 4 - 2 - 1 = 4. On a single line lastIndexOf() gives -1 and the sum is
    // the marker's index itself.
    if (cursor >= 0) {
        c.movePosition(QTextCursor::StartOfBlock);
        c.setPosition(c.block().position() + cursor - plain.left(cursor).lastIndexOf(QLatin1Char('\n')) - 1);
    }
    editor->setTextCursor(c);
    // Moving the cursor onto the same place emits nothing; colour the line as the cursor sees it.
    editor->getHighlighter()->rehighlightBlock(c.block());
}

// Each row gives the line, its expected colour mask, whether the whole line is red, and the help
// title marked for the cursor's word. Blanks between words are "." in the mask.
void TestScriptEditor::lineColoursAndHelp_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<bool>("red");
    QTest::addColumn<QString>("marked");

    // The cursor stands at the end of the line unless "|" places it.
    QTest::newRow("3d") << "3d next 1" << "bb.bbbb.g" << false << "Window ID";
    QTest::newRow("anchor, optional label left out") << "anchor add 1 2 3" << "bbbbbb.bbb.g.g.g" << false << "Head y";
    // The refused word stays uncoloured while the words before it keep their colours; the red
    // background still covers the whole line.
    QTest::newRow("colorscale, scheme not a number")
        << "colorscale color * x" << "bbbbbbbbbb.bbbbb.g.." << true << "Color scheme";
    QTest::newRow("content") << "content zoom 1 0 10 0 10 true" << "bbbbbbb.bbbb.g.g.gg.g.gg.gggg" << false
                             << "Hide outside cells";
    // Three numbers make a point, so the 4 is the first number of the second point and its title
    // is the X coordinate again.
    QTest::newRow("edx, second point of a group")
        << "edx points * 1 1 1 4| 1 1" << "bbb.bbbbbb.g.g.g.g.g.g.g" << false << "Coordinate X (cells)";
    // The blank inside the quotes does not split the word, and the quotes are coloured with it: 10
    // characters and 2 quotes make 12 letters g.
    QTest::newRow("group, quoted word") << "group export \"my pic.png\" cur"
                                        << "bbbbb.bbbbbb.gggggggggggg.ggg" << false << "Time step";
    QTest::newRow("infobox") << "infobox size * 40" << "bbbbbbb.bbbb.g.gg" << false << "Size (pixel)";
    QTest::newRow("isoline, repeated values") << "isoline set 0.1 0.2 0.3" << "bbbbbbb.bbb.ggg.ggg.ggg" << false
                                              << "Value";
    QTest::newRow("lengthscale") << "lengthscale position * vertical" << "bbbbbbbbbbb.bbbbbbbb.g.gggggggg" << false
                                 << "Position";
    QTest::newRow("quit alone") << "quit" << "bbbb" << false << "Command";
    QTest::newRow("repeat, bad amount") << "repeat horizontal 4" << "bbbbbb.bbbbbbbbbb.." << true << "Amount";
    QTest::newRow("reset alone") << "reset" << "bbbbb" << false << "Command";
    QTest::newRow("timestep, cursor on the sub-command")
        << "timestep se|t * 3" << "bbbbbbbb.bbb.g.g" << false << "Sub command";
    QTest::newRow("vector") << "vector type arrows" << "bbbbbb.bbbb.gggggg" << false << "Visualization";
    // Unlike quit and reset, this command cannot stand alone: the word keeps its command colour,
    // yet the line is an error.
    QTest::newRow("window alone") << "window" << "bbbbbb" << true << "Command";
    // After an unknown command nothing is coloured and no title is marked, even though "add" would
    // be known after "window".
    QTest::newRow("unknown command") << "windows add a" << "............." << true << "";
    QTest::newRow("unknown sub-command") << "window ad a" << "bbbbbb....." << true << "";
    // Quotes are taken off before the check, as the console does.
    QTest::newRow("quoted number") << "timestep set * \"3\"" << "bbbbbbbb.bbb.g.ggg" << false << "Time step";
    QTest::newRow("quoted font family") << "colorscale font * \"Sans Serif\" 12"
                                        << "bbbbbbbbbb.bbbb.g.gggggggggggg.gg" << false << "Size";
    QTest::newRow("quoted keyword that is none") << "lengthscale position * \"vertical x\""
                                                 << "bbbbbbbbbbb.bbbbbbbb.g............." << true << "Position";
    // A quote left open runs to the end of the line and is accepted as one argument.
    QTest::newRow("unclosed quote") << "window name 1 \"my win" << "bbbbbb.bbbb.g.ggggggg" << false << "Window name";
    QTest::newRow("comment") << "#note: set 3" << "cccccccccccc" << false << "";
    QTest::newRow("indented comment") << "  #x y" << "..cccc" << false << "";
    // Only a # that is the first character after leading blanks starts a comment; here it is one
    // argument too many and turns the line red.
    QTest::newRow("a # after a command is an argument") << "timestep next * #x" << "bbbbbbbb.bbbb.g..." << true
                                                        << "";
}

void TestScriptEditor::lineColoursAndHelp()
{
    QFETCH(QString, line);
    QFETCH(QString, mask);
    QFETCH(bool, red);
    QFETCH(QString, marked);

    type(line);
    const QTextBlock block = editor->document()->firstBlock();
    QCOMPARE(colourMask(block), mask);
    // Comparing counts makes red all or nothing: a single character with or without the background
    // fails the row.
    QCOMPARE(redCharacters(block), red ? block.length() - 1 : 0);
    QCOMPARE(markedTitle(editor->getHighlighter()->helpText()), marked);
}

void TestScriptEditor::completionList_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty line") << "" << ScriptInterpreter::commands();
    QTest::newRow("command prefix") << "is" << QStringList{"isoline"};
    QTest::newRow("sub-command prefix") << "isoline t" << QStringList{"timestep", "transparency"};
    // The blank after 2 starts a new argument, so its keywords come first; the line would already
    // run as it stands, hence "Next command".
    QTest::newRow("keywords of the cursor's argument") << "repeat vertical 2 |" << QStringList{
        "false", "true", "---", "Default value", "Next command"};
    // As long as a required argument is missing, only the kind of value is named; there is no
    // separator and no way on to the next command.
    QTest::newRow("required argument, line incomplete") << "timestep set * |" << QStringList{"Integer"};
    QTest::newRow("comment offers nothing") << "#window add" << QStringList{};
    // The cursor still touches the word, so the word itself remains a candidate; after a blank, as
    // in the next row, the list begins with the separator.
    QTest::newRow("complete line") << "reset" << QStringList{"reset", "---", "Next command"};
    QTest::newRow("complete line, cursor after it") << "timestep next * |" << QStringList{"---", "Next command"};
}

void TestScriptEditor::completionList()
{
    QFETCH(QString, line);
    QFETCH(QStringList, expected);

    type(line);
    // The whole list is compared, so the order and the separator count as well.
    QCOMPARE(items(editor->getCompletionList()), expected);
}

void TestScriptEditor::tabCompletion_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("after");

    // A sole candidate replaces the word and gets a blank, ready for the next argument.
    QTest::newRow("one candidate") << "edx po" << "edx points ";
    // Both timestep and transparency fit and share no more than "t", so Tab has nothing to add.
    QTest::newRow("several share only the typed letter") << "isoline t" << "isoline t";
    QTest::newRow("several share more") << "anchor b" << "anchor b";
    QTest::newRow("common beginning") << "colorscale s" << "colorscale s";
    // The word at the cursor is completed in place; the blank that already follows it is not
    // doubled.
    QTest::newRow("a word in the middle keeps one blank") << "tim| next *" << "timestep next *";
    QTest::newRow("nothing to offer: no tab inserted") << "#x" << "#x";
}

void TestScriptEditor::tabCompletion()
{
    QFETCH(QString, line);
    QFETCH(QString, after);

    type(line);
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(editor->toPlainText(), after);
}

void TestScriptEditor::defaultValueAndNextCommand()
{
    type(QStringLiteral("content zoom 1 0"));
    const QStringList offered = items(editor->getCompletionList());
    QCOMPARE(offered, (QStringList{"---", "Default value", "Next command"}));

    // Row 0 is the separator, so item 1 is "Default value". It replaces the 0 the cursor touches
    // with * and adds a blank.
    editor->autoComplete(editor->getCompletionList()->item(1));
    QCOMPARE(editor->toPlainText(), QStringLiteral("content zoom 1 * "));

    type(QStringLiteral("timestep next *"));
    QListWidget* list = editor->getCompletionList();
    QCOMPARE(list->item(list->count() - 1)->text(), QStringLiteral("Next command"));
    // Choosing the last entry ends the line and takes the cursor to the new one, block 1.
    editor->autoComplete(list->item(list->count() - 1));
    QCOMPARE(editor->toPlainText(), QStringLiteral("timestep next *\n"));
    QCOMPARE(editor->textCursor().blockNumber(), 1);
    // The new line is empty: every command is offered again.
    QCOMPARE(items(editor->getCompletionList()), ScriptInterpreter::commands());
}

void TestScriptEditor::fileNames()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder "series" and the file "script.kvksc" share only their first letter: "/se" and
    // "/scr" leave one candidate each, "/s" leaves both.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("series")));
    QFile file(dir.filePath(QStringLiteral("script.kvksc")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    type(QStringLiteral("window add /tm"));
    QListWidget* list = editor->getCompletionList();
    // The list shows bare names and keeps the full path in the tool tip. The exact match ignores
    // other entries of the root folder that begin with "tm".
    const QList<QListWidgetItem*> tmp = list->findItems(QStringLiteral("tmp"), Qt::MatchExactly);
    QCOMPARE(tmp.size(), 1);
    QCOMPARE(tmp.first()->toolTip(), QStringLiteral("/tmp"));
    editor->autoComplete(tmp.first());
    QCOMPARE(editor->toPlainText(), QStringLiteral("window add /tmp/"));

    // A folder gets "/", a file nothing; Tab with one candidate chooses it.
    type(QStringLiteral("window add ") + dir.path() + QStringLiteral("/se"));
    QCOMPARE(candidates(list), QStringList{"series"});
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(editor->toPlainText(), QStringLiteral("window add ") + dir.path() + QStringLiteral("/series/"));
    type(QStringLiteral("window add ") + dir.path() + QStringLiteral("/scr"));
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(editor->toPlainText(), QStringLiteral("window add ") + dir.path() + QStringLiteral("/script.kvksc"));

    // Several names: only their common beginning, as full paths.
    type(QStringLiteral("window add ") + dir.path() + QStringLiteral("/s"));
    QCOMPARE(candidates(list), (QStringList{"script.kvksc", "series"}));
    QTest::keyClick(editor, Qt::Key_Tab);
    QCOMPARE(editor->toPlainText(), QStringLiteral("window add ") + dir.path() + QStringLiteral("/s"));

    // A folder that does not exist offers nothing and is no error of the editor.
    type(QStringLiteral("window add /no/such/folder/x"));
    QVERIFY(candidates(list).isEmpty());
}

void TestScriptEditor::listIsWideEnoughForEveryWord()
{
    // Walks the interpreter's own table, so a longer word added there is covered without a change
    // here. Index 0 of each entry is not measured.
    int longest = 0;
    for (const QString& command : ScriptInterpreter::commands())
        for (const QString& sub : ScriptInterpreter::args(command))
            for (const QStringList& entry : ScriptInterpreter::args(command, sub))
                for (int a = 1; a < entry.size(); ++a)
                    longest = qMax(longest, entry.at(a).size());
    // With an empty table longest would stay 0 and the width check below would pass without having
    // measured a word.
    QVERIFY(longest > 0);
    const QFontMetrics metrics(editor->getCompletionList()->font());
    // The width is an estimate from the average character, plus 12 pixels: 10 letters of 7 pixels
    // need 82.
    QVERIFY(editor->getCompletionList()->minimumWidth() >= longest * metrics.averageCharWidth() + 12);
}

void TestScriptEditor::gutterWidthFollowsTheLineCount()
{
    const int digit = editor->fontMetrics().horizontalAdvance(QLatin1Char('9'));
    // Eight line feeds make nine blocks, the most that one digit can number. With digits 8 pixels
    // wide the gutter is 11, and the tenth line makes it 19.
    editor->setPlainText(QStringLiteral("\n").repeated(8));
    QCOMPARE(editor->blockCount(), 9);
    QCOMPARE(editor->lineNumberAreaWidth(), digit + 3);
    editor->appendPlainText(QString());
    QCOMPARE(editor->blockCount(), 10);
    QCOMPARE(editor->lineNumberAreaWidth(), 2 * digit + 3);
}

void TestScriptEditor::leftLineLosesItsCursorWord()
{
    // Typed up to a blank, the line runs; it is not shown as failing, during or after.
    type(QStringLiteral("timestep next * "));
    QCOMPARE(redCharacters(editor->document()->firstBlock()), 0);
    editor->moveCursor(QTextCursor::End);
    // Inserted as an edit and not through type(), so the highlighter has to recolour the line
    // being left by itself.
    editor->textCursor().insertText(QStringLiteral("\nwindow"));
    editor->moveCursor(QTextCursor::End);
    QCOMPARE(redCharacters(editor->document()->firstBlock()), 0);
    // "window" alone is an incomplete line, so its 6 letters are red.
    QCOMPARE(redCharacters(editor->document()->lastBlock()), 6);
}

void TestScriptEditor::keysEditTheTextAndFireNoChord()
{
    const QString path = Fixtures::writeSeriesF(QDir::tempPath() + QStringLiteral("/editorchords"));
    ImageWidget* window = openAndDrain(main, path);
    QVERIFY(window);
    // Read before any key is sent; the comparison at the end shows whether a key reached the image
    // window.
    const int step = window->getImageHandler()->getTimestep();

    main->show();
    QApplication::setActiveWindow(main);
    // Shortcuts depend on which window is active, so the keys are sent only after activation is
    // confirmed, here and for the console below.
    QVERIFY(QTest::qWaitForWindowActive(main, hangLimitMs));
    main->hotkeyClearSlot();
    // The chords are live in this set-up: a key typed into the main window joins the chain.
    QTest::keyClick(main, Qt::Key_A);
    QCOMPARE(main->getHotkeyChain(), QStringLiteral("a"));
    // The chain has to be empty again, or the check after typing into the console would see the
    // "a" of this trial.
    main->hotkeyClearSlot();

    ScriptEditorWidget console(nullptr);
    console.show();
    QApplication::setActiveWindow(&console);
    QVERIFY(QTest::qWaitForWindowActive(&console, hangLimitMs));
    ScriptEditor* text = console.getEditor();
    text->setFocus();
    QTest::keyClick(text, Qt::Key_A);
    QTest::keyClick(text, Qt::Key_N);
    QTest::keyClick(text, Qt::Key_PageDown);
    QCOMPARE(text->toPlainText(), QStringLiteral("an"));
    QVERIFY(main->getHotkeyChain().isEmpty());
    // Loads still under way are finished first, so that a change of time step would show in the
    // next check.
    QVERIFY(drainLoaders());
    QCOMPARE(window->getImageHandler()->getTimestep(), step);
    // The typed letters count as an unsaved change; clearing the flag lets the console close
    // without asking.
    console.getEditor()->document()->setModified(false);
    console.close();
    main->hide();
}

void TestScriptEditor::fileDialogsSetTheLastFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Two separate folders, so that saving has to change the path that opening has set.
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("in")));
    QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("out")));
    const QString script = dir.filePath(QStringLiteral("in/a.kvksc"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#a\n");
    file.close();

    // The choosers stand in for the file dialogs. They refer to locals of this test and are
    // therefore cleared at its end.
    ScriptEditorWidget::openNameChooser = [&](const QString&, const QString&) { return script; };
    ScriptEditorWidget::saveNameChooser = [&](const QString&, const QString&) {
        return dir.filePath(QStringLiteral("out/b"));
    };
    ScriptEditorWidget console(nullptr);
    console.fileOpen();
    QCOMPARE(Globals::getLastPath(), dir.filePath(QStringLiteral("in")));
    QVERIFY(console.fileSaveAs());
    QCOMPARE(Globals::getLastPath(), dir.filePath(QStringLiteral("out")));
    ScriptEditorWidget::openNameChooser = nullptr;
    ScriptEditorWidget::saveNameChooser = nullptr;
}

QTEST_MAIN(TestScriptEditor)
#include "tst_scripteditor.moc"
