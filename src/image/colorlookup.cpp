/*
 * Turns floats into colours through a table, so that the colour map need not be asked for each
 * value. build cuts the floats into entries by indexOf's arithmetic, finds the exact float at
 * which the colour changes within each, and stores up to two colours in the entry itself, longer
 * runs in side lists. mapValues looks values up, four at a time where SSE2 is there, and goes to
 * resolve for entries with a list. It needs a build that returned true. indexOf and the SSE2 loop
 * must reckon alike, as the entries' limits are measured with indexOf.
 */
#include "colorlookup.h"

#include "customqwtlinearcolormap.h"
#include "imagehandler.h"
#include "parallelslices.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
// Floats in their order as integers: -0 and +0 share 0, -inf and +inf are the ends.
int keyOf(float f)
{
    std::int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    // The bits of positive floats ascend with the value, those of negative ones descend, so the
    // latter become their negated magnitude. The smallest float above 0 has key 1, its negative
    // -1.
    return bits < 0 ? -(bits & 0x7fffffff) : bits;
}

float floatOf(int key)
{
    // Undoes keyOf: a negative key is a magnitude with the sign bit put back. Key 0 gives +0.
    const std::int32_t bits = key < 0 ? std::int32_t(0x80000000u | std::uint32_t(-key)) : key;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// NaN patterns lie beyond both ends, so the searches do not meet them; NaN has a table entry of
// its own.
const int lowestKey = keyOf(-std::numeric_limits<float>::infinity());
const int highestKey = keyOf(std::numeric_limits<float>::infinity());

// The first key in [from, to] for which test holds, to + 1 when none; test is false up to some key and
// true from there on.
template <typename Test>
int firstWhere(int from, int to, Test test)
{
    // From lowestKey to highestKey there are nearly 2^32 keys, more than an int can count, so the
    // halving is done in 64 bits. Some 32 tests settle even that span.
    qint64 lo = from, hi = qint64(to) + 1;
    while (lo < hi) {
        const qint64 mid = lo + (hi - lo) / 2;
        if (test(int(mid)))
            hi = mid;
        else
            lo = mid + 1;
    }
    return int(lo);
}

struct Run
{
    // A key, not a float; the run lasts until the next one's start or the end of its entry.
    int start;
    QRgb colour;
};
} // namespace

// Asked when a slice of the run search begins, possibly on several threads at once; false makes
// that slice throw std::bad_alloc. Left empty, it is skipped.
std::function<bool()> ColorLookup::sliceCheck;

QRgb ColorLookup::exactColor(const CustomQwtLinearColorMap* map, float lo, float hi, int alpha, float value)
{
    int colour = ImageHandler::mapColor(map, QwtInterval(lo, hi), value);
    if (alpha != 255)
        colour = ImageHandler::colorAlpha(colour, alpha);
    return 0xff000000u | unsigned(colour);
}

// Rounds to the nearest entry: with low 2 and scale 10, the value 2.34 gives 3.9 and thus entry 3.
// The value must not be NaN, which would pass both limits and has no defined int.
int ColorLookup::indexOf(float value) const
{
    // The arithmetic of the four-lane loop below, lane by lane.
    float position = (value - low) * scale + 0.5f;
    // Limited before the conversion, since a float beyond int's range, such as an infinity, has no
    // defined result there.
    position = position < 0.0f ? 0.0f : position;
    position = position > float(size - 1) ? float(size - 1) : position;
    return int(position);
}

bool ColorLookup::build(const CustomQwtLinearColorMap* map, float lo, float hi, int alpha)
{
    return build(map, map ? map->colorStops() : QVector<double>(), lo, hi, alpha);
}

