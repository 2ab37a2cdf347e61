#include "marchingsquares2d.h"

#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "seed.h"

#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <new>
#include <unordered_set>

namespace {

int geo(const CacheElement* element, int axis)
{
    return axis == 0 ? element->getGeoX() : axis == 1 ? element->getGeoY() : element->getGeoZ();
}

float scale(const CacheElement* element, int axis)
{
    return axis == 0 ? element->getScaleX() : axis == 1 ? element->getScaleY() : element->getScaleZ();
}

int coordinate(const Point& p, int axis)
{
    return int(axis == 0 ? p.x : axis == 1 ? p.y : p.z);
}

// Case number of a square by its inside corners (bit j set: corner j inside).
constexpr int caseOfMask[16] = {0, 5, 1, 12, 4, 11, 6, 14, 2, 7, 3, 13, 8, 15, 9, 10};

struct Segment
{
    double x1, z1, x2, z2;
};

// One partial square: corner values, corner positions and the crossing levels.
struct PartialSquare
{
    double v[4];
    int pos[4][2];
    bool inside[4];
    double min, max;
    // The level of the crossings toward corners beyond the field, whose 0.0 stands for no value.
    double level;
    bool border; // a case in which corners may lie outside the field
    int na, nb;

    bool beyond(int corner) const
    {
        return pos[corner][0] < 0 || pos[corner][0] >= na || pos[corner][1] < 0 || pos[corner][1] >= nb;
    }

    // Cell lengths from corner `from` toward corner `to` at which the values reach the level. A crossing
    // toward an in-field corner lies at the bound that corner is beyond: cut at the other bound it would
    // fall behind its inside corner, and a square whose outside corners lie on both sides of the range
    // (or a saddle above the range) would take away more area than it has.
    double f(int from, int to) const
    {
        const int outside = inside[from] ? to : from;
        const double at = beyond(outside) ? level : MarchingSquares2D::setIsoValue(min, max, 0, v[outside]);
        const double r = MarchingSquares2D::interpolation(v[from], v[to], at);
        if (!border)
            return r;
        const int axis = pos[from][0] != pos[to][0] ? 0 : 1;
        const int dir = pos[to][axis] - pos[from][axis];
        const int n = axis == 0 ? na : nb;
        const double crossing = pos[from][axis] + dir * r;
        if (dir > 0) {
            if (!(crossing <= n - 0.5))
                return 0.5;
        } else if (crossing < -0.5) {
            return 0.5;
        }
        // The 0.0 beyond the field can lie within the range; the crossing would then fall
        // behind its own inside corner, so it goes onto the field's edge instead.
        const bool beyondField = pos[to][axis] < 0 || pos[to][axis] >= n;
        if (beyondField && r < 0)
            return 0.5;
        return r;
    }
};

double triangle(double p, double q)
{
    return MarchingSquares2D::calculateSurface(p, q, 0);
}

double trapezoid(double p, double q)
{
    return MarchingSquares2D::calculateSurface(p, 1, q);
}

// The outside corner whose value decides the crossing level, by case; -1: the level is min.
constexpr int decidingCorner[16] = {-1, 0, 1, 0, 3, 2, -1, -1, 1, 0, -1, 3, 2, 2, 3, 1};

bool borderCase(int kind)
{
    switch (kind) {
    case 1: case 2: case 3: case 4: case 5: case 8: case 11: case 12: return true;
    default: return false;
    }
}

// Area in cell units and outline segments of one partial square whose smallest corner is (i, k).
double measure(int kind, const PartialSquare& s, int i, int k, QList<Segment>& segments)
{
    double p, q;
    switch (kind) {
    case 1:
        p = s.f(1, 0), q = s.f(1, 3);
        segments.append({double(i), k + p, i + q, double(k)});
        return triangle(p, q);
    case 2:
        p = s.f(3, 1), q = s.f(3, 2);
        segments.append({i + 1 - p, double(k), i + 1.0, k + q});
        return triangle(p, q);
    case 4:
        p = s.f(2, 3), q = s.f(2, 0);
        segments.append({i + 1.0, k + 1 - p, i + 1 - q, k + 1.0});
        return triangle(p, q);
    case 5:
        p = s.f(0, 2), q = s.f(0, 1);
        segments.append({i + p, k + 1.0, double(i), k + 1 - q});
        return triangle(p, q);
    case 3:
        p = s.f(1, 0), q = s.f(3, 2);
        segments.append({double(i), k + p, i + 1.0, k + q});
        return trapezoid(p, q);
    case 8:
        p = s.f(3, 1), q = s.f(2, 0);
        segments.append({i + 1 - p, double(k), i + 1 - q, k + 1.0});
        return trapezoid(p, q);
    case 11:
        p = s.f(2, 3), q = s.f(0, 1);
        segments.append({i + 1.0, k + 1 - p, double(i), k + 1 - q});
        return trapezoid(p, q);
    case 12:
        p = s.f(0, 2), q = s.f(1, 3);
        segments.append({i + p, k + 1.0, i + q, double(k)});
        return trapezoid(p, q);
    case 9:
        p = s.f(0, 1), q = s.f(0, 2);
        segments.append({double(i), k + 1 - p, i + q, k + 1.0});
        return 1 - triangle(p, q);
    case 13:
        p = s.f(2, 0), q = s.f(2, 3);
        segments.append({i + 1 - p, k + 1.0, i + 1.0, k + 1 - q});
        return 1 - triangle(p, q);
    case 14:
        p = s.f(3, 2), q = s.f(3, 1);
        segments.append({i + 1.0, k + p, i + 1 - q, double(k)});
        return 1 - triangle(p, q);
    case 15:
        p = s.f(1, 3), q = s.f(1, 0);
        segments.append({i + p, double(k), double(i), k + q});
        return 1 - triangle(p, q);
    case 6: {
        const double a = s.f(0, 1), b = s.f(0, 2), c = s.f(3, 2), d = s.f(3, 1);
        segments.append({double(i), k + 1 - a, i + b, k + 1.0});
        segments.append({i + 1.0, k + c, i + 1 - d, double(k)});
        return 1 - triangle(a, b) - triangle(c, d);
    }
    case 7: {
        const double a = s.f(1, 3), b = s.f(1, 0), c = s.f(2, 0), d = s.f(2, 3);
        segments.append({i + a, double(k), double(i), k + b});
        segments.append({i + 1 - c, k + 1.0, i + 1.0, k + 1 - d});
        return 1 - triangle(a, b) - triangle(c, d);
    }
    default:
        return 0;
    }
}

} // namespace

