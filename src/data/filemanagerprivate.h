#ifndef FILEMANAGERPRIVATE_H
#define FILEMANAGERPRIVATE_H

// What the files of FileManager share and nobody else sees: the stamps that tell a file's version, the
// messages of the readers, and the entry points of the native and the VTK reader.

#include "dataset.h"
#include "filemanager.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <charconv>
#include <memory>

class FileReader;

namespace FileManagerInternal {
// Deflate never shrinks data by more than this factor.
constexpr qint64 maxDeflateRatio = 1032;
extern const QString invalidStructure;
extern const QString unexpectedStructure;

// The file as it stands now: size, modification and change times in nanoseconds, device and inode.
MemberStamp memberStamp(const QString& file);
// The one rule of every reader before it reads a step at the places a scan found: whether a file is
// still the version known. A stamp the scan did not take holds for nothing.
bool versionHolds(const MemberStamp& known, const MemberStamp& now);
// The same for the file as it stands, now set to its stamp.
bool versionHolds(const QString& file, const MemberStamp& known, MemberStamp* now);

void warnStructure(const QString& why);
void warnDatapoint(qint64 index, qint64 count);
void warnFailedCheck(const QString& file);
void warnDamaged(const QString& file);
// A fault of a member stays while the member stays as it is: said at the first read of each version
// of it, not at every read of its step. fault tells it apart where why varies with what was asked.
void warnOncePerVersion(const DatasetRecord& record, const QString& file, const MemberStamp& stamp,
                        const QString& why, const QString& fault = QString());
bool readsOnToAFailedCheck(FileReader* reader);
bool memberFailsCheck(const QString& file);
bool refusedFile(const FileReader& reader);
void pauseUnreadable();
void closeIdleCopyReaders();
void progressAdd(const QString& label, qint64 size);

int fileNameStart(const QString& path);
QList<QByteArray> words(const QByteArray& text);
bool parseFloat(const QByteArray& word, float* value);
// Bytes of one BINARY value in the file: VTK doubles take 8, everything else 4.
int binaryValueSize(const DatasetRecord& record);
// Cell count of a grid, or -1 when it overflows what a step can be.
qint64 cellCount(qint64 nx, qint64 ny, qint64 nz);

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r';
}

// Locale-free on purpose: loader threads parse while other code may change the locale.
template <typename T>
bool parseNumber(const QByteArray& word, T* value)
{
    const char* begin = word.constData();
    const char* end = begin + word.size();
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
    if (begin < end && *begin == '+' && end - begin > 1 && begin[1] != '-')
        ++begin;
    if (begin == end)
        return false;
    const auto result = std::from_chars(begin, end, *value);
    return result.ec == std::errc() && result.ptr == end;
}

// Why a step's reader was not opened, as far as its caller has to know.
enum class OpenFailure {
    None,       // nothing said
    Said,       // the reason was posted
    Unreadable, // the file may not be read or is not there; nothing said
};

// The native reader (filemanagernative.cpp).
bool scanNative(const QString& path, int blockIndex, DatasetRecord& record, const DatasetRecord* previous);
std::unique_ptr<FileReader> openNativeStep(const DatasetRecord& record, int step, MemberStamp* stamp,
                                           OpenFailure& why);
// Whether the series' files are still the version record was scanned from, or the data file only grew.
bool nativeVersionHolds(const DatasetRecord& record, const MemberStamp& data);
// Refuses the step, said once, unless the series' files are still the version record was scanned from.
bool nativeVersionRead(const DatasetRecord& record, const MemberStamp& data);
void refuseNativeStep(const DatasetRecord& record, const MemberStamp& stamp, const QString& because);
QString nativePastEnd(const DatasetRecord& record, int step);

// The VTK reader (filemanagervtk.cpp).
bool scanVtkSeries(const QString& path, int blockIndex, DatasetRecord& record);
void forgetRefusedScan();
// openStep for a VTK member; missing set, and nothing said, when a call found nothing at its name.
std::unique_ptr<FileReader> openVtkStep(const DatasetRecord& record, int step, bool onDemand, MemberStamp* stamp,
                                        OpenFailure& why, bool& missing);
// The same words whether the open finds it out by the file's size or a read by where the values end.
QString cutShortText(const QString& name, int k, const QString& file, qint64 cells);
} // namespace FileManagerInternal

#endif // FILEMANAGERPRIVATE_H
