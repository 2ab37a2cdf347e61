// The commands that change what a window shows: 3d planes, content, repeat and time steps.

#include "scriptcommands.h"

#include "animation.h"
#include "dataset.h"
#include "formulacopy.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"

#include <algorithm>

namespace ScriptCommands {

// ---- 3d -------------------------------------------------------------------------

namespace {

// step: +1, -1, or 0 to go to the plane given as value 1.
bool movePlanes(const QList<QVariant>& values, int step)
{
    // An empty selection fails the command here, before any handler is asked for its depth.
    const QList<ImageWidget*> windows = selectedWindows(values.at(0));
    if (windows.isEmpty())
        return false;
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window->getImageHandler();
        // Planes are written from 1 in a script and held from 0, so "set 5" asks for depth 4,
        // while "next" at depth 4 asks for 5. The sum is done in 64 bits so that a step past the
        // largest int cannot overflow before clampToInt. Value 1 is read for step 0 alone, because
        // next and previous declare just the window argument.
        const qint64 depth = step == 0 ? qint64(values.at(1).toInt()) - 1 : qint64(handler->getDepth()) + step;
        // The first refusal ends the loop. Windows handled earlier keep the plane they were given,
        // and later ones are not touched.
        if (!handler->setDepth(clampToInt(depth)))
            return false;
    }
    return true;
}

bool planeNext(const QList<QVariant>& values)
{
    return movePlanes(values, 1);
}

bool planePrevious(const QList<QVariant>& values)
{
    return movePlanes(values, -1);
}

// The 0 is movePlanes' marker for "use value 1", not a step of no planes.
bool planeSet(const QList<QVariant>& values)
{
    return movePlanes(values, 0);
}

bool planeOrientation(const QList<QVariant>& values)
{
    const QString word = values.at(1).toString();
    // The number is the axis missing from the word: xy leaves out z (2), xz leaves out y (1), yz
    // leaves out x (0). The last case needs no comparison because the check in command3d lets just
    // these three words through.
    const int axis = word == QLatin1String("xy") ? 2 : word == QLatin1String("xz") ? 1 : 0;
    return changeSelected(values.at(0), [axis](ImageHandler* h) { h->setConstDimension(axis); });
}

} // namespace

// Descriptors, checks and the handler's value indexes run in parallel: entry 1 of a row describes
// and checks what its handler reads as values.at(1). Adding or moving an argument means changing
// all three together.
ScriptCommand command3d()
{
    ScriptCommand c{QStringLiteral("3d"), {}};
    ScriptSubCommand next = sub(QStringLiteral("next"));
    next.descriptors = {windowId3d};
    next.checks = {ScriptCheck::toInt(true)};
    next.handler = planeNext;
    ScriptSubCommand plane = sub(QStringLiteral("plane"));
    plane.descriptors = {windowId3d, {QStringLiteral("Orientation"), QStringLiteral("xy"), QStringLiteral("xz"),
                                      QStringLiteral("yz")}};
    plane.checks = {ScriptCheck::toInt(true),
                    ScriptCheck::toString(false, {QStringLiteral("xy"), QStringLiteral("xz"), QStringLiteral("yz")})};
    plane.handler = planeOrientation;
    // Copied once next is complete, so the window argument and its check come along and just the
    // word and handler are replaced. A change made to next below this point would not reach
    // previous.
    ScriptSubCommand previous = next;
    previous.word = QStringLiteral("previous");
    previous.handler = planePrevious;
    ScriptSubCommand set = sub(QStringLiteral("set"));
    set.descriptors = {windowId3d, {QStringLiteral("Depth (cells)"), QStringLiteral("Integer")}};
    set.checks = {ScriptCheck::toInt(true), cellNumber(false)};
    set.handler = planeSet;
    c.subCommands = {next, plane, previous, set};
    return c;
}

// ---- content --------------------------------------------------------------------

