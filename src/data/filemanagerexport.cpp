// The dataset export: file names, grid, headers and the order of the files of the five
// export formats. The values come from the windows' value sources.

#include "filemanager.h"

#include "assemblydata.h"
#include "dataset.h"
#include "dream3dlayout.h"
#include "exportvaluesource.h"
#include "filewriter.h"
#include "messagebox.h"
#include "regularfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <sys/stat.h>

namespace {
// The datasets and value sources held for the whole export, given back on every way out.
// The progress lets the event loop run, where a window may be closed.
class Reservations
{
public:
    Reservations() = default;
    Reservations(const Reservations&) = delete;
    Reservations& operator=(const Reservations&) = delete;
    ~Reservations()
    {
        for (Dataset* dataset : qAsConst(held))
            dataset->unreserve();
        for (ExportValueSource* source : qAsConst(sources))
            source->letGo();
    }
    void add(Dataset* dataset)
    {
        dataset->reserve();
        held.append(dataset);
    }
    void add(ExportValueSource* source)
    {
        source->hold();
        sources.append(source);
    }

private:
    QList<Dataset*> held;
    QList<ExportValueSource*> sources;
};

// The files of one result, dropped unless the result was completed: a file that did not fully
// reach the disk must not take the place of the one it was to replace. One already put in
// place undoably is taken back out when its writer goes unconfirmed.
class Pending
{
public:
    Pending(std::initializer_list<FileWriter*> list) : writers(list) {}
    Pending(const Pending&) = delete;
    Pending& operator=(const Pending&) = delete;
    ~Pending()
    {
        if (!completed)
            for (FileWriter* writer : writers)
                if (writer)
                    writer->discard();
    }
    void complete() { completed = true; }

private:
    std::vector<FileWriter*> writers;
    bool completed = false;
};

// An overwrite question nobody could answer ends the export as No to All would, but as a
// failure: a script run without a screen must not pass for one that wrote its files.
bool failUnanswered(const QString& file)
{
    KVMessagebox::warning(QStringLiteral("File Already Exists"),
                          file + QStringLiteral(" exists and was not replaced: nothing can answer the overwrite question"));
    return false;
}

// Answers to the overwrite question, remembered for one export.
class OverwriteRule
{
public:
    enum Decision { Write, Skip, End, Unanswered };

    Decision check(const QString& file)
    {
        if (yesToAll || !FileManager::fileExists(file))
            return Write;
        switch (FileWriter::overwriteFiles(file)) {
        case 1: return Write;
        case 2: yesToAll = true; return Write;
        case 3: return Skip;
        case 4: return End;
        default: return Unanswered;
        }
    }

private:
    bool yesToAll = false;
};

// Folder part with its trailing separator, and the file name: dots and underscores of
// folders must not shape the output names.
void splitPath(const QString& path, QString* folder, QString* name)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    *folder = path.left(slash + 1);
    *name = path.mid(slash + 1);
}

QString numbered(const QString& folder, QString pattern, int step)
{
    return folder + pattern.replace(QLatin1String("%1"), QString::number(step + 1));
}

// Names of a series written one file per step; a name that already ends with the star form
// gets its number where the star is.
QString seriesPattern(const QString& name, const QString& suffix)
{
    if (name.endsWith(QLatin1Char('*') + suffix)) {
        QString pattern = name;
        return pattern.replace(QLatin1Char('*'), QLatin1String("%1"));
    }
    return name + QLatin1String("_%1") + suffix.mid(1);
}

// The file-name pattern of a format with one file per step, "%1" standing for the number.
QString stepPattern(const QString& name, int format)
{
    if (format == 3)
        return seriesPattern(name, QStringLiteral("_.txt"));
    if (format == 4)
        return seriesPattern(name, QStringLiteral("_.dream3d"));
    QString pattern = name;
    if (!pattern.endsWith(QLatin1String("_*.vtk"))) {
        if (pattern.contains(QLatin1Char('_')) && pattern.endsWith(QLatin1String(".vtk")))
            pattern = pattern.left(pattern.lastIndexOf(QLatin1Char('_')));
        pattern += QLatin1String("_*.vtk");
    }
    return pattern.replace(QLatin1Char('*'), QLatin1String("%1"));
}

QString nativeDataFile(const QString& path, const QString& name, const QString& firstName)
{
    if (name.endsWith(QLatin1String(".geoF")))
        return path.left(path.size() - 4) + firstName;
    if (!name.contains(QLatin1Char('.')))
        return path + QLatin1Char('.') + firstName;
    return path;
}

