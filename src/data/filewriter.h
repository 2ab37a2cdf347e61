#ifndef FILEWRITER_H
#define FILEWRITER_H

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

class SavingFile;
struct z_stream_s;

// The output channel for everything written byte by byte: plain files, gzip files
// and HDF5 files. The bytes go through the one save (SavingFile): the new file takes the
// place of the one at path only once it is complete, so a failed or abandoned file keeps the
// earlier one. It shows nothing itself; a caller that gets false shows fileWriteError once.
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
    // Completes the file short of putting it in place (the gzip trailer, the HDF5 file closed,
    // the bytes on disk); false when any of it failed. Files that belong together are all
    // finished before the first is committed.
    bool finish();
    // Puts the finished file in the place of the one at path; false when it was not saved.
    // With undoable, undo() can still put the earlier file back until destruction, and
    // destruction puts it back unless confirm() was called.
    bool commit(bool undoable = false);
    // After an undoable commit, once the files that belong with it are in place: the new file
    // stays (one written in place is only now cut to its length); false with the cause where
    // that failed, and undo() then still puts the earlier file back.
    bool confirm();
    // finish and commit; false when the file was not saved. A writer destroyed without it
    // discards what it was given.
    bool close();
    // After a commit: puts back the file it replaced (removes the new one where there was
    // none), so that a result of several files stays whole when a later file fails; false,
    // with the cause, where it could not.
    bool undo();
    // Why the file was not saved, without its name (for a box that names it), once something
    // failed; empty where nothing more is known.
    QString cause() const;

    // The bytes a writer with this compress flag leaves in its file when it is given these
    // bytes, at most bufferSize of them, and closed.
    static QByteArray encoded(const QByteArray& bytes, bool compress);

    // 1 Yes, 2 Yes to All, 3 No, 4 No to All, 5 nobody could answer (no box could be shown,
    // or the question came off the GUI thread): the file must stay and the caller fail.
    static int overwriteFiles(const QString& name);
    static constexpr int unanswered = 5;
    // reason, when known, stands in place of the guesses.
    static void fileWriteError(const QString& name, const QString& reason = QString());

    // Puts bytes in the place of the file at path as a whole (SavingFile): a failed save leaves
    // the earlier file as it was, a link planted by another user in a shared sticky folder is
    // not followed, and a pipe nobody reads fails at once. False when it was not saved, with
    // the reason for the user; notOpened tells that nothing could be opened for writing.
    static bool save(const QString& path, const QByteArray& bytes, QString* reason, bool* notOpened = nullptr);

    // Why a save failed: the reason for the user, which names the file; the bare cause, for a box
    // that names the file itself; whether nothing could be opened for writing; and whether the
    // system refused a permission.
    struct Failure
    {
        QString reason;
        QString cause;
        bool notOpened = false;
        bool permission = false;
    };
    static bool save(const QString& path, const QByteArray& bytes, Failure& failure);
    // The box of a failed save: "Permission denied" where the system refused a permission,
    // else "Save failed". Its text is refusal (the caller's sentence, which names the file) with
    // the cause, or the reason where refusal is empty.
    static void saveFailed(const Failure& failure, const QString& refusal = QString());

    // False once a write, the gzip stream or an HDF5 call has failed.
    bool hasFailed() const { return failed; }
    // After a failure: drops what was written, so that no incomplete file looks written; the
    // file at path stays as it was.
    void discard();

    // HDF5 objects of a mode-1 writer. Ids are HDF5 ids; a location of 0 is the file
    // itself. A failing library call leaves the file incomplete: it marks the writer as
    // failed, so close() returns false, and cause() tells the system's reason where a system
    // call failed.
    qint64 h5createGroup(qint64 location, const QString& name);
    void h5closeGroup(qint64 group);
    // u64 dataset of three values, each taken as an unsigned 32-bit number.
    void h5add(qint64 location, const QString& name, int a, int b, int c);
    // f32 dataset of three values.
    void h5add(qint64 location, const QString& name, float a, float b, float c);
    void h5AttributeAdd(qint64 location, const QString& name, unsigned int value);
    void h5AttributeAdd(qint64 location, const QString& name, unsigned long value);
    void h5AttributeAdd(qint64 location, const QString& name, float value);
    // Fixed-length string exactly as long as the text, null-terminated padding, Latin-1.
    void h5AttributeAdd(qint64 location, const QString& name, const QString& text);
    void h5AttributeAdd(qint64 location, const QString& name, unsigned long a, unsigned long b,
                        unsigned long c);
    // The 4-D space {nz, ny, nx, 1}, slowest axis first.
    qint64 h5openDataspace(int nx, int ny, int nz);
    void h5closeDataspace(qint64 dataspace);
    qint64 h5openDataset(qint64 location, const QString& name, qint64 dataspace, qint64 elementType);
    void h5closeDataset(qint64 dataset);
    // Writes n values of one x row to layer z, row y of the file space; false when it failed.
    bool h5writeBuffer(qint64 dataset, qint64 fileSpace, qint64 memorySpace, qint64 memoryType, int n, int y,
                       int z, const void* data);
    // i32 dataset {F} with the five array attributes.
    void h5writeAssemblyData(qint64 location, const QString& name, const std::vector<int>& values);
    // f32 dataset {F, components} with the five array attributes.
    void h5writeAssemblyData(qint64 location, const QString& name, const std::vector<float>& values,
                             int components);

private:
    qint64 h5location(qint64 location) const;
    // The result of an HDF5 call, noting a failure.
    long long h5checked(long long result);
    void h5note(bool ok);
    void h5arrayAttributes(qint64 dataset, unsigned long components, const QString& objectType,
                           unsigned long tuples);

    bool fail(const QString& why);

    QString path;
    std::unique_ptr<SavingFile> file;
    long long hdf5File = -1;
    bool compress = false;
    int mode = 0;
    std::unique_ptr<z_stream_s> deflateState;
    std::unique_ptr<unsigned char[]> inputBuffer;
    std::unique_ptr<unsigned char[]> outputBuffer;
    int inputFill = 0;
    QString failure; // the cause, when the writer knows it
    bool opened = false;
    bool finished = false;
    bool closed = false;
    bool failed = false;
};

#endif // FILEWRITER_H
