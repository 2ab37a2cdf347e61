#ifndef DATASETINFOWIDGET_H
#define DATASETINFOWIDGET_H

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>

class ImageHandler;
class ImageWidget;
class ProgressWidget;
class PropertyTableWidget;
class QAction;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QwtPlot;
class QwtPlotCurve;
class QwtPlotZoomer;

// "Window properties": statistics of one image window's values over a region, for the
// current step as seven numbers or a histogram, for all steps as a table or a graph.
class DatasetInfoWidget : public QMainWindow
{
    Q_OBJECT

public:
    static DatasetInfoWidget* getInstance();
    static DatasetInfoWidget* existingInstance() { return instance; }

    // Bin edges from lower to upper for a count of n cells: all bins of one width but the
    // last, which may be narrower; a width that is not positive or not finite gives the one
    // bin [lower, upper].
    static QList<double> binEdges(double lower, double upper, double n);
    // Accepts "0", "0.0" and any text that reads as a non-zero single-precision number.
    static bool checkString(const QString& text);
    // Names the steps (counted from 0) that statistics over time left out, counted from 1.
    static QString leftOutText(const QList<int>& steps);
    static const QString leftOutTitle;

    // The controls, for the tests: fields 0 to 6 are the statistics, 7 the exclude number.
    QLineEdit* field(int index) const { return fields.value(index); }
    QCheckBox* excludeBox() const { return exclude; }
    QComboBox* windowChooser() const { return windowBox; }
    QComboBox* regionChooser() const { return regionBox; }
    QComboBox* modeChooser() const { return modeBox; }
    QList<double> histogramEdges() const { return edges; }
    QList<double> histogramCounts() const { return counts; }
    PropertyTableWidget* getTable() const { return table; }
    QwtPlot* graph() const { return plot; }
    QwtPlot* histogram() const { return histogramPlot; }
    int getDisplayedMode() const { return displayedMode; }

public Q_SLOTS:
    void currentIndexChanged(int);
    void exportTableSlot();
    void penWidthSmall();
    void penWidthMedium();
    void penWidthLarge();
    void excludeValueSlot();
    void checkboxState(bool checked);
    void histogramData(qint64 count);
    void closeWidgetSlot();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Statistics
    {
        qint64 count = 0;
        float minimum = 0, maximum = 0;
        double mean = 0, sum = 0, variance = 0, deviation = 0;
    };

    DatasetInfoWidget();
    ~DatasetInfoWidget() override;

    // False when a step of the window cannot be read.
    bool statistics(ImageHandler* handler, int step, const QString& excludeText, Statistics* out) const;
    // The work of currentIndexChanged, which has reserved handler; calls finish once read, and
    // gives the progress window it has open. Throws std::bad_alloc when memory runs out.
    void showStatistics(ImageHandler* handler, const QPointer<ImageWidget>& chosen, const std::function<void()>& finish,
                        ProgressWidget** progressOut);
    // After a run that ran out of memory: empty fields, nothing to export.
    void showNoResult();
    void insertTable();
    void plotHistogram();
    void hideLabels();
    void showLabels();
    void setPenWidth(double width);
    void leaveMode(int mode);
    void resizeFor(int mode, int width, int height);
    QList<QList<QPointF>> curvePoints() const;
    void record(ImageWidget* window);

    static DatasetInfoWidget* instance;

    QList<QPointer<ImageWidget>> windows;
    QList<QLineEdit*> fields;
    QList<QLabel*> labels;
    QCheckBox* exclude = nullptr;
    QList<double> edges;
    QList<double> counts;
    QGridLayout* grid = nullptr;
    QwtPlot* plot = nullptr;
    QwtPlot* histogramPlot = nullptr;
    PropertyTableWidget* table = nullptr;
    QPushButton* closeButton = nullptr;
    QPushButton* updateButton = nullptr;
    QwtPlotZoomer* zoomer = nullptr;
    QComboBox* windowBox = nullptr;
    QComboBox* regionBox = nullptr;
    QComboBox* modeBox = nullptr;
    double penWidth = 1.0;
    QList<QwtPlotCurve*> curves;
    QList<QList<QPointF>> series;
    QAction* exportAction = nullptr;
    QMenu* lineWidthMenu = nullptr;
    QHBoxLayout* buttonBox = nullptr;
    int displayedMode = -1;
    double lower = 0;
    double upper = 0;
    QSize sizes[4];
};

#endif // DATASETINFOWIDGET_H
