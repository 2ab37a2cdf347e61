#include "filesizelimit.h"
#include "fixtures.h"
#include "scriptinterpreter.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <memory>

using namespace Fixtures;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

namespace {

// A value for a position that the line does not probe: one that its check accepts.
// File names: the colour map that the test writes, else a file to write.
QString plainWord(const ScriptCheck& check, const QString& sub, const QStringList& descriptor)
{
    if (descriptor.value(1) == QLatin1String(":String"))
        return sub == QLatin1String("load") ? QStringLiteral("map.json") : QStringLiteral("out.txt");
    switch (check.converter) {
    case ScriptCheck::Int:
    case ScriptCheck::Double:
        return QStringLiteral("1");
    case ScriptCheck::Color:
        return QStringLiteral("0x000000");
    case ScriptCheck::Bool:
        return QStringLiteral("true");
    case ScriptCheck::String: {
        const QString word = check.keywords.value(0, QStringLiteral("a"));
        return word.contains(QLatin1Char(' ')) ? QLatin1Char('"') + word + QLatin1Char('"') : word;
    }
    case ScriptCheck::List:
        return QStringLiteral("cur");
    }
    return QString();
}

// Single time steps come through the list converter and are read as numbers.
bool numeric(const ScriptCheck& check)
{
    return check.converter == ScriptCheck::Int || check.converter == ScriptCheck::Double
        || (check.converter == ScriptCheck::List && !check.allAllowed);
}

// Lines that take the window away or move it out of the current group run last.
bool removesWindows(const QString& sub)
{
    return sub == QLatin1String("remove") || sub == QLatin1String("clear") || sub == QLatin1String("group");
}

QString keywordWord(const QString& keyword)
{
    return keyword.contains(QLatin1Char(' ')) ? QLatin1Char('"') + keyword + QLatin1Char('"') : keyword;
}

// Every numeric position of every sub-command of cmd that has a handler (its own or one an
// upper layer installed), at each extreme value; the fixed positions once and the repeated
// ones in one repetition. The other positions take the first keyword of their list, and
// then each further keyword in turn, so that every keyword meets every extreme.
QStringList extremeLines(const ScriptCommand& command)
{
    static const QStringList extremes = {QString::number(INT_MIN), QString::number(INT_MAX), QStringLiteral("-1"),
                                         QStringLiteral("0"),        QStringLiteral("1e30"),   QStringLiteral("nan"),
                                         QStringLiteral("inf"),      QStringLiteral("-inf"),   QStringLiteral("1e300")};
    QStringList first, last;
    for (const ScriptSubCommand& sub : command.subCommands) {
        if (!sub.handler && !ScriptInterpreter::installedHandler(command.word, sub.word))
            continue;
        const QList<ScriptCheck> checks = sub.checks + sub.repeated;
        // (position, keyword) pairs beyond the first keywords; (-1, "") is the plain line.
        QList<QPair<int, QString>> variants = {{-1, QString()}};
        for (int i = 0; i < checks.size(); ++i)
            if (checks.at(i).converter == ScriptCheck::String)
                for (const QString& keyword : checks.at(i).keywords.mid(1))
                    variants.append({i, keyword});
        for (int position = 0; position < checks.size(); ++position) {
            if (!numeric(checks.at(position)))
                continue;
            for (const auto& variant : qAsConst(variants)) {
                for (const QString& value : extremes) {
                    QStringList words = {command.word, sub.word};
                    const int lastDescriptor = sub.descriptors.size() - 1;
                    for (int i = 0; i < checks.size(); ++i) {
                        const QStringList descriptor = sub.descriptors.value(std::min(i, lastDescriptor));
                        words << (i == position         ? value
                                  : i == variant.first ? keywordWord(variant.second)
                                                        : plainWord(checks.at(i), sub.word, descriptor));
                    }
                    (removesWindows(sub.word) ? last : first) << words.join(QLatin1Char(' '));
                }
            }
        }
    }
    return first + last;
}

} // namespace

