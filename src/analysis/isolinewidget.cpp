/*
 * Builds the window in which isoline values, colours, width, transparency and source dataset are
 * edited for the image windows of the current group, and writes contour files. The rows and fields
 * hold the edits, while memory holds what an image window had before it was first touched. draw()
 * alone writes isoline settings to the image windows: the edits when apply is set, otherwise the
 * remembered state. Closing also runs draw(), so OK sets apply and closes, and a plain close
 * undoes a preview. Remembered datasets stay reserved until forget() releases them. saveContour()
 * needs no open window and also serves the script command.
 */
#include "isolinewidget.h"

#include "contourfile.h"
#include "customqdoublespinbox.h"
#include "dataset.h"
#include "filewriter.h"
#include "globals.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "memoryshortage.h"
#include "messagebox.h"
#include "qpushbuttonwithid.h"
#include "scripteditorwidget.h"
#include "scriptinterpreter.h"
#include "toolhooks.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <memory>
#include <new>

IsolineWidget* IsolineWidget::instance = nullptr;
IsolineWidget::ColorChooser IsolineWidget::colorChooser;
IsolineWidget::SaveNameChooser IsolineWidget::saveNameChooser;

namespace {

const int buttonSide = 22;

// The choosers hold plain text, so a window is looked up among those that exist now, and the first
// match wins. Null means that none bears the name any more, and callers must test for it.
ImageWidget* findByName(const QList<ImageWidget*>& windows, const QString& name)
{
    for (ImageWidget* window : windows) {
        if (window->getWindowName(false) == name)
            return window;
    }
    return nullptr;
}

// Looking the name up afresh turns a dataset closed in the meantime into null, where a pointer
// stored with the chooser item would dangle.
Dataset* findDatasetByName(const QString& name)
{
    for (Dataset* dataset : Dataset::getAllDatasets()) {
        if (dataset->getName(false) == name)
            return dataset;
    }
    return nullptr;
}

// A not-a-number value sorts last instead of breaking the sort.
bool lessValue(float a, float b)
{
    // Two not-a-number values count as equal and a number comes before either, which gives
    // std::stable_sort the consistent order it requires.
    if (std::isnan(a) || std::isnan(b))
        return !std::isnan(a) && std::isnan(b);
    return a < b;
}

// Pads to six digits for style sheets and script lines, so 255 becomes 0000ff. The colour must
// carry no alpha bits, or more than six digits come out.
QString hexColor(int color)
{
    return QStringLiteral("%1").arg(color, 6, 16, QLatin1Char('0'));
}

// With more than one window every window writes its own files, told apart before the
// extension.
QString windowName(const QString& pattern, int windowId)
{
    // The arg() runs on the inserted piece alone, so a timestep placeholder in the pattern
    // survives: "iso_%1.txt" with window 3 becomes "iso_%1_w3.txt". Without a dot the suffix goes
    // to the end.
    const int dot = pattern.lastIndexOf(QLatin1Char('.'));
    return QString(pattern).insert(dot < 0 ? pattern.size() : dot, QStringLiteral("_w%1").arg(windowId));
}

// Takes three arguments, which must all be present: all timesteps, complete dataset (the opposite
// of region) and file name. The null list makes each window export the isolines it holds itself,
// so edits in an open dialog that were not previewed are left out.
bool exportIsolines(const QList<QVariant>& values)
{
    return IsolineWidget::saveContour(values.at(0).toBool(), !values.at(1).toBool(), values.at(2).toString(),
                                      nullptr);
}

// Needs a later unreserveAll() on the same list, or the datasets stay held. checkContains() and
// forget() form that pair.
void reserveAll(const QList<Dataset*>& datasets)
{
    for (Dataset* dataset : datasets)
        dataset->reserve();
}

void unreserveAll(const QList<Dataset*>& datasets)
{
    for (Dataset* dataset : datasets)
        dataset->unreserve();
}

} // namespace

void installIsolineTools()
{
    ToolHooks::install(ToolHooks::action(55), [] { IsolineWidget::getInstance(); });
    ScriptInterpreter::installHandler(QStringLiteral("isoline"), QStringLiteral("export"), exportIsolines);
}

