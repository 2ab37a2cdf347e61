/*
 * Drives the morphology analysis dialog through the real main window with small synthetic datasets
 * and checks the tables, exported text, STL files and message boxes that come out. A typical test
 * writes a series with open(), gets the dialog with openDialog(), starts a run with update() and
 * reads the result back with exportText() and messages(). The main window, message sink and
 * temporary folder are shared by the whole test class, while init() and cleanup() put paths,
 * messages, static hooks, open windows and the cache back between tests. Failures and timing are
 * forced by static hooks on the cache, the two engines and the run.
 */
#include "cache.h"
#include "dialogmessagesink.h"
#include "datasetmenuactiontriggered.h"
#include "dualcontouring3d.h"
#include "fixtures.h"
#include "globals.h"
#include "hotkeyaction.h"
#include "iconlineedit.h"
#include "imageloader.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "marchingsquares2d.h"
#include "morphologyrun.h"
#include "morphologytablewindow.h"
#include "morphologywidget.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSettings>
#include <QStandardPaths>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>

using namespace Fixtures;

namespace {

using Field = std::function<float(int, int, int)>;

// The returned functions capture by value because they are called after these helpers have
// returned, and in csv3D they are even stored in a data table first.
Field cellAt(int cx, int cy, int cz)
{
    return [=](int x, int y, int z) { return x == cx && y == cy && z == cz ? 1.f : 0.f; };
}

// A field without contrast: constant(0) gives a step with no cell in range, constant(1) one where
// the region fills the whole box.
Field constant(float v)
{
    return [v](int, int, int) { return v; };
}

// 1 where the squared distance to cell (cx, cy, cz) is at most r2.
Field ball(int cx, int cy, int cz, int r2)
{
    // Distances are between cell indices, so r2 = 0 is a single cell and r2 = 2 on a field one
    // cell high is the 3x3 square around the centre (1 + 1 = 2 for its corners). Give the grid
    // free cells around the ball if the region should not touch the border.
    return [=](int x, int y, int z) {
        return (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r2 ? 1.f : 0.f;
    };
}

// The cells of the listed (x, z) positions of a flat field are 1.
Field cells2D(const QList<QPair<int, int>>& cells)
{
    // Position y is ignored, so on a field with ny greater than 1 the same pattern would repeat in
    // each layer.
    return [=](int x, int, int z) { return cells.contains(qMakePair(x, z)) ? 1.f : 0.f; };
}

// An unreadable file gives a marker text, not an empty array, so a comparison with expected text
// shows in its failure output that there was no file at all.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

} // namespace

// Lets a Field be a column type: QTest::addColumn and QFETCH in csv3D need the type known to Qt's
// meta type system.
Q_DECLARE_METATYPE(Field)

class TestMorphologyWindow : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests and data rows, so file names must not repeat where a test checks that a
    // file does not exist. Declared first, it is destroyed after the other members, and the folder
    // is deleted with it.
    QTemporaryDir dir;
    // Collects message boxes as data instead of showing them. Read it through messages(), which
    // first delivers what is still posted.
    std::unique_ptr<TestMessageSink> sink;
    MainWindow* main = nullptr;
    // Counts the series written so far, to give each its own folder.
    int series = 0;
    // A stuck run would hang inside the nested event loop; the watchdog fires there too.
    QTimer watchdog;

