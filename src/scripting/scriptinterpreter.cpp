// The command language itself: words of a line, argument checks, the command table, running and recording.

#include "scriptinterpreter.h"

#include "anchor.h"
#include "dataset.h"
#include "groupwidget.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "memoryshortage.h"
#include "messagebox.h"
#include "scriptcommands.h"

#include <QHash>

#include <algorithm>
#include <new>
#include <mutex>

// exec takes this lock with a try-lock and holds it until it returns, message boxes included. A
// second caller meanwhile gets false instead of waiting.
QMutex ScriptInterpreter::execLock;

// ---- argument checks ------------------------------------------------------------

ScriptCheck ScriptCheck::toInt(bool star)
{
    ScriptCheck c;
    c.converter = Int;
    // The star also makes an argument optional: where it is allowed, a missing word passes and is
    // read as "*".
    c.starAllowed = star;
    return c;
}

ScriptCheck ScriptCheck::toDouble(bool star)
{
    ScriptCheck c;
    c.converter = Double;
    c.starAllowed = star;
    return c;
}

ScriptCheck ScriptCheck::toColor(bool star)
{
    ScriptCheck c;
    c.converter = Color;
    c.starAllowed = star;
    return c;
}

ScriptCheck ScriptCheck::toBool(bool star)
{
    ScriptCheck c;
    c.converter = Bool;
    c.starAllowed = star;
    return c;
}

ScriptCheck ScriptCheck::toString(bool star, const QStringList& keywords)
{
    ScriptCheck c;
    c.converter = String;
    c.starAllowed = star;
    // An empty list means free text. Otherwise the word must equal one of the keywords exactly,
    // case included, or be "*" where the star is allowed.
    c.keywords = keywords;
    return c;
}

ScriptCheck ScriptCheck::toList(bool star, bool allAllowed)
{
    ScriptCheck c;
    c.converter = List;
    c.starAllowed = star;
    c.allAllowed = allAllowed;
    return c;
}

ScriptCheck ScriptCheck::inRange(int min, int max) const
{
    // Works on a copy, so a check can be built in a chain: toInt(true).inRange(1, 5) accepts 1, 5
    // and "*", but not 0 or 6.
    ScriptCheck c = *this;
    c.ranged = true;
    c.minimum = min;
    c.maximum = max;
    return c;
}

ScriptCheck ScriptCheck::within(double low, double high) const
{
    // Needs no flag as inRange does: checkArguments compares every converted Double with lowest
    // and highest, both bounds included.
    ScriptCheck c = *this;
    c.lowest = low;
    c.highest = high;
    return c;
}

// ---- the command table ----------------------------------------------------------