// At most one window is open at a time. An open one is raised as it stands, so image windows and
// datasets that appeared since are not added to its choosers, although draw() asks for the targets
// anew.
IsolineWidget* IsolineWidget::getInstance()
{
    if (instance) {
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    instance = new IsolineWidget();
    return instance;
}

QList<ImageWidget*> IsolineWidget::targets()
{
    // Never builds a main window: this may run while the program shuts down.
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(true, false, false) : QList<ImageWidget*>();
}

IsolineWidget::IsolineWidget()
{
    setAttribute(Qt::WA_DeleteOnClose);
    const QList<ImageWidget*> windows = targets();
    const QList<Dataset*> all = Dataset::getAllDatasets();
    nextRowId = 0;

    // The layout with the two buttons stays the last item of rowBox. addPressed() inserts at the
    // row count and so lands just above it.
    rowBox = new QVBoxLayout();
    auto* foot = new QHBoxLayout();
    auto* normalize = new QPushButton(QStringLiteral("Normalize"));
    auto* add = new QPushButton(QIcon(g_add_19_icon), QString());
    add->setFixedSize(buttonSide, buttonSide);
    add->setObjectName(QStringLiteral("add"));
    foot->addWidget(normalize);
    foot->addWidget(add);
    foot->addStretch();
    rowBox->addLayout(foot);
    connect(normalize, &QPushButton::released, this, &IsolineWidget::normalizePressed);
    connect(add, &QPushButton::released, this, &IsolineWidget::addPressed);

    preserveBox = new QCheckBox();
    transparencyBox = new QSpinBox();
    widthField = new CustomQDoubleSpinBox(0);
    windowChooser = new QComboBox();
    datasetChooser = new QComboBox();
    // Names for finding the fields, as a user finds them by their labels.
    preserveBox->setObjectName(QStringLiteral("preserve"));
    transparencyBox->setObjectName(QStringLiteral("transparency"));
    widthField->setObjectName(QStringLiteral("width"));
    windowChooser->setObjectName(QStringLiteral("windows"));
    datasetChooser->setObjectName(QStringLiteral("datasets"));

    double width = 3;
    bool preserve = false;
    int transparency = 15;
    int datasetIndex = 0;
    // The first window of the group supplies the starting values for the whole dialog; without one
    // the defaults above stand.
    if (!windows.isEmpty()) {
        ImageHandler* h = windows.first()->getImageHandler();
        preserve = h->getIsolineHide();
        transparency = h->getIsolineAlpha();
        width = std::trunc(h->getIsolineWidth());
        const int source = h->getIsolineDataset();
        // Item 0 of the chooser is the window contents, so dataset k is item k + 1. A source that
        // is not in the list gives -1 from indexOf() and thus falls back to item 0.
        if (source >= 0)
            datasetIndex = 1 + all.indexOf(h->getDatasets().value(source));
    }

    datasetChooser->addItem(QStringLiteral("window contents"));
    for (Dataset* dataset : all)
        datasetChooser->addItem(dataset->getName(false));
    for (ImageWidget* window : windows) {
        windowChooser->addItem(window->getWindowName(false));
        // Queued: the window is in the middle of its destruction when it says so.
        connect(window, &ImageWidget::removed, this, &IsolineWidget::closeWidgetSlot, Qt::QueuedConnection);
    }

    // The order matters. relationSlot(0) stores whatever the dataset chooser shows as the choice
    // of the first window, so the chooser must show that window's source beforehand. The signal is
    // connected last, so that filling the chooser above does not run the slot on a half-built
    // window.
    datasetChooser->setCurrentIndex(datasetIndex);
    relationIndex = 0;
    relationSlot(0);
    connect(windowChooser, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &IsolineWidget::relationSlot);

    // The range comes before the value, because a spin box clips a value to the range it has at
    // that moment.
    widthField->setRange(1, 20);
    widthField->setValue(width);
    transparencyBox->setRange(0, 100);
    transparencyBox->setValue(transparency);
    preserveBox->setChecked(preserve);

    // nextValue carries the number into addPressed(), which takes no argument. After the loop it
    // keeps the last isoline, so a row added by the user starts with that value, or with 0.5 if
    // there were no isolines.
    const QList<float> first = windows.isEmpty() ? QList<float>() : windows.first()->getImageHandler()->getIsolines();
    if (first.isEmpty()) {
        nextValue = 0.5f;
        addPressed();
    } else {
        for (const float value : first) {
            nextValue = value;
            addPressed();
        }
    }

    auto* central = new QWidget();
    auto* grid = new QGridLayout(central);
    const auto label = [](const QString& text) {
        auto* l = new QLabel(text);
        l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        return l;
    };
    grid->addWidget(label(QStringLiteral("Isoline values/colors")), 0, 0);
    grid->addLayout(rowBox, 0, 1, 1, 3);
    grid->addWidget(new QLabel(), 1, 0);
    grid->addWidget(label(QStringLiteral("Window/dataset relation")), 2, 0);
    grid->addWidget(windowChooser, 2, 1);
    auto* uses = new QLabel(QStringLiteral("uses"));
    uses->setAlignment(Qt::AlignCenter);
    grid->addWidget(uses, 2, 2);
    grid->addWidget(datasetChooser, 2, 3);
    grid->addWidget(new QLabel(), 3, 0);
    grid->addWidget(label(QStringLiteral("Line width")), 4, 0);
    grid->addWidget(widthField, 4, 1, 1, 3);
    grid->addWidget(label(QStringLiteral("Preserve timesteps")), 5, 0);
    grid->addWidget(preserveBox, 5, 1, 1, 3);
    grid->addWidget(label(QStringLiteral("Background transparency %")), 6, 0);
    grid->addWidget(transparencyBox, 6, 1, 1, 3);
    grid->addWidget(new QLabel(), 7, 0);
    auto* buttons = new QHBoxLayout();
    auto* ok = new QPushButton(QIcon(g_ok_16_icon), QStringLiteral("OK"));
    auto* preview = new QPushButton(QIcon(g_preview_16_icon), QStringLiteral("Preview"));
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"));
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(preview);
    buttons->addWidget(closeButton);
    grid->addLayout(buttons, 8, 0, 1, 4);
    grid->setColumnStretch(3, 1);
    connect(ok, &QPushButton::released, this, &IsolineWidget::okPressed);
    connect(preview, &QPushButton::released, this, &IsolineWidget::previewPressed);
    connect(closeButton, &QPushButton::released, this, &IsolineWidget::close);
    setCentralWidget(central);

    QMenu* save = menuBar()->addMenu(QStringLiteral("&Save Isolines"));
    save->addAction(QStringLiteral("Current timestep, current region"), this, &IsolineWidget::saveOneRegionPressed);
    save->addAction(QStringLiteral("Current timestep, complete dataset"), this, &IsolineWidget::saveOnePressed);
    save->addAction(QStringLiteral("All timesteps, current region"), this, &IsolineWidget::saveAllRegionPressed);
    save->addAction(QStringLiteral("All timesteps, complete dataset"), this, &IsolineWidget::saveAllPressed);

    setWindowTitle(QStringLiteral("Edit values for isoline contours"));
    show();
}

IsolineWidget::~IsolineWidget()
{
    // keys() returns a copy, so forget() can erase from memory during the loop. This releases the
    // dataset reservations still held.
    for (const int id : memory.keys())
        forget(id);
    // A newer window may already be registered here, since closeEvent() clears the pointer before
    // this object is deleted.
    if (instance == this)
        instance = nullptr;
}

QList<float> IsolineWidget::getLines()
{
    QList<float> values;
    for (const Row& row : qAsConst(rows))
        values.append(float(row.value->value()));
    return values;
}

// A flat list with two entries per row: row i has its colours at 2 * i and 2 * i + 1. draw() and
// addPressed() index colour lists by the same rule.
QList<int> IsolineWidget::rowColors() const
{
    QList<int> colors;
    for (const Row& row : rows)
        colors << row.color1 << row.color2;
    return colors;
}

// Finds the record only if it belongs to this very window: the QPointer turns null when its window
// dies, so a stale record under the same ID does not match. The result points into memory and must
// not be kept across a call that adds or forgets records.
IsolineWidget::Remembered* IsolineWidget::remembered(ImageWidget* window)
{
    const auto found = memory.find(window->getID());
    if (found == memory.end() || found.value().window != window)
        return nullptr;
    return &found.value();
}

// Takes the snapshot that draw() later gives back. It must run before anything is written to the
// window, and further calls leave the first snapshot alone, so repeated previews do not overwrite
// the original state.
void IsolineWidget::checkContains(ImageWidget* window)
{
    if (remembered(window) || !window->getImageHandler())
        return;
    // A record left under this ID by another window is released first; overwriting it would lose
    // its reservations.
    forget(window->getID());
    ImageHandler* h = window->getImageHandler();
    Remembered record;
    record.window = window;
    record.windowId = window->getID();
    record.values = h->getIsolines();
    record.colors = h->getIsolineColors();
    record.allSteps = h->getIsolineHide();
    record.transparency = h->getIsolineAlpha();
    record.width = h->getIsolineWidth();
    record.datasets = h->getDatasets();
    record.sourceIndex = h->getIsolineDataset();
    reserveAll(record.datasets);
    memory.insert(record.windowId, record);
    // Works on the stored copy, not on the local record. The choice starts as the window's present
    // source, so a window the user never selects keeps it when the edits are applied.
    setChosen(&memory[record.windowId],
              record.sourceIndex < 0 ? nullptr : record.datasets.value(record.sourceIndex));
    // Nothing is given back to a window that is gone.
    const int id = record.windowId;
    connect(window, &ImageWidget::removed, this, [this, id] { forget(id); });
}

// The chosen dataset has a reservation of its own, besides the one from the window's dataset list.
// The new one is reserved before the old one is released, so choosing the same dataset again never
// drops that hold in between. Null stands for the window contents.
void IsolineWidget::setChosen(Remembered* record, Dataset* dataset)
{
    if (dataset)
        dataset->reserve();
    if (record->chosen)
        record->chosen->unreserve();
    record->chosen = dataset;
}

// Does nothing for an unknown ID, so repeated calls do no harm.
void IsolineWidget::forget(int windowId)
{
    const auto found = memory.find(windowId);
    if (found == memory.end())
        return;
    // Copied out because erase() invalidates the iterator, while the datasets still have to be
    // released afterwards.
    Remembered record = found.value();
    memory.erase(found);
    if (record.chosen)
        record.chosen->unreserve();
    unreserveAll(record.datasets);
}

// Rows are addressed by ID because positions shift: with rows 0, 1 and 2, removing row 1 moves ID
// 2 to position 1. IDs are not reused within a window, so a late signal from a removed row finds
// -1.
int IsolineWidget::rowIndex(int id) const
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).id == id)
            return i;
    }
    return -1;
}

