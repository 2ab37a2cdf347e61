#ifndef VALUEBOUNDS_H
#define VALUEBOUNDS_H

#include <QtGlobal>

#include <cfloat>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Bounds of values as a loop over them in order finds them with `v < min ? v : min`: NaN never becomes a
// bound, nor with finiteOnly an infinity, and of equal extremes the first stays, which tells 0 from -0.
// Blocks are added in order; each is looked at four values at a time.
template <bool finiteOnly>
struct ValueBounds
{
    float minimum = FLT_MAX;
    float maximum = -FLT_MAX;

    void add(const float* v, qint64 count)
    {
        float lo = FLT_MAX, hi = -FLT_MAX;
        qint64 i = 0;
#ifdef __SSE2__
        // minps and maxps keep their second operand for NaN, as the comparisons below do.
        const __m128 low = _mm_set1_ps(FLT_MAX), high = _mm_set1_ps(-FLT_MAX);
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
        __m128 lo0 = low, lo1 = low, hi0 = high, hi1 = high;
        for (; i + 8 <= count; i += 8) {
            __m128 a = _mm_loadu_ps(v + i), b = _mm_loadu_ps(v + i + 4);
            __m128 aHigh = a, bHigh = b;
            if (finiteOnly) {
                // An infinity takes the starting bound, which changes nothing.
                const __m128 aFinite = _mm_cmple_ps(_mm_and_ps(a, magnitude), low);
                const __m128 bFinite = _mm_cmple_ps(_mm_and_ps(b, magnitude), low);
                aHigh = _mm_or_ps(_mm_and_ps(aFinite, a), _mm_andnot_ps(aFinite, high));
                bHigh = _mm_or_ps(_mm_and_ps(bFinite, b), _mm_andnot_ps(bFinite, high));
                a = _mm_or_ps(_mm_and_ps(aFinite, a), _mm_andnot_ps(aFinite, low));
                b = _mm_or_ps(_mm_and_ps(bFinite, b), _mm_andnot_ps(bFinite, low));
            }
            lo0 = _mm_min_ps(a, lo0);
            lo1 = _mm_min_ps(b, lo1);
            hi0 = _mm_max_ps(aHigh, hi0);
            hi1 = _mm_max_ps(bHigh, hi1);
        }
        float lanes[8];
        _mm_storeu_ps(lanes, _mm_min_ps(lo0, lo1));
        _mm_storeu_ps(lanes + 4, _mm_max_ps(hi0, hi1));
        for (int k = 0; k < 4; ++k) {
            lo = lanes[k] < lo ? lanes[k] : lo;
            hi = lanes[4 + k] > hi ? lanes[4 + k] : hi;
        }
#endif
        for (; i < count; ++i) {
            const bool counts = !finiteOnly || (v[i] >= -FLT_MAX && v[i] <= FLT_MAX);
            lo = counts && v[i] < lo ? v[i] : lo;
            hi = counts && v[i] > hi ? v[i] : hi;
        }
        // Lanes lose the order; it matters only for a zero, so look that one up.
        if (lo < minimum)
            minimum = lo == 0.0f ? firstEqual(v, count, lo) : lo;
        if (hi > maximum)
            maximum = hi == 0.0f ? firstEqual(v, count, hi) : hi;
    }

    static float firstEqual(const float* v, qint64 count, float value)
    {
        for (qint64 i = 0; i < count; ++i) {
            if (v[i] == value)
                return v[i];
        }
        return value;
    }
};

#endif // VALUEBOUNDS_H