namespace {

// The order matters, because toEnum returns a position in this list. A row put in before quit or
// reset shifts the numbers in CommandNumber, and a sixteenth row gets position 15, which exec
// refuses until its limit of 14 is raised.
QList<ScriptCommand> makeTable()
{
    return {ScriptCommands::command3d(),
            ScriptCommands::commandAnchor(),
            ScriptCommands::commandColorscale(),
            ScriptCommands::commandContent(),
            ScriptCommands::commandEdx(),
            ScriptCommands::commandGroup(),
            ScriptCommands::commandInfobox(),
            ScriptCommands::commandIsoline(),
            ScriptCommands::commandLengthscale(),
            {QStringLiteral("quit"), {}},
            ScriptCommands::commandRepeat(),
            {QStringLiteral("reset"), {}},
            ScriptCommands::commandTimestep(),
            ScriptCommands::commandVector(),
            ScriptCommands::commandWindow()};
}

enum CommandNumber
{
    // Zero-based positions in makeTable's list: nine rows stand before quit, and repeat stands
    // between quit and reset.
    Quit = 9,
    Reset = 11,
};

// The pointer leads into the static table and stays valid as long as the table does. Null means an
// unknown command or sub-command, and also any word after quit or reset, which have no rows.
const ScriptSubCommand* findSubCommand(const QString& cmd, const QString& sub)
{
    const int c = toEnum(cmd);
    if (c < 0)
        return nullptr;
    for (const ScriptSubCommand& s : ScriptInterpreter::table().at(c).subCommands) {
        if (s.word == sub)
            return &s;
    }
    return nullptr;
}

// An accepted star comes back as the string "*", not as a number or a bool. The type of the value
// thus tells whether a real one was given, and checkArguments relies on this to leave the star out
// of its bounds.
QVariant convert(const ScriptCheck& check, const QStringList& words, int index, bool* ok)
{
    switch (check.converter) {
    case ScriptCheck::Int:
        return toInt(words, index, check.starAllowed, ok);
    case ScriptCheck::Double:
        return toDouble(words, index, check.starAllowed, ok);
    case ScriptCheck::Color:
        return toColor(words, index, check.starAllowed, ok);
    case ScriptCheck::Bool:
        return toBool(words, index, check.starAllowed, ok);
    case ScriptCheck::String:
        return toString(words, index, check.starAllowed, check.keywords, ok);
    case ScriptCheck::List:
        return toList(words, index, check.starAllowed, ok, check.allAllowed);
    }
    *ok = false;
    return QString();
}

// Every non-empty word from position first on is surplus.
void reportSurplus(const QStringList& words, int first, QList<int>* errors)
{
    // Positions count from zero within words. For the words a, "" and b with first at 1, only
    // position 2 is reported.
    for (int i = std::max(first, 0); i < words.size(); ++i) {
        if (!words.at(i).isEmpty())
            errors->append(i);
    }
}

// The ids sorted ascending; -1 is the last, -2 the one before.
int relativeId(int id, QList<int> ids)
{
    // An id from zero up is passed on as given, without checking that it exists.
    if (id >= 0)
        return id;
    // The id is widened before its sign is changed, since the smallest int has no positive
    // counterpart. Counting back too far leaves the id negative: with two ids, -3 stays -3.
    if (ids.size() < -static_cast<qint64>(id))
        return id;
    std::sort(ids.begin(), ids.end());
    // With the ids 2, 5 and 7, -1 picks index 2, which is 7, and -2 picks index 1, which is 5.
    return ids.at(ids.size() + id);
}

} // namespace

const QList<ScriptCommand>& ScriptInterpreter::table()
{
    // Built on the first call and kept until the program ends, so references and row pointers into
    // it can be held.
    static const QList<ScriptCommand> commandTable = makeTable();
    return commandTable;
}

QStringList ScriptInterpreter::commands()
{
    // Every check asks for it; the table never changes.
    static const QStringList words = [] {
        // Filled in table order, so that a word's index here is also its index in table().
        QStringList list;
        for (const ScriptCommand& c : table())
            list.append(c.word);
        return list;
    }();
    return words;
}

// Gives the position in the table, or -1 for an unknown word. The match is on the whole word and
// is case-sensitive.
int toEnum(const QString& word)
{
    return ScriptInterpreter::commands().indexOf(word);
}

QStringList ScriptInterpreter::args(const QString& cmd)
{
    const int c = toEnum(cmd);
    QStringList words;
    // An unknown command gives the same empty list as quit and reset, which have no sub-commands.
    if (c < 0)
        return words;
    for (const ScriptSubCommand& s : table().at(c).subCommands)
        words.append(s.word);
    return words;
}

QList<QStringList> ScriptInterpreter::args(const QString& cmd, const QString& sub)
{
    const ScriptSubCommand* s = findSubCommand(cmd, sub);
    return s ? s->descriptors : QList<QStringList>();
}

// ---- words of a line ------------------------------------------------------------

