/*
 * Wraps an image window in a frameless MDI sub-window with a title bar for dragging and borders
 * for resizing. The title bar turns clicks, drags and menu choices into calls on its frame; the
 * frame passes them on to the image window, the group area, the window host and the script
 * recorder. A resize of a grouped frame goes to its group at once, under a flag shared by the
 * frames, while image layout and recorded lines wait for single-shot timers. Colours depend on the
 * grouped state and the active flag, so updateBackground() has to follow a change of either. After
 * releaseImageWidget() the frame lives on with a null window.
 */
#include "mdisubwindow.h"

#include "anchor.h"
#include "groupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "scriptrecorder.h"
#include "version.h"
#include "windowhost.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDrag>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMdiArea>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <memory>

namespace {

// Also the width of the strip that can be grabbed for resizing: borderWidth() returns it and
// edgesAt() tests the mouse against it.
const int frameMargin = 3;
const int frameSpacing = 2;

// Pads to six digits, as a style sheet colour needs: 255 becomes "0000ff".
QString hex6(int value)
{
    return QStringLiteral("%1").arg(value, 6, 16, QLatin1Char('0'));
}

// Null when the window is null or its direct parent is not such a frame.
MdiSubWindow* frameOf(ImageWidget* window)
{
    return window ? qobject_cast<MdiSubWindow*>(window->parentWidget()) : nullptr;
}

} // namespace

// Averages two 0xRRGGBB colours channel by channel. Halving can push a bit into the channel below,
// which the outer masks drop: 0xff0000 with 0 gives 0x7f8000, masked to 0x7f0000.
int colorAvg(int a, int b)
{
    const int red = (((a & 0xff0000) + (b & 0xff0000)) / 2) & 0xff0000;
    const int green = (((a & 0xff00) + (b & 0xff00)) / 2) & 0xff00;
    const int blue = ((a & 0xff) + (b & 0xff)) / 2;
    return red | green | blue;
}

// ---------------------------------------------------------------------------

