#include "barpicture.h"
#include "cache.h"
#include "cacheelement.h"
#include "customqwtscalewidget.h"
#include "exportgroupwidget.h"
#include "filemanager.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imageloader.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mallocrefusal.h"
#include "progresswindow.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QDir>
#include <QDirIterator>
#include <QFontMetricsF>
#include <QFileInfo>
#include <QPushButton>
#include <QImageReader>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <qwt_scale_widget.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>

#include <sys/stat.h>
#include <unistd.h>

using namespace Fixtures;

namespace {

// Steps, slices, viewport and export ratio: what an export must give back.
QString stateOf(ImageWidget* window)
{
    ImageHandler* h = window->getImageHandler();
    const QSize v = h->getViewportSize();
    return QStringLiteral("step %1 slice %2 viewport %3x%4 ratio %5")
        .arg(h->getTimestep())
        .arg(h->getDepth())
        .arg(v.width())
        .arg(v.height())
        .arg(h->getExportRatio());
}

QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files, QDir::Name);
}

// The pictures a test expects, from a pattern with %1 for the step and %2 for the slice.
QStringList namesOf(const QString& pattern, const QList<int>& steps, const QList<int>& slices, int stepWidth,
                    int sliceWidth)
{
    QStringList names;
    for (int slice : slices)
        for (int step : steps)
            names << pattern.arg(step, stepWidth, 10, QLatin1Char('0')).arg(slice, sliceWidth, 10, QLatin1Char('0'));
    names.sort();
    return names;
}

// Holds every loader started meanwhile before it renders, until the gate goes out of scope.
class LoaderGate
{
public:
    LoaderGate()
    {
        ImageLoader::setRunHook([state = this->state](ImageLoader*) {
            std::unique_lock<std::mutex> lock(state->mutex);
            state->opened.wait_for(lock, std::chrono::milliseconds(hangLimitMs), [&] { return state->open; });
        });
    }
    ~LoaderGate()
    {
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->open = true;
        }
        state->opened.notify_all();
        drainLoaders();
        ImageLoader::setRunHook(nullptr);
    }

private:
    struct State
    {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();
};

} // namespace

