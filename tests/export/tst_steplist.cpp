/*
 * Runs a table of texts through StepList::parse and compares both the returned list and the
 * success flag. The texts count steps from one while the results count from zero, so 1 becomes
 * index 0, and a refused text gives an empty list.
 */
#include "steplist.h"

#include <QtTest>

class TestStepList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("count");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QList<int>>("indices");

        QTest::newRow("numbers and a range") << "1,2,3-4" << 10 << true << QList<int>{0, 1, 2, 3};
        QTest::newRow("descending range first") << "3-1,5" << 10 << true << QList<int>{0, 1, 2, 4};
        QTest::newRow("descending range") << "4-2" << 10 << true << QList<int>{1, 2, 3};
        // The start moves on with the second dash: only 2 to 3 is expanded, giving indices 1 and
        // 2, and step 1 is lost.
        QTest::newRow("second dash restarts") << "1-2-3" << 10 << true << QList<int>{1, 2};
        QTest::newRow("duplicates stay") << "1,1" << 10 << true << QList<int>{0, 0};
        QTest::newRow("zero is the current step") << "0" << 10 << true << QList<int>{-1};
        QTest::newRow("huge range stops at the count") << "1-2147483647" << 3 << true << QList<int>{0, 1, 2};
        QTest::newRow("range beyond the count") << "5-7,1" << 3 << true << QList<int>{0};
        // Clipping to the count applies to ranges alone: 7 out of 3 steps comes back as index 6,
        // so a result may lie beyond the count.
        QTest::newRow("single number beyond the count kept") << "7" << 3 << true << QList<int>{6};
        QTest::newRow("largest int") << "2147483647" << 3 << true << QList<int>{2147483646};

        QTest::newRow("empty") << "" << 10 << false << QList<int>{};
        QTest::newRow("empty entry") << "1,,2" << 10 << false << QList<int>{};
        QTest::newRow("open range end") << "1-" << 10 << false << QList<int>{};
        QTest::newRow("open range start") << "-2" << 10 << false << QList<int>{};
        QTest::newRow("letter") << "a" << 10 << false << QList<int>{};
        QTest::newRow("blank") << "1, 2" << 10 << false << QList<int>{};
        QTest::newRow("beyond int") << "2147483648" << 10 << false << QList<int>{};
        QTest::newRow("trailing comma") << "1," << 10 << false << QList<int>{};
        QTest::newRow("arabic-indic digit") << QString::fromUtf8("\xd9\xa1") << 10 << false << QList<int>{};
    }

    void parse()
    {
        QFETCH(QString, text);
        QFETCH(int, count);
        QFETCH(bool, ok);
        QFETCH(QList<int>, indices);

        // Starts as the opposite of the expected flag, so a parse that leaves it unwritten fails
        // the last compare.
        bool parsed = !ok;
        QCOMPARE(StepList::parse(text, count, &parsed), indices);
        QCOMPARE(parsed, ok);
    }
};

QTEST_GUILESS_MAIN(TestStepList)
#include "tst_steplist.moc"