void appendInt(QByteArray* out, qint32 v)
{
    v = qToLittleEndian(v);
    out->append(reinterpret_cast<const char*>(&v), 4);
}

void appendFloat(QByteArray* out, float v)
{
    quint32 bits;
    std::memcpy(&bits, &v, 4);
    bits = qToLittleEndian(bits);
    out->append(reinterpret_cast<const char*>(&bits), 4);
}

bool writeBytes(FileWriter& writer, const QByteArray& bytes)
{
    if (writer.write(bytes.size(), bytes.constData()))
        return true;
    FileWriter::fileWriteError(writer.getPath(), writer.cause());
    return false;
}

bool writeText(FileWriter& writer, const QString& text)
{
    return writeBytes(writer, text.toUtf8());
}

// A file counts as written only once its last bytes and the gzip trailer are on disk.
bool finish(FileWriter& writer)
{
    if (writer.finish())
        return true;
    FileWriter::fileWriteError(writer.getPath(), writer.cause());
    return false;
}

bool putInPlace(FileWriter& writer, bool undoable = false)
{
    if (writer.commit(undoable))
        return true;
    FileWriter::fileWriteError(writer.getPath(), writer.cause());
    return false;
}

bool complete(FileWriter& writer)
{
    return finish(writer) && putInPlace(writer);
}

QString number(double v)
{
    return QString::number(v, 'g', 6);
}

// Device and inode: every name of a file (relative, a symbolic or a hard link) gives the same.
using FileIdentity = std::pair<dev_t, ino_t>;

std::optional<FileIdentity> identity(const QString& path)
{
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return FileIdentity(st.st_dev, st.st_ino);
}

// Whether the file at path holds exactly these bytes.
bool holds(const QString& path, const QByteArray& bytes)
{
    // Only a plain file: opening a pipe to read would wait for a writer.
    QFile file(path);
    if (bytes.isEmpty() || !QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return false;
    return file.read(bytes.size() + 1) == bytes;
}

// What one export writes, fixed before anything is opened.
struct ExportPlan
{
    int grid[3] = {0, 0, 0};
    float cellSize[3] = {0, 0, 0};
    qint64 cellCount = 0;
    // The file of every step written; for the native format the data file.
    QStringList files;
    // Native format: the geometry file and its bytes.
    QString geometryFile;
    QByteArray geometry;
    // The geometry file already holds exactly the bytes the export would write.
    bool keepGeometry = false;
};

QString nativeGeometryFile(const QString& path, const QString& folder, const QString& name)
{
    if (name.endsWith(QLatin1String(".geoF")))
        return path;
    if (!name.contains(QLatin1Char('.')))
        return path + QLatin1String(".geoF");
    return folder + name.left(name.lastIndexOf(QLatin1Char('.'))) + QLatin1String(".geoF");
}

ExportPlan planExport(ExportValueSource* lead, const QString& path, const QStringList& names, int format,
                      const QList<int>& steps, const int* target, QRect region, bool compress)
{
    ExportPlan plan;
    Dataset* leadData = lead->dataset();
    // Output grid and cell size. A resampled region keeps its physical size, so its cells
    // grow by the region's extent over the target count.
    const QVector<int> counts = leadData->getGeometry();
    const QVector<float> cells = leadData->getScale();
    const bool resample = target && target[0] != 0;
    int extent[3] = {counts.value(0), counts.value(1), counts.value(2)};
    if (region.right() >= region.left()) {
        const int constant = lead->constantDimension();
        const int horizontal = constant == 0 ? 1 : 0;
        const int vertical = constant == 2 ? 1 : 2;
        extent[horizontal] = region.right() - region.left() + 1;
        extent[vertical] = region.bottom() - region.top() + 1;
        extent[constant] = 1;
    }
    for (int a = 0; a < 3; ++a) {
        plan.grid[a] = resample ? target[a] : extent[a];
        plan.cellSize[a] = cells.value(a);
        if (resample && target[a] > 0)
            plan.cellSize[a] *= float(extent[a]) / float(target[a]);
    }
    plan.cellCount = qint64(plan.grid[0]) * plan.grid[1] * plan.grid[2];

    QString folder, name;
    splitPath(path, &folder, &name);
    if (format == 0) {
        plan.files.append(nativeDataFile(path, name, names.value(0)));
        plan.geometryFile = nativeGeometryFile(path, folder, name);
        appendInt(&plan.geometry, 24);
        for (int a = 0; a < 3; ++a)
            appendInt(&plan.geometry, plan.grid[a]);
        for (int a = 0; a < 3; ++a)
            appendFloat(&plan.geometry, plan.cellSize[a]);
        appendInt(&plan.geometry, 24);
        appendInt(&plan.geometry, 50);
        const SimulationInfo info = leadData->getSimulationInfo();
        for (const QString& text :
             {info.version, info.compilationTime, info.executionTime, info.operatingSystem, info.fifth}) {
            QByteArray field = text.toLatin1().left(10);
            field.append(QByteArray(10 - field.size(), '\0'));
            plan.geometry.append(field);
        }
        appendInt(&plan.geometry, 50);
        plan.keepGeometry = holds(plan.geometryFile, FileWriter::encoded(plan.geometry, compress));
        return plan;
    }
    const int stepCount = leadData->getElementCount();
    const QString pattern = stepPattern(name, format);
    for (int entry : steps) {
        const int step = entry == -1 ? lead->currentStep() : entry;
        if (step >= 0 && step < stepCount)
            plan.files.append(numbered(folder, pattern, step));
    }
    return plan;
}

// The first file the plan would replace that an open dataset reads; empty when none.
QString targetInUse(const ExportPlan& plan)
{
    QSet<FileIdentity> read;
    for (const QString& file : Dataset::openSourceFiles())
        if (const auto id = identity(file))
            read.insert(*id);
    QStringList written = plan.files;
    if (!plan.geometryFile.isEmpty() && !plan.keepGeometry)
        written.append(plan.geometryFile);
    for (const QString& file : qAsConst(written)) {
        const auto id = identity(file);
        if (id && read.contains(*id))
            return file;
    }
    return QString();
}

// Replacing a file that an open dataset reads would destroy the data it shows.
bool refuseTargetInUse(const ExportPlan& plan)
{
    const QString file = targetInUse(plan);
    if (file.isEmpty())
        return false;
    KVMessagebox::warning(QStringLiteral("Overwrite Files"),
                          QStringLiteral("File ") + QDir::cleanPath(QFileInfo(file).absoluteFilePath())
                              + QStringLiteral(" is already open"));
    return true;
}
} // namespace

