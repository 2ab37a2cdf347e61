#ifndef MDISUBWINDOW_H
#define MDISUBWINDOW_H

#include "imagewidget.h"

#include <QMdiSubWindow>
#include <QPointer>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>

class QAction;
class QGridLayout;
class QLabel;
class QMenu;

// Channel-wise average of two 0xRRGGBB colours, each channel rounded down.
int colorAvg(int a, int b);

// The slim title bar drawn by the frame itself.
class TitleBar : public QWidget
{
    Q_OBJECT

public:
    explicit TitleBar(QWidget* parent);
    ~TitleBar() override;

    void setWindowTitle(const QString& text, const QString& toolTip);
    QString title() const;
    QString toolTip() const { return toolTipText; }
    bool isMaximized() const { return savedGeometry.left() != -1; }

    // The right-click menu; the caller owns it. The close entry only takes effect through
    // handleMenuChoice, after the menu's own event loop has returned.
    QMenu* createMenu();
    void handleMenuChoice(QAction* chosen);
    // Maximises inside the area, or restores what was there before.
    void toggleMaximized();

Q_SIGNALS:
    void closeWidgetSignal();

public Q_SLOTS:
    void adjustSizeSlot();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QWidget* frame() const { return parentWidget(); }

    QPoint pressOffset;
    QLabel* label = nullptr;
    QRect savedGeometry = QRect(-1, 0, 0, 0);
    QString toolTipText;
};

// Frameless sub-window holding one image window below its own title bar.
class MdiSubWindow : public QMdiSubWindow
{
    Q_OBJECT

public:
    MdiSubWindow(ImageWidget* window, QWidget* parent);
    ~MdiSubWindow() override;

    ImageWidget* getImageWidget() const { return imageWidget; }
    // Gives the window up before it moves to another frame; the frame's timers must not reach it then.
    void releaseImageWidget();
    TitleBar* getTitleBar() const { return titleBar; }
    bool isGrouped() const;
    void setActive(bool value);
    bool isActive() const { return active; }
    void updateBackground();
    void smartMove(QPoint position);
    void resizeContent(QSize size);
    // A press on the frame or its title bar takes the keyboard to the group area.
    void focusGroupArea();

    // Width of the band along the edges in which a press starts a resize.
    int borderWidth() const;
    // Smallest frame for a plane of cells: 100 pixels along the longer extent, the other in
    // proportion, plus room for the title bar. A zero extent counts as one cell.
    static QSize minimumFrameSize(QSize cells, int titleHeight);

    static bool globalResize;

public Q_SLOTS:
    void setGrouped(bool value);
    void setTitle();
    void groupOthers();
    void ungroupOthers();
    void closeWidgetSlot();
    void resizeImageSlot();
    void logResizeSlot();
    void logMoveSlot();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setOthers(bool value);
    QPoint scrollOffset() const;
    Qt::Edges edgesAt(QPoint pos) const;

    QGridLayout* frameLayout = nullptr;
    TitleBar* titleBar = nullptr;
    QPointer<ImageWidget> imageWidget;
    QTimer resizeTimer;
    QTimer logResizeTimer;
    QTimer logMoveTimer;
    bool active = false;
    int lastX = 0;
    int lastY = 0;
    // Mouse resize at the border: the base class's own resize handling does not apply
    // to a frameless window whose resize event is not passed on.
    Qt::Edges resizeEdges;
    QPoint resizePress;
    QRect resizeStart;
};

#endif // MDISUBWINDOW_H
