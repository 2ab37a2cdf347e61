// ImageHandler: the value cache of the shown plane, its colour range and the values under a pixel.

#include "imagehandlerprivate.h"

#include "cacheelement.h"
#include "dataset.h"
#include "formulaprogram.h"
#include "messagebox.h"
#include "parallelslices.h"
#include "valuebounds.h"

#include <muParser.h>
#include <omp.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace {
// The cells that image columns or rows show, each with the span cells after it that a pixel covers.
struct ShownCells
{
    std::vector<int> cells;   // ascending and distinct, every cell of a span included
    std::vector<int> firstAt; // per column or row: where its first cell lies in cells, -1 for none
    std::vector<char> shown;  // per entry of cells: the first cell of some column or row
};

// Columns or rows from .. to - 1 of indices (negative: none shown).
ShownCells shownCells(const std::vector<int>& indices, int from, int to, int span)
{
    ShownCells out;
    std::vector<int> firsts;
    for (int i = from; i < to; ++i) {
        if (indices[size_t(i)] >= 0)
            firsts.push_back(indices[size_t(i)]);
    }
    std::sort(firsts.begin(), firsts.end());
    firsts.erase(std::unique(firsts.begin(), firsts.end()), firsts.end());
    for (const int first : firsts) {
        // Spans are equally long, so one overlaps only the one before.
        const qint64 start = out.cells.empty() ? first : std::max<qint64>(first, qint64(out.cells.back()) + 1);
        for (qint64 c = start; c <= qint64(first) + span; ++c)
            out.cells.push_back(int(c));
    }
    out.shown.assign(out.cells.size(), 0);
    out.firstAt.assign(size_t(std::max(0, to - from)), -1);
    for (int i = from; i < to; ++i) {
        const int index = indices[size_t(i)];
        if (index < 0)
            continue;
        const size_t slot = size_t(std::lower_bound(out.cells.begin(), out.cells.end(), index) - out.cells.begin());
        out.firstAt[size_t(i - from)] = int(slot);
        out.shown[slot] = 1;
    }
    return out;
}
} // namespace

// A parser whose variables are arrays of `block` values each: the operands first, then t, x, y and z.
struct ImageHandler::BulkEvaluator
{
    static constexpr int block = 4096;
    mu::Parser parser;
    std::vector<double> values;
    double results[block];
    float* targets[block];
    bool broken = false;
    // The same formula as loops, when it is arithmetic alone.
    FormulaProgram program;
    long long evaluations = 0;
    bool failed = false;

    // Evaluates the first n entries into their targets. Variables past the operands hold what a single
    // evaluation would see in `constants`: the bound time and whatever the value-by-value path left.
    void run(int n, int operands, int variables, const double* constants)
    {
        if (n <= 0)
            return;
        evaluations += n;
        for (int m = operands; m < variables; ++m)
            std::fill_n(values.begin() + qint64(m) * block, n, constants[m]);
        bool ok = !broken;
        if (ok) {
            // The library would spread each block over a team of its own; this thread is one slice already.
            const int threads = omp_get_max_threads();
            omp_set_num_threads(1);
            try {
                parser.Eval(results, n);
            } catch (const mu::Parser::exception_type&) {
                ok = false;
            }
            omp_set_num_threads(threads);
        }
        if (!ok) {
            failed = true;
            std::fill_n(results, n, std::numeric_limits<double>::quiet_NaN());
        }
        for (int i = 0; i < n; ++i)
            *targets[i] = float(results[i]);
    }
};

void ImageHandler::BulkEvaluatorDeleter::operator()(BulkEvaluator* evaluator) const
{
    delete evaluator;
}

// ---- Value cache ----

void ImageHandler::resetCache()
{
    invalidate();
    isolineCache.clear();
}

void ImageHandler::invalidate()
{
    // Counted first: a render that has read the settings then never marks its cache valid.
    ++cacheGeneration;
    cacheValid = false;
}

void ImageHandler::takeSettings(RenderSettings* out)
{
    bool stale;
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        out->generation = cacheGeneration.load();
        out->colorMap = colorMap;
        out->colorMapStops = colorMapStops;
        out->colorMapVersion = colorMapVersion;
        out->timestepMod = timestepMod;
        out->vectorX = vectorX;
        out->vectorZ = vectorZ;
        if (vectorX)
            vectorX->reserve();
        if (vectorZ)
            vectorZ->reserve();
        out->vectorFixMin = vectorFixMin;
        out->vectorFixMax = vectorFixMax;
        out->vectorMin = vectorMin;
        out->vectorMax = vectorMax;
        out->isolines = isolines;
        out->isolineColors = isolineColors;
        out->isolineWidth = isolineWidth;
        out->isolineHide = isolineHide;
        out->isolineAlpha = isolineAlpha;
        out->fixMin = fixMin;
        out->fixMax = fixMax;
        // A single fixed end may lie beyond the other end: the render uses the ordered range.
        out->rangeMin = rangeMin;
        out->rangeMax = rangeMax;
        orderRange(out->rangeMin, out->rangeMax);
        out->rangeMode = rangeMode;
        stale = isolinesStale;
        isolinesStale = false;
    }
    if (stale) {
        isolineCache.clear();
        isolineCacheRegion.clear();
    }
}

