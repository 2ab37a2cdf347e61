#include "filereader.h"

#include "cache.h"
#include "filemanager.h"
#include "regularfile.h"
#include "tempcopybudget.h"

#include <QFileInfo>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <unistd.h>

StreamPosition::StreamPosition()
{
    std::memset(&inflateState, 0, sizeof(inflateState));
}

StreamPosition::~StreamPosition()
{
    if (valid)
        inflateEnd(&inflateState);
}

FileReader::FileReader(const QString& path, bool fillNow, bool allowTemp, qint64 copySize)
    : name(path)
{
    std::memset(&inflateState, 0, sizeof(inflateState));
    outputBuffer.reset(new uchar[outputChunk]);
    readPos = outputBuffer.get();
    if (!openFile(path)) {
        atEnd = true;
        return;
    }

    uchar magic[4] = {0, 0, 0, 0};
    const qint64 got = file.read(reinterpret_cast<char*>(magic), 4);
    file.seek(0);
    compressed = got >= 2 && magic[0] == 0x1f && magic[1] == 0x8b;
    size = remaining = file.size();

    if (compressed && allowTemp && (path.endsWith(QLatin1String(".vtk.gz")) || size > Cache::uncompress())) {
        // A copy that cannot be made leaves us inflating the source on the fly.
        const QString copy = FileManager::addTempFile(path, true, copySize, &failedCheck);
        if (!copy.isEmpty()) {
            file.close();
            if (openFile(copy)) {
                name = copy;
                heldCopy = true;
                compressed = false;
                size = remaining = file.size();
            } else {
                TempCopyBudget::release(copy);
                if (!openFile(path)) {
                    atEnd = true;
                    return;
                }
            }
        }
    }

    if (compressed) {
        inputBuffer.reset(new uchar[inputChunk]);
        // Window bits 31: gzip streams only.
        const int init = inflateInit2(&inflateState, 31);
        if (init == Z_MEM_ERROR)
            throw std::bad_alloc();
        if (init != Z_OK) {
            opened = false;
            atEnd = true;
            return;
        }
        inflateReady = true;
        if (fillNow) {
            // No destructor runs for a constructor that throws.
            try {
                refill();
            } catch (...) {
                inflateEnd(&inflateState);
                inflateReady = false;
                throw;
            }
        }
    }
}

FileReader::~FileReader()
{
    if (inflateReady)
        inflateEnd(&inflateState);
    file.close();
    if (heldCopy)
        TempCopyBudget::release(name);
}

bool FileReader::openFile(const QString& path)
{
    // Unbuffered: we keep our own buffer, Qt's would only add a copy.
    errno = 0;
    opened = RegularFile::open(file, path, RegularFile::noLimit, &refusal,
                               QIODevice::ReadOnly | QIODevice::Unbuffered);
    openError = opened ? 0 : errno;
    return opened;
}

bool FileReader::readChunk()
{
    if (remaining <= 0)
        return false;
    const qint64 start = file.pos();
    const qint64 n = file.read(reinterpret_cast<char*>(inputBuffer.get()), inputChunk);
    if (n <= 0)
        return false;
    ++chunkIndex;
    chunkStart = start;
    remaining -= n;
    inflateState.next_in = inputBuffer.get();
    inflateState.avail_in = static_cast<uInt>(n);
    return true;
}

qint64 FileReader::inflateInto(uchar* destination, qint64 capacity)
{
    if (inputEnded || capacity <= 0)
        return 0;
    qint64 produced = 0;
    while (produced < capacity && !inputEnded) {
        // zlib counts in 32 bits; large requests go in slices.
        const uInt slice = uInt(qMin<qint64>(capacity - produced, 1 << 30));
        inflateState.next_out = destination + produced;
        inflateState.avail_out = slice;
        while (inflateState.avail_out > 0) {
            if (inflateState.avail_in == 0 && !readChunk()) {
                inputEnded = true;
                break;
            }
            const int ret = inflate(&inflateState, Z_NO_FLUSH);
            if (ret == Z_STREAM_END) {
                // This member's trailer checked out; the data go on in the next one, if any.
                if (startNextMember())
                    continue;
                inputEnded = true;
                break;
            }
            if (ret == Z_BUF_ERROR && inflateState.avail_in == 0)
                continue;
            // zlib's own memory running out is no damaged stream: the read fails as any other
            // allocation of ours would.
            if (ret == Z_MEM_ERROR)
                throw std::bad_alloc();
            if (ret != Z_OK) {
                // The data end where zlib stops producing output. A stream zlib finds invalid, at its
                // trailer or anywhere before it, is damage: what it delivered may already be wrong.
                if (ret == Z_DATA_ERROR)
                    failedCheck = true;
                inputEnded = true;
                break;
            }
        }
        produced += slice - inflateState.avail_out;
    }
    return produced;
}

