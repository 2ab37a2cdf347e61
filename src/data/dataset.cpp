#include "dataset.h"

#include "cache.h"
#include "cacheelement.h"
#include "filemanager.h"
#include "filereader.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <atomic>

int Dataset::idCounter = 1;
std::mutex Dataset::dsidMutex;
std::mutex Dataset::openMutex;
QList<Dataset*> Dataset::openDatasets;

Dataset::Dataset(const QString& path, int blockIndex)
    : path(path), fileName(QFileInfo(path).fileName()), blockIndex(blockIndex)
{
    {
        std::lock_guard<std::mutex> guard(dsidMutex);
        id = idCounter++;
    }
    valid = FileManager::initDataset(this, blockIndex);
    if (valid) {
        const std::shared_ptr<const DatasetRecord> scanned = snapshot();
        lookedPath = scanned->pathStamp;
        lookedGeometry = scanned->geometryStamp;
        std::lock_guard<std::mutex> guard(openMutex);
        openDatasets.append(this);
    } else {
        // A failed open uses up no number.
        std::lock_guard<std::mutex> guard(dsidMutex);
        --idCounter;
    }
}

Dataset::~Dataset()
{
    {
        std::lock_guard<std::mutex> guard(openMutex);
        openDatasets.removeAll(this);
    }
    // Never wait for readers here: the last unreserve may run on a loader thread that
    // still holds one of these steps. Steps in use go with their last user.
    const std::shared_ptr<const DatasetRecord> current = snapshot();
    if (current) {
        for (quint64 elementId : current->elementIds)
            Cache::discardElement(elementId);
    }
}

bool Dataset::isValid() const
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return valid;
}

QString Dataset::getName(bool full) const
{
    const auto r = snapshot();
    QString name = QStringLiteral("[%1] %2").arg(id).arg(full ? path : fileName);
    if (r && r->vtk)
        name += QStringLiteral(" (%1)").arg(r->datatype);
    return name;
}

std::shared_ptr<const DatasetRecord> Dataset::snapshot() const
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return record;
}

int Dataset::getElementCount() const
{
    const auto r = snapshot();
    return r ? r->elementCount : 0;
}

quint64 Dataset::getElementId(int step) const
{
    const auto r = snapshot();
    return r && step >= 0 && size_t(step) < r->elementIds.size() ? r->elementIds[size_t(step)] : 0;
}

QList<int> Dataset::getElementIds() const
{
    QList<int> ids;
    if (const auto r = snapshot()) {
        for (quint64 elementId : r->elementIds)
            ids.append(int(elementId));
    }
    return ids;
}

QVector<int> Dataset::getGeometry() const
{
    const auto r = snapshot();
    return r ? QVector<int>{r->nx, r->ny, r->nz} : QVector<int>{0, 0, 0};
}

QVector<float> Dataset::getScale() const
{
    const auto r = snapshot();
    return r ? QVector<float>{r->dx, r->dy, r->dz} : QVector<float>{0, 0, 0};
}

QList<float> Dataset::getElementTimes() const
{
    const auto r = snapshot();
    return r ? r->times : QList<float>();
}

qint64 Dataset::getElementSize() const
{
    const auto r = snapshot();
    return r ? r->elementSize() : 0;
}

qint64 Dataset::getVtkOffset(int step) const
{
    const auto r = snapshot();
    return r && step >= 0 && step < r->vtkOffsets.size() ? r->vtkOffsets.at(step) : 0;
}

int Dataset::getVtkNumber(int step) const
{
    const auto r = snapshot();
    return r && step >= 0 && step < r->vtkNumbers.size() ? r->vtkNumbers.at(step) : 0;
}

bool Dataset::getVtkAscii() const
{
    const auto r = snapshot();
    return r && r->vtkAscii;
}

QString Dataset::getDatatype() const
{
    const auto r = snapshot();
    return r ? r->datatype : QString();
}

QString Dataset::getValuesDatatype() const
{
    const auto r = snapshot();
    return r ? r->valuesDatatype : QString();
}

SimulationInfo Dataset::getSimulationInfo() const
{
    const auto r = snapshot();
    return r ? r->simulationInfo : SimulationInfo();
}

quint32 Dataset::getLastChange() const
{
    std::lock_guard<std::mutex> guard(recordMutex);
    return lastChange;
}

void Dataset::reserve()
{
    std::lock_guard<std::mutex> guard(referenceMutex);
    ++referenceCount;
}

void Dataset::unreserve()
{
    {
        std::lock_guard<std::mutex> guard(referenceMutex);
        if (--referenceCount >= 1)
            return;
    }
    delete this;
}

bool Dataset::checkFileChanged()
{
    return look(false);
}

