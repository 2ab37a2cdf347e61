// The dataset export dialog and its run, against a real main window.

#include "exportdatasetwidget.h"

#include "dataset.h"
#include "fixtures.h"
#include "iconlineedit.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "qpushbuttonwithid.h"
#include "scriptrecorder.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "windowtesting.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <climits>
#include <memory>

using namespace Fixtures;

namespace {

// Returns an empty array both for a missing or unreadable file and for an empty one. A test that
// looks for text with contains() therefore fails when the export wrote nothing, without a separate
// check that the file exists.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every entry of a folder with what it holds, links as "-> target".
QMap<QString, QByteArray> folderContents(const QString& folder)
{
    // QMap keeps its keys sorted, so two snapshots of a folder compare equal whatever order the
    // file system lists the entries in.
    QMap<QString, QByteArray> contents;
    // QDir::System also brings in dangling links, which QDir::Files alone leaves out; subfolders
    // are not listed. A link is recorded by its target and not by the bytes behind it, so
    // replacing link.frac with a regular file of the same content still changes the snapshot.
    for (const QFileInfo& entry : QDir(folder).entryInfoList(QDir::Files | QDir::System | QDir::NoDotAndDotDot))
        contents[entry.fileName()] =
            entry.isSymLink() ? "-> " + QFile::encodeName(entry.symLinkTarget()) : readAll(entry.filePath());
    return contents;
}

// Makes one float block per type name, in the order given. The number handed to stepValues is step
// * 10 + i, so the second type at step 2 gets 21; numbers of different steps stay apart while a
// file has at most ten types.
QVector<VtkBlock> blocks(const QStringList& types, int cells, int step = 0)
{
    QVector<VtkBlock> result;
    for (int i = 0; i < types.size(); ++i)
        result.append({types.at(i), QStringLiteral("float"), stepValues(cells, step * 10 + i)});
    return result;
}

// The state of a dialog that a table row looks at, as key=value texts.
QMap<QString, QString> describe(ExportDatasetWidget* d)
{
    QMap<QString, QString> state;
    state["format"] = QString::number(d->formatBox()->currentIndex());
    state["compress"] = QString::number(d->compressBox()->isChecked());
    QStringList rows, gridRows, ids;
    // Window boxes and type fields are parallel lists: index i in both is the same dialog row,
    // counted from 0.
    for (int i = 0; i < d->rowWindowBoxes().size(); ++i) {
        QComboBox* box = d->rowWindowBoxes().at(i);
        rows << box->currentText() + "|" + d->rowDatatypeFields().at(i)->text();
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        d->rows()->getItemPosition(d->rows()->indexOf(box), &row, &column, &rowSpan, &columnSpan);
        int typeRow = 0;
        // The column and span variables are overwritten and ignored. Both widgets' grid rows are
        // recorded, because removing a row has to move the box and the type field together: "1/1"
        // is a sound row, "1/2" would show them torn apart.
        d->rows()->getItemPosition(d->rows()->indexOf(d->rowDatatypeFields().at(i)), &typeRow, &column, &rowSpan,
                                   &columnSpan);
        gridRows << QString("%1/%2").arg(row).arg(typeRow);
    }
    // Buttons are written as id@gridRow, so "0@1" is the button with id 0 in grid row 1. The first
    // dialog row has no button, which puts ids one behind the grid rows.
    for (QPushButton* button : d->rowRemoveButtons()) {
        int row = 0, column = 0, rowSpan = 0, columnSpan = 0;
        d->rows()->getItemPosition(d->rows()->indexOf(button), &row, &column, &rowSpan, &columnSpan);
        // A button of another class would show up as id -1 instead of crashing the test.
        auto* withId = qobject_cast<QPushButtonWithId*>(button);
        ids << QString("%1@%2").arg(withId ? withId->getId() : -1).arg(row);
    }
    state["rows"] = rows.join(";");
    state["buttons"] = ids.join(",");
    state["gridRows"] = gridRows.join(",");
    // value(0) gives a null pointer for an empty list, so a dialog without rows reads as -1, while
    // a row whose box has no windows reads as 0.
    state["items"] = QString::number(d->rowWindowBoxes().value(0) ? d->rowWindowBoxes().at(0)->count() : -1);
    state["mode"] = QString::number(d->timestepGroup()->checkedId());
    state["custom"] = QString::number(d->customGeometryButton()->isChecked());
    state["geometry"] = QString("%1,%2,%3")
                            .arg(d->geometryBox(0)->value())
                            .arg(d->geometryBox(1)->value())
                            .arg(d->geometryBox(2)->value());
    state["file"] = d->fileField()->text();
    state["orientation"] = d->orientationField()->text();
    // The three widgets are joined with "and": 1 means that the field, the button and the text are
    // all enabled, but 0 only says that at least one of them is not.
    state["orientationEnabled"] = QString::number(d->orientationField()->isEnabled()
                                                  && d->orientationButton()->isEnabled()
                                                  && d->orientationText()->isEnabled());
    state["kindEnabled"] = QString::number(d->pointDataButton()->isEnabled() && d->cellDataButton()->isEnabled()
                                           && d->dataKindText()->isEnabled());
    return state;
}

} // namespace

// Drives the export through the dialog, the static doExport and script lines, all on one main
// window that lives for the whole run. Qt Test calls init() and cleanup() around each data row, so
// a row starts without dialogs, recorded lines or messages. Tests then compare three things: the
// files in a fresh folder, the boxes caught by the sink and the script lines caught by the
// console.
class TstExportDatasetWidget : public QObject
{
    Q_OBJECT

private:
    // Set in initTestCase() and given up in cleanupTestCase(); in between, the rows share it and
    // cleanup() resets it.
    MainWindow* main = nullptr;
    // Catches the message boxes in the order they appear and hands out answers prepared with
    // answer(). It is null until initTestCase() has run.
    std::unique_ptr<TestMessageSink> sink;
    QTemporaryDir dir;
    // Counts on through the whole run and is not reset between rows, so no two calls of
    // newFolder() share a folder.
    int folders = 0;
    TestRecordingConsole console;

    // Gives an empty folder that no other case has written to. Tests that count or list output
    // rely on this, and take a second folder when the input files must not be counted.
    QString newFolder()
    {
        const QString folder = dir.filePath(QString("case%1").arg(++folders));
        QDir().mkpath(folder);
        return folder;
    }

    // Opens the file; the windows it added, in order. The new frames log their moves and
    // sizes half a second after the layout placed them: those lines are the set-up's, not
    // the export's, so they are waited for and dropped.
    QList<ImageWidget*> open(const QString& path)
    {
        // The windows present before are counted so that mid(before) returns just the ones this
        // call added; this relies on getAllMembers() appending new windows at the end.
        const int before = main->getAllMembers().size();
        // A failed load gives an empty list, which callers notice by comparing the number of
        // windows.
        if (!main->loadMdiFiles({path}) || !settleWindows())
            return {};
        console.lines.clear();
        return main->getAllMembers().mid(before);
    }

