#include "scriptinterpreter.h"

#include "anchor.h"
#include "customqwtlinearcolormap.h"
#include "datasetmenuactiontriggered.h"
#include "dataset.h"
#include "filemanager.h"
#include "groupwidget.h"
#include "hotkeyaction.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "mousepointer.h"

#include <QFile>
#include <QPointer>
#include <QScrollBar>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <mutex>

QMutex ScriptInterpreter::execLock;

// ---- argument checks ------------------------------------------------------------

ScriptCheck ScriptCheck::toInt(bool star)
{
    ScriptCheck c;
    c.converter = Int;
    c.starAllowed = star;
    return c;
}

ScriptCheck ScriptCheck::toDouble(bool star)
{
    ScriptCheck c;
    c.converter = Double;
    c.starAllowed = star;
    return c;
}

ScriptCheck ScriptCheck::toColor(bool star)
{
    ScriptCheck c;
    c.converter = Color;
    c.starAllowed = star;
    return c;
}

ScriptCheck ScriptCheck::toBool(bool star)
{
    ScriptCheck c;
    c.converter = Bool;
    c.starAllowed = star;
    return c;
}

ScriptCheck ScriptCheck::toString(bool star, const QStringList& keywords)
{
    ScriptCheck c;
    c.converter = String;
    c.starAllowed = star;
    c.keywords = keywords;
    return c;
}

ScriptCheck ScriptCheck::toList(bool star, bool allAllowed)
{
    ScriptCheck c;
    c.converter = List;
    c.starAllowed = star;
    c.allAllowed = allAllowed;
    return c;
}

ScriptCheck ScriptCheck::inRange(int min, int max) const
{
    ScriptCheck c = *this;
    c.ranged = true;
    c.minimum = min;
    c.maximum = max;
    return c;
}

// ---- the command table ----------------------------------------------------------

