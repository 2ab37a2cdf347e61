#include "customqwtscalewidget.h"

#include "customqwtlinearcolormap.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "memoryshortage.h"
#include "scriptrecorder.h"
#include "windowhost.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QResizeEvent>

#include <qwt_interval.h>
#include <qwt_scale_engine.h>
#include <qwt_scale_widget.h>
#include <qwt_text.h>

#include <QTransform>

#include <algorithm>
#include <cmath>

namespace {
// Enough for the smallest float; the search must end also where no decimals separate the ends.
const int maxDecimals = 60;

double powerOfTen(int exponent)
{
    return std::pow(10.0, exponent);
}

// x rounded to an integer when it lies within float noise of one: the bar's ends are floats
// standing for short decimals, and 1.04f * 100 must count as 104.
double snapToInteger(double x)
{
    const double r = std::round(x);
    return std::fabs(x - r) <= 1e-6 * std::max(1.0, std::fabs(x)) ? r : x;
}

// Qwt keeps a tick up to a millionth of the width beyond an end, but draws only ticks that lie exactly
// inside: the ends are floats, and 0.2f lies above the tick 0.2. Such a tick goes onto its end.
void moveMajorTicksOntoEnds(QwtScaleDiv* div)
{
    const double lo = std::min(div->lowerBound(), div->upperBound());
    const double hi = std::max(div->lowerBound(), div->upperBound());
    const double tolerance = 1e-6 * (hi - lo);
    QList<double> ticks = div->ticks(QwtScaleDiv::MajorTick);
    for (double& t : ticks) {
        if (std::fabs(t - lo) <= tolerance)
            t = lo;
        else if (std::fabs(t - hi) <= tolerance)
            t = hi;
    }
    div->setTicks(QwtScaleDiv::MajorTick, ticks);
}

// Draws the labels as Qwt places them, but moves a label that would reach past an end of the bar back
// inside along the bar: the band spans the whole bar, so its end ticks lie on the bar's edges. A label
// that the moved end label comes too near gives way; its tick stays.
class BarScaleDraw : public QwtScaleDraw
{
public:
    void setBarLength(double length) { barLength = length; }

    // Where the label of a value lies in the bar, moved inside.
    QTransform placement(const QFont& font, double value, QSizeF* size) const
    {
        const QwtText text = tickLabel(font, value);
        *size = text.textSize(font);
        const QTransform transform = labelTransformation(labelPosition(value), *size);
        const QRectF box = transform.mapRect(QRectF(QPointF(0, 0), *size));
        const bool along = orientation() == Qt::Horizontal;
        const double from = along ? box.left() : box.top(), to = along ? box.right() : box.bottom();
        // Qwt's box ends on the digits' baseline and top; round glyphs and their antialiasing reach a
        // little beyond it, so that two pixels at each end of the bar stay clear of label ink.
        double shift = 0;
        if (to > barLength - endMargin)
            shift = barLength - endMargin - to;
        if (from + shift < endMargin)
            shift = endMargin - from;
        return transform * QTransform::fromTranslate(along ? shift : 0, along ? 0 : shift);
    }

