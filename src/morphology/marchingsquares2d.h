#ifndef MARCHINGSQUARES2D_H
#define MARCHINGSQUARES2D_H

#include "morphologyinput.h"
#include "point.h"

#include <QList>
#include <QMutex>
#include <QObject>

#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

class CacheElement;
class Dataset;
class Seed;

// The four corners of one square between cell centres: 0 upper left (i, k+1), 1 lower left
// (i, k), 2 upper right (i+1, k+1), 3 lower right (i+1, k). x and z hold the in-plane
// indices, y the index along the flat axis.
struct square
{
    Point corner[4];
};

// Cells already taken by a region search during one step, indexed like the field.
class VisitedGrid
{
public:
    VisitedGrid(int nx, int ny, int nz);
    bool contains(int x, int y, int z) const
    {
        return x >= 0 && y >= 0 && z >= 0 && x < nx && y < ny && z < nz;
    }
    bool isTaken(int x, int y, int z) const { return cells[index(x, y, z)] != 0; }
    void take(int x, int y, int z) { cells[index(x, y, z)] = 1; }
    int count(int axis) const { return axis == 0 ? nx : axis == 1 ? ny : nz; }

private:
    size_t index(int x, int y, int z) const { return (size_t(z) * size_t(ny) + size_t(y)) * size_t(nx) + size_t(x); }
    int nx, ny, nz;
    std::vector<unsigned char> cells;
};

// The 2D morphology worker: per time step of the input's dataset, the connected regions
// of cells within [min, max] with cell count, perimeter (mm) and area (mm^2), largest first.
// Runs on a thread of its own; the result is read once that thread has finished.
class MarchingSquares2D : public QObject
{
    Q_OBJECT

public:
    MarchingSquares2D(const MorphologyInput& input, double min, double max, bool discontinuous);
    // Leaves the result alone: the result table reads it after the worker is gone.
    ~MarchingSquares2D() override;

    // The result itself; entry s holds the regions of step s.
    QList<QList<Seed*>>* getAllVectorSeeds() { return &allVectorSeeds; }

    void calculateData2D(int step);
    // What one step takes, in bytes: the visited grid and the run's own copy of a step read on
    // demand; saturates instead of overflowing.
    quint64 stepBytes() const;
    // Non-zero once a step's memory could not be allocated: the bytes that step needed. The
    // run then stops there.
    quint64 getMissingBytes() const { return missingBytes; }

    // True once memory ran out inside a step whose own memory was granted. The run then stops
    // there, without that step's regions.
    bool isOutOfMemory() const { return outOfMemory; }
    // Asks the run, from any thread, to end after the step it is at.
    void stop() { stopped = true; }

    // Test seam: asked with a step's byte count before its memory is taken; false acts as a
    // failed allocation.
    static std::function<bool(quint64 bytes)> allocationCheck;
    // Test seam: asked before a region search adds a cell; false acts as a failed allocation.
    static std::function<bool()> growthCheck;
    void breitensucheFixed(QList<CacheElement*>& elements, VisitedGrid& grid, int x, int y, int z, double min,
                           double max, bool discontinuous, int step);
    // Largest region first; equal sizes keep their discovery order.
    void sortAllSeeds();

    // Outline measurement of currentSeed in the continuous mode, in cell units and mm.
    void marchingSquares(int step, double min, double max, bool fixedBorder);
    int evaluateSquare(square* sq, QList<CacheElement*>& elements, double min, double max, bool fixedBorder);
    static double setIsoValue(double min, double max, double insideValue, double outsideValue);
    static double interpolation(double a, double b, double level);
    static double calculateSurface(double a, double h, double c);

public Q_SLOTS:
    void process();

Q_SIGNALS:
    void finished();

private:
    // The two in-plane axes and the flat one (0 x, 1 y, 2 z); flat -1 when no axis is flat.
    struct Plane
    {
        int flat = 1;
        int first = 0;
        int second = 2;
    };
    static Plane planeOf(const int counts[3]);
    bool onPlaneEdge(const int cell[3], const int counts[3]) const;
    void staircase(CacheElement* element, const VisitedGrid& grid, double min, double max);
    void convert(CacheElement* element);
    // The value at in-plane position (a, b); 0.0 outside the element's field.
    double planeValue(CacheElement* element, int a, int b, int flatIndex) const;
    bool inPlane(CacheElement* element, int a, int b) const;

    // The last step to analyse, read again before every step.
    int lastStep() const;
    static void checkGrowth();
    static float elementValue(CacheElement* element, int x, int y, int z);
    // The step's value at a cell, NaN outside its grid, as CacheElement::getValue gives it.
    float valueAt(CacheElement* element, int x, int y, int z) const
    {
        if (!stepValues)
            return elementValue(element, x, y, z);
        if (x < 0 || y < 0 || z < 0 || x >= stepGeo[0] || y >= stepGeo[1] || z >= stepGeo[2])
            return std::numeric_limits<float>::quiet_NaN();
        return stepValues[size_t(x) + size_t(stepGeo[0]) * (size_t(y) + size_t(stepGeo[1]) * size_t(z))];
    }

    Dataset* dataset;
    int stepOffset;
    int cells[3];
    double minValue;
    double maxValue;
    bool discontinuous;
    QList<Seed*> stepSeeds;
    Seed* currentSeed = nullptr;
    Point* startPoint = nullptr;
    QList<QList<Seed*>> allVectorSeeds;

    Plane plane;
    // The elements the step holds; the outline measurement reads them rather than taking
    // them again, which would wait forever on a step that is read from its file on demand.
    QList<CacheElement*> stepElements;
    // The step's values: the element's memory, or, for a step the cache reads on demand, a copy
    // of the run's own read once in order, where each value would cost a seek. Null reads
    // through the element.
    const float* stepValues = nullptr;
    struct ValuesDeleter
    {
        void operator()(float* values) const;
    };
    // Kept from step to step of one size: fresh memory costs a page fault for every few values.
    std::unique_ptr<float[], ValuesDeleter> ownValues;
    qint64 ownCount = 0;
    int stepGeo[3] = {0, 0, 0};
    quint64 missingBytes = 0;
    bool outOfMemory = false;
    std::atomic<bool> stopped{false};
    QMutex stepMutex;
};

#endif // MARCHINGSQUARES2D_H
