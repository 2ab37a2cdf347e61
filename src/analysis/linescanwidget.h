#ifndef LINESCANWIDGET_H
#define LINESCANWIDGET_H

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QPoint>
#include <QScrollArea>
#include <QSize>
#include <QElapsedTimer>
#include <QWidget>

#include <QHash>
#include <QVector>

#include <functional>
#include <optional>

class CurveInfoWidget;
class Dataset;
class ImageHandler;
class ImageWidget;
class LinescanWidget;
class QDrag;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QGridLayout;
class QLabel;
class QLayout;
class QMouseEvent;
class QPixmap;
class QScrollArea;
class QwtPlot;
class QwtPlotZoomer;
class LinescanPlot;

// One cell of a row in a line-scan window: holds the row's widget of its column on the row's
// colour; a double press picks the colour, a drag moves the row to another window.
class DragQWidget : public QWidget
{
    Q_OBJECT

public:
    DragQWidget(LinescanWidget* window, CurveInfoWidget* row, QWidget* content);
    void recolor();
    CurveInfoWidget* getRow() const { return row; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    LinescanWidget* window;
    CurveInfoWidget* row;
    int pressX = 0;
    int pressY = 0;
    QElapsedTimer pressTime; // invalid until the first press
};

// A scroll area that scrolls only vertically and takes the width of its rows.
class VerticalScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit VerticalScrollArea(QLayout* layout);
};

// The plot window of virtual EDX ("Value graph"): one curve per row, all in one of four
// modes (0 values along a line, 1 a cell over time, 2 where a value is reached over time,
// 3 the non-zero values on a line over time).
class LinescanWidget : public QMainWindow
{
    Q_OBJECT

public:
    LinescanWidget();
    ~LinescanWidget() override;

    void setMode(int mode);
    int getMode() const { return mode; }
    // Steps and cells 0-based.
    void addCurve(Dataset* dataset, int fromStep, int toStep, int x1, int y1, int z1, int x2, int y2, int z2,
                  ImageHandler* handler, ImageWidget* window);
    // The value the curves added from now on take, instead of the one their windows show.
    void setNewCurveValue(float value) { newCurveValue = value; }
    void addCurveInfoWidget(CurveInfoWidget* row);
    void removeCurveInfoWidget(CurveInfoWidget* row);
    QList<CurveInfoWidget*> getWidgets() const { return rows; }
    void recolor();
    QSize renderSize(CurveInfoWidget* row) const;
    void renderDrag(QPixmap* pixmap, CurveInfoWidget* row) const;
    // What a drop of row does: the row moves here, last.
    void dropRow(CurveInfoWidget* row);
    // Closes the window once when source (an image window that made curves here) goes.
    void watchSource(ImageWidget* source);

    double getLineWidth() const { return lineWidth; }
    QwtPlot* getPlot() const;
    QLabel* headerLabel(int column) const { return headers.value(column); }
    // The cell of a row's column; null when there is none: only rows in view have cells.
    DragQWidget* cell(CurveInfoWidget* row, int column) const;
    QScrollArea* rowsScrollArea() const { return area; }
    // Whether column c (2 to 13) is shown in the mode.
    static bool columnShown(int mode, int column);

    // Test seams: the colour dialog, and the drag (returns when the row was dropped or not).
    using ColorChooser = std::function<QColor(const QColor& start)>;
    static ColorChooser colorChooser;
    using DragRunner = std::function<void(QDrag* drag, CurveInfoWidget* row)>;
    static DragRunner dragRunner;

public slots:
    void exportTableSlot();
    void copyCurveInfoWidget(CurveInfoWidget* row);
    void smartcopyCurveInfoWidget(CurveInfoWidget* row);
    void closeCurveInfoWidget(CurveInfoWidget* row);
    void penWidthSmall();
    void penWidthMedium();
    void penWidthLarge();
    void closeWidgetSlot();
    void reloadCurves();

signals:
    // The window goes; dialogs that act on it close with it.
    void closing();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void styleCurve(CurveInfoWidget* row);
    void setPenWidth(double width);
    // Gives cells to the rows in view (and a margin), takes them from the others and holds
    // the place of the rest with the grid's empty rows above and below.
    void updateView();
    void makeCells(CurveInfoWidget* row, int gridRow);
    void dropCells(CurveInfoWidget* row);
    void replotSoon(bool rebaseZoom);

    LinescanPlot* plot;
    QwtPlotZoomer* zoomer;
    QGridLayout* grid;
    QScrollArea* area;
    QList<QLabel*> headers;
    int mode = 0;
    double lineWidth = 1.0;
    bool leaving = false;
    bool rebaseZoom = false;
    bool viewFrozen = false;
    QList<CurveInfoWidget*> rows;
    // The rows in view in grid order (grid row 2 on; 0 holds the header, 1 the space of the
    // rows above) and their cells, 14 each.
    QVector<CurveInfoWidget*> shownRows;
    QHash<CurveInfoWidget*, QVector<DragQWidget*>> shownCells;
    int rowHeight = 0; // every cell has it, so that a row's place is its index times it
    int spaceBelowRow = 2;
    std::optional<float> newCurveValue;
};

#endif // LINESCANWIDGET_H
