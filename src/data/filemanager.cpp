#include "filemanager.h"

#include "cache.h"
#include "filereader.h"
#include "filewriter.h"
#include "progressrelay.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

QList<TempFile> FileManager::tempFiles;
QMutex FileManager::tempLock;

namespace {
constexpr qint64 copyChunk = 102400;

// The folder may sit in a shared TMPDIR: accept only a real folder of our own,
// never a symbolic link someone planted there.
bool ensurePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT)
            return false;
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
            return false;
        if (::lstat(native.constData(), &st) != 0)
            return false;
    }
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Copies of equal file names from different folders must not meet.
QString folderKey(const QString& absoluteFolder)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(absoluteFolder.toUtf8(), QCryptographicHash::Sha1).toHex().left(12));
}
} // namespace

QString FileManager::tempFolder()
{
    return Cache::effectiveTempDir() + QStringLiteral("/kestran_temp");
}

QString FileManager::addTempFile(const QString& source)
{
    QMutexLocker locker(&tempLock);
    const QFileInfo info(source);
    const QString folder = tempFolder();
    const QString subFolder = folder + QLatin1Char('/') + folderKey(info.absolutePath());
    if (!ensurePrivateFolder(folder) || !ensurePrivateFolder(subFolder))
        return QString();
    const QString copy = subFolder + QLatin1Char('/') + info.fileName();
    const quint32 modified = static_cast<quint32>(info.lastModified().toSecsSinceEpoch());

    int record = -1;
    for (int i = 0; i < tempFiles.size(); ++i) {
        if (tempFiles.at(i).path == copy) {
            record = i;
            break;
        }
    }
    if (record >= 0 && tempFiles.at(record).sourceModified == modified && QFileInfo::exists(copy))
        return copy;

    FileReader reader(source, true, false);
    if (!reader.isOpen())
        return QString();

    // Written aside and renamed, so a reader never meets a half-made copy.
    const QString part = copy + QStringLiteral(".part%1").arg(QCoreApplication::applicationPid());
    ProgressRelay* progress = ProgressRelay::instance();
    Q_EMIT progress->addProgressBarSignal(
        QStringLiteral("Uncompressing file %1 to temporary folder %2").arg(source, Cache::tempDir), 0,
        static_cast<long>(reader.getSize() / 1024));
    bool ok;
    {
        FileWriter writer(part, false, 0);
        ok = writer.isOpen();
        std::unique_ptr<uchar[]> buffer(new uchar[copyChunk]);
        while (ok) {
            const qint64 n = reader.fill(copyChunk, buffer.get());
            if (n > 0 && !writer.write(n, buffer.get()))
                ok = false;
            Q_EMIT progress->updateProgressBarSignal(
                static_cast<long>((reader.getSize() - reader.getRemaining()) / 1024));
            if (n < copyChunk)
                break;
        }
        ok = writer.close() && ok;
    }
    Q_EMIT progress->updateProgressBarSignal(static_cast<long>(reader.getSize() / 1024));
    Q_EMIT progress->removeProgressBarSignal();

    if (!ok || std::rename(QFile::encodeName(part).constData(), QFile::encodeName(copy).constData()) != 0) {
        QFile::remove(part);
        if (record >= 0)
            tempFiles.removeAt(record);
        FileWriter::fileWriteError(copy);
        return QString();
    }
    if (record < 0) {
        tempFiles.append(TempFile{copy, modified});
    } else {
        tempFiles[record].sourceModified = modified;
    }
    return copy;
}

void FileManager::clearTempFiles()
{
    QMutexLocker locker(&tempLock);
    for (const TempFile& temp : qAsConst(tempFiles))
        QFile::remove(temp.path);
    tempFiles.clear();
    removeDir(tempFolder());
}

bool FileManager::canRead(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK) == 0;
}

bool FileManager::fileExists(const QString& path)
{
    return QFileInfo::exists(path);
}

void FileManager::removeDir(const QString& path)
{
    struct stat st;
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    const QDir dir(path);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() || !entry.isDir())
            QFile::remove(entry.absoluteFilePath());
        else
            removeDir(entry.absoluteFilePath());
    }
    QDir().rmdir(path);
}
