// Evaluation kernels of the window model: line scans, time series, region statistics and
// histograms. All of them evaluate the window formula under formulaLock.

#include "imagehandler.h"

#include "cacheelement.h"
#include "dataset.h"
#include "linescanhost.h"
#include "messagebox.h"

#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <numeric>
#include <vector>

namespace {
using Cell = std::array<int, 3>;

// The most entries a QList takes: its block, a header of four ints and a pointer's room an
// entry, stays below 2 GiB. Past that its growth fails inside Qt, which ends the program.
constexpr qint64 listCapacity =
    (std::numeric_limits<int>::max() - 4 * qint64(sizeof(int))) / qint64(sizeof(void*));

// Three-dimensional Bresenham walk; a tie between axes goes to x, then y. The cells are made as
// they are visited: a line over a grid from a file or a repeated volume may have more cells than
// memory holds. In 64 bits: twice a difference of such counts does not fit an int.
class LineWalk
{
public:
    LineWalk(int x1, int y1, int z1, int x2, int y2, int z2) : p{x1, y1, z1}, end{x2, y2, z2}
    {
        for (int i = 0; i < 3; ++i) {
            d[i] = 2 * std::abs(qint64(end[size_t(i)]) - p[size_t(i)]);
            step[i] = end[size_t(i)] > p[size_t(i)] ? 1 : (end[size_t(i)] < p[size_t(i)] ? -1 : 0);
        }
        m = d[0] >= d[1] && d[0] >= d[2] ? 0 : (d[1] >= d[2] ? 1 : 2);
        o1 = (m + 1) % 3;
        o2 = (m + 2) % 3;
        e1 = d[o1] - (d[m] >> 1);
        e2 = d[o2] - (d[m] >> 1);
    }

