/*
 * Tests the handling of the program's arguments on two levels. The parsing rows call
 * CommandLine::parse inside the test process, with two buffers in place of standard output and
 * standard error, and then compare the messages, the exit status and the resulting file lists. The
 * program rows start the built binary with real arguments and compare what it writes. Both levels
 * use the folders and files that initTestCase creates once, and build their expected messages with
 * the same small helpers, so a changed message text has to be changed in one place only.
 */
#include "commandline.h"
#include "testsupport.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {
const QByteArray scriptError = "The arguments --script and --console must be followed by a file name.\n";
const QByteArray vectorError = "The argument --vector must be followed by three file names.\n";
const QByteArray nothingOpened = "No result file was opened, so no script runs.\n";

// Expected output is Latin-1, one byte per character. The name goes in as given: "~" is not
// expanded here, so a row with a home path must call atHome first.
QByteArray load(const QString& name)
{
    return "KV Kestran: Load file: " + name.toLatin1() + '\n';
}

QByteArray notFound(const QString& name)
{
    return "KV Kestran: File not found: " + name.toLatin1() + '\n';
}
} // namespace

// Runs in a folder of plain data files, with a home whose scripts folder holds
// "setup.kvksc" and "plain"; "~" in expected names stands for that home.
class TestCommandLine : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    QTemporaryDir home;
    QTemporaryDir runtime; // keeps Qt's own runtime-folder warning off standard error
    // Set in initTestCase, which QtTest runs before parsing_data reads it.
    bool lockedIsUnreadable = false;

    // Takes the name by value because replace changes the string in place.
    QString atHome(QString name) const { return name.replace(QLatin1Char('~'), home.path()); }
    QStringList atHome(const QStringList& names) const
    {
        QStringList result;
        for (const QString& n : names)
            result << atHome(n);
        return result;
    }

    // A QVERIFY that fails here marks the test as failed but returns only from this helper; the
    // caller carries on.
    static void touch(const QString& path)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(work.isValid());
        QVERIFY(home.isValid());
        // The parsing rows use relative names such as "a", which resolve against the current
        // folder of this process. The started program gets its folder separately in program().
        QVERIFY(QDir::setCurrent(work.path()));
        for (const char* name : {"a", "b", "c", "d", "s", "job", "data.ktr", "locked"})
            touch(work.filePath(QString::fromLatin1(name)));
        QVERIFY(QDir(work.path()).mkdir(QStringLiteral("dir")));
        QVERIFY(QDir(home.path()).mkpath(QStringLiteral("kvk2scripts")));
        touch(home.filePath(QStringLiteral("kvk2scripts/setup.kvksc")));
        touch(home.filePath(QStringLiteral("kvk2scripts/plain")));
        // An empty permission set takes away every access bit, so this has to come after the file
        // has been written.
        QFile::setPermissions(work.filePath(QStringLiteral("locked")), QFileDevice::Permissions());
        // A superuser reads every file, so the access-denied case needs an ordinary user.
        lockedIsUnreadable = !QFileInfo(work.filePath(QStringLiteral("locked"))).isReadable();
    }

    // The values of each row must follow the order and types of the columns below, as QtTest
    // matches them by position.
    void parsing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("accepted");
        QTest::addColumn<QStringList>("data");
        QTest::addColumn<QStringList>("vectors"); // each triple joined by "|"
        QTest::addColumn<QStringList>("scripts");
        QTest::addColumn<bool>("showGui");
        QTest::addColumn<int>("exitStatus"); // -1: the start goes on
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");

        const QStringList none;
        const QByteArray usage = CommandLine::usageText();
        QTest::newRow("no arguments") << none << none << none << none << none << true << -1
                                      << QByteArray() << QByteArray();
        QTest::newRow("data and folder") << QStringList{"data.ktr", "dir"} << QStringList{"data.ktr", "dir"}
                                         << QStringList{"data.ktr", "dir"} << none << none << true << -1
                                         << load("data.ktr") + load("dir") << QByteArray();
        // No "setup" exists in the working folder, so the name is found in the scripts folder with
        // ".kvksc" appended. Standard output names only the data file, not the script.
        QTest::newRow("script found with suffix")
            << QStringList{"data.ktr", "--script", "setup"} << QStringList{"data.ktr"} << QStringList{"data.ktr"}
            << none << QStringList{"~/kvk2scripts/setup.kvksc"} << true << -1 << load("data.ktr") << QByteArray();
        QTest::newRow("script alone stays unloaded")
            << QStringList{"--script", "setup"} << none << none << none << QStringList{"~/kvk2scripts/setup.kvksc"}
            << true << -1 << QByteArray() << QByteArray();
        // Only the last component, "plain", is looked up in the scripts folder; the missing
        // "nowhere" folder does not matter. The file counts as data because no script option
        // precedes it.
        QTest::newRow("scripts folder takes the last component")
            << QStringList{"nowhere/plain", "a"} << QStringList{"~/kvk2scripts/plain", "a"}
            << QStringList{"~/kvk2scripts/plain", "a"} << none << none << true << -1
            << load(atHome("~/kvk2scripts/plain")) + load("a") << QByteArray();
        QTest::newRow("script option last") << QStringList{"a", "--script"} << QStringList{"a"} << QStringList{"a"}
                                            << none << none << true << -1 << load("a") << scriptError;
        // The first option takes "a"; the two that follow have no name left, yet the error appears
        // once. With --console and no data file the second message follows, whereas the row with
        // --script alone expects none.
        QTest::newRow("later scripts without name, one error")
            << QStringList{"--console", "a", "--script", "--script"} << none << none << none << QStringList{"a"}
            << false << -1 << QByteArray() << scriptError + nothingOpened;
        // Options may be collected before their names: two of them claim the next two names, "a"
        // and "b", and "c" is left over as data.
        QTest::newRow("script options in a row") << QStringList{"--script", "--script", "a", "b", "c"}
                                                 << QStringList{"c"} << QStringList{"c"} << none
                                                 << QStringList{"a", "b"} << true << -1 << load("c") << QByteArray();
        // With fewer than three names no triple is formed, and the names given are still opened as
        // plain data files.
        QTest::newRow("vector short") << QStringList{"--vector", "a", "b"} << QStringList{"a", "b"}
                                      << QStringList{"a", "b"} << none << none << true << -1
                                      << load("a") + load("b") << vectorError;
        // Unlike a short triple, an option without a single name is passed over without an error.
        QTest::newRow("vector without any name") << QStringList{"--vector"} << none << none << none << none << true
                                                 << -1 << QByteArray() << QByteArray();
        QTest::newRow("script then vector") << QStringList{"--script", "s", "--vector", "a", "b", "c"}
                                            << QStringList{"a", "b", "c"} << none << QStringList{"a|b|c"}
                                            << QStringList{"s"} << true << -1 << load("a") + load("b") + load("c")
                                            << QByteArray();
        QTest::newRow("vector and data after script")
            << QStringList{"--script", "s", "--vector", "a", "b", "c", "d"} << QStringList{"a", "b", "c", "d"}
            << QStringList{"d"} << QStringList{"a|b|c"} << QStringList{"s"} << true << -1
            << load("a") + load("b") + load("c") + load("d") << QByteArray();
        // The first triple is complete and stays out of the data list. The second has two names,
        // so "s" and "job" join "d" as data, while the accepted list keeps all six in the order
        // given.
        QTest::newRow("two vectors, second short")
            << QStringList{"d", "--vector", "a", "b", "c", "--vector", "s", "job"}
            << QStringList{"d", "a", "b", "c", "s", "job"} << QStringList{"d", "s", "job"} << QStringList{"a|b|c"}
            << none << true << -1 << load("d") + load("a") + load("b") + load("c") + load("s") + load("job")
            << vectorError;
        QTest::newRow("console") << QStringList{"--console", "job", "a"} << QStringList{"a"} << QStringList{"a"}
                                 << none << QStringList{"job"} << false << -1 << load("a") << QByteArray();
        // A vector triple counts as an opened result, so the message about nothing being opened is
        // not expected although the data list is empty.
        QTest::newRow("console on a vector view")
            << QStringList{"--vector", "a", "b", "c", "--console", "job"} << QStringList{"a", "b", "c"} << none
            << QStringList{"a|b|c"} << QStringList{"job"} << false << -1 << load("a") + load("b") + load("c")
            << QByteArray();
        // Options are case-sensitive, and an unknown word with dashes is treated as a file name. A
        // missing file does not stop the names after it.
        QTest::newRow("dash name and case") << QStringList{"-x", "--Help", "a"} << QStringList{"a"}
                                            << QStringList{"a"} << none << none << true << -1
                                            << notFound("-x") + notFound("--Help") + load("a") << QByteArray();
        QTest::newRow("latin-1 name") << QStringList{QStringLiteral("missing\u00e9")} << none << none << none << none
                                      << true << -1 << QByteArray("KV Kestran: File not found: missing\xe9\n")
                                      << QByteArray();
        // The missing name is reported before the usage text, and "a" behind the option leaves no
        // trace. The file lists of this row are not compared, since parsing() returns early once
        // the start ends.
        QTest::newRow("help after a name") << QStringList{"missing", "-h", "a"} << none << none << none << none
                                           << true << 0 << notFound("missing") + usage << QByteArray();
        // Help wins over what stands before it: neither the load line for "a" nor the error for
        // the nameless --script is expected.
        QTest::newRow("help before errors") << QStringList{"a", "--script", "--help"} << none << none << none
                                            << none << true << 0 << usage << QByteArray();
        if (lockedIsUnreadable)
            QTest::newRow("access denied") << QStringList{"locked", "a"} << QStringList{"a"} << QStringList{"a"}
                                           << none << none << true << -1
                                           << "KV Kestran: Access denied: locked\n" + load("a") << QByteArray();
    }

    void parsing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, accepted);
        QFETCH(QStringList, data);
        QFETCH(QStringList, vectors);
        QFETCH(QStringList, scripts);
        QFETCH(bool, showGui);
        QFETCH(int, exitStatus);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);

        QBuffer outBuffer;
        QBuffer errBuffer;
        outBuffer.open(QIODevice::WriteOnly);
        errBuffer.open(QIODevice::WriteOnly);
        CommandLine commandLine(home.path());
        // The first element stands for the program name, as in a real argument list, and yields no
        // file.
        const bool goOn = commandLine.parse(QStringList{"KV_KESTRAN"} + arguments, outBuffer, errBuffer);

        QCOMPARE(outBuffer.data(), out);
        QCOMPARE(errBuffer.data(), err);
        QCOMPARE(goOn, exitStatus < 0);
        // An absent exit status is mapped to -1, so one integer column covers both outcomes.
        QCOMPARE(commandLine.exitStatus().value_or(-1), exitStatus);
        QCOMPARE(commandLine.showGui(), showGui);
        if (!goOn)
            return;
        QCOMPARE(commandLine.acceptedFiles(), atHome(accepted));
        QCOMPARE(commandLine.dataFiles(), atHome(data));
        QCOMPARE(commandLine.scriptFiles(), atHome(scripts));
        QStringList triples;
        for (const QStringList& triple : commandLine.vectors())
            triples << triple.join(QLatin1Char('|'));
        QCOMPARE(triples, vectors);
    }

    // The other tests take the usage text from the function itself and so cannot notice a change
    // in it. Size and hash pin it down; an intended change of the text needs both values renewed.
    void usageTextIsExact()
    {
        const QByteArray usage = CommandLine::usageText();
        QCOMPARE(usage.size(), 438);
        QCOMPARE(QCryptographicHash::hash(usage, QCryptographicHash::Sha256).toHex(),
                 QByteArray("8bfe8055ff50622d7faa366d568136e436548f1082fb2b2d6f246104d3dbac5f"));
    }

    void program_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("out"); // the start of standard output
        QTest::addColumn<QByteArray>("err");
        // Compared only for rows in which the program ends by itself.
        QTest::addColumn<int>("exitStatus");
        QTest::addColumn<bool>("startsMainWindow");

        QTest::newRow("--help") << QStringList{"--help"} << CommandLine::usageText() << QByteArray() << 0 << false;
        QTest::newRow("-h after a missing name")
            << QStringList{"missing", "-h"} << notFound("missing") + CommandLine::usageText() << QByteArray() << 0
            << false;
        QTest::newRow("script without name") << QStringList{"a", "--script"} << load("a") << scriptError << 0
                                             << true;
        QTest::newRow("vector short") << QStringList{"--vector", "a", "b"} << load("a") + load("b")
                                      << vectorError << 0 << true;
    }

    void program()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        QFETCH(int, exitStatus);
        QFETCH(bool, startsMainWindow);

        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(work.path());
        process.start(QStringLiteral(KV_BINARY), arguments);
        if (startsMainWindow) {
            // The window runs until it is closed; its messages come before it is built.
            QByteArray stdOut;
            QByteArray stdErr;
            QVERIFY(process.waitForStarted(programHangLimitMs));
            // Reads until both streams hold at least the expected number of bytes, the program
            // ends or nothing arrives within the limit. For "script without name" that means 25
            // bytes of output and 70 bytes of error text.
            while (process.state() == QProcess::Running && (stdOut.size() < out.size() || stdErr.size() < err.size())) {
                // waitForReadyRead reports only on the current read channel, so the stream that
                // still lacks bytes has to be selected; waiting on the complete one could use up
                // the whole limit.
                process.setReadChannel(stdOut.size() < out.size() ? QProcess::StandardOutput : QProcess::StandardError);
                if (!process.waitForReadyRead(programHangLimitMs))
                    break;
                stdOut += process.readAllStandardOutput();
                stdErr += process.readAllStandardError();
            }
            // Shows that the start went on instead of ending, and must be checked before kill()
            // changes the state.
            QCOMPARE(process.state(), QProcess::Running);
            process.kill();
            QVERIFY(process.waitForFinished(-1));
            QCOMPARE(stdOut, out);
            // Only the beginning is compared, because further messages may follow while the window
            // starts.
            QVERIFY2(stdErr.startsWith(err), stdErr.constData());
            return;
        }
        QVERIFY(process.waitForFinished(-1));
        // The exit code means something only after a normal exit, hence this order.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), exitStatus);
        QCOMPARE(process.readAllStandardError(), err);
        QCOMPARE(process.readAllStandardOutput(), out);
    }
};

// The test itself needs no display, as windows appear only in the started program. The moc file is
// included because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