namespace {

// Time steps are added to the current one.
ScriptCheck stepOffset(bool star)
{
    // The range is symmetric, so an offset may point back as well as forward. The star flag is
    // passed on to say whether the value may be left out.
    return ScriptCheck::toInt(star).inRange(-cellLimit, cellLimit);
}

// The window with the given id, or every active window of the current group without one;
// false when the id matches no window.
bool targetWindows(const QVariant& value, QList<ImageWidget*>* windows)
{
    // Without an id the list may come out empty and the result is still true, so the callers'
    // loops then do nothing and the command succeeds. The output list is written on success alone.
    if (!isGiven(value)) {
        *windows = activeMembers();
        return true;
    }
    ImageWidget* window = windowById(value);
    if (!window)
        return false;
    *windows = {window};
    return true;
}

bool contentCompare(const QList<QVariant>& v)
{
    // Both numbers are looked up as window ids, and the datasets compared are the ones those two
    // windows hold.
    ImageWidget* first = windowById(v.at(0));
    ImageWidget* second = windowById(v.at(1));
    if (!first || !second)
        return false;
    const QString formula = isGiven(v.at(2)) ? v.at(2).toString() : QStringLiteral("a-b");
    bool valid = false;
    // The datasets and the offsets pair up by position: the first dataset gets offset 0 and the
    // second the optional modificator. With 3 as the fourth value the second one is taken three
    // steps after the current one. The flag starts as false, so the command succeeds just when the
    // call sets it.
    copyWithFormula(first, {first->getImageHandler()->getDataset(), second->getImageHandler()->getDataset()},
                    {0, isGiven(v.at(3)) ? v.at(3).toInt() : 0}, formula, &valid);
    // Leaving before the tiling keeps the window layout as it was when the formula is not
    // accepted.
    if (!valid)
        return false;
    MainWindow::getInstance()->tileWindowsSlot();
    return true;
}

bool contentGrid(const QList<QVariant>& v)
{
    QList<ImageWidget*> windows;
    if (!targetWindows(v.at(0), &windows))
        return false;
    // Any other word means scale, which holds because the check on this argument admits "cell" and
    // "scale" alone.
    const bool cell = v.at(1).toString() == QLatin1String("cell");
    for (ImageWidget* window : windows)
        window->getImageHandler()->setOperationCell(cell);
    return true;
}

bool contentOperation(const QList<QVariant>& v)
{
    ImageWidget* window = windowById(v.at(0));
    if (!window)
        return false;
    ImageHandler* handler = window->getImageHandler();
    // The first two values are the window and the operation; whatever follows names operands. With
    // operands the formula is applied to those datasets, without them the text goes to the handler
    // as its command.
    if (v.size() > 2) {
        QList<Dataset*> datasets;
        QList<int> offsets;
        // Values from index 2 come in pairs of dataset id and offset, and the last offset may be
        // missing. For values 2 to 4 being 7, 1, 9 the loop collects datasets 7 and 9 with offsets
        // 1 and 0, since index 5 is past the end.
        for (int i = 2; i < v.size(); i += 2) {
            Dataset* found = shownDatasetById(v.at(i).toInt());
            // All ids are resolved before applyFormula runs, so an unknown one leaves the window's
            // formula alone.
            if (!found)
                return false;
            datasets.append(found);
            offsets.append(i + 1 < v.size() && isGiven(v.at(i + 1)) ? v.at(i + 1).toInt() : 0);
        }
        return applyFormula(handler, datasets, offsets, v.at(1).toString());
    }
    // A marker set beforehand: if it is still -2 after setCommand, no error position was reported
    // and the command succeeded.
    int errorPosition = -2;
    // With just window and operation in the list, the integer division (2 - 1) / 2 gives 0.
    handler->setCommand(v.at(1).toString(), (v.size() - 1) / 2, nullptr, &errorPosition);
    return errorPosition == -2;
}

bool contentRatio(const QList<QVariant>& v)
{
    QList<ImageWidget*> windows;
    if (!targetWindows(v.at(0), &windows))
        return false;
    // The checks of this sub-command set no lower bound, so the handler itself refuses values
    // below 1, and does so before the first window is changed.
    const int width = v.at(1).toInt();
    const int height = v.at(2).toInt();
    // The ratios divide one another when the image is fitted.
    if (width < 1 || height < 1)
        return false;
    for (ImageWidget* window : windows)
        window->getImageHandler()->setRatioMod(width, height);
    return true;
}

bool contentSubpixel(const QList<QVariant>& v)
{
    QList<ImageWidget*> windows;
    if (!targetWindows(v.at(0), &windows))
        return false;
    for (ImageWidget* window : windows)
        window->getImageHandler()->setSubpixelRender(v.at(1).toBool());
    return true;
}

bool contentZoom(const QList<QVariant>& v)
{
    // Starts from the active windows in both cases; an id then narrows this list instead of being
    // looked up through targetWindows.
    QList<ImageWidget*> windows = activeMembers();
    if (isGiven(v.at(0))) {
        // Only the active windows of the current group can be zoomed by id.
        const int id = replaceWindowID(v.at(0).toInt());
        // remove_if moves the windows with the wanted id to the front and erase drops the rest,
        // leaving an empty list when the id belongs to no active window.
        windows.erase(std::remove_if(windows.begin(), windows.end(),
                                     [id](ImageWidget* window) { return window->getID() != id; }),
                      windows.end());
        if (windows.isEmpty())
            return false;
        // One window is kept even if several carry the id.
        windows = {windows.first()};
    }
    // Bounds are written from 1.
    const auto bound = [&v](int position, int current) {
        // A written 5 becomes cell 4. The fallback is already counted from 0, so it is returned
        // without the shift.
        return isGiven(v.at(position)) ? v.at(position).toInt() - 1 : current;
    };
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window->getImageHandler();
        // Read anew for each window, so a bound left out keeps that window's own edge rather than
        // the first window's.
        const QRect region = handler->getRegion(false);
        // The values come as horizontal minimum and maximum, then vertical, so 1 and 3 make the
        // first corner and 2 and 4 the second. QRect includes both corners: a horizontal 3 to 10
        // becomes cells 2 to 9, a width of 8.
        const QRect wanted(QPoint(bound(1, region.left()), bound(3, region.top())),
                           QPoint(bound(2, region.right()), bound(4, region.bottom())));
        const bool hide = isGiven(v.at(5)) ? v.at(5).toBool() : handler->getHideOutside();
        // As a zoom by mouse or dialog: the points would not follow it, the anchors keep their cells.
        window->clearDrawPoints();
        window->foldAnchors();
        handler->setRegion(wanted, hide);
    }
    return true;
}

} // namespace

