/*
 * Writes small DREAM3D files through Dream3dLayout and FileWriter, reads them back with the plain
 * HDF5 C API and compares the result as text. writeStep makes the calls of one exported step in
 * order; listFile then walks the file, with listObject adding a line per group or dataset and
 * listAttribute the lines of its attributes, both filling one Listing. The tests check whole lines
 * of that listing, so types, shapes, values and attributes are covered together. Cell values
 * follow from their coordinates through cellValue, so expected and written data share one formula.
 * H5dont_atexit has to run before any HDF5 call.
 */
#include "assemblydata.h"
#include "dream3dlayout.h"
#include "filewriter.h"
#include "fixtures.h"
#include "testsupport.h"

#include <QTemporaryDir>
#include <QtTest>

#include <hdf5.h>

namespace {
QString typeName(hid_t type)
{
    const size_t size = H5Tget_size(type);
    QString name;
    switch (H5Tget_class(type)) {
    case H5T_INTEGER:
        name = (H5Tget_sign(type) == H5T_SGN_NONE ? "u" : "i") + QString::number(8 * size);
        break;
    case H5T_FLOAT:
        name = "f" + QString::number(8 * size);
        break;
    case H5T_STRING:
        if (H5Tis_variable_str(type) > 0)
            return "variable string";
        name = QString("string[%1]").arg(size);
        if (H5Tget_strpad(type) != H5T_STR_NULLTERM)
            name += " padded";
        return name;
    default:
        return "other";
    }
    // Strings have returned by now, so byte order is looked at for numbers only, and a big-endian
    // number gets a visible suffix instead of passing for the expected type.
    return H5Tget_order(type) == H5T_ORDER_LE ? name : name + " big-endian";
}

QString shapeName(hid_t space, hssize_t* points)
{
    *points = H5Sget_simple_extent_npoints(space);
    // A scalar has rank 0 and would come out as {}; the word keeps it apart from a one-element
    // array, {1}. Its point count is 1, so its value is still read.
    if (H5Sget_simple_extent_type(space) == H5S_SCALAR)
        return "scalar";
    hsize_t dims[8];
    const int rank = H5Sget_simple_extent_dims(space, dims, nullptr);
    QStringList parts;
    for (int i = 0; i < rank; ++i)
        parts << QString::number(dims[i]);
    return "{" + parts.join(',') + "}";
}

// Reads an attribute (attribute true) or a dataset and prints its values.
QString valuesOf(hid_t object, bool attribute, hid_t type, hssize_t points)
{
    // An array with no rows, such as {0,4}, has nothing to read; its line then ends right after
    // the equals sign, which featureDataOnlyForStepsWithABlock relies on.
    if (points == 0)
        return QString();
    auto read = [&](hid_t memoryType, void* buffer) {
        if (attribute)
            H5Aread(object, memoryType, buffer);
        else
            H5Dread(object, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer);
    };
    QStringList parts;
    switch (H5Tget_class(type)) {
    case H5T_INTEGER:
        // HDF5 converts to the memory type while reading, so one 64-bit buffer serves the various
        // integer widths. Signed and unsigned stay apart because a conversion across signs would
        // clip values that do not fit.
        if (H5Tget_sign(type) == H5T_SGN_NONE) {
            std::vector<unsigned long long> v(static_cast<size_t>(points));
            read(H5T_NATIVE_ULLONG, v.data());
            for (auto x : v)
                parts << QString::number(x);
        } else {
            std::vector<long long> v(static_cast<size_t>(points));
            read(H5T_NATIVE_LLONG, v.data());
            for (auto x : v)
                parts << QString::number(x);
        }
        break;
    // QString::number prints six significant digits, so a spacing of 0.001 shows as just that,
    // without the binary rounding error of a float.
    case H5T_FLOAT: {
        std::vector<float> v(static_cast<size_t>(points));
        read(H5T_NATIVE_FLOAT, v.data());
        for (auto x : v)
            parts << QString::number(double(x));
        break;
    }
    case H5T_STRING: {
        // Reads in the file's own type, so no conversion takes place. The stored strings fill
        // their type without a terminator, "7.0" being string[3], and the byte array supplies the
        // length instead.
        QByteArray bytes(int(H5Tget_size(type) * size_t(points)), '\0');
        read(type, bytes.data());
        return QString::fromLatin1(bytes);
    }
    default:
        return "?";
    }
    return parts.join(',');
}

// State handed through the void pointer of the HDF5 callbacks. listObject sets path before it
// starts the attribute iteration, and listAttribute puts that path in front of its lines.
struct Listing
{
    hid_t file;
    QStringList lines;
    QString path;
};

herr_t listAttribute(hid_t location, const char* name, const H5A_info_t*, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    const hid_t attribute = H5Aopen(location, name, H5P_DEFAULT);
    const hid_t type = H5Aget_type(attribute);
    const hid_t space = H5Aget_space(attribute);
    hssize_t points = 0;
    // Stands in its own statement because it also fills points. C++ leaves the order of function
    // arguments open, so a call inside the arg list could run after valuesOf has taken its copy of
    // points.
    const QString shape = shapeName(space, &points);
    listing->lines << QString("%1 @%2 %3 %4 = %5")
                          .arg(listing->path, name, typeName(type), shape,
                               valuesOf(attribute, true, type, points));
    H5Sclose(space);
    H5Tclose(type);
    H5Aclose(attribute);
    return 0;
}

herr_t listObject(hid_t, const char* name, const H5O_info_t* info, void* data)
{
    auto* listing = static_cast<Listing*>(data);
    // H5Ovisit calls the start object "." and names the others relative to it without a leading
    // slash, so "Pipeline" becomes "/Pipeline".
    listing->path = QString(name) == "." ? QString("/") : "/" + QString(name);
    const hid_t object = H5Oopen(listing->file, name, H5P_DEFAULT);
    if (info->type == H5O_TYPE_GROUP) {
        listing->lines << listing->path + " group";
    } else if (info->type == H5O_TYPE_DATASET) {
        const hid_t type = H5Dget_type(object);
        const hid_t space = H5Dget_space(object);
        hssize_t points = 0;
        const QString shape = shapeName(space, &points);
        listing->lines << QString("%1 dataset %2 %3 = %4")
                              .arg(listing->path, typeName(type), shape, valuesOf(object, false, type, points));
        H5Sclose(space);
        H5Tclose(type);
    }
    H5Aiterate2(object, H5_INDEX_NAME, H5_ITER_INC, nullptr, listAttribute, listing);
    H5Oclose(object);
    return 0;
}

// The whole file as text: every group and dataset by name, each followed by its
// attributes by name, with type, shape and values.
QStringList listFile(const QString& path)
{
    Listing listing;
    listing.file = H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
    if (listing.file < 0)
        return {"cannot open " + path};
    H5Ovisit(listing.file, H5_INDEX_NAME, H5_ITER_INC, listObject, &listing);
    H5Fclose(listing.file);
    return listing.lines;
}

bool hasObject(const QString& path, const char* name)
{
    const hid_t file = H5Fopen(QFile::encodeName(path).constData(), H5F_ACC_RDONLY, H5P_DEFAULT);
    // H5Lexists returns a negative value on error, for instance when a group on the way to the
    // name is missing, and the comparison counts that as absent too.
    const bool found = H5Lexists(file, name, H5P_DEFAULT) > 0;
    H5Fclose(file);
    return found;
}

// Encodes the coordinates in the digits: (2,1,1) gives 2 + 10 + 100 + 0.75 = 112.75. The fraction
// tells truncation from rounding, since int gives 112 where rounding would give 113. Values are
// unique while x and y stay below 10; in the 200 x 100 window (10,0,0) equals (0,1,0).
float cellValue(int x, int y, int z)
{
    return float(x + 10 * y + 100 * z) + 0.75f;
}

// One exported step, as the export builds it; cell values from cellValue. True when every
// row and the file reached the disk.
bool writeStep(const QString& path, int step, float time, const QStringList& keys, const int dims[3],
               const float cellSize[3], const AssemblyData& table)
{
    FileWriter writer(path, false, 1);
    bool rowsWritten = true;
    // The containers come first, then the cell data group, which is closed again before the
    // feature data goes into the same container. endFile takes the containers back, and close ends
    // the writer.
    const Dream3dLayout::Containers containers = Dream3dLayout::beginFile(writer, time, dims, cellSize);
    const qint64 cellData = Dream3dLayout::beginCellData(writer, containers.container, dims);
    for (const QString& key : keys) {
        const Dream3dLayout::CellArray array = Dream3dLayout::openCellArray(writer, cellData, key, dims);
        std::vector<int> intRow(static_cast<size_t>(dims[0]));
        std::vector<float> floatRow(static_cast<size_t>(dims[0]));
        for (int z = 0; z < dims[2]; ++z) {
            for (int y = 0; y < dims[1]; ++y) {
                for (int x = 0; x < dims[0]; ++x) {
                    intRow[size_t(x)] = int(cellValue(x, y, z));
                    floatRow[size_t(x)] = cellValue(x, y, z);
                }
                // The write stands left of &&, so later rows are still written after a failed one
                // while the result stays false. The cast to const void* gives the two branches of
                // the conditional a common type.
                rowsWritten = Dream3dLayout::writeRow(writer, array, y, z,
                                                      array.integer ? static_cast<const void*>(intRow.data())
                                                                    : floatRow.data())
                    && rowsWritten;
            }
        }
        Dream3dLayout::closeCellArray(writer, array);
    }
    writer.h5closeGroup(cellData);
    Dream3dLayout::writeFeatureData(writer, containers.container, table, step);
    Dream3dLayout::endFile(writer, containers);
    // close stands first so that it runs even when a row has failed.
    return writer.close() && rowsWritten;
}

// Has to run x fastest, then y, then z: HDF5 stores the last index fastest, and the arrays have
// the shape {z,y,x,1}. The integer form truncates exactly as writeStep does.
QString cellValues(const int dims[3], bool integer)
{
    QStringList parts;
    for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
            for (int x = 0; x < dims[0]; ++x)
                parts << (integer ? QString::number(int(cellValue(x, y, z)))
                                  : QString::number(double(cellValue(x, y, z))));
    return parts.join(',');
}
} // namespace

