// The native reader: the scan of a data file and its geometry file, and the opening of a step at
// the place its record lies, read only from the version of the files the scan took.

#include "filemanager.h"
#include "filemanagerprivate.h"

#include "dataset.h"
#include "filereader.h"
#include "messagebox.h"
#include "progressrelay.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

namespace FileManagerInternal {
// A saved decompression state costs about 100 KiB; one per 4 MiB of steps keeps that
// below 3 % of the data while a step is never more than 4 MiB of inflating away.
constexpr qint64 accessPointSpacing = 4 << 20;

// A 64-bit fingerprint of a run of bytes fed in the same pieces wherever it is taken, never 0; four
// lanes keep it at the speed of memory.
class StepPrint
{
public:
    void add(const uchar* bytes, qint64 n)
    {
        qint64 i = 0;
        for (; i + 32 <= n; i += 32) {
            for (int k = 0; k < 4; ++k) {
                quint64 word;
                std::memcpy(&word, bytes + i + 8 * k, 8);
                lanes[k] = round(lanes[k], word);
            }
        }
        for (; i < n; ++i)
            lanes[0] = round(lanes[0], bytes[i]);
        length += quint64(n);
    }
    quint64 value() const
    {
        quint64 h = length * primeB;
        for (const quint64 lane : lanes) {
            h = (h ^ round(0, lane)) * primeA;
            h ^= h >> 29;
        }
        return h == 0 ? 1 : h;
    }

private:
    static constexpr quint64 primeA = 0x9E3779B185EBCA87ull;
    static constexpr quint64 primeB = 0xC2B2AE3D27D4EB4Full;
    static quint64 round(quint64 lane, quint64 word)
    {
        lane += word * primeB;
        lane = (lane << 31) | (lane >> 33);
        return lane * primeA;
    }
    quint64 lanes[4] = {primeA + primeB, primeB, 0, 0 - primeA};
    quint64 length = 0;
};

constexpr qint64 printChunk = 65536;

// Reads the next bytes of a native step from its start into a fingerprint, in pieces of printChunk (of
// which buffer holds one); time, when given, gets the step's time. False when the file ends before.
bool readStepPrint(FileReader& reader, qint64 bytes, uchar* buffer, quint64* print, float* time = nullptr)
{
    StepPrint fingerprint;
    for (qint64 done = 0; done < bytes;) {
        const qint64 n = std::min(bytes - done, printChunk);
        if (reader.fill(n, buffer) != n)
            return false;
        if (done == 0 && time)
            *time = qFromLittleEndian<float>(buffer + 4);
        fingerprint.add(buffer, n);
        done += n;
    }
    *print = fingerprint.value();
    return true;
}

// The fingerprint of a native step's record as the file holds it now, found where record places it;
// false when the file does not reach it or its stream is damaged.
bool nativeStepPrint(const DatasetRecord& record, int step, quint64* print)
{
    const qint64 stepBytes = 4 * record.cellCount() + 16;
    FileReader reader(record.path, step == 0, true);
    if (!reader.isOpen())
        return false;
    int from = 0;
    if (reader.isCompressed()) {
        const auto it = std::upper_bound(record.streamPositionSteps.begin(), record.streamPositionSteps.end(), step);
        if (it != record.streamPositionSteps.begin()) {
            const size_t index = size_t(it - record.streamPositionSteps.begin() - 1);
            if (!reader.restorePosition(*record.streamPositions[index]))
                return false;
            from = record.streamPositionSteps[index];
        } else if (step > 0) {
            reader.refill();
        }
    }
    if (step > from && !reader.skip(qint64(step - from) * stepBytes))
        return false;
    const std::unique_ptr<uchar[]> buffer(new uchar[printChunk]);
    return readStepPrint(reader, stepBytes - 1, buffer.get(), print) && !reader.checkFailed();
}

// Whether the file a scan read into fresh still holds every step of previous as it was: the same file,
// unchanged or only grown, with the same grid, the same step times and the same last step's record. A
// run started again into the file fails that, whatever its size.
// printAtPrevious: the fingerprint of fresh's step at previous' last one, when the scan took it.
bool stepsUnchanged(const DatasetRecord& previous, const DatasetRecord& fresh, const quint64* printAtPrevious)
{
    if (previous.vtk || previous.serial == 0 || previous.nx != fresh.nx || previous.ny != fresh.ny
        || previous.nz != fresh.nz)
        return false;
    if (previous.pathStamp.size >= 0 && previous.pathStamp.same(fresh.pathStamp))
        return true;
    const int count = previous.elementCount;
    if (count == 0)
        return true;
    if (previous.pathStamp.size < 0 || fresh.pathStamp.device != previous.pathStamp.device
        || fresh.pathStamp.inode != previous.pathStamp.inode || fresh.pathStamp.size < previous.pathStamp.size
        || fresh.elementCount < count || previous.lastStepPrint == 0)
        return false;
    for (int step = 0; step < count; ++step) {
        const float a = previous.times.at(step), b = fresh.times.at(step);
        if (std::memcmp(&a, &b, sizeof a) != 0)
            return false;
    }
    quint64 print = fresh.lastStepPrint;
    if (printAtPrevious)
        print = *printAtPrevious;
    else if (fresh.elementCount != count && !nativeStepPrint(fresh, count - 1, &print))
        return false;
    return print == previous.lastStepPrint;
}

bool scanNative(const QString& path, int blockIndex, DatasetRecord& record, const DatasetRecord* previous)
{
    if (blockIndex >= 1)
        return false;
    const int nameStart = fileNameStart(path);
    QString geometry;
    if (path.endsWith(QLatin1String(".ktr"))) {
        const int u = path.lastIndexOf(QLatin1Char('_'));
        if (u >= nameStart) {
            record.datatype = path.mid(u + 1, path.size() - 4 - (u + 1));
            geometry = path.left(u) + QStringLiteral("_geoF.ktr");
        }
    }
    if (geometry.isEmpty()) {
        const int d = path.lastIndexOf(QLatin1Char('.'));
        if (d >= nameStart) {
            record.datatype = path.mid(d + 1);
            geometry = path.left(d) + QStringLiteral(".geoF");
        } else {
            geometry = path + QStringLiteral(".geoF");
        }
    }
    record.geometryFile = geometry;
    if (!FileManager::fileExists(geometry)) {
        KVMessagebox::post(MessageSink::Warning, QStringLiteral("File not found"),
                           QStringLiteral("File \"%1\" not found.").arg(geometry));
        return false;
    }
    if (!FileManager::canRead(geometry)) {
        pauseUnreadable();
        return false;
    }
    record.geometryStamp = memberStamp(geometry);
    {
        FileReader reader(geometry, true, true);
        if (refusedFile(reader))
            return false;
        uchar bytes[86];
        std::memset(bytes, 0, sizeof(bytes));
        const qint64 got = reader.fill(86, bytes);
        if (got < 28) {
            warnStructure(unexpectedStructure);
            return false;
        }
        const qint32 n[3] = {qFromLittleEndian<qint32>(bytes + 4), qFromLittleEndian<qint32>(bytes + 8),
                             qFromLittleEndian<qint32>(bytes + 12)};
        if (n[0] < 0 || n[1] < 0 || n[2] < 0 || cellCount(n[0], n[1], n[2]) < 0) {
            warnStructure(unexpectedStructure);
            return false;
        }
        record.nx = n[0];
        record.ny = n[1];
        record.nz = n[2];
        record.dx = qFromLittleEndian<float>(bytes + 16);
        record.dy = qFromLittleEndian<float>(bytes + 20);
        record.dz = qFromLittleEndian<float>(bytes + 24);
        QString* strings[5] = {&record.simulationInfo.version, &record.simulationInfo.compilationTime,
                               &record.simulationInfo.executionTime, &record.simulationInfo.operatingSystem,
                               &record.simulationInfo.fifth};
        for (int i = 0; i < 5; ++i) {
            const int start = 36 + 10 * i;
            const int length = int(qBound<qint64>(0, got - start, 10));
            if (length == 0) {
                *strings[i] = QString(10, QLatin1Char(' '));
                continue;
            }
            const char* field = reinterpret_cast<const char*>(bytes + start);
            const void* zero = std::memchr(field, 0, size_t(length));
            *strings[i] = QString::fromLatin1(field, zero ? int(static_cast<const char*>(zero) - field) : length);
        }
        // Read to its trailer, so that a grid from a damaged stream is not shown without a word.
        if (reader.isCompressed())
            readsOnToAFailedCheck(&reader);
        if (reader.checkFailed())
            warnDamaged(geometry);
    }
    if (!FileManager::canRead(path)) {
        pauseUnreadable();
        return false;
    }

    FileReader reader(path, true, true);
    if (!reader.isOpen()) {
        refusedFile(reader);
        return false;
    }
    progressAdd(QStringLiteral("loading file %1").arg(reader.getName()), reader.getSize());
    const qint64 cells = record.cellCount();
    int steps = 0;
    qint64 lastPoint = 0;
    // A stream is inflated whole anyway: each step's fingerprint is taken on the way.
    std::unique_ptr<uchar[]> printBuffer(reader.isCompressed() ? new uchar[printChunk] : nullptr);
    quint64 print = 0, printAtPrevious = 0;
    const int previousLast = previous ? previous->elementCount - 1 : -1;
    try {
        while (cells >= 1 && steps < std::numeric_limits<int>::max()) {
            if (printBuffer) {
                float time = 0;
                if (!readStepPrint(reader, 4 * cells + 15, printBuffer.get(), &print, &time))
                    break;
                record.times.append(time);
                if (steps == previousLast)
                    printAtPrevious = print;
            } else {
                uchar time[4];
                if (!reader.skip(4) || reader.fill(4, time) != 4 || !reader.skip(4 * cells + 7))
                    break;
                record.times.append(qFromLittleEndian<float>(time));
            }
            ++steps;
            // A step cut off by the end of the file is never counted: a running simulation
            // shows only its complete steps.
            if (!reader.skip(1))
                break;
            if (reader.isCompressed()) {
                if (reader.getConsumed() - lastPoint >= accessPointSpacing) {
                    std::unique_ptr<StreamPosition> point = reader.savePosition();
                    if (!point)
                        break;
                    record.streamPositions.push_back(std::move(point));
                    record.streamPositionSteps.push_back(steps);
                    lastPoint = reader.getConsumed();
                }
                Q_EMIT ProgressRelay::instance()->updateProgressBarSignal(
                    long((reader.getSize() - reader.getRemaining()) / 1024));
            }
        }
    } catch (const std::bad_alloc&) {
        // The main window shows it is loading until every progress display has ended.
        Q_EMIT ProgressRelay::instance()->removeProgressBarSignal();
        throw;
    }
    Q_EMIT ProgressRelay::instance()->updateProgressBarSignal(long(reader.getSize() / 1024));
    Q_EMIT ProgressRelay::instance()->removeProgressBarSignal();
    if (reader.checkFailed())
        warnDamaged(path);
    record.elementCount = steps;
    record.nativeVersions = std::make_shared<NativeVersions>();
    const bool printed = printBuffer && !reader.checkFailed();
    if (printed)
        record.lastStepPrint = steps > 0 ? print : 0;
    else if (steps > 0 && !nativeStepPrint(record, steps - 1, &record.lastStepPrint))
        record.lastStepPrint = 0;
    if (previous
        && stepsUnchanged(*previous, record, printed && previousLast >= 0 && previousLast < steps ? &printAtPrevious
                                                                                                 : nullptr))
        record.sameStepsAs = previous->serial;
    return true;
}

// A native step whose record is not where the series' grid places it: the file was written anew on
// another grid, or cut. Nothing of it is read; why is said once per version of the file, as a VTK member's
// refused block is, whichever of its steps meets it first.
void refuseNativeStep(const DatasetRecord& record, const MemberStamp& stamp, const QString& because)
{
    warnOncePerVersion(record, record.path, stamp,
                       QStringLiteral("the file \"%1\" no longer fits the series' grid of %2 x %3 x %4 cells: %5")
                           .arg(record.path).arg(record.nx).arg(record.ny).arg(record.nz).arg(because),
                       QStringLiteral("native record"));
}

QString nativePastEnd(const DatasetRecord& record, int step)
{
    return QStringLiteral("its step %1 would end at byte %2, past the end of the file.")
        .arg(step + 1)
        .arg(qint64(step + 1) * (4 * record.cellCount() + 16));
}

// Whether a native geometry file, written anew since the scan, still gives the series' grid and cell size.
bool sameGeometry(const DatasetRecord& record)
{
    FileReader reader(record.geometryFile, true, false);
    uchar bytes[28];
    if (!reader.isOpen() || reader.fill(28, bytes) != 28 || reader.checkFailed())
        return false;
    return qFromLittleEndian<qint32>(bytes + 4) == record.nx && qFromLittleEndian<qint32>(bytes + 8) == record.ny
        && qFromLittleEndian<qint32>(bytes + 12) == record.nz && qFromLittleEndian<float>(bytes + 16) == record.dx
        && qFromLittleEndian<float>(bytes + 20) == record.dy && qFromLittleEndian<float>(bytes + 24) == record.dz;
}

// Whether a native series' files, the data file as data gives it, are still the version its record was
// scanned from: unchanged, or a data file that only grew with its steps' bytes as they were beside a
// geometry file of the same grid. Judged once per version of the files. Otherwise changed and
// changedStamp name the file that no longer is.
bool nativeVersionHolds(const DatasetRecord& record, const MemberStamp& data, QString* changed,
                        MemberStamp* changedStamp)
{
    MemberStamp geometry;
    const bool dataSame = versionHolds(record.pathStamp, data);
    const bool geometrySame = versionHolds(record.geometryFile, record.geometryStamp, &geometry);
    if (dataSame && geometrySame)
        return true;
    NativeVersions* versions = record.nativeVersions.get();
    bool judged = false, dataHolds = dataSame, geometryHolds = geometrySame;
    if (versions) {
        std::lock_guard<std::mutex> guard(versions->lock);
        if (versions->data.same(data) && versions->geometry.same(geometry)) {
            judged = true;
            dataHolds = versions->dataHolds;
            geometryHolds = versions->geometryHolds;
        }
    }
    if (!judged) {
        if (!geometryHolds)
            geometryHolds = sameGeometry(record);
        if (!dataHolds) {
            const MemberStamp& was = record.pathStamp;
            quint64 print = 0;
            dataHolds = data.size >= 0 && was.size >= 0 && data.device == was.device && data.inode == was.inode
                && data.size >= was.size
                && (record.elementCount == 0
                    || (record.lastStepPrint != 0 && nativeStepPrint(record, record.elementCount - 1, &print)
                        && print == record.lastStepPrint));
        }
        if (versions) {
            std::lock_guard<std::mutex> guard(versions->lock);
            versions->data = data;
            versions->geometry = geometry;
            versions->dataHolds = dataHolds;
            versions->geometryHolds = geometryHolds;
        }
    }
    if (dataHolds && geometryHolds)
        return true;
    *changed = dataHolds ? record.geometryFile : record.path;
    *changedStamp = dataHolds ? geometry : data;
    return false;
}

// A native step of a series whose files were written anew since its scan: nothing of it is read on the
// grid and places that scan found. Said once per version of the file.
void refuseChangedVersion(const DatasetRecord& record, const QString& file, const MemberStamp& stamp)
{
    warnOncePerVersion(record, file, stamp,
                       QStringLiteral("the file \"%1\" has changed since the series was read; it is read anew "
                                      "at the next step command or change of the window.")
                           .arg(file),
                       QStringLiteral("native version"));
}

bool nativeVersionHolds(const DatasetRecord& record, const MemberStamp& data)
{
    QString changed;
    MemberStamp changedStamp;
    return nativeVersionHolds(record, data, &changed, &changedStamp);
}

// Refuses the step, said once, unless the series' files are still the version record was scanned from.
bool nativeVersionRead(const DatasetRecord& record, const MemberStamp& data)
{
    QString changed;
    MemberStamp changedStamp;
    if (nativeVersionHolds(record, data, &changed, &changedStamp))
        return true;
    refuseChangedVersion(record, changed, changedStamp);
    return false;
}
std::unique_ptr<FileReader> openNativeStep(const DatasetRecord& record, int step, MemberStamp* stamp,
                                           OpenFailure& why)
{
    const MemberStamp seen = memberStamp(record.path);
    if (stamp)
        *stamp = seen;
    if (!FileManager::canRead(record.path)) {
        why = OpenFailure::Unreadable;
        pauseUnreadable();
        return nullptr;
    }
    // Never read on the grid and places of another version of the files.
    if (!nativeVersionRead(record, seen)) {
        why = OpenFailure::Said;
        return nullptr;
    }
    const qint64 stepBytes = 4 * record.cellCount() + 16;
    const qint64 offset = qint64(step) * stepBytes;
    auto reader = std::make_unique<FileReader>(record.path, step == 0, true);
    if (!reader->isOpen()) {
        why = OpenFailure::Unreadable;
        return nullptr;
    }
    if (reader->isCompressed() && step >= record.elementCount)
        return nullptr;
    auto refuse = [&](const QString& because) {
        // Written anew between the look and the read: that is the reason, said as at any other read of
        // the new version.
        MemberStamp now;
        if (versionHolds(record.path, seen, &now) || nativeVersionRead(record, now))
            refuseNativeStep(record, seen, because);
        why = OpenFailure::Said;
        return nullptr;
    };
    // A stream's length is known only once it is inflated: there the header and the values tell.
    if (!reader->isCompressed() && offset + stepBytes > reader->getSize())
        return refuse(nativePastEnd(record, step));
    int from = 0;
    if (reader->isCompressed()) {
        // The last saved state at or before the step, then inflate forward to it.
        const auto it = std::upper_bound(record.streamPositionSteps.begin(), record.streamPositionSteps.end(), step);
        if (it != record.streamPositionSteps.begin()) {
            const size_t index = size_t(it - record.streamPositionSteps.begin() - 1);
            if (!reader->restorePosition(*record.streamPositions[index]))
                return nullptr;
            from = record.streamPositionSteps[index];
        } else if (step > 0) {
            reader->refill();
        }
    }
    if (step > from && !reader->skip(qint64(step - from) * stepBytes))
        return refuse(nativePastEnd(record, step));
    uchar header[12];
    if (reader->fill(12, header) != 12)
        return refuse(nativePastEnd(record, step));
    // The writer's 32-bit fields: a record of 2^30 cells or more is told by the low 32 bits it kept.
    if (qFromLittleEndian<quint32>(header) != quint32(stepBytes - 8)
        || qFromLittleEndian<quint32>(header + 8) != quint32(record.cellCount()))
        return refuse(QStringLiteral("its step %1 would begin at byte %2, where it holds no record of %3 values.")
                          .arg(step + 1).arg(offset).arg(record.cellCount()));
    return reader;
}
} // namespace FileManagerInternal
