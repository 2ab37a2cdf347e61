/*
 * Checks what FileWriter and SavingFile leave on disk: which content, names, owner and mode stand
 * after a save that succeeds, fails, is abandoned or is undone, and which reason a refused one
 * gives. The free functions on top build inputs, read results back and stand in for system calls.
 * SavingFile is driven as open, write, optionally finish, then commit, with undo after an undoable
 * commit; FileWriter takes bytes or HDF5 calls and then close. The replaceable system calls of
 * SavingFile and their counters are shared by the whole process, so a test that swaps one sets it
 * back once its saves are over. Work under another user runs in a forked child, and cases the
 * system does not support are skipped.
 */
#include "filesizelimit.h"
#include "filewriter.h"
#include "messagebox.h"
#include "savingfile.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <hdf5.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
// Unpacks with the system's gzip rather than with zlib or our own reader, so that the file is
// judged by an independent program. The option -c sends the bytes to standard output and leaves
// the packed file where it is. A gzip that was killed or crashed gives -1, which no normal exit
// code can be. exitCode must not be null.
QByteArray gunzip(const QString& path, int* exitCode)
{
    QProcess p;
    p.start("gzip", {"-dc", path});
    p.waitForFinished(hangLimitMs);
    *exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

// The values repeat only after 251 bytes, and 31 shares no factor with 251, so the bytes within
// one period all differ. As 65536 is no multiple of 251, a buffer that is lost, doubled or swapped
// shows up: byte 0 is 0, while byte 65536 is (25 * 31) % 251 = 22. The product i * 31 fits an int
// for sizes up to about 69 million.
QByteArray pattern(int n)
{
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = char((i * 31) % 251);
    return b;
}

// A file that cannot be opened gives a marker instead of an empty array, so that a missing file is
// not mistaken for an empty one and the marker is printed in the failed comparison.
QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Opening for writing only truncates an existing file but keeps it the same file, with its mode
// and its other names. The result is returned rather than checked here, so that callers can chain
// it with further steps inside one QVERIFY.
bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A user the test does not run as.
constexpr uid_t stranger = 4242;
// The user a child drops to, and a group it is given.
constexpr uid_t nobody = 65534;
// As root, chown and the set-id calls take numbers that no account entry stands behind, so none of
// these three has to exist on the machine. The files of stranger, the process of nobody and the
// group team can then be combined freely: a file of stranger with the group team is reached by
// nobody through the group bits alone.
constexpr gid_t team = 4243;

// The values double as exit codes of a child process, so they have to stay within 0 to 255.
// ChildFailed stands apart from the outcomes of a save because it says that the save was not
// judged at all.
enum SaveOutcome { Saved = 0, PermissionRefused = 1, OtherwiseRefused = 2, ChildFailed = 10 };

// Goes through open, write and commit and stops at the first that fails. The object is still alive
// when the refusal is asked for, since the answer belongs to the step that failed. A short write
// counts as a failure as well.
SaveOutcome saveOutcome(const QString& path, const QByteArray& bytes)
{
    SavingFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
        return Saved;
    return file.permissionRefused() ? PermissionRefused : OtherwiseRefused;
}

// The save as another user who belongs to the group team only, in a child so that this
// process keeps its own; ChildFailed where the child could not become that user.
SaveOutcome saveAsNobody(const QString& path, const QByteArray& bytes)
{
    // The child starts with a copy of this process's memory, so path and bytes can be used there
    // without being passed on.
    const pid_t child = fork();
    if (child < 0)
        return ChildFailed;
    if (child == 0) {
        // The order matters: the supplementary groups and the group ID can be changed only while
        // the process is still root, so the user ID goes last. Afterwards the process has 65534 as
        // its user and main group, and team as its one further group.
        const gid_t groups[] = {team};
        if (setgroups(1, groups) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
            _exit(ChildFailed);
        // _exit leaves at once, without the destructors and exit handlers that the child
        // inherited. A normal exit could run clean-up that belongs to the parent.
        _exit(saveOutcome(path, bytes));
    }
    // The outcome travels back as the exit code. It is read only after a normal exit, since the
    // exit code of a child ended by a signal has no meaning; that case is reported as ChildFailed.
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return ChildFailed;
    return SaveOutcome(WEXITSTATUS(status));
}

// Counts the calls of countedSync since a test last set it to 0. failingSync names the call that
// is to fail, counted from 1; because the counter is raised before the comparison, 0 matches no
// call and lets every sync through.
int syncCalls = 0;
int failingSync = 0;

// Stands in for fdatasync through SavingFile::dataSync and fails exactly one call. With
// failingSync at 2 the first call really syncs, the second returns -1 with EIO, and a third really
// syncs again, so that writing back after the failure can still work.
int countedSync(int fd)
{
    if (++syncCalls != failingSync)
        return fdatasync(fd);
    errno = EIO;
    return -1;
}

// The write calls this thread has made so far; -1 where the system does not tell.
qint64 writeCalls()
{
    // The thread's own counters are read, so writes made by other threads do not disturb the
    // difference of two calls. Reading this file makes no write call, which keeps the measurement
    // itself out of the count.
    QFile io(QStringLiteral("/proc/thread-self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    // The system lists one counter per line as a name and a number. The prefix with its colon and
    // space is 7 characters long, which is why the number starts at mid(7): from "syscw: 42" it
    // takes 42.
    for (const QByteArray& line : io.readAll().split('\n')) {
        if (line.startsWith("syscw: "))
            return line.mid(7).trimmed().toLongLong();
    }
    return -1;
}

// Hidden brings out files whose names start with a dot, such as those a save puts beside its
// target, and System brings out pipes, sockets and dangling links. The list is sorted by character
// code, so expected lists have to be written in that order too: ".out.txt.x" comes before
// "out.txt".
QStringList entries(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// An exchange of names after which another program at once renames the file "planted" of the
// same folder into place, the first time only; later exchanges are refused where the file
// system is to have none by then.
int exchangeCalls = 0;
// Read by exchangeThenPlant from its second call on. The test that installs the function sets this
// flag and puts exchangeCalls back to 0 first, as both keep their values from one data row to the
// next.
bool laterExchangesRefused = false;

// Has the signature of SavingFile::exchangeNames. Each call counts, also a refused one, and the
// first is carried out whatever the flag says. EINVAL is the error Linux gives where a file system
// does not support the exchange.
int exchangeThenPlant(int folder, const char* from, const char* to)
{
    if (++exchangeCalls > 1 && laterExchangesRefused) {
        errno = EINVAL;
        return -1;
    }
    // After the exchange the name "to" holds what was saved and "from" holds the file that stood
    // there. The plain rename that follows then replaces the saved file by the planted one, so the
    // caller finds a stranger where it has just put its own file.
    const int exchanged = renameat2(folder, from, folder, to, RENAME_EXCHANGE);
    // Where this fails, the file planted is left under its own name, which the test sees.
    if (exchanged == 0 && exchangeCalls == 1)
        renameat(folder, "planted", folder, to);
    // The result of the exchange is handed on, not that of the planting rename, so the caller
    // learns nothing of the other program here. It has to find out by looking at the files.
    return exchanged;
}
} // namespace

// Qt Test runs a private slot once for each row that the slot of the same name with _data adds,
// and once where there is no such slot. A failed QVERIFY or QCOMPARE returns from the function it
// stands in, so whatever has to be undone in any case belongs before the check or in a destructor.
class TestFileWriter : public QObject
{
    Q_OBJECT

private:
    // Shared by the tests that look only at files of their own names. Tests that compare the whole
    // listing of a folder make a temporary folder for themselves, since files left here by other
    // tests would spoil the list.
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        // As the program does before its first HDF5 call (whichever test runs first here).
        H5dont_atexit();
    }

    // The piece is the size of a single write call. 2500 bytes in pieces of 3 make 833 full writes
    // and a last one of 1 byte; the larger sizes make the writer empty its buffer once or several
    // times, at ends that do not agree with those of the pieces.
    void gzipOutputDecompressesToInput_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("piece");
        QTest::newRow("2500 bytes at once") << 2500 << 2500;
        QTest::newRow("2500 bytes in small writes") << 2500 << 3;
        // With size 0 the loop makes no write at all, yet the closed file still has to be a valid
        // gzip file that unpacks to nothing.
        QTest::newRow("empty") << 0 << 1;
        QTest::newRow("exactly one buffer") << FileWriter::bufferSize << 1000;
        QTest::newRow("several buffers") << 5 * FileWriter::bufferSize + 452 << 77777;
    }

    void gzipOutputDecompressesToInput()
    {
        QFETCH(int, size);
        QFETCH(int, piece);
        const QByteArray input = pattern(size);
        const QString path = dir.filePath("out.gz");
        {
            // The writer lives in a block of its own, so that it is closed and destroyed before
            // gzip reads the file. The result of close counts as much as those of the writes,
            // because what is still buffered goes out there.
            FileWriter w(path, true, 0);
            QVERIFY(w.isOpen());
            for (int at = 0; at < size; at += piece)
                QVERIFY(w.write(qMin(piece, size - at), input.constData() + at));
            QVERIFY(w.close());
        }
        int exitCode = 0;
        // Both the bytes and the exit code are needed: gzip can print all the content and still
        // exit with an error when the check sum or the length at the end does not fit.
        QCOMPARE(gunzip(path, &exitCode), input);
        QCOMPARE(exitCode, 0);
    }

    // A writer left without close(), after part of its content, puts nothing in place.
    void abandonedWriterKeepsTheEarlierFile_data()
    {
        // Mode 0 takes bytes through write and mode 1 builds an HDF5 file, for which size has no
        // meaning. The larger sizes make part of the content leave the writer's buffer before it
        // is abandoned, so that the test covers more than bytes which were still in memory.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("secondName");
        QTest::newRow("plain") << 0 << false << 2500 << false;
        QTest::newRow("plain, beyond the gathered writes") << 0 << false << 3 * FileWriter::bufferSize << false;
        QTest::newRow("plain, written in place") << 0 << false << 2500 << true;
        QTest::newRow("gzip") << 0 << true << 2500 << false;
        QTest::newRow("gzip, several buffers") << 0 << true << 5 * FileWriter::bufferSize << false;
        QTest::newRow("hdf5") << 1 << false << 0 << false;
        QTest::newRow("hdf5, written in place") << 1 << false << 0 << true;
    }

    void abandonedWriterKeepsTheEarlierFile()
    {
        QFETCH(int, mode);
        QFETCH(bool, compress);
        QFETCH(int, size);
        QFETCH(bool, secondName);
        QTemporaryDir folder;
        const QString path = folder.filePath("run.vtk");
        const QByteArray old = "the earlier file";
        QVERIFY(writeFile(path, old));
        // With a second hard link the content has to go into the existing file, because renaming a
        // new file over one name would leave the other name with the old content. That makes this
        // the harder case: the file to be kept is also the one to be written.
        if (secondName)
            QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(folder.filePath("b")).constData()), 0);
        {
            // The block ends without close, so the destructor decides what becomes of the content.
            // In HDF5 mode a group is made first, so that there is something in the file which
            // could have been put in place.
            FileWriter w(path, compress, mode);
            QVERIFY(w.isOpen());
            const QByteArray input = pattern(size);
            if (mode == 0)
                QVERIFY(w.write(input.size(), input.constData()));
            else
                w.h5closeGroup(w.h5createGroup(0, "a"));
        }
        QCOMPARE(contentOf(path), old);
        // The listing also proves that no temporary file stays behind, hidden or not.
        QCOMPARE(entries(folder.path()), (secondName ? QStringList{"b", "run.vtk"} : QStringList{"run.vtk"}));
    }

    // An undo that cannot rename the earlier file back leaves it under its hidden name, and says
    // so, instead of removing the only name it has left.
    void failedUndoKeepsTheEarlierFile()
    {
        // Only root can hand the folder to another user and then become that user. The child has
        // to be unprivileged, since root is not held back by the folder's mode and the undo would
        // succeed.
        if (geteuid() != 0)
            QSKIP("needs a user to drop to");
        QTemporaryDir top;
        // Gives the outer folder mode 0711. A temporary folder is made for its owner alone, and
        // without the bits to pass through, the child could not reach the folder inside it.
        QVERIFY(QFile::setPermissions(top.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                      | QFile::ExeGroup | QFile::ExeOther));
        const QString folder = top.filePath("shared");
        QVERIFY(QDir().mkdir(folder));
        const QString path = folder + "/out.txt";
        QVERIFY(writeFile(path, "old"));
        // The user gets the folder as well as the file: he needs the folder to put the new file in
        // place, and as its owner he can take away its write permission afterwards.
        for (const QString& owned : {folder, path})
            QCOMPARE(chown(QFile::encodeName(owned).constData(), nobody, nobody), 0);
        // Root could rename in a folder it may not write; the user cannot.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(ChildFailed);
            // The commit has to come before the chmod, as it renames within the folder itself. The
            // undoable commit keeps the earlier file beside the new one; with the folder at 0555
            // neither can be renamed or removed any more, so the undo is bound to fail.
            SavingFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write("new") != 3 || !file.commit(true)
                || chmod(QFile::encodeName(folder).constData(), 0555) != 0)
                _exit(OtherwiseRefused);
            // In this child the exit code Saved means that the undo behaved as expected: it
            // reported failure, and its cause named the hidden file. The cause is compared up to
            // the start of that name only, as the rest of it is not known beforehand.
            const bool undone = file.undo();
            _exit(!undone && file.cause().contains("the earlier file stays beside it as .out.txt") ? Saved
                                                                                                  : PermissionRefused);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), int(Saved));
        // Back in the parent, which as root can read both files. The new content still stands at
        // the name, and the one other entry holds the old content, so neither of them was lost.
        QCOMPARE(contentOf(path), QByteArray("new"));
        const QStringList names = entries(folder);
        QCOMPARE(names.size(), 2);
        for (const QString& name : names)
            if (name != "out.txt")
                QCOMPARE(contentOf(folder + '/' + name), QByteArray("old"));
    }

    // An undoable commit takes aside only the file it judged at open: a folder or another file
    // put at the name meanwhile fails the commit with a reason and stays at its name, also where
    // the file system can neither exchange names nor give a second one.
    void undoableCommitTakesOnlyTheJudgedFile_data()
    {
        // folderPut chooses what appears at the name between open and commit. exchange says
        // whether the system calls work as they are or fail as on a file system that supports
        // neither the exchange of names nor hard links.
        QTest::addColumn<bool>("folderPut");
        QTest::addColumn<bool>("exchange");
        QTest::newRow("folder") << true << true;
        QTest::newRow("folder, no exchange or second names") << true << false;
        QTest::newRow("another file") << false << true;
        QTest::newRow("another file, no exchange or second names") << false << false;
    }

    void undoableCommitTakesOnlyTheJudgedFile()
    {
        QFETCH(bool, folderPut);
        QFETCH(bool, exchange);
        QTemporaryDir folder;
        const QString path = folder.filePath("out.txt");
        QVERIFY(writeFile(path, "old"));
        // The real functions are kept and set back after the save. The replacements fail with
        // EINVAL and EPERM, the errors Linux gives where a file system lacks the exchange of names
        // or hard links.
        const auto exchangeNames = SavingFile::exchangeNames;
        const auto secondName = SavingFile::secondName;
        if (!exchange) {
            SavingFile::exchangeNames = [](int, const char*, const char*) {
                errno = EINVAL;
                return -1;
            };
            SavingFile::secondName = [](int, const char*, const char*) {
                errno = EPERM;
                return -1;
            };
        }
        bool committed = true;
        QString cause;
        {
            SavingFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("new"), qint64(3));
            // The file judged at open goes on existing as moved.txt, and something else takes its
            // name. A commit that trusted the name alone would take aside the wrong thing; the
            // check afterwards finds "old" in moved.txt and the newcomer untouched.
            QVERIFY(QFile::rename(path, folder.filePath("moved.txt")));
            if (folderPut)
                QVERIFY(QDir().mkdir(path) && writeFile(path + "/inside", "inside"));
            else
                QVERIFY(writeFile(path, "other"));
            // The cause is copied out because it belongs to an object that ends with the block.
            // The listing is taken after that end, so it also covers what the destructor cleans
            // up.
            committed = file.commit(true);
            cause = file.cause();
        }
        SavingFile::exchangeNames = exchangeNames;
        SavingFile::secondName = secondName;
        QVERIFY(!committed);
        // A folder gives the system's own text for EISDIR, while a different plain file has no
        // error number that would fit and gets a sentence of its own.
        QCOMPARE(cause, folderPut ? QString::fromLocal8Bit(std::strerror(EISDIR))
                                  : QStringLiteral("it was replaced while it was being saved"));
        if (folderPut)
            QCOMPARE(contentOf(path + "/inside"), QByteArray("inside"));
        else
            QCOMPARE(contentOf(path), QByteArray("other"));
        QCOMPARE(contentOf(folder.filePath("moved.txt")), QByteArray("old"));
        QCOMPARE(entries(folder.path()), (QStringList{"moved.txt", "out.txt"}));
    }

    // Another program renames a file into place right after the save's exchange of names: a
    // refused commit and an undo remove only the save's own file, and the cause says where the
    // other file stands now.
    void onlyItsOwnFileIsRemoved_data()
    {
        // atName is what the target name has to hold in the end, and aside what the hidden file
        // named in the cause has to hold. Between them they account for every file that is not the
        // save's own.
        QTest::addColumn<bool>("undo");
        QTest::addColumn<bool>("refusedLater"); // the exchange at the undo is refused
        QTest::addColumn<QString>("cause");     // up to the hidden name it gives
        QTest::addColumn<QByteArray>("atName");
        QTest::addColumn<QByteArray>("aside"); // what the hidden name holds
        QTest::newRow("commit refused") << false << false
                                        << "it was replaced while it was being saved; another file put at its name "
                                           "meanwhile stays beside it as "
                                        << QByteArray("other") << QByteArray("planted");
        // An undo ends in the same state whether or not names can be exchanged: the planted file
        // keeps the name and the earlier file stays hidden. With the exchange refused the undo
        // must not fall back on a plain rename, which would destroy the planted file.
        const QString undone = "another file stands in its place by now; the earlier file stays beside it as ";
        QTest::newRow("undo") << true << false << undone << QByteArray("planted") << QByteArray("old");
        QTest::newRow("undo, exchange refused") << true << true << undone << QByteArray("planted") << QByteArray("old");
    }

    void onlyItsOwnFileIsRemoved()
    {
        QFETCH(bool, undo);
        QFETCH(bool, refusedLater);
        QFETCH(QString, cause);
        QFETCH(QByteArray, atName);
        QFETCH(QByteArray, aside);
        QTemporaryDir folder;
        const QString path = folder.filePath("out.txt");
        QVERIFY(writeFile(path, "old") && writeFile(folder.filePath("planted"), "planted"));
        const auto exchangeNames = SavingFile::exchangeNames;
        // The counter starts anew for each row, because only the first exchange after this point
        // plants the file.
        exchangeCalls = 0;
        laterExchangesRefused = refusedLater;
        SavingFile::exchangeNames = exchangeThenPlant;
        bool done = true;
        QString why;
        {
            SavingFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("new"), qint64(3));
            // For a refused commit the judged file is moved away and "other" put at its name. The
            // first exchange then takes "other" aside and "planted" lands at the name; the commit
            // notices the wrong file and exchanges again, which leaves "other" at the name and
            // "planted" under the hidden one.
            if (!undo)
                QVERIFY(QFile::rename(path, folder.filePath("moved")) && writeFile(path, "other"));
            done = file.commit(true);
            // An undo makes sense only after a commit that succeeded. For these rows done
            // therefore turns false at the undo, for the others already at the commit, and the
            // check below covers both.
            if (undo && done)
                done = file.undo();
            why = file.cause();
        }
        SavingFile::exchangeNames = exchangeNames;
        QVERIFY(!done);
        QVERIFY2(why.startsWith(cause), qPrintable(why));
        // The cause ends with the hidden name, so what follows the known text is that name. It
        // carries a part that changes from run to run, which is why only its beginning can be
        // compared.
        const QString hidden = why.mid(cause.size());
        QVERIFY2(hidden.startsWith(".out.txt."), qPrintable(why));
        QCOMPARE(contentOf(path), atName);
        QCOMPARE(contentOf(folder.filePath(hidden)), aside);
        QStringList expected{hidden, "out.txt"};
        if (!undo) {
            QCOMPARE(contentOf(folder.filePath("moved")), QByteArray("old"));
            expected << "moved";
        }
        // The hidden name is known only now, so the expected list is built here and sorted in the
        // way entries sorts its own.
        expected.sort();
        QCOMPARE(entries(folder.path()), expected);
    }

    // A file that another program puts at a name that was free at open is not replaced: the
    // commit is refused and that file stays, also for the second file of a pair, whose first
    // is then taken back out.
    void fileCreatedMeanwhileStays_data()
    {
        // The row of a pair stands for two files that belong together and are to be saved both or
        // not at all: the first commit has to be undoable so that it can be taken back when the
        // second fails.
        QTest::addColumn<bool>("undoable");
        QTest::addColumn<bool>("pair");
        QTest::newRow("plain commit") << false << false;
        QTest::newRow("undoable commit") << true << false;
        QTest::newRow("second file of a pair") << true << true;
    }

    void fileCreatedMeanwhileStays()
    {
        QFETCH(bool, undoable);
        QFETCH(bool, pair);
        QTemporaryDir folder;
        const QString path = folder.filePath("out.geoF");
        // Made in every row but opened only for a pair; otherwise it stays an object that has
        // touched no file, and the folder remains free of its name.
        SavingFile first(folder.filePath("out.frac"));
        if (pair) {
            QVERIFY(first.open(QIODevice::WriteOnly));
            QCOMPARE(first.write("data"), qint64(4));
            QVERIFY(first.commit(true));
        }
        bool committed = true;
        QString cause;
        {
            SavingFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write("new"), qint64(3));
            // The name was free when the file was opened, so nothing warned of a file to replace.
            // The commit has to notice this by itself; a plain rename would silently overwrite the
            // planted file.
            QVERIFY(writeFile(path, "planted"));
            committed = file.commit(undoable);
            cause = file.cause();
        }
        QVERIFY(!committed);
        // As nothing stood at the name before, undoing the first save means removing its file. The
        // listing then shows the planted file alone, without the first file and without any hidden
        // remains.
        QCOMPARE(cause, QStringLiteral("it was created by another program while it was being saved"));
        if (pair)
            QVERIFY2(first.undo(), qPrintable(first.cause()));
        QCOMPARE(contentOf(path), QByteArray("planted"));
        QCOMPARE(entries(folder.path()), QStringList{"out.geoF"});
    }

    // Earlier bytes of a file written in place that an undo could not write back stay in a file
    // of their own, which the cause names.
    void failedUndoKeepsTheEarlierBytes()
    {
        // This is the undo of a file written in place, where the earlier content has to be copied
        // back instead of renamed. It can fail halfway, and by then the file no longer holds the
        // old bytes.
        QTemporaryDir folder;
        const QString path = folder.filePath("table.csv");
        const QByteArray old = pattern(900);
        QVERIFY(writeFile(path, old));
        // The second name makes the save write into the file itself.
        QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(folder.filePath("other.csv")).constData()),
                 0);
        syncCalls = 0;
        // Written, cut, written back: the sync after that fails.
        ::failingSync = 3;
        SavingFile::dataSync = countedSync;
        bool undone = true;
        QString cause;
        {
            // The whole way to a placed and confirmed file is kept in one value and checked later,
            // after the real sync is back. The first two syncs belong to this part and succeed;
            // the third is the one within the undo.
            SavingFile file(path);
            const bool placed = file.open(QIODevice::WriteOnly) && file.write("new") == 3 && file.commit(true)
                && file.confirm();
            QCOMPARE(contentOf(path), QByteArray("new"));
            undone = file.undo();
            cause = file.cause();
            // Set back before the check that follows, which would leave the function on failure
            // and hand the failing sync on to the next test.
            SavingFile::dataSync = fdatasync;
            QVERIFY(placed);
        }
        SavingFile::dataSync = fdatasync;
        QVERIFY(!undone);
        // The cause has two parts: the system's text for the failed sync, and where the earlier
        // content is kept. The remaining text is the name of that file, which must hold all 900
        // old bytes.
        const QString prefix = QString::fromLocal8Bit(std::strerror(EIO))
            + QStringLiteral("; the earlier content stays beside it as ");
        QVERIFY2(cause.startsWith(prefix), qPrintable(cause));
        const QString kept = cause.mid(prefix.size());
        QVERIFY(kept.startsWith(".table.csv."));
        QCOMPARE(contentOf(folder.filePath(kept)), old);
        QCOMPARE(entries(folder.path()), (QStringList{kept, "other.csv", "table.csv"}));
    }

    // The second content is shorter than the first on purpose: if the old file were written over
    // without being cut, "abc3456789" would come out. FileWriter::write takes the length before
    // the data.
    void plainWriterTruncates()
    {
        const QString path = dir.filePath("plain.txt");
        {
            FileWriter w(path, false, 0);
            QVERIFY(w.write(10, "0123456789"));
            QVERIFY(w.close());
        }
        {
            FileWriter w(path, false, 0);
            QVERIFY(w.write(3, "abc"));
            QVERIFY(w.close());
        }
        QFile f(path);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("abc"));
    }

    // /dev/full is a Linux device that can be opened but answers each write with "no space left",
    // which gives a full disk without filling one. The missing folder, in contrast, fails at
    // opening already.
    void failuresAreReported_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<bool>("opens");
        QTest::newRow("missing folder") << dir.filePath("no/such/folder/a.txt") << false << false;
        QTest::newRow("missing folder, gzip") << dir.filePath("no/such/folder/a.gz") << true << false;
        QTest::newRow("full device") << QString("/dev/full") << false << true;
        QTest::newRow("full device, gzip") << QString("/dev/full") << true << true;
    }

    void failuresAreReported()
    {
        QFETCH(QString, path);
        QFETCH(bool, compress);
        QFETCH(bool, opens);
        if (opens && !QFile::exists(path))
            QSKIP("no /dev/full here");
        // The sink has to exist before the writer, so that a message shown at any time during the
        // save would be caught.
        TestMessageSink sink;
        const QByteArray input = pattern(3 * FileWriter::bufferSize);
        bool ok;
        {
            FileWriter w(path, compress, 0);
            QCOMPARE(w.isOpen(), opens);
            // Three buffers force the plain writer to reach the device during write. Packed, the
            // regular pattern shrinks so much that the failure may show up only at close, so both
            // results are joined. close stands first in the expression because it has to run even
            // when ok is false already.
            ok = w.write(input.size(), input.constData());
            ok = w.close() && ok;
            if (!ok)
                FileWriter::fileWriteError(path);
        }
        QVERIFY(!ok);
        // fileWriteError only posts its message; the box appears once posted events are delivered.
        // The list is therefore empty here and holds exactly one message after deliverPosted.
        QVERIFY2(sink.messages.isEmpty(), "the writer itself shows nothing");
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 1);
        const auto& m = sink.messages.first();
        QCOMPARE(m.kind, MessageSink::Critical);
        QCOMPARE(m.title, QString("Write failed"));
        QCOMPARE(m.text, "Writing to the file " + path + " failed and could not be completed.\n"
                         "Reasons for this may be insufficient disk space or missing permissions.\n"
                         "This problem can lead to unexpected behavior of Display KESTRAN.");
        QCOMPARE(m.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    // The box of a failed save: "Permission denied", with the caller's sentence and the bare
    // cause, only where the system refused a permission; any other failure is "Save failed" with
    // the reason, which names the file.
    void saveFailureBox_data()
    {
        // The three targets fail for different reasons: a permission the system refuses, a folder
        // that does not exist, and a pipe at the name that nobody reads. Only the first of them
        // may be presented as a refused permission.
        QTest::addColumn<QString>("target");
        QTest::newRow("folder of another user") << "refused";
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("pipe without reader") << "pipe";
    }

    void saveFailureBox()
    {
        QFETCH(QString, target);
        QTemporaryDir base;
        // Lets other users pass through and read the folder but not write in it, so that for the
        // user in the child it is the saving that is refused and not the way to the folder.
        QCOMPARE(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        QString path = base.filePath(target == "missing" ? "missing/table.csv" : "table.csv");
        if (target == "pipe")
            QCOMPARE(mkfifo(QFile::encodeName(path).constData(), 0666), 0);
        const QString refusal = QStringLiteral("You may not write %1.").arg(path);
        // Title and text of the box, a line feed apart.
        const auto box = [&]() {
            TestMessageSink sink;
            FileWriter::Failure failure;
            if (!FileWriter::save(path, "x", failure))
                FileWriter::saveFailed(failure, refusal);
            return sink.messages.size() == 1 ? sink.messages[0].title + '\n' + sink.messages[0].text : QString();
        };
        QString shown;
        if (target == "refused") {
            if (geteuid() != 0)
                QSKIP("another user can be taken on only as root");
            // Another user, in a child, writes into a folder of this one that he may reach.
            int channel[2];
            // The child has its own copy of the memory, so the sink it fills is invisible here.
            // The pipe carries the text of the box back to this process.
            QCOMPARE(pipe(channel), 0);
            const pid_t child = fork();
            QVERIFY(child >= 0);
            if (child == 0) {
                // The child only writes. After dropping its rights it shows the box and sends
                // title and text as UTF-8. It ends with 10 if it could not become the other user
                // and with 11 if the text did not go out whole.
                close(channel[0]);
                if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
                    _exit(10);
                const QByteArray text = box().toUtf8();
                _exit(write(channel[1], text.constData(), size_t(text.size())) == text.size() ? 0 : 11);
            }
            // Without this the pipe would keep an open writing end in this very process, and the
            // loop below would wait for an end of data that could not come.
            close(channel[1]);
            QByteArray text;
            char buffer[4096];
            // Reads until 0, which is the end of the data once the child has gone. A read broken
            // off by a signal is repeated; any other error fails the test.
            for (ssize_t n; (n = read(channel[0], buffer, sizeof(buffer))) != 0;) {
                if (n < 0 && errno == EINTR)
                    continue;
                QVERIFY(n > 0);
                text.append(buffer, int(n));
            }
            close(channel[0]);
            // Waited for only after the pipe has been emptied, so that a child still writing
            // cannot block while this process waits for it to end.
            int status = 0;
            QCOMPARE(waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status));
            QCOMPARE(WEXITSTATUS(status), 0);
            shown = QString::fromUtf8(text);
        } else {
            shown = box();
        }
        const QString saved = "The file " + path + " could not be saved: ";
        if (target == "refused")
            QCOMPARE(shown, "Permission denied\n" + refusal + '\n' + QString::fromLocal8Bit(std::strerror(EACCES)));
        else if (target == "missing")
            QCOMPARE(shown, "Save failed\n" + saved + QString::fromLocal8Bit(std::strerror(ENOENT)));
        else
            QCOMPARE(shown, "Save failed\n" + saved + "no reader");
    }

    void hdf5FileOpensWithH5dump()
    {
        // In HDF5 mode the writer refuses plain bytes, since they would land in the middle of the
        // library's file. The refusal does not count as a failure of the file: close still
        // succeeds afterwards.
        const QString path = dir.filePath("exp.dream3d");
        {
            FileWriter w(path, false, 1);
            QVERIFY(w.isOpen());
            QVERIFY(w.getHdf5File() >= 0);
            QVERIFY(!w.write(4, "abcd"));
            QVERIFY(w.close());
        }
        // h5dump serves as an independent reader. The option -H prints only the structure, which
        // is enough to show that the file was completed.
        const QString h5dump = QStandardPaths::findExecutable("h5dump");
        if (h5dump.isEmpty())
            QSKIP("h5dump is not installed");
        QProcess p;
        p.start(h5dump, {"-H", path});
        QVERIFY(p.waitForFinished(hangLimitMs));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(p.readAllStandardOutput().contains("HDF5"));

        // A writer that could not create its file must not report success at close either.
        FileWriter bad(dir.filePath("missing/x.dream3d"), false, 1);
        QVERIFY(!bad.isOpen());
        QVERIFY(!bad.close());
    }

    void hdf5GroupsDatasetsAndAttributes()
    {
        const QString path = dir.filePath("objects.h5");
        {
            // The parent 0 stands for the top level of the file: group a, made in it, is found
            // later as /a, and b within it as /a/b.
            FileWriter w(path, false, 1);
            const qint64 a = w.h5createGroup(0, "a");
            const qint64 b = w.h5createGroup(a, "b");
            w.h5add(b, "ints", -1, 0, 7);
            w.h5AttributeAdd(b, "unit", QString::fromUtf8("\u00b5m"));
            w.h5AttributeAdd(b, "dims", 4ul, 3ul, 2ul);
            // The sizes are given as x, y, z, but the file stores them the other way round with a
            // last dimension of 1, so (4, 3, 2) becomes {2, 3, 4, 1}. rowSpace describes one row
            // of 4 values in memory, which is the unit h5writeBuffer takes.
            const qint64 space = w.h5openDataspace(4, 3, 2);
            const qint64 rowSpace = w.h5openDataspace(4, 1, 1);
            const qint64 set = w.h5openDataset(a, "cells", space, H5T_IEEE_F32LE);
            const float first[4] = {1, 2, 3, 4};
            const float last[4] = {5, 6, 7, 8};
            // The two numbers after the width are the row and the layer. The second call writes
            // row 2 of layer 1, whose first value stands at 1 * 12 + 2 * 4 + 0 = 20, so it fills
            // the last four of the 24 places.
            w.h5writeBuffer(set, space, rowSpace, H5T_NATIVE_FLOAT, 4, 0, 0, first);
            w.h5writeBuffer(set, space, rowSpace, H5T_NATIVE_FLOAT, 4, 2, 1, last);
            w.h5closeDataset(set);
            w.h5closeDataspace(rowSpace);
            w.h5closeDataspace(space);
            w.h5closeGroup(b);
            w.h5closeGroup(a);
            QVERIFY(w.close());
        }
        // From here on the file is read with the HDF5 library directly, so that a mistake made
        // alike in writing and reading by our own class could not cancel out.
        const hid_t file = H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
        QVERIFY(file >= 0);

        // Three ints are stored as u64, each taken as an unsigned 32-bit number.
        const hid_t ints = H5Dopen2(file, "/a/b/ints", H5P_DEFAULT);
        const hid_t intsType = H5Dget_type(ints);
        // H5Tequal gives a positive number for equal, 0 for different and a negative one for an
        // error, so a plain test for truth would take an error for equality.
        QVERIFY(H5Tequal(intsType, H5T_STD_U64LE) > 0);
        quint64 values[3] = {};
        H5Dread(ints, H5T_NATIVE_UINT64, H5S_ALL, H5S_ALL, H5P_DEFAULT, values);
        QCOMPARE(values[0], quint64(4294967295u));
        QCOMPARE(values[1], quint64(0));
        QCOMPARE(values[2], quint64(7));
        H5Tclose(intsType);
        H5Dclose(ints);

        // A string is as long as its text in characters, in Latin-1, without a closing zero.
        const hid_t unit = H5Aopen_by_name(file, "/a/b", "unit", H5P_DEFAULT, H5P_DEFAULT);
        const hid_t unitType = H5Aget_type(unit);
        const hid_t unitSpace = H5Aget_space(unit);
        QCOMPARE(H5Tget_class(unitType), H5T_STRING);
        // The micro sign is two bytes in UTF-8 but one in Latin-1, so the text of two characters
        // takes exactly 2 bytes. The type is marked as zero-terminated although there is no room
        // for a zero, which is why the buffer is read with an explicit length of 2.
        QCOMPARE(H5Tget_size(unitType), size_t(2));
        QCOMPARE(H5Tget_strpad(unitType), H5T_STR_NULLTERM);
        QCOMPARE(H5Sget_simple_extent_type(unitSpace), H5S_SCALAR);
        char text[2] = {};
        H5Aread(unit, unitType, text);
        QCOMPARE(QByteArray(text, 2), QByteArray("\xb5m"));
        H5Sclose(unitSpace);
        H5Tclose(unitType);
        H5Aclose(unit);

        const hid_t dims = H5Aopen_by_name(file, "/a/b", "dims", H5P_DEFAULT, H5P_DEFAULT);
        const hid_t dimsType = H5Aget_type(dims);
        QVERIFY(H5Tequal(dimsType, H5T_STD_U64LE) > 0);
        quint64 dimValues[3] = {};
        H5Aread(dims, H5T_NATIVE_UINT64, dimValues);
        QCOMPARE(QVector<quint64>({dimValues[0], dimValues[1], dimValues[2]}), QVector<quint64>({4, 3, 2}));
        H5Tclose(dimsType);
        H5Aclose(dims);

        // Rows land at their layer and row of the {nz, ny, nx, 1} space; the rest stays 0.
        const hid_t cells = H5Dopen2(file, "/a/cells", H5P_DEFAULT);
        const hid_t cellSpace = H5Dget_space(cells);
        hsize_t shape[4] = {};
        QCOMPARE(H5Sget_simple_extent_dims(cellSpace, shape, nullptr), 4);
        QCOMPARE(QVector<hsize_t>({shape[0], shape[1], shape[2], shape[3]}), QVector<hsize_t>({2, 3, 4, 1}));
        float all[24] = {};
        H5Dread(cells, H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, all);
        // The places of the rows that were not written are compared as well, so a row stored at a
        // wrong offset is seen twice: once where it is missing and once where it landed.
        QVector<float> expected(24, 0.0f);
        for (int x = 0; x < 4; ++x) {
            expected[x] = float(x + 1);
            expected[12 + 2 * 4 + x] = float(x + 5);
        }
        QCOMPARE(QVector<float>(all, all + 24), expected);
        H5Sclose(cellSpace);
        H5Dclose(cells);
        H5Fclose(file);
    }

    // The first row runs through the same calls without a fault. It shows that the writer is
    // marked by the fault alone and not by something the other rows have in common with it.
    void hdf5FailuresMarkTheWriter_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<bool>("fails");
        QTest::newRow("nothing fails") << "none" << false;
        QTest::newRow("row beyond the array") << "row beyond" << true;
        QTest::newRow("negative row") << "negative row" << true;
        QTest::newRow("group made twice") << "group twice" << true;
        QTest::newRow("attribute made twice") << "attribute twice" << true;
        QTest::newRow("dataset in no group") << "no group" << true;
        QTest::newRow("disk full under the rows") << "full" << true;
    }

    // Every failing library call counts: the writer says so and its file is not complete.
    void hdf5FailuresMarkTheWriter()
    {
        QFETCH(QString, fault);
        QFETCH(bool, fails);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); // the failures would fill the log
        // Rows wider than the library's buffer go to the file at once, past the limit.
        const int width = fault == "full" ? 40000 : 4;
        std::unique_ptr<FileSizeLimit> limit;
        // The limit is set before the writer opens its file, so that everything the file grows by
        // counts. It is skipped where the limit did not take effect, as the write would then
        // succeed.
        if (fault == "full") {
            limit = std::make_unique<FileSizeLimit>(65536);
            if (!limit->active)
                QSKIP("the file size limit cannot be lowered here");
        }
        FileWriter w(dir.filePath("fault.h5"), false, 1);
        QVERIFY(w.isOpen());
        const qint64 space = w.h5openDataspace(width, 3, 2);
        const qint64 rowSpace = w.h5openDataspace(width, 1, 1);
        const qint64 set = w.h5openDataset(0, "cells", space, H5T_IEEE_F32LE);
        const std::vector<float> row(size_t(width), 1.5f);
        // The array has 3 rows, numbered 0 to 2, so 2 is the last valid one, 3 the first beyond
        // it, and -1 lies before the start.
        int y = 2;
        if (fault == "row beyond")
            y = 3;
        else if (fault == "negative row")
            y = -1;
        QCOMPARE(w.h5writeBuffer(set, space, rowSpace, H5T_NATIVE_FLOAT, width, y, 1, row.data()),
                 fault != "row beyond" && fault != "negative row" && fault != "full");
        // The remaining calls are made even after a failed row. The writer must bear this, and a
        // later success must not wipe out the failure noted before.
        w.h5closeDataset(set);
        w.h5closeDataspace(rowSpace);
        w.h5closeDataspace(space);
        // Attribute and group are each made once in every row without harm; repeating one of them
        // under the same name is the fault of its row.
        w.h5AttributeAdd(0, "unit", QString("um"));
        if (fault == "attribute twice")
            w.h5AttributeAdd(0, "unit", QString("um"));
        w.h5closeGroup(w.h5createGroup(0, "group"));
        if (fault == "group twice")
            QVERIFY(w.h5createGroup(0, "group") < 0);
        if (fault == "no group")
            QVERIFY(w.h5openDataset(-1, "lost", rowSpace, H5T_IEEE_F32LE) < 0);
        // The mark has to be there before close, so that a caller can break off early, and close
        // has to repeat it in its result.
        QCOMPARE(w.hasFailed(), fails);
        QCOMPARE(w.close(), !fails);
        // Lifted only after close, since the library may write the rest of the file there and that
        // too has to meet the limit.
        limit.reset();
    }

    // A folder at the name keeps the writer from opening. What stands there is then not its own
    // work, and discarding must leave it alone with all it contains.
    void discardRemovesOnlyWhatTheWriterWrote_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<bool>("folder");
        QTest::newRow("plain") << 0 << false << false;
        QTest::newRow("gzip") << 0 << true << false;
        QTest::newRow("hdf5") << 1 << false << false;
        QTest::newRow("plain, folder in the way") << 0 << false << true;
        QTest::newRow("hdf5, folder in the way") << 1 << false << true;
    }

    void discardRemovesOnlyWhatTheWriterWrote()
    {
        QFETCH(int, mode);
        QFETCH(bool, compress);
        QFETCH(bool, folder);
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
        // Each row gets a path of its own, made from its name, because the shared folder keeps
        // what earlier rows left behind.
        const QString path = dir.filePath(QString("discard_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
        if (folder)
            QVERIFY(QDir().mkpath(path + "/inside"));
        FileWriter w(path, compress, mode);
        QCOMPARE(w.isOpen(), !folder);
        // The result is not looked at: with the folder in the way there is no file to write to,
        // and discard has to cope with that state too.
        if (mode == 0)
            w.write(3, "abc");
        w.discard();
        // One comparison serves both cases: the folder still has to be there, and a file of the
        // writer's own has to be gone.
        QCOMPARE(QFileInfo::exists(path), folder);
        if (folder)
            QVERIFY(QFileInfo::exists(path + "/inside"));
    }

    void otherModesWriteNothing()
    {
        // The other tests use mode 0 for bytes and mode 1 for HDF5. An unknown mode must neither
        // open anything nor create an empty file at the name.
        FileWriter w(dir.filePath("mode7"), false, 7);
        QVERIFY(!w.isOpen());
        QVERIFY(!w.write(1, "x"));
        QVERIFY(!QFile::exists(dir.filePath("mode7")));
    }

    void overwriteQuestion_data()
    {
        // Each answer has its own number, which callers compare as a plain int. NoButton stands
        // for a box that closed without an answer and must not be taken for a no.
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("code");
        QTest::newRow("yes") << int(QMessageBox::Yes) << 1;
        QTest::newRow("yes to all") << int(QMessageBox::YesToAll) << 2;
        QTest::newRow("no") << int(QMessageBox::No) << 3;
        QTest::newRow("no to all") << int(QMessageBox::NoToAll) << 4;
        QTest::newRow("nobody answers") << int(QMessageBox::NoButton) << 5;
    }

    void overwriteQuestion()
    {
        QFETCH(int, answer);
        QFETCH(int, code);
        TestMessageSink sink;
        // Replacing files is never affirmed without asking.
        KVMessagebox::questionAlwaysYes = true;
        // The answer is laid down in advance, since the question is asked and answered within the
        // one call below. With the flag for automatic consent still set, the row "no" has to give
        // 3, which shows that the flag has no say here.
        sink.answer(QMessageBox::StandardButton(answer));
        QCOMPARE(FileWriter::overwriteFiles("/tmp/run_1.vtk"), code);
        KVMessagebox::questionAlwaysYes = false;
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].kind, MessageSink::Overwrite);
        QCOMPARE(sink.messages[0].title, QString("File Already Exists"));
        QCOMPARE(sink.messages[0].text, QString("Overwrite \n/tmp/run_1.vtk ?"));
        QCOMPARE(sink.messages[0].buttons,
                 QMessageBox::Yes | QMessageBox::YesToAll | QMessageBox::No | QMessageBox::NoToAll);
    }

    void noQuestionOffTheGuiThread()
    {
        // A yes is held ready on purpose: if the question were asked from the worker thread, the
        // code would be that of a yes and not FileWriter::unanswered.
        TestMessageSink sink;
        sink.answer(QMessageBox::Yes);
        int code = 0;
        std::unique_ptr<QThread> worker(QThread::create([&code] { code = FileWriter::overwriteFiles("/tmp/x"); }));
        worker->start();
        // code is read only after the thread has ended, so the two threads do not touch it at the
        // same time. The bound keeps a worker that waits for a box from stopping the test run.
        QVERIFY(worker->wait(hangLimitMs));
        QCOMPARE(code, FileWriter::unanswered);
        // A question that was merely posted to this thread instead of being dropped would appear
        // here.
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }

    // A save replaces the file it names, or the target of a link, as a whole and keeps its mode.
    void saveReplacesTheFile_data()
    {
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("throughLink");
        QTest::newRow("new file") << false << false;
        QTest::newRow("existing file") << true << false;
        QTest::newRow("through a link") << true << true;
    }

    void saveReplacesTheFile()
    {
        QFETCH(bool, existing);
        QFETCH(bool, throughLink);
        QTemporaryDir folder;
        const QString target = folder.filePath("script.kvksc");
        // The mode corresponds to 0640, which differs from what a new file usually gets, so a mode
        // that was not carried over is noticed.
        const QFileDevice::Permissions mode = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
        if (existing) {
            QFile old(target);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // Longer than the new content, so that a file written over without being cut would
            // keep a tail of the old text.
            old.write("old text, longer than the new one");
            old.close();
            QVERIFY(QFile::setPermissions(target, mode));
        }
        const QString named = throughLink ? folder.filePath("link.kvksc") : target;
        if (throughLink)
            QVERIFY(QFile::link(target, named));
        QString reason;
        QVERIFY(FileWriter::save(named, "new", &reason));
        QVERIFY(reason.isEmpty());
        QFile saved(target);
        // Read through the real name, not the link: the new content has to be in the target, while
        // the link itself is still a link.
        QVERIFY(saved.open(QIODevice::ReadOnly));
        QCOMPARE(saved.readAll(), QByteArray("new"));
        QCOMPARE(QFileInfo(named).isSymLink(), throughLink);
        if (existing)
            // The owner's and the others' bits; those of the user running the test follow them.
            QCOMPARE(QFileInfo(target).permissions() & QFileDevice::Permissions(0x7077), mode);
        // A temporary file left beside the target would raise the count. Through a link there are
        // two entries, the target and the link.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::System).size(), throughLink ? 2 : 1);
    }

    void saveBeyondTheFileSizeLimitKeepsTheOldFile()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("colors.xml");
        const QByteArray old = pattern(5000);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(old), qint64(old.size()));
        }
        QString reason;
        // Starts as true, the opposite of what is expected, so that the test sees whether save
        // really sets it. Here the file could be opened and the failure came while writing.
        bool notOpened = true;
        {
            // The old 5000 bytes fit below the limit of 8192, while the new 186,368 do not. The
            // limit lasts only for this block, so it does not affect the rest of the test.
            FileSizeLimit full(8192);
            if (!full.active)
                QSKIP("no file size limit");
            QVERIFY(!FileWriter::save(path, pattern(182 * 1024), &reason, &notOpened));
        }
        QVERIFY(!notOpened);
        QVERIFY2(reason.startsWith("The file " + path + " could not be saved: "), qPrintable(reason));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), old);
        // Hidden files are listed too, so the part that was written before the limit struck must
        // have been cleaned up.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"colors.xml"});
    }

    // Nothing is renamed over what is not a plain file: a folder or a device stays as it is.
    void saveLeavesWhatIsNotAFile()
    {
        QTemporaryDir folder;
        const QString inTheWay = folder.filePath("table.txt");
        QVERIFY(QDir().mkdir(inTheWay));
        QString reason;
        // Starts as false here, since the folder has to be noticed at opening, before any content
        // is written.
        bool notOpened = false;
        QVERIFY(!FileWriter::save(inTheWay, "x", &reason, &notOpened));
        QVERIFY(notOpened);
        QVERIFY(!reason.isEmpty());
        QVERIFY(QFileInfo(inTheWay).isDir());

        // A node like /dev/null, where the test may make one.
        const QString device = folder.filePath("null");
        // Making a device node usually takes root. The numbers 1 and 3 are those of the null
        // device on Linux, so whatever is written to it disappears and the system's own /dev/null
        // stays out of the test.
        if (mknod(QFile::encodeName(device).constData(), S_IFCHR | 0666, makedev(1, 3)) != 0)
            QSKIP("no device node can be made here");
        // Whether the save succeeds is left open; what counts is that the node is still a
        // character device and no plain file was renamed over it. lstat looks at the entry itself.
        FileWriter::save(device, "x", nullptr);
        struct stat status{};
        QCOMPARE(lstat(QFile::encodeName(device).constData(), &status), 0);
        QVERIFY(S_ISCHR(status.st_mode));
    }

    // The kernel's rule for links in shared folders, whatever the machine's own setting.
    void linkRule_data()
    {
        QTest::addColumn<uint>("linkOwner");
        QTest::addColumn<uint>("folderOwner");
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<bool>("followed");
        // The user saving is 1000. A link is refused only when three things hold together: the
        // folder is both sticky and writable by everyone, the link belongs to someone other than
        // the user, and its owner is not the owner of the folder. Each of the other rows breaks
        // one of these conditions.
        const uint user = 1000;
        const uint other = 2000;
        QTest::newRow("own link, shared sticky folder") << user << 0u << 01777u << true;
        QTest::newRow("other's link, shared sticky folder") << other << 0u << 01777u << false;
        QTest::newRow("other's link, sticky folder of a third") << other << 3000u << 01777u << false;
        QTest::newRow("other's link, folder of the link's owner") << other << other << 01777u << true;
        QTest::newRow("other's link, world-writable, not sticky") << other << 0u << 0777u << true;
        QTest::newRow("other's link, sticky, group-writable only") << other << 0u << 01775u << true;
        QTest::newRow("other's link, private folder") << other << 0u << 0755u << true;
        // Root gets no exception: its link in a folder owned by 1000 is refused like that of any
        // other foreign owner.
        QTest::newRow("root's link in a user's shared folder") << 0u << user << 01777u << false;
    }

    void linkRule()
    {
        QFETCH(uint, linkOwner);
        QFETCH(uint, folderOwner);
        QFETCH(uint, folderMode);
        QFETCH(bool, followed);
        // The rule is a function of numbers alone, so it can be checked without making links,
        // without root and without depending on the kernel's setting.
        QCOMPARE(SavingFile::linkFollowed(linkOwner, folderOwner, S_IFDIR | folderMode, 1000), followed);
    }

    // Links planted by another user in a shared sticky folder steer no save, also inside a
    // chain; the user's own links are still followed.
    void plantedLinkSteersNoSave_data()
    {
        // Both lists hold names and targets in turn, so two entries make one link. The targets are
        // relative and are resolved from the shared folder: ../victim leads to the folder beside
        // it.
        QTest::addColumn<QStringList>("planted"); // links owned by another user: name, target
        QTest::addColumn<QStringList>("own");     // links owned by the user
        QTest::addColumn<QString>("saved");       // the name saved to, in the shared folder
        QTest::addColumn<bool>("allowed");
        QTest::newRow("planted link to a file")
            << QStringList{"info.csv", "../victim/precious.txt"} << QStringList() << "info.csv" << false;
        QTest::newRow("planted dangling link")
            << QStringList{"info.csv", "../victim/created.txt"} << QStringList() << "info.csv" << false;
        QTest::newRow("own link to a planted link")
            << QStringList{"relay", "../victim/precious.txt"} << QStringList{"info.csv", "relay"} << "info.csv"
            << false;
        QTest::newRow("own link") << QStringList() << QStringList{"info.csv", "../victim/precious.txt"} << "info.csv"
                                  << true;
    }

    void plantedLinkSteersNoSave()
    {
        QFETCH(QStringList, planted);
        QFETCH(QStringList, own);
        QFETCH(QString, saved);
        QFETCH(bool, allowed);
        // Root is also the user who saves here and the owner of the shared folder. The planted
        // links belong to stranger, who is neither, so the rule for shared folders applies to
        // them.
        if (geteuid() != 0)
            QSKIP("links of another owner can be made only as root");
        QTemporaryDir base;
        const QString shared = base.filePath("shared");
        const QString victim = base.filePath("victim");
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(victim));
        QCOMPARE(chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QVERIFY(writeFile(victim + "/precious.txt", "precious"));
        for (int i = 0; i + 1 < planted.size(); i += 2) {
            const QByteArray link = QFile::encodeName(shared + "/" + planted.at(i));
            QCOMPARE(symlink(QFile::encodeName(planted.at(i + 1)).constData(), link.constData()), 0);
            // lchown changes the owner of the link itself, whereas chown would follow it and give
            // away the victim's file, or fail where the link dangles.
            QCOMPARE(lchown(link.constData(), stranger, stranger), 0);
        }
        for (int i = 0; i + 1 < own.size(); i += 2)
            QVERIFY(QFile::link(own.at(i + 1), shared + "/" + own.at(i)));

        QString reason;
        const bool done = FileWriter::save(shared + "/" + saved, "replaced", &reason);

        QCOMPARE(done, allowed);
        // The content is checked behind the link, where the damage would be done. The listing that
        // follows covers the dangling link, through which a save could create created.txt without
        // touching precious.txt.
        QCOMPARE(contentOf(victim + "/precious.txt"), allowed ? QByteArray("replaced") : QByteArray("precious"));
        QCOMPARE(QDir(victim).entryList(QDir::Files | QDir::Hidden), QStringList{"precious.txt"});
        if (!allowed)
            QVERIFY2(reason.contains("symbolic link") && reason.contains(shared), qPrintable(reason));
    }

    // A pipe nobody reads fails the save at once instead of blocking it for good.
    void saveOntoPipeWithoutReader()
    {
        QTemporaryDir folder;
        const QString fifo = folder.filePath("table.csv");
        QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Runs in a thread of its own, so that a save that blocks can be noticed from here. The
        // path is captured by value, as the thread must not depend on local variables of the test.
        std::future<std::pair<bool, QString>> save = std::async(std::launch::async, [fifo] {
            QString reason;
            const bool done = FileWriter::save(fifo, "x", &reason);
            return std::make_pair(done, reason);
        });
        // Only a hang runs into this bound; a reader then lets the blocked save end.
        if (save.wait_for(std::chrono::minutes(2)) != std::future_status::ready) {
            // Opening the reading end without blocking succeeds at once and releases a save that
            // waits for a reader. The wait after it is needed because the future would otherwise
            // block in its destructor.
            const int reader = open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
            save.wait();
            close(reader);
            QFAIL("the save blocked on a pipe without a reader");
        }
        const auto [done, reason] = save.get();
        QVERIFY(!done);
        QCOMPARE(reason, "The file " + fifo + " could not be saved: no reader");
        // The same is asked of SavingFile directly, because FileWriter::save gives only the full
        // sentence, while the bare cause and the kind of refusal can be read from the object.
        SavingFile file(fifo);
        QVERIFY(!file.open(QIODevice::WriteOnly));
        QCOMPARE(file.cause(), QString("no reader"));
        QVERIFY(!file.permissionRefused());
        struct stat status{};
        QCOMPARE(lstat(QFile::encodeName(fifo).constData(), &status), 0);
        QVERIFY(S_ISFIFO(status.st_mode));
    }

    // A save keeps what the file is: it refuses a file the user may not write, and keeps owner,
    // group, mode and the other names of the file it replaces.
    void saveKeepsWhatTheFileIs_data()
    {
        // Owner, group and mode belong to the file, the folder values to the folder around it.
        // Together they decide whether the user may write the file and whether he could replace it
        // by a rename; the rows are built so that the two answers differ in places.
        QTest::addColumn<bool>("asRoot");  // else as nobody, a member of team
        QTest::addColumn<uint>("owner");
        QTest::addColumn<uint>("group");
        QTest::addColumn<uint>("mode");
        QTest::addColumn<uint>("folderGroup"); // the folder belongs to root
        QTest::addColumn<uint>("folderMode");
        QTest::addColumn<bool>("secondName");
        QTest::addColumn<int>("outcome");
        QTest::newRow("own 0444 file, as root") << true << 0u << 0u << 0444u << 0u << 0755u << false << int(Saved);
        // The folder would let its group nobody rename a new file over this one. The save is
        // refused all the same, because the file itself is closed to writing.
        QTest::newRow("own 0444 file") << false << uint(nobody) << uint(nobody) << 0444u << uint(nobody) << 0775u
                                       << false << int(PermissionRefused);
        QTest::newRow("another user's 0644 file in a group folder")
            << false << uint(stranger) << uint(team) << 0644u << uint(team) << 0775u << false
            << int(PermissionRefused);
        // The member may write the file but does not own it. A new file of his own would belong to
        // nobody, and an ordinary user cannot give files away, so the owner can be kept only by
        // writing into the existing file.
        QTest::newRow("group-shared 0664 file, saved by a member")
            << false << uint(stranger) << uint(team) << 0664u << uint(team) << 0775u << false << int(Saved);
        // In a sticky folder a user cannot rename over a file that belongs to someone else, though
        // he may write it here, since its mode allows everyone to.
        QTest::newRow("another user's 0666 file in a sticky folder")
            << false << uint(stranger) << uint(stranger) << 0666u << 0u << 01777u << false << int(Saved);
        QTest::newRow("a file the user may write but not read")
            << false << uint(stranger) << uint(stranger) << 0622u << 0u << 01777u << false
            << int(PermissionRefused);
        QTest::newRow("a file of two names, as root") << true << 0u << 0u << 0640u << 0u << 0755u << true << int(Saved);
        QTest::newRow("another user's set-group-ID file, as root")
            << true << uint(stranger) << uint(team) << 02750u << 0u << 0755u << false << int(Saved);
    }

    void saveKeepsWhatTheFileIs()
    {
        QFETCH(bool, asRoot);
        QFETCH(uint, owner);
        QFETCH(uint, group);
        QFETCH(uint, mode);
        QFETCH(uint, folderGroup);
        QFETCH(uint, folderMode);
        QFETCH(bool, secondName);
        QFETCH(int, outcome);
        if (geteuid() != 0)
            QSKIP("files of other users can be made only as root");
        QTemporaryDir base;
        QCOMPARE(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        const QString folder = base.filePath("shared");
        QVERIFY(QDir().mkdir(folder));
        const QByteArray encodedFolder = QFile::encodeName(folder);
        // Set while this process is root. The chmod comes separately because mkdir would pass the
        // mode through the umask, which could take away the write permission for the group.
        QCOMPARE(chown(encodedFolder.constData(), 0, folderGroup), 0);
        QCOMPARE(chmod(encodedFolder.constData(), folderMode), 0);
        const QString path = folder + "/table.csv";
        const QByteArray encoded = QFile::encodeName(path);
        const QByteArray old = "the old content of the table";
        QVERIFY(writeFile(path, old));
        QCOMPARE(chown(encoded.constData(), owner, group), 0);
        // Comes after chown, because a change of owner clears the set-group-ID bit of an
        // executable file and 02750 would arrive here as 0750.
        QCOMPARE(chmod(encoded.constData(), mode), 0);
        const QString other = folder + "/other name.csv";
        if (secondName)
            QCOMPARE(link(encoded.constData(), QFile::encodeName(other).constData()), 0);
        // Taken after the second name was made, so that the link count of 2 is part of what has to
        // be kept.
        struct stat before{};
        QCOMPARE(stat(encoded.constData(), &before), 0);

        const QByteArray fresh = "new";
        const SaveOutcome done = asRoot ? saveOutcome(path, fresh) : saveAsNobody(path, fresh);
        // Only a child that could not become the other user, or did not end normally, leads here;
        // a refused save has an outcome of its own and is compared below.
        if (done == ChildFailed)
            QSKIP("no child could become another user here");

        QCOMPARE(int(done), outcome);
        const QByteArray expected = done == Saved ? fresh : old;
        QCOMPARE(contentOf(path), expected);
        if (secondName)
            QCOMPARE(contentOf(other), expected);
        struct stat after{};
        QCOMPARE(stat(encoded.constData(), &after), 0);
        // Also compared after a refused save, which must not have changed the file's owner, group
        // or mode while finding out. st_mode includes the type of the file and the set-group-ID
        // bit.
        QCOMPARE(after.st_uid, before.st_uid);
        QCOMPARE(after.st_gid, before.st_gid);
        QCOMPARE(after.st_mode, before.st_mode);
        QCOMPARE(after.st_nlink, before.st_nlink);
        QCOMPARE(entries(folder), (secondName ? QStringList{"other name.csv", "table.csv"} : QStringList{"table.csv"}));
    }

    // Extended attributes of the replaced file stay with its new content.
    void saveKeepsExtendedAttributes()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("colors.xml");
        const QByteArray encoded = QFile::encodeName(path);
        QVERIFY(writeFile(path, "old"));
        // The value is 5 bytes long without a closing zero. Not every file system stores
        // attributes of this kind, so a failure here says nothing about the save.
        if (setxattr(encoded.constData(), "user.origin", "run 7", 5, 0) != 0)
            QSKIP("no extended attributes here");
        QString reason;
        QVERIFY2(FileWriter::save(path, "new", &reason), qPrintable(reason));
        QCOMPARE(contentOf(path), QByteArray("new"));
        QByteArray value(16, '\0');
        // The buffer is larger than the value, so the length returned decides how much of it is
        // compared: 5 of 16 bytes.
        const ssize_t n = getxattr(encoded.constData(), "user.origin", value.data(), size_t(value.size()));
        QCOMPARE(value.left(int(n)), QByteArray("run 7"));
    }

    // A link of the process's own descriptors (/dev/fd/N, /dev/stdout) is written to that
    // descriptor where it stands: nothing is renamed over the file it has open.
    void saveToDescriptorLink_data()
    {
        QTest::addColumn<bool>("pipe"); // else a file opened for appending
        QTest::addColumn<bool>("throughOwnLink");
        QTest::newRow("pipe") << true << false;
        QTest::newRow("file opened for appending") << false << false;
        QTest::newRow("own link to a file opened for appending") << false << true;
    }

    void saveToDescriptorLink()
    {
        QFETCH(bool, pipe);
        QFETCH(bool, throughOwnLink);
        QTemporaryDir folder;
        const QString log = folder.filePath("log.txt");
        // ends[1] is the descriptor written to in both cases: the writing end of the pipe or the
        // log file. ends[0] is used by the pipe alone.
        int ends[2] = {-1, -1};
        struct stat before{};
        if (pipe) {
            QCOMPARE(::pipe2(ends, O_CLOEXEC), 0);
        } else {
            QVERIFY(writeFile(log, "earlier output\n"));
            // Opened for appending, as a shell does with >>. The new line then lands after the
            // earlier output; a save that truncated or replaced the file would lose that output.
            ends[1] = open(QFile::encodeName(log).constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
            QVERIFY(ends[1] >= 0);
            QCOMPARE(fstat(ends[1], &before), 0);
        }
        // The name leads to the open descriptor N of this very process. The row with a link of
        // one's own adds one step before it, so the special name has to be recognised at the end
        // of a chain as well.
        QString path = "/dev/fd/" + QString::number(ends[1]);
        if (throughOwnLink) {
            QVERIFY(QFile::link(path, folder.filePath("out")));
            path = folder.filePath("out");
        }
        QString reason;
        const bool saved = FileWriter::save(path, "new line\n", &reason);
        // Closed before the checks, whose failure would leave the function. What was written to
        // the pipe stays readable after this end is closed.
        close(ends[1]);
        QVERIFY2(saved, qPrintable(reason));
        if (pipe) {
            QByteArray arrived(64, '\0');
            const ssize_t n = read(ends[0], arrived.data(), size_t(arrived.size()));
            close(ends[0]);
            QCOMPARE(arrived.left(int(n)), QByteArray("new line\n"));
            return;
        }
        QCOMPARE(contentOf(log), QByteArray("earlier output\nnew line\n"));
        struct stat after{};
        QCOMPARE(stat(QFile::encodeName(log).constData(), &after), 0);
        // The same inode number shows that the log file was written to and not replaced: a program
        // that still has it open goes on writing to the file seen at this name.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(entries(folder.path()), (throughOwnLink ? QStringList{"log.txt", "out"} : QStringList{"log.txt"}));
    }

    // Until its commit a save gives its new file no name, where the file system allows it, so
    // that a save ended by force leaves nothing behind.
    void unfinishedSaveHasNoName()
    {
        QTemporaryDir folder;
        // A trial for whether this file system supports files without a name. If it does not, a
        // save has to use a named temporary file and the listing below could not hold.
        const int unnamed = open(QFile::encodeName(folder.path()).constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (unnamed < 0)
            QSKIP("no unnamed files in this folder");
        close(unnamed);
        QVERIFY(writeFile(folder.filePath("a.csv"), "old"));
        SavingFile replacing(folder.filePath("a.csv"));
        SavingFile creating(folder.filePath("b.csv"));
        QVERIFY(replacing.open(QIODevice::WriteOnly) && creating.open(QIODevice::WriteOnly));
        QCOMPARE(replacing.write("new a"), qint64(5));
        QCOMPARE(creating.write("new b"), qint64(5));
        // finish brings the content to the file without giving it its name. Both cases are looked
        // at together: a.csv still stands there as the old file, and b.csv is not to be seen yet.
        QVERIFY(replacing.finish() && creating.finish());
        QCOMPARE(entries(folder.path()), QStringList{"a.csv"});
        QVERIFY(replacing.commit() && creating.commit());
        QCOMPARE(entries(folder.path()), (QStringList{"a.csv", "b.csv"}));
        QCOMPARE(contentOf(folder.filePath("a.csv")), QByteArray("new a"));
        QCOMPARE(contentOf(folder.filePath("b.csv")), QByteArray("new b"));
    }

    // A save given a folder descriptor writes into the folder held, whatever stands at its
    // path by the time it opens; the caller's descriptor may be closed at once.
    void saveIntoHeldFolder()
    {
        QTemporaryDir base;
        const QString held = base.filePath("held");
        const QString elsewhere = base.filePath("elsewhere");
        QVERIFY(QDir().mkpath(held) && QDir().mkpath(elsewhere));
        QVERIFY(writeFile(held + "/a.stl", "old"));
        // O_PATH gives a descriptor that only marks the folder. It cannot be read from, but calls
        // that take a folder descriptor and a name accept it.
        const int folder = open(QFile::encodeName(held).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(folder >= 0);
        SavingFile replacing(folder, "a.stl");
        SavingFile creating(folder, "b.stl");
        // Closed before either object is opened: each has to hold the folder on its own from its
        // construction on, and must not rely on the caller's number, which the system may hand out
        // again.
        QCOMPARE(close(folder), 0);
        // The folder moves away and a link to another folder takes its path. A save that went by
        // the path again would now write into elsewhere; the files have to turn up in moved
        // instead.
        QVERIFY(QDir().rename(held, base.filePath("moved")));
        QVERIFY(QFile::link(elsewhere, held));
        QVERIFY(replacing.open(QIODevice::WriteOnly) && creating.open(QIODevice::WriteOnly));
        QCOMPARE(replacing.write("new a"), qint64(5));
        QCOMPARE(creating.write("new b"), qint64(5));
        QVERIFY2(replacing.commit() && creating.commit(), qPrintable(replacing.reason() + creating.reason()));
        QCOMPARE(entries(base.filePath("moved")), (QStringList{"a.stl", "b.stl"}));
        QCOMPARE(contentOf(base.filePath("moved/a.stl")), QByteArray("new a"));
        QCOMPARE(contentOf(base.filePath("moved/b.stl")), QByteArray("new b"));
        // Neither save may have left anything in the folder that now stands behind the old path.
        QVERIFY(entries(elsewhere).isEmpty());

        // A descriptor that is none fails the save with its reason, and nothing is looked up
        // from the working folder instead.
        SavingFile nowhere(-1, "c.stl");
        QVERIFY(!nowhere.open(QIODevice::WriteOnly));
        QCOMPARE(nowhere.cause(), QString::fromLocal8Bit(std::strerror(EBADF)));
    }

    // A file written in place (here: one of two names) that fails late is put back whole, and
    // the reason says it was put back only when it was.
    void directWritePutsBackTheOldContent_data()
    {
        // failingSync and sizeLimit each choose a way to fail late, and error is the error number
        // the cause has to show, which must be that of the first failure and not of the clean-up
        // after it.
        QTest::addColumn<int>("oldSize");
        QTest::addColumn<int>("newSize");
        QTest::addColumn<int>("failingSync"); // 0: none
        QTest::addColumn<int>("sizeLimit");   // 0: none
        QTest::addColumn<int>("error");
        // The new content is written and synced, then the file is cut from 5000 to 5 bytes and
        // synced again; that second sync fails. By then most of the old content is gone from the
        // file and has to come back from a copy.
        QTest::newRow("shorter, the sync after the cut fails") << 5000 << 5 << 2 << 0 << EIO;
        QTest::newRow("longer, the first sync fails") << 5000 << 9000 << 1 << 0 << EIO;
        QTest::newRow("longer, beyond a size limit") << 5000 << 182 * 1024 << 0 << 8192 << EFBIG;
        // Here the old file itself reaches beyond the limit. Bytes of it past 8192 could not be
        // written back while the limit holds, so they must not have been cut off or overwritten
        // when the save fails.
        QTest::newRow("shorter, old file beyond a size limit") << 20000 << 12000 << 0 << 8192 << EFBIG;
    }

    void directWritePutsBackTheOldContent()
    {
        QFETCH(int, oldSize);
        QFETCH(int, newSize);
        // Hides the global variable of the same name within this function, which is why the
        // assignment further down names it with a leading double colon.
        QFETCH(int, failingSync);
        QFETCH(int, sizeLimit);
        QFETCH(int, error);
        QTemporaryDir folder;
        const QString path = folder.filePath("table.csv");
        const QString other = folder.filePath("other.csv");
        const QByteArray old = pattern(oldSize);
        QVERIFY(writeFile(path, old));
        QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(other).constData()), 0);
        // Made of a single letter, so that any part of the new content left in the file differs
        // from the pattern of the old one.
        QByteArray fresh(newSize, 'n');

        syncCalls = 0;
        ::failingSync = failingSync;
        SavingFile::dataSync = countedSync;
        SaveOutcome done = ChildFailed;
        QString cause;
        {
            // Declared before the file, so it is destroyed after it: what the file still does in
            // its destructor happens under the limit too.
            std::unique_ptr<FileSizeLimit> limit(sizeLimit > 0 ? new FileSizeLimit(rlim_t(sizeLimit)) : nullptr);
            SavingFile file(path);
            if (file.open(QIODevice::WriteOnly) && file.write(fresh) == fresh.size() && file.commit())
                done = Saved;
            else
                done = OtherwiseRefused;
            cause = file.cause();
            QVERIFY(file.reason().startsWith("The file " + path + " could not be saved: "));
            QVERIFY(!limit || limit->active);
        }
        SavingFile::dataSync = fdatasync;

        QCOMPARE(int(done), int(OtherwiseRefused));
        QCOMPARE(cause, QString::fromLocal8Bit(strerror(error)));
        // Both names are read, as they have to go on showing one file with its old content whole.
        QCOMPARE(contentOf(path), old);
        QCOMPARE(contentOf(other), old);
        QCOMPARE(entries(folder.path()), (QStringList{"other.csv", "table.csv"}));
    }

    // Rows of an export reach the file gathered, not one system call each; a failure of a
    // gathered write (here a size limit) fails the save with its reason and keeps the old file.
    void smallWritesAreGathered_data()
    {
        // A row of content has 1600 bytes: 1000 of them make 1.6 million bytes and 6000 make 9.6
        // million.
        QTest::addColumn<bool>("secondName");
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("sizeLimit"); // 0: none
        QTest::newRow("beside") << false << 1000 << 0;
        // More than a file written in place keeps in memory until commit.
        QTest::newRow("in place") << true << 6000 << 0;
        QTest::newRow("beside, beyond a size limit") << false << 1000 << 100000;
    }

    void smallWritesAreGathered()
    {
        QFETCH(bool, secondName);
        QFETCH(int, rows);
        QFETCH(int, sizeLimit);
        QTemporaryDir folder;
        const QString path = folder.filePath("run_1.vtk");
        const QByteArray old = pattern(5000);
        QVERIFY(writeFile(path, old));
        if (secondName)
            QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(folder.filePath("b")).constData()), 0);
        const QByteArray row = pattern(1600);
        // Taken before the file is made and subtracted at the end, so only the writes of this save
        // count. A negative value means that the system does not tell.
        const qint64 before = writeCalls();
        if (before < 0)
            QSKIP("the system does not count write calls here");
        int taken = 0;
        bool saved = false;
        QString reason;
        {
            std::unique_ptr<FileSizeLimit> limit(sizeLimit > 0 ? new FileSizeLimit(rlim_t(sizeLimit)) : nullptr);
            if (limit && !limit->active)
                QSKIP("no file size limit");
            SavingFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Stops at the first row that is not taken whole, so that taken says how early a
            // failure was noticed.
            while (taken < rows && file.write(row) == row.size())
                ++taken;
            saved = file.commit();
            reason = file.reason();
        }
        // Counted after the file object is gone, so that writes made while cleaning up are
        // included.
        const qint64 calls = writeCalls() - before;
        // Nothing fails at the first row past the limit, since rows are gathered: with 64 KiB at a
        // time the second buffer, full at 131,072 bytes, is the first to cross 100,000. That is
        // around row 82, below the bound of 2 * 100000 / 1600 = 125.
        if (sizeLimit > 0) {
            QVERIFY(!saved);
            // Refused at the first gathered write beyond the limit, not only at commit.
            QVERIFY2(taken < 2 * sizeLimit / row.size(), qPrintable(QString::number(taken)));
            QCOMPARE(reason, "The file " + path + " could not be saved: " + QString::fromLocal8Bit(strerror(EFBIG)));
            QCOMPARE(contentOf(path), old);
        } else {
            QVERIFY2(saved, qPrintable(reason));
            QCOMPARE(taken, rows);
            // For the file written beside, 1.6 million bytes make about 25 writes of 64 KiB, far
            // below the bound of 100. A file written in place needs further writes to bring its
            // content over at commit, which its bound of 600 leaves room for.
            QCOMPARE(contentOf(path), row.repeated(rows));
            // A call per gathered 64 KiB and a few more, where each row alone made one.
            QVERIFY2(calls < rows / 10, qPrintable(QString::number(calls)));
        }
        if (secondName)
            QCOMPARE(contentOf(folder.filePath("b")), contentOf(path));
        QCOMPARE(entries(folder.path()), (secondName ? QStringList{"b", "run_1.vtk"} : QStringList{"run_1.vtk"}));
    }

    // Whatever the sizes of the writes, the file gets whole 64 KiB buffers, each starting where
    // the one before ended (a write that does not fit goes on in the next), and the bytes stay
    // exact at and around every buffer's end.
    void writesGoOutInWholeBuffers_data()
    {
        QTest::addColumn<int>("total");
        QTest::addColumn<QList<int>>("pieces"); // repeated until total, the last cut short
        QTest::addColumn<int>("calls");
        // Written out rather than taken from the class, because the numbers of calls in the rows
        // are worked out from it. A change of the buffer size in SavingFile therefore has to be
        // followed here.
        const int buffer = 65536;
        QTest::newRow("1-byte writes") << 3 * buffer + 1 << QList<int>{1} << 4;
        // 9,600,000 bytes are 146 whole buffers and a rest, which makes 147 calls; 4,000,000 bytes
        // in the next row are 61 and a rest, which makes 62.
        QTest::newRow("1,600-byte rows") << 6000 * 1600 << QList<int>{1600} << 147;
        QTest::newRow("40,000-byte rows") << 100 * 40000 << QList<int>{40000} << 62;
        QTest::newRow("two buffers exactly") << 2 * buffer << QList<int>{1000} << 2;
        // One byte less than two buffers still takes two calls, the second at commit with 65,535
        // bytes; one byte more takes a third call for that byte alone.
        QTest::newRow("two buffers less a byte") << 2 * buffer - 1 << QList<int>{1000} << 2;
        QTest::newRow("two buffers and a byte") << 2 * buffer + 1 << QList<int>{1000} << 3;
        // The buffer filled and written, two whole buffers straight through, the rest at the end.
        QTest::newRow("large write after a partly full buffer") << 202000 << QList<int>{1000, 200000, 1000} << 3;
        // Whole buffers that arrive while nothing is waiting go out in a single call of 196,608
        // bytes. With one byte more, that byte stays behind and goes out at commit.
        QTest::newRow("whole buffers at once") << 3 * buffer << QList<int>{3 * buffer} << 1;
        QTest::newRow("whole buffers and a byte") << 3 * buffer + 1 << QList<int>{3 * buffer + 1} << 2;
        // Every write leaves one more byte waiting than the one before: after the first it is 1,
        // after the twentieth 20. Each of the twenty causes one call, and the 20 bytes left over
        // cause the last.
        QTest::newRow("a byte more than a buffer, again and again") << 20 * (buffer + 1) << QList<int>{buffer + 1}
                                                                   << 21;
    }

    void writesGoOutInWholeBuffers()
    {
        QFETCH(int, total);
        QFETCH(QList<int>, pieces);
        QFETCH(int, calls);
        QTemporaryDir folder;
        const QString path = folder.filePath("run_1.vtk");
        const QByteArray content = pattern(total);
        const qint64 before = writeCalls();
        if (before < 0)
            QSKIP("the system does not count write calls here");
        {
            SavingFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Goes round the list of sizes until total is reached and shortens the last piece. For
            // 1000, 200000, 1000 and a total of 202000 the loop runs exactly three times.
            for (int at = 0, i = 0; at < total; ++i) {
                const int n = qMin(pieces.at(i % pieces.size()), total - at);
                QCOMPARE(file.write(content.constData() + at, n), qint64(n));
                at += n;
            }
            QVERIFY2(file.commit(), qPrintable(file.reason()));
        }
        // An exact count, so neither opening nor commit may make a write call that carries no
        // content. The object has ended before the count is taken.
        QCOMPARE(writeCalls() - before, qint64(calls));
        QCOMPARE(contentOf(path), content);
    }

    // A file written in place keeps its new content in the temporary folder until commit; a
    // failure there names that folder.
    void directWriteNamesTheTemporaryFolder()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("table.csv");
        QVERIFY(writeFile(path, "old"));
        QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(folder.filePath("b")).constData()), 0);
        // An unset variable gives a null array, unlike one that is set but empty. The two are told
        // apart further down, so that an unset variable is unset again instead of being left
        // empty.
        const QByteArray previous = qgetenv("TMPDIR");
        const QString missing = folder.filePath("missing");
        qputenv("TMPDIR", QFile::encodeName(missing));
        // Opened while the variable points to a folder that does not exist. Opening still
        // succeeds, since the temporary file is needed only once the content outgrows the memory
        // kept for it; 9 MiB are enough for that.
        SavingFile file(path);
        const bool opened = file.open(QIODevice::WriteOnly);
        // More than is kept in memory.
        const bool written = file.write(QByteArray(9 << 20, 'n')) > 0;
        qputenv("TMPDIR", previous);
        if (previous.isNull())
            qunsetenv("TMPDIR");
        // Checked only after the environment is as it was, because a failed check leaves the
        // function and would pass the wrong folder on to later tests.
        QVERIFY(opened);
        QVERIFY(!written);
        QCOMPARE(file.cause(), QString::fromLocal8Bit(strerror(ENOENT)) + " in the temporary folder " + missing);
        // A write that failed cannot be made good by the commit, which has to refuse and leave the
        // old file as it is.
        QVERIFY(!file.commit());
        QCOMPARE(contentOf(path), QByteArray("old"));
    }

    // A socket takes no bytes from a save and says what it is, and a pipe without a reader is no
    // refusal of permission.
    void saveOntoSocket()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("table.csv");
        const int listening = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        QVERIFY(listening >= 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(path);
        // Strictly less, so that at least one of the zeroed bytes remains behind the path as its
        // end. The path of a socket address has a small fixed size, which a long temporary folder
        // could exceed.
        QVERIFY(size_t(encoded.size()) < sizeof(address.sun_path));
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        // Binding creates the socket's entry at the path. It stays there after the descriptor is
        // closed, so it can still be examined at the end of the test.
        QCOMPARE(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        SavingFile file(path);
        QVERIFY(!file.open(QIODevice::WriteOnly));
        close(listening);
        QCOMPARE(file.cause(), QString("it is a socket"));
        QCOMPARE(file.reason(), "The file " + path + " could not be saved: it is a socket");
        // Neither a socket nor a pipe without a reader is a matter of rights, so the user must not
        // be told that he lacks permission.
        QVERIFY(!file.permissionRefused());
        struct stat status{};
        QCOMPARE(lstat(encoded.constData(), &status), 0);
        QVERIFY(S_ISSOCK(status.st_mode));
    }

    // What a library writes by name is the new content, also where the file is written in
    // place (here: one of two names); a finished save puts nothing in place before its commit.
    void contentWrittenByName_data()
    {
        QTest::addColumn<bool>("secondName");
        QTest::addColumn<bool>("hdf5");
        QTest::newRow("new file beside") << false << false;
        QTest::newRow("in place") << true << false;
        QTest::newRow("HDF5 file beside") << false << true;
        QTest::newRow("HDF5 file in place") << true << true;
    }

    void contentWrittenByName()
    {
        QFETCH(bool, secondName);
        QFETCH(bool, hdf5);
        QTemporaryDir folder;
        const QString path = folder.filePath("a.dream3d");
        const QByteArray old = "the old content";
        QVERIFY(writeFile(path, old));
        // Sets a mode that a newly created file would hardly get by chance, so that the last check
        // shows whether it was carried over to content written by a library.
        QCOMPARE(chmod(QFile::encodeName(path).constData(), 0640), 0);
        if (secondName)
            QCOMPARE(link(QFile::encodeName(path).constData(), QFile::encodeName(folder.filePath("b")).constData()), 0);
        SavingFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Gives a name under which a library that opens files by itself can write the new content.
        // It has to be usable with truncation, and in both cases it leads to something other than
        // the file to be replaced.
        const QString byName = file.pathForWriting();
        QVERIFY(!byName.isEmpty());
        if (hdf5) {
            const hid_t written = H5Fcreate(QFile::encodeName(byName).constData(), H5F_ACC_TRUNC, H5P_DEFAULT,
                                            H5P_DEFAULT);
            QVERIFY(written >= 0);
            const hid_t group = H5Gcreate2(written, "DataContainers", H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT);
            QVERIFY(group >= 0);
            H5Gclose(group);
            // The library has to have closed its file before finish is called, as part of the
            // content may be written only then. Ids left open could keep the file open as well, so
            // the group is closed first.
            QVERIFY(H5Fclose(written) >= 0);
        } else {
            QFile writer(byName);
            QVERIFY(writer.open(QIODevice::ReadWrite | QIODevice::Truncate));
            QCOMPARE(writer.write("by name"), qint64(7));
        }
        // Splits a save in two: after finish the content is complete, but the name still shows the
        // old one, also where the file will be written in place. Only commit changes what others
        // see.
        QVERIFY(file.finish());
        QCOMPARE(contentOf(path), old);
        QVERIFY(file.commit());
        QVERIFY(file.cause().isEmpty());
        if (hdf5) {
            const hid_t saved = H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
            QVERIFY(saved >= 0);
            // H5Lexists gives a negative number on failure, so only a positive one counts as
            // found. The file is closed before the check, which would otherwise leave it open on
            // failure.
            const htri_t found = H5Lexists(saved, "DataContainers", H5P_DEFAULT);
            H5Fclose(saved);
            QVERIFY(found > 0);
        } else {
            QCOMPARE(contentOf(path), QByteArray("by name"));
        }
        if (secondName)
            QCOMPARE(contentOf(folder.filePath("b")), contentOf(path));
        // The mask leaves out the hex digit for the user running the test, which depends on who
        // that is. Of mode 0640 the digits for the owner and the group remain, 0x6000 and 0x0040.
        QCOMPARE(QFileInfo(path).permissions() & QFileDevice::Permissions(0x7077),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup);
    }

    // Where the folder takes no new file the file itself is written: one that cannot take
    // the new content keeps the old; one that can takes it whole.
    void directWriteKeepsTheOldContent()
    {
        QTemporaryDir base;
        QCOMPARE(chmod(QFile::encodeName(base.path()).constData(), 0755), 0);
        const QString folder = base.filePath("locked");
        QVERIFY(QDir().mkpath(folder));
        const QString path = folder + "/table.csv";
        const QByteArray old = pattern(5000);
        QVERIFY(writeFile(path, old));
        // Everyone may write the file, but the folder takes no new entries, not even from its
        // owner. Writing beside it and renaming is thus impossible, and the file itself is the
        // only way.
        QCOMPARE(chmod(QFile::encodeName(path).constData(), 0666), 0);
        QCOMPARE(chmod(QFile::encodeName(folder).constData(), 0555), 0);

        // The limit and the other user belong to a child, so that this process keeps neither.
        const pid_t child = fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Root would not be held back by the folder's mode, so the child takes on another
            // effective user; the group goes first, while it still may. A test that does not run
            // as root keeps its own user.
            if (geteuid() == 0 && (setegid(65534) != 0 || seteuid(65534) != 0))
                _exit(10);
            // Checks with the effective IDs, where plain access would ask for the real user, who
            // may still be root. If the folder can be written in spite of its mode, the case
            // cannot be tested, and 10 tells the parent to skip.
            if (faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) == 0)
                _exit(10);
            // Going beyond the limit normally ends the process with this signal. Ignored, it lets
            // the write return with EFBIG, so that the save can handle the error.
            std::signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            // Only the soft limit is lowered. The hard one stays as it was, which is what allows a
            // process without root's rights to raise the soft limit again below.
            const rlimit previous = limit;
            limit.rlim_cur = 8192;
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                _exit(10);
            // Each check ends with its own code, so the number in the parent's failed comparison
            // tells which one broke: 1 for a save that should have failed, 2 for its reason, 3 for
            // lost old content, 4 for the short save.
            QString reason;
            if (FileWriter::save(path, pattern(182 * 1024), &reason))
                _exit(1);
            if (!reason.startsWith("The file " + path + " could not be saved: "))
                _exit(2);
            if (contentOf(path) != old)
                _exit(3);
            // With the former limit back, the same locked folder must still allow a save that
            // fits. The refusal before was thus due to the size and not to the folder.
            setrlimit(RLIMIT_FSIZE, &previous);
            if (!FileWriter::save(path, "short", &reason) || contentOf(path) != "short")
                _exit(4);
            _exit(0);
        }
        int status = 0;
        QCOMPARE(waitpid(child, &status, 0), child);
        QVERIFY(WIFEXITED(status));
        if (WEXITSTATUS(status) == 10)
            QSKIP("no folder that takes no new file, or no file size limit, here");
        QCOMPARE(WEXITSTATUS(status), 0);
        // The listing is taken in the parent and includes hidden files, so neither of the two
        // saves may have left anything beside the file.
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList{"table.csv"});
    }
};

// Runs without a graphical application: the boxes in these tests are caught by TestMessageSink and
// need no display. The include after it brings in the code that moc generates, which a class with
// Q_OBJECT declared in a source file needs.
QTEST_GUILESS_MAIN(TestFileWriter)
#include "tst_filewriter.moc"
