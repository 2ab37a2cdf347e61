#ifndef ANCHORWIDGET_H
#define ANCHORWIDGET_H

#include <QColor>
#include <QPointer>
#include <QRgb>
#include <QString>
#include <QWidget>

#include <functional>

class Anchor;
class ImageWidget;
class QCheckBox;
class QCloseEvent;
class QComboBox;
class QPushButton;
class QSpinBox;
class QTextEdit;

// The settings dialog of one anchor: Preview shows the values, OK keeps and records them,
// Close puts the anchor back as it was at opening. Any number may be open, also on one anchor.
class AnchorWidget : public QWidget
{
    Q_OBJECT

public:
    // Shows itself and deletes itself when closed; the caller keeps no pointer.
    AnchorWidget(ImageWidget* window, Anchor* anchor);
    ~AnchorWidget() override;

    // Opacity in per cent and alpha, rounded as the recorded commands replay them.
    static int percentFromAlpha(int alpha);
    static int alphaFromPercent(int percent);

    // The modal colour dialog without parent and title when empty; tests put their own
    // answers here. An invalid colour is a cancelled choice.
    using ColorChooser = std::function<QColor(const QColor& start)>;
    static ColorChooser colorChooser;

public Q_SLOTS:
    void okPressed();
    void rmPressed();
    void previewPressed();
    void color1Clicked();
    void color2Clicked();

protected:
    void closeEvent(QCloseEvent* event) override;

private Q_SLOTS:
    void anchorRemoved(int anchorId);
    void windowRemoved();

private:
    // False once the window or the anchor has gone; nothing is touched then.
    bool anchorAlive() const;
    void draw(const QString& text, int head, QRgb foreground, QRgb background, bool border, bool arrow);
    QRgb foregroundValue() const;
    QRgb backgroundValue() const;
    void recordValues() const;
    static void showColor(QPushButton* button, int rgb);
    static QColor chooseColor(const QColor& start);

    QPointer<ImageWidget> window;
    Anchor* anchor;
    int anchorId;

    QString restoreText;
    int restoreHead;
    QRgb restoreForeground;
    QRgb restoreBackground;
    bool restoreBorder;
    bool restoreArrow;
    bool removedFlag = false;

    QTextEdit* textField;
    QCheckBox* borderBox;
    QCheckBox* arrowBox;
    QComboBox* headBox;
    QPushButton* foregroundButton;
    QSpinBox* foregroundOpacity;
    QPushButton* backgroundButton;
    QSpinBox* backgroundOpacity;
    int foregroundColor;
    int backgroundColor;
};

#endif // ANCHORWIDGET_H
