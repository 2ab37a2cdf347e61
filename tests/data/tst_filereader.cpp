#include "filereader.h"
#include "fixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <unistd.h>
#include <zlib.h>

namespace {
QByteArray sampleBytes(int n)
{
    // Compressible but not trivial, like a field of numbers.
    QByteArray bytes(n, '\0');
    quint32 x = 12345;
    for (int i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<char>((i / 7) % 50 + ((x >> 16) & 3));
    }
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

// Written with zlib's own gz interface, so that the reader is not checked against our writer.
void writeGzip(const QString& path, const QByteArray& bytes)
{
    gzFile gz = gzopen(QFile::encodeName(path).constData(), "wb6");
    QVERIFY(gz);
    if (!bytes.isEmpty())
        QCOMPARE(gzwrite(gz, bytes.constData(), static_cast<unsigned>(bytes.size())), bytes.size());
    QCOMPARE(gzclose(gz), Z_OK);
}

// Each piece as a member of its own, appended as zlib's gz interface appends; level 0 stores the bytes,
// so that a member's length is known.
void writeMembers(const QString& path, const QList<QByteArray>& pieces, int level = 6)
{
    QFile::remove(path);
    for (const QByteArray& piece : pieces) {
        gzFile gz = gzopen(QFile::encodeName(path).constData(), qPrintable(QString("ab%1").arg(level)));
        QVERIFY(gz);
        if (!piece.isEmpty())
            QCOMPARE(gzwrite(gz, piece.constData(), static_cast<unsigned>(piece.size())), piece.size());
        QCOMPARE(gzclose(gz), Z_OK);
    }
}

QByteArray fileBytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray readAll(FileReader& reader, int chunk)
{
    QByteArray out;
    QByteArray buffer(chunk, '\0');
    for (;;) {
        const qint64 n = reader.fill(chunk, reinterpret_cast<uchar*>(buffer.data()));
        out.append(buffer.constData(), static_cast<int>(n));
        if (n < chunk)
            break;
    }
    return out;
}

// A native data file: per step a framed record of time, count and values.
QByteArray nativeSteps(int steps, int n)
{
    QByteArray out;
    for (int s = 0; s < steps; ++s) {
        const qint32 len = 4 * n + 8;
        const float time = 0.5f * s;
        out.append(reinterpret_cast<const char*>(&len), 4);
        out.append(reinterpret_cast<const char*>(&time), 4);
        out.append(reinterpret_cast<const char*>(&n), 4);
        for (int i = 0; i < n; ++i) {
            const float v = float(s * 1000 + (i % 977)) * 0.25f;
            out.append(reinterpret_cast<const char*>(&v), 4);
        }
        out.append(reinterpret_cast<const char*>(&len), 4);
    }
    return out;
}
} // namespace

class TestFileReader : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); QVERIFY(dir.isValid()); }

    void gzipMatchesPlain_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("chunk");
        const int buf = FileReader::outputChunk;
        QTest::newRow("one byte at a time") << 3 * buf + 17 << 1;
        QTest::newRow("odd chunks") << 3 * buf + 17 << 997;
        QTest::newRow("exact buffer") << 3 * buf << buf;
        QTest::newRow("buffer minus one") << 3 * buf + 5 << buf - 1;
        QTest::newRow("buffer plus one") << 3 * buf + 5 << buf + 1;
        QTest::newRow("larger than file") << 1000 << 20000;
        QTest::newRow("big reads") << 5 * buf + 3 << 2 * buf + 11;
        QTest::newRow("empty") << 0 << 16;
    }

    void gzipMatchesPlain()
    {
        QFETCH(int, size);
        QFETCH(int, chunk);
        const QByteArray bytes = sampleBytes(size);
        const QString plain = dir.filePath("plain.bin");
        const QString packed = dir.filePath("packed.bin.gz");
        writeFile(plain, bytes);
        writeGzip(packed, bytes);

        FileReader p(plain, true, false);
        FileReader g(packed, true, false);
        QVERIFY(p.isOpen());
        QVERIFY(!p.isCompressed());
        QVERIFY(g.isCompressed());
        QCOMPARE(readAll(p, chunk), bytes);
        QCOMPARE(readAll(g, chunk), bytes);
        QVERIFY(g.isAtEnd());
    }

    void skipThenFillAgreesAcrossFormats()
    {
        const QByteArray bytes = sampleBytes(200000);
        writeFile(dir.filePath("s.bin"), bytes);
        writeGzip(dir.filePath("s.bin.gz"), bytes);
        for (const char* name : {"s.bin", "s.bin.gz"}) {
            FileReader r(dir.filePath(name), true, false);
            uchar b[10];
            QVERIFY(r.skip(70000));
            QCOMPARE(r.fill(10, b), qint64(10));
            QCOMPARE(QByteArray(reinterpret_cast<char*>(b), 10), bytes.mid(70000, 10));
            QCOMPARE(r.getConsumed(), qint64(70010));
            QVERIFY(r.skip(100));
            QCOMPARE(r.fill(10, b), qint64(10));
            QCOMPARE(QByteArray(reinterpret_cast<char*>(b), 10), bytes.mid(70110, 10));
        }
    }

    void skipToTheEndReportsEnd_data()
    {
        QTest::addColumn<bool>("gzip");
        QTest::addColumn<int>("before");
        QTest::newRow("plain") << false << 0;
        QTest::newRow("plain after a read") << false << 1000;
        QTest::newRow("gzip") << true << 0;
        QTest::newRow("gzip after a read") << true << 1000;
    }

    void skipToTheEndReportsEnd()
    {
        QFETCH(bool, gzip);
        QFETCH(int, before);
        const QByteArray bytes = sampleBytes(150000);
        const QString path = dir.filePath(gzip ? "e.gz" : "e.bin");
        gzip ? writeGzip(path, bytes) : writeFile(path, bytes);
        FileReader r(path, true, false);
        QByteArray head(before, '\0');
        QCOMPARE(r.fill(before, reinterpret_cast<uchar*>(head.data())), qint64(before));
        QVERIFY(r.skip(bytes.size() - before - 1));
        QVERIFY(!r.isAtEnd());
        QVERIFY(!r.skip(1));
        QVERIFY(r.isAtEnd());
        QVERIFY(!r.skip(1));
        uchar b;
        QCOMPARE(r.fill(1, &b), qint64(0));
    }

    void nextFloat_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QList<float>>("values");
        QTest::addColumn<int>("failures"); // calls that fail before the data end
        QTest::newRow("crlf") << QByteArray("3.5\r\n7 ") << QList<float>{3.5f, 7.0f} << 0;
        QTest::newRow("plus and exponent") << QByteArray("+2.5e3 -1E-2\n") << QList<float>{2500.0f, -0.01f} << 0;
        QTest::newRow("ends without separator") << QByteArray("1 2") << QList<float>{1.0f, 2.0f} << 0;
        QTest::newRow("tab inside is not a separator") << QByteArray("4\t5 6 ") << QList<float>{0.0f, 6.0f} << 1;
        QTest::newRow("not a number") << QByteArray("abc 8 ") << QList<float>{0.0f, 8.0f} << 1;
        QTest::newRow("comma is no decimal point") << QByteArray("1,5 2 ") << QList<float>{0.0f, 2.0f} << 1;
        QTest::newRow("tiny underflows to zero") << QByteArray("1e-60 ") << QList<float>{0.0f} << 0;
        QTest::newRow("too long") << QByteArray(128, '1') + " 9 " << QList<float>{0.0f, 9.0f} << 1;
        QTest::newRow("longest allowed") << QByteArray(126, '0') + "5 " << QList<float>{5.0f} << 0;
    }

    void nextFloat()
    {
        QFETCH(QByteArray, text);
        QFETCH(QList<float>, values);
        QFETCH(int, failures);
        for (bool gzip : {false, true}) {
            const QString path = dir.filePath(gzip ? "f.txt.gz" : "f.txt");
            gzip ? writeGzip(path, text) : writeFile(path, text);
            FileReader r(path, true, false);
            int failed = 0;
            for (float expected : values) {
                bool bad = false;
                const float got = r.nextFloat(&bad);
                failed += bad ? 1 : 0;
                QCOMPARE(got, expected);
            }
            QCOMPARE(failed, failures);
            bool bad = false;
            r.nextFloat(&bad);
            QVERIFY2(bad, "reading past the data must fail");
        }
    }

    void savedStatesGiveTheSameSteps_data()
    {
        QTest::addColumn<int>("cells");
        QTest::addColumn<bool>("memberPerStep");
        QTest::newRow("steps larger than the buffers") << 50000 << false;
        QTest::newRow("small steps") << 100 << false;
        // zlib restarts its input count at every member: the states must not lean on it.
        QTest::newRow("a member per step, larger than the buffers") << 50000 << true;
        QTest::newRow("a member per step, small") << 100 << true;
    }

    void savedStatesGiveTheSameSteps()
    {
        QFETCH(int, cells);
        QFETCH(bool, memberPerStep);
        const int steps = 3;
        const qint64 stepBytes = 4 * qint64(cells) + 16;
        const QByteArray bytes = nativeSteps(steps, cells);
        const QString path = dir.filePath("run.phas");
        if (memberPerStep) {
            QList<QByteArray> pieces;
            for (int s = 0; s < steps; ++s)
                pieces << bytes.mid(int(s * stepBytes), int(stepBytes));
            writeMembers(path, pieces);
        } else {
            writeGzip(path, bytes);
        }

        // A scan: read each step whole and save the state right after it.
        std::vector<std::unique_ptr<StreamPosition>> points;
        {
            FileReader scan(path, true, false);
            QVERIFY(scan.isCompressed());
            QByteArray step(int(stepBytes), '\0');
            for (int s = 0; s < steps; ++s) {
                QCOMPARE(scan.fill(stepBytes, reinterpret_cast<uchar*>(step.data())), stepBytes);
                points.push_back(scan.savePosition());
                QVERIFY(points.back());
            }
        }
        // Step 0 from the start, every later one from the state saved after its predecessor,
        // in an order that never follows the file.
        for (int s : {2, 0, 1}) {
            FileReader r(path, s == 0, false);
            if (s > 0)
                QVERIFY(r.restorePosition(*points[size_t(s - 1)]));
            QByteArray step(int(stepBytes), '\0');
            QCOMPARE(r.fill(stepBytes, reinterpret_cast<uchar*>(step.data())), stepBytes);
            QCOMPARE(step, bytes.mid(int(s * stepBytes), int(stepBytes)));
            QCOMPARE(r.getConsumed(), stepBytes);
        }
        // After the last step nothing is left.
        FileReader r(path, false, false);
        QVERIFY(r.restorePosition(*points.back()));
        uchar b;
        QCOMPARE(r.fill(1, &b), qint64(0));
    }

    void truncatedGzipDeliversWhatItHolds()
    {
        const QByteArray bytes = sampleBytes(300000);
        const QString full = dir.filePath("full.gz");
        writeGzip(full, bytes);
        QFile f(full);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray packed = f.readAll();
        for (int cut : {10, 200, int(packed.size() / 2), int(packed.size() - 4)}) {
            const QString path = dir.filePath("cut.gz");
            writeFile(path, packed.left(cut));
            FileReader r(path, true, false);
            const QByteArray got = readAll(r, 4096);
            QVERIFY(got.size() < bytes.size() || cut == packed.size() - 4);
            QCOMPARE(got, bytes.left(got.size()));
            bool bad = false;
            r.nextFloat(&bad);
            QVERIFY(bad);
        }
        // Garbage after a valid header ends the data at once.
        QByteArray garbage = packed.left(10) + QByteArray(5000, '\x55');
        writeFile(dir.filePath("garbage.gz"), garbage);
        FileReader r(dir.filePath("garbage.gz"), true, false);
        QVERIFY(readAll(r, 100).size() < 5000);
    }

    // A stream that zlib finds invalid is damage wherever the error lies, read, skipped or resumed from a
    // state saved past it: the bytes before the error come out, and the reader tells they cannot be
    // trusted. A stream that only runs out of input just ends.
    void invalidStreamIsDamage_data()
    {
        QTest::addColumn<int>("flaw");
        QTest::addColumn<int>("at"); // where the data stop; -1: somewhere in the middle
        QTest::addColumn<bool>("failed");
        QTest::newRow("invalid block type after every byte") << int(Fixtures::GzipFlaw::InvalidBlock) << 200000 << true;
        QTest::newRow("invalid block type within the bytes") << int(Fixtures::GzipFlaw::InvalidBlock) << 150000 << true;
        QTest::newRow("invalid block type first") << int(Fixtures::GzipFlaw::InvalidBlock) << 0 << true;
        QTest::newRow("cut within the bytes") << int(Fixtures::GzipFlaw::Cut) << -1 << false;
        QTest::newRow("still written") << int(Fixtures::GzipFlaw::Unfinished) << 200000 << false;
    }

    void invalidStreamIsDamage()
    {
        QFETCH(int, flaw);
        QFETCH(int, at);
        QFETCH(bool, failed);
        const QByteArray bytes = sampleBytes(200000);
        const QString path = dir.filePath("invalid.gz");
        writeFile(path, Fixtures::flawedGzip(bytes, Fixtures::GzipFlaw(flaw), at));
        int delivered = at;
        for (const int chunk : {1 << 20, 4093}) {
            FileReader r(path, true, false);
            QVERIFY(r.isCompressed());
            const QByteArray got = readAll(r, chunk);
            if (at < 0) {
                QVERIFY(got.size() > 0 && got.size() < bytes.size());
                delivered = got.size();
            }
            QCOMPARE(got, bytes.left(delivered));
            QCOMPARE(r.checkFailed(), failed);
            QVERIFY(r.isAtEnd());
        }
        FileReader skipped(path, true, false);
        QVERIFY(!skipped.skip(bytes.size()));
        QCOMPARE(skipped.checkFailed(), failed);
        if (delivered < 1000)
            return;
        // Saved in small reads, so that the reader has inflated to the end of the data already: the state
        // restored never meets the error itself.
        std::unique_ptr<StreamPosition> point;
        {
            FileReader scan(path, true, false);
            uchar head[1000];
            for (int i = 0; i < delivered / 1000 - 1; ++i)
                QCOMPARE(scan.fill(1000, head), qint64(1000));
            QCOMPARE(scan.checkFailed(), failed);
            point = scan.savePosition();
            QVERIFY(point);
        }
        FileReader resumed(path, false, false);
        QVERIFY(resumed.restorePosition(*point));
        const int from = (delivered / 1000 - 1) * 1000;
        QCOMPARE(readAll(resumed, 4093), bytes.mid(from, delivered - from));
        QCOMPARE(resumed.checkFailed(), failed);
    }

    // The members of a file are read one after the other, each checked at its own trailer, as gzip
    // reads them; bytes after the last one that start no member are left unread.
    void severalMembersReadAsOne_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QByteArray>("after");  // bytes after the last member
        QTest::addColumn<int>("flipAt");         // a byte of the packed file flipped, counted from its end; 0: none
        QTest::addColumn<int>("expected");       // bytes delivered, of all the pieces joined
        QTest::addColumn<bool>("failed");
        const QByteArray a = sampleBytes(200000), b = sampleBytes(70001).toLower(), c = sampleBytes(5);
        const int all = a.size() + b.size() + c.size();
        QTest::newRow("a member per piece") << QList<QByteArray>{a, b, c} << QByteArray() << 0 << all << false;
        QTest::newRow("an empty member first") << QList<QByteArray>{QByteArray(), a, b, c} << QByteArray() << 0 << all
                                               << false;
        QTest::newRow("empty members between") << QList<QByteArray>{a, QByteArray(), QByteArray(), b, c}
                                               << QByteArray() << 0 << all << false;
        QTest::newRow("zeros after the last") << QList<QByteArray>{a, b, c} << QByteArray(1000, '\0') << 0 << all
                                              << false;
        QTest::newRow("other bytes after the last") << QList<QByteArray>{a, b, c} << QByteArray("\x1f\x00tail", 6) << 0
                                                    << all << false;
        QTest::newRow("the signature alone after the last") << QList<QByteArray>{a, b, c} << QByteArray("\x1f\x8b", 2)
                                                            << 0 << all << false;
        // The last member's CRC: everything came out, but it cannot be trusted.
        QTest::newRow("the last member fails its check") << QList<QByteArray>{a, b, c} << QByteArray() << 8 << all
                                                         << true;
        // The middle member's length field: the data end at that trailer.
        QTest::newRow("a middle member fails its check") << QList<QByteArray>{a, b, c} << QByteArray() << -1
                                                         << a.size() + b.size() << true;
    }

    void severalMembersReadAsOne()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QByteArray, after);
        QFETCH(int, flipAt);
        QFETCH(int, expected);
        QFETCH(bool, failed);
        const QByteArray joined = pieces.join();
        const QString path = dir.filePath("members.gz");
        writeMembers(path, pieces);
        QByteArray packed = fileBytes(path);
        if (flipAt < 0) {
            // The length field of the second-last member's trailer, found by packing the last piece alone.
            writeMembers(dir.filePath("last.gz"), {pieces.last()});
            flipAt = fileBytes(dir.filePath("last.gz")).size() + 4;
        }
        if (flipAt > 0)
            packed[packed.size() - flipAt] = char(packed[packed.size() - flipAt] ^ 0x01);
        writeFile(path, packed + after);
        for (const int chunk : {1 << 20, 4093}) {
            FileReader r(path, true, false);
            QVERIFY(r.isCompressed());
            QCOMPARE(readAll(r, chunk), joined.left(expected));
            QCOMPARE(r.checkFailed(), failed);
            QVERIFY(r.isAtEnd());
        }
        // Skipping crosses members too, and running out still counts as the end.
        FileReader s(path, true, false);
        QCOMPARE(s.skip(expected - 1), true);
        QCOMPARE(s.skip(1), false);
    }

    // A member whose signature is cut by the end of an input chunk still starts: the second byte is
    // in the next chunk.
    void memberStartingAtAChunkEdge_data()
    {
        QTest::addColumn<int>("firstMemberBytes");
        QTest::newRow("signature across the edge") << FileReader::inputChunk - 1;
        QTest::newRow("signature at the edge") << FileReader::inputChunk;
        QTest::newRow("signature before the edge") << FileReader::inputChunk - 2;
    }

    void memberStartingAtAChunkEdge()
    {
        QFETCH(int, firstMemberBytes);
        // Stored blocks: the member is its bytes plus a fixed frame, so its length can be chosen.
        const QString path = dir.filePath("edge.gz");
        QByteArray first;
        for (int n = firstMemberBytes - 64; n < firstMemberBytes; ++n) {
            writeMembers(path, {sampleBytes(n)}, 0);
            if (fileBytes(path).size() == firstMemberBytes) {
                first = sampleBytes(n);
                break;
            }
        }
        QVERIFY(!first.isEmpty());
        const QByteArray second = sampleBytes(3000).toUpper();
        writeMembers(path, {first, second}, 0);
        FileReader r(path, true, false);
        QCOMPARE(readAll(r, 1000), first + second);
        QVERIFY(!r.checkFailed());
    }

    void gzSuffixWithoutSignatureIsPlain()
    {
        const QByteArray bytes = sampleBytes(5000);
        const QString path = dir.filePath("run_0.vtk.gz");
        writeFile(path, bytes);
        FileReader r(path, true, true);
        QVERIFY(!r.isCompressed());
        QCOMPARE(r.getName(), path);
        QCOMPARE(readAll(r, 777), bytes);
    }

    void missingFileDeliversNothing()
    {
        FileReader r(dir.filePath("absent.vtk"), true, true);
        QVERIFY(!r.isOpen());
        uchar b;
        QCOMPARE(r.fill(1, &b), qint64(0));
        QVERIFY(!r.skip(1));
        bool bad = false;
        r.nextFloat(&bad);
        QVERIFY(bad);
    }

    void openErrorIsThatOfTheFailedCall_data()
    {
        QTest::addColumn<QString>("stands"); // what stands at the name
        QTest::addColumn<int>("error");
        QTest::newRow("a file") << "file" << 0;
        QTest::newRow("nothing") << "nothing" << ENOENT;
        QTest::newRow("a dangling link") << "dangling" << ENOENT;
        QTest::newRow("a link loop") << "loop" << ELOOP;
        QTest::newRow("a path through a file") << "through" << ENOTDIR;
        QTest::newRow("a folder") << "folder" << EISDIR;
    }

    // The reader keeps the error of the call that failed to open it: whether nothing stood at the name
    // is told by that call, not by a look after it.
    void openErrorIsThatOfTheFailedCall()
    {
        QFETCH(QString, stands);
        QFETCH(int, error);
        const QString folder = dir.filePath("open_" + stands);
        QVERIFY(QDir().mkpath(folder));
        QString path = folder + "/run_0.vtk";
        const QByteArray name = QFile::encodeName(path);
        if (stands == "file" || stands == "through")
            writeFile(path, sampleBytes(100));
        if (stands == "through")
            path += "/inner.vtk";
        else if (stands == "dangling")
            QCOMPARE(::symlink(QFile::encodeName(folder + "/gone.vtk").constData(), name.constData()), 0);
        else if (stands == "loop")
            QCOMPARE(::symlink(name.constData(), name.constData()), 0);
        else if (stands == "folder")
            QVERIFY(QDir().mkdir(path));
        FileReader r(path, true, true);
        QCOMPARE(r.isOpen(), error == 0);
        QCOMPARE(r.getOpenError(), error);
        QCOMPARE(r.getRefusal().isEmpty(), error != EISDIR);
    }
};

QTEST_GUILESS_MAIN(TestFileReader)
#include "tst_filereader.moc"
