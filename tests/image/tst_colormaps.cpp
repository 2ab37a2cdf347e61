/*
 * Checks the numbered built-in colour maps against literal colours and stop positions, and checks
 * that copies of a map and single table lookups agree with the map they come from. A slot ending
 * in _data fills rows, and QtTest runs the slot of the same name once per row, which reads its row
 * through QFETCH. Maps come from builtIn or from source and are owned by the test that asked for
 * them. Apart from the table lookups they are sampled over the interval from 0 to 1, so a value
 * and its relative position are the same number.
 */
#include "customqwtlinearcolormap.h"
#include "testsupport.h"

#include <QtTest>

#include <climits>
#include <memory>

namespace {
const QwtInterval unit(0.0, 1.0);

// Gives the colour as "#rrggbb" when the pixel is opaque. Any other pixel becomes a text such as
// "alpha 0", which matches no expected colour, so transparency fails the comparison instead of
// being lost in name().
QString colourAt(const QwtColorMap& map, double p)
{
    const QRgb rgb = map.rgb(unit, p);
    return qAlpha(rgb) == 255 ? QColor(rgb).name() : QStringLiteral("alpha %1").arg(qAlpha(rgb));
}

// What a plot shows for p: indexed maps go through their colour table.
QRgb shown(const QwtColorMap& map, double p)
{
    // QVector::value returns 0 for an index outside the table, so a bad index shows up as a wrong
    // colour rather than as an assertion.
    if (map.format() == QwtColorMap::Indexed)
        return map.colorTable(unit).value(map.colorIndex(unit, p));
    return map.rgb(unit, p);
}

// The raw pointer from the factory is owned from here on, so the map is freed even when a failed
// QCOMPARE leaves the test early.
std::unique_ptr<CustomQwtLinearColorMap> builtIn(int number)
{
    return std::unique_ptr<CustomQwtLinearColorMap>(CustomQwtLinearColorMap::builtIn(number));
}

// Test rows carry this tag instead of a map, because a column holds copyable values and the maps
// are held by unique_ptr. source() turns the tag into a map.
enum Source
{
    Map1,
    Map6,
    Map9,
    Map94,
    IndexedMap,
    NamedMap,
    DefaultMap,
};

// Builds a new map on each call, so two tests never share one. A new enumerator needs a case here,
// since the callers dereference the result.
std::unique_ptr<CustomQwtLinearColorMap> source(Source which)
{
    switch (which)
    {
    case Map1:
        return builtIn(1);
    case Map6:
        return builtIn(6);
    case Map9:
        return builtIn(9);
    case Map94:
        return builtIn(94);
    case IndexedMap:
    {
        // Stops on table entries (51/255 = 0.2), where the table shows the stop's own colour.
        auto map = std::make_unique<CustomQwtLinearColorMap>(QColor("#102030"), QColor("#f0e0d0"),
                                                             QwtColorMap::Indexed);
        map->addColorStop(0.2, QColor("#800000"));
        // 0.6 is a table entry as well: 153/255 = 0.6.
        map->addColorStop(0.6, QColor("#00ff80"));
        return map;
    }
    case NamedMap:
    {
        auto map = builtIn(8);
        map->name = QStringLiteral("Phases");
        return map;
    }
    case DefaultMap:
        return std::make_unique<CustomQwtLinearColorMap>();
    }
    return nullptr;
}
} // namespace

// Lets Source travel through addColumn and QFETCH, which store values in the meta-type system. The
// macro has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Source)

