// The legacy VTK reader: the scan of a series of members, their headers and blocks, and the opening
// of a member's step, checked against the version of the member the scan took.

#include "filemanager.h"
#include "filemanagerprivate.h"

#include "dataset.h"
#include "filereader.h"
#include "messagebox.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <limits>
#include <memory>

namespace FileManagerInternal {
// A line the header needs is at most this long; the search for a block between such lines is not bounded.
constexpr int lineLimit = 1 << 20;

bool isDigits(const QString& text)
{
    if (text.isEmpty() || text.size() > 9)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

bool sameSpacing(float a, float b)
{
    return std::fabs(a - b) <= FLT_EPSILON * std::max(std::fabs(a), std::fabs(b));
}

QString gridText(const DatasetRecord& r)
{
    auto micrometres = [](float cm) { return QString::number(double(cm) * 1e4, 'g', 6); };
    QString text = QStringLiteral("%1 x %2 x %3 cells of %4 x %5 x %6 \u00b5m")
                       .arg(r.nx).arg(r.ny).arg(r.nz)
                       .arg(micrometres(r.dx), micrometres(r.dy), micrometres(r.dz));
    if (!r.valuesDatatype.isEmpty())
        text += QStringLiteral(" (%1)").arg(r.valuesDatatype);
    return text;
}

// Why member (the header of file) cannot be read with the series' grid, or nothing. The
// value type counts only where the member's block was reached.
QString offGrid(const DatasetRecord& series, const DatasetRecord& member, const QString& file, bool typeKnown)
{
    if (member.nx == series.nx && member.ny == series.ny && member.nz == series.nz
        && sameSpacing(member.dx, series.dx) && sameSpacing(member.dy, series.dy) && sameSpacing(member.dz, series.dz)
        && (!typeKnown || member.valuesDatatype == series.valuesDatatype))
        return QString();
    DatasetRecord shown = member;
    if (!typeKnown)
        shown.valuesDatatype.clear();
    return QStringLiteral("the file \"%1\" has %2, not the series' %3.")
        .arg(file, gridText(shown), gridText(series));
}

QString encodingText(bool binary, bool ascii)
{
    return binary && ascii ? QStringLiteral("both BINARY and ASCII")
                           : QString::fromLatin1(binary ? "BINARY" : "ASCII");
}

// Why a member whose header showed these encodings cannot be read with the series' encoding, or
// nothing. A header without an encoding line is read as the series is.
QString offEncoding(const DatasetRecord& series, const FileManager::vtkHeaderSpecs& member, const QString& file)
{
    if (!(member.asciiSeen && !series.vtkAscii) && !(member.binarySeen && series.vtkAscii))
        return QString();
    return QStringLiteral("the file \"%1\" is %2, not the series' %3.")
        .arg(file, encodingText(member.binarySeen, member.asciiSeen), encodingText(!series.vtkAscii, series.vtkAscii));
}

// The last scan on this thread whose block was there but refused.
struct RefusedScan
{
    QString path;
    int block = -1;
};
thread_local RefusedScan refusedScan;

void forgetRefusedScan()
{
    refusedScan = RefusedScan();
}

QString notComplete(const QString& file)
{
    return QStringLiteral("the file \"%1\" is not complete.").arg(file);
}

// How a member stands when it is opened: read, gone since it was found (skipped as a missing one
// is), or refused as it stands.
enum class MemberRead { Read, Gone, Failed };

// Whether the error of a failed call tells that nothing stood at the name: no entry, a dangling link,
// a path through something that is no folder, or a link loop.
bool nothingAtName(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP;
}

// The error of the read-access test, 0 when the file may be read.
int readAccessError(const QString& file)
{
    const QByteArray name = QFile::encodeName(file);
    return ::access(name.constData(), R_OK) == 0 ? 0 : errno;
}

void beforeMemberCall(const QString& file, FileManager::MemberCall call)
{
    if (FileManager::memberCall)
        FileManager::memberCall(file, call);
}

// A member opened for its header, its stamp taken before anything of it is read; null once the reason
// was given, or with gone set when it has gone since it was found (listed: by a folder's listing).
std::unique_ptr<FileReader> openMember(const QString& file, bool listed, MemberStamp& stamp, bool& gone)
{
    gone = false;
    if (FileManager::memberOpening)
        FileManager::memberOpening(file);
    // Gone is what the failing call itself met. A writer that deletes and re-creates the member, or
    // renames it aside and back, leaves nothing at its name for a moment: one more look opens what
    // stands there then, and only a member found missing at both is gone.
    for (int look = 0; look < 2; ++look) {
        beforeMemberCall(file, FileManager::MemberCall::Access);
        const int accessError = readAccessError(file);
        if (nothingAtName(accessError))
            continue;
        if (accessError != 0) {
            pauseUnreadable();
            return nullptr;
        }
        // Taken before the header is read: a change meanwhile shows when the step is read.
        stamp = memberStamp(file);
        beforeMemberCall(file, FileManager::MemberCall::Open);
        auto reader = std::make_unique<FileReader>(file, true, false);
        if (reader->isOpen())
            return reader;
        const int openError = reader->getOpenError();
        if (nothingAtName(openError))
            continue;
        // A folder's listing leaves folders out: one found there is gone as that listing would tell.
        gone = listed && openError == EISDIR;
        if (!gone)
            refusedFile(*reader);
        return nullptr;
    }
    gone = true;
    return nullptr;
}

// What one member gives its step.
struct MemberStep
{
    float time = 0;
    qint64 offset = 0;
    MemberStamp stamp;    // none unless it can be read as it stands
    MemberStamp cutStamp; // its stamp when it is cut
    int place = -1;       // of its block among its blocks
};

// Any member but the first, read aside and held to the series' grid and encoding. A member whose header
// is cut takes the time of its title line, else timeBefore.
MemberRead readMember(const QString& file, bool listed, int blockIndex, const DatasetRecord& series,
                      float timeBefore, MemberStep& step)
{
    MemberStamp stamp;
    bool gone = false;
    const std::unique_ptr<FileReader> reader = openMember(file, listed, stamp, gone);
    if (!reader)
        return gone ? MemberRead::Gone : MemberRead::Failed;
    DatasetRecord member;
    FileManager::vtkHeaderSpecs memberSpecs;
    memberSpecs.keepShort = true;
    memberSpecs.file = file;
    memberSpecs.byName = true;
    memberSpecs.blockName = series.datatype;
    memberSpecs.nameIndex = series.vtkNameIndex;
    if (!FileManager::parseHeader(&member, reader.get(), blockIndex, &memberSpecs))
        return MemberRead::Failed;
    step.time = memberSpecs.times.value(0, timeBefore);
    step.offset = reader->getConsumed();
    step.place = memberSpecs.place;
    const bool asItStands = !memberSpecs.cut && memberSpecs.refusal.isEmpty()
        && offEncoding(series, memberSpecs, file).isEmpty()
        && offGrid(series, member, file, true).isEmpty();
    step.stamp = asItStands ? stamp : MemberStamp();
    step.cutStamp = memberSpecs.cut ? stamp : MemberStamp();
    return MemberRead::Read;
}

// A compressed member inflates just its header here; a copy is made only for a step read on demand.
// The first member gives the series' grid and encoding and must hold them; any other is read aside
// and, when it differs or is too short to reach its block, becomes a step without a stamp, refused at
// its read.
MemberRead addVtkStep(const QString& file, bool listed, int number, int blockIndex, DatasetRecord& record,
                      FileManager::vtkHeaderSpecs& specs)
{
    MemberStep step;
    if (record.vtkFiles.isEmpty()) {
        bool gone = false;
        const std::unique_ptr<FileReader> reader = openMember(file, listed, step.stamp, gone);
        if (!reader)
            return gone ? MemberRead::Gone : MemberRead::Failed;
        specs.file = file;
        if (!FileManager::parseHeader(&record, reader.get(), blockIndex, &specs))
            return MemberRead::Failed;
        if (specs.binarySeen == specs.asciiSeen) {
            warnStructure(QStringLiteral("the input file is both binary and ASCII."));
            return MemberRead::Failed;
        }
        record.vtkAscii = specs.asciiSeen;
        record.vtkNameIndex = specs.nameIndex;
        step.offset = reader->getConsumed();
        step.place = blockIndex;
    } else {
        const MemberRead read = readMember(file, listed, blockIndex, record, specs.times.last(), step);
        if (read != MemberRead::Read)
            return read;
        specs.times.append(step.time);
    }
    record.vtkOffsets.append(step.offset);
    record.vtkNumbers.append(number);
    record.vtkFiles.append(file);
    record.vtkStamps.append(step.stamp);
    record.vtkCutStamps.append(step.cutStamp);
    record.vtkPlaces.append(step.place);
    return MemberRead::Read;
}

bool scanVtkSeries(const QString& path, int blockIndex, DatasetRecord& record)
{
    record.vtk = true;
    const QString suffix = path.endsWith(QLatin1String(".vtk.gz")) ? QStringLiteral(".vtk.gz") : QStringLiteral(".vtk");
    const int nameStart = fileNameStart(path);
    const QString folder = path.left(nameStart);
    const QString fileName = path.mid(nameStart);
    const int u = fileName.lastIndexOf(QLatin1Char('_'));

    // Members: prefix, '_', a decimal number, the suffix. A chosen file whose own number
    // is none opens alone, never the numbered series beside it.
    QList<QPair<int, QString>> members;
    if (u >= 0 && isDigits(fileName.mid(u + 1, fileName.size() - u - 1 - suffix.size()))
        && fileName.endsWith(suffix)) {
        const QString prefix = fileName.left(u + 1);
        const QDir dir(folder.isEmpty() ? QStringLiteral(".") : folder);
        const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::NoSort);
        for (const QString& name : names) {
            if (!name.startsWith(prefix) || !name.endsWith(suffix))
                continue;
            const QString number = name.mid(prefix.size(), name.size() - prefix.size() - suffix.size());
            if (isDigits(number))
                members.append({number.toInt(), folder + name});
        }
        std::sort(members.begin(), members.end());
    }

    FileManager::vtkHeaderSpecs specs;
    if (members.isEmpty()) {
        if (!FileManager::fileExists(path))
            return false;
        if (addVtkStep(path, false, 1, blockIndex, record, specs) != MemberRead::Read) {
            if (specs.refused)
                refusedScan = RefusedScan{path, blockIndex};
            return false;
        }
    } else {
        for (const auto& member : qAsConst(members)) {
            // A dangling link is skipped as a name no longer listed, and so is a member gone by the
            // time it is opened: the members after it stay.
            if (!FileManager::fileExists(member.second))
                continue;
            if (addVtkStep(member.second, true, member.first, blockIndex, record, specs) == MemberRead::Failed) {
                if (specs.refused)
                    refusedScan = RefusedScan{path, blockIndex};
                return false;
            }
        }
    }
    record.elementCount = specs.times.size();
    record.times = specs.times;
    return true;
}
} // namespace FileManagerInternal

