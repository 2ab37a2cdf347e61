#include "infowidget.h"

#include "dataset.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "memoryshortage.h"

#include <QApplication>
#include <QColor>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Decoded with the first box and kept for the whole process, as every box shows the same. Qt
// converts and smoothly scales images of this size on its shared thread pool, where its semaphore
// still writes to the waiting thread's stack after letting it go (it once corrupted a frame of the
// GUI thread): the logo is premultiplied and scaled here, on the calling thread. A logo refused
// memory is not kept: the next box tries again. Painting is on the GUI thread only.
const QImage& logo()
{
    static QImage shared;
    if (shared.isNull()) {
        const QImage decoded(QStringLiteral(":/kestran_780.png"));
        QImage premultiplied(decoded.size(), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < premultiplied.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(premultiplied.scanLine(y));
            for (int x = 0; x < premultiplied.width(); ++x)
                line[x] = qPremultiply(decoded.pixel(x, y));
        }
        shared = premultiplied;
    }
    return shared;
}

// Each target pixel is the mean of the source area it covers.
QImage areaScaled(const QImage& source, QSize size)
{
    const int sw = source.width(), sh = source.height(), tw = size.width(), th = size.height();
    if (source.isNull() || tw <= 0 || th <= 0)
        return QImage();
    QImage target(size, QImage::Format_ARGB32_Premultiplied);
    if (target.isNull())
        return QImage();
    const double hScale = double(sw) / tw, vScale = double(sh) / th;
    // Calls body(k, weight) for the source cells under target cell i.
    auto cover = [](int i, double scale, int cells, auto&& body) {
        const double a = i * scale, b = (i + 1) * scale;
        const int last = std::min(cells, int(std::ceil(b)));
        for (int k = int(std::floor(a)); k < last; ++k) {
            const double w = std::min(b, k + 1.0) - std::max(a, double(k));
            if (w > 0)
                body(k, w);
        }
    };
    std::vector<double> rows(size_t(sh) * size_t(tw) * 4);
    for (int y = 0; y < sh; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        double* out = &rows[size_t(y) * size_t(tw) * 4];
        for (int i = 0; i < tw; ++i, out += 4)
            cover(i, hScale, sw, [&](int k, double w) {
                out[0] += w * qAlpha(line[k]);
                out[1] += w * qRed(line[k]);
                out[2] += w * qGreen(line[k]);
                out[3] += w * qBlue(line[k]);
            });
    }
    const double area = hScale * vScale;
    for (int j = 0; j < th; ++j) {
        auto* line = reinterpret_cast<QRgb*>(target.scanLine(j));
        for (int i = 0; i < tw; ++i) {
            double sum[4] = {0, 0, 0, 0};
            cover(j, vScale, sh, [&](int k, double w) {
                const double* in = &rows[(size_t(k) * size_t(tw) + size_t(i)) * 4];
                for (int c = 0; c < 4; ++c)
                    sum[c] += w * in[c];
            });
            int v[4];
            for (int c = 0; c < 4; ++c)
                v[c] = std::clamp(int(std::lround(sum[c] / area)), 0, 255);
            line[i] = qRgba(v[1], v[2], v[3], v[0]);
        }
    }
    return target;
}

// Scaled copies by size: a box is painted again at each repaint of its window.
QImage scaledLogo(QSize size)
{
    static QList<QImage> kept;
    for (const QImage& image : qAsConst(kept))
        if (image.size() == size)
            return image;
    const QImage made = areaScaled(logo(), size);
    // One refused memory is not kept, or every later box of that size would lack its logo.
    if (made.isNull())
        return made;
    if (kept.size() >= 8)
        kept.removeFirst();
    kept.append(made);
    return made;
}

qreal pointSizeOf(const QFont& font)
{
    // A font set in pixels has no point size of its own.
    const qreal size = font.pointSizeF();
    return size > 0 ? size : QFontInfo(font).pointSizeF();
}

QString micrometres(float value)
{
    return QString::number(double(value), 'g', 6);
}

