/*
 * Measures a rendered colour bar once, in the constructor, and leaves the other public methods to
 * report from the stored results. The steps build on each other: backbone, strokes, ticks, ink
 * beyond the ticks, then runs of ink assigned to ticks. A missing backbone or strokes shorter than
 * two pixels end the work early with the lists still empty, which faults() checks first. Positions
 * are given along the bar and by distance from the label edge, and pixel() alone turns them into x
 * and y, so the same steps serve all four edges.
 */
#include "barpicture.h"

#include <QColor>
#include <QFontMetricsF>

#include <algorithm>
#include <climits>
#include <cmath>

BarPicture::BarPicture(const QImage& picture, Qt::Edge labelEdge, QRgb backgroundColour, const QFont& font)
    : image(picture.convertToFormat(QImage::Format_RGB32)),
      edge(labelEdge),
      background(backgroundColour & 0xffffffu),
      space(QFontMetricsF(font).horizontalAdvance(QLatin1Char(' ')))
{
    const bool horizontal = edge == Qt::TopEdge || edge == Qt::BottomEdge;
    length = horizontal ? image.width() : image.height();
    across = horizontal ? image.height() : image.width();

    // The backbone: the first line from the label edge with a dark run along most of the bar.
    for (int q = 0; q < across && backbone < 0; ++q) {
        // Only an unbroken run counts, so a row of glyphs or ticks does not add up to a backbone:
        // a bar 200 pixels long needs 120 dark pixels in succession.
        int run = 0, longest = 0;
        for (int p = 0; p < length; ++p) {
            run = dark(p, q) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        if (longest >= 0.6 * length)
            backbone = q;
    }
    if (backbone < 0)
        return;

    // Strokes from the backbone toward the label edge; the longest are the major ticks.
    QList<int> strokes;
    for (int p = 0; p < length; ++p) {
        int n = 0;
        while (backbone - 1 - n >= 0 && dark(p, backbone - 1 - n))
            ++n;
        strokes.append(n);
        majorLength = std::max(majorLength, n);
    }
    // With a majorLength of 1 the threshold below would be 0, and every position would pass as
    // part of a tick.
    if (majorLength < 2)
        return;
    for (int p = 0; p < length;) {
        // Strokes one pixel shorter than the longest still count as major. Adjacent ones merge
        // into one tick at their middle, rounded down: 10 to 12 gives 11, and 10 to 11 gives 10.
        if (strokes.at(p) < majorLength - 1) {
            ++p;
            continue;
        }
        const int from = p;
        while (p < length && strokes.at(p) >= majorLength - 1)
            ++p;
        ticks.append((from + p - 1) / 2);
        // The reversed extent means no label yet, and lets min and max below take the first run
        // unchanged. Ticks and labels share their indices.
        labels.append(qMakePair(INT_MAX, INT_MIN));
    }

    // Label ink lies beyond the ends of the major ticks.
    const int labelSide = backbone - majorLength;
    QList<bool> inked;
    for (int p = 0; p < length; ++p) {
        bool any = false;
        for (int q = 0; q < labelSide; ++q) {
            if (ink(p, q)) {
                any = true;
                if (q == 0)
                    edgeInk = true;
            }
        }
        inked.append(any);
    }
    for (int p : {0, length - 1})
        if (length > 0 && inked.at(p))
            edgeInkAt.append(p);
    // Runs of ink apart by more than the gaps between glyphs are labels; a label holds the one tick it is
    // centred on, or none where it was moved inside at an end, and then goes to the nearest one.
    // The glyphs of a label lie less than a fifth of an em apart, labels a space (a third of one), less
    // a pixel of antialiasing.
    const int glyphGap = int(0.7 * space);
    for (int p = 0; p < length;) {
        if (!inked.at(p)) {
            ++p;
            continue;
        }
        const int from = p;
        // With a glyphGap of 2, ink at 10..12 and 15..17 stays one run; the third blank after 17
        // ends it, and the walk back sets to at 17.
        for (int blank = 0; p < length && blank <= glyphGap; ++p)
            blank = inked.at(p) ? 0 : blank + 1;
        int to = p - 1;
        while (!inked.at(to))
            --to;
        p = to + 1;
        QList<int> inside;
        for (int i = 0; i < ticks.size(); ++i)
            if (ticks.at(i) >= from && ticks.at(i) <= to)
                inside.append(i);
        if (inside.size() > 1)
            runTogether.append(qMakePair(from, to));
        // The list of ticks is never empty here, as some stroke reached majorLength. On equal
        // distances the earlier tick wins. For a run 5..20, a tick at 2 is 3 away and one at 30 is
        // 10 away.
        int nearest = inside.isEmpty() ? 0 : inside.first();
        auto distance = [&](int i) { return std::max({0, from - ticks.at(i), ticks.at(i) - to}); };
        if (inside.isEmpty())
            for (int i = 1; i < ticks.size(); ++i)
                if (distance(i) < distance(nearest))
                    nearest = i;
        QPair<int, int>& label = labels[nearest];
        label.first = std::min(label.first, from);
        label.second = std::max(label.second, to);
    }
}

QRgb BarPicture::pixel(int along, int fromEdge) const
{
    switch (edge) {
    case Qt::TopEdge:
        return image.pixel(along, fromEdge);
    case Qt::BottomEdge:
        return image.pixel(along, image.height() - 1 - fromEdge);
    case Qt::LeftEdge:
        return image.pixel(fromEdge, along);
    case Qt::RightEdge:
        return image.pixel(image.width() - 1 - fromEdge, along);
    }
    return background;
}

bool BarPicture::dark(int along, int fromEdge) const
{
    return qGray(pixel(along, fromEdge)) < 128;
}

bool BarPicture::ink(int along, int fromEdge) const
{
    // The mask drops the alpha byte, which the background was stored without. Even a faint
    // antialiased pixel is ink, whereas dark() needs a grey below 128.
    return (pixel(along, fromEdge) & 0xffffffu) != background;
}

QList<QPair<int, int>> BarPicture::labelExtents() const
{
    QList<QPair<int, int>> drawn;
    for (const QPair<int, int>& label : labels)
        if (label.first <= label.second)
            drawn.append(label);
    return drawn;
}

QStringList BarPicture::faults(bool acrossEdge) const
{
    // These two early returns also protect the first() and last() calls below from empty lists.
    if (backbone < 0)
        return {QStringLiteral("no backbone along the bar")};
    if (ticks.isEmpty())
        return {QStringLiteral("no ticks on the backbone")};
    QStringList out;
    if (ticks.first() > 1)
        out << QStringLiteral("no tick at the start; the first at %1").arg(ticks.first());
    if (ticks.last() < length - 2)
        out << QStringLiteral("no tick at the end (%1); the last at %2").arg(length - 1).arg(ticks.last());
    if (labels.first().first > labels.first().second)
        out << QStringLiteral("the first tick has no label");
    if (labels.last().first > labels.last().second)
        out << QStringLiteral("the last tick has no label");
    for (const QPair<int, int>& run : runTogether)
        out << QStringLiteral("labels run together from %1 to %2").arg(run.first).arg(run.second);
    for (int p : edgeInkAt)
        out << QStringLiteral("label ink on the picture's end at %1").arg(p);
    if (acrossEdge && edgeInk)
        out << QStringLiteral("label ink on the picture's edge beyond the labels");

    const QList<QPair<int, int>> drawn = labelExtents();
    const int n = drawn.size();
    auto gap = [&](int i) { return drawn.at(i + 1).first - drawn.at(i).second - 1; };
    // From three labels on, the first and last pairs are distinct. Labels 10..20 and 25..30 have a
    // gap of 4.
    if (n >= 3) {
        for (int i : {0, n - 2}) {
            // A pixel for antialiasing and rounding.
            if (gap(i) < space - 1)
                out << QStringLiteral("labels at %1..%2 and %3..%4 %5 px apart, less than a space of %6")
                           .arg(drawn.at(i).first)
                           .arg(drawn.at(i).second)
                           .arg(drawn.at(i + 1).first)
                           .arg(drawn.at(i + 1).second)
                           .arg(gap(i))
                           .arg(space);
        }
    }
    return out;
}
