#ifndef FILEWRITER_H
#define FILEWRITER_H

#include <QString>

#include <memory>

class QFile;
struct z_stream_s;

// The output channel for everything written byte by byte: plain files, gzip files
// and HDF5 files. It shows nothing itself; a caller that gets false shows
// fileWriteError once.
class FileWriter
{
public:
    static constexpr int bufferSize = 65536;

    // mode 0: byte file (plain or gzip); mode 1: HDF5 file.
    FileWriter(const QString& path, bool compress, int mode);
    ~FileWriter();
    FileWriter(const FileWriter&) = delete;
    FileWriter& operator=(const FileWriter&) = delete;

    bool isOpen() const { return opened; }
    QString getPath() const { return path; }
    long long getHdf5File() const { return hdf5File; }

    bool write(qint64 n, const void* bytes);
    bool compFlush(bool finish);
    // Finishes the gzip stream and closes the file; false when any of it failed.
    // The destructor closes too, but cannot tell.
    bool close();

    // 1 Yes, 2 Yes to All, 3 No, 4 No to All or any other outcome.
    static int overwriteFiles(const QString& name);
    static void fileWriteError(const QString& name);

private:
    QString path;
    std::unique_ptr<QFile> file;
    long long hdf5File = -1;
    bool compress = false;
    int mode = 0;
    std::unique_ptr<z_stream_s> deflateState;
    std::unique_ptr<unsigned char[]> inputBuffer;
    std::unique_ptr<unsigned char[]> outputBuffer;
    int inputFill = 0;
    bool opened = false;
    bool closed = false;
    bool failed = false;
};

#endif // FILEWRITER_H