VisitedGrid::VisitedGrid(int nx, int ny, int nz)
    : nx(std::max(0, nx))
    , ny(std::max(0, ny))
    , nz(std::max(0, nz))
    , cells(size_t(this->nx) * size_t(this->ny) * size_t(this->nz), 0)
{
}

MarchingSquares2D::MarchingSquares2D(const MorphologyInput& input, double min, double max, bool discontinuous)
    : dataset(input.dataset)
    , stepOffset(input.stepOffset)
    , cells{std::max(0, input.cells[0]), std::max(0, input.cells[1]), std::max(0, input.cells[2])}
    , minValue(min)
    , maxValue(max)
    , discontinuous(discontinuous)
{
}

MarchingSquares2D::~MarchingSquares2D() = default;

std::function<bool(quint64 bytes)> MarchingSquares2D::allocationCheck;
std::function<bool()> MarchingSquares2D::growthCheck;

void MarchingSquares2D::process()
{
    // An exception leaving this thread would end the program.
    try {
        // The bound is read before every step, so steps added meanwhile are analysed too.
        for (int step = 0; step <= lastStep() && missingBytes == 0 && !outOfMemory && !stopped; ++step)
            calculateData2D(step);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    ownValues.reset();
    Q_EMIT finished();
}

quint64 MarchingSquares2D::stepBytes() const
{
    constexpr quint64 most = std::numeric_limits<quint64>::max();
    constexpr quint64 perCell = sizeof(unsigned char) + sizeof(float);
    quint64 count = 1;
    for (int axis = 0; axis < 3; ++axis) {
        const quint64 n = quint64(cells[axis]);
        if (n != 0 && count > most / n)
            return most;
        count *= n;
    }
    return count > most / perCell ? most : count * perCell;
}

void MarchingSquares2D::ValuesDeleter::operator()(float* values) const
{
    CacheElement::freeValues(values);
}

void MarchingSquares2D::checkGrowth()
{
    if (growthCheck && !growthCheck())
        throw std::bad_alloc();
}

float MarchingSquares2D::elementValue(CacheElement* element, int x, int y, int z)
{
    return element->getValue(x, y, z);
}

int MarchingSquares2D::lastStep() const
{
    return dataset ? dataset->getElementCount() - 1 : -1;
}

MarchingSquares2D::Plane MarchingSquares2D::planeOf(const int counts[3])
{
    Plane p;
    if (counts[1] == 1)
        p = {1, 0, 2};
    else if (counts[0] == 1)
        p = {0, 1, 2};
    else if (counts[2] == 1)
        p = {2, 0, 1};
    else
        p = {-1, 0, 2};
    return p;
}

bool MarchingSquares2D::onPlaneEdge(const int cell[3], const int counts[3]) const
{
    // Without a flat axis every face of the box is the edge.
    if (plane.flat < 0) {
        for (int axis = 0; axis < 3; ++axis)
            if (cell[axis] == 0 || cell[axis] == counts[axis] - 1)
                return true;
        return false;
    }
    for (int axis : {plane.first, plane.second})
        if (cell[axis] == 0 || cell[axis] == counts[axis] - 1)
            return true;
    return false;
}

void MarchingSquares2D::calculateData2D(int step)
{
    QMutexLocker locker(&stepMutex);
    stepSeeds = QList<Seed*>();
    currentSeed = nullptr;
    startPoint = nullptr;

    // Asked as for a step read on demand: whether a step may run does not depend on where the
    // cache keeps it. A size the address space cannot hold is refused before it is asked for.
    const quint64 needed = stepBytes();
    if (needed >= quint64(std::numeric_limits<std::ptrdiff_t>::max()) / 2
        || (allocationCheck && !allocationCheck(needed))) {
        missingBytes = needed;
        return;
    }

    CacheElement* element = dataset ? Cache::getElement(dataset, step + stepOffset) : nullptr;
    if (!element) {
        // An empty entry keeps entry s on step s.
        allVectorSeeds.append(stepSeeds);
        return;
    }

    const int counts[3] = {cells[0], cells[1], cells[2]};
    plane = planeOf(counts);
    const bool sameGrid =
        element->getGeoX() == counts[0] && element->getGeoY() == counts[1] && element->getGeoZ() == counts[2];
    VisitedGrid grid(0, 0, 0);
    try {
        grid = VisitedGrid(counts[0], counts[1], counts[2]);
        // The search reads each value many times and out of order; read value by value from the
        // file, each would seek.
        const qint64 count = qint64(counts[0]) * counts[1] * counts[2];
        if (!element->isInMemory() && sameGrid && needed > 0 && (!ownValues || ownCount != count)) {
            ownValues.reset();
            // Where the cache takes a step's memory: large ones on huge pages.
            ownValues.reset(CacheElement::allocateValues(count));
            ownCount = ownValues ? count : 0;
            if (!ownValues)
                throw std::bad_alloc();
        }
    } catch (const std::bad_alloc&) {
        missingBytes = needed;
        ownValues.reset();
        element->release();
        return;
    }
    try {
        stepValues = element->getData();
        if (!stepValues && sameGrid && ownValues && element->copyValues(ownValues.get()))
            stepValues = ownValues.get();
        stepGeo[0] = element->getGeoX();
        stepGeo[1] = element->getGeoY();
        stepGeo[2] = element->getGeoZ();
        stepElements = {element};

        for (int y = 0; y < counts[1]; ++y)
            for (int z = 0; z < counts[2]; ++z)
                for (int x = 0; x < counts[0]; ++x) {
                    if (grid.isTaken(x, y, z))
                        continue;
                    const double v = valueAt(element, x, y, z);
                    if (minValue <= v && v <= maxValue)
                        breitensucheFixed(stepElements, grid, x, y, z, minValue, maxValue, discontinuous, step);
                }

        sortAllSeeds();
        convert(element);
        allVectorSeeds.append(stepSeeds);
    } catch (const std::bad_alloc&) {
        // The step's regions are not in the result: they go, and the run stops with the step
        // given back to the cache.
        qDeleteAll(stepSeeds);
        stepSeeds.clear();
        currentSeed = nullptr;
        startPoint = nullptr;
        outOfMemory = true;
        ownValues.reset();
        ownCount = 0;
    }
    stepElements.clear();
    stepValues = nullptr;
    element->release();
}

void MarchingSquares2D::breitensucheFixed(QList<CacheElement*>& elements, VisitedGrid& grid, int x, int y, int z,
                                          double min, double max, bool discontinuous, int step)
{
    CacheElement* element = elements.first();
    const int counts[3] = {grid.count(0), grid.count(1), grid.count(2)};

    // Each record is owned by the step's list, the region's boundary list or the queue as soon as
    // it is made, so memory running out anywhere leaves nothing behind.
    std::unique_ptr<Seed> seed(new Seed);
    stepSeeds.append(seed.get());
    currentSeed = seed.release();
    checkGrowth();
    std::unique_ptr<Point> start(new Point(x, y, z));
    currentSeed->boundaryPoints.append(start.get());
    startPoint = start.release();
    startPoint->flag = true;

    std::deque<Point*> queue;
    queue.push_back(startPoint);
    grid.take(x, y, z);

    try {
        while (!queue.empty()) {
            Point* c = queue.front();
            const int cx = int(c->x), cy = int(c->y), cz = int(c->z);
            for (int dy = -1; dy <= 1; ++dy)
                for (int dz = -1; dz <= 1; ++dz)
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int n[3] = {cx + dx, cy + dy, cz + dz};
                        if (!grid.contains(n[0], n[1], n[2]))
                            continue;
                        const double v = valueAt(element, n[0], n[1], n[2]);
                        if (min <= v && v <= max) {
                            if (grid.isTaken(n[0], n[1], n[2]))
                                continue;
                            checkGrowth();
                            std::unique_ptr<Point> made(new Point(n[0], n[1], n[2]));
                            queue.push_back(made.get());
                            Point* found = made.release();
                            ++currentSeed->cellCount;
                            grid.take(n[0], n[1], n[2]);
                            if (onPlaneEdge(n, counts)) {
                                currentSeed->boundaryPoints.append(found);
                                found->flag = true;
                            }
                        } else if (v < min || v > max) {
                            // A non-number is neither inside nor outside.
                            if (!c->flag) {
                                currentSeed->boundaryPoints.append(c);
                                c->flag = true;
                            }
                        }
                    }
            queue.pop_front();
            // Flagged points are the region's boundary cells and stay with it.
            if (!c->flag)
                delete c;
        }
    } catch (...) {
        for (Point* p : queue)
            if (!p->flag)
                delete p;
        throw;
    }

    if (discontinuous)
        staircase(element, grid, min, max);
    else if (plane.flat >= 0)
        marchingSquares(step, min, max, true);
}