QStringList ScriptInterpreter::split(const QString& line, bool stripQuotes, int cursor, int* wordIndex,
                                     int* charInWord)
{
    // A comment stays one word with its quotes and spaces, and counts as one only if # is the very
    // first character. wordIndex and charInWord are not written here, so a caller that reads them
    // must set them beforehand.
    if (line.startsWith(QLatin1Char('#')))
        return {line};

    QStringList result;
    QString word;
    // Without a closing quote this stays set to the end, and the rest of the line, spaces
    // included, becomes one word.
    bool quoted = false;
    // A pair of quotes with nothing between them is an empty word, so that emptied text is kept.
    bool hadQuote = false;
    int index = 0;
    int chars = 0;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        const bool beforeCursor = i < cursor;
        if (c == QLatin1Char(' ') && !quoted) {
            // In a run of spaces only the first one ends a word; the next finds word empty and
            // hadQuote false and adds nothing.
            if (!word.isEmpty() || hadQuote) {
                // A cleared QString is null, so an empty pair of quotes is stored as an empty
                // string that is not null.
                result.append(word.isNull() ? QString(QLatin1String("")) : word);
                word.clear();
                hadQuote = false;
                // Only words that end before the cursor move the index. In "quit ab" with the
                // cursor at 6, the space at 4 sets index to 1 and chars to 0, then the a raises
                // chars to 1.
                if (beforeCursor) {
                    ++index;
                    chars = 0;
                }
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            // Quotes may open and close inside a word: with stripQuotes, a"b c"d becomes the
            // single word ab cd.
            quoted = !quoted;
            hadQuote = true;
            // A stripped quote is skipped before chars is raised, so charInWord fits the word as
            // returned.
            if (stripQuotes)
                continue;
        }
        word.append(c);
        if (beforeCursor)
            ++chars;
    }
    if (!word.isEmpty() || hadQuote)
        result.append(word.isNull() ? QString(QLatin1String("")) : word);
    if (wordIndex)
        *wordIndex = index;
    if (charInWord)
        *charInWord = chars;
    return result;
}

// ---- converters -----------------------------------------------------------------

