/*
 * Lets window groups move between tab widgets by drag and drop, loads dropped files and marks the
 * active tab. A press on a tab bar stores where it began and activates its tab widget; a left drag
 * that goes far enough starts a QDrag from that bar. The receiving widget knows a window or tab
 * drag by its source object and a file drag by its URLs, and handleDrop does the work for all
 * three. Each tab widget registers with the main window when built, and activate moves it to the
 * front of that shared list.
 */
#include "customqtabwidget.h"

#include "groupwidget.h"
#include "icons.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "messagebox.h"

#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QSplitter>
#include <QUrl>
#include <QIcon>
#include <QMouseEvent>
#include <QPushButton>

CustomQTabBar::CustomQTabBar()
{
    // Hover events reach event() without a pressed button.
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_NoMousePropagation);
}

bool CustomQTabBar::event(QEvent* event)
{
    if (event->type() == QEvent::HoverMove) {
        MainWindow* main = MainWindow::getInstance();
        main->setMouseDescription(0, 12);
        main->setMouseDescription(1, 0);
        main->setMouseDescription(2, 0);
    }
    return QTabBar::event(event);
}

void CustomQTabBar::mousePressEvent(QMouseEvent* event)
{
    // This point serves twice: mouseMoveEvent measures the drag distance from it, and handleDrop
    // finds the dragged tab by it.
    if (event->button() == Qt::LeftButton)
        dragStart = event->pos();
    QTabBar::mousePressEvent(event);
    if (auto* tabs = qobject_cast<CustomQTabWidget*>(parentWidget()))
        tabs->activate();
}

void CustomQTabBar::mouseMoveEvent(QMouseEvent* event)
{
    // Tabs are not reordered within a bar: a left drag always moves the whole group elsewhere.
    if (!(event->buttons() & Qt::LeftButton)) {
        QTabBar::mouseMoveEvent(event);
        return;
    }
    // With a drag distance of 10, a move of 6 across and 3 down gives 9 and starts nothing, while
    // 6 and 4 give 10 and start the drag.
    if ((event->pos() - dragStart).manhattanLength() < QApplication::startDragDistance())
        return;
    // Empty tab widgets at both ends let a group be dropped beside the others.
    QSplitter* splitter = MainWindow::getInstance()->getTabSplitter();
    splitter->insertWidget(0, new CustomQTabWidget());
    splitter->addWidget(new CustomQTabWidget());
    // The mime data stays empty because the receiver goes by the source, which is this bar. Qt
    // deletes the drag object itself.
    auto* drag = new QDrag(this);
    drag->setMimeData(new QMimeData());
    drag->exec(Qt::MoveAction);
}

CustomQTabWidget::CustomQTabWidget()
    : bar(new CustomQTabBar())
{
    setAcceptDrops(true);
    // Must come before the first tab is added. It also makes this widget the bar's parent, which
    // mousePressEvent and handleDrop rely on to get from a bar to its tab widget.
    setTabBar(bar);
    MainWindow::getInstance()->registerTabWidget(this);
    setAttribute(Qt::WA_Hover);
    connect(this, &QTabWidget::currentChanged, this, &CustomQTabWidget::currentChangedSlot);
}

CustomQTabWidget::~CustomQTabWidget()
{
    // The main window may already be gone when a tab widget is destroyed.
    if (MainWindow* main = MainWindow::existingInstance())
        main->unregisterTabWidget(this);
}

int CustomQTabWidget::addGroupTab(GroupWidget* group, const QString& text)
{
    const int index = addTab(group, text);
    auto* button = new QPushButton(QIcon(g_small_x_icon), QString());
    button->setFixedSize(17, 17);
    // The button belongs to this bar and goes when the tab is removed, so a group moved to another
    // tab widget gets a new one here.
    bar->setTabButton(index, QTabBar::RightSide, button);
    connect(button, &QPushButton::clicked, group, &GroupWidget::closeRequestedSlot);
    return index;
}

