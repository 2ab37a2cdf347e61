#ifndef ISOLINEWIDGET_H
#define ISOLINEWIDGET_H

#include <QColor>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>

class CustomQDoubleSpinBox;
class Dataset;
class ImageWidget;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QPushButtonWithId;
class QSpinBox;
class QVBoxLayout;

// "Edit values for isoline contours": the isolines of the current group's image windows,
// previewed, applied and recorded, or given back as they were; and their contour files.
class IsolineWidget : public QMainWindow
{
    Q_OBJECT

public:
    // Dialogs that tests answer; null means the desktop's dialogs.
    using ColorChooser = std::function<QColor(const QColor& start)>;
    using SaveNameChooser =
        std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter)>;
    static ColorChooser colorChooser;
    static SaveNameChooser saveNameChooser;

    // The open window, raised, or a new one, shown.
    static IsolineWidget* getInstance();
    static IsolineWidget* instance;

    // Writes the contour files of the current group's windows with an image: values null
    // means each window's own isolines. An empty name writes nothing. False when a file
    // cannot be written; the files of later steps and windows are then not written.
    static bool saveContour(bool allTimesteps, bool region, QString fileName, QList<float>* values);

    ~IsolineWidget() override;

    QList<float> getLines();
    void checkContains(ImageWidget* window);
    void draw();

public slots:
    void addPressed();
    void rmPressed(int id);
    void okPressed();
    void previewPressed();
    void normalizePressed();
    void color1Clicked(int id);
    void color2Clicked(int id);
    void saveOneRegionPressed();
    void saveAllRegionPressed();
    void saveOnePressed();
    void saveAllPressed();
    void relationSlot(int index);
    void closeWidgetSlot();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row
    {
        int id;
        QWidget* box;
        CustomQDoubleSpinBox* value;
        QPushButtonWithId* button1;
        QPushButtonWithId* button2;
        int color1;
        int color2;
    };

    // A window's isolines as the window first held them; the datasets are reserved, so a
    // dataset closed meanwhile is still there to give back.
    struct Remembered
    {
        QPointer<ImageWidget> window;
        int windowId = 0;
        QList<float> values;
        QList<int> colors;
        bool allSteps = false;
        int transparency = 0;
        double width = 0;
        QList<Dataset*> datasets;
        int sourceIndex = -1;
        Dataset* chosen = nullptr;
    };

    IsolineWidget();

    static QList<ImageWidget*> targets();
    Remembered* remembered(ImageWidget* window);
    void setChosen(Remembered* record, Dataset* dataset);
    void forget(int windowId);
    int rowIndex(int id) const;
    void setColor(int id, bool first);
    static void showColor(QPushButtonWithId* button, int color);
    QList<int> rowColors() const;
    void saveMenu(bool allTimesteps, bool region);

    QVBoxLayout* rowBox = nullptr;
    QCheckBox* preserveBox = nullptr;
    QSpinBox* transparencyBox = nullptr;
    CustomQDoubleSpinBox* widthField = nullptr;
    QComboBox* windowChooser = nullptr;
    QComboBox* datasetChooser = nullptr;
    int nextRowId = 0;
    QList<Row> rows;
    QHash<int, Remembered> memory;
    int relationIndex = 0;
    float nextValue = 0.5f;
    bool apply = false;
};

// Installs the isoline settings entry of the dataset menus and the "isoline export" command.
void installIsolineTools();

#endif // ISOLINEWIDGET_H
