/*
 * Checks that paintLineStrokes() draws the same pixels however many bands it is given. The tests
 * paint one list of random strokes on two equal images, with one band as the reference and with
 * several, and compare the results. Lines ending at the limits of int and an image that shares its
 * pixels with another are covered as well.
 */
#include "linestrokes.h"

#include <QImage>
#include <QtTest>

#include <climits>
#include <random>

namespace {
// A background that is not flat, so blending differences show.
QImage background(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba((x * 7) & 255, (y * 5) & 255, (x + y) & 255, 255));
    return image;
}

// Short segments as isolines make them, long ones across many bands, some outside the image.
QVector<LineStrokes> strokes(int width, int height, int count, unsigned seed)
{
    std::mt19937 random(seed);
    // Ends may lie up to 20 pixels outside on each side. A step of 0 in both directions is
    // possible, so lines without length occur too.
    std::uniform_int_distribution<int> x(-20, width + 20), y(-20, height + 20), step(-3, 3), kind(0, 9);
    QVector<LineStrokes> all;
    for (double w : {1.0, 0.4, 2.0, 2.5, 7.0}) {
        // The second pass adds a pen 0.4 times as wide, 2.8 for 7.0, in another colour. Strokes
        // overlap, so a band that painted them in another order would show different pixels.
        for (int pass = 0; pass < 2; ++pass) {
            LineStrokes s;
            s.pen = QPen(QColor::fromRgb(QRgb(random() & 0xffffff)));
            s.pen.setWidthF(pass == 0 ? w : 0.4 * w);
            s.pen.setCapStyle(Qt::RoundCap);
            for (int i = 0; i < count; ++i) {
                const int x0 = x(random), y0 = y(random);
                // One line in ten on average is long.
                if (kind(random) == 0)
                    s.lines.append(QLine(x0, y0, x(random), y(random)));
                else
                    s.lines.append(QLine(x0, y0, x0 + step(random), y0 + step(random)));
            }
            all.append(s);
        }
    }
    return all;
}
} // namespace

class TestLineStrokes : public QObject
{
    Q_OBJECT
private slots:
    // Painting in bands must give the very pixels of one painter over the whole image.
    void bandsMatchOnePainter_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("format");
        // The value 0 leaves the number of bands to paintLineStrokes().
        QTest::addColumn<int>("bands");
        QTest::newRow("two bands") << 200 << 150 << int(QImage::Format_ARGB32) << 2;
        QTest::newRow("seven uneven bands") << 211 << 157 << int(QImage::Format_ARGB32) << 7;
        QTest::newRow("opaque, as renders are") << 120 << 97 << int(QImage::Format_RGB32) << 3;
        QTest::newRow("a band per few rows") << 120 << 97 << int(QImage::Format_RGB32) << 40;
        // Nine bands for five rows, so some bands have no row of their own.
        QTest::newRow("more bands than rows") << 64 << 5 << int(QImage::Format_ARGB32) << 9;
        QTest::newRow("premultiplied, one painter") << 180 << 130 << int(QImage::Format_ARGB32_Premultiplied) << 5;
        QTest::newRow("chosen from the cores") << 512 << 512 << int(QImage::Format_ARGB32) << 0;
    }
    void bandsMatchOnePainter()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, format);
        QFETCH(int, bands);
        for (unsigned seed : {1u, 2u, 3u}) {
            // The count is per stroke and strokes() makes ten of them, so 6000 means 60000 lines.
            const QVector<LineStrokes> s = strokes(width, height, bands == 0 ? 6000 : 400, seed);
            QImage one = background(width, height, QImage::Format(format));
            // A deep copy, so the two paintings start alike and share no pixels.
            QImage banded = one.copy();
            paintLineStrokes(&one, s, 1);
            paintLineStrokes(&banded, s, bands);
            // Two untouched images would be equal as well, so the reference must differ from its
            // background.
            QVERIFY2(one != background(width, height, QImage::Format(format)), "nothing was drawn");
            QCOMPARE(banded, one);
        }
    }

    // Ends at the limits of int neither overflow a band's reach nor change what is drawn.
    void farEndsMatchOnePainter_data()
    {
        QTest::addColumn<QLine>("far");
        // Widening this line by half its pen's width would leave the range of int.
        QTest::newRow("far above") << QLine(10, INT_MIN, 12, INT_MIN);
        QTest::newRow("far below") << QLine(10, INT_MAX, 12, INT_MAX);
        QTest::newRow("from the image to far above") << QLine(40, 60, 40, INT_MIN);
        // The height of this line, 4294967295, does not fit an int either.
        QTest::newRow("from far above to far below") << QLine(70, INT_MIN, 70, INT_MAX);
        QTest::newRow("far left and right") << QLine(INT_MIN, 30, INT_MAX, 90);
    }
    void farEndsMatchOnePainter()
    {
        QFETCH(QLine, far);
        QVector<LineStrokes> s = strokes(120, 120, 400, 5);
        // Placed in the middle of every stroke, so ordinary lines are painted before and after it
        // with each pen.
        for (LineStrokes& stroke : s)
            stroke.lines.insert(stroke.lines.size() / 2, far);
        QImage one = background(120, 120, QImage::Format_RGB32);
        QImage banded = one.copy();
        paintLineStrokes(&one, s, 1);
        paintLineStrokes(&banded, s, 4);
        QCOMPARE(banded, one);
    }

    // Bands write into the image they were given, not into a copy of it.
    void sharedImageIsDetached()
    {
        QImage image = background(300, 300, QImage::Format_ARGB32);
        // Shares its pixels with image until one of them is written to.
        const QImage kept = image;
        paintLineStrokes(&image, strokes(300, 300, 5000, 4), 4);
        // Fails if the bands painted into a detached copy; the next check fails if they wrote
        // through to the shared pixels.
        QVERIFY(image != kept);
        QCOMPARE(kept, background(300, 300, QImage::Format_ARGB32));
    }
};

QTEST_MAIN(TestLineStrokes)
#include "tst_linestrokes.moc"