TitleBar::TitleBar(QWidget* parent)
    : QWidget(parent)
{
    setAutoFillBackground(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    label = new QLabel(QStringLiteral("Default title"), this);
    // The style sheet built in MdiSubWindow::updateBackground() selects its background by this
    // name.
    label->setObjectName(QStringLiteral("TitleBar"));
    layout->addWidget(label);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // An explicit minimum overrides the one the label's text asks for, so a long title does not
    // keep the frame wide.
    setMinimumWidth(1);
    // Makes Qt send the HoverMove events that event() handles, even with no button pressed.
    setAttribute(Qt::WA_Hover, true);
    setAttribute(Qt::WA_NoMousePropagation, true);
}

TitleBar::~TitleBar() = default;

void TitleBar::setWindowTitle(const QString& text, const QString& toolTip)
{
    label->setText(text);
    toolTipText = toolTip;
}

QString TitleBar::title() const
{
    return label->text();
}

// Fixes the height to one line of the window's font. That sets the minimum height too, which the
// frame's constructor reads as the bar height.
void TitleBar::adjustSizeSlot()
{
    const QFont font = window() ? window()->font() : QWidget::font();
    label->setFont(font);
    setFixedHeight(QFontMetrics(font).height());
}

// The caller owns the menu. "Close dataset" is connected to nothing: it only carries an object
// name, which handleMenuChoice() looks for once the menu has returned.
QMenu* TitleBar::createMenu()
{
    auto* frameWindow = qobject_cast<MdiSubWindow*>(frame());
    auto* menu = new QMenu();
    QAction* activeAction = menu->addAction(QStringLiteral("Active"));
    activeAction->setCheckable(true);
    if (frameWindow) {
        // Set before the connection is made, so showing the present state does not call
        // setGrouped().
        activeAction->setChecked(frameWindow->isGrouped());
        connect(activeAction, &QAction::toggled, frameWindow, &MdiSubWindow::setGrouped);
        connect(menu->addAction(QStringLiteral("Activate other datasets")), &QAction::triggered, frameWindow,
                &MdiSubWindow::groupOthers);
        connect(menu->addAction(QStringLiteral("Deactivate other datasets")), &QAction::triggered, frameWindow,
                &MdiSubWindow::ungroupOthers);
    }
    menu->addSeparator();
    menu->addAction(QStringLiteral("Close dataset"))->setObjectName(QStringLiteral("close"));
    return menu;
}

// A null choice means the menu was dismissed, and nothing happens.
void TitleBar::handleMenuChoice(QAction* chosen)
{
    if (chosen && chosen->objectName() == QLatin1String("close"))
        Q_EMIT closeWidgetSignal();
}

// Switches between filling the area and the earlier geometry. A left of -1 in savedGeometry means
// that nothing is stored: the next call then saves and enlarges, otherwise it restores and puts
// the -1 back.
void TitleBar::toggleMaximized()
{
    auto* frameWindow = qobject_cast<MdiSubWindow*>(frame());
    if (!frameWindow)
        return;
    // No group-wide resize while the frame changes.
    const bool wasGrouped = frameWindow->isGrouped();
    frameWindow->setGrouped(false);
    if (savedGeometry.left() == -1) {
        savedGeometry = frameWindow->geometry();
        QSize area;
        if (QMdiArea* mdi = frameWindow->mdiArea())
            area = mdi->viewport()->size();
        else if (frameWindow->parentWidget())
            area = frameWindow->parentWidget()->size();
        // Uses move(), not smartMove(), so docking cannot shift the frame away from the corner.
        frameWindow->move(0, 0);
        // Without an MDI area or a parent the size stays invalid, and the frame is only moved.
        if (area.isValid())
            frameWindow->resize(area);
    } else {
        frameWindow->move(savedGeometry.topLeft());
        frameWindow->resize(savedGeometry.size());
        savedGeometry.moveLeft(-1);
    }
    frameWindow->setGrouped(wasGrouped);
}

bool TitleBar::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        QToolTip::showText(help->globalPos(), toolTipText, this);
        return true;
    }
    if (event->type() == QEvent::HoverMove) {
        if (WindowHost* host = WindowHost::instance()) {
            host->setMouseDescription(0, 9);
            host->setMouseDescription(1, 0);
            host->setMouseDescription(2, 10);
        }
    }
    return QWidget::event(event);
}

void TitleBar::mousePressEvent(QMouseEvent* event)
{
    setCursor(Qt::SizeAllCursor);
    if (auto* frameWindow = qobject_cast<MdiSubWindow*>(frame()))
        frameWindow->focusGroupArea();
    if (event->button() == Qt::LeftButton && frame()) {
        // Mixes global and parent coordinates on purpose; the difference cancels out in
        // mouseMoveEvent(). With the frame at (40, 30) and a press at global (500, 400) the offset
        // is (460, 370); moving the mouse to (510, 395) gives the target (50, 25).
        pressOffset = event->globalPos() - frame()->frameGeometry().topLeft();
        event->accept();
    }
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event)
{
    setCursor(Qt::ArrowCursor);
    if (event->button() == Qt::LeftButton)
        event->accept();
}

void TitleBar::mouseDoubleClickEvent(QMouseEvent* event)
{
    toggleMaximized();
    event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event)
{
    auto* frameWindow = qobject_cast<MdiSubWindow*>(frame());
    // The left button must be the only one down; a second button pauses the drag.
    if (event->buttons() != Qt::LeftButton || !frameWindow)
        return;
    const QPoint target = event->globalPos() - pressOffset;
    // Far above the area the frame leaves its group area: a drop on a group's tab moves it there.
    if (target.y() < -20) {
        QLabel label(QStringLiteral("Move to group"));
        label.resize(label.sizeHint());
        // The frame is the source of the drag, so a drop target that asks for the source gets the
        // frame and not its title bar.
        auto* drag = new QDrag(frameWindow);
        // QDrag does not start without mime data, so an empty object is set.
        drag->setMimeData(new QMimeData());
        drag->setPixmap(label.grab());
        // Blocks until the drop. The frame is not moved afterwards, so it keeps whatever place the
        // drop gave it.
        drag->exec(Qt::MoveAction);
        return;
    }
    // Only x is held at 0; y may go down to -20, so a target of (-15, -10) becomes (0, -10).
    frameWindow->smartMove(QPoint(std::max(0, target.x()), target.y()));
    event->accept();
}

