#ifndef CSVTABLE_H
#define CSVTABLE_H

#include "filewriter.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

#include <functional>

class IconLineEdit;
class QWidget;

// The CSV form shared by the curve and statistics tables, and the cell model both show.
namespace CsvTable
{
// 'g' with six significant digits and '.' whatever the locale.
QString number(double value);

// The header "#" and the titles, then rows x columns cells of the columns (missing cells
// empty); every cell is followed by "," and, but for the last of its line, a blank. A cell of
// an odd column whose text is in emptied is written empty.
QString text(const QList<QList<QString>>& columns, const QList<QString>& titles, int rows, int cols,
             const QString* emptied = nullptr);

// Why a table was not saved.
using Failure = FileWriter::Failure;

// Writes text in the locale's encoding in the place of the file as a whole (FileWriter::save),
// so that a failed write keeps the earlier file. False when it was not saved, with failure
// filled when given.
bool write(const QString& path, const QString& text, Failure* failure = nullptr);
// The box for a table that was not saved, with why: "Permission denied" where the system
// refused a permission, else "Save failed".
void warnFailed(const QString& path, const Failure& failure);

// The absolute path of "output.csv" in the last-used folder.
QString defaultFileName();

// Asks for a CSV file name (test seam: saveNameChooser answers instead of the dialog when
// set); a chosen name becomes the last-used folder and ends in ".csv". Empty when cancelled.
using SaveNameChooser =
    std::function<QString(QWidget* parent, const QString& caption, const QString& start, const QString& filter)>;
extern SaveNameChooser saveNameChooser;
QString chooseFile(QWidget* parent);

// Read-only cells of column lists for a table view: no item per cell, so that a table of a
// million points costs no more than its texts.
class Model : public QAbstractTableModel
{
    Q_OBJECT
public:
    Model(const QList<QList<QString>>* columns, const QList<QString>* titles, int rows, QObject* parent);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    const QList<QList<QString>>* columns;
    const QList<QString>* titles;
    int rows;
};
} // namespace CsvTable

#endif // CSVTABLE_H
