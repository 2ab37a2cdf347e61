/*
 * Turns the surface and volume lists of a 3D analysis into text rows. The constructor builds the
 * export rows, their count and the titles once; csvText and doExport pass these to the static
 * writers of MicrostructureTableRows. viewRows and the region counts go back to the worker's lists
 * on each call, so those lists must keep the shape they had at construction, or counts and stored
 * rows stop matching.
 */
#include "microstructuretablewidgetdc.h"

#include "microstructuretablewidget.h"

MicrostructureTableRowsDC::MicrostructureTableRowsDC(const QList<QList<double>>* surfaceResults,
                                                     const QList<QList<double>>* volumeResults,
                                                     const QStringList& titles)
    : surfaceResults(surfaceResults)
    , volumeResults(volumeResults)
    , columnCount(titles.size())
{
    const QStringList separator = QStringList() << QString() << QString();
    bool anyRegion = false;
    for (int s = 0; s < surfaceResults->size(); ++s) {
        const int regions = surfaceResults->at(s).size();
        for (int r = 0; r < regions; ++r)
            rows.append(regionRow(s, r));
        anyRegion = anyRegion || regions > 0;
        // A step without regions still adds its separator: steps with 2, 0 and 1 regions give 6
        // rows here, 5 once the last separator is dropped.
        rows.append(separator);
    }
    if (!rows.isEmpty())
        rows.removeLast();
    rowCount = rows.size();
    // Three steps without regions still leave two separator rows, so doExport tests the titles,
    // not the rows, for emptiness.
    if (anyRegion)
        this->titles = titles;
}

QStringList MicrostructureTableRowsDC::regionRow(int step, int region) const
{
    // The loops are bounded by the surface list alone; the volume entry must exist at the same
    // indices.
    return QStringList() << MicrostructureTableRows::number(surfaceResults->at(step).at(region))
                         << MicrostructureTableRows::number(volumeResults->at(step).at(region));
}

QList<QStringList> MicrostructureTableRowsDC::viewRows(const QList<float>& times) const
{
    QList<QStringList> view;
    for (int s = 0; s < surfaceResults->size(); ++s) {
        // A step beyond the given times keeps its row, with an empty time text.
        const QString time = s < times.size() ? MicrostructureTableRows::number(double(times[s])) : QString();
        view.append(QStringList() << QStringLiteral("Timestep:") << time);
        for (int r = 0; r < surfaceResults->at(s).size(); ++r)
            view.append(regionRow(s, r));
        view.append(QStringList() << QString() << QString());
    }
    if (!view.isEmpty())
        view.removeLast();
    return view;
}

QString MicrostructureTableRowsDC::csvText(const QString& shortName, int windowId, const int dims[3],
                                           const QList<float>& times) const
{
    return MicrostructureTableRows::csvFrom(
        shortName, windowId, dims, titles, rows, rowCount, times,
        [this](int step) { return step < surfaceResults->size() ? int(surfaceResults->at(step).size()) : 0; });
}

bool MicrostructureTableRowsDC::doExport(const QString& fileName, const QString& shortName, int windowId,
                                         const int dims[3], const QList<float>& times,
                                         FileWriter::Failure* failure) const
{
    return MicrostructureTableRows::exportCsv(fileName, titles.isEmpty(),
                                              [&]() { return csvText(shortName, windowId, dims, times); }, failure);
}
