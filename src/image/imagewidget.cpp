#include "imagewidget.h"

#include "anchor.h"
#include "cache.h"
#include "customqwtscalewidget.h"
#include "dataset.h"
#include "globals.h"
#include "imagehandler.h"
#include "imageloader.h"
#include "infowidget.h"
#include "messagebox.h"
#include "windowhost.h"


#include <QAtomicInt>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QHoverEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QRubberBand>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>

int ImageWidget::idCounter = 1;
QMutex ImageWidget::idMutex;

namespace {
QAtomicInt runningLoaders;

QColor rgbColor(int rgb)
{
    return QColor(QRgb(0xff000000u | unsigned(rgb)));
}

QString number(double value)
{
    return QString::number(value, 'g', 6);
}
} // namespace

ImageWidget::ImageWidget()
    : QWidget(nullptr)
{
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_Hover, true);
    setAttribute(Qt::WA_NoMousePropagation, true);
    connect(Globals::getInstance(), &Globals::drawModeChanged, this, &ImageWidget::updateImageSlot);
}

ImageWidget::~ImageWidget()
{
    delete colorBar;
    delete infoWidget;
    colorBar = nullptr;
    infoWidget = nullptr;
    releaseHandler();
    Q_EMIT removed();
    clearDrawPoints();
    qDeleteAll(anchors);
    anchors.clear();
}

int ImageWidget::takeId()
{
    QMutexLocker locker(&idMutex);
    return idCounter++;
}

int ImageWidget::pendingLoaders()
{
    return runningLoaders.loadAcquire();
}

void ImageWidget::releaseHandler()
{
    if (!imageHandler)
        return;
    disconnect(imageHandler, nullptr, this, nullptr);
    // Loaders still running hold their own reservation and free it last.
    if (imageHandler->release())
        delete imageHandler;
    imageHandler = nullptr;
}

bool ImageWidget::loadFile(const QString& path, int block)
{
    auto* dataset = new Dataset(path, block);
    if (!dataset->isValid()) {
        delete dataset;
        return false;
    }
    id = takeId();
    filePath = path;
    currentFile = QFileInfo(path).fileName();
    datatype = dataset->getDatatype();

    releaseHandler();
    imageHandler = new ImageHandler(dataset, size());
    imageHandler->setTimestep(0);
    connect(imageHandler, &ImageHandler::colorMapChanged, this, &ImageWidget::resizeImageSlot);
    blocked = false;

    delete colorBar;
    colorBar = makeColorBar();
    delete infoWidget;
    infoWidget = new InfoWidget(this);

    getImageSlot();

    if (block <= 0) {
        qint64 step = 0;
        for (Dataset* ds : imageHandler->getDatasets())
            step += ds->getElementSize();
        // Posted: a modal box here would run the loader's image into a half-built window.
        if (Cache::available < 2 * step)
            KVMessagebox::post(MessageSink::Warning, QStringLiteral("Not enough CACHE"),
                               QStringLiteral("Please increase cache size under:\n\"Settings->Memory\""));
    }
    return true;
}

CustomQwtScaleWidget* ImageWidget::makeColorBar()
{
    if (!imageHandler)
        return nullptr;
    const int position = imageHandler->getColorScalePosition();
    return imageHandler->getColorScale(false, position == 1 || position == 3, nullptr, this);
}

ImageWidget* ImageWidget::copy()
{
    auto* window = new ImageWidget();
    window->id = takeId();
    window->scrollMinX = scrollMinX;
    window->scrollMaxX = scrollMaxX;
    window->scrollMinY = scrollMinY;
    window->scrollMaxY = scrollMaxY;
    window->imageX = imageX;
    window->imageY = imageY;
    window->grouped = grouped;
    window->currentFile = currentFile;
    window->filePath = filePath;
    window->datatype = datatype;
    window->group = group;
    window->waitingForImage = waitingForImage;
    window->invalid = invalid;
    if (imageHandler) {
        window->imageHandler = imageHandler->copy();
        connect(window->imageHandler, &ImageHandler::colorMapChanged, window, &ImageWidget::resizeImageSlot);
        window->infoWidget = new InfoWidget(window);
    }
    const QString shortName = getWindowName(false);
    const QString longName = getWindowName(true);
    const int blank = shortName.indexOf(QLatin1Char(' '));
    window->windowName = window->getWindowName(shortName.mid(blank));
    window->longWindowName = window->getWindowName(longName.mid(blank));
    window->blocked = false;
    return window;
}

