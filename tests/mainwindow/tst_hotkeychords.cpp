/*
 * Types keys into real widgets and checks which registered actions fire, what stays in the main
 * window's chain and what the status bar shows. The tests share one window; init brings it to a
 * known state before each test or data row, and cleanup resets it and drains the loaders. The draw
 * mode in Globals often serves as evidence: m+c switches to the colour scale, m+z back to zoom and
 * move. Static settings outlive a test, so init restores the chord time-out, and the test that
 * changes the animation pause and the name chooser puts those back itself.
 */
#include "animation.h"
#include "cuttingplane.h"
#include "fixtures.h"
#include "globals.h"
#include "groupwidget.h"
#include "hotkeyaction.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "mousepointer.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

// Keys typed as a user would: through the application's shortcuts into the main window's chain.
class TestHotkeyChords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void greyedEntriesIgnoreTheirChords_data();
    void greyedEntriesIgnoreTheirChords();
    void colourScaleModeByChord();
    void chainClearedByTimeout();
    void missBlocksUntilCleared();
    void cancelKeys_data();
    void cancelKeys();
    void oneKeyChords_data();
    void oneKeyChords();
    void modifiedKeyIsNotCaught();
    void scriptChord();
    void actionOutlastingTheTimeoutFiresAlone();
    void textFieldKeepsItsKeys();
    void toolBarFieldGivesTheKeysBack_data();
    void toolBarFieldGivesTheKeysBack();

private:
    QAction* registered(const QString& chord) const;
    // The main window shows its pending chain here, with a plus after each key, such as Hotkey: m+
    // once m is typed.
    QString message() const { return window->statusBar()->currentMessage(); }
    void type(QWidget* target, const QList<Qt::Key>& keys);
    // Keys typed where the keyboard is, as a user types them.
    void typeAtFocus(const QList<Qt::Key>& keys);
    static QList<QWidget*> shownWindows();

    MainWindow* window = nullptr;
    std::unique_ptr<TestMessageSink> sink;
    // Holds the series files the tests write; the folder is removed together with the test object.
    QTemporaryDir dir;
};

// Returns the first action with exactly this chord, or null if there is none. Callers check for
// null where a missing chord should fail the test.
QAction* TestHotkeyChords::registered(const QString& chord) const
{
    const HotkeyChords& chords = window->getHotkeys();
    const int index = chords.chords().indexOf(chord);
    return index < 0 ? nullptr : chords.actions().at(index);
}

// Sends each key to the same widget, even if one of them moves the focus. Use typeAtFocus where
// the focus itself is being tested.
void TestHotkeyChords::type(QWidget* target, const QList<Qt::Key>& keys)
{
    for (Qt::Key key : keys)
        QTest::keyClick(target, key);
}

void TestHotkeyChords::typeAtFocus(const QList<Qt::Key>& keys)
{
    for (Qt::Key key : keys) {
        // Looked up anew for each key, since the key before may have moved the focus. Without a
        // focus widget the main window gets the key.
        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, key);
    }
}

// Comparing this list before and after typing shows whether a chord opened a window or dialog.
QList<QWidget*> TestHotkeyChords::shownWindows()
{
    QList<QWidget*> shown;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isVisible())
            shown.append(widget);
    return shown;
}

void TestHotkeyChords::initTestCase()
{
    initTestEnvironment();
    QVERIFY(dir.isValid());
    sink.reset(new TestMessageSink());
    window = MainWindow::getInstance();
    // Help and About would open a browser and a modal box; the chord only has to reach them.
    QMenu* help = window->getMenu(QStringLiteral("helpMenu"));
    QVERIFY(help);
    // The null arguments cut all connections of the signal, whoever receives it. A spy attached
    // before this would be cut off too; those created later in the tests still count.
    for (QAction* action : help->actions())
        disconnect(action, &QAction::triggered, nullptr, nullptr);
    window->show();
    QApplication::setActiveWindow(window);
    // Application-wide shortcuts need an active window, so typing any earlier could lose keys.
    QVERIFY(QTest::qWaitForWindowActive(window, hangLimitMs));
}

void TestHotkeyChords::cleanupTestCase()
{
    // The reset and the draining of the loaders need the window, so they come before its deletion.
    window->reset();
    QVERIFY(drainLoaders());
    delete window;
    sink.reset();
}

