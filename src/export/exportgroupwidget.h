#ifndef EXPORTGROUPWIDGET_H
#define EXPORTGROUPWIDGET_H

#include <QColor>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class IconLineEdit;
class QButtonGroup;
class QCloseEvent;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The dialog "Export image": the current group's windows as picture files, one per chosen
// step and slice, at screen or dataset resolution. It keeps no window list: every export
// and every size it shows takes the group as it is at that moment.
class ExportGroupWidget : public QWidget
{
    Q_OBJECT

public:
    static ExportGroupWidget* getInstance();
    ~ExportGroupWidget() override;
    static ExportGroupWidget* instance;

    static QString defaultName();
    // Writes the pictures; false when a check refused the export (also when there is nothing to
    // draw: an empty group) or a picture was not written.
    // Modes: 0 current, 1 all, 2 the list. percent scales the pictures (100 = as shown).
    static bool doExport(const QString& file, int timestepMode, bool datasetResolution, const QString& timestepList,
                         int depthMode, const QString& depthList, int percent, bool logPercentage);

    // Seams a test answers instead of the user or the file system. An invalid colour is a
    // cancelled chooser, an empty name a cancelled file dialog.
    using ColorChooser = std::function<QColor(const QColor& start)>;
    using SaveNameChooser = std::function<QString(const QString& caption, const QString& start, const QString& filter)>;
    using WritableCheck = std::function<bool(const QString& path)>;
    static ColorChooser colorChooser;
    static SaveNameChooser saveNameChooser;
    // Whether an existing file or folder may be written; the file system's answer when empty.
    static WritableCheck writableCheck;

    void failureTimestep(bool failed);
    void failure3D(bool failed);
    void calculatePictureSize(int percent);

    IconLineEdit* getFileEdit() const { return fileEdit; }
    QComboBox* getFormatBox() const { return formatBox; }
    QButtonGroup* getTimestepGroup() const { return timestepGroup; }
    QButtonGroup* get3DGroup() const { return depthGroup; }
    QButtonGroup* getResolutionGroup() const { return resolutionGroup; }
    QLineEdit* getTimestepEdit() const { return timestepEdit; }
    QLineEdit* get3DEdit() const { return depthEdit; }
    QSpinBox* getSizeSpin() const { return sizeSpin; }
    IconLineEdit* getSizeField() const { return sizeField; }
    QPushButton* getFgButton() const { return fgButton; }
    QPushButton* getBgButton() const { return bgButton; }
    QPushButton* getExportButton() const { return exportButton; }
    // How often the screen picture was composed to show its size.
    int sizeRenders() const { return sizeRenderCount; }

public Q_SLOTS:
    void indexChanged(int newIndex);
    void selectFile();
    void doWork();
    void fgClicked();
    void bgClicked();
    void activateTimestep(const QString& text);
    void activateSize(const QString& text);
    void activate3D(const QString& text);
    void placeholderTimestep(bool checked);
    void placeholder3D(bool checked);
    void showResolution();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ExportGroupWidget();
    // Inserts "_" and mark before the extension unless the name holds mark already.
    void insertPlaceholder(QChar mark);
    void markList(QLineEdit* edit, bool failed);
    bool chooseColor(int* color, int fallback);
    static void showColor(QPushButton* button, int color);
    static void storeExportColors();
    // The work of doExport and calculatePictureSize; they throw std::bad_alloc when a picture
    // runs out of memory.
    static bool exportPictures(const QString& file, int timestepMode, bool datasetResolution,
                               const QString& timestepList, int depthMode, const QString& depthList, int percent,
                               bool logPercentage);
    void measurePicture(int percent);

    IconLineEdit* fileEdit = nullptr;
    QComboBox* formatBox = nullptr;
    QButtonGroup* timestepGroup = nullptr;
    QButtonGroup* depthGroup = nullptr;
    QButtonGroup* resolutionGroup = nullptr;
    QLineEdit* timestepEdit = nullptr;
    QLineEdit* depthEdit = nullptr;
    QSpinBox* sizeSpin = nullptr;
    IconLineEdit* sizeField = nullptr;
    QPushButton* fgButton = nullptr;
    QPushButton* bgButton = nullptr;
    QPushButton* exportButton = nullptr;
    // Typing a percentage changes the value once per key: the group is composed once the
    // typing pauses.
    QTimer sizeTimer;
    int sizeRenderCount = 0;
};

#endif // EXPORTGROUPWIDGET_H
