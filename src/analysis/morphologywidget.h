#ifndef MORPHOLOGYWIDGET_H
#define MORPHOLOGYWIDGET_H

#include <QList>
#include <QMainWindow>
#include <QPointer>

class ImageWidget;
class MorphologyTableWindow;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The "Morphology analysis" tool window: one window of the current group, 2D or 3D, a value
// range and the engine's options; Update runs the engine over all steps on a worker thread
// and opens a result table per run.
class MicrostructureAnalysisWidget : public QMainWindow
{
    Q_OBJECT

public:
    static MicrostructureAnalysisWidget* getInstance();
    // The open dialog, or null; opens none.
    static MicrostructureAnalysisWidget* existingInstance() { return instance; }
    ~MicrostructureAnalysisWidget() override;

    static bool checkString(const QString& text);
    static bool checkCellString(const QString& text);
    bool checkInputFields();

    QComboBox* getWindowBox() const { return windowBox; }
    QLineEdit* getMinField() const { return fields[0]; }
    QLineEdit* getMaxField() const { return fields[1]; }
    QLineEdit* getMinimumCellsField() const { return fields[2]; }
    QRadioButton* get2D() const { return button2D; }
    QRadioButton* get3D() const { return button3D; }
    QRadioButton* getPeriodic() const { return periodicButton; }
    QRadioButton* getFixed() const { return fixedButton; }
    QRadioButton* getContinuous() const { return continuousButton; }
    QRadioButton* getDiscontinuous() const { return discontinuousButton; }
    QRadioButton* getStlYes() const { return stlYesButton; }
    QRadioButton* getStlNo() const { return stlNoButton; }
    QPushButton* getUpdateButton() const { return updateButton; }
    QAction* getExportAction() const { return exportAction; }
    QList<MorphologyTableWindow*> getTables() const;
    bool isRunning() const { return running; }

public Q_SLOTS:
    void exportTableSlot();
    bool currentIndexChanged(int index);
    void disableMarchingSquarePeriodicSetting(bool on);
    void closeWidgetSlot();
    void updateTableList();

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    MicrostructureAnalysisWidget();
    void setRunning(bool on);
    void addTable(MorphologyTableWindow* table);

    static MicrostructureAnalysisWidget* instance;

    // Fixed when the dialog is built; a window closed later stays listed.
    QList<QPointer<ImageWidget>> windows;
    QList<QLineEdit*> fields;
    QList<QLabel*> labels;
    QList<QPointer<MorphologyTableWindow>> tables;

    QComboBox* windowBox = nullptr;
    QComboBox* regionBox = nullptr;
    QRadioButton* button2D = nullptr;
    QRadioButton* button3D = nullptr;
    QRadioButton* periodicButton = nullptr;
    QRadioButton* fixedButton = nullptr;
    QRadioButton* continuousButton = nullptr;
    QRadioButton* discontinuousButton = nullptr;
    QRadioButton* stlYesButton = nullptr;
    QRadioButton* stlNoButton = nullptr;
    QPushButton* updateButton = nullptr;
    QPushButton* closeButton = nullptr;
    QAction* exportAction = nullptr;

    // The open warning of the field checks, if any.
    QPointer<QObject> fieldWarning;

    bool running = false;
    // Closed while a run waits: the deletion waits for the run to return.
    bool closedDuringRun = false;
};

#endif // MORPHOLOGYWIDGET_H
