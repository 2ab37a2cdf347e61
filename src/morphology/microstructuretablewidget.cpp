/*
 * Turns the region lists of a run into rows of three texts, for display and for comma-separated
 * export. The constructor formats the rows once and puts a row of empty texts between steps; the
 * export finds the steps again by counting those rows. The results are held by pointer and read
 * again for the view and for the region counts in the step headers, so they must outlive this
 * object and keep the content the rows were built from.
 */
#include "microstructuretablewidget.h"

#include "filewriter.h"
#include "messagebox.h"
#include "seed.h"

MicrostructureTableRows::MicrostructureTableRows(const QList<QList<Seed*>>* results, const QStringList& titles,
                                                 int minimumCells)
    : results(results)
    , minimumCells(minimumCells)
    , columnCount(titles.size())
{
    const QStringList separator = QStringList() << QString() << QString() << QString();
    bool anyRegion = false;
    for (int s = 0; s < results->size(); ++s) {
        const int listed = listedCount(s);
        for (int r = 0; r < listed; ++r) {
            const Seed* seed = results->at(s).at(r);
            rows.append(QStringList() << QString::number(seed->cellCount) << number(seed->perimeter)
                                      << number(seed->area));
        }
        // A step with nothing listed still adds its separator, which keeps later steps at the
        // right index: 2, 0 and 1 listed regions give two rows, two separators and one row.
        anyRegion = anyRegion || listed > 0;
        rows.append(separator);
    }
    // A separator left at the end would make the export open a header for a step past the last
    // one.
    if (!rows.isEmpty())
        rows.removeLast();
    rowCount = rows.size();
    // The titles stay empty when no step lists a region, and doExport takes that as an empty
    // table.
    if (anyRegion)
        this->titles = titles;
}

QString MicrostructureTableRows::number(double value)
{
    // Six significant digits, with an exponent for large values: 1234567 becomes 1.23457e+06.
    return QString::number(value, 'g', 6);
}

int MicrostructureTableRows::listedCount(int step) const
{
    // The list is ordered by size, so the listing ends at the first smaller region.
    const QList<Seed*>& seeds = results->at(step);
    // Sizes 9, 5, 2 with a minimum of 5 give 2; in an unsorted list, a large region behind a small
    // one would be missed.
    int n = 0;
    while (n < seeds.size() && seeds[n]->cellCount >= minimumCells)
        ++n;
    return n;
}

QList<QStringList> MicrostructureTableRows::viewRows(const QList<float>& times) const
{
    QList<QStringList> view;
    for (int s = 0; s < results->size(); ++s) {
        // A step without a matching time keeps its row, with the time left blank.
        const QString time = s < times.size() ? number(double(times[s])) : QString();
        view.append(QStringList() << QStringLiteral("Timestep:") << time << QString());
        const int listed = listedCount(s);
        for (int r = 0; r < listed; ++r) {
            const Seed* seed = results->at(s).at(r);
            view.append(QStringList() << QString::number(seed->cellCount) << number(seed->perimeter)
                                      << number(seed->area));
        }
        view.append(QStringList() << QString() << QString() << QString());
    }
    if (!view.isEmpty())
        view.removeLast();
    return view;
}

QString MicrostructureTableRows::csvText(const QString& shortName, int windowId, const int dims[3],
                                         const QList<float>& times) const
{
    // The bound matters for empty results, because csvFrom writes a header for step 0 even without
    // rows.
    return csvFrom(shortName, windowId, dims, titles, rows, rowCount, times,
                   [this](int step) { return step < results->size() ? listedCount(step) : 0; });
}

QString MicrostructureTableRows::csvFrom(const QString& shortName, int windowId, const int dims[3],
                                         const QStringList& titles, const QList<QStringList>& rows, int rowCount,
                                         const QList<float>& times, const std::function<int(int)>& regionsOfStep)
{
    QString name = shortName;
    // Only this window's own number is stripped: with id 3, "[3] a" becomes "a" while "[4] a"
    // stays whole.
    const QString prefix = QStringLiteral("[%1] ").arg(windowId);
    if (name.startsWith(prefix))
        name = name.mid(prefix.size());
    const auto stepHeader = [&](int step) {
        const QString time = step < times.size() ? number(double(times[step])) : QString();
        return QStringLiteral("## %1, %2\n\n").arg(time).arg(regionsOfStep(step));
    };
    const auto joined = [](const QStringList& cells) {
        QString line;
        // The last cell gets a comma too, so three cells end up as "12, 3.5, 4,".
        for (int i = 0; i < cells.size(); ++i)
            line += cells[i] + (i + 1 < cells.size() ? QStringLiteral(", ") : QStringLiteral(","));
        return line + QLatin1Char('\n');
    };

    QString text = QStringLiteral("# %1,  %2x%3x%4 cells\n").arg(name).arg(dims[0]).arg(dims[1]).arg(dims[2]);
    text += QStringLiteral("# ") + joined(titles);
    int step = 0;
    text += stepHeader(step);
    for (int r = 0; r < rowCount; ++r) {
        const QStringList& row = rows[r];
        // Region rows start with a cell count and so are never empty here; two separators in a row
        // produce a header with no rows below it.
        if (row.value(0).isEmpty()) {
            ++step;
            text += QLatin1Char('\n') + stepHeader(step);
        } else {
            text += joined(row);
        }
    }
    return text;
}

bool MicrostructureTableRows::doExport(const QString& fileName, const QString& shortName, int windowId,
                                       const int dims[3], const QList<float>& times,
                                       FileWriter::Failure* failure) const
{
    // The text is passed as a function so that it is built only when there is something to export.
    return exportCsv(fileName, titles.isEmpty(), [&]() { return csvText(shortName, windowId, dims, times); },
                     failure);
}

bool MicrostructureTableRows::exportCsv(const QString& fileName, bool empty, const std::function<QString()>& text,
                                        FileWriter::Failure* failure)
{
    if (empty) {
        KVMessagebox::warning(QStringLiteral("Permission denied"),
                              QStringLiteral("The table is empty. There is no data to export!"), MessageButton::Ok);
        // An empty table counts as handled: no file is written and the failure details stay
        // untouched.
        return true;
    }
    FileWriter::Failure local;
    return FileWriter::save(fileName, text().toUtf8(), failure ? *failure : local);
}
