/*
 * Drives a real image window through its life: loading a written result file, rendering in
 * background loaders, painting, and closing. A typical test writes a small grid whose values
 * follow from the cell position, opens a window on it, waits until the loaders have delivered, and
 * compares pixels, labels or counters with numbers worked out by hand. Fakes for the host and the
 * frame count the calls they get, and a message sink collects warnings. Cache size, colours, host
 * and window numbers are static state shared by the tests, so init() and cleanup() put much of it
 * back around each one.
 */
#include "cache.h"
#include "customqwtscalewidget.h"
#include "dataset.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imageloader.h"
#include "imagewidget.h"
#include "infowidget.h"
#include "testsupport.h"
#include "windowtesting.h"
#include "windowhost.h"

#include <QDir>
#include <QHelpEvent>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

#include <qwt_scale_widget.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

using namespace Fixtures;

namespace {

// Answers the window's requests with fixed values and records those the tests look at: how often
// the main window and toolbar were asked for, and each time step delta in order of arrival.
// Setting loading by hand switches what isLoading() tells the window.
class FakeHost : public WindowHost
{
public:
    bool isLoading() const override { return loading; }
    void showMainWindow() override { ++shown; }
    void updateAnimationToolbar() override { ++toolbarUpdates; }
    QList<ImageWidget*> getGroupMembers(bool) override { return {}; }
    QList<ImageWidget*> getGroupMembers(int, bool) override { return {}; }
    QMenu* getColorScaleMenu() override { return nullptr; }
    void tileWindows() override {}
    void increaseTimestep(int delta) override { steps.append(delta); }
    void setMouseDescription(int, int) override {}

    bool loading = false;
    int shown = 0;
    int toolbarUpdates = 0;
    QList<int> steps;
};

// Stands in for the sub-window frame, which the window finds by its title slot.
class FakeFrame : public QWidget
{
    Q_OBJECT
public Q_SLOTS:
    // Counts instead of setting anything, so a test can tell a name change that reached the frame
    // from one that was held back.
    void setTitle() { ++titles; }

public:
    int titles = 0;
};

// Draws one child widget alone at its own size. The black fill gives defined pixels where the
// widget paints nothing, and RGB32 matches the format the window shots are converted to, so the
// two compare pixel by pixel.
QImage rendered(QWidget* widget)
{
    QImage image(widget->size(), QImage::Format_RGB32);
    image.fill(Qt::black);
    widget->render(&image, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

// Adds the opaque alpha that pixel() reports for a grabbed window: 0x2040a0 becomes 0xff2040a0.
// Without it no comparison of whole pixel values would hold.
QRgb rgb(int value)
{
    return QRgb(0xff000000u | unsigned(value));
}

// Accepts a range rather than one exact green, so a line pixel slightly blended with its
// background still counts.
bool greenish(QRgb c)
{
    return qGreen(c) > 180 && qRed(c) < 110 && qBlue(c) < 110;
}

} // namespace

// The temporary folder and the sink live for the whole run; savedCache holds the cache size from
// before the first test, which init() and cleanup() restore.
class TestImageWidget : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    int folders = 0;
    std::unique_ptr<TestMessageSink> sink;
    qint64 savedCache = 0;

    // Each call gives a new numbered folder, "1", "2" and so on, so tests can reuse a name like
    // run.phas without meeting another test's data or geometry file.
    QString folder()
    {
        const QString path = dir.filePath(QString::number(++folders));
        QDir().mkpath(path);
        return path;
    }

    // A native result file of nx x 1 x nz cells with the value x + 100 z at every step.
    QString native(const QString& name, int nx, int nz, float cellCm = 1e-4f, const QVector<float>& times = {0},
                   const QStringList& strings = {}, int ny = 1)
    {
        // The name needs an extension, as the geometry file's name is made by cutting at the last
        // dot.
        const QString base = folder() + "/" + name;
        QVector<QVector<float>> steps;
        // Every time gets the same values, with x running fastest and z slowest. Cell x = 7, z = 3
        // therefore holds 307 at any step, which the label and value tests rely on.
        for (int s = 0; s < times.size(); ++s) {
            QVector<float> values;
            for (int z = 0; z < nz; ++z)
                for (int y = 0; y < ny; ++y)
                    for (int x = 0; x < nx; ++x)
                        values.append(float(x + 100 * z));
            steps.append(values);
        }
        writeFile(base, nativeData(nx, ny, nz, times, steps));
        // The geometry goes beside the data under the same base name: run.phas gets run.geoF. The
        // same edge length is used in all three directions; the default 1e-4 cm is 1 µm.
        writeFile(base.left(base.lastIndexOf('.')) + ".geoF", nativeGeometry(nx, ny, nz, cellCm, cellCm, cellCm, strings));
        return base;
    }

    // Lets every loader finish and deliver, and frees what they leave behind.
    void drain() { QVERIFY(drainLoaders()); }

    // Gives a window whose first render has been delivered, or null if the file was refused, so
    // callers check the pointer first. The size is set before loading, so that the first render
    // already works with it.
    std::unique_ptr<ImageWidget> window(const QString& path, QSize size = QSize(400, 300))
    {
        std::unique_ptr<ImageWidget> w(new ImageWidget());
        w->resize(size);
        if (!w->loadFile(path, 0))
            return nullptr;
        drain();
        return w;
    }

private Q_SLOTS:
    // The cache size is read here, before any test changes it, so that later resets return to the
    // true starting value.
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        sink.reset(new TestMessageSink());
        savedCache = Cache::available();
    }

    // Sets the static values again before each test, since a test that failed half way may have
    // left them changed. Messages are emptied because several tests compare the exact count.
    void init()
    {
        Cache::setAvailable(savedCache);
        ImageHandler::exportColorTheme = false;
        ImageHandler::normalBgColor = 0xD4D4D4;
        sink->messages.clear();
    }

    // Runs after failed tests as well, so loaders left behind by an early return are finished here
    // and do not reach into the next test. The host is unset because tests register one that lives
    // on their own stack.
    void cleanup()
    {
        drain();
        WindowHost::setInstance(nullptr);
        Cache::reset();
        Cache::setAvailable(savedCache);
        ImageHandler::exportColorTheme = false;
    }

    void cleanupTestCase() { sink.reset(); }

