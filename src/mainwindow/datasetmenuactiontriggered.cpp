/*
 * Turns the number of a menu entry into a change to the current group's windows and, for many
 * entries, a script line that records it. Each QAction has its own dispatcher object holding the
 * id, and triggered offers that id to the tool hooks first, then tests the id ranges, then the
 * single ids. The usual path takes the windows from targets, changes their image handlers through
 * apply, and lays the windows out again. Entries that toggle something work out their script line
 * before the change, because it depends on the old state.
 */
#include "datasetmenuactiontriggered.h"

#include "gridwidget.h"
#include "groupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "scripthost.h"
#include "scriptrecorder.h"
#include "toolhooks.h"

#include <QAction>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QSplitter>
#include <QTimer>

#include <algorithm>
#include <cfloat>
#include <functional>

namespace {

void logLine(const QString& line)
{
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(line);
}

QString truth(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The grouped windows of the current group; without those that show no image when asked.
QList<ImageWidget*> targets(bool skipNoImage)
{
    return MainWindow::getInstance()->getGroupMembers(skipNoImage, false, false);
}

// Windows without a handler are passed over. relayout is false for a change that needs no new
// layout, as with the colour map.
void apply(const QList<ImageWidget*>& windows, const std::function<void(ImageHandler*)>& change, bool relayout)
{
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window->getImageHandler();
        if (!handler)
            continue;
        change(handler);
        if (relayout)
            window->resizeImageSlot();
    }
}

// The index is the position code given to the image handler, for the colour scale (ids 13 to 16)
// as well as the info box (ids 41 to 44): id 15 gives 15 - 13 = 2, "left". Code 4 has no name
// here, as it means hidden.
const char* const sideNames[] = {"right", "top", "left", "bottom"};

// The first three fields go to setRepeat as they are, and log is the matching script command, so
// the two must agree within each row.
struct Repetition
{
    int count;
    bool horizontal;
    bool mirrored;
    const char* log;
};

// Ids 23 to 32 in order.
const Repetition repetitions[] = {
    {1, true, false, "repeat horizontal 1"},      {2, true, false, "repeat horizontal 2"},
    {3, true, false, "repeat horizontal 3"},      {2, true, true, "repeat horizontal 2 true"},
    {3, true, true, "repeat horizontal 3 true"},  {1, false, false, "repeat vertical 1"},
    {2, false, false, "repeat vertical 2"},       {3, false, false, "repeat vertical 3"},
    {2, false, true, "repeat vertical 2 true"},   {3, false, true, "repeat vertical 3 true"},
};

} // namespace

DatasetMenuActionTriggered::DatasetMenuActionTriggered(int id, QObject* parent)
    : QObject(parent),
      id(id)
{
}

DatasetMenuActionTriggered* DatasetMenuActionTriggered::attach(QAction* action, int id)
{
    // The action is the parent, so the dispatcher is deleted with it and the caller need not keep
    // the result.
    auto* dispatcher = new DatasetMenuActionTriggered(id, action);
    connect(action, &QAction::triggered, dispatcher, &DatasetMenuActionTriggered::triggered);
    return dispatcher;
}

QString DatasetMenuActionTriggered::windowArgument(const QList<ImageWidget*>& windows)
{
    if (windows.size() == 1)
        return QString::number(windows.first()->getID());
    return QStringLiteral("*");
}

