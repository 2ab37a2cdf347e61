#ifndef IMAGEHANDLER_H
#define IMAGEHANDLER_H

#include <QHash>
#include <QImage>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVector>

#include <qwt_interval.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CacheElement;
class ColorLookup;
class CustomQwtLinearColorMap;
class CustomQwtScaleWidget;
class FileWriter;
class ImageWidget;
class LinescanWidget;
class QImage;
class QPainter;
class Dataset;

namespace mu {
class Parser;
}

// The window layout a picture was drawn in: the stamp the window gave that layout, taken together with
// the viewport under the image lock.
struct PictureLayout
{
    quint64 stamp = 0; // 0: no window layout
    QSize viewport;
};

// The model of one image window: its datasets and formula, the view state, the per-pixel
// values with their colour range, and every overlay setting. Shared by a use count.
class ImageHandler : public QObject
{
    Q_OBJECT

public:
    ImageHandler(Dataset* dataset, QSize viewport);
    ~ImageHandler() override;

    ImageHandler* copy();
    void transferProperties(ImageHandler* source);
    void setDatasets(const QList<Dataset*>& list, bool force);
    Dataset* getDataset() const { return datasets.value(0); }
    QList<Dataset*> getDatasets() const { return datasets; }
    void reserve();
    // True when the last holder let go; the caller then deletes the handler.
    bool release();
    void setVectorX(Dataset* dataset);
    void setVectorZ(Dataset* dataset);
    Dataset* getVectorX() const;
    Dataset* getVectorZ() const;

    // Formula
    static const int maxOperands = 22;
    static QString variableName(int index);
    void initValues(int count);
    void setCommand(const QString& formula, int count, QString* error, int* errorPos);
    QString getCommand() const;
    void setOperationCell(bool cell);
    bool getOperationCell() const { return operationCell; }
    void setSubpixelRender(bool on);
    bool getSubpixelRender() const { return subpixelRender; }
    // Caller holds formulaLock and the elements, one per dataset in list order.
    void fillValues(const QList<CacheElement*>* elements, int x, int y, int z);
    float getMirroredValue(int x, int y, int z, const QList<CacheElement*>& elements);
    // Evaluates the bound formula; NaN when the parser fails. Caller holds formulaLock.
    double evaluate();
    QMutex* getFormulaLock() { return &formulaLock; }
    QMutex* getImageLock() { return &imageLock; }
    // Elements of all datasets at step s with their offsets; empty when one is missing.
    QList<CacheElement*> fetchElements(int step);
    // Lets go of each element once and empties the list; allocates nothing, so that a destructor
    // running while a lack of memory unwinds may call it.
    static void releaseElements(QList<CacheElement*>& elements);
    // Whether the file of one of these elements, read on demand, failed to give a value since it last
    // changed: a value asked of it may then be NaN for want of one. The caller holds them.
    static bool anyReadFailed(const QList<CacheElement*>& elements);
    long long getEvaluationCount() const { return evaluationCount; }

    // Time steps
    bool setTimestep(int step);
    bool setTimestepNext(int step);
    int getTimestep() const { return timestep; }
    int getTimeStepNext() const { return timestepNext; }
    int getMaxTimestep();
    void setTimestepMod(const QList<int>& offsets);
    QList<int> getTimestepMod() const;

    // Plane, depth and repetition
    void setConstDimension(int axis);
    int getConstDimension() const { return constDimension; }
    bool setDepth(int value);
    int getDepth() const { return depth; }
    const int* getDimensions() const { return dims; }
    // Looks at the first dataset's files again. When it was scanned again onto another grid: takes that
    // grid (the shown plane stays; region, zoom and value cache start over, depth and step are clamped)
    // and returns true. Until then no step of the new grid is read. Scanned again on the same grid: the
    // picture is made anew (step clamped) and true returned as well. GUI thread only.
    bool followGrid();
    const float* getScales() const { return scales; }
    void getRepeat(int out[3]) const;
    void getMirror(bool out[3]) const;
    void getRepeatedDimensions(int out[3]) const;
    QSize getDimensions2D() const;
    QSize getDimensions2DIso() const;
    void setRepeat(int count, bool horizontal, bool mirrored);
    // What decides the data cell a place of the plane shows.
    struct PlaneLayout
    {
        int axis = -1;
        int dims[3] = {0, 0, 0};
        int repeat[3] = {1, 1, 1};
        bool mirror[3] = {false, false, false};
    };
    // The layout the plane had before it was last laid out anew (planeLaidOut).
    const PlaneLayout& getLayoutBefore() const { return layoutBefore; }

