/*
 * Exercises one real main window through QtTest: its menus, tool bars, status line, progress
 * display, settings store, scripts folder move and quitting. The window is built once in
 * initTestCase and shared by the tests, so they also share the settings store, the temporary
 * folder and the static settings of several classes. Settings tests fill the store, call
 * readSettings and compare the statics it sets. Loader tests start image loaders and drain them
 * before looking at pixmaps or moving on. QtTest runs the private slots in the order of their
 * declaration, and the check for grey menus relies on that.
 */
#include "animation.h"
#include "cache.h"
#include "customqtabwidget.h"
#include "globals.h"
#include "mousepointer.h"
#include "filemanager.h"
#include "fixtures.h"
#include "hotkeyaction.h"
#include "imagehandler.h"
#include "imageloader.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "progressrelay.h"
#include "testsupport.h"
#include "version.h"
#include "windowtesting.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QTemporaryDir>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QTextBlock>
#include <QTextDocument>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QProgressBar>
#include <QSettings>
#include <QSplitter>
#include <QScreen>
#include <QStatusBar>
#include <QTabWidget>
#include <QDirIterator>
#include <QThread>
#include <QToolBar>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// The statics a key of the store lands in, as the store would hold them.
QVariant staticOf(const QString& key)
{
    // The literals are the keys inside the store's MainWindow group, so a data row or a loop can
    // name a setting by its key alone. A key without a line here ends in an invalid QVariant, so a
    // key added to a test needs its line first.
    if (key == QLatin1String("hotkeyTimeout")) return MainWindow::hotkeyTimeout;
    if (key == QLatin1String("animationTime")) return Animation::animationTime;
    if (key == QLatin1String("scriptHide")) return MainWindow::scriptHide;
    if (key == QLatin1String("alwaysYes")) return KVMessagebox::questionAlwaysYes;
    if (key == QLatin1String("available")) return Cache::available();
    if (key == QLatin1String("uncompress")) return Cache::uncompress();
    if (key == QLatin1String("cacheBarrier")) return Cache::cacheBarrier();
    if (key == QLatin1String("tempDir")) return Cache::tempDir();
    if (key == QLatin1String("normalBgColor")) return ImageHandler::normalBgColor;
    if (key == QLatin1String("exportFgColor")) return ImageHandler::exportFgColor;
    if (key == QLatin1String("font_size")) return ImageHandler::fontSize;
    return QVariant();
}

// Runs the emitting code on a thread of its own, then lets the GUI thread take what was queued.
void emitFromThread(const std::function<void()>& emitting)
{
    // The signals are emitted off the GUI thread, so their automatic connections queue them as
    // events. Waiting for the thread first means that everything it emitted is already posted when
    // the events are sent, and it arrives in the order of emission.
    QThread* thread = QThread::create(emitting);
    thread->start();
    thread->wait();
    delete thread;
    QCoreApplication::sendPostedEvents();
    // Without its type being named, deferred deletion is not carried out here, as no event loop is
    // left in between. Callers can then test with a QPointer that an object released by
    // deleteLater is gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Holds a loader thread until released; never longer than a timeout, so a fault shows as a
// failure, not a stuck run.
struct Latch
{
    // Guards entered and released, which the condition variable's predicates read. The delivered
    // counter is atomic instead, as it is raised from loader threads without this lock.
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    std::atomic<int> delivered{0};

    // True when the caller had to wait for the release.
    bool holdHere()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // A loader that arrives after the release passes straight through and gets false, so the
        // caller can tell it from the held ones.
        if (released)
            return false;
        // Set before the wait, so waitEntered succeeds even if it is called after the loader
        // arrived. The result of the timed wait is dropped: a loader let go by the timeout returns
        // true as well.
        entered = true;
        changed.notify_all();
        changed.wait_for(lock, std::chrono::milliseconds(hangLimitMs), [this] { return released; });
        return true;
    }
    bool waitEntered()
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is tested before sleeping, so an earlier arrival is not missed. False
        // means that no loader came within hangLimitMs.
        return changed.wait_for(lock, std::chrono::milliseconds(hangLimitMs), [this] { return entered; });
    }
    void release()
    {
        // Changing the flag under the lock keeps a waiter from testing it and then falling asleep
        // just after the notification. All waiters are woken, as several loaders may be held at
        // once.
        std::lock_guard<std::mutex> lock(mutex);
        released = true;
        changed.notify_all();
    }
};

// One window's file: 4 x 1 x 3 cells at time 0.
QString smallSeries(const QString& folder, int index)
{
    // The index goes into both the file name and the step values, so files 0 and 1 in one folder
    // do not overwrite each other. Twelve values are asked for because 4 x 1 x 3 cells need one
    // each.
    const QString path = folder + QStringLiteral("/f%1_0.vtk").arg(index);
    Fixtures::writeFile(path, Fixtures::vtkFile(4, 1, 3, 0, false, true,
                                                {{QStringLiteral("conc"), QStringLiteral("float"),
                                                  Fixtures::stepValues(12, index)}}));
    return path;
}

// Replaces the whole store, not only the given keys. A key left out of values is therefore truly
// missing when readSettings runs, whatever an earlier test has written.
void storeOnly(const QVariantMap& values)
{
    QSettings settings;
    settings.clear();
    settings.beginGroup(QStringLiteral("MainWindow"));
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        settings.setValue(it.key(), it.value());
    settings.endGroup();
}

} // namespace

// The slots share one window and run in the order declared here. dataMenusGreyUntilEnabled has to
// stay ahead of any test that enables the menus; a slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class TstMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void titleAndCentralArea();
    void dataMenusGreyUntilEnabled();
    void fileMenuEntries();
    void progressFromOtherThreadIsCounted();
    void quitting_data();
    void quitting();
    void emptyStoreGetsDefaults();
    void storedValueIsRead_data();
    void storedValueIsRead();
    void writtenSettingsReadBack();
    void storedGeometryIsHeldToTheScreens_data();
    void storedGeometryIsHeldToTheScreens();
    void cacheKeysMissing_data();
    void cacheKeysMissing();
    void otherMenusAndToolBars();
    void mouseHelpLabels();
    void mouseHelpShowsIconAndTextWhole_data();
    void mouseHelpShowsIconAndTextWhole();
    void toolBarHoverHelp_data();
    void toolBarHoverHelp();
    void hotkeyChainInStatusLine();
    void drawModeActionsAreExclusive();
    void oldScriptsFolderMoves_data();
    void oldScriptsFolderMoves();
    void aboutTextNamesVersionAndToolbox();
    void quitWaitsForRunningLoaders();
    void restoringDefaultsRedrawsEveryWindow();

