/*
 * Checks the start-up script and the numbered default scripts: their file names, the names shown
 * in menu and dialog, and how they are run, edited and saved. The home path points to a temporary
 * folder before the main window is created, so the scripts are read from there. A test typically
 * writes a script file, triggers it through ScriptDefaultWidget or the main window, and then
 * inspects the script consoles that are still alive. Groups in the main window serve as evidence,
 * since a script containing reset removes them. The cleanup after each test undoes the shared
 * state: dialog, consoles, script folder, flags and groups.
 */
#include "cache.h"
#include "commandline.h"
#include "fixtures.h"
#include "hotkeyaction.h"
#include "mainwindow.h"
#include "qpushbuttonwithid.h"
#include "scriptdefaultwidget.h"
#include "scripteditor.h"
#include "scripteditorwidget.h"
#include "testsupport.h"

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Lists the script consoles that still exist, shown or not. Deletions that were only scheduled are
// carried out first; otherwise a console already given up would still be among the top-level
// widgets and be counted.
QList<ScriptEditorWidget*> liveConsoles()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<ScriptEditorWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* console = qobject_cast<ScriptEditorWidget*>(widget))
            found.append(console);
    return found;
}

} // namespace

class TstScriptDefaultWidget : public QObject
{
    Q_OBJECT

private:
    // Created once in initTestCase and deleted in cleanupTestCase; between tests it is only reset.
    MainWindow* window = nullptr;
    QTemporaryDir home;
    // Replaced for each test, so messages from one test do not remain for the next.
    std::unique_ptr<TestMessageSink> sink;

    QString scriptsDir() const { return home.filePath(QStringLiteral("kvk2scripts")); }

    // Index 0 is the start-up script and other numbers are default scripts, as getName maps them.
    bool writeScript(int index, const QByteArray& bytes) { return Fixtures::writeFile(getName(index), bytes); }

    // The menu label of default script index, without its chord.
    QString menuLabel(int index) const
    {
        // The chord has a single digit, so script 10 is found under s+0. Index 0 would look for
        // the same chord, which is why this helper is meant for 1 to 10.
        const QString chord = QStringLiteral("s+%1").arg(index % 10);
        for (QAction* action : window->getMenu(QStringLiteral("scriptingMenu"))->actions()) {
            auto* hotkey = qobject_cast<HotkeyAction*>(action);
            // The text holds the chord after a tab; the part before the tab is the label.
            if (hotkey && hotkey->getKey() == chord)
                return hotkey->text().section(QLatin1Char('\t'), 0, 0);
        }
        // A readable text instead of an empty one, so a failed comparison shows that the entry was
        // not found.
        return QStringLiteral("<no entry>");
    }

