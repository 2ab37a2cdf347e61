#include "linestrokes.h"

#include "parallelslices.h"

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
void paintAll(QImage* image, const QVector<LineStrokes>& strokes)
{
    QPainter painter(image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const LineStrokes& s : strokes) {
        painter.setPen(s.pen);
        painter.drawLines(s.lines);
    }
}

qint64 lineCount(const QVector<LineStrokes>& strokes)
{
    qint64 n = 0;
    for (const LineStrokes& s : strokes)
        n += s.lines.size();
    return n;
}
} // namespace

void paintLineStrokes(QImage* image, const QVector<LineStrokes>& strokes, int bands)
{
    if (!image || image->isNull())
        return;
    const int height = image->height();
    // A band must be worth a painter of its own: a few thousand lines, some rows.
    constexpr qint64 linesPerBand = 4096;
    constexpr int minimumRows = 32;
    if (bands <= 0) {
        const qint64 byLines = std::max<qint64>(1, lineCount(strokes) / linesPerBand);
        bands = int(std::min<qint64>(byLines, parallelSliceCount(height, minimumRows)));
    }
    bands = std::min(bands, height);
    // Formats where bands are known to give one painter's pixels; others take one painter.
    const QImage::Format format = image->format();
    if (bands <= 1 || (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32)) {
        paintAll(image, strokes);
        return;
    }
    // Qt strokes wide lines in batches of 16 as one outline each, so overlapping lines of one batch are
    // blended once: a band draws whole batches, those that reach it, never a regrouped selection.
    constexpr int batch = 16;
    struct Reach
    {
        qint64 top, bottom; // rows a batch can touch, inclusive; wide, as an end may lie at either limit of int
    };
    QVector<QVector<Reach>> reaches(strokes.size());
    for (int k = 0; k < strokes.size(); ++k) {
        const LineStrokes& s = strokes[k];
        // Round caps and antialiasing reach half the width and a pixel beyond a line's ends.
        const int margin = int(std::ceil(s.pen.widthF() / 2)) + 2;
        for (int first = 0; first < s.lines.size(); first += batch) {
            int top = INT_MAX, bottom = INT_MIN;
            for (int i = first; i < std::min<int>(s.lines.size(), first + batch); ++i) {
                top = std::min({top, s.lines[i].y1(), s.lines[i].y2()});
                bottom = std::max({bottom, s.lines[i].y1(), s.lines[i].y2()});
            }
            reaches[k].append({qint64(top) - margin, qint64(bottom) + margin});
        }
    }
    // Each band paints through its own image over the same memory: one painter per paint device.
    uchar* bits = image->bits();
    const int width = image->width();
    const int bytesPerLine = int(image->bytesPerLine());
    // Under a clip rectangle Qt draws thin lines on opaque formats by a shortcut of its own that rounds
    // differently; seen as ARGB32 (all alpha 255, so the same pixels) the memory takes the usual path.
    const QImage::Format viewFormat = format == QImage::Format_RGB32 ? QImage::Format_ARGB32 : format;
    const int rowsPerBand = (height + bands - 1) / bands;
    parallelSlices(bands, 1, [&](int, qint64 from, qint64 to) {
        for (qint64 band = from; band < to; ++band) {
            const int top = int(band) * rowsPerBand;
            const int bottom = std::min(height, top + rowsPerBand); // exclusive
            if (top >= bottom)
                continue;
            QImage view(bits, width, height, bytesPerLine, viewFormat);
            QPainter painter(&view);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setClipRect(QRect(0, top, width, bottom - top));
            for (int k = 0; k < strokes.size(); ++k) {
                const QVector<QLine>& lines = strokes[k].lines;
                bool penSet = false;
                for (int b = 0; b < reaches[k].size(); ++b) {
                    if (reaches[k][b].bottom < top || reaches[k][b].top >= bottom)
                        continue;
                    if (!penSet) {
                        painter.setPen(strokes[k].pen);
                        penSet = true;
                    }
                    const int first = b * batch;
                    painter.drawLines(lines.constData() + first, std::min(batch, int(lines.size()) - first));
                }
            }
        }
    });
}