    void layout_data()
    {
        // Positions are coded alike for bar and box: 0 right, 1 top, 2 left, 3 bottom, 4 hidden.
        // The bands are taken off the window first and the viewport is what remains. Only bands at
        // the left or top move the image origin.
        QTest::addColumn<int>("barPosition");
        QTest::addColumn<int>("boxPosition");
        QTest::addColumn<QSize>("viewport");
        QTest::addColumn<QPoint>("imageOrigin");

        // A 400 x 300 window, a 60-pixel colour bar and a 30-pixel information box.
        QTest::newRow("bar right, box bottom") << 0 << 3 << QSize(340, 270) << QPoint(0, 0);
        QTest::newRow("bar top, box bottom") << 1 << 3 << QSize(400, 210) << QPoint(0, 60);
        QTest::newRow("bar left, box bottom") << 2 << 3 << QSize(340, 270) << QPoint(60, 0);
        QTest::newRow("bar bottom, box bottom") << 3 << 3 << QSize(400, 210) << QPoint(0, 0);
        QTest::newRow("bar hidden, box bottom") << 4 << 3 << QSize(400, 270) << QPoint(0, 0);
        QTest::newRow("bar left, box right") << 2 << 0 << QSize(310, 300) << QPoint(60, 0);
        QTest::newRow("bar left, box top") << 2 << 1 << QSize(340, 270) << QPoint(60, 30);
        // Both bands stand at the left, so their widths add up: the viewport is 400 - 60 - 30 =
        // 310 wide at full height, and the image starts at 30 + 60 = 90.
        QTest::newRow("bar left, box left") << 2 << 2 << QSize(310, 300) << QPoint(90, 0);
        QTest::newRow("bar left, box hidden") << 2 << 4 << QSize(340, 300) << QPoint(60, 0);
        QTest::newRow("bar top, box left") << 1 << 2 << QSize(370, 240) << QPoint(30, 60);
        QTest::newRow("bar right, box right") << 0 << 0 << QSize(310, 300) << QPoint(0, 0);
        // Bands at opposite ends both cost height, 300 - 60 - 30 = 210, but only the box at the
        // top pushes the image down, by 30.
        QTest::newRow("bar bottom, box top") << 3 << 1 << QSize(400, 210) << QPoint(0, 30);
    }

    void layout()
    {
        QFETCH(int, barPosition);
        QFETCH(int, boxPosition);
        QFETCH(QSize, viewport);
        QFETCH(QPoint, imageOrigin);

        // Compares one grab of the window with its parts: the picture, the information box and the
        // colour bar are each cut out at the place computed from the position codes and must match
        // pixel for pixel.
        auto w = window(native("run.phas", 40, 20));
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        h->setColorScaleRatio(60);
        h->setInfoRatio(30);
        h->setColorScalePosition(barPosition);
        h->setInfoPosition(boxPosition);
        // Labels along the bar fit the line planned for them: the bar is its configured thickness.
        h->setColorScaleLabelAlignement(barPosition % 2 == 1);
        // The setters above are followed by a new render, and the drain waits for it; sizes read
        // earlier could still belong to the layout from loading.
        w->resizeImageSlot();
        drain();

        QCOMPARE(h->getViewportSize(), viewport);
        QVERIFY(!w->getPixmap().isNull());
        QCOMPARE(w->getPixmap().size(), h->getImageSize());
        QVERIFY(w->getColorBar());
        QVERIFY(w->getInfoWidget());

        const QImage shot = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(QPoint(w->getImageX(), w->getImageY()), imageOrigin);
        // Setting this variable to a file name keeps a picture of one row for looking at. It has
        // no influence on the result.
        if (qEnvironmentVariableIsSet("KV_IMAGE_WINDOW_SHOT") && barPosition == 2 && boxPosition == 3)
            shot.save(qEnvironmentVariable("KV_IMAGE_WINDOW_SHOT"));

        // The image where the bands leave room for it.
        const QPoint imageAt = imageOrigin + h->viewportOffset();
        const QImage image = w->getPixmap().toImage().convertToFormat(QImage::Format_RGB32);
        // The picture keeps the shape of the data and can be smaller than the viewport, so the
        // viewport offset is added to the origin before cutting it out.
        QCOMPARE(shot.copy(QRect(imageAt, image.size())), image);

        // The information box along the window's side.
        const int W = w->width(), H = w->height();
        // Odd positions, top and bottom, give a box as wide as the window; even ones, right and
        // left, one as high as the window. A hidden box reports 1 x 1, not an empty size.
        const QSize boxSize = boxPosition == 4 ? QSize(1, 1)
            : boxPosition % 2 == 1              ? QSize(W, 30)
                                                : QSize(30, H);
        QCOMPARE(w->getInfoSize(), boxSize);
        if (boxPosition != 4) {
            // A box at the right starts at 400 - 30 = 370 and one at the bottom at 300 - 30 = 270.
            // At the top or left it starts in the window's corner.
            const QPoint boxAt = boxPosition == 0 ? QPoint(W - 30, 0) : boxPosition == 3 ? QPoint(0, H - 30) : QPoint(0, 0);
            QCOMPARE(shot.copy(QRect(boxAt, boxSize)), rendered(w->getInfoWidget()));
        }

        // The colour bar along the data, centred on the viewport's side.
        const QSize data = h->viewportDataSize(QSize(0, 0));
        // The bar's length follows the data's extent, not the viewport's, so it can be shorter
        // than the side it stands on. Hidden, it is 1 x 1 like the box.
        const QSize barSize = barPosition == 4 ? QSize(1, 1)
            : barPosition % 2 == 1              ? QSize(data.width(), 60)
                                                : QSize(60, data.height());
        QCOMPARE(w->getColorBarSize(), barSize);
        QCOMPARE(w->getColorBar()->size(), barSize);
        if (barPosition != 4) {
            // A box at the left or top lies outside the bar, so viewport and bar both start 30
            // pixels further in.
            const QPoint corner(boxPosition == 2 ? 30 : 0, boxPosition == 1 ? 30 : 0);
            // Half of the unused length goes before the bar: one 170 pixels high beside a viewport
            // of 270 would start at (270 - 170) / 2 = 50.
            const int alongX = (viewport.width() - barSize.width()) / 2;
            const int alongY = (viewport.height() - barSize.height()) / 2;
            const QPoint barAt = corner
                + (barPosition == 0       ? QPoint(viewport.width(), alongY)
                       : barPosition == 1 ? QPoint(alongX, 0)
                       : barPosition == 2 ? QPoint(0, alongY)
                                          : QPoint(alongX, viewport.height()));
            QCOMPARE(shot.copy(QRect(barAt, barSize)), rendered(w->getColorBar()));
        }
    }

