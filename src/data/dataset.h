#ifndef DATASET_H
#define DATASET_H

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <mutex>
#include <vector>

class StreamPosition;

// The five strings of a native geometry file, in file order.
struct SimulationInfo
{
    QString version;
    QString compilationTime;
    QString executionTime;
    QString operatingSystem;
    QString fifth; // stored and written back, never shown
};

// A VTK member as the scan met it: size, modification and change times in nanoseconds, device and
// inode. The change time is set by the system alone: a file written anew with its old size, time and
// inode number still differs there. The default stamp matches no file.
struct MemberStamp
{
    qint64 size = -1;
    qint64 modified = 0;
    qint64 changed = 0;
    quint64 device = 0;
    quint64 inode = 0;

    bool operator==(const MemberStamp& other) const
    {
        return size >= 0 && size == other.size && modified == other.modified && changed == other.changed
            && device == other.device && inode == other.inode;
    }
    // Unlike ==, two stamps of a missing file are the same: its absence is no change.
    bool same(const MemberStamp& other) const
    {
        return size == other.size && modified == other.modified && changed == other.changed
            && device == other.device && inode == other.inode;
    }
};

// What reads of a native series found of its files as they stand, against the version its scan read:
// a file that only grew since, its older steps' bytes the same, is still that version.
struct NativeVersions
{
    std::mutex lock;
    MemberStamp data;     // the data file as last judged
    MemberStamp geometry; // the geometry file as last judged
    bool dataHolds = false;
    bool geometryHolds = false;
};

// Why steps cannot be read, as already said to the user, each with its member's version: shared by every
// scan of one dataset, so that a reason that stays is said once however often its step is read.
struct SaidReasons
{
    std::mutex lock;
    QSet<QString> said;
};

// Everything one scan of the result files found. A re-scan builds a new record and swaps
// it in, so a loader that still reads with the old one never sees it change or vanish.
struct DatasetRecord
{
    QString path;
    int elementCount = 0;
    std::vector<quint64> elementIds;
    int nx = 0, ny = 0, nz = 0;
    float dx = 0, dy = 0, dz = 0;
    QList<float> times;
    bool vtk = false;
    QList<qint64> vtkOffsets;
    QList<int> vtkNumbers;
    QStringList vtkFiles; // each step's file as listed, so zero-padded names stay readable
    // Per step: its member's stamp when the scan took the member as it stands; a member off the
    // series' grid, or one too short to reach its block, has none. A step whose member does not
    // match its stamp when it is read has its header read and checked again.
    QList<MemberStamp> vtkStamps;
    // Per step: its member's stamp when the scan found the member cut, or when a read of it again
    // failed; none for every other step. Once the member no longer matches it, a step command reads
    // that member again.
    QList<MemberStamp> vtkCutStamps;
    // Per step: the place (from 0) of the block read among its member's blocks.
    QList<int> vtkPlaces;
    int blockIndex = 0;
    // Which of the first member's SCALARS blocks of its name the dataset reads, from 0; a later member is
    // read at the block of that name and count.
    int vtkNameIndex = 0;
    bool vtkAscii = false;
    QString datatype;
    QString valuesDatatype;
    QString geometryFile; // native only: the file the grid and cell size were read from
    // The opened file, and a native series' geometry file, as they were before the scan read them: the
    // version of the series this record describes.
    MemberStamp pathStamp;
    MemberStamp geometryStamp;
    // Native: a fingerprint of the last step's record (all but its final byte), by which a file that only
    // grew since is told from one written anew.
    quint64 lastStepPrint = 0;
    // Native: the serial of the record whose steps this scan found unchanged in the file (which only grew
    // since, or not at all); 0 when none.
    quint64 sameStepsAs = 0;
    quint64 serial = 0; // given when the record is adopted
    std::shared_ptr<NativeVersions> nativeVersions;
    SimulationInfo simulationInfo;
    // Saved decompression states of a compressed native file and the step each one starts;
    // spaced so that they cost little memory, yet a step is reached with little inflating.
    std::vector<std::shared_ptr<StreamPosition>> streamPositions;
    std::vector<int> streamPositionSteps;
    std::shared_ptr<SaidReasons> saidReasons;

    qint64 cellCount() const { return qint64(nx) * qint64(ny) * qint64(nz); }
    qint64 elementSize() const { return cellCount() * 4; }
};

// One opened result series: one field of a native file, or one SCALARS block of a VTK
// file or series. Shared by reference counting; the last unreserve deletes it.
class Dataset
{
public:
    Dataset(const QString& path, int blockIndex);
    virtual ~Dataset();
    Dataset(const Dataset&) = delete;
    Dataset& operator=(const Dataset&) = delete;

    int getDatasetId() const { return id; }
    bool isValid() const;
    int getBlockIndex() const { return blockIndex; }
    QString getFilename(bool full) const { return full ? path : fileName; }
    QString getName(bool full) const;

    std::shared_ptr<const DatasetRecord> snapshot() const;

    int getElementCount() const;
    quint64 getElementId(int step) const;
    QList<int> getElementIds() const;
    QVector<int> getGeometry() const;  // nx, ny, nz
    QVector<float> getScale() const;   // dx, dy, dz in centimetres
    QList<float> getElementTimes() const;
    qint64 getElementSize() const;
    qint64 getVtkOffset(int step) const;
    int getVtkNumber(int step) const;
    bool getVtkAscii() const;
    QString getDatatype() const;
    QString getValuesDatatype() const;
    SimulationInfo getSimulationInfo() const;
    // Changes at every scan of changed files: a stamp for those that follow the series.
    quint32 getLastChange() const;

    void reserve();
    void unreserve();

    // Scans again when the opened file, or a native series' geometry file, changed since the last look (its
    // size, modification or change time to the nanosecond, device or inode); otherwise, in the GUI thread,
    // reads again alone each member that the scan found cut and that has changed since. True when either did.
    bool checkFileChanged();
    // Scans again whatever the file's time says; no step keeps its values, not even one
    // in use now, so every step is read anew.
    bool invalidate();

    // Called by the scan with what it found. A step keeps its id, and so its cached values and every
    // range worked out from them, only when it is still read the same way from the same place and its
    // bytes are unchanged: a native step of a file that only grew, a VTK member of the same stamp.
    void adoptScan(DatasetRecord record);

    static QList<Dataset*> getAllDatasets();
    // Every file an open dataset reads: data files, series members and geometry files.
    static QStringList openSourceFiles();
    static void resetIdCounter();
    static int idCounter;

private:
    bool look(bool force);

    int id;
    const QString path;
    const QString fileName;
    const int blockIndex;
    mutable std::mutex recordMutex;
    std::shared_ptr<const DatasetRecord> record;
    bool valid = false;
    quint32 lastChange = 0;
    // The files as the last look found them.
    MemberStamp lookedPath;
    MemberStamp lookedGeometry;
    bool forgetSteps = false;   // the next adopted scan gives every step a new id
    std::mutex adoptMutex;      // one scan adopted at a time
    int referenceCount = 0;
    std::mutex referenceMutex;

    static std::mutex dsidMutex;
    static std::mutex openMutex;
    static QList<Dataset*> openDatasets;
};

#endif // DATASET_H