    // Regions, zoom and history
    // One view of the history: the region shown and whether the cells outside it are hidden.
    struct HistoryEntry
    {
        QRect region;
        bool hide = false;
        // Tells this entry from every other one, also one of the same view; a refit keeps it.
        quint64 serial = 0;
    };
    void setRegion(QRect cells, bool hide);
    QRect getRegion(bool requested) const;
    bool getHideOutside() const { return hideOutside; }
    void zoom(QRect rect);
    void revertZoom();
    void redoZoom();
    QList<HistoryEntry>* getHistory() { return &history; }

    // Viewport and fitting
    // layout: the stamp of the window layout the viewport belongs to; 0 for none.
    void resizeViewport(QSize size, bool reallocate, quint64 layout = 0);
    quint64 getViewportLayout() const { return viewportLayout; }
    QSize getViewportSize() const { return viewportSize; }
    QSize getImageSize() const { return imageSize; }
    QPoint viewportOffset() const;
    QSize viewportDataSize(QSize size = QSize()) const;
    void moveViewport(QPoint delta);
    void getRatioMod(int* horizontal, int* vertical) const;
    void setRatioMod(int horizontal, int vertical);
    void getScroll(int* a, int* b, int* c, int* d, float* cellWidth, float* cellHeight) const;
    QSize getFitSize(int w, int h) const;
    void setDataRect(int minColumn, int maxColumn, int minRow, int maxRow);

    // Coordinates
    int getDatasetCoordinates(double px, double py, int* xyz, bool viewportCoords, bool fold,
                              bool suppressFold) const;
    QPointF getPointCoordinates(int x, int y, int z, bool withOffset) const;
    // Points and anchors are held in cells of the repeated plane (horizontal, vertical index),
    // never in pixels, so that no change of view can move them; these give their pixels in the
    // image area (viewport offset included) for the view as it is now, and back.
    QPointF planePosition(QPointF pixel) const;
    QPointF planePixel(QPointF position) const;
    QPoint planeCellAt(QPointF pixel) const;
    QPointF cellCentre(QPoint cell) const { return planePixel(QPointF(cell) + QPointF(0.5, 0.5)); }
    QPoint planeCell(int x, int y, int z) const;
    // The nearest cell of the repeated plane: a point is put on the plane when it is set.
    QPoint clampToPlane(QPoint cell) const;
    // A place on a repeated copy moved onto the place of the first copy that shows the same data
    // cell; a place on the first copy or beside the repeated plane stays.
    QPointF foldPlanePosition(QPointF position) const;
    // A place of the plane laid out as before moved to the place that shows the same data cell
    // now: on its copy where that copy remains, else on the first copy; on the nearest cell where
    // the grid ends sooner. A place beside the plane keeps its distance from the plane's edge; a
    // place of another orientation stays.
    QPointF carryPlanePosition(QPointF position, const PlaneLayout& before) const;
    // The cell's three indices as getDatasetCoordinates gives them for a pixel on it (-1 and -2
    // beyond the plane), folded or not; returns its cell number.
    int planeCellCoordinates(QPoint cell, int* xyz, bool fold) const;
    static int cellPointer(int x, int y, int z, const int* dims, const int* repeat, const bool* mirror);
    static void cellPointer(int cell, int* x, int* y, int* z, const int* dims);

    // Value cache; fillCache runs with imageLock held.
    bool fillCache();
    void resetCache();
    bool isCacheValid() const { return cacheValid.load(); }
    const float* getValueCache() const { return valueCache.get(); }
    const float* getVectorValuesX() const { return vectorValuesX.get(); }
    const float* getVectorValuesZ() const { return vectorValuesZ.get(); }
    int getVectorCols() const { return vectorCols; }
    int getVectorRows() const { return vectorRows; }