private:
    // The button icon as the mouse help shows it: at the height of a line of text.
    QString icon(const char* name) const
    {
        // Tests compare a label's whole text with this string, so it has to match the window's
        // markup character for character. The second arg call fills both places marked %2, which
        // makes the icon square.
        return QStringLiteral("<img src=\":/%1.png\" width=\"%2\" height=\"%2\" style=\"vertical-align: middle\">")
            .arg(QLatin1String(name))
            .arg(QFontMetrics(window->font()).height());
    }

    // Obtained once from MainWindow::getInstance and deleted in cleanupTestCase; no test may
    // delete it.
    MainWindow* window = nullptr;
    // The folder the cache names after initTestEnvironment has run. Tests may point the cache
    // elsewhere, and cleanup points it back here.
    QString privateTemp;
};

void TstMainWindow::initTestCase()
{
    // The order matters: the environment is set up first, then the cache's folder is noted, and
    // TMPDIR and the empty store are in place before the window is built.
    initTestEnvironment();
    privateTemp = Cache::tempDir();
    // Defaults take the folder from TMPDIR; keep it inside the test's own folder.
    qputenv("TMPDIR", QFile::encodeName(privateTemp));
    QSettings().clear();
    window = MainWindow::getInstance();
    QVERIFY(window);
}

void TstMainWindow::cleanupTestCase()
{
    delete window;
    // Deleting the window must also take it out of WindowHost, so that nobody is handed a pointer
    // to a window that is gone.
    QVERIFY(!WindowHost::instance());
}

void TstMainWindow::cleanup()
{
    // cleanup runs after each test function and after each data row. Left at true, this static
    // would answer the questions of later tests without a box.
    KVMessagebox::questionAlwaysYes = false;
    Cache::setTempDir(privateTemp);
    // A failed check leaves its windows behind; the next test starts without them.
    window->reset();
    // Reset comes first and the drain second, so loaders of the closed windows have ended before
    // the next test starts.
    QVERIFY(drainLoaders());
}

void TstMainWindow::titleAndCentralArea()
{
    // The literal pins the exact title, while the next check ties it to the constants. A new
    // version number therefore needs this literal changed too.
    QCOMPARE(window->windowTitle(), QStringLiteral("Display KESTRAN 7.123"));
    QCOMPARE(window->windowTitle(), APP_NAME + QLatin1Char(' ') + APP_VERSION);
    QCOMPARE(MainWindow::getInstance(), window);
    // QCOMPARE wants the same type on both sides, hence the casts to the base class here and
    // below.
    QCOMPARE(WindowHost::instance(), static_cast<WindowHost*>(window));
    QCOMPARE(window->centralWidget(), static_cast<QWidget*>(window->getTabSplitter()));
    QCOMPARE(window->getTabSplitter()->count(), 1);
    QVERIFY(qobject_cast<CustomQTabWidget*>(window->getTabSplitter()->widget(0)));
    QVERIFY(window->getGroupMembers(false).isEmpty());

    const QList<QLabel*> labels = window->mouseLabels();
    QCOMPARE(labels.size(), 3);
    const int stretches[3] = {3, 2, 2};
    QStatusBar* bar = window->statusBar();
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(labels.at(i)->parentWidget(), static_cast<QWidget*>(bar));
        // The constructor's first call shows the left button's icon alone; the others wait for a code.
        QCOMPARE(labels.at(i)->text(), i == 0 ? icon("mouse_l") : QString());
        // The status bar rebuilds its inner row at each change; look in the row that holds the label.
        QBoxLayout* layout = nullptr;
        // The label's parent is the status bar, not a row, so the layout is found by asking each
        // row for the label's index, which is -1 where the label is absent.
        for (QHBoxLayout* row : bar->findChildren<QHBoxLayout*>())
            if (row->indexOf(labels.at(i)) >= 0)
                layout = row;
        QVERIFY(layout);
        const int index = layout->indexOf(labels.at(i));
        QCOMPARE(layout->stretch(index), stretches[i]);
    }
}

void TstMainWindow::dataMenusGreyUntilEnabled()
{
    // Runs before any other test enables them: the window starts grey.
    const QStringList titles = {tr("File"), tr("Window"), tr("Data analysis"), tr("View"), tr("Annotations"),
                                tr("Animation"), tr("Virtual EDX"), tr("Mouse pointer"), tr("Grouping"),
                                tr("Scripting"), tr("Options"), tr("Help")};
    // Separators are left out, so the comparison checks the titles and their order but not where
    // the menu bar is divided.
    QStringList shown;
    for (QAction* action : window->menuBar()->actions())
        if (!action->isSeparator())
            shown << action->text();
    QCOMPARE(shown, titles);

    // findChild compares object names exactly, so AnimatonToolBar has to be spelled as the window
    // spells it. QMainWindow::saveState knows tool bars by these names as well.
    const QStringList barNames = {QStringLiteral("AnimatonToolBar"), QStringLiteral("CuttingPlaneToolBar"),
                                  QStringLiteral("mousepointer")};
    for (const QString& name : barNames)
        QVERIFY2(window->findChild<QToolBar*>(name), qPrintable(name));

    QCOMPARE(window->dataMenus().size(), 9);
    // The first round only looks at the state the window started in; the second enables the menus
    // and looks again. The File, scripting, options and help menus must be enabled in both rounds,
    // so a user can open a file or quit with no data loaded.
    for (bool on : {false, true}) {
        if (on)
            window->enableMenus(true);
        for (QMenu* menu : window->dataMenus())
            QVERIFY2(menu->isEnabled() == on, qPrintable(menu->title()));
        for (QToolBar* bar : window->toolBars())
            QVERIFY2(bar->isEnabled() == on, qPrintable(bar->objectName()));
        QCOMPARE(window->getExportDatasetAction()->isEnabled(), on);
        QCOMPARE(window->getExportGroupAction()->isEnabled(), on);
        QVERIFY(window->getFileMenu()->isEnabled());
        for (const char* name : {"scriptingMenu", "optionsMenu", "helpMenu"})
            QVERIFY2(window->findChild<QMenu*>(QLatin1String(name))->isEnabled(), name);
    }
}