bool ImageHandler::fillCache()
{
    RenderSettings settings;
    takeSettings(&settings);
    return fillCache(settings);
}

bool ImageHandler::fillCache(RenderSettings& settings)
{
    if (cacheValid)
        return true;
    Locker locker(&formulaLock);
    // Operands and vector components in one request: a step read on demand admits one
    // user at a time, so a component that is also an operand must not be asked for again.
    StepElements step;
    if (!fetchStep(timestep, settings.timestepMod, settings.vectorX, settings.vectorZ, false, &step))
        return false;
    fillPixels(settings, step);
    if (evaluationFailed)
        return false;
    computeRange(settings, step);
    step.release();
    const bool ok = !evaluationFailed;
    cacheValid = ok;
    // Settings changed during this render: its values are shown once, then made anew.
    if (cacheGeneration.load() != settings.generation)
        cacheValid = false;
    return ok;
}

void ImageHandler::fillPixels(RenderSettings& settings, StepElements& step)
{
    const QList<CacheElement*>& elements = step.operands;
    evaluationFailed = false;

    const int iw = imageSize.width(), ih = imageSize.height();
    const qint64 pixels = qint64(std::max(0, iw)) * std::max(0, ih);
    if (pixels > valueCacheSize)
        reallocateCache(pixels);

    // Vector set-up.
    const int g = std::max(1, int(std::floor(vectorGrid * exportRatio)));
    CacheElement* vx = step.vx;
    CacheElement* vz = step.vz;
    std::unique_ptr<int[]> counts;
    vectorValuesX.reset();
    vectorValuesZ.reset();
    if (settings.vectorX || settings.vectorZ) {
        if ((vx || vz) && pixels > 0) {
            vectorCols = (iw + g - 1) / g;
            vectorRows = (ih + g - 1) / g;
            const qint64 entries = vectorClassic ? qint64(vectorCols) * vectorRows : pixels;
            vectorValuesX.reset(new float[size_t(entries)]());
            vectorValuesZ.reset(new float[size_t(entries)]());
            if (vectorClassic)
                counts.reset(new int[size_t(2 * entries)]());
        }
    }
    bindTime(timestep);

    // Pixel columns and rows map to cells independently.
    const int hAxis = horizontalAxis(), vAxis = verticalAxis();
    columnCells.assign(size_t(std::max(0, iw)), -1);
    rowCells.assign(size_t(std::max(0, ih)), -1);
    for (int c = 0; c < iw; ++c) {
        const int h = unfoldedColumn(c, iw);
        columnCells[size_t(c)] = h >= 0 && h < repeatedDims[hAxis] ? foldIndex(h, hAxis) : -1;
    }
    for (int r = 0; r < ih; ++r) {
        const int v = unfoldedRow(r, ih);
        rowCells[size_t(r)] = v >= 0 && v < repeatedDims[vAxis] ? foldIndex(v, vAxis) : -1;
    }
    const bool depthInside = depth >= 0 && depth < dims[constDimension];

    const bool vectorFixMax = settings.vectorFixMax, vectorFixMin = settings.vectorFixMin;
    float& vectorMax = settings.vectorMax;
    float& vectorMin = settings.vectorMin;
    if (!noImage && depthInside) {
        float squaredMax = vectorFixMax ? vectorMax * vectorMax : 0.0f;
        if (!vectorFixMax)
            vectorMax = 0;
        const float squaredMin = vectorFixMin ? vectorMin * vectorMin : 0.0f;
        if (!vectorFixMin)
            vectorMin = 0;
        // A pixel covers its own cell at least, also where a zoom beyond the grid turns the region inside out.
        const int hc = subpixelRender && iw > 0 ? std::max(0, displayedRegion.width() / iw) : 0;
        const int vc = subpixelRender && ih > 0 ? std::max(0, displayedRegion.height() / ih) : 0;
        CacheElement* first = elements.first();
        const float* direct = first->getData();
        const bool plain = plainOperand == 0 && !usesCoordinates && direct && hc == 0 && vc == 0 && !vectorValuesX;
        // Operands held in memory on the same grid, read cell by cell: no per-value calls.
        std::vector<const float*> operands;
        if (operationCell && !usesCoordinates) {
            for (CacheElement* e : qAsConst(elements)) {
                if (!e->getData() || e->getGeoX() != first->getGeoX() || e->getGeoY() != first->getGeoY()
                    || e->getGeoZ() != first->getGeoZ()) {
                    operands.clear();
                    break;
                }
                operands.push_back(e->getData());
            }
            if (int(operands.size()) > formulaValueCount)
                operands.resize(size_t(formulaValueCount));
        }
        const qint64 nx = first->getGeoX(), ny = first->getGeoY();
        int cell[3];
        cell[constDimension] = depth;
        float* cache = valueCache.get();
        // The window's own dataset as formula: read the step's memory, no parser needed.
        std::vector<qint64> columnOffsets;
        if (plain) {
            const qint64 strides[3] = {1, nx, nx * ny};
            columnOffsets.resize(size_t(iw));
            for (int c = 0; c < iw; ++c) {
                const int hIndex = columnCells[size_t(c)];
                columnOffsets[size_t(c)] = hIndex < 0 ? -1 : hIndex * strides[hAxis];
            }
            const qint64 depthOffset = qint64(depth) * strides[constDimension];
            // Columns one cell apart each in order, as an unzoomed plane along x shows them: a row is one copy.
            bool oneRun = iw > 0 && strides[hAxis] == 1;
            for (int c = 0; c < iw && oneRun; ++c)
                oneRun = columnOffsets[size_t(c)] == columnOffsets[0] + c && columnOffsets[0] >= 0;
            for (int r = ih - 1; r >= 0; --r) {
                const int vIndex = rowCells[size_t(r)];
                if (vIndex < 0)
                    continue;
                const float* source = direct + depthOffset + vIndex * strides[vAxis];
                float* row = cache + qint64(r) * iw;
                if (oneRun) {
                    std::memcpy(row, source + columnOffsets[0], size_t(iw) * sizeof(float));
                } else {
                    for (int c = 0; c < iw; ++c) {
                        const qint64 offset = columnOffsets[size_t(c)];
                        if (offset >= 0)
                            row[c] = source[offset];
                    }
                }
                evaluationCount += iw;
            }
        }
        // Operands in memory and a formula of them alone: evaluated in blocks rather than value by value.
        const bool bulk = !plain && hc == 0 && vc == 0 && !operands.empty() && !vectorValuesX && plainOperand < 0;
        if (bulk) {
            const qint64 strides[3] = {1, nx, nx * ny};
            const qint64 depthOffset = qint64(depth) * strides[constDimension];
            const int count = int(operands.size());
            const int variables = formulaValueCount + 4;
            const qint64 rowsPerSlice = std::max(1, 65536 / std::max(1, iw));
            prepareBulkEvaluators(parallelSliceCount(ih, rowsPerSlice));
            const double* constants = formulaValues.get();
            // The shown columns and where each reads in a row of the step.
            std::vector<int> shownColumns;
            std::vector<qint64> shownOffsets;
            for (int c = 0; c < iw; ++c) {
                const int hIndex = columnCells[size_t(c)];
                if (hIndex >= 0) {
                    shownColumns.push_back(c);
                    shownOffsets.push_back(hIndex * strides[hAxis]);
                }
            }
            const int shown = int(shownColumns.size());
            // An unzoomed plane along x: each row reads and writes one stretch, which loops vectorise.
            bool stretch = shown == iw;
            for (int j = 0; j < shown && stretch; ++j)
                stretch = shownOffsets[size_t(j)] == shownOffsets[0] + j;
            parallelSlices(ih, rowsPerSlice, [&](int slice, qint64 from, qint64 to) {
                BulkEvaluator& e = *bulkEvaluators[size_t(slice)];
                if (e.program.ready()) {
                    FormulaProgram& program = e.program;
                    for (int m = count; m < variables; ++m) {
                        if (program.reads(m))
                            program.setConstant(m, constants[m]);
                    }
                    for (qint64 r = from; r < to; ++r) {
                        const int vIndex = rowCells[size_t(r)];
                        if (vIndex < 0)
                            continue;
                        const qint64 rowOffset = depthOffset + vIndex * strides[vAxis];
                        float* row = cache + r * iw;
                        for (int j = 0; j < shown; j += FormulaProgram::run) {
                            const int n = std::min(FormulaProgram::run, shown - j);
                            const qint64* offsets = shownOffsets.data() + j;
                            for (int m = 0; m < count; ++m) {
                                if (!program.reads(m))
                                    continue;
                                double* in = program.input(m);
                                const float* source = operands[size_t(m)] + rowOffset;
                                if (stretch) {
                                    source += offsets[0];
                                    for (int i = 0; i < n; ++i)
                                        in[i] = double(source[i]);
                                } else {
                                    for (int i = 0; i < n; ++i)
                                        in[i] = double(source[offsets[i]]);
                                }
                            }
                            const double* result = program.evaluate(n);
                            if (stretch) {
                                for (int i = 0; i < n; ++i)
                                    row[j + i] = float(result[i]);
                            } else {
                                const int* columns = shownColumns.data() + j;
                                for (int i = 0; i < n; ++i)
                                    row[columns[i]] = float(result[i]);
                            }
                        }
                        e.evaluations += shown;
                    }
                    return;
                }
                int n = 0;
                for (qint64 r = from; r < to; ++r) {
                    const int vIndex = rowCells[size_t(r)];
                    if (vIndex < 0)
                        continue;
                    const qint64 rowOffset = depthOffset + vIndex * strides[vAxis];
                    float* row = cache + r * iw;
                    for (int c = 0; c < iw; ++c) {
                        const int hIndex = columnCells[size_t(c)];
                        if (hIndex < 0)
                            continue;
                        const qint64 index = rowOffset + hIndex * strides[hAxis];
                        for (int m = 0; m < count; ++m)
                            e.values[size_t(m) * BulkEvaluator::block + size_t(n)] = operands[size_t(m)][index];
                        e.targets[n] = row + c;
                        if (++n == BulkEvaluator::block) {
                            e.run(n, count, variables, constants);
                            n = 0;
                        }
                    }
                }
                e.run(n, count, variables, constants);
            });
            for (auto& e : bulkEvaluators) {
                evaluationCount += e->evaluations;
                evaluationFailed = evaluationFailed || e->failed;
            }
        }
        // A step read on demand inflates anew from its start for every value behind the last one read, and
        // pixel rows showing the same cells, or a pixel over several, go back: the cells the pixels need
        // are read first, once and in the file's order, a band of pixel rows at a time within a bound.
        const bool formulaFromFile = !plain && !bulk && operands.empty()
            && std::any_of(elements.begin(), elements.end(), [](CacheElement* e) { return e && !e->isInMemory(); });
        const bool vectorsFromFile = !plain && !bulk && vectorValuesX && vx && vz
            && (!vx->isInMemory() || !vz->isInMemory());
        ShownCells columns;
        qint64 bandRows = 0;
        if (formulaFromFile || vectorsFromFile) {
            columns = shownCells(columnCells, 0, iw, hc);
            const qint64 perRow = qint64(columns.cells.size()) * (vc + 1);
            const qint64 bound = std::max<qint64>(pixels, readAheadCells());
            if (perRow > 0 && perRow <= bound)
                bandRows = bound / perRow;
        }
        const bool readPlane = formulaFromFile && bandRows > 0, readVectors = vectorsFromFile && bandRows > 0;
        const size_t shownWidth = columns.cells.size();
        std::vector<float> planeValues, planeX, planeZ;
        for (int top = ih - 1; top >= 0 && !plain && !bulk;) {
            const int bottom = bandRows > 0 ? int(std::max<qint64>(-1, top - bandRows)) : -1;
            ShownCells rows;
            if (bandRows > 0) {
                rows = shownCells(rowCells, bottom + 1, top + 1, vc);
                const size_t count = rows.cells.size() * shownWidth;
                if (readPlane)
                    planeValues.resize(count);
                if (readVectors) {
                    planeX.resize(count);
                    planeZ.resize(count);
                }
                int at[3];
                at[constDimension] = depth;
                for (size_t i = 0; i < rows.cells.size(); ++i) {
                    at[vAxis] = rows.cells[i];
                    for (size_t j = 0; j < shownWidth; ++j) {
                        at[hAxis] = columns.cells[j];
                        const size_t slot = i * shownWidth + j;
                        if (readPlane) {
                            fillValues(&elements, at[0], at[1], at[2]);
                            planeValues[slot] = float(evaluate());
                        }
                        if (readVectors && rows.shown[i] && columns.shown[j]) {
                            planeX[slot] = vx->getValue(at[0], at[1], at[2]);
                            planeZ[slot] = vz->getValue(at[0], at[1], at[2]);
                        }
                    }
                }
            }
            for (int r = top; r > bottom; --r) {
                const int vIndex = rowCells[size_t(r)];
                if (vIndex < 0)
                    continue;
                cell[vAxis] = vIndex;
                float* row = cache + qint64(r) * iw;
                const size_t rowSlot = bandRows > 0 ? size_t(rows.firstAt[size_t(r - bottom - 1)]) * shownWidth : 0;
                for (int c = 0; c < iw; ++c) {
                    const int hIndex = columnCells[size_t(c)];
                    if (hIndex < 0)
                        continue;
                    cell[hAxis] = hIndex;
                    // Cells a pixel covers lie side by side in the band: each axis holds every cell in between.
                    const size_t slot = bandRows > 0 ? rowSlot + size_t(columns.firstAt[size_t(c)]) : 0;
                    if (hc == 0 && vc == 0 && !operands.empty()) {
                        const qint64 index = cell[0] + nx * (cell[1] + ny * qint64(cell[2]));
                        for (size_t m = 0; m < operands.size(); ++m)
                            formulaValues[m] = operands[m][index];
                        row[c] = float(evaluate());
                    } else if (hc == 0 && vc == 0) {
                        if (readPlane) {
                            row[c] = planeValues[slot];
                        } else {
                            fillValues(&elements, cell[0], cell[1], cell[2]);
                            row[c] = float(evaluate());
                        }
                    } else {
                        float sum = 0;
                        for (int j = 0; j <= vc; ++j) {
                            for (int k = 0; k <= hc; ++k) {
                                if (readPlane) {
                                    sum += planeValues[slot + size_t(j) * shownWidth + size_t(k)];
                                    continue;
                                }
                                int moved[3] = {cell[0], cell[1], cell[2]};
                                moved[hAxis] += k;
                                moved[vAxis] += j;
                                fillValues(&elements, moved[0], moved[1], moved[2]);
                                sum += float(evaluate());
                            }
                        }
                        row[c] = sum / float((vc + 1) * (hc + 1));
                    }
                    if (vectorValuesX) {
                        const qint64 entry = vectorClassic ? qint64(vectorCols) * (r / g) + c / g : qint64(r) * iw + c;
                        float x = 0, z = 0;
                        if (vx && vz) {
                            x = readVectors ? planeX[slot] : vx->getValue(cell[0], cell[1], cell[2]);
                            z = readVectors ? planeZ[slot] : vz->getValue(cell[0], cell[1], cell[2]);
                            if (std::isnan(x))
                                x = 0;
                            if (std::isnan(z))
                                z = 0;
                        }
                        float m2 = x * x + z * z;
                        if (m2 > squaredMax) {
                            if (vectorFixMax) {
                                const float scale = vectorMax / std::sqrt(m2);
                                x *= scale;
                                z *= scale;
                            } else {
                                squaredMax = m2;
                            }
                        }
                        if (vectorFixMin && m2 < squaredMin) {
                            if (!vectorClassic) {
                                vectorValuesX[size_t(entry)] = 0;
                                vectorValuesZ[size_t(entry)] = 0;
                            }
                        } else if (vectorClassic) {
                            if (x != 0) {
                                vectorValuesX[size_t(entry)] += x;
                                ++counts[size_t(2 * entry)];
                            }
                            if (z != 0) {
                                vectorValuesZ[size_t(entry)] += z;
                                ++counts[size_t(2 * entry + 1)];
                            }
                        } else {
                            vectorValuesX[size_t(entry)] = x;
                            vectorValuesZ[size_t(entry)] = z;
                        }
                    }
                }
            }
            top = bottom;
        }
        if (!vectorFixMax)
            vectorMax = std::sqrt(squaredMax);
        {
            std::lock_guard<std::mutex> guard(settingsLock);
            if (!this->vectorFixMax)
                this->vectorMax = vectorMax;
            if (!this->vectorFixMin)
                this->vectorMin = 0;
        }
        if (counts) {
            // A box shows a component only where most of its pixels carry one.
            const int threshold = 7 * g * g / 10;
            const qint64 entries = qint64(vectorCols) * vectorRows;
            for (qint64 i = 0; i < entries; ++i) {
                const int cx = counts[size_t(2 * i)], cz = counts[size_t(2 * i + 1)];
                vectorValuesX[size_t(i)] = cx > threshold ? vectorValuesX[size_t(i)] / float(cx) : 0.0f;
                vectorValuesZ[size_t(i)] = cz > threshold ? vectorValuesZ[size_t(i)] / float(cz) : 0.0f;
            }
        }
    }
}

