#include "filemanager.h"
#include "filemanagerprivate.h"

#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filereader.h"
#include "filewriter.h"
#include "messagebox.h"
#include "pagewarmer.h"
#include "progressrelay.h"
#include "regularfile.h"
#include "tempcopybudget.h"
#include "valuebounds.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QThread>
#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

QList<TempFile> FileManager::tempFiles;
std::mutex FileManager::tempLock;
std::function<void(const QString&)> FileManager::memberOpening;
std::function<void(const QString&, FileManager::MemberCall)> FileManager::memberCall;

namespace FileManagerInternal {
constexpr qint64 copyChunk = 102400;
// Deeper than our copies ever go (folder, key, copy), but a bound on open files all the same.
constexpr int clearDepth = 16;

// Opens a folder of our own for clearing or filling: never through a symbolic link, never
// one that another user made (in a shared TMPDIR they could fill or swap it), and closed
// to everyone else. -1 when the folder is none of ours.
int openPrivateFolder(int parent, const char* name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool ensurePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno == ENOENT) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        ::mkdir(native.constData(), 0700);
    }
    const int fd = openPrivateFolder(AT_FDCWD, native.constData());
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void clearFolder(int folder, int depth);

// Removes one entry of the folder, first as what it is now, so that a folder swapped for a link
// meanwhile loses only the link; only what opens as a real folder below this one is entered.
bool removeEntry(int folder, const char* name, int depth)
{
    if (::unlinkat(folder, name, 0) == 0)
        return true;
    if ((errno != EISDIR && errno != EPERM) || depth <= 0)
        return false;
    const int sub = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0)
        return false;
    clearFolder(sub, depth - 1);
    ::close(sub);
    return ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

// Removes everything inside the open folder with system calls alone, the entries read into a
// buffer on the stack: the end for lack of memory clears with it. Entries are removed as they are
// read, so the folder is read again from its start until a pass removes nothing.
void clearFolder(int folder, int depth)
{
    alignas(dirent64) char entries[2048];
    for (bool removed = true; removed;) {
        removed = false;
        if (::lseek(folder, 0, SEEK_SET) != 0)
            return;
        ssize_t got;
        while ((got = ::getdents64(folder, entries, sizeof entries)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && removeEntry(folder, name, depth))
                    removed = true;
            }
        }
    }
}

// Removes the folder that path names, with everything in it, where it is a folder of the user's
// own; system calls alone, on the bytes given.
void removeFolderAt(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    int parent = AT_FDCWD;
    if (slash) {
        char parentName[PATH_MAX];
        const std::size_t length = slash == path ? 1 : std::size_t(slash - path);
        if (length >= sizeof parentName)
            return;
        std::memcpy(parentName, path, length);
        parentName[length] = '\0';
        parent = ::open(parentName, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (parent < 0)
            return;
    }
    const int folder = openPrivateFolder(parent, name);
    if (folder >= 0) {
        clearFolder(folder, clearDepth);
        ::close(folder);
        ::unlinkat(parent, name, AT_REMOVEDIR);
    }
    if (parent != AT_FDCWD)
        ::close(parent);
}

// Every folder copies were put in during this run, as bytes, for the end for lack of memory,
// which may neither allocate nor wait: a slot is written whole before the count that publishes
// it and never changes after.
constexpr int endFolderSlots = 16;
char endFolders[endFolderSlots][PATH_MAX];
std::atomic<int> endFolderCount{0};
std::mutex endFolderLock; // for those that add one

void keepForEnd(const QString& folder)
{
    const QByteArray path = QFile::encodeName(QFileInfo(folder).absoluteFilePath());
    if (path.isEmpty() || path.size() >= PATH_MAX)
        return;
    std::lock_guard<std::mutex> guard(endFolderLock);
    const int count = endFolderCount.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i) {
        if (path == endFolders[i])
            return;
    }
    if (count == endFolderSlots)
        return;
    std::memcpy(endFolders[count], path.constData(), std::size_t(path.size()) + 1);
    endFolderCount.store(count + 1, std::memory_order_release);
}

MemberStamp memberStamp(const QString& file)
{
    MemberStamp stamp;
    struct stat st;
    if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
        stamp.size = st.st_size;
        stamp.modified = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        stamp.changed = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
        stamp.device = st.st_dev;
        stamp.inode = st.st_ino;
    }
    return stamp;
}

bool versionHolds(const MemberStamp& known, const MemberStamp& now)
{
    return now == known;
}

bool versionHolds(const QString& file, const MemberStamp& known, MemberStamp* now)
{
    *now = memberStamp(file);
    return versionHolds(known, *now);
}

// Sources whose copy was refused or failed, with their stamp then; under tempLock.
QHash<QString, MemberStamp> refusedCopies;
// Those of them whose stream failed its check; under tempLock.
QSet<QString> failedChecks;
// Series and reasons whose refused copies were said; under tempLock.
QSet<QString> saidNoCopy;
std::atomic<bool> quitting{false};

QString megabytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1048576.0, 'g', 6);
}