    // A side whose image comes back null on screen is left out of the paint: the rest is drawn where it
    // was, and the next paint, with memory back, draws the window whole again.
    void nullSideIsLeftOut_data()
    {
        using Part = ImageHandler::PicturePart;
        // The part is passed as an int, a type the test table handles without registration. inBar
        // picks the rectangle in which the picture may change: the scale counts to the bar, the
        // logo to the information box.
        QTest::addColumn<int>("part");
        QTest::addColumn<bool>("inBar");
        QTest::newRow("colour bar") << int(Part::ColorBar) << true;
        QTest::newRow("colour bar's scale") << int(Part::ColorBarScale) << true;
        QTest::newRow("information box") << int(Part::InfoBox) << false;
        QTest::newRow("logo") << int(Part::Logo) << false;
    }

    void nullSideIsLeftOut()
    {
        QFETCH(int, part);
        QFETCH(bool, inBar);
        auto w = window(native("run.phas", 40, 20));
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        h->setColorScaleRatio(60);
        h->setInfoRatio(30);
        h->setColorScalePosition(2);
        h->setInfoPosition(3);
        h->setIcon(true);
        w->resizeImageSlot();
        drain();
        // Converted to one format, the three shots taken with this can be compared as a whole.
        const auto shoot = [&w] { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); };
        const QImage whole = shoot();

        // The refusal is static and so would hit every window. It is lifted right after the one
        // shot, before any check can return from the test.
        ImageHandler::setPartRefusal([part](ImageHandler::PicturePart asked) { return int(asked) == part; });
        const unsigned missing = ImageHandler::partsMissing();
        const QImage lacking = shoot();
        ImageHandler::setPartRefusal(nullptr);
        // A changed count proves that the paint really met the refusal; otherwise a wrong part
        // number would go unnoticed until the pixels are compared.
        QVERIFY(ImageHandler::partsMissing() != missing);