    // Rendering; getImage takes imageLock itself. The caller owns the image. drawnRange, when
    // given, receives the colour range the picture was drawn over; invalid when none was found.
    // layout receives the layout it was drawn in. A valid heldRange is drawn over instead of the
    // range the values give. Null when there is nothing to draw or the values cannot be had;
    // throws std::bad_alloc when the picture's own memory cannot be had.
    QImage* getImage(QwtInterval* drawnRange = nullptr, PictureLayout* layout = nullptr,
                     QwtInterval heldRange = QwtInterval());
    // Test seam: may change the range a render finds, knowing the viewport; null for none.
    static void setRangeHook(std::function<void(QSize viewport, float* min, float* max)> hook);

    // The images a window's picture is made of. Qt hands back a null image where it is refused
    // memory, and a painter draws nothing into one: each is checked where it is made.
    enum class PicturePart { DataImage, DataPixmap, ColorBar, ColorBarScale, InfoBox, Logo, Canvas, Cropped };
    // Whether part came back null (isNull), or the test seam refuses it. A part found missing is
    // counted on this thread and the memory reserve given up, so that what follows finds room.
    static bool partMissing(PicturePart part, bool isNull);
    // Parts found missing on this thread so far: a picture drawn while the count moved lacks one.
    static unsigned partsMissing();
    // Test seam: a part it answers true for comes back null, as where memory is refused; null for none.
    static void setPartRefusal(std::function<bool(PicturePart part)> refusal);
    int mapColor(float value) const;
    static int colorAlpha(int color, int alpha);
    static void drawArrow(QPainter* painter, int x, int y, double angle, int head, double length);
    void drawScale(QImage* image);
    static void mixWithBG(QImage* image, int x, int y);
    static int backgroundColor();
    static int foregroundColor();
    // Segments per value (ascending) in plane cells; takes formulaLock.
    QList<QList<float>> getIsolineValues(QList<float> values, bool visibleOnly);
    QRect getDataRect() const { return QRect(QPoint(dataRect[0], dataRect[2]), QPoint(dataRect[1], dataRect[3])); }

    // A new colour bar over range, the last colour range when range is invalid; the caller owns
    // it. map: drawn as a copy, the window's own map when null.
    CustomQwtScaleWidget* getColorScale(bool fixed, bool horizontal, CustomQwtLinearColorMap* map, ImageWidget* window,
                                        QwtInterval range = QwtInterval());

    // Colour maps and range
    static CustomQwtLinearColorMap* getColorMap(int number);
    void setColorMap(CustomQwtLinearColorMap* map);
    void setColorMap(const std::shared_ptr<CustomQwtLinearColorMap>& map);
    CustomQwtLinearColorMap* getColorMap() const { return getSharedColorMap().get(); }
    std::shared_ptr<CustomQwtLinearColorMap> getSharedColorMap() const;
    void setFixedColorRange(bool fixMax, float max, bool fixMin, float min, int mode);
    void getFixedColorRange(bool* fixMax, float* max, bool* fixMin, float* min, int* mode) const;
    // Fixes both ends to the smallest and largest value of the cells a rectangle of image-area
    // pixels covers, as the window shows them; false, with the range unchanged, when none has a value.
    bool setFixedColorRect(QRect rect);
    // The same over cells of the repeated plane (horizontal, vertical index); those not shown are left out.
    bool setFixedColorCells(QRect cells);
    // The cells of those shown that a rectangle of image-area pixels covers, in order.
    QRect coveredCells(QRect rect) const;
    // The colour range the window shows for its view (region, hiding, viewport), step, slice, formula,
    // options and range mode, its fixed ends applied and the pair ordered: the range its render draws and
    // its colour bar shows, whether or not a picture was painted. Kept for what it was worked out for, so
    // that asking again costs nothing; worked out on a private copy, never waiting for a render. False
    // when memory ran short (said to the user).
    bool shownRange(float* lowest, float* highest);
    void resetMinMax();
    double getScaleConstant() const { return scaleConstant; }
    void setScaleConstant(double value) { scaleConstant = value; }
    QwtInterval getColorRange() const;

