#include "cache.h"
#include "curveinfowidget.h"
#include "dataset.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "globals.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "linescanwidget.h"
#include "mainwindow.h"
#include "scripteditorwidget.h"
#include "scriptinterpreter.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

using namespace Fixtures;

// The edx lines, run against a real main window.
class TstEdxCommands : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    int series = 0;
    std::unique_ptr<TestMessageSink> sink;

    // 6 x 1 x 5 cells: the plane x-z.
    static constexpr int nx = 6;
    static constexpr int nz = 5;

    ImageWidget* open()
    {
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(folder, nx, 1, nz, [](int x, int, int z, int) { return float(x + z); });
        return openAndDrain(main, path);
    }

    static bool run(const QString& line) { return runScriptLine(line); }

    static QList<int> errors(const QString& line) { return scriptLineErrors(line); }

    static QPointF centre(ImageWidget* w, int x, int y, int z)
    {
        const QPointF low = w->getImageHandler()->getPointCoordinates(x, y, z, true);
        const QPointF high = w->getImageHandler()->getPointCoordinates(x + 1, y + 1, z + 1, true);
        return (low + high) / 2;
    }

    static QList<QPointF> points(ImageWidget* w)
    {
        QList<QPointF> result;
        for (int k = 0; k < w->getEdxCells()->size(); ++k)
            result.append(w->getEdxPixel(k));
        return result;
    }

    // The 1-based cells under a window's points, as the window logs them.
    static QList<int> cells(ImageWidget* w)
    {
        QList<int> result;
        for (const QPoint& cell : *w->getEdxCells()) {
            int c[3];
            w->getImageHandler()->planeCellCoordinates(cell, c, false);
            result << c[0] + 1 << c[1] + 1 << c[2] + 1;
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase()
    {
        QVERIFY(stopTestMainWindow(main, sink));
    }

    void cleanup()
    {
        QVERIFY(resetTestMainWindow(main));
        Globals::setDrawMode(Globals::ZoomAndMove);
    }

    void descriptors()
    {
        QCOMPARE(ScriptInterpreter::args("edx"), QStringList({"cells", "export", "line", "points", "show"}));
        QCOMPARE(ScriptInterpreter::args("edx", "points"),
                 QList<QStringList>({{"_Window ID", "Integer"},
                                     {"__3Coordinate X (cells)", "Integer"},
                                     {"_Coordinate Y (cells)", "Integer"},
                                     {"_Coordinate Z (cells)", "Integer"}}));
        const QStringList modes{"line", "linetime", "nonzero", "point", "value"};
        QCOMPARE(ScriptInterpreter::args("edx", "export"),
                 QList<QStringList>({QStringList{"Mode"} + modes,
                                     {"File name", ":String"},
                                     {"_Time step (from)", "cur", "Integer"},
                                     {"_Time step to", "cur", "Integer"},
                                     {"_Filter value", "Real value"},
                                     {"_Search value", "Real value"}}));
        QCOMPARE(ScriptInterpreter::args("edx", "show").at(1), QStringList({"_Time step from", "cur", "Integer"}));
        QCOMPARE(ScriptInterpreter::args("edx", "cells"),
                 QList<QStringList>({{"_Window ID", "Integer"}, {"__1Cell pointer", "Integer"}}));
        QCOMPARE(ScriptInterpreter::args("edx", "line").at(0).size(), 9);
    }

    void checks_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<int>>("bad");
        QTest::newRow("points bare") << "edx points" << QList<int>{};
        QTest::newRow("points star triple") << "edx points * 1 2 3" << QList<int>{};
        QTest::newRow("points incomplete triple") << "edx points * 1 2 3 4 5" << QList<int>{6};
        QTest::newRow("points star coordinate") << "edx points 1 1 * 3" << QList<int>{2};
        QTest::newRow("cells star cell") << "edx cells * 9 *" << QList<int>{2};
        QTest::newRow("line capital") << "edx line Top" << QList<int>{0};
        QTest::newRow("line surplus") << "edx line top 1" << QList<int>{1};
        QTest::newRow("show without mode") << "edx show" << QList<int>{0};
        QTest::newRow("show steps") << "edx show point 3 cur" << QList<int>{};
        QTest::newRow("show all steps") << "edx show point all" << QList<int>{1};
        QTest::newRow("export without file") << "edx export value" << QList<int>{1};
        QTest::newRow("export full") << "edx export value out.csv * * * 0.5" << QList<int>{};
        QTest::newRow("export filter word") << "edx export line out.csv 1 2 x" << QList<int>{4};
    }

    void checks()
    {
        QFETCH(QString, line);
        QFETCH(QList<int>, bad);
        QCOMPARE(errors(line), bad);
    }

    void pointsAtCellCentres()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        QVERIFY(run("edx points * 2 1 3 5 1 3"));
        QCOMPARE(Globals::getDrawMode(), int(Globals::PlacePoints));
        for (ImageWidget* w : {a, b}) {
            QCOMPARE(points(w), QList<QPointF>({centre(w, 1, 0, 2), centre(w, 4, 0, 2)}));
            QCOMPARE(cells(w), QList<int>({2, 1, 3, 5, 1, 3}));
        }
        // One window by id; the other keeps its points when the point tool was not active.
        Globals::setDrawMode(Globals::ZoomAndMove);
        QVERIFY(run(QString("edx points %1 6 1 5").arg(a->getID())));
        QCOMPARE(points(a), QList<QPointF>({centre(a, 5, 0, 4)}));
        QCOMPARE(points(b).size(), 2);
        // With the point tool already active another window keeps its points, so that the lines
        // recorded for several linked windows replay to all of them.
        QVERIFY(run(QString("edx points %1 6 1 5").arg(a->getID())));
        QCOMPARE(points(a), QList<QPointF>({centre(a, 5, 0, 4)}));
        QCOMPARE(points(b).size(), 2);
        QVERIFY(run("edx points -1 1 1 1"));
        QCOMPARE(points(b), QList<QPointF>({centre(b, 0, 0, 0)}));
        // Without triples the points go.
        QVERIFY(run("edx points"));
        QVERIFY(a->getEdxCells()->isEmpty() && b->getEdxCells()->isEmpty());
    }

    void pointsFailures_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("window 0") << "edx points 0 1 1 1";
        QTest::newRow("unknown window") << "edx points 99 1 1 1";
        QTest::newRow("x beyond") << QString("edx points * %1 1 1").arg(nx + 1);
        QTest::newRow("y beyond") << "edx points * 1 2 1";
        QTest::newRow("z zero") << "edx points * 1 1 0";
        QTest::newRow("cell 0") << "edx cells * 0";
        QTest::newRow("cell beyond") << QString("edx cells * %1").arg((nx + 2) * (nz + 2));
    }

    void pointsFailures()
    {
        QFETCH(QString, line);
        QVERIFY(open());
        QVERIFY(!run(line));
    }

    void outOfRangeStopsAtOnce()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        b->addEdxCell(QPoint(3, 4));
        QVERIFY(!run("edx points * 1 1 1 99 1 1"));
        QCOMPARE(points(a), QList<QPointF>({centre(a, 0, 0, 0)}));
        QCOMPARE(*b->getEdxCells(), QList<QPoint>({QPoint(3, 4)}));
    }

    void inactiveWindowIsNotAddressed()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        QVERIFY(run(QString("window active %1 false").arg(b->getID())));
        QVERIFY(!run("edx points -1 1 1 1"));
        QVERIFY(b->getEdxCells()->isEmpty());
    }

    void cellNumbers()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        const int first = (nx + 2) + 2;
        const int last = (nx + 2) * (nz + 2) - 1;
        QVERIFY(run(QString("edx cells * 1 %1 %2").arg(first).arg(last)));
        // Boundary cells lie outside the image: their points are put on the nearest cells at once; the
        // largest number accepted is the one before the last boundary cell.
        QCOMPARE(points(w), QList<QPointF>({centre(w, 0, 0, 0), centre(w, 0, 0, 0), centre(w, nx - 1, 0, nz - 1)}));
        QVERIFY(run(QString("edx cells %1").arg(w->getID())));
        QVERIFY(w->getEdxCells()->isEmpty());
    }

    // The point tool is switched on only when it is off: a second line records nothing and
    // leaves the windows it does not name alone.
    void activePointToolIsKept()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        QVERIFY(run("edx points * 1 1 1"));
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        QVERIFY(run(QString("edx points %1 2 1 1").arg(a->getID())));
        QVERIFY(run(QString("edx cells %1 %2").arg(b->getID()).arg((nx + 2) + 3)));
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(console.lines, QStringList());
        QCOMPARE(points(a), QList<QPointF>({centre(a, 1, 0, 0)}));
        QCOMPARE(points(b), QList<QPointF>({centre(b, 1, 0, 0)}));
    }

    // A value scan crosses the middle of the range the window shows for its view, as its cells' values
    // give it in its range mode, right after a line changes the view and before any picture, and the
    // same once painted. The window has 120 x 90 cells holding x + 1000 z + 0.5 + 100000 s over two steps.
    void valueScanCrossesTheShownRangesMiddle_data()
    {
        QTest::addColumn<QString>("lines"); // %1: the window's id
        QTest::addColumn<int>("mode");      // 0 current step, 1 visible cells, 2 all steps
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::newRow("zoom, visible cells") << "content zoom %1 9 101 18 73 true" << 1 << 17008.5f << 72100.5f;
        QTest::newRow("step, current step") << "timestep set * 2" << 0 << 100000.5f << 189119.5f;
        QTest::newRow("step, visible cells") << "content zoom %1 9 101 18 73 true;timestep set * 2" << 1 << 117008.5f
                                             << 172100.5f;
        QTest::newRow("formula, all steps") << "content operation %1 2*a-1" << 2 << 0.f << 378238.f;
    }

    void valueScanCrossesTheShownRangesMiddle()
    {
        QFETCH(QString, lines);
        QFETCH(int, mode);
        QFETCH(float, min);
        QFETCH(float, max);
        const QString folder = dir.filePath(QString::number(++series));
        QVERIFY(QDir().mkpath(folder));
        const QString path = writeNativeSeries(
            folder, 120, 1, 90, [](int x, int, int z, int s) { return float(x + 1000 * z) + 0.5f + float(100000 * s); },
            2);
        QVERIFY(main->loadMdiFiles({path}));
        ImageWidget* w = main->getAllMembers().value(main->getAllMembers().size() - 1);
        QVERIFY(w);
        for (const bool painted : {false, true}) {
            w->getImageHandler()->setFixedColorRange(false, 0, false, 0, mode);
            for (const QString& line : lines.arg(w->getID()).split(QLatin1Char(';')))
                QVERIFY2(run(line), qPrintable(line));
            QVERIFY(run(QString("edx points %1 20 1 30 100 1 60").arg(w->getID())));
            QVERIFY(run("edx show value"));
            QList<QPointer<LinescanWidget>> scans;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* scan = qobject_cast<LinescanWidget*>(widget))
                    scans.append(scan);
            QVERIFY(!scans.isEmpty());
            for (const QPointer<LinescanWidget>& scan : qAsConst(scans)) {
                QVERIFY(!scan->getWidgets().isEmpty());
                for (CurveInfoWidget* row : scan->getWidgets())
                    QVERIFY2(qFuzzyCompare(row->getValue(), (min + max) / 2),
                             qPrintable(QString("painted %1: %2").arg(painted).arg(row->getValue())));
            }
            for (const QPointer<LinescanWidget>& scan : qAsConst(scans))
                delete scan.data();
            w->resizeImageSlot();
            QVERIFY(drainLoaders());
        }
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // Copy 0 of a mirrored, repeated axis shows the dataset mirrored: a cell number marks the
    // place where the image shows that cell first; a boundary cell, the place of its nearest data cell.
    void cellNumbersOnMirroredCopies_data()
    {
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("z");
        QTest::addColumn<QPoint>("cell");
        for (const bool mirrored : {true, false}) {
            const char* how = mirrored ? "mirrored" : "unmirrored";
            auto column = [mirrored](int x) { return mirrored ? nx - 1 - x : x; };
            QTest::addRow("%s, inside", how) << mirrored << 1 << 0 << QPoint(column(1), 0);
            QTest::addRow("%s, left of the data", how) << mirrored << -1 << 2 << QPoint(column(0), 2);
            QTest::addRow("%s, right of the data", how) << mirrored << nx << 2 << QPoint(column(nx - 1), 2);
            QTest::addRow("%s, below left", how) << mirrored << -1 << -1 << QPoint(column(0), 0);
            QTest::addRow("%s, above", how) << mirrored << 2 << nz << QPoint(column(2), nz - 1);
        }
    }

    void cellNumbersOnMirroredCopies()
    {
        QFETCH(bool, mirrored);
        QFETCH(int, x);
        QFETCH(int, z);
        QFETCH(QPoint, cell);
        ImageWidget* w = open();
        QVERIFY(w);
        w->getImageHandler()->setRepeat(2, true, mirrored);
        w->resizeImageSlot();
        const int number = (x + 2) + (nx + 2) * (z + 1);
        QVERIFY(run(QString("edx cells %1 %2").arg(w->getID()).arg(number)));
        QCOMPARE(*w->getEdxCells(), QList<QPoint>({cell}));
    }

    // The counts a number is read against come straight from a geometry file (here one whose
    // data file holds no step) and reach the largest int; the cell marked is 0-based, one in the
    // boundary layer put on the plane's nearest cell.
    void cellNumbersOnLargeCounts_data()
    {
        QTest::addColumn<int>("countX");
        QTest::addColumn<int>("countY");
        QTest::addColumn<int>("countZ");
        QTest::addColumn<int>("number");
        QTest::addColumn<QVector<int>>("cell");
        const int largest = std::numeric_limits<int>::max();
        QTest::newRow("x the largest int") << largest << 1 << 1 << 5 << QVector<int>{3, 0, 0};
        QTest::newRow("x the largest int, the largest number")
            << largest << 1 << 1 << largest << QVector<int>{largest - 2, 0, 0};
        QTest::newRow("a layer beyond the largest int") << 50000 << 50000 << 2 << 5 << QVector<int>{3, 0, 0};
        QTest::newRow("no cells, x and y the largest int") << largest << largest << 0 << 5 << QVector<int>{3, 0, 0};
    }

    void cellNumbersOnLargeCounts()
    {
        QFETCH(int, countX);
        QFETCH(int, countY);
        QFETCH(int, countZ);
        QFETCH(int, number);
        QFETCH(QVector<int>, cell);
        const QString folder = dir.filePath(QString::number(++series));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/run.phas", QByteArray()));
        QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(countX, countY, countZ, 1e-4f, 1e-4f, 1e-4f)));
        ImageWidget* w = openAndDrain(main, folder + "/run.phas");
        QVERIFY(w);
        QVERIFY(run(QString("edx cells * %1").arg(number)));
        QCOMPARE(points(w), QList<QPointF>({centre(w, cell[0], cell[1], cell[2])}));
    }

    // A line along counts from a geometry file (its data file holds no step) two thousand million cells
    // long: a scan of its values is more than a list can hold and fails as memory does; a scan over
    // time walks the line cell by cell, step by step, and finds no step to read.
    void lineScanOnLargeCounts_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("ran");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("line") << "line" << false << "Not enough memory"
                              << "The line scan ran out of memory; its curve is not shown.";
        const QString noStep = QStringLiteral("A dataset element is invalid an cannot be accessed for linescan generation.");
        QTest::newRow("value") << "value" << true << "Linescan generation impossible" << noStep;
        QTest::newRow("nonzero") << "nonzero" << true << "Linescan generation impossible" << noStep;
    }

    void lineScanOnLargeCounts()
    {
        QFETCH(QString, kind);
        QFETCH(bool, ran);
        QFETCH(QString, title);
        QFETCH(QString, text);
        const QString folder = dir.filePath(QString::number(++series));
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(folder + "/run.phas", QByteArray()));
        QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(1, 1, 2121488935, 1e-4f, 1e-4f, 1e-4f)));
        QVERIFY(openAndDrain(main, folder + "/run.phas"));
        QVERIFY(run("edx line vertical"));
        sink->messages.clear();
        QCOMPARE(run("edx show " + kind), ran);
        sink->deliverPosted();
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, title);
        QCOMPARE(sink->messages.first().text, text);
    }

    // What the window logs for points set with the mouse sets the same cells again.
    void loggedPointsReplay()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Globals::setDrawMode(Globals::PlacePoints);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        for (const QPointF& at : {centre(w, 1, 0, 3), centre(w, 4, 0, 1) + QPointF(1, -1)}) {
            const QPoint p = at.toPoint();
            QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(w, &press);
            QMouseEvent release(QEvent::MouseButtonRelease, p, w->mapToGlobal(p), Qt::LeftButton, Qt::NoButton,
                                Qt::NoModifier);
            QCoreApplication::sendEvent(w, &release);
        }
        ScriptEditorWidget::stopRecording(&console);
        QVERIFY(!console.lines.isEmpty());
        const QString line = console.lines.last();
        QCOMPARE(line, QString("edx points %1 2 1 4 5 1 2").arg(w->getID()));

        w->clearDrawPoints();
        QVERIFY(errors(line).isEmpty());
        QVERIFY(run(line));
        QCOMPARE(cells(w), QList<int>({2, 1, 4, 5, 1, 2}));
        QCOMPARE(points(w), QList<QPointF>({centre(w, 1, 0, 3), centre(w, 4, 0, 1)}));
    }

    // A table the disk cannot take leaves the earlier file as it was and says why.
    void failedExportKeepsTheOldTable()
    {
        QVERIFY(open());
        QVERIFY(run("edx line horizontal"));
        const QString path = dir.filePath("kept.csv");
        const QByteArray old = "#old,\n1, 2,\n";
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(old), qint64(old.size()));
        }
        sink->messages.clear();
        {
            FileSizeLimit full(old.size());
            if (!full.active)
                QSKIP("no file size limit");
            QVERIFY(!run(QString("edx export line \"%1\"").arg(path)));
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
        QCOMPARE(QDir(dir.path()).entryList({"*kept*"}, QDir::Files | QDir::Hidden), QStringList{"kept.csv"});
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Save failed"));
        QVERIFY2(sink->messages.first().text.startsWith("The file " + path + " could not be saved: "),
                 qPrintable(sink->messages.first().text));
    }

    // A scan that runs out of memory writes no table without its curve: the line fails after the
    // one box, and the next line scans again.
    void scanOutOfMemoryWritesNothing()
    {
        QVERIFY(open());
        QVERIFY(run("edx points * 2 1 2"));
        const QString path = dir.filePath("oom.csv");
        sink->messages.clear();
        // Steps read for the picture would be scanned without a read.
        Cache::reset();
        Cache::readCheck = [] { return false; };
        const bool ran = run(QString("edx export point \"%1\" 1 3").arg(path));
        Cache::readCheck = nullptr;
        QVERIFY(!ran);
        QVERIFY(!QFile::exists(path));
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Not enough memory"));
        sink->messages.clear();
        QVERIFY(run(QString("edx export point \"%1\" 1 3").arg(path)));
        QVERIFY(QFile::exists(path));
        QVERIFY(sink->messages.isEmpty());
    }

    // The line-scan windows that exports make only to compute their curves are gone when
    // the line returns: a later removal in the same run speaks of none of them, and the
    // datasets of the removed windows close and can no longer be named.
    void exportsLeaveNothingBehind_data()
    {
        QTest::addColumn<QStringList>("lines"); // %1, %2: the two windows' ids
        QTest::addColumn<int>("removed");       // windows whose datasets go: the first, or both
        QTest::newRow("window remove") << QStringList{"window remove %1"} << 1;
        QTest::newRow("group clear") << QStringList{"group clear"} << 2;
        QTest::newRow("group remove") << QStringList{"group remove"} << 2;
        QTest::newRow("reset") << QStringList{"reset"} << 2;
    }

    void exportsLeaveNothingBehind()
    {
        QFETCH(QStringList, lines);
        QFETCH(int, removed);
        const QList<ImageWidget*> windows{open(), open()};
        QVERIFY(windows.at(0) && windows.at(1));
        QStringList gonePaths;
        QList<int> goneIds;
        for (int i = 0; i < removed; ++i) {
            gonePaths << windows.at(i)->getImageHandler()->getDataset()->getFilename(true);
            goneIds << windows.at(i)->getImageHandler()->getDataset()->getDatasetId();
        }
        const int keptId = windows.at(1)->getImageHandler()->getDataset()->getDatasetId();
        sink->messages.clear();
        QVERIFY(run("edx line horizontal"));
        QVERIFY(run(QString("edx export line \"%1\"").arg(dir.filePath("e2.csv"))));
        QVERIFY(run(QString("edx export line \"%1\"").arg(dir.filePath("e3.csv"))));
        for (const QString& line : lines)
            QVERIFY(run(line.arg(windows.at(0)->getID()).arg(windows.at(1)->getID())));
        // Further files, as a script would open them before naming datasets again.
        const QString folder = dir.filePath(QString::number(++series));
        QVERIFY(QDir().mkpath(folder));
        const QString path = writeNativeSeries(folder, nx, 1, nz, [](int, int, int, int) { return 1.f; });
        QVERIFY(run(QString("window add \"%1\"").arg(path)));
        ImageWidget* fresh = main->getAllMembers().value(main->getAllMembers().size() - 1);
        QVERIFY(fresh);
        for (int id : goneIds) {
            const bool bound = run(QString("content operation %1 a+b %2 * %2 *").arg(fresh->getID()).arg(id));
            // After a reset ids count from 1 again: an old id may name a new file's dataset.
            QVERIFY(!bound || lines.first() == "reset");
            for (Dataset* dataset : fresh->getImageHandler()->getDatasets())
                QVERIFY2(!gonePaths.contains(dataset->getFilename(true)), qPrintable(dataset->getFilename(true)));
        }
        if (removed == 1)
            QVERIFY(run(QString("content operation %1 a+b %2 * %2 *").arg(fresh->getID()).arg(keptId)));
        QCOMPARE(sink->messages.size(), 0);
        const auto anyGoneOpen = [&gonePaths] {
            for (Dataset* dataset : Dataset::getAllDatasets())
                if (gonePaths.contains(dataset->getFilename(true)))
                    return true;
            return false;
        };
        QVERIFY(drainLoaders());
        QTRY_VERIFY_WITH_TIMEOUT(!anyGoneOpen(), hangLimitMs);
    }
};

QTEST_MAIN(TstEdxCommands)
#include "tst_edxcommands.moc"