void MarchingSquares2D::staircase(CacheElement* element, const VisitedGrid& grid, double min, double max)
{
    if (plane.flat < 0)
        return;
    int edges[3] = {0, 0, 0};
    const QList<Point*>& cells = currentSeed->boundaryPoints;
    for (int i = cells.size() - 1; i >= 0; --i) {
        const int cell[3] = {int(cells[i]->x), int(cells[i]->y), int(cells[i]->z)};
        for (int axis : {plane.first, plane.second}) {
            // A face toward a neighbour along one axis is as long as the cell along the other.
            const int other = axis == plane.first ? plane.second : plane.first;
            for (int d : {-1, 1}) {
                int n[3] = {cell[0], cell[1], cell[2]};
                n[axis] += d;
                bool exposed = true;
                if (grid.contains(n[0], n[1], n[2])) {
                    const double v = valueAt(element, n[0], n[1], n[2]);
                    exposed = v < min || v > max;
                }
                if (exposed)
                    ++edges[other];
            }
        }
    }
    currentSeed->edgesX += edges[0];
    currentSeed->edgesY += edges[1];
    currentSeed->edgesZ += edges[2];
}

void MarchingSquares2D::sortAllSeeds()
{
    // Stable: regions of equal size keep their discovery order.
    std::stable_sort(stepSeeds.begin(), stepSeeds.end(),
                     [](const Seed* a, const Seed* b) { return a->cellCount > b->cellCount; });
}

