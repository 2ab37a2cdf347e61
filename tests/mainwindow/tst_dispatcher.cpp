/*
 * Triggers menu entries by id and checks both effects: which image windows changed and which
 * script line was recorded. Before each test or data row, init loads one window into a first group
 * and three into a second, current one, takes c out of the active windows and starts recording;
 * cleanup stops recording and resets the main window. The trigger helper empties the console
 * before it fires, so recorded() shows what the last entry wrote. The drainLoaders calls let
 * loading finish before windows are inspected or torn down. One test also runs a recorded line as
 * a script to see that it leads to the same state as the menu.
 */
#include "cache.h"
#include "customqwtlinearcolormap.h"
#include "datasetmenuactiontriggered.h"
#include "fixtures.h"
#include "groupwidget.h"
#include "hotkeyaction.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QMdiSubWindow>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

namespace {

QString truth(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// Describes a map by its first colour, last colour and number of stops, so that maps held by
// different objects can be compared as text.
QString mapOf(const QwtLinearColorMap* map)
{
    return QStringLiteral("%1 %2 %3").arg(map->color1().name(), map->color2().name()).arg(map->colorStops().size());
}

// The caller owns the map that builtIn returns, hence the unique_ptr; the text is made before the
// map is destroyed.
QString builtInMap(int number)
{
    std::unique_ptr<CustomQwtLinearColorMap> map(CustomQwtLinearColorMap::builtIn(number));
    return mapOf(map.get());
}

// One aspect of a window's settings as text, so that rows of the table can name it.
QString stateOf(ImageWidget* window, const QString& aspect)
{
    ImageHandler* h = window->getImageHandler();
    if (aspect == QLatin1String("map"))
        return mapOf(h->getColorMap());
    // Places are numbered 0 right, 1 top, 2 left, 3 bottom and 4 hidden. The information box below
    // uses the same numbers.
    if (aspect == QLatin1String("colorpos"))
        return QString::number(h->getColorScalePosition());
    // Two words, shown and then vertical: "true false" is a visible horizontal scale.
    if (aspect == QLatin1String("length"))
        return truth(h->getLengthScaleActive()) + QLatin1Char(' ') + truth(h->getLengthScaleVertical());
    if (aspect == QLatin1String("repeat")) {
        // The default plane is XZ: x across, z up.
        int repeat[3];
        bool mirror[3];
        h->getRepeat(repeat);
        h->getMirror(mirror);
        // Reads as across/up, with m for mirrored, then the number of picked cells. "2m/1 points
        // 0" is two mirrored copies across, one up and no cell left.
        return QStringLiteral("%1%2/%3%4 points %5")
            .arg(repeat[0])
            .arg(mirror[0] ? "m" : "")
            .arg(repeat[2])
            .arg(mirror[2] ? "m" : "")
            .arg(window->getEdxCells()->size());
    }
    if (aspect == QLatin1String("info"))
        return QString::number(h->getInfoPosition());
    if (aspect == QLatin1String("icon"))
        return truth(h->getIcon());
    if (aspect == QLatin1String("flip"))
        return truth(h->getColorScaleFlipped());
    if (aspect == QLatin1String("label"))
        return truth(h->getColorScaleLabelAlignement());
    // An unknown aspect gives an empty text. Every row of the table expects a non-empty one, so a
    // misspelt aspect fails instead of passing unnoticed.
    return QString();
}

} // namespace

class TstDispatcher : public QObject
{
    Q_OBJECT

private:
    MainWindow* window = nullptr;
    QTemporaryDir dir;
    // Counts up over the whole run and is not reset between tests, because the directory is
    // shared: each file gets a new name.
    int files = 0;
    // Created before the main window and released after it, so that it covers the window's whole
    // life.
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;
    // The current group: a and b active, c inactive; other: alone in the first group.
    ImageWidget* other = nullptr;
    ImageWidget* a = nullptr;
    ImageWidget* b = nullptr;
    ImageWidget* c = nullptr;

    // The counter goes into both the name and the values, so no two files share a path. The 12
    // values match 4 * 1 * 3.
    QString vtk()
    {
        const QString path = dir.filePath(QStringLiteral("run%1.vtk").arg(++files));
        writeFile(path, vtkFile(4, 1, 3, 0, false, true, {{QStringLiteral("field"), QStringLiteral("float"),
                                                            stepValues(12, files)}}));
        return path;
    }