void ImageHandler::prepareBulkEvaluators(int slices)
{
    const std::string expression = parser->GetExpr();
    if (bulkExpression != expression || bulkOperands != formulaValueCount)
        bulkEvaluators.clear();
    bulkExpression = expression;
    bulkOperands = formulaValueCount;
    while (int(bulkEvaluators.size()) < slices) {
        std::unique_ptr<BulkEvaluator, BulkEvaluatorDeleter> e(new BulkEvaluator);
        e->values.assign(size_t(formulaValueCount + 4) * BulkEvaluator::block, 0.0);
        try {
            for (int i = 0; i < formulaValueCount; ++i)
                e->parser.DefineVar(variableName(i).toStdString(), &e->values[size_t(i) * BulkEvaluator::block]);
            const char* const names[4] = {"t", "x", "y", "z"};
            for (int i = 0; i < 4; ++i)
                e->parser.DefineVar(names[i], &e->values[size_t(formulaValueCount + i) * BulkEvaluator::block]);
            e->parser.SetExpr(expression.empty() ? std::string("a") : expression);
        } catch (const mu::Parser::exception_type&) {
            e->broken = true;
        }
        if (!e->broken) {
            // The parser writes its code on the first evaluation; a formula that fails there stays with it.
            try {
                e->parser.Eval();
                e->program.compile(e->parser, e->values.data(), BulkEvaluator::block, formulaValueCount + 4);
            } catch (const mu::Parser::exception_type&) {
                e->program.clear();
            }
        }
        bulkEvaluators.push_back(std::move(e));
    }
    for (auto& e : bulkEvaluators) {
        e->evaluations = 0;
        e->failed = false;
    }
}

