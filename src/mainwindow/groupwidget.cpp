/*
 * Arranges the frames of one window group and handles the group's menu, activation and closing.
 * The layout rests on two shared values: cellSize, and cells, which maps each docked frame to its
 * column and row. tileWindows rebuilds both, tryDock docks or floats a single dragged frame, and
 * setWinSize moves the docked frames to a new cell size. A new frame enters through addSubWindow,
 * which tiles at once. Menu choices and closing are passed to the main window, which moves windows
 * between groups and removes the group.
 */
#include "groupwidget.h"

#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "messagebox.h"
#include "scriptrecorder.h"

#include <QAction>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCursor>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>

int GroupWidget::nextGroupId = 1;
QMutex GroupWidget::groupIdMutex;

namespace {

// Name of the dynamic property by which handleContextMenuChoice tells the entries apart,
// independent of their visible text.
const char* const entryKind = "kind";

// False also for a frame that has no image widget yet or whose widget has no handler, so callers
// may use both pointers after a true result.
bool hasImage(MdiSubWindow* frame)
{
    ImageWidget* window = frame->getImageWidget();
    ImageHandler* handler = window ? window->getImageHandler() : nullptr;
    return handler && !handler->getNoImage();
}

QAction* addEntry(QMenu* menu, const QString& text, const QString& kind, const QString& icon = QString())
{
    QAction* action = icon.isEmpty() ? menu->addAction(text) : menu->addAction(QIcon(icon), text);
    action->setProperty(entryKind, kind);
    return action;
}

} // namespace

GroupWidget::GroupWidget(int expectedWindows, QWidget* parent)
    : QMdiArea(parent)
    , expectedWindows(expectedWindows)
{
    setAttribute(Qt::WA_DeleteOnClose);
    {
        // Reading and stepping the counter under one lock keeps two groups from drawing the same
        // id.
        QMutexLocker locker(&groupIdMutex);
        groupId = nextGroupId++;
    }
    groupName = nameOf(groupId);
    setObjectName(groupName);
    setWindowTitle(groupName);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Cells divide the area's own size; a frame line would push the last column and row
    // under the edge and bring up scroll bars after every tiling.
    setFrameShape(QFrame::NoFrame);
    // Without this attribute Qt sends no HoverMove, on which event() relies.
    setAttribute(Qt::WA_Hover);
    // mousePressEvent ignores buttons other than the left one; this keeps such presses from
    // travelling on to the parent widget.
    setAttribute(Qt::WA_NoMousePropagation);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(this, &QMdiArea::subWindowActivated, this, &GroupWidget::subWindowActivatedSlot);
}

GroupWidget::~GroupWidget() = default;

// Sub-windows of another type are left out, so the layout code can rely on MdiSubWindow.
QList<MdiSubWindow*> GroupWidget::frames(QMdiArea::WindowOrder order) const
{
    QList<MdiSubWindow*> result;
    for (QMdiSubWindow* sub : subWindowList(order)) {
        if (auto* frame = qobject_cast<MdiSubWindow*>(sub))
            result.append(frame);
    }
    return result;
}

// The map key is cast while the frame is whole: destroyed is sent from the QObject destructor,
// when a cast to MdiSubWindow would fail. The stored pointer is only compared then, not followed.
QMdiSubWindow* GroupWidget::addSubWindow(QWidget* frame, Qt::WindowFlags flags)
{
    QMdiSubWindow* sub = QMdiArea::addSubWindow(frame, flags);
    // A frame closed through its own title bar is deleted without leaving the group first.
    connect(sub, &QObject::destroyed, &frameWatch,
            [this, key = qobject_cast<MdiSubWindow*>(sub)]() { cells.remove(key); });
    sub->move(0, 0);
    tileWindows(qobject_cast<MdiSubWindow*>(sub), {});
    if (MainWindow::getShowGui())
        window()->activateWindow();
    return sub;
}

// The other frames keep their cells, as nothing is tiled here.
void GroupWidget::unDock(MdiSubWindow* frame)
{
    if (!cells.isEmpty())
        cells.remove(frame);
    removeSubWindow(frame);
}