void IsolineWidget::showColor(QPushButtonWithId* button, int color)
{
    button->setStyleSheet(QStringLiteral("background-color: #%1;").arg(hexColor(color)));
}

// Appends a row that starts with nextValue and one colour for both buttons. The colour comes from
// the first window's list at 2 * n if it reaches that far, else from the row above, else it is 0.
void IsolineWidget::addPressed()
{
    const int n = rows.size();
    int color = n == 0 ? 0 : rows.last().color1;
    const QList<ImageWidget*> windows = targets();
    if (!windows.isEmpty()) {
        const QList<int> firstColors = windows.first()->getImageHandler()->getIsolineColors();
        if (2 * n < firstColors.size())
            color = firstColors.at(2 * n);
    }

    Row row;
    row.id = nextRowId++;
    row.box = new QWidget();
    row.box->setObjectName(QStringLiteral("row"));
    auto* layout = new QHBoxLayout(row.box);
    layout->setContentsMargins(0, 0, 0, 0);
    row.value = new CustomQDoubleSpinBox(row.id);
    // Set before the value, since the default range of a spin box would clip large and negative
    // isolines.
    row.value->setRange(-double(FLT_MAX), double(FLT_MAX));
    row.value->setValue(double(nextValue));
    row.button1 = new QPushButtonWithId(row.id);
    row.button2 = new QPushButtonWithId(row.id);
    auto* remove = new QPushButtonWithId(row.id);
    for (QPushButtonWithId* button : {row.button1, row.button2, remove})
        button->setFixedSize(buttonSide, buttonSide);
    remove->setIcon(QIcon(g_delete_19_icon));
    row.value->setObjectName(QStringLiteral("value"));
    row.button1->setObjectName(QStringLiteral("color1"));
    row.button2->setObjectName(QStringLiteral("color2"));
    remove->setObjectName(QStringLiteral("remove"));
    row.color1 = color;
    row.color2 = color;
    showColor(row.button1, color);
    showColor(row.button2, color);
    layout->addWidget(row.value);
    layout->addWidget(row.button1);
    layout->addWidget(row.button2);
    layout->addWidget(remove);
    connect(row.button1, &QPushButtonWithId::clicked, this, &IsolineWidget::color1Clicked);
    connect(row.button2, &QPushButtonWithId::clicked, this, &IsolineWidget::color2Clicked);
    connect(remove, &QPushButtonWithId::clicked, this, &IsolineWidget::rmPressed);
    // Position n lies behind the existing rows and before the button line. rows and the top items
    // of rowBox must keep the same order, because equal values are resolved by row order in
    // draw().
    rowBox->insertWidget(n, row.box);
    rows.append(row);
    apply = false;
}

