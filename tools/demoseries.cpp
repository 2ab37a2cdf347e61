/*
 * Generates a synthetic series of round grains growing into a matrix on an nx by nz grid, and
 * writes it as one VTK file per step plus two binary record files. The values all rest on
 * nearestBorder: grain takes the sign of its distance, fraction smooths that distance, and
 * temperature adds fraction as a slight warming. The step and temperature writers evaluate these
 * cell by cell, and the bytes go out through Output, which holds back any failure until finish.
 */
#include "demoseries.h"

#include "filewriter.h"

#include <QByteArray>
#include <QDir>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {
struct Seed
{
    float x, z;     // centre in cells
    float start;    // radius at time 0, in cells
    float rate;     // cells per second
};

const Seed seeds[] = {
    {25.0f, 20.0f, 3.0f, 3.0f},
    {80.0f, 25.0f, 2.0f, 4.0f},
    {55.0f, 55.0f, 4.0f, 2.5f},
    {100.0f, 65.0f, 1.5f, 3.5f},
    {20.0f, 62.0f, 2.5f, 2.0f},
};
constexpr int seedCount = int(sizeof(seeds) / sizeof(seeds[0]));
constexpr float interfaceWidth = 1.5f; // cells

// Signed distance to the border of the grain the cell lies deepest in; negative inside.
float nearestBorder(int x, int z, int step, int* which)
{
    float best = 1e30f;
    int bestIndex = 0;
    for (int i = 0; i < seedCount; ++i) {
        // At step 4 the time is 1 s, so the first seed has grown to 3 + 3 * 1 = 6 cells.
        const float r = seeds[i].start + seeds[i].rate * DemoSeries::time(step);
        // The 0.5 measures from the cell's centre. Where grains overlap, the smallest distance
        // wins, and a tie keeps the earlier seed.
        const float d = std::hypot(float(x) + 0.5f - seeds[i].x, float(z) + 0.5f - seeds[i].z) - r;
        if (d < best) {
            best = d;
            bestIndex = i;
        }
    }
    if (which)
        *which = bestIndex;
    return best;
}

class Output
{
public:
    Output(const QString& path, bool compress) : writer(path, compress, 0) {}
    // After one failed write the rest are skipped, so callers need only check finish.
    void bytes(const void* data, qint64 n) { ok = ok && writer.write(n, data); }
    void text(const QByteArray& line) { bytes(line.constData(), line.size()); }
    template <typename T> void little(T value)
    {
        const T v = qToLittleEndian(value);
        bytes(&v, sizeof v);
    }
    template <typename T> void big(T value)
    {
        const T v = qToBigEndian(value);
        bytes(&v, sizeof v);
    }
    // close comes first so that it runs even when an earlier write failed.
    bool finish() { return writer.close() && ok; }

private:
    FileWriter writer;
    bool ok = true;
};

bool writeVtkStep(const QString& path, int step)
{
    using namespace DemoSeries;
    const float s = spacingMicrometres;
    const int cells = nx * ny * nz;
    Output out(path, false);
    out.text("# vtk DataFile Version 3.0\n");
    out.text(QString("t = %1 s\n").arg(double(time(step)), 0, 'g', 6).toLatin1());
    out.text("BINARY\n\nDATASET STRUCTURED_POINTS\n");
    // Dimensions count points, one more than cells on each axis: 120 x 1 x 80 cells give 121 2 81.
    out.text(QString("DIMENSIONS %1 %2 %3\n").arg(nx + 1).arg(ny + 1).arg(nz + 1).toLatin1());
    out.text("ORIGIN 0 0 0\n");
    out.text(QString("SPACING %1 %2 %3\n").arg(double(s)).arg(double(s)).arg(double(s)).toLatin1());
    out.text(QString("\nCELL_DATA %1\n").arg(cells).toLatin1());

    out.text("\nSCALARS korn int\nLOOKUP_TABLE default\n");
    // x must run fastest, as VTK expects. There is no y loop, so the count in CELL_DATA matches
    // only while ny is 1.
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x)
            out.big<qint32>(grain(x, z, step));
    out.text("\n");

    out.text("\nSCALARS frac float\nLOOKUP_TABLE default\n");
    for (int z = 0; z < nz; ++z)
        for (int x = 0; x < nx; ++x) {
            const float f = fraction(x, z, step);
            quint32 bits;
            // Legacy VTK binary data is big-endian, so the float is swapped as an integer bit
            // pattern.
            std::memcpy(&bits, &f, sizeof bits);
            out.big<quint32>(bits);
        }
    out.text("\n");
    return out.finish();
}

