#ifndef PROPERTYTABLEWIDGET_H
#define PROPERTYTABLEWIDGET_H

#include "csvtable.h"

#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>

class IconLineEdit;
class QPushButton;
class QTableView;

// Curves over time sharing one x column ("Time"), one column per curve, written as CSV. Its
// owner lays it out and places the export button; it never closes itself.
class PropertyTableWidget : public QWidget
{
    Q_OBJECT

public:
    PropertyTableWidget(QList<QList<QPointF>> curves, QList<QString> names);

    // With out, the text goes there. False when the file was not saved (the earlier file
    // stays), with the reason in failure.
    bool doExport(QString path, QString* out = nullptr, CsvTable::Failure* failure = nullptr);

    QPushButton* getExportButton() const { return exportButton; }
    void showFileEdit(bool show);
    IconLineEdit* fileField() const { return fileEdit; }
    int rowCount() const { return rows; }

public slots:
    void exportSlot();
    void selectFile();

private:
    QList<QList<QString>> columns;
    QList<QString> titles;
    int rows = 0;
    QTableView* table;
    IconLineEdit* fileEdit;
    QPushButton* exportButton;
};

#endif // PROPERTYTABLEWIDGET_H