bool ColorLookup::build(const CustomQwtLinearColorMap* map, const QVector<double>& mapStops, float lo, float hi,
                        int alpha)
{
    // Emptied before the checks, so a refused build leaves no table behind.
    entries.clear();
    lists.clear();
    runStart.clear();
    runColor.clear();
    // Written as !(hi > lo) to refuse NaN limits as well. A range from -3e38 to 3e38 overflows
    // float, and a tiny one can make the scale infinite.
    if (!map || !(hi > lo) || !std::isfinite(hi - lo) || !std::isfinite(float((size - 1) / (double(hi) - lo))))
        return false;
    low = lo;
    scale = float((size - 1) / (double(hi) - lo));

    // Where each entry's values begin: near where the arithmetic says, then float by float to the exact
    // place; from the ends when the guess is far off.
    std::vector<int> first(size + 1);
    // Entry i takes the keys first[i] to first[i + 1] - 1; the extra element closes the last
    // entry.
    first[0] = lowestKey;
    first[size] = highestKey + 1;
    parallelSlices(size - 1, 1024, [&](int, qint64 from, qint64 to) {
        for (qint64 i = from + 1; i <= to; ++i) {
            // Each rounded step of indexOf keeps the order of its inputs, so this turns true once
            // as k rises, which both the walk and firstWhere need.
            auto reaches = [&](int k) { return indexOf(floatOf(k)) >= i; };
            // indexOf solved for the value: with lo 0 and scale 10, entry 3 begins near 0.25, as
            // 0.25 * 10 + 0.5 = 3.
            const float guess = float(double(lo) + (double(i) - 0.5) / double(scale));
            int k = std::isfinite(guess) ? keyOf(guess) : 0;
            int steps = 0;
            while (k > lowestKey && reaches(k - 1) && ++steps < 64)
                --k;
            while (k <= highestKey && !reaches(k) && ++steps < 64)
                ++k;
            // k is right when it reaches entry i and its predecessor does not. With lo at -1 the
            // floats around 0 lie far denser than value - low can tell apart, so the guess may be
            // many keys off; then all floats are searched.
            if (steps >= 64 || (k > lowestKey && reaches(k - 1)) || (k <= highestKey && !reaches(k)))
                k = firstWhere(lowestKey, highestKey, reaches);
            first[size_t(i)] = k;
        }
    });

    // The place of a value in the map, as the map reckons it; the map's stops cut it into stretches on
    // which each channel is monotonic.
    const double minimum = lo, width = double(hi) - double(lo);
    auto position = [&](int key) { return (double(floatOf(key)) - minimum) / width; };
    QVector<double> stops = mapStops;
    stops.append(0.0);
    stops.append(1.0);
    std::sort(stops.begin(), stops.end());
    // The walk over the stops below needs them ascending. The added 0 and 1 keep values outside
    // the range in stretches of their own.
    stops.erase(std::unique(stops.begin(), stops.end()), stops.end());
    // An indexed map is monotonic in its index, and its colour follows the index.
    const bool indexed = map->format() == QwtColorMap::Indexed;
    const QwtInterval range(lo, hi);
    auto shade = [&](int key) -> QRgb {
        const double v = floatOf(key);
        return indexed ? QRgb(map->colorIndex(range, v)) : map->rgb(range, v) & 0xffffffu;
    };
    auto colourOf = [&](QRgb shadeValue) {
        int colour = indexed ? int(map->tableColor(range, int(shadeValue)) & 0xffffff) : int(shadeValue);
        if (alpha != 255)
            colour = ImageHandler::colorAlpha(colour, alpha);
        return 0xff000000u | unsigned(colour);
    };

    // One list for each entry, so that the slices write to separate places and need no lock.
    std::vector<std::vector<Run>> runsOf(size);
    parallelSlices(size, 64, [&](int, qint64 from, qint64 to) {
        if (sliceCheck && !sliceCheck())
            throw std::bad_alloc();
        std::vector<std::pair<int, int>> pieces;
        for (qint64 i = from; i < to; ++i) {
            std::vector<Run>& runs = runsOf[size_t(i)];
            const int a = first[size_t(i)], b = first[size_t(i) + 1] - 1;
            // Floats just above 16777216 lie 2 apart, so in a narrow range there an index can be
            // skipped. The filler run keeps front() and back() valid for such an entry.
            if (a > b) {
                runs.push_back({a, 0xff000000u}); // no float falls here
                continue;
            }
            // Stretches below, at and above every stop inside the entry.
            pieces.clear();
            int cur = a;
            const double top = position(b);
            for (double s : qAsConst(stops)) {
                if (cur > b || s > top)
                    break;
                if (s < position(cur))
                    continue;
                // A stop at 0.5 in an entry from 0.4 to 0.6 gives up to three stretches: the keys
                // below it, those whose position is exactly 0.5, and the rest.
                const int below = firstWhere(cur, b, [&](int k) { return position(k) >= s; });
                if (below > cur)
                    pieces.emplace_back(cur, below - 1);
                cur = below;
                if (cur > b)
                    break;
                const int at = firstWhere(cur, b, [&](int k) { return position(k) > s; });
                if (at > cur)
                    pieces.emplace_back(cur, at - 1);
                cur = at;
            }
            if (cur <= b)
                pieces.emplace_back(cur, b);
            // Within a stretch a shade holds over one run of values: find where each run ends.
            for (const auto& piece : pieces) {
                int start = piece.first;
                QRgb current = shade(start);
                const QRgb last = shade(piece.second);
                for (;;) {
                    const QRgb colour = colourOf(current);
                    // Different shades can end in one colour, and a stretch can go on with the
                    // colour of the one before; both extend the last run.
                    if (runs.empty() || runs.back().colour != colour)
                        runs.push_back({start, colour});
                    if (current == last)
                        break;
                    // Halving works because a shade, once left, does not return within a monotonic
                    // stretch.
                    const int next =
                        firstWhere(start + 1, piece.second, [&](int k) { return shade(k) != current; });
                    if (next > piece.second)
                        break; // cannot be while the stretch is monotonic; its last shade ends it
                    start = next;
                    current = shade(start);
                }
            }
        }
    });

    const float inf = std::numeric_limits<float>::infinity();
    // The additional entry, at index size, is for NaN.
    entries.resize(size + 1);
    for (int i = 0; i < size; ++i) {
        const std::vector<Run>& runs = runsOf[size_t(i)];
        Entry& entry = entries[size_t(i)];
        if (runs.size() <= 2) {
            entry.below = runs.front().colour;
            entry.above = runs.back().colour;
            // With a single run both colours are the same, so an infinite split serves every
            // value, +inf included.
            entry.split = runs.size() == 2 ? floatOf(runs.back().start) : inf;
            entry.list = 0;
            continue;
        }
        // List numbers start at 1, as 0 marks an entry without one. The colours are placeholders
        // that resolve's answer replaces.
        entry = {0, 0, inf, int(lists.size()) + 1};
        lists.emplace_back(int(runStart.size()), int(runs.size()));
        for (const Run& run : runs) {
            runStart.push_back(floatOf(run.start));
            runColor.push_back(run.colour);
        }
    }
    const QRgb missing = exactColor(map, lo, hi, alpha, std::numeric_limits<float>::quiet_NaN());
    entries[size] = {missing, missing, inf, 0};
    return true;
}

