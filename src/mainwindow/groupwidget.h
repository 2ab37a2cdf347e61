#ifndef GROUPWIDGET_H
#define GROUPWIDGET_H

#include <QMdiArea>
#include <QMutex>
#include <QString>

class MdiSubWindow;

// The area of one window group, shown as one tab of the main window.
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

    // Takes the frame in and re-tiles the group.
    void addSubWindow(MdiSubWindow* window);
    // Frames in creation order laid out on a grid that fills the area.
    void tileWindows();
    // Columns and rows of the grid for count frames: as square as possible, wider than tall.
    static QSize gridFor(int count);

    static int nextGroupId;
    static QMutex groupIdMutex;

private:
    int groupId = 0;
    QString groupName;
    int expected = 1;
};

#endif // GROUPWIDGET_H
