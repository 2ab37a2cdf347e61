/*
 * Shows the dialog that exports one or more image windows as a dataset file, and runs the export
 * for the dialog and for callers without one. Rows of window and data type are collected by
 * doWork(), which drops windows that are gone and passes plain values to doExport(). That method
 * makes all its checks first, then records the equivalent command line, and only then has
 * ImageExportSource write. Two static pointers tell which dialog is current and whether it is the
 * scripts' hidden one; closing or deleting a dialog clears them only where they still point to it.
 */
#include "exportdatasetwidget.h"

#include "dataset.h"
#include "dream3dlayout.h"
#include "filemanager.h"
#include "globals.h"
#include "iconlineedit.h"
#include "icons.h"
#include "imageexportsource.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "memoryshortage.h"
#include "messagebox.h"
#include "qpushbuttonwithid.h"
#include "scripteditorwidget.h"
#include "steplist.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSet>
#include <QSpinBox>

#include <algorithm>
#include <climits>
#include <new>

// The current dialog, which doExport() reports to when it is given none. getHiddenInstance() sets
// both pointers to the same dialog, so a set hiddenInstance tells that the current one belongs to
// the scripts.
ExportDatasetWidget* ExportDatasetWidget::instance = nullptr;
ExportDatasetWidget* ExportDatasetWidget::hiddenInstance = nullptr;

ExportDatasetWidget::FileChooser ExportDatasetWidget::saveFileChooser =
    [](QWidget* parent, const QString& caption, const QString& start) {
        return QFileDialog::getSaveFileName(parent, caption, start);
    };
ExportDatasetWidget::FileChooser ExportDatasetWidget::openFileChooser =
    [](QWidget* parent, const QString& caption, const QString& start) {
        return QFileDialog::getOpenFileName(parent, caption, start);
    };
// The folder must exist as well as be writable; a path that names a file is refused.
std::function<bool(const QString&)> ExportDatasetWidget::folderWritable = [](const QString& folder) {
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
};