void ImageWidget::prependFilename(const QString& prefix)
{
    filePath = prefix + filePath;
    currentFile = prefix + currentFile;
}

void ImageWidget::setGrouped(bool active)
{
    grouped = active;
    if (WindowHost* host = WindowHost::instance())
        host->updateAnimationToolbar();
}

QString ImageWidget::getWindowName(const QString& name) const
{
    QString result = name.trimmed();
    const QString prefix = QStringLiteral("[%1] ").arg(id);
    if (!result.startsWith(prefix))
        result.prepend(prefix);
    return result;
}

QString ImageWidget::getWindowName(bool longName)
{
    if (windowName.isEmpty() && imageHandler && imageHandler->getDataset()) {
        Dataset* first = imageHandler->getDataset();
        // The dataset's own id prefix gives way to the window's.
        const QString shortName = first->getName(false);
        const QString fullName = first->getName(true);
        windowName = getWindowName(shortName.mid(shortName.indexOf(QLatin1Char(' '))));
        longWindowName = getWindowName(fullName.mid(fullName.indexOf(QLatin1Char(' '))));
    }
    return longName ? longWindowName : windowName;
}

void ImageWidget::setWindowName(const QString& name)
{
    const QString full = getWindowName(name);
    if (full == windowName)
        return;
    windowName = full;
    longWindowName = full;
    // The frame is found by its title slot, so this class does not depend on it.
    QWidget* frame = parentWidget();
    if (frame && frame->metaObject()->indexOfMethod("setTitle()") >= 0)
        QMetaObject::invokeMethod(frame, "setTitle");
}

QString ImageWidget::getWindowInfo(bool longForm)
{
    if (!imageHandler || imageHandler->getNoImage())
        return getWindowName(false);
    Dataset* first = imageHandler->getDataset();
    const int step = imageHandler->getTimestep();
    const QList<float> times = first->getElementTimes();
    const int steps = first->getElementCount();
    const double time = !times.isEmpty() && step < steps ? double(times.value(step)) : 0.0;
    const int* dims = imageHandler->getDimensions();
    const float* scales = imageHandler->getScales();
    const SimulationInfo info = first->getSimulationInfo();

    // Built piece by piece: names may hold "%1" and must appear as they stand.
    QString text = getWindowName(longForm);
    text += longForm ? QStringLiteral("\n") : QStringLiteral(", ");
    text += QStringLiteral("Time: ") + number(time) + QStringLiteral("s ");
    text += QStringLiteral("(%1/%2) ").arg(step + 1).arg(steps);
    for (int axis = 0; axis < 3; ++axis) {
        text += number(10.0 * double(scales[axis]) * dims[axis]);
        text += axis < 2 ? QStringLiteral("x") : QStringLiteral(" mm, ");
    }
    text += QStringLiteral("%1x%2x%3 cells").arg(dims[0]).arg(dims[1]).arg(dims[2]);
    text += QStringLiteral("\nKESTRAN ") + info.version.trimmed() + QStringLiteral(" (Compilation time = ")
        + info.compilationTime + QStringLiteral(")\n");
    text += QStringLiteral("executed at ") + info.executionTime + QStringLiteral(" (OS = ")
        + info.operatingSystem.trimmed() + QStringLiteral(")");
    return text;
}

// ---- Images ----

void ImageWidget::getImageSlot()
{
    if (blocked || !imageHandler)
        return;
    auto* loader = new ImageLoader(imageHandler);
    // Queued: a window closed before its image arrives drops it with the event.
    connect(loader, &ImageLoader::loadImage, this, &ImageWidget::displayImage, Qt::QueuedConnection);
    runningLoaders.ref();
    connect(loader, &QThread::finished, loader, [] { runningLoaders.deref(); }, Qt::DirectConnection);
    setCursor(Qt::WaitCursor);
    loader->start(QThread::InheritPriority);
}

