#ifndef SEGREGATIONTABLEWIDGET_H
#define SEGREGATIONTABLEWIDGET_H

#include "csvtable.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class IconLineEdit;
class QPushButton;
class SegCurveInfoWidget;

// The curves of the segregation window as a table; writes one file per analysed curve.
// Shown once: it deletes itself when hidden by Export or Close.
class SegregationTableWidget : public QWidget
{
    Q_OBJECT

public:
    // parent is not used: the table is a window of its own.
    SegregationTableWidget(QList<SegCurveInfoWidget*> rows, QList<QString> titles, QWidget* parent);

    // False when a file was not saved (it keeps its earlier content), with the reason in
    // failure; the files of earlier curves stay.
    bool doExport(CsvTable::Failure* failure = nullptr);
    QPushButton* getExportButton() const { return exportButton; }
    IconLineEdit* fileField() const { return fileEdit; }
    int lineCount() const { return lines; }

public Q_SLOTS:
    void exportSlot();
    void selectFile();
    void myclose();

private:
    // Rows deleted since are passed over; the others keep their numbers.
    QList<QPointer<SegCurveInfoWidget>> rows;
    QList<QList<QString>> columns;
    QList<QString> titles;
    int lines = 0;
    IconLineEdit* fileEdit;
    bool fileChosen = false;
    QPushButton* exportButton;
    QPushButton* closeButton;
};

#endif // SEGREGATIONTABLEWIDGET_H
