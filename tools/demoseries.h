#ifndef DEMOSERIES_H
#define DEMOSERIES_H

#include <QString>

namespace DemoSeries {
constexpr int nx = 120;
constexpr int ny = 1;
constexpr int nz = 80;
constexpr int steps = 20;
constexpr float spacingMicrometres = 0.5f;

inline float time(int step) { return 0.25f * float(step); }

// Cooling from the left edge, with a slight warming where the grains release heat.
float temperature(int x, int z, int step);
// 0 is the matrix, 1.. the grains.
int grain(int x, int z, int step);
float fraction(int x, int z, int step);
} // namespace DemoSeries

// Writes demo_korn_<n>.vtk, demo.temp (gzip) and demo.geoF into folder; false on any failure.
bool writeDemoSeries(const QString& folder);

#endif // DEMOSERIES_H