void ImageWidget::displayImage(QImage image)
{
    if (!imageHandler)
        return;
    imageHandler->getScroll(&scrollMinX, &scrollMaxX, &scrollMinY, &scrollMaxY, &cellWidth, &cellHeight);
    shiftX = 0;
    shiftY = 0;
    if (rubberBand)
        rubberBand->hide();
    if (!image.isNull()) {
        pixmap = QPixmap::fromImage(image);
        invalid = false;
        adjustSideWidgets();
    } else {
        pixmap = QPixmap();
        if (!imageHandler->getNoImage())
            invalid = true;
        else if (!invalid)
            adjustSideWidgets();
    }
    if (waitingForImage) {
        waitingForImage = false;
        if (WindowHost* host = WindowHost::instance())
            host->showMainWindow();
        else
            update();
    } else {
        repaint();
    }
    setCursor(Qt::ArrowCursor);
}

void ImageWidget::getImageForce()
{
    if (!imageHandler)
        return;
    if (infoWidget)
        infoWidget->makeString();
    resizeImage(QSize(-1, -1));
    adjustSideWidgets();
    std::unique_ptr<QImage> image(imageHandler->getImage());
    pixmap = image ? QPixmap::fromImage(*image) : QPixmap();
}

void ImageWidget::resizeImageSlot()
{
    if (infoWidget)
        infoWidget->makeString();
    resizeImage(QSize(-1, -1));
    getImageSlot();
}

void ImageWidget::updateImageSlot()
{
    update();
}

void ImageWidget::resizeImage(QSize size)
{
    if (!imageHandler)
        return;
    if (size.width() < 1)
        size = this->size();
    const double ratio = imageHandler->getExportRatio();
    const int bar = int(imageHandler->getColorScaleRatio() * ratio);
    const int box = int(imageHandler->getInfoRatio() * ratio);
    const int barPosition = imageHandler->getColorScalePosition();
    const int boxPosition = imageHandler->getInfoPosition();
    int w = size.width(), h = size.height();
    auto takeBand = [&](int position, int thickness) {
        if (position == 1 || position == 3)
            h -= thickness;
        else if (position == 0 || position == 2)
            w -= thickness;
    };
    takeBand(barPosition, bar);
    takeBand(boxPosition, box);
    imageHandler->resizeViewport(QSize(std::max(0, w), std::max(0, h)), true);
    const QSize data = imageHandler->viewportDataSize(QSize(0, 0));

    // The bands run along the whole window (information box) or along the data (colour bar).
    const bool noImage = imageHandler->getNoImage();
    if (noImage) {
        colorBarWidth = size.width();
        colorBarHeight = size.height();
    } else if (barPosition == 1 || barPosition == 3) {
        colorBarWidth = data.width();
        colorBarHeight = bar;
    } else if (barPosition == 0 || barPosition == 2) {
        colorBarWidth = bar;
        colorBarHeight = data.height();
    } else {
        colorBarWidth = 1;
        colorBarHeight = 1;
    }
    if (noImage) {
        infoWidth = size.width();
        infoHeight = size.height();
    } else if (boxPosition == 1 || boxPosition == 3) {
        infoWidth = size.width();
        infoHeight = box;
    } else if (boxPosition == 0 || boxPosition == 2) {
        infoWidth = box;
        infoHeight = size.height();
    } else {
        infoWidth = 1;
        infoHeight = 1;
    }
}

void ImageWidget::adjustSideWidgets()
{
    if (!imageHandler)
        return;
    if (colorBarWidth == 0 || infoWidth == 0)
        resizeImage(QSize(-1, -1));
    delete colorBar;
    colorBar = makeColorBar();
    if (colorBar)
        colorBar->setFixedSize(std::max(0, colorBarWidth), std::max(0, colorBarHeight));
    if (!infoWidget)
        infoWidget = new InfoWidget(this);
    infoWidget->setFixedSize(std::max(0, infoWidth), std::max(0, infoHeight));
}

