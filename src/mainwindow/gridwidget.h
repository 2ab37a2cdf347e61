#ifndef GRIDWIDGET_H
#define GRIDWIDGET_H

#include <QPointer>
#include <QWidget>

class GroupWidget;
class QButtonGroup;
class QCloseEvent;
class QRadioButton;
class QSpinBox;

// Lets the user fix the column or row count and the fill order with which one group is tiled.
// Closing gives the group back the requested grid it had at opening, unless OK chose another.
class GridWidget : public QWidget
{
    Q_OBJECT

public:
    // The open dialog raised (it stays bound to its own group), or a new one for group.
    static GridWidget* getInstance(GroupWidget* group);
    ~GridWidget() override;

    static GridWidget* instance;

    GroupWidget* getTargetGroup() const { return targetGroup; }
    QSpinBox* getColumnSpin() const { return columnSpin; }
    QSpinBox* getRowSpin() const { return rowSpin; }
    QButtonGroup* getModeGroup() const { return modeGroup; }

public Q_SLOTS:
    void okPressed();
    void previewPressed();
    void activate1(int value);
    void activate2(int value);
    void setOrientation(bool flag);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit GridWidget(GroupWidget* group);
    // The grid the dialog's controls ask for; 0 leaves that count to the tiling.
    void chosenGrid(int* columns, int* rows) const;
    void draw(int columns, int rows);

    // The group may be closed while the dialog is open.
    QPointer<GroupWidget> targetGroup;
    int savedColumns = 0;
    int savedRows = 0;
    QSpinBox* columnSpin = nullptr;
    QSpinBox* rowSpin = nullptr;
    QButtonGroup* modeGroup = nullptr;
    QRadioButton* columnButton = nullptr;
    QRadioButton* rowButton = nullptr;
};

#endif // GRIDWIDGET_H
