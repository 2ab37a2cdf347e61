#ifndef SAVINGFILE_H
#define SAVINGFILE_H

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <vector>

struct stat;

// A file written as a stream and put in the place of the file a path names only once it is
// complete: bytes go to a new file in the same folder, which has no name until commit where
// the file system allows it and is then renamed over the named file, so that a failed or
// abandoned save leaves the earlier file as it was and nothing is held in memory. The new file
// takes the owner, group, mode and extended attributes of the one it replaces; a file the user
// may not write is refused. A file of several names, or one whose owner, group or attributes
// the new file could not take, or one in a folder that takes no new file, is overwritten itself
// at commit, and its old content is put back when that fails. A symbolic link is followed only
// where a link planted by another user in a shared sticky folder could not steer it, and its
// target is judged once, as read; a named pipe or a device takes the bytes as they come and
// fails at once when nobody reads; a link to a descriptor of the process (/dev/stdout) writes
// to that descriptor where it stands.
class SavingFile : public QIODevice
{
public:
    explicit SavingFile(const QString& path);
    // The file name in the folder that the descriptor folder holds open, so that nothing that
    // stands at the folder's path by now steers the save; the descriptor is duplicated.
    SavingFile(int folder, const QString& name);
    // Without a commit, whatever was written is dropped and the named file stays.
    ~SavingFile() override;
    SavingFile(const SavingFile&) = delete;
    SavingFile& operator=(const SavingFile&) = delete;

    // Write-only; false with the reason when nothing could be opened for writing.
    bool open(OpenMode mode) override;
    // Writes out and checks all that commit() does but putting the file in place, so that several
    // files can be put in place only once all are complete; false with the reason. commit() calls
    // it when it was not called. Where nothing can be held back (a pipe, a file overwritten
    // itself), it only tells whether something failed so far.
    bool finish();
    // Puts what was written in the place of the file; false with the reason when it was not saved.
    // With undoable, the commit is provisional: the earlier file can still be put back by undo()
    // until destruction, and it is put back at destruction unless confirm() was called; it may
    // meanwhile stand beside the file under a hidden name. Only the file judged at open is
    // replaced: where something else stands at the name by now, the commit is refused.
    bool commit(bool undoable = false);
    // After an undoable commit, once every file that belongs with it is in place: the new file
    // stays. A file written in place is only now cut to its new length, so that undo() never
    // has to grow it again; false with the reason where that failed (undo() then still puts the
    // earlier file back).
    bool confirm();
    // After a commit: puts the earlier file back, or removes the new one where there was none,
    // so that files that belong together stay as they were when a later one fails; false, with
    // the cause, where it could not. Earlier bytes that could not be written back are kept in a
    // file of their own, which the cause names. Bytes that went to a pipe or a device stay gone.
    bool undo();
    bool isSequential() const override { return true; }

    // "The file <path> could not be saved: <why>", once something failed.
    QString reason() const;
    // The cause alone, without the file's name; empty while nothing failed.
    QString cause() const { return failure; }
    // Whether the failure was a refusal of permission, not some other trouble.
    bool permissionRefused() const;
    // After open(): a path by which a library that writes by name can write the new content
    // instead of write(), before finish(); valid until commit or destruction, empty where the
    // target cannot be written by name (a pipe, a device). The new file then has a hidden name
    // beside the target until commit.
    QString pathForWriting();
    // Whether open() found something to write to.
    bool wasOpened() const { return opened; }

    // Whether a symbolic link may be followed, by the rule the kernel applies with
    // fs.protected_symlinks=1: the user owns the link, or its folder is not both sticky and
    // world-writable, or the link's owner owns that folder.
    static bool linkFollowed(uint linkOwner, uint folderOwner, uint folderMode, uint user);

    // Flushes a file's data to its disk; tests put a failing one in its place.
    static int (*dataSync)(int fd);
    // Exchange the names from and to in folder, and give the file name a second name there:
    // what an undoable commit keeps the earlier file by; tests put refusing ones in their place.
    static int (*exchangeNames)(int folder, const char* from, const char* to);
    static int (*secondName)(int folder, const char* name, const char* second);

    // For an end of the program that leaves no destructor to run: removes what every save not
    // yet done keeps under a name of its own (the new file beside its target, the copies in
    // the temporary folder), and gives up the earlier files kept for an undo.
    static void dropAllUnfinished();

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 size) override;

