#ifndef REGULARFILE_H
#define REGULARFILE_H

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <functional>

// Only a regular file is read: a named pipe or a device given as a file would block the
// reading thread for good or feed it without end, and a folder holds nothing to read.
class RegularFile
{
public:
    static constexpr qint64 noLimit = -1;
    // Scripts, colour maps and formula files are text a person wrote or the program
    // recorded: 16 MiB is hundreds of thousands of lines, more than any of them holds,
    // and still loads into an editor in seconds.
    static constexpr qint64 textLimit = qint64(16) << 20;
    // An orientation table is held in memory at about half its text size; 1 GiB of text is
    // some 17 million grain rows over all steps.
    static constexpr qint64 tableLimit = qint64(1) << 30;

    // Opens path read-only into file when it is a regular file of at most maxBytes bytes
    // (noLimit: any size). When path is something else, returns false with *refusal naming
    // the file and what it is; when it cannot be opened at all, returns false with *refusal
    // empty. Never blocks on a named pipe. On false, errno is what open(2) failed with, EISDIR
    // for a folder, or EINVAL.
    static bool open(QFile& file, const QString& path, qint64 maxBytes, QString* refusal,
                     QIODevice::OpenMode mode = QIODevice::ReadOnly);
    // What file holds from its position on, at most maxBytes bytes, read in pieces: a read of
    // maxBytes at once would take that much memory for the smallest file. longer tells whether
    // the file held more: it may have grown since it was opened.
    static QByteArray readUpTo(QFile& file, qint64 maxBytes, bool& longer);
    // The line at file's position, its line end included, at most maxBytes bytes, read in pieces
    // for the same reason.
    static QByteArray readLineUpTo(QFile& file, qint64 maxBytes);
    // Test seam: called after each piece readUpTo reads.
    static std::function<void()> pieceRead;
    // The same check without opening: empty when path is a regular file of at most maxBytes
    // bytes or does not exist, else why it is refused.
    static QString check(const QString& path, qint64 maxBytes);
    // The refusal of a file whose content is longer than maxBytes.
    static QString tooLarge(const QString& path, qint64 maxBytes);
    // Title of the box that shows a refusal.
    static QString refusalTitle();
};

#endif // REGULARFILE_H
