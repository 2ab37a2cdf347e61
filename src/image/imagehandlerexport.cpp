// Values of the window model for a dataset export: the formula at every cell of a region,
// optionally resampled, encoded for the export formats.

#include "imagehandler.h"

#include "cacheelement.h"
#include "dataset.h"
#include "dream3dlayout.h"
#include "filemanager.h"
#include "filewriter.h"
#include "messagebox.h"
#include "progresswindow.h"

#include <QByteArray>
#include <QMutexLocker>
#include <QScopeGuard>
#include <QtEndian>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace {
// Truncation toward zero that stays defined for NaN and for values beyond the int range.
qint32 truncated(float v)
{
    if (std::isnan(v))
        return 0;
    if (v <= -2147483648.f)
        return std::numeric_limits<qint32>::min();
    if (v >= 2147483648.f)
        return std::numeric_limits<qint32>::max();
    return qint32(v);
}

// The source box and step of a resampled export, kept for one call.
struct Resampling
{
    int extent[3] = {0, 0, 0};
    int offset[3] = {0, 0, 0};
    float factor[3] = {1, 1, 1};
    bool trilinear = false;
};

void appendText(QByteArray* out, bool integers, float v)
{
    char text[64];
    const int n = integers ? std::snprintf(text, sizeof(text), " %d", truncated(v))
                           : std::snprintf(text, sizeof(text), " %.8G", double(v));
    out->append(text, n);
}
} // namespace