using namespace FileManagerInternal;

FileManager::CutMembers FileManager::rereadCutMembers(Dataset* dataset)
{
    const std::shared_ptr<const DatasetRecord> current = dataset->snapshot();
    if (!current || !current->vtk)
        return CutMembersUnchanged;
    DatasetRecord record = *current;
    bool changed = false;
    for (int step = 1; step < record.vtkCutStamps.size() && step < record.times.size(); ++step) {
        const MemberStamp cut = record.vtkCutStamps.at(step);
        const QString file = record.vtkFiles.value(step);
        if (cut.size < 0)
            continue;
        const MemberStamp now = memberStamp(file);
        if (now == cut)
            continue;
        // A member gone leaves the series, which only a scan of the folder tells.
        if (!FileManager::fileExists(file))
            return CutMembersScanAgain;
        MemberStep member;
        const MemberRead read = readMember(file, false, record.blockIndex, record, record.times.at(step - 1), member);
        if (read == MemberRead::Gone)
            return CutMembersScanAgain;
        if (read == MemberRead::Read) {
            record.times[step] = member.time;
            record.vtkOffsets[step] = member.offset;
            record.vtkStamps[step] = member.stamp;
            record.vtkCutStamps[step] = member.cutStamp;
            if (step < record.vtkPlaces.size())
                record.vtkPlaces[step] = member.place;
        } else {
            // Kept as a cut member: refused at its read, and read again once it changes. The
            // members after it are still read.
            record.vtkStamps[step] = MemberStamp();
            record.vtkCutStamps[step] = now;
        }
        changed = true;
    }
    if (!changed)
        return CutMembersUnchanged;
    dataset->adoptScan(std::move(record));
    return CutMembersRead;
}