bool ImageHandler::stepRange(int step, const QList<CacheElement*>& elements, float* min, float* max)
{
    if (elements.isEmpty())
        return false;
    bindTime(step);
    CacheElement* first = elements.first();
    for (int z = 0; z < first->getGeoZ(); ++z)
        for (int y = 0; y < first->getGeoY(); ++y)
            for (int x = 0; x < first->getGeoX(); ++x) {
                fillValues(&elements, x, y, z);
                const float v = float(evaluate());
                if (finiteValue(v)) {
                    *min = std::min(*min, v);
                    *max = std::max(*max, v);
                }
            }
    bindTime(timestep);
    return true;
}

namespace {
std::mutex rangeHookLock;
std::function<void(QSize, float*, float*)> rangeHook;
} // namespace

void ImageHandler::setRangeHook(std::function<void(QSize viewport, float* min, float* max)> hook)
{
    std::lock_guard<std::mutex> guard(rangeHookLock);
    rangeHook = std::move(hook);
}

namespace {
// The test seam's change of a range found for the values of a window with that viewport.
void applyRangeHook(QSize viewport, float* min, float* max)
{
    std::function<void(QSize, float*, float*)> hook;
    {
        std::lock_guard<std::mutex> guard(rangeHookLock);
        hook = rangeHook;
    }
    if (hook)
        hook(viewport, min, max);
}
} // namespace