void TstMainWindow::fileMenuEntries()
{
    const QStringList labels = {QStringLiteral("Open solution"), QStringLiteral("Load &recent"),
                                QStringLiteral("Reload all solutions"),
                                QStringLiteral("Export window contents as dataset"),
                                QStringLiteral("Export group as image"), QStringLiteral("Quit")};
    // Runs parallel to labels. The empty second entry belongs to the submenu of recent files,
    // which has no chord of its own.
    const QStringList chords = {QStringLiteral("f+o"), QString(), QStringLiteral("f+r"), QStringLiteral("f+d"),
                                QStringLiteral("f+i"), QStringLiteral("f+q")};
    QStringList shown;
    QStringList shownChords;
    for (QAction* action : window->getFileMenu()->actions()) {
        if (action->isSeparator())
            continue;
        // A submenu's action is not a HotkeyAction, so it has to be dealt with before the cast
        // below, which would fail the test for it.
        if (action->menu()) {
            shown << action->menu()->title();
            shownChords << QString();
            continue;
        }
        auto* hotkey = qobject_cast<HotkeyAction*>(action);
        QVERIFY2(hotkey, qPrintable(action->text()));
        // The action's text carries more after a tab; the first section is the plain label, so
        // text beginning "Quit" and a tab gives "Quit".
        shown << action->text().section(QLatin1Char('\t'), 0, 0);
        shownChords << hotkey->getKey();
        QVERIFY(action->isEnabled());
    }
    QCOMPARE(shown, labels);
    QCOMPARE(shownChords, chords);
}

