/*
 * Drives one live main window through script lines, menu actions, dialogs and mouse clicks, and
 * compares what is marked in it before and after. A test writes a small series to disk, opens it,
 * places points or anchors, and records their cells as the reference. Changes of view are given as
 * strings, which change() and layOut() turn into user actions; afterwards the cell lists, the
 * exported CSV bytes or the painted pixels must agree with the reference. The window, the message
 * sink and the folder of series are shared by the tests, so cleanup() has to undo the global state
 * that a test leaves.
 */
#include "anchor.h"
#include "cache.h"
#include "cacheelement.h"
#include "cuttingplane.h"
#include "datasetmenuactiontriggered.h"
#include "fixtures.h"
#include "globals.h"
#include "hotkeyaction.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "progresswindow.h"
#include "operationsettingswidget.h"
#include "ratiomodwidget.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "windowtesting.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QComboBox>
#include <QImage>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

namespace {

// Green has to exceed the stronger of red and blue by more than 100, so white and grey fail with a
// difference of 0, while (60, 200, 80) passes with 120.
bool greenish(QRgb c)
{
    return qGreen(c) - std::max(qRed(c), qBlue(c)) > 100;
}

// A left click at a pixel of the window's image area.
void click(ImageWidget* w, QPointF pixel)
{
    // The pixel counts from the corner of the image area but the event needs widget coordinates,
    // so the area's offset is added.
    const QPointF at = pixel + QPointF(w->getImageX(), w->getImageY());
    // sendEvent() delivers at once instead of queuing, so the window has handled both press and
    // release when this returns.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        // The second button argument is the set of buttons still held, which by Qt's convention no
        // longer contains the left one at its release.
        QMouseEvent event(type, at, QPointF(w->mapToGlobal(at.toPoint())), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &event);
    }
}

// The data cell a place of the repeated plane shows.
QVector<int> dataCellAt(ImageHandler* h, QPointF place)
{
    int c[3];
    // Rounding goes down before the cast, since a bare cast rounds towards zero: a place at -0.5
    // would turn into cell 0 instead of -1.
    h->planeCellCoordinates(QPoint(int(std::floor(place.x())), int(std::floor(place.y()))), c, true);
    return {c[0], c[1], c[2]};
}

} // namespace