// Each stage ends the call once it has handled the id, so an entry taken by a hook does not reach
// the code below. The ranges do not overlap, and an id that nothing handles has no effect.
void DatasetMenuActionTriggered::triggered()
{
    MainWindow* main = MainWindow::getInstance();

    // Entries whose windows live in the upper layers.
    if (ToolHooks::run(ToolHooks::action(id)))
        return;

    // For these entries the id is also the number of the colour map, both in getColorMap and in
    // the logged command.
    if ((id >= 1 && id <= 11) || id == 94) {
        const QList<ImageWidget*> windows = targets(false);
        // Each window owns its map.
        apply(windows, [this](ImageHandler* h) { h->setColorMap(ImageHandler::getColorMap(id)); }, false);
        logLine(QStringLiteral("colorscale color %1 %2").arg(windowArgument(windows)).arg(id));
        return;
    }
    if (id >= 13 && id <= 16) {
        const QList<ImageWidget*> windows = targets(true);
        logLine(QStringLiteral("colorscale position %1 %2")
                    .arg(windowArgument(windows), QLatin1String(sideNames[id - 13])));
        apply(windows, [this](ImageHandler* h) { h->setColorScalePosition(id - 13); }, true);
        return;
    }
    if (id >= 23 && id <= 32) {
        // Rows follow the ids without gaps: id 27 gives row 4, three times horizontally and
        // mirrored. A new row in the middle would shift all ids after it.
        const Repetition& r = repetitions[id - 23];
        const QList<ImageWidget*> windows = targets(false);
        for (ImageWidget* window : windows) {
            ImageHandler* handler = window->getImageHandler();
            if (!handler)
                continue;
            handler->setRepeat(r.count, r.horizontal, r.mirrored);
            window->resizeImageSlot();
        }
        logLine(QLatin1String(r.log));
        return;
    }
    if (id >= 70 && id <= 80) {
        // 0 is the start-up script, 1 to 10 the custom scripts; their own lines log themselves.
        ScriptHost::instance().runDefaultScript(id - 70, false);
        return;
    }
    if (id >= 41 && id <= 44) {
        const QList<ImageWidget*> windows = targets(true);
        logLine(QStringLiteral("infobox position * %1").arg(QLatin1String(sideNames[id - 41])));
        apply(windows, [this](ImageHandler* h) { h->setInfoPosition(id - 41); }, true);
        return;
    }

    switch (id) {
    case 17: {
        // Setting position 4 toggles the scale. The line is therefore built first: a first window
        // at 4 is hidden now and will be shown, so "true" is logged. That one window speaks for
        // the whole group in the log.
        const QList<ImageWidget*> windows = targets(true);
        if (!windows.isEmpty())
            logLine(QStringLiteral("colorscale show %1 %2")
                        .arg(windowArgument(windows),
                             truth(windows.first()->getImageHandler()->getColorScalePosition() == 4)));
        apply(windows, [](ImageHandler* h) { h->setColorScalePosition(4); }, true);
        break;
    }
    case 18:
        independentColorScale();
        break;
    case 20:
    case 21: {
        const bool vertical = id == 21;
        apply(targets(false), [vertical](ImageHandler* h) { h->setLengthScale(true, vertical); }, true);
        logLine(vertical ? QStringLiteral("lengthscale position * vertical")
                         : QStringLiteral("lengthscale position * horizontal"));
        break;
    }
    case 22: {
        // The logged value is the opposite of the first window's present state, so it has to be
        // read before apply changes it.
        const QList<ImageWidget*> windows = targets(false);
        if (!windows.isEmpty())
            logLine(QStringLiteral("lengthscale show * %1")
                        .arg(truth(!windows.first()->getImageHandler()->getLengthScaleActive())));
        apply(windows, [](ImageHandler* h) { h->setLengthScale(false, false); }, true);
        break;
    }
    case 37: {
        // The list is complete before the first copy is made, so the copies are not copied in
        // turn.
        for (ImageWidget* window : targets(true))
            main->loadCopy(window, QString());
        // Tiling runs later from the event loop, when the new windows have had time to appear.
        QTimer::singleShot(500, main, &MainWindow::tileWindowsSlot);
        logLine(QStringLiteral("window duplicate"));
        break;
    }
    case 45: {
        // Same scheme as for the colour scale in case 17: 4 toggles the box, and the line is built
        // from the state before.
        const QList<ImageWidget*> windows = targets(true);
        if (!windows.isEmpty())
            logLine(QStringLiteral("infobox show * %1")
                        .arg(truth(windows.first()->getImageHandler()->getInfoPosition() == 4)));
        apply(windows, [](ImageHandler* h) { h->setInfoPosition(4); }, true);
        break;
    }
    case 47: {
        const QList<ImageWidget*> windows = targets(false);
        apply(windows, [](ImageHandler* h) { h->flipColorScale(); }, true);
        logLine(QStringLiteral("colorscale flip %1").arg(windowArgument(windows)));
        break;
    }
    case 48: {
        const QList<ImageWidget*> windows = targets(false);
        if (!windows.isEmpty())
            logLine(QStringLiteral("infobox icon * %1").arg(truth(!windows.first()->getImageHandler()->getIcon())));
        // Every window toggles its own flag; mixed flags stay mixed.
        apply(windows, [](ImageHandler* h) { h->setIcon(!h->getIcon()); }, true);
        break;
    }
    case 51:
        main->showAbout();
        break;
    case 59:
        // Called for its effect on the group; the returned object is not needed here.
        if (GroupWidget* group = main->getCurrentGroup())
            GridWidget::getInstance(group);
        break;
    case 69:
        ScriptHost::instance().openScriptSettings();
        break;
    case 83:
        fitMainWindow();
        break;
    case 84:
        main->getTabSplitter()->setOrientation(Qt::Horizontal);
        break;
    case 85:
        main->getTabSplitter()->setOrientation(Qt::Vertical);
        break;
    case 93: {
        const QList<ImageWidget*> windows = targets(false);
        apply(windows, [](ImageHandler* h) { h->switchColorScaleLabelAlignement(); }, true);
        // No command sets the orientation, so the line is kept as a comment.
        logLine(QStringLiteral("#colorscaleLabel switched %1").arg(windowArgument(windows)));
        break;
    }
    default:
        break;
    }
}