ImageHandler::RangeKey ImageHandler::rangeKey(int mode, const QList<int>& offsets, quint64 generation) const
{
    RangeKey key;
    key.mode = mode;
    key.generation = generation;
    key.formula = parser->GetExpr();
    key.offsets = offsets;
    key.operationCell = operationCell;
    key.elements = rangeElements(mode, timestep, offsets);
    if (mode != 2)
        key.step = timestep;
    if (mode == 1) {
        key.viewport = viewportSize;
        key.image = imageSize;
        key.displayed = displayedRegion;
        key.requested = requestedRegion;
        key.hide = hideOutside;
        key.axis = constDimension;
        key.depth = depth;
        std::copy(repeat, repeat + 3, key.repeat);
        std::copy(mirror, mirror + 3, key.mirror);
        key.subpixel = subpixelRender;
    }
    return key;
}

std::vector<quint64> ImageHandler::rangeElements(int mode, int step, const QList<int>& offsets) const
{
    // What the steps read hold: a step read anew from a changed file gets another element id.
    std::vector<quint64> elements;
    const int steps = mode == 2 && !datasets.isEmpty() ? datasets.first()->getElementCount() : 0;
    for (int i = 0; i < datasets.size(); ++i) {
        const std::shared_ptr<const DatasetRecord> record = datasets.at(i)->snapshot();
        const auto id = [&record](qint64 s) {
            return record && s >= 0 && quint64(s) < record->elementIds.size() ? record->elementIds[size_t(s)]
                                                                               : quint64(0);
        };
        const qint64 offset = offsets.value(i);
        if (mode == 2) {
            for (int s = 0; s < steps; ++s)
                elements.push_back(id(s + offset));
        } else {
            elements.push_back(id(step + offset));
        }
    }
    return elements;
}

