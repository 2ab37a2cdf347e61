/*
 * Tests the export of isolines to text files through three entrances: saveContour() called
 * directly, script lines, and the menu of the isoline window; where KV_BINARY is defined, the
 * built program runs as well. One main window serves all tests; cleanup() brings it back to its
 * starting state after each, so no test depends on another. Each test writes into fresh numbered
 * folders, so a folder listing shows exactly what an export left there. The expected texts are
 * compared byte for byte, column widths included.
 */
#include "contourfile.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "globals.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "isolinewidget.h"
#include "mainwindow.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenuBar>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

// The file f's window writes for the value 1.5 at step 0.
const QByteArray isoAtStep0 = "# 'Contour output' at t = 0\n"
                              "#  Cutting plane coordinate 0 micrometers\n"
                              "# 'Contour value': 1.5\n"
                              "#  x coordinate   z coordinate              f_0.vtk\n"
                              "# (micrometers)  (micrometers)        (field value)\n"
                              "            0.5          0.875                  1.5\n"
                              "            0.8            0.8                  1.5\n"
                              "        1.33333       0.666667                  1.5\n"
                              "            1.5          0.625                  1.5\n"
                              "            1.6            0.6                  1.5\n"
                              "              2            0.5                  1.5\n";

// The header of a step that the value 1.5 does not cross. Such a step still gets its file, with
// the five header lines and no point below them. The time is passed as text because it must match
// the written form, "0.5" or "1".
QByteArray isoWithoutPoints(const char* time)
{
    return QByteArray("# 'Contour output' at t = ") + time
        + "\n#  Cutting plane coordinate 0 micrometers\n"
          "# 'Contour value': 1.5\n"
          "#  x coordinate   z coordinate              f_0.vtk\n"
          "# (micrometers)  (micrometers)        (field value)\n";
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened gives a text no export writes, so a comparison fails with a
    // visible reason instead of matching an empty file.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The point lines of a contour file.
QStringList pointLines(const QString& path)
{
    QStringList lines;
    for (const QString& line : QString::fromLatin1(readAll(path)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Header lines start with '#', point lines with blanks or a digit.
        if (!line.startsWith(QLatin1Char('#')))
            lines << line;
    }
    return lines;
}

} // namespace

// Contour files: their names, their content and the command that writes them.
class TstContourFiles : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Counts up for the whole run, so no two tests share a folder.
    int folders = 0;
    std::unique_ptr<TestMessageSink> sink;

    QString freshFolder()
    {
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        return folder;
    }

    // Writes a new copy of the series for each call, so two windows never read the same files.
    // Callers check the result before they use it.
    ImageWidget* openF()
    {
        return openAndDrain(main, writeSeriesF(freshFolder()));
    }

    // Files only, sorted by name. Folders are left out, which failures() relies on when a folder
    // stands in the place of an output file.
    static QStringList written(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files, QDir::Name);
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // Later tests read the messages of the program from this sink instead of meeting a dialog
        // that waits for a click.
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase()
    {
        QVERIFY(stopTestMainWindow(main, sink));
    }

    void cleanup()
    {
        // Runs after a failed test too. The chooser is static and may hold references to locals of
        // the test that set it, so it must be gone before the next one.
        IsolineWidget::saveNameChooser = nullptr;
        if (IsolineWidget::instance)
            IsolineWidget::instance->close();
        QVERIFY(resetTestMainWindow(main));
    }

    void names_data()
    {
        // The number of steps in the series, the step shown (from 0), whether all steps are
        // exported, the name asked for, and the files that must result.
        QTest::addColumn<int>("steps");
        QTest::addColumn<int>("current");
        QTest::addColumn<bool>("allSteps");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("files");
        auto numbered = [](const QString& pattern, int first, int last, int digits) {
            QStringList files;
            // Pads with zeros to the given width: 7 at width 2 becomes "07".
            for (int i = first; i <= last; ++i)
                files << pattern.arg(i, digits, 10, QLatin1Char('0'));
            return files;
        };
        // A name without the extension gets ".txt".
        QTest::newRow("one step") << 3 << 1 << false << "iso" << QStringList{"iso.txt"};
        // The extension is matched by case, so "iso.TXT" counts as a bare name and gets another
        // one.
        QTest::newRow("other extension") << 3 << 0 << false << "iso.TXT" << QStringList{"iso.TXT.txt"};
        // The number has as many digits as the count of steps: 12 steps give 01 to 12, 9 steps
        // give 1 to 9.
        QTest::newRow("12 steps") << 12 << 4 << true << "iso.txt" << numbered("iso_%1.txt", 1, 12, 2);
        QTest::newRow("9 steps") << 9 << 0 << true << "iso.txt" << numbered("iso_%1.txt", 1, 9, 1);
        // Exporting all steps numbers the file even when there is only one.
        QTest::newRow("1 step") << 1 << 0 << true << "iso.txt" << QStringList{"iso_1.txt"};
        // A star marks where the number goes, and no underscore is added then.
        QTest::newRow("star, 120 steps") << 120 << 56 << true << "run*.txt" << numbered("run%1.txt", 1, 120, 3);
        // A star is filled for a single step as well; step 56 counted from 0 is written as 57.
        QTest::newRow("star, current step") << 120 << 56 << false << "run*.txt" << QStringList{"run57.txt"};
        // "%1" in a name acts like the star: step 1 counted from 0 turns "a%1b" into "a2b".
        QTest::newRow("percent one") << 3 << 1 << false << "a%1b" << QStringList{"a2b.txt"};
        // An empty name writes nothing and still counts as success, since names() requires true
        // for every row.
        QTest::newRow("no name") << 3 << 0 << true << "" << QStringList{};
    }

    void names()
    {
        QFETCH(int, steps);
        QFETCH(int, current);
        QFETCH(bool, allSteps);
        QFETCH(QString, name);
        QFETCH(QStringList, files);
        // The value is x + z + step, so each step has different data.
        const QString path = writeNativeSeries(freshFolder(), 2, 1, 2, [](int x, int, int z, int s) {
            return float(x + z + s);
        }, steps);
        ImageWidget* w = openAndDrain(main, path);
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        h->setTimestep(current);
        const QString out = freshFolder();
        QList<float> values{1.0f};
        // The empty name goes in without the folder; with it, it would be a path and no longer
        // empty.
        QVERIFY(IsolineWidget::saveContour(allSteps, false, name.isEmpty() ? name : out + "/" + name, &values));
        QCOMPARE(written(out), files);
        // An export of all steps has to return to the step that was shown before.
        QCOMPARE(h->getTimestep(), current);
    }

    // Segment ends become micrometres, each point once, ordered by x, then y; the large case
    // takes the path that planes of hundreds of thousands of points take.
    void points_data()
    {
        QTest::addColumn<QList<QList<float>>>("segments");
        // Each four numbers are one segment, x and y of both ends. The eight ends hold five
        // different points; (1, -1) and (1, 1) share x, so their order depends on y.
        QTest::newRow("small") << QList<QList<float>>{{2, 0, 1, 1, 1, 1, 2, 0}, {1, -1, 0.5f, 3, -2, 4, 1, 1}};
        QList<float> many;
        // A fixed seed gives the same points in each run; the unsigned product wraps around by
        // definition.
        quint32 seed = 12345;
        for (int i = 0; i < 40000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            // Few distinct values, so that many points repeat and many share x.
            many << float(int(seed >> 24) % 50) * 0.25f - 3 << float(int(seed >> 16) % 64) * 0.5f;
        }
        // The second list repeats the first 500 points, so duplicates must be found across lists
        // too.
        QTest::newRow("large") << QList<QList<float>>{many, many.mid(0, 1000)};
    }

    void points()
    {
        QFETCH(QList<QList<float>>, segments);
        const float h = 2.5f, v = 0.5f;
        QVector<QPair<float, float>> expected;
        for (const QList<float>& list : segments) {
            // The end (2, 0) becomes x = 2 * 2.5 = 5 and y = (0 + 1) * 0.5 = 0.5. The sum and
            // product for y are done in double and rounded to float once, as the pairs are
            // compared without tolerance.
            for (int i = 0; i + 1 < list.size(); i += 2)
                expected.append({list[i] * h, float((double(list[i + 1]) + 1.0) * double(v))});
        }
        // unique() drops only neighbours that are equal, so the sort must come first. Pairs order
        // by x, then by y.
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        QVector<QPair<float, float>> found;
        for (const ContourFile::Point& p : ContourFile::points(segments, h, v))
            found.append({p.x, p.y});
        QCOMPARE(found, expected);
    }

    // Each window of the group writes its own files once there are several.
    void severalWindows()
    {
        ImageWidget* a = openF();
        ImageWidget* b = openF();
        QVERIFY(a && b);
        QVERIFY(runScriptLine("isoline set 1.5"));
        const QString out = freshFolder();
        QVERIFY(runScriptLine(QString("isoline export false true %1/iso").arg(out)));
        // The listing is sorted as text, so this order expects the ID of the first window to sort
        // before that of the second.
        QCOMPARE(written(out), QStringList({QString("iso_w%1.txt").arg(a->getID()), QString("iso_w%1.txt").arg(b->getID())}));
        QCOMPARE(readAll(out + QString("/iso_w%1.txt").arg(a->getID())), isoAtStep0);
        QVERIFY(runScriptLine(QString("isoline export true true %1/all").arg(out)));
        // With several steps and several windows the step number comes first, then the window.
        QVERIFY(QFile::exists(out + QString("/all_3_w%1.txt").arg(b->getID())));
    }

    // The rows of the fixture in the order: one value, all steps, several values.
    void content()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        const QString out = freshFolder();
        QVERIFY(runScriptLine("isoline set 1.5"));
        QVERIFY(runScriptLine(QString("isoline export false true %1/iso").arg(out)));
        QCOMPARE(readAll(out + "/iso.txt"), isoAtStep0);

        // Starting from the last step shows that the export begins at the first one and comes back
        // here afterwards.
        w->getImageHandler()->setTimestep(2);
        QVERIFY(runScriptLine(QString("isoline export true true %1/it").arg(out)));
        QCOMPARE(readAll(out + "/it_1.txt"), isoAtStep0);
        // At the later times no edge crosses 1.5, so only headers remain.
        QCOMPARE(readAll(out + "/it_2.txt"), isoWithoutPoints("0.5"));
        QCOMPARE(readAll(out + "/it_3.txt"), isoWithoutPoints("1"));
        QCOMPARE(w->getImageHandler()->getTimestep(), 2);

        // The range is set by hand so that the three values can be foreseen: they divide 0 to 11
        // into four equal parts, 11 / 4 = 2.75 apart.
        QVERIFY(runScriptLine("colorscale range * 0 11"));
        w->getImageHandler()->setTimestep(0);
        QVERIFY(runScriptLine("isoline norm 3"));
        QVERIFY(runScriptLine(QString("isoline export false true %1/n").arg(out)));
        const QStringList lines = QString::fromLatin1(readAll(out + "/n.txt")).split('\n');
        QList<int> counts;
        QStringList values;
        for (const QString& line : lines) {
            if (line.startsWith("# 'Contour value': ")) {
                // The prefix is 19 characters long; the rest of the line is the value.
                values << line.mid(19);
                counts << 0;
            } else if (!line.startsWith('#') && !line.isEmpty()) {
                // A point belongs to the value line above it, so the file must name a value before
                // its first point; counts and values grow together.
                ++counts.last();
                // The last column repeats the contour value, which ties each point to its block.
                QVERIFY2(line.endsWith(" " + values.last()), qPrintable(line));
            }
        }
        QCOMPARE(values, QStringList({"2.75", "5.5", "8.25"}));
        QCOMPARE(counts, QList<int>({9, 11, 9}));

        // No values: the two header lines alone.
        QVERIFY(runScriptLine("isoline set"));
        QVERIFY(runScriptLine(QString("isoline export false true %1/none").arg(out)));
        QCOMPARE(readAll(out + "/none.txt"), QByteArray("# 'Contour output' at t = 0\n"
                                                        "#  Cutting plane coordinate 0 micrometers\n"));
    }

    void visibleRegionOnly()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QList<float> values{5.5f};
        const QString out = freshFolder();
        QVERIFY(IsolineWidget::saveContour(false, false, out + "/whole", &values));
        // The second argument of saveContour() decides whether this region limits the output: the
        // export above ran without it, the next one with it.
        w->getImageHandler()->setRegion(QRect(0, 0, 2, 3), true);
        QVERIFY(IsolineWidget::saveContour(false, true, out + "/part", &values));
        const QStringList whole = pointLines(out + "/whole.txt");
        const QStringList part = pointLines(out + "/part.txt");
        QVERIFY(!part.isEmpty());
        // A strict comparison, as an export that ignored the region would give equal sizes.
        QVERIFY(part.size() < whole.size());
        for (const QString& line : part) {
            // Cutting to the region may leave points out but must not move one or create a new
            // one.
            QVERIFY2(whole.contains(line), qPrintable(line));
            QVERIFY2(line.left(15).toDouble() <= 2.5, qPrintable(line));
        }
    }

    // A failed file ends the export: earlier files stay, later ones are not written, the
    // window is back at its step, and a file cut short does not stay behind.
    void failures()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        QVERIFY(runScriptLine("isoline set 1.5"));
        const QString out = freshFolder();
        // The export does not create a missing folder; the line fails and nothing appears beside
        // it either.
        QVERIFY(!runScriptLine(QString("isoline export false true %1/nodir/iso").arg(out)));
        QVERIFY(written(out).isEmpty());

        // A folder with the name of the second step's file makes that step fail after the first
        // was written.
        QVERIFY(QDir(out).mkdir("it_2.txt"));
        h->setTimestep(1);
        QVERIFY(!runScriptLine(QString("isoline export true true %1/it").arg(out)));
        QCOMPARE(written(out), QStringList({"it_1.txt"}));
        QCOMPARE(h->getTimestep(), 1);

        QVERIFY(writeFile(out + "/full.txt", "before\n"));
        {
            // The expected text is far longer than 64 bytes, so writing has to break off midway.
            // The block ends the life of the limit before the results are checked.
            FileSizeLimit full(64);
            if (!full.active)
                QSKIP("no file size limit");
            QVERIFY(!runScriptLine(QString("isoline export false true %1/full").arg(out)));
            QVERIFY(!runScriptLine(QString("isoline export false true %1/short").arg(out)));
        }
        // The old content is still whole, so a failed export does not touch the file it was to
        // replace.
        QCOMPARE(readAll(out + "/full.txt"), QByteArray("before\n"));
        QVERIFY(!QFile::exists(out + "/short.txt"));
        // The exact listing also shows that no temporary file is left over.
        QCOMPARE(written(out), QStringList({"full.txt", "it_1.txt"}));
    }

    // A contour file takes the place of the file there as that file was: its protection stays.
    // A link another user planted in a shared sticky folder steers nothing, and the export says
    // why.
    void keepsTheFileItReplaces()
    {
        QVERIFY(openF());
        QVERIFY(runScriptLine("isoline set 1.5"));
        const QString out = freshFolder();
        const QByteArray own = QFile::encodeName(out + "/own.txt");
        QVERIFY(writeFile(out + "/own.txt", "before\n"));
        // Owner-only access differs from what a new file usually gets, so a file simply created
        // anew would show.
        QCOMPARE(chmod(own.constData(), 0600), 0);
        QVERIFY(runScriptLine(QString("isoline export false true %1/own").arg(out)));
        QCOMPARE(readAll(out + "/own.txt"), isoAtStep0);
        struct stat status{};
        QCOMPARE(stat(own.constData(), &status), 0);
        // The mask removes the file type and keeps the permission bits with the set-ID and sticky
        // bits.
        QCOMPARE(status.st_mode & 07777, mode_t(0600));
        QCOMPARE(written(out), QStringList{"own.txt"});

        // Giving a link to another user needs root; for others the test ends here with the first
        // half done.
        if (geteuid() != 0)
            QSKIP("a link of another owner can be made only as root");
        const QString shared = out + "/shared";
        const QString victim = out + "/victim";
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(victim));
        // Writable for everyone and sticky, like the usual folder for temporary files.
        QCOMPARE(chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QCOMPARE(chmod(QFile::encodeName(victim).constData(), 0700), 0);
        QVERIFY(writeFile(victim + "/precious.txt", "precious"));
        const QByteArray link = QFile::encodeName(shared + "/iso.txt");
        QCOMPARE(symlink(QFile::encodeName(victim + "/precious.txt").constData(), link.constData()), 0);
        // lchown() changes the link itself; chown() would follow it and change the target.
        QCOMPARE(lchown(link.constData(), 65534, 65534), 0);
        // Only the message of the next export may be counted below.
        sink->messages.clear();
        QVERIFY(!runScriptLine(QString("isoline export false true %1/iso").arg(shared)));
        // Neither the target's content nor its folder has changed, so nothing was written through
        // the link.
        QCOMPARE(readAll(victim + "/precious.txt"), QByteArray("precious"));
        QCOMPARE(written(victim), QStringList{"precious.txt"});
        QCOMPARE(sink->messages.size(), 1);
        // The kernel refuses such a link as a permission.
        QCOMPARE(sink->messages.first().title, QStringLiteral("Permission denied"));
        const QString& text = sink->messages.first().text;
        QVERIFY2(text.startsWith("The file " + shared + "/iso.txt could not be saved: the symbolic link"),
                 qPrintable(text));
    }

    void noWindows()
    {
        const QString out = freshFolder();
        // Emptied first, so that the folder found at the end can only come from this export.
        Globals::setLastPath(QString());
        // With no window open the command succeeds, writes nothing and still remembers the folder.
        QVERIFY(runScriptLine(QString("isoline export true true %1/iso").arg(out)));
        QVERIFY(written(out).isEmpty());
        QCOMPARE(Globals::getLastPath(), out);
    }

    // The menu suggests a name after the window and writes the rows' values, applied or not.
    void menuEntries_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QStringList>("files");
        // Region and whole dataset lead to the same file names; only the step choice changes how
        // many files there are.
        QTest::newRow("current step, region") << "Current timestep, current region" << QStringList{"m.txt"};
        QTest::newRow("current step, whole") << "Current timestep, complete dataset" << QStringList{"m.txt"};
        QTest::newRow("all steps, region") << "All timesteps, current region"
                                            << QStringList{"m_1.txt", "m_2.txt", "m_3.txt"};
        QTest::newRow("all steps, whole") << "All timesteps, complete dataset"
                                           << QStringList{"m_1.txt", "m_2.txt", "m_3.txt"};
    }

    void menuEntries()
    {
        QFETCH(QString, entry);
        QFETCH(QStringList, files);
        ImageWidget* w = openF();
        QVERIFY(w);
        w->setWindowName("result.vtk");
        const QString out = freshFolder();
        // The suggested path must start with this folder, which need not exist because the chooser
        // is replaced.
        Globals::setLastPath("/last/used");
        QStringList asked;
        // Stands in for the file dialog and records what it was asked. It refers to a local list,
        // so it must not outlive this test; cleanup() removes it.
        IsolineWidget::saveNameChooser = [&asked, out](QWidget* parent, const QString& caption, const QString& start,
                                                       const QString& filter) {
            asked << (parent == IsolineWidget::instance ? "parent" : "other") << caption << start << filter;
            return out + "/m";
        };
        // The guarded pointer turns null if the window is deleted, so later checks do not read
        // freed memory.
        QPointer<IsolineWidget> widget = IsolineWidget::getInstance();
        QVERIFY(widget);
        // Not applied: the window keeps no isolines, the file holds the row's 0.5.
        QAction* action = nullptr;
        const QList<QAction*> menus = widget->menuBar()->actions();
        QCOMPARE(menus.size(), 1);
        QCOMPARE(menus.first()->text(), QString("&Save Isolines"));
        for (QAction* candidate : menus.first()->menu()->actions()) {
            // Found by its text, so a renamed entry leaves the pointer null and fails the check
            // below.
            if (candidate->text() == entry)
                action = candidate;
        }
        QVERIFY(action);
        action->trigger();
        // The suggestion joins the last folder, the window's name and "_iso"; the extension comes
        // later, when saving.
        QCOMPARE(asked, QStringList({"parent", "Choose text file", "/last/used/result.vtk_iso", "Text files (*.txt)"}));
        QCOMPARE(written(out), files);
        QVERIFY(readAll(out + "/" + files.first()).contains("# 'Contour value': 0.5\n"));
        // Saving from the menu must not apply the values to the window.
        QVERIFY(w->getImageHandler()->getIsolines().isEmpty());
        QCOMPARE(Globals::getLastPath(), out);
        widget->close();
        QVERIFY(!IsolineWidget::instance);
    }

