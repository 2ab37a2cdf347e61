/*
 * Starts the real program as a child process with an unsuitable file and checks its error output
 * and its exit. Each row creates one such file, builds a command line that uses it as data, script
 * or colour map, and ends that line with a script that quits. A clean exit together with the
 * expected message shows that the file was refused and that the program carried on to the last
 * script. A time limit turns a blocked read into a failed test.
 */
#include "fixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Fixtures;

// The real program given something other than a regular file where it reads one: a named
// pipe, a folder, a device, or a text file beyond any sane size. Each is refused with a
// message that names it, and the program goes on and quits.
class TestSpecialFiles : public QObject
{
    Q_OBJECT

private:
    // Shared by all rows, so each row needs a file name of its own; mkfifo, for one, fails when
    // the path already exists.
    QTemporaryDir dir;

    // The initial values describe a run that did not end by itself, and run() returns them
    // unchanged after a timeout.
    struct Run
    {
        bool finished = false;
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
        QByteArray err;
    };

    Run run(const QStringList& arguments)
    {
        Run result;
        // Each run gets its own home, configuration and temporary folders, so settings saved by
        // one run cannot influence the next, nor touch those of the user.
        const QString fresh = dir.filePath(QStringLiteral("fresh-%1").arg(++runs));
        for (const char* sub : {"home", "config", "tmp", "runtime"})
            QDir().mkpath(fresh + QLatin1Char('/') + QLatin1String(sub));
        // Qt expects the runtime directory to be accessible to its owner only and complains on the
        // error output otherwise.
        QFile::setPermissions(fresh + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), fresh + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fresh + QStringLiteral("/config"));
        environment.insert(QStringLiteral("TMPDIR"), fresh + QStringLiteral("/tmp"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), fresh + QStringLiteral("/runtime"));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(dir.path());
        process.start(QStringLiteral(KV_BINARY), arguments);
        // A reader blocked on a pipe never ends by itself.
        result.finished = process.waitForFinished(programHangLimitMs);
        if (!result.finished) {
            // The second wait lets the killed child be collected before the QProcess is destroyed.
            process.kill();
            process.waitForFinished(hangLimitMs);
            return result;
        }
        result.exitStatus = process.exitStatus();
        result.err = process.readAllStandardError();
        return result;
    }

    // Incremented before use, so the first folder is fresh-1.
    int runs = 0;

    // Makes the special file at path; returns what the message calls it.
    static QString make(const QString& kind, const QString& path)
    {
        if (kind == QLatin1String("pipe"))
            return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? QStringLiteral("is a named pipe, not a regular file.")
                                                                            : QString();
        if (kind == QLatin1String("folder"))
            return QDir().mkpath(path) ? QStringLiteral("is a folder, not a regular file.") : QString();
        // A link to the device needs no special rights, unlike a device node. The program has to
        // look at the link's target to notice what it is.
        if (kind == QLatin1String("device"))
            return QFile::link(QStringLiteral("/dev/zero"), path) ? QStringLiteral("is a character device, not a regular file.")
                                                                   : QString();
        // Sparse: the size costs no disk.
        QFile large(path);
        // 17 << 20 is 17825792 bytes, 1 MiB above the 16 MiB (16777216 bytes) named in the
        // message.
        if (!large.open(QIODevice::WriteOnly) || !large.resize(qint64(17) << 20))
            return QString();
        return QStringLiteral("is larger than 16 MiB.");
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // Provides f_0.vtk, the good data file that the script and colour map rows load first.
        QVERIFY(!writeSeriesF(dir.path()).isEmpty());
        QVERIFY(writeFile(dir.filePath(QStringLiteral("q.kvksc")), "quit\n"));
    }

    void refusedWithItsName_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("name");

        QTest::newRow("named pipe as data file") << "pipe" << "data" << "p_0.vtk";
        QTest::newRow("folder as data file") << "folder" << "data" << "d_0.vtk";
        QTest::newRow("device as data file") << "device" << "data" << "z_0.vtk";
        QTest::newRow("named pipe as script") << "pipe" << "script" << "p.kvksc";
        QTest::newRow("folder as script") << "folder" << "script" << "d.kvksc";
        QTest::newRow("device as script") << "device" << "script" << "z.kvksc";
        QTest::newRow("script of 17 MiB") << "large" << "script" << "l.kvksc";
        QTest::newRow("named pipe as colour map") << "pipe" << "colormap" << "p.xml";
        QTest::newRow("named pipe as preset colour map") << "pipe" << "colormap" << "p.json";
        QTest::newRow("device as colour map") << "device" << "colormap" << "z.json";
        QTest::newRow("colour map of 17 MiB") << "large" << "colormap" << "l.xml";
    }

    void refusedWithItsName()
    {
        QFETCH(QString, kind);
        QFETCH(QString, role);
        QFETCH(QString, name);

        const QString path = dir.filePath(name);
        const QString what = make(kind, path);
        QVERIFY(!what.isEmpty());
        const QString data = dir.filePath(QStringLiteral("f_0.vtk"));
        const QString quit = dir.filePath(QStringLiteral("q.kvksc"));
        QStringList arguments;
        if (role == QLatin1String("data")) {
            // The quit script comes after the refused file, so reaching it proves that the refusal
            // did not stop the program.
            arguments = QStringList{path, QStringLiteral("--console"), quit};
        } else if (role == QLatin1String("script")) {
            // Two scripts in a row: the first is refused, and the second must still be run for the
            // program to end.
            arguments = QStringList{data, QStringLiteral("--console"), path, QStringLiteral("--console"), quit};
        } else {
            // A colour map is loaded by a command, so a small script is written for it. It is
            // named after the map, which keeps the scripts of different rows apart.
            const QString job = dir.filePath(name + QStringLiteral(".kvksc"));
            QVERIFY(writeFile(job, "colorscale load 1 " + QFile::encodeName(path) + '\n'));
            arguments = QStringList{data, QStringLiteral("--console"), job, QStringLiteral("--console"), quit};
        }

        const Run result = run(arguments);
        // Checked first, because after a timeout the exit status and the error output hold only
        // their initial values.
        QVERIFY2(result.finished, "the program hung");
        QCOMPARE(result.exitStatus, QProcess::NormalExit);
        const QByteArray message = "Invalid file: \"" + QFile::encodeName(path) + "\" " + what.toUtf8();
        QVERIFY2(result.err.contains(message), result.err.constData());
    }
};

// The test itself needs no windows; the program under test runs in its own process on the
// offscreen platform.
QTEST_GUILESS_MAIN(TestSpecialFiles)
#include "tst_specialfiles.moc"
