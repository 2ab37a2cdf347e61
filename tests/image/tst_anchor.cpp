/*
 * Checks what a new Anchor holds, how its colours get their alpha and how ids are drawn from the
 * static Anchor::idCounter. The whole process shares that counter and nothing here resets it, so
 * initTestCase looks at it before an anchor exists, and the later tests note its value first and
 * compare ids relative to that.
 */
#include "anchor.h"
#include "testsupport.h"

#include <QSet>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

class TestAnchor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QCOMPARE(Anchor::idCounter, 1);
    }

    void newAnchorDefaults()
    {
        const Anchor anchor(QPointF(12.5, -3.25), QPointF(22.5, -3.25), 0x123456, 0xabcdef);
        QCOMPARE(anchor.text, QStringLiteral("New anchor"));
        QCOMPARE(anchor.head, int(Anchor::Arrow));
        QCOMPARE(anchor.headCell, QPointF(12.5, -3.25));
        QCOMPARE(anchor.labelCell, QPointF(22.5, -3.25));
        QVERIFY(anchor.showBorder);
        QVERIFY(anchor.showArrow);
    }

    void coloursTakeTheirOpacity_data()
    {
        QTest::addColumn<int>("fg");
        QTest::addColumn<int>("bg");
        QTest::addColumn<uint>("foreground");
        QTest::addColumn<uint>("background");

        QTest::newRow("plain") << 0x123456 << 0xabcdef << 0xff123456u << 0xc0abcdefu;
        QTest::newRow("black on white") << 0x000000 << 0xffffff << 0xff000000u << 0xc0ffffffu;
        // An alpha passed in is replaced, not combined: the background's 0xff gives way to 0xc0,
        // where an OR would have left 0xff.
        QTest::newRow("top byte replaced") << 0x7f102030 << int(0xff405060u) << 0xff102030u << 0xc0405060u;
    }

    void coloursTakeTheirOpacity()
    {
        QFETCH(int, fg);
        QFETCH(int, bg);
        QFETCH(uint, foreground);
        QFETCH(uint, background);
        const Anchor anchor(QPointF(0, 0), QPointF(0, 0), fg, bg);
        QCOMPARE(uint(anchor.foreground), foreground);
        QCOMPARE(uint(anchor.background), background);
    }

    void idsCountUp()
    {
        const int start = Anchor::idCounter;
        const Anchor a(QPointF(0, 0), QPointF(0, 0), 0, 0);
        const Anchor b(QPointF(1, 1), QPointF(1, 1), 0, 0);
        // A copy keeps the id and draws no number, which is why c gets start + 2 and not start +
        // 3.
        const Anchor copy = a;
        const Anchor c(QPointF(2, 2), QPointF(2, 2), 0, 0);
        QCOMPARE(a.id, start);
        QCOMPARE(b.id, start + 1);
        QCOMPARE(copy.id, a.id);
        QCOMPARE(c.id, start + 2);
        QCOMPARE(Anchor::idCounter, start + 3);
    }

    void idsAreUniqueAcrossThreads()
    {
        const int start = Anchor::idCounter;
        constexpr int threadCount = 6;
        constexpr int perThread = 2000;
        // Sized before the threads start, so the pointers into it stay valid; each thread appends
        // to a list of its own and needs no lock.
        std::vector<QList<int>> ids(threadCount);
        std::vector<std::unique_ptr<QThread>> threads;
        for (int i = 0; i < threadCount; ++i)
        {
            QList<int>* mine = &ids[size_t(i)];
            threads.emplace_back(QThread::create([mine] {
                for (int n = 0; n < perThread; ++n)
                    mine->append(Anchor(QPointF(n, n), QPointF(n, n), 0, 0).id);
            }));
        }
        for (auto& thread : threads)
            thread->start();
        // The lists may be read only once their threads have ended.
        for (auto& thread : threads)
            QVERIFY(thread->wait());

        QSet<int> all;
        for (const QList<int>& list : ids)
        {
            for (int k = 1; k < list.size(); ++k)
                QVERIFY2(list[k] > list[k - 1], "one thread's ids go up");
            for (int id : list)
                all.insert(id);
        }
        // 12000 distinct ids mean no duplicate; the loop after it shows that no number was
        // skipped.
        QCOMPARE(all.size(), threadCount * perThread);
        for (int id = start; id < start + threadCount * perThread; ++id)
            QVERIFY(all.contains(id));
        QCOMPARE(Anchor::idCounter, start + threadCount * perThread);
    }
};

QTEST_MAIN(TestAnchor)
#include "tst_anchor.moc"
