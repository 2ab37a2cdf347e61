#ifndef EXPORTDATASETWIDGET_H
#define EXPORTDATASETWIDGET_H

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class IconLineEdit;
class ImageWidget;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// The "Export window as dataset" dialog: windows with their data types, file, format and
// options. Its Export button and the script command "content export" both run doExport;
// scripts use a hidden instance, through which the run shows progress and its list mark.
class ExportDatasetWidget : public QWidget
{
    Q_OBJECT

public:
    // Answers a file chooser: caption and start folder in, the chosen name (empty: none) out.
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;
    static FileChooser saveFileChooser;
    static FileChooser openFileChooser;
    // Whether new files may be created in the (absolute) folder.
    static std::function<bool(const QString& folder)> folderWritable;

    static ExportDatasetWidget* getInstance(const QList<ImageWidget*>& windows);
    static ExportDatasetWidget* getHiddenInstance(const QList<ImageWidget*>& windows);
    static QString defaultName(const QList<ImageWidget*>& windows);

    // The script interpreter's export; progress and the list mark go to the current dialog.
    static bool doExport(const QList<ImageWidget*>& windows, const QString& file, const QList<QString>& datatypes,
                         int format, const QString& tabOFile, int timestepMode, const QString& timestepList,
                         bool customGeometry, int geometryX, int geometryY, int geometryZ, bool visibleRegion,
                         bool trilinear, bool compress);

    // The largest custom geometry: a native record of N cells is 4 N + 8 bytes long, which
    // must fit in its int32 length field.
    static constexpr qint64 maxCustomCells = 536870909;

    static ExportDatasetWidget* instance;
    static ExportDatasetWidget* hiddenInstance;

    ~ExportDatasetWidget() override;

    void failure(bool failed);

    // For tests: the widgets as the user sees them.
    IconLineEdit* fileField() const { return fileEdit; }
    QComboBox* formatBox() const { return formatCombo; }
    QRadioButton* pointDataButton() const { return pointData; }
    QRadioButton* cellDataButton() const { return cellData; }
    QLineEdit* orientationField() const { return orientationEdit; }
    QPushButton* orientationButton() const { return orientationChooser; }
    QLabel* orientationText() const { return orientationLabel; }
    QLabel* dataKindText() const { return dataKindLabel; }
    QCheckBox* compressBox() const { return compressCheck; }
    QButtonGroup* timestepGroup() const { return timesteps; }
    QLineEdit* timestepListField() const { return listEdit; }
    QRadioButton* visibleRegionButton() const { return visibleRegion; }
    QRadioButton* customGeometryButton() const { return customGeometry; }
    QSpinBox* geometryBox(int axis) const { return geometry[axis]; }
    QRadioButton* trilinearButton() const { return trilinear; }
    QPushButton* exportButton() const { return exportPush; }
    QPushButton* addButton() const { return addPush; }
    QList<QComboBox*> rowWindowBoxes() const { return windowBoxes; }
    QList<QLineEdit*> rowDatatypeFields() const { return datatypeEdits; }
    QList<QPushButton*> rowRemoveButtons() const { return removeButtons; }
    QGridLayout* rows() const { return rowsLayout; }

public Q_SLOTS:
    void selectFile();
    void selectAssemblyFile();
    void formatChanged(int format);
    void compClicked(int state);
    void activate1(const QString& text);
    void activate2(int value);
    void updateGeometry(int index);
    void addWindowBox();
    void rmWindowBox(int id);
    void updateDatatype(int index);
    void doWork();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    explicit ExportDatasetWidget(const QList<ImageWidget*>& windows);

    static bool doExport(const QList<ImageWidget*>& windows, const QString& file, const QList<QString>& datatypes,
                         int format, const QString& tabOFile, int timestepMode, const QString& timestepList,
                         bool customGeometry, int geometryX, int geometryY, int geometryZ, bool visibleRegion,
                         bool trilinear, bool compress, ExportDatasetWidget* dialog);

    // A window that was closed since the dialog opened is null here, never a new window
    // that happens to get the same address.
    ImageWidget* liveWindow(int index) const;

    QList<QPointer<ImageWidget>> windows;
    QStringList windowNames;

    QList<QComboBox*> windowBoxes;
    QList<QLineEdit*> datatypeEdits;
    QStringList autoDatatypes;
    QList<QPushButton*> removeButtons;
    QGridLayout* rowsLayout = nullptr;
    bool compressTouched = false;

    IconLineEdit* fileEdit = nullptr;
    QComboBox* formatCombo = nullptr;
    QLabel* dataKindLabel = nullptr;
    QRadioButton* pointData = nullptr;
    QRadioButton* cellData = nullptr;
    QLabel* orientationLabel = nullptr;
    QLineEdit* orientationEdit = nullptr;
    QPushButton* orientationChooser = nullptr;
    QCheckBox* compressCheck = nullptr;
    QButtonGroup* timesteps = nullptr;
    QRadioButton* multiple = nullptr;
    QLineEdit* listEdit = nullptr;
    QRadioButton* visibleRegion = nullptr;
    QRadioButton* customGeometry = nullptr;
    QSpinBox* geometry[3] = {nullptr, nullptr, nullptr};
    QRadioButton* trilinear = nullptr;
    QPushButton* addPush = nullptr;
    QPushButton* exportPush = nullptr;
};

#endif // EXPORTDATASETWIDGET_H
