/*
 * Builds, copies and describes named linear colour maps on top of Qwt's. Built-in maps and maps
 * from plain stops start with their two end colours and then get the inner stops one by one, in
 * ascending order for the built-in ones. Copying and export go the other way: they ask a map which
 * colour it shows at each of its stop positions, over the unit interval in which Qwt keeps them.
 * The factories return maps made with new, which the caller must delete or hand to an owner.
 */
#include "customqwtlinearcolormap.h"

#include <QVector>

#include <initializer_list>
#include <utility>

CustomQwtLinearColorMap::CustomQwtLinearColorMap()
    : QwtLinearColorMap(QwtColorMap::RGB)
{
}

CustomQwtLinearColorMap::CustomQwtLinearColorMap(const QColor& from, const QColor& to)
    : QwtLinearColorMap(from, to, QwtColorMap::RGB)
{
}

CustomQwtLinearColorMap::CustomQwtLinearColorMap(const QColor& from, const QColor& to,
                                                 QwtColorMap::Format format)
    : QwtLinearColorMap(from, to, format)
{
}

CustomQwtLinearColorMap::CustomQwtLinearColorMap(const CustomQwtLinearColorMap& other)
    : QwtLinearColorMap(other.color1(), other.color2(), other.format()),
      name(other.name)
{
    setMode(other.mode());
    const QwtInterval unit(0.0, 1.0);
    // Stops lie in 0 to 1, so over the unit interval a stop's position is also the value to look
    // up. The table is fetched once, before the loop, and only for indexed maps.
    const QVector<QRgb> table =
        other.format() == QwtColorMap::Indexed ? other.colorTable(unit) : QVector<QRgb>();
    const QVector<double> stops = other.colorStops();
    // The constructor made the end stops already. Ascending order: Qwt replaces a stop when
    // another lands within 0.001 below it, so stops a hair apart survive only this way.
    for (int i = 1; i < stops.size() - 1; ++i)
    {
        const double p = stops.at(i);
        const QRgb colour = other.format() == QwtColorMap::Indexed
                                ? table.value(other.colorIndex(unit, p))
                                : other.rgb(unit, p);
        addColorStop(p, QColor::fromRgba(colour));
    }
}

CustomQwtLinearColorMap* CustomQwtLinearColorMap::fromStops(const ColorMapStops& map)
{
    auto* result = new CustomQwtLinearColorMap();
    result->name = map.name;
    const QColor black(0, 0, 0);
    // This call resets the map to stops at 0 and 1, so it must come before any addColorStop. The
    // end positions given are not read: a first stop at 0.1 still lands at 0. A single stop
    // colours the whole map, no stops make it black.
    result->setColorInterval(map.stops.isEmpty() ? black : map.stops.first().colour,
                             map.stops.isEmpty() ? black : map.stops.last().colour);
    for (int i = 1; i < map.stops.size() - 1; ++i)
        result->addColorStop(map.stops.at(i).position, map.stops.at(i).colour);
    if (map.fixed)
        result->setMode(QwtLinearColorMap::FixedColors);
    return result;
}

ColorMapStops CustomQwtLinearColorMap::toStops() const
{
    ColorMapStops map;
    map.name = name;
    map.fixed = mode() == QwtLinearColorMap::FixedColors;
    const QwtInterval unit(0.0, 1.0);
    // At a stop's own position both modes give that stop's colour unmixed, so fromStops can
    // rebuild the map from this list. The format is not part of it.
    for (double x : colorStops())
        map.stops.append({x, QColor::fromRgba(rgb(unit, x))});
    return map;
}

QRgb CustomQwtLinearColorMap::tableColor(const QwtInterval& range, int index) const
{
    constexpr int entries = 256;
    if (!range.isValid() || index < 0 || index >= entries)
        return 0;
    // 256 entries span 255 steps, so both ends of the range are hit: over 0 to 51 the step is 0.2,
    // and entry 255 is 51.
    const double step = range.width() / (entries - 1);
    return rgb(range, range.minValue() + step * index);
}