    // Whether the label of value is left out: it lies next to an end label and its text would run into
    // that label's or touch it, with less than a space of the font between their glyphs. The space
    // scales with the font, so a label keeps its place at every scale of the bar.
    bool givesWay(const QFont& font, double value) const
    {
        struct Label
        {
            double value, from, to;
        };
        QList<Label> labels;
        const bool along = orientation() == Qt::Horizontal;
        for (double v : scaleDiv().ticks(QwtScaleDiv::MajorTick)) {
            const QwtText text = tickLabel(font, v);
            if (!scaleDiv().contains(v) || text.isEmpty())
                continue;
            QSizeF size;
            const QTransform transform = placement(font, v, &size);
            // Qwt draws the text from the start of its box, at the screen's resolution as it lays the box
            // out, the glyphs inside it by their bearings; their antialiasing inks every pixel they touch.
            // The font's own tight box is whole pixels per glyph, and too wide by a glyph's rounding.
            QPainterPath outline;
            outline.addText(0, 0, font, text.text());
            const QRectF glyphs = outline.boundingRect();
            const QRectF ink = transform.mapRect(QRectF(glyphs.left(), 0, glyphs.width(), size.height()));
            labels.append(
                {v, std::floor(along ? ink.left() : ink.top()), std::ceil(along ? ink.right() : ink.bottom())});
        }
        const int n = labels.size();
        if (n < 3)
            return false;
        std::sort(labels.begin(), labels.end(), [](const Label& a, const Label& b) { return a.from < b.from; });
        const double spacing = QFontMetricsF(font).horizontalAdvance(QLatin1Char(' '));
        for (int i = 1; i < n - 1 && labels.at(i).from - labels.first().to < spacing; ++i)
            if (labels.at(i).value == value)
                return true;
        for (int i = n - 2; i > 0 && labels.last().from - labels.at(i).to < spacing; --i)
            if (labels.at(i).value == value)
                return true;
        return false;
    }

protected:
    void drawLabel(QPainter* painter, double value) const override
    {
        const QwtText text = tickLabel(painter->font(), value);
        if (text.isEmpty() || givesWay(painter->font(), value))
            return;
        QSizeF size;
        const QTransform transform = placement(painter->font(), value, &size);
        painter->save();
        painter->setWorldTransform(transform, true);
        text.draw(painter, QRect(QPoint(0, 0), size.toSize()));
        painter->restore();
    }

private:
    static constexpr double endMargin = 2;
    double barLength = 0;
};

// The inner scale with its ends on the band's ends, so that every tick stands over its own value's
// colour. Qwt insets the scale by half an end label; BarScaleDraw keeps those labels inside the bar
// instead. Qwt lays the scale out again on changes of its own, so the ends are set right before drawing.
class BandScale : public QwtScaleWidget
{
public:
    using QwtScaleWidget::QwtScaleWidget;

    void alignToBand()
    {
        QwtScaleDraw* draw = scaleDraw();
        const QRectF band = colorBarRect(contentsRect());
        QPointF pos = draw->pos();
        // The band maps its start to the lower end and its far edge, one past its last pixel, to the
        // upper; the scale ends on that last pixel, within a pixel of the band, so both end ticks show.
        if (draw->orientation() == Qt::Horizontal) {
            pos.setX(band.left());
            draw->setLength(std::max(0.0, band.width() - 1));
        } else {
            pos.setY(band.top());
            draw->setLength(std::max(0.0, band.height() - 1));
        }
        draw->move(pos);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        alignToBand();
        QwtScaleWidget::paintEvent(event);
    }
};

double exportRatioOf(const ImageHandler* handler)
{
    const double ratio = handler ? handler->getExportRatio() : 1.0;
    return ratio > 0 ? ratio : 1.0;
}

QFont scaledFont(const QFont& base, double ratio)
{
    QFont font = base;
    if (base.pointSizeF() > 0)
        font.setPointSizeF(base.pointSizeF() * ratio);
    return font;
}
} // namespace

CustomQwtScaleWidget::CustomQwtScaleWidget(bool fixedBar, bool horizontalBar, bool flippedScale,
                                           ImageWidget* imageWindow, bool upright)
    : horizontal(horizontalBar),
      fixed(fixedBar),
      flipped(flippedScale),
      labelAlignment(upright),
      window(imageWindow)
{
    scale = new BandScale(alignmentFor(horizontal, flipped), this);
    scale->setScaleDraw(new BarScaleDraw());
    scale->setAlignment(alignmentFor(horizontal, flipped));
    scale->setLabelAlignment(labelPlacement(horizontal, flipped, labelAlignment));
    scale->setLabelRotation(labelAlignment ? 0 : -90);
    scale->hide();
    // Qwt lets the band run one pixel past the end; without it the band spans exactly the
    // bar, and every pixel shows the value that a drag to it picks.
    scale->setBorderDist(0, 1);
    if (ImageHandler* h = handler())
        scale->setFont(windowFont(h, scale->font()));
    baseFont = scale->font();
}

