/*
 * Drives the dialog for dataset operations through a real main window with two image windows on
 * one fixture file. The tests work its widgets, or call its slots directly, then compare three
 * things: the image windows' command and mean, the script lines caught by the recording console,
 * and the messages caught by the sink. Each test gets freshly opened windows and a fresh dialog
 * from init(), and cleanup() insists that the dialog is really destroyed. File choosers, the URL
 * opener and the file reader's hook are static and outlive a dialog, so tests that replace them
 * put them back.
 */
#include "dataset.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "customqtabwidget.h"
#include "groupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "operationsettingswidget.h"
#include "qpushbuttonwithid.h"
#include "regularfile.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "windowtesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QDir>
#include <QTextEdit>
#include <QtTest>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

class TstOperationSettings : public QObject
{
    Q_OBJECT

private:
    // Main window and sink are created once in initTestCase() and shared by all tests, so state
    // left in them has to be cleared or reset between tests.
    MainWindow* main = nullptr;
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;
    QTemporaryDir dir;
    QString seriesF;
    // Both windows are reopened from the same file before each test, so they start with equal data
    // and a mean of 5.5. Tests that remove one leave its pointer stale until the next init().
    ImageWidget* first = nullptr;
    ImageWidget* second = nullptr;
    // A QPointer turns null by itself when the dialog is deleted, which is how the tests see that
    // it is gone. After a close and reopen it has to be assigned again, since it doesn't follow
    // the new instance.
    QPointer<OperationSettingsWidget> dialog;

    // Emits released() directly rather than simulating a mouse click, so slots connected to that
    // signal run synchronously, without needing focus or a visible button. The null check catches
    // a wrong object name passed to button().
    static void press(QPushButton* button)
    {
        QVERIFY(button);
        Q_EMIT button->released();
    }

    // Finds the button by its object name, so renaming it in the dialog makes this return null.
    QPushButton* button(const char* name) const { return dialog->findChild<QPushButton*>(QLatin1String(name)); }

    // The window's mean over its whole current plane.
    static float meanOf(ImageWidget* window)
    {
        qint64 cells = 0;
        float minimum, maximum;
        double mean = 0, sum, variance, deviation;
        ImageHandler* handler = window->getImageHandler();
        // Passing the current timestep as both start and end limits the statistics to one plane. A
        // test that calls setTimestep() therefore changes which plane is averaged.
        handler->getStatistics(false, handler->getTimestep(), handler->getTimestep(), &cells, &minimum, &maximum,
                               &mean, &sum, &variance, &deviation, nullptr, false);
        // The cast to float lets QCOMPARE take the float literals of the tests and compare fuzzily
        // instead of bit by bit.
        return float(mean);
    }

    // Row letters in display order. The labels show each letter in quotation marks, which are
    // stripped here so that the rows can be joined into one string such as "abc".
    QStringList rowLabels() const
    {
        QStringList labels;
        for (int row = 0; row < dialog->datasetRowCount(); ++row)
            labels.append(dialog->rowLabel(row)->text().remove(QLatin1Char('"')));
        return labels;
    }

private slots:
    // Qt Test runs this once before the first test. The fixture file is written before the main
    // window starts, and init() then opens that one file again and again.
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        seriesF = Fixtures::writeSeriesF(dir.path());
        QVERIFY(!seriesF.isEmpty());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    // Runs before each test function and before each row of a data-driven one.
    void init()
    {
        first = openAndDrain(main, seriesF);
        second = openAndDrain(main, seriesF);
        QVERIFY(first && second);
        // Both counters are static and keep counting across dialogs. Restarting them at 1 lets
        // tests expect exact names such as "Result 1" whatever ran before.
        OperationSettingsWidget::newWindowCounter = 1;
        OperationSettingsWidget::compareWindowCounter = 1;
        sink->messages.clear();
        // Recording starts before the dialog opens, and the lines are cleared at the end of
        // init(), so a test sees just what its own steps record.
        ScriptEditorWidget::startRecording(&console);
        QVERIFY(ToolHooks::run(ToolHooks::action(60)));
        dialog = OperationSettingsWidget::existingInstance();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Operations for dataset modification"));
        console.lines.clear();
    }

    void cleanup()
    {
        if (dialog)
            dialog->close();
        // Closing only schedules the deletion. No event loop gets to run it here, so the deferred
        // delete events are delivered by hand; without this the check below would still find the
        // dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        QVERIFY(resetTestMainWindow(main));
    }