// Displays are counted, not switched on and off. Two adds and one remove leave a count of 1 and
// the window still loading; the second remove brings it to 0 and takes the bar and label away.
void TstMainWindow::progressFromOtherThreadIsCounted()
{
    QVERIFY(!window->isLoading());
    QVERIFY(!window->getProgressBar());

    // A file being opened and a step being decompressed overlap.
    emitFromThread([this] {
        emit window->addProgressBarSignal(QStringLiteral("loading file a.vtk"), 0, 100);
        emit window->updateProgressBarSignal(40);
        // The second add goes through ProgressRelay instead of the window. Both routes have to end
        // in the same count and the same bar.
        emit ProgressRelay::instance()->addProgressBarSignal(QStringLiteral("Uncompressing file b"), 0, 10);
        emit ProgressRelay::instance()->updateProgressBarSignal(7);
        emit ProgressRelay::instance()->removeProgressBarSignal();
    });
    QVERIFY(window->isLoading());
    // QPointer turns null when its object is destroyed, so the later checks show that bar and
    // label were really deleted and not merely forgotten by the window.
    QPointer<QProgressBar> bar = window->getProgressBar();
    QPointer<QLabel> label = window->getProgressLabel();
    QVERIFY(bar);
    QVERIFY(label);
    QCOMPARE(bar->parentWidget(), static_cast<QWidget*>(window->statusBar()));
    QCOMPARE(bar->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    // The relay's display has already been removed, yet its text and its value 7 stay: a remove
    // lowers the count but does not bring back the earlier display.
    QCOMPARE(label->text(), QStringLiteral("Uncompressing file b"));
    QCOMPARE(bar->value(), 7);

    emitFromThread([this] {
        emit window->updateProgressBarSignal(9);
        emit window->removeProgressBarSignal();
    });
    QVERIFY(!window->isLoading());
    QVERIFY(!window->getProgressBar());
    QVERIFY(!bar);
    QVERIFY(!label);

    // A stray remove must not eat the count of the next display.
    emit window->removeProgressBarSignal();
    // If the stray remove had taken the count to -1, this add would only bring it back to 0 and
    // isLoading would be false. These signals are emitted on the window's own thread, so they take
    // effect without sending posted events.
    emit window->addProgressBarSignal(QStringLiteral("loading file c.vtk"), 5, 50);
    QVERIFY(window->isLoading());
    QCOMPARE(window->getProgressBar()->minimum(), 5);
    QCOMPARE(window->getProgressBar()->maximum(), 50);
    // A new display starts at its minimum, here 5 in the range 5 to 50, not at 0.
    QCOMPARE(window->getProgressBar()->value(), 5);
    emit window->removeProgressBarSignal();
    QVERIFY(!window->isLoading());
    QVERIFY(!window->getProgressBar());
    // Carries out pending deletions now, so no old bar or label lives on into the next test.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void TstMainWindow::quitting_data()
{
    // NoButton marks the rows in which no question may appear, so no answer is prepared for them.
    // The viaClose column chooses between the menu entry and closing the window.
    QTest::addColumn<bool>("alwaysYes");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("viaClose");
    QTest::addColumn<bool>("quits");

    QTest::newRow("always yes, no box") << true << int(QMessageBox::NoButton) << false << true;
    QTest::newRow("answered yes") << false << int(QMessageBox::Yes) << false << true;
    QTest::newRow("answered no") << false << int(QMessageBox::No) << false << false;
    QTest::newRow("close request, always yes") << true << int(QMessageBox::NoButton) << true << true;
    QTest::newRow("close request, answered no") << false << int(QMessageBox::No) << true << false;
}

void TstMainWindow::quitting()
{
    QFETCH(bool, alwaysYes);
    QFETCH(int, answer);
    QFETCH(bool, viaClose);
    QFETCH(bool, quits);

    // Sets up what shows whether quitting happened: an empty store, a temporary folder with a file
    // in it, and a timeout that is not the default. A quit writes the store and removes the
    // folder; a refused one leaves both as they are.
    QSettings().clear();
    QVERIFY(QDir().mkpath(FileManager::tempFolder()));
    QFile copy(FileManager::tempFolder() + QStringLiteral("/left.vtk"));
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.close();
    MainWindow::hotkeyTimeout = 1234;
    KVMessagebox::questionAlwaysYes = alwaysYes;

    TestMessageSink sink;
    // An answer is queued only where a question is due, and the count of messages below checks
    // that the box came exactly then.
    if (!alwaysYes)
        sink.answer(QMessageBox::StandardButton(answer));
    if (viaClose) {
        window->show();
        // close() returns false in both rows that use it, also in the one that quits: the close
        // request starts the quit path, but the window itself stays open, as the visibility check
        // further down confirms.
        QVERIFY(!window->close());
    } else {
        // The menu entry, as the user reaches it.
        for (QAction* action : window->getFileMenu()->actions())
            if (action->text().startsWith(QLatin1String("Quit\t")))
                action->trigger();
    }

    QCOMPARE(sink.messages.size(), alwaysYes ? 0 : 1);
    if (!alwaysYes) {
        QCOMPARE(sink.messages.first().kind, MessageSink::Question);
        QCOMPARE(sink.messages.first().title, APP_NAME);
        QCOMPARE(sink.messages.first().text, QStringLiteral("Do you really wish to exit Display KESTRAN ?"));
        QCOMPARE(sink.messages.first().buttons, QMessageBox::Yes | QMessageBox::No);
    }
    QCOMPARE(QFileInfo::exists(FileManager::tempFolder()), !quits);
    QSettings settings;
    // Keys that were never written read as false and 0, which is why the rows that do not quit
    // expect those values from the emptied store.
    QCOMPARE(settings.value(QStringLiteral("MainWindow/hasSettings")).toBool(), quits);
    QCOMPARE(settings.value(QStringLiteral("MainWindow/hotkeyTimeout")).toInt(), quits ? 1234 : 0);
    QCOMPARE(settings.value(QStringLiteral("MainWindow/alwaysYes")).toBool(), quits && alwaysYes);
    QVERIFY(window->isVisible() || !viaClose);
    // cleanup does not restore the timeout, so it is set back here. The files are cleared because
    // the rows answered with no leave the folder in place.
    MainWindow::hotkeyTimeout = 2000;
    FileManager::clearTempFiles();
}

void TstMainWindow::emptyStoreGetsDefaults()
{
    QSettings().clear();
    // The statics first get values unlike the defaults, so the checks show that readSettings
    // replaced them and did not just leave them alone.
    Cache::setAvailable(42);
    MainWindow::hotkeyTimeout = 7;
    ImageHandler::normalBgColor = 0x123456;
    window->readSettings();

    // The default is 512 MiB, that is 512 x 1024 x 1024 = 536870912 bytes; the next one is 128
    // MiB, or 134217728 bytes.
    QCOMPARE(Cache::available(), qint64(536870912));
    QCOMPARE(Cache::uncompress(), qint64(134217728));
    QCOMPARE(Cache::cacheBarrier(), 0.125);
    QCOMPARE(Cache::tempDir(), privateTemp); // TMPDIR points there
    QCOMPARE(MainWindow::hotkeyTimeout, 2000);
    QCOMPARE(ImageHandler::normalBgColor, 0xD4D4D4);
    QCOMPARE(window->size(), QSize(800, 800));
    // Reading an empty store also fills it: nothing in this test calls writeSettings, yet the
    // defaults, the size and the window state have to be there afterwards.
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    QVERIFY(settings.value(QStringLiteral("hasSettings")).toBool());
    QVERIFY(settings.contains(QStringLiteral("scriptHide")));
    QVERIFY(!settings.value(QStringLiteral("maximized")).toBool());
    QCOMPARE(settings.value(QStringLiteral("available")).toLongLong(), 536870912LL);
    QCOMPARE(settings.value(QStringLiteral("size")).toSize(), QSize(800, 800));
    QVERIFY(!settings.value(QStringLiteral("state")).toByteArray().isEmpty());
}

void TstMainWindow::storedValueIsRead_data()
{
    QTest::addColumn<QString>("key");
    // Both values are QVariant because the type differs from key to key, and because some rows
    // store text where a number is expected.
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("expected");

    // Zero and negative times are not raised to the nearest allowed value but replaced by the
    // default, while the smallest good value, 1, is kept for the animation time below.
    QTest::newRow("hot-key timeout 0 is fixed") << "hotkeyTimeout" << QVariant(0) << QVariant(2000);
    QTest::newRow("hot-key timeout -5 is fixed") << "hotkeyTimeout" << QVariant(-5) << QVariant(2000);
    QTest::newRow("hot-key timeout kept") << "hotkeyTimeout" << QVariant(750) << QVariant(750);
    QTest::newRow("animation time 0 is fixed") << "animationTime" << QVariant(0) << QVariant(500);
    QTest::newRow("animation time 1 kept") << "animationTime" << QVariant(1) << QVariant(1);
    QTest::newRow("always yes") << "alwaysYes" << QVariant(true) << QVariant(true);
    QTest::newRow("script hide off") << "scriptHide" << QVariant(false) << QVariant(false);
    QTest::newRow("colour") << "normalBgColor" << QVariant(0x102030) << QVariant(0x102030);
    QTest::newRow("font size") << "font_size" << QVariant(QStringLiteral("9")) << QVariant(QStringLiteral("9"));
    // Beyond what the settings dialog accepts: held to its bounds, or the default when unreadable.
    QTest::newRow("hot-key timeout beyond 100 s") << "hotkeyTimeout" << QVariant(2000000000) << QVariant(100000);
    // 99999999999 does not fit into 32 bits, yet the upper bound 100000 is expected and not the
    // default 500. A number too large for an int therefore counts as too large, not as unreadable.
    QTest::newRow("animation time beyond 100 s") << "animationTime" << QVariant(QStringLiteral("99999999999"))
                                                 << QVariant(100000);
    QTest::newRow("hot-key timeout unreadable") << "hotkeyTimeout" << QVariant(QStringLiteral("soon"))
                                                << QVariant(2000);
    // Colours have no nearest bound to be held to: anything above 0xFFFFFF gives the default
    // colour, unlike the times, which are cut to 100000.
    QTest::newRow("colour beyond three bytes") << "normalBgColor" << QVariant(0x7FFFFFFF) << QVariant(0xD4D4D4);
    QTest::newRow("colour unreadable") << "exportFgColor" << QVariant(QStringLiteral("red")) << QVariant(0x000000);
    // A font size out of range falls back to 12 in the same way as an unreadable one.
    QTest::newRow("font size of 100000 points") << "font_size" << QVariant(QStringLiteral("100000"))
                                                << QVariant(QStringLiteral("12"));
    QTest::newRow("font size unreadable") << "font_size" << QVariant(QStringLiteral("big"))
                                          << QVariant(QStringLiteral("12"));
}

void TstMainWindow::storedGeometryIsHeldToTheScreens_data()
{
    // Size and position are stored as QVariant so that a row can hold text in their place. An
    // invalid expectedSize or a null expectedPosition means that only the general bounds are
    // checked, as the result depends on the screens of the machine.
    QTest::addColumn<QVariant>("size");
    QTest::addColumn<QVariant>("position");
    QTest::addColumn<QSize>("expectedSize");
    QTest::addColumn<QPoint>("expectedPosition");

    QTest::newRow("fits") << QVariant(QSize(640, 480)) << QVariant(QPoint(20, 30)) << QSize(640, 480)
                          << QPoint(20, 30);
    QTest::newRow("size of 100000 x 100000") << QVariant(QSize(100000, 100000)) << QVariant(QPoint(50, 50))
                                             << QSize() << QPoint(50, 50);
    QTest::newRow("far off every screen") << QVariant(QSize(640, 480)) << QVariant(QPoint(2000000000, -2000000000))
                                          << QSize(640, 480) << QPoint();
    // Text that is no size and no point gives the default geometry, 800 x 800 at (50, 50).
    QTest::newRow("unreadable") << QVariant(QStringLiteral("huge")) << QVariant(QStringLiteral("there"))
                                << QSize(800, 800) << QPoint(50, 50);
}

void TstMainWindow::storedGeometryIsHeldToTheScreens()
{
    QFETCH(QVariant, size);
    QFETCH(QVariant, position);
    QFETCH(QSize, expectedSize);
    QFETCH(QPoint, expectedPosition);

    storeOnly({{QStringLiteral("hasSettings"), true}, {QStringLiteral("size"), size}, {QStringLiteral("pos"), position}});
    window->readSettings();
    // The union starts from the default geometry, so a screen smaller than 800 x 800 does not fail
    // the defaults. Each screen then widens it, since |= yields the smallest rectangle holding
    // both.
    QRect screens(QPoint(50, 50), QSize(800, 800));
    for (const QScreen* screen : QGuiApplication::screens())
        screens |= screen->availableGeometry();
    if (expectedSize.isValid())
        QCOMPARE(window->size(), expectedSize);
    QVERIFY(window->width() <= screens.width() && window->height() <= screens.height());
    // QPoint counts (0, 0) as null, so a row cannot ask for that exact position; it would be taken
    // as no expectation.
    if (!expectedPosition.isNull())
        QCOMPARE(window->pos(), expectedPosition);
    // Some of the window lies on a screen.
    QVERIFY(screens.intersects(QRect(window->pos(), window->size())));
}

void TstMainWindow::storedValueIsRead()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);

    // Each row stores one setting beside hasSettings, the mark that the window leaves in a store
    // it has written. The setting under test is thus the only one given, and the others are
    // missing.
    storeOnly({{QStringLiteral("hasSettings"), true}, {key, stored}});
    window->readSettings();
    QCOMPARE(staticOf(key), expected);
}

