// Reading a text file whole: every byte once, in order, across the pieces it is read in, and
// never more than the bound.
#include "regularfile.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Every byte value, zero included, at a place that shifts from piece to piece.
QByteArray pattern(int from, int size)
{
    // Each byte depends on from + i alone, so pattern(0, 1000) followed by pattern(1000, 200000)
    // equals pattern(0, 201000). The growing rows need this: they append the second part to the
    // first and compare with one unbroken pattern.
    QByteArray content(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        content[i] = char(((from + i) * 7 + (from + i) / 251) & 0xff);
    return content;
}

bool writeAt(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode)
{
    // True only when the file opened and write() took the full count. The file closes as out
    // leaves scope, so what was written is handed to the system before the caller reads the path.
    QFile out(path);
    return out.open(mode) && out.write(bytes) == bytes.size();
}
} // namespace

class TestRegularFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readUpTo_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("grown"); // appended once the first piece is read
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("expected");
        QTest::addColumn<bool>("longer");
        const qint64 text = RegularFile::textLimit;
        QTest::newRow("empty") << 0 << 0 << text << 0 << false;
        QTest::newRow("one line") << 12 << 0 << text << 12 << false;
        QTest::newRow("a piece exactly") << (64 << 10) << 0 << text << (64 << 10) << false;
        QTest::newRow("pieces and a bit") << (3 << 16) + 7 << 0 << text << (3 << 16) + 7 << false;
        QTest::newRow("bound inside the first piece") << 1000 << 0 << qint64(10) << 10 << true;
        // 200001 is no multiple of 64 KiB: three such pieces give 196608 bytes and 3393 remain, so
        // the bound falls inside a piece, not on its edge.
        QTest::newRow("bound after some pieces") << 300000 << 0 << qint64(200001) << 200001 << true;
        QTest::newRow("bound at the end") << 5000 << 0 << qint64(5000) << 5000 << false;
        QTest::newRow("grows within the bound") << 1000 << 200000 << text << 201000 << false;
        QTest::newRow("grows to the bound") << 1000 << 199001 << qint64(200001) << 200001 << false;
        // 1000 + 199002 is 200002, one byte past the bound, hence longer; the row above ends on
        // 200001 exactly and is not.
        QTest::newRow("grows past the bound") << 1000 << 199002 << qint64(200001) << 200001 << true;
    }

    void readUpTo()
    {
        QFETCH(int, size);
        QFETCH(int, grown);
        QFETCH(qint64, limit);
        QFETCH(int, expected);
        QFETCH(bool, longer);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("text"));
        QVERIFY(writeAt(path, pattern(0, size), QIODevice::WriteOnly));
        // With nothing to append the flag starts true, so the hook stays idle and the check after
        // the read still passes.
        bool appended = grown == 0;
        RegularFile::pieceRead = [&] {
            if (!appended)
                appended = writeAt(path, pattern(size, grown), QIODevice::Append);
        };
        // pieceRead is static and its lambda refers to locals of this function. A failed check
        // returns early, so the guard clears the hook on that way out too.
        auto restore = qScopeGuard([] { RegularFile::pieceRead = nullptr; });
        QFile file;
        QVERIFY(RegularFile::open(file, path, RegularFile::noLimit, nullptr));
        // Starts as the opposite of the expected answer, so the comparison passes only if readUpTo
        // sets it.
        bool more = !longer;
        const QByteArray got = RegularFile::readUpTo(file, limit, more);
        QVERIFY(appended);
        QCOMPARE(got.size(), expected);
        QVERIFY(got == pattern(0, expected));
        QCOMPARE(more, longer);
        // Memory follows what the file holds, not the bound.
        QVERIFY2(got.capacity() < expected + (1 << 20), qPrintable(QString::number(got.capacity())));
    }

    void readLineUpTo_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QByteArray>("expected");
        const qint64 text = RegularFile::textLimit;
        const QByteArray longLine = QByteArray(200000, 'n') + "\n";
        QTest::newRow("empty") << QByteArray() << text << QByteArray();
        QTest::newRow("first of two") << QByteArray("#Script name: a\nreset\n") << text
                                      << QByteArray("#Script name: a\n");
        QTest::newRow("without a line end") << QByteArray("#Script name: a") << text << QByteArray("#Script name: a");
        // The lengths are given because a QByteArray built from a plain literal would stop at the
        // zero byte.
        QTest::newRow("zero byte inside") << QByteArray("a\0b\nc", 5) << text << QByteArray("a\0b\n", 4);
        QTest::newRow("over some pieces") << longLine + "next\n" << text << longLine;
        // The line has 200001 bytes with its feed; the first 100001 come back, without a line end.
        QTest::newRow("bound inside the line") << longLine << qint64(100001) << longLine.left(100001);
    }

    void readLineUpTo()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, limit);
        QFETCH(QByteArray, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath(QStringLiteral("text"));
        QVERIFY(writeAt(path, content, QIODevice::WriteOnly));
        QFile file;
        QVERIFY(RegularFile::open(file, path, RegularFile::noLimit, nullptr, QIODevice::ReadOnly | QIODevice::Text));
        const QByteArray got = RegularFile::readLineUpTo(file, limit);
        // Sizes go first so that a mismatch prints two numbers; the contents, up to 200001 bytes,
        // are then compared without being printed.
        QCOMPARE(got.size(), expected.size());
        QVERIFY(got == expected);
        QVERIFY2(got.capacity() < expected.size() + (1 << 20), qPrintable(QString::number(got.capacity())));
    }
};

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