namespace {

// The steps every converter shares: a missing argument and the star. True when done.
bool commonCases(const QStringList& words, int index, bool starAllowed, bool* ok, QVariant* result)
{
    *ok = true;
    // Because a missing argument may stand for the star, optional arguments at the end of a line
    // can be left out.
    if (index < 0 || index >= words.size()) {
        *ok = starAllowed;
        *result = starAllowed ? QStringLiteral("*") : QString();
        return true;
    }
    const QString& arg = words.at(index);
    if (starAllowed && arg == QLatin1String("*")) {
        *result = arg;
        return true;
    }
    // An empty word fails here; toString therefore deals with empty free text before it calls
    // this.
    if (arg.isEmpty()) {
        *ok = false;
        *result = QString();
        return true;
    }
    return false;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isNumberList(const QString& text)
{
    // Dashes become commas, so ranges and lists are checked alike: "2-5,9" is tested as 2, 5 and
    // 9, while "-2" and "2--5" leave an empty piece and fail.
    QString pieces = text;
    for (QChar& c : pieces) {
        if (c == QLatin1Char('-'))
            c = QLatin1Char(',');
        else if (c != QLatin1Char(',') && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    }
    // Empty pieces are leading, trailing or doubled separators.
    for (const QString& piece : pieces.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
        bool ok = false;
        // A piece made of digits alone can still be too large for an int, and toInt then fails.
        piece.toInt(&ok, 10);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QVariant toInt(const QStringList& words, int index, bool starAllowed, bool* ok)
{
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    // Base 10 is fixed, so "0x10" is refused. Bounds are left to checkArguments.
    return words.at(index).toInt(ok, 10);
}

QVariant toDouble(const QStringList& words, int index, bool starAllowed, bool* ok)
{
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    return words.at(index).toDouble(ok);
}

QVariant toColor(const QStringList& words, int index, bool starAllowed, bool* ok)
{
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    const QString& arg = words.at(index);
    const QString digits = arg.mid(2);
    // Only hex digits after the prefix: a sign or a second "0x" is no colour.
    *ok = arg.startsWith(QLatin1String("0x")) && !digits.isEmpty() &&
          std::all_of(digits.cbegin(), digits.cend(), isHexDigit);
    if (*ok) {
        // "0x00FF80" gives 65408. Digits beyond 64 bits make toLongLong clear ok, and a value
        // needing more than 24 bits fails the next test, so extra digits pass only as leading
        // zeros.
        const qlonglong value = digits.toLongLong(ok, 16);
        *ok = *ok && value >= 0 && value < 0x1000000;
        if (*ok)
            return static_cast<int>(value);
    }
    return arg;
}

QVariant toBool(const QStringList& words, int index, bool starAllowed, bool* ok)
{
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    const QString& arg = words.at(index);
    // Only these two spellings count; "True" and "1" are refused.
    if (arg == QLatin1String("true"))
        return true;
    if (arg == QLatin1String("false"))
        return false;
    *ok = false;
    return arg;
}

QVariant toList(const QStringList& words, int index, bool starAllowed, bool* ok, bool allAllowed)
{
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    const QString& arg = words.at(index);
    *ok = arg == QLatin1String("cur") || (allAllowed && arg == QLatin1String("all")) || isNumberList(arg);
    return arg;
}

QVariant toString(const QStringList& words, int index, bool starAllowed, const QStringList& allowed, bool* ok)
{
    // Free text may be empty: a line holds it as "".
    if (allowed.isEmpty() && index >= 0 && index < words.size() && words.at(index).isEmpty()) {
        *ok = true;
        return QString(QLatin1String(""));
    }
    // What gets here is a missing argument, a word that is not empty, or an empty word where
    // keywords are required; the last one fails.
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    const QString& arg = words.at(index);
    *ok = allowed.isEmpty() || allowed.contains(arg);
    return arg;
}

// ---- relative ids ---------------------------------------------------------------

int replaceWindowID(int id)
{
    QList<int> ids;
    // Without a main window there is no window to count back from.
    if (id < 0 && MainWindow::existingInstance()) {
        for (ImageWidget* window : MainWindow::existingInstance()->getAllMembers())
            ids.append(window->getID());
    }
    return relativeId(id, ids);
}

int replaceDatasetID(int id)
{
    QList<int> ids;
    if (id < 0) {
        // The order of the datasets does not matter, since relativeId sorts their ids.
        for (Dataset* dataset : ScriptCommands::shownDatasets())
            ids.append(dataset->getDatasetId());
    }
    return relativeId(id, ids);
}

int replaceGroupID(int id)
{
    QList<int> ids;
    if (id < 0 && MainWindow::existingInstance()) {
        for (GroupWidget* group : MainWindow::existingInstance()->getAllGroups(QString()))
            ids.append(group->getGroupId());
    }
    return relativeId(id, ids);
}

int replaceAnchorID(int id, const QList<ImageWidget*>& windows)
{
    QList<int> ids;
    if (id < 0) {
        // The anchors of all the given windows are pooled, so -1 means the highest id among them
        // together, not the last anchor of one window.
        for (ImageWidget* window : windows) {
            for (const Anchor* anchor : *window->getAnchors())
                ids.append(anchor->id);
        }
    }
    return relativeId(id, ids);
}

// ---- checking and running -------------------------------------------------------

QList<QVariant> ScriptInterpreter::build(const QString& cmd, const QString& sub, const QStringList& words,
                                         QList<int>* errors)
{
    errors->clear();
    QList<QVariant> values;
    const int c = toEnum(cmd);
    // Errors stay empty for an unknown command. An empty list alone therefore does not mean that a
    // line can run, and exec, replays and refusal look at the command as well.
    if (c < 0)
        return values;
    if (c == Quit || c == Reset) {
        reportSurplus(words, 0, errors);
        return values;
    }
    const ScriptSubCommand* row = findSubCommand(cmd, sub);
    // An unknown sub-command without further words also leaves no error, which is why exec tests
    // the row again.
    if (!row) {
        reportSurplus(words, 0, errors);
        return values;
    }
    return checkArguments(*row, words, errors);
}

QList<QVariant> ScriptInterpreter::checkArguments(const ScriptSubCommand& row, const QStringList& words,
                                                  QList<int>* errors)
{
    if (row.rewrite) {
        ScriptSubCommand plain = row;
        // Clearing the rewrite in the copy ends the recursion after one nested call.
        plain.rewrite = nullptr;
        int dropped = -1;
        const QList<QVariant> values = checkArguments(plain, row.rewrite(words, &dropped), errors);
        // Positions are reported in the words as written.
        for (int& position : *errors) {
            // If word 1 was dropped, position 0 stays, while positions 1 and 2 of the shortened
            // words become 2 and 3. A dropped of -1 leaves the positions alone.
            if (dropped >= 0 && position >= dropped)
                ++position;
        }
        return values;
    }
    errors->clear();
    QList<QVariant> values;
    // Holds the position checked last. Starting at -1 makes position + 1 the next word even for a
    // row without fixed checks.
    int position = -1;
    auto check = [&](const ScriptCheck& argument) {
        ++position;
        bool ok = true;
        const QVariant value = convert(argument, words, position, &ok);
        // The type test lets "*" through, which is a string and has no number to compare.
        if (ok && argument.ranged && value.type() == QVariant::Int &&
            (value.toInt() < argument.minimum || value.toInt() > argument.maximum))
            ok = false;
        // Comparisons are false for NaN: only a number inside the bounds passes.
        if (ok && argument.converter == ScriptCheck::Double && value.type() == QVariant::Double &&
            !(value.toDouble() >= argument.lowest && value.toDouble() <= argument.highest))
            ok = false;
        // Appended on failure too, so that the values stay in step with the checks.
        values.append(value);
        if (!ok)
            errors->append(position);
    };
    for (const ScriptCheck& argument : row.checks)
        check(argument);
    if (!row.repeated.isEmpty()) {
        // A group starts when at least one word is left and is then checked whole. With one fixed
        // check, groups of two and four words, the second group covers positions 3 and 4, and the
        // missing 4 is an error unless its star is allowed. A negative maxRepeats sets no limit.
        for (int repeats = 0; position + 1 < words.size() && (row.maxRepeats < 0 || repeats < row.maxRepeats);
             ++repeats) {
            for (const ScriptCheck& argument : row.repeated)
                check(argument);
        }
    }
    // Catches the words left over once the checks and the permitted repeats are used up.
    reportSurplus(words, position + 1, errors);
    return values;
}

QList<int> ScriptInterpreter::test(const QString& cmd, const QString& sub, const QStringList& words)
{
    // The words are checked as split gives them: an empty one is an emptied text.
    QList<int> errors;
    // Only the errors are kept; checking a line never calls its handler.
    build(cmd, sub, words, &errors);
    return errors;
}

namespace {

// What a word at a position should have been.
QString expected(const ScriptCheck& check)
{
    const auto number = [](double v) { return QString::number(v, 'g', 6); };
    QString what;
    switch (check.converter) {
    case ScriptCheck::Int:
        what = check.ranged ? QStringLiteral("an integer from %1 to %2").arg(check.minimum).arg(check.maximum)
                            : QStringLiteral("an integer");
        break;
    case ScriptCheck::Double:
        // A bound at the largest double is worded as no bound, yet infinity still fails against
        // it, hence "finite" in the last case.
        if (check.lowest > -std::numeric_limits<double>::max() && check.highest < std::numeric_limits<double>::max())
            what = QStringLiteral("a real number from %1 to %2").arg(number(check.lowest), number(check.highest));
        else if (check.highest < std::numeric_limits<double>::max())
            what = QStringLiteral("a real number not above %1").arg(number(check.highest));
        else if (check.lowest > -std::numeric_limits<double>::max())
            what = QStringLiteral("a real number not below %1").arg(number(check.lowest));
        else
            what = QStringLiteral("a finite real number");
        break;
    case ScriptCheck::Color:
        what = QStringLiteral("a colour 0xRRGGBB");
        break;
    case ScriptCheck::Bool:
        what = QStringLiteral("true or false");
        break;
    case ScriptCheck::String:
        what = check.keywords.isEmpty() ? QStringLiteral("a text") : QStringLiteral("one of ") + check.keywords.join(QStringLiteral(", "));
        break;
    case ScriptCheck::List:
        what = check.allAllowed ? QStringLiteral("all, cur or a list of time steps")
                                : QStringLiteral("cur or a time step");
        break;
    }
    if (check.starAllowed)
        what += QStringLiteral(" or *");
    return what;
}

// A word as a message quotes it: long ones cut.
QString quoted(const QString& word)
{
    constexpr int shown = 40;
    // A word of 40 characters is shown whole; one of 41 is cut to 40 and gets an ellipsis.
    return QLatin1Char('"') + (word.size() > shown ? word.left(shown) + QChar(0x2026) : word) + QLatin1Char('"');
}

} // namespace

QString ScriptInterpreter::refusal(const QString& cmd, const QString& sub, const QStringList& words)
{
    // The checks let these two through; running them fails.
    const int c = toEnum(cmd);
    if (c < 0)
        return QStringLiteral("%1 is not a command").arg(quoted(cmd));
    // Without a row no check is found below, so words after quit or reset are reported as too
    // many.
    const ScriptSubCommand* row = c == Quit || c == Reset ? nullptr : findSubCommand(cmd, sub);
    if (c != Quit && c != Reset && !row)
        return QStringLiteral("%1 is not a sub-command of %2").arg(quoted(sub), cmd);
    QList<int> errors;
    build(cmd, sub, words, &errors);
    if (errors.isEmpty())
        return QString();
    QStringList checked = words;
    int dropped = -1;
    // The rewrite is run again to learn which word it dropped, since build returns only the
    // positions.
    if (row && row->rewrite)
        checked = row->rewrite(words, &dropped);
    QStringList reasons;
    for (const int position : qAsConst(errors)) {
        const QString argument = QStringLiteral("argument %1").arg(position + 1);
        // checkArguments also reports positions past the end, for required arguments that were not
        // given.
        if (position >= words.size()) {
            reasons << argument + QStringLiteral(" is missing");
            continue;
        }
        // Reverses the shift made in checkArguments: with word 1 dropped, position 3 as written
        // belongs to check 2.
        const int at = dropped >= 0 && position > dropped ? position - 1 : position;
        const ScriptCheck* check = nullptr;
        if (row && at >= 0 && at < row->checks.size()) {
            check = &row->checks.at(at);
        } else if (row && !row->repeated.isEmpty() && at >= row->checks.size()) {
            // With two fixed checks and groups of three, at 6 gives inGroup 4: repeat 4 / 3 = 1,
            // the second one, and check 4 % 3 = 1 within it. If maxRepeats is 1, no check is found
            // and the word is too many.
            const int inGroup = at - row->checks.size();
            if (row->maxRepeats < 0 || inGroup / row->repeated.size() < row->maxRepeats)
                check = &row->repeated.at(inGroup % row->repeated.size());
        }
        if (!check || (dropped >= 0 && position == dropped))
            reasons << argument + QStringLiteral(" %1 is one word too many").arg(quoted(words.at(position)));
        else
            reasons << argument + QStringLiteral(" %1 is not %2").arg(quoted(words.at(position)), expected(*check));
    }
    return reasons.join(QStringLiteral("; "));
}

bool ScriptInterpreter::replays(const QString& line)
{
    const QStringList words = split(line, true);
    // value(1) gives an empty string when the line has only a command. A comment line does not
    // replay, because its single word is not in the table.
    return !words.isEmpty() && toEnum(words.at(0)) >= 0 && test(words.at(0), words.value(1), words.mid(2)).isEmpty();
}

QString ScriptInterpreter::recordLine(const QStringList& words)
{
    QStringList quoted;
    bool breaks = false;
    for (const QString& word : words) {
        breaks = breaks || word.contains(QLatin1Char('\n')) || word.contains(QLatin1Char('\r'));
        // The words a, an empty one and b c become a "" "b c", which split turns back into the
        // same three.
        quoted << (word.isEmpty() || word.contains(QLatin1Char(' ')) ? QLatin1Char('"') + word + QLatin1Char('"')
                                                                      : word);
    }
    QString line = quoted.join(QLatin1Char(' '));
    // The line is kept as a command only if it splits back into the same words and passes the
    // checks. A word containing a quote mark loses it in split, so the comparison fails and the
    // line is recorded as a comment.
    if (!breaks && split(line, true) == words && replays(line))
        return line;
    // Line breaks become spaces so that the leading # covers the whole text.
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QLatin1Char('#') + line;
}

bool ScriptInterpreter::exec(const QString& cmd, const QString& sub, const QStringList& words)
{
    // A run started while a command waits in a message box would wait for itself: refuse it.
    std::unique_lock<QMutex> guard(execLock, std::try_to_lock);
    if (!guard.owns_lock())
        return false;

    // A comment counts as a line that succeeded.
    if (cmd.startsWith(QLatin1Char('#')))
        return true;

    // A command that runs out of memory fails like any other line, and the run stops there. The
    // commands that draw, compute or export say so themselves and return false; this is for the rest.
    try {
        QList<int> errors;
        const QList<QVariant> values = build(cmd, sub, words, &errors);
        if (!errors.isEmpty())
            return false;

        const int c = toEnum(cmd);
        // 14 is the position of the last row in makeTable.
        if (c < 0 || c > 14)
            return false;
        if (c == Quit) {
            MainWindow::getInstance()->quitGUI();
            // Returns false although nothing failed, so that the run stops here as it does after a
            // failed line.
            return false;
        }
        if (c == Reset) {
            MainWindow::getInstance()->reset();
            return true;
        }
        const ScriptSubCommand* row = findSubCommand(cmd, sub);
        if (!row)
            return false;
        // A handler in the table goes before an installed one; with neither, the command fails.
        const ScriptHandler handler = row->handler ? row->handler : installedHandler(cmd, sub);
        return handler && handler(values);
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
    }
    // Reached only after the catch. The lock is still held while the box is open, so a command
    // started meanwhile is refused.
    KVMessagebox::outOfMemory(QStringLiteral("The command ran out of memory and was stopped."));
    return false;
}

namespace {

// Filled at start-up, before any script runs.
QHash<QString, ScriptHandler>& installedHandlers()
{
    // Created on first use, so a handler can be installed during start-up whatever the order in
    // which static objects are built.
    static QHash<QString, ScriptHandler> handlers;
    return handlers;
}

} // namespace

void ScriptInterpreter::installHandler(const QString& cmd, const QString& sub, ScriptHandler handler)
{
    // installedHandler builds its key in the same way, so both must change together. Installing
    // again for the same pair replaces the handler, and a null one removes it.
    const QString key = cmd + QLatin1Char(' ') + sub;
    if (handler)
        installedHandlers().insert(key, handler);
    else
        installedHandlers().remove(key);
}

ScriptHandler ScriptInterpreter::installedHandler(const QString& cmd, const QString& sub)
{
    // Null when nothing is installed for the pair, which exec treats as a failed command.
    return installedHandlers().value(cmd + QLatin1Char(' ') + sub, nullptr);
}
