/*
 * Opens and reads files under a size limit, turning away whatever is not a regular file. open()
 * and check() share describe(), which judges a stat result and returns the refusal text, empty
 * when the file is acceptable. The two readers work on a file already open and grow their result
 * by at most 64 KiB per read.
 */
#include "regularfile.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::function<void()> RegularFile::pieceRead;

namespace {
constexpr qint64 piece = 64 << 10;

QString describe(const QString& path, const struct stat& st, qint64 maxBytes)
{
    QString what;
    if (S_ISDIR(st.st_mode))
        what = QStringLiteral("a folder");
    else if (S_ISFIFO(st.st_mode))
        what = QStringLiteral("a named pipe");
    else if (S_ISCHR(st.st_mode))
        what = QStringLiteral("a character device");
    else if (S_ISBLK(st.st_mode))
        what = QStringLiteral("a block device");
    else if (S_ISSOCK(st.st_mode))
        what = QStringLiteral("a socket");
    else if (!S_ISREG(st.st_mode))
        what = QStringLiteral("no regular file");
    if (!what.isEmpty())
        return QStringLiteral("\"%1\" is %2, not a regular file.").arg(path, what);
    // A negative limit skips the size test; a file of exactly maxBytes passes.
    if (maxBytes >= 0 && qint64(st.st_size) > maxBytes)
        return RegularFile::tooLarge(path, maxBytes);
    return QString();
}
} // namespace

bool RegularFile::open(QFile& file, const QString& path, qint64 maxBytes, QString* refusal,
                       QIODevice::OpenMode mode)
{
    if (refusal)
        refusal->clear();
    if (file.isOpen())
        file.close();
    file.setFileName(path);
    // Non-blocking, so that opening a named pipe without a writer returns at once; the
    // type is then taken from what was opened, not from a name that may change meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    QString why;
    bool folder = false;
    if (::fstat(fd, &st) != 0) {
        why = QStringLiteral("\"%1\" cannot be examined.").arg(path);
    } else {
        why = describe(path, st, maxBytes);
        folder = S_ISDIR(st.st_mode);
    }
    // The flag served only the opening; later reads should wait for data as usual.
    const int flags = ::fcntl(fd, F_GETFL);
    if (why.isEmpty() && (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0))
        why = QStringLiteral("\"%1\" cannot be examined.").arg(path);
    if (!why.isEmpty()) {
        ::close(fd);
        if (refusal)
            *refusal = why;
        // Set last, since close() and the string work above may change errno.
        errno = folder ? EISDIR : EINVAL;
        return false;
    }
    // On success the QFile owns fd and closes it; on failure it is still ours to close.
    if (!file.open(fd, mode, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        errno = EINVAL;
        return false;
    }
    return true;
}

QByteArray RegularFile::readUpTo(QFile& file, qint64 maxBytes, bool& longer)
{
    QByteArray bytes;
    while (bytes.size() < maxBytes) {
        const int had = bytes.size();
        // With a limit of 100 KiB the pieces are 64 and 36 KiB. The array is grown first and then
        // cut back to what the read gave, so a failed read (-1) adds nothing.
        const qint64 want = std::min(piece, maxBytes - had);
        bytes.resize(had + int(want));
        const qint64 got = file.read(bytes.data() + had, want);
        bytes.resize(had + int(std::max<qint64>(0, got)));
        if (got <= 0)
            break;
        if (pieceRead)
            pieceRead();
    }
    char next;
    // Only a full result can have more behind it, so one further byte is tried. That byte is
    // consumed: the file's position then lies one past the bytes returned.
    longer = bytes.size() >= maxBytes && file.read(&next, 1) == 1;
    return bytes;
}

QByteArray RegularFile::readLineUpTo(QFile& file, qint64 maxBytes)
{
    QByteArray line;
    // A line longer than a piece comes back without its line end, so the loop goes on until one
    // arrives, the limit is reached or the file ends.
    while (line.size() < maxBytes && !line.endsWith('\n')) {
        const int had = line.size();
        const qint64 want = std::min(piece, maxBytes - had);
        // readLine ends what it gives with a zero byte of its own.
        line.resize(had + int(want) + 1);
        const qint64 got = file.readLine(line.data() + had, want + 1);
        line.resize(had + int(std::max<qint64>(0, got)));
        if (got <= 0)
            break;
    }
    return line;
}

QString RegularFile::check(const QString& path, qint64 maxBytes)
{
    struct stat st;
    // Any failure of stat, not just a missing file, gives an empty answer; open() then reports the
    // error through errno.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    return describe(path, st, maxBytes);
}

QString RegularFile::tooLarge(const QString& path, qint64 maxBytes)
{
    return QStringLiteral("\"%1\" is larger than %2 MiB.").arg(path).arg(maxBytes >> 20);
}

QString RegularFile::refusalTitle()
{
    return QStringLiteral("Invalid file");
}