    // One VTK file of cell data whose blocks open as one window each.
    QList<ImageWidget*> openVtk(const QString& folder, const QString& name, const QStringList& types, int nx = 4,
                                int nz = 3)
    {
        const QString path = folder + "/" + name;
        // The grid is nx by 1 by nz cells, so each block needs nx * nz values: 4 * 1 * 3 = 12 with
        // the default sizes.
        if (!writeFile(path, vtkFile(nx, 1, nz, 0, false, true, blocks(types, nx * nz))))
            return {};
        return open(path);
    }

    // name_1.vtk to name_<steps>.vtk, opened at the file of step at.
    QList<ImageWidget*> openSeries(const QString& folder, const QString& name, const QString& type, int steps,
                                   int at = 1)
    {
        // The whole series is written before one member is opened, so every step is on disk when
        // the loader looks for it.
        for (int s = 1; s <= steps; ++s) {
            // The step goes into both the time and the values: step 3 gets 0.5 * 3 = 1.5 and the
            // stepValues number 30, which keeps the members distinguishable.
            if (!writeFile(QString("%1/%2_%3.vtk").arg(folder, name).arg(s),
                           vtkFile(4, 1, 3, 0.5f * s, false, true, blocks({type}, 12, s))))
                return {};
        }
        return open(QString("%1/%2_%3.vtk").arg(folder, name).arg(at));
    }

    // Writes a native data file with two time steps and its geometry beside it under the same base
    // name: run.phas gets run.geoF. The geometry has to exist before open() is called.
    QList<ImageWidget*> openNative(const QString& folder, const QString& file)
    {
        const QString base = file.left(file.lastIndexOf('.'));
        if (!writeFile(folder + "/" + file, nativeData(4, 1, 3, {0.f, 1.f}, {stepValues(12, 0), stepValues(12, 1)}))
            || !writeFile(folder + "/" + base + ".geoF", nativeGeometry(4, 1, 3, 1e-4f, 1e-4f, 1e-4f)))
            return {};
        return open(folder + "/" + file);
    }

    // Returns the types in window order, because doExport takes windows and types as parallel
    // lists.
    static QList<QString> typesOf(const QList<ImageWidget*>& windows)
    {
        QList<QString> types;
        for (ImageWidget* w : windows)
            types << w->getDatatype();
        return types;
    }

    // Shortcut for exports without custom geometry: the flag before the three sizes is false, so
    // the 1, 1, 1 are mere fillers. The list counts when mode is 2.
    static bool exportWith(const QList<ImageWidget*>& windows, const QString& file, int format, int mode = 0,
                           const QString& list = QString(), bool compress = false)
    {
        return ExportDatasetWidget::doExport(windows, file, typesOf(windows), format, QString(), mode, list, false, 1,
                                             1, 1, false, false, compress);
    }

    // Closes every export dialog, including hidden ones, since topLevelWidgets() returns those as
    // well. It works on the returned copy of the list, so closing dialogs inside the loop does not
    // disturb it.
    static void closeDialogs()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<ExportDatasetWidget*>(w))
                w->close();
        }
        // Deferred deletions normally wait for the event loop, which does not run here. Sending
        // them by hand destroys the dialogs at once, so that the checks on instance and
        // hiddenInstance in cleanup() see the final state.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Box titles in the order they appeared, so one comparison checks both which boxes came up and
    // that there were no others.
    QStringList titles() const
    {
        QStringList result;
        for (const TestMessageSink::Message& m : sink->messages)
            result << m.title;
        return result;
    }

