/*
 * Checks the colour scale editor from its menu entry to the maps the image windows end up with.
 * Before each test init() opens two windows with known maps, a in the current group and b outside
 * it. The tests then edit rows, press Preview, Ok or Close, and look at which windows hold which
 * map. Maps are shared pointers, so comparing pointers tells whether a window kept its map, got a
 * new one or shares one with another window. The choosers are replaced by functions that answer
 * from chosenColours and chosenFile, which have to be filled before the press.
 */
#include "barpicture.h"
#include "customcolorscalewidget.h"
#include "customqwtlinearcolormap.h"
#include "customqwtscalewidget.h"
#include "filemanager.h"
#include "datasetmenuactiontriggered.h"
#include "fixtures.h"
#include "hotkeyaction.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "qpushbuttonwithid.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "windowhost.h"
#include "windowtesting.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QAction>
#include <QtTest>

#include <memory>

#include <qwt_scale_widget.h>

using namespace Fixtures;

namespace {

// The menu entry of a dispatcher id.
QAction* entryOf(MainWindow* main, int id)
{
    // An action is recognised by the dispatcher object among its children, not by its text. The
    // result is null if no action carries the id.
    for (QAction* action : main->getHotkeys().actions()) {
        auto* dispatcher = action->findChild<DatasetMenuActionTriggered*>();
        if (dispatcher && dispatcher->getId() == id)
            return action;
    }
    return nullptr;
}

using Stop = QPair<double, QString>;

// A map of stops (position, colour name); the first and last give the ends.
std::shared_ptr<CustomQwtLinearColorMap> mapOf(const QList<Stop>& stops, bool fixed)
{
    // The constructor sets the colours at 0 and 1, so the positions given for the first and last
    // stop are not read. The list must not be empty.
    auto map = std::make_shared<CustomQwtLinearColorMap>(QColor(stops.first().second), QColor(stops.last().second));
    // Adds the inner stops only; with two stops the loop does not run.
    for (int i = 1; i < stops.size() - 1; ++i)
        map->addColorStop(stops.at(i).first, QColor(stops.at(i).second));
    if (fixed)
        map->setMode(QwtLinearColorMap::FixedColors);
    return map;
}

// Lists the stop positions in the map's own order, both ends included.
QList<double> positions(const QwtLinearColorMap* map)
{
    QList<double> list;
    for (double p : map->colorStops())
        list << p;
    return list;
}

// Looks the colour up over the interval 0 to 1, so the value is directly a stop position. The name
// has the form #rrggbb and leaves alpha out.
QString colourAt(const QwtLinearColorMap* map, double value)
{
    return QColor::fromRgba(map->rgb(QwtInterval(0, 1), value)).name();
}

} // namespace

