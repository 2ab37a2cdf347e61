#include "mainwindow.h"

#include "cache.h"
#include "dataset.h"
#include "filemanager.h"
#include "globals.h"
#include "groupwidget.h"
#include "hotkeyaction.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mdisubwindow.h"
#include "messagebox.h"
#include "progressrelay.h"
#include "recentfilehandler.h"
#include "scripteditorwidget.h"
#include "version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFileInfo>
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
#include <QTimer>
#include <QToolBar>

#include <algorithm>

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
    connect(recentFiles.get(), &RecentFileHandler::readFile, this, &MainWindow::readRecentFileSlot);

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
    // The windows die with their frames after this body; they must not reach the list then.
    for (ImageWidget* window : qAsConst(windows))
        disconnect(window, nullptr, this, nullptr);
    windows.clear();
    groups.clear();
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
    connect(openAct, &QAction::triggered, this, &MainWindow::loadFileSlot);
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
    createGroupAct = new HotkeyAction(QIcon(g_add_19_icon), QStringLiteral("Create new group"), QStringLiteral("g+c"), this);
    createGroupAct->setToolTip(tr("Create a new group to handle separately"));
    connect(createGroupAct, &QAction::triggered, this, &MainWindow::createGroupSlot);
    closeAllAct = new HotkeyAction(QIcon(g_close_all_window_16_icon), QStringLiteral("Close all windows"),
                                   QStringLiteral("w+x"), this);
    closeAllAct->setToolTip(tr("Close all windows of the current group"));
    connect(closeAllAct, &QAction::triggered, this, &MainWindow::closeAllDatasetsSlot);
    tileAct = new HotkeyAction(QIcon(g_tile_32_icon), QStringLiteral("Tile windows"), QStringLiteral("w+t"), this);
    tileAct->setToolTip(tr("Tile current goup"));
    connect(tileAct, &QAction::triggered, this, &MainWindow::tileWindowsSlot);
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

    windowMenu->addAction(tileAct);
    windowMenu->addSeparator();
    windowMenu->addAction(closeAllAct);
    groupingMenu->addAction(createGroupAct);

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
    return getGroupMembers(false, all, false);
}

QList<ImageWidget*> MainWindow::getGroupMembers(int group, bool all)
{
    return getGroupMembers(group, false, false, all, false);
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

QList<ImageWidget*> MainWindow::getGroupMembers(int groupId, bool invert, bool skipNoImage, bool includeInactive,
                                                bool sortByStacking)
{
    QList<ImageWidget*> members;
    for (ImageWidget* window : QList<ImageWidget*>(windows)) {
        if ((window->getGroup() == groupId) == invert)
            continue;
        if (!includeInactive && !window->isGrouped())
            continue;
        ImageHandler* handler = window->getImageHandler();
        if (skipNoImage && (!handler || handler->getNoImage()))
            continue;
        members.append(window);
    }
    if (!sortByStacking)
        return members;
    auto stackKey = [](ImageWidget* window) {
        auto* frame = qobject_cast<QMdiSubWindow*>(window->parentWidget());
        QMdiArea* area = frame ? frame->mdiArea() : nullptr;
        return area ? int(area->subWindowList(QMdiArea::StackingOrder).indexOf(frame)) : -1;
    };
    std::stable_sort(members.begin(), members.end(),
                     [&](ImageWidget* a, ImageWidget* b) { return stackKey(a) < stackKey(b); });
    return members;
}

QList<ImageWidget*> MainWindow::getGroupMembers(bool skipNoImage, bool includeInactive, bool sortByStacking)
{
    GroupWidget* group = getCurrentGroup();
    if (!group)
        return {};
    return getGroupMembers(group->getGroupId(), false, skipNoImage, includeInactive, sortByStacking);
}

GroupWidget* MainWindow::getCurrentGroup() const
{
    if (groups.isEmpty() || tabWidgets.isEmpty())
        return nullptr;
    QTabWidget* tabs = tabWidgets.first();
    const int index = tabs->currentIndex();
    if (index < 0)
        return nullptr;
    return groups.value(tabs->tabText(index), nullptr);
}

QList<GroupWidget*> MainWindow::getAllGroups(const QString& name) const
{
    if (name.isEmpty())
        return groups.values();
    GroupWidget* group = groups.value(name, nullptr);
    if (!group)
        return {};
    return {group};
}

bool MainWindow::showGroup(int groupId)
{
    const QString name = GroupWidget::nameOf(groupId);
    for (QTabWidget* tabs : qAsConst(tabWidgets)) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == name) {
                tabs->setCurrentIndex(i);
                return true;
            }
        }
    }
    return false;
}

GroupWidget* MainWindow::createGroup(int expectedWindows)
{
    auto* group = new GroupWidget(expectedWindows);
    QTabWidget* tabs = tabWidgets.first();
    const int index = tabs->addTab(group, group->getGroupName());
    groups.insert(group->getGroupName(), group);
    tabs->setCurrentIndex(index);
    return group;
}

