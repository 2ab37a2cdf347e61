#ifndef CUSTOMQTABWIDGET_H
#define CUSTOMQTABWIDGET_H

#include <QPoint>
#include <QTabBar>
#include <QTabWidget>

class GroupWidget;
class QMimeData;

class CustomQTabBar : public QTabBar
{
    Q_OBJECT

public:
    CustomQTabBar();
    QPoint getDragStart() const { return dragStart; }

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QPoint dragStart;
};

// One tab per window group; of all tab widgets in the main window's splitter,
// the first of its list is the active one and its current tab the current group.
class CustomQTabWidget : public QTabWidget
{
    Q_OBJECT

public:
    CustomQTabWidget();
    ~CustomQTabWidget() override;

    int addGroupTab(GroupWidget* group, const QString& text);
    void activate();
    CustomQTabBar* getTabBar() const { return bar; }

    // A window frame, a tab of another tab widget, or files.
    static bool acceptsDrag(const QObject* source, const QMimeData* data);
    // What a drop at position (in this widget) does, given where the drag came from.
    void handleDrop(QObject* source, const QMimeData* data, QPoint position);

public slots:
    void currentChangedSlot(int index);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    CustomQTabBar* bar = nullptr;
};

#endif // CUSTOMQTABWIDGET_H
