#include "contourfile.h"

#include "dataset.h"
#include "imagehandler.h"

#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <cmath>

namespace ContourFile {

namespace {

// A total order, so that a not-a-number coordinate cannot break the sort; such points are
// never equal to another and so all stay.
bool before(float a, float b)
{
    if (std::isnan(a) || std::isnan(b))
        return !std::isnan(a) && std::isnan(b);
    return a < b;
}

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

} // namespace

QVector<Point> points(const QList<QList<float>>& segments, float horizontal, float vertical)
{
    QVector<Point> result;
    for (const QList<float>& list : segments) {
        for (int i = 0; i + 1 < list.size(); i += 2) {
            const float x = list.at(i) * horizontal;
            // The vertical coordinate counts from the far edge of the first cell row.
            const float y = float((double(list.at(i + 1)) + 1.0) * double(vertical));
            result.append({x, y});
        }
    }
    // Sorting first keeps the removal of repeated points linear in their number.
    std::sort(result.begin(), result.end(), [](const Point& a, const Point& b) {
        if (before(a.x, b.x))
            return true;
        if (before(b.x, a.x))
            return false;
        return before(a.y, b.y);
    });
    result.erase(std::unique(result.begin(), result.end(),
                             [](const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }),
                 result.end());
    return result;
}

bool write(ImageHandler* handler, const QString& path, const QString& shownFile, const QList<float>& values,
           bool visibleRegion)
{
    const int step = handler->getTimestep();
    const float time = handler->getDataset()->getElementTimes().value(step);
    const float* scales = handler->getScales();
    const int constAxis = handler->getConstDimension();
    const float plane = float(handler->getDepth()) * scales[constAxis] * 10000.0f;
    const float horizontal = scales[constAxis == 0 ? 1 : 0] * 10000.0f;
    const float vertical = scales[constAxis == 2 ? 1 : 2] * 10000.0f;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text))
        return false;
    QTextStream out(&file);
    out << "# 'Contour output' at t = " << time << '\n';
    out << "#  Cutting plane coordinate " << plane << " micrometers\n";
    for (const float value : values) {
        out << "# 'Contour value': " << value << '\n';
        out << axisHeader(constAxis) << QStringLiteral("%1").arg(shownFile, 20) << '\n';
        out << "# (micrometers)  (micrometers)        (field value)\n";
        const QVector<Point> found = points(handler->getIsolineValues({value}, visibleRegion), horizontal, vertical);
        const QString valueField = QStringLiteral("%1").arg(double(value), 20, 'g', 6);
        for (const Point& p : found) {
            out << ' ' << QStringLiteral("%1").arg(double(p.x), 14, 'g', 6) << ' '
                << QStringLiteral("%1").arg(double(p.y), 14, 'g', 6) << ' ' << valueField << '\n';
        }
    }
    out.flush();
    if (out.status() != QTextStream::Ok)
        return false;
    return file.commit();
}

} // namespace ContourFile
