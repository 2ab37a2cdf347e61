/*
 * Builds and runs the image export dialog for the windows of the group, of which one instance
 * exists at a time. The constructor lays out the fields, connects them and fills in a default file
 * name and the picture size. The fields act on each other through signals: editing a timestep or
 * depth list selects its "multiple" radio, which in turn puts a placeholder into the file name.
 * Changes of size or resolution lead to measurePicture, at once or through a short timer. The
 * export colours live in ImageHandler and are saved as soon as one is picked. The Export button
 * runs doWork, which evens out the file suffix and then hands the field values to doExport.
 */
#include "exportgroupwidget.h"

#include "globals.h"
#include "grouppicture.h"
#include "iconlineedit.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "memoryshortage.h"
#include "messagebox.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>

#include <new>

// Set by the constructor and reset by closeEvent or the destructor, so it is null whenever no
// dialog is open.
ExportGroupWidget* ExportGroupWidget::instance = nullptr;
// Empty by default; chooseColor then opens the Qt colour dialog. When set, this function answers
// instead.
ExportGroupWidget::ColorChooser ExportGroupWidget::colorChooser;
ExportGroupWidget::SaveNameChooser ExportGroupWidget::saveNameChooser;
ExportGroupWidget::WritableCheck ExportGroupWidget::writableCheck;

namespace {
// Fills the format box and also tells indexChanged which endings it may replace. That test looks
// at the last three characters, so an entry of any other length would never be recognised.
const QStringList formats = {QStringLiteral("png"), QStringLiteral("tif"), QStringLiteral("jpg"),
                             QStringLiteral("bmp")};

QLabel* rightLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// A row of three radios (ids 0, 1, 2) and, when given, the list field after them.
QHBoxLayout* modeRow(QButtonGroup* group, const QStringList& texts, QWidget* parent)
{
    auto* row = new QHBoxLayout();
    for (int id = 0; id < texts.size(); ++id) {
        auto* radio = new QRadioButton(texts.at(id), parent);
        group->addButton(radio, id);
        row->addWidget(radio);
    }
    group->button(0)->setChecked(true);
    return row;
}

// Wraps the windows in guarded pointers: one destroyed later turns null in its place, and the list
// keeps its length and order.
QList<QPointer<ImageWidget>> held(const QList<ImageWidget*>& windows)
{
    QList<QPointer<ImageWidget>> result;
    for (ImageWidget* window : windows)
        result.append(window);
    return result;
}

// Gives an empty list when there is no main window, so callers have to cope with having no
// members.
QList<ImageWidget*> currentMembers(bool sortByStacking)
{
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(false, false, sortByStacking) : QList<ImageWidget*>();
}
} // namespace

