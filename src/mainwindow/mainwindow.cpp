#include "mainwindow.h"

#include "cache.h"
#include "filemanager.h"
#include "hotkeyaction.h"
#include "icons.h"
#include "imagehandler.h"
#include "messagebox.h"
#include "progressrelay.h"
#include "recentfilehandler.h"
#include "version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>

namespace {

const QString settingsGroup = QStringLiteral("MainWindow");
const QPoint defaultPosition(50, 50);
const QSize defaultSize(800, 800);
constexpr int defaultHotkeyTimeout = 2000;
constexpr int defaultAnimationTime = 500;
constexpr qint64 defaultAvailable = 536870912;
constexpr qint64 defaultUncompress = 134217728;
constexpr double defaultCacheBarrier = 0.125;

} // namespace

MainWindow* MainWindow::instance = nullptr;
bool MainWindow::showGui = true;
int MainWindow::hotkeyTimeout = defaultHotkeyTimeout;
int MainWindow::animationTime = defaultAnimationTime;
bool MainWindow::scriptHide = true;

MainWindow* MainWindow::getInstance()
{
    // The static is set inside the constructor, so objects built there reach the partial window.
    if (!instance)
        new MainWindow();
    return instance;
}

MainWindow::MainWindow(QWidget* parent)
    : QMainWindow(parent)
{
    instance = this;
    WindowHost::setInstance(this);
    setWindowTitle(APP_NAME + QLatin1Char(' ') + APP_VERSION);
    statusBar()->show();

    createCentralArea();
    createActions();
    createMenus();
    createToolBars();
    // Taken before the store is read: the arrangement the tool bars have when nothing is stored.
    builtInState = saveState(0);

    recentFiles = std::make_unique<RecentFileHandler>();
    recentFiles->createMenu(recentMenu);

    readSettings();
    FileManager::clearTempFiles();
    enableMenus(false);
    createStatusBar();

    connect(this, &MainWindow::addProgressBarSignal, this, &MainWindow::addProgressBar);
    connect(this, &MainWindow::updateProgressBarSignal, this, &MainWindow::updateProgressBar);
    connect(this, &MainWindow::removeProgressBarSignal, this, &MainWindow::removeProgressBar);
    ProgressRelay* relay = ProgressRelay::instance();
    connect(relay, &ProgressRelay::addProgressBarSignal, this, &MainWindow::addProgressBar);
    connect(relay, &ProgressRelay::updateProgressBarSignal, this, &MainWindow::updateProgressBar);
    connect(relay, &ProgressRelay::removeProgressBarSignal, this, &MainWindow::removeProgressBar);
}

MainWindow::~MainWindow()
{
    if (WindowHost::instance() == this)
        WindowHost::setInstance(nullptr);
    if (instance == this)
        instance = nullptr;
}

void MainWindow::createCentralArea()
{
    tabSplitter = new QSplitter();
    tabSplitter->setContentsMargins(0, 0, 0, 0);
    tabSplitter->setChildrenCollapsible(false);
    auto* tabs = new QTabWidget();
    tabSplitter->addWidget(tabs);
    tabWidgets.append(tabs);
    setCentralWidget(tabSplitter);
}

void MainWindow::createActions()
{
    openAct = new HotkeyAction(QIcon(g_load_file_icon), QStringLiteral("Open solution"), QStringLiteral("f+o"), this);
    openAct->setToolTip(tr("Open a KESTRAN solution file(s)"));
    reloadAct = new HotkeyAction(QIcon(g_refresh_16_icon), QStringLiteral("Reload all solutions"),
                                 QStringLiteral("f+r"), this);
    reloadAct->setToolTip(tr("Reload all open KESTRAN solution file(s)"));
    quitAct = new HotkeyAction(QIcon(g_quit_16_icon), QStringLiteral("Quit"), QStringLiteral("f+q"), this);
    quitAct->setToolTip(tr("Quit the application "));
    connect(quitAct, &QAction::triggered, this, &MainWindow::quitGUISlot);
    exportDatasetAct = new HotkeyAction(QIcon(g_export_16_icon), QStringLiteral("Export window contents as dataset"),
                                        QStringLiteral("f+d"), this);
    exportDatasetAct->setToolTip(
        tr("Export the contents of one or multiple windows to a KESTRAN solution file"));
    exportGroupAct = new HotkeyAction(QIcon(g_export_16_icon), QStringLiteral("Export group as image"),
                                      QStringLiteral("f+i"), this);
    exportGroupAct->setToolTip(tr("Export the current group as an image file. Multiple timesteps can be "
                                  "exported as multiple image files."));
    restoreDefaultsAct = new HotkeyAction(QIcon(g_refresh_16_icon), QStringLiteral("Restore default settings"),
                                          QStringLiteral("o+r"), this);
    connect(restoreDefaultsAct, &QAction::triggered, this, &MainWindow::restoreDefaultsSlot);
}