namespace {

// Indexed by the format's position in the combo box. Position 0 is written as the default mark, so
// the order here and in the combo box must stay the same.
const QString formatWords[] = {QStringLiteral("*"), QStringLiteral("vtk"), QStringLiteral("vtkascii"),
                               QStringLiteral("text"), QStringLiteral("dream3d")};

// A word of a recorded line: quoted when it holds a blank, so that it stays one word.
QString lineWord(const QString& text)
{
    // Empty text is quoted too; without the quotes the word would vanish and the words after it
    // would each move one place forward.
    if (text.isEmpty() || text.contains(QLatin1Char(' ')))
        return QLatin1Char('"') + text + QLatin1Char('"');
    return text;
}

QString typeWord(ImageWidget* window, const QString& type)
{
    return type == window->getDatatype() ? QStringLiteral("*") : lineWord(type);
}

// Builds the command with its words in a fixed order, writing * for each value that equals its
// default. Words are told apart by position alone, so a default in the middle must be written and
// only those at the end can be left out.
QString exportLine(const QList<ImageWidget*>& windows, const QString& file, const QList<QString>& datatypes,
                   int format, int timestepMode, const QString& timestepList, bool customGeometry, int geometryX,
                   int geometryY, int geometryZ, bool visibleRegion, bool trilinear, bool compress)
{
    const QString fileWord =
        file == ExportDatasetWidget::defaultName(windows) ? QStringLiteral("*") : lineWord(file);
    QString line = QStringLiteral("content export %1 %2 ").arg(windows.first()->getID()).arg(fileWord);
    line += (timestepMode == 0 ? QStringLiteral("cur") : timestepMode == 1 ? QStringLiteral("*") : timestepList)
        + QLatin1Char(' ');
    line += formatWords[std::clamp(format, 0, 4)] + QLatin1Char(' ');
    // The default depends on the format: compressed for format 0, uncompressed for the others. So
    // format 0 with compression gives *, and format 1 with compression gives true.
    line += (compress == (format == 0) ? QStringLiteral("*") : compress ? QStringLiteral("true") : QStringLiteral("false"))
        + QLatin1Char(' ');
    line += typeWord(windows.first(), datatypes.value(0)) + QLatin1Char(' ');
    line += visibleRegion ? QStringLiteral("true ") : QStringLiteral("* ");
    line += customGeometry ? QStringLiteral("%1 %2 %3 ").arg(geometryX).arg(geometryY).arg(geometryZ)
                           : QStringLiteral("* * * ");
    line += trilinear ? QStringLiteral("true ") : QStringLiteral("* ");
    // Further windows follow as pairs of ID and type; the first window's ID and type have their
    // own places earlier in the line.
    for (int i = 1; i < windows.size(); ++i)
        line += QStringLiteral("%1 %2 ").arg(windows.at(i)->getID()).arg(typeWord(windows.at(i), datatypes.value(i)));
    // Cuts the defaults at the end. For window 3 with the default file, the current step and
    // nothing else changed, the line "content export 3 * cur * * * * * * * * " becomes "content
    // export 3 * cur"; the * before cur stays, because a word that is no default follows it.
    while (line.endsWith(QLatin1String("* ")))
        line.chop(2);
    while (line.endsWith(QLatin1Char(' ')))
        line.chop(1);
    return line;
}

// Without a main window the list is empty, so liveWindow() then finds no window alive.
QList<ImageWidget*> openWindows()
{
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getAllMembers() : QList<ImageWidget*>();
}

QLabel* rowLabel(const QString& text)
{
    QLabel* label = new QLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

// ---- lifecycle ------------------------------------------------------------------

ExportDatasetWidget* ExportDatasetWidget::getInstance(const QList<ImageWidget*>& windows)
{
    if (hiddenInstance) {
        // The scripts' dialog is no longer used; the user gets one of their own.
        ExportDatasetWidget* hidden = hiddenInstance;
        // Both pointers are let go before the deletion, which happens later from the event loop.
        // The destructor compares them with the dialog being deleted, so it does not clear the
        // pointer to the new dialog made below.
        hiddenInstance = nullptr;
        instance = nullptr;
        hidden->deleteLater();
    } else if (instance) {
        // The dialog that is open is brought forward with the windows it was built for; the list
        // given here is not used.
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    instance = new ExportDatasetWidget(windows);
    instance->show();
    return instance;
}

// Returns the scripts' dialog, making it on the first call. A dialog the user has open stays on
// screen but is no longer the current one, and a later call returns the existing hidden dialog
// whatever windows it is given.
ExportDatasetWidget* ExportDatasetWidget::getHiddenInstance(const QList<ImageWidget*>& windows)
{
    if (hiddenInstance) {
        hiddenInstance->raise();
        return hiddenInstance;
    }
    instance = new ExportDatasetWidget(windows);
    hiddenInstance = instance;
    instance->hide();
    return instance;
}

ExportDatasetWidget::~ExportDatasetWidget()
{
    if (instance == this)
        instance = nullptr;
    if (hiddenInstance == this)
        hiddenInstance = nullptr;
}

// Since WA_DeleteOnClose deletes the dialog only later, the pointers are cleared already here.
// Otherwise a getInstance() in between would raise a dialog that is about to go.
void ExportDatasetWidget::closeEvent(QCloseEvent* event)
{
    // Another dialog may have become the current one meanwhile; it stays current.
    if (instance == this)
        instance = nullptr;
    if (hiddenInstance == this)
        hiddenInstance = nullptr;
    event->accept();
}

// The file offered in the dialog, in the dataset's folder, and the one exportLine() shortens to *.
// Empty when there is no first window or it has no handler or dataset.
QString ExportDatasetWidget::defaultName(const QList<ImageWidget*>& windows)
{
    if (windows.isEmpty() || !windows.first() || !windows.first()->getImageHandler())
        return QString();
    Dataset* dataset = windows.first()->getImageHandler()->getDataset();
    if (!dataset)
        return QString();
    const QString folder = QFileInfo(dataset->getFilename(true)).absolutePath();
    QString name = dataset->getFilename(false);
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    // The chop takes four characters, the three letters and the underscore that replaced the dot.
    // What follows the last underscore goes next: run_001.ktr becomes run_001_ktr, then run_001,
    // then run. An underscore in first place is no cut, as nothing would be left of the name.
    if (name.endsWith(QLatin1String("ktr")))
        name.chop(4);
    const int underscore = name.lastIndexOf(QLatin1Char('_'));
    if (underscore > 0)
        name = name.left(underscore);
    return folder + QLatin1Char('/') + name;
}

ExportDatasetWidget::ExportDatasetWidget(const QList<ImageWidget*>& list)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Export window as dataset"));
    // Both lists are filled in step, so that an index in a row's combo box is also the index in
    // windows. A null window keeps its place with an empty name.
    for (ImageWidget* window : list) {
        windows.append(window);
        windowNames.append(window ? window->getWindowName(false) : QString());
    }
    const QString name = defaultName(list);

    QGridLayout* grid = new QGridLayout(this);
    grid->addWidget(rowLabel(QStringLiteral("Windows(s) and datatype(s)")), 0, 0);
    rowsLayout = new QGridLayout();
    grid->addLayout(rowsLayout, 0, 1, 1, 6);

    grid->addWidget(rowLabel(QStringLiteral("File")), 1, 0);
    fileEdit = new IconLineEdit(this);
    fileEdit->createRightButton(QIcon(g_load_file_icon));
    fileEdit->setFrame(true);
    fileEdit->setText(name);
    grid->addWidget(fileEdit, 1, 1, 1, 6);

    grid->addWidget(rowLabel(QStringLiteral("Format")), 2, 0);
    formatCombo = new QComboBox();
    formatCombo->addItems({QStringLiteral("KESTRAN (binary)"), QStringLiteral("VTK (binary)"),
                           QStringLiteral("VTK (ascii)"), QStringLiteral("Text (ascii)"),
                           QStringLiteral("Dream3D (hdf5)")});
    grid->addWidget(formatCombo, 2, 1, 1, 2);
    dataKindLabel = new QLabel(QStringLiteral("Data type:"));
    pointData = new QRadioButton(QStringLiteral("Point data"));
    cellData = new QRadioButton(QStringLiteral("Cell data"));
    QButtonGroup* kinds = new QButtonGroup(this);
    kinds->addButton(pointData);
    kinds->addButton(cellData);
    pointData->setChecked(true);
    grid->addWidget(dataKindLabel, 2, 4);
    grid->addWidget(pointData, 2, 5);
    grid->addWidget(cellData, 2, 6);

    orientationLabel = rowLabel(QStringLiteral("Orientation/Phase file (TabO)"));
    grid->addWidget(orientationLabel, 3, 0);
    orientationEdit = new QLineEdit(name + QStringLiteral(".TabO"));
    grid->addWidget(orientationEdit, 3, 1, 1, 5);
    orientationChooser = new QPushButton(QStringLiteral(" ... "));
    grid->addWidget(orientationChooser, 3, 6);

    grid->addWidget(rowLabel(QStringLiteral("Compress output file")), 4, 0);
    compressCheck = new QCheckBox();
    compressCheck->setChecked(true);
    grid->addWidget(compressCheck, 4, 1);

    grid->addWidget(rowLabel(QStringLiteral("Timestep(s)")), 5, 0);
    // The ids 0, 1 and 2 are the timestep modes that doWork() passes on: the current step, all
    // steps, or those of the list.
    timesteps = new QButtonGroup(this);
    QRadioButton* current = new QRadioButton(QStringLiteral("current"));
    QRadioButton* all = new QRadioButton(QStringLiteral("all"));
    multiple = new QRadioButton(QStringLiteral("multiple"));
    timesteps->addButton(current, 0);
    timesteps->addButton(all, 1);
    timesteps->addButton(multiple, 2);
    current->setChecked(true);
    listEdit = new QLineEdit(QStringLiteral("1,2,3-4"));
    grid->addWidget(current, 5, 1);
    grid->addWidget(all, 5, 2);
    grid->addWidget(multiple, 5, 3);
    grid->addWidget(listEdit, 5, 4, 1, 3);

    grid->addWidget(rowLabel(QStringLiteral("Region")), 6, 0);
    QRadioButton* complete = new QRadioButton(QStringLiteral("complete dataset"));
    visibleRegion = new QRadioButton(QStringLiteral("visible region"));
    QButtonGroup* regions = new QButtonGroup(this);
    regions->addButton(complete);
    regions->addButton(visibleRegion);
    complete->setChecked(true);
    grid->addWidget(complete, 6, 1, 1, 2);
    grid->addWidget(visibleRegion, 6, 3, 1, 2);

    grid->addWidget(rowLabel(QStringLiteral("Geometry")), 7, 0);
    QRadioButton* own = new QRadioButton(QStringLiteral("current"));
    customGeometry = new QRadioButton(QStringLiteral("custom (X/Y/Z)"));
    QButtonGroup* geometries = new QButtonGroup(this);
    geometries->addButton(own);
    geometries->addButton(customGeometry);
    own->setChecked(true);
    grid->addWidget(own, 7, 1);
    grid->addWidget(customGeometry, 7, 2, 1, 2);
    // The lower end of the range is the least that doExport() accepts for a custom geometry.
    for (int axis = 0; axis < 3; ++axis) {
        geometry[axis] = new QSpinBox();
        geometry[axis]->setRange(1, INT_MAX);
        geometry[axis]->setValue(1);
        grid->addWidget(geometry[axis], 7, 4 + axis);
    }

    grid->addWidget(rowLabel(QStringLiteral("Geometry conversion")), 8, 0);
    QRadioButton* nearest = new QRadioButton(QStringLiteral("nearest neighbour"));
    trilinear = new QRadioButton(QStringLiteral("trilinear"));
    QButtonGroup* conversions = new QButtonGroup(this);
    conversions->addButton(nearest);
    conversions->addButton(trilinear);
    nearest->setChecked(true);
    grid->addWidget(nearest, 8, 1, 1, 2);
    grid->addWidget(trilinear, 8, 3);

    grid->addWidget(new QLabel(), 9, 0);
    QHBoxLayout* buttons = new QHBoxLayout();
    buttons->addStretch();
    exportPush = new QPushButton(QIcon(g_export_16_icon), QStringLiteral("Export"));
    QPushButton* closePush = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"));
    buttons->addWidget(exportPush);
    buttons->addWidget(closePush);
    grid->addLayout(buttons, 10, 0, 1, 5);
    for (int column = 4; column <= 6; ++column)
        grid->setColumnStretch(column, 1);

    // Comes after the format box and the rows' layout exist, since it uses both when it adds a
    // row.
    addWindowBox();
    if (!list.isEmpty())
        updateGeometry(0);
    // Called by hand, because the combo box has stood at 0 from the start and no change would be
    // signalled; it switches off the fields that belong to other formats.
    formatChanged(0);

    // The fields are connected only after they have their first values. Setting the list text, the
    // geometry or the compression earlier through connected slots would count as the user's own
    // choice and select "multiple" or "custom", or stop the compression from following the format.
    connect(formatCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &ExportDatasetWidget::formatChanged);
    connect(fileEdit, &IconLineEdit::rightButtonClicked, this, &ExportDatasetWidget::selectFile);
    connect(orientationChooser, &QPushButton::clicked, this, &ExportDatasetWidget::selectAssemblyFile);
    connect(listEdit, &QLineEdit::textChanged, this, &ExportDatasetWidget::activate1);
    connect(compressCheck, &QCheckBox::stateChanged, this, &ExportDatasetWidget::compClicked);
    for (QSpinBox* box : geometry)
        connect(box, QOverload<int>::of(&QSpinBox::valueChanged), this, &ExportDatasetWidget::activate2);
    connect(exportPush, &QPushButton::released, this, &ExportDatasetWidget::doWork);
    connect(closePush, &QPushButton::released, this, &QWidget::close);
}

// ---- rows -----------------------------------------------------------------------

ImageWidget* ExportDatasetWidget::liveWindow(int index) const
{
    // An empty combo box gives the index -1, which ends here as no window.
    if (index < 0 || index >= windows.size())
        return nullptr;
    ImageWidget* window = windows.at(index).data();
    // Taken out of the main window's list before it is deleted.
    if (!window || !openWindows().contains(window) || !window->getImageHandler())
        return nullptr;
    return window;
}

// Adds a row of window and data type. The first row carries the add button and sets the geometry
// fields when its window changes; a later row has a remove button instead.
void ExportDatasetWidget::addWindowBox()
{
    const int row = windowBoxes.size();
    QComboBox* box = new QComboBox();
    box->addItems(windowNames);
    // Connected after the names are in, because filling an empty combo box already selects its
    // first entry and would signal a change.
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ExportDatasetWidget::updateDatatype);
    rowsLayout->addWidget(box, row, 0);
    if (row == 0) {
        addPush = new QPushButton(QIcon(g_add_19_icon), QString());
        addPush->setFixedSize(22, 22);
        rowsLayout->addWidget(addPush, 0, 2);
        connect(addPush, &QPushButton::released, this, &ExportDatasetWidget::addWindowBox);
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ExportDatasetWidget::updateGeometry);
    } else {
        // doExport() takes only one window in the dialog's own binary format, so a second row
        // moves the choice on to binary VTK. Through formatChanged() this also takes the
        // compression off, unless the user has set it.
        if (formatCombo->currentIndex() == 0)
            formatCombo->setCurrentIndex(1);
        // The id is the row less one: the row after the first gets 0, and rmWindowBox() adds the
        // one again.
        QPushButtonWithId* remove = new QPushButtonWithId(removeButtons.size());
        remove->setIcon(QIcon(g_delete_19_icon));
        remove->setFixedSize(22, 22);
        rowsLayout->addWidget(remove, row, 2);
        connect(remove, &QPushButtonWithId::clicked, this, &ExportDatasetWidget::rmWindowBox);
        removeButtons.append(remove);
    }
    windowBoxes.append(box);
    QLineEdit* type = new QLineEdit();
    rowsLayout->addWidget(type, row, 1);
    datatypeEdits.append(type);
    // The empty entry differs from a type the window reports, so the call below fills in the new
    // row while the others keep what was typed.
    autoDatatypes.append(QString());
    updateDatatype(0);
}