// The members of a series share one name: the digits after the last '_' of the file name left out.
QString seriesKey(const QString& path)
{
    const int u = path.lastIndexOf(QLatin1Char('_'));
    if (u < path.lastIndexOf(QLatin1Char('/')))
        return path;
    int end = u + 1;
    while (end < path.size() && path.at(end).isDigit())
        ++end;
    return end == u + 1 ? path : path.left(u + 1) + path.mid(end);
}

// folder: where the copy did not fit; empty when it did not fit the cache's limit. Under tempLock.
void warnNoCopy(const QString& source, qint64 need, qint64 room, const QString& folder)
{
    // Stepping through a series would otherwise bring one modal box per member.
    const QString said = seriesKey(QFileInfo(source).absoluteFilePath()) + QLatin1Char('\n') + folder;
    if (quitting.load() || saidNoCopy.contains(said))
        return;
    saidNoCopy.insert(said);
    const QString where = folder.isEmpty()
        ? QStringLiteral("the cache limit of %1 MB").arg(megabytes(room))
        : QStringLiteral("the %1 MB free in %2").arg(megabytes(room), folder);
    const QString text = QStringLiteral("The file %1 is read without an uncompressed copy, which would take at least "
                                        "%2 MB, more than %3; reading it is slower.\nWith a larger cache limit or "
                                        "another temporary folder under \"Settings->Memory\", the next start may "
                                        "copy it.")
                             .arg(source, megabytes(need), where);
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        KVMessagebox::post(MessageSink::Warning, QStringLiteral("No temporary copy"), text);
        return;
    }
    // Queued rather than posted: the boxes posted are all shown at the quit, and this one is
    // worth nothing once the user quits.
    QMetaObject::invokeMethod(
        app,
        [text] {
            if (!quitting.load())
                KVMessagebox::warning(QStringLiteral("No temporary copy"), text);
        },
        Qt::QueuedConnection);
}

// Copies of equal file names from different folders must not meet.
QString folderKey(const QString& absoluteFolder)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(absoluteFolder.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
}
} // namespace FileManagerInternal

using namespace FileManagerInternal;

