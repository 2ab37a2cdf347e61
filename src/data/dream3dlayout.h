#ifndef DREAM3DLAYOUT_H
#define DREAM3DLAYOUT_H

#include <QString>

class AssemblyData;
class FileWriter;

// The tree of one exported time step in a DREAM3D file, built through the HDF5
// operations of a mode-1 FileWriter. Grid counts nx, ny, nz; cell sizes in centimetres.
// A failing HDF5 call marks the writer as failed (FileWriter::hasFailed, close).
namespace Dream3dLayout {

// The groups that stay open while the cell arrays are written.
struct Containers
{
    qint64 dataContainers = 0;
    qint64 container = 0;
};

// One window's cell array while its x rows are written.
struct CellArray
{
    qint64 dataset = 0;
    qint64 fileSpace = 0;
    qint64 memorySpace = 0;
    qint64 memoryType = 0;
    int rowLength = 0;
    bool integer = false; // rows hold int32 values, else float
};

// "FeatureIDs" for korn, "Phases" for phas, else the type key itself.
QString cellArrayName(const QString& typeKey);
bool isIntegerKey(const QString& typeKey);

// Root attributes, "Pipeline", and "DataContainers/kestran" with its image geometry.
Containers beginFile(FileWriter& writer, float time, const int dims[3], const float cellSize[3]);
// The group "CellData" in the container; the caller closes it after the arrays.
qint64 beginCellData(FileWriter& writer, qint64 container, const int dims[3]);
CellArray openCellArray(FileWriter& writer, qint64 cellData, const QString& typeKey, const int dims[3]);
// One x row (rowLength values) at layer z and row y of the array; false when it could not
// be written (the writer then counts as failed).
bool writeRow(FileWriter& writer, const CellArray& array, int y, int z, const void* values);
void closeCellArray(FileWriter& writer, const CellArray& array);
// "CellFeatureData" from the table's block step; nothing when the table has no such block or it is faulty.
void writeFeatureData(FileWriter& writer, qint64 container, const AssemblyData& table, int step);
void endFile(FileWriter& writer, const Containers& containers);

} // namespace Dream3dLayout

#endif // DREAM3DLAYOUT_H
