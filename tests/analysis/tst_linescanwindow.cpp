/*
 * Exercises line-scan windows through their public methods and through synthetic mouse events,
 * comparing curve samples, cell widgets and plot scales with values worked out from small
 * generated data sets. A test opens an image window on a fresh series, builds a line-scan window
 * from it, changes rows or settings and checks the result at once, or polls where the event loop
 * has to run first. The tests share one main window, a message sink and static hooks of the
 * line-scan classes, so cleanup() has to restore these between tests. Rows are held in QPointers
 * where a test checks whether they were deleted, moved or replaced.
 */
#include "cache.h"
#include "curveinfowidget.h"
#include "customqdoublespinbox.h"
#include "curvetablewidget.h"
#include "fixtures.h"
#include "globals.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "linescansmartcopywidget.h"
#include "linescanwidget.h"
#include "mainwindow.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "windowtesting.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_zoomer.h>
#include <qwt_scale_div.h>
#include <qwt_symbol.h>

#include <cmath>
#include <memory>

using namespace Fixtures;

using Samples = QList<QPointF>;
using Ranges = QList<QPair<int, int>>;

// Line-scan windows, their curve rows and the smart copy on fixture f (4 x 1 x 3 cells,
// value x + 4z + 100k at step k).
class TstLinescanWindow : public QObject
{
    Q_OBJECT

private:
    // Null until initTestCase() has started it. The same main window serves all the tests and is
    // put back to a known state by cleanup() rather than rebuilt.
    MainWindow* main = nullptr;
    // Holds the generated series. QTemporaryDir deletes the folder with this object, which is
    // after cleanupTestCase() has stopped the main window that opened the files.
    QTemporaryDir dir;
    // Number of the last folder handed out. openF() and openGrid() raise it before use, so the
    // first folder is "1" and no two series share a folder.
    int folders = 0;
    // Filled by startTestMainWindow() and collects the messages shown during a test. Tests that
    // count messages depend on cleanup() emptying it after the test before.
    std::unique_ptr<TestMessageSink> sink;

    // Writes fixture f into a folder of its own and opens its first file. The separate folder
    // matters because the file name is f_0.vtk each time: two windows open at once would otherwise
    // share, and overwrite, the same files. Returns null when the series could not be written,
    // which callers check with QVERIFY.
    ImageWidget* openF()
    {
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        const QString path = writeSeriesF(folder);
        return path.isEmpty() ? nullptr : openAndDrain(main, folder + QStringLiteral("/f_0.vtk"));
    }

    // nx x ny x nz cells, value x + 10y + 100z.
    ImageWidget* openGrid(int nx, int ny, int nz, int steps = 1)
    {
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        // The generator ignores the step, so with steps above 1 the steps of a grid hold equal
        // values. Cell (2, 1, 1) is 2 + 10 + 100 = 112 at each of them. Tests that need steps to
        // differ in value use openF() instead.
        const QString path = writeNativeSeries(
            folder, nx, ny, nz, [](int x, int y, int z, int) { return float(x + 10 * y + 100 * z); }, steps);
        return openAndDrain(main, path);
    }

    // Copies the points out of the row's Qwt curve, so the result stays usable after the row is
    // recomputed or deleted. A row without samples gives an empty list.
    static Samples samples(CurveInfoWidget* row)
    {
        Samples result;
        const QwtPlotCurve* curve = row->getCurve();
        for (size_t i = 0; i < curve->dataSize(); ++i)
            result.append(curve->sample(int(i)));
        return result;
    }

    // Distances come from single-precision cell sizes.
    static bool near(const Samples& a, const Samples& b)
    {
        // The sizes are compared first because the loop indexes both lists by the positions of a.
        if (a.size() != b.size())
            return false;
        // The tolerance is absolute near zero and relative for large values: around 0 a difference
        // of 0.00001 passes, around 200 one of about 0.002. The second list is the reference, so
        // the expected samples belong there.
        for (int i = 0; i < a.size(); ++i)
            if (std::abs(a[i].x() - b[i].x()) > 1e-5 * (1 + std::abs(b[i].x()))
                || std::abs(a[i].y() - b[i].y()) > 1e-5 * (1 + std::abs(b[i].y())))
                return false;
        return true;
    }

    // A window of the mode with one curve of window w (cells and steps 0-based).
    static LinescanWidget* scan(ImageWidget* w, int mode, int from, int to, int x1, int y1, int z1, int x2, int y2,
                                int z2)
    {
        // The window has no parent and is not owned by the caller. Tests keep it in a QPointer,
        // since it can delete itself, and closeLineScanWindows() removes what is left after the
        // test.
        auto* window = new LinescanWidget();
        // The mode is set before the curve is added because a row is computed in the mode of its
        // window.
        window->setMode(mode);
        ImageHandler* h = w->getImageHandler();
        window->addCurve(h->getDataset(), from, to, x1, y1, z1, x2, y2, z2, h, w);
        return window;
    }

    // Midpoint between the picture positions of cell (x, y, z) and of the cell one further along
    // all three axes. Raising all three indices means the caller need not know which two of them
    // the picture shows. A point in the middle of a cell, unlike one on its edge, cannot fall to a
    // neighbour through rounding.
    static QPointF centre(ImageWidget* w, int x, int y, int z)
    {
        const QPointF low = w->getImageHandler()->getPointCoordinates(x, y, z, true);
        const QPointF high = w->getImageHandler()->getPointCoordinates(x + 1, y + 1, z + 1, true);
        return (low + high) / 2;
    }