    // Colour bar and information box
    void setColorScalePosition(int p);
    int getColorScalePosition() const { return colorScalePosition; }
    void setColorScaleRatio(int px) { colorScaleRatio = px; }
    int getColorScaleRatio() const { return colorScaleRatio; }
    void setColorScaleFont(const QString& family, int size);
    QString getColorScaleFont() const { return colorScaleFont; }
    int getColorScaleFontSize() const { return colorScaleFontSize; }
    void setColorScaleDist(int percent);
    int getColorScaleDist() const { return colorScaleDist; }
    void flipColorScale() { colorScaleFlipped = !colorScaleFlipped; }
    void setColorScaleFlipped(bool on) { colorScaleFlipped = on; }
    bool getColorScaleFlipped() const { return colorScaleFlipped; }
    void switchColorScaleLabelAlignement() { labelAlignement = !labelAlignement; }
    void setColorScaleLabelAlignement(bool on) { labelAlignement = on; }
    bool getColorScaleLabelAlignement() const { return labelAlignement; }
    void setInfoPosition(int p);
    int getInfoPosition() const { return infoPosition; }
    void setInfoRatio(int px) { infoRatio = px; }
    int getInfoRatio() const { return infoRatio; }
    void setIcon(bool on) { icon = on; }
    bool getIcon() const { return icon; }
    void setInfoContent(const QString& text) { infoContent = text; }
    QString getInfoContent() const { return infoContent; }

    // Length scale and export
    void setLengthScale(bool show, bool vertical);
    bool getLengthScaleActive() const { return lengthScaleActive; }
    bool getLengthScaleVertical() const { return lengthScaleVertical; }
    void setLengthScaleSize(bool fixed, int size);
    void getLengthScaleSize(bool* fixed, int* size) const;
    void setLengthScaleRatio(int px);
    int getLengthScaleRatio() const { return lengthScaleRatio; }
    void setExportRatio(double ratio);
    double getExportRatio() const { return exportRatio; }
    void setNoImage() { noImage = true; }
    bool getNoImage() const { return noImage; }

    // Vectors
    void setVectorClassic(bool classic);
    bool getVectorClassic() const { return vectorClassic; }
    void setVectorGrid(int px);
    int getVectorGrid() const { return vectorGrid; }
    void setVectorFixed(bool fixMax, float max, bool fixMin, float min);
    void getVectorFixed(bool* fixMax, float* max, bool* fixMin, float* min) const;
    void setVectorColor(int rgb);
    int getVectorColor() const { return vectorColor; }

    // Isolines
    // Values in the order entered; setting them redraws the isolines.
    QList<float> getIsolines() const;
    void setIsolines(const QList<float>& values);
    void setIsolineColors(const QList<int>& colors);
    QList<int> getIsolineColors() const;
    void setIsolineWidth(double width);
    double getIsolineWidth() const;
    void setIsolineHide(bool on);
    bool getIsolineHide() const;
    void setIsolineAlpha(int percent);
    int getIsolineAlpha() const;
    void setIsolineDataset(int index);
    int getIsolineDataset() const { return isolineDataset; }
    void repaintIsolines();

    static QString fontFamily;
    static QString fontSize;
    static int normalBgColor;
    static int normalFgColor;
    static int highlightBgColor;
    static int exportBgColor;
    static int exportFgColor;
    // Read by loader threads while an export switches it.
    static std::atomic<bool> exportColorTheme;

    // Value under an image pixel of the viewport; the out-pointers may be null. On the GUI
    // thread it never waits for a render or a file: the value is then NaN and available false.
    // wait lets the GUI thread read the step as its own synchronous render does, for a
    // picture that has no next paint to show the value.
    float getCachedValue(double px, double py, float* vectorH, float* vectorV, bool* vectorValid,
                         bool* available = nullptr, bool wait = false);

