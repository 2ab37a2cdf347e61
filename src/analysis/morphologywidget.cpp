/*
 * Drives a morphology analysis from one dialog: it checks the input, lets a MorphologyRun do the
 * work on its own thread and opens a table window that takes over the finished run.
 * exportTableSlot() carries this whole path. GUI events go on while it waits, so the dialog can be
 * closed or even deleted in the middle; running, closedDuringRun and closeEvent() together settle
 * when it is deleted. Open tables are tracked through guarded pointers, leave the list when they
 * close, and are closed along with the dialog.
 */
#include "morphologywidget.h"

#include "dualcontouring3d.h"
#include "filewriter.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "marchingsquares2d.h"
#include "memoryshortage.h"
#include "messagebox.h"
#include "morphologyrun.h"
#include "morphologytablewindow.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpacerItem>

#include <cmath>
#include <new>

MicrostructureAnalysisWidget* MicrostructureAnalysisWidget::instance = nullptr;

namespace {

QList<ImageWidget*> groupMembers(bool includeInactive)
{
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(true, includeInactive, false) : QList<ImageWidget*>();
}

// Two exclusive buttons in an untitled box of their own.
QGroupBox* pairBox(QRadioButton* first, QRadioButton* second)
{
    // Radio buttons exclude each other among the children of one parent. The layout makes this box
    // the parent of both, so a choice in one pair does not undo the choice in another.
    auto* box = new QGroupBox();
    auto* layout = new QHBoxLayout(box);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addStretch();
    return box;
}

} // namespace

MicrostructureAnalysisWidget* MicrostructureAnalysisWidget::getInstance()
{
    if (instance) {
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    instance = new MicrostructureAnalysisWidget();
    return instance;
}

MicrostructureAnalysisWidget::MicrostructureAnalysisWidget()
    : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Morphology analysis"));

    for (ImageWidget* window : groupMembers(false))
        windows.append(QPointer<ImageWidget>(window));

    auto* central = new QWidget(this);
    auto* grid = new QGridLayout(central);
    const auto addRow = [&](int row, const QString& text, QWidget* input) {
        auto* label = new QLabel(text, central);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, row, 0);
        grid->addWidget(input, row, 2);
        return label;
    };

    // Entries are added in the order of windows, because the box's index is used directly as the
    // index into that list.
    windowBox = new QComboBox(central);
    for (ImageWidget* window : qAsConst(windows))
        windowBox->addItem(window->getWindowName(false));
    addRow(0, QStringLiteral("Window"), windowBox);

    regionBox = new QComboBox(central);
    regionBox->addItem(QStringLiteral("Complete dataset"));
    addRow(1, QStringLiteral("Region"), regionBox);

    button2D = new QRadioButton(QStringLiteral("2D"));
    button3D = new QRadioButton(QStringLiteral("3D"));
    button3D->setChecked(true);
    addRow(2, QStringLiteral("area"), pairBox(button2D, button3D));

    // The order here fixes the indices used elsewhere: fields[0] is the minimum, fields[1] the
    // maximum and fields[2] the cell count, in grid rows 3 to 5.
    const QStringList fieldNames = {QStringLiteral("Min-value"), QStringLiteral("Max-value"),
                                    QStringLiteral("show minimum cells")};
    for (int i = 0; i < fieldNames.size(); ++i) {
        auto* field = new QLineEdit(central);
        fields.append(field);
        labels.append(addRow(3 + i, fieldNames[i], field));
    }
    fields[2]->setText(QStringLiteral("1"));

    periodicButton = new QRadioButton(QStringLiteral("periodic"));
    fixedButton = new QRadioButton(QStringLiteral("fixed"));
    addRow(6, QStringLiteral("region"), pairBox(periodicButton, fixedButton));

    continuousButton = new QRadioButton(QStringLiteral("continuous"));
    discontinuousButton = new QRadioButton(QStringLiteral("discontinuous"));
    continuousButton->setChecked(true);
    addRow(7, QStringLiteral("data"), pairBox(continuousButton, discontinuousButton));

    stlYesButton = new QRadioButton(QStringLiteral("yes"));
    stlNoButton = new QRadioButton(QStringLiteral("no"));
    stlNoButton->setChecked(true);
    addRow(8, QStringLiteral("write STL-file:"), pairBox(stlYesButton, stlNoButton));

    updateButton = new QPushButton(QStringLiteral("Update"), central);
    closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), central);
    auto* bar = new QHBoxLayout();
    bar->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    bar->addWidget(updateButton);
    bar->addWidget(closeButton);
    grid->addLayout(bar, 13, 2);
    setCentralWidget(central);

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    exportAction = file->addAction(QStringLiteral("&Export as table"));
    exportAction->setToolTip(QStringLiteral("Export values as csv table file."));
    file->addSeparator();
    QAction* closeAction = file->addAction(QStringLiteral("Close"));

    connect(updateButton, &QPushButton::clicked, this, &MicrostructureAnalysisWidget::exportTableSlot);
    connect(exportAction, &QAction::triggered, this, &MicrostructureAnalysisWidget::exportTableSlot);
    connect(closeButton, &QPushButton::released, this, &QWidget::close);
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    // Connected after the box is filled: the first item moves the index from -1 to 0, which would
    // run the dataset check during construction.
    connect(windowBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MicrostructureAnalysisWidget::currentIndexChanged);
    connect(button2D, &QRadioButton::toggled, this,
            &MicrostructureAnalysisWidget::disableMarchingSquarePeriodicSetting);
    for (ImageWidget* window : qAsConst(windows))
        connect(window, &ImageWidget::removed, this, &MicrostructureAnalysisWidget::closeWidgetSlot);

    show();
}

