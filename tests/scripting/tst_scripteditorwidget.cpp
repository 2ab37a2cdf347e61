/*
 * Exercises the scripting console as a whole: running lines, recording commands, loading, saving
 * and closing. Message boxes go to an AnsweringSink, which init() installs and cleanup() removes,
 * and file names come from static chooser hooks instead of dialogs. Results are read from the mark
 * on each line, the number of groups left in the main window, the files on disk and the boxes
 * shown. Consoles, hooks and groups are shared state, so cleanup() clears them after each test.
 */
#include "cache.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "regularfile.h"
#include "scriptdefaultwidget.h"
#include "scripteditor.h"
#include "scripteditorwidget.h"
#include "scriptinterpreter.h"
#include "testsupport.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QtTest>

#include <memory>
#include <new>

namespace {

// Answers every box with the next of its answers (Cancel once they run out) and keeps what it was shown.
class AnsweringSink : public MessageSink
{
public:
    // setSink() hands back the sink it replaces, and the destructor puts that one back. Sinks
    // therefore have to be destroyed in the reverse order of their creation.
    AnsweringSink()
        : previous(KVMessagebox::setSink(this))
    {
    }
    ~AnsweringSink() override { KVMessagebox::setSink(previous); }

    int show(Kind, const QString& title, const QString& text, int buttons, const QPoint&) override
    {
        // The kind of box and its position are dropped; entry n holds the title at 0 and the text
        // at 1, and offered[n] has the buttons of the same box.
        shown.append({title, text});
        offered.append(QMessageBox::StandardButtons(QFlag(buttons)));
        // Answers are used up from the front. A box the test did not plan for gets Cancel, so
        // nothing is saved or discarded by accident.
        return answers.isEmpty() ? QMessageBox::Cancel : answers.takeFirst();
    }

    QList<QStringList> shown;
    QList<QMessageBox::StandardButtons> offered;
    // Filled by a test before it triggers the box, since show() answers at once.
    QList<QMessageBox::StandardButton> answers;

private:
    MessageSink* previous;
};

// A closed console is only scheduled for deletion. Delivering the deferred deletes first leaves
// just the consoles that still exist, hidden ones and those on a test's stack included.
QList<ScriptEditorWidget*> liveConsoles()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QList<ScriptEditorWidget*> found;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* console = qobject_cast<ScriptEditorWidget*>(widget))
            found.append(console);
    return found;
}

