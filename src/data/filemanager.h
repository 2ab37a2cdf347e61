#ifndef FILEMANAGER_H
#define FILEMANAGER_H

#include <QList>
#include <QMutex>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include "colormapstops.h"
#include "dataset.h"
#include "messagebox.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class CacheElement;
class Dataset;
class FileReader;
class ExportValueSource;
struct DatasetRecord;

// One temporary uncompressed copy of a gzip result file.
struct TempFile
{
    QString path;
    MemberStamp source; // the source's stamp when the copy was begun
};

// The cursor of one element read on demand; owned by its element. Only its element's
// user touches it, except that the reader of an element nobody uses may be closed to keep
// the number of open files bounded; it is opened again at the next value read.
struct UncachedData
{
    CacheElement* element = nullptr;
    std::unique_ptr<FileReader> reader;
    qint64 nextIndex = 0;    // index of the value the reader delivers next
    qint64 dataStart = 0;    // consumed count at the step's first value
    bool ascii = false;
    bool vtk = false;        // binary VTK values are big-endian
    bool integers = false;   // binary values are 32-bit integers
    bool doubles = false;    // binary values are 64-bit floats, kept in single precision
    float lastValue = 0;
    bool warned = false;     // one message per cursor, not one per value
    qint64 failedAt = -1;    // first value that could not be read; later ones are not tried again
    qint64 lastAsked = -1;   // asking again at or before it after a failure starts a new pass
    bool newUse = true;      // locked by a user since the last value read, which starts a new pass
    quint64 valuesRead = 0;  // values the file gave, so that a user can tell a step that gave none
    MemberStamp stamp;       // the step's file as it was when the reader was opened
    std::shared_ptr<const DatasetRecord> record;
    int step = 0;
    bool listed = false;     // among the open cursors; under the cursors' own lock
    bool copyHeld = false;   // its open reader holds a temporary copy; under the cursors' own lock

    UncachedData();
    ~UncachedData();
};

class FileManager
{
public:
    // What the headers of all files of a VTK series said.
    struct vtkHeaderSpecs
    {
        QList<float> times;
        bool binarySeen = false;
        bool asciiSeen = false;
        bool pointDataSeen = false;
        // For every member but the one that gives the series' grid: a file too short for its
        // header or values still yields a step, which fails when it is read.
        bool keepShort = false;
        // Set under keepShort when the file ends before the values of block k begin.
        bool cut = false;
        // Set under keepShort when it ends before the first block's header is whole: nothing of
        // its grid or encoding is known.
        bool cutInHeader = false;
        // The member's name as listed, for messages; the reader's name when empty.
        QString file;
        // Block k was found but cannot be shown on the grid: set, after the message, when the member
        // gives the series' grid; under keepShort the reason is kept here instead of being said.
        bool refused = false;
        QString refusal;
        // Any member but the one that gives the series' grid reads the SCALARS block of the series' name
        // instead of block k, wherever it stands: of the blocks of that name the nameIndex-th (from 0).
        // Colour scalars and other sections never change which.
        bool byName = false;
        QString blockName;
        // Read by place: set to which of the SCALARS blocks of its name block k is.
        int nameIndex = 0;
        // The place among the file's blocks (from 0) of the block found.
        int place = -1;
        // Set with cut when the file, ending after a whole line, holds no block of that name.
        bool absent = false;
    };

    // Scans the dataset's result files and hands what it found to the dataset.
    static bool initDataset(Dataset* dataset, int blockIndex);
    // Whether the last scan on this thread of that path found the block but refused it (and said why):
    // unlike an absent block, it does not end the blocks of the file.
    static bool blockRefused(const QString& path, int blockIndex);
    // What became of the members that the last scan found cut.
    enum CutMembers { CutMembersUnchanged, CutMembersRead, CutMembersScanAgain };
    // GUI thread only. A member that the last scan found cut and that has changed since has its header
    // read alone; its step takes what a scan would find now (time, where its values start, stamp).
    // One that cannot be read says why and stays cut until it changes again; ScanAgain when a member
    // is gone.
    static CutMembers rereadCutMembers(Dataset* dataset);
    // Test seam: called with a VTK member's path just before it is opened for its header, at a scan
    // and at the read of a cut member alike.
    static std::function<void(const QString&)> memberOpening;
    // Test seam: called with a VTK member's path just before each call that may find nothing at its
    // name while it is opened, for its header or for a step: its read-access test, then its open.
    enum class MemberCall { Access, Open };
    static std::function<void(const QString&, MemberCall)> memberCall;
    // Reads one VTK header up to the values of block k, or of the block asked for by name, and leaves the
    // reader there.
    static bool parseHeader(DatasetRecord* record, FileReader* reader, int k, vtkHeaderSpecs* specs);

    // Fills a new element with one step: all values, or a cursor for reading on demand.
    static bool getElement(CacheElement* element, const std::shared_ptr<const DatasetRecord>& record, int step,
                           bool inMemory);
    // While one lives, a step read that fails says why also where a read keeps quiet otherwise (its
    // file gone, unreadable or cut before the step since the scan), each reason once: a run over many
    // steps and windows, such as an export, tells what it could not read without a box per picture.
    class FailedReadsSaid
    {
    public:
        FailedReadsSaid();
        ~FailedReadsSaid();
        FailedReadsSaid(const FailedReadsSaid&) = delete;
        FailedReadsSaid& operator=(const FailedReadsSaid&) = delete;