void DatasetMenuActionTriggered::independentColorScale()
{
    const QList<ImageWidget*> windows = targets(false);
    const QString w = windowArgument(windows);
    // The helper writes no script line itself, so the command is logged here, once.
    makeIndependentColorScale(windows);
    logLine(QStringLiteral("colorscale position %1 independent").arg(w));
}

// Replaces the windows' own colour scales by one shared scale in a window of its own. It changes
// the scales, copies one window, strips the copy down to its scale, and then fixes one common
// range for all of them so that a colour means the same value everywhere.
void DatasetMenuActionTriggered::makeIndependentColorScale(const QList<ImageWidget*>& windows)
{
    MainWindow* main = MainWindow::getInstance();
    for (ImageWidget* window : windows) {
        if (ImageHandler* handler = window->getImageHandler()) {
            handler->setColorScalePosition(4);
            window->resizeImageSlot();
        }
    }
    // Reads the group anew after the layout changes and keeps the windows that still belong to it.
    // Those that have left are only compared by pointer, not used.
    QList<ImageWidget*> again;
    for (ImageWidget* window : targets(false))
        if (windows.contains(window))
            again.append(window);
    if (!windows.isEmpty() && !again.isEmpty() && again.first()->getImageHandler()) {
        ImageWidget* copy = main->loadCopy(again.first(), QString());
        copy->setWindowName(QStringLiteral("Color scale"));
        auto* frame = qobject_cast<MdiSubWindow*>(copy->parentWidget());
        if (frame)
            frame->setMinimumSize(20, 20);
        ImageHandler* handler = copy->getImageHandler();
        handler->setNoImage();
        // Position 0 puts the copy's scale on the right. The info box below gets 4 only if it is
        // not at 4 yet, because the same code would bring a hidden box back.
        handler->setColorScalePosition(0);
        // The copy took over the first window's box, which may already be hidden.
        if (handler->getInfoPosition() != 4)
            handler->setInfoPosition(4);
        if (frame)
            frame->setTitle();
        // The ranges the windows show, whatever ends the users fixed, whether or not they have painted, in
        // the views they keep: the copy's place in the group may have given them other sizes.
        for (ImageWidget* window : again)
            window->resizeImageSlot();
        // The limits start reversed, so the first range found replaces both. Ranges of 2 to 8 and
        // -1 to 5 give a low of -1 and a high of 8.
        float low = FLT_MAX;
        float high = -FLT_MAX;
        int mode = 0;
        for (ImageWidget* window : again) {
            ImageHandler* h = window->getImageHandler();
            if (!h)
                continue;
            bool maxFixed = false;
            bool minFixed = false;
            float max = 0;
            float min = 0;
            // Only mode is kept from this call, and the last window with a handler decides it; min
            // and max are overwritten by shownRange. A window that has no range to show does not
            // widen the common one.
            h->getFixedColorRange(&maxFixed, &max, &minFixed, &min, &mode);
            if (!h->shownRange(&min, &max))
                continue;
            low = std::min(low, min);
            high = std::max(high, max);
        }
        // Both ends are fixed, so a window no longer follows the range of its own data.
        for (ImageWidget* window : again)
            if (ImageHandler* h = window->getImageHandler())
                h->setFixedColorRange(true, high, true, low, mode);
        handler->setFixedColorRange(true, high, true, low, mode);
        copy->resizeImageSlot();
    }
}

void DatasetMenuActionTriggered::fitMainWindow()
{
    MainWindow* main = MainWindow::getInstance();
    GroupWidget* group = main->getCurrentGroup();
    if (!group)
        return;
    const QList<QMdiSubWindow*> frames = group->subWindowList(QMdiArea::CreationOrder);
    // Uniting with the empty starting rectangle gives the first frame's rectangle, so no special
    // case is needed for it.
    QRect united;
    for (QMdiSubWindow* frame : frames)
        united = united.united(frame->frameGeometry());
    // Done before the geometry is read and the size is set, since a maximised window does not keep
    // a size of its own.
    main->setWindowState(main->windowState() & ~Qt::WindowMaximized);
    const QRect outer = main->geometry();
    const QRect area = group->geometry();
    // The difference between outer and area is the room taken by everything around the group, and
    // it is added to the size of the frames. With a main window of 1200 x 900, a group of 1000 x
    // 700 and frames covering 600 x 400, the new size is 800 x 600.
    main->resize(united.width() + outer.width() - area.width(), united.height() + outer.height() - area.height());
    const int left = united.left() + group->horizontalScrollBar()->value();
    const int top = united.top() + group->verticalScrollBar()->value();
    // All frames move by the same offset, so their arrangement stays as it was. In an unscrolled
    // group, frames at x 40 and 340 go to 0 and 300.
    for (QMdiSubWindow* frame : frames)
        frame->move(frame->x() - left, frame->y() - top);
    logLine(QStringLiteral("window mainfit"));
}
