/*
 * Starts the built program as a child process and judges it from outside, by how it exits, what it
 * prints and which files it leaves. Each test writes a small data series and two command scripts
 * into a temporary folder of its own, passes them to runOnce and checks the Run that comes back.
 * The first script does the work under test, and the second ends with quit. The tests check the
 * finished flag before the other results, because those keep their defaults when the program did
 * not end in time.
 */
#include "fixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

using namespace Fixtures;

// The real program, run hidden on a small series with a script that steps and changes
// colour maps while images are still being drawn, then quits: it must end cleanly every time.
class TestBlackBox : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        // The defaults describe a failed run, so an early return from runOnce cannot pass for a
        // success: not finished, crashed, code -1, no output.
        bool finished = false;
        QProcess::ExitStatus exitStatus = QProcess::CrashExit;
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
        // Names beginning with "kestran" that are still in the run's temporary folder after the
        // program ended; empty when it removed them all.
        QStringList tempLeft;
    };

    // One run in a fresh folder that holds home, configuration and temporary folder, started in the job's
    // folder with the data arguments before the scripts; closedOutput starts it with its standard output closed.
    static Run runOnce(const QStringList& data, const QString& job, const QString& quit, bool closedOutput = false)
    {
        Run result;
        // Declared before the process, so it is destroyed after it: the folder is deleted only
        // once the QProcess object is gone.
        QTemporaryDir fresh;
        if (!fresh.isValid())
            return result;
        for (const char* sub : {"home", "config", "tmp", "runtime"})
            QDir(fresh.path()).mkdir(QString::fromLatin1(sub));
        // The runtime folder must belong to its user alone (mode 0700); Qt warns on standard error
        // about other permissions, and the tests read that stream.
        QFile::setPermissions(fresh.filePath(QStringLiteral("runtime")),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // Starts from the caller's environment, so library paths and the like still apply, and
        // replaces only what would tie the run to the user's own settings or to a display.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), fresh.filePath(QStringLiteral("home")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), fresh.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("TMPDIR"), fresh.filePath(QStringLiteral("tmp")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), fresh.filePath(QStringLiteral("runtime")));
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(QFileInfo(job).absolutePath());
        // The order matters: the job script comes before the one that quits. With one data file
        // the program gets "f_0.vtk --console job.kvksc --console q.kvksc", with full paths.
        const QStringList arguments = data + QStringList{QStringLiteral("--console"), job, QStringLiteral("--console"), quit};
        // QProcess gives its child an open standard output, so a shell closes it first. After -c
        // and its command, the program path becomes $0 and the arguments become "$@", which keeps
        // names with spaces whole. Through exec the program replaces the shell, so the exit status
        // and a kill concern the program itself.
        if (closedOutput)
            process.start(QStringLiteral("/bin/sh"), QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" >&-"),
                                                                 QStringLiteral(KV_BINARY)}
                                                         + arguments);
        else
            process.start(QStringLiteral(KV_BINARY), arguments);
        result.finished = process.waitForFinished(programHangLimitMs);
        if (!result.finished) {
            // The second wait lets the killed process go away before its folder is removed. Both
            // output texts stay empty on this path, since they are read only after a normal wait.
            process.kill();
            process.waitForFinished(hangLimitMs);
            return result;
        }
        result.exitStatus = process.exitStatus();
        result.exitCode = process.exitCode();
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        // The program's own temporary folder and whatever it held.
        result.tempLeft = QDir(fresh.filePath(QStringLiteral("tmp")))
                              .entryList({QStringLiteral("kestran*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
        // Leaving the function deletes the fresh folder, so the leftovers have to be listed before
        // this point.
        return result;
    }

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void fiftyRunsEndCleanly()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(!writeSeriesF(dir.path()).isEmpty());
        const QString job = dir.filePath(QStringLiteral("job.kvksc"));
        const QString quit = dir.filePath(QStringLiteral("q.kvksc"));
        QVERIFY(writeFile(job, "timestep next\n"
                               "colorscale color * 3\n"
                               "timestep next\n"
                               "colorscale color * 7\n"
                               "timestep first\n"
                               "colorscale color * 11\n"
                               "timestep set * 2\n"
                               "colorscale color * 1\n"
                               "timestep previous\n"
                               "colorscale color * 5\n"));
        QVERIFY(writeFile(quit, "quit\n"));
        // Only the first file of the series is named on the command line, which is why one load
        // line is expected below.
        const QString data = dir.filePath(QStringLiteral("f_0.vtk"));

        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < 50; ++i) {
            const Run run = runOnce({data}, job, quit);
            // Carries the run number, counted from 1, and the error text into each failure
            // message, so a fault that shows in one run of fifty can be traced.
            const QByteArray context = "run " + QByteArray::number(i + 1) + ", standard error:\n" + run.err;
            QVERIFY2(run.finished, context.constData());
            // Checked before the exit code, which means something only after a normal exit.
            QVERIFY2(run.exitStatus == QProcess::NormalExit, context.constData());
            QVERIFY2(run.exitCode == 0, context.constData());
            QCOMPARE(run.out, "KV Kestran: Load file: " + QFile::encodeName(data) + '\n');
            // An exit code of 0 does not prove that the script ran through: closedStandardOutput
            // expects 0 although a line of its job fails. So the error text is searched for the
            // job's file name as well.
            QVERIFY2(!run.err.contains("job.kvksc:"), context.constData());
            QVERIFY2(run.tempLeft.isEmpty(), qPrintable(run.tempLeft.join(QLatin1Char(' '))));
        }
        qInfo("50 runs took %lld ms", static_cast<long long>(clock.elapsed()));
    }

    // A vector view is opened data: the scripts run on it, and the batch ends.
    void vectorViewRunsItsScripts()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(!writeSeriesF(dir.path()).isEmpty());
        const QString job = dir.filePath(QStringLiteral("job.kvksc"));
        const QString quit = dir.filePath(QStringLiteral("q.kvksc"));
        const QString stats = dir.filePath(QStringLiteral("stats.txt"));
        QVERIFY(writeFile(job, "content info 4 global complete " + QFile::encodeName(stats) + '\n'));
        QVERIFY(writeFile(quit, "quit\n"));
        QStringList data{QStringLiteral("--vector")};
        QByteArray loaded;
        // Builds the arguments and the expected output together, in the same order, because the
        // output is compared byte for byte. The leading --vector option adds no load line.
        for (const char* name : {"f_0.vtk", "f_1.vtk", "f_2.vtk"}) {
            data << dir.filePath(QString::fromLatin1(name));
            loaded += "KV Kestran: Load file: " + QFile::encodeName(data.last()) + '\n';
        }
        const Run run = runOnce(data, job, quit);
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.exitStatus == QProcess::NormalExit, run.err.constData());
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QCOMPARE(run.out, loaded);
        QVERIFY2(!run.err.contains("job.kvksc:"), run.err.constData());
        QFile written(stats);
        QVERIFY(written.open(QIODevice::ReadOnly));
        // The figures agree with each other: 3798 / 36 = 105.5. They come from the series that
        // writeSeriesF writes, so a change there alters this table and the one in
        // closedStandardOutput.
        QCOMPARE(written.readAll(), QByteArray("Window: [4] f_0.vtk (conc)\nRegion: Complete dataset\nMode: All "
                                               "timesteps as table\nNumber of cells: 36\nSum of values: 3798\n"
                                               "Average value: 105.5\nMinimum value: 0\nMaximum value: 211\n"));
    }

    // The windows stay when the program ends: the graphs a script showed are not told that
    // their datasets went, and nothing is shown after the quit.
    void quitWithGraphsOpen_data()
    {
        // The column name and type must match the QFETCH in quitWithGraphsOpen, which runs once
        // for each row.
        QTest::addColumn<QByteArray>("job");
        QTest::newRow("graph of a line") << QByteArray("edx line horizontal\nedx show line\n");
        QTest::newRow("graphs of a line and a point over time")
            << QByteArray("edx line horizontal\nedx show line\nedx show point\n");
    }

    void quitWithGraphsOpen()
    {
        QFETCH(QByteArray, job);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(!writeSeriesF(dir.path()).isEmpty());
        const QString jobPath = dir.filePath(QStringLiteral("job.kvksc"));
        const QString quit = dir.filePath(QStringLiteral("q.kvksc"));
        QVERIFY(writeFile(jobPath, job));
        QVERIFY(writeFile(quit, "quit\n"));
        const Run run = runOnce({dir.filePath(QStringLiteral("f_0.vtk"))}, jobPath, quit);
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.exitStatus == QProcess::NormalExit, run.err.constData());
        QVERIFY2(run.exitCode == 0, run.err.constData());
        QVERIFY2(!run.err.contains("job.kvksc:"), run.err.constData());
        QVERIFY2(!run.err.contains("leave now"), run.err.constData());
    }

    // Started with its standard output closed, the program does not let the first file or
    // connection it opens take that number: a table for /dev/stdout fails with a reason and
    // reaches nothing else, and the lines after it still run.
    void closedStandardOutput()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(!writeSeriesF(dir.path()).isEmpty());
        const QString job = dir.filePath(QStringLiteral("job.kvksc"));
        const QString quit = dir.filePath(QStringLiteral("q.kvksc"));
        const QString after = dir.filePath(QStringLiteral("after.txt"));
        // A failed line ends its script; the next one runs.
        QVERIFY(writeFile(job, "content info 1 global complete /dev/stdout\n"));
        // The table is written before quit, so after.txt shows that the second script ran although
        // the first one had failed.
        QVERIFY(writeFile(quit, "content info 1 global complete " + QFile::encodeName(after) + "\nquit\n"));
        const Run run = runOnce({dir.filePath(QStringLiteral("f_0.vtk"))}, job, quit, true);
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.exitStatus == QProcess::NormalExit, run.err.constData());
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // Only a descriptor that takes no bytes gives this reason.
        QVERIFY2(run.err.contains("The file /dev/stdout could not be saved: " + QByteArray(std::strerror(EBADF))),
                 run.err.constData());
        // A line of the table in the error text would mean that the table had ended up on standard
        // error instead of being refused. Standard output itself cannot be compared here, as it is
        // closed.
        QVERIFY2(!run.err.contains("Number of cells"), run.err.constData());
        QFile written(after);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("Window: [1] f_0.vtk (conc)\nRegion: Complete dataset\nMode: All "
                                               "timesteps as table\nNumber of cells: 36\nSum of values: 3798\n"
                                               "Average value: 105.5\nMinimum value: 0\nMaximum value: 211\n"));
    }
};

// The test process needs no GUI application object of its own; windows exist only in the child, on
// the offscreen platform.
QTEST_GUILESS_MAIN(TestBlackBox)
#include "tst_blackbox.moc"