void MainWindow::createMenus()
{
    auto addMenu = [this](const QString& title, const QString& name) {
        QMenu* menu = menuBar()->addMenu(title);
        menu->setObjectName(name);
        return menu;
    };
    fileMenu = addMenu(tr("File"), QStringLiteral("fileMenu"));
    windowMenu = addMenu(tr("Window"), QStringLiteral("windowMenu"));
    analysisMenu = addMenu(tr("Data analysis"), QStringLiteral("analysisMenu"));
    viewMenu = addMenu(tr("View"), QStringLiteral("viewMenu"));
    annotationsMenu = addMenu(tr("Annotations"), QStringLiteral("annotationsMenu"));
    animationMenu = addMenu(tr("Animation"), QStringLiteral("animationMenu"));
    edxMenu = addMenu(tr("Virtual EDX"), QStringLiteral("edxMenu"));
    mousePointerMenu = addMenu(tr("Mouse pointer"), QStringLiteral("mousePointerMenu"));
    groupingMenu = addMenu(tr("Grouping"), QStringLiteral("groupingMenu"));
    scriptingMenu = addMenu(tr("Scripting"), QStringLiteral("scriptingMenu"));
    optionsMenu = addMenu(tr("Options"), QStringLiteral("optionsMenu"));
    menuBar()->addSeparator();
    helpMenu = addMenu(tr("Help"), QStringLiteral("helpMenu"));

    fileMenu->addAction(openAct);
    recentMenu = fileMenu->addMenu(QIcon(g_load_file_icon), tr("Load &recent"));
    recentMenu->setObjectName(QStringLiteral("recentMenu"));
    fileMenu->addSeparator();
    fileMenu->addAction(reloadAct);
    fileMenu->addSeparator();
    fileMenu->addAction(exportDatasetAct);
    fileMenu->addAction(exportGroupAct);
    fileMenu->addSeparator();
    fileMenu->addAction(quitAct);

    optionsMenu->addAction(restoreDefaultsAct);

    view3DMenu = viewMenu->addMenu(QIcon(g_cube_16_icon), tr("3D"));
    view3DMenu->setObjectName(QStringLiteral("view3DMenu"));
}

void MainWindow::createToolBars()
{
    // The stored window state finds the tool bars by these names.
    animationToolBar = addToolBar(tr("Animation"));
    animationToolBar->setObjectName(QStringLiteral("AnimatonToolBar"));
    cuttingPlaneToolBar = addToolBar(tr("CuttingPlane"));
    cuttingPlaneToolBar->setObjectName(QStringLiteral("CuttingPlaneToolBar"));
    mousePointerToolBar = addToolBar(tr("Mouse pointer"));
    mousePointerToolBar->setObjectName(QStringLiteral("mousepointer"));
}

void MainWindow::createStatusBar()
{
    const int stretches[3] = {3, 2, 2};
    for (int stretch : stretches) {
        auto* label = new QLabel(statusBar());
        statusBar()->addWidget(label, stretch);
        mouseDescriptionLabels.append(label);
    }
    for (int row = 0; row < 3; ++row)
        setMouseDescription(row, 0);
}

QList<QMenu*> MainWindow::dataMenus() const
{
    return {windowMenu, analysisMenu, viewMenu, view3DMenu, annotationsMenu,
            animationMenu, edxMenu, mousePointerMenu, groupingMenu};
}

QList<QToolBar*> MainWindow::toolBars() const
{
    return {animationToolBar, cuttingPlaneToolBar, mousePointerToolBar};
}

void MainWindow::enableMenus(bool on)
{
    for (QMenu* menu : dataMenus())
        menu->setEnabled(on);
    for (QToolBar* bar : toolBars())
        bar->setEnabled(on);
    exportDatasetAct->setEnabled(on);
    exportGroupAct->setEnabled(on);
}

void MainWindow::addProgressBar(QString label, long minVal, long maxVal)
{
    ++progressCount;
    loading = true;
    if (!progressBar) {
        progressLabel = new QLabel();
        progressBar = new QProgressBar();
        progressBar->setAlignment(Qt::AlignRight);
        statusBar()->addPermanentWidget(progressLabel, 0);
        statusBar()->addPermanentWidget(progressBar, 0);
    }
    // The latest display takes over the one bar; its updates follow.
    progressLabel->setText(label);
    progressBar->setRange(int(minVal), int(maxVal));
    progressBar->setValue(int(minVal));
}