QString FileManager::tempFolder()
{
    const QString above = Cache::effectiveTempDir();
    const QString shared = above + QStringLiteral("/kestran_temp");
    // The entry itself, reached from a descriptor of its folder without following a link.
    const int parent = ::open(QFile::encodeName(above).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        keepForEnd(shared);
        return shared;
    }
    const int entry = ::openat(parent, "kestran_temp", O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ::close(parent);
    struct stat st;
    const bool ours = entry < 0 || ::fstat(entry, &st) != 0 || st.st_uid == ::geteuid();
    if (entry >= 0)
        ::close(entry);
    if (ours) {
        keepForEnd(shared);
        return shared;
    }
    // Someone else's folder of that name is neither used nor cleared: ours goes beside it.
    const QString own = shared + QStringLiteral("_%1").arg(::geteuid());
    keepForEnd(own);
    static std::mutex announcedLock;
    static QSet<QString> announced;
    std::lock_guard<std::mutex> guard(announcedLock);
    if (!announced.contains(own)) {
        announced.insert(own);
        std::fprintf(stderr, "%s belongs to another user; temporary copies go to %s\n",
                     QFile::encodeName(shared).constData(), QFile::encodeName(own).constData());
        std::fflush(stderr);
    }
    return own;
}

void FileManager::setQuitting(bool quit)
{
    quitting = quit;
}

bool FileManager::isQuitting()
{
    return quitting.load();
}

QString FileManager::addTempFile(const QString& source, bool hold, qint64 leastSize, bool* failedCheck)
{
    const qint64 limit = Cache::available();
    std::lock_guard<std::mutex> locker(tempLock);
    const QFileInfo info(source);
    // Taken before the source is read: one rewritten while it is copied no longer matches its copy.
    const MemberStamp stamp = memberStamp(source);
    // A step read on demand reopens its file at every rewind: a copy that could not be made
    // once is not inflated, nor reported, again.
    const QString sourceKey = info.absoluteFilePath();
    const auto refused = refusedCopies.constFind(sourceKey);
    if (refused != refusedCopies.constEnd() && refused.value() == stamp) {
        if (failedCheck && failedChecks.contains(sourceKey))
            *failedCheck = true;
        return QString();
    }
    const QString folder = tempFolder();
    const QString subFolder = folder + QLatin1Char('/') + folderKey(info.absolutePath());
    if (!ensurePrivateFolder(folder) || !ensurePrivateFolder(subFolder))
        return QString();
    const QString copy = subFolder + QLatin1Char('/') + info.fileName();

    int record = -1;
    for (int i = 0; i < tempFiles.size(); ++i) {
        if (tempFiles.at(i).path == copy) {
            record = i;
            break;
        }
    }
    if (record >= 0 && tempFiles.at(record).source == stamp && TempCopyBudget::hold(copy)) {
        if (!hold)
            TempCopyBudget::release(copy);
        return copy;
    }

    FileReader reader(source, true, false);
    if (!reader.isOpen())
        return QString();
    auto giveUp = [&]() {
        if (record >= 0)
            tempFiles.removeAt(record);
        refusedCopies.insert(sourceKey, stamp);
        failedChecks.remove(sourceKey);
        return QString();
    };
    const qint64 need = std::max(leastSize, TempCopyBudget::inflatedSize(source));
    if (need > limit) {
        warnNoCopy(source, need, limit, QString());
        return giveUp();
    }
    TempCopyBudget::makeRoom(need);
    const qint64 freeBytes = TempCopyBudget::freeSpace(subFolder);
    if (need > freeBytes) {
        warnNoCopy(source, need, freeBytes, folder);
        return giveUp();
    }
    // The size figures only bound the copy from below: the trailer counts modulo 4 GiB, and
    // text values have no fixed width.
    const qint64 room = std::min(limit, freeBytes);
    qint64 written = 0;
    bool tooLarge = false;

    // Written aside and renamed, so a reader never meets a half-made copy.
    const QString part = copy + QStringLiteral(".part%1").arg(QCoreApplication::applicationPid());
    const QByteArray partName = QFile::encodeName(part);
    ProgressRelay* progress = ProgressRelay::instance();
    Q_EMIT progress->addProgressBarSignal(
        QStringLiteral("Uncompressing file %1 to temporary folder %2").arg(source, Cache::tempDir()), 0,
        static_cast<long>(reader.getSize() / 1024));
    bool ok;
    try {
        // A private name in the program's own folder: no save, which would sync every copy.
        QFile writer(part);
        ok = writer.open(QIODevice::WriteOnly | QIODevice::Truncate);
        std::unique_ptr<uchar[]> buffer(new uchar[copyChunk]);
        // The whole member: a block may lie behind sections of any size.
        while (ok) {
            const qint64 n = reader.fill(copyChunk, buffer.get());
            if (written + n > room) {
                tooLarge = true;
                ok = false;
                written += n;
                break;
            }
            written += n;
            if (n > 0 && writer.write(reinterpret_cast<const char*>(buffer.get()), n) != n)
                ok = false;
            Q_EMIT progress->updateProgressBarSignal(
                static_cast<long>((reader.getSize() - reader.getRemaining()) / 1024));
            if (n < copyChunk)
                break;
        }
        ok = writer.flush() && ok;
        writer.close();
        ok = writer.error() == QFileDevice::NoError && ok;
    } catch (const std::bad_alloc&) {
        // A copy that memory stopped holds less than its source: it is never used, nor the source
        // refused for good, so the next read tries again.
        ::unlink(partName.constData());
        Q_EMIT progress->removeProgressBarSignal();
        throw;
    }
    Q_EMIT progress->updateProgressBarSignal(static_cast<long>(reader.getSize() / 1024));
    Q_EMIT progress->removeProgressBarSignal();

    if (reader.checkFailed()) {
        // Every byte came out, but none can be trusted: the copy is never read.
        ::unlink(partName.constData());
        giveUp();
        failedChecks.insert(sourceKey);
        if (failedCheck)
            *failedCheck = true;
        return QString();
    }
    if (!ok || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(copy).constData()) != 0) {
        QFile::remove(part);
        if (tooLarge) {
            warnNoCopy(source, written, room, room == limit ? QString() : folder);
        } else {
            FileWriter::fileWriteError(copy);
        }
        return giveUp();
    }
    TempCopyBudget::admit(copy, hold);
    if (record < 0) {
        tempFiles.append(TempFile{copy, stamp});
    } else {
        tempFiles[record].source = stamp;
    }
    return copy;
}

void FileManager::clearTempFilesAtEnd()
{
    const int count = endFolderCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i)
        removeFolderAt(endFolders[i]);
}

void FileManager::clearTempFiles()
{
    std::lock_guard<std::mutex> locker(tempLock);
    // Each copy lies in <folder>/<key>/; a folder chosen before the setting changed is
    // cleared as well.
    QSet<QString> folders{tempFolder()};
    for (const TempFile& temp : qAsConst(tempFiles))
        folders.insert(QFileInfo(QFileInfo(temp.path).absolutePath()).absolutePath());
    tempFiles.clear();
    refusedCopies.clear();
    failedChecks.clear();
    saidNoCopy.clear();
    for (const QString& folder : qAsConst(folders))
        removeDir(folder);
}

MemberStamp FileManager::fileStamp(const QString& path)
{
    return memberStamp(path);
}