    void rowsSkipTheTimeLetter()
    {
        // The dialog starts with row a, so 25 presses would make 26 rows. It stops at 22: a to s
        // are 19 letters, t is skipped because formulas use it for the time, and u, v, w fill up
        // the rest.
        for (int i = 0; i < 25; ++i)
            dialog->addPressed();
        QCOMPARE(rowLabels().join(QString()), QStringLiteral("abcdefghijklmnopqrsuvw"));
        // Rows a to v; c goes, the later ones move up past t.
        dialog->rmPressed(qobject_cast<QPushButtonWithId*>(dialog->rowButton(21))->getId());
        QCOMPARE(dialog->datasetRowCount(), 21);
        // The buttons are remembered by pointer, because letters and indexes shift when a row is
        // removed while the button stays with its row.
        QPushButton* formerU = dialog->rowButton(19);
        QPushButton* formerV = dialog->rowButton(20);
        // Removing c at index 2 moves former u from index 19 to 18, where the letter is s, and
        // former v from 20 to 19, where it is u. The letters follow the position and still jump
        // over t.
        press(dialog->rowButton(2));
        QCOMPARE(dialog->datasetRowCount(), 20);
        QCOMPARE(dialog->rowButton(18), formerU);
        QCOMPARE(dialog->rowLabel(18)->text(), QStringLiteral("\"s\""));
        QCOMPARE(dialog->rowButton(19), formerV);
        QCOMPARE(dialog->rowLabel(19)->text(), QStringLiteral("\"u\""));
        // Each delete button still removes its own row.
        dialog->addPressed();
        QPushButton* added = dialog->rowButton(20);
        // Former u now sits at index 18. Removing it moves the added row from 20 to 19, so finding
        // that button there shows that the right row went and not the one at the button's old
        // index.
        press(formerU);
        QCOMPARE(dialog->rowButton(19), added);
        QCOMPARE(dialog->rowLabel(19)->text(), QStringLiteral("\"u\""));
    }

    void formulaTest()
    {
        dialog->formulaEditor()->setPlainText(QStringLiteral("a +\n b"));
        press(button("preview"));
        // b names no row yet: the library's message, a light-red editor, the cursor at b.
        QVERIFY(!dialog->formulaStatus()->currentMessage().isEmpty());
        QVERIFY(dialog->formulaEditor()->styleSheet().contains(QLatin1String("#ffeeee")));
        // Counting from 0, the text is a, space, +, newline, space, b, so b is at 5. The line
        // break counts as a character, and the error position has to refer to the text as typed.
        QCOMPARE(dialog->formulaEditor()->textCursor().position(), 5);
        // A failed preview must leave the image alone: the mean is still that of plain a.
        QCOMPARE(meanOf(first), 5.5f);

        // The new row gives b a dataset, and the unchanged formula now works: 5.5 + 5.5 = 11.
        dialog->addPressed();
        press(button("preview"));
        QVERIFY(dialog->formulaStatus()->currentMessage().isEmpty());
        QVERIFY(dialog->formulaEditor()->styleSheet().contains(QLatin1String("white")));
        QCOMPARE(meanOf(first), 11.0f);

        // t reads the time, never a dataset.
        first->getImageHandler()->setTimestep(2);
        dialog->formulaEditor()->setPlainText(QStringLiteral("t"));
        press(button("preview"));
        QCOMPARE(meanOf(first), 1.0f);
    }

