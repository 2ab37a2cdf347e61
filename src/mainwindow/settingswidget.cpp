/*
 * Shows a single settings window whose tabs are filled from static values of other classes and, on
 * Ok, written back to them. The constructor copies the values in and converts units: bytes to MB,
 * milliseconds to seconds, a fraction to percent. Picked colours wait in pendingBg and pendingFg,
 * and the other edits in their controls, until okClicked converts and stores them. Ok closes the
 * window only once the temporary directory is accepted. Closing deletes the window, and the
 * destructor clears instance, so a later getInstance starts afresh from the stored values.
 */
#include "settingswidget.h"

#include "animation.h"
#include "cache.h"
#include "customqdoublespinbox.h"
#include "iconlineedit.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "lineeditbutton.h"
#include "mainwindow.h"
#include "messagebox.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSpacerItem>
#include <QTabWidget>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

SettingsWidget* SettingsWidget::instance = nullptr;
SettingsWidget::ColorChooser SettingsWidget::colorChooser;
SettingsWidget::FolderChooser SettingsWidget::folderChooser;

namespace {

constexpr double bytesPerMB = 1048576.0;
constexpr double largestField = 3.4028234663852886e38;
// Passed to Cache::setLimits in place of the field's value while uncompressBox is unticked.
constexpr qint64 uncompressOff = 25LL * 1073741824LL;
constexpr int memoryQueryTimeout = 30000;

// The fields accept any finite number; a byte count outside the 64-bit range would be undefined.
qint64 toBytes(double megabytes)
{
    const double bytes = megabytes * bytesPerMB;
    // The negated test also sends NaN to 0, since NaN fails every comparison.
    if (!(bytes > 0))
        return 0;
    // As a double the limit rounds up to 2^63, one more than a qint64 holds, so equality must be
    // caught before the cast too.
    if (bytes >= double(std::numeric_limits<qint64>::max()))
        return std::numeric_limits<qint64>::max();
    return qint64(bytes);
}

// Fractions of a millisecond are cut off, not rounded: 1.2345 s is 1234.5 ms and gives 1234.
// Values beyond the int range stop at its ends, because casting them would be undefined.
int toMilliseconds(double seconds)
{
    const double ms = std::trunc(seconds * 1000);
    if (ms >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (ms <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(ms);
}

QLabel* rightLabel(const QString& text)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

QSpacerItem* expandingSpacer()
{
    return new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum);
}

// Rows of label and control between two spacers that keep them in the middle.
QWidget* centredRows(const QList<QPair<QString, QWidget*>>& rows)
{
    // Created without a parent; addTab hands the page to the tab widget, and the grid makes the
    // labels and controls children of the page.
    auto* page = new QWidget();
    auto* grid = new QGridLayout(page);
    for (int row = 0; row < rows.size(); ++row) {
        grid->addItem(expandingSpacer(), row, 0);
        grid->addWidget(rightLabel(rows[row].first), row, 1);
        grid->addWidget(rows[row].second, row, 2);
        grid->addItem(expandingSpacer(), row, 3);
    }
    return page;
}

CustomQDoubleSpinBox* numberField(double minimum, double maximum, double value)
{
    auto* field = new CustomQDoubleSpinBox(0);
    field->setRange(minimum, maximum);
    field->setValue(value);
    return field;
}

} // namespace

SettingsWidget* SettingsWidget::getInstance()
{
    // An open window is returned unchanged, with any edits the user has not yet confirmed.
    if (!instance)
        instance = new SettingsWidget();
    return instance;
}

SettingsWidget::SettingsWidget()
    : QWidget(nullptr)
    , pendingBg(ImageHandler::normalBgColor)
    , pendingFg(ImageHandler::normalFgColor)
{
    // close() thereby deletes the window, so it must live on the heap and nobody may keep the
    // pointer after closing.
    setAttribute(Qt::WA_DeleteOnClose);
    auto* tabs = new QTabWidget();

    fontBox = new QComboBox();
    fontBox->addItems({QStringLiteral("Sans Serif"), QStringLiteral("Serif"), QStringLiteral("Monospace")});
    // findText gives -1 for a family that is not in the list, which leaves the box with nothing
    // selected.
    fontBox->setCurrentIndex(fontBox->findText(ImageHandler::fontFamily, Qt::MatchExactly | Qt::MatchCaseSensitive));
    sizeBox = new QComboBox();
    for (int size : QFontDatabase::standardSizes())
        sizeBox->addItem(QString::number(size));
    sizeBox->setCurrentIndex(sizeBox->findText(ImageHandler::fontSize, Qt::MatchExactly | Qt::MatchCaseSensitive));
    bgButton = new QPushButton();
    bgButton->setFixedWidth(24);
    showColor(bgButton, pendingBg);
    fgButton = new QPushButton();
    fgButton->setFixedWidth(24);
    showColor(fgButton, pendingFg);
    tabs->addTab(centredRows({{QStringLiteral("Font"), fontBox},
                              {QStringLiteral("Size"), sizeBox},
                              {QStringLiteral("Background color"), bgButton},
                              {QStringLiteral("Foreground color"), fgButton}}),
                 QStringLiteral("Appearance"));

    auto* memoryPage = new QWidget();
    auto* memoryGrid = new QGridLayout(memoryPage);
    // 1572864 bytes appear as 1.5; toBytes reverses this on Ok.
    availableField = numberField(0, largestField, double(Cache::available()) / bytesPerMB);
    // Runs an external process, so building the window waits until it ends or times out. A failed
    // query reads "of 0 (MB)".
    memoryLabel = new QLabel(QStringLiteral("of ") + QString::number(availableMemoryMB()) + QStringLiteral(" (MB)"));
    memoryLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    memoryGrid->addWidget(rightLabel(QStringLiteral("Maximum memory usage for timestep caching (MB)")), 0, 1);
    memoryGrid->addWidget(availableField, 0, 2);
    memoryGrid->addWidget(memoryLabel, 0, 3);
    // The cache holds the barrier as a fraction: 0.05 is shown as 5, and okClicked multiplies by
    // 0.01 to get back.
    barrierField = numberField(0, 100, 100 * Cache::cacheBarrier());
    memoryGrid->addWidget(rightLabel(QStringLiteral("Don't cache timesteps which are larger than (% of cache memory)")),
                          1, 1);
    memoryGrid->addWidget(barrierField, 1, 2);
    uncompressBox = new QCheckBox();
    // Each new window starts unticked, so Ok passes uncompressOff unless the user ticks the box,
    // whatever the field shows.
    uncompressBox->setChecked(false);
    uncompressField = numberField(0, largestField, double(Cache::uncompress()) / bytesPerMB);
    // Disabled by hand because toggled reports only later changes, not the initial state.
    uncompressField->setEnabled(false);
    connect(uncompressBox, &QCheckBox::toggled, uncompressField, &QWidget::setEnabled);
    memoryGrid->addWidget(uncompressBox, 2, 0);
    memoryGrid->addWidget(rightLabel(QStringLiteral("Temporarily uncompress files which are larger than (MB)")), 2, 1);
    memoryGrid->addWidget(uncompressField, 2, 2);
    tempDirField = new IconLineEdit();
    tempDirField->createRightButton(QIcon(g_load_file_icon));
    tempDirField->setFrame(true);
    tempDirField->setReadOnly(false);
    tempDirField->setText(Cache::tempDir());
    connect(tempDirField, &IconLineEdit::rightButtonClicked, this, &SettingsWidget::selectFolder);
    memoryGrid->addWidget(rightLabel(QStringLiteral("Directory for temporary uncompression")), 3, 1);
    memoryGrid->addWidget(tempDirField, 3, 2);
    tabs->addTab(memoryPage, QStringLiteral("Memory"));

    confirmationBox = new QCheckBox();
    confirmationBox->setChecked(KVMessagebox::questionAlwaysYes);
    // Dividing by 1000.0 keeps the fraction: 1500 ms is shown as 1.5, where integer division would
    // give 1.
    hotkeyField = numberField(0, 100, MainWindow::hotkeyTimeout / 1000.0);
    animationField = numberField(0, 100, Animation::animationTime / 1000.0);
    tabs->addTab(centredRows({{QStringLiteral("Hide and affirm confirmation dialogs"), confirmationBox},
                              {QStringLiteral("Time a hotkey chain is retained (seconds)"), hotkeyField},
                              {QStringLiteral("Time between frames in animation (seconds)"), animationField}}),
                 QStringLiteral("Miscellaneous"));

    auto* buttons = new QHBoxLayout();
    buttons->addItem(expandingSpacer());
    auto* okButton = new QPushButton(QIcon(g_ok_16_icon), QStringLiteral("Ok"));
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"));
    buttons->addWidget(okButton);
    buttons->addWidget(closeButton);
    // Installing the layout on this window makes the tabs and buttons its children, so they are
    // deleted with it.
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs);
    layout->addLayout(buttons);

