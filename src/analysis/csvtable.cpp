/*
 * Turns column lists into CSV text, saves that text, asks for a file name and shows the same lists
 * in a table view. text() builds the whole table in memory, and write() encodes it and hands it to
 * FileWriter in one piece; the Failure it fills can go on to warnFailed(). chooseFile() and
 * defaultFileName() both start from the last-used folder in Globals. Model reads the lists in
 * place and holds no cells of its own.
 */
#include "csvtable.h"

#include "filewriter.h"
#include "globals.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QTextCodec>

namespace CsvTable
{
SaveNameChooser saveNameChooser;

QString number(double value)
{
    return QString::number(value, 'g', 6);
}

QString text(const QList<QList<QString>>& columns, const QList<QString>& titles, int rows, int cols,
             const QString* emptied)
{
    QString out;
    qsizetype estimate = 2;
    for (const QString& title : titles)
        estimate += title.size() + 2;
    // Numbers of six digits with their separators: one reservation instead of many regrowths.
    estimate += qsizetype(rows) * cols * 12;
    // The cap of 2^28 characters keeps the cast to int in range; a longer text still grows as it
    // is appended.
    out.reserve(int(qMin<qsizetype>(estimate, 1 << 28)));

    out += QLatin1Char('#');
    for (int i = 0; i < titles.size(); ++i) {
        out += titles.at(i);
        // Titles a and b give "#a, b,": the last one keeps its comma but has no blank after it.
        out += i + 1 < titles.size() ? QLatin1String(", ") : QLatin1String(",");
    }
    out += QLatin1Char('\n');
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) {
            if (c < columns.size() && r < columns.at(c).size()) {
                const QString& cell = columns.at(c).at(r);
                // With emptied pointing to "0", a cell "0" in column 1 or 3 is left out, while
                // column 0 or 2 keeps it. The separator below is written either way, so the
                // columns stay aligned.
                if (!(emptied && (c % 2) == 1 && cell == *emptied))
                    out += cell;
            }
            out += c + 1 < cols ? QLatin1String(", ") : QLatin1String(",");
        }
        out += QLatin1Char('\n');
    }
    return out;
}

bool write(const QString& path, const QString& text, Failure* failure)
{
    QTextCodec* codec = QTextCodec::codecForLocale();
    Failure local;
    return FileWriter::save(path, codec ? codec->fromUnicode(text) : text.toLocal8Bit(), failure ? *failure : local);
}

void warnFailed(const QString& path, const Failure& failure)
{
    FileWriter::saveFailed(failure, QStringLiteral("You are not permitted to write to the file \"%1\". Please choose "
                                                   "another file name.")
                                        .arg(path));
}

QString defaultFileName()
{
    return QFileInfo(QStringLiteral("%1/output.csv").arg(Globals::getLastPath())).absoluteFilePath();
}

QString chooseFile(QWidget* parent)
{
    const QString caption = QObject::tr("Choose export file.");
    const QString filter = QObject::tr("CSV Files (*.csv)");
    QString name = saveNameChooser ? saveNameChooser(parent, caption, Globals::getLastPath(), filter)
                                   : QFileDialog::getSaveFileName(parent, caption, Globals::getLastPath(), filter);
    if (name.isEmpty())
        return QString();
    // Only the folder is remembered, so the next dialog opens there.
    Globals::setLastPath(QFileInfo(name).absolutePath());
    if (!name.endsWith(QLatin1String(".csv")))
        name += QLatin1String(".csv");
    return name;
}

// Keeps the two pointers without copying, so both lists must outlive the model.
Model::Model(const QList<QList<QString>>* columns, const QList<QString>* titles, int rows, QObject* parent)
    : QAbstractTableModel(parent), columns(columns), titles(titles), rows(rows)
{
}

int Model::rowCount(const QModelIndex& parent) const
{
    // A valid parent is a cell, and cells of a table have no children.
    return parent.isValid() ? 0 : rows;
}

int Model::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : columns->size();
}

QVariant Model::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= columns->size())
        return QVariant();
    const QList<QString>& column = columns->at(index.column());
    // Columns may be shorter than the row count; the rows past their end show as empty cells.
    return index.row() < column.size() ? QVariant(column.at(index.row())) : QVariant();
}

QVariant Model::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QVariant();
    if (orientation == Qt::Horizontal)
        return section < titles->size() ? QVariant(titles->at(section)) : QVariant();
    // Rows are numbered from 1: section 0 shows 1.
    return section + 1;
}
} // namespace CsvTable
