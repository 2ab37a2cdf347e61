#include "cache.h"
#include "cacheelement.h"
#include "filemanager.h"
#include "filereader.h"
#include "fixtures.h"
#include "helddataset.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {
void writeGzip(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb");
    QVERIFY(gz);
    QCOMPARE(gzwrite(gz, bytes.constData(), static_cast<unsigned>(bytes.size())), bytes.size());
    QCOMPARE(gzclose(gz), Z_OK);
}

void setModified(const QString& path, qint64 secs)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs), QFileDevice::FileModificationTime));
}

QByteArray readThrough(const QString& path)
{
    FileReader r(path, true, true);
    QByteArray out(1 << 20, '\0');
    const qint64 n = r.fill(out.size(), reinterpret_cast<uchar*>(out.data()));
    out.truncate(int(n));
    return out;
}
} // namespace

class TestTempFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir data;
    QTemporaryDir temp;

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void init()
    {
        Cache::setTempDir(temp.path());
        Cache::setUncompress(134217728);
        FileManager::clearTempFiles();
    }

    void compressedVtkIsCopiedOnceUntilItChanges()
    {
        TestProgressSink progress;
        const QString source = data.filePath("run/run_0.vtk.gz");
        writeGzip(source, "# vtk DataFile Version 3.0\nfirst\n");
        setModified(source, 1600000000);

        FileReader first(source, true, true);
        QVERIFY(!first.isCompressed());
        const QString copy = first.getName();
        QVERIFY(copy.startsWith(temp.path() + "/kestran_temp/"));
        QVERIFY(copy.endsWith("/run_0.vtk.gz"));
        QCOMPARE(readThrough(source), QByteArray("# vtk DataFile Version 3.0\nfirst\n"));
        QCOMPARE(progress.count("add Uncompressing file " + source + " to temporary folder " + temp.path()), 1);
        QCOMPARE(progress.events().last(), QString("remove"));
        QCOMPARE(FileManager::tempFiles.size(), 1);

        // A newer source is decompressed again into the same path.
        writeGzip(source, "# vtk DataFile Version 3.0\nsecond\n");
        setModified(source, 1600000001);
        QCOMPARE(readThrough(source), QByteArray("# vtk DataFile Version 3.0\nsecond\n"));
        QCOMPARE(progress.count("add "), 2);
        QCOMPARE(FileManager::addTempFile(source), copy);
        QCOMPARE(progress.count("add "), 2);
        QCOMPARE(FileManager::tempFiles.size(), 1);
    }

    void seriesMembersAreCopiedWhenFirstRead()
    {
        const QString folder = data.filePath("series");
        QDir().mkpath(folder);
        for (int k = 0; k < 3; ++k) {
            const QByteArray step = Fixtures::vtkFile(3, 2, 2, float(k), true, true,
                                                      {{"phi", "float", Fixtures::stepValues(12, k)}});
            QVERIFY(Fixtures::writeFile(folder + QStringLiteral("/run_%1.vtk.gz").arg(k), Fixtures::gzip(step)));
        }
        HeldDataset ds(folder + "/run_0.vtk.gz");
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), 3);
        QCOMPARE(FileManager::tempFiles.size(), 1);
        CacheElement* e = Cache::getElement(ds.get(), 2);
        QVERIFY(e);
        QCOMPARE(e->getValue(2, 1, 1), Fixtures::stepValues(12, 2).last());
        e->release();
        QCOMPARE(FileManager::tempFiles.size(), 2);
        QVERIFY(FileManager::tempFiles.last().path.endsWith("/run_2.vtk.gz"));
    }

    void equalNamesInTwoFoldersGetTwoCopies()
    {
        const QString a = data.filePath("a/run_0.vtk.gz");
        const QString b = data.filePath("b/run_0.vtk.gz");
        writeGzip(a, "from a\n");
        writeGzip(b, "from b\n");
        setModified(a, 1600000000);
        setModified(b, 1600000000);
        const QString copyA = FileManager::addTempFile(a);
        const QString copyB = FileManager::addTempFile(b);
        QVERIFY(!copyA.isEmpty());
        QVERIFY(copyA != copyB);
        QCOMPARE(readThrough(a), QByteArray("from a\n"));
        QCOMPARE(readThrough(b), QByteArray("from b\n"));
    }

    void sizeLimitDecidesForOtherFiles()
    {
        const QString source = data.filePath("n/run.phas");
        const QByteArray bytes(300000, 'x');
        writeGzip(source, bytes);
        {
            FileReader onTheFly(source, true, true);
            QVERIFY(onTheFly.isCompressed());
            QCOMPARE(onTheFly.getName(), source);
        }
        Cache::setUncompress(100);
        FileReader copied(source, true, true);
        QVERIFY(!copied.isCompressed());
        QVERIFY(copied.getName() != source);
        QCOMPARE(readThrough(source), bytes);
    }

    void truncatedSourceIsCopiedAsFarAsItGoes()
    {
        QByteArray text;
        for (int i = 0; i < 20000; ++i)
            text += QByteArray::number(i) + ' ';
        const QString whole = data.filePath("t/whole.gz");
        writeGzip(whole, text);
        QFile f(whole);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray packed = f.readAll();
        const QString source = data.filePath("t/run_0.vtk.gz");
        QFile cut(source);
        QVERIFY(cut.open(QIODevice::WriteOnly));
        cut.write(packed.left(packed.size() / 2));
        cut.close();

        const QByteArray got = readThrough(source);
        QVERIFY(got.size() > 1000 && got.size() < text.size());
        QCOMPARE(got, text.left(got.size()));
        QCOMPARE(FileManager::tempFiles.size(), 1);
    }

    void clearingRemovesCopiesAndLeftovers()
    {
        const QString source = data.filePath("c/run_1.vtk.gz");
        writeGzip(source, "x\n");
        const QString copy = FileManager::addTempFile(source);
        QVERIFY(QFile::exists(copy));
        QFile leftover(temp.path() + "/kestran_temp/old/.hidden");
        QVERIFY(QDir().mkpath(temp.path() + "/kestran_temp/old"));
        QVERIFY(leftover.open(QIODevice::WriteOnly));
        leftover.close();
        FileManager::clearTempFiles();
        QVERIFY(!QFileInfo::exists(temp.path() + "/kestran_temp"));
        QVERIFY(FileManager::tempFiles.isEmpty());
    }

    void clearingNeverFollowsLinks()
    {
        QTemporaryDir outside;
        QFile precious(outside.filePath("precious.txt"));
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.write("keep");
        precious.close();

        // A link inside our folder is removed as a link; its target stays.
        QVERIFY(QDir().mkpath(temp.path() + "/kestran_temp"));
        QVERIFY(QFile::link(outside.path(), temp.path() + "/kestran_temp/link"));
        FileManager::clearTempFiles();
        QVERIFY(QFile::exists(outside.filePath("precious.txt")));
        QVERIFY(!QFileInfo::exists(temp.path() + "/kestran_temp"));

        // A link planted in place of our folder is refused: it survives, and so does its target.
        QVERIFY(QFile::link(outside.path(), temp.path() + "/kestran_temp"));
        const QString source = data.filePath("l/run_0.vtk.gz");
        writeGzip(source, "inflated on the fly\n");
        QCOMPARE(FileManager::addTempFile(source), QString());
        FileReader r(source, true, true);
        QVERIFY(r.isCompressed());
        QCOMPARE(readThrough(source), QByteArray("inflated on the fly\n"));
        FileManager::clearTempFiles();
        QVERIFY(QFileInfo(temp.path() + "/kestran_temp").isSymLink());
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList{"precious.txt"});
        QFile::remove(temp.path() + "/kestran_temp");
    }

    void folderIsPrivate()
    {
        const QString source = data.filePath("p/run_0.vtk.gz");
        writeGzip(source, "x\n");
        QVERIFY(!FileManager::addTempFile(source).isEmpty());
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(temp.path() + "/kestran_temp").constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }

    void unusableFolderFallsBackToInflating()
    {
        TestMessageSink sink;
        QFile blocker(temp.filePath("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        Cache::setTempDir(blocker.fileName());
        const QString source = data.filePath("u/run_0.vtk.gz");
        writeGzip(source, "still readable\n");
        QCOMPARE(readThrough(source), QByteArray("still readable\n"));
        QVERIFY(FileManager::tempFiles.isEmpty());
    }

    void emptyFolderSettingNeverMeansRoot()
    {
        Cache::setTempDir(QString());
        QVERIFY(FileManager::tempFolder() != "/kestran_temp");
        QVERIFY(FileManager::tempFolder().endsWith("/kestran_temp"));
        QCOMPARE(FileManager::tempFolder(), Cache::defaultTempDir() + "/kestran_temp");
    }

    void folderOfAnotherUserIsNeitherUsedNorCleared()
    {
        if (::geteuid() != 0)
            QSKIP("needs root to make a folder as another user");
        // A shared temporary folder, as /tmp is: anyone may add to it, nobody may remove others' entries.
        QTemporaryDir shared;
        QVERIFY(::chmod(QFile::encodeName(shared.path()).constData(), 01777) == 0);
        Cache::setTempDir(shared.path());
        const uid_t other = 65534;
        const QString theirs = shared.path() + "/kestran_temp";
        QVERIFY(QDir().mkdir(theirs));
        QFile planted(theirs + "/their-file.txt");
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write("theirs");
        planted.close();
        QVERIFY(::chown(QFile::encodeName(planted.fileName()).constData(), other, other) == 0);
        QVERIFY(::chown(QFile::encodeName(theirs).constData(), other, other) == 0);

        // Which folder is used is said once on standard error.
        QTemporaryFile said;
        QVERIFY(said.open());
        std::fflush(stderr);
        const int savedError = ::dup(2);
        ::dup2(said.handle(), 2);
        const QString own = FileManager::tempFolder();
        const QString again = FileManager::tempFolder();
        std::fflush(stderr);
        ::dup2(savedError, 2);
        ::close(savedError);
        QCOMPARE(own, theirs + QStringLiteral("_%1").arg(::geteuid()));
        QCOMPARE(again, own);
        said.seek(0);
        const QByteArray message = said.readAll();
        QCOMPARE(message.count(QFile::encodeName(own)), 1);

        FileManager::clearTempFiles();
        QVERIFY(QFile::exists(planted.fileName()));
        const QString source = data.filePath("o/run_0.vtk.gz");
        writeGzip(source, "mine\n");
        const QString copy = FileManager::addTempFile(source);
        QVERIFY2(copy.startsWith(own + "/"), qPrintable(copy));
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(own).constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0700);
        FileManager::clearTempFiles();
        QVERIFY(!QFileInfo::exists(own));
        QCOMPARE(QDir(theirs).entryList(QDir::Files), QStringList{"their-file.txt"});
    }

    void ownFolderOpenToOthersIsClosed()
    {
        // A folder of ours that an older run or the user left open to others.
        QVERIFY(QDir().mkpath(temp.path() + "/kestran_temp"));
        QVERIFY(::chmod(QFile::encodeName(temp.path() + "/kestran_temp").constData(), 0777) == 0);
        const QString source = data.filePath("m/run_0.vtk.gz");
        writeGzip(source, "x\n");
        QVERIFY(!FileManager::addTempFile(source).isEmpty());
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(temp.path() + "/kestran_temp").constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 07777), 0700);
    }

    void linksDeeperInTheFolderAreRemovedAsLinks()
    {
        QTemporaryDir outside;
        QVERIFY(QDir().mkpath(outside.filePath("inner")));
        QFile precious(outside.filePath("inner/precious.txt"));
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.close();
        const QString folder = temp.path() + "/kestran_temp/key/deeper";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(outside.path(), folder + "/to-folder"));
        QVERIFY(QFile::link(precious.fileName(), temp.path() + "/kestran_temp/key/to-file"));
        FileManager::clearTempFiles();
        QVERIFY(!QFileInfo::exists(temp.path() + "/kestran_temp"));
        QVERIFY(QFile::exists(precious.fileName()));
    }

    void copyEndsWhereTheGridEnds_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QByteArray>("tail");

        // Some 8 MiB that a tiny grid never reads, packed into a few kilobytes.
        QTest::newRow("binary, zero bytes after the values") << true << QByteArray(8 << 20, '\0');
        QTest::newRow("ascii, numbers after the values") << false << QByteArray(8 << 20, '7').replace(1, 1, " ");
        QTest::newRow("binary, a second block, then blanks") << true << QByteArray(8 << 20, ' ');
    }

    void copyEndsWhereTheGridEnds()
    {
        QFETCH(bool, binary);
        QFETCH(QByteArray, tail);

        QVector<Fixtures::VtkBlock> blocks{{"phi", "float", Fixtures::stepValues(16, 0)}};
        if (QByteArray(QTest::currentDataTag()).contains("second block"))
            blocks.append({"psi", "float", Fixtures::stepValues(16, 1)});
        const QByteArray member = Fixtures::vtkFile(4, 4, 1, 0.f, binary, true, blocks);
        const QString source = data.filePath(QStringLiteral("g%1/run_0.vtk.gz").arg(QTest::currentDataTag()));
        QVERIFY(Fixtures::writeFile(source, Fixtures::gzip(member + tail)));

        const QString copy = FileManager::addTempFile(source);
        QVERIFY(!copy.isEmpty());
        // What the grid needs, a header's worth of looking for another block, one chunk of slack.
        QVERIFY2(QFileInfo(copy).size() < member.size() + (2 << 20), qPrintable(QString::number(QFileInfo(copy).size())));
        QFile copied(copy);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.read(member.size()), member);

        HeldDataset ds(source, blocks.size() - 1);
        QVERIFY(ds);
        CacheElement* e = Cache::getElement(ds.get(), 0);
        QVERIFY(e);
        QCOMPARE(e->getValue(3, 3, 0), blocks.last().values.last());
        e->release();
    }

    void cleanupTestCase() { FileManager::clearTempFiles(); }
};

QTEST_GUILESS_MAIN(TestTempFiles)
#include "tst_tempfiles.moc"
