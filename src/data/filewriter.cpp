/*
 * Writes plain, gzip and HDF5 files through a SavingFile, whose commit puts the new content at the
 * path. Bytes given to write() go straight into that file or collect in an input buffer that
 * compFlush() deflates into it, while the h5 methods hand their data to the HDF5 library, which
 * writes by file name. A failed step sets the shared failed flag, and the first known cause stays
 * in failure for cause(). The order is write, finish(), commit(), then confirm() or undo() where
 * the commit was undoable. The static save() functions bypass this state and use a SavingFile of
 * their own.
 */
#include "filewriter.h"

#include "messagebox.h"
#include "savingfile.h"
#include "version.h"

#include <QFile>

#include <cstdlib>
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
    // The major number decides first: 2.0.0 passes whatever its other numbers are, and anything
    // below 1 fails.
    if (major != 1)
        return major > 1;
    // 1.12.0 passes here on its minor number, while 1.8.22 fails although its release number is
    // above 5.
    if (minor != 10)
        return minor > 10;
    return release >= 5;
}

// The static local runs its initialiser once per process, also when several threads arrive
// together. A failure is kept like a success, so later HDF5 writers do not try again.
bool hdf5Ready()
{
    static const bool ready = [] {
        // A file whose closing failed (a full disk) stays registered half torn down, and the
        // library's own clean-up at exit would crash on it. Only possible before first use.
        H5dont_atexit();
        return hdf5VersionUsable() && H5open() >= 0;
    }();
    return ready;
}

// The system's error number of the first failed library call not yet taken by a writer. The
// library describes a failed system call in its error stack with "errno = N", which is there
// only until its next call.
thread_local int systemError = 0;

// Callback for H5Ewalk2, called with one entry of the error stack at a time; found points to the
// int that receives the number.
herr_t findSystemError(unsigned, const H5E_error2_t* entry, void* found)
{
    int* error = static_cast<int*>(found);
    const char* at = entry->desc ? std::strstr(entry->desc, "errno = ") : nullptr;
    // The text "errno = " is 8 characters long, so at + 8 stands on the digits: "errno = 28, error
    // message" gives 28, as atoi stops at the comma. The test for 0 lets the first number found
    // win.
    if (*error == 0 && at)
        *error = std::atoi(at + 8);
    // Zero tells the library to go on to the next entry.
    return 0;
}

// The result of a library call, noting the system's reason when it failed.
template <typename T>
T noted(T result)
{
    // The walk has to follow the failed call directly, because the next library call clears the
    // stack. A number already waiting is kept, since it belongs to the earlier failure.
    if (result < 0 && systemError == 0)
        H5Ewalk2(H5E_DEFAULT, H5E_WALK_DOWNWARD, findSystemError, &systemError);
    return result;
}

// Window bits 31: a 32 KiB window with gzip header and trailer.
bool startDeflate(z_stream_s* stream)
{
    // Zeroed allocator fields make zlib use its own allocation functions; deflateInit2 reads them,
    // so they must be set before it. After a success the caller owes the stream a deflateEnd.
    std::memset(stream, 0, sizeof(z_stream_s));
    return deflateInit2(stream, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}
} // namespace

// The member compress is true for byte files alone, so an HDF5 writer gets no deflate state
// whatever the caller passed.
FileWriter::FileWriter(const QString& path, bool compress, int mode)
    : path(path), compress(compress && mode == 0), mode(mode)
{
    // Starts as failed so that the early returns below leave a writer that refuses all writes; the
    // last line sets the real result.
    failed = true;
    if (mode != 0 && mode != 1)
        return;
    file = std::make_unique<SavingFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        // The cause is copied before the SavingFile goes, as cause() could no longer ask it.
        failure = file->cause();
        file.reset();
        return;
    }
    if (mode == 0) {
        opened = true;
        if (this->compress) {
            deflateState = std::make_unique<z_stream_s>();
            if (!startDeflate(deflateState.get())) {
                // A stream that was not set up must not stay here: finish() and discard() call
                // deflateEnd on whatever deflateState holds.
                deflateState.reset();
                opened = false;
            } else {
                inputBuffer.reset(new unsigned char[bufferSize]);
                outputBuffer.reset(new unsigned char[bufferSize]);
            }
        }
    } else {
        // The library writes by name: it gets the new file, never the one it is to replace.
        const QString byName = file->pathForWriting();
        if (byName.isEmpty())
            failure = QStringLiteral("an HDF5 file, which is written by name, cannot be written there");
        else if (hdf5Ready()) {
            // A number left on this thread by another writer's failure would otherwise be reported
            // as the reason for this one.
            systemError = 0;
            hdf5File = noted(
                H5Fcreate(QFile::encodeName(byName).constData(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT));
            h5note(hdf5File >= 0);
        }
        opened = hdf5File >= 0;
    }
    failed = !opened;
}

