/*
 * Compares the menus of one shared MainWindow with tables of expected entries. A data function
 * fills rows, and the slot of the same name without _data runs once per row, finding a menu by
 * name through getMenu or an action by its chord through the window's hotkey list. The entriesOf
 * helper turns a live menu into the same Entry form the tables use, so the comparison goes
 * position by position. The window is created in initTestCase, used by the slots through the
 * window pointer, and deleted at the end. The last test triggers actions and changes the global
 * draw mode, so a test that depends on that mode has to set it first.
 */
#include "cache.h"
#include "datasetmenuactiontriggered.h"
#include "globals.h"
#include "hotkeyaction.h"
#include "icons.h"
#include "mainwindow.h"
#include "mousepointer.h"
#include "testsupport.h"

#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QtTest>

namespace {

// One menu entry as the user sees it: label, chord, action id (0 none), icon path ("" none).
struct Entry
{
    // Visible text without the shortcut column; "-" stands for a separator.
    QString label;
    // Keys to be typed one after another, joined by plus signs: "c+0+1" is c, then 0, then 1.
    // Empty where the entry has no chord, as with submenus.
    QString chord;
    int id;
    // Also holds the word "submenu" for an entry that opens another menu. That is a marker, not a
    // path, and menuTree leaves the loop body early on it; the real icons of submenus are checked
    // by submenuIcons.
    QString icon;
};

using Entries = QList<Entry>;

Entry separator()
{
    return {QStringLiteral("-"), QString(), 0, QString()};
}

// Gives exactly one Entry per action, in menu order and with separators included, so that index i
// here is index i in menu->actions(); menuTree relies on that. Submenus are noted by title and not
// descended into, which is why each has its own row in the table.
Entries entriesOf(QMenu* menu)
{
    Entries result;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) {
            result << separator();
            continue;
        }
        // Handled before the hotkey lookup, because a submenu is compared by its menu title, with
        // no chord and id 0.
        if (action->menu()) {
            result << Entry{action->menu()->title(), QString(), 0, QStringLiteral("submenu")};
            continue;
        }
        // The cast gives null for an action of another type, which then counts as having no chord.
        auto* hotkey = qobject_cast<HotkeyAction*>(action);
        // Null when the action has no dispatcher below it; the id then becomes 0, as the table
        // expects for "e+m".
        auto* dispatcher = action->findChild<DatasetMenuActionTriggered*>();
        // The action text carries a shortcut column after a tab. Section 0 cuts it off, so label
        // and chord can be compared separately; menuTree checks the complete text afterwards.
        result << Entry{action->text().section(QLatin1Char('\t'), 0, 0), hotkey ? hotkey->getKey() : QString(),
                        dispatcher ? dispatcher->getId() : 0, QString()};
    }
    return result;
}

// QIcon has no comparison of its own, so icons are compared as rendered pixels. The fixed format
// matters because two QImages of different formats count as unequal even when they look the same.
QImage pixelsOf(const QIcon& icon)
{
    return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32);
}

} // namespace

// Lets QVariant carry the list, which addColumn and QFETCH need. It has to stand at global scope,
// outside the unnamed namespace, because it specialises a Qt template.
Q_DECLARE_METATYPE(Entries)

class TstDatasetMenus : public QObject
{
    Q_OBJECT

private:
    MainWindow* window = nullptr;

    // Looks for an exact chord. The chords and actions lists run in parallel, so the index found
    // in one addresses the other; an unknown chord gives null, which callers have to expect.
    QAction* actionWithChord(const QString& chord) const
    {
        const HotkeyChords& hotkeys = window->getHotkeys();
        const int index = hotkeys.chords().indexOf(chord);
        return index < 0 ? nullptr : hotkeys.actions().at(index);
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        // Set before the window is created, so that temporary files looked up through this
        // variable land in the cache's directory from the start. The environment takes bytes,
        // hence encodeName.
        qputenv("TMPDIR", QFile::encodeName(Cache::tempDir()));
        // Emptied before the window exists, so that values stored by an earlier run cannot
        // influence how it is built.
        QSettings().clear();
        window = MainWindow::getInstance();
        QVERIFY(window);
    }

