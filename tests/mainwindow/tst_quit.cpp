// Quitting through the File menu while tool windows are open, until the program's event loop
// has returned: the question is the only box, nothing is left running, and the windows stay.

#include "animation.h"
#include "cache.h"
#include "eventloop.h"
#include "exportgroupwidget.h"
#include "filemanager.h"
#include "fixtures.h"
#include "gridwidget.h"
#include "groupwidget.h"
#include "hotkeyaction.h"
#include "icons.h"
#include "imageexportsource.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "linescanwidget.h"
#include "mainwindow.h"
#include "progresswindow.h"
#include "morphologywidget.h"
#include "resizewindowwidget.h"
#include "scripthost.h"
#include "scripttesting.h"
#include "settingswidget.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "windowtesting.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

using namespace Fixtures;


// Each test here loads a series, sets the answer in sink, queues the quit with a zero timer and
// then runs the event loop itself, so that the checks after runEventLoop() see what the program
// would leave behind at its end. One main window and one sink serve all rows: initTestCase makes
// them, cleanup brings them back to a plain state after each row. A quit may therefore end the
// loop, but must not destroy main.
class TstQuit : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    std::unique_ptr<TestMessageSink> sink;
    QTemporaryDir dir;
    // Counts up for each series and is not reset between rows, so that each load gets a folder of
    // its own inside dir.
    int series = 0;

    // The values are 0, 1 and 2 in turn, for example (4 + 3 + 1) % 3 = 2. The limits of the
    // "morphology table" opener rely on this.
    ImageWidget* open()
    {
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        return openAndDrain(main, writeNativeSeries(folder, 6, 1, 5, [](int x, int, int z, int s) {
                                return float((x + z + s) % 3);
                            }));
    }

    // Matches the text up to the tab, so the shortcut shown after it may change. Gives null when
    // no entry fits, which the callers have to rule out before they trigger it.
    static QAction* quitAction(MainWindow* main)
    {
        for (QAction* action : main->getFileMenu()->actions())
            if (action->text().startsWith(QLatin1String("Quit\t")))
                return action;
        return nullptr;
    }

    // Counts hidden files and those in subfolders too, whoever made them. The animation test needs
    // a number above 0 before its quit and exactly 0 after it.
    static int tempCopies()
    {
        int count = 0;
        QDirIterator it(FileManager::tempFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // Moves the iterator on; hasNext() alone does not, and the loop would not end.
            it.next();
            ++count;
        }
        return count;
    }

    // QIcon has no comparison of its own, so two icons are compared through their pictures at one
    // fixed size.
    static QImage pixels(const QIcon& icon) { return icon.pixmap(16, 16).toImage(); }

    // Counts just what the user can see: a tool window that exists but is hidden is left out. Rows
    // use it to prove that an opener had an effect, cleanup to find what to close.
    static QList<QWidget*> toolWindows(MainWindow* main)
    {
        QList<QWidget*> result;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w != main && w->isVisible())
                result << w;
        return result;
    }

    // The ways a user opens each kind of tool window.
    static QMap<QString, std::function<bool()>> openers()
    {
        // The inner lambda takes the id by value, because it is called long after hook has
        // returned.
        const auto hook = [](int id) { return [id] { return ToolHooks::run(ToolHooks::action(id)); }; };
        QMap<QString, std::function<bool()>> o;
        o["line scan"] = [] { return runScriptLine("edx line horizontal") && runScriptLine("edx show line"); };
        o["curve table"] = [] {
            if (!runScriptLine("edx line horizontal") || !runScriptLine("edx show line"))
                return false;
            // The script lines only report success, so the scan window has to be looked up among
            // the top-level widgets. The first one found is enough; without one the opener fails
            // and so does the row.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* scan = qobject_cast<LinescanWidget*>(w)) {
                    scan->exportTableSlot();
                    return true;
                }
            return false;
        };
        o["point picking"] = hook(54);
        o["properties"] = hook(67);
        o["operations"] = hook(60);
        o["isolines"] = hook(55);
        o["segregation"] = hook(91);
        o["morphology"] = hook(90);
        o["morphology table"] = [] {
            MicrostructureAnalysisWidget* dialog = MicrostructureAnalysisWidget::getInstance();
            dialog->get2D()->setChecked(true);
            // Of the values 0, 1 and 2 that open() writes, only 1 lies between 0.5 and 1.5.
            dialog->getMinField()->setText(QStringLiteral("0.5"));
            dialog->getMaxField()->setText(QStringLiteral("1.5"));
            dialog->getMinimumCellsField()->setText(QStringLiteral("1"));
            dialog->getUpdateButton()->click();
            // The click has to yield exactly one table; none or a second one fails the row.
            return dialog->getTables().size() == 1;
        };
        o["script editor"] = [] {
            // The true that follows only says that the call was made. Whether a window came up is
            // settled by the toolWindows() check in the test.
            ScriptHost::instance().openConsole();
            return true;
        };
        o["script settings"] = [] {
            ScriptHost::instance().openScriptSettings();
            return true;
        };
        o["colour-map editor"] = hook(12);
        o["colour-scale range"] = hook(19);
        o["colour-scale size"] = hook(36);
        o["colour-scale gap"] = hook(39);
        o["colour-scale font"] = hook(92);
        o["length scale"] = hook(38);
        o["information-box size"] = hook(46);
        o["information-box content"] = hook(89);
        o["zoom"] = hook(50);
        o["vector selection"] = hook(52);
        o["vector settings"] = hook(53);
        o["aspect ratio"] = hook(82);
        o["export dataset"] = [] { return ToolHooks::run(QStringLiteral("export dataset")); };
        o["export group"] = [] { return ToolHooks::run(QStringLiteral("export group")); };
        o["window size"] = [] { return ResizeWindowWidget::getInstance() != nullptr; };
        o["tiling"] = [] {
            // Tiling works on the current group, so a series must have been loaded before this
            // opener runs.
            return GridWidget::getInstance(MainWindow::getInstance()->getCurrentGroup()) != nullptr;
        };
        o["settings"] = [] { return SettingsWidget::getInstance() != nullptr; };
        return o;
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

    void cleanup()
    {
        for (QWidget* w : toolWindows(main))
            w->close();
        // Widgets given to deleteLater() go only when their deletion event is delivered, and no
        // event loop runs here. Sending these events by hand removes the closed windows before the
        // main window is reset.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(resetTestMainWindow(main));
        // Cleared last, so that messages from closing and resetting are not counted in the next
        // row.
        sink->messages.clear();
    }

    void quitAsksOnlyTheQuestion_data()
    {
        QTest::addColumn<QString>("tool");
        // A new entry in openers() gets its row without further work. QMap sorts its keys, so the
        // rows run by name and not in the order of the entries.
        for (const QString& name : openers().keys())
            QTest::newRow(qPrintable(name)) << name;
    }

    void quitAsksOnlyTheQuestion()
    {
        QFETCH(QString, tool);
        QVERIFY(open());
        QVERIFY(open());
        // The name must be a key of openers(): value() gives an empty function for an unknown one,
        // and calling that throws.
        QVERIFY(openers().value(tool)());
        QVERIFY(drainLoaders());
        QVERIFY(!toolWindows(main).isEmpty());
        // Loading and opening may have left messages; the count of 1 below is meant for the quit
        // alone.
        sink->messages.clear();
        // A QPointer turns null when its widget is destroyed, so the last loop can ask whether a
        // window survived without touching a dead one.
        const QList<QPointer<ImageWidget>> windows(main->getAllMembers().cbegin(), main->getAllMembers().cend());

        // Set before the loop starts, since the question comes up inside it.
        sink->answer(QMessageBox::Yes);
        QAction* quit = quitAction(main);
        QVERIFY(quit);
        // Queued, not called: the trigger runs once the event loop is turning. An exit requested
        // before a loop has started would not end it.
        QTimer::singleShot(0, quit, &QAction::trigger);
        // A quit that does not end the loop fails the row instead of stopping the run.
        QTimer stuck;
        // The status 1 that this timer hands to exit() differs from the 0 demanded below, so a
        // hang shows up as a failed comparison.
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        stuck.start(hangLimitMs);
        // The program's own event loop, which the answer ends.
        const int status = runEventLoop();
        stuck.stop();
        QCOMPARE(status, 0);
        // The process ends here: no thread may still run. Events still queued are never
        // delivered by the program, so a loader they would start is no leftover of the quit.
        QCOMPARE(ImageWidget::pendingLoaders(), 0);
        // With a limit of 0 this does not wait; it is true only if the pool has no thread at work
        // right now.
        QVERIFY(QThreadPool::globalInstance()->waitForDone(0));
        // Whatever the quit left queued or posted would still reach the user.
        QCoreApplication::sendPostedEvents();
        sink->deliverPosted();

        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().text, QStringLiteral("Do you really wish to exit Display KESTRAN ?"));
        QCOMPARE(MainWindow::existingInstance(), main);
        for (const QPointer<ImageWidget>& window : windows)
            QVERIFY(window);
    }

    void quitDuringAnAnimation_data()
    {
        QTest::addColumn<bool>("scriptLine");
        // This row sets an answer and uses the menu. The other sends the script line and sets no
        // answer.
        QTest::newRow("answered yes") << false;
        QTest::newRow("quit script line") << true;
    }

    // A quit in the second frame of a 50-step animation of a series read through temporary copies:
    // the run plays no further frame and the program ends at once.
    void quitDuringAnAnimation()
    {
        QFETCH(bool, scriptLine);
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        const QString data = writeNativeSeries(
            folder, 6, 1, 5, [](int x, int, int z, int s) { return float(x + z + s); }, 50);
        QFile plain(data);
        QVERIFY(plain.open(QIODevice::ReadOnly));
        const QByteArray bytes = plain.readAll();
        plain.close();
        // The file keeps its name but now holds gzip data. Together with the setting of 1 below,
        // this makes reading go through temporary copies, which the tempCopies() check confirms
        // before the quit.
        QVERIFY(writeFile(data, gzip(bytes)));
        const qint64 uncompress = Cache::uncompress();
        const int animationTime = Animation::animationTime;
        // Both settings are static and would leak into later rows. The guard also runs when a
        // failed check returns early from the test.
        const auto restore = qScopeGuard([=] {
            Cache::setUncompress(uncompress);
            Animation::animationTime = animationTime;
        });
        // Every read goes through a copy.
        Cache::setUncompress(1);
        Animation::animationTime = 100;
        ImageWidget* shown = openAndDrain(main, data);
        QVERIFY(shown);
        // With 50 steps, a run that is stopped at step 2 cannot be mistaken for one that reached
        // its end.
        QCOMPARE(shown->getImageHandler()->getDataset()->getElementCount(), 50);
        QVERIFY(tempCopies() > 0);
        Animation* animation = main->getAnimation();

        // Polled inside the pauses between the frames, where a user's quit comes in.
        QTimer watch;
        // An interval of 0 fires whenever events are processed and nothing else is waiting, so the
        // watch gets its turn as soon as the animation lets events through.
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (shown->getImageHandler()->getTimestep() < 2)
                return;
            // Stopped before the quit, because the quit may process events itself and the watch
            // would then ask for a second one.
            watch.stop();
            if (scriptLine) {
                // The script line is expected to report false here. A failed QVERIFY in this
                // lambda leaves only the lambda, but still marks the test as failed.
                QVERIFY(!runScriptLine(QStringLiteral("quit")));
            } else {
                sink->answer(QMessageBox::Yes);
                quitAction(main)->trigger();
            }
        });
        QTimer::singleShot(0, animation->getPlayAction(), &QAction::trigger);
        watch.start();
        QTimer stuck;
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        stuck.start(hangLimitMs);
        const int status = runEventLoop();
        stuck.stop();
        watch.stop();

        QCOMPARE(status, 0);
        // The quit came in at step 2; one more frame after it would leave 3 here.
        QCOMPARE(shown->getImageHandler()->getTimestep(), 2);
        QVERIFY(!animation->isPlaying());
        QCOMPARE(pixels(animation->getPlayAction()->icon()), pixels(QIcon(g_play_16_icon)));
        QCOMPARE(ImageWidget::pendingLoaders(), 0);
        QCOMPARE(tempCopies(), 0);

        // A trigger that events run while the program ends (a box shown at the teardown) starts no run.
        animation->getPlayAction()->trigger();
        QVERIFY(!animation->isPlaying());
        QCOMPARE(shown->getImageHandler()->getTimestep(), 2);
        QCOMPARE(ImageWidget::pendingLoaders(), 0);
    }

    void quitDuringAnExport_data()
    {
        QTest::addColumn<bool>("pictures");
        QTest::addColumn<bool>("datasetResolution");
        QTest::newRow("group images") << true << false;
        QTest::newRow("group images at dataset resolution") << true << true;
        // The second column counts only for pictures, so its value has no effect in this row.
        QTest::newRow("dataset") << false << false;
    }

    // A quit taken in the progress of a 50-step export, once its second file is in place: the export
    // stops, the files written stay, the file it was writing keeps its earlier bytes, the later ones
    // are not touched, nothing but questions is asked, and the program's loop ends.
    void quitDuringAnExport()
    {
        QFETCH(bool, pictures);
        QFETCH(bool, datasetResolution);
        constexpr int steps = 50;
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        ImageWidget* shown = openAndDrain(
            main, writeNativeSeries(folder, 6, 1, 5, [](int x, int, int z, int s) { return float(x + z + s); }, steps));
        QVERIFY(shown);
        QTemporaryDir out;
        QVERIFY(out.isValid());
        // Has to build the same names as the export: number 7 is pic_07.png, filled up to two
        // digits, but plain data_7.vtk for the dataset.
        const auto name = [&](int number) {
            return pictures ? out.filePath(QStringLiteral("pic_%1.png").arg(number, 2, 10, QLatin1Char('0')))
                            : out.filePath(QStringLiteral("data_%1.vtk").arg(number));
        };
        const QByteArray earlier("earlier");
        // Also false when the file is missing or cannot be opened, so false alone does not prove a
        // finished file. The checks on the contents after the loop do that.
        const auto holdsEarlier = [&](int number) {
            QFile file(name(number));
            return file.open(QIODevice::ReadOnly) && file.readAll() == earlier;
        };
        // All 50 targets exist beforehand with 7 known bytes, which makes an untouched file
        // distinguishable from a replaced one.
        for (int number = 1; number <= steps; ++number)
            QVERIFY(writeFile(name(number), earlier));
        ProgressWidget::setClock(everyUpdateDueClock);
        // The clock is set for the whole process, so it must be taken off again even if a check
        // fails half-way.
        const auto restore = qScopeGuard([] { ProgressWidget::setClock(nullptr); });
        // The order of the answers follows the order of the questions: the dataset export asks
        // about overwriting first, the quit asks later.
        if (!pictures)
            sink->answer(QMessageBox::YesToAll);
        sink->answer(QMessageBox::Yes);

        // Starts as true, so that the check for false also fails if the export never ran or never
        // returned.
        bool exported = true;
        QTimer::singleShot(0, main, [&] {
            if (pictures) {
                exported = ExportGroupWidget::doExport(out.filePath("pic.png"), 1, datasetResolution, QString(), 0,
                                                       QString(), 100, true);
            } else {
                QList<int> all;
                // Steps count from 0 to 49 here, while the file names checked below count from 1
                // to 50.
                for (int step = 0; step < steps; ++step)
                    all << step;
                const int grid[3] = {0, 0, 0};
                exported = ImageExportSource::exportDataset({shown->getImageHandler()}, out.filePath("data_*.vtk"),
                                                            {QStringLiteral("frac")}, 2, 2, QString(), all, grid,
                                                            QRect(), false, false, nullptr, nullptr);
            }
        });
        // Runs in the export's progress updates.
        QTimer watch;
        watch.setInterval(0);
        connect(&watch, &QTimer::timeout, this, [&] {
            if (holdsEarlier(2))
                return;
            watch.stop();
            quitAction(main)->trigger();
        });
        watch.start();
        QTimer stuck;
        stuck.setSingleShot(true);
        connect(&stuck, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        stuck.start(hangLimitMs);
        const int status = runEventLoop();
        stuck.stop();
        watch.stop();

        QCOMPARE(status, 0);
        QVERIFY(!exported);
        QVERIFY(!watch.isActive());
        int written = 0;
        // Counts the replaced files from the front: with 1 to 3 replaced and 4 untouched, written
        // ends at 3. The bound is tested first, so no number 51 is looked up.
        while (written < steps && !holdsEarlier(written + 1))
            ++written;
        // At least 2, because the quit waits for the second file; below 50, because otherwise the
        // export was not cut short at all.
        QVERIFY2(written >= 2 && written < steps, qPrintable(QString::number(written)));
        // A picture has to load as an image, so half a PNG with a broken header would not pass; a
        // dataset has to be longer than the 7 bytes it replaced.
        for (int number = 1; number <= written; ++number)
            QVERIFY(pictures ? !QImage(name(number)).isNull() : QFileInfo(name(number)).size() > earlier.size());
        // Starts with the file that was being written when the quit came, so a partly written
        // target fails here.
        for (int number = written + 1; number <= steps; ++number)
            QVERIFY2(holdsEarlier(number), qPrintable(name(number)));
        // Hidden entries count too: any temporary file left beside the 50 targets makes the number
        // too large.
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                     .size(),
                 steps);
        for (const TestMessageSink::Message& message : qAsConst(sink->messages))
            QVERIFY2(message.kind == MessageSink::Question || message.kind == MessageSink::Overwrite,
                     qPrintable(message.text));
        QCOMPARE(sink->messages.last().text, QStringLiteral("Do you really wish to exit Display KESTRAN ?"));
        // This static outlives the export, so a run that was stopped must leave it unset just as a
        // finished one does.
        QVERIFY(!ImageHandler::exportColorTheme);
        QCOMPARE(ImageWidget::pendingLoaders(), 0);
    }
};

QTEST_MAIN(TstQuit)
#include "tst_quit.moc"