// Qt Test calls this before each test function and before each row of its data.
void TestHotkeyChords::init()
{
    // Long enough that no chain runs out in the middle of a test. Tests about the time-out set a
    // short one themselves, and the next init undoes it.
    MainWindow::hotkeyTimeout = 600000;
    // Drops a prefix left by the test before, which would turn the next chord into a miss.
    window->hotkeyClearSlot();
    // As after the first load: the entries the chords reach are live.
    window->enableMenus(true);
    // Starts each test in zoom and move, so that a change to the colour scale can only come from
    // the keys typed.
    MousePointer::getInstance()->getZoomAction()->trigger();
    QCOMPARE(Globals::getDrawMode(), int(Globals::ZoomAndMove));
    QApplication::setActiveWindow(window);
    QVERIFY(QTest::qWaitForWindowActive(window, hangLimitMs));
}

void TestHotkeyChords::cleanup()
{
    // One row of the tool bar test picks another time mode, which must not carry over to the next
    // test.
    window->getTimeModeBox()->setCurrentIndex(0);
    window->reset();
    QVERIFY(drainLoaders());
}

// Both columns describe the same input, once as Qt keys and once as the registered name. Qt's
// PageDown, for instance, goes by PgDw.
void TestHotkeyChords::greyedEntriesIgnoreTheirChords_data()
{
    QTest::addColumn<QList<Qt::Key>>("keys");
    QTest::addColumn<QString>("chord");
    QTest::newRow("f d: the greyed export entry") << QList<Qt::Key>{Qt::Key_F, Qt::Key_D} << "f+d";
    QTest::newRow("m c: entry of a greyed menu and tool bar") << QList<Qt::Key>{Qt::Key_M, Qt::Key_C} << "m+c";
    QTest::newRow("3 u: entry of a greyed submenu") << QList<Qt::Key>{Qt::Key_3, Qt::Key_U} << "3+u";
    QTest::newRow("PgDw: key twin of a greyed entry") << QList<Qt::Key>{Qt::Key_PageDown} << "PgDw";
}

// Types the same keys twice, first with the entry disabled and then enabled. The second half
// proves that the silence in the first came from the disabled state and not from a wrong chord.
void TestHotkeyChords::greyedEntriesIgnoreTheirChords()
{
    QFETCH(QList<Qt::Key>, keys);
    QFETCH(QString, chord);
    QAction* action = registered(chord);
    QVERIFY(action);
    QSignalSpy fired(action, &QAction::triggered);

    // The state before any file is loaded.
    window->enableMenus(false);
    const QList<QWidget*> before = shownWindows();
    type(window, keys);
    QCOMPARE(fired.count(), 0);
    QCOMPARE(shownWindows(), before);
    QCOMPARE(Globals::getDrawMode(), int(Globals::ZoomAndMove));
    // Used up as a fired chord is: the prefix stays for the next one, nothing blocks it.
    QCOMPARE(window->getHotkeyChain(), chord.left(std::max(0, int(chord.lastIndexOf(QLatin1Char('+'))))));
    // For f+d the last plus is at position 1, so f is left in the chain; for PgDw there is no plus
    // and nothing is left. Without this clearing, the second round would read f+f+d and miss.
    window->hotkeyClearSlot();

    window->enableMenus(true);
    type(window, keys);
    QCOMPARE(fired.count(), 1);
    // Once enabled, the chord may open a window. Only those absent from the first list are closed,
    // so the main window stays.
    for (QWidget* opened : shownWindows())
        if (!before.contains(opened))
            opened->close();
}

void TestHotkeyChords::colourScaleModeByChord()
{
    QAction* colour = MousePointer::getInstance()->getColorAction();
    QVERIFY(message().isEmpty());

    QTest::keyClick(window, Qt::Key_M);
    QCOMPARE(message(), QStringLiteral("Hotkey: m+"));
    QVERIFY(!colour->isChecked());

    // The second key completes m+c. The message then falls back to the prefix instead of
    // vanishing.
    QTest::keyClick(window, Qt::Key_C);
    QVERIFY(colour->isChecked());
    QCOMPARE(Globals::getDrawMode(), int(Globals::DrawColorScale));
    // The prefix stays, so m, c, z switches on to zoom and move.
    QCOMPARE(message(), QStringLiteral("Hotkey: m+"));
    QTest::keyClick(window, Qt::Key_Z);
    QCOMPARE(Globals::getDrawMode(), int(Globals::ZoomAndMove));
}

