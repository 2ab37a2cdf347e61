#ifndef PICKPOINTSWIDGET_H
#define PICKPOINTSWIDGET_H

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>

class ImageHandler;
class ImageWidget;
class QCloseEvent;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpinBox;
class QVBoxLayout;

// "Pick points to show their properties": EDX points typed as cells (X, Y, Z or a cell
// number), previewed on the current group's windows and recorded as one "edx points" line.
// Closing without OK gives every touched window its points back.
class PickPointsWidget : public QWidget
{
    Q_OBJECT

public:
    ~PickPointsWidget() override;

    static QWidget* getInstance();
    static PickPointsWidget* existingInstance() { return instance; }

    // Replaces the points of each window by the ends of default line kind (0 horizontal,
    // 1 vertical, 2 right, 3 top, 4 left, 5 bottom, 6 ascending, 7 descending; any other
    // kind leaves no point).
    static void defaultPoints(QList<ImageWidget*> windows, int kind);
    // The kind a word of "edx line" names, -1 for none.
    static int defaultLineKind(const QString& word);
    static QString defaultLineWord(int kind);

    // The index of the first repeated copy that shows dataset index index on the axis.
    static int firstCopyIndex(ImageHandler* handler, int axis, int index);

    int rowCount() const { return rows.size(); }
    QSpinBox* spin(int row, int column) const; // column 0 X, 1 Y, 2 Z, 3 Cell
    QPushButton* deleteButton(int row) const;
    QPushButton* addButton() const { return add; }
    // The windows whose points Close would give back.
    int rememberedCount() const { return remembered.size(); }

public slots:
    void addPressed(int* pos = nullptr);
    void rmPressed(int id);
    void okPressed();
    void previewPressed();
    void valueChanged1(int);
    void valueChanged2(int);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row
    {
        int id;
        QHBoxLayout* layout;
        QList<QWidget*> widgets;
        QSpinBox* spins[4];
        QPushButton* remove;
    };

    PickPointsWidget();
    static void activatePointMode(bool suspendRecording);
    static QList<int> pointsOf(ImageWidget* window);
    QList<int> getPoints() const;
    void draw();
    void remember(ImageWidget* window, const QList<int>& points);

    static PickPointsWidget* instance;

    QVBoxLayout* mainLayout;
    QPushButton* add;
    QList<Row> rows;
    int nextId = 0;
    QHash<ImageWidget*, QList<int>> remembered;
    bool hasGrid = false;
    int counts[3] = {1, 1, 1};
    int extents[3] = {1, 1, 1};
    int repeat[3] = {1, 1, 1};
    bool mirror[3] = {false, false, false};
    int cellMin = 1;
    int cellMax = 1;
    bool apply = false;
    bool writingCells = false;
    bool writingIndices = false;
};

#endif // PICKPOINTSWIDGET_H
