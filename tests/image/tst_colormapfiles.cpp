/*
 * Checks how colour maps are written to and read from XML and JSON files, down to the exact bytes,
 * the colours that come back and the wording of the messages. Writing tests build a map in memory,
 * export its stops and inspect the file; reading tests write hand-made content, import it and
 * compare a one-line text of the resulting map, or a "title|text" pair for a refusal. A message
 * sink must exist before the import or export whose messages it collects. The tests share one
 * temporary directory, and table rows reuse file names there, so each writes its file before
 * relying on it.
 */
#include "customqwtlinearcolormap.h"
#include "filemanager.h"
#include "filesizelimit.h"
#include "fixtures.h"
#include "regularfile.h"
#include "testsupport.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

#include <memory>

namespace {

// The expected wording is spelled out here instead of being taken from the readers, so a changed
// message makes the tests fail until both places agree.
const QString badCodeTitle = QStringLiteral("Invalid color code");
const QString badCodeText = QStringLiteral(
    "The color map cannot be loaded because at least one color code is not a proper floating point value.");
const QString formatTitle = QStringLiteral("Invalid file format");
const QString noMapText = QStringLiteral("The color map cannot be loaded because the file doesn't contain a color map.");
const QString notClosedText =
    QStringLiteral("The color map cannot be loaded because the contained color map isn't closed properly.");
const QString spaceTitle = QStringLiteral("Invalid color space");
const QString spaceText = QStringLiteral("The color map cannot be loaded because it is not in RGB color space.");

// "fixed|scaled name: position colour, ..." with each stop's own colour.
QString describe(const CustomQwtLinearColorMap& map)
{
    // With the interval 0 to 1 a stop's position is also the value looked up, so the result is
    // that stop's own colour and not a blend of neighbours.
    QStringList stops;
    for (double x : map.colorStops()) {
        const QRgb rgb = map.rgb(QwtInterval(0.0, 1.0), x);
        stops << QStringLiteral("%1 %2").arg(QString::number(x, 'g', 6), QColor(rgb).name());
        // QColor(rgb) drops the alpha and name() prints only #rrggbb, so a translucent colour
        // would look like an opaque one without this suffix.
        if (qAlpha(rgb) != 255)
            stops.last() += QStringLiteral(" alpha %1").arg(qAlpha(rgb));
    }
    // The three-argument arg() replaces all places in one pass, so a percent sign followed by a
    // digit in a map's name is not taken for a placeholder.
    return QStringLiteral("%1 %2: %3")
        .arg(map.mode() == QwtLinearColorMap::FixedColors ? "fixed" : "scaled", map.name, stops.join(", "));
}

// The constructor sets the stops at 0 and 1, so callers only add what lies between. Without the
// fixed flag the map keeps the Qwt default, scaled colours.
std::unique_ptr<CustomQwtLinearColorMap> blueToRed(bool fixed)
{
    auto map = std::make_unique<CustomQwtLinearColorMap>(QColor(0, 0, 255), QColor(255, 0, 0));
    map->name = QStringLiteral("a");
    if (fixed)
        map->setMode(QwtLinearColorMap::FixedColors);
    return map;
}

// Everything between header and closing tag comes in through points, including a Fixed element.
// Passing another head gives a second name, another colour space or a damaged header while the
// rest stays well formed.
QByteArray xmlMap(const QByteArray& points, const QByteArray& head = "<ColorMap name=\"m\" space=\"RGB\">")
{
    return "<ColorMaps>\n" + head + "\n" + points + "</ColorMap>\n</ColorMaps>\n";
}

// The values are text, not numbers, so rows can pass input that is no number at all, such as
// "zero", "1,5" or an empty string.
QByteArray point(const char* x, const char* r, const char* g, const char* b)
{
    return QByteArray("<Point x=\"") + x + "\" o=\"1\" r=\"" + r + "\" g=\"" + g + "\" b=\"" + b + "\"/>\n";
}

} // namespace

