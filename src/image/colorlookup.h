#ifndef COLORLOOKUP_H
#define COLORLOOKUP_H

#include <QRgb>
#include <QVector>

#include <cstdint>
#include <functional>
#include <vector>

class CustomQwtLinearColorMap;

// The colours of float values through a colour map over a range, bit for bit what the map itself gives,
// at about the cost of a table lookup. Values fall into `size` table entries. Between two stops every
// channel of the map is monotonic, so within an entry the values of one colour form runs; where those
// runs begin is found once per map and range. An entry holds its one or two runs itself (the colour
// below and from a split value); the rare entry of more runs lists them apart.
class ColorLookup
{
public:
    static constexpr int size = 16384;

    // Prepares the map over [lo, hi] with every colour faded by alpha (255 leaves it). False when the
    // range is too narrow or too wide for the table; the values must then be mapped one by one.
    bool build(const CustomQwtLinearColorMap* map, float lo, float hi, int alpha);
    // The same with the map's stops as taken before (map->colorStops()), for a thread that must not
    // let Qwt allocate.
    bool build(const CustomQwtLinearColorMap* map, const QVector<double>& mapStops, float lo, float hi, int alpha);
    // Opaque colours of count values; NaN is black (faded). Safe from several threads after build.
    void mapValues(const float* values, QRgb* out, int count) const;

    // The exact colour of one value, as the map gives it, faded by alpha.
    static QRgb exactColor(const CustomQwtLinearColorMap* map, float lo, float hi, int alpha, float value);

    // Test seam: asked as each slice of a build that finds the colour runs begins; false acts as an
    // allocation that fails there.
    static std::function<bool()> sliceCheck;

private:
    int indexOf(float value) const;
    QRgb resolve(float value, int list) const;

    struct Entry
    {
        QRgb below;  // the colour of values below split
        QRgb above;  // the colour from split on
        float split; // +inf for an entry of one colour
        int list;    // 0, or 1 + the number of its list of runs
    };
    static_assert(sizeof(Entry) == 16, "four entries are read as one block of lanes");

    float low = 0, scale = 0;
    std::vector<Entry> entries; // per entry, then one for NaN
    // Per list: where its runs start in runStart and runColor, and how many there are.
    std::vector<std::pair<int, int>> lists;
    std::vector<float> runStart; // each run's smallest value; the first run of a list starts at -inf
    std::vector<QRgb> runColor;
};

#endif // COLORLOOKUP_H