// A round trip in four steps: set the statics, note them, write the store, then set other values
// and read the store back. A setting that is missing from either writeSettings or readSettings
// shows up by its key.
void TstMainWindow::writtenSettingsReadBack()
{
    const QString folder = privateTemp + QStringLiteral("/elsewhere");
    MainWindow::hotkeyTimeout = 3100;
    Animation::animationTime = 80;
    MainWindow::scriptHide = false;
    KVMessagebox::questionAlwaysYes = true;
    Cache::setAvailable(1000000);
    Cache::setUncompress(5000);
    // One half is exact in binary, so the value read back can be compared with == and needs no
    // tolerance.
    Cache::setCacheBarrier(0.5);
    Cache::setTempDir(folder);
    ImageHandler::normalBgColor = 0xABCDEF;
    ImageHandler::exportFgColor = 0x010203;
    ImageHandler::fontSize = QStringLiteral("14");
    const QStringList keys = {"hotkeyTimeout", "animationTime", "scriptHide", "alwaysYes", "available",
                              "uncompress", "cacheBarrier", "tempDir", "normalBgColor", "exportFgColor",
                              "font_size"};
    // Keeps copies of the values, taken through staticOf, before the statics are changed below.
    QVariantMap written;
    for (const QString& key : keys)
        written.insert(key, staticOf(key));

    QSettings().clear();
    window->writeSettings();
    // Each of these differs from the value written above; otherwise a readSettings that skipped a
    // key would go unnoticed.
    MainWindow::hotkeyTimeout = 1;
    Animation::animationTime = 1;
    MainWindow::scriptHide = true;
    KVMessagebox::questionAlwaysYes = false;
    Cache::setAvailable(1);
    Cache::setUncompress(1);
    Cache::setCacheBarrier(0.01);
    Cache::setTempDir(privateTemp);
    ImageHandler::normalBgColor = 0;
    ImageHandler::exportFgColor = 0;
    ImageHandler::fontSize = QStringLiteral("8");
    window->readSettings();

    for (const QString& key : keys)
        QVERIFY2(staticOf(key) == written.value(key), qPrintable(key));
    // Font size is not among the things cleanup restores, so it goes back to the default 12 here.
    ImageHandler::fontSize = QStringLiteral("12");
}

void TstMainWindow::cacheKeysMissing_data()
{
    QTest::addColumn<bool>("startsZero");

    QTest::newRow("statics at zero get the defaults") << true;
    QTest::newRow("statics keep what they hold") << false;
}

// A missing cache key takes its default only when the static holds nothing yet. With 0 in the
// static, available becomes 536870912; with 2048 it stays 2048.
void TstMainWindow::cacheKeysMissing()
{
    QFETCH(bool, startsZero);

    // A store of an older version: settings, but none of the cache keys.
    storeOnly({{QStringLiteral("hasSettings"), true}, {QStringLiteral("hotkeyTimeout"), 900}});
    Cache::setAvailable(startsZero ? 0 : 2048);
    Cache::setUncompress(startsZero ? 0 : 4096);
    Cache::setCacheBarrier(startsZero ? 0.0 : 0.25);
    Cache::setTempDir(startsZero ? QString() : privateTemp);
    window->readSettings();

    // The timeout of 900 shows that the store was read as an existing one and not replaced by
    // defaults.
    QCOMPARE(MainWindow::hotkeyTimeout, 900);
    QCOMPARE(Cache::available(), startsZero ? qint64(536870912) : qint64(2048));
    QCOMPARE(Cache::uncompress(), startsZero ? qint64(134217728) : qint64(4096));
    QCOMPARE(Cache::cacheBarrier(), startsZero ? 0.125 : 0.25);
    QCOMPARE(Cache::tempDir(), privateTemp); // TMPDIR points there
}

// The macro needs only the class declaration above, so test functions may still be defined below
// it. It writes the program's main, which creates the application and runs the slots.
QTEST_MAIN(TstMainWindow)
namespace {

// Flattens a menu into its labels, with "-" for a separator and a submenu's own title for a
// submenu. Chords are appended to the caller's list without clearing it; separators add none, and
// an action that is not a HotkeyAction adds an empty string, so the two lists can differ in
// length.
QStringList entriesOf(QMenu* menu, QStringList* chords = nullptr)
{
    QStringList labels;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            labels << QStringLiteral("-");
            continue;
        }
        labels << (action->menu() ? action->menu()->title() : action->text().section(QLatin1Char('\t'), 0, 0));
        if (chords) {
            auto* hotkey = qobject_cast<HotkeyAction*>(action);
            *chords << (hotkey ? hotkey->getKey() : QString());
        }
    }
    return labels;
}

// Each file's content is its own relative path. After a move, the content still tells where the
// file came from, which oldScriptsFolderMoves uses to spot an overwritten file.
void makeTree(const QString& root, const QStringList& files)
{
    for (const QString& file : files) {
        const QString path = root + QLatin1Char('/') + file;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile out(path);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file.toUtf8());
    }
}

QStringList treeOf(const QString& root)
{
    QStringList found;
    // The Hidden filter is needed for names with a leading dot, both for files and for descending
    // into a folder such as .kvk2scripts. Only files are listed, so an empty folder left behind
    // does not show.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order, so the list is sorted and the expected lists are written in
    // sorted order: the dot comes before letters, which puts .kvk2scripts ahead of kvk2scripts.
    found.sort();
    return found;
}

} // namespace

