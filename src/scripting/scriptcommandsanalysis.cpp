// The commands of the analysis tools: EDX points and isolines.

#include "scriptcommands.h"

#include "dataset.h"
#include "globals.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mousepointer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>

namespace ScriptCommands {

// ---- edx ------------------------------------------------------------------------

namespace {

// Switches to point placement as the tool bar does, but only when it is not current: the
// switch again would clear every window's points, so that the one line recorded per linked
// window could never set more than the last window's points.
void activatePointMode()
{
    if (Globals::getDrawMode() != Globals::PlacePoints)
        MousePointer::getInstance()->getPointsAction()->trigger();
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
            window->addEdxPoint(cell[0], cell[1], cell[2]);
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
        // Counts from a file reach the largest int, and a grid without cells bounds none of
        // its other two: a limit past 64 bits is above every cell number.
        const qint64 layersY = counts[1] < 2 ? counts[1] : qint64(counts[1]) + 2;
        qint64 limit = 0;
        if (__builtin_mul_overflow((qint64(counts[0]) + 2) * layersY, qint64(counts[2]) + 2, &limit))
            limit = std::numeric_limits<qint64>::max();
        for (int i = 1; i < values.size(); ++i) {
            const int cell = values.at(i).toInt();
            if (cell <= 0 || cell >= limit)
                return false;
            int xyz[3] = {0, 0, 0};
            ImageHandler::cellPointer(cell, &xyz[0], &xyz[1], &xyz[2], counts);
            // A boundary cell lands on the nearest data cell, shown where the image shows that
            // cell first: copy 0 of a mirrored, repeated axis is the mirrored one.
            int repeat[3];
            bool mirror[3];
            window->getImageHandler()->getRepeat(repeat);
            window->getImageHandler()->getMirror(mirror);
            for (int axis = 0; axis < 3; ++axis) {
                xyz[axis] = std::clamp(xyz[axis], 0, std::max(0, counts[axis] - 1));
                if (mirror[axis] && repeat[axis] >= 2)
                    xyz[axis] = counts[axis] - 1 - xyz[axis];
            }
            window->addEdxPoint(xyz[0], xyz[1], xyz[2]);
        }
        return true;
    });
}

} // namespace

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

    // Curves, their tables and the default lines come from the analysis windows, which
    // install the code of these three.
    ScriptSubCommand exportRow =
        row("export",
            {QStringList{QStringLiteral("Mode")} + modes, entry({"File name", ":String"}),
             entry({"_Time step (from)", "cur", "Integer"}), entry({"_Time step to", "cur", "Integer"}),
             entry({"_Filter value", "Real value"}), entry({"_Search value", "Real value"})},
            {ScriptCheck::toString(false, modes), ScriptCheck::toString(false), ScriptCheck::toList(true, false),
             ScriptCheck::toList(true, false), ScriptCheck::toDouble(true), ScriptCheck::toDouble(true)},
            nullptr);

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

// ---- isoline --------------------------------------------------------------------

namespace {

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
    bool ok = true;
    changeSelected(QVariant(), [count, &ok](ImageHandler* h) {
        // Over the range the window shows, whatever ends the user fixed, whether or not it has painted.
        float min, max;
        if (!h->shownRange(&min, &max)) {
            ok = false;
            return;
        }
        QList<float> levels;
        for (int i = 1; i <= count; ++i)
            levels.append((max - min) / float(count + 1) * float(i) + min);
        h->setIsolines(levels);
        h->setIsolineColors(defaultIsolineColors(levels.size()));
        h->repaintIsolines();
    });
    return ok;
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
    Dataset* source = shownDatasetById(values.at(1).toInt());
    if (!source)
        return false;
    QList<Dataset*> datasets = h->getDatasets();
    int index = datasets.indexOf(source);
    if (index < 0) {
        // The formula binds no further dataset.
        if (datasets.size() >= ImageHandler::maxOperands)
            return false;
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

} // namespace

ScriptCommand commandIsoline()
{
    const QStringList flag = entry({"false", "true"});
    ScriptCommand c{QStringLiteral("isoline"), {}};

    ScriptSubCommand color = row("color", {entry({"__2Inner color", "0xRRGGBB"}), entry({"_Outer  color", "0xRRGGBB"})},
                                 {}, isolineColor);
    color.repeated = {ScriptCheck::toColor(false), ScriptCheck::toColor(false)};

    // The contour files are written by the isoline settings window, whose layer installs the code.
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
    set.repeated = {floatValue(false)};
    set.maxRepeats = isolineCountLimit;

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
        row("width", {entry({"Width (pixel)", "Real value"})},
            {ScriptCheck::toDouble(false).within(-DBL_MAX, isolineWidthLimit)},
            [](const QList<QVariant>& values) {
                const double pixels = values.at(0).toDouble();
                // Qt draws a pen of width 0 or less as a hairline, and NaN not at all.
                if (!(pixels > 0) || !std::isfinite(pixels))
                    return false;
                return changeSelected(QVariant(), [pixels](ImageHandler* h) { h->setIsolineWidth(pixels); });
            });

    c.subCommands = {color, exportRow, norm, set, source, timestep, transparency, width};
    return c;
}

} // namespace ScriptCommands