bool FileManager::canRead(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

QString FileManager::encodeVtkName(const QString& name)
{
    QString word;
    for (const char c : name.toUtf8()) {
        const uchar byte = uchar(c);
        if (byte < 33 || byte > 126 || byte == '%' || byte == '"')
            word += QLatin1Char('%') + QString::number(uint(byte), 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            word += QLatin1Char(c);
    }
    return word;
}

QString FileManager::decodeVtkName(const QByteArray& word)
{
    auto hex = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    QByteArray bytes;
    for (int i = 0; i < word.size(); ++i) {
        if (word[i] == '%' && i + 2 < word.size() && hex(word[i + 1]) >= 0 && hex(word[i + 2]) >= 0) {
            bytes += char(hex(word[i + 1]) * 16 + hex(word[i + 2]));
            i += 2;
        } else {
            bytes += word[i];
        }
    }
    // Names this program wrote are UTF-8; bytes that are not stay as they are, one character each.
    const QString text = QString::fromUtf8(bytes);
    return text.toUtf8() == bytes ? text : QString::fromLatin1(bytes);
}

bool FileManager::fileExists(const QString& path)
{
    return QFileInfo::exists(path);
}

void FileManager::removeDir(const QString& path)
{
    removeFolderAt(QFile::encodeName(path).constData());
}


namespace FileManagerInternal {
const QString invalidStructure = QStringLiteral("Invalid file structure");
const QString unexpectedStructure = QStringLiteral("the input file has an unexpected structure.");

void warnStructure(const QString& why)
{
    KVMessagebox::post(MessageSink::Warning, invalidStructure,
                       QStringLiteral("The element cannot be loaded because ") + why);
}

void warnDatapoint(qint64 index, qint64 count)
{
    warnStructure(QStringLiteral("Reading datapoint %1 of %2 failed.").arg(index).arg(count));
}

void warnFailedCheck(const QString& file)
{
    warnStructure(QStringLiteral("the file \"%1\" failed its check: its compressed data are damaged.").arg(file));
}

// Reads a compressed member on to the end of its stream, whatever follows its values, without keeping
// what it inflates, so that every trailer in it is checked; true when a check failed.
bool readsOnToAFailedCheck(FileReader* reader)
{
    uchar buffer[16384];
    while (reader->fill(qint64(sizeof buffer), buffer) == qint64(sizeof buffer)) {
    }
    return reader->checkFailed();
}

// Members whose stream was read to its end, with the version read and whether it failed its check;
// each version is inflated to its end once, not at every read. Under checkedStreamsLock.
std::mutex checkedStreamsLock;
QHash<QString, QPair<MemberStamp, bool>> checkedStreams;

// The answer known for the member as it stands, stamp being what it was before it was opened.
bool knownCheck(const QString& key, const QString& file, const MemberStamp& stamp, bool* failed)
{
    {
        std::lock_guard<std::mutex> guard(checkedStreamsLock);
        const auto known = checkedStreams.constFind(key);
        if (known == checkedStreams.constEnd() || !known->first.same(stamp))
            return false;
        *failed = known->second;
    }
    // Rewritten since it was opened: what the reader holds is another version.
    return memberStamp(file).same(stamp);
}

void rememberCheck(const QString& key, const QString& file, const MemberStamp& stamp, bool failed)
{
    // A member rewritten while it was read has no one answer.
    if (!memberStamp(file).same(stamp))
        return;
    std::lock_guard<std::mutex> guard(checkedStreamsLock);
    checkedStreams.insert(key, qMakePair(stamp, failed));
}

// For a step read on demand without a copy, whose cursor may never read to the end: checked before any
// of its values is used.
bool memberFailsCheck(const QString& file)
{
    const QString key = QFileInfo(file).absoluteFilePath();
    const MemberStamp stamp = memberStamp(file);
    bool failed = false;
    if (knownCheck(key, file, stamp, &failed))
        return failed;
    FileReader reader(file, true, false);
    if (!reader.isOpen() || !reader.isCompressed())
        return false;
    failed = readsOnToAFailedCheck(&reader);
    rememberCheck(key, file, stamp, failed);
    return failed;
}

// A reader refused because its path is no regular file says so; other failures to open
// are reported where they happen, or not at all.
bool refusedFile(const FileReader& reader)
{
    if (reader.isOpen() || reader.getRefusal().isEmpty())
        return false;
    KVMessagebox::post(MessageSink::Warning, RegularFile::refusalTitle(), reader.getRefusal());
    return true;
}

// A file that exists but may not be read is not reported; the reader just gives up.
void pauseUnreadable()
{
    QThread::msleep(100);
}

int fileNameStart(const QString& path)
{
    return path.lastIndexOf(QLatin1Char('/')) + 1;
}

QList<QByteArray> words(const QByteArray& text)
{
    QList<QByteArray> out;
    int i = 0;
    while (i < text.size()) {
        while (i < text.size() && isBlank(text[i]))
            ++i;
        const int start = i;
        while (i < text.size() && !isBlank(text[i]))
            ++i;
        if (i > start)
            out.append(text.mid(start, i - start));
    }
    return out;
}

bool parseFloat(const QByteArray& word, float* value)
{
    double d = 0;
    if (!parseNumber(word, &d))
        return false;
    *value = float(d);
    return true;
}

qint64 cellCount(qint64 nx, qint64 ny, qint64 nz)
{
    qint64 n;
    if (__builtin_mul_overflow(nx, ny, &n) || __builtin_mul_overflow(n, nz, &n)
        || n > std::numeric_limits<qint64>::max() / 4 - 16)
        return -1;
    return n;
}

void progressAdd(const QString& label, qint64 size)
{
    Q_EMIT ProgressRelay::instance()->addProgressBarSignal(label, 0, long(size / 1024));
}

// A native file's stream cannot place its damage: the series opens, with the word.
void warnDamaged(const QString& file)
{
    KVMessagebox::post(MessageSink::Warning, QStringLiteral("Damaged file"),
                       QStringLiteral("The file \"%1\" failed its check: its compressed data are damaged, so "
                                      "the values shown of it may be wrong.")
                           .arg(file));
}
} // namespace FileManagerInternal

using namespace FileManagerInternal;

bool FileManager::initDataset(Dataset* dataset, int blockIndex)
{
    const QString path = dataset->getFilename(true);
    const QString refusal = RegularFile::check(path, RegularFile::noLimit);
    if (!refusal.isEmpty()) {
        KVMessagebox::post(MessageSink::Warning, RegularFile::refusalTitle(), refusal);
        return false;
    }
    forgetRefusedScan();
    DatasetRecord record;
    record.path = path;
    record.blockIndex = blockIndex;
    const std::shared_ptr<const DatasetRecord> previous = dataset->snapshot();
    record.saidReasons = previous && previous->saidReasons ? previous->saidReasons : std::make_shared<SaidReasons>();
    const bool vtk = path.endsWith(QLatin1String(".vtk")) || path.endsWith(QLatin1String(".vtk.gz"));
    record.pathStamp = memberStamp(path);
    const bool ok = vtk ? scanVtkSeries(path, blockIndex, record) : scanNative(path, blockIndex, record, previous.get());
    if (ok)
        dataset->adoptScan(std::move(record));
    return ok;
}

UncachedData::UncachedData() = default;
UncachedData::~UncachedData() = default;

namespace FileManagerInternal {
// Cursors whose reader holds a file open. Lock order: the cache's list, then this, then
// an element's own lock.
std::mutex cursorMutex;
std::vector<UncachedData*> openCursors;

void unlistLocked(UncachedData* cursor)
{
    if (!cursor->listed)
        return;
    openCursors.erase(std::find(openCursors.begin(), openCursors.end(), cursor));
    cursor->listed = false;
}

// Called by the cursor's user after opening its reader.
void listOpen(UncachedData* cursor)
{
    std::lock_guard<std::mutex> guard(cursorMutex);
    if (!cursor->listed) {
        openCursors.push_back(cursor);
        cursor->listed = true;
    }
    cursor->copyHeld = cursor->reader && cursor->reader->holdsCopy();
    if (openCursors.size() <= size_t(FileManager::maxOpenCursors))
        return;
    // Each key read once: other users move them on while this sorts.
    std::vector<std::pair<quint64, UncachedData*>> others;
    others.reserve(openCursors.size());
    for (UncachedData* c : openCursors) {
        if (c != cursor)
            others.emplace_back(c->element->getLastUsed(), c);
    }
    std::sort(others.begin(), others.end());
    // Those in use stay open; with more users than the limit it is exceeded for a while.
    for (const auto& other : others) {
        if (openCursors.size() <= size_t(FileManager::maxOpenCursors))
            break;
        if (other.second->element->closeReaderIfIdle())
            unlistLocked(other.second);
    }
}

void unlist(UncachedData* cursor)
{
    std::lock_guard<std::mutex> guard(cursorMutex);
    unlistLocked(cursor);
}

// Idle steps let go of their temporary copies before another copy is made, so that the copies' budget
// may remove them; such a step opens its copy again, or has it made again, when it is read next.
void closeIdleCopyReaders()
{
    std::lock_guard<std::mutex> guard(cursorMutex);
    std::vector<UncachedData*> idle;
    for (UncachedData* c : openCursors) {
        if (c->copyHeld)
            idle.push_back(c);
    }
    for (UncachedData* c : idle) {
        if (c->element->closeReaderIfIdle())
            unlistLocked(c);
    }
}

void warnOncePerVersion(const DatasetRecord& record, const QString& file, const MemberStamp& stamp,
                        const QString& why, const QString& fault)
{
    if (record.saidReasons) {
        const QString key = QStringLiteral("%1\n%2 %3 %4 %5 %6\n%7")
                                .arg(file).arg(stamp.size).arg(stamp.modified).arg(stamp.changed)
                                .arg(stamp.device).arg(stamp.inode).arg(fault.isEmpty() ? why : fault);
        std::lock_guard<std::mutex> guard(record.saidReasons->lock);
        if (record.saidReasons->said.contains(key))
            return;
        record.saidReasons->said.insert(key);
    }
    warnStructure(why);
}

int binaryValueSize(const DatasetRecord& record)
{
    return record.vtk && !record.vtkAscii && record.valuesDatatype == QLatin1String("double") ? 8 : 4;
}

QString stepFile(const DatasetRecord& record, int step)
{
    return record.vtk ? record.vtkFiles.value(step) : record.path;
}

// Values that ended early, from the step's file as stamp gives it. A VTK member whose stream zlib found
// invalid is a member failing its check, one whose data end is a block cut short, named; either stays
// so, and so does a value that is no number, while the member stays as it is. A native file's damage
// was said once at its open.
void warnMissingValues(const FileReader* reader, const DatasetRecord& record, int step, const MemberStamp& stamp,
                       qint64 index, qint64 count)
{
    const QString file = stepFile(record, step);
    if (!record.vtk) {
        // A native step's record is whole where the scan counted it: a sound file that ends within it has
        // been cut since.
        if (reader && reader->checkFailed())
            warnDatapoint(index, count);
        else
            refuseNativeStep(record, stamp, nativePastEnd(record, step));
    } else if (reader && reader->checkFailed()) {
        warnFailedCheck(file);
    } else if (!reader || reader->isAtEnd()) {
        const int place = record.vtkPlaces.value(step, -1);
        warnOncePerVersion(record, file, stamp,
                           cutShortText(record.datatype, place >= 0 ? place : record.blockIndex, file, count));
    } else {
        // Read on demand, the value named is the one asked for: one fault whichever it is.
        warnOncePerVersion(record, file, stamp,
                           QStringLiteral("Reading datapoint %1 of %2 failed.").arg(index).arg(count),
                           QStringLiteral("no number"));
    }
}

// A reader standing at the first value of the step, or null. A compressed VTK member read into memory
// is inflated straight into the step; one read on demand, which goes back and forth, gets a copy.
// stamp, when given, gets the step's file as it was before anything of it was read; failure, when
// given, why there is no reader.
std::unique_ptr<FileReader> openStep(const DatasetRecord& record, int step, bool onDemand,
                                     MemberStamp* stamp = nullptr, OpenFailure* failure = nullptr)
{
    OpenFailure ignored;
    OpenFailure& why = failure ? *failure : ignored;
    why = OpenFailure::None;
    if (record.vtk) {
        // As at a scan: a member that a call found missing gets one more look, and is taken as it
        // stands then; missing at both, it cannot be read.
        for (int look = 0; look < 2; ++look) {
            bool missing = false;
            std::unique_ptr<FileReader> reader = openVtkStep(record, step, onDemand, stamp, why, missing);
            if (!missing)
                return reader;
        }
        why = OpenFailure::Unreadable;
        pauseUnreadable();
        return nullptr;
    }
    return openNativeStep(record, step, stamp, why);
}

// Turns raw file words into values in place; a loop per kind, so none tests a flag per value.
void decodeBlock(float* values, qint64 count, bool bigEndian, bool integers)
{
    quint32* bits = reinterpret_cast<quint32*>(values);
    const bool swap = bigEndian != (Q_BYTE_ORDER == Q_BIG_ENDIAN);
    if (swap) {
        qint64 i = 0;
#ifdef __SSE2__
        for (; i + 4 <= count; i += 4) {
            __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bits + i));
            w = _mm_or_si128(_mm_slli_epi16(w, 8), _mm_srli_epi16(w, 8));
            w = _mm_shufflehi_epi16(_mm_shufflelo_epi16(w, _MM_SHUFFLE(2, 3, 0, 1)), _MM_SHUFFLE(2, 3, 0, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bits + i), w);
        }
#endif
        for (; i < count; ++i)
            bits[i] = qbswap(bits[i]);
    }
    if (integers) {
        for (qint64 i = 0; i < count; ++i)
            values[i] = float(qint32(bits[i]));
    }
}

// Big-endian 64-bit floats to single precision, as the other types are kept.
void decodeDoubles(const quint64* raw, float* values, qint64 count)
{
    for (qint64 i = 0; i < count; ++i) {
        const quint64 bits = qFromBigEndian(raw[i]);
        double v;
        std::memcpy(&v, &bits, 8);
        values[i] = float(v);
    }
}

inline float decode(quint32 bits, bool bigEndian, bool integers)
{
    if (bigEndian)
        bits = qFromBigEndian(bits);
    else
        bits = qFromLittleEndian(bits);
    if (integers)
        return float(qint32(bits));
    float v;
    std::memcpy(&v, &bits, 4);
    return v;
}
// Reads count values in file order, block by block, each decoded and bounded while it is still in the
// cache; returns how many were read whole.
qint64 readValues(FileReader* reader, float* values, qint64 count, bool ascii, bool bigEndian, bool integers,
                  bool doubles, ValueBounds<false>* bounds)
{
    constexpr qint64 blockValues = 65536;
    std::unique_ptr<quint64[]> raw(doubles ? new quint64[size_t(std::min(blockValues, count))] : nullptr);
    for (qint64 start = 0; start < count; start += blockValues) {
        const qint64 n = std::min(blockValues, count - start);
        float* block = values + start;
        if (ascii) {
            const qint64 got = reader->readFloats(block, n);
            if (got < n)
                return start + got;
        } else if (doubles) {
            const qint64 got = reader->fill(8 * n, reinterpret_cast<uchar*>(raw.get()));
            decodeDoubles(raw.get(), block, got / 8);
            if (got < 8 * n)
                return start + got / 8;
        } else {
            const qint64 got = reader->fill(4 * n, reinterpret_cast<uchar*>(block));
            if (got < 4 * n)
                return start + got / 4;
            decodeBlock(block, n, bigEndian, integers);
        }
        if (bounds)
            bounds->add(block, n);
    }
    return count;
}

// After all values of a step: whether the compressed member they came from fails its check, the reader
// read on past them where that version was not read to its end before. A native file's stream holds
// every step; its scan said so once.
bool failsCheckAfterValues(FileReader* reader, const DatasetRecord& record, int step, const MemberStamp& stamp)
{
    if (!record.vtk || !reader->isCompressed())
        return false;
    const QString file = stepFile(record, step);
    const QString key = QFileInfo(file).absoluteFilePath();
    bool failed = false;
    if (reader->checkFailed() || knownCheck(key, file, stamp, &failed))
        return reader->checkFailed() || failed;
    failed = readsOnToAFailedCheck(reader);
    rememberCheck(key, file, stamp, failed);
    return failed;
}
} // namespace FileManagerInternal