namespace FileManagerInternal {
// The file ends before block k's values: a member that must hold its grid fails, any other
// is a step that fails when it is read.
bool endsCut(FileManager::vtkHeaderSpecs* specs)
{
    specs->cut = specs->keepShort;
    return specs->keepShort;
}

// Bytes a BINARY value of the type takes, for passing over a block; 0 when the size is not fixed.
int vtkValueSize(const QByteArray& type)
{
    if (type == "float" || type == "int" || type == "unsigned_int")
        return 4;
    if (type == "double")
        return 8;
    if (type == "short" || type == "unsigned_short")
        return 2;
    if (type == "char" || type == "unsigned_char")
        return 1;
    return 0;
}

bool readableType(const QByteArray& type)
{
    return type == "float" || type == "int" || type == "double";
}

// Lines whose content the header takes; one of them longer than a line may be makes the header unreadable.
bool headerLine(const QByteArray& line)
{
    for (const char* word : {"t = ", "DIMENSIONS", "SPACING", "SCALARS", "LOOKUP_TABLE", "BINARY", "ASCII",
                             "POINT_DATA", "CELL_DATA"}) {
        if (line.startsWith(word))
            return true;
    }
    return false;
}

// Bytes of the values of a BINARY section other than SCALARS, as its own header line gives them, so that
// they are passed over whole and never read as lines; 0 when the line opens no such section or does not
// say. section is the CELL_DATA or POINT_DATA line in force. A FIELD line announces its arrays, each of
// which gives its own size on its own line.
qint64 binarySectionBytes(const QByteArray& line, const QByteArray& section, qint64* fieldArrays)
{
    const QList<QByteArray> w = words(line);
    if (w.isEmpty())
        return 0;
    qint64 tuples = -1;
    const QList<QByteArray> sectionWords = words(section);
    if (sectionWords.size() < 2 || !parseNumber(sectionWords[1], &tuples))
        tuples = -1;
    const QByteArray& key = w[0];
    qint64 count = tuples, components = 0;
    int size = 0;
    if ((key == "VECTORS" || key == "NORMALS") && w.size() >= 3) {
        components = 3;
        size = vtkValueSize(w[2]);
    } else if ((key == "TENSORS" || key == "TENSORS6") && w.size() >= 3) {
        components = key == "TENSORS" ? 9 : 6;
        size = vtkValueSize(w[2]);
    } else if (key == "TEXTURE_COORDINATES" && w.size() >= 4) {
        if (!parseNumber(w[2], &components))
            return 0;
        size = vtkValueSize(w[3]);
    } else if (key == "COLOR_SCALARS" && w.size() >= 3) {
        if (!parseNumber(w[2], &components))
            return 0;
        size = 1;
    } else if (key == "LOOKUP_TABLE" && w.size() >= 3 && w[1] != "default") {
        // Four bytes of colour an entry.
        if (!parseNumber(w[2], &count))
            return 0;
        components = 4;
        size = 1;
    } else if (key == "FIELD" && w.size() >= 3) {
        if (!parseNumber(w[2], fieldArrays) || *fieldArrays < 0)
            *fieldArrays = 0;
        return 0;
    } else if (*fieldArrays > 0 && w.size() == 4 && !headerLine(line)) {
        // An array of a field: name, components, tuples, type.
        if (!parseNumber(w[1], &components) || !parseNumber(w[2], &count) || vtkValueSize(w[3]) == 0)
            return 0;
        size = vtkValueSize(w[3]);
        --*fieldArrays;
    } else {
        return 0;
    }
    constexpr qint64 bound = std::numeric_limits<qint64>::max() / 64;
    qint64 values = 0;
    if (count < 0 || components < 1 || size <= 0 || count > bound || components > bound
        || __builtin_mul_overflow(count, components, &values) || values > bound)
        return 0;
    return values * size;
}

QString ordinal(int n)
{
    const int tens = n % 100;
    const char* suffix = tens >= 11 && tens <= 13 ? "th" : n % 10 == 1 ? "st" : n % 10 == 2 ? "nd" : n % 10 == 3 ? "rd" : "th";
    return QString::number(n) + QLatin1String(suffix);
}

QString blockText(const QString& name, int k, const QString& file, const char* keyword = "SCALARS")
{
    return QStringLiteral("the %1 block \"%2\" (the %3 in the file \"%4\")")
        .arg(QLatin1String(keyword), name, ordinal(k + 1), file);
}

// The same words whether the open finds it out by the file's size or a read by where the values end.
QString cutShortText(const QString& name, int k, const QString& file, qint64 cells)
{
    return blockText(name, k, file) + QStringLiteral(" is cut short: the file ends before its %1 values.").arg(cells);
}

// A word of a header line as a message shows it: Latin-1, and no longer than a short line.
QString shownWord(const QByteArray& word)
{
    const QString text = QString::fromLatin1(word.trimmed());
    return text.size() > 40 ? text.left(40) + QStringLiteral("...") : text;
}

// A header that cannot be read from a compressed member may come from a stream that zlib finds invalid:
// that is damage, not a structure of its own. Reads on to the member's end to tell.
bool damagedStream(FileReader* reader)
{
    return reader->checkFailed() || (reader->isCompressed() && readsOnToAFailedCheck(reader));
}
} // namespace FileManagerInternal