// Takes a row out and moves the rows below it up by one. The remove buttons stay where they are
// and the last one goes, so that ids and rows still agree: with ids 0, 1 and 2, a click on 0
// removes row 1, rows 2 and 3 become 1 and 2, and button 2 disappears.
void ExportDatasetWidget::rmWindowBox(int id)
{
    const int row = id + 1;
    if (row < 1 || row >= windowBoxes.size() || removeButtons.isEmpty())
        return;
    QComboBox* box = windowBoxes.takeAt(row);
    rowsLayout->removeWidget(box);
    box->deleteLater();
    QLineEdit* type = datatypeEdits.takeAt(row);
    autoDatatypes.removeAt(row);
    rowsLayout->removeWidget(type);
    type->deleteLater();
    for (int r = row; r < windowBoxes.size(); ++r) {
        rowsLayout->removeWidget(windowBoxes.at(r));
        rowsLayout->addWidget(windowBoxes.at(r), r, 0);
        rowsLayout->removeWidget(datatypeEdits.at(r));
        rowsLayout->addWidget(datatypeEdits.at(r), r, 1);
    }
    QPushButton* last = removeButtons.takeLast();
    rowsLayout->removeWidget(last);
    // Deleted later, because this may be the very button whose click is being handled.
    last->deleteLater();
}

