/*
 * Formats the points of some curves as text cells once, in the constructor, and both the table
 * view and the CSV export work from those cells. The Export button leads to exportSlot, which
 * takes the path and filter from the controls and calls doExport; a caller with its own path or an
 * output string can call doExport directly. A successful export closes the widget and so leads to
 * its deletion, while a failed write leaves it open.
 */
#include "curvetablewidget.h"

#include "csvtable.h"
#include "customqdoublespinbox.h"
#include "iconlineedit.h"
#include "icons.h"
#include "messagebox.h"

#include <QApplication>
#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>

CurveTableWidget::CurveTableWidget(QList<QList<QPointF>> curves, QList<QString> names)
    : QWidget(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // There is no parent to delete this widget, so one that was never closed still goes when the
    // application quits.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
    for (int i = 0; i < curves.size(); ++i) {
        const QList<QPointF>& curve = curves.at(i);
        // With fewer names than curves, the later titles get an empty name.
        const QString name = i < names.size() ? names.at(i) : QString();
        QList<QString> xs;
        QList<QString> ys;
        xs.reserve(curve.size());
        ys.reserve(curve.size());
        for (const QPointF& p : curve) {
            xs.append(CsvTable::number(p.x()));
            ys.append(CsvTable::number(p.y()));
        }
        columns.append(xs);
        columns.append(ys);
        titles.append(QStringLiteral("X: %1").arg(name));
        titles.append(QStringLiteral("Y: %1").arg(name));
        // Columns keep their own length and rows is the longest: curves of 3 and 5 points give 5
        // rows, with 3 cells in the first two columns.
        rows = qMax(rows, int(curve.size()));
    }
    cols = columns.size();

    table = new QTableView(this);
    table->setModel(new CsvTable::Model(&columns, &titles, rows, table));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    fileEdit = new IconLineEdit();
    fileEdit->createRightButton(QIcon(g_load_file_icon));
    fileEdit->setText(CsvTable::defaultFileName());
    connect(fileEdit, &IconLineEdit::rightButtonClicked, this, &CurveTableWidget::selectFile);

    auto* filterLabel = new QLabel(QStringLiteral("Value filtering"), this);
    filterLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    allValues = new QRadioButton(QStringLiteral("Export all values"), this);
    filterValues = new QRadioButton(QStringLiteral("Don't export value"), this);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    group->addButton(allValues);
    group->addButton(filterValues);
    allValues->setChecked(true);
    filterField = new CustomQDoubleSpinBox(0);
    filterField->setValue(0);
    // Connected after the start value is set, as valueChanged would otherwise switch the choice to
    // filtering at once.
    connect(filterField, &CustomQDoubleSpinBox::valueChanged, this, &CurveTableWidget::valueChanged);

    exportButton = new QPushButton(QIcon(g_export_16_icon), QStringLiteral("Export"), this);
    connect(exportButton, &QPushButton::released, this, &CurveTableWidget::exportSlot);
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    connect(closeButton, &QPushButton::released, this, &QWidget::close);

    auto* grid = new QGridLayout(this);
    grid->addWidget(table, 0, 0, 1, 3);
    grid->addWidget(fileEdit, 1, 0, 1, 3);
    grid->addWidget(filterLabel, 2, 0);
    grid->addWidget(allValues, 2, 1, 1, 2);
    grid->addWidget(filterValues, 3, 1);
    grid->addWidget(filterField, 3, 2);
    grid->addWidget(new QLabel(this), 4, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(exportButton);
    buttons->addWidget(closeButton);
    grid->addLayout(buttons, 5, 0, 1, 3);
}

bool CurveTableWidget::doExport(QString path, bool filter, double filterValue, QString* out,
                                CsvTable::Failure* failure)
{
    // Cells are compared as text, so the filter value must go through the same formatting as the
    // cells did.
    const QString filterText = CsvTable::number(filterValue);
    int keptRows = rows;
    int keptCols = cols;
    if (filter) {
        if (rows == 0) {
            keptRows = 1;
            keptCols = 1;
        } else {
            int lastRow = 0;
            int lastCol = 0;
            // The y columns have the odd indices. With y cells 5, 0, 0 and 0, 0, 0 and the filter
            // 0, lastRow stays 0 and lastCol becomes 1, so one row and two columns are kept.
            for (int c = 1; c < cols; c += 2) {
                const QList<QString>& column = columns.at(c);
                for (int r = 0; r < column.size(); ++r) {
                    if (column.at(r) != filterText) {
                        lastRow = qMax(lastRow, r);
                        lastCol = c;
                    }
                }
            }
            keptRows = lastRow + 1;
            keptCols = lastCol + 1;
        }
    }
    const QString text = CsvTable::text(columns, titles, keptRows, keptCols, filter ? &filterText : nullptr);
    // With out given, path and failure are left untouched.
    if (out) {
        *out = text;
        close();
        return true;
    }
    if (!CsvTable::write(path, text, failure))
        return false;
    close();
    return true;
}

void CurveTableWidget::exportSlot()
{
    const QString path = fileEdit->text();
    CsvTable::Failure failure;
    if (!doExport(path, filterValues->isChecked(), filterField->value(), nullptr, &failure))
        CsvTable::warnFailed(path, failure);
}

void CurveTableWidget::selectFile()
{
    const QString name = CsvTable::chooseFile(this);
    if (!name.isEmpty())
        fileEdit->setText(name);
}

void CurveTableWidget::valueChanged(double)
{
    // Entering a value is taken as the wish to filter by it.
    filterValues->setChecked(true);
}