    connect(okButton, &QPushButton::released, this, &SettingsWidget::okClicked);
    // Closing this way drops the pending colours and the edits, as only okClicked writes them out.
    connect(closeButton, &QPushButton::clicked, this, &SettingsWidget::close);
    connect(bgButton, &QPushButton::clicked, this, &SettingsWidget::bgClicked);
    connect(fgButton, &QPushButton::clicked, this, &SettingsWidget::fgClicked);
    show();
}

SettingsWidget::~SettingsWidget()
{
    if (instance == this)
        instance = nullptr;
}

// awk prints the second column of the MemAvailable line, which is in kB: 2048000 becomes 2000 MB.
qint64 SettingsWidget::availableMemoryMB()
{
    QProcess awk;
    awk.start(QStringLiteral("awk"), {QStringLiteral("/MemAvailable/ { print $2 }"), QStringLiteral("/proc/meminfo")});
    // False on a timeout and also when awk could not start. After the kill, the second wait lets
    // the process end before the QProcess is destroyed.
    if (!awk.waitForFinished(memoryQueryTimeout)) {
        awk.kill();
        awk.waitForFinished();
    }
    QByteArray output = awk.readAllStandardOutput();
    const int end = output.indexOf('\0');
    if (end >= 0)
        output.truncate(end);
    bool ok = false;
    // Empty or non-numeric output leaves ok false, and the result is then 0.
    const qint64 kilobytes = output.trimmed().toLongLong(&ok, 10);
    return ok ? kilobytes / 1024 : 0;
}