    // Adds the curve between two viewport positions of window to target, or to a new
    // line-scan window of the mode when target is null, and returns the window (target
    // unchanged, after a warning, when a position lies outside the data). step1 -1 is the
    // current step, step2 -1 the first; mode 0 takes the later step, the others the range.
    LinescanWidget* showLineScan(QPointF from, QPointF to, int mode, ImageWidget* window, LinescanWidget* target,
                                 int step1, int step2);
    // The same between two cells of the repeated plane, at the window's slice.
    LinescanWidget* showLineScanCells(QPoint from, QPoint to, int mode, ImageWidget* window, LinescanWidget* target,
                                      int step1, int step2);

    // Curves as flat (x, y) pairs over cells of the repeated volume; steps are element
    // indices of the first dataset. Each takes formulaLock. A line of more samples than a
    // list holds throws std::bad_alloc, as a lack of memory does. A step that cannot be read
    // ends the pairs before it, after a warning; unread, when given, tells whether one did.
    QList<double> getScanLine(int x1, int y1, int z1, int x2, int y2, int z2, int step, bool* unread = nullptr);
    QList<double> getScanPoint(int x, int y, int z, int step1, int step2, bool* unread = nullptr);
    QList<double> getScanValue(int x1, int y1, int z1, int x2, int y2, int z2, int step1, int step2, float value,
                               bool* unread = nullptr);
    QList<double> getScanNonZeros(int x1, int y1, int z1, int x2, int y2, int z2, int step1, int step2,
                                  bool* unread = nullptr);

    // Statistics of the shown plane (or all planes) over the visible region or the whole
    // plane; exclude may be null. Take formulaLock. False, with nothing written, when a step
    // cannot be read: a missing step is an error, never a statistic of fewer cells. Unless
    // unread is given: then the steps that cannot be read are left out and listed there,
    // and only a range without any readable step is false. Sums run in double and the count
    // in 64 bits: a large plane over many steps passes both float's digits and 2^31 cells.
    bool getStatistics(bool visibleRegion, int firstStep, int lastStep, qint64* cells, float* minimum,
                       float* maximum, double* mean, double* sum, double* variance, double* deviation,
                       const QString* exclude, bool allPlanes, QList<int>* unread = nullptr);
    // Adds the region's values at step into edges.size() - 1 bins; the last bin also takes
    // everything no earlier bin took.
    void getHistogramCount(bool visibleRegion, int step, int /*ignored*/, const QList<double>& edges, double* counts,
                           const QString* exclude);

    // One step of this window as an exported dataset: the formula over the region (whole
    // dataset when region.right() < region.left()), resampled when target[0] != 0, in the
    // encoding of export format 0 to 4; format 4 puts its cell array into the HDF5 group
    // location. Shows its own messages. False when the step could not be read or the writer
    // failed; the export then ends. Holds no lock while its progress lets the event loop run.
    bool fillFile(FileWriter* writer, const int* target, QRect region, bool trilinear, int format, int step,
                  qint64 location);

Q_SIGNALS:
    void colorMapChanged();
    void timestepChanged();
    // The plane was laid out anew (another orientation, repetition, mirroring of several copies or
    // grid): its cells now show other data; getLayoutBefore() tells the layout before. Emitted on
    // the GUI thread, after the locks are let go.
    void planeLaidOut();

private:
    // Holds a QMutex for a scope. Qt hands a contended QMutex over inside its library, out of
    // ThreadSanitizer's sight, so the hand-over is announced to it in such a build.
    class Locker
    {
    public:
        explicit Locker(QMutex* mutex);
        ~Locker();
        Locker(const Locker&) = delete;
        Locker& operator=(const Locker&) = delete;

    private:
        QMutex* mutex;
    };
    static bool tryLock(QMutex* mutex);
    static void unlock(QMutex* mutex);

    // What a render reads of the settings the GUI changes without waiting for it.
    struct RenderSettings;
    // What a colour range was worked out for, and the range of the values it found.
    struct RangeKey;
    struct DataRange;
    // The elements of one step: formula operands and vector components.
    struct StepElements;

