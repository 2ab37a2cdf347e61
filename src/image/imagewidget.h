#ifndef IMAGEWIDGET_H
#define IMAGEWIDGET_H

#include <QImage>
#include <QList>
#include <QMutex>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QElapsedTimer>
#include <QRubberBand>
#include <QString>
#include <QVector>
#include <QWidget>

#include <qwt_interval.h>

#include "imagehandler.h"

class Anchor;
class CustomQwtScaleWidget;
class ImageHandler;
class InfoWidget;
class QEvent;
class QMouseEvent;
class QPaintEvent;
class QPainter;
class QWheelEvent;

// The zoom and colour-scale rectangle of one window; the two points are in that window's
// image coordinates, the geometry in its widget coordinates.
class CustomRubberBand : public QRubberBand
{
public:
    explicit CustomRubberBand(QWidget* parent);

    void setStartPoint(QPoint point) { startPoint = point; }
    void setEndPoint(QPoint point) { endPoint = point; }
    QPoint getStartPoint() const { return startPoint; }
    QPoint getEndPoint() const { return endPoint; }
    QBrush frameColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPoint startPoint;
    QPoint endPoint;
};

// The content of one image window: the image of its model with colour bar, information
// box, virtual-EDX points and anchors.
class ImageWidget : public QWidget
{
    Q_OBJECT

public:
    ImageWidget();
    ~ImageWidget() override;

    bool loadFile(const QString& path, int block);
    ImageWidget* copy();
    void prependFilename(const QString& prefix);

    int getID() const { return id; }
    QString getCurrentFile() const { return currentFile; }
    QString getFilePath() const { return filePath; }
    QString getDatatype() const { return datatype; }
    ImageHandler* getImageHandler() const { return imageHandler; }
    InfoWidget* getInfoWidget() const { return infoWidget; }
    CustomQwtScaleWidget* getColorBar() const { return colorBar; }
    // The EDX points, each held as the cell of the repeated plane it marks (horizontal, vertical
    // index; the slice is the window's), so that no change of view can move them. They go when
    // the plane is laid out anew.
    const QList<QPoint>* getEdxCells() const { return &edxCells; }
    // A point on the cell of these indices, the constant axis' index left to the slice; one beside
    // the plane is put on its nearest cell.
    void addEdxPoint(int x, int y, int z);
    void addEdxCell(QPoint cell);
    // Where point k is drawn now: its cell's centre in image-area pixels.
    QPointF getEdxPixel(int k) const;
    QList<Anchor*>* getAnchors() { return &anchors; }
    // An anchor's head or label in image-area pixels for the view as it is now.
    QPointF anchorPixel(const Anchor* anchor, bool label) const;
    // A new anchor with its head and label at these image-area pixels.
    Anchor* addAnchor(QPointF head, QPointF label);
    // Puts anchors that lie on a repeated or mirrored copy on the matching cell of the first copy,
    // as a zoom does.
    void foldAnchors();
    // Records the line that brings about the view the window shows, while a console records.
    void logRegion();
    // Takes anchor out of the list and deletes it, announcing it first; false when it is
    // not one of this window's anchors.
    bool removeAnchor(Anchor* anchor);

    void addToGroup(int groupId) { group = groupId; }
    int getGroup() const { return group; }
    void setGrouped(bool active);
    bool isGrouped() const { return grouped; }

    QString getWindowName(const QString& name) const;
    QString getWindowName(bool longName);
    void setWindowName(const QString& name);
    QString getWindowInfo(bool longForm);

    // Renders in the calling thread, for image export; lays the window out again and renders once
    // more while the picture's labels do not fit the layout it was drawn in, as a loader's picture.
    // A window whose values cannot be had at its step is invalid then, as on screen. Memory refused
    // throws std::bad_alloc, or leaves the picture out as a part missing.
    void getImageForce();
    // Paints the window into an exported picture at offset. The picture has no next paint to
    // show a value the screen would take later: its point labels read the step as
    // getImageForce does.
    void renderPicture(QPaintDevice* target, QPoint offset);
    // Lays the window out for size (its own size when invalid); false when the layout found no memory,
    // which the window has told: it then keeps its layout and picture.
    bool resizeImage(QSize size);
    void adjustSideWidgets();
    void clearDrawPoints();

    // Text of the value label of EDX point k, as painted beside it.
    QString getPointLabel(int k) const;