    // The windows that init loaded, in creation order. Windows made later by an entry are missing
    // here, which is how tests recognise a new one.
    QList<ImageWidget*> all() const { return {other, a, b, c}; }

    // What the entry recorded. A frame that a new window or a fit moved records its place
    // half a second later by itself; on a loaded machine that lands within the wait.
    QStringList recorded() const
    {
        QStringList lines;
        // The trailing space keeps the filter narrow: lines such as "window mainfit" and "window
        // duplicate" still come through.
        for (const QString& line : console.lines)
            if (!line.startsWith(QLatin1String("window move ")) && !line.startsWith(QLatin1String("window size ")))
                lines.append(line);
        return lines;
    }

    // The entry of id, as the menus hold it.
    QAction* entryOf(int id) const
    {
        // Searches the hotkey list instead of walking the menus, and gives null when no action
        // carries the id.
        for (QAction* action : window->getHotkeys().actions()) {
            auto* dispatcher = action->findChild<DatasetMenuActionTriggered*>();
            if (dispatcher && dispatcher->getId() == id)
                return action;
        }
        return nullptr;
    }

    void trigger(int id)
    {
        // A failed check here is recorded but leaves just this helper; the calling test goes on to
        // its next statement.
        QAction* action = entryOf(id);
        QVERIFY2(action, qPrintable(QString::number(id)));
        // Cleared right before firing, so that after two triggers in a row recorded() shows the
        // second one's lines alone.
        console.lines.clear();
        action->trigger();
    }

    // Goes up the widget tree: an image window sits in an MDI frame, and the frame's area is the
    // group. Either cast may fail, and the result is then null.
    static GroupWidget* groupOf(ImageWidget* window)
    {
        auto* frame = qobject_cast<QMdiSubWindow*>(window->parentWidget());
        return frame ? qobject_cast<GroupWidget*>(frame->mdiArea()) : nullptr;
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
        window->resize(900, 700);
        // Shown with a fixed size, because fitMainWindowToGroup compares real geometry.
        window->show();
    }

    void cleanupTestCase()
    {
        window->reset();
        // Pending loaders finish before the window they report to is deleted.
        QVERIFY(drainLoaders());
        delete window;
        sink.reset();
    }

    void init()
    {
        QVERIFY(window->loadMdiFiles({vtk()}));
        // Creates the second group between the two loads, so that the next three files land there
        // and not beside the first window.
        window->createGroup(1);
        QVERIFY(window->loadMdiFiles({vtk(), vtk(), vtk()}));
        QVERIFY(drainLoaders());
        const QList<ImageWidget*> windows = window->getAllMembers();
        QCOMPARE(windows.size(), 4);
        other = windows.at(0);
        a = windows.at(1);
        b = windows.at(2);
        c = windows.at(3);
        // Checks the setup itself: without two separate groups, the tests could not tell whether
        // an entry stays within the current one.
        QVERIFY(other->getGroup() != a->getGroup());
        // The window remains a member of the group but is no longer active, so entries must leave
        // it alone.
        c->setGrouped(false);
        for (ImageWidget* w : all()) {
            ImageHandler* h = w->getImageHandler();
            // Vertical and hidden, so both length-scale entries change something.
            h->setLengthScale(true, true);
            // Hiding has to keep the direction set just before: the "length show" row expects
            // "true true" after a single trigger.
            h->setLengthScale(false, false);
            // One picked cell per window makes it visible that a changed repetition drops the
            // cells, while "disabled" on an unrepeated window keeps them ("points 1").
            w->addEdxCell(QPoint(1, 1));
        }
        // Comes last, so that nothing done during setup ends up in the log.
        ScriptEditorWidget::startRecording(&console);
    }

    void cleanup()
    {
        // Recording stops before the reset, so that tearing down is not logged.
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        QVERIFY(drainLoaders());
        // Drained before and after: loads started by the test end first, then whatever the reset
        // itself leaves running.
        window->reset();
        QVERIFY(drainLoaders());
        WindowHost::forceList = false;
    }