    // A VTK series <name>_1.vtk, <name>_2.vtk, ... of type phas with 1 mm cells, one step per
    // field, at the given times. Returns the first file.
    QString writeSeries(int nx, int ny, int nz, const QList<Field>& steps, const QList<float>& times,
                        const QString& name = QStringLiteral("d"))
    {
        // A new folder for each call: two open() calls in one test both write d_1.vtk, and the
        // second must neither overwrite the first nor add steps to its series.
        const QString folder = dir.filePath(QStringLiteral("series%1").arg(++series));
        QDir().mkpath(folder);
        for (int s = 0; s < steps.size(); ++s) {
            QVector<float> values;
            // x runs fastest, then y, then z. Changing the nesting would swap the axes of the
            // fields without any error, and symmetric ones such as a centred ball would not show
            // it.
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x)
                        values.append(steps[s](x, y, z));
            // Step s goes to file s + 1, so the first file is _1. A time missing from the list
            // becomes 0, since value() returns a default for an index out of range. A failed write
            // gives an empty path, which open() turns into a null pointer.
            if (!writeFile(folder + QStringLiteral("/%1_%2.vtk").arg(name).arg(s + 1),
                           vtkFile(nx, ny, nz, times.value(s), false, true,
                                   {{QStringLiteral("phas"), QStringLiteral("float"), values}}, 1000.f)))
                return QString();
        }
        return folder + QStringLiteral("/%1_1.vtk").arg(name);
    }

    // Null means the series could not be written or opened, so callers wrap it in QVERIFY. The
    // default times suit a single step; pass one time for each step otherwise.
    ImageWidget* open(int nx, int ny, int nz, const QList<Field>& steps, const QList<float>& times = {0.f})
    {
        const QString path = writeSeries(nx, ny, nz, steps, times);
        return path.isEmpty() ? nullptr : openAndDrain(main, path);
    }

    // The dialog as the menu entry opens it.
    MicrostructureAnalysisWidget* openDialog()
    {
        // Looks for the action by the id of its dispatcher rather than by its text, then triggers
        // it as a click would. The dialog is fetched from existingInstance() afterwards because
        // trigger() returns nothing. Null comes back if no action has the id or no dialog
        // resulted.
        for (QAction* action : main->getHotkeys().actions()) {
            auto* dispatcher = action->findChild<DatasetMenuActionTriggered*>();
            if (dispatcher && dispatcher->getId() == 90) {
                action->trigger();
                return MicrostructureAnalysisWidget::existingInstance();
            }
        }
        return nullptr;
    }

    // Sets the range (and for 2D the minimum), presses Update and returns the table it opened.
    static MorphologyTableWindow* update(MicrostructureAnalysisWidget* dialog, bool twoD, const QString& min,
                                         const QString& max, const QString& minimumCells = QStringLiteral("1"))
    {
        (twoD ? dialog->get2D() : dialog->get3D())->setChecked(true);
        // The minimum is set in 3D too, although the field is meant for 2D, so a value left by an
        // earlier call cannot linger.
        dialog->getMinField()->setText(min);
        dialog->getMaxField()->setText(max);
        dialog->getMinimumCellsField()->setText(minimumCells);
        const int before = dialog->getTables().size();
        // The click returns after the run has ended, because the run waits in a nested event loop;
        // timers set by a test fire inside this call. The dialog is used again on the next line,
        // so it has to outlive the click even when it is closed during the run.
        dialog->getUpdateButton()->click();
        const QList<MorphologyTableWindow*> tables = dialog->getTables();
        // Null unless exactly one table was added. That covers refused fields, failed runs and a
        // dialog closed meanwhile, which drops its earlier tables, and it also catches a run that
        // was started twice.
        return tables.size() == before + 1 ? tables.last() : nullptr;
    }

    // Goes through the file field and the slot, as a user would, so a successful call also hides
    // the table. If nothing was written the result is the marker of readAll(), and the reason is
    // in messages(). The table can be exported again later, as tabChangeBeforeExport does.
    QString exportText(MorphologyTableWindow* table, const QString& name)
    {
        const QString path = dir.filePath(name);
        table->getFileField()->setText(path);
        table->exportSlot();
        return QString::fromUtf8(readAll(path));
    }

    // Returns a copy and does not clear the list, so counts add up over a test: fileField still
    // finds its one early box at the end. Clear sink->messages to look at a later part alone.
    QList<TestMessageSink::Message> messages()
    {
        sink->deliverPosted();
        return sink->messages;
    }

    static void closeDialog()
    {
        if (MicrostructureAnalysisWidget* dialog = MicrostructureAnalysisWidget::existingInstance())
            dialog->close();
        // deleteLater() takes effect when an event loop handles it, and a test function runs
        // outside one. The explicit flush is what really destroys the dialog, so that QPointer
        // checks after it mean something.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Counts hidden windows too, since topLevelWidgets() does not ask for visibility. A table
    // hidden by its export therefore still counts until it is destroyed.
    static int openTableWindows()
    {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<MorphologyTableWindow*>(w) ? 1 : 0;
        return n;
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        watchdog.setSingleShot(true);
        // qFatal ends the whole program. That is the last resort for a run that blocks, since a
        // failed check could not return from inside the nested loop. The timer is started afresh
        // in init() for each test.
        connect(&watchdog, &QTimer::timeout, []() { qFatal("a morphology run did not end"); });
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    void init()
    {
        // The file field of a new table starts from the last path, and fileField expects it in the
        // current directory. Tests that write STL files set their own folder here afterwards.
        Globals::setLastPath(QStringLiteral("."));
        sink->messages.clear();
        // Past a held run's own limit, which fails the test rather than ending the program.
        watchdog.start(2 * hangLimitMs);
    }

    void cleanup()
    {
        watchdog.stop();
        // The hooks are static and several hold lambdas that refer to locals of the test, so they
        // must be gone before anything else runs. Doing it here also covers a test that left early
        // through a failed check. MorphologyRun::stopAsked is missing from the list because
        // quitDuringRun, its one user, resets it with a scope guard.
        MorphologyRun::beforeProcess = nullptr;
        Cache::readCheck = nullptr;
        Cache::bufferCheck = nullptr;
        DualContouring3D::allocationCheck = nullptr;
        MarchingSquares2D::allocationCheck = nullptr;
        DualContouring3D::growthCheck = nullptr;
        MarchingSquares2D::growthCheck = nullptr;
        MorphologyTableWindow::saveNameChooser = nullptr;
        closeDialog();
        // The dialog normally takes its tables along; this loop closes whatever table is left
        // without one, so openTableWindows() starts from 0 in the next test.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<MorphologyTableWindow*>(w))
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // Boxes posted by the closing above are delivered now, so they land in the list that
        // init() clears and not in the next test.
        sink->deliverPosted();
        QVERIFY(resetTestMainWindow(main));
        Cache::reset();
    }

    // One step with a single cell, one without: the file as the 2D table writes it.
    void csv2D()
    {
        // A lone cell of value 1 with zeros around it, cut at 0.5, gives a diamond whose corners
        // lie half a cell from the centre: four sides of sqrt(0.5) make 2.82843 mm and the area is
        // 0.5 mm^2. The second step has no region, which the 2D table writes as a count of 0 and
        // no row.
        QVERIFY(open(5, 1, 5, {cellAt(2, 0, 2), constant(0)}, {0.f, 2.5f}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        MorphologyTableWindow* table = update(dialog, true, "0.5", "1");
        QVERIFY(table);
        const QString text = exportText(table, "d2.csv");
        QCOMPARE(text, QStringLiteral("# d_1.vtk (phas),  5x1x5 cells\n# # cells, perimeter mm, surface mm^2,\n"
                                      "## 0, 1\n\n1, 2.82843, 0.5,\n\n## 2.5, 0\n\n"));
        QVERIFY(table->isHidden());
        QVERIFY(messages().isEmpty());
    }

    // Each 3D step lists its regions; a step without cells in range has one row of zeros.
    void csv3D_data()
    {
        QTest::addColumn<Field>("field");
        QTest::addColumn<QString>("tail");
        // The rows hold the end of the file only, because the first line is the same for both. For
        // the field of zeros the step still counts 1 and lists "0, 0,", unlike the 2D table, which
        // writes a count of 0 for such a step.
        QTest::newRow("one cell") << cellAt(2, 2, 2)
                                  << "# surface mm^2, volume mm^3,\n## 0, 1\n\n5.92105, 0.980328,\n";
        QTest::newRow("no cell") << constant(0) << "# surface mm^2, volume mm^3,\n## 0, 1\n\n0, 0,\n";
    }

    void csv3D()
    {
        QFETCH(Field, field);
        QFETCH(QString, tail);
        QVERIFY(open(5, 5, 5, {field}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        MorphologyTableWindow* table = update(dialog, false, "0.5", "1.5");
        QVERIFY(table);
        const QString text = exportText(table, "d3.csv");
        // Beginning and end are checked apart, with the whole text printed on failure.
        QVERIFY2(text.startsWith("# d_1.vtk (phas),  5x5x5 cells\n"), qPrintable(text));
        QVERIFY2(text.endsWith(tail), qPrintable(text));
    }

    // What a reader of CSV files makes of the data lines of both tables.
    void csvReadable()
    {
        // An outside reader judges the format, so a mistake shared by the exporter and the
        // expected strings of the other tests would still show. Without python3 the test is
        // skipped, not failed.
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty())
            QSKIP("needs python3");
        QVERIFY(open(5, 1, 5, {cells2D({{1, 1}, {1, 2}, {3, 3}}), cellAt(2, 0, 2)}, {0.f, 2.5f}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        MorphologyTableWindow* table2D = update(dialog, true, "0.5", "1");
        MorphologyTableWindow* table3D = update(dialog, false, "0.5", "1");
        QVERIFY(table2D && table3D);
        const QString file2D = dir.filePath("read2.csv");
        const QString file3D = dir.filePath("read3.csv");
        // doExport() takes the path directly and reports success, without the file field or the
        // message boxes of exportSlot().
        QVERIFY(table2D->doExport(file2D) && table3D->doExport(file3D));
        // Header lines start with # and are dropped along with blank lines. Data lines end in a
        // comma, which a CSV reader turns into one more, empty value: "1, 2.82843, 0.5," becomes
        // 1, 2.82843, 0.5 and an empty string, so 3 numbers mean 4 fields. The space after each
        // comma would stay in the value without skipinitialspace.
        const QString script = QStringLiteral(
            "import csv, sys\n"
            "for name, numbers in ((sys.argv[1], 3), (sys.argv[2], 2)):\n"
            "    rows = [r for r in csv.reader(open(name), skipinitialspace=True) if r and not r[0].startswith('#')]\n"
            "    assert rows, name\n"
            "    for r in rows:\n"
            "        assert len(r) == numbers + 1 and r[-1] == '', r\n"
            "        [float(v) for v in r[:-1]]\n");
        QProcess process;
        process.start(python, {QStringLiteral("-c"), script, file2D, file3D});
        QVERIFY(process.waitForFinished(hangLimitMs));
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
    }

    // Step 0: regions of 3 and 1 cells; step 1: one region of 2 cells.
    void filterAndExport_data()
    {
        // An empty expected text stands for an export that is refused because no region reaches
        // the minimum.
        QTest::addColumn<QString>("minimum");
        QTest::addColumn<QString>("text");
        const QString head = "# d_1.vtk (phas),  5x1x5 cells\n# # cells, perimeter mm, surface mm^2,\n";
        // Discontinuous mode follows the cell edges, so the numbers can be counted by hand: three
        // cells in a row have the perimeter 2 * (3 + 1) = 8 and the surface 3, a single cell 4 and
        // 1, two cells 6 and 2.
        QTest::newRow("every region") << "1"
                                      << head + "## 0, 2\n\n3, 8, 3,\n1, 4, 1,\n\n## 0.5, 1\n\n2, 6, 2,\n";
        // The minimum is inclusive: the region of exactly 2 cells stays with a minimum of 2 and
        // goes with 3. The count in the step line follows the filter, so step 0 then reports 1
        // region instead of 2.
        QTest::newRow("exactly the minimum") << "2" << head + "## 0, 1\n\n3, 8, 3,\n\n## 0.5, 1\n\n2, 6, 2,\n";
        QTest::newRow("step without listed regions") << "3" << head + "## 0, 1\n\n3, 8, 3,\n\n## 0.5, 0\n\n";
        QTest::newRow("nothing listed") << "4" << QString();
    }

    void filterAndExport()
    {
        QFETCH(QString, minimum);
        QFETCH(QString, text);
        const Field step0 = cells2D({{0, 0}, {1, 0}, {2, 0}, {4, 4}});
        const Field step1 = cells2D({{2, 2}, {2, 3}});
        QVERIFY(open(5, 1, 5, {step0, step1}, {0.f, 0.5f}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        // Needed for the whole numbers expected above; the other mode cuts corners, as the single
        // cell of csv2D shows with 2.82843 instead of 4.
        dialog->getDiscontinuous()->setChecked(true);
        MorphologyTableWindow* table = update(dialog, true, "0.5", "1", minimum);
        QVERIFY(table);
        // The minimum is part of the name because the rows share one folder. Otherwise the file of
        // an earlier row would make the check that nothing was written fail.
        const QString path = dir.filePath("filter" + minimum + ".csv");
        table->getFileField()->setText(path);
        table->exportSlot();
        const QList<TestMessageSink::Message> boxes = messages();
        if (text.isEmpty()) {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].title, QStringLiteral("Permission denied"));
            QCOMPARE(boxes[0].text, QStringLiteral("The table is empty. There is no data to export!"));
            QVERIFY(!QFileInfo::exists(path));
            // Only the "Timestep:" rows and the empty row between them.
            QCOMPARE(table->getTable()->rowCount(), 3);
        } else {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(QString::fromUtf8(readAll(path)), text);
        }
    }

    // The file field: where it starts, what a chosen name becomes, and a target that cannot
    // be written.
    void fileField()
    {
        QVERIFY(open(5, 1, 5, {cellAt(2, 0, 2)}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        // A QPointer, so that the check after the refused export also notices a table that was
        // destroyed and not just hidden.
        QPointer<MorphologyTableWindow> table = update(dialog, true, "0.5", "1");
        QVERIFY(table);
        QCOMPARE(table->getFileField()->text(), QDir::current().absoluteFilePath("output.csv"));

        // A directory: refused with its name, and the table stays.
        const QString folder = dir.filePath("target");
        QVERIFY(QDir().mkpath(folder));
        // Makes sure the window is visible beforehand; a successful export hides it, and the check
        // below is there to show that a refused one does not.
        table->show();
        table->getFileField()->setText(folder);
        table->exportSlot();
        QList<TestMessageSink::Message> boxes = messages();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Save failed"));
        QCOMPARE(boxes[0].text, QStringLiteral("The file %1 could not be saved: Is a directory").arg(folder));
        QVERIFY(table && table->isVisible());

        // Chosen names get the ending unless they have it in lower case; typed ones are kept.
        QString asked;
        // Takes the place of the file dialog, which would wait for a user. The lambda refers to
        // locals of this test, so it may not stay installed after it.
        MorphologyTableWindow::saveNameChooser = [&](const QString& caption, const QString&, const QString& filter) {
            asked = caption + " | " + filter;
            return folder + "/a.CSV";
        };
        // The first choice goes through the field's right button, the second calls selectFile()
        // directly. The ending is compared with case: a.CSV becomes a.CSV.csv, while b.csv stays
        // as it is. The chosen file's folder also becomes the last path.
        table->getFileField()->rightButtonClicked();
        QCOMPARE(asked, QStringLiteral("Choose export file. | CSV Files (*.csv)"));
        QCOMPARE(table->getFileField()->text(), folder + "/a.CSV.csv");
        QCOMPARE(Globals::getLastPath(), folder);
        MorphologyTableWindow::saveNameChooser = [&](const QString&, const QString&, const QString&) {
            return folder + "/b.csv";
        };
        table->selectFile();
        QCOMPARE(table->getFileField()->text(), folder + "/b.csv");

        table->getFileField()->setText(folder + "/typed.txt");
        table->exportSlot();
        QVERIFY(QFileInfo(folder + "/typed.txt").size() > 0);
        QVERIFY(table->isHidden());
        // The one message is still the refused directory from above, so the export to typed.txt
        // added none.
        QVERIFY(messages().size() == 1);
    }

    void fieldChecks_data()
    {
        // The index of the field under test: 0 is the minimum value, 1 the maximum value, 2 the
        // minimum number of cells. The other two get valid values in fieldChecks().
        QTest::addColumn<int>("field");
        QTest::addColumn<QString>("text");
        // Empty when the input is accepted.
        QTest::addColumn<QString>("message");
        // What the field holds after Update. A refused minimum or maximum value is cleared, a
        // refused number of cells goes back to 1, and accepted input stays as typed.
        QTest::addColumn<QString>("after");
        const QString min = "Wrong number format \"Min-value\" field!";
        const QString max = "Wrong number format in \"Max-value\" field!";
        const QString cells = "Wrong number format in \"show minimum cells\" field!";
        QTest::newRow("empty min") << 0 << "" << min << "";
        QTest::newRow("text min") << 0 << "abc" << min << "";
        // Zero is taken in the spellings 0 and 0.0, but 0.00 is refused like text. Keep the three
        // rows together when changing how the field is read.
        QTest::newRow("zero written long") << 0 << "0.00" << min << "";
        QTest::newRow("zero") << 0 << "0" << QString() << "0";
        QTest::newRow("zero point zero") << 0 << "0.0" << QString() << "0.0";
        QTest::newRow("text max") << 1 << "x" << max << "";
        QTest::newRow("no cells") << 2 << "0" << cells << "1";
        QTest::newRow("negative cells") << 2 << "-2" << cells << "1";
        QTest::newRow("fraction of cells") << 2 << "1.5" << cells << "1";
    }

    // A refused field gives its box and runs nothing; accepted fields run.
    void fieldChecks()
    {
        QFETCH(int, field);
        QFETCH(QString, text);
        QFETCH(QString, message);
        QFETCH(QString, after);
        QVERIFY(open(5, 1, 5, {cellAt(2, 0, 2)}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        // The order must match the field indices of the data rows, as the index picks both the
        // value to replace and the field to check.
        QList<QLineEdit*> fields = {dialog->getMinField(), dialog->getMaxField(), dialog->getMinimumCellsField()};
        QStringList values = {"0.5", "1", "1"};
        values[field] = text;
        dialog->get2D()->setChecked(true);
        for (int i = 0; i < 3; ++i)
            fields[i]->setText(values[i]);
        dialog->getUpdateButton()->click();
        const QList<TestMessageSink::Message> boxes = messages();
        QCOMPARE(fields[field]->text(), after);
        if (message.isEmpty()) {
            QVERIFY(boxes.isEmpty());
            QCOMPARE(dialog->getTables().size(), 1);
        } else {
            QCOMPARE(boxes.size(), 1);
            QCOMPARE(boxes[0].kind, MessageSink::Warning);
            QCOMPARE(boxes[0].title, QStringLiteral("Message Box"));
            QCOMPARE(boxes[0].text, message);
            QVERIFY(dialog->getTables().isEmpty());
        }
    }

    // The field warning as the program shows it: the dialog keeps taking input, a second refusal
    // replaces the box instead of stacking another, and the dialog still closes.
    void fieldWarningLeavesDialogUsable()
    {
        // Shows real boxes, unlike the sink of the other tests, so messages() would find nothing
        // here. It is declared before the scope guard, which therefore puts the previous sink back
        // before this one is destroyed, even after a failed check.
        DialogMessageSink dialogs;
        MessageSink* previous = KVMessagebox::setSink(&dialogs);
        const auto restore = qScopeGuard([previous] { KVMessagebox::setSink(previous); });
        // A modal box would hold the test in its own event loop: this catches it there and closes it,
        // so the test fails instead of waiting.
        bool modal = false;
        QTimer guard;
        // Polls every 10 ms, which works because a modal box would run an event loop of its own in
        // which timers fire. The flag outlives the timer, being declared before it.
        connect(&guard, &QTimer::timeout, [&modal] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                modal = true;
                box->close();
            }
        });
        guard.start(10);

        QVERIFY(open(5, 1, 5, {cellAt(2, 0, 2)}));
        QPointer<MicrostructureAnalysisWidget> dialog = openDialog();
        QVERIFY(dialog);
        dialog->get2D()->setChecked(true);
        dialog->getMinField()->setText("abc");
        dialog->getMaxField()->setText("1");
        dialog->getUpdateButton()->click();
        // Gives a box that was only posted the chance to be created and shown before it is looked
        // for.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!modal);
        // Searching below the dialog also checks the parent: a box that is not its child would not
        // be found and would not go away with it.
        QList<QMessageBox*> boxes = dialog->findChildren<QMessageBox*>();
        QCOMPARE(boxes.size(), 1);
        QPointer<QMessageBox> first = boxes.first();
        QVERIFY(first->isVisible());
        QCOMPARE(first->windowModality(), Qt::NonModal);
        QCOMPARE(first->windowTitle(), QStringLiteral("Message Box"));
        QCOMPARE(first->text(), QStringLiteral("Wrong number format \"Min-value\" field!"));
        QVERIFY(!QApplication::activeModalWidget());

        // Typing goes on while the box is open.
        QTest::keyClicks(dialog->getMinField(), "0.5");
        QCOMPARE(dialog->getMinField()->text(), QStringLiteral("0.5"));
        dialog->getMaxField()->setText("x");
        dialog->getUpdateButton()->click();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!modal);
        boxes = dialog->findChildren<QMessageBox*>();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes.first()->text(), QStringLiteral("Wrong number format in \"Max-value\" field!"));
        QVERIFY(boxes.first()->isVisible());
        // Both boxes are watched to the end, so a first box that was merely hidden when it was
        // replaced would be caught if it outlived the dialog.
        QPointer<QMessageBox> second = boxes.first();

        // Close, with the box still open, closes the dialog and the box goes with it.
        QPushButton* close = nullptr;
        // The button is found by its label; if that changes, the null check below fails before the
        // click.
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            if (button->text() == QLatin1String("Close"))
                close = button;
        QVERIFY(close);
        QTest::mouseClick(close, Qt::LeftButton);
        QVERIFY(!MicrostructureAnalysisWidget::existingInstance());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        QVERIFY(!first && !second);
        QVERIFY(!modal);
    }

    // Every cell in range: the periodic search finds no surface, the fixed one the box's.
    void radioRules()
    {
        QVERIFY(open(4, 4, 4, {constant(1)}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        QVERIFY(dialog->get3D()->isChecked());
        // Neither search is selected at first, and the run below then behaves as the periodic one:
        // the region continues over the borders, so the surface is 0 and the volume 4 * 4 * 4 = 64
        // mm^3.
        QVERIFY(!dialog->getPeriodic()->isChecked() && !dialog->getFixed()->isChecked());
        MorphologyTableWindow* table = update(dialog, false, "0.5", "1.5");
        QVERIFY(table);
        QVERIFY(exportText(table, "periodic.csv").endsWith("## 0, 1\n\n0, 64,\n"));

        // Switching to 2D selects the fixed search and disables the periodic one. Going back to 3D
        // enables it again but does not restore the choice, so the next run is a fixed one. Its
        // surface is that of the box, 6 faces of 16 mm^2 = 96.
        dialog->get2D()->setChecked(true);
        QVERIFY(!dialog->getPeriodic()->isEnabled() && dialog->getFixed()->isChecked());
        dialog->get3D()->setChecked(true);
        QVERIFY(dialog->getPeriodic()->isEnabled() && dialog->getFixed()->isChecked());
        table = update(dialog, false, "0.5", "1.5");
        QVERIFY(table);
        const QString fixed = exportText(table, "fixed.csv");
        QVERIFY2(fixed.endsWith("## 0, 1\n\n96, 64,\n"), qPrintable(fixed));

        // The data mode is a 2D option only.
        dialog->getDiscontinuous()->setChecked(true);
        table = update(dialog, false, "0.5", "1.5");
        QVERIFY(table);
        QCOMPARE(exportText(table, "discontinuous.csv"), fixed);

        // STL files are a 3D option only.
        const QString last = dir.filePath("stl2D");
        QVERIFY(QDir().mkpath(last));
        Globals::setLastPath(last);
        dialog->getStlYes()->setChecked(true);
        QVERIFY(update(dialog, true, "0.5", "1.5"));
        QVERIFY(!QFileInfo::exists(last + "/STL_Files"));
        QVERIFY(messages().isEmpty());
    }

    // Through the menu entry on a disc and a ball of 1 mm cells.
    void endToEnd2D()
    {
        // Cells of exactly 1 mm: the VTK reader's micrometres make them a little smaller.
        const QString folder = dir.filePath("disc");
        QVERIFY(QDir().mkpath(folder));
        // Squared radius 100 around cell 13 covers the indices 3 to 23 of 27, leaving three empty
        // cells on each side so that the contour closes inside the field. The disc has 317 cells,
        // the first number of the expected row.
        const Field disc = ball(13, 0, 13, 100);
        const QString path =
            writeNativeSeries(folder, 27, 1, 27, [&](int x, int y, int z, int) { return disc(x, y, z); }, 1, 0.1f);
        QVERIFY(openAndDrain(main, path));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        MorphologyTableWindow* table = update(dialog, true, "0.5", "1.5");
        QVERIFY(table);
        QTableWidget* view = table->getTable();
        // Row 0 is the "Timestep:" line and row 1 the single region.
        QCOMPARE(view->rowCount(), 2);
        QCOMPARE((QStringList{view->item(1, 0)->text(), view->item(1, 1)->text(), view->item(1, 2)->text()}),
                 (QStringList{"317", "68.7696", "316.5"}));
        QVERIFY(exportText(table, "disc.csv").endsWith("\n317, 68.7696, 316.5,\n"));
    }

    void endToEnd3D()
    {
        // Squared radius 25 around cell 8 reaches from 3 to 13 of 17, so the ball stays clear of
        // the borders. The mesh is then closed by itself, which the admesh checks at the end
        // depend on.
        QVERIFY(open(17, 17, 17, {ball(8, 8, 8, 25)}));
        const QString last = dir.filePath("ball");
        QVERIFY(QDir().mkpath(last));
        Globals::setLastPath(last);
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        dialog->getStlYes()->setChecked(true);
        MorphologyTableWindow* table = update(dialog, false, "0.5", "1.5");
        QVERIFY(table);
        QVERIFY(exportText(table, "ball.csv").endsWith("\n367.479, 512.413,\n"));
        const QString stl = last + "//STL_Files//STLoutput_0.stl";
        QVERIFY(QFileInfo(stl).size() > 0);
        QVERIFY(messages().isEmpty());

        // The checks of the numbers and of the file's existence are done by now, so a missing
        // admesh skips only the look at the mesh itself.
        const QString admesh = QStandardPaths::findExecutable(QStringLiteral("admesh"));
        if (admesh.isEmpty())
            QSKIP("needs admesh");
        QProcess process;
        process.start(admesh, {stl});
        QVERIFY(process.waitForFinished(hangLimitMs));
        const QString report = QString::fromLocal8Bit(process.readAllStandardOutput());
        QVERIFY2(process.exitCode() == 0, qPrintable(report));
        // One closed, consistently wound part.
        QVERIFY2(QRegularExpression("Number of parts\\s*:\\s*1\\b").match(report).hasMatch(), qPrintable(report));
        QVERIFY2(QRegularExpression("Backwards edges\\s*:\\s*0\\b").match(report).hasMatch(), qPrintable(report));
        QVERIFY2(QRegularExpression("Edges fixed\\s*:\\s*0\\b").match(report).hasMatch(), qPrintable(report));
    }

    // STL files that cannot be written are reported once, after the run; the table opens.
    void stlFailure()
    {
        QVERIFY(open(5, 5, 5, {cellAt(2, 2, 2), cellAt(1, 1, 1)}, {0.f, 1.f}));
        const QString last = dir.filePath("blocked");
        QVERIFY(QDir().mkpath(last));
        // A plain file takes the name of the output folder, so the folder cannot be made and
        // opening a file below it fails with ENOTDIR. This works for users with full rights too,
        // whom a write-protected folder would not stop. Both steps fail, yet one box is expected.
        QVERIFY(writeFile(last + "/STL_Files", "a file, not a folder"));
        Globals::setLastPath(last);
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        dialog->getStlYes()->setChecked(true);
        QVERIFY(update(dialog, false, "0.5", "1.5"));
        const QList<TestMessageSink::Message> boxes = messages();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Write failed"));
        // Named once, with why.
        QCOMPARE(boxes[0].text.count(last + "//STL_Files//STLoutput_0.stl"), 1);
        QVERIFY2(boxes[0].text.contains("completed.\n" + QString::fromLocal8Bit(std::strerror(ENOTDIR)) + "\n"),
                 qPrintable(boxes[0].text));
    }

    // A step whose fields cannot be allocated: one box with the size, no table.
    void notEnoughMemory_data()
    {
        QTest::addColumn<bool>("twoD");
        QTest::newRow("2D") << true;
        QTest::newRow("3D") << false;
    }

    void notEnoughMemory()
    {
        QFETCH(bool, twoD);
        QVERIFY(open(5, 5, 5, {cellAt(2, 2, 2), cellAt(2, 2, 2)}, {0.f, 1.f}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        quint64 asked = 0;
        // Refuses the request and keeps its size, so the test can tell that the engine really
        // asked and that the failure did not come from elsewhere. Both engines get the hook, and
        // the data row decides which one runs.
        const auto refuse = [&asked](quint64 bytes) {
            asked = bytes;
            return false;
        };
        MarchingSquares2D::allocationCheck = refuse;
        DualContouring3D::allocationCheck = refuse;
        QVERIFY(!update(dialog, twoD, "0.5", "1.5"));
        QVERIFY(asked > 0);
        const QList<TestMessageSink::Message> boxes = messages();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].kind, MessageSink::Critical);
        QCOMPARE(boxes[0].title, QStringLiteral("Not enough memory"));
        QCOMPARE(boxes[0].text, QStringLiteral("The %1 analysis needs 1 MB for one time step, which could not be "
                                               "allocated.")
                                    .arg(twoD ? "2D" : "3D"));
        QCOMPARE(openTableWindows(), 0);
        // After the failure the dialog must be ready for another run, not left in its running
        // state.
        QVERIFY(!dialog->isRunning() && dialog->getUpdateButton()->isEnabled());
    }

    // Memory running out inside a step whose memory was granted: the same box, no table, and the
    // next run opens its table.
    void outOfMemoryInStep_data()
    {
        QTest::addColumn<bool>("twoD");
        QTest::addColumn<bool>("inCache"); // while the cache reads the step, not in the engine's own work
        QTest::addColumn<QString>("row");
        // The expected rows are those of csv2D and csv3D for the same single cell and range, so a
        // retry after the failure must give the same numbers as an undisturbed run.
        QTest::newRow("2D") << true << false << "1, 2.82843, 0.5,";
        QTest::newRow("3D") << false << false << "5.92105, 0.980328,";
        QTest::newRow("2D, reading the step") << true << true << "1, 2.82843, 0.5,";
        QTest::newRow("3D, reading the step") << false << true << "5.92105, 0.980328,";
    }

    void outOfMemoryInStep()
    {
        QFETCH(bool, twoD);
        QFETCH(bool, inCache);
        QFETCH(QString, row);
        // The cell is in the middle in both cases: ny / 2 is 0 for the flat field and 2 for the
        // 5x5x5 one.
        const int ny = twoD ? 1 : 5;
        ImageWidget* window = open(5, ny, 5, {cellAt(2, ny / 2, 2)});
        QVERIFY(window);
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        if (inCache) {
            // The run reads the step; a picture the window may draw meanwhile is another matter.
            QVERIFY(drainLoaders());
            Cache::reset();
            // Returning true allows a read. The GUI thread and the image loaders pass, so the
            // refusal hits the thread of the run alone.
            Cache::readCheck = []() {
                QThread* thread = QThread::currentThread();
                return thread == qApp->thread() || qobject_cast<ImageLoader*>(thread);
            };
        } else {
            MarchingSquares2D::growthCheck = []() { return false; };
            DualContouring3D::growthCheck = []() { return false; };
        }
        QVERIFY(!update(dialog, twoD, "0.5", twoD ? "1" : "1.5"));
        // Lifted before anything is drawn again. The growth hooks can stay until just before the
        // second run, as they concern the engines and not the window.
        Cache::readCheck = nullptr;
        const QList<TestMessageSink::Message> boxes = messages();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].kind, MessageSink::Critical);
        QCOMPARE(boxes[0].title, QStringLiteral("Not enough memory"));
        QCOMPARE(boxes[0].text,
                 QStringLiteral("The %1 analysis ran out of memory and was stopped.").arg(twoD ? "2D" : "3D"));
        QCOMPARE(openTableWindows(), 0);
        QVERIFY(!dialog->isRunning() && dialog->getUpdateButton()->isEnabled());

        // Nothing is left waiting on the step: the window draws it again, and every loader ends.
        window->getImageSlot();
        ImageLoader::stopAll();
        MarchingSquares2D::growthCheck = nullptr;
        DualContouring3D::growthCheck = nullptr;
        // The box of the first run is dropped, so the last check speaks for the second run alone.
        sink->messages.clear();
        MorphologyTableWindow* table = update(dialog, twoD, "0.5", twoD ? "1" : "1.5");
        QVERIFY(table);
        const QString text = exportText(table, twoD ? "again2.csv" : "again3.csv");
        QVERIFY2(text.contains("\n" + row + "\n"), qPrintable(text));
        QVERIFY(messages().isEmpty());
    }

    // A step whose buffer the cache cannot have is read from its file on demand: the same table.
    void stepWithoutItsBuffer_data()
    {
        QTest::addColumn<bool>("twoD");
        QTest::newRow("2D") << true;
        QTest::newRow("3D") << false;
    }

    void stepWithoutItsBuffer()
    {
        QFETCH(bool, twoD);
        const int ny = twoD ? 1 : 5;
        // The second step is larger than the first: with squared radius 2 it has 9 cells in the
        // flat field and 19 in the 5x5x5 one. Mixing up the steps would therefore show in the
        // table.
        QVERIFY(open(5, ny, 5, {cellAt(2, ny / 2, 2), ball(2, ny / 2, 2, 2)}, {0.f, 0.5f}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        const QString max = twoD ? "1" : "1.5";
        MorphologyTableWindow* table = update(dialog, twoD, "0.5", max);
        QVERIFY(table);
        const QString clean = exportText(table, "clean.csv");
        // Makes sure the second step lists a region; otherwise the comparison below could pass on
        // two tables that both lack it.
        QVERIFY2(clean.contains("## 0.5, 1\n"), qPrintable(clean));

        // A picture of the window still being drawn would keep its step from the reset.
        QVERIFY(drainLoaders());
        // Without the reset the second run could reuse the buffers of the first, and refusing new
        // ones would test nothing.
        Cache::reset();
        Cache::bufferCheck = []() { return false; };
        auto restore = qScopeGuard([] { Cache::bufferCheck = nullptr; });
        table = update(dialog, twoD, "0.5", max);
        QVERIFY(table);
        QCOMPARE(exportText(table, "withoutBuffer.csv"), clean);
        QVERIFY(messages().isEmpty());
    }

    // The GUI keeps going while the engine runs, with Update and the menu entry disabled.
    void responsiveDuringRun()
    {
        QVERIFY(open(5, 1, 5, {cellAt(2, 0, 2)}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        QSemaphore go;
        // Holds the run until the fifth timer tick. If the GUI were blocked no tick would come,
        // the wait would give up after hangLimitMs, and the test would fail on the tick count
        // instead of hanging.
        MorphologyRun::beforeProcess = [&go]() { go.tryAcquire(1, hangLimitMs); };
        int ticks = 0;
        // Both flags start as true, the failing value, so a fifth tick that never comes cannot
        // pass for a disabled button.
        bool updateEnabled = true;
        bool exportEnabled = true;
        QTimer timer;
        connect(&timer, &QTimer::timeout, this, [&]() {
            if (++ticks != 5)
                return;
            updateEnabled = dialog->getUpdateButton()->isEnabled();
            exportEnabled = dialog->getExportAction()->isEnabled();
            // A second start during the run does nothing.
            dialog->exportTableSlot();
            dialog->getExportAction()->trigger();
            // Comes last in the fifth tick: once released, the run may finish and enable the
            // button again.
            go.release();
        });
        timer.start(10);
        QVERIFY(update(dialog, true, "0.5", "1"));
        timer.stop();
        QVERIFY(ticks >= 5);
        QVERIFY(!updateEnabled && !exportEnabled);
        QVERIFY(dialog->getUpdateButton()->isEnabled() && dialog->getExportAction()->isEnabled());
        QCOMPARE(dialog->getTables().size(), 1);
        QCOMPARE(openTableWindows(), 1);
    }

    // Closing the dialog while the run waits: the run ends, nothing opens, all is freed.
    void closeDuringRun_data()
    {
        QTest::addColumn<bool>("twoD");
        QTest::newRow("2D") << true;
        QTest::newRow("3D") << false;
    }

    void closeDuringRun()
    {
        QFETCH(bool, twoD);
        QVERIFY(open(5, 5, 5, {cellAt(2, 2, 2), cellAt(1, 1, 1)}, {0.f, 1.f}));
        QPointer<MicrostructureAnalysisWidget> dialog = openDialog();
        QVERIFY(dialog);
        // A finished table from before, to show that closing the dialog during a later run also
        // takes the earlier results along.
        MorphologyTableWindow* earlier = update(dialog, twoD, "0.5", "1.5");
        QVERIFY(earlier);
        QSemaphore go;
        MorphologyRun::beforeProcess = [&go]() { go.tryAcquire(1, hangLimitMs); };
        QTimer::singleShot(20, this, [&]() {
            // Runs inside the nested loop of update(), while the run is held. The flush that
            // follows would destroy the dialog at once if its deletion were already posted, and
            // the waiting code would return into a deleted object. The deletion thus has to wait
            // for the end of the run.
            dialog->close();
            // A deferred deletion posted in the wait would run there.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            go.release();
        });
        QVERIFY(!update(dialog, twoD, "0.5", "1.5"));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!dialog);
        QVERIFY(!MicrostructureAnalysisWidget::existingInstance());
        QCOMPARE(openTableWindows(), 0);
        QVERIFY(messages().isEmpty());
    }

    // Quitting the application while the run is in its first of two steps: the run ends after that
    // step, as the program's own event loop does, its STL file is whole, the second step is not
    // analysed, and neither a table nor a box comes.
    void quitDuringRun_data()
    {
        QTest::addColumn<bool>("twoD");
        QTest::newRow("2D") << true;
        QTest::newRow("3D with STL") << false;
    }

    void quitDuringRun()
    {
        // The three time limits build on each other: the held step gives up after one hangLimitMs,
        // the guard thread acts after two, and the watchdog ends the program after three.
        QFETCH(bool, twoD);
        // Past the guard below, which fails the test rather than ending the program.
        watchdog.start(3 * hangLimitMs);
        QVERIFY(open(5, 5, 5, {cellAt(2, 2, 2), cellAt(2, 2, 2)}, {0.f, 1.f}));
        // One folder for each row, so the 2D case does not find the STL file of the 3D case.
        const QString last = dir.filePath(QStringLiteral("quit%1").arg(twoD ? 2 : 3));
        QVERIFY(QDir().mkpath(last));
        Globals::setLastPath(last);
        QPointer<MicrostructureAnalysisWidget> dialog = openDialog();
        QVERIFY(dialog);
        dialog->getStlYes()->setChecked(true);

        // The first step waits inside, until the quit has asked the run to stop.
        QSemaphore go;
        // Written by the run's thread and read by the GUI thread and the guard thread, hence
        // atomic. A value that is not null also tells that the first step has been reached.
        std::atomic<QThread*> runThread{nullptr};
        std::atomic<int> steps{0};
        // Called when an engine asks for the memory of a step, so the counter tells how many steps
        // were begun. The first call blocks until the stop request, later ones pass at once, and
        // the memory is granted in both cases.
        const auto hold = [&](quint64) {
            if (steps++ == 0) {
                runThread = QThread::currentThread();
                go.tryAcquire(1, hangLimitMs);
            }
            return true;
        };
        MarchingSquares2D::allocationCheck = hold;
        DualContouring3D::allocationCheck = hold;
        // Releases the step when the run is asked to stop and no earlier. The request is thus
        // known to arrive in the middle of a step, whatever the speed of the machine.
        MorphologyRun::stopAsked = [&go]() { go.release(); };
        const auto unhook = qScopeGuard([] { MorphologyRun::stopAsked = nullptr; });
        // A wait that never returns blocks the GUI thread, where no timer fires: this ends the run's
        // thread from outside, so the test fails instead of hanging.
        QSemaphore returned;
        std::atomic<bool> hung{false};
        // A plain thread, because it must work while the GUI thread is blocked. It sleeps until
        // the run has returned; if that takes too long, it notes the hang, frees the step and ends
        // the event loop of the run's thread.
        std::thread guard([&]() {
            if (returned.tryAcquire(1, 2 * hangLimitMs))
                return;
            hung = true;
            go.release();
            if (QThread* thread = runThread.load())
                thread->quit();
        });
        // The thread must be joined on every way out, as destroying a joinable std::thread
        // terminates the program. The release first wakes the guard after an early failure; after
        // a normal run it is a second release without effect.
        const auto join = qScopeGuard([&]() {
            returned.release();
            guard.join();
        });

        bool quitDuringWait = false;
        QTimer quitter;
        // Polls until the run is known to be inside its first step, then leaves the event loop.
        // Stopping the timer first keeps it to one exit.
        connect(&quitter, &QTimer::timeout, this, [&]() {
            if (!dialog || !dialog->isRunning() || !runThread.load())
                return;
            quitter.stop();
            quitDuringWait = true;
            QCoreApplication::exit(0);
        });
        quitter.start(10);
        // Update pressed from within the application's event loop, as in the program.
        MorphologyTableWindow* table = nullptr;
        // Queued before exec(), so update() starts as soon as the loop runs, and the loop of the
        // run is nested in the application's. With exec() missing underneath, the exit would not
        // stand for a program that quits.
        QTimer::singleShot(0, this, [&]() {
            table = update(dialog, twoD, "0.5", "1.5");
            returned.release();
        });
        QCoreApplication::exec();
        // Shows that the loop ended through the exit above while a run was going on, not for
        // another reason.
        QVERIFY(quitDuringWait);
        QVERIFY(!hung);
        QVERIFY(dialog && !dialog->isRunning());
        // One request for memory means that the second step was not begun.
        QCOMPARE(steps.load(), 1);
        QVERIFY(!table);
        QCOMPARE(openTableWindows(), 0);
        QVERIFY(messages().isEmpty());
        const QString stl = last + "//STL_Files//STLoutput_0.stl";
        if (twoD) {
            QVERIFY(!QFileInfo::exists(stl));
        } else {
            const QByteArray text = readAll(stl);
            // First and last line are both present, so the file was written to its end and not cut
            // off by the quit.
            QVERIFY2(text.startsWith("solid FILENAME\n") && text.endsWith("endsolid FILENAME\n"), text.constData());
        }
        QVERIFY(!QFileInfo::exists(last + "//STL_Files//STLoutput_1.stl"));
    }

    // Each run opens a table; closing one leaves the list right, closing the dialog closes the rest.
    void tables()
    {
        QVERIFY(open(5, 1, 5, {cellAt(2, 0, 2)}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        QPointer<MorphologyTableWindow> first = update(dialog, true, "0.5", "1");
        // A 3D table between two 2D ones. The third is the one whose worker is looked at, and
        // getWorker2D() fits it because its run was 2D.
        QPointer<MorphologyTableWindow> second = update(dialog, false, "0.5", "1");
        QPointer<MorphologyTableWindow> third = update(dialog, true, "0.5", "1");
        QVERIFY(first && second && third);
        QCOMPARE(openTableWindows(), 3);

        // The results, the worker and its thread go with their table.
        QPointer<QObject> worker = third->getRun()->getWorker2D();
        QPointer<QThread> thread = third->getRun()->getThread();
        // The worker still exists after its thread has finished, since the table uses its results.
        // The copy of the handler is already released at this point.
        QVERIFY(worker && thread && thread->isFinished());
        QVERIFY(!third->getRun()->getHandlerCopy());

        second->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!second);
        // The list keeps its order and must not hold a pointer to the destroyed table, which a
        // later close of the dialog would follow.
        QCOMPARE(dialog->getTables(), (QList<MorphologyTableWindow*>{first, third}));

        // An exported table is hidden, but still closes with the dialog.
        exportText(first, "hidden.csv");
        QVERIFY(first && first->isHidden());

        closeDialog();
        QVERIFY(!first && !third);
        QVERIFY(!worker && !thread);
        QCOMPARE(openTableWindows(), 0);
    }

    // The table names the window it analysed, whatever the current group is at export.
    void tabChangeBeforeExport()
    {
        QVERIFY(open(5, 1, 5, {cellAt(2, 0, 2)}));
        MicrostructureAnalysisWidget* dialog = openDialog();
        QVERIFY(dialog);
        MorphologyTableWindow* table = update(dialog, true, "0.5", "1");
        QVERIFY(table);
        const QString before = exportText(table, "before.csv");
        QVERIFY(before.startsWith("# d_1.vtk (phas),  5x1x5 cells\n"));

        // A second group with another name, size and number of steps becomes current. If the
        // export took its first line from the current window, it would read e_1.vtk and 3x1x4
        // cells.
        main->createGroup(1);
        const QString other = writeSeries(3, 1, 4, {constant(0), constant(0), constant(0)}, {0.f, 7.f, 8.f}, "e");
        QVERIFY(openAndDrain(main, other));
        // Confirms that the switch really happened; without it, the equal texts below would prove
        // nothing.
        const QList<ImageWidget*> current = main->getGroupMembers(true, false, false);
        QCOMPARE(current.size(), 1);
        QVERIFY(current.first()->getWindowName(false).contains("e_1.vtk"));
        QCOMPARE(exportText(table, "after.csv"), before);
    }

    // Windows that go away under the dialog.
    void staleWindow_data()
    {
        QTest::addColumn<QString>("how");
        // The three cases expect the same box and the end of the dialog. They differ in when the
        // missing window is noticed: on choosing it in the list, on pressing Update, or on Update
        // in a group that had no window from the start.
        QTest::newRow("selected after closing") << "select";
        QTest::newRow("run after closing") << "run";
        QTest::newRow("empty group") << "empty";
    }

    void staleWindow()
    {
        QFETCH(QString, how);
        ImageWidget* first = nullptr;
        if (how != "empty") {
            first = open(5, 1, 5, {cellAt(2, 0, 2)});
            // Two windows, so that one is left after the removal. Closing the last one would lead
            // to the message of groupClosed() instead.
            QVERIFY(first && open(5, 1, 5, {cellAt(1, 0, 1)}));
        }
        QPointer<MicrostructureAnalysisWidget> dialog = openDialog();
        QVERIFY(dialog);
        if (how == "select") {
            main->removeImageWidget(main->getAllMembers().last());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // The second entry of the list belongs to the window just removed; choosing it is
            // enough to set off the check, without Update.
            dialog->getWindowBox()->setCurrentIndex(1);
        } else {
            if (first)
                main->removeImageWidget(first);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QVERIFY(!update(dialog, true, "0.5", "1"));
        }
        // The dialog has only asked for its deletion so far, which is why update() could still use
        // it above. It is destroyed here, before the QPointer is checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<TestMessageSink::Message> boxes = messages();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Invalid dataset"));
        QCOMPARE(boxes[0].text, QStringLiteral("\n The current dataset is not valid anymore!"));
        QVERIFY(!dialog);
        QCOMPARE(openTableWindows(), 0);
    }

    // The last window with an image of the group goes: the dialog says so and leaves.
    void groupClosed()
    {
        ImageWidget* a = open(5, 1, 5, {cellAt(2, 0, 2)});
        ImageWidget* b = open(5, 1, 5, {cellAt(1, 0, 1)});
        QVERIFY(a && b);
        QPointer<MicrostructureAnalysisWidget> dialog = openDialog();
        QVERIFY(dialog);
        QPointer<MorphologyTableWindow> table = update(dialog, true, "0.5", "1");
        QVERIFY(table);
        // Removing one of two windows must leave the dialog open and silent; it goes with the
        // second one, and the finished table goes with it.
        main->removeImageWidget(a);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog && messages().isEmpty());
        main->removeImageWidget(b);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QList<TestMessageSink::Message> boxes = messages();
        QCOMPARE(boxes.size(), 1);
        QCOMPARE(boxes[0].title, QStringLiteral("Window morphology analysis"));
        QCOMPARE(boxes[0].text, QStringLiteral("All parent dataset has been closed, i must leave now ;-)"));
        QVERIFY(!dialog && !table);
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc file is included after it
// because the class with Q_OBJECT is defined in a source file, not in a header.
QTEST_MAIN(TestMorphologyWindow)
#include "tst_morphologywindow.moc"
