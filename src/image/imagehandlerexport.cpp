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

            // A cell of a repeated or mirrored copy lies outside the dataset and reads as
            // NaN; it takes the value of the stored cell it shows.
            auto cellValue = [&](int x, int y, int z) {
                fillValues(&elements, x, y, z);
                const float v = float(evaluate());
                return std::isnan(v) ? getMirroredValue(x, y, z, elements) : v;
            };
            auto sample = [&](int i, int j, int k) {
                const int index[3] = {i, j, k};
                int c0[3], c1[3];
                float t[3];
                for (int a = 0; a < 3; ++a) {
                    const float p = float(index[a]) * box.factor[a];
                    const int end = box.offset[a] + box.extent[a];
                    int c = int(std::floor(p));
                    t[a] = p - float(c);
                    c += box.offset[a];
                    if (c >= end)
                        c = end - 1;
                    c0[a] = c;
                    c1[a] = c + 1 < end ? c + 1 : c;
                }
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
            for (int z = lo[2]; z < hi[2] && !writeFailed; ++z) {
                for (int y = lo[1]; y < hi[1] && !writeFailed; ++y) {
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
                    if (format == 4) {
                        if (!Dream3dLayout::writeRow(*writer, array, y - lo[1], z - lo[2],
                                                     integers ? static_cast<const void*>(intRow.data())
                                                              : static_cast<const void*>(floatRow.data())))
                            writeFailed = true;
                    } else if (!row.isEmpty() && !writer->write(row.size(), row.constData())) {
                        writeFailed = true;
                    }
                }
                if (writeFailed || !progress->isDue())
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