namespace {
std::atomic<int> failedReadsSaid{0};
} // namespace

FileManager::FailedReadsSaid::FailedReadsSaid()
{
    ++failedReadsSaid;
}

FileManager::FailedReadsSaid::~FailedReadsSaid()
{
    --failedReadsSaid;
}

bool FileManager::getElement(CacheElement* element, const std::shared_ptr<const DatasetRecord>& record, int step,
                             bool inMemory)
{
    const qint64 cells = record->cellCount();
    if (cells <= 0) {
        KVMessagebox::post(MessageSink::Warning, QStringLiteral("Invalid element"),
                           QStringLiteral("The element is invalid because it has a size of zero datapoints."));
        return false;
    }
    // The buffer before the file: its pages are being mapped while the file is opened, unless huge
    // pages make that cheap enough for the reader itself. The warmer is declared after values, so on
    // every way out it stops before the buffer can be freed.
    bool fresh = false, hugePages = false;
    const bool buffer = inMemory && (!Cache::bufferCheck || Cache::bufferCheck());
    std::unique_ptr<float[], void (*)(float*)> values(
        buffer ? CacheElement::allocateValues(cells, &fresh, &hugePages) : nullptr, CacheElement::freeValues);
    // No memory for the step after all: it is read on demand, as a step too large for the cache is.
    if (!values)
        inMemory = false;
    PageWarmer warmer(fresh && !hugePages ? values.get() : nullptr, 4 * cells);
    MemberStamp stamp;
    OpenFailure why = OpenFailure::None;
    std::unique_ptr<FileReader> reader = openStep(*record, step, !inMemory, &stamp, &why);
    if (!reader) {
        if (why != OpenFailure::Said && failedReadsSaid.load() > 0)
            warnStructure(why == OpenFailure::Unreadable
                              ? QStringLiteral("the file \"%1\" cannot be read.").arg(stepFile(*record, step))
                              : QStringLiteral("the end of the file was reached."));
        return false;
    }
    const bool ascii = record->vtk && record->vtkAscii;
    const bool integers = !ascii && record->valuesDatatype == QLatin1String("int");
    const bool doubles = binaryValueSize(*record) == 8;

    if (!inMemory) {
        auto* cursor = new UncachedData;
        cursor->element = element;
        cursor->dataStart = reader->getConsumed();
        cursor->reader = std::move(reader);
        cursor->ascii = ascii;
        cursor->vtk = record->vtk;
        cursor->integers = integers;
        cursor->doubles = doubles;
        cursor->record = record;
        cursor->step = step;
        cursor->stamp = stamp;
        element->setCursor(cursor);
        listOpen(cursor);
        return true;
    }

    ValueBounds<false> bounds;
    const qint64 got = readValues(reader.get(), values.get(), cells, ascii, record->vtk, integers, doubles, &bounds);
    if (got < cells) {
        warnMissingValues(reader.get(), *record, step, stamp, got + 1, cells);
        return false;
    }
    if (failsCheckAfterValues(reader.get(), *record, step, stamp)) {
        warnFailedCheck(stepFile(*record, step));
        return false;
    }
    // Written anew while it was read: what the reader gave may be of either version.
    if (!record->vtk && !nativeVersionRead(*record, memberStamp(record->path)))
        return false;
    warmer.finish();
    element->setSourceStamp(stamp);
    element->setData(values.release(), bounds.minimum, bounds.maximum);
    return true;
}

