/*
 * Drives the one main window with parsed command lines, direct load calls and a reload, and checks
 * which windows result. Files are written to a temporary folder, parsed() turns arguments into a
 * CommandLine, and handleArguments() loads some files at once while others wait in
 * getArgumentFiles() until the event loop runs. The tests therefore look at the state both before
 * and after they wait. The window lives through the whole run, so cleanup() resets it after each
 * test, with the loaders drained before and after.
 */
#include "cache.h"
#include "commandline.h"
#include "dataset.h"
#include "fixtures.h"
#include "globals.h"
#include "groupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "recentfilehandler.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QBuffer>
#include <QDir>
#include <QMenu>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

using namespace Fixtures;

// What the main window does with a parsed command line, and the reload of all windows.
class TstOpenFiles : public QObject
{
    Q_OBJECT

private:
    // The shared instance from getInstance(); cleanupTestCase() deletes it.
    MainWindow* window = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<TestMessageSink> sink;
    // Numbers the generated files and folders, and also varies the values that vtk() writes.
    int files = 0;

    void drain() { QVERIFY(drainLoaders()); }

    // Writes a file of 4 by 1 by 3 cells, which is why 12 values are asked for. A given name is
    // used as it is, so that several files can form a numbered series; otherwise each call makes a
    // new file.
    QString vtk(float time = 0, const QString& name = QString())
    {
        const QString path = name.isEmpty() ? dir.filePath(QStringLiteral("file%1.vtk").arg(++files))
                                            : dir.filePath(name);
        writeFile(path, vtkFile(4, 1, 3, time, false, true,
                                {{QStringLiteral("f"), QStringLiteral("float"), stepValues(12, files)}}));
        return path;
    }

    // The program name goes first, as in argv. Output and errors go to buffers that are dropped,
    // so a wrong argument shows only through the resulting CommandLine.
    CommandLine parsed(const QStringList& arguments)
    {
        CommandLine commandLine(dir.path());
        QBuffer out;
        QBuffer err;
        out.open(QIODevice::WriteOnly);
        err.open(QIODevice::WriteOnly);
        commandLine.parse(QStringList{QStringLiteral("KV_KESTRAN")} + arguments, out, err);
        return commandLine;
    }

