// Helpers and table parts shared by the command families of the script interpreter.

#ifndef SCRIPTCOMMANDS_H
#define SCRIPTCOMMANDS_H

#include "scriptinterpreter.h"

#include "dataset.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"

#include <QList>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <initializer_list>

namespace ScriptCommands {

// One command each, for the table in command-number order.
ScriptCommand command3d();
ScriptCommand commandAnchor();
ScriptCommand commandColorscale();
ScriptCommand commandContent();
ScriptCommand commandEdx();
ScriptCommand commandGroup();
ScriptCommand commandInfobox();
ScriptCommand commandIsoline();
ScriptCommand commandLengthscale();
ScriptCommand commandRepeat();
ScriptCommand commandTimestep();
ScriptCommand commandVector();
ScriptCommand commandWindow();

inline const QStringList windowId3d = {QStringLiteral("Window ID"), QStringLiteral("Integer"), QStringLiteral("*")};

// What one line may ask for. Cell numbers stay far enough from the int range that adding
// a region's extent or scaling to pixels cannot overflow.
constexpr int cellLimit = 1 << 24;
constexpr int windowPositionLimit = 100000;
constexpr int windowSizeLimit = 4096;
constexpr int isolineCountLimit = 10000;
// The counts the tile-arrangement dialog offers.
constexpr int gridCountLimit = 100;
// The thickest isoline the isoline settings window offers, in pixels.
constexpr double isolineWidthLimit = 20;

// A value the windows keep as a float.
inline ScriptCheck floatValue(bool star)
{
    return ScriptCheck::toDouble(star).within(-double(FLT_MAX), double(FLT_MAX));
}

inline ScriptCheck cellNumber(bool star)
{
    return ScriptCheck::toInt(star).inRange(-cellLimit, cellLimit);
}

// The thickness of a band or grid in pixels; a window is no larger.
inline ScriptCheck pixelSize()
{
    return ScriptCheck::toInt(false).inRange(0, windowSizeLimit);
}

inline ScriptSubCommand sub(const QString& word)
{
    ScriptSubCommand s;
    s.word = word;
    return s;
}

inline QList<ScriptSubCommand> subs(const QStringList& words)
{
    QList<ScriptSubCommand> result;
    for (const QString& word : words)
        result.append(sub(word));
    return result;
}

// ---- rows of the table and the windows an argument selects ----------------------

inline QStringList entry(std::initializer_list<const char*> texts)
{
    QStringList result;
    for (const char* text : texts)
        result.append(QString::fromUtf8(text));
    return result;
}

inline ScriptSubCommand row(const char* word, const QList<QStringList>& descriptors, const QList<ScriptCheck>& checks,
                            ScriptHandler handler)
{
    ScriptSubCommand s = sub(QString::fromLatin1(word));
    s.descriptors = descriptors;
    s.checks = checks;
    s.handler = handler;
    return s;
}

// A value that was given as a number, not left out or written as the star.
inline bool given(const QVariant& value)
{
    return value.type() == QVariant::Int || value.type() == QVariant::Double;
}

// Arguments are read within the 32-bit range, so "N - 1" and "-N" need a wider type.
inline int clampToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN, INT_MAX));
}

inline QList<ImageWidget*> activeWindows()
{
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(false, false, false) : QList<ImageWidget*>();
}

// The active windows of the current group that a window argument selects: every one for 0,
// the star or a left-out argument, else the one with that id.
inline QList<ImageWidget*> selectedWindows(const QVariant& argument)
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

// ---- shared by the window, group and content commands ---------------------------

// These commands tell an id from a left-out one by the value's kind: "*" is no id, 0 is one.
inline bool isGiven(const QVariant& value)
{
    return value.type() != QVariant::String || value.toString() != QLatin1String("*");
}

// Any open window of any group, active or not.
inline ImageWidget* windowById(const QVariant& value)
{
    const int id = replaceWindowID(value.toInt());
    for (ImageWidget* window : MainWindow::getInstance()->getAllMembers()) {
        if (window->getID() == id)
            return window;
    }
    return nullptr;
}

// The datasets that open windows show, each once. A dataset that outlives its windows for a
// while (a loader or a graph still holds it) is not one a line can name.
inline QList<Dataset*> shownDatasets()
{
    QList<Dataset*> shown;
    if (MainWindow* main = MainWindow::existingInstance()) {
        for (ImageWidget* window : main->getAllMembers()) {
            if (!window->getImageHandler())
                continue;
            for (Dataset* dataset : window->getImageHandler()->getDatasets())
                if (dataset && !shown.contains(dataset))
                    shown.append(dataset);
        }
    }
    return shown;
}

// The shown dataset a line names by id, relative ids included; null when none has it.
inline Dataset* shownDatasetById(int id)
{
    const int wanted = replaceDatasetID(id);
    for (Dataset* dataset : shownDatasets())
        if (dataset->getDatasetId() == wanted)
            return dataset;
    return nullptr;
}

inline QList<ImageWidget*> activeMembers()
{
    return MainWindow::getInstance()->getGroupMembers(false, false, false);
}

inline MdiSubWindow* subWindowOf(ImageWidget* window)
{
    return qobject_cast<MdiSubWindow*>(window->parentWidget());
}

} // namespace ScriptCommands

#endif // SCRIPTCOMMANDS_H
