/*
 * Shows the picture of a dataset plane between a colour bar and an information box, and turns
 * mouse input into zooms, moves, colour ranges, points and anchors. layoutImage sizes the three
 * parts and records the layout under a stamp; a loader then renders, and its picture returns
 * queued to displayImage, where judge shows it or asks for another layout and render. paintEvent
 * sets imageX and imageY while it places the parts, and the mouse code subtracts them to get
 * picture coordinates. Input reaches linked windows through mapTo and mapToF. Points and anchors
 * are stored as plane cells, so their pixels follow each new layout.
 */
#include "imagewidget.h"

#include "anchor.h"
#include "anchordialoghost.h"
#include "cache.h"
#include "customqwtscalewidget.h"
#include "dataset.h"
#include "globals.h"
#include "imagehandler.h"
#include "imageloader.h"
#include "infowidget.h"
#include "memoryshortage.h"
#include "messagebox.h"
#include "scriptrecorder.h"
#include "windowhost.h"

#include <QAtomicInt>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QHoverEvent>
#include <QMouseEvent>
#include <QMutexLocker>
#include <QPainter>
#include <QScopeGuard>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

// The number the next window gets. It is read and changed under idMutex, and loadFile takes it
// back by one when a window could not be set up.
int ImageWidget::idCounter = 1;
QMutex ImageWidget::idMutex;

namespace {
// Loader threads of every window that were started and have not finished. It goes up on the
// window's thread and down on the ending loader's own thread, hence the atomic.
QAtomicInt runningLoaders;

QColor rgbColor(int rgb)
{
    // The alpha byte is forced to 255 whatever the stored int holds there: 0x0000ff becomes
    // 0xff0000ff, an opaque blue.
    return QColor(QRgb(0xff000000u | unsigned(rgb)));
}

QString number(double value)
{
    // Six significant digits with trailing zeros dropped: 0.5 stays "0.5" and 1234567 becomes
    // "1.23457e+06".
    return QString::number(value, 'g', 6);
}

// A press within this many milliseconds of the previous one is a double click.
constexpr qint64 doubleClickMs = 249;

QPoint roundedPosition(const QMouseEvent* event)
{
    return QPoint(qRound(event->localPos().x()), qRound(event->localPos().y()));
}

// A pixel worked out from cells may lie far beyond the window; it is drawn at the edge of
// what an int holds rather than wrapped round.
QPoint roundedPixel(QPointF pixel)
{
    // One thousand million fits a 32-bit int with more than as much to spare, so a window offset
    // can still be added to the result. A pixel at 3e9 ends at 1000000000.
    auto round = [](double value) { return int(std::lround(std::clamp(value, -1e9, 1e9))); };
    return QPoint(round(pixel.x()), round(pixel.y()));
}
} // namespace

CustomRubberBand::CustomRubberBand(QWidget* parent)
    : QRubberBand(QRubberBand::Line, parent)
{
}

QBrush CustomRubberBand::frameColor() const
{
    return QBrush(Qt::magenta);
}

void CustomRubberBand::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setPen(QPen(frameColor(), 6, Qt::DashLine, Qt::SquareCap, Qt::BevelJoin));
    // The pen is centred on the outline, so where the rectangle reaches the widget's edge the
    // outer half of its six pixels is clipped.
    painter.drawRect(event->rect());
}

ImageWidget::ImageWidget()
    : QWidget(nullptr)
{
    setFocusPolicy(Qt::ClickFocus);
    // Without this attribute Qt sends no HoverMove events, and event() would not update the
    // description of the mouse buttons as the pointer moves.
    setAttribute(Qt::WA_Hover, true);
    // A press handled here would otherwise travel on to the parent widget when the event is
    // ignored.
    setAttribute(Qt::WA_NoMousePropagation, true);
    connect(Globals::getInstance(), &Globals::drawModeChanged, this, &ImageWidget::updateImageSlot);
}

ImageWidget::~ImageWidget()
{
    // Its loaders stop handing over first, so that no hand-over runs beside the destruction.
    ImageLoader::stopFor(this);
    // Left to the QWidget destructor, these children would go after this body, when the handler
    // may already be deleted. So they are deleted here, before releaseHandler.
    delete colorBar;
    delete infoWidget;
    colorBar = nullptr;
    infoWidget = nullptr;
    releaseHandler();
    // Whoever listens finds the window without a handler but with its anchors still alive; they
    // are deleted after the signal.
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
    // Covers the threads of all windows together, unlike pendingRenders, which counts the answers
    // one window still waits for.
    return runningLoaders.loadAcquire();
}

void ImageWidget::releaseHandler()
{
    if (!imageHandler)
        return;
    // A loader may keep the handler alive past this call, so its signals to this window are cut
    // here rather than by its deletion.
    disconnect(imageHandler, nullptr, this, nullptr);
    // Loaders still running hold their own reservation and free it last.
    if (imageHandler->release())
        delete imageHandler;
    imageHandler = nullptr;
}

// Returns false for a file that does not open and leaves the window as it was. Once the handler
// has been exchanged, a failure is thrown on instead, after the window has been put back to having
// no handler; it does not return to the previous file.
bool ImageWidget::loadFile(const QString& path, int block)
{
    auto* dataset = new Dataset(path, block);
    if (!dataset->isValid()) {
        delete dataset;
        return false;
    }
    // Held here as well, so that the dataset goes exactly once whatever of the rest fails.
    dataset->reserve();
    const auto hold = qScopeGuard([dataset] { dataset->unreserve(); });
    // Its value cache grows with the window: made before the window takes anything on.
    std::unique_ptr<ImageHandler> handler(new ImageHandler(dataset, size()));
    handler->setTimestep(0);
    // Taken after the dataset and the handler have been made, so a failure in either uses up no
    // number.
    id = takeId();
    filePath = path;
    currentFile = QFileInfo(path).fileName();
    datatype = dataset->getDatatype();

    releaseHandler();
    // The raw member takes over from the unique_ptr here. A later failure has to go through
    // releaseHandler, as the catch block does, or the handler would leak.
    imageHandler = handler.release();
    try {
        // The two signals ask for different amounts of work: a changed colour map brings a new
        // layout and a new render, a newly laid out plane only drops the points and carries the
        // anchors over.
        connect(imageHandler, &ImageHandler::colorMapChanged, this, &ImageWidget::resizeImageSlot);
        connect(imageHandler, &ImageHandler::planeLaidOut, this, &ImageWidget::followLayout);
        // Must come before requestImage below, which returns at once while the window is blocked.
        blocked = false;
        shownRange = QwtInterval();
        // Pictures of the handler replaced find no layout of this one and are not shown.
        layouts.clear();
        // An invalid size means that no picture of this handler is shown yet: shownViewportSize
        // and paintEvent then ask the handler instead of using the offset of the picture before.
        shownViewport = QSize();
        startRequest();

        delete colorBar;
        colorBar = makeColorBar();
        delete infoWidget;
        infoWidget = new InfoWidget(this);

        // Called directly and not through getImageSlot, which would catch the shortage and leave a
        // window without its first layout. Here it has to reach the catch block below. As layouts
        // is empty, this call also makes that layout.
        requestImage();
    } catch (...) {
        // No memory for its first layout: the window goes back to having no model, and its
        // maker tears it down.
        blocked = true;
        layouts.clear();
        delete colorBar;
        colorBar = nullptr;
        delete infoWidget;
        infoWidget = nullptr;
        releaseHandler();
        {
            // As a file that does not open, it uses up no number unless a later one was given.
            QMutexLocker locker(&idMutex);
            // The counter goes back only when no other window took a number meanwhile. With id 7
            // and the counter at 8 it returns to 7; at 9, number 8 is in use and 7 stays skipped.
            if (idCounter == id + 1)
                --idCounter;
        }
        throw;
    }

    if (block <= 0) {
        // Adds up the element sizes of the handler's datasets; the cache should hold two such
        // sums. With a sum of 600 MB and 1000 MB available, 1200 MB are wanted and the warning is
        // posted.
        qint64 step = 0;
        for (Dataset* ds : imageHandler->getDatasets())
            step += ds->getElementSize();
        // Posted: a modal box here would run the loader's image into a half-built window. A warning
        // that finds no memory is left out; the window stands. A grid a file names may come near the
        // largest qint64 in bytes: twice that overflows, and is more than any cache.
        if (step > std::numeric_limits<qint64>::max() / 2 || Cache::available() < 2 * step) {
            try {
                KVMessagebox::post(MessageSink::Warning, QStringLiteral("Not enough CACHE"),
                                   QStringLiteral("Please increase cache size under:\n\"Settings->Memory\""));
            } catch (const std::bad_alloc& e) {
                MemoryShortage::caught(e);
            }
        }
    }
    return true;
}

// Positions are 0 right of the picture, 1 above, 2 left and 3 below, as paintEvent places them, so
// the odd ones are horizontal bars. The bar is made for shownRange, which therefore has to be set
// before the call. Without a handler the result is null.
CustomQwtScaleWidget* ImageWidget::makeColorBar()
{
    if (!imageHandler)
        return nullptr;
    const int position = imageHandler->getColorScalePosition();
    return imageHandler->getColorScale(false, position == 1 || position == 3, nullptr, this, shownRange);
}

