/*
 * Writes small text files into a temporary folder, lets AssemblyData read them and compares the
 * resulting table with the expected one. Qt Test runs each slot once for every row of the slot
 * with the same name plus "_data". In rows(), describe() turns the table into a list of strings,
 * so a mismatch shows readable block contents. The other two tests look only at the number of
 * blocks: one for which file names are read at all, one for paths that cannot be read. All of them
 * share one temporary folder and therefore use different names in it.
 */
#include "assemblydata.h"
#include "fixtures.h"
#include "testsupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Each block as its rows "phase q0 q1 q2 q3 / e0 e1 e2", joined by " | ", or "faulty".
QStringList describe(const AssemblyData& table)
{
    // A block without rows becomes an empty string, since joining no rows gives nothing. It
    // therefore stays distinct from "faulty".
    QStringList blocks;
    for (quint64 b = 0; b < table.getSize(); ++b) {
        const int i = int(b);
        const std::vector<int>& phases = *table.getPhases(i);
        const std::vector<float>& q = *table.getQuaternions(i);
        const std::vector<float>& e = *table.getEulerAngles(i);
        // A faulty block must have given up all its rows. If one is left, the text "faulty with
        // rows" matches no expected list and the test fails.
        if (table.isFaulty(i)) {
            blocks << (phases.empty() && q.empty() && e.empty() ? QStringLiteral("faulty")
                                                                : QStringLiteral("faulty with rows"));
            continue;
        }
        // Row r reads q[4r] to q[4r + 3] and e[3r] to e[3r + 2], so two phases need 8 and 6
        // values. Checking first keeps the loop inside the vectors; the single text returned
        // replaces all blocks gathered so far.
        if (q.size() != 4 * phases.size() || e.size() != 3 * phases.size())
            return {QStringLiteral("vector lengths disagree")};
        QStringList rows;
        for (size_t r = 0; r < phases.size(); ++r) {
            // Numbers are formatted in the short "g" style, so an angle written as 2e1 is expected
            // as "20" and 45.0 as "45".
            rows << QStringLiteral("%1 %2 %3 %4 %5 / %6 %7 %8")
                        .arg(phases[r])
                        .arg(q[4 * r])
                        .arg(q[4 * r + 1])
                        .arg(q[4 * r + 2])
                        .arg(q[4 * r + 3])
                        .arg(e[3 * r])
                        .arg(e[3 * r + 1])
                        .arg(e[3 * r + 2]);
        }
        blocks << rows.join(QStringLiteral(" | "));
    }
    return blocks;
}
} // namespace

