/*
 * Runs a window that edits the formula settings of the image windows in the current group and
 * applies them on request. The constructor takes two snapshots of each window: remembered, which a
 * close draws, and edited, which collects changes while the user moves between windows. The
 * controls show one entry at a time, and test() checks them before they are stored, drawn or
 * copied. OK moves edited into remembered and then closes, so closeEvent does the drawing for both
 * OK and cancel. The lists windows, remembered, edited and rememberedNames run in parallel with
 * the entries of selection, whose extra last entry creates a new window.
 */
#include "operationsettingswidget.h"

#include "dataset.h"
#include "filewriter.h"
#include "formulacopy.h"
#include "globals.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "regularfile.h"
#include "qpushbuttonwithid.h"
#include "scriptrecorder.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStatusBar>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextCodec>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

OperationSettingsWidget* OperationSettingsWidget::instance = nullptr;
// Both counters are static, so the numbering of new windows goes on when this window is closed and
// opened again.
int OperationSettingsWidget::newWindowCounter = 1;
int OperationSettingsWidget::compareWindowCounter = 1;
// An empty chooser or opener means the Qt dialog or desktop service is used.
OperationSettingsWidget::FileNameChooser OperationSettingsWidget::openNameChooser;
OperationSettingsWidget::FileNameChooser OperationSettingsWidget::saveNameChooser;
std::function<bool(const QUrl&)> OperationSettingsWidget::urlOpener;