// The program run as a user runs it with --console: hidden, scripts from files.
class TstConsoleScripts : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    QString data;
    int scripts = 0;

    struct Run
    {
        bool finished = false;
        QProcess::ExitStatus status = QProcess::CrashExit;
        int code = -1;
        QByteArray err;
    };

    // A script file of these lines; returns its name relative to the working folder.
    QString script(const QStringList& lines)
    {
        const QString name = QStringLiteral("s%1.kvksc").arg(++scripts);
        if (!writeFile(dir.filePath(name), lines.join(QLatin1Char('\n')).toUtf8() + '\n'))
            return QString();
        return name;
    }

    // Runs the program on the series with the arguments; a huge allocation ends it.
    Run runProgram(const QStringList& arguments, int seconds = programHangLimitMs / 1000)
    {
        const QString home = dir.filePath(QStringLiteral("home%1").arg(scripts));
        for (const char* sub : {"", "/config", "/tmp", "/runtime"})
            QDir().mkpath(home + QLatin1String(sub));
        QFile::setPermissions(home + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
        environment.insert(QStringLiteral("TMPDIR"), home + QStringLiteral("/tmp"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/runtime"));
        // Leaks at exit are not what this run looks for.
        QString asan = environment.value(QStringLiteral("ASAN_OPTIONS"));
        if (!asan.isEmpty())
            asan += QLatin1Char(':');
        asan += QStringLiteral("detect_leaks=0:max_allocation_size_mb=1024:allocator_may_return_null=0");
        environment.insert(QStringLiteral("ASAN_OPTIONS"), asan);
        // Few malloc arenas, so that the address-space limit measures allocations, not reservations.
        environment.insert(QStringLiteral("MALLOC_ARENA_MAX"), QStringLiteral("2"));

        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        const QStringList programArguments = QStringList{data} + arguments;
        if (sanitized) {
            process.start(QStringLiteral(KV_BINARY), programArguments);
        } else {
            // 3 GiB of address space: enough for the program, too little for a window of gigabytes.
            process.start(QStringLiteral("/bin/sh"),
                          QStringList{QStringLiteral("-c"), QStringLiteral("ulimit -v 3145728; exec \"$@\""),
                                      QStringLiteral("sh"), QStringLiteral(KV_BINARY)} +
                              programArguments);
        }
        Run run;
        run.finished = process.waitForFinished(seconds * 1000);
        if (!run.finished) {
            process.kill();
            process.waitForFinished(hangLimitMs);
        }
        run.status = process.exitStatus();
        run.code = process.exitCode();
        run.err = process.readAllStandardError();
        return run;
    }

    // The sanitizer's report when there is one, else the end of standard error.
    static QByteArray excerpt(const QByteArray& err)
    {
        for (const char* mark : {"runtime error", "ERROR: "}) {
            const int at = err.indexOf(mark);
            if (at >= 0)
                return err.mid(std::max(0, at - 300), 3000);
        }
        return err.right(3000);
    }

    static QStringList reportedLines(const QByteArray& err)
    {
        QStringList result;
        for (const QString& line : QString::fromLocal8Bit(err).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1Char('s')) && line.contains(QLatin1String(".kvksc:")))
                result << line;
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        data = writeNativeSeries(
            dir.filePath(QStringLiteral("series")), 4, 3, 2,
            [](int x, int y, int z, int s) { return float(x + 4 * y + 12 * z + s); }, 3);
        QVERIFY(!data.isEmpty());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("map.json")),
                          "[{\"Name\": \"j\", \"RGBPoints\": [0, 1, 0, 0, 1, 0, 0, 1]}]"));
    }

    void failedLinesAreReported_data()
    {
        QTest::addColumn<QList<QStringList>>("files");
        QTest::addColumn<bool>("console");
        QTest::addColumn<QStringList>("reported"); // "N:" stands for the Nth file's name

        QTest::newRow("check fails")
            << QList<QStringList>{{"# a comment", "timestep set * 2", "window size 10", "timestep next"}, {"quit"}}
            << true << QStringList{"1:3: window size 10"};
        QTest::newRow("run fails")
            << QList<QStringList>{{"window remove 99"}, {"", "timestep set *  1", "3d next 7"}, {"quit"}} << true
            << QStringList{"1:1: window remove 99", "2:3: 3d next 7"};
        QTest::newRow("quit is no failure") << QList<QStringList>{{"timestep first", "quit", "window size 1"}}
                                            << true << QStringList{};
        QTest::newRow("shown run") << QList<QStringList>{{"window size 10"}, {"quit"}} << false << QStringList{};
    }

    void failedLinesAreReported()
    {
        QFETCH(QList<QStringList>, files);
        QFETCH(bool, console);
        QFETCH(QStringList, reported);

        QStringList arguments, names;
        for (const QStringList& lines : files) {
            names << script(lines);
            arguments << (console ? QStringLiteral("--console") : QStringLiteral("--script")) << names.last();
        }
        for (QString& line : reported) {
            const int colon = line.indexOf(QLatin1Char(':'));
            line.replace(0, colon, names.at(line.leftRef(colon).toInt() - 1));
        }
        const Run run = runProgram(arguments);
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.status, QProcess::NormalExit);
        QCOMPARE(run.code, 0);
        QCOMPARE(reportedLines(run.err), reported);
    }

    void extremeNumbers_data()
    {
        QTest::addColumn<QStringList>("lines");
        for (const ScriptCommand& command : ScriptInterpreter::table()) {
            const QStringList lines = extremeLines(command);
            if (!lines.isEmpty())
                QTest::newRow(qPrintable(command.word)) << lines;
        }
        // Arguments that are multiplied together: each passes its own check, their product
        // must not wrap.
        QTest::newRow("products") << QStringList{
            QStringLiteral("content export 1 big.vtk cur vtk * * * 2097152 2097152 4194304"),
            QStringLiteral("content export 1 big.vtk cur vtk * * * 2147483647 2147483647 2147483647"),
            QStringLiteral("window arrange columns 2147483647 true"),
            QStringLiteral("window arrange rows 2147483647 true"),
            QStringLiteral("window arrange columns 100 true"),
            QStringLiteral("window arrange rows 100 orientation true")};
    }

    // Each line in its own file, so that a refused line does not stop the next.
    void extremeNumbers()
    {
        QFETCH(QStringList, lines);
        QStringList arguments, refused;
        for (const QString& line : lines) {
            const QString name = script({line});
            arguments << QStringLiteral("--console") << name;
            const QStringList words = ScriptInterpreter::split(line, true);
            if (!ScriptInterpreter::test(words.value(0), words.value(1), words.mid(2)).isEmpty())
                refused << name + QStringLiteral(":1: ") + line;
        }
        arguments << QStringLiteral("--console") << script({QStringLiteral("quit")});

        // A product that wraps would otherwise write until the disk is full.
        const FileSizeLimit limit(64 << 20);
        // Hundreds of lines in one run: the bound catches a hang, not slowness under load.
        const Run run = runProgram(arguments, 600);
        QVERIFY2(run.finished, excerpt(run.err).constData());
        QVERIFY2(run.status == QProcess::NormalExit && run.code == 0, excerpt(run.err).constData());
        QVERIFY2(!run.err.contains("runtime error") && !run.err.contains("Sanitizer"), excerpt(run.err).constData());
        const QStringList reported = reportedLines(run.err);
        for (const QString& line : refused)
            QVERIFY2(reported.contains(line), qPrintable(line));
        // Nothing but the script's own lines is reported.
        for (const QString& line : reported)
            QVERIFY2(lines.contains(line.mid(line.indexOf(QLatin1String(":1: ")) + 4)), qPrintable(line));
        // A custom geometry too large to export leaves no file behind.
        QCOMPARE(QDir(dir.path()).entryList({QStringLiteral("big*")}, QDir::Files), QStringList());
    }

    // Under --console a failed line is followed by why it failed: the refused argument, or
    // the text of the box the run showed.
    void reasonsFollowFailedLines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("echoed");
        QTest::addColumn<QString>("reason");

        QTest::newRow("refused") << "window size 10 x" << "window size 10 x"
                                 << "argument 2 \"x\" is not an integer from 0 to 4096";
        QTest::newRow("box of the run") << "content export 1 o.vtk cur vtk * * * 2097152 2097152 4194304"
                                        << "content export 1 o.vtk cur vtk * * * 2097152 2097152 4194304"
                                        << "The custom geometry has too many cells to be exported.";
        QTest::newRow("no single step") << "edx show point 1-3" << "edx show point 1-3"
                                        << "\"1-3\" names no single time step: give one step number or cur.";
        QTest::newRow("failed without a box") << "window remove 99" << "window remove 99"
                                              << "the command failed when it ran";
        const QString digits(300, QLatin1Char('9'));
        QTest::newRow("long line cut") << "timestep next * " + digits
                                       << "timestep next * " + digits.left(184) + QChar(0x2026)
                                       << "argument 2 \"" + digits.left(40) + QChar(0x2026) + "\" is one word too many";
    }

    void reasonsFollowFailedLines()
    {
        QFETCH(QString, line);
        QFETCH(QString, echoed);
        QFETCH(QString, reason);
        const QString name = script({line});
        const FileSizeLimit limit(64 << 20);
        const Run run = runProgram({QStringLiteral("--console"), name, QStringLiteral("--console"),
                                    script({QStringLiteral("quit")})});
        QVERIFY2(run.finished, run.err.constData());
        QCOMPARE(run.code, 0);
        const QString err = QString::fromUtf8(run.err);
        const QString expected = name + QStringLiteral(":1: ") + echoed + QStringLiteral("\n    ") + reason
                                 + QLatin1Char('\n');
        QVERIFY2(err.contains(expected), qPrintable(err.right(2000)));
    }
};

QTEST_GUILESS_MAIN(TstConsoleScripts)
#include "tst_consolescripts.moc"
