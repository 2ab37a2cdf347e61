#include "cache.h"

#include "cacheelement.h"
#include "dataset.h"
#include "filemanager.h"
#include "messagebox.h"

#include <QtGlobal>

#include <memory>
#include <new>

QList<CacheElement*> Cache::elements;
qint64 Cache::used = 0;
std::mutex Cache::elementMutex;
Cache::Limits Cache::current{536870912, 0.125, 134217728};
QString Cache::temporaryFolder = Cache::defaultTempDir();

Cache::Limits Cache::limits()
{
    std::lock_guard<std::mutex> guard(elementMutex);
    return current;
}

void Cache::setLimits(const Limits& limits)
{
    std::lock_guard<std::mutex> guard(elementMutex);
    current = limits;
}

qint64 Cache::available()
{
    return limits().available;
}

double Cache::cacheBarrier()
{
    return limits().cacheBarrier;
}

qint64 Cache::uncompress()
{
    return limits().uncompress;
}

void Cache::setAvailable(qint64 bytes)
{
    std::lock_guard<std::mutex> guard(elementMutex);
    current.available = bytes;
}

void Cache::setCacheBarrier(double share)
{
    std::lock_guard<std::mutex> guard(elementMutex);
    current.cacheBarrier = share;
}

void Cache::setUncompress(qint64 bytes)
{
    std::lock_guard<std::mutex> guard(elementMutex);
    current.uncompress = bytes;
}

QString Cache::tempDir()
{
    // Copied out under the lock; the copy may then be used anywhere.
    std::lock_guard<std::mutex> guard(elementMutex);
    return temporaryFolder;
}

void Cache::setTempDir(const QString& folder)
{
    std::lock_guard<std::mutex> guard(elementMutex);
    temporaryFolder = folder;
}

QString Cache::defaultTempDir()
{
    const QString env = qEnvironmentVariable("TMPDIR");
    return env.isEmpty() ? QStringLiteral("/tmp") : env;
}

QString Cache::effectiveTempDir()
{
    const QString folder = tempDir();
    return folder.isEmpty() ? defaultTempDir() : folder;
}

std::function<bool()> Cache::readCheck;
std::function<bool()> Cache::bufferCheck;

CacheElement* Cache::getElement(Dataset* dataset, int step)
{
    if (!dataset)
        return nullptr;
    dataset->reserve();
    // Also when memory runs out on the way: the dataset must not stay reserved for good.
    struct Reservation
    {
        Dataset* dataset;
        ~Reservation()
        {
            CacheElement::dropSpare();
            dataset->unreserve();
        }
    } reservation{dataset};
    CacheElement* result = nullptr;
    for (;;) {
        const std::shared_ptr<const DatasetRecord> record = dataset->snapshot();
        if (!record || step < 0 || step >= record->elementCount || size_t(step) >= record->elementIds.size())
            break;
        const quint64 id = record->elementIds[size_t(step)];
        CacheElement* element = nullptr;
        bool mustRead = false;
        bool inMemory = false;
        {
            std::lock_guard<std::mutex> guard(elementMutex);
            for (CacheElement* e : qAsConst(elements)) {
                if (e->elementId == id) {
                    element = e;
                    break;
                }
            }
            // A step read on demand for lack of room moves into memory once there is room.
            if (element && element->readOnDemand.load() && canHoldInMemory(record->elementSize(), element)) {
                elements.removeOne(element);
                used -= element->getElementSize();
                delete element;
                element = nullptr;
            }
            // A re-scan swaps the record before it discards the ids it gave up: a step
            // read now under such an id would stay in the list, found by nobody.
            if (!element && dataset->snapshot() != record)
                continue;
            if (!element) {
                // A placeholder, busy until read: others asking for this step wait on it,
                // not on the list.
                inMemory = freeMemory(record->elementSize());
                auto placeholder = std::make_unique<CacheElement>(*record);
                placeholder->elementId = id;
                placeholder->busy = true;
                elements.append(placeholder.get());
                element = placeholder.release();
                used += element->getElementSize();
                mustRead = true;
            }
            element->pin();
        }
        if (mustRead) {
            bool ok = false;
            try {
                if (readCheck && !readCheck())
                    throw std::bad_alloc();
                ok = FileManager::getElement(element, record, step, inMemory);
            } catch (...) {
                // Its waiters get null and the step is read anew next time, as after any failed read.
                abandon(element);
                // Failed now: lock() only lets go of our pin, and deletes the element unless others wait on it.
                element->lock();
                throw;
            }
            if (!ok)
                abandon(element);
            else
                element->finishLoading(true);
        }
        if (!element->lock())
            break;
        // Values kept from a version of the file that is gone are never handed out as its values: the
        // step is read again, which refuses it where the series must be scanned anew first.
        if (!mustRead && element->isInMemory()
            && !FileManager::stepStillAsRead(*record, step, element->getSourceStamp())) {
            {
                std::lock_guard<std::mutex> guard(elementMutex);
                if (elements.removeOne(element)) {
                    used -= element->getElementSize();
                    element->orphan();
                }
            }
            element->release();
            continue;
        }
        result = element;
        break;
    }
    return result;
}