FileWriter::~FileWriter()
{
    // An abandoned file is no complete one: the earlier file stays.
    discard();
}

// Returns false so that a caller can record the failure and return in one statement. The first
// cause is kept, because later ones may just follow from it.
bool FileWriter::fail(const QString& why)
{
    failed = true;
    if (failure.isEmpty())
        failure = why;
    return false;
}

QString FileWriter::cause() const
{
    if (!failure.isEmpty() || !file)
        return failure;
    return file->cause();
}

// With compression, true may mean no more than that the bytes are in the input buffer; a disk
// error for them can show up at a later write or in finish(). A count of 0 succeeds without doing
// anything.
bool FileWriter::write(qint64 n, const void* bytes)
{
    if (mode != 0 || !opened || failed || n < 0)
        return false;
    const char* data = static_cast<const char*>(bytes);
    if (!compress) {
        if (file->write(data, n) != n)
            return fail(file->cause());
        return true;
    }
    while (n > 0) {
        // Takes what still fits: with 65000 bytes in the buffer and 1000 to write, 536 go in, the
        // full buffer is flushed, and the next round takes the other 464.
        const int take = static_cast<int>(qMin<qint64>(n, bufferSize - inputFill));
        std::memcpy(inputBuffer.get() + inputFill, data, static_cast<size_t>(take));
        inputFill += take;
        data += take;
        n -= take;
        // Flushing as soon as the buffer is full sets inputFill back to 0, so the next round has
        // room and the loop moves on.
        if (inputFill == bufferSize && !compFlush(false))
            return false;
    }
    return true;
}

