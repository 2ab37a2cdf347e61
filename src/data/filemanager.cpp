#include "filemanager.h"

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

namespace {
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

// Unlike ==, two stamps of a missing file are the same: its absence is no change.
bool sameStamp(const MemberStamp& a, const MemberStamp& b)
{
    return a.size == b.size && a.modified == b.modified && a.changed == b.changed && a.device == b.device
        && a.inode == b.inode;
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
} // namespace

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


namespace {
// A line the header needs is at most this long; the search for a block between such lines is not bounded.
constexpr int lineLimit = 1 << 20;
// A saved decompression state costs about 100 KiB; one per 4 MiB of steps keeps that
// below 3 % of the data while a step is never more than 4 MiB of inflating away.
constexpr qint64 accessPointSpacing = 4 << 20;
// Deflate never shrinks data by more than this factor.
constexpr qint64 maxDeflateRatio = 1032;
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
        if (known == checkedStreams.constEnd() || !sameStamp(known->first, stamp))
            return false;
        *failed = known->second;
    }
    // Rewritten since it was opened: what the reader holds is another version.
    return sameStamp(memberStamp(file), stamp);
}

void rememberCheck(const QString& key, const QString& file, const MemberStamp& stamp, bool failed)
{
    // A member rewritten while it was read has no one answer.
    if (!sameStamp(memberStamp(file), stamp))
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

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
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

// Locale-free on purpose: loader threads parse while other code may change the locale.
template <typename T>
bool parseNumber(const QByteArray& word, T* value)
{
    const char* begin = word.constData();
    const char* end = begin + word.size();
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    if (begin < end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    if (begin == end)
        return false;
    const auto result = std::from_chars(begin, end, *value);
    return result.ec == std::errc() && result.ptr == end;
}

bool parseFloat(const QByteArray& word, float* value)
{
    double d = 0;
    if (!parseNumber(word, &d))
        return false;
    *value = float(d);
    return true;
}

// Cell count of a grid, or -1 when it overflows what a step can be.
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

bool isDigits(const QString& text)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

bool sameSpacing(float a, float b)
{
    return std::fabs(a - b) <= FLT_EPSILON * std::max(std::fabs(a), std::fabs(b));
}

QString gridText(const DatasetRecord& r)
{
    auto micrometres = [](float cm) { return QString::number(double(cm) * 1e4, 'g', 6); };
    QString text = QStringLiteral("%1 x %2 x %3 cells of %4 x %5 x %6 \u00b5m")
                       .arg(r.nx).arg(r.ny).arg(r.nz)
                       .arg(micrometres(r.dx), micrometres(r.dy), micrometres(r.dz));
    if (!r.valuesDatatype.isEmpty())
        text += QStringLiteral(" (%1)").arg(r.valuesDatatype);
    return text;
}

// Why member (the header of file) cannot be read with the series' grid, or nothing. The
// value type counts only where the member's block was reached.
QString offGrid(const DatasetRecord& series, const DatasetRecord& member, const QString& file, bool typeKnown)
{
    if (member.nx == series.nx && member.ny == series.ny && member.nz == series.nz
        && sameSpacing(member.dx, series.dx) && sameSpacing(member.dy, series.dy) && sameSpacing(member.dz, series.dz)
        && (!typeKnown || member.valuesDatatype == series.valuesDatatype))
        return QString();
    DatasetRecord shown = member;
    if (!typeKnown)
        shown.valuesDatatype.clear();
    return QStringLiteral("the file \"%1\" has %2, not the series' %3.")
        .arg(file, gridText(shown), gridText(series));
}

QString encodingText(bool binary, bool ascii)
{
    return binary && ascii ? QStringLiteral("both BINARY and ASCII")
                           : QString::fromLatin1(binary ? "BINARY" : "ASCII");
}

// Why a member whose header showed these encodings cannot be read with the series' encoding, or
// nothing. A header without an encoding line is read as the series is.
QString offEncoding(const DatasetRecord& series, const FileManager::vtkHeaderSpecs& member, const QString& file)
{
    if (!(member.asciiSeen && !series.vtkAscii) && !(member.binarySeen && series.vtkAscii))
        return QString();
    return QStringLiteral("the file \"%1\" is %2, not the series' %3.")
        .arg(file, encodingText(member.binarySeen, member.asciiSeen), encodingText(!series.vtkAscii, series.vtkAscii));
}

// The last scan on this thread whose block was there but refused.
struct RefusedScan
{
    QString path;
    int block = -1;
};
thread_local RefusedScan refusedScan;

QString notComplete(const QString& file)
{
    return QStringLiteral("the file \"%1\" is not complete.").arg(file);
}

// How a member stands when it is opened: read, gone since it was found (skipped as a missing one
// is), or refused as it stands.
enum class MemberRead { Read, Gone, Failed };

// Whether the error of a failed call tells that nothing stood at the name: no entry, a dangling link,
// a path through something that is no folder, or a link loop.
bool nothingAtName(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// The error of the read-access test, 0 when the file may be read.
int readAccessError(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    return ::access(name.constData(), R_OK) == 0 ? 0 : errno;
}

void beforeMemberCall(const QString& file, FileManager::MemberCall call)
{
    if (FileManager::memberCall)
        FileManager::memberCall(file, call);
}

// A member opened for its header, its stamp taken before anything of it is read; null once the reason
// was given, or with gone set when it has gone since it was found (listed: by a folder's listing).
std::unique_ptr<FileReader> openMember(const QString& file, bool listed, MemberStamp& stamp, bool& gone)
{
    gone = false;
    if (FileManager::memberOpening)
        FileManager::memberOpening(file);
    // Gone is what the failing call itself met. A writer that deletes and re-creates the member, or
    // renames it aside and back, leaves nothing at its name for a moment: one more look opens what
    // stands there then, and only a member found missing at both is gone.
    for (int look = 0; look < 2; ++look) {
        beforeMemberCall(file, FileManager::MemberCall::Access);
        const int accessError = readAccessError(file);
        if (nothingAtName(accessError))
            continue;
        if (accessError != 0) {
            pauseUnreadable();
            return nullptr;
        }
        // Taken before the header is read: a change meanwhile shows when the step is read.
        stamp = memberStamp(file);
        beforeMemberCall(file, FileManager::MemberCall::Open);
        auto reader = std::make_unique<FileReader>(file, true, false);
        if (reader->isOpen())
            return reader;
        const int openError = reader->getOpenError();
        if (nothingAtName(openError))
            continue;
        // A folder's listing leaves folders out: one found there is gone as that listing would tell.
        gone = listed && openError == EISDIR;
        if (!gone)
            refusedFile(*reader);
        return nullptr;
    }
    gone = true;
    return nullptr;
}

// What one member gives its step.
struct MemberStep
{
    float time = 0;
    qint64 offset = 0;
    MemberStamp stamp;    // none unless it can be read as it stands
    MemberStamp cutStamp; // its stamp when it is cut
    int place = -1;       // of its block among its blocks
};

// Any member but the first, read aside and held to the series' grid and encoding. A member whose header
// is cut takes the time of its title line, else timeBefore.
MemberRead readMember(const QString& file, bool listed, int blockIndex, const DatasetRecord& series,
                      float timeBefore, MemberStep& step)
{
    MemberStamp stamp;
    bool gone = false;
    const std::unique_ptr<FileReader> reader = openMember(file, listed, stamp, gone);
    if (!reader)
        return gone ? MemberRead::Gone : MemberRead::Failed;
    DatasetRecord member;
    FileManager::vtkHeaderSpecs memberSpecs;
    memberSpecs.keepShort = true;
    memberSpecs.file = file;
    memberSpecs.byName = true;
    memberSpecs.blockName = series.datatype;
    memberSpecs.nameIndex = series.vtkNameIndex;
    if (!FileManager::parseHeader(&member, reader.get(), blockIndex, &memberSpecs))
        return MemberRead::Failed;
    step.time = memberSpecs.times.value(0, timeBefore);
    step.offset = reader->getConsumed();
    step.place = memberSpecs.place;
    const bool asItStands = !memberSpecs.cut && memberSpecs.refusal.isEmpty()
        && offEncoding(series, memberSpecs, file).isEmpty()
        && offGrid(series, member, file, true).isEmpty();
    step.stamp = asItStands ? stamp : MemberStamp();
    step.cutStamp = memberSpecs.cut ? stamp : MemberStamp();
    return MemberRead::Read;
}

// A compressed member inflates just its header here; a copy is made only for a step read on demand.
// The first member gives the series' grid and encoding and must hold them; any other is read aside
// and, when it differs or is too short to reach its block, becomes a step without a stamp, refused at
// its read.
MemberRead addVtkStep(const QString& file, bool listed, int number, int blockIndex, DatasetRecord& record,
                      FileManager::vtkHeaderSpecs& specs)
{
    MemberStep step;
    if (record.vtkFiles.isEmpty()) {
        bool gone = false;
        const std::unique_ptr<FileReader> reader = openMember(file, listed, step.stamp, gone);
        if (!reader)
            return gone ? MemberRead::Gone : MemberRead::Failed;
        specs.file = file;
        if (!FileManager::parseHeader(&record, reader.get(), blockIndex, &specs))
            return MemberRead::Failed;
        if (specs.binarySeen == specs.asciiSeen) {
            warnStructure(QStringLiteral("the input file is both binary and ASCII."));
            return MemberRead::Failed;
        }
        record.vtkAscii = specs.asciiSeen;
        record.vtkNameIndex = specs.nameIndex;
        step.offset = reader->getConsumed();
        step.place = blockIndex;
    } else {
        const MemberRead read = readMember(file, listed, blockIndex, record, specs.times.last(), step);
        if (read != MemberRead::Read)
            return read;
        specs.times.append(step.time);
    }
    record.vtkOffsets.append(step.offset);
    record.vtkNumbers.append(number);
    record.vtkFiles.append(file);
    record.vtkStamps.append(step.stamp);
    record.vtkCutStamps.append(step.cutStamp);
    record.vtkPlaces.append(step.place);
    return MemberRead::Read;
}

bool scanVtkSeries(const QString& path, int blockIndex, DatasetRecord& record)
{
    record.vtk = true;
    const QString suffix = path.endsWith(QLatin1String(".vtk.gz")) ? QStringLiteral(".vtk.gz") : QStringLiteral(".vtk");
    const int nameStart = fileNameStart(path);
    const QString folder = path.left(nameStart);
    const QString fileName = path.mid(nameStart);
    const int u = fileName.lastIndexOf(QLatin1Char('_'));

    // Members: prefix, '_', a decimal number, the suffix. A chosen file whose own number
    // is none opens alone, never the numbered series beside it.
    QList<QPair<int, QString>> members;
    if (u >= 0 && isDigits(fileName.mid(u + 1, fileName.size() - u - 1 - suffix.size()))
        && fileName.endsWith(suffix)) {
        const QString prefix = fileName.left(u + 1);
        const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QString& name : names) {
            if (!name.startsWith(prefix) || !name.endsWith(suffix))
                continue;
            const QString number = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
            if (isDigits(number))
                members.append({number.toInt(), folder + name});
        }
        std::sort(members.begin(), members.end());
    }

    FileManager::vtkHeaderSpecs specs;
    if (members.isEmpty()) {
        if (!FileManager::fileExists(path))
            return false;
        if (addVtkStep(path, false, 1, blockIndex, record, specs) != MemberRead::Read) {
            if (specs.refused)
                refusedScan = RefusedScan{path, blockIndex};
            return false;
        }
    } else {
        for (const auto& member : qAsConst(members)) {
            // A dangling link is skipped as a name no longer listed, and so is a member gone by the
            // time it is opened: the members after it stay.
            if (!FileManager::fileExists(member.second))
                continue;
            if (addVtkStep(member.second, true, member.first, blockIndex, record, specs) == MemberRead::Failed) {
                if (specs.refused)
                    refusedScan = RefusedScan{path, blockIndex};
                return false;
            }
        }
    }
    record.elementCount = specs.times.size();
    record.times = specs.times;
    return true;
}
} // namespace

bool FileManager::initDataset(Dataset* dataset, int blockIndex)
{
    const QString path = dataset->getFilename(true);
    const QString refusal = RegularFile::check(path, RegularFile::noLimit);
    if (!refusal.isEmpty()) {
        KVMessagebox::post(MessageSink::Warning, RegularFile::refusalTitle(), refusal);
        return false;
    }
    refusedScan = RefusedScan();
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

FileManager::CutMembers FileManager::rereadCutMembers(Dataset* dataset)
{
    const std::shared_ptr<const DatasetRecord> current = dataset->snapshot();
    if (!current || !current->vtk)
        return CutMembersUnchanged;
    DatasetRecord record = *current;
    bool changed = false;
    for (int step = 1; step < record.vtkCutStamps.size() && step < record.times.size(); ++step) {
        const MemberStamp cut = record.vtkCutStamps.at(step);
        const QString file = record.vtkFiles.value(step);
        if (cut.size < 0)
            continue;
        const MemberStamp now = memberStamp(file);
        if (now == cut)
            continue;
        // A member gone leaves the series, which only a scan of the folder tells.
        if (!FileManager::fileExists(file))
            return CutMembersScanAgain;
        MemberStep member;
        const MemberRead read = readMember(file, false, record.blockIndex, record, record.times.at(step - 1), member);
        if (read == MemberRead::Gone)
            return CutMembersScanAgain;
        if (read == MemberRead::Read) {
            record.times[step] = member.time;
            record.vtkOffsets[step] = member.offset;
            record.vtkStamps[step] = member.stamp;
            record.vtkCutStamps[step] = member.cutStamp;
            if (step < record.vtkPlaces.size())
                record.vtkPlaces[step] = member.place;
        } else {
            // Kept as a cut member: refused at its read, and read again once it changes. The
            // members after it are still read.
            record.vtkStamps[step] = MemberStamp();
            record.vtkCutStamps[step] = now;
        }
        changed = true;
    }
    if (!changed)
        return CutMembersUnchanged;
    dataset->adoptScan(std::move(record));
    return CutMembersRead;
}

namespace {
// The file ends before block k's values: a member that must hold its grid fails, any other
// is a step that fails when it is read.
bool endsCut(FileManager::vtkHeaderSpecs* specs)
{
    specs->cut = specs->keepShort;
    return specs->keepShort;
}

// Bytes a BINARY value of the type takes, for passing over a block; 0 when the size is not fixed.
int vtkValueSize(const QByteArray& type)
{
    if (type == "float" || type == "int" || type == "unsigned_int")
        return 4;
    if (type == "double")
        return 8;
    if (type == "short" || type == "unsigned_short")
        return 2;
    if (type == "char" || type == "unsigned_char")
        return 1;
    return 0;
}

bool readableType(const QByteArray& type)
{
    return type == "float" || type == "int" || type == "double";
}

// Lines whose content the header takes; one of them longer than a line may be makes the header unreadable.
bool headerLine(const QByteArray& line)
{
    for (const char* word : {"t = ", "DIMENSIONS", "SPACING", "SCALARS", "LOOKUP_TABLE", "BINARY", "ASCII",
                             "POINT_DATA", "CELL_DATA"}) {
        if (line.startsWith(word))
            return true;
    }
    return false;
}

// Bytes of the values of a BINARY section other than SCALARS, as its own header line gives them, so that
// they are passed over whole and never read as lines; 0 when the line opens no such section or does not
// say. section is the CELL_DATA or POINT_DATA line in force. A FIELD line announces its arrays, each of
// which gives its own size on its own line.
qint64 binarySectionBytes(const QByteArray& line, const QByteArray& section, qint64* fieldArrays)
{
    const QList<QByteArray> w = words(line);
    if (w.isEmpty())
        return 0;
    qint64 tuples = -1;
    const QList<QByteArray> sectionWords = words(section);
    if (sectionWords.size() < 2 || !parseNumber(sectionWords[1], &tuples))
        tuples = -1;
    const QByteArray& key = w[0];
    qint64 count = tuples, components = 0;
    int size = 0;
    if ((key == "VECTORS" || key == "NORMALS") && w.size() >= 3) {
        components = 3;
        size = vtkValueSize(w[2]);
    } else if ((key == "TENSORS" || key == "TENSORS6") && w.size() >= 3) {
        components = key == "TENSORS" ? 9 : 6;
        size = vtkValueSize(w[2]);
    } else if (key == "TEXTURE_COORDINATES" && w.size() >= 4) {
        if (!parseNumber(w[2], &components))
            return 0;
        size = vtkValueSize(w[3]);
    } else if (key == "COLOR_SCALARS" && w.size() >= 3) {
        if (!parseNumber(w[2], &components))
            return 0;
        size = 1;
    } else if (key == "LOOKUP_TABLE" && w.size() >= 3 && w[1] != "default") {
        // Four bytes of colour an entry.
        if (!parseNumber(w[2], &count))
            return 0;
        components = 4;
        size = 1;
    } else if (key == "FIELD" && w.size() >= 3) {
        if (!parseNumber(w[2], fieldArrays) || *fieldArrays < 0)
            *fieldArrays = 0;
        return 0;
    } else if (*fieldArrays > 0 && w.size() == 4 && !headerLine(line)) {
        // An array of a field: name, components, tuples, type.
        if (!parseNumber(w[1], &components) || !parseNumber(w[2], &count) || vtkValueSize(w[3]) == 0)
            return 0;
        size = vtkValueSize(w[3]);
        --*fieldArrays;
    } else {
        return 0;
    }
    constexpr qint64 bound = std::numeric_limits<qint64>::max() / 64;
    qint64 values = 0;
    if (count < 0 || components < 1 || size <= 0 || count > bound || components > bound
        || __builtin_mul_overflow(count, components, &values) || values > bound)
        return 0;
    return values * size;
}

QString ordinal(int n)
{
    const int tens = n % 100;
    const char* suffix = tens >= 11 && tens <= 13 ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return QString::number(n) + QLatin1String(suffix);
}

QString blockText(const QString& name, int k, const QString& file, const char* keyword = "SCALARS")
{
    return QStringLiteral("the %1 block \"%2\" (the %3 in the file \"%4\")")
        .arg(QLatin1String(keyword), name, ordinal(k + 1), file);
}

// The same words whether the open finds it out by the file's size or a read by where the values end.
QString cutShortText(const QString& name, int k, const QString& file, qint64 cells)
{
    return blockText(name, k, file) + QStringLiteral(" is cut short: the file ends before its %1 values.").arg(cells);
}

// A word of a header line as a message shows it: Latin-1, and no longer than a short line.
QString shownWord(const QByteArray& word)
{
    const QString text = QString::fromLatin1(word.trimmed());
    return text.size() > 40 ? text.left(40) + QStringLiteral("...") : text;
}

// A header that cannot be read from a compressed member may come from a stream that zlib finds invalid:
// that is damage, not a structure of its own. Reads on to the member's end to tell.
bool damagedStream(FileReader* reader)
{
    return reader->checkFailed() || (reader->isCompressed() && readsOnToAFailedCheck(reader));
}
} // namespace

bool FileManager::blockRefused(const QString& path, int blockIndex)
{
    return refusedScan.block == blockIndex && refusedScan.path == path;
}

bool FileManager::parseHeader(DatasetRecord* record, FileReader* reader, int k, vtkHeaderSpecs* specs)
{
    if (k < 0)
        return true;
    // Only what the header needs is kept: the first line of each keyword, the last CELL_DATA or
    // POINT_DATA line, which gives the number of values of the blocks after it, and the SCALARS line
    // whose table line is awaited. Whatever lies between them (vectors, field data) is passed over,
    // however large.
    enum { Title, Dimensions, Spacing, KeywordCount };
    static const char* const keywords[KeywordCount] = {"t = ", "DIMENSIONS", "SPACING"};
    QByteArray kept[KeywordCount];
    bool found[KeywordCount] = {false, false, false};
    int block = 0;          // SCALARS blocks met before the current one
    bool headerRead = false; // grid, encoding and time taken, at the first block
    bool titleWhole = false;
    // The file's header up to its first LOOKUP_TABLE line.
    bool binary = false, ascii = false, pointData = false, lookupSeen = false;
    bool fileBinary = false;
    QByteArray section;      // the last CELL_DATA or POINT_DATA line
    QByteArray scalars;      // the SCALARS line of the block whose table line is awaited
    QByteArray blockSection; // the section in force at that line
    bool atLineStart = true;
    qint64 fieldArrays = 0; // arrays of a FIELD section still to come
    QStringList namesBefore; // read by place: the SCALARS blocks passed over
    int nameCount = 0;       // read by name: the blocks of that name met
    bool scalarsMet = false; // a SCALARS line was read
    bool sectionCut = false; // the file ends inside another section's values
    QByteArray line;
    const QString file = specs->file.isEmpty() ? reader->getName() : specs->file;
    auto appendTime = [&]() {
        const QByteArray& title = kept[Title];
        const int s = title.indexOf('s', 3);
        float time = 0;
        if (!parseFloat(title.mid(3, s < 0 ? -1 : s - 3), &time))
            time = 0;
        specs->times.append(time);
    };
    // The member that gives the series its grid refuses the whole series: it says which file it is.
    // Another member's reader may be a temporary copy, whose name would tell the user nothing.
    auto refuse = [&]() {
        if (damagedStream(reader))
            warnFailedCheck(file);
        else
            warnStructure(specs->keepShort ? unexpectedStructure
                                           : QStringLiteral("the input file \"%1\" has an unexpected structure.")
                                                 .arg(file));
    };
    // Block k is there but cannot be shown: the blocks after it still may.
    auto refuseBlock = [&](const QString& why) {
        if (specs->keepShort) {
            specs->refusal = why;
            return true;
        }
        warnStructure(why);
        specs->refused = true;
        return false;
    };
    auto takeHeader = [&]() {
        specs->binarySeen = specs->binarySeen || binary;
        specs->asciiSeen = specs->asciiSeen || ascii;
        specs->pointDataSeen = specs->pointDataSeen || pointData;
        fileBinary = binary && !ascii;
        appendTime();
        const QList<QByteArray> dims = words(kept[Dimensions].mid(10));
        const QList<QByteArray> spacing = words(kept[Spacing].mid(7));
        // The file gives point counts; the dataset counts cells. Each member by its own header.
        const qint64 lowest = pointData ? 0 : 1;
        qint64 n[3];
        float d[3];
        bool ok = dims.size() >= 3 && spacing.size() >= 3;
        for (int i = 0; ok && i < 3; ++i) {
            ok = parseNumber(dims[i], &n[i]) && parseFloat(spacing[i], &d[i]) && n[i] >= lowest
                && n[i] - lowest <= std::numeric_limits<int>::max();
            if (ok)
                n[i] -= lowest;
        }
        if (!ok || cellCount(n[0], n[1], n[2]) < 0) {
            refuse();
            return false;
        }
        record->nx = int(n[0]);
        record->ny = int(n[1]);
        record->nz = int(n[2]);
        record->dx = d[0] * 1e-4f;
        record->dy = d[1] * 1e-4f;
        record->dz = d[2] * 1e-4f;
        return true;
    };
    // Block k, its values after its table line: false once its refusal is said (a member keeps it instead).
    auto takeBlock = [&](const QList<QByteArray>& w, const QByteArray& type, bool table) {
        const QString named = blockText(record->datatype, block, file);
        if (!table)
            return refuseBlock(named + QStringLiteral(" has no LOOKUP_TABLE line after its SCALARS line."));
        qint64 components = 1;
        if (w.size() > 3 && !parseNumber(w[3], &components))
            return refuseBlock(named + QStringLiteral(" gives \"%1\" as its number of components, which cannot be read.")
                                           .arg(shownWord(w[3])));
        // Each block by its own section's count; a file without a section line holds one value a cell.
        const qint64 cells = record->cellCount();
        qint64 tuples = cells;
        if (!blockSection.isEmpty()) {
            const QList<QByteArray> sectionWords = words(blockSection);
            if (sectionWords.size() < 2 || !parseNumber(sectionWords[1], &tuples) || tuples < 0)
                return refuseBlock(named + QStringLiteral(" follows the line \"%1\", whose count cannot be read.")
                                               .arg(shownWord(blockSection)));
        }
        if (fileBinary && !readableType(type))
            return refuseBlock(named
                               + QStringLiteral(" holds BINARY values of the type \"%1\", which cannot be read; "
                                                "int, float and double can.")
                                     .arg(QString::fromLatin1(type)));
        if (tuples != cells || components != 1) {
            const QString held = components == 1
                ? QStringLiteral("%1 values").arg(tuples)
                : QStringLiteral("%1 values of %2 components").arg(tuples).arg(components);
            return refuseBlock(named + QStringLiteral(" holds %1 for a grid of %2 cells.").arg(held).arg(cells));
        }
        // Its own count checked, the file must hold it before anything is allocated for it. A
        // compressed stream can hold at most what its remaining input inflates to; a member still
        // being written fails where its values end, when the step is read.
        const qint64 left = reader->isCompressed()
            ? (reader->getRemaining() + FileReader::inputChunk) * maxDeflateRatio + FileReader::outputChunk
            : reader->getSize() - reader->getConsumed();
        const int valueSize = vtkValueSize(type);
        const bool fits = specs->asciiSeen ? cells <= (left + 1) / 2 : cells <= left / (valueSize > 0 ? valueSize : 4);
        if (fits || specs->keepShort)
            return true;
        if (damagedStream(reader)) {
            warnFailedCheck(file);
            return false;
        }
        return refuseBlock(cutShortText(record->datatype, block, file, cells));
    };
    // The block of the SCALARS line kept, with its values after the line just read (table) or without
    // a table line: taken when it is block k, else passed over.
    enum class Next { Search, True, False };
    auto endBlock = [&](bool table) {
        const QList<QByteArray> w = words(scalars);
        scalars.clear();
        if (!headerRead) {
            // Before the header's lines are all there, a block cannot be read as one of this file.
            if (!found[Title] || !found[Dimensions] || !found[Spacing])
                return Next::Search;
            if (!takeHeader())
                return Next::False;
            headerRead = true;
        }
        const QByteArray type = w.value(2);
        record->datatype = w.size() > 1 ? FileManager::decodeVtkName(w[1]) : QString();
        record->valuesDatatype = QString::fromLatin1(type);
        bool wanted = false;
        if (specs->byName) {
            wanted = record->datatype == specs->blockName && nameCount++ == specs->nameIndex;
        } else {
            wanted = block == k;
            if (wanted)
                specs->nameIndex = int(namesBefore.count(record->datatype));
            else
                namesBefore.append(record->datatype);
        }
        if (wanted) {
            specs->place = block;
            return takeBlock(w, type, table) ? Next::True : Next::False;
        }
        ++block;
        // Passed over by its own count and value size; values whose size is not known are passed over
        // as lines, as other sections are.
        qint64 tuples = record->cellCount();
        const QList<QByteArray> sectionWords = words(blockSection);
        qint64 components = 1;
        bool countable = table && (sectionWords.size() < 2 || parseNumber(sectionWords[1], &tuples))
            && (w.size() < 4 || parseNumber(w[3], &components));
        // Bounded so that every byte count below stays far inside 64 bits.
        constexpr qint64 valueBound = std::numeric_limits<qint64>::max() / 64;
        qint64 values = 0;
        countable = countable && tuples >= 0 && components >= 0 && tuples <= valueBound && components <= valueBound
            && !__builtin_mul_overflow(tuples, components, &values) && values <= valueBound;
        const int valueSize = vtkValueSize(type);
        if (!countable || (!specs->asciiSeen && valueSize == 0))
            return Next::Search;
        if (specs->asciiSeen) {
            for (qint64 i = 0; i < values; ++i) {
                bool failed = false;
                reader->nextFloat(&failed);
                if (failed)
                    return endsCut(specs) ? Next::True : Next::False;
            }
        } else if (values > 0 && !reader->skip(valueSize * values)) {
            return endsCut(specs) ? Next::True : Next::False;
        }
        atLineStart = true;
        return Next::Search;
    };
    for (;;) {
        const qint64 lineStart = reader->getConsumed();
        if (!reader->readLine(line, lineLimit + 1)) {
            // A file that ends after a SCALARS line: a member still being written is cut there.
            if (!scalars.isEmpty() && !specs->keepShort) {
                const Next next = endBlock(false);
                if (next != Next::Search)
                    return next == Next::True;
            }
            if (!headerRead && specs->keepShort) {
                // A member still being written: its time only from a title line that is whole.
                specs->cutInHeader = true;
                if (found[Title] && titleWhole)
                    appendTime();
                return endsCut(specs);
            }
            // A header without a title whose blocks were all colour scalars, each refused by its name: there
            // is no further block.
            if (!headerRead && (block == 0 || scalarsMet))
                refuse();
            // Read by name, a file that ends after a whole line lacks the block rather than being cut.
            specs->absent = specs->byName && scalars.isEmpty() && atLineStart && !sectionCut;
            return headerRead && endsCut(specs);
        }
        const bool whole = reader->getConsumed() - lineStart > line.size();
        const bool start = atLineStart;
        atLineStart = whole;
        // Keywords count only at the start of a line; a line too long for one, such as a stretch of
        // binary values of another section, is passed over in pieces.
        if (!start)
            continue;
        if (line.size() > lineLimit) {
            if (headerLine(line)) {
                if (headerRead)
                    return endsCut(specs);
                refuse();
                return false;
            }
            if (!scalars.isEmpty()) {
                const Next next = endBlock(false);
                if (next != Next::Search)
                    return next == Next::True;
            }
            continue;
        }
        if (!headerRead && !lookupSeen) {
            binary = binary || line.startsWith("BINARY");
            ascii = ascii || line.startsWith("ASCII");
            pointData = pointData || line.startsWith("POINT_DATA");
            lookupSeen = line.startsWith("LOOKUP_TABLE");
        }
        // A SCALARS line's values follow its own table line, the next line that is not blank, whatever
        // the table is named; a table line anywhere else is a section of its own.
        if (!scalars.isEmpty()) {
            // A member still being written may end inside its table line: it is cut there.
            if (words(line).isEmpty() || (!whole && specs->keepShort))
                continue;
            const bool table = line.startsWith("LOOKUP_TABLE");
            const Next next = endBlock(table);
            if (next != Next::Search)
                return next == Next::True;
            if (table)
                continue;
        }
        if (line.startsWith("CELL_DATA") || line.startsWith("POINT_DATA"))
            section = line;
        // Colour scalars (VTK's writer stores a one-component unsigned char array so) are a block of the
        // file, one that cannot be shown; their values are passed over below like those of other sections.
        // Refused by their name even under a title other than a time, as VTK's writer puts by default, where
        // no SCALARS block could be read before them.
        if (whole && line.startsWith("COLOR_SCALARS") && found[Dimensions] && found[Spacing]
            && (found[Title] || !scalarsMet)) {
            if (!headerRead && found[Title]) {
                if (!takeHeader())
                    return false;
                headerRead = true;
            }
            if (!specs->byName && block == k) {
                const QList<QByteArray> w = words(line);
                record->datatype = w.size() > 1 ? FileManager::decodeVtkName(w[1]) : QString();
                record->valuesDatatype = QStringLiteral("unsigned_char");
                return refuseBlock(blockText(record->datatype, k, file, "COLOR_SCALARS")
                                   + QStringLiteral(" holds colours, which are not shown: only SCALARS blocks are."));
            }
            ++block;
        }
        // Binary values of other sections are passed over by their own size, so that bytes among them
        // that look like a header line are never taken for one.
        if (whole && (headerRead ? fileBinary : binary && !ascii)) {
            const qint64 bytes = binarySectionBytes(line, section, &fieldArrays);
            if (bytes > 0) {
                // At the end the next line is not there, which ends the search as it does.
                sectionCut = !reader->skip(bytes);
                atLineStart = true;
                continue;
            }
        }
        for (int i = 0; i < KeywordCount; ++i) {
            if (!found[i] && line.startsWith(keywords[i])) {
                found[i] = true;
                kept[i] = line;
                if (i == Title)
                    titleWhole = whole;
            }
        }
        if (line.startsWith("SCALARS")) {
            scalars = line;
            blockSection = section;
            scalarsMet = true;
        }
    }
}

UncachedData::UncachedData() = default;
UncachedData::~UncachedData() = default;

namespace {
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

// A fault of a member stays while the member stays as it is: said at the first read of each version
// of it, not at every read of its step. fault tells it apart where why varies with what was asked.
void warnOncePerVersion(const DatasetRecord& record, const QString& file, const MemberStamp& stamp,
                        const QString& why, const QString& fault = QString())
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

// A member that changed since the scan, or that the scan did not take as it stood, is read only when
// its header, read now from the start of the reader, matches the series; the reader then stands at
// its block's values. False after a message.
bool checkedMember(FileReader* reader, const DatasetRecord& record, int step)
{
    DatasetRecord member;
    FileManager::vtkHeaderSpecs specs;
    specs.keepShort = true;
    const QString file = record.vtkFiles.value(step);
    specs.file = file;
    specs.byName = true;
    specs.blockName = record.datatype;
    specs.nameIndex = record.vtkNameIndex;
    if (!FileManager::parseHeader(&member, reader, record.blockIndex, &specs))
        return false;
    QString why = specs.cutInHeader ? notComplete(file) : offEncoding(record, specs, file);
    if (why.isEmpty())
        why = offGrid(record, member, file, !specs.cut);
    if (why.isEmpty())
        why = specs.refusal;
    // Ended before the block's values, still being written, or whole without that block: named, as the
    // series knows it.
    if (why.isEmpty() && specs.cut) {
        const QString nth = record.vtkNameIndex > 0 ? ordinal(record.vtkNameIndex + 1) + QLatin1Char(' ') : QString();
        why = (specs.absent ? QStringLiteral("the file \"%1\" holds no %2SCALARS block \"%3\".")
                            : QStringLiteral("the file \"%1\" ends before the values of its %2SCALARS block \"%3\"."))
                  .arg(file, nth, record.datatype);
    }
    if (why.isEmpty())
        return true;
    // A member zlib finds invalid may show any of these; its damage is the reason.
    if (damagedStream(reader)) {
        warnFailedCheck(file);
        return false;
    }
    warnOncePerVersion(record, file, memberStamp(file), why);
    return false;
}

// Bytes of one BINARY value in the file: VTK doubles take 8, everything else 4.
int binaryValueSize(const DatasetRecord& record)
{
    return record.vtk && !record.vtkAscii && record.valuesDatatype == QLatin1String("double") ? 8 : 4;
}

QString stepFile(const DatasetRecord& record, int step)
{
    return record.vtk ? record.vtkFiles.value(step) : record.path;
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
    const MemberStamp geometry = memberStamp(record.geometryFile);
    const bool dataSame = data.same(record.pathStamp);
    const bool geometrySame = geometry.same(record.geometryStamp);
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

// Why openStep gave no reader, as far as its caller has to know.
enum class OpenFailure {
    None,       // nothing said
    Said,       // the reason was posted
    Unreadable, // the file may not be read or is not there; nothing said
};

// openStep for a VTK member; missing set, and nothing said, when a call found nothing at its name.
std::unique_ptr<FileReader> openVtkStep(const DatasetRecord& record, int step, bool onDemand, MemberStamp* stamp,
                                        OpenFailure& why, bool& missing)
{
    const QString file = record.vtkFiles.value(step);
    const MemberStamp seen = memberStamp(file);
    if (stamp)
        *stamp = seen;
    beforeMemberCall(file, FileManager::MemberCall::Access);
    const int accessError = readAccessError(file);
    if (nothingAtName(accessError)) {
        missing = true;
        return nullptr;
    }
    if (accessError != 0) {
        why = OpenFailure::Unreadable;
        pauseUnreadable();
        return nullptr;
    }
    if (onDemand)
        closeIdleCopyReaders();
    qint64 offset = record.vtkOffsets.value(step);
    if (!(seen == record.vtkStamps.value(step))) {
        // Its header alone first, so that a refused member costs no temporary copy.
        beforeMemberCall(file, FileManager::MemberCall::Open);
        FileReader header(file, true, false);
        if (refusedFile(header)) {
            why = OpenFailure::Said;
            return nullptr;
        }
        if (header.isOpen()) {
            if (!checkedMember(&header, record, step)) {
                why = OpenFailure::Said;
                return nullptr;
            }
            offset = header.getConsumed();
        } else if (nothingAtName(header.getOpenError())) {
            missing = true;
            return nullptr;
        }
    }
    // Known before anything is inflated; text values have no fixed width.
    const qint64 copySize = record.vtkAscii ? offset : offset + binaryValueSize(record) * record.cellCount();
    beforeMemberCall(file, FileManager::MemberCall::Open);
    auto reader = std::make_unique<FileReader>(file, true, onDemand, copySize);
    if (refusedFile(*reader)) {
        why = OpenFailure::Said;
        return nullptr;
    }
    if (!reader->isOpen() && nothingAtName(reader->getOpenError())) {
        missing = true;
        return nullptr;
    }
    // Read into memory, the member is checked once its values are in; read on demand without a copy,
    // before any of them is used.
    if (reader->isOpen()
        && (reader->checkFailed() || (onDemand && reader->isCompressed() && memberFailsCheck(file)))) {
        warnFailedCheck(file);
        why = OpenFailure::Said;
        return nullptr;
    }
    // Replaced since it was stamped: what this reader holds is checked instead.
    if (reader->isOpen() && !(memberStamp(file) == seen)) {
        if (checkedMember(reader.get(), record, step))
            return reader;
        why = OpenFailure::Said;
        return nullptr;
    }
    // Values that start exactly at the end are missing values, not a bad offset: step
    // to one byte before, then onto the end.
    if (!reader->isOpen() || (offset > 0 && !reader->skip(offset - 1))) {
        if (reader->checkFailed())
            warnFailedCheck(file);
        else
            warnStructure(QStringLiteral("the end of the file was reached."));
        why = OpenFailure::Said;
        return nullptr;
    }
    if (offset > 0)
        reader->skip(1);
    return reader;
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
} // namespace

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
    element->setData(values.release(), bounds.minimum, bounds.maximum);
    return true;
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
    if (sameStamp(memberStamp(stepFile(*c->record, c->step)), c->stamp))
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
