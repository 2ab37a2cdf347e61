// Writes intact result files into the folder given, one seed per file: the fuzzer mutates
// these, so that it starts from inputs that pass the header checks.
#include "fixtures.h"

#include <QDir>
#include <QString>

#include <cstdio>

using namespace Fixtures;

namespace {
// count values of a type, BINARY (big-endian, size bytes each) or ASCII, and a line feed.
QByteArray values(int count, int size, bool binary)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        if (!binary) {
            out += QByteArray::number(i % 7) + (i % 9 == 8 ? '\n' : ' ');
            continue;
        }
        QByteArray value(size, '\0');
        value[size - 1] = char(i % 7);
        out += value;
    }
    return out + '\n';
}

// The header of a 3 x 2 x 2 cell file up to its first section line.
QByteArray head(bool binary)
{
    const QByteArray whole = vtkFile(3, 2, 2, 0.5f, binary, true, {});
    return whole.left(whole.indexOf("CELL_DATA"));
}

// Cell scalars with a named table written after their values, then point scalars, as the format's makers
// write them.
QByteArray writerStyle(bool binary)
{
    return head(binary) + "CELL_DATA 12\nSCALARS cel float\nLOOKUP_TABLE lut\n" + values(12, 4, binary)
        + "LOOKUP_TABLE lut 2\n" + (binary ? QByteArray(8, '\x7f') + '\n' : QByteArray("0 0 0.5 1\n1 0.5 0 1\n"))
        + "POINT_DATA 36\nSCALARS pts float\nLOOKUP_TABLE default\n" + values(36, 4, binary);
}

// Every section the reader passes over, and blocks of every value type it knows.
QByteArray sections(bool binary)
{
    QByteArray out = head(binary) + "FIELD FieldData 1\ntime 1 1 double\n" + values(1, 8, binary) + "CELL_DATA 12\n";
    out += "VECTORS v float\n" + values(36, 4, binary);
    out += "NORMALS n double\n" + values(36, 8, binary);
    out += "TENSORS t float\n" + values(108, 4, binary);
    out += "TENSORS6 s float\n" + values(72, 4, binary);
    out += "TEXTURE_COORDINATES uv 2 float\n" + values(24, 4, binary);
    out += "COLOR_SCALARS rgba 4\n" + values(48, 1, binary);
    out += "FIELD FieldData 2\nflux 2 12 float\n" + values(24, 4, binary) + "id 1 12 int\n" + values(12, 4, binary);
    const struct
    {
        const char* type;
        int size;
    } types[] = {{"float", 4}, {"int", 4}, {"unsigned_int", 4}, {"double", 8}, {"short", 2},
                 {"unsigned_short", 2}, {"char", 1}, {"unsigned_char", 1}};
    for (const auto& t : types)
        out += QByteArray("SCALARS b_") + t.type + ' ' + t.type + "\nLOOKUP_TABLE default\n" + values(12, t.size, binary);
    out += "SCALARS rgb float 3\nLOOKUP_TABLE default\n" + values(36, 4, binary);
    out += "SCALARS none float 0\nLOOKUP_TABLE default\n";
    // A SCALARS line without its table line, then a sound block.
    out += "SCALARS bare float\n" + values(12, 4, binary);
    out += "SCALARS last float\nLOOKUP_TABLE default\n" + values(12, 4, binary);
    return out;
}
} // namespace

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
    seed("writer-style.vtk", writerStyle(true));
    seed("writer-style-ascii.vtk", writerStyle(false));
    seed("sections.vtk", sections(true));
    seed("sections-ascii.vtk", sections(false));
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