bool Dataset::look(bool force)
{
    const std::shared_ptr<const DatasetRecord> current = snapshot();
    const MemberStamp pathNow = FileManager::fileStamp(path);
    const MemberStamp geometryNow = current && !current->geometryFile.isEmpty()
        ? FileManager::fileStamp(current->geometryFile)
        : MemberStamp();
    bool unchanged;
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        unchanged = !force && pathNow.same(lookedPath) && geometryNow.same(lookedGeometry);
        if (unchanged && !valid)
            return false;
        lookedPath = pathNow;
        lookedGeometry = geometryNow;
    }
    if (unchanged) {
        // A member still being written at the scan has a time of its own once whole; only the GUI
        // thread reads it, never a loader or an engine.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app || QThread::currentThread() != app->thread())
            return false;
        switch (FileManager::rereadCutMembers(this)) {
        case FileManager::CutMembersUnchanged:
            return false;
        case FileManager::CutMembersRead:
            return true;
        case FileManager::CutMembersScanAgain:
            break;
        }
    }
    const bool ok = FileManager::initDataset(this, blockIndex);
    const std::shared_ptr<const DatasetRecord> scanned = snapshot();
    std::lock_guard<std::mutex> guard(recordMutex);
    valid = ok;
    ++lastChange;
    // What the scan read, a change since it looked included: the next look compares with that.
    if (ok && scanned) {
        lookedPath = scanned->pathStamp;
        lookedGeometry = scanned->geometryStamp;
    }
    return true;
}

bool Dataset::invalidate()
{
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        forgetSteps = true;
    }
    return look(true);
}

namespace {
// Values cached for a step of a stay valid only while the step is read the same way from
// the same place in b: same grid and cell sizes, format, encoding, file and offset, and a
// member that b took as it stood, unchanged since a took it.
bool sameStep(const DatasetRecord& a, const DatasetRecord& b, int step)
{
    return a.nx == b.nx && a.ny == b.ny && a.nz == b.nz && a.dx == b.dx && a.dy == b.dy && a.dz == b.dz
        && a.vtk == b.vtk && a.vtkAscii == b.vtkAscii && a.datatype == b.datatype
        && a.valuesDatatype == b.valuesDatatype && a.vtkFiles.value(step) == b.vtkFiles.value(step)
        && a.vtkOffsets.value(step, -1) == b.vtkOffsets.value(step, -1)
        && (!b.vtk || b.vtkStamps.value(step) == a.vtkStamps.value(step));
}

std::atomic<quint64> recordSerials{0};
} // namespace

void Dataset::adoptScan(DatasetRecord scanned)
{
    std::lock_guard<std::mutex> adoptGuard(adoptMutex);
    auto fresh = std::make_shared<DatasetRecord>(std::move(scanned));
    fresh->path = path;
    std::shared_ptr<const DatasetRecord> old;
    bool forget;
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        old = record;
        forget = forgetSteps;
        forgetSteps = false;
    }
    fresh->serial = ++recordSerials;
    const size_t oldCount = old ? old->elementIds.size() : 0;
    // A native file's steps are one file's bytes: kept only where the scan found them unchanged.
    const bool bytesKept = old && (fresh->vtk || (fresh->sameStepsAs != 0 && fresh->sameStepsAs == old->serial));
    std::vector<quint64> dropped;
    fresh->elementIds.clear();
    for (int step = 0; step < fresh->elementCount; ++step) {
        const bool keep = !forget && bytesKept && size_t(step) < oldCount && sameStep(*old, *fresh, step);
        fresh->elementIds.push_back(keep ? old->elementIds[size_t(step)] : CacheElement::reserveId());
        if (!keep && size_t(step) < oldCount)
            dropped.push_back(old->elementIds[size_t(step)]);
    }
    for (size_t step = size_t(fresh->elementCount); step < oldCount; ++step)
        dropped.push_back(old->elementIds[step]);
    {
        std::lock_guard<std::mutex> guard(recordMutex);
        record = std::move(fresh);
    }
    // Only now: Cache::getElement never lists a step under an id the record has given up.
    // A step in use goes with its last user and is never found again.
    for (quint64 elementId : dropped)
        Cache::discardElement(elementId);
}

QList<Dataset*> Dataset::getAllDatasets()
{
    std::lock_guard<std::mutex> guard(openMutex);
    return openDatasets;
}

QStringList Dataset::openSourceFiles()
{
    // Under the list's lock: a dataset whose last user lets go on a loader thread is taken
    // off the list before it goes.
    QStringList files;
    std::lock_guard<std::mutex> guard(openMutex);
    for (const Dataset* dataset : qAsConst(openDatasets)) {
        files.append(dataset->path);
        if (const auto r = dataset->snapshot()) {
            files.append(r->vtkFiles);
            if (!r->geometryFile.isEmpty())
                files.append(r->geometryFile);
        }
    }
    return files;
}

void Dataset::resetIdCounter()
{
    std::lock_guard<std::mutex> guard(dsidMutex);
    idCounter = 1;
}