    // Where the pixel grid of a window is hit by EDX polyline segments: per pixel, row after
    // row, the index of the last segment passing within 2 pixels (segment i ends at point i).
    QVector<int> getLineMatrix() const;

    // Mouse state, for the frame and the tests.
    CustomRubberBand* getRubberBand() const { return rubberBand; }
    QPoint getDrag() const { return QPoint(dragX, dragY); }
    QPoint getShift() const { return QPoint(shiftX, shiftY); }
    int getSelectedPoint() const { return selectedPoint; }
    bool isSegmentSelected() const { return segmentSelected; }
    int getSelectedAnchor() const { return selectedAnchor; }
    bool isLabelSelected() const { return labelSelected; }
    bool isColorBarPressed() const { return colorBarPressed; }

    // What the last paint and layout left, for the mouse handling and exports.
    QPixmap getPixmap() const { return pixmap; }
    int getImageX() const { return imageX; }
    int getImageY() const { return imageY; }
    QSize getColorBarSize() const { return QSize(colorBarWidth, colorBarHeight); }
    QSize getInfoSize() const { return QSize(infoWidth, infoHeight); }
    bool isWaitingForImage() const { return waitingForImage; }
    bool isInvalid() const { return invalid; }
    bool isBlocked() const { return blocked; }

    // Loaders started by any window that have not finished yet; shut-down waits for 0.
    static int pendingLoaders();

    static int idCounter;
    static QMutex idMutex;

Q_SIGNALS:
    void removed();
    // An anchor of this window is about to be deleted; ids are never reused.
    void anchorRemoved(int anchorId);

public Q_SLOTS:
    // By value: the loader's image, null when none could be made, the colour range it was drawn
    // over (invalid: the model's last range) and the layout it was drawn in.
    void displayImage(QImage image, QwtInterval range = QwtInterval(), PictureLayout layout = PictureLayout());
    // A loader that made nothing to hand over: the window keeps what it shows.
    void keepPicture(bool outOfMemory);
    void resizeImageSlot();
    void getImageSlot();
    void updateImageSlot();

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    static int takeId();
    CustomQwtScaleWidget* makeColorBar();
    // A layout of size up to the bar: the bands' thicknesses and positions, and the room left
    // beside the information box.
    struct SideBands
    {
        QSize size;
        int bar = 0, box = 0;
        int barPosition = 0, boxPosition = 0;
        int w = 0, h = 0;
    };
    SideBands sideBands(QSize size) const;
    // The room beyond the bar's configured thickness that the labels of range need in a layout of size.
    int labelRoom(QSize size, QwtInterval range) const;
    // Takes the range of the picture now shown, the model's last range when it is invalid.
    void takeRange(QwtInterval range);
    // A layout the window made: the stamp the model's viewport carries, the labels' room, the bar's
    // size and the range it was made for.
    struct LayoutRecord
    {
        quint64 stamp = 0;
        int room = -1;
        QSize bar;
        bool horizontal = false;
        QwtInterval range;
        QSize windowSize; // invalid when laid out for a size given
    };
    const LayoutRecord* layoutRecord(quint64 stamp) const;
    // What a picture drawn in layout over range asks for next, within the current request.
    enum class Next { Show, Relayout, Hold, Drop };
    // last: no other render of the window is under way.
    Next judge(const LayoutRecord& layout, QwtInterval range, bool last) const;
    // Lays the window out for range with at least the room this request's layouts had.
    void relayoutFor(QwtInterval range);
    // Starts a request: its layouts begin from the picture shown.
    void startRequest();
    void startLoader(QwtInterval heldRange);
    // The range the layout of the next render was made for.
    QwtInterval heldRange() const;
    // The request of getImageSlot, which lets a lack of memory through.
    void requestImage();
    // The hand-over of displayImage, which lets a lack of memory through.
    void takeImage(const QImage& image, QwtInterval range, PictureLayout drawn);
    // The layout of resizeImage, which lets a lack of memory through with the layout as it was.
    void layOut(QSize size);
    // A layout that found no memory: the window keeps what it shows and tells so once.
    void keepLayout();
    // Tells the user once, until a picture is shown again, that this window lacks memory.
    void tellOutOfMemory(const QString& text);
    // Ends the wait for a first picture without one, and the wait cursor once nothing is under way.
    void endWait();
    // Makes the picture of layout, drawn over range in viewport, the one shown with its bar.
    void showPicture(const QImage& image, const LayoutRecord& layout, QwtInterval range, QSize viewport);
    // A new bar for the range shown, sized for a layout.
    void placeBar(int room, QSize size);
    QSize shownViewportSize() const;
    bool colorBarHit(QPoint* point, bool force) const;
    bool colorBarHitScale(const QPoint* point) const;
    // The windows a mouse action acts on: the active ones of the group that show an image.
    QList<ImageWidget*> linkedWindows();
    // A position of this window's image mapped to the same place of target's data area.
    QPoint mapTo(const ImageWidget* target, QPoint p) const;
    QPointF mapToF(const ImageWidget* target, QPoint p) const;
    // The layout of resizeImage, for range (the picture's shown when invalid), with at least
    // leastRoom for the labels.
    void layoutImage(QSize size, QwtInterval range = QwtInterval(), int leastRoom = -1);
    // Takes the grid of a dataset scanned again onto another grid: a new layout of the plane.
    void followGrid();
    // The plane was laid out anew under the marks: the EDX points go, the anchors keep the data
    // cells they mark.
    void followLayout();
    void logRectangle(const QRect& rect);
    void pressPoints(QPoint p, const QList<ImageWidget*>& linked, bool doubleClick);
    void movePoints(QPoint p, const QList<ImageWidget*>& linked, bool control);
    void logPoints(const QList<ImageWidget*>& linked);
    void pressAnchor(QPoint p, bool doubleClick);
    void moveAnchor(QPoint p, bool control);
    void logAnchorMove();
    void releaseHandler();
    void paintEdx(QPainter* painter, double ratio);
    void paintAnchors(QPainter* painter, double ratio);

