/*
 * Drives the "Show vectors" dialog on a running main window: a test opens one to three series,
 * makes its choice in the dialog's combo boxes, and checks the new window, the recorded script
 * line, or that nothing happened. The main window, the message sink and the recording console live
 * as long as the test object, so cleanup() empties them between tests. The dialog is a single
 * instance: getInstance() gives one to work with, openInstance() only tells whether one is open.
 * It is deleted some time after it closes, so tests that look at it later hold it in a QPointer.
 */
#include "dataset.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "vectorselectionwidget.h"
#include "windowtesting.h"

#include <QComboBox>
#include <QDir>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// "Show vectors" on the windows of a real main window.
class TstVectorSelection : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Filled by startTestMainWindow(). Keeps the kind, title and text of each message, so that
    // tests can compare them.
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;

    // Each in a folder of its own, so that every window has a dataset of its own.
    QList<ImageWidget*> open(int count)
    {
        // One failed write or load gives an empty list, so callers compare the size with count
        // before they index into it. Windows opened up to that point stay in the main window until
        // cleanup().
        QList<ImageWidget*> windows;
        for (int i = 0; i < count; ++i) {
            const QString folder = dir.filePath(QString::number(i));
            QDir().mkpath(folder);
            const QString path = Fixtures::writeSeriesF(folder);
            ImageWidget* w = path.isEmpty() ? nullptr : openAndDrain(main, path);
            if (!w)
                return {};
            windows.append(w);
        }
        return windows;
    }

    // The name must be the object name of a combo box inside the dialog: findChild() gives null
    // for others, and the callers use the result at once.
    static QComboBox* box(VectorSelectionWidget* dialog, const char* name)
    {
        return dialog->findChild<QComboBox*>(QLatin1String(name));
    }

    // A deletion posted with deleteLater() normally waits for the event loop. Sending those events
    // by hand makes it happen here.
    static void deleteClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