void ImageWidget::clearDrawPoints()
{
    qDeleteAll(drawPoints);
    drawPoints.clear();
}

// ---- Events ----

bool ImageWidget::colorBarHit(QPoint* point, bool force) const
{
    if (!colorBar || !imageHandler)
        return false;
    if (imageHandler->getNoImage())
        return true;
    const QSize v = imageHandler->getViewportSize();
    const int bw = colorBar->width(), bh = colorBar->height();
    switch (imageHandler->getColorScalePosition()) {
    case 0:
        if (!force && point->x() < v.width())
            return false;
        *point += QPoint(-v.width(), -(v.height() - bh) / 2);
        return true;
    case 1:
        if (!force && point->y() >= 0)
            return false;
        *point += QPoint(-(v.width() - bw) / 2, bh);
        return true;
    case 2:
        if (!force && point->x() >= 0)
            return false;
        *point += QPoint(bw, -(v.height() - bh) / 2);
        return true;
    case 3:
        if (!force && point->y() < v.height())
            return false;
        *point += QPoint(-(v.width() - bw) / 2, -v.height());
        return true;
    default:
        return false;
    }
}

bool ImageWidget::colorBarHitScale(const QPoint* point) const
{
    if (!colorBar || !imageHandler)
        return false;
    const int c = imageHandler->getColorScalePosition() % 2 == 1 ? point->y() : point->x();
    const int m = colorBar->getMiddle();
    return imageHandler->getColorScaleFlipped() ? m < c : c <= m;
}

bool ImageWidget::event(QEvent* event)
{
    if (imageHandler && !blocked && event->type() == QEvent::ToolTip && !imageHandler->getNoImage()) {
        const QPoint p = static_cast<QHelpEvent*>(event)->pos() - QPoint(imageX, imageY);
        float vx = 0, vy = 0;
        bool hasVector = false;
        const float value = imageHandler->getCachedValue(p.x(), p.y(), &vx, &vy, &hasVector);
        int c[3];
        const int cell = imageHandler->getDatasetCoordinates(p.x(), p.y(), c, true, false, false);
        if (c[0] >= 0 && c[1] >= 0 && c[2] >= 0) {
            const int* n = imageHandler->getDimensions();
            const float* s = imageHandler->getScales();
            const double k = imageHandler->getScaleConstant();
            QString tip = QStringLiteral("Value at");
            for (int axis = 0; axis < 3; ++axis)
                if (n[axis] > 1)
                    tip += QStringLiteral(" %1 /").arg(c[axis] + 1);
            tip.chop(1);
            tip += QStringLiteral("(Cell: %1) is ").arg(cell);
            if (k != 0)
                tip += number(k) + QStringLiteral(" + ");
            tip += QString::number(double(value) - k, 'G', 8);
            tip += QStringLiteral("\nPosition in µm is");
            for (int axis = 0; axis < 3; ++axis)
                if (n[axis] > 1)
                    tip += QStringLiteral(" %1 /").arg(number((c[axis] + 0.5) * double(s[axis]) * 10000));
            tip.chop(1);
            if (hasVector)
                tip += QStringLiteral("\nVector X is %1\nVector Z is %2")
                           .arg(QString::number(double(vx), 'G', 8), QString::number(double(vy), 'G', 8));
            setToolTip(tip);
        }
    } else if (event->type() == QEvent::HoverMove) {
        if (WindowHost* host = WindowHost::instance()) {
            QPoint p = static_cast<QHoverEvent*>(event)->pos() - QPoint(imageX, imageY);
            if (colorBarHit(&p, false)) {
                host->setMouseDescription(0, colorBarHitScale(&p) ? 1 : 2);
                host->setMouseDescription(2, 3);
            } else {
                static const int byMode[4] = {4, 6, 7, 5};
                host->setMouseDescription(0, byMode[std::clamp(Globals::getDrawMode(), 0, 3)]);
                host->setMouseDescription(2, 11);
            }
            host->setMouseDescription(1, 8);
        }
    }
    return QWidget::event(event);
}