void IsolineWidget::rmPressed(int id)
{
    const int index = rowIndex(id);
    if (index < 0)
        return;
    const Row row = rows.takeAt(index);
    rowBox->removeWidget(row.box);
    row.box->hide();
    row.box->setParent(nullptr);
    // Later: the remove button that was pressed lives in this row.
    row.box->deleteLater();
}

// Both colour buttons end here. An invalid colour means the dialog was cancelled, and the row
// stays as it is.
void IsolineWidget::setColor(int id, bool first)
{
    const int index = rowIndex(id);
    if (index < 0)
        return;
    Row& row = rows[index];
    const QColor start = QColor(QRgb(first ? row.color1 : row.color2));
    const QColor chosen =
        colorChooser ? colorChooser(start) : QColorDialog::getColor(start, nullptr, QString(), QColorDialog::ColorDialogOptions());
    if (!chosen.isValid())
        return;
    // The dialog was modal: the row may be gone.
    const int now = rowIndex(id);
    if (now < 0)
        return;
    Row& target = rows[now];
    // Drops the alpha byte, so the stored colour stays within six hexadecimal digits as hexColor()
    // expects.
    const int color = int(chosen.rgb() & 0xffffff);
    if (first) {
        target.color1 = color;
        showColor(target.button1, color);
    } else {
        target.color2 = color;
        showColor(target.button2, color);
    }
}

