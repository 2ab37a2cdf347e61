#ifndef OPERATIONSETTINGSWIDGET_H
#define OPERATIONSETTINGSWIDGET_H

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class Dataset;
class ImageWidget;
class QAction;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSpinBox;
class QStatusBar;
class QTextEdit;
class QVBoxLayout;

// "Operations for dataset modification": edits the formula, its datasets with their step
// offsets, the operand lookup, subpixel rendering and the name of every image window of the
// current group. Preview shows one window, OK applies and records all, any other close puts
// every window back as it was.
class OperationSettingsWidget : public QMainWindow
{
    Q_OBJECT

public:
    // Null (and any open window deleted) when the current group shows no image.
    static OperationSettingsWidget* getInstance();
    static OperationSettingsWidget* existingInstance() { return instance; }

    static int newWindowCounter;
    static int compareWindowCounter;

    // Seams for the file dialogs and the browser; tests answer them.
    using FileNameChooser = std::function<QString(const QString& caption, const QString& start, const QString& filter)>;
    static FileNameChooser openNameChooser;
    static FileNameChooser saveNameChooser;
    static std::function<bool(const QUrl&)> urlOpener;

    // The controls, for the tests.
    QComboBox* windowSelection() const { return selection; }
    QLineEdit* nameField() const { return nameEdit; }
    QTextEdit* formulaEditor() const { return editor; }
    QStatusBar* formulaStatus() const { return status; }
    int datasetRowCount() const { return int(rows.size()); }
    QLabel* rowLabel(int row) const;
    QComboBox* rowDatasets(int row) const;
    QSpinBox* rowModifier(int row) const;
    // The add button of the first row, the delete button of the others.
    QPushButton* rowButton(int row) const;
    QComboBox* gridCurrent() const { return modeCur; }
    QComboBox* gridAll() const { return modeAll; }
    QCheckBox* subpixelCurrent() const { return subpixelCur; }
    QCheckBox* subpixelAllWindows() const { return subpixelAll; }
    QMenu* compareMenu() const { return compare; }
    QList<ImageWidget*> windowList() const;

public Q_SLOTS:
    void addPressed();
    void rmPressed(int id);
    void okPressed();
    void previewPressed();
    void currentIndexChanged(int index);
    void loadPressed();
    void savePressed();
    void infoPressed();
    void examplePressed();
    void comparePressed(QAction* action);
    void nameChanged(const QString& name);
    void modeCurChanged(int index);
    void modeAllChanged(int index);
    void subpixelCurChanged(int state);
    void subpixelAllChanged(int state);
    void closeWidgetSlot();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Datasets are kept by id: one closed meanwhile must be found missing, not dereferenced.
    struct State
    {
        QList<int> datasets;
        QList<int> modifiers;
        QString formula;
        bool cellBased = true;
        bool subpixel = false;
    };
    struct Row
    {
        QWidget* widget = nullptr;
        QLabel* label = nullptr;
        QComboBox* datasets = nullptr;
        QSpinBox* modifier = nullptr;
        QPushButton* button = nullptr;
        int id = 0;
    };

    OperationSettingsWidget();
    ~OperationSettingsWidget() override;

    bool test();
    void draw(int index, const QList<int>& datasets, const QList<int>& modifiers, const QString& formula,
              bool cellBased, bool subpixel, const QString& name);
    void createCopy(int first, int second);
    void showDatasets(const QList<int>& datasets, const QList<int>& modifiers);
    void createMenu();
    Row makeRow(bool first);
    void relabel();
    void saveControls(int index, bool joinLines);
    void showFirstRow(int index);
    // The window list index shown in the controls; -1 when none.
    int selectedWindow() const;
    int datasetPosition(int id) const;
    static QList<Dataset*> resolve(const QList<int>& ids, bool* complete);
    static bool isOpen(const ImageWidget* window);
    static QString nameOf(const QString& entry);

    static OperationSettingsWidget* instance;

    QList<QPointer<ImageWidget>> windows;
    // The ids and names of all datasets open at opening.
    QList<int> datasetIds;
    QList<QString> datasetNames;
    QList<State> remembered;
    QList<QString> rememberedNames;
    QList<State> edited;
    int lastIndex = -1;
    int lastFirstRow = 0;
    bool ignoreSelection = false;
    int added = 0;
    int referenceRow = -1;
    int nextRowId = 1;
    QList<Row> rows;

    QComboBox* selection = nullptr;
    QLineEdit* nameEdit = nullptr;
    QVBoxLayout* rowLayout = nullptr;
    QTextEdit* editor = nullptr;
    QStatusBar* status = nullptr;
    QComboBox* modeCur = nullptr;
    QComboBox* modeAll = nullptr;
    QCheckBox* subpixelCur = nullptr;
    QCheckBox* subpixelAll = nullptr;
    QMenu* compare = nullptr;
};

#endif // OPERATIONSETTINGSWIDGET_H