// Deflates the whole input buffer into the file. With finish the stream is ended and the gzip
// trailer written, so no further data may follow.
bool FileWriter::compFlush(bool finish)
{
    if (!deflateState || failed)
        return false;
    z_stream_s* stream = deflateState.get();
    stream->next_in = inputBuffer.get();
    stream->avail_in = static_cast<uInt>(inputFill);
    // A completely filled output buffer may mean that zlib holds more, so it is called again until
    // room is left over. By then it has taken all the input, which is why inputFill may be reset
    // afterwards.
    do {
        stream->next_out = outputBuffer.get();
        stream->avail_out = bufferSize;
        const int ret = deflate(stream, finish ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR is no failure here: it comes when the previous call exactly filled the
        // output and nothing was left, and the untouched buffer then ends the loop.
        if (ret == Z_STREAM_ERROR) {
            failed = true;
            return false;
        }
        // What was produced is the part of the buffer no longer free: 60000 bytes left of 65536
        // means 5536 to write. Zero is normal, as zlib gathers input before it emits a block.
        const qint64 produced = bufferSize - static_cast<qint64>(stream->avail_out);
        if (produced > 0 && file->write(reinterpret_cast<const char*>(outputBuffer.get()), produced) != produced)
            return fail(file->cause());
    } while (stream->avail_out == 0);
    inputFill = 0;
    return true;
}

bool FileWriter::finish()
{
    if (finished || closed)
        return !failed;
    // Set before the work, so that the call from commit() after an explicit finish() does not end
    // the stream or close the file twice.
    finished = true;
    if (deflateState) {
        if (opened && !failed)
            compFlush(true);
        // Needed also after a failure: the smart pointer frees the struct, but not the memory zlib
        // allocated behind it.
        deflateEnd(deflateState.get());
        deflateState.reset();
        inputBuffer.reset();
        outputBuffer.reset();
    }
    // The library must close its file before the SavingFile is finished, since data it still
    // buffers is written out during the close. The id is dropped even if that fails, so discard()
    // does not close it again.
    if (hdf5File >= 0) {
        h5note(noted(H5Fclose(hdf5File)) >= 0);
        hdf5File = -1;
    }
    if (!failed && file && !file->finish())
        fail(file->cause());
    return !failed;
}

// Works once: a further call returns the first result and ignores its argument.
bool FileWriter::commit(bool undoable)
{
    if (closed)
        return !failed;
    finish();
    // From here on discard() does nothing, so the destructor leaves the committed file alone.
    closed = true;
    if (!failed && file && !file->commit(undoable))
        fail(file->cause());
    // Without a commit the new content is dropped here and the earlier file stays; after one
    // an undoable one keeps what it takes to put the earlier file back.
    if (failed || !undoable)
        file.reset();
    return !failed;
}

bool FileWriter::close()
{
    return commit();
}

bool FileWriter::confirm()
{
    // After commit() the SavingFile is still held just when the commit was undoable and succeeded;
    // in other cases there is nothing to confirm.
    if (!closed || !file)
        return false;
    if (!file->confirm())
        return fail(file->cause());
    return true;
}

bool FileWriter::undo()
{
    if (!closed || !file)
        return false;
    const bool ok = file->undo();
    if (!ok) {
        // The undo's own cause, also after a confirm that failed.
        failure.clear();
        fail(file->cause());
    }
    // Released whether or not the undo worked, so a second undo() or a later confirm() returns
    // false.
    file.reset();
    return ok;
}

// Shares startDeflate() with the writer, because equal output depends on equal deflate settings.
// With compress set, an empty result means that zlib failed, as even empty input yields a gzip
// header and trailer.
QByteArray FileWriter::encoded(const QByteArray& bytes, bool compress)
{
    if (!compress)
        return bytes;
    // As the writer's final flush: all input at once, finished in the same call.
    z_stream_s stream;
    if (!startDeflate(&stream))
        return QByteArray();
    QByteArray out;
    unsigned char chunk[1024];
    // The cast is for zlib's field type, which is not const; deflate just reads the input.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.constData()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    int ret = Z_OK;
    // Z_OK says that the chunk was filled and more is to come: 1500 bytes of output arrive as 1024
    // and then 476, the second time with Z_STREAM_END.
    do {
        stream.next_out = chunk;
        stream.avail_out = sizeof(chunk);
        ret = deflate(&stream, Z_FINISH);
        out.append(reinterpret_cast<const char*>(chunk), int(sizeof(chunk) - stream.avail_out));
    } while (ret == Z_OK);
    deflateEnd(&stream);
    return ret == Z_STREAM_END ? out : QByteArray();
}

int FileWriter::overwriteFiles(const QString& name)
{
    // Made directly as a question box: the always-yes setting must not replace files.
    const int answer = KVMessagebox::show(
        MessageSink::Overwrite, QStringLiteral("File Already Exists"),
        QStringLiteral("Overwrite \n") + name + QStringLiteral(" ?"),
        MessageButton::Yes | MessageButton::YesToAll | MessageButton::No | MessageButton::NoToAll, QPoint(0, 0));
    switch (answer) {
    case MessageButton::Yes: return 1;
    case MessageButton::YesToAll: return 2;
    case MessageButton::No: return 3;
    case MessageButton::NoToAll: return 4;
    // Any other result, such as that of a box that could not be shown, is passed on as no answer
    // and not taken for a No.
    default: return unanswered;
    }
}

bool FileWriter::save(const QString& path, const QByteArray& bytes, QString* reason, bool* notOpened)
{
    Failure failure;
    const bool saved = save(path, bytes, failure);
    // Set on success too, whereas reason is left untouched then.
    if (notOpened)
        *notOpened = failure.notOpened;
    if (!saved && reason)
        *reason = failure.reason;
    return saved;
}

bool FileWriter::save(const QString& path, const QByteArray& bytes, Failure& failure)
{
    SavingFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    // The steps are chained so that a failed open or a short write keeps commit() from being
    // reached.
    const bool saved = opened && file.write(bytes) == bytes.size() && file.commit();
    failure.notOpened = !opened;
    if (!saved) {
        // The texts must be fetched while the SavingFile still exists; it goes at the end of this
        // function.
        failure.reason = file.reason();
        failure.cause = file.cause();
        failure.permission = file.permissionRefused();
    }
    return saved;
}

void FileWriter::saveFailed(const Failure& failure, const QString& refusal)
{
    // The refusal already names the file, so the bare cause goes under it; the reason would name
    // the file a second time.
    if (failure.permission)
        KVMessagebox::warning(QStringLiteral("Permission denied"),
                              refusal.isEmpty() ? failure.reason : refusal + QLatin1Char('\n') + failure.cause);
    else
        KVMessagebox::warning(QStringLiteral("Save failed"), failure.reason);
}

void FileWriter::fileWriteError(const QString& name, const QString& reason)
{
    KVMessagebox::post(MessageSink::Critical, QStringLiteral("Write failed"),
                       QStringLiteral("Writing to the file ") + name
                           + QStringLiteral(" failed and could not be completed.\n")
                           + (reason.isEmpty() ? QStringLiteral("Reasons for this may be insufficient disk space or "
                                                                "missing permissions.")
                                               : reason)
                           + QStringLiteral("\nThis problem can lead to unexpected behavior of ") + APP_NAME
                           + QStringLiteral("."),
                       MessageButton::Ok, QPoint(0, 0));
}

void FileWriter::discard()
{
    if (closed)
        return;
    // The three flags together make later calls harmless: write() refuses, and finish() and
    // commit() return false without touching the file.
    failed = true;
    finished = true;
    closed = true;
    if (deflateState) {
        deflateEnd(deflateState.get());
        deflateState.reset();
    }
    // The library lets go of the file before the SavingFile is released. The result is not looked
    // at, because the content is being dropped anyway.
    if (hdf5File >= 0)
        H5Fclose(hdf5File);
    hdf5File = -1;
    file.reset();
}

namespace {
// The returned array is a temporary. Using its constData() directly inside a library call is fine,
// as it lives until the end of that full expression; a stored pointer would dangle.
QByteArray h5name(const QString& name)
{
    return name.toLatin1();
}

// Each of these is true when every library call of it succeeded; what it opened is closed
// again on every way out.
bool writeDataset(hid_t location, const QString& name, hid_t fileType, hid_t memoryType, int rank,
                  const hsize_t* dims, const void* values)
{
    const hid_t space = H5Screate_simple(rank, dims, nullptr);
    if (space < 0)
        return false;
    const hid_t dataset = noted(H5Dcreate2(location, h5name(name).constData(), fileType, space, H5P_DEFAULT,
                                           H5P_DEFAULT, H5P_DEFAULT));
    bool ok = dataset >= 0;
    if (ok) {
        ok = noted(H5Dwrite(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values)) >= 0;
        // ok stands last so that the close is not skipped by short-circuiting after a failed
        // write.
        ok = noted(H5Dclose(dataset)) >= 0 && ok;
    }
    return H5Sclose(space) >= 0 && ok;
}

// The dataspace stays the caller's to close, which lets scalar and array attributes share this
// function.
bool writeAttribute(hid_t location, const QString& name, hid_t fileType, hid_t memoryType, hid_t space,
                    const void* value)
{
    const hid_t attribute =
        noted(H5Acreate2(location, h5name(name).constData(), fileType, space, H5P_DEFAULT, H5P_DEFAULT));
    if (attribute < 0)
        return false;
    const bool ok = noted(H5Awrite(attribute, memoryType, value)) >= 0;
    return noted(H5Aclose(attribute)) >= 0 && ok;
}

bool writeScalarAttribute(hid_t location, const QString& name, hid_t fileType, hid_t memoryType,
                          const void* value)
{
    const hid_t space = H5Screate(H5S_SCALAR);
    if (space < 0)
        return false;
    const bool ok = writeAttribute(location, name, fileType, memoryType, space, value);
    return H5Sclose(space) >= 0 && ok;
}
} // namespace

// Fits ids and status codes alike, since the library reports failure of both as a negative value.
// The result passes through so that callers can wrap a call and still use its id.
long long FileWriter::h5checked(long long result)
{
    h5note(noted(result) >= 0);
    return result;
}

void FileWriter::h5note(bool ok)
{
    if (ok)
        return;
    failed = true;
    // A later failure may follow from this one; the first reason is the one the user gets.
    if (systemError != 0 && failure.isEmpty())
        failure = QString::fromLocal8Bit(std::strerror(systemError));
    // Cleared even when an earlier reason was kept, so that the number is not credited to a later,
    // unrelated failure.
    systemError = 0;
}

qint64 FileWriter::h5location(qint64 location) const
{
    return location == 0 ? hdf5File : location;
}

// The returned id must go to h5closeGroup() before finish(): with default access settings the
// library keeps a file open underneath while objects in it are open.
qint64 FileWriter::h5createGroup(qint64 location, const QString& name)
{
    // At the file itself the name becomes absolute, "a" turning into "/a"; inside a group it stays
    // relative to that group. Parent groups must exist already, as the default properties create
    // none.
    const QString full = location == 0 ? QStringLiteral("/") + name : name;
    return h5checked(
        H5Gcreate2(h5location(location), h5name(full).constData(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
}

void FileWriter::h5closeGroup(qint64 group)
{
    h5checked(H5Gclose(group));
}

void FileWriter::h5add(qint64 location, const QString& name, int a, int b, int c)
{
    // The step through quint32 matters for negative values: -1 is stored as 4294967295 and not
    // sign-extended to 64 bits.
    const quint64 values[3] = {quint32(a), quint32(b), quint32(c)};
    const hsize_t dims[1] = {3};
    h5note(writeDataset(h5location(location), name, H5T_STD_U64LE, H5T_NATIVE_UINT64, 1, dims, values));
}

// The values are handed over in the machine's own float format, and the library converts them to
// the little-endian type of the file.
void FileWriter::h5add(qint64 location, const QString& name, float a, float b, float c)
{
    const float values[3] = {a, b, c};
    const hsize_t dims[1] = {3};
    h5note(writeDataset(h5location(location), name, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, 1, dims, values));
}

void FileWriter::h5AttributeAdd(qint64 location, const QString& name, unsigned int value)
{
    h5note(writeScalarAttribute(h5location(location), name, H5T_STD_U32LE, H5T_NATIVE_UINT, &value));
}

// Stored with 64 bits even on platforms where unsigned long has 32; the library widens the value.
void FileWriter::h5AttributeAdd(qint64 location, const QString& name, unsigned long value)
{
    h5note(writeScalarAttribute(h5location(location), name, H5T_STD_U64LE, H5T_NATIVE_ULONG, &value));
}

void FileWriter::h5AttributeAdd(qint64 location, const QString& name, float value)
{
    h5note(writeScalarAttribute(h5location(location), name, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, &value));
}

void FileWriter::h5AttributeAdd(qint64 location, const QString& name, const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    // A copy is needed because the library's predefined types cannot be changed.
    const hid_t type = H5Tcopy(H5T_C_S1);
    if (h5checked(type) < 0)
        return;
    // The size counts the characters alone: "x=5" takes 3 bytes, with none for a terminator.
    bool ok = H5Tset_size(type, size_t(bytes.size())) >= 0 && H5Tset_strpad(type, H5T_STR_NULLTERM) >= 0;
    // The same type describes memory and file, so the bytes are stored without conversion.
    ok = ok && writeScalarAttribute(h5location(location), name, type, type, bytes.constData());
    ok = H5Tclose(type) >= 0 && ok;
    h5note(ok);
}

void FileWriter::h5AttributeAdd(qint64 location, const QString& name, unsigned long a, unsigned long b,
                                unsigned long c)
{
    const unsigned long values[3] = {a, b, c};
    const hsize_t dims[1] = {3};
    const hid_t space = H5Screate_simple(1, dims, nullptr);
    if (h5checked(space) < 0)
        return;
    bool ok = writeAttribute(h5location(location), name, H5T_STD_U64LE, H5T_NATIVE_ULONG, space, values);
    ok = H5Sclose(space) >= 0 && ok;
    h5note(ok);
}

qint64 FileWriter::h5openDataspace(int nx, int ny, int nz)
{
    // For nx 4, ny 3 and nz 2 the extent is {2, 3, 4, 1}, 24 values in which x varies fastest.
    const hsize_t dims[4] = {hsize_t(nz), hsize_t(ny), hsize_t(nx), 1};
    return h5checked(H5Screate_simple(4, dims, nullptr));
}

void FileWriter::h5closeDataspace(qint64 dataspace)
{
    h5checked(H5Sclose(dataspace));
}

qint64 FileWriter::h5openDataset(qint64 location, const QString& name, qint64 dataspace, qint64 elementType)
{
    return h5checked(H5Dcreate2(h5location(location), h5name(name).constData(), elementType, dataspace, H5P_DEFAULT,
                                H5P_DEFAULT, H5P_DEFAULT));
}

void FileWriter::h5closeDataset(qint64 dataset)
{
    h5checked(H5Dclose(dataset));
}

bool FileWriter::h5writeBuffer(qint64 dataset, qint64 fileSpace, qint64 memorySpace, qint64 memoryType, int n,
                               int y, int z, const void* data)
{
    // One block at {z, y, 0, 0} covers a row: n 4, y 1 and z 2 select x 0 to 3 of row 1 in layer
    // 2.
    const hsize_t start[4] = {hsize_t(z), hsize_t(y), 0, 0};
    const hsize_t stride[4] = {1, 1, 1, 1};
    const hsize_t count[4] = {1, 1, 1, 1};
    const hsize_t block[4] = {1, 1, hsize_t(n), 1};
    // The library's sizes are unsigned, so -1 would arrive as a huge offset; negative arguments
    // are refused before any library call.
    if (y < 0 || z < 0 || n < 0) {
        failed = true;
        return false;
    }
    // H5S_SELECT_SET replaces the previous selection, so one file space can serve row after row.
    // The memory space must select as many elements as the block, which is n.
    if (h5checked(H5Sselect_hyperslab(fileSpace, H5S_SELECT_SET, start, stride, count, block)) < 0)
        return false;
    return h5checked(H5Dwrite(dataset, memoryType, memorySpace, fileSpace, H5P_DEFAULT, data)) >= 0;
}

// For 12 rows of 3 values this stores 3 as the component count, 12 as the tuple count and the text
// "x=12".
void FileWriter::h5arrayAttributes(qint64 dataset, unsigned long components, const QString& objectType,
                                   unsigned long tuples)
{
    h5AttributeAdd(dataset, QStringLiteral("ComponentDimensions"), components);
    // The suffix selects the unsigned int overload; a plain 2 would be ambiguous between the
    // numeric ones.
    h5AttributeAdd(dataset, QStringLiteral("DataArrayVersion"), 2u);
    h5AttributeAdd(dataset, QStringLiteral("ObjectType"), objectType);
    h5AttributeAdd(dataset, QStringLiteral("Tuple Axis Dimensions"), QStringLiteral("x=%1").arg(tuples));
    h5AttributeAdd(dataset, QStringLiteral("TupleDimensions"), tuples);
}

void FileWriter::h5writeAssemblyData(qint64 location, const QString& name, const std::vector<int>& values)
{
    const hsize_t dims[1] = {hsize_t(values.size())};
    const hid_t space = h5checked(H5Screate_simple(1, dims, nullptr));
    if (space < 0)
        return;
    // A failure is already noted inside h5openDataset(), so the test below just skips the work on
    // the dataset, and the space is still closed.
    const hid_t dataset = h5openDataset(location, name, space, H5T_STD_I32LE);
    if (dataset >= 0) {
        h5arrayAttributes(dataset, 1, QStringLiteral("DataArray<int32_t>"), values.size());
        // An empty block has nothing to write, and the library refuses a null buffer.
        if (!values.empty())
            h5checked(H5Dwrite(dataset, H5T_NATIVE_INT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()));
        h5closeDataset(dataset);
    }
    h5closeDataspace(space);
}

void FileWriter::h5writeAssemblyData(qint64 location, const QString& name, const std::vector<float>& values,
                                     int components)
{
    // components must be above 0, and the vector is to hold whole rows: 12 values with 3
    // components make 4 rows, and a 13th would be left out by the integer division.
    const unsigned long rows = values.size() / size_t(components);
    const hsize_t dims[2] = {rows, hsize_t(components)};
    const hid_t space = h5checked(H5Screate_simple(2, dims, nullptr));
    if (space < 0)
        return;
    const hid_t dataset = h5openDataset(location, name, space, H5T_IEEE_F32LE);
    if (dataset >= 0) {
        h5arrayAttributes(dataset, static_cast<unsigned long>(components), QStringLiteral("DataArray<float>"),
                          rows);
        if (!values.empty())
            h5checked(H5Dwrite(dataset, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()));
        h5closeDataset(dataset);
    }
    h5closeDataspace(space);
}