    static QList<ImageWidget*> framed(GroupWidget* group) { return framedWindows(group); }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // Emptied before the main window is created, so that settings left by an earlier run
        // cannot influence it.
        QSettings().clear();
        sink.reset(new TestMessageSink());
        window = MainWindow::getInstance();
    }

    void cleanupTestCase()
    {
        window->reset();
        drain();
        delete window;
        // The sink goes last, so it is still there for messages raised while the window is torn
        // down.
        sink.reset();
    }

    void cleanup()
    {
        drain();
        window->reset();
        drain();
        // consoleLoadsAtOnce() turns the GUI off, and this static setting would outlast the
        // window's reset.
        MainWindow::setShowGui(true);
    }

    void vectorViewLoadsAtOnceOthersLater()
    {
        const QString a = vtk(), b = vtk(), c = vtk(), d = vtk();
        // The option takes the next three files, a, b and c; d remains an ordinary file argument.
        window->handleArguments(parsed({QStringLiteral("--vector"), a, b, c, d}));

        // The vector view is there before the event loop runs; the other file is not.
        const QList<GroupWidget*> groups = window->getAllGroups(QString());
        QCOMPARE(groups.size(), 1);
        const QList<ImageWidget*> members = framed(groups.first());
        // Three windows for the files and a fourth for the vector view, which takes its x
        // component from b and its z component from c.
        QCOMPARE(members.size(), 4);
        ImageHandler* vectorView = members.at(3)->getImageHandler();
        // The copy bears file 1's name behind its own id.
        QCOMPARE(members.at(3)->getWindowName(false).section(QStringLiteral("] "), 1),
                 members.at(0)->getWindowName(false).section(QStringLiteral("] "), 1));
        QCOMPARE(vectorView->getVectorX(), members.at(1)->getImageHandler()->getDataset());
        QCOMPARE(vectorView->getVectorZ(), members.at(2)->getImageHandler()->getDataset());
        QCOMPARE(window->getArgumentFiles(), QStringList{d});
        QVERIFY(window->dataMenus().first()->isEnabled());

        // Waiting runs the event loop, which takes up the remaining file; its window is the fifth.
        QTRY_VERIFY_WITH_TIMEOUT(window->getArgumentFiles().isEmpty(), hangLimitMs);
        drain();
        QCOMPARE(window->getAllMembers().size(), 5);
        // Every accepted name went to the recent list and the last folder before loading.
        const QStringList recent = RecentFileHandler::recentFiles();
        for (const QString& path : {a, b, c, d})
            QVERIFY2(recent.contains(QFileInfo(path).absoluteFilePath()), qPrintable(path));
        QCOMPARE(Globals::getLastPath(), QFileInfo(d).absolutePath());
    }

    // Counts as a geometry file may name them, up to what the reader takes, given on the command
    // line: the window opens (the empty data file holds no step) and places its bar, sizes its
    // frame and warns exactly as for small counts, though twice nz, a hundred times a side or
    // twice a step's bytes overflow their types.
    void countsFromTheGeometryFile_data()
    {
        QTest::addColumn<int>("nx");
        QTest::addColumn<int>("ny");
        QTest::addColumn<int>("nz");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<int>("barPosition");
        QTest::addColumn<QSize>("frame"); // the frame's least size less its title bar
        QTest::addColumn<bool>("warns");

        // As a cache size this leaves a warning only where two steps exceed the range of qint64.
        const qint64 most = std::numeric_limits<qint64>::max();
        const int largest = std::numeric_limits<int>::max();
        // The bar position is 2 once twice nz reaches nx, and 1 below that: 6 against 7 here, 6
        // against 6 in the next row. The frame's height is 100 * 3 / 7, rounded down to 42.
        QTest::newRow("opens: twice nz one below nx") << 7 << 1 << 3 << most << 1 << QSize(100, 42) << false;
        QTest::newRow("opens: twice nz equal to nx") << 6 << 1 << 3 << most << 2 << QSize(100, 50) << false;
        // Each cell takes 4 bytes, so two steps need 2121488935 * 4 * 2 = 16971911480 bytes.
        // Exactly that much is enough; one byte less in the next row brings the warning.
        QTest::newRow("opens: nz of 2121488935, cache of exactly two steps")
            << 1 << 1 << 2121488935 << qint64(16971911480) << 2 << QSize(0, 100) << false;
        QTest::newRow("opens: nz of 2121488935, cache one byte short of two steps")
            << 1 << 1 << 2121488935 << qint64(16971911479) << 2 << QSize(0, 100) << true;
        // Twice 2^30 is 2147483648, one more than nx, so the position is 2. With nz one smaller
        // the double is 2147483646, which gives 1, and the height drops from 50 to 49.
        QTest::newRow("opens: twice nz one above the largest int")
            << largest << 1 << (1 << 30) << most << 2 << QSize(100, 50) << true;
        QTest::newRow("opens: twice nz the largest int less one")
            << largest << 1 << (1 << 30) - 1 << most << 1 << QSize(100, 49) << true;
        // One step takes 5.6e18 bytes, which fits qint64, but two take 11.2e18, which does not;
        // the warning must come even with the largest cache.
        QTest::newRow("opens: 1.4e18 cells, all of memory as cache")
            << 2000000000 << 1000 << 700000 << most << 1 << QSize(100, 0) << true;
    }

    void countsFromTheGeometryFile()
    {
        QFETCH(int, nx);
        QFETCH(int, ny);
        QFETCH(int, nz);
        QFETCH(qint64, available);
        QFETCH(int, barPosition);
        QFETCH(QSize, frame);
        QFETCH(bool, warns);

        const QString folder = dir.filePath(QStringLiteral("counts%1").arg(++files));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + QStringLiteral("/run_phas.ktr"), QByteArray()));
        QVERIFY(writeFile(folder + QStringLiteral("/run_geoF.ktr"), nativeGeometry(nx, ny, nz, 1e-4f, 1e-4f, 1e-4f)));
        const qint64 savedCache = Cache::available();
        // Runs on every way out, including the early return of a failed check, so later tests get
        // the old cache size back.
        const auto restore = qScopeGuard([savedCache] { Cache::setAvailable(savedCache); });
        Cache::setAvailable(available);
        sink->messages.clear();

        window->handleArguments(parsed({folder + QStringLiteral("/run_phas.ktr")}));
        QTRY_VERIFY_WITH_TIMEOUT(window->getArgumentFiles().isEmpty(), hangLimitMs);
        drain();
        const QList<ImageWidget*> members = window->getAllMembers();
        QCOMPARE(members.size(), 1);
        QCOMPARE(members.first()->getImageHandler()->getColorScalePosition(), barPosition);
        auto* frameWidget = qobject_cast<MdiSubWindow*>(members.first()->parentWidget());
        QVERIFY(frameWidget);
        // The frame adds the title bar's height and 5 more to the size derived from the plane.
        QCOMPARE(frameWidget->minimumSize(), frame + QSize(0, frameWidget->getTitleBar()->minimumHeight() + 5));
        // The warning is posted rather than shown at once, so it must be delivered before the
        // messages are read.
        sink->deliverPosted();
        QStringList titles;
        for (const TestMessageSink::Message& m : qAsConst(sink->messages))
            titles.append(m.title);
        // Comparing the whole list also catches a second warning or one of another kind.
        QCOMPARE(titles, warns ? QStringList{QStringLiteral("Not enough CACHE")} : QStringList());
    }

    void vectorViewWithMissingFileMakesNoVectorWindow()
    {
        const QString a = vtk(), b = vtk();
        // The two readable files still open as a pair in one group; only the view that needs all
        // three is left out.
        window->loadMdiFilesVector(a, b, dir.filePath(QStringLiteral("missing.vtk")));
        drain();
        QCOMPARE(window->getAllGroups(QString()).size(), 1);
        QCOMPARE(window->getAllMembers().size(), 2);
        for (ImageWidget* member : window->getAllMembers())
            QVERIFY(!member->getImageHandler()->getVectorX());
        // Logging is back on for the user's later actions.
        QVERIFY(ScriptEditorWidget::active);
    }

    void loadingInsideACompoundActionLeavesRecordingOff()
    {
        // A compound action has switched recording off; loading must not switch it back on.
        ScriptEditorWidget::active = false;
        QVERIFY(window->loadMdiFiles({vtk()}));
        const bool afterFiles = ScriptEditorWidget::active;
        window->loadMdiFilesVector(vtk(), vtk(), vtk());
        const bool afterVector = ScriptEditorWidget::active;
        // Switched back on before the results are checked, since a failed QVERIFY returns at once
        // and would leave recording off for the tests that follow.
        ScriptEditorWidget::active = true;
        drain();
        QVERIFY(!afterFiles);
        QVERIFY(!afterVector);
    }

    void consoleLoadsAtOnce()
    {
        const QString a = vtk();
        const QString script = dir.filePath(QStringLiteral("run.kvksc"));
        writeFile(script, "window tile\n");
        window->handleArguments(parsed({a, QStringLiteral("--console"), script}));
        QVERIFY(!MainWindow::getShowGui());
        QCOMPARE(window->getScriptFiles(), QStringList{script});
        QVERIFY(window->getArgumentFiles().isEmpty());
        // Checked without waiting: with a console script the data must be loaded when
        // handleArguments() returns, while the script itself is still listed.
        QCOMPARE(window->getAllMembers().size(), 1);
    }

    // A finer window joining a group takes the first window's whole plane as its own whole plane.
    void joiningWindowShowsItsWholePlane()
    {
        // Writes a native series in its own folder, with each cell holding its x index.
        auto series = [this](const QString& name, int nx, int ny, int nz, int steps) {
            const QString folder = dir.filePath(name);
            QDir().mkpath(folder);
            return writeNativeSeries(folder, nx, ny, nz, [](int x, int, int, int) { return float(x); }, steps);
        };
        const QString coarse = series(QStringLiteral("coarse"), 6, 5, 4, 3);
        const QString fine = series(QStringLiteral("fine"), 12, 8, 1, 4);
        QVERIFY(window->loadMdiFiles({coarse, fine}));
        drain();
        const QList<ImageWidget*> members = window->getGroupMembers(false, false, false);
        QCOMPARE(members.size(), 2);
        // The fine plane has 12 columns and one row. Taking over the coarse region by its numbers
        // would give 6 by 4, half the width and more rows than exist.
        QCOMPARE(members.at(1)->getImageHandler()->getRegion(false), QRect(0, 0, 12, 1));
    }

    void reloadAllSolutionsReadsGrownSeries()
    {
        // A series of two steps that gains a third while it is open.
        const QString first = vtk(0, QStringLiteral("grow_0.vtk"));
        vtk(1, QStringLiteral("grow_1.vtk"));
        QVERIFY(window->loadMdiFiles({first}));
        drain();
        ImageHandler* handler = window->getAllMembers().first()->getImageHandler();
        // Steps count from 0, so two files give 1 as the last step and three give 2.
        QCOMPARE(handler->getMaxTimestep(), 1);
        // Written only after loading, so the open handler can learn of it through the reload
        // alone.
        vtk(2, QStringLiteral("grow_2.vtk"));

        QSignalSpy reloaded(window, &MainWindow::reloadLineScanWidget);
        window->resetTimestepsSlot();
        drain();
        // One reload of all windows must announce itself exactly once.
        QCOMPARE(reloaded.count(), 1);
        QCOMPARE(handler->getMaxTimestep(), 2);
    }
};

QTEST_MAIN(TstOpenFiles)
#include "tst_openfiles.moc"