void TestHotkeyChords::chainClearedByTimeout()
{
    MainWindow::hotkeyTimeout = 30;
    type(window, {Qt::Key_M});
    QCOMPARE(message(), QStringLiteral("Hotkey: m+"));
    // The macro keeps the event loop running while it waits, which the time-out needs in order to
    // fire.
    QTRY_VERIFY_WITH_TIMEOUT(window->getHotkeyChain().isEmpty(), hangLimitMs);
    QVERIFY(message().isEmpty());

    // A key after the time-out starts a new chord.
    type(window, {Qt::Key_C});
    QCOMPARE(window->getHotkeyChain(), QStringLiteral("c"));
    QCOMPARE(Globals::getDrawMode(), int(Globals::ZoomAndMove));
    // Lets the lone c run out as well, and checks that its message goes with it.
    QTRY_VERIFY_WITH_TIMEOUT(message().isEmpty(), hangLimitMs);
}

void TestHotkeyChords::missBlocksUntilCleared()
{
    type(window, {Qt::Key_X, Qt::Key_Y});
    QCOMPARE(message(), QStringLiteral("Hotkey: x+y+"));
    // m+c is valid by itself, but the chain now reads x+y+m+c, which no action has. Nothing fires
    // until the chain is cleared.
    type(window, {Qt::Key_M, Qt::Key_C});
    QCOMPARE(message(), QStringLiteral("Hotkey: x+y+m+c+"));
    QCOMPARE(Globals::getDrawMode(), int(Globals::ZoomAndMove));

    // Esc empties the chain, so the same two keys that were just ignored now match.
    type(window, {Qt::Key_Escape, Qt::Key_M, Qt::Key_C});
    QCOMPARE(Globals::getDrawMode(), int(Globals::DrawColorScale));
}

void TestHotkeyChords::cancelKeys_data()
{
    QTest::addColumn<Qt::Key>("cancel");
    QTest::newRow("Esc") << Qt::Key_Escape;
    QTest::newRow("Space") << Qt::Key_Space;
}

void TestHotkeyChords::cancelKeys()
{
    QFETCH(Qt::Key, cancel);
    // The forward action has the chord a+n. If the cancel key left the a in place, the n typed
    // below would fire it.
    QSignalSpy forward(window->getAnimation()->getForwardAction(), &QAction::triggered);
    type(window, {Qt::Key_A, cancel});
    QVERIFY(message().isEmpty());
    QVERIFY(window->getHotkeyChain().isEmpty());
    type(window, {Qt::Key_N});
    QCOMPARE(forward.count(), 0);
    QCOMPARE(message(), QStringLiteral("Hotkey: n+"));
}

// Column before holds the keys typed ahead of the one-key chord, and shown is the status bar text
// expected afterwards.
void TestHotkeyChords::oneKeyChords_data()
{
    QTest::addColumn<QList<Qt::Key>>("before");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<QString>("chord");
    QTest::addColumn<bool>("fires");
    QTest::addColumn<QString>("shown");

    const QList<Qt::Key> none;
    QTest::newRow("F1") << none << Qt::Key_F1 << "F1" << true << "";
    QTest::newRow("F2") << none << Qt::Key_F2 << "F2" << true << "";
    QTest::newRow("Pos1") << none << Qt::Key_Home << "Pos1" << true << "";
    QTest::newRow("End") << none << Qt::Key_End << "End" << true << "";
    QTest::newRow("PgUp") << none << Qt::Key_PageUp << "PgUp" << true << "";
    QTest::newRow("PgDw") << none << Qt::Key_PageDown << "PgDw" << true << "";
    // F1 does not end a chain, so the miss x+F1 stays and goes on blocking. The rows with PgDw and
    // End expect an empty message, as those keys end the chain even when they miss.
    QTest::newRow("F1 after an unfinished chord") << QList<Qt::Key>{Qt::Key_X} << Qt::Key_F1 << "F1" << false
                                                  << "Hotkey: x+F1+";
    QTest::newRow("PgDw after a prefix is dropped at once")
        << QList<Qt::Key>{Qt::Key_A} << Qt::Key_PageDown << "PgDw" << false << "";
    QTest::newRow("End after a miss is dropped at once")
        << QList<Qt::Key>{Qt::Key_X, Qt::Key_Y} << Qt::Key_End << "End" << false << "";
}

