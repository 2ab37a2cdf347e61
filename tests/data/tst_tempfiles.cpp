/*
 * Checks how gzip-compressed data files are decompressed into copies in a temporary folder, and
 * when they are inflated while being read instead. A test writes sources under one folder, points
 * the cache settings at another, then opens the sources through FileReader, HeldDataset or
 * FileManager::addTempFile() and looks at the bytes read, the files on disk, the progress events
 * and the messages. Settings, the list of copies and the budget are state of the whole process, so
 * init() puts them back before each test and data row. Some tests also plant links, foreign
 * folders or wrong permissions to fix which paths clearing may touch.
 */
#include "cache.h"
#include "cacheelement.h"
#include "filemanager.h"
#include "filereader.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "helddataset.h"
#include "tempcopybudget.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {
// The checks in here return from this helper alone: after a failure the test is marked failed, but
// its caller goes on with whatever file is there.
void writeGzip(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb");
    QVERIFY(gz);
    QCOMPARE(gzwrite(gz, bytes.constData(), static_cast<unsigned>(bytes.size())), bytes.size());
    // Closing writes out the last compressed data and the trailer, so a full disk may show only
    // here.
    QCOMPARE(gzclose(gz), Z_OK);
}

// Gives a source a known time in whole seconds, so that a test decides whether it looks changed
// instead of depending on how fast it runs.
void setModified(const QString& path, qint64 secs)
{
    QFile f(path);
    // ReadWrite opens without truncating, so the contents stay; setFileTime() needs an open file.
    QVERIFY(f.open(QIODevice::ReadWrite));
    QVERIFY(f.setFileTime(QDateTime::fromSecsSinceEpoch(secs), QFileDevice::FileModificationTime));
}

// Reads at most 1 MiB, so larger contents come back cut. The reader is closed on return and no
// longer holds a copy that it used.
QByteArray readThrough(const QString& path)
{
    FileReader r(path, true, true);
    QByteArray out(1 << 20, '\0');
    const qint64 n = r.fill(out.size(), reinterpret_cast<uchar*>(out.data()));
    out.truncate(int(n));
    return out;
}

// File names of the copies in the temporary folder, sorted.
QStringList copiesOnDisk()
{
    QStringList names;
    // Hidden files are listed too, so that a partial copy under a dotted name would be noticed.
    // Copies lie in subfolders, and since only names are kept, two sources of equal name would
    // give two equal entries.
    QDirIterator it(FileManager::tempFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        names.append(it.fileName());
    }
    names.sort();
    return names;
}
} // namespace

