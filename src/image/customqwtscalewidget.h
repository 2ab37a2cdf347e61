#ifndef CUSTOMQWTSCALEWIDGET_H
#define CUSTOMQWTSCALEWIDGET_H

#include <QFont>
#include <QList>
#include <QMutex>
#include <QPoint>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <qwt_interval.h>
#include <qwt_scale_div.h>
#include <qwt_scale_draw.h>

class CustomQwtLinearColorMap;
class ImageHandler;
class ImageWidget;
class QwtScaleWidget;

// The colour bar beside an image: the window's colour map over the range of its last image,
// with ticks, isoline marks and a common constant written apart. A left drag on the band
// fixes a colour range, a left drag on the label side moves the bar away from the image.
// The window renders it into its own paint and forwards its mouse events; the bar itself is
// never shown. The fixed kind is the colour-map editor's preview: no window, no mouse.
class CustomQwtScaleWidget : public QWidget
{
public:
    CustomQwtScaleWidget(bool fixed, bool horizontal, bool flipped, ImageWidget* window, bool labelAlignment);
    ~CustomQwtScaleWidget() override;

    // A new bar over range, or over the handler's last colour range when range is invalid, that
    // the caller owns. map is not taken over: the bar draws a copy of it, or of the handler's map
    // when it is null. Resets and sets the handler's scale constant.
    static CustomQwtScaleWidget* build(ImageHandler* handler, bool fixed, bool horizontal,
                                       CustomQwtLinearColorMap* map, ImageWidget* window,
                                       QwtInterval range = QwtInterval());

    QwtScaleWidget* getRealWidget() const { return scale; }
    void setConstant(float lowerEnd, float upperEnd, float constantValue);
    int getMiddle() const;

    void mousePress(QPoint position, bool leftButton);
    void mouseMove(QPoint position, bool control);
    void mouseRelease(bool groupWide);
    // A bar rebuilt while a press is in progress goes on with the press of the one it replaces.
    void takeDragState(const CustomQwtScaleWidget& previous);
    // Pixels across the bar that the window added to its configured thickness for labels lying
    // across it with their length. The band is laid out from the configured thickness alone; a bar
    // never told so takes that room from its band.
    void setLabelOverflow(int pixels);
    // The room beyond the configured thickness that the labels of range need across a bar of that
    // orientation and length in the handler's label settings: what the window adds to the thickness.
    static int labelOverflow(const ImageHandler* handler, QwtInterval range, bool horizontal, int length);

    bool isHorizontal() const;
    bool isFlipped() const { return flipped; }
    bool isFixed() const { return fixed; }
    float getConstant() const { return constant; }
    float getLower() const { return lower; }
    float getUpper() const { return upper; }
    double getFontHeight() const;
    double getBandWidth() const;
    // The text written apart for the constant; empty when there is none.
    QString constantLabel() const;
    QwtScaleDiv scaleDiv() const;

    // lo rounded to four significant digits when the range is narrow against it, else 0.
    static float constantFor(float lo, float hi);
    // The ends of range as the labels show them, the constant taken out; returns the constant.
    static float labelEnds(QwtInterval range, float* lo, float* hi);
    // At most maxMajor major steps; a lone major tick inside a non-empty interval is
    // replaced by the two decimal ticks nearest to its ends. A major tick within float noise
    // of an end lies exactly on it, so that it is drawn.
    static QwtScaleDiv labelDivision(double lo, double hi, int maxMajor);
    // The major ticks of labelDivision's fallback, clamped to the ends against float noise;
    // empty when none is found.
    static QList<double> endTicks(double lo, double hi);
    static QwtScaleDraw::Alignment alignmentFor(bool horizontal, bool flipped);
    // How a label lies against the point past its tick: clear of tick and band, centred on the tick.
    static Qt::Alignment labelPlacement(bool horizontal, bool flipped, bool upright);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ensureLayout() const;
    ImageHandler* handler() const;
    int gap() const;
    int alongPosition(QPoint position) const;
    // How many major steps the labels of a bar of that length get in that font.
    static int majorSteps(int length, const QFont& font);
    // The room across the bar beyond the line planned for them that the major ticks' labels of
    // division need; negative when they need less.
    static double labelsBeyond(const QwtScaleDiv& division, const QFont& font, bool horizontal, bool upright);
    // Pixels across the bar that the inner scale needs beside its band, as laid out now.
    int labelSide(int length) const;
    // The window's label font before the export ratio, built on base.
    static QFont windowFont(const ImageHandler* handler, QFont base);
    // The thickness the bar was configured with: its size across less the labels' overflow.
    int configuredAcross() const;
    void processMove(QPoint position, bool control);
    void showMenu();
    void applyRange(bool groupWide);
    void applyGap();
    QList<ImageWidget*> groupTargets(bool all) const;

    // Fields in the documented order.
    bool horizontal;
    bool fixed;
    bool rangeDrag = false;
    bool flipped;
    bool labelAlignment;
    QPointer<ImageWidget> window;
    int dragStart = 0;
    int dragCurrent = 0;
    int lastPosition = 0;
    double bandWidth = 0;
    double fontHeight = 0;
    QwtScaleWidget* scale = nullptr;
    QMutex counterMutex;
    QMutex moveMutex;
    int moveCounter = 0;
    float constant = 0;
    float lower = 0;
    float upper = 1;
    int middle = 0;
    int releaseGap = 0;

    // The newest move request, taken by whichever call processes moves.
    QPoint pendingPosition;
    bool pendingControl = false;
    // Font before the export ratio, so that repeated layouts do not compound it.
    QFont baseFont;
    // Negative until the window says how much it added for the labels.
    int givenOverflow = -1;
    // The colour range the bar shows, constant included: a range drag maps over it.
    QwtInterval shownRange = QwtInterval(0, 1);
};

#endif // CUSTOMQWTSCALEWIDGET_H