    void recordedLines()
    {
        // Confirming without a change must record nothing, or scripts would fill up with lines
        // that have no effect.
        press(button("ok"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        QCOMPARE(console.lines, QStringList());

        QVERIFY(ToolHooks::run(ToolHooks::action(60)));
        dialog = OperationSettingsWidget::existingInstance();
        dialog->windowSelection()->setCurrentIndex(1);
        dialog->subpixelCurrent()->setChecked(true);
        // One of two windows now has subpixel rendering on, so the box for all windows shows the
        // state in between.
        QCOMPARE(dialog->subpixelAllWindows()->checkState(), Qt::PartiallyChecked);
        press(button("ok"));
        // Only the changed window gets a line. The first window has the same settings as before
        // and adds none.
        QCOMPARE(console.lines, QStringList{QStringLiteral("content subpixel %1 true").arg(second->getID())});
        QVERIFY(second->getImageHandler()->getSubpixelRender());
        QVERIFY(!first->getImageHandler()->getSubpixelRender());

        console.lines.clear();
        QVERIFY(ToolHooks::run(ToolHooks::action(60)));
        dialog = OperationSettingsWidget::existingInstance();
        QVERIFY(dialog->findChild<QMenuBar*>());
        dialog->examplePressed();
        press(button("ok"));
        // The example formula spans several lines, but a recorded command has to fit on one. The
        // line breaks are dropped and the indenting spaces stay, which explains the double spaces.
        // The window's own command has the same flattened form.
        const QString formula = QStringLiteral("\"(a>0.5)?(  a^2):(  sqrt(a))\"");
        QCOMPARE(console.lines,
                 QStringList{QStringLiteral("content operation %1 %2 %3 0")
                                 .arg(first->getID())
                                 .arg(formula)
                                 .arg(first->getImageHandler()->getDataset()->getDatasetId())});
        QCOMPARE(first->getImageHandler()->getCommand(), QStringLiteral("(a>0.5)?(  a^2):(  sqrt(a))"));
    }

    void createdWindows()
    {
        QComboBox* selection = dialog->windowSelection();
        // The last entry of the selection creates a window instead of choosing one. Each creation
        // adds an entry, so count() has to be read again for the second one; the old index would
        // merely select the window just made.
        selection->setCurrentIndex(selection->count() - 1);
        selection->setCurrentIndex(selection->count() - 1);
        QCOMPARE(dialog->windowList().size(), 4);
        ImageWidget* result1 = dialog->windowList().at(2);
        ImageWidget* result2 = dialog->windowList().at(3);
        QCOMPARE(result1->getWindowName(false), QStringLiteral("[%1] Result 1").arg(result1->getID()));
        QCOMPARE(result2->getWindowName(false), QStringLiteral("[%1] Result 2").arg(result2->getID()));
        QCOMPARE(result2->getImageHandler()->getCommand(), QStringLiteral("a"));
        QCOMPARE(selection->currentIndex(), 3);
        QCOMPARE(dialog->nameField()->text(), QStringLiteral("Result 2"));
        // Both lines name the first window as the source, although Result 1 already exists when
        // the second one is created.
        const QString duplicate = QStringLiteral("window duplicate %1").arg(first->getID());
        QCOMPARE(console.lines, (QStringList{duplicate, duplicate}));

        // The comparison has its own counter; both datasets are shown as own datasets of first.
        QMenu* compare = dialog->compareMenu();
        QVERIFY(compare);
        // The first entry of the first submenu compares the first window with itself, so a-b is 0
        // in each cell and the recorded line carries the same id twice.
        QAction* self = compare->actions().at(0)->menu()->actions().at(0);
        self->trigger();
        QCOMPARE(dialog->windowList().size(), 5);
        ImageWidget* compared = dialog->windowList().at(4);
        // Result 1 appears a second time because comparisons count separately. The ids in brackets
        // still tell the two windows apart.
        QCOMPARE(compared->getWindowName(false), QStringLiteral("[%1] Result 1").arg(compared->getID()));
        QCOMPARE(compared->getImageHandler()->getCommand(), QStringLiteral("a-b"));
        QCOMPARE(meanOf(compared), 0.0f);
        QCOMPARE(console.lines.last(),
                 QStringLiteral("content compare %1 %1 a-b *").arg(first->getID()));

        console.lines.clear();
        dialog->nameField()->setText(QStringLiteral("Renamed"));
        // setText() doesn't emit textEdited(), so the slot is called directly to act as if the
        // user had typed the name.
        dialog->nameChanged(QStringLiteral("Renamed"));
        press(button("ok"));
        // Names are recorded on OK, in the order of the window list, and for each created window,
        // renamed or not. The new name goes to the comparison window, which became the current one
        // when it was created.
        QCOMPARE(console.lines, (QStringList{QStringLiteral("window name %1 \"Result 1\"").arg(result1->getID()),
                                             QStringLiteral("window name %1 \"Result 2\"").arg(result2->getID()),
                                             QStringLiteral("window name %1 \"Renamed\"").arg(compared->getID())}));
        QCOMPARE(compared->getWindowName(false), QStringLiteral("[%1] Renamed").arg(compared->getID()));
    }

    void nameOfAWindowWithALongId()
    {
        // Raises the counter to at least 123 so that the next window gets an id of three digits or
        // more. The displayed name starts with "[123] ", and the recorded name must come without
        // that prefix whatever its length.
        ImageWidget::idCounter = std::max(ImageWidget::idCounter, 123);
        const int id = ImageWidget::idCounter;
        QComboBox* selection = dialog->windowSelection();
        selection->setCurrentIndex(selection->count() - 1);
        QCOMPARE(dialog->windowList().last()->getID(), id);
        dialog->nameField()->setText(QStringLiteral("Named"));
        dialog->nameChanged(QStringLiteral("Named"));
        console.lines.clear();
        press(button("ok"));
        QCOMPARE(console.lines, QStringList{QStringLiteral("window name %1 \"Named\"").arg(id)});
    }

    void createWhileFormulaFails()
    {
        QComboBox* selection = dialog->windowSelection();
        // An incomplete formula blocks the creation: the selection falls back to the first window,
        // no window is left over in the main window, and no duplicate line is recorded.
        dialog->formulaEditor()->setPlainText(QStringLiteral("a+"));
        selection->setCurrentIndex(selection->count() - 1);
        QCOMPARE(selection->currentIndex(), 0);
        QCOMPARE(dialog->windowList().size(), 2);
        QCOMPARE(main->getAllMembers().size(), 2);
        QCOMPARE(console.lines, QStringList());
    }

    void closeRestores()
    {
        QComboBox* selection = dialog->windowSelection();
        selection->setCurrentIndex(selection->count() - 1);
        ImageWidget* created = dialog->windowList().at(2);
        dialog->formulaEditor()->setPlainText(QStringLiteral("a*2"));
        dialog->nameField()->setText(QStringLiteral("Doubled"));
        dialog->nameChanged(QStringLiteral("Doubled"));
        // The preview applies a*2 to the created window, 5.5 * 2 = 11, without making it
        // permanent.
        press(button("preview"));
        QCOMPARE(created->getImageHandler()->getCommand(), QStringLiteral("a*2"));
        QCOMPARE(meanOf(created), 11.0f);

        // Switching away leaves a previewed change on the created window, so closing has to
        // restore two windows and not just the one currently selected.
        selection->setCurrentIndex(0);
        dialog->formulaEditor()->setPlainText(QStringLiteral("a+1"));
        press(button("preview"));
        QCOMPARE(meanOf(first), 6.5f);
        dialog->close();
        QCOMPARE(first->getImageHandler()->getCommand(), QStringLiteral("a"));
        QCOMPARE(meanOf(first), 5.5f);
        // Closing undoes formulas and names but keeps the created window. Its duplicate line
        // therefore stays recorded, while the dropped formulas and the name "Doubled" leave no
        // line.
        QVERIFY(main->getAllMembers().contains(created));
        QCOMPARE(created->getImageHandler()->getCommand(), QStringLiteral("a"));
        QCOMPARE(created->getWindowName(false), QStringLiteral("[%1] Result 1").arg(created->getID()));
        QCOMPARE(console.lines, QStringList{QStringLiteral("window duplicate %1").arg(first->getID())});
    }

    void switchingKeepsEachWindowsRows()
    {
        // The first window gets a second row with modifier -1. The second window must still show
        // its single row, and switching back must bring both the row and its value again.
        dialog->addPressed();
        dialog->rowModifier(1)->setValue(-1);
        dialog->windowSelection()->setCurrentIndex(1);
        QCOMPARE(dialog->datasetRowCount(), 1);
        dialog->windowSelection()->setCurrentIndex(0);
        QCOMPARE(dialog->datasetRowCount(), 2);
        QCOMPARE(dialog->rowModifier(1)->value(), -1);
    }

    void fileLoadKeepsTextWhenUnreadable()
    {
        const QString saved = dir.filePath(QStringLiteral("formula"));
        // The save chooser returns a name without a suffix and the dialog adds ".txt", so the open
        // chooser has to return the longer name.
        OperationSettingsWidget::saveNameChooser = [&](const QString&, const QString&, const QString&) { return saved; };
        OperationSettingsWidget::openNameChooser = [&](const QString&, const QString&, const QString&) {
            return saved + QStringLiteral(".txt");
        };
        dialog->examplePressed();
        dialog->savePressed();
        QFile file(saved + QStringLiteral(".txt"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Unlike the recorded command, the saved file keeps the line breaks, so loading it gives
        // back the formula exactly as laid out in the editor.
        QCOMPARE(file.readAll(), QByteArray("(a>0.5)?(\n  a^2\n):(\n  sqrt(a)\n)"));
        file.close();
        dialog->formulaEditor()->setPlainText(QStringLiteral("a"));
        dialog->loadPressed();
        QCOMPARE(dialog->formulaEditor()->toPlainText(), QStringLiteral("(a>0.5)?(\n  a^2\n):(\n  sqrt(a)\n)"));
        // With the file gone, loading fails, and the text in the editor must survive instead of
        // being replaced by an empty one.
        QVERIFY(file.remove());
        dialog->formulaEditor()->setPlainText(QStringLiteral("typed"));
        dialog->loadPressed();
        QCOMPARE(dialog->formulaEditor()->toPlainText(), QStringLiteral("typed"));
        // The choosers capture the local name by reference, so they must not stay installed after
        // this function returns.
        OperationSettingsWidget::saveNameChooser = nullptr;
        OperationSettingsWidget::openNameChooser = nullptr;
    }

    // A formula file that cannot be written whole keeps what it held, and the failure is told.
    void fileSaveBeyondTheFileSizeLimitKeepsTheFile()
    {
        const QString saved = dir.filePath(QStringLiteral("limited.txt"));
        QVERIFY(Fixtures::writeFile(saved, "a"));
        OperationSettingsWidget::saveNameChooser = [&](const QString&, const QString&, const QString&) { return saved; };
        // 4096 characters against a limit of 1024 bytes: the write is certain to fail partway, not
        // at opening.
        dialog->formulaEditor()->setPlainText(QString(4096, QLatin1Char('a')));
        sink->messages.clear();
        {
            // The limit holds only inside this block. It has to end before the checks, so that it
            // can't affect anything else the process writes.
            FileSizeLimit full(1024);
            if (!full.active)
                QSKIP("no file size limit");
            dialog->savePressed();
        }
        OperationSettingsWidget::saveNameChooser = nullptr;
        QFile file(saved);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("a"));
        // Hidden files are listed too, so a temporary file left behind by the failed save would
        // show up here.
        QCOMPARE(QDir(dir.path()).entryList({"limited*"}, QDir::Files | QDir::Hidden), QStringList{"limited.txt"});
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages[0].title, QStringLiteral("Save failed"));
        QVERIFY(sink->messages[0].text.startsWith("The file " + saved + " could not be saved: "));
        QCOMPARE(dialog->formulaEditor()->toPlainText(), QString(4096, QLatin1Char('a')));
    }

    // Each row pairs a way to prepare the path with the end of the expected message. The last two
    // share a message but reach it differently: one file is too large from the start, the other
    // only becomes so during reading.
    void fileLoadRefusesWhatIsNoRegularFile_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("what");

        QTest::newRow("named pipe") << "pipe" << "is a named pipe, not a regular file.";
        QTest::newRow("folder") << "folder" << "is a folder, not a regular file.";
        QTest::newRow("17 MiB") << "large" << "is larger than 16 MiB.";
        QTest::newRow("grows past 16 MiB while read") << "grown" << "is larger than 16 MiB.";
    }

    void fileLoadRefusesWhatIsNoRegularFile()
    {
        QFETCH(QString, kind);
        QFETCH(QString, what);

        const QString name = dir.filePath(QStringLiteral("special-%1.txt").arg(kind));
        if (kind == "pipe") {
            // Nothing ever writes to this pipe, so an ordinary blocking open for reading would
            // hang. The load has to recognise the kind of file without waiting for data.
            QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(name));
        } else if (kind == "grown") {
            QVERIFY(Fixtures::writeFile(name, "a+b"));
        } else {
            QFile large(name);
            QVERIFY(large.open(QIODevice::WriteOnly));
            // 17 << 20 is 17825792 bytes, above the 16777216 of 16 MiB. Resizing sets the length
            // without writing the content out.
            QVERIFY(large.resize(qint64(17) << 20));
        }
        // True from the start for the other kinds, so the hook below does nothing for them. For
        // "grown" it turns true only once the file has been enlarged, and the later check proves
        // that the hook really ran during the load.
        bool grown = kind != "grown";
        RegularFile::pieceRead = [&] {
            QFile file(name);
            // Starts at the 3 bytes of "a+b" and grows to one byte over the limit while being
            // read. A size check made only before reading would let this through.
            grown = grown || (file.open(QIODevice::ReadWrite) && file.resize(RegularFile::textLimit + 1));
        };
        // The hook refers to locals of this function, so it is removed on each way out, including
        // the early return of a failed check.
        auto restore = qScopeGuard([] { RegularFile::pieceRead = nullptr; });
        OperationSettingsWidget::openNameChooser = [&](const QString&, const QString&, const QString&) { return name; };
        dialog->formulaEditor()->setPlainText(QStringLiteral("typed"));
        sink->messages.clear();
        dialog->loadPressed();
        OperationSettingsWidget::openNameChooser = nullptr;
        QVERIFY(grown);
        QCOMPARE(dialog->formulaEditor()->toPlainText(), QStringLiteral("typed"));
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages[0].title, QString("Invalid file"));
        QCOMPARE(sink->messages[0].text, "\"" + name + "\" " + what);
    }

    void noBrowser()
    {
        // Returning false stands for a system that can't open the address, so the message can be
        // tested without starting a browser.
        OperationSettingsWidget::urlOpener = [](const QUrl&) { return false; };
        dialog->infoPressed();
        OperationSettingsWidget::urlOpener = nullptr;
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Browser not found"));
    }

    void closedWindowFailsTheTest()
    {
        // Removing one of two windows neither closes the dialog nor reports anything; the loss is
        // noticed when a comparison needs the windows.
        main->removeImageWidget(second);
        QVERIFY(dialog);
        QVERIFY(sink->messages.isEmpty());
        // A comparison now copies nothing: the test fails and closes the dialog.
        dialog->compareMenu()->actions().at(0)->menu()->actions().at(0)->trigger();
        // Just the first window remains, so the failed comparison left no half-made result window
        // behind.
        QCOMPARE(main->getAllMembers().size(), 1);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().text,
                 QStringLiteral("A selected dataset is invalid. Keep all utilized datasets open."));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
    }

    void closedDatasetIsRefused()
    {
        // A dataset of another group's window, listed by the dialog, closes meanwhile.
        dialog->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        auto* frame = qobject_cast<QMdiSubWindow*>(first->parentWidget());
        QVERIFY(frame);
        auto* home = qobject_cast<GroupWidget*>(frame->mdiArea());
        QVERIFY(home);
        main->createGroup(1);
        ImageWidget* elsewhere = openAndDrain(main, Fixtures::writeSeriesT(dir.path()));
        QVERIFY(elsewhere);
        QTabWidget* tabs = main->getTabWidgets().first();
        // Going back to the first group before reopening makes the dialog work on that group's two
        // windows, while its dataset lists still offer the one from the other group.
        tabs->setCurrentIndex(tabs->indexOf(home));
        QCOMPARE(main->getCurrentGroup(), home);
        QVERIFY(ToolHooks::run(ToolHooks::action(60)));
        dialog = OperationSettingsWidget::existingInstance();
        QCOMPARE(dialog->windowList().size(), 2);
        const QString name = elsewhere->getImageHandler()->getDataset()->getName(false);
        dialog->addPressed();
        dialog->rowDatasets(1)->setCurrentIndex(dialog->rowDatasets(1)->findText(name));
        QCOMPARE(dialog->rowDatasets(1)->currentText(), name);
        dialog->formulaEditor()->setPlainText(QStringLiteral("b"));
        // Counted before the removal, so that the wait below can tell when exactly one dataset has
        // gone. A preview before that point could still find the dataset alive.
        const int open = int(Dataset::getAllDatasets().size());
        main->removeImageWidget(elsewhere);
        // A loader that still draws the removed window holds its dataset until it ends.
        QTRY_COMPARE_WITH_TIMEOUT(int(Dataset::getAllDatasets().size()), open - 1, hangLimitMs);
        sink->messages.clear();
        press(button("preview"));
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Invalid dataset"));
        QCOMPARE(sink->messages.first().text,
                 QStringLiteral("A selected dataset is invalid. Be sure to keep all utilized datasets open."));
        // Unlike a failed comparison, a refused preview keeps the dialog open, so the user can
        // choose another dataset. The first window keeps its old command.
        QVERIFY(dialog);
        QCOMPARE(first->getImageHandler()->getCommand(), QStringLiteral("a"));
    }

    void lastWindowGone()
    {
        // The dialog outlives the first removal, since one of its windows is still open. Losing
        // the second leaves it nothing to work on, so it tells the user once and closes itself.
        main->removeImageWidget(first);
        QVERIFY(dialog);
        main->removeImageWidget(second);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Operations Window"));
        QCOMPARE(sink->messages.first().text, QStringLiteral("All parent dataset has been closed, i must leave now ;-)"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        // The static instance pointer must be cleared as well, or the next attempt to open the
        // dialog would reach a deleted object.
        QVERIFY(!OperationSettingsWidget::getInstance());
    }
};

// Supplies main() with an application object that widgets need. The moc file is included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TstOperationSettings)
#include "tst_operationsettings.moc"