void TestHotkeyChords::oneKeyChords()
{
    QFETCH(QList<Qt::Key>, before);
    QFETCH(Qt::Key, key);
    QFETCH(QString, chord);
    QFETCH(bool, fires);
    QFETCH(QString, shown);

    QAction* action = registered(chord);
    QVERIFY(action);
    QSignalSpy fired(action, &QAction::triggered);
    type(window, before);
    type(window, {key});
    QCOMPARE(fired.count(), fires ? 1 : 0);
    QCOMPARE(message(), shown);

    // Whatever happened, the next chord starts from a clean chain when the key ended it.
    if (shown.isEmpty()) {
        // The same key now meets an empty chain and must fire. F1 pressed twice gives a count of
        // 2; PgDw after an a gives 0 at first and 1 after this press.
        type(window, {key});
        QCOMPARE(fired.count(), fires ? 2 : 1);
    }
}

// A key pressed with Ctrl or Alt neither joins the chain nor clears it: Alt+C after m leaves m as
// it was.
void TestHotkeyChords::modifiedKeyIsNotCaught()
{
    QTest::keyClick(window, Qt::Key_M, Qt::ControlModifier);
    QVERIFY(window->getHotkeyChain().isEmpty());
    type(window, {Qt::Key_M});
    QTest::keyClick(window, Qt::Key_C, Qt::AltModifier);
    QCOMPARE(window->getHotkeyChain(), QStringLiteral("m"));
    QCOMPARE(Globals::getDrawMode(), int(Globals::ZoomAndMove));
}

void TestHotkeyChords::scriptChord()
{
    QAction* tenth = registered(QStringLiteral("s+0"));
    QVERIFY(tenth);
    // The new name changes the text only; the chord s+0 must still reach the entry below.
    window->setHotkeyScriptName(10, QStringLiteral("Script 10: Grains"));
    QCOMPARE(tenth->text(), QStringLiteral("Execute script 10: Grains\t[s+0]"));
    QSignalSpy fired(tenth, &QAction::triggered);
    QSignalSpy first(registered(QStringLiteral("s+1")), &QAction::triggered);

    type(window, {Qt::Key_S});
    QCOMPARE(message(), QStringLiteral("Hotkey: s+"));
    type(window, {Qt::Key_0});
    QCOMPARE(fired.count(), 1);
    QCOMPARE(message(), QStringLiteral("Hotkey: s+"));
    // The s is still in the chain after s+0, so 1 alone completes s+1. The count for script 10
    // stays at 1.
    type(window, {Qt::Key_1});
    QCOMPARE(first.count(), 1);
    QCOMPARE(fired.count(), 1);
}