void IsolineWidget::color1Clicked(int id)
{
    setColor(id, true);
}

void IsolineWidget::color2Clicked(int id)
{
    setColor(id, false);
}

// Spreads the rows evenly inside the range and leaves out both ends: a range of 10 to 50 with
// three rows gives 20, 30 and 40. Without any image window the range is 0 to 1. Only the fields
// change; the image windows follow on Preview or OK.
void IsolineWidget::normalizePressed()
{
    float min = 0, max = 1;
    const QList<ImageWidget*> windows = targets();
    // The range the window shows, whatever ends the user fixed, whether or not it has painted: the one the
    // isoline norm line divides. Memory that runs short is said there, and nothing changes.
    if (!windows.isEmpty() && !windows.first()->getImageHandler()->shownRange(&min, &max))
        return;
    const int n = rows.size();
    for (int i = 0; i < n; ++i)
        rows[i].value->setValue(double((max - min) / float(n + 1) * float(i + 1) + min));
}

// Stores the dataset choice for the window shown until now, then shows the choice of the window at
// index. Called with the current relationIndex it merely commits what the chooser shows, which is
// how draw() and okPressed() use it.
void IsolineWidget::relationSlot(int index)
{
    const QList<ImageWidget*> windows = targets();
    // relationIndex still names the former window here, although the combo box has already moved
    // on. It is updated at the very end for that reason.
    ImageWidget* before = findByName(windows, windowChooser->itemText(relationIndex));
    ImageWidget* at = findByName(windows, windowChooser->itemText(index));
    if (before) {
        checkContains(before);
        if (Remembered* record = remembered(before)) {
            if (datasetChooser->currentIndex() == 0) {
                setChosen(record, nullptr);
            } else if (datasetChooser->currentIndex() > 0) {
                // A dataset closed since the window was built keeps the former choice.
                if (Dataset* dataset = findDatasetByName(datasetChooser->currentText()))
                    setChosen(record, dataset);
            }
        }
    }
    if (at) {
        checkContains(at);
        if (Remembered* record = remembered(at)) {
            // No item for a dataset opened later: nothing is shown, and nothing is taken over
            // from the chooser for this window.
            datasetChooser->setCurrentIndex(record->chosen ? datasetChooser->findText(record->chosen->getName(false),
                                                                                      Qt::MatchExactly | Qt::MatchCaseSensitive)
                                                           : 0);
        }
    }
    relationIndex = index;
}