    void groupWideEntries_data()
    {
        QTest::addColumn<int>("id");
        QTest::addColumn<bool>("single");
        QTest::addColumn<QString>("aspect");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("log");

        struct Row
        {
            const char* name;
            int id;
            const char* aspect;
            // A QString and not a literal, because the map rows compute their text with
            // builtInMap.
            QString after;
            const char* log; // %1: the window argument
        };
        // Entries 15 (scale left) and 44 (box at the bottom) are left out: the windows start with
        // those places, 2 and 3, so no change could be seen.
        const QList<Row> rows = {
            {"map 5", 5, "map", builtInMap(5), "colorscale color %1 5"},
            {"map 11", 11, "map", builtInMap(11), "colorscale color %1 11"},
            {"Cyclic LAGB", 94, "map", builtInMap(94), "colorscale color %1 94"},
            {"scale right", 13, "colorpos", "0", "colorscale position %1 right"},
            {"scale top", 14, "colorpos", "1", "colorscale position %1 top"},
            {"scale bottom", 16, "colorpos", "3", "colorscale position %1 bottom"},
            {"scale hide", 17, "colorpos", "4", "colorscale show %1 false"},
            {"flip", 47, "flip", "false", "colorscale flip %1"},
            {"label orientation", 93, "label", "true", "#colorscaleLabel switched %1"},
            {"length horizontal", 20, "length", "true false", "lengthscale position * horizontal"},
            {"length vertical", 21, "length", "true true", "lengthscale position * vertical"},
            {"length show", 22, "length", "true true", "lengthscale show * true"},
            {"horizontal disabled", 23, "repeat", "1/1 points 1", "repeat horizontal 1"},
            {"horizontal repeat 2x", 24, "repeat", "2/1 points 0", "repeat horizontal 2"},
            {"horizontal repeat 3x", 25, "repeat", "3/1 points 0", "repeat horizontal 3"},
            {"horizontal mirror 2x", 26, "repeat", "2m/1 points 0", "repeat horizontal 2 true"},
            {"horizontal mirror 3x", 27, "repeat", "3m/1 points 0", "repeat horizontal 3 true"},
            {"vertical disabled", 28, "repeat", "1/1 points 1", "repeat vertical 1"},
            {"vertical repeat 2x", 29, "repeat", "1/2 points 0", "repeat vertical 2"},
            {"vertical repeat 3x", 30, "repeat", "1/3 points 0", "repeat vertical 3"},
            {"vertical mirror 2x", 31, "repeat", "1/2m points 0", "repeat vertical 2 true"},
            {"vertical mirror 3x", 32, "repeat", "1/3m points 0", "repeat vertical 3 true"},
            {"info right", 41, "info", "0", "infobox position * right"},
            {"info top", 42, "info", "1", "infobox position * top"},
            {"info left", 43, "info", "2", "infobox position * left"},
            {"info hide", 45, "info", "4", "infobox show * false"},
            {"icon", 48, "icon", "false", "infobox icon * false"},
        };
        for (const Row& row : rows) {
            // Every row runs twice, for instance as "map 5, two windows" and "map 5, one window",
            // because the window argument in the log depends on the number of targets.
            for (bool single : {false, true}) {
                QTest::addRow("%s, %s", row.name, single ? "one window" : "two windows")
                    << row.id << single << QString::fromLatin1(row.aspect) << row.after
                    << QString::fromLatin1(row.log);
            }
        }
    }

    // Only the active windows of the current group change; the log names them.
    void groupWideEntries()
    {
        QFETCH(int, id);
        QFETCH(bool, single);
        QFETCH(QString, aspect);
        QFETCH(QString, after);
        QFETCH(QString, log);
        if (single)
            b->setGrouped(false);
        const QList<ImageWidget*> targets = single ? QList<ImageWidget*>{a} : QList<ImageWidget*>{a, b};
        // Remembers the state of all four windows, so that those not targeted are compared with
        // their own earlier value and not with an assumed default.
        QHash<ImageWidget*, QString> before;
        for (ImageWidget* w : all())
            before.insert(w, stateOf(w, aspect));

        trigger(id);

        for (ImageWidget* w : all()) {
            const QString expected = targets.contains(w) ? after : before.value(w);
            QVERIFY2(stateOf(w, aspect) == expected,
                     qPrintable(QStringLiteral("window %1: %2").arg(w->getID()).arg(stateOf(w, aspect))));
        }
        // One target is named by its id, several by "*".
        const QString argument = single ? QString::number(a->getID()) : QStringLiteral("*");
        // Filled in where the line has a %1. The length scale and information box lines say "*"
        // even for one window, and the repeat lines name no window at all.
        QCOMPARE(recorded(), QStringList{log.contains(QLatin1String("%1")) ? log.arg(argument) : log});
    }

