/*
 * Reads an orientation table into blocks of grain rows. A line starting with # ends the open block
 * and, when a number follows the sign, opens the next; other lines go through appendRow() into the
 * open block. Rows outside a block are skipped.
 */
#include "assemblydata.h"

#include "regularfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {
// A row: two passed-over parts, the phase, four quaternion components, one or three
// Euler angles. False when the row does not fit; the block is then faulty.
bool appendRow(const QString& line, TimeStepData& block)
{
    const QStringList parts = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 8 && parts.size() != 10)
        return false;
    bool ok = false;
    const int phase = parts[2].toInt(&ok, 10);
    if (!ok)
        return false;
    // Eight parts fill only the first five numbers, so the second and third Euler angles stay 0;
    // ten parts fill all seven.
    float numbers[7] = {0, 0, 0, 0, 0, 0, 0};
    for (int i = 3; i < parts.size(); ++i) {
        numbers[i - 3] = parts[i].toFloat(&ok);
        if (!ok)
            return false;
    }
    // Appended only once the whole row has parsed, which keeps the vectors in step: grain n has
    // its quaternion at 4n, its angles at 3n and its phase at n.
    block.quaternions.insert(block.quaternions.end(), numbers, numbers + 4);
    block.eulerAngles.insert(block.eulerAngles.end(), numbers + 4, numbers + 7);
    block.phases.push_back(phase);
    return true;
}

bool isTableName(const QString& path)
{
    const QString fileName = QFileInfo(path).fileName();
    const int dot = fileName.lastIndexOf(QLatin1Char('.'));
    return (dot >= 0 && fileName.mid(dot + 1) == QLatin1String("TabO"))
           || path.contains(QLatin1String("_TabO.txt"));
}
} // namespace

AssemblyData::AssemblyData(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile() || !info.isReadable() || !isTableName(path))
        return;
    QFile file;
    if (!RegularFile::open(file, path, RegularFile::tableLimit, nullptr, QIODevice::ReadOnly | QIODevice::Text))
        return;
    QTextStream in(&file);
    std::unique_ptr<TimeStepData> open;
    QString line;
    while (in.readLineInto(&line)) {
        if (line.startsWith(QLatin1Char('#'))) {
            if (open)
                blocks.push_back(std::move(open));
            bool isNumber = false;
            line.midRef(1).trimmed().toDouble(&isNumber);
            if (isNumber)
                open = std::make_unique<TimeStepData>();
        } else if (open && !open->faulty && !appendRow(line, *open)) {
            *open = TimeStepData();
            // The rows read so far are dropped, and the flag skips the rest up to the next # line.
            open->faulty = true;
        }
    }
    // No # line follows the last block, so it is stored here.
    if (open)
        blocks.push_back(std::move(open));
}