    ImageHandler();
    void initDefaults();
    void fit();
    // True when the plane was laid out anew.
    bool setConstDimensionLocked(int axis);
    PlaneLayout currentLayout() const;
    // Whether two layouts show every cell of the plane with the same data cell: a single copy
    // shows the same cells mirrored or not.
    static bool showsSameCells(const PlaneLayout& a, const PlaneLayout& b);
    // The history holds the views shown: its last entry stands for the view before a change.
    void pushHistory(const QRect& before, bool hiddenBefore);
    static HistoryEntry historyEntry(const QRect& region, bool hide);
    // In-plane axes: horizontal and vertical axis numbers of the shown plane.
    int horizontalAxis() const;
    int verticalAxis() const;
    // Cell counts and sizes of the first dataset, then the repeated counts.
    void takeGrid();
    void updateRepeatedDims();
    void wholePlaneRegion();
    void reallocateCache(qint64 pixels);
    int foldIndex(int index, int axis) const;
    // The index of the repeated plane that an image column or row shows, before folding.
    int unfoldedColumn(double column, int imageWidth) const;
    int unfoldedRow(double row, int imageHeight) const;
    // Under imageLock: copies the settings and reserves the vector datasets for the render.
    void takeSettings(RenderSettings* out);
    bool fillCache(RenderSettings& settings);
    // The formula at every image pixel into the value cache, and the vectors. Caller holds formulaLock and the step.
    void fillPixels(RenderSettings& settings, StepElements& step);
    // Makes sure of one evaluator per slice for the current formula.
    void prepareBulkEvaluators(int slices);
    // Caller holds formulaLock; releases the current step's elements when it visits others.
    void computeRange(RenderSettings& settings, StepElements& current);
    // The smallest and largest finite value the range mode reads: the value cache's pixels that show a cell,
    // the current step's grid or every step's. Caller holds formulaLock (and current, unless mode 2).
    DataRange valuesRange(int mode, const QList<int>& offsets, StepElements& current);
    // The key of the range for the current view in mode, with the step offsets and the range generation.
    RangeKey rangeKey(int mode, const QList<int>& offsets, quint64 generation) const;
    // The element ids a range of mode reads: every dataset's at step (with its offset), or in mode 2 at
    // every step.
    std::vector<quint64> rangeElements(int mode, int step, const QList<int>& offsets) const;
    // Under settingsLock: whether the range of step is known, worked out from these elements.
    bool knownStepRange(int step, const std::vector<quint64>& elements) const;
    // Under settingsLock: the values' range kept for key; false when none is.
    bool keptRange(const RangeKey& key, float* min, float* max) const;
    // Under settingsLock: keeps a range found for key, with the per-step or all-steps range it gives,
    // unless the datasets, formula or offsets changed since key was taken.
    // elements: a copy of the key's, taken over (so that nothing is allocated under the lock).
    void keepRange(std::unique_ptr<RangeKey>& key, const DataRange& found, std::vector<quint64>& elements);
    // The values' range, as a copy of this window's values and view finds it, for the GUI thread.
    DataRange copiedValuesRange(int mode, const QList<int>& offsets);
    bool stepRange(int step, const QList<CacheElement*>& elements, float* min, float* max);
    // A step read on demand inflates anew from its start for each value behind the last one read, so
    // readers that visit cells out of the file's order work them out first, in that order. Caller holds
    // formulaLock and the elements, with the time bound. How many cells such a reader keeps at once:
    static qint64 readAheadCells();
    // The formula at every cell of axes[0] x axes[1] x axes[2] (each ascending) into out, x fastest.
    void evaluateBox(const QList<CacheElement*>& elements, const std::vector<int>* axes, float* out);
    // The formula at count cells (x, y and z each) into out, each distinct cell once.
    void evaluateCells(const QList<CacheElement*>& elements, const int* cells, qint64 count, float* out);
    // The cell of the dataset that a cell of the repeated volume shows, as getMirroredValue reads it.
    void mirrorCell(int* c) const;
    // getMirroredValue at count cells (x, y and z each) into out, worked out as evaluateCells does.
    void mirroredValues(const QList<CacheElement*>& elements, const int* cells, qint64 count, float* out);
    // Each element once, locked in ascending id order, so no thread ever waits for a step
    // it holds and two threads never lock in opposite orders. tryOnly: only steps already in
    // memory and free. False (nothing held) when an operand is missing.
    bool fetchStep(int step, const QList<int>& offsets, Dataset* vx, Dataset* vz, bool tryOnly, StepElements* out);
    void invalidate();
    void resetMinMaxLocked();
    void setFixedColorRangeLocked(bool fixMax, float max, bool fixMin, float min, int mode);
    // What the formula needs to give a cell's value, and the view that puts cells on pixels, in a handler
    // of its own, so that the GUI thread reads values while a render holds this window's locks.
    std::unique_ptr<ImageHandler> valueCopy() const;
    // The part of a copy both copy() and valueCopy() make: datasets, formula, offsets, plane, step, view and
    // the ranges known per step. Caller holds settingsLock.
    std::unique_ptr<ImageHandler> copyValuesAndView() const;
    // The smallest and largest finite value of the shown cells among cells, as a render gives them.
    bool cellRange(QRect cells, float* lowest, float* highest);
    QList<QList<float>> isolineValues(const QList<float>& values, bool visibleOnly, const QList<int>& offsets);
    static int mapColor(const CustomQwtLinearColorMap* map, QwtInterval range, float value);
    friend class ColorLookup; // its exact colours are the handler's
    void bindTime(int step);
    bool setStep(int step, int* target);
    void setFormulaText(const std::string& text);
    void drawVectors(QImage* image, float lengthMax);
    void drawStreamlines(QImage* image, int g, float lengthMax);
    void drawIsolines(QImage* image, const RenderSettings& settings);
    // -1 or +1: the sign a mirrored copy gives a vector component at that image pixel.
    int mirrorSign(int pixel, bool horizontal) const;
    // Region cells of the shown plane: first axis [a0, a1), second [b0, b1), never reversed.
    void regionRange(bool visibleRegion, int* a0, int* a1, int* b0, int* b1) const;
    // The pairs of the steps from step1 to step2 (either order); each gets its elements. A step that
    // cannot be read, or whose file fails to give a value it was asked, ends them without its pairs.
    QList<double> scanSteps(int step1, int step2,
                            const std::function<void(int, const QList<CacheElement*>&, QList<double>*)>& perStep,
                            bool* unread);