// Writes to every target window, including ones opened after the dialog. Without apply the
// dialog's fields are ignored and the snapshot goes back.
void IsolineWidget::draw()
{
    const QList<float> dialogValues = getLines();
    const QList<int> dialogColors = rowColors();
    const bool dialogPreserve = preserveBox->isChecked();
    const int dialogTransparency = transparencyBox->value();
    const double dialogWidth = widthField->value();
    // A dataset choice is otherwise stored only when another window is selected, so the last one
    // made would be missed.
    relationSlot(relationIndex);

    for (ImageWidget* window : targets()) {
        // Takes the snapshot of a window not seen before, ahead of the setters below.
        checkContains(window);
        Remembered* record = remembered(window);
        ImageHandler* h = window->getImageHandler();
        if (!record || !h)
            continue;

        QList<float> values;
        QList<int> colors;
        // Rows 5, 2, 5 give the order 1, 0, 2 and the values 2, 5, 5. The last 5 finds row 0 as
        // its owner, so both fives carry the colours of row 0.
        if (apply) {
            // Sorted values; equal values take the colours of the upper row.
            QList<int> order;
            for (int i = 0; i < dialogValues.size(); ++i)
                order.append(i);
            std::stable_sort(order.begin(), order.end(),
                             [&dialogValues](int a, int b) { return lessValue(dialogValues.at(a), dialogValues.at(b)); });
            for (const int i : order) {
                const float value = dialogValues.at(i);
                int owner = i;
                for (int j = 0; j < i; ++j) {
                    if (dialogValues.at(j) == value) {
                        owner = j;
                        break;
                    }
                }
                values.append(value);
                colors << dialogColors.value(2 * owner) << dialogColors.value(2 * owner + 1);
            }
        } else {
            // Given back exactly as the window held them.
            values = record->values;
            colors = record->colors;
        }
        h->setIsolineColors(colors);
        h->setIsolineHide(apply ? dialogPreserve : record->allSteps);
        h->setIsolineAlpha(apply ? dialogTransparency : record->transparency);
        h->setIsolineWidth(apply ? dialogWidth : record->width);

        // Starts from the remembered list rather than the window's present one, so a dataset
        // appended by an earlier preview does not pile up and is gone again when the snapshot is
        // restored.
        QList<Dataset*> datasets = record->datasets;
        int source = record->sourceIndex;
        if (apply) {
            if (!record->chosen) {
                source = -1;
            } else {
                // The source is an index into this list. A chosen dataset that is missing is
                // appended while there is room: with two datasets in the list it becomes index 2.
                source = datasets.indexOf(record->chosen);
                if (source < 0) {
                    if (datasets.size() < ImageHandler::maxOperands) {
                        source = datasets.size();
                        datasets.append(record->chosen);
                    } else {
                        // The formula takes no further dataset: the window keeps its source.
                        source = record->sourceIndex;
                    }
                }
            }
        }
        h->setDatasets(datasets, false);
        h->setIsolineDataset(source);
        // Pads the timestep offsets with 0 so that an appended dataset has one too.
        QList<int> offsets = h->getTimestepMod();
        while (offsets.size() < datasets.size())
            offsets.append(0);
        h->setTimestepMod(offsets);

        h->setIsolines(values);
        h->repaintIsolines();
        window->resizeImageSlot();
    }
}

