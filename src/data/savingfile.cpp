#include "savingfile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <linux/magic.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <unistd.h>

int (*SavingFile::dataSync)(int fd) = ::fdatasync;

int (*SavingFile::exchangeNames)(int folder, const char* from, const char* to) = [](int folder, const char* from,
                                                                                    const char* to) {
    return ::renameat2(folder, from, folder, to, RENAME_EXCHANGE);
};

int (*SavingFile::secondName)(int folder, const char* name, const char* second) = [](int folder, const char* name,
                                                                                     const char* second) {
    return ::linkat(folder, name, folder, second, 0);
};

namespace {
// The kernel gives up on a chain of links after as many.
constexpr int maxLinks = 40;
constexpr qint64 chunk = qint64(1) << 20;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

QString temporaryFolder()
{
    // Qt gives no path for a folder that does not exist; the user should still learn which.
    const QString folder = QDir::tempPath();
    return folder.isEmpty() ? QFile::decodeName(qgetenv("TMPDIR")) : folder;
}

QString inTemporaryFolder(int error)
{
    return QStringLiteral("%1 in the temporary folder %2").arg(errorText(error), temporaryFolder());
}

QByteArray procPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        const int kept = fd;
        fd = -1;
        return kept;
    }
};

// Moves n bytes to or from the offset *at, a chunk at a time, through a call shaped as pread or
// pwrite, and leaves *at where the bytes moved so far end; a call that moves nothing fails with
// ended.
template <typename Buffer, typename Call>
bool positionedAll(Call call, int fd, Buffer* data, qint64 n, qint64* at, int ended, int* error)
{
    while (n > 0) {
        const ssize_t done = call(fd, data, size_t(qMin(n, chunk)), off_t(*at));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            *error = done < 0 ? errno : ended;
            return false;
        }
        data += done;
        n -= done;
        *at += done;
    }
    return true;
}

// Where the target takes no offset (a pipe, a device) or keeps its own (a descriptor of the
// process), the offset only counts the bytes.
bool writeAll(int fd, const char* data, qint64 n, int* error)
{
    const auto write = [](int file, const char* bytes, size_t size, off_t) { return ::write(file, bytes, size); };
    qint64 at = 0;
    return positionedAll(write, fd, data, n, &at, ENOSPC, error);
}

bool pwriteAll(int fd, const char* data, qint64 n, qint64* at, int* error)
{
    return positionedAll(::pwrite, fd, data, n, at, ENOSPC, error);
}

bool preadAll(int fd, char* data, qint64 n, qint64 at, int* error)
{
    // A file that shrank under the save has no bytes left to keep.
    return positionedAll(::pread, fd, data, n, &at, EIO, error);
}

// A file in the temporary folder that no path names, so that nothing is left behind whatever
// happens; or, where named is given, one with a name there for a library that opens by name.
int temporaryFile(int* error, QByteArray* named = nullptr)
{
    const QByteArray folder = QFile::encodeName(temporaryFolder());
    if (!named) {
        const int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0)
            return fd;
    }
    QByteArray name = folder + "/kestran_save_XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    if (named)
        *named = name;
    else
        ::unlink(name.constData());
    return fd;
}

// A reader that went away must fail the write, not end the program; the signal is taken back
// in the thread that caused it.
class PipeSignalBlock
{
public:
    PipeSignalBlock()
    {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        blocked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous) == 0;
    }
    ~PipeSignalBlock()
    {
        if (!blocked)
            return;
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
            const timespec none{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t pipeOnly;
    sigset_t previous;
    bool wasPending = false;
    bool blocked = false;
};

// "a/b/c" gives "a/b" and "c", "/c" gives "/" and "c", "c" gives "." and "c".
void split(const QByteArray& path, QByteArray* folder, QByteArray* name)
{
    const int slash = path.lastIndexOf('/');
    *name = path.mid(slash + 1);
    *folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
}

bool namesNoFile(const QByteArray& name)
{
    return name.isEmpty() || name == "." || name == "..";
}

bool allDigits(const QByteArray& text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Whether the folder is the process's own table of descriptors (/proc/self/fd, also as
// /dev/fd or through a thread's entry), whose links name open files, pipes and sockets rather
// than paths.
bool ownDescriptorFolder(int folder)
{
    struct statfs system{};
    if (::fstatfs(folder, &system) != 0 || system.f_type != PROC_SUPER_MAGIC)
        return false;
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(procPath(folder).constData(), target.data(), size_t(target.size()));
    if (length <= 0 || length >= target.size())
        return false;
    target.truncate(int(length));
    const QByteArray process = "/proc/" + QByteArray::number(::getpid()) + "/";
    if (target == process + "fd")
        return true;
    const QByteArray task = process + "task/";
    return target.startsWith(task) && target.endsWith("/fd")
        && allDigits(target.mid(task.size(), target.size() - task.size() - 3));
}

QByteArray makeAsideName(const QByteArray& name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray aside = "." + name.left(200) + ".";
    for (int i = 0; i < 6; ++i)
        aside += letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))];
    return aside;
}

