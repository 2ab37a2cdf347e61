// Colour-map files read into and written from plain stops.

#include "colormapstops.h"
#include "filemanager.h"
#include "fixtures.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// "fixed|scaled name: position colour, ..." in the order of the stops.
QString describe(const ColorMapStops& map)
{
    QStringList stops;
    // An invalid QColor would print its name as #000000, so it gets its own word and cannot pass
    // for black. Six significant digits hide rounding in the rescaled positions.
    for (const ColorStop& stop : map.stops)
        stops << QStringLiteral("%1 %2").arg(QString::number(stop.position, 'g', 6),
                                             stop.colour.isValid() ? stop.colour.name() : QStringLiteral("invalid"));
    return QStringLiteral("%1 %2: %3").arg(map.fixed ? "fixed" : "scaled", map.name, stops.join(", "));
}

// The extra elements land inside ColorMap ahead of the points, the place where writesXml expects
// Fixed as well.
QByteArray xmlMap(const QByteArray& points, const QByteArray& extra = {})
{
    return "<ColorMaps>\n<ColorMap name=\"m\" space=\"RGB\">\n" + extra + points + "</ColorMap>\n</ColorMaps>\n";
}

// Takes text rather than numbers so that a row can hand over a malformed value such as "zero", or
// a decimal with exactly the digits given.
QByteArray point(const char* x, const char* r, const char* g, const char* b)
{
    return QByteArray("<Point x=\"") + x + "\" o=\"1\" r=\"" + r + "\" g=\"" + g + "\" b=\"" + b + "\"/>\n";
}

// The dash in the name is outside Latin-1, so a wrong encoding shows. Positions already run from 0
// to 1 and rescaling leaves them alone; channel 128 gives a fraction, 128/255, that has to survive
// rounding in the file.
ColorMapStops sampleMap(bool fixed)
{
    ColorMapStops map;
    map.name = QStringLiteral("Blau–Rot");
    map.fixed = fixed;
    map.stops = {{0.0, QColor(0, 0, 255)}, {0.25, QColor(255, 128, 0)}, {0.5, QColor(0, 255, 0)},
                 {1.0, QColor(255, 0, 0)}};
    return map;
}

} // namespace