// Each axis snaps on its own within 5 pixels, testing in turn equal left edges, equal right edges,
// the frame's right against the neighbour's left, and its left against the neighbour's right. A
// frame 100 wide dropped at x 203 beside one spanning 100 to 200 fails the first three and snaps
// to 200. The tests use the dropped position and not the snapped one, so snaps do not add up over
// several neighbours.
QPoint GroupWidget::tryDock(QPoint position, MdiSubWindow* frame)
{
    const int w = frame->width();
    const int h = frame->height();
    const int right = position.x() + w;
    const int bottom = position.y() + h;
    int x = position.x();
    int y = position.y();
    // Bottom-most first, so the top-most neighbour that matches has the last word.
    for (QMdiSubWindow* other : subWindowList(QMdiArea::StackingOrder)) {
        if (other == frame)
            continue;
        const QRect o = other->geometry();
        const int oRight = o.x() + o.width();
        const int oBottom = o.y() + o.height();
        if (std::abs(o.x() - position.x()) <= 5)
            x = o.x();
        else if (std::abs(oRight - right) <= 5)
            x = oRight - w;
        else if (std::abs(o.x() - right) <= 5)
            x = o.x() - w;
        else if (std::abs(oRight - position.x()) <= 5)
            x = oRight;

        if (std::abs(o.y() - position.y()) <= 5)
            y = o.y();
        else if (std::abs(oBottom - bottom) <= 5)
            y = oBottom - h;
        else if (std::abs(o.y() - bottom) <= 5)
            y = o.y() - h;
        else if (std::abs(oBottom - position.y()) <= 5)
            y = oBottom;
    }
    // The old cell is given up first, so a frame that lands off a corner ends up floating.
    cells.remove(frame);
    // Cells start at the area's origin; a frame above or left of it floats.
    const int cw = cellSize.width();
    const int ch = cellSize.height();
    // The size test also guards the modulo against zero before the first tiling. With cells of 200
    // x 150, landing at (400, 150) docks at column 2, row 1, while (400, 160) floats.
    if (cw > 0 && ch > 0 && x >= 0 && y >= 0 && x % cw == 0 && y % ch == 0)
        cells.insert(frame, QPoint(x / cw, y / ch));
    return QPoint(x, y);
}

void GroupWidget::setWinSize(QSize size)
{
    // Stored before any frame is resized, so code reached from a resize already sees the new size.
    cellSize = size;
    // Resizing a frame can come back here through its resize handling; the copy stays valid.
    const QHash<MdiSubWindow*, QPoint> docked = cells;
    for (auto it = docked.cbegin(); it != docked.cend(); ++it) {
        MdiSubWindow* frame = it.key();
        if (!frame->isGrouped())
            continue;
        // A frame without an image keeps its size but still moves to its cell.
        if (hasImage(frame))
            frame->resize(size);
        frame->move(it.value().x() * size.width(), it.value().y() * size.height());
    }
}

// Frames may end up with different sizes, each taken from its own handler; cells are not assigned
// here.
void GroupWidget::fitWindows(int width, int height)
{
    for (MdiSubWindow* frame : frames(QMdiArea::StackingOrder)) {
        if (!frame->isGrouped() || !hasImage(frame))
            continue;
        frame->resizeContent(frame->getImageWidget()->getImageHandler()->getFitSize(width, height));
    }
}

// Takes in inactive frames too, unlike tiling. The fourth frame, j = 3, lands at (60, 60), so that
// each title bar stays visible.
void GroupWidget::cascadeWindows()
{
    const QList<MdiSubWindow*> all = frames(QMdiArea::CreationOrder);
    if (all.isEmpty())
        return;
    cellSize = QSize(150, 150);
    // Cascaded frames float, but cellSize stays at 150 x 150, so dragging one onto a multiple of
    // 150 docks it again.
    cells.clear();
    for (int j = 0; j < all.size(); ++j) {
        MdiSubWindow* frame = all.at(j);
        // Inactive, the frame's resize is not passed on to the others.
        const bool wasGrouped = frame->isGrouped();
        frame->setGrouped(false);
        frame->move(20 * j, 20 * j);
        frame->resize(150, 150);
        frame->setGrouped(wasGrouped);
    }
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(QStringLiteral("window size %1 %2").arg(150).arg(150));
}

// Rounds the free side up so that all frames fit: 7 frames in 3 columns need (7 + 2) / 3 = 3 rows.
// If both counts are given, columns wins. A count of 0 or less yields an empty grid, which callers
// must not divide by.
QSize GroupWidget::gridFor(int count, QSize plane, int columns, int rows)
{
    if (count <= 0)
        return QSize(0, 0);
    // In 64 bits: a count plus a grid of up to the int range must not wrap.
    auto lines = [count](int across) { return int((qint64(count) + across - 1) / across); };
    if (columns > 0)
        return QSize(columns, lines(columns));
    if (rows > 0)
        return QSize(lines(rows), rows);
    const double root = std::sqrt(double(count));
    // Integer form of w > trunc(1.2 * h), free of rounding in the product.
    const bool wide = plane.width() > qint64(plane.height()) * 12 / 10;
    // Five frames have a root of about 2.24: a plane of 200 x 100 is wide (200 > 120) and gets 2
    // columns and 3 rows, a square one 3 columns and 2 rows. As count is at least 1 here, columns
    // cannot become 0.
    columns = wide ? int(std::floor(root)) : int(std::ceil(root));
    return QSize(columns, lines(columns));
}