    // Fields in the documented order.
    QList<Dataset*> datasets;
    QSize imageSize = QSize(-1, -1);
    QSize viewportSize;
    int constDimension = -1;
    int depth = 0;
    int timestep = 0;
    int timestepNext = 0;
    int maxTimestep = 0;
    QRect displayedRegion;
    QRect requestedRegion;
    QList<HistoryEntry> history;
    int repeatedDims[3] = {0, 0, 0};
    QwtInterval colorRange = QwtInterval(0, -1);
    std::shared_ptr<CustomQwtLinearColorMap> colorMap;
    // Its stops, taken where it is set: Qwt builds the list in its own code, where a render could
    // not catch a lack of memory.
    QVector<double> colorMapStops;
    bool lengthScaleActive = true;
    bool lengthScaleVertical = false;
    bool lengthScaleFixed = false;
    int lengthScaleSize = 1;
    float scales[3] = {0, 0, 0};
    int dims[3] = {0, 0, 0};
    bool fixMin = false;
    bool fixMax = false;
    float rangeMin = 0;
    float rangeMax = 0;
    float lastMin = 0;
    float lastMax = 0;
    bool allStepsKnown = false;
    float allStepsMin = 0;
    float allStepsMax = 0;
    QList<bool> stepRangeKnown;
    QList<float> stepMin;
    QList<float> stepMax;
    // What each per-step range and the all-steps range were worked out from: the element ids of the
    // steps read. A range holds only while they stay; a step read anew from a changed file has another.
    QList<std::vector<quint64>> stepRangeElements;
    std::vector<quint64> allStepsElements;
    int rangeMode = 1;
    int repeat[3] = {1, 1, 1};
    bool mirror[3] = {false, false, false};
    PlaneLayout layoutBefore;
    std::unique_ptr<float[]> valueCache;
    qint64 valueCacheSize = 0;
    std::unique_ptr<float[]> vectorValuesX;
    std::unique_ptr<float[]> vectorValuesZ;
    int colorScalePosition = 2;
    int colorScaleSavedPosition = 2;
    int colorScaleRatio = 0;
    QString colorScaleFont;
    int colorScaleFontSize = 10;
    int colorScaleDist = 0;
    bool colorScaleFlipped = true;
    bool labelAlignement = false;
    int useCount = 1;
    QMutex useCountLock;
    std::atomic<bool> cacheValid{false};
    // Counts changes that make the value cache stale; a render that saw another count leaves
    // the cache invalid.
    std::atomic<quint64> cacheGeneration{0};
    QMutex imageLock;
    // Guards colour map, range settings and per-step ranges, isolines, step offsets and
    // vector settings. Held only to copy or set them, never while waiting for anything else.
    mutable std::mutex settingsLock;
    quint64 rangeGeneration = 0;
    // The values' range last worked out, and for what (settingsLock); null when none is kept.
    std::unique_ptr<RangeKey> keptKey;
    float keptMin = 0;
    float keptMax = 0;
    bool isolinesStale = false;
    quint32 seenScan = 0; // the first dataset's scan the view last followed; GUI thread only
    bool noImage = false;
    int infoPosition = 3;
    int infoSavedPosition = 3;
    int infoRatio = 0;
    int lengthScaleRatio = 0;
    bool icon = true;
    bool hideOutside = false;
    Dataset* vectorX = nullptr;
    Dataset* vectorZ = nullptr;
    int vectorGrid = 25;
    int vectorCols = 0;
    int vectorRows = 0;
    float vectorMin = 0;
    float vectorMax = 0;
    bool vectorClassic = true;
    bool vectorFixMin = false;
    bool vectorFixMax = false;
    int vectorColor = 0x000000;
    QList<float> isolines;
    QList<int> isolineColors = {0x000000, 0xffffff};
    double isolineWidth = 3;
    bool isolineHide = false;
    int isolineAlpha = 255;
    QHash<int, QList<QList<float>>> isolineCache;
    QHash<int, QRect> isolineCacheRegion;
    std::unique_ptr<mu::Parser> parser;
    // The same formula over blocks of values at once, one evaluator per thread of a render.
    struct BulkEvaluator;
    struct BulkEvaluatorDeleter
    {
        void operator()(BulkEvaluator* evaluator) const;
    };
    std::vector<std::unique_ptr<BulkEvaluator, BulkEvaluatorDeleter>> bulkEvaluators;
    std::string bulkExpression;
    int bulkOperands = -1;
    QMutex formulaLock;
    std::unique_ptr<double[]> formulaValues;
    int formulaValueCount = 0;
    QList<int> timestepMod = {0};
    double exportRatio = 1.0;
    int dataRect[4] = {0, -1, 0, -1};
    bool operationCell = true;
    int ratioMod[2] = {1, 1};
    int isolineDataset = -1;
    double scaleConstant = 0;
    bool usesCoordinates = false;
    bool subpixelRender = false;
    QString infoContent = QStringLiteral("$W, X: $x2, Y: $y2, Z: $z2, Time: $Ts");

    // Not part of the window state: a plain variable formula skips the parser.
    int plainOperand = 0;
    long long evaluationCount = 0;
    bool evaluationFailed = false;
    std::vector<int> columnCells; // folded cell index per image column, -1 outside
    std::vector<int> rowCells;    // folded cell index per image row, -1 outside
    quint64 viewportLayout = 0;   // the window layout of viewportSize
    QImage renderBuffer;          // memory of the last image, used again once it is free
    std::unique_ptr<ColorLookup> colorLookup; // the colour map over the last range, with alpha
    bool lookupUsable = false;
    const CustomQwtLinearColorMap* tableMap = nullptr;
    float tableMin = 0, tableMax = 0;
    int tableAlpha = -1;
    int tableMapVersion = -1;
    int colorMapVersion = 0;
};

Q_DECLARE_METATYPE(PictureLayout)

#endif // IMAGEHANDLER_H