// The sub-commands are created by word first and then filled in through references by index, so
// the order of the words must match the numbers 0 to 7 below. The references point into the list,
// so nothing may be added to it while they are in use.
ScriptCommand commandContent()
{
    ScriptCommand c{QStringLiteral("content"),
                    subs({QStringLiteral("compare"), QStringLiteral("export"), QStringLiteral("grid"),
                          QStringLiteral("info"), QStringLiteral("operation"), QStringLiteral("ratio"),
                          QStringLiteral("subpixel"), QStringLiteral("zoom")})};
    // In this function a single leading underscore goes with a check that accepts a missing value.
    // The entry starting with "__2" opens the pair of arguments that may occur again, matched by
    // the two checks in repeated.
    const QStringList optionalWindow = {"_Window ID", "Integer"};
    const QStringList optionalFlag = {"false", "true"};

    ScriptSubCommand& compare = c.subCommands[0];
    compare.descriptors = {{"First dataset ID", "Integer"},
                           {"Second dataset ID", "Integer"},
                           {"_Operation", "a-b", "a+b", "a*b", "a/b", "Custom string"},
                           {"_Time step modificator", "Integer"}};
    // The operation's check has no word list, so besides the four suggested formulas any text
    // reaches contentCompare.
    compare.checks = {ScriptCheck::toInt(false), ScriptCheck::toInt(false), ScriptCheck::toString(true),
                      stepOffset(true)};
    compare.handler = contentCompare;

    // The export layer installs the code: it runs the dataset export dialog's run.
    ScriptSubCommand& exportRow = c.subCommands[1];
    exportRow.descriptors = {{"Window ID", "Integer"},
                             {"_File name", ":String"},
                             {"_Time step", "all", "cur", "Custom list"},
                             {"_File format", "geof", "vtk", "vtkascii"},
                             QStringList{"_Compress file"} + optionalFlag,
                             {"_Datatype", "String"},
                             QStringList{"_Region only"} + optionalFlag,
                             {"_Geometry X", "Integer"},
                             {"_Geometry Y", "Integer"},
                             {"_Geometry Z", "Integer"},
                             QStringList{"_Trilinear"} + optionalFlag,
                             {"__2Additional window ID", "Integer"},
                             {"_Additional datatype", "String"}};
    // Eleven checks cover the fixed arguments, so repeated pairs begin at value 11. The format
    // check also takes "text" and "dream3d", which the entry above does not offer.
    exportRow.checks = {ScriptCheck::toInt(false),
                        ScriptCheck::toString(true),
                        ScriptCheck::toList(true, true),
                        ScriptCheck::toString(true, {"geof", "vtk", "vtkascii", "text", "dream3d"}),
                        ScriptCheck::toBool(true),
                        ScriptCheck::toString(true),
                        ScriptCheck::toBool(true),
                        ScriptCheck::toInt(true),
                        ScriptCheck::toInt(true),
                        ScriptCheck::toInt(true),
                        ScriptCheck::toBool(true)};
    exportRow.repeated = {ScriptCheck::toInt(false), ScriptCheck::toString(true)};

    ScriptSubCommand& grid = c.subCommands[2];
    grid.descriptors = {optionalWindow, {"Grid mode", "cell", "scale"}};
    grid.checks = {ScriptCheck::toInt(true), ScriptCheck::toString(false, {"cell", "scale"})};
    grid.handler = contentGrid;

    ScriptSubCommand& info = c.subCommands[3];
    info.descriptors = {{"Window ID", "Integer"},
                        {"_Region", "current", "global"},
                        {"_Mode", "complete", "list", "single"},
                        {"_File name", ":String"}};
    info.checks = {ScriptCheck::toInt(false), ScriptCheck::toString(true, {"current", "global"}),
                   ScriptCheck::toString(true, {"complete", "list", "single"}), ScriptCheck::toString(true)};
    // The step list is written as a curve table, which the analysis layer installs with the
    // rest of the sub-command.
    info.handler = nullptr;

    ScriptSubCommand& operation = c.subCommands[4];
    operation.descriptors = {{"Window ID", "Integer"},
                             {"Operation", "String"},
                             {"__2Dataset ID", "Integer"},
                             {"_Time step modificator", "Integer"}};
    // Exactly two fixed checks, because contentOperation reads its operand pairs from index 2
    // onwards. A third fixed argument would shift those pairs.
    operation.checks = {ScriptCheck::toInt(false), ScriptCheck::toString(false)};
    operation.repeated = {ScriptCheck::toInt(false), stepOffset(true)};
    // Ties the number of dataset pairs to the handler's own operand limit.
    operation.maxRepeats = ImageHandler::maxOperands;
    operation.handler = contentOperation;

    ScriptSubCommand& ratio = c.subCommands[5];
    ratio.descriptors = {optionalWindow, {"Width ratio", "Integer"}, {"Height ratio", "Integer"}};
    ratio.checks = {ScriptCheck::toInt(true), ScriptCheck::toInt(false), ScriptCheck::toInt(false)};
    ratio.handler = contentRatio;

    ScriptSubCommand& subpixel = c.subCommands[6];
    subpixel.descriptors = {optionalWindow, QStringList{"Subpixel rendering"} + optionalFlag};
    subpixel.checks = {ScriptCheck::toInt(true), ScriptCheck::toBool(false)};
    subpixel.handler = contentSubpixel;

    ScriptSubCommand& zoom = c.subCommands[7];
    zoom.descriptors = {optionalWindow,
                        {"_Horizontal minimum (cells)", "Integer"},
                        {"_Horizontal maximum (cells)", "Integer"},
                        {"_Vertical minimum (cells)", "Integer"},
                        {"_Vertical maximum (cells)", "Integer"},
                        QStringList{"_Hide outside cells"} + optionalFlag};
    // Same order as contentZoom reads: horizontal minimum and maximum, vertical minimum and
    // maximum, then the flag. Each may be left out and then keeps the window's present value.
    zoom.checks = {ScriptCheck::toInt(true), cellNumber(true), cellNumber(true),
                   cellNumber(true),        cellNumber(true), ScriptCheck::toBool(true)};
    zoom.handler = contentZoom;
    return c;
}