    // Fields in the documented order.
    QString currentFile;
    QString filePath;
    int id = 0;
    QPixmap pixmap;
    CustomRubberBand* rubberBand = nullptr; // made on first use
    ImageHandler* imageHandler = nullptr;
    QList<QPoint> edxCells;
    // Where a drag of EDX points began, in cells, and the ends of a dragged segment then.
    QPoint pressCell;
    QPoint segmentFrom[2];
    int selectedPoint = -1;
    int selectedAnchor = -1;
    bool segmentSelected = false;
    bool labelSelected = false;
    QElapsedTimer clickTime; // invalid until the first press on the image
    QList<Anchor*> anchors;
    bool labelMoved = false;
    bool headMoved = false;
    int movedAnchorX = 0;
    int movedAnchorY = 0;
    int movedAnchorId = 0;
    int pressX = 0;
    int pressY = 0;
    int dragX = 0;
    int dragY = 0;
    int shiftX = 0;
    int shiftY = 0;
    QString datatype;
    QString windowName;
    QString longWindowName;
    int group = -1;
    bool grouped = true;
    bool ctrlDrag = false;
    bool colorBarPressed = false;
    CustomQwtScaleWidget* colorBar = nullptr;
    InfoWidget* infoWidget = nullptr;
    int colorBarWidth = 0;
    int colorBarHeight = 0;
    // Of the colour bar's thickness, the room added for its labels; negative: none was planned.
    int colorBarOverflow = -1;
    // The colour range of the picture shown, which the bar and its label room follow; invalid
    // until a picture came, then the model's last range stands for it.
    QwtInterval shownRange;
    // The layouts pictures may still come back with, the newest last.
    QList<LayoutRecord> layouts;
    quint64 layoutCounter = 0;
    // The request under way: renders added for the labels, the room its own layouts gave, and
    // whether its last render held the range.
    int extraRenders = 0;
    int requestRoom = -1;
    bool heldRender = false;
    // Loaders started that have not handed over their picture.
    int pendingRenders = 0;
    // The user was told this window's pictures found no memory; until it shows one again.
    bool outOfMemorySaid = false;
    // The viewport and offset the picture shown was drawn in; invalid until one is shown.
    QSize shownViewport;
    QPoint shownOffset;
    int infoWidth = 0;
    int infoHeight = 0;
    bool waitingForImage = true;
    bool invalid = false;
    int scrollMinX = 0;
    int scrollMaxX = 0;
    int scrollMinY = 0;
    int scrollMaxY = 0;
    float cellWidth = 0;
    float cellHeight = 0;
    int imageX = 0;
    int imageY = 0;
    int wheelRemainder = 0;
    bool blocked = true;
    bool picturePaint = false; // within renderPicture
};

#endif // IMAGEWIDGET_H