// apply is set for this one call only. Left on, a later plain close would keep the preview instead
// of undoing it.
void IsolineWidget::previewPressed()
{
    apply = true;
    draw();
    apply = false;
}

// Records the settings as script commands if logging is on, then closes. The edits themselves are
// written by the draw() in closeEvent(), not here.
void IsolineWidget::okPressed()
{
    if (ScriptEditorWidget::logEnabled()) {
        QString set = QStringLiteral("isoline set");
        for (const float value : getLines())
            set += QStringLiteral(" %1").arg(QString::number(double(value), 'g', 6));
        QString color = QStringLiteral("isoline color");
        for (const int c : rowColors())
            color += QStringLiteral(" 0x%1").arg(hexColor(c));
        ScriptEditorWidget::logScript(set);
        ScriptEditorWidget::logScript(color);
        ScriptEditorWidget::logScript(
            QStringLiteral("isoline width %1").arg(QString::number(widthField->value(), 'g', 6)));
        ScriptEditorWidget::logScript(QStringLiteral("isoline transparency %1").arg(transparencyBox->value()));
        ScriptEditorWidget::logScript(
            QStringLiteral("isoline timestep %1").arg(preserveBox->isChecked() ? "true" : "false"));
        // Commits the choice still showing in the chooser, so that the loop below sees it.
        relationSlot(relationIndex);
        for (auto it = memory.cbegin(); it != memory.cend(); ++it) {
            const Remembered& record = it.value();
            if (!record.window)
                continue;
            // A source line is written only where the choice differs from the one the window came
            // with. A line with just the window ID means the window contents; otherwise the
            // dataset ID follows.
            const Dataset* first = record.sourceIndex < 0 ? nullptr : record.datasets.value(record.sourceIndex);
            if (record.chosen == first)
                continue;
            QString line = QStringLiteral("isoline source %1").arg(record.windowId);
            if (record.chosen)
                line += QStringLiteral(" %1").arg(record.chosen->getDatasetId());
            ScriptEditorWidget::logScript(line);
        }
    }
    // Must be set before close(), whose draw() would otherwise restore the snapshots.
    apply = true;
    close();
}

// Runs after an image window has gone and keeps the dialog open while the group still has members.
// Without a main window it closes silently.
void IsolineWidget::closeWidgetSlot()
{
    MainWindow* main = MainWindow::existingInstance();
    if (main && !main->getGroupMembers(true, true, false).isEmpty())
        return;
    if (main)
        KVMessagebox::information(QStringLiteral("Edit values for isolines contours"),
                                  QStringLiteral("All parent dataset has been closed, i must leave now ;-)"));
    close();
}

// The single way out for OK, the Close button and the window frame; apply decides whether draw()
// keeps or reverts.
void IsolineWidget::closeEvent(QCloseEvent* event)
{
    draw();
    // Cleared now because deletion follows only later: a getInstance() in between must build a new
    // window and not raise this one.
    if (instance == this)
        instance = nullptr;
    event->accept();
}