private:
    enum class Kind { None, Aside, Through, Direct };
    // How a commit is taken back: the earlier file renamed back from its aside name, the new
    // name removed, the earlier bytes written back; None where it cannot be.
    enum class Undo { None, Rename, Remove, Rewrite };
    // Writes reach the file in whole multiples of as many bytes, the rest only at the end.
    static constexpr qint64 gatherSize = 65536;
    bool fail(const QString& why, int error = 0);
    bool fail(int error);
    void drop();
    void dropAside();
    // 0, or the error number why no file could be made beside the target.
    int openAside(int mode);
    // Gives the new file the owner, group and attributes of the old one (file, a descriptor
    // of it); false where it cannot take them.
    bool keepsWhatTheFileIs(int file, const struct stat& old);
    // Opens the file judged at open for writing in place; fails if another stands there by now.
    bool openJudged();
    bool openDirect();
    // number names a descriptor of the process.
    bool openDescriptor(const QByteArray& number, OpenMode mode);
    // Gives the unnamed new file a free hidden name beside the target; 0 or the error number.
    int linkAside() const;
    // Hands bytes on to where the kind of file takes them.
    bool put(const char* data, qint64 size);
    bool flushGathered();
    // Puts the new file in the place of the named one.
    bool rename(bool undoable);
    // Where the earlier file can be kept by no other name: the new content goes over it as a
    // file written in place does.
    bool overwriteInPlace(const QByteArray& freshName);
    bool overwrite(bool undoable);
    // Writes the earlier bytes back over what the new ones replaced up to written, and from
    // cutAt (unless -1) where the file was cut; 0 or the error number.
    int putBack(qint64 written, qint64 cutAt, std::vector<char>& buffer);
    // The earlier bytes, which could not be written back, in a file of their own: "; the
    // earlier content stays as <where>", or why it could not be kept.
    QString keepEarlier(std::vector<char>& buffer);
    bool isJudged(const struct stat& status) const;
    bool isFresh(const struct stat& status) const;
    // Notes which file the new one is, from its descriptor; 0 or the error number.
    int noteFresh();
    // Whether the aside name still holds what the save keeps there: the earlier file once it
    // was taken aside for an undo, else the new file.
    bool asideIsOwn() const;
    // Removes a second name the save gave, unless the file lost its other names meanwhile;
    // false where it stays.
    bool dropSecondName(const QByteArray& second);
    // Gives the file at from the name without replacing whatever stands there by now, where
    // the file system can; 0 or the error number (EEXIST where something stands there).
    int placeWithoutReplacing(const QByteArray& from);
    // The undo of a commit that took the earlier file aside.
    bool putEarlierBack();
    // The same at the end for lack of memory: system calls only, nothing allocated or said.
    void putEarlierBackAtEnd();

    QString path;
    int startFolder = -1; // where the path is looked up: a descriptor, or the working folder
    QString failure;
    int failedError = 0; // the system's error number of the failure, where it had one
    Kind kind = Kind::None;
    int folder = -1;     // the folder of the file finally written
    QByteArray name;     // its name there
    // The new file's name; it gets one late, when a library must write it by name. After a
    // commit, the name the earlier file is kept under until destruction.
    mutable QByteArray asideName;
    mutable bool unnamed = false; // the new file has no name until commit
    int fd = -1;
    int keptMode = -1;   // permission bits of the file replaced; -1 for a new file
    struct Store;
    std::unique_ptr<Store> spool; // the new content of a direct write until commit
    std::unique_ptr<char[]> gathered;
    qint64 gatheredSize = 0;
    // What it takes to undo a commit.
    Undo undoBy = Undo::None;
    std::unique_ptr<Store> earlier; // the bytes of a file written in place
    std::vector<char> undoBuffer;   // so that an undo at destruction needs no memory
    // The saves that exist, under liveLock.
    SavingFile* previousLive = nullptr;
    SavingFile* nextLive = nullptr;
    void enlist();
    qint64 earlierSize = 0;
    qint64 freshSize = 0;
    bool cut = false;                // the file written in place is cut to its new length
    quint64 judgedDevice = 0;        // the file found at open
    quint64 judgedInode = 0;
    quint64 freshDevice = 0; // the new file
    quint64 freshInode = 0;
    bool opened = false;
    bool committed = false;
    bool finished = false;
    bool placed = false; // committed undoably, and not yet undone
    bool confirmed = false;
};

#endif // SAVINGFILE_H
