#include "microstructuretablewidgetdc.h"

#include "messagebox.h"
#include "microstructuretablewidget.h"

#include <QFile>
#include <QTextStream>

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
        rows.append(separator);
    }
    if (!rows.isEmpty())
        rows.removeLast();
    rowCount = rows.size();
    if (anyRegion)
        this->titles = titles;
}

QStringList MicrostructureTableRowsDC::regionRow(int step, int region) const
{
    return QStringList() << MicrostructureTableRows::number(surfaceResults->at(step).at(region))
                         << MicrostructureTableRows::number(volumeResults->at(step).at(region));
}

QList<QStringList> MicrostructureTableRowsDC::viewRows(const QList<float>& times) const
{
    QList<QStringList> view;
    for (int s = 0; s < surfaceResults->size(); ++s) {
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
    QString name = shortName;
    const QString prefix = QStringLiteral("[%1] ").arg(windowId);
    if (name.startsWith(prefix))
        name = name.mid(prefix.size());
    const auto stepHeader = [&](int step) {
        const QString time = step < times.size() ? MicrostructureTableRows::number(double(times[step])) : QString();
        const int count = step < surfaceResults->size() ? surfaceResults->at(step).size() : 0;
        return QStringLiteral("## %1, %2\n\n").arg(time).arg(count);
    };
    const auto joined = [](const QStringList& cells) {
        QString line;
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
        if (row.value(0).isEmpty()) {
            ++step;
            text += QLatin1Char('\n') + stepHeader(step);
        } else {
            text += joined(row);
        }
    }
    return text;
}

bool MicrostructureTableRowsDC::doExport(const QString& fileName, const QString& shortName, int windowId,
                                         const int dims[3], const QList<float>& times) const
{
    if (titles.isEmpty()) {
        KVMessagebox::warning(QStringLiteral("Permission denied"),
                              QStringLiteral("The table is empty. There is no data to export!"), QMessageBox::Ok);
        return true;
    }
    const QString text = csvText(shortName, windowId, dims, times);
    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QTextStream out(&file);
    out << text;
    out.flush();
    file.close();
    return true;
}
