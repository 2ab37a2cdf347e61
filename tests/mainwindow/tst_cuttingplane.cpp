/*
 * Checks the controls that set the cut plane and depth of 3D windows, and the action that sums a
 * 3D series along the held axis into 2D VTK files. The tests open generated series whose values
 * come from cellValue(), so that expected sums can be worked out in place. One main window serves
 * them all: init() empties the recorded messages, dialog requests and script lines, and cleanup()
 * stops recording and resets the window. The save dialog is replaced through
 * CuttingPlane::saveNameChooser, message boxes end up in the sink, and script commands in the
 * console.
 */
#include "cache.h"
#include "cacheelement.h"
#include "cuttingplane.h"
#include "filemanager.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "groupwidget.h"
#include "helddataset.h"
#include "hotkeyaction.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointF>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Fixtures;

namespace {

// The value of cell (x, y, z) at step s in every 3D fixture here: distinct per cell and step,
// small integers, so float sums are exact.
float cellValue(int x, int y, int z, int s)
{
    // Cell (1, 2, 1) at step 1 gives 1 + 6 + 7 + 11 = 25. Float holds whole numbers exactly up to
    // 2^24, far above any sum formed here.
    return float(x + 3 * y + 7 * z + 11 * s);
}

// The start of the box for a file that was not saved; the reason follows.
QString failedText(const QString& file)
{
    // A single arg() call fills both places of %1.
    return QStringLiteral("Cannot save file:\n%1\nThe file %1 could not be saved: ").arg(file);
}

} // namespace

// The plane and depth controls of the current group's active windows and the summing of a
// 3D series into 2D files.
class TstCuttingPlane : public QObject
{
    Q_OBJECT

private:
    MainWindow* window = nullptr;
    // Fetched from the main window and never deleted here.
    CuttingPlane* cut = nullptr;
    QTemporaryDir dir;
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;
    // Counts up over the whole run, so that every fixture gets a new folder and files of one test
    // cannot be taken for steps of another's series.
    int series = 0;

    struct SaveRequest
    {
        QString title;
        QString start;
        QString filter;
    };
    // One entry for each time the save dialog would have opened, so its size also tells whether a
    // dialog came up at all.
    QList<SaveRequest> requests;

    void drain() { QVERIFY(drainLoaders()); }

    // A native 3D series in a folder of its own; cell sizes 1, 2 and 3 micrometres.
    QString native(int nx, int ny, int nz, int steps = 1)
    {
        const QString folder = dir.filePath(QStringLiteral("series%1").arg(++series));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(folder, nx, ny, nz, cellValue, steps, 1e-4f, 0.25f);
        // writeNativeSeries() is given a single cell size. This geometry sets three different
        // ones, in centimetres, which the reduction later has to show as SPACING 1 2 3.
        writeFile(folder + QStringLiteral("/run.geoF"), nativeGeometry(nx, ny, nz, 1e-4f, 2e-4f, 3e-4f));
        return path;
    }