// Runs over all rows whichever box changed. A window that is gone leaves its row's text as it is.
void ExportDatasetWidget::updateDatatype(int)
{
    for (int i = 0; i < windowBoxes.size(); ++i) {
        if (windows.isEmpty()) {
            datatypeEdits.at(i)->setText(QStringLiteral("unknown"));
            autoDatatypes[i] = QStringLiteral("unknown");
            continue;
        }
        ImageWidget* window = liveWindow(windowBoxes.at(i)->currentIndex());
        if (!window)
            continue;
        const QString type = window->getDatatype();
        // Compares with the type last filled in, not with the text shown, so a type the user typed
        // survives until the row's window reports another one. If "a" was filled in and the user
        // made it "b", the row keeps "b" as long as its window still reports "a".
        if (type != autoDatatypes.at(i)) {
            datatypeEdits.at(i)->setText(type);
            autoDatatypes[i] = type;
        }
    }
}

// Takes the size of the window at this index, which the first row's combo box gives; if that
// window is gone, the fields keep their values.
void ExportDatasetWidget::updateGeometry(int index)
{
    ImageWidget* window = liveWindow(index);
    if (!window)
        return;
    const int* dims = window->getImageHandler()->getDimensions();
    for (int axis = 0; axis < 3; ++axis) {
        // Without the blocker each value set here would reach activate2() and switch the choice to
        // a custom geometry.
        const QSignalBlocker blocker(geometry[axis]);
        geometry[axis]->setValue(dims[axis]);
    }
}