void MainWindow::updateProgressBar(long value)
{
    if (progressBar)
        progressBar->setValue(int(value));
}

void MainWindow::removeProgressBar()
{
    if (progressCount == 0)
        return;
    if (--progressCount > 0)
        return;
    loading = false;
    statusBar()->removeWidget(progressBar);
    statusBar()->removeWidget(progressLabel);
    progressBar->deleteLater();
    progressLabel->deleteLater();
    progressBar = nullptr;
    progressLabel = nullptr;
}

void MainWindow::quitGUISlot()
{
    const QMessageBox::StandardButton answer = KVMessagebox::question(
        APP_NAME, QStringLiteral("Do you really wish to exit %1 ?").arg(APP_NAME),
        QMessageBox::Yes | QMessageBox::No, QPoint(0, 0));
    if (answer != QMessageBox::No)
        quitGUI();
}

void MainWindow::quitGUI()
{
    // Copies go before the settings, so a failing write cannot keep them.
    FileManager::clearTempFiles();
    writeSettings();
    QCoreApplication::exit(0);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    quitGUISlot();
}

void MainWindow::applyFont()
{
    QFont font;
    QFont::StyleHint hint = QFont::Monospace;
    if (ImageHandler::fontFamily == QLatin1String("Sans Serif"))
        hint = QFont::SansSerif;
    else if (ImageHandler::fontFamily == QLatin1String("Serif"))
        hint = QFont::Serif;
    font.setStyleHint(hint, QFont::PreferDefault);
    font.setFamily(font.defaultFamily());
    const int size = ImageHandler::fontSize.toInt(nullptr, 10);
    if (size > 0)
        font.setPointSize(size);
    setFont(font);
    QApplication::setFont(font);
}

void MainWindow::defaultSettings()
{
    Cache::available = defaultAvailable;
    Cache::tempDir = Cache::defaultTempDir();
    Cache::cacheBarrier = defaultCacheBarrier;
    Cache::uncompress = defaultUncompress;
    ImageHandler::exportFgColor = 0x000000;
    ImageHandler::exportBgColor = 0xFFFFFF;
    ImageHandler::normalFgColor = 0x000000;
    ImageHandler::normalBgColor = 0xD4D4D4;
    ImageHandler::highlightBgColor = 0xFFFFFF;
    ImageHandler::fontFamily = QStringLiteral("Sans Serif");
    ImageHandler::fontSize = QStringLiteral("12");
    applyFont();
    KVMessagebox::questionAlwaysYes = false;
    hotkeyTimeout = defaultHotkeyTimeout;
    animationTime = defaultAnimationTime;
    restoreState(builtInState, 0);
    showNormal();
    resize(defaultSize);
    move(defaultPosition);
}

void MainWindow::readSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    if (!settings.contains(QStringLiteral("hasSettings"))) {
        settings.endGroup();
        defaultSettings();
        writeSettings();
        settings.beginGroup(settingsGroup);
    }

    const QByteArray state = settings.value(QStringLiteral("state")).toByteArray();
    if (!state.isEmpty())
        restoreState(state, 0);
    resize(settings.value(QStringLiteral("size")).toSize());
    move(settings.value(QStringLiteral("pos")).toPoint());
    maximizedFlag = settings.value(QStringLiteral("maximized")).toBool();

    // A missing or zero cache value would stop all caching or put copies in the root folder.
    if (settings.contains(QStringLiteral("cacheBarrier"))) {
        const double barrier = settings.value(QStringLiteral("cacheBarrier")).toDouble();
        if (barrier > 0)
            Cache::cacheBarrier = barrier;
        const qint64 uncompress = qint64(settings.value(QStringLiteral("uncompress")).toULongLong());
        if (uncompress > 0)
            Cache::uncompress = uncompress;
        const qint64 available = qint64(settings.value(QStringLiteral("available")).toULongLong());
        if (available > 0)
            Cache::available = available;
        const QString tempDir = settings.value(QStringLiteral("tempDir")).toString();
        if (!tempDir.isEmpty())
            Cache::tempDir = tempDir;
    }
    if (Cache::cacheBarrier <= 0)
        Cache::cacheBarrier = defaultCacheBarrier;
    if (Cache::uncompress <= 0)
        Cache::uncompress = defaultUncompress;
    if (Cache::available <= 0)
        Cache::available = defaultAvailable;
    if (Cache::tempDir.isEmpty())
        Cache::tempDir = Cache::defaultTempDir();

    ImageHandler::exportBgColor = settings.value(QStringLiteral("exportBgColor")).toInt();
    ImageHandler::exportFgColor = settings.value(QStringLiteral("exportFgColor")).toInt();
    ImageHandler::highlightBgColor = settings.value(QStringLiteral("highlightBgColor")).toInt();
    ImageHandler::normalBgColor = settings.value(QStringLiteral("normalBgColor")).toInt();
    ImageHandler::normalFgColor = settings.value(QStringLiteral("normalFgColor")).toInt();
    ImageHandler::fontFamily = settings.value(QStringLiteral("font_family")).toString();
    ImageHandler::fontSize = settings.value(QStringLiteral("font_size")).toString();
    applyFont();

    scriptHide = settings.value(QStringLiteral("scriptHide")).toBool();
    hotkeyTimeout = settings.value(QStringLiteral("hotkeyTimeout")).toInt();
    if (hotkeyTimeout <= 0)
        hotkeyTimeout = defaultHotkeyTimeout;
    animationTime = settings.value(QStringLiteral("animationTime")).toInt();
    if (animationTime <= 0)
        animationTime = defaultAnimationTime;
    KVMessagebox::questionAlwaysYes = settings.value(QStringLiteral("alwaysYes")).toBool();
    settings.endGroup();
}

