/*
 * Sorts the program's arguments into scripts, vector triples and plain data files. parse first
 * collects the accepted names in one list and notes for each option the index at which its names
 * begin. It then takes the script names out, next the vector triples, and what remains is data.
 * Each removal must go through shiftAfter, or the noted indexes would point at the wrong names.
 */
#include "commandline.h"

#include <QFileDevice>
#include <QFileInfo>

namespace {
const QString messagePrefix = QStringLiteral("KV Kestran: ");

// Positions behind a removed name now start that many entries earlier.
void shiftAfter(QList<int>& positions, int removedAt, int count)
{
    // A position equal to removedAt stays, because the next name has moved into that place. After
    // "--script s --vector a b c" loses s, the vector position drops from 1 to 0, where a now
    // stands.
    for (int& p : positions)
        if (p > removedAt)
            p -= count;
}
} // namespace

CommandLine::CommandLine(const QString& homePath)
    : home(homePath)
{
}

QByteArray CommandLine::usageText()
{
    // The misspelt program name and the trailing blanks are part of the published text.
    return QByteArrayLiteral(
        "Usage of Diplay KESTRAN \n"
        "  KV_KESTRAN [FILE ...] [OPTION ...] \n"
        "Options:\n"
        "  --help or -h                Show this help\n"
        "  --vector FILE1 FILE2 FILE3  Open and display the files, in a fourth window show file 1 "
        "with file 2 as x vector and file 3 as y vector\n"
        "  --script FILE               After loading all files, load and execute script file\n"
        "  --console FILE              Like --script, but keeps main window minimized during script "
        "execution\n");
}

void CommandLine::write(QIODevice& device, const QString& line) const
{
    // Characters outside Latin-1 are not kept by this conversion.
    device.write(line.toLatin1() + '\n');
    if (auto* file = qobject_cast<QFileDevice*>(&device))
        file->flush();
}

QString CommandLine::acceptName(const QString& argument, QIODevice& out) const
{
    // A path that exists is decided here, even when unreadable. Otherwise only its file name is
    // looked up in the script folder, first as given, then with the suffix: "x/demo" tries "demo",
    // then "demo.kvksc". An empty result means refused.
    const QFileInfo info(argument);
    if (info.exists()) {
        if (info.isReadable())
            return argument;
        write(out, messagePrefix + QStringLiteral("Access denied: ") + argument);
        return QString();
    }
    const QString scriptPath = QStringLiteral("%1/kvk2scripts/%2").arg(home, info.fileName());
    if (QFileInfo::exists(scriptPath))
        return scriptPath;
    const QString withSuffix = scriptPath + QStringLiteral(".kvksc");
    if (QFileInfo::exists(withSuffix))
        return withSuffix;
    write(out, messagePrefix + QStringLiteral("File not found: ") + argument);
    return QString();
}

bool CommandLine::parse(const QStringList& arguments, QIODevice& out, QIODevice& err)
{
    // Cleared so that a second parse does not add to the results of the first.
    accepted.clear();
    data.clear();
    vectorTriples.clear();
    scripts.clear();
    gui = true;
    status.reset();

    QStringList names;
    QList<int> scriptPositions;
    QList<int> vectorPositions;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--vector")) {
            // The count of names so far is the index the next accepted name will get.
            vectorPositions << names.size();
        } else if (argument == QLatin1String("--script")) {
            scriptPositions << names.size();
        } else if (argument == QLatin1String("--console")) {
            gui = false;
            scriptPositions << names.size();
        } else if (argument == QLatin1String("--help") || argument == QLatin1String("-h")) {
            out.write(usageText());
            if (auto* file = qobject_cast<QFileDevice*>(&out))
                file->flush();
            status = 0;
            return false;
        } else {
            const QString name = acceptName(argument, out);
            if (!name.isEmpty())
                names << name;
        }
    }

    for (int s = 0; s < scriptPositions.size(); ++s) {
        const int p = scriptPositions.at(s);
        if (p >= names.size()) {
            write(err, QStringLiteral("The arguments --script and --console must be followed by a file name."));
            break;
        }
        scripts << names.takeAt(p);
        shiftAfter(scriptPositions, p, 1);
        shiftAfter(vectorPositions, p, 1);
    }

    // This copy still includes the vector files, which are taken out of names below; scripts are
    // already gone.
    accepted = names;
    if (!names.isEmpty()) {
        for (const QString& name : qAsConst(names))
            write(out, messagePrefix + QStringLiteral("Load file: ") + name);
        for (int v = 0; v < vectorPositions.size(); ++v) {
            const int p = vectorPositions.at(v);
            // Scripts left the list earlier, so "--vector a --script s b c" still yields the
            // triple a, b, c.
            if (p + 2 >= names.size()) {
                write(err, QStringLiteral("The argument --vector must be followed by three file names."));
                break;
            }
            vectorTriples << names.mid(p, 3);
            names.erase(names.begin() + p, names.begin() + p + 3);
            shiftAfter(vectorPositions, p, 3);
        }
    }
    data = names;
    // A batch run would otherwise wait for ever without a word.
    if (!gui && data.isEmpty() && vectorTriples.isEmpty())
        write(err, QStringLiteral("No result file was opened, so no script runs."));
    // Errors reported above do not stop the start; only the help option returns false.
    return true;
}
