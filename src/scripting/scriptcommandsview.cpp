// The commands of what is drawn over the image: anchors, colour scale, info box, length scale and vectors.

#include "scriptcommands.h"

#include "anchor.h"
#include "customqwtlinearcolormap.h"
#include "datasetmenuactiontriggered.h"
#include "dataset.h"
#include "filemanager.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"

#include <algorithm>
#include <cmath>

namespace ScriptCommands {

// ---- anchor ---------------------------------------------------------------------

namespace {

// Percent to alpha as the anchor dialog rounds it; only the low byte is kept.
int opacityAlpha(int percent)
{
    // 50 % is 127.5, which lround takes to 128, and 100 % gives 255. The mask matters outside 0 to
    // 100: 200 % is 510, or 0x1fe, and leaves 254. Without it the surplus bits would enter the
    // shift in anchorColor.
    return int(std::lround(double(percent) * 255.0 / 100.0) & 0xff);
}

// The first anchor with that id among the current group's active windows, with its window.
Anchor* findAnchor(const QVariant& argument, ImageWidget** owner = nullptr)
{
    const QList<ImageWidget*> windows = activeWindows();
    // The id is translated against the same list of windows that is searched below, so both steps
    // refer to the same anchors.
    const int id = replaceAnchorID(argument.toInt(), windows);
    for (ImageWidget* window : windows) {
        for (Anchor* anchor : *window->getAnchors()) {
            if (anchor->id == id) {
                // Written just when an anchor is found, so callers that ask for the window start
                // with a null pointer.
                if (owner)
                    *owner = window;
                // The anchor stays in its window's list; the caller gets a pointer to edit it in
                // place, not a copy.
                return anchor;
            }
        }
    }
    // Null means that no active window has the anchor, and the handlers below turn it into a
    // failed command.
    return nullptr;
}

bool anchorAdd(const QList<QVariant>& values)
{
    // 0 names no window here.
    const int id = replaceWindowID(values.at(0).toInt());
    // Head and label are window pixels here, unlike the cell positions that "move" writes into an
    // anchor.
    const QPointF head(values.at(1).toInt(), values.at(2).toInt());
    // The label beside the head unless placed.
    QPointF label = head + QPointF(10, 0);
    // Each label coordinate is replaced on its own. For a head at (100, 50) with just a label y of
    // 80, the label goes to (110, 80).
    if (given(values.at(3)))
        label.setX(values.at(3).toInt());
    if (given(values.at(4)))
        label.setY(values.at(4).toInt());
    // An id that matches no active window adds nothing, and the command still reports success.
    for (ImageWidget* window : activeWindows()) {
        if (window->getID() == id)
            window->addAnchor(head, label);
    }
    return true;
}

// Colour and opacity are each kept when left out.
bool anchorColor(const QList<QVariant>& values, bool foreground)
{
    Anchor* anchor = findAnchor(values.at(0));
    if (!anchor)
        return false;
    // A reference, so the assignments below change the anchor itself.
    QRgb& color = foreground ? anchor->foreground : anchor->background;
    // A QRgb holds alpha in its top byte and the colour in the lower three. The top byte is kept
    // and the rest replaced: 0x80112233 with colour 0xff8800 becomes 0x80ff8800.
    if (given(values.at(1)))
        color = (color & 0xff000000u) | (QRgb(values.at(1).toInt()) & 0xffffffu);
    // The reverse of the step above: the colour bytes stay and the alpha byte is replaced. At 50 %
    // opacityAlpha gives 0x80, so 0xffff8800 becomes 0x80ff8800. Working on the value just written
    // lets one command set both.
    if (given(values.at(2)))
        color = (color & 0xffffffu) | (QRgb(opacityAlpha(values.at(2).toInt())) << 24);
    return true;
}

} // namespace

// Each row joins a word, its argument entries, the checks in the same order and the handler. The
// handlers look the anchor up again on every call, because a command carries just its id.
ScriptCommand commandAnchor()
{
    const QStringList anchorId = entry({"Anchor ID", "Integer"});
    const QStringList visible = entry({"Visible", "false", "true"});
    const QStringList opacity = entry({"_Opacity (%)", "Integer"});
    const ScriptCheck id = ScriptCheck::toInt(false);
    // Has no range of its own. It serves the opacity, which opacityAlpha reduces to one byte, and
    // the coordinates of "move".
    const ScriptCheck optionalInt = ScriptCheck::toInt(true);
    // Anchors are drawn in window pixels: no further out than a window may be placed.
    const ScriptCheck head = ScriptCheck::toInt(false).inRange(-windowPositionLimit, windowPositionLimit);
    // The same limits as for the head, but the value may be left out; anchorAdd then places that
    // coordinate from the head.
    const ScriptCheck label = ScriptCheck::toInt(true).inRange(-windowPositionLimit, windowPositionLimit);
    return {QStringLiteral("anchor"),
            {row("add",
                 {entry({"Window ID", "Integer"}), entry({"Head x", "Integer"}), entry({"Head y", "Integer"}),
                  entry({"_Label x", "Integer"}), entry({"_Label y", "Integer"})},
                 {id, head, head, label, label}, anchorAdd),
             row("arrow", {anchorId, visible}, {id, ScriptCheck::toBool(false)},
                 [](const QList<QVariant>& values) {
                     Anchor* anchor = findAnchor(values.at(0));
                     if (anchor)
                         anchor->showArrow = values.at(1).toBool();
                     // An unknown anchor id fails the command; the guard above keeps the null
                     // pointer from being used.
                     return anchor != nullptr;
                 }),
             row("background", {anchorId, entry({"_Background color", "0xRRGGBB"}), opacity},
                 {id, ScriptCheck::toColor(true), optionalInt},
                 [](const QList<QVariant>& values) { return anchorColor(values, false); }),
             row("border", {anchorId, visible}, {id, ScriptCheck::toBool(false)},
                 [](const QList<QVariant>& values) {
                     Anchor* anchor = findAnchor(values.at(0));
                     if (anchor)
                         anchor->showBorder = values.at(1).toBool();
                     return anchor != nullptr;
                 }),
             row("foreground", {anchorId, entry({"_Foreground color", "0xRRGGBB"}), opacity},
                 {id, ScriptCheck::toColor(true), optionalInt},
                 [](const QList<QVariant>& values) { return anchorColor(values, true); }),
             row("head", {anchorId, entry({"Head", "arrow", "plain", "point"})},
                 {id, ScriptCheck::toString(false, entry({"arrow", "plain", "point"}))},
                 [](const QList<QVariant>& values) {
                     Anchor* anchor = findAnchor(values.at(0));
                     if (!anchor)
                         return false;
                     const QString word = values.at(1).toString();
                     // Plain is what remains after arrow and point, as the check on this row
                     // admits just the three words.
                     anchor->head = word == QLatin1String("arrow")   ? Anchor::Arrow
                                    : word == QLatin1String("point") ? Anchor::Point
                                                                     : Anchor::Plain;
                     return true;
                 }),
             row("move",
                 {anchorId, entry({"_Head x", "Integer"}), entry({"_Head y", "Integer"}), entry({"_Label x", "Integer"}),
                  entry({"_Label y", "Integer"})},
                 {id, optionalInt, optionalInt, optionalInt, optionalInt},
                 [](const QList<QVariant>& values) {
                     // The window is needed as well as the anchor, because its handler converts
                     // the pixels of the command into positions on the plane.
                     ImageWidget* owner = nullptr;
                     Anchor* anchor = findAnchor(values.at(0), &owner);
                     if (!anchor)
                         return false;
                     // -1 keeps a coordinate, like the star.
                     const ImageHandler* handler = owner->getImageHandler();
                     // Without a handler there is no conversion from pixels, so the anchor is left
                     // as it is.
                     if (!handler)
                         return false;
                     // A pixel axis maps onto one cell axis alone, so a coordinate kept stays exactly.
                     for (const bool label : {false, true}) {
                         // The first pass edits the head from values 1 and 2, the second the label
                         // from values 3 and 4. The reference makes setX and setY write straight
                         // into the anchor.
                         QPointF& place = label ? anchor->labelCell : anchor->headCell;
                         const QVariant& x = values.at(label ? 3 : 1);
                         const QVariant& y = values.at(label ? 4 : 2);
                         // The 0 for the other axis is a filler, since just the x of the result is
                         // used. With x 120 and y left out, x becomes planePosition of (120, 0) in
                         // x and y is not written at all.
                         if (given(x) && x.toInt() != -1)
                             place.setX(handler->planePosition(QPointF(x.toInt(), 0)).x());
                         if (given(y) && y.toInt() != -1)
                             place.setY(handler->planePosition(QPointF(0, y.toInt())).y());
                     }
                     return true;
                 }),
             row("remove", {anchorId}, {id},
                 [](const QList<QVariant>& values) {
                     // Removal goes through the window that holds the anchor, so findAnchor has to
                     // report the owner too. The pointer is not used again after the call.
                     ImageWidget* owner = nullptr;
                     Anchor* anchor = findAnchor(values.at(0), &owner);
                     if (!anchor)
                         return false;
                     // Announced, so that a settings dialog on it closes without writing.
                     return owner->removeAnchor(anchor);
                 }),
             row("text", {anchorId, entry({"Text", "String"})}, {id, ScriptCheck::toString(false)},
                 [](const QList<QVariant>& values) {
                     Anchor* anchor = findAnchor(values.at(0));
                     if (anchor)
                         anchor->text = values.at(1).toString();
                     return anchor != nullptr;
                 })}};
}

// ---- colorscale -----------------------------------------------------------------

namespace {

bool colorscalePosition(const QList<QVariant>& values)
{
    // The place in this list is the number handed to the handler: right 0, top 1, left 2, bottom
    // 3. The order must therefore stay, although the check and the entry list the words
    // alphabetically.
    const int side = QStringList{QStringLiteral("right"), QStringLiteral("top"), QStringLiteral("left"),
                                 QStringLiteral("bottom")}
                         .indexOf(values.at(1).toString());
    // "independent" is allowed by the check but missing from the list, so indexOf gives -1 and the
    // command takes the separate path.
    if (side < 0) {
        // As the menu entry does.
        DatasetMenuActionTriggered::makeIndependentColorScale(selectedWindows(values.at(0)));
        return true;
    }
    return changeSelected(values.at(0), [side](ImageHandler* h) { h->setColorScalePosition(side); });
}

bool colorscaleRange(const QList<QVariant>& values)
{
    // The flags record which ends were given, because a missing end still yields a number in the
    // next line and could not be told from a real one.
    const bool fixMin = given(values.at(1)), fixMax = given(values.at(2));
    const float min = float(values.at(1).toDouble()), max = float(values.at(2).toDouble());
    const QString region = values.at(3).toString();
    // "timestep" gives 0 and "all" gives 2. Everything else gives 1, which covers both "cur" and a
    // region that was left out.
    const int mode = region == QLatin1String("timestep") ? 0 : region == QLatin1String("all") ? 2 : 1;
    // The handler takes the maximum before the minimum, the reverse of the order in the command.
    return changeSelected(values.at(0), [=](ImageHandler* h) { h->setFixedColorRange(fixMax, max, fixMin, min, mode); });
}

// The displayed region's span where an end is left out; cells are counted from 1. The range is that of
// the cells' values, whether or not the window has painted them yet.
bool colorscaleRectangle(const QList<QVariant>& values)
{
    bool ok = true;
    for (ImageWidget* window : selectedWindows(values.at(0))) {
        ImageHandler* h = window->getImageHandler();
        // A window without an image is skipped and does not count as a failure.
        if (h->getNoImage())
            continue;
        // Taken from each window in turn, so an end left out means that window's own displayed
        // edge.
        const QRect region = h->getRegion(false);
        auto end = [&values](int position, int fallback) {
            // The shift from 1-based cells applies to given values; the fallback is already
            // 0-based. The subtraction is done in 64 bits, so the smallest int cannot overflow
            // before the clamp.
            return given(values.at(position)) ? clampToInt(qint64(values.at(position).toInt()) - 1) : fallback;
        };
        // Values 1 and 2 are the horizontal ends, 3 and 4 the vertical ones. A horizontal 3 to 5
        // gives cells 2 to 4, three columns, as QRect includes both corners.
        const int h0 = end(1, region.left()), h1 = end(2, region.right());
        const int v0 = end(3, region.top()), v1 = end(4, region.bottom());
        // The call stands left of the && so that it runs for every window with an image, even
        // after one has failed. The other way round, the first failure would stop the later
        // windows from being set.
        ok = h->setFixedColorCells(QRect(QPoint(h0, v0), QPoint(h1, v1))) && ok;
    }
    return ok;
}

} // namespace

ScriptCommand commandColorscale()
{
    // The window comes first in all rows here and may be left out. The remaining checks follow in
    // the order in which the handlers index their values.
    const ScriptCheck window = ScriptCheck::toInt(true);
    // "font" was added after the others and keeps its number.
    return {
        QStringLiteral("colorscale"),
        {row("color", {windowId3d, entry({"Color scheme", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"})},
             {window, ScriptCheck::toInt(false)},
             [](const QList<QVariant>& values) {
                 const int scheme = values.at(1).toInt();
                 return changeSelected(values.at(0),
                                       [scheme](ImageHandler* h) { h->setColorMap(ImageHandler::getColorMap(scheme)); });
             }),
         row("flip", {windowId3d}, {window},
             [](const QList<QVariant>& values) {
                 return changeSelected(values.at(0), [](ImageHandler* h) { h->flipColorScale(); });
             }),
         row("gap", {windowId3d, entry({"Gap (pixel)", "Integer"})}, {window, ScriptCheck::toInt(false)},
             [](const QList<QVariant>& values) {
                 // No range is set by the check, so the number reaches the handler as written,
                 // negative ones included.
                 const int gap = values.at(1).toInt();
                 return changeSelected(values.at(0), [gap](ImageHandler* h) { h->setColorScaleDist(gap); });
             }),
         row("load", {windowId3d, entry({"File name", ":String"})}, {window, ScriptCheck::toString(false)},
             [](const QList<QVariant>& values) {
                 // The ending decides the reader. The comparison is case-sensitive, and any name
                 // not ending in ".json" goes to the XML reader.
                 const QString file = values.at(1).toString();
                 // The readers have already said why when nothing comes back; all windows share the one map.
                 const std::optional<ColorMapStops> stops = file.endsWith(QLatin1String(".json"))
                                                                ? FileManager::importJSONColorMap(file)
                                                                : FileManager::importXMLColorMap(file);
                 // Left before any window is touched, so a file that cannot be read keeps all
                 // present colour maps.
                 if (!stops)
                     return false;
                 // The shared pointer takes over the new map, and each handler that stores a copy
                 // of the pointer keeps the map alive. The lambda below holds it by reference, so
                 // it has to run before this handler returns.
                 const std::shared_ptr<CustomQwtLinearColorMap> map(CustomQwtLinearColorMap::fromStops(*stops));
                 return changeSelected(values.at(0), [&map](ImageHandler* h) { h->setColorMap(map); });
             }),
         row("position", {windowId3d, entry({"Position", "bottom", "independent", "left", "right", "top"})},
             {window, ScriptCheck::toString(false, entry({"bottom", "independent", "left", "right", "top"}))},
             colorscalePosition),
         row("range",
             {windowId3d, entry({"_Minimum value", "Real value"}), entry({"_Maximum value", "Real value"}),
              entry({"_Region", "cur", "timestep", "*"})},
             {window, floatValue(true), floatValue(true),
              ScriptCheck::toString(true, entry({"cur", "timestep", "all"}))},
             colorscaleRange),
         row("rectangle",
             {windowId3d, entry({"_Horizontal minimum (cells)", "Integer"}),
              entry({"_Horizontal maximum (cells)", "Integer"}), entry({"_Vertical minimum (cells)", "Integer"}),
              entry({"_Vertical maximum (cells)", "Integer"})},
             {window, cellNumber(true), cellNumber(true), cellNumber(true), cellNumber(true)}, colorscaleRectangle),
         row("show", {windowId3d, entry({"Visible", "false", "true"})}, {window, ScriptCheck::toBool(false)},
             [](const QList<QVariant>& values) {
                 const bool show = values.at(1).toBool();
                 return changeSelected(values.at(0), [show](ImageHandler* h) {
                     // Position 4 stands for a hidden scale, and setting it switches between
                     // hidden and shown. The call is therefore made just when the wish differs
                     // from the present state: show while at 4, or hide while not at 4. Showing a
                     // visible scale without this test would hide it.
                     if (show == (h->getColorScalePosition() == 4))
                         h->setColorScalePosition(4);
                 });
             }),
         row("size", {windowId3d, entry({"Size (pixel)", "Integer"})}, {window, pixelSize()},
             [](const QList<QVariant>& values) {
                 const int size = values.at(1).toInt();
                 return changeSelected(values.at(0), [size](ImageHandler* h) { h->setColorScaleRatio(size); });
             }),
         row("font", {windowId3d, entry({"Family", "\"Sans Serif\"", "Serif", "Monospace"}), entry({"Size", "Integer"})},
             {window, ScriptCheck::toString(true, entry({"Sans Serif", "Serif", "Monospace"})),
              ScriptCheck::toInt(true).inRange(0, windowSizeLimit)},
             [](const QList<QVariant>& values) {
                 // The star keeps the window's present family or size.
                 const QVariant family = values.at(1), size = values.at(2);
                 // The values are resolved inside the lambda, window by window, so a star keeps
                 // each window's own font instead of spreading the first window's to the others.
                 return changeSelected(values.at(0), [family, size](ImageHandler* h) {
                     // Family and size travel in one call, so changing one alone means passing the
                     // present value of the other back in.
                     h->setColorScaleFont(family.toString() == QLatin1String("*") ? h->getColorScaleFont()
                                                                                   : family.toString(),
                                          given(size) ? size.toInt() : h->getColorScaleFontSize());
                 });
             })}};
}

// ---- infobox --------------------------------------------------------------------

ScriptCommand commandInfobox()
{
    // All rows start with this optional window argument, which is why the handlers pass
    // values.at(0) to changeSelected and read their own value at index 1.
    const QStringList windowEntry = entry({"_Window ID", "Integer"});
    const ScriptCheck window = ScriptCheck::toInt(true);
    return {QStringLiteral("infobox"),
            {row("content", {windowEntry, entry({"Content", "String"})}, {window, ScriptCheck::toString(false)},
                 [](const QList<QVariant>& values) {
                     const QString text = values.at(1).toString();
                     // The text is captured by reference and not copied, which holds as long as
                     // the lambda runs before the handler returns.
                     return changeSelected(values.at(0), [&text](ImageHandler* h) { h->setInfoContent(text); });
                 }),
             row("icon", {windowEntry, entry({"Show", "false", "true"})}, {window, ScriptCheck::toBool(false)},
                 [](const QList<QVariant>& values) {
                     const bool on = values.at(1).toBool();
                     return changeSelected(values.at(0), [on](ImageHandler* h) { h->setIcon(on); });
                 }),
             row("position", {windowEntry, entry({"Position", "bottom", "left", "right", "top"})},
                 {window, ScriptCheck::toString(false, entry({"bottom", "left", "right", "top"}))},
                 [](const QList<QVariant>& values) {
                     // The same numbering as for the colour scale: right 0, top 1, left 2, bottom
                     // 3. The check admits just these four words, so the search does not end at
                     // -1.
                     const int side = entry({"right", "top", "left", "bottom"}).indexOf(values.at(1).toString());
                     return changeSelected(values.at(0), [side](ImageHandler* h) { h->setInfoPosition(side); });
                 }),
             row("show", {windowEntry, entry({"Visible", "false", "true"})}, {window, ScriptCheck::toBool(false)},
                 [](const QList<QVariant>& values) {
                     const bool show = values.at(1).toBool();
                     return changeSelected(values.at(0), [show](ImageHandler* h) {
                         // Works like the colour scale's "show": 4 is the hidden position and
                         // setting it switches over, so a box already in the wanted state is left
                         // alone.
                         if (show == (h->getInfoPosition() == 4))
                             h->setInfoPosition(4);
                     });
                 }),
             row("size", {windowEntry, entry({"Size (pixel)", "Integer"})}, {window, pixelSize()},
                 [](const QList<QVariant>& values) {
                     const int size = values.at(1).toInt();
                     return changeSelected(values.at(0), [size](ImageHandler* h) { h->setInfoRatio(size); });
                 })}};
}

// ---- lengthscale ----------------------------------------------------------------

ScriptCommand commandLengthscale()
{
    const ScriptCheck window = ScriptCheck::toInt(true);
    return {QStringLiteral("lengthscale"),
            {row("length", {windowId3d, entry({"Length (µm/nm)", "Integer"}), entry({"_Nanometer"})},
                 {window, ScriptCheck::toInt(true), ScriptCheck::toBool(true)},
                 [](const QList<QVariant>& values) {
                     // A length left out passes false with size 0, while a given one passes true
                     // with its number.
                     const bool fixed = given(values.at(1));
                     // Held in 64 bits because the sign may be turned below: the negative of the
                     // smallest int does not fit into an int. clampToInt then brings it to the
                     // largest one.
                     qint64 size = fixed ? values.at(1).toInt() : 0;
                     // The model reads a negative size as nanometres.
                     if (values.at(2).type() == QVariant::Bool && values.at(2).toBool())
                         size = -size;
                     const int length = clampToInt(size);
                     return changeSelected(values.at(0),
                                           [fixed, length](ImageHandler* h) { h->setLengthScaleSize(fixed, length); });
                 }),
             row("position", {windowId3d, entry({"Position", "horizontal", "vertical"})},
                 {window, ScriptCheck::toString(false, entry({"horizontal", "vertical"}))},
                 [](const QList<QVariant>& values) {
                     const bool vertical = values.at(1).toString() == QLatin1String("vertical");
                     // The first argument is true, so choosing an orientation also shows a scale
                     // that was hidden.
                     return changeSelected(values.at(0), [vertical](ImageHandler* h) { h->setLengthScale(true, vertical); });
                 }),
             row("show", {windowId3d, entry({"Visible", "false", "true"})}, {window, ScriptCheck::toBool(false)},
                 [](const QList<QVariant>& values) {
                     const bool show = values.at(1).toBool();
                     // The present orientation is handed back in, so showing or hiding does not
                     // turn the scale.
                     return changeSelected(values.at(0), [show](ImageHandler* h) {
                         // Hiding switches over, so only a shown scale is hidden.
                         if (show || h->getLengthScaleActive())
                             h->setLengthScale(show, h->getLengthScaleVertical());
                     });
                 }),
             row("size", {windowId3d, entry({"Size (pixel)", "Integer"})}, {window, pixelSize()},
                 [](const QList<QVariant>& values) {
                     const int size = values.at(1).toInt();
                     return changeSelected(values.at(0), [size](ImageHandler* h) { h->setLengthScaleRatio(size); });
                 })}};
}

// ---- vector ---------------------------------------------------------------------

namespace {

// A copy of a window with two datasets as the vector components; any window of any group.
bool vectorShow(const QList<QVariant>& values)
{
    // Needed for both the search through all groups and the copy, so without a main window the
    // command fails at once.
    MainWindow* main = MainWindow::existingInstance();
    if (!main)
        return false;
    const int windowId = replaceWindowID(values.at(0).toInt());
    ImageWidget* source = nullptr;
    for (ImageWidget* window : main->getAllMembers()) {
        // An id of 0 names no window and matches nothing. A window also has to have a handler to
        // serve as source. The loop runs to the end, so the last match would win.
        if (windowId != 0 && window->getID() == windowId && window->getImageHandler())
            source = window;
    }
    // The two components are found by dataset id, whereas the first value is looked up among the
    // windows.
    auto dataset = [](const QVariant& value) -> Dataset* { return shownDatasetById(value.toInt()); };
    Dataset* horizontal = dataset(values.at(1));
    Dataset* vertical = dataset(values.at(2));
    // All three must be found before the copy is made, so a wrong id does not leave a new window
    // without vectors.
    if (!source || !horizontal || !vertical)
        return false;
    ImageWidget* copy = main->loadCopy(source, QStringLiteral("Vector on "));
    if (!copy || !copy->getImageHandler())
        return false;
    // The components go to the copy, and the source window keeps its own display. The horizontal
    // dataset is set as the handler's X component and the vertical one as its Z component.
    copy->getImageHandler()->setVectorX(horizontal);
    copy->getImageHandler()->setVectorZ(vertical);
    return true;
}

} // namespace

// Apart from "show", the rows take no window argument. Their handlers pass 0 to changeSelected
// instead, and their own values start at index 0.
ScriptCommand commandVector()
{
    return {QStringLiteral("vector"),
            {row("color", {entry({"Color", "0xRRGGBB"})}, {ScriptCheck::toColor(false)},
                 [](const QList<QVariant>& values) {
                     const int color = values.at(0).toInt();
                     return changeSelected(0, [color](ImageHandler* h) { h->setVectorColor(color); });
                 }),
             row("cutoff", {entry({"Minimum value", "Real value"}), entry({"Maximum value", "Real value"})},
                 {floatValue(true), floatValue(true)},
                 [](const QList<QVariant>& values) {
                     // Either end may be left out, and the flags tell the handler which ones were
                     // given, as in colorscaleRange. Here too the maximum is passed before the
                     // minimum.
                     const bool fixMin = given(values.at(0)), fixMax = given(values.at(1));
                     const float min = float(values.at(0).toDouble()), max = float(values.at(1).toDouble());
                     return changeSelected(
                         0, [=](ImageHandler* h) { h->setVectorFixed(fixMax, max, fixMin, min); });
                 }),
             row("grid", {entry({"Grid size (pixel)", "Integer"})}, {pixelSize()},
                 [](const QList<QVariant>& values) {
                     // The overlay cannot be drawn on boxes smaller than one pixel.
                     const int size = values.at(0).toInt();
                     // Refused before any window is changed, so the grid in use stays as it was.
                     if (size < 1)
                         return false;
                     return changeSelected(0, [size](ImageHandler* h) { h->setVectorGrid(size); });
                 }),
             row("show",
                 {entry({"Background dataset ID", "Integer"}), entry({"Horizontal dataset ID", "Integer"}),
                  entry({"Vertical dataset ID", "Integer"})},
                 {ScriptCheck::toInt(false), ScriptCheck::toInt(false), ScriptCheck::toInt(false)}, vectorShow),
             row("type", {entry({"Visualization", "arrows", "lines"})},
                 {ScriptCheck::toString(false, entry({"arrows", "lines"}))},
                 [](const QList<QVariant>& values) {
                     // Anything but "arrows" means lines, which the check on this row guarantees.
                     const bool arrows = values.at(0).toString() == QLatin1String("arrows");
                     return changeSelected(0, [arrows](ImageHandler* h) { h->setVectorClassic(arrows); });
                 })}};
}

} // namespace ScriptCommands