void MainWindow::createGroupSlot()
{
    createGroup(1);
    if (ScriptEditorWidget::logEnabled())
        ScriptEditorWidget::logScript(QStringLiteral("group add"));
}

bool MainWindow::setCurrentGroup(ImageWidget* window, int groupId, bool log)
{
    if (log && ScriptEditorWidget::logEnabled())
        ScriptEditorWidget::logScript(QStringLiteral("window group %1 %2").arg(window->getID()).arg(groupId));
    GroupWidget* target = groups.value(GroupWidget::nameOf(groupId), nullptr);
    if (!target)
        return false;
    const bool wasActive = window->isGrouped();
    window->setGrouped(false);
    if (!windows.contains(window)) {
        windows.append(window);
        // A window closed through its own frame leaves the model with it.
        connect(window, &ImageWidget::removed, this, [this, window]() { windows.removeAll(window); });
    }
    if (auto* oldFrame = qobject_cast<MdiSubWindow*>(window->parentWidget())) {
        oldFrame->releaseImageWidget();
        window->setParent(this);
        if (QMdiArea* area = oldFrame->mdiArea())
            area->removeSubWindow(oldFrame);
        oldFrame->close();
        QTimer::singleShot(500, oldFrame, &QObject::deleteLater);
    }
    auto* frame = new MdiSubWindow(window, nullptr);
    const QList<QMdiSubWindow*> present = target->subWindowList(QMdiArea::CreationOrder);
    if (!present.isEmpty())
        frame->resize(present.first()->size());
    target->addSubWindow(frame);
    frame->show();
    window->addToGroup(groupId);
    window->setGrouped(wasActive);
    updateAnimationToolbar();
    return true;
}

void MainWindow::setCurrentGroup(const QString& windowName, int groupId, bool log)
{
    for (ImageWidget* window : qAsConst(windows)) {
        if (window->getWindowName(false) == windowName) {
            setCurrentGroup(window, groupId, log);
            return;
        }
    }
}

void MainWindow::removeImageWidget(ImageWidget* window)
{
    windows.removeAll(window);
    disconnect(window, nullptr, this, nullptr);
    if (auto* frame = qobject_cast<MdiSubWindow*>(window->parentWidget())) {
        frame->releaseImageWidget();
        window->setParent(this);
        if (QMdiArea* area = frame->mdiArea())
            area->removeSubWindow(frame);
        frame->close();
        delete frame;
        updateAnimationToolbar();
    }
    delete window;
}

void MainWindow::removeGroup(GroupWidget* group)
{
    const QList<ImageWidget*> members = getGroupMembers(group->getGroupId(), false, false, true, false);
    for (ImageWidget* window : members)
        removeImageWidget(window);
    for (QTabWidget* tabs : qAsConst(tabWidgets)) {
        for (int i = 0; i < tabs->count(); ++i) {
            if (tabs->tabText(i) == group->getGroupName()) {
                tabs->removeTab(i);
                break;
            }
        }
    }
    groups.remove(group->getGroupName());
}

void MainWindow::reset()
{
    const QList<GroupWidget*> all = getAllGroups(QString());
    for (GroupWidget* group : all) {
        removeGroup(group);
        delete group;
    }
    {
        QMutexLocker locker(&GroupWidget::groupIdMutex);
        GroupWidget::nextGroupId = 1;
    }
    {
        QMutexLocker locker(&ImageWidget::idMutex);
        ImageWidget::idCounter = 1;
    }
    // Datasets held elsewhere (copies, dialogs) keep their ids; new ones must not repeat them.
    int largest = 0;
    for (Dataset* dataset : Dataset::getAllDatasets())
        largest = std::max(largest, dataset->getDatasetId());
    Dataset::resetIdCounter();
    if (largest > 0)
        Dataset::idCounter = largest + 1;
}

void MainWindow::tileWindows()
{
    if (GroupWidget* group = getCurrentGroup())
        group->tileWindows();
}

void MainWindow::tileWindowsSlot()
{
    tileWindows();
    if (ScriptEditorWidget::logEnabled())
        ScriptEditorWidget::logScript(QStringLiteral("window tile"));
}

bool MainWindow::loadMdiFiles(const QStringList& paths)
{
    ScriptEditorWidget::active = false;
    GroupWidget* group = getCurrentGroup();
    for (ImageWidget* window : getGroupMembers(false, false, false)) {
        if (ImageHandler* handler = window->getImageHandler())
            handler->redoZoom();
    }
    bool any = false;
    for (const QString& path : paths) {
        if (loadMdiFile(path, group))
            any = true;
    }
    ScriptEditorWidget::active = true;
    return any;
}

ImageWidget* MainWindow::loadMdiFile(const QString& path)
{
    GroupWidget* group = getCurrentGroup();
    return loadMdiFile(path, group);
}

