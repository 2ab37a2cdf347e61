#ifndef TEMPCOPYBUDGET_H
#define TEMPCOPYBUDGET_H

#include <QString>
#include <QtGlobal>

// Keeps the temporary copies of compressed files within the cache's memory limit: before a
// copy is made and once it is there, the least recently used copies go first. A copy that a
// reader holds stays, and so does the one made last, even when it alone exceeds the limit.
// Its own lock, taken last: readers release their copy from under the cache's locks.
class TempCopyBudget
{
public:
    // Holds a copy that is on disk for a reader; false when it is not (any more).
    static bool hold(const QString& path);
    static void release(const QString& path);
    // Removes older copies so that one of about bytes more fits.
    static void makeRoom(qint64 bytes);
    // Records a copy just made, held for the caller when asked, and removes older ones.
    static void admit(const QString& path, bool held);
    // The size a gzip file inflates to as its trailer tells it (modulo 4 GiB); 0 when unknown
    // or when no file of its size could inflate to that much.
    static qint64 inflatedSize(const QString& source);
    // Bytes the user may still write in folder; the largest number when the system cannot tell.
    static qint64 freeSpace(const QString& folder);
    // A figure that stands for every folder's free space, so that tests need no full disk;
    // a negative one asks the system again.
    static void overrideFreeSpace(qint64 bytes);

    // Copies recorded and their bytes; for tests and timing tools.
    static int count();
    static qint64 bytes();

private:
    // Under the lock: least recently used first, until the copies and extra bytes fit limit.
    static void trim(qint64 limit, qint64 extra, const QString& keep);
};

#endif // TEMPCOPYBUDGET_H