void MarchingSquares2D::convert(CacheElement* element)
{
    if (plane.flat < 0)
        return;
    const float s[3] = {element->getScaleX(), element->getScaleY(), element->getScaleZ()};
    const float sa = s[plane.first], sb = s[plane.second];
    for (Seed* seed : qAsConst(stepSeeds)) {
        if (discontinuous) {
            const int edges[3] = {seed->edgesX, seed->edgesY, seed->edgesZ};
            seed->perimeter = double(float(edges[plane.first]) * sa * 10.0f + float(edges[plane.second]) * sb * 10.0f);
            seed->area = double(float(seed->cellCount) * sa * sb * 100.0f);
        } else {
            seed->area = seed->area * double(sa) * double(sb) * 100.0;
        }
    }
}

bool MarchingSquares2D::inPlane(CacheElement* element, int a, int b) const
{
    return a >= 0 && b >= 0 && a < geo(element, plane.first) && b < geo(element, plane.second);
}

double MarchingSquares2D::planeValue(CacheElement* element, int a, int b, int flatIndex) const
{
    if (!inPlane(element, a, b))
        return 0.0;
    int cell[3] = {0, 0, 0};
    cell[plane.first] = a;
    cell[plane.second] = b;
    cell[plane.flat] = flatIndex;
    return valueAt(element, cell[0], cell[1], cell[2]);
}