    void cleanupTestCase() { delete window; }

    // One row per menu: the name getMenu knows it by, then its entries from top to bottom. Adding,
    // removing or moving a menu entry needs the same change here, since both the size and the
    // positions are compared.
    void menuTree_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<Entries>("expected");
        const QString sub = QStringLiteral("submenu");
        QTest::newRow("Annotations") << "annotationsMenu"
                                     << Entries{{"Color Scale", "", 0, sub},
                                                {"Length scale", "", 0, sub},
                                                {"Information box", "", 0, sub}};
        // The ids do not follow the menu order (17, 93, 47, 39 and so on), so every entry spells
        // out its own. Labels repeat between menus: "Set size" is 36 here, 38 for the length scale
        // and 46 for the information box.
        QTest::newRow("Color Scale") << "colorScaleMenu"
                                     << Entries{{"Show/hide annotation", "c+a", 17, ""},
                                                separator(),
                                                {"Colors", "", 0, sub},
                                                {"Position", "", 0, sub},
                                                separator(),
                                                {"Scale label orientation", "c+v", 93, ""},
                                                {"Flip scale", "c+f", 47, g_scale_bar_32_icon},
                                                {"Set gap", "c+g", 39, ""},
                                                {"Set range", "c+r", 19, g_scale_size_16_icon},
                                                {"Set size", "c+s", 36, g_ruler_16_icon},
                                                {"Set font", "c+x", 92, ""}};
        // The numbered maps are generated: map i has id i, label and chord i - 1 and icon i - 1.
        // For i = 10 that is "10", "c+1+0", id 10 and the icon at index 9.
        Entries colors;
        // Both digits are typed even below 10. With "c+1" for the first map, that chord would
        // begin "c+1+0" and noChordBeginsAnother would fail.
        const char* const mapChords[] = {"c+0+1", "c+0+2", "c+0+3", "c+0+4", "c+0+5", "c+0+6",
                                         "c+0+7", "c+0+8", "c+0+9", "c+1+0", "c+1+1"};
        const char* const mapLabels[] = {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10", "11"};
        for (int i = 1; i <= 11; ++i)
            colors << Entry{mapLabels[i - 1], mapChords[i - 1], i, g_colorscale_16_icon[i - 1]};
        // The chord continues the numbering as 12, but the id is 94, because id 12 belongs to
        // Custom.
        colors << Entry{"Cyclic LAGB", "c+1+2", 94, g_customize_16_icon}
               << Entry{"Custom", "c+c", 12, g_customize_16_icon};
        QTest::newRow("Colors") << "colorsMenu" << colors;
        QTest::newRow("Position") << "colorScalePositionMenu"
                                  << Entries{{"Right", "c+p+r", 13, g_border_right_16_icon},
                                             {"Top", "c+p+t", 14, g_border_top_16_icon},
                                             {"Left", "c+p+l", 15, g_border_left_16_icon},
                                             {"Bottom", "c+p+b", 16, g_border_bottom_16_icon},
                                             separator(),
                                             {"Independent", "c+i", 18, ""}};
        QTest::newRow("Length scale") << "lengthScaleMenu"
                                      << Entries{{"Show/hide annotation", "l+a", 22, ""},
                                                 separator(),
                                                 {"Horizontal", "l+h", 20, g_horizontal_16_icon},
                                                 {"Vertical", "l+v", 21, g_vertical_16_icon},
                                                 separator(),
                                                 {"Set size", "l+s", 38, g_ruler_16_icon}};
        QTest::newRow("Information box") << "infoBoxMenu"
                                         << Entries{{"Show/hide annotation", "i+a", 45, ""},
                                                    separator(),
                                                    {"Right", "i+r", 41, g_border_right_16_icon},
                                                    {"Top", "i+t", 42, g_border_top_16_icon},
                                                    {"Left", "i+l", 43, g_border_left_16_icon},
                                                    {"Bottom", "i+b", 44, g_border_bottom_16_icon},
                                                    separator(),
                                                    {"Set content", "i+c", 89, g_infobox_16_icon},
                                                    {"Set size", "i+s", 46, g_ruler_16_icon},
                                                    separator(),
                                                    {"Show/hide icon", "i+w", 48, g_kestran_16_icon}};
        QTest::newRow("View") << "viewMenu"
                              << Entries{{"3D", "", 0, sub},
                                         {"Repetition and mirroring", "", 0, sub},
                                         {"Zoom", "d+z", 50, g_zoom_16_icon},
                                         {"Ratio", "d+r", 82, g_set_size_16_icon}};
        QTest::newRow("Repetition") << "repetitionMenu"
                                    << Entries{{"Horizontal", "", 0, sub}, {"Vertical", "", 0, sub}};
        QTest::newRow("Repetition horizontal") << "repetitionHorizontalMenu"
                                               << Entries{{"disabled", "h+d", 23, g_repmir_0_16_icon},
                                                          {"repeat 2x", "h+r+2", 24, g_repmir_1_16_icon},
                                                          {"repeat 3x", "h+r+3", 25, g_repmir_2_16_icon},
                                                          {"mirror 2x", "h+m+2", 26, g_repmir_3_16_icon},
                                                          {"mirror 3x", "h+m+3", 27, g_repmir_4_16_icon}};
        // Mirrors the horizontal rows: the same labels and icons, a leading v instead of h, and
        // ids higher by 5, so "repeat 2x" is 24 there and 29 here.
        QTest::newRow("Repetition vertical") << "repetitionVerticalMenu"
                                             << Entries{{"disabled", "v+d", 28, g_repmir_0_16_icon},
                                                        {"repeat 2x", "v+r+2", 29, g_repmir_1_16_icon},
                                                        {"repeat 3x", "v+r+3", 30, g_repmir_2_16_icon},
                                                        {"mirror 2x", "v+m+2", 31, g_repmir_3_16_icon},
                                                        {"mirror 3x", "v+m+3", 32, g_repmir_4_16_icon}};
        QTest::newRow("Data analysis") << "analysisMenu"
                                       << Entries{{"Properties", "d+p", 67, g_infobox_16_icon},
                                                  {"Operations", "d+o", 60, g_commands_16_icon},
                                                  {"Show vectors", "d+v", 52, g_vector_16_icon},
                                                  {"Vector settings", "d+s", 53, g_vector_16_icon},
                                                  {"Isoline settings", "d+i", 55, g_isoline_16_icon},
                                                  separator(),
                                                  {"Morphology analysis (Work in progress)", "d+m", 90, ""},
                                                  {"Segregation analysis", "d+g", 91, ""}};
        // Picking with the mouse has a chord but id 0, because no dispatcher hangs on that action;
        // pickWithMouseIsTheToolBarButton tests what it does.
        QTest::newRow("Virtual EDX")
            << "edxMenu"
            << Entries{{"Pick default line", "", 0, sub},
                       {"Pick points/lines with mouse", "e+m", 0, g_draw_point_16_icon},
                       {"Pick points/lines with coordinates", "e+c", 54, g_set_point_16_icon},
                       separator(),
                       {"Show line data", "e+l", 56, g_scan_line_16_icon},
                       {"Show line data over time", "e+t", 68, g_scan_line_16_icon},
                       {"Show point data over time", "e+p", 57, g_scan_time_16_icon},
                       {"Show value on line over time", "e+v", 58, g_scan_value_16_icon},
                       {"Show non-zero values on line over time", "e+n", 86, g_scan_nonzero_16_icon}};
        // These chords have three keys, which rules out "e+d" as a chord of its own.
        QTest::newRow("Pick default line")
            << "defaultLineMenu"
            << Entries{{"Horizontal", "e+d+h", 61, g_border_horizontal_16_icon},
                       {"Vertical", "e+d+v", 62, g_border_vertical_16_icon},
                       {"Right", "e+d+r", 63, g_border_right_16_icon},
                       {"Top", "e+d+t", 64, g_border_top_16_icon},
                       {"Left", "e+d+l", 65, g_border_left_16_icon},
                       {"Bottom", "e+d+b", 66, g_border_bottom_16_icon},
                       {"Ascending diagonal", "e+d+a", 87, g_border_ascending_16_icon},
                       {"Descending diagonal", "e+d+d", 88, g_border_descending_16_icon}};
    }

