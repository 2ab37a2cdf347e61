/*
 * Checks the CSV text that the curve and property tables make from lists of points, and the form
 * around it: file field, name chooser, radio buttons and failure messages. A curve table closes
 * itself after a successful export and is deleted by the event loop, so those tests hold it in a
 * QPointer and wait; where no export succeeds, the test deletes it. Property tables live on the
 * stack and can be exported repeatedly. The name chooser hook and the last path are static state
 * that outlives a single table.
 */
#include "csvtable.h"
#include "curvetablewidget.h"
#include "globals.h"
#include "iconlineedit.h"
#include "propertytablewidget.h"
#include "testsupport.h"

#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

using Curves = QList<QList<QPointF>>;

class TstCurveTable : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    // An unopened file yields a marker text, so a comparison can tell it from a file that exists
    // but is empty.
    static QString readFile(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("<missing>");
        return QString::fromLocal8Bit(file.readAll());
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
    }

    void csv_data()
    {
        QTest::addColumn<Curves>("curves");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<bool>("filter");
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");

        // Curve b is one point shorter than a, so its two cells in the second row are written
        // empty and the columns stay aligned.
        const Curves ab = {{QPointF(0, 1.5), QPointF(1, 2)}, {QPointF(0, 3)}};
        const QStringList names = {QStringLiteral("a"), QStringLiteral("b")};
        QTest::newRow("two curves") << ab << names << false << 0.0
                                    << QStringLiteral("#X: a, Y: a, X: b, Y: b,\n0, 1.5, 0, 3,\n1, 2, , ,\n");
        QTest::newRow("no curve") << Curves() << QStringList() << false << 0.0 << QStringLiteral("#\n");
        QTest::newRow("no curve filtered") << Curves() << QStringList() << true << 0.0 << QStringLiteral("#\n,\n");
        // With 0 filtered out, the last row and both columns of b hold no kept value and are cut.
        // Row 0 lies before the kept 5, so it stays with an empty Y cell. The heading still names
        // both curves.
        const Curves zeros = {{QPointF(0, 0), QPointF(1, 5), QPointF(2, 0)}, {QPointF(0, 0)}};
        QTest::newRow("filter cuts rows and columns")
            << zeros << names << true << 0.0 << QStringLiteral("#X: a, Y: a, X: b, Y: b,\n0, ,\n1, 5,\n");
        // 1e-07 is kept because its text differs from "0", however close the numbers are.
        QTest::newRow("filter compares texts") << Curves{{QPointF(0, 1e-07), QPointF(1, 0)}} << QStringList{"a"} << true
                                               << 0.0 << QStringLiteral("#X: a, Y: a,\n0, 1e-07,\n");
        QTest::newRow("filter other value") << Curves{{QPointF(0, 2.5), QPointF(1, 1), QPointF(2, 2.5)}}
                                            << QStringList{"a"} << true << 2.5 << QStringLiteral("#X: a, Y: a,\n0, ,\n1, 1,\n");
        // Numbers are written with six significant digits, so 1234567 becomes 1.23457e+06.
        QTest::newRow("number forms")
            << Curves{{QPointF(0.5, 1234567), QPointF(1e-05, std::numeric_limits<double>::quiet_NaN())}}
            << QStringList{"n"} << false << 0.0 << QStringLiteral("#X: n, Y: n,\n0.5, 1.23457e+06,\n1e-05, nan,\n");
    }

    // The text and the file carry the same characters.
    void csv()
    {
        QFETCH(Curves, curves);
        QFETCH(QStringList, names);
        QFETCH(bool, filter);
        QFETCH(double, value);
        QFETCH(QString, expected);

        const QString path = dir.filePath(QStringLiteral("%1.csv").arg(QTest::currentDataTag()));
        QString text;
        QPointer<CurveTableWidget> forText = new CurveTableWidget(curves, names);
        // Given a text pointer, the export fills the text and leaves the path untouched, which the
        // exists check below confirms before the file run uses the same path.
        QVERIFY(forText->doExport(path, filter, value, &text));
        QCOMPARE(text, expected);
        QVERIFY(!QFile::exists(path));

        QPointer<CurveTableWidget> forFile = new CurveTableWidget(curves, names);
        QVERIFY(forFile->doExport(path, filter, value));
        QCOMPARE(readFile(path), expected);

        // Both closed and go away with the event loop.
        QVERIFY(!forText->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(forText.isNull() && forFile.isNull(), hangLimitMs);
    }

    // A failed filtered export must not leave a shorter table behind for the next try.
    void failedFilteredExportKeepsTable()
    {
        // Filtering 0 would leave only the first row and the two columns of a. The full size of 3
        // rows and 4 columns, an X and a Y for each curve, must therefore survive the failure.
        const Curves curves = {{QPointF(0, 1), QPointF(1, 0), QPointF(2, 0)}, {QPointF(0, 0)}};
        QPointer<CurveTableWidget> table = new CurveTableWidget(curves, {QStringLiteral("a"), QStringLiteral("b")});
        QVERIFY(!table->doExport(dir.filePath(QStringLiteral("missing/folder/out.csv")), true, 0));
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);
        QCOMPARE(table->columnCount(), 4);
        const QString path = dir.filePath(QStringLiteral("retry.csv"));
        QVERIFY(table->doExport(path, false, 0));
        // The zeros and the padded cells of b appear again, which they could not if the filter had
        // already cut the table.
        QCOMPARE(readFile(path), QStringLiteral("#X: a, Y: a, X: b, Y: b,\n0, 1, 0, 0,\n1, 0, , ,\n2, 0, , ,\n"));
        QTRY_VERIFY_WITH_TIMEOUT(table.isNull(), hangLimitMs);
    }

    void writeFailure()
    {
        // On Linux this device opens normally but fails writes with a full disk error, so the test
        // reaches failures that come after a successful open.
        if (!QFile::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        QPointer<CurveTableWidget> table = new CurveTableWidget({{QPointF(0, 1)}}, {QStringLiteral("a")});
        QVERIFY(!table->doExport(QStringLiteral("/dev/full"), false, 0));
        QVERIFY(table);
        // A failed export leaves the table open, so nothing else deletes it here.
        delete table;

        PropertyTableWidget property({{QPointF(0, 1)}}, {QStringLiteral("a")});
        QVERIFY(!property.doExport(QStringLiteral("/dev/full")));
    }

    // The slot warns with why and keeps the widget; a good name then writes and closes it.
    void exportSlotWarns()
    {
        TestMessageSink sink;
        QPointer<CurveTableWidget> table = new CurveTableWidget({{QPointF(0, 1)}}, {QStringLiteral("a")});
        const QString bad = dir.filePath(QStringLiteral("nowhere/out.csv"));
        table->fileField()->setText(bad);
        table->exportSlot();
        QCOMPARE(sink.messages.size(), 1);
        // A missing folder is no refusal of permission.
        QCOMPARE(sink.messages.at(0).title, QStringLiteral("Save failed"));
        QCOMPARE(sink.messages.at(0).text, QStringLiteral("The file %1 could not be saved: No such file or directory").arg(bad));
        QVERIFY(table);
        const QString good = dir.filePath(QStringLiteral("slot.csv"));
        table->fileField()->setText(good);
        table->exportSlot();
        // Still one message: the successful export adds none.
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(readFile(good), QStringLiteral("#X: a, Y: a,\n0, 1,\n"));
        QTRY_VERIFY_WITH_TIMEOUT(table.isNull(), hangLimitMs);
    }

    void chooserAppendsEnding_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("field");
        QTest::newRow("plain") << QStringLiteral("/tmp/x/table") << QStringLiteral("/tmp/x/table.csv");
        QTest::newRow("ending kept") << QStringLiteral("/tmp/x/table.csv") << QStringLiteral("/tmp/x/table.csv");
        // Only the lower case ending counts as present, so .CSV gets a second one.
        QTest::newRow("upper case") << QStringLiteral("/tmp/x/table.CSV") << QStringLiteral("/tmp/x/table.CSV.csv");
        QTest::newRow("cancelled") << QString() << QStringLiteral("unchanged");
    }

    void chooserAppendsEnding()
    {
        QFETCH(QString, chosen);
        QFETCH(QString, field);
        Globals::setLastPath(QStringLiteral("/start"));
        // The answer is "?" unless the dialog starts in the last path and offers the CSV filter,
        // so a wrong argument shows up in the field comparison.
        CsvTable::saveNameChooser = [&](QWidget*, const QString&, const QString& start, const QString& filter) {
            return start == QLatin1String("/start") && filter == QLatin1String("CSV Files (*.csv)") ? chosen
                                                                                                  : QStringLiteral("?");
        };
        CurveTableWidget* table = new CurveTableWidget({}, {});
        table->fileField()->setText(QStringLiteral("unchanged"));
        table->selectFile();
        QCOMPARE(table->fileField()->text(), field);
        // A chosen name moves the last path to its folder; cancelling leaves it alone.
        QCOMPARE(Globals::getLastPath(), chosen.isEmpty() ? QStringLiteral("/start") : QStringLiteral("/tmp/x"));
        delete table;
        CsvTable::saveNameChooser = nullptr;
    }

    void defaultFileName()
    {
        Globals::setLastPath(QString());
        CurveTableWidget* table = new CurveTableWidget({}, {});
        // The default is the last path, a slash and output.csv, so an empty last path puts the
        // file at the root.
        QCOMPARE(table->fileField()->text(), QStringLiteral("/output.csv"));
        delete table;
        Globals::setLastPath(dir.path());
        PropertyTableWidget property({}, {});
        QCOMPARE(property.fileField()->text(), dir.filePath(QStringLiteral("output.csv")));
    }

    void valueSelectsFilter()
    {
        CurveTableWidget* table = new CurveTableWidget({}, {});
        QList<QRadioButton*> radios = table->findChildren<QRadioButton*>();
        QCOMPARE(radios.size(), 2);
        QVERIFY(radios.at(0)->isChecked());
        // Entering a filter value is enough to switch from the first radio button, checked at the
        // start, to the second.
        table->valueChanged(3);
        QVERIFY(radios.at(1)->isChecked());
        delete table;
    }

    void propertyTable()
    {
        // The time column follows the first curve. Curve b has a third point at 1 but a has none,
        // so the last row shows 5 with an empty time.
        const Curves curves = {{QPointF(0, 1), QPointF(0.5, 2)}, {QPointF(0, 3), QPointF(0.5, 4), QPointF(1, 5)}};
        PropertyTableWidget table(curves, {QStringLiteral("a"), QStringLiteral("b")});
        QString text;
        // The path may be empty when a text is asked for, since no file is opened.
        QVERIFY(table.doExport(QString(), &text));
        QCOMPARE(text, QStringLiteral("#Time, a, b,\n0, 1, 3,\n0.5, 2, 4,\n, , 5,\n"));
        const QString path = dir.filePath(QStringLiteral("property.csv"));
        QVERIFY(table.doExport(path));
        QCOMPARE(readFile(path), text);
        QVERIFY(!table.doExport(dir.filePath(QStringLiteral("nowhere/p.csv"))));
        QVERIFY(table.getExportButton());
    }
};

QTEST_MAIN(TstCurveTable)
#include "tst_curvetable.moc"