// ---- fields ---------------------------------------------------------------------

void ExportDatasetWidget::formatChanged(int format)
{
    if (!compressTouched) {
        compressCheck->setChecked(format == 0);
        // The setChecked() above may signal compClicked(), which sets the flag as if the user had
        // clicked. It is cleared again so that the compression goes on following the format.
        compressTouched = false;
    }
    const bool dream3d = format == 4;
    orientationLabel->setEnabled(dream3d);
    orientationEdit->setEnabled(dream3d);
    orientationChooser->setEnabled(dream3d);
    const bool vtk = format == 1 || format == 2;
    dataKindLabel->setEnabled(vtk);
    pointData->setEnabled(vtk);
    cellData->setEnabled(vtk);
}

// From the first click on, changing the format leaves the compression as the user set it.
void ExportDatasetWidget::compClicked(int)
{
    compressTouched = true;
}

void ExportDatasetWidget::activate1(const QString&)
{
    multiple->setChecked(true);
}

// Changing one of the three numbers is taken as the wish to use them, so the user need not select
// the button as well.
void ExportDatasetWidget::activate2(int)
{
    customGeometry->setChecked(true);
}

void ExportDatasetWidget::selectFile()
{
    const QString name =
        saveFileChooser(this, QStringLiteral("Choose export file. For multiple files use placeholder *."),
                        Globals::getLastPath());
    // An empty name means the chooser was cancelled; the field and the remembered folder stay.
    if (name.isEmpty())
        return;
    Globals::setLastPath(QFileInfo(name).absolutePath());
    fileEdit->setText(name);
}

