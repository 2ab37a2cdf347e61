#ifndef FILEMANAGER_H
#define FILEMANAGER_H

#include <QList>
#include <QMutex>
#include <QString>
#include <QtGlobal>

// One temporary uncompressed copy of a gzip result file.
struct TempFile
{
    QString path;
    quint32 sourceModified = 0; // seconds since 1970 when the copy was made
};

class FileManager
{
public:
    // Path of an uncompressed copy of the gzip file source, made or reused; empty when
    // no copy can be made, in which case the caller inflates the source itself.
    static QString addTempFile(const QString& source);
    // Deletes every copy and the copies' folder, also what an earlier run left.
    static void clearTempFiles();
    // The folder that holds the copies: the temporary folder + "/kestran_temp".
    static QString tempFolder();

    static bool canRead(const QString& path);
    static bool fileExists(const QString& path);
    // Deletes a folder with everything in it; symbolic links are removed, never followed.
    static void removeDir(const QString& path);

    static QList<TempFile> tempFiles;
    static QMutex tempLock;
};

#endif // FILEMANAGER_H
