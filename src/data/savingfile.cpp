#include "savingfile.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// The kernel gives up on a chain of links after as many.
constexpr int maxLinks = 40;
constexpr qint64 chunk = qint64(1) << 20;

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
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

// Moves n bytes at the offset at, a chunk at a time, through a call shaped as pread or pwrite; a
// call that moves nothing fails with ended.
template <typename Buffer, typename Call>
bool positionedAll(Call call, int fd, Buffer* data, qint64 n, qint64 at, int ended, int* error)
{
    while (n > 0) {
        const ssize_t done = call(fd, data, size_t(qMin(n, chunk)), off_t(at));
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0) {
            *error = done < 0 ? errno : ended;
            return false;
        }
        data += done;
        n -= done;
        at += done;
    }
    return true;
}

// Where the target takes no offset (a pipe, a device), at only counts the bytes.
bool writeAll(int fd, const char* data, qint64 n, int* error)
{
    const auto write = [](int file, const char* bytes, size_t size, off_t) { return ::write(file, bytes, size); };
    return positionedAll(write, fd, data, n, 0, ENOSPC, error);
}

bool pwriteAll(int fd, const char* data, qint64 n, qint64 at, int* error)
{
    return positionedAll(::pwrite, fd, data, n, at, ENOSPC, error);
}

bool preadAll(int fd, char* data, qint64 n, qint64 at, int* error)
{
    // A file that shrank under the save has no bytes left to keep.
    return positionedAll(::pread, fd, data, n, at, EIO, error);
}

// A file that no path names, so that nothing is left behind whatever happens.
int anonymousFile(int* error)
{
    const QByteArray folder = QFile::encodeName(QDir::tempPath());
    int fd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    QByteArray name = folder + "/kestran_save_XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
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

QByteArray makeAsideName(const QByteArray& name)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray aside = "." + name.left(200) + ".";
    for (int i = 0; i < 6; ++i)
        aside += letters[QRandomGenerator::global()->bounded(int(sizeof(letters) - 1))];
    return aside;
}
} // namespace

// Bytes kept until commit: in memory while few, else in a file no path names.
struct SavingFile::Store
{
    static constexpr qint64 inMemory = qint64(8) << 20;
    QByteArray memory;
    int fd = -1;
    qint64 size = 0;

    ~Store()
    {
        if (fd >= 0)
            ::close(fd);
    }