QString FileManager::exportFileName(const QString& path, const QString& firstName, int format, int step)
{
    QString folder, name;
    splitPath(path, &folder, &name);
    if (format == 0)
        return nativeDataFile(path, name, firstName);
    return numbered(folder, stepPattern(name, format), step);
}

bool FileManager::exportTargetsFree(const QList<ExportValueSource*>& sources, const QString& path,
                                    const QStringList& names, int format, const QList<int>& steps,
                                    const int* target, QRect region, bool compress)
{
    if (sources.isEmpty())
        return true;
    return !refuseTargetInUse(planExport(sources.first(), path, names, format, steps, target, region, compress));
}

bool FileManager::exportDataset(const QList<ExportValueSource*>& sources, const QString& path,
                                const QStringList& names, int format, int dataKind, const QString& orientationFile,
                                const QList<int>& steps, const int* target, QRect region, bool trilinear,
                                bool compress, const ExportProgress& progress)
{
    if (sources.isEmpty())
        return true;
    ExportValueSource* lead = sources.first();
    Dataset* leadData = lead->dataset();
    Reservations reserved;
    for (ExportValueSource* source : sources)
        reserved.add(source);
    if (format == 0) {
        reserved.add(leadData);
    } else {
        for (ExportValueSource* source : sources)
            reserved.add(source->dataset());
    }

    const ExportPlan plan = planExport(lead, path, names, format, steps, target, region, compress);
    if (refuseTargetInUse(plan))
        return false;
    const int* grid = plan.grid;
    const float* cellSize = plan.cellSize;
    const qint64 cellCount = plan.cellCount;

    const QList<float> times = leadData->getElementTimes();
    const int stepCount = leadData->getElementCount();
    auto showProgress = [&](int i) {
        if (progress)
            progress(i + 1, steps.size());
    };
    auto resolve = [&](int entry) { return entry == -1 ? lead->currentStep() : entry; };
    auto passedOver = [&](int step) { return step < 0 || step >= stepCount; };

    QString folder, name;
    splitPath(path, &folder, &name);

    if (format == 0) {
        const QString dataFile = plan.files.value(0);
        // One pair: Yes to All for the data file holds for its geometry file too.
        bool yesToAll = false;
        if (fileExists(dataFile)) {
            const int answer = FileWriter::overwriteFiles(dataFile);
            if (answer == FileWriter::unanswered)
                return failUnanswered(dataFile);
            if (answer == 3 || answer == 4)
                return true;
            yesToAll = answer == 2;
        }
        // Other data files may share the geometry file: one that already holds these bytes is
        // left as it is, any other is replaced only on the user's word.
        if (!plan.keepGeometry && !yesToAll && fileExists(plan.geometryFile)) {
            const int answer = FileWriter::overwriteFiles(plan.geometryFile);
            if (answer == FileWriter::unanswered)
                return failUnanswered(plan.geometryFile);
            if (answer == 3 || answer == 4)
                return true;
        }
        std::unique_ptr<FileWriter> geometry;
        if (!plan.keepGeometry)
            geometry = std::make_unique<FileWriter>(plan.geometryFile, compress, 0);
        FileWriter data(dataFile, compress, 0);
        // The pair is one result: neither takes the place of an earlier file unless both are
        // complete.
        Pending pending{geometry.get(), &data};
        if (geometry && (!writeBytes(*geometry, plan.geometry) || !finish(*geometry)))
            return false;
        const qint32 length = qint32(4 * cellCount + 8);
        for (int i = 0; i < steps.size(); ++i) {
            // A quit ends the export as a failed write would, unsaid.
            if (isQuitting())
                return false;
            showProgress(i);
            const int s = resolve(steps[i]);
            if (passedOver(s))
                continue;
            QByteArray head;
            appendInt(&head, length);
            appendFloat(&head, times.value(s));
            appendInt(&head, qint32(cellCount));
            if (!writeBytes(data, head))
                return false;
            // A step that cannot be read would leave a record without its values.
            if (!lead->fill(&data, target, region, trilinear, 0, s, 0))
                return false;
            QByteArray tail;
            appendInt(&tail, length);
            if (!writeBytes(data, tail))
                return false;
        }
        if (!finish(data) || !putInPlace(data, geometry != nullptr))
            return false;
        // A geometry file that cannot be put in place takes the new data file back out, so that
        // the earlier pair stays a pair; so does a file written in place that cannot then be cut
        // to its length. Any other way out undoes both as the writers go.
        if (geometry) {
            FileWriter* failed = nullptr;
            const bool geometryPlaced = geometry->commit(true);
            if (!geometryPlaced)
                failed = geometry.get();
            else if (!data.confirm())
                failed = &data;
            else if (!geometry->confirm())
                failed = geometry.get();
            if (failed) {
                QString why = failed->cause();
                const auto putBack = [&why](FileWriter& writer) {
                    if (!writer.undo())
                        why += (why.isEmpty() ? QString() : QStringLiteral("\n"))
                            + QStringLiteral("The file %1 could not be put back: %2")
                                  .arg(writer.getPath(), writer.cause());
                };
                if (geometryPlaced)
                    putBack(*geometry);
                putBack(data);
                FileWriter::fileWriteError(failed->getPath(), why);
                return false;
            }
        }
        pending.complete();
        return true;
    }

    OverwriteRule overwrite;
    // Entry i of a format with one file per step: its step and file, once the overwrite question
    // has let it through. At End, endResult is the result of the whole export.
    enum class Next { Write, Skip, End };
    bool endResult = true;
    auto nextFile = [&](int i, const QString& pattern, int* step, QString* file) {
        if (isQuitting()) {
            endResult = false;
            return Next::End;
        }
        showProgress(i);
        *step = resolve(steps[i]);
        if (passedOver(*step))
            return Next::Skip;
        *file = numbered(folder, pattern, *step);
        switch (overwrite.check(*file)) {
        case OverwriteRule::Write: return Next::Write;
        case OverwriteRule::Skip: return Next::Skip;
        case OverwriteRule::End: break;
        case OverwriteRule::Unanswered: endResult = failUnanswered(*file); break;
        }
        return Next::End;
    };

    if (format == 1 || format == 2) {
        const QString pattern = stepPattern(name, format);
        const bool pointData = dataKind == 1;
        const int extra = pointData ? 0 : 1;
        for (int i = 0; i < steps.size(); ++i) {
            int s = 0;
            QString file;
            const Next next = nextFile(i, pattern, &s, &file);
            if (next == Next::Skip)
                continue;
            if (next == Next::End)
                return endResult;
            FileWriter writer(file, compress, 0);
            Pending pending{&writer};
            const QString header =
                QStringLiteral("# vtk DataFile Version 3.0\n") + QStringLiteral("t = %1 s\n").arg(number(double(times.value(s))))
                + (format == 2 ? QStringLiteral("ASCII\n\n") : QStringLiteral("BINARY\n\n"))
                + QStringLiteral("DATASET STRUCTURED_POINTS\n")
                + QStringLiteral("DIMENSIONS %1 %2 %3\n").arg(grid[0] + extra).arg(grid[1] + extra).arg(grid[2] + extra)
                + QStringLiteral("ORIGIN 0 0 0\n")
                + QStringLiteral("SPACING %1 %2 %3\n\n")
                      .arg(number(double(cellSize[0] * 10000)), number(double(cellSize[1] * 10000)),
                           number(double(cellSize[2] * 10000)))
                + (pointData ? QStringLiteral("POINT_DATA %1\n") : QStringLiteral("CELL_DATA %1\n")).arg(cellCount);
            if (!writeText(writer, header))
                return false;
            for (int k = 0; k < sources.size(); ++k) {
                ExportValueSource* source = sources[k];
                const bool integers = Dream3dLayout::isIntegerKey(source->dataset()->getDatatype());
                if (!writeText(writer, QStringLiteral("\nSCALARS ") + encodeVtkName(names.value(k))
                                           + (integers ? QStringLiteral(" int\n") : QStringLiteral(" float\n"))
                                           + QStringLiteral("LOOKUP_TABLE default\n")))
                    return false;
                // Each block of the current step shows its own window's step.
                const int blockStep = steps[i] == -1 ? source->currentStep() : s;
                if (!source->fill(&writer, target, region, trilinear, format, blockStep, 0))
                    return false;
                if (!writeText(writer, QStringLiteral("\n")))
                    return false;
            }
            if (!complete(writer))
                return false;
            pending.complete();
        }
        return true;
    }

    if (format == 3) {
        const QString pattern = stepPattern(name, format);
        for (int i = 0; i < steps.size(); ++i) {
            int s = 0;
            QString file;
            const Next next = nextFile(i, pattern, &s, &file);
            if (next == Next::Skip)
                continue;
            if (next == Next::End)
                return endResult;
            FileWriter writer(file, false, 0);
            Pending pending{&writer};
            const QString header =
                QStringLiteral("# Dimensions = %1 %2 %3 \n").arg(grid[0]).arg(grid[1]).arg(grid[2])
                + QStringLiteral("# Spacing = %1 %2 %3 \n")
                      .arg(number(double(cellSize[0] * 10000)), number(double(cellSize[1] * 10000)),
                           number(double(cellSize[2] * 10000)))
                + QStringLiteral("# Time = %1 s\n").arg(number(double(times.value(s))));
            if (!writeText(writer, header))
                return false;
            if (!lead->fill(&writer, target, region, trilinear, 3, s, 0))
                return false;
            if (!complete(writer))
                return false;
            pending.complete();
        }
        return true;
    }

    if (format == 4) {
        const QString refusal =
            orientationFile.isEmpty() ? QString() : RegularFile::check(orientationFile, RegularFile::tableLimit);
        if (!refusal.isEmpty()) {
            KVMessagebox::post(MessageSink::Warning, RegularFile::refusalTitle(), refusal);
            return false;
        }
        const std::unique_ptr<AssemblyData> table = std::make_unique<AssemblyData>(orientationFile);
        const QString pattern = stepPattern(name, format);
        for (int i = 0; i < steps.size(); ++i) {
            int s = 0;
            QString file;
            const Next next = nextFile(i, pattern, &s, &file);
            if (next == Next::Skip)
                continue;
            if (next == Next::End)
                return endResult;
            const std::unique_ptr<FileWriter> writer = std::make_unique<FileWriter>(file, false, 1);
            Pending pending{writer.get()};
            if (!writer->isOpen()) {
                FileWriter::fileWriteError(file, writer->cause());
                return false;
            }
            const Dream3dLayout::Containers containers =
                Dream3dLayout::beginFile(*writer, times.value(s), grid, cellSize);
            const qint64 cellData = Dream3dLayout::beginCellData(*writer, containers.container, grid);
            bool filled = true;
            for (ExportValueSource* source : sources) {
                // Each failure shows its own message.
                filled = source->fill(writer.get(), target, region, trilinear, 4, s, cellData);
                if (!filled)
                    break;
            }
            // Closed on every way out: the file stays open while any of its groups is open.
            writer->h5closeGroup(cellData);
            if (filled)
                Dream3dLayout::writeFeatureData(*writer, containers.container, *table, s);
            Dream3dLayout::endFile(*writer, containers);
            if (!filled || !complete(*writer))
                return false;
            pending.complete();
        }
        return true;
    }
    return false;
}
