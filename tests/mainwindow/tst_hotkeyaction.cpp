/*
 * Tests chord labels, registration and matching mostly without key events. The label tests build
 * actions of their own or rename those of the main window, while the matching tests pass key names
 * straight to HotkeyChords::push together with a local chain string. That chain is passed by
 * reference: push adds the key, fires the action whose chord equals the whole chain, and leaves
 * the part before the last key for the next one. One MainWindow is fetched before the first test,
 * shared by the tests that need registered actions, and deleted after the last.
 */
#include "hotkeyaction.h"
#include "mainwindow.h"
#include "mousepointer.h"
#include "testsupport.h"

#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QToolBar>
#include <QtTest>

#include <memory>
#include <vector>

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// rows for the slot of the same name without that ending.
class TestHotkeyAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        // Every HotkeyAction registers with the main window; the test owns the one they meet.
        window = MainWindow::getInstance();
    }

    void cleanupTestCase() { delete window; }

    // The tab in the expected text matters, because QMenu draws what follows it in the shortcut
    // column. An empty chord still gets its pair of brackets.
    void chordShownInBrackets_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("chord");
        QTest::addColumn<bool>("withIcon");
        QTest::addColumn<QString>("shown");

        QTest::newRow("three keys") << "Horizontal default line" << "e+d+h" << false << "Horizontal default line\t[e+d+h]";
        QTest::newRow("two keys, icon") << "First step" << "a+f" << true << "First step\t[a+f]";
        QTest::newRow("digit") << "Script" << "s+0" << false << "Script\t[s+0]";
        QTest::newRow("one named key") << "Next step" << "PgDw" << true << "Next step\t[PgDw]";
        QTest::newRow("function key") << "Help" << "F1" << false << "Help\t[F1]";
        QTest::newRow("no chord") << "to 2D" << "" << false << "to 2D\t[]";
    }

    void chordShownInBrackets()
    {
        QFETCH(QString, label);
        QFETCH(QString, chord);
        QFETCH(bool, withIcon);
        QFETCH(QString, shown);

        QMenu menu;
        // Only the presence of a pixmap counts here: it makes the icon non-null, which is what the
        // isNull check below looks at.
        QPixmap pixmap(8, 8);
        pixmap.fill(Qt::red);
        // The menu is passed as parent, so it deletes the action when it goes out of scope and the
        // test needs no delete.
        HotkeyAction* action = withIcon ? new HotkeyAction(QIcon(pixmap), label, chord, &menu)
                                        : new HotkeyAction(label, chord, &menu);
        menu.addAction(action);

        QCOMPARE(action->text(), shown);
        QCOMPARE(action->getKey(), chord);
        QCOMPARE(action->icon().isNull(), !withIcon);
        QCOMPARE(action->parent(), &menu);

        // setText takes the bare label and puts the chord behind it again. With the chord a+f,
        // Renamed becomes Renamed, a tab and [a+f], while getKey still returns a+f.
        action->setText(QStringLiteral("Renamed"));
        QCOMPARE(action->text(), QStringLiteral("Renamed\t[%1]").arg(chord));
        QCOMPARE(action->getKey(), chord);
    }

    void everyActionIsRegistered()
    {
        // findChildren searches all levels below the object, not just direct children. The actions
        // below MousePointer come from a search of their own and join the same list.
        QList<HotkeyAction*> all = window->findChildren<HotkeyAction*>();
        all += MousePointer::getInstance()->findChildren<HotkeyAction*>();
        // Collects what the user can see in the menu bar, menus and tool bars. An action may be
        // collected twice, which does no harm, since only membership in the first list is checked.
        // Entries that are not a HotkeyAction drop out at the cast.
        QList<QAction*> shown = window->menuBar()->actions();
        for (QMenu* menu : window->findChildren<QMenu*>())
            shown += menu->actions();
        for (QToolBar* bar : window->findChildren<QToolBar*>())
            shown += bar->actions();
        for (QAction* action : shown)
            if (auto* hotkey = qobject_cast<HotkeyAction*>(action))
                QVERIFY2(all.contains(hotkey), qPrintable(action->text()));

        // Taken by reference, so the action registered further down shows up through the same
        // object. Its two lists run in parallel: the chord at an index belongs to the action at
        // that index.
        const HotkeyChords& chords = window->getHotkeys();
        QCOMPARE(chords.chords().size(), chords.actions().size());
        for (HotkeyAction* action : all) {
            const int index = chords.actions().indexOf(action);
            QVERIFY2(index >= 0, qPrintable(action->text()));
            QCOMPARE(chords.chords().at(index), action->getKey());
        }
        // The key-only actions of the animation sit in no menu, yet take part.
        for (const char* key : {"Pos1", "End", "PgUp", "PgDw", "F1", "F2"})
            QVERIFY2(chords.chords().contains(QLatin1String(key)), key);

        // One made later, outside any menu, joins at the end.
        auto* late = new HotkeyAction(QStringLiteral("Late"), QStringLiteral("q+q+q"), window);
        // The cast gives QCOMPARE two arguments of the same pointer type.
        QCOMPARE(chords.actions().last(), static_cast<QAction*>(late));
        QCOMPARE(chords.chords().last(), QStringLiteral("q+q+q"));
        // A chain of the test's own leaves the window's chain alone. It grows from q to q+q to
        // q+q+q, and only the third key makes a full match, hence one firing.
        QString chain;
        QSignalSpy fired(late, &QAction::triggered);
        for (const char* key : {"q", "q", "q"})
            chords.push(chain, QLatin1String(key));
        QCOMPARE(fired.count(), 1);
    }

    // The numbers in fired are positions in registered, in the order of firing. The last column is
    // what the chain holds once all keys are in.
    void matching_data()
    {
        QTest::addColumn<QStringList>("registered");
        QTest::addColumn<QStringList>("typed");
        QTest::addColumn<QList<int>>("fired");
        QTest::addColumn<QString>("chain");

        const QStringList steps{"a+f", "a+n", "c+1+2", "F1", "PgDw", "e+d+h"};
        QTest::newRow("two keys") << steps << QStringList{"a", "f"} << QList<int>{0} << "a";
        // The first n completes a+n and the chain is cut back to a, so each further n completes it
        // again: three firings of entry 1.
        QTest::newRow("prefix stays") << steps << QStringList{"a", "n", "n", "n"} << QList<int>{1, 1, 1} << "a";
        QTest::newRow("prefix of a chord waits") << steps << QStringList{"c", "1"} << QList<int>{} << "c+1";
        QTest::newRow("three keys") << steps << QStringList{"c", "1", "2"} << QList<int>{2} << "c+1";
        // The chain is compared as a whole, not by its end, so x+a+f does not count as a+f.
        QTest::newRow("miss blocks what follows") << steps << QStringList{"x", "a", "f"} << QList<int>{} << "x+a+f";
        QTest::newRow("one-key chord") << steps << QStringList{"F1"} << QList<int>{3} << "";
        QTest::newRow("one-key chord after an unfinished one")
            << steps << QStringList{"x", "F1"} << QList<int>{} << "x+F1";
        QTest::newRow("one-key chord twice") << steps << QStringList{"F1", "F1"} << QList<int>{3, 3} << "";
        // The cut removes the whole last key name, not one character, so PgDw leaves an empty
        // chain.
        QTest::newRow("navigation key gives back its whole name")
            << steps << QStringList{"PgDw"} << QList<int>{4} << "";
        // push itself keeps the missed key in the chain. Dropping such a chain is up to the
        // caller, which can ask endsChain about the key.
        QTest::newRow("navigation key after a prefix") << steps << QStringList{"a", "PgDw"} << QList<int>{} << "a+PgDw";
        QTest::newRow("case counts") << steps << QStringList{"A", "f"} << QList<int>{} << "A+f";
        QTest::newRow("first of equal chords wins")
            << QStringList{"m+c", "m+z", "m+c"} << QStringList{"m", "c"} << QList<int>{0} << "m";
        // Firing a leaves an empty chain, which equals the first registered chord, yet only entry
        // 1 may fire.
        QTest::newRow("empty chord never fires") << QStringList{"", "a"} << QStringList{"a"} << QList<int>{1} << "";
        QTest::newRow("nothing registered") << QStringList{} << QStringList{"s", "0"} << QList<int>{} << "s+0";
    }

    // Plain actions: matching needs no window.
    void matching()
    {
        QFETCH(QStringList, registered);
        QFETCH(QStringList, typed);
        QFETCH(QList<int>, fired);
        QFETCH(QString, chain);

        HotkeyChords chords;
        std::vector<std::unique_ptr<QAction>> actions;
        QList<int> log;
        for (int i = 0; i < registered.size(); ++i) {
            // The chords get a raw pointer, so each action lives on the heap, where its address
            // stays the same as the vector grows.
            actions.push_back(std::make_unique<QAction>());
            // The index is captured by value, so each action logs its own position.
            connect(actions.back().get(), &QAction::triggered, this, [&log, i] { log.append(i); });
            chords.add(registered.at(i), actions.back().get());
        }
        QString buffer;
        for (const QString& key : typed)
            chords.push(buffer, key);
        QCOMPARE(log, fired);
        QCOMPARE(buffer, chain);
    }

    void firedActionSeesShortenedChain()
    {
        // An action that types on (a script stepping through time) meets the prefix, not its own chord.
        HotkeyChords chords;
        QAction step;
        QAction again;
        QString buffer;
        QStringList seen;
        chords.add(QStringLiteral("a+n"), &step);
        chords.add(QStringLiteral("a+n"), &again);
        // Records the chain as it stands during the trigger. It still reads a+n at that moment;
        // the cut to a shows once push has returned.
        connect(&step, &QAction::triggered, this, [&] { seen << buffer; });
        connect(&again, &QAction::triggered, this, [&] { seen << QStringLiteral("again"); });
        chords.push(buffer, QStringLiteral("a"));
        chords.push(buffer, QStringLiteral("n"));
        QCOMPARE(seen, QStringList{QStringLiteral("a+n")});
        QCOMPARE(buffer, QStringLiteral("a"));
    }

    // An action that runs the event loop (an animation) outlives the chain's time-out or meets
    // an Esc; what was typed fired it alone, and the chain stays as they left it.
    void chainChangedWhileTheActionRuns_data()
    {
        QTest::addColumn<QStringList>("meanwhile");
        QTest::addColumn<QString>("chain");
        // If the chain is unchanged when the action returns, it is cut to its prefix. In the other
        // rows the action changed it, and the result is kept without a cut: x pushed onto a+s
        // stays a+s+x.
        QTest::newRow("nothing") << QStringList{} << "a";
        QTest::newRow("time-out") << QStringList{"clear"} << "";
        QTest::newRow("Esc, then a key") << QStringList{"clear", "x"} << "x";
        QTest::newRow("a key onto the chain") << QStringList{"x"} << "a+s+x";
    }

    void chainChangedWhileTheActionRuns()
    {
        QFETCH(QStringList, meanwhile);
        QFETCH(QString, chain);
        HotkeyChords chords;
        QAction play;
        QAction menuOnly;
        QAction twin;
        chords.add(QStringLiteral("a+s"), &play);
        // Both this action and the twin come after play in the list. A search that went on after
        // play returned would hit this one once the chain had been cleared.
        chords.add(QString(), &menuOnly);
        chords.add(QStringLiteral("a+s"), &twin);
        QString buffer;
        QStringList fired;
        connect(&play, &QAction::triggered, this, [&] {
            fired << QStringLiteral("play");
            // This calls push on the same chain while the outer push has not yet returned.
            for (const QString& what : meanwhile) {
                if (what == QLatin1String("clear"))
                    buffer.clear();
                else
                    chords.push(buffer, what);
            }
        });
        connect(&menuOnly, &QAction::triggered, this, [&] { fired << QStringLiteral("empty chord"); });
        connect(&twin, &QAction::triggered, this, [&] { fired << QStringLiteral("twin"); });
        chords.push(buffer, QStringLiteral("a"));
        chords.push(buffer, QStringLiteral("s"));
        QCOMPARE(fired, QStringList{QStringLiteral("play")});
        QCOMPARE(buffer, chain);
    }

    // Key names are matched with their case, so esc and pgdw belong to neither kind. F1 and F2 are
    // chords of one key, but they do not end a chain.
    void keyKinds_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("cancels");
        QTest::addColumn<bool>("ends");
        for (const char* key : {"Esc", "Space"})
            QTest::newRow(key) << key << true << false;
        for (const char* key : {"Pos1", "End", "PgUp", "PgDw"})
            QTest::newRow(key) << key << false << true;
        for (const char* key : {"a", "0", "F1", "F2", "esc", "pgdw"})
            QTest::newRow(key) << key << false << false;
    }

    void keyKinds()
    {
        QFETCH(QString, key);
        QFETCH(bool, cancels);
        QFETCH(bool, ends);
        QCOMPARE(HotkeyChords::cancels(key), cancels);
        QCOMPARE(HotkeyChords::endsChain(key), ends);
    }

    void scriptEntriesRelabelled_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << 3 << "Script 3" << "Execute script 3\t[s+3]";
        QTest::newRow("named") << 3 << "Script 3: Grains" << "Execute script 3: Grains\t[s+3]";
        QTest::newRow("tenth on the 0 key") << 10 << "Script 10: Phase map" << "Execute script 10: Phase map\t[s+0]";
        QTest::newRow("first") << 1 << "Script 1" << "Execute script 1\t[s+1]";
    }

    void scriptEntriesRelabelled()
    {
        QFETCH(int, index);
        QFETCH(QString, name);
        QFETCH(QString, shown);

        QMenu* scripting = window->getMenu(QStringLiteral("scriptingMenu"));
        QVERIFY(scripting);
        // The remainder maps script 10 to the 0 key: 10 gives s+0, 3 gives s+3.
        const QString chord = QStringLiteral("s+%1").arg(index % 10);
        HotkeyAction* entry = nullptr;
        // The entry is found by its chord because its text changes from row to row; script 3 is
        // renamed twice.
        for (QAction* action : scripting->actions())
            if (auto* hotkey = qobject_cast<HotkeyAction*>(action); hotkey && hotkey->getKey() == chord)
                entry = hotkey;
        QVERIFY(entry);

        // The index is the script's number, counted from 1, not a position in the menu.
        window->setHotkeyScriptName(index, name);
        QCOMPARE(entry->text(), shown);
        QCOMPARE(entry->getKey(), chord);
    }

private:
    MainWindow* window = nullptr;
};

QTEST_MAIN(TestHotkeyAction)
#include "tst_hotkeyaction.moc"