void TitleBar::contextMenuEvent(QContextMenuEvent* event)
{
    std::unique_ptr<QMenu> menu(createMenu());
    // exec() runs an event loop in which the title bar can be destroyed; the pointer then turns
    // null.
    QPointer<TitleBar> self(this);
    QAction* chosen = menu->exec(event->globalPos());
    // The close runs only now, outside the menu's event loop, so the frame is not
    // scheduled for deletion while the menu is still on the stack.
    if (self)
        handleMenuChoice(chosen);
}

// ---------------------------------------------------------------------------

bool MdiSubWindow::globalResize = false;

MdiSubWindow::MdiSubWindow(ImageWidget* window, QWidget* parent)
    : QMdiSubWindow(parent, Qt::FramelessWindowHint)
    , imageWidget(window)
    // Children, so that whoever waits for a moved or resized frame to settle can find them.
    , resizeTimer(this)
    , logResizeTimer(this)
    , logMoveTimer(this)
{
    // Starting a running timer begins its wait anew, so a burst of moves or resizes ends in a
    // single timeout.
    for (QTimer* timer : {&resizeTimer, &logResizeTimer, &logMoveTimer})
        timer->setSingleShot(true);

    // QMdiSubWindow comes with a layout of its own, and setLayout() does not replace an existing
    // one.
    delete layout();
    titleBar = new TitleBar(this);
    frameLayout = new QGridLayout();
    frameLayout->setContentsMargins(frameMargin, frameMargin, frameMargin, frameMargin);
    frameLayout->setSpacing(frameSpacing);
    frameLayout->addWidget(titleBar, 0, 0);
    if (imageWidget) {
        imageWidget->setParent(this);
        frameLayout->addWidget(imageWidget, 1, 0);
    }
    setLayout(frameLayout);
    // Lets mouseMoveEvent() choose the cursor over the borders while no button is down.
    setMouseTracking(true);

    // Has to come before setMinimumSize() below, which uses the bar height fixed here.
    titleBar->adjustSizeSlot();
    connect(titleBar, &TitleBar::closeWidgetSignal, this, &MdiSubWindow::closeWidgetSlot);
    ImageHandler* handler = imageWidget ? imageWidget->getImageHandler() : nullptr;
    if (handler)
        connect(handler, &ImageHandler::timestepChanged, this, &MdiSubWindow::setTitle);

    const QSize cells = handler ? handler->getDimensions2D() : QSize(1, 1);
    // The fixed bar height, not the size hint, which grows once style sheets are polished.
    setMinimumSize(minimumFrameSize(cells, titleBar->minimumHeight()));

    connect(&resizeTimer, &QTimer::timeout, this, &MdiSubWindow::resizeImageSlot);
    connect(&logResizeTimer, &QTimer::timeout, this, &MdiSubWindow::logResizeSlot);
    connect(&logMoveTimer, &QTimer::timeout, this, &MdiSubWindow::logMoveSlot);

    updateBackground();
    setTitle();
}

MdiSubWindow::~MdiSubWindow()
{
    resizeTimer.stop();
    logResizeTimer.stop();
    logMoveTimer.stop();
}

// Drops the pointer and stops the pending work that would use the window. The window's parent and
// its place in the layout are left as they are.
void MdiSubWindow::releaseImageWidget()
{
    resizeTimer.stop();
    logResizeTimer.stop();
    logMoveTimer.stop();
    imageWidget = nullptr;
}

// Gives the longer side 100 pixels, scales the other in proportion and adds the title bar and 5
// more to the height. For 200 x 50 cells and a bar of 15 that is 100 x 25, then 100 x 45. Counts
// below 1 are taken as 1, which avoids a division by zero.
QSize MdiSubWindow::minimumFrameSize(QSize cells, int titleHeight)
{
    const int w = std::max(1, cells.width());
    const int h = std::max(1, cells.height());
    // Counts from a file go up to the largest int: scaled in 64 bits.
    QSize size = h < w ? QSize(100, int(qint64(h) * 100 / w)) : QSize(int(qint64(w) * 100 / h), 100);
    size.rheight() += titleHeight + 5;
    return size;
}