namespace {

const QStringList windowId3d = {QStringLiteral("Window ID"), QStringLiteral("Integer"), QStringLiteral("*")};

// What one line may ask for. Cell numbers stay far enough from the int range that adding
// a region's extent or scaling to pixels cannot overflow.
constexpr int cellLimit = 1 << 24;
constexpr int windowPositionLimit = 100000;
constexpr int windowSizeLimit = 4096;
constexpr int isolineCountLimit = 10000;

ScriptCheck cellNumber(bool star)
{
    return ScriptCheck::toInt(star).inRange(-cellLimit, cellLimit);
}

// Time steps are added to the current one.
ScriptCheck stepOffset(bool star)
{
    return ScriptCheck::toInt(star).inRange(-cellLimit, cellLimit);
}

// The thickness of a band or grid in pixels; a window is no larger.
ScriptCheck pixelSize()
{
    return ScriptCheck::toInt(false).inRange(0, windowSizeLimit);
}

ScriptSubCommand sub(const QString& word)
{
    ScriptSubCommand s;
    s.word = word;
    return s;
}

QList<ScriptSubCommand> subs(const QStringList& words)
{
    QList<ScriptSubCommand> result;
    for (const QString& word : words)
        result.append(sub(word));
    return result;
}

// ---- shared by the view, colour-scale and anchor commands -----------------------

QStringList entry(std::initializer_list<const char*> texts)
{
    QStringList result;
    for (const char* text : texts)
        result.append(QString::fromUtf8(text));
    return result;
}

ScriptSubCommand row(const char* word, const QList<QStringList>& descriptors, const QList<ScriptCheck>& checks,
                     ScriptHandler handler)
{
    ScriptSubCommand s = sub(QString::fromLatin1(word));
    s.descriptors = descriptors;
    s.checks = checks;
    s.handler = handler;
    return s;
}

// A value that was given as a number, not left out or written as the star.
bool given(const QVariant& value)
{
    return value.type() == QVariant::Int || value.type() == QVariant::Double;
}

// Arguments are read within the 32-bit range, so "N - 1" and "-N" need a wider type.
int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

QList<ImageWidget*> activeWindows()
{
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(false, false, false) : QList<ImageWidget*>();
}

// The active windows of the current group that a window argument selects: every one for 0,
// the star or a left-out argument, else the one with that id.
QList<ImageWidget*> selectedWindows(const QVariant& argument)
{
    const int id = replaceWindowID(argument.type() == QVariant::Int ? argument.toInt() : 0);
    QList<ImageWidget*> result;
    for (ImageWidget* window : activeWindows()) {
        if (window->getImageHandler() && (id == 0 || window->getID() == id))
            result.append(window);
    }
    return result;
}

template <typename Change>
bool changeSelected(const QVariant& argument, Change change)
{
    for (ImageWidget* window : selectedWindows(argument))
        change(window->getImageHandler());
    return true;
}

// ---- 3d -------------------------------------------------------------------------

// step: +1, -1, or 0 to go to the plane given as value 1.
bool movePlanes(const QList<QVariant>& values, int step)
{
    const QList<ImageWidget*> windows = selectedWindows(values.at(0));
    if (windows.isEmpty())
        return false;
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window->getImageHandler();
        const qint64 depth = step == 0 ? qint64(values.at(1).toInt()) - 1 : qint64(handler->getDepth()) + step;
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

bool planeSet(const QList<QVariant>& values)
{
    return movePlanes(values, 0);
}

bool planeOrientation(const QList<QVariant>& values)
{
    const QString word = values.at(1).toString();
    const int axis = word == QLatin1String("xy") ? 2 : word == QLatin1String("xz") ? 1 : 0;
    return changeSelected(values.at(0), [axis](ImageHandler* h) { h->setConstDimension(axis); });
}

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

// ---- anchor ---------------------------------------------------------------------

// Percent to alpha as the anchor dialog rounds it; only the low byte is kept.
int opacityAlpha(int percent)
{
    return int(std::lround(double(percent) * 255.0 / 100.0) & 0xff);
}

// The first anchor with that id among the current group's active windows, with its window.
Anchor* findAnchor(const QVariant& argument, ImageWidget** owner = nullptr)
{
    const QList<ImageWidget*> windows = activeWindows();
    const int id = replaceAnchorID(argument.toInt(), windows);
    for (ImageWidget* window : windows) {
        for (Anchor* anchor : *window->getAnchors()) {
            if (anchor->id == id) {
                if (owner)
                    *owner = window;
                return anchor;
            }
        }
    }
    return nullptr;
}

bool anchorAdd(const QList<QVariant>& values)
{
    // 0 names no window here.
    const int id = replaceWindowID(values.at(0).toInt());
    const double headX = values.at(1).toInt(), headY = values.at(2).toInt();
    for (ImageWidget* window : activeWindows()) {
        if (window->getID() != id)
            continue;
        Anchor* anchor = new Anchor(headX, headY, ImageHandler::normalFgColor, ImageHandler::normalBgColor);
        if (given(values.at(3)))
            anchor->labelX = values.at(3).toInt();
        if (given(values.at(4)))
            anchor->labelY = values.at(4).toInt();
        window->getAnchors()->append(anchor);
    }
    return true;
}

// Colour and opacity are each kept when left out.
bool anchorColor(const QList<QVariant>& values, bool foreground)
{
    Anchor* anchor = findAnchor(values.at(0));
    if (!anchor)
        return false;
    QRgb& color = foreground ? anchor->foreground : anchor->background;
    if (given(values.at(1)))
        color = (color & 0xff000000u) | (QRgb(values.at(1).toInt()) & 0xffffffu);
    if (given(values.at(2)))
        color = (color & 0xffffffu) | (QRgb(opacityAlpha(values.at(2).toInt())) << 24);
    return true;
}

ScriptCommand commandAnchor()
{
    const QStringList anchorId = entry({"Anchor ID", "Integer"});
    const QStringList visible = entry({"Visible", "false", "true"});
    const QStringList opacity = entry({"_Opacity (%)", "Integer"});
    const ScriptCheck id = ScriptCheck::toInt(false);
    const ScriptCheck optionalInt = ScriptCheck::toInt(true);
    return {QStringLiteral("anchor"),
            {row("add",
                 {entry({"Window ID", "Integer"}), entry({"Head x", "Integer"}), entry({"Head y", "Integer"}),
                  entry({"_Label x", "Integer"}), entry({"_Label y", "Integer"})},
                 {id, ScriptCheck::toInt(false), ScriptCheck::toInt(false), optionalInt, optionalInt}, anchorAdd),
             row("arrow", {anchorId, visible}, {id, ScriptCheck::toBool(false)},
                 [](const QList<QVariant>& values) {
                     Anchor* anchor = findAnchor(values.at(0));
                     if (anchor)
                         anchor->showArrow = values.at(1).toBool();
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
                     Anchor* anchor = findAnchor(values.at(0));
                     if (!anchor)
                         return false;
                     double* coordinates[] = {&anchor->headX, &anchor->headY, &anchor->labelX, &anchor->labelY};
                     // -1 keeps a coordinate, like the star.
                     for (int i = 0; i < 4; ++i) {
                         if (given(values.at(i + 1)) && values.at(i + 1).toInt() != -1)
                             *coordinates[i] = values.at(i + 1).toInt();
                     }
                     return true;
                 }),
             row("remove", {anchorId}, {id},
                 [](const QList<QVariant>& values) {
                     ImageWidget* owner = nullptr;
                     Anchor* anchor = findAnchor(values.at(0), &owner);
                     if (!anchor)
                         return false;
                     owner->getAnchors()->removeOne(anchor);
                     delete anchor;
                     return true;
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

bool colorscalePosition(const QList<QVariant>& values)
{
    const int side = QStringList{QStringLiteral("right"), QStringLiteral("top"), QStringLiteral("left"),
                                 QStringLiteral("bottom")}
                         .indexOf(values.at(1).toString());
    if (side < 0) {
        // As the menu entry does.
        DatasetMenuActionTriggered::makeIndependentColorScale(selectedWindows(values.at(0)));
        return true;
    }
    return changeSelected(values.at(0), [side](ImageHandler* h) { h->setColorScalePosition(side); });
}

bool colorscaleRange(const QList<QVariant>& values)
{
    const bool fixMin = given(values.at(1)), fixMax = given(values.at(2));
    const float min = float(values.at(1).toDouble()), max = float(values.at(2).toDouble());
    const QString region = values.at(3).toString();
    const int mode = region == QLatin1String("timestep") ? 0 : region == QLatin1String("all") ? 2 : 1;
    return changeSelected(values.at(0), [=](ImageHandler* h) { h->setFixedColorRange(fixMax, max, fixMin, min, mode); });
}

// The displayed region's span where an end is left out; cells are counted from 1.
bool colorscaleRectangle(const QList<QVariant>& values)
{
    return changeSelected(values.at(0), [&values](ImageHandler* h) {
        const QRect region = h->getRegion(false);
        auto end = [&values](int position, int fallback) {
            return given(values.at(position)) ? clampToInt(qint64(values.at(position).toInt()) - 1) : fallback;
        };
        const int h0 = end(1, region.left()), h1 = end(2, region.right());
        const int v0 = end(3, region.top()), v1 = end(4, region.bottom());
        const int axis = h->getConstDimension(), depth = h->getDepth();
        auto pixel = [h, axis, depth](int across, int up) {
            const QPointF p = axis == 2   ? h->getPointCoordinates(across, up, depth, true)
                              : axis == 1 ? h->getPointCoordinates(across, depth, up, true)
                                          : h->getPointCoordinates(depth, across, up, true);
            // A far cell of a deep zoom lies beyond the int range in pixels.
            const auto round = [](double v) {
                return int(std::clamp(std::floor(v + 0.5), -1073741824.0, 1073741824.0));
            };
            return QPoint(round(p.x()), round(p.y()));
        };
        h->setFixedColorRect(QRect(pixel(h0, v0), pixel(h1, v1)));
    });
}

ScriptCommand commandColorscale()
{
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
                 const int gap = values.at(1).toInt();
                 return changeSelected(values.at(0), [gap](ImageHandler* h) { h->setColorScaleDist(gap); });
             }),
         row("load", {windowId3d, entry({"File name", ":String"})}, {window, ScriptCheck::toString(false)},
             [](const QList<QVariant>& values) {
                 const QString file = values.at(1).toString();
                 // The readers have already said why when nothing comes back; all windows share the one map.
                 const std::optional<ColorMapStops> stops = file.endsWith(QLatin1String(".json"))
                                                                ? FileManager::importJSONColorMap(file)
                                                                : FileManager::importXMLColorMap(file);
                 if (!stops)
                     return false;
                 const std::shared_ptr<CustomQwtLinearColorMap> map(CustomQwtLinearColorMap::fromStops(*stops));
                 return changeSelected(values.at(0), [&map](ImageHandler* h) { h->setColorMap(map); });
             }),
         row("position", {windowId3d, entry({"Position", "bottom", "independent", "left", "right", "top"})},
             {window, ScriptCheck::toString(false, entry({"bottom", "independent", "left", "right", "top"}))},
             colorscalePosition),
         row("range",
             {windowId3d, entry({"_Minimum value", "Real value"}), entry({"_Maximum value", "Real value"}),
              entry({"_Region", "cur", "timestep", "*"})},
             {window, ScriptCheck::toDouble(true), ScriptCheck::toDouble(true),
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
                 return changeSelected(values.at(0), [family, size](ImageHandler* h) {
                     h->setColorScaleFont(family.toString() == QLatin1String("*") ? h->getColorScaleFont()
                                                                                   : family.toString(),
                                          given(size) ? size.toInt() : h->getColorScaleFontSize());
                 });
             })}};
}

// ---- windows, groups and window content -------------------------------------------

// These commands tell an id from a left-out one by the value's kind: "*" is no id, 0 is one.
bool isGiven(const QVariant& value)
{
    return value.type() != QVariant::String || value.toString() != QLatin1String("*");
}

// Any open window of any group, active or not.
ImageWidget* windowById(const QVariant& value)
{
    const int id = replaceWindowID(value.toInt());
    for (ImageWidget* window : MainWindow::getInstance()->getAllMembers()) {
        if (window->getID() == id)
            return window;
    }
    return nullptr;
}

QList<ImageWidget*> activeMembers()
{
    return MainWindow::getInstance()->getGroupMembers(false, false, false);
}

// The window with the given id, or every active window of the current group without one;
// false when the id matches no window.
bool targetWindows(const QVariant& value, QList<ImageWidget*>* windows)
{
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

MdiSubWindow* subWindowOf(ImageWidget* window)
{
    return qobject_cast<MdiSubWindow*>(window->parentWidget());
}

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
    if (isGiven(value)) {
        *id = replaceGroupID(value.toInt());
        return true;
    }
    GroupWidget* current = MainWindow::getInstance()->getCurrentGroup();
    if (current)
        *id = current->getGroupId();
    return current != nullptr;
}

QString statisticsText(ImageWidget* window, bool global, bool complete, int count, float sum, float mean,
                       float minimum, float maximum)
{
    const auto number = [](float value) { return QString::number(double(value), 'g', 6); };
    // One pass, so that a window name holding "%2" is not replaced again.
    return QStringLiteral("Window: %1\nRegion: %2\nMode: %3\nNumber of cells: %4\nSum of values: %5\n"
                          "Average value: %6\nMinimum value: %7\nMaximum value: %8\n")
        .arg(window->getWindowName(false),
             global ? QStringLiteral("Complete dataset") : QStringLiteral("Current region"),
             complete ? QStringLiteral("All timesteps as table") : QStringLiteral("Current timestep"),
             QString::number(count), number(sum), number(mean), number(minimum), number(maximum));
}

bool contentCompare(const QList<QVariant>& v)
{
    ImageWidget* first = windowById(v.at(0));
    ImageWidget* second = windowById(v.at(1));
    if (!first || !second)
        return false;
    ImageWidget* copy = MainWindow::getInstance()->loadCopy(first, QString());
    ImageHandler* handler = copy->getImageHandler();
    handler->setDatasets({first->getImageHandler()->getDataset(), second->getImageHandler()->getDataset()}, false);
    handler->setTimestepMod({0, isGiven(v.at(3)) ? v.at(3).toInt() : 0});
    const QString formula = isGiven(v.at(2)) ? v.at(2).toString() : QStringLiteral("a-b");
    int errorPosition = -2;
    handler->setCommand(formula, 2, nullptr, &errorPosition);
    if (errorPosition != -2)
        return false;
    MainWindow::getInstance()->tileWindowsSlot();
    return true;
}

bool contentGrid(const QList<QVariant>& v)
{
    QList<ImageWidget*> windows;
    if (!targetWindows(v.at(0), &windows))
        return false;
    const bool cell = v.at(1).toString() == QLatin1String("cell");
    for (ImageWidget* window : windows)
        window->getImageHandler()->setOperationCell(cell);
    return true;
}

bool contentInfo(const QList<QVariant>& v)
{
    ImageWidget* window = windowById(v.at(0));
    if (!window)
        return false;
    const bool global = v.at(1).toString() == QLatin1String("global");
    const QString mode = v.at(2).toString();
    // The step list comes as a curve table, which has no home yet.
    if (mode == QLatin1String("list"))
        return false;
    const bool complete = mode == QLatin1String("complete");
    ImageHandler* handler = window->getImageHandler();
    const int first = complete ? 0 : handler->getTimestep();
    const int last = complete ? handler->getMaxTimestep() : handler->getTimestep();
    int count = 0;
    float minimum = 0, maximum = 0, mean = 0, sum = 0, variance = 0, deviation = 0;
    const QString exclude;
    handler->getStatistics(!global, first, last, &count, &minimum, &maximum, &mean, &sum, &variance, &deviation,
                           &exclude, false);
    const QByteArray text = statisticsText(window, global, complete, count, sum, mean, minimum, maximum).toUtf8();
    if (!isGiven(v.at(3))) {
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        return true;
    }
    QFile file(v.at(3).toString());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    file.write(text);
    return true;
}

bool contentOperation(const QList<QVariant>& v)
{
    ImageWidget* window = windowById(v.at(0));
    if (!window)
        return false;
    ImageHandler* handler = window->getImageHandler();
    if (v.size() > 2) {
        const QList<Dataset*> open = Dataset::getAllDatasets();
        QList<Dataset*> datasets;
        QList<int> offsets;
        for (int i = 2; i < v.size(); i += 2) {
            const int id = replaceDatasetID(v.at(i).toInt());
            const auto found = std::find_if(open.cbegin(), open.cend(),
                                            [id](Dataset* dataset) { return dataset->getDatasetId() == id; });
            if (found == open.cend())
                return false;
            datasets.append(*found);
            offsets.append(i + 1 < v.size() && isGiven(v.at(i + 1)) ? v.at(i + 1).toInt() : 0);
        }
        handler->setDatasets(datasets, false);
        handler->setTimestepMod(offsets);
    }
    int errorPosition = -2;
    handler->setCommand(v.at(1).toString(), (v.size() - 1) / 2, nullptr, &errorPosition);
    return errorPosition == -2;
}

bool contentRatio(const QList<QVariant>& v)
{
    QList<ImageWidget*> windows;
    if (!targetWindows(v.at(0), &windows))
        return false;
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
    QList<ImageWidget*> windows = activeMembers();
    if (isGiven(v.at(0))) {
        // Only the active windows of the current group can be zoomed by id.
        const int id = replaceWindowID(v.at(0).toInt());
        windows.erase(std::remove_if(windows.begin(), windows.end(),
                                     [id](ImageWidget* window) { return window->getID() != id; }),
                      windows.end());
        if (windows.isEmpty())
            return false;
        windows = {windows.first()};
    }
    // Bounds are written from 1.
    const auto bound = [&v](int position, int current) {
        return isGiven(v.at(position)) ? v.at(position).toInt() - 1 : current;
    };
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window->getImageHandler();
        const QRect region = handler->getRegion(false);
        const QRect wanted(QPoint(bound(1, region.left()), bound(3, region.top())),
                           QPoint(bound(2, region.right()), bound(4, region.bottom())));
        const bool hide = isGiven(v.at(5)) ? v.at(5).toBool() : handler->getHideOutside();
        handler->setRegion(wanted.normalized(), hide);
    }
    return true;
}

ScriptCommand commandContent()
{
    ScriptCommand c{QStringLiteral("content"),
                    subs({QStringLiteral("compare"), QStringLiteral("export"), QStringLiteral("grid"),
                          QStringLiteral("info"), QStringLiteral("operation"), QStringLiteral("ratio"),
                          QStringLiteral("subpixel"), QStringLiteral("zoom")})};
    const QStringList optionalWindow = {"_Window ID", "Integer"};
    const QStringList optionalFlag = {"false", "true"};

    ScriptSubCommand& compare = c.subCommands[0];
    compare.descriptors = {{"First dataset ID", "Integer"},
                           {"Second dataset ID", "Integer"},
                           {"_Operation", "a-b", "a+b", "a*b", "a/b", "Custom string"},
                           {"_Time step modificator", "Integer"}};
    compare.checks = {ScriptCheck::toInt(false), ScriptCheck::toInt(false), ScriptCheck::toString(true),
                      stepOffset(true)};
    compare.handler = contentCompare;

    // Writing the values out needs the dataset export, which has no home yet.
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
    info.handler = contentInfo;

    ScriptSubCommand& operation = c.subCommands[4];
    operation.descriptors = {{"Window ID", "Integer"},
                             {"Operation", "String"},
                             {"__2Dataset ID", "Integer"},
                             {"_Time step modificator", "Integer"}};
    operation.checks = {ScriptCheck::toInt(false), ScriptCheck::toString(false)};
    operation.repeated = {ScriptCheck::toInt(false), stepOffset(true)};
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
    zoom.checks = {ScriptCheck::toInt(true), cellNumber(true), cellNumber(true),
                   cellNumber(true),        cellNumber(true), ScriptCheck::toBool(true)};
    zoom.handler = contentZoom;
    return c;
}

// ---- edx ------------------------------------------------------------------------

// The scripted points follow the same draw-mode switch as the tool bar, so that a second
// switch clears the points as it does for the user.
void activatePointMode()
{
    MousePointer::getInstance()->getPointsAction()->trigger();
}

void addCellCentre(ImageWidget* window, int x, int y, int z)
{
    ImageHandler* h = window->getImageHandler();
    const QPointF low = h->getPointCoordinates(x, y, z, true);
    const QPointF high = h->getPointCoordinates(x + 1, y + 1, z + 1, true);
    window->getDrawPoints()->append(new QPointF((low.x() + high.x()) * 0.5, (low.y() + high.y()) * 0.5));
}

// place(window) adds the points of one window and returns false for one out of range, which
// ends the command: windows already done keep their points.
template <typename Place>
bool placeEdxPoints(const QVariant& windowArgument, Place place)
{
    activatePointMode();
    const bool single = windowArgument.type() == QVariant::Int;
    const int id = single ? replaceWindowID(windowArgument.toInt()) : 0;
    for (ImageWidget* window : activeWindows()) {
        if (single && window->getID() != id)
            continue;
        window->clearDrawPoints();
        if (!place(window))
            return false;
        if (single)
            return true;
    }
    return !single;
}

bool edxPoints(const QList<QVariant>& values)
{
    return placeEdxPoints(values.at(0), [&values](ImageWidget* window) {
        if (!window->getImageHandler())
            return values.size() == 1;
        int extents[3];
        window->getImageHandler()->getRepeatedDimensions(extents);
        for (int i = 1; i + 2 < values.size(); i += 3) {
            int cell[3];
            for (int axis = 0; axis < 3; ++axis) {
                const qint64 index = qint64(values.at(i + axis).toInt()) - 1;
                if (index < 0 || index >= extents[axis])
                    return false;
                cell[axis] = int(index);
            }
            addCellCentre(window, cell[0], cell[1], cell[2]);
        }
        return true;
    });
}

bool edxCells(const QList<QVariant>& values)
{
    return placeEdxPoints(values.at(0), [&values](ImageWidget* window) {
        if (!window->getImageHandler())
            return values.size() == 1;
        const int* counts = window->getImageHandler()->getDimensions();
        const qint64 layersY = counts[1] < 2 ? counts[1] : counts[1] + 2;
        const qint64 limit = qint64(counts[0] + 2) * layersY * qint64(counts[2] + 2);
        for (int i = 1; i < values.size(); ++i) {
            const int cell = values.at(i).toInt();
            if (cell <= 0 || cell >= limit)
                return false;
            int x = 0, y = 0, z = 0;
            ImageHandler::cellPointer(cell, &x, &y, &z, counts);
            addCellCentre(window, x, y, z);
        }
        return true;
    });
}

ScriptCommand commandEdx()
{
    const QStringList modes = entry({"line", "linetime", "nonzero", "point", "value"});
    const QStringList positions =
        entry({"ascending", "bottom", "descending", "horizontal", "left", "right", "top", "vertical"});
    const QStringList window = entry({"_Window ID", "Integer"});
    ScriptCommand c{QStringLiteral("edx"), {}};

    ScriptSubCommand cells = row("cells", {window, entry({"__1Cell pointer", "Integer"})},
                                 {ScriptCheck::toInt(true)}, edxCells);
    cells.repeated = {ScriptCheck::toInt(false)};

    // Curves and their tables need the line-scan window, which has no home yet.
    ScriptSubCommand exportRow =
        row("export",
            {QStringList{QStringLiteral("Mode")} + modes, entry({"File name", ":String"}),
             entry({"_Time step (from)", "cur", "Integer"}), entry({"_Time step to", "cur", "Integer"}),
             entry({"_Filter value", "Real value"}), entry({"_Search value", "Real value"})},
            {ScriptCheck::toString(false, modes), ScriptCheck::toString(false), ScriptCheck::toList(true, false),
             ScriptCheck::toList(true, false), ScriptCheck::toDouble(true), ScriptCheck::toDouble(true)},
            nullptr);

    // The default lines come from the point-picking window, which has no home yet.
    ScriptSubCommand line = row("line", {QStringList{QStringLiteral("Position")} + positions},
                                {ScriptCheck::toString(false, positions)}, nullptr);

    ScriptSubCommand points = row("points",
                                  {window, entry({"__3Coordinate X (cells)", "Integer"}),
                                   entry({"_Coordinate Y (cells)", "Integer"}), entry({"_Coordinate Z (cells)", "Integer"})},
                                  {ScriptCheck::toInt(true)}, edxPoints);
    points.repeated = {cellNumber(false), cellNumber(false), cellNumber(false)};

    ScriptSubCommand show = row("show",
                                {QStringList{QStringLiteral("Mode")} + modes,
                                 entry({"_Time step from", "cur", "Integer"}), entry({"_Time step to", "cur", "Integer"})},
                                {ScriptCheck::toString(false, modes), ScriptCheck::toList(true, false),
                                 ScriptCheck::toList(true, false)},
                                nullptr);

    c.subCommands = {cells, exportRow, line, points, show};
    return c;
}

bool groupClear(const QList<QVariant>& v)
{
    int id = 0;
    if (!groupIdOrCurrent(v.at(0), &id))
        return false;
    MainWindow* main = MainWindow::getInstance();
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

bool groupRemove(const QList<QVariant>& v)
{
    int id = 0;
    if (!groupIdOrCurrent(v.at(0), &id))
        return false;
    MainWindow* main = MainWindow::getInstance();
    for (GroupWidget* group : main->getAllGroups(QString())) {
        if (group->getGroupId() == id) {
            main->removeGroup(group);
            group->deleteLater();
            return true;
        }
    }
    return false;
}

ScriptCommand commandGroup()
{
    ScriptCommand c{QStringLiteral("group"), subs({QStringLiteral("add"), QStringLiteral("clear"),
                                                   QStringLiteral("export"), QStringLiteral("remove"),
                                                   QStringLiteral("show")})};
    const QStringList optionalGroup = {"_Group ID", "Integer"};

    c.subCommands[0].handler = [](const QList<QVariant>&) {
        MainWindow::getInstance()->createGroup(1);
        return true;
    };

    ScriptSubCommand& clear = c.subCommands[1];
    clear.descriptors = {optionalGroup};
    clear.checks = {ScriptCheck::toInt(true)};
    clear.handler = groupClear;

    // Writing the images needs the image export, which has no home yet.
    ScriptSubCommand& exportRow = c.subCommands[2];
    exportRow.descriptors = {{"_File name", ":String"},
                             {"_Time step", "all", "cur", "Custom list"},
                             {"_3rd dimension", "all", "cur", "Custom list"},
                             {"_Resolution (%)", "Integer"},
                             {"_Foreground color", "0xRRGGBB"},
                             {"_Background color", "0xRRGGBB"},
                             {"_datachecked", "true", "false"}};
    exportRow.checks = {ScriptCheck::toString(true), ScriptCheck::toList(true, true), ScriptCheck::toList(true, true),
                        ScriptCheck::toInt(true),    ScriptCheck::toColor(true),      ScriptCheck::toColor(true),
                        ScriptCheck::toBool(true)};

    ScriptSubCommand& remove = c.subCommands[3];
    remove.descriptors = {optionalGroup};
    remove.checks = {ScriptCheck::toInt(true)};
    remove.handler = groupRemove;

    ScriptSubCommand& show = c.subCommands[4];
    show.descriptors = {{"Group ID", "Integer"}};
    show.checks = {ScriptCheck::toInt(false)};
    show.handler = [](const QList<QVariant>& v) {
        return MainWindow::getInstance()->showGroup(replaceGroupID(v.at(0).toInt()));
    };
    return c;
}

ScriptCommand commandInfobox()
{
    const QStringList windowEntry = entry({"_Window ID", "Integer"});
    const ScriptCheck window = ScriptCheck::toInt(true);
    return {QStringLiteral("infobox"),
            {row("content", {windowEntry, entry({"Content", "String"})}, {window, ScriptCheck::toString(false)},
                 [](const QList<QVariant>& values) {
                     const QString text = values.at(1).toString();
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
                     const int side = entry({"right", "top", "left", "bottom"}).indexOf(values.at(1).toString());
                     return changeSelected(values.at(0), [side](ImageHandler* h) { h->setInfoPosition(side); });
                 }),
             row("show", {windowEntry, entry({"Visible", "false", "true"})}, {window, ScriptCheck::toBool(false)},
                 [](const QList<QVariant>& values) {
                     const bool show = values.at(1).toBool();
                     return changeSelected(values.at(0), [show](ImageHandler* h) {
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

// Every isoline starts black on white, as the settings window shows a new row.
QList<int> defaultIsolineColors(int count)
{
    QList<int> colors;
    for (int i = 0; i < count; ++i)
        colors << 0x000000 << 0xffffff;
    return colors;
}

bool isolineSet(const QList<QVariant>& values)
{
    QList<float> levels;
    for (const QVariant& value : values)
        levels.append(float(value.toDouble()));
    return changeSelected(QVariant(), [&levels](ImageHandler* h) {
        h->setIsolines(levels);
        h->setIsolineColors(defaultIsolineColors(levels.size()));
        h->repaintIsolines();
    });
}

bool isolineNorm(const QList<QVariant>& values)
{
    const int count = values.at(0).toInt();
    return changeSelected(QVariant(), [count](ImageHandler* h) {
        bool fixMax = false, fixMin = false;
        float max = 0, min = 0;
        int mode = 0;
        h->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
        QList<float> levels;
        for (int i = 1; i <= count; ++i)
            levels.append((max - min) / float(count + 1) * float(i) + min);
        h->setIsolines(levels);
        h->setIsolineColors(defaultIsolineColors(levels.size()));
        h->repaintIsolines();
    });
}

// The last pair given also colours the isolines beyond it.
bool isolineColor(const QList<QVariant>& values)
{
    const int pairs = values.size() / 2;
    if (pairs == 0)
        return true;
    return changeSelected(QVariant(), [&values, pairs](ImageHandler* h) {
        QList<int> colors = h->getIsolineColors();
        const int count = h->getIsolines().size();
        for (int i = 0; i < count; ++i) {
            const int pair = std::min(i, pairs - 1);
            while (colors.size() < 2 * i + 2)
                colors.append(0);
            colors[2 * i] = values.at(2 * pair).toInt();
            colors[2 * i + 1] = values.at(2 * pair + 1).toInt();
        }
        h->setIsolineColors(colors);
    });
}

bool isolineSource(const QList<QVariant>& values)
{
    const int windowId = replaceWindowID(values.at(0).toInt());
    ImageWidget* window = nullptr;
    for (ImageWidget* candidate : MainWindow::getInstance()->getAllMembers()) {
        if (candidate->getID() == windowId) {
            window = candidate;
            break;
        }
    }
    if (!window)
        return false;
    ImageHandler* h = window->getImageHandler();
    if (!h)
        return false;
    if (!given(values.at(1))) {
        h->setIsolineDataset(-1);
        h->repaintIsolines();
        window->resizeImageSlot();
        return true;
    }
    const int datasetId = replaceDatasetID(values.at(1).toInt());
    Dataset* source = nullptr;
    for (Dataset* dataset : Dataset::getAllDatasets()) {
        if (dataset->getDatasetId() == datasetId) {
            source = dataset;
            break;
        }
    }
    if (!source)
        return false;
    QList<Dataset*> datasets = h->getDatasets();
    int index = datasets.indexOf(source);
    if (index < 0) {
        index = datasets.size();
        datasets.append(source);
        h->setDatasets(datasets, false);
    }
    h->setIsolineDataset(index);
    QList<int> offsets = h->getTimestepMod();
    while (offsets.size() < datasets.size())
        offsets.append(0);
    h->setTimestepMod(offsets);
    h->repaintIsolines();
    window->resizeImageSlot();
    return true;
}

ScriptCommand commandIsoline()
{
    const QStringList flag = entry({"false", "true"});
    ScriptCommand c{QStringLiteral("isoline"), {}};

    ScriptSubCommand color = row("color", {entry({"__2Inner color", "0xRRGGBB"}), entry({"_Outer  color", "0xRRGGBB"})},
                                 {}, isolineColor);
    color.repeated = {ScriptCheck::toColor(false), ScriptCheck::toColor(false)};

    // The contour files are written by the isoline settings window, which has no home yet.
    ScriptSubCommand exportRow = row("export",
                                     {QStringList{QStringLiteral("All time steps")} + flag,
                                      QStringList{QStringLiteral("Complete dataset")} + flag,
                                      entry({"File name", ":String"})},
                                     {ScriptCheck::toBool(false), ScriptCheck::toBool(false), ScriptCheck::toString(false)},
                                     nullptr);

    // A count of 0 or less clears the isolines.
    ScriptSubCommand norm = row("norm", {entry({"Value count", "Integer"})},
                                {ScriptCheck::toInt(false).inRange(INT_MIN, isolineCountLimit)}, isolineNorm);

    ScriptSubCommand set = row("set", {entry({"__1Value", "Real value"})}, {}, isolineSet);
    set.repeated = {ScriptCheck::toDouble(false)};

    ScriptSubCommand source = row("source", {entry({"Window ID", "Integer"}), entry({"_Dataset ID", "Integer"})},
                                  {ScriptCheck::toInt(false), ScriptCheck::toInt(true)}, isolineSource);

    ScriptSubCommand timestep =
        row("timestep", {QStringList{QStringLiteral("Preserve")} + flag}, {ScriptCheck::toBool(false)},
            [](const QList<QVariant>& values) {
                const bool preserve = values.at(0).toBool();
                return changeSelected(QVariant(), [preserve](ImageHandler* h) { h->setIsolineHide(preserve); });
            });

    ScriptSubCommand transparency =
        row("transparency", {entry({"Transparency (%)", "Integer"})}, {ScriptCheck::toInt(false)},
            [](const QList<QVariant>& values) {
                const int percent = values.at(0).toInt();
                return changeSelected(QVariant(), [percent](ImageHandler* h) { h->setIsolineAlpha(percent); });
            });

    ScriptSubCommand width =
        row("width", {entry({"Width (pixel)", "Real value"})}, {ScriptCheck::toDouble(false)},
            [](const QList<QVariant>& values) {
                const double pixels = values.at(0).toDouble();
                return changeSelected(QVariant(), [pixels](ImageHandler* h) { h->setIsolineWidth(pixels); });
            });

    c.subCommands = {color, exportRow, norm, set, source, timestep, transparency, width};
    return c;
}

ScriptCommand commandLengthscale()
{
    const ScriptCheck window = ScriptCheck::toInt(true);
    return {QStringLiteral("lengthscale"),
            {row("length", {windowId3d, entry({"Length (µm/nm)", "Integer"}), entry({"_Nanometer"})},
                 {window, ScriptCheck::toInt(true), ScriptCheck::toBool(true)},
                 [](const QList<QVariant>& values) {
                     const bool fixed = given(values.at(1));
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
                     return changeSelected(values.at(0), [vertical](ImageHandler* h) { h->setLengthScale(true, vertical); });
                 }),
             row("show", {windowId3d, entry({"Visible", "false", "true"})}, {window, ScriptCheck::toBool(false)},
                 [](const QList<QVariant>& values) {
                     const bool show = values.at(1).toBool();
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

bool repeatImage(const QList<QVariant>& values, bool horizontal)
{
    const int amount = values.at(0).toInt();
    const bool mirror = values.at(1).type() == QVariant::Bool && values.at(1).toBool();
    for (ImageWidget* window : selectedWindows(0))
        window->getImageHandler()->setRepeat(amount, horizontal, mirror);
    return true;
}

ScriptCommand commandRepeat()
{
    const QList<QStringList> descriptors = {entry({"Amount", "1", "2", "3"}), entry({"_Mirrored", "false", "true"})};
    const QList<ScriptCheck> checks = {ScriptCheck::toInt(false).inRange(1, 3), ScriptCheck::toBool(true)};
    return {QStringLiteral("repeat"),
            {row("horizontal", descriptors, checks,
                 [](const QList<QVariant>& values) { return repeatImage(values, true); }),
             row("vertical", descriptors, checks,
                 [](const QList<QVariant>& values) { return repeatImage(values, false); })}};
}

enum class StepKind { First, Last, Next, Previous, Set };

bool changeSteps(const QList<QVariant>& values, StepKind kind)
{
    MainWindow* main = MainWindow::existingInstance();
    for (ImageWidget* window : selectedWindows(values.at(0))) {
        ImageHandler* handler = window->getImageHandler();
        Dataset* dataset = handler->getDataset();
        if (!dataset)
            continue;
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
        if (!handler->setTimestep(clampToInt(step)))
            return false;
        if (main)
            main->updateTime(dataset->getElementTimes().value(int(step)));
    }
    return true;
}

ScriptCommand commandTimestep()
{
    const QList<QStringList> window = {windowId3d};
    const QList<ScriptCheck> windowCheck = {ScriptCheck::toInt(true)};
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

// A copy of a window with two datasets as the vector components; any window of any group.
bool vectorShow(const QList<QVariant>& values)
{
    MainWindow* main = MainWindow::existingInstance();
    if (!main)
        return false;
    const int windowId = replaceWindowID(values.at(0).toInt());
    ImageWidget* source = nullptr;
    for (ImageWidget* window : main->getAllMembers()) {
        if (windowId != 0 && window->getID() == windowId && window->getImageHandler())
            source = window;
    }
    auto dataset = [](const QVariant& value) -> Dataset* {
        const int id = replaceDatasetID(value.toInt());
        for (Dataset* d : Dataset::getAllDatasets()) {
            if (d->getDatasetId() == id)
                return d;
        }
        return nullptr;
    };
    Dataset* horizontal = dataset(values.at(1));
    Dataset* vertical = dataset(values.at(2));
    if (!source || !horizontal || !vertical)
        return false;
    ImageWidget* copy = main->loadCopy(source, QStringLiteral("Vector on "));
    if (!copy || !copy->getImageHandler())
        return false;
    copy->getImageHandler()->setVectorX(horizontal);
    copy->getImageHandler()->setVectorZ(vertical);
    return true;
}

ScriptCommand commandVector()
{
    return {QStringLiteral("vector"),
            {row("color", {entry({"Color", "0xRRGGBB"})}, {ScriptCheck::toColor(false)},
                 [](const QList<QVariant>& values) {
                     const int color = values.at(0).toInt();
                     return changeSelected(0, [color](ImageHandler* h) { h->setVectorColor(color); });
                 }),
             row("cutoff", {entry({"Minimum value", "Real value"}), entry({"Maximum value", "Real value"})},
                 {ScriptCheck::toDouble(true), ScriptCheck::toDouble(true)},
                 [](const QList<QVariant>& values) {
                     const bool fixMin = given(values.at(0)), fixMax = given(values.at(1));
                     const float min = float(values.at(0).toDouble()), max = float(values.at(1).toDouble());
                     return changeSelected(
                         0, [=](ImageHandler* h) { h->setVectorFixed(fixMax, max, fixMin, min); });
                 }),
             row("grid", {entry({"Grid size (pixel)", "Integer"})}, {pixelSize()},
                 [](const QList<QVariant>& values) {
                     // The overlay cannot be drawn on boxes smaller than one pixel.
                     const int size = values.at(0).toInt();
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
                     const bool arrows = values.at(0).toString() == QLatin1String("arrows");
                     return changeSelected(0, [arrows](ImageHandler* h) { h->setVectorClassic(arrows); });
                 })}};
}

bool windowActive(const QList<QVariant>& v)
{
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

bool windowAdd(const QList<QVariant>& v)
{
    QStringList paths;
    for (const QVariant& value : v)
        paths.append(value.toString());
    const bool made = MainWindow::getInstance()->loadMdiFiles(paths);
    QThread::msleep(250);
    return made;
}

bool windowArrange(const QList<QVariant>& v)
{
    GroupWidget* group = MainWindow::getInstance()->getCurrentGroup();
    if (!group)
        return false;
    const QString mode = v.at(0).toString();
    const int count = isGiven(v.at(1)) ? v.at(1).toInt() : 0;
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
    QStringList result = words;
    if (words.size() == 3 && words.at(1) == QLatin1String("orientation")) {
        result[1] = QStringLiteral("*");
    } else if (words.size() == 4 && words.at(2) == QLatin1String("orientation")) {
        result.removeAt(2);
        *dropped = 2;
    }
    return result;
}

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

bool windowMainfit(const QList<QVariant>&)
{
    MainWindow* main = MainWindow::getInstance();
    GroupWidget* group = main->getCurrentGroup();
    if (!group)
        return false;
    QRect bounds;
    for (QMdiSubWindow* frame : group->subWindowList())
        bounds = bounds.united(frame->frameGeometry());
    const QSize size = main->size();
    const QSize area = group->size();
    main->setWindowState(main->windowState() & ~Qt::WindowMaximized);
    main->resize(size.width() + bounds.width() - area.width(), size.height() + bounds.height() - area.height());
    return true;
}

bool windowMove(const QList<QVariant>& v)
{
    ImageWidget* window = windowById(v.at(0));
    MdiSubWindow* frame = window ? subWindowOf(window) : nullptr;
    if (!frame)
        return false;
    // Positions count in the whole scrollable area.
    QPoint position(v.at(1).toInt(), v.at(2).toInt());
    if (QMdiArea* area = frame->mdiArea())
        position -= QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
    frame->move(position);
    return true;
}

bool windowOthers(const QList<QVariant>& v)
{
    const bool active = isGiven(v.at(1)) ? v.at(1).toBool() : true;
    const int id = replaceWindowID(v.at(0).toInt());
    for (ImageWidget* window : MainWindow::getInstance()->getGroupMembers(false, true, false)) {
        if (window->getID() != id)
            setActiveFlag(window, active);
    }
    return true;
}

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
    if (GroupWidget* group = MainWindow::getInstance()->getCurrentGroup())
        group->tileWindows(nullptr, order);
    return true;
}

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
    add.repeated = {ScriptCheck::toString(false)};
    add.handler = windowAdd;

    ScriptSubCommand& arrange = c.subCommands[2];
    arrange.descriptors = {
        {"Mode", "auto", "columns", "rows"}, {"_Count", "Integer"}, {"Orientation", "false", "true"}};
    arrange.checks = {ScriptCheck::toString(false, {"auto", "columns", "rows"}), ScriptCheck::toInt(true),
                      ScriptCheck::toBool(false)};
    arrange.handler = windowArrange;
    arrange.rewrite = arrangeRewrite;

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
        ImageWidget* window = windowById(v.at(0));
        // The group id is taken as written: no counting back from the newest.
        return window && MainWindow::getInstance()->setCurrentGroup(window, v.at(1).toInt(), false);
    };

    c.subCommands[7].handler = windowMainfit;

    ScriptSubCommand& move = c.subCommands[8];
    move.descriptors = {windowId, {"Horizontal position (pixel)", "Integer"}, {"Vertical position (pixel)", "Integer"}};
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
    size.handler = [](const QList<QVariant>& v) {
        GroupWidget* group = MainWindow::getInstance()->getCurrentGroup();
        if (group)
            group->fitWindows(v.at(0).toInt(), v.at(1).toInt());
        return group != nullptr;
    };

    ScriptSubCommand& tile = c.subCommands[13];
    tile.descriptors = {{"_Sorted", "false", "true"}, {"__1Window ID", "Integer"}};
    tile.checks = {ScriptCheck::toBool(true)};
    tile.repeated = {ScriptCheck::toInt(false)};
    tile.handler = windowTile;
    return c;
}

QList<ScriptCommand> makeTable()
{
    return {command3d(),
            commandAnchor(),
            commandColorscale(),
            commandContent(),
            commandEdx(),
            commandGroup(),
            commandInfobox(),
            commandIsoline(),
            commandLengthscale(),
            {QStringLiteral("quit"), {}},
            commandRepeat(),
            {QStringLiteral("reset"), {}},
            commandTimestep(),
            commandVector(),
            commandWindow()};
}

enum CommandNumber
{
    Quit = 9,
    Reset = 11,
};

const ScriptSubCommand* findSubCommand(const QString& cmd, const QString& sub)
{
    const int c = toEnum(cmd);
    if (c < 0)
        return nullptr;
    for (const ScriptSubCommand& s : ScriptInterpreter::table().at(c).subCommands) {
        if (s.word == sub)
            return &s;
    }
    return nullptr;
}

QVariant convert(const ScriptCheck& check, const QStringList& words, int index, bool* ok)
{
    switch (check.converter) {
    case ScriptCheck::Int:
        return toInt(words, index, check.starAllowed, ok);
    case ScriptCheck::Double:
        return toDouble(words, index, check.starAllowed, ok);
    case ScriptCheck::Color:
        return toColor(words, index, check.starAllowed, ok);
    case ScriptCheck::Bool:
        return toBool(words, index, check.starAllowed, ok);
    case ScriptCheck::String:
        return toString(words, index, check.starAllowed, check.keywords, ok);
    case ScriptCheck::List:
        return toList(words, index, check.starAllowed, ok, check.allAllowed);
    }
    *ok = false;
    return QString();
}

// Every non-empty word from position first on is surplus.
void reportSurplus(const QStringList& words, int first, QList<int>* errors)
{
    for (int i = std::max(first, 0); i < words.size(); ++i) {
        if (!words.at(i).isEmpty())
            errors->append(i);
    }
}

// The ids sorted ascending; -1 is the last, -2 the one before.
int relativeId(int id, QList<int> ids)
{
    if (id >= 0)
        return id;
    if (ids.size() < -static_cast<qint64>(id))
        return id;
    std::sort(ids.begin(), ids.end());
    return ids.at(ids.size() + id);
}

} // namespace

const QList<ScriptCommand>& ScriptInterpreter::table()
{
    static const QList<ScriptCommand> commandTable = makeTable();
    return commandTable;
}

QStringList ScriptInterpreter::commands()
{
    QStringList words;
    for (const ScriptCommand& c : table())
        words.append(c.word);
    return words;
}

int toEnum(const QString& word)
{
    return ScriptInterpreter::commands().indexOf(word);
}

QStringList ScriptInterpreter::args(const QString& cmd)
{
    const int c = toEnum(cmd);
    QStringList words;
    if (c < 0)
        return words;
    for (const ScriptSubCommand& s : table().at(c).subCommands)
        words.append(s.word);
    return words;
}

QList<QStringList> ScriptInterpreter::args(const QString& cmd, const QString& sub)
{
    const ScriptSubCommand* s = findSubCommand(cmd, sub);
    return s ? s->descriptors : QList<QStringList>();
}

// ---- words of a line ------------------------------------------------------------

QStringList ScriptInterpreter::split(const QString& line, bool stripQuotes, int cursor, int* wordIndex,
                                     int* charInWord)
{
    if (line.startsWith(QLatin1Char('#')))
        return {line};

    QStringList result;
    QString word;
    bool quoted = false;
    // A pair of quotes with nothing between them is an empty word, so that emptied text is kept.
    bool hadQuote = false;
    int index = 0;
    int chars = 0;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        const bool beforeCursor = i < cursor;
        if (c == QLatin1Char(' ') && !quoted) {
            if (!word.isEmpty() || hadQuote) {
                result.append(word.isNull() ? QString(QLatin1String("")) : word);
                word.clear();
                hadQuote = false;
                if (beforeCursor) {
                    ++index;
                    chars = 0;
                }
            }
            continue;
        }
        if (c == QLatin1Char('"')) {
            quoted = !quoted;
            hadQuote = true;
            if (stripQuotes)
                continue;
        }
        word.append(c);
        if (beforeCursor)
            ++chars;
    }
    if (!word.isEmpty() || hadQuote)
        result.append(word.isNull() ? QString(QLatin1String("")) : word);
    if (wordIndex)
        *wordIndex = index;
    if (charInWord)
        *charInWord = chars;
    return result;
}

// ---- converters -----------------------------------------------------------------

namespace {

// The steps every converter shares: a missing argument and the star. True when done.
bool commonCases(const QStringList& words, int index, bool starAllowed, bool* ok, QVariant* result)
{
    *ok = true;
    if (index < 0 || index >= words.size()) {
        *ok = starAllowed;
        *result = starAllowed ? QStringLiteral("*") : QString();
        return true;
    }
    const QString& arg = words.at(index);
    if (starAllowed && arg == QLatin1String("*")) {
        *result = arg;
        return true;
    }
    if (arg.isEmpty()) {
        *ok = false;
        *result = QString();
        return true;
    }
    return false;
}

bool isHexDigit(QChar c)
{
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isNumberList(const QString& text)
{
    QString pieces = text;
    for (QChar& c : pieces) {
        if (c == QLatin1Char('-'))
            c = QLatin1Char(',');
        else if (c != QLatin1Char(',') && (c < QLatin1Char('0') || c > QLatin1Char('9')))
            return false;
    }
    // Empty pieces are leading, trailing or doubled separators.
    for (const QString& piece : pieces.split(QLatin1Char(','), Qt::KeepEmptyParts)) {
        bool ok = false;
        piece.toInt(&ok, 10);
        if (!ok)
            return false;
    }
    return true;
}

} // namespace

QVariant toInt(const QStringList& words, int index, bool starAllowed, bool* ok)
{
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    return words.at(index).toInt(ok, 10);
}

QVariant toDouble(const QStringList& words, int index, bool starAllowed, bool* ok)
{
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    return words.at(index).toDouble(ok);
}

QVariant toColor(const QStringList& words, int index, bool starAllowed, bool* ok)
{
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    const QString& arg = words.at(index);
    const QString digits = arg.mid(2);
    // Only hex digits after the prefix: a sign or a second "0x" is no colour.
    *ok = arg.startsWith(QLatin1String("0x")) && !digits.isEmpty() &&
          std::all_of(digits.cbegin(), digits.cend(), isHexDigit);
    if (*ok) {
        const qlonglong value = digits.toLongLong(ok, 16);
        *ok = *ok && value >= 0 && value < 0x1000000;
        if (*ok)
            return static_cast<int>(value);
    }
    return arg;
}

QVariant toBool(const QStringList& words, int index, bool starAllowed, bool* ok)
{
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    const QString& arg = words.at(index);
    if (arg == QLatin1String("true"))
        return true;
    if (arg == QLatin1String("false"))
        return false;
    *ok = false;
    return arg;
}

QVariant toList(const QStringList& words, int index, bool starAllowed, bool* ok, bool allAllowed)
{
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    const QString& arg = words.at(index);
    *ok = arg == QLatin1String("cur") || (allAllowed && arg == QLatin1String("all")) || isNumberList(arg);
    return arg;
}

QVariant toString(const QStringList& words, int index, bool starAllowed, const QStringList& allowed, bool* ok)
{
    // Free text may be empty: a line holds it as "".
    if (allowed.isEmpty() && index >= 0 && index < words.size() && words.at(index).isEmpty()) {
        *ok = true;
        return QString(QLatin1String(""));
    }
    QVariant result;
    if (commonCases(words, index, starAllowed, ok, &result))
        return result;
    const QString& arg = words.at(index);
    *ok = allowed.isEmpty() || allowed.contains(arg);
    return arg;
}

// ---- relative ids ---------------------------------------------------------------

int replaceWindowID(int id)
{
    QList<int> ids;
    // Without a main window there is no window to count back from.
    if (id < 0 && MainWindow::existingInstance()) {
        for (ImageWidget* window : MainWindow::existingInstance()->getAllMembers())
            ids.append(window->getID());
    }
    return relativeId(id, ids);
}

int replaceDatasetID(int id)
{
    QList<int> ids;
    if (id < 0) {
        for (Dataset* dataset : Dataset::getAllDatasets())
            ids.append(dataset->getDatasetId());
    }
    return relativeId(id, ids);
}

int replaceGroupID(int id)
{
    QList<int> ids;
    if (id < 0 && MainWindow::existingInstance()) {
        for (GroupWidget* group : MainWindow::existingInstance()->getAllGroups(QString()))
            ids.append(group->getGroupId());
    }
    return relativeId(id, ids);
}

int replaceAnchorID(int id, const QList<ImageWidget*>& windows)
{
    QList<int> ids;
    if (id < 0) {
        for (ImageWidget* window : windows) {
            for (const Anchor* anchor : *window->getAnchors())
                ids.append(anchor->id);
        }
    }
    return relativeId(id, ids);
}

// ---- checking and running -------------------------------------------------------

QList<QVariant> ScriptInterpreter::build(const QString& cmd, const QString& sub, const QStringList& words,
                                         QList<int>* errors)
{
    errors->clear();
    QList<QVariant> values;
    const int c = toEnum(cmd);
    if (c < 0)
        return values;
    if (c == Quit || c == Reset) {
        reportSurplus(words, 0, errors);
        return values;
    }
    const ScriptSubCommand* row = findSubCommand(cmd, sub);
    if (!row) {
        reportSurplus(words, 0, errors);
        return values;
    }
    return checkArguments(*row, words, errors);
}

QList<QVariant> ScriptInterpreter::checkArguments(const ScriptSubCommand& row, const QStringList& words,
                                                  QList<int>* errors)
{
    if (row.rewrite) {
        ScriptSubCommand plain = row;
        plain.rewrite = nullptr;
        int dropped = -1;
        const QList<QVariant> values = checkArguments(plain, row.rewrite(words, &dropped), errors);
        // Positions are reported in the words as written.
        for (int& position : *errors) {
            if (dropped >= 0 && position >= dropped)
                ++position;
        }
        return values;
    }
    errors->clear();
    QList<QVariant> values;
    int position = -1;
    auto check = [&](const ScriptCheck& argument) {
        ++position;
        bool ok = true;
        const QVariant value = convert(argument, words, position, &ok);
        if (ok && argument.ranged && value.type() == QVariant::Int &&
            (value.toInt() < argument.minimum || value.toInt() > argument.maximum))
            ok = false;
        values.append(value);
        if (!ok)
            errors->append(position);
    };
    for (const ScriptCheck& argument : row.checks)
        check(argument);
    if (!row.repeated.isEmpty()) {
        for (int repeats = 0; position + 1 < words.size() && (row.maxRepeats < 0 || repeats < row.maxRepeats);
             ++repeats) {
            for (const ScriptCheck& argument : row.repeated)
                check(argument);
        }
    }
    reportSurplus(words, position + 1, errors);
    return values;
}

QList<int> ScriptInterpreter::test(const QString& cmd, const QString& sub, const QStringList& words)
{
    // The words are checked as split gives them: an empty one is an emptied text.
    QList<int> errors;
    build(cmd, sub, words, &errors);
    return errors;
}

bool ScriptInterpreter::replays(const QString& line)
{
    const QStringList words = split(line, true);
    return !words.isEmpty() && toEnum(words.at(0)) >= 0 && test(words.at(0), words.value(1), words.mid(2)).isEmpty();
}

QString ScriptInterpreter::recordLine(const QStringList& words)
{
    QStringList quoted;
    bool breaks = false;
    for (const QString& word : words) {
        breaks = breaks || word.contains(QLatin1Char('\n')) || word.contains(QLatin1Char('\r'));
        quoted << (word.isEmpty() || word.contains(QLatin1Char(' ')) ? QLatin1Char('"') + word + QLatin1Char('"')
                                                                      : word);
    }
    QString line = quoted.join(QLatin1Char(' '));
    if (!breaks && split(line, true) == words && replays(line))
        return line;
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QLatin1Char('#') + line;
}

bool ScriptInterpreter::exec(const QString& cmd, const QString& sub, const QStringList& words)
{
    // A run started while a command waits in a message box would wait for itself: refuse it.
    std::unique_lock<QMutex> guard(execLock, std::try_to_lock);
    if (!guard.owns_lock())
        return false;

    if (cmd.startsWith(QLatin1Char('#')))
        return true;

    QList<int> errors;
    const QList<QVariant> values = build(cmd, sub, words, &errors);
    if (!errors.isEmpty())
        return false;

    const int c = toEnum(cmd);
    if (c < 0 || c > 14)
        return false;
    if (c == Quit) {
        MainWindow::getInstance()->quitGUI();
        return false;
    }
    if (c == Reset) {
        MainWindow::getInstance()->reset();
        return true;
    }
    const ScriptSubCommand* row = findSubCommand(cmd, sub);
    if (!row || !row->handler)
        return false;
    return row->handler(values);
}
