/*
 * Starts the built program as a child process, feeds it console scripts and compares what it
 * leaves behind: exit code, standard output, standard error and exported files. The rows of
 * runs_data() name a data series, a script and the expected results; runs() writes the series into
 * a fresh temporary folder, lets runOnce() start the program there and checks the outcome. The
 * zoom test takes the same path but looks for one particular error text. Nothing passes from one
 * run to the next, because home, settings, temporary files and working directory all lie in that
 * folder.
 */
#include "fixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Fixtures;

using Files = QMap<QString, QString>;

// The program on the series f and t with virtual-EDX and statistics scripts: the files and
// the text it writes, byte for byte.
class TestEdxBlackBox : public QObject
{
    Q_OBJECT

private:
    // The defaults describe a run that did not get to its end, so an early return from runOnce()
    // fails the callers' first check on finished.
    struct Run
    {
        bool finished = false;
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };

    // A form feed in job starts the next console.
    static Run runOnce(const QString& folder, const QString& data, const QString& job)
    {
        Run result;
        // The folders must exist before the start, since the environment set below points the
        // program at them and away from the user's own settings.
        for (const char* sub : {"home", "config", "tmp", "runtime"})
            QDir(folder).mkdir(QString::fromLatin1(sub));
        // A runtime directory is expected to be open to its owner alone; Qt warns on standard
        // error about other permissions.
        QFile::setPermissions(folder + QStringLiteral("/runtime"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QStringList arguments = {data};
        // Without a form feed the split gives one part and so one console; "a\fb" gives job.kvksc
        // and job2.kvksc. A row that expects a failing line needs it in the first part, because
        // runs() looks for "job.kvksc:".
        const QStringList consoles = job.split(QLatin1Char('\f'));
        for (int i = 0; i < consoles.size(); ++i) {
            const QString jobPath = folder + (i == 0 ? QStringLiteral("/job.kvksc") : QStringLiteral("/job%1.kvksc").arg(i + 1));
            if (!writeFile(jobPath, consoles.at(i).toUtf8()))
                return result;
            arguments << QStringLiteral("--console") << jobPath;
        }
        // The quit stands in a console of its own, last on the command line. A failing line ends
        // its script, so a quit at the foot of the job would not be reached and the program would
        // run into the time limit.
        const QString quitPath = folder + QStringLiteral("/q.kvksc");
        if (!writeFile(quitPath, "quit\n"))
            return result;
        arguments << QStringLiteral("--console") << quitPath;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The offscreen platform lets the program open its windows on a machine without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("HOME"), folder + QStringLiteral("/home"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
        environment.insert(QStringLiteral("TMPDIR"), folder + QStringLiteral("/tmp"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder + QStringLiteral("/runtime"));
        QProcess process;
        process.setProcessEnvironment(environment);
        // Scripts name their files without a path, such as l.csv, and the tests look for them in
        // this folder.
        process.setWorkingDirectory(folder);
        process.start(QStringLiteral(KV_BINARY), arguments);
        // This is also false when the program could not be started at all, not just when it hangs.
        result.finished = process.waitForFinished(programHangLimitMs);
        if (!result.finished) {
            // The child must be gone before the caller's QTemporaryDir removes the folder. The
            // output is not read on this path, so err stays empty.
            process.kill();
            process.waitForFinished(hangLimitMs);
            return result;
        }
        // After a crash exitCode() has no meaning; -1 makes the callers' comparison with 0 fail.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }

    // A file that cannot be opened gives a text no export contains, so the comparison fails
    // visibly even where an empty file is expected.
    static QString readFile(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<missing>");
        return QString::fromUtf8(file.readAll());
    }

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    // In files a null QString means that the file must not exist. The column out holds what
    // follows the load message on standard output, and fails says whether a line of job.kvksc is
    // expected to fail.
    void runs_data()
    {
        QTest::addColumn<QString>("series");
        QTest::addColumn<QString>("job");
        QTest::addColumn<Files>("files");
        QTest::addColumn<QString>("out");
        QTest::addColumn<bool>("fails");

        // This is the curve title in the table headers, not the series t. One arg() call replaces
        // every %1, so the X and Y columns get the same title.
        const QString t = QStringLiteral("[1] f_0.vtk (conc) [1s]");
        const QString line = QStringLiteral("#X: %1, Y: %1,\n0, 0,\n1, 1,\n2, 2,\n3, 3,\n").arg(t);
        QTest::newRow("points, line") << "f" << "edx points * 1 1 1 4 1 1\nedx export line l.csv\n"
                                      << Files{{"l.csv", line}} << QString() << false;
        // Cells 8 and 11 are the ends that the row above gives as points 1 1 1 and 4 1 1, hence
        // the same table.
        QTest::newRow("cells, line") << "f" << "edx cells * 8 11\nedx export line l.csv\n"
                                     << Files{{"l.csv", line}} << QString() << false;
        // The values count from 0 along the first index, four to a row, then along the third:
        // point 2 1 2 holds 1 + 4 = 5. Each later step adds 100, which gives 5, 105 and 205.
        QTest::newRow("point over time")
            << "f" << "edx points * 2 1 2\nedx export point p.csv 1 3\n"
            << Files{{"p.csv", QStringLiteral("#X: %1, Y: %1,\n0, 5,\n0.5, 105,\n1, 205,\n").arg(t)}} << QString()
            << false;
        // The line holds 0 to 3 in the first step, so 1.5 is met at position 1.5. The later steps
        // hold 100 to 103 and 200 to 203 and never reach it, so they give no table line.
        QTest::newRow("value over time")
            << "f" << "edx points * 1 1 1 4 1 1\nedx export value v.csv 1 3 * 1.5\n"
            << Files{{"v.csv", QStringLiteral("#X: %1, Y: %1,\n0, 1.5,\n").arg(t)}} << QString() << false;
        // The filtered value 0 leaves its cell blank, but its position keeps a table line.
        QTest::newRow("filtered line")
            << "f" << "edx points * 1 1 1 4 1 1\nedx export line z.csv * * 0\n"
            << Files{{"z.csv", QStringLiteral("#X: %1, Y: %1,\n0, ,\n1, 1,\n2, 2,\n3, 3,\n").arg(t)}} << QString()
            << false;
        // The default vertical line runs through the third column: 2, 2 + 4 = 6 and 6 + 4 = 10.
        QTest::newRow("default line")
            << "f" << "edx line vertical\nedx export line e.csv\n"
            << Files{{"e.csv", QStringLiteral("#X: %1, Y: %1,\n0, 2,\n1, 6,\n2, 10,\n").arg(t)}} << QString() << false;
        // With a window number in place of the star each window gets its own line, and the export
        // sets the two curves side by side as column pairs.
        QTest::newRow("two windows")
            << "f"
            << "window add f_0.vtk\nedx points 1 1 1 1 4 1 1\nedx points 2 1 1 2 4 1 2\nedx export line two.csv\n"
            << Files{{"two.csv", QStringLiteral("#X: %1, Y: %1, X: %2, Y: %2,\n0, 0, 0, 4,\n1, 1, 1, 5,\n2, 2, 2, 6,\n"
                                                "3, 3, 3, 7,\n")
                                     .arg(t, QStringLiteral("[2] f_0.vtk (conc) [1s]"))}}
            << QString() << false;
        // Without a file name the list goes to standard output. The values 0 to 11 average 5.5,
        // and each step adds 100.
        QTest::newRow("statistics list")
            << "f" << "content info 1 global list\n" << Files()
            << QStringLiteral("Window: [1] f_0.vtk (conc)\nRegion: Complete dataset\nMode: All timesteps as exported "
                              "graph\n#X: Average value, Y: Average value, X: Minimum value, Y: Minimum value, X: "
                              "Maximum value, Y: Maximum value,\n0, 5.5, 0, 0, 0, 11,\n0.5, 105.5, 0.5, 100, 0.5, "
                              "111,\n1, 205.5, 1, 200, 1, 211,\n")
            << false;
        QTest::newRow("statistics list to a file")
            << "f" << "content info 1 current list s.txt\n"
            << Files{{"s.txt", QStringLiteral("Window: [1] f_0.vtk (conc)\nRegion: Current region\nMode: All timesteps "
                                              "as exported graph\n#X: Average value, Y: Average value, X: Minimum "
                                              "value, Y: Minimum value, X: Maximum value, Y: Maximum value,\n0, 5.5, "
                                              "0, 0, 0, 11,\n0.5, 105.5, 0.5, 100, 0.5, 111,\n1, 205.5, 1, 200, 1, "
                                              "211,\n")}}
            << QString() << false;
        // A step that cannot be read is no statistic: alone it fails the line; beside others
        // it is left out, and they are written.
        QTest::newRow("truncated step") << "t" << "timestep set * 3\ncontent info 1 global\n" << Files() << QString()
                                        << true;
        // Two readable steps of 12 cells make 24. Their sums are 66 and 66 + 12 * 100 = 1266,
        // together 1332, and 1332 / 24 = 55.5.
        QTest::newRow("truncated step, complete")
            << "t" << "timestep set * 3\ncontent info 1 global complete c.txt\n"
            << Files{{"c.txt", QStringLiteral("Window: [1] t_0.vtk (conc)\nRegion: Complete dataset\nMode: All timesteps "
                                              "as table\nNumber of cells: 24\nSum of values: 1332\nAverage value: "
                                              "55.5\nMinimum value: 0\nMaximum value: 111\n")}}
            << QString() << false;
        QTest::newRow("truncated step, list")
            << "t" << "content info 1 global list l.txt\n"
            << Files{{"l.txt", QStringLiteral("Window: [1] t_0.vtk (conc)\nRegion: Complete dataset\nMode: All timesteps "
                                              "as exported graph\n#X: Average value, Y: Average value, X: Minimum "
                                              "value, Y: Minimum value, X: Maximum value, Y: Maximum value,\n0, 5.5, "
                                              "0, 0, 0, 11,\n0.5, 105.5, 0.5, 100, 0.5, 111,\n")}}
            << QString() << false;
        // A scan of that step writes no table, not one without it.
        QTest::newRow("truncated step, point")
            << "t" << "edx points * 2 1 2\nedx export point p.csv 2 3\n" << Files{{"p.csv", QString()}} << QString()
            << true;
        QTest::newRow("truncated step, line")
            << "t" << "timestep set * 3\nedx points * 1 1 1 4 1 1\nedx export line l.csv\n" << Files{{"l.csv", QString()}}
            << QString() << true;
        // Points keep their cells through the refits of new windows, tiling and curve rows.
        const QString points = QStringLiteral("#X: %1, Y: %1, X: %1, Y: %1,\n0, 0, 0, 11,\n0.5, 100, 0.5, 111,\n1, "
                                              "200, 1, 211,\n")
                                   .arg(t);
        // The points run from the first cell, value 0, to the last, value 11, and are set after
        // both comparisons; the point table has one curve for each end.
        const QString compared = QStringLiteral("window add f_0.vtk\ncontent compare 1 2\ncontent compare 1 2 a+b 2\n"
                                                "edx points 1 1 1 1 4 1 3\n");
        QTest::newRow("points after compare, export and tiling")
            << "f" << compared + "edx export value v.csv 1 3 * 8.5\nwindow tile\nedx export point p.csv 1 3\n"
            << Files{{"p.csv", points}} << QString() << false;
        // The points are set in job.kvksc and used in job2.kvksc, so they must belong to the
        // window and not to the console that set them.
        QTest::newRow("points in the next console")
            << "f" << compared + "\fedx export point p.csv 1 3\n" << Files{{"p.csv", points}} << QString() << false;
        QTest::newRow("show without points") << "f" << "edx show line\n" << Files() << QString() << true;
        QTest::newRow("boundary cell number") << "f" << "edx cells * 30\n" << Files() << QString() << true;
        QTest::newRow("window 0") << "f" << "edx points 0 1 1 1\n" << Files() << QString() << true;
        // The export takes first and last step as two arguments, as in "1 3"; the range "1-3" is
        // refused and no file is written.
        QTest::newRow("step list") << "f" << "edx points * 2 1 2\nedx export point x.csv 1-3\n"
                                   << Files{{"x.csv", QString()}} << QString() << true;
        QTest::newRow("show point") << "f" << "edx points * 2 1 2\nedx show point\n" << Files() << QString() << false;
    }

    void runs()
    {
        QFETCH(QString, series);
        QFETCH(QString, job);
        QFETCH(Files, files);
        QFETCH(QString, out);
        QFETCH(bool, fails);

        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(!(series == QLatin1String("t") ? writeSeriesT(dir.path()) : writeSeriesF(dir.path())).isEmpty());
        // The program is given the first file alone and has to find the other steps of the series
        // beside it.
        const QString data = dir.filePath(series + QStringLiteral("_0.vtk"));
        const Run run = runOnce(dir.path(), data, job);
        QVERIFY2(run.finished, run.err.constData());
        // A failing script line does not change the exit code, so rows with fails set expect 0 as
        // well.
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QByteArray load = "KV Kestran: Load file: " + QFile::encodeName(data) + '\n';
        QCOMPARE(QString::fromUtf8(run.out), QString::fromUtf8(load) + out);
        // A failing line is named on standard error and ends its script.
        QCOMPARE(run.err.contains("job.kvksc:"), fails);
        // Steps left out of statistics are named once; a line that fails on the step says why.
        if (series == QLatin1String("t") && !fails)
            QCOMPARE(run.err.count("These time steps cannot be read and are left out: 3.\n"), 1);
        // Step 3 is the file t_2.vtk, because file numbers start at 0.
        if (series == QLatin1String("t") && fails)
            QCOMPARE(run.err.count("t_2.vtk\") is cut short: the file ends before its 12 values.\n"), 1);
        // The test is for null, not for empty: an empty but non-null text would demand an empty
        // file.
        for (auto it = files.cbegin(); it != files.cend(); ++it) {
            if (it.value().isNull())
                QVERIFY2(!QFile::exists(dir.filePath(it.key())), qPrintable(it.key()));
            else
                QCOMPARE(readFile(dir.filePath(it.key())), it.value());
        }
    }

    // A zoom by script line drops the window's points, as the zoom dialog does: they would
    // name other cells afterwards. The scan that follows fails and says why.
    void zoomLineDropsThePoints()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(!writeSeriesF(dir.path()).isEmpty());
        const Run run = runOnce(dir.path(), dir.filePath(QStringLiteral("f_0.vtk")),
                                QStringLiteral("edx points * 1 1 1 4 1 1\ncontent zoom 1 2 4 1 2 true\n"
                                               "edx export line z.csv\n"));
        QVERIFY2(run.finished, run.err.constData());
        QVERIFY2(run.exitCode == 0, run.err.constData());
        // The 3 is the line number in the script. As a failing line ends its script, this also
        // shows that the points and the zoom were accepted.
        QVERIFY2(run.err.contains("job.kvksc:3: edx export line z.csv"), run.err.constData());
        QVERIFY2(run.err.contains("No window of the current group has EDX points to scan along."),
                 run.err.constData());
        QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("z.csv"))));
    }
};

// The test itself needs no GUI application; the windows live in the child process.
QTEST_GUILESS_MAIN(TestEdxBlackBox)
#include "tst_edxblackbox.moc"