namespace {

// The first row is permanent and not counted in added, so one operand is taken off to keep the
// total at maxOperands.
const int maxAddedRows = ImageHandler::maxOperands - 1;

const QString invalidDatasetTitle = QStringLiteral("Invalid dataset");
const QString closedDatasetText =
    QStringLiteral("A selected dataset is invalid. Be sure to keep all utilized datasets open.");

void record(const QString& line)
{
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(line);
}

// Without a main window the list is empty, so callers treat that case like a group with no images.
QList<ImageWidget*> imageMembers()
{
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(true, true, false) : QList<ImageWidget*>();
}

QLabel* rightLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Breaks are removed, not replaced by blanks: "a\n+b" becomes "a+b".
QString withoutLineBreaks(QString text)
{
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

} // namespace

// With no image left, the old window is deleted directly instead of closed. closeEvent does not
// run then, so nothing is redrawn. Otherwise an open window is brought to the front, which keeps
// its unsaved edits, and a new one is built only when none exists.
OperationSettingsWidget* OperationSettingsWidget::getInstance()
{
    if (imageMembers().isEmpty()) {
        delete instance;
        instance = nullptr;
        return nullptr;
    }
    if (instance) {
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    return new OperationSettingsWidget();
}

OperationSettingsWidget::OperationSettingsWidget()
    : QMainWindow(nullptr)
{
    instance = this;
    // Closing also frees the object, so nobody else has to delete it after close().
    setAttribute(Qt::WA_DeleteOnClose);
    for (ImageWidget* window : imageMembers())
        windows.append(window);
    // Ids and names are filled in step, so the index of an entry in any dataset combo box is also
    // the index of its id in datasetIds.
    for (Dataset* dataset : Dataset::getAllDatasets()) {
        datasetIds.append(dataset->getDatasetId());
        datasetNames.append(dataset->getName(false));
    }

    auto* central = new QWidget;
    auto* grid = new QGridLayout(central);
    grid->setColumnStretch(1, 1);
    selection = new QComboBox;
    nameEdit = new QLineEdit;
    auto* rowsWidget = new QWidget;
    rowLayout = new QVBoxLayout(rowsWidget);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(rightLabel(QStringLiteral("Result window")), 0, 0);
    grid->addWidget(selection, 0, 1, 1, 2);
    grid->addWidget(rightLabel(QStringLiteral("Window name")), 1, 0);
    grid->addWidget(nameEdit, 1, 1, 1, 2);
    grid->addWidget(rightLabel(QStringLiteral("Utilized datasets")), 2, 0);
    grid->addWidget(rowsWidget, 2, 1, 1, 2);
    grid->addWidget(new QLabel, 3, 0, 1, 3);

    auto* border = new QWidget;
    border->setObjectName(QStringLiteral("borderWid"));
    border->setStyleSheet(QStringLiteral("QWidget#borderWid { border: 2px ridge gray}"));
    auto* borderLayout = new QVBoxLayout(border);
    borderLayout->setSpacing(1);
    borderLayout->setContentsMargins(1, 1, 1, 1);
    auto* formulaMenus = new QMenuBar;
    QMenu* file = formulaMenus->addMenu(QStringLiteral("&File"));
    connect(file->addAction(QStringLiteral("&Load")), &QAction::triggered, this, &OperationSettingsWidget::loadPressed);
    connect(file->addAction(QStringLiteral("&Save")), &QAction::triggered, this, &OperationSettingsWidget::savePressed);
    QMenu* help = formulaMenus->addMenu(QStringLiteral("&Help"));
    connect(help->addAction(QStringLiteral("Load &example command")), &QAction::triggered, this,
            &OperationSettingsWidget::examplePressed);
    connect(help->addAction(QStringLiteral("&Command reference")), &QAction::triggered, this,
            &OperationSettingsWidget::infoPressed);
    editor = new QTextEdit;
    editor->setAcceptRichText(false);
    editor->setLineWrapMode(QTextEdit::NoWrap);
    status = new QStatusBar;
    borderLayout->addWidget(formulaMenus);
    borderLayout->addWidget(editor);
    borderLayout->addWidget(status);
    grid->addWidget(border, 4, 0, 1, 3);
    grid->addWidget(new QLabel, 5, 0);

    auto* current = new QLabel(QStringLiteral("(current window)"));
    current->setAlignment(Qt::AlignCenter);
    auto* all = new QLabel(QStringLiteral("(all windows)"));
    all->setAlignment(Qt::AlignCenter);
    grid->addWidget(current, 6, 1);
    grid->addWidget(all, 6, 2);
    modeCur = new QComboBox;
    modeAll = new QComboBox;
    for (QComboBox* mode : {modeCur, modeAll})
        mode->addItems({QStringLiteral("Cell based"), QStringLiteral("Scale based")});
    grid->addWidget(rightLabel(QStringLiteral("Compare grid")), 7, 0);
    grid->addWidget(modeCur, 7, 1);
    grid->addWidget(modeAll, 7, 2);
    subpixelCur = new QCheckBox;
    subpixelAll = new QCheckBox;
    // The third state shows that the windows differ. subpixelAllChanged keeps the user from
    // choosing it by a click.
    subpixelAll->setTristate(true);
    grid->addWidget(rightLabel(QStringLiteral("Enable subpixel rendering")), 8, 0);
    grid->addWidget(subpixelCur, 8, 1);
    grid->addWidget(subpixelAll, 8, 2);
    grid->addWidget(new QLabel, 9, 0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QIcon(QStringLiteral(":/ok_16.png")), QStringLiteral("OK"));
    auto* preview = new QPushButton(QIcon(QStringLiteral(":/preview_16.png")), QStringLiteral("Preview"));
    auto* closeButton = new QPushButton(QIcon(QStringLiteral(":/critical_16.png")), QStringLiteral("Close"));
    ok->setObjectName(QStringLiteral("ok"));
    preview->setObjectName(QStringLiteral("preview"));
    closeButton->setObjectName(QStringLiteral("close"));
    buttons->addWidget(ok);
    buttons->addWidget(preview);
    buttons->addWidget(closeButton);
    grid->addLayout(buttons, 10, 0, 1, 3);
    connect(ok, &QPushButton::released, this, &OperationSettingsWidget::okPressed);
    connect(preview, &QPushButton::released, this, &OperationSettingsWidget::previewPressed);
    connect(closeButton, &QPushButton::released, this, &QWidget::close);
    setCentralWidget(central);

    // The permanent row must exist before showDatasets runs, because that method only rebuilds the
    // rows after it.
    rows.append(makeRow(true));
    rowLayout->addWidget(rows.first().widget);

    for (ImageWidget* window : qAsConst(windows)) {
        ImageHandler* handler = window->getImageHandler();
        State state;
        for (Dataset* dataset : handler->getDatasets())
            state.datasets.append(dataset->getDatasetId());
        state.modifiers = handler->getTimestepMod();
        // The modifiers are padded with 0 and then cut to one per dataset. With three datasets,
        // {5} becomes {5, 0, 0}, and a list of four loses its last value.
        while (state.modifiers.size() < state.datasets.size())
            state.modifiers.append(0);
        state.modifiers = state.modifiers.mid(0, state.datasets.size());
        state.formula = handler->getCommand();
        state.cellBased = handler->getOperationCell();
        state.subpixel = handler->getSubpixelRender();
        remembered.append(state);
        edited.append(state);
        rememberedNames.append(window->getWindowName(false));
        selection->addItem(window->getWindowName(false));
        connect(window, &ImageWidget::removed, this, &OperationSettingsWidget::closeWidgetSlot);
    }
    selection->addItem(QStringLiteral("Create new window"));
    // The controls are filled before their signals are connected, so this first fill does not run
    // the slots that save and switch windows.
    if (!windows.isEmpty()) {
        const State& first = edited.first();
        showDatasets(first.datasets, first.modifiers);
        editor->setPlainText(remembered.first().formula);
        modeCur->setCurrentIndex(first.cellBased ? 0 : 1);
        subpixelCur->setChecked(first.subpixel);
    }
    connect(selection, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OperationSettingsWidget::currentIndexChanged);
    connect(nameEdit, &QLineEdit::textEdited, this, &OperationSettingsWidget::nameChanged);
    connect(modeCur, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OperationSettingsWidget::modeCurChanged);
    connect(modeAll, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &OperationSettingsWidget::modeAllChanged);
    connect(subpixelCur, &QCheckBox::stateChanged, this, &OperationSettingsWidget::subpixelCurChanged);
    connect(subpixelAll, &QCheckBox::stateChanged, this, &OperationSettingsWidget::subpixelAllChanged);
    // Called by hand because the fill above sent no signals to them. They set the "all windows"
    // controls to match the snapshots.
    modeCurChanged(modeCur->currentIndex());
    subpixelCurChanged(subpixelCur->checkState());

    createMenu();
    // lastIndex names the window whose values the controls hold. It stays -1 until showFirstRow
    // has run, and a switch saves nothing until then.
    lastIndex = -1;
    if (test())
        showFirstRow(0);

    setWindowTitle(QStringLiteral("Operations for dataset modification"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    show();
}

// The comparison matters because closeEvent already clears instance while the deletion may come
// later. A newer window may be registered by then and must keep its place. The direct delete in
// getInstance skips closeEvent and relies on this reset.
OperationSettingsWidget::~OperationSettingsWidget()
{
    if (instance == this)
        instance = nullptr;
}

QLabel* OperationSettingsWidget::rowLabel(int row) const
{
    return row >= 0 && row < rows.size() ? rows.at(row).label : nullptr;
}

QComboBox* OperationSettingsWidget::rowDatasets(int row) const
{
    return row >= 0 && row < rows.size() ? rows.at(row).datasets : nullptr;
}

QSpinBox* OperationSettingsWidget::rowModifier(int row) const
{
    return row >= 0 && row < rows.size() ? rows.at(row).modifier : nullptr;
}

QPushButton* OperationSettingsWidget::rowButton(int row) const
{
    return row >= 0 && row < rows.size() ? rows.at(row).button : nullptr;
}

// A window deleted meanwhile gives a null entry rather than being left out, so positions still
// match the selection entries.
QList<ImageWidget*> OperationSettingsWidget::windowList() const
{
    QList<ImageWidget*> result;
    for (const QPointer<ImageWidget>& window : windows)
        result.append(window.data());
    return result;
}

// Builds one dataset row without adding it to rows or to the layout; the caller does both. The
// first row gets the add button and keeps id 0. The others take a fresh id from nextRowId, which
// is not reused, so a delete button still finds its row after earlier rows have gone.
OperationSettingsWidget::Row OperationSettingsWidget::makeRow(bool first)
{
    Row row;
    row.widget = new QWidget;
    auto* layout = new QHBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    row.label = new QLabel(QStringLiteral("\"a\""));
    row.datasets = new QComboBox;
    row.datasets->addItems(datasetNames);
    row.modifier = new QSpinBox;
    // Offsets may be negative, which the spin box's default range would not allow.
    row.modifier->setRange(INT_MIN, INT_MAX);
    if (first) {
        row.button = new QPushButton(QIcon(QStringLiteral(":/add_19.png")), QString());
        connect(row.button, &QPushButton::released, this, &OperationSettingsWidget::addPressed);
    } else {
        row.id = nextRowId++;
        auto* remove = new QPushButtonWithId(row.id);
        remove->setIcon(QIcon(QStringLiteral(":/delete_19.png")));
        connect(remove, &QPushButtonWithId::clicked, this, &OperationSettingsWidget::rmPressed);
        row.button = remove;
    }
    row.button->setFixedSize(22, 22);
    layout->addWidget(row.label);
    layout->addWidget(row.datasets, 1);
    layout->addWidget(row.modifier);
    layout->addWidget(row.button);
    return row;
}

// Names follow the position of a row, not its dataset. If the second of three rows is deleted, the
// third takes over the second name. The formula text is left as it is, so that name now refers to
// the other dataset.
void OperationSettingsWidget::relabel()
{
    for (int k = 0; k < rows.size(); ++k)
        rows[k].label->setText(QStringLiteral("\"%1\"").arg(ImageHandler::variableName(k)));
}

// Adds a row and preselects the dataset after the one in the reference row, stopping at the last.
// With four datasets, a reference showing index 2 gives 3, and one showing 3 gives 3 again.
// Without a reference row the second dataset is taken, or the only one. At the row limit nothing
// happens, which showDatasets detects by the unchanged row count.
void OperationSettingsWidget::addPressed()
{
    if (added >= maxAddedRows)
        return;
    Row row = makeRow(false);
    const int count = row.datasets->count();
    int preselect = count > 1 ? 1 : 0;
    if (referenceRow >= 0 && referenceRow < rows.size())
        preselect = std::min(rows.at(referenceRow).datasets->currentIndex() + 1, count - 1);
    row.datasets->setCurrentIndex(preselect);
    rows.append(row);
    referenceRow = int(rows.size()) - 1;
    ++added;
    relabel();
    rowLayout->addWidget(row.widget);
}

// Finds the row by its id, since its position may have changed since the button was made. The
// search starts at 1, so the first row cannot be removed, and an unknown id is ignored.
void OperationSettingsWidget::rmPressed(int id)
{
    for (int k = 1; k < rows.size(); ++k) {
        if (rows.at(k).id != id)
            continue;
        // The pressed button lives in the row: it goes once its signal has returned.
        QWidget* widget = rows.at(k).widget;
        widget->hide();
        rowLayout->removeWidget(widget);
        widget->deleteLater();
        const bool wasLast = k == rows.size() - 1;
        rows.removeAt(k);
        --added;
        relabel();
        // Deleting the last row drops the reference, so the next add starts again at the second
        // dataset. Deleting a row further up makes the last remaining row the reference.
        referenceRow = wasLast ? -1 : int(rows.size()) - 1;
        return;
    }
}

// Replaces all rows but the first, which showFirstRow fills. The old rows are hidden at once
// because deleteLater only frees them when control is back in the event loop. Resetting added and
// referenceRow makes addPressed count from the start again.
void OperationSettingsWidget::showDatasets(const QList<int>& datasets, const QList<int>& modifiers)
{
    while (rows.size() > 1) {
        QWidget* widget = rows.takeLast().widget;
        widget->hide();
        rowLayout->removeWidget(widget);
        widget->deleteLater();
    }
    added = 0;
    referenceRow = -1;
    for (int i = 1; i < datasets.size(); ++i) {
        const int before = int(rows.size());
        addPressed();
        // No row was added, so the limit is reached and the remaining datasets are not shown.
        if (rows.size() == before)
            break;
        Row& row = rows.last();
        // A dataset that was not in the list at opening gets a warning, and the row keeps the
        // preselection made by addPressed.
        const int position = datasetPosition(datasets.at(i));
        if (position < 0)
            KVMessagebox::warning(invalidDatasetTitle, closedDatasetText);
        else
            row.datasets->setCurrentIndex(position);
        row.modifier->setValue(modifiers.value(i));
    }
}

// Gives -1 for a dataset that was not open when this window was built.
int OperationSettingsWidget::datasetPosition(int id) const
{
    return int(datasetIds.indexOf(id));
}

// Looks the ids up among the datasets open now, not those at opening. Order and duplicates are
// kept, so {3, 3} gives the same pointer twice. Missing ids are dropped, which shifts the later
// entries, so callers must check complete before they pair the result with modifiers. An empty id
// list counts as complete.
QList<Dataset*> OperationSettingsWidget::resolve(const QList<int>& ids, bool* complete)
{
    const QList<Dataset*> open = Dataset::getAllDatasets();
    QList<Dataset*> result;
    *complete = true;
    for (int id : ids) {
        const auto found =
            std::find_if(open.cbegin(), open.cend(), [id](Dataset* dataset) { return dataset->getDatasetId() == id; });
        if (found == open.cend())
            *complete = false;
        else
            result.append(*found);
    }
    return result;
}

// Only compares the pointer with the current members and does not dereference it. Null, or no main
// window, counts as not open.
bool OperationSettingsWidget::isOpen(const ImageWidget* window)
{
    MainWindow* main = MainWindow::existingInstance();
    return window && main && main->getAllMembers().contains(const_cast<ImageWidget*>(window));
}

// Cuts at the first blank only, so blanks inside the name survive: an entry "x my view" gives "my
// view". An entry without a blank gives an empty name.
QString OperationSettingsWidget::nameOf(const QString& entry)
{
    const int blank = entry.indexOf(QLatin1Char(' '));
    return blank < 0 ? QString() : entry.mid(blank + 1);
}

// The last entry, "Create new window", has the index windows.size() and therefore gives -1 too.
int OperationSettingsWidget::selectedWindow() const
{
    const int index = selection->currentIndex();
    return index >= 0 && index < windows.size() ? index : -1;
}

// The gate before switching, previewing, accepting and comparing. It checks that the windows are
// open, then that the datasets in the rows are open, then the formula. A single closed window is
// enough to close this one as well; the other failures leave it open for correction.
bool OperationSettingsWidget::test()
{
    bool open = !windows.isEmpty();
    for (const QPointer<ImageWidget>& window : qAsConst(windows))
        open = open && isOpen(window);
    if (!open) {
        KVMessagebox::warning(invalidDatasetTitle,
                              QStringLiteral("A selected dataset is invalid. Keep all utilized datasets open."));
        close();
        return false;
    }
    QList<int> ids;
    for (const Row& row : qAsConst(rows))
        ids.append(datasetIds.value(row.datasets->currentIndex(), -1));
    bool complete = false;
    resolve(ids, &complete);
    if (!complete) {
        KVMessagebox::warning(invalidDatasetTitle, closedDatasetText);
        return false;
    }
    QString message;
    // -2 marks "no error": if it is still there after setCommand, the formula counts as accepted.
    // The text is checked through the first window's handler, whichever window is selected, and
    // against the number of rows now shown.
    int position = -2;
    windows.first()->getImageHandler()->setCommand(editor->toPlainText(), int(rows.size()), &message, &position);
    if (position == -2) {
        status->clearMessage();
        editor->setStyleSheet(QStringLiteral("QTextEdit { background: white }"));
        return true;
    }
    status->showMessage(message);
    editor->setStyleSheet(QStringLiteral("QTextEdit { background: #ffeeee }"));
    QTextCursor cursor = editor->textCursor();
    // The reported position is kept inside the text, so -1 puts the cursor at the start and a
    // value past the end puts it behind the last character.
    cursor.setPosition(std::clamp(position, 0, int(editor->toPlainText().size())));
    editor->setTextCursor(cursor);
    editor->setFocus();
    return false;
}

// Copies the controls into edited. The caller must pass the window whose values they hold, which
// is lastIndex during a switch because selection has already moved on. An index out of range, such
// as -1 from selectedWindow, is ignored.
void OperationSettingsWidget::saveControls(int index, bool joinLines)
{
    if (index < 0 || index >= edited.size())
        return;
    State& state = edited[index];
    state.datasets.clear();
    state.modifiers.clear();
    for (const Row& row : qAsConst(rows)) {
        state.datasets.append(datasetIds.value(row.datasets->currentIndex(), -1));
        state.modifiers.append(row.modifier->value());
    }
    // Line breaks are kept while editing and previewing, so a formula laid out over several lines
    // comes back that way. OK joins the lines.
    state.formula = joinLines ? withoutLineBreaks(editor->toPlainText()) : editor->toPlainText();
    state.cellBased = modeCur->currentIndex() == 0;
    state.subpixel = subpixelCur->isChecked();
}

// Completes showDatasets by filling the first row and the name, then notes both as the point to
// return to if a later check fails. A dataset not in the list falls back to the first entry.
// Setting the name by code does not emit textEdited, so nameChanged does not run.
void OperationSettingsWidget::showFirstRow(int index)
{
    if (index < 0 || index >= edited.size())
        return;
    const State& state = edited.at(index);
    const int position = std::max(0, datasetPosition(state.datasets.value(0, -1)));
    rows.first().datasets->setCurrentIndex(position);
    rows.first().modifier->setValue(state.modifiers.value(0));
    nameEdit->setText(nameOf(selection->itemText(index)));
    lastIndex = index;
    lastFirstRow = position;
}

void OperationSettingsWidget::currentIndexChanged(int index)
{
    if (ignoreSelection)
        return;
    // The controls still hold the previous window's values, so the selection goes back to it.
    // Signals are blocked, or this slot would run again for the step back.
    if (!test()) {
        const QSignalBlocker blocker(selection);
        selection->setCurrentIndex(lastIndex);
        rows.first().datasets->setCurrentIndex(lastFirstRow);
        return;
    }
    // createCopy selects the new window itself, which enters this slot again with a normal index.
    // The controls of the old window are saved in that inner call.
    if (index == selection->count() - 1 && !windows.isEmpty()) {
        createCopy(-1, -1);
        activateWindow();
        return;
    }
    if (index < 0 || index >= windows.size())
        return;
    // Must come before the controls are overwritten below, or the edits made for the window being
    // left would be lost.
    if (lastIndex >= 0)
        saveControls(lastIndex, false);
    // Taken as a copy because setting modeCur and subpixelCur below runs slots that write into
    // edited.
    const State state = edited.at(index);
    showDatasets(state.datasets, state.modifiers);
    editor->setPlainText(state.formula);
    modeCur->setCurrentIndex(state.cellBased ? 0 : 1);
    subpixelCur->setChecked(state.subpixel);
    showFirstRow(index);
}

// Applies one set of values to one window. It returns silently if that window is gone or not in
// the current group, so closeEvent can call it for the whole list without checking first.
void OperationSettingsWidget::draw(int index, const QList<int>& datasets, const QList<int>& modifiers,
                                   const QString& formula, bool cellBased, bool subpixel, const QString& name)
{
    if (index < 0 || index >= windows.size())
        return;
    ImageWidget* window = windows.at(index);
    if (!window || !imageMembers().contains(window))
        return;
    bool complete = false;
    const QList<Dataset*> list = resolve(datasets, &complete);
    // A dataset closed meanwhile is never handed to a window.
    if (!complete || list.isEmpty())
        return;
    ImageHandler* handler = window->getImageHandler();
    handler->setOperationCell(cellBased);
    handler->setSubpixelRender(subpixel);
    applyFormula(handler, list, modifiers, formula);
    window->setWindowName(name);
    window->resizeImageSlot();
}

// Draws the selected window without changing remembered, so any close without OK draws the old
// values over the preview.
void OperationSettingsWidget::previewPressed()
{
    if (!test())
        return;
    const int index = selectedWindow();
    if (index < 0)
        return;
    // The edited state stays as it was: saving into a copy.
    const State kept = edited.at(index);
    saveControls(index, false);
    const State shown = edited.at(index);
    edited[index] = kept;
    draw(index, shown.datasets, shown.modifiers, shown.formula, shown.cellBased, shown.subpixel,
         selection->itemText(index));
}

// Does not draw by itself. It stores the controls, records what changed, makes edited the new
// remembered state and leaves the drawing to closeEvent. Edits made for windows visited earlier
// are accepted too.
void OperationSettingsWidget::okPressed()
{
    if (!test())
        return;
    saveControls(selectedWindow(), true);
    for (int i = 0; i < windows.size(); ++i) {
        const QString entry = selection->itemText(i);
        if (ScriptRecorder::enabled() && windows.at(i)) {
            const State& now = edited.at(i);
            const State& before = remembered.at(i);
            const int id = windows.at(i)->getID();
            // One line carries the formula and then an id and offset for each dataset. For window
            // 3 with "a-b", dataset 1 at offset 0 and dataset 2 at offset 5, it reads: content
            // operation 3 "a-b" 1 0 2 5. Formulas of windows not selected now may still hold line
            // breaks, so they are joined here.
            if (now.datasets != before.datasets || now.modifiers != before.modifiers || now.formula != before.formula) {
                QString line = QStringLiteral("content operation %1 \"%2\"").arg(id).arg(withoutLineBreaks(now.formula));
                for (int k = 0; k < now.datasets.size(); ++k)
                    line += QStringLiteral(" %1 %2").arg(now.datasets.at(k)).arg(now.modifiers.value(k));
                record(line);
            }
            if (now.cellBased != before.cellBased)
                record(QStringLiteral("content grid %1 %2").arg(id).arg(now.cellBased ? "cell" : "scale"));
            if (now.subpixel != before.subpixel)
                record(QStringLiteral("content subpixel %1 %2").arg(id).arg(now.subpixel ? "true" : "false"));
            if (entry != rememberedNames.at(i))
                record(QStringLiteral("window name %1 \"%2\"").arg(id).arg(nameOf(entry)));
        }
        // Has to follow the recording above, which finds the changes by comparing edited with
        // remembered.
        remembered[i] = edited.at(i);
        rememberedNames[i] = entry;
    }
    close();
}

// Runs for every close, also the one from okPressed, when remembered already holds the accepted
// values.
void OperationSettingsWidget::closeEvent(QCloseEvent* event)
{
    for (int i = 0; i < windows.size(); ++i) {
        const State& state = remembered.at(i);
        draw(i, state.datasets, state.modifiers, state.formula, state.cellBased, state.subpixel,
             rememberedNames.at(i));
    }
    // Cleared here and not only in the destructor, so a window that is closing but not yet freed
    // is no longer handed out.
    if (instance == this)
        instance = nullptr;
    QMainWindow::closeEvent(event);
}

// Makes a new window from the first one and adds it to the lists. A negative first gives a plain
// window with formula "a" on the first dataset. Otherwise both arguments are positions in
// datasetIds and the formula is "a-b", first minus second. The new window stays when this one
// closes, even without OK.
void OperationSettingsWidget::createCopy(int first, int second)
{
    MainWindow* main = MainWindow::existingInstance();
    if (!main || windows.isEmpty() || !isOpen(windows.first()) || datasetIds.isEmpty())
        return;
    ImageWidget* source = windows.first();
    const bool compared = first >= 0;
    const QList<int> ids = compared ? QList<int>{datasetIds.value(first), datasetIds.value(second)}
                                    : QList<int>{datasetIds.first()};
    bool complete = false;
    const QList<Dataset*> datasets = resolve(ids, &complete);
    if (!complete) {
        KVMessagebox::warning(invalidDatasetTitle, closedDatasetText);
        return;
    }
    const QList<int> modifiers = compared ? QList<int>{0, 0} : QList<int>{0};
    const QString formula = compared ? QStringLiteral("a-b") : QStringLiteral("a");
    QString name;
    if (compared) {
        name = QStringLiteral("Result %1").arg(compareWindowCounter++);
        // The command compares windows: each dataset is named by the first window showing it
        // as its own, looked up before the copy shows one of them.
        QList<int> windowIds;
        for (Dataset* dataset : datasets) {
            const QList<ImageWidget*> all = main->getAllMembers();
            const auto shown = std::find_if(all.cbegin(), all.cend(), [dataset](ImageWidget* window) {
                return window->getImageHandler() && window->getImageHandler()->getDataset() == dataset;
            });
            if (shown != all.cend())
                windowIds.append((*shown)->getID());
        }
        // The command needs two window ids, so nothing is recorded if one of the datasets is not
        // shown by any window as its own. A dataset compared with itself gives the same id twice
        // and is recorded.
        if (windowIds.size() == 2)
            record(QStringLiteral("content compare %1 %2 %3 *").arg(windowIds.at(0)).arg(windowIds.at(1)).arg(formula));
    } else {
        name = QStringLiteral("Result %1").arg(newWindowCounter++);
        record(QStringLiteral("window duplicate %1").arg(source->getID()));
    }

    ImageWidget* copy = copyWithFormula(source, datasets, modifiers, formula, nullptr);
    copy->setWindowName(name);
    ImageHandler* handler = copy->getImageHandler();
    handler->setOperationCell(true);
    handler->setSubpixelRender(false);
    copy->resizeImageSlot();

    // Each parallel list grows by one here, before the entry is added to selection, so the new
    // index is valid in all of them. The defaults of State match the cell and subpixel settings
    // just applied to the copy.
    windows.append(copy);
    State state;
    state.datasets = ids;
    state.modifiers = modifiers;
    state.formula = formula;
    remembered.append(state);
    edited.append(state);
    rememberedNames.append(name);
    connect(copy, &ImageWidget::removed, this, &OperationSettingsWidget::closeWidgetSlot);

    // Inserting before the last entry moves the current index if that entry is selected. The flag
    // keeps this shift from being handled as a choice by the user.
    ignoreSelection = true;
    selection->insertItem(selection->count() - 1, copy->getWindowName(false));
    ignoreSelection = false;
    // Now the switch is wanted: currentIndexChanged saves the previous window's controls and loads
    // the new state.
    selection->setCurrentIndex(int(windows.size()) - 1);
    // With main as the receiver, the delayed call is dropped if the main window is destroyed
    // first.
    QTimer::singleShot(500, main, &MainWindow::tileWindowsSlot);
}

void OperationSettingsWidget::createMenu()
{
    compare = menuBar()->addMenu(QStringLiteral("Compare datasets"));
    const int n = int(datasetNames.size());
    for (int i = 0; i < n; ++i) {
        QMenu* submenu = compare->addMenu(datasetNames.at(i));
        // Both positions are packed into one number. With n = 3, submenu i = 2 and entry j = 1
        // give 1 * 3 + 2 = 5, which comparePressed splits into 5 % 3 = 2 and 5 / 3 = 1. The
        // submenu's dataset is thus operand a and the entry's is b.
        for (int j = 0; j < n; ++j)
            submenu->addAction(datasetNames.at(j))->setData(j * n + i);
        connect(submenu, &QMenu::triggered, this, &OperationSettingsWidget::comparePressed);
    }
}

void OperationSettingsWidget::comparePressed(QAction* action)
{
    const int n = int(datasetIds.size());
    if (n == 0 || !action)
        return;
    // A window closed since opening must not be copied.
    if (!test())
        return;
    // n must be the value createMenu used. It is, because datasetIds and datasetNames are filled
    // together and not changed later.
    const int number = action->data().toInt();
    createCopy(number % n, number / n);
}

// The edited name is held by the selection entry itself, not by State. okPressed compares that
// entry with rememberedNames, and the window keeps its old name until it is drawn.
void OperationSettingsWidget::nameChanged(const QString& name)
{
    const int index = selectedWindow();
    if (index < 0 || !windows.at(index))
        return;
    selection->setItemText(index, windows.at(index)->getWindowName(name));
}

// Writes the choice straight into edited, then works out the control for all windows: 0 if all are
// cell based, 1 if none is, and -1, an empty combo box, if they differ.
void OperationSettingsWidget::modeCurChanged(int index)
{
    const int window = selectedWindow();
    if (window >= 0)
        edited[window].cellBased = index == 0;
    const bool allCell = std::all_of(edited.cbegin(), edited.cend(), [](const State& s) { return s.cellBased; });
    const bool allScale = std::none_of(edited.cbegin(), edited.cend(), [](const State& s) { return s.cellBased; });
    // Without the blocker modeAllChanged would run and force the value on every window.
    const QSignalBlocker blocker(modeAll);
    modeAll->setCurrentIndex(allCell ? 0 : (allScale ? 1 : -1));
}

// The mixed value -1 changes nothing. Any other is written to every window first, so when
// modeCurChanged follows it finds them equal and keeps this choice.
void OperationSettingsWidget::modeAllChanged(int index)
{
    if (index < 0)
        return;
    for (State& state : edited)
        state.cellBased = index == 0;
    modeCur->setCurrentIndex(index);
}

// Works like modeCurChanged, with the partially checked state standing for windows that differ.
// The blocker keeps that summary from being written back to all of them.
void OperationSettingsWidget::subpixelCurChanged(int)
{
    const int window = selectedWindow();
    if (window >= 0)
        edited[window].subpixel = subpixelCur->isChecked();
    const bool allOn = std::all_of(edited.cbegin(), edited.cend(), [](const State& s) { return s.subpixel; });
    const bool allOff = std::none_of(edited.cbegin(), edited.cend(), [](const State& s) { return s.subpixel; });
    const QSignalBlocker blocker(subpixelAll);
    subpixelAll->setCheckState(allOn ? Qt::Checked : (allOff ? Qt::Unchecked : Qt::PartiallyChecked));
}

void OperationSettingsWidget::subpixelAllChanged(int state)
{
    // A click on an unchecked tristate box leads to the partial state first. It is moved on to
    // checked, which runs this slot again and does the work there, so clicks only switch between
    // on and off.
    if (state == Qt::PartiallyChecked) {
        subpixelAll->setCheckState(Qt::Checked);
        return;
    }
    for (State& edit : edited)
        edit.subpixel = state == Qt::Checked;
    subpixelCur->setChecked(state == Qt::Checked);
}

// Replaces the typed text without checking it; the next test() does that. The example squares
// values above 0.5 and takes the root of the rest: 0.7 gives 0.49 and 0.25 gives 0.5.
void OperationSettingsWidget::examplePressed()
{
    editor->setPlainText(QStringLiteral("(a>0.5)?(\n  a^2\n):(\n  sqrt(a)\n)"));
}

void OperationSettingsWidget::infoPressed()
{
    const QUrl url(QStringLiteral("https://beltoforion.de/en/muparser/features.php"));
    const bool opened = urlOpener ? urlOpener(url) : QDesktopServices::openUrl(url);
    if (!opened)
        KVMessagebox::information(QStringLiteral("Browser not found"),
                                  QStringLiteral("Help menu could not be started in a web browser.\nPlease check "
                                                 "that a web browser is installed on your system."));
}

// Replaces the formula with the content of a text file. The editor is touched only in the last
// step, after opening, reading and the size check have succeeded. The folder is remembered as soon
// as a file is chosen, even if reading it then fails.
void OperationSettingsWidget::loadPressed()
{
    const QString caption = QStringLiteral("Choose text file");
    const QString filter = QStringLiteral("Text files (*.txt)");
    const QString name = openNameChooser ? openNameChooser(caption, Globals::getLastPath(), filter)
                                         : QFileDialog::getOpenFileName(this, caption, Globals::getLastPath(), filter);
    if (name.isEmpty())
        return;
    Globals::setLastPath(QFileInfo(name).absolutePath());
    QFile file;
    QString refusal;
    // A file that cannot be read keeps what was typed.
    if (!RegularFile::open(file, name, RegularFile::textLimit, &refusal, QIODevice::ReadOnly | QIODevice::Text)) {
        // An empty reason means there is nothing to show, and the load ends without a message.
        if (!refusal.isEmpty())
            KVMessagebox::warning(RegularFile::refusalTitle(), refusal);
        return;
    }
    // Grown past the bound since it was checked: refused as one found larger then.
    bool longer = false;
    const QByteArray bytes = RegularFile::readUpTo(file, RegularFile::textLimit, longer);
    if (longer) {
        KVMessagebox::warning(RegularFile::refusalTitle(), RegularFile::tooLarge(name, RegularFile::textLimit));
        return;
    }
    editor->setPlainText(QString::fromUtf8(bytes));
}

void OperationSettingsWidget::savePressed()
{
    const QString caption = QStringLiteral("Choose text file");
    const QString filter = QStringLiteral("Text files (*.txt)");
    QString name = saveNameChooser ? saveNameChooser(caption, Globals::getLastPath(), filter)
                                   : QFileDialog::getSaveFileName(this, caption, Globals::getLastPath(), filter);
    if (name.isEmpty())
        return;
    Globals::setLastPath(QFileInfo(name).absolutePath());
    // The ending is added, not exchanged: "f.dat" is saved as "f.dat.txt". The comparison is case
    // sensitive, so "f.TXT" gets a second ending too.
    if (!name.endsWith(QLatin1String(".txt")))
        name += QLatin1String(".txt");
    QTextCodec* codec = QTextCodec::codecForLocale();
    const QString text = editor->toPlainText();
    QString reason;
    if (!FileWriter::save(name, codec ? codec->fromUnicode(text) : text.toLocal8Bit(), &reason))
        KVMessagebox::warning(QStringLiteral("Save failed"), reason);
}

// Runs when any listed window is removed but closes this one only when the group has no image
// left. If others remain, the lists keep the removed entry and the next test() closes the window.
void OperationSettingsWidget::closeWidgetSlot()
{
    if (!imageMembers().isEmpty())
        return;
    KVMessagebox::information(QStringLiteral("Operations Window"),
                              QStringLiteral("All parent dataset has been closed, i must leave now ;-)"));
    close();
}