    // Tells whether a reset ran: after createGroup(0) the count is 1, and a script with reset
    // brings it to 0.
    int groupCount() const { return window->getAllGroups(QString()).size(); }

private slots:
    // The order matters: settings, home path and the file of script 4 must be in place before the
    // main window is created, because the window takes the hide flag and the script names from
    // them.
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(home.isValid());
        // On Unix, Qt takes its temporary path from this variable, so temporary files made from
        // here on go to the cache's folder.
        qputenv("TMPDIR", QFile::encodeName(Cache::tempDir()));
        QSettings().clear();
        ScriptDefaultWidget::setHomePath(home.path());
        // Gives one script a name before the menu is built; menuCarriesNamesFromTheStart looks for
        // it.
        QVERIFY(Fixtures::writeFile(getName(4), "#Script name: Phases\n# x\n"));
        window = MainWindow::getInstance();
        QVERIFY(window);
    }

    // The former sink is already gone, since cleanup drops it. Without that, reset would build the
    // new sink while the old one still existed.
    void init() { sink.reset(new TestMessageSink()); }

    // Also runs after a failed test, so it does not assume that a dialog or console is left. The
    // sink goes last and is therefore still there while the window is reset.
    void cleanup()
    {
        if (ScriptDefaultWidget* dialog = ScriptDefaultWidget::existingInstance())
            delete dialog;
        for (ScriptEditorWidget* console : liveConsoles())
            delete console;
        // This also removes the file of script 4 that initTestCase wrote, so it exists only until
        // the first test has ended.
        QDir(scriptsDir()).removeRecursively();
        ScriptDefaultWidget::hideOnRun = true;
        // Undoes the console option that one test passes on the command line.
        MainWindow::setShowGui(true);
        window->reset();
        sink.reset();
    }

    void cleanupTestCase()
    {
        delete window;
        ScriptDefaultWidget::setHomePath(QString());
    }

    void fileNames()
    {
        QCOMPARE(getName(0), home.path() + QStringLiteral("/kvk2scripts/startup.kvksc"));
        QCOMPARE(getName(3), home.path() + QStringLiteral("/kvk2scripts/default3.kvksc"));
        QCOMPARE(getName(10), home.path() + QStringLiteral("/kvk2scripts/default10.kvksc"));
        QCOMPARE(getName(12), home.path() + QStringLiteral("/kvk2scripts/default12.kvksc"));
    }

    // No call to updateNames comes first, so the name must have been read while the window was
    // built. The file itself is already removed when the tests run in order.
    void menuCarriesNamesFromTheStart()
    {
        QCOMPARE(menuLabel(4), QStringLiteral("Execute script 4: Phases"));
        QCOMPARE(menuLabel(10), QStringLiteral("Execute script 10"));
    }

    // A name counts only if the very first line begins with exactly "#Script name: ". Case and
    // blanks matter, and an empty name still leaves the colon in the label.
    void displayNames_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QString>("name");
        QTest::newRow("named") << QByteArray("#Script name: Grains\nreset\n") << true << "Script 3: Grains";
        QTest::newRow("name line alone, no line end") << QByteArray("#Script name: Grains") << true
                                                      << "Script 3: Grains";
        QTest::newRow("blank after the hash") << QByteArray("# Script name: Grains\n") << true << "Script 3";
        QTest::newRow("other case") << QByteArray("#script name: Grains\n") << true << "Script 3";
        QTest::newRow("name on the second line") << QByteArray("reset\n#Script name: Grains\n") << true
                                                 << "Script 3";
        QTest::newRow("empty name") << QByteArray("#Script name: \n") << true << "Script 3: ";
        // The length is given because the text would otherwise end at the zero byte. The 22 bytes
        // are 14 for the prefix, 2 for Gr, the zero, 4 for ains and the line end.
        QTest::newRow("cut at a zero byte") << QByteArray("#Script name: Gr\0ains\n", 22) << true
                                            << "Script 3: Gr";
        QTest::newRow("missing file") << QByteArray() << false << "Script 3";
    }

    void displayNames()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, exists);
        QFETCH(QString, name);
        if (exists)
            QVERIFY(writeScript(3, content));
        // The file was written behind the program's back, so the names have to be read again
        // before menu and dialog can show them.
        ScriptDefaultWidget::updateNames();
        QCOMPARE(ScriptDefaultWidget::displayName(3), name);
        // Swaps the capital S for the menu's wording: "Script 3: Grains" becomes "Execute script
        // 3: Grains".
        QCOMPARE(menuLabel(3), QStringLiteral("Execute s") + name.mid(1));
        ScriptDefaultWidget* dialog = ScriptDefaultWidget::getInstance();
        QCOMPARE(dialog->getNameLabel(3)->text(), name);
        QCOMPARE(dialog->getNameLabel(1)->text(), QStringLiteral("Script 1"));
    }

    // The limit is on size and not on content: a lone line end is too short, while a hash with a
    // line end is enough to open a console although it holds no command.
    void startupScriptNeedsTwoBytes_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("runs");
        QTest::newRow("missing") << false << QByteArray() << false;
        QTest::newRow("empty") << true << QByteArray() << false;
        QTest::newRow("one byte") << true << QByteArray("\n") << false;
        QTest::newRow("two bytes") << true << QByteArray("#\n") << true;
        QTest::newRow("one command") << true << QByteArray("reset") << true;
    }

    void startupScriptNeedsTwoBytes()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QFETCH(bool, runs);
        if (exists)
            QVERIFY(writeScript(0, content));
        // The console stays after the run only with this flag off, and the test needs it to see
        // whether anything ran.
        ScriptDefaultWidget::hideOnRun = false;
        window->createGroup(0);
        // The second argument marks the run at program start. With it a missing or too short
        // script is skipped silently; the next test passes false and gets a console even without a
        // file.
        ScriptDefaultWidget::runScript(0, true);
        const QList<ScriptEditorWidget*> consoles = liveConsoles();
        QCOMPARE(consoles.size(), runs ? 1 : 0);
        if (runs) {
            QCOMPARE(consoles.first()->getCurrentFileName(), getName(0));
            QCOMPARE(consoles.first()->getEditor()->getExec(0), int(ScriptEditor::Done));
        }
        // Only the row with the reset command removes the group created above.
        QCOMPARE(groupCount(), content == "reset" ? 0 : 1);
    }

    void startupScriptFromTheMenuRunsEvenWhenEmpty()
    {
        ScriptDefaultWidget::hideOnRun = false;
        ScriptDefaultWidget::runScript(0, false);
        const QList<ScriptEditorWidget*> consoles = liveConsoles();
        QCOMPARE(consoles.size(), 1);
        QVERIFY(consoles.first()->isVisible());
        QVERIFY(consoles.first()->getEditor()->toPlainText().isEmpty());
        QVERIFY2(!consoles.first()->isDefaultScript(), "the start-up script is no default script");
    }

    void defaultScriptRunsHiddenOrShown_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::newRow("hidden") << true;
        QTest::newRow("shown") << false;
    }

    // The vanished group proves that the script ran in both cases; the flag decides only whether
    // the console outlives the run.
    void defaultScriptRunsHiddenOrShown()
    {
        QFETCH(bool, hide);
        QVERIFY(writeScript(2, "#Script name: Clear\nreset\n"));
        ScriptDefaultWidget::hideOnRun = hide;
        window->createGroup(0);
        ScriptDefaultWidget::runScript(2, false);
        QCOMPARE(groupCount(), 0);
        const QList<ScriptEditorWidget*> consoles = liveConsoles();
        QCOMPARE(consoles.size(), hide ? 0 : 1);
        if (!hide) {
            QVERIFY(consoles.first()->isDefaultScript());
            // Lines count from 0, so 1 is the reset line below the name line.
            QCOMPARE(consoles.first()->getEditor()->getExec(1), int(ScriptEditor::Done));
        }
    }

    // Without a file the console is filled with a template name line, which runs as a comment. The
    // file is not created by running, only by saving.
    void missingDefaultScriptRunsItsNameLine()
    {
        ScriptDefaultWidget::hideOnRun = false;
        ScriptDefaultWidget::runScript(6, false);
        const QList<ScriptEditorWidget*> consoles = liveConsoles();
        QCOMPARE(consoles.size(), 1);
        QCOMPARE(consoles.first()->getEditor()->toPlainText(), QStringLiteral("#Script name: (insert name here)\n"));
        QCOMPARE(consoles.first()->getEditor()->getExec(0), int(ScriptEditor::Done));
        QVERIFY2(!QFileInfo::exists(getName(6)), "running writes no script file");
    }

    void dialogLayoutAndSingleInstance()
    {
        ScriptDefaultWidget* dialog = ScriptDefaultWidget::getInstance();
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Default script settings"));
        QCOMPARE(ScriptDefaultWidget::getInstance(), dialog);
        QCOMPARE(dialog->findChildren<QPushButtonWithId*>().size(), 11);
        QCOMPARE(dialog->getHideBox()->text(), QStringLiteral("Hide script window during execution"));
        QVERIFY(dialog->getHideBox()->isChecked());
        // Script 4 has no name here because an earlier cleanup removed its file.
        QCOMPARE(dialog->getNameLabel(4)->text(), QStringLiteral("Script 4"));
        QVERIFY(dialog->close());
        QVERIFY(!ScriptDefaultWidget::existingInstance());
        // Completes any scheduled deletion of the closed dialog before a new one is requested, so
        // the two cannot be confused.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(ScriptDefaultWidget::getInstance() != nullptr);
    }

    void hideOptionChangesOnlyWithOk_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("hideAfter");
        QTest::newRow("OK") << "OK" << false;
        QTest::newRow("Close") << "Close" << true;
    }

    // The flag is true beforehand and the box is cleared, so OK must carry the change over and
    // Close must discard it.
    void hideOptionChangesOnlyWithOk()
    {
        QFETCH(QString, button);
        QFETCH(bool, hideAfter);
        ScriptDefaultWidget* dialog = ScriptDefaultWidget::getInstance();
        dialog->getHideBox()->setChecked(false);
        QPushButton* pressed = nullptr;
        for (QPushButton* candidate : dialog->findChildren<QPushButton*>())
            if (candidate->text() == button)
                pressed = candidate;
        QVERIFY(pressed);
        // The click closes the dialog, so neither the dialog nor the button is used after this
        // line.
        QTest::mouseClick(pressed, Qt::LeftButton);
        QCOMPARE(ScriptDefaultWidget::hideOnRun, hideAfter);
        // The main window stores this same flag with its settings.
        QCOMPARE(MainWindow::scriptHide, hideAfter);
        QVERIFY(!ScriptDefaultWidget::existingInstance());
    }

    // The dialog opens on the flag the main window read from its settings.
    void hideBoxShowsTheMainWindowFlag_data()
    {
        QTest::addColumn<bool>("hide");
        QTest::newRow("hidden") << true;
        QTest::newRow("shown") << false;
    }

    void hideBoxShowsTheMainWindowFlag()
    {
        QFETCH(bool, hide);
        // Written through one class and read through the other, which shows that both names refer
        // to the same flag.
        MainWindow::scriptHide = hide;
        QCOMPARE(ScriptDefaultWidget::hideOnRun, hide);
        QCOMPARE(ScriptDefaultWidget::getInstance()->getHideBox()->isChecked(), hide);
    }

    void editButtonOpensTheScript()
    {
        QVERIFY(writeScript(5, "#Script name: Edit me\nreset\n"));
        window->createGroup(0);
        ScriptDefaultWidget* dialog = ScriptDefaultWidget::getInstance();
        QPushButtonWithId* edit = nullptr;
        // The edit buttons carry the script's index as their id.
        for (QPushButtonWithId* candidate : dialog->findChildren<QPushButtonWithId*>())
            if (candidate->getId() == 5)
                edit = candidate;
        QVERIFY(edit);
        QTest::mouseClick(edit, Qt::LeftButton);
        const QList<ScriptEditorWidget*> consoles = liveConsoles();
        QCOMPARE(consoles.size(), 1);
        QVERIFY(consoles.first()->isVisible());
        QCOMPARE(consoles.first()->getCurrentFileName(), getName(5));
        // The editor's text lacks the final line end of the file.
        QCOMPARE(consoles.first()->getEditor()->toPlainText(), QStringLiteral("#Script name: Edit me\nreset"));
        // The group is still there although the script contains reset, so editing did not run it.
        QCOMPARE(groupCount(), 1);
    }

    // Opening a script that has no file shows the template but leaves the label plain. Saving
    // writes the template, and its placeholder name then appears in dialog and menu without a call
    // to updateNames here.
    void savingADefaultScriptRenamesAtOnce()
    {
        ScriptDefaultWidget* dialog = ScriptDefaultWidget::getInstance();
        dialog->editScript(8);
        const QList<ScriptEditorWidget*> consoles = liveConsoles();
        QCOMPARE(consoles.size(), 1);
        ScriptEditorWidget* console = consoles.first();
        QCOMPARE(dialog->getNameLabel(8)->text(), QStringLiteral("Script 8"));
        QVERIFY(console->fileSave());
        QCOMPARE(dialog->getNameLabel(8)->text(), QStringLiteral("Script 8: (insert name here)"));
        QCOMPARE(menuLabel(8), QStringLiteral("Execute script 8: (insert name here)"));
    }

    void mainWindowRunsStartupThenCommandLineScripts_data()
    {
        QTest::addColumn<bool>("console");
        QTest::newRow("with interface") << false;
        QTest::newRow("--console") << true;
    }

    void mainWindowRunsStartupThenCommandLineScripts()
    {
        QFETCH(bool, console);
        QVERIFY(writeScript(0, "# startup\n"));
        const QString first = home.filePath("first.kvksc");
        const QString second = home.filePath("second.kvksc");
        QVERIFY(Fixtures::writeFile(first, "# first\n"));
        QVERIFY(Fixtures::writeFile(second, "reset\n"));
        CommandLine commandLine(home.path());
        QBuffer out, err;
        QVERIFY(out.open(QIODevice::WriteOnly) && err.open(QIODevice::WriteOnly));
        // The two cases differ only in the option before the first file; the second file is named
        // with --script in both.
        QVERIFY(commandLine.parse({"KV_KESTRAN", console ? "--console" : "--script", first, "--script", second},
                                  out, err));
        ScriptDefaultWidget::hideOnRun = false;
        window->handleArguments(commandLine);
        QCOMPARE(window->getScriptFiles(), (QStringList{first, second}));
        // Created after the arguments are handled and before the scripts run, so the reset in the
        // second script has a group to remove.
        window->createGroup(0);

        window->runScript();
        // Running uses up the list of files, so a further call would not start them again.
        QVERIFY(window->getScriptFiles().isEmpty());
        QCOMPARE(groupCount(), 0);
        QStringList names;
        for (ScriptEditorWidget* open : liveConsoles())
            names << open->getCurrentFileName();
        // Top-level widgets come in no fixed order. Sorted by path the names are first,
        // kvk2scripts/startup and second, so this checks which consoles remain and not the order
        // in which they ran.
        names.sort();
        // The start-up script follows its own option; the named scripts hide with --console.
        QCOMPARE(names, console ? QStringList{getName(0)} : (QStringList{first, getName(0), second}));
    }
};

// The tests use widgets and mouse clicks, so the generated main has to create a full QApplication.
QTEST_MAIN(TstScriptDefaultWidget)
#include "tst_scriptdefaultwidget.moc"
