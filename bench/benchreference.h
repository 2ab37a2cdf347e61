#ifndef BENCHREFERENCE_H
#define BENCHREFERENCE_H

// The references our readers are measured against: a plain read() and a raw zlib inflate
// of the same file, each into a reused 1 MiB buffer. Both return the bytes delivered.
// Also the pieces several benchmarks share.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QMessageLogContext>
#include <QString>
#include <QtEndian>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>
#include <zlib.h>

// The offscreen platform warns about every window feature it lacks, once per window and call, and
// about the runtime folder a desktop session would set; the timings print without them.
inline void quietPlatformWarnings()
{
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.startsWith(QLatin1String("This plugin does not support"))
            || message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set")))
            return;
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
    });
}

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

// A raw inflate of the whole file into buffer, which holds bytes; returns the bytes delivered.
inline qint64 inflateInto(const QString& path, unsigned char* buffer, qint64 bytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    std::vector<unsigned char> in(256 * 1024);
    z_stream s{};
    inflateInit2(&s, 31);
    s.next_out = buffer;
    s.avail_out = uInt(bytes);
    int ret = Z_OK;
    while (ret == Z_OK) {
        const ssize_t n = ::read(fd, in.data(), in.size());
        if (n <= 0)
            break;
        s.next_in = in.data();
        s.avail_in = uInt(n);
        while (s.avail_in > 0 && ret == Z_OK)
            ret = inflate(&s, Z_NO_FLUSH);
    }
    const qint64 total = qint64(s.total_out);
    inflateEnd(&s);
    ::close(fd);
    return total;
}

// A raw inflate of the whole file into one fresh buffer of bytes, as a reader filling a new step does.
inline qint64 freshInflate(const QString& path, qint64 bytes)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size_t(bytes)]);
    return inflateInto(path, buffer.get(), bytes);
}

// A native geometry file of nx x ny x nz cells of 1 um, its strings empty.
inline QByteArray nativeGeometry(qint32 nx, qint32 ny, qint32 nz)
{
    QByteArray out;
    auto put = [&out](auto value) {
        uchar b[4];
        qToLittleEndian(value, b);
        out.append(reinterpret_cast<const char*>(b), 4);
    };
    for (const qint32 v : {qint32(24), nx, ny, nz})
        put(v);
    for (int i = 0; i < 3; ++i)
        put(1e-4f);
    put(qint32(24));
    put(qint32(50));
    out.append(QByteArray(50, '\0'));
    put(qint32(50));
    return out;
}

// One side x side plane in x and z as a native series of one step, with its geometry file; value(column,
// row) fills it. Returns the series' path.
inline QString writeNativePlane(const QString& folder, int side, const std::function<float(int, int)>& value)
{
    QDir().mkpath(folder);
    QByteArray data;
    const qint32 n = side * side, length = 4 * n + 8;
    const float time = 0;
    auto put = [&data](const void* p) { data.append(static_cast<const char*>(p), 4); };
    put(&length);
    put(&time);
    put(&n);
    for (int i = 0; i < n; ++i) {
        const float v = value(i % side, i / side);
        put(&v);
    }
    put(&length);
    QFile f(folder + "/run.conc");
    f.open(QIODevice::WriteOnly);
    f.write(data);
    QByteArray geometry;
    const qint32 m24 = 24, m50 = 50, one = 1, count = side;
    const float cell = 1e-4f;
    for (const void* p : {(const void*)&m24, (const void*)&count, (const void*)&one, (const void*)&count,
                          (const void*)&cell, (const void*)&cell, (const void*)&cell, (const void*)&m24, (const void*)&m50})
        geometry.append(static_cast<const char*>(p), 4);
    geometry.append(QByteArray(50, '\0'));
    geometry.append(reinterpret_cast<const char*>(&m50), 4);
    QFile g(folder + "/run.geoF");
    g.open(QIODevice::WriteOnly);
    g.write(geometry);
    return folder + "/run.conc";
}

#endif // BENCHREFERENCE_H