        const QSize viewport = h->getViewportSize();
        const QSize barSize = w->getColorBar()->size();
        // Follows from the positions set above: the bar stands at the left edge, centred on the
        // viewport's height, and the box fills the bottom of the window.
        const QRect side = inBar ? QRect(QPoint(0, (viewport.height() - barSize.height()) / 2), barSize)
                                 : QRect(QPoint(0, w->height() - w->getInfoSize().height()), w->getInfoSize());
        QVERIFY(lacking.copy(side) != whole.copy(side));
        // Apart from the side left out, the shots agree, the data among them.
        QImage rest = lacking, wholeRest = whole;
        // Painting the same rectangle in both copies hides the expected difference, so the
        // comparison after it covers every pixel outside that side.
        for (QImage* shot : {&rest, &wholeRest}) {
            QPainter painter(shot);
            painter.fillRect(side, Qt::magenta);
        }
        QCOMPARE(rest, wholeRest);
        QCOMPARE(shoot(), whole);
    }

    void quickResizesEndWithTheLastLayout()
    {
        // Asks for two renders with no drain between them, the second for a smaller window.
        // Whichever loader ends first, the picture kept must have the size the handler now plans.
        auto w = window(native("run.phas", 40, 20));
        QVERIFY(w);
        w->resizeImageSlot();
        w->resize(200, 150);
        w->resizeImageSlot();
        drain();
        QCOMPARE(w->getPixmap().size(), w->getImageHandler()->getImageSize());
        QVERIFY(w->getImageHandler()->getViewportSize().width() < 200);
    }

    void cacheWarning_data()
    {
        // A step is 4 x 1 x 3 = 12 cells of 4 bytes, 48 bytes, and the limit is room for two
        // steps, 96. So 95 warns and 96 does not. The later VTK block stays silent even with no
        // cache at all.
        QTest::addColumn<bool>("vtk");
        QTest::addColumn<int>("block");
        QTest::addColumn<qint64>("available");
        QTest::addColumn<bool>("warns");

        // One step of a block: 4 x 1 x 3 cells of 4 bytes.
        QTest::newRow("block 0, one byte short of two steps") << false << 0 << qint64(95) << true;
        QTest::newRow("block 0, exactly two steps") << false << 0 << qint64(96) << false;
        QTest::newRow("negative block, small cache") << false << -1 << qint64(10) << true;
        QTest::newRow("first VTK block, small cache") << true << 0 << qint64(10) << true;
        QTest::newRow("second VTK block, small cache") << true << 1 << qint64(10) << false;
        QTest::newRow("second VTK block, no cache") << true << 1 << qint64(0) << false;
    }

    void cacheWarning()
    {
        QFETCH(bool, vtk);
        QFETCH(int, block);
        QFETCH(qint64, available);
        QFETCH(bool, warns);

        QString path = folder() + "/run.vtk";
        if (vtk) {
            // Both blocks hold 12 values, one for each of the 4 x 1 x 3 cells, so the block number
            // is what tells the two VTK cases apart.
            const QVector<VtkBlock> blocks = {{"phase", "float", stepValues(12, 0)}, {"conc", "float", stepValues(12, 1)}};
            QVERIFY(writeFile(path, vtkFile(4, 1, 3, 0, false, true, blocks)));
        } else {
            path = native("run.phas", 4, 3);
        }
        // Has to be set before the file is loaded, as the warning arises from loading.
        Cache::setAvailable(available);
        ImageWidget w;
        QVERIFY(w.loadFile(path, block));
        drain();
        // Warnings are posted and not shown at once; without this call the list would still be
        // empty and the silent rows would pass for the wrong reason.
        sink->deliverPosted();
        if (!warns) {
            QCOMPARE(sink->messages.size(), 0);
            return;
        }
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages[0].kind, MessageSink::Warning);
        QCOMPARE(sink->messages[0].title, QString("Not enough CACHE"));
        QCOMPARE(sink->messages[0].text, QString("Please increase cache size under:\n\"Settings->Memory\""));
        QCOMPARE(sink->messages[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }

    void invalidFileTakesNoId()
    {
        // A refused file must leave no trace: the counter stays at 5, there is no handler, the
        // window stays blocked, and asking it for an image starts no loader.
        const QString path = folder() + "/broken.phas";
        QVERIFY(writeFile(path, "not a result file"));
        ImageWidget::idCounter = 5;
        ImageWidget w;
        QVERIFY(!w.loadFile(path, 0));
        QCOMPARE(ImageWidget::idCounter, 5);
        QVERIFY(w.isBlocked());
        QVERIFY(!w.getImageHandler());
        w.getImageSlot();
        QCOMPARE(ImageWidget::pendingLoaders(), 0);
        // Whatever the failed load posted is delivered here and not during a later test that
        // counts its messages.
        sink->deliverPosted();
    }

    void windowTitle_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<bool>("longForm");
        QTest::addColumn<bool>("noImage");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("rest");

        // The size is cells times edge: 200 x 1e-4 cm is 0.2 mm, 100 cells give 0.1 mm and one
        // gives 0.001 mm. Step index 2 of ten reads as 3/10. The blanks matter too: version and
        // system appear trimmed, while the compilation time and the host keep theirs.
        const QString rest = "Time: 12.5s (3/10) 0.2x0.1x0.001 mm, 200x100x1 cells\n"
                             "KESTRAN 4.2.1 (Compilation time = 2021 x )\n"
                             "executed at  host1 (OS = Linux)";
        QTest::newRow("short") << "run.phas" << false << false << "[7] run.phas" << ", " + rest;
        // The folder is known only when the test runs, so %path stands in the table and is
        // replaced there.
        QTest::newRow("long") << "run.phas" << true << false << "[7] %path" << "\n" + rest;
        // A name containing %1 must come through unchanged, which fails if the name is put into a
        // text that is then filled with QString::arg().
        QTest::newRow("placeholder in the name") << "r%1n.phas" << false << false << "[7] r%1n.phas" << ", " + rest;
        QTest::newRow("no image") << "run.phas" << false << true << "[7] run.phas" << QString();
        // Without an image there is nothing to describe, so even the long form gives just the
        // short name and no second part.
        QTest::newRow("no image, long asked") << "run.phas" << true << true << "[7] run.phas" << QString();
    }

    void windowTitle()
    {
        QFETCH(QString, fileName);
        QFETCH(bool, longForm);
        QFETCH(bool, noImage);
        QFETCH(QString, name);
        QFETCH(QString, rest);

        // Ten steps, of which the third carries 12.5, the time the expected title shows after
        // setTimestep(2).
        QVector<float> times;
        for (int s = 0; s < 10; ++s)
            times.append(s == 2 ? 12.5f : float(s));
        const QString path = native(fileName, 200, 1, 1e-4f, times, {" 4.2.1 ", "2021 x ", " host1", " Linux "}, 100);
        // The window takes its number from this counter while loading, so setting it first fixes
        // the [7] in the expected names.
        ImageWidget::idCounter = 7;
        auto w = window(path);
        QVERIFY(w);
        QCOMPARE(w->getID(), 7);
        w->getImageHandler()->setTimestep(2);
        if (noImage)
            w->getImageHandler()->setNoImage();
        name.replace("%path", path);
        QCOMPARE(w->getWindowInfo(longForm), name + rest);
    }

    void windowNames_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");

        QTest::newRow("plain") << "Phase map" << "[7] Phase map";
        QTest::newRow("blanks around") << "  Phase map \t" << "[7] Phase map";
        // The prefix is recognised only as the window's own number followed by a blank, after
        // blanks around the name are dropped. Another number, or a missing blank, counts as part
        // of the name and gets a prefix in front.
        QTest::newRow("own prefix kept") << "[7] Phase map" << "[7] Phase map";
        QTest::newRow("own prefix after blanks") << "  [7] Phase map" << "[7] Phase map";
        QTest::newRow("other window's prefix") << "[8] Phase map" << "[7] [8] Phase map";
        QTest::newRow("prefix without blank") << "[7]Phase map" << "[7] [7]Phase map";
    }

    void windowNames()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);

        ImageWidget::idCounter = 7;
        auto w = window(native("run.phas", 4, 2));
        QVERIFY(w);
        // This overload only works out the name; the window still has its old one until
        // setWindowName() below.
        QCOMPARE(w->getWindowName(given), expected);

        FakeFrame frame;
        w->setParent(&frame);
        w->setWindowName(given);
        // A given name replaces both the short and the long form, which differ after loading.
        QCOMPARE(w->getWindowName(false), expected);
        QCOMPARE(w->getWindowName(true), expected);
        QCOMPARE(frame.titles, 1);
        // The same name again leaves the frame's title alone.
        w->setWindowName(" " + expected + " ");
        QCOMPARE(frame.titles, 1);
        // The frame is declared later and so is destroyed first. As parent it would delete the
        // window, which the unique_ptr would then delete a second time.
        w->setParent(nullptr);
    }

    void copyTakesNewIdAndNames()
    {
        // The counter is set to 3 for the source and to 9 for the copy, so the numbers cannot
        // agree by chance. The copy takes over file and group but has its own handler, and the
        // source must not change with it.
        ImageWidget::idCounter = 3;
        const QString path = native("run.phas", 8, 4);
        auto source = window(path);
        QVERIFY(source);
        source->addToGroup(2);
        ImageWidget::idCounter = 9;
        std::unique_ptr<ImageWidget> copy(source->copy());
        QCOMPARE(copy->getID(), 9);
        QCOMPARE(ImageWidget::idCounter, 10);
        QCOMPARE(copy->getWindowName(false), QString("[9] run.phas"));
        QCOMPARE(copy->getWindowName(true), "[9] " + path);
        QCOMPARE(copy->getGroup(), 2);
        QVERIFY(copy->getImageHandler());
        QVERIFY(copy->getImageHandler() != source->getImageHandler());
        QVERIFY(copy->getInfoWidget());
        // Copying starts no render: there is no colour bar and no pending loader until
        // getImageSlot() is called further down.
        QVERIFY(!copy->getColorBar());
        QVERIFY(!copy->isBlocked());
        QCOMPARE(ImageWidget::pendingLoaders(), 0);
        copy->prependFilename("Copy of ");
        QCOMPARE(copy->getCurrentFile(), QString("Copy of run.phas"));
        // The text is put before the whole path, not before the file name inside it, so the result
        // is a label and no longer a path that can be opened.
        QCOMPARE(copy->getFilePath(), "Copy of " + path);
        QCOMPARE(source->getCurrentFile(), QString("run.phas"));
        copy->getImageSlot();
        drain();
        QVERIFY(!copy->getPixmap().isNull());
    }

    void edxLabels_data()
    {
        QTest::addColumn<QList<QPoint>>("cells"); // (x, z) of each point
        QTest::addColumn<QStringList>("labels");

        // 1 µm cells; cell numbers count a border of one cell around the 40 x 20 grid.
        QTest::newRow("single point") << QList<QPoint>{{2, 3}} << QStringList{"Value at 3 / 4 (Cell: 172) is 302"};
        // The angle lies between the two segments meeting at a point, so only the middle one of
        // three has it. Going straight on gives 180°, not 0°.
        QTest::newRow("collinear")
            << QList<QPoint>{{2, 3}, {7, 3}, {12, 3}}
            << QStringList{"Value at 3 / 4 (Cell: 172) is 302",
                           "Value at 8 / 4 (Cell: 177) is 307\nDistance to previous: 5 µm\nAngle: 180° / 3.14159 / 1*pi",
                           "Value at 13 / 4 (Cell: 182) is 312\nDistance to previous: 5 µm"};
        QTest::newRow("right angle")
            << QList<QPoint>{{2, 3}, {7, 3}, {7, 8}}
            << QStringList{"Value at 3 / 4 (Cell: 172) is 302",
                           "Value at 8 / 4 (Cell: 177) is 307\nDistance to previous: 5 µm\nAngle: 90° / 1.5708 / 0.5*pi",
                           "Value at 8 / 9 (Cell: 387) is 807\nDistance to previous: 5 µm"};
        // Three cells across and four up make a distance of 5. The third point repeats the second,
        // so its distance is 0 and the middle point has no second direction to measure an angle
        // against.
        QTest::newRow("diagonal distance, zero-length segment has no angle")
            << QList<QPoint>{{0, 0}, {3, 4}, {3, 4}}
            << QStringList{"Value at 1 / 1 (Cell: 44) is 0",
                           "Value at 4 / 5 (Cell: 215) is 403\nDistance to previous: 5 µm",
                           "Value at 4 / 5 (Cell: 215) is 403\nDistance to previous: 0 µm"};
    }

    // A paint during a render does not wait for it: the label says so, and the paint after
    // the render shows the value.
    void edxLabelWhileARenderRuns()
    {
        auto w = window(native("run.phas", 40, 20));
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        w->addEdxPoint(2, 0, 3);
        const QString shown = "Value at 3 / 4 (Cell: 172) is 302";
        QCOMPARE(w->getPointLabel(0), shown);

        std::mutex mutex;
        std::condition_variable changed;
        bool locked = false, done = false;
        // Another thread plays the render by holding the image and the formula lock. It reports
        // through the flag once it has both, then keeps them until told that the label was read.
        std::thread render([&] {
            QMutexLocker imageLock(h->getImageLock());
            QMutexLocker formulaLock(h->getFormulaLock());
            std::unique_lock<std::mutex> guard(mutex);
            locked = true;
            changed.notify_all();
            // Lets go at the latest after the hang limit, so a waiting label fails, not hangs.
            changed.wait_for(guard, std::chrono::milliseconds(hangLimitMs), [&] { return done; });
        });
        {
            std::unique_lock<std::mutex> guard(mutex);
            // Only after this wait are both locks known to be held; asked for earlier, the label
            // could still show the value.
            changed.wait(guard, [&] { return locked; });
        }
        // The text is kept and compared after the join. A failing check returns from the test, and
        // destroying a thread that was not joined ends the program.
        const QString during = w->getPointLabel(0);
        {
            std::lock_guard<std::mutex> guard(mutex);
            done = true;
            changed.notify_all();
        }
        render.join();
        QCOMPARE(during, QString("Value at 3 / 4 (Cell: 172) is not available yet"));
        QCOMPARE(w->getPointLabel(0), shown);
    }

    void edxLabels()
    {
        QFETCH(QList<QPoint>, cells);
        QFETCH(QStringList, labels);

        // Checks the label texts first, then that the line through the points is really painted,
        // by comparing a shot with the points to one without.
        auto w = window(native("run.phas", 40, 20));
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        for (const QPoint& c : cells)
            w->addEdxPoint(c.x(), 0, c.y());
        for (int k = 0; k < labels.size(); ++k)
            QCOMPARE(w->getPointLabel(k), labels[k]);

        // The polyline: green where there was none, at the first point and along the
        // segment that leaves it (within a pixel of its centre line).
        auto greenNear = [](const QImage& image, QPointF at) {
            for (int dy = -1; dy <= 1; ++dy)
                if (greenish(image.pixel(QPoint(int(std::lround(at.x())), int(std::lround(at.y())) + dy))))
                    return true;
            return false;
        };
        const QImage shot = w->grab().toImage();
        const QPoint origin(w->getImageX(), w->getImageY());
        // Removing the points gives the counterpart: the same pixels must not be green now, so
        // green from the colour scale cannot pass for the line.
        w->clearDrawPoints();
        const QImage bare = w->grab().toImage();
        const QPointF first = h->cellCentre(cells[0]) + origin;
        QVERIFY(greenNear(shot, first - QPointF(1, 0)));
        QVERIFY(!greenNear(bare, first - QPointF(1, 0)));
        // Only a first segment running level to the right over at least two cells is checked in
        // its middle, as greenNear() searches up and down only. From (2, 3) to (7, 3) that is the
        // case; the diagonal row skips it.
        if (cells.size() > 1 && cells[1].y() == cells[0].y() && cells[1].x() > cells[0].x() + 1) {
            const QPointF second = h->cellCentre(cells[1]) + origin;
            const QPointF middle = (first + second) / 2;
            QVERIFY(greenNear(shot, middle));
            QVERIFY(!greenNear(bare, middle));
        }
    }

    // A point beside the data is put on its nearest cell when it is set, not by a paint.
    void edxPointsArePutOntoTheData()
    {
        auto w = window(native("run.phas", 40, 20));
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        const QSize image = h->getImageSize();
        const QPoint offset = h->viewportOffset();
        // Left of the data and below it, then beyond its far corner.
        w->addEdxCell(h->planeCellAt(QPointF(offset.x() - 20, offset.y() + image.height() + 20)));
        // The grid's last cell is (39, 19), so 45 and 30 are each cut back to it.
        w->addEdxPoint(45, 0, 30);
        const QList<QPoint> placed = {QPoint(0, 0), QPoint(39, 19)};
        QCOMPARE(*w->getEdxCells(), placed);
        w->grab();
        // Checked once before and once after a paint: the first shows that the points were moved
        // when set, the second that painting leaves them alone.
        QCOMPARE(*w->getEdxCells(), placed);
    }

    void pointValues()
    {
        auto w = window(native("run.phas", 40, 20));
        QVERIFY(w);
        ImageHandler* h = w->getImageHandler();
        // The step of three pixels right and three up, screen y growing downwards, leads into cell
        // (7, 3), whose value is 7 + 100 x 3 = 307.
        const QPointF inCell = h->getPointCoordinates(7, 0, 3, true) + QPointF(3, -3);
        QCOMPARE(h->getCachedValue(inCell.x(), inCell.y(), nullptr, nullptr, nullptr), 307.0f);
        // Between pixels the formula is evaluated at the cell.
        QCOMPARE(h->getCachedValue(inCell.x() + 0.5, inCell.y(), nullptr, nullptr, nullptr), 307.0f);
        // Starts as true so that the check below shows it being cleared for a point outside the
        // picture, where the value is 0.
        bool vector = true;
        const QPoint offset = h->viewportOffset();
        QCOMPARE(h->getCachedValue(offset.x() - 1, offset.y(), nullptr, nullptr, &vector), 0.0f);
        QVERIFY(!vector);
        // Inside the viewport but beside the image.
        QCOMPARE(h->getCachedValue(offset.x() + h->getImageSize().width(), offset.y(), nullptr, nullptr, nullptr), 0.0f);
    }

    void toolTip()
    {
        auto w = window(native("run.phas", 40, 20));
        QVERIFY(w);
        w->grab();
        ImageHandler* h = w->getImageHandler();
        // The handler's coordinates start at the image area; adding the window's image origin
        // turns them into the widget position that the event carries.
        const QPoint at = (h->getPointCoordinates(7, 0, 3, true) + QPointF(3, -3)).toPoint()
            + QPoint(w->getImageX(), w->getImageY());
        QHelpEvent help(QEvent::ToolTip, at, w->mapToGlobal(at));
        QCoreApplication::sendEvent(w.get(), &help);
        // The blank before the removed last slash stays, as in the value labels.
        QCOMPARE(w->toolTip(), QString("Value at 8 / 4 (Cell: 177) is 307\nPosition in µm is 7.5 / 3.5 "));
    }

    void wheel_data()
    {
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<QList<int>>("steps");

        // Qt reports 120 for one notch. Smaller turns are added up until a notch is full; turning
        // up goes back one step, and 240 at once gives two single steps, not one of two.
        QTest::newRow("half a notch") << QList<int>{60} << QList<int>{};
        QTest::newRow("two halves") << QList<int>{60, 60} << QList<int>{-1};
        QTest::newRow("two notches up at once") << QList<int>{240} << QList<int>{-1, -1};
        QTest::newRow("one notch down") << QList<int>{-120} << QList<int>{1};
        // Four times -40 makes -160: the third event completes a notch and steps once, and the
        // remaining -40 are not enough for another.
        QTest::newRow("down in thirds") << QList<int>{-40, -40, -40, -40} << QList<int>{1};
        // The sum runs 90, 0, 60 and never reaches a notch. If turning back did not cancel, 90 +
        // 60 would give a step.
        QTest::newRow("up then down") << QList<int>{90, -90, 60} << QList<int>{};
    }

    void wheel()
    {
        QFETCH(QList<int>, deltas);
        QFETCH(QList<int>, steps);

        FakeHost host;
        WindowHost::setInstance(&host);
        // No file is loaded: wheel steps go to the host, which records them, and need no picture
        // in this window.
        ImageWidget w;
        for (int delta : deltas) {
            // The turn is given as the angle delta's y part; the pixel delta stays empty, as with
            // a plain mouse wheel.
            QWheelEvent event(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(&w, &event);
        }
        QCOMPARE(host.steps, steps);
    }

    void placeholderText_data()
    {
        QTest::addColumn<bool>("exportTheme");
        QTest::addColumn<bool>("invalid");
        QTest::addColumn<int>("background");
        QTest::addColumn<int>("text");

        // The text colour is expected to be black in the normal theme, while the export theme
        // takes both colours from its own settings.
        QTest::newRow("loading") << false << false << 0x2040a0 << 0x000000;
        QTest::newRow("loading, export theme") << true << false << 0x0000ff << 0xff0000;
        QTest::newRow("invalid, export theme") << true << true << 0x0000ff << 0xff0000;
    }

    void placeholderText()
    {
        QFETCH(bool, exportTheme);
        QFETCH(bool, invalid);
        QFETCH(int, background);
        QFETCH(int, text);

        // With the export theme the normal background is a different grey, so a window that picks
        // the wrong theme's colour fails the corner check.
        ImageHandler::normalBgColor = exportTheme ? 0x808080 : background;
        ImageHandler::exportBgColor = background;
        ImageHandler::exportFgColor = text;
        ImageHandler::exportColorTheme = exportTheme;
        std::unique_ptr<ImageWidget> w;
        if (invalid) {
            w = window(native("run.phas", 4, 2));
            QVERIFY(w);
            // A null image makes the window drop its picture and show the text for an invalid one,
            // the second way to get a placeholder besides having no image yet.
            w->displayImage(QImage());
            QVERIFY(w->isInvalid());
            QVERIFY(w->getPixmap().isNull());
        } else {
            w.reset(new ImageWidget());
            w->resize(200, 100);
        }
        const QImage shot = w->grab().toImage();
        QCOMPARE(shot.pixel(0, 0), rgb(background));
        // The text lies around the centre, drawn in the text colour.
        int textPixels = 0;
        // Only pixels of exactly the text colour count, so softened glyph edges are passed over.
        // All of them must lie within 20 rows of the middle, and more than ten must be found, so
        // that a missing text does not pass.
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x)
                if (shot.pixel(x, y) == rgb(text)) {
                    ++textPixels;
                    QVERIFY(std::abs(y - shot.height() / 2) < 20);
                }
        QVERIFY(textPixels > 10);
    }

    void firstImageShowsTheMainWindow()
    {
        FakeHost host;
        WindowHost::setInstance(&host);
        ImageWidget w;
        w.resize(200, 100);
        QVERIFY(w.loadFile(native("run.phas", 4, 2), 0));
        // Holds right after loading, because the picture is not handed over before drain() lets it
        // through.
        QVERIFY(w.isWaitingForImage());
        drain();
        QVERIFY(!w.isWaitingForImage());
        QCOMPARE(host.shown, 1);
        QVERIFY(!w.getPixmap().isNull());
        // Makes the window invalid and lets the next render repair it. The host's count must stay
        // at 1: only the first picture brings up the main window, not a recovery.
        w.displayImage(QImage());
        QVERIFY(w.isInvalid());
        w.resizeImageSlot();
        drain();
        QVERIFY(!w.isInvalid());
        QCOMPARE(host.shown, 1);
        w.setGrouped(false);
        QVERIFY(!w.isGrouped());
        QCOMPARE(host.toolbarUpdates, 1);
    }

    void nothingPaintedWhileLoading()
    {
        ImageHandler::normalBgColor = 0x123456;
        FakeHost host;
        WindowHost::setInstance(&host);
        ImageWidget w;
        w.resize(50, 40);
        host.loading = true;
        // While the host is loading, the window leaves its background unpainted. The same pixel
        // after loading ends shows that the flag alone made the difference.
        QVERIFY(w.grab().toImage().pixel(10, 10) != rgb(0x123456));
        host.loading = false;
        QCOMPARE(w.grab().toImage().pixel(10, 10), rgb(0x123456));
    }

    void forcedImageInTheCallingThread()
    {
        auto w = window(native("run.phas", 40, 20));
        QVERIFY(w);
        w->getImageHandler()->setColorScaleRatio(40);
        w->getImageHandler()->setColorScalePosition(0);
        // Renders before returning, so the picture is there with no drain and no loader pending.
        // With a 40-pixel bar at the right the viewport is 400 - 40 = 360 wide.
        w->getImageForce();
        QCOMPARE(ImageWidget::pendingLoaders(), 0);
        QCOMPARE(w->getPixmap().size(), w->getImageHandler()->getImageSize());
        QCOMPARE(w->getImageHandler()->getViewportSize().width(), 360);
    }

    void closingWhileLoadersRun()
    {
        auto w = std::make_unique<ImageWidget>();
        w->resize(300, 200);
        QVERIFY(w->loadFile(native("run.phas", 200, 100), 0));
        // Together with the render from loading, up to five requests can be open when the window
        // is destroyed below.
        for (int i = 0; i < 4; ++i)
            w->resizeImageSlot();
        QSignalSpy removed(w.get(), &ImageWidget::removed);
        // The signal has to come out during destruction, exactly once, however many loaders are
        // still at work.
        w.reset();
        QCOMPARE(removed.count(), 1);
        // The images arrive for a window that is gone and are dropped; the model goes last.
        drain();
    }

    // A render that runs out of memory once, first or later, leaves nothing stuck: the window keeps what
    // it shows, says so once, ends its wait for a first picture, and the next step, whose labels need
    // other room, is shown beside a bar of its own.
    void renderOutOfMemoryOnce_data()
    {
        // The failure can hit a window that already shows a picture or one still waiting for its
        // first; both must end in the same state.
        QTest::addColumn<bool>("firstPicture");
        QTest::newRow("later picture") << false;
        QTest::newRow("first picture") << true;
    }

    void renderOutOfMemoryOnce()
    {
        QFETCH(bool, firstPicture);
        // The flags are atomic because loader threads read them in the hook while the test sets
        // them. They are shared by pointer, so the hook's copy keeps them alive.
        struct Hook
        {
            std::atomic<bool> failOnce{false};
            std::atomic<bool> longLabels{false};
        };
        auto hook = std::make_shared<Hook>();
        const ScopedRangeHook unhook([hook](QSize, float* min, float* max) {
            // exchange() takes the flag down in the same step that reads it, so just one render
            // throws even if several run at once.
            if (hook->failOnce.exchange(false))
                throw std::bad_alloc();
            *min = hook->longLabels ? 123456.0f : 0.0f;
            *max = hook->longLabels ? 987654.0f : 1.0f;
        });
        // Delivers posted messages before listing the titles. Nothing is cleared, so a later call
        // also counts the earlier boxes.
        auto boxes = [this] {
            sink->deliverPosted();
            QStringList titles;
            for (const TestMessageSink::Message& m : qAsConst(sink->messages))
                titles << m.title;
            return titles;
        };
        // The major ticks tell which range the bar shows now: at most 1 with the short range, six
        // digits with the long one.
        auto ticks = [](ImageWidget& w) { return w.getColorBar()->scaleDiv().ticks(QwtScaleDiv::MajorTick); };

        FakeHost host;
        WindowHost::setInstance(&host);
        ImageWidget w;
        w.resize(500, 400);
        // Has to be set before loading, which already starts the first render.
        hook->failOnce = firstPicture;
        QVERIFY(w.loadFile(native("run.phas", 40, 20), 0));
        w.getImageHandler()->setColorScalePosition(0);
        w.getImageHandler()->setColorScaleDist(0);
        drain();
        if (!firstPicture) {
            // Position and distance were set after loading began, so a second render is needed for
            // a picture with that layout before the failure is set up.
            w.resizeImageSlot();
            drain();
            QVERIFY(!w.getPixmap().isNull());
            QVERIFY(ticks(w).last() <= 1.0);
            hook->failOnce = true;
            w.resizeImageSlot();
            drain();
        }
        // The flag is down only if a render took it, so the checks that follow really concern a
        // failed one.
        QVERIFY(!hook->failOnce);
        QCOMPARE(boxes(), QStringList{"Not enough memory"});
        QVERIFY(!w.isWaitingForImage());
        // A failed first render also ends the wait and brings up the main window, which would
        // otherwise stay hidden.
        QCOMPARE(host.shown, 1);
        QVERIFY(!w.isInvalid());
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        // The key identifies a pixmap's content, so a different key after the next render proves
        // that a new picture arrived.
        const qint64 kept = w.getPixmap().cacheKey();

        hook->longLabels = true;
        w.resizeImageSlot();
        drain();
        QVERIFY(w.getPixmap().cacheKey() != kept && !w.getPixmap().isNull());
        QCOMPARE(w.cursor().shape(), Qt::ArrowCursor);
        const QList<double> shown = ticks(w);
        QVERIFY(shown.size() >= 2);
        CustomQwtScaleWidget* bar = w.getColorBar();
        // Drawing the bar once makes it lay itself out before its label rectangles are measured.
        bar->grab();
        const QwtScaleWidget* scale = bar->getRealWidget();
        // Each tick must come from the new range, and its label must fit between the bar's edges.
        // A bar left at the width planned for the short labels would cut off six digits.
        for (double tick : shown) {
            QVERIFY2(tick >= 123456 && tick <= 987654, qPrintable(QString::number(tick)));
            const QRect box = scale->scaleDraw()->boundingLabelRect(scale->font(), tick);
            QVERIFY2(box.left() >= 0 && box.right() < bar->width(),
                     qPrintable(QString("label of %1 from %2 to %3 of %4").arg(tick).arg(box.left()).arg(box.right()).arg(bar->width())));
        }
        // The list still holds the one box from the failure; the successful render added none.
        QCOMPARE(boxes().size(), 1);
    }

    // Each window tells of its own lack of memory once, until it shows a picture again; a window that
    // draws beside it does not make it tell again every frame.
    void outOfMemoryToldOncePerWindow()
    {
        // Ten steps are just enough: the frames below use 5 + 1 + 3 = 9 of them, starting from
        // step 0, and each setTimestep() must succeed.
        const QVector<float> times = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
        // The two windows differ in size because the hook sees only a viewport, and that is how it
        // tells them apart.
        auto failing = window(native("failing.phas", 40, 20, 1e-4f, times), QSize(300, 200));
        auto drawing = window(native("drawing.phas", 40, 20, 1e-4f, times), QSize(500, 400));
        QVERIFY(failing && drawing);
        const QSize failingViewport = failing->getImageHandler()->getViewportSize();
        QVERIFY(failingViewport != drawing->getImageHandler()->getViewportSize());
        auto fail = std::make_shared<std::atomic<bool>>(true);
        // Throws only for the smaller window's viewport and leaves the range alone otherwise, so
        // the other window draws its real data.
        const ScopedRangeHook unhook([fail, failingViewport](QSize viewport, float*, float*) {
            if (*fail && viewport == failingViewport)
                throw std::bad_alloc();
        });
        int step = 0;
        // As an animation steps both windows.
        auto frames = [&](int count) {
            for (int i = 0; i < count; ++i) {
                ++step;
                // Both windows ask for their image before the drain, so that within a frame the
                // drawing one succeeds beside the failing one.
                for (ImageWidget* w : {failing.get(), drawing.get()}) {
                    QVERIFY(w->getImageHandler()->setTimestep(step));
                    w->getImageSlot();
                }
                QVERIFY(drainLoaders());
            }
            sink->deliverPosted();
        };
        const qint64 drawn = drawing->getPixmap().cacheKey();
        frames(5);
        // Five failed frames give one message, although the other window drew a picture in each of
        // them.
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages[0].title, QStringLiteral("Not enough memory"));
        QVERIFY(drawing->getPixmap().cacheKey() != drawn);

        // Once it has drawn again, the next failure is news.
        *fail = false;
        frames(1);
        *fail = true;
        frames(3);
        // One success makes the window ready to tell again, and the three failures after it add a
        // single message: two in all.
        QCOMPARE(sink->messages.size(), 2);
    }

    // Loaders held until their window is gone hand it nothing: the window stopped them first.
    void closedWindowIsHandedNothing()
    {
        // Holds loaders back until the test opens it. The flag is guarded by the mutex; the
        // counter is atomic because loader threads raise it themselves.
        struct Gate
        {
            std::mutex mutex;
            std::condition_variable opened;
            bool open = false;
            std::atomic<int> delivered{0};
        };
        auto gate = std::make_shared<Gate>();
        auto w = std::make_unique<ImageWidget>();
        w->resize(300, 200);
        QVERIFY(w->loadFile(native("held.phas", 200, 100), 0));
        // Finishes the render from loading before the hook is set, so only the three loaders
        // started below are held and counted.
        drain();
        // Each loader is given a counter for the images it emits, connected directly so that it
        // counts in the emitting thread without an event loop. Then it waits for the gate, at most
        // for the hang limit.
        ImageLoader::setRunHook([gate](ImageLoader* loader) {
            QObject::connect(loader, &ImageLoader::loadImage, loader, [gate](QImage) { ++gate->delivered; },
                             Qt::DirectConnection);
            std::unique_lock<std::mutex> lock(gate->mutex);
            gate->opened.wait_for(lock, std::chrono::milliseconds(hangLimitMs), [&] { return gate->open; });
        });
        for (int i = 0; i < 3; ++i)
            w->resizeImageSlot();
        // The window goes while its loaders are still held. They run on only after this, so any
        // image they emitted would be one for a closed window.
        w.reset();
        {
            std::lock_guard<std::mutex> lock(gate->mutex);
            gate->open = true;
        }
        gate->opened.notify_all();
        drain();
        // Removed before the comparison, since a failing check returns and would leave the hook in
        // place for later tests.
        ImageLoader::setRunHook(nullptr);
        QCOMPARE(gate->delivered.load(), 0);
    }
};

// Supplies main() with an application object, which widgets need. The moc file is included below
// because the classes with Q_OBJECT are defined in this source file and not in a header.
QTEST_MAIN(TestImageWidget)
#include "tst_imagewidget.moc"
