#ifndef BENCHREFERENCE_H
#define BENCHREFERENCE_H

// The references our readers are measured against: a plain read() and a raw zlib inflate
// of the same file, each into a reused 1 MiB buffer. Both return the bytes delivered.

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>
#include <vector>
#include <zlib.h>

inline qint64 plainRead(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    qint64 total = 0;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        total += n;
    ::close(fd);
    return total;
}

inline qint64 rawInflate(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    std::vector<unsigned char> in(256 * 1024), out(1 << 20);
    z_stream s{};
    inflateInit2(&s, 31);
    qint64 total = 0;
    int ret = Z_OK;
    while (ret != Z_STREAM_END) {
        const ssize_t n = ::read(fd, in.data(), in.size());
        if (n <= 0)
            break;
        s.next_in = in.data();
        s.avail_in = uInt(n);
        while (s.avail_in > 0 && ret != Z_STREAM_END) {
            s.next_out = out.data();
            s.avail_out = uInt(out.size());
            ret = inflate(&s, Z_NO_FLUSH);
            if (ret != Z_OK && ret != Z_STREAM_END)
                break;
            total += qint64(out.size() - s.avail_out);
        }
    }
    inflateEnd(&s);
    ::close(fd);
    return total;
}

#endif // BENCHREFERENCE_H