QFont CustomQwtScaleWidget::windowFont(const ImageHandler* handler, QFont base)
{
    if (!handler->getColorScaleFont().isEmpty())
        base.setFamily(handler->getColorScaleFont());
    if (handler->getColorScaleFontSize() > 0)
        base.setPointSize(handler->getColorScaleFontSize());
    return base;
}

CustomQwtScaleWidget::~CustomQwtScaleWidget() = default;

CustomQwtScaleWidget* CustomQwtScaleWidget::build(ImageHandler* handler, bool fixed, bool horizontal,
                                                  CustomQwtLinearColorMap* map, ImageWidget* window,
                                                  QwtInterval range)
{
    auto* bar = new CustomQwtScaleWidget(fixed, horizontal, handler && handler->getColorScaleFlipped(),
                                         window, handler && handler->getColorScaleLabelAlignement());
    QwtScaleWidget* scale = bar->getRealWidget();
    scale->setColorBarEnabled(true);

    if (handler && !range.isValid())
        range = handler->getColorRange();
    float lo = 0, hi = 1, c = 0;
    if (handler) {
        c = labelEnds(range, &lo, &hi);
        bar->shownRange = range;
    }
    if (handler)
        handler->setScaleConstant(c);
    bar->setConstant(lo, hi, c);

    // Qwt owns and deletes the map it is given, and the handler's map is shared with other
    // windows, so the bar always draws a copy of its own.
    const CustomQwtLinearColorMap* source = map ? map : (handler ? handler->getColorMap() : nullptr);
    auto* own = source ? new CustomQwtLinearColorMap(*source) : new CustomQwtLinearColorMap();
    scale->setColorMap(QwtInterval(lo, hi), own);

    QwtLinearScaleEngine engine(10);
    QwtScaleDiv div = engine.divideScale(lo, hi, 6, 3);
    moveMajorTicksOntoEnds(&div);
    scale->setScaleDiv(div);

    const QColor foreground = QColor::fromRgb(QRgb(ImageHandler::foregroundColor()));
    const QColor background = QColor::fromRgb(QRgb(ImageHandler::backgroundColor()));
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Text, foreground);
    palette.setColor(QPalette::WindowText, foreground);
    palette.setColor(QPalette::Window, background);
    bar->setPalette(palette);
    bar->setAutoFillBackground(true);
    return bar;
}

void CustomQwtScaleWidget::setConstant(float lowerEnd, float upperEnd, float constantValue)
{
    lower = lowerEnd;
    upper = upperEnd;
    constant = constantValue;
}

void CustomQwtScaleWidget::ensureLayout() const
{
    // The bar is never shown, so a resize reaches it only when it is rendered; whatever
    // reads the layout earlier must not see a stale one.
    if (!testAttribute(Qt::WA_PendingResizeEvent))
        return;
    auto* self = const_cast<CustomQwtScaleWidget*>(this);
    self->setAttribute(Qt::WA_PendingResizeEvent, false);
    QResizeEvent event(size(), QSize());
    QCoreApplication::sendEvent(self, &event);
}

int CustomQwtScaleWidget::getMiddle() const
{
    ensureLayout();
    return middle;
}

bool CustomQwtScaleWidget::isHorizontal() const
{
    ensureLayout();
    return horizontal;
}

double CustomQwtScaleWidget::getFontHeight() const
{
    ensureLayout();
    return fontHeight;
}

double CustomQwtScaleWidget::getBandWidth() const
{
    ensureLayout();
    return bandWidth;
}

QString CustomQwtScaleWidget::constantLabel() const
{
    return constant == 0 ? QString() : QString("%1 +").arg(double(constant), 0, 'g', 6);
}

QwtScaleDiv CustomQwtScaleWidget::scaleDiv() const
{
    ensureLayout();
    return scale->scaleDraw()->scaleDiv();
}