void ImageWidget::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
}

void ImageWidget::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
}

void ImageWidget::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
}

void ImageWidget::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    wheelRemainder += std::abs(delta.y()) >= std::abs(delta.x()) ? delta.y() : delta.x();
    WindowHost* host = WindowHost::instance();
    // Wheel up shows the previous step.
    while (wheelRemainder >= 120) {
        if (host)
            host->increaseTimestep(-1);
        wheelRemainder -= 120;
    }
    while (wheelRemainder <= -120) {
        if (host)
            host->increaseTimestep(1);
        wheelRemainder += 120;
    }
    event->accept();
}

// ---- Painting ----

namespace {
QImage renderSide(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}
} // namespace

void ImageWidget::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    if (WindowHost* host = WindowHost::instance())
        if (host->isLoading())
            return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int W = width(), H = height();
    painter.fillRect(rect(), rgbColor(ImageHandler::exportColorTheme ? ImageHandler::exportBgColor
                                                                     : ImageHandler::normalBgColor));
    if (waitingForImage || invalid || !imageHandler) {
        painter.setPen(ImageHandler::exportColorTheme ? rgbColor(ImageHandler::exportFgColor) : QColor(Qt::black));
        const QString text = waitingForImage || !imageHandler ? QStringLiteral("Loading ...") : QStringLiteral("Invalid");
        const QFontMetrics metrics = painter.fontMetrics();
        painter.drawText((W - metrics.horizontalAdvance(text)) / 2, (H + metrics.height()) / 2, text);
        return;
    }
    imageX = 0;
    imageY = 0;
    const bool noImage = imageHandler->getNoImage();

    if (infoWidget) {
        const QImage box = renderSide(infoWidget);
        const int position = imageHandler->getInfoPosition();
        if (noImage) {
            if (position != 4)
                painter.drawImage(0, 0, box);
        } else {
            switch (position) {
            case 0:
                painter.drawImage(W - box.width(), 0, box);
                break;
            case 1:
                imageY += box.height();
                painter.drawImage(0, 0, box);
                break;
            case 2:
                imageX += box.width();
                painter.drawImage(0, 0, box);
                break;
            case 3:
                painter.drawImage(0, H - box.height(), box);
                break;
            default:
                break;
            }
        }
    }
    if (colorBar) {
        const QImage bar = renderSide(colorBar);
        const QSize v = imageHandler->getViewportSize();
        const int position = imageHandler->getColorScalePosition();
        if (noImage) {
            if (position != 4)
                painter.drawImage(imageX, imageY, bar);
        } else {
            switch (position) {
            case 0:
                painter.drawImage(imageX + v.width(), imageY + (v.height() - bar.height()) / 2, bar);
                break;
            case 1:
                painter.drawImage(imageX + (v.width() - bar.width()) / 2, imageY, bar);
                imageY += bar.height();
                break;
            case 2:
                painter.drawImage(imageX, imageY + (v.height() - bar.height()) / 2, bar);
                imageX += bar.width();
                break;
            case 3:
                painter.drawImage(imageX + (v.width() - bar.width()) / 2, imageY + v.height(), bar);
                break;
            default:
                break;
            }
        }
    }
    if (noImage)
        return;

    const QPoint offset = imageHandler->viewportOffset();
    painter.drawPixmap(imageX + offset.x() + dragX + shiftX, imageY + offset.y() + dragY + shiftY, pixmap);

    // An export at another scale paints the annotations at that scale for this paint only.
    const double r = imageHandler->getExportRatio();
    for (QPointF* point : qAsConst(drawPoints))
        *point *= r;
    for (Anchor* anchor : qAsConst(anchors)) {
        anchor->headX *= r;
        anchor->headY *= r;
        anchor->labelX *= r;
        anchor->labelY *= r;
    }
    QFont font = painter.font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * r);
    else
        font.setPixelSize(std::max(1, int(font.pixelSize() * r)));
    painter.setFont(font);

    if (!drawPoints.isEmpty())
        paintEdx(&painter, r);
    if (!anchors.isEmpty())
        paintAnchors(&painter, r);

    for (QPointF* point : qAsConst(drawPoints))
        *point /= r;
    for (Anchor* anchor : qAsConst(anchors)) {
        anchor->headX /= r;
        anchor->headY /= r;
        anchor->labelX /= r;
        anchor->labelY /= r;
    }
}

