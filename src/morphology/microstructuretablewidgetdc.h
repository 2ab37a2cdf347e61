#ifndef MICROSTRUCTURETABLEWIDGETDC_H
#define MICROSTRUCTURETABLEWIDGETDC_H

#include "filewriter.h"

#include <QList>
#include <QString>
#include <QStringList>

// The rows of the 3D morphology result table and its CSV text: per step every region the
// worker found, in its order, with surface and volume.
class MicrostructureTableRowsDC
{
public:
    // The worker's own lists; the surfaces are read again on every export, so both must
    // outlive this. The volume lists have at least the shape of the surface lists.
    MicrostructureTableRowsDC(const QList<QList<double>>* surfaceResults,
                              const QList<QList<double>>* volumeResults, const QStringList& titles);

    // What the table view shows: per step a "Timestep:" row with the step's time, the region
    // rows and an empty row, without the empty row after the last step.
    QList<QStringList> viewRows(const QList<float>& times) const;
    // Region rows, and one row of empty texts between two steps.
    const QList<QStringList>& exportRows() const { return rows; }
    int exportRowCount() const { return rowCount; }
    // Empty while no step has a region entry.
    const QStringList& getTitles() const { return titles; }
    int getColumnCount() const { return columnCount; }

    // The CSV text for the analysed window: its short name ("[id] " is dropped), its cell
    // counts nx, ny, nz and its step times.
    QString csvText(const QString& shortName, int windowId, const int dims[3], const QList<float>& times) const;
    // Writes the CSV text in the place of the file as a whole; false when it was not saved (the
    // earlier file stays), with why in failure when given. Without any region row it writes
    // nothing, says so and counts as done.
    bool doExport(const QString& fileName, const QString& shortName, int windowId, const int dims[3],
                  const QList<float>& times, FileWriter::Failure* failure = nullptr) const;

private:
    QStringList regionRow(int step, int region) const;

    const QList<QList<double>>* surfaceResults;
    const QList<QList<double>>* volumeResults;
    QStringList titles;
    int columnCount;
    QList<QStringList> rows;
    int rowCount = 0;
};

#endif // MICROSTRUCTURETABLEWIDGETDC_H