class TestDream3dLayout : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir dir;

    QString table(const QByteArray& content)
    {
        const QString path = dir.filePath("grains_TabO.txt");
        Fixtures::writeFile(path, content);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        // As the program does before its first HDF5 call (whichever test runs first here).
        H5dont_atexit();
    }

    void wholeTree()
    {
        // In x, y, z order. The TupleDimensions attributes keep it as 3,2,2 while the cell
        // datasets reverse it to {2,2,3,1}; x differs from the other two so that a swap shows.
        const int dims[3] = {3, 2, 2};
        const float cell[3] = {1e-4f, 2e-4f, 5e-4f};
        // The third column is the phase, followed by four quaternion parts and the angles. The
        // first row has a single angle, and the listing below expects the other two as 0: 45,0,0.
        const AssemblyData orientations(table("# 0\n"
                                              "1 1 3 0.5 0.5 0.5 0.5 45\n"
                                              "2 2 4 1 0 0 0 10 20 30\n"));
        const QString path = dir.filePath("run_1.dream3d");
        QVERIFY(writeStep(path, 0, 2.5f, {"korn", "frac"}, dims, cell, orientations));

        const QString k = "/DataContainers/kestran";
        // Names sort by character code: capitals come before the underscore and small letters, so
        // CellFeatureData precedes _SIMPL_GEOMETRY and FeatureIDs precedes frac, and the space
        // puts "Tuple Axis Dimensions" ahead of "TupleDimensions".
        QStringList expected = {
            "/ group",
            "/ @DREAM3D Version string[15] scalar = 1.0.107.2080f4e",
            "/ @FileVersion string[3] scalar = 7.0",
            "/ @TIME f32 scalar = 2.5",
            "/DataContainers group",
            k + " group",
            k + "/CellData group",
            k + "/CellData @AttributeMatrixType u32 scalar = 3",
            k + "/CellData @TupleDimensions u64 {3} = 3,2,2",
            k + "/CellData/FeatureIDs dataset i32 {2,2,3,1} = " + cellValues(dims, true),
            k + "/CellData/FeatureIDs @ComponentDimensions u64 scalar = 1",
            k + "/CellData/FeatureIDs @DataArrayVersion u32 scalar = 2",
            k + "/CellData/FeatureIDs @ObjectType string[18] scalar = DataArray<int32_t>",
            k + "/CellData/FeatureIDs @Tuple Axis Dimensions string[11] scalar = x=3,y=2,z=2",
            k + "/CellData/FeatureIDs @TupleDimensions u64 {3} = 3,2,2",
            k + "/CellData/frac dataset f32 {2,2,3,1} = " + cellValues(dims, false),
            k + "/CellData/frac @ComponentDimensions u64 scalar = 1",
            k + "/CellData/frac @DataArrayVersion u32 scalar = 2",
            k + "/CellData/frac @ObjectType string[18] scalar = DataArray<float_t>",
            k + "/CellData/frac @Tuple Axis Dimensions string[11] scalar = x=3,y=2,z=2",
            k + "/CellData/frac @TupleDimensions u64 {3} = 3,2,2",
            k + "/CellFeatureData group",
            k + "/CellFeatureData @AttributeMatrixType u32 scalar = 7",
            k + "/CellFeatureData @TupleDimensions u64 scalar = 2",
            k + "/CellFeatureData/AvgEulerAngles dataset f32 {2,3} = 45,0,0,10,20,30",
            k + "/CellFeatureData/AvgEulerAngles @ComponentDimensions u64 scalar = 3",
            k + "/CellFeatureData/AvgEulerAngles @DataArrayVersion u32 scalar = 2",
            k + "/CellFeatureData/AvgEulerAngles @ObjectType string[16] scalar = DataArray<float>",
            k + "/CellFeatureData/AvgEulerAngles @Tuple Axis Dimensions string[3] scalar = x=2",
            k + "/CellFeatureData/AvgEulerAngles @TupleDimensions u64 scalar = 2",
            k + "/CellFeatureData/Phases dataset i32 {2} = 3,4",
            k + "/CellFeatureData/Phases @ComponentDimensions u64 scalar = 1",
            k + "/CellFeatureData/Phases @DataArrayVersion u32 scalar = 2",
            k + "/CellFeatureData/Phases @ObjectType string[18] scalar = DataArray<int32_t>",
            k + "/CellFeatureData/Phases @Tuple Axis Dimensions string[3] scalar = x=2",
            k + "/CellFeatureData/Phases @TupleDimensions u64 scalar = 2",
            k + "/CellFeatureData/Quaternions dataset f32 {2,4} = 0.5,0.5,0.5,0.5,1,0,0,0",
            k + "/CellFeatureData/Quaternions @ComponentDimensions u64 scalar = 4",
            k + "/CellFeatureData/Quaternions @DataArrayVersion u32 scalar = 2",
            k + "/CellFeatureData/Quaternions @ObjectType string[16] scalar = DataArray<float>",
            k + "/CellFeatureData/Quaternions @Tuple Axis Dimensions string[3] scalar = x=2",
            k + "/CellFeatureData/Quaternions @TupleDimensions u64 scalar = 2",
            k + "/_SIMPL_GEOMETRY group",
            k + "/_SIMPL_GEOMETRY @GeometryName string[13] scalar = ImageGeometry",
            k + "/_SIMPL_GEOMETRY @GeometryType u32 scalar = 11",
            k + "/_SIMPL_GEOMETRY @GeometryTypeName string[13] scalar = ImageGeometry",
            k + "/_SIMPL_GEOMETRY @SpatialDimensionality u32 scalar = 3",
            k + "/_SIMPL_GEOMETRY @UnitDimensionality u32 scalar = 11",
            k + "/_SIMPL_GEOMETRY/DIMENSIONS dataset u64 {3} = 3,2,2",
            k + "/_SIMPL_GEOMETRY/ORIGIN dataset f32 {3} = 0,0,0",
            k + "/_SIMPL_GEOMETRY/SPACING dataset f32 {3} = 0.001,0.002,0.005",
            "/Pipeline group",
            "/Pipeline @Number_Filters u32 scalar = 0",
        };
        const QStringList actual = listFile(path);
        // Runs over the shorter length so that the first differing line is reported by its text;
        // the size check afterwards catches lines missing or left over at the end.
        for (int i = 0; i < qMin(actual.size(), expected.size()); ++i)
            QCOMPARE(actual[i], expected[i]);
        QCOMPARE(actual.size(), expected.size());
    }

    void cellArrayByTypeKey_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("objectType");
        QTest::newRow("korn") << "korn" << "FeatureIDs" << "i32" << "DataArray<int32_t>";
        QTest::newRow("phas") << "phas" << "Phases" << "i32" << "DataArray<float_t>";
        QTest::newRow("frac") << "frac" << "frac" << "f32" << "DataArray<float_t>";
        QTest::newRow("conc") << "conc" << "conc" << "f32" << "DataArray<float_t>";
    }

    void cellArrayByTypeKey()
    {
        QFETCH(QString, key);
        QFETCH(QString, name);
        QFETCH(QString, type);
        QFETCH(QString, objectType);
        // A 2D window of 200 x 100 cells of 1e-4 cm.
        const int dims[3] = {200, 100, 1};
        const float cell[3] = {1e-4f, 1e-4f, 1e-4f};
        const QString path = dir.filePath(key + ".dream3d");
        QVERIFY(writeStep(path, 0, 0.0f, {key}, dims, cell, AssemblyData(QString())));

        const QString array = "/DataContainers/kestran/CellData/" + name;
        // The anchor, the escaping and the trailing space keep just the array's own dataset line
        // and attributes. listObject puts the dataset line first, which makes lines[0] the header
        // below.
        QStringList lines = listFile(path).filter(QRegularExpression("^" + QRegularExpression::escape(array) + " "));
        QVERIFY2(!lines.isEmpty(), qPrintable(listFile(path).join('\n')));
        // Values end the dataset line; check them apart from the header.
        const QString header = lines[0].section(" = ", 0, 0);
        QCOMPARE(header, array + " dataset " + type + " {1,100,200,1}");
        QCOMPARE(lines[0].section(" = ", 1), cellValues(dims, type == "i32"));
        QVERIFY(lines.contains(QString("%1 @ObjectType string[%2] scalar = %3")
                                   .arg(array).arg(objectType.size()).arg(objectType)));
        QVERIFY(lines.contains(array + " @Tuple Axis Dimensions string[15] scalar = x=200,y=100,z=1"));
        QVERIFY(lines.contains(array + " @TupleDimensions u64 {3} = 200,100,1"));
        const QStringList all = listFile(path);
        QVERIFY(all.contains("/DataContainers/kestran/_SIMPL_GEOMETRY/DIMENSIONS dataset u64 {3} = 200,100,1"));
        QVERIFY(all.contains("/DataContainers/kestran/_SIMPL_GEOMETRY/SPACING dataset f32 {3} = 0.001,0.001,0.001"));
        QVERIFY(!hasObject(path, "/DataContainers/kestran/CellFeatureData"));
    }

    void featureDataOnlyForStepsWithABlock()
    {
        const AssemblyData orientations(table("#0\n"
                                              "1 1 1 1 0 0 0 1\n1 1 2 1 0 0 0 2\n1 1 3 1 0 0 0 3\n"
                                              "1 1 4 1 0 0 0 4\n1 1 5 1 0 0 0 5\n"
                                              "#1\n"));
        // An empty block counts as well: "#1" has no rows but makes the size 2.
        QCOMPARE(orientations.getSize(), quint64(2));
        const int dims[3] = {2, 1, 1};
        const float cell[3] = {1e-4f, 1e-4f, 1e-4f};
        for (int step = 0; step < 4; ++step) {
            const QString path = dir.filePath(QString("steps_%1.dream3d").arg(step + 1));
            QVERIFY(writeStep(path, step, float(step), {"frac"}, dims, cell, orientations));
            // Steps count from 0 and pick the block of the same index. Step 0 has five rows, step
            // 1 has the group with empty arrays, and steps 2 and 3 have no block and thus no
            // group.
            QCOMPARE(hasObject(path, "/DataContainers/kestran/CellFeatureData"), step < 2);
            if (step >= 2)
                continue;
            const QStringList lines = listFile(path).filter("CellFeatureData");
            // Both counts have one digit, which is why "x=" plus rows fits string[3] in either
            // case.
            const QString rows = step == 0 ? "5" : "0";
            const QString f = "/DataContainers/kestran/CellFeatureData";
            QVERIFY(lines.contains(f + " @TupleDimensions u64 scalar = " + rows));
            for (const char* name : {"Quaternions", "AvgEulerAngles", "Phases"}) {
                QVERIFY(lines.contains(f + "/" + name + " @TupleDimensions u64 scalar = " + rows));
                QVERIFY(lines.contains(f + "/" + name + " @Tuple Axis Dimensions string[3] scalar = x=" + rows));
            }
            const QString quaternions = f + "/Quaternions dataset f32 {" + rows + ",4} = ";
            const QString angles = f + "/AvgEulerAngles dataset f32 {" + rows + ",3} = ";
            const QString phases = f + "/Phases dataset i32 {" + rows + "} = ";
            if (step == 0) {
                QVERIFY(lines.contains(quaternions + "1,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0,1,0,0,0"));
                QVERIFY(lines.contains(angles + "1,0,0,2,0,0,3,0,0,4,0,0,5,0,0"));
                QVERIFY(lines.contains(phases + "1,2,3,4,5"));
            } else {
                // contains compares whole entries, so a line that ends after "= " also proves that
                // no values follow.
                QVERIFY(lines.contains(quaternions));
                QVERIFY(lines.contains(angles));
                QVERIFY(lines.contains(phases));
            }
        }
    }

    // A block with a faulty row keeps its step's place: that step says nothing of its grains,
    // and the next step still carries its own.
    void faultyBlockKeepsItsPlace()
    {
        // The second row of block #1 stops after two of the four quaternion parts, which makes the
        // block faulty although its first row is complete.
        const AssemblyData orientations(table("#0\n1 1 1 1 0 0 0 1\n"
                                              "#1\n1 1 2 1 0 0 0 2\n1 1 2 1 0\n"
                                              "#2\n1 1 3 0 1 0 0 3\n1 1 4 0 0 1 0 4\n"));
        const int dims[3] = {2, 1, 1};
        const float cell[3] = {1e-4f, 1e-4f, 1e-4f};
        const QString f = "/DataContainers/kestran/CellFeatureData";
        const QStringList phases = {"1", "", "3,4"};
        for (int step = 0; step < 3; ++step) {
            const QString path = dir.filePath(QString("faulty_%1.dream3d").arg(step + 1));
            QVERIFY(writeStep(path, step, float(step), {"frac"}, dims, cell, orientations));
            QCOMPARE(hasObject(path, qPrintable(f)), step != 1);
            if (step == 1)
                continue;
            const QStringList lines = listFile(path).filter("CellFeatureData");
            // Counts commas plus one: "3,4" gives 2. An empty text would give 1 as well, but step
            // 1 has been skipped by then.
            const int rows = phases[step].count(',') + 1;
            QVERIFY2(lines.contains(f + QString("/Phases dataset i32 {%1} = ").arg(rows) + phases[step]),
                     qPrintable(lines.join('\n')));
        }
    }

    void rowsOutsideTheArrayFail_data()
    {
        QTest::addColumn<int>("y");
        QTest::addColumn<int>("z");
        QTest::addColumn<bool>("inside");
        QTest::newRow("last row") << 1 << 1 << true;
        // Each axis has its own limit of 0 to 1: as a running row number, y 2 in layer 0 would be
        // 2 + 0 * 2 = 2, the same as the valid first row of layer 1.
        QTest::newRow("row beyond") << 2 << 0 << false;
        QTest::newRow("layer beyond") << 0 << 2 << false;
        QTest::newRow("negative row") << -1 << 0 << false;
    }

    // A row the array cannot take is reported, and the file does not count as written.
    void rowsOutsideTheArrayFail()
    {
        QFETCH(int, y);
        QFETCH(int, z);
        QFETCH(bool, inside);
        // Switches off HDF5's automatic error printing, and nothing here switches it on again, so
        // tests run later in the same process are quiet too.
        H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr); // the failures would fill the log
        const int dims[3] = {3, 2, 2};
        FileWriter writer(dir.filePath("rows.dream3d"), false, 1);
        const Dream3dLayout::CellArray array = Dream3dLayout::openCellArray(writer, 0, "frac", dims);
        const float row[3] = {1, 2, 3};
        QCOMPARE(Dream3dLayout::writeRow(writer, array, y, z, row), inside);
        Dream3dLayout::closeCellArray(writer, array);
        // The failure has to outlast closeCellArray, which comes after the bad row, and close has
        // to report it once more.
        QCOMPARE(writer.hasFailed(), !inside);
        QCOMPARE(writer.close(), inside);
    }
};

QTEST_GUILESS_MAIN(TestDream3dLayout)
#include "tst_dream3dlayout.moc"