void TstMainWindow::otherMenusAndToolBars()
{
    QCOMPARE(entriesOf(window->getMenu(QStringLiteral("windowMenu"))),
             QStringList({"Tile arrangement", "Tile windows", "Cascade windows", "-", "Set window sizes",
                          "Fit window sizes", "Fit main window size", "-", "Duplicate all windows",
                          "Close all windows"}));
    QCOMPARE(entriesOf(window->getMenu(QStringLiteral("optionsMenu"))),
             QStringList({"Edit settings", "-", "Restore default settings"}));
    QCOMPARE(entriesOf(window->getMenu(QStringLiteral("helpMenu"))),
             QStringList({"Online Documentation", "About"}));
    QCOMPARE(entriesOf(window->getMenu(QStringLiteral("groupingMenu"))),
             QStringList({"Create new group", "-", "Side by side direction"}));
    QCOMPARE(entriesOf(window->getMenu(QStringLiteral("view3DMenu"))),
             QStringList({"XY cutting plane", "XZ cutting plane", "YZ cutting plane", "Cutting plane up",
                          "Cutting plane down", "to 2D"}));
    QCOMPARE(entriesOf(window->getMenu(QStringLiteral("animationMenu"))),
             QStringList({"Start/stop animation", "First step", "Previous step", "Next step", "Last step"}));
    QCOMPARE(entriesOf(window->getMenu(QStringLiteral("mousePointerMenu"))),
             QStringList({"Zoom and move", "Color scale min/max rectangle", "Points and lines (Virtual EDX)",
                          "Anchor label"}));

    // The tenth custom script sits on s+0, not s+10.
    QStringList chords;
    // Only the chords are checked, so the returned labels are dropped. The list has to be empty
    // beforehand, because entriesOf appends to it.
    entriesOf(window->getMenu(QStringLiteral("scriptingMenu")), &chords);
    QCOMPARE(chords, QStringList({"s+c", "s+s", "s+1", "s+2", "s+3", "s+4", "s+5", "s+6", "s+7", "s+8", "s+9",
                                  "s+0", "s+e"}));

    auto* animationBar = window->findChild<QToolBar*>(QStringLiteral("AnimatonToolBar"));
    QStringList animationEntries;
    for (QAction* action : animationBar->actions())
        animationEntries << (action->isSeparator() ? QStringLiteral("-") : action->text().section('\t', 0, 0));
    // Only the first six entries are compared, up to the separator. Of what follows in this bar,
    // the time mode box and the time box are checked by their parent.
    QCOMPARE(animationEntries.mid(0, 6), QStringList({"Start/stop animation", "First step", "Previous step",
                                                      "Next step", "Last step", "-"}));
    QComboBox* mode = window->getTimeModeBox();
    QCOMPARE(mode->count(), 2);
    QCOMPARE(mode->itemText(0), QStringLiteral("Time(s)"));
    QCOMPARE(mode->itemText(1), QStringLiteral("Id(s)"));
    QCOMPARE(mode->parentWidget(), static_cast<QWidget*>(animationBar));
    QCOMPARE(window->getTimeBox()->parentWidget(), static_cast<QWidget*>(animationBar));

    auto* pointerBar = window->findChild<QToolBar*>(QStringLiteral("mousepointer"));
    QStringList pointerEntries;
    for (QAction* action : pointerBar->actions())
        pointerEntries << action->text().section('\t', 0, 0);
    QCOMPARE(pointerEntries, QStringList({"Zoom and move", "Color scale min/max rectangle",
                                          "Points and lines (Virtual EDX)", "Anchor label"}));
}

void TstMainWindow::mouseHelpLabels()
{
    const QList<QLabel*> labels = window->mouseLabels();
    // The first argument picks the label, 0 for left, 1 for middle and 2 for right; the second is
    // the code that picks the help text.
    window->setMouseDescription(2, 11);
    QCOMPARE(labels.at(2)->text(),
             icon("mouse_r") + QStringLiteral("[Click] Window move and group menu"));
    // The same code again does no work at all, so the label keeps what it has.
    labels.at(2)->setText(QStringLiteral("untouched"));
    window->setMouseDescription(2, 11);
    QCOMPARE(labels.at(2)->text(), QStringLiteral("untouched"));
    window->setMouseDescription(2, 12);
    QCOMPARE(labels.at(2)->text(), icon("mouse_r") + QStringLiteral("[Click] Show group [Drag] Move group"));
    window->setMouseDescription(1, 8);
    QCOMPARE(labels.at(1)->text(), icon("mouse_m") + QStringLiteral("[Up] Prev timestep [Down] Next timestep"));
    // Codes outside the table are refused, not looked up.
    window->setMouseDescription(1, 16);
    // The two calls try the limits apart: code 16 on a label that exists, then button 7 with a
    // code that is fine. Neither may change a label or add a fourth one.
    window->setMouseDescription(7, 1);
    QCOMPARE(labels.at(1)->text(), icon("mouse_m") + QStringLiteral("[Up] Prev timestep [Down] Next timestep"));
    QCOMPARE(window->mouseLabels().size(), 3);
}

void TstMainWindow::mouseHelpShowsIconAndTextWhole_data()
{
    // Code 0 gives the icon without text, so the rows cover both a label that has to fit text
    // beside its icon and one that has only the icon.
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("icon");
    QTest::newRow("left, zoom") << 0 << 4 << ":/mouse_l.png";
    QTest::newRow("left, icon alone") << 0 << 0 << ":/mouse_l.png";
    QTest::newRow("middle, time steps") << 1 << 8 << ":/mouse_m.png";
    QTest::newRow("right, group menu") << 2 << 11 << ":/mouse_r.png";
}

void TstMainWindow::mouseHelpShowsIconAndTextWhole()
{
    QFETCH(int, button);
    QFETCH(int, code);
    QFETCH(QString, icon);
    // Another code first, so the label is really set to the one under test.
    window->setMouseDescription(button, code == 1 ? 2 : 1);
    window->setMouseDescription(button, code);
    QLabel* label = window->mouseLabels().at(button);
    // Label sizes mean something only after the window has been laid out, so it is shown and
    // exposed before anything is measured.
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, hangLimitMs));

    // The icon as the label's rich text shows it: at the size it asks for, else its own.
    QTextDocument document;
    // A separate document parses the label's markup again, in the label's font, because QLabel
    // offers no way to ask for the size of an image inside its text.
    document.setDefaultFont(label->font());
    document.setHtml(label->text());
    int iconHeight = -1;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto part = block.begin(); !part.atEnd(); ++part) {
            // An image sits in the text as a fragment with an image format. For ordinary text the
            // conversion gives an invalid format, and the fragment is skipped.
            const QTextImageFormat image = part.fragment().charFormat().toImageFormat();
            if (!image.isValid())
                continue;
            QCOMPARE(image.name(), icon);
            // The height is 0 when the markup names none; the picture is then drawn at its own
            // size, so that is read from the resource.
            iconHeight = image.height() > 0 ? qRound(image.height()) : QImage(icon).height();
        }
    }
    // iconHeight still holds -1 if the text had no image at all, so this also catches a label that
    // lost its icon.
    QVERIFY(iconHeight > 0);
    // The contents rectangle leaves out the label's frame and margins, so it is the height really
    // left for drawing.
    const int inside = label->contentsRect().height();
    QVERIFY2(inside >= iconHeight, qPrintable(QStringLiteral("label %1 px, icon %2 px").arg(inside).arg(iconHeight)));
    QVERIFY(inside >= QFontMetrics(label->font()).height());
    // What the rich text needs in all, icon and text side by side.
    QVERIFY2(label->height() >= label->sizeHint().height(),
             qPrintable(QStringLiteral("label %1 px, needs %2 px").arg(label->height()).arg(label->sizeHint().height())));
    QVERIFY(window->statusBar()->height() >= label->height());
}