// Raises the open dialog or creates a new one. The constructor stores itself in instance, and the
// dialog deletes itself on close, so callers must not delete it.
ExportGroupWidget* ExportGroupWidget::getInstance()
{
    if (instance) {
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    return new ExportGroupWidget();
}

ExportGroupWidget::ExportGroupWidget()
    : QWidget(nullptr)
{
    // Closing destroys the dialog, hence it has to be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    instance = this;
    auto* layout = new QGridLayout(this);

    fileEdit = new IconLineEdit();
    fileEdit->createRightButton(QIcon(g_load_file_icon));
    fileEdit->setFrame(true);
    layout->addWidget(rightLabel(QStringLiteral("File"), this), 0, 0);
    layout->addWidget(fileEdit, 0, 1, 1, 4);

    formatBox = new QComboBox(this);
    formatBox->addItems(formats);
    layout->addWidget(rightLabel(QStringLiteral("Format"), this), 1, 0);
    layout->addWidget(formatBox, 1, 1);

    const QStringList modes = {QStringLiteral("current"), QStringLiteral("all"), QStringLiteral("multiple")};
    timestepGroup = new QButtonGroup(this);
    QHBoxLayout* timestepRow = modeRow(timestepGroup, modes, this);
    timestepEdit = new QLineEdit(QStringLiteral("1,2,3-4"), this);
    timestepRow->addWidget(timestepEdit);
    layout->addWidget(rightLabel(QStringLiteral("Timestep(s)"), this), 2, 0);
    layout->addLayout(timestepRow, 2, 1, 1, 4);

    depthGroup = new QButtonGroup(this);
    QHBoxLayout* depthRow = modeRow(depthGroup, modes, this);
    depthEdit = new QLineEdit(QStringLiteral("1,2,3-4"), this);
    depthRow->addWidget(depthEdit);
    layout->addWidget(rightLabel(QStringLiteral("3rd dimension"), this), 3, 0);
    layout->addLayout(depthRow, 3, 1, 1, 4);

    resolutionGroup = new QButtonGroup(this);
    QHBoxLayout* resolutionRow = modeRow(resolutionGroup, {QStringLiteral("screen"), QStringLiteral("dataset")}, this);
    resolutionRow->addStretch();
    layout->addWidget(rightLabel(QStringLiteral("Resolution"), this), 4, 0);
    layout->addLayout(resolutionRow, 4, 1, 1, 4);

    auto* sizeRow = new QHBoxLayout();
    sizeRow->addWidget(new QLabel(QStringLiteral("custom size %"), this));
    sizeSpin = new QSpinBox(this);
    sizeSpin->setRange(1, 100000);
    sizeSpin->setValue(100);
    sizeRow->addWidget(sizeSpin);
    sizeRow->addWidget(new QLabel(QStringLiteral("picture size:"), this));
    sizeField = new IconLineEdit();
    sizeField->setFrame(true);
    sizeField->setReadOnly(true);
    sizeRow->addWidget(sizeField);
    sizeRow->addStretch();
    layout->addLayout(sizeRow, 5, 1, 1, 4);

    bgButton = new QPushButton(this);
    bgButton->setFixedWidth(24);
    showColor(bgButton, ImageHandler::exportBgColor);
    layout->addWidget(rightLabel(QStringLiteral("Background color"), this), 8, 0);
    layout->addWidget(bgButton, 8, 1);
    fgButton = new QPushButton(this);
    fgButton->setFixedWidth(24);
    showColor(fgButton, ImageHandler::exportFgColor);
    layout->addWidget(rightLabel(QStringLiteral("Foreground color"), this), 9, 0);
    layout->addWidget(fgButton, 9, 1);
    layout->addWidget(new QLabel(this), 10, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    exportButton = new QPushButton(QIcon(g_export_16_icon), QStringLiteral("Export"), this);
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    buttons->addWidget(exportButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons, 11, 0, 1, 5);

    // Each start() on the running timer begins the 300 ms afresh, so a quick series of size
    // changes ends in one measurement.
    sizeTimer.setSingleShot(true);
    sizeTimer.setInterval(300);
    connect(&sizeTimer, &QTimer::timeout, this, [this] { calculatePictureSize(sizeSpin->value()); });

    // The connections are made after the start values are in place. Otherwise
    // sizeSpin->setValue(100) above would already reach activateSize and start the timer for a
    // second measurement.
    connect(formatBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &ExportGroupWidget::indexChanged);
    connect(fileEdit, &IconLineEdit::rightButtonClicked, this, &ExportGroupWidget::selectFile);
    connect(timestepEdit, &QLineEdit::textChanged, this, &ExportGroupWidget::activateTimestep);
    connect(timestepGroup->button(1), &QRadioButton::toggled, this, &ExportGroupWidget::placeholderTimestep);
    connect(timestepGroup->button(2), &QRadioButton::toggled, this, &ExportGroupWidget::placeholderTimestep);
    connect(depthEdit, &QLineEdit::textChanged, this, &ExportGroupWidget::activate3D);
    connect(depthGroup->button(1), &QRadioButton::toggled, this, &ExportGroupWidget::placeholder3D);
    connect(depthGroup->button(2), &QRadioButton::toggled, this, &ExportGroupWidget::placeholder3D);
    connect(resolutionGroup, &QButtonGroup::idClicked, this,
            &ExportGroupWidget::showResolution);
    connect(sizeSpin, &QSpinBox::textChanged, this, &ExportGroupWidget::activateSize);
    connect(fgButton, &QPushButton::clicked, this, &ExportGroupWidget::fgClicked);
    connect(bgButton, &QPushButton::clicked, this, &ExportGroupWidget::bgClicked);
    connect(exportButton, &QPushButton::released, this, &ExportGroupWidget::doWork);
    connect(closeButton, &QPushButton::released, this, &ExportGroupWidget::close);

    setWindowTitle(QStringLiteral("Export image"));
    show();
    fileEdit->setText(defaultName());
    // The first measurement has to be asked for here, with the spin box's start value; after that
    // only changes of size or resolution bring one about.
    calculatePictureSize(100);
}

// A new dialog may have been opened between the close and the deletion of this one; the test keeps
// its instance pointer intact.
ExportGroupWidget::~ExportGroupWidget()
{
    if (instance == this)
        instance = nullptr;
}

// Deletion on close is deferred to the event loop. Resetting instance here already keeps
// getInstance from returning a dialog that is about to vanish.
void ExportGroupWidget::closeEvent(QCloseEvent* event)
{
    if (instance == this)
        instance = nullptr;
    event->accept();
}

// ---- Fields ----

void ExportGroupWidget::indexChanged(int)
{
    // Gives the file name the suffix of the chosen format. With tif chosen, "plot" and "plot."
    // both become "plot.tif", "plot.png" becomes "plot.tif", and "plot.v2" becomes "plot.v2.tif"
    // because its ending is not a listed format. An empty name stays empty.
    const QString format = formatBox->currentText();
    QString name = fileEdit->text();
    if (name.isEmpty())
        return;
    if (!name.contains(QLatin1Char('.')))
        name += QLatin1Char('.') + format;
    else if (formats.contains(name.right(3)))
        name = name.left(name.size() - 3) + format;
    else if (name.endsWith(QLatin1Char('.')))
        name += format;
    else
        name += QLatin1Char('.') + format;
    fileEdit->setText(name);
}

// Puts "_" and the mark in front of the extension, unless the name holds the mark already. If
// extensionPosition gives 4 for "plot.png", the mark * yields "plot_*.png"; a negative position
// leaves the name alone.
void ExportGroupWidget::insertPlaceholder(QChar mark)
{
    QString name = fileEdit->text();
    if (name.contains(mark))
        return;
    const int at = PictureNames::extensionPosition(name);
    if (at < 0)
        return;
    name.insert(at, QString(QLatin1Char('_')) + mark);
    fileEdit->setText(name);
}

// toggled also fires for the radio being switched off, which is ignored here. Going back to
// "current" therefore leaves the * in the name.
void ExportGroupWidget::placeholderTimestep(bool checked)
{
    if (checked)
        insertPlaceholder(QLatin1Char('*'));
}

void ExportGroupWidget::placeholder3D(bool checked)
{
    if (checked)
        insertPlaceholder(QLatin1Char('?'));
}

// Checking the radio fires its toggled signal if it was off, so typing a list also brings the *
// into the file name.
void ExportGroupWidget::activateTimestep(const QString&)
{
    timestepGroup->button(2)->setChecked(true);
}

void ExportGroupWidget::activate3D(const QString&)
{
    depthGroup->button(2)->setChecked(true);
}

void ExportGroupWidget::selectFile()
{
    const QString format = formatBox->currentText();
    const QString caption =
        QStringLiteral("Choose export file. For multiple files use placeholder * for timestep and ? for third dimension.");
    const QString filter = QStringLiteral("Image file (*.%1)").arg(format);
    QString name;
    // A set chooser replaces the file dialog; its answer goes through the same suffix step below.
    if (saveNameChooser) {
        name = saveNameChooser(caption, Globals::getLastPath(), filter);
    } else {
        QFileDialog dialog(this, caption, Globals::getLastPath(), filter);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        dialog.setDefaultSuffix(format);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            name = dialog.selectedFiles().first();
    }
    // Cancelling leaves both the field and the remembered folder as they were.
    if (name.isEmpty())
        return;
    Globals::setLastPath(QFileInfo(name).absolutePath());
    // Unlike indexChanged, this appends and never replaces: with png chosen, "a.jpg" becomes
    // "a.jpg.png".
    if (!name.endsWith(QLatin1Char('.') + format))
        name += QLatin1Char('.') + format;
    fileEdit->setText(name);
}

// ---- Colours ----

void ExportGroupWidget::showColor(QPushButton* button, int color)
{
    // Six hex digits padded with zeros, as a style sheet colour needs: 255 gives #0000ff.
    button->setStyleSheet(QStringLiteral("background-color: #%1;").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0')));
}

// Writes both colours, whichever of them was changed.
void ExportGroupWidget::storeExportColors()
{
    // The store keeps them beside the other colours the main window reads at start.
    QSettings settings;
    settings.beginGroup(QStringLiteral("MainWindow"));
    settings.setValue(QStringLiteral("exportFgColor"), ImageHandler::exportFgColor);
    settings.setValue(QStringLiteral("exportBgColor"), ImageHandler::exportBgColor);
    settings.endGroup();
}

// The pointer leads straight to the ImageHandler colour, so a pick takes effect at once and is
// saved. On cancel the colour is untouched and false tells the caller to leave its button as it
// is.
bool ExportGroupWidget::chooseColor(int* color, int fallback)
{
    // Offers the normal colour in the first custom slot, so that the user can get back to it.
    QColorDialog::setCustomColor(0, QColor(QRgb(fallback)));
    const QColor start(QRgb(*color & 0xFFFFFF));
    const QColor chosen = colorChooser ? colorChooser(start) : QColorDialog::getColor(start, this);
    // The Qt dialog returns an invalid colour when it is cancelled.
    if (!chosen.isValid())
        return false;
    *color = int(chosen.rgb() & 0xFFFFFF);
    storeExportColors();
    return true;
}

void ExportGroupWidget::fgClicked()
{
    if (chooseColor(&ImageHandler::exportFgColor, ImageHandler::normalFgColor))
        showColor(fgButton, ImageHandler::exportFgColor);
}

void ExportGroupWidget::bgClicked()
{
    if (chooseColor(&ImageHandler::exportBgColor, ImageHandler::normalBgColor))
        showColor(bgButton, ImageHandler::exportBgColor);
}

// ---- Picture size ----

void ExportGroupWidget::showResolution()
{
    // A pending timer would only repeat the measurement made here.
    sizeTimer.stop();
    calculatePictureSize(sizeSpin->value());
}

void ExportGroupWidget::activateSize(const QString& text)
{
    // The dataset size is plain arithmetic and can follow every keystroke. The screen size needs a
    // rendering of the group, so it waits until the input rests.
    if (resolutionGroup->checkedId() == 1) {
        sizeTimer.stop();
        calculatePictureSize(text.toInt());
    } else {
        sizeTimer.start();
    }
}

// Called from the timer and from signal handlers, so a shortage of memory has to be caught here:
// exceptions must not pass through Qt's event loop.
void ExportGroupWidget::calculatePictureSize(int percent)
{
    try {
        measurePicture(percent);
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        // No size rather than a wrong one.
        sizeField->clear();
        // The window list in measurePicture is gone once the exception arrives, so the members are
        // fetched again.
        GroupPicture::recover(held(currentMembers(true)));
        KVMessagebox::outOfMemory(QStringLiteral("The picture size could not be worked out for lack of memory."));
    }
}

void ExportGroupWidget::measurePicture(int percent)
{
    const auto showSize = [this](qint64 width, qint64 height, const QString& suffix) {
        sizeField->setText(QStringLiteral("%1 x %2").arg(width).arg(height) + suffix);
    };
    if (resolutionGroup->checkedId() == 1) {
        const QList<ImageWidget*> members = currentMembers(true);
        // Only the first member counts for the dataset size; without members or without its
        // handler the field shows 0 x 0.
        ImageHandler* handler = members.isEmpty() ? nullptr : members.first()->getImageHandler();
        if (!handler) {
            showSize(0, 0, QString());
            return;
        }
        const QRect region = handler->getRegion(false);
        // Computed in 64 bits, since a width of 50000 at 100000 % gives 5000000000 before the
        // division, too much for an int. The division cuts off: 333 at 50 % shows 166.
        showSize(qint64(region.width()) * percent / 100, qint64(region.height()) * percent / 100, QString());
        return;
    }

    const QList<QPointer<ImageWidget>> windows = held(currentMembers(true));
    qint64 width = 0, height = 0;
    GroupPicture::canvasSize(GroupPicture::screenBounds(windows), percent, &width, &height);
    // Checked before anything is rendered, so an oversized canvas is reported with its size and
    // never allocated by compose.
    if (!GroupPicture::fits(width, height)) {
        showSize(width, height, QStringLiteral(" (too large)"));
        return;
    }
    if (width <= 0 || height <= 0) {
        showSize(0, 0, QString());
        return;
    }
    ++sizeRenderCount;
    ImageHandler::exportColorTheme = true;
    int step = 0, slice = 0;
    // The size shown is that of the picture cropped returns, not that of the canvas worked out
    // above.
    const QImage picture = GroupPicture::cropped(
        GroupPicture::compose(windows, -1, -1, percent, nullptr, 0, &step, &slice), ImageHandler::exportBgColor);
    // Has to be switched off before the redraw, which puts the windows back on screen without the
    // export setting.
    ImageHandler::exportColorTheme = false;
    GroupPicture::redraw(windows);
    showSize(picture.width(), picture.height(), QString());
}

// ---- Export ----

void ExportGroupWidget::markList(QLineEdit* edit, bool failed)
{
    // Red text marks a list that failed, black takes the mark away. Only a failure also enables
    // the Export button, so that the user can correct the list and try again.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Text, failed ? Qt::red : Qt::black);
    edit->setPalette(palette);
    if (failed) {
        exportButton->setEnabled(true);
        repaint();
    }
}

void ExportGroupWidget::failureTimestep(bool failed)
{
    markList(timestepEdit, failed);
}

void ExportGroupWidget::failure3D(bool failed)
{
    markList(depthEdit, failed);
}

void ExportGroupWidget::doWork()
{
    // Stays disabled during the run, so that a click handled by the event loop meanwhile cannot
    // start a second export.
    exportButton->setEnabled(false);
    repaint();
    // The name may have been typed without a suffix or with another one since the format was last
    // changed.
    indexChanged(formatBox->currentIndex());
    // The progress lets the event loop run, which may close this dialog.
    QPointer<ExportGroupWidget> self(this);
    doExport(fileEdit->text(), timestepGroup->checkedId(), resolutionGroup->checkedId() == 1, timestepEdit->text(),
             depthGroup->checkedId(), depthEdit->text(), sizeSpin->value(), true);
    // If the dialog was deleted during the run, its members are gone and must not be touched.
    if (!self)
        return;
    exportButton->setEnabled(true);
    exportButton->setText(QStringLiteral("Export (again)"));
    repaint();
}