ImageWidget* MainWindow::loadMdiFile(const QString& path, GroupWidget*& group)
{
    QList<ImageWidget*> made;
    for (int block = 0;; ++block) {
        auto* window = new ImageWidget();
        if (!window->loadFile(path, block)) {
            delete window;
            break;
        }
        made.append(window);
    }
    if (made.isEmpty())
        return nullptr;
    const int count = int(made.size());
    if (!group)
        group = createGroup(count);
    else if (count > 1 && !getGroupMembers(group->getGroupId(), false, false, true, false).isEmpty())
        group = createGroup(count);
    for (ImageWidget* window : qAsConst(made))
        setCurrentGroup(window, group->getGroupId(), false);
    const QList<QMdiSubWindow*> frames = group->subWindowList(QMdiArea::CreationOrder);
    if (frames.size() > count) {
        auto* first = qobject_cast<MdiSubWindow*>(frames.first());
        ImageWidget* sourceWindow = first ? first->getImageWidget() : nullptr;
        ImageHandler* source = sourceWindow ? sourceWindow->getImageHandler() : nullptr;
        if (source) {
            for (ImageWidget* window : qAsConst(made)) {
                if (ImageHandler* handler = window->getImageHandler())
                    handler->transferProperties(source);
            }
        }
    }
    enableMenus(true);
    return made.last();
}

QString MainWindow::windowAddLine(const QStringList& paths)
{
    QString line = QStringLiteral("window add");
    for (const QString& path : paths) {
        if (path.contains(QLatin1Char(' ')))
            line += QStringLiteral(" \"%1\"").arg(path);
        else
            line += QLatin1Char(' ') + path;
    }
    return line;
}

QString MainWindow::generateFileFilter()
{
    static const QString filter = []() {
        const QList<QPair<QString, QStringList>> categories = {
            {QStringLiteral("Interface properties"), {"krum", "vel", "intf", "mueS", "driv", "dGsp"}},
            {QStringLiteral("Bulk fields"), {"frac*", "orie", "phas", "rhoD", "rex", "mill*", "korn", "enth"}},
            {QStringLiteral("Temperature"), {"temp"}},
            {QStringLiteral("Concentration"), {"conc*", "c*Pha*", "numR"}},
            {QStringLiteral("Flow"), {"v*CV", "pCV"}},
            {QStringLiteral("Stress"), {"s*CV", "u*CV", "vM", "dGsp", "hStr"}},
            {QStringLiteral("VTK-Files"), {"vtk", "vtk.gz"}},
            {QStringLiteral("Volume change"), {"mole", "molV", "expa"}},
        };
        QStringList seen;
        QString allFiles = QStringLiteral("All Kestran files(*.stiff *.sigma ");
        QString categoryText;
        for (const auto& category : categories) {
            categoryText += category.first + QLatin1Char('(');
            for (const QString& key : category.second) {
                const QString patterns = QStringLiteral("*.%1 *_%1.ktr ").arg(key);
                categoryText += patterns;
                if (!seen.contains(key)) {
                    seen.append(key);
                    allFiles += patterns;
                }
            }
            categoryText += QStringLiteral(");;");
        }
        allFiles += QStringLiteral(");;");
        return QStringLiteral("%1%2All files(*)").arg(allFiles, categoryText);
    }();
    return filter;
}

void MainWindow::loadFileSlot()
{
    auto* dialog = new QFileDialog(this, QStringLiteral("Open KESTRAN solution"), Globals::getLastPath(),
                                   generateFileFilter());
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setOption(QFileDialog::HideNameFilterDetails, true);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    const QStringList files = dialog->selectedFiles();
    dialog->hide();
    dialog->deleteLater();
    if (!accepted || files.isEmpty())
        return;
    Globals::setLastPath(QFileInfo(files.first()).absolutePath());
    loadMdiFiles(files);
    for (const QString& file : files)
        recentFiles->setCurrentFile(file);
    if (ScriptEditorWidget::logEnabled())
        ScriptEditorWidget::logScript(windowAddLine(files));
}

void MainWindow::readRecentFileSlot(QString path)
{
    recentMenu->close();
    fileMenu->close();
    update();
    if (!QFileInfo::exists(path)) {
        KVMessagebox::critical(QStringLiteral("File error"),
                               QStringLiteral("Recent file ") + path + QStringLiteral(" does not exists."),
                               QMessageBox::Ok, QPoint(0, 0));
        return;
    }
    Globals::setLastPath(QFileInfo(path).absolutePath());
    loadMdiFiles({path});
    if (ScriptEditorWidget::logEnabled())
        ScriptEditorWidget::logScript(windowAddLine({path}));
}

ImageWidget* MainWindow::loadCopy(ImageWidget* source, const QString& prefix)
{
    ImageWidget* copy = source->copy();
    copy->prependFilename(prefix);
    copy->setGrouped(true);
    if (GroupWidget* group = getCurrentGroup())
        setCurrentGroup(copy, group->getGroupId(), false);
    return copy;
}

void MainWindow::closeAllDatasetsSlot()
{
    // Inactive members stay: they were taken out of group-wide actions on purpose.
    for (ImageWidget* window : getGroupMembers(false, false, false))
        removeImageWidget(window);
    if (ScriptEditorWidget::logEnabled())
        ScriptEditorWidget::logScript(QStringLiteral("group clear"));
}