void TstMainWindow::toolBarHoverHelp_data()
{
    QTest::addColumn<QString>("bar");
    QTest::addColumn<QString>("left");
    QTest::newRow("animation") << "AnimatonToolBar" << "Timestep/animation actions";
    QTest::newRow("cutting plane") << "CuttingPlaneToolBar" << "3D cutting plane settings";
    QTest::newRow("mouse pointer") << "mousepointer" << "Mouse pointer selection";
    // An empty bar name stands for the central area, where no help text is due and the left label
    // shows its icon alone.
    QTest::newRow("central area") << QString() << QString();
}

void TstMainWindow::toolBarHoverHelp()
{
    QFETCH(QString, bar);
    QFETCH(QString, left);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window, hangLimitMs));
    // Gives the middle label a text first, so the last check shows that hovering cleared it down
    // to the icon.
    window->setMouseDescription(1, 8);
    QPoint position = window->centralWidget()->geometry().center();
    if (!bar.isEmpty()) {
        auto* toolBar = window->findChild<QToolBar*>(bar);
        // The bar's geometry is in the coordinates of its parent, the window, which is also the
        // receiver of the event, so no mapping is needed.
        position = toolBar->geometry().center();
    }
    // The event is sent straight to the window, so the test does not depend on where the real
    // mouse pointer is.
    QHoverEvent hover(QEvent::HoverMove, position, position);
    QCoreApplication::sendEvent(window, &hover);
    const QList<QLabel*> labels = window->mouseLabels();
    QCOMPARE(labels.at(0)->text(), icon("mouse_l") + left);
    QCOMPARE(labels.at(1)->text(), icon("mouse_m"));
}

void TstMainWindow::hotkeyChainInStatusLine()
{
    // The trailing plus shows that another key is awaited: chain "a" reads "a+" and "e+d" reads
    // "e+d+". An empty chain clears the message instead of showing a lone plus.
    window->setHotkeyChain(QStringLiteral("a"));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Hotkey: a+"));
    window->setHotkeyChain(QStringLiteral("e+d"));
    QCOMPARE(window->statusBar()->currentMessage(), QStringLiteral("Hotkey: e+d+"));
    window->setHotkeyChain(QString());
    QVERIFY(window->statusBar()->currentMessage().isEmpty());
}

// Triggering one action has to set the global draw mode and uncheck the action chosen before:
// colour gives 3, anchor gives 2, zoom gives 0. The test ends on zoom, which leaves mode 0 for the
// tests that follow.
void TstMainWindow::drawModeActionsAreExclusive()
{
    MousePointer* pointer = MousePointer::getInstance();
    pointer->getColorAction()->trigger();
    QCOMPARE(Globals::getDrawMode(), 3);
    QVERIFY(pointer->getColorAction()->isChecked());
    QVERIFY(!pointer->getZoomAction()->isChecked());
    pointer->getAnchorAction()->trigger();
    QCOMPARE(Globals::getDrawMode(), 2);
    QVERIFY(!pointer->getColorAction()->isChecked());
    pointer->getZoomAction()->trigger();
    QCOMPARE(Globals::getDrawMode(), 0);
    QVERIFY(pointer->getZoomAction()->isChecked());
}

void TstMainWindow::oldScriptsFolderMoves_data()
{
    // All paths are relative to a home folder made for the row. The rows cover a plain rename, a
    // merge into an existing folder, and entries that must stay behind, in which case the old
    // folder stays too.
    QTest::addColumn<QStringList>("oldFiles");
    QTest::addColumn<QStringList>("newFiles");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("only the old folder: renamed")
        << QStringList{".kvk2scripts/a.kvksc", ".kvk2scripts/sub/b.kvksc"} << QStringList()
        << QStringList{"kvk2scripts/a.kvksc", "kvk2scripts/sub/b.kvksc"};
    QTest::newRow("both: entries move, old folder goes")
        << QStringList{".kvk2scripts/a.kvksc", ".kvk2scripts/sub/b.kvksc"} << QStringList{"kvk2scripts/c.kvksc"}
        << QStringList{"kvk2scripts/a.kvksc", "kvk2scripts/c.kvksc", "kvk2scripts/sub/b.kvksc"};
    QTest::newRow("a name taken in the new folder stays behind")
        << QStringList{".kvk2scripts/a.kvksc", ".kvk2scripts/startup.kvksc"}
        << QStringList{"kvk2scripts/startup.kvksc"}
        << QStringList{".kvk2scripts/startup.kvksc", "kvk2scripts/a.kvksc", "kvk2scripts/startup.kvksc"};
    QTest::newRow("a hidden entry stays behind")
        << QStringList{".kvk2scripts/a.kvksc", ".kvk2scripts/.hidden"} << QStringList{"kvk2scripts/c.kvksc"}
        << QStringList{".kvk2scripts/.hidden", "kvk2scripts/a.kvksc", "kvk2scripts/c.kvksc"};
    QTest::newRow("no old folder: nothing happens")
        << QStringList() << QStringList{"kvk2scripts/c.kvksc"} << QStringList{"kvk2scripts/c.kvksc"};
}

void TstMainWindow::oldScriptsFolderMoves()
{
    QFETCH(QStringList, oldFiles);
    QFETCH(QStringList, newFiles);
    QFETCH(QStringList, expected);
    // Stands in for the user's home, so the real one is not touched, and it is removed with all
    // its files when the row ends.
    QTemporaryDir home;
    QVERIFY(home.isValid());
    makeTree(home.path(), oldFiles + newFiles);
    MainWindow::moveOldScriptsFolder(home.path());
    QCOMPARE(treeOf(home.path()), expected);
    // The kept file is the new folder's own, not overwritten from the old one.
    QFile kept(home.filePath(QStringLiteral("kvk2scripts/startup.kvksc")));
    // Only the row with a taken name has this file; in the others the open fails and the check is
    // skipped. Content taken from the old folder would begin with a dot.
    if (kept.open(QIODevice::ReadOnly))
        QCOMPARE(kept.readAll(), QByteArray("kvk2scripts/startup.kvksc"));
}