// One of the four coordinate keywords for axis q.
QString axisText(const InfoWidget::Content& c, int q, bool cells, bool range)
{
    const int a = c.constAxis;
    int others[2];
    int n = 0;
    for (int axis = 0; axis < 3; ++axis)
        if (axis != a)
            others[n++] = axis;
    // Micrometre values are computed in single precision, as the cell sizes are held.
    const float m = c.scales[q] * 10000.0f;
    if (q == a) {
        if (range) {
            if (cells)
                return QStringLiteral("%1 of %2").arg(c.depth + 1).arg(c.extents[q]);
            return QStringLiteral("%1 of %2").arg(micrometres((float(c.depth) + 0.5f) * m),
                                                   micrometres(float(c.extents[q]) * m));
        }
        return cells ? QStringLiteral("1 cell") : QStringLiteral("flat");
    }
    const bool horizontal = q == others[0];
    const int first = horizontal ? c.region.left() : c.region.top();
    const int last = horizontal ? c.region.right() : c.region.bottom();
    if (range) {
        if (cells)
            return QStringLiteral("%1 to %2").arg(first + 1).arg(last + 1);
        return QStringLiteral("%1 to %2").arg(micrometres((float(first) + 0.5f) * m),
                                               micrometres((float(last) + 0.5f) * m));
    }
    if (cells)
        return QStringLiteral("%1 cells").arg(last - first + 1);
    return QStringLiteral("%1 %2m").arg(micrometres(float(last - first + 1) * m)).arg(QChar(0x00B5));
}

} // namespace

InfoWidget::InfoWidget(ImageWidget* window)
    : QWidget(nullptr)
    , handler(window ? window->getImageHandler() : nullptr)
    , window(window)
{
    logo();
}

ImageHandler* InfoWidget::currentHandler()
{
    // A window that loads another file gets a new handler; never read a released one.
    if (window)
        handler = window->getImageHandler();
    return handler;
}

void InfoWidget::makeString()
{
    const ImageHandler* h = currentHandler();
    if (!h) {
        text.clear();
        return;
    }
    const QString pattern = h->getInfoContent();
    // The name is built lazily by the window; ask only when a keyword needs it.
    const bool wantsName = pattern.contains(QLatin1String("$w")) || pattern.contains(QLatin1String("$W"));
    text = expand(pattern, contentOf(h, wantsName && window ? window->getWindowName(false) : QString()));
}

InfoWidget::Content InfoWidget::contentOf(const ImageHandler* handler, const QString& windowName)
{
    Content c;
    c.constAxis = handler->getConstDimension();
    c.depth = handler->getDepth();
    handler->getRepeatedDimensions(c.extents);
    std::copy(handler->getScales(), handler->getScales() + 3, c.scales);
    c.region = handler->getRegion(false);
    c.step = handler->getTimestep();
    if (const Dataset* first = handler->getDataset())
        c.times = first->getElementTimes();
    c.windowName = windowName;
    return c;
}

QString InfoWidget::expand(const QString& pattern, const Content& content)
{
    QString result = pattern;
    if (content.constAxis < 0 || content.constAxis > 2)
        return result;
    // The order matters: each keyword is searched in what the earlier ones left.
    struct Keyword
    {
        const char* word;
        int axis;
        bool cells;
        bool range;
    };
    static const Keyword coordinates[] = {
        {"$x2", 0, true, true},   {"$y2", 1, true, true},   {"$z2", 2, true, true},
        {"$x1", 0, true, false},  {"$y1", 1, true, false},  {"$z1", 2, true, false},
        {"$X2", 0, false, true},  {"$Y2", 1, false, true},  {"$Z2", 2, false, true},
        {"$X1", 0, false, false}, {"$Y1", 1, false, false}, {"$Z1", 2, false, false},
    };
    for (const Keyword& k : coordinates) {
        const QLatin1String word(k.word);
        if (result.contains(word))
            result.replace(word, axisText(content, k.axis, k.cells, k.range));
    }
    if (result.contains(QLatin1String("$t")))
        result.replace(QLatin1String("$t"), QString::number(content.step));
    if (result.contains(QLatin1String("$T")) && content.step >= 0 && content.step < content.times.size())
        result.replace(QLatin1String("$T"), QString::number(double(content.times.at(content.step)), 'g', 6));
    if (result.contains(QLatin1String("$w")))
        result.replace(QLatin1String("$w"), content.windowName);
    if (result.contains(QLatin1String("$W"))) {
        const int blank = content.windowName.indexOf(QLatin1Char(' '));
        result.replace(QLatin1String("$W"), blank < 0 ? content.windowName : content.windowName.mid(blank));
    }
    return result;
}