// Frames that are not grouped keep their place on the area but lose their cell. newFrame counts
// even when it is not grouped, and may be null when no frame is new.
void GroupWidget::tileWindows(MdiSubWindow* newFrame, QList<int> order)
{
    QList<MdiSubWindow*> all = frames(QMdiArea::CreationOrder);
    auto placed = [newFrame](MdiSubWindow* frame) { return frame == newFrame || frame->isGrouped(); };
    int n = 0;
    for (MdiSubWindow* frame : all) {
        if (placed(frame))
            ++n;
        else
            cells.remove(frame);
    }
    // Leaving here keeps the last grid and the count of expected windows untouched, and spares the
    // divisions below a zero grid.
    if (n == 0)
        return;
    // Each tiling that gets here uses up one expected window. With 4 expected, the first arrival
    // counts 1 + 3 and the second 2 + 2, so the grid stays the same while the group fills.
    if (expectedWindows > 0) {
        --expectedWindows;
        n += expectedWindows;
    }

    // Without a handler the plane keeps QSize's default of -1 x -1. gridFor then compares -1 > -1,
    // which is false, and lays the frames out as for a square plane.
    QSize plane;
    ImageWidget* first = all.first()->getImageWidget();
    if (first && first->getImageHandler())
        plane = first->getImageHandler()->getDimensions2D();
    const QSize grid = gridFor(n, plane, gridColumns, gridRows);
    lastColumns = grid.width();
    lastRows = grid.height();
    // Emptied before setWinSize is called below, which then just stores the size and does not move
    // frames to their former cells.
    cells.clear();

    // Listed ids come first, the rest follows by rising id: windows 1 to 4 with order 3, 1 become
    // 3, 1, 2, 4. An id without a frame is skipped.
    if (!order.isEmpty()) {
        QList<MdiSubWindow*> sorted;
        for (int id : qAsConst(order)) {
            for (int i = 0; i < all.size(); ++i) {
                ImageWidget* window = all.at(i)->getImageWidget();
                if (window && window->getID() == id) {
                    // Taking the frame out of the list keeps an id named twice from placing it
                    // twice.
                    sorted.append(all.takeAt(i));
                    break;
                }
            }
        }
        auto idOf = [](MdiSubWindow* frame) {
            ImageWidget* window = frame->getImageWidget();
            // A frame without an image widget sorts as id 0; the stable sort keeps several of them
            // in creation order.
            return window ? window->getID() : 0;
        };
        std::stable_sort(all.begin(), all.end(),
                         [&](MdiSubWindow* a, MdiSubWindow* b) { return idOf(a) < idOf(b); });
        all = sorted + all;
    }

    // Integer division can leave a strip free at the right and bottom: 1000 pixels in 3 columns
    // give cells of 333 and 1 pixel over.
    const QSize cell(width() / grid.width(), height() / grid.height());
    if (cell != cellSize)
        setWinSize(cell);
    // Frame positions are relative to the scrolled view, so the area must be back at its origin
    // before frames are moved.
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);

    int k = 0;
    for (MdiSubWindow* frame : qAsConst(all)) {
        if (!placed(frame))
            continue;
        // k counts placed frames only, so skipped ones leave no gap. In a grid of 3 columns and 2
        // rows, k = 4 lands at column 1, row 1 when filled row by row, and at column 2, row 0 when
        // filled by columns.
        const QPoint at = rowWise ? QPoint(k % grid.width(), k / grid.width())
                                  : QPoint(k / grid.height(), k % grid.height());
        ++k;
        // Entered before the move and resize, so that code reached from the frame's resize finds
        // it docked.
        cells.insert(frame, at);
        frame->move(at.x() * cell.width(), at.y() * cell.height());
        frame->resize(cell);
    }
}

void GroupWidget::getGrid(int* columns, int* rows) const
{
    *columns = gridColumns;
    *rows = gridRows;
}

// Only stores the request; the frames stay put until the next tileWindows.
void GroupWidget::setGrid(int columns, int rows)
{
    gridColumns = columns;
    gridRows = rows;
}

// Both are 0 until a tiling has placed a frame.
void GroupWidget::getLastGrid(int* columns, int* rows) const
{
    *columns = lastColumns;
    *rows = lastRows;
}

void GroupWidget::subWindowActivatedSlot(QMdiSubWindow* window)
{
    MainWindow* main = MainWindow::getInstance();
    // No area keeps an active sub-window of its own: the last clicked frame is known only by
    // its own flag, across all groups.
    for (GroupWidget* group : main->getAllGroups(QString())) {
        group->setActiveSubWindow(nullptr);
        for (MdiSubWindow* frame : group->frames(QMdiArea::CreationOrder))
            frame->setActive(false);
    }
    // Done after the loop: Qt also sends subWindowActivated with null when an area loses its
    // active window, so this slot can run again from within the loop and clear every flag. With a
    // null window no frame is marked, but the tab still comes forward.
    if (auto* frame = qobject_cast<MdiSubWindow*>(window))
        frame->setActive(true);
    main->activateTabOf(this);
}