void TestHotkeyChords::actionOutlastingTheTimeoutFiresAlone()
{
    // A 3D window, so that the reduction to 2D (a chord-less entry) would have work to do.
    const QString folder = dir.filePath(QStringLiteral("long"));
    QVERIFY(QDir().mkpath(folder));
    // The factors 1, 3 and 12 fit a grid of 3 by 4 by 2, so each point has a value of its own, and
    // 100 separates the steps. For x 2, y 3, z 1 and s 2 the value is 2 + 9 + 12 + 200 = 223.
    const QString path = Fixtures::writeNativeSeries(
        folder, 3, 4, 2, [](int x, int y, int z, int s) { return float(x + 3 * y + 12 * z + 100 * s); }, 3);
    QVERIFY(!path.isEmpty());
    QVERIFY(openAndDrain(window, path));
    QAction* play = window->getAnimation()->getPlayAction();
    QAction* to2D = window->getCuttingPlane()->getTo2DAction();
    // Both actions must be able to fire; otherwise the silence of the 2D entry would prove
    // nothing.
    QVERIFY(HotkeyChords::usable(play));
    QVERIFY(HotkeyChords::usable(to2D));
    QCOMPARE(registered(QStringLiteral("a+s")), play);

    QStringList asked;
    // Records the title instead of asking the user. Any entry in asked means that something
    // besides the animation ran.
    CuttingPlane::saveNameChooser = [&asked](const QString& title, const QString&, const QString&) {
        asked << title;
        return QString();
    };
    QList<QAction*> fired;
    // Listens to every registered action, so a second one set off by the same keys shows up by
    // name, not just as a wrong count.
    for (QAction* action : window->getHotkeys().actions())
        connect(action, &QAction::triggered, this, [&fired, action] { fired << action; });
    QString chainAfterPlay = QStringLiteral("not played");
    // Qt calls slots in the order they were connected, so this reads the chain after the slots the
    // play action already had.
    connect(play, &QAction::triggered, this, [&] { chainAfterPlay = window->getHotkeyChain(); });

    // Three frames take three pauses, far longer than the chord may wait.
    const int pause = Animation::animationTime;
    Animation::animationTime = 60;
    MainWindow::hotkeyTimeout = 10;
    type(window, {Qt::Key_A, Qt::Key_S});
    // Everything is put back before the first comparison, because a failed QCOMPARE leaves the
    // function at once. The chooser and the connected lambdas refer to local variables and must
    // not outlive them.
    Animation::animationTime = pause;
    CuttingPlane::saveNameChooser = nullptr;
    for (QAction* action : window->getHotkeys().actions())
        disconnect(action, &QAction::triggered, this, nullptr);

    // The chain was dropped while the frames ran, and stays dropped.
    QCOMPARE(chainAfterPlay, QString());
    QCOMPARE(fired, QList<QAction*>{play});
    QCOMPARE(asked, QStringList());
    QVERIFY(window->getHotkeyChain().isEmpty());
    // The run ended by itself; this stops it.
    play->trigger();
}

void TestHotkeyChords::textFieldKeepsItsKeys()
{
    // A second window: the shortcuts are application-wide.
    QWidget other;
    auto* field = new QLineEdit(&other);
    // A widget that can hold the focus but has no use for letters, as the counterpart to the line
    // edit.
    auto* plain = new QWidget(&other);
    plain->setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(&other);
    layout->addWidget(field);
    layout->addWidget(plain);
    other.show();
    QApplication::setActiveWindow(&other);
    QVERIFY(QTest::qWaitForWindowActive(&other, hangLimitMs));

    // Letters, digits, Space and the cursor keys Pos1 and End are the field's.
    field->setFocus();
    QSignalSpy first(registered(QStringLiteral("Pos1")), &QAction::triggered);
    // The first four keys become text, and Home moves the cursor from 4 to 0. No action fires and
    // the chain stays empty.
    type(field, {Qt::Key_M, Qt::Key_C, Qt::Key_Space, Qt::Key_1, Qt::Key_Home});
    QCOMPARE(field->text(), QStringLiteral("mc 1"));
    QCOMPARE(field->cursorPosition(), 0);
    QCOMPARE(Globals::getDrawMode(), int(Globals::ZoomAndMove));
    QVERIFY(window->getHotkeyChain().isEmpty());
    QCOMPARE(first.count(), 0);

    // Keys a line edit has no use for still reach the chain.
    QSignalSpy next(registered(QStringLiteral("PgDw")), &QAction::triggered);
    // PgDw is a chord of one key, so a single press is enough to show that it got through.
    type(field, {Qt::Key_PageDown});
    QCOMPARE(next.count(), 1);
    QCOMPARE(field->text(), QStringLiteral("mc 1"));

    // Outside a text field the same letters make the chord, in any window.
    plain->setFocus();
    type(plain, {Qt::Key_M, Qt::Key_C});
    QCOMPARE(Globals::getDrawMode(), int(Globals::DrawColorScale));
    QCOMPARE(field->text(), QStringLiteral("mc 1"));
}

// The first column names the field that takes the keyboard, the second the gesture that should
// make it let go.
void TestHotkeyChords::toolBarFieldGivesTheKeysBack_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("giveBack");
    QTest::newRow("depth box, click on the group area") << "depth" << "area";
    QTest::newRow("depth box, click on a title bar") << "depth" << "title";
    QTest::newRow("depth box, click on a frame's edge") << "depth" << "edge";
    QTest::newRow("depth box, Enter") << "depth" << "enter";
    QTest::newRow("depth box, Esc") << "depth" << "esc";
    QTest::newRow("time box, a choice") << "time" << "choose";
    QTest::newRow("time mode box, a choice") << "mode" << "choose";
    QTest::newRow("plane box, a choice") << "plane" << "choose";
}