void Cache::abandon(CacheElement* element)
{
    {
        // Out of the list first, so nobody new finds it.
        std::lock_guard<std::mutex> guard(elementMutex);
        if (elements.removeOne(element))
            used -= element->getElementSize();
    }
    element->finishLoading(false);
}

CacheElement* Cache::tryGetElement(Dataset* dataset, int step)
{
    if (!dataset)
        return nullptr;
    const quint64 id = dataset->getElementId(step);
    if (id == 0)
        return nullptr;
    std::unique_lock<std::mutex> guard(elementMutex, std::try_to_lock);
    if (!guard.owns_lock())
        return nullptr;
    for (CacheElement* e : qAsConst(elements)) {
        if (e->elementId != id)
            continue;
        std::unique_lock<std::mutex> elementGuard(e->mutex, std::try_to_lock);
        // busy first: the values of an element being read are not to be looked at.
        if (!elementGuard.owns_lock() || e->busy || e->failed || e->orphaned || !e->data)
            return nullptr;
        e->lastUsed = ++CacheElement::lastUsedCounter;
        ++e->lockCount;
        return e;
    }
    return nullptr;
}

bool Cache::canHoldInMemory(qint64 size, CacheElement* idle)
{
    if (size > qint64(double(current.available) * current.cacheBarrier) || size > current.available)
        return false;
    qint64 freeable = current.available - used;
    for (CacheElement* e : qAsConst(elements)) {
        std::lock_guard<std::mutex> guard(e->mutex);
        if (!e->inUseLocked())
            freeable += e->getElementSize();
        else if (e == idle)
            return false;
    }
    return freeable >= size;
}

bool Cache::freeMemory(qint64 size)
{
    // Evict nothing when even all elements not in use would not make room.
    if (!canHoldInMemory(size, nullptr))
        return false;
    while (current.available - used < size) {
        CacheElement* victim = nullptr;
        for (CacheElement* e : qAsConst(elements)) {
            // Never wait here: an element in use is passed over.
            if (victim && e->lastUsed >= victim->lastUsed)
                continue;
            std::lock_guard<std::mutex> guard(e->mutex);
            if (!e->inUseLocked())
                victim = e;
        }
        if (!victim)
            return false;
        elements.removeOne(victim);
        used -= victim->getElementSize();
        // The victim's pages are already mapped: a step of the same size reuses them rather than
        // fault in fresh ones. Only one is kept, and only until this thread's read ends.
        if (victim->data && victim->getElementSize() == size)
            CacheElement::keepSpare(victim->data.release(), size / qint64(sizeof(float)));
        delete victim;
    }
    return true;
}

bool Cache::removeElement(quint64 id)
{
    std::lock_guard<std::mutex> guard(elementMutex);
    for (int i = 0; i < elements.size(); ++i) {
        CacheElement* e = elements.at(i);
        if (e->elementId != id)
            continue;
        {
            std::lock_guard<std::mutex> elementGuard(e->mutex);
            if (e->inUseLocked())
                return false;
        }
        elements.removeAt(i);
        used -= e->getElementSize();
        delete e;
        return true;
    }
    return true;
}

void Cache::discardElement(quint64 id)
{
    std::lock_guard<std::mutex> guard(elementMutex);
    for (int i = 0; i < elements.size(); ++i) {
        CacheElement* e = elements.at(i);
        if (e->elementId != id)
            continue;
        elements.removeAt(i);
        used -= e->getElementSize();
        if (e->orphan())
            delete e;
        return;
    }
}

void Cache::reset()
{
    bool left = false;
    {
        std::lock_guard<std::mutex> guard(elementMutex);
        for (int i = 0; i < elements.size();) {
            CacheElement* e = elements.at(i);
            bool inUse;
            {
                std::lock_guard<std::mutex> elementGuard(e->mutex);
                inUse = e->inUseLocked();
            }
            if (inUse) {
                left = true;
                ++i;
                continue;
            }
            elements.removeAt(i);
            used -= e->getElementSize();
            delete e;
        }
    }
    if (left)
        KVMessagebox::post(MessageSink::Warning, QStringLiteral("Data in use"),
                           QStringLiteral("It was not possible to reset all timesteps because at least one was in use."));
}

bool Cache::hasElement(quint64 id)
{
    std::lock_guard<std::mutex> guard(elementMutex);
    for (const CacheElement* e : qAsConst(elements)) {
        if (e->elementId == id)
            return true;
    }
    return false;
}

qint64 Cache::getUsed()
{
    std::lock_guard<std::mutex> guard(elementMutex);
    return used;
}

int Cache::getElementCount()
{
    std::lock_guard<std::mutex> guard(elementMutex);
    return elements.size();
}
