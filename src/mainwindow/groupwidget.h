#ifndef GROUPWIDGET_H
#define GROUPWIDGET_H

#include <QHash>
#include <QList>
#include <QMdiArea>
#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QSize>
#include <QString>

class MdiSubWindow;
class QAction;
class QMenu;

// The area of one window group, shown as one tab of the main window. Its frames can be
// docked into a grid of equal cells, so that tiling, resizing and dragging keep them aligned.
class GroupWidget : public QMdiArea
{
    Q_OBJECT

public:
    // expectedWindows pre-sizes the tiling grid for the windows about to arrive.
    explicit GroupWidget(int expectedWindows, QWidget* parent = nullptr);
    ~GroupWidget() override;

    int getGroupId() const { return groupId; }
    QString getGroupName() const { return groupName; }
    static QString nameOf(int id) { return QStringLiteral("Group %1").arg(id); }

    // Takes the frame in and tiles the group, so that the new frame gets a cell even while inactive.
    QMdiSubWindow* addSubWindow(QWidget* frame, Qt::WindowFlags flags = Qt::WindowFlags());
    // The frame leaves the cell map and the area; it is left without parent.
    void unDock(MdiSubWindow* frame);
    // Where a frame dragged to position should go: snapped to the edges of its neighbours,
    // and docked when that lands on a cell corner.
    QPoint tryDock(QPoint position, MdiSubWindow* frame);
    // New cell size; docked active frames take it and move onto their cells.
    void setWinSize(QSize size);
    // Active frames with an image sized for an image of width x height (0: fit the data).
    void fitWindows(int width, int height);
    void cascadeWindows();
    // Active frames and newFrame laid out in a grid that fills the area; order lists window
    // ids to place first.
    void tileWindows(MdiSubWindow* newFrame, QList<int> order);

    // Requested grid: 0 lets tiling derive that count. At most one of the two is non-zero.
    void getGrid(int* columns, int* rows) const;
    void setGrid(int columns, int rows);
    void getLastGrid(int* columns, int* rows) const;
    bool getOrientation() const { return rowWise; }
    void setOrientation(bool value) { rowWise = value; }

    QSize getCellSize() const { return cellSize; }
    // The docked frames with their (column, row); a frame absent from it floats.
    QHash<MdiSubWindow*, QPoint> getCells() const { return cells; }

    // Columns and rows for count frames: a requested column or row count fixes that side;
    // otherwise wide planes (in cells) get fewer columns than square or tall ones.
    static QSize gridFor(int count, QSize plane, int columns, int rows);

    void contextMenuEventPublic(QContextMenuEvent* event);
    // The group's menu; the caller owns it.
    QMenu* buildContextMenu();
    // Acts on an entry of buildContextMenu's menu, after that menu has closed.
    void handleContextMenuChoice(QAction* chosen);

    static int nextGroupId;
    static QMutex groupIdMutex;

public Q_SLOTS:
    void closeRequestedSlot();
    void subWindowActivatedSlot(QMdiSubWindow* window);

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QList<MdiSubWindow*> frames(QMdiArea::WindowOrder order) const;

    QString groupName;
    int groupId = 0;
    QSize cellSize = QSize(0, 0);
    int gridColumns = 0;
    int gridRows = 0;
    int lastColumns = 0;
    int lastRows = 0;
    bool rowWise = true;
    QHash<MdiSubWindow*, QPoint> cells;
    int expectedWindows = 0;
    // Receives the frames' destroyed signals; going before the base class, it keeps them
    // from reaching the cell map while the area deletes its children.
    QObject frameWatch;
};

#endif // GROUPWIDGET_H
