/*
 * Checks when a progress window appears, moves its bar and lets events in, with time taken from a
 * counter the tests set by hand. Each test builds a ProgressWidget at 50000, moves fakeNow and
 * calls setProgress, then reads the bar, the visibility or a flag set by a timer. The clock is
 * installed once for the whole class, while the time and the GUI switch are shared state, set
 * again before each test.
 */
#include "mainwindow.h"
#include "progresswindow.h"
#include "testsupport.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QTimer>
#include <QtTest>

#include <limits>

namespace {
// In milliseconds. It lives outside the class because the clock handed to setClock is a plain
// function that can capture nothing.
qint64 fakeNow = 0;
qint64 fakeClock()
{
    return fakeNow;
}

int barValue(const ProgressWidget& w)
{
    return w.findChild<QProgressBar*>()->value();
}
} // namespace

class TestProgressWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        ProgressWidget::setClock(fakeClock);
    }
    void cleanupTestCase() { ProgressWidget::setClock(nullptr); }
    void init()
    {
        fakeNow = 50000;
        MainWindow::setShowGui(true);
    }
    // Also runs after a failed check has left a test early, so a GUI switched off there does not
    // stay off.
    void cleanup() { MainWindow::setShowGui(true); }

    void windowLayout()
    {
        ProgressWidget w("Exporting...", "Exporting file\n/tmp/a.vtk", 10);
        QCOMPARE(w.windowTitle(), QString("Exporting..."));
        QVERIFY(w.isWindow());
        const QLabel* label = w.findChild<QLabel*>();
        QVERIFY(label);
        QCOMPARE(label->text(), QString("Exporting file\n/tmp/a.vtk"));
        QCOMPARE(label->alignment(), Qt::Alignment(Qt::AlignCenter));
        const QProgressBar* bar = w.findChild<QProgressBar*>();
        QCOMPARE(bar->minimum(), 0);
        QCOMPARE(bar->maximum(), 100);
        QCOMPARE(bar->value(), 0);
        // With this hint Qt adds no title bar buttons by itself; close and maximize exist only if
        // their own flags are set.
        QVERIFY(w.windowFlags() & Qt::CustomizeWindowHint);
        QVERIFY(!(w.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(!w.isVisible());
    }

    // The limit itself still counts as hidden: at 51000 the call passes 100 of 100, yet the bar
    // stays at 0. One millisecond later the window shows with 40, since setProgress takes the
    // amount done so far and not an increment.
    void hiddenForTheFirstSecond()
    {
        ProgressWidget w("t", "x", 100);
        for (int ms = 0; ms <= 1000; ms += 50) {
            fakeNow = 50000 + ms;
            w.setProgress(ms / 10);
        }
        QVERIFY(!w.isVisible());
        QCOMPARE(barValue(w), 0);

        fakeNow = 51001;
        w.setProgress(40);
        QVERIFY(w.isVisible());
        QVERIFY(!w.isModal());
        QCOMPARE(barValue(w), 40);
    }

    // After the update at 51001 the next one needs more than 250 ms: 51251 is exactly 250 later
    // and is dropped, 51252 passes. The dropped 3 of 3 leaves no trace, and 2 of 3 is cut down to
    // 66.
    void updatesAtMostFourTimesASecond()
    {
        ProgressWidget w("t", "x", 3);
        fakeNow = 51001;
        w.setProgress(1);
        QCOMPARE(barValue(w), 33);
        fakeNow = 51100;
        w.setProgress(3);
        fakeNow = 51251;
        w.setProgress(3);
        QCOMPARE(barValue(w), 33);
        fakeNow = 51252;
        w.setProgress(2);
        QCOMPARE(barValue(w), 66);
    }

    // The bar for any total, also one with nothing to do and counts whose percentage
    // would overflow when multiplied first.
    void barForAnyTotal_data()
    {
        QTest::addColumn<qint64>("total");
        QTest::addColumn<qint64>("done");
        QTest::addColumn<int>("percent");
        // About 9.2e17. Half of it times 100 is about 4.6e19, beyond the qint64 limit of about
        // 9.2e18.
        const qint64 huge = std::numeric_limits<qint64>::max() / 10;
        QTest::newRow("nothing to do") << qint64(0) << qint64(0) << 100;
        QTest::newRow("nothing to do, progress given") << qint64(0) << qint64(3) << 100;
        QTest::newRow("negative total") << qint64(-4) << qint64(1) << 100;
        QTest::newRow("beyond the total") << qint64(4) << qint64(9) << 100;
        QTest::newRow("negative progress") << qint64(4) << qint64(-1) << 0;
        QTest::newRow("two thirds") << qint64(3) << qint64(2) << 66;
        QTest::newRow("huge counts") << huge << huge / 2 << 50;
    }

    // Runs without the GUI, so it also shows that the bar is kept up to date when no window
    // appears.
    void barForAnyTotal()
    {
        QFETCH(qint64, total);
        QFETCH(qint64, done);
        QFETCH(int, percent);
        MainWindow::setShowGui(false);
        ProgressWidget w("t", "x", total);
        fakeNow = 51001;
        w.setProgress(done);
        QCOMPARE(barValue(w), percent);
    }

    // A caller learns whether the next update lets the event loop run.
    void dueOnlyWhenAnUpdateWouldRun()
    {
        ProgressWidget w("t", "x", 10);
        fakeNow = 51000;
        QVERIFY(!w.isDue());
        fakeNow = 51001;
        QVERIFY(w.isDue());
        w.setProgress(1);
        QVERIFY(!w.isDue());
        fakeNow = 51252;
        QVERIFY(w.isDue());
    }

    void eventsRunOnlyOnShownUpdates_data()
    {
        QTest::addColumn<bool>("gui");
        QTest::newRow("with window") << true;
        QTest::newRow("console only") << false;
    }

    void eventsRunOnlyOnShownUpdates()
    {
        QFETCH(bool, gui);
        MainWindow::setShowGui(gui);
        ProgressWidget w("t", "x", 10);
        bool ran = false;
        // A zero timer fires only when events are processed, and the test never returns to an
        // event loop, so ran can only come from within setProgress.
        QTimer::singleShot(0, &w, [&ran] { ran = true; });
        fakeNow = 50900;
        w.setProgress(5);
        QVERIFY2(!ran, "held back before the first second is over");
        fakeNow = 51001;
        w.setProgress(5);
        QVERIFY(ran);
        QCOMPARE(w.isVisible(), gui);
        QCOMPARE(barValue(w), 50);
    }

    // The widget is on the heap because done() leads to its deletion. It must outlive the call
    // itself, so the pointer is still set right after done() and cleared only once the deferred
    // delete is delivered.
    void doneClosesAndDeletesLater()
    {
        QPointer<ProgressWidget> w = new ProgressWidget("t", "x", 2);
        fakeNow = 52000;
        w->setProgress(1);
        QVERIFY(w->isVisible());
        w->done();
        QVERIFY(w);
        QVERIFY(!w->isVisible());
        // No event loop runs here to carry out the deletion, so it is sent by name.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(w.isNull());
    }

    // An export of one file per step opens a window per file, each closed within its first second:
    // once the run has lasted a second, its events come in all the same, and no window shows. A
    // window opened well after the last one closed waits its own second again.
    void aRunOfShortWindowsLetsEventsIn()
    {
        // The fake time of the first timer event, or -1 while none has come.
        qint64 firstEvent = -1;
        QTimer events;
        events.setInterval(0);
        connect(&events, &QTimer::timeout, this, [&firstEvent] {
            if (firstEvent < 0)
                firstEvent = fakeNow;
        });
        events.start();
        bool shown = false;
        // Each file takes 100 ms, so the loop runs from 50000 to 52000 and no window gets near its
        // own second. The first update more than a second into the run is at 51050, in the
        // eleventh file.
        for (int file = 0; file < 20; ++file) {
            ProgressWidget w("t", "x", 2);
            for (int part = 1; part <= 2; ++part) {
                fakeNow += 50;
                w.setProgress(part);
                shown = shown || w.isVisible();
            }
        }
        QVERIFY(!shown);
        QVERIFY2(firstEvent > 51000 && firstEvent <= 51300, qPrintable(QString::number(firstEvent)));

        fakeNow += 300;
        firstEvent = -1;
        // 52300, which is 300 ms after the last short window closed; the update at 53300 must
        // still be held back and the one at 53301 let through.
        const qint64 opened = fakeNow;
        ProgressWidget late("t", "x", 2);
        fakeNow = opened + 1000;
        late.setProgress(1);
        QCOMPARE(firstEvent, qint64(-1));
        fakeNow = opened + 1001;
        late.setProgress(1);
        QCOMPARE(firstEvent, opened + 1001);
        QVERIFY(late.isVisible());
    }
};

// Widgets need the QApplication this macro creates; the guiless variant would make only a
// QCoreApplication.
QTEST_MAIN(TestProgressWindow)
#include "tst_progresswindow.moc"
