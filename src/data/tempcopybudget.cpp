/*
 * Keeps a list of temporary copies on disk and deletes the longest unused ones once their sizes
 * exceed the cache's limit. A copy enters the list through hold() or admit(), each use stamps it
 * from a rising counter, and trim() picks its victims by that stamp among the copies without
 * holders. The list and the counter are shared under budgetLock, which the public methods that use
 * them take first, so the helpers here expect it to be held already.
 */
#include "tempcopybudget.h"

#include "cache.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace {
struct Copy
{
    QString path;
    qint64 bytes = 0;
    quint64 lastUse = 0;
    int holders = 0;
};

std::mutex budgetLock;
std::vector<Copy> copies;
quint64 useCounter = 0;
std::atomic<qint64> freeSpaceFigure{-1};

qint64 sizeOnDisk(const QString& path)
{
    struct stat st;
    // Anything but a regular file counts as absent too, so -1 means there is no copy here, while
    // an empty copy gives 0.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return qint64(st.st_size);
}

Copy* find(const QString& path)
{
    const auto it = std::find_if(copies.begin(), copies.end(), [&](const Copy& c) { return c.path == path; });
    return it == copies.end() ? nullptr : &*it;
}

// Records of copies gone from disk behind our back, by the clearing of the folder.
void prune()
{
    copies.erase(std::remove_if(copies.begin(), copies.end(),
                                [](const Copy& c) { return c.holders == 0 && sizeOnDisk(c.path) < 0; }),
                 copies.end());
}

// The reference points into the vector, so it is good only until the next copy is added or erased.
Copy& record(const QString& path)
{
    if (Copy* c = find(path))
        return *c;
    copies.push_back(Copy{path, 0, 0, 0});
    return copies.back();
}
} // namespace

bool TempCopyBudget::hold(const QString& path)
{
    std::lock_guard<std::mutex> guard(budgetLock);
    const qint64 size = sizeOnDisk(path);
    if (size < 0)
        return false;
    Copy& c = record(path);
    c.bytes = size;
    ++c.holders;
    c.lastUse = ++useCounter;
    return true;
}

void TempCopyBudget::release(const QString& path)
{
    std::lock_guard<std::mutex> guard(budgetLock);
    if (Copy* c = find(path)) {
        c->holders = std::max(0, c->holders - 1);
        c->lastUse = ++useCounter;
    }
}

void TempCopyBudget::makeRoom(qint64 bytes)
{
    // Read before our lock: the cache's lock may be held by someone waiting for ours.
    const qint64 limit = Cache::available();
    std::lock_guard<std::mutex> guard(budgetLock);
    trim(limit, bytes, QString());
}

void TempCopyBudget::admit(const QString& path, bool held)
{
    const qint64 limit = Cache::available();
    std::lock_guard<std::mutex> guard(budgetLock);
    Copy& c = record(path);
    c.bytes = std::max<qint64>(0, sizeOnDisk(path));
    if (held)
        ++c.holders;
    c.lastUse = ++useCounter;
    // The new copy is named as the one to keep, because without a holder it could otherwise be
    // deleted before its maker has opened it.
    trim(limit, 0, path);
}

void TempCopyBudget::trim(qint64 limit, qint64 extra, const QString& keep)
{
    prune();
    qint64 total = extra;
    for (const Copy& c : copies)
        total += c.bytes;
    while (total > limit) {
        auto victim = copies.end();
        for (auto it = copies.begin(); it != copies.end(); ++it) {
            if (it->holders == 0 && it->path != keep && (victim == copies.end() || it->lastUse < victim->lastUse))
                victim = it;
        }
        // What is left is held or is the copy to keep, so the total may stay above the limit.
        if (victim == copies.end())
            return;
        // A copy removed by the folder's clearing is simply gone already.
        ::unlink(QFile::encodeName(victim->path).constData());
        total -= victim->bytes;
        copies.erase(victim);
    }
}

qint64 TempCopyBudget::inflatedSize(const QString& source)
{
    QFile f(source);
    if (!f.open(QIODevice::ReadOnly) || f.size() < 18 || !f.seek(f.size() - 4))
        return 0;
    uchar trailer[4];
    if (f.read(reinterpret_cast<char*>(trailer), 4) != 4)
        return 0;
    // A cut file ends in compressed data, not in a size: a figure beyond deflate's
    // greatest ratio of 1032 to 1 is none.
    const qint64 size = qint64(qFromLittleEndian<quint32>(trailer));
    // For example, a file of 1000 bytes can inflate to at most 1,032,000 bytes, so a trailer that
    // tells 2,000,000 gives 0.
    return size > 1032 * f.size() ? 0 : size;
}

qint64 TempCopyBudget::freeSpace(const QString& folder)
{
    const qint64 figure = freeSpaceFigure.load();
    if (figure >= 0)
        return figure;
    struct statvfs st;
    if (::statvfs(QFile::encodeName(folder).constData(), &st) != 0)
        return std::numeric_limits<qint64>::max();
    const qint64 most = std::numeric_limits<qint64>::max();
    // Counts the blocks open to ordinary users, not those reserved for root, and multiplies in
    // unsigned 64 bits before capping.
    const quint64 bytes = quint64(st.f_bavail) * quint64(st.f_frsize);
    return bytes > quint64(most) ? most : qint64(bytes);
}

void TempCopyBudget::overrideFreeSpace(qint64 bytes)
{
    freeSpaceFigure.store(bytes);
}

int TempCopyBudget::count()
{
    std::lock_guard<std::mutex> guard(budgetLock);
    prune();
    return int(copies.size());
}

qint64 TempCopyBudget::bytes()
{
    std::lock_guard<std::mutex> guard(budgetLock);
    prune();
    qint64 total = 0;
    for (const Copy& c : copies)
        total += c.bytes;
    return total;
}
