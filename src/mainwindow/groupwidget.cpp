#include "groupwidget.h"

#include "mdisubwindow.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>

int GroupWidget::nextGroupId = 1;
QMutex GroupWidget::groupIdMutex;

GroupWidget::GroupWidget(int expectedWindows, QWidget* parent)
    : QMdiArea(parent)
    , expected(std::max(1, expectedWindows))
{
    {
        QMutexLocker locker(&groupIdMutex);
        groupId = nextGroupId++;
    }
    groupName = nameOf(groupId);
    setObjectName(groupName);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

GroupWidget::~GroupWidget() = default;

void GroupWidget::addSubWindow(MdiSubWindow* window)
{
    QMdiArea::addSubWindow(window);
    tileWindows();
}

QSize GroupWidget::gridFor(int count)
{
    if (count <= 0)
        return QSize(0, 0);
    const int columns = int(std::ceil(std::sqrt(double(count))));
    const int rows = (count + columns - 1) / columns;
    return QSize(columns, rows);
}

void GroupWidget::tileWindows()
{
    const QList<QMdiSubWindow*> frames = subWindowList(QMdiArea::CreationOrder);
    if (frames.isEmpty())
        return;
    // The expected count keeps the first windows of a multi-block file from taking the whole area.
    const QSize grid = gridFor(std::max(expected, int(frames.size())));
    QSize cell = viewport()->size();
    if (isVisible() && cell.width() >= grid.width() && cell.height() >= grid.height())
        cell = QSize(cell.width() / grid.width(), cell.height() / grid.height());
    else
        cell = frames.first()->size();
    for (int i = 0; i < frames.size(); ++i) {
        QMdiSubWindow* frame = frames.at(i);
        const QSize size = cell.expandedTo(frame->minimumSize());
        frame->resize(size);
        frame->move((i % grid.width()) * cell.width(), (i / grid.width()) * cell.height());
    }
    if (frames.size() >= expected)
        expected = 1;
}
