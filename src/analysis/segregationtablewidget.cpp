/*
 * Shows the samples of several curves below one another in one table and writes each curve to a
 * CSV file of its own. The constructor copies the samples into text columns once, while doExport
 * reads the rows again, so a file holds what its row has at that moment. Rows are held by guarded
 * pointers, because one can be deleted while the table is open. Choosing a file writes nothing
 * yet: it sets the name and a flag, which decide at export where the files go.
 */
#include "segregationtablewidget.h"

#include "csvtable.h"
#include "globals.h"
#include "iconlineedit.h"
#include "icons.h"
#include "messagebox.h"
#include "segregationanalysiswidget.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableView>

SegregationTableWidget::SegregationTableWidget(QList<SegCurveInfoWidget*> list, QList<QString> names, QWidget*)
    : QWidget(nullptr), titles(names)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Window segregation analysis table"));
    for (int i = 0; i < titles.size(); ++i)
        columns.append(QList<QString>());
    for (int r = 0; r < list.size(); ++r) {
        SegCurveInfoWidget* row = list.at(r);
        rows.append(row);
        const QVector<double>& xs = row->getX();
        const QVector<double>& ys = row->getY();
        for (int i = 0; i < xs.size() && i < ys.size(); ++i) {
            // Columns past the second get blanks, so that all stay equally long and the first can
            // give the line count.
            for (int c = 0; c < columns.size(); ++c)
                columns[c].append(c == 0 ? CsvTable::number(xs.at(i)) : c == 1 ? CsvTable::number(ys.at(i)) : QString());
        }
        // A blank line parts neighbouring curves: curves of 3 and 2 samples make 3 + 1 + 2 = 6
        // lines.
        if (r + 1 < list.size()) {
            for (QList<QString>& column : columns)
                column.append(QString());
        }
    }
    lines = columns.isEmpty() ? 0 : int(columns.first().size());

    auto* table = new QTableView;
    table->setModel(new CsvTable::Model(&columns, &titles, lines, table));
    table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    fileEdit = new IconLineEdit;
    fileEdit->setReadOnly(true);
    fileEdit->createRightButton(QIcon(g_load_file_icon));
    fileEdit->setText(QFileInfo(QStringLiteral("%1/%2.csv").arg(Globals::getLastPath(), QStringLiteral("*")))
                          .absoluteFilePath());
    connect(fileEdit, &IconLineEdit::rightButtonClicked, this, &SegregationTableWidget::selectFile);
    exportButton = new QPushButton(QIcon(g_export_16_icon), QStringLiteral("Export"));
    closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"));
    connect(exportButton, &QPushButton::released, this, &SegregationTableWidget::exportSlot);
    connect(closeButton, &QPushButton::released, this, &SegregationTableWidget::myclose);

    auto* grid = new QGridLayout(this);
    grid->addWidget(table, 0, 0, 1, 3);
    grid->addWidget(fileEdit, 1, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(exportButton);
    buttons->addWidget(closeButton);
    grid->addLayout(buttons, 2, 2);
}

// Stops at the first file that cannot be written. Having nothing to export returns true, since the
// user has already been told here.
bool SegregationTableWidget::doExport(CsvTable::Failure* failure)
{
    bool anySample = false;
    for (const QPointer<SegCurveInfoWidget>& row : qAsConst(rows))
        anySample = anySample || (row && !row->getY().isEmpty());
    if (!anySample) {
        KVMessagebox::warning(QStringLiteral("Permission denied"),
                              QStringLiteral("The table is empty. There is no data to export!"));
        return true;
    }
    // n counts skipped rows too: with the second of three gone, a chosen name gets the endings _1
    // and _3.
    for (int n = 1; n <= rows.size(); ++n) {
        SegCurveInfoWidget* row = rows.at(n - 1);
        if (!row || row->getY().isEmpty())
            continue;
        const QVector<double>& xs = row->getX();
        const QVector<double>& ys = row->getY();
        QString text;
        for (int i = 0; i < xs.size() && i < ys.size(); ++i)
            text += CsvTable::number(xs.at(i)) + QStringLiteral(", ") + CsvTable::number(ys.at(i)) + QLatin1Char('\n');
        QString path = row->getFilename();
        if (fileChosen) {
            const QString chosen = fileEdit->text();
            // A dot before the last slash belongs to a directory: /a.b/out becomes /a.b/out_1,
            // while /a/out.csv becomes /a/out_1.csv.
            const int slash = int(chosen.lastIndexOf(QLatin1Char('/')));
            const int dot = int(chosen.lastIndexOf(QLatin1Char('.')));
            const int at = dot > slash ? dot : int(chosen.size());
            path = chosen.left(at) + QStringLiteral("_%1").arg(n) + chosen.mid(at);
        }
        if (!CsvTable::write(path, text, failure))
            return false;
    }
    return true;
}

// Closes the table after a failed or empty export as well.
void SegregationTableWidget::exportSlot()
{
    CsvTable::Failure failure;
    if (!doExport(&failure))
        CsvTable::warnFailed(fileEdit->text(), failure);
    myclose();
}

void SegregationTableWidget::selectFile()
{
    const QString caption = QStringLiteral("Choose export file.");
    const QString filter = QStringLiteral("all Files (*.*)");
    QString name = CsvTable::saveNameChooser
        ? CsvTable::saveNameChooser(this, caption, Globals::getLastPath(), filter)
        : QFileDialog::getSaveFileName(this, caption, Globals::getLastPath(), filter);
    // A cancelled dialog leaves an earlier choice in force.
    if (name.isEmpty())
        return;
    Globals::setLastPath(QFileInfo(name).absolutePath());
    if (!name.endsWith(QLatin1String(".csv")))
        name += QLatin1String(".csv");
    fileEdit->setText(name);
    fileChosen = true;
}

void SegregationTableWidget::myclose()
{
    // Never shown again: hiding it ends it.
    close();
}