class TstCustomColorScaleWidget : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    QString series;
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;
    // The current group: a grouped, b ungrouped.
    ImageWidget* a = nullptr;
    // Outside the group unless a test joins it, so it shows whether a window that is no target
    // stays untouched.
    ImageWidget* b = nullptr;
    // Answers for the colour chooser, used up from the front. An empty list counts as a cancelled
    // choice.
    QList<QColor> chosenColours;
    QString chosenFile;

    // Through the menu entry; fixTargets as while a colour bar's menu is open.
    CustomColorScaleWidget* open(bool fixTargets = false) const
    {
        // The entry with dispatcher id 12 opens the editor.
        QAction* action = entryOf(main, 12);
        if (!action)
            return nullptr;
        // Raised only for the duration of the trigger, so later lookups of targets in the same
        // test are not affected.
        WindowHost::forceList = fixTargets;
        action->trigger();
        WindowHost::forceList = false;
        // There is one editor at a time, reached through this static member; opening again gives
        // the same object.
        return CustomColorScaleWidget::instance;
    }

    // A failed QVERIFY returns from this helper only. The test is marked as failed, but its caller
    // goes on with the next line.
    static void press(QWidget* widget)
    {
        QVERIFY(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }

    // A button name that is not found gives null, which the other overload reports.
    static void press(CustomColorScaleWidget* editor, const char* button)
    {
        press(editor->findChild<QPushButton*>(QLatin1String(button)));
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // Values differ along x, z and s; x 2, z 1 and s 1 give 2 + 10 + 1 = 13.
        series = writeNativeSeries(dir.path(), 3, 1, 2, [](int x, int, int z, int s) { return float(x + 10 * z + s); });
        main = startTestMainWindow(sink);
        QVERIFY(main);
        // Installed once for the whole run. The functions read the members at the moment of the
        // call, so tests change the answers and never the hooks.
        CustomColorScaleWidget::colorChooser = [this](const QColor&) {
            return chosenColours.isEmpty() ? QColor() : chosenColours.takeFirst();
        };
        // Opening and saving share one answer, the path in chosenFile.
        CustomColorScaleWidget::openFileChooser = CustomColorScaleWidget::saveFileChooser =
            [this](QWidget*, const QString&, const QString&, const QString&) { return chosenFile; };
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    void init()
    {
        a = openAndDrain(main, series);
        b = openAndDrain(main, series);
        QVERIFY(a && b);
        // Ungrouping b leaves a as the only member of the current group.
        b->setGrouped(false);
        // The two maps differ in colours and number of stops, so a mix-up between the windows
        // would show.
        a->getImageHandler()->setColorMap(mapOf({{0, "#ff0000"}, {0.5, "#00ff00"}, {1, "#0000ff"}}, false));
        b->getImageHandler()->setColorMap(mapOf({{0, "#000000"}, {1, "#ffffff"}}, false));
    }

    // Closes the editor before the main window is reset, while the windows it may still give maps
    // back to exist. Afterwards a and b are stale until init() sets them again.
    void cleanup()
    {
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        chosenColours.clear();
        chosenFile.clear();
        if (CustomColorScaleWidget::instance)
            CustomColorScaleWidget::instance->close();
        QVERIFY(resetTestMainWindow(main));
    }

    void menuEntryRecordsAComment()
    {
        ScriptEditorWidget::startRecording(&console);
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        QCOMPARE(editor->windowTitle(), QStringLiteral("Edit color scale"));
        QCOMPARE(console.lines,
                 QStringList{QStringLiteral("# Custom color scales can be used in scripts by saving them in a file and "
                                            "calling \"colorscale load <Window ID> <file name>\"")});
        QCOMPARE(open(), editor);
        // The second trigger finds the editor already open and still records its comment, so there
        // are two lines.
        QCOMPARE(console.lines.size(), 2);
    }

    // The end rows are tied to 0 and 100 %, so only their colour can be edited. Adding a row turns
    // row 1 into a middle row, which frees its slider and delete button.
    void twoStopMapAndAddedRow()
    {
        a->getImageHandler()->setColorMap(mapOf({{0, "#ff0000"}, {1, "#0000ff"}}, false));
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        QCOMPARE(editor->rowCount(), 2);
        for (int id : {0, 1}) {
            QVERIFY(!editor->slider(id)->isEnabled());
            QVERIFY(!editor->percentBox(id)->isEnabled());
            QVERIFY(!editor->deleteButton(id)->isEnabled());
            QVERIFY(editor->colorButton(id)->isEnabled());
        }
        // The id -1 stands for the add button, which belongs to no row.
        press(editor->colorButton(-1));
        QCOMPARE(editor->rowCount(), 3);
        QCOMPARE(editor->percentBox(0)->value(), 0.0);
        // After adding, two rows stand at 100 %: the middle one, which can now be moved, and the
        // fixed end.
        QCOMPARE(editor->percentBox(1)->value(), 100.0);
        QCOMPARE(editor->percentBox(2)->value(), 100.0);
        QVERIFY(editor->slider(1)->isEnabled());
        QVERIFY(editor->deleteButton(1)->isEnabled());
        // The middle row goes again; the add button that started the rebuild is deleted later.
        press(editor->deleteButton(1));
        QCOMPARE(editor->rowCount(), 2);
    }

    void slidersAndBoxes()
    {
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        QCOMPARE(editor->rowCount(), 3);
        // 333333 of the slider's 999999 steps is 33.33 %. The box shows two decimals, while the
        // built map takes whole percents, hence 0.33.
        editor->slider(1)->setValue(333333);
        QCOMPARE(editor->percentBox(1)->text(), QStringLiteral("33.33"));
        // The caller owns the map that construct() returns, so it goes straight into a unique_ptr.
        std::unique_ptr<CustomQwtLinearColorMap> built(editor->construct());
        QCOMPARE(positions(built.get()), (QList<double>{0, 0.33, 1}));

        editor->percentBox(1)->setValue(100);
        // 100 % corresponds to 999999 steps, not a million.
        QCOMPARE(editor->slider(1)->value(), 999999);
        built.reset(editor->construct());
        // This holds whether the middle stop stays separate at 1 or merges with the end stop.
        // value() also gives 0 instead of failing hard if the list is too short.
        QCOMPARE(positions(built.get()).value(1), 1.0);
    }

    void modeSwitches_data()
    {
        QTest::addColumn<QList<Stop>>("stops");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QList<double>>("expected");
        // Colours probed in the middle of each band or at each stop.
        QTest::addColumn<QList<Stop>>("probes");
        // Three colours become three equal bands, which need four stops: 0, 0.33, 0.66 and 1. The
        // last stop only ends the last band and so repeats its blue.
        QTest::newRow("fluent to fixed") << QList<Stop>{{0, "#ff0000"}, {0.5, "#00ff00"}, {1, "#0000ff"}} << false
                                         << QList<double>{0, 0.33, 0.66, 1}
                                         << QList<Stop>{{0.1, "#ff0000"}, {0.5, "#00ff00"}, {0.8, "#0000ff"}, {1, "#0000ff"}};
        // Going back, the outer colours move to the ends and an inner one to the middle of its
        // band: (0.25 + 0.5) / 2 = 0.375, rounded to 0.38.
        QTest::newRow("fixed to fluent")
            << QList<Stop>{{0, "#ff0000"}, {0.25, "#00ff00"}, {0.5, "#0000ff"}, {1, "#0000ff"}} << true
            << QList<double>{0, 0.38, 1} << QList<Stop>{{0, "#ff0000"}, {0.38, "#00ff00"}, {1, "#0000ff"}};
    }
    void modeSwitches()
    {
        QFETCH(QList<Stop>, stops);
        QFETCH(bool, fixed);
        QFETCH(QList<double>, expected);
        QFETCH(QList<Stop>, probes);
        a->getImageHandler()->setColorMap(mapOf(stops, fixed));
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        QCOMPARE(editor->fluentBox()->isChecked(), !fixed);
        // Flips the box, since it was checked exactly when the map was not fixed. The change
        // signal triggers the conversion.
        editor->fluentBox()->setChecked(fixed);
        // Fetched after the switch, so that the checks look at the converted map.
        const CustomQwtLinearColorMap* map = editor->editedMap();
        QCOMPARE(map->mode() == QwtLinearColorMap::FixedColors, !fixed);
        QCOMPARE(positions(map), expected);
        for (const Stop& probe : probes)
            QCOMPARE(colourAt(map, probe.first), probe.second);
        QCOMPARE(editor->fluentBox()->isChecked(), fixed);
        // One row per stop, so the row count follows the conversion too.
        QCOMPARE(editor->rowCount(), expected.size());
    }

    void fixedColoursShareTheLastColour_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<int>("row");
        QTest::newRow("fixed, last but one") << true << 1;
        QTest::newRow("fixed, last") << true << 2;
        QTest::newRow("fluent, last but one") << false << 1;
    }
    // In fixed mode the last two rows belong to one band, so recolouring either must recolour
    // both. In fluent mode they are independent.
    void fixedColoursShareTheLastColour()
    {
        QFETCH(bool, fixed);
        QFETCH(int, row);
        a->getImageHandler()->setColorMap(mapOf({{0, "#ff0000"}, {0.5, "#00ff00"}, {1, "#0000ff"}}, fixed));
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        const int other = row == 1 ? 2 : 1;
        const QColor before = editor->rowColor(other);
        chosenColours = {QColor(Qt::yellow)};
        press(editor->colorButton(row));
        QCOMPARE(editor->rowColor(row), QColor(Qt::yellow));
        QCOMPARE(editor->rowColor(other), fixed ? QColor(Qt::yellow) : before);
        // Yellow as the button's style sheet spells it, spaces included. The button of the other
        // row must show it only in fixed mode.
        QCOMPARE(editor->colorButton(other)->styleSheet().contains(QLatin1String("255,255, 0")), fixed);
        // A cancelled chooser changes nothing.
        press(editor->colorButton(0));
        QCOMPARE(editor->rowColor(0), QColor(Qt::red));
    }

    void previewThenCloseGivesTheOldMapsBack()
    {
        // With b in the group, the preview has two windows to change and two different maps to
        // give back.
        b->setGrouped(true);
        // Weak pointers, so the test itself does not keep the old maps alive and can see whether
        // the editor does.
        std::weak_ptr<CustomQwtLinearColorMap> oldA = a->getImageHandler()->getSharedColorMap();
        std::weak_ptr<CustomQwtLinearColorMap> oldB = b->getImageHandler()->getSharedColorMap();
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        chosenColours = {QColor(Qt::yellow)};
        press(editor->colorButton(0));
        press(editor, "preview");
        QVERIFY(a->getImageHandler()->getSharedColorMap() != oldA.lock());
        // The preview hands one shared map to both windows instead of a copy for each.
        QCOMPARE(a->getImageHandler()->getSharedColorMap(), b->getImageHandler()->getSharedColorMap());
        QCOMPARE(colourAt(a->getImageHandler()->getColorMap(), 0), QStringLiteral("#ffff00"));
        // Only the editor keeps the old maps alive now.
        QVERIFY(!oldA.expired());
        // A second preview must not replace the remembered maps with the previewed one, or Close
        // would restore the wrong map.
        press(editor, "preview");
        press(editor, "close");
        QVERIFY(!CustomColorScaleWidget::instance);
        QCOMPARE(a->getImageHandler()->getSharedColorMap(), oldA.lock());
        QCOMPARE(b->getImageHandler()->getSharedColorMap(), oldB.lock());
    }

    void okGivesTheNewMapAlsoToAJoinedWindow()
    {
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        // b joins after the editor was opened. Without fixed targets the group is looked up when
        // Ok is pressed, so b gets the new map as well.
        b->setGrouped(true);
        chosenColours = {QColor(Qt::yellow)};
        press(editor->colorButton(0));
        editor->nameEdit()->setText(QStringLiteral("mine"));
        press(editor, "ok");
        QVERIFY(!CustomColorScaleWidget::instance);
        QCOMPARE(a->getImageHandler()->getSharedColorMap(), b->getImageHandler()->getSharedColorMap());
        QCOMPARE(colourAt(b->getImageHandler()->getColorMap(), 0), QStringLiteral("#ffff00"));
        QCOMPARE(b->getImageHandler()->getColorMap()->name, QStringLiteral("mine"));
    }

    void targetsAfterATabSwitch_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::newRow("fixed targets") << true;
        QTest::newRow("current group") << false;
    }
    void targetsAfterATabSwitch()
    {
        QFETCH(bool, fixed);
        // Holding the old map keeps its address from being reused, so the pointer comparison below
        // stays meaningful.
        const auto oldA = a->getImageHandler()->getSharedColorMap();
        CustomColorScaleWidget* editor = open(fixed);
        QVERIFY(editor);
        main->createGroup(1);
        ImageWidget* c = openAndDrain(main, series);
        QVERIFY(c);
        // Confirms that the new group is current and holds only c, on which the choice of the
        // changed window rests.
        QCOMPARE(main->getGroupMembers(false, false, false), QList<ImageWidget*>{c});
        const auto oldC = c->getImageHandler()->getSharedColorMap();
        chosenColours = {QColor(Qt::yellow)};
        press(editor->colorButton(0));
        press(editor, "preview");
        // Fixed targets still mean a, although its group is no longer current; otherwise the edit
        // goes to c.
        ImageWidget* changed = fixed ? a : c;
        ImageWidget* kept = fixed ? c : a;
        QCOMPARE(colourAt(changed->getImageHandler()->getColorMap(), 0), QStringLiteral("#ffff00"));
        QCOMPARE(kept->getImageHandler()->getSharedColorMap(), fixed ? oldC : oldA);
        // Ok must go to the same window as the preview and leave the other alone.
        press(editor, "ok");
        QCOMPARE(colourAt(changed->getImageHandler()->getColorMap(), 0), QStringLiteral("#ffff00"));
        QCOMPARE(kept->getImageHandler()->getSharedColorMap(), fixed ? oldC : oldA);
    }

    // Under the sanitizers: the closed window is never touched.
    void closedFixedTargetIsDropped()
    {
        b->setGrouped(true);
        const auto oldB = b->getImageHandler()->getSharedColorMap();
        // Both a and b are fixed as targets here, before a is closed.
        CustomColorScaleWidget* editor = open(true);
        QVERIFY(editor);
        press(editor, "preview");
        main->removeImageWidget(a);
        // The window is gone; init() assigns a new one before the next test.
        a = nullptr;
        // A new window in the current group is still not a target, because the targets were fixed
        // when the editor opened.
        ImageWidget* c = openAndDrain(main, series);
        QVERIFY(c);
        press(editor, "preview");
        const auto oldC = c->getImageHandler()->getSharedColorMap();
        press(editor, "ok");
        // b survives as a target and keeps the new map after Ok, even though the other target was
        // closed.
        QVERIFY(b->getImageHandler()->getSharedColorMap() != oldB);
        QCOMPARE(c->getImageHandler()->getSharedColorMap(), oldC);
    }

    // The preview bar as the editor shows it, over a fixed range whose ends are tick values, with its
    // labels on either side: a tick at each end, and every label whole, inside the bar and apart.
    void previewBarEndsWhole_data()
    {
        QTest::addColumn<float>("lo");
        QTest::addColumn<float>("hi");
        QTest::addColumn<bool>("flipped");

        // Flipped puts the labels above the bar, so both ranges run once for each side.
        for (bool flipped : {true, false}) {
            const QString side = flipped ? "labels above" : "labels below";
            QTest::newRow(qPrintable("0.2 to 0.8, " + side)) << 0.2f << 0.8f << flipped;
            QTest::newRow(qPrintable("0.7 to 0.9, " + side)) << 0.7f << 0.9f << flipped;
        }
    }

    void previewBarEndsWhole()
    {
        QFETCH(float, lo);
        QFETCH(float, hi);
        QFETCH(bool, flipped);

        ImageHandler* handler = a->getImageHandler();
        handler->setColorScaleFlipped(flipped);
        // The upper limit comes before the lower one in this call.
        handler->setFixedColorRange(true, hi, true, lo, 1);
        a->resizeImageSlot();
        QVERIFY(drainLoaders());
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        // The grab below needs the editor laid out and on screen, otherwise the position and size
        // of the bar would not be final.
        QVERIFY(QTest::qWaitForWindowExposed(editor, hangLimitMs));
        CustomQwtScaleWidget* bar = editor->previewBar();
        QVERIFY(bar);
        QCOMPARE(bar->getLower(), lo);
        QCOMPARE(bar->getUpper(), hi);

        // Painted within the editor, where it lies away from the window's corner.
        const QRect place(bar->mapTo(editor, QPoint(0, 0)), bar->size());
        // At the corner, a bar painted without its offset would look right by accident. The check
        // makes sure the picture can reveal that.
        QVERIFY(place.x() > 0 && place.y() > 0);
        // Grabs the whole editor and cuts the bar out, so labels painted over by neighbouring
        // widgets would show as well.
        const QImage shown = editor->grab().toImage().copy(place);
        const QRgb background = bar->palette().color(QPalette::Window).rgb();
        // The edge tells the picture on which side ticks and labels lie: the top when flipped,
        // otherwise the bottom.
        const BarPicture picture(shown, flipped ? Qt::TopEdge : Qt::BottomEdge, background,
                                 bar->getRealWidget()->font());
        const QStringList faults = picture.faults(true);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
        // At least three labels must be found, so a picture with no labels to complain about
        // cannot pass.
        QVERIFY(picture.labelExtents().size() >= 3);
    }

    void withoutTargetsTheBuiltInMap()
    {
        // Now neither window is in the group, so the editor has no target. It falls back to
        // built-in map 1 over the range 0 to 1.
        a->setGrouped(false);
        const auto oldA = a->getImageHandler()->getSharedColorMap();
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        std::unique_ptr<CustomQwtLinearColorMap> first(ImageHandler::getColorMap(1));
        QCOMPARE(positions(editor->editedMap()), positions(first.get()));
        QCOMPARE(editor->previewBar()->getLower(), 0.0f);
        QCOMPARE(editor->previewBar()->getUpper(), 1.0f);
        // With no target, Preview and Ok must leave the ungrouped window's map alone.
        press(editor, "preview");
        press(editor, "ok");
        QCOMPARE(a->getImageHandler()->getSharedColorMap(), oldA);
    }

    void exportNames_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("xml");
        QTest::newRow("xml") << "x.xml" << "x.xml" << true;
        QTest::newRow("no suffix") << "x" << "x.json" << false;
        QTest::newRow("json") << "y.json" << "y.json" << false;
        // The suffix test is case-sensitive: .XML does not count as XML, so .json is appended and
        // JSON is written.
        QTest::newRow("capital XML") << "x.XML" << "x.XML.json" << false;
    }
    void exportNames()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        QFETCH(bool, xml);
        QTemporaryDir out;
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        editor->nameEdit()->setText(QStringLiteral("exported"));
        chosenFile = out.filePath(chosen);
        editor->exportPara();
        QFile file(out.filePath(written));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(written));
        const QByteArray text = file.readAll().trimmed();
        // The first character after trimming tells the formats apart, whatever the file is called:
        // < for XML and [ for JSON.
        QCOMPARE(text.startsWith('<'), xml);
        QCOMPARE(text.startsWith('['), !xml);
        // Reading the file back with the matching reader shows that the name and the three stops
        // of a's map survived.
        const std::optional<ColorMapStops> back =
            xml ? FileManager::importXMLColorMap(file.fileName()) : FileManager::importJSONColorMap(file.fileName());
        QVERIFY(back);
        QCOMPARE(back->name, QStringLiteral("exported"));
        QCOMPARE(back->stops.size(), 3);
    }

    void importReadsByName()
    {
        QTemporaryDir in;
        // JSON under a capital suffix: only the JSON reader takes it.
        ColorMapStops stops;
        stops.name = QStringLiteral("imported");
        stops.stops = {{0, QColor(Qt::black)}, {0.25, QColor(Qt::red)}, {0.75, QColor(Qt::green)}, {1, QColor(Qt::white)}};
        chosenFile = in.filePath(QStringLiteral("y.XML"));
        FileManager::exportJSONColorMap(chosenFile, stops);
        QVERIFY(QFile::exists(chosenFile));
        const auto oldA = a->getImageHandler()->getSharedColorMap();
        CustomColorScaleWidget* editor = open();
        QVERIFY(editor);
        editor->importPara();
        QCOMPARE(editor->rowCount(), 4);
        QCOMPARE(editor->nameEdit()->text(), QStringLiteral("imported"));
        // Importing changes only the editor; the window keeps its map until Ok.
        QCOMPARE(a->getImageHandler()->getSharedColorMap(), oldA);
        press(editor, "ok");
        // The second imported stop is red at 0.25, so this confirms that the map in the window
        // came from the file.
        QCOMPARE(colourAt(a->getImageHandler()->getColorMap(), 0.25), QStringLiteral("#ff0000"));
        QCOMPARE(a->getImageHandler()->getColorMap()->name, QStringLiteral("imported"));
    }

    // Leaks show under the sanitizers.
    void previewOkAndCloseCycles()
    {
        b->setGrouped(true);
        // Each round adds a row, previews, switches the mode and previews again. The middle round
        // ends with Ok and the outer two with Close, so the last one starts from the map accepted
        // before.
        for (int i = 0; i < 3; ++i) {
            CustomColorScaleWidget* editor = open();
            QVERIFY(editor);
            press(editor->colorButton(-1));
            press(editor, "preview");
            editor->fluentBox()->setChecked(!editor->fluentBox()->isChecked());
            press(editor, "preview");
            press(editor, i == 1 ? "ok" : "close");
            // Keeps processing events while it waits, so pending deletions can run before the next
            // round opens an editor.
            QTRY_VERIFY_WITH_TIMEOUT(!CustomColorScaleWidget::instance, hangLimitMs);
        }
        QVERIFY(drainLoaders());
    }
};

QTEST_MAIN(TstCustomColorScaleWidget)
#include "tst_customcolorscalewidget.moc"