bool FileReader::startNextMember()
{
    // Only gzip's signature right after the trailer starts another member: padding or other bytes
    // there end the data, as they always did.
    if (inflateState.avail_in == 0 && !readChunk())
        return false;
    if (inflateState.next_in[0] != 0x1f)
        return false;
    uchar second = 0;
    if (inflateState.avail_in >= 2) {
        second = inflateState.next_in[1];
    } else {
        const qint64 at = file.pos();
        if (at >= size || ::pread(file.handle(), &second, 1, off_t(at)) != 1)
            return false;
    }
    return second == 0x8b && inflateReset(&inflateState) == Z_OK;
}

void FileReader::refill()
{
    readPos = outputBuffer.get();
    available = 0;
    if (!opened)
        return;
    if (!compressed) {
        // A header scan needs only the start of a file: the first read is small.
        const qint64 want = file.pos() == 0 ? 4096 : outputChunk;
        const qint64 n = file.read(reinterpret_cast<char*>(outputBuffer.get()), want);
        available = n > 0 ? static_cast<int>(n) : 0;
        return;
    }
    available = int(inflateInto(outputBuffer.get(), outputChunk));
}

qint64 FileReader::fill(qint64 n, uchar* buffer)
{
    if (atEnd || n <= 0)
        return 0;
    if (n < available) {
        // The common small read, served from the buffer alone.
        std::memcpy(buffer, readPos, static_cast<size_t>(n));
        readPos += n;
        available -= static_cast<int>(n);
        consumed += n;
        return n;
    }
    const qint64 wanted = n;
    consumed += n;
    qint64 copied = 0;
    while (copied < wanted) {
        if (available == 0) {
            const qint64 left = wanted - copied;
            if (left >= outputChunk) {
                // Large reads go straight to the caller's memory, without our buffer between.
                const qint64 got = compressed ? inflateInto(buffer + copied, left)
                                              : file.read(reinterpret_cast<char*>(buffer + copied), left);
                if (got > 0)
                    copied += got;
                if (!compressed || copied < wanted)
                    break;
                continue;
            }
            refill();
            if (available == 0)
                break;
        }
        const int take = static_cast<int>(qMin<qint64>(available, wanted - copied));
        std::memcpy(buffer + copied, readPos, static_cast<size_t>(take));
        readPos += take;
        available -= take;
        copied += take;
    }
    if (compressed) {
        if (copied < wanted)
            atEnd = true;
    } else if (consumed >= size) {
        atEnd = true;
    }
    return copied;
}

bool FileReader::skip(qint64 n)
{
    if (atEnd)
        return false;
    consumed += n;
    if (!compressed) {
        if (n <= available) {
            readPos += n;
            available -= static_cast<int>(n);
        } else {
            available = 0;
            if (consumed < size)
                file.seek(consumed);
        }
        if (consumed >= size) {
            atEnd = true;
            return false;
        }
        return true;
    }
    qint64 left = n;
    while (left > 0) {
        if (available == 0) {
            refill();
            if (available == 0) {
                atEnd = true;
                return false;
            }
        }
        const int take = static_cast<int>(qMin<qint64>(available, left));
        readPos += take;
        available -= take;
        left -= take;
    }
    // Reaching the very end counts as running out, as for a plain file.
    if (available == 0) {
        refill();
        if (available == 0) {
            atEnd = true;
            return false;
        }
    }
    return true;
}

bool FileReader::readLine(QByteArray& line, int maxLength)
{
    line.clear();
    if (atEnd)
        return false;
    bool any = false;
    for (;;) {
        if (available == 0) {
            refill();
            if (available == 0) {
                atEnd = true;
                return any;
            }
        }
        any = true;
        const void* hit = std::memchr(readPos, '\n', size_t(available));
        int take = hit ? int(static_cast<const uchar*>(hit) - readPos) : available;
        if (take >= maxLength - line.size()) {
            // Too long for a line of text: stop here and let the caller judge.
            take = maxLength - line.size();
            hit = nullptr;
        }
        line.append(reinterpret_cast<const char*>(readPos), take);
        const int eaten = hit ? take + 1 : take;
        readPos += eaten;
        available -= eaten;
        consumed += eaten;
        if (hit || line.size() >= maxLength) {
            if (!compressed && consumed >= size)
                atEnd = true;
            return true;
        }
    }
}

bool FileReader::rewindTo(qint64 position)
{
    if (compressed || !opened || position < 0 || !file.seek(position))
        return false;
    readPos = outputBuffer.get();
    available = 0;
    consumed = position;
    atEnd = position >= size;
    return true;
}

int FileReader::nextByteSlow()
{
    uchar b;
    if (fill(1, &b) == 1)
        return b;
    return -1;
}

