// Reading a text file whole: every byte once, in order, across the pieces it is read in, and
// never more than the bound.
#include "regularfile.h"

#include <QTemporaryDir>
#include <QtTest>

class TestRegularFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readUpTo_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<int>("expected");
        const qint64 text = RegularFile::textLimit;
        QTest::newRow("empty") << 0 << text << 0;
        QTest::newRow("one line") << 12 << text << 12;
        QTest::newRow("a piece exactly") << (64 << 10) << text << (64 << 10);
        QTest::newRow("pieces and a bit") << (3 << 16) + 7 << text << (3 << 16) + 7;
        QTest::newRow("bound inside the first piece") << 1000 << qint64(10) << 10;
        QTest::newRow("bound after some pieces") << 300000 << qint64(200001) << 200001;
        QTest::newRow("bound at the end") << 5000 << qint64(5000) << 5000;
    }

    void readUpTo()
    {
        QFETCH(int, size);
        QFETCH(qint64, limit);
        QFETCH(int, expected);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // Every byte value, zero included, at a place that shifts from piece to piece.
        QByteArray content(size, Qt::Uninitialized);
        for (int i = 0; i < size; ++i)
            content[i] = char((i * 7 + i / 251) & 0xff);
        const QString path = dir.filePath(QStringLiteral("text"));
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(content), qint64(size));
        }
        QFile file;
        QVERIFY(RegularFile::open(file, path, RegularFile::noLimit, nullptr));
        const QByteArray got = RegularFile::readUpTo(file, limit);
        QCOMPARE(got.size(), expected);
        QVERIFY(got == content.left(expected));
    }
};

QTEST_GUILESS_MAIN(TestRegularFile)
#include "tst_regularfile.moc"