// Takes the information box off the window's size and leaves the rest in w and h. The thickness of
// the colour bar is reported but not taken off, since the callers first have to find the extra
// room for its labels. A box of 100 above an 800x600 window leaves 800x500.
ImageWidget::SideBands ImageWidget::sideBands(QSize size) const
{
    SideBands b;
    // A width below 1, such as that of QSize(-1, -1), stands for the window's present size.
    b.size = size.width() < 1 ? this->size() : size;
    const double ratio = imageHandler->getExportRatio();
    b.bar = int(imageHandler->getColorScaleRatio() * ratio);
    b.box = int(imageHandler->getInfoRatio() * ratio);
    b.barPosition = imageHandler->getColorScalePosition();
    b.boxPosition = imageHandler->getInfoPosition();
    b.w = b.size.width();
    b.h = b.size.height();
    if (b.boxPosition == 1 || b.boxPosition == 3)
        b.h -= b.box;
    else if (b.boxPosition == 0 || b.boxPosition == 2)
        b.w -= b.box;
    return b;
}

// Works out how many pixels beyond the bar's configured thickness the labels for range need. The
// result is -1 when there is no bar or no space for one, and 0 when the labels fit. It needs a
// handler.
int ImageWidget::labelRoom(QSize size, QwtInterval range) const
{
    const SideBands b = sideBands(size);
    const int bar = b.bar, barPosition = b.barPosition, w = b.w, h = b.h;
    if (imageHandler->getNoImage() || barPosition < 0 || barPosition > 3 || w <= 0 || h <= 0)
        return -1;
    const bool horizontalBar = barPosition % 2 == 1;
    auto overflowBeside = [&](int thickness) {
        const QSize viewport = horizontalBar ? QSize(w, h - thickness) : QSize(w - thickness, h);
        // A bar that leaves the picture no space has no length to put labels along, so it asks for
        // no extra room.
        if (viewport.isEmpty())
            return 0;
        const QSize beside = imageHandler->viewportDataSize(viewport);
        return CustomQwtScaleWidget::labelOverflow(imageHandler, range, horizontalBar,
                                                   horizontalBar ? beside.width() : beside.height());
    };
    // With a bar of 40 and an overflow of 6, the second try measures beside a bar of 46. If that
    // gives 9, the room is 9; if it gives 4, it stays 6. There is no third try.
    int room = overflowBeside(bar);
    // The data beside a thicker bar may be shorter and so get other labels.
    if (room > 0)
        room = std::max(room, overflowBeside(bar + room));
    return room;
}

void ImageWidget::takeRange(QwtInterval range)
{
    // A render that found no range hands over an invalid one; the range set in the handler then
    // labels the bar.
    shownRange = range.isValid() ? range : imageHandler->getColorRange();
}

// Finds the layout a picture was drawn in, newest first. Null means that the layout is not
// recorded here, because loadFile cleared the list or newer layouts pushed it out. The pointer
// leads into the list and must be looked up again after a new layout.
const ImageWidget::LayoutRecord* ImageWidget::layoutRecord(quint64 stamp) const
{
    if (stamp == 0)
        return nullptr;
    for (int i = layouts.size() - 1; i >= 0; --i)
        if (layouts.at(i).stamp == stamp)
            return &layouts.at(i);
    return nullptr;
}

// Decides whether the labels for range fit the layout the picture was drawn in. If not, a request
// may lay out anew twice, while extraRenders is 0 and 1; at 2 the answer is Hold, a render over a
// fixed range, which is then shown as the last one. So a request that nothing interrupts ends
// after four renders at most.
ImageWidget::Next ImageWidget::judge(const LayoutRecord& layout, QwtInterval range, bool last) const
{
    // The request's last render held the range: it ends the request.
    if (heldRender && last)
        return Next::Show;
    if (range == layout.range)
        return Next::Show;
    if (extraRenders == 0) {
        // The request's first picture, in a layout made for the picture shown before: it wants a layout
        // made for its own range when that gives its labels other room, or when the window has another
        // size than the one it was laid out for.
        if (labelRoom(QSize(-1, -1), range) == layout.room
            && (!layout.windowSize.isValid() || layout.windowSize == size()))
            return Next::Show;
    } else {
        // From the second render on, room to spare is accepted: with a room of 12, labels needing
        // 8 are shown and labels needing 15 are not. A negative room means there is no bar whose
        // labels could be cut.
        const int length = layout.horizontal ? layout.bar.width() : layout.bar.height();
        if (layout.room < 0
            || CustomQwtScaleWidget::labelOverflow(imageHandler, range, layout.horizontal, length) <= layout.room)
            return Next::Show;
    }
    return extraRenders < 2 ? Next::Relayout : Next::Hold;
}

void ImageWidget::relayoutFor(QwtInterval range)
{
    // Within a request the room only grows, so that a range found by one layout and missed by the
    // other ends on the layout with room for both.
    const int wanted = labelRoom(QSize(-1, -1), range);
    // If the first new layout asked for 10 and the second asks for 6, the second keeps 10.
    const int room = extraRenders == 0 ? wanted : std::max(requestRoom, wanted);
    layoutImage(QSize(-1, -1), range, room);
    // Counted after the layout has succeeded, so one that runs out of memory leaves the state of
    // the request unchanged.
    ++extraRenders;
    requestRoom = room;
}

// Starts the count of judge afresh. Pictures still under way from an earlier request are judged by
// the new counters too.
void ImageWidget::startRequest()
{
    extraRenders = 0;
    requestRoom = -1;
    heldRender = false;
}

// Used when the range keeps changing from layout to layout. Drawing over the range the layout was
// made for guarantees that the labels find the room kept for them. If that layout is no longer
// recorded, the range shown serves.
QwtInterval ImageWidget::heldRange() const
{
    // The range the layout the next render is drawn in was made for.
    const LayoutRecord* current = layoutRecord(imageHandler->getViewportLayout());
    return current ? current->range : shownRange;
}

void ImageWidget::showPicture(const QImage& image, const LayoutRecord& layout, QwtInterval range, QSize viewport)
{
    pixmap = QPixmap::fromImage(image);
    invalid = false;
    // The next shortage is worth a message again once a picture has got through.
    outOfMemorySaid = false;
    if (ImageHandler::partMissing(ImageHandler::PicturePart::DataPixmap, pixmap.isNull()))
        pixmap = QPixmap();
    else
        // A picture got through, so memory is there again for the headroom.
        MemoryShortage::holdReserve();
    // The new picture is already drawn at the place the old one was dragged to, so the shift that
    // bridged the wait ends with it.
    shiftX = 0;
    shiftY = 0;
    // Must come before placeBar, because the new bar is made from shownRange.
    takeRange(range);
    shownViewport = viewport;
    // Centres the picture in its viewport: 400x300 in a viewport of 500x300 gets the offset (50,
    // 0).
    shownOffset = QPoint((viewport.width() - image.width()) / 2, (viewport.height() - image.height()) / 2);
    // Room and size come from the layout this picture was drawn in. The members colorBarOverflow
    // and colorBarWidth may already belong to a newer one.
    placeBar(layout.room, layout.bar);
    if (!infoWidget)
        infoWidget = new InfoWidget(this);
    infoWidget->setFixedSize(std::max(0, infoWidth), std::max(0, infoHeight));
}

// After a new layout the handler already has the new viewport while the old picture is still on
// screen. What lies beside the picture must go by the old one until the next picture is shown.
QSize ImageWidget::shownViewportSize() const
{
    return shownViewport.isValid() ? shownViewport : imageHandler->getViewportSize();
}

// Gives the new window its own number and its own copy of the handler. Picture, layouts, points
// and anchors are not taken along, and no render is started here; when one is requested, the empty
// list of layouts makes requestImage lay the window out first.
ImageWidget* ImageWidget::copy()
{
    // A copy whose model finds no memory goes again.
    std::unique_ptr<ImageWidget> window(new ImageWidget());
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
        connect(window->imageHandler, &ImageHandler::colorMapChanged, window.get(), &ImageWidget::resizeImageSlot);
        connect(window->imageHandler, &ImageHandler::planeLaidOut, window.get(), &ImageWidget::followLayout);
        window->infoWidget = new InfoWidget(window.get());
    }
    const QString shortName = getWindowName(false);
    const QString longName = getWindowName(true);
    // Everything before the first blank is this window's number. "[3] density" is cut to "
    // density", and the copy with id 4 turns that into "[4] density".
    const int blank = shortName.indexOf(QLatin1Char(' '));
    window->windowName = window->getWindowName(shortName.mid(blank));
    window->longWindowName = window->getWindowName(longName.mid(blank));
    window->blocked = false;
    return window.release();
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

// Calling it again on its own result changes nothing: with id 3, "density" becomes "[3] density"
// and stays so. Another number is not recognised, so callers cut it off first.
QString ImageWidget::getWindowName(const QString& name) const
{
    QString result = name.trimmed();
    const QString prefix = QStringLiteral("[%1] ").arg(id);
    if (!result.startsWith(prefix))
        result.prepend(prefix);
    return result;
}

// The names are built from the first dataset when first asked for and then kept, until
// setWindowName replaces both.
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
    // No times, a step past the count or a list shorter than the count all give 0: QList::value
    // returns a default value where at() would fail.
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
        // The scales are centimetres per cell, hence the factor 10 for millimetres: 100 cells of
        // 0.05 make 50 mm.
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
    // The form for signals and event handlers: a shortage is reported and the shown picture stays,
    // because an exception must not pass through Qt's event delivery. Callers that have to know of
    // a failure use requestImage.
    try {
        requestImage();
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        keepLayout();
    }
}

// Starts a new request and its first render. It lays the window out only when no layout exists
// yet; after a change of size or side bands the caller has to lay out first, as resizeImageSlot
// does.
void ImageWidget::requestImage()
{
    if (blocked || !imageHandler)
        return;
    followGrid();
    startRequest();
    // Every picture is drawn in a layout of the window's, the first one too.
    if (layouts.isEmpty())
        layOut(QSize(-1, -1));
    startLoader(QwtInterval());
}

