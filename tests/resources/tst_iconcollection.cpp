// Checks the compiled icon resources against the names listed in resources/CMakeLists.txt.
#include "testsupport.h"

#include <QDir>
#include <QImage>
#include <QMap>
#include <QtTest>

namespace {

QStringList expectedNames()
{
    // The macro has to be supplied by the build as one comma-separated string. Sorting makes the
    // result comparable with the sorted directory listing.
    QStringList names = QString(KVKESTRAN_ICON_NAMES).split(',');
    names.sort();
    return names;
}

// The size rule comes from the naming convention, independently of the drawing table.
int expectedSize(const QString &name)
{
    if (name.startsWith("mouse_"))
        return 32;
    if (name == "small_x")
        return 10;
    if (name == "file_load" || name.startsWith("colorscale_16_"))
        return 16;
    // Takes the number after the last underscore. A name without one yields 0, which no loaded
    // image can match, so the size check fails.
    return name.section('_', -1).toInt();
}

// Counts strongly orange, nearly opaque pixels in the columns from x0 up to but not including x1,
// over the full height.
int orangeIn(const QImage &img, int x0, int x1)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = x0; x < x1; ++x) {
            const QColor c = img.pixelColor(x, y);
            n += c.alpha() > 200 && c.red() > 200 && c.blue() < 120 && c.green() > 60;
        }
    return n;
}

} // namespace

class IconsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }

    void resourceHoldsExactlyTheListedIcons()
    {
        QStringList found = QDir(":/").entryList({"*.png"}, QDir::Files);
        for (QString &f : found)
            f.chop(4);
        found.sort();
        // The fixed count catches an icon that vanished from both the list and the resources,
        // which the comparison below would accept.
        QCOMPARE(found.size(), 106);
        QCOMPARE(found, expectedNames());
    }

    void iconsHaveSizeTransparencyAndContent()
    {
        for (const QString &name : expectedNames()) {
            const QImage img(":/" + name + ".png");
            const int size = expectedSize(name);
            QVERIFY2(!img.isNull(), qPrintable(name));
            QVERIFY2(img.size() == QSize(size, size), qPrintable(name));
            QVERIFY2(img.hasAlphaChannel(), qPrintable(name));
            QVERIFY2(img.pixelColor(0, 0).alpha() == 0, qPrintable(name + ": corner not transparent"));
            int visible = 0;
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    visible += img.pixelColor(x, y).alpha() > 64;
            // At least 8 percent of the pixels must be visible: a 16x16 icon needs 21, since 2100
            // reaches 2048 and 2000 does not.
            QVERIFY2(visible * 100 >= size * size * 8, qPrintable(name + ": almost empty"));
        }
    }

    void iconsOfOneSizeAreAllDifferent()
    {
        QMap<int, QList<QPair<QString, QImage>>> bySize;
        for (const QString &name : expectedNames()) {
            const QImage img(":/" + name + ".png");
            // Each image is compared with the earlier ones of its width, so every pair is checked
            // once; the first of a width meets an empty list.
            for (const auto &other : bySize.value(img.width()))
                QVERIFY2(other.second != img, qPrintable(name + " duplicates " + other.first));
            bySize[img.width()].append({name, img});
        }
    }

    void mouseHighlightsTheNamedButton()
    {
        const QImage left(":/mouse_l.png"), right(":/mouse_r.png"), middle(":/mouse_m.png");
        QVERIFY(orangeIn(left, 0, 16) > 20 && orangeIn(left, 16, 32) == 0);
        QVERIFY(orangeIn(right, 16, 32) > 20 && orangeIn(right, 0, 16) == 0);
        // The middle button may colour only columns 14 to 17 of the 32.
        QVERIFY(orangeIn(middle, 0, 14) == 0 && orangeIn(middle, 18, 32) == 0);
        QVERIFY(orangeIn(middle, 14, 18) > 5);
    }
};

QTEST_GUILESS_MAIN(IconsTest)
#include "tst_iconcollection.moc"