    void menuTree()
    {
        QFETCH(QString, menu);
        QFETCH(Entries, expected);
        QMenu* shown = window->getMenu(menu);
        QVERIFY2(shown, qPrintable(menu));
        const Entries found = entriesOf(shown);
        // Has to come before the loop: a failed QCOMPARE leaves the function, so at(i) stays
        // within both lists.
        QCOMPARE(found.size(), expected.size());
        for (int i = 0; i < found.size(); ++i) {
            const Entry& want = expected.at(i);
            const Entry& got = found.at(i);
            // Names the failing place, counted from 0 with separators included: "viewMenu entry 2"
            // is Zoom.
            const QByteArray where = QStringLiteral("%1 entry %2").arg(menu).arg(i).toUtf8();
            QVERIFY2(got.label == want.label, where + " label " + got.label.toUtf8());
            QVERIFY2(got.chord == want.chord, where + " chord " + got.chord.toUtf8());
            QVERIFY2(got.id == want.id, where + " id " + QByteArray::number(got.id));
            QAction* action = shown->actions().at(i);
            // Label, chord and id are already compared at this point; the text, checkable and icon
            // checks below apply to plain entries.
            if (want.icon == QLatin1String("submenu") || want.label == QLatin1String("-"))
                continue;
            // The shortcut column shows the chord in brackets.
            QCOMPARE(action->text(), HotkeyAction::displayText(want.label, want.chord));
            // Holds for the show/hide entries as well: they act as plain commands and carry no
            // check mark.
            QVERIFY(!action->isCheckable());
            if (want.icon.isEmpty())
                QVERIFY2(action->icon().isNull(), where);
            else
                QVERIFY2(pixelsOf(action->icon()) == pixelsOf(QIcon(want.icon)), where + " icon");
        }
    }

