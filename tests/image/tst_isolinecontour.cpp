#include "isolinecontour.h"
#include "parallelslices.h"
#include "testsupport.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <random>

Q_DECLARE_METATYPE(IsolineGrid)

namespace {
using Lists = QList<QList<float>>;
constexpr double missing = std::numeric_limits<float>::quiet_NaN();

// The points go row by row from (hStart, vStart).
IsolineGrid grid(int hStart, int hEnd, int vStart, int vEnd, const std::vector<double>& points)
{
    IsolineGrid g;
    g.hStart = hStart;
    g.hEnd = hEnd;
    g.vStart = vStart;
    g.vEnd = vEnd;
    g.values = points;
    return g;
}

// One cell at (2, 5) with the corners P1 = (2, 5), P2 = (3, 5), P3 = (3, 6), P4 = (2, 6).
IsolineGrid cell(double p1, double p2, double p3, double p4)
{
    return grid(2, 3, 5, 6, {p1, p2, p4, p3});
}

IsolineGrid tiled(IsolineGrid g, int repeatH, int repeatV, bool mirrorH, bool mirrorV, int w, int h)
{
    g.repeatH = repeatH;
    g.repeatV = repeatV;
    g.mirrorH = mirrorH;
    g.mirrorV = mirrorV;
    g.planeW = w;
    g.planeH = h;
    return g;
}

QString show(const Lists& lists)
{
    QStringList out;
    for (const QList<float>& list : lists) {
        QStringList numbers;
        for (float f : list)
            numbers << QString::number(double(f), 'g', 7);
        out << "{" + numbers.join(", ") + "}";
    }
    return "{" + out.join(", ") + "}";
}

bool near(const Lists& a, const Lists& b)
{
    if (a.size() != b.size())
        return false;
    for (int k = 0; k < a.size(); ++k) {
        if (a[k].size() != b[k].size())
            return false;
        for (int i = 0; i < a[k].size(); ++i)
            if (!(std::fabs(a[k][i] - b[k][i]) <= 1e-5f))
                return false;
    }
    return true;
}
} // namespace