void ImageWidget::startLoader(QwtInterval heldRange)
{
    // No pointer to the loader is kept. It is deleted by the loaders' own bookkeeping once its run
    // has ended, and the window hears of it through the queued answers connected below.
    auto* loader = new ImageLoader(imageHandler, this, heldRange);
    // Queued: a window closed before its image arrives drops it with the event.
    connect(loader, &ImageLoader::loadImage, this, &ImageWidget::displayImage, Qt::QueuedConnection);
    connect(loader, &ImageLoader::renderFailed, this, [this] { keepPicture(false); }, Qt::QueuedConnection);
    connect(loader, &ImageLoader::renderOutOfMemory, this, [this] { keepPicture(true); }, Qt::QueuedConnection);
    // Counted before the start, since a quick thread may end, and count itself off, before start()
    // returns.
    runningLoaders.ref();
    // Runs directly on the ending thread, where nothing may allocate; the lambda does no more than
    // lower an atomic counter.
    connect(loader, &QThread::finished, loader, [] { runningLoaders.deref(); }, Qt::DirectConnection);
    // Goes down again when the answer reaches displayImage or keepPicture.
    ++pendingRenders;
    setCursor(Qt::WaitCursor);
    loader->start(QThread::InheritPriority);
    // A thread the system refuses only gives a warning; the loader's deletion then answers for it.
    if (!loader->isRunning() && !loader->isFinished()) {
        // A thread that did not start emits no finished signal, so the count is taken back by
        // hand. The loader's destructor emits renderOutOfMemory, which arrives queued in
        // keepPicture and lowers pendingRenders there.
        runningLoaders.deref();
        delete loader;
    }
}

// The answer of a render that brought no picture. Lack of memory is told to the user; another
// failure just ends the wait.
void ImageWidget::keepPicture(bool outOfMemory)
{
    if (!imageHandler)
        return;
    if (pendingRenders > 0)
        --pendingRenders;
    // No new render here: while memory is short it would fail again and again.
    if (outOfMemory)
        tellOutOfMemory(QStringLiteral("The picture could not be drawn for lack of memory; the window keeps the "
                                       "one it shows."));
    endWait();
}

// Leaves pendingRenders alone: what failed is a layout, not a render, and displayImage has counted
// its picture before it comes here.
void ImageWidget::keepLayout()
{
    if (!imageHandler)
        return;
    // The model kept its viewport, so the picture and bar shown still belong to it; no render is
    // started for a layout that found no memory.
    tellOutOfMemory(QStringLiteral("The window could not be laid out anew for lack of memory; it keeps its size "
                                   "and the picture it shows."));
    endWait();
}

void ImageWidget::tellOutOfMemory(const QString& text)
{
    if (outOfMemorySaid)
        return;
    // Posted: no box opens inside a hand-over or a layout, with further pictures arriving under it.
    KVMessagebox::outOfMemory(text, true);
    // Set after posting, so that a message which itself finds no memory is tried again next time.
    // showPicture clears it.
    outOfMemorySaid = true;
}

// Takes the window out of its "Loading ..." state even though no picture came. The wait cursor
// stays while other renders are still to answer.
void ImageWidget::endWait()
{
    if (waitingForImage) {
        waitingForImage = false;
        if (WindowHost* host = WindowHost::instance())
            host->showMainWindow();
        update();
    }
    if (pendingRenders == 0)
        setCursor(Qt::ArrowCursor);
}

void ImageWidget::displayImage(QImage image, QwtInterval range, PictureLayout drawn)
{
    if (!imageHandler)
        return;
    // Lowered before the picture is judged: takeImage recognises the last render under way by a
    // count of 0.
    if (pendingRenders > 0)
        --pendingRenders;
    // A layout for the picture that finds no memory leaves the one shown, as a failed render does.
    try {
        takeImage(image, range, drawn);
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        keepLayout();
    }
}