float CustomQwtScaleWidget::constantFor(float lo, float hi)
{
    const double l = lo, span = std::fabs(double(lo) - double(hi));
    if (l == 0 || !std::isfinite(l) || !std::isfinite(span) || !(std::fabs(l) > 1000 * span))
        return 0;
    const int e = int(std::floor(std::log10(std::fabs(l))));
    // Dividing by an exact power of ten keeps 20.5 exact where multiplying by 0.01 would not.
    const double q = e >= 3 ? l / powerOfTen(e - 3) : l * powerOfTen(3 - e);
    // Nearest integer, the lower one at exactly one half.
    const double n = std::ceil(q - 0.5);
    const double c = e >= 3 ? n * powerOfTen(e - 3) : n / powerOfTen(3 - e);
    const float result = float(c);
    return std::isfinite(result) ? result : 0;
}

float CustomQwtScaleWidget::labelEnds(QwtInterval range, float* lo, float* hi)
{
    *lo = float(range.minValue());
    *hi = float(range.maxValue());
    const float c = constantFor(*lo, *hi);
    if (c != 0) {
        *lo -= c;
        *hi -= c;
    }
    return c;
}

QList<double> CustomQwtScaleWidget::endTicks(double lo, double hi)
{
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo == hi)
        return {};
    if (lo > hi)
        std::swap(lo, hi);
    // Bounded: beyond this many decimals the products are no longer exact, and huge ends
    // overflow to infinity, where ceil and floor would agree for ever.
    for (int k = 0; k <= maxDecimals; ++k) {
        const double p = powerOfTen(k);
        const double c = std::ceil(snapToInteger(lo * p));
        const double f = std::floor(snapToInteger(hi * p));
        if (!std::isfinite(c) || !std::isfinite(f))
            return {};
        // Fewer than two decimals of this length inside: try the next length.
        if (c < f)
            return {std::max(lo, c / p), std::min(hi, f / p)};
    }
    return {};
}

QwtScaleDiv CustomQwtScaleWidget::labelDivision(double lo, double hi, int maxMajor)
{
    QwtLinearScaleEngine engine(10);
    QwtScaleDiv div = engine.divideScale(lo, hi, std::max(maxMajor, 2), 1);
    if (div.ticks(QwtScaleDiv::MajorTick).size() == 1 && lo != hi) {
        const QList<double> ends = endTicks(lo, hi);
        if (!ends.isEmpty())
            div.setTicks(QwtScaleDiv::MajorTick, ends);
    }
    moveMajorTicksOntoEnds(&div);
    return div;
}

QwtScaleDraw::Alignment CustomQwtScaleWidget::alignmentFor(bool horizontal, bool flipped)
{
    if (horizontal)
        return flipped ? QwtScaleDraw::TopScale : QwtScaleDraw::BottomScale;
    return flipped ? QwtScaleDraw::LeftScale : QwtScaleDraw::RightScale;
}

ImageHandler* CustomQwtScaleWidget::handler() const
{
    return window ? window->getImageHandler() : nullptr;
}

int CustomQwtScaleWidget::gap() const
{
    ImageHandler* h = handler();
    return h ? h->getColorScaleDist() : 0;
}

int CustomQwtScaleWidget::alongPosition(QPoint position) const
{
    // Along the bar for a range drag, across it for a gap drag.
    return rangeDrag == horizontal ? position.x() : position.y();
}

void CustomQwtScaleWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const int w = event->size().width(), h = event->size().height();
    if (!fixed && horizontal != (w > h)) {
        horizontal = w > h;
        scale->setAlignment(alignmentFor(horizontal, flipped));
    }
    ImageHandler* hd = handler();
    const int configured = configuredAcross();
    bandWidth = configured * (100 - gap()) / 100.0;
    scale->setLabelAlignment(labelPlacement(horizontal, flipped, labelAlignment));
    scale->setLabelRotation(labelAlignment ? 0 : -90);

    const double ratio = exportRatioOf(hd);
    bandWidth -= 6 * ratio;

    const QFont font = scaledFont(baseFont, ratio);
    fontHeight = QFontMetricsF(font).height();
    bandWidth -= 1.8 * fontHeight;
    scale->setFont(font);

    QwtScaleDraw* draw = scale->scaleDraw();
    draw->setPenWidth(int(0.1 * fontHeight));
    if (constant != 0) {
        bandWidth -= 0.4 * fontHeight;
        draw->setTickLength(QwtScaleDiv::MajorTick, int(0.3 * fontHeight));
        draw->setTickLength(QwtScaleDiv::MediumTick, int(0.15 * fontHeight));
        scale->setSpacing(int(0.15 * fontHeight));
        middle = int(2.1 * fontHeight) + 3;
    } else {
        draw->setTickLength(QwtScaleDiv::MajorTick, int(0.5 * fontHeight));
        draw->setTickLength(QwtScaleDiv::MediumTick, int(0.25 * fontHeight));
        scale->setSpacing(int(0.2 * fontHeight));
        middle = int(1.6 * fontHeight) + 3;
    }
    if (hd)
        scale->setScaleDiv(labelDivision(lower, upper, majorSteps(horizontal ? w : h, font)));
    double outside = 0;
    if (givenOverflow >= 0) {
        // The window gave the labels their room beyond the configured thickness, on the outer side.
        outside = (horizontal ? h : w) - configured;
        if (flipped)
            middle += int(outside);
    } else {
        // Labels that lie across the bar with their length take that room from the band.
        const double beyond = labelsBeyond(draw->scaleDiv(), font, horizontal, labelAlignment);
        if (beyond > 0) {
            bandWidth -= beyond;
            if (flipped)
                middle += int(std::ceil(beyond));
        }
    }
    // The room above is counted in font heights, but Qwt's margin and its spacing between ticks and
    // labels are whole pixels that do not shrink with the font: in small exports the scale needs more.
    const double room = configured * (100 - gap()) / 100.0 - bandWidth + outside;
    const double needed = labelSide(horizontal ? w : h);
    if (needed > room) {
        bandWidth -= needed - room;
        if (flipped)
            middle += int(std::ceil(needed - room));
    }
    if (!flipped)
        middle = int(bandWidth) + 4;
    scale->setColorBarWidth(std::max(0, int(bandWidth)));
    static_cast<BarScaleDraw*>(draw)->setBarLength(horizontal ? w : h);
    scale->resize(w, h);
}

Qt::Alignment CustomQwtScaleWidget::labelPlacement(bool horizontal, bool flipped, bool upright)
{
    // Every label starts past its tick, away from the band, centred on the tick's place. A label
    // turned by -90 degrees reads upward, so its own left and right lie across the bar.
    if (horizontal && upright)
        return Qt::AlignHCenter | (flipped ? Qt::AlignTop : Qt::AlignBottom);
    if (horizontal)
        return Qt::AlignVCenter | (flipped ? Qt::AlignRight : Qt::AlignLeft);
    if (upright)
        return Qt::AlignVCenter | (flipped ? Qt::AlignLeft : Qt::AlignRight);
    return Qt::AlignHCenter | (flipped ? Qt::AlignTop : Qt::AlignBottom);
}

int CustomQwtScaleWidget::majorSteps(int length, const QFont& font)
{
    // A zero font height must not divide the label count.
    const int perLabel = std::max(1, int(4 * QFontMetricsF(font).height()));
    return std::max(2, length / perLabel);
}

double CustomQwtScaleWidget::labelsBeyond(const QwtScaleDiv& division, const QFont& font, bool horizontal,
                                          bool upright)
{
    // Only labels that lie across the bar with their length need more than the line planned for them,
    // with a fifth of a line to spare for their edges.
    if (horizontal == upright)
        return 0;
    BarScaleDraw draw;
    draw.setLabelRotation(upright ? 0 : -90);
    draw.setScaleDiv(division);
    // Across a horizontal bar a label needs its height, across a vertical one its width, turned or not.
    double room = 0;
    for (double value : division.ticks(QwtScaleDiv::MajorTick)) {
        const QSizeF size = draw.labelSize(font, value);
        room = std::max(room, horizontal ? size.height() : size.width());
    }
    return room - 0.8 * QFontMetricsF(font).height();
}