// ---- repeat ---------------------------------------------------------------------

namespace {

bool repeatImage(const QList<QVariant>& values, bool horizontal)
{
    const int amount = values.at(0).toInt();
    // The type is tested first because a star can arrive as text, and QVariant converts a text
    // such as "*" to true. Left out, the flag thus means not mirrored.
    const bool mirror = values.at(1).type() == QVariant::Bool && values.at(1).toBool();
    // This command has no window argument, so 0 is passed in its place. With no window selected
    // the loop does nothing and the command still succeeds.
    for (ImageWidget* window : selectedWindows(0))
        window->getImageHandler()->setRepeat(amount, horizontal, mirror);
    return true;
}

} // namespace

ScriptCommand commandRepeat()
{
    const QList<QStringList> descriptors = {entry({"Amount", "1", "2", "3"}), entry({"_Mirrored", "false", "true"})};
    // The range backs up the listed amounts, as the entry's words are suggestions and the check is
    // what refuses a 4.
    const QList<ScriptCheck> checks = {ScriptCheck::toInt(false).inRange(1, 3), ScriptCheck::toBool(true)};
    return {QStringLiteral("repeat"),
            {row("horizontal", descriptors, checks,
                 [](const QList<QVariant>& values) { return repeatImage(values, true); }),
             row("vertical", descriptors, checks,
                 [](const QList<QVariant>& values) { return repeatImage(values, false); })}};
}