bool ImageHandler::keptRange(const RangeKey& key, float* min, float* max) const
{
    if (!keptKey || !(*keptKey == key))
        return false;
    *min = keptMin;
    *max = keptMax;
    return true;
}

bool ImageHandler::knownStepRange(int step, const std::vector<quint64>& elements) const
{
    return step >= 0 && step < stepRangeKnown.size() && stepRangeKnown[step] && step < stepRangeElements.size()
        && stepRangeElements[step] == elements;
}

void ImageHandler::keepRange(std::unique_ptr<RangeKey>& key, const DataRange& found, std::vector<quint64>& elements)
{
    // Per-step ranges belong to the formula and offsets they were made with.
    if (!found.complete || rangeGeneration != key->generation)
        return;
    const int step = key->step;
    if (found.forStep && step >= 0 && step < stepRangeKnown.size() && step < stepRangeElements.size()) {
        stepRangeKnown[step] = true;
        stepMin[step] = found.min;
        stepMax[step] = found.max;
        stepRangeElements[step].swap(elements);
    }
    if (found.forAll) {
        allStepsKnown = true;
        allStepsMin = found.min;
        allStepsMax = found.max;
        allStepsElements.swap(elements);
    }
    // The key before goes with the caller's pointer, after the lock.
    keptKey.swap(key);
    keptMin = found.min;
    keptMax = found.max;
}