    void chordReachesTheDispatcher()
    {
        // Types the chord "c+1+2", which belongs to entry 94, instead of going through trigger().
        // The log still holds one line, because recording began after the setup.
        for (const char* key : {"c", "1", "2"})
            window->hotkeyPushSlot(QString::fromLatin1(key));
        window->hotkeyClearSlot();
        QCOMPARE(stateOf(a, "map"), builtInMap(94));
        QCOMPARE(stateOf(b, "map"), builtInMap(94));
        QVERIFY(stateOf(c, "map") != builtInMap(94));
        QCOMPARE(recorded(), QStringList{"colorscale color * 94"});
    }

    void toggleLogsTheStateTheFirstWindowGets()
    {
        // Hidden scale comes back at its place; the log says it is shown.
        trigger(17);
        // The first trigger hides the bar (place 4), the second brings it back to 2. The box does
        // the same below and returns to 3.
        trigger(17);
        QCOMPARE(recorded(), QStringList{"colorscale show * true"});
        QCOMPARE(a->getImageHandler()->getColorScalePosition(), 2);
        trigger(45);
        trigger(45);
        QCOMPARE(recorded(), QStringList{"infobox show * true"});
        QCOMPARE(a->getImageHandler()->getInfoPosition(), 3);
    }

    void iconTogglesEachWindowsOwnFlag()
    {
        // Makes the two active windows differ: a starts off while b is on. After the toggle a is
        // on and b off, so no common value is imposed, and the log gives the new state of a.
        a->getImageHandler()->setIcon(false);
        trigger(48);
        QCOMPARE(recorded(), QStringList{"infobox icon * true"});
        QVERIFY(a->getImageHandler()->getIcon());
        QVERIFY(!b->getImageHandler()->getIcon());
        QVERIFY(c->getImageHandler()->getIcon());
    }

    void windowsWithoutImageAreSkipped()
    {
        b->getImageHandler()->setNoImage();
        trigger(16);
        // With b out, one target is left, so the log names it by id although b is still active in
        // the group.
        QCOMPARE(recorded(), QStringList{QStringLiteral("colorscale position %1 bottom").arg(a->getID())});
        QCOMPARE(a->getImageHandler()->getColorScalePosition(), 3);
        QCOMPARE(b->getImageHandler()->getColorScalePosition(), 2);
        trigger(41);
        QCOMPARE(b->getImageHandler()->getInfoPosition(), 3);

        // Positions still log with nothing to act on; toggles do not.
        a->getImageHandler()->setNoImage();
        trigger(13);
        QCOMPARE(recorded(), QStringList{"colorscale position * right"});
        trigger(44);
        QCOMPARE(recorded(), QStringList{"infobox position * bottom"});
        trigger(17);
        QVERIFY(recorded().isEmpty());
        trigger(45);
        QVERIFY(recorded().isEmpty());
        // Still the 3 that entry 16 set: neither 13 nor 17 touched a window without an image.
        QCOMPARE(a->getImageHandler()->getColorScalePosition(), 3);
    }

    void togglesLogNothingWithoutGroup()
    {
        window->reset();
        QVERIFY(drainLoaders());
        // Fitting the main window (83) is included, since it too stays silent when there is no
        // group.
        for (int id : {17, 22, 45, 48, 83}) {
            trigger(id);
            QVERIFY2(recorded().isEmpty(), qPrintable(QString::number(id)));
        }
        // Choosing a map differs from the toggles: it logs with "*" even though there is no window
        // to change.
        trigger(5);
        QCOMPARE(recorded(), QStringList{"colorscale color * 5"});
    }