namespace {
using Stops = std::initializer_list<std::pair<double, const char*>>;

CustomQwtLinearColorMap* make(const char* from, const char* to, Stops stops,
                              QwtLinearColorMap::Mode mode = QwtLinearColorMap::ScaledColors)
{
    auto* map = new CustomQwtLinearColorMap(QColor(from), QColor(to));
    map->setMode(mode);
    // The lists below are ascending, which Qwt needs to keep stops a hair apart.
    for (const auto& stop : stops)
        map->addColorStop(stop.first, QColor(stop.second));
    return map;
}
} // namespace

CustomQwtLinearColorMap* CustomQwtLinearColorMap::builtIn(int number)
{
    switch (number)
    {
    case 2:
        return make("#000000", "#ffffff", {});
    case 3:
        return make("#bfbfff", "#191980", {});
    case 4:
        return make("#000000", "#ffffff", {{0.2, "#800000"}, {0.4, "#ff8000"}, {0.6, "#ffff4b"}});
    case 5:
        return make("#00004c", "#ff0000", {{0.2, "#0030d6"}, {0.4, "#43ffb1"}, {0.6, "#d3ff21"}});
    case 6:
        // Fixed colours do not blend: each holds from its stop up to the next, so 0.25 shows
        // #8000b3.
        return make("#000000", "#ff0000",
                    {{0.1, "#4c4c4c"}, {0.2, "#8000b3"}, {0.3, "#0000b3"}, {0.4, "#00cce6"},
                     {0.5, "#009900"}, {0.6, "#00ff00"}, {0.7, "#ffff00"}, {0.8, "#ffcc00"},
                     {0.9, "#ff0000"}},
                    QwtLinearColorMap::FixedColors);
    case 7:
        return make("#000000", "#00ff00", {{0.33333, "#ff8000"}, {0.66666, "#008000"}});
    case 8:
        // Pairs of stops 1e-8 apart make hard edges in a blended map: the colour climbs to #ff8000
        // at 0.5 and starts again from #006400 just above.
        return make("#000000", "#ffffff",
                    {{0.5, "#ff8000"}, {0.50000001, "#006400"}, {0.7, "#00ff00"},
                     {0.70000001, "#480064"}, {0.85, "#cc00ff"}, {0.85000001, "#5c4000"},
                     {0.95, "#ffbb00"}, {0.95000001, "#ffffff"}});
    case 9:
        return make("#000059", "#ff4040",
                    {{0.086455331, "#0000ea"},   {0.0864553311, "#4f0069"},
                     {0.1882805, "#cc00ff"},     {0.18828051, "#52000c"},
                     {0.268972142, "#e6000c"},   {0.2689721421, "#821a0c"},
                     {0.368876081, "#fe3f00"},   {0.3688760811, "#ffc54b"},
                     {0.449567723, "#fffab4"},   {0.4495677231, "#004100"},
                     {0.551392891, "#00be00"},   {0.5513928911, "#0050d1"},
                     {0.632084534, "#00eefb"},   {0.6320845341, "#000000"},
                     {0.731988473, "#ffffff"},   {0.7319884731, "#194840"},
                     {0.812680115, "#197940"},   {0.8126801151, "#8c408c"},
                     {0.914505283, "#8c7e8c"},   {0.9145052831, "#d24040"}});
    case 10:
        // The default map's colours, except that black shows at the very bottom of the range: the
        // blend from #0000e6 starts just above it.
        return make("#000000", "#ffffcc", {{1e-08, "#0000e6"}, {0.5, "#f82000"}, {0.8, "#ffe62b"}});
    case 11:
        return make("#400040", "#ff00ff", {});
    case 94:
        // Two equal stops keep the colour flat red from 0.16 to 0.18.
        return make("#7f7f7f", "#ff0000",
                    {{0.09, "#0c0c0c"}, {0.16, "#ff0000"}, {0.18, "#ff0000"}, {0.45, "#003fff"},
                     {0.72, "#bfff00"}, {1.0, "#ff0000"}});
    default:
        // Number 1 has no case of its own and ends here too.
        return make("#0000e6", "#ffffcc", {{0.5, "#f82000"}, {0.8, "#ffe62b"}});
    }
}