bool FileManager::blockRefused(const QString& path, int blockIndex)
{
    return refusedScan.block == blockIndex && refusedScan.path == path;
}

bool FileManager::parseHeader(DatasetRecord* record, FileReader* reader, int k, vtkHeaderSpecs* specs)
{
    if (k < 0)
        return true;
    // Only what the header needs is kept: the first line of each keyword, the last CELL_DATA or
    // POINT_DATA line, which gives the number of values of the blocks after it, and the SCALARS line
    // whose table line is awaited. Whatever lies between them (vectors, field data) is passed over,
    // however large.
    enum { Title, Dimensions, Spacing, KeywordCount };
    static const char* const keywords[KeywordCount] = {"t = ", "DIMENSIONS", "SPACING"};
    QByteArray kept[KeywordCount];
    bool found[KeywordCount] = {false, false, false};
    int block = 0;          // SCALARS blocks met before the current one
    bool headerRead = false; // grid, encoding and time taken, at the first block
    bool titleWhole = false;
    // The file's header up to its first LOOKUP_TABLE line.
    bool binary = false, ascii = false, pointData = false, lookupSeen = false;
    bool fileBinary = false;
    QByteArray section;      // the last CELL_DATA or POINT_DATA line
    QByteArray scalars;      // the SCALARS line of the block whose table line is awaited
    QByteArray blockSection; // the section in force at that line
    bool atLineStart = true;
    qint64 fieldArrays = 0; // arrays of a FIELD section still to come
    QStringList namesBefore; // read by place: the SCALARS blocks passed over
    int nameCount = 0;       // read by name: the blocks of that name met
    bool scalarsMet = false; // a SCALARS line was read
    bool sectionCut = false; // the file ends inside another section's values
    QByteArray line;
    const QString file = specs->file.isEmpty() ? reader->getName() : specs->file;
    auto appendTime = [&]() {
        const QByteArray& title = kept[Title];
        const int s = title.indexOf('s', 3);
        float time = 0;
        if (!parseFloat(title.mid(3, s < 0 ? -1 : s - 3), &time))
            time = 0;
        specs->times.append(time);
    };
    // The member that gives the series its grid refuses the whole series: it says which file it is.
    // Another member's reader may be a temporary copy, whose name would tell the user nothing.
    auto refuse = [&]() {
        if (damagedStream(reader))
            warnFailedCheck(file);
        else
            warnStructure(specs->keepShort ? unexpectedStructure
                                           : QStringLiteral("the input file \"%1\" has an unexpected structure.")
                                                 .arg(file));
    };
    // Block k is there but cannot be shown: the blocks after it still may.
    auto refuseBlock = [&](const QString& why) {
        if (specs->keepShort) {
            specs->refusal = why;
            return true;
        }
        warnStructure(why);
        specs->refused = true;
        return false;
    };
    auto takeHeader = [&]() {
        specs->binarySeen = specs->binarySeen || binary;
        specs->asciiSeen = specs->asciiSeen || ascii;
        specs->pointDataSeen = specs->pointDataSeen || pointData;
        fileBinary = binary && !ascii;
        appendTime();
        const QList<QByteArray> dims = words(kept[Dimensions].mid(10));
        const QList<QByteArray> spacing = words(kept[Spacing].mid(7));
        // The file gives point counts; the dataset counts cells. Each member by its own header.
        const qint64 lowest = pointData ? 0 : 1;
        qint64 n[3];
        float d[3];
        bool ok = dims.size() >= 3 && spacing.size() >= 3;
        for (int i = 0; ok && i < 3; ++i) {
            ok = parseNumber(dims[i], &n[i]) && parseFloat(spacing[i], &d[i]) && n[i] >= lowest
                && n[i] - lowest <= std::numeric_limits<int>::max();
            if (ok)
                n[i] -= lowest;
        }
        if (!ok || cellCount(n[0], n[1], n[2]) < 0) {
            refuse();
            return false;
        }
        record->nx = int(n[0]);
        record->ny = int(n[1]);
        record->nz = int(n[2]);
        record->dx = d[0] * 1e-4f;
        record->dy = d[1] * 1e-4f;
        record->dz = d[2] * 1e-4f;
        return true;
    };
    // Block k, its values after its table line: false once its refusal is said (a member keeps it instead).
    auto takeBlock = [&](const QList<QByteArray>& w, const QByteArray& type, bool table) {
        const QString named = blockText(record->datatype, block, file);
        if (!table)
            return refuseBlock(named + QStringLiteral(" has no LOOKUP_TABLE line after its SCALARS line."));
        qint64 components = 1;
        if (w.size() > 3 && !parseNumber(w[3], &components))
            return refuseBlock(named + QStringLiteral(" gives \"%1\" as its number of components, which cannot be read.")
                                           .arg(shownWord(w[3])));
        // Each block by its own section's count; a file without a section line holds one value a cell.
        const qint64 cells = record->cellCount();
        qint64 tuples = cells;
        if (!blockSection.isEmpty()) {
            const QList<QByteArray> sectionWords = words(blockSection);
            if (sectionWords.size() < 2 || !parseNumber(sectionWords[1], &tuples) || tuples < 0)
                return refuseBlock(named + QStringLiteral(" follows the line \"%1\", whose count cannot be read.")
                                               .arg(shownWord(blockSection)));
        }
        if (fileBinary && !readableType(type))
            return refuseBlock(named
                               + QStringLiteral(" holds BINARY values of the type \"%1\", which cannot be read; "
                                                "int, float and double can.")
                                     .arg(QString::fromLatin1(type)));
        if (tuples != cells || components != 1) {
            const QString held = components == 1
                ? QStringLiteral("%1 values").arg(tuples)
                : QStringLiteral("%1 values of %2 components").arg(tuples).arg(components);
            return refuseBlock(named + QStringLiteral(" holds %1 for a grid of %2 cells.").arg(held).arg(cells));
        }
        // Its own count checked, the file must hold it before anything is allocated for it. A
        // compressed stream can hold at most what its remaining input inflates to; a member still
        // being written fails where its values end, when the step is read.
        const qint64 left = reader->isCompressed()
            ? (reader->getRemaining() + FileReader::inputChunk) * maxDeflateRatio + FileReader::outputChunk
            : reader->getSize() - reader->getConsumed();
        const int valueSize = vtkValueSize(type);
        const bool fits = specs->asciiSeen ? cells <= (left + 1) / 2 : cells <= left / (valueSize > 0 ? valueSize : 4);
        if (fits || specs->keepShort)
            return true;
        if (damagedStream(reader)) {
            warnFailedCheck(file);
            return false;
        }
        return refuseBlock(cutShortText(record->datatype, block, file, cells));
    };
    // The block of the SCALARS line kept, with its values after the line just read (table) or without
    // a table line: taken when it is block k, else passed over.
    enum class Next { Search, True, False };
    auto endBlock = [&](bool table) {
        const QList<QByteArray> w = words(scalars);
        scalars.clear();
        if (!headerRead) {
            // Before the header's lines are all there, a block cannot be read as one of this file.
            if (!found[Title] || !found[Dimensions] || !found[Spacing])
                return Next::Search;
            if (!takeHeader())
                return Next::False;
            headerRead = true;
        }
        const QByteArray type = w.value(2);
        record->datatype = w.size() > 1 ? FileManager::decodeVtkName(w[1]) : QString();
        record->valuesDatatype = QString::fromLatin1(type);
        bool wanted = false;
        if (specs->byName) {
            wanted = record->datatype == specs->blockName && nameCount++ == specs->nameIndex;
        } else {
            wanted = block == k;
            if (wanted)
                specs->nameIndex = int(namesBefore.count(record->datatype));
            else
                namesBefore.append(record->datatype);
        }
        if (wanted) {
            specs->place = block;
            return takeBlock(w, type, table) ? Next::True : Next::False;
        }
        ++block;
        // Passed over by its own count and value size; values whose size is not known are passed over
        // as lines, as other sections are.
        qint64 tuples = record->cellCount();
        const QList<QByteArray> sectionWords = words(blockSection);
        qint64 components = 1;
        bool countable = table && (sectionWords.size() < 2 || parseNumber(sectionWords[1], &tuples))
            && (w.size() < 4 || parseNumber(w[3], &components));
        // Bounded so that every byte count below stays far inside 64 bits.
        constexpr qint64 valueBound = std::numeric_limits<qint64>::max() / 64;
        qint64 values = 0;
        countable = countable && tuples >= 0 && components >= 0 && tuples <= valueBound && components <= valueBound
            && !__builtin_mul_overflow(tuples, components, &values) && values <= valueBound;
        const int valueSize = vtkValueSize(type);
        if (!countable || (!specs->asciiSeen && valueSize == 0))
            return Next::Search;
        if (specs->asciiSeen) {
            for (qint64 i = 0; i < values; ++i) {
                bool failed = false;
                reader->nextFloat(&failed);
                if (failed)
                    return endsCut(specs) ? Next::True : Next::False;
            }
        } else if (values > 0 && !reader->skip(valueSize * values)) {
            return endsCut(specs) ? Next::True : Next::False;
        }
        atLineStart = true;
        return Next::Search;
    };
    for (;;) {
        const qint64 lineStart = reader->getConsumed();
        if (!reader->readLine(line, lineLimit + 1)) {
            // A file that ends after a SCALARS line: a member still being written is cut there.
            if (!scalars.isEmpty() && !specs->keepShort) {
                const Next next = endBlock(false);
                if (next != Next::Search)
                    return next == Next::True;
            }
            if (!headerRead && specs->keepShort) {
                // A member still being written: its time only from a title line that is whole.
                specs->cutInHeader = true;
                if (found[Title] && titleWhole)
                    appendTime();
                return endsCut(specs);
            }
            // A header without a title whose blocks were all colour scalars, each refused by its name: there
            // is no further block.
            if (!headerRead && (block == 0 || scalarsMet))
                refuse();
            // Read by name, a file that ends after a whole line lacks the block rather than being cut.
            specs->absent = specs->byName && scalars.isEmpty() && atLineStart && !sectionCut;
            return headerRead && endsCut(specs);
        }
        const bool whole = reader->getConsumed() - lineStart > line.size();
        const bool start = atLineStart;
        atLineStart = whole;
        // Keywords count only at the start of a line; a line too long for one, such as a stretch of
        // binary values of another section, is passed over in pieces.
        if (!start)
            continue;
        if (line.size() > lineLimit) {
            if (headerLine(line)) {
                if (headerRead)
                    return endsCut(specs);
                refuse();
                return false;
            }
            if (!scalars.isEmpty()) {
                const Next next = endBlock(false);
                if (next != Next::Search)
                    return next == Next::True;
            }
            continue;
        }
        if (!headerRead && !lookupSeen) {
            binary = binary || line.startsWith("BINARY");
            ascii = ascii || line.startsWith("ASCII");
            pointData = pointData || line.startsWith("POINT_DATA");
            lookupSeen = line.startsWith("LOOKUP_TABLE");
        }
        // A SCALARS line's values follow its own table line, the next line that is not blank, whatever
        // the table is named; a table line anywhere else is a section of its own.
        if (!scalars.isEmpty()) {
            // A member still being written may end inside its table line: it is cut there.
            if (words(line).isEmpty() || (!whole && specs->keepShort))
                continue;
            const bool table = line.startsWith("LOOKUP_TABLE");
            const Next next = endBlock(table);
            if (next != Next::Search)
                return next == Next::True;
            if (table)
                continue;
        }
        if (line.startsWith("CELL_DATA") || line.startsWith("POINT_DATA"))
            section = line;
        // Colour scalars (VTK's writer stores a one-component unsigned char array so) are a block of the
        // file, one that cannot be shown; their values are passed over below like those of other sections.
        // Refused by their name even under a title other than a time, as VTK's writer puts by default, where
        // no SCALARS block could be read before them.
        if (whole && line.startsWith("COLOR_SCALARS") && found[Dimensions] && found[Spacing]
            && (found[Title] || !scalarsMet)) {
            if (!headerRead && found[Title]) {
                if (!takeHeader())
                    return false;
                headerRead = true;
            }
            if (!specs->byName && block == k) {
                const QList<QByteArray> w = words(line);
                record->datatype = w.size() > 1 ? FileManager::decodeVtkName(w[1]) : QString();
                record->valuesDatatype = QStringLiteral("unsigned_char");
                return refuseBlock(blockText(record->datatype, k, file, "COLOR_SCALARS")
                                   + QStringLiteral(" holds colours, which are not shown: only SCALARS blocks are."));
            }
            ++block;
        }
        // Binary values of other sections are passed over by their own size, so that bytes among them
        // that look like a header line are never taken for one.
        if (whole && (headerRead ? fileBinary : binary && !ascii)) {
            const qint64 bytes = binarySectionBytes(line, section, &fieldArrays);
            if (bytes > 0) {
                // At the end the next line is not there, which ends the search as it does.
                sectionCut = !reader->skip(bytes);
                atLineStart = true;
                continue;
            }
        }
        for (int i = 0; i < KeywordCount; ++i) {
            if (!found[i] && line.startsWith(keywords[i])) {
                found[i] = true;
                kept[i] = line;
                if (i == Title)
                    titleWhole = whole;
            }
        }
        if (line.startsWith("SCALARS")) {
            scalars = line;
            blockSection = section;
            scalarsMet = true;
        }
    }
}

