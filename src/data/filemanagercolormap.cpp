/*
 * Colour maps are converted here between the program's stops and two text forms, XML and JSON.
 * Both writers turn each stop into a FileStop, lay out the whole text in memory and hand it to
 * FileWriter::save in one call. Both readers refuse input above one size bound, collect the points
 * as FileStops and let buildMap rescale them, so the two forms share one rule for positions and
 * colours. The XML is searched line by line with plain text matching instead of a parser, so which
 * tags and attributes share a line matters. A reader that meets a bad point warns and returns
 * nothing, never a partial map.
 */
#include "filemanager.h"
#include "filereader.h"
#include "filewriter.h"
#include "messagebox.h"
#include "regularfile.h"

#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVector>

#include <cmath>
#include <memory>
#include <optional>

namespace {

// One point as a file gives it: x in the file's own scale and the channels nominally 0 to 1.
// Nothing is clamped here; colourOf judges the channels and buildMap the positions.
struct FileStop
{
    double x;
    double r;
    double g;
    double b;
};

const QString invalidCodeTitle = QStringLiteral("Invalid color code");
const QString invalidCodeText = QStringLiteral(
    "The color map cannot be loaded because at least one color code is not a proper floating point value.");

// Channels as the files hold them: fractions of 255.
FileStop fileStopOf(const ColorStop& stop)
{
    return {stop.position, stop.colour.red() / 255.0, stop.colour.green() / 255.0, stop.colour.blue() / 255.0};
}

QColor colourOf(const FileStop& stop)
{
    // Truncation, not rounding: that is how the files have always been read. A channel
    // outside 0..255 is rejected and leaves the invalid colour, which draws opaque black.
    // A channel that is not a finite number, or too large for an int, is out of range as well.
    auto channel = [](double value) {
        // A channel of 0.5 gives 127.5 and so 127. The bound is tested before the cast because
        // converting a double that an int cannot hold is undefined.
        const double scaled = 255 * value;
        return std::isfinite(scaled) && std::fabs(scaled) < 1e6 ? int(scaled) : -1;
    };
    return QColor::fromRgb(channel(stop.r), channel(stop.g), channel(stop.b), 255);
}

// File positions of any range and order are mapped linearly onto 0..1.
ColorMapStops buildMap(const QVector<FileStop>& stops, bool fixed, const QString& name)
{
    ColorMapStops map;
    map.name = name;
    map.fixed = fixed;
    double min = 0;
    double max = 0;
    if (!stops.isEmpty()) {
        // Starting from the first position instead of 0 keeps a range such as 10 to 20 from being
        // stretched down to 0.
        min = max = stops.first().x;
        for (const FileStop& stop : stops) {
            min = qMin(min, stop.x);
            max = qMax(max, stop.x);
        }
    }
    QColor start(0, 0, 0);
    QColor end(0, 0, 0);
    for (const FileStop& stop : stops) {
        // Exact comparison works because min and max are copies of positions in the list. Where
        // several stops share an end position, the last one in the file gives its colour.
        if (stop.x == min)
            start = colourOf(stop);
        if (stop.x == max)
            end = colourOf(stop);
    }
    // The map begins at exactly 0 and ends at exactly 1, whatever the file held. Without any stops
    // both ends stay black.
    map.stops.append({0.0, start});
    for (const FileStop& stop : stops) {
        // Positions 10, 15 and 20 become 0, 0.5 and 1. If all stops share one position, none gets
        // past this test, so the division by max - min never sees zero.
        if (stop.x != min && stop.x != max)
            map.stops.append({(stop.x - min) / (max - min), colourOf(stop)});
    }
    map.stops.append({1.0, end});
    return map;
}

QString number(double value)
{
    return QString::asprintf("%g", value);
}

// The text between the first and the second double quote; empty without a second one.
QString firstQuoted(const QString& line)
{
    const int open = line.indexOf(QLatin1Char('"'));
    if (open < 0)
        return QString();
    const int close = line.indexOf(QLatin1Char('"'), open + 1);
    if (close < 0)
        return QString();
    return line.mid(open + 1, close - open - 1);
}

// The value of the attribute starting at from (after its opening quote); from moves past
// the closing quote. False when the attribute is not there.
bool attributeText(const QString& line, const QString& start, int& from, QString& text)
{
    const int at = line.indexOf(start, from);
    if (at < 0)
        return false;
    const int begin = at + start.size();
    int close = line.indexOf(QLatin1Char('"'), begin);
    // An unclosed value runs to the end of the line. from then lies past the end, so a search for
    // a further attribute fails.
    if (close < 0)
        close = line.size();
    text = line.mid(begin, close - begin);
    from = close + 1;
    return true;
}

// pointAt is where the point's tag starts in the line. Each search goes on from where the last one
// ended, so x, r, g and b must come in this order; others between them, such as the o that the
// writer adds, are skipped. stop is changed only on success.
bool parsePoint(const QString& line, int pointAt, FileStop& stop)
{
    static const QString pointStart = QStringLiteral("<Point x=\"");
    int from = pointAt;
    QString texts[4];
    if (!attributeText(line, pointStart, from, texts[0])
        || !attributeText(line, QStringLiteral("r=\""), from, texts[1])
        || !attributeText(line, QStringLiteral("g=\""), from, texts[2])
        || !attributeText(line, QStringLiteral("b=\""), from, texts[3]))
        return false;
    double values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = texts[i].toDouble(&ok); // C locale, surrounding white space allowed
        if (!ok)
            return false;
    }
    stop = {values[0], values[1], values[2], values[3]};
    return true;
}

} // namespace

