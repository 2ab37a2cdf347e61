/*
 * Drives the dataset info window inside a real main window: tests open small VTK files, pick
 * window, region and mode, and check the statistics fields, table, graph, histogram, recorded
 * commands and messages. Changing the mode or window chooser evaluates at once, and
 * excludeValueSlot evaluates the current choice again. Main window, message sink and recording
 * console are shared by the tests. For this reason init empties the sink and starts recording,
 * while cleanup closes the info window, clears the hooks and resets the main window.
 */
#include "cache.h"
#include "csvtable.h"
#include "datasetinfowidget.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "progresswindow.h"
#include "propertytablewidget.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "windowtesting.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <qwt_plot.h>

#include <cmath>
#include <memory>

using namespace Fixtures;


class TstDatasetInfo : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    // Set up by startTestMainWindow and handed back to stopTestMainWindow; in between, the tests
    // read the collected messages from it.
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;
    QTemporaryDir dir;
    // The window deletes itself after closing, and this pointer then turns null, which cleanup
    // relies on.
    QPointer<DatasetInfoWidget> info;
    int files = 0;

    // A one-step 4 x 1 x 1 field.
    ImageWidget* openRow(const QVector<float>& values)
    {
        // The counter gives each row its own file, so a test can open two rows as separate
        // datasets.
        const QString path = dir.filePath(QStringLiteral("row%1.vtk").arg(++files));
        if (!writeFile(path, vtkFile(4, 1, 1, 0, false, true, {{QStringLiteral("v"), QStringLiteral("float"), values}})))
            return nullptr;
        return openAndDrain(main, path);
    }

    void openInfo()
    {
        QVERIFY(ToolHooks::run(ToolHooks::action(67)));
        info = DatasetInfoWidget::existingInstance();
        QVERIFY(info);
        QCOMPARE(info->windowTitle(), QStringLiteral("Window properties"));
    }

    // Region and mode as the user picks them, the mode last.
    void choose(int region, int mode)
    {
        info->regionChooser()->setCurrentIndex(region);
        info->modeChooser()->setCurrentIndex(mode);
    }

    QStringList fieldTexts() const
    {
        QStringList texts;
        // Fields 0 to 6 hold the results in the order count, sum, average, variance, standard
        // deviation, minimum, maximum. Field 7 is the input for the excluded value and is left
        // out.
        for (int i = 0; i < 7; ++i)
            texts.append(info->field(i)->text());
        return texts;
    }

    QAction* exportAction() const
    {
        // The action is found by its visible text, mnemonic sign included, so renaming the menu
        // entry makes this return null.
        for (QAction* action : info->findChildren<QAction*>())
            if (action->text() == QLatin1String("&Export as table"))
                return action;
        return nullptr;
    }

    // Only fills in the value; the tests call excludeValueSlot afterwards to evaluate with it.
    void setExclude(const QString& text)
    {
        info->excludeBox()->setChecked(true);
        info->checkboxState(true);
        info->field(7)->setText(text);
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    void init()
    {
        sink->messages.clear();
        ScriptEditorWidget::startRecording(&console);
    }

    void cleanup()
    {
        // The window may already be gone, as after lastWindowGone.
        if (info)
            info->close();
        // Deferred deletions wait for an event loop, which does not run here, so they are
        // delivered by hand before the pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!info);
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        // The choosers set by tests refer to local variables of those tests, so none may stay
        // installed.
        CsvTable::saveNameChooser = nullptr;
        ProgressWidget::setClock(nullptr);
        QVERIFY(resetTestMainWindow(main));
    }

    void fields_data()
    {
        QTest::addColumn<QVector<float>>("values");
        QTest::addColumn<QString>("exclude");
        QTest::addColumn<QStringList>("expected");
        const QVector<float> row = {1, 2, 3, 4};
        // The variance divides by the full count: (2.25 + 0.25 + 0.25 + 2.25) / 4 = 1.25, and its
        // root is 1.11803.
        QTest::newRow("all") << row << QString()
                             << QStringList{"4", "10", "2.5", "1.25", "1.11803", "1", "4"};
        // Without the 4, three cells remain: sum 6, average 2, variance 2 / 3.
        QTest::newRow("exclude 4") << row << QStringLiteral("4")
                                   << QStringList{"3", "6", "2", "0.666667", "0.816497", "1", "3"};
        // With no cell left, the average and what follows from it are nan, and minimum and maximum
        // show the largest float and its negative, the minimum above the maximum.
        QTest::newRow("all excluded") << QVector<float>{3, 3, 3, 3} << QStringLiteral("3")
                                      << QStringList{"0", "0", "nan", "nan", "nan", "3.40282e+38", "-3.40282e+38"};
        // The cells lie 0.002 from their average, a variance of about 0.000004. It is shown as 0,
        // and so is the deviation.
        QTest::newRow("tiny variance") << QVector<float>{1, 1.004f, 1, 1.004f} << QString()
                                       << QStringList{"4", "4.008", "1.002", "0", "0", "1", "1.004"};
    }

    void fields()
    {
        QFETCH(QVector<float>, values);
        QFETCH(QString, exclude);
        QFETCH(QStringList, expected);
        ImageWidget* window = openRow(values);
        QVERIFY(window);
        openInfo();
        choose(2, 0);
        // An empty text is refused as a number, so the exclusion is left off altogether for those
        // rows.
        if (!exclude.isEmpty()) {
            setExclude(exclude);
            info->excludeValueSlot();
        }
        QCOMPARE(fieldTexts(), expected);
        QCOMPARE(info->getDisplayedMode(), 0);
    }

    void excludeCheck_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("0") << QStringLiteral("0") << true;
        QTest::newRow("0.0") << QStringLiteral("0.0") << true;
        QTest::newRow("2.5") << QStringLiteral("2.5") << true;
        // Of the spellings of zero tried here, only "0" and "0.0" pass; this one and "-0" are
        // refused although they are numbers.
        QTest::newRow("0.00") << QStringLiteral("0.00") << false;
        QTest::newRow("-0") << QStringLiteral("-0") << false;
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("abc") << QStringLiteral("abc") << false;
    }

    void excludeCheck()
    {
        QFETCH(QString, text);
        QFETCH(bool, accepted);
        QCOMPARE(DatasetInfoWidget::checkString(text), accepted);
        QVERIFY(openRow({1, 2, 3, 4}));
        openInfo();
        choose(2, 0);
        setExclude(text);
        info->excludeValueSlot();
        // The box is a child of the info window and not modal, so the slot returns while it is
        // open and the test can look at it.
        auto* box = info->findChild<QMessageBox*>();
        QCOMPARE(box != nullptr, !accepted);
        if (!accepted) {
            QCOMPARE(box->windowTitle(), QStringLiteral("Message Box"));
            QCOMPARE(box->text(), QStringLiteral("Wrong number format!"));
            QVERIFY(!box->isModal());
            // The refused text is removed, and the count of 4 shows that no cell was excluded.
            QCOMPARE(info->field(7)->text(), QString());
            QCOMPARE(info->field(0)->text(), QStringLiteral("4"));
        }
    }

    void histogramOfTheRow()
    {
        QVERIFY(openRow({1, 2, 3, 4}));
        openInfo();
        choose(2, 0);
        info->modeChooser()->setCurrentIndex(3);
        QCOMPARE(info->getDisplayedMode(), 3);
        QVERIFY(info->histogram());
        QStringList edges;
        for (double edge : info->histogramEdges())
            edges.append(QString::number(edge, 'g', 6));
        // Bins are 1.33064 wide. Three of them reach 3.99193, and a narrow fourth ends exactly at
        // 4, where it takes the cell of value 4. The range starts at 0 here, not at the smallest
        // cell.
        QCOMPARE(edges, (QStringList{"0", "1.33064", "2.66129", "3.99193", "4"}));
        QCOMPARE(info->histogramCounts(), (QList<double>{1, 1, 1, 1}));
        QVERIFY(info->field(0)->isHidden());
    }

    void histogramCountsWithExclusion()
    {
        QVERIFY(openRow({1, 2, 3, 4}));
        openInfo();
        choose(2, 0);
        QCOMPARE(info->field(0)->text(), QStringLiteral("4"));
        info->modeChooser()->setCurrentIndex(3);
        setExclude(QStringLiteral("2"));
        info->excludeValueSlot();
        // Excluding 2 leaves 1, 3 and 4, hence the bounds 1 and 4 and a count of 3.
        QCOMPARE(info->getDisplayedMode(), 3);
        // The bins follow the cells left after the exclusion, not the count shown before.
        QCOMPARE(info->histogramEdges(), DatasetInfoWidget::binEdges(1, 4, 3));
    }

    void binEdges_data()
    {
        QTest::addColumn<double>("lower");
        QTest::addColumn<double>("upper");
        QTest::addColumn<double>("count");
        QTest::addColumn<int>("bins");
        QTest::newRow("one cell") << 0.0 << 4.0 << 1.0 << 1;
        // A range without width still gives one bin, whose two edges are equal.
        QTest::newRow("lower is upper") << 2.0 << 2.0 << 100.0 << 1;
        QTest::newRow("0 to 1, 100 cells") << 0.0 << 1.0 << 100.0 << 8;
        QTest::newRow("no count") << 0.0 << 1.0 << 0.0 << 1;
        // The upper bound is the next double after 1e20, so no edge fits between the two and a
        // single bin is all that can be drawn.
        QTest::newRow("width below the bounds' precision") << 1e20 << std::nextafter(1e20, 1e30) << 100.0 << 1;
    }

    void binEdges()
    {
        QFETCH(double, lower);
        QFETCH(double, upper);
        QFETCH(double, count);
        QFETCH(int, bins);
        const QList<double> edges = DatasetInfoWidget::binEdges(lower, upper, count);
        // There is one edge more than bins, and the outer edges must equal the bounds exactly
        // rather than a rounded sum of widths.
        QCOMPARE(edges.size(), bins + 1);
        QCOMPARE(edges.first(), lower);
        QCOMPARE(edges.last(), upper);
        // With several bins, the last one takes the rest of the range and is narrower than the
        // first.
        if (bins > 1) {
            const double width = edges.at(1) - edges.at(0);
            QVERIFY(edges.last() - edges.at(bins - 1) < width);
        }
    }

    void recording_data()
    {
        QTest::addColumn<int>("region");
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("words");
        // The four rows use each region index and each mode index from 0 to 3 once.
        QTest::newRow("slice, current step") << 2 << 0 << QStringLiteral(" global");
        QTest::newRow("visible, histogram") << 0 << 3 << QStringLiteral(" current");
        QTest::newRow("visible 3D, table") << 1 << 1 << QStringLiteral(" current complete");
        QTest::newRow("dataset, graph") << 3 << 2 << QStringLiteral(" global list");
    }

    void recording()
    {
        QFETCH(int, region);
        QFETCH(int, mode);
        QFETCH(QString, words);
        ImageWidget* window = openAndDrain(main, writeSeriesF(dir.path()));
        QVERIFY(window);
        openInfo();
        choose(region, mode);
        // The new frame's logged move and size are the set-up's, not the action's.
        QVERIFY(settleWindows());
        console.lines.clear();
        info->excludeValueSlot();
        // One evaluation records exactly one command, with the window's ID and the words for the
        // choice.
        QCOMPARE(console.lines, QStringList{QStringLiteral("content info %1%2").arg(window->getID()).arg(words)});
    }

    void tableExport()
    {
        QVERIFY(openAndDrain(main, writeSeriesF(dir.path())));
        openInfo();
        choose(2, 1);
        QCOMPARE(info->getDisplayedMode(), 1);
        QVERIFY(info->getTable());
        QCOMPARE(info->getTable()->rowCount(), 3);
        // The chosen name has no ending; the export adds .csv, which is the file opened below.
        const QString path = dir.filePath(QStringLiteral("statistics"));
        CsvTable::saveNameChooser = [&](QWidget*, const QString&, const QString&, const QString&) { return path; };
        info->exportTableSlot();
        QFile file(path + QStringLiteral(".csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Each step's numbers fit twelve cells counting up by one. For 0 to 11 the average is 5.5
        // and the variance 143 / 12 = 11.9167. Later steps lie 100 and 200 higher, which moves all
        // but variance and deviation.
        QCOMPARE(file.readAll(),
                 QByteArray("#Time, Average value, Variance, Std Deviation, Minimum value, Maximum value,\n"
                            "0, 5.5, 11.9167, 3.45205, 0, 11,\n0.5, 105.5, 11.9167, 3.45205, 100, 111,\n"
                            "1, 205.5, 11.9167, 3.45205, 200, 211,\n"));
        QVERIFY(sink->messages.isEmpty());

        // The folder does not exist, so the export must fail with one message that names the path.
        const QString missing = dir.filePath(QStringLiteral("missing/statistics.csv"));
        CsvTable::saveNameChooser = [&](QWidget*, const QString&, const QString&, const QString&) { return missing; };
        info->exportTableSlot();
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Save failed"));
        QVERIFY(sink->messages.first().text.contains(missing));
        QVERIFY(!QFile::exists(missing));

        // The graph shows the same five series.
        info->modeChooser()->setCurrentIndex(2);
        QCOMPARE(info->getDisplayedMode(), 2);
        // Changing to the graph hides the table but does not delete it.
        QVERIFY(info->getTable()->isHidden());
        QVERIFY(!info->graph()->isHidden());
    }

    void unreadableStep()
    {
        ImageWidget* window = openAndDrain(main, writeSeriesT(dir.path()));
        QVERIFY(window);
        openInfo();
        choose(2, 0);
        QCOMPARE(info->field(0)->text(), QStringLiteral("12"));
        QVERIFY(settleWindows());
        console.lines.clear();
        sink->messages.clear();
        // The table over all steps reaches the truncated last one: it holds the others, and
        // the step left out is named once.
        info->modeChooser()->setCurrentIndex(1);
        QCOMPARE(info->getDisplayedMode(), 1);
        QVERIFY(info->getTable());
        QCOMPARE(info->getTable()->rowCount(), 2);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Time steps left out"));
        QCOMPARE(sink->messages.first().text, QStringLiteral("These time steps cannot be read and are left out: 3."));

        // Shown at that step, the fields stay empty rather than count what could be read.
        sink->messages.clear();
        // Steps count from 0 here but from 1 in the message, so index 2 is the step reported as 3.
        window->getImageHandler()->setTimestep(2);
        info->modeChooser()->setCurrentIndex(0);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Value calculation impossible"));
        QCOMPARE(fieldTexts().join(QString()), QString());
    }

    // A run that runs out of memory shows and exports nothing, not the result of the window chosen
    // before under the name of the one chosen now; the next run shows its own.
    void outOfMemoryShowsNoResult_data()
    {
        QTest::addColumn<int>("mode");
        QTest::newRow("fields") << 0;
        QTest::newRow("table") << 1;
        QTest::newRow("graph") << 2;
        QTest::newRow("histogram") << 3;
    }

    void outOfMemoryShowsNoResult()
    {
        QFETCH(int, mode);
        QVERIFY(openRow({1, 2, 3, 4}));
        // The second row holds different values, so a result left over from the first window can
        // be recognised.
        QVERIFY(openRow({5, 6, 7, 8}));
        openInfo();
        QCOMPARE(info->windowChooser()->currentIndex(), 0);
        choose(2, mode);
        QCOMPARE(info->getDisplayedMode(), mode);
        // Pending loads finish first, so that they cannot fill the cache again after the reset
        // below.
        QVERIFY(drainLoaders());
        sink->messages.clear();
        // Steps read for the pictures would be evaluated without a read.
        Cache::reset();
        // A check that returns false makes the next read fail as if memory had run out.
        Cache::readCheck = [] { return false; };
        // Clears the hook even if a failing check leaves the function early. The normal path
        // clears it by hand further down, because the second run must be able to read.
        const auto restore = qScopeGuard([] { Cache::readCheck = nullptr; });
        info->windowChooser()->setCurrentIndex(1);
        Cache::readCheck = nullptr;
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Not enough memory"));
        QCOMPARE(fieldTexts().join(QString()), QString());
        // Whatever the mode, the failed run falls back to the fields, visible but empty, and
        // disables the export.
        QVERIFY(!info->field(0)->isHidden());
        QVERIFY(!info->getTable() || info->getTable()->isHidden());
        QVERIFY(info->graph()->isHidden());
        QVERIFY(!info->histogram());
        QVERIFY(!exportAction()->isEnabled());

        sink->messages.clear();
        // The same choice is evaluated again, now with reads allowed, and must give the second
        // window's result in the mode chosen before.
        info->excludeValueSlot();
        QVERIFY(sink->messages.isEmpty());
        QCOMPARE(info->getDisplayedMode(), mode);
        switch (mode) {
        case 0:
            QCOMPARE(fieldTexts().first(), QStringLiteral("4"));
            // (5 + 6 + 7 + 8) / 4 = 6.5, where the first window would give 2.5. The count of 4 is
            // the same for both.
            QCOMPARE(info->field(2)->text(), QStringLiteral("6.5"));
            break;
        case 3:
            QVERIFY(info->histogram() && !info->histogram()->isHidden());
            QCOMPARE(info->histogramEdges().last(), 8.0);
            break;
        // Table and graph are checked through the same export. The variance of 1.25 equals that of
        // the first window, so average, minimum and maximum tell the two apart.
        default: {
            QVERIFY(exportAction()->isEnabled());
            const QString path = dir.filePath(QStringLiteral("afterOutOfMemory%1.csv").arg(mode));
            CsvTable::saveNameChooser = [&](QWidget*, const QString&, const QString&, const QString&) { return path; };
            info->exportTableSlot();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), QByteArray("#Time, Average value, Variance, Std Deviation, Minimum value, "
                                                "Maximum value,\n0, 6.5, 1.25, 1.11803, 5, 8,\n"));
            break;
        }
        }
    }

    void windowRemovedDuringAllSteps()
    {
        ImageWidget* first = openAndDrain(main, writeSeriesF(dir.path()));
        // The second window keeps a dataset open, since the info window closes itself once the
        // last one is removed.
        QVERIFY(first && openAndDrain(main, writeSeriesF(dir.path())));
        openInfo();
        info->regionChooser()->setCurrentIndex(2);
        QCOMPARE(info->windowChooser()->currentIndex(), 0);
        QVERIFY(settleWindows());
        console.lines.clear();
        const QPointer<ImageWidget> removed(first);
        ProgressWidget::setClock(everyUpdateDueClock);
        // The removal is only queued here. It has to run while the mode change below evaluates the
        // steps, as no event loop runs in between; the null pointer afterwards proves that it did.
        QTimer::singleShot(0, main, [this, first]() { main->removeImageWidget(first); });
        info->modeChooser()->setCurrentIndex(1);
        QVERIFY(!removed);
        QVERIFY(info);
        QVERIFY(!info->getTable());
        // The aborted run leaves no table, keeps the earlier displayed mode although the chooser
        // now stands at 1, and records no command.
        QCOMPARE(info->getDisplayedMode(), 0);
        QCOMPARE(console.lines, QStringList());
        // A later evaluation finds the window gone.
        info->excludeValueSlot();
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Invalid dataset"));
    }

    void lastWindowGone()
    {
        ImageWidget* window = openAndDrain(main, writeSeriesF(dir.path()));
        QVERIFY(window);
        openInfo();
        main->removeImageWidget(window);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Window properties"));
        QCOMPARE(sink->messages.first().text, QStringLiteral("All parent dataset has been closed, i must leave now ;-)"));
        // The info window has only scheduled its deletion, so it is carried out here before the
        // pointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!info);
    }
};

QTEST_MAIN(TstDatasetInfo)
#include "tst_datasetinfo.moc"