// Reads the run mark of the first so many lines. In the expected lists 0 is a line not reached, 2
// one that is done, blank lines and comments included, and 3 the line that failed.
QList<int> marksOf(ScriptEditorWidget* console, int lines)
{
    QList<int> marks;
    for (int i = 0; i < lines; ++i)
        marks.append(console->getEditor()->getExec(i));
    return marks;
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    // The marker text keeps a missing file from looking like an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// Holds one main window and one temporary folder for all tests. The folder is not emptied in
// between, so tests use file names of their own; a new test should do the same.
class TstScriptEditorWidget : public QObject
{
    Q_OBJECT

private:
    MainWindow* window = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<AnsweringSink> sink;

    // The scripts below observe "reset" through the groups it removes.
    int groupCount() const { return window->getAllGroups(QString()).size(); }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // Temporary files made from here on land in the cache's folder. The member dir was created
        // together with this object and is not moved by it.
        qputenv("TMPDIR", QFile::encodeName(Cache::tempDir()));
        // Cleared before the main window is created, so that values stored by an earlier run
        // cannot shape it.
        QSettings().clear();
        ScriptDefaultWidget::setHomePath(dir.path());
        window = MainWindow::getInstance();
        QVERIFY(window);
    }

    // reset() builds the new sink before it deletes an old one, whose destructor would then put
    // its own predecessor back. It works because cleanup() has already left the pointer empty.
    void init() { sink.reset(new AnsweringSink()); }

    void cleanup()
    {
        // Deleting instead of closing avoids the question about unsaved changes. liveConsoles()
        // has carried out pending deletions first, so no console is deleted twice.
        for (ScriptEditorWidget* console : liveConsoles())
            delete console;
        // A failed check returns from the test at once, before its own clean-up lines, so the
        // statics are restored here. The choosers also refer to locals of the finished test.
        ScriptEditorWidget::active = true;
        ScriptEditorWidget::openNameChooser = nullptr;
        ScriptEditorWidget::saveNameChooser = nullptr;
        // Tests that call createGroup(0) expect to count exactly one group, so none may be left
        // over.
        window->reset();
        // The sink goes last: a box raised by the steps above is still caught and does not wait
        // for a user.
        sink.reset();
    }

    void cleanupTestCase() { delete window; }

    void builtConsole()
    {
        ScriptEditorWidget console;
        QCOMPARE(console.windowTitle(), QStringLiteral("KV Kestran scripting console"));
        QVERIFY(console.testAttribute(Qt::WA_DeleteOnClose));
        QCOMPARE(console.size(), QSize(700, 600));
        QCOMPARE(console.getRecordAction()->text(), QStringLiteral("&Start recording"));
        QVERIFY(!console.isVisible());
        console.setCurrentFileName(QString());
        // Qt replaces [*] with the modified sign when it draws the title; windowTitle() returns
        // the placeholder as it is.
        QCOMPARE(console.windowTitle(), QStringLiteral("untitled.kvksc[*]"));
        // The title takes the file name without its folder, and the file does not have to exist.
        console.setCurrentFileName(dir.filePath("sub/grains.kvksc"));
        QCOMPARE(console.windowTitle(), QStringLiteral("grains.kvksc[*]"));
    }

    void scriptingSlotOpensOneMoreConsoleEachTime()
    {
        window->scriptingSlot();
        window->scriptingSlot();
        const QList<ScriptEditorWidget*> consoles = liveConsoles();
        QCOMPARE(consoles.size(), 2);
        for (ScriptEditorWidget* console : consoles) {
            QVERIFY(console->isVisible());
            // Without a parent each console is a top-level window of its own, which is also what
            // lets liveConsoles() find it.
            QVERIFY(!console->parentWidget());
        }
    }

    void recordingConsolesReceiveLinesInOrder()
    {
        // A known application icon makes the icon change testable: by its cache key, a recording
        // console shows another one and returns to this one afterwards.
        const QIcon appIcon(QStringLiteral(":/ok_16.png"));
        QApplication::setWindowIcon(appIcon);
        ScriptEditorWidget first, second, idle;
        second.recordSlot();
        first.recordSlot();
        // The list keeps the order in which recording began, not the order of construction.
        QCOMPARE(ScriptEditorWidget::logInstances, (QList<ScriptLogConsole*>{&second, &first}));
        QCOMPARE(first.getRecordAction()->text(), QStringLiteral("&Stop recording"));
        QVERIFY(first.windowIcon().cacheKey() != appIcon.cacheKey());

        ScriptEditorWidget::logScript(QStringLiteral("window tile"));
        // While active is false a logged line reaches no console, and it is not delivered later
        // either.
        ScriptEditorWidget::active = false;
        ScriptEditorWidget::logScript(QStringLiteral("window add dropped.vtk"));
        ScriptEditorWidget::active = true;
        ScriptEditorWidget::logScript(QStringLiteral("group add"));
        // The line feed goes between lines: the first recorded line leaves no empty line above it,
        // and the last leaves none below.
        QCOMPARE(first.getEditor()->toPlainText(), QStringLiteral("window tile\ngroup add"));
        QCOMPARE(second.getEditor()->toPlainText(), first.getEditor()->toPlainText());
        QVERIFY(idle.getEditor()->toPlainText().isEmpty());
        QVERIFY2(first.getEditor()->document()->isModified(), "a recorded line is an unsaved change");

        // The same slot switches recording off again. The next line reaches only the second
        // console; this one stays at two lines.
        first.recordSlot();
        QCOMPARE(first.getRecordAction()->text(), QStringLiteral("&Start recording"));
        QCOMPARE(first.windowIcon().cacheKey(), appIcon.cacheKey());
        ScriptEditorWidget::logScript(QStringLiteral("window fit"));
        QCOMPARE(first.getEditor()->blockCount(), 2);
        QCOMPARE(second.getEditor()->document()->lastBlock().text(), QStringLiteral("window fit"));
        // The icon belongs to the whole application and would otherwise reach the tests that
        // follow.
        QApplication::setWindowIcon(QIcon());
    }

    void runMarks_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QList<int>>("marks");
        QTest::addColumn<bool>("groupsRemoved");
        // Blank lines and comments count as done. The run stops at the fourth line, so the reset
        // below it keeps mark 0 and the groups stay.
        QTest::newRow("bad argument on the fourth line")
            << QStringList{"# clear all", "   ", "", "window tile maybe", "reset"} << QList<int>{2, 2, 2, 3, 0}
            << false;
        QTest::newRow("every line done") << QStringList{"#", "reset", " "} << QList<int>{2, 2, 2} << true;
        // What ran before the failure is not undone: the first reset has already removed the
        // groups when the second line fails.
        QTest::newRow("unknown command") << QStringList{"reset", "frobnicate now", "reset"}
                                         << QList<int>{2, 3, 0} << true;
    }

    void runMarks()
    {
        QFETCH(QStringList, lines);
        QFETCH(QList<int>, marks);
        QFETCH(bool, groupsRemoved);
        // Gives reset a group to remove; without one the count would be 0 whether or not the line
        // had run.
        window->createGroup(0);
        ScriptEditorWidget console;
        console.getEditor()->setPlainText(lines.join(QLatin1Char('\n')));
        console.applyAll();
        QCOMPARE(marksOf(&console, lines.size()), marks);
        QCOMPARE(groupCount() == 0, groupsRemoved);
        QVERIFY2(sink->shown.isEmpty(), "the console reports failures through the marks only");
    }

    void quitFailsAndEndsTheRun()
    {
        ScriptEditorWidget console;
        // Within a console quit is refused: it gets the failure mark, the reset after it does not
        // run and the group survives.
        console.getEditor()->setPlainText(QStringLiteral("# bye\nquit\nreset"));
        window->createGroup(0);
        console.applyAll();
        QCOMPARE(marksOf(&console, 3), (QList<int>{2, 3, 0}));
        QCOMPARE(groupCount(), 1);
    }

    // A command that runs out of memory fails its line as any failed command does: the run stops
    // there, one box says why, and the next run carries the line out.
    void lineThatRunsOutOfMemory()
    {
        // Static, because the handler captures nothing and still has to reach them. Static values
        // outlast a call, so both are set anew below.
        static bool runsOut;
        static int calls;
        runsOut = true;
        calls = 0;
        // Takes the place of the real command, so the failure can be switched on and off without
        // using up memory.
        ScriptInterpreter::installHandler(QStringLiteral("edx"), QStringLiteral("line"), [](const QList<QVariant>&) {
            ++calls;
            if (runsOut)
                throw std::bad_alloc();
            return true;
        });
        // Takes the handler out on any way out of the test, including the early return of a failed
        // check.
        const auto unhook = qScopeGuard(
            [] { ScriptInterpreter::installHandler(QStringLiteral("edx"), QStringLiteral("line"), nullptr); });
        ScriptEditorWidget console;
        console.getEditor()->setPlainText(QStringLiteral("# scan\nedx line top\nreset"));
        window->createGroup(0);
        console.applyAll();
        QCOMPARE(marksOf(&console, 3), (QList<int>{2, 3, 0}));
        QCOMPARE(groupCount(), 1);
        // The single box is the one place where this failure differs from others, which show
        // through the marks only.
        QCOMPARE(sink->shown, (QList<QStringList>{{QStringLiteral("Not enough memory"),
                                                   QStringLiteral("The command ran out of memory and was stopped.")}}));

        runsOut = false;
        sink->shown.clear();
        console.applyAll();
        // The second run starts from the top and replaces the failure mark. This time the reset is
        // reached and removes the group.
        QCOMPARE(marksOf(&console, 3), (QList<int>{2, 2, 2}));
        QCOMPARE(groupCount(), 0);
        // One call for each run: the failed line is not tried again within the same run.
        QCOMPARE(calls, 2);
        QVERIFY(sink->shown.isEmpty());
    }

    void runModes_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("cursorLine");
        QTest::addColumn<QList<int>>("marks");
        QTest::newRow("all") << "all" << 1 << QList<int>{2, 2, 2, 2};
        QTest::newRow("top to current") << "to" << 1 << QList<int>{2, 2, 0, 0};
        QTest::newRow("current to bottom") << "from" << 2 << QList<int>{0, 0, 2, 2};
        QTest::newRow("bottom line to bottom") << "from" << 3 << QList<int>{0, 0, 0, 2};
        QTest::newRow("current only") << "this" << 2 << QList<int>{0, 0, 2, 0};
    }

    void runModes()
    {
        QFETCH(QString, mode);
        QFETCH(int, cursorLine);
        QFETCH(QList<int>, marks);
        ScriptEditorWidget console;
        ScriptEditor* editor = console.getEditor();
        editor->setPlainText(QStringLiteral("reset\n# one\nreset\n# three"));
        editor->setExec(0, ScriptEditor::Failed);
        QTextCursor cursor(editor->document()->findBlockByNumber(cursorLine));
        editor->setTextCursor(cursor);
        if (mode == QLatin1String("all"))
            console.applyAll();
        else if (mode == QLatin1String("to"))
            console.applyTo();
        else if (mode == QLatin1String("from"))
            console.applyFrom();
        else
            console.applyThis();
        QCOMPARE(marksOf(&console, 4), marks);
    }

    void loadStripsOneLineFeedAndSaveAddsNone()
    {
        const QString path = dir.filePath("roundtrip.kvksc");
        // Two line feeds end the file and loading takes off one, so the empty last line is still
        // there in the editor. The ö shows that the text survives its encoding.
        QVERIFY(Fixtures::writeFile(path, QByteArray("# Körner\nreset\n\n")));
        ScriptEditorWidget console;
        QVERIFY(console.load(path, false));
        QCOMPARE(console.getEditor()->toPlainText(), QStringLiteral("# Körner\nreset\n"));
        QCOMPARE(console.windowTitle(), QStringLiteral("roundtrip.kvksc[*]"));
        QCOMPARE(console.statusBar()->currentMessage(), QStringLiteral("%1 loaded").arg(path));
        QVERIFY(!console.getEditor()->document()->isModified());

        console.getEditor()->setPlainText(QStringLiteral("reset\nreset"));
        QVERIFY(console.fileSave());
        // The text is written exactly as it stands, without a line feed at the end.
        QCOMPARE(readAll(path), QByteArray("reset\nreset"));
        QCOMPARE(console.statusBar()->currentMessage(), QStringLiteral("%1 saved").arg(path));
        QVERIFY(!console.getEditor()->document()->isModified());
    }

    // A save that cannot be completed keeps the earlier file whole and the edit unsaved.
    void saveBeyondTheFileSizeLimitKeepsTheFile()
    {
        const QString path = dir.filePath("limited.kvksc");
        QVERIFY(Fixtures::writeFile(path, QByteArray("reset\n")));
        ScriptEditorWidget console;
        QVERIFY(console.load(path, false));
        // Each line has 30 bytes, so 6000 lines make 180000, well beyond the limit of 102400 set
        // below.
        QString text;
        for (int i = 0; i < 6000; ++i)
            text += QStringLiteral("# line %1 of a long script\n").arg(i, 5, 10, QLatin1Char('0'));
        // Inserting over the selection counts as an edit; setPlainText() would leave the document
        // unmodified and the later checks without meaning.
        console.getEditor()->selectAll();
        console.getEditor()->insertPlainText(text);
        QVERIFY(console.getEditor()->document()->isModified());
        // Starts as true, so the check below passes only if fileSave() itself reported the
        // failure.
        bool saved = true;
        {
            // The limit holds only within this block: reading the file back and the checks that
            // follow run without it.
            FileSizeLimit full(100 * 1024);
            if (!full.active)
                QSKIP("no file size limit");
            saved = console.fileSave();
        }
        QVERIFY(!saved);
        QCOMPARE(readAll(path), QByteArray("reset\n"));
        // Hidden files are listed too, so a half-written temporary file left beside the script
        // would be found.
        QCOMPARE(QDir(dir.path()).entryList({"limited*"}, QDir::Files | QDir::Hidden), QStringList{"limited.kvksc"});
        QCOMPARE(sink->shown.size(), 1);
        QCOMPARE(sink->shown[0].value(0), QStringLiteral("Save failed"));
        // Only the beginning is compared; the reason after the colon is left open.
        QVERIFY2(sink->shown[0].value(1).startsWith("The file " + path + " could not be saved: "),
                 qPrintable(sink->shown[0].value(1)));
        QVERIFY(console.statusBar()->currentMessage() != QStringLiteral("%1 saved").arg(path));
        QVERIFY(console.getEditor()->document()->isModified());
        // So closing still asks.
        QVERIFY(!console.checkSave());
        QCOMPARE(sink->shown.size(), 2);
        QCOMPARE(sink->shown[1].value(0), QStringLiteral("Scripting console"));
    }

    void loadStopsAtTheFirstZeroByte()
    {
        const QString path = dir.filePath("zero.kvksc");
        // The length is given because the text holds a zero byte, at which a plain string would
        // end: 6 + 3 + 1 + 6 = 16.
        QVERIFY(Fixtures::writeFile(path, QByteArray("reset\n# a\0hidden", 16)));
        ScriptEditorWidget console;
        QVERIFY(console.load(path, false));
        QCOMPARE(console.getEditor()->toPlainText(), QStringLiteral("reset\n# a"));
    }

    // A script that grows past the bound while it is read is refused as one found larger at the check
    // is: read cut, its cut last line would run.
    void loadOfAScriptGrownPastTheBound()
    {
        const QString path = dir.filePath("grown.kvksc");
        // Small at first, so the check of the size before reading lets it through.
        QVERIFY(Fixtures::writeFile(path, QByteArray("reset\n")));
        bool grown = false;
        // Called while the file is being read; it makes the file one byte too large. Once that has
        // worked, grown keeps later calls from doing it again.
        RegularFile::pieceRead = [&] {
            QFile file(path);
            grown = grown || (file.open(QIODevice::ReadWrite) && file.resize(RegularFile::textLimit + 1));
        };
        auto restore = qScopeGuard([] { RegularFile::pieceRead = nullptr; });
        ScriptEditorWidget console;
        QVERIFY(!console.load(path, false));
        // Proves that the hook ran; without it the refusal could have had another cause.
        QVERIFY(grown);
        QCOMPARE(console.getEditor()->toPlainText(), QString());
        QCOMPARE(sink->shown, (QList<QStringList>{{"Invalid file", "\"" + path + "\" is larger than 16 MiB."}}));
    }

    void missingFile_data()
    {
        QTest::addColumn<bool>("isDefault");
        QTest::addColumn<QString>("text");
        QTest::newRow("ordinary script") << false << QString();
        QTest::newRow("default script") << true << QStringLiteral("#Script name: (insert name here)\n");
    }

    void missingFile()
    {
        QFETCH(bool, isDefault);
        QFETCH(QString, text);
        ScriptEditorWidget console;
        // load() reports failure in both cases; only a default script gets a first line to start
        // from.
        QVERIFY(!console.load(dir.filePath("absent.kvksc"), isDefault));
        QCOMPARE(console.getEditor()->toPlainText(), text);
        QCOMPARE(console.isDefaultScript(), isDefault);
    }

    void saveAsAppendsTheExtension_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("no extension") << "plain" << "plain.kvksc";
        // The extension is recognised in capitals as well and kept as typed.
        QTest::newRow("capital extension") << "LOUD.KVKSC" << "LOUD.KVKSC";
        // A foreign extension is not replaced; the script's own is added after it.
        QTest::newRow("other extension") << "notes.txt" << "notes.txt.kvksc";
    }

    void saveAsAppendsTheExtension()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QStringList captions;
        // Stands in for the dialog and keeps the caption and filter it was given, which are
        // checked below.
        ScriptEditorWidget::saveNameChooser = [&](const QString& caption, const QString& filter) {
            captions << caption << filter;
            return dir.filePath(chosen);
        };
        ScriptEditorWidget console;
        console.getEditor()->setPlainText(QStringLiteral("reset"));
        QVERIFY2(console.fileSave(), "a new script is saved under a chosen name");
        QCOMPARE(captions, (QStringList{"Save as...", "Script files (*.kvksc);;All Files (*)"}));
        // The console goes on with the completed name, not with the one chosen.
        QCOMPARE(console.getCurrentFileName(), dir.filePath(written));
        QCOMPARE(readAll(dir.filePath(written)), QByteArray("reset"));
        QCOMPARE(console.windowTitle(), written + QStringLiteral("[*]"));
    }

    void saveCreatesMissingFolders()
    {
        // Neither folder exists yet; saving has to create both levels.
        const QString path = dir.filePath("deep/er/script.kvksc");
        ScriptEditorWidget console;
        console.setCurrentFileName(path);
        console.getEditor()->setPlainText(QStringLiteral("# x"));
        QVERIFY(console.fileSave());
        QCOMPARE(readAll(path), QByteArray("# x"));
    }

    void unwritableFileAsksAgainUntilCancelled()
    {
        // A plain file stands where the path needs a folder, so neither the folder nor the script
        // can be created.
        QVERIFY(Fixtures::writeFile(dir.filePath("blocker"), QByteArray("file, not folder")));
        const QString bad = dir.filePath("blocker/script.kvksc");
        int asked = 0;
        ScriptEditorWidget::saveNameChooser = [&](const QString&, const QString&) {
            // The first question returns the same bad path, the second an empty name, which means
            // cancelled.
            return ++asked == 1 ? bad : QString();
        };
        ScriptEditorWidget console;
        console.setCurrentFileName(bad);
        console.getEditor()->insertPlainText(QStringLiteral("reset"));
        QVERIFY(!console.fileSave());
        QCOMPARE(asked, 2);
        const QStringList warning{"Save failed",
                                  QStringLiteral("The file %1 could not be saved: Not a directory").arg(bad)};
        // One warning for the console's own path and one for the path chosen after it; the
        // cancelled question adds none.
        QCOMPARE(sink->shown, (QList<QStringList>{warning, warning}));
        QVERIFY(console.getEditor()->document()->isModified());
    }

    void openAsksAboutUnsavedChanges_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<QString>("text");
        QTest::newRow("cancel keeps the text") << int(QMessageBox::Cancel) << "typed";
        QTest::newRow("discard opens the file") << int(QMessageBox::Discard) << "reset";
    }

    void openAsksAboutUnsavedChanges()
    {
        QFETCH(int, answer);
        QFETCH(QString, text);
        const QString path = dir.filePath("open.kvksc");
        QVERIFY(Fixtures::writeFile(path, QByteArray("reset\n")));
        ScriptEditorWidget::openNameChooser = [&](const QString&, const QString&) { return path; };
        // Queued before fileOpen(), which asks before it replaces the text.
        sink->answers << QMessageBox::StandardButton(answer);
        ScriptEditorWidget console;
        // Makes the document modified; an untouched one would give no reason to ask.
        console.getEditor()->insertPlainText(QStringLiteral("typed"));
        console.fileOpen();
        QCOMPARE(console.getEditor()->toPlainText(), text);
        QCOMPARE(sink->shown, (QList<QStringList>{
                                  {"Scripting console", "The document has been modified.\nDo you want to save your changes?"}}));
        QCOMPARE(sink->offered.value(0), QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
    }

    void closingARecordingConsole_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("cancelled") << int(QMessageBox::Cancel) << false;
        QTest::newRow("discarded") << int(QMessageBox::Discard) << true;
    }

    void closingARecordingConsole()
    {
        QFETCH(int, answer);
        QFETCH(bool, closed);
        // On the heap, because a console deletes itself after an accepted close.
        auto* console = new ScriptEditorWidget(nullptr);
        console->show();
        console->recordSlot();
        // The recorded line is an unsaved change, so closing brings up the question.
        ScriptEditorWidget::logScript(QStringLiteral("window tile"));
        sink->answers << QMessageBox::StandardButton(answer);
        QCOMPARE(console->close(), closed);
        QVERIFY2(!ScriptEditorWidget::logEnabled(), "recording stops whatever the answer");
        // A cancelled close leaves the console alive, and cleanup() deletes it; a discarded one is
        // gone once its deferred delete has been delivered.
        QCOMPARE(liveConsoles().size(), closed ? 0 : 1);
    }

    void loadFileShowsOrHides_data()
    {
        QTest::addColumn<bool>("show");
        QTest::addColumn<bool>("run");
        QTest::newRow("shown and run") << true << true;
        QTest::newRow("shown for editing") << true << false;
        QTest::newRow("hidden and run") << false << true;
        QTest::newRow("hidden, nothing run") << false << false;
    }

    // Showing and running are independent. The group count tells whether the reset ran, even when
    // there is no console left whose marks could be read.
    void loadFileShowsOrHides()
    {
        QFETCH(bool, show);
        QFETCH(bool, run);
        const QString path = dir.filePath("clear.kvksc");
        QVERIFY(Fixtures::writeFile(path, QByteArray("# clears everything\nreset\n")));
        window->createGroup(0);
        ScriptEditorWidget* returned = ScriptEditorWidget::loadFile(path, show, run, false);
        const QList<ScriptEditorWidget*> consoles = liveConsoles();
        // A hidden console does not outlive its run: the function returns null and none is left
        // behind.
        QCOMPARE(consoles.size(), show ? 1 : 0);
        QCOMPARE(groupCount(), run ? 0 : 1);
        if (show) {
            QCOMPARE(returned, consoles.first());
            QVERIFY(returned->isVisible());
            QCOMPARE(returned->getCurrentFileName(), path);
            QCOMPARE(marksOf(returned, 2), run ? (QList<int>{2, 2}) : (QList<int>{0, 0}));
        } else {
            QVERIFY(!returned);
        }
    }

    void loadFileOfAMissingDefaultScript()
    {
        // The folder is missing as well as the file. loadFile() still returns a console, since a
        // default script is there to be written.
        const QString path = dir.filePath("kvk2scripts/default7.kvksc");
        ScriptEditorWidget* console = ScriptEditorWidget::loadFile(path, true, false, true);
        QVERIFY(console);
        QCOMPARE(console->getEditor()->toPlainText(), QStringLiteral("#Script name: (insert name here)\n"));
        QCOMPARE(console->getCurrentFileName(), path);
        QVERIFY2(!console->getEditor()->document()->isModified(), "the name line is no change of the user's");
        // No answer is queued, so a question would get Cancel and close() would fail; that it
        // succeeds shows that none was asked.
        QVERIFY(console->close());
        QCOMPARE(liveConsoles().size(), 0);
    }
};

QTEST_MAIN(TstScriptEditorWidget)
#include "tst_scripteditorwidget.moc"
