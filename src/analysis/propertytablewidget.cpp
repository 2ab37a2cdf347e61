/*
 * Shows curves as a table and writes the same cells to a CSV file. The constructor turns the
 * points into columns of text once, taking the time column from the x values of the first curve,
 * and both the table model and doExport() work from those lists. exportSlot() exports to the path
 * in the file field and reports a failure.
 */
#include "propertytablewidget.h"

#include "csvtable.h"
#include "iconlineedit.h"
#include "icons.h"
#include "messagebox.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QTableView>

PropertyTableWidget::PropertyTableWidget(QList<QList<QPointF>> curves, QList<QString> names)
    : QWidget(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    QList<QString> times;
    if (!curves.isEmpty()) {
        times.reserve(curves.first().size());
        for (const QPointF& p : curves.first())
            times.append(CsvTable::number(p.x()));
    }
    columns.append(times);
    titles.append(QStringLiteral("Time"));
    for (int j = 0; j < curves.size(); ++j) {
        QList<QString> values;
        values.reserve(curves.at(j).size());
        for (const QPointF& p : curves.at(j))
            values.append(CsvTable::number(p.y()));
        columns.append(values);
        titles.append(j < names.size() ? names.at(j) : QString());
        // The longest curve sets the row count: curves of 5 and 3 points give 5 rows, and the
        // second column then has only 3 entries.
        rows = qMax(rows, int(curves.at(j).size()));
    }

    table = new QTableView(this);
    // The model is given the addresses of the member lists, which are complete by now.
    table->setModel(new CsvTable::Model(&columns, &titles, rows, table));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);

    fileEdit = new IconLineEdit();
    fileEdit->createRightButton(QIcon(g_load_file_icon));
    fileEdit->setText(CsvTable::defaultFileName());
    connect(fileEdit, &IconLineEdit::rightButtonClicked, this, &PropertyTableWidget::selectFile);

    exportButton = new QPushButton(QIcon(g_export_16_icon), QStringLiteral("Export"), this);
    connect(exportButton, &QPushButton::released, this, &PropertyTableWidget::exportSlot);

    auto* grid = new QGridLayout(this);
    grid->addWidget(table, 0, 0, 1, 3);
    grid->addWidget(fileEdit, 1, 0, 1, 3);
}

bool PropertyTableWidget::doExport(QString path, QString* out, CsvTable::Failure* failure)
{
    const QString text = CsvTable::text(columns, titles, rows, columns.size());
    // No file is written in this case and path is ignored.
    if (out) {
        *out = text;
        return true;
    }
    return CsvTable::write(path, text, failure);
}

void PropertyTableWidget::showFileEdit(bool show)
{
    fileEdit->setVisible(show);
}

void PropertyTableWidget::exportSlot()
{
    const QString path = fileEdit->text();
    CsvTable::Failure failure;
    if (!doExport(path, nullptr, &failure))
        CsvTable::warnFailed(path, failure);
}

void PropertyTableWidget::selectFile()
{
    const QString name = CsvTable::chooseFile(this);
    // An empty name leaves the path in the field as it was.
    if (!name.isEmpty())
        fileEdit->setText(name);
}