void IsolineWidget::saveMenu(bool allTimesteps, bool region)
{
    QString shown = windowChooser->currentText();
    // Cuts a leading number in brackets from the suggested name, so "[12] heart" becomes "heart".
    shown.remove(QRegularExpression(QStringLiteral("^\\[\\d+\\] ")));
    const QString start = Globals::getLastPath() + QLatin1Char('/') + shown + QStringLiteral("_iso");
    const QString caption = QStringLiteral("Choose text file");
    const QString filter = QStringLiteral("Text files (*.txt)");
    const QString name = saveNameChooser ? saveNameChooser(this, caption, start, filter)
                                         : QFileDialog::getSaveFileName(this, caption, start, filter);
    // The values come from the fields, so edits are exported even if they were never previewed. A
    // cancelled dialog gives an empty name, for which saveContour() writes nothing.
    QList<float> values = getLines();
    saveContour(allTimesteps, region, name, &values);
}

void IsolineWidget::saveOneRegionPressed()
{
    saveMenu(false, true);
}

void IsolineWidget::saveOnePressed()
{
    saveMenu(false, false);
}

void IsolineWidget::saveAllRegionPressed()
{
    saveMenu(true, true);
}

void IsolineWidget::saveAllPressed()
{
    saveMenu(true, false);
}

bool IsolineWidget::saveContour(bool allTimesteps, bool region, QString fileName, QList<float>* values)
{
    if (instance)
        instance->setCursor(Qt::WaitCursor);
    const QList<ImageWidget*> windows = targets();
    bool ok = true;
    if (!fileName.isEmpty()) {
        Globals::setLastPath(QFileInfo(fileName).absolutePath());
        if (!fileName.endsWith(QLatin1String(".txt")))
            fileName += QLatin1String(".txt");
        // A star marks where the timestep number goes. Without one, an export of all timesteps
        // puts it before the extension: "iso.txt" becomes "iso_%1.txt". A single timestep without
        // a star keeps its name.
        if (fileName.contains(QLatin1Char('*'))) {
            fileName.replace(QLatin1Char('*'), QLatin1String("%1"));
        } else if (allTimesteps) {
            fileName.insert(fileName.lastIndexOf(QLatin1Char('.')), QLatin1String("_%1"));
        }

        for (ImageWidget* window : windows) {
            ImageHandler* h = window->getImageHandler();
            const int current = h->getTimestep();
            const int first = allTimesteps ? 0 : current;
            const int last = allTimesteps ? h->getMaxTimestep() : current;
            const int count = last - first + 1;
            // Enough digits for the number of files, so that names sort in order: 120 timesteps
            // give 3 digits, and the first file is iso_001.txt. The guard keeps log10 away from
            // zero.
            const int digits = count < 1 ? 1 : int(std::floor(std::log10(double(count)))) + 1;
            const QString pattern = windows.size() > 1 ? windowName(fileName, window->getID()) : fileName;
            const QString shownFile = QFileInfo(window->getCurrentFile()).fileName();
            const QList<float> own = values ? *values : h->getIsolines();
            FileWriter::Failure failure;
            bool outOfMemory = false;
            try {
                for (int step = first; ok && step <= last; ++step) {
                    h->setTimestep(step);
                    QString path = pattern;
                    // Steps count from 0 inside and from 1 in file names.
                    path.replace(QLatin1String("%1"),
                                 QStringLiteral("%1").arg(step + 1, digits, 10, QLatin1Char('0')));
                    ok = ContourFile::write(h, path, shownFile, own, region, &failure);
                }
            } catch (const std::bad_alloc& e) {
                MemoryShortage::caught(e);
                // A contour file is put in place only once whole: the one it was to replace stays.
                ok = false;
                outOfMemory = true;
            }
            // The loop moved the window's handler through the timesteps; this puts it back after
            // success and failure alike, and before a message appears.
            h->setTimestep(current);
            if (outOfMemory) {
                KVMessagebox::outOfMemory(QStringLiteral("The isoline export ran out of memory and was stopped; the "
                                                         "files written before are kept."));
                break;
            }
            if (!ok) {
                FileWriter::saveFailed(failure);
                break;
            }
        }
    }
    // Tested again, as the dialog may have closed while a message was shown.
    if (instance)
        instance->setCursor(Qt::ArrowCursor);
    return ok;
}