ImageHandler::DataRange ImageHandler::valuesRange(int mode, const QList<int>& offsets, StepElements& current)
{
    DataRange found;
    found.complete = true;
    bool known = false;
    QList<bool> knownSteps;
    QList<float> knownMin, knownMax;
    QList<std::vector<quint64>> knownElements;
    const std::vector<quint64> elements = mode == 1 ? std::vector<quint64>() : rangeElements(mode, timestep, offsets);
    {
        std::lock_guard<std::mutex> guard(settingsLock);
        if (mode == 0 && knownStepRange(timestep, elements)) {
            known = true;
            found.min = stepMin[timestep];
            found.max = stepMax[timestep];
        } else if (mode == 2 && allStepsKnown && allStepsElements == elements) {
            known = true;
            found.min = allStepsMin;
            found.max = allStepsMax;
        } else if (mode == 2) {
            knownSteps = stepRangeKnown;
            knownMin = stepMin;
            knownMax = stepMax;
            knownElements = stepRangeElements;
        }
    }
    if (mode == 1) {
        const int iw = imageSize.width();
        const float* cache = valueCache.get();
        // Columns that show data form one run (the plane is contiguous), so scan just that run.
        size_t first = 0, last = columnCells.size();
        while (first < last && columnCells[first] < 0)
            ++first;
        while (last > first && columnCells[last - 1] < 0)
            --last;
        // NaN and infinities never count.
        ValueBounds<true> bounds;
        for (size_t r = 0; r < rowCells.size(); ++r) {
            if (rowCells[r] >= 0 && last > first)
                bounds.add(cache + qint64(r) * iw + first, qint64(last - first));
        }
        found.min = bounds.minimum;
        found.max = bounds.maximum;
    } else if (known) {
    } else if (mode == 0) {
        found.complete = stepRange(timestep, current.operands, &found.min, &found.max);
        found.forStep = true;
    } else {
        // One step at a time, the current one let go first: a step read on demand is
        // never asked for twice, and hundreds of steps are never held open at once.
        current.release();
        const int last = getDataset()->getElementCount() - 1;
        for (int step = 0; step <= last; ++step) {
            if (step < knownSteps.size() && knownSteps[step] && step < knownElements.size()
                && knownElements[step] == rangeElements(0, step, offsets)) {
                found.min = std::min(found.min, knownMin[step]);
                found.max = std::max(found.max, knownMax[step]);
                continue;
            }
            StepElements elements;
            if (fetchStep(step, offsets, nullptr, nullptr, false, &elements))
                stepRange(step, elements.operands, &found.min, &found.max);
        }
        found.forAll = true;
    }
    return found;
}

void ImageHandler::computeRange(RenderSettings& settings, StepElements& current)
{
    const bool fixedBoth = settings.fixMin && settings.fixMax;
    float min = settings.rangeMin, max = settings.rangeMax;
    // Made before any lock is taken, so that keeping it allocates nothing under one.
    std::unique_ptr<RangeKey> key;
    std::vector<quint64> keptElements; // the key's, for the per-step or all-steps range it may give
    DataRange found;
    bool kept = false;
    if (!fixedBoth) {
        quint64 generation;
        {
            std::lock_guard<std::mutex> guard(settingsLock);
            generation = rangeGeneration;
        }
        key = std::make_unique<RangeKey>(rangeKey(settings.rangeMode, settings.timestepMod, generation));
        {
            std::lock_guard<std::mutex> guard(settingsLock);
            kept = keptRange(*key, &min, &max);
        }
        if (!kept) {
            found = valuesRange(settings.rangeMode, settings.timestepMod, current);
            min = found.min;
            max = found.max;
            keptElements = key->elements;
        }
        applyRangeHook(viewportSize, &min, &max);
    }

    std::lock_guard<std::mutex> guard(settingsLock);
    if (cacheGeneration.load() != settings.generation) {
        // Made with settings changed since: the range the setter left stands until the
        // next render, which it asked for.
        settings.rangeMin = rangeMin;
        settings.rangeMax = rangeMax;
        orderRange(settings.rangeMin, settings.rangeMax);
        return;
    }
    if (key && !kept)
        keepRange(key, found, keptElements);
    // The data gives the free ends only: a fixed end stays as set, also when set during this render, and
    // only the range this render uses is ordered.
    float lo = min, hi = max;
    shownEnds(lo, hi, fixMin, rangeMin, fixMax, rangeMax);
    if (!fixMin && !fixMax)
        orderRange(min, max);
    if (!fixMin)
        rangeMin = lastMin = min;
    if (!fixMax)
        rangeMax = lastMax = max;
    colorRange = QwtInterval(lo, hi);
    settings.rangeMin = lo;
    settings.rangeMax = hi;
}

ImageHandler::DataRange ImageHandler::copiedValuesRange(int mode, const QList<int>& offsets)
{
    if (datasets.isEmpty() || constDimension < 0)
        return DataRange();
    {
        // A range known for the whole step or for all steps needs no step read.
        const std::vector<quint64> elements = mode == 1 ? std::vector<quint64>() : rangeElements(mode, timestep, offsets);
        std::lock_guard<std::mutex> settings(settingsLock);
        DataRange known;
        known.complete = true;
        if (mode == 0 && knownStepRange(timestep, elements)) {
            known.min = stepMin[timestep];
            known.max = stepMax[timestep];
            return known;
        }
        if (mode == 2 && allStepsKnown && allStepsElements == elements) {
            known.min = allStepsMin;
            known.max = allStepsMax;
            return known;
        }
    }
    const std::unique_ptr<ImageHandler> values = valueCopy();
    Locker locker(&values->formulaLock);
    StepElements step;
    if (mode != 2 && !values->fetchStep(timestep, offsets, nullptr, nullptr, false, &step))
        return DataRange();
    if (mode == 1) {
        // The pixels the render fills, mapped to cells as it maps them: a plane of more cells than pixels
        // counts only the cells its picture shows.
        RenderSettings settings;
        settings.timestepMod = offsets;
        values->fillPixels(settings, step);
    }
    DataRange found = values->valuesRange(mode, offsets, step);
    // A formula that fails draws no picture: nothing is kept for it.
    found.complete = found.complete && !values->evaluationFailed;
    return found;
}

