#ifndef DUALCONTOURING3D_H
#define DUALCONTOURING3D_H

#include "cube.h"
#include "morphologyinput.h"
#include "point.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <functional>
#include <new>
#include <utility>
#include <vector>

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

class CustomPolygon;
class Dataset;
class Triangle;

// The 3D morphology worker: per time step of the input's dataset, the face-connected
// regions of cells within [min, max], each wrapped in a closed triangle surface by dual
// contouring, with surface (mm^2) and volume (mm^3); optionally one ASCII STL file per step.
// Runs on a thread of its own; the results are read once that thread has finished.
//
// Everything inside a step works in padded coordinates: data cell (i, j, k) sits at
// (i + 2, j + 2, k + 2), with two mirrored ghost layers on every side.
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
    // The STL files that could not be written, in step order.
    const QStringList& getFailedStlFiles() const { return failedStlFiles; }
    QString stlFileName(int step) const;

    // Test seam: asked with a step's byte count before its fields are taken; false acts as
    // a failed allocation.
    static std::function<bool(quint64 bytes)> allocationCheck;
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

    // Surface construction of the cells in activePoints.
    void findPolygon(double min, double max);
    Point centerOfGravity(const Cube& cube, double min, double max) const;
    static double linearInterpolation(double valueA, double valueB, double min, double max);
    Point dualConturing(const Cube& cube, double min, double max, const Point& mass) const;
    static Point generateMatrix(const QList<Point>& points, const QList<Point>& normals, const Point& mass);
    static Point generateMatrix(const Point* points, const Point* normals, int count, const Point& mass);
    static Point solver(const double m[3][3], const double r[3], double det);
    void generateTriangle(const CustomPolygon& quad);

    // Measurement and output of the current step.
    void calculateSurf();
    void calculateVolume();
    // False when no complete file was written; a file that failed part-way is removed.
    bool STLfile(int step);
    static QString stlNumber(double value);

    void delete_alleTriangle();
    void delete_Referenzfeld();
    void delete_Originalfeld();
    void delete_DCPointsField();

public Q_SLOTS:
    void process();

Q_SIGNALS:
    void finished();

private:
    size_t cellIndex(int x, int y, int z) const
    {
        return (size_t(x) * size_t(ny + 4) + size_t(y)) * size_t(nz + 4) + size_t(z);
    }
    size_t pointIndex(int x, int y, int z) const
    {
        return (size_t(x) * size_t(ny + 5) + size_t(y)) * size_t(nz + 5) + size_t(z);
    }
    double value(int x, int y, int z) const { return originalfeld[cellIndex(x, y, z)]; }
    double valueAt(const Point& p) const { return value(int(p.x), int(p.y), int(p.z)); }
    void copyPlane(int axis, int to, int from);
    // The quads of one active cell, with the points of its eight cubes.
    void polygonsOf(const Point& cell, double min, double max);
    bool allocateStep();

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
    quint64 missingBytes = 0;
    double cellSizeX = 0;
    double cellSizeY = 0;
    double cellSizeZ = 0;

    std::vector<double> originalfeld;
    std::vector<unsigned char, ZeroedAllocator<unsigned char>> referenzfeld;
    std::vector<FieldEntry, ZeroedAllocator<FieldEntry>> dcPointField;
    std::vector<size_t> setPoints; // the entries of dcPointField that own a point
    QList<QList<Triangle*>> regionTriangles;
    QList<Triangle*> currentTriangles;
    QList<Point> activePoints;
    QList<double> stepSurfaces;
    QList<double> stepVolumes;
};

#endif // DUALCONTOURING3D_H