private Q_SLOTS:
    // Runs once before the first test. The temporary folder is checked first because newFolder()
    // builds its paths on it, and a failure here keeps the tests from running without a window.
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    // Dialogs that are still open hold on to windows of the main window, so they go before it is
    // stopped.
    void cleanupTestCase()
    {
        closeDialogs();
        QVERIFY(stopTestMainWindow(main, sink));
    }

    // Lines and messages left over from the previous row's cleanup are dropped, so a row can
    // compare against exact lists.
    void init()
    {
        ScriptRecorder::startRecording(&console);
        console.lines.clear();
        sink->messages.clear();
    }

    // Qt Test calls this after a failed row too, so whatever a row changes globally is put back
    // here. Recording stops first, which keeps the closing of dialogs and windows out of the
    // console.
    void cleanup()
    {
        ScriptRecorder::stopRecording(&console);
        closeDialogs();
        // checks() swaps this hook for one that always refuses. A failing QVERIFY leaves a test
        // function early, so restoring the real check at the end of checks() would not be
        // reliable.
        ExportDatasetWidget::folderWritable = [](const QString& folder) {
            const QFileInfo info(folder);
            return info.isDir() && info.isWritable();
        };
        QVERIFY(resetTestMainWindow(main));
        // Both pointers are static. One left set would carry a dialog over from this row into the
        // next.
        QVERIFY(!ExportDatasetWidget::instance);
        QVERIFY(!ExportDatasetWidget::hiddenInstance);
    }

    // Native names lose their type part, whether it follows an underscore (run_phas.ktr) or is the
    // extension (run.phas). A VTK name loses just its extension, so the number in a_7.vtk stays.
    void defaultName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        QTest::newRow("native with type in the name") << "run_phas.ktr" << "run";
        QTest::newRow("native with type as extension") << "run.phas" << "run";
        QTest::newRow("numbered vtk") << "a_7.vtk" << "a_7";
        QTest::newRow("vtk") << "data.vtk" << "data";
        // Cutting at the underscore would leave nothing here, so the name is kept whole.
        QTest::newRow("only underscore first") << "_x" << "_x";
    }

    // The form of the name selects the set-up, because each native naming style needs its geometry
    // file named in the same style; otherwise no window opens and the size check fails.
    void defaultName()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        const QString folder = newFolder();
        QList<ImageWidget*> windows;
        if (file.endsWith(".vtk")) {
            windows = openVtk(folder, file, {"frac"});
        } else if (file.endsWith(".ktr")) {
            // With .ktr files the type sits before the extension, so the geometry that goes with
            // run_phas.ktr is run_geoF.ktr.
            QVERIFY(writeFile(folder + "/" + file, nativeData(4, 1, 3, {0.f}, {stepValues(12, 0)})));
            QVERIFY(writeFile(folder + "/run_geoF.ktr", nativeGeometry(4, 1, 3, 1e-4f, 1e-4f, 1e-4f)));
            windows = open(folder + "/" + file);
        } else if (file.contains('.')) {
            windows = openNative(folder, file);
        } else {
            // A name without a dot has no extension to replace; the geometry name is the whole
            // name with .geoF added.
            QVERIFY(writeFile(folder + "/" + file, nativeData(4, 1, 3, {0.f}, {stepValues(12, 0)})));
            QVERIFY(writeFile(folder + "/" + file + ".geoF", nativeGeometry(4, 1, 3, 1e-4f, 1e-4f, 1e-4f)));
            windows = open(folder + "/" + file);
        }
        QCOMPARE(windows.size(), 1);
        // The default name carries the folder of the opened file. Without windows there is nothing
        // to derive it from, and it is empty.
        QCOMPARE(ExportDatasetWidget::defaultName(windows), folder + "/" + expected);
        QCOMPARE(ExportDatasetWidget::defaultName({}), QString());
    }

    // A recorded line names the window, file, steps, format, compression, type and further fields
    // by position. Fields at their default become "*", and trailing defaults are dropped, so the
    // simplest export ends at "cur".
    void loggedLines_data()
    {
        QTest::addColumn<QList<int>>("ids");
        QTest::addColumn<QString>("file"); // "*": the default name
        QTest::addColumn<QString>("type"); // "*": the window's own
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("compress");
        QTest::addColumn<bool>("custom");
        QTest::addColumn<QString>("line"); // %1: the output folder

        QTest::newRow("native, default name, current step")
            << QList<int>{3} << "*" << "*" << 0 << 0 << true << false << "content export 3 * cur";
        // Further windows follow at the very end, so the fields between the format and the 5 have
        // to be filled with "*". The "*" in the steps field stands for all steps.
        QTest::newRow("vtk binary of two windows, all steps")
            << QList<int>{3, 5} << "*" << "*" << 1 << 1 << false << false
            << "content export 3 * * vtk * * * * * * * 5";
        // The default of the compression field depends on the format: native compresses unless
        // "false" is written, VTK does not unless "true" is written. This row and the next cover
        // the two departures.
        QTest::newRow("native uncompressed")
            << QList<int>{3} << "*" << "*" << 0 << 0 << false << false << "content export 3 * cur * false";
        QTest::newRow("vtk compressed")
            << QList<int>{3} << "*" << "*" << 1 << 0 << true << false << "content export 3 * cur vtk true";
        // Words of a script line are split at blanks, so a path that contains one must be quoted
        // to remain one field.
        QTest::newRow("file with a blank")
            << QList<int>{3} << "my out" << "*" << 0 << 0 << true << false << "content export 3 \"%1/my out\" cur";
        // The three sizes stand at fixed positions, so the four fields before them are written as
        // "*" although they are at their defaults.
        QTest::newRow("custom geometry")
            << QList<int>{3} << "o" << "*" << 0 << 0 << true << true << "content export 3 %1/o cur * * * * 10 20 30";
        QTest::newRow("own data type name")
            << QList<int>{3} << "*" << "mine" << 0 << 0 << true << false << "content export 3 * cur * * mine";
    }

    void loggedLines()
    {
        QFETCH(QList<int>, ids);
        QFETCH(QString, file);
        QFETCH(QString, type);
        QFETCH(int, format);
        QFETCH(int, mode);
        QFETCH(bool, compress);
        QFETCH(bool, custom);
        QFETCH(QString, line);
        const QString folder = newFolder();
        // Five windows are opened in one go so that the ids 3 and 5 exist. Ids start at 1 after
        // the reset, hence at(id - 1) below.
        const QList<ImageWidget*> all = openVtk(folder, "run.vtk", {"f1", "f2", "f3", "f4", "f5"});
        QCOMPARE(all.size(), 5);
        QList<ImageWidget*> windows;
        for (int id : ids)
            windows << all.at(id - 1);
        // Only the first window's type is replaced; the others keep their own, which is what
        // leaves them out of the line.
        QList<QString> types = typesOf(windows);
        if (type != "*")
            types[0] = type;
        const QString name = file == "*" ? ExportDatasetWidget::defaultName(windows) : folder + "/" + file;
        QVERIFY(ExportDatasetWidget::doExport(windows, name, types, format, QString(), mode, QString(), custom, 10, 20,
                                              30, false, false, compress));
        // arg() is called only if the line has a %1, since Qt prints a warning when there is no
        // place marker to fill.
        QCOMPARE(console.lines, QStringList{line.contains("%1") ? line.arg(folder) : line});
        // The line is also read back by the script checker: a recorded line is of use only if it
        // can be run again.
        QCOMPARE(scriptLineErrors(console.lines.first()), QList<int>{});
        QVERIFY(sink->messages.isEmpty());
    }

    // Each refused export shows its box, writes nothing and is not recorded.
    void checks_data()
    {
        // Rows with a text expect exactly that box and no output. Rows with an empty text are the
        // accepted counterparts, showing that a check does not refuse too much; their kind and
        // title are not looked at.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("region");
        QTest::addColumn<QList<int>>("geometry"); // empty: the window's own
        QTest::addColumn<bool>("writable");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text"); // empty: no box, the export runs
        // An empty geometry turns the custom geometry off in checks(), so the window's own grid is
        // used.
        const QList<int> own;
        const int critical = MessageSink::Critical;
        const int warning = MessageSink::Warning;
        const QString denied = "You are not permitted to create files in the chosen directory.\n"
                               "Please choose another directory.";
        const QString onlyVtk = "Exporting multiple datasets is only possible with the vtk data format.";

        QTest::newRow("empty name") << "one" << "" << 0 << 0 << false << own << true << critical << "Error"
                                    << "Filename is empty. Please set a filename.";
        // The folder "missing" is never created below the output folder, and the export must not
        // create it either: checks() also lists folders.
        QTest::newRow("missing folder") << "one" << "missing/out" << 0 << 0 << false << own << true << warning
                                        << "Permission denied" << denied;
        // The folder is an ordinary writable one; the refusal comes from the replaced
        // folderWritable hook. Real permissions would not stop a test that runs as an
        // administrator.
        QTest::newRow("write-protected folder") << "one" << "out" << 0 << 0 << false << own << false << warning
                                                << "Permission denied" << denied;
        QTest::newRow("two windows native") << "pair" << "out" << 0 << 0 << false << own << true << critical
                                            << "Error" << onlyVtk;
        QTest::newRow("two windows text") << "pair" << "out" << 3 << 0 << false << own << true << critical << "Error"
                                          << onlyVtk;
        QTest::newRow("two frac windows into dream3d")
            << "fracfrac" << "out" << 4 << 0 << false << own << true << critical << "Error"
            << "Exporting multiple datasets to Dream3D is only possible if all datasets have different data types.";
        // Two windows are fine for format 4 as long as their types differ; compare the row above,
        // where both are frac.
        QTest::newRow("frac and phas into dream3d")
            << "pair" << "out" << 4 << 0 << false << own << true << 0 << "" << "";
        QTest::newRow("all steps over 3 and 5 steps")
            << "steps" << "out" << 1 << 1 << false << own << true << critical << "Error"
            << "Exporting multiple datasets with all timesteps is only possible if all datasets have the same "
               "amount of timesteps.";
        QTest::newRow("different grids")
            << "grids" << "out" << 1 << 0 << false << own << true << critical << "Error"
            << "Exporting multiple datasets is only possible if all datasets have the same dimensions.";
        // The grids are 4 by 1 by 3 and 2 by 1 by 2, which the row above refuses. Here both
        // windows show the same 2 by 1 region and the export is limited to it, so the exported
        // sizes agree.
        QTest::newRow("different grids, equal visible regions")
            << "grids" << "out" << 1 << 0 << true << own << true << 0 << "" << "";
        // One zero is enough to be refused, even if the other two sizes are valid.
        QTest::newRow("geometry below one cell")
            << "one" << "out" << 1 << 0 << false << QList<int>{5, 0, 1} << true << critical << "Error"
            << "The custom geometry needs at least one cell along each axis.";
        // 2048 * 2048 * 2048 is 8,589,934,592 cells, more than a 32-bit int can hold, so the check
        // has to multiply in a wider type. The refusal must come before memory is requested or a
        // file is created.
        QTest::newRow("geometry of 2048 cubed")
            << "one" << "out" << 0 << 0 << false << QList<int>{2048, 2048, 2048} << true << critical << "Error"
            << "The custom geometry has too many cells to be exported.";
    }

    void checks()
    {
        QFETCH(QString, setup);
        QFETCH(QString, file);
        QFETCH(int, format);
        QFETCH(int, mode);
        QFETCH(bool, region);
        QFETCH(QList<int>, geometry);
        QFETCH(bool, writable);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);

        // Inputs and outputs get separate folders, so that whatever is found in the output folder
        // was written by the export.
        const QString in = newFolder();
        QList<ImageWidget*> windows;
        if (setup == "one") {
            windows = openVtk(in, "a.vtk", {"frac"});
        } else if (setup == "pair") {
            windows = openVtk(in, "a.vtk", {"frac", "phas"});
        } else if (setup == "fracfrac") {
            windows = openVtk(in, "a.vtk", {"frac"}) + openVtk(in, "b.vtk", {"frac"});
        } else if (setup == "steps") {
            windows = openSeries(in, "s", "frac", 3) + openSeries(in, "l", "phas", 5);
        } else if (setup == "grids") {
            windows = openVtk(in, "a.vtk", {"frac"}) + openVtk(in, "b.vtk", {"phas"}, 2, 2);
            // Gives both windows the same region although their grids differ. It takes effect only
            // in the row that passes region = true to doExport.
            for (ImageWidget* w : windows)
                w->getImageHandler()->setRegion(QRect(0, 0, 2, 1), true);
        }
        QCOMPARE(windows.size(), setup == "one" ? 1 : 2);
        // Stays in force until cleanup() puts the real check back.
        if (!writable)
            ExportDatasetWidget::folderWritable = [](const QString&) { return false; };

        const QString out = newFolder();
        const bool custom = !geometry.isEmpty();
        // An empty file column must reach doExport as an empty name; prefixed with the folder it
        // would no longer be empty. value() gives 0 for a geometry without entries, which is
        // harmless because custom is false then.
        const bool result = ExportDatasetWidget::doExport(
            windows, file.isEmpty() ? QString() : out + "/" + file, typesOf(windows), format, QString(), mode,
            QString(), custom, geometry.value(0), geometry.value(1), geometry.value(2), region, false, false);
        // Boxes may be posted instead of shown at once, so the pending ones are delivered before
        // the messages are counted.
        sink->deliverPosted();

        const QStringList written = QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        if (text.isEmpty()) {
            QVERIFY(result);
            QCOMPARE(sink->messages.size(), 0);
            QVERIFY(!written.isEmpty());
            // An export that ran is recorded exactly once, a refused one not at all; the end of
            // this function checks the other half.
            QCOMPARE(console.lines.size(), 1);
            return;
        }
        QVERIFY(!result);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(int(sink->messages.first().kind), kind);
        QCOMPARE(sink->messages.first().title, title);
        QCOMPARE(sink->messages.first().text, text);
        QCOMPARE(written, QStringList());
        QCOMPARE(console.lines, QStringList());
    }

    // A list is read as the writer needs it; a bad one only marks the dialog's list.
    void stepLists_data()
    {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QStringList>("files"); // empty: the list fails
        // A range may run backwards, and steps the series does not have are skipped: from 3, 2, 1
        // and 5 the three existing steps remain.
        QTest::newRow("descending range and a step beyond") << "3-1,5" << QStringList{"out_1.txt", "out_2.txt", "out_3.txt"};
        // 2147483647 is the largest 32-bit int. The range has to be cut to the existing steps
        // first: a loop counting up to that limit with an int would overflow before it ended.
        QTest::newRow("range to the largest int") << "1-2147483647" << QStringList{"out_1.txt", "out_2.txt", "out_3.txt"};
        // In a list, 0 stands for the current step. The series is opened at its first member, so
        // the output is numbered 1.
        QTest::newRow("current step") << "0" << QStringList{"out_1.txt"};
        // The bad lists cover an empty text, empty entries, an open end, a missing start, a
        // letter, a blank and a number one above the largest int. Each makes the whole list fail,
        // even if part of it, such as the 1 in "1,,2", could be read.
        for (const char* bad : {"", "1,,2", "1-", "-2", "a", "1, 2", "2147483648"})
            QTest::newRow(qPrintable(QString("bad \"%1\"").arg(bad))) << QString(bad) << QStringList();
    }

    void stepLists()
    {
        QFETCH(QString, list);
        QFETCH(QStringList, files);
        const QList<ImageWidget*> windows = openSeries(newFolder(), "s", "frac", 3);
        QCOMPARE(windows.size(), 1);
        // An export without a visible dialog reports its state on the hidden instance. Fetching it
        // beforehand lets the test see what the run does to its list field.
        ExportDatasetWidget* hidden = ExportDatasetWidget::getHiddenInstance(windows);
        QVERIFY(hidden && !hidden->isVisible());
        hidden->failure(true); // a run that passes the list clears the mark
        const QString out = newFolder();
        const bool result = exportWith(windows, out + "/out", 3, 2, list);
        // The colour is read from the Active group explicitly, because a window that is not shown
        // would otherwise answer with the colours of another group.
        const QColor text = hidden->timestepListField()->palette().color(QPalette::Active, QPalette::Text);
        QCOMPARE(QDir(out).entryList(QDir::Files), files);
        QCOMPARE(result, !files.isEmpty());
        QCOMPARE(text, files.isEmpty() ? QColor(Qt::red) : QColor(Qt::black));
        // A bad list gives no box; the red text is the whole report, apart from the false result.
        QVERIFY(sink->messages.isEmpty());
        QCOMPARE(console.lines.size(), files.isEmpty() ? 0 : 1);
        // The button must be usable again after a failed list as well as after a finished run.
        QVERIFY(hidden->exportButton()->isEnabled());
    }

    void dialogStates_data()
    {
        // Actions are separated by ";" and their words by blanks: "select 2 1" picks window index
        // 1 in row 2, both counted from 0. Only the keys named in the expected column are
        // compared.
        QTest::addColumn<bool>("windows");
        QTest::addColumn<QString>("actions");
        QTest::addColumn<QString>("expected"); // key=value pairs, ' ' between

        // W1 to W3: the short names of a.vtk's frac and phas windows and b.vtk's frac window.
        const QString w1 = "W1", w2 = "W2", w3 = "W3";
        QTest::newRow("new dialog") << true << ""
                                    << "format=0 compress=1 mode=0 custom=0 geometry=4,1,3 orientationEnabled=0 "
                                       "kindEnabled=0 rows=" + w1 + "|frac buttons= gridRows=0/0";
        // Without windows the dialog still has one row, with an empty box and the type "unknown".
        // The geometry falls back to one cell per axis, and the orientation name is just the
        // suffix, as the file name before it is empty.
        QTest::newRow("no windows") << false << ""
                                    << "file= orientation=.TabO items=0 rows=|unknown geometry=1,1,1";
        QTest::newRow("no windows, added row") << false << "add" << "rows=|unknown;|unknown";
        // Native files hold one dataset, so a second row moves the format on to VTK, and the
        // compression follows that format's default. Formats 3 and 4 are left alone in the two
        // rows below.
        QTest::newRow("second row switches native to vtk")
            << true << "add" << "format=1 compress=0 kindEnabled=1 buttons=0@1 rows=" + w1 + "|frac;" + w1 + "|frac";
        QTest::newRow("second row keeps text") << true << "format 3;add" << "format=3 compress=0";
        QTest::newRow("second row keeps dream3d") << true << "format 4;add" << "format=4 orientationEnabled=1";
        // Three additions give the rows W1, W1, W2, W3. Button 0 belongs to row 1, the first that
        // can be removed, so W1, W2, W3 remain. Grid rows and button ids must both close up, or
        // the next click would remove the wrong row.
        QTest::newRow("removing row 1 moves the rest up")
            << true << "add;add;add;select 2 1;select 3 2;remove 0"
            << "rows=" + w1 + "|frac;" + w2 + "|phas;" + w3 + "|frac gridRows=0/0,1/1,2/2 buttons=0@1,1@2";
        // W1 and W3 are both frac, so the typed "mine" still fits and stays. In the next row the
        // type changes to phas, and the typed text gives way.
        QTest::newRow("typed type survives the same type") << true << "type 0 mine;select 0 2"
                                                           << "rows=" + w3 + "|mine";
        QTest::newRow("typed type yields to another type") << true << "type 0 mine;select 0 1"
                                                           << "rows=" + w2 + "|phas";
        // The box starts checked, so "compress 1" changes nothing and "compress 0" is the choice
        // made by hand. It has to outlast the trip through format 2; untouched, the box would
        // return to 1, as the next row shows.
        QTest::newRow("compress set by hand stays") << true << "compress 1;compress 0;format 2;format 0"
                                                    << "compress=0";
        QTest::newRow("compress follows the format") << true << "format 2;format 0" << "compress=1";
        QTest::newRow("typing a list selects multiple") << true << "list 2-3" << "mode=2";
        QTest::newRow("a spin box selects custom") << true << "spin 1 7" << "custom=1 geometry=4,7,3";
        // W3 has a grid of 2 by 1 by 2, which replaces the 4,1,3 of W1. The spin boxes change here
        // without selecting the custom geometry, unlike a value set by the user in the row above.
        QTest::newRow("first row refreshes the geometry") << true << "select 0 2" << "custom=0 geometry=2,1,2";
        QTest::newRow("later rows leave the geometry") << true << "add;select 1 2" << "geometry=4,1,3";
    }

    void dialogStates()
    {
        QFETCH(bool, windows);
        QFETCH(QString, actions);
        QFETCH(QString, expected);
        // Stays empty for the rows without windows, so getInstance() is called with nothing to
        // export.
        QList<ImageWidget*> list;
        if (windows) {
            const QString in = newFolder();
            list = openVtk(in, "a.vtk", {"frac", "phas"}) + openVtk(in, "b.vtk", {"frac"}, 2, 2);
            QCOMPARE(list.size(), 3);
        }
        ExportDatasetWidget* d = ExportDatasetWidget::getInstance(list);
        QVERIFY(d && d->isVisible());
        // Actions go through the widgets themselves, so the dialog's own signal handlers run as
        // they do for a user. An unknown word fails the row instead of being passed over.
        for (const QString& action : actions.split(';', Qt::SkipEmptyParts)) {
            const QStringList w = action.split(' ');
            if (w[0] == "add")
                d->addButton()->click();
            else if (w[0] == "remove")
                d->rowRemoveButtons().at(w[1].toInt())->click();
            else if (w[0] == "format")
                d->formatBox()->setCurrentIndex(w[1].toInt());
            else if (w[0] == "select")
                d->rowWindowBoxes().at(w[1].toInt())->setCurrentIndex(w[2].toInt());
            else if (w[0] == "type")
                d->rowDatatypeFields().at(w[1].toInt())->setText(w[2]);
            else if (w[0] == "compress")
                d->compressBox()->setChecked(w[1] == "1");
            else if (w[0] == "list")
                d->timestepListField()->setText(w[1]);
            else if (w[0] == "spin")
                d->geometryBox(w[1].toInt())->setValue(w[2].toInt());
            else
                QFAIL(qPrintable(action));
        }
        // Widgets of removed rows that are waiting for deletion go now, so describe() reads the
        // layout in its final state.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QMap<QString, QString> state = describe(d);
        for (const QString& pair : expected.split(' ', Qt::SkipEmptyParts)) {
            const QString key = pair.section('=', 0, 0);
            // A key that describe() does not provide fails here; value() would return an empty
            // text and could hide a typing error in the table.
            QVERIFY2(state.contains(key), qPrintable(key));
            QString wanted = pair;
            // The short names are put in after the expected text has been split at blanks, so a
            // window name may contain a blank without breaking the pair.
            for (int i = 0; i < list.size(); ++i)
                wanted.replace(QString("W%1").arg(i + 1), list.at(i)->getWindowName(false));
            QCOMPARE(key + "=" + state.value(key), wanted);
        }
    }

    // The file chooser's answer becomes the file name and the folder of the next choice.
    void fileChoosers()
    {
        const QList<ImageWidget*> windows = openVtk(newFolder(), "a.vtk", {"frac"});
        ExportDatasetWidget* d = ExportDatasetWidget::getInstance(windows);
        QStringList captions;
        // The choosers are static hooks shared by all dialogs, so the originals are kept and put
        // back at the end. The replacements avoid a modal file dialog, which would wait for a
        // user.
        const ExportDatasetWidget::FileChooser saveBefore = ExportDatasetWidget::saveFileChooser;
        const ExportDatasetWidget::FileChooser openBefore = ExportDatasetWidget::openFileChooser;
        ExportDatasetWidget::saveFileChooser = [&](QWidget*, const QString& caption, const QString&) {
            captions << caption;
            return QString("/chosen/x/out");
        };
        // An empty answer stands for a cancelled dialog; the orientation field must then keep its
        // text. The start folder is noted along with the caption to check where the chooser would
        // open.
        ExportDatasetWidget::openFileChooser = [&](QWidget*, const QString& caption, const QString& start) {
            captions << caption + " in " + start;
            return QString();
        };
        d->selectFile();
        // The orientation button is enabled for format 4, and click() does nothing on a disabled
        // button.
        d->formatBox()->setCurrentIndex(4);
        d->orientationButton()->click();
        QCOMPARE(d->fileField()->text(), QString("/chosen/x/out"));
        QCOMPARE(d->orientationField()->text(), ExportDatasetWidget::defaultName(windows) + ".TabO");
        // The second entry starts in /chosen/x, the folder of the file chosen first, not in the
        // folder of the opened data.
        QCOMPARE(captions, (QStringList{"Choose export file. For multiple files use placeholder *.",
                                        "Choose an assembly data file (e.g. TabO for Orientations in /chosen/x"}));
        ExportDatasetWidget::saveFileChooser = saveBefore;
        ExportDatasetWidget::openFileChooser = openBefore;
    }

    // Rows whose window was closed are left out and named; the others keep their types.
    void closedRowIsSkipped()
    {
        const QList<ImageWidget*> windows = openVtk(newFolder(), "run.vtk", {"frac", "phas", "conc"});
        QCOMPARE(windows.size(), 3);
        ExportDatasetWidget* d = ExportDatasetWidget::getInstance(windows);
        d->addButton()->click();
        d->addButton()->click();
        // Added rows start on the first window, so rows 1 and 2 are moved to phas and conc. The
        // typed name comes afterwards, since changing to another type would overwrite it.
        d->rowWindowBoxes().at(1)->setCurrentIndex(1);
        d->rowWindowBoxes().at(2)->setCurrentIndex(2);
        d->rowDatatypeFields().at(2)->setText("mine");
        // The name is read while the window still exists; the message has to show the same text
        // after it is gone.
        const QString skippedName = d->rowWindowBoxes().at(1)->currentText();
        main->removeImageWidget(windows.at(1));
        // Waits until the background loaders are done with the removed window before the export
        // touches the remaining ones.
        QVERIFY(drainLoaders());
        const QString out = newFolder();
        d->fileField()->setText(out + "/out");
        d->exportButton()->click();

        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QString("Invalid datasets"));
        QCOMPARE(sink->messages.first().text,
                 "Close and reopen the export dialog to get an updated dataset list.\n\n"
                 "The following file(s) is/are invalid and will be skipped.\n\n" + skippedName + "\n");
        // The two remaining rows go into one file. Finding "mine" in it shows that the types stay
        // with their windows and do not move up into the gap of the skipped row.
        const QByteArray file = readAll(out + "/out_1.vtk");
        QVERIFY(file.contains("\nSCALARS frac float\n"));
        QVERIFY(file.contains("\nSCALARS mine float\n"));
        QVERIFY(!file.contains("phas"));
        QCOMPARE(d->exportButton()->text(), QString("Export (again)"));
        // Window 2 is missing from the line. Window 1 keeps its own type and needs no entry, while
        // window 3 is followed by its typed name.
        QCOMPARE(console.lines, QStringList{"content export 1 " + out + "/out cur vtk * * * * * * * 3 mine"});
    }

    // The single row has no window, so it is reported as invalid with an empty name: the last
    // three line breaks are the blank line, the empty name's line end included. With no row left,
    // nothing is written or recorded.
    void dialogWithoutWindows()
    {
        ExportDatasetWidget* d = ExportDatasetWidget::getInstance({});
        const QString out = newFolder();
        d->fileField()->setText(out + "/out");
        d->exportButton()->click();
        QCOMPARE(titles(), QStringList{"Invalid datasets"});
        QVERIFY(sink->messages.first().text.endsWith("will be skipped.\n\n\n"));
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
        QCOMPARE(console.lines, QStringList());
    }

    // An export onto a file shown in an open window is refused before anything is written.
    void collisions_data()
    {
        QTest::addColumn<QString>("opened");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("file"); // "*": the default name
        QTest::addColumn<QString>("target"); // empty: no collision

        // The default name is "run" and the type is appended on writing, so the export would land
        // on the open run.phas again.
        QTest::newRow("native to the default name") << "native" << 0 << "*" << "run.phas";
        QTest::newRow("native to its own name") << "native" << 0 << "run.phas" << "run.phas";
        QTest::newRow("native beside it") << "native" << 0 << "other" << "";
        // The current step is the first: its member is the file the export would replace.
        QTest::newRow("vtk series to its base") << "series" << 1 << "a" << "a_1.vtk";
        // The number in the given name is dropped and the step's own number put in its place, so
        // a_5.vtk aims at a_1.vtk.
        QTest::newRow("vtk series to a numbered name") << "series" << 2 << "a_5.vtk" << "a_1.vtk";
        QTest::newRow("vtk series to another base") << "series" << 1 << "b" << "";
        // Format 3 writes .txt files, so the same base name does not meet the open .vtk series.
        QTest::newRow("text named like the series") << "series" << 3 << "a" << "";
    }

    void collisions()
    {
        QFETCH(QString, opened);
        QFETCH(int, format);
        QFETCH(QString, file);
        QFETCH(QString, target);
        const QString folder = newFolder();
        const QList<ImageWidget*> windows =
            opened == "native" ? openNative(folder, "run.phas") : openSeries(folder, "a", "frac", 3, 2);
        QCOMPARE(windows.size(), 1);
        // Names and bytes are taken before the export: an overwritten file would keep its name, so
        // the listing alone could not show the damage.
        const QStringList before = QDir(folder).entryList(QDir::Files);
        const QByteArray openBytes = readAll(windows.first()->getImageHandler()->getDataset()->getFilename(true));
        ExportDatasetWidget* d = ExportDatasetWidget::getInstance(windows);
        d->formatBox()->setCurrentIndex(format);
        // With "*" the field is left as the dialog filled it, which tests the default name a user
        // would accept unseen.
        if (file != "*")
            d->fileField()->setText(folder + "/" + file);
        d->exportButton()->click();
        if (target.isEmpty()) {
            QCOMPARE(titles(), QStringList());
            // The input lies in the same folder here, so success shows as more files than before.
            QVERIFY(QDir(folder).entryList(QDir::Files).size() > before.size());
            return;
        }
        // This is the refusal for files that are open, not the "File Already Exists" question, so
        // no answer is prepared for it.
        QCOMPARE(titles(), QStringList{"Overwrite Files"});
        QCOMPARE(sink->messages.first().text, "File " + folder + "/" + target + " is already open");
        QCOMPARE(QDir(folder).entryList(QDir::Files), before);
        QCOMPARE(readAll(windows.first()->getImageHandler()->getDataset()->getFilename(true)), openBytes);
        QCOMPARE(console.lines, QStringList());
    }

    // Whatever names the files a window reads, the dialog, the export function and the script
    // line all refuse before anything is asked or written, and nothing is logged.
    void sourcesStayUntouched_data()
    {
        QTest::addColumn<QString>("route");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("file"); // "*": the default name
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("steps"); // "cur", "all" or a list
        QTest::addColumn<QString>("type");  // "*": the window's own
        QTest::addColumn<QVector<int>>("cells");
        QTest::addColumn<bool>("yesToAll");
        QTest::addColumn<QString>("target");
        // One line of the table below, with members in the order of the data columns. The route is
        // left out, because the loop adds it.
        struct Case
        {
            const char* name;
            const char* source;
            const char* file;
            int format;
            const char* steps;
            const char* type;
            QVector<int> cells;
            bool yesToAll;
            const char* target;
        };
        const QVector<int> own;
        // In the geometry case the type "diff" gives the data file a new name, so that only
        // run.geoF collides. In the link case the name differs from the opened file and only its
        // target is the same. The last case has a "Yes to All" ready, which must not get past the
        // refusal.
        const Case cases[] = {
            {"default name", "native", "*", 0, "all", "*", own, false, "run.frac"},
            {"default name, gzip", "native gzip", "*", 0, "all", "*", own, false, "run.frac"},
            {"explicit name", "native", "run.frac", 0, "cur", "*", own, false, "run.frac"},
            {"symbolic link", "native gzip", "link.frac", 0, "cur", "*", own, false, "link.frac"},
            {"geometry file", "native", "run", 0, "cur", "diff", {3, 5, 2}, false, "run.geoF"},
            {"first member", "series", "x", 1, "1", "*", own, false, "x_1.vtk"},
            {"second member", "series", "x", 2, "2", "*", own, false, "x_2.vtk"},
            {"third member", "series", "x", 1, "3", "*", own, false, "x_3.vtk"},
            {"Yes to All", "series", "x", 1, "all", "*", own, true, "x_1.vtk"},
        };
        // Crosses the nine cases with the three routes to 27 rows, so a check placed in just one
        // route would fail the others.
        for (const char* route : {"dialog", "function", "script"})
            for (const Case& c : cases)
                QTest::addRow("%s, %s", c.name, route) << route << c.source << c.file << c.format << c.steps << c.type
                                                      << c.cells << c.yesToAll << c.target;
    }

    void sourcesStayUntouched()
    {
        QFETCH(QString, route);
        QFETCH(QString, source);
        QFETCH(QString, file);
        QFETCH(int, format);
        QFETCH(QString, steps);
        QFETCH(QString, type);
        QFETCH(QVector<int>, cells);
        QFETCH(bool, yesToAll);
        QFETCH(QString, target);
        const QString folder = newFolder();
        QList<ImageWidget*> windows;
        if (source == "series") {
            windows = openSeries(folder, "x", "frac", 3, 2);
        } else {
            const bool packed = source == "native gzip";
            const QByteArray data = nativeData(4, 1, 3, {0.f, 1.f}, {stepValues(12, 0), stepValues(12, 1)});
            const QByteArray geometry = nativeGeometry(4, 1, 3, 1e-4f, 1e-4f, 1e-4f);
            QVERIFY(writeFile(folder + "/run.frac", packed ? gzip(data) : data));
            QVERIFY(writeFile(folder + "/run.geoF", packed ? gzip(geometry) : geometry));
            // The link is made for all native cases and is part of the snapshot, so replacing it
            // by a real file is noticed as well.
            QVERIFY(QFile::link(folder + "/run.frac", folder + "/link.frac"));
            windows = open(folder + "/run.frac");
        }
        QCOMPARE(windows.size(), 1);
        // Taken after opening, so the comparison covers just what the refused export does.
        const QMap<QString, QByteArray> before = folderContents(folder);
        if (yesToAll)
            sink->answer(QMessageBox::YesToAll);
        const QString name = file == "*" ? ExportDatasetWidget::defaultName(windows) : folder + "/" + file;
        // 0 is the current step, 1 all steps and 2 a list; the first two serve as button ids in
        // the dialog route below.
        const int mode = steps == "cur" ? 0 : steps == "all" ? 1 : 2;
        // Matches the default of each format, as the script line leaves this field at "*". All
        // three routes thus ask for the same export.
        const bool compress = format == 0;
        if (route == "dialog") {
            ExportDatasetWidget* d = ExportDatasetWidget::getInstance(windows);
            d->formatBox()->setCurrentIndex(format);
            d->fileField()->setText(name);
            // Typing the list selects its mode by itself, so no radio button is set in this case.
            if (mode == 2)
                d->timestepListField()->setText(steps);
            else
                d->timestepGroup()->button(mode)->setChecked(true);
            if (type != "*")
                d->rowDatatypeFields().first()->setText(type);
            // Setting a size switches to the custom geometry. With no cells given, the loop does
            // not run and the window's grid stays in use.
            for (int axis = 0; axis < cells.size(); ++axis)
                d->geometryBox(axis)->setValue(cells[axis]);
            d->exportButton()->click();
        } else if (route == "function") {
            // Without cells the custom flag is false and the sizes fall back to 1.
            QVERIFY(!ExportDatasetWidget::doExport(windows, name, {type == "*" ? windows.first()->getDatatype() : type},
                                                   format, QString(), mode, steps, !cells.isEmpty(),
                                                   cells.value(0, 1), cells.value(1, 1), cells.value(2, 1), false,
                                                   false, compress));
        } else {
            // Indexed by format, so the words must stay in the order 0, 1, 2; the cases above use
            // no higher format.
            const QString formatWord = QStringList{"geof", "vtk", "vtkascii"}.at(format);
            // The four texts are filled in by a single arg() call, so a percent sign in the path
            // is not taken for a further place marker.
            QString line = QString("content export %1 %2 %3 %4 * %5 *")
                               .arg(windows.first()->getID())
                               .arg(file == "*" ? "*" : name, steps, formatWord, type);
            line += cells.isEmpty() ? " * * *" : QString(" %1 %2 %3").arg(cells[0]).arg(cells[1]).arg(cells[2]);
            QVERIFY(!runScriptLine(line));
        }
        QCOMPARE(titles(), QStringList{"Overwrite Files"});
        QCOMPARE(sink->messages.first().text, "File " + folder + "/" + target + " is already open");
        // Compares names, contents and link targets at once: nothing added, nothing removed, no
        // source rewritten.
        QCOMPARE(folderContents(folder), before);
        QCOMPARE(console.lines, QStringList());
        // The answer prepared for a question was never asked for.
        if (yesToAll)
            QCOMPARE(sink->show(MessageSink::Overwrite, "", "", 0, QPoint()), int(QMessageBox::YesToAll));
    }

    // A file that cannot be written fails the export and its script line, with one box.
    void writeFailure()
    {
        const QList<ImageWidget*> windows = openVtk(newFolder(), "a.vtk", {"frac"});
        const QString out = newFolder();
        // A folder with the name of the output file makes writing fail on any system, whatever the
        // permissions, while the name still counts as existing.
        QVERIFY(QDir().mkpath(out + "/out_1.vtk"));
        // Answers the question about the existing name, so that the run gets as far as the write
        // itself.
        sink->answer(QMessageBox::Yes);
        QVERIFY(!exportWith(windows, out + "/out", 1));
        sink->deliverPosted();
        QCOMPARE(titles(), (QStringList{"File Already Exists", "Write failed"}));
        sink->messages.clear();
        // An answer is used up by one question, so the script run needs its own.
        sink->answer(QMessageBox::Yes);
        QVERIFY(!runScriptLine("content export 1 " + out + "/out cur vtk"));
        sink->deliverPosted();
        QCOMPARE(titles(), (QStringList{"File Already Exists", "Write failed"}));
        // The folder in the way must not have been deleted or replaced by the confirmed overwrite.
        QVERIFY(QFileInfo(out + "/out_1.vtk").isDir());
    }

    // The dialog that runs an export gives its data kind and progress, whichever is current.
    void olderDialogClosed()
    {
        const QList<ImageWidget*> windows = openVtk(newFolder(), "a.vtk", {"frac"});
        // QPointer turns null when the dialog is destroyed, so the test can tell a deleted dialog
        // from a closed one without touching freed memory.
        QPointer<ExportDatasetWidget> first = ExportDatasetWidget::getInstance(windows);
        // Fetching the hidden instance in between makes the next getInstance() build a new dialog
        // instead of returning the first, and that call also removes the hidden one.
        ExportDatasetWidget::getHiddenInstance(windows);
        QPointer<ExportDatasetWidget> second = ExportDatasetWidget::getInstance(windows);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(first && second && first != second);
        QVERIFY(!ExportDatasetWidget::hiddenInstance);
        // Closing the older dialog must not clear the static pointer, which belongs to the second
        // one by now.
        first->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
        QCOMPARE(ExportDatasetWidget::instance, second.data());
        const QString out = newFolder();
        second->formatBox()->setCurrentIndex(1);
        second->cellDataButton()->setChecked(true);
        second->fileField()->setText(out + "/out");
        second->exportButton()->click();
        // The grid has 4 * 1 * 3 = 12 cells. CELL_DATA shows that the kind came from the second
        // dialog's button, as the script export in the next test writes POINT_DATA by default.
        QVERIFY(readAll(out + "/out_1.vtk").contains("\nCELL_DATA 12\n"));
        QCOMPARE(titles(), QStringList());
    }

    void dialogBeforeScriptExport()
    {
        const QList<ImageWidget*> windows = openVtk(newFolder(), "a.vtk", {"frac"});
        QPointer<ExportDatasetWidget> before = ExportDatasetWidget::getInstance(windows);
        const QString out = newFolder();
        // A script export works through the hidden instance, so the dialog opened before is no
        // longer the current one afterwards.
        QVERIFY(runScriptLine("content export 1 " + out + "/script cur vtk"));
        QVERIFY(readAll(out + "/script_1.vtk").contains("\nPOINT_DATA 12\n"));
        main->exportDatasetSlot();
        QPointer<ExportDatasetWidget> menu = ExportDatasetWidget::instance;
        // The menu opens a new dialog here, and the earlier one stays open beside it.
        QVERIFY(menu && menu != before && menu->isVisible());
        menu->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!menu && !ExportDatasetWidget::instance && !ExportDatasetWidget::hiddenInstance);
        // Closing the menu's dialog clears both static pointers but leaves the older dialog alive.
        // Its export below therefore has to use its own settings, with no current instance to fall
        // back on.
        QVERIFY(before);
        before->formatBox()->setCurrentIndex(1);
        before->cellDataButton()->setChecked(true);
        before->fileField()->setText(out + "/dialog");
        before->exportButton()->click();
        QVERIFY(readAll(out + "/dialog_1.vtk").contains("\nCELL_DATA 12\n"));
        QCOMPARE(titles(), QStringList());
    }

    // A row added after a window was closed still lists both entries, so indexes mean the same in
    // old and new rows: index 1 is phas in either. Had the closed window dropped out, index 1
    // would not exist in the new row.
    void closedWindowThenNewRow()
    {
        const QList<ImageWidget*> windows = openVtk(newFolder(), "a.vtk", {"frac", "phas"});
        ExportDatasetWidget* d = ExportDatasetWidget::getInstance(windows);
        main->removeImageWidget(windows.first());
        QVERIFY(drainLoaders());
        d->addButton()->click();
        d->rowWindowBoxes().at(1)->setCurrentIndex(1);
        d->rowWindowBoxes().at(0)->setCurrentIndex(1);
        QCOMPARE(d->rowWindowBoxes().at(1)->count(), 2);
        QCOMPARE(d->rowDatatypeFields().at(1)->text(), QString("phas"));
    }

    // The File menu's entry opens the dialog for the current group's windows.
    void menuOpensTheDialog()
    {
        openVtk(newFolder(), "a.vtk", {"frac", "phas"});
        // The menu entry reaches the dialog through an installed hook; without it the slot would
        // have nothing to open.
        QVERIFY(ToolHooks::installed("export dataset"));
        main->exportDatasetSlot();
        ExportDatasetWidget* d = ExportDatasetWidget::instance;
        QVERIFY(d && d->isVisible());
        QCOMPARE(d->windowTitle(), QString("Export window as dataset"));
        QCOMPARE(d->rowWindowBoxes().first()->count(), 2);
        // A second call while the dialog is open brings back the same one, so the settings made in
        // it are not lost.
        main->exportDatasetSlot();
        QCOMPARE(ExportDatasetWidget::instance, d);
    }

    // What a console recorded writes the same files again in a fresh run.
    void recordedExportReplays()
    {
        const QString in = newFolder();
        QVERIFY(!writeSeriesF(in).isEmpty());
        QList<ImageWidget*> windows = open(in + "/f_0.vtk");
        QCOMPARE(windows.size(), 1);
        ExportDatasetWidget* d = ExportDatasetWidget::getInstance(windows);
        const QString out = newFolder();
        d->formatBox()->setCurrentIndex(1);
        // Button 1 selects all steps, which makes the recorded line cover the three files checked
        // below.
        d->timestepGroup()->button(1)->setChecked(true);
        d->fileField()->setText(out + "/rec");
        d->exportButton()->click();
        QCOMPARE(console.lines.size(), 1);
        const QString line = console.lines.first();
        QStringList files = QDir(out).entryList(QDir::Files);
        QCOMPARE(files, (QStringList{"rec_1.vtk", "rec_2.vtk", "rec_3.vtk"}));
        QList<QByteArray> bytes;
        // The bytes are kept before the replay overwrites the files in place.
        for (const QString& f : files)
            bytes << readAll(out + "/" + f);

        // Closes the dialog and resets the main window before opening the data again, so the
        // replay depends on the line alone and the new window gets the id the line names.
        closeDialogs();
        QVERIFY(resetTestMainWindow(main));
        QCOMPARE(open(in + "/f_0.vtk").size(), 1);
        // The files exist by now, so the replay asks once for each; the titles at the end confirm
        // three questions and no other box.
        for (int i = 0; i < files.size(); ++i)
            sink->answer(QMessageBox::Yes);
        QVERIFY(runScriptLine(line));
        QCOMPARE(QDir(out).entryList(QDir::Files), files);
        for (int i = 0; i < files.size(); ++i)
            QCOMPARE(readAll(out + "/" + files.at(i)), bytes.at(i));
        QCOMPARE(titles(), (QStringList{"File Already Exists", "File Already Exists", "File Already Exists"}));
    }
};

// Supplies main() with an application object and runs the test slots. The class is declared in a
// .cpp file, so its generated moc code has to be included after it.
QTEST_MAIN(TstExportDatasetWidget)
#include "tst_exportdatasetwidget.moc"