class TestAssemblyData : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void rows_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("blocks");
        // Eight parts are two leading ones, the phase, four quaternion values and one angle. The
        // two absent angles are expected as 0.
        QTest::newRow("eight parts") << QByteArray("# 0.0\n7 1 3 0.5 0.5 0.5 0.5 45\n")
                                     << QStringList{"3 0.5 0.5 0.5 0.5 / 45 0 0"};
        // With ten parts all three angles are given: 2 + 1 + 4 + 3.
        QTest::newRow("ten parts") << QByteArray("#1\n1 2 4 1 0 0 0 10 20 30\n")
                                   << QStringList{"4 1 0 0 0 / 10 20 30"};
        // The number after the hash may have spaces around it or an exponent, as in "#1e2", and
        // the last row counts without a line feed.
        QTest::newRow("blocks in file order, spaces and no final line end")
            << QByteArray("#  0.5  \n  1   1 2 1 0 0 0 3\n1 2 6 0 0 0 1 -1.5 2e1 7\n#1e2\n5 5 8 0 1 0 0 9")
            << QStringList{"2 1 0 0 0 / 3 0 0 | 6 0 0 0 1 / -1.5 20 7", "8 0 1 0 0 / 9 0 0"};
        // The valid rows on both sides of the empty line are lost too. The next number line starts
        // a clean block.
        QTest::newRow("empty line makes the block faulty")
            << QByteArray("#0\n1 1 1 1 0 0 0 5\n\n1 1 2 1 0 0 0 6\n#1\n1 1 9 0 1 0 0 7\n")
            << QStringList{"faulty", "9 0 1 0 0 / 7 0 0"};
        QTest::newRow("nine parts make the block faulty")
            << QByteArray("#0\n1 1 1 1 0 0 0 5\n1 1 1 1 0 0 0 5 6\n#1\n1 1 9 0 1 0 0 7\n")
            << QStringList{"faulty", "9 0 1 0 0 / 7 0 0"};
        QTest::newRow("phase must be an integer")
            << QByteArray("#0\n1 1 2.0 1 0 0 0 5\n#1\n1 1 9 0 1 0 0 7\n")
            << QStringList{"faulty", "9 0 1 0 0 / 7 0 0"};
        QTest::newRow("a part that is no number")
            << QByteArray("#0\n1 1 2 1 0 zero 0 5\n#1\n1 1 9 0 1 0 0 7\n")
            << QStringList{"faulty", "9 0 1 0 0 / 7 0 0"};
        // The valid row after the short one must not revive the block, and the faulty block still
        // takes index 1, so the following block stays at index 2.
        QTest::newRow("faulty block in the middle keeps its place")
            << QByteArray("#0\n1 1 1 1 0 0 0 5\n#1\n1 1 2 1 0 0 0 6\n1 1 2\n1 1 3 1 0 0 0 6\n#2\n1 1 4 0 1 0 0 7\n")
            << QStringList{"1 1 0 0 0 / 5 0 0", "faulty", "4 0 1 0 0 / 7 0 0"};
        // "# end" has no number, so it opens no block: the row with phase 3 turns up nowhere and
        // only two blocks result.
        QTest::newRow("faulty block ended by a hash line without number")
            << QByteArray("#0\n1 1 2\n# end\n1 1 3 1 0 0 0 6\n#1\n1 1 4 0 1 0 0 7\n")
            << QStringList{"faulty", "4 0 1 0 0 / 7 0 0"};
        QTest::newRow("first two parts are passed over")
            << QByteArray("#0\nid grain 2 1 0 0 0 5\n") << QStringList{"2 1 0 0 0 / 5 0 0"};
        // "#0" keeps its place as an empty block, which is not the same as a faulty one.
        QTest::newRow("two number lines in a row give an empty block")
            << QByteArray("#0\n#1\n1 1 2 1 0 0 0 3\n") << QStringList{"", "2 1 0 0 0 / 3 0 0"};
        QTest::newRow("hash line without number opens no block")
            << QByteArray("# time step\n1 1 2 1 0 0 0 3\n#2\n1 1 5 1 0 0 0 4\n") << QStringList{"5 1 0 0 0 / 4 0 0"};
        QTest::newRow("rows before the first hash line")
            << QByteArray("1 1 2 1 0 0 0 3\n#0\n1 1 5 1 0 0 0 4\n") << QStringList{"5 1 0 0 0 / 4 0 0"};
        // The file ends inside the faulty block, which must still be entered in the table.
        QTest::newRow("faulty last block") << QByteArray("#0\n1 1 5 1 0 0 0 4\n#1\n1 1 5 1\n")
                                           << QStringList{"5 1 0 0 0 / 4 0 0", "faulty"};
        QTest::newRow("empty file") << QByteArray() << QStringList{};
    }

    void rows()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, blocks);
        const QString path = dir.filePath("grains_TabO.txt");
        QVERIFY(Fixtures::writeFile(path, content));
        const AssemblyData table(path);
        QCOMPARE(describe(table), blocks);
    }

    void recognisedNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("read");
        QTest::newRow("_TabO.txt") << "grains_TabO.txt" << true;
        QTest::newRow(".TabO") << "run.TabO" << true;
        // The dot in the folder name must not be taken for the start of the suffix.
        QTest::newRow("folder with a dot") << "my.data/run.TabO" << true;
        QTest::newRow(".txt") << "run.txt" << false;
        // The match is case-sensitive.
        QTest::newRow("lower case") << "run_tabo.txt" << false;
        QTest::newRow("no suffix") << "TabO" << false;
    }

    void recognisedNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, read);
        const QString path = dir.filePath("names/" + name);
        // Some names contain a folder of their own, such as "my.data", which has to exist before
        // the file can be written.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(Fixtures::writeFile(path, "#0\n1 1 2 1 0 0 0 3\n"));
        // The content is one valid block, so a size of 0 can only mean that the name was not
        // accepted.
        QCOMPARE(AssemblyData(path).getSize(), read ? quint64(1) : quint64(0));
    }

    void unreadableGivesEmptyTable_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("missing") << dir.filePath("missing_TabO.txt");
        // The name has an accepted ending, so the table must stay empty because the path is a
        // folder, not because of its name.
        QTest::newRow("folder") << dir.filePath("folder.TabO");
        QTest::newRow("no name") << QString();
    }

    void unreadableGivesEmptyTable()
    {
        QFETCH(QString, path);
        // Runs for every row; mkpath also succeeds when the folder already exists.
        QVERIFY(QDir().mkpath(dir.filePath("folder.TabO")));
        TestMessageSink sink;
        QCOMPARE(AssemblyData(path).getSize(), quint64(0));
        // Messages may be posted rather than delivered at once, so they are fetched before the
        // check that nothing was said.
        sink.deliverPosted();
        QVERIFY(sink.messages.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestAssemblyData)
#include "tst_assemblydata.moc"