void ImageWidget::takeImage(const QImage& image, QwtInterval range, PictureLayout drawn)
{
    // Refreshes the scroll limits and the cell size that mouseMoveEvent uses to hold a drag within
    // the data and on whole cells.
    imageHandler->getScroll(&scrollMinX, &scrollMaxX, &scrollMinY, &scrollMaxY, &cellWidth, &cellHeight);
    if (rubberBand)
        rubberBand->hide();
    if (!image.isNull()) {
        // Each picture is judged by the layout it was drawn in, also one of an earlier request. One whose
        // labels that layout cuts is not shown: the picture shown stays, with its bar and offset, until one
        // that fits its layout comes. The last render under way draws again for it.
        const LayoutRecord* layout = layoutRecord(drawn.stamp);
        // A picture whose layout is no longer recorded cannot be judged and is dropped, for
        // instance one made by a handler that loadFile has replaced.
        const Next next = layout ? judge(*layout, range, pendingRenders == 0) : Next::Drop;
        if (next != Next::Show) {
            // With another render still to come, nothing is started for this picture: the one that
            // arrives last decides. Otherwise a row of quick requests would multiply its renders.
            if (pendingRenders == 0) {
                if (next == Next::Relayout) {
                    relayoutFor(range);
                    startLoader(QwtInterval());
                } else if (next == Next::Hold) {
                    heldRender = true;
                    startLoader(heldRange());
                } else if (layoutRecord(imageHandler->getViewportLayout())) {
                    // Reached for a dropped picture when the handler's present viewport has a
                    // record. Without one, the new picture would be dropped as well and renders
                    // would follow each other without end.
                    startRequest();
                    startLoader(QwtInterval());
                }
            }
            if (pendingRenders == 0)
                setCursor(Qt::ArrowCursor);
            return;
        }
        showPicture(image, *layout, range, drawn.viewport);
    } else {
        shiftX = 0;
        shiftY = 0;
        pixmap = QPixmap();
        // A null image means something different in each case. A window that should show a picture
        // has no values to draw and becomes invalid; one set to show no picture expects it and
        // just brings its bar and box up to date.
        if (!imageHandler->getNoImage()) {
            invalid = true;
        } else if (!invalid) {
            takeRange(range);
            adjustSideWidgets();
        }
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

// Lays out and renders on the calling thread, so that the picture is complete on return. Lack of
// memory is thrown to the caller instead of being reported here.
void ImageWidget::getImageForce()
{
    if (!imageHandler)
        return;
    if (infoWidget)
        infoWidget->makeString();
    startRequest();
    // A layout that finds no memory fails the picture asked for here.
    layOut(QSize(-1, -1));
    // Drawn again as a loader's picture would be, until it fits the layout it is drawn in.
    QwtInterval range;
    PictureLayout drawn;
    std::unique_ptr<QImage> image(imageHandler->getImage(&range, &drawn));
    const LayoutRecord* layout = layoutRecord(drawn.stamp);
    while (image && layout) {
        // No loader's picture follows in this loop, so each one counts as the last. Two new
        // layouts at most and then one render over a held range bring it to an end.
        const Next next = judge(*layout, range, true);
        if (next == Next::Show)
            break;
        QwtInterval held;
        if (next == Next::Relayout) {
            relayoutFor(range);
        } else {
            heldRender = true;
            held = heldRange();
        }
        image.reset(imageHandler->getImage(&range, &drawn, held));
        // Looked up afresh because relayoutFor has changed the list the old pointer led into.
        layout = layoutRecord(drawn.stamp);
    }
    if (image && layout) {
        showPicture(*image, *layout, range, drawn.viewport);
        // The picture drawn here is the window's data: it no longer waits for a loader's.
        waitingForImage = false;
    } else {
        // Without a picture, or without the layout it was drawn in, the side widgets follow the
        // window's newest layout instead.
        takeRange(range);
        adjustSideWidgets();
        pixmap = image ? QPixmap::fromImage(*image) : QPixmap();
        if (image && ImageHandler::partMissing(ImageHandler::PicturePart::DataPixmap, pixmap.isNull()))
            pixmap = QPixmap();
        if (image) {
            waitingForImage = false;
            invalid = false;
        } else if (!imageHandler->getNoImage() && !imageHandler->getImageSize().isEmpty()) {
            // No values at this step (none there, or their read failed and said why): shown as on
            // screen. A window without image, or a viewport without room, has nothing to draw.
            invalid = true;
        }
    }
}

void ImageWidget::renderPicture(QPaintDevice* target, QPoint offset)
{
    // getPointLabel passes this flag on when it asks for a value. A picture drawn into target has
    // no next paint in which a missing value could be filled in. The guard clears the flag also
    // when painting throws.
    picturePaint = true;
    const auto done = qScopeGuard([this] { picturePaint = false; });
    render(target, offset, QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
}

void ImageWidget::resizeImageSlot()
{
    followGrid();
    if (infoWidget)
        infoWidget->makeString();
    // A layout that failed has been reported by then, and no render is started for it.
    if (resizeImage(QSize(-1, -1)))
        getImageSlot();
}

void ImageWidget::updateImageSlot()
{
    update();
}

// Returns false when memory ran out, with the old layout still in force and the user told. layOut
// does the same work but lets the exception through, for callers that undo or report on their own.
bool ImageWidget::resizeImage(QSize size)
{
    try {
        layOut(size);
        return true;
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        keepLayout();
        return false;
    }
}

void ImageWidget::layOut(QSize size)
{
    if (!imageHandler)
        return;
    layoutImage(size);
}

// Divides the window among box, bar and picture, gives the handler its viewport and records the
// result for judge. Without a valid range the labels are those of the range shown. leastRoom
// raises the room kept for labels but does not create any where there is no bar.
void ImageWidget::layoutImage(QSize size, QwtInterval range, int leastRoom)
{
    // Read before size is replaced by the real one below; it decides at the end whether the
    // window's size is recorded.
    const bool ownSize = size.width() < 1;
    const SideBands b = sideBands(size);
    size = b.size;
    const int bar = b.bar, box = b.box, barPosition = b.barPosition, boxPosition = b.boxPosition;
    int w = b.w, h = b.h;
    const bool noImage = imageHandler->getNoImage();
    // Labels lying across the bar with their length get room beyond its configured thickness, so
    // that the band keeps the thickness configured for it; unless given, they are those of the picture
    // shown.
    if (!range.isValid())
        range = shownRange.isValid() ? shownRange : imageHandler->getColorRange();
    int overflow = labelRoom(size, range);
    if (overflow >= 0 && leastRoom > overflow)
        overflow = leastRoom;
    // In a window 600 high with a box of 100 above, a bar of 40 below and labels needing 6 more,
    // the viewport gets 600 - 100 - 40 - 6 = 454. An overflow of -1 counts as 0.
    if (barPosition == 1 || barPosition == 3)
        h -= bar + std::max(0, overflow);
    else if (barPosition == 0 || barPosition == 2)
        w -= bar + std::max(0, overflow);
    // The stamp goes with the viewport into every picture drawn in it.
    const quint64 stamp = ++layoutCounter;
    // The record is made before the model takes the viewport, so that nothing after that can fail; a
    // model that finds no memory for it keeps its old one, and the window its old layout.
    layouts.append(LayoutRecord());
    try {
        imageHandler->resizeViewport(QSize(std::max(0, w), std::max(0, h)), true, stamp);
    } catch (...) {
        layouts.removeLast();
        throw;
    }
    // Taken over only after the handler has accepted the viewport, so a failed layout leaves the
    // old measures in place, matching the bar on screen.
    colorBarOverflow = overflow;
    // The fit may have moved the region's edges: the line names the cells shown.
    if (infoWidget)
        infoWidget->makeString();
    const QSize data = imageHandler->viewportDataSize(QSize(0, 0));

    // The bands run along the whole window (information box) or along the data (colour bar).
    if (noImage) {
        colorBarWidth = size.width();
        colorBarHeight = size.height();
    } else if (barPosition == 1 || barPosition == 3) {
        colorBarWidth = data.width();
        colorBarHeight = bar + std::max(0, colorBarOverflow);
    } else if (barPosition == 0 || barPosition == 2) {
        colorBarWidth = bar + std::max(0, colorBarOverflow);
        colorBarHeight = data.height();
    } else {
        // A hidden bar gets 1 and not 0, since adjustSideWidgets takes a width of 0 as the sign
        // that no layout has been made yet. The same holds for the box below.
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
    LayoutRecord& record = layouts.last();
    record.stamp = stamp;
    record.room = colorBarOverflow;
    record.bar = QSize(colorBarWidth, colorBarHeight);
    record.horizontal = barPosition == 1 || barPosition == 3;
    record.range = range;
    // A layout made for a size given by the caller records none, and judge then does not compare
    // it with the window's size.
    if (ownSize)
        record.windowSize = b.size;
    // Pictures of layouts older than these have newer ones behind them.
    while (layouts.size() > 16)
        layouts.removeFirst();
}

void ImageWidget::adjustSideWidgets()
{
    if (!imageHandler)
        return;
    // Zero here means that the window was not laid out before, so the sizes used below do not
    // exist yet.
    if (colorBarWidth == 0 || infoWidth == 0)
        layOut(QSize(-1, -1));
    placeBar(colorBarOverflow, QSize(colorBarWidth, colorBarHeight));
    if (!infoWidget)
        infoWidget = new InfoWidget(this);
    infoWidget->setFixedSize(std::max(0, infoWidth), std::max(0, infoHeight));
}

void ImageWidget::placeBar(int room, QSize size)
{
    // A bar replaced in the middle of a drag (the gap drag itself lays the window out
    // anew) hands the press on, or the rest of the drag would be lost.
    CustomQwtScaleWidget* previous = colorBar;
    // The new bar is made while the old one still exists, because the state of a drag is copied
    // from one to the other. If making it throws, the member still points to the old bar.
    colorBar = makeColorBar();
    if (colorBar && previous)
        colorBar->takeDragState(*previous);
    delete previous;
    if (colorBar) {
        // A negative room comes from a layout without a bar beside the picture; the bar then keeps
        // its own setting.
        if (room >= 0)
            colorBar->setLabelOverflow(room);
        colorBar->setFixedSize(std::max(0, size.width()), std::max(0, size.height()));
    }
}

// The selection is an index into the points, so it has to go with them.
void ImageWidget::clearDrawPoints()
{
    edxCells.clear();
    selectedPoint = -1;
    segmentSelected = false;
}

void ImageWidget::addEdxPoint(int x, int y, int z)
{
    if (imageHandler)
        addEdxCell(imageHandler->planeCell(x, y, z));
}

void ImageWidget::addEdxCell(QPoint cell)
{
    if (imageHandler)
        edxCells.append(imageHandler->clampToPlane(cell));
}

// Gives the centre of the point's cell in picture coordinates; painting adds imageX, imageY and
// the drag on top. An index out of range yields (0, 0), which cannot be told from a real position.
QPointF ImageWidget::getEdxPixel(int k) const
{
    if (!imageHandler || k < 0 || k >= edxCells.size())
        return QPointF();
    return imageHandler->cellCentre(edxCells.at(k));
}

// Anchors sit at fractional positions within the plane, not at cell centres, so this does not go
// through cellCentre as the points do.
QPointF ImageWidget::anchorPixel(const Anchor* anchor, bool label) const
{
    if (!imageHandler)
        return QPointF();
    return imageHandler->planePixel(label ? anchor->labelCell : anchor->headCell);
}

// Takes both places in pixels and stores them as plane positions; without a handler both become
// (0, 0). The window owns the anchor, and the returned pointer ends with removeAnchor or the
// window.
Anchor* ImageWidget::addAnchor(QPointF head, QPointF label)
{
    QPointF headCell, labelCell;
    if (imageHandler) {
        headCell = imageHandler->planePosition(head);
        labelCell = imageHandler->planePosition(label);
    }
    auto* anchor = new Anchor(headCell, labelCell, ImageHandler::normalFgColor, ImageHandler::normalBgColor);
    anchors.append(anchor);
    return anchor;
}

void ImageWidget::foldAnchors()
{
    if (!imageHandler)
        return;
    for (Anchor* anchor : qAsConst(anchors)) {
        anchor->headCell = imageHandler->foldPlanePosition(anchor->headCell);
        anchor->labelCell = imageHandler->foldPlanePosition(anchor->labelCell);
    }
}

bool ImageWidget::removeAnchor(Anchor* anchor)
{
    const int index = anchors.indexOf(anchor);
    if (index < 0)
        return false;
    anchors.removeAt(index);
    // With anchor 3 selected, removing anchor 1 makes it number 2, and removing anchor 3 itself
    // leaves none selected.
    if (selectedAnchor == index)
        selectedAnchor = -1;
    else if (selectedAnchor > index)
        --selectedAnchor;
    // Dialogs on the anchor let go of it here, while it still exists.
    Q_EMIT anchorRemoved(anchor->id);
    delete anchor;
    return true;
}

// ---- Events ----

bool ImageWidget::colorBarHit(QPoint* point, bool force) const
{
    // Tells whether a picture position lies on the side of the bar and, if so, changes it into the
    // bar's own coordinates. force skips the test, for a drag that has left the bar. In a window
    // showing no picture the bar starts at the origin, so the point stays as it is.
    if (!colorBar || !imageHandler)
        return false;
    if (imageHandler->getNoImage())
        return true;
    // Where the bar shown lies: beside the picture shown.
    const QSize v = shownViewportSize();
    const int bw = colorBar->width(), bh = colorBar->height();
    // Along the picture the bar is centred on the viewport. With a bar of 400x50 above a viewport
    // 500 wide, (60, -20) becomes (60 - 50, -20 + 50) = (10, 30).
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

// Tells which half of the bar's thickness a point is in; the point must already be in bar
// coordinates. With the middle at 30, a point at 20 is on the scale of an unflipped bar and off it
// on a flipped one.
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
    // The text has to be set before QWidget::event at the end, which is what shows the tooltip.
    if (imageHandler && !blocked && event->type() == QEvent::ToolTip && !imageHandler->getNoImage()) {
        const QPoint p = static_cast<QHelpEvent*>(event)->pos() - QPoint(imageX, imageY);
        float vx = 0, vy = 0;
        bool hasVector = false;
        bool available = true;
        const float value = imageHandler->getCachedValue(p.x(), p.y(), &vx, &vy, &hasVector, &available);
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
            // Each axis adds its own slash, so " 3 / 7 /" has to lose the last character.
            tip.chop(1);
            tip += QStringLiteral("(Cell: %1) is ").arg(cell);
            // While the window is drawn the value is not at hand; the next tooltip has it.
            if (!available) {
                tip += QStringLiteral("not available yet");
            } else {
                // The scale constant is shown apart from the rest of the value: with a constant of
                // 300, the value 300.5 reads "300 + 0.5".
                if (k != 0)
                    tip += number(k) + QStringLiteral(" + ");
                tip += QString::number(double(value) - k, 'G', 8);
            }
            tip += QStringLiteral("\nPosition in µm is");
            // The position is that of the cell's centre, turned from centimetres into micrometres.
            // Cell index 2 with a scale of 0.001 gives 2.5 * 0.001 * 10000 = 25.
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
            // A hit changes p into bar coordinates, which is the form colorBarHitScale expects.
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
    } else if (event->type() == QEvent::ContextMenu && !colorBarPressed) {
        // After a press on the colour bar, the bar has opened its own menu.
        if (WindowHost* host = WindowHost::instance())
            host->showGroupContextMenu(this, static_cast<QContextMenuEvent*>(event));
    }
    return QWidget::event(event);
}

// The windows a mouse action applies to. Those without a handler or picture are left out, so the
// mouse code uses imageHandler of the others without checking it. Without a host this is the
// window itself, and then only when it is grouped.
QList<ImageWidget*> ImageWidget::linkedWindows()
{
    QList<ImageWidget*> candidates;
    if (WindowHost* host = WindowHost::instance())
        candidates = host->getGroupMembers(group, false);
    else if (grouped)
        candidates = {this};
    QList<ImageWidget*> linked;
    for (ImageWidget* window : qAsConst(candidates))
        if (window->imageHandler && !window->imageHandler->getNoImage())
            linked.append(window);
    return linked;
}

// Carries a position from this picture to the same relative place in the target's data. With data
// 400 wide in a viewport of 500 and the target's 200 in 300, both margins are 50: x = 250 becomes
// 200 within the data, scaled 100, and 150 in the target.
QPointF ImageWidget::mapToF(const ImageWidget* target, QPoint p) const
{
    const QSize v = imageHandler->getViewportSize();
    const QSize d = imageHandler->viewportDataSize(QSize(0, 0));
    const QSize vw = target->imageHandler->getViewportSize();
    const QSize dw = target->imageHandler->viewportDataSize(QSize(0, 0));
    const QPoint q = p - QPoint((v.width() - d.width()) / 2, (v.height() - d.height()) / 2);
    // Without a data area there is nothing to scale by.
    // Multiplied first, so that a window of the same size maps onto itself exactly.
    auto scaled = [](int value, int from, int to) { return from > 0 ? double(value) * to / from : double(value); };
    return QPointF((vw.width() - dw.width()) / 2 + scaled(q.x(), d.width(), dw.width()),
                   (vw.height() - dw.height()) / 2 + scaled(q.y(), d.height(), dw.height()));
}

// The same mapping in whole pixels, with the scaled part cut toward zero. Presses on points use
// mapToF, where that loss could choose the neighbouring cell.
QPoint ImageWidget::mapTo(const ImageWidget* target, QPoint p) const
{
    const QSize v = imageHandler->getViewportSize();
    const QSize d = imageHandler->viewportDataSize(QSize(0, 0));
    const QSize vw = target->imageHandler->getViewportSize();
    const QSize dw = target->imageHandler->viewportDataSize(QSize(0, 0));
    const QPoint q = p - QPoint((v.width() - d.width()) / 2, (v.height() - d.height()) / 2);
    auto scaled = [](int value, int from, int to) { return from > 0 ? int(double(value) * to / from) : value; };
    return QPoint((vw.width() - dw.width()) / 2 + scaled(q.x(), d.width(), dw.width()),
                  (vw.height() - dw.height()) / 2 + scaled(q.y(), d.height(), dw.height()));
}

// Refreshes the texts that name the grid, the information box and the frame's title, but just when
// the handler reports that it changed.
void ImageWidget::followGrid()
{
    if (!imageHandler || !imageHandler->followGrid())
        return;
    if (infoWidget)
        infoWidget->makeString();
    QWidget* frame = parentWidget();
    if (frame && frame->metaObject()->indexOfMethod("setTitle()") >= 0)
        QMetaObject::invokeMethod(frame, "setTitle");
}

// Runs when the handler has laid its plane out anew. Points are given up, while anchors are
// converted from the layout before, which the handler still describes at that moment.
void ImageWidget::followLayout()
{
    clearDrawPoints();
    if (!imageHandler)
        return;
    const ImageHandler::PlaneLayout& before = imageHandler->getLayoutBefore();
    for (Anchor* anchor : qAsConst(anchors)) {
        anchor->headCell = imageHandler->carryPlanePosition(anchor->headCell, before);
        anchor->labelCell = imageHandler->carryPlanePosition(anchor->labelCell, before);
    }
}

void ImageWidget::logRectangle(const QRect& rect)
{
    // The cells the range is taken from: the line replays to the same range.
    const QRect cells = imageHandler->coveredCells(rect);
    // Cells count from 0 here and from 1 in the script: columns 4 to 9 are written as 5 and 10.
    ScriptRecorder::record(QStringLiteral("colorscale rectangle %1 %2 %3 %4 %5")
                               .arg(id)
                               .arg(cells.left() + 1)
                               .arg(cells.right() + 1)
                               .arg(cells.top() + 1)
                               .arg(cells.bottom() + 1));
}

void ImageWidget::logRegion()
{
    if (!ScriptRecorder::enabled())
        return;
    // The whole view, its hiding too: replayed, the line shows what the window shows whatever the
    // hiding at that point of the replay.
    const QRect region = imageHandler->getRegion(true);
    ScriptRecorder::record(QStringLiteral("content zoom %1 %2 %3 %4 %5 %6")
                               .arg(id)
                               .arg(region.left() + 1)
                               .arg(region.right() + 1)
                               .arg(region.top() + 1)
                               .arg(region.bottom() + 1)
                               .arg(imageHandler->getHideOutside() ? QStringLiteral("true") : QStringLiteral("false")));
}

void ImageWidget::mousePressEvent(QMouseEvent* event)
{
    const int mode = Globals::getDrawMode();
    // imageX and imageY were set by the last paint, so this is a position within the picture as it
    // is on screen.
    const QPoint p = roundedPosition(event) - QPoint(imageX, imageY);
    if (mode == Globals::PlaceAnchors) {
        // Anchors may be put beside the image, over the colour bar.
        colorBarPressed = false;
    } else {
        // colorBarHit changes the point it is given. It gets a copy, so that p stays in picture
        // coordinates for the code below.
        QPoint barPoint = p;
        colorBarPressed = colorBarHit(&barPoint, false);
        if (colorBarPressed) {
            if (colorBar)
                colorBar->mousePress(barPoint, event->button() == Qt::LeftButton);
            return;
        }
    }
    if (!imageHandler || imageHandler->getNoImage())
        return;
    // The clock starts again at each press that gets this far, so a third quick press also counts
    // as a double click.
    const bool doubleClick = clickTime.isValid() && clickTime.elapsed() <= doubleClickMs;
    clickTime.start();
    // Fixed at the press for the whole drag. mouseMoveEvent and mouseReleaseEvent compare it with
    // the key's present state to notice that Ctrl was let go or added on the way.
    ctrlDrag = event->modifiers().testFlag(Qt::ControlModifier) && mode != Globals::DrawColorScale;

    const QList<ImageWidget*> linked = linkedWindows();
    bool bands = false;
    if (event->button() == Qt::LeftButton) {
        if (mode == Globals::PlacePoints) {
            pressPoints(p, linked, doubleClick);
        } else if (mode == Globals::PlaceAnchors) {
            pressAnchor(p, doubleClick);
        } else if (ctrlDrag && mode == Globals::ZoomAndMove) {
            for (ImageWidget* window : linked) {
                const QPoint m = mapTo(window, p);
                window->pressX = m.x();
                window->pressY = m.y();
                window->update();
            }
        } else {
            for (ImageWidget* window : linked) {
                const QPoint m = mapTo(window, p);
                if (!window->rubberBand)
                    window->rubberBand = new CustomRubberBand(window);
                // Start and end are kept in the picture coordinates of the window they belong to,
                // while the geometry needs widget coordinates and so has imageX and imageY added.
                window->rubberBand->setStartPoint(m);
                window->rubberBand->setEndPoint(m);
                window->rubberBand->setGeometry(QRect(m + QPoint(window->imageX, window->imageY), QSize()));
            }
            bands = true;
        }
    }
    // bands is true only after the loop above has given each linked window a rubber band, so the
    // pointer is not checked in that case.
    for (ImageWidget* window : linked) {
        if (bands)
            window->rubberBand->show();
        else if (window->rubberBand)
            window->rubberBand->hide();
    }
}

void ImageWidget::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = roundedPosition(event) - QPoint(imageX, imageY);
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    if (colorBarPressed) {
        QPoint barPoint = p;
        // Forced, since a drag begun on the bar goes on when the mouse leaves it and still needs
        // bar coordinates.
        colorBarHit(&barPoint, true);
        if (colorBar)
            colorBar->mouseMove(barPoint, control);
        repaint();
        return;
    }
    if (!imageHandler || imageHandler->getNoImage())
        return;
    const int mode = Globals::getDrawMode();
    const QList<ImageWidget*> linked = linkedWindows();
    bool bands = false;
    if (mode == Globals::ZoomAndMove || mode == Globals::DrawColorScale) {
        if (ctrlDrag) {
            for (ImageWidget* window : linked) {
                window->clearDrawPoints();
                // Letting go of Ctrl in the middle of a drag puts the picture back; pressing it
                // again takes the drag up from the same starting point.
                if (control) {
                    const QPoint m = mapTo(window, p);
                    int dx = m.x() - window->pressX;
                    int dy = m.y() - window->pressY;
                    // Whole cells only; before the first image the cell size is unknown, and
                    // the scroll limits, still 0 then, hold the data in place.
                    if (window->cellWidth > 0)
                        dx = int(window->cellWidth * std::roundf(float(dx) / window->cellWidth));
                    // Rounded to the nearest cell: with a cell height of 6, a drag of -10 is -1.67
                    // cells, hence -2 cells or -12 pixels.
                    if (window->cellHeight > 0)
                        dy = int(window->cellHeight * std::roundf(float(dy) / window->cellHeight));
                    // The limits are about the viewport, which moves against the picture
                    // horizontally, hence the two signs. With a minimum of -16, a drag of 30 to
                    // the right becomes -30, is held at -16 and gives 16. The inner max keeps the
                    // upper bound from falling below the lower, which std::clamp does not allow.
                    dx = -std::clamp(-dx, window->scrollMinX, std::max(window->scrollMinX, window->scrollMaxX));
                    dy = std::clamp(dy, window->scrollMinY, std::max(window->scrollMinY, window->scrollMaxY));
                    window->dragX = dx;
                    window->dragY = dy;
                } else {
                    window->dragX = 0;
                    window->dragY = 0;
                }
                window->update();
            }
        } else if (!(control && mode == Globals::ZoomAndMove)) {
            for (ImageWidget* window : linked) {
                if (!window->rubberBand)
                    continue;
                const QPoint e = mapTo(window, p);
                const QPoint s = window->rubberBand->getStartPoint();
                // Ordered so that a drag in any direction gives a proper rectangle: from (50, 40)
                // to (20, 70) it spans (20, 40) to (50, 70). The end point is stored unordered,
                // and the release orders it again.
                const QRect band(QPoint(std::min(s.x(), e.x()), std::min(s.y(), e.y())),
                                 QPoint(std::max(s.x(), e.x()), std::max(s.y(), e.y())));
                window->rubberBand->setGeometry(band.translated(window->imageX, window->imageY));
                window->rubberBand->setEndPoint(e);
            }
            bands = true;
        }
    } else if (mode == Globals::PlacePoints) {
        movePoints(p, linked, control);
    } else if (mode == Globals::PlaceAnchors) {
        moveAnchor(p, control);
    }
    for (ImageWidget* window : linked) {
        if (!window->rubberBand)
            continue;
        if (bands)
            window->rubberBand->show();
        else
            window->rubberBand->hide();
    }
}

void ImageWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Comes first because the returns below would skip it and leave the move to be logged at some
    // later release.
    logAnchorMove();
    if (colorBarPressed) {
        if (colorBar)
            colorBar->mouseRelease(imageHandler && imageHandler->getNoImage());
        return;
    }
    if (!imageHandler || imageHandler->getNoImage())
        return;
    const int mode = Globals::getDrawMode();
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    const QList<ImageWidget*> linked = linkedWindows();
    const bool logging = ScriptRecorder::enabled();
    // A revert or move that leaves the view as it was records nothing.
    const auto viewOf = [](const ImageHandler* handler) {
        return std::make_pair(handler->getRegion(true), handler->getHideOutside());
    };
    if (event->button() == Qt::LeftButton && (mode == Globals::ZoomAndMove || mode == Globals::DrawColorScale)) {
        if (mode == Globals::DrawColorScale || (!ctrlDrag && !control)) {
            for (ImageWidget* window : linked) {
                if (!window->rubberBand)
                    continue;
                ImageHandler* handler = window->imageHandler;
                const QPoint s = window->rubberBand->getStartPoint();
                const QPoint e = window->rubberBand->getEndPoint();
                const auto before = viewOf(handler);
                bool viewChanged = false;
                // Both sides must be large enough, or the gesture counts as a plain click, which
                // frees the colour range or reverts the zoom. A drag of 1 pixel gives 2 and is a
                // click; 2 pixels give 3 and are a rectangle.
                if (std::abs(e.y() - s.y() + 1) > 2 && std::abs(e.x() - s.x() + 1) > 2) {
                    const QRect rect(QPoint(std::min(s.x(), e.x()), std::min(s.y(), e.y())),
                                     QPoint(std::max(s.x(), e.x()), std::max(s.y(), e.y())));
                    if (mode == Globals::DrawColorScale) {
                        // A rectangle without values leaves the range: a line for it would stop a replay there.
                        if (handler->setFixedColorRect(rect) && logging)
                            window->logRectangle(rect);
                    } else {
                        // The anchors are folded while the handler still has the old view, before
                        // zoom changes it. The revert and the move below keep the same order.
                        window->clearDrawPoints();
                        window->foldAnchors();
                        handler->zoom(rect);
                        viewChanged = viewOf(handler) != before;
                    }
                } else if (mode == Globals::DrawColorScale) {
                    bool fixMax = false, fixMin = false;
                    float max = 0, min = 0;
                    int region = 0;
                    handler->getFixedColorRange(&fixMax, &max, &fixMin, &min, &region);
                    // Only the two fixed flags are cleared; the limits and the region are handed
                    // back as they were read.
                    handler->setFixedColorRange(false, max, false, min, region);
                    if (logging) {
                        QString line = QStringLiteral("colorscale range %1 * *").arg(window->id);
                        if (region == 0)
                            line += QStringLiteral(" timestep");
                        else if (region == 2)
                            line += QStringLiteral(" all");
                        ScriptRecorder::record(line);
                    }
                } else {
                    window->clearDrawPoints();
                    window->foldAnchors();
                    handler->revertZoom();
                    viewChanged = viewOf(handler) != before;
                }
                window->resizeImageSlot();
                // The cells the window shows once laid out: its replay shows, sums and exports the same.
                if (viewChanged)
                    window->logRegion();
            }
        } else if (mode == Globals::ZoomAndMove && ctrlDrag && control) {
            for (ImageWidget* window : linked) {
                ImageHandler* handler = window->imageHandler;
                // Dragging the picture to the right means looking further left, so the viewport
                // moves the opposite way.
                const QPoint delta(-window->dragX, -window->dragY);
                const auto before = viewOf(handler);
                window->clearDrawPoints();
                window->foldAnchors();
                handler->moveViewport(delta);
                // The picture asked for here arrives as a queued event. showPicture therefore
                // cannot reset the shift before it is added below.
                window->getImageSlot();
                // The old image stays shifted until the new one arrives.
                window->shiftX += window->dragX;
                // What was dragged passes from drag to shift, and painting adds the two, so the
                // picture does not jump at the release.
                window->shiftY += window->dragY;
                window->dragX = 0;
                window->dragY = 0;
                if (window->infoWidget)
                    window->infoWidget->makeString();
                if (viewOf(handler) != before)
                    window->logRegion();
            }
        }
    }
    if (mode == Globals::PlacePoints)
        logPoints(linked);
}

// ---- EDX points and anchors ----

QVector<int> ImageWidget::getLineMatrix() const
{
    // Makes a map of the window in which a pixel near the segment from point i - 1 to point i
    // holds i, and 0 means no segment. As the first segment is number 1, the two cannot be
    // confused. Where segments cross, the later one wins.
    const int w = width(), h = height();
    QVector<int> matrix(std::max(0, w) * std::max(0, h), 0);
    // Marks a square of 5x5 pixels, so a click up to two pixels beside the line still finds it.
    // The index is computed in 64 bits and checked against the map before it is used.
    auto mark = [&](int x, int y, int value) {
        for (int oy = -2; oy <= 2; ++oy)
            for (int ox = -2; ox <= 2; ++ox) {
                const qint64 index = qint64(x + ox) + qint64(y + oy) * w;
                if (index >= 0 && index < matrix.size())
                    matrix[int(index)] = value;
            }
    };
    for (int i = 1; i < edxCells.size(); ++i) {
        const QPointF from = getEdxPixel(i - 1), to = getEdxPixel(i);
        // Far off the window a segment is not hit; its ends would not fit an int either.
        if (!(std::abs(from.x()) < 1e7 && std::abs(from.y()) < 1e7 && std::abs(to.x()) < 1e7 && std::abs(to.y()) < 1e7))
            continue;
        int x = int(from.x()), y = int(from.y());
        const int x1 = int(to.x()), y1 = int(to.y());
        const int dx = std::abs(x1 - x), dy = std::abs(y1 - y);
        const int sx = x1 >= x ? 1 : -1, sy = y1 >= y ? 1 : -1;
        // Bresenham along the longer axis.
        const bool alongX = dx >= dy;
        const int longer = alongX ? dx : dy, shorter = alongX ? dy : dx;
        // From (0, 0) to (4, 2) the error starts at 2 * 2 - 4 = 0. It rises to 4 after the first
        // step, so the second step moves y and brings it back to 0, and so on: the marks fall on
        // (0,0), (1,0), (2,1), (3,1) and (4,2).
        int error = 2 * shorter - longer;
        for (int step = 0; step <= longer; ++step) {
            mark(x, y, i);
            if (error > 0) {
                if (alongX)
                    y += sy;
                else
                    x += sx;
                error -= 2 * longer;
            }
            error += 2 * shorter;
            if (alongX)
                x += sx;
            else
                y += sy;
        }
    }
    return matrix;
}

void ImageWidget::pressPoints(QPoint p, const QList<ImageWidget*>& linked, bool doubleClick)
{
    for (ImageWidget* window : linked) {
        const QPointF position = mapToF(window, p);
        // Kept as it is, even outside the plane, because movePoints measures the movement of a
        // segment from it. Only a new point is clamped.
        window->pressCell = window->imageHandler->planeCellAt(position);
        // A click beside the data places its point on the nearest cell.
        const QPoint onPlane = window->imageHandler->clampToPlane(window->pressCell);
        QList<QPoint>& cells = window->edxCells;
        bool grabbed = false;
        window->segmentSelected = false;
        for (int i = 0; i < cells.size(); ++i) {
            const QPointF point = window->getEdxPixel(i);
            if (std::abs(point.x() - position.x()) < 5 && std::abs(point.y() - position.y()) < 5) {
                window->selectedPoint = i;
                grabbed = true;
                break;
            }
        }
        // Segments are tried after the points, so near the end of a line the point is taken and
        // not the line.
        if (!grabbed && cells.size() >= 2) {
            const QVector<int> matrix = window->getLineMatrix();
            const qint64 index = qint64(int(position.x())) + qint64(int(position.y())) * window->width();
            const int segment = index >= 0 && index < matrix.size() ? matrix[int(index)] : 0;
            if (segment != 0) {
                window->segmentSelected = true;
                window->selectedPoint = segment;
                // Both ends are remembered as they were at the press, and movePoints adds the
                // whole movement to these, not to the cells moved so far.
                window->segmentFrom[0] = cells.at(segment - 1);
                window->segmentFrom[1] = cells.at(segment);
                grabbed = true;
            }
        }
        if (!grabbed) {
            cells.append(onPlane);
            window->selectedPoint = cells.size() - 1;
        }
        // A double click removes what it hits. On an empty spot the first press adds a point and
        // the second grabs and removes it again. On a segment the point at its later end goes.
        if (grabbed && doubleClick && window->selectedPoint >= 0 && window->selectedPoint < cells.size()) {
            cells.removeAt(window->selectedPoint);
            window->selectedPoint = -1;
            window->segmentSelected = false;
        }
        window->update();
    }
}

void ImageWidget::movePoints(QPoint p, const QList<ImageWidget*>& linked, bool control)
{
    for (ImageWidget* window : linked) {
        QList<QPoint>& cells = window->edxCells;
        const int k = window->selectedPoint;
        if (k < 0 || k >= cells.size())
            continue;
        ImageHandler* handler = window->imageHandler;
        const QPoint m = mapTo(window, p);
        if (!window->segmentSelected) {
            QPoint cell = handler->planeCellAt(m);
            if (control) {
                // Lined up with another point it is near on screen.
                for (int i = 0; i < cells.size(); ++i) {
                    if (i == k)
                        continue;
                    const QPointF other = window->getEdxPixel(i);
                    if (std::abs(other.x() - m.x()) < 5)
                        cell.setX(cells.at(i).x());
                    if (std::abs(other.y() - m.y()) < 5)
                        cell.setY(cells.at(i).y());
                }
            }
            // Clamped after lining up, so the point stays on the plane even when the mouse is
            // dragged past its edge.
            cells[k] = handler->clampToPlane(cell);
        } else if (k >= 1) {
            // The movement since the press and not since the last event: a segment held at the
            // border comes back in step with the mouse.
            const QPoint delta = handler->planeCellAt(m) - window->pressCell;
            const QPoint a = window->segmentFrom[0] + delta, b = window->segmentFrom[1] + delta;
            int repeated[3];
            handler->getRepeatedDimensions(repeated);
            // The cell just past the last one gives the size of the plane along both of its axes.
            // With 100 columns and an end that would reach column 102, the segment keeps its x and
            // still follows in y.
            const QPoint extent = handler->planeCell(repeated[0], repeated[1], repeated[2]);
            // At the data border the segment stops, axis by axis.
            if (std::min(a.x(), b.x()) >= 0 && std::max(a.x(), b.x()) < extent.x()) {
                cells[k - 1].setX(a.x());
                cells[k].setX(b.x());
            }
            if (std::min(a.y(), b.y()) >= 0 && std::max(a.y(), b.y()) < extent.y()) {
                cells[k - 1].setY(a.y());
                cells[k].setY(b.y());
            }
        }
        window->update();
    }
}

void ImageWidget::logPoints(const QList<ImageWidget*>& linked)
{
    if (!ScriptRecorder::enabled())
        return;
    for (ImageWidget* window : linked) {
        // A window whose last point was removed still writes a line, with its id and no cells.
        QString line = QStringLiteral("edx points %1").arg(window->id);
        for (const QPoint& cell : qAsConst(window->edxCells)) {
            int c[3];
            window->imageHandler->planeCellCoordinates(cell, c, false);
            line += QStringLiteral(" %1 %2 %3").arg(c[0] + 1).arg(c[1] + 1).arg(c[2] + 1);
        }
        ScriptRecorder::record(line);
    }
}

void ImageWidget::pressAnchor(QPoint p, bool doubleClick)
{
    const QFontMetrics metrics = fontMetrics();
    selectedAnchor = -1;
    // The first anchor hit in list order wins, and for one anchor the head is tried before the
    // label. labelSelected records which of the two was taken, and moveAnchor moves just that end.
    for (int i = 0; i < anchors.size(); ++i) {
        const Anchor* anchor = anchors[i];
        const QPointF head = anchorPixel(anchor, false), labelAt = anchorPixel(anchor, true);
        if (std::abs(head.x() - p.x()) < 5 && std::abs(head.y() - p.y()) < 5) {
            labelSelected = false;
            selectedAnchor = i;
            break;
        }
        const QPoint label = roundedPixel(labelAt);
        if (metrics.boundingRect(QRect(label, QSize(0, 0)), Qt::AlignLeft | Qt::AlignTop, anchor->text).contains(p)) {
            labelSelected = true;
            selectedAnchor = i;
            break;
        }
    }
    if (selectedAnchor >= 0 && doubleClick) {
        if (AnchorDialogHost* host = AnchorDialogHost::instance())
            host->openAnchorDialog(this, anchors[selectedAnchor]);
    }
    if (selectedAnchor < 0) {
        // Read before addAnchor appends, this is the index the new anchor will have. It is
        // selected by its head, so dragging on from the same press places the head.
        selectedAnchor = anchors.size();
        // The label beside the head rather than over it, so that the spot stays visible.
        addAnchor(p, p + QPointF(10, 0));
        labelSelected = false;
        if (ScriptRecorder::enabled())
            ScriptRecorder::record(QStringLiteral("anchor add %1 %2 %3").arg(id).arg(p.x()).arg(p.y()));
    }
    update();
}

void ImageWidget::moveAnchor(QPoint p, bool control)
{
    if (selectedAnchor < 0 || selectedAnchor >= anchors.size())
        return;
    Anchor* anchor = anchors[selectedAnchor];
    // A reference into the anchor, so that the lining up below corrects the stored position
    // directly.
    QPointF& place = labelSelected ? anchor->labelCell : anchor->headCell;
    place = imageHandler->planePosition(p);
    if (labelSelected)
        labelMoved = true;
    else
        headMoved = true;
    // The log keeps the mouse position, not the snapped one.
    movedAnchorX = p.x();
    movedAnchorY = p.y();
    movedAnchorId = anchor->id;
    if (control) {
        // Each pixel axis maps onto one cell axis, so an anchor lines up with another on either alone.
        for (const Anchor* other : qAsConst(anchors)) {
            if (other == anchor)
                continue;
            // Heads are compared with heads and labels with labels. Being near is judged in
            // pixels, but the plane coordinate is copied, so the two line up exactly and stay so
            // at another zoom.
            const QPointF o = anchorPixel(other, labelSelected);
            const QPointF& otherPlace = labelSelected ? other->labelCell : other->headCell;
            if (std::abs(o.x() - p.x()) < 5)
                place.setX(otherPlace.x());
            if (std::abs(o.y() - p.y()) < 5)
                place.setY(otherPlace.y());
        }
    }
    update();
}

void ImageWidget::logAnchorMove()
{
    if (!labelMoved && !headMoved)
        return;
    if (ScriptRecorder::enabled()) {
        // The two stars stand for an unchanged head: a moved label is logged as "anchor move 3 * *
        // 120 80" and a moved head as "anchor move 3 120 80".
        QString line = QStringLiteral("anchor move %1").arg(movedAnchorId);
        if (labelMoved)
            line += QStringLiteral(" * *");
        line += QStringLiteral(" %1 %2").arg(movedAnchorX).arg(movedAnchorY);
        ScriptRecorder::record(line);
    }
    // Cleared also when nothing records, so that a later recording gets no stale move.
    labelMoved = false;
    headMoved = false;
}

void ImageWidget::wheelEvent(QWheelEvent* event)
{
    const QPoint delta = event->angleDelta();
    // Follows the axis with the larger movement. Fine-grained devices send less than the 120 units
    // of a wheel notch, so the rest is carried over: three events of 50 make one step and leave
    // 30.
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
// Null when the image of a side that is shown was refused: the paint then leaves the side out
// and keeps its room.
QImage renderSide(QWidget* widget, ImageHandler::PicturePart part, int position)
{
    // Draws a side widget into an image of its own, which paintEvent then places. At position 4
    // the side is hidden and nothing of the result is drawn, so a refused image does not count
    // there.
    QImage image(widget->size(), QImage::Format_RGB32);
    if (position != 4 && !widget->size().isEmpty() && ImageHandler::partMissing(part, image.isNull()))
        return QImage();
    image.fill(Qt::black);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}
} // namespace

void ImageWidget::paintEvent(QPaintEvent* event)
try {
    Q_UNUSED(event)
    if (WindowHost* host = WindowHost::instance())
        if (host->isLoading())
            return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int W = width(), H = height();
    painter.fillRect(rect(), rgbColor(ImageHandler::exportColorTheme ? ImageHandler::exportBgColor
                                                                     : ImageHandler::normalBgColor));
    // "Loading ..." takes precedence over "Invalid". On this path imageX and imageY keep the
    // values of the last full paint.
    if (waitingForImage || invalid || !imageHandler) {
        painter.setPen(ImageHandler::exportColorTheme ? rgbColor(ImageHandler::exportFgColor) : QColor(Qt::black));
        const QString text = waitingForImage || !imageHandler ? QStringLiteral("Loading ...") : QStringLiteral("Invalid");
        const QFontMetrics metrics = painter.fontMetrics();
        painter.drawText((W - metrics.horizontalAdvance(text)) / 2, (H + metrics.height()) / 2, text);
        return;
    }
    // Both start at 0 and grow with what lies to the left of the picture or above it. The box goes
    // first because it is the outer band: with a box of 100 and a bar of 50 above, the bar is
    // drawn at 100 and the picture at 150.
    imageX = 0;
    imageY = 0;
    const bool noImage = imageHandler->getNoImage();

    if (infoWidget) {
        const int position = imageHandler->getInfoPosition();
        const QImage box = renderSide(infoWidget, ImageHandler::PicturePart::InfoBox, position);
        const QSize boxSize = infoWidget->size();
        if (noImage) {
            if (position != 4)
                painter.drawImage(0, 0, box);
        } else {
            switch (position) {
            case 0:
                painter.drawImage(W - boxSize.width(), 0, box);
                break;
            case 1:
                imageY += boxSize.height();
                painter.drawImage(0, 0, box);
                break;
            case 2:
                imageX += boxSize.width();
                painter.drawImage(0, 0, box);
                break;
            case 3:
                painter.drawImage(0, H - boxSize.height(), box);
                break;
            default:
                break;
            }
        }
    }
    if (colorBar) {
        const int position = imageHandler->getColorScalePosition();
        const QImage bar = renderSide(colorBar, ImageHandler::PicturePart::ColorBar, position);
        const QSize barSize = colorBar->size();
        // Beside the picture shown, in the viewport it was drawn in, until the next picture comes.
        const QSize v = shownViewportSize();
        if (noImage) {
            if (position != 4)
                painter.drawImage(imageX, imageY, bar);
        } else {
            switch (position) {
            case 0:
                painter.drawImage(imageX + v.width(), imageY + (v.height() - barSize.height()) / 2, bar);
                break;
            case 1:
                // Drawn before imageY grows by its height, since the bar takes the place where the
                // picture would otherwise begin. The case for the left side works alike with
                // imageX.
                painter.drawImage(imageX + (v.width() - barSize.width()) / 2, imageY, bar);
                imageY += barSize.height();
                break;
            case 2:
                painter.drawImage(imageX, imageY + (v.height() - barSize.height()) / 2, bar);
                imageX += barSize.width();
                break;
            case 3:
                painter.drawImage(imageX + (v.width() - barSize.width()) / 2, imageY + v.height(), bar);
                break;
            default:
                break;
            }
        }
    }
    if (noImage)
        return;

    const QPoint offset = shownViewport.isValid() ? shownOffset : imageHandler->viewportOffset();
    // drag is the movement of the mouse button still held, shift that of finished moves whose
    // picture has not arrived yet.
    painter.drawPixmap(imageX + offset.x() + dragX + shiftX, imageY + offset.y() + dragY + shiftY, pixmap);

    // An export at another scale draws pens and text at that scale. The points and anchors are not
    // scaled: their pixels come from their cells in the layout the export made at its size.
    const double r = imageHandler->getExportRatio();
    // A font set in pixels reports a point size of -1, hence the two ways. The pixel size is kept
    // at 1 or more, because a small ratio would otherwise cut it to 0, which Qt does not accept.
    QFont font = painter.font();
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * r);
    else
        font.setPixelSize(std::max(1, int(font.pixelSize() * r)));
    painter.setFont(font);

    if (!edxCells.isEmpty())
        paintEdx(&painter, r);
    if (!anchors.isEmpty())
        paintAnchors(&painter, r);
}
catch (const std::bad_alloc& e) {
    // Thrown on, it would pass Qt's frames, which run no destructor.
    MemoryShortage::caught(e);
}

void ImageWidget::paintEdx(QPainter* painter, double ratio)
{
    const int W = width(), H = height();
    // The points move along with the old picture while a drag or a wait shifts it.
    const QPointF shift(imageX + dragX + shiftX, imageY + dragY + shiftY);
    const QPen linePen(Qt::green, 2 * ratio, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    const QPen pointPen(Qt::green, 5 * ratio, Qt::SolidLine, Qt::RoundCap, Qt::BevelJoin);
    for (int j = 0; j < edxCells.size(); ++j) {
        const QPointF s = getEdxPixel(j) + shift;
        if (j > 0) {
            painter->setPen(linePen);
            painter->drawLine(getEdxPixel(j - 1) + shift, s);
        }
        painter->setPen(pointPen);
        painter->drawPoint(s);
    }

    const QFontMetrics metrics = painter->fontMetrics();
    for (int k = 0; k < edxCells.size(); ++k) {
        const QPointF s = getEdxPixel(k) + shift;
        // A point off the window gets no label, or the box would be pushed to the edge as if the
        // point were there. The lines are drawn all the same, since a segment may cross the
        // window.
        if (s.x() < -1 || s.x() > W + 1 || s.y() < -1 || s.y() > H + 1)
            continue;
        const QString text = getPointLabel(k);
        // The label hangs to the lower right of its point and is moved back at the window's edge:
        // in a window 800 wide, a box reaching to 850 is moved to end at 799.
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
    if (!imageHandler || k < 0 || k >= edxCells.size())
        return QString();
    int repeated[3];
    imageHandler->getRepeatedDimensions(repeated);
    const float* scales = imageHandler->getScales();
    auto cellOf = [this](int index, int* c) { return imageHandler->planeCellCoordinates(edxCells.at(index), c, false); };
    int c[3];
    const int cell = cellOf(k, c);
    const QPointF p = getEdxPixel(k);
    bool available = true;
    const float value =
        imageHandler->getCachedValue(p.x(), p.y(), nullptr, nullptr, nullptr, &available, picturePaint);

    QString text = QStringLiteral("Value at");
    for (int axis = 0; axis < 3; ++axis)
        if (repeated[axis] > 1)
            text += QStringLiteral(" %1 /").arg(c[axis] + 1);
    text.chop(1);
    // While the window is drawn on screen the value is not at hand; the next paint shows it.
    if (available)
        text += QStringLiteral("(Cell: %1) is %2").arg(cell).arg(double(value), 0, 'G', 8);
    else
        text += QStringLiteral("(Cell: %1) is not available yet").arg(cell);

    float a[3] = {0, 0, 0};
    if (k > 0) {
        int previous[3];
        cellOf(k - 1, previous);
        double sum = 0;
        for (int axis = 0; axis < 3; ++axis) {
            // Differences in cells times centimetres per cell: 3 and 4 cells of 0.001 give 0.003
            // and 0.004, a distance of 0.005 and a text of 50 µm.
            a[axis] = float(c[axis] - previous[axis]) * scales[axis];
            sum += double(a[axis]) * a[axis];
        }
        text += QStringLiteral("\nDistance to previous: ") + QString::number(std::sqrt(sum) * 10000)
            + QStringLiteral(" µm");
    }
    if (k > 0 && k < edxCells.size() - 1) {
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
            // Rounding can take the quotient just past 1 for parallel segments, where acos would
            // return NaN.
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
        const QPoint h = roundedPixel(anchorPixel(anchor, false)) + shift;
        const QPoint l = roundedPixel(anchorPixel(anchor, true)) + shift;
        const QRect t = painter->fontMetrics().boundingRect(QRect(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop,
                                                            anchor->text).translated(l);
        const int m = int(2 * ratio);
        // The box stands out by m around the text: at ratio 1 it begins 2 pixels before it and is
        // 4 wider and higher.
        const QRect box(t.left() - m, t.top() - m, int(t.width() + 4 * ratio), int(t.height() + 4 * ratio));
        if (anchor->showArrow) {
            const int cx = (box.left() + box.right()) / 2, cy = (box.top() + box.bottom()) / 2;
            // With x as the first argument the angle counts from straight down: 0 for a head below
            // the box, a quarter turn for one to its right, negative for those on its left.
            const double a = std::atan2(double(h.x() - cx), double(h.y() - cy));
            const double b = std::atan2(double(box.height()), double(box.width()));
            QPoint start;
            // Compares the direction with the box's diagonal to find the edge the line leaves by.
            // For a box of 100x20, b is about 0.2: a head straight below differs by 1.57 and uses
            // the lower edge, a head straight to the right differs by 0 and uses the side.
            if (std::fabs(std::fabs(a) - halfPi) > b) {
                // How far the line has moved sideways when it reaches the edge: half the height
                // times the tangent, so a tangent of 0.5 and a height of 20 give 5.
                const int p = int(std::tan(a) * box.height() * 0.5);
                start = std::fabs(a) < halfPi ? QPoint(cx + p, cy + box.height() / 2 + 1)
                                              : QPoint(cx - p, cy - box.height() / 2);
            } else {
                const int p = int(std::tan(halfPi - a) * box.width() * 0.5);
                start = a > 0 ? QPoint(cx + box.width() / 2 + 1, cy + p) : QPoint(cx - box.width() / 2, cy - p);
            }
            painter->drawLine(start, h);
            if (anchor->head == Anchor::Arrow) {
                // Two strokes a quarter turn apart, running back from the tip. For a line straight
                // down at ratio 1 they end at (4, -4) and (-4, -4) from the head, on both sides of
                // the line.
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
        // Filled after the line has been drawn, so the label covers whatever of it, or of other
        // anchors drawn before, lies beneath.
        painter->fillRect(box, QColor::fromRgba(anchor->background));
        if (anchor->showBorder)
            painter->drawRect(box);
        painter->drawText(t, 0, anchor->text);
    }
}