void latin1Field(Output& out, const char* text)
{
    // A fixed field of ten bytes: padded with zeros, not terminated when the text fills it.
    char field[10] = {};
    std::memcpy(field, text, std::min(std::strlen(text), sizeof field));
    out.bytes(field, sizeof field);
}

void littleFloat(Output& out, float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    out.little<quint32>(bits);
}

bool writeGeometry(const QString& path)
{
    using namespace DemoSeries;
    const float cm = spacingMicrometres * 1e-4f;
    Output out(path, false);
    // Each record is framed by its byte length before and after; here three integers and three
    // floats make 24.
    out.little<qint32>(24);
    out.little<qint32>(nx);
    out.little<qint32>(ny);
    out.little<qint32>(nz);
    littleFloat(out, cm);
    littleFloat(out, cm);
    littleFloat(out, cm);
    out.little<qint32>(24);
    // Five fields of ten bytes.
    out.little<qint32>(50);
    latin1Field(out, "kestran 7");
    latin1Field(out, "2024-01-01");
    latin1Field(out, "00:00:00");
    latin1Field(out, "Linux");
    latin1Field(out, "");
    out.little<qint32>(50);
    return out.finish();
}

bool writeTemperature(const QString& path)
{
    using namespace DemoSeries;
    const qint32 cells = nx * ny * nz;
    Output out(path, true);
    for (int step = 0; step < steps; ++step) {
        // Time, cell count and one float per cell: 4 * 9600 + 8 = 38408 bytes.
        out.little<qint32>(4 * cells + 8);
        littleFloat(out, time(step));
        out.little<qint32>(cells);
        for (int z = 0; z < nz; ++z)
            for (int x = 0; x < nx; ++x)
                littleFloat(out, temperature(x, z, step));
        out.little<qint32>(4 * cells + 8);
    }
    return out.finish();
}
} // namespace

float DemoSeries::temperature(int x, int z, int step)
{
    const float t = time(step);
    return 1800.0f - 4.0f * t + 0.2f * float(x) + 3.0f * fraction(x, z, step) - 0.05f * float(z);
}

int DemoSeries::grain(int x, int z, int step)
{
    int which = 0;
    // Shifted by one because 0 means matrix; a cell exactly on the border also counts as matrix.
    return nearestBorder(x, z, step, &which) < 0.0f ? which + 1 : 0;
}

float DemoSeries::fraction(int x, int z, int step)
{
    // Gives 0.5 on the border and about 0.88 at 1.5 cells inside, nearing 1 deeper in.
    return 0.5f * (1.0f - std::tanh(nearestBorder(x, z, step, nullptr) / interfaceWidth));
}

bool writeDemoSeries(const QString& folder)
{
    if (!QDir().mkpath(folder))
        return false;
    const QDir dir(folder);
    // Stops at the first failure; files already written stay in the folder.
    for (int step = 0; step < DemoSeries::steps; ++step)
        if (!writeVtkStep(dir.filePath(QString("demo_korn_%1.vtk").arg(step)), step))
            return false;
    return writeGeometry(dir.filePath("demo.geoF")) && writeTemperature(dir.filePath("demo.temp"));
}
