#ifndef MICROSTRUCTURETABLEWIDGET_H
#define MICROSTRUCTURETABLEWIDGET_H

#include "filewriter.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Seed;

// The rows of the 2D morphology result table and its CSV text: per step the regions with at
// least the minimum cell count, as the worker ordered them (largest first).
class MicrostructureTableRows
{
public:
    // results: the worker's own lists, read again on every export, so they must outlive this.
    MicrostructureTableRows(const QList<QList<Seed*>>* results, const QStringList& titles, int minimumCells);

    // What the table view shows: per step a "Timestep:" row with the step's time, the region
    // rows and an empty row, without the empty row after the last step.
    QList<QStringList> viewRows(const QList<float>& times) const;
    // Region rows, and one row of empty texts between two steps.
    const QList<QStringList>& exportRows() const { return rows; }
    int exportRowCount() const { return rowCount; }
    // Empty while no step lists a region.
    const QStringList& getTitles() const { return titles; }
    int getColumnCount() const { return columnCount; }
    // Regions of the step at or above the minimum cell count.
    int listedCount(int step) const;

    // The CSV text for the analysed window: its short name ("[id] " is dropped), its cell
    // counts nx, ny, nz and its step times.
    QString csvText(const QString& shortName, int windowId, const int dims[3], const QList<float>& times) const;
    // Writes the CSV text in the place of the file as a whole; false when it was not saved (the
    // earlier file stays), with why in failure when given. Without any region row it writes
    // nothing, says so and counts as done.
    bool doExport(const QString& fileName, const QString& shortName, int windowId, const int dims[3],
                  const QList<float>& times, FileWriter::Failure* failure = nullptr) const;

    static QString number(double value);

    // The CSV text of either table: the window's name and cell counts, the titles, then per
    // step a header with its time and region count before the step's rows.
    static QString csvFrom(const QString& shortName, int windowId, const int dims[3], const QStringList& titles,
                           const QList<QStringList>& rows, int rowCount, const QList<float>& times,
                           const std::function<int(int)>& regionsOfStep);
    // Writes the text of a table (FileWriter::save); an empty table writes nothing, says so and
    // counts as done. False when it was not saved, with why in failure when given.
    static bool exportCsv(const QString& fileName, bool empty, const std::function<QString()>& text,
                          FileWriter::Failure* failure = nullptr);

private:
    const QList<QList<Seed*>>* results;
    int minimumCells;
    QStringList titles;
    int columnCount;
    QList<QStringList> rows;
    int rowCount = 0;
};

#endif // MICROSTRUCTURETABLEWIDGET_H
