/*
 * Tests how lists of regions become a table: rows for export, rows for the view, CSV text and
 * finally a file. QtTest runs init() before and cleanup() after each test function, so every test
 * starts with newly allocated seeds for three steps, the last one empty. The table takes a pointer
 * to that list, the titles and a minimum cell count, which the tests vary to list some, all or
 * none of the regions.
 */
#include "filesizelimit.h"
#include "microstructuretablewidget.h"
#include "seed.h"
#include "testsupport.h"

#include <QtTest>

namespace {
// Returns a heap object that the caller must delete: cleanup() does so for the fixture, oneStep()
// for its own seed.
Seed* seed(int cells, double perimeter, double area)
{
    auto* s = new Seed;
    s->cellCount = cells;
    s->perimeter = perimeter;
    s->area = area;
    return s;
}

const QStringList titles{"# cells", "perimeter mm", "surface mm^2"};
// Three different sizes, so that a swapped axis would show in the "5x1x7" of the header.
const int dims[3] = {5, 1, 7};
} // namespace

class TestMicrostructureTable : public QObject
{
    Q_OBJECT

private:
    QList<QList<Seed*>> results;
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void init()
    {
        // Ordered largest first, as the worker leaves them.
        results = {{seed(25, 18.82842712, 24.5), seed(4, 8, 4), seed(1, 4, 1)}, {seed(2, 6, 2)}, {}};
    }

    void cleanup()
    {
        // The lists hold raw pointers, so clearing them alone would leak the seeds; init() assigns
        // new ones without deleting.
        for (QList<Seed*>& list : results)
            qDeleteAll(list);
        results.clear();
    }

    // Regions below the minimum are left out; those at it are listed; no separator after
    // the last step.
    void rows()
    {
        const MicrostructureTableRows table(&results, titles, 2);
        // Two rows, a blank, one row, a blank and nothing for the empty step make five. A blank
        // row still has one empty string per column.
        const QList<QStringList> expected{{"25", "18.8284", "24.5"}, {"4", "8", "4"}, {"", "", ""},
                                          {"2", "6", "2"},          {"", "", ""}};
        QCOMPARE(table.exportRows(), expected);
        QCOMPARE(table.exportRowCount(), 5);
        QCOMPARE(table.getTitles(), titles);
        QCOMPARE(table.getColumnCount(), 3);

        const QList<QStringList> view{{"Timestep:", "0", ""}, {"25", "18.8284", "24.5"}, {"4", "8", "4"},
                                      {"", "", ""},           {"Timestep:", "0.5", ""},  {"2", "6", "2"},
                                      {"", "", ""},           {"Timestep:", "1", ""}};
        QCOMPARE(table.viewRows({0.f, 0.5f, 1.f}), view);
    }

    void csv()
    {
        const MicrostructureTableRows table(&results, titles, 2);
        const QString text = table.csvText("[3] run.conc", 3, dims, {0.f, 0.5f, 1.f});
        // The number after the time counts the listed regions, so step 0 shows 2 although it holds
        // three. The "[3] " prefix of the name does not reach the header.
        QCOMPARE(text, QStringLiteral("# run.conc,  5x1x7 cells\n"
                                      "# # cells, perimeter mm, surface mm^2,\n"
                                      "## 0, 2\n\n"
                                      "25, 18.8284, 24.5,\n"
                                      "4, 8, 4,\n"
                                      "\n## 0.5, 1\n\n"
                                      "2, 6, 2,\n"
                                      "\n## 1, 0\n\n"));

        const QString path = dir.filePath("table.csv");
        QVERIFY(table.doExport(path, "[3] run.conc", 3, dims, {0.f, 0.5f, 1.f}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), text);
        // An earlier, longer content is replaced.
        QVERIFY(table.doExport(path, "[3] run.conc", 3, QList<int>{1, 1, 1}.toVector().constData(), {0.f}));
        // Put in place as a new file: the earlier one, still open here, is not the one named.
        file.close();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(!QString::fromUtf8(file.readAll()).contains("5x1x7"));
    }

    void oneStep()
    {
        // Numbers keep six significant digits, so 1234567 becomes 1.23457e+06.
        QList<QList<Seed*>> single{{seed(3, 1234567.0, 0.000012345)}};
        const MicrostructureTableRows table(&single, titles, 1);
        QCOMPARE(table.exportRowCount(), 1);
        QCOMPARE(table.viewRows({2.f}).size(), 2);
        QCOMPARE(table.csvText("run.conc (phi)", 1, dims, {2.f}),
                 QStringLiteral("# run.conc (phi),  5x1x7 cells\n# # cells, perimeter mm, surface mm^2,\n"
                                "## 2, 1\n\n3, 1.23457e+06, 1.2345e-05,\n"));
        qDeleteAll(single.first());
    }

    // No step lists a region: the export writes nothing, says so and counts as done.
    void empty()
    {
        TestMessageSink sink;
        // The largest region has 25 cells, so a minimum of 100 lists nothing; the view still has
        // three headings and two blank rows.
        const MicrostructureTableRows table(&results, titles, 100);
        QVERIFY(table.getTitles().isEmpty());
        QCOMPARE(table.viewRows({0.f, 0.5f, 1.f}).size(), 5);
        const QString path = dir.filePath("empty.csv");
        QVERIFY(table.doExport(path, "run.conc", 1, dims, {}));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QStringLiteral("Permission denied"));
        QCOMPARE(sink.messages[0].text, QStringLiteral("The table is empty. There is no data to export!"));
    }

    void unwritable()
    {
        TestMessageSink sink;
        const MicrostructureTableRows table(&results, titles, 1);
        QVERIFY(!table.doExport(dir.filePath("missing/folder/table.csv"), "run.conc", 1, dims, {0.f, 0.5f, 1.f}));
        QVERIFY(sink.messages.isEmpty());
    }

    void fullDiskIsNotSuccess()
    {
        // On Linux this device can be opened, but writing to it fails for lack of space, so the
        // error appears after a successful open.
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        const MicrostructureTableRows table(&results, titles, 1);
        QVERIFY(!table.doExport(QStringLiteral("/dev/full"), "run.conc", 1, dims, {0.f, 0.5f, 1.f}));
    }

    // A file cut short by a full disk is not left to pass for the table.
    void cutShortIsRemoved()
    {
        const MicrostructureTableRows table(&results, titles, 1);
        const QString path = dir.filePath("short.csv");
        {
            // The first header line alone has 25 characters, so the limit strikes while data is
            // being written. The block ends the limit's lifetime before the check below.
            FileSizeLimit limit(20);
            if (!limit.active)
                QSKIP("the file size limit cannot be lowered here");
            QVERIFY(!table.doExport(path, "run.conc", 1, dims, {0.f, 0.5f, 1.f}));
        }
        QVERIFY(!QFileInfo::exists(path));
    }
};

QTEST_MAIN(TestMicrostructureTable)
#include "tst_microstructuretable.moc"