    void submenuIcons_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<QString>("icon");
        QTest::newRow("Color Scale") << "colorScaleMenu" << g_colorscale_16_icon[0];
        QTest::newRow("Colors") << "colorsMenu" << g_color_fill_16_icon;
        QTest::newRow("Position") << "colorScalePositionMenu" << g_border_outline_16_icon;
        QTest::newRow("Length scale") << "lengthScaleMenu" << g_ruler_16_icon;
        QTest::newRow("Information box") << "infoBoxMenu" << g_infobox_16_icon;
        QTest::newRow("Repetition") << "repetitionMenu" << g_minorring_16_icon;
        QTest::newRow("Horizontal") << "repetitionHorizontalMenu" << g_horizontal_16_icon;
        QTest::newRow("Vertical") << "repetitionVerticalMenu" << g_vertical_16_icon;
        // An empty path means that the menu must have no icon at all.
        QTest::newRow("Pick default line") << "defaultLineMenu" << QString();
    }

    // QMenu::icon() is the icon of the menu's own action, the one the parent menu displays, so no
    // search through the parent is needed.
    void submenuIcons()
    {
        QFETCH(QString, menu);
        QFETCH(QString, icon);
        QMenu* shown = window->getMenu(menu);
        QVERIFY(shown);
        if (icon.isEmpty())
            QVERIFY(shown->icon().isNull());
        else
            QVERIFY(pixelsOf(shown->icon()) == pixelsOf(QIcon(icon)));
    }

    void colorScaleMenuIsTheAnnotationsSubmenu()
    {
        QMenu* menu = window->getColorScaleMenu();
        QVERIFY(menu);
        QCOMPARE(menu->title(), QStringLiteral("Color Scale"));
        // Compares pointers, not titles: the first annotations entry must open the very object
        // that getColorScaleMenu returns.
        QCOMPARE(window->getMenu(QStringLiteral("annotationsMenu"))->actions().first()->menu(), menu);
        // Off by default in QMenu; without it the tooltip checked below would not appear over the
        // entry.
        QVERIFY(window->getMenu(QStringLiteral("colorsMenu"))->toolTipsVisible());
        // Colour-map previews show even where a style hides menu icons.
        for (int i = 0; i < 11; ++i)
            QVERIFY(window->getMenu(QStringLiteral("colorsMenu"))->actions().at(i)->isIconVisibleInMenu());
        QCOMPARE(actionWithChord(QStringLiteral("c+1+2"))->toolTip(),
                 QStringLiteral("Representation of 2D orientations with cubic symmetry since 0 and 90° are "
                                "identical.\nThe negative values are for the distinction of KW/GW grain "
                                "boundaries"));
    }

    // The entries of the other menus that carry an id.
    void idsOfFixedEntries_data()
    {
        QTest::addColumn<QString>("chord");
        QTest::addColumn<int>("id");
        QTest::newRow("Duplicate all windows") << "w+d" << 37;
        QTest::newRow("About") << "F2" << 51;
        QTest::newRow("Tile arrangement") << "w+a" << 59;
        QTest::newRow("Edit custom scripts") << "s+e" << 69;
        QTest::newRow("Execute startup script") << "s+s" << 70;
        // Script n has id 70 + n: 1 gives 71, 9 gives 79 and 10 gives 80. The tenth is typed with
        // the key 0.
        QTest::newRow("script 1") << "s+1" << 71;
        QTest::newRow("script 9") << "s+9" << 79;
        QTest::newRow("script 10") << "s+0" << 80;
        QTest::newRow("Fit main window size") << "w+m" << 83;
        QTest::newRow("Side by side horizontal") << "g+h" << 84;
        QTest::newRow("Side by side vertical") << "g+v" << 85;
    }

    void idsOfFixedEntries()
    {
        QFETCH(QString, chord);
        QFETCH(int, id);
        QAction* action = actionWithChord(chord);
        QVERIFY(action);
        const QList<DatasetMenuActionTriggered*> dispatchers = action->findChildren<DatasetMenuActionTriggered*>();
        // findChild would quietly return the first of several dispatchers, so the count is pinned
        // to one before the id is read.
        QCOMPARE(dispatchers.size(), 1);
        QCOMPARE(dispatchers.first()->getId(), id);
    }

    // A chord that began another would fire before the longer one could be typed.
    void noChordBeginsAnother()
    {
        const QStringList chords = window->getHotkeys().chords();
        for (const QString& a : chords) {
            // Actions without a chord are listed with an empty one; several of those are allowed,
            // so they skip the uniqueness check.
            if (a.isEmpty())
                continue;
            QCOMPARE(chords.count(a), 1);
            // The added plus sign limits the test to whole keys: "s+1" would clash with "s+1+2"
            // but not with "s+10". It also keeps a chord from matching itself, so a and b need not
            // be told apart.
            for (const QString& b : chords)
                QVERIFY2(!b.startsWith(a + QLatin1Char('+')), qPrintable(a + " begins " + b));
        }
    }

    void pickWithMouseIsTheToolBarButton()
    {
        QAction* button = MousePointer::getInstance()->getPointsAction();
        QAction* entry = actionWithChord(QStringLiteral("e+m"));
        QVERIFY(entry);
        QVERIFY(!entry->toolTip().isEmpty());
        QCOMPARE(entry->toolTip(), button->toolTip());
        // Puts the draw mode at 0 first, so that the 1 found later can come only from the chord.
        MousePointer::getInstance()->getZoomAction()->trigger();
        QCOMPARE(Globals::getDrawMode(), 0);
        // As after the first load: chords reach only entries of enabled menus.
        window->enableMenus(true);
        // The chord goes in key by key, along the same path that chordReachesTheDispatcher uses,
        // instead of triggering the action directly.
        window->hotkeyPushSlot(QStringLiteral("e"));
        window->hotkeyPushSlot(QStringLiteral("m"));
        window->hotkeyClearSlot();
        QCOMPARE(Globals::getDrawMode(), 1);
        // The entry and the tool bar button must stay in step: using the chord also leaves the
        // button checked.
        QVERIFY(button->isChecked());
    }
};

// QTEST_MAIN defines main(), so this test builds as a program of its own. The moc file is included
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(TstDatasetMenus)
#include "tst_datasetmenus.moc"
