/*
 * Tests the table built from two parallel lists, surfaces and volumes, where the same step and
 * position in both describe one region. The table gets pointers to the lists and the titles but no
 * minimum, so zero and negative values are listed too. The same data is checked as export rows, as
 * view rows with time headings, as CSV text and as a file read back. The lists are constant
 * members holding plain numbers, so the tests share them without any setup or cleanup between
 * runs.
 */
#include "microstructuretablewidgetdc.h"
#include "testsupport.h"

#include <QtTest>

namespace {
const QStringList titles{"surface mm^2", "volume mm^3"};
// Three different sizes, so that a swapped axis would show in the header's "4x5x6".
const int dims[3] = {4, 5, 6};
} // namespace

class TestMicrostructureTableDC : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Per step in the worker's order; an empty step gets one zero region from the worker.
    const QList<QList<double>> surfaces{{94, 6.5, 0.25}, {0}, {1234567.0}};
    // Must keep the shape of the surfaces list: -1.5 at position 1 of step 0 belongs to the
    // surface 6.5 there.
    const QList<QList<double>> volumes{{60, -1.5, 0.000012345}, {0}, {8}};

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    // Every region is listed, negative volumes as they are; no separator after the last step.
    void rows()
    {
        const MicrostructureTableRowsDC table(&surfaces, &volumes, titles);
        // Three regions, a blank, one region, a blank and one region make seven rows; the zero
        // region of the middle step counts like the others.
        const QList<QStringList> expected{{"94", "60"}, {"6.5", "-1.5"}, {"0.25", "1.2345e-05"}, {"", ""},
                                          {"0", "0"},   {"", ""},        {"1.23457e+06", "8"}};
        QCOMPARE(table.exportRows(), expected);
        QCOMPARE(table.exportRowCount(), 7);
        QCOMPARE(table.getTitles(), titles);
        QCOMPARE(table.getColumnCount(), 2);

        // The view adds one heading per step to the seven export rows, which makes ten.
        const QList<QStringList> view{{"Timestep:", "0"},  {"94", "60"}, {"6.5", "-1.5"},    {"0.25", "1.2345e-05"},
                                      {"", ""},            {"Timestep:", "0.5"},            {"0", "0"},
                                      {"", ""},            {"Timestep:", "1"},              {"1.23457e+06", "8"}};
        QCOMPARE(table.viewRows({0.f, 0.5f, 1.f}), view);
    }

    void csv()
    {
        const MicrostructureTableRowsDC table(&surfaces, &volumes, titles);
        const QString text = table.csvText("[2] run.conc", 2, dims, {0.f, 0.5f, 1.f});
        // The middle step reports 1, not 0, because its zero region is listed.
        QCOMPARE(text, QStringLiteral("# run.conc,  4x5x6 cells\n"
                                      "# surface mm^2, volume mm^3,\n"
                                      "## 0, 3\n\n"
                                      "94, 60,\n"
                                      "6.5, -1.5,\n"
                                      "0.25, 1.2345e-05,\n"
                                      "\n## 0.5, 1\n\n"
                                      "0, 0,\n"
                                      "\n## 1, 1\n\n"
                                      "1.23457e+06, 8,\n"));

        const QString path = dir.filePath("table.csv");
        QVERIFY(table.doExport(path, "[2] run.conc", 2, dims, {0.f, 0.5f, 1.f}));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The file must hold exactly what csvText() returns for the same arguments.
        QCOMPARE(QString::fromUtf8(file.readAll()), text);
    }

    void oneStep()
    {
        const QList<QList<double>> s{{2.5}};
        const QList<QList<double>> v{{0.125}};
        const MicrostructureTableRowsDC table(&s, &v, titles);
        // The extra parentheses keep the commas of the braced list from being read as separators
        // between macro arguments.
        QCOMPARE(table.viewRows({3.f}), (QList<QStringList>{{"Timestep:", "3"}, {"2.5", "0.125"}}));
        QCOMPARE(table.csvText("run.vtk (phi)", 1, dims, {3.f}),
                 QStringLiteral("# run.vtk (phi),  4x5x6 cells\n# surface mm^2, volume mm^3,\n"
                                "## 3, 1\n\n2.5, 0.125,\n"));
    }

    // Only steps without any entry (unreadable steps) leave the table empty.
    void empty()
    {
        TestMessageSink sink;
        // Two steps without entries; one list can serve as both surfaces and volumes because their
        // shapes have to match anyway.
        const QList<QList<double>> none{{}, {}};
        const MicrostructureTableRowsDC table(&none, &none, titles);
        QVERIFY(table.getTitles().isEmpty());
        QCOMPARE(table.viewRows({0.f, 1.f}),
                 (QList<QStringList>{{"Timestep:", "0"}, {"", ""}, {"Timestep:", "1"}}));
        const QString path = dir.filePath("empty.csv");
        QVERIFY(table.doExport(path, "run.conc", 1, dims, {0.f, 1.f}));
        QVERIFY(!QFile::exists(path));
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QStringLiteral("Permission denied"));
        QCOMPARE(sink.messages[0].text, QStringLiteral("The table is empty. There is no data to export!"));
    }

    void unwritable()
    {
        TestMessageSink sink;
        const MicrostructureTableRowsDC table(&surfaces, &volumes, titles);
        // The parent folders do not exist, so the export has to return false, and it does so
        // without posting a message.
        QVERIFY(!table.doExport(dir.filePath("missing/folder/table.csv"), "run.conc", 1, dims, {0.f, 0.5f, 1.f}));
        QVERIFY(sink.messages.isEmpty());
    }
};

QTEST_MAIN(TestMicrostructureTableDC)
#include "tst_microstructuretabledc.moc"
