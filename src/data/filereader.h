#ifndef FILEREADER_H
#define FILEREADER_H

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <zlib.h>

// A saved decompression state: restoring it on a fresh reader of the same gzip file
// continues right there, without inflating everything before it.
class StreamPosition
{
public:
    StreamPosition();
    ~StreamPosition();
    StreamPosition(const StreamPosition&) = delete;
    StreamPosition& operator=(const StreamPosition&) = delete;

    qint64 chunkIndex = -1;
    // Where in the file the saved state's next input byte lies: a file of several gzip members
    // restarts zlib's own input count at each of them.
    qint64 inputOffset = 0;
    int available = 0;
    QByteArray pending;       // the undelivered part of the output buffer only
    bool inputEnded = false;
    bool failedCheck = false; // the stream had already shown its damage
    z_stream inflateState;    // includes the inflate window
    bool valid = false;
};

// Sequential reader of a plain or gzip-compressed file that counts what it delivers. The gzip
// members of a file are read one after the other, as gzip itself reads them; bytes after the
// last one that start no member are left unread. Used by one thread at a time. A damaged stream
// ends the data; zlib running out of memory throws std::bad_alloc instead, from any call that
// inflates or copies a state. A stream that zlib finds invalid (its trailer's CRC or length, or
// its deflate data) may have delivered wrong bytes before, so its readers ask checkFailed()
// whether they may trust them; a stream that merely runs out of input is no such stream.
class FileReader
{
public:
    // Input and output chunk sizes; measured with bench/readerbench.
    static constexpr int inputChunk = 65536;
    static constexpr int outputChunk = 65536;

    // copySize: what the caller knows a temporary copy of the file would take at least.
    FileReader(const QString& path, bool fillNow = true, bool allowTemp = true, qint64 copySize = 0);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isOpen() const { return opened; }
    bool isCompressed() const { return compressed; }
    qint64 getRemaining() const { return remaining; }
    qint64 getSize() const { return size; }
    qint64 getConsumed() const { return consumed; }
    bool isAtEnd() const { return atEnd; }
    QString getName() const { return name; }
    // The stream failed its trailer's check or zlib found its data invalid: whatever it delivered may
    // be wrong. Known once the reader reached that place, or at once when the copy that inflated it
    // all found it so.
    bool checkFailed() const { return failedCheck; }
    qint64 getChunkIndex() const { return chunkIndex; }
    // Reads a temporary copy, kept on disk for this reader while it is open.
    bool holdsCopy() const { return heldCopy; }
    // Why the path was not opened when it is no regular file (naming it); else empty.
    QString getRefusal() const { return refusal; }
    // The error of the call that failed to open the file (EISDIR for a folder), 0 when it opened:
    // whether nothing stood at the name is told by that call, not by a later look.
    int getOpenError() const { return openError; }

    // Copies up to n bytes; returns the count copied. Adds n to the consumed count
    // unless the reader was already at the end.
    qint64 fill(qint64 n, uchar* buffer);
    // False when already at the end or when the skip reaches or passes the end.
    bool skip(qint64 n);
    // The next blank- or line-feed-terminated number of a text file.
    float nextFloat(bool* failed = nullptr);
    // n numbers as nextFloat reads them; returns how many were read before one failed.
    qint64 readFloats(float* out, qint64 n);
    void refill();
    // Reads up to the next line feed, which is consumed but not stored; false when nothing
    // is left. Stops after maxLength bytes without a line feed; the rest stays unread.
    bool readLine(QByteArray& line, int maxLength);
    // Plain files only: continue at the given byte, as if that many had been consumed.
    bool rewindTo(qint64 position);

    // Access points; only for a compressed file that is inflated on the fly.
    std::unique_ptr<StreamPosition> savePosition() const;
    bool restorePosition(const StreamPosition& position);

private:
    bool openFile(const QString& path);
    bool readChunk();
    bool startNextMember();
    qint64 inflateInto(uchar* destination, qint64 capacity);
    int nextByte()
    {
        if (available > 0) {
            --available;
            ++consumed;
            return *readPos++;
        }
        return nextByteSlow();
    }
    int nextByteSlow();

    bool compressed = false;
    qint64 remaining = 0;
    qint64 size = 0;
    QFile file;
    z_stream inflateState;
    bool inflateReady = false;
    std::unique_ptr<uchar[]> inputBuffer;
    std::unique_ptr<uchar[]> outputBuffer;
    uchar* readPos = nullptr;
    int available = 0;
    bool inputEnded = false;
    qint64 consumed = 0;
    bool atEnd = false;
    QString name;
    QString refusal;
    int openError = 0;
    qint64 chunkIndex = -1;
    qint64 chunkStart = 0; // file offset of the input buffer's first byte
    bool opened = false;
    bool heldCopy = false; // name is a temporary copy kept for us until we go
    bool failedCheck = false;
};

#endif // FILEREADER_H
