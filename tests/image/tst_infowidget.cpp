/*
 * Checks how InfoWidget turns a keyword template into text, shrinks the font until that text fits
 * its band, and paints it beside an optional logo. Expansion, areas and font fitting are tested
 * directly through static functions, while the painting tests go through grab(), which sizes the
 * widget, builds its string and returns pixels to examine. Those tests share one window loaded in
 * initTestCase(), and init() puts its handler and the static colours back to known values before
 * each run. The test that changes depth, step and repeats loads its own window instead.
 */
#include "cache.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "infowidget.h"
#include "testsupport.h"

#include <QApplication>
#include <QDir>
#include <QFontMetricsF>
#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

// Lets Content be a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(InfoWidget::Content)

namespace {

// The micro sign is built from its code point, so the comparison does not depend on the encoding
// of the source.
const QString micro = QString(QChar(0x00B5)) + QLatin1Char('m');
// Must be too long for each band in fitsTextIntoTheBand(), which demands a font smaller than the
// base. It holds no dollar sign, so expansion leaves it unchanged and getText() can be compared
// with it.
const QString longText = QStringLiteral("Phase field of the grain boundary region with several words that "
                                        "certainly need more room than the band offers at ten points, and then "
                                        "some more words so that even a large band must shrink the font");

// The depth and step count from 0. The default scale of 1e-4 makes one cell one micrometre in the
// expected texts, so 100 cells read as 100 there.
InfoWidget::Content content(int axis, int depth, int nx, int ny, int nz, QRect region, int step = 0,
                            QList<float> times = {}, QString name = QString())
{
    InfoWidget::Content c;
    c.constAxis = axis;
    c.depth = depth;
    c.extents[0] = nx;
    c.extents[1] = ny;
    c.extents[2] = nz;
    c.scales[0] = c.scales[1] = c.scales[2] = 1e-4f;
    c.region = region;
    c.step = step;
    c.times = times;
    c.windowName = name;
    return c;
}

// Works on its own copy, so a row can override the scales inside one expression.
InfoWidget::Content scaled(InfoWidget::Content c, float sx, float sy, float sz)
{
    c.scales[0] = sx;
    c.scales[1] = sy;
    c.scales[2] = sz;
    return c;
}

// Tells logo pixels from text: greys, black and white have equal channels and a spread of 0, while
// a colour such as (200, 100, 90) has a spread of 110.
bool colourful(QRgb c)
{
    const int high = std::max({qRed(c), qGreen(c), qBlue(c)});
    const int low = std::min({qRed(c), qGreen(c), qBlue(c)});
    return high - low > 40;
}

// Returns the smallest rectangle around the pixels that differ from the background, or an invalid
// one if none does. The comparison includes alpha, so the background must be opaque as from
// background(). Coordinates are relative to the image passed in, which matters for callers that
// pass a copied part.
QRect inkBounds(const QImage& image, QRgb background)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) != background)
                bounds |= QRect(x, y, 1, 1);
    return bounds;
}

} // namespace