class TestColorMapStops : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests, which stay apart by using different file names; the directory goes away
    // with the test object.
    QTemporaryDir dir;

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
    }

    void reads_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected"); // the stops, or the title of the warning
        // Positions run from 0 to 10 here: 8 becomes 0.8 and 2 becomes 0.2. The inner two keep
        // file order, although 0.8 then stands before 0.2.
        QTest::newRow("xml: ends first and last, inner stops in file order")
            << "a.xml"
            << xmlMap(point("10", "1", "0", "0") + point("8", "0", "1", "0") + point("0", "0", "0", "1")
                      + point("2", "1", "1", "0"))
            << "scaled m: 0 #0000ff, 0.8 #00ff00, 0.2 #ffff00, 1 #ff0000";
        // Channels are cut, not rounded: 0.498039 * 255 is 126.99995 and gives 126 (7e), while
        // 0.501961 * 255 is just above 128 and gives 128 (80).
        QTest::newRow("xml: fixed, truncated channels")
            << "b.xml" << xmlMap(point("0", "0.498039", "0.501961", "1") + point("1", "1", "1", "1"),
                                 "<Fixed value=\"true\"/>\n")
            << "fixed m: 0 #7e80ff, 1 #ffffff";
        QTest::newRow("xml: no points") << "c.xml" << xmlMap("") << "scaled m: 0 #000000, 1 #000000";
        // A channel of 2 is no parse error: no warning is expected, and the stop stays in the map
        // with an invalid colour.
        QTest::newRow("xml: channel out of range")
            << "d.xml" << xmlMap(point("0", "2", "0", "0") + point("1", "1", "1", "1"))
            << "scaled m: 0 invalid, 1 #ffffff";
        QTest::newRow("xml: bad code") << "e.xml" << xmlMap(point("zero", "0", "0", "0"))
                                       << "Invalid color code";
        // Groups of four hold position, red, green, blue. The range -4 to 4 maps to 0 to 1, so -4
        // becomes 0, 0 becomes 0.5 and 4 becomes 1, and the stops are expected in that order.
        QTest::newRow("json") << "f.json"
                              << QByteArray("[{\"Name\": \"j\", \"Fixed\": true, "
                                            "\"RGBPoints\": [4, 1, 0, 0, -4, 0, 0, 1, 0, 0, 1, 0]}]")
                              << "fixed j: 0 #0000ff, 0.5 #00ff00, 1 #ff0000";
        QTest::newRow("json: points missing") << "g.json" << QByteArray("[{\"Name\": \"j\"}]")
                                              << "Invalid JSON Color Map";
    }

    void reads()
    {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const QString path = dir.filePath(file);
        QVERIFY(Fixtures::writeFile(path, content));
        // Has to exist before the import so that it can collect the messages raised there.
        TestMessageSink sink;
        const std::optional<ColorMapStops> map =
            file.endsWith(".json") ? FileManager::importJSONColorMap(path) : FileManager::importXMLColorMap(path);
        // A description has a colon after the map name and the warning titles in the table have
        // none, so the colon tells which outcome the row expects.
        if (!expected.contains(':')) {
            QVERIFY(!map);
            QCOMPARE(sink.messages.size(), 1);
            QCOMPARE(sink.messages[0].title, expected);
            return;
        }
        QVERIFY(sink.messages.isEmpty());
        QVERIFY(map);
        QCOMPARE(describe(*map), expected);
    }

    void writesXml()
    {
        const QString path = dir.filePath("write.xml");
        TestMessageSink sink;
        FileManager::exportXMLColorMap(path, sampleMap(true));
        QVERIFY(sink.messages.isEmpty());
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(written.readAll()),
                 QStringLiteral("<ColorMaps>\n<ColorMap name=\"Blau–Rot\" space=\"RGB\">\n<Fixed value=\"true\"/>\n"
                                "<Point x=\"0\" o=\"1\" r=\"0\" g=\"0\" b=\"1\"/>\n"
                                "<Point x=\"0.25\" o=\"1\" r=\"1\" g=\"0.501961\" b=\"0\"/>\n"
                                "<Point x=\"0.5\" o=\"1\" r=\"0\" g=\"1\" b=\"0\"/>\n"
                                "<Point x=\"1\" o=\"1\" r=\"1\" g=\"0\" b=\"0\"/>\n"
                                "</ColorMap>\n</ColorMaps>\n"));
    }

    void writesJson()
    {
        const QString path = dir.filePath("write.json");
        TestMessageSink sink;
        FileManager::exportJSONColorMap(path, sampleMap(false));
        QVERIFY(sink.messages.isEmpty());
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QJsonObject object = QJsonDocument::fromJson(written.readAll()).array().at(0).toObject();
        QCOMPARE(object.value("Name").toString(), QStringLiteral("Blau–Rot"));
        // Compared as a QJsonValue because toBool() would also give false for a missing key.
        QCOMPARE(object.value("Fixed"), QJsonValue(false));
        const QJsonArray points = object.value("RGBPoints").toArray();
        const QList<double> expected{0, 0, 0, 1, 0.25, 1, 128 / 255.0, 0, 0.5, 0, 1, 0, 1, 1, 0, 0};
        QCOMPARE(points.size(), expected.size());
        // The size check above keeps expected.at(i) in range. QCOMPARE on doubles allows a small
        // relative error, which 128/255 may need after the trip through text.
        for (int i = 0; i < points.size(); ++i)
            QCOMPARE(points.at(i).toDouble(), expected.at(i));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("xml") << "trip.xml";
        QTest::newRow("json") << "trip.json";
    }

    void roundTrip()
    {
        QFETCH(QString, file);
        const QString path = dir.filePath(file);
        const ColorMapStops map = sampleMap(true);
        const bool json = file.endsWith(".json");
        if (json)
            FileManager::exportJSONColorMap(path, map);
        else
            FileManager::exportXMLColorMap(path, map);
        const std::optional<ColorMapStops> back =
            json ? FileManager::importJSONColorMap(path) : FileManager::importXMLColorMap(path);
        QVERIFY(back);
        // The XML form carries the name in UTF-8 and reads it back as Latin-1, as it always has.
        QCOMPARE(back->name, json ? map.name : QString::fromLatin1(map.name.toUtf8()));
        // Drops everything up to the first colon, so just the stops are compared. The XML form
        // holds 128/255 as 0.501961, which reads back as 128 even though channels are truncated.
        QCOMPARE(describe(*back).section(':', 1), describe(map).section(':', 1));
        QCOMPARE(back->fixed, true);
    }
};

QTEST_MAIN(TestColorMapStops)
#include "tst_colormapstops.moc"