float FileReader::nextFloat(bool* failed)
{
    if (failed)
        *failed = false;
    // Fast path: the whole number and its terminator already lie in the buffer.
    {
        const uchar* p = readPos;
        const uchar* end = readPos + available;
        while (p < end && (*p == ' ' || *p == '\r' || *p == '\n'))
            ++p;
        const uchar* start = p;
        while (p < end && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t' && *p != '+')
            ++p;
        if (p < end && (*p == ' ' || *p == '\n') && p > start && p - start < 127) {
            double value = 0.0;
            const char* b = reinterpret_cast<const char*>(start);
            const char* e = reinterpret_cast<const char*>(p);
            const auto result = std::from_chars(b, e, value);
            if (result.ec == std::errc() && result.ptr == e) {
                const int eaten = int(p + 1 - readPos);
                readPos += eaten;
                available -= eaten;
                consumed += eaten;
                return static_cast<float>(value);
            }
        }
    }
    int c;
    do {
        c = nextByte();
    } while (c == ' ' || c == '\r' || c == '\n');
    if (c < 0) {
        if (failed)
            *failed = true;
        return 0.0f;
    }

    char text[128];
    int length = 0;
    bool tooLong = false;
    // A number may also end with the data; no terminator is needed then.
    while (c >= 0 && c != ' ' && c != '\n') {
        if (length < 127)
            text[length++] = static_cast<char>(c);
        else
            tooLong = true;
        c = nextByte();
    }

    const char* begin = text;
    const char* end = text + length;
    auto isSpace = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\f' || ch == '\v'; };
    while (begin < end && isSpace(*begin))
        ++begin;
    while (end > begin && isSpace(end[-1]))
        --end;
    if (begin < end && *begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+')
        ++begin;

    // Locale-free on purpose: other threads may change the process locale while we read.
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value);
    if (tooLong || begin == end || result.ec != std::errc() || result.ptr != end) {
        if (failed)
            *failed = true;
        return 0.0f;
    }
    return static_cast<float>(value);
}

qint64 FileReader::readFloats(float* out, qint64 n)
{
    for (qint64 i = 0; i < n; ++i) {
        // nextFloat's fast path without its separate search for the end: the parse finds it, and only a
        // number ended by a blank or line feed inside the buffer is taken here.
        const uchar* p = readPos;
        const uchar* end = readPos + available;
        while (p < end && (*p == ' ' || *p == '\r' || *p == '\n'))
            ++p;
        double value = 0.0;
        const char* b = reinterpret_cast<const char*>(p);
        const auto result = std::from_chars(b, reinterpret_cast<const char*>(end), value);
        const uchar* stop = reinterpret_cast<const uchar*>(result.ptr);
        if (result.ec == std::errc() && stop < end && (*stop == ' ' || *stop == '\n') && stop - p < 127) {
            const int eaten = int(stop + 1 - readPos);
            readPos += eaten;
            available -= eaten;
            consumed += eaten;
            out[i] = static_cast<float>(value);
            continue;
        }
        bool failed = false;
        out[i] = nextFloat(&failed);
        if (failed)
            return i;
    }
    return n;
}

std::unique_ptr<StreamPosition> FileReader::savePosition() const
{
    if (!compressed || !inflateReady)
        return nullptr;
    auto position = std::make_unique<StreamPosition>();
    const int copied = inflateCopy(&position->inflateState, const_cast<z_stream*>(&inflateState));
    if (copied == Z_MEM_ERROR)
        throw std::bad_alloc();
    if (copied != Z_OK)
        return nullptr;
    position->valid = true;
    position->chunkIndex = chunkIndex;
    // Nothing read yet: no input pointer.
    position->inputOffset = inflateState.next_in ? chunkStart + (inflateState.next_in - inputBuffer.get()) : 0;
    position->available = available;
    position->pending = QByteArray(reinterpret_cast<const char*>(readPos), available);
    position->inputEnded = inputEnded;
    position->failedCheck = failedCheck;
    return position;
}

bool FileReader::restorePosition(const StreamPosition& position)
{
    if (!compressed || !inflateReady || !position.valid || position.available > outputChunk
        || position.pending.size() != position.available)
        return false;

    if (position.inputOffset < 0 || position.inputOffset > size || !file.seek(position.inputOffset))
        return false;
    const qint64 got = file.read(reinterpret_cast<char*>(inputBuffer.get()), inputChunk);
    if (got < 0)
        return false;

    // zlib ties a state to the address of its stream record, so copy in place.
    inflateEnd(&inflateState);
    inflateReady = false;
    const int copied = inflateCopy(&inflateState, const_cast<z_stream*>(&position.inflateState));
    if (copied != Z_OK) {
        atEnd = true;
        if (copied == Z_MEM_ERROR)
            throw std::bad_alloc();
        return false;
    }
    inflateReady = true;
    inflateState.next_in = inputBuffer.get();
    inflateState.avail_in = static_cast<uInt>(got);
    chunkIndex = position.chunkIndex;
    chunkStart = position.inputOffset;
    remaining = size - file.pos();

    std::memcpy(outputBuffer.get(), position.pending.constData(), static_cast<size_t>(position.available));
    readPos = outputBuffer.get();
    available = position.available;
    inputEnded = position.inputEnded;
    // A state saved past the damage never meets it again.
    failedCheck = failedCheck || position.failedCheck;
    consumed = 0;
    atEnd = false;
    return true;
}
