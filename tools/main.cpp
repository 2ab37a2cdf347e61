/*
 * Command-line entry that writes the demo series into the given folder, returning 1 on wrong usage
 * or failure.
 */
#include "demoseries.h"

#include <QDir>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 1;
    }
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    if (!writeDemoSeries(folder)) {
        std::fprintf(stderr, "error: could not write the demo series into %s\n", qPrintable(folder));
        return 1;
    }
    // The range 0..19 is fixed text and must follow DemoSeries::steps.
    std::printf("wrote demo_korn_0..19.vtk, demo.temp and demo.geoF into %s\n", qPrintable(folder));
    return 0;
}