// For runs starting at 0.1, 0.2 and 0.3, the value 0.25 stops the search at 0.3, and the run
// before it, 0.2, gives the colour.
QRgb ColorLookup::resolve(float value, int list) const
{
    const std::pair<int, int>& runs = lists[size_t(list - 1)];
    const float* begin = runStart.data() + runs.first;
    // The last run that starts at or below the value; the first covers the entry's lowest values.
    const int run = int(std::upper_bound(begin + 1, begin + runs.second, value) - begin) - 1;
    return runColor[size_t(runs.first + run)];
}

void ColorLookup::mapValues(const float* values, QRgb* out, int count) const
{
    const Entry* table = entries.data();
    int c = 0;
#ifdef __SSE2__
    const __m128 lowLane = _mm_set1_ps(low), factor = _mm_set1_ps(scale), half = _mm_set1_ps(0.5f);
    const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(float(size - 1));
    const __m128i nanIndex = _mm_set1_epi32(size);
    for (; c + 4 <= count; c += 4) {
        const __m128 value = _mm_loadu_ps(values + c);
        // Subtract, multiply, add, each rounded to float as in indexOf; another order could put a
        // value next to a limit into the wrong entry.
        __m128 position = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(value, lowLane), factor), half);
        position = _mm_min_ps(_mm_max_ps(position, zero), top);
        // A NaN is unordered even with itself, so its lane is all zeros and takes nanIndex instead
        // of the converted position.
        const __m128i number = _mm_castps_si128(_mm_cmpord_ps(value, value));
        const __m128i index = _mm_or_si128(_mm_and_si128(number, _mm_cvttps_epi32(position)),
                                           _mm_andnot_si128(number, nanIndex));
        alignas(16) int i[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(i), index);
        // Four entries turned into lanes: below, above, split and list of each.
        __m128 below = _mm_loadu_ps(reinterpret_cast<const float*>(table + i[0]));
        __m128 above = _mm_loadu_ps(reinterpret_cast<const float*>(table + i[1]));
        __m128 split = _mm_loadu_ps(reinterpret_cast<const float*>(table + i[2]));
        __m128 list = _mm_loadu_ps(reinterpret_cast<const float*>(table + i[3]));
        // Relies on an Entry being four 32-bit fields in this order.
        _MM_TRANSPOSE4_PS(below, above, split, list);
        const __m128 lower = _mm_cmplt_ps(value, split);
        const __m128 colour = _mm_or_ps(_mm_and_ps(lower, below), _mm_andnot_ps(lower, above));
        _mm_storeu_ps(reinterpret_cast<float*>(out + c), colour);
        // 0xffff means that none of the four has a list, and the lanes need no second look.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_castps_si128(list), _mm_setzero_si128())) != 0xffff) {
            for (int lane = 0; lane < 4; ++lane)
                if (table[i[lane]].list)
                    out[c + lane] = resolve(values[c + lane], table[i[lane]].list);
        }
    }
#endif
    // Takes the up to three values left over, or all of them without SSE2.
    for (; c < count; ++c) {
        const float value = values[c];
        const Entry& entry = table[value == value ? indexOf(value) : size];
        out[c] = entry.list ? resolve(value, entry.list) : value < entry.split ? entry.below : entry.above;
    }
}