// A dialog closed during its run lives on until the run returns, and getInstance() may have made a
// new one by then. The comparison keeps the old dialog from clearing the new one's pointer.
MicrostructureAnalysisWidget::~MicrostructureAnalysisWidget()
{
    if (instance == this)
        instance = nullptr;
}

QList<MorphologyTableWindow*> MicrostructureAnalysisWidget::getTables() const
{
    // Entries whose window is already deleted are skipped; a table hidden by its export still
    // counts.
    QList<MorphologyTableWindow*> open;
    for (const QPointer<MorphologyTableWindow>& table : tables)
        if (table)
            open.append(table);
    return open;
}

// toFloat() returns 0 for text it cannot read, so a zero result is taken as an error unless the
// text is one of the two accepted spellings of zero. "2.5" passes, "abc" does not.
bool MicrostructureAnalysisWidget::checkString(const QString& text)
{
    if (text == QLatin1String("0") || text == QLatin1String("0.0"))
        return true;
    return text.toFloat() != 0.0f;
}

// toInt() returns 0 for unreadable or overflowing text, so one comparison refuses that as well as
// zero and negative counts: "3" passes, "0", "-2" and "2.5" do not.
bool MicrostructureAnalysisWidget::checkCellString(const QString& text)
{
    return text.toInt(nullptr, 10) > 0;
}

// Stops at the first bad field, so one warning is shown per attempt. A bad limit is cleared, while
// a bad cell count goes back to 1.
bool MicrostructureAnalysisWidget::checkInputFields()
{
    // The user corrects the field while the box is open; a newer refusal replaces it.
    const auto refuse = [this](const QString& text) {
        // Null when no earlier box is left, and deleting null does nothing.
        delete fieldWarning.data();
        fieldWarning = KVMessagebox::open(MessageSink::Warning, QStringLiteral("Message Box"), text, MessageButton::Ok,
                                          this);
    };
    if (!checkString(fields[0]->text())) {
        refuse(QStringLiteral("Wrong number format \"Min-value\" field!"));
        fields[0]->clear();
        return false;
    }
    if (!checkString(fields[1]->text())) {
        refuse(QStringLiteral("Wrong number format in \"Max-value\" field!"));
        fields[1]->clear();
        return false;
    }
    if (!checkCellString(fields[2]->text())) {
        refuse(QStringLiteral("Wrong number format in \"show minimum cells\" field!"));
        fields[2]->setText(QStringLiteral("1"));
        return false;
    }
    return true;
}

