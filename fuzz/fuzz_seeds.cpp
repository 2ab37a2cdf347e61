// Writes intact result files into the folder given, one seed per file: the fuzzer mutates
// these, so that it starts from inputs that pass the header checks.
#include "fixtures.h"

#include <QDir>
#include <QString>

#include <cstdio>

using namespace Fixtures;

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(folder);
    auto seed = [&folder](const char* name, const QByteArray& bytes) {
        if (!writeFile(folder + QLatin1Char('/') + QLatin1String(name), bytes))
            std::exit(1);
    };
    const QVector<float> v = stepValues(12, 0);
    const QVector<float> w = stepValues(12, 1, true);
    seed("binary.vtk", vtkFile(3, 2, 2, 1.5f, true, true, {{"phi", "float", v}}));
    seed("ascii.vtk", vtkFile(3, 2, 2, 1.5f, false, true, {{"phi", "float", v}}));
    seed("points.vtk", vtkFile(3, 2, 2, 0.25f, true, false, {{"conc", "int", w}}));
    seed("two-blocks.vtk", vtkFile(3, 2, 2, 2.0f, true, true, {{"phi", "float", v}, {"conc", "int", w}}));
    seed("ascii-two-blocks.vtk", vtkFile(3, 2, 2, 2.0f, false, true, {{"phi", "float", v}, {"conc", "int", w}}));
    seed("binary.vtk.gz", gzip(vtkFile(3, 2, 2, 1.5f, true, true, {{"phi", "float", v}})));
    seed("ascii.vtk.gz", gzip(vtkFile(3, 2, 2, 1.5f, false, true, {{"phi", "float", v}})));
    // Native pairs: the first 90 bytes are the geometry file, the rest the data file.
    const QByteArray geometry = nativeGeometry(3, 2, 2, 1e-4f, 1e-4f, 1e-4f, {"v1", "2024", "1.0", "linux", "x"});
    const QByteArray steps = nativeData(3, 2, 2, {0.5f, 1.0f}, {v, stepValues(12, 1)});
    seed("native.bin", geometry + steps);
    seed("native-gzip.bin", geometry + gzip(steps));
    const QByteArray flat = nativeGeometry(4, 1, 1, 1e-4f, 1e-4f, 1e-4f);
    seed("native-flat.bin", flat + nativeData(4, 1, 1, {0.0f, 1.0f, 2.0f},
                                              {stepValues(4, 0), stepValues(4, 1), stepValues(4, 2)}));
    // Zeros inflate about a thousandfold: 5 MiB of steps in a few KiB reach past the first
    // saved decompression state, so reading the last step restores one.
    const QByteArray cube = nativeGeometry(16, 16, 16, 1e-4f, 1e-4f, 1e-4f);
    seed("native-gzip-long.bin", cube + gzip(QByteArray(5 << 20, '\0')));
    return 0;
}