    void independentColorScale()
    {
        // The arguments are maximum before minimum: a covers 1 to 5 and b 3 to 9. The much wider
        // range of c, -50 to 50, would show at once if an inactive window were counted.
        a->getImageHandler()->setFixedColorRange(true, 5, true, 1, 0);
        b->getImageHandler()->setFixedColorRange(true, 9, true, 3, 0);
        c->getImageHandler()->setFixedColorRange(true, 50, true, -50, 0);
        // The copy starts from the first window, whose box is hidden already.
        a->getImageHandler()->setInfoPosition(4);
        GroupWidget* group = window->getCurrentGroup();

        trigger(18);
        QCOMPARE(recorded(), QStringList{"colorscale position * independent"});

        const QList<ImageWidget*> members = window->getGroupMembers(false, true, false);
        // The three windows from init plus the new scale window, which comes last in creation
        // order.
        QCOMPARE(members.size(), 4);
        ImageWidget* scale = members.last();
        QVERIFY(!all().contains(scale));
        QCOMPARE(groupOf(scale), group);
        QVERIFY(scale->getWindowName(false).endsWith(QStringLiteral("Color scale")));
        QCOMPARE(scale->parentWidget()->minimumSize(), QSize(20, 20));
        ImageHandler* h = scale->getImageHandler();
        // The new window has no image of its own, just the bar at the right.
        QVERIFY(h->getNoImage());
        QCOMPARE(h->getColorScalePosition(), 0);
        QCOMPARE(h->getInfoPosition(), 4);
        for (ImageWidget* w : {a, b, scale}) {
            bool fixMax = false, fixMin = false;
            float max = 0, min = 0;
            int mode = -1;
            w->getImageHandler()->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
            QVERIFY(fixMax && fixMin);
            // The common range spans both active windows: the lower minimum of 1 and 3, and the
            // higher maximum of 5 and 9.
            QCOMPARE(min, 1.0f);
            QCOMPARE(max, 9.0f);
        }
        // The active windows give up their own bars; c and the window in the other group keep
        // theirs at the left.
        QCOMPARE(a->getImageHandler()->getColorScalePosition(), 4);
        QCOMPARE(b->getImageHandler()->getColorScalePosition(), 4);
        QCOMPARE(c->getImageHandler()->getColorScalePosition(), 2);
        QCOMPARE(other->getImageHandler()->getColorScalePosition(), 2);
        QVERIFY(drainLoaders());

        // Again: the hidden scales come back, and the new scale window shows its bar at the right.
        trigger(18);
        QCOMPARE(a->getImageHandler()->getColorScalePosition(), 2);
        ImageWidget* second = window->getGroupMembers(false, true, false).last();
        QVERIFY(second != scale);
        QCOMPARE(second->getImageHandler()->getColorScalePosition(), 0);
        QCOMPARE(second->getImageHandler()->getInfoPosition(), 4);
    }

    // Bar places, image flags and fixed ranges of the current group's windows in creation order.
    QStringList scaleState() const
    {
        QStringList result;
        for (ImageWidget* w : window->getGroupMembers(false, true, false)) {
            ImageHandler* h = w->getImageHandler();
            bool fixMax = false, fixMin = false;
            float max = 0, min = 0;
            int mode = -1;
            h->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
            // For window a at the start of the replay test this gives "2 0 3 1 1 1 5": bar left,
            // has an image, box at the bottom, minimum fixed at 1, maximum fixed at 5.
            result << QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                          .arg(h->getColorScalePosition())
                          .arg(h->getNoImage())
                          .arg(h->getInfoPosition())
                          .arg(fixMin)
                          .arg(double(min))
                          .arg(fixMax)
                          .arg(double(max));
        }
        return result;
    }

    void independentLineReplays_data()
    {
        QTest::addColumn<bool>("single");
        QTest::newRow("two windows") << false;
        QTest::newRow("one window") << true;
    }

