#include "contourfile.h"

#include "dataset.h"
#include "imagehandler.h"
#include "savingfile.h"

#include <QTextStream>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace ContourFile {

namespace {

// A total order, so that a not-a-number coordinate cannot break the sort.
bool before(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return !std::isnan(a) && std::isnan(b);
    return a < b;
}

// The bits of a number, turned so that they order as the numbers do; both zeros become one,
// as they compare equal.
quint32 orderedBits(float value)
{
    value += 0.0f;
    quint32 bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

float fromOrderedBits(quint32 key)
{
    const quint32 bits = (key & 0x80000000u) ? (key & 0x7fffffffu) : ~key;
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

// As QString::number(value, 'g', 6), right-aligned in width, and free of the locale.
void appendNumber(QByteArray* out, float value, int width)
{
    char digits[32];
    const std::to_chars_result end =
        std::to_chars(digits, digits + sizeof(digits), double(value), std::chars_format::general, 6);
    const int length = int(end.ptr - digits);
    if (length < width)
        out->append(width - length, ' ');
    out->append(digits, length);
}

// Kept from value to value: fresh memory of this size for every value would cost more in
// page faults than the sorting.
struct Workspace
{
    std::vector<quint64> keys;
    std::vector<quint64> buffer;
    std::vector<std::size_t> counts;
    QVector<Point> odd;
};

// Large planes give hundreds of thousands of points: a radix sort in four passes of 16 bits,
// each skipped when all keys share its digit, takes a fraction of a comparison sort.
void sortKeys(Workspace* w)
{
    std::vector<quint64>& keys = w->keys;
    const std::size_t n = keys.size();
    if (n < 4096) {
        std::sort(keys.begin(), keys.end());
        return;
    }
    w->buffer.resize(n);
    w->counts.resize(65536);
    for (int shift = 0; shift < 64; shift += 16) {
        std::fill(w->counts.begin(), w->counts.end(), 0);
        for (const quint64 key : keys)
            ++w->counts[(key >> shift) & 0xffff];
        if (w->counts[(keys[0] >> shift) & 0xffff] == n)
            continue;
        std::size_t position = 0;
        for (std::size_t& count : w->counts) {
            const std::size_t here = count;
            count = position;
            position += here;
        }
        for (const quint64 key : keys)
            w->buffer[w->counts[(key >> shift) & 0xffff]++] = key;
        keys.swap(w->buffer);
    }
}

// Each point as one integer that orders as (x, y) does, so that sorting and dropping the
// repeated points stay cheap on planes with hundreds of thousands of them. A point that is
// no number equals none, so each such point stays, after the others (in w->odd).
void collect(const QList<QList<float>>& segments, float horizontal, float vertical, Workspace* w)
{
    w->keys.clear();
    w->odd.clear();
    for (const QList<float>& list : segments) {
        for (int i = 0; i + 1 < list.size(); i += 2) {
            const float x = list.at(i) * horizontal;
            // The vertical coordinate counts from the far edge of the first cell row.
            const float y = float((double(list.at(i + 1)) + 1.0) * double(vertical));
            if (std::isnan(x) || std::isnan(y))
                w->odd.append({x, y});
            else
                w->keys.push_back(quint64(orderedBits(x)) << 32 | orderedBits(y));
        }
    }
    sortKeys(w);
    w->keys.erase(std::unique(w->keys.begin(), w->keys.end()), w->keys.end());
    std::stable_sort(w->odd.begin(), w->odd.end(), [](const Point& a, const Point& b) { return before(a.x, b.x); });
}

Point pointOf(quint64 key)
{
    return {fromOrderedBits(quint32(key >> 32)), fromOrderedBits(quint32(key))};
}

// The point fields of one file. Every segment end lies on a cell edge, so one of its two
// coordinates is mostly one of few values; remembering recent texts saves much of the
// number formatting, which otherwise costs as much as the sorting.
class PointFields
{
public:
    void append(QByteArray* out, float value)
    {
        quint32 bits;
        std::memcpy(&bits, &value, sizeof(bits));
        Slot& slot = recent[(bits ^ (bits >> 15)) % slotCount];
        if (slot.length == 0 || slot.bits != bits) {
            const std::to_chars_result end =
                std::to_chars(slot.text, slot.text + sizeof(slot.text), double(value), std::chars_format::general, 6);
            slot.length = quint8(end.ptr - slot.text);
            slot.bits = bits;
        }
        if (slot.length < 14)
            out->append(14 - slot.length, ' ');
        out->append(slot.text, slot.length);
    }

private:
    struct Slot
    {
        quint32 bits = 0;
        quint8 length = 0;
        char text[24];
    };
    static constexpr quint32 slotCount = 4093;
    std::vector<Slot> recent = std::vector<Slot>(slotCount);
};

const char* axisHeader(int constAxis)
{
    switch (constAxis) {
    case 0:
        return "#  y coordinate   z coordinate ";
    case 1:
        return "#  x coordinate   z coordinate ";
    default:
        return "#  x coordinate   y coordinate ";
    }
}

bool writeContents(ImageHandler* handler, QIODevice* file, const QString& shownFile, const QList<float>& values,
                   bool visibleRegion)
{
    const int step = handler->getTimestep();
    const float time = handler->getDataset()->getElementTimes().value(step);
    const float* scales = handler->getScales();
    const int constAxis = handler->getConstDimension();
    const float plane = float(handler->getDepth()) * scales[constAxis] * 10000.0f;
    const float horizontal = scales[constAxis == 0 ? 1 : 0] * 10000.0f;
    const float vertical = scales[constAxis == 2 ? 1 : 2] * 10000.0f;

    PointFields fields;
    Workspace workspace;
    QByteArray lines;
    QTextStream out(file);
    out << "# 'Contour output' at t = " << time << '\n';
    out << "#  Cutting plane coordinate " << plane << " micrometers\n";
    for (const float value : values) {
        out << "# 'Contour value': " << value << '\n';
        out << axisHeader(constAxis) << QStringLiteral("%1").arg(shownFile, 20) << '\n';
        out << "# (micrometers)  (micrometers)        (field value)\n";
        collect(handler->getIsolineValues({value}, visibleRegion), horizontal, vertical, &workspace);
        QByteArray valueField;
        appendNumber(&valueField, value, 20);
        valueField += '\n';
        const auto line = [&](const Point& p) {
            lines += ' ';
            fields.append(&lines, p.x);
            lines += ' ';
            fields.append(&lines, p.y);
            lines += ' ';
            lines += valueField;
        };
        lines.resize(0);
        lines.reserve(int(workspace.keys.size()) * (32 + valueField.size()));
        for (const quint64 key : workspace.keys)
            line(pointOf(key));
        for (const Point& p : qAsConst(workspace.odd))
            line(p);
        // The point lines are ASCII; written past the stream's encoder, which would cost more
        // than the contouring itself on a large plane.
        out.flush();
        if (file->write(lines) != lines.size())
            return false;
    }
    out.flush();
    return out.status() == QTextStream::Ok;
}

} // namespace

QVector<Point> points(const QList<QList<float>>& segments, float horizontal, float vertical)
{
    Workspace w;
    collect(segments, horizontal, vertical, &w);
    QVector<Point> result;
    result.reserve(int(w.keys.size()) + w.odd.size());
    for (const quint64 key : w.keys)
        result.append(pointOf(key));
    result += w.odd;
    return result;
}

bool write(ImageHandler* handler, const QString& path, const QString& shownFile, const QList<float>& values,
           bool visibleRegion, FileWriter::Failure* failure)
{
    // Put in place only once complete, so a failed file never takes the place of a complete one.
    SavingFile file(path);
    const bool opened = file.open(QIODevice::WriteOnly);
    if (opened && writeContents(handler, &file, shownFile, values, visibleRegion) && file.commit())
        return true;
    if (failure) {
        failure->reason = file.reason();
        failure->cause = file.cause();
        failure->notOpened = !opened;
        failure->permission = file.permissionRefused();
    }
    return false;
}

} // namespace ContourFile
