// The window and group commands: adding, arranging, moving and activating windows; clearing and removing groups.

#include "scriptcommands.h"

#include "groupwidget.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"

#include <QPointer>
#include <QScrollBar>
#include <QThread>

namespace ScriptCommands {

namespace {

// Through the frame, so that its colours follow the flag.
void setActiveFlag(ImageWidget* window, bool active)
{
    if (MdiSubWindow* frame = subWindowOf(window))
        frame->setGrouped(active);
    else
        window->setGrouped(active);
}

// The given group id, or the current group's; false when neither is there.
bool groupIdOrCurrent(const QVariant& value, int* id)
{
    // A given id goes through replaceGroupID() first. An absent value falls back to the current
    // group, and *id stays untouched when there is none, so callers may use it only after a true
    // result.
    if (isGiven(value)) {
        *id = replaceGroupID(value.toInt());
        return true;
    }
    GroupWidget* current = MainWindow::getInstance()->getCurrentGroup();
    if (current)
        *id = current->getGroupId();
    return current != nullptr;
}

} // namespace

// ---- group ----------------------------------------------------------------------

namespace {

// Empties the group but leaves the group itself in place. The id is resolved first, then the
// members are removed one by one. A group without windows counts as a failure, because the result
// tells whether there was anything to remove.
bool groupClear(const QList<QVariant>& v)
{
    int id = 0;
    if (!groupIdOrCurrent(v.at(0), &id))
        return false;
    MainWindow* main = MainWindow::getInstance();
    // The members are held in a list of their own, so removing windows below does not change what
    // the loop walks over.
    const QList<ImageWidget*> windows = main->getGroupMembers(id, false, false, false, false);
    for (ImageWidget* window : windows) {
        // Removing the window may already take its frame with it.
        QPointer<MdiSubWindow> frame = subWindowOf(window);
        main->removeImageWidget(window);
        if (frame)
            frame->close();
    }
    return !windows.isEmpty();
}

// Removal needs the group widget rather than its number, so the resolved id is searched among all
// groups. An id that matches none of them returns false and changes nothing.
bool groupRemove(const QList<QVariant>& v)
{
    int id = 0;
    if (!groupIdOrCurrent(v.at(0), &id))
        return false;
    MainWindow* main = MainWindow::getInstance();
    for (GroupWidget* group : main->getAllGroups(QString())) {
        // The function returns as soon as the match is removed, so the loop never goes on over a
        // list of groups that has just changed.
        if (group->getGroupId() == id) {
            main->removeGroup(group);
            // The deletion waits for the event loop, so code still running on behalf of the group
            // can finish first.
            group->deleteLater();
            return true;
        }
    }
    return false;
}

} // namespace

// Builds the table row for the command: names first, then what each sub-command takes and what
// runs it. The numeric indices follow the order of the names passed to subs(), so 0 is "add" and 4
// is "show"; a name inserted in the middle shifts every index after it.
ScriptCommand commandGroup()
{
    ScriptCommand c{QStringLiteral("group"), subs({QStringLiteral("add"), QStringLiteral("clear"),
                                                   QStringLiteral("export"), QStringLiteral("remove"),
                                                   QStringLiteral("show")})};
    const QStringList optionalGroup = {"_Group ID", "Integer"};

    // createGroup() gives no result that is used here, so the command reports success in each
    // case.
    c.subCommands[0].handler = [](const QList<QVariant>&) {
        MainWindow::getInstance()->createGroup(1);
        return true;
    };

    ScriptSubCommand& clear = c.subCommands[1];
    clear.descriptors = {optionalGroup};
    // The true marks the value as one that may be left out. The handler still reads it with at(0),
    // so the list it receives must hold an entry for it, which isGiven() then tells from a real
    // value.
    clear.checks = {ScriptCheck::toInt(true)};
    clear.handler = groupClear;

    // The export library installs the handler: the pictures are drawn above this layer.
    ScriptSubCommand& exportRow = c.subCommands[2];
    exportRow.descriptors = {{"_File name", ":String"},
                             {"_Time step", "all", "cur", "Custom list"},
                             {"_3rd dimension", "all", "cur", "Custom list"},
                             {"_Resolution (%)", "Integer"},
                             {"_Foreground color", "0xRRGGBB"},
                             {"_Background color", "0xRRGGBB"},
                             {"_datachecked", "true", "false"}};
    // The percentages the image export dialog offers.
    exportRow.checks = {ScriptCheck::toString(true),
                        ScriptCheck::toList(true, true),
                        ScriptCheck::toList(true, true),
                        ScriptCheck::toInt(true).inRange(1, 100000),
                        ScriptCheck::toColor(true),
                        ScriptCheck::toColor(true),
                        ScriptCheck::toBool(true)};

    ScriptSubCommand& remove = c.subCommands[3];
    remove.descriptors = {optionalGroup};
    remove.checks = {ScriptCheck::toInt(true)};
    remove.handler = groupRemove;

    ScriptSubCommand& show = c.subCommands[4];
    show.descriptors = {{"Group ID", "Integer"}};
    show.checks = {ScriptCheck::toInt(false)};
    // Here the id is mandatory, so there is no fallback to the current group, and the result of
    // showGroup() becomes the result of the command.
    show.handler = [](const QList<QVariant>& v) {
        return MainWindow::getInstance()->showGroup(replaceGroupID(v.at(0).toInt()));
    };
    return c;
}

// ---- window ---------------------------------------------------------------------

namespace {

// Both values may be left out. With an id only that window gets the flag; without one it goes to
// all windows from getAllMembers(), and the result is true even if there are none.
bool windowActive(const QList<QVariant>& v)
{
    // A missing flag means true, so "window active 3" activates window 3 and "window active 3
    // false" deactivates it.
    const bool active = isGiven(v.at(1)) ? v.at(1).toBool() : true;
    if (isGiven(v.at(0))) {
        ImageWidget* window = windowById(v.at(0));
        if (!window)
            return false;
        setActiveFlag(window, active);
        return true;
    }
    for (ImageWidget* window : MainWindow::getInstance()->getAllMembers())
        setActiveFlag(window, active);
    return true;
}

// Passes all file names on in a single call, so the result stands for the whole list and not for
// single files.
bool windowAdd(const QList<QVariant>& v)
{
    QStringList paths;
    for (const QVariant& value : v)
        paths.append(value.toString());
    const bool made = MainWindow::getInstance()->loadMdiFiles(paths);
    // Blocks the calling thread for a quarter of a second after the load, whether or not it
    // succeeded.
    QThread::msleep(250);
    return made;
}

// Turns the mode into a grid where 0 leaves a dimension open: "columns 3" gives setGrid(3, 0),
// "rows 2" gives setGrid(0, 2) and "auto" gives setGrid(0, 0). The grid and the orientation are
// set before tileWindows(), which does the arranging.
bool windowArrange(const QList<QVariant>& v)
{
    GroupWidget* group = MainWindow::getInstance()->getCurrentGroup();
    if (!group)
        return false;
    const QString mode = v.at(0).toString();
    const int count = isGiven(v.at(1)) ? v.at(1).toInt() : 0;
    // A count left out was read as 0, so "columns" and "rows" without one are refused here, before
    // the group is changed. With "auto" a count has no effect.
    if (mode != QLatin1String("auto") && count < 1)
        return false;
    if (mode == QLatin1String("columns"))
        group->setGrid(count, 0);
    else if (mode == QLatin1String("rows"))
        group->setGrid(0, count);
    else
        group->setGrid(0, 0);
    group->setOrientation(v.at(2).toBool());
    group->tileWindows(nullptr, {});
    return true;
}

// The tile-arrangement dialog records "window arrange MODE [COUNT] orientation FLAG".
QStringList arrangeRewrite(const QStringList& words, int* dropped)
{
    *dropped = -1;
    // The words start at the mode. "auto orientation true" becomes "auto * true", where the star
    // fills the place of the missing count. "columns 3 orientation true" becomes "columns 3 true".
    QStringList result = words;
    if (words.size() == 3 && words.at(1) == QLatin1String("orientation")) {
        result[1] = QStringLiteral("*");
    } else if (words.size() == 4 && words.at(2) == QLatin1String("orientation")) {
        // This form loses a word, and *dropped tells the caller which index went. Replacing a
        // word, as above, keeps the positions, so there it stays -1.
        result.removeAt(2);
        *dropped = 2;
    }
    // Lines already in the plain form, such as "columns 3 true", come back unchanged.
    return result;
}

// With an id, copies that one window and leaves the arrangement alone. Without one, copies the
// active windows and then tiles; with no active window only the tiling takes place, and the result
// is still true.
bool windowDuplicate(const QList<QVariant>& v)
{
    MainWindow* main = MainWindow::getInstance();
    if (isGiven(v.at(0))) {
        ImageWidget* window = windowById(v.at(0));
        if (!window)
            return false;
        main->loadCopy(window, QString());
        return true;
    }
    for (ImageWidget* window : activeMembers())
        main->loadCopy(window, QString());
    main->tileWindowsSlot();
    return true;
}

// Resizes the main window so that the group's area just encloses its frames. The difference
// between the frames' bounding rectangle and the area is added to the window size: a window of
// 1200x900 with an area of 1000x700 and frames spanning 800x600 becomes 1000x800.
bool windowMainfit(const QList<QVariant>&)
{
    MainWindow* main = MainWindow::getInstance();
    GroupWidget* group = main->getCurrentGroup();
    if (!group)
        return false;
    // A null rectangle adds nothing to a union, so the first frame sets the bounds and the later
    // ones extend them.
    QRect bounds;
    for (QMdiSubWindow* frame : group->subWindowList())
        bounds = bounds.united(frame->frameGeometry());
    // Both sizes are taken before the maximized state is dropped, so that they belong to the same
    // layout and their difference is the space around the area.
    const QSize size = main->size();
    const QSize area = group->size();
    // Only the maximized bit is cleared; other state bits stay as they are.
    main->setWindowState(main->windowState() & ~Qt::WindowMaximized);
    main->resize(size.width() + bounds.width() - area.width(), size.height() + bounds.height() - area.height());
    return true;
}

// Moves the frame, not the image widget inside it, so an unknown id and a window without a frame
// both fail.
bool windowMove(const QList<QVariant>& v)
{
    ImageWidget* window = windowById(v.at(0));
    MdiSubWindow* frame = window ? subWindowOf(window) : nullptr;
    if (!frame)
        return false;
    // Positions count in the whole scrollable area.
    QPoint position(v.at(1).toInt(), v.at(2).toInt());
    // A frame's own position counts from the visible corner of the area, so the scroll offset is
    // taken off: with the area scrolled right by 100, a requested 300 moves the frame to 200. A
    // frame outside any area is moved as given.
    if (QMdiArea* area = frame->mdiArea())
        position -= QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    frame->move(position);
    return true;
}

// Gives the flag to the listed members except the one named, whose own flag stays as it was.
bool windowOthers(const QList<QVariant>& v)
{
    const bool active = isGiven(v.at(1)) ? v.at(1).toBool() : true;
    // The id is only compared, not looked up, so one that matches no member leaves no exception
    // and all listed windows get the flag.
    const int id = replaceWindowID(v.at(0).toInt());
    for (ImageWidget* window : MainWindow::getInstance()->getGroupMembers(false, true, false)) {
        if (window->getID() != id)
            setActiveFlag(window, active);
    }
    return true;
}

// Chooses the order handed to tileWindows(). Without a flag, or with false, it is empty; "tile
// true" gives {-1}; "tile true 7 3" gives 7, then 3. Ids after false are ignored.
bool windowTile(const QList<QVariant>& v)
{
    QList<int> order;
    if (isGiven(v.at(0)) && v.at(0).toBool()) {
        // -1 matches no window, so all of them go by ascending id.
        order = {-1};
        if (v.size() > 1) {
            order.clear();
            for (int i = 1; i < v.size(); ++i)
                order.append(replaceWindowID(v.at(i).toInt()));
        }
    }
    // Having no current group is not an error here: nothing is tiled and the command succeeds.
    if (GroupWidget* group = MainWindow::getInstance()->getCurrentGroup())
        group->tileWindows(nullptr, order);
    return true;
}

} // namespace

// Built like the group command: the indices below follow the order of the names in subs(), from 0
// for "active" to 13 for "tile". Short handlers are written in place, the longer ones are the
// functions above.
ScriptCommand commandWindow()
{
    ScriptCommand c{QStringLiteral("window"),
                    subs({QStringLiteral("active"), QStringLiteral("add"), QStringLiteral("arrange"),
                          QStringLiteral("cascade"), QStringLiteral("duplicate"), QStringLiteral("fit"),
                          QStringLiteral("group"), QStringLiteral("mainfit"), QStringLiteral("move"),
                          QStringLiteral("name"), QStringLiteral("others"), QStringLiteral("remove"),
                          QStringLiteral("size"), QStringLiteral("tile")})};
    const QStringList windowId = {"Window ID", "Integer"};
    const QStringList optionalActive = {"_Active", "false", "true"};

    ScriptSubCommand& active = c.subCommands[0];
    active.descriptors = {{"_Window ID", "Integer"}, optionalActive};
    active.checks = {ScriptCheck::toInt(true), ScriptCheck::toBool(true)};
    active.handler = windowActive;

    ScriptSubCommand& add = c.subCommands[1];
    add.descriptors = {{"File name", ":String"}, {"__1File name", ":String"}};
    add.checks = {ScriptCheck::toString(false)};
    // The single check covers the first name, which is mandatory; this one applies to each further
    // name, so the list has no fixed length.
    add.repeated = {ScriptCheck::toString(false)};
    add.handler = windowAdd;

    ScriptSubCommand& arrange = c.subCommands[2];
    arrange.descriptors = {
        {"Mode", "auto", "columns", "rows"}, {"_Count", "Integer"}, {"Orientation", "false", "true"}};
    // A count below 1 is refused when the line runs.
    arrange.checks = {ScriptCheck::toString(false, {"auto", "columns", "rows"}),
                      ScriptCheck::toInt(true).inRange(INT_MIN, gridCountLimit),
                      ScriptCheck::toBool(false)};
    arrange.handler = windowArrange;
    // Lets lines recorded by the dialog, which carry the extra word "orientation", fit the same
    // three checks as typed ones.
    arrange.rewrite = arrangeRewrite;

    // The slot returns nothing, so the command succeeds even when there is nothing to cascade.
    c.subCommands[3].handler = [](const QList<QVariant>&) {
        MainWindow::getInstance()->cascadeWindowsSlot();
        return true;
    };

    ScriptSubCommand& duplicate = c.subCommands[4];
    duplicate.descriptors = {windowId};
    // Left out, it stands for every active window of the current group.
    duplicate.checks = {ScriptCheck::toInt(true)};
    duplicate.handler = windowDuplicate;

    c.subCommands[5].handler = [](const QList<QVariant>&) {
        MainWindow::getInstance()->fitWindowsSlot();
        return true;
    };

    ScriptSubCommand& group = c.subCommands[6];
    group.descriptors = {windowId, {"Group ID", "Integer"}};
    group.checks = {ScriptCheck::toInt(false), ScriptCheck::toInt(false)};
    group.handler = [](const QList<QVariant>& v) {
        // The null test comes first, so setCurrentGroup() is not called for an unknown window.
        ImageWidget* window = windowById(v.at(0));
        // The group id is taken as written: no counting back from the newest.
        return window && MainWindow::getInstance()->setCurrentGroup(window, v.at(1).toInt(), false);
    };

    c.subCommands[7].handler = windowMainfit;

    ScriptSubCommand& move = c.subCommands[8];
    move.descriptors = {windowId, {"Horizontal position (pixel)", "Integer"}, {"Vertical position (pixel)", "Integer"}};
    // One check serves both coordinates. The range is symmetric because a frame may lie partly
    // left of or above the origin.
    const ScriptCheck position = ScriptCheck::toInt(false).inRange(-windowPositionLimit, windowPositionLimit);
    move.checks = {ScriptCheck::toInt(false), position, position};
    move.handler = windowMove;

    ScriptSubCommand& name = c.subCommands[9];
    name.descriptors = {windowId, {"Window name", "String"}};
    name.checks = {ScriptCheck::toInt(false), ScriptCheck::toString(false)};
    name.handler = [](const QList<QVariant>& v) {
        ImageWidget* window = windowById(v.at(0));
        if (window)
            window->setWindowName(v.at(1).toString());
        // An unknown id renames nothing and makes the command fail.
        return window != nullptr;
    };

    ScriptSubCommand& others = c.subCommands[10];
    others.descriptors = {windowId, optionalActive};
    others.checks = {ScriptCheck::toInt(false), ScriptCheck::toBool(true)};
    others.handler = windowOthers;

    ScriptSubCommand& remove = c.subCommands[11];
    remove.descriptors = {windowId};
    remove.checks = {ScriptCheck::toInt(false)};
    remove.handler = [](const QList<QVariant>& v) {
        ImageWidget* window = windowById(v.at(0));
        if (window)
            MainWindow::getInstance()->removeImageWidget(window);
        return window != nullptr;
    };

    ScriptSubCommand& size = c.subCommands[12];
    size.descriptors = {{"Width (pixel)", "Integer"}, {"Height (pixel)", "Integer"}};
    // 0 fits the data at its aspect ratio.
    const ScriptCheck extent = ScriptCheck::toInt(false).inRange(0, windowSizeLimit);
    size.checks = {extent, extent};
    // Applies to the current group as a whole, which is why no window id is taken; without a group
    // the command fails.
    size.handler = [](const QList<QVariant>& v) {
        GroupWidget* group = MainWindow::getInstance()->getCurrentGroup();
        if (group)
            group->fitWindows(v.at(0).toInt(), v.at(1).toInt());
        return group != nullptr;
    };

    ScriptSubCommand& tile = c.subCommands[13];
    tile.descriptors = {{"_Sorted", "false", "true"}, {"__1Window ID", "Integer"}};
    tile.checks = {ScriptCheck::toBool(true)};
    // The ids follow the flag by position, so a list of ids needs the flag written before it.
    tile.repeated = {ScriptCheck::toInt(false)};
    tile.handler = windowTile;
    return c;
}

} // namespace ScriptCommands