int MdiSubWindow::borderWidth() const
{
    return frameMargin;
}

bool MdiSubWindow::isGrouped() const
{
    return imageWidget && imageWidget->isGrouped();
}

// Affects only the colours here. The menu entry "Active" is something else: it switches the
// grouped state.
void MdiSubWindow::setActive(bool value)
{
    active = value;
    updateBackground();
}

void MdiSubWindow::updateBackground()
{
    const int normal = ImageHandler::normalBgColor;
    const int highlight = ImageHandler::highlightBgColor;
    const int mixed = colorAvg(normal, highlight);
    setStyleSheet(QStringLiteral("QMdiSubWindow{ background: #%1} QMdiSubWindow:hover{ background: #%2}")
                      .arg(hex6(mixed), hex6(highlight)));
    // Text is red for an ungrouped frame even when it is the active one; only grouped frames show
    // black or the normal colour.
    const QString background = hex6(active ? highlight : mixed);
    QString text;
    if (!isGrouped())
        text = QStringLiteral("red");
    else if (active)
        text = QStringLiteral("black");
    else
        text = QLatin1Char('#') + hex6(ImageHandler::normalFgColor);
    titleBar->setStyleSheet(
        QStringLiteral("QWidget#TitleBar { background: #%1 } QLabel { color : %2 }").arg(background, text));
}

void MdiSubWindow::setGrouped(bool value)
{
    // Only a click on the menu entry is recorded; direct calls such as those of toggleMaximized()
    // have no such sender. The entry is recognised by its text, so this must match the one in
    // TitleBar::createMenu().
    auto* action = qobject_cast<QAction*>(sender());
    if (imageWidget && action && action->text() == QLatin1String("Active") && ScriptRecorder::enabled())
        ScriptRecorder::record(QStringLiteral("window active %1 %2")
                                   .arg(imageWidget->getID())
                                   .arg(value ? QStringLiteral("true") : QStringLiteral("false")));
    if (imageWidget)
        imageWidget->setGrouped(value);
    updateBackground();
}

void MdiSubWindow::setTitle()
{
    if (!imageWidget)
        return;
    titleBar->setWindowTitle(imageWidget->getWindowInfo(false), imageWidget->getWindowInfo(true));
}

void MdiSubWindow::setOthers(bool value)
{
    if (!imageWidget)
        return;
    // One line stands for the whole operation; the changes to the single members below are not
    // recorded here.
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(QStringLiteral("window others %1 %2")
                                   .arg(imageWidget->getID())
                                   .arg(value ? QStringLiteral("true") : QStringLiteral("false")));
    WindowHost* host = WindowHost::instance();
    // Without a host the window is its own group: there are no others.
    if (!host)
        return;
    // The value doubles as the host's "all" argument: activating asks for all members, since the
    // ones to change are inactive.
    const QList<ImageWidget*> members = host->getGroupMembers(value);
    for (ImageWidget* member : members) {
        if (member == imageWidget)
            continue;
        // This goes to the image window directly and not through its frame, so the frame's colours
        // are refreshed separately.
        member->setGrouped(value);
        if (MdiSubWindow* frame = frameOf(member))
            frame->updateBackground();
    }
}

void MdiSubWindow::groupOthers()
{
    setOthers(true);
}

void MdiSubWindow::ungroupOthers()
{
    setOthers(false);
}

