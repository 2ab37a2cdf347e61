/*
 * Checks how a script line is cut into words, looked up in the command table, converted, checked,
 * refused, recorded and executed, as far as this goes without a window. A line passes through
 * split(); word 0 is the command, word 1 the sub-command, and the rest are the arguments. Error
 * lists hold positions in that rest, counted from 0. Most tests are table driven: a function
 * ending in _data supplies rows, and the function of the same name without that ending runs once
 * per row, so a new case is usually just a new row.
 */
#include "mainwindow.h"
#include "scripthostimpl.h"
#include "scriptinterpreter.h"

#include <QtTest>

#include <climits>
#include <mutex>

// Words, converters, the command table and the checks; none of it needs a window.
class TstScriptInterpreter : public QObject
{
    Q_OBJECT

private slots:
    // The main window quotes its recorded lines through the script host.
    void initTestCase() { installScriptHost(); }

    // With strip set, split() drops the double quotes; without it they stay in the word. Either
    // way, blanks between quotes do not separate words.
    void splitWords_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<QStringList>("words");

        QTest::newRow("plain") << "3d set 2 5" << true << QStringList{"3d", "set", "2", "5"};
        QTest::newRow("repeated, leading and trailing blanks")
            << "   window  add   a.vtk   " << true << QStringList{"window", "add", "a.vtk"};
        QTest::newRow("quoted path with blanks")
            << "window add \"/tmp/a b/run_0.vtk\"" << true << QStringList{"window", "add", "/tmp/a b/run_0.vtk"};
        QTest::newRow("quoted path kept quoted")
            << "window add \"/tmp/a b/run_0.vtk\"" << false
            << QStringList{"window", "add", "\"/tmp/a b/run_0.vtk\""};
        // A quote neither starts nor ends a word, only a blank outside quotes does. So pre, the
        // quoted stretch with its two blanks, and post become the one word "prex  ypost".
        QTest::newRow("quoted stretch joins its neighbours")
            << "window name 3 pre\"x  y\"post" << true << QStringList{"window", "name", "3", "prex  ypost"};
        // Quotes with nothing between them must still count as a word; otherwise an emptied text
        // would vanish and the words after it would move up one place.
        QTest::newRow("empty quotes give an empty word") << "window add \"\" a" << true
                                                         << QStringList{"window", "add", "", "a"};
        QTest::newRow("empty quotes at the end") << "window name 3 \"\"" << true
                                                 << QStringList{"window", "name", "3", ""};
        QTest::newRow("empty quotes kept quoted") << "window name 3 \"\"" << false
                                                  << QStringList{"window", "name", "3", "\"\""};
        // A missing closing quote is no error: the rest of the line, trailing blanks included,
        // belongs to the word.
        QTest::newRow("open quote runs to the end")
            << "window name 3 \"two words  " << true << QStringList{"window", "name", "3", "two words  "};
        // Only the blank separates, so the tab stays inside the first word.
        QTest::newRow("tab is no separator") << "window\tadd a" << true << QStringList{"window\tadd", "a"};
        // A line whose very first character is # comes back whole, quotes included, even with
        // strip set. One blank before the # is enough to have the line split as usual, as the next
        // two rows show.
        QTest::newRow("comment is one word")
            << "#window add \"a b\" c" << true << QStringList{"#window add \"a b\" c"};
        QTest::newRow("indented comment is split")
            << "  # note \"a b\"" << true << QStringList{"#", "note", "a b"};
        QTest::newRow("indented comment word") << " #note x" << true << QStringList{"#note", "x"};
        QTest::newRow("hash inside a line") << "window name 3 a#b" << true
                                            << QStringList{"window", "name", "3", "a#b"};
        // No words at all, rather than one empty word.
        QTest::newRow("empty line") << "" << true << QStringList();
        QTest::newRow("blanks only") << "     " << true << QStringList();
    }

    void splitWords()
    {
        QFETCH(QString, line);
        QFETCH(bool, strip);
        QFETCH(QStringList, words);
        QCOMPARE(ScriptInterpreter::split(line, strip), words);
    }

    // The lines the main window records for opened files must come back as the same paths.
    void recordedWindowAddLinesSplitBack_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::newRow("one plain path") << QStringList{"/tmp/run_0.vtk"};
        QTest::newRow("path with blanks") << QStringList{"/tmp/a b/run_0.vtk"};
        QTest::newRow("mixed") << QStringList{"/tmp/x.phas", "/tmp/my  run/y.conc.gz", "z.vtk"};
    }

    // A path that no line can carry is kept, but as a comment.
    void recordedWindowAddWithAQuoteIsAComment()
    {
        // Quotes inside a word cannot be escaped, so one such path turns the whole line into a
        // comment, the harmless first path with it. The second path is still wrapped in quotes
        // because it holds a blank.
        const QString line = MainWindow::windowAddLine({"/tmp/x.vtk", "/tmp/say \"a\".vtk"});
        QCOMPARE(line, QStringLiteral("#window add /tmp/x.vtk \"/tmp/say \"a\".vtk\""));
        // As a single word starting with #, the line cannot be mistaken for a command with
        // arguments.
        QVERIFY(ScriptInterpreter::split(line, true).size() == 1);
    }

    void recordedWindowAddLinesSplitBack()
    {
        QFETCH(QStringList, paths);
        const QStringList words = ScriptInterpreter::split(MainWindow::windowAddLine(paths), true);
        QCOMPARE(words.mid(0, 2), (QStringList{"window", "add"}));
        QCOMPARE(words.mid(2), paths);
        // An empty list means that no argument was refused, so a recorded line also passes the
        // checks made before it runs.
        QVERIFY(ScriptInterpreter::test(words.at(0), words.at(1), words.mid(2)).isEmpty());
    }

    // The cursor is a character offset into the line; the results are the word it stands in and
    // the offset within that word, both from 0. In "window add a", offset 6 is the end of word 0,
    // at character 6, while offset 7, past the blank, is the start of word 1.
    void splitCursor_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("strip");
        QTest::addColumn<int>("cursor");
        QTest::addColumn<int>("wordIndex");
        QTest::addColumn<int>("charInWord");

        QTest::newRow("after the blank") << "window add a" << false << 7 << 1 << 0;
        QTest::newRow("end of first word") << "window add a" << false << 6 << 0 << 6;
        QTest::newRow("inside second word") << "window add a" << false << 9 << 1 << 2;
        QTest::newRow("repeated blanks") << "window   add" << false << 9 << 1 << 0;
        // The quote stands at offset 12 and the cursor at 15. Before it in the word are the quote,
        // a and a blank, which makes 3; with quotes stripped only a and the blank count, which
        // makes 2.
        QTest::newRow("quote counted") << "window name \"a b" << false << 15 << 2 << 3;
        QTest::newRow("quote not counted") << "window name \"a b" << true << 15 << 2 << 2;
        QTest::newRow("end of line") << "3d set 1 4" << false << 10 << 3 << 1;
    }

    void splitCursor()
    {
        QFETCH(QString, line);
        QFETCH(bool, strip);
        QFETCH(int, cursor);
        // No row expects -5, so an output that split() failed to write shows up as a mismatch.
        int wordIndex = -5;
        int charInWord = -5;
        ScriptInterpreter::split(line, strip, cursor, &wordIndex, &charInWord);
        QTEST(wordIndex, "wordIndex");
        QTEST(charInWord, "charInWord");
    }

    // For a comment, split() returns without touching the two outputs. A caller must preset them
    // to something it can recognise before it reads them.
    void commentLeavesCursorUnwritten()
    {
        int wordIndex = -5;
        int charInWord = -5;
        ScriptInterpreter::split("# a b", false, 4, &wordIndex, &charInWord);
        QCOMPARE(wordIndex, -5);
        QCOMPARE(charInWord, -5);
    }

    // The star column says whether the argument is optional: then both a missing word and a
    // written * give the text "*". The value column matters for refused words too, since
    // converters differ in what they return with them.
    void converters_data()
    {
        QTest::addColumn<QString>("converter");
        QTest::addColumn<QString>("word"); // "<none>": the argument is missing
        QTest::addColumn<bool>("star");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QVariant>("value");

        const QVariant star = QStringLiteral("*");
        QTest::newRow("int") << "int" << "42" << false << true << QVariant(42);
        QTest::newRow("int negative") << "int" << "-3" << false << true << QVariant(-3);
        QTest::newRow("int not a number") << "int" << "4x" << false << false << QVariant(0);
        QTest::newRow("int real") << "int" << "1.5" << false << false << QVariant(0);
        // One above the largest int, 2147483647; it is refused, not wrapped round.
        QTest::newRow("int too large") << "int" << "2147483648" << false << false << QVariant(0);
        QTest::newRow("int star allowed") << "int" << "*" << true << true << star;
        QTest::newRow("int star refused") << "int" << "*" << false << false << QVariant(0);
        // Left out and written as * look the same to the caller.
        QTest::newRow("int missing optional") << "int" << "<none>" << true << true << star;
        // A missing or empty word returns an empty string, while a word that fails to parse
        // returns the number 0. Code that takes the value as an int must look at the flag first.
        QTest::newRow("int missing required") << "int" << "<none>" << false << false << QVariant(QString());
        // Optional covers a word left out or a *, but not an empty word, which is refused even
        // with star set.
        QTest::newRow("int empty") << "int" << "" << true << false << QVariant(QString());

        QTest::newRow("real") << "real" << "-2.5e3" << false << true << QVariant(-2500.0);
        QTest::newRow("real comma") << "real" << "2,5" << false << false << QVariant(0.0);
        QTest::newRow("real star") << "real" << "*" << true << true << star;
        QTest::newRow("real missing") << "real" << "<none>" << false << false << QVariant(QString());

        QTest::newRow("color six digits") << "color" << "0xFF8000" << false << true << QVariant(0xFF8000);
        QTest::newRow("color lower case") << "color" << "0xff8000" << false << true << QVariant(0xFF8000);
        // There is no fixed number of digits, but at least one is needed: "0x0" passes and "0x"
        // does not.
        QTest::newRow("color one digit") << "color" << "0x0" << false << true << QVariant(0);
        // A refused colour keeps its text as the value, unlike a refused int, which becomes 0.
        QTest::newRow("color no prefix") << "color" << "FF8000" << false << false << QVariant("FF8000");
        QTest::newRow("color capital X") << "color" << "0XFF8000" << false << false << QVariant("0XFF8000");
        // One above 0xFFFFFF, the largest six-digit value.
        QTest::newRow("color too large") << "color" << "0x1000000" << false << false << QVariant("0x1000000");
        // After the 0x only hex digits may follow. A sign or a second prefix is refused, although
        // general number parsing may take them.
        QTest::newRow("color minus") << "color" << "0x-1" << false << false << QVariant("0x-1");
        QTest::newRow("color plus") << "color" << "0x+ff" << false << false << QVariant("0x+ff");
        QTest::newRow("color prefix twice") << "color" << "0x0x12" << false << false << QVariant("0x0x12");
        QTest::newRow("color bad digit") << "color" << "0x12g4" << false << false << QVariant("0x12g4");
        QTest::newRow("color prefix only") << "color" << "0x" << false << false << QVariant("0x");
        QTest::newRow("color star") << "color" << "*" << true << true << star;

        QTest::newRow("bool true") << "bool" << "true" << false << true << QVariant(true);
        QTest::newRow("bool false") << "bool" << "false" << false << true << QVariant(false);
        QTest::newRow("bool capital") << "bool" << "True" << false << false << QVariant("True");
        QTest::newRow("bool digit") << "bool" << "1" << false << false << QVariant("1");
        QTest::newRow("bool star refused") << "bool" << "*" << false << false << QVariant("*");
        QTest::newRow("bool missing optional") << "bool" << "<none>" << true << true << star;

        QTest::newRow("string any") << "string" << "a b" << false << true << QVariant("a b");
        QTest::newRow("string keyword") << "keyword" << "xz" << false << true << QVariant("xz");
        QTest::newRow("string not a keyword") << "keyword" << "XZ" << false << false << QVariant("XZ");
        // With no keyword list any text is valid, so * is ordinary text here and passes without
        // the star flag. The same holds for an empty word, which a keyword list refuses.
        QTest::newRow("string star taken as text") << "string" << "*" << false << true << QVariant("*");
        QTest::newRow("string empty") << "string" << "" << false << true << QVariant(QString());
        QTest::newRow("keyword empty") << "keyword" << "" << false << false << QVariant(QString());

        QTest::newRow("list numbers and ranges") << "list" << "1,3-5,9" << false << true << QVariant("1,3-5,9");
        // The value stays text and is not expanded. The check covers digits, separators and the
        // size of each number, not whether a range makes sense, so "1-2-3" passes.
        QTest::newRow("list double dash") << "list" << "1-2-3" << false << true << QVariant("1-2-3");
        QTest::newRow("list cur without flags") << "list" << "cur" << false << true << QVariant("cur");
        // The star flag does not let "all" through; only the separate last parameter of toList()
        // does. "cur" needs neither.
        QTest::newRow("list all refused") << "list" << "all" << true << false << QVariant("all");
        QTest::newRow("list all allowed") << "listall" << "all" << false << true << QVariant("all");
        QTest::newRow("list star") << "list" << "*" << true << true << star;
        QTest::newRow("list leading comma") << "list" << ",1" << false << false << QVariant(",1");
        QTest::newRow("list trailing dash") << "list" << "1-" << false << false << QVariant("1-");
        QTest::newRow("list doubled separator") << "list" << "1,,2" << false << false << QVariant("1,,2");
        QTest::newRow("list sign") << "list" << "+1" << false << false << QVariant("+1");
        // The second number does not fit an int, and one such number refuses the whole list.
        QTest::newRow("list out of range") << "list" << "1,99999999999" << false << false
                                           << QVariant("1,99999999999");
    }

    void converters()
    {
        QFETCH(QString, converter);
        QFETCH(QString, word);
        QFETCH(bool, star);
        QFETCH(QVariant, value);
        QFETCH(bool, ok);

        // The argument stands at position 1, after a word the converter must not read.
        QStringList words{"ignored"};
        // Without the second word, position 1 lies past the end of the list, which is how a
        // missing argument looks to a converter.
        if (word != QLatin1String("<none>"))
            words.append(word);
        bool written = !ok; // the converter must write the flag either way
        QVariant result;
        if (converter == QLatin1String("int"))
            result = toInt(words, 1, star, &written);
        else if (converter == QLatin1String("real"))
            result = toDouble(words, 1, star, &written);
        else if (converter == QLatin1String("color"))
            result = toColor(words, 1, star, &written);
        else if (converter == QLatin1String("bool"))
            result = toBool(words, 1, star, &written);
        else if (converter == QLatin1String("string"))
            result = toString(words, 1, star, {}, &written);
        else if (converter == QLatin1String("keyword"))
            result = toString(words, 1, star, {"xy", "xz", "yz"}, &written);
        else
            result = toList(words, 1, star, &written, converter == QLatin1String("listall"));
        QCOMPARE(written, ok);
        // Variants of different numeric types can compare equal, such as int 42 and real 42.0.
        // Comparing the types first makes sure that the converter returned the right one.
        QCOMPARE(result.userType(), value.userType());
        QCOMPARE(result, value);
    }

    void commandTable()
    {
        const QStringList commands = ScriptInterpreter::commands();
        QCOMPARE(commands, (QStringList{"3d", "anchor", "colorscale", "content", "edx", "group", "infobox", "isoline",
                                        "lengthscale", "quit", "repeat", "reset", "timestep", "vector", "window"}));
        int pairs = 0;
        // A command without sub-commands, such as quit, has an empty args() list and counts as one
        // entry. Adding or removing a sub-command in the table changes the total below.
        for (const QString& command : commands)
            pairs += qMax(1, ScriptInterpreter::args(command).size());
        QCOMPARE(pairs, 86);
        // "font" is both last and at position 9, so colorscale has exactly ten sub-commands.
        QCOMPARE(ScriptInterpreter::args("colorscale").last(), QString("font"));
        QCOMPARE(ScriptInterpreter::args("colorscale").indexOf("font"), 9);
        QCOMPARE(ScriptInterpreter::args("window").indexOf("tile"), 13);
        QVERIFY(ScriptInterpreter::args("quit").isEmpty());
        // An unknown command also gives an empty list, so emptiness alone does not tell it from
        // quit.
        QVERIFY(ScriptInterpreter::args("nonsense").isEmpty());
    }

    // The number is the position in the sorted list from commands(): 3d is 0, quit 9, reset 11,
    // window 14. A command inserted in the middle shifts those after it. The match is exact and
    // case-sensitive, and anything else gives -1.
    void commandLookup_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<int>("number");
        QTest::newRow("first") << "3d" << 0;
        QTest::newRow("last") << "window" << 14;
        QTest::newRow("quit") << "quit" << 9;
        QTest::newRow("reset") << "reset" << 11;
        QTest::newRow("capital") << "Window" << -1;
        QTest::newRow("unknown") << "windows" << -1;
        QTest::newRow("sub-command word") << "add" << -1;
        QTest::newRow("empty") << "" << -1;
    }

    void commandLookup()
    {
        QFETCH(QString, word);
        QTEST(toEnum(word), "number");
    }

    void descriptors()
    {
        // A descriptor starts with a label, followed by the type or the permitted words; the "*"
        // at the end shows that a star may stand for the id.
        const QStringList windowId{"Window ID", "Integer", "*"};
        QCOMPARE(ScriptInterpreter::args("3d", "next"), QList<QStringList>{windowId});
        QCOMPARE(ScriptInterpreter::args("3d", "plane"),
                 (QList<QStringList>{windowId, {"Orientation", "xy", "xz", "yz"}}));
        // The label starting with __1 belongs to the argument that may be repeated: checkLine()
        // passes "window add" with three files and "window tile true" with three ids.
        QCOMPARE(ScriptInterpreter::args("window", "add"),
                 (QList<QStringList>{{"File name", ":String"}, {"__1File name", ":String"}}));
        QCOMPARE(ScriptInterpreter::args("window", "tile"),
                 (QList<QStringList>{{"_Sorted", "false", "true"}, {"__1Window ID", "Integer"}}));
        QVERIFY(ScriptInterpreter::args("quit", "").isEmpty());
        QVERIFY(ScriptInterpreter::args("3d", "Next").isEmpty());
        QVERIFY(ScriptInterpreter::args("nonsense", "next").isEmpty());
    }

    void checkLine_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<int>>("errors");

        QTest::newRow("valid") << "3d set 2 5" << QList<int>{};
        QTest::newRow("optional left out") << "3d next" << QList<int>{};
        QTest::newRow("star") << "3d plane * yz" << QList<int>{};
        // The reported position can lie past the last word given: "3d set 2" has only argument 0,
        // and the missing one would be argument 1.
        QTest::newRow("missing required after the last word") << "3d set 2" << QList<int>{1};
        QTest::newRow("missing required, no words") << "3d plane" << QList<int>{1};
        QTest::newRow("surplus word") << "3d next 1 2" << QList<int>{1};
        QTest::newRow("surplus words one by one") << "3d next 1 2 3" << QList<int>{1, 2};
        QTest::newRow("two bad arguments") << "3d plane x zz" << QList<int>{0, 1};
        // A bad word and a surplus word are reported in the same pass: x at 1 is no integer, and y
        // at 2 has no place in the row.
        QTest::newRow("bad then surplus") << "3d set 2 x y" << QList<int>{1, 2};
        // An unknown command gives no errors at all. An empty list therefore does not prove that a
        // line can run; refusal() and exec() are what report the command itself.
        QTest::newRow("unknown command") << "frobnicate 1 2" << QList<int>{};
        QTest::newRow("unknown command, one word") << "frobnicate" << QList<int>{};
        QTest::newRow("unknown sub-command alone") << "window frobnicate" << QList<int>{};
        // When the sub-command is unknown its arguments cannot be matched to a row, so each of
        // them is reported. With no arguments the list stays empty, as in the row before.
        QTest::newRow("unknown sub-command with arguments") << "window frobnicate 1 2" << QList<int>{0, 1};
        QTest::newRow("capital sub-command") << "3d Next 1" << QList<int>{0};
        QTest::newRow("quit") << "quit" << QList<int>{};
        // The first word after quit lands in the sub-command slot and is not checked; only the
        // second becomes argument 0 and is surplus. reset behaves alike, so "reset a b c" reports
        // b and c as 0 and 1.
        QTest::newRow("quit with one word") << "quit now" << QList<int>{};
        QTest::newRow("quit with two words") << "quit now please" << QList<int>{0};
        QTest::newRow("reset with two words") << "reset a b c" << QList<int>{0, 1};
        QTest::newRow("comment") << "# window add" << QList<int>{};
        QTest::newRow("repeated group") << "window add a.vtk b.vtk \"c d.vtk\"" << QList<int>{};
        // One file name is required, and only those after it are repetitions.
        QTest::newRow("repeated group, no file") << "window add" << QList<int>{0};
        // Negative ids pass, since they count back from the newest window.
        QTest::newRow("tile sorted with ids") << "window tile true 7 -1 3" << QList<int>{};
        // true is argument 0 and 7 is 1, which puts x at 2; the valid 3 after it is still checked
        // and not reported.
        QTest::newRow("tile bad id in group") << "window tile true 7 x 3" << QList<int>{2};
        // The star stands for the sorting flag but is refused in the repeated ids, where an id can
        // simply be left out.
        QTest::newRow("tile star in group") << "window tile * *" << QList<int>{1};
        QTest::newRow("tile alone") << "window tile" << QList<int>{};
    }

    void checkLine()
    {
        QFETCH(QString, line);
        const QStringList words = ScriptInterpreter::split(line, true);
        const QString cmd = words.value(0);
        const QString sub = words.value(1);
        QTEST(ScriptInterpreter::test(cmd, sub, words.mid(2)), "errors");
    }

    // What a line may ask for: a window's place and size, isoline counts, and every number that
    // is added to or scaled with another (cells, zoom corners, rectangles, step offsets, bands).
    void boundedArguments_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<int>>("errors");

        // Limits are inclusive: 100000 passes and 100001 is refused, in either direction.
        QTest::newRow("move at the limits") << "window move 3 -100000 100000" << QList<int>{};
        QTest::newRow("move beyond") << "window move 3 -100001 100001" << QList<int>{1, 2};
        QTest::newRow("move at the int ends") << "window move 3 -2147483648 2147483647" << QList<int>{1, 2};
        // Zero is allowed for the size, while a negative size is refused. From 0 to 4096 passes,
        // 4097 does not.
        QTest::newRow("size fitted") << "window size 0 0" << QList<int>{};
        QTest::newRow("size largest") << "window size 4096 4096" << QList<int>{};
        QTest::newRow("size too large") << "window size 30000 4097" << QList<int>{0, 1};
        QTest::newRow("size at the int end") << "window size 2147483647 2147483647" << QList<int>{0, 1};
        QTest::newRow("size negative") << "window size -1 10" << QList<int>{0};
        QTest::newRow("isolines most") << "isoline norm 10000" << QList<int>{};
        QTest::newRow("isolines too many") << "isoline norm 10001" << QList<int>{0};
        QTest::newRow("isolines at the int end") << "isoline norm 2147483647" << QList<int>{0};
        // The count is bounded only at the top: -5 passes, 10000 passes, 10001 does not.
        QTest::newRow("isolines none") << "isoline norm -5" << QList<int>{};
        // Corners may lie outside the data, but 16777216 is the furthest value taken in either
        // direction; 16777217 is refused.
        QTest::newRow("zoom beyond the data") << "content zoom * -16777216 16777216 -16777216 16777216"
                                              << QList<int>{};
        // Only the corner beyond the limit is reported; the corners left out after it are no
        // error.
        QTest::newRow("zoom at the int end") << "content zoom * -2147483648 5" << QList<int>{1};
        QTest::newRow("zoom corners") << "content zoom 1 1 16777217 -16777217 2 true" << QList<int>{2, 3};
        QTest::newRow("rectangle") << "colorscale rectangle * 1 2 -2147483648 2147483647" << QList<int>{3, 4};
        QTest::newRow("plane") << "3d set * 16777217" << QList<int>{1};
        QTest::newRow("edx points far") << "edx points 1 1 1 1 2 16777216 2" << QList<int>{};
        QTest::newRow("edx points too far") << "edx points 1 1 1 1 2 2 16777217" << QList<int>{6};
        QTest::newRow("compare offset") << "content compare 1 2 a-b 2147483647" << QList<int>{3};
        QTest::newRow("operation offset") << "content operation 1 a+b 1 -1 2 -2147483648" << QList<int>{5};
        QTest::newRow("bar size") << "colorscale size * 4097" << QList<int>{1};
        QTest::newRow("bar font") << "colorscale font * Serif 2147483647" << QList<int>{2};
        QTest::newRow("box size") << "infobox size * -1" << QList<int>{1};
        QTest::newRow("length scale size") << "lengthscale size * 2147483647" << QList<int>{1};
        QTest::newRow("vector grid") << "vector grid 2147483647" << QList<int>{0};
        QTest::newRow("vector grid largest") << "vector grid 4096" << QList<int>{};
        // nan and inf can be parsed as real numbers, so parsing alone would let them through; the
        // range check has to refuse them.
        QTest::newRow("range not finite") << "colorscale range 1 nan inf" << QList<int>{1, 2};
        // 1e300 is a valid double but does not fit a float, whose largest value is about 3.4e38.
        QTest::newRow("range beyond a float") << "colorscale range 2 1e300 -1e300" << QList<int>{1, 2};
        QTest::newRow("range at a float's ends") << "colorscale range 2 -3.4e38 3.4e38 all" << QList<int>{};
        QTest::newRow("cutoff not finite") << "vector cutoff nan inf" << QList<int>{0, 1};
        // Each value in the repeated list is checked on its own, so the valid 0.5 at position 4 is
        // not reported.
        QTest::newRow("isoline values") << "isoline set nan inf -inf 1e300 0.5" << QList<int>{0, 1, 2, 3};
        QTest::newRow("isoline width as the dialog") << "isoline width 20" << QList<int>{};
        QTest::newRow("isoline width too wide") << "isoline width 1e300" << QList<int>{0};
        QTest::newRow("isoline width not finite") << "isoline width inf" << QList<int>{0};
        QTest::newRow("anchor at the int ends") << "anchor add 1 2147483647 -2147483648" << QList<int>{1, 2};
        QTest::newRow("anchor label beyond") << "anchor add 1 100000 -100000 100001 5" << QList<int>{3};
        // "columns" is itself argument 0, so the count is reported at 1.
        QTest::newRow("arrange columns at the int end") << "window arrange columns 2147483647 true" << QList<int>{1};
        QTest::newRow("arrange rows as the dialog") << "window arrange rows 100 true" << QList<int>{};
        QTest::newRow("arrange rows too many") << "window arrange rows 101 orientation true" << QList<int>{1};
        QTest::newRow("edx search value") << "edx export value v.csv 1 2 * -inf" << QList<int>{5};
    }

    void isolineValueCount()
    {
        QStringList words;
        // 10000 values are the most that one line may carry. One more is refused at position 10000
        // although "1" is a valid number, so it is the count that fails.
        for (int i = 0; i < 10000; ++i)
            words << QString::number(i);
        QCOMPARE(ScriptInterpreter::test(QStringLiteral("isoline"), QStringLiteral("set"), words), QList<int>{});
        words << QStringLiteral("1");
        QCOMPARE(ScriptInterpreter::test(QStringLiteral("isoline"), QStringLiteral("set"), words), QList<int>{10000});
    }

    // The reason a console gives for a line that cannot run.
    void refusal_data()
    {
        // The text counts arguments from 1, while test() counts from 0: "window size 10" lacks the
        // one test() calls 1, named here as argument 2. Several reasons are joined with a
        // semicolon. An empty reason means nothing was refused.
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason");

        QTest::newRow("valid") << "window size 10 10" << "";
        QTest::newRow("missing") << "window size 10" << "argument 2 is missing";
        QTest::newRow("two refused")
            << "colorscale range 1 nan 1e300"
            << "argument 2 \"nan\" is not a real number from -3.40282e+38 to 3.40282e+38 or *; argument 3 \"1e300\" is "
               "not a real number from -3.40282e+38 to 3.40282e+38 or *";
        // The row sets only an upper limit, so the text shows the smallest int as the lower one.
        QTest::newRow("integer range") << "window arrange rows 101 true"
                                       << "argument 2 \"101\" is not an integer from -2147483648 to 100 or *";
        QTest::newRow("as the dialog records it")
            << "window arrange rows 101 orientation true"
            << "argument 2 \"101\" is not an integer from -2147483648 to 100 or *";
        QTest::newRow("keyword") << "lengthscale position * sideways"
                                 << "argument 2 \"sideways\" is not one of horizontal, vertical";
        QTest::newRow("surplus") << "timestep next * 3" << "argument 2 \"3\" is one word too many";
        // A long word is cut to 40 characters and one ellipsis character: 50 times y goes in, 40
        // come out. This keeps the message readable in a console.
        QTest::newRow("long word cut")
            << "window name 1 x " + QString(50, QLatin1Char('y'))
            << "argument 3 \"" + QString(40, QLatin1Char('y')) + QChar(0x2026) + "\" is one word too many";
        // Unlike test(), refusal() gives a reason for an unknown command or sub-command as well.
        QTest::newRow("unknown command") << "windows add a" << "\"windows\" is not a command";
        QTest::newRow("unknown sub-command") << "window ad" << "\"ad\" is not a sub-command of window";
    }

    void refusal()
    {
        QFETCH(QString, line);
        const QStringList words = ScriptInterpreter::split(line, true);
        QTEST(ScriptInterpreter::refusal(words.value(0), words.value(1), words.mid(2)), "reason");
    }

    void boundedArguments()
    {
        QFETCH(QString, line);
        const QStringList words = ScriptInterpreter::split(line, true);
        QTEST(ScriptInterpreter::test(words.value(0), words.value(1), words.mid(2)), "errors");
    }

    // A recorded line either splits back into its words and passes its checks, or is a comment.
    void recordLine_data()
    {
        // A line is written as a comment when its words could not be read back or would not run: a
        // double quote, a line break, an argument that its check refuses, or a command that is not
        // in the table.
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QString>("line");

        QTest::newRow("plain") << QStringList{"window", "name", "3", "x"} << "window name 3 x";
        // Written without the quotes, the empty word would be lost on reading, and the line would
        // lack its text.
        QTest::newRow("emptied text") << QStringList{"infobox", "content", "*", ""} << "infobox content * \"\"";
        QTest::newRow("blanks quoted") << QStringList{"anchor", "text", "2", "a  b"} << "anchor text 2 \"a  b\"";
        QTest::newRow("family with a blank") << QStringList{"colorscale", "font", "*", "Sans Serif", "9"}
                                             << "colorscale font * \"Sans Serif\" 9";
        QTest::newRow("double quote") << QStringList{"window", "name", "3", "say \"hi\""}
                                      << "#window name 3 \"say \"hi\"\"";
        // The break becomes a blank to keep the record on one line. As the original text can then
        // no longer be recovered, the line is made a comment.
        QTest::newRow("line break") << QStringList{"infobox", "content", "*", "a\nb"} << "#infobox content * a b";
        QTest::newRow("family the check refuses") << QStringList{"colorscale", "font", "*", "Fantasy", "9"}
                                                  << "#colorscale font * Fantasy 9";
        QTest::newRow("no command") << QStringList{"colorscaleLabel", "switched", "*"}
                                    << "#colorscaleLabel switched *";
        QTest::newRow("path with a quote")
            << QStringList{"window", "add", "/tmp/a\"b.vtk"} << "#window add /tmp/a\"b.vtk";
    }

    void recordLine()
    {
        QFETCH(QStringList, words);
        const QString line = ScriptInterpreter::recordLine(words);
        QTEST(line, "line");
        // This holds for comments too: a line break would turn the rest of the text into a line of
        // its own, without the #.
        QVERIFY(!line.contains(QLatin1Char('\n')));
        if (!line.startsWith(QLatin1Char('#'))) {
            // Lines not commented out must give back exactly the words they were made from;
            // commented ones cannot promise that.
            QCOMPARE(ScriptInterpreter::split(line, true), words);
            QVERIFY(ScriptInterpreter::replays(line));
        }
    }

    // An empty word is an emptied text: it is checked where it stands.
    void testReadsEmptyWordsWhereTheyStand()
    {
        // "3d set" takes two arguments. The empty word at 0 is no valid id; the empty one at 2 is
        // surplus but passed over, while the 5 after it is still reported as 3. Dropping empty
        // words first would shift these positions.
        QCOMPARE(ScriptInterpreter::test("3d", "set", {"", "2", "", "5"}), (QList<int>{0, 3}));
        // Whether an empty word passes depends on its check: a name may be empty, a keyword such
        // as the orientation may not.
        QVERIFY(ScriptInterpreter::test("window", "name", {"3", ""}).isEmpty());
        QCOMPARE(ScriptInterpreter::test("3d", "plane", {"1", ""}), QList<int>{1});
        QList<int> errors;
        ScriptInterpreter::build("3d", "set", {"", "2", "5"}, &errors);
        QCOMPARE(errors, (QList<int>{0, 2}));
    }

    void buildValues()
    {
        // The 99 put in beforehand shows that build() clears the list instead of appending to it.
        QList<int> errors{99};
        QList<QVariant> values = ScriptInterpreter::build("3d", "plane", {"*", "xy"}, &errors);
        QVERIFY(errors.isEmpty());
        QCOMPARE(values, (QList<QVariant>{QString("*"), QString("xy")}));

        values = ScriptInterpreter::build("3d", "next", {}, &errors);
        // An optional argument left out is filled in as "*", so the command finds a value at each
        // fixed position.
        QCOMPARE(values, QList<QVariant>{QString("*")});

        values = ScriptInterpreter::build("window", "tile", {"true", "4", "-2"}, &errors);
        QVERIFY(errors.isEmpty());
        // Values arrive converted: a bool and two ints, with the repeated ids following the flag
        // in the same flat list.
        QCOMPARE(values, (QList<QVariant>{true, 4, -2}));

        // An unknown command leaves both lists empty, so a caller has to look the command up
        // separately.
        values = ScriptInterpreter::build("nonsense", "x", {"1"}, &errors);
        QVERIFY(values.isEmpty());
        QVERIFY(errors.isEmpty());
    }

    // Range checks and a limit on repetitions are part of some rows.
    void rowFeatures_data()
    {
        // The row built in rowFeatures() takes one integer from 1 to 3, then at most two pairs of
        // an integer and a colour.
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QList<int>>("errors");
        QTest::newRow("in range") << QStringList{"3"} << QList<int>{};
        QTest::newRow("below range") << QStringList{"0"} << QList<int>{0};
        QTest::newRow("above range") << QStringList{"4"} << QList<int>{0};
        // A word that fails to convert must not be reported a second time by the range check.
        QTest::newRow("not a number, reported once") << QStringList{"x"} << QList<int>{0};
        QTest::newRow("pairs") << QStringList{"1", "1", "0x1", "2", "0x2"} << QList<int>{};
        // A pair once begun must be completed: the 2 at position 3 has no colour, so position 4 is
        // reported as missing.
        QTest::newRow("incomplete last pair") << QStringList{"1", "1", "0x1", "2"} << QList<int>{4};
        // One fixed argument and two pairs make five words, positions 0 to 4. Both words of the
        // third pair, 5 and 6, are surplus.
        QTest::newRow("over the repetition limit")
            << QStringList{"1", "1", "0x1", "2", "0x2", "3", "0x3"} << QList<int>{5, 6};
        QTest::newRow("bad in a repetition") << QStringList{"2", "x", "0x1", "3", "y"} << QList<int>{1, 4};
    }

    void rowFeatures()
    {
        QFETCH(QStringList, words);
        // The row is put together by hand, so this test does not depend on what the command table
        // holds.
        ScriptSubCommand row;
        row.checks = {ScriptCheck::toInt(false).inRange(1, 3)};
        row.repeated = {ScriptCheck::toInt(false), ScriptCheck::toColor(false)};
        row.maxRepeats = 2;
        QList<int> errors;
        const QList<QVariant> values = ScriptInterpreter::checkArguments(row, words, &errors);
        QTEST(errors, "errors");
        // The fixed argument yields a value even when it is refused, so the size says nothing
        // about success; the error list does.
        QVERIFY(values.size() >= 1);
    }

    // Each row ends at a comment, at the lookup or at the argument check, before a command would
    // need a window. A comment counts as success so that a script can go on past it.
    void execFrame_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("result");
        QTest::newRow("comment") << "#3d set x y" << true;
        // Being indented, this line is split, and the command word is a lone #, which exec() also
        // takes as a comment.
        QTest::newRow("indented comment") << "   #  anything at all" << true;
        QTest::newRow("unknown command") << "frobnicate" << false;
        QTest::newRow("unknown sub-command") << "window frobnicate" << false;
        QTest::newRow("bad argument") << "3d set 1 x" << false;
        QTest::newRow("surplus word") << "3d next 1 2" << false;
    }

    void execFrame()
    {
        QFETCH(QString, line);
        const QStringList words = ScriptInterpreter::split(line, true);
        QTEST(ScriptInterpreter::exec(words.value(0), words.value(1), words.mid(2)), "result");
        // Every way out gives the lock back.
        QVERIFY(ScriptInterpreter::execLock.tryLock());
        // Released at once, or the next row's exec() would be refused.
        ScriptInterpreter::execLock.unlock();
    }

    // A second run while a command is in progress is refused instead of waiting for itself.
    void execRefusedWhileLocked()
    {
        std::unique_lock<QMutex> held(ScriptInterpreter::execLock);
        // A comment normally succeeds, so the failure here can come only from the lock. The
        // unique_lock gives it back even if the comparison fails and returns early.
        QCOMPARE(ScriptInterpreter::exec("#", "", {}), false);
    }

    // With nothing open there is nothing to count back through, so negative ids come back as they
    // were, for the caller to find that no such object exists.
    void relativeIdsWithoutObjects()
    {
        QCOMPARE(replaceWindowID(-1), -1);
        QCOMPARE(replaceWindowID(0), 0);
        QCOMPARE(replaceWindowID(7), 7);
        // INT_MIN is the edge case for counting back: its positive counterpart does not fit an
        // int, so the lookup must not depend on negating it.
        QCOMPARE(replaceGroupID(INT_MIN), INT_MIN);
        QCOMPARE(replaceDatasetID(-2), -2);
        QCOMPARE(replaceAnchorID(-1, {}), -1);
    }
};

// Runs without a GUI application, so tests added here must not create widgets; those belong with
// the tests that use a real main window.
QTEST_GUILESS_MAIN(TstScriptInterpreter)
#include "tst_scriptinterpreter.moc"
