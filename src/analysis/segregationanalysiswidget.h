#ifndef SEGREGATIONANALYSISWIDGET_H
#define SEGREGATIONANALYSISWIDGET_H

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QGridLayout;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotZoomer;
class SegCurveInfoWidget;

// One grid cell of a segregation row, filled with the row's colour.
class DragSegQWidget : public QWidget
{
    Q_OBJECT

public:
    DragSegQWidget(SegCurveInfoWidget* row, QWidget* content, int column);
    void recolor();
    SegCurveInfoWidget* getRow() const { return row; }
    int getColumn() const { return column; }

private:
    SegCurveInfoWidget* row;
    int column;
};

// "Value graph": for each row, the sampled non-negative values of a window's dataset at one
// step, sorted and drawn against their cumulative fraction.
class SegregationAnalysisWidget : public QMainWindow
{
    Q_OBJECT

public:
    static SegregationAnalysisWidget* getInstance();
    static SegregationAnalysisWidget* existingInstance() { return instance; }

    QwtPlot* getPlot() const { return plot; }
    void addCurveInfoWidget(SegCurveInfoWidget* row);
    void addNewSegCurveInfoWidget();
    void removeSegCurveInfoWidget(SegCurveInfoWidget* row);
    void addCurveToPlot(SegCurveInfoWidget* row);
    void rescalePlotWidth(double width);
    void recolor();
    double getPenWidth() const { return penWidth; }
    // The upper end of the value axis.
    double getBound() const { return bound; }
    QList<SegCurveInfoWidget*> getRows() const { return rows; }

public Q_SLOTS:
    void exportTableSlot();
    void copySegCurveInfoWidget();
    void penWidthSmall();
    void penWidthMedium();
    void penWidthLarge();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SegregationAnalysisWidget();
    ~SegregationAnalysisWidget() override;

    static SegregationAnalysisWidget* instance;

    QwtPlot* plot = nullptr;
    QwtPlotZoomer* zoomer = nullptr;
    QGridLayout* rowGrid = nullptr;
    QList<SegCurveInfoWidget*> rows;
    // Rows taken out stay until the window goes.
    QList<SegCurveInfoWidget*> removedRows;
    QList<DragSegQWidget*> cells;
    double penWidth = 1.75;
    double bound = 50.0;
};

// One curve of the segregation window: its window, step, sampling pattern and buttons.
class SegCurveInfoWidget : public QWidget
{
    Q_OBJECT

public:
    SegCurveInfoWidget(SegregationAnalysisWidget* owner, QwtPlotCurve* curve);
    ~SegCurveInfoWidget() override;

    bool checkInputFields();
    QCheckBox* getShowBox() const { return showBox; }
    void setUsed(bool on) { used = on; }
    bool isUsed() const { return used; }
    QColor getColor() const { return color; }
    QwtPlotCurve* getCurve() const { return curve; }
    void setCurve(QwtPlotCurve* newCurve) { curve = newCurve; }
    QString getFilename() const { return filename; }
    const QVector<double>& getX() const { return xs; }
    const QVector<double>& getY() const { return ys; }
    // The ten widgets in column order.
    QList<QWidget*> getWidgets() const;
    QComboBox* windowChooser() const { return windowBox; }
    QSpinBox* timestepBox() const { return stepBox; }
    // Step X, Y, Z and the offset.
    QLineEdit* field(int index) const;
    QMessageBox* lastMessage() const { return message; }

    static QList<QColor> defaultColors;
    static QList<QColor> usedColors;

Q_SIGNALS:
    void copyClicked();

public Q_SLOTS:
    void closeWidget();
    void copyClickedSeg();
    void analyse();
    void adjustPlot(int state);
    void setMaxTimestep(int index);
    void closeWidgetSlot();

private:
    void warn(const QString& text);
    // Says once that the analysis ran out of memory; the row shows no curve, neither of it nor of
    // the settings before.
    void outOfMemory();

    SegregationAnalysisWidget* owner;
    QVector<double> xs;
    QVector<double> ys;
    QCheckBox* showBox;
    QComboBox* windowBox;
    QSpinBox* stepBox;
    QLineEdit* stepX;
    QLineEdit* stepY;
    QLineEdit* stepZ;
    QLineEdit* offset;
    QPushButton* copyButton;
    QPushButton* applyButton;
    QPushButton* closeButton;
    QwtPlotCurve* curve;
    QString filename;
    QColor color;
    bool used = false;
    QPointer<QMessageBox> message;
};

#endif // SEGREGATIONANALYSISWIDGET_H
