/*
 * Tests the value graph window: its rows sample cells of an open image window into curves, and a
 * table window exports those curves as CSV files. A typical test opens data, opens the analysis by
 * its menu action, fills the fields of a row, calls analyse() and checks the values, the curve or
 * the messages caught by the sink. Analysis and table windows delete themselves through the event
 * loop, so the tests hold them in guarded pointers and send the deferred deletions by hand before
 * checking that they are gone. Static hooks replace the file dialog and make reads fail; they
 * outlast a test unless reset.
 */
#include "cache.h"
#include "csvtable.h"
#include "fixtures.h"
#include "iconlineedit.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "segregationanalysiswidget.h"
#include "segregationtablewidget.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "windowtesting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <qwt_plot_curve.h>

#include <memory>

using namespace Fixtures;

class TstSegregation : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    std::unique_ptr<TestMessageSink> sink;
    QTemporaryDir dir;
    // Path of the series written once in initTestCase and opened by most tests. It has three time
    // steps of 12 cells, the first holding 0 to 11.
    QString seriesF;
    // Becomes null when the window is deleted, which is how the tests see that it has gone.
    QPointer<SegregationAnalysisWidget> analysis;
    // Every table exported in the current test. exportTable uses it to tell a new table from the
    // earlier ones, and cleanup to close them.
    QList<QPointer<SegregationTableWidget>> tables;
    int files = 0;

    // Writes the values as a row of cells along x, one time step, under a fresh file name. Returns
    // null if the file can't be written.
    ImageWidget* openValues(const QVector<float>& values)
    {
        const QString path = dir.filePath(QStringLiteral("values%1.vtk").arg(++files));
        if (!writeFile(path, vtkFile(int(values.size()), 1, 1, 0, false, true,
                                     {{QStringLiteral("v"), QStringLiteral("float"), values}})))
            return nullptr;
        return openAndDrain(main, path);
    }

    // Opens the window through its menu action and leaves it in the member analysis. It starts
    // with one row, so row(0) can be used right after.
    void openAnalysis()
    {
        QVERIFY(ToolHooks::run(ToolHooks::action(91)));
        analysis = SegregationAnalysisWidget::existingInstance();
        QVERIFY(analysis);
        QCOMPARE(analysis->windowTitle(), QStringLiteral("Value graph"));
        QCOMPARE(analysis->getRows().size(), 1);
    }

    // Gives null for an index out of range. Positions shift when a row is closed, so keep the
    // pointer to follow one particular row.
    SegCurveInfoWidget* row(int index) const { return analysis->getRows().value(index); }

    // The order is Step X, Step Y, Step Z, offset. A shorter list leaves the remaining fields as
    // they are.
    static void setFields(SegCurveInfoWidget* r, const QStringList& texts)
    {
        for (int i = 0; i < texts.size(); ++i)
            r->field(i)->setText(texts.at(i));
    }

    // Joins the sampled values with blanks; a row that sampled nothing gives an empty string.
    static QString yText(SegCurveInfoWidget* r)
    {
        QStringList values;
        for (double v : r->getY())
            values.append(QString::number(v));
        return values.join(QLatin1Char(' '));
    }

    // The slot returns no pointer, so the new table is looked up among the top-level windows as
    // the one not yet listed. Returns null if none appeared.
    SegregationTableWidget* exportTable()
    {
        analysis->exportTableSlot();
        auto found = QApplication::topLevelWidgets();
        for (QWidget* widget : found) {
            auto* table = qobject_cast<SegregationTableWidget*>(widget);
            if (table && !tables.contains(table)) {
                tables.append(table);
                return table;
            }
        }
        return nullptr;
    }

    static QByteArray contents(const QString& path)
    {
        QFile file(path);
        // An unreadable file gives a text of its own, so a failed comparison tells it from an
        // empty file.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        seriesF = writeSeriesF(dir.filePath(QStringLiteral("run.v2")));
        QVERIFY(!seriesF.isEmpty());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    // Drops what start-up or the last reset reported, so the message counts in a test start from
    // zero.
    void init() { sink->messages.clear(); }

    void cleanup()
    {
        for (const QPointer<SegregationTableWidget>& table : qAsConst(tables)) {
            if (table)
                table->close();
        }
        if (analysis)
            analysis->close();
        // close() merely schedules the deletion. Without an event loop running, the pending
        // deletions are sent here for all objects; otherwise the checks below would still find the
        // windows.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!analysis);
        for (const QPointer<SegregationTableWidget>& table : qAsConst(tables))
            QVERIFY(!table);
        tables.clear();
        // The chooser set by a test captures that test's local variables by reference, so it must
        // not outlive the test.
        CsvTable::saveNameChooser = nullptr;
        QVERIFY(resetTestMainWindow(main));
        // The used colours are static and shared by all rows. An empty list shows that the deleted
        // rows gave theirs back, so the next test starts with black again.
        QVERIFY(SegCurveInfoWidget::usedColors.isEmpty());
    }

    // The column values is what the row holds after its second analysis, and curveSize the points
    // drawn; the two differ where an empty result leaves the old curve standing. The column reset
    // is the index of the field set back to its default, or -1 to check none.
    void sampling_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("values");
        QTest::addColumn<int>("curveSize");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("reset");
        const QString all = QStringLiteral("0 1 2 3 4 5 6 7 8 9 10 11");
        // With step 2 and offset 0 the second cell of each pair is taken, 12 / 2 = 6 values.
        // Offset 1 shifts this to the first.
        QTest::newRow("every second x") << QStringList{"2", "1", "1", "0"} << "1 3 5 7 9 11" << 6 << QString() << -1;
        QTest::newRow("offset 1") << QStringList{"2", "1", "1", "1"} << "0 2 4 6 8 10" << 6 << QString() << -1;
        // An offset beyond the step wraps: 3 gives the same cells as 1 when the step is 2.
        QTest::newRow("offset 3") << QStringList{"2", "1", "1", "3"} << "0 2 4 6 8 10" << 6 << QString() << -1;
        // Nothing sampled leaves the curve as it was.
        QTest::newRow("offset -1") << QStringList{"2", "1", "1", "-1"} << QString() << 12 << QString() << -1;
        QTest::newRow("all cells") << QStringList{"1", "1", "1", "0"} << all << 12 << QString() << -1;
        // Unlike the bad fields below, a step that is a number but too large does empty the
        // sampled values.
        QTest::newRow("step y above ny") << QStringList{"1", "2", "1", "0"} << QString() << 12
                                         << QStringLiteral("Step Y not allowed! Maximum is 1") << -1;
        // A bad field stops before anything is read.
        QTest::newRow("step x 0") << QStringList{"0", "1", "1", "0"} << all << 12
                                  << QStringLiteral("Wrong number format in Step X field!") << 0;
        QTest::newRow("step x a") << QStringList{"a", "1", "1", "0"} << all << 12
                                  << QStringLiteral("Wrong number format in Step X field!") << 0;
        QTest::newRow("step z -2") << QStringList{"1", "1", "-2", "0"} << all << 12
                                   << QStringLiteral("Wrong number format in Step Z field!") << 2;
        QTest::newRow("offset x") << QStringList{"1", "1", "1", "x"} << all << 12
                                  << QStringLiteral("Wrong number format in offset field!") << 3;
    }

    void sampling()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, values);
        QFETCH(int, curveSize);
        QFETCH(QString, message);
        QFETCH(int, reset);
        QVERIFY(openAndDrain(main, seriesF));
        openAnalysis();
        SegCurveInfoWidget* r = row(0);
        QCOMPARE(r->timestepBox()->maximum(), 3);
        // A first run with the default fields draws all 12 cells, so that a curve left untouched
        // can be told from one never drawn.
        r->analyse();
        QCOMPARE(int(r->getCurve()->dataSize()), 12);
        setFields(r, fields);
        r->analyse();
        QCOMPARE(yText(r), values);
        QCOMPARE(int(r->getCurve()->dataSize()), curveSize);
        QCOMPARE(r->lastMessage() ? r->lastMessage()->text() : QString(), message);
        if (!message.isEmpty()) {
            // A modal box would wait for an answer that nobody gives here.
            QVERIFY(!r->lastMessage()->isModal());
            QCOMPARE(r->lastMessage()->windowTitle(), QStringLiteral("Message Box"));
        }
        // The offset, field 3, falls back to 0, the steps to 1.
        if (reset >= 0)
            QCOMPARE(r->field(reset)->text(), reset == 3 ? QStringLiteral("0") : QStringLiteral("1"));
    }

    void tableOutlivesTheWindow()
    {
        QVERIFY(openAndDrain(main, seriesF));
        openAnalysis();
        row(0)->analyse();
        SegregationTableWidget* table = exportTable();
        QVERIFY(table);
        analysis->close();
        // Completes the deletion of the window and its rows, so the export below really runs
        // without them.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!analysis);
        // The rows went with their window: nothing is read from them.
        QVERIFY(table->doExport());
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().text, QStringLiteral("The table is empty. There is no data to export!"));
    }

    void fileOfOneCurve()
    {
        QVERIFY(openAndDrain(main, seriesF));
        openAnalysis();
        SegCurveInfoWidget* r = row(0);
        setFields(r, {"2", "1", "1", "0"});
        r->analyse();
        // The name is made from the file name, with its dot replaced, and ends in the four fields
        // as typed: 2, 1, 1, 0.
        const QString expected = dir.filePath(QStringLiteral("run.v2/f_0_vtk_1_2_1_1_0.csv"));
        QCOMPARE(r->getFilename(), expected);
        SegregationTableWidget* table = exportTable();
        QVERIFY(table);
        QCOMPARE(table->windowTitle(), QStringLiteral("Window segregation analysis table"));
        QCOMPARE(table->lineCount(), 6);
        // Emits the signal itself, as no mouse release takes place.
        Q_EMIT table->getExportButton()->released();
        // The first column is the index divided by the number of samples, so it starts at 0 and
        // never reaches 1: with six samples 1 / 6 = 0.166667 up to 5 / 6 = 0.833333.
        QCOMPARE(contents(expected), QByteArray("0, 1\n0.166667, 3\n0.333333, 5\n0.5, 7\n0.666667, 9\n0.833333, 11\n"));
        QVERIFY(sink->messages.isEmpty());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // After an export by the button the table deletes itself.
        QVERIFY(!tables.last());
    }

    void chosenFileNumbersTheRows()
    {
        QVERIFY(openAndDrain(main, seriesF));
        openAnalysis();
        analysis->addNewSegCurveInfoWidget();
        analysis->addNewSegCurveInfoWidget();
        QCOMPARE(analysis->getRows().size(), 3);
        row(0)->analyse();
        // The middle row is left without an analysis, which makes a gap in the numbering below.
        setFields(row(2), {"2", "1", "1", "0"});
        row(2)->analyse();
        SegregationTableWidget* table = exportTable();
        QVERIFY(table);
        // Given without an ending; selectFile adds .csv.
        const QString chosen = dir.filePath(QStringLiteral("chosen/out"));
        QDir().mkpath(dir.filePath(QStringLiteral("chosen")));
        // Stands in for the file dialog, which would block the test.
        CsvTable::saveNameChooser = [&](QWidget*, const QString&, const QString&, const QString&) { return chosen; };
        table->selectFile();
        QCOMPARE(table->fileField()->text(), chosen + QStringLiteral(".csv"));
        QVERIFY(table->doExport());
        // The number is the row's position counted from 1 and goes before the ending. The second
        // row has no curve, so it gets no file, but the third keeps its 3.
        QCOMPARE(QDir(dir.filePath(QStringLiteral("chosen"))).entryList(QDir::Files),
                 (QStringList{"out_1.csv", "out_3.csv"}));
        // All 12 cells here, so the second position is 1 / 12 = 0.0833333.
        QVERIFY(contents(dir.filePath(QStringLiteral("chosen/out_1.csv"))).startsWith("0, 0\n0.0833333, 1\n"));
        QVERIFY(contents(dir.filePath(QStringLiteral("chosen/out_3.csv"))).startsWith("0, 1\n"));

        // A folder that does not exist: the warning, and the table goes.
        const QString missing = dir.filePath(QStringLiteral("missing/out"));
        CsvTable::saveNameChooser = [&](QWidget*, const QString&, const QString&, const QString&) { return missing; };
        table->selectFile();
        Q_EMIT table->getExportButton()->released();
        // Two curves were to be written, yet there is a single warning.
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Save failed"));
        QVERIFY(sink->messages.first().text.contains(missing));
    }

    // An analysis that runs out of memory leaves its row without a curve: the plot shows none of
    // the step before under the step asked for, and the table has nothing of it.
    void outOfMemoryLeavesNoCurve()
    {
        QVERIFY(openAndDrain(main, seriesF));
        openAnalysis();
        SegCurveInfoWidget* r = row(0);
        r->analyse();
        QCOMPARE(int(r->getCurve()->dataSize()), 12);
        // Lets background loading finish first, since a loader still at work could fill the cache
        // again after the reset.
        QVERIFY(drainLoaders());
        r->timestepBox()->setValue(2);
        // Steps read for the picture would be sampled without a read.
        Cache::reset();
        Cache::readCheck = [] { return false; };
        // A failed check returns from the test at once; the guard then still removes the hook,
        // which would otherwise make later tests fail to read.
        const auto restore = qScopeGuard([] { Cache::readCheck = nullptr; });
        r->analyse();
        // Removed by hand as well, so the export below runs with normal reads.
        Cache::readCheck = nullptr;
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Not enough memory"));
        // The 12 points of the first step must be gone, in contrast to an empty sampling, which
        // keeps the old curve.
        QCOMPARE(int(r->getCurve()->dataSize()), 0);
        sink->messages.clear();
        SegregationTableWidget* table = exportTable();
        QVERIFY(table);
        QVERIFY(table->doExport());
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().text, QStringLiteral("The table is empty. There is no data to export!"));
    }

    // A row never analysed still lets the table open; the complaint comes with the export.
    // doExport returns true even though nothing was written.
    void emptyTable()
    {
        QVERIFY(openAndDrain(main, seriesF));
        openAnalysis();
        SegregationTableWidget* table = exportTable();
        QVERIFY(table);
        QVERIFY(table->doExport());
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Permission denied"));
        QCOMPARE(sink->messages.first().text, QStringLiteral("The table is empty. There is no data to export!"));
    }

    // The upper bound is 50 before any analysis, then the largest value of all curves plus a
    // tenth: 10 gives 11 and 20 gives 22. The third curve reaches 1 and must not pull the bound
    // back down.
    void valueAxisBound()
    {
        ImageWidget* ten = openValues({0, 10});
        ImageWidget* twenty = openValues({0, 20});
        ImageWidget* one = openValues({0, 1});
        QVERIFY(ten && twenty && one);
        openAnalysis();
        QCOMPARE(analysis->getBound(), 50.0);
        const QList<double> bounds = {11, 22, 22};
        const QList<ImageWidget*> windows = {ten, twenty, one};
        for (int i = 0; i < 3; ++i) {
            // The window already opens with its first row.
            if (i > 0)
                analysis->addNewSegCurveInfoWidget();
            SegCurveInfoWidget* r = row(i);
            // Entries carry the window's ID as data, so the choice doesn't depend on their order.
            r->windowChooser()->setCurrentIndex(r->windowChooser()->findData(windows.at(i)->getID()));
            r->analyse();
            // Compared with a tolerance, as the added tenth has no exact binary form.
            QVERIFY(qFuzzyCompare(analysis->getBound(), bounds.at(i)));
            QVERIFY(r->getShowBox()->isChecked());
            QCOMPARE(r->getCurve()->plot(), analysis->getPlot());
        }
    }

    void rowsAndColours()
    {
        QVERIFY(openAndDrain(main, seriesF));
        openAnalysis();
        // The only row stays.
        row(0)->closeWidget();
        QCOMPARE(analysis->getRows().size(), 1);
        QCOMPARE(row(0)->getColor(), QColor(0, 0, 0));
        // The widget at index 7 is the button that adds a row.
        Q_EMIT qobject_cast<QPushButton*>(row(0)->getWidgets().at(7))->released();
        QCOMPARE(analysis->getRows().size(), 2);
        SegCurveInfoWidget* second = row(1);
        // The first row is black; the added ones take hues from 0 in steps of 60.
        QCOMPARE(second->getColor(), QColor::fromHsv(0, 255, 255));
        QCOMPARE(second->field(0)->text(), QStringLiteral("1"));
        QCOMPARE(second->field(3)->text(), QStringLiteral("0"));
        second->analyse();
        QVERIFY(second->getCurve()->plot());
        second->closeWidget();
        QCOMPARE(analysis->getRows(), QList<SegCurveInfoWidget*>{row(0)});
        QVERIFY(!second->getCurve()->plot());
        // Closing takes the row off the list and its curve off the plot, but the object lives on
        // marked as unused, so second may still be read here.
        QVERIFY(!second->isUsed());
        // The removed row's colour stays taken while the row is kept.
        analysis->addNewSegCurveInfoWidget();
        QCOMPARE(row(1)->getColor(), QColor::fromHsv(60, 255, 255));
        analysis->rescalePlotWidth(4.0);
        // The new width also reaches a row that has not been analysed yet.
        QCOMPARE(row(1)->getCurve()->pen().widthF(), 4.0);
    }

    void windowsFoundById()
    {
        ImageWidget* a = openAndDrain(main, seriesF);
        ImageWidget* b = openValues({0, 10});
        ImageWidget* c = openValues({0, 20});
        QVERIFY(a && b && c);
        openAnalysis();
        SegCurveInfoWidget* r = row(0);
        // Index 1 is window b, whose file has one time step, so the maximum drops to 1.
        r->windowChooser()->setCurrentIndex(1);
        QCOMPARE(r->timestepBox()->maximum(), 1);
        // This moves b from index 1 to 0. The row must still read b's 0 10, not the values of c,
        // which now stands at 1.
        main->removeImageWidget(a);
        r->analyse();
        QCOMPARE(yText(r), QStringLiteral("0 10"));
        main->removeImageWidget(b);
        r->analyse();
        // With its own window gone the row samples nothing, silently, and does not turn to c. The
        // analysis stays open because c is still there.
        QCOMPARE(yText(r), QString());
        QVERIFY(sink->messages.isEmpty());
        QVERIFY(analysis);
    }

    // Removing the last image window closes the analysis too. The message comes once, although
    // there are two rows.
    void lastWindowGone()
    {
        ImageWidget* window = openAndDrain(main, seriesF);
        QVERIFY(window);
        openAnalysis();
        analysis->addNewSegCurveInfoWidget();
        main->removeImageWidget(window);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Segregation analysis"));
        QCOMPARE(sink->messages.first().text, QStringLiteral("Parent dataset has been closed, i must leave now ;-)"));
        // The window schedules its own deletion, which is carried out here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!analysis);
    }
};

QTEST_MAIN(TstSegregation)
#include "tst_segregation.moc"