// Both folders live as long as the test object, so sources pile up from test to test, and most
// tests take a subfolder of their own to keep apart. The copies are cleared by init().
class TestTempFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir data;
    QTemporaryDir temp;

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    // Qt Test calls this before each test function and, for those with data, before each row.
    // Tests may therefore leave their settings changed, but a new setting that a test alters
    // should be put back here.
    void init()
    {
        // The folder has to be set before clearTempFiles() below, which would otherwise clear the
        // one a previous test had chosen.
        Cache::setTempDir(temp.path());
        // 134217728 bytes are 128 MiB, far above the sources here, so copies are made for other
        // reasons than size unless a test lowers this.
        Cache::setUncompress(134217728);
        Cache::setAvailable(qint64(1) << 30);
        Cache::setCacheBarrier(1.0);
        TempCopyBudget::overrideFreeSpace(-1);
        FileManager::clearTempFiles();
    }

    void compressedVtkIsCopiedOnceUntilItChanges()
    {
        TestProgressSink progress;
        const QString source = data.filePath("run/run_0.vtk.gz");
        writeGzip(source, "# vtk DataFile Version 3.0\nfirst\n");
        setModified(source, 1600000000);

        // Stays open to the end of the test, so the second copy is written while a reader of the
        // first still exists.
        FileReader first(source, true, true);
        QVERIFY(!first.isCompressed());
        const QString copy = first.getName();
        QVERIFY(copy.startsWith(temp.path() + "/kestran_temp/"));
        QVERIFY(copy.endsWith("/run_0.vtk.gz"));
        QCOMPARE(readThrough(source), QByteArray("# vtk DataFile Version 3.0\nfirst\n"));
        // Two readers have opened the source by now, the second in readThrough(), yet it was
        // decompressed once.
        QCOMPARE(progress.count("add Uncompressing file " + source + " to temporary folder " + temp.path()), 1);
        // The last event has to be the removal, or the progress entry would stay on display after
        // the copy is done.
        QCOMPARE(progress.events().last(), QString("remove"));
        QCOMPARE(FileManager::tempFiles.size(), 1);

        // A newer source is decompressed again into the same path.
        writeGzip(source, "# vtk DataFile Version 3.0\nsecond\n");
        // One second later is enough to count as newer. The time is set by hand because two writes
        // in quick succession could carry the same one.
        setModified(source, 1600000001);
        QCOMPARE(readThrough(source), QByteArray("# vtk DataFile Version 3.0\nsecond\n"));
        QCOMPARE(progress.count("add "), 2);
        // Asking directly for the copy of an unchanged source gives the known path back without
        // another decompression.
        QCOMPARE(FileManager::addTempFile(source), copy);
        QCOMPARE(progress.count("add "), 2);
        QCOMPARE(FileManager::tempFiles.size(), 1);
    }

    void seriesMembersAreCopiedOnlyForStepsReadOnDemand()
    {
        const QString folder = data.filePath("series");
        QDir().mkpath(folder);
        for (int k = 0; k < 3; ++k) {
            const QByteArray step = Fixtures::vtkFile(3, 2, 2, float(k), true, true,
                                                      {{"phi", "float", Fixtures::stepValues(12, k)}});
            QVERIFY(Fixtures::writeFile(folder + QStringLiteral("/run_%1.vtk.gz").arg(k), Fixtures::gzip(step)));
        }
        Cache::setAvailable(qint64(1) << 30);
        // The barrier is a fraction of the available cache: at 1.0 a step may take all of the 1
        // GiB, so the 48 bytes of 12 floats are held in memory.
        Cache::setCacheBarrier(1.0);
        HeldDataset ds(folder + "/run_0.vtk.gz");
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), 3);
        CacheElement* e = Cache::getElement(ds.get(), 1);
        QVERIFY(e);
        QVERIFY(e->isInMemory());
        // With 3 x 2 x 2 cells and x fastest, cell (2, 1, 1) has index 2 + 3 * (1 + 2 * 1) = 11,
        // the last of 12.
        QCOMPARE(e->getValue(2, 1, 1), Fixtures::stepValues(12, 1).last());
        e->release();
        // A step loaded whole is read front to back once, so inflating it directly is enough and
        // no copy may appear.
        QCOMPARE(copiesOnDisk(), QStringList());

        // Read on demand, the step goes back and forth in its file: from a plain copy.
        Cache::setCacheBarrier(1e-12);
        // 1e-12 of 1 GiB is about a thousandth of a byte, so no step fits in memory. Step 2 was
        // not requested before, so no element held from above can answer for it.
        e = Cache::getElement(ds.get(), 2);
        QVERIFY(e);
        QVERIFY(!e->isInMemory());
        QCOMPARE(e->getValue(2, 1, 1), Fixtures::stepValues(12, 2).last());
        // Cell 0 after the last cell forces a move backwards, which is costly in a compressed
        // stream.
        QCOMPARE(e->getValue(0, 0, 0), Fixtures::stepValues(12, 2).first());
        e->release();
        // Only the step read on demand has a copy; opening the series and loading step 1 made
        // none.
        QCOMPARE(copiesOnDisk(), QStringList{"run_2.vtk.gz"});
        Cache::reset();
    }

    void stepsReadOnDemandKeepTheirCopiesWithinTheLimit()
    {
        const QString folder = data.filePath("ondemand");
        QDir().mkpath(folder);
        const int members = 6;
        for (int k = 0; k < members; ++k) {
            const QByteArray step = Fixtures::vtkFile(4, 4, 4, float(k), true, true,
                                                      {{"phi", "float", Fixtures::stepValues(64, k)}});
            QVERIFY(Fixtures::writeFile(folder + QStringLiteral("/run_%1.vtk.gz").arg(k), Fixtures::gzip(step)));
        }
        // The size of one decompressed member. Headers may differ by a few characters between
        // steps, which the extra half copy in the limit absorbs without admitting a third.
        const qint64 copyBytes =
            Fixtures::vtkFile(4, 4, 4, 0, true, true, {{"phi", "float", Fixtures::stepValues(64, 0)}}).size();
        // Room for two copies; every step of 256 bytes is read on demand.
        Cache::setAvailable(2 * copyBytes + copyBytes / 2);
        // A hundredth of 2.5 copies is 0.025 of a copy. A member would have to reach 10240 bytes
        // before its 256 bytes of values fitted under that, and the header is far shorter.
        Cache::setCacheBarrier(0.01);
        HeldDataset ds(folder + "/run_0.vtk.gz");
        QVERIFY(ds);
        QCOMPARE(ds->getElementCount(), members);
        // The second pass comes back to members whose copies had to give way in the first, so they
        // must be made again and still give the right values.
        for (int pass = 0; pass < 2; ++pass) {
            for (int k = 0; k < members; ++k) {
                CacheElement* e = Cache::getElement(ds.get(), k);
                QVERIFY(e);
                QVERIFY(!e->isInMemory());
                QCOMPARE(e->getValue(3, 3, 3), Fixtures::stepValues(64, k).last());
                e->release();
                // Checked after every step, not just at the end, so that a passing excess is
                // caught as well.
                QVERIFY2(copiesOnDisk().size() <= 2, qPrintable(copiesOnDisk().join(' ')));
            }
        }
        // The member read last must keep its copy; otherwise a limit kept by deleting everything
        // would pass too.
        QVERIFY(copiesOnDisk().contains(QStringLiteral("run_%1.vtk.gz").arg(members - 1)));
        Cache::reset();
    }

    // Members of 1000 bytes each: a is held by an open reader throughout, then the others are read
    // one after another in the given order.
    void copiesStayWithinTheCacheLimit_data()
    {
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("order");
        // In alphabetical order, because the test compares this list with the sorted names from
        // copiesOnDisk().
        QTest::addColumn<QStringList>("left");
        // With a, b and c at 3000 bytes, d would make 4000, so b goes; e then drives out c, and f
        // drives out d.
        QTest::newRow("room for three") << qint64(3500) << "bcdef" << QStringList{"a", "e", "f"};
        // After b, c and d the total is 4000. Reading b again makes c the oldest, so e drives out
        // c and f drives out d, while b stays.
        QTest::newRow("a reuse counts as use") << qint64(4500) << "bcdbef" << QStringList{"a", "b", "e", "f"};
        // The held copy and the newest take 2000 bytes, over the limit of 1500: a copy in use is
        // not dropped, and neither is the one just asked for.
        QTest::newRow("room for one keeps the held and the newest") << qint64(1500) << "bcdef" << QStringList{"a", "f"};
        // Six copies make exactly 6000 bytes, so reaching the limit is allowed and only passing it
        // drops a copy.
        QTest::newRow("room for all") << qint64(6000) << "bcdef" << QStringList{"a", "b", "c", "d", "e", "f"};
    }

    void copiesStayWithinTheCacheLimit()
    {
        QFETCH(qint64, limit);
        QFETCH(QString, order);
        QFETCH(QStringList, left);
        const QString folder = data.filePath("budget");
        for (const char name : QByteArray("abcdef"))
            writeGzip(folder + QStringLiteral("/%1_1.vtk.gz").arg(name), QByteArray(1000, name));
        Cache::setAvailable(limit);
        // Lives to the end of the function, which keeps the copy of a in use; the readers of the
        // other members are closed as soon as readThrough() returns.
        FileReader held(folder + "/a_1.vtk.gz", true, true);
        QVERIFY(!held.isCompressed());
        for (const QChar name : order)
            QCOMPARE(readThrough(folder + QStringLiteral("/%1_1.vtk.gz").arg(name)), QByteArray(1000, name.toLatin1()));
        QStringList expected;
        for (const QString& name : left)
            expected.append(name + "_1.vtk.gz");
        QCOMPARE(copiesOnDisk(), expected);
        // The budget's own count and sum must agree with the files on disk, or later decisions
        // would rest on wrong totals.
        QCOMPARE(TempCopyBudget::count(), left.size());
        QCOMPARE(TempCopyBudget::bytes(), 1000 * left.size());
        uchar byte = 0;
        // The held reader must still deliver data after the others have come and gone.
        QCOMPARE(held.fill(1, &byte), qint64(1));
        QCOMPARE(byte, uchar('a'));
    }

    // A step of 8 x 8 x 8 cells read on demand, whose copy does not fit. trailer: the gzip size
    // field ends the file; without it 4 bytes after the stream say 0 there, as the field of a member
    // beyond 4 GiB may say too little, while the stream's own check holds. free: the free space in the
    // temporary folder, -1 for the real one.
    void copyThatCannotBeMadeIsTriedOnce_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<bool>("trailer");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<bool>("writeFails");
        // How often decompression is started for one state of the source: 0 when the size is known
        // beforehand, 1 when the trouble shows up only while writing.
        QTest::addColumn<int>("attempts");
        QTest::addColumn<QString>("title");

        // 1 GiB takes the cache limit out of play, leaving the free space or the failing write as
        // the reason.
        const qint64 large = qint64(1) << 30;
        // The binary header gives 512 floats, 2048 bytes, which is over 1000 before anything is
        // written, although the size field says 0.
        QTest::newRow("over the limit, told by the header") << true << false << qint64(1000) << qint64(-1) << false << 0
                                                            << "No temporary copy";
        QTest::newRow("over the limit, told by the size field") << false << true << qint64(1000) << qint64(-1) << false
                                                                << 0 << "No temporary copy";
        QTest::newRow("over the free space") << true << true << large << qint64(1000) << false << 0
                                             << "No temporary copy";
        // The length of text values does not follow from the header and the size field says 0, so
        // the excess is noticed only after writing has begun.
        QTest::newRow("passes the limit while written") << false << false << qint64(1000) << qint64(-1) << false << 1
                                                        << "No temporary copy";
        QTest::newRow("passes the free space while written") << false << false << large << qint64(1000) << false << 1
                                                             << "No temporary copy";
        QTest::newRow("write fails") << true << true << large << qint64(-1) << true << 1 << "Write failed";
    }

    void copyThatCannotBeMadeIsTriedOnce()
    {
        QFETCH(bool, binary);
        QFETCH(bool, trailer);
        QFETCH(qint64, limit);
        QFETCH(qint64, free);
        QFETCH(bool, writeFails);
        QFETCH(int, attempts);
        QFETCH(QString, title);

        const int cells = 512;
        const QVector<float> values = Fixtures::stepValues(cells, 0);
        QByteArray packed = Fixtures::gzip(Fixtures::vtkFile(8, 8, 8, 0.f, binary, true, {{"phi", "float", values}}));
        if (!trailer)
            packed.append(QByteArray(4, '\0'));
        // The row's name is part of the folder, so no row meets a source, or a refusal remembered
        // for one, from another row.
        const QString source = data.filePath(QStringLiteral("once %1/run_0.vtk.gz").arg(QTest::currentDataTag()));
        QVERIFY(Fixtures::writeFile(source, packed));
        setModified(source, 1600000000);

        Cache::setAvailable(limit);
        Cache::setCacheBarrier(1e-12);
        TempCopyBudget::overrideFreeSpace(free);
        TestMessageSink sink;
        TestProgressSink progress;
        // Optional, so that the limit on file sizes can be lifted halfway through the test, before
        // the part that expects a copy.
        std::optional<FileSizeLimit> full;
        if (writeFails) {
            // Set only after the source has been written, since the limit holds for the files this
            // process writes.
            full.emplace(1000);
            QVERIFY(full->active);
        }
        HeldDataset ds(source);
        QVERIFY(ds);

        // Backwards, so that every value rewinds the step and reopens its file; then as a new element.
        auto readBackwards = [&]() {
            CacheElement* e = Cache::getElement(ds.get(), 0);
            QVERIFY(e);
            QVERIFY(!e->isInMemory());
            // 511 is 73 * 7, so the loop ends exactly at cell 0 after 74 reads. Index 504, for
            // example, is cell (0, 7, 7): 504 % 8 = 0, 504 / 8 % 8 = 7, 504 / 64 = 7.
            for (int k = cells - 1; k >= 0; k -= 7)
                QCOMPARE(e->getValue(k % 8, k / 8 % 8, k / 64), values[k]);
            e->release();
            Cache::reset();
        };
        readBackwards();
        readBackwards();
        // Messages are posted rather than shown at once, so they have to be delivered before they
        // are counted.
        sink.deliverPosted();
        // 148 backward reads through two elements must not lead to more tries than a single one
        // would.
        QCOMPARE(progress.count("add Uncompressing file "), attempts);
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages.first().title, title);
        // A refusal names the full path of the source, whereas a failed write is checked for the
        // file name alone.
        QVERIFY2(sink.messages.first().text.contains(title == "Write failed" ? "run_0.vtk.gz" : source),
                 qPrintable(sink.messages.first().text));
        // A copy broken off while being written must not stay behind, not even under a hidden
        // name.
        QCOMPARE(copiesOnDisk(), QStringList());

        // A changed source is tried again, once; a refusal for the same reason is not said again.
        setModified(source, 1600000001);
        readBackwards();
        readBackwards();
        sink.deliverPosted();
        // The count runs on from the first part, hence twice the attempts; rows with 0 stay at 0.
        QCOMPARE(progress.count("add Uncompressing file "), 2 * attempts);
        // Both kinds of refusal share a title and are said once, while a failed write is reported
        // again for the new try.
        const int said = title == "No temporary copy" ? 1 : 2;
        QCOMPARE(sink.messages.size(), said);
        QCOMPARE(copiesOnDisk(), QStringList());
        full.reset();

        // With room the copy is made.
        Cache::setAvailable(qint64(1) << 30);
        TempCopyBudget::overrideFreeSpace(-1);
        // The source keeps its time here, so it is the new room and the clearing, not a change of
        // the source, that lead to another try.
        FileManager::clearTempFiles();
        readBackwards();
        QCOMPARE(copiesOnDisk(), QStringList{"run_0.vtk.gz"});
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), said);
    }

    // Stepping through a series whose copies are all refused, while a simulation keeps changing its
    // members: one box for the series and reason, and none once the user quits.
    void refusedCopiesOfASeriesAreSaidOnce()
    {
        TestMessageSink sink;
        const QString folder = data.filePath("said once");
        const int members = 4;
        QVector<QVector<float>> values;
        for (int k = 0; k < members; ++k) {
            values.append(Fixtures::stepValues(512, k));
            QVERIFY(Fixtures::writeFile(QStringLiteral("%1/run_%2.vtk.gz").arg(folder).arg(k),
                                        Fixtures::gzip(Fixtures::vtkFile(8, 8, 8, float(k), true, true,
                                                                         {{"phi", "float", values[k]}}))));
        }
        // Each step holds 2048 bytes of values, so no copy fits into 1000.
        Cache::setAvailable(1000);
        Cache::setCacheBarrier(1e-12);
        HeldDataset ds(folder + "/run_0.vtk.gz");
        QVERIFY(ds);
        // Each member's stamp changes before every pass; each value is read backwards, reopening the member.
        long nanoseconds = 0;
        // A failed check inside the lambda ends only that pass; the test itself goes on to the
        // next statement.
        auto stepThrough = [&]() {
            ++nanoseconds;
            for (int k = 0; k < members; ++k) {
                // The seconds stay the same and only the nanoseconds grow, as with a simulation
                // that writes several times within a second.
                QVERIFY(Fixtures::setModificationTime(QStringLiteral("%1/run_%2.vtk.gz").arg(folder).arg(k),
                                                      1600000000, nanoseconds));
                CacheElement* e = Cache::getElement(ds.get(), k);
                QVERIFY(e);
                QVERIFY(!e->isInMemory());
                QCOMPARE(e->getValue(7, 7, 7), values[k][511]);
                QCOMPARE(e->getValue(0, 0, 0), values[k][0]);
                e->release();
            }
        };
        for (int pass = 0; pass < 3; ++pass)
            stepThrough();
        sink.deliverPosted();
        // Three passes over four members are twelve refusals, and they share one message.
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages.first().title, QString("No temporary copy"));
        // The message names the member refused first.
        QVERIFY2(sink.messages.first().text.contains(folder + "/run_0.vtk.gz"), qPrintable(sink.messages.first().text));

        // Another reason, the free space, is said once more.
        Cache::setAvailable(qint64(1) << 30);
        // With 1 GiB of cache allowed, the 1000 bytes of free space are now what stands in the
        // way.
        TempCopyBudget::overrideFreeSpace(1000);
        stepThrough();
        stepThrough();
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 2);
        QVERIFY2(sink.messages.last().text.contains("MB free in"), qPrintable(sink.messages.last().text));

        // Quitting: neither a box refused meanwhile nor one refused just before and not shown yet.
        FileManager::clearTempFiles();
        // This pass runs before the flag is set and its messages are delivered after it, so a box
        // posted here is still waiting when quitting begins.
        stepThrough();
        FileManager::setQuitting(true);
        stepThrough();
        sink.deliverPosted();
        // The flag belongs to the whole process. It is taken back before the comparison, so that a
        // failure there does not leave later tests in the quitting state.
        FileManager::setQuitting(false);
        QCOMPARE(sink.messages.size(), 2);
        Cache::reset();
    }

    // The two sources agree in file name, time and unpacked length, so only their folders tell
    // them apart. Mixing them up would show the data of one under the name of the other.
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
        // 300000 bytes lie below the 128 MiB that init() sets, so the first reader inflates as it
        // reads; the limit of 100 further down makes the same file worth a copy.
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

    // A source cut short still yields the values before the cut, so a run that was broken off can
    // be looked at.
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
        // Half of the packed bytes ends in the middle of the stream, without the checksum and size
        // that close a gzip file.
        cut.write(packed.left(packed.size() / 2));
        cut.close();

        const QByteArray got = readThrough(source);
        // How much comes out depends on how zlib splits its blocks, so only bounds are checked;
        // the next line then requires an exact beginning of the text.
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
        // Never registered with FileManager, hidden and in a subfolder: only a sweep of the folder
        // itself finds it, not the list of known copies.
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
        // A sweep that entered this link would delete precious.txt in the other folder.
        QVERIFY(QFile::link(outside.path(), temp.path() + "/kestran_temp/link"));
        FileManager::clearTempFiles();
        QVERIFY(QFile::exists(outside.filePath("precious.txt")));
        QVERIFY(!QFileInfo::exists(temp.path() + "/kestran_temp"));

        // A link planted in place of our folder is refused: it survives, and so does its target.
        QVERIFY(QFile::link(outside.path(), temp.path() + "/kestran_temp"));
        const QString source = data.filePath("l/run_0.vtk.gz");
        writeGzip(source, "inflated on the fly\n");
        // An empty path is the sign that no copy was made; the reader below then inflates the
        // source itself.
        QCOMPARE(FileManager::addTempFile(source), QString());
        FileReader r(source, true, true);
        QVERIFY(r.isCompressed());
        QCOMPARE(readThrough(source), QByteArray("inflated on the fly\n"));
        FileManager::clearTempFiles();
        // isSymLink() looks at the link itself, while exists() would follow it and tell only about
        // the target.
        QVERIFY(QFileInfo(temp.path() + "/kestran_temp").isSymLink());
        // The exact list also shows that no copy was written through the link.
        QCOMPARE(QDir(outside.path()).entryList(QDir::Files), QStringList{"precious.txt"});
        // Removes the link, not its target. Left in place, it would keep the tests after this one
        // from getting their copies, as they share the folder.
        QFile::remove(temp.path() + "/kestran_temp");
    }

    void folderIsPrivate()
    {
        const QString source = data.filePath("p/run_0.vtk.gz");
        writeGzip(source, "x\n");
        QVERIFY(!FileManager::addTempFile(source).isEmpty());
        struct stat st;
        // lstat() does not follow links, so the mode is that of the folder itself.
        QCOMPARE(::lstat(QFile::encodeName(temp.path() + "/kestran_temp").constData(), &st), 0);
        QCOMPARE(int(st.st_mode & 0777), 0700);
    }

    void unusableFolderFallsBackToInflating()
    {
        TestMessageSink sink;
        QFile blocker(temp.filePath("not-a-folder"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        // No subfolder can be created below a plain file, so making the temporary folder has to
        // fail.
        Cache::setTempDir(blocker.fileName());
        const QString source = data.filePath("u/run_0.vtk.gz");
        writeGzip(source, "still readable\n");
        QCOMPARE(readThrough(source), QByteArray("still readable\n"));
        QVERIFY(FileManager::tempFiles.isEmpty());
    }

    void emptyFolderSettingNeverMeansRoot()
    {
        // Simply joining an empty setting and the folder name would give a path directly under the
        // root, which clearing would then delete.
        Cache::setTempDir(QString());
        QVERIFY(FileManager::tempFolder() != "/kestran_temp");
        QVERIFY(FileManager::tempFolder().endsWith("/kestran_temp"));
        QCOMPARE(FileManager::tempFolder(), Cache::defaultTempDir() + "/kestran_temp");
    }

    void folderOfAnotherUserIsNeitherUsedNorCleared()
    {
        // Giving files to another user with chown() takes root, so the test is skipped for
        // ordinary users.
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
        // Flushed before the switch so that earlier text does not land in the captured file; the
        // second flush pushes out what was written meanwhile before standard error is put back.
        std::fflush(stderr);
        const int savedError = ::dup(2);
        ::dup2(said.handle(), 2);
        const QString own = FileManager::tempFolder();
        const QString again = FileManager::tempFolder();
        std::fflush(stderr);
        ::dup2(savedError, 2);
        ::close(savedError);
        // The user id is appended to the name. As this part runs as root, the folder is
        // kestran_temp_0.
        QCOMPARE(own, theirs + QStringLiteral("_%1").arg(::geteuid()));
        QCOMPARE(again, own);
        // The redirected descriptor shares its position with this file, which therefore stands
        // behind the written message.
        said.seek(0);
        const QByteArray message = said.readAll();
        // The folder was asked for twice, but the message naming it may appear once.
        QCOMPARE(message.count(QFile::encodeName(own)), 1);

        FileManager::clearTempFiles();
        // Root could delete the foreign file, so its survival shows that clearing keeps away by
        // choice and not for lack of permission.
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
        // Nothing was added to the foreign folder either, although a copy was made in between.
        QCOMPARE(QDir(theirs).entryList(QDir::Files), QStringList{"their-file.txt"});
    }

    void ownFolderOpenToOthersIsClosed()
    {
        // A folder of ours that an older run or the user left open to others.
        QVERIFY(QDir().mkpath(temp.path() + "/kestran_temp"));
        // Set explicitly, because mkpath() is subject to the umask and might not leave the folder
        // open to all.
        QVERIFY(::chmod(QFile::encodeName(temp.path() + "/kestran_temp").constData(), 0777) == 0);
        const QString source = data.filePath("m/run_0.vtk.gz");
        writeGzip(source, "x\n");
        QVERIFY(!FileManager::addTempFile(source).isEmpty());
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(temp.path() + "/kestran_temp").constData(), &st), 0);
        // The existing folder is accepted because it is our own, but it must be narrowed from 0777
        // to 0700. The mask includes the sticky and set-id bits, which must be clear as well.
        QCOMPARE(int(st.st_mode & 07777), 0700);
    }

    void linksDeeperInTheFolderAreRemovedAsLinks()
    {
        QTemporaryDir outside;
        QVERIFY(QDir().mkpath(outside.filePath("inner")));
        QFile precious(outside.filePath("inner/precious.txt"));
        QVERIFY(precious.open(QIODevice::WriteOnly));
        precious.close();
        // Two levels down, so the rule for links has to hold at every depth of the sweep, for
        // links to folders and to files alike.
        const QString folder = temp.path() + "/kestran_temp/key/deeper";
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::link(outside.path(), folder + "/to-folder"));
        QVERIFY(QFile::link(precious.fileName(), temp.path() + "/kestran_temp/key/to-file"));
        FileManager::clearTempFiles();
        QVERIFY(!QFileInfo::exists(temp.path() + "/kestran_temp"));
        QVERIFY(QFile::exists(precious.fileName()));
    }

    void copyHoldsTheBlocksBehindOtherBytes_data()
    {
        QTest::addColumn<bool>("binary");
        QTest::addColumn<QByteArray>("tail");

        // Some 8 MiB between the blocks, packed into a few kilobytes: a block may lie behind any of it.
        QTest::newRow("binary, zero bytes after the values") << true << QByteArray(8 << 20, '\0');
        // The second character becomes a blank, which gives the number 7 followed by a single run
        // of 8388606 digits.
        QTest::newRow("ascii, numbers after the values") << false << QByteArray(8 << 20, '7').replace(1, 1, " ");
        // The test looks for "second block" in this name to add the psi block, so renaming the row
        // changes what it checks.
        QTest::newRow("binary, a second block, then blanks") << true << QByteArray(8 << 20, ' ');
    }

    void copyHoldsTheBlocksBehindOtherBytes()
    {
        QFETCH(bool, binary);
        QFETCH(QByteArray, tail);

        QVector<Fixtures::VtkBlock> blocks{{"phi", "float", Fixtures::stepValues(16, 0)}};
        if (QByteArray(QTest::currentDataTag()).contains("second block"))
            blocks.append({"psi", "float", Fixtures::stepValues(16, 1)});
        const QVector<float> last = Fixtures::stepValues(16, 2);
        const QByteArray behind = Fixtures::vtkFile(4, 4, 1, 0.f, binary, true, {{"chi", "float", last}});
        // From the second file only the part from its SCALARS line on is kept, so the member has
        // one header and the chi block lies behind the tail.
        const QByteArray member = Fixtures::vtkFile(4, 4, 1, 0.f, binary, true, blocks) + tail + '\n'
            + behind.mid(behind.indexOf("\nSCALARS"));
        const QString source = data.filePath(QStringLiteral("g%1/run_0.vtk.gz").arg(QTest::currentDataTag()));
        QVERIFY(Fixtures::writeFile(source, Fixtures::gzip(member)));

        const QString copy = FileManager::addTempFile(source);
        QVERIFY(!copy.isEmpty());
        // Read with QFile because readThrough() stops at 1 MiB and the member is longer than 8
        // MiB.
        QFile copied(copy);
        QVERIFY(copied.open(QIODevice::ReadOnly));
        QCOMPARE(copied.readAll(), member);

        // Blocks are numbered from 0, so the number of blocks before chi is its index: 1 behind
        // phi alone, 2 behind phi and psi.
        HeldDataset ds(source, blocks.size());
        QVERIFY(ds);
        QCOMPARE(ds->getDatatype(), QString("chi"));
        CacheElement* e = Cache::getElement(ds.get(), 0);
        QVERIFY(e);
        QCOMPARE(e->getValue(3, 3, 0), last.last());
        // Cell (1, 2, 0) in a 4 x 4 layer has index 1 + 4 * 2 = 9.
        QCOMPARE(e->getValue(1, 2, 0), last[9]);
        e->release();
    }

    void cleanupTestCase() { FileManager::clearTempFiles(); }
};

QTEST_GUILESS_MAIN(TestTempFiles)
#include "tst_tempfiles.moc"
