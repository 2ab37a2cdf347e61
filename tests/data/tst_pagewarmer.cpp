#include "pagewarmer.h"
#include "testsupport.h"

#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {
constexpr qint64 piece = qint64(2) << 20;

struct FreeBuffer
{
    void operator()(char* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<char, FreeBuffer>;

Buffer alignedBuffer(qint64 bytes)
{
    void* p = nullptr;
    if (posix_memalign(&p, size_t(piece), size_t(bytes)) != 0)
        return nullptr;
    return Buffer(static_cast<char*>(p));
}

char pattern(qint64 i)
{
    return char((i * 131 + (i >> 12)) & 0xff);
}
} // namespace

class TestPageWarmer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // What the owner wrote stays, before or while the pages are mapped; nothing outside the
    // buffer is touched, also when it starts and ends inside a page.
    void ownerValuesStay_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<bool>("writtenFirst");
        QTest::addColumn<int>("pieces");
        QTest::newRow("whole pieces, written first") << qint64(0) << 3 * piece << true << 3;
        QTest::newRow("ragged, written first") << qint64(100) << 2 * piece + 5000 << true << 2;
        QTest::newRow("whole pieces, written meanwhile") << qint64(0) << 5 * piece << false << 5;
        QTest::newRow("ragged, written meanwhile") << qint64(4095) << 4 * piece + 1 << false << 4;
    }

    void ownerValuesStay()
    {
        QFETCH(qint64, offset);
        QFETCH(qint64, bytes);
        QFETCH(bool, writtenFirst);
        QFETCH(int, pieces);
        if (!PageWarmer::supported())
            QSKIP("pages cannot be mapped without writing on this system");
        const qint64 total = offset + bytes + 8192;
        Buffer buffer = alignedBuffer(total);
        QVERIFY(buffer);
        char* begin = buffer.get() + offset;
        // Outside the warmed range: the neighbours of the buffer inside its first and last page.
        std::memset(buffer.get(), 0x5a, size_t(offset));
        std::memset(begin + bytes, 0x5a, size_t(total - offset - bytes));
        if (writtenFirst) {
            for (qint64 i = 0; i < bytes; ++i)
                begin[i] = pattern(i);
        }
        PageWarmer warmer(begin, bytes, 0);
        if (writtenFirst) {
            QTRY_COMPARE_WITH_TIMEOUT(warmer.piecesDone(), pieces, hangLimitMs);
        } else {
            for (qint64 i = 0; i < bytes; ++i)
                begin[i] = pattern(i);
        }
        warmer.finish();
        QVERIFY(warmer.piecesDone() <= pieces);
        qint64 wrong = -1;
        for (qint64 i = 0; i < bytes && wrong < 0; ++i) {
            if (begin[i] != pattern(i))
                wrong = i;
        }
        QCOMPARE(wrong, qint64(-1));
        for (qint64 i = 0; i < total; ++i) {
            if (i < offset || i >= offset + bytes)
                QVERIFY2(buffer.get()[i] == 0x5a, qPrintable(QString("byte %1 outside changed").arg(i)));
        }
    }

    // Small buffers are left to the owner; finish may be called again, and before the pool ran.
    void smallBuffersAreLeftAlone_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<bool>("started");
        QTest::newRow("below the minimum") << piece << 2 * piece << false;
        QTest::newRow("at the minimum") << 2 * piece << 2 * piece << true;
        QTest::newRow("less than a page") << qint64(100) << qint64(0) << false;
    }

    void smallBuffersAreLeftAlone()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, minimum);
        QFETCH(bool, started);
        if (!PageWarmer::supported())
            QSKIP("pages cannot be mapped without writing on this system");
        Buffer buffer = alignedBuffer(bytes);
        QVERIFY(buffer);
        // Not a page boundary: a buffer of less than a page holds no whole page to map.
        PageWarmer warmer(buffer.get() + (bytes < 4096 ? 1 : 0), bytes - (bytes < 4096 ? 1 : 0), minimum);
        if (started)
            QTRY_COMPARE_WITH_TIMEOUT(warmer.piecesDone(), int(bytes / piece), hangLimitMs);
        warmer.finish();
        warmer.finish();
        QCOMPARE(warmer.piecesDone() > 0, started);
    }
};

QTEST_GUILESS_MAIN(TestPageWarmer)
#include "tst_pagewarmer.moc"