void CustomQTabWidget::activate()
{
    MainWindow* main = MainWindow::getInstance();
    const QList<CustomQTabWidget*> all = main->getTabWidgets();
    for (CustomQTabWidget* tabs : all) {
        for (int i = 0; i < tabs->count(); ++i)
            tabs->tabBar()->setTabTextColor(i, Qt::black);
    }
    // A widget that is no longer registered clears the colours but does not become the active one.
    if (!all.contains(this))
        return;
    main->moveTabWidgetToFront(this);
    if (currentIndex() >= 0)
        bar->setTabTextColor(currentIndex(), Qt::blue);
}

bool CustomQTabWidget::acceptsDrag(const QObject* source, const QMimeData* data)
{
    if (qobject_cast<const MdiSubWindow*>(source) || qobject_cast<const CustomQTabBar*>(source))
        return true;
    return data && data->hasUrls();
}

void CustomQTabWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (acceptsDrag(event->source(), event->mimeData()))
        event->acceptProposedAction();
}

void CustomQTabWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // No second test is needed, since moves arrive only after dragEnterEvent has accepted the
    // drag.
    event->accept();
}

void CustomQTabWidget::dropEvent(QDropEvent* event)
{
    if (acceptsDrag(event->source(), event->mimeData()))
        event->acceptProposedAction();
    handleDrop(event->source(), event->mimeData(), event->pos());
}

void CustomQTabWidget::handleDrop(QObject* source, const QMimeData* data, QPoint position)
{
    MainWindow* main = MainWindow::getInstance();
    if (auto* frame = qobject_cast<MdiSubWindow*>(source)) {
        // tabAt expects the bar's own coordinates and gives -1 away from the tabs; the window then
        // goes to the current tab's group.
        int index = bar->tabAt(bar->mapFrom(this, position));
        if (index < 0)
            index = currentIndex();
        const QList<GroupWidget*> targets = main->getAllGroups(tabText(index));
        ImageWidget* window = frame->getImageWidget();
        if (!targets.isEmpty() && window)
            main->setCurrentGroup(window, targets.first()->getGroupId(), true);
    }
    auto* sourceBar = qobject_cast<CustomQTabBar*>(source);
    if (sourceBar && sourceBar != bar) {
        auto* sourceTabs = qobject_cast<CustomQTabWidget*>(sourceBar->parentWidget());
        const int index = sourceBar->tabAt(sourceBar->getDragStart());
        auto* group = sourceTabs && index >= 0 ? qobject_cast<GroupWidget*>(sourceTabs->widget(index)) : nullptr;
        if (group) {
            // The text is read before the removal, because the index then names the next tab: with
            // A, B, C and index 1, it would give C. removeTab does not delete the group, so it can
            // be added here.
            const QString text = sourceTabs->tabText(index);
            sourceTabs->removeTab(index);
            setCurrentIndex(addGroupTab(group, text));
        }
    }
    if (data && data->hasUrls()) {
        QStringList paths;
        QStringList refused;
        for (const QUrl& url : data->urls()) {
            // The readers know only paths: a web address would read as an empty one and a
            // vanished file fails without a word, so both are named here instead.
            if (!url.isLocalFile()) {
                refused.append(QStringLiteral("Only local files can be opened, and \"%1\" is not a local file.")
                                   .arg(url.toDisplayString()));
                continue;
            }
            const QString path = url.toLocalFile();
            if (!QFileInfo::exists(path)) {
                refused.append(QStringLiteral("The dropped file \"%1\" does not exist.").arg(path));
                continue;
            }
            paths.append(path);
        }
        if (!paths.isEmpty())
            main->loadMdiFiles(paths);
        // Posted: the program that the files were dragged from waits until the drop returns.
        if (!refused.isEmpty())
            KVMessagebox::post(MessageSink::Critical, QStringLiteral("File error"), refused.join(QLatin1Char('\n')));
    }
    // Comes after the move, which may have taken the source's last tab.
    main->closeEmptyTabs();
    activate();
}

void CustomQTabWidget::currentChangedSlot(int)
{
    MainWindow::getInstance()->updateAnimationToolbar();
}