void TestHotkeyChords::toolBarFieldGivesTheKeysBack()
{
    QFETCH(QString, field);
    QFETCH(QString, giveBack);
    const QString first = Fixtures::writeSeriesF(dir.path());
    QVERIFY(!first.isEmpty());
    ImageWidget* image = openAndDrain(window, first);
    QVERIFY(image);
    GroupWidget* group = window->getCurrentGroup();
    QVERIFY(group);
    auto* frame = qobject_cast<MdiSubWindow*>(image->parentWidget());
    QVERIFY(frame);
    // Smaller than the area, so that some of the area stays free to click on.
    group->cascadeWindows();
    // The chord a+n is the probe: it must not fire while the depth box has the keyboard, and must
    // fire once after the box has given it back.
    QSignalSpy next(window->getAnimation()->getForwardAction(), &QAction::triggered);

    QWidget* target = nullptr;
    if (field == QLatin1String("depth"))
        target = window->getCuttingPlane()->getDepthBox();
    else if (field == QLatin1String("time"))
        target = window->getTimeBox();
    else if (field == QLatin1String("mode"))
        target = window->getTimeModeBox();
    else
        target = window->getCuttingPlane()->getPlaneBox();
    // A disabled widget cannot take the focus, and the wait below would then run into its limit.
    QVERIFY(target->isEnabled());
    target->setFocus(Qt::MouseFocusReason);
    // The focus may sit on the box itself or on a widget inside it, such as the line edit of a
    // spin box, so both count.
    QTRY_VERIFY_WITH_TIMEOUT(target->hasFocus() || target->isAncestorOf(QApplication::focusWidget()), hangLimitMs);
    if (field == QLatin1String("depth")) {
        // While the field has the keyboard it takes the letters.
        typeAtFocus({Qt::Key_A, Qt::Key_N});
        QCOMPARE(next.count(), 0);
        // Clears whatever is in the chain, so that the final a and n start from nothing.
        window->hotkeyClearSlot();
    }

    if (giveBack == QLatin1String("area")) {
        // A point 5 pixels in from the bottom right corner. The check that no child lies there
        // ensures that the click lands on the area and not on a frame.
        const QPoint free = group->viewport()->rect().bottomRight() - QPoint(5, 5);
        QVERIFY(!group->viewport()->childAt(free));
        QTest::mouseClick(group->viewport(), Qt::LeftButton, Qt::NoModifier, free);
    } else if (giveBack == QLatin1String("title")) {
        QTest::mouseClick(frame->getTitleBar(), Qt::LeftButton);
    } else if (giveBack == QLatin1String("edge")) {
        // Half way along the frame and one pixel below its top, so the click meets the border.
        QTest::mouseClick(frame, Qt::LeftButton, Qt::NoModifier, QPoint(frame->width() / 2, 1));
    } else if (giveBack == QLatin1String("enter")) {
        typeAtFocus({Qt::Key_Return});
    } else if (giveBack == QLatin1String("esc")) {
        typeAtFocus({Qt::Key_Escape});
    } else {
        auto* box = qobject_cast<QComboBox*>(target);
        // With a single entry the arrow key would have nothing to move to.
        QVERIFY(box && box->count() > 1);
        // activated is sent when the user chooses an entry, not when code sets the index.
        // QOverload picks the version of the signal that carries an int.
        QSignalSpy chosen(box, QOverload<int>::of(&QComboBox::activated));
        // The user picks another entry with the arrow keys.
        typeAtFocus({box->currentIndex() + 1 < box->count() ? Qt::Key_Down : Qt::Key_Up});
        QCOMPARE(chosen.count(), 1);
    }
    // No widget in a tool bar, at any depth, may still hold the focus.
    for (QToolBar* bar : window->toolBars())
        QVERIFY(!bar->isAncestorOf(QApplication::focusWidget()));

    // The keys go wherever the focus has moved to, which shows that the new place passes them on
    // to the chain.
    typeAtFocus({Qt::Key_A, Qt::Key_N});
    QCOMPARE(next.count(), 1);
}

QTEST_MAIN(TestHotkeyChords)
#include "tst_hotkeychords.moc"