    private:
        KVMessagebox::PostedOnce once;
    };
    // Whether the values of a step in memory, read from its file as readFrom stamps it, are still what
    // the file holds: a native file unchanged or only grown beside the same geometry, a VTK member as it
    // was. Nothing is said; a step that fails it is read again, and refused there where it must be.
    static bool stepStillAsRead(const DatasetRecord& record, int step, const MemberStamp& readFrom);
    // NaN when the value cannot be read.
    static float getUncachedValue(CacheElement* element, int x, int y, int z);
    // Test seam: how often a value read on demand by the calling thread began again at its step's first
    // value, by a rewind or a reopen of the file; other threads, such as loaders, do not count.
    static int uncachedRestartsOnThisThread();
    // All values of an element read on demand, in file order, in one pass of a reader of its own.
    static bool readUncachedValues(CacheElement* element, float* values);
    static void closeUncached(CacheElement* element);
    // Under the element's lock, while nobody uses it: closes the cursor's file.
    static void closeReader(UncachedData* cursor);

    // Cursors of steps read on demand that keep their file open: beyond this many, the
    // least recently used one that is not in use is closed.
    static constexpr int maxOpenCursors = 16;
    static int openCursorCount();

    // Path of an uncompressed copy of the gzip file source, made or reused; empty when
    // no copy can be made, in which case the caller inflates the source itself. A held copy
    // stays until the caller gives it back with TempCopyBudget::release. leastSize: what the
    // caller knows the copy takes at least. A copy larger than the cache's limit or the free
    // space is refused, said once per series and reason, and not tried again while the source
    // keeps its stamp. Copies are told apart by the source's stamp taken when copying began.
    // A source whose stream fails its check gets no copy either, also not while it keeps its stamp;
    // failedCheck, when given, is then set.
    static QString addTempFile(const QString& source, bool hold = false, qint64 leastSize = 0,
                               bool* failedCheck = nullptr);
    // Deletes every copy and the copies' folder, also what an earlier run left.
    static void clearTempFiles();
    // At an end forced by a lack of memory, from any thread: removes every folder that tempFolder()
    // named during this run, with system calls alone on the bytes kept when it was named. Nothing
    // is allocated and no lock is taken.
    static void clearTempFilesAtEnd();
    // The folder that holds the copies: the temporary folder + "/kestran_temp", or
    // "/kestran_temp_<user id>" when another user owns the first name (said once on stderr).
    // Only a folder of the user's own with mode 0700 is filled or cleared.
    static QString tempFolder();
    // Set from the quit on: a copy refused then is not said, nor one said before but not yet shown,
    // and the animation plays no further frame.
    static void setQuitting(bool quitting);
    static bool isQuitting();

    // Entry done (from 1) of total is about to be written.
    using ExportProgress = std::function<void(int done, int total)>;
    // Writes what the windows show at the given steps (-1: the current step) as files of
    // format 0 native, 1 VTK binary, 2 VTK ASCII, 3 text or 4 DREAM3D; the first source
    // leads. dataKind 1 writes VTK point data, else cell data. target: resampled cell counts,
    // none when target[0] is 0. Blocks until done; asks before replacing files and reports
    // every failure itself: false after a reported failure (also an overwrite question nobody
    // could answer), true when everything asked for was written or the user declined to
    // replace a file. Defined in filemanagerexport.cpp.
    static bool exportDataset(const QList<ExportValueSource*>& sources, const QString& path, const QStringList& names,
                              int format, int dataKind, const QString& orientationFile, const QList<int>& steps,
                              const int* target, QRect region, bool trilinear, bool compress,
                              const ExportProgress& progress = {});
    // False, after a warning, when the export of these arguments would replace a file that an
    // open dataset reads (compared by device and inode, so every other name for it counts too):
    // its data, a series member or a geometry file. A native geometry file that already holds
    // exactly the bytes the export would write is left as it is and counts as free.
    // exportDataset checks this itself before it opens anything.
    static bool exportTargetsFree(const QList<ExportValueSource*>& sources, const QString& path,
                                  const QStringList& names, int format, const QList<int>& steps, const int* target,
                                  QRect region, bool compress);
    // The file exportDataset writes for path at step index step (format 0: the data file,
    // whatever the step), with firstName the first name of its names.
    static QString exportFileName(const QString& path, const QString& firstName, int format, int step);

    // Colour-map files in the XML and the JSON preset form. The writers report a failure
    // themselves; the readers warn and return nothing. Defined in filemanagercolormap.cpp.
    static void exportXMLColorMap(const QString& path, const ColorMapStops& map);
    static void exportJSONColorMap(const QString& path, const ColorMapStops& map);
    static std::optional<ColorMapStops> importXMLColorMap(const QString& path);
    static std::optional<ColorMapStops> importJSONColorMap(const QString& path);

    // A field name as a VTK SCALARS line carries it, so that VTK's legacy reader takes it as one
    // word: its UTF-8 bytes, each byte outside 33 to 126 and every '%' and '"' written as '%'
    // and two hex digits ("my phase" is my%20phase).
    static QString encodeVtkName(const QString& name);
    // The name back from such a word; a '%' without two hex digits after it stands for itself.
    static QString decodeVtkName(const QByteArray& word);

    // The file as it stands now: size, modification and change times in nanoseconds, device and inode.
    static MemberStamp fileStamp(const QString& path);
    static bool canRead(const QString& path);
    static bool fileExists(const QString& path);
    // Deletes a folder of the user's own with everything in it, relative to the opened
    // folder: symbolic links are removed, never followed; anyone else's folder is left alone.
    static void removeDir(const QString& path);

    static QList<TempFile> tempFiles;
    static std::mutex tempLock; // not a QMutex: ThreadSanitizer cannot see a QMutex handed over inside Qt
};

#endif // FILEMANAGER_H