class TestInfoWidget : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;
    // Numbers the folders, so that each loaded window reads files of its own within the one
    // temporary directory.
    int files = 0;
    std::unique_ptr<TestMessageSink> sink;
    // Shared by the painting tests; whatever they change on its handler must be reset in init().
    std::unique_ptr<ImageWidget> window;

    // A loaded window whose loader has finished, so the test may change its model.
    std::unique_ptr<ImageWidget> loadWindow(int nx, int ny, int nz, const QVector<float>& times)
    {
        const QString folder = dir.filePath(QString::number(++files));
        QDir().mkpath(folder);
        // One list of nx * ny * nz values for each time; the step number is passed along to
        // stepValues().
        QVector<QVector<float>> steps;
        for (int s = 0; s < times.size(); ++s)
            steps.append(stepValues(nx * ny * nz, s));
        writeFile(folder + "/run.conc", nativeData(nx, ny, nz, times, steps));
        writeFile(folder + "/run.geoF", nativeGeometry(nx, ny, nz, 1e-4f, 1e-4f, 1e-4f));
        auto w = std::make_unique<ImageWidget>();
        w->resize(200, 100);
        // A failed load gives a null pointer, so callers must check the result before using it.
        if (!w->loadFile(folder + "/run.conc", 0))
            return nullptr;
        waitForLoaders();
        return w;
    }

    // A separate void function because the QTRY macro leaves the enclosing function with a plain
    // return when it fails, which would not compile in loadWindow(). After a timeout the test is
    // marked as failed, but the caller still goes on.
    static void waitForLoaders()
    {
        QTRY_COMPARE_WITH_TIMEOUT(ImageWidget::pendingLoaders(), 0, hangLimitMs);
        // Delivers what is still queued once the count has reached 0, so that no such event
        // arrives in the middle of a test.
        QCoreApplication::sendPostedEvents();
    }

    // The colour settings carry no alpha, while pixel() on an RGB32 image reports 0xff there.
    // White, 0xffffff, thus becomes 0xffffffff.
    static QRgb background() { return QRgb(ImageHandler::normalBgColor) | 0xff000000u; }

    // The size is fixed first and the string built afterwards, since the widget does not fill in
    // its text by itself. Conversion to RGB32 makes the pixels opaque, so they can be compared
    // exactly with background().
    QImage grab(InfoWidget& box, QSize band)
    {
        box.setFixedSize(band);
        box.makeString();
        return box.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        sink = std::make_unique<TestMessageSink>();
        window = loadWindow(10, 1, 10, {0.0f});
        // A failure here makes QtTest skip the test functions, so they can use the window without
        // checking it.
        QVERIFY(window);
    }

    void cleanupTestCase()
    {
        // The window goes first, then the loaders are waited for, and only then are the sink and
        // the cache taken down, so that no pending loader outlives them.
        window.reset();
        waitForLoaders();
        sink.reset();
        Cache::reset();
    }

    // QtTest calls this before each data row as well as each plain test. The tests leave the logo
    // flag, ratio and template as they set them, so without this reset one row would affect the
    // next.
    void init()
    {
        ImageHandler::normalBgColor = 0xffffff;
        ImageHandler::normalFgColor = 0x000000;
        ImageHandler::exportColorTheme = false;
        ImageHandler* h = window->getImageHandler();
        h->setIcon(false);
        h->setExportRatio(1.0);
        h->setInfoContent(longText);
    }

    void expandsKeywords_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<InfoWidget::Content>("content");
        QTest::addColumn<QString>("expected");

        // QRect built from two points includes both corners: this one is 100 x 50 cells, and the
        // next covers columns 10 to 29 and rows 5 to 14, that is 20 x 10.
        const QRect whole(QPoint(0, 0), QPoint(99, 49));
        const QRect part(QPoint(10, 5), QPoint(29, 14));
        const QString defaults = QStringLiteral("$W, X: $x2, Y: $y2, Z: $z2, Time: $Ts");

        // $W drops the id but keeps the blank after it, hence the leading space. Depth 4 is shown
        // as 5, and step 1 picks the time 2.5.
        QTest::newRow("default template on XZ")
            << defaults << content(1, 4, 100, 20, 50, whole, 1, {0.0f, 2.5f}, "[3] run.vtk")
            << " run.vtk, X: 1 to 100, Y: 5 of 20, Z: 1 to 50, Time: 2.5s";
        QTest::newRow("cells on XZ")
            << "$x2|$y2|$z2|$x1|$y1|$z1" << content(1, 4, 100, 20, 50, part)
            << "11 to 30|5 of 20|6 to 15|20 cells|1 cell|10 cells";
        // Positions are cell centres: column 10 lies at (10 + 0.5) * 1 = 10.5, depth 4 at 4.5 * 2
        // = 9 of 20 * 2 = 40, and row 5 at 5.5 * 0.5 = 2.75. Lengths count whole cells, so 10 rows
        // give 10 * 0.5 = 5, and the constant axis is flat.
        QTest::newRow("micrometres on XZ")
            << "$X2|$Y2|$Z2|$X1|$Y1|$Z1" << scaled(content(1, 4, 100, 20, 50, part), 1e-4f, 2e-4f, 5e-5f)
            << "10.5 to 29.5|9 of 40|2.75 to 7.25|20 " + micro + "|flat|5 " + micro;
        QTest::newRow("whole width in micrometres")
            << "$X1" << content(1, 0, 100, 1, 50, whole) << "100 " + micro;
        QTest::newRow("XY has x across and y up")
            << "$x2|$y2|$z2|$x1|$y1|$z1|$Z1" << content(2, 0, 10, 12, 1, QRect(QPoint(2, 3), QPoint(6, 9)))
            << "3 to 7|4 to 10|1 of 1|5 cells|7 cells|1 cell|flat";
        // The region's columns 1 to 3 are y and its rows 0 to 5 are z. With scales of 1, 3 and 10
        // micrometres, $Y1 is 3 * 3 = 9 and $Z2 runs from 0.5 * 10 = 5 to 5.5 * 10 = 55.
        QTest::newRow("YZ has y across and z up")
            << "$x2|$y2|$z2|$X2|$Y1|$Z2" << scaled(content(0, 2, 5, 8, 6, QRect(QPoint(1, 0), QPoint(3, 5))), 1e-4f, 3e-4f, 1e-3f)
            << "3 of 5|2 to 4|1 to 6|2.5 of 5|9 " + micro + "|5 to 55";
        // 1234 cells of 0.3 micrometres make 370.2; rounding to six digits also hides the float
        // error of the scale.
        QTest::newRow("six significant digits")
            << "$X1|$T" << scaled(content(1, 0, 5000, 1, 1, QRect(QPoint(0, 0), QPoint(1233, 0)), 0, {1234567.0f}), 3e-5f, 1e-4f, 1e-4f)
            << "370.2 " + micro + "|1.23457e+06";
        QTest::newRow("first step")
            << "$t/$T s" << content(1, 0, 4, 1, 4, QRect(0, 0, 4, 4), 0, {0.125f, 1.0f}) << "0/0.125 s";
        // Step 3 has no entry among two times, so $T is left in place while $t is still replaced.
        QTest::newRow("time of a missing step stays")
            << "$t: $Ts" << content(1, 0, 4, 1, 4, QRect(0, 0, 4, 4), 3, {0.0f, 1.0f}) << "3: $Ts";
        QTest::newRow("no times at all")
            << "$T" << content(1, 0, 4, 1, 4, QRect(0, 0, 4, 4)) << "$T";
        QTest::newRow("short name and name without id")
            << "$w|$W" << content(1, 0, 4, 1, 4, QRect(0, 0, 4, 4), 0, {}, "[12] Phase map") << "[12] Phase map| Phase map";
        // The id is cut at the first blank; without one the whole name stays.
        QTest::newRow("name without blank")
            << "$W" << content(1, 0, 4, 1, 4, QRect(0, 0, 4, 4), 0, {}, "[5]run") << "[5]run";
        QTest::newRow("every occurrence, unknown words untouched")
            << "$x1 $x1 $q $x $" << content(1, 0, 7, 1, 4, QRect(0, 0, 7, 4)) << "7 cells 7 cells $q $x $";
        // The $t that comes in with the name stays, and only the one from the template becomes 2.
        QTest::newRow("inserted text is not searched for earlier keywords")
            << "$w $t" << content(1, 0, 4, 1, 4, QRect(0, 0, 4, 4), 2, {}, "[4] step $t") << "[4] step $t 2";
        // The first dollar starts no keyword and is kept, $x2 becomes "1 to 7", and the last 2 is
        // plain text after it.
        QTest::newRow("dollar before a keyword")
            << "$$x22" << content(1, 0, 7, 1, 4, QRect(0, 0, 7, 4)) << "$1 to 72";
    }

    void expandsKeywords()
    {
        QFETCH(QString, pattern);
        QFETCH(InfoWidget::Content, content);
        QFETCH(QString, expected);
        QCOMPARE(InfoWidget::expand(pattern, content), expected);
    }

    void makeStringReadsWindowAndModel()
    {
        // Loads a separate window, because the depth, step and repeat set below would otherwise
        // leak into the shared one.
        auto w = loadWindow(100, 20, 50, {0.0f, 2.5f});
        QVERIFY(w);
        w->setWindowName(QStringLiteral("run.vtk"));
        ImageHandler* h = w->getImageHandler();
        QVERIFY(h->setDepth(4));
        h->setTimestep(1);

        InfoWidget box(w.get());
        // The text stays empty until makeString() is called; construction alone does not expand
        // the template.
        QVERIFY(box.getText().isEmpty());
        box.makeString();
        QCOMPARE(box.getText(), QStringLiteral(" run.vtk, X: 1 to 100, Y: 5 of 20, Z: 1 to 50, Time: 2.5s"));

        // A new template shows only after the window asks for it again.
        h->setInfoContent(QStringLiteral("$w $t $X1 $Y1"));
        QCOMPARE(box.getText(), QStringLiteral(" run.vtk, X: 1 to 100, Y: 5 of 20, Z: 1 to 50, Time: 2.5s"));
        box.makeString();
        QCOMPARE(box.getText(), QString("[%1] run.vtk 1 100 %2 flat").arg(w->getID()).arg(micro));

        // Extents count the repeated copies.
        h->setInfoContent(QStringLiteral("$x2 $y2"));
        h->setRepeat(2, true, false);
        box.makeString();
        // The visible region is asked from the handler instead of being assumed; adding 1 turns
        // its indices into the displayed cell numbers.
        const QRect region = h->getRegion(false);
        QCOMPARE(box.getText(), QString("%1 to %2 5 of 20").arg(region.left() + 1).arg(region.right() + 1));
        int extents[3];
        h->getRepeatedDimensions(extents);
        // Two copies of 100 cells make 200, and contentOf() must report the same extent as the
        // handler.
        QCOMPARE(extents[0], 200);
        QCOMPARE(InfoWidget::contentOf(h, QString()).extents[0], 200);
    }

    void fitsTextIntoTheBand_data()
    {
        QTest::addColumn<QSize>("band");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<bool>("logo");

        QTest::newRow("wide band") << QSize(300, 40) << 1.0 << false;
        QTest::newRow("wide band with logo") << QSize(300, 40) << 1.0 << true;
        QTest::newRow("narrow strip, export size") << QSize(160, 14) << 4.0 << false;
        QTest::newRow("tall band") << QSize(40, 300) << 1.0 << false;
        QTest::newRow("tall band with logo") << QSize(30, 260) << 2.0 << true;
    }

    void fitsTextIntoTheBand()
    {
        QFETCH(QSize, band);
        QFETCH(double, ratio);
        QFETCH(bool, logo);
        ImageHandler* h = window->getImageHandler();
        h->setIcon(logo);
        h->setExportRatio(ratio);
        InfoWidget box(window.get());
        const QImage image = grab(box, band);
        QCOMPARE(image.size(), band);

        // The same rule as in the expected areas: only a band wider than it is high counts as
        // wide, so a square is treated as tall.
        const bool wide = band.height() < band.width();
        const QRect area = InfoWidget::textArea(band, logo);
        // In a tall band the text runs along the height, so the sides are swapped: 40 x 300 is
        // fitted as 300 x 40.
        const QSizeF along = wide ? QSizeF(area.size()) : QSizeF(area.height(), area.width());
        QFont base = QApplication::font();
        base.setPointSizeF(base.pointSizeF() * ratio);
        const QFont fitted = InfoWidget::fitFont(base, longText, along);
        QVERIFY(fitted.pointSizeF() >= 1);
        QVERIFY(fitted.pointSizeF() < base.pointSizeF());
        // Measures with word wrap in the same rectangle, independently of fitFont(); a line that
        // cannot be wrapped or too many lines would make the result larger than the area.
        const QRectF measured = QFontMetricsF(fitted).boundingRect(QRectF(QPointF(0, 0), along),
                                                                    Qt::AlignLeft | Qt::TextWordWrap, longText);
        QVERIFY2(measured.width() <= along.width() && measured.height() <= along.height(),
                 qPrintable(QString("%1 x %2 in %3 x %4").arg(measured.width()).arg(measured.height())
                                .arg(along.width()).arg(along.height())));

        // Text cut at the band's edges would touch both long sides; centred text that fits
        // keeps clear of them. Along the band a full line may reach both ends.
        const QRect ink = inkBounds(image.copy(area), background());
        QVERIFY(ink.isValid());
        const QString where = QString("ink %1,%2 %3x%4 in %5x%6").arg(ink.x()).arg(ink.y()).arg(ink.width())
                                  .arg(ink.height()).arg(area.width()).arg(area.height());
        if (wide) {
            QVERIFY2(ink.top() > 0 && ink.bottom() < area.height() - 1, qPrintable(where));
            // The ink's longer side shows that the text really runs along the band; the other
            // branch checks the same for the turned text.
            QVERIFY(ink.width() > ink.height());
        } else {
            QVERIFY2(ink.left() > 0 && ink.right() < area.width() - 1, qPrintable(where));
            QVERIFY(ink.height() > ink.width());
        }
        // Beside a logo the painter is not clipped to the text area: nothing may spill out.
        if (logo) {
            // The logo's own pixels are left out, as they differ from the background by design.
            const QRect square = InfoWidget::logoArea(band);
            for (int y = 0; y < band.height(); ++y)
                for (int x = 0; x < band.width(); ++x)
                    if (!area.contains(x, y) && !square.contains(x, y))
                        QVERIFY2(image.pixel(x, y) == background(), qPrintable(QString("%1,%2").arg(x).arg(y)));
        }
    }

    void tinyBandsAndEmptyText_data()
    {
        QTest::addColumn<QSize>("band");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("logo");

        QTest::newRow("1 x 1") << QSize(1, 1) << longText << false;
        QTest::newRow("1 x 1 with logo") << QSize(1, 1) << longText << true;
        QTest::newRow("3 x 1") << QSize(3, 1) << longText << true;
        QTest::newRow("1 x 5") << QSize(1, 5) << longText << true;
        // The logo takes a strip as deep as the band's short side, here 20 of 20 pixels, so no
        // width remains for text.
        QTest::newRow("square with logo leaves no text area") << QSize(20, 20) << longText << true;
        QTest::newRow("empty template") << QSize(300, 40) << QString() << false;
        QTest::newRow("empty template with logo") << QSize(300, 40) << QString() << true;
        QTest::newRow("blank template, tiny band") << QSize(2, 2) << QStringLiteral("   ") << false;
    }

    void tinyBandsAndEmptyText()
    {
        QFETCH(QSize, band);
        QFETCH(QString, pattern);
        QFETCH(bool, logo);
        ImageHandler* h = window->getImageHandler();
        h->setIcon(logo);
        h->setInfoContent(pattern);
        InfoWidget box(window.get());
        const QImage image = grab(box, band);
        QCOMPARE(image.size(), band);
        QCOMPARE(box.getText(), pattern);
        // Only without a logo must the image be blank, since the logo is painted even when the
        // template is empty.
        if (pattern.trimmed().isEmpty() && !logo)
            QVERIFY(!inkBounds(image, background()).isValid());

        QFont base = QApplication::font();
        base.setPointSizeF(12);
        // Calls fitFont() with empty and negative areas too: the size must stay between 1 point
        // and the base, because Qt rejects point sizes of 0 or less.
        for (const QSizeF& area : {QSizeF(0, 0), QSizeF(1, 1), QSizeF(-5, 3), QSizeF(band)}) {
            const QFont fitted = InfoWidget::fitFont(base, pattern, area);
            QVERIFY2(fitted.pointSizeF() >= 1 && fitted.pointSizeF() <= 12,
                     qPrintable(QString::number(fitted.pointSizeF())));
        }
        // Nothing to shrink when there is nothing to show.
        QCOMPARE(InfoWidget::fitFont(base, QString(), QSizeF(400, 200)).pointSizeF(), 12.0);
    }

    void logoFollowsTheFlag_data()
    {
        QTest::addColumn<QSize>("band");
        QTest::addColumn<bool>("logo");
        QTest::addColumn<QRect>("square");
        QTest::addColumn<QRect>("textArea");

        // For a 40 pixel band the logo strip is 40 wide and starts at 300 - 40 = 260. A margin of
        // 2 on each side leaves a square of 36 at x = 262. logoArea() ignores the flag; textArea()
        // gives the strip back when the logo is off.
        QTest::newRow("wide, on") << QSize(300, 40) << true << QRect(262, 2, 36, 36) << QRect(0, 0, 260, 40);
        QTest::newRow("wide, off") << QSize(300, 40) << false << QRect(262, 2, 36, 36) << QRect(0, 0, 300, 40);
        QTest::newRow("tall, on") << QSize(40, 300) << true << QRect(2, 262, 36, 36) << QRect(0, 0, 40, 260);
        QTest::newRow("tall, off") << QSize(40, 300) << false << QRect(2, 262, 36, 36) << QRect(0, 0, 40, 300);
    }

    void logoFollowsTheFlag()
    {
        QFETCH(QSize, band);
        QFETCH(bool, logo);
        QFETCH(QRect, square);
        QFETCH(QRect, textArea);
        QCOMPARE(InfoWidget::logoArea(band), square);
        QCOMPARE(InfoWidget::textArea(band, logo), textArea);

        window->getImageHandler()->setIcon(logo);
        InfoWidget box(window.get());
        const QImage image = grab(box, band);
        int inside = 0;
        int outside = 0;
        // Sorts coloured pixels by whether they lie in the square. Black text on white is not
        // counted, so any hit outside means a misplaced logo.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (colourful(image.pixel(x, y)))
                    ++(square.contains(x, y) ? inside : outside);
        QCOMPARE(outside, 0);
        // At least half of the 36 x 36 square, more than 648 pixels, must be coloured, which
        // leaves room for pale or transparent parts of the logo.
        if (logo)
            QVERIFY2(inside > square.width() * square.height() / 2, qPrintable(QString::number(inside)));
        else
            QCOMPARE(inside, 0);
        // The text keeps out of the logo's band.
        const QRect ink = inkBounds(image.copy(textArea), background());
        QVERIFY(ink.isValid());
        if (logo) {
            // The two pixel margin between the text area, ending at 260, and the square, starting
            // at 262, must stay blank.
            const QRect gap = band.height() < band.width() ? QRect(260, 0, 2, 40) : QRect(0, 260, 40, 2);
            QVERIFY(!inkBounds(image.copy(gap), background()).isValid());
        }
    }

    void exportColoursWhileExporting()
    {
        ImageHandler::exportBgColor = 0x203040;
        ImageHandler::exportFgColor = 0xffffff;
        ImageHandler::exportColorTheme = true;
        InfoWidget box(window.get());
        const QImage image = grab(box, QSize(300, 40));
        // Switched back before the first check, because a failing QCOMPARE leaves the function at
        // once.
        ImageHandler::exportColorTheme = false;
        QCOMPARE(image.pixel(0, 0), qRgb(0x20, 0x30, 0x40));
        bool light = false;
        // The background has red 32 and blue 64, so a pixel with both above 200 can only come from
        // the light foreground. One is enough, and the loops stop there.
        for (int y = 0; y < image.height() && !light; ++y)
            for (int x = 0; x < image.width() && !light; ++x)
                light = qRed(image.pixel(x, y)) > 200 && qBlue(image.pixel(x, y)) > 200;
        QVERIFY(light);
    }
};

// Creates the QApplication that the widgets and fonts need, then runs the private slots as tests.
QTEST_MAIN(TestInfoWidget)
#include "tst_infowidget.moc"