QFont InfoWidget::fitFont(QFont font, const QString& text, QSizeF area)
{
    const qreal a = area.width();
    const qreal b = area.height();
    const int flags = Qt::AlignLeft | Qt::TextWordWrap;
    const auto measure = [&](const QFont& f) {
        return QFontMetricsF(f).boundingRect(QRectF(0, 0, std::max<qreal>(a, 0), std::max<qreal>(b, 0)), flags, text);
    };
    qreal size = std::max<qreal>(pointSizeOf(font), 1);
    font.setPointSizeF(size);
    QRectF bounds = measure(font);
    if (bounds.width() >= a && bounds.width() > 0) {
        size = std::max<qreal>(1, size * a / bounds.width());
        font.setPointSizeF(size);
        bounds = measure(font);
    }
    if (bounds.height() >= b && bounds.height() > 0) {
        size = std::max<qreal>(1, size * b / bounds.height());
        font.setPointSizeF(size);
    }
    // Wrapping at the new size can leave the text a little too large; shrink further,
    // a bounded number of times, since glyph metrics need not scale in proportion.
    for (int round = 0; round < 32 && size > 1; ++round) {
        bounds = measure(font);
        const bool wide = bounds.width() > a;
        const bool high = bounds.height() > b;
        if (!wide && !high)
            break;
        qreal factor = 0.95;
        if (wide && bounds.width() > 0)
            factor = std::min(factor, a / bounds.width());
        if (high && bounds.height() > 0)
            factor = std::min(factor, b / bounds.height());
        size = std::max<qreal>(1, size * std::max<qreal>(factor, 0));
        font.setPointSizeF(size);
    }
    return font;
}

QRect InfoWidget::logoArea(QSize band)
{
    const int w = band.width();
    const int h = band.height();
    if (h < w)
        return QRect(w - 19 * h / 20, h / 20, 18 * h / 20, 18 * h / 20);
    return QRect(w / 20, h - 19 * w / 20, 18 * w / 20, 18 * w / 20);
}

QRect InfoWidget::textArea(QSize band, bool withLogo)
{
    const int w = band.width();
    const int h = band.height();
    if (!withLogo)
        return QRect(0, 0, w, h);
    if (h < w)
        return QRect(0, 0, w - h, h);
    return QRect(0, 0, w, h - w);
}

void InfoWidget::paintEvent(QPaintEvent* event)
try {
    const ImageHandler* h = currentHandler();
    QPainter painter(this);
    const bool exporting = ImageHandler::exportColorTheme;
    painter.fillRect(event->rect(), QColor(QRgb(exporting ? ImageHandler::exportBgColor : ImageHandler::normalBgColor)));
    painter.setPen(QColor(QRgb(exporting ? ImageHandler::exportFgColor : ImageHandler::normalFgColor)));
    if (!h)
        return;

    const QSize band = size();
    const bool wide = band.height() < band.width();
    const bool withLogo = h->getIcon();
    if (withLogo) {
        const QRect square = logoArea(band);
        if (square.width() > 0) {
            const QImage& source = logo();
            const QImage shown =
                source.isNull() ? QImage() : scaledLogo(source.size().scaled(square.size(), Qt::KeepAspectRatio));
            if (!ImageHandler::partMissing(ImageHandler::PicturePart::Logo, shown.isNull()))
                painter.drawImage(square.topLeft(), shown);
        }
    }

    const QRect area = textArea(band, withLogo);
    if (area.width() <= 0 || area.height() <= 0 || text.isEmpty())
        return;
    // The main window sets its font as the application font too.
    QFont font = QApplication::font();
    font.setPointSizeF(std::max<qreal>(1, pointSizeOf(font) * h->getExportRatio()));
    const int flags = Qt::AlignCenter | Qt::TextWordWrap;
    if (wide) {
        painter.setFont(fitFont(font, text, QSizeF(area.size())));
        painter.drawText(area, flags, text);
    } else {
        // The text runs along the longer side, reading from bottom to top.
        painter.setFont(fitFont(font, text, QSizeF(area.height(), area.width())));
        painter.translate(0, area.height());
        painter.rotate(-90);
        painter.drawText(QRect(0, 0, area.height(), area.width()), flags, text);
    }
}
catch (const std::bad_alloc& e) {
    // Thrown on, it would pass Qt's frames, which run no destructor.
    MemoryShortage::caught(e);
}