class TstGroupImageExport : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;
    QTemporaryDir data;
    std::unique_ptr<QTemporaryDir> out;
    QString series;    // 8 x 5 x 6 cells, 12 steps: slices along y
    QString wide;      // 101 x 1 x 60 cells
    QString square;    // 100 x 1 x 100 cells
    QString ranges;    // 12 x 2 x 8 cells, 2 steps: 0 .. 1 at step 1 slice 1, else 123456 .. 987654

    QString outFile(const QString& name) const { return out->filePath(name); }

    ImageWidget* open(const QString& path)
    {
        ImageWidget* window = openAndDrain(main, path);
        if (window)
            window->getImageHandler()->setExportRatio(1.0);
        return window;
    }

    // A folder of its own per series, as the native reader finds the geometry by name.
    QString nativeSeries(const QString& name, int nx, int ny, int nz, int steps)
    {
        const QString folder = data.filePath(name);
        QDir().mkpath(folder);
        return writeNativeSeries(folder, nx, ny, nz,
                                 [](int x, int y, int z, int s) { return float(x + 3 * y + 7 * z + 11 * s); },
                                 steps);
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(data.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        main->resize(900, 700);
        main->show();
        series = nativeSeries(QStringLiteral("series"), 8, 5, 6, 12);
        wide = nativeSeries(QStringLiteral("wide"), 101, 1, 60, 1);
        square = nativeSeries(QStringLiteral("square"), 100, 1, 100, 1);
        const QString folder = data.filePath(QStringLiteral("ranges"));
        QDir().mkpath(folder);
        ranges = writeNativeSeries(
            folder, 12, 2, 8,
            [](int x, int y, int z, int s) {
                const float t = float(x + 12 * z) / (12 * 8 - 1);
                return s == 0 && y == 0 ? t : 123456.0f + (987654.0f - 123456.0f) * t;
            },
            2);
        QVERIFY(!series.isEmpty() && !wide.isEmpty() && !square.isEmpty() && !ranges.isEmpty());
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    void init()
    {
        out.reset(new QTemporaryDir());
        QVERIFY(out->isValid());
        ImageHandler::exportFgColor = 0x000000;
        ImageHandler::exportBgColor = 0xffffff;
        ScriptEditorWidget::startRecording(&console);
    }

    void cleanup()
    {
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        sink->deliverPosted();
        sink->messages.clear();
        ProgressWidget::setClock(nullptr);
        ExportGroupWidget::writableCheck = nullptr;
        if (ExportGroupWidget::instance)
            ExportGroupWidget::instance->close();
        QVERIFY(resetTestMainWindow(main));
    }

    void names_data()
    {
        QTest::addColumn<bool>("datasetResolution");
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("timestepMode");
        QTest::addColumn<QString>("timestepList");
        QTest::addColumn<int>("depthMode");
        QTest::addColumn<int>("shownSlice");
        QTest::addColumn<QStringList>("expected");

        const QList<int> twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        for (bool dataset : {false, true}) {
            const char* resolution = dataset ? "dataset" : "screen";
            QTest::addRow("%s: all steps", resolution)
                << dataset << "pic.png" << 1 << "" << 0 << 0 << namesOf("pic_%1.png", twelve, {1}, 2, 1);
            QTest::addRow("%s: list 9-11", resolution)
                << dataset << "pic.png" << 2 << "9-11" << 0 << 0 << namesOf("pic_%1.png", {9, 10, 11}, {1}, 1, 1);
            QTest::addRow("%s: all steps and slices", resolution)
                << dataset << "pic.png" << 1 << "" << 1 << 0
                << namesOf("pic_%2_%1.png", twelve, {1, 2, 3, 4, 5}, 2, 1);
            QTest::addRow("%s: placeholders at the fifth slice", resolution)
                << dataset << "t*_z?.png" << 2 << "1,2" << 0 << 4 << namesOf("t%1_z%2.png", {1, 2}, {5}, 1, 1);
            QTest::addRow("%s: one step and one slice", resolution)
                << dataset << "pic.png" << 0 << "" << 0 << 0 << QStringList{"pic.png"};
            QTest::addRow("%s: a range far beyond the steps", resolution)
                << dataset << "pic.png" << 2 << "1-2147483647" << 0 << 0 << namesOf("pic_%1.png", twelve, {1}, 2, 1);
        }
    }

    void names()
    {
        QFETCH(bool, datasetResolution);
        QFETCH(QString, file);
        QFETCH(int, timestepMode);
        QFETCH(QString, timestepList);
        QFETCH(int, depthMode);
        QFETCH(int, shownSlice);
        QFETCH(QStringList, expected);

        ImageWidget* window = open(series);
        QVERIFY(window);
        window->getImageHandler()->setTimestep(3);
        window->getImageHandler()->setDepth(shownSlice);
        const QString before = stateOf(window);
        QVERIFY(ExportGroupWidget::doExport(outFile(file), timestepMode, datasetResolution, timestepList, depthMode,
                                            QString(), 100, true));
        QCOMPARE(filesIn(out->path()), expected);
        QCOMPARE(stateOf(window), before);
        QVERIFY(sink->messages.isEmpty());
    }

    // Slices in the outer loop; the dialog's button counts the pictures. Existing files are
    // asked about in the order they are written.
    void slicesOuterLoop()
    {
        ImageWidget* window = open(series);
        QVERIFY(window);
        ExportGroupWidget* dialog = ExportGroupWidget::getInstance();
        QStringList expected;
        for (const char* name : {"pic_1_1.png", "pic_1_2.png", "pic_2_1.png", "pic_2_2.png"}) {
            QVERIFY(writeFile(outFile(name), "old"));
            expected << QStringLiteral("%1 %2 of 4").arg(name).arg(expected.size() + 1);
        }
        QStringList asked;
        ExportGroupWidget::writableCheck = [&](const QString& path) {
            if (path.endsWith(QLatin1String(".png")))
                asked << QFileInfo(path).fileName() + QLatin1Char(' ') + dialog->getExportButton()->text();
            return true;
        };
        QVERIFY(ExportGroupWidget::doExport(outFile("pic.png"), 2, false, "1-2", 2, "1-2", 100, true));
        QCOMPARE(asked, expected);
        QVERIFY(!QImage(outFile("pic_2_2.png")).isNull());
    }

    void twoWindowsAtDatasetResolution()
    {
        ImageWidget* first = open(series);
        ImageWidget* second = open(wide);
        QVERIFY(first && second);
        QVERIFY(ExportGroupWidget::doExport(outFile("pic.png"), 0, true, QString(), 0, QString(), 100, true));
        QStringList expected = {QStringLiteral("pic_w%1.png").arg(first->getID()),
                                QStringLiteral("pic_w%1.png").arg(second->getID())};
        expected.sort();
        QCOMPARE(filesIn(out->path()), expected);
        // Each window's own picture: the wide one is 101 cells across.
        QCOMPARE(QImage(outFile(QStringLiteral("pic_w%1.png").arg(second->getID()))).width(), 101);
    }

    void loggedLines()
    {
        ImageWidget* window = open(series);
        QVERIFY(window);
        QVERIFY(ExportGroupWidget::doExport(ExportGroupWidget::defaultName(), 0, false, QString(), 0, QString(), 100,
                                            true));
        QCOMPARE(console.lines, QStringList{"group export * * * 100 0x000000 0xffffff false"});
        QVERIFY(QFile::exists(ExportGroupWidget::defaultName()));
        QFile::remove(ExportGroupWidget::defaultName());

        // A line with colours of its own records them and gives the old ones back.
        console.lines.clear();
        ImageHandler::exportFgColor = 0x123456;
        QVERIFY(runScriptLine(QStringLiteral("group export %1 1,3-5 all 50 0xff0000 * true").arg(outFile("s.png"))));
        const QString line = QStringLiteral("group export %1 1,3-5 all 50 0xff0000 0xffffff true").arg(outFile("s.png"));
        QCOMPARE(console.lines, QStringList{line});
        QVERIFY(scriptLineErrors(line).isEmpty());
        QCOMPARE(ImageHandler::exportFgColor, 0x123456);
        QCOMPARE(ImageHandler::exportBgColor, 0xffffff);
        QCOMPARE(filesIn(out->path()).size(), 4 * 5);
    }

    void malformedSliceList()
    {
        ImageWidget* window = open(series);
        QVERIFY(window);
        ExportGroupWidget* dialog = ExportGroupWidget::getInstance();
        dialog->failureTimestep(true);
        QVERIFY(!ExportGroupWidget::doExport(outFile("pic.png"), 2, false, "1,2", 2, "1,,2", 100, true));
        QCOMPARE(dialog->getTimestepEdit()->palette().color(QPalette::Text), QColor(Qt::black));
        QCOMPARE(dialog->get3DEdit()->palette().color(QPalette::Text), QColor(Qt::red));
        QVERIFY(filesIn(out->path()).isEmpty());
        QVERIFY(console.lines.isEmpty());
    }

    void datasetResolutionSize_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QSize>("size");
        QTest::newRow("50 %") << 50 << QSize(50, 30);
        QTest::newRow("100 %") << 100 << QSize(101, 60);
        QTest::newRow("200 %") << 200 << QSize(202, 120);
    }

    void datasetResolutionSize()
    {
        QFETCH(int, percent);
        QFETCH(QSize, size);
        ImageWidget* window = open(wide);
        QVERIFY(window);
        ImageHandler* h = window->getImageHandler();
        h->setLengthScale(true, true);
        const QString before = stateOf(window);
        QVERIFY(ExportGroupWidget::doExport(outFile("pic.png"), 0, true, QString(), 0, QString(), percent, true));
        QCOMPARE(QImage(outFile("pic.png")).size(), size);
        QCOMPARE(stateOf(window), before);
        QVERIFY(h->getLengthScaleActive());
        QVERIFY(!h->getLengthScaleVertical());
    }

    void screenResolutionScales()
    {
        ImageWidget* window = open(series);
        QVERIFY(window);
        const QString before = stateOf(window);
        QMap<int, QSize> sizes;
        for (int percent : {100, 50, 200}) {
            const QString name = outFile(QStringLiteral("p%1.png").arg(percent));
            QVERIFY(ExportGroupWidget::doExport(name, 0, false, QString(), 0, QString(), percent, true));
            const QImage picture(name);
            QVERIFY(!picture.isNull());
            sizes[percent] = picture.size();
            // Cropped to the content on every side.
            const QRgb background = 0xffffffu;
            const auto rowHolds = [&](int y) {
                for (int x = 0; x < picture.width(); ++x)
                    if ((picture.pixel(x, y) & 0xffffffu) != background)
                        return true;
                return false;
            };
            const auto columnHolds = [&](int x) {
                for (int y = 0; y < picture.height(); ++y)
                    if ((picture.pixel(x, y) & 0xffffffu) != background)
                        return true;
                return false;
            };
            QVERIFY(rowHolds(0) && rowHolds(picture.height() - 1));
            QVERIFY(columnHolds(0) && columnHolds(picture.width() - 1));
            QCOMPARE(stateOf(window), before);
        }
        for (int percent : {50, 200}) {
            const double f = percent / 100.0;
            QVERIFY2(qAbs(sizes[percent].width() - sizes[100].width() * f) <= 0.03 * sizes[100].width() * f,
                     qPrintable(QStringLiteral("%1 %").arg(percent)));
            QVERIFY2(qAbs(sizes[percent].height() - sizes[100].height() * f) <= 0.03 * sizes[100].height() * f,
                     qPrintable(QStringLiteral("%1 %").arg(percent)));
        }
    }

    void exportColours()
    {
        ImageWidget* window = open(series);
        QVERIFY(window);
        // Colours no colour map gives, to tell them from the data.
        const int normal = ImageHandler::normalBgColor;
        ImageHandler::normalBgColor = 0x12ab34;
        ImageHandler::exportBgColor = 0xfe01fe;
        window->getImageForce();
        const auto count = [](const QImage& image, QRgb color) {
            int n = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x)
                    n += (image.pixel(x, y) & 0xffffffu) == color;
            return n;
        };
        QVERIFY(count(window->grab().toImage(), 0x12ab34) > 0);
        QVERIFY(ExportGroupWidget::doExport(outFile("c.png"), 0, false, QString(), 0, QString(), 100, true));
        const QImage picture(outFile("c.png"));
        QCOMPARE(count(picture, 0x12ab34), 0);
        QVERIFY(count(picture, 0xfe01fe) > 0);
        QVERIFY(!ImageHandler::exportColorTheme);
        QVERIFY(count(window->grab().toImage(), 0x12ab34) > 0);
        QCOMPARE(count(window->grab().toImage(), 0xfe01fe), 0);
        ImageHandler::normalBgColor = normal;
    }

    void writeFailure()
    {
        ImageWidget* window = open(series);
        QVERIFY(window);
        QVERIFY(QDir().mkpath(outFile("pic_02.png")));
        QVERIFY(!ExportGroupWidget::doExport(outFile("pic.png"), 1, false, QString(), 0, QString(), 100, true));
        sink->deliverPosted();
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Write failed"));
        QVERIFY(sink->messages.first().text.contains(outFile("pic_02.png")));
        QCOMPARE(filesIn(out->path()).size(), 11);
    }

    void writeProtected()
    {
        ImageWidget* window = open(series);
        QVERIFY(window);
        QVERIFY(writeFile(outFile("pic_03.png"), "old"));
        ExportGroupWidget::writableCheck = [](const QString& path) { return !path.endsWith("pic_03.png"); };
        QVERIFY(!ExportGroupWidget::doExport(outFile("pic.png"), 1, true, QString(), 0, QString(), 100, true));
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Permission denied"));
        QCOMPARE(sink->messages.first().text,
                 QStringLiteral("The file %1 already exists and is write protected. Please choose another file name.")
                     .arg(outFile("pic_03.png")));
        QCOMPARE(filesIn(out->path()).size(), 12);
        QFile old(outFile("pic_03.png"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old"));
    }

    void refusedBeforeAnything_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("datasetResolution");
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("title");
        QTest::newRow("screen, too large") << "pic.png" << false << 100000 << "Invalid size";
        QTest::newRow("dataset, too large") << "pic.png" << true << 100000 << "Invalid size";
        QTest::newRow("dataset, too small") << "pic.png" << true << 0 << "Invalid size";
        QTest::newRow("negative") << "pic.png" << false << -1 << "Invalid size";
        QTest::newRow("no name") << "" << false << 100 << "Invalid file name";
        QTest::newRow("no folder") << "missing/pic.png" << false << 100 << "Permission denied";
    }

    void refusedBeforeAnything()
    {
        QFETCH(QString, file);
        QFETCH(bool, datasetResolution);
        QFETCH(int, percent);
        QFETCH(QString, title);
        ImageWidget* window = open(square);
        QVERIFY(window);
        const QString before = stateOf(window);
        QVERIFY(!ExportGroupWidget::doExport(file.isEmpty() ? file : outFile(file), 0, datasetResolution, QString(),
                                             0, QString(), percent, true));
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, title);
        QCOMPARE(stateOf(window), before);
        QVERIFY(console.lines.isEmpty());
        QVERIFY(filesIn(out->path()).isEmpty());
        QVERIFY(!ImageHandler::exportColorTheme);
    }

    // A group without windows draws nothing: the export says so instead of passing for done.
    void emptyGroupFails_data()
    {
        QTest::addColumn<bool>("datasetResolution");
        QTest::newRow("screen") << false;
        QTest::newRow("dataset") << true;
    }

    void emptyGroupFails()
    {
        QFETCH(bool, datasetResolution);
        QVERIFY(runScriptLine("group add"));
        console.lines.clear();
        const QString file = outFile("x.png");
        QVERIFY(writeFile(file, "earlier"));
        QVERIFY(!ExportGroupWidget::doExport(file, 0, datasetResolution, QString(), 0, QString(), 100, true));
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QString("Nothing to export"));
        QCOMPARE(sink->messages.first().text, QString("The current group has no window to export."));
        QCOMPARE(filesIn(out->path()), QStringList{"x.png"});
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier"));
        QVERIFY(console.lines.isEmpty());
    }

    void tooLargeNamesTheSize()
    {
        ImageWidget* window = open(square);
        QVERIFY(window);
        QVERIFY(!ExportGroupWidget::doExport(outFile("pic.png"), 0, true, QString(), 0, QString(), 100000, true));
        QCOMPARE(sink->messages.value(0).text,
                 QStringLiteral("The picture would be 100000 x 100000 pixels, which is too large to export. Please "
                                "choose a smaller size."));
    }

    void windowClosedDuringExport_data()
    {
        QTest::addColumn<bool>("datasetResolution");
        QTest::newRow("screen") << false;
        QTest::newRow("dataset") << true;
    }

    void windowClosedDuringExport()
    {
        QFETCH(bool, datasetResolution);
        QPointer<ImageWidget> first = open(series);
        QPointer<ImageWidget> second = open(series);
        QVERIFY(first && second);
        first->getImageHandler()->setTimestep(5);
        second->getImageHandler()->setTimestep(5);
        ProgressWidget::setClock(everyUpdateDueClock);
        // Runs in the first update of the progress, before the top window is drawn.
        QTimer::singleShot(0, main, [&] {
            const QList<ImageWidget*> members = main->getGroupMembers(false, false, true);
            main->removeImageWidget(members.last());
        });
        // The export's own renders, in this thread.
        QList<QSize> drawnAt;
        const ScopedRangeHook unhook([&drawnAt](QSize viewport, float*, float*) {
            if (QThread::currentThread() == qApp->thread() && ImageHandler::exportColorTheme)
                drawnAt.append(viewport);
        });
        {
            // A loader the new tiling starts would fill the cache for the export's next picture from its own
            // thread, and that picture would go uncounted: it waits until the export is done.
            const LoaderGate gate;
            QVERIFY(ExportGroupWidget::doExport(outFile("pic.png"), 1, datasetResolution, QString(), 0, QString(),
                                                100, true));
        }
        QCOMPARE(filesIn(out->path()).size(), 12);
        QVERIFY(first.isNull() != second.isNull());
        // The window laid out anew meanwhile is still drawn one pixel per cell.
        if (datasetResolution) {
            const QSize cells = (first ? first : second)->getImageHandler()->getRegion(false).size();
            QCOMPARE(drawnAt.size(), 12);
            for (const QSize& viewport : qAsConst(drawnAt))
                QCOMPARE(viewport, cells);
        }
        // Closing a window tiles the group anew, so the viewport is the one of the new size.
        ImageWidget* left = first ? first : second;
        const QString after = stateOf(left);
        QVERIFY2(after.startsWith(QLatin1String("step 5 slice 0 ")) && after.endsWith(QLatin1String(" ratio 1")),
                 qPrintable(after));
        left->getImageForce();
        QCOMPARE(stateOf(left), after);
    }

    // A render that runs out of memory on one step stops the export with one box: the pictures written
    // before stay, the file the step was to replace keeps its bytes, nothing is left beside it, the
    // window is given back as it was, and the next export writes every picture.
    void renderRunsOutOfMemory_data()
    {
        QTest::addColumn<bool>("datasetResolution");
        QTest::newRow("screen") << false;
        QTest::newRow("dataset") << true;
    }

    void renderRunsOutOfMemory()
    {
        QFETCH(bool, datasetResolution);
        ImageWidget* window = open(series);
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setTimestep(7);
        const QString before = stateOf(window);
        QVERIFY(writeFile(outFile("pic_05.png"), "earlier"));

        // Only the export's own renders, in this thread, run out; the loaders draw on.
        const ScopedRangeHook unhook([handler](QSize, float*, float*) {
            if (QThread::currentThread() == qApp->thread() && ImageHandler::exportColorTheme
                && handler->getTimestep() == 4)
                throw std::bad_alloc();
        });

        QVERIFY(!ExportGroupWidget::doExport(outFile("pic.png"), 1, datasetResolution, QString(), 0, QString(), 100,
                                             true));
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Not enough memory"));
        QCOMPARE(QDir(out->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                             QDir::Name),
                 (QStringList{"pic_01.png", "pic_02.png", "pic_03.png", "pic_04.png", "pic_05.png"}));
        QFile kept(outFile("pic_05.png"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier"));
        kept.close();
        QVERIFY(!QImage(outFile("pic_04.png")).isNull());
        QCOMPARE(stateOf(window), before);
        QVERIFY(!ImageHandler::exportColorTheme);
        QVERIFY(drainLoaders());

        ImageHandler::setRangeHook(nullptr);
        sink->messages.clear();
        QVERIFY(runScriptLine(QStringLiteral("group export %1 all * 100 * * %2")
                                  .arg(outFile("pic.png"), datasetResolution ? "true" : "false")));
        QVERIFY(sink->messages.isEmpty());
        QCOMPARE(filesIn(out->path()).size(), 12);
        QVERIFY(!QImage(outFile("pic_05.png")).isNull());
        QCOMPARE(stateOf(window), before);
    }

    // A part of the picture whose image comes back null, as Qt hands one back where memory is refused:
    // the picture is not written but said to have run out of memory, the file at its name keeps its
    // bytes, and the window is given back as it was; with memory back the same export writes it.
    void nullPartFailsTheExport_data()
    {
        using Part = ImageHandler::PicturePart;
        QTest::addColumn<int>("part");
        QTest::addColumn<bool>("datasetResolution");
        QTest::newRow("canvas") << int(Part::Canvas) << false;
        QTest::newRow("colour bar") << int(Part::ColorBar) << false;
        QTest::newRow("colour bar's scale") << int(Part::ColorBarScale) << false;
        QTest::newRow("information box") << int(Part::InfoBox) << false;
        QTest::newRow("logo") << int(Part::Logo) << false;
        QTest::newRow("data picture") << int(Part::DataImage) << false;
        QTest::newRow("data picture shown") << int(Part::DataPixmap) << false;
        QTest::newRow("cropped picture") << int(Part::Cropped) << false;
        QTest::newRow("data picture, dataset resolution") << int(Part::DataImage) << true;
    }

    void nullPartFailsTheExport()
    {
        QFETCH(int, part);
        QFETCH(bool, datasetResolution);
        ImageWidget* window = open(series);
        QVERIFY(window);
        window->getImageHandler()->setTimestep(3);
        window->getImageHandler()->setIcon(true);
        window->resizeImageSlot();
        QVERIFY(drainLoaders());
        const QString before = stateOf(window);
        const QString file = outFile("pic.png");
        QVERIFY(writeFile(file, "earlier"));

        // Only the export's own drawing is refused; the loaders and the screen draw on.
        auto refused = std::make_shared<std::atomic<int>>(0);
        ImageHandler::setPartRefusal([part, refused](ImageHandler::PicturePart asked) {
            const bool refuse = int(asked) == part && QThread::currentThread() == qApp->thread()
                && ImageHandler::exportColorTheme;
            if (refuse)
                ++*refused;
            return refuse;
        });
        const bool exported =
            ExportGroupWidget::doExport(file, 0, datasetResolution, QString(), 0, QString(), 100, true);
        ImageHandler::setPartRefusal(nullptr);
        QVERIFY(*refused > 0);
        QVERIFY(!exported);
        sink->deliverPosted();
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Not enough memory"));
        QCOMPARE(QDir(out->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"pic.png"});
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier"));
        kept.close();
        QCOMPARE(stateOf(window), before);
        QVERIFY(!ImageHandler::exportColorTheme);

        QVERIFY(drainLoaders());
        sink->messages.clear();
        QVERIFY(ExportGroupWidget::doExport(file, 0, datasetResolution, QString(), 0, QString(), 100, true));
        QVERIFY(sink->messages.isEmpty());
        QVERIFY(!QImage(file).isNull());
        QCOMPARE(stateOf(window), before);
    }

    // A series of its own for a row, 4 x 1 x 3 cells, step k holding 100 k + x + 4 z.
    QString vtkSeries(const QString& name, int steps)
    {
        const QString folder = data.filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (int k = 0; k < steps; ++k) {
            QVector<float> values;
            for (int z = 0; z < 3; ++z)
                for (int x = 0; x < 4; ++x)
                    values << float(100 * k + x + 4 * z);
            const QString file = QStringLiteral("%1/%2_%3.vtk").arg(folder, name).arg(k);
            if (!writeFile(file, vtkFile(4, 1, 3, 0.5f * k, false, true, {{"conc", "float", values}})))
                return QString();
        }
        return QStringLiteral("%1/%2_0.vtk").arg(folder, name);
    }

    static bool holdsColor(const QImage& picture, QRgb color)
    {
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                if ((picture.pixel(x, y) & 0xffffff) == (color & 0xffffff))
                    return true;
        return false;
    }

    // A window that has no values at an exported step, for an ordinary reason or because its file
    // went since the series opened, is drawn as the screen shows it ("Invalid") at screen resolution
    // and writes no picture of its own at dataset resolution; the export writes everything else and
    // succeeds, and a read that failed says why once.
    void windowWithoutValues_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<bool>("datasetResolution");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<QStringList>("said");
        const QStringList none;
        // The member of step 3 gone or cut: the plain window and the formula window over it each lack it.
        const QStringList gone{"a_2.vtk\" cannot be read."};
        const QStringList cut{"a_2.vtk\") is cut short: the file ends before its 12 values."};
        // Screen: one picture per step. Dataset: the plain window's 4, the formula's 3 (its step 4 reads
        // past the series); two series of 4 and 2 steps: 4, 2 at their last step twice, the formula's 2.
        QTest::newRow("step offset past the series, screen") << "offset" << false << 4 << none;
        QTest::newRow("step offset past the series, dataset") << "offset" << true << 4 + 3 << none;
        QTest::newRow("series of different lengths, screen") << "lengths" << false << 4 << none;
        QTest::newRow("series of different lengths, dataset") << "lengths" << true << 4 + 4 + 2 << none;
        QTest::newRow("member deleted, screen") << "deleted" << false << 4 << gone;
        QTest::newRow("member deleted, dataset") << "deleted" << true << 3 + 3 << gone;
        QTest::newRow("member cut, screen") << "cut" << false << 4 << cut;
        QTest::newRow("member cut, dataset") << "cut" << true << 3 + 3 << cut;
    }

    void windowWithoutValues()
    {
        QFETCH(QString, scene);
        QFETCH(bool, datasetResolution);
        QFETCH(int, pictures);
        QFETCH(QStringList, said);
        const QString a = vtkSeries(QStringLiteral("a"), 4);
        const QString b = vtkSeries(QStringLiteral("b"), 2);
        QVERIFY(!a.isEmpty() && !b.isEmpty());
        ImageWidget* plain = open(a);
        QVERIFY(plain);
        QList<ImageWidget*> plainWindows{plain};
        if (scene == QLatin1String("lengths")) {
            ImageWidget* shorter = open(b);
            QVERIFY(shorter);
            plainWindows << shorter;
            QVERIFY(runScriptLine(QStringLiteral("content compare %1 %2 a-b").arg(plain->getID()).arg(shorter->getID())));
        } else {
            QVERIFY(runScriptLine(QStringLiteral("content compare %1 %1 a-b %2")
                                      .arg(plain->getID())
                                      .arg(scene == QLatin1String("offset") ? 1 : 0)));
        }
        // The new window is tiled in: its frames lay out from timers.
        QVERIFY(settleWindows());
        const QString member = QFileInfo(a).absolutePath() + QStringLiteral("/a_2.vtk");
        if (scene == QLatin1String("deleted"))
            QVERIFY(QFile::remove(member));
        if (scene == QLatin1String("cut"))
            QVERIFY(QFile::resize(member, QFileInfo(member).size() - 20));
        const QList<ImageWidget*> members = main->getGroupMembers(false, false, true);
        QCOMPARE(members.size(), plainWindows.size() + 1);
        // One range for all, so that a step's values have colours no other step has.
        for (ImageWidget* window : members)
            window->getImageHandler()->setFixedColorRange(true, 400, true, 0, 1);
        QStringList before;
        for (ImageWidget* window : members)
            before << stateOf(window);
        sink->deliverPosted();
        sink->messages.clear();

        QVERIFY(ExportGroupWidget::doExport(outFile("p.png"), 1, datasetResolution, QString(), 0, QString(), 100,
                                            true));
        sink->deliverPosted();
        QCOMPARE(sink->messages.size(), said.size());
        for (int i = 0; i < said.size(); ++i) {
            QCOMPARE(sink->messages.at(i).title, QStringLiteral("Invalid file structure"));
            QVERIFY2(sink->messages.at(i).text.contains(said.at(i)), qPrintable(sink->messages.at(i).text));
        }
        QStringList states;
        for (ImageWidget* window : members) {
            states << stateOf(window);
            // Back at a step with values, none stays marked invalid by the export.
            QVERIFY(!window->isInvalid());
        }
        QCOMPARE(states, before);
        const QStringList written = filesIn(out->path());
        QCOMPARE(written.size(), pictures);
        if (datasetResolution)
            return;
        // Each step's picture holds the plain window's values of that step (its last for a shorter one).
        QCOMPARE(written, (QStringList{"p_1.png", "p_2.png", "p_3.png", "p_4.png"}));
        for (int step = 0; step < 4; ++step) {
            const QImage picture(outFile(QStringLiteral("p_%1.png").arg(step + 1)));
            QVERIFY(!picture.isNull());
            for (ImageWidget* window : qAsConst(plainWindows)) {
                ImageHandler* h = window->getImageHandler();
                const int shown = std::min(step, h->getMaxTimestep());
                if (scene != QLatin1String("offset") && scene != QLatin1String("lengths") && step == 2)
                    continue;
                QVERIFY2(holdsColor(picture, h->mapColor(float(100 * shown + 5))),
                         qPrintable(QStringLiteral("step %1, window %2").arg(step + 1).arg(window->getID())));
            }
        }
    }

    // A gzip VTK series of its own, 128 x 1 x 160 cells: a step inflates to more than the reader's first
    // 64 KiB, so zlib asks for its window before the step is whole.
    QString gzipVtkSeries(const QString& name, int steps)
    {
        const QString folder = data.filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (int k = 0; k < steps; ++k) {
            QVector<float> values;
            for (int z = 0; z < 160; ++z)
                for (int x = 0; x < 128; ++x)
                    values << float(100 * k + (x + z) % 50);
            const QString file = QStringLiteral("%1/%2_%3.vtk.gz").arg(folder, name).arg(k);
            if (!writeFile(file, gzip(vtkFile(128, 1, 160, 0.5f * k, true, true, {{"conc", "float", values}}))))
                return QString();
        }
        return QStringLiteral("%1/%2_0.vtk.gz").arg(folder, name);
    }

    // A gzip native series of its own, 1024 x 1 x 1024 cells: a step is 4 MiB, so the scan saves the
    // inflate state after each, and a later step is read from that state copied back.
    QString gzipNativeSeries(const QString& name, int steps)
    {
        const QString folder = data.filePath(name);
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(
            folder, 1024, 1, 1024, [](int x, int, int z, int s) { return float(100 * s + (x + z) % 50); }, steps);
        QFile file(path);
        if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
            return QString();
        const QByteArray bytes = file.readAll();
        file.close();
        return writeFile(path, gzip(bytes, 1)) ? path : QString();
    }

    // An export of all steps with one of zlib's allocations on this thread refused, refused counting
    // zlib's allocations let through before it (none when negative). Loaders wait until it is done, so
    // that every step is read here.
    bool exportRefusing(const QString& file, bool datasetResolution, int refused, bool* refusalMet)
    {
        MallocRefusal::countAnew();
        if (refused >= 0 && !MallocRefusal::refuseOneFrom("libz.so", refused))
            return false;
        bool exported;
        {
            const LoaderGate gate;
            exported = ExportGroupWidget::doExport(file, 1, datasetResolution, QString(), 0, QString(), 100, true);
        }
        *refusalMet = refused >= 0 && !MallocRefusal::refusalPending() && MallocRefusal::refused() == 1;
        MallocRefusal::cancelRefusal();
        sink->deliverPosted();
        return exported;
    }

    // zlib running out of memory while a step is read is a lack of memory, not a damaged file: the export
    // stops with the memory box, writes nothing for that step and gives the window back as it was; with
    // memory back the same export writes every picture. A damaged or cut member still ends its values
    // where its stream ends: the window is drawn as the screen shows it and the export goes on.
    void gzipStepRunsOutOfMemory_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("refused");
        QTest::addColumn<QString>("damage");
        QTest::addColumn<bool>("datasetResolution");
        QTest::addColumn<QString>("said");
        const QString cut = QStringLiteral("g_1.vtk.gz\") is cut short: the file ends before its 20480 values.");
        for (const bool dataset : {false, true}) {
            const QString at = dataset ? QStringLiteral(", dataset") : QStringLiteral(", screen");
            // A member read in memory: its inflate state, then its window.
            QTest::newRow(qPrintable("member's state" + at)) << "vtk" << 0 << "" << dataset << "";
            QTest::newRow(qPrintable("member's window" + at)) << "vtk" << 1 << "" << dataset << "";
            // A native step after the first: the reader's state, then the scan's state copied back, then its
            // window.
            QTest::newRow(qPrintable("native state" + at)) << "native" << 0 << "" << dataset << "";
            QTest::newRow(qPrintable("native copied state" + at)) << "native" << 1 << "" << dataset << "";
            QTest::newRow(qPrintable("native copied window" + at)) << "native" << 2 << "" << dataset << "";
            // Its changed bytes take the stream's last input for data: zlib finds it only cut.
            QTest::newRow(qPrintable("damaged member" + at)) << "vtk" << -1 << "damaged" << dataset << cut;
            QTest::newRow(qPrintable("cut member" + at)) << "vtk" << -1 << "cut" << dataset << cut;
        }
    }

    void gzipStepRunsOutOfMemory()
    {
        QFETCH(QString, kind);
        QFETCH(int, refused);
        QFETCH(QString, damage);
        QFETCH(bool, datasetResolution);
        QFETCH(QString, said);
        const bool vtk = kind == QLatin1String("vtk");
        const int steps = vtk ? 4 : 3;
        const QString first = vtk ? gzipVtkSeries(QStringLiteral("g"), steps) : gzipNativeSeries(QStringLiteral("n"), steps);
        QVERIFY(!first.isEmpty());
        ImageWidget* window = open(first);
        QVERIFY(window);
        QVERIFY(settleWindows());
        window->getImageHandler()->setFixedColorRange(true, 400, true, 0, 1);
        const QString before = stateOf(window);
        const QString member = QFileInfo(first).absolutePath() + QStringLiteral("/g_1.vtk.gz");
        if (damage == QLatin1String("cut"))
            QVERIFY(QFile::resize(member, QFileInfo(member).size() / 2));
        if (damage == QLatin1String("damaged")) {
            QFile file(member);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.seek(file.size() / 2));
            QCOMPARE(file.write(QByteArray(16, char(0xaa))), qint64(16));
        }
        sink->deliverPosted();
        sink->messages.clear();

        bool refusalMet = false;
        const bool exported = exportRefusing(outFile("p.png"), datasetResolution, refused, &refusalMet);
        QCOMPARE(stateOf(window), before);
        QVERIFY(!window->isInvalid());
        if (refused < 0) {
            QVERIFY(exported);
            QCOMPARE(sink->messages.size(), 1);
            QCOMPARE(sink->messages.first().title, QStringLiteral("Invalid file structure"));
            QVERIFY2(sink->messages.first().text.contains(said), qPrintable(sink->messages.first().text));
            // At dataset resolution the window has no picture of the step it lacks.
            QCOMPARE(filesIn(out->path()).size(), datasetResolution ? steps - 1 : steps);
            return;
        }
        QVERIFY(refusalMet);
        QVERIFY(!exported);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Not enough memory"));
        // The first step was read before; the second is the one refused.
        QCOMPARE(filesIn(out->path()), QStringList{"p_1.png"});

        sink->messages.clear();
        QVERIFY(drainLoaders());
        QVERIFY(exportRefusing(outFile("p.png"), datasetResolution, -1, &refusalMet));
        QVERIFY(sink->messages.isEmpty());
        QCOMPARE(filesIn(out->path()).size(), steps);
        QCOMPARE(stateOf(window), before);
    }

    // The scan of a gzip file that zlib's memory stops opens nothing and says it ran out of memory; the
    // next open of the same file opens it whole.
    void gzipScanRunsOutOfMemory_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("refused");
        QTest::newRow("member's state") << "vtk" << 0;
        QTest::newRow("member's window") << "vtk" << 1;
        QTest::newRow("native state") << "native" << 0;
        QTest::newRow("native window") << "native" << 1;
        QTest::newRow("native state saved") << "native" << 2;
        QTest::newRow("native window saved") << "native" << 3;
    }

    void gzipScanRunsOutOfMemory()
    {
        QFETCH(QString, kind);
        QFETCH(int, refused);
        const bool vtk = kind == QLatin1String("vtk");
        const int steps = vtk ? 4 : 3;
        const QString first = vtk ? gzipVtkSeries(QStringLiteral("g"), steps) : gzipNativeSeries(QStringLiteral("n"), steps);
        QVERIFY(!first.isEmpty());
        sink->deliverPosted();
        sink->messages.clear();

        MallocRefusal::countAnew();
        QVERIFY(MallocRefusal::refuseOneFrom("libz.so", refused));
        const bool opened = main->loadMdiFiles({first});
        const bool refusalMet = !MallocRefusal::refusalPending() && MallocRefusal::refused() == 1;
        MallocRefusal::cancelRefusal();
        sink->deliverPosted();
        QVERIFY(refusalMet);
        QVERIFY(!opened);
        QVERIFY(main->getAllMembers().isEmpty());
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Not enough memory"));
        QVERIFY2(sink->messages.first().text.contains(QLatin1String("could not be opened for lack of memory")),
                 qPrintable(sink->messages.first().text));

        sink->messages.clear();
        ImageWidget* window = open(first);
        QVERIFY(window);
        QCOMPARE(window->getImageHandler()->getMaxTimestep() + 1, steps);
        QVERIFY(sink->messages.isEmpty());
    }

    // Steps read on demand go through uncompressed copies. A copy whose inflation memory stopped is never
    // used: neither it nor a part of it is left, the export fails for memory, and the next export makes the
    // copy again and writes the pictures a run with memory writes.
    void copyStoppedByMemory_data()
    {
        QTest::addColumn<int>("refused");
        QTest::newRow("inflate state") << 0;
        QTest::newRow("inflate window") << 1;
    }

    void copyStoppedByMemory()
    {
        QFETCH(int, refused);
        const Cache::Limits saved = Cache::limits();
        const auto restore = qScopeGuard([saved] { Cache::setLimits(saved); });
        Cache::setLimits({saved.available, 1e-9, saved.uncompress});
        const QString first = gzipVtkSeries(QStringLiteral("c"), 3);
        QVERIFY(!first.isEmpty());
        const auto openFresh = [&]() -> ImageWidget* {
            ImageWidget* window = open(first);
            if (window)
                window->getImageHandler()->setFixedColorRange(true, 400, true, 0, 1);
            return settleWindows() ? window : nullptr;
        };

        // What a run with memory writes; then its window, its steps and its copies go.
        QVERIFY(openFresh());
        QTemporaryDir reference;
        QVERIFY(reference.isValid());
        bool refusalMet = false;
        QVERIFY(exportRefusing(reference.filePath("p.png"), false, -1, &refusalMet));
        QCOMPARE(filesIn(reference.path()).size(), 3);
        QVERIFY(resetTestMainWindow(main));
        Cache::reset();
        FileManager::clearTempFiles();

        ImageWidget* window = openFresh();
        QVERIFY(window);
        sink->messages.clear();
        QVERIFY(!exportRefusing(outFile("p.png"), false, refused, &refusalMet));
        QVERIFY(refusalMet);
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Not enough memory"));
        QCOMPARE(filesIn(out->path()), QStringList{"p_1.png"});
        // The first member's copy alone, made when the window opened.
        QStringList copies;
        QDirIterator it(FileManager::tempFolder(), QDir::Files | QDir::Hidden | QDir::System,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            copies << it.fileName();
        }
        QCOMPARE(copies, QStringList{"c_0.vtk.gz"});

        sink->messages.clear();
        QVERIFY(drainLoaders());
        QVERIFY(exportRefusing(outFile("p.png"), false, -1, &refusalMet));
        QVERIFY(sink->messages.isEmpty());
        QCOMPARE(filesIn(out->path()), filesIn(reference.path()));
        for (const QString& name : filesIn(reference.path()))
            QVERIFY2(QImage(outFile(name)) == QImage(reference.filePath(name)), qPrintable(name));
    }

    // A window whose labels lie across its bar with their length, so that their room changes with them.
    ImageWidget* openRanges()
    {
        ImageWidget* window = open(ranges);
        if (!window)
            return nullptr;
        ImageHandler* h = window->getImageHandler();
        h->setColorScalePosition(0);
        h->setColorScaleLabelAlignement(true);
        return window;
    }

    static bool show(ImageWidget* window, int step, int slice)
    {
        window->getImageHandler()->setTimestep(step);
        window->getImageHandler()->setDepth(slice);
        window->resizeImageSlot();
        return drainLoaders();
    }

    // Every picture of a whole-series or whole-plane export is the one exported while the window shows
    // that step and slice, whatever the window showed before: the bar is the picture's own.
    void everyPictureHasItsOwnBar_data()
    {
        QTest::addColumn<bool>("slices");
        QTest::newRow("all steps") << false;
        QTest::newRow("all slices") << true;
    }

    void everyPictureHasItsOwnBar()
    {
        QFETCH(bool, slices);
        ImageWidget* window = openRanges();
        QVERIFY(window);
        for (int k = 0; k < 2; ++k) {
            QVERIFY(show(window, slices ? 0 : k, slices ? k : 0));
            QVERIFY(ExportGroupWidget::doExport(outFile(QStringLiteral("shown%1.png").arg(k + 1)), 0, false, QString(),
                                                0, QString(), 100, true));
        }
        // From the second picture's state to the first, and from the first to the second.
        for (int from : {1, 0}) {
            QVERIFY(show(window, slices ? 0 : from, slices ? from : 0));
            QVERIFY(ExportGroupWidget::doExport(outFile("s.png"), slices ? 0 : 1, false, QString(), slices ? 1 : 0,
                                                QString(), 100, true));
            for (int k = 1; k <= 2; ++k) {
                const QImage picture(outFile(QStringLiteral("s_%1.png").arg(k)));
                QVERIFY(!picture.isNull());
                QVERIFY2(picture == QImage(outFile(QStringLiteral("shown%1.png").arg(k))),
                         qPrintable(QStringLiteral("picture %1 after showing %2").arg(k).arg(from + 1)));
            }
        }
    }

    // A step whose range depends on the layout it is drawn in (laid out for short labels it finds a long
    // range, laid out for long labels a short one): the whole-series picture is the step exported alone.
    void layoutDependentRangeExportsAlike()
    {
        struct Hook
        {
            std::mutex mutex;
            int mode = 0; // 0 short labels, 2 long in a viewport of at least wide columns
            int wide = 0;
            QSet<QPair<float, float>> given;
        };
        auto hook = std::make_shared<Hook>();
        const ScopedRangeHook unhook([hook](QSize viewport, float* min, float* max) {
            std::lock_guard<std::mutex> lock(hook->mutex);
            const bool longLabels = hook->mode == 2 && viewport.width() >= hook->wide;
            *min = longLabels ? 123456.0f : 0.0f;
            *max = longLabels ? 987654.0f : 1.0f;
            if (hook->mode == 2)
                hook->given.insert(qMakePair(*min, *max));
        });

        ImageWidget* window = openRanges();
        QVERIFY(window);
        QVERIFY(show(window, 1, 0));
        {
            std::lock_guard<std::mutex> lock(hook->mutex);
            hook->mode = 2;
            hook->wide = window->getImageHandler()->getViewportSize().width();
        }
        QVERIFY(show(window, 1, 0));
        {
            std::lock_guard<std::mutex> lock(hook->mutex);
            QCOMPARE(hook->given.size(), 2);
        }
        QVERIFY(ExportGroupWidget::doExport(outFile("alone.png"), 0, false, QString(), 0, QString(), 100, true));
        QVERIFY(show(window, 0, 0));
        QVERIFY(ExportGroupWidget::doExport(outFile("s.png"), 1, false, QString(), 0, QString(), 100, true));
        const QImage alone(outFile("alone.png"));
        QVERIFY(!alone.isNull());
        QVERIFY(QImage(outFile("s_2.png")) == alone);
    }

    // The first export after a step of the animation, before the window has drawn the step, is the next one.
    void firstExportAfterStep()
    {
        ImageWidget* window = openRanges();
        QVERIFY(window);
        QVERIFY(show(window, 0, 0));
        {
            const LoaderGate gate;
            QVERIFY(runScriptLine(QStringLiteral("timestep next *")));
            QCOMPARE(window->getImageHandler()->getTimestep(), 1);
            for (const char* name : {"first.png", "second.png"})
                QVERIFY(ExportGroupWidget::doExport(outFile(name), 0, false, QString(), 0, QString(), 100, true));
        }
        const QImage first(outFile("first.png"));
        QVERIFY(!first.isNull());
        QVERIFY(first == QImage(outFile("second.png")));
    }

    // A point's label is written with its value also where the step is read on demand, which the GUI thread
    // reads for no paint on screen: the pictures are those of the same export from steps held in memory.
    void pointLabelsOfStepsReadOnDemand()
    {
        const Cache::Limits saved = Cache::limits();
        const auto restore = qScopeGuard([saved] { Cache::setLimits(saved); });
        // 160,000 bytes a step: held in memory under the default limits, beyond a share of 104,857 bytes.
        const QString first = nativeSeries(QStringLiteral("points"), 200, 1, 200, 2);
        QVERIFY(!first.isEmpty());
        QTemporaryDir inMemory;
        QVERIFY(inMemory.isValid());
        for (const bool onDemand : {false, true}) {
            const QString folder = onDemand ? out->path() : inMemory.path();
            QVERIFY(resetTestMainWindow(main));
            Cache::reset();
            Cache::setLimits(onDemand ? Cache::Limits{2097152, 0.05, saved.uncompress} : saved);
            ImageWidget* window = open(first);
            QVERIFY(window);
            QVERIFY(runScriptLine(QStringLiteral("edx line vertical")));
            QCOMPARE(window->getEdxCells()->size(), 2);
            QVERIFY(runScriptLine(QStringLiteral("group export %1/p.png all cur 100 * * false").arg(folder)));
            for (int step = 0; step < 2; ++step) {
                CacheElement* e = Cache::getElement(window->getImageHandler()->getDataset(), step);
                QVERIFY(e);
                const bool held = e->isInMemory();
                e->release();
                QCOMPARE(held, !onDemand);
            }
        }
        QVERIFY(sink->messages.isEmpty());
        QCOMPARE(filesIn(out->path()), (QStringList{"p_1.png", "p_2.png"}));
        QCOMPARE(filesIn(inMemory.path()), filesIn(out->path()));
        const auto bytes = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        for (const QString& name : filesIn(out->path())) {
            const QByteArray written = bytes(outFile(name));
            QVERIFY(!written.isEmpty());
            QVERIFY2(written == bytes(inMemory.filePath(name)), qPrintable(name));
        }
    }

    // A window's bar alone beside its picture, its ends on tick values, exported at every scale: a tick at
    // each end, and labels clear of the picture's ends and apart from their neighbours. The sizes are
    // ones whose scaled windows round up past the canvas, and whose labels crowd the ends.
    void barEndsAtEveryScale_data()
    {
        QTest::addColumn<QString>("side");
        QTest::addColumn<QString>("range");
        QTest::addColumn<bool>("upright");
        QTest::addColumn<int>("percent");

        for (int percent : {50, 75, 100, 200}) {
            for (const char* side : {"bottom", "top", "right", "left"}) {
                for (const char* range : {"0 1", "2 8", "1e-7 3e-7"})
                    QTest::newRow(qPrintable(QStringLiteral("%1, %2, %3 %").arg(side, range).arg(percent)))
                        << side << range << false << percent;
            }
            QTest::newRow(qPrintable(QStringLiteral("bottom, 1e-7 3e-7, upright, %1 %").arg(percent)))
                << "bottom" << "1e-7 3e-7" << true << percent;
        }
    }

    void barEndsAtEveryScale()
    {
        QFETCH(QString, side);
        QFETCH(QString, range);
        QFETCH(bool, upright);
        QFETCH(int, percent);

        ImageWidget* window = open(square);
        QVERIFY(window);
        ImageHandler* handler = window->getImageHandler();
        handler->setColorScaleLabelAlignement(upright);
        QVERIFY(window->getColorBar());
        // The labels' font as the window's bar has it, at 100 %.
        QFont font = window->getColorBar()->getRealWidget()->font();
        // Four major steps of the bar's labels at 100 %, and half a step more each way from 75 %.
        const int length = 4 * int(4 * QFontMetricsF(font).height()) + 2;
        for (const QString& line : {QStringLiteral("infobox show * false"), QStringLiteral("colorscale position * ") + side,
                                    QStringLiteral("colorscale range * ") + range,
                                    QStringLiteral("window size %1 %1").arg(length)})
            QVERIFY2(runScriptLine(line), qPrintable(line));
        QVERIFY(drainLoaders());
        QVERIFY(ExportGroupWidget::doExport(outFile("bar.png"), 0, false, QString(), 0, QString(), percent, true));
        const QImage picture(outFile("bar.png"));
        QVERIFY(!picture.isNull());

        font.setPointSizeF(font.pointSizeF() * percent / 100.0);
        const Qt::Edge edge = side == "bottom" ? Qt::BottomEdge
                              : side == "top"  ? Qt::TopEdge
                              : side == "right" ? Qt::RightEdge
                                                : Qt::LeftEdge;
        const BarPicture bar(picture, edge, ImageHandler::exportBgColor, font);
        const QStringList faults = bar.faults(false);
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join("; ")));
        // The labels crowd where they lie along the bar with their length; at 200 % this bar leaves them
        // more than a space apart, and they stay.
        if (range == "1e-7 3e-7" && percent == 100 && (edge == Qt::LeftEdge || edge == Qt::RightEdge || upright))
            QVERIFY2(bar.majorTicks().size() == 5 && bar.labelExtents().size() < 5,
                     qPrintable(QStringLiteral("%1 ticks, %2 labels").arg(bar.majorTicks().size()).arg(bar.labelExtents().size())));
    }

    // A link another user planted in a shared sticky folder steers no picture, whether its
    // target exists or not: the export says why and the target stays as it was; the same
    // picture written elsewhere decodes.
    void plantedLinkSteersNoPicture_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::newRow("png") << "png";
        QTest::newRow("tif") << "tif";
    }

    void plantedLinkSteersNoPicture()
    {
        QFETCH(QString, extension);
        if (geteuid() != 0)
            QSKIP("a link of another owner can be made only as root");
        ImageWidget* window = open(wide);
        QVERIFY(window);
        const QString shared = outFile("shared");
        const QString victim = outFile("victim");
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(victim));
        QCOMPARE(chmod(QFile::encodeName(shared).constData(), 01777), 0);
        QCOMPARE(chmod(QFile::encodeName(victim).constData(), 0700), 0);
        const QString precious = victim + "/precious." + extension;
        QVERIFY(writeFile(precious, "precious"));
        for (const QString& name : {QStringLiteral("pic"), QStringLiteral("new")}) {
            const QString target = name == "pic" ? precious : victim + "/new." + extension;
            const QByteArray link = QFile::encodeName(shared + "/" + name + "." + extension);
            QCOMPARE(symlink(QFile::encodeName(target).constData(), link.constData()), 0);
            QCOMPARE(lchown(link.constData(), 65534, 65534), 0);
            sink->messages.clear();
            QVERIFY(!ExportGroupWidget::doExport(shared + "/" + name + "." + extension, 0, true, QString(), 0,
                                                 QString(), 200, true));
            sink->deliverPosted();
            QCOMPARE(sink->messages.size(), 1);
            QCOMPARE(sink->messages.first().title, QStringLiteral("Write failed"));
            QVERIFY2(sink->messages.first().text.contains("symbolic link"), qPrintable(sink->messages.first().text));
        }
        QFile kept(precious);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("precious"));
        QCOMPARE(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                 QStringList{"precious." + extension});

        const QString plain = outFile("plain." + extension);
        QVERIFY(ExportGroupWidget::doExport(plain, 0, true, QString(), 0, QString(), 200, true));
        QCOMPARE(QImage(plain).size(), QSize(202, 120));
    }

    // Lossless formats hold the very pixels of the PNG picture.
    void losslessFormatsHoldThePixels()
    {
        ImageWidget* window = open(wide);
        QVERIFY(window);
        const QString png = outFile(QStringLiteral("same.png"));
        QVERIFY(ExportGroupWidget::doExport(png, 0, true, QString(), 0, QString(), 200, true));
        const QImage reference = QImage(png).convertToFormat(QImage::Format_RGB32);
        QVERIFY(!reference.isNull());
        for (const QString& extension : {QStringLiteral("tif"), QStringLiteral("bmp")}) {
            const QString name = outFile(QStringLiteral("same.") + extension);
            QVERIFY(ExportGroupWidget::doExport(name, 0, true, QString(), 0, QString(), 200, true));
            QCOMPARE(QImage(name).convertToFormat(QImage::Format_RGB32), reference);
        }
    }

    // Another program reads what is written, in the format its extension names.
    void readByAnotherProgram_data()
    {
        QTest::addColumn<QString>("extension");
        QTest::addColumn<bool>("datasetResolution");
        QTest::addColumn<QString>("format");
        const QStringList extensions = {"png", "tif", "jpg", "bmp"};
        const QStringList formats = {"PNG", "TIFF", "JPEG", "BMP"};
        for (int i = 0; i < extensions.size(); ++i) {
            QTest::addRow("%s screen", qPrintable(extensions.at(i))) << extensions.at(i) << false << formats.at(i);
            QTest::addRow("%s dataset", qPrintable(extensions.at(i))) << extensions.at(i) << true << formats.at(i);
        }
    }

    void readByAnotherProgram()
    {
        QFETCH(QString, extension);
        QFETCH(bool, datasetResolution);
        QFETCH(QString, format);
        const QString identify = QStandardPaths::findExecutable(QStringLiteral("identify"));
        QVERIFY2(!identify.isEmpty(), "ImageMagick's identify is missing: scripts/install-deps.sh installs it");
        ImageWidget* window = open(wide);
        QVERIFY(window);
        const QString name = outFile(QStringLiteral("pic.") + extension);
        QVERIFY(ExportGroupWidget::doExport(name, 0, datasetResolution, QString(), 0, QString(), 200, true));
        QImageReader reader(name);
        const QSize size = reader.size();
        QVERIFY(size.isValid());
        if (datasetResolution)
            QCOMPARE(size, QSize(202, 120));
        QProcess process;
        process.start(identify, {QStringLiteral("-format"), QStringLiteral("%m %w %h"), name});
        QVERIFY(process.waitForFinished(hangLimitMs));
        QCOMPARE(process.exitCode(), 0);
        // The format's name may carry a version, as BMP3 does.
        const QStringList words = QString::fromLatin1(process.readAllStandardOutput()).split(QLatin1Char(' '));
        QCOMPARE(words.size(), 3);
        QVERIFY2(words.at(0).startsWith(format), qPrintable(words.at(0)));
        QCOMPARE(QSize(words.at(1).toInt(), words.at(2).toInt()), size);
    }

    // EDX points stay on their cells through every kind of group export, and the resizes and
    // events it brings: a line scan after it equals the one before.
    void lineScanKeepsItsCells_data()
    {
        QTest::addColumn<QVector<int>>("cells");
        QTest::addColumn<QString>("points");
        QTest::addColumn<QStringList>("exports");

        const QVector<int> plane = {240, 1, 180}, field = {200, 1, 150}, solid = {60, 4, 45};
        const QString vertical = QStringLiteral("edx line vertical");
        const QString three = QStringLiteral("edx points * 5 1 5 197 1 146 100 1 2");
        for (int percent : {37, 50, 100, 200})
            QTest::addRow("vertical line, screen %d %%", percent)
                << plane << vertical << QStringList{QStringLiteral("cur cur %1 * * false").arg(percent)};
        QTest::newRow("vertical line, dataset") << plane << vertical << QStringList{"cur cur 100 * * true"};
        QTest::newRow("points, screen then dataset")
            << field << three << QStringList{"cur cur 100 * * false", "cur cur 100 * * true"};
        QTest::newRow("points, screen 37 % then dataset 50 %")
            << field << three << QStringList{"cur cur 37 * * false", "cur cur 50 * * true"};
        QTest::newRow("3D slices, screen then dataset")
            << solid << QStringLiteral("edx points * 3 2 2 58 2 44 30 2 20")
            << QStringList{"cur all 37 * * false", "cur all 100 * * true", "cur all 200 * * false"};
    }

    void lineScanKeepsItsCells()
    {
        QFETCH(QVector<int>, cells);
        QFETCH(QString, points);
        QFETCH(QStringList, exports);

        static int made = 0;
        QVERIFY(open(nativeSeries(QStringLiteral("scan%1").arg(++made), cells[0], cells[1], cells[2], 1)));
        QVERIFY(runScriptLine(points));
        // Every progress step lets the events in, as a slow export does: paints and layouts then
        // come between the pictures.
        ProgressWidget::setClock(everyUpdateDueClock);
        const auto scan = [this](const QString& file) {
            QFile csv(outFile(file));
            const bool written = runScriptLine(QStringLiteral("edx export line %1").arg(csv.fileName()));
            return written && csv.open(QIODevice::ReadOnly) ? csv.readAll() : QByteArray();
        };
        const QByteArray before = scan(QStringLiteral("before.csv"));
        QVERIFY(before.count('\n') > 2);
        const bool vertical = points == QLatin1String("edx line vertical");
        QVERIFY(runScriptLine(QStringLiteral("group export %1 cur cur 100 * * false").arg(outFile("shown.png"))));
        const double shown = greenColumnOf(outFile("shown.png"));
        QVERIFY(shown > 0);
        for (int i = 0; i < exports.size(); ++i) {
            const QString file = outFile(QStringLiteral("p%1.png").arg(i));
            const QString line = QStringLiteral("group export %1 %2").arg(file, exports.at(i));
            QVERIFY2(runScriptLine(line), qPrintable(line));
            QCOMPARE(scan(QStringLiteral("after%1.csv").arg(i)), before);
            // A picture of the group at another size draws the points where they lie at that size.
            if (vertical && exports.at(i).endsWith(QLatin1String("false"))) {
                const double drawn = greenColumnOf(file);
                QVERIFY2(qAbs(drawn - shown) < 0.02,
                         qPrintable(QStringLiteral("%1: at %2 of the width, shown at %3").arg(line).arg(drawn).arg(shown)));
            }
        }
        QVERIFY(drainLoaders());
        QCOMPARE(scan(QStringLiteral("drained.csv")), before);
    }
};

QTEST_MAIN(TstGroupImageExport)
#include "tst_groupimageexport.moc"
