#ifndef DUALCONTOURING3D_H
#define DUALCONTOURING3D_H

#include "cube.h"
#include "morphologyinput.h"
#include "point.h"
#include "triangle.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// Asks that a large block of fresh storage be backed by large pages: a field of a large step is touched
// nearly everywhere, and taking it a small page at a time costs more than the work on it.
void adviseLargePages(void* p, size_t bytes);

// Storage whose new elements are the zero bytes calloc gives: fresh pages are zero already and are not
// written, so the many entries of a large step that are never used cost no memory traffic. For element
// types whose zero bytes are their default value.
template <typename T>
struct ZeroedAllocator
{
    using value_type = T;
    ZeroedAllocator() = default;
    template <typename U>
    ZeroedAllocator(const ZeroedAllocator<U>&)
    {
    }
    T* allocate(size_t n)
    {
        void* p = std::calloc(n, sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <typename U>
    void construct(U*)
    {
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const ZeroedAllocator<U>&) const
    {
        return true;
    }
    template <typename U>
    bool operator!=(const ZeroedAllocator<U>&) const
    {
        return false;
    }
};

// Storage whose new elements are left unwritten: for slots that are always written before they are
// read, of types that need no destruction.
template <typename T>
struct UnsetAllocator : std::allocator<T>
{
    template <typename U>
    struct rebind
    {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&)
    {
    }
    T* allocate(size_t n)
    {
        T* p = std::allocator<T>::allocate(n);
        adviseLargePages(p, n * sizeof(T));
        return p;
    }
    template <typename U>
    void construct(U*)
    {
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Objects at stable addresses, taken a chunk at a time: the many points and triangles of a step cost a
// few allocations instead of one each. clear() keeps the chunks for the next step.
template <typename T>
class StablePool
{
public:
    T* add(const T& value)
    {
        if (used == chunks.size() * chunkSize) {
            // Owned before the list grows: a list that cannot grow must not lose the chunk.
            std::unique_ptr<T[]> chunk(new T[chunkSize]);
            chunks.push_back(std::move(chunk));
        }
        T* slot = &chunks[used / chunkSize][used % chunkSize];
        *slot = value;
        ++used;
        return slot;
    }
    void clear() { used = 0; }
    void release()
    {
        chunks.clear();
        used = 0;
    }
    // The chunks this pool has taken, in bytes.
    size_t capacityBytes() const { return chunks.size() * chunkSize * sizeof(T); }
    void swap(StablePool& other)
    {
        chunks.swap(other.chunks);
        std::swap(used, other.used);
    }

private:
    static constexpr size_t chunkSize = 1024;
    std::vector<std::unique_ptr<T[]>> chunks;
    size_t used = 0;
};

class CacheElement;
class CustomPolygon;
class Dataset;

// The 3D morphology worker: per time step of the input's dataset, the face-connected
// regions of cells within [min, max], each wrapped in a closed triangle surface by dual
// contouring, with surface (mm^2) and volume (mm^3); optionally one ASCII STL file per step.
// Runs on a thread of its own; the results are read once that thread has finished.
//
// Everything inside a step works in padded coordinates: data cell (i, j, k) sits at
// (i + 2, j + 2, k + 2), with two mirrored ghost layers on every side. The fields of a step cover a
// box of that volume: all of it, or, where a summary of the step's values shows the cells in range
// lie in a smaller part, that part with the margin the surfaces read. Results do not depend on which.
class DualContouring3D : public QObject
{
    Q_OBJECT

public:
    // The STL files go to the input's output folder.
    DualContouring3D(const MorphologyInput& input, double min, double max, bool fixed, bool writeSTL);
    // Leaves the results alone: the result table reads them after the worker is gone.
    ~DualContouring3D() override;

    // Entry s holds one value per region of step s, in discovery order.
    QList<QList<double>>* getSurfaceResults() { return &surfaceResults; }
    QList<QList<double>>* getVolumeResults() { return &volumeResults; }

    void calculateData3D(int step);
    // The step's fields; false when the step cannot be read or its fields cannot be
    // allocated, leaving nothing built.
    bool prepareStep(int step);
    // What one step's fields take, in bytes; saturates instead of overflowing.
    quint64 stepBytes() const;
    // Non-zero once a step's fields could not be allocated: the bytes that step needed. The
    // run then stops there.
    quint64 getMissingBytes() const { return missingBytes; }
    // True once memory ran out inside a step whose fields were granted. The run then stops
    // there, with that step's structures released and without its results.
    bool isOutOfMemory() const { return outOfMemory; }
    // Asks the run, from any thread, to end after the step it is at: every STL file stays whole.
    void stop() { stopped = true; }
    // The STL files that could not be written, in step order.
    const QStringList& getFailedStlFiles() const { return failedStlFiles; }
    // Why the first of them was not written, without its name.
    QString getStlFailure() const { return stlFailure; }
    QString stlFileName(int step) const;

    // Test seam: asked with a step's byte count before its fields are taken; false acts as
    // a failed allocation.
    static std::function<bool(quint64 bytes)> allocationCheck;
    // Test seam: asked as a step adds a region, makes its triangle lists and writes its STL file;
    // false acts as a failed allocation.
    static std::function<bool()> growthCheck;
    // Test seam: true builds every step's fields over the whole volume, as without a summary.
    void setWholeVolume(bool whole) { wholeVolume = whole; }
    // Test seam: true makes every cell's points and triangles as the search reaches it, on the calling
    // thread alone.
    void setCellByCell(bool single) { cellByCell = single; }
    // The data cells the current step's fields cover along axis, from lo to hi inclusive; empty
    // when nothing can be in range.
    int coveredLow(int axis) const { return scanLo[axis]; }
    int coveredHigh(int axis) const { return scanHi[axis] - 1; }
    // The regions of the prepared step with their triangles.
    void searchRegions();
    void releaseStep();
    // One triangle list per region of the current step.
    const QList<QList<Triangle*>>& getRegionTriangles() const { return regionTriangles; }

    void init_Referenzfeld();
    bool init_Originalfeld(int step);
    void insert_Iso();
    void create_DCPointField();
    void breitensuche(int x, int y, int z, double min, double max);
    static bool isActive(const Point& p);
    static bool isInside(double v, double min, double max) { return min <= v && v <= max; }

    static double linearInterpolation(double valueA, double valueB, double min, double max);
    static Point generateMatrix(const QList<Point>& points, const QList<Point>& normals, const Point& mass);
    static Point solver(const double m[3][3], const double r[3], double det);
    void generateTriangle(const CustomPolygon& quad);

    // Measurement and output of the current step.
    void calculateSurf();
    void calculateVolume();
    // False when no complete file was written; the step's file then stays as it was.
    bool STLfile(int step);
    void noteStlFailure(const QString& reason);
    static QString stlNumber(double value);
    // The name of a step's STL file in its folder.
    static QString stlName(int step);

    void delete_alleTriangle();
    void delete_Referenzfeld();
    void delete_Originalfeld();
    void delete_DCPointsField();

public Q_SLOTS:
    void process();

Q_SIGNALS:
    void finished();

private:
    // Storage of the last step, kept for the next one.
    struct Scratch;

    static void checkGrowth();
    // The fields hold padded cells from base on, size of them along each axis; the point field one more.
    size_t cellIndex(int x, int y, int z) const
    {
        return (size_t(x - base[0]) * size_t(size[1]) + size_t(y - base[1])) * size_t(size[2]) + size_t(z - base[2]);
    }
    size_t pointIndex(int x, int y, int z) const
    {
        return (size_t(x - base[0]) * size_t(size[1] + 1) + size_t(y - base[1])) * size_t(size[2] + 1)
            + size_t(z - base[2]);
    }
    bool covered(int x, int y, int z) const
    {
        return x >= base[0] && x < base[0] + size[0] && y >= base[1] && y < base[1] + size[1] && z >= base[2]
            && z < base[2] + size[2];
    }
    double value(int x, int y, int z) const { return originalfeld[cellIndex(x, y, z)]; }
    // Border triangles only close the region where it goes on across the periodic boundary.
    bool inSurface(const Triangle& t) const { return !(periodic && t.getIsBorder()); }
    void copyPlane(int axis, int to, int from);
    // The quads of the open faces of one cell (in the order -x, +y, +x, -y, -z, +z), with the points of
    // its eight cubes.
    void polygonsOf(const int cell[3], const bool faces[6], double min, double max);
    // The fitted point of the cube whose corner 0 is the cell c0; (-1, -1, -1) without a crossing.
    Point cubePoint(const int c0[3], double min, double max) const;
    // The fits of every cube with a crossing that the scanned cells can reach go to the point field in
    // chunks along x, one per core but for helpers; the number of chunks, 0 when there is no fit.
    int prepareFit(int helpers);
    void fitChunk(int chunk, int chunks);
    // The regions of the scanned cells, in the order of their first cells.
    void findRegions();
    // The region of a cell as breitensuche finds it, with the same cells in the same order, for the
    // search that leaves the triangles to makeTriangles.
    void spreadRegion(int x, int y, int z);
    Point* marked(Point* p) const;
    // The points of the eight cubes around a cell, made where a cell takes them first.
    void claimPoints(const int cell[3], double min, double max, Point* dc[8]);
    // The triangles of the active cells the region search recorded, region by region.
    void makeTriangles();
    // A position without the flags, for the many short-lived ones of a cube's fit.
    struct Position
    {
        double x, y, z;
    };
    template <typename P>
    static Point fitPlanes(const P* points, const P* normals, int count, const Point& mass);
    // The covered box's values and marks, then its point field: taken apart so that a step's own copy of
    // its values can go in between.
    bool allocateValues();
    bool allocatePoints();
    quint64 coveredBytes() const;
    // The box of data cells that can be in range, from a summary of the step's values (data); false when
    // the whole volume is to be used.
    bool restrictedBox(CacheElement* element, const float* data, int lo[3], int hi[3]);
    void coverWhole();
    void cover(const int lo[3], const int hi[3]);
    // The covered cells straight from the step's values, ghost layers included.
    void fillCovered(const float* data);
    void readCellSizes(CacheElement* element);
    // The whole volume from the step's values (data, or the element's own reads without them), without
    // the ghost layers.
    void readWhole(CacheElement* element, const float* data);

    QList<QList<double>> volumeResults;
    QList<QList<double>> surfaceResults;
    double minValue;
    double maxValue;
    Dataset* dataset;
    int stepOffset;
    QMutex mutex;
    int nx = 0;
    int ny = 0;
    int nz = 0;
    bool periodic;
    bool writeSTL;
    QString stlFolder;
    QStringList failedStlFiles;
    QString stlFailure;
    quint64 missingBytes = 0;
    bool outOfMemory = false;
    std::atomic<bool> stopped{false};
    double cellSizeX = 0;
    double cellSizeY = 0;
    double cellSizeZ = 0;
    // The engine's own, not the thread's: a thread-local one would first be made, and its
    // destructor registered, at the step's release after memory ran out.
    std::unique_ptr<Scratch> scratch;

    bool wholeVolume = false;
    bool cellByCell = false;
    int base[3] = {0, 0, 0};
    int size[3] = {0, 0, 0};
    // Data cells scanned for regions, lo inclusive, hi exclusive.
    int scanLo[3] = {0, 0, 0};
    int scanHi[3] = {0, 0, 0};

    // Every value is written before it is read.
    std::vector<double, UnsetAllocator<double>> originalfeld;
    std::vector<unsigned char, ZeroedAllocator<unsigned char>> referenzfeld;
    std::vector<FieldEntry, ZeroedAllocator<FieldEntry>> dcPointField;
    StablePool<Point> points;
    // The points the fits made, one pool per chunk.
    std::vector<StablePool<Point>> fitted;
    std::vector<std::vector<quint64>> fitBits;
    bool cubesFitted = false;
    // The cells in range the region searches of this step have examined.
    size_t examined = 0;
    // Whether the region search leaves the triangles to makeTriangles.
    bool deferTriangles = false;
    // A cell with open faces, as the region search reached it, and the first of its triangles' slots.
    struct ActiveCell
    {
        std::array<int, 3> cell;
        unsigned faces;
        size_t slot;
    };
    std::vector<ActiveCell> activeCells;
    // The first active cell of each region.
    std::vector<size_t> regionStarts;
    size_t triangleSlots = 0;
    // Two slots per open face, each with whether its triangle is kept.
    std::vector<Triangle, UnsetAllocator<Triangle>> flatTriangles;
    std::vector<unsigned char, UnsetAllocator<unsigned char>> keptTriangles;
    // Each kept slot's area and volume share, as calculateSurf and calculateVolume sum them.
    std::vector<double, UnsetAllocator<double>> surfaceTerms;
    std::vector<double, UnsetAllocator<double>> volumeTerms;
    // Per region, the sums of those shares; valid while termsMade.
    std::vector<double> regionSurfaces;
    std::vector<double> regionVolumes;
    bool termsMade = false;
    StablePool<Triangle> triangles;
    QList<QList<Triangle*>> regionTriangles;
    QList<Triangle*> currentTriangles;
    // The cells a region search has still to examine, first in first out, kept for the next search.
    struct CellQueue
    {
        std::vector<std::array<int, 3>> cells;
        size_t mask = 0;
        size_t head = 0;
        size_t tail = 0;
        bool empty() const { return head == tail; }
        void clear() { head = tail = 0; }
        void push(int x, int y, int z)
        {
            if (tail - head == cells.size())
                grow();
            cells[tail++ & mask] = {x, y, z};
        }
        std::array<int, 3> pop() { return cells[head++ & mask]; }
        void grow();
    };
    CellQueue queue;
    // A bit per scanned cell, 64 planes along z to a word, words x fastest, then y, then the planes:
    // whether it is in range, and whether spreadRegion has reached it.
    std::vector<quint64> inRangeBits;
    std::vector<quint64> reachedBits;
    QList<double> stepSurfaces;
    QList<double> stepVolumes;
};

#endif // DUALCONTOURING3D_H
