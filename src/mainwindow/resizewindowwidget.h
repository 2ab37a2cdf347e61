#ifndef RESIZEWINDOWWIDGET_H
#define RESIZEWINDOWWIDGET_H

#include <QHash>
#include <QSize>
#include <QWidget>

class ImageWidget;
class QCloseEvent;
class QSpinBox;

// Gives the active windows of the current group one image size. Only OK keeps it: closing
// otherwise gives each window the image size it had when the dialog first acted on it.
class ResizeWindowWidget : public QWidget
{
    Q_OBJECT

public:
    // The open dialog raised, or a new one.
    static ResizeWindowWidget* getInstance();
    ~ResizeWindowWidget() override;

    static ResizeWindowWidget* instance;

    QSpinBox* getWidthSpin() const { return widthSpin; }
    QSpinBox* getHeightSpin() const { return heightSpin; }

    // Applies the entered size to the current group's active windows, or restores their
    // remembered sizes when nothing is being applied or the entry is the starting size.
    void draw();

public Q_SLOTS:
    void okPressed();
    void previewPressed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ResizeWindowWidget();

    QHash<ImageWidget*, QSize> rememberedSizes;
    QSpinBox* widthSpin = nullptr;
    QSpinBox* heightSpin = nullptr;
    bool applying = false;
    // Without an active window at opening, the fields' minimum stands for "nothing entered".
    int startWidth = 1;
    int startHeight = 1;
};

#endif // RESIZEWINDOWWIDGET_H
