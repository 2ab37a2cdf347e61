/*
 * Shows the result of one finished morphology run as a table and writes it to a CSV file. The base
 * window owns the run and the widgets; the two derived windows make their rows from the run's 2D
 * or 3D worker and hand them to build(), which is why the base constructor does not call it. An
 * export goes from the file field through the virtual doExport() to the rows, along with the
 * window data saved in the run. Closing emits updateList() and then deletes the window and its
 * run.
 */
#include "morphologytablewindow.h"

#include "dualcontouring3d.h"
#include "globals.h"
#include "iconlineedit.h"
#include "icons.h"
#include "marchingsquares2d.h"
#include "messagebox.h"
#include "morphologyrun.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QPushButton>
#include <QSpacerItem>
#include <QTableWidget>

MorphologyTableWindow::SaveNameChooser MorphologyTableWindow::saveNameChooser;

MorphologyTableWindow::MorphologyTableWindow(std::unique_ptr<MorphologyRun> run, const QString& title)
    : QWidget(nullptr)
    , run(std::move(run))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(title);
}

// Defined here, where MorphologyRun is a complete type: the header only declares it, and
// unique_ptr needs the full type to delete it.
MorphologyTableWindow::~MorphologyTableWindow() = default;

void MorphologyTableWindow::build(const QStringList& titles, const QList<QStringList>& viewRows)
{
    table = new QTableWidget(viewRows.size(), titles.size(), this);
    table->setHorizontalHeaderLabels(titles);
    // value(c) gives an empty string past the end of a row, so a row with one entry under three
    // titles still fills all three cells.
    for (int r = 0; r < viewRows.size(); ++r)
        for (int c = 0; c < titles.size(); ++c)
            table->setItem(r, c, new QTableWidgetItem(viewRows[r].value(c)));
    table->resizeColumnsToContents();

    fileField = new IconLineEdit();
    fileField->setFrame(true);
    fileField->createRightButton(QIcon(g_load_file_icon));
    fileField->setText(QFileInfo(QStringLiteral("%1/output.csv").arg(Globals::getLastPath())).absoluteFilePath());
    connect(fileField, &IconLineEdit::rightButtonClicked, this, &MorphologyTableWindow::selectFile);

    exportButton = new QPushButton(QIcon(g_export_16_icon), QStringLiteral("Export"), this);
    closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    connect(exportButton, &QPushButton::released, this, &MorphologyTableWindow::exportSlot);
    connect(closeButton, &QPushButton::released, this, &MorphologyTableWindow::myclose);

    auto* bar = new QHBoxLayout();
    bar->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bar->addWidget(exportButton);
    bar->addWidget(closeButton);

    auto* grid = new QGridLayout(this);
    grid->addWidget(table, 0, 0, 1, 3);
    grid->addWidget(fileField, 1, 0, 1, 3);
    grid->addLayout(bar, 2, 2);
}

void MorphologyTableWindow::selectFile()
{
    const QString caption = QStringLiteral("Choose export file.");
    const QString filter = QStringLiteral("CSV Files (*.csv)");
    QString name = saveNameChooser ? saveNameChooser(caption, Globals::getLastPath(), filter)
                                   : QFileDialog::getSaveFileName(this, caption, Globals::getLastPath(), filter);
    // A cancelled choice leaves both the field and the remembered folder as they were.
    if (name.isEmpty())
        return;
    Globals::setLastPath(QFileInfo(name).absolutePath());
    if (!name.endsWith(QLatin1String(".csv")))
        name += QLatin1String(".csv");
    fileField->setText(name);
}

void MorphologyTableWindow::exportSlot()
{
    const QString name = fileField->text();
    CsvTable::Failure failure;
    if (!doExport(name, &failure)) {
        CsvTable::warnFailed(name, failure);
        return;
    }
    // Hidden, not closed: updateList() is not emitted and the run stays in memory until the window
    // is closed. After a failure the window stays visible, so another name can be tried.
    hide();
}

void MorphologyTableWindow::myclose()
{
    close();
}

void MorphologyTableWindow::closeEvent(QCloseEvent* event)
{
    // Emitted while the window still exists, as the receiver looks it up with sender(); Qt deletes
    // it only after the event is accepted.
    Q_EMIT updateList();
    event->accept();
}

// Needs a run started with start2D(), otherwise getWorker2D() is null. The base has already moved
// the run out of the parameter, so the member must be reached as this->run.
MicrostructureTableWidget::MicrostructureTableWidget(std::unique_ptr<MorphologyRun> run, const QStringList& titles,
                                                     int minimumCells)
    : MorphologyTableWindow(std::move(run), QStringLiteral("Morphology analysis table"))
    , rows(this->run->getWorker2D()->getAllVectorSeeds(), titles, minimumCells)
{
    build(titles, rows.viewRows(this->run->getTimes()));
}

bool MicrostructureTableWidget::doExport(const QString& fileName, CsvTable::Failure* failure)
{
    return rows.doExport(fileName, run->getShortName(), run->getWindowId(), run->getDimensions(), run->getTimes(),
                         failure);
}

// Needs a run started with start3D(); this->run is used for the same reason as in the 2D table.
MicrostructureTableWidgetDC::MicrostructureTableWidgetDC(std::unique_ptr<MorphologyRun> run,
                                                         const QStringList& titles)
    : MorphologyTableWindow(std::move(run), QStringLiteral("Window microstructure analysis table"))
    , rows(this->run->getWorker3D()->getSurfaceResults(), this->run->getWorker3D()->getVolumeResults(), titles)
{
    build(titles, rows.viewRows(this->run->getTimes()));
}

bool MicrostructureTableWidgetDC::doExport(const QString& fileName, CsvTable::Failure* failure)
{
    return rows.doExport(fileName, run->getShortName(), run->getWindowId(), run->getDimensions(), run->getTimes(),
                         failure);
}