int MarchingSquares2D::evaluateSquare(square* sq, QList<CacheElement*>& elements, double min, double max,
                                      bool fixedBorder)
{
    Q_UNUSED(fixedBorder) // a corner beyond the field is outside in either case
    CacheElement* element = elements.first();
    int mask = 0;
    for (int j = 0; j < 4; ++j) {
        const Point& c = sq->corner[j];
        const int a = int(c.x), b = int(c.z);
        if (!inPlane(element, a, b))
            continue;
        const double v = planeValue(element, a, b, int(c.y));
        if (min <= v && v <= max)
            mask |= 1 << j;
    }
    return caseOfMask[mask];
}

double MarchingSquares2D::setIsoValue(double min, double max, double insideValue, double outsideValue)
{
    Q_UNUSED(insideValue)
    return outsideValue < min ? min : max;
}

double MarchingSquares2D::interpolation(double a, double b, double level)
{
    return (level - a) / (b - a);
}

double MarchingSquares2D::calculateSurface(double a, double h, double c)
{
    return std::fabs((a + c) * 0.5 * h);
}

void MarchingSquares2D::marchingSquares(int step, double min, double max, bool fixedBorder)
{
    Q_UNUSED(step) // the step's elements are the ones the search holds
    if (stepElements.isEmpty() || !currentSeed || plane.flat < 0)
        return;
    CacheElement* element = stepElements.first();
    const int na = geo(element, plane.first), nb = geo(element, plane.second);
    const double wa = double(scale(element, plane.first) * 10.0f);
    const double wb = double(scale(element, plane.second) * 10.0f);

    // Each partial square is measured once per region, whichever boundary cell reaches it.
    std::unordered_set<quint64> measured;
    QList<Segment> segments;
    for (const Point* cell : qAsConst(currentSeed->boundaryPoints)) {
        const int a = coordinate(*cell, plane.first), b = coordinate(*cell, plane.second);
        const int flatIndex = coordinate(*cell, plane.flat);
        const int smallest[4][2] = {{a - 1, b}, {a, b}, {a, b - 1}, {a - 1, b - 1}};
        for (const auto& s : smallest) {
            const int i = s[0], k = s[1];
            square sq;
            const int pos[4][2] = {{i, k + 1}, {i, k}, {i + 1, k + 1}, {i + 1, k}};
            for (int j = 0; j < 4; ++j)
                sq.corner[j] = Point(pos[j][0], flatIndex, pos[j][1]);
            const int kind = evaluateSquare(&sq, stepElements, min, max, fixedBorder);
            if (kind == 10) {
                currentSeed->area += 0.25;
                continue;
            }
            if (kind == 0)
                continue;
            if (!measured.insert((quint64(quint32(i)) << 32) | quint32(k)).second)
                continue;

            PartialSquare partial;
            for (int j = 0; j < 4; ++j) {
                partial.v[j] = planeValue(element, pos[j][0], pos[j][1], flatIndex);
                partial.pos[j][0] = pos[j][0];
                partial.pos[j][1] = pos[j][1];
                partial.inside[j] = inPlane(element, pos[j][0], pos[j][1]) && min <= partial.v[j] && partial.v[j] <= max;
            }
            partial.min = min;
            partial.max = max;
            const int decider = decidingCorner[kind];
            if (decider < 0) {
                partial.level = min;
            } else {
                int inside = 0;
                while (inside < 3 && !(min <= partial.v[inside] && partial.v[inside] <= max))
                    ++inside;
                partial.level = setIsoValue(min, max, partial.v[inside], partial.v[decider]);
            }
            partial.border = borderCase(kind);
            partial.na = na;
            partial.nb = nb;

            segments.clear();
            currentSeed->area += measure(kind, partial, i, k, segments);
            for (const Segment& g : qAsConst(segments)) {
                const double da = (g.x2 - g.x1) * wa, db = (g.z2 - g.z1) * wb;
                currentSeed->perimeter += std::sqrt(da * da + db * db);
            }
        }
    }
    // Cells off the boundary stand for the four quarter squares around them.
    currentSeed->area += currentSeed->cellCount - currentSeed->boundaryPoints.size();
}