void ImageWidget::paintEdx(QPainter* painter, double ratio)
{
    const int W = width(), H = height();
    int repeated[3];
    imageHandler->getRepeatedDimensions(repeated);
    // Points outside the data are pulled onto its border; unfolded, so a point in a
    // repeated copy stays in that copy.
    for (QPointF* point : qAsConst(drawPoints)) {
        int c[3];
        imageHandler->getDatasetCoordinates(point->x(), point->y(), c, true, false, false);
        if (c[0] >= 0 && c[1] >= 0 && c[2] >= 0)
            continue;
        for (int axis = 0; axis < 3; ++axis) {
            if (c[axis] == -1)
                c[axis] = 0;
            else if (c[axis] == -2)
                c[axis] = repeated[axis] - 1;
        }
        *point = imageHandler->getPointCoordinates(c[0], c[1], c[2], true);
    }

    const QPointF shift(imageX + dragX + shiftX, imageY + dragY + shiftY);
    const QPen linePen(Qt::green, 2 * ratio, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    const QPen pointPen(Qt::green, 5 * ratio, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    for (int j = 0; j < drawPoints.size(); ++j) {
        const QPointF s = *drawPoints[j] + shift;
        if (j > 0) {
            painter->setPen(linePen);
            painter->drawLine(*drawPoints[j - 1] + shift, s);
        }
        painter->setPen(pointPen);
        painter->drawPoint(s);
    }

    const QFontMetrics metrics = painter->fontMetrics();
    for (int k = 0; k < drawPoints.size(); ++k) {
        const QPointF s = *drawPoints[k] + shift;
        if (s.x() < -1 || s.x() > W + 1 || s.y() < -1 || s.y() > H + 1)
            continue;
        const QString text = getPointLabel(k);
        QRect box = metrics.boundingRect(QRect(s.toPoint(), QSize(0, 0)), Qt::AlignLeft | Qt::AlignTop, text);
        if (box.right() > W - 1)
            box.moveRight(W - 1);
        if (box.bottom() > H - 1)
            box.moveBottom(H - 1);
        const int alpha = k == selectedPoint ? 192 : 64;
        painter->fillRect(box, QColor(255, 255, 255, alpha));
        painter->setPen(QColor(0, 0, 0, alpha));
        painter->drawText(box, Qt::AlignLeft | Qt::AlignTop, text);
    }
}

QString ImageWidget::getPointLabel(int k) const
{
    if (!imageHandler || k < 0 || k >= drawPoints.size())
        return QString();
    int repeated[3];
    imageHandler->getRepeatedDimensions(repeated);
    const float* scales = imageHandler->getScales();
    auto cellOf = [this](int index, int* c) {
        const QPointF* p = drawPoints[index];
        return imageHandler->getDatasetCoordinates(p->x(), p->y(), c, true, false, false);
    };
    int c[3];
    const int cell = cellOf(k, c);
    const QPointF* p = drawPoints[k];
    const float value = imageHandler->getCachedValue(p->x(), p->y(), nullptr, nullptr, nullptr);

    QString text = QStringLiteral("Value at");
    for (int axis = 0; axis < 3; ++axis)
        if (repeated[axis] > 1)
            text += QStringLiteral(" %1 /").arg(c[axis] + 1);
    text.chop(1);
    text += QStringLiteral("(Cell: %1) is %2").arg(cell).arg(double(value), 0, 'G', 8);

    float a[3] = {0, 0, 0};
    if (k > 0) {
        int previous[3];
        cellOf(k - 1, previous);
        double sum = 0;
        for (int axis = 0; axis < 3; ++axis) {
            a[axis] = float(c[axis] - previous[axis]) * scales[axis];
            sum += double(a[axis]) * a[axis];
        }
        text += QStringLiteral("\nDistance to previous: ") + QString::number(std::sqrt(sum) * 10000)
            + QStringLiteral(" µm");
    }
    if (k > 0 && k < drawPoints.size() - 1) {
        int next[3];
        cellOf(k + 1, next);
        float b[3];
        float dot = 0, la = 0, lb = 0;
        for (int axis = 0; axis < 3; ++axis) {
            b[axis] = float(c[axis] - next[axis]) * scales[axis];
            dot += a[axis] * b[axis];
            la += a[axis] * a[axis];
            lb += b[axis] * b[axis];
        }
        // A segment of zero length has no direction, hence no angle.
        if (la > 0 && lb > 0) {
            const float pi = float(M_PI);
            const float angle = std::acos(std::clamp(dot / (std::sqrt(la) * std::sqrt(lb)), -1.0f, 1.0f));
            text += QStringLiteral("\nAngle: ") + QString::number(double(angle * 180 / pi)) + QStringLiteral("° / ")
                + QString::number(double(angle)) + QStringLiteral(" / ") + QString::number(double(angle / pi))
                + QStringLiteral("*pi");
        }
    }
    return text;
}

void ImageWidget::paintAnchors(QPainter* painter, double ratio)
{
    const double halfPi = 1.570796327;
    const QPoint shift(imageX + dragX + shiftX, imageY + dragY + shiftY);
    for (Anchor* anchor : qAsConst(anchors)) {
        QPen pen(QColor::fromRgba(anchor->foreground), 2 * ratio, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
        painter->setPen(pen);
        const QPoint h = QPoint(int(std::lround(anchor->headX)), int(std::lround(anchor->headY))) + shift;
        const QPoint l = QPoint(int(std::lround(anchor->labelX)), int(std::lround(anchor->labelY))) + shift;
        const QRect t = painter->fontMetrics().boundingRect(QRect(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                                                            anchor->text).translated(l);
        const int m = int(2 * ratio);
        const QRect box(t.left() - m, t.top() - m, int(t.width() + 4 * ratio), int(t.height() + 4 * ratio));
        if (anchor->showArrow) {
            const int cx = (box.left() + box.right()) / 2, cy = (box.top() + box.bottom()) / 2;
            const double a = std::atan2(double(h.x() - cx), double(h.y() - cy));
            const double b = std::atan2(double(box.height()), double(box.width()));
            QPoint start;
            if (std::fabs(std::fabs(a) - halfPi) > b) {
                const int p = int(std::tan(a) * box.height() * 0.5);
                start = std::fabs(a) < halfPi ? QPoint(cx + p, cy + box.height() / 2 + 1)
                                              : QPoint(cx - p, cy - box.height() / 2);
            } else {
                const int p = int(std::tan(halfPi - a) * box.width() * 0.5);
                start = a > 0 ? QPoint(cx + box.width() / 2 + 1, cy + p) : QPoint(cx - box.width() / 2, cy - p);
            }
            painter->drawLine(start, h);
            if (anchor->head == Anchor::Arrow) {
                const double d = std::atan2(double(h.x() - start.x()), double(h.y() - start.y())) + 2.35619449;
                painter->drawLine(h, h + QPoint(int(7 * std::sin(d) * ratio), int(7 * std::cos(d) * ratio)));
                painter->drawLine(h, h + QPoint(int(7 * std::sin(d + halfPi) * ratio),
                                                int(7 * std::cos(d + halfPi) * ratio)));
            } else if (anchor->head == Anchor::Point) {
                pen.setWidth(5);
                painter->setPen(pen);
                painter->drawPoint(h);
            }
        }
        painter->fillRect(box, QColor::fromRgba(anchor->background));
        if (anchor->showBorder)
            painter->drawRect(box);
        painter->drawText(t, 0, anchor->text);
    }
}