bool FileManager::stepStillAsRead(const DatasetRecord& record, int step, const MemberStamp& readFrom)
{
    if (!record.vtk)
        return nativeVersionHolds(record, memberStamp(record.path));
    MemberStamp now;
    return versionHolds(stepFile(record, step), readFrom, &now);
}

namespace {
// A cursor whose file did not open says why once: the reason given, or that the file cannot be read;
// the values it then lacks add nothing to that.
void sayOpenFailure(UncachedData* c, OpenFailure why)
{
    if (why == OpenFailure::Unreadable && !c->warned)
        warnStructure(QStringLiteral("the file \"%1\" cannot be read.").arg(stepFile(*c->record, c->step)));
    if (why != OpenFailure::None)
        c->warned = true;
}

// At the start of a pass: a step whose file was rewritten since its reader was opened is read anew,
// through the member check, and what failed before is tried again. Never per value: one stat a pass.
void restartIfChanged(UncachedData* c)
{
    if (memberStamp(stepFile(*c->record, c->step)).same(c->stamp))
        return;
    c->reader.reset();
    unlist(c);
    c->nextIndex = 0;
    c->failedAt = -1;
    c->warned = false;
    c->element->forgetRange();
}
} // namespace

bool FileManager::readUncachedValues(CacheElement* element, float* values)
{
    UncachedData* c = element->getCursor();
    if (!c)
        return false;
    const qint64 cells = qint64(element->getGeoX()) * element->getGeoY() * element->getGeoZ();
    restartIfChanged(c);
    c->newUse = false;
    // A reader of its own: the cursor stays where it is for the element's other users.
    MemberStamp stamp = c->stamp;
    OpenFailure why = OpenFailure::None;
    std::unique_ptr<FileReader> reader =
        c->failedAt == 0 ? nullptr : openStep(*c->record, c->step, false, &stamp, &why);
    if (!reader)
        sayOpenFailure(c, why);
    qint64 got = reader ? readValues(reader.get(), values, cells, c->ascii, c->vtk, c->integers, c->doubles, nullptr) : 0;
    if (got == cells && failsCheckAfterValues(reader.get(), *c->record, c->step, stamp)) {
        if (!c->warned)
            warnFailedCheck(stepFile(*c->record, c->step));
        c->warned = true;
        got = 0;
    }
    c->valuesRead += quint64(got);
    if (!c->reader)
        c->stamp = stamp;
    if (got < cells) {
        // As value by value: what cannot be read is NaN, told once.
        std::fill(values + got, values + cells, std::numeric_limits<float>::quiet_NaN());
        if (!c->warned)
            warnMissingValues(reader.get(), *c->record, c->step, stamp, got + 1, cells);
        c->warned = true;
        c->failedAt = c->failedAt < 0 ? got : std::min(c->failedAt, got);
    }
    return true;
}

