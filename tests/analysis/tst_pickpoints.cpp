/*
 * Drives the point dialog and the default point lines through a live main window and reads the
 * result back from the image windows. Each test writes a small grid into a folder of its own,
 * opens it, places points by dialog, menu, script line or direct call, and compares them as cells
 * counted from 0, while the dialog and the script lines count from 1. A recording console catches
 * the script lines that an action leaves behind. The tests share one main window and a global draw
 * mode, so the cleanup between them drops the dialog, resets the windows and restores the mode.
 */
#include "fixtures.h"
#include "globals.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "pickpointswidget.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "windowtesting.h"

#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

using namespace Fixtures;

using Cells = QList<QList<int>>;

// Points typed as cells in the point dialog, and the default lines.
class TstPickPoints : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Counted up before each use, so no two series share a folder.
    int folders = 0;
    std::unique_ptr<TestMessageSink> sink;

    // Returns null when nothing could be opened, which callers check. With ny = 1 the switch to XY
    // is skipped and the window keeps the plane it opened with.
    ImageWidget* openGrid(int nx, int ny, int nz)
    {
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        const QString path =
            writeNativeSeries(folder, nx, ny, nz, [](int x, int y, int z, int) { return float(x + y + z); });
        ImageWidget* w = openAndDrain(main, path);
        // Shown as the plane XY.
        if (w && ny > 1) {
            w->getImageHandler()->setConstDimension(2);
            w->resizeImageSlot();
        }
        return w;
    }

    // Returns null if the series can't be written; otherwise opens it through its first file.
    ImageWidget* openF()
    {
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        if (writeSeriesF(folder).isEmpty())
            return nullptr;
        return openAndDrain(main, folder + QStringLiteral("/f_0.vtk"));
    }

    // The 0-based cells of the repeated plane under a window's points.
    static Cells cells(ImageWidget* w)
    {
        // A point is stored as two plane coordinates, and the handler turns it into three. The
        // order of the points is kept, so the comparisons in the tests also check order.
        Cells result;
        for (const QPoint& cell : *w->getEdxCells()) {
            int c[3];
            w->getImageHandler()->planeCellCoordinates(cell, c, false);
            result.append({c[0], c[1], c[2]});
        }
        return result;
    }

    // Creates the dialog when there is none yet, so a test must open its windows and set their
    // points before the first call.
    static PickPointsWidget* dialog() { return qobject_cast<PickPointsWidget*>(PickPointsWidget::getInstance()); }

    // Takes coordinates as a user types them, from 1: 9, 5, 1 means cell {8, 4, 0}. A spin box
    // clamps what lies outside its range without a word, so the values must fit the open grid.
    static void setRow(PickPointsWidget* d, int row, int x, int y, int z)
    {
        d->spin(row, 0)->setValue(x);
        d->spin(row, 1)->setValue(y);
        d->spin(row, 2)->setValue(z);
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    // The dialog goes before the windows whose points it remembers. There may be none, and
    // deleting null does nothing. The draw mode is global and defaultPoints changes it, so it
    // would otherwise leak into the next test.
    void cleanup()
    {
        delete PickPointsWidget::existingInstance();
        QVERIFY(resetTestMainWindow(main));
        Globals::setDrawMode(Globals::ZoomAndMove);
    }

    // Ends are cells from 0 on a grid of nx by 5. The middle is the size halved and rounded down:
    // row 5 / 2 = 2, column 10 / 2 = 5.
    void defaultLines_data()
    {
        QTest::addColumn<int>("nx");
        QTest::addColumn<int>("kind");
        QTest::addColumn<Cells>("ends");
        QTest::newRow("horizontal") << 10 << 0 << Cells{{0, 2, 0}, {9, 2, 0}};
        QTest::newRow("vertical") << 10 << 1 << Cells{{5, 0, 0}, {5, 4, 0}};
        QTest::newRow("right") << 10 << 2 << Cells{{9, 0, 0}, {9, 4, 0}};
        QTest::newRow("top") << 10 << 3 << Cells{{0, 4, 0}, {9, 4, 0}};
        QTest::newRow("left") << 10 << 4 << Cells{{0, 0, 0}, {0, 4, 0}};
        QTest::newRow("bottom") << 10 << 5 << Cells{{0, 0, 0}, {9, 0, 0}};
        QTest::newRow("ascending") << 10 << 6 << Cells{{0, 0, 0}, {9, 4, 0}};
        QTest::newRow("descending") << 10 << 7 << Cells{{0, 4, 0}, {9, 0, 0}};
        // 11 / 2 is 5 as well, here the exact centre of columns 0 to 10.
        QTest::newRow("odd width, same middle") << 11 << 1 << Cells{{5, 0, 0}, {5, 4, 0}};
        // An unknown kind still clears the points that were there.
        QTest::newRow("no such line") << 10 << 8 << Cells{};
    }

    void defaultLines()
    {
        QFETCH(int, nx);
        QFETCH(int, kind);
        QFETCH(Cells, ends);
        ImageWidget* w = openGrid(nx, 5, 1);
        QVERIFY(w);
        QCOMPARE(w->getImageHandler()->getConstDimension(), 2);
        // QRect built from two points includes both corners, so 10 columns end at 9.
        QCOMPARE(w->getImageHandler()->getRegion(true), QRect(QPoint(0, 0), QPoint(nx - 1, 4)));
        // A point set beforehand shows that the line replaces points instead of adding to them.
        w->addEdxCell(QPoint(1, 1));
        PickPointsWidget::defaultPoints({w}, kind);
        QCOMPARE(cells(w), ends);
        // Holds for the unknown kind too: the mode changes even when no line is drawn.
        QCOMPARE(Globals::getDrawMode(), int(Globals::PlacePoints));
    }

    void defaultLineMenuRecords()
    {
        ImageWidget* w = openGrid(10, 5, 1);
        QVERIFY(w);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        // Goes through the menu action, since the recording is what is tested here; the cells must
        // equal those of kind 1 above.
        QVERIFY(ToolHooks::run(ToolHooks::action(62)));
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(console.lines, QStringList("edx line vertical"));
        QCOMPARE(cells(w), Cells({{5, 0, 0}, {5, 4, 0}}));
    }

    // On a mirrored axis repeated twice, copy 0 is the mirrored one, as the image shows it.
    void conversionsOnMirroredCopies()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        w->getImageHandler()->setRepeat(2, true, true);
        PickPointsWidget* d = dialog();
        QVERIFY(d);
        QCOMPARE(d->rowCount(), 1);
        QCOMPARE(d->spin(0, 0)->maximum(), 8);
        QSpinBox* x = d->spin(0, 0);
        QSpinBox* cell = d->spin(0, 3);
        // QSpinBox emits valueChanged only when the value really changes. Every value set below
        // differs from the one before, so each step must count exactly once in both spies.
        QSignalSpy xChanges(x, qOverload<int>(&QSpinBox::valueChanged));
        QSignalSpy cellChanges(cell, qOverload<int>(&QSpinBox::valueChanged));
        x->setValue(2);
        QCOMPARE(cell->value(), 10);
        x->setValue(6);
        QCOMPARE(cell->value(), 9);
        // Each change converts once: the written Cell does not write X back.
        QCOMPARE(xChanges.count(), 2);
        QCOMPARE(cellChanges.count(), 2);
        cell->setValue(10);
        QCOMPARE(x->value(), 2);
        // Several X show the same cell, so the way back is no inverse: X = 6 gave Cell 9, but Cell
        // 9 gives X = 3, the earlier place.
        cell->setValue(9);
        QCOMPARE(x->value(), 3);
        QCOMPARE(cellChanges.count(), 4);
        QCOMPARE(xChanges.count(), 4);
    }

    void opensWithTheFirstWindowsPoints()
    {
        ImageWidget* a = openGrid(10, 5, 1);
        ImageWidget* b = openGrid(10, 5, 1);
        QVERIFY(a && b);
        // Each window gets points of its own, different in number too, so a row taken from the
        // wrong window would show.
        QVERIFY(runScriptLine(QStringLiteral("edx points %1 2 3 1 7 1 1").arg(a->getID())));
        QVERIFY(runScriptLine(QStringLiteral("edx points %1 4 4 1").arg(b->getID())));
        PickPointsWidget* d = dialog();
        QCOMPARE(d->rowCount(), 2);
        QCOMPARE(d->spin(0, 0)->value(), 2);
        QCOMPARE(d->spin(0, 1)->value(), 3);
        QCOMPARE(d->spin(1, 0)->value(), 7);
        // cellPointer takes coordinates from 0, so the typed 2 3 1 goes in as 1, 2, 0.
        QCOMPARE(d->spin(0, 3)->value(), ImageHandler::cellPointer(1, 2, 0, a->getImageHandler()->getDimensions(),
                                                                   nullptr, nullptr));
        QCOMPARE(d->rememberedCount(), 2);

        // Preview shows the rows everywhere; Close gives every window its own points back.
        setRow(d, 1, 9, 5, 1);
        d->previewPressed();
        QCOMPARE(cells(a), Cells({{1, 2, 0}, {8, 4, 0}}));
        QCOMPARE(cells(b), Cells({{1, 2, 0}, {8, 4, 0}}));
        // Closing deletes the dialog later, from the event loop. From then on d dangles, and the
        // guarded pointer is what can be asked.
        QPointer<PickPointsWidget> open = d;
        d->close();
        // The previewed 9 5 1 is gone: window a has its 7 1 1 again, which is cell {6, 0, 0}, and
        // b its single point.
        QCOMPARE(cells(a), Cells({{1, 2, 0}, {6, 0, 0}}));
        QCOMPARE(cells(b), Cells({{3, 3, 0}}));
        QTRY_VERIFY_WITH_TIMEOUT(open.isNull(), hangLimitMs);
        QVERIFY(!PickPointsWidget::existingInstance());
    }

    // The dialog stays open while a window goes, and must drop that window's saved points, from
    // two entries to one.
    void removedWindowIsForgotten()
    {
        ImageWidget* a = openGrid(10, 5, 1);
        ImageWidget* b = openGrid(10, 5, 1);
        QVERIFY(a && b);
        QVERIFY(runScriptLine("edx points * 2 3 1"));
        PickPointsWidget* d = dialog();
        QCOMPARE(d->rememberedCount(), 2);
        QVERIFY(runScriptLine(QStringLiteral("window remove %1").arg(b->getID())));
        QCOMPARE(d->rememberedCount(), 1);
    }

    // OK writes one script line for all windows, with the coordinates as typed, and the cells are
    // one lower: 12 1 40 becomes {11, 0, 39}. With ny = 1 the Y of every row has to be 1.
    void okRecords()
    {
        ImageWidget* w = openGrid(100, 1, 50);
        QVERIFY(w);
        PickPointsWidget* d = dialog();
        QCOMPARE(d->rowCount(), 1);
        d->addPressed();
        setRow(d, 0, 12, 1, 40);
        setRow(d, 1, 80, 1, 40);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        d->okPressed();
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(console.lines, QStringList("edx points * 12 1 40 80 1 40"));
        QCOMPARE(cells(w), Cells({{11, 0, 39}, {79, 0, 39}}));

        // Every row deleted: the line without coordinates, and no point left.
        d = dialog();
        // A new dialog starts from the two points the last OK left in the window.
        QCOMPARE(d->rowCount(), 2);
        // From the back, so the first deletion can't shift the row still to go.
        d->deleteButton(1)->click();
        d->deleteButton(0)->click();
        QCOMPARE(d->rowCount(), 0);
        ScriptEditorWidget::startRecording(&console);
        d->okPressed();
        ScriptEditorWidget::stopRecording(&console);
        // The console is used a second time, so just its last line is compared.
        QCOMPARE(console.lines.last(), QStringLiteral("edx points *"));
        QVERIFY(w->getEdxCells()->isEmpty());
    }

    // A single point also moves the depth of the shown plane: Z = 4 typed is depth 3. That move is
    // recorded as a second line, again counted from 1, whereas the two points in okRecords left
    // one line.
    void onePointMovesTheCuttingPlane()
    {
        ImageWidget* w = openGrid(4, 3, 5);
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        QCOMPARE(h->getConstDimension(), 2);
        PickPointsWidget* d = dialog();
        setRow(d, 0, 2, 2, 4);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        d->okPressed();
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(h->getDepth(), 3);
        QCOMPARE(console.lines.size(), 2);
        QCOMPARE(console.lines.at(0), QStringLiteral("edx points * 2 2 4"));
        // The start and the final 4 are checked; what stands between them is left open.
        QVERIFY2(console.lines.at(1).startsWith(QLatin1String("3d set ")) && console.lines.at(1).endsWith(" 4"),
                 qPrintable(console.lines.at(1)));
    }

    // A geometry file may give a count of the largest int (here with a data file that holds no
    // step): the dialog takes it as the range of its coordinate, though cell numbers there no
    // longer fit an int.
    void largestCountFromAGeometryFile()
    {
        const QString folder = dir.filePath(QString::number(++folders));
        QVERIFY(QDir().mkpath(folder));
        // Both files share the base name and must exist before the data file is opened.
        QVERIFY(writeFile(folder + "/run.phas", QByteArray()));
        const int largest = std::numeric_limits<int>::max();
        // With a 32-bit int the grid has 2147483647 * 3 = 6442450941 cells, so the test looks at X
        // and Z and leaves the Cell field alone.
        QVERIFY(writeFile(folder + "/run.geoF", nativeGeometry(largest, 1, 3, 1e-4f, 1e-4f, 1e-4f)));
        QVERIFY(openAndDrain(main, folder + "/run.phas"));
        PickPointsWidget* d = dialog();
        QVERIFY(d);
        QCOMPARE(d->spin(0, 0)->maximum(), largest);
        QCOMPARE(d->spin(0, 2)->maximum(), 3);
        d->spin(0, 0)->setValue(largest);
        QCOMPARE(d->spin(0, 0)->value(), largest);
    }

    void withoutWindows()
    {
        // The menu entry opens the one dialog.
        QVERIFY(ToolHooks::run(ToolHooks::action(54)));
        PickPointsWidget* d = PickPointsWidget::existingInstance();
        QVERIFY(d);
        QCOMPARE(dialog(), d);
        QCOMPARE(d->windowTitle(), QStringLiteral("Pick points to show their properties"));
        QCOMPARE(d->rowCount(), 1);
        // With no window all four fields, X, Y, Z and Cell, are pinned to 1.
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(d->spin(0, c)->minimum(), 1);
            QCOMPARE(d->spin(0, c)->maximum(), 1);
        }
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        // Preview and OK have no window to act on, and neither may record a line.
        d->previewPressed();
        d->okPressed();
        ScriptEditorWidget::stopRecording(&console);
        QVERIFY(console.lines.isEmpty());
    }
};

// Supplies main() with an application object. The moc file is included below because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(TstPickPoints)
#include "tst_pickpoints.moc"
