/*
 * Checks the frame around an image window inside a QMdiArea: its title, menu, colours, border
 * dragging, smallest size and recorded script lines. init() sets up a new shown area and fixed
 * background colours, and framed() writes a small data file, loads it into an ImageWidget and puts
 * that into a frame at a known position. The tests then act on the frame or its title bar and read
 * back geometry, style sheets, messages or recorded lines. cleanup() deletes the area and its
 * windows before it drains the loaders and resets the cache.
 */
#include "cache.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mdisubwindow.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "windowtesting.h"
#include "version.h"
#include "windowhost.h"

#include <QAction>
#include <QDir>
#include <QMdiArea>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

// Qt Test calls init() and cleanup() around every data row as well as every plain test, so each
// row starts from a new area. The helpers stay outside the private slots, as a slot there would be
// run as a test.
class TestMdiSubWindow : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Numbers the folders made by native(), so that two calls never share a file name.
    int folders = 0;
    std::unique_ptr<TestMessageSink> sink;
    std::unique_ptr<QMdiArea> area;

    // Writes a data file and its geometry file under the same base name and returns the data
    // file's path. The plane has nx columns and nz rows, with ny fixed at 1; x runs fastest in the
    // values, so cell (3, 2) holds 203.
    QString native(int nx, int nz)
    {
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        const QString base = folder + "/run.phas";
        QVector<float> values;
        for (int z = 0; z < nz; ++z)
            for (int x = 0; x < nx; ++x)
                values.append(float(x + 100 * z));
        writeFile(base, nativeData(nx, 1, nz, {0}, {values}));
        writeFile(folder + "/run.geoF", nativeGeometry(nx, 1, nz, 1e-4f, 1e-4f, 1e-4f));
        return base;
    }

    // A failed QVERIFY returns from this helper only: the failure is recorded, but the calling
    // test goes on.
    void drain() { QVERIFY(drainLoaders()); }

    // A loaded window in a frame inside the shown area; the area owns the frame.
    MdiSubWindow* framed(int nx = 40, int nz = 20)
    {
        auto* window = new ImageWidget();
        window->resize(300, 200);
        // Until a frame has taken the window nobody owns it, so a failed load deletes it here.
        // Callers must check for the null result.
        if (!window->loadFile(native(nx, nz), 0)) {
            delete window;
            return nullptr;
        }
        drain();
        auto* frame = new MdiSubWindow(window, nullptr);
        area->addSubWindow(frame);
        // The drag tests compute from exactly this rectangle. It is larger than the smallest size
        // of the default 40 by 20 plane, so the frame does not widen it.
        frame->setGeometry(10, 10, 320, 240);
        frame->show();
        drain();
        return frame;
    }

    // Finds an entry by its exact text among the menu's own actions, without descending into
    // submenus; null if there is none.
    QAction* entry(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    // Sends a move at once, bypassing the event queue. The local position is worked out from the
    // global one at each call, because dragging the left or top border moves the widget under the
    // pointer.
    void sendMove(QWidget* widget, QPoint global, Qt::MouseButtons buttons)
    {
        QMouseEvent move(QEvent::MouseMove, widget->mapFromGlobal(global), global, Qt::NoButton, buttons,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // One sink serves the whole run. init() empties its messages, which lets a test count
        // those of its own row alone.
        sink.reset(new TestMessageSink());
    }

    void init()
    {
        area.reset(new QMdiArea());
        area->resize(800, 600);
        area->show();
        sink->messages.clear();
        // The expected style strings depend on these two: their average is 0xE9E9E9, the
        // background of frames that were not activated last.
        ImageHandler::normalBgColor = 0xD4D4D4;
        ImageHandler::highlightBgColor = 0xFFFFFF;
    }

    void cleanup()
    {
        // Deleting the area first removes the windows that may still ask for data; the loaders
        // then finish before the cache is reset.
        area.reset();
        drain();
        WindowHost::setInstance(nullptr);
        Cache::reset();
    }

    void cleanupTestCase() { sink.reset(); }

    // Each channel is averaged by itself and rounded down: 0xD4 and 0xFF give (212 + 255) / 2 =
    // 233, or 0xE9. Halving the sum of the whole numbers would let an odd bit spill into the
    // channel below: 0xff0000 and 0x00ff01 would give 0x7fff80 instead of 0x7f7f00.
    void mixedColour_data()
    {
        QTest::addColumn<int>("a");
        QTest::addColumn<int>("b");
        QTest::addColumn<int>("mixed");
        QTest::newRow("default colours") << 0xd4d4d4 << 0xffffff << 0xe9e9e9;
        QTest::newRow("channels apart") << 0xff0000 << 0x00ff01 << 0x7f7f00;
        QTest::newRow("black and white") << 0x000000 << 0xffffff << 0x7f7f7f;
    }

    void mixedColour()
    {
        QFETCH(int, a);
        QFETCH(int, b);
        QFETCH(int, mixed);
        QCOMPARE(colorAvg(a, b), mixed);
        QCOMPARE(colorAvg(b, a), mixed);
    }

    void titleShowsWindowInformation()
    {
        MdiSubWindow* frame = framed();
        QVERIFY(frame);
        ImageWidget* window = frame->getImageWidget();
        QCOMPARE(window->parentWidget(), frame);
        QCOMPARE(frame->getTitleBar()->title(), window->getWindowInfo(false));
        QCOMPARE(frame->getTitleBar()->toolTip(), window->getWindowInfo(true));
        QVERIFY(frame->getTitleBar()->title().startsWith(QStringLiteral("[%1]").arg(window->getID())));

        // No events are processed between the renaming and the checks, so the title has to follow
        // within the call itself.
        window->setWindowName(QStringLiteral("renamed"));
        QVERIFY(frame->getTitleBar()->title().contains(QStringLiteral("renamed")));
        QCOMPARE(frame->getTitleBar()->title(), window->getWindowInfo(false));
    }

    void closeQuestion_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closes");
        QTest::newRow("no keeps the window") << int(QMessageBox::No) << false;
        QTest::newRow("yes closes it") << int(QMessageBox::Yes) << true;
    }

    void closeQuestion()
    {
        QFETCH(int, answer);
        QFETCH(bool, closes);
        QPointer<MdiSubWindow> frame = framed();
        QVERIFY(frame);
        QPointer<ImageWidget> window = frame->getImageWidget();
        // Read now, because the window no longer exists when the recorded line is compared.
        const int id = window->getID();
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);

        // The reply has to be ready beforehand, as the question is asked and answered inside
        // handleMenuChoice().
        sink->answer(QMessageBox::StandardButton(answer));
        std::unique_ptr<QMenu> menu(frame->getTitleBar()->createMenu());
        QAction* close = entry(menu.get(), QStringLiteral("Close dataset"));
        QVERIFY(close);
        frame->getTitleBar()->handleMenuChoice(close);

        QCOMPARE(sink->messages.size(), 1);
        const TestMessageSink::Message& asked = sink->messages.first();
        QCOMPARE(asked.kind, MessageSink::Question);
        QCOMPARE(asked.title, APP_NAME);
        QCOMPARE(asked.text, QStringLiteral("Do you really wish to close this window ?"));
        QCOMPARE(asked.buttons, QMessageBox::Yes | QMessageBox::No);
        // Never deleted inside its own slot.
        QVERIFY(frame);
        QCOMPARE(frame->isHidden(), closes);

        // A deferred deletion waits for the event loop, which does not run inside this test.
        // Delivering just these events destroys the frame and, as its child, the image window.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(frame.isNull(), closes);
        QCOMPARE(window.isNull(), closes);
        QCOMPARE(console.lines, closes ? QStringList{QStringLiteral("window remove %1").arg(id)} : QStringList());
        ScriptEditorWidget::stopRecording(&console);
    }

    void activeEntryTogglesFlag()
    {
        MdiSubWindow* frame = framed();
        QVERIFY(frame);
        ImageWidget* window = frame->getImageWidget();
        QVERIFY(window->isGrouped());
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);

        std::unique_ptr<QMenu> menu(frame->getTitleBar()->createMenu());
        QAction* activeEntry = entry(menu.get(), QStringLiteral("Active"));
        QVERIFY(activeEntry);
        QVERIFY(activeEntry->isCheckable());
        QVERIFY(activeEntry->isChecked());
        activeEntry->trigger();
        QVERIFY(!window->isGrouped());
        // The window and its frame must report the same state, whichever of them is asked.
        QVERIFY(!frame->isGrouped());
        QVERIFY(frame->getTitleBar()->styleSheet().contains(QStringLiteral("color : red")));

        // The tick shows the state at the time the menu was built, so a new menu is needed to see
        // the change.
        menu.reset(frame->getTitleBar()->createMenu());
        activeEntry = entry(menu.get(), QStringLiteral("Active"));
        QVERIFY(!activeEntry->isChecked());
        activeEntry->trigger();
        QVERIFY(window->isGrouped());

        // A direct call, as from a script, is not logged.
        frame->setGrouped(false);
        QVERIFY(!window->isGrouped());
        const int id = window->getID();
        QCOMPARE(console.lines, (QStringList{QStringLiteral("window active %1 false").arg(id),
                                             QStringLiteral("window active %1 true").arg(id)}));
        ScriptEditorWidget::stopRecording(&console);
    }

    // The two flags act separately on the background: the last activated frame gets the highlight
    // colour, another the average. For the text, red for an inactive window wins over both;
    // otherwise it is black on the highlight and normalFgColor elsewhere.
    void titleBarColours_data()
    {
        QTest::addColumn<bool>("active");
        QTest::addColumn<bool>("grouped");
        QTest::addColumn<QString>("style");
        QTest::newRow("last activated, active")
            << true << true << "QWidget#TitleBar { background: #ffffff } QLabel { color : black }";
        QTest::newRow("last activated, inactive")
            << true << false << "QWidget#TitleBar { background: #ffffff } QLabel { color : red }";
        QTest::newRow("other, active") << false << true
                                       << "QWidget#TitleBar { background: #e9e9e9 } QLabel { color : #123456 }";
        QTest::newRow("other, inactive")
            << false << false << "QWidget#TitleBar { background: #e9e9e9 } QLabel { color : red }";
    }

    void titleBarColours()
    {
        QFETCH(bool, active);
        QFETCH(bool, grouped);
        QFETCH(QString, style);
        const int savedFg = ImageHandler::normalFgColor;
        // An unusual value proves that the text colour is read from this setting. init() does not
        // reset it, hence the saved copy.
        ImageHandler::normalFgColor = 0x123456;
        MdiSubWindow* frame = framed();
        QVERIFY(frame);
        frame->setGrouped(grouped);
        frame->setActive(active);
        QCOMPARE(frame->getTitleBar()->styleSheet(), style);
        // The border style is the same for all four rows; only the title bar follows the flags.
        QCOMPARE(frame->styleSheet(),
                 QStringLiteral("QMdiSubWindow{ background: #e9e9e9} QMdiSubWindow:hover{ background: #ffffff}"));
        ImageHandler::normalFgColor = savedFg;
    }

    // A negative grip coordinate counts back from the far side: (-1, -120) on a 320 by 240 frame
    // is the point (319, 120). Drags also move along the edge, to show that a side ignores the
    // other direction.
    void borderDragResizes_data()
    {
        QTest::addColumn<QPoint>("grip");     // relative to the bottom-right corner, or top-left when negative
        QTest::addColumn<QPoint>("drag");
        QTest::addColumn<QRect>("expected");  // frame geometry after the drag, from (10, 10, 320, 240)
        QTest::newRow("right edge") << QPoint(-1, -120) << QPoint(50, 30) << QRect(10, 10, 370, 240);
        QTest::newRow("bottom edge") << QPoint(-160, -1) << QPoint(50, 30) << QRect(10, 10, 320, 270);
        QTest::newRow("bottom-right corner") << QPoint(-1, -1) << QPoint(50, 30) << QRect(10, 10, 370, 270);
        // The opposite side stays put: x goes from 10 to 5 and the width from 320 to 325, so the
        // right side remains at 330.
        QTest::newRow("left edge") << QPoint(1, 120) << QPoint(-5, 30) << QRect(5, 10, 325, 240);
        QTest::newRow("top edge") << QPoint(160, 1) << QPoint(40, -6) << QRect(10, 4, 320, 246);
    }

    void borderDragResizes()
    {
        QFETCH(QPoint, grip);
        QFETCH(QPoint, drag);
        QFETCH(QRect, expected);
        MdiSubWindow* frame = framed();
        QVERIFY(frame);
        QCOMPARE(frame->geometry(), QRect(10, 10, 320, 240));
        const QPoint local(grip.x() < 0 ? frame->width() + grip.x() : grip.x(),
                           grip.y() < 0 ? frame->height() + grip.y() : grip.y());
        // The point must lie on the bare border; over a child widget a real press would not reach
        // the frame first.
        QVERIFY(frame->childAt(local) == nullptr);

        const QPoint start = frame->mapToGlobal(local);
        QTest::mousePress(frame, Qt::LeftButton, Qt::NoModifier, local);
        // Going by way of the halfway point shows that steps are not added up: for the right edge,
        // moves of 25 and then 50 must give a width of 370, not 395.
        sendMove(frame, start + drag / 2, Qt::LeftButton);
        sendMove(frame, start + drag, Qt::LeftButton);
        QTest::mouseRelease(frame, Qt::LeftButton, Qt::NoModifier, frame->mapFromGlobal(start + drag));
        QCOMPARE(frame->geometry(), expected);

        // Once released, moving no longer resizes.
        sendMove(frame, start + drag * 2, Qt::NoButton);
        QCOMPARE(frame->geometry(), expected);
    }

    void dragStopsAtMinimumSize()
    {
        MdiSubWindow* frame = framed();
        QVERIFY(frame);
        const QPoint local(frame->width() - 1, frame->height() - 1);
        const QPoint start = frame->mapToGlobal(local);
        QTest::mousePress(frame, Qt::LeftButton, Qt::NoModifier, local);
        // Far more than the frame's size, so both directions run into the limit.
        sendMove(frame, start - QPoint(1000, 1000), Qt::LeftButton);
        QTest::mouseRelease(frame, Qt::LeftButton, Qt::NoModifier, local);
        QCOMPARE(frame->size(), frame->minimumSize());
    }

    // The longer side gets 100 and the shorter its share, rounded down: 200 by 50 gives 100 by 25,
    // and 1000 by 1 gives a height of 0. Counts below 1 are taken as 1, so 40 by 0 gives 100 / 40
    // = 2. With the largest counts a hundredfold side no longer fits an int.
    void minimumSize_data()
    {
        QTest::addColumn<QSize>("cells");
        QTest::addColumn<QSize>("expected"); // without the title bar
        QTest::newRow("wide plane") << QSize(200, 50) << QSize(100, 25);
        QTest::newRow("tall plane") << QSize(50, 200) << QSize(25, 100);
        QTest::newRow("square plane") << QSize(7, 7) << QSize(100, 100);
        QTest::newRow("one row") << QSize(1000, 1) << QSize(100, 0);
        QTest::newRow("zero height") << QSize(40, 0) << QSize(100, 2);
        QTest::newRow("zero width") << QSize(0, 40) << QSize(2, 100);
        QTest::newRow("empty plane") << QSize(0, 0) << QSize(100, 100);
        QTest::newRow("negative extent") << QSize(-3, 10) << QSize(10, 100);
        QTest::newRow("wide plane of the largest counts") << QSize(2147483647, 1073741824) << QSize(100, 50);
        QTest::newRow("tall plane of the largest counts") << QSize(1073741824, 2147483647) << QSize(50, 100);
    }

    void minimumSize()
    {
        QFETCH(QSize, cells);
        QFETCH(QSize, expected);
        // 12 stands for the title bar's height; the frame adds 5 more to it, which makes 17.
        QCOMPARE(MdiSubWindow::minimumFrameSize(cells, 12), expected + QSize(0, 17));
    }

    void minimumSizeOfThinImage()
    {
        MdiSubWindow* frame = framed(200, 1);
        QVERIFY(frame);
        const int title = frame->getTitleBar()->minimumHeight();
        QCOMPARE(frame->minimumSize(), QSize(100, 0 + title + 5));

        // An empty window has no plane at all.
        MdiSubWindow empty(new ImageWidget(), nullptr);
        // Without a plane the counts are taken as 1 by 1, which gives the square 100 by 100.
        QCOMPARE(empty.minimumSize(), QSize(100, 100 + empty.getTitleBar()->minimumHeight() + 5));
    }

    void moveAndResizeAreLoggedLater()
    {
        MdiSubWindow* frame = framed();
        QVERIFY(frame);
        ImageWidget* window = frame->getImageWidget();
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);

        frame->move(30, 40);
        // Both moves happen before the event loop runs, so they must merge into one line with the
        // last position.
        frame->move(35, 45);
        QVERIFY(console.lines.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(console.lines, QStringList{QStringLiteral("window move %1 35 45").arg(window->getID())},
                                  hangLimitMs);

        console.lines.clear();
        frame->resize(400, 300);
        frame->resize(410, 310);
        QVERIFY(console.lines.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(console.lines.size(), 1, hangLimitMs);
        drain();
        // The size line gives the image's viewport, not the frame's 410 by 310. Draining first
        // lets the viewport settle before it is read.
        const QSize viewport = window->getImageHandler()->getViewportSize();
        QVERIFY(viewport.width() > 0);
        QCOMPARE(console.lines.first(),
                 QStringLiteral("window size %1 %2").arg(viewport.width()).arg(viewport.height()));

        ScriptEditorWidget::stopRecording(&console);
    }

    void doubleClickMaximisesAndRestores()
    {
        MdiSubWindow* frame = framed();
        QVERIFY(frame);
        TitleBar* bar = frame->getTitleBar();
        const QRect before = frame->geometry();
        QTest::mouseDClick(bar, Qt::LeftButton);
        // A subwindow's geometry is relative to the area's viewport, so filling it means starting
        // at (0, 0).
        QCOMPARE(frame->geometry(), QRect(QPoint(0, 0), area->viewport()->size()));
        QVERIFY(bar->isMaximized());
        // The double click must not switch the active flag as a side effect.
        QVERIFY(frame->isGrouped());
        QTest::mouseDClick(bar, Qt::LeftButton);
        QCOMPARE(frame->geometry(), before);
        QVERIFY(!bar->isMaximized());
    }
};

QTEST_MAIN(TestMdiSubWindow)
#include "tst_mdisubwindow.moc"