namespace {
thread_local int restartsHere = 0;
} // namespace

int FileManager::uncachedRestartsOnThisThread()
{
    return restartsHere;
}

float FileManager::getUncachedValue(CacheElement* element, int x, int y, int z)
{
    UncachedData* c = element->getCursor();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (!c)
        return nan;
    const qint64 nx = element->getGeoX(), ny = element->getGeoY();
    const qint64 cells = nx * ny * element->getGeoZ();
    const qint64 k = x + nx * (y + ny * z);
    // A new user, a rewind, a reopen, or asking again after a failure starts a new pass.
    const bool newUse = c->newUse;
    c->newUse = false;
    if (newUse)
        restartIfChanged(c);
    if (k + 1 == c->nextIndex && c->reader) {
        ++c->valuesRead;
        return c->lastValue;
    }
    const bool newPass = !newUse && (c->failedAt >= 0 ? k <= c->lastAsked : k < c->nextIndex || !c->reader);
    c->lastAsked = k;
    if (newPass)
        restartIfChanged(c);
    // What failed once fails again: do not read the file up to there for every value.
    if (c->failedAt >= 0 && k >= c->failedAt)
        return nan;
    // from: the first value that cannot be read, as far as this failure tells.
    auto fail = [&](qint64 from) {
        if (!c->warned)
            warnMissingValues(c->reader.get(), *c->record, c->step, c->stamp, k + 1, cells);
        c->warned = true;
        c->failedAt = c->failedAt < 0 ? from : std::min(c->failedAt, from);
        c->reader.reset();
        c->nextIndex = 0;
        unlist(c);
        return nan;
    };
    if (k < c->nextIndex || !c->reader) {
        ++restartsHere;
        if (!c->reader || !c->reader->rewindTo(c->dataStart)) {
            OpenFailure why;
            c->reader = openStep(*c->record, c->step, true, &c->stamp, &why);
            // A step that cannot be opened gives none of its values.
            if (!c->reader) {
                sayOpenFailure(c, why);
                return fail(0);
            }
            // A header rewritten with another length moves the values.
            c->dataStart = c->reader->getConsumed();
            listOpen(c);
        }
        c->nextIndex = 0;
    }
    if (k > c->nextIndex) {
        if (c->ascii) {
            for (qint64 i = c->nextIndex; i < k; ++i) {
                bool failed = false;
                c->reader->nextFloat(&failed);
                if (failed)
                    return fail(i);
            }
        } else if (!c->reader->skip((c->doubles ? 8 : 4) * (k - c->nextIndex))) {
            return fail(k);
        }
    }
    float value;
    if (c->ascii) {
        bool failed = false;
        value = c->reader->nextFloat(&failed);
        if (failed)
            return fail(k);
    } else if (c->doubles) {
        quint64 bits;
        if (c->reader->fill(8, reinterpret_cast<uchar*>(&bits)) != 8)
            return fail(k);
        decodeDoubles(&bits, &value, 1);
    } else {
        quint32 bits;
        if (c->reader->fill(4, reinterpret_cast<uchar*>(&bits)) != 4)
            return fail(k);
        value = decode(bits, c->vtk, c->integers);
    }
    c->nextIndex = k + 1;
    c->lastValue = value;
    ++c->valuesRead;
    return value;
}

void FileManager::closeUncached(CacheElement* element)
{
    UncachedData* cursor = element->getCursor();
    if (cursor)
        unlist(cursor);
    delete cursor;
    element->setCursor(nullptr);
}

void FileManager::closeReader(UncachedData* cursor)
{
    cursor->reader.reset();
    cursor->nextIndex = 0;
}

int FileManager::openCursorCount()
{
    std::lock_guard<std::mutex> guard(cursorMutex);
    return int(openCursors.size());
}