void FileManager::exportXMLColorMap(const QString& path, const ColorMapStops& map)
{
    QString text = QStringLiteral("<ColorMaps>\n");
    text += QStringLiteral("<ColorMap name=\"") + map.name + QStringLiteral("\" space=\"RGB\">\n");
    if (map.fixed)
        text += QStringLiteral("<Fixed value=\"true\"/>\n");
    for (const ColorStop& colorStop : map.stops) {
        const FileStop stop = fileStopOf(colorStop);
        text += QStringLiteral("<Point x=\"%1\" o=\"1\" r=\"%2\" g=\"%3\" b=\"%4\"/>\n")
                    .arg(number(stop.x), number(stop.r), number(stop.g), number(stop.b));
    }
    text += QStringLiteral("</ColorMap>\n</ColorMaps>\n");

    FileWriter::Failure failure;
    if (!FileWriter::save(path, text.toUtf8(), failure))
        FileWriter::fileWriteError(path, failure.cause);
}

void FileManager::exportJSONColorMap(const QString& path, const ColorMapStops& map)
{
    QJsonArray points;
    for (const ColorStop& colorStop : map.stops) {
        const FileStop stop = fileStopOf(colorStop);
        // The array is flat, four numbers to a stop: pure red at 0.5 adds 0.5, 1, 0, 0. The reader
        // relies on this stride.
        points.append(stop.x);
        points.append(stop.r);
        points.append(stop.g);
        points.append(stop.b);
    }
    QJsonObject object;
    object.insert(QStringLiteral("ColorSpace"), QStringLiteral("RGB"));
    object.insert(QStringLiteral("Fixed"), map.fixed);
    object.insert(QStringLiteral("Name"), map.name);
    object.insert(QStringLiteral("NanColor"), QJsonArray{0, 0, 0});
    object.insert(QStringLiteral("RGBPoints"), points);
    // The object is wrapped in an array because the reader takes the first element of a top-level
    // array.
    const QByteArray bytes = QJsonDocument(QJsonArray{object}).toJson(QJsonDocument::Indented);

    FileWriter::Failure failure;
    if (!FileWriter::save(path, bytes, failure))
        KVMessagebox::warning(QStringLiteral("File Write Error"),
                              QStringLiteral("File cannot be written.\n") + failure.cause);
}