void MicrostructureAnalysisWidget::setRunning(bool on)
{
    running = on;
    // A second run, or a run from a dialog being closed, would start inside this one's wait.
    updateButton->setEnabled(!on);
    exportAction->setEnabled(!on);
}

// Performs one analysis from input to table within a single call. Every exit before the table is
// made frees the run, by reset() or by the unique_ptr going out of scope; after that the table
// owns it.
void MicrostructureAnalysisWidget::exportTableSlot()
{
    // The running test comes first, so a call during a run does not touch the fields or open a
    // box. The dataset check comes last because it closes the dialog when it fails.
    if (running || !checkInputFields() || !currentIndexChanged(windowBox->currentIndex()))
        return;
    // The index is valid and the window alive, as currentIndexChanged() has just returned true for
    // it.
    ImageWidget* window = windows.at(windowBox->currentIndex());
    const double min = fields[0]->text().toDouble();
    const double max = fields[1]->text().toDouble();
    const int minimumCells = fields[2]->text().toInt(nullptr, 10);
    const bool twoD = button2D->isChecked();

    const QString analysis = twoD ? QStringLiteral("2D") : QStringLiteral("3D");
    const auto outOfMemory = [&analysis]() {
        KVMessagebox::outOfMemory(QStringLiteral("The %1 analysis ran out of memory and was stopped.").arg(analysis));
    };
    std::unique_ptr<MorphologyRun> run;
    try {
        run = std::make_unique<MorphologyRun>(window);
        if (twoD)
            run->start2D(min, max, discontinuousButton->isChecked());
        else
            run->start3D(min, max, fixedButton->isChecked(), stlYesButton->isChecked());
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        // Freed before the box, which waits for the user.
        run.reset();
        outOfMemory();
        return;
    }

    // The wait processes GUI events, in which this dialog may be deleted. No member may be touched
    // afterwards until self has been tested.
    QPointer<MicrostructureAnalysisWidget> self(this);
    setRunning(true);
    run->wait();
    if (!self)
        return;
    setRunning(false);
    // closeEvent() has switched off the deletion on close, so it is made up for here. The result
    // is dropped without a table, and deleteLater() lets this method return before the object
    // goes.
    if (closedDuringRun) {
        run.reset();
        deleteLater();
        return;
    }
    // Stopped by a quit: nothing of it is shown or said.
    if (run->wasStopped())
        return;

    // A known size gives the message with a number, rounded up to whole MB: 1572864 bytes are 1.5
    // MB and are shown as 2. Without a size only the general text is possible.
    const quint64 missing = twoD ? run->getWorker2D()->getMissingBytes() : run->getWorker3D()->getMissingBytes();
    const bool ranOut = twoD ? run->getWorker2D()->isOutOfMemory() : run->getWorker3D()->isOutOfMemory();
    if (missing != 0 || ranOut) {
        const QString text = missing != 0
            ? QStringLiteral("The %1 analysis needs %2 MB for one time step, which could not be allocated.")
                  .arg(analysis)
                  .arg(std::ceil(double(missing) / (1024.0 * 1024.0)), 0, 'f', 0)
            : QStringLiteral("The %1 analysis ran out of memory and was stopped.").arg(analysis);
        // Freed before the box, which waits for the user.
        run.reset();
        KVMessagebox::outOfMemory(text);
        return;
    }
    // A failed STL file does not discard the analysis: the first failed name is reported and the
    // table still opens.
    if (!twoD && !run->getWorker3D()->getFailedStlFiles().isEmpty())
        FileWriter::fileWriteError(run->getWorker3D()->getFailedStlFiles().first(),
                                   run->getWorker3D()->getStlFailure());

    MorphologyTableWindow* table;
    try {
        if (twoD)
            table = new MicrostructureTableWidget(
                std::move(run),
                {QStringLiteral("# cells"), QStringLiteral("perimeter mm"), QStringLiteral("surface mm^2")},
                minimumCells);
        else
            table = new MicrostructureTableWidgetDC(std::move(run),
                                                    {QStringLiteral("surface mm^2"), QStringLiteral("volume mm^3")});
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        // The exception may come before or after the run was moved into the table's constructor.
        // In the first case this frees the results, in the second run is already null and nothing
        // happens.
        run.reset();
        outOfMemory();
        return;
    }
    addTable(table);
}

