#include "filewriter.h"

#include "messagebox.h"
#include "version.h"

#include <QFile>

#include <cstring>
#include <hdf5.h>
#include <zlib.h>

namespace {
// Debian ships 1.10.8; a strict check against 1.10.5 would abort the process.
bool hdf5VersionUsable()
{
    unsigned major = 0, minor = 0, release = 0;
    if (H5get_libversion(&major, &minor, &release) < 0)
        return false;
    if (major != 1)
        return major > 1;
    if (minor != 10)
        return minor > 10;
    return release >= 5;
}
} // namespace

FileWriter::FileWriter(const QString& path, bool compress, int mode)
    : path(path), compress(compress && mode == 0), mode(mode)
{
    if (mode == 0) {
        file = std::make_unique<QFile>(path);
        opened = file->open(QIODevice::WriteOnly | QIODevice::Truncate);
        if (this->compress) {
            deflateState = std::make_unique<z_stream_s>();
            std::memset(deflateState.get(), 0, sizeof(z_stream_s));
            // Window bits 31: a 32 KiB window with gzip header and trailer.
            if (deflateInit2(deflateState.get(), 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                deflateState.reset();
                opened = false;
            } else {
                inputBuffer.reset(new unsigned char[bufferSize]);
                outputBuffer.reset(new unsigned char[bufferSize]);
            }
        }
    } else if (mode == 1) {
        if (hdf5VersionUsable() && H5open() >= 0) {
            hdf5File = H5Fcreate(QFile::encodeName(path).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT);
            opened = hdf5File >= 0;
        }
    }
    failed = !opened;
}

FileWriter::~FileWriter()
{
    close();
}

bool FileWriter::write(qint64 n, const void* bytes)
{
    if (mode != 0 || !opened || failed || n < 0)
        return false;
    const char* data = static_cast<const char*>(bytes);
    if (!compress) {
        if (file->write(data, n) != n)
            failed = true;
        return !failed;
    }
    while (n > 0) {
        const int take = static_cast<int>(qMin<qint64>(n, bufferSize - inputFill));
        std::memcpy(inputBuffer.get() + inputFill, data, static_cast<size_t>(take));
        inputFill += take;
        data += take;
        n -= take;
        if (inputFill == bufferSize && !compFlush(false))
            return false;
    }
    return true;
}

bool FileWriter::compFlush(bool finish)
{
    if (!deflateState || failed)
        return false;
    z_stream_s* stream = deflateState.get();
    stream->next_in = inputBuffer.get();
    stream->avail_in = static_cast<uInt>(inputFill);
    do {
        stream->next_out = outputBuffer.get();
        stream->avail_out = bufferSize;
        const int ret = deflate(stream, finish ? Z_FINISH : Z_NO_FLUSH);
        if (ret == Z_STREAM_ERROR) {
            failed = true;
            return false;
        }
        const qint64 produced = bufferSize - static_cast<qint64>(stream->avail_out);
        if (produced > 0 && file->write(reinterpret_cast<const char*>(outputBuffer.get()), produced) != produced) {
            failed = true;
            return false;
        }
    } while (stream->avail_out == 0);
    inputFill = 0;
    return true;
}

bool FileWriter::close()
{
    if (closed)
        return !failed;
    closed = true;
    if (mode == 0 && file) {
        if (deflateState) {
            if (opened && !failed)
                compFlush(true);
            deflateEnd(deflateState.get());
            deflateState.reset();
            inputBuffer.reset();
            outputBuffer.reset();
        }
        if (file->isOpen()) {
            if (!file->flush())
                failed = true;
            file->close();
            if (file->error() != QFileDevice::NoError)
                failed = true;
        }
        file.reset();
    } else if (mode == 1 && hdf5File >= 0) {
        if (H5Fclose(hdf5File) < 0)
            failed = true;
        hdf5File = -1;
    }
    return !failed;
}

int FileWriter::overwriteFiles(const QString& name)
{
    // Made directly as a question box: the always-yes setting must not replace files.
    const QMessageBox::StandardButton answer = KVMessagebox::show(
        MessageSink::Overwrite, QStringLiteral("File Already Exists"),
        QStringLiteral("Overwrite \n") + name + QStringLiteral(" ?"),
        QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll, QPoint(0, 0));
    switch (answer) {
    case QMessageBox::Yes: return 1;
    case QMessageBox::YesToAll: return 2;
    case QMessageBox::No: return 3;
    default: return 4;
    }
}

void FileWriter::fileWriteError(const QString& name)
{
    KVMessagebox::post(MessageSink::Critical, QStringLiteral("Write failed"),
                       QStringLiteral("Writing to the file ") + name
                           + QStringLiteral(" failed and could not be completed.\n")
                           + QStringLiteral("Reasons for this may be insufficient disk space or missing permissions.\n")
                           + QStringLiteral("This problem can lead to unexpected behavior of ") + APP_NAME
                           + QStringLiteral("."),
                       QMessageBox::Ok, QPoint(0, 0));
}