bool ImageHandler::shownRange(float* lowest, float* highest)
{
    bool fixLow, fixHigh;
    float low, high;
    int mode;
    QList<int> offsets;
    quint64 generation;
    {
        std::lock_guard<std::mutex> settings(settingsLock);
        fixLow = fixMin;
        fixHigh = fixMax;
        low = rangeMin;
        high = rangeMax;
        mode = rangeMode;
        offsets = timestepMod;
        generation = rangeGeneration;
    }
    if (noImage) {
        // A window without values, such as a colour-scale window, keeps the range it was given.
        const QwtInterval range = getColorRange();
        *lowest = float(range.minValue());
        *highest = float(range.maxValue());
        return true;
    }
    float min = low, max = high;
    if (!(fixLow && fixHigh)) {
        try {
            std::unique_ptr<RangeKey> key = std::make_unique<RangeKey>(rangeKey(mode, offsets, generation));
            bool kept;
            {
                std::lock_guard<std::mutex> settings(settingsLock);
                kept = keptRange(*key, &min, &max);
            }
            if (!kept) {
                const DataRange found = copiedValuesRange(mode, offsets);
                min = found.min;
                max = found.max;
                std::vector<quint64> elements = key->elements;
                std::lock_guard<std::mutex> settings(settingsLock);
                keepRange(key, found, elements);
            }
            applyRangeHook(viewportSize, &min, &max);
        } catch (const std::bad_alloc&) {
            KVMessagebox::outOfMemory(QStringLiteral("There was not enough memory to read the values that give the "
                                                     "colour range; nothing was changed."),
                                      true);
            return false;
        }
    }
    shownEnds(min, max, fixLow, low, fixHigh, high);
    *lowest = min;
    *highest = max;
    return true;
}

// ---- Point values ----

float ImageHandler::getCachedValue(double px, double py, float* vectorH, float* vectorV, bool* vectorValid,
                                   bool* available, bool wait)
{
    if (vectorValid)
        *vectorValid = false;
    if (available)
        *available = true;
    // The GUI thread only tries the locks and reads steps held in memory: a render or a read
    // from disk would freeze it. Its value then comes with the next paint.
    const bool gui = onGuiThread() && !wait;
    auto notAvailable = [available]() {
        if (available)
            *available = false;
        return nanValue;
    };
    Dataset* first = getDataset();
    if (!first || timestep < 0 || timestep >= first->getElementCount())
        return 0;
    const QPoint offset = viewportOffset();
    const double u = px - offset.x(), v = py - offset.y();
    if (u == std::floor(u) && v == std::floor(v)) {
        // A loader that holds the lock may be reallocating the cache: then evaluate instead.
        if (tryLock(&imageLock)) {
            const int iw = imageSize.width(), ih = imageSize.height();
            if (u < 0 || v < 0 || u >= iw || v >= ih) {
                unlock(&imageLock);
                return 0;
            }
            if (cacheValid && valueCache && qint64(iw) * ih <= valueCacheSize) {
                const int x = int(u), y = int(v);
                if (vectorValuesX && vectorH) {
                    qint64 index = qint64(y) * iw + x;
                    qint64 entries = qint64(iw) * ih;
                    if (vectorClassic) {
                        const int k = std::max(1, int(vectorGrid * exportRatio));
                        index = qint64(y / k) * vectorCols + x / k;
                        entries = qint64(vectorCols) * vectorRows;
                    }
                    if (index < entries) {
                        *vectorH = vectorValuesX[size_t(index)];
                        if (vectorV && vectorValuesZ)
                            *vectorV = vectorValuesZ[size_t(index)];
                        if (vectorValid)
                            *vectorValid = true;
                    }
                }
                const float value = valueCache[size_t(qint64(y) * iw + x)];
                if (!gui) {
                    Locker formula(&formulaLock);
                    bindTime(timestep);
                } else if (tryLock(&formulaLock)) {
                    bindTime(timestep);
                    unlock(&formulaLock);
                }
                unlock(&imageLock);
                return value;
            }
            unlock(&imageLock);
        } else if (gui) {
            return notAvailable();
        }
    }
    std::unique_ptr<Locker> formula;
    if (!gui)
        formula = std::make_unique<Locker>(&formulaLock);
    else if (!tryLock(&formulaLock))
        return notAvailable();
    struct Unlock
    {
        QMutex* mutex;
        ~Unlock()
        {
            if (mutex)
                unlock(mutex);
        }
    } release{gui ? &formulaLock : nullptr};
    bindTime(timestep);
    StepElements step;
    if (!fetchStep(timestep, getTimestepMod(), nullptr, nullptr, gui, &step))
        return gui || wait ? notAvailable() : 0.0f;
    if (!noImage) {
        int c[3];
        getDatasetCoordinates(px, py, c, true, true, false);
        if (c[0] >= 0 && c[1] >= 0 && c[2] >= 0)
            fillValues(&step.operands, c[0], c[1], c[2]);
    }
    step.release();
    return float(evaluate());
}