// The table is a window without a parent, so Qt does not close it with the dialog; the entry in
// tables is what lets closeEvent() do that.
void MicrostructureAnalysisWidget::addTable(MorphologyTableWindow* table)
{
    connect(table, &MorphologyTableWindow::updateList, this, &MicrostructureAnalysisWidget::updateTableList);
    tables.append(table);
    table->show();
}

// Serves both as the slot of the window box and as the last check before a run. True means the
// window still exists, belongs to the main window and has a dataset; otherwise the user is warned
// and the dialog closes.
bool MicrostructureAnalysisWidget::currentIndexChanged(int index)
{
    setCursor(Qt::WaitCursor);
    // value() gives a null pointer for an index outside the list, such as -1 for an empty box, and
    // the test below refuses it like a deleted window.
    const QPointer<ImageWidget> window = windows.value(index);
    MainWindow* main = MainWindow::existingInstance();
    if (window && main && main->getAllMembers().contains(window.data()) && window->getImageHandler()
        && window->getImageHandler()->getDataset()) {
        setCursor(Qt::ArrowCursor);
        return true;
    }
    KVMessagebox::warning(QStringLiteral("Invalid dataset"),
                          QStringLiteral("\n The current dataset is not valid anymore!"), MessageButton::Ok);
    close();
    return false;
}

// Called with true when 2D is chosen: fixed is then checked and periodic cannot be picked. The
// pair has no effect on a 2D run, since only start3D() receives it. Back in 3D, fixed stays
// checked until the user picks periodic, because Qt does not uncheck the checked button of an
// exclusive pair.
void MicrostructureAnalysisWidget::disableMarchingSquarePeriodicSetting(bool on)
{
    periodicButton->setDisabled(on);
    fixedButton->setChecked(on);
}

// Runs for each listed window that is removed, but acts only when the group has no members left,
// inactive ones included. Until then the removed window's entry stays in the box and is refused
// when it is selected.
void MicrostructureAnalysisWidget::closeWidgetSlot()
{
    if (!groupMembers(true).isEmpty())
        return;
    // Posted: this runs while a window is being deleted, where no box may wait for the user.
    KVMessagebox::post(MessageSink::Information, QStringLiteral("Window morphology analysis"),
                       QStringLiteral("All parent dataset has been closed, i must leave now ;-)"), MessageButton::Ok);
    close();
}

void MicrostructureAnalysisWidget::updateTableList()
{
    // sender() is set only in a call made by a signal, here updateList() from a table that is
    // closing.
    auto* table = qobject_cast<MorphologyTableWindow*>(sender());
    tables.removeAll(table);
    tables.removeAll(QPointer<MorphologyTableWindow>());
}

void MicrostructureAnalysisWidget::closeEvent(QCloseEvent* event)
{
    if (instance == this)
        instance = nullptr;
    // Closing a table calls updateTableList(), which changes the list during this loop. Taking the
    // last entry anew each time avoids a stale iterator, and removing it here too ends the loop
    // even for an entry that is already null.
    while (!tables.isEmpty()) {
        const QPointer<MorphologyTableWindow> table = tables.last();
        if (table)
            table->close();
        tables.removeAll(table);
    }
    if (running) {
        // Deleted inside the wait, the run would return into a freed dialog.
        setAttribute(Qt::WA_DeleteOnClose, false);
        // Read by exportTableSlot() after its wait, which then drops the result and deletes the
        // dialog.
        closedDuringRun = true;
    }
    event->accept();
}

void MicrostructureAnalysisWidget::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
}
