#include "customqtabwidget.h"

#include "groupwidget.h"
#include "icons.h"
#include "mainwindow.h"

#include <QEvent>
#include <QIcon>
#include <QMouseEvent>
#include <QPushButton>

CustomQTabBar::CustomQTabBar()
{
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
    if (event->button() == Qt::LeftButton)
        dragStart = event->pos();
    QTabBar::mousePressEvent(event);
    if (auto* tabs = qobject_cast<CustomQTabWidget*>(parentWidget()))
        tabs->activate();
}

CustomQTabWidget::CustomQTabWidget()
    : bar(new CustomQTabBar())
{
    setAcceptDrops(true);
    setTabBar(bar);
    MainWindow::getInstance()->registerTabWidget(this);
    setAttribute(Qt::WA_Hover);
    connect(this, &QTabWidget::currentChanged, this, &CustomQTabWidget::currentChangedSlot);
}

CustomQTabWidget::~CustomQTabWidget()
{
    if (MainWindow* main = MainWindow::existingInstance())
        main->unregisterTabWidget(this);
}

int CustomQTabWidget::addGroupTab(GroupWidget* group, const QString& text)
{
    const int index = addTab(group, text);
    auto* button = new QPushButton(QIcon(g_small_x_icon), QString());
    button->setFixedSize(17, 17);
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
    if (!all.contains(this))
        return;
    main->moveTabWidgetToFront(this);
    if (currentIndex() >= 0)
        bar->setTabTextColor(currentIndex(), Qt::blue);
}

void CustomQTabWidget::currentChangedSlot(int)
{
    MainWindow::getInstance()->updateAnimationToolbar();
}