void MdiSubWindow::closeWidgetSlot()
{
    const int answer =
        KVMessagebox::question(APP_NAME, QStringLiteral("Do you really wish to close this window ?"),
                               QMessageBox::Yes | QMessageBox::No);
    if (answer == QMessageBox::No)
        return;
    if (imageWidget && ScriptRecorder::enabled())
        ScriptRecorder::record(QStringLiteral("window remove %1").arg(imageWidget->getID()));
    // Called from the frame's own title bar: deleting now would pull the frame from under
    // the caller. The main window removes its windows itself, so its tool bars follow.
    MainWindow* main = MainWindow::existingInstance();
    if (imageWidget && main && main->getAllMembers().contains(imageWidget)) {
        main->removeImageWidget(imageWidget, true);
        return;
    }
    // Reached for a frame whose window the main window does not list; the deletion is again left
    // to the event loop.
    close();
    deleteLater();
}

// A group area may correct the position by docking; in any other parent the frame goes exactly
// where asked.
void MdiSubWindow::smartMove(QPoint position)
{
    if (auto* group = qobject_cast<GroupWidget*>(mdiArea()))
        position = group->tryDock(position, this);
    move(position);
}

void MdiSubWindow::resizeContent(QSize size)
{
    if (!imageWidget)
        return;
    // Adds what the frame takes up around the image: a 406 x 428 frame with a 400 x 400 image,
    // asked for 200 x 200, becomes 206 x 228.
    resize(size + (this->size() - imageWidget->size()));
    // The image window lays out its content size; the frame's own size would add the title bar
    // and borders, and fitting again to the same size brings no resize event to correct it.
    imageWidget->resizeImage(size);
}

void MdiSubWindow::resizeImageSlot()
{
    if (!imageWidget)
        return;
    if (!imageWidget->getImageHandler()) {
        imageWidget->resizeImageSlot();
        updateBackground();
        return;
    }
    imageWidget->resizeImageSlot();
    updateBackground();
}

// Turns a position in the visible part into one in the scrolled area: pos() of (10, 20) with the
// area scrolled down by 100 is recorded as (10, 120).
QPoint MdiSubWindow::scrollOffset() const
{
    QMdiArea* area = mdiArea();
    if (!area)
        return QPoint();
    return QPoint(area->horizontalScrollBar()->value(), area->verticalScrollBar()->value());
}

void MdiSubWindow::logResizeSlot()
{
    // Checked again because recording may have been switched off while the timer ran.
    if (!imageWidget || !imageWidget->getImageHandler() || !ScriptRecorder::enabled())
        return;
    const QSize viewport = imageWidget->getImageHandler()->getViewportSize();
    ScriptRecorder::record(QStringLiteral("window size %1 %2").arg(viewport.width()).arg(viewport.height()));
}

void MdiSubWindow::logMoveSlot()
{
    if (!imageWidget || !ScriptRecorder::enabled())
        return;
    const QPoint p = pos() + scrollOffset();
    ScriptRecorder::record(QStringLiteral("window move %1 %2 %3").arg(imageWidget->getID()).arg(p.x()).arg(p.y()));
}

void MdiSubWindow::moveEvent(QMoveEvent*)
{
    const QPoint p = pos() + scrollOffset();
    // Scrolling changes pos() and the scroll offset by opposite amounts, so the sum stays the same
    // and no move is recorded.
    if (ScriptRecorder::enabled() && (p.x() != lastX || p.y() != lastY))
        logMoveTimer.start(500);
    // Kept up to date without recording as well, so a recording started later compares with the
    // present place.
    lastX = p.x();
    lastY = p.y();
}

void MdiSubWindow::resizeEvent(QResizeEvent*)
{
    ImageHandler* handler = imageWidget ? imageWidget->getImageHandler() : nullptr;
    // Frames resized through the group find globalResize set and skip this block, so only the
    // frame that began the resize records it.
    if (isGrouped() && !globalResize && handler && !handler->getNoImage()) {
        // The resizes this passes on to the other frames must not pass theirs on again.
        globalResize = true;
        if (auto* group = qobject_cast<GroupWidget*>(mdiArea()))
            group->setWinSize(size());
        globalResize = false;
        if (ScriptRecorder::enabled())
            logResizeTimer.start(500);
    }
    // Runs for passed-on resizes too: each frame lays out its own image 400 ms after its last
    // resize.
    resizeTimer.start(400);
}