void MainWindow::writeSettings()
{
    QSettings settings;
    settings.beginGroup(settingsGroup);
    settings.setValue(QStringLiteral("pos"), pos());
    settings.setValue(QStringLiteral("size"), size());
    settings.setValue(QStringLiteral("maximized"), isMaximized());
    settings.setValue(QStringLiteral("state"), saveState(0));
    settings.setValue(QStringLiteral("exportBgColor"), ImageHandler::exportBgColor);
    settings.setValue(QStringLiteral("exportFgColor"), ImageHandler::exportFgColor);
    settings.setValue(QStringLiteral("highlightBgColor"), ImageHandler::highlightBgColor);
    settings.setValue(QStringLiteral("normalBgColor"), ImageHandler::normalBgColor);
    settings.setValue(QStringLiteral("normalFgColor"), ImageHandler::normalFgColor);
    settings.setValue(QStringLiteral("font_family"), ImageHandler::fontFamily);
    settings.setValue(QStringLiteral("font_size"), ImageHandler::fontSize);
    settings.setValue(QStringLiteral("cacheBarrier"), Cache::cacheBarrier);
    settings.setValue(QStringLiteral("uncompress"), Cache::uncompress);
    settings.setValue(QStringLiteral("available"), Cache::available);
    settings.setValue(QStringLiteral("tempDir"), Cache::tempDir);
    settings.setValue(QStringLiteral("scriptHide"), scriptHide);
    settings.setValue(QStringLiteral("alwaysYes"), KVMessagebox::questionAlwaysYes);
    settings.setValue(QStringLiteral("hotkeyTimeout"), hotkeyTimeout);
    settings.setValue(QStringLiteral("animationTime"), animationTime);
    settings.setValue(QStringLiteral("hasSettings"), true);
    settings.endGroup();
}

void MainWindow::restoreDefaultsSlot()
{
    const QMessageBox::StandardButton answer = KVMessagebox::question(
        APP_NAME, QStringLiteral("Do you really wish to restore the default settings?"),
        QMessageBox::Yes | QMessageBox::No, QPoint(0, 0));
    if (answer == QMessageBox::No)
        return;
    defaultSettings();
    emit fontChangedSignal();
}

void MainWindow::showMainWindow()
{
    if (!showGui)
        showMinimized();
    else if (maximizedFlag)
        showMaximized();
    else
        showNormal();
}

QList<ImageWidget*> MainWindow::getGroupMembers(bool all)
{
    Q_UNUSED(all)
    return {};
}

QList<ImageWidget*> MainWindow::getGroupMembers(int group, bool all)
{
    Q_UNUSED(group)
    Q_UNUSED(all)
    return {};
}

void MainWindow::increaseTimestep(int delta)
{
    Q_UNUSED(delta)
}

void MainWindow::setMouseDescription(int row, int kind)
{
    if (row < 0 || row >= 3 || mouseDescriptionCodes[row] == kind)
        return;
    mouseDescriptionCodes[row] = kind;
    QString text;
    switch (kind) {
    case 13: text = tr("3D cutting plane settings"); break;
    case 14: text = tr("Timestep/animation actions"); break;
    case 15: text = tr("Mouse pointer selection"); break;
    default: break;
    }
    if (row < mouseDescriptionLabels.size())
        mouseDescriptionLabels.at(row)->setText(text);
}
