/*
 * Runs the script lines of the content group (zoom, ratio, grid, subpixel, operation, compare,
 * info and export) against one main window kept for the whole class. A test writes a small data
 * file whose values can be worked out by hand, loads it, runs a line and reads the result from the
 * image handlers, standard output or the exported files. The helpers that load files and run lines
 * drain the loaders before they return, so the checks see finished work. Cleanup resets the main
 * window after each test, which is why window ids start from 1 again.
 */
#include "anchor.h"
#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "groupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "scriptinterpreter.h"
#include "testsupport.h"
#include "windowtesting.h"
#include "zoomwidget.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSpinBox>
#include <QtEndian>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <fcntl.h>
#include <hdf5.h>
#include <unistd.h>

using namespace Fixtures;

// The content lines against a real main window and its image handlers.
class TstContentCommands : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Goes into the names of data files and folders and is raised before each use, so a test does
    // not load over the files of an earlier one.
    int files = 0;
    // Collects the messages raised between the start and the stop of the main window. A test that
    // expects messages has to remove them itself, because cleanup fails on what is left.
    std::unique_ptr<TestMessageSink> sink;

    // One window per block, on a plane 60 cells wide and 40 high.
    bool load(int blocks)
    {
        QVector<VtkBlock> content;
        // The plane has 60 x 40 = 2400 cells, so a block needs exactly that many values.
        for (int b = 0; b < blocks; ++b)
            content.append({QStringLiteral("field%1").arg(b), QStringLiteral("float"), stepValues(2400, b)});
        const QString path = dir.filePath(QStringLiteral("run%1.vtk").arg(++files));
        if (!writeFile(path, vtkFile(60, 1, 40, 0, false, true, content)))
            return false;
        const bool made = main->loadMdiFiles({path});
        // The loaders are drained first, so they are finished even when the load itself reported
        // failure.
        return drainLoaders() && made;
    }

    // Three steps half a second apart on 4 x 3 cells: x + 10 z + 100 step + add.
    bool loadSeries(float add = 0)
    {
        const QString folder = dir.filePath(QStringLiteral("series%1").arg(++files));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(
            folder, 4, 1, 3, [add](int x, int, int z, int s) { return float(x + 10 * z + 100 * s) + add; }, 3);
        // Cell x = 3, z = 2 holds 3 + 20 = 23 in the first step, 123 in the second and 223 in the
        // third, each raised by add. The expected numbers of the operation, compare and info tests
        // follow from this.
        const bool made = main->loadMdiFiles({path});
        return drainLoaders() && made;
    }

    // Splits the line as the interpreter does: the first word is the group, the second the command
    // and the rest the arguments. Missing words become empty strings through value(). Work started
    // by the line is drained before the result is returned, also when the line failed.
    static bool run(const QString& line)
    {
        const QStringList words = ScriptInterpreter::split(line, true);
        const bool done = ScriptInterpreter::exec(words.value(0), words.value(1), words.mid(2));
        return drainLoaders() && done;
    }

    // Checks a line without running it and returns the positions of the wrong arguments. They
    // count from 0 after the two command words, so in "content compare 1" the missing second
    // window is position 1.
    static QList<int> errorsOf(const QString& line)
    {
        const QStringList words = ScriptInterpreter::split(line, true);
        return ScriptInterpreter::test(words.value(0), words.value(1), words.mid(2));
    }

    // Searches the windows of the whole main window, not just those of the current group, and
    // gives null for an unknown id.
    ImageWidget* byId(int id) const
    {
        for (ImageWidget* w : main->getAllMembers()) {
            if (w->getID() == id)
                return w;
        }
        return nullptr;
    }

    // The window has to exist, because the result of byId is dereferenced unchecked.
    ImageHandler* handler(int id) const { return byId(id)->getImageHandler(); }

    // Takes the window out of the set that a star in place of the id addresses. The window must
    // already sit in its MdiSubWindow, since the parent is cast and used directly.
    static void deactivate(ImageWidget* window)
    {
        qobject_cast<MdiSubWindow*>(window->parentWidget())->setGrouped(false);
    }

    // What a line writes to standard output.
    static QString printed(const QString& line, bool* done)
    {
        // The redirection works on the file descriptor, so it catches output whichever way the
        // program writes it to standard output. If the file cannot be opened, done is left
        // untouched; the caller therefore starts it as false.
        QTemporaryFile capture;
        if (!capture.open())
            return QString();
        // Text still buffered from before would otherwise end up in the capture.
        std::fflush(stdout);
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(capture.handle(), STDOUT_FILENO);
        *done = run(line);
        // The line's own output has to leave the buffer while the descriptor still points to the
        // capture file.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // The duplicated descriptor shares its file position with the capture, which now stands
        // behind the written text.
        capture.seek(0);
        return QString::fromUtf8(capture.readAll());
    }

    // A file that cannot be opened gives an empty string, the same as an empty file.
    static QString fileText(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Asks for the scan at one cell of the plane y = 0 and takes the second number of the pair as
    // the value. If the answer is not exactly one pair the result is NaN, which cannot pass for an
    // expected number.
    static float valueAt(ImageHandler* h, int x, int z)
    {
        const QList<double> pairs = h->getScanPoint(x, 0, z, 0, 0);
        return pairs.size() == 2 ? float(pairs.at(1)) : std::nanf("");
    }

    // One window of nx x ny x nz cells, each with a value of its own.
    bool loadGrid(int nx, int ny, int nz)
    {
        const QString path = dir.filePath(QStringLiteral("grid%1.vtk").arg(++files));
        // The count has to match the grid: 40 x 1 x 30 cells take 1200 values.
        const QVector<VtkBlock> content{{QStringLiteral("conc"), QStringLiteral("float"), stepValues(nx * ny * nz, 1)}};
        if (!writeFile(path, vtkFile(nx, ny, nz, 0, true, true, content)))
            return false;
        const bool made = main->loadMdiFiles({path});
        return drainLoaders() && made;
    }

    // The datasets and numeric attributes of a DREAM3D file: what it says, without the times HDF5
    // stamps on its objects.
    static QString hdf5Text(const QString& path)
    {
        // A file that cannot be opened gives an empty text, in which the header search later finds
        // no dimensions and so reports the file as unsound.
        QString out;
        const hid_t file = H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
        if (file < 0)
            return out;
        // Appends one line per object: the name, the shape in brackets, then the values.
        // DIMENSIONS of a 4 x 1 x 3 grid becomes "DIMENSIONS [3 ] 4 1 3". The blank before the
        // closing bracket is part of the format that zoomedOutputs searches for.
        const auto read = [&out](hid_t object, const QString& name, bool attribute) {
            const hid_t space = attribute ? H5Aget_space(object) : H5Dget_space(object);
            hsize_t shape[8] = {0};
            const int rank = std::min(8, H5Sget_simple_extent_ndims(space));
            H5Sget_simple_extent_dims(space, shape, nullptr);
            // The buffer is sized from the total number of elements, and HDF5 converts numeric
            // types to double while reading, so one code path serves integers and floats.
            std::vector<double> values(size_t(H5Sget_simple_extent_npoints(space)));
            const herr_t done = attribute ? H5Aread(object, H5T_NATIVE_DOUBLE, values.data())
                                          : H5Dread(object, H5T_NATIVE_DOUBLE, H5S_ALL, H5S_ALL, H5P_DEFAULT,
                                                    values.data());
            H5Sclose(space);
            out += name + " [";
            for (int i = 0; i < rank; ++i)
                out += QString::number(shape[i]) + ' ';
            out += "]";
            // What cannot be read as numbers, such as strings, keeps its name and shape in the
            // text but gives no values.
            if (done >= 0) {
                // Nine significant digits are enough to tell two different floats apart.
                for (double v : values)
                    out += ' ' + QString::number(v, 'g', 9);
            }
            out += '\n';
        };
        const QString geometry = "/DataContainers/kestran/_SIMPL_GEOMETRY/";
        // The geometry comes first, so its lines lie within the first 400 bytes that headerNumbers
        // looks at.
        for (const char* name : {"DIMENSIONS", "SPACING", "ORIGIN"}) {
            const hid_t set = H5Dopen2(file, QString(geometry + name).toUtf8().constData(), H5P_DEFAULT);
            // A dataset that is not there is left out of the text instead of ending the read, and
            // the comparison or the header check shows the gap.
            if (set >= 0) {
                read(set, name, false);
                H5Dclose(set);
            }
        }
        const hid_t cells = H5Gopen2(file, "/DataContainers/kestran/CellData", H5P_DEFAULT);
        if (cells >= 0) {
            const hid_t tuples = H5Aopen(cells, "TupleDimensions", H5P_DEFAULT);
            if (tuples >= 0) {
                read(tuples, "TupleDimensions", true);
                H5Aclose(tuples);
            }
            H5G_info_t info;
            H5Gget_info(cells, &info);
            // Going through the links by increasing name gives the same order for two files,
            // whatever order their datasets were created in.
            for (hsize_t i = 0; i < info.nlinks; ++i) {
                char name[256] = {0};
                H5Lget_name_by_idx(cells, ".", H5_INDEX_NAME, H5_ITER_INC, i, name, sizeof(name), H5P_DEFAULT);
                const hid_t set = H5Dopen2(cells, name, H5P_DEFAULT);
                // Links that are not datasets fail to open here and are passed over.
                if (set >= 0) {
                    read(set, name, false);
                    H5Dclose(set);
                }
            }
            H5Gclose(cells);
        }
        H5Fclose(file);
        return out;
    }

    // The numbers of a header line such as "DIMENSIONS 4 1 3" or "# Spacing = 1 1 1 ".
    static QList<double> headerNumbers(const QByteArray& bytes, const QString& key)
    {
        // The key is put into the pattern as it is, so special characters in it must be escaped by
        // the caller, as in "SPACING \\[3 \\]". The multiline option lets ^ and $ match at the
        // ends of a line inside the text.
        const QRegularExpression line("^" + key + "[ =]*([^\n]*)$", QRegularExpression::MultilineOption);
        // The header stands at the start; the rest of the file may be long and binary, and chance
        // matches there must not count.
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(bytes.left(400)));
        QList<double> numbers;
        if (m.hasMatch()) {
            // Empty parts are skipped because a header line may end in a blank. A word that is no
            // number becomes 0, which the later check of dimensions and spacing refuses.
            for (const QString& word : m.captured(1).split(' ', Qt::SkipEmptyParts))
                numbers << word.toDouble();
        }
        return numbers;
    }

    // What a window shows and says of its zoomed region, and every export of it, the exports written
    // into folder; a file's grid with a dimension below 1 or a spacing of 0 or below fails at once.
    QHash<QString, QString> zoomedOutputs(const QString& folder, const QString& target)
    {
        // The keys are plain labels and file names without their folder, so the results of two
        // calls with different folders can be compared key by key. Two keys gather trouble:
        // "failed" lists exports whose line failed, "unsound" lists files with a bad grid.
        QHash<QString, QString> out;
        ImageHandler* h = handler(1);
        const auto rect = [](QRect r) {
            return QString("%1 %2 %3 %4").arg(r.left()).arg(r.right()).arg(r.top()).arg(r.bottom());
        };
        // The region asked for and the region shown can differ, because a window may widen a zoom
        // to its own aspect; both are recorded.
        out["requested"] = rect(h->getRegion(true));
        out["displayed"] = rect(h->getRegion(false));
        out["image"] = QString("%1 %2").arg(h->viewportDataSize(QSize()).width()).arg(h->viewportDataSize(QSize()).height());
        QDir().mkpath(folder);
        const QString info = folder + "/info.txt";
        // An empty hash tells the caller that the statistics line failed. The file is written into
        // the same folder and so is listed with the exports further down.
        if (!run("content info 1 * * " + info))
            return {};
        out["info"] = fileText(info);
        for (const QString format : {"geof", "vtk", "vtkascii", "text", "dream3d"}) {
            for (const QString kind : {"plain", "resampled"}) {
                const QString base = folder + "/" + format + "_" + kind;
                // Three stars keep the grid as it is; otherwise the target names the cells along
                // x, y and z, for example "6 1 4".
                const QString geometry = kind == "plain" ? QString("* * *") : target;
                if (!run(QString("content export 1 %1 cur %2 false * true %3").arg(base, format, geometry))) {
                    out["failed"] += base + ' ';
                    continue;
                }
            }
        }
        // Sorting by name makes the joined list comparable between two folders.
        const QStringList names = QDir(folder).entryList(QDir::Files, QDir::Name);
        out["files"] = names.join(' ');
        for (const QString& name : names) {
            const QString path = folder + "/" + name;
            QByteArray bytes;
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                bytes = file.readAll();
            QList<double> dims, spacing;
            if (name.endsWith(".dream3d")) {
                // The raw bytes would differ between two exports of the same data because of the
                // time stamps, so the text form stands in for them.
                out[name] = hdf5Text(path);
                dims = headerNumbers(out[name].toLatin1(), "DIMENSIONS \\[3 \\]");
                spacing = headerNumbers(out[name].toLatin1(), "SPACING \\[3 \\]");
            } else {
                // Base64 carries binary files through a QString without loss, so equal strings
                // mean equal bytes.
                out[name] = QString::fromLatin1(bytes.toBase64());
                if (name.endsWith(".vtk")) {
                    dims = headerNumbers(bytes, "DIMENSIONS");
                    // A VTK file that stores cell data gives the number of grid points, so 6 cells
                    // along an axis appear as 7 and are brought back to 6 below.
                    spacing = headerNumbers(bytes, "SPACING");
                    // Cell data counts points: one more than the cells.
                    if (bytes.contains("\nCELL_DATA "))
                        for (double& d : dims)
                            d -= 1;
                } else if (name.endsWith(".txt") && name != "info.txt") {
                    dims = headerNumbers(bytes, "# Dimensions");
                    spacing = headerNumbers(bytes, "# Spacing");
                } else if (name.endsWith(".geoF") && bytes.size() >= 28) {
                    // Three little-endian 32-bit integers start at byte 4 and three floats follow
                    // at byte 16, so the last one ends at byte 28. The size check above guards
                    // these reads.
                    for (int i = 0; i < 3; ++i) {
                        dims << qFromLittleEndian<qint32>(bytes.constData() + 4 + 4 * i);
                        spacing << qFromLittleEndian<float>(bytes.constData() + 16 + 4 * i);
                    }
                } else {
                    // The remaining files, such as the statistics, have no grid header to judge;
                    // their content is already recorded.
                    continue;
                }
            }
            // Both lists need exactly three numbers, so a header that was not found counts as
            // unsound too. A spacing of NaN fails the comparison with 0 and is caught as well.
            const bool sound = dims.size() == 3 && spacing.size() == 3
                && std::all_of(dims.begin(), dims.end(), [](double d) { return d >= 1; })
                && std::all_of(spacing.begin(), spacing.end(), [](double d) { return d > 0; });
            if (!sound)
                out["unsound"] += name + ' ';
        }
        return out;
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        // A zoom without hiding is widened to the aspect of its window, and
        // zoomByIdOnlyInTheCurrentGroup expects exact numbers for that, so the main window gets a
        // fixed size before it is shown.
        main->resize(1200, 900);
        main->show();
    }

    void cleanupTestCase()
    {
        QVERIFY(stopTestMainWindow(main, sink));
    }

    void cleanup()
    {
        // The reset comes first, so a message raised while the windows close also fails the test.
        QVERIFY(resetTestMainWindow(main));
        // The text is fetched with value(0), which gives an empty message instead of failing when
        // the list is empty.
        QVERIFY2(sink->messages.isEmpty(), qPrintable(sink->messages.value(0).text));
    }

    // Lines with the positions of the arguments that the check must refuse, counted from 0 after
    // the two command words. An empty list means that the form is right; it does not mean that the
    // line would succeed.
    void checks_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QList<int>>("errors");
        QTest::newRow("compare missing") << "content compare 1" << QList<int>{1};
        // Compare needs one definite window on each side, so a star is refused as its id.
        QTest::newRow("compare star id") << "content compare * 2" << QList<int>{0};
        QTest::newRow("compare full") << "content compare 1 2 a/b 3" << QList<int>{};
        QTest::newRow("export alone") << "content export 1 *" << QList<int>{};
        QTest::newRow("export text") << "content export 1 out * text" << QList<int>{};
        QTest::newRow("export dream3d") << "content export 1 out * dream3d" << QList<int>{};
        QTest::newRow("export bad format") << "content export 1 out * png" << QList<int>{3};
        // The additional window and datatype form a pair that starts at position 11, behind id,
        // name, steps, format and seven further arguments.
        QTest::newRow("export pair") << "content export 1 out * vtk * * * * * * * 2 *" << QList<int>{};
        // The last pair may stop after its window id, here 3, because the datatype is optional.
        QTest::newRow("export two pairs") << "content export 1 out 1-3,5 vtk * * * 4 * * * 2 phas 3" << QList<int>{};
        QTest::newRow("export bad pair") << "content export 1 out * vtk * * * * * * * x" << QList<int>{11};
        // Position 2 is a step list with an empty entry; positions 4 and 6 expect a flag and get
        // another word.
        QTest::newRow("export bad flags") << "content export 1 out 1,,2 geof maybe * yes" << QList<int>{2, 4, 6};
        QTest::newRow("export missing id") << "content export" << QList<int>{0};
        // The mode is taken for the window id, which makes position 0 wrong, and then the mode
        // itself is missing at position 1.
        QTest::newRow("grid without star") << "content grid scale" << QList<int>{0, 1};
        QTest::newRow("grid") << "content grid * scale" << QList<int>{};
        QTest::newRow("grid bad mode") << "content grid 1 cells" << QList<int>{1};
        // Region comes before mode. "global" is a region, so it is wrong at position 2, while
        // "current" at position 1 is fine.
        QTest::newRow("info swapped") << "content info 2 current global" << QList<int>{2};
        QTest::newRow("info full") << "content info 2 global complete out.txt" << QList<int>{};
        QTest::newRow("operation pairs") << "content operation 3 a+b 1 * 2 *" << QList<int>{};
        // The step modificator of the last dataset may be left out.
        QTest::newRow("operation odd") << "content operation 3 a+b 1 2 4" << QList<int>{};
        QTest::newRow("operation bad modificator") << "content operation 3 a+b 1 x" << QList<int>{3};
        QTest::newRow("operation missing formula") << "content operation 3" << QList<int>{1};
        QTest::newRow("ratio missing") << "content ratio 2 1" << QList<int>{2};
        // The star is good for the window id at position 0 but not for a ratio value at position
        // 2.
        QTest::newRow("ratio star") << "content ratio * 2 *" << QList<int>{2};
        // Window 0 passes the check of the form; gridAndSubpixel shows that running this line
        // fails.
        QTest::newRow("subpixel 0") << "content subpixel 0 true" << QList<int>{};
        QTest::newRow("subpixel without star") << "content subpixel true" << QList<int>{0, 1};
        QTest::newRow("zoom alone") << "content zoom" << QList<int>{};
        QTest::newRow("zoom bad bound") << "content zoom * 1 50 x" << QList<int>{3};
        QTest::newRow("zoom bad flag") << "content zoom * * * * * maybe" << QList<int>{5};
        QTest::newRow("zoom surplus") << "content zoom * * * * * true 1" << QList<int>{6};
    }

    void checks()
    {
        QFETCH(QString, line);
        QFETCH(QList<int>, errors);
        QCOMPARE(errorsOf(line), errors);
    }

    // 22 datasets at most; a 23rd pair is surplus.
    void operationTakesAtMost22Datasets()
    {
        QString line = "content operation 1 a";
        for (int i = 0; i < 22; ++i)
            line += " 1 0";
        QVERIFY(errorsOf(line).isEmpty());
        // Id and formula take positions 0 and 1 and the 22 pairs take 2 to 45, so the two surplus
        // words stand at 46 and 47.
        QCOMPARE(errorsOf(line + " 1 0"), (QList<int>{46, 47}));
    }

    // Compares the argument descriptions that the interpreter hands out. A leading underscore
    // stands on arguments that may be left out, and "__2" on the first of two words that can be
    // repeated as a pair.
    void descriptors()
    {
        const QList<QStringList> exportRow = ScriptInterpreter::args("content", "export");
        QCOMPARE(exportRow.size(), 13);
        QCOMPARE(exportRow.at(3), (QStringList{"_File format", "geof", "vtk", "vtkascii"}));
        QCOMPARE(exportRow.at(11), (QStringList{"__2Additional window ID", "Integer"}));
        QCOMPARE(exportRow.at(12), (QStringList{"_Additional datatype", "String"}));
        QCOMPARE(ScriptInterpreter::args("content", "operation"),
                 (QList<QStringList>{{"Window ID", "Integer"},
                                     {"Operation", "String"},
                                     {"__2Dataset ID", "Integer"},
                                     {"_Time step modificator", "Integer"}}));
        QCOMPARE(ScriptInterpreter::args("content", "compare").at(2),
                 (QStringList{"_Operation", "a-b", "a+b", "a*b", "a/b", "Custom string"}));
        QCOMPARE(ScriptInterpreter::args("content", "zoom").size(), 6);
    }

    void zoomReplacesGivenBoundsOnly_data()
    {
        QTest::addColumn<QString>("line");
        QTest::newRow("in order") << "content zoom * 1 50";
        QTest::newRow("swapped") << "content zoom * 50 1";
    }

    void zoomReplacesGivenBoundsOnly()
    {
        QFETCH(QString, line);
        QVERIFY(load(2));
        // Taken before the line runs, because the vertical bounds that the line leaves out must
        // come from what is shown at that moment.
        const QRect before = handler(1)->getRegion(false);
        const bool hide = handler(1)->getHideOutside();
        QVERIFY(run(line));
        // The bounds not given stay as shown; the window widens the given ones to its aspect.
        for (int id : {1, 2}) {
            const QRect shown = handler(id)->getRegion(true);
            QCOMPARE(QPoint(shown.top(), shown.bottom()), QPoint(before.top(), before.bottom()));
            // Bounds count from 1 and include both ends, so 1 to 50 means cells 0 to 49. The right
            // edge may lie further out because of the widening.
            QVERIFY(shown.left() == 0 && shown.right() >= 49);
            QCOMPARE(handler(id)->getHideOutside(), hide);
        }
    }

    // A zoom shows, counts and exports the cells of its bounds put in order and kept inside the
    // plane: a rectangle beyond the plane along an axis leaves the plane's nearest cell there.
    void zoomComesToTheCellsInsideThePlane_data()
    {
        QTest::addColumn<QVector<int>>("grid");
        QTest::addColumn<QString>("plane");
        QTest::addColumn<QString>("bounds");
        QTest::addColumn<bool>("dialog");
        QTest::addColumn<QString>("equivalent");
        QTest::addColumn<QRect>("cells");
        QTest::addColumn<QString>("target");
        const QVector<int> flat{40, 1, 30}, solid{40, 30, 24};
        // Built from two corners, a QRect includes both of them: 8 to 11 is 4 cells wide.
        const auto cells = [](int l, int r, int t, int b) { return QRect(QPoint(l, t), QPoint(r, b)); };
        QTest::newRow("2d in order") << flat << "" << "9 12 5 12 true" << false << "9 12 5 12 true"
                                     << cells(8, 11, 4, 11) << "6 1 4";
        QTest::newRow("2d swapped") << flat << "" << "12 3 20 5 true" << false << "3 12 5 20 true"
                                    << cells(2, 11, 4, 19) << "6 1 4";
        QTest::newRow("2d swapped one apart") << flat << "" << "10 9 6 5 true" << false << "9 10 5 6 true"
                                              << cells(8, 9, 4, 5) << "6 1 4";
        // Without hiding the region depends on the aspect of the window, so no cells are given;
        // the null rectangle turns that check off.
        QTest::newRow("2d swapped, widened") << flat << "" << "12 3 20 5 false" << false << "3 12 5 20 false"
                                             << QRect() << "6 1 4";
        QTest::newRow("2d partly left and below") << flat << "" << "-5 4 -2 3 true" << false << "1 4 1 3 true"
                                                  << cells(0, 3, 0, 2) << "6 1 4";
        // The plane ends at 40 and 30, so 35 to 50 becomes 35 to 40 and 25 to 40 becomes 25 to 30.
        QTest::newRow("2d partly right and above") << flat << "" << "35 50 25 40 true" << false
                                                   << "35 40 25 30 true" << cells(34, 39, 24, 29) << "6 1 4";
        // Nothing of this rectangle touches the plane, so the nearest corner cell is left.
        QTest::newRow("2d wholly left and below") << flat << "" << "-9 -3 -7 -1 true" << false << "1 1 1 1 true"
                                                  << cells(0, 0, 0, 0) << "6 1 4";
        QTest::newRow("2d wholly right and above") << flat << "" << "45 60 31 35 true" << false
                                                   << "40 40 30 30 true" << cells(39, 39, 29, 29) << "6 1 4";
        // Putting the bounds in order gives -5 to 50 and -5 to 40; cutting them to the plane then
        // leaves the whole of it.
        QTest::newRow("2d swapped beyond both ends") << flat << "" << "50 -5 40 -5 true" << false
                                                     << "1 40 1 30 true" << cells(0, 39, 0, 29) << "6 1 4";
        QTest::newRow("2d dialog 10 to 9") << flat << "" << "10 9 5 6 true" << true << "9 10 5 6 true"
                                           << cells(8, 9, 4, 5) << "6 1 4";
        QTest::newRow("3d xy swapped one apart") << solid << "xy" << "21 20 8 7 true" << false << "20 21 7 8 true"
                                                 << cells(19, 20, 6, 7) << "6 4 1";
        QTest::newRow("3d xy wholly right, partly below") << solid << "xy" << "41 44 -3 2 true" << false
                                                         << "40 40 1 2 true" << cells(39, 39, 0, 1) << "6 4 1";
        // The vertical axis is z with 24 cells, so 26 to 28 comes down to the last layer, cell 23
        // counted from 0.
        QTest::newRow("3d xz wholly above the plane") << solid << "xz" << "1 40 26 28 true" << false
                                                      << "1 40 24 24 true" << cells(0, 39, 23, 23) << "6 1 4";
        QTest::newRow("3d xz wholly below the plane, swapped") << solid << "xz" << "45 30 -1 -8 true" << false
                                                               << "30 40 1 1 true" << cells(29, 39, 0, 0)
                                                               << "6 1 4";
        // Here y runs horizontally with 30 cells and z vertically, so 5 to 40 ends at 30.
        QTest::newRow("3d yz partly right") << solid << "yz" << "5 40 3 3 true" << false << "5 30 3 3 true"
                                            << cells(4, 29, 2, 2) << "1 6 4";
    }

    void zoomComesToTheCellsInsideThePlane()
    {
        QFETCH(QVector<int>, grid);
        QFETCH(QString, plane);
        QFETCH(QString, bounds);
        QFETCH(bool, dialog);
        QFETCH(QString, equivalent);
        QFETCH(QRect, cells);
        QFETCH(QString, target);
        QVERIFY(loadGrid(grid[0], grid[1], grid[2]));
        if (!plane.isEmpty())
            QVERIFY(run("3d plane * " + plane));
        // The dialog must come to the same region as the line. Its spin boxes are found by object
        // name and filled in the order of the bounds, and okPressed stands for the click on the
        // button.
        if (dialog) {
            const QStringList b = bounds.split(' ');
            ZoomWidget* zoom = ZoomWidget::getInstance();
            int i = 0;
            for (const char* name : {"horizontalFrom", "horizontalTo", "verticalFrom", "verticalTo"})
                zoom->findChild<QSpinBox*>(name)->setValue(b[i++].toInt());
            zoom->findChild<QCheckBox*>("hide")->setChecked(b[4] == "true");
            zoom->okPressed();
            // This way does not pass through run(), so the loaders have to be drained here.
            QVERIFY(drainLoaders());
        } else {
            QVERIFY(run("content zoom * " + bounds));
        }
        // loadGrid has raised the counter for this row, so both output folders are new and their
        // listings hold nothing from other rows.
        const QHash<QString, QString> zoomed = zoomedOutputs(dir.filePath(QString("zoomed%1").arg(files)), target);
        QVERIFY(run("content zoom * " + equivalent));
        const QHash<QString, QString> inside = zoomedOutputs(dir.filePath(QString("inside%1").arg(files)), target);

        // An empty hash means that the statistics line failed; without this check two failures
        // would compare as equal.
        QVERIFY(!zoomed.isEmpty() && !inside.isEmpty());
        // The failures of the second zoom need no check of their own: the comparison of the keys
        // at the end demands that they are equal to these, and so empty.
        QCOMPARE(zoomed.value("failed"), QString());
        QCOMPARE(zoomed.value("unsound"), QString());
        QCOMPARE(inside.value("unsound"), QString());
        // Two files for the native format and one for each other format and kind, and the statistics.
        QCOMPARE(zoomed.value("files").split(' ').size(), 13);
        if (!cells.isNull()) {
            const QString r = QString("%1 %2 %3 %4").arg(cells.left()).arg(cells.right()).arg(cells.top()).arg(cells.bottom());
            QCOMPARE(zoomed.value("requested"), r);
            // Cells 8 to 11 by 4 to 11, for example, must be counted as 4 x 8 = 32.
            QVERIFY(zoomed.value("info").contains(QString("\nNumber of cells: %1\n").arg(cells.width() * cells.height())));
        }
        // Taking the keys of both sides finds an entry that exists in just one of them, since
        // value() gives an empty string for the other.
        QStringList keys = zoomed.keys() + inside.keys();
        keys.sort();
        keys.removeDuplicates();
        for (const QString& key : qAsConst(keys))
            QVERIFY2(zoomed.value(key) == inside.value(key), qPrintable(key));
    }

    // The farthest corners a line may name come down to the data; beyond them the line is refused.
    void zoomFarBeyondTheData()
    {
        QVERIFY(load(1));
        // The plane has 60 x 40 cells, so these bounds reach past it on each side and show the
        // whole of it, which serves as the reference below.
        QVERIFY(run("content zoom * 0 1000 0 1000 true"));
        const QRect whole = handler(1)->getRegion(true);
        QVERIFY(whole.width() < 1000 && whole.height() < 1000);
        // Moves the region away from the whole plane, so that the next comparison can succeed only
        // if the following line has taken effect.
        QVERIFY(run("content zoom * 1 2 1 2 false"));
        // The vertical bounds are swapped as well, so ordering and cutting are both needed to get
        // back to the whole plane.
        QVERIFY(run("content zoom * -16777216 16777216 16777216 -16777216 true"));
        QCOMPARE(handler(1)->getRegion(true), whole);
        QVERIFY(run("content zoom * 1 2 1 2 false"));
        const QRect region = handler(1)->getRegion(true);
        // The first line has a bound far below the limit and the second is just one above it. Both
        // must fail and leave the region of the last good zoom.
        QVERIFY(!run("content zoom * -2147483648 5"));
        QVERIFY(!run("content zoom * 1 16777217"));
        QCOMPARE(handler(1)->getRegion(true), region);
    }

    void zoomOneWindowWithHiding()
    {
        QVERIFY(load(2));
        const QRect other = handler(1)->getRegion(true);
        // A negative id counts back from the newest window, so with two windows -1 is window 2.
        QVERIFY(run("content zoom -1 2 10 3 8 true"));
        QCOMPARE(handler(2)->getRegion(true), QRect(QPoint(1, 2), QPoint(9, 7)));
        QVERIFY(handler(2)->getHideOutside());
        // With hiding on, the region is not widened: the shown region equals the requested one, 2
        // to 10 by 3 to 8 counted from 1.
        QCOMPARE(handler(2)->getRegion(false), QRect(QPoint(1, 2), QPoint(9, 7)));
        QCOMPARE(handler(1)->getRegion(true), other);
    }

    // A zoom by line does what the zoom dialog does: the EDX points would name other cells, so they
    // go; the anchors stay on theirs.
    void zoomDropsPointsAndKeepsAnchors()
    {
        QVERIFY(load(1));
        ImageWidget* window = byId(1);
        ImageHandler* h = handler(1);
        // Turns a pixel of the window back into the cell beneath it, so that positions can be
        // compared across a zoom, which moves the pixels.
        auto cellAt = [h](QPointF p) {
            int cell[3] = {0, 0, 0};
            h->getDatasetCoordinates(p.x(), p.y(), cell, true, true, false);
            return QVector<int>{cell[0], cell[1], cell[2]};
        };
        window->addEdxPoint(5, 0, 5);
        window->addEdxPoint(40, 0, 30);
        // Both cells lie inside the zoom that follows, which covers cells 10 to 29 by 5 to 24
        // counted from 0, so both ends of the anchor stay in view.
        const QPointF head = h->getPointCoordinates(12, 0, 8, true), label = h->getPointCoordinates(20, 0, 15, true);
        Anchor* anchor = window->addAnchor(head, label);
        // The cells are taken before the zoom, while the two pixels still belong to the old
        // region.
        const QVector<int> headCell = cellAt(head), labelCell = cellAt(label);
        QCOMPARE(headCell, (QVector<int>{12, 0, 8}));

        QVERIFY(run("content zoom 1 11 30 6 25 true"));
        QVERIFY(window->getEdxCells()->isEmpty());
        // The head must have moved on the screen; otherwise finding the same cell again would show
        // nothing about the zoom.
        QVERIFY(QPointF(window->anchorPixel(anchor, false).x(), window->anchorPixel(anchor, false).y()) != head);
        QCOMPARE(cellAt(QPointF(window->anchorPixel(anchor, false).x(), window->anchorPixel(anchor, false).y())), headCell);
        QCOMPARE(cellAt(QPointF(window->anchorPixel(anchor, true).x(), window->anchorPixel(anchor, true).y())), labelCell);
        // However often the window is laid out again afterwards.
        window->resizeImageSlot();
        // The new layout may start loads, so the position is read after they are done.
        QVERIFY(drainLoaders());
        QCOMPARE(cellAt(QPointF(window->anchorPixel(anchor, false).x(), window->anchorPixel(anchor, false).y())), headCell);
    }

    void zoomByIdOnlyInTheCurrentGroup()
    {
        QVERIFY(load(2));
        deactivate(byId(2));
        // From here on a new group is the current one, and the window loaded next, number 3,
        // belongs to it. Windows 1 and 2 are then out of reach for a zoom by id.
        main->createGroup(1);
        QVERIFY(load(1));
        const QRect before = handler(2)->getRegion(true);
        QVERIFY(!run("content zoom 2 1 10 1 10"));
        QVERIFY(!run("content zoom 1 1 10 1 10"));
        QCOMPARE(handler(2)->getRegion(true), before);
        QVERIFY(run("content zoom 3 1 10 1 10"));
        // Widened to the window's aspect.
        QCOMPARE(handler(3)->getRegion(true), QRect(0, 0, 16, 10));
        // No active window: nothing to do, and no failure.
        deactivate(byId(3));
        const QRect zoomed = handler(3)->getRegion(true);
        QVERIFY(run("content zoom * 1 5"));
        QCOMPARE(handler(3)->getRegion(true), zoomed);
    }

    void ratioNeedsPositiveValues()
    {
        QVERIFY(load(3));
        deactivate(byId(3));
        int h = 0, v = 0;
        handler(1)->getRatioMod(&h, &v);
        const QPair<int, int> initial(h, v);
        // A ratio with a 0 is refused as a whole: the valid 2 must not be set either.
        QVERIFY(!run("content ratio * 2 0"));
        handler(1)->getRatioMod(&h, &v);
        QCOMPARE(qMakePair(h, v), initial);
        QVERIFY(run("content ratio * 2 1"));
        for (int id : {1, 2}) {
            handler(id)->getRatioMod(&h, &v);
            QCOMPARE(qMakePair(h, v), qMakePair(2, 1));
        }
        handler(3)->getRatioMod(&h, &v);
        QCOMPARE(qMakePair(h, v), initial);
        // By id any window, active or not.
        QVERIFY(run("content ratio 3 1 3"));
        handler(3)->getRatioMod(&h, &v);
        QCOMPARE(qMakePair(h, v), qMakePair(1, 3));
        QVERIFY(!run("content ratio 9 1 1"));
    }

    void gridAndSubpixel()
    {
        QVERIFY(load(3));
        deactivate(byId(3));
        QVERIFY(run("content grid * scale"));
        // The mode "scale" reads back as false here and "cell" as true.
        QVERIFY(!handler(1)->getOperationCell());
        QVERIFY(!handler(2)->getOperationCell());
        QVERIFY(handler(3)->getOperationCell());
        // With three windows -3 is window 1. Window 2 has to keep the mode that it got from the
        // star.
        QVERIFY(run("content grid -3 cell"));
        QVERIFY(handler(1)->getOperationCell());
        QVERIFY(!handler(2)->getOperationCell());

        // The form of this line is accepted, but no window has the id 0, so running it fails and
        // changes nothing.
        QVERIFY(!run("content subpixel 0 true"));
        QVERIFY(!handler(1)->getSubpixelRender());
        QVERIFY(run("content subpixel * true"));
        QVERIFY(handler(1)->getSubpixelRender());
        QVERIFY(handler(2)->getSubpixelRender());
        QVERIFY(!handler(3)->getSubpixelRender());
        QVERIFY(run("content subpixel 3 true"));
        QVERIFY(handler(3)->getSubpixelRender());
        QVERIFY(!run("content grid 7 cell"));
    }

    void operationSetsFormulaAndDatasets()
    {
        QVERIFY(loadSeries());
        QVERIFY(loadSeries(1000));
        QVERIFY(loadSeries(2000));
        Dataset* first = handler(1)->getDataset();
        Dataset* second = handler(2)->getDataset();
        Dataset* third = handler(3)->getDataset();
        // The ids are kept as text now, because the first dataset is gone later and can then no
        // longer be asked for its id.
        const QString a = QString::number(first->getDatasetId());
        const QString b = QString::number(second->getDatasetId());

        QVERIFY(run("content operation 1 a*2"));
        QCOMPARE(handler(1)->getCommand(), QString("a*2"));
        QCOMPARE(handler(1)->getDatasets(), QList<Dataset*>{first});
        // The cell holds 3 + 20 = 23, and doubled that is 46.
        QCOMPARE(valueAt(handler(1), 3, 2), 46.0f);

        QVERIFY(run("content operation 1 a+b " + a + " * " + b + " 1"));
        QCOMPARE(handler(1)->getDatasets(), (QList<Dataset*>{first, second}));
        // A star stands for a step modificator of 0. The second dataset is read one step later, so
        // its cell gives 1000 + 23 + 100 = 1123.
        QCOMPARE(handler(1)->getTimestepMod(), (QList<int>{0, 1}));
        QCOMPARE(handler(1)->getCommand(), QString("a+b"));
        QCOMPARE(valueAt(handler(1), 3, 2), 23.0f + 1123.0f);

        // The words after the formula come in pairs; -1 is the newest dataset.
        QVERIFY(run("content operation 1 a-1 -1 2"));
        QCOMPARE(handler(1)->getDatasets(), QList<Dataset*>{third});
        QCOMPARE(handler(1)->getTimestepMod(), QList<int>{2});
        // The third series at step 2 gives 2000 + 23 + 200 = 2223, and the formula takes 1 off.
        QCOMPARE(valueAt(handler(1), 3, 2), 2222.0f);

        // The window's first dataset went with it; the second is still held by window 2.
        QVERIFY(!run("content operation 1 a " + a + " 0"));
        QVERIFY(run("content operation 1 a " + b + " 0"));
        // Dataset 99 does not exist. The line must fail before it changes anything, so the valid
        // first pair is not taken over either.
        QVERIFY(!run("content operation 1 a+b " + b + " 0 99 0"));
        QCOMPARE(handler(1)->getDatasets(), QList<Dataset*>{second});
        QCOMPARE(handler(1)->getCommand(), QString("a"));

        // A formula the parser rejects leaves the previous one in force.
        QVERIFY(!run("content operation 1 \"a +\""));
        QCOMPARE(handler(1)->getCommand(), QString("a"));
        QVERIFY(!run("content operation 0 a"));
    }

    void compareMakesAWindowOfTheDifference()
    {
        QVERIFY(loadSeries());
        QVERIFY(loadSeries(1000));
        GroupWidget* group = main->getCurrentGroup();
        // The windows are cascaded first, so that the three cells found below come from the tiling
        // done by compare.
        group->cascadeWindows();
        QVERIFY(run("content compare 1 2"));
        ImageWidget* copy = byId(3);
        QVERIFY(copy);
        QCOMPARE(copy->getGroup(), group->getGroupId());
        ImageHandler* h = copy->getImageHandler();
        QCOMPARE(h->getDatasets(), (QList<Dataset*>{handler(1)->getDataset(), handler(2)->getDataset()}));
        QCOMPARE(h->getTimestepMod(), (QList<int>{0, 0}));
        QCOMPARE(h->getCommand(), QString("a-b"));
        // The cell holds 1 + 20 = 21 in the first series and 1021 in the second.
        QCOMPARE(valueAt(h, 1, 2), -1000.0f);
        // The group was tiled with the new window.
        QCOMPARE(group->getCells().size(), 3);

        // There are three windows now, so -3 and -2 are windows 1 and 2 again. The last word moves
        // the second dataset two steps on, which gives 1000 + 21 + 200 = 1221 as the divisor.
        QVERIFY(run("content compare -3 -2 a/b 2"));
        ImageHandler* quotient = handler(4);
        QCOMPARE(quotient->getTimestepMod(), (QList<int>{0, 2}));
        QCOMPARE(quotient->getCommand(), QString("a/b"));
        QCOMPARE(valueAt(quotient, 1, 2), float(21.0 / 1221.0));

        QVERIFY(!run("content compare 1 9"));
        // With an unknown window no copy is made, so the count stays at the four windows there
        // were.
        QCOMPARE(main->getAllMembers().size(), 4);
        // A rejected formula fails, but the copy stays.
        QVERIFY(!run("content compare 1 2 \"a+\""));
        QCOMPARE(main->getAllMembers().size(), 5);
    }

    void infoWritesStatistics_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<QString>("expected");
        // The first step has 4 x 3 = 12 cells. The x values add up to 3 x 6 = 18 and the z part to
        // 4 x 30 = 120, together 138.
        QTest::newRow("single current") << "current single"
                                        << "Region: Current region\nMode: Current timestep\nNumber of cells: 12\n"
                                           "Sum of values: 138\nAverage value: 11.5\nMinimum value: 0\n"
                                           "Maximum value: 23\n";
        // The three steps hold 36 values: 3 x 138 for the cells and 12 x (100 + 200) for the
        // steps, together 4014.
        QTest::newRow("complete global") << "global complete"
                                         << "Region: Complete dataset\nMode: All timesteps as table\n"
                                            "Number of cells: 36\nSum of values: 4014\nAverage value: 111.5\n"
                                            "Minimum value: 0\nMaximum value: 223\n";
    }

    void infoWritesStatistics()
    {
        QFETCH(QString, arguments);
        QFETCH(QString, expected);
        QVERIFY(loadSeries());
        const QString path = dir.filePath("statistics.txt");
        // The file exists beforehand, so the comparison of the whole text also shows that it is
        // replaced and not extended.
        QVERIFY(writeFile(path, "old content that must go\n"));
        QVERIFY(run(QString("content info -1 %1 %2").arg(arguments, path)));
        QCOMPARE(fileText(path), "Window: " + byId(1)->getWindowName(false) + "\n" + expected);
    }

    void infoPrintsWithoutFileName()
    {
        QVERIFY(loadSeries());
        // The second step adds 100 to each of the 12 cells: 138 + 1200 = 1338.
        QVERIFY(handler(1)->setTimestep(1));
        bool done = false;
        const QString text = printed("content info 1", &done);
        QVERIFY(done);
        QCOMPARE(text, "Window: " + byId(1)->getWindowName(false) +
                           "\nRegion: Current region\nMode: Current timestep\nNumber of cells: 12\n"
                           "Sum of values: 1338\nAverage value: 111.5\nMinimum value: 100\nMaximum value: 123\n");
    }

    void infoFailures()
    {
        QVERIFY(loadSeries());
        QVERIFY(!run("content info 2"));
        // An unknown window makes the line fail without a message, whereas the file that cannot be
        // written below raises exactly one.
        QVERIFY(sink->messages.isEmpty());
        const QString missing = dir.filePath("no/such/folder/out.txt");
        QVERIFY(!run("content info 1 * * " + missing));
        QCOMPARE(sink->messages.size(), 1);
        QVERIFY(sink->messages[0].text.startsWith("The file " + missing + " could not be saved: "));
        // Cleanup fails on messages that are left, so the expected one is removed.
        sink->messages.clear();
    }

    // Crosses four changes, two ways of holding the data and five export lines, which makes 40
    // rows. The row name takes the kind of scan for the edx lines and the format for the others.
    void refusedStepIsNeverExported_data()
    {
        QTest::addColumn<QString>("change"); // what becomes of step 2's file while its window is open
        QTest::addColumn<bool>("onDemand");
        QTest::addColumn<QString>("line");   // %1: the empty folder it writes into
        const QStringList lines{"content export 1 %1/out cur vtk", "content export 1 %1/out cur text",
                                "content export 1 %1/out cur geof", "edx export point %1/p.csv 2 2",
                                "edx export line %1/l.csv"};
        // native: its data file written anew on a smaller grid; vtk grid: the member written anew on
        // another grid; vtk cut: the member cut after its 4th value; nan cells: nothing, the step holds
        // NaN cells of its own.
        for (const QString change : {"native", "vtk grid", "vtk cut", "nan cells"})
            for (const bool onDemand : {true, false})
                for (const QString& line : lines)
                    QTest::addRow("%s, %s, %s %s", qPrintable(change), onDemand ? "on demand" : "in memory",
                                  qPrintable(line.section(' ', 0, 1)),
                                  qPrintable(line.startsWith("edx") ? line.section(' ', 2, 2) : line.section(' ', -1)))
                        << change << onDemand << line;
    }

    // A step that its file no longer gives is no export of NaN cells: the line fails, says the refusal
    // once, and writes nothing, again when it is run again. NaN cells the file holds are values.
    void refusedStepIsNeverExported()
    {
        QFETCH(QString, change);
        QFETCH(bool, onDemand);
        QFETCH(QString, line);
        const double barrier = Cache::cacheBarrier();
        // A failing check leaves the test function at once, so the guard puts the shared setting
        // back on that way too.
        const auto restore = qScopeGuard([barrier] { Cache::setCacheBarrier(barrier); });
        // The tiny barrier keeps the steps out of memory and 1.0 lets them in; the check of
        // isInMemory below confirms that the setting has worked.
        Cache::setCacheBarrier(onDemand ? 1e-9 : 1.0);
        const QString folder = dir.filePath(QStringLiteral("refused%1").arg(++files));
        QVERIFY(QDir().mkpath(folder));
        // Step 1 counted from 0 has a NaN at x = 1, z = 1. Other cells are unique, for example
        // 1000 + 5 + 6 x 3 = 1023 at x = 5, z = 3.
        const auto value = [](int x, int z, int s) {
            return s == 1 && x == 1 && z == 1 ? std::nanf("") : float(1000 * s + x + 6 * z);
        };
        const bool vtk = change.startsWith("vtk");
        QString path, member;
        if (vtk) {
            for (int s = 0; s < 3; ++s) {
                QVector<float> cells;
                // The x index runs fastest: value 7 of a 6 wide grid is x = 1, z = 1.
                for (int i = 0; i < 24; ++i)
                    cells.append(value(i % 6, i / 6, s));
                const QString file = folder + QString("/run_%1.vtk").arg(s);
                QVERIFY(writeFile(file, vtkFile(6, 1, 4, 0.5f * s, true, true, {{"conc", "float", cells}})));
            }
            path = folder + "/run_0.vtk";
            // One file per step, counted from 0, so run_1 holds the step that the script line
            // calls 2.
            member = folder + "/run_1.vtk";
        } else {
            path = writeNativeSeries(folder, 6, 1, 4, [&](int x, int, int z, int s) { return value(x, z, s); }, 3);
        }
        ImageWidget* w = openAndDrain(main, path);
        QVERIFY(w);
        QVERIFY(run("timestep set * 2"));
        // The step is read before the change, as a picture of it reads it.
        CacheElement* before = Cache::getElement(w->getImageHandler()->getDataset(), 1);
        QVERIFY(before);
        QCOMPARE(before->isInMemory(), !onDemand);
        QCOMPARE(before->getValue(5, 0, 3), value(5, 3, 1));
        before->release();
        // The first point lies on the NaN cell.
        QVERIFY(run("edx points * 2 1 2 5 1 3"));
        // No render of the window still to come while the files change.
        QVERIFY(settleWindows());

        // Stays empty for "nan cells", and the loop below takes that as the sign that the export
        // must succeed.
        QString refusal;
        if (change == "native") {
            // Three steps of 4 x 1 x 3 = 12 values replace the 6 x 1 x 4 grid under the same file
            // name.
            QVector<QVector<float>> smaller(3, QVector<float>(12, 5.f));
            QVERIFY(writeFile(path, nativeData(4, 1, 3, {0.0f, 0.5f, 1.0f}, smaller)));
            // Written anew since the scan: no step of it is read on the old grid before a step command looks again.
            refusal = "the file \"" + path + "\" has changed since the series was read; it is read anew at the "
                      "next step command or change of the window.";
        } else if (change == "vtk grid") {
            QVERIFY(writeFile(member, vtkFile(4, 1, 3, 0.5f, true, true, {{"conc", "float", stepValues(12, 1)}})));
            refusal = "the file \"" + member + "\" has 4 x 1 x 3 cells of 0.5 x 0.5 x 0.5 \u00b5m (float), not the "
                      "series' 6 x 1 x 4 cells of 0.5 x 0.5 x 0.5 \u00b5m (float).";
        } else if (change == "vtk cut") {
            QFile file(member);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // Takes off the last byte and 20 of the 24 four-byte values, so the block ends after
            // its 4th.
            QVERIFY(file.resize(file.size() - 1 - 4 * 20));
            refusal = "the SCALARS block \"conc\" (the 1st in the file \"" + member
                + "\") is cut short: the file ends before its 24 values.";
        }
        // In memory, the step read for the picture goes; on demand, its cursor stays and meets the change.
        if (!onDemand)
            Cache::reset();
        // Messages raised while the step was set and read must not count for the export line.
        sink->messages.clear();

        // A new and empty folder, so whatever is found in it was written by the line.
        const QString out = folder + "/out";
        QVERIFY(QDir().mkpath(out));
        const bool scan = line.startsWith("edx");
        // The expected boxes are compared letter for letter with those of the program, so the
        // wording here has to follow the messages exactly.
        const QString ownBox = scan ? "Linescan generation impossible | A dataset element is invalid an cannot be "
                                      "accessed for linescan generation."
                                    : "Value calculation impossible | A dataset element is invalid an cannot be "
                                      "accessed.";
        const QString refusalBox = "Invalid file structure | The element cannot be loaded because " + refusal;
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool done = run(line.arg(out));
            // This also empties the sink, so the second attempt is judged on its own messages and
            // cleanup finds none.
            QStringList said = sink->take();
            // Both lists are sorted because the order of the boxes is not part of the check.
            said.sort();
            // Hidden files are listed too, so a temporary file left behind by a failed write is
            // noticed.
            const QStringList written = QDir(out).entryList(QDir::Files | QDir::Hidden);
            if (refusal.isEmpty()) {
                QVERIFY2(done, qPrintable(said.join('\n')));
                QVERIFY(said.isEmpty());
                QVERIFY(!written.isEmpty());
                // The text format spells the cell out, which shows that a NaN held by the file is
                // exported as a value.
                if (line.endsWith("text"))
                    QVERIFY(fileText(out + "/out_2.txt").contains(" NAN "));
                break;
            }
            QVERIFY2(!done, qPrintable(written.join(' ')));
            // The reason once, at the first read of this version of the file.
            QStringList expected{ownBox};
            if (attempt == 0)
                expected.prepend(refusalBox);
            expected.sort();
            QCOMPARE(said, expected);
            QCOMPARE(written, QStringList());
        }
    }

    // A write that fails leaves the earlier file as it was, never a cut one.
    void infoBeyondTheFileSizeLimitKeepsTheFile()
    {
        QVERIFY(loadSeries());
        const QString path = dir.filePath("limited.txt");
        QVERIFY(writeFile(path, "earlier\n"));
        // Starts as true, so the check below can pass only if the line has run and failed.
        bool done = true;
        {
            // The limit lasts as long as this block. It ends before the checks, which need normal
            // use of files again.
            FileSizeLimit full(40);
            if (!full.active)
                QSKIP("no file size limit");
            done = run("content info 1 * * " + path);
        }
        QVERIFY(!done);
        QCOMPARE(fileText(path), QString("earlier\n"));
        // The pattern and the hidden flag would also catch a partly written temporary file beside
        // the target.
        QCOMPARE(QDir(dir.path()).entryList({"limited*"}, QDir::Files | QDir::Hidden), QStringList{"limited.txt"});
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages[0].title, QString("Save failed"));
        QVERIFY(sink->messages[0].text.startsWith("The file " + path + " could not be saved: "));
        sink->messages.clear();
    }
};

QTEST_MAIN(TstContentCommands)
#include "tst_contentcommands.moc"