#ifdef KV_BINARY
    // The program itself on the series, as a user runs it: the files and the statistics that
    // show the first step again, and the lines that fail.
    void program()
    {
        QTemporaryDir run;
        QVERIFY(run.isValid());
        QVERIFY(!writeSeriesF(run.path()).isEmpty());
        // The program gets its own home, settings and temporary folders, so the user's settings
        // neither affect the run nor are changed by it.
        for (const char* sub : {"home", "config", "tmp", "runtime"})
            QDir(run.path()).mkdir(sub);
        // Qt warns about a runtime folder that others can enter.
        QFile::setPermissions(run.filePath("runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                           | QFileDevice::ExeOwner);
        // The names are relative and land in the working directory set below. The statistics come
        // last, after all steps were exported, so they show whether the first step is back.
        QVERIFY(writeFile(run.filePath("job.kvksc"), "isoline set 1.5\n"
                                                     "isoline export false true iso\n"
                                                     "isoline export true true it\n"
                                                     "content info 1 global\n"));
        // Each failing line has a script of its own, so the error output can be matched by script
        // name and line.
        QVERIFY(writeFile(run.filePath("nodir.kvksc"), "isoline export false true nodir/iso\n"));
        QVERIFY(writeFile(run.filePath("source.kvksc"), "isoline source 1 5\n"));
        // Given last on the command line; it ends the program, which would otherwise wait for the
        // user.
        QVERIFY(writeFile(run.filePath("q.kvksc"), "quit\n"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", run.filePath("home"));
        environment.insert("XDG_CONFIG_HOME", run.filePath("config"));
        environment.insert("TMPDIR", run.filePath("tmp"));
        environment.insert("XDG_RUNTIME_DIR", run.filePath("runtime"));
        // Options already set are kept and the new one is appended after a colon; leak reports at
        // exit would change the exit code.
        QString asan = environment.value("ASAN_OPTIONS");
        environment.insert("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "detect_leaks=0");
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(run.path());
        process.start(KV_BINARY, {"f_0.vtk", "--console", "job.kvksc", "--console", "nodir.kvksc", "--console",
                                  "source.kvksc", "--console", "q.kvksc"});
        if (!process.waitForFinished(programHangLimitMs)) {
            process.kill();
            // Waits for the killed process to be gone before its QProcess object is destroyed.
            process.waitForFinished(hangLimitMs);
            QFAIL("the program did not end");
        }
        const QByteArray err = process.readAllStandardError();
        // Checked first, because the exit code means something only after a normal end.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // The two failing script lines do not change the exit code; they show only in the error
        // output.
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(readAll(run.filePath("iso.txt")), isoAtStep0);
        QCOMPARE(readAll(run.filePath("it_1.txt")), isoAtStep0);
        QCOMPARE(readAll(run.filePath("it_3.txt")), isoWithoutPoints("1"));
        // The whole output is compared, so one extra line fails. The 12 cells hold 0 to 11: the
        // sum is 66 and the average 66 / 12 = 5.5, the values of the first step.
        QCOMPARE(process.readAllStandardOutput(), QByteArray("KV Kestran: Load file: f_0.vtk\n"
                                                              "Window: [1] f_0.vtk (conc)\n"
                                                              "Region: Complete dataset\n"
                                                              "Mode: Current timestep\n"
                                                              "Number of cells: 12\n"
                                                              "Sum of values: 66\n"
                                                              "Average value: 5.5\n"
                                                              "Minimum value: 0\n"
                                                              "Maximum value: 11\n"));
        QVERIFY2(err.contains("nodir.kvksc:1: isoline export false true nodir/iso"), err.constData());
        QVERIFY2(err.contains("source.kvksc:1: isoline source 1 5"), err.constData());
        // The script that must succeed may not appear in any error line.
        QVERIFY2(!err.contains("job.kvksc:"), err.constData());
    }
#endif
};

// Provides main() with an application object, which the widgets need; the include below brings in
// the generated code for the Q_OBJECT class defined in this source.
QTEST_MAIN(TstContourFiles)
#include "tst_contourfiles.moc"
