// Cost of turning cached values into colours for a 1024x1024 image, on one thread and on all cores, once
// warm, beside a plain image copy, and of the first render after switching to one thread; the exact
// colour lookup beside a plain 4096-entry table over the same values; and of isolines.
// Usage: renderbench [folder]
#include "benchreference.h"
#include "cache.h"
#include "colorlookup.h"
#include "customqwtlinearcolormap.h"
#include "dataset.h"
#include "imagehandler.h"
#include "parallelslices.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImage>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {
constexpr int side = 1024;

template <typename F>
double onceNs(F f)
{
    QElapsedTimer t;
    t.start();
    f();
    return double(t.nsecsElapsed());
}

// The first renders after a change of threads run several times slower than the later ones; a user
// who stays with the setting sees the later ones. Half a second of renders, at least twenty.
template <typename F>
void warmUp(F f)
{
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < 20 || t.elapsed() < 500; ++i)
        f();
}

template <typename F>
double bestNs(F f)
{
    double best = 1e30;
    for (int i = 0; i < 7; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, double(t.nsecsElapsed()));
    }
    return best;
}
} // namespace

int main(int argc, char** argv)
{
    quietPlatformWarnings();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp")) + "/renderbench";
    Cache::setAvailable(qint64(1) << 30);
    Cache::setCacheBarrier(1.0);
    auto* ds = new Dataset(writeNativePlane(folder, side, [](int c, int r) {
        return std::sin(float(c) * 0.02f) * std::cos(float(r) * 0.015f);
    }), 0);
    ds->reserve();
    auto* h = new ImageHandler(ds, QSize(side, side));
    h->setColorMap(ImageHandler::getColorMap(1));
    h->setLengthScale(false, false);
    delete h->getImage(); // fills the value cache once

    const double pixels = double(side) * side;
    QImage source(side, side, QImage::Format_ARGB32);
    source.fill(Qt::red);
    QImage target;
    const double copy = bestNs([&] {
        target = source.copy();
        target.bits(); // detach for real
    });
    auto renderOnce = [&] { delete h->getImage(); };
    setParallelSlicesLimit(1);
    const double renderOneFirst = onceNs(renderOnce);
    warmUp(renderOnce);
    const double renderOne = bestNs(renderOnce);
    setParallelSlicesLimit(0);
    warmUp(renderOnce);
    const double render = bestNs(renderOnce);
    {
        QImage* a = h->getImage();
        const uchar* first = a->constBits();
        delete a;
        QImage* b = h->getImage();
        std::printf("buffer reused: %s\n", b->constBits() == first ? "yes" : "no");
        const long long evaluations = h->getEvaluationCount();
        delete h->getImage();
        std::printf("evaluations during a render: %lld\n", h->getEvaluationCount() - evaluations);
        delete b;
    }
    std::printf("plain copy of a %dx%d ARGB image:   %6.2f ns/pixel (reference)\n", side, side, copy / pixels);
    std::printf("colour mapping, one thread, first:  %6.2f ns/pixel (the first render after the switch; no target)\n",
                renderOneFirst / pixels);
    std::printf("colour mapping, one thread:         %6.2f ns/pixel, %.2fx the copy (target at most 1 ns/pixel): %s\n",
                renderOne / pixels, renderOne / copy, renderOne / pixels <= 1.0 ? "met" : "MISSED");
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("colour mapping, up to %2u threads:   %6.2f ns/pixel, %.2fx the copy, %.2fx faster than one thread "
                "(target at least 1.8x on 8 cores): %s\n",
                cores, render / pixels, render / copy, renderOne / render, renderOne >= 1.8 * render ? "met" : "MISSED");
    {
        // The exact lookup against the plain table it replaced (each entry the colour of its middle value),
        // both on one thread over the same values into the same memory.
        const float* values = h->getValueCache();
        const QwtInterval range = h->getColorRange();
        const float lo = float(range.minValue()), hi = float(range.maxValue());
        const CustomQwtLinearColorMap* map = h->getColorMap();
        const int n = ColorLookup::size;
        const float scale = float((n - 1) / (double(hi) - lo));
        std::vector<QRgb> table(size_t(n) + 1, 0xff000000u);
        for (int i = 0; i < n; ++i)
            table[size_t(i)] = 0xff000000u | (map->rgb(range, double(lo) + (double(hi) - lo) * i / (n - 1)) & 0xffffff);
        std::vector<QRgb> out(size_t(side) * side);
        const double plain = bestNs([&] {
            for (size_t c = 0; c < out.size(); ++c) {
                const float value = values[c];
                float position = (value - lo) * scale + 0.5f;
                position = position < 0.0f ? 0.0f : position > float(n - 1) ? float(n - 1) : position;
                out[c] = table[value == value ? size_t(position) : size_t(n)];
            }
        });
        ColorLookup lookup;
        QElapsedTimer built;
        built.start();
        lookup.build(map, lo, hi, 255);
        const double building = double(built.nsecsElapsed());
        const double exact = bestNs([&] { lookup.mapValues(values, out.data(), int(out.size())); });
        // Where splitting the mapping over the cores pays: planes of 64 Ki to 1 Mi pixels in slices of at
        // least 64 Ki, as a render cuts them.
        for (int count : {1 << 16, 1 << 17, 1 << 18, 1 << 20}) {
            setParallelSlicesLimit(1);
            const double single = bestNs([&] { lookup.mapValues(values, out.data(), count); });
            setParallelSlicesLimit(0);
            const double split = bestNs([&] {
                parallelSlices(count, 1 << 16, [&](int, qint64 from, qint64 to) {
                    lookup.mapValues(values + from, out.data() + from, int(to - from));
                });
            });
            std::printf("exact colours of %7d pixels:     %7.1f us on one thread, %7.1f us in %d slices (%.2fx)\n", count,
                        single * 1e-3, split * 1e-3, parallelSliceCount(count, 1 << 16), single / split);
        }
        std::printf("plain 4096-entry table, one thread: %6.2f ns/pixel (reference)\n", plain / pixels);
        std::printf("exact colours, one thread:          %6.2f ns/pixel, %.2fx the table (target at most 1.3x): %s;"
                    " built in %.2f ms on up to %u threads\n",
                    exact / pixels, exact / plain, exact <= 1.3 * plain ? "met" : "MISSED", building * 1e-6, cores);
    }
    if (qEnvironmentVariableIsSet("MAP_ONLY")) {
        // Probe: the same lookup loop over the handler's value memory into a plain buffer.
        const float* values = h->getValueCache();
        std::vector<unsigned> out(size_t(side) * side), table(4097, 0xff000000u);
        const double probe = bestNs([&] {
            for (size_t c = 0; c < out.size(); ++c) {
                const float value = values[c];
                float position = (value + 1.0f) * 2047.0f + 0.5f;
                position = position < 0 ? 0 : position > 4095 ? 4095 : position;
                out[c] = table[value == value ? int(position) : 4096];
            }
        });
        std::printf("probe loop over the value memory:   %6.2f ns/pixel\n", probe / pixels);
        QImage* img = h->getImage();
        unsigned* dst = reinterpret_cast<unsigned*>(const_cast<uchar*>(img->constBits()));
        const double probe2 = bestNs([&] {
            for (size_t c = 0; c < out.size(); ++c) {
                const float value = values[c];
                float position = (value + 1.0f) * 2047.0f + 0.5f;
                position = position < 0 ? 0 : position > 4095 ? 4095 : position;
                dst[c] = table[value == value ? int(position) : 4096];
            }
        });
        delete img;
        std::printf("probe loop into the image memory:   %6.2f ns/pixel\n", probe2 / pixels);
        return 0;
    }
    h->setIsolines({-0.8f, -0.6f, -0.4f, -0.2f, 0.0f, 0.2f, 0.4f, 0.6f, 0.8f, 0.9f});
    const double isolines = bestNs([&] {
        h->repaintIsolines();
        delete h->getImage();
    });
    const QList<float> values = h->getIsolines();
    const double compute = bestNs([&] { h->getIsolineValues(values, true); });
    std::printf("isolines of 10 values, computed:    %6.2f ms (target at most 10 ms): %s\n", compute * 1e-6,
                compute <= 10e6 ? "met" : "MISSED");
    // No target: every segment is drawn as an integer line, twice per value, whatever the render costs.
    std::printf("render with 10 isolines drawn:      %6.2f ms, %.1fx the render without them (no target)\n",
                isolines * 1e-6, isolines / render);
    delete h;
    ds->unreserve();
    QDir(folder).removeRecursively();
    return 0;
}