class TestColorMaps : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    // Position i of a row belongs to colour i, so both lists must have the same length. Positions
    // at a stop check its colour, those between two stops check the blending: halfway from black
    // to white is 127.5 per channel, expected as 80 in hexadecimal.
    void builtInColours_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QList<double>>("positions");
        QTest::addColumn<QStringList>("colours");

        QTest::newRow("1") << 1 << QList<double>{0, 0.25, 0.5, 0.8, 1}
                           << QStringList{"#0000e6", "#7c1073", "#f82000", "#ffe62b", "#ffffcc"};
        QTest::newRow("2") << 2 << QList<double>{0, 0.5, 1} << QStringList{"#000000", "#808080", "#ffffff"};
        QTest::newRow("3") << 3 << QList<double>{0, 1} << QStringList{"#bfbfff", "#191980"};
        QTest::newRow("4") << 4 << QList<double>{0, 0.2, 0.4, 0.6, 1}
                           << QStringList{"#000000", "#800000", "#ff8000", "#ffff4b", "#ffffff"};
        QTest::newRow("5") << 5 << QList<double>{0, 0.2, 0.4, 0.6, 1}
                           << QStringList{"#00004c", "#0030d6", "#43ffb1", "#d3ff21", "#ff0000"};
        // A map with fixed colours: a stop's colour holds until the next stop, which is why 0.1
        // and 0.15 expect the same grey.
        QTest::newRow("6") << 6 << QList<double>{0, 0.05, 0.1, 0.15, 0.45, 0.5, 0.69, 0.95, 1}
                           << QStringList{"#000000", "#000000", "#4c4c4c", "#4c4c4c", "#00cce6",
                                          "#009900", "#00ff00", "#ff0000", "#ff0000"};
        QTest::newRow("7") << 7 << QList<double>{0, 0.33333, 0.66666, 1}
                           << QStringList{"#000000", "#ff8000", "#008000", "#00ff00"};
        // The pairs straddle the sharp steps. 0.4999999 lies just before the stop at 0.5, and
        // 0.5000001 lies just after the one at 0.50000001, so the colour must have changed
        // completely between them.
        QTest::newRow("8") << 8
                           << QList<double>{0, 0.4999999, 0.5000001, 0.6999999, 0.7000001, 0.8499999,
                                            0.8500001, 0.9499999, 0.9500001, 1}
                           << QStringList{"#000000", "#ff8000", "#006400", "#00ff00", "#480064",
                                          "#cc00ff", "#5c4000", "#ffbb00", "#ffffff", "#ffffff"};
        QTest::newRow("9") << 9
                           << QList<double>{0, 0.0864553, 0.0864554, 0.4495677, 0.4495678, 0.9145052,
                                            0.9145053, 1}
                           << QStringList{"#000059", "#0000ea", "#4f0069", "#fffab4", "#004100",
                                          "#8c7e8c", "#d24040", "#ff4040"};
        // 5e-9 is halfway to the stop at 1e-8, so the blue channel is half of e6: 230 / 2 = 115,
        // which is 73 in hexadecimal.
        QTest::newRow("10") << 10 << QList<double>{0, 5e-9, 1e-6, 0.5, 0.8, 1}
                            << QStringList{"#000000", "#000073", "#0000e6", "#f82000", "#ffe62b", "#ffffcc"};
        QTest::newRow("11") << 11 << QList<double>{0, 1} << QStringList{"#400040", "#ff00ff"};
        QTest::newRow("94") << 94 << QList<double>{0, 0.09, 0.17, 0.45, 0.72, 0.99, 1}
                            << QStringList{"#7f7f7f", "#0c0c0c", "#ff0000", "#003fff", "#bfff00",
                                           "#fd0900", "#ff0000"};
    }

    void builtInColours()
    {
        QFETCH(int, number);
        QFETCH(QList<double>, positions);
        QFETCH(QStringList, colours);
        const auto map = builtIn(number);
        QCOMPARE(map->format(), QwtColorMap::RGB);
        QCOMPARE(map->mode(), number == 6 ? QwtLinearColorMap::FixedColors : QwtLinearColorMap::ScaledColors);
        QVERIFY(map->name.isEmpty());
        for (int i = 0; i < positions.size(); ++i)
        {
            // Ten digits keep 0.4999999 and 0.5000001 apart in the failure text; the default of
            // six would print 0.5 for both.
            const QByteArray where = QByteArray::number(positions[i], 'g', 10);
            QVERIFY2(colourAt(*map, positions[i]) == colours[i],
                     where + ": " + colourAt(*map, positions[i]).toUtf8() + " instead of " + colours[i].toUtf8());
        }
    }

    // Qwt merges stops closer than 0.001 unless they arrive in ascending order.
    void stopsAHairApartSurvive_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<QList<double>>("stops");

        QTest::newRow("8") << 8
                           << QList<double>{0,    0.5,        0.50000001, 0.7,  0.70000001,
                                            0.85, 0.85000001, 0.95,       0.95000001, 1};
        QTest::newRow("9") << 9
                           << QList<double>{0,           0.086455331,  0.0864553311, 0.1882805,
                                            0.18828051,  0.268972142,  0.2689721421, 0.368876081,
                                            0.3688760811, 0.449567723, 0.4495677231, 0.551392891,
                                            0.5513928911, 0.632084534, 0.6320845341, 0.731988473,
                                            0.7319884731, 0.812680115, 0.8126801151, 0.914505283,
                                            0.9145052831, 1};
        QTest::newRow("10") << 10 << QList<double>{0, 1e-8, 0.5, 0.8, 1};
    }

    void stopsAHairApartSurvive()
    {
        QFETCH(int, number);
        QFETCH(QList<double>, stops);
        const auto map = builtIn(number);
        // The lists must agree in length as well as in value, so a stop that was merged away is
        // noticed.
        QCOMPARE(map->colorStops().toList(), stops);
    }

    void unknownNumbersGiveMap1_data()
    {
        QTest::addColumn<int>("number");
        // 0 and 12 border the range 1 to 11, 93 and 95 border 94, and the two limits of int show
        // that no arithmetic on the number leads to another map.
        for (int number : {0, 12, 50, 93, 95, 1000, -1, INT_MIN, INT_MAX})
            QTest::addRow("%d", number) << number;
    }

    void unknownNumbersGiveMap1()
    {
        QFETCH(int, number);
        const auto first = builtIn(1);
        const auto map = builtIn(number);
        QCOMPARE(map->colorStops(), first->colorStops());
        QCOMPARE(map->mode(), first->mode());
        for (int i = 0; i <= 1000; ++i)
            QCOMPARE(map->rgb(unit, i / 1000.0), first->rgb(unit, i / 1000.0));
    }

    void copyShowsTheSameColours_data()
    {
        QTest::addColumn<Source>("which");
        QTest::newRow("map 1") << Map1;
        QTest::newRow("map 6, bands") << Map6;
        QTest::newRow("map 9, sharp steps") << Map9;
        QTest::newRow("map 94, stop at the end") << Map94;
        QTest::newRow("indexed") << IndexedMap;
        QTest::newRow("named") << NamedMap;
        QTest::newRow("default") << DefaultMap;
    }

    void copyShowsTheSameColours()
    {
        QFETCH(Source, which);
        const auto original = source(which);
        const CustomQwtLinearColorMap copy(*original);
        // A second generation shows that a copy carries everything needed to be copied again.
        const CustomQwtLinearColorMap copyOfCopy(copy);

        for (const CustomQwtLinearColorMap* map : {&copy, &copyOfCopy})
        {
            QCOMPARE(map->format(), original->format());
            QCOMPARE(map->mode(), original->mode());
            QCOMPARE(map->name, original->name);
            QCOMPARE(map->color1(), original->color1());
            QCOMPARE(map->color2(), original->color2());
            QCOMPARE(map->colorStops(), original->colorStops());
            for (int i = 0; i <= 100; ++i)
            {
                const double p = i / 100.0;
                QCOMPARE(shown(*map, p), shown(*original, p));
                // For RGB maps this is the same call as above. For the indexed map the line above
                // went through the table, so here its direct blending is compared too.
                QCOMPARE(map->rgb(unit, p), original->rgb(unit, p));
            }
        }
    }

    // The renders take table entries one by one; they must be the entries of Qwt's own table.
    void tableColorIsTheTablesEntry_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::newRow("unit") << 0.0 << 1.0;
        QTest::newRow("negative, narrow") << -3.3 << -3.29;
        QTest::newRow("wide") << -1e7 << 2.5e9;
        QTest::newRow("invalid") << 1.0 << 0.0;
    }

    void tableColorIsTheTablesEntry()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        const QwtInterval range(low, high);
        for (Source which : {IndexedMap, Map9, DefaultMap})
        {
            const auto map = source(which);
            const QVector<QRgb> table = map->colorTable(range);
            // The loop runs one step past both ends of a table of 256 entries. Outside the table
            // value() gives 0, and tableColor must do the same.
            for (int i = -1; i <= 256; ++i)
                QCOMPARE(map->tableColor(range, i), table.value(i));
        }
    }

    void copyKeepsItsOwnName()
    {
        const auto original = source(NamedMap);
        CustomQwtLinearColorMap copy(*original);
        QCOMPARE(copy.name, QStringLiteral("Phases"));
        // The copy is changed after the names were seen to be equal, so the last check shows that
        // the original did not follow.
        copy.name = QStringLiteral("Mine");
        QCOMPARE(original->name, QStringLiteral("Phases"));
    }

    void constructorsChooseTheFormat()
    {
        const CustomQwtLinearColorMap plain;
        // The default colours are compared with those of Qwt's own default map rather than with
        // literals, so the test does not depend on which colours Qwt chooses.
        const QwtLinearColorMap library;
        QCOMPARE(plain.format(), QwtColorMap::RGB);
        QCOMPARE(plain.color1(), library.color1());
        QCOMPARE(plain.color2(), library.color2());
        QVERIFY(plain.name.isEmpty());

        const CustomQwtLinearColorMap rgb(QColor("#102030"), QColor("#405060"));
        QCOMPARE(rgb.format(), QwtColorMap::RGB);
        QCOMPARE(rgb.color1(), QColor("#102030"));
        QCOMPARE(rgb.color2(), QColor("#405060"));

        const CustomQwtLinearColorMap indexed(QColor("#102030"), QColor("#405060"), QwtColorMap::Indexed);
        QCOMPARE(indexed.format(), QwtColorMap::Indexed);
        QCOMPARE(indexed.color2(), QColor("#405060"));
    }
};

// The moc output is included below because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_MAIN(TestColorMaps)
#include "tst_colormaps.moc"