private Q_SLOTS:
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
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        sink->messages.clear();
        // The dialog goes before the windows do: an open one puts a message in the sink when its
        // last listed window is removed.
        if (VectorSelectionWidget* dialog = VectorSelectionWidget::openInstance())
            dialog->close();
        deleteClosed();
        QVERIFY(resetTestMainWindow(main));
        QVERIFY(!VectorSelectionWidget::openInstance());
    }

    // x and z are the indexes expected at opening. They are 1 and 2, held down to the last
    // dataset: one dataset gives 0 and 0, two give 1 and 1, three give 1 and 2.
    void startSelection_data()
    {
        QTest::addColumn<int>("datasets");
        QTest::addColumn<int>("x");
        QTest::addColumn<int>("z");
        QTest::newRow("one") << 1 << 0 << 0;
        QTest::newRow("two") << 2 << 1 << 1;
        QTest::newRow("three") << 3 << 1 << 2;
    }

    void startSelection()
    {
        QFETCH(int, datasets);
        QFETCH(int, x);
        QFETCH(int, z);
        const QList<ImageWidget*> windows = open(datasets);
        QCOMPARE(windows.size(), datasets);
        QVERIFY(ToolHooks::run(ToolHooks::action(52)));
        VectorSelectionWidget* dialog = VectorSelectionWidget::openInstance();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Show vectors"));
        QCOMPARE(box(dialog, "window")->count(), datasets);
        QCOMPARE(box(dialog, "window")->itemText(0), windows[0]->getWindowName(false));
        QCOMPARE(box(dialog, "x")->itemText(0), Dataset::getAllDatasets().first()->getName(false));
        QCOMPARE(box(dialog, "x")->currentIndex(), x);
        QCOMPARE(box(dialog, "z")->currentIndex(), z);
        // The menu entry again raises the same dialog.
        QVERIFY(ToolHooks::run(ToolHooks::action(52)));
        QCOMPARE(VectorSelectionWidget::openInstance(), dialog);
    }

    void windowsWithoutImageAreNotListed()
    {
        const QList<ImageWidget*> windows = open(2);
        QCOMPARE(windows.size(), 2);
        // The image is taken away before the dialog exists, so the list shows the second window at
        // index 0.
        windows[0]->getImageHandler()->setNoImage();
        VectorSelectionWidget* dialog = VectorSelectionWidget::getInstance();
        QCOMPARE(box(dialog, "window")->count(), 1);
        QCOMPARE(box(dialog, "window")->itemText(0), windows[1]->getWindowName(false));
    }

    void showVectorsMakesAVectorWindowAndReplays()
    {
        const QList<ImageWidget*> windows = open(3);
        QCOMPARE(windows.size(), 3);
        ImageWidget* source = windows[2];
        const QString sourceName = source->getWindowName(false);
        const QList<Dataset*> datasets = Dataset::getAllDatasets();
        QCOMPARE(datasets.size(), 3);
        ScriptEditorWidget::startRecording(&console);
        QPointer<VectorSelectionWidget> dialog = VectorSelectionWidget::getInstance();
        box(dialog, "window")->setCurrentIndex(2);
        box(dialog, "x")->setCurrentIndex(0);
        box(dialog, "z")->setCurrentIndex(1);
        dialog->doWork();
        // A successful doWork() closes the dialog; where it refuses, as in the tests below, the
        // dialog stays open.
        QVERIFY(!VectorSelectionWidget::openInstance());
        const QStringList expected{QStringLiteral("vector show %1 %2 %3")
                                       .arg(source->getID())
                                       .arg(datasets[0]->getDatasetId())
                                       .arg(datasets[1]->getDatasetId())};
        QCOMPARE(console.lines, expected);
        // The literal also pins the numbering: after the reset between tests, ids start at 1
        // again, so the third window is 3 and the first two datasets are 1 and 2.
        QCOMPARE(console.lines.first(), QStringLiteral("vector show 3 1 2"));

        QCOMPARE(main->getAllMembers().size(), 4);
        ImageWidget* copy = main->getAllMembers().last();
        QCOMPARE(copy->getCurrentFile(), QStringLiteral("Vector on ") + source->getCurrentFile());
        QVERIFY(copy->getID() > source->getID());
        QVERIFY(main->getGroupMembers(false, false, false).contains(copy));
        QCOMPARE(copy->getImageHandler()->getVectorX(), datasets[0]);
        QCOMPARE(copy->getImageHandler()->getVectorZ(), datasets[1]);
        // The vectors belong to the copy alone; the source keeps its image and its name.
        QVERIFY(!source->getImageHandler()->getVectorX() && !source->getImageHandler()->getVectorZ());
        QCOMPARE(source->getWindowName(false), sourceName);

        QCOMPARE(scriptLineErrors(console.lines.first()), QList<int>());
        // The line names the source by id, so the replay copies the same source once more: three
        // opened windows, one copy and one replayed copy make five.
        QVERIFY(runScriptLine(console.lines.first()));
        QCOMPARE(main->getAllMembers().size(), 5);
        ImageWidget* replayed = main->getAllMembers().last();
        QCOMPARE(replayed->getCurrentFile(), copy->getCurrentFile());
        QCOMPARE(replayed->getImageHandler()->getVectorX(), datasets[0]);
        QCOMPARE(replayed->getImageHandler()->getVectorZ(), datasets[1]);
        QVERIFY(drainLoaders());
    }

    void removingListedWindows()
    {
        const QList<ImageWidget*> windows = open(2);
        QCOMPARE(windows.size(), 2);
        QPointer<VectorSelectionWidget> dialog = VectorSelectionWidget::getInstance();
        main->removeImageWidget(windows[0]);
        QVERIFY(drainLoaders());
        QVERIFY(dialog && dialog->isVisible());
        QVERIFY(sink->messages.isEmpty());
        // A gone window is never copied: nothing happens.
        box(dialog, "window")->setCurrentIndex(0);
        dialog->doWork();
        // One window is left; a copy would have made it two.
        QCOMPARE(main->getAllMembers().size(), 1);
        QVERIFY(dialog->isVisible());

        // With the last listed window gone, the dialog gives its message and closes by itself. The
        // QPointer turns null only once the deferred deletion has run.
        main->removeImageWidget(windows[1]);
        QVERIFY(drainLoaders());
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages[0].kind, MessageSink::Information);
        QCOMPARE(sink->messages[0].title, QStringLiteral("Show vectors"));
        QCOMPARE(sink->messages[0].text, QStringLiteral("All parent dataset has been closed, i must leave now ;-)"));
        QVERIFY(!VectorSelectionWidget::openInstance());
        deleteClosed();
        QVERIFY(!dialog);
    }

    void closedDatasetIsNotUsed()
    {
        const QList<ImageWidget*> windows = open(3);
        QCOMPARE(windows.size(), 3);
        ScriptEditorWidget::startRecording(&console);
        QPointer<VectorSelectionWidget> dialog = VectorSelectionWidget::getInstance();
        box(dialog, "window")->setCurrentIndex(0);
        // The third window's dataset goes with it.
        main->removeImageWidget(windows[2]);
        QVERIFY(drainLoaders());
        // The loader that drew it last lets it go as it ends.
        QTRY_COMPARE_WITH_TIMEOUT(Dataset::getAllDatasets().size(), 2, hangLimitMs);
        // Index 2 stood for the third dataset when the dialog opened. The source window is still
        // there, so the closed dataset is the one reason left for doWork() to do nothing.
        box(dialog, "z")->setCurrentIndex(2);
        dialog->doWork();
        QCOMPARE(main->getAllMembers().size(), 2);
        // Other actions may have been recorded meanwhile; only a "vector show" line at the end
        // would be wrong.
        QVERIFY(console.lines.isEmpty() || !console.lines.last().startsWith(QLatin1String("vector show")));
        QVERIFY(dialog && dialog->isVisible());
    }
};

QTEST_MAIN(TstVectorSelection)
#include "tst_vectorselection.moc"