void SettingsWidget::showColor(QPushButton* button, int color)
{
    // The mask limits the value to six hex digits and the padding fills them up: 255 gives
    // #0000ff, where unpadded it would be #ff.
    button->setStyleSheet(QStringLiteral("background-color: #%1;").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0')));
}

bool SettingsWidget::chooseColor(int start, int fallback, int* chosen)
{
    QColorDialog::setCustomColor(0, QColor(QRgb(fallback)));
    const QColor startColor(QRgb(start & 0xFFFFFF));
    const QColor color = colorChooser ? colorChooser(startColor) : QColorDialog::getColor(startColor);
    // A cancelled dialog returns an invalid colour; chosen is left untouched, so the earlier
    // pending colour stays.
    if (!color.isValid())
        return false;
    *chosen = int(color.rgb() & 0xFFFFFF);
    return true;
}

void SettingsWidget::bgClicked()
{
    // The dialog starts from the colour in force, and the choice goes only into pendingBg until
    // Ok.
    if (chooseColor(ImageHandler::normalBgColor, 0xD4D4D4, &pendingBg))
        showColor(bgButton, pendingBg);
}

void SettingsWidget::fgClicked()
{
    if (chooseColor(ImageHandler::normalFgColor, 0x000000, &pendingFg))
        showColor(fgButton, pendingFg);
}

// Asks again until the user picks a writable folder or cancels. Only the text field changes here;
// the cache gets the folder in okClicked.
void SettingsWidget::selectFolder()
{
    const QString caption = QStringLiteral("Choose folder for temporary uncompression.");
    QString start = tempDirField->text();
    for (;;) {
        const QString folder = folderChooser
            ? folderChooser(caption, start)
            : QFileDialog::getExistingDirectory(this, caption, start, QFileDialog::ShowDirsOnly);
        // Cancelling gives an empty path, and the field keeps its text.
        if (folder.isEmpty())
            return;
        const QFileInfo info(folder);
        if (info.isDir() && info.isWritable()) {
            tempDirField->setText(folder);
            return;
        }
        KVMessagebox::warning(QStringLiteral("Permission denied"),
                              QStringLiteral("You are not permitted to create files in the chosen directory.\n"
                                             "Please choose another directory."),
                              QMessageBox::Ok, QPoint(0, 0));
        // The next dialog opens at the refused folder, so the user can go on from there.
        start = folder;
    }
}

// Everything except the temporary directory takes effect before that directory is checked. If it
// is refused, the other settings stay applied and the window stays open for another try.
void SettingsWidget::okClicked()
{
    ImageHandler::normalBgColor = pendingBg;
    ImageHandler::normalFgColor = pendingFg;
    ImageHandler::fontFamily = fontBox->currentText();
    ImageHandler::fontSize = sizeBox->currentText();
    KVMessagebox::questionAlwaysYes = confirmationBox->isChecked();
    MainWindow::hotkeyTimeout = toMilliseconds(hotkeyField->value());
    Animation::animationTime = toMilliseconds(animationField->value());

    // The statics above are set first, so whatever the refresh reads from them is already new.
    // Without a main window there is nothing to refresh.
    if (MainWindow* main = MainWindow::existingInstance()) {
        main->applyFont();
        for (ImageWidget* window : main->getAllMembers())
            window->resizeImageSlot();
        main->emitFontChangedSignal();
    }

    Cache::setLimits({toBytes(availableField->value()), barrierField->value() * 0.01,
                      uncompressBox->isChecked() ? toBytes(uncompressField->value()) : uncompressOff});

    // Checked here although selectFolder checks too, because the field can also be edited by hand.
    const QFileInfo folder(tempDirField->text());
    if (folder.isDir() && folder.isWritable()) {
        Cache::setTempDir(tempDirField->text());
        close();
        return;
    }
    KVMessagebox::warning(QStringLiteral("Permission denied"),
                          QStringLiteral("You are not permitted to create files in the chosen temporary "
                                         "uncompression directory.\nPlease choose another directory."),
                          QMessageBox::Ok, QPoint(0, 0));
}