    // The recorded line, run on the state the menu started from, ends in the menu's state.
    void independentLineReplays()
    {
        QFETCH(bool, single);
        if (single)
            b->setGrouped(false);
        a->getImageHandler()->setFixedColorRange(true, 5, true, 1, 0);
        b->getImageHandler()->setFixedColorRange(true, 9, true, 3, 0);
        const QStringList before = scaleState();

        trigger(18);
        QVERIFY(drainLoaders());
        QVERIFY2(recorded().size() == 1, qPrintable(console.lines.join(QStringLiteral(" | "))));
        const QString line = recorded().first();
        const QStringList after = scaleState();
        QCOMPARE(after.size(), before.size() + 1);

        // Undoes the entry by hand: the new window goes, then the bars and ranges of a and b are
        // put back. Restoring b does no harm in the one-window case, as it gets the values it had.
        window->removeImageWidget(window->getGroupMembers(false, true, false).last());
        for (ImageWidget* w : {a, b}) {
            w->getImageHandler()->setColorScalePosition(2);
            w->getImageHandler()->setFixedColorRange(true, w == a ? 5 : 9, true, w == a ? 1 : 3, 0);
        }
        QVERIFY(drainLoaders());
        // Proves that the undo is complete. Otherwise the replay would start from another state
        // and the final comparison would say nothing.
        QCOMPARE(scaleState(), before);

        QVERIFY2(runScriptLine(line), qPrintable(line));
        QVERIFY(drainLoaders());
        QCOMPARE(scaleState(), after);
    }

    void independentOnOneWindowNamesIt()
    {
        // With a alone active, the line carries its id in place of the "*" that
        // independentColorScale expects for two windows.
        b->setGrouped(false);
        trigger(18);
        QCOMPARE(recorded(), QStringList{QStringLiteral("colorscale position %1 independent").arg(a->getID())});
    }

    void duplicateCopiesWindowsWithImage()
    {
        b->getImageHandler()->setNoImage();
        const int otherGroupSize = window->getGroupMembers(other->getGroup(), false, false, true, false).size();
        trigger(37);
        QCOMPARE(recorded(), QStringList{"window duplicate"});
        QVERIFY(drainLoaders());
        const QList<ImageWidget*> members = window->getGroupMembers(false, true, false);
        // Three windows plus one copy: b has no image and c is inactive, so just a is duplicated.
        QCOMPARE(members.size(), 4);
        ImageWidget* copy = members.last();
        QVERIFY(!all().contains(copy));
        QCOMPARE(copy->getCurrentFile(), a->getCurrentFile());
        QCOMPARE(window->getGroupMembers(other->getGroup(), false, false, true, false).size(), otherGroupSize);
    }

    void fitMainWindowToGroup()
    {
        GroupWidget* group = window->getCurrentGroup();
        window->resize(900, 700);
        // Lets the resize take effect, so that the sizes read below belong to the final layout.
        QCoreApplication::processEvents();
        const QList<QMdiSubWindow*> frames = group->subWindowList(QMdiArea::CreationOrder);
        QCOMPARE(frames.size(), 3);
        frames.at(0)->setGeometry(30, 40, 300, 250);
        frames.at(1)->setGeometry(450, 60, 300, 500);
        frames.at(2)->setGeometry(100, 300, 200, 200);
        // The rectangle around the frames runs from (30, 40) to (750, 560), so it is 720 wide and
        // 520 high.
        const QRect united = frames.at(0)->frameGeometry()
                                 .united(frames.at(1)->frameGeometry())
                                 .united(frames.at(2)->frameGeometry());
        // Adds what the main window needs around the group area, taken as the difference between
        // the two sizes, so the result does not depend on the height of menus or tool bars.
        const QSize expected(united.width() + window->geometry().width() - group->geometry().width(),
                             united.height() + window->geometry().height() - group->geometry().height());
        const QList<QPoint> places = {frames.at(0)->pos(), frames.at(1)->pos(), frames.at(2)->pos()};

        trigger(83);
        QCOMPARE(recorded(), QStringList{"window mainfit"});
        QCOMPARE(window->size(), expected);
        QVERIFY(!window->isMaximized());
        for (int i = 0; i < 3; ++i)
            QCOMPARE(frames.at(i)->pos(), places.at(i) - united.topLeft());
    }

    void sideBySideDirection()
    {
        // Vertical goes first because a QSplitter is horizontal by default; both checks then
        // follow a real change.
        trigger(85);
        QCOMPARE(window->getTabSplitter()->orientation(), Qt::Vertical);
        trigger(84);
        QCOMPARE(window->getTabSplitter()->orientation(), Qt::Horizontal);
        QVERIFY(recorded().isEmpty());
    }
};

QTEST_MAIN(TstDispatcher)
#include "tst_dispatcher.moc"