Qt::Edges MdiSubWindow::edgesAt(QPoint pos) const
{
    Qt::Edges edges;
    const int b = borderWidth();
    if (!rect().contains(pos))
        return edges;
    // Left is tested before right, so a point never has both. With a width of 200 and a border of
    // 3, x from 0 to 2 is left and 197 to 199 is right.
    if (pos.x() < b)
        edges |= Qt::LeftEdge;
    else if (pos.x() >= width() - b)
        edges |= Qt::RightEdge;
    if (pos.y() < b)
        edges |= Qt::TopEdge;
    else if (pos.y() >= height() - b)
        edges |= Qt::BottomEdge;
    return edges;
}

void MdiSubWindow::focusGroupArea()
{
    // A field of a tool bar may hold the keyboard; the chords need it back.
    if (QMdiArea* area = mdiArea())
        area->setFocus(Qt::MouseFocusReason);
}

void MdiSubWindow::mousePressEvent(QMouseEvent* event)
{
    focusGroupArea();
    const Qt::Edges edges = edgesAt(event->pos());
    if (event->button() != Qt::LeftButton || !edges) {
        QMdiSubWindow::mousePressEvent(event);
        return;
    }
    resizeEdges = edges;
    resizePress = event->globalPos();
    resizeStart = geometry();
    // The base class handler is not called on this path, so the frame is activated here.
    if (QMdiArea* area = mdiArea())
        area->setActiveSubWindow(this);
    event->accept();
}

void MdiSubWindow::mouseMoveEvent(QMouseEvent* event)
{
    if (!resizeEdges) {
        const Qt::Edges edges = edgesAt(event->pos());
        if ((edges & (Qt::LeftEdge | Qt::RightEdge)) && (edges & (Qt::TopEdge | Qt::BottomEdge)))
            setCursor(edges == (Qt::LeftEdge | Qt::TopEdge) || edges == (Qt::RightEdge | Qt::BottomEdge)
                          ? Qt::SizeFDiagCursor
                          : Qt::SizeBDiagCursor);
        else if (edges & (Qt::LeftEdge | Qt::RightEdge))
            setCursor(Qt::SizeHorCursor);
        else if (edges)
            setCursor(Qt::SizeVerCursor);
        else
            unsetCursor();
        event->accept();
        return;
    }
    // The button went up without a release arriving here, so the resize ends.
    if (!(event->buttons() & Qt::LeftButton)) {
        resizeEdges = Qt::Edges();
        return;
    }
    // Measured from the press and applied to the starting geometry, so being stopped at the
    // minimum size adds up no error over many moves.
    const QPoint delta = event->globalPos() - resizePress;
    const QSize minimum = minimumSize();
    QRect r = resizeStart;
    // The right edge stays put. QRect::right() is left + width - 1, hence the + 1: starting at
    // left 100 with width 200 and a minimum of 100, the left edge stops at 299 + 1 - 100 = 200.
    if (resizeEdges & Qt::LeftEdge)
        r.setLeft(std::min(resizeStart.left() + delta.x(), resizeStart.right() + 1 - minimum.width()));
    if (resizeEdges & Qt::RightEdge)
        r.setWidth(std::max(minimum.width(), resizeStart.width() + delta.x()));
    if (resizeEdges & Qt::TopEdge)
        r.setTop(std::min(resizeStart.top() + delta.y(), resizeStart.bottom() + 1 - minimum.height()));
    if (resizeEdges & Qt::BottomEdge)
        r.setHeight(std::max(minimum.height(), resizeStart.height() + delta.y()));
    setGeometry(r);
    event->accept();
}

void MdiSubWindow::mouseReleaseEvent(QMouseEvent* event)
{
    if (!resizeEdges) {
        QMdiSubWindow::mouseReleaseEvent(event);
        return;
    }
    resizeEdges = Qt::Edges();
    event->accept();
}

void MdiSubWindow::leaveEvent(QEvent* event)
{
    // During a resize the pointer may leave the frame, and the resize cursor has to stay.
    if (!resizeEdges)
        unsetCursor();
    QMdiSubWindow::leaveEvent(event);
}