namespace FileManagerInternal {
// A member that changed since the scan, or that the scan did not take as it stood, is read only when
// its header, read now from the start of the reader, matches the series; the reader then stands at
// its block's values. False after a message.
bool checkedMember(FileReader* reader, const DatasetRecord& record, int step)
{
    DatasetRecord member;
    FileManager::vtkHeaderSpecs specs;
    specs.keepShort = true;
    const QString file = record.vtkFiles.value(step);
    specs.file = file;
    specs.byName = true;
    specs.blockName = record.datatype;
    specs.nameIndex = record.vtkNameIndex;
    if (!FileManager::parseHeader(&member, reader, record.blockIndex, &specs))
        return false;
    QString why = specs.cutInHeader ? notComplete(file) : offEncoding(record, specs, file);
    if (why.isEmpty())
        why = offGrid(record, member, file, !specs.cut);
    if (why.isEmpty())
        why = specs.refusal;
    // Ended before the block's values, still being written, or whole without that block: named, as the
    // series knows it.
    if (why.isEmpty() && specs.cut) {
        const QString nth = record.vtkNameIndex > 0 ? ordinal(record.vtkNameIndex + 1) + QLatin1Char(' ') : QString();
        why = (specs.absent ? QStringLiteral("the file \"%1\" holds no %2SCALARS block \"%3\".")
                            : QStringLiteral("the file \"%1\" ends before the values of its %2SCALARS block \"%3\"."))
                  .arg(file, nth, record.datatype);
    }
    if (why.isEmpty())
        return true;
    // A member zlib finds invalid may show any of these; its damage is the reason.
    if (damagedStream(reader)) {
        warnFailedCheck(file);
        return false;
    }
    warnOncePerVersion(record, file, memberStamp(file), why);
    return false;
}

// openStep for a VTK member; missing set, and nothing said, when a call found nothing at its name.
std::unique_ptr<FileReader> openVtkStep(const DatasetRecord& record, int step, bool onDemand, MemberStamp* stamp,
                                        OpenFailure& why, bool& missing)
{
    const QString file = record.vtkFiles.value(step);
    MemberStamp seen;
    const bool asScanned = versionHolds(file, record.vtkStamps.value(step), &seen);
    if (stamp)
        *stamp = seen;
    beforeMemberCall(file, FileManager::MemberCall::Access);
    const int accessError = readAccessError(file);
    if (nothingAtName(accessError)) {
        missing = true;
        return nullptr;
    }
    if (accessError != 0) {
        why = OpenFailure::Unreadable;
        pauseUnreadable();
        return nullptr;
    }
    if (onDemand)
        closeIdleCopyReaders();
    qint64 offset = record.vtkOffsets.value(step);
    if (!asScanned) {
        // Its header alone first, so that a refused member costs no temporary copy.
        beforeMemberCall(file, FileManager::MemberCall::Open);
        FileReader header(file, true, false);
        if (refusedFile(header)) {
            why = OpenFailure::Said;
            return nullptr;
        }
        if (header.isOpen()) {
            if (!checkedMember(&header, record, step)) {
                why = OpenFailure::Said;
                return nullptr;
            }
            offset = header.getConsumed();
        } else if (nothingAtName(header.getOpenError())) {
            missing = true;
            return nullptr;
        }
    }
    // Known before anything is inflated; text values have no fixed width.
    const qint64 copySize = record.vtkAscii ? offset : offset + binaryValueSize(record) * record.cellCount();
    beforeMemberCall(file, FileManager::MemberCall::Open);
    auto reader = std::make_unique<FileReader>(file, true, onDemand, copySize);
    if (refusedFile(*reader)) {
        why = OpenFailure::Said;
        return nullptr;
    }
    if (!reader->isOpen() && nothingAtName(reader->getOpenError())) {
        missing = true;
        return nullptr;
    }
    // Read into memory, the member is checked once its values are in; read on demand without a copy,
    // before any of them is used.
    if (reader->isOpen()
        && (reader->checkFailed() || (onDemand && reader->isCompressed() && memberFailsCheck(file)))) {
        warnFailedCheck(file);
        why = OpenFailure::Said;
        return nullptr;
    }
    // Replaced since it was stamped: what this reader holds is checked instead.
    MemberStamp now;
    if (reader->isOpen() && !versionHolds(file, seen, &now)) {
        if (checkedMember(reader.get(), record, step))
            return reader;
        why = OpenFailure::Said;
        return nullptr;
    }
    // Values that start exactly at the end are missing values, not a bad offset: step
    // to one byte before, then onto the end.
    if (!reader->isOpen() || (offset > 0 && !reader->skip(offset - 1))) {
        if (reader->checkFailed())
            warnFailedCheck(file);
        else
            warnStructure(QStringLiteral("the end of the file was reached."));
        why = OpenFailure::Said;
        return nullptr;
    }
    if (offset > 0)
        reader->skip(1);
    return reader;
}
} // namespace FileManagerInternal