bool GroupWidget::event(QEvent* event)
{
    if (event->type() == QEvent::HoverMove) {
        MainWindow* main = MainWindow::getInstance();
        main->setMouseDescription(0, 0);
        main->setMouseDescription(1, 0);
        main->setMouseDescription(2, 11);
    }
    return QMdiArea::event(event);
}

void GroupWidget::mousePressEvent(QMouseEvent* event)
{
    // A field of a tool bar may hold the keyboard; the chords need it back.
    setFocus(Qt::MouseFocusReason);
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    event->accept();
    setActiveSubWindow(nullptr);
}

QMenu* GroupWidget::buildContextMenu()
{
    auto* menu = new QMenu();
    // The "all" branch of handleContextMenuChoice asks with the same flags; keep the two alike, so
    // that it adds the windows listed here.
    const QList<ImageWidget*> others =
        MainWindow::getInstance()->getGroupMembers(groupId, true, false, true, false);
    if (!others.isEmpty()) {
        QMenu* add = menu->addMenu(QStringLiteral("Add windows(s)"));
        for (ImageWidget* window : others) {
            // Duplicates share their names, so the entry carries the window's id.
            QAction* entry = addEntry(add, window->getWindowName(false), QStringLiteral("window"), g_add_19_icon);
            entry->setData(window->getID());
        }
        if (others.size() > 1)
            addEntry(add, QStringLiteral("Add all datasets"), QStringLiteral("all"), g_add_19_icon);
    }
    if (!subWindowList().isEmpty()) {
        menu->addSeparator();
        addEntry(menu, QStringLiteral("Tile windows"), QStringLiteral("tile"), g_tile_32_icon);
        addEntry(menu, QStringLiteral("Cascade windows"), QStringLiteral("cascade"), g_cascade_32_icon);
        addEntry(menu, QStringLiteral("Fit window sizes"), QStringLiteral("fit"));
        addEntry(menu, QStringLiteral("Set window sizes"), QStringLiteral("size"));
    }
    return menu;
}

void GroupWidget::handleContextMenuChoice(QAction* chosen)
{
    // Null means that the menu was dismissed without a choice.
    if (!chosen)
        return;
    MainWindow* main = MainWindow::getInstance();
    const QString kind = chosen->property(entryKind).toString();
    if (kind == QLatin1String("window")) {
        // The id is looked up among the present members, so a window that went while the menu was
        // open is just not found.
        const int id = chosen->data().toInt();
        for (ImageWidget* window : main->getAllMembers()) {
            if (window->getID() == id) {
                main->setCurrentGroup(window, groupId, true);
                break;
            }
        }
    } else if (kind == QLatin1String("all")) {
        // Asked anew instead of reusing the menu's list, which may be outdated by now.
        for (ImageWidget* window : main->getGroupMembers(groupId, true, false, true, false))
            main->setCurrentGroup(window, groupId, true);
    } else if (kind == QLatin1String("tile")) {
        main->tileWindowsSlot();
    } else if (kind == QLatin1String("cascade")) {
        main->cascadeWindowsSlot();
    } else if (kind == QLatin1String("fit")) {
        main->fitWindowsSlot();
    } else if (kind == QLatin1String("size")) {
        main->resizeWindowsSlot();
    }
}

void GroupWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu owns its actions, so it has to live until the chosen one has been handled.
    std::unique_ptr<QMenu> menu(buildContextMenu());
    QPointer<GroupWidget> self(this);
    QAction* chosen = menu->exec(QCursor::pos());
    // The menu's own event loop may have seen the group go.
    if (self)
        handleContextMenuChoice(chosen);
    event->accept();
}

void GroupWidget::contextMenuEventPublic(QContextMenuEvent* event)
{
    contextMenuEvent(event);
}

void GroupWidget::closeRequestedSlot()
{
    // Copied first, because an accepted close removes the group and the object may not be used for
    // its id afterwards.
    const int id = groupId;
    // close() returns false when the user answers No, so a refused close is not recorded.
    if (close() && ScriptRecorder::enabled())
        ScriptRecorder::record(QStringLiteral("group remove %1").arg(id));
    MainWindow::getInstance()->closeEmptyTabs();
}

void GroupWidget::closeEvent(QCloseEvent* event)
{
    // Ignored from the start, so that returning early on No leaves the group open and makes
    // close() report false.
    event->ignore();
    const int answer = KVMessagebox::question(
        QStringLiteral("Close group"),
        QStringLiteral("Do you really wish to close this group?\nThis will also close all dataset in this group."),
        QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::No)
        return;
    MainWindow::getInstance()->removeGroup(this);
    event->accept();
}
