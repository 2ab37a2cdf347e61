#ifndef SCRIPTINTERPRETER_H
#define SCRIPTINTERPRETER_H

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <limits>

class ImageWidget;

// How one argument position is checked and converted.
struct ScriptCheck
{
    enum Converter { Int, Double, Color, Bool, String, List };

    Converter converter = Int;
    bool starAllowed = false;
    QStringList keywords;    // String only; empty means any non-empty text
    bool allAllowed = false; // List only
    bool ranged = false;     // an int value must also lie within [minimum, maximum]
    int minimum = 0;
    int maximum = 0;
    double lowest = -std::numeric_limits<double>::max(); // Double only
    double highest = std::numeric_limits<double>::max();

    static ScriptCheck toInt(bool star);
    static ScriptCheck toDouble(bool star);
    static ScriptCheck toColor(bool star);
    static ScriptCheck toBool(bool star);
    static ScriptCheck toString(bool star, const QStringList& keywords = QStringList());
    static ScriptCheck toList(bool star, bool allAllowed);
    ScriptCheck inRange(int min, int max) const;
    // A real value must lie within [low, high]; it is finite in any case.
    ScriptCheck within(double low, double high) const;
};

// The code of one sub-command; reads its arguments from the checked values by position.
using ScriptHandler = bool (*)(const QList<QVariant>& values);

// Brings a line in a form that a dialog records into the form the checks read.
// dropped receives the position of a word taken out, or -1 when none was.
using ScriptRewrite = QStringList (*)(const QStringList& words, int* dropped);

// One sub-command: what the editor shows, what the checks read, and the code to run.
struct ScriptSubCommand
{
    QString word;
    QList<QStringList> descriptors;
    QList<ScriptCheck> checks;   // fixed positions, from 0
    QList<ScriptCheck> repeated; // tested again and again while words remain
    int maxRepeats = -1;         // -1: no limit
    ScriptHandler handler = nullptr;
    ScriptRewrite rewrite = nullptr;
};

struct ScriptCommand
{
    QString word;
    QList<ScriptSubCommand> subCommands;
};

// The command language: words of a line, the command table, checking and running.
class ScriptInterpreter
{
public:
    ScriptInterpreter() = delete;

    static QStringList commands();
    static QStringList args(const QString& cmd);
    static QList<QStringList> args(const QString& cmd, const QString& sub);
    static QStringList split(const QString& line, bool stripQuotes, int cursor = -1, int* wordIndex = nullptr,
                             int* charInWord = nullptr);

    static QList<QVariant> build(const QString& cmd, const QString& sub, const QStringList& words,
                                 QList<int>* errors);
    // The checks of one sub-command's row over its words; build uses it after the look-up.
    static QList<QVariant> checkArguments(const ScriptSubCommand& row, const QStringList& words,
                                          QList<int>* errors);
    static QList<int> test(const QString& cmd, const QString& sub, const QStringList& words);
    // Why the line cannot run, for a person: an unknown command or sub-command, or each
    // position that test refuses (counted from 1) with its word and what it should be.
    // Empty when nothing in the words is wrong.
    static QString refusal(const QString& cmd, const QString& sub, const QStringList& words);
    static bool exec(const QString& cmd, const QString& sub, const QStringList& words);

    // True when the line names a command and passes its checks, so that it runs again.
    static bool replays(const QString& line);
    // The line to record for these words: joined, quoted where a word holds a blank; when
    // that would not run again as these words (a double quote or a line break in a word, an
    // empty word, a refused argument), "#" and the line on one line, which replays as nothing.
    static QString recordLine(const QStringList& words);

    // The whole table in command-number order; sub-commands in sub-command-number order.
    static const QList<ScriptCommand>& table();

    // The code of a sub-command whose windows live in a layer above this one; the upper
    // libraries install it at start-up. It runs where the table's row has no handler.
    static void installHandler(const QString& cmd, const QString& sub, ScriptHandler handler);
    static ScriptHandler installedHandler(const QString& cmd, const QString& sub);

    // Held for the whole of one command.
    static QMutex execLock;
};

int toEnum(const QString& word);

QVariant toInt(const QStringList& words, int index, bool starAllowed, bool* ok);
QVariant toDouble(const QStringList& words, int index, bool starAllowed, bool* ok);
QVariant toColor(const QStringList& words, int index, bool starAllowed, bool* ok);
QVariant toBool(const QStringList& words, int index, bool starAllowed, bool* ok);
QVariant toList(const QStringList& words, int index, bool starAllowed, bool* ok, bool allAllowed);
QVariant toString(const QStringList& words, int index, bool starAllowed, const QStringList& allowed, bool* ok);

int replaceWindowID(int id);
int replaceDatasetID(int id);
int replaceGroupID(int id);
int replaceAnchorID(int id, const QList<ImageWidget*>& windows);

#endif // SCRIPTINTERPRETER_H
