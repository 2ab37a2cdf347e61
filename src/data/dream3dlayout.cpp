/*
 * Writes one time step of a grid into an HDF5 file as a DREAM3D tree, leaving the HDF5 calls to
 * the FileWriter. The functions keep no state between calls: open ids travel back to the caller in
 * Containers and CellArray, and the caller hands them on. beginFile comes first and endFile last;
 * cell arrays and feature data go in between, since both need the container id that endFile
 * closes. The type key settles an array's name and number type when it is opened, and each row
 * written later relies on that choice.
 */
#include "dream3dlayout.h"

#include "assemblydata.h"
#include "filewriter.h"

#include <hdf5.h>

namespace Dream3dLayout {

QString cellArrayName(const QString& typeKey)
{
    if (typeKey == QLatin1String("korn"))
        return QStringLiteral("FeatureIDs");
    if (typeKey == QLatin1String("phas"))
        return QStringLiteral("Phases");
    // Every other key becomes the dataset name unchanged, and its rows are written as floats.
    return typeKey;
}

bool isIntegerKey(const QString& typeKey)
{
    // openCellArray picks both the memory and the file type by this answer, so a key added here
    // also changes what writeRow expects in its buffer.
    return typeKey == QLatin1String("korn") || typeKey == QLatin1String("phas");
}

Containers beginFile(FileWriter& writer, float time, const int dims[3], const float cellSize[3])
{
    // Location 0 stands for the root of the file, here and in the group calls below.
    writer.h5AttributeAdd(0, QStringLiteral("DREAM3D Version"), QStringLiteral("1.0.107.2080f4e"));
    writer.h5AttributeAdd(0, QStringLiteral("FileVersion"), QStringLiteral("7.0"));
    writer.h5AttributeAdd(0, QStringLiteral("TIME"), time);

    const qint64 pipeline = writer.h5createGroup(0, QStringLiteral("Pipeline"));
    writer.h5AttributeAdd(pipeline, QStringLiteral("Number_Filters"), 0u);
    writer.h5closeGroup(pipeline);

    Containers containers;
    containers.dataContainers = writer.h5createGroup(0, QStringLiteral("DataContainers"));
    containers.container = writer.h5createGroup(containers.dataContainers, QStringLiteral("kestran"));

    const qint64 geometry = writer.h5createGroup(containers.container, QStringLiteral("_SIMPL_GEOMETRY"));
    writer.h5AttributeAdd(geometry, QStringLiteral("GeometryName"), QStringLiteral("ImageGeometry"));
    writer.h5AttributeAdd(geometry, QStringLiteral("GeometryType"), 11u);
    writer.h5AttributeAdd(geometry, QStringLiteral("GeometryTypeName"), QStringLiteral("ImageGeometry"));
    writer.h5AttributeAdd(geometry, QStringLiteral("SpatialDimensionality"), 3u);
    writer.h5AttributeAdd(geometry, QStringLiteral("UnitDimensionality"), 11u);
    // Cell counts go in as they are, while the centimetre sizes below are multiplied by 10: a cell
    // of 0.0005 cm gets a spacing of 0.005.
    writer.h5add(geometry, QStringLiteral("DIMENSIONS"), dims[0], dims[1], dims[2]);
    // Millimetres.
    writer.h5add(geometry, QStringLiteral("SPACING"), cellSize[0] * 10, cellSize[1] * 10, cellSize[2] * 10);
    writer.h5add(geometry, QStringLiteral("ORIGIN"), 0.0f, 0.0f, 0.0f);
    writer.h5closeGroup(geometry);
    return containers;
}

qint64 beginCellData(FileWriter& writer, qint64 container, const int dims[3])
{
    const qint64 cellData = writer.h5createGroup(container, QStringLiteral("CellData"));
    writer.h5AttributeAdd(cellData, QStringLiteral("AttributeMatrixType"), 3u);
    writer.h5AttributeAdd(cellData, QStringLiteral("TupleDimensions"), static_cast<unsigned long>(dims[0]),
                          static_cast<unsigned long>(dims[1]), static_cast<unsigned long>(dims[2]));
    return cellData;
}

CellArray openCellArray(FileWriter& writer, qint64 cellData, const QString& typeKey, const int dims[3])
{
    CellArray array;
    array.integer = isIntegerKey(typeKey);
    array.rowLength = dims[0];
    // The native type describes the caller's buffer; the dataset itself is created little-endian
    // below, and HDF5 converts between the two where they differ.
    array.memoryType = array.integer ? H5T_NATIVE_INT32 : H5T_NATIVE_FLOAT;
    array.fileSpace = writer.h5openDataspace(dims[0], dims[1], dims[2]);
    // The memory space covers a single x row, so a grid of 100 x 50 x 20 cells takes 50 * 20 =
    // 1000 calls of writeRow with 100 values each.
    array.memorySpace = writer.h5openDataspace(dims[0], 1, 1);
    array.dataset = writer.h5openDataset(cellData, cellArrayName(typeKey), array.fileSpace,
                                         array.integer ? H5T_STD_I32LE : H5T_IEEE_F32LE);
    writer.h5AttributeAdd(array.dataset, QStringLiteral("ComponentDimensions"), 1ul);
    writer.h5AttributeAdd(array.dataset, QStringLiteral("DataArrayVersion"), 2u);
    // Only the grain numbers are declared as integers; the integer phase array is not.
    writer.h5AttributeAdd(array.dataset, QStringLiteral("ObjectType"),
                          typeKey == QLatin1String("korn") ? QStringLiteral("DataArray<int32_t>")
                                                           : QStringLiteral("DataArray<float_t>"));
    writer.h5AttributeAdd(array.dataset, QStringLiteral("Tuple Axis Dimensions"),
                          QStringLiteral("x=%1,y=%2,z=%3").arg(dims[0]).arg(dims[1]).arg(dims[2]));
    writer.h5AttributeAdd(array.dataset, QStringLiteral("TupleDimensions"), static_cast<unsigned long>(dims[0]),
                          static_cast<unsigned long>(dims[1]), static_cast<unsigned long>(dims[2]));
    return array;
}

// The buffer is untyped, so nothing checks it: it must hold rowLength int32 values when
// array.integer is set, and as many floats otherwise.
bool writeRow(FileWriter& writer, const CellArray& array, int y, int z, const void* values)
{
    return writer.h5writeBuffer(array.dataset, array.fileSpace, array.memorySpace, array.memoryType, array.rowLength,
                         y, z, values);
}

// The struct keeps its old ids after this call, so it must not be passed to writeRow again.
void closeCellArray(FileWriter& writer, const CellArray& array)
{
    writer.h5closeDataspace(array.memorySpace);
    writer.h5closeDataspace(array.fileSpace);
    writer.h5closeDataset(array.dataset);
}

void writeFeatureData(FileWriter& writer, qint64 container, const AssemblyData& table, int step)
{
    // The range is tested before isFaulty, which is thus asked only about a block the table has.
    // Returning here, before the group is created, leaves no empty CellFeatureData behind.
    if (step < 0 || quint64(step) >= table.getSize() || table.isFaulty(step))
        return;
    const std::vector<int>& phases = *table.getPhases(step);
    const qint64 features = writer.h5createGroup(container, QStringLiteral("CellFeatureData"));
    writer.h5AttributeAdd(features, QStringLiteral("AttributeMatrixType"), 7u);
    // The length of the phase list alone sets the tuple count of the whole group.
    writer.h5AttributeAdd(features, QStringLiteral("TupleDimensions"), static_cast<unsigned long>(phases.size()));
    writer.h5writeAssemblyData(features, QStringLiteral("Quaternions"), *table.getQuaternions(step), 4);
    writer.h5writeAssemblyData(features, QStringLiteral("AvgEulerAngles"), *table.getEulerAngles(step), 3);
    writer.h5writeAssemblyData(features, QStringLiteral("Phases"), phases);
    writer.h5closeGroup(features);
}

void endFile(FileWriter& writer, const Containers& containers)
{
    // The inner group is closed before the one that holds it; the CellData group is not among
    // these ids.
    writer.h5closeGroup(containers.container);
    writer.h5closeGroup(containers.dataContainers);
}

} // namespace Dream3dLayout
