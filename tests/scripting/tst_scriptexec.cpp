/*
 * Exercises relative ids and the reset and quit commands against one main window that lives for
 * the whole run. Tests load generated files, change windows, groups or anchors, and compare what
 * the lookups return. Loading and removal may still be in progress when a call returns, so
 * drainLoaders() has to run before the result is checked. cleanup() resets the shared window after
 * each test, which lets the tests count window ids from 1.
 */
#include "anchor.h"
#include "cache.h"
#include "dataset.h"
#include "fixtures.h"
#include "groupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scriptinterpreter.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

// Relative ids and the commands the frame carries out itself, against a real main window.
class TstScriptExec : public QObject
{
    Q_OBJECT

private:
    MainWindow* window = nullptr;
    QTemporaryDir dir;
    int files = 0;
    std::unique_ptr<TestMessageSink> sink;

    // One file whose blocks open as one window each.
    bool load(int blocks)
    {
        // Twelve values per block fill the 4 x 1 x 3 grid given to vtkFile(); the block number
        // goes into the values too.
        QVector<VtkBlock> content;
        for (int b = 0; b < blocks; ++b)
            content.append({QStringLiteral("field%1").arg(b), QStringLiteral("float"), stepValues(12, b)});
        // The counter gives each load its own path: run1.vtk, then run2.vtk.
        const QString path = dir.filePath(QStringLiteral("run%1.vtk").arg(++files));
        if (!writeFile(path, vtkFile(4, 1, 3, 0, false, true, content)))
            return false;
        // The result is kept so that the loaders are drained even when loading failed.
        const bool made = window->loadMdiFiles({path});
        return drainLoaders() && made;
    }

    bool run(const QString& line)
    {
        // value() yields an empty string for a word that is not there, so "reset" alone runs with
        // an empty sub-command and no arguments.
        const QStringList words = ScriptInterpreter::split(line, true);
        return ScriptInterpreter::exec(words.value(0), words.value(1), words.mid(2));
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        qputenv("TMPDIR", QFile::encodeName(Cache::tempDir()));
        QSettings().clear();
        sink.reset(new TestMessageSink());
        window = MainWindow::getInstance();
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        // The window goes only after its loaders have finished, and the message sink outlives it.
        window->reset();
        QVERIFY(drainLoaders());
        delete window;
        sink.reset();
    }

    void cleanup()
    {
        QVERIFY(drainLoaders());
        window->reset();
        QVERIFY(drainLoaders());
    }

    void relativeWindowIds()
    {
        QVERIFY(load(9));
        for (ImageWidget* w : window->getAllMembers()) {
            if (w->getID() != 2 && w->getID() != 5 && w->getID() != 9)
                window->removeImageWidget(w);
        }
        QVERIFY(drainLoaders());
        QCOMPARE(window->getAllMembers().size(), 3);
        // The ids left are 2, 5 and 9, so -1 is the last of them, not an offset. Nothing stands at
        // -4, and it comes back unchanged, as do 0 and positive ids.
        QCOMPARE(replaceWindowID(-1), 9);
        QCOMPARE(replaceWindowID(-2), 5);
        QCOMPARE(replaceWindowID(-3), 2);
        QCOMPARE(replaceWindowID(-4), -4);
        QCOMPARE(replaceWindowID(0), 0);
        QCOMPARE(replaceWindowID(5), 5);
    }

    void relativeIdsCountAllGroups()
    {
        QVERIFY(load(2));
        window->createGroup(1);
        QVERIFY(load(1));
        window->createGroup(1);
        QCOMPARE(replaceGroupID(-1), 3);
        QCOMPARE(replaceGroupID(-3), 1);
        QCOMPARE(replaceGroupID(-4), -4);
        // Windows of groups that are not current count too.
        QCOMPARE(replaceWindowID(-3), 1);
        // Datasets of earlier windows may outlive them, so count from the newest.
        const int newest = window->getAllMembers().last()->getImageHandler()->getDataset()->getDatasetId();
        QCOMPARE(replaceDatasetID(-1), newest);
        const int open = Dataset::getAllDatasets().size();
        QCOMPARE(replaceDatasetID(-open - 1), -open - 1);
    }

    void relativeAnchorIds()
    {
        QVERIFY(load(2));
        const QList<ImageWidget*> windows = window->getAllMembers();
        QCOMPARE(windows.size(), 2);
        // Anchors 40 and 33 go to the first window and 12 to the second. Sorted across both they
        // are 12, 33, 40, so -1 gives 40 and -3 gives 12.
        const int ids[] = {40, 12, 33};
        for (int i = 0; i < 3; ++i) {
            Anchor* anchor = new Anchor(QPointF(1, 1), QPointF(1, 1), 0, 0xffffff);
            anchor->id = ids[i];
            windows.at(i % 2)->getAnchors()->append(anchor);
        }
        QCOMPARE(replaceAnchorID(-1, windows), 40);
        QCOMPARE(replaceAnchorID(-3, windows), 12);
        QCOMPARE(replaceAnchorID(-4, windows), -4);
        // Only the anchors of the windows given count.
        QCOMPARE(replaceAnchorID(-1, {windows.at(1)}), 12);
    }

    void resetRemovesEverything()
    {
        QVERIFY(load(2));
        QVERIFY(run("reset"));
        QVERIFY(drainLoaders());
        QVERIFY(window->getAllMembers().isEmpty());
        QVERIFY(!window->getCurrentGroup());
        QVERIFY(load(1));
        QCOMPARE(window->getAllMembers().first()->getID(), 1);
    }

    void resetWithSurplusWordIsRefused()
    {
        QVERIFY(load(1));
        // "all" fills the sub-command slot; "now" is then an argument that reset does not take.
        QVERIFY(!run("reset all now"));
        QCOMPARE(window->getAllMembers().size(), 1);
        // One word after it is taken as a sub-command and ignored.
        QVERIFY(run("reset all"));
        QVERIFY(window->getAllMembers().isEmpty());
    }

    // quit ends the program through the main window and stops the run.
    void quitReportsFailure()
    {
        QVERIFY(!run("quit"));
        // tryLock() succeeds only if exec() gave the lock back although it reported failure.
        QVERIFY(ScriptInterpreter::execLock.tryLock());
        ScriptInterpreter::execLock.unlock();
    }
};

QTEST_MAIN(TstScriptExec)
#include "tst_scriptexec.moc"
