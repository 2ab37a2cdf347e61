/*
 * Checks the vector arithmetic of Point with small values that can be worked out by hand, from
 * construction through differences and products to length and scaling to unit length.
 */
#include "point.h"
#include "testsupport.h"

#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(Point)

namespace {
// Compares with a tolerance, since values such as 0.6 have no exact binary form; the flag is not
// compared.
bool same(const Point& p, double x, double y, double z)
{
    return std::fabs(p.x - x) < 1e-12 && std::fabs(p.y - y) < 1e-12 && std::fabs(p.z - z) < 1e-12;
}
} // namespace

class TestPoint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void construction()
    {
        const Point origin;
        QVERIFY(same(origin, 0, 0, 0));
        QVERIFY(!origin.flag);
        const Point p(1.5, -2, 3);
        QVERIFY(same(p, 1.5, -2, 3));
        QVERIFY(!p.flag);
    }

    void vectorOperations()
    {
        const Point a(1, 2, 3);
        QVERIFY(same(a.sub(a), 0, 0, 0));
        // The argument minus the object, not the other way round.
        QVERIFY(same(a.sub(Point(4, 4, 4)), 3, 2, 1));
        QCOMPARE(a.scalarProd(Point(4, -5, 6)), 12.0);
        QVERIFY(same(Point(1, 0, 0).kreuzProd(Point(0, 1, 0)), 0, 0, 1));
        QVERIFY(same(Point(0, 1, 0).kreuzProd(Point(1, 0, 0)), 0, 0, -1));
        // Worked out: 2*6-3*5 = -3, 3*4-1*6 = 6, 1*5-2*4 = -3.
        QVERIFY(same(a.kreuzProd(Point(4, 5, 6)), -3, 6, -3));
        QCOMPARE(Point(3, 0, 4).getBetrag(), 5.0);
    }

    void normiere()
    {
        // The length is 5, so scaling in place gives 3/5 and 4/5.
        Point p(3, 0, 4);
        p.normiere();
        QVERIFY(same(p, 0.6, 0, 0.8));
        QCOMPARE(p.getBetrag(), 1.0);
    }
};

QTEST_GUILESS_MAIN(TestPoint)
#include "tst_point.moc"