void ExportDatasetWidget::selectAssemblyFile()
{
    const QString name = openFileChooser(this, QStringLiteral("Choose an assembly data file (e.g. TabO for Orientations"),
                                         Globals::getLastPath());
    if (name.isEmpty())
        return;
    Globals::setLastPath(QFileInfo(name).absolutePath());
    orientationEdit->setText(name);
}

// Colours the timestep list red when it could not be read and black again when the next export
// begins. A failure also makes the export button usable, and the dialog is painted at once instead
// of from the event loop.
void ExportDatasetWidget::failure(bool failed)
{
    QPalette palette = listEdit->palette();
    palette.setColor(QPalette::All, QPalette::Text, failed ? Qt::red : Qt::black);
    listEdit->setPalette(palette);
    if (failed) {
        exportPush->setEnabled(true);
        repaint();
    }
}

// ---- the run --------------------------------------------------------------------

void ExportDatasetWidget::doWork()
{
    QList<ImageWidget*> valid;
    QList<QString> types;
    QString skipped;
    bool anySkipped = false;
    for (int row = 0; row < windowBoxes.size(); ++row) {
        const QString typed = datatypeEdits.at(row)->text();
        ImageWidget* window = liveWindow(windowBoxes.at(row)->currentIndex());
        if (!window) {
            anySkipped = true;
            skipped += windowBoxes.at(row)->currentText() + QLatin1Char('\n');
            continue;
        }
        valid.append(window);
        // Types are added together with their windows, so both lists keep the same length and
        // order, which exportLine() relies on when it pairs them by index. An emptied field goes
        // on as "unknown".
        types.append(typed.isEmpty() ? QStringLiteral("unknown") : typed);
    }
    if (anySkipped)
        KVMessagebox::warning(QStringLiteral("Invalid datasets"),
                              QStringLiteral("Close and reopen the export dialog to get an updated dataset list.\n")
                                  + QStringLiteral("\nThe following file(s) is/are invalid and will be skipped.\n\n")
                                  + skipped,
                              MessageButton::Ok);
    if (valid.isEmpty())
        return;

    // The export itself refuses a file that an open dataset reads.
    doExport(valid, fileEdit->text(), types, formatCombo->currentIndex(), orientationEdit->text(),
             timesteps->checkedId(), listEdit->text(), customGeometry->isChecked(), geometry[0]->value(), geometry[1]->value(), geometry[2]->value(),
             visibleRegion->isChecked(), trilinear->isChecked(), compressCheck->isChecked(), this);
}