std::optional<ColorMapStops> FileManager::importXMLColorMap(const QString& path)
{
    QByteArray content;
    {
        FileReader reader(path);
        if (!reader.getRefusal().isEmpty()) {
            KVMessagebox::warning(RegularFile::refusalTitle(), reader.getRefusal());
            return std::nullopt;
        }
        // A file that could not be opened, yet was not refused, leaves the content empty and ends
        // in the message about a missing colour map.
        if (reader.isOpen()) {
            QByteArray chunk(FileReader::outputChunk, Qt::Uninitialized);
            while (!reader.isAtEnd()) {
                const qint64 got = reader.fill(chunk.size(), reinterpret_cast<uchar*>(chunk.data()));
                // Ends the loop when the reader delivers nothing more, even if it does not report
                // its end.
                if (got <= 0)
                    break;
                // Also a compressed map is held to the bound, however small its file.
                if (content.size() + got > RegularFile::textLimit) {
                    KVMessagebox::warning(RegularFile::refusalTitle(), RegularFile::tooLarge(path, RegularFile::textLimit));
                    return std::nullopt;
                }
                content.append(chunk.constData(), int(got));
            }
        }
    }
    const QStringList lines = QString::fromLatin1(content).split(QLatin1Char('\n'));

    static const QString mapStart = QStringLiteral("<ColorMap name=\"");
    int mapLine = -1;
    for (int i = 0; i < lines.size() && mapLine < 0; ++i) {
        if (lines[i].contains(mapStart))
            mapLine = i;
    }
    if (mapLine < 0) {
        KVMessagebox::warning(QStringLiteral("Invalid file format"),
                              QStringLiteral("The color map cannot be loaded because the file doesn't contain a color map."));
        return std::nullopt;
    }
    // The first quoted text of the whole line is taken, so the name has to be the first attribute
    // on it.
    const QString name = firstQuoted(lines[mapLine]);
    // The closing bracket is part of the match: the colour space must be the last attribute and
    // stand on the line of the map's start.
    if (!lines[mapLine].contains(QStringLiteral("space=\"RGB\">"))) {
        KVMessagebox::warning(QStringLiteral("Invalid color space"),
                              QStringLiteral("The color map cannot be loaded because it is not in RGB color space."));
        return std::nullopt;
    }
    bool closed = false;
    for (const QString& line : lines)
        closed = closed || line.contains(QStringLiteral("</ColorMap>"));
    if (!closed) {
        KVMessagebox::warning(
            QStringLiteral("Invalid file format"),
            QStringLiteral("The color map cannot be loaded because the contained color map isn't closed properly."));
        return std::nullopt;
    }

    bool fixed = false;
    for (const QString& line : lines) {
        if (line.contains(QStringLiteral("<Fixed"))) {
            // Upper and lower case count alike. The first such line decides, and without one the
            // map is not fixed.
            fixed = firstQuoted(line).toLower() == QStringLiteral("true");
            break;
        }
    }

    static const QString pointStart = QStringLiteral("<Point x=\"");
    QVector<FileStop> stops;
    for (const QString& line : lines) {
        // Only the first point of a line is read, and a point whose first attribute is not x is
        // passed over without a message.
        const int at = line.indexOf(pointStart);
        if (at < 0)
            continue;
        FileStop stop{};
        if (!parsePoint(line, at, stop)) {
            KVMessagebox::warning(invalidCodeTitle, invalidCodeText);
            return std::nullopt;
        }
        stops.append(stop);
    }
    return buildMap(stops, fixed, name);
}

std::optional<ColorMapStops> FileManager::importJSONColorMap(const QString& path)
{
    QFile file;
    QString refusal;
    if (!RegularFile::open(file, path, RegularFile::textLimit, &refusal)) {
        // An empty refusal means the file simply could not be opened; otherwise the text says why
        // it was turned away.
        if (refusal.isEmpty())
            KVMessagebox::warning(QStringLiteral("Invalid file"), QStringLiteral("File could not be opened."));
        else
            KVMessagebox::warning(RegularFile::refusalTitle(), refusal);
        return std::nullopt;
    }
    // Grown past the bound since it was checked: refused as one found larger then.
    bool longer = false;
    const QByteArray bytes = RegularFile::readUpTo(file, RegularFile::textLimit, longer);
    if (longer) {
        KVMessagebox::warning(RegularFile::refusalTitle(), RegularFile::tooLarge(path, RegularFile::textLimit));
        return std::nullopt;
    }
    // A parse error leaves an empty document, which then lacks the points.
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    // A bare object at the top level gives an empty array here, hence an empty object, and is
    // refused below for its missing points.
    const QJsonObject object = document.array().at(0).toObject();

    const QJsonValue nameValue = object.value(QStringLiteral("Name"));
    const QString name = nameValue.isString() ? nameValue.toString() : QString();
    // Only a JSON true counts; the string "true" or the number 1 leaves the map not fixed.
    const bool fixed = object.value(QStringLiteral("Fixed")) == QJsonValue(true);
    const QJsonArray points = object.value(QStringLiteral("RGBPoints")).toArray();
    if (points.isEmpty()) {
        KVMessagebox::warning(QStringLiteral("Invalid JSON Color Map"), QStringLiteral("RGBPoints entry not found."));
        return std::nullopt;
    }
    QVector<FileStop> stops;
    for (int i = 0; i < points.size(); i += 4) {
        // The count must be a multiple of four: with 10 numbers the third stop starts at 8 and
        // would need index 11, so the whole map is refused.
        if (i + 3 >= points.size()) {
            KVMessagebox::warning(invalidCodeTitle, invalidCodeText);
            return std::nullopt;
        }
        for (int k = i; k < i + 4; ++k) {
            if (!points[k].isDouble()) {
                KVMessagebox::warning(invalidCodeTitle, invalidCodeText);
                return std::nullopt;
            }
        }
        stops.append({points[i].toDouble(), points[i + 1].toDouble(), points[i + 2].toDouble(),
                      points[i + 3].toDouble()});
    }
    return buildMap(stops, fixed, name);
}