int CustomQwtScaleWidget::labelSide(int length) const
{
    // Qwt's own extent of the scale beside its band: margin, backbone, ticks, spacing and labels as
    // they are turned, in the scale's font.
    const bool band = scale->isColorBarEnabled() && scale->colorBarInterval().isValid();
    return scale->dimForLength(length, scale->font()) - (band ? scale->colorBarWidth() : 0);
}

void CustomQwtScaleWidget::setLabelOverflow(int pixels)
{
    givenOverflow = std::max(0, pixels);
    // The bar is never shown: the next read or render lays it out again.
    setAttribute(Qt::WA_PendingResizeEvent, true);
}

int CustomQwtScaleWidget::configuredAcross() const
{
    const int across = horizontal ? height() : width();
    return givenOverflow > 0 ? std::max(0, across - givenOverflow) : across;
}

int CustomQwtScaleWidget::labelOverflow(const ImageHandler* handler, QwtInterval range, bool horizontal, int length)
{
    // The labels the bar's layout makes for that range and length: font, constant, division and turn.
    if (!handler)
        return 0;
    const QFont font = scaledFont(windowFont(handler, QApplication::font()), exportRatioOf(handler));
    float lo, hi;
    labelEnds(range, &lo, &hi);
    const double beyond = labelsBeyond(labelDivision(lo, hi, majorSteps(length, font)), font, horizontal,
                                       handler->getColorScaleLabelAlignement());
    return beyond > 0 ? int(std::ceil(beyond)) : 0;
}

QSize CustomQwtScaleWidget::minimumSizeHint() const
{
    // A band of two lines, and room for the labels and ticks beside it.
    const double line = QFontMetricsF(baseFont).height();
    const double beyond = labelsBeyond(scale->scaleDraw()->scaleDiv(), baseFont, horizontal, labelAlignment);
    const int across = int(std::ceil(2 * line + 6 + 1.8 * line + std::max(0.0, beyond)));
    return horizontal ? QSize(0, across) : QSize(across, 0);
}

void CustomQwtScaleWidget::paintEvent(QPaintEvent*)
try {
    const int w = width(), h = height();
    if (w <= 1 && h <= 1)
        return;
    QPainter painter(this);

    const int across = horizontal ? h : w;
    // The gap is a share of the configured thickness, as the band is: the labels' room stays outside.
    const int g = configuredAcross() * gap() / 100;
    const int shift = flipped ? -g : g;
    // Rendered apart and then drawn: a widget rendered with the painter of a paint that is not the
    // render's own, as in the colour-map editor, lands offset by this bar's place in its window.
    const qreal dpr = painter.device()->devicePixelRatioF();
    const QSize innerSize = scale->size() * dpr;
    QImage inner(innerSize, QImage::Format_ARGB32_Premultiplied);
    // A scale whose image was refused is left out; the marks and the constant are still drawn.
    if (innerSize.isEmpty() || !ImageHandler::partMissing(ImageHandler::PicturePart::ColorBarScale, inner.isNull())) {
        inner.setDevicePixelRatio(dpr);
        inner.fill(Qt::transparent);
        scale->render(&inner, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        painter.drawImage(horizontal ? QPoint(0, shift) : QPoint(shift, 0), inner);
    }

    ImageHandler* hd = handler();
    if (hd && upper != lower) {
        const QList<float> values = hd->getIsolines();
        const QList<int> colours = hd->getIsolineColors();
        const double broad = hd->getIsolineWidth();
        const int a = int(0.2 * fontHeight);
        const int start = flipped ? middle + a : g + 4;
        const int end = flipped ? across - a - 2 - g : g + middle - a + 2;
        if (start < end) {
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing);
            for (int i = 0; i < values.size(); ++i) {
                const double t = (double(values.at(i)) - lower - constant) / (double(upper) - lower);
                if (!std::isfinite(t))
                    continue;
                // A mark whose pen cannot reach the bar is left out: its place need not even be an int.
                const int length = horizontal ? w : h;
                const double along = length * t;
                if (along < -broad - 1 || along > length + broad + 1)
                    continue;
                QLineF line;
                if (horizontal) {
                    const int x = int(along);
                    line = QLineF(x, start, x, end);
                } else {
                    const int y = h - int(along);
                    line = QLineF(start, y, end, y);
                }
                // The reverse of the image's isolines, so the mark stands out on the band.
                const QColor outer = QColor::fromRgb(QRgb(colours.value(2 * i + 1, 0xffffff)));
                const QColor inner = QColor::fromRgb(QRgb(colours.value(2 * i, 0x000000)));
                painter.setPen(QPen(outer, broad, Qt::SolidLine, Qt::RoundCap));
                painter.drawLine(line);
                painter.setPen(QPen(inner, 0.4 * broad, Qt::SolidLine, Qt::RoundCap));
                painter.drawLine(line);
            }
            painter.restore();
        }
    }

    if (rangeDrag && !fixed && window && std::abs(dragCurrent - dragStart) > 2) {
        const int thickness = int(std::lround((constant != 0 ? 0.15 : 0.2) * fontHeight));
        const int from = std::min(dragStart, dragCurrent - 1), to = std::max(dragStart, dragCurrent - 1);
        const QRect strip = horizontal ? QRect(from, middle, to - from + 1, thickness)
                                       : QRect(middle, from, thickness, to - from + 1);
        painter.fillRect(strip, palette().brush(QPalette::WindowText));
    }

    if (constant != 0) {
        const int fh = int(std::ceil(fontHeight));
        painter.setFont(scale->font());
        painter.setPen(palette().color(QPalette::WindowText));
        const QString text = constantLabel();
        if (horizontal) {
            painter.drawText(QRect(0, flipped ? 0 : h - fh, w, fh), Qt::AlignCenter, text);
        } else {
            // Reads upward along the bar.
            painter.translate(flipped ? 0 : w - fh, h);
            painter.rotate(-90);
            painter.drawText(QRect(0, 0, h, fh), Qt::AlignCenter, text);
        }
    }
}
catch (const std::bad_alloc& e) {
    // Thrown on, it would pass Qt's frames, which run no destructor.
    MemoryShortage::caught(e);
}