// ---- timestep -------------------------------------------------------------------

namespace {

// One kind for each timestep sub-command; Set alone comes with a second value to read.
enum class StepKind { First, Last, Next, Previous, Set };

bool changeSteps(const QList<QVariant>& values, StepKind kind)
{
    // May be null. The windows then still change their step and just the time display is left out.
    MainWindow* main = MainWindow::existingInstance();
    for (ImageWidget* window : selectedWindows(values.at(0))) {
        ImageHandler* handler = window->getImageHandler();
        // As the tool bar's steps: a series written anew since shows what it holds now.
        Dataset* dataset = Animation::lookForChangedFiles(window);
        // A window without a dataset is passed over and does not fail the command.
        if (!dataset)
            continue;
        // Steps are held from 0, and First simply keeps this value. With 10 elements Last gives 9,
        // and "set 3" gives 2. The 64-bit type lets the additions and subtractions below pass the
        // int limits without overflow.
        qint64 step = 0;
        switch (kind) {
        case StepKind::First:
            break;
        case StepKind::Last:
            step = qint64(dataset->getElementCount()) - 1;
            break;
        case StepKind::Next:
            step = qint64(handler->getTimestep()) + 1;
            break;
        case StepKind::Previous:
            step = qint64(handler->getTimestep()) - 1;
            break;
        case StepKind::Set:
            step = qint64(values.at(1).toInt()) - 1;
            break;
        }
        // The calculated step is not compared with the element count here; the handler's answer
        // decides whether it was in range. Next on the last step is therefore passed on and judged
        // there.
        const bool inRange = handler->setTimestep(clampToInt(step));
        // Next of the animation tool bar goes on from here, also when the range rule moved it.
        handler->setTimestepNext(handler->getTimestep());
        // Tested after setTimestepNext, so the tool bar agrees with the handler even when the
        // command fails. The remaining windows are then not visited.
        if (!inRange)
            return false;
        // value() gives a default instead of failing when no time is stored for the step. With
        // several windows each one updates the display in turn, so the time of the last one stays.
        if (main)
            main->updateTime(dataset->getElementTimes().value(int(step)));
    }
    return true;
}

} // namespace

ScriptCommand commandTimestep()
{
    const QList<QStringList> window = {windowId3d};
    const QList<ScriptCheck> windowCheck = {ScriptCheck::toInt(true)};
    // The rows share one worker and differ in the kind bound by their lambda. The number for "set"
    // has no range check, so changeSteps and the handler have to cope with any int, including 0
    // and negative ones.
    return {QStringLiteral("timestep"),
            {row("first", window, windowCheck,
                 [](const QList<QVariant>& values) { return changeSteps(values, StepKind::First); }),
             row("last", window, windowCheck,
                 [](const QList<QVariant>& values) { return changeSteps(values, StepKind::Last); }),
             row("next", window, windowCheck,
                 [](const QList<QVariant>& values) { return changeSteps(values, StepKind::Next); }),
             row("previous", window, windowCheck,
                 [](const QList<QVariant>& values) { return changeSteps(values, StepKind::Previous); }),
             row("set", {windowId3d, entry({"Time step", "Integer"})}, {ScriptCheck::toInt(true), ScriptCheck::toInt(false)},
                 [](const QList<QVariant>& values) { return changeSteps(values, StepKind::Set); })}};
}

} // namespace ScriptCommands