// The EDX points and anchors a user placed stay on their cells through every change of view:
// the line and point scans after a change equal those before it, and each paint draws them there.
class TstPointsOnCells : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase() and used by each test; cleanup() resets it between tests
    // instead of building a new one.
    MainWindow* main = nullptr;
    // Collects the messages raised while a test runs. Several tests end by requiring it to be
    // empty, so an unexpected message fails them even when the cells are right.
    std::unique_ptr<TestMessageSink> sink;
    // Holds the written series for the whole run, because layoutFiles keeps paths into it from one
    // data row to the next.
    QTemporaryDir data;
    std::unique_ptr<QTemporaryDir> out;
    // Numbers the series folders, the scans and the exported pictures alike. It only goes up, so a
    // later file does not overwrite an earlier one that is still to be compared.
    int made = 0;
    QString lastPicture;

    // Values grow by 1, 3 and 7 along x, y and z and by 1000 per step, so a shift of one cell
    // along an axis changes the value read. Cell (5, 0, 2) of the second step holds 5 + 14 + 1000
    // = 1019.
    QString nativeSeries(int nx, int ny, int nz)
    {
        const QString folder = data.filePath(QStringLiteral("s%1").arg(++made));
        QDir().mkpath(folder);
        return writeNativeSeries(folder, nx, ny, nz,
                                 [](int x, int y, int z, int s) { return float(x + 3 * y + 7 * z + 1000 * s); }, 2);
    }

    // Returns the exported bytes, or an empty array when the export or the opening fails. Two
    // failed scans would compare equal, so callers first check that the reference scan has more
    // than two lines.
    QByteArray scan(const QString& mode)
    {
        QFile csv(out->filePath(QStringLiteral("%1%2.csv").arg(mode).arg(++made)));
        // A point's curve over both steps.
        const QString steps = mode == QLatin1String("point") ? QStringLiteral("1 2") : QStringLiteral("cur");
        const bool written = runScriptLine(QStringLiteral("edx export %1 %2 %3").arg(mode, csv.fileName(), steps));
        return written && csv.open(QIODevice::ReadOnly) ? csv.readAll() : QByteArray();
    }

    // A change as the user makes it: a script line, or "@resize dw dh", "@ratio w h" (the dialog's
    // preview), "@ratio close", "@ratio w h ok", "@export <group export arguments>"; several
    // joined by "; " count as one.
    bool change(ImageWidget* w, const QString& what)
    {
        // The parts run in order and the first failure ends them. The caller compares only after
        // the last part, so "3d next; 3d previous" is judged back on the starting slice.
        if (what.contains(QLatin1String("; "))) {
            for (const QString& part : what.split(QStringLiteral("; ")))
                if (!change(w, part))
                    return false;
            return true;
        }
        const QStringList words = what.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("@resize")) {
            QWidget* frame = w->parentWidget();
            if (!frame)
                return false;
            // The two numbers are added to the frame's present size, so resizes add up over a list
            // of changes: "@resize 40 0" widens by 40 and leaves the height.
            frame->resize(frame->size() + QSize(words.value(1).toInt(), words.value(2).toInt()));
            return settleWindows();
        }
        if (words.first() == QLatin1String("@ratio")) {
            RatioModWidget* dialog = RatioModWidget::getInstance();
            if (words.value(1) == QLatin1String("close")) {
                dialog->close();
            } else {
                // The spin boxes are looked up by object name, which has to match the names the
                // dialog gives them; findChild() returns null for an unknown one.
                dialog->findChild<QSpinBox*>(QStringLiteral("width"))->setValue(words.value(1).toInt());
                dialog->findChild<QSpinBox*>(QStringLiteral("height"))->setValue(words.value(2).toInt());
                // A missing fourth word reads as an empty string, so "@ratio 1 2" only previews
                // while "@ratio 1 2 ok" accepts.
                if (words.value(3) == QLatin1String("ok"))
                    dialog->okPressed();
                else
                    dialog->previewPressed();
            }
            return drainLoaders();
        }
        if (words.first() == QLatin1String("@export")) {
            // Kept in a member so that the caller can measure the picture after the change has
            // run. "@export 37 * * false" becomes a group export to this file with "37 * * false"
            // after the two "cur" words.
            lastPicture = out->filePath(QStringLiteral("p%1.png").arg(++made));
            return runScriptLine(QStringLiteral("group export %1 cur cur %2").arg(lastPicture, words.mid(1).join(' ')));
        }
        return runScriptLine(what);
    }

    // Each point is painted on the cell it marks: green at its cell's centre, which lies on that cell.
    void checkPainted(ImageWidget* w)
    {
        // The checks in here return only from this helper when they fail, so a caller must ask
        // QTest::currentTestFailed() afterwards to stop as well.
        const QImage shot = w->grab().toImage();
        const QPoint origin(w->getImageX(), w->getImageY());
        ImageHandler* h = w->getImageHandler();
        for (int k = 0; k < w->getEdxCells()->size(); ++k) {
            const QPointF at = w->getEdxPixel(k);
            // The way from cell to pixel and back must end on the same cell, which is checked even
            // for a point that lies outside the visible picture.
            QCOMPARE(h->planeCellAt(at), w->getEdxCells()->at(k));
            // Its label may lie over a part of it.
            const QPoint p = at.toPoint() + origin;
            // Points outside the picture or within 2 pixels of its edge are passed over, as the
            // search below reads 2 pixels to each side. In a picture 100 wide, columns 2 to 97
            // remain, so the search stays within 0 to 99.
            if (!shot.rect().adjusted(2, 2, -2, -2).contains(p))
                continue;
            bool green = false;
            // One green pixel among the 25 around the centre is enough, which leaves room for a
            // label that covers part of the point.
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    green = green || greenish(shot.pixel(p + QPoint(dx, dy)));
            QVERIFY2(green, qPrintable(QStringLiteral("point %1 at %2, %3").arg(k).arg(p.x()).arg(p.y())));
        }
    }

    // A change of layout as the user makes it: "@menu <entry id>", "@cut xy|xz|yz|up" (the entries
    // the 3D menu and the cutting-plane tool bar share), "@operation <dataset id>" (the Operations
    // dialog giving window 1 that dataset), or a script line.
    bool layOut(const QString& what)
    {
        const QStringList words = what.split(QLatin1Char(' '));
        if (words.first() == QLatin1String("@menu")) {
            // A menu entry is found by the id of the dispatcher object below its action, not by
            // its text. An id that no action carries gives false, so a row with a wrong number
            // fails instead of passing without a change.
            for (QAction* action : main->getHotkeys().actions()) {
                auto* dispatcher = action->findChild<DatasetMenuActionTriggered*>();
                if (dispatcher && dispatcher->getId() == words.value(1).toInt()) {
                    action->trigger();
                    return drainLoaders();
                }
            }
            return false;
        }
        if (words.first() == QLatin1String("@cut")) {
            CuttingPlane* cut = main->getCuttingPlane();
            const QString which = words.value(1);
            // Words other than xy, xz and yz all lead to the up action.
            QAction* action = which == QLatin1String("xy")   ? cut->getXYAction()
                : which == QLatin1String("xz")               ? cut->getXZAction()
                : which == QLatin1String("yz")               ? cut->getYZAction()
                                                             : cut->getUpAction();
            action->trigger();
            return drainLoaders();
        }
        if (words.first() == QLatin1String("@operation")) {
            if (!ToolHooks::run(ToolHooks::action(60)))
                return false;
            // The dialog is fetched without creating one, so a null here means that the action did
            // not open it.
            OperationSettingsWidget* dialog = OperationSettingsWidget::existingInstance();
            if (!dialog)
                return false;
            ImageWidget* first = main->getAllMembers().first();
            dialog->windowSelection()->setCurrentIndex(dialog->windowSelection()->findText(first->getWindowName(false)));
            QComboBox* a = dialog->rowDatasets(0);
            // The closing bracket and the blank belong to the match, so dataset 2 is not confused
            // with an entry that starts with "[21] ".
            for (int i = 0; i < a->count(); ++i)
                if (a->itemText(i).startsWith(QStringLiteral("[%1] ").arg(words.value(1))))
                    a->setCurrentIndex(i);
            dialog->okPressed();
            // Qt keeps deferred deletions until control is back in the event loop. Delivering them
            // here lets the next line see whether the accepted dialog is really gone; one that is
            // still there counts as a failure.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return !OperationSettingsWidget::existingInstance() && drainLoaders();
        }
        return runScriptLine(what) && drainLoaders();
    }

    // Three solids, window 1 of 40 x 30 x 24 cells shown alone on its slice 7 of the XY plane, as in
    // a formula session; window 2 is of another grid, window 3 of the same.
    ImageWidget* openLayoutSession()
    {
        // This local list hides the counter of the same name. The windows come in the order of
        // layoutFiles, and the first is the one the tests mark.
        QList<ImageWidget*> made;
        for (const QString& file : qAsConst(layoutFiles))
            made.append(openAndDrain(main, file));
        if (made.contains(nullptr))
            return nullptr;
        // The window is made much wider than the 40 x 30 plane needs, which leaves the strip
        // beside the data that the third click of the test lands in.
        for (const char* line : {"window active 2 false", "window active 3 false", "window size 640 320",
                                 "3d plane * xy", "3d set * 7"})
            if (!runScriptLine(QLatin1String(line)))
                return nullptr;
        return settleWindows() ? made.first() : nullptr;
    }

    // Filled by the first data row that needs it and reused by the later ones, in the order of
    // windows 1, 2 and 3.
    QStringList layoutFiles;

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(data.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        main->resize(900, 700);
        main->show();
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    void init()
    {
        // Replacing the object deletes the previous test's folder with its files, so each test
        // starts with an empty one.
        out.reset(new QTemporaryDir());
        QVERIFY(out->isValid());
    }

    // Qt Test runs this after a failed test too, so a draw mode, an open dialog or a clock left by
    // an early return does not reach the next test.
    void cleanup()
    {
        Globals::setDrawMode(Globals::ZoomAndMove);
        if (RatioModWidget::instance)
            RatioModWidget::instance->close();
        ProgressWidget::setClock(nullptr);
        // Messages still queued are delivered first and then dropped. In the other order they
        // would arrive later and break the next test's check for an empty sink.
        sink->deliverPosted();
        sink->messages.clear();
        QVERIFY(resetTestMainWindow(main));
    }

    // Whatever lays window 1's plane out anew takes its points away, whatever keeps the layout keeps
    // them, alike in the session and in the replay of its recorded lines; every recorded point line
    // replays, also that of a click beside the data.
    void pointsGoWhereThePlaneIsLaidOutAnew_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("kept");
        // Window 1 has 40 x 30 x 24 cells, window 2 has 42 x 28 x 24 and window 3 has the grid of
        // window 1. A formula on window 2 alone changes the grid and loses the points; one that
        // also uses window 1 is expected to keep them.
        QTest::newRow("formula over another grid") << "content operation 1 a 2 *" << false;
        QTest::newRow("formula over the same grid") << "content operation 1 a 3 *" << true;
        QTest::newRow("formula over its own and another") << "content operation 1 a+b 1 0 2 0" << true;
        QTest::newRow("Operations dialog, another grid") << "@operation 2" << false;
        QTest::newRow("Operations dialog, the same grid") << "@operation 3" << true;
        const char* entries[] = {"horizontal disabled", "horizontal 2", "horizontal 3", "horizontal mirror 2",
                                 "horizontal mirror 3", "vertical disabled", "vertical 2", "vertical 3",
                                 "vertical mirror 2", "vertical mirror 3"};
        // The names are indexed from id 23, so 31 is entries[8], "vertical mirror 2". Only 23 and
        // 28, the two "disabled" entries, keep the points, because the session starts unrepeated
        // and they change nothing.
        for (int id = 23; id <= 32; ++id)
            QTest::addRow("menu, %s", entries[id - 23]) << QStringLiteral("@menu %1").arg(id) << (id == 23 || id == 28);
        QTest::newRow("cut, XY as shown") << "@cut xy" << true;
        QTest::newRow("cut, XZ") << "@cut xz" << false;
        QTest::newRow("cut, YZ") << "@cut yz" << false;
        QTest::newRow("cut, up") << "@cut up" << true;
        QTest::newRow("repeat line, mirrored") << "repeat horizontal 2 true" << false;
        QTest::newRow("repeat line, as it is") << "repeat vertical 1" << true;
        QTest::newRow("plane line, another") << "3d plane * yz" << false;
        QTest::newRow("plane line, as it is") << "3d plane * xy" << true;
    }

    void pointsGoWhereThePlaneIsLaidOutAnew()
    {
        QFETCH(QString, change);
        QFETCH(bool, kept);
        // The series are written once and shared by the data rows; each row opens them afresh.
        if (layoutFiles.isEmpty())
            layoutFiles = QStringList{nativeSeries(40, 30, 24), nativeSeries(42, 28, 24), nativeSeries(40, 30, 24)};
        ImageWidget* w = openLayoutSession();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        QCOMPARE(h->getConstDimension(), 2);
        const QPoint offset = h->viewportOffset();
        // The click beside the data goes 6 pixels left of the plane, so a margin of 8 keeps it at
        // least 2 pixels inside the image area.
        QVERIFY2(offset.x() >= 8, qPrintable(QString::number(offset.x())));

        Globals::setDrawMode(Globals::PlacePoints);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        // Declared after the console and therefore destroyed before it, so recording ends while
        // the console still exists, also when a failed check returns early.
        const auto stop = qScopeGuard([&console] { ScriptEditorWidget::stopRecording(&console); });
        click(w, h->cellCentre(QPoint(5, 5)));
        click(w, h->cellCentre(QPoint(30, 20)));
        // Beside the data, level with row 12: on its nearest cell.
        click(w, QPointF(offset.x() - 6, h->cellCentre(QPoint(0, 12)).y()));
        const QList<QPoint> placed = {QPoint(5, 5), QPoint(30, 20), QPoint(0, 12)};
        QCOMPARE(*w->getEdxCells(), placed);
        const QStringList pointLines = console.actionLines();
        QCOMPARE(pointLines.size(), 3);
        // Recorded coordinates count from 1 and carry the slice as the third number: cell (5, 5)
        // is written as 6 6 7, (30, 20) as 31 21 7 and (0, 12) as 1 13 7. Three clicks give three
        // lines, and the last one lists the three points together.
        QCOMPARE(pointLines.last(), QStringLiteral("edx points %1 6 6 7 31 21 7 1 13 7").arg(w->getID()));
        // Emptied so that the lines read next belong to the change alone.
        console.lines.clear();

        QVERIFY2(layOut(change), qPrintable(change));
        // An action made by hand is replayed from the lines it recorded, while a change that is
        // itself a script line is replayed as written.
        QStringList changeLines = console.actionLines();
        if (!change.startsWith(QLatin1Char('@')))
            changeLines = QStringList{change};
        QVERIFY(!changeLines.isEmpty());
        // Recording ends before the reset, so closing and reopening the windows adds no lines.
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(*w->getEdxCells(), kept ? placed : QList<QPoint>());
        const QByteArray scanned = kept ? scan(QStringLiteral("line")) : QByteArray();
        QVERIFY(!kept || scanned.count('\n') > 2);
        // Noted now because the reset below ends this session, after which the old handler must
        // not be used.
        const int plane = h->getConstDimension();

        QVERIFY(resetTestMainWindow(main));
        w = openLayoutSession();
        QVERIFY(w);
        // The recorded lines name the window by its number, so the replay works only when the
        // reopened session numbers its windows as the first one did. Points come first, then the
        // change, as in the session.
        for (const QString& line : pointLines + changeLines)
            QVERIFY2(runScriptLine(line), qPrintable(line));
        QVERIFY(drainLoaders());
        QCOMPARE(w->getImageHandler()->getConstDimension(), plane);
        QCOMPARE(*w->getEdxCells(), kept ? placed : QList<QPoint>());
        if (kept)
            QCOMPARE(scan(QStringLiteral("line")), scanned);
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // Points set on cells beyond the plane are put on it when they are set: their scans are the same
    // before the window is painted and after.
    void pointsBeyondThePlaneScanAlikeBeforeAndAfterAPaint()
    {
        ImageWidget* w = openAndDrain(main, nativeSeries(200, 1, 150));
        QVERIFY(w);
        QVERIFY(runScriptLine(QStringLiteral("edx cells * 1 203 409 30602")));
        // The expected cells fit a count from 1 over rows of 202, the 200 columns with one more at
        // each side. So 409 is column 4 of row 2, which is cell (3, 1), while 30602 falls one row
        // past the end and is put on the last row, 149.
        QCOMPARE(*w->getEdxCells(), QList<QPoint>({QPoint(0, 0), QPoint(0, 0), QPoint(3, 1), QPoint(98, 149)}));
        const QByteArray line = scan(QStringLiteral("line")), point = scan(QStringLiteral("point"));
        QVERIFY2(line.count('\n') > 2, line.constData());
        // grab() renders the widget at once, so the scans below are certain to follow a paint.
        w->grab();
        QCOMPARE(scan(QStringLiteral("line")), line);
        QCOMPARE(scan(QStringLiteral("point")), point);
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // Anchors on every copy of a repeated plane, mirrored or not, show the same data cells through a
    // zoom, a second zoom and a revert click.
    void anchorsKeepTheirDataCellsThroughZooms_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<bool>("horizontal");
        for (int count : {2, 3})
            for (bool mirrored : {false, true})
                for (bool horizontal : {true, false})
                    QTest::addRow("%d copies%s, %s", count, mirrored ? " mirrored" : "", horizontal ? "across" : "upwards")
                        << count << mirrored << horizontal;
    }

    void anchorsKeepTheirDataCellsThroughZooms()
    {
        QFETCH(int, count);
        QFETCH(bool, mirrored);
        QFETCH(bool, horizontal);
        ImageWidget* w = openAndDrain(main, nativeSeries(60, 1, 40));
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        QVERIFY(runScriptLine(QStringLiteral("repeat %1 %2 %3").arg(horizontal ? "horizontal" : "vertical").arg(count).arg(mirrored ? "true" : "false")));
        QVERIFY(runScriptLine(QStringLiteral("window size 900 500")));
        QVERIFY(settleWindows());
        const int n = horizontal ? 60 : 40;
        // On each copy a head on cell 7 and a label on cell 23 along the repeated axis.
        for (int copy = 0; copy < count; ++copy) {
            // Turns a cell of one copy into a cell of the repeated plane. Copy 2 across has n =
            // 60, so cell 7 lies in column 2 * 60 + 7 = 127; upwards n is 40 and it lies in row
            // 87.
            const auto at = [&](int along, int across) {
                return h->cellCentre(horizontal ? QPoint(copy * n + along, across) : QPoint(across, copy * n + along));
            };
            w->addAnchor(at(7, 11), at(23, 30));
        }
        // Reads the anchors anew at each call and lists data cells, head then label, not
        // positions. The lists can so be compared across zooms, on mirrored copies too.
        const auto shown = [&]() {
            QList<QVector<int>> cells;
            for (Anchor* anchor : qAsConst(*w->getAnchors()))
                cells << dataCellAt(h, anchor->headCell) << dataCellAt(h, anchor->labelCell);
            return cells;
        };
        const QList<QVector<int>> before = shown();
        const int across = horizontal ? 40 : 60;
        // Covers the whole repeated plane: two copies across give "1 120 1 40", two upwards give
        // "1 60 1 80".
        const QString whole = horizontal ? QStringLiteral("1 %1 1 %2").arg(count * n).arg(across)
                                         : QStringLiteral("1 %1 1 %2").arg(across).arg(count * n);
        QVERIFY(runScriptLine(QStringLiteral("content zoom * %1 true").arg(whole)));
        QCOMPARE(shown(), before);
        // The upper bound n + 20 lies in the second copy, so this region crosses the seam between
        // two copies: "3 80 5 35" across, "5 55 3 60" upwards.
        const QString part = horizontal ? QStringLiteral("3 %1 5 35").arg(n + 20) : QStringLiteral("5 55 3 %1").arg(n + 20);
        QVERIFY(runScriptLine(QStringLiteral("content zoom * %1 false").arg(part)));
        QCOMPARE(shown(), before);
        QVERIFY(drainLoaders());
        Globals::setDrawMode(Globals::ZoomAndMove);
        // The middle of the shown region is clicked, so the click lands on the plane whatever part
        // of it the zoom left in view.
        click(w, h->cellCentre(h->getRegion(true).center()));
        QCOMPARE(shown(), before);
        QVERIFY(runScriptLine(QStringLiteral("content zoom * %1 false").arg(part)));
        QCOMPARE(shown(), before);
    }

    // Marks on every copy of a plane laid out anew under them: by a reload of the series rewritten on
    // another grid, or by another repetition or mirroring. The points go; each anchor's head and label
    // keep the data cells they marked, on their copy where it remains, else on the first copy, on the
    // nearest cell where the new grid ends. A change that shows the same cells keeps the points.
    void marksKeepTheirDataCellsWhereThePlaneIsLaidOutAnew_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("horizontal");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<int>("countAfter");
        QTest::addColumn<bool>("mirroredAfter");
        QTest::addColumn<QSize>("gridAfter");
        QTest::addColumn<bool>("pointsKept");
        // The marks sit on 5, 4 and 12, 9 along and across the repeated axis. The larger grid
        // holds them unchanged; the 10 x 8 grid forces a label to its last cell, 9, 7 when
        // repeated across.
        const QSize same(20, 15), larger(24, 18), smaller(10, 8);
        QTest::newRow("reload on a larger grid, 2 copies across")
            << "repeat horizontal 2 false" << "@reload 24 18" << true << 2 << false << 2 << false << larger << false;
        QTest::newRow("reload on a larger grid, 2 mirrored copies across")
            << "repeat horizontal 2 true" << "@reload 24 18" << true << 2 << true << 2 << true << larger << false;
        QTest::newRow("reload on a larger grid, 2 mirrored copies upwards")
            << "repeat vertical 2 true" << "@reload 24 18" << false << 2 << true << 2 << true << larger << false;
        QTest::newRow("reload on a smaller grid, 2 mirrored copies across")
            << "repeat horizontal 2 true" << "@reload 10 8" << true << 2 << true << 2 << true << smaller << false;
        QTest::newRow("reload on a smaller grid, 2 copies upwards")
            << "repeat vertical 2 false" << "@reload 10 8" << false << 2 << false << 2 << false << smaller << false;
        QTest::newRow("reload on a smaller grid, unrepeated")
            << "" << "@reload 10 8" << true << 1 << false << 1 << false << smaller << false;
        QTest::newRow("mirrored repeat switched on across")
            << "" << "repeat horizontal 2 true" << true << 1 << false << 2 << true << same << false;
        QTest::newRow("mirrored repeat switched on upwards, menu")
            << "" << "@menu 31" << false << 1 << false << 2 << true << same << false;
        QTest::newRow("mirrored repeat switched off across")
            << "repeat horizontal 2 true" << "repeat horizontal 1 false" << true << 2 << true << 1 << false << same << false;
        QTest::newRow("mirrored repeat switched off upwards, menu")
            << "repeat vertical 2 true" << "@menu 28" << false << 2 << true << 1 << false << same << false;
        QTest::newRow("mirroring of 2 copies switched off")
            << "repeat horizontal 2 true" << "repeat horizontal 2 false" << true << 2 << true << 2 << false << same << false;
        QTest::newRow("mirroring of 2 copies switched on")
            << "repeat vertical 2 false" << "repeat vertical 2 true" << false << 2 << false << 2 << true << same << false;
        QTest::newRow("3 mirrored copies to 2")
            << "repeat horizontal 3 true" << "repeat horizontal 2 true" << true << 3 << true << 2 << true << same << false;
        // One copy with the mirror flag set shows the same cells as without it, so the points
        // stay, although the flag itself must read as set afterwards.
        QTest::newRow("a single copy mirrored")
            << "" << "repeat horizontal 1 true" << true << 1 << false << 1 << true << same << true;
        QTest::newRow("a single copy mirrored upwards, 2 across")
            << "repeat horizontal 2 true" << "repeat vertical 1 true" << true << 2 << true << 2 << true << same << true;
    }

    void marksKeepTheirDataCellsWhereThePlaneIsLaidOutAnew()
    {
        QFETCH(QString, setup);
        QFETCH(QString, change);
        QFETCH(bool, horizontal);
        QFETCH(int, count);
        QFETCH(bool, mirrored);
        QFETCH(int, countAfter);
        QFETCH(bool, mirroredAfter);
        QFETCH(QSize, gridAfter);
        QFETCH(bool, pointsKept);

        const QString folder = data.filePath(QStringLiteral("v%1").arg(++made));
        QVERIFY(QDir().mkpath(folder));
        // Writes both steps under the same two names each time, so a second call replaces the
        // series that is already open.
        auto writeSeries = [&folder](int nx, int nz, qint64 seconds) {
            for (int step = 0; step < 2; ++step) {
                const QString path = folder + QStringLiteral("/run_%1.vtk").arg(step);
                if (!writeFile(path, vtkFile(nx, 1, nz, float(step), true, true, {{"frac", "float", stepValues(nx * nz, step)}}))
                    || !setModificationTime(path, seconds))
                    return false;
            }
            return true;
        };
        // The two writings are stamped 200 seconds apart, so the second is clearly newer even when
        // both happen within the same second.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        QVERIFY(writeSeries(20, 15, now - 100));
        ImageWidget* w = openAndDrain(main, folder + QStringLiteral("/run_0.vtk"));
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        if (!setup.isEmpty())
            QVERIFY(runScriptLine(setup));
        QVERIFY(runScriptLine(QStringLiteral("window size 800 600")));
        QVERIFY(settleWindows());

        // Along the repeated axis and across it, as data cells and as cells of the repeated plane.
        const int along = horizontal ? 0 : 2, across = horizontal ? 2 : 0;
        auto planeCell = [&](int copy, int n, bool mirror, int a, int c) {
            // In a mirrored plane the copies with even numbers run backwards. With 20 cells, data
            // cell 5 lies at 14 in copy 0, at 25 in copy 1 and at 54 in copy 2.
            const int place = copy * n + (mirror && copy % 2 == 0 ? n - 1 - a : a);
            return horizontal ? QPoint(place, c) : QPoint(c, place);
        };
        const int n = horizontal ? 20 : 15;
        struct Mark
        {
            int copy, along, across;
        };
        // Per copy a point, and an anchor with its head and label on other cells.
        QList<Mark> heads, labels;
        for (int copy = 0; copy < count; ++copy) {
            // A single copy is not reversed even when its mirror flag is set, hence the test for
            // more than one copy.
            w->addEdxCell(planeCell(copy, n, mirrored && count > 1, 3, 6));
            heads.append({copy, 5, 4});
            labels.append({copy, 12, 9});
            w->addAnchor(h->cellCentre(planeCell(copy, n, mirrored && count > 1, 5, 4)),
                         h->cellCentre(planeCell(copy, n, mirrored && count > 1, 12, 9)));
        }
        const QList<QPoint> placed = *w->getEdxCells();
        // Confirms before the change that the heads show data cell 5, 4, so a wrong mirror formula
        // in planeCell() is not taken for a mark that moved.
        for (int k = 0; k < count; ++k) {
            QVector<int> cell = dataCellAt(h, w->getAnchors()->at(k)->headCell);
            QCOMPARE(QVector<int>({cell[along], cell[across]}), QVector<int>({5, 4}));
        }

        if (change.startsWith(QLatin1String("@reload"))) {
            const QStringList words = change.split(QLatin1Char(' '));
            QVERIFY(writeSeries(words.value(1).toInt(), words.value(2).toInt(), now + 100));
            main->resetTimestepsSlot();
            QVERIFY(drainLoaders());
        } else {
            QVERIFY2(layOut(change), qPrintable(change));
        }
        QVERIFY(settleWindows());

        const int* dims = h->getDimensions();
        QCOMPARE(QSize(dims[0], dims[2]), gridAfter);
        int repeat[3];
        bool mirror[3];
        h->getRepeat(repeat);
        h->getMirror(mirror);
        // The change must have taken effect before the marks are judged; otherwise marks that
        // stayed put would prove nothing.
        QCOMPARE(repeat[along], countAfter);
        QCOMPARE(mirror[along], mirroredAfter);

        const int nAfter = dims[along], acrossAfter = dims[across];
        const QList<Anchor*> anchors = *w->getAnchors();
        QCOMPARE(anchors.size(), count);
        for (int k = 0; k < count; ++k) {
            for (const bool label : {false, true}) {
                const Mark mark = (label ? labels : heads).at(k);
                const QPointF place = label ? anchors.at(k)->labelCell : anchors.at(k)->headCell;
                const QVector<int> cell = dataCellAt(h, place);
                const QString what = QStringLiteral("anchor %1 %2").arg(k).arg(label ? "label" : "head");
                // Each mark is held to the last cell of the new grid: on 10 x 8 cells across,
                // label 12, 9 has to show 9, 7, while head 5, 4 stays as it is.
                QVERIFY2(QVector<int>({cell[along], cell[across]})
                             == QVector<int>({std::min(mark.along, nAfter - 1), std::min(mark.across, acrossAfter - 1)}),
                         qPrintable(QStringLiteral("%1 on %2, %3").arg(what).arg(cell[along]).arg(cell[across])));
                const double onAxis = horizontal ? place.x() : place.y();
                // Dividing the plane cell by the new copy length gives the copy. Going from 3
                // copies to 2, the anchor of copy 2 has no copy left and is expected on copy 0.
                QCOMPARE(int(std::floor(onAxis)) / nAfter, mark.copy < countAfter ? mark.copy : 0);
            }
        }
        QCOMPARE(*w->getEdxCells(), pointsKept ? placed : QList<QPoint>());
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    void pointsStayOnTheirCells_data()
    {
        QTest::addColumn<QVector<int>>("cells");
        QTest::addColumn<QStringList>("setup");
        QTest::addColumn<QString>("points");
        QTest::addColumn<QStringList>("changes");
        QTest::addColumn<bool>("onDemand");

        const QVector<int> plane = {200, 1, 150}, solid = {60, 4, 45};
        const QString vertical = QStringLiteral("edx line vertical");
        // Points are triples counted from 1, so "5 1 5" is plane cell (4, 4); the middle number
        // stays 1 because this plane is one cell deep in y.
        const QString four = QStringLiteral("edx points * 5 1 5 197 1 146 100 1 2 60 1 90");
        const QStringList exports = {"@export 37 * * false", "@export 100 * * false", "@export 200 * * false",
                                     "@export 100 * * true"};
        // The setup runs before the points are placed, and the changes follow one another on the
        // same window.
        struct Case
        {
            const char* name;
            QVector<int> cells;
            QStringList setup;
            QString points;
            QStringList changes;
        };
        const QList<Case> cases = {
            {"cell ratio both ways and back", plane, {}, vertical,
             {"content ratio * 2 1", "content ratio * 1 3", "content ratio * 1 1", "@resize 40 0"}},
            {"ratio dialog", plane, {}, four, {"@ratio 3 1", "@ratio close", "@ratio 1 2", "@ratio 1 2 ok"}},
            {"repeated twice, mirrored", plane, {"repeat horizontal 2 true"},
             QStringLiteral("edx points * 5 1 5 397 1 146"), {"@resize 60 -30", "@export 100 * * false", "content ratio * 2 1"}},
            {"repeated twice", plane, {"repeat horizontal 2 false"}, QStringLiteral("edx points * 5 1 5 397 1 146"),
             {"@resize 60 -30", "@export 37 * * false", "content ratio * 1 2"}},
            {"repeated three times, mirrored", plane, {"repeat vertical 3 true"},
             QStringLiteral("edx points * 5 1 5 197 1 440 20 1 300"), {"@resize -50 40", "@export 100 * * false"}},
            {"repeated three times", plane, {"repeat horizontal 3 false"},
             QStringLiteral("edx points * 5 1 5 590 1 146 300 1 20"), {"@export 200 * * false", "@resize -50 40"}},
            {"zoom within", plane, {"content zoom * 20 80 30 90 false"}, QStringLiteral("edx line horizontal"),
             {"@resize 50 0", "@export 100 * * false", "content ratio * 1 2"}},
            {"zoom left of the grid", plane, {"content zoom * -37 -26 1 20 false"}, QStringLiteral("edx line horizontal"),
             {"@export 100 * * false", "@export 200 * * false", "@resize 30 30"}},
            {"window resize", plane, {}, four, {"@resize 120 -80", "@resize -200 50"}},
            {"group exports", plane, {}, vertical, exports},
            {"slice change and back", solid, {}, QStringLiteral("edx points * 3 2 2 58 2 44 30 2 20"),
             {"3d next; 3d previous", "3d next; @export 100 * * true; 3d previous", "@export 37 * * false"}},
        };
        // Each case runs once with the step held in memory and once with it read on demand, as
        // scans and paints have to agree in both.
        for (const Case& c : cases)
            for (const bool onDemand : {false, true})
                QTest::addRow("%s, %s", c.name, onDemand ? "on demand" : "in memory")
                    << c.cells << c.setup << c.points << c.changes << onDemand;
    }

    void pointsStayOnTheirCells()
    {
        QFETCH(QVector<int>, cells);
        QFETCH(QStringList, setup);
        QFETCH(QString, points);
        QFETCH(QStringList, changes);
        QFETCH(bool, onDemand);

        const Cache::Limits saved = Cache::limits();
        // The limits are global to the process, so they are put back on each way out, including a
        // failed check.
        const auto restore = qScopeGuard([saved] { Cache::setLimits(saved); });
        const qint64 stepBytes = 4 * qint64(cells[0]) * cells[1] * cells[2];
        Cache::reset();
        // The second value is a share of the first, so their product is the wanted number of
        // bytes. A plane of 200 x 1 x 150 floats takes 120000 bytes: 60000 cannot hold one step
        // and force reading on demand, 960000 hold both steps.
        Cache::setLimits({1 << 22, double(onDemand ? stepBytes / 2 : stepBytes * 8) / (1 << 22), saved.uncompress});
        ImageWidget* w = openAndDrain(main, nativeSeries(cells[0], cells[1], cells[2]));
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        h->setExportRatio(1.0);
        CacheElement* e = Cache::getElement(h->getDataset(), 0);
        QVERIFY(e);
        // Makes sure the limits had the intended effect; without it both variants could run the
        // same way unnoticed.
        QCOMPARE(!e->isInMemory(), onDemand);
        e->release();

        // Repeats and zooms come before the points, since laying the plane out anew would take
        // points away.
        for (const QString& line : qAsConst(setup))
            QVERIFY2(runScriptLine(line), qPrintable(line));
        QVERIFY(drainLoaders());
        QVERIFY(runScriptLine(points));
        QVERIFY(drainLoaders());
        int repeated[3];
        h->getRepeatedDimensions(repeated);
        // The size of the plane in cells with its copies included, so two copies across of 200
        // columns give 400.
        const QPoint extent = h->planeCell(repeated[0], repeated[1], repeated[2]);
        // The label right of the plane, a few cells beyond its last column.
        Anchor* anchor = w->addAnchor(h->cellCentre(QPoint(2, 2)), h->planePixel(QPointF(extent.x() + 4.5, 2.5)));
        const QPointF headCell = anchor->headCell, labelCell = anchor->labelCell;
        QVERIFY(labelCell.x() > extent.x());

        const QList<QPoint> placed = *w->getEdxCells();
        QVERIFY(!placed.isEmpty());
        const QByteArray line = scan(QStringLiteral("line")), point = scan(QStringLiteral("point"));
        QVERIFY2(line.count('\n') > 2, line.constData());
        QVERIFY2(point.count('\n') > 2, point.constData());
        QVERIFY(sink->messages.isEmpty());
        checkPainted(w);
        // A failed check in the helper has returned only from the helper, so the test has to stop
        // here itself.
        if (QTest::currentTestFailed())
            return;
        const bool verticalLine = points == QLatin1String("edx line vertical");
        // Stays at -1 and unused unless the points form the vertical line, the only case where the
        // green column is measured.
        double shown = -1;
        if (verticalLine) {
            const QString file = out->filePath(QStringLiteral("shown.png"));
            QVERIFY(runScriptLine(QStringLiteral("group export %1 cur cur 100 * * false").arg(file)));
            shown = greenColumnOf(file);
            QVERIFY(shown > 0);
        }

        // Paints and layouts come between the pictures of an export.
        ProgressWidget::setClock(everyUpdateDueClock);
        // Each change starts from the view the one before left, yet is compared with the reference
        // taken before the first, so a small drift cannot build up unseen. The clock set above is
        // taken back in cleanup().
        for (const QString& what : qAsConst(changes)) {
            QVERIFY2(change(w, what), qPrintable(what));
            QCOMPARE(*w->getEdxCells(), placed);
            // Scanned once straight after the change, when loaders may still be at work, and again
            // after they have finished; both must equal the reference.
            QCOMPARE(scan(QStringLiteral("line")), line);
            QCOMPARE(scan(QStringLiteral("point")), point);
            QVERIFY(drainLoaders());
            QCOMPARE(scan(QStringLiteral("line")), line);
            checkPainted(w);
            if (QTest::currentTestFailed())
                return;
            // The anchor keeps its cells, its label beside the plane.
            QCOMPARE(anchor->headCell, headCell);
            // The label lies beyond the last column, so this also shows that a change does not
            // pull it onto the plane.
            QCOMPARE(anchor->labelCell, labelCell);
            QVERIFY(w->anchorPixel(anchor, true).x() > h->cellCentre(QPoint(extent.x() - 1, 2)).x());
            QVERIFY(w->anchorPixel(anchor, true).x() > w->anchorPixel(anchor, false).x());
            // A picture of the group at another size draws the line where it lies at that size.
            if (verticalLine && what.startsWith(QLatin1String("@export")) && what.endsWith(QLatin1String("false"))) {
                // Compared with the picture taken at 100 before the changes; a difference under
                // 0.02 is accepted because the pictures differ in size.
                const double drawn = greenColumnOf(lastPicture);
                QVERIFY2(qAbs(drawn - shown) < 0.02, qPrintable(QStringLiteral("%1: at %2, shown at %3").arg(what).arg(drawn).arg(shown)));
            }
        }
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }
};

// Supplies main() with an application object and runs the private slots. The class is declared in
// a source file, so its moc output has to be included after it.
QTEST_MAIN(TstPointsOnCells)
#include "tst_pointsoncells.moc"