void CustomQwtScaleWidget::mousePress(QPoint position, bool leftButton)
{
    ensureLayout();
    if (!leftButton) {
        showMenu();
        return;
    }
    const int acrossPosition = horizontal ? position.y() : position.x();
    rangeDrag = flipped ? middle < acrossPosition : middle >= acrossPosition;
    if (fixed || !window)
        return;
    const int p = alongPosition(position);
    dragStart = p;
    dragCurrent = p;
    lastPosition = p;
}

void CustomQwtScaleWidget::takeDragState(const CustomQwtScaleWidget& previous)
{
    rangeDrag = previous.rangeDrag;
    dragStart = previous.dragStart;
    dragCurrent = previous.dragCurrent;
    lastPosition = previous.lastPosition;
}

void CustomQwtScaleWidget::showMenu()
{
    WindowHost* host = WindowHost::instance();
    QPointer<ImageWidget> self = window;
    if (!host || !self)
        return;
    QMenu* menu = host->getColorScaleMenu();
    if (!menu)
        return;
    // Everything below uses locals only: an action may lay the window out again, which
    // replaces this bar while the menu runs.
    QList<QPointer<ImageWidget>> members;
    QList<bool> wasActive;
    for (ImageWidget* member : host->getGroupMembers(false)) {
        members.append(member);
        wasActive.append(member->isGrouped());
        if (member != self)
            member->setGrouped(false);
    }
    WindowHost::forceList = true;
    QAction* chosen = menu->exec(QCursor::pos());
    WindowHost::forceList = false;
    for (int i = 0; i < members.size(); ++i)
        if (members.at(i))
            members.at(i)->setGrouped(wasActive.at(i));
    // That action adds the colour-scale window to the group.
    if (chosen && chosen->text().contains(QLatin1String("Independent")) && WindowHost::instance())
        WindowHost::instance()->tileWindows();
}