    // A VTK series of grain numbers, one file per step.
    QString vtkGrains(int nx, int ny, int nz, int steps)
    {
        const QString folder = dir.filePath(QStringLiteral("series%1").arg(++series));
        QDir().mkpath(folder);
        for (int s = 0; s < steps; ++s) {
            QVector<float> values;
            // VTK stores x fastest, then y, then z. Another nesting would put the values into the
            // wrong cells.
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x)
                        values.append(cellValue(x, y, z, s));
            writeFile(folder + QStringLiteral("/grains_%1.vtk").arg(s),
                      vtkFile(nx, ny, nz, 0.25f * float(s), false, true,
                              {{QStringLiteral("korn"), QStringLiteral("int"), values}}));
        }
        // The path of the first step stands for the whole series; the other steps are found beside
        // it.
        return folder + QStringLiteral("/grains_0.vtk");
    }

    ImageWidget* open(const QString& path)
    {
        // Null tells that the load was refused, so callers check the result before they use it.
        // Otherwise the new window is the last of all members, fetched once the loaders are done.
        if (!window->loadMdiFiles({path}))
            return nullptr;
        drain();
        return window->getAllMembers().last();
    }

    static ImageHandler* handler(ImageWidget* w) { return w->getImageHandler(); }

    // Answers the save dialog with name (empty: cancelled), noting what it was asked.
    void answerSave(const QString& name, const std::function<void()>& whileOpen = {})
    {
        // Name and callback are captured by value because the chooser is called long after this
        // function has returned.
        CuttingPlane::saveNameChooser = [this, name, whileOpen](const QString& title, const QString& start,
                                                                 const QString& filter) {
            requests.append({title, start, filter});
            // Runs before the name is returned, at the moment when a real dialog would still be
            // open. The default is an empty function, which tests as false.
            if (whileOpen)
                whileOpen();
            return name;
        };
    }

    static QStringList readLines(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Splitting gives one entry more than there are line feeds, so a file that ends in one
        // yields an empty last entry. A file that cannot be opened gives an empty list.
        QStringList lines = QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'));
        return lines;
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // On Unix, Qt takes its temporary folder from TMPDIR. It is set before the main window
        // exists, so that what the program creates from then on goes there; dir was made earlier
        // and stays where it is.
        qputenv("TMPDIR", QFile::encodeName(Cache::tempDir()));
        QSettings().clear();
        sink.reset(new TestMessageSink());
        window = MainWindow::getInstance();
        QVERIFY(window);
        cut = window->getCuttingPlane();
        QVERIFY(cut);
    }

    void cleanupTestCase()
    {
        window->reset();
        drain();
        delete window;
        sink.reset();
        // The chooser is static and its function captures this, so it must not outlast the test
        // object.
        CuttingPlane::saveNameChooser = nullptr;
    }

    void init()
    {
        // Cleared here and not in cleanup(), whose reset and drains could still add to them.
        sink->messages.clear();
        requests.clear();
        console.lines.clear();
        CuttingPlane::saveNameChooser = nullptr;
    }

    void cleanup()
    {
        // Recording stops before the reset, so that closing the windows is not written to the
        // console.
        ScriptEditorWidget::stopRecording(&console);
        // A static flag that outlives a test; setting it again keeps one failed test from
        // affecting the next.
        ScriptEditorWidget::active = true;
        drain();
        window->reset();
        drain();
    }

    // Typing a depth moves the active windows with image of the current group only, each kept
    // within its own axis; the box reaches up to the deepest of them.
    void depthChangeMovesActiveWindowsWithImage_data()
    {
        // The box counts planes from 1 and the windows count from 0, so typing 4 means depth 3.
        // The shallow window has 6 planes along y: typing 10 asks for depth 9 and stops at 5,
        // while the deep one with 12 planes reaches 9.
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("deepDepth");
        QTest::addColumn<int>("shallowDepth");
        QTest::addColumn<int>("shown");

        QTest::newRow("inside both") << 4 << 3 << 3 << 4;
        QTest::newRow("beyond the shallow one") << 10 << 9 << 5 << 10;
        QTest::newRow("at the top") << 12 << 11 << 5 << 12;
    }

    void depthChangeMovesActiveWindowsWithImage()
    {
        QFETCH(int, typed);
        QFETCH(int, deepDepth);
        QFETCH(int, shallowDepth);
        QFETCH(int, shown);

        // Opened before the second group is made, so it stays behind in the first one.
        ImageWidget* elsewhere = open(native(4, 12, 3));
        window->createGroup(1);
        ImageWidget* deep = open(native(4, 12, 3));
        ImageWidget* shallow = open(native(4, 6, 3));
        ImageWidget* inactive = open(native(4, 12, 3));
        ImageWidget* blank = open(native(4, 12, 3));
        QVERIFY(elsewhere && deep && shallow && inactive && blank);
        QCOMPARE(window->getGroupMembers(false, true, false).size(), 4);
        // The windows that must not move each have their own reason: one lies in another group,
        // this one is not active, and the blank one has no image.
        inactive->setGrouped(false);
        handler(blank)->setNoImage();
        // Starting at 1 and not 0 lets a window that was wrongly reset to the first plane be
        // noticed.
        for (ImageWidget* w : {elsewhere, deep, shallow, inactive, blank})
            handler(w)->setDepth(1);
        ScriptEditorWidget::startRecording(&console);

        // Setting the box's value emits its change signal, the same path as typing.
        cut->getDepthBox()->setValue(typed);

        QCOMPARE(handler(deep)->getDepth(), deepDepth);
        QCOMPARE(handler(shallow)->getDepth(), shallowDepth);
        for (ImageWidget* w : {elsewhere, inactive, blank})
            QCOMPARE(handler(w)->getDepth(), 1);
        QCOMPARE(cut->getDepthBox()->maximum(), 12);
        QCOMPARE(cut->getDepthBox()->value(), shown);
        // The line keeps the typed number, not the clipped depths, and the star stands for several
        // windows.
        QCOMPARE(console.lines, QStringList{QStringLiteral("3d set * %1").arg(typed)});
        // Both moved windows render their new plane.
        drain();
        QVERIFY(handler(deep)->isCacheValid());
        QVERIFY(handler(shallow)->isCacheValid());
    }

    void depthChangeOfOneWindowLogsItsId()
    {
        ImageWidget* only = open(native(4, 12, 3));
        ImageWidget* blank = open(native(4, 12, 3));
        QVERIFY(only && blank);
        // A window without image does not count, so one is left and the log names its id instead
        // of the star.
        handler(blank)->setNoImage();
        ScriptEditorWidget::startRecording(&console);

        cut->cuttingPlaneChanged(4);

        QCOMPARE(handler(only)->getDepth(), 3);
        QCOMPARE(console.lines, QStringList{QStringLiteral("3d set %1 4").arg(only->getID())});
    }

    void depthChangeWithoutWindowsEmptiesTheRange()
    {
        ScriptEditorWidget::startRecording(&console);
        cut->cuttingPlaneChanged(3);
        // With no window to take a range from the maximum falls to 0, yet the command is still
        // logged with the star.
        QCOMPARE(cut->getDepthBox()->maximum(), 0);
        QCOMPARE(console.lines, QStringList{QStringLiteral("3d set * 3")});
    }

    // Up and down move every member by one plane, then the box carries the last member's
    // plane to all of them; only the step itself is logged.
    void planeStep_data()
    {
        QTest::addColumn<bool>("up");
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<QList<int>>("after");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("logged");

        QTest::newRow("up together") << true << QList<int>{4, 4} << QList<int>{5, 5} << 6 << "3d next";
        // Depths 2, 5 and 9 first step to 3, 6 and 10. The box then shows 11 for the last window
        // and carries depth 10 to all three.
        QTest::newRow("up apart") << true << QList<int>{2, 5, 9} << QList<int>{10, 10, 10} << 11 << "3d next";
        QTest::newRow("down apart") << false << QList<int>{7, 3} << QList<int>{2, 2} << 3 << "3d previous";
        // With 12 planes the last depth is 11, so the step changes nothing and the box stays at
        // 12.
        QTest::newRow("up at the top") << true << QList<int>{11, 11} << QList<int>{11, 11} << 12 << "3d next";
        QTest::newRow("down at the bottom") << false << QList<int>{0, 0} << QList<int>{0, 0} << 1
                                            << "3d previous";
    }

    void planeStep()
    {
        QFETCH(bool, up);
        QFETCH(QList<int>, before);
        QFETCH(QList<int>, after);
        QFETCH(int, shown);
        QFETCH(QString, logged);

        QList<ImageWidget*> windows;
        for (int i = 0; i < before.size(); ++i) {
            windows.append(open(native(3, 12, 2)));
            QVERIFY(windows.last());
        }
        ImageWidget* inactive = open(native(3, 12, 2));
        QVERIFY(inactive);
        inactive->setGrouped(false);
        for (int i = 0; i < before.size(); ++i)
            handler(windows.at(i))->setDepth(before.at(i));
        handler(inactive)->setDepth(6);
        // Brings the box to the last window's plane, but also moves the other active windows
        // there. For depths 2, 5 and 9 the call with 10 puts all three at 9, which is why the loop
        // below sets them apart again.
        cut->cuttingPlaneChanged(before.last() + 1);
        for (int i = 0; i < before.size(); ++i)
            handler(windows.at(i))->setDepth(before.at(i));
        // Started after the preparation, whose own "3d set" line would otherwise be recorded.
        ScriptEditorWidget::startRecording(&console);

        (up ? cut->getUpAction() : cut->getDownAction())->trigger();

        for (int i = 0; i < after.size(); ++i)
            QCOMPARE(handler(windows.at(i))->getDepth(), after.at(i));
        QCOMPARE(handler(inactive)->getDepth(), 6);
        QCOMPARE(cut->getDepthBox()->value(), shown);
        // The box's change during the step sets depths as well, but must not add a line of its
        // own.
        QCOMPARE(console.lines, QStringList{logged});
        // The step has to leave this flag true, whatever it does with it on the way.
        QVERIFY(ScriptEditorWidget::active);
    }

    void planeChoice_data()
    {
        // The action is an index into the array of the test. The axis is the one held constant: XY
        // holds z, which is 2. The box lists XZ, XY and YZ in that order, so its index differs
        // from both.
        QTest::addColumn<int>("action");
        QTest::addColumn<int>("axis");
        QTest::addColumn<int>("comboIndex");
        QTest::addColumn<QString>("name");

        QTest::newRow("XY") << 0 << 2 << 1 << "xy";
        QTest::newRow("XZ") << 1 << 1 << 0 << "xz";
        QTest::newRow("YZ") << 2 << 0 << 2 << "yz";
    }

    // A new plane clears the EDX points, shows the first plane and is logged once.
    void planeChoice()
    {
        QFETCH(int, action);
        QFETCH(int, axis);
        QFETCH(int, comboIndex);
        QFETCH(QString, name);

        ImageWidget* w = open(native(5, 6, 7));
        ImageWidget* inactive = open(native(5, 6, 7));
        QVERIFY(w && inactive);
        inactive->setGrouped(false);
        // The window starts on a plane other than the chosen one, since choosing the same plane
        // again keeps a depth instead of going to the first. For YZ it starts with z held,
        // otherwise with x held.
        handler(w)->setConstDimension(axis == 0 ? 2 : 0);
        handler(w)->setDepth(2);
        handler(inactive)->setDepth(2);
        w->addEdxCell(QPoint(3, 4));
        ScriptEditorWidget::startRecording(&console);

        HotkeyAction* actions[] = {cut->getXYAction(), cut->getXZAction(), cut->getYZAction()};
        actions[action]->trigger();

        QCOMPARE(handler(w)->getConstDimension(), axis);
        QCOMPARE(handler(w)->getDepth(), 0);
        QVERIFY(w->getEdxCells()->isEmpty());
        // The inactive window keeps axis 1, the one it was opened with, and its depth.
        QCOMPARE(handler(inactive)->getConstDimension(), 1);
        QCOMPARE(handler(inactive)->getDepth(), 2);
        QCOMPARE(cut->getPlaneBox()->currentIndex(), comboIndex);
        QCOMPARE(cut->getDepthBox()->value(), 1);
        // The jump to the first plane changes the depth too, but adds no "3d set" line.
        QCOMPARE(console.lines, QStringList{QStringLiteral("3d plane %1 %2").arg(w->getID()).arg(name)});
        QVERIFY(ScriptEditorWidget::active);
    }

    void samePlaneTakesTheFirstMembersDepth()
    {
        ImageWidget* first = open(native(4, 9, 3));
        ImageWidget* second = open(native(4, 9, 3));
        QVERIFY(first && second);
        handler(first)->setDepth(5);
        handler(second)->setDepth(2);
        ScriptEditorWidget::startRecording(&console);

        // Emitted by hand because a QComboBox sends textActivated for a user's choice and not when
        // its index is set from code. Both windows already show XZ, so this is a choice of the
        // same plane.
        emit cut->getPlaneBox()->textActivated(QStringLiteral("XZ"));

        QCOMPARE(handler(first)->getDepth(), 5);
        QCOMPARE(handler(second)->getDepth(), 5);
        // Depth 5 of the first window, counted from 1; the second window's depth 2 is given up.
        QCOMPARE(cut->getDepthBox()->value(), 6);
        QCOMPARE(console.lines, QStringList{QStringLiteral("3d plane * xz")});
    }

    void unknownPlaneDoesNothing()
    {
        ImageWidget* w = open(native(4, 9, 3));
        QVERIFY(w);
        handler(w)->setDepth(5);
        w->addEdxCell(QPoint(1, 1));
        ScriptEditorWidget::startRecording(&console);

        // The names are matched by case: "XY" is a plane and "xy" is not. The unknown name must
        // return before the EDX points are cleared or a line is logged.
        cut->planeViewSlot(QStringLiteral("xy"));

        QCOMPARE(handler(w)->getConstDimension(), 1);
        QCOMPARE(handler(w)->getDepth(), 5);
        QCOMPARE(w->getEdxCells()->size(), 1);
        QVERIFY(console.lines.isEmpty());
    }

    // A copy shows its source's plane and depth, wherever the source lies and whatever depth the
    // window that the group's tool bars follow is at; nothing moves a plane, so no depth line is
    // recorded.
    void copyShowsItsSourcesPlaneAndDepth_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("sourceElsewhere");

        QTest::newRow("source in the current group") << "window duplicate" << false;
        QTest::newRow("source in another group") << "window duplicate" << true;
        QTest::newRow("w d") << "w+d" << false;
    }

    void copyShowsItsSourcesPlaneAndDepth()
    {
        QFETCH(QString, how);
        QFETCH(bool, sourceElsewhere);

        ImageWidget* source = open(native(4, 12, 3));
        QVERIFY(source);
        if (sourceElsewhere)
            window->createGroup(1);
        // More steps than the source: the window whose plane and depth the group's tool bars show.
        ImageWidget* reference = open(native(4, 12, 3, 3));
        QVERIFY(reference);
        // A depth that the source's plane has too, so that a copy taking it would show it.
        handler(reference)->setConstDimension(1);
        QVERIFY(handler(reference)->setDepth(3));
        handler(source)->setConstDimension(0);
        QVERIFY(handler(source)->setDepth(1));
        // Taken before the copying, as the copies join this group. Its order is also the order in
        // which copies are expected.
        const QList<ImageWidget*> sources = window->getGroupMembers(false, false, false);
        QCOMPARE(sources.contains(source), !sourceElsewhere);
        ScriptEditorWidget::startRecording(&console);

        if (how == QLatin1String("w+d")) {
            const HotkeyChords& chords = window->getHotkeys();
            // Chords and actions are parallel lists, so the position of a chord gives its action.
            const int index = chords.chords().indexOf(how);
            QVERIFY(index >= 0);
            chords.actions().at(index)->trigger();
            // The group is tiled a moment later, by its own line.
            QTRY_VERIFY_WITH_TIMEOUT(console.lines.contains(QStringLiteral("window tile")), hangLimitMs);
            QCOMPARE(console.lines.first(), QStringLiteral("window duplicate"));
        } else {
            // The script line names the source by id, which is how it can lie outside the current
            // group.
            QVERIFY(runScriptLine(QStringLiteral("%1 %2").arg(how).arg(source->getID())));
        }
        drain();

        const QList<ImageWidget*> copied = how == QLatin1String("w+d") ? sources : QList<ImageWidget*>{source};
        const QList<ImageWidget*> all = window->getAllMembers();
        QCOMPARE(all.size(), 2 + copied.size());
        for (int i = 0; i < copied.size(); ++i) {
            ImageWidget* original = copied.at(i);
            // The source and the reference are the first two windows, so copies start at index 2.
            // The hotkey copies both members of the group and gives four windows; the script line
            // gives three.
            ImageWidget* copy = all.at(2 + i);
            QCOMPARE(copy->getGroup(), window->getCurrentGroup()->getGroupId());
            // A copy shares its original's dataset.
            QCOMPARE(handler(copy)->getDataset(), handler(original)->getDataset());
            QCOMPARE(handler(copy)->getConstDimension(), handler(original)->getConstDimension());
            QCOMPARE(handler(copy)->getDepth(), handler(original)->getDepth());
        }
        QCOMPARE(handler(source)->getConstDimension(), 0);
        QCOMPARE(handler(source)->getDepth(), 1);
        QCOMPARE(handler(reference)->getConstDimension(), 1);
        QCOMPARE(handler(reference)->getDepth(), 3);
        QVERIFY(console.lines.filter(QRegularExpression(QStringLiteral("^3d "))).isEmpty());
    }

    // Every step summed along the held axis into one file, read back as text and as a series.
    void reductionWritesSummedPlanes_data()
    {
        QTest::addColumn<bool>("grains");
        QTest::addColumn<int>("axis");
        QTest::addColumn<QString>("dimensions");
        QTest::addColumn<QString>("scalars");

        // The dimensions count points, one more than cells, and the summed axis is always written
        // as a single cell in second place. From 20 x 10 x 30 cells, holding y leaves 20 x 30 and
        // gives 21 2 31; holding z leaves 20 x 10 and gives 21 2 11.
        QTest::newRow("XZ") << false << 1 << "DIMENSIONS 21 2 31" << "SCALARS conc float";
        QTest::newRow("XY") << false << 2 << "DIMENSIONS 21 2 11" << "SCALARS conc float";
        QTest::newRow("YZ grains") << true << 0 << "DIMENSIONS 11 2 31" << "SCALARS korn int";
    }

    void reductionWritesSummedPlanes()
    {
        QFETCH(bool, grains);
        QFETCH(int, axis);
        QFETCH(QString, dimensions);
        QFETCH(QString, scalars);

        const int n[3] = {20, 10, 30};
        const int steps = 2;
        const QString source = grains ? vtkGrains(n[0], n[1], n[2], steps) : native(n[0], n[1], n[2], steps);
        ImageWidget* w = open(source);
        QVERIFY(w);
        handler(w)->setConstDimension(axis);
        // The space of a tag such as "YZ grains" is taken out of the file name.
        const QString out = dir.filePath(QStringLiteral("out%1").arg(QTest::currentDataTag()).remove(' '));
        answerSave(out);
        ScriptEditorWidget::startRecording(&console);

        cut->getTo2DAction()->trigger();

        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().title, QStringLiteral("Save File"));
        QCOMPARE(requests.first().start, source);
        QCOMPARE(requests.first().filter, QStringLiteral("VTK (*.vtk *.VTK)"));
        QVERIFY(console.lines.isEmpty());
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QString());
        QCOMPARE(sink->messages.first().text, QStringLiteral("Data Saved Correctly"));
        // Steps are numbered from 0, so a file with the step count as its number would be one too
        // many.
        QVERIFY(!QFile::exists(out + QStringLiteral("_%1.vtk").arg(steps)));

        // The two axes that remain, p running faster than q: holding x gives y and z, holding y
        // gives x and z, holding z gives x and y.
        const int p = axis == 0 ? 1 : 0;
        const int q = axis == 2 ? 1 : 2;
        const QString spacing = grains ? QStringLiteral("SPACING 0.5 0.5 0.5") : QStringLiteral("SPACING 1 2 3");
        for (int k = 0; k < steps; ++k) {
            const QString file = out + QStringLiteral("_%1.vtk").arg(k);
            const QStringList lines = readLines(file);
            const QStringList header = {QStringLiteral("# vtk DataFile Version 3.0"),
                                        QStringLiteral("t = %1 s").arg(k == 0 ? "0" : "0.25"),
                                        QStringLiteral("ASCII"),
                                        QString(),
                                        QStringLiteral("DATASET STRUCTURED_POINTS"),
                                        dimensions,
                                        QStringLiteral("ORIGIN 0 0 0"),
                                        spacing,
                                        QString(),
                                        QStringLiteral("CELL_DATA %1").arg(n[p] * n[q]),
                                        QString(),
                                        scalars,
                                        QStringLiteral("LOOKUP_TABLE default"),
                                        QString()};
            QCOMPARE(lines.mid(0, header.size()), header);
            // The values, one per line, and the line feed after the last one.
            QCOMPARE(lines.size(), header.size() + n[p] * n[q] + 1);
            QCOMPARE(lines.last(), QString());
            for (int j = 0; j < n[q]; ++j)
                for (int i = 0; i < n[p]; ++i) {
                    float sum = 0;
                    int cell[3];
                    cell[p] = i;
                    cell[q] = j;
                    // The held axis is itself the loop counter while p and q stay fixed. With y
                    // held, the first value of step 0 is 3 * (0 + 1 + ... + 9) = 135.
                    for (cell[axis] = 0; cell[axis] < n[axis]; ++cell[axis])
                        sum += cellValue(cell[0], cell[1], cell[2], k);
                    // Six significant digits show these sums in full; the largest, 5010, is the
                    // last cell of the YZ row at step 1.
                    QCOMPARE(lines.at(header.size() + j * n[p] + i), QString::number(double(sum), 'g', 6));
                }
        }

        // The files form a series that the program reads again as a 2D dataset.
        HeldDataset written(out + QStringLiteral("_0.vtk"));
        QVERIFY(written);
        QCOMPARE(written->getElementCount(), steps);
        QCOMPARE(written->getGeometry(), QVector<int>({n[p], 1, n[q]}));
        // The last cell of the last step is read back, since a shift in axes, cells or steps would
        // show there.
        CacheElement* element = Cache::getElement(written.get(), 1);
        QVERIFY(element);
        float sum = 0;
        int cell[3];
        cell[p] = n[p] - 1;
        cell[q] = n[q] - 1;
        for (cell[axis] = 0; cell[axis] < n[axis]; ++cell[axis])
            sum += cellValue(cell[0], cell[1], cell[2], 1);
        // The value is copied out before the element is released, after which it must not be
        // touched. Comparing afterwards means that a mismatch cannot return early with the element
        // still held.
        const float back = element->getValue(n[p] - 1, 0, n[q] - 1);
        element->release();
        QCOMPARE(back, sum);
    }

    // A gzip series read on demand sums to the files it gives in memory, each step read forward: planes
    // across the file's slowest axis would each go back to the step's start.
    void reductionOnDemandReadsEachStepOnce_data()
    {
        QTest::addColumn<int>("axis");
        QTest::newRow("XZ") << 1;
        QTest::newRow("YZ") << 0;
    }

    void reductionOnDemandReadsEachStepOnce()
    {
        QFETCH(int, axis);
        const Cache::Limits saved = Cache::limits();
        // The limits are shared by the whole program. The guard puts them back even when a failed
        // check leaves the test early.
        const auto restore = qScopeGuard([saved] { Cache::setLimits(saved); });
        const int steps = 2;
        const QString source = native(20, 10, 30, steps);
        QVERIFY(gzipInPlace(source));

        // Runs one whole reduction under a given memory share. A check that fails inside returns
        // from this lambda only, and the test goes on to its next line.
        auto reduce = [&](double share, const QString& out, int* restarted) {
            // Drops what an earlier pass has loaded, so that the new share applies to a fresh
            // read.
            Cache::reset();
            Cache::setCacheBarrier(share);
            ImageWidget* w = open(source);
            QVERIFY(w);
            handler(w)->setConstDimension(axis);
            // The shown step is drawn before counting starts, so that its own reading is not
            // charged to the reduction.
            w->getImageSlot();
            drain();
            answerSave(out);
            sink->messages.clear();
            // The counter keeps running over the thread's life, so the difference of two readings
            // is what counts.
            const int before = FileManager::uncachedRestartsOnThisThread();
            cut->getTo2DAction()->trigger();
            *restarted = FileManager::uncachedRestartsOnThisThread() - before;
            QCOMPARE(sink->messages.size(), 1);
            QCOMPARE(sink->messages.first().text, QStringLiteral("Data Saved Correctly"));
            CacheElement* e = Cache::getElement(handler(w)->getDataset(), 0);
            QVERIFY(e);
            // Confirms that the pass ran in the mode it was meant to: share 1 holds the step in
            // memory, while 1e-9 leaves no room for it.
            QCOMPARE(e->isInMemory(), share >= 1);
            e->release();
            window->reset();
            drain();
        };
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        int restarted = 0;
        reduce(1.0, dir.filePath(QStringLiteral("inMemory") + tag), &restarted);
        // Overwrites the count of the first pass, so the limit checked at the end concerns reading
        // on demand.
        reduce(1e-9, dir.filePath(QStringLiteral("onDemand") + tag), &restarted);
        for (int k = 0; k < steps; ++k) {
            const QString suffix = QStringLiteral("_%1.vtk").arg(k);
            const QStringList inMemory = readLines(dir.filePath(QStringLiteral("inMemory") + tag + suffix));
            // Two unreadable files would both give empty lists and compare equal. The smaller
            // plane, YZ, has 10 * 30 = 300 values, so a real file is well above 200 lines.
            QVERIFY(inMemory.size() > 200);
            QCOMPARE(readLines(dir.filePath(QStringLiteral("onDemand") + tag + suffix)), inMemory);
        }
        // The shown step's cursor stands where its picture left it: once back to its start.
        QVERIFY2(restarted <= 1,
                 qPrintable(QStringLiteral("the steps were read again from their start %1 times").arg(restarted)));
    }

    // Only 3D windows of the active members are reduced: a 2D window gets no dialog.
    void reductionPassesOverFlatAndInactiveWindows()
    {
        // One cell along y makes this a 2D window. It is active, so its flatness alone keeps it
        // from being reduced.
        ImageWidget* flat = open(native(6, 1, 5));
        ImageWidget* inactive = open(native(4, 3, 2));
        ImageWidget* solid = open(native(4, 3, 2));
        QVERIFY(flat && inactive && solid);
        inactive->setGrouped(false);
        answerSave(dir.filePath(QStringLiteral("only")));

        cut->threeD2twoDSlot();

        QCOMPARE(requests.size(), 1);
        // The start name shows that the one dialog was for the active 3D window.
        QCOMPARE(requests.first().start, solid->getImageHandler()->getDataset()->getFilename(true));
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("only_0.vtk"))));
        QCOMPARE(sink->messages.size(), 1);
    }

    void cancelledDialogWritesNothing()
    {
        QVERIFY(open(native(4, 3, 2)));
        answerSave(QString());
        // Listed after the series has been written, so that a difference could come only from the
        // reduction.
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

        cut->threeD2twoDSlot();

        // The dialog did come up once; the empty name is what ends the action, without any
        // message.
        QCOMPARE(requests.size(), 1);
        QVERIFY(sink->messages.isEmpty());
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }

    // A file that cannot be made is reported by name; the other steps are still written and
    // no success is claimed.
    void unwritableFileIsReportedAndTheRestWritten()
    {
        QVERIFY(open(native(4, 3, 2, 3)));
        const QString base = dir.filePath(QStringLiteral("blocked"));
        // A folder that bears the name of step 1 keeps a file from being made there, while steps 0
        // and 2 stay free.
        QVERIFY(QDir().mkpath(base + QStringLiteral("_1.vtk")));
        answerSave(base);

        cut->threeD2twoDSlot();

        // A single box means that the failure was reported and no "Data Saved Correctly" came with
        // it.
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QString());
        QVERIFY2(sink->messages.first().text.startsWith(failedText(base + QStringLiteral("_1.vtk"))),
                 qPrintable(sink->messages.first().text));
        QCOMPARE(sink->messages.first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QVERIFY(QFile::exists(base + QStringLiteral("_0.vtk")));
        QVERIFY(QFile::exists(base + QStringLiteral("_2.vtk")));
    }

    void fullDiskIsReportedAndTheFileRemoved_data()
    {
        QTest::addColumn<bool>("everyFile");
        QTest::newRow("one file on the full device") << false;
        QTest::newRow("disk full for every file") << true;
    }

    // A file the disk could not take is reported by name and why, and never left cut short: a
    // new file is not made, a device stays as it was; no success is claimed.
    void fullDiskIsReportedAndTheFileRemoved()
    {
        QFETCH(bool, everyFile);
        QVERIFY(open(native(20, 3, 30, 3)));
        const QString base = dir.filePath(everyFile ? QStringLiteral("limited") : QStringLiteral("full"));
        // Every write to /dev/full fails for lack of space, so the link makes step 1 alone fail.
        if (!everyFile && !QFile::link(QStringLiteral("/dev/full"), base + QStringLiteral("_1.vtk")))
            QSKIP("no full device here");
        answerSave(base);
        {
            // Each file holds 600 values: more than a kilobyte.
            std::unique_ptr<FileSizeLimit> limit;
            if (everyFile) {
                // Lies below the size of each file, so all three writes break off partway. The
                // enclosing block ends the limit before the checks begin, because they and the
                // test log may write files too.
                limit = std::make_unique<FileSizeLimit>(1024);
                if (!limit->active)
                    QSKIP("the file size limit cannot be lowered here");
            }
            cut->threeD2twoDSlot();
        }
        // One box is expected for each failing step, in step order.
        const QList<int> failing = everyFile ? QList<int>{0, 1, 2} : QList<int>{1};
        QCOMPARE(sink->messages.size(), failing.size());
        for (int i = 0; i < failing.size(); ++i) {
            const QString file = base + QStringLiteral("_%1.vtk").arg(failing[i]);
            QVERIFY2(sink->messages.at(i).text.startsWith(failedText(file)), qPrintable(sink->messages.at(i).text));
        }
        for (int k = 0; k < 3; ++k) {
            // exists() follows a link and is false when its target is gone, so isSymLink() is
            // asked as well. In the device case the link at step 1 must still be there and must
            // not have been replaced by a file.
            const QFileInfo file(base + QStringLiteral("_%1.vtk").arg(k));
            if (everyFile)
                QVERIFY2(!file.exists() && !file.isSymLink(), qPrintable(file.filePath()));
            else
                QCOMPARE(file.isSymLink(), k == 1);
            if (!failing.contains(k))
                QVERIFY(file.isFile() && file.size() > 1024);
        }
    }

    void missingFolderFailsEveryFile()
    {
        QVERIFY(open(native(4, 3, 2, 2)));
        // None of these folders is made beforehand. Both steps fail, and each gets its own box.
        const QString base = dir.filePath(QStringLiteral("no/such/folder/out"));
        answerSave(base);

        cut->threeD2twoDSlot();

        QCOMPARE(sink->messages.size(), 2);
        for (int k = 0; k < 2; ++k)
            QVERIFY2(sink->messages.at(k).text.startsWith(failedText(QStringLiteral("%1_%2.vtk").arg(base).arg(k))),
                     qPrintable(sink->messages.at(k).text));
    }

    // The open save dialog lets the action be started again; that start must neither wait for
    // the first one nor run beside it.
    void secondStartWhileTheDialogIsOpenIsIgnored()
    {
        QVERIFY(open(native(4, 3, 2)));
        // The callback starts the action again from inside the dialog. Were that start not
        // ignored, it would open the chooser, which would call the action once more, without end.
        answerSave(dir.filePath(QStringLiteral("again")), [this]() { cut->threeD2twoDSlot(); });

        cut->threeD2twoDSlot();

        QCOMPARE(requests.size(), 1);
        QVERIFY(QFile::exists(dir.filePath(QStringLiteral("again_0.vtk"))));

        // Afterwards the action runs as usual.
        answerSave(QString());
        // The empty name cancels at once. A second request is enough to show that the first run no
        // longer blocks the action.
        cut->threeD2twoDSlot();
        QCOMPARE(requests.size(), 2);
    }
};

// As the class stands in this source file, moc's output is included after it.
QTEST_MAIN(TstCuttingPlane)
#include "tst_cuttingplane.moc"