    // The cells of the line, both ends included.
    qint64 length() const { return d[m] / 2 + 1; }
    const Cell& cell() const { return p; }
    // On to the next cell; false at the end.
    bool next()
    {
        if (p[size_t(m)] == end[size_t(m)])
            return false;
        if (e1 >= 0) {
            p[size_t(o1)] += step[o1];
            e1 -= d[m];
        }
        if (e2 >= 0) {
            p[size_t(o2)] += step[o2];
            e2 -= d[m];
        }
        e1 += d[o1];
        e2 += d[o2];
        p[size_t(m)] += step[m];
        return true;
    }

private:
    Cell p;
    Cell end;
    qint64 d[3];
    int step[3];
    int m, o1, o2;
    qint64 e1, e2;
};

// Cells of a line worked out together from a step read on demand: a line against the file's order then
// goes back once a stretch rather than once a cell.
constexpr qint64 lineStretch = 1 << 16;

bool anyOnDemand(const QList<CacheElement*>& elements)
{
    return std::any_of(elements.begin(), elements.end(), [](CacheElement* e) { return !e->isInMemory(); });
}

// Hands each cell of the walk with its value to use, which returns false to stop. values(cells, count, out)
// works out up to stretch cells (x, y and z each) at a time.
template <typename Values, typename Use>
void walkValues(LineWalk walk, qint64 stretch, const Values& values, const Use& use)
{
    std::vector<int> cells;
    std::vector<float> got;
    for (bool more = true; more;) {
        cells.clear();
        do {
            const Cell& c = walk.cell();
            cells.insert(cells.end(), c.begin(), c.end());
            more = walk.next();
        } while (more && qint64(cells.size()) < 3 * stretch);
        const qint64 count = qint64(cells.size()) / 3;
        got.resize(size_t(count));
        values(cells.data(), count, got.data());
        for (qint64 i = 0; i < count; ++i) {
            const Cell c = {cells[size_t(3 * i)], cells[size_t(3 * i + 1)], cells[size_t(3 * i + 2)]};
            if (!use(c, got[size_t(i)]))
                return;
        }
    }
}

// Two entries more to a list that may already hold as many as it can: a lack of memory as any other,
// before the list's own growth fails inside Qt, which ends the program.
void appendPair(QList<double>* out, double a, double b)
{
    if (out->size() > listCapacity - 2)
        throw std::bad_alloc();
    out->append(a);
    out->append(b);
}

// Distance in micrometres from the start; cell sizes are held in centimetres.
double distance(const Cell& c, const Cell& start, const CacheElement* first)
{
    const double dx = (c[0] - start[0]) * double(first->getScaleX()) * 1e4;
    const double dy = (c[1] - start[1]) * double(first->getScaleY()) * 1e4;
    const double dz = (c[2] - start[2]) * double(first->getScaleZ()) * 1e4;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

bool excludeValue(const QString* text, double* value)
{
    if (!text || text->isEmpty())
        return false;
    *value = text->toDouble(); // 0 when it is no number
    return true;
}

struct RowSums
{
    qint64 removed;
    double total;
    float lowest;
    float highest;
};

// One row of values added up, cell by cell in order; a value within 1e-5 of *exclude (when
// given) is counted as removed instead. The row's own double sum keeps the rounding of a
// plane of millions of cells far below the last digit shown. Not inlined: in the caller's
// loop nest the compiler keeps the bounds in memory, which makes each cell wait for the last.
Q_NEVER_INLINE RowSums sumRow(const float* line, qint64 step, int from, int to, const double* exclude, float lowest,
                              float highest)
{
    const double tolerance = double(1e-5f);
    qint64 removed = 0;
    double total = 0;
    for (int a = from; a < to; ++a) {
        const float v = line[a * step];
        if (exclude && std::fabs(double(v) - *exclude) <= tolerance) {
            ++removed;
            continue;
        }
        total += double(v);
        // Two independent selects; NaN never replaces a bound.
        const float up = v > highest ? v : highest;
        const float down = v < lowest ? v : lowest;
        highest = up;
        lowest = down;
    }
    return {removed, total, lowest, highest};
}

// The sum of a row's squared distances from the mean.
Q_NEVER_INLINE double squareRow(const float* line, qint64 step, int from, int to, const double* exclude,
                                double mean)
{
    const double tolerance = double(1e-5f);
    double squares = 0;
    for (int a = from; a < to; ++a) {
        const float v = line[a * step];
        if (exclude && std::fabs(double(v) - *exclude) <= tolerance)
            continue;
        const double d = double(v) - mean;
        squares += d * d;
    }
    return squares;
}
} // namespace

// ---- Line scans and time series ----

LinescanWidget* ImageHandler::showLineScan(QPointF from, QPointF to, int mode, ImageWidget* window,
                                           LinescanWidget* target, int step1, int step2)
{
    return showLineScanCells(planeCellAt(from), planeCellAt(to), mode, window, target, step1, step2);
}

LinescanWidget* ImageHandler::showLineScanCells(QPoint from, QPoint to, int mode, ImageWidget* window,
                                                LinescanWidget* target, int step1, int step2)
{
    int start[3], end[3];
    planeCellCoordinates(from, start, false);
    planeCellCoordinates(to, end, false);
    if (step1 == -1)
        step1 = timestep;
    if (step2 == -1)
        step2 = 0;
    const int lo = std::min(step1, step2), hi = std::max(step1, step2);
    for (int axis = 0; axis < 3; ++axis) {
        if (start[axis] < 0 || end[axis] < 0) {
            KVMessagebox::warning(QStringLiteral("Invalid coordinates"),
                                  QStringLiteral("Generating the linescan was impossible because at least one "
                                                 "coordinate lay outside of the dataset."));
            return target;
        }
    }
    LineScanHost* host = LineScanHost::instance();
    if (!host)
        return target;
    if (!target)
        target = host->createWindow(mode);
    host->addCurve(target, getDataset(), mode == 0 ? hi : lo, hi, start[0], start[1], start[2], end[0], end[1], end[2],
                   this, window);
    return target;
}

QList<double> ImageHandler::scanSteps(
    int step1, int step2, const std::function<void(int, const QList<CacheElement*>&, QList<double>*)>& perStep,
    bool* unread)
{
    QList<double> result;
    bool failed = false;
    {
        Locker locker(&formulaLock);
        const int lo = std::min(step1, step2), hi = std::max(step1, step2);
        for (int s = lo; s <= hi; ++s) {
            QList<CacheElement*> elements = fetchElements(s);
            const auto hold = qScopeGuard([&elements] { releaseElements(elements); });
            if (elements.isEmpty()) {
                failed = true;
                break;
            }
            bindTime(s);
            const int before = result.size();
            perStep(s, elements, &result);
            // A value its file did not give is no sample: NaN for want of one is not the step's.
            if (anyReadFailed(elements)) {
                result.erase(result.begin() + before, result.end());
                failed = true;
                break;
            }
        }
    }
    if (unread)
        *unread = failed;
    if (failed)
        KVMessagebox::post(MessageSink::Warning, QStringLiteral("Linescan generation impossible"),
                           QStringLiteral("A dataset element is invalid an cannot be accessed for linescan generation."));
    return result;
}

QList<double> ImageHandler::getScanLine(int x1, int y1, int z1, int x2, int y2, int z2, int step, bool* unread)
{
    // Two samples a cell: a longer line is refused before its cells are walked.
    if (LineWalk(x1, y1, z1, x2, y2, z2).length() > listCapacity / 2)
        throw std::bad_alloc();
    return scanSteps(step, step, [&](int, const QList<CacheElement*>& elements, QList<double>* out) {
        const LineWalk walk(x1, y1, z1, x2, y2, z2);
        const Cell start = walk.cell();
        walkValues(
            walk, anyOnDemand(elements) ? lineStretch : 1,
            [&](const int* cells, qint64 count, float* values) { mirroredValues(elements, cells, count, values); },
            [&](const Cell& c, float v) {
                out->append(distance(c, start, elements.first()));
                out->append(double(v));
                return true;
            });
    }, unread);
}

QList<double> ImageHandler::getScanPoint(int x, int y, int z, int step1, int step2, bool* unread)
{
    const QList<float> times = getDataset()->getElementTimes();
    return scanSteps(step1, step2, [&](int s, const QList<CacheElement*>& elements, QList<double>* out) {
        appendPair(out, double(times.value(s)), double(getMirroredValue(x, y, z, elements)));
    }, unread);
}

QList<double> ImageHandler::getScanValue(int x1, int y1, int z1, int x2, int y2, int z2, int step1, int step2,
                                         float value, bool* unread)
{
    const QList<float> times = getDataset()->getElementTimes();
    return scanSteps(step1, step2, [&](int s, const QList<CacheElement*>& elements, QList<double>* out) {
        const LineWalk walk(x1, y1, z1, x2, y2, z2);
        const Cell start = walk.cell();
        float previous = 0;
        double previousDistance = 0;
        bool first = true;
        const auto values = [&](const int* cells, qint64 count, float* got) {
            mirroredValues(elements, cells, count, got);
        };
        walkValues(walk, anyOnDemand(elements) ? lineStretch : 1, values, [&](const Cell& c, float v) {
            const double d = distance(c, start, elements.first());
            if (first) {
                previous = v;
                previousDistance = d;
                first = false;
            }
            if ((previous <= value && value <= v) || (v <= value && value <= previous)) {
                const double toPrevious = std::fabs(double(value) - double(previous));
                const double toCurrent = std::fabs(double(value) - double(v));
                const double weight = toPrevious + toCurrent;
                appendPair(out, double(times.value(s)),
                           weight > 0 ? (d * toPrevious + previousDistance * toCurrent) / weight : d);
                return false;
            }
            previous = v;
            previousDistance = d;
            return true;
        });
    }, unread);
}

QList<double> ImageHandler::getScanNonZeros(int x1, int y1, int z1, int x2, int y2, int z2, int step1, int step2,
                                            bool* unread)
{
    const QList<float> times = getDataset()->getElementTimes();
    return scanSteps(step1, step2, [&](int s, const QList<CacheElement*>& elements, QList<double>* out) {
        walkValues(
            LineWalk(x1, y1, z1, x2, y2, z2), anyOnDemand(elements) ? lineStretch : 1,
            [&](const int* cells, qint64 count, float* values) { mirroredValues(elements, cells, count, values); },
            [&](const Cell&, float v) {
                if (v != 0) // true for NaN as well
                    appendPair(out, double(times.value(s)), double(v));
                return true;
            });
    }, unread);
}

// ---- Region statistics and histogram ----

void ImageHandler::regionRange(bool visibleRegion, int* a0, int* a1, int* b0, int* b1) const
{
    const int extentA = dims[horizontalAxis()], extentB = dims[verticalAxis()];
    if (!visibleRegion) {
        *a0 = 0;
        *a1 = extentA;
        *b0 = 0;
        *b1 = extentB;
        return;
    }
    *a0 = std::max(0, displayedRegion.left());
    *a1 = std::min(displayedRegion.right() + 1, extentA);
    *b0 = std::max(0, displayedRegion.top());
    *b1 = std::min(displayedRegion.bottom() + 1, extentB);
    // A region that lies wholly in a repeated copy holds no cell of the dataset.
    *a1 = std::max(*a1, *a0);
    *b1 = std::max(*b1, *b0);
}

namespace {
std::vector<quint64> valuesRead(const QList<CacheElement*>& elements)
{
    std::vector<quint64> counts;
    for (const CacheElement* e : elements)
        counts.push_back(e->valuesRead());
    return counts;
}

// A step read on demand of which one file gave none of the values asked is a step that cannot be read.
bool gaveNothing(const QList<CacheElement*>& elements, const std::vector<quint64>& before)
{
    for (int i = 0; i < elements.size(); ++i) {
        if (elements.at(i)->readFailed() && elements.at(i)->valuesRead() == before[size_t(i)])
            return true;
    }
    return false;
}
} // namespace

bool ImageHandler::getStatistics(bool visibleRegion, int firstStep, int lastStep, qint64* cells, float* minimum,
                                 float* maximum, double* mean, double* sum, double* variance, double* deviation,
                                 const QString* exclude, bool allPlanes, QList<int>* unread)
{
    if (unread)
        unread->clear();
    Locker locker(&formulaLock);
    int a0, a1, b0, b1;
    regionRange(visibleRegion, &a0, &a1, &b0, &b1);
    const int lo = std::min(firstStep, lastStep), hi = std::max(firstStep, lastStep);
    const int planeFrom = allPlanes ? 0 : depth;
    const int planeTo = allPlanes ? dims[constDimension] : depth + 1;
    // A range of steps pools the cells of all its readable steps.
    const qint64 stepCells = qint64(a1 - a0) * (b1 - b0) * (planeTo - planeFrom);
    QList<int> skipped;
    double e = 0;
    const bool excluding = excludeValue(exclude, &e);
    const double tolerance = double(1e-5f);
    const int hAxis = horizontalAxis(), vAxis = verticalAxis();

    // What the passes gather.
    struct Accumulator
    {
        qint64 removed = 0;
        double total = 0;
        float lowest = FLT_MAX;
        float highest = -FLT_MAX;
        double squares = 0;
    };

    // Calls use(accumulator, v) for each cell of the step's region, in plane, row, cell order;
    // useLine(accumulator, line, stride, from, to) takes a row of stored values at once.
    auto forEachValue = [&](const QList<CacheElement*>& elements, Accumulator& acc, auto use, auto useLine) {
        // The formula a is the own dataset's stored value: read straight from memory.
        const CacheElement* first = elements.first();
        const float* raw = plainOperand == 0 && first->getData() && first->getGeoX() == dims[0]
                && first->getGeoY() == dims[1] && first->getGeoZ() == dims[2]
            ? first->getData()
            : nullptr;
        const qint64 stride[3] = {1, qint64(dims[0]), qint64(dims[0]) * dims[1]};
        // Planes across the file's slowest axis each go back to the start of a step read on demand: a
        // band of planes is worked out first, in the file's order.
        const qint64 planeCells = qint64(a1 - a0) * (b1 - b0);
        const bool onDemand = std::any_of(elements.begin(), elements.end(), [](CacheElement* e) {
            return !e->isInMemory();
        });
        const qint64 band = !raw && onDemand && constDimension != 2 && planeCells > 0
            ? std::min<qint64>(planeTo - planeFrom, readAheadCells() / planeCells)
            : 0;
        std::vector<float> values;
        std::vector<int> axes[3];
        qint64 boxStride[3] = {0, 0, 0};
        int c[3];
        for (int plane = planeFrom; plane < planeTo; ++plane) {
            if (band > 1 && (plane - planeFrom) % band == 0) {
                const int last = int(std::min<qint64>(planeTo, plane + band));
                auto span = [](int from, int to) {
                    std::vector<int> cells(size_t(to - from));
                    std::iota(cells.begin(), cells.end(), from);
                    return cells;
                };
                axes[constDimension] = span(plane, last);
                axes[vAxis] = span(b0, b1);
                axes[hAxis] = span(a0, a1);
                boxStride[0] = 1;
                boxStride[1] = qint64(axes[0].size());
                boxStride[2] = boxStride[1] * qint64(axes[1].size());
                values.resize(size_t(boxStride[2] * qint64(axes[2].size())));
                evaluateBox(elements, axes, values.data());
            }
            c[constDimension] = plane;
            for (int b = b0; b < b1; ++b) {
                c[vAxis] = b;
                if (raw) {
                    useLine(acc, raw + plane * stride[constDimension] + b * stride[vAxis], stride[hAxis], a0, a1);
                    continue;
                }
                for (int a = a0; a < a1; ++a) {
                    c[hAxis] = a;
                    if (band > 1) {
                        qint64 index = 0;
                        for (int axis = 0; axis < 3; ++axis)
                            index += (c[axis] - axes[axis].front()) * boxStride[axis];
                        use(acc, values[size_t(index)]);
                        continue;
                    }
                    fillValues(&elements, c[0], c[1], c[2]);
                    const float v = float(evaluate());
                    use(acc, v);
                }
            }
        }
    };

    Accumulator acc;

    QList<CacheElement*> held; // a single step is fetched once for both passes
    const auto holdHeld = qScopeGuard([&held] { releaseElements(held); });
    for (int s = lo; s <= hi; ++s) {
        QList<CacheElement*> elements = fetchElements(s);
        const auto hold = qScopeGuard([&elements] { releaseElements(elements); });
        if (elements.isEmpty()) {
            if (!unread)
                return false;
            skipped.append(s);
            continue;
        }
        bindTime(s);
        const std::vector<quint64> readBefore = valuesRead(elements);
        const Accumulator before = acc;
        forEachValue(
            elements, acc,
            [&](Accumulator& r, float v) {
                if (excluding && std::fabs(double(v) - e) <= tolerance) {
                    ++r.removed;
                    return;
                }
                r.total += double(v);
                r.highest = std::max(r.highest, v);
                r.lowest = std::min(r.lowest, v);
            },
            [&](Accumulator& r, const float* line, qint64 step, int from, int to) {
                const RowSums row = sumRow(line, step, from, to, excluding ? &e : nullptr, r.lowest, r.highest);
                r.removed += row.removed;
                r.total += row.total;
                r.lowest = row.lowest;
                r.highest = row.highest;
            });
        if (gaveNothing(elements, readBefore)) {
            acc = before;
            releaseElements(elements);
            if (!unread)
                return false;
            skipped.append(s);
            continue;
        }
        if (lo == hi)
            std::swap(held, elements);
        else
            releaseElements(elements);
    }

    const int readable = hi - lo + 1 - int(skipped.size());
    if (readable == 0) {
        *unread = skipped;
        return false;
    }
    const qint64 kept = stepCells * readable - acc.removed;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double average = kept != 0 ? acc.total / double(kept) : nan;
    for (int s = lo; s <= hi; ++s) {
        if (skipped.contains(s))
            continue;
        QList<CacheElement*> elements = held.isEmpty() ? fetchElements(s) : held;
        held.clear();
        const auto hold = qScopeGuard([&elements] { releaseElements(elements); });
        if (elements.isEmpty()) {
            // Read in the first pass, gone in the second: the sums no longer match.
            if (unread)
                *unread = skipped;
            return false;
        }
        bindTime(s);
        forEachValue(
            elements, acc,
            [&](Accumulator& r, float v) {
                if (excluding && std::fabs(double(v) - e) <= tolerance)
                    return;
                const double d = double(v) - average;
                r.squares += d * d;
            },
            [&](Accumulator& r, const float* line, qint64 step, int from, int to) {
                r.squares += squareRow(line, step, from, to, excluding ? &e : nullptr, average);
            });
        releaseElements(elements);
    }
    if (unread)
        *unread = skipped;
    *cells = kept;
    *sum = acc.total;
    *minimum = acc.lowest;
    *maximum = acc.highest;
    *mean = average;
    // Rounding must not make a variance negative; NaN stays NaN.
    const double spread = kept != 0 ? acc.squares / double(kept) : nan;
    *variance = spread < 0 ? 0.0 : spread;
    *deviation = std::sqrt(*variance);
    return true;
}

void ImageHandler::getHistogramCount(bool visibleRegion, int step, int, const QList<double>& edges, double* counts,
                                     const QString* exclude)
{
    // Fewer than two edges make no bin to count into.
    const int bins = edges.size() - 1;
    if (bins < 1)
        return;
    Locker locker(&formulaLock);
    int a0, a1, b0, b1;
    regionRange(visibleRegion, &a0, &a1, &b0, &b1);
    double e = 0;
    const bool excluding = excludeValue(exclude, &e);
    QList<CacheElement*> elements = fetchElements(step);
    const auto hold = qScopeGuard([&elements] { releaseElements(elements); });
    if (elements.isEmpty())
        return;
    const int hAxis = horizontalAxis(), vAxis = verticalAxis();
    int c[3];
    c[constDimension] = depth;
    for (int b = b0; b < b1; ++b) {
        c[vAxis] = b;
        for (int a = a0; a < a1; ++a) {
            c[hAxis] = a;
            fillValues(&elements, c[0], c[1], c[2]);
            const double v = double(float(evaluate()));
            if (excluding && v == e)
                continue;
            for (int j = 0; j < bins; ++j) {
                if (j == bins - 1 || (edges[j] <= v && v < edges[j + 1])) {
                    counts[j] += 1.0;
                    break;
                }
            }
        }
    }
    releaseElements(elements);
}