void CustomQwtScaleWidget::mouseMove(QPoint position, bool control)
{
    ensureLayout();
    {
        QMutexLocker counterLock(&counterMutex);
        ++moveCounter;
        pendingPosition = position;
        pendingControl = control;
    }
    QPointer<CustomQwtScaleWidget> self(this);
    // A move arriving while another is processed (its relayout ran the event loop) only
    // leaves its position behind; the running call takes it up, so only the newest counts.
    while (moveMutex.tryLock()) {
        int handled = -1;
        for (;;) {
            QPoint p;
            bool ctrl;
            {
                QMutexLocker counterLock(&counterMutex);
                if (moveCounter == handled)
                    break;
                handled = moveCounter;
                p = pendingPosition;
                ctrl = pendingControl;
            }
            processMove(p, ctrl);
            if (!self)
                return;
        }
        moveMutex.unlock();
        QMutexLocker counterLock(&counterMutex);
        if (moveCounter == handled)
            return;
    }
}

void CustomQwtScaleWidget::processMove(QPoint position, bool control)
{
    if (fixed || !window)
        return;
    const int p = alongPosition(position);
    const int last = lastPosition;
    lastPosition = p;
    if (rangeDrag) {
        if (control) {
            dragStart += p - last;
            dragCurrent += p - last;
        } else {
            dragCurrent = p;
        }
        return;
    }
    ImageHandler* h = handler();
    if (!h || std::abs(last - p) > 19)
        return;
    h->setColorScaleDist(h->getColorScaleDist() + (flipped ? last - p : p - last));
    window->resizeImageSlot();
}

QList<ImageWidget*> CustomQwtScaleWidget::groupTargets(bool all) const
{
    WindowHost* host = WindowHost::instance();
    if (!host)
        return {window.data()};
    return all ? host->getGroupMembers(true) : host->getGroupMembers(window->getGroup(), false);
}

void CustomQwtScaleWidget::mouseRelease(bool groupWide)
{
    ensureLayout();
    if (!fixed && window && handler()) {
        if (rangeDrag)
            applyRange(groupWide);
        else
            applyGap();
    }
    rangeDrag = false;
}

void CustomQwtScaleWidget::applyRange(bool groupWide)
{
    bool fixMaxEnd, fixMinEnd;
    float fixedMin, fixedMax;
    int mode;
    handler()->getFixedColorRange(&fixMaxEnd, &fixedMax, &fixMinEnd, &fixedMin, &mode);
    // Over the range this bar shows, not the ends as the user set them.
    const float min = float(shownRange.minValue()), max = float(shownRange.maxValue());
    const double length = std::max(1, horizontal ? width() : height());
    auto valueAt = [&](int p) {
        const double t = horizontal ? p / length : (length - p) / length;
        return float(min + t * (double(max) - min));
    };
    const float a = valueAt(dragStart), b = valueAt(dragCurrent);
    const float newMin = std::min(a, b), newMax = std::max(a, b);
    const bool fix = std::abs(dragStart - dragCurrent) > 2;
    const int id = window->getID();

    const QList<ImageWidget*> targets = groupWide ? groupTargets(true) : QList<ImageWidget*>{window.data()};
    for (ImageWidget* target : targets)
        if (target && target->getImageHandler())
            target->getImageHandler()->setFixedColorRange(fix, newMax, fix, newMin, mode);

    if (!ScriptRecorder::enabled())
        return;
    QString line = QString("colorscale range %1").arg(groupWide ? QString("*") : QString::number(id));
    line += fix ? QString(" %1 %2").arg(double(newMin), 0, 'g', 6).arg(double(newMax), 0, 'g', 6)
                : QString(" * *");
    if (mode == 0)
        line += " timestep";
    else if (mode == 2)
        line += " all";
    while (line.endsWith(QLatin1String(" *")))
        line.chop(2);
    ScriptRecorder::record(line);
}

void CustomQwtScaleWidget::applyGap()
{
    if (!window->isGrouped())
        return;
    releaseGap = handler()->getColorScaleDist();
    for (ImageWidget* member : groupTargets(false)) {
        if (!member || !member->getImageHandler())
            continue;
        member->getImageHandler()->setColorScaleDist(releaseGap);
        member->resizeImageSlot();
    }
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(QString("colorscale gap * %1").arg(releaseGap));
}