// Qt Test runs the private slots in order of declaration and calls the slot with the suffix _data
// first to fill the table for the slot of the same name. Plain private members are not run as
// tests.
class TestColorMapFiles : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object and removes its content when destroyed. Files stay between
    // tests, so a name used by one test is still there for the next.
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }

    // Reads with the reader the name asks for; the message, if any, is returned in title/text.
    std::unique_ptr<CustomQwtLinearColorMap> read(const QString& file, QList<TestMessageSink::Message>& messages)
    {
        // Has to be constructed before the import, or the messages of the reader would not land in
        // it.
        TestMessageSink sink;
        const std::optional<ColorMapStops> stops =
            file.endsWith(".json") ? FileManager::importJSONColorMap(file) : FileManager::importXMLColorMap(file);
        // Replaces what the caller's list held, so a list used twice shows only the last read.
        messages = sink.messages;
        // A refused file leaves the optional empty and becomes a null pointer here; otherwise the
        // caller owns the new map.
        return std::unique_ptr<CustomQwtLinearColorMap>(stops ? CustomQwtLinearColorMap::fromStops(*stops) : nullptr);
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        // A failure in initTestCase makes Qt Test skip all the test functions, so none of them
        // runs without a usable directory.
        QVERIFY(dir.isValid());
    }

    void writesXml_data()
    {
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<double>("middle"); // a third stop at this position, none when negative
        QTest::addColumn<QByteArray>("expected");
        const QByteArray head = "<ColorMaps>\n<ColorMap name=\"a\" space=\"RGB\">\n";
        const QByteArray tail = "</ColorMap>\n</ColorMaps>\n";
        const QByteArray first = "<Point x=\"0\" o=\"1\" r=\"0\" g=\"0\" b=\"1\"/>\n";
        const QByteArray last = "<Point x=\"1\" o=\"1\" r=\"1\" g=\"0\" b=\"0\"/>\n";
        QTest::newRow("scaled") << false << -1.0 << head + first + last + tail;
        QTest::newRow("fixed") << true << -1.0 << head + "<Fixed value=\"true\"/>\n" + first + last + tail;
        // The green channel is 128 / 255 = 0.50196078..., which six significant digits round to
        // 0.501961.
        QTest::newRow("0.33") << false << 0.33
                              << head + first + "<Point x=\"0.33\" o=\"1\" r=\"1\" g=\"0.501961\" b=\"0\"/>\n" + last
                                     + tail;
        // Six-digit general notation switches to an exponent for a position this small, so the
        // file holds 1e-05 and not 0.00001.
        QTest::newRow("1e-05") << false << 0.00001
                               << head + first + "<Point x=\"1e-05\" o=\"1\" r=\"1\" g=\"0.501961\" b=\"0\"/>\n"
                                      + last + tail;
    }

    void writesXml()
    {
        QFETCH(bool, fixed);
        QFETCH(double, middle);
        QFETCH(QByteArray, expected);
        auto map = blueToRed(fixed);
        // A negative middle stands for no third stop, so position 0 itself remains usable.
        if (middle >= 0)
            map->addColorStop(middle, QColor(255, 128, 0));
        // Taken before the export and compared again at the end, to show that writing leaves the
        // map's mode, name and stops alone.
        const QString before = describe(*map);
        const QString file = path("write.xml");
        TestMessageSink sink;
        FileManager::exportXMLColorMap(file, map->toStops());
        QVERIFY(sink.messages.isEmpty());
        // Opened without the Text flag, so line ends are compared as the bytes they are.
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), expected);
        QCOMPARE(describe(*map), before);
    }

    void writesJson()
    {
        auto map = blueToRed(true);
        map->name = QStringLiteral("Blau–Rot");
        map->addColorStop(0.25, QColor(255, 128, 0));
        const QString file = path("write.json");
        TestMessageSink sink;
        FileManager::exportJSONColorMap(file, map->toStops());
        QVERIFY(sink.messages.isEmpty());
        QFile written(file);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QByteArray bytes = written.readAll();
        // The layout is checked on the raw bytes because parsing discards it: indentation, line
        // breaks and the final newline can't be seen in the parsed document.
        QVERIFY(bytes.endsWith("}\n]\n"));
        QVERIFY(bytes.contains("\n    {\n        \"ColorSpace\": \"RGB\",\n"));
        const QJsonArray top = QJsonDocument::fromJson(bytes).array();
        QCOMPARE(top.size(), 1);
        const QJsonObject object = top.at(0).toObject();
        // keys() returns the names sorted, so this proves the exact set of entries, not their
        // order in the file.
        QCOMPARE(object.keys(), QStringList({"ColorSpace", "Fixed", "Name", "NanColor", "RGBPoints"}));
        QCOMPARE(object.value("ColorSpace").toString(), QStringLiteral("RGB"));
        QCOMPARE(object.value("Fixed"), QJsonValue(true));
        QCOMPARE(object.value("Name").toString(), map->name);
        QCOMPARE(object.value("NanColor").toArray(), QJsonArray({0, 0, 0}));
        const QJsonArray points = object.value("RGBPoints").toArray();
        // Each stop takes four numbers: position, red, green, blue. The middle stop is 0.25, 1,
        // 128 / 255, 0, so three stops make twelve numbers.
        const QList<double> expected{0, 0, 0, 1, 0.25, 1, 128 / 255.0, 0, 1, 1, 0, 0};
        // Must hold before the loop, which uses the same index for both lists. The comparison of
        // doubles there has a relative tolerance, so zeros have to match exactly.
        QCOMPARE(points.size(), expected.size());
        for (int i = 0; i < points.size(); ++i)
            QCOMPARE(points.at(i).toDouble(), expected.at(i));
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("fixed");
        // XML stores 127 / 255 as 0.498039. Times 255 that is 126.99995, which is cut to 126, or
        // 7e. JSON keeps enough digits to return 127, or 7f. By contrast 128 is stored as
        // 0.501961, gives 128.00006 and survives both ways.
        QTest::addColumn<QString>("channel127");
        QTest::newRow("xml scaled") << "trip.xml" << false << "#7e7e7e";
        QTest::newRow("xml fixed") << "trip.xml" << true << "#7e7e7e";
        QTest::newRow("json scaled") << "trip.json" << false << "#7f7f7f";
        QTest::newRow("json fixed") << "trip.json" << true << "#7f7f7f";
    }

    // Channels that survive the six digits come back unchanged; 127 only through JSON.
    void roundTrip()
    {
        QFETCH(QString, file);
        QFETCH(bool, fixed);
        QFETCH(QString, channel127);
        auto map = blueToRed(fixed);
        map->name = QStringLiteral("round trip");
        // Comes before the added stops because in Qwt setting the colour interval starts a new
        // list with only the two ends.
        map->setColorInterval(QColor(255, 128, 0), QColor(0, 255, 128));
        map->addColorStop(0.5, QColor(127, 127, 127));
        map->addColorStop(0.75, QColor(128, 0, 255));
        const QString target = path(file);
        TestMessageSink sink;
        if (file.endsWith(".json"))
            FileManager::exportJSONColorMap(target, map->toStops());
        else
            FileManager::exportXMLColorMap(target, map->toStops());
        QList<TestMessageSink::Message> messages;
        auto back = read(target, messages);
        QVERIFY(messages.isEmpty());
        QVERIFY(back);
        QCOMPARE(describe(*back), QStringLiteral("%1 round trip: 0 #ff8000, 0.5 %2, 0.75 #8000ff, 1 #00ff80")
                                      .arg(fixed ? "fixed" : "scaled", channel127));
    }

    void nonAsciiName_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        const QString name = QStringLiteral("Blau–Rot");
        // The XML way returns the UTF-8 bytes of the name as one Latin-1 character each. The dash
        // takes three bytes, so the eight characters come back as ten.
        QTest::newRow("xml") << "name.xml" << QString::fromLatin1(name.toUtf8());
        QTest::newRow("json") << "name.json" << name;
    }

    void nonAsciiName()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        auto map = blueToRed(false);
        map->name = QStringLiteral("Blau–Rot");
        if (file.endsWith(".json"))
            FileManager::exportJSONColorMap(path(file), map->toStops());
        else
            FileManager::exportXMLColorMap(path(file), map->toStops());
        QList<TestMessageSink::Message> messages;
        auto back = read(path(file), messages);
        QVERIFY(back);
        QCOMPARE(back->name, expected);
    }

    void readsXml_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected"); // the map, or "title|text" of the warning
        // Positions are sorted and stretched to 0 to 1: with a range of -1 to 1, position 0
        // becomes (0 + 1) / 2 = 0.5.
        QTest::newRow("any range and order")
            << xmlMap(point("1", "1", "0", "0") + point("-1", "0", "0", "1") + point("0", "0", "1", "0"))
            << "scaled m: 0 #0000ff, 0.5 #00ff00, 1 #ff0000";
        // Both points lie at 2, so the range has no width to divide by. The later point's colour
        // fills both ends.
        QTest::newRow("one position") << xmlMap(point("2", "1", "0", "0") + point("2", "0", "1", "0"))
                                      << "scaled m: 0 #00ff00, 1 #00ff00";
        QTest::newRow("last at max wins")
            << xmlMap(point("0", "0", "0", "0") + point("1", "1", "0", "0") + point("1", "0", "1", "0"))
            << "scaled m: 0 #000000, 1 #00ff00";
        // The value of Fixed is matched without regard to case and blanks around numbers are
        // accepted. Red 0.498039 is cut to 126 (7e), green 0.501961 gives 128 (80), and position
        // 10 becomes 1.
        QTest::newRow("fixed, spaces, truncated channels")
            << xmlMap("<Fixed value=\"TRUE\"/>\n" + point(" 0 ", "0.498039", "0.501961", "1 ")
                      + point("10", "1", "1", "1"))
            << "fixed m: 0 #7e80ff, 1 #ffffff";
        QTest::newRow("fixed false") << xmlMap("<Fixed value=\"false\"/>\n" + point("0", "0", "0", "0")
                                               + point("1", "1", "1", "1"))
                                     << "scaled m: 0 #000000, 1 #ffffff";
        // A properly closed map without points is no error; it is read as black at both ends.
        QTest::newRow("no points") << xmlMap("") << "scaled m: 0 #000000, 1 #000000";
        // Here and in the next two rows a channel has no valid 0 to 255 value. The stop keeps its
        // position and comes out black, without a warning.
        QTest::newRow("channel out of range")
            << xmlMap(point("0", "2", "0", "0") + point("1", "1", "1", "1")) << "scaled m: 0 #000000, 1 #ffffff";
        QTest::newRow("channel not finite")
            << xmlMap(point("0", "nan", "inf", "0") + point("1", "1", "1", "1")) << "scaled m: 0 #000000, 1 #ffffff";
        QTest::newRow("channel beyond int")
            << xmlMap(point("0", "1e300", "0", "0") + point("1", "1", "1", "1")) << "scaled m: 0 #000000, 1 #ffffff";
        // The points of both maps end up in one, under the name of the first: red at 0 is from m,
        // blue at 1 from n.
        QTest::newRow("two maps")
            << xmlMap(point("0", "1", "0", "0")) + xmlMap(point("1", "0", "0", "1"), "<ColorMap name=\"n\" space=\"RGB\">")
            << "scaled m: 0 #ff0000, 1 #0000ff";
        // The name ends at the first quote after it starts, so only x is left, and the colour
        // space is still recognised.
        QTest::newRow("quote in name") << xmlMap(point("0", "0", "0", "0"), "<ColorMap name=\"x\"y\" space=\"RGB\">")
                                       << "scaled x: 0 #000000, 1 #000000";
        QTest::newRow("empty name") << xmlMap(point("0", "0", "0", "0"), "<ColorMap name=\"\" space=\"RGB\">")
                                    << "scaled : 0 #000000, 1 #000000";
        QTest::newRow("empty file") << QByteArray() << formatTitle + "|" + noMapText;
        QTest::newRow("not the format") << QByteArray("{\"Name\": \"m\"}\n") << formatTitle + "|" + noMapText;
        QTest::newRow("other space") << xmlMap(point("0", "0", "0", "0"), "<ColorMap name=\"m\" space=\"HSV\">")
                                     << spaceTitle + "|" + spaceText;
        // The space is RGB here, yet the map is refused: an attribute following it is enough to
        // fail the check.
        QTest::newRow("attribute after space")
            << xmlMap(point("0", "0", "0", "0"), "<ColorMap name=\"m\" space=\"RGB\" creator=\"x\">")
            << spaceTitle + "|" + spaceText;
        // The closing tag is missing too, but the warning is about the colour space, which fixes
        // the order of the two checks.
        QTest::newRow("space before name check")
            << QByteArray("<ColorMaps>\n<ColorMap name=\"m\" space=\"Lab\">\n") << spaceTitle + "|" + spaceText;
        // The cut falls inside the second point. The expected message is the one for an unclosed
        // map, not the one for a bad colour code.
        QTest::newRow("truncated") << QByteArray("<ColorMaps>\n<ColorMap name=\"m\" space=\"RGB\">\n")
                                          + point("0", "0", "0", "0") + "<Point x=\"1\" o=\"1\" r=\"1"
                                   << formatTitle + "|" + notClosedText;
        QTest::newRow("bad x") << xmlMap(point("zero", "0", "0", "0")) << badCodeTitle + "|" + badCodeText;
        QTest::newRow("bad blue") << xmlMap(point("0", "0", "0", "1,5")) << badCodeTitle + "|" + badCodeText;
        QTest::newRow("empty green") << xmlMap(point("0", "0", "", "0")) << badCodeTitle + "|" + badCodeText;
        QTest::newRow("missing red") << xmlMap("<Point x=\"0\" o=\"1\" g=\"0\" b=\"0\"/>\n")
                                     << badCodeTitle + "|" + badCodeText;
        // The attributes are found by name, not by place, and a single point gives its colour to
        // both ends.
        QTest::newRow("x not first") << xmlMap("<Point o=\"1\" x=\"0\" r=\"0\" g=\"0\" b=\"0\"/>\n")
                                     << "scaled m: 0 #000000, 1 #000000";
    }

    void readsXml()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const QString file = path("read.xml");
        QVERIFY(Fixtures::writeFile(file, content));
        QList<TestMessageSink::Message> messages;
        auto map = read(file, messages);
        checkResult(map.get(), messages, expected);
    }

    // The content is compressed though the name ends in .xml, so the XML import must unpack it and
    // give the same map as plain text.
    void readsGzipXml()
    {
        const QString file = path("packed.xml");
        QVERIFY(Fixtures::writeFile(file, Fixtures::gzip(xmlMap(point("0", "1", "0", "0") + point("1", "0", "0", "1")))));
        QList<TestMessageSink::Message> messages;
        auto map = read(file, messages);
        checkResult(map.get(), messages, "scaled m: 0 #ff0000, 1 #0000ff");
    }

    void readsJson_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("expected");
        // One message serves for a missing, empty or mistyped RGBPoints entry as well as for
        // content that is no array of maps or no valid JSON.
        const QString missing = QStringLiteral("Invalid JSON Color Map|RGBPoints entry not found.");
        // The range is -4 to 4, so the last group's position 0 becomes (0 + 4) / 8 = 0.5 and moves
        // between the other two.
        QTest::newRow("valid")
            << QByteArray("[{\"Name\": \"j\", \"Fixed\": true, \"RGBPoints\": [4, 1, 0, 0, -4, 0, 0, 1, 0, 0, 1, 0]}]")
            << "fixed j: 0 #0000ff, 0.5 #00ff00, 1 #ff0000";
        QTest::newRow("several maps, first used")
            << QByteArray("[{\"Name\": \"j\", \"RGBPoints\": [0, 1, 1, 1, 1, 0, 0, 0]},"
                          " {\"Name\": \"k\", \"RGBPoints\": [0, 0, 0, 1, 1, 0, 0, 1]}]")
            << "scaled j: 0 #ffffff, 1 #000000";
        // Neither entry is converted: the text "true" does not count as the boolean, and the
        // number 3 leaves the name empty, hence the blank before the colon.
        QTest::newRow("fixed as text, name not text")
            << QByteArray("[{\"Name\": 3, \"Fixed\": \"true\", \"RGBPoints\": [0, 0, 0, 0, 1, 1, 1, 1]}]")
            << "scaled : 0 #000000, 1 #ffffff";
        // Six numbers are not a multiple of four, so the second stop is incomplete and the whole
        // map is refused.
        QTest::newRow("six numbers") << QByteArray("[{\"RGBPoints\": [0, 0, 0, 0, 1, 1]}]")
                                     << badCodeTitle + "|" + badCodeText;
        // Eight elements would be two stops, but the quoted "1" is text and is not turned into a
        // number.
        QTest::newRow("text element") << QByteArray("[{\"RGBPoints\": [0, 0, 0, 0, 1, \"1\", 1, 1]}]")
                                      << badCodeTitle + "|" + badCodeText;
        QTest::newRow("points missing") << QByteArray("[{\"Name\": \"j\"}]") << missing;
        QTest::newRow("points empty") << QByteArray("[{\"RGBPoints\": []}]") << missing;
        QTest::newRow("points not an array") << QByteArray("[{\"RGBPoints\": 5}]") << missing;
        QTest::newRow("top level object") << QByteArray("{\"RGBPoints\": [0, 0, 0, 0, 1, 1, 1, 1]}") << missing;
        QTest::newRow("empty array") << QByteArray("[]") << missing;
        QTest::newRow("empty file") << QByteArray() << missing;
        QTest::newRow("truncated") << QByteArray("[{\"RGBPoints\": [0, 0, 0, 0, 1, 1") << missing;
        QTest::newRow("not json") << xmlMap(point("0", "0", "0", "0")) << missing;
    }

    void readsJson()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, expected);
        const QString file = path("read.json");
        QVERIFY(Fixtures::writeFile(file, content));
        QList<TestMessageSink::Message> messages;
        auto map = read(file, messages);
        checkResult(map.get(), messages, expected);
    }

    void missingFile_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("expected");
        // The XML reader reports an absent file just as it reports an empty one, while the JSON
        // reader has a message of its own for a failed open.
        QTest::newRow("xml") << "absent.xml" << formatTitle + "|" + noMapText;
        QTest::newRow("json") << "absent.json" << "Invalid file|File could not be opened.";
    }

    void missingFile()
    {
        QFETCH(QString, file);
        QFETCH(QString, expected);
        QList<TestMessageSink::Message> messages;
        auto map = read(path(file), messages);
        checkResult(map.get(), messages, expected);
    }

    // A preset that grows past the bound while it is read is refused as one found larger at the check
    // is, not read cut.
    void jsonGrownPastTheBound()
    {
        const QString file = path("grown.json");
        QVERIFY(Fixtures::writeFile(file, "[{\"Name\": \"j\", \"RGBPoints\": [0, 0, 0, 0, 1, 1, 1, 1]}]"));
        bool grown = false;
        // Called during the read, it makes the file grow once, after reading has begun. Blanks
        // after the closing bracket are valid JSON, so only the size can cause the refusal. A
        // failed or partial append leaves grown false, which the check below catches.
        RegularFile::pieceRead = [&] {
            if (grown)
                return;
            QFile out(file);
            const QByteArray blanks(int(RegularFile::textLimit), ' ');
            grown = out.open(QIODevice::Append) && out.write(blanks) == blanks.size();
        };
        // The hook is global and refers to locals of this function. The guard clears it on every
        // way out, including the early return of a failed check, so no later read calls into a
        // dead frame.
        auto restore = qScopeGuard([] { RegularFile::pieceRead = nullptr; });
        QList<TestMessageSink::Message> messages;
        auto map = read(file, messages);
        QVERIFY(grown);
        checkResult(map.get(), messages, "Invalid file|\"" + file + "\" is larger than 16 MiB.");
    }

    void writeFailure()
    {
        auto map = blueToRed(false);
        // The parent folders don't exist, so opening the target fails with ENOENT, the reason both
        // messages must quote.
        const QString xml = path("no/such/folder/map.xml");
        TestMessageSink sink;
        FileManager::exportXMLColorMap(xml, map->toStops());
        sink.deliverPosted(); // the shared write-failure box goes through the event loop
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].kind, MessageSink::Critical);
        QCOMPARE(sink.messages[0].title, QStringLiteral("Write failed"));
        // Both forms say why, and name the file once.
        const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
        QVERIFY(sink.messages[0].text.startsWith("Writing to the file " + xml + " failed"));
        QVERIFY2(sink.messages[0].text.contains("completed.\n" + missing + "\n"), qPrintable(sink.messages[0].text));
        QCOMPARE(sink.messages[0].text.count(xml), 1);

        // Empties the list so that the count below covers the JSON export alone. Its box is
        // expected without running the event loop.
        sink.messages.clear();
        FileManager::exportJSONColorMap(path("no/such/folder/map.json"), map->toStops());
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].kind, MessageSink::Warning);
        QCOMPARE(sink.messages[0].title, QStringLiteral("File Write Error"));
        QCOMPARE(sink.messages[0].text, "File cannot be written.\n" + missing);
    }

    // A map that cannot be written whole leaves the earlier file as it was.
    void writeBeyondTheFileSizeLimitKeepsTheFile_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("xml") << false;
        QTest::newRow("json") << true;
    }

    void writeBeyondTheFileSizeLimitKeepsTheFile()
    {
        QFETCH(bool, json);
        auto map = blueToRed(false);
        const QString file = path(json ? "limited.json" : "limited.xml");
        // Written before the limit applies, so there is an earlier file whose content can be
        // compared.
        QVERIFY(Fixtures::writeFile(file, "earlier"));
        TestMessageSink sink;
        {
            // The inner block ends the limit object's life right after the export, before messages
            // are delivered and the file is read back.
            FileSizeLimit full(16);
            if (!full.active)
                QSKIP("no file size limit");
            if (json)
                FileManager::exportJSONColorMap(file, map->toStops());
            else
                FileManager::exportXMLColorMap(file, map->toStops());
        }
        sink.deliverPosted();
        QFile kept(file);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("earlier"));
        const QString name = QFileInfo(file).fileName();
        // The pattern matches any name that starts with the target's, hidden files included, so a
        // temporary file left beside it with such a name would show up.
        QCOMPARE(QDir(dir.path()).entryList({name + "*"}, QDir::Files | QDir::Hidden), QStringList{name});
        QCOMPARE(sink.messages.size(), 1);
        // The reason comes from the system's text for EFBIG, so the comparison follows the wording
        // of the platform.
        const QString tooLarge = QString::fromLocal8Bit(std::strerror(EFBIG));
        if (json) {
            QCOMPARE(sink.messages[0].title, QStringLiteral("File Write Error"));
            QCOMPARE(sink.messages[0].text, "File cannot be written.\n" + tooLarge);
        } else {
            QCOMPARE(sink.messages[0].title, QStringLiteral("Write failed"));
            QVERIFY2(sink.messages[0].text.contains("completed.\n" + tooLarge + "\n"), qPrintable(sink.messages[0].text));
            QCOMPARE(sink.messages[0].text.count(file), 1);
        }
    }

private:
    // Decides by the first bar in expected: without one a map and no messages must be there, with
    // one no map and a single warning. "Invalid file|File could not be opened." splits into title
    // and text. A failed check returns only from this helper, so callers use it as their last
    // statement.
    static void checkResult(CustomQwtLinearColorMap* map, const QList<TestMessageSink::Message>& messages,
                            const QString& expected)
    {
        const int bar = expected.indexOf('|');
        if (bar < 0) {
            QCOMPARE(messages.size(), 0);
            QVERIFY(map);
            QCOMPARE(describe(*map), expected);
            return;
        }
        QVERIFY(!map);
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, MessageSink::Warning);
        QCOMPARE(messages[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(messages[0].title, expected.left(bar));
        QCOMPARE(messages[0].text, expected.mid(bar + 1));
    }
};

// The Q_OBJECT class is defined in a source file, not a header, so its generated meta-object code
// has to be included after the class.
QTEST_MAIN(TestColorMapFiles)
#include "tst_colormapfiles.moc"