    // Goes through Qt's top-level widgets, as the windows opened by a menu action are not handed
    // to the test. Hidden windows are left out, so one that is closed but not yet deleted is not
    // counted. The order is that of Qt's list, so tests take an element by index only after
    // checking for, or expecting, a single window.
    static QList<LinescanWidget*> lineScanWindows()
    {
        QList<LinescanWidget*> result;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* window = qobject_cast<LinescanWidget*>(widget))
                if (window->isVisible())
                    result.append(window);
        return result;
    }

    // Windows take their rows (top-level widgets too) with them.
    static void closeLineScanWindows()
    {
        // Gathered first and deleted afterwards, since deleting a window changes the set of
        // top-level widgets. The QPointers turn null when an earlier deletion took a later entry
        // with it, as with a smart copy dialog that goes with its window; deleting null then does
        // nothing.
        QList<QPointer<QWidget>> windows;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<LinescanWidget*>(widget) || qobject_cast<CurveTableWidget*>(widget)
                || qobject_cast<LinescanSmartCopyWidget*>(widget))
                windows.append(widget);
        for (const QPointer<QWidget>& window : windows)
            delete window.data();
    }

    // A window of the mode with n rows of window w on a 4 x 3 x 2 grid of 2 steps, each with
    // settings of its own; every third one unticked.
    static LinescanWidget* manyRows(ImageWidget* w, int mode, int n)
    {
        auto* window = new LinescanWidget();
        window->setMode(mode);
        ImageHandler* h = w->getImageHandler();
        // The remainders spread the settings so that neighbouring rows differ and a widget showing
        // another row's settings is noticed. Row 5, for example, runs from step 1 to 1 and from
        // cell (1, 2, 1) to (2, 0, 0), counted from 0. With the loop below it gets the value 2.5
        // and, as 5 % 3 is 2, is unticked.
        for (int i = 0; i < n; ++i)
            window->addCurve(h->getDataset(), i % 2, 1, i % 4, i % 3, i % 2, 3 - i % 4, 2 - i % 3, 1 - i % 2, h, w);
        const QList<CurveInfoWidget*> rows = window->getWidgets();
        for (int i = 0; i < rows.size(); ++i) {
            rows[i]->setValue(0.5f * float(i));
            if (i % 3 == 2)
                rows[i]->setActive(false);
        }
        return window;
    }

    // Its maximum stays 0 until the rows area has been laid out, so tests wait for it to grow
    // before they scroll.
    static QScrollBar* scrollBar(LinescanWidget* window)
    {
        return window->rowsScrollArea()->verticalScrollBar();
    }

    // A cell is a container whose layout holds the actual box, label or spin box as its first
    // item. Null comes back when the row has no cells, which is the case out of view, or when the
    // cell holds nothing; qobject_cast passes that null on, so callers check the result once after
    // the cast.
    static QWidget* content(LinescanWidget* window, CurveInfoWidget* row, int column)
    {
        QWidget* cell = window->cell(row, column);
        return cell && cell->layout() && cell->layout()->itemAt(0) ? cell->layout()->itemAt(0)->widget() : nullptr;
    }

    // What the widgets of a row in view show against the row's settings; empty when they agree.
    static QString settingsFault(LinescanWidget* window, CurveInfoWidget* row)
    {
        // Each cast also checks the type of the widget in the column, so a wrong widget is
        // reported in the same way as a missing one.
        auto* show = qobject_cast<QCheckBox*>(content(window, row, CurveInfoWidget::Show));
        auto* name = qobject_cast<QLabel*>(content(window, row, CurveInfoWidget::Name));
        auto* value = qobject_cast<CustomQDoubleSpinBox*>(content(window, row, CurveInfoWidget::Value));
        if (!show || !name || !value)
            return QStringLiteral("widgets missing");
        if (show->isChecked() != row->isActive())
            return QStringLiteral("Show box");
        if (name->text() != row->getName())
            return QStringLiteral("name %1").arg(name->text());
        // The row holds a float and the spin box a double. Narrowing the double first keeps the
        // comparison exact, where widening the float could show a difference in the last digits.
        if (float(value->value()) != row->getValue())
            return QStringLiteral("Value %1 against %2").arg(value->value()).arg(double(row->getValue()));
        // Laid out in the order of the columns from FromTime on: from and to step, then from and
        // to for x, y and z in turn. That is why getStart() fills entries 2, 4 and 6 and getEnd()
        // fills 3, 5 and 7, and why entry k can be compared with column FromTime + k.
        int settings[8];
        row->getTimesteps(&settings[0], &settings[1]);
        row->getStart(&settings[2], &settings[4], &settings[6]);
        row->getEnd(&settings[3], &settings[5], &settings[7]);
        for (int k = 0; k < 8; ++k) {
            auto* spin = qobject_cast<QSpinBox*>(content(window, row, CurveInfoWidget::FromTime + k));
            // The spin boxes and these getters both count cells and steps from 1, so they compare
            // directly, unlike the 0-based arguments of addCurve().
            if (!spin || spin->value() != settings[k])
                return QStringLiteral("column %1 shows %2, the row holds %3")
                    .arg(k + 2)
                    .arg(spin ? spin->value() : -1)
                    .arg(settings[k]);
        }
        return QString();
    }

    // Where the cells of the rows in view sit against the header: each column under its
    // header label, each row at its index times the row height below the header, the last
    // row at the foot of the rows area. Empty when all agree.
    static QString placeFault(LinescanWidget* window)
    {
        const QList<CurveInfoWidget*> rows = window->getWidgets();
        // QRect::bottom() is the last pixel row inside the rectangle, so one is added to get the
        // first pixel below the header. The same holds for the foot of the last row further down.
        const int top = window->headerLabel(0)->geometry().bottom() + 1;
        int shown = 0;
        for (int i = 0; i < rows.size(); ++i) {
            // Rows out of view have no cells and are skipped, but they still count in the index.
            // The first row in view at index 30 must therefore sit 30 row heights below the
            // header, which proves that the space of the skipped rows is kept.
            if (!window->cell(rows[i], 0))
                continue;
            ++shown;
            const int height = window->cell(rows[i], 0)->height();
            for (int c = 0; c < CurveInfoWidget::columnCount; ++c) {
                const QWidget* cell = window->cell(rows[i], c);
                const QLabel* header = window->headerLabel(c);
                // isVisibleTo() asks whether the widget would show if the window did, so the
                // comparison also holds while the window itself is not on the screen.
                if (cell->isVisibleTo(window) != header->isVisibleTo(window))
                    return QStringLiteral("row %1 column %2 shown unlike its header").arg(i).arg(c);
                if (!header->isVisibleTo(window))
                    continue;
                if (cell->x() != header->x() || cell->width() != header->width())
                    return QStringLiteral("row %1 column %2 at x %3 width %4, header at %5 width %6")
                        .arg(i)
                        .arg(c)
                        .arg(cell->x())
                        .arg(cell->width())
                        .arg(header->x())
                        .arg(header->width());
                if (cell->y() != top + i * height)
                    return QStringLiteral("row %1 column %2 at y %3, not %4").arg(i).arg(c).arg(cell->y()).arg(
                        top + i * height);
            }
            // Reached only when the last row is in view. Its cells have to end exactly where the
            // bottom margin of the rows area begins; a gap or an overlap would mean that the
            // height reserved for all rows does not match their number.
            if (i == rows.size() - 1) {
                QWidget* inner = window->rowsScrollArea()->widget();
                const int foot = inner->height() - inner->layout()->contentsMargins().bottom();
                if (window->cell(rows[i], 0)->geometry().bottom() + 1 != foot)
                    return QStringLiteral("last row ends at %1, the rows area at %2")
                        .arg(window->cell(rows[i], 0)->geometry().bottom() + 1)
                        .arg(foot);
            }
        }
        // Finding no cells at all counts as a fault, otherwise an empty view would pass unnoticed.
        return shown > 0 ? QString() : QStringLiteral("no row in view");
    }

    // Shows how many rows own widgets at the moment. Looking at column 0 is enough, as a row gets
    // and loses its cells together.
    static int rowsWithCells(LinescanWidget* window)
    {
        int count = 0;
        for (CurveInfoWidget* row : window->getWidgets())
            count += window->cell(row, 0) ? 1 : 0;
        return count;
    }

    // Presses a cell and moves it far enough to start dragging its row.
    static void dragCell(QWidget* cell)
    {
        // The move goes two pixels beyond Qt's start distance, so the cell must take it for a drag
        // and not for an unsteady click. With a distance of 10 it runs from (5, 5) to (17, 5).
        const QPoint start(5, 5);
        QMouseEvent press(QEvent::MouseButtonPress, start, cell->mapToGlobal(start), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(cell, &press);
        const QPoint end = start + QPoint(QApplication::startDragDistance() + 2, 0);
        // Follows Qt's convention for moves: no button caused the event, while the left one is
        // listed as held down.
        QMouseEvent move(QEvent::MouseMove, end, cell->mapToGlobal(end), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        // sendEvent() delivers at once. With LinescanWidget::dragRunner set, the whole drag
        // including the drop is over when this returns, and the caller can check the rows right
        // away.
        QCoreApplication::sendEvent(cell, &move);
    }

private slots:
    // Runs once before all tests. The environment has to be set up before the main window is
    // created.
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    // Qt Test runs this after each test, also after one that stopped at a failed check, so a test
    // may leave its windows and hooks behind.
    void cleanup()
    {
        // The line-scan windows go before the main window is reset, so the reset finds none of
        // their rows still attached to an image window.
        closeLineScanWindows();
        // The hooks are static and the lambdas put there capture local variables of the test by
        // reference. Left in place, they would refer to variables that no longer exist.
        LinescanWidget::dragRunner = nullptr;
        LinescanWidget::colorChooser = nullptr;
        QVERIFY(resetTestMainWindow(main));
        Globals::setDrawMode(Globals::ZoomAndMove);
        sink->messages.clear();
        // A row gives its colour back when it is deleted. An entry left here means that a row
        // outlived its window, and would also shift the colours that the next test expects.
        QVERIFY(CurveInfoWidget::usedColors.isEmpty());
    }

    // The y values follow from x + 4z + 100k: cell (1, 0, 1) holds 1 + 4 = 5 at step 0 and 105 and
    // 205 at the next two. The steps lie 0.5 s apart, which gives the x values 0, 0.5 and 1 of
    // mode 1.
    void rowSamples_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("steps");
        QTest::addColumn<QList<int>>("cells");
        QTest::addColumn<double>("value");
        QTest::addColumn<Samples>("expected");
        const QList<int> line = {0, 0, 0, 3, 0, 0};
        QTest::newRow("line") << 0 << QList<int>{0, 0} << line << 0.0
                              << Samples{{0, 0}, {1, 1}, {2, 2}, {3, 3}};
        QTest::newRow("line of one cell") << 0 << QList<int>{0, 0} << QList<int>{0, 0, 0, 0, 0, 0} << 0.0
                                          << Samples{{0, 0}};
        QTest::newRow("line at a later step") << 0 << QList<int>{2, 2} << line << 0.0
                                              << Samples{{0, 200}, {1, 201}, {2, 202}, {3, 203}};
        QTest::newRow("point over time") << 1 << QList<int>{0, 2} << QList<int>{1, 0, 1, 1, 0, 1} << 0.0
                                         << Samples{{0, 5}, {0.5, 105}, {1, 205}};
        // Reversed steps give the samples in rising time all the same.
        QTest::newRow("point, steps reversed") << 1 << QList<int>{2, 0} << QList<int>{1, 0, 1, 1, 0, 1} << 0.0
                                               << Samples{{0, 5}, {0.5, 105}, {1, 205}};
        // In mode 2 a sample is the time against the distance along the line at which the value is
        // met. At step 0 the line holds 0, 1, 2, 3, so 1.5 lies half-way between the second and
        // third cell, at distance 1.5. The later steps start at 100 and 200 and add no sample.
        QTest::newRow("value") << 2 << QList<int>{0, 2} << line << 1.5 << Samples{{0, 1.5}};
        // At step 1 the line holds 100 to 103, so the value sits on the start cell itself:
        // distance 0 at 0.5 s.
        QTest::newRow("value held by the start cell") << 2 << QList<int>{0, 2} << line << 100.0 << Samples{{0.5, 0}};
    }

    void rowSamples()
    {
        QFETCH(int, mode);
        QFETCH(QList<int>, steps);
        QFETCH(QList<int>, cells);
        QFETCH(double, value);
        QFETCH(Samples, expected);
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> window =
            scan(w, mode, steps[0], steps[1], cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]);
        QCOMPARE(window->getWidgets().size(), 1);
        CurveInfoWidget* row = window->getWidgets().first();
        // Set in each mode, although only the value rows depend on it; the expected samples of the
        // others show that it leaves them alone.
        row->setValue(float(value));
        QVERIFY2(near(samples(row), expected), qPrintable(QStringLiteral("%1 samples").arg(samples(row).size())));
    }

    void nonZeros()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, 3, 0, 2, 0, 0, 0, 3, 0, 0);
        const Samples found = samples(window->getWidgets().first());
        // Three steps of four cells make twelve values, and the single zero is cell 0 at step 0.
        // Eleven remain, as time against value: the first is cell 1 at 0 s and the last is cell 3
        // at 1 s with 203.
        QCOMPARE(found.size(), 11);
        for (const QPointF& p : found)
            QVERIFY(p.y() != 0);
        QCOMPARE(found.first(), QPointF(0, 1));
        QCOMPARE(found.last(), QPointF(1, 203));
    }

    // An unticked row takes new settings without reading any data, and catches up in one go when
    // it is ticked again. The evaluation counter of the image handler is what tells the two apart.
    void hiddenRowComputesNothing()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        CurveInfoWidget* row = window->getWidgets().first();
        ImageHandler* h = w->getImageHandler();
        row->setActive(false);
        QVERIFY(!row->getCurve()->isVisible());
        const long long before = h->getEvaluationCount();
        // setEnd() counts cells from 1 and setTimesteps() counts steps from 0. The line therefore
        // ends at cell index 2 of step 1, which gives the three samples 100, 101 and 102 below.
        row->setEnd(3, 1, 1);
        row->setTimesteps(1, 1);
        QCOMPARE(h->getEvaluationCount(), before);
        row->setActive(true);
        QVERIFY(h->getEvaluationCount() > before);
        QVERIFY(row->getCurve()->isVisible());
        QVERIFY(near(samples(row), Samples({{0, 100}, {1, 101}, {2, 102}})));
    }

    // Depends on no pool colour being in use at the start, which cleanup() verifies. The first 19
    // rows then take the pool in order, and the twentieth gets an opaque colour from outside it.
    void colours()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        QCOMPARE(CurveInfoWidget::defaultColors.size(), 19);
        CurveInfoWidget* first = window->getWidgets().first();
        for (int i = 1; i < 20; ++i)
            window->copyCurveInfoWidget(first);
        const QList<CurveInfoWidget*> rows = window->getWidgets();
        QCOMPARE(rows.size(), 20);
        for (int i = 0; i < 19; ++i)
            QCOMPARE(rows[i]->getColor(), CurveInfoWidget::defaultColors[i]);
        QVERIFY(!CurveInfoWidget::defaultColors.contains(rows[19]->getColor()));
        QCOMPARE(rows[19]->getColor().alpha(), 255);
        // A freed pool colour goes to the next row.
        window->closeCurveInfoWidget(rows[4]);
        window->copyCurveInfoWidget(first);
        QCOMPARE(window->getWidgets().last()->getColor(), CurveInfoWidget::defaultColors[4]);
        // A copy shows the same curve.
        QCOMPARE(samples(window->getWidgets().last()), samples(first));
    }

    // The hidden columns are counted from 0. A line needs no To Time (3), a point needs no end
    // cell (5, 7 and 9), and Value (10) shows in mode 2 alone, which uses every column.
    void columnsByMode_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QList<int>>("hidden");
        QTest::newRow("line") << 0 << QList<int>{3, 10};
        QTest::newRow("point") << 1 << QList<int>{5, 7, 9, 10};
        QTest::newRow("value") << 2 << QList<int>{};
        QTest::newRow("non-zero") << 3 << QList<int>{10};
    }

    void columnsByMode()
    {
        QFETCH(int, mode);
        QFETCH(QList<int>, hidden);
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, mode, 0, 0, 0, 0, 0, 1, 0, 0);
        CurveInfoWidget* row = window->getWidgets().first();
        // The rows come into view from the event loop.
        QTRY_VERIFY_WITH_TIMEOUT(window->cell(row, 0)->isVisibleTo(window), hangLimitMs);
        for (int c = 0; c < CurveInfoWidget::columnCount; ++c) {
            QCOMPARE(window->headerLabel(c)->isVisibleTo(window), !hidden.contains(c));
            QCOMPARE(window->cell(row, c)->isVisibleTo(window), !hidden.contains(c));
        }
        // Where the matching To column is hidden, the header loses its "From".
        QCOMPARE(window->headerLabel(2)->text(), mode == 0 ? QStringLiteral("Time") : QStringLiteral("From Time"));
        QCOMPARE(window->headerLabel(4)->text(), mode == 1 ? QStringLiteral("X") : QStringLiteral("From X"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Value graph"));
    }

    // The pen width of the window applies to rows present and to rows added later, so each half
    // sets it first and copies a row afterwards. In mode 3 the width shows as the size of the
    // marker, with no line drawn; in mode 0 it is the width of the pen, with no marker.
    void largeLines()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> markers = scan(w, 3, 0, 2, 0, 0, 0, 3, 0, 0);
        QCOMPARE(markers->getWidgets().first()->getCurve()->symbol()->size(), QSize(3, 3));
        markers->penWidthLarge();
        markers->copyCurveInfoWidget(markers->getWidgets().first());
        for (CurveInfoWidget* row : markers->getWidgets()) {
            QCOMPARE(row->getCurve()->symbol()->size(), QSize(12, 12));
            QCOMPARE(row->getCurve()->symbol()->style(), QwtSymbol::XCross);
            QCOMPARE(row->getCurve()->style(), QwtPlotCurve::NoCurve);
        }
        QPointer<LinescanWidget> lines = scan(w, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        lines->penWidthLarge();
        lines->copyCurveInfoWidget(lines->getWidgets().first());
        for (CurveInfoWidget* row : lines->getWidgets()) {
            QCOMPARE(row->getCurve()->pen().widthF(), 4.0);
            QVERIFY(!row->getCurve()->symbol());
        }
        lines->penWidthMedium();
        QCOMPARE(lines->getWidgets().first()->getCurve()->pen().widthF(), 2.5);
    }

    // The row is gone as soon as the click returns, whereas the window follows from the event
    // loop. That is why the first is checked directly and the second is waited for.
    void closingTheOnlyRowDeletesTheWindow()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        QPointer<CurveInfoWidget> row = window->getWidgets().first();
        qobject_cast<QPushButton*>(row->columnWidget(CurveInfoWidget::Close))->click();
        QVERIFY(row.isNull());
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), hangLimitMs);
    }

    void dragging()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> first = scan(w, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        QPointer<LinescanWidget> second = scan(w, 1, 0, 2, 1, 0, 1, 1, 0, 1);
        QPointer<CurveInfoWidget> moved = first->getWidgets().first();
        // Stands in for the real drag, which would block in a loop of its own until the mouse
        // button is released. Calling dropRow() here plays the part of the target window.
        LinescanWidget::dragRunner = [&](QDrag*, CurveInfoWidget* row) { second->dropRow(row); };
        dragCell(first->cell(moved, 1));
        QVERIFY(first && second && moved);
        // A window emptied by a drag is still there afterwards, unlike one whose last row is
        // closed.
        QVERIFY(first->getWidgets().isEmpty());
        QCOMPARE(second->getWidgets().size(), 2);
        QCOMPARE(second->getWidgets().last(), moved.data());
        // It takes the window's mode and is recomputed: the value of its start cell over its
        // one step.
        QCOMPARE(moved->getMode(), 1);
        QCOMPARE(samples(moved), Samples({{0, 0}}));

        // On its own window the row moves last.
        QPointer<CurveInfoWidget> firstRow = second->getWidgets().first();
        LinescanWidget::dragRunner = [&](QDrag*, CurveInfoWidget* row) { second->dropRow(row); };
        dragCell(second->cell(firstRow, 1));
        QCOMPARE(second->getWidgets(), QList<CurveInfoWidget*>({moved.data(), firstRow.data()}));

        // Dropped outside every window, the row goes.
        LinescanWidget::dragRunner = [](QDrag*, CurveInfoWidget*) {};
        dragCell(second->cell(moved, 0));
        QVERIFY(moved.isNull());
        QCOMPARE(second->getWidgets(), QList<CurveInfoWidget*>({firstRow.data()}));
        QVERIFY(first && second);
    }

    void doublePressChoosesColour()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        CurveInfoWidget* row = window->getWidgets().first();
        const QColor before = row->getColor();
        QColor answer;
        // Returns the answer only if it is asked with the row's present colour as the start. An
        // invalid QColor stands for a cancelled dialog, and the answer is captured by reference so
        // that the second round can give a real colour.
        LinescanWidget::colorChooser = [&](const QColor& start) { return start == before ? answer : QColor(); };
        QWidget* cell = window->cell(row, 1);
        auto press = [cell] {
            QMouseEvent event(QEvent::MouseButtonPress, QPoint(3, 3), cell->mapToGlobal(QPoint(3, 3)), Qt::LeftButton,
                              Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(cell, &event);
        };
        press();
        press(); // cancelled: nothing changes
        QCOMPARE(row->getColor(), before);
        answer = QColor(10, 20, 30);
        // The same pair of presses again, now with a valid answer. The colour must reach the row,
        // the pen of its curve and the background of its cell.
        press();
        press();
        QCOMPARE(row->getColor(), QColor(10, 20, 30));
        QCOMPARE(row->getCurve()->pen().color(), QColor(10, 20, 30));
        QCOMPARE(cell->palette().color(QPalette::Window), QColor(10, 20, 30));
    }

    // One window holds curves of two image windows. Removing one of these closes it, and the user
    // must be told once, although two of its rows belong to the removed image.
    void removedImageWindowClosesOnce()
    {
        ImageWidget* a = openF();
        ImageWidget* b = openF();
        QVERIFY(a && b);
        // The star addresses both image windows. Three points give two lines in each, from the
        // first to the second and from the second to the third, hence the four rows below.
        QVERIFY(runScriptLine("edx points * 1 1 1 4 1 1 4 1 3"));
        QVERIFY(ToolHooks::run(ToolHooks::action(56)));
        const QList<LinescanWidget*> windows = lineScanWindows();
        QCOMPARE(windows.size(), 1);
        QPointer<LinescanWidget> window = windows.first();
        QCOMPARE(window->getWidgets().size(), 4);
        QVERIFY(runScriptLine(QStringLiteral("window remove %1").arg(a->getID())));
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull(), hangLimitMs);
        int boxes = 0;
        // Other messages may turn up in the sink, so only those with this title are counted.
        for (const TestMessageSink::Message& m : sink->messages)
            if (m.title == QLatin1String("Virtual EDX Window")) {
                QCOMPARE(m.text, QStringLiteral("Parent dataset has been closed, i must leave now ;-)"));
                ++boxes;
            }
        QCOMPARE(boxes, 1);
    }

    void menuLineScans()
    {
        ImageWidget* a = openF();
        QVERIFY(a);
        QVERIFY(runScriptLine(QStringLiteral("edx points %1 1 1 1 4 1 1 4 1 3").arg(a->getID())));
        // Recording shows that the menu action writes the matching script command and no other
        // line. It is stopped before the console, a local variable, goes out of scope.
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        QVERIFY(ToolHooks::run(ToolHooks::action(56)));
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(console.lines, QStringList("edx show line"));
        QList<LinescanWidget*> windows = lineScanWindows();
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first()->getWidgets().size(), 2);
        // The second line runs from the second point to the third, that is along z at cell x 3.
        // The values 3, 3 + 4 and 3 + 8 follow from the fixture.
        QVERIFY(near(samples(windows.first()->getWidgets().at(1)), Samples({{0, 3}, {1, 7}, {2, 11}})));
        // The curves do not move the points they came from.
        QCOMPARE(a->getEdxCells()->size(), 3);
        closeLineScanWindows();

        ImageWidget* b = openF();
        QVERIFY(b);
        QVERIFY(runScriptLine(QStringLiteral("edx points %1 2 1 1").arg(b->getID())));
        QVERIFY(ToolHooks::run(ToolHooks::action(57)));
        windows = lineScanWindows();
        // Action 57 makes one curve for each point and not one for each pair of neighbours, so the
        // single point of b also gets its row.
        QCOMPARE(windows.size(), 1);
        // Three points of a, one of b, one curve each over time.
        QCOMPARE(windows.first()->getWidgets().size(), 4);
        QCOMPARE(windows.first()->getMode(), 1);
    }

    void reloadKeepsOrderAndColours()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QVERIFY(runScriptLine("edx points * 1 1 1 4 1 1 4 1 3"));
        QVERIFY(ToolHooks::run(ToolHooks::action(56)));
        QPointer<LinescanWidget> window = lineScanWindows().value(0);
        QVERIFY(window);
        // The copy and the colour set by hand make the rows differ from what the menu action alone
        // would produce. A reload that rebuilt them from the points would lose both.
        window->copyCurveInfoWidget(window->getWidgets().first());
        window->getWidgets().first()->setColor(QColor(1, 2, 3));
        // Pointers, colours and samples are saved before the reload, because the old rows are
        // deleted by it. The QPointers show that they really went.
        QList<QPointer<CurveInfoWidget>> before;
        QList<QColor> colours;
        QList<Samples> curves;
        for (CurveInfoWidget* row : window->getWidgets()) {
            before.append(row);
            colours.append(row->getColor());
            curves.append(samples(row));
        }
        // Resetting the time steps makes the open line-scan windows reload their curves.
        main->resetTimestepsSlot();
        QVERIFY(window);
        const QList<CurveInfoWidget*> after = window->getWidgets();
        QCOMPARE(after.size(), before.size());
        // The rows were replaced by recomputed copies.
        for (const QPointer<CurveInfoWidget>& old : before)
            QVERIFY(old.isNull());
        for (int i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i]->getColor(), colours[i]);
            QCOMPARE(samples(after[i]), curves[i]);
        }
    }

    void tableTitles()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, 0, 0, 0, 0, 0, 0, 1, 0, 0);
        window->copyCurveInfoWidget(window->getWidgets().first());
        window->getWidgets().last()->setActive(false);
        window->exportTableSlot();
        CurveTableWidget* table = nullptr;
        // The slot returns nothing, so the table is looked up among the top-level widgets. Tables
        // of earlier tests are gone by then, as cleanup() deletes them.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<CurveTableWidget*>(widget))
                table = found;
        QVERIFY(table);
        QVERIFY(table->isVisible());
        QString text;
        QVERIFY(table->doExport(QString(), false, 0, &text));
        // The unticked copy is left out.
        QCOMPARE(text, QStringLiteral("#X: [1] f_0.vtk (conc) [0s], Y: [1] f_0.vtk (conc) [0s],\n0, 0,\n1, 1,\n"));
    }

    // A scan that runs out of memory leaves its row without samples: the table lists none of
    // the step before under the title of the step asked for, and the other rows as they are.
    void tableAfterAScanThatRanOut()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        window->copyCurveInfoWidget(window->getWidgets().first());
        CurveInfoWidget* failed = window->getWidgets().last();
        // Loading must be over before the cache is emptied, otherwise a loader still running could
        // put a step back and the scan would succeed.
        QVERIFY(drainLoaders());
        sink->messages.clear();
        // Steps read for the picture would be scanned without a read.
        Cache::reset();
        // Makes reads fail as if memory had run out. The guard below takes the hook away even when
        // a QVERIFY leaves the function early.
        Cache::readCheck = [] { return false; };
        const auto restore = qScopeGuard([] { Cache::readCheck = nullptr; });
        // Asks for the second step, counted from 0, which has to be read again after the reset.
        // The hook is lifted straight afterwards, so the export runs under normal conditions.
        failed->setTimesteps(1, 1);
        Cache::readCheck = nullptr;
        QVERIFY(failed->ranOutOfMemory());
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Not enough memory"));

        window->exportTableSlot();
        CurveTableWidget* table = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<CurveTableWidget*>(widget))
                table = found;
        QVERIFY(table);
        QString text;
        QVERIFY(table->doExport(QString(), false, 0, &text));
        // The failed row keeps its two columns, titled with the step asked for (0.5 s), but with
        // empty fields. The first row still sets the number of lines to four.
        QCOMPARE(text, QStringLiteral("#X: [1] f_0.vtk (conc) [0s], Y: [1] f_0.vtk (conc) [0s], "
                                      "X: [1] f_0.vtk (conc) [0.5s], Y: [1] f_0.vtk (conc) [0.5s],\n"
                                      "0, 0, , ,\n1, 1, , ,\n2, 2, , ,\n3, 3, , ,\n"));
    }

    void pointsOutsideTheData()
    {
        ImageWidget* w = openF();
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        // With no window given and a point outside the data, the call returns null, shows one
        // message and opens nothing.
        QVERIFY(!h->showLineScan(QPointF(-50, -50), centre(w, 1, 0, 1), 0, w, nullptr, -1, 0));
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.at(0).title, QStringLiteral("Invalid coordinates"));
        QCOMPARE(sink->messages.at(0).text, QStringLiteral("Generating the linescan was impossible because at least "
                                                           "one coordinate lay outside of the dataset."));
        QVERIFY(lineScanWindows().isEmpty());
        // A window given is handed back unchanged.
        QPointer<LinescanWidget> window = h->showLineScan(centre(w, 0, 0, 0), centre(w, 3, 0, 0), 0, w, nullptr, -1, 0);
        QVERIFY(window);
        // Here only the second point lies outside. The window passed in comes back with its single
        // row, so a caller can go on using the returned pointer.
        QCOMPARE(h->showLineScan(centre(w, 0, 0, 0), QPointF(1e6, 1e6), 0, w, window, -1, 0), window.data());
        QCOMPARE(window->getWidgets().size(), 1);
    }

    // A copy made after its image window went keeps the name of the row it came from.
    void copyOfAnOrphanKeepsItsName()
    {
        ImageWidget* w = openF();
        ImageWidget* other = openF();
        QVERIFY(w && other);
        QPointer<LinescanWidget> window = scan(w, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        QPointer<LinescanWidget> keeper = scan(other, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        CurveInfoWidget* row = window->getWidgets().first();
        // Read while the image window still exists, since the row has nothing left to derive the
        // name from later.
        const QString name = row->getName();
        // Dragged into a window of another image window, it stays when its own goes.
        window->removeCurveInfoWidget(row);
        // Taking the row out and dropping it elsewhere are the two halves of a drag, done here
        // without the mouse. Between the two calls the row belongs to no window.
        keeper->dropRow(row);
        QVERIFY(runScriptLine(QStringLiteral("window remove %1").arg(w->getID())));
        QVERIFY(keeper);
        QVERIFY(!row->getImageWidget());
        keeper->copyCurveInfoWidget(row);
        QCOMPARE(keeper->getWidgets().last()->getName(), name);
        // The copy is computed anew and gives the full line, although the image window of the row
        // is gone.
        QVERIFY(near(samples(keeper->getWidgets().last()), Samples({{0, 0}, {1, 1}, {2, 2}, {3, 3}})));
    }

    void scrolledRows_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<int>("laterMode");
        QTest::addColumn<QList<int>>("hidden");
        QTest::newRow("line") << 0 << 0 << QList<int>{3, 10};
        QTest::newRow("value, then point") << 2 << 1 << QList<int>{5, 7, 9, 10};
        QTest::newRow("point, then non-zero") << 1 << 3 << QList<int>{10};
        QTest::newRow("non-zero, then value") << 3 << 2 << QList<int>{};
    }

    // Only rows in view have widgets; rows scrolled into view show their own settings under
    // the header, with the columns of the window's mode at the time.
    void scrolledRows()
    {
        QFETCH(int, mode);
        QFETCH(int, laterMode);
        QFETCH(QList<int>, hidden);
        ImageWidget* w = openGrid(4, 3, 2, 2);
        QVERIFY(w);
        // Many more rows than fit the area, so that the first and the last cannot be in view
        // together. The limit n / 3 leaves room for different screen and font sizes.
        const int n = 60;
        QPointer<LinescanWidget> window = manyRows(w, mode, n);
        QList<CurveInfoWidget*> rows = window->getWidgets();
        QCOMPARE(rows.size(), n);
        QScrollBar* bar = scrollBar(window);
        // The scroll range comes from the layout, which needs the event loop. Scrolling earlier
        // would stay at 0.
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, hangLimitMs);
        QVERIFY(window->cell(rows.first(), 0));
        QVERIFY(!window->cell(rows.last(), 0));
        QVERIFY2(rowsWithCells(window) < n / 3, qPrintable(QString::number(rowsWithCells(window))));
        QTRY_COMPARE_WITH_TIMEOUT(placeFault(window), QString(), hangLimitMs);

        // Changed while the last rows have no widgets. Their cells are made only by the scroll on
        // the next line and must already follow the new mode.
        window->setMode(laterMode);
        bar->setValue(bar->maximum());
        QVERIFY(!window->cell(rows.first(), 0));
        QVERIFY(window->cell(rows.last(), 0));
        QVERIFY(rowsWithCells(window) < n / 3);
        for (CurveInfoWidget* row : rows) {
            if (!window->cell(row, 0))
                continue;
            QCOMPARE(settingsFault(window, row), QString());
            for (int c = 0; c < CurveInfoWidget::columnCount; ++c)
                QCOMPARE(window->cell(row, c)->isVisibleTo(window), !hidden.contains(c));
        }
        QTRY_COMPARE_WITH_TIMEOUT(placeFault(window), QString(), hangLimitMs);

        // Half-way down, and after the first row in view is closed, the rows below move up.
        bar->setValue(bar->maximum() / 2);
        QTRY_COMPARE_WITH_TIMEOUT(placeFault(window), QString(), hangLimitMs);
        CurveInfoWidget* closed = nullptr;
        // The rows are in display order, so the first hit is the topmost one with cells.
        for (CurveInfoWidget* row : rows)
            if (!closed && window->cell(row, 0))
                closed = row;
        QVERIFY(closed);
        window->closeCurveInfoWidget(closed);
        // Fetched again, since the old list still holds the closed row.
        rows = window->getWidgets();
        QCOMPARE(rows.size(), n - 1);
        QTRY_COMPARE_WITH_TIMEOUT(placeFault(window), QString(), hangLimitMs);
        for (CurveInfoWidget* row : rows)
            if (window->cell(row, 0))
                QCOMPARE(settingsFault(window, row), QString());

        // Rows replaced by a reload are in view again.
        bar->setValue(0);
        // A reload replaces the rows, so the pointers held so far must not be used again. The new
        // first row has its cells at once; only the final placing is waited for.
        window->reloadCurves();
        rows = window->getWidgets();
        QCOMPARE(rows.size(), n - 1);
        QVERIFY(window->cell(rows.first(), 0));
        QCOMPARE(settingsFault(window, rows.first()), QString());
        QTRY_COMPARE_WITH_TIMEOUT(placeFault(window), QString(), hangLimitMs);
    }

    // What is changed in a row's widgets stays with the row when its widgets go and come back,
    // and what is set on a row out of view shows when it comes into view.
    void settingsOutlastTheWidgets()
    {
        ImageWidget* w = openGrid(4, 3, 2, 2);
        QVERIFY(w);
        QPointer<LinescanWidget> window = manyRows(w, 0, 40);
        const QList<CurveInfoWidget*> rows = window->getWidgets();
        CurveInfoWidget* last = rows.last();
        QScrollBar* bar = scrollBar(window);
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, hangLimitMs);
        bar->setValue(bar->maximum());
        QVERIFY(window->cell(last, 0));

        ImageHandler* h = w->getImageHandler();
        // These pointers are good only while the row stays in view. After scrolling away and back
        // they are looked up again.
        auto* fromX = qobject_cast<QSpinBox*>(content(window, last, CurveInfoWidget::FromX));
        auto* toZ = qobject_cast<QSpinBox*>(content(window, last, CurveInfoWidget::ToZ));
        auto* fromTime = qobject_cast<QSpinBox*>(content(window, last, CurveInfoWidget::FromTime));
        QVERIFY(fromX && toZ && fromTime);
        // Row 39 starts at cell x 3 and step 1 counted from 0, which the boxes show as 4 and 2.
        // Its To Z goes from 1 to 2, so the line is recomputed.
        fromX->setValue(4);
        toZ->setValue(2);
        fromTime->setValue(2);
        int x, y, z, tx, ty, tz;
        last->getStart(&x, &y, &z);
        last->getEnd(&tx, &ty, &tz);
        QCOMPARE(x, 4);
        QCOMPARE(tz, 2);
        // The row counts cells from 1 and getScanLine() from 0, hence the subtractions. The last
        // argument is the step, also from 0, so the 2 in the Time box becomes 1. The flat list
        // alternates distance and value, which the loop pairs up.
        QList<double> flat = h->getScanLine(x - 1, y - 1, z - 1, tx - 1, ty - 1, tz - 1, 1);
        Samples expected;
        for (int i = 0; i + 1 < flat.size(); i += 2)
            expected.append(QPointF(flat[i], flat[i + 1]));
        QVERIFY(!expected.isEmpty());
        QCOMPARE(samples(last), expected);
        auto* value = qobject_cast<CustomQDoubleSpinBox*>(content(window, last, CurveInfoWidget::Value));
        value->setText(QStringLiteral("2.5"));
        QCOMPARE(last->getValue(), 2.5f);
        // Text that is no number leaves the 2.5 in the row. It is left standing on purpose, to see
        // whether it survives the scrolling.
        value->setText(QStringLiteral("2.5x"));
        qobject_cast<QCheckBox*>(content(window, last, CurveInfoWidget::Show))->setChecked(false);
        QVERIFY(!last->isActive());
        QVERIFY(!last->getCurve()->isVisible());

        bar->setValue(0);
        QVERIFY(!window->cell(last, 0));
        // Set while out of view.
        last->setEnd(1, 3, 1);
        last->setActive(true);
        QVERIFY(last->getCurve()->isVisible());
        bar->setValue(bar->maximum());
        QVERIFY(window->cell(last, 0));
        QCOMPARE(settingsFault(window, last), QString());
        QCOMPARE(qobject_cast<QSpinBox*>(content(window, last, CurveInfoWidget::FromX))->value(), 4);
        QCOMPARE(qobject_cast<QSpinBox*>(content(window, last, CurveInfoWidget::ToY))->value(), 3);
        QCOMPARE(qobject_cast<QSpinBox*>(content(window, last, CurveInfoWidget::FromTime))->value(), 2);
        // Text that is no number comes back as typed, red, over the value held.
        value = qobject_cast<CustomQDoubleSpinBox*>(content(window, last, CurveInfoWidget::Value));
        QCOMPARE(value->text(), QStringLiteral("2.5x"));
        QVERIFY(value->isInvalid());
        QCOMPARE(last->getValue(), 2.5f);
    }

    void recolouringRowsOutOfView_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("lines") << 0;
        QTest::newRow("markers") << 3;
    }

    void recolouringRowsOutOfView()
    {
        QFETCH(int, mode);
        ImageWidget* w = openGrid(4, 3, 2, 2);
        QVERIFY(w);
        QPointer<LinescanWidget> window = manyRows(w, mode, 40);
        const QList<CurveInfoWidget*> rows = window->getWidgets();
        // Marker curves carry their colour in the pen of the symbol, line curves in their own pen.
        // Asking for the symbol first covers both modes.
        auto curveColour = [](CurveInfoWidget* row) {
            const QwtPlotCurve* curve = row->getCurve();
            return curve->symbol() ? curve->symbol()->pen().color() : curve->pen().color();
        };
        // Every curve has its row's colour, in view or not.
        for (CurveInfoWidget* row : rows)
            QCOMPARE(curveColour(row), row->getColor());
        CurveInfoWidget* last = rows.last();
        QVERIFY(!window->cell(last, 0));
        const QColor chosen(10, 200, 30);
        // The row has no cells at this point, so the colour must reach the curve without them, and
        // the cells made later must pick it up from the row.
        last->setColor(chosen);
        window->recolor();
        QCOMPARE(curveColour(last), chosen);
        QCOMPARE(last->getCurve()->symbol() != nullptr, mode == 3);

        QScrollBar* bar = scrollBar(window);
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, hangLimitMs);
        bar->setValue(bar->maximum());
        QVERIFY(window->cell(last, 0));
        for (int c = 0; c < CurveInfoWidget::columnCount; ++c)
            QCOMPARE(window->cell(last, c)->palette().color(QPalette::Window), chosen);
        // The name is written in the opposite hue, half a turn away, so that it stands out from
        // the background. The chosen green has a hue of about 0.35, which gives 0.85 and stays
        // within the range of 0 to 1 that fromHsvF() takes.
        QCOMPARE(last->nameLabel()->palette().color(QPalette::WindowText),
                 QColor::fromHsvF(chosen.hueF() + 0.5, 1, 1));
    }

    // A row dragged into a long window goes last, out of view, and comes with its widgets when
    // scrolled to; from there it can be dragged on.
    void draggingIntoALongWindow()
    {
        ImageWidget* w = openGrid(4, 3, 2, 2);
        QVERIFY(w);
        QPointer<LinescanWidget> source = scan(w, 1, 0, 1, 1, 1, 1, 1, 1, 1);
        QPointer<LinescanWidget> target = manyRows(w, 0, 40);
        QPointer<CurveInfoWidget> moved = source->getWidgets().first();
        // Value is not shown in mode 1 or mode 0, yet the row must keep it through both drags.
        moved->setValue(1.25f);
        LinescanWidget::dragRunner = [&](QDrag*, CurveInfoWidget* row) { target->dropRow(row); };
        dragCell(source->cell(moved, 1));
        QVERIFY(moved && source && target);
        QCOMPARE(target->getWidgets().last(), moved.data());
        // The curve moves to the plot of the new window at the drop, although the row itself has
        // no cells there yet.
        QCOMPARE(moved->getCurve()->plot(), target->getPlot());
        QVERIFY(!target->cell(moved, 0));
        QCOMPARE(moved->getMode(), 0);

        QScrollBar* bar = scrollBar(target);
        QTRY_VERIFY_WITH_TIMEOUT(bar->maximum() > 0, hangLimitMs);
        bar->setValue(bar->maximum());
        QVERIFY(target->cell(moved, 0));
        QCOMPARE(settingsFault(target, moved), QString());
        QCOMPARE(moved->getValue(), 1.25f);
        QTRY_COMPARE_WITH_TIMEOUT(placeFault(target), QString(), hangLimitMs);

        // Drags the row back from cells that were made by scrolling, which shows that these start
        // a drag like those of a short window. The row takes mode 1 again, and the window it
        // leaves keeps its 40 rows.
        LinescanWidget::dragRunner = [&](QDrag*, CurveInfoWidget* row) { source->dropRow(row); };
        dragCell(target->cell(moved, 1));
        QVERIFY(moved);
        QCOMPARE(source->getWidgets(), QList<CurveInfoWidget*>({moved.data()}));
        QCOMPARE(target->getWidgets().size(), 40);
        QVERIFY(source->cell(moved, 0));
        QCOMPARE(settingsFault(source, moved), QString());
        QCOMPARE(moved->getMode(), 1);
    }

    // The plot's scales and its zoom base follow the rows once the event loop has turned.
    void plotFollowsTheRows()
    {
        ImageWidget* w = openGrid(20, 1, 1);
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        QwtPlot* plot = window->getPlot();
        // The zoomer is a child of the canvas it works on, so it can be found there without an
        // accessor of the window.
        auto* zoomer = plot->canvas()->findChild<QwtPlotZoomer*>();
        QVERIFY(zoomer);
        auto upper = [plot] { return plot->axisScaleDiv(QwtPlot::xBottom).upperBound(); };
        // The upper limits matter as much as the lower ones: a Qwt axis starts out at 0 to 1000,
        // and a scale never updated would pass a check for 3 or 19 alone.
        QTRY_VERIFY_WITH_TIMEOUT(upper() >= 3 && upper() < 19, hangLimitMs);
        ImageHandler* h = w->getImageHandler();
        window->addCurve(h->getDataset(), 0, 0, 0, 0, 0, 19, 0, 0, h, w);
        QTRY_VERIFY_WITH_TIMEOUT(upper() >= 19 && upper() < 100, hangLimitMs);
        // The zoom base is the view that zooming all the way out returns to. If it kept the old
        // range, the end of the longer curve could not be reached that way.
        QTRY_VERIFY_WITH_TIMEOUT(zoomer->zoomBase().right() >= 19 && zoomer->zoomBase().right() < 100, hangLimitMs);
        window->closeCurveInfoWidget(window->getWidgets().last());
        QTRY_VERIFY_WITH_TIMEOUT(upper() < 19, hangLimitMs);
    }

    // A window opened for two rows shows both below its plot: the plot takes its first layout from a
    // replot made at once, not from the empty plot it had before the rows came.
    void rowsHaveRoomBelowThePlot()
    {
        ImageWidget* w = openGrid(20, 1, 1);
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        ImageHandler* h = w->getImageHandler();
        window->addCurve(h->getDataset(), 0, 0, 0, 0, 0, 19, 0, 0, h, w);
        auto* area = window->findChild<QScrollArea*>();
        QVERIFY(area);
        const QList<CurveInfoWidget*> rows = window->getWidgets();
        QCOMPARE(rows.size(), 2);
        // Waits for the second row's cells and for the scale of the longer curve, so the
        // measurement below is taken after the plot has been laid out with both rows.
        QTRY_VERIFY_WITH_TIMEOUT(
            window->cell(rows.last(), 0) && window->getPlot()->axisScaleDiv(QwtPlot::xBottom).upperBound() >= 19,
            hangLimitMs);
        DragQWidget* last = window->cell(rows.last(), 0);
        // Mapped to the viewport, as the position of a cell is relative to the scrolled content.
        // The whole cell must lie inside, so a row cut off at the lower edge does not pass.
        const QRect shown(last->mapTo(area->viewport(), QPoint(0, 0)), last->size());
        QVERIFY2(area->viewport()->rect().contains(shown),
                 qPrintable(QStringLiteral("the second row at %1..%2 of a %3 pixel high area")
                                .arg(shown.top()).arg(shown.bottom()).arg(area->viewport()->height())));
    }

    // Ranges are kept as pairs of ends, a single number as a pair of equal ones. The huge range
    // therefore costs no more than a short one. With a second dash the last two numbers count, and
    // a number that does not fit an int makes the whole field invalid.
    void parseField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<Ranges>("ranges");
        QTest::newRow("single") << "3" << true << Ranges{{3, 3}};
        QTest::newRow("list") << "1,4" << true << Ranges{{1, 1}, {4, 4}};
        QTest::newRow("range") << "2-5" << true << Ranges{{2, 5}};
        QTest::newRow("falling range") << "5-2" << true << Ranges{{2, 5}};
        QTest::newRow("range and number") << "1-3,7" << true << Ranges{{1, 3}, {7, 7}};
        QTest::newRow("second dash") << "2-5-7" << true << Ranges{{5, 7}};
        QTest::newRow("huge range") << "1-2000000000" << true << Ranges{{1, 2000000000}};
        for (const char* bad : {"", ",", "3,", "-3", "3-", "a", "1.5", "99999999999", "1 2"})
            QTest::newRow(qPrintable(QStringLiteral("invalid '%1'").arg(QLatin1String(bad))))
                << QString::fromLatin1(bad) << false << Ranges();
    }

    void parseField()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(Ranges, ranges);
        Ranges found;
        QCOMPARE(LinescanSmartCopyWidget::parseField(text, &found), valid);
        // The ranges are compared only for valid text; what is left in the list after a failure is
        // not laid down here.
        if (valid)
            QCOMPARE(found, ranges);
    }

    void smartCopy()
    {
        ImageWidget* w = openGrid(4, 3, 2, 2);
        QVERIFY(w);
        QPointer<LinescanWidget> window = scan(w, 0, 0, 0, 0, 0, 0, 3, 0, 0);
        CurveInfoWidget* source = window->getWidgets().first();
        source->setValue(7.5f);
        // Opens the dialog without returning it, so it is looked up among the top-level widgets
        // like the tables.
        window->smartcopyCurveInfoWidget(source);
        LinescanSmartCopyWidget* dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = qobject_cast<LinescanSmartCopyWidget*>(widget))
                dialog = found;
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->field(1)->isHidden()); // To Time in mode 0
        // Three start x times two start y make six copies besides the source. The first field
        // varies slowest, as the list of pairs below shows: (1, 1), (1, 2), (2, 1) and so on.
        dialog->field(2)->setText("1-3");
        dialog->field(4)->setText("1,2");
        dialog->doWork();
        QList<CurveInfoWidget*> rows = window->getWidgets();
        QCOMPARE(rows.size(), 7);
        const QList<QPair<int, int>> order = {{1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}};
        for (int i = 0; i < 6; ++i) {
            int x, y, z;
            rows[i + 1]->getStart(&x, &y, &z);
            QCOMPARE(qMakePair(x, y), order[i]);
            QCOMPARE(rows[i + 1]->getValue(), 7.5f);
        }
        // Time 0 is no step: its combinations are dropped.
        dialog->field(2)->setText("1");
        dialog->field(4)->setText("1");
        // Steps count from 1 here, so of 0, 1 and 2 two remain and the rows grow from 7 to 9.
        dialog->field(0)->setText("0-2");
        dialog->doWork();
        QCOMPARE(window->getWidgets().size(), 9);

        // One bad field: red, nothing copied; the next Copy starts black.
        dialog->field(6)->setText("x");
        dialog->doWork();
        QVERIFY(dialog->isMarked(6));
        QCOMPARE(dialog->field(6)->palette().color(QPalette::Text), QColor(Qt::red));
        QCOMPARE(window->getWidgets().size(), 9);
        dialog->field(6)->setText("1");
        // With the 0-2 still in field 0 this asks for 2000 x 2000 x 3, or 12 million,
        // combinations. Nothing is copied, and the three fields with ranges are marked, while
        // field 4 with its single number is not.
        dialog->field(2)->setText("1-2000");
        dialog->field(3)->setText("1-2000");
        dialog->doWork();
        QVERIFY(!dialog->isMarked(6));
        QVERIFY(dialog->isMarked(2) && dialog->isMarked(3) && dialog->isMarked(0));
        QVERIFY(!dialog->isMarked(4));
        QCOMPARE(window->getWidgets().size(), 9);

        // The dialog goes with its window.
        QPointer<LinescanSmartCopyWidget> open = dialog;
        window->close();
        QTRY_VERIFY_WITH_TIMEOUT(window.isNull() && open.isNull(), hangLimitMs);
    }
};

// Creates the QApplication that the widgets need and runs the private slots as tests. The class
// has Q_OBJECT inside a .cpp file, so the output of moc must be included after it.
QTEST_MAIN(TstLinescanWindow)
#include "tst_linescanwindow.moc"