bool ImageHandler::fillFile(FileWriter* writer, const int* target, QRect region, bool trilinear, int format, int step,
                            qint64 location)
{
    const QString typeKey = getDataset()->getDatatype();
    const bool integers = Dream3dLayout::isIntegerKey(typeKey);
    const bool resample = target && target[0] != 0;
    bool readFailed = false;
    bool writeFailed = false;
    // A quit taken in the progress update: the file ends as after a failed write, unsaid.
    bool stopped = false;
    {
        QMutexLocker locker(&formulaLock);
        std::setlocale(LC_NUMERIC, "C");
        // The file writer marks itself failed when an HDF5 call fails.
        auto hdf5Failed = [&] { return format == 4 && writer->hasFailed(); };

        // The source box: the whole dataset or the region on the shown plane.
        Resampling box;
        box.trilinear = trilinear;
        if (region.right() < region.left()) {
            for (int a = 0; a < 3; ++a)
                box.extent[a] = dims[a];
        } else {
            const int h = horizontalAxis(), v = verticalAxis();
            box.extent[h] = region.right() - region.left() + 1;
            box.offset[h] = region.left();
            box.extent[v] = region.bottom() - region.top() + 1;
            box.offset[v] = region.top();
            box.extent[constDimension] = 1;
            box.offset[constDimension] = depth;
        }
        int lo[3], hi[3];
        for (int a = 0; a < 3; ++a) {
            lo[a] = resample ? 0 : box.offset[a];
            hi[a] = resample ? target[a] : box.offset[a] + box.extent[a];
            if (resample && target[a] > 0)
                box.factor[a] = float(box.extent[a]) / float(target[a]);
        }
        const int grid[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
        // The cells of the box an axis may read, from first on: an empty or inverted extent, as a zoom beyond
        // the grid leaves one, has every sample clamped to the cell before its end.
        int first[3], span[3];
        for (int a = 0; a < 3; ++a) {
            first[a] = box.extent[a] > 0 ? box.offset[a] : box.offset[a] + box.extent[a] - 1;
            span[a] = std::max(1, box.extent[a]);
        }

        Dream3dLayout::CellArray array;
        if (format == 4)
            array = Dream3dLayout::openCellArray(*writer, location, typeKey, grid);
        writeFailed = hdf5Failed();

        QList<CacheElement*> elements;
        const auto hold = qScopeGuard([&elements] { releaseElements(elements); });
        if (!writeFailed) {
            elements = fetchElements(step);
            readFailed = elements.isEmpty();
        }
        if (!readFailed && !writeFailed) {
            bindTime(step);

            // Resampled or repeated cells go back in the file row by row, or cell by cell: from a step read
            // on demand, the cells that a band of output layers (or rows) reads are worked out first, in the
            // file's order, within half the read-ahead for them and half for the stored cells they show.
            const bool ahead = (resample || repeat[0] > 1 || repeat[1] > 1 || repeat[2] > 1)
                && std::any_of(elements.begin(), elements.end(), [](CacheElement* e) { return !e->isInMemory(); });
            const qint64 bound = readAheadCells() / 2;
            std::vector<int> axes[3], slotOf[3];
            std::vector<float> band;
            int bandZ[2] = {0, 0}, bandY[2] = {0, 0}; // output layers and rows it covers
            bool banded = false;
            for (int a = 0; a < 3 && ahead; ++a)
                slotOf[a].assign(size_t(span[a]), -1);

            // A cell of a repeated or mirrored copy lies outside the dataset and reads as
            // NaN; it takes the value of the stored cell it shows.
            auto cellValue = [&](int x, int y, int z) {
                if (banded) {
                    const qint64 slot = (qint64(slotOf[2][size_t(z - first[2])]) * qint64(axes[1].size())
                                         + slotOf[1][size_t(y - first[1])])
                            * qint64(axes[0].size())
                        + slotOf[0][size_t(x - first[0])];
                    return band[size_t(slot)];
                }
                fillValues(&elements, x, y, z);
                const float v = float(evaluate());
                return std::isnan(v) ? getMirroredValue(x, y, z, elements) : v;
            };
            // The cells output index `index` of axis a reads, and the weight of the second.
            auto sourceCells = [&](int a, int index, int* c0, int* c1, float* t) {
                const float p = float(index) * box.factor[a];
                const int end = box.offset[a] + box.extent[a];
                int c = int(std::floor(p));
                *t = p - float(c);
                c += box.offset[a];
                if (c >= end)
                    c = end - 1;
                *c0 = c;
                *c1 = c + 1 < end ? c + 1 : c;
            };
            // Adds the cells output index i of axis a reads to list, ascending as i ascends.
            auto addSources = [&](int a, int i, std::vector<int>* list) {
                int c0 = i, c1 = i;
                float t;
                if (resample)
                    sourceCells(a, i, &c0, &c1, &t);
                if (!box.trilinear)
                    c1 = c0;
                for (const int c : {c0, c1}) {
                    if (list->empty() || c > list->back())
                        list->push_back(c);
                }
            };
            // From output layer z and row y on: as many whole layers as fit the bound, else as many rows of
            // layer z; none when not even row y fits, which is then read value by value.
            auto readAhead = [&](int z, int y) {
                std::vector<int> columns, rows, layers;
                for (int x = lo[0]; x < hi[0]; ++x)
                    addSources(0, x, &columns);
                addSources(2, z, &layers);
                const qint64 width = qint64(columns.size());
                int zEnd = z + 1, yFrom = y, yEnd = y;
                if (y == lo[1]) {
                    for (int j = lo[1]; j < hi[1]; ++j)
                        addSources(1, j, &rows);
                    yEnd = hi[1];
                }
                const auto fits = [&] { return width * qint64(rows.size()) * qint64(layers.size()) <= bound; };
                // Output indices of axis a from index on, while the band still fits; returns the first left out.
                const auto extend = [&](int a, int index, int end, std::vector<int>* list) {
                    for (; index < end; ++index) {
                        const size_t before = list->size();
                        addSources(a, index, list);
                        if (!fits()) {
                            list->resize(before);
                            break;
                        }
                    }
                    return index;
                };
                if (y == lo[1] && fits()) {
                    zEnd = extend(2, zEnd, hi[2], &layers);
                } else {
                    rows.clear();
                    yEnd = extend(1, y, hi[1], &rows);
                }
                bandZ[0] = z;
                bandZ[1] = zEnd;
                bandY[0] = yFrom;
                bandY[1] = std::max(yEnd, y + 1);
                banded = yEnd > yFrom;
                if (!banded)
                    return;
                axes[0].swap(columns);
                axes[1].swap(rows);
                axes[2].swap(layers);
                for (int a = 0; a < 3; ++a) {
                    for (size_t s = 0; s < axes[a].size(); ++s)
                        slotOf[a][size_t(axes[a][s] - first[a])] = int(s);
                }
                band.resize(size_t(width) * axes[1].size() * axes[2].size());
                evaluateBox(elements, axes, band.data());
                if (std::none_of(band.begin(), band.end(), [](float v) { return std::isnan(v); }))
                    return;
                // The stored cells they show, folded axis by axis as getMirroredValue folds.
                std::vector<int> shown[3], shownSlot[3];
                for (int a = 0; a < 3; ++a) {
                    std::vector<int> folded(axes[a].size());
                    for (size_t s = 0; s < axes[a].size(); ++s) {
                        int c[3] = {0, 0, 0};
                        c[a] = axes[a][s];
                        mirrorCell(c);
                        folded[s] = c[a];
                    }
                    shown[a] = folded;
                    std::sort(shown[a].begin(), shown[a].end());
                    shown[a].erase(std::unique(shown[a].begin(), shown[a].end()), shown[a].end());
                    shownSlot[a].resize(folded.size());
                    for (size_t s = 0; s < folded.size(); ++s)
                        shownSlot[a][s] =
                            int(std::lower_bound(shown[a].begin(), shown[a].end(), folded[s]) - shown[a].begin());
                }
                std::vector<float> stored(shown[0].size() * shown[1].size() * shown[2].size());
                evaluateBox(elements, shown, stored.data());
                const size_t w = axes[0].size(), h = axes[1].size();
                for (size_t i = 0; i < band.size(); ++i) {
                    if (!std::isnan(band[i]))
                        continue;
                    const size_t xs = size_t(shownSlot[0][i % w]), ys = size_t(shownSlot[1][(i / w) % h]),
                                 zs = size_t(shownSlot[2][i / (w * h)]);
                    band[i] = stored[(zs * shown[1].size() + ys) * shown[0].size() + xs];
                }
            };
            auto sample = [&](int i, int j, int k) {
                const int index[3] = {i, j, k};
                int c0[3], c1[3];
                float t[3];
                for (int a = 0; a < 3; ++a)
                    sourceCells(a, index[a], &c0[a], &c1[a], &t[a]);
                if (!box.trilinear)
                    return cellValue(c0[0], c0[1], c0[2]);
                const float tx = t[0], ty = t[1], tz = t[2];
                auto layer = [&](int z) {
                    return (1 - tx) * (1 - ty) * cellValue(c0[0], c0[1], z) + tx * (1 - ty) * cellValue(c1[0], c0[1], z)
                        + (1 - tx) * ty * cellValue(c0[0], c1[1], z) + tx * ty * cellValue(c1[0], c1[1], z);
                };
                return (1 - tz) * layer(c0[2]) + tz * layer(c1[2]);
            };

            auto* progress = new ProgressWidget(QStringLiteral("Exporting..."),
                                                QStringLiteral("Exporting file\n%1").arg(writer->getPath()), hi[2]);
            QByteArray row;
            std::vector<qint32> intRow(size_t(std::max(0, grid[0])));
            std::vector<float> floatRow(size_t(std::max(0, grid[0])));
            qint64 written = 0; // values of this call, for the line ends of ASCII VTK
            for (int z = lo[2]; z < hi[2] && !writeFailed && !readFailed; ++z) {
                for (int y = lo[1]; y < hi[1] && !writeFailed; ++y) {
                    if (ahead && !(z >= bandZ[0] && z < bandZ[1] && y >= bandY[0] && y < bandY[1]))
                        readAhead(z, y);
                    row.clear();
                    for (int x = lo[0]; x < hi[0]; ++x) {
                        const float v = resample ? sample(x, y, z) : cellValue(x, y, z);
                        switch (format) {
                        case 0: {
                            quint32 bits;
                            std::memcpy(&bits, &v, 4);
                            bits = qToLittleEndian(bits);
                            row.append(reinterpret_cast<const char*>(&bits), 4);
                            break;
                        }
                        case 1: {
                            quint32 bits;
                            if (integers) {
                                const qint32 n = truncated(v);
                                std::memcpy(&bits, &n, 4);
                            } else {
                                std::memcpy(&bits, &v, 4);
                            }
                            bits = qToBigEndian(bits);
                            row.append(reinterpret_cast<const char*>(&bits), 4);
                            break;
                        }
                        case 2:
                            appendText(&row, integers, v);
                            if (++written % 4 == 0)
                                row.append('\n');
                            break;
                        case 3:
                            appendText(&row, integers, v);
                            if (x == hi[0] - 1)
                                row.append('\n');
                            break;
                        case 4:
                            if (integers)
                                intRow[size_t(x - lo[0])] = truncated(v);
                            else
                                floatRow[size_t(x - lo[0])] = v;
                            break;
                        default:
                            break;
                        }
                    }
                    // A value the step's file did not give is NaN for want of one, never a value of the step.
                    if (anyReadFailed(elements)) {
                        readFailed = true;
                        break;
                    }
                    if (format == 4) {
                        if (!Dream3dLayout::writeRow(*writer, array, y - lo[1], z - lo[2],
                                                     integers ? static_cast<const void*>(intRow.data())
                                                              : static_cast<const void*>(floatRow.data())))
                            writeFailed = true;
                    } else if (!row.isEmpty() && !writer->write(row.size(), row.constData())) {
                        writeFailed = true;
                    }
                }
                if (writeFailed || readFailed || !progress->isDue())
                    continue;
                // The progress update runs the event loop, where a step change, a render or a
                // tooltip of this window needs its locks and may need these elements: let go of
                // them meanwhile and fetch the step again afterwards.
                releaseElements(elements);
                locker.unlock();
                progress->setProgress(z);
                if (FileManager::isQuitting()) {
                    stopped = true;
                    break;
                }
                locker.relock();
                elements = fetchElements(step);
                if (elements.isEmpty()) {
                    readFailed = true;
                    break;
                }
                bindTime(step);
            }
            progress->done();
            // Stopped, the step was let go for the update already.
            if (!stopped)
                releaseElements(elements);
        }
        if (format == 4) {
            Dream3dLayout::closeCellArray(*writer, array);
            if (!readFailed && hdf5Failed())
                writeFailed = true;
        }
    }
    // No box is shown while the formula lock is held.
    if (stopped)
        return false;
    if (readFailed)
        KVMessagebox::warning(QStringLiteral("Value calculation impossible"),
                              QStringLiteral("A dataset element is invalid an cannot be accessed."));
    else if (writeFailed)
        FileWriter::fileWriteError(writer->getPath(), writer->cause());
    return !readFailed && !writeFailed;
}