    bool makeFile(int* error)
    {
        if (fd >= 0)
            return true;
        fd = anonymousFile(error);
        if (fd < 0 || !pwriteAll(fd, memory.constData(), memory.size(), 0, error))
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
        if (!makeFile(error) || !pwriteAll(fd, data, n, size, error))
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

    // Copies n bytes from 0 of this store to the file at 0.
    bool copyTo(int file, qint64 n, std::vector<char>& buffer, int* error) const
    {
        for (qint64 at = 0; at < n; at += chunk) {
            const qint64 take = qMin(chunk, n - at);
            if (!read(at, buffer.data(), take, error) || !pwriteAll(file, buffer.data(), take, at, error))
                return false;
        }
        return true;
    }
};

SavingFile::SavingFile(const QString& path) : path(path) {}

SavingFile::~SavingFile()
{
    drop();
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

QString SavingFile::pathForWriting() const
{
    if (!opened || committed || !failure.isEmpty())
        return QString();
    int file = -1;
    if (kind == Kind::Aside) {
        file = fd;
    } else if (kind == Kind::Direct) {
        int error = 0;
        if (!spool->makeFile(&error))
            return QString();
        file = spool->fd;
    }
    return file < 0 ? QString() : QStringLiteral("/proc/self/fd/%1").arg(file);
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

void SavingFile::drop()
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    if (!asideName.isEmpty() && folder >= 0)
        ::unlinkat(folder, asideName.constData(), 0);
    asideName.clear();
    if (folder >= 0)
        ::close(folder);
    folder = -1;
    spool.reset();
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
    dir.fd = ::open(where.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir.fd < 0)
        return fail(errno);
    struct stat status{};
    bool exists = false;
    // Each link is judged by the owner of the very link that is read, through one descriptor,
    // so that a link swapped meanwhile cannot steer the save; the target is reached from the
    // folder judged, never through the path again.
    for (int links = 0;; ++links) {
        Descriptor entry;
        entry.fd = ::openat(dir.fd, base.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (entry.fd < 0) {
            if (errno != ENOENT)
                return fail(errno);
            break;
        }
        if (::fstat(entry.fd, &status) != 0)
            return fail(errno);
        if (!S_ISLNK(status.st_mode)) {
            exists = true;
            break;
        }
        if (links == maxLinks)
            return fail(ELOOP);
        struct stat folderStatus{};
        if (::fstat(dir.fd, &folderStatus) != 0)
            return fail(errno);
        const QByteArray link = where == "/" ? "/" + base : where + "/" + base;
        if (!linkFollowed(status.st_uid, folderStatus.st_uid, folderStatus.st_mode, ::geteuid()))
            return fail(QStringLiteral("the symbolic link %1 belongs to another user in a folder that everyone may "
                                       "write to, so it is not followed")
                            .arg(QFile::decodeName(link)));
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(entry.fd, "", target.data(), size_t(target.size()));
        if (length < 0)
            return fail(errno);
        if (length >= target.size())
            return fail(ENAMETOOLONG);
        target.truncate(int(length));
        QByteArray targetFolder;
        split(target, &targetFolder, &base);
        if (namesNoFile(base))
            return fail(EISDIR);
        const int next = ::openat(dir.fd, targetFolder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (next < 0)
            return fail(errno);
        ::close(dir.fd);
        dir.fd = next;
        if (target.startsWith('/'))
            where = targetFolder;
        else if (targetFolder != ".")
            where = where + "/" + targetFolder;
    }
    folder = dir.release();
    name = base;

    if (exists && !S_ISREG(status.st_mode)) {
        // Nothing may be renamed over a pipe or a device; a pipe nobody reads would block.
        fd = ::openat(folder, name.constData(), O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return fail(errno == ENXIO ? QStringLiteral("no reader") : errorText(errno));
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1)
            return fail(errno);
        kind = Kind::Through;
    } else {
        keptMode = exists ? int(status.st_mode & 07777) : -1;
        int error = EEXIST;
        for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
            asideName = makeAsideName(name);
            fd = ::openat(folder, asideName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          exists ? 0600 : 0666);
            error = fd < 0 ? errno : 0;
        }
        if (fd < 0) {
            asideName.clear();
            if (!exists || (error != EACCES && error != EPERM))
                return fail(error);
            // The folder takes no new file: the file itself is overwritten at commit.
            fd = ::openat(folder, name.constData(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
                return fail(errno);
            spool = std::make_unique<Store>();
            kind = Kind::Direct;
        } else {
            kind = Kind::Aside;
        }
    }
    opened = true;
    return QIODevice::open(mode);
}

qint64 SavingFile::readData(char*, qint64)
{
    return -1;
}

qint64 SavingFile::writeData(const char* data, qint64 size)
{
    if (!failure.isEmpty() || committed || fd < 0)
        return -1;
    int error = 0;
    bool ok = false;
    if (kind == Kind::Aside) {
        ok = writeAll(fd, data, size, &error);
    } else if (kind == Kind::Through) {
        PipeSignalBlock block;
        ok = writeAll(fd, data, size, &error);
    } else if (kind == Kind::Direct) {
        ok = spool->append(data, size, &error);
    }
    if (!ok) {
        fail(error);
        return -1;
    }
    return size;
}

bool SavingFile::finish()
{
    if (!opened || committed)
        return fail(QStringLiteral("it was not open"));
    if (finished || !failure.isEmpty() || kind != Kind::Aside)
        return failure.isEmpty();
    finished = true;
    // The mode only now, so that a library writing by name could open the file for writing.
    if (::fdatasync(fd) != 0)
        return fail(errno);
    if (keptMode >= 0 && ::fchmod(fd, mode_t(keptMode)) != 0)
        return fail(errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0)
        return fail(errno);
    return true;
}

bool SavingFile::commit()
{
    if (!isOpen() || committed)
        return fail(QStringLiteral("it was not open"));
    bool ok = finish();
    committed = true;
    QIODevice::close();
    if (ok && kind == Kind::Aside) {
        if (::renameat(folder, asideName.constData(), folder, name.constData()) != 0)
            ok = fail(errno);
        if (ok)
            asideName.clear();
    } else if (ok && kind == Kind::Through) {
        const int closed = ::close(fd);
        fd = -1;
        if (closed != 0)
            ok = fail(errno);
    } else if (ok && kind == Kind::Direct) {
        ok = overwrite();
    }
    drop();
    return ok;
}

bool SavingFile::overwrite()
{
    struct stat status{};
    if (::fstat(fd, &status) != 0)
        return fail(errno);
    if (!S_ISREG(status.st_mode))
        return fail(QStringLiteral("it is no longer a plain file"));
    const qint64 oldSize = status.st_size;
    int sizeError = 0;
    if (!spool->takeSize(&sizeError))
        return fail(sizeError);
    const qint64 newSize = spool->size;
    // Reserving the new size first makes a full disk or a size limit show before any old
    // byte is lost.
    if (newSize > oldSize) {
        const int error = ::posix_fallocate(fd, 0, off_t(newSize));
        if (error != 0) {
            if (::ftruncate(fd, off_t(oldSize)) != 0)
                return fail(QStringLiteral("%1, and its earlier length could not be put back").arg(errorText(error)));
            return fail(error);
        }
    }
    std::vector<char> buffer(static_cast<size_t>(chunk));
    int error = 0;
    // The old bytes the new ones cover, to put them back should the write fail.
    Store old;
    const qint64 covered = qMin(oldSize, newSize);
    bool ok = true;
    for (qint64 at = 0; ok && at < covered; at += chunk) {
        const qint64 take = qMin(chunk, covered - at);
        ok = preadAll(fd, buffer.data(), take, at, &error) && old.append(buffer.data(), take, &error);
    }
    if (!ok) {
        if (::ftruncate(fd, off_t(oldSize)) != 0)
            return fail(QStringLiteral("%1, and its earlier length could not be put back").arg(errorText(error)));
        return fail(error);
    }
    if (spool->copyTo(fd, newSize, buffer, &error) && ::ftruncate(fd, off_t(newSize)) == 0 && ::fdatasync(fd) == 0)
        return true;
    if (error == 0)
        error = errno;
    int ignored = 0;
    const bool restored = old.copyTo(fd, covered, buffer, &ignored) && ::ftruncate(fd, off_t(oldSize)) == 0
        && ::fdatasync(fd) == 0;
    if (!restored)
        return fail(QStringLiteral("%1, and its earlier content could not be put back").arg(errorText(error)));
    return fail(error);
}
