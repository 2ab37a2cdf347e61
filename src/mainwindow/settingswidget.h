#ifndef SETTINGSWIDGET_H
#define SETTINGSWIDGET_H

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>

class CustomQDoubleSpinBox;
class IconLineEdit;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;

// The user settings of the running program: appearance, memory and miscellaneous. Ok puts the
// values into the statics at once; the store gets them only when the program quits.
class SettingsWidget : public QWidget
{
    Q_OBJECT

public:
    // The open window as it is, or a new one, shown.
    static SettingsWidget* getInstance();
    ~SettingsWidget() override;

    static SettingsWidget* instance;

    // The modal colour and folder dialogs by default; tests put their own answers here.
    using ColorChooser = std::function<QColor(const QColor& start)>;
    using FolderChooser = std::function<QString(const QString& caption, const QString& start)>;
    static ColorChooser colorChooser;
    static FolderChooser folderChooser;

    // The machine's available memory in MB as the system's awk reads it; 0 when it cannot.
    static qint64 availableMemoryMB();

    QPushButton* getBgButton() const { return bgButton; }
    QPushButton* getFgButton() const { return fgButton; }
    QComboBox* getFontBox() const { return fontBox; }
    QComboBox* getSizeBox() const { return sizeBox; }
    QCheckBox* getConfirmationBox() const { return confirmationBox; }
    QCheckBox* getUncompressBox() const { return uncompressBox; }
    CustomQDoubleSpinBox* getBarrierField() const { return barrierField; }
    CustomQDoubleSpinBox* getUncompressField() const { return uncompressField; }
    CustomQDoubleSpinBox* getAvailableField() const { return availableField; }
    CustomQDoubleSpinBox* getHotkeyField() const { return hotkeyField; }
    CustomQDoubleSpinBox* getAnimationField() const { return animationField; }
    IconLineEdit* getTempDirField() const { return tempDirField; }
    QLabel* getMemoryLabel() const { return memoryLabel; }
    int getPendingBg() const { return pendingBg; }
    int getPendingFg() const { return pendingFg; }

public slots:
    void okClicked();
    void bgClicked();
    void fgClicked();
    void selectFolder();

private:
    SettingsWidget();

    // Asks for a colour starting at start, with fallback as the first custom colour;
    // false when cancelled.
    static bool chooseColor(int start, int fallback, int* chosen);
    static void showColor(QPushButton* button, int color);

    QPushButton* bgButton = nullptr;
    QPushButton* fgButton = nullptr;
    QComboBox* fontBox = nullptr;
    QComboBox* sizeBox = nullptr;
    QCheckBox* confirmationBox = nullptr;
    int pendingBg = 0;
    int pendingFg = 0;
    QCheckBox* uncompressBox = nullptr;
    CustomQDoubleSpinBox* barrierField = nullptr;
    CustomQDoubleSpinBox* uncompressField = nullptr;
    CustomQDoubleSpinBox* availableField = nullptr;
    CustomQDoubleSpinBox* hotkeyField = nullptr;
    CustomQDoubleSpinBox* animationField = nullptr;
    IconLineEdit* tempDirField = nullptr;
    QLabel* memoryLabel = nullptr;
};

#endif // SETTINGSWIDGET_H
