#ifndef CURVETABLEWIDGET_H
#define CURVETABLEWIDGET_H

#include "csvtable.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

class CustomQDoubleSpinBox;
class IconLineEdit;
class QPushButton;
class QRadioButton;
class QTableView;

// The curves of a line-scan window as text cells, two columns per curve, written as CSV.
// Scripts make one without showing it and export once; it deletes itself on close.
class CurveTableWidget : public QWidget
{
    Q_OBJECT

public:
    CurveTableWidget(QList<QList<QPointF>> curves, QList<QString> names);

    // With out, the text goes there and no file is written. True (and the widget closes)
    // when the text was handed over or the whole file written; false leaves it open.
    // The filter empties y cells equal to the value and drops the rows and columns after the
    // last y cell that differs; it cuts only this text, never the table. A failed write keeps
    // the earlier file and says why in failure.
    bool doExport(QString path, bool filter, double filterValue, QString* out = nullptr,
                  CsvTable::Failure* failure = nullptr);

    int rowCount() const { return rows; }
    int columnCount() const { return cols; }
    IconLineEdit* fileField() const { return fileEdit; }

public slots:
    void exportSlot();
    void selectFile();
    void valueChanged(double value);

private:
    QList<QList<QString>> columns;
    QList<QString> titles;
    int rows = 0;
    int cols = 0;
    QTableView* table;
    IconLineEdit* fileEdit;
    QPushButton* exportButton;
    QRadioButton* allValues;
    QRadioButton* filterValues;
    CustomQDoubleSpinBox* filterField;
};

#endif // CURVETABLEWIDGET_H