// A list or value of extended attributes through a call shaped as listxattr or getxattr; a file
// system without them has none.
template <typename Call>
bool attributeBytes(Call call, QByteArray* bytes)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) {
            bytes->clear();
            return errno == ENOTSUP;
        }
        bytes->resize(int(size));
        const ssize_t got = call(bytes->data(), size_t(bytes->size()));
        if (got >= 0) {
            bytes->truncate(int(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

QList<QByteArray> attributeNames(const QByteArray& list)
{
    QList<QByteArray> names = list.split('\0');
    names.removeAll(QByteArray());
    return names;
}

// Gives a new file the extended attributes (access lists among them) of the file at path; false
// where they could not all be copied.
bool copyAttributes(const QByteArray& from, int to)
{
    QByteArray oldList;
    QByteArray freshList;
    if (!attributeBytes([&](char* b, size_t n) { return ::listxattr(from.constData(), b, n); }, &oldList)
        || !attributeBytes([&](char* b, size_t n) { return ::flistxattr(to, b, n); }, &freshList))
        return false;
    const QList<QByteArray> old = attributeNames(oldList);
    const QList<QByteArray> fresh = attributeNames(freshList);
    for (const QByteArray& name : old) {
        QByteArray value;
        QByteArray present;
        if (!attributeBytes([&](char* b, size_t n) { return ::getxattr(from.constData(), name.constData(), b, n); },
                            &value))
            return false;
        // A label the system gave the new file already may not be set again by the user.
        const bool same = fresh.contains(name)
            && attributeBytes([&](char* b, size_t n) { return ::fgetxattr(to, name.constData(), b, n); }, &present)
            && present == value;
        if (!same && ::fsetxattr(to, name.constData(), value.constData(), size_t(value.size()), 0) != 0)
            return false;
    }
    // An access list the folder hands down to new files, which the old file did not carry.
    for (const QByteArray& name : fresh) {
        if (!old.contains(name) && !name.startsWith("security.") && ::fremovexattr(to, name.constData()) != 0)
            return false;
    }
    return true;
}
} // namespace

// Bytes kept until commit: in memory while few, else in a file in the temporary folder.
struct SavingFile::Store
{
    static constexpr qint64 inMemory = qint64(8) << 20;
    QByteArray memory;
    int fd = -1;
    QByteArray named; // the file's name, where it has one
    qint64 size = 0;

    ~Store()
    {
        if (fd >= 0)
            ::close(fd);
        if (!named.isEmpty())
            ::unlink(named.constData());
    }

    bool makeFile(int* error, bool byName = false)
    {
        if (fd >= 0)
            return !byName || !named.isEmpty();
        fd = temporaryFile(error, byName ? &named : nullptr);
        qint64 at = 0;
        if (fd < 0 || !pwriteAll(fd, memory.constData(), memory.size(), &at, error))
            return false;
        memory.clear();
        return true;
    }

    bool append(const char* data, qint64 n, int* error)
    {
        if (fd < 0 && size + n <= inMemory) {
            memory.append(data, int(n));
            size += n;
            return true;
        }
        qint64 at = size;
        if (!makeFile(error) || !pwriteAll(fd, data, n, &at, error))
            return false;
        size += n;
        return true;
    }

    // What was written into the file by name counts too.
    bool takeSize(int* error)
    {
        struct stat status{};
        if (fd < 0)
            return true;
        if (::fstat(fd, &status) != 0) {
            *error = errno;
            return false;
        }
        size = status.st_size;
        return true;
    }

    bool read(qint64 at, char* to, qint64 n, int* error) const
    {
        if (fd >= 0)
            return preadAll(fd, to, n, at, error);
        std::memcpy(to, memory.constData() + at, size_t(n));
        return true;
    }

    // Copies the bytes from `from` up to `to` of this store to the same place in the file;
    // *reached tells how far the file took them.
    bool copyTo(int file, qint64 from, qint64 to, std::vector<char>& buffer, qint64* reached, int* error) const
    {
        *reached = from;
        while (*reached < to) {
            const qint64 take = qMin(chunk, to - *reached);
            if (!read(*reached, buffer.data(), take, error) || !pwriteAll(file, buffer.data(), take, reached, error))
                return false;
        }
        return true;
    }
};

namespace {
std::mutex liveLock;
SavingFile* firstLive = nullptr;
} // namespace

void SavingFile::enlist()
{
    std::lock_guard<std::mutex> guard(liveLock);
    nextLive = firstLive;
    if (firstLive)
        firstLive->previousLive = this;
    firstLive = this;
}

void SavingFile::dropAllUnfinished()
{
    // The end for lack of memory: system calls on the descriptors and names each save holds
    // already, nothing allocated, nothing said; undo() would build its messages.
    std::unique_lock<std::mutex> guard(liveLock, std::try_to_lock);
    if (!guard.owns_lock())
        return;
    for (SavingFile* save = firstLive; save; save = save->nextLive) {
        // The earlier file under the aside name, gone back or not: never removed.
        bool asideIsEarlier = false;
        // The first file of a pair already in place goes back, or the pair would end mismatched.
        if (save->placed && !save->confirmed && save->folder >= 0) {
            if (save->undoBy == Undo::Rewrite) {
                save->putBack(save->freshSize, save->cut ? save->freshSize : -1, save->undoBuffer);
            } else if (save->undoBy == Undo::Rename) {
                asideIsEarlier = true;
                save->putEarlierBackAtEnd();
            } else if (save->undoBy == Undo::Remove) {
                struct stat now{};
                if (::fstatat(save->folder, save->name.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
                    && quint64(now.st_dev) == save->freshDevice && quint64(now.st_ino) == save->freshInode)
                    ::unlinkat(save->folder, save->name.constData(), 0);
            }
        }
        if (!asideIsEarlier && !save->asideName.isEmpty() && save->folder >= 0 && save->asideIsOwn())
            ::unlinkat(save->folder, save->asideName.constData(), 0);
        for (const std::unique_ptr<Store>* store : {&save->spool, &save->earlier})
            if (*store && !(*store)->named.isEmpty())
                ::unlink((*store)->named.constData());
    }
}

void SavingFile::putEarlierBackAtEnd()
{
    // As putEarlierBack, without a word: a file another program put at the name since the commit
    // keeps it, and the earlier file then stays aside.
    const char* aside = asideName.constData();
    const char* at = name.constData();
    if (exchangeNames(folder, aside, at) == 0) {
        struct stat back{};
        if (::fstatat(folder, aside, &back, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (isFresh(back))
            ::unlinkat(folder, aside, 0);
        else
            exchangeNames(folder, aside, at);
        return;
    }
    struct stat now{};
    if (::fstatat(folder, at, &now, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            placeWithoutReplacing(asideName);
    } else if (isFresh(now)) {
        ::renameat(folder, aside, folder, at);
    }
}

SavingFile::SavingFile(const QString& path) : path(path), startFolder(AT_FDCWD)
{
    enlist();
}

// A descriptor that cannot be duplicated leaves -1, which open() reports.
SavingFile::SavingFile(int folder, const QString& name)
    : path(name), startFolder(::fcntl(folder, F_DUPFD_CLOEXEC, 0))
{
    enlist();
}

SavingFile::~SavingFile()
{
    // A provisional commit that nobody confirmed (a way out between the files of one result)
    // is taken back; nothing may leave the destructor.
    if (placed && !confirmed) {
        try {
            undo();
        } catch (...) {
        }
    }
    {
        std::lock_guard<std::mutex> guard(liveLock);
        (previousLive ? previousLive->nextLive : firstLive) = nextLive;
        if (nextLive)
            nextLive->previousLive = previousLive;
    }
    drop();
    if (startFolder >= 0)
        ::close(startFolder);
}

bool SavingFile::linkFollowed(uint linkOwner, uint folderOwner, uint folderMode, uint user)
{
    const uint shared = S_ISVTX | S_IWOTH;
    return linkOwner == user || (folderMode & shared) != shared || linkOwner == folderOwner;
}

QString SavingFile::reason() const
{
    return failure.isEmpty() ? QString() : QStringLiteral("The file %1 could not be saved: %2").arg(path, failure);
}

bool SavingFile::permissionRefused() const
{
    return failedError == EACCES || failedError == EPERM || failedError == EROFS;
}

QString SavingFile::pathForWriting()
{
    // What was written so far must be in the file before a library writes it by name.
    if (!opened || committed || finished || !failure.isEmpty() || !flushGathered())
        return QString();
    // A library may look through a link to the file's name (HDF5 does), which an unnamed file
    // lacks; the path itself goes through the folder judged at open.
    if (kind == Kind::Aside && (!unnamed || linkAside() == 0))
        return QString::fromLatin1(procPath(folder)) + QLatin1Char('/') + QFile::decodeName(asideName);
    int error = 0;
    // The new content of a file written in place waits in the temporary folder.
    if (kind == Kind::Direct && spool->makeFile(&error, true))
        return QFile::decodeName(spool->named);
    return QString();
}

bool SavingFile::fail(const QString& why, int error)
{
    if (failure.isEmpty()) {
        failure = why;
        failedError = error;
    }
    setErrorString(reason());
    return false;
}

bool SavingFile::fail(int error)
{
    return fail(errorText(error), error);
}

void SavingFile::dropAside()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!asideName.isEmpty() && folder >= 0 && asideIsOwn())
        ::unlinkat(folder, asideName.constData(), 0);
    asideName.clear();
    unnamed = false;
}

void SavingFile::drop()
{
    dropAside();
    if (folder >= 0)
        ::close(folder);
    folder = -1;
    spool.reset();
    earlier.reset();
    gathered.reset();
    gatheredSize = 0;
    placed = false;
}

bool SavingFile::open(OpenMode mode)
{
    if (kind != Kind::None || (mode & ReadOnly) || !(mode & WriteOnly))
        return fail(QStringLiteral("it can only be opened once, for writing"));
    const QByteArray encoded = QFile::encodeName(path);
    QByteArray where;
    QByteArray base;
    split(encoded, &where, &base);
    if (namesNoFile(base))
        return fail(EISDIR);
    Descriptor dir;
    dir.fd = ::openat(startFolder, where.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0)
        return fail(errno);
    struct stat status{};
    Descriptor entry; // the file named, once found
    // Each link is judged by the owner of the very link that is read, through one descriptor,
    // so that a link swapped meanwhile cannot steer the save; the target is reached from the
    // folder judged, never through the path again.
    for (int links = 0;; ++links) {
        Descriptor next;
        next.fd = ::openat(dir.fd, base.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (next.fd < 0) {
            if (errno != ENOENT)
                return fail(errno);
            break;
        }
        if (::fstat(next.fd, &status) != 0)
            return fail(errno);
        if (!S_ISLNK(status.st_mode)) {
            entry.fd = next.release();
            break;
        }
        // Such a link names an open pipe, socket or file, not a path: the bytes go there as
        // they would to the descriptor itself.
        if (ownDescriptorFolder(dir.fd))
            return openDescriptor(base, mode);
        if (links == maxLinks)
            return fail(ELOOP);
        struct stat folderStatus{};
        if (::fstat(dir.fd, &folderStatus) != 0)
            return fail(errno);
        const QByteArray link = where == "/" ? "/" + base : where + "/" + base;
        if (!linkFollowed(status.st_uid, folderStatus.st_uid, folderStatus.st_mode, ::geteuid()))
            return fail(QStringLiteral("the symbolic link %1 belongs to another user in a folder that everyone may "
                                       "write to, so it is not followed")
                            .arg(QFile::decodeName(link)),
                        EACCES);
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(next.fd, "", target.data(), size_t(target.size()));
        if (length < 0)
            return fail(errno);
        if (length >= target.size())
            return fail(ENAMETOOLONG);
        target.truncate(int(length));
        QByteArray targetFolder;
        split(target, &targetFolder, &base);
        if (namesNoFile(base))
            return fail(EISDIR);
        const int nextFolder = ::openat(dir.fd, targetFolder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (nextFolder < 0)
            return fail(errno);
        ::close(dir.fd);
        dir.fd = nextFolder;
        if (target.startsWith('/'))
            where = targetFolder;
        else if (targetFolder != ".")
            where = where + "/" + targetFolder;
    }
    folder = dir.release();
    name = base;
    const bool exists = entry.fd >= 0;
    judgedDevice = quint64(status.st_dev);
    judgedInode = quint64(status.st_ino);

    if (exists && S_ISSOCK(status.st_mode))
        return fail(QStringLiteral("it is a socket"));
    if (exists && !S_ISREG(status.st_mode)) {
        // Nothing may be renamed over a pipe or a device; a pipe nobody reads would block.
        fd = ::openat(folder, name.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return errno == ENXIO ? fail(QStringLiteral("no reader"), ENXIO) : fail(errno);
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
            return fail(errno);
        kind = Kind::Through;
    } else if (!exists) {
        const int error = openAside(0666);
        if (error != 0)
            return fail(error);
        kind = Kind::Aside;
    } else {
        // Judged as the kernel judges a write: access lists, read-only mounts and immutable
        // files count, and root may write a file without write bits.
        if (::faccessat(folder, name.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
            return fail(errno);
        keptMode = int(status.st_mode & 07777);
        // A file of several names, one whose owner, group or attributes a new file could not
        // take, or one in a folder that takes no new file is written in place, so that it
        // stays what it is.
        const int error = status.st_nlink == 1 ? openAside(0600) : EMLINK;
        if (error == 0 && keepsWhatTheFileIs(entry.fd, status)) {
            kind = Kind::Aside;
        } else {
            if (error != 0 && error != EMLINK && error != EACCES && error != EPERM)
                return fail(error);
            dropAside();
            if (!openDirect())
                return false;
        }
    }
    opened = true;
    return QIODevice::open(mode);
}

int SavingFile::openAside(int mode)
{
    fd = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode_t(mode));
    if (fd >= 0) {
        // Without /proc it could not be given its name at commit.
        if (::access(procPath(fd).constData(), F_OK) == 0) {
            unnamed = true;
            return noteFresh();
        }
        ::close(fd);
        fd = -1;
    }
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
        asideName = makeAsideName(name);
        fd = ::openat(folder, asideName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      mode_t(mode));
        error = fd < 0 ? errno : 0;
    }
    if (fd < 0) {
        asideName.clear();
        return error;
    }
    error = noteFresh();
    if (error != 0) {
        // Not yet known as the save's own, it could not be removed later.
        ::unlinkat(folder, asideName.constData(), 0);
        asideName.clear();
        ::close(fd);
        fd = -1;
    }
    return error;
}

int SavingFile::noteFresh()
{
    struct stat fresh{};
    if (::fstat(fd, &fresh) != 0)
        return errno;
    freshDevice = quint64(fresh.st_dev);
    freshInode = quint64(fresh.st_ino);
    return 0;
}

bool SavingFile::keepsWhatTheFileIs(int file, const struct stat& old)
{
    struct stat aside{};
    if (::fstat(fd, &aside) != 0)
        return false;
    const uid_t owner = old.st_uid != aside.st_uid ? old.st_uid : uid_t(-1);
    const gid_t group = old.st_gid != aside.st_gid ? old.st_gid : gid_t(-1);
    if ((owner != uid_t(-1) || group != gid_t(-1)) && ::fchown(fd, owner, group) != 0)
        return false;
    return copyAttributes(procPath(file), fd);
}

bool SavingFile::openJudged()
{
    // Not blocking, should something other than the file judged stand there by now.
    fd = ::openat(folder, name.constData(), O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    struct stat now{};
    if (::fstat(fd, &now) != 0)
        return fail(errno);
    if (!isJudged(now))
        return fail(QStringLiteral("it was replaced while it was being saved"));
    return true;
}

bool SavingFile::openDirect()
{
    if (!openJudged())
        return false;
    spool = std::make_unique<Store>();
    kind = Kind::Direct;
    return true;
}

bool SavingFile::openDescriptor(const QByteArray& number, OpenMode mode)
{
    bool valid = false;
    const int named = number.toInt(&valid);
    if (!valid || !allDigits(number))
        return fail(ENOENT);
    fd = ::fcntl(named, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return fail(errno);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1)
        return fail(errno);
    if ((flags & O_ACCMODE) == O_RDONLY || (flags & O_PATH))
        return fail(EBADF);
    kind = Kind::Through;
    opened = true;
    return QIODevice::open(mode);
}

qint64 SavingFile::readData(char*, qint64)
{
    return -1;
}

qint64 SavingFile::writeData(const char* data, qint64 size)
{
    if (!failure.isEmpty() || committed || finished || fd < 0)
        return -1;
    // A row at a time would be a system call each. Every write but the last is a whole buffer,
    // so each starts on a page boundary, where the file system takes it fastest; a row that
    // does not fit goes on in the next buffer.
    const qint64 taken = size;
    if (!gathered)
        gathered.reset(new char[size_t(gatherSize)]);
    if (gatheredSize > 0) {
        const qint64 fill = qMin(size, gatherSize - gatheredSize);
        std::memcpy(gathered.get() + gatheredSize, data, size_t(fill));
        gatheredSize += fill;
        data += fill;
        size -= fill;
        if (gatheredSize == gatherSize && !flushGathered())
            return -1;
    }
    const qint64 whole = size - size % gatherSize;
    if (whole > 0 && !put(data, whole))
        return -1;
    if (size > whole) {
        std::memcpy(gathered.get() + gatheredSize, data + whole, size_t(size - whole));
        gatheredSize += size - whole;
    }
    return taken;
}

bool SavingFile::flushGathered()
{
    const qint64 size = gatheredSize;
    gatheredSize = 0;
    return size == 0 || put(gathered.get(), size);
}

bool SavingFile::put(const char* data, qint64 size)
{
    int error = 0;
    if (kind == Kind::Aside && !writeAll(fd, data, size, &error))
        return fail(error);
    if (kind == Kind::Through) {
        PipeSignalBlock block;
        if (!writeAll(fd, data, size, &error))
            return fail(error);
    }
    if (kind == Kind::Direct && !spool->append(data, size, &error))
        return fail(inTemporaryFolder(error), error);
    return true;
}

bool SavingFile::finish()
{
    if (!opened || committed)
        return fail(QStringLiteral("it was not open"));
    if (finished || !failure.isEmpty() || !flushGathered() || kind != Kind::Aside)
        return failure.isEmpty();
    finished = true;
    if (dataSync(fd) != 0)
        return fail(errno);
    // The mode only now: set at open it could keep a library that writes by name out, and a
    // change of owner clears the set-user-ID and set-group-ID bits.
    if (keptMode >= 0 && ::fchmod(fd, mode_t(keptMode)) != 0)
        return fail(errno);
    int writer = fd;
    if (unnamed) {
        // Held by a descriptor that writes nothing, so that it can still be given a name.
        fd = ::open(procPath(writer).constData(), O_PATH | O_CLOEXEC);
        if (fd < 0) {
            fd = writer;
            return fail(errno);
        }
    } else {
        fd = -1;
    }
    if (::close(writer) != 0)
        return fail(errno);
    return true;
}

bool SavingFile::commit(bool undoable)
{
    if (!isOpen() || committed)
        return fail(QStringLiteral("it was not open"));
    bool ok = finish();
    committed = true;
    QIODevice::close();
    if (ok && kind == Kind::Aside) {
        const int error = unnamed ? linkAside() : 0;
        if (error != 0)
            ok = fail(error);
        ok = ok && rename(undoable);
    } else if (ok && kind == Kind::Through) {
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0)
            ok = fail(errno);
    } else if (ok && kind == Kind::Direct) {
        ok = overwrite(undoable);
    }
    // The means to undo stay until the file is destroyed.
    if (!ok || !undoable || kind == Kind::Through)
        drop();
    spool.reset();
    placed = ok && undoable;
    return ok;
}

bool SavingFile::confirm()
{
    if (!placed)
        return fail(QStringLiteral("it was not put in place"));
    if (kind == Kind::Direct && !cut && freshSize < earlierSize) {
        if (::ftruncate(fd, off_t(freshSize)) != 0)
            return fail(errno);
        cut = true;
        if (dataSync(fd) != 0)
            return fail(errno);
    }
    confirmed = true;
    return true;
}

bool SavingFile::isJudged(const struct stat& status) const
{
    return quint64(status.st_dev) == judgedDevice && quint64(status.st_ino) == judgedInode;
}

bool SavingFile::isFresh(const struct stat& status) const
{
    return quint64(status.st_dev) == freshDevice && quint64(status.st_ino) == freshInode;
}

bool SavingFile::asideIsOwn() const
{
    // Once the aside name was exchanged with the name, a file that another program put at the
    // name meanwhile may stand there instead.
    struct stat status{};
    if (::fstatat(folder, asideName.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return undoBy == Undo::Rename ? isJudged(status) : isFresh(status);
}

bool SavingFile::dropSecondName(const QByteArray& second)
{
    // It is the last name of a file only where that file lost its own name meanwhile.
    struct stat status{};
    if (::fstatat(folder, second.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    return status.st_nlink > 1 && ::unlinkat(folder, second.constData(), 0) == 0;
}

int SavingFile::placeWithoutReplacing(const QByteArray& from)
{
    if (::renameat2(folder, from.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // Nor does a second name replace anything.
    if (::linkat(folder, from.constData(), folder, name.constData(), 0) == 0) {
        ::unlinkat(folder, from.constData(), 0);
        return 0;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
        return errno;
    // A file system with neither: the name is taken as it stands.
    return ::renameat(folder, from.constData(), folder, name.constData()) == 0 ? 0 : errno;
}

bool SavingFile::rename(bool undoable)
{
    struct stat fresh{};
    if (::fstatat(folder, asideName.constData(), &fresh, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(errno);
    freshDevice = quint64(fresh.st_dev);
    freshInode = quint64(fresh.st_ino);
    const QByteArray freshName = asideName;
    if (undoable && keptMode >= 0) {
        // The earlier file takes the aside name, so that it can come back; only the file judged
        // at open: whatever else stands there by now goes back to its name.
        if (exchangeNames(folder, freshName.constData(), name.constData()) == 0) {
            struct stat taken{};
            const int found = ::fstatat(folder, freshName.constData(), &taken, AT_SYMLINK_NOFOLLOW);
            if (found == 0 && isJudged(taken)) {
                undoBy = Undo::Rename;
                return true;
            }
            const int error = found != 0 ? errno : S_ISDIR(taken.st_mode) ? EISDIR : 0;
            const QString why =
                error != 0 ? errorText(error) : QStringLiteral("it was replaced while it was being saved");
            if (exchangeNames(folder, freshName.constData(), name.constData()) != 0) {
                // The new file stands at the name now; what it took aside keeps the aside name.
                const QByteArray kept = asideName;
                asideName.clear();
                return fail(QStringLiteral("%1; what stood there stays beside it as %2")
                                .arg(why, QFile::decodeName(kept)),
                            error);
            }
            // A file that another program put at the name between the two exchanges came aside
            // in place of the new one.
            struct stat back{};
            if (::fstatat(folder, freshName.constData(), &back, AT_SYMLINK_NOFOLLOW) == 0 && !isFresh(back)) {
                asideName.clear();
                return fail(QStringLiteral("%1; another file put at its name meanwhile stays beside it as %2")
                                .arg(why, QFile::decodeName(freshName)),
                            error);
            }
            return fail(why, error);
        }
        // A file system that cannot exchange names keeps the earlier file by a second name.
        if (errno != ENOENT) {
            int error = EEXIST;
            for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
                asideName = makeAsideName(name);
                error = secondName(folder, name.constData(), asideName.constData()) == 0 ? 0 : errno;
            }
            struct stat taken{};
            if (error == 0
                && (::fstatat(folder, asideName.constData(), &taken, AT_SYMLINK_NOFOLLOW) != 0 || !isJudged(taken))) {
                const QByteArray second = asideName;
                asideName = freshName;
                if (!dropSecondName(second))
                    return fail(QStringLiteral("it was replaced while it was being saved; what stood there stays "
                                               "beside it as %1")
                                    .arg(QFile::decodeName(second)));
                return fail(QStringLiteral("it was replaced while it was being saved"));
            }
            if (error != 0) {
                asideName = freshName;
                // Nor by a second name: its bytes are kept as a file written in place keeps them.
                return overwriteInPlace(freshName);
            }
        } else {
            keptMode = -1; // gone meanwhile: there is nothing to put back
        }
    }
    // Where no file was judged, none is replaced.
    int error = 0;
    if (keptMode < 0)
        error = placeWithoutReplacing(freshName);
    else if (::renameat(folder, freshName.constData(), folder, name.constData()) != 0)
        error = errno;
    if (error != 0) {
        QString why = keptMode < 0 && error == EEXIST
            ? QStringLiteral("it was created by another program while it was being saved")
            : errorText(error);
        if (!asideName.isEmpty() && asideName != freshName && !dropSecondName(asideName))
            why += QStringLiteral("; the earlier file stays beside it as %1").arg(QFile::decodeName(asideName));
        asideName = freshName;
        return fail(why, error);
    }
    if (!undoable)
        undoBy = Undo::None;
    else if (!asideName.isEmpty() && asideName != freshName)
        undoBy = Undo::Rename;
    else if (keptMode < 0)
        undoBy = Undo::Remove;
    if (asideName == freshName)
        asideName.clear();
    return true;
}

bool SavingFile::undo()
{
    if (!placed)
        return fail(QStringLiteral("it was not put in place"));
    // The cause is the undo's own, also after a confirm() that failed.
    failure.clear();
    failedError = 0;
    bool ok = true;
    if (kind == Kind::Through) {
        ok = fail(QStringLiteral("what was written there cannot be taken back"));
    } else if (kind == Kind::Direct) {
        // Uncut, the file still holds the earlier bytes after the new ones.
        const int error = putBack(freshSize, cut ? freshSize : -1, undoBuffer);
        if (error != 0)
            ok = fail(errorText(error) + keepEarlier(undoBuffer), error);
    } else if (undoBy == Undo::Rename) {
        ok = putEarlierBack();
    } else if (undoBy == Undo::Remove) {
        // Only the file this save made: another that stands there by now stays.
        struct stat now{};
        if (::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                ok = fail(errno);
        } else if (quint64(now.st_dev) != freshDevice || quint64(now.st_ino) != freshInode) {
            ok = fail(QStringLiteral("another file stands in its place by now"));
        } else if (::unlinkat(folder, name.constData(), 0) != 0) {
            ok = fail(errno);
        }
    } else {
        ok = fail(QStringLiteral("the earlier file could not be kept"));
    }
    drop();
    return ok;
}

bool SavingFile::putEarlierBack()
{
    // The aside name is the earlier file's only one: from here on nothing removes it by that
    // name, so that the earlier file stays wherever it cannot go back. Nothing is allocated
    // unless it fails: the end for memory undoes too.
    const QByteArray aside = asideName;
    asideName.clear();
    const auto stays = [&aside](const QString& why) {
        return QStringLiteral("%1; the earlier file stays beside it as %2").arg(why, QFile::decodeName(aside));
    };
    const auto another = [&stays]() { return stays(QStringLiteral("another file stands in its place by now")); };
    // Exchanged rather than renamed over the name, so that a file another program put there
    // since the commit comes aside instead of being lost.
    if (exchangeNames(folder, aside.constData(), name.constData()) == 0) {
        struct stat back{};
        int error = ::fstatat(folder, aside.constData(), &back, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
        if (error == 0 && isFresh(back))
            error = ::unlinkat(folder, aside.constData(), 0) == 0 ? 0 : errno;
        else if (error == 0)
            error = EEXIST;
        if (error == 0 || error == ENOENT)
            return true;
        if (error != EEXIST)
            return fail(QStringLiteral("%1; what stood in its place stays beside it as %2")
                            .arg(errorText(error), QFile::decodeName(aside)),
                        error);
        // That file goes back to the name it was given; the earlier one stays aside.
        if (exchangeNames(folder, aside.constData(), name.constData()) != 0)
            return fail(QStringLiteral("another file stood in its place; it stays beside it as %1")
                            .arg(QFile::decodeName(aside)));
        return fail(another());
    }
    struct stat now{};
    int error = 0;
    if (::fstatat(folder, name.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0)
        error = errno == ENOENT ? placeWithoutReplacing(aside) : errno;
    else if (!isFresh(now))
        return fail(another());
    else if (::renameat(folder, aside.constData(), folder, name.constData()) != 0)
        error = errno;
    if (error == EEXIST)
        return fail(another());
    if (error != 0)
        return fail(stays(errorText(error)), error);
    return true;
}

int SavingFile::linkAside() const
{
    // A name cannot be linked over another, so the file gets a free one first.
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        asideName = makeAsideName(name);
        error = ::linkat(AT_FDCWD, procPath(fd).constData(), folder, asideName.constData(), AT_SYMLINK_FOLLOW) == 0
            ? 0
            : errno;
    }
    if (error != 0)
        asideName.clear();
    else
        unnamed = false;
    return error;
}

bool SavingFile::overwriteInPlace(const QByteArray& freshName)
{
    Descriptor content;
    content.fd = ::openat(folder, freshName.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat status{};
    if (content.fd < 0 || ::fstat(content.fd, &status) != 0)
        return fail(errno);
    if (fd >= 0)
        ::close(fd);
    if (!openJudged())
        return false;
    spool = std::make_unique<Store>();
    spool->fd = content.release();
    spool->size = status.st_size;
    ::unlinkat(folder, freshName.constData(), 0);
    asideName.clear();
    kind = Kind::Direct;
    return overwrite(true);
}

bool SavingFile::overwrite(bool undoable)
{
    struct stat status{};
    if (::fstat(fd, &status) != 0)
        return fail(errno);
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("it is no longer a plain file"));
    const qint64 oldSize = status.st_size;
    int error = 0;
    if (!spool->takeSize(&error))
        return fail(inTemporaryFolder(error), error);
    const qint64 newSize = spool->size;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    // All old bytes first, so that whatever part of the file a failure leaves changed can be
    // put back, also once the caller finds that the save must be taken back.
    earlier = std::make_unique<Store>();
    earlierSize = oldSize;
    for (qint64 at = 0; at < oldSize; at += chunk) {
        const qint64 take = qMin(chunk, oldSize - at);
        if (!preadAll(fd, buffer.data(), take, at, &error))
            return fail(error);
        if (!earlier->append(buffer.data(), take, &error))
            return fail(inTemporaryFolder(error), error);
    }
    // Reserving the new size makes a full disk or a size limit show before any old byte is lost.
    if (newSize > oldSize) {
        error = ::posix_fallocate(fd, 0, off_t(newSize));
        if (error != 0 && error != EOPNOTSUPP) {
            if (::fstat(fd, &status) == 0 && status.st_size != oldSize && ::ftruncate(fd, off_t(oldSize)) != 0)
                return fail(QStringLiteral("%1, and its earlier length could not be put back").arg(errorText(error)),
                            error);
            return fail(error);
        }
    }
    // Old bytes are overwritten from the start up to written, and after newSize once cut. An
    // undoable commit cuts only at confirm(): until then an undo need not grow the file again,
    // which a full disk or a size limit could refuse.
    qint64 written = 0;
    bool ok = spool->copyTo(fd, 0, newSize, buffer, &written, &error);
    if (ok && dataSync(fd) != 0) {
        error = errno;
        ok = false;
    }
    if (ok && newSize < oldSize && !undoable) {
        cut = ::ftruncate(fd, off_t(newSize)) == 0;
        if (!cut || dataSync(fd) != 0) {
            error = errno;
            ok = false;
        }
    }
    if (ok) {
        freshSize = newSize;
        undoBy = Undo::Rewrite;
        if (undoable)
            undoBuffer = std::move(buffer);
        return true;
    }
    if (putBack(written, cut ? newSize : -1, buffer) != 0)
        return fail(QStringLiteral("%1, and its earlier content could not be put back%2")
                        .arg(errorText(error), keepEarlier(buffer)),
                    error);
    return fail(error);
}

QString SavingFile::keepEarlier(std::vector<char>& buffer)
{
    int error = EEXIST;
    for (int attempt = 0; attempt < 100 && error == EEXIST; ++attempt) {
        const QByteArray kept = makeAsideName(name);
        Descriptor copy;
        copy.fd = ::openat(folder, kept.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (copy.fd < 0) {
            error = errno;
            continue;
        }
        qint64 reached = 0;
        if (earlier->copyTo(copy.fd, 0, earlierSize, buffer, &reached, &error)) {
            if (dataSync(copy.fd) == 0)
                return QStringLiteral("; the earlier content stays beside it as %1").arg(QFile::decodeName(kept));
            error = errno;
        }
        ::unlinkat(folder, kept.constData(), 0);
    }
    // A folder that takes no new file leaves the temporary folder.
    QByteArray named;
    Descriptor copy;
    copy.fd = temporaryFile(&error, &named);
    qint64 reached = 0;
    if (copy.fd >= 0 && earlier->copyTo(copy.fd, 0, earlierSize, buffer, &reached, &error)) {
        if (dataSync(copy.fd) == 0)
            return QStringLiteral("; the earlier content stays as %1").arg(QFile::decodeName(named));
        error = errno;
    }
    if (!named.isEmpty())
        ::unlink(named.constData());
    return QStringLiteral("; its earlier content could not be kept either: %1").arg(errorText(error));
}

int SavingFile::putBack(qint64 written, qint64 cutAt, std::vector<char>& buffer)
{
    int error = 0;
    qint64 reached = 0;
    if (!earlier->copyTo(fd, 0, qMin(earlierSize, written), buffer, &reached, &error)
        || (cutAt >= 0 && !earlier->copyTo(fd, cutAt, earlierSize, buffer, &reached, &error)))
        return error;
    struct stat status{};
    if (::fstat(fd, &status) != 0 || (status.st_size != earlierSize && ::ftruncate(fd, off_t(earlierSize)) != 0)
        || dataSync(fd) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}