class TestIsolineContour : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void segments_data()
    {
        QTest::addColumn<QList<float>>("values");
        QTest::addColumn<IsolineGrid>("grid");
        QTest::addColumn<Lists>("expected");

        // Corners 0, 1, 1, 0: the 0.5 line runs through the centre along x = 2.5, output x' = 3, y' = y - 0.5.
        const IsolineGrid half = cell(0, 1, 1, 0);
        const QList<float> halfLine = {3, 5, 3, 4.5f, 3, 5, 3, 5.5f};

        QTest::newRow("values sorted, centre on the line")
            << QList<float>{0.5f, 0.2f} << half
            << Lists{{2.7f, 4.5f, 2.7f, 4.7f, 2.7f, 5.3f, 2.7f, 5.5f, 2.7f, 5.3f, 2.7f, 4.7f}, halfLine};
        QTest::newRow("value below the plane beside one within")
            << QList<float>{0.5f, -1} << half << Lists{{}, halfLine};
        QTest::newRow("values on both sides of the plane") << QList<float>{2, -1} << half << Lists{{}, {}};
        QTest::newRow("every value below the plane") << QList<float>{-0.5f, -1} << half << Lists{};
        QTest::newRow("every value above the plane") << QList<float>{1.5f} << half << Lists{};
        // P1 on the value: the line starts at that corner and bends at the P4-C side.
        QTest::newRow("corner on the line") << QList<float>{0.5f} << cell(0.5, 1, 1, 0)
                                            << Lists{{2.9f, 5.1f, 3, 5.5f, 2.5f, 4.5f, 2.9f, 5.1f}};
        // P1 on the value, C below, P2 above: from P1 to the crossing on C-P2, then across (P2, C, P3).
        QTest::newRow("corner on the value, centre below") << QList<float>{0.5f} << cell(0.5, 1, 0, 0)
                                                           << Lists{{2.5f, 4.5f, 3.1f, 4.9f, 3.5f, 5, 3.1f, 4.9f}};
        // P1 and P2 on the value, C below: the side from P2 to P1 alone.
        QTest::newRow("side on the value, centre below")
            << QList<float>{0.5f} << cell(0.5, 0.5, 0, 0) << Lists{{3.5f, 4.5f, 2.5f, 4.5f}};
        // P1, C and P2 on the value: triangle (P1, C, P2) yields its side from P2 to P1.
        QTest::newRow("three vertices on the value")
            << QList<float>{0.5f} << cell(0.5, 0.5, 1, 0)
            << Lists{{3.5f, 4.5f, 2.5f, 4.5f, 3.5f, 4.5f, 3, 5, 3, 5, 3, 5.5f, 3, 5, 2.5f, 4.5f}};
        // The cell at h = 1 has a NaN corner; only the cell at h = 0 contributes.
        QTest::newRow("NaN corner") << QList<float>{0.5f} << grid(0, 2, 0, 1, {0, 1, 0, 0, 1, missing})
                                    << Lists{{1, 0, 1, -0.5f, 1, 0, 1, 0.5f}};
        QTest::newRow("only NaN corners")
            << QList<float>{0.5f} << grid(0, 1, 0, 1, {missing, missing, missing, missing}) << Lists{};
        // Tile 0 mirrored: x' = 4 - 2.5 - 0.5; tile 1 shifted: x' = 2.5 + 0.5 + 4.
        QTest::newRow("horizontal mirror, two tiles")
            << QList<float>{0.5f} << tiled(half, 2, 1, true, false, 4, 9)
            << Lists{{1, 5, 1, 4.5f, 7, 5, 7, 4.5f, 1, 5, 1, 5.5f, 7, 5, 7, 5.5f}};
        // The ends on grid row 0 land at H - 1.5 in the mirrored tile and at H - 0.5 in the next (H = 6).
        QTest::newRow("vertical mirror, two tiles")
            << QList<float>{0.5f} << tiled(grid(2, 3, 0, 1, {0, 1, 0, 1}), 1, 2, false, true, 9, 6)
            << Lists{{3, 4, 3, 4.5f, 3, 6, 3, 5.5f, 3, 4, 3, 3.5f, 3, 6, 3, 6.5f}};
        QTest::newRow("tiles in both axes, horizontal outer")
            << QList<float>{0.5f} << tiled(half, 2, 2, false, false, 4, 6)
            << Lists{{3, 5, 3, 4.5f, 3, 11, 3, 10.5f, 7, 5, 7, 4.5f, 7, 11, 7, 10.5f, //
                      3, 5, 3, 5.5f, 3, 11, 3, 11.5f, 7, 5, 7, 5.5f, 7, 11, 7, 11.5f}};
        QTest::newRow("no tile") << QList<float>{0.5f} << tiled(half, 0, 1, false, false, 4, 6) << Lists{{}};
        QTest::newRow("horizontal range reversed") << QList<float>{0.5f} << grid(3, 2, 5, 6, {0, 1, 1, 0})
                                                   << Lists{};
        QTest::newRow("vertical range reversed") << QList<float>{0.5f} << grid(2, 3, 6, 5, {0, 1, 1, 0})
                                                 << Lists{};
        QTest::newRow("too few points") << QList<float>{0.5f} << grid(2, 3, 5, 6, {0, 1, 1}) << Lists{};

        // Rows and columns examine the points from the start up to one before the end.
        QTest::newRow("row") << QList<float>{1} << grid(0, 2, 4, 4, {0, 2, 2}) << Lists{{1, -1, 1, 0}};
        QTest::newRow("row, sorted, within a step")
            << QList<float>{0.5f, 0.2f} << grid(0, 2, 4, 4, {0, 1, 1})
            << Lists{{0.7f, -1, 0.7f, 0}, {1, -1, 1, 0}};
        QTest::newRow("row ignores its last point") << QList<float>{1} << grid(0, 2, 4, 4, {0, 0, 2}) << Lists{{}};
        // Level with the first point: crossed at the point itself, then again from the next step.
        QTest::newRow("row starting on the value")
            << QList<float>{0} << grid(3, 5, 0, 0, {0, 2, 2}) << Lists{{3.5f, -1, 3.5f, 0, 3.5f, -1, 3.5f, 0}};
        QTest::newRow("single point") << QList<float>{1} << grid(3, 3, 4, 4, {0}) << Lists{};
        QTest::newRow("column") << QList<float>{1} << grid(7, 7, 3, 5, {0, 2, 2}) << Lists{{0, 3, 1, 3}};
        QTest::newRow("column with a NaN point")
            << QList<float>{1} << grid(7, 7, 3, 6, {missing, 2, 0, 0}) << Lists{{0, 4, 1, 4}};
    }

    void segments()
    {
        QFETCH(QList<float>, values);
        QFETCH(IsolineGrid, grid);
        QFETCH(Lists, expected);
        const Lists actual = IsolineContour::compute(values, grid);
        QVERIFY2(near(actual, expected), qPrintable("got " + show(actual) + ", expected " + show(expected)));
    }

    // On a linear field every triangle is cut exactly, so the segments must lie on the straight isoline and add
    // up to its length inside the area; a swapped axis, a wrong row stride or a lost cell breaks either. The rows
    // are long enough for the lines to lie at different places along them.
    void linearFieldGivesTheStraightLine()
    {
        const double a = 0.37, b = 0.61;
        const int hStart = 3, hEnd = 150, vStart = 2, vEnd = 7;
        std::vector<double> points;
        for (int v = vStart; v <= vEnd; ++v)
            for (int h = hStart; h <= hEnd; ++h)
                points.push_back(a * h + b * v);
        const QList<float> values = {40.7f, 3.1f, 25.9f, 2.2f};
        const QList<float> sorted = {2.2f, 3.1f, 25.9f, 40.7f};
        const Lists lists = IsolineContour::compute(values, grid(hStart, hEnd, vStart, vEnd, points));
        QCOMPARE(lists.size(), 4);
        QVERIFY(lists[0].isEmpty()); // below the smallest value 0.37 * 3 + 0.61 * 2 of the area
        for (int k = 1; k < 4; ++k) {
            const double c = sorted[k];
            QVERIFY(!lists[k].isEmpty());
            QCOMPARE(lists[k].size() % 4, 0);
            double length = 0;
            for (int i = 0; i < lists[k].size(); i += 4) {
                for (int end = 0; end < 4; end += 2) {
                    const double x = lists[k][i + end] - 0.5, y = lists[k][i + end + 1] + 0.5;
                    QVERIFY2(std::fabs(a * x + b * y - c) < 1e-4, qPrintable(QString("value %1 at (%2, %3)")
                                                                                 .arg(c)
                                                                                 .arg(x)
                                                                                 .arg(y)));
                    QVERIFY(x >= hStart - 1e-4 && x <= hEnd + 1e-4 && y >= vStart - 1e-4 && y <= vEnd + 1e-4);
                }
                length += std::hypot(lists[k][i + 2] - lists[k][i], lists[k][i + 3] - lists[k][i + 1]);
            }
            // x runs where the line's y stays inside [vStart, vEnd].
            const double xFrom = std::max<double>(hStart, (c - b * vEnd) / a);
            const double xTo = std::min<double>(hEnd, (c - b * vStart) / a);
            const double expected = (xTo - xFrom) * std::hypot(1.0, a / b);
            QVERIFY2(std::fabs(length - expected) < 1e-3,
                     qPrintable(QString("value %1: length %2, expected %3").arg(c).arg(length).arg(expected)));
        }
    }

    // Large planes are searched in bands of rows and written a run of values per thread: the segments
    // are bit for bit those of one thread, in the same order.
    void sameSegmentsOnAnyNumberOfThreads_data()
    {
        QTest::addColumn<IsolineGrid>("grid");
        std::mt19937 random(3);
        std::uniform_real_distribution<double> unit(-1, 1);
        std::vector<double> smooth, rough;
        for (int v = 0; v < 384; ++v) {
            for (int h = 0; h < 512; ++h) {
                smooth.push_back(std::sin(h * 0.031) * std::cos(v * 0.017) + 0.2 * std::sin((h - v) * 0.011));
                // Terraces in steps of a sixteenth meet the values exactly; some noise, holes and infinities.
                const int pick = int(random() % 211);
                rough.push_back(pick == 0 ? missing
                                : pick == 1 ? std::numeric_limits<double>::infinity()
                                            : std::round(smooth.back() * 16) / 16 + (pick % 7 ? 0.0 : 0.1 * unit(random)));
            }
        }
        QTest::newRow("smooth") << grid(3, 514, 5, 388, smooth);
        QTest::newRow("rough") << grid(0, 511, 0, 383, rough);
        QTest::newRow("rough, mirrored tiles") << tiled(grid(0, 511, 0, 383, rough), 2, 2, true, false, 512, 384);
    }

    void sameSegmentsOnAnyNumberOfThreads()
    {
        QFETCH(IsolineGrid, grid);
        QList<float> values;
        for (int k = 0; k < 13; ++k)
            values.append(-1.f + 0.25f * float(k % 9) + (k > 8 ? 0.1f : 0.f));
        values.append(std::numeric_limits<float>::quiet_NaN());
        setParallelSlicesLimit(1);
        const Lists one = IsolineContour::compute(values, grid);
        Lists several[2];
        setParallelSlicesLimit(3);
        several[0] = IsolineContour::compute(values, grid);
        setParallelSlicesLimit(8);
        several[1] = IsolineContour::compute(values, grid);
        setParallelSlicesLimit(0);
        qint64 floats = 0;
        for (const QList<float>& list : one)
            floats += list.size();
        QVERIFY(floats > 100000);
        // Segment ends are never NaN, so equal floats are the same floats but for the sign of zero, which no
        // order of work changes.
        for (const Lists& other : several) {
            QCOMPARE(other.size(), one.size());
            for (int k = 0; k < one.size(); ++k)
                QVERIFY2(other[k] == one[k], qPrintable(QString("value %1").arg(k)));
        }
    }
};

QTEST_MAIN(TestIsolineContour)
#include "tst_isolinecontour.moc"