// For callers that have no dialog at hand: the current one, visible or hidden, takes the feedback,
// and with none the export runs without it.
bool ExportDatasetWidget::doExport(const QList<ImageWidget*>& windows, const QString& file,
                                   const QList<QString>& datatypes, int format, const QString& tabOFile,
                                   int timestepMode, const QString& timestepList, bool customGeometry,
                                   int geometryX, int geometryY, int geometryZ, bool visibleRegion, bool trilinear,
                                   bool compress)
{
    return doExport(windows, file, datatypes, format, tabOFile, timestepMode, timestepList, customGeometry,
                    geometryX, geometryY, geometryZ, visibleRegion, trilinear, compress, instance);
}

bool ExportDatasetWidget::doExport(const QList<ImageWidget*>& windows, const QString& file,
                                   const QList<QString>& datatypes, int format, const QString& tabOFile,
                                   int timestepMode, const QString& timestepList, bool customGeometry,
                                   int geometryX, int geometryY, int geometryZ, bool visibleRegion, bool trilinear,
                                   bool compress, ExportDatasetWidget* dialogGiven)
{
    // Input that the dialog cannot produce is refused without a message; the refusals for a file,
    // a folder or a geometry that the user chose come with one.
    if (windows.isEmpty() || windows.contains(nullptr) || format < 0 || format > 4)
        return false;
    for (ImageWidget* window : windows) {
        if (!window->getImageHandler() || !window->getImageHandler()->getDataset())
            return false;
    }
    // A message box or the export itself may let events run in which the dialog is closed and
    // deleted. The guarded pointer is then null, so it is tested anew before each use.
    QPointer<ExportDatasetWidget> dialog(dialogGiven);
    const QString error = QStringLiteral("Error");

    if (file.isEmpty()) {
        KVMessagebox::critical(error, QStringLiteral("Filename is empty. Please set a filename."), MessageButton::Ok);
        return false;
    }
    if (!folderWritable(QFileInfo(file).absolutePath())) {
        KVMessagebox::warning(QStringLiteral("Permission denied"),
                              QStringLiteral("You are not permitted to create files in the chosen directory.\n"
                                             "Please choose another directory."),
                              MessageButton::Ok);
        return false;
    }
    // Formats 1, 2 and 4 pass with several windows; 4 has a further condition below.
    if (windows.size() > 1 && (format == 0 || format == 3)) {
        KVMessagebox::critical(
            error, QStringLiteral("Exporting multiple datasets is only possible with the vtk data format."),
            MessageButton::Ok);
        return false;
    }
    if (format == 4) {
        // The writer names each array after its type key and cannot write one name twice.
        QSet<QString> arrays;
        for (ImageWidget* window : windows)
            arrays.insert(Dream3dLayout::cellArrayName(window->getDatatype()));
        if (arrays.size() < windows.size()) {
            KVMessagebox::critical(error,
                                   QStringLiteral("Exporting multiple datasets to Dream3D is only possible if all "
                                                  "datasets have different data types."),
                                   MessageButton::Ok);
            return false;
        }
    }
    if (customGeometry) {
        if (geometryX < 1 || geometryY < 1 || geometryZ < 1) {
            KVMessagebox::critical(error, QStringLiteral("The custom geometry needs at least one cell along each axis."),
                                   MessageButton::Ok);
            return false;
        }
        // Two factors always fit, as their product stays below 2^62. With 3,000,000 cells along
        // each axis it is 9e12 after the second and 2.7e19 after the third, more than the 9.2e18 a
        // qint64 holds, so the overflow is reported and the size refused.
        qint64 cells = 0;
        // Each factor is below 2^31, but three of them may pass 2^63.
        if (__builtin_mul_overflow(qint64(geometryX), qint64(geometryY), &cells) ||
            __builtin_mul_overflow(cells, qint64(geometryZ), &cells) || cells > maxCustomCells) {
            KVMessagebox::critical(error, QStringLiteral("The custom geometry has too many cells to be exported."),
                                   MessageButton::Ok);
            return false;
        }
    }

    ImageHandler* lead = windows.first()->getImageHandler();
    QList<int> steps;
    if (timestepMode == 2) {
        bool ok = false;
        // Steps count from 0, so the number of steps is the last one plus 1.
        steps = StepList::parse(timestepList, lead->getMaxTimestep() + 1, &ok);
        if (!ok) {
            // A list that does not read brings no message box; the red text in the dialog is the
            // only sign, and without a dialog only the result tells.
            if (dialog)
                dialog->failure(true);
            return false;
        }
    } else if (timestepMode == 1) {
        // With a last step of 4 the list becomes 0 to 4, five steps. They are taken from the first
        // window, so the others must end at the same step.
        const int last = lead->getMaxTimestep();
        for (int i = 1; i < windows.size(); ++i) {
            if (windows.at(i)->getImageHandler()->getMaxTimestep() != last) {
                KVMessagebox::critical(error,
                                       QStringLiteral("Exporting multiple datasets with all timesteps is only possible "
                                                      "if all datasets have the same amount of timesteps."),
                                       MessageButton::Ok);
                return false;
            }
        }
        for (int s = 0; s <= last; ++s)
            steps.append(s);
    } else {
        // -1 stands for the step currently shown, so the recorded line can say cur instead of a
        // number.
        steps.append(-1);
    }

    const QRect region = visibleRegion ? lead->getRegion(false) : QRect();
    for (int i = 1; i < windows.size(); ++i) {
        ImageHandler* other = windows.at(i)->getImageHandler();
        // For the visible region only the regions must agree; for the complete dataset the cell
        // count and the scale must be equal along all three axes. Each window is compared with the
        // first one, which is enough for all to agree.
        bool same = true;
        if (visibleRegion) {
            same = other->getRegion(false) == region;
        } else {
            for (int axis = 0; axis < 3; ++axis)
                same = same && other->getDimensions()[axis] == lead->getDimensions()[axis]
                    && other->getScales()[axis] == lead->getScales()[axis];
        }
        if (!same) {
            KVMessagebox::critical(
                error,
                QStringLiteral("Exporting multiple datasets is only possible if all datasets have the same dimensions."),
                MessageButton::Ok);
            return false;
        }
    }

    QList<ImageHandler*> handlers;
    for (ImageWidget* window : windows)
        handlers.append(window->getImageHandler());
    // Three zeros say that no custom geometry is wanted. They cannot be mistaken for one, since
    // the check above asks for at least 1 along each axis.
    const int target[3] = {customGeometry ? geometryX : 0, customGeometry ? geometryY : 0,
                           customGeometry ? geometryZ : 0};
    // The last check before anything is recorded or written; it gets the same handlers, steps,
    // size and region as the export below.
    if (!ImageExportSource::exportTargetsFree(handlers, file, QStringList(datatypes), format, steps, target, region,
                                              compress))
        return false;

    // Only a line that passed every check is recorded, so that a replay does the same.
    if (ScriptEditorWidget::logEnabled())
        ScriptEditorWidget::logScript(exportLine(windows, file, datatypes, format, timestepMode, timestepList,
                                                 customGeometry, geometryX, geometryY, geometryZ, visibleRegion,
                                                 trilinear, compress));

    // Takes back the red of an earlier failed list, then locks the button so that a second click
    // cannot start another export while this one runs. failure() does not touch the button here,
    // as it enables it only on failure.
    if (dialog) {
        dialog->failure(false);
        dialog->exportPush->setEnabled(false);
        dialog->repaint();
    }
    // 0 for formats without the choice, 1 for point data, 2 for cell data. Without a dialog VTK
    // files get point data; with format 4 the value is 0 whatever the buttons say.
    const int dataKind = format == 1 || format == 2 ? (dialog && !dialog->pointData->isChecked() ? 2 : 1) : 0;
    bool written = false;
    try {
        written = ImageExportSource::exportDataset(handlers, file, QStringList(datatypes), format, dataKind, tabOFile,
                                                   steps, target, region, trilinear, compress, dialog.data(),
                                                   dialog ? dialog->exportPush : nullptr);
    } catch (const std::bad_alloc& e) {
        // The exception ends here, so the dialog is set right below and the caller gets false, as
        // written was not yet assigned.
        MemoryShortage::caught(e);
        // The writer puts a file in place only once it is whole: the ones it was to replace stay.
        KVMessagebox::outOfMemory(
            QStringLiteral("The export ran out of memory and was stopped; the files written before are kept."));
    }
    // Runs after success and failure alike, so that the button comes back in either case, if the
    // dialog still exists.
    if (dialog) {
        dialog->exportPush->setEnabled(true);
        dialog->exportPush->setText(QStringLiteral("Export (again)"));
        dialog->repaint();
    }
    return written;
}