void TstMainWindow::aboutTextNamesVersionAndToolbox()
{
    const QString text = MainWindow::aboutText();
    QVERIFY(text.startsWith(QStringLiteral("<h2>%1 %2</h2>").arg(APP_NAME, APP_VERSION)));
    // These are compared as plain text with the about text, library versions included, not with
    // the libraries the program is linked to. The missing piece is named in the failure message.
    for (const char* item : {"2D image generation", "Virtual EDX (line scans, mappings, spots)",
                             "Data evaluation (extrema, isolines, mean values, distances, ...)",
                             "Data transformation",
                             "It enables detailed interpretation of simulation results and a direct comparison "
                             "to experimental data.",
                             "This freely available toolbox comprises:",
                             " This software uses multiple software libraries:", "Qt 5.9.4", "QWT 6.1.3",
                             "zlib 1.2.11", "muParser 2.2.3", "HDF5 1.10.5"})
        QVERIFY2(text.contains(QLatin1String(item)), item);
}

// A loader held at a latch while quit runs: quit returns, and the copies go, only after the
// loader has ended; the stopped loader hands over no image.
void TstMainWindow::quitWaitsForRunningLoaders()
{
    QTemporaryDir dir;
    QVERIFY(window->loadMdiFiles({smallSeries(dir.path(), 0)}));
    // Loaders started by opening the file have to be done before the hook is set, so that the
    // latch catches only those started afterwards.
    QVERIFY(drainLoaders());
    ImageWidget* shown = window->getAllMembers().value(0);
    QVERIFY(shown);
    // The folder has to exist beforehand, or its absence after quitting would prove nothing.
    QVERIFY(QDir().mkpath(FileManager::tempFolder()));

    // Frames may start loaders of their own meanwhile: every loader that starts before the
    // release is held, and each of them must have ended when quit returns.
    auto latch = std::make_shared<Latch>();
    // The hook holds its own share of the latch, so the latch outlives this function if a check
    // returns early while a loader still uses it.
    ImageLoader::setRunHook([latch](ImageLoader* loader) {
        // Only a loader that was held gets the counter. The direct connection counts on the
        // emitting thread at once, so a delivered image is noticed even if no event loop runs.
        if (latch->holdHere())
            QObject::connect(loader, &ImageLoader::loadImage, loader, [latch](QImage) { ++latch->delivered; },
                             Qt::DirectConnection);
    });
    shown->resizeImageSlot();
    // Without a loader at the latch the test would prove nothing. The release comes before the
    // hook is removed, so a loader arriving late is not held.
    if (!latch->waitEntered()) {
        latch->release();
        ImageLoader::setRunHook(nullptr);
        QFAIL("the loader never reached the latch");
    }

    // Atomic because the GUI thread sets it while the releaser reads it. The two plain flags below
    // are written only by the releaser and read only after join, so they need no such care.
    std::atomic<bool> quitReturned{false};
    bool quitReturnedBeforeRelease = true;
    bool copiesBeforeRelease = false;
    // quitGUI is expected to block this thread, so the release has to come from another one. The
    // 300 ms give a quit that does not wait time to return first, and both flags are taken before
    // the latch opens.
    std::thread releaser([&]() {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        quitReturnedBeforeRelease = quitReturned.load();
        copiesBeforeRelease = QFileInfo::exists(FileManager::tempFolder());
        latch->release();
    });
    window->quitGUI();
    quitReturned = true;
    // Read straight after quitGUI returns, before join and drain could give a loader time to end
    // unnoticed.
    const int runningAfterQuit = ImageWidget::pendingLoaders();
    // Joined ahead of the checks, because a failing check returns from the function, and
    // destroying a std::thread that is still joinable ends the whole program.
    releaser.join();
    ImageLoader::setRunHook(nullptr);

    QVERIFY2(!quitReturnedBeforeRelease, "quit did not wait for the loader");
    QVERIFY2(copiesBeforeRelease, "copies removed under a running loader");
    QCOMPARE(runningAfterQuit, 0);
    QVERIFY(!QFileInfo::exists(FileManager::tempFolder()));
    QVERIFY(drainLoaders());
    // Read after the drain, so an image handed over late by the stopped loader would be counted
    // too.
    QCOMPARE(latch->delivered.load(), 0);

    // Loaders started afterwards render as before.
    const qint64 before = shown->getPixmap().cacheKey();
    shown->resizeImageSlot();
    QVERIFY(drainLoaders());
    QVERIFY(!shown->getPixmap().isNull());
    // A pixmap's cache key changes with its content, so a new key shows that the image was
    // replaced and the old one was not simply kept.
    QVERIFY(shown->getPixmap().cacheKey() != before);
    window->reset();
    QVERIFY(drainLoaders());
    QSettings().clear();
}

// Defaults change colours and font of every window; each one draws anew.
void TstMainWindow::restoringDefaultsRedrawsEveryWindow()
{
    QTemporaryDir dir;
    QVERIFY(window->loadMdiFiles({smallSeries(dir.path(), 0), smallSeries(dir.path(), 1)}));
    // The geometry the defaults give, so restoring them resizes nothing.
    window->showNormal();
    // With the window already at 800 x 800 and (50, 50), a new drawing after the restore comes
    // from the changed defaults and not from a resize.
    window->resize(800, 800);
    window->move(50, 50);
    // The frames re-lay themselves out and draw again a little after the resize.
    QVERIFY(settleWindows());
    // Holds one key per window in the order of getAllMembers; the comparison below pairs them by
    // index.
    QList<qint64> before;
    for (ImageWidget* w : window->getAllMembers()) {
        QVERIFY(!w->getPixmap().isNull());
        before.append(w->getPixmap().cacheKey());
    }
    QCOMPARE(before.size(), 2);

    TestMessageSink sink;
    // Restoring the defaults asks first, so the yes has to be queued before the slot is called.
    sink.answer(QMessageBox::Yes);
    window->restoreDefaultsSlot();
    QVERIFY(drainLoaders());
    QCOMPARE(sink.messages.size(), 1);
    const QList<ImageWidget*> members = window->getAllMembers();
    for (int i = 0; i < members.size(); ++i)
        QVERIFY2(members.at(i)->getPixmap().cacheKey() != before.at(i), qPrintable(QString::number(i)));
    window->reset();
    QVERIFY(drainLoaders());
    // Leaves a hidden window and an empty store behind, so neither this geometry nor the written
    // defaults remain after the test.
    window->hide();
    QSettings().clear();
}

#include "tst_mainwindow.moc"
