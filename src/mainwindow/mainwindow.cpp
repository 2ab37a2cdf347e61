#include "mainwindow.h"

#include "animation.h"
#include "cache.h"
#include "commandline.h"
#include "customqtabwidget.h"
#include "cuttingplane.h"
#include "dataset.h"
#include "datasetmenuactiontriggered.h"
#include "filemanager.h"
#include "globals.h"
#include "gridwidget.h"
#include "groupwidget.h"
#include "hotkeyaction.h"
#include "icons.h"
#include "imagehandler.h"
#include "imageloader.h"
#include "imagewidget.h"
#include "mdisubwindow.h"
#include "memoryshortage.h"
#include "mousepointer.h"
#include "messagebox.h"
#include "progressrelay.h"
#include "recentfilehandler.h"
#include "resizewindowwidget.h"
#include "scripthost.h"
#include "scriptrecorder.h"
#include "settingswidget.h"
#include "toolhooks.h"
#include "version.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QSpinBox>
#include <QUrl>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace {

const QString settingsGroup = QStringLiteral("MainWindow");
const QPoint defaultPosition(50, 50);
const QSize defaultSize(800, 800);
constexpr int defaultHotkeyTimeout = 2000;
constexpr int defaultAnimationTime = 500;
constexpr qint64 defaultAvailable = 536870912;
constexpr qint64 defaultUncompress = 134217728;
constexpr double defaultCacheBarrier = 0.125;
// What the settings dialog's time fields accept: 100 s.
constexpr int largestTime = 100000;

// A stored number is held to what its dialog accepts; one that cannot be read as a number
// takes the default. A missing key reads as zero.
qint64 storedInteger(const QSettings& settings, const QString& key, qint64 low, qint64 high, qint64 fallback)
{
    const QVariant value = settings.value(key);
    if (!value.isValid())
        return 0;
    bool ok = false;
    const qint64 number = value.toLongLong(&ok);
    return ok ? qBound(low, number, high) : fallback;
}

// A colour is three bytes; anything else is no colour the dialog could have given.
int storedColor(const QSettings& settings, const QString& key, int fallback)
{
    const qint64 color = storedInteger(settings, key, -1, 0x1000000, fallback);
    return color < 0 || color > 0xFFFFFF ? fallback : int(color);
}

// The screens' area, never smaller than the default window.
QRect screenArea()
{
    QRect area(defaultPosition, defaultSize);
    for (const QScreen* screen : QGuiApplication::screens())
        area |= screen->availableGeometry();
    return area;
}

// The window whose plane, depth and time the tool bars show: the first of those with the most
// steps; none when no window has a step.
ImageWidget* referenceWindow(const QList<ImageWidget*>& members)
{
    ImageWidget* reference = nullptr;
    int referenceCount = 0;
    for (ImageWidget* window : members) {
        ImageHandler* handler = window->getImageHandler();
        Dataset* dataset = handler ? handler->getDataset() : nullptr;
        if (!dataset)
            continue;
        const int count = int(dataset->getElementTimes().size());
        if (!reference || count > referenceCount) {
            reference = window;
            referenceCount = count;
        }
    }
    return referenceCount > 0 ? reference : nullptr;
}

} // namespace

MainWindow* MainWindow::instance = nullptr;
int MainWindow::hotkeyTimeout = defaultHotkeyTimeout;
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
    Globals::setDrawModeHost(this);
    setWindowTitle(APP_NAME + QLatin1Char(' ') + APP_VERSION);
    loading = false;
    statusBar()->show();
    toolbarIdMode = false;
    // Tool-bar hover help needs hover events of the main window itself.
    setAttribute(Qt::WA_Hover);

    createPreExternalObjects();
    createActions();
    createMenus();
    createToolBars();
    creatHotkeys();
    // Taken before the store is read: the arrangement the tool bars have when nothing is stored.
    builtInState = saveState(0);

    recentFiles = std::make_unique<RecentFileHandler>();
    recentFiles->createMenu(recentMenu);
    connect(recentFiles.get(), &RecentFileHandler::readFile, this, &MainWindow::readRecentFileSlot);

    readSettings();
    FileManager::clearTempFiles();
    enableMenus(false);
    setMouseDescription(0, 0);
    progressBar = nullptr;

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
    if (Globals::drawModeHost() == this)
        Globals::setDrawModeHost(nullptr);
    if (instance == this)
        instance = nullptr;
}

void MainWindow::createPreExternalObjects()
{
    animation = new Animation();
    animation->setParent(this);
    connect(this, &MainWindow::animSwich2IdSignal, animation, &Animation::slotTimeIds);
    cuttingPlane = new CuttingPlane();
    cuttingPlane->setParent(this);
    mousePointer = MousePointer::getInstance();
    tabSplitter = new QSplitter();
    tabSplitter->setContentsMargins(0, 0, 0, 0);
    tabSplitter->setChildrenCollapsible(false);
    // The tab widget enters the list itself.
    tabSplitter->addWidget(new CustomQTabWidget());
    setCentralWidget(tabSplitter);
}

void MainWindow::createActions()
{
    auto make = [this](const QString& icon, const QString& label, const QString& chord, const QString& tip) {
        auto* action = new HotkeyAction(QIcon(icon), label, chord, this);
        if (!tip.isEmpty())
            action->setToolTip(tip);
        return action;
    };
    openAct = make(g_load_file_icon, QStringLiteral("Open solution"), QStringLiteral("f+o"),
                   tr("Open a KESTRAN solution file(s)"));
    connect(openAct, &QAction::triggered, this, &MainWindow::loadFileSlot);
    reloadAct = make(g_refresh_16_icon, QStringLiteral("Reload all solutions"), QStringLiteral("f+r"),
                     tr("Reload all open KESTRAN solution file(s)"));
    connect(reloadAct, &QAction::triggered, this, &MainWindow::resetTimestepsSlot);
    quitAct = make(g_quit_16_icon, QStringLiteral("Quit"), QStringLiteral("f+q"), tr("Quit the application "));
    connect(quitAct, &QAction::triggered, this, &MainWindow::quitGUISlot);
    settingsAct = make(g_font_16_icon, QStringLiteral("Edit settings"), QStringLiteral("o+e"),
                       tr("Edit appearance, memory and various other settings"));
    connect(settingsAct, &QAction::triggered, this, &MainWindow::settingSlot);
    exportDatasetAct = make(g_export_16_icon, QStringLiteral("Export window contents as dataset"),
                            QStringLiteral("f+d"),
                            tr("Export the contents of one or multiple windows to a KESTRAN solution file"));
    connect(exportDatasetAct, &QAction::triggered, this, &MainWindow::exportDatasetSlot);
    exportGroupAct = make(g_export_16_icon, QStringLiteral("Export group as image"), QStringLiteral("f+i"),
                          tr("Export the current group as an image file. Multiple timesteps can be exported as "
                             "multiple image files."));
    connect(exportGroupAct, &QAction::triggered, this, &MainWindow::exportWorkspaceSlot);
    helpAct = make(g_help_16_icon, tr("Online Documentation"), QStringLiteral("F1"), QString());
    connect(helpAct, &QAction::triggered, this, &MainWindow::helpMenuSlot);
    aboutAct = make(g_information_16_icon, tr("About"), QStringLiteral("F2"), QString());
    DatasetMenuActionTriggered::attach(aboutAct, 51);
    createGroupAct = make(g_add_19_icon, QStringLiteral("Create new group"), QStringLiteral("g+c"),
                          tr("Create a new group to handle separately"));
    connect(createGroupAct, &QAction::triggered, this, &MainWindow::createGroupSlot);
    closeAllAct = make(g_close_all_window_16_icon, QStringLiteral("Close all windows"), QStringLiteral("w+x"),
                       tr("Close all windows of the current group"));
    connect(closeAllAct, &QAction::triggered, this, &MainWindow::closeAllDatasetsSlot);
    tileAct = make(g_tile_32_icon, QStringLiteral("Tile windows"), QStringLiteral("w+t"), tr("Tile current goup"));
    connect(tileAct, &QAction::triggered, this, &MainWindow::tileWindowsSlot);
    cascadeAct = make(g_cascade_32_icon, QStringLiteral("Cascade windows"), QStringLiteral("w+c"),
                      tr("Cascade current windows"));
    connect(cascadeAct, &QAction::triggered, this, &MainWindow::cascadeWindowsSlot);
    fitAct = make(g_fit_size_16_icon, QStringLiteral("Fit window sizes"), QStringLiteral("w+f"),
                  tr("Resize current windows to fit their dataset's size"));
    connect(fitAct, &QAction::triggered, this, &MainWindow::fitWindowsSlot);
    setSizeAct = make(g_set_size_16_icon, QStringLiteral("Set window sizes"), QStringLiteral("w+s"),
                      tr("Resize current windows to fit a specific size"));
    connect(setSizeAct, &QAction::triggered, this, &MainWindow::resizeWindowsSlot);
    tileArrangementAct = make(g_grid_16_icon, QStringLiteral("Tile arrangement"), QStringLiteral("w+a"),
                              tr("Set automatic or custom tile arrangement"));
    DatasetMenuActionTriggered::attach(tileArrangementAct, 59);
    fitMainAct = make(g_grid_16_icon, QStringLiteral("Fit main window size"), QStringLiteral("w+m"),
                      tr("Resize main window to fit its datasets sizes"));
    DatasetMenuActionTriggered::attach(fitMainAct, 83);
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

    windowMenu->addAction(tileArrangementAct);
    windowMenu->addAction(tileAct);
    windowMenu->addAction(cascadeAct);
    windowMenu->addSeparator();
    windowMenu->addAction(setSizeAct);
    windowMenu->addAction(fitAct);
    windowMenu->addAction(fitMainAct);
    windowMenu->addSeparator();
    auto* duplicateAct = new HotkeyAction(QIcon(g_duplicate_16_icon), QStringLiteral("Duplicate all windows"),
                                          QStringLiteral("w+d"), windowMenu);
    duplicateAct->setToolTip(tr("Duplicate all windows of the current group"));
    DatasetMenuActionTriggered::attach(duplicateAct, 37);
    windowMenu->addAction(duplicateAct);
    windowMenu->addAction(closeAllAct);

    optionsMenu->addAction(settingsAct);
    optionsMenu->addSeparator();
    optionsMenu->addAction(restoreDefaultsAct);

    auto* consoleAct = new HotkeyAction(QIcon(g_script_16_icon), QStringLiteral("Show scripting console"),
                                        QStringLiteral("s+c"), scriptingMenu);
    connect(consoleAct, &QAction::triggered, this, &MainWindow::scriptingSlot);
    scriptingMenu->addAction(consoleAct);
    scriptingMenu->addSeparator();
    auto* startupAct = new HotkeyAction(QIcon(g_script_16_icon), QStringLiteral("Execute startup script"),
                                        QStringLiteral("s+s"), scriptingMenu);
    DatasetMenuActionTriggered::attach(startupAct, 70);
    scriptingMenu->addAction(startupAct);
    for (int i = 1; i <= 10; ++i) {
        // The tenth script sits on the 0 key.
        scriptActions[i] = new HotkeyAction(QIcon(g_script_16_icon), QString(),
                                            QStringLiteral("s+%1").arg(i % 10), scriptingMenu);
        DatasetMenuActionTriggered::attach(scriptActions[i], 70 + i);
        scriptingMenu->addAction(scriptActions[i]);
    }
    scriptingMenu->addSeparator();
    auto* editScriptsAct = new HotkeyAction(QIcon(g_memory_16_icon), QStringLiteral("Edit custom scripts"),
                                            QStringLiteral("s+e"), scriptingMenu);
    DatasetMenuActionTriggered::attach(editScriptsAct, 69);
    scriptingMenu->addAction(editScriptsAct);
    ScriptHost::instance().updateScriptNames();

    helpMenu->addAction(helpAct);
    helpMenu->addAction(aboutAct);

    view3DMenu = viewMenu->addMenu(QIcon(g_cube_16_icon), tr("3D"));
    view3DMenu->setObjectName(QStringLiteral("view3DMenu"));
    for (HotkeyAction* action : {cuttingPlane->getXYAction(), cuttingPlane->getXZAction(),
                                 cuttingPlane->getYZAction(), cuttingPlane->getUpAction(),
                                 cuttingPlane->getDownAction(), cuttingPlane->getTo2DAction()})
        view3DMenu->addAction(action);

    addDatasetMenu();

    for (HotkeyAction* action : {animation->getPlayAction(), animation->getFirstStepAction(),
                                 animation->getBackwardAction(), animation->getForwardAction(),
                                 animation->getLaststepAction()})
        animationMenu->addAction(action);

    for (HotkeyAction* action : {mousePointer->getZoomAction(), mousePointer->getColorAction(),
                                 mousePointer->getPointsAction(), mousePointer->getAnchorAction()})
        mousePointerMenu->addAction(action);

    groupingMenu->addAction(createGroupAct);
    groupingMenu->addSeparator();
    QMenu* sideBySide = groupingMenu->addMenu(tr("Side by side direction"));
    auto* horizontalAct = new HotkeyAction(QIcon(g_sbs_horizontal_icon), QStringLiteral("Horizontal"),
                                           QStringLiteral("g+h"), sideBySide);
    DatasetMenuActionTriggered::attach(horizontalAct, 84);
    sideBySide->addAction(horizontalAct);
    auto* verticalAct = new HotkeyAction(QIcon(g_sbs_vertical_icon), QStringLiteral("Vertical"),
                                         QStringLiteral("g+v"), sideBySide);
    DatasetMenuActionTriggered::attach(verticalAct, 85);
    sideBySide->addAction(verticalAct);
}

void MainWindow::addDatasetMenu()
{
    // Entries live with the menu that shows them; each id entry gets its dispatcher.
    auto entry = [](QMenu* menu, const QString& icon, const QString& label, const QString& chord, int id) {
        auto* action = icon.isEmpty() ? new HotkeyAction(label, chord, menu)
                                      : new HotkeyAction(QIcon(icon), label, chord, menu);
        if (id > 0)
            DatasetMenuActionTriggered::attach(action, id);
        menu->addAction(action);
        return action;
    };

    colorScaleMenu = annotationsMenu->addMenu(QIcon(g_colorscale_16_icon[0]), tr("Color Scale"));
    colorScaleMenu->setObjectName(QStringLiteral("colorScaleMenu"));
    entry(colorScaleMenu, QString(), QStringLiteral("Show/hide annotation"), QStringLiteral("c+a"), 17);
    colorScaleMenu->addSeparator();
    QMenu* colors = colorScaleMenu->addMenu(QIcon(g_color_fill_16_icon), tr("Colors"));
    colors->setObjectName(QStringLiteral("colorsMenu"));
    colors->setToolTipsVisible(true);
    QMenu* position = colorScaleMenu->addMenu(QIcon(g_border_outline_16_icon), tr("Position"));
    position->setObjectName(QStringLiteral("colorScalePositionMenu"));
    colorScaleMenu->addSeparator();
    entry(colorScaleMenu, QString(), QStringLiteral("Scale label orientation"), QStringLiteral("c+v"), 93);
    entry(colorScaleMenu, g_scale_bar_32_icon, QStringLiteral("Flip scale"), QStringLiteral("c+f"), 47);
    entry(colorScaleMenu, QString(), QStringLiteral("Set gap"), QStringLiteral("c+g"), 39);
    entry(colorScaleMenu, g_scale_size_16_icon, QStringLiteral("Set range"), QStringLiteral("c+r"), 19);
    entry(colorScaleMenu, g_ruler_16_icon, QStringLiteral("Set size"), QStringLiteral("c+s"), 36);
    entry(colorScaleMenu, QString(), QStringLiteral("Set font"), QStringLiteral("c+x"), 92);

    for (int i = 1; i <= 11; ++i) {
        // Labels "01" to "11"; the chord types the two digits as two keys.
        const QChar tens = i <= 9 ? QLatin1Char('0') : QLatin1Char('1');
        HotkeyAction* map = entry(colors, g_colorscale_16_icon[i - 1], QStringLiteral("%1%2").arg(tens).arg(i % 10),
                                  QStringLiteral("c+%1+%2").arg(tens).arg(i % 10), i);
        map->setIconVisibleInMenu(true);
    }
    HotkeyAction* cyclic =
        entry(colors, g_customize_16_icon, QStringLiteral("Cyclic LAGB"), QStringLiteral("c+1+2"), 94);
    cyclic->setToolTip(QStringLiteral("Representation of 2D orientations with cubic symmetry since 0 and 90° are "
                                      "identical.\nThe negative values are for the distinction of KW/GW grain "
                                      "boundaries"));
    entry(colors, g_customize_16_icon, QStringLiteral("Custom"), QStringLiteral("c+c"), 12);

    const QStringList sides = {QStringLiteral("Right"), QStringLiteral("Top"), QStringLiteral("Left"),
                               QStringLiteral("Bottom")};
    const QString sideIcons[] = {g_border_right_16_icon, g_border_top_16_icon, g_border_left_16_icon,
                                 g_border_bottom_16_icon};
    const QStringList sideKeys = {QStringLiteral("r"), QStringLiteral("t"), QStringLiteral("l"),
                                  QStringLiteral("b")};
    for (int j = 0; j < 4; ++j)
        entry(position, sideIcons[j], QStringLiteral("%1").arg(sides.at(j)),
              QStringLiteral("c+p+%1").arg(sideKeys.at(j)), 13 + j);
    position->addSeparator();
    entry(position, QString(), QStringLiteral("Independent"), QStringLiteral("c+i"), 18);

    QMenu* length = annotationsMenu->addMenu(QIcon(g_ruler_16_icon), tr("Length scale"));
    length->setObjectName(QStringLiteral("lengthScaleMenu"));
    entry(length, QString(), QStringLiteral("Show/hide annotation"), QStringLiteral("l+a"), 22);
    length->addSeparator();
    entry(length, g_horizontal_16_icon, QStringLiteral("Horizontal"), QStringLiteral("l+h"), 20);
    entry(length, g_vertical_16_icon, QStringLiteral("Vertical"), QStringLiteral("l+v"), 21);
    length->addSeparator();
    entry(length, g_ruler_16_icon, QStringLiteral("Set size"), QStringLiteral("l+s"), 38);

    QMenu* info = annotationsMenu->addMenu(QIcon(g_infobox_16_icon), tr("Information box"));
    info->setObjectName(QStringLiteral("infoBoxMenu"));
    entry(info, QString(), QStringLiteral("Show/hide annotation"), QStringLiteral("i+a"), 45);
    info->addSeparator();
    for (int j = 0; j < 4; ++j)
        entry(info, sideIcons[j], sides.at(j), QStringLiteral("i+%1").arg(sideKeys.at(j)), 41 + j);
    info->addSeparator();
    entry(info, g_infobox_16_icon, QStringLiteral("Set content"), QStringLiteral("i+c"), 89);
    entry(info, g_ruler_16_icon, QStringLiteral("Set size"), QStringLiteral("i+s"), 46);
    info->addSeparator();
    entry(info, g_kestran_16_icon, QStringLiteral("Show/hide icon"), QStringLiteral("i+w"), 48);

    QMenu* repetition = viewMenu->addMenu(QIcon(g_minorring_16_icon), tr("Repetition and mirroring"));
    repetition->setObjectName(QStringLiteral("repetitionMenu"));
    const QString repetitionIcons[] = {g_repmir_0_16_icon, g_repmir_1_16_icon, g_repmir_2_16_icon,
                                       g_repmir_3_16_icon, g_repmir_4_16_icon};
    const QStringList repetitionLabels = {QStringLiteral("disabled"), QStringLiteral("repeat 2x"),
                                          QStringLiteral("repeat 3x"), QStringLiteral("mirror 2x"),
                                          QStringLiteral("mirror 3x")};
    const QStringList repetitionKeys = {QStringLiteral("d"), QStringLiteral("r+2"), QStringLiteral("r+3"),
                                        QStringLiteral("m+2"), QStringLiteral("m+3")};
    for (int axis = 0; axis < 2; ++axis) {
        const bool horizontal = axis == 0;
        QMenu* sub = horizontal ? repetition->addMenu(QIcon(g_horizontal_16_icon), tr("Horizontal"))
                                : repetition->addMenu(QIcon(g_vertical_16_icon), tr("Vertical"));
        sub->setObjectName(horizontal ? QStringLiteral("repetitionHorizontalMenu")
                                      : QStringLiteral("repetitionVerticalMenu"));
        for (int k = 0; k < 5; ++k)
            entry(sub, repetitionIcons[k], repetitionLabels.at(k),
                  QStringLiteral("%1+%2").arg(horizontal ? QLatin1Char('h') : QLatin1Char('v')).arg(repetitionKeys.at(k)),
                  (horizontal ? 23 : 28) + k);
    }
    entry(viewMenu, g_zoom_16_icon, QStringLiteral("Zoom"), QStringLiteral("d+z"), 50);
    entry(viewMenu, g_set_size_16_icon, QStringLiteral("Ratio"), QStringLiteral("d+r"), 82);

    entry(analysisMenu, g_infobox_16_icon, QStringLiteral("Properties"), QStringLiteral("d+p"), 67);
    entry(analysisMenu, g_commands_16_icon, QStringLiteral("Operations"), QStringLiteral("d+o"), 60);
    auto* vectors = new HotkeyAction(QIcon(g_vector_16_icon), QStringLiteral("Show vectors"), QStringLiteral("d+v"), this);
    DatasetMenuActionTriggered::attach(vectors, 52);
    analysisMenu->addAction(vectors);
    entry(analysisMenu, g_vector_16_icon, QStringLiteral("Vector settings"), QStringLiteral("d+s"), 53);
    entry(analysisMenu, g_isoline_16_icon, QStringLiteral("Isoline settings"), QStringLiteral("d+i"), 55);
    analysisMenu->addSeparator();
    entry(analysisMenu, QString(), QStringLiteral("Morphology analysis (Work in progress)"), QStringLiteral("d+m"), 90);
    entry(analysisMenu, QString(), QStringLiteral("Segregation analysis"), QStringLiteral("d+g"), 91);

    QMenu* defaultLine = edxMenu->addMenu(tr("Pick default line"));
    defaultLine->setObjectName(QStringLiteral("defaultLineMenu"));
    HotkeyAction* pickWithMouse =
        entry(edxMenu, g_draw_point_16_icon, QStringLiteral("Pick points/lines with mouse"), QStringLiteral("e+m"), 0);
    // The same effect and help as the tool-bar button.
    pickWithMouse->setToolTip(mousePointer->getPointsAction()->toolTip());
    connect(pickWithMouse, &QAction::triggered, mousePointer->getPointsAction(), &QAction::trigger);
    entry(edxMenu, g_set_point_16_icon, QStringLiteral("Pick points/lines with coordinates"), QStringLiteral("e+c"), 54);
    edxMenu->addSeparator();
    entry(edxMenu, g_scan_line_16_icon, QStringLiteral("Show line data"), QStringLiteral("e+l"), 56);
    entry(edxMenu, g_scan_line_16_icon, QStringLiteral("Show line data over time"), QStringLiteral("e+t"), 68);
    entry(edxMenu, g_scan_time_16_icon, QStringLiteral("Show point data over time"), QStringLiteral("e+p"), 57);
    entry(edxMenu, g_scan_value_16_icon, QStringLiteral("Show value on line over time"), QStringLiteral("e+v"), 58);
    entry(edxMenu, g_scan_nonzero_16_icon, QStringLiteral("Show non-zero values on line over time"),
          QStringLiteral("e+n"), 86);

    entry(defaultLine, g_border_horizontal_16_icon, QStringLiteral("Horizontal"), QStringLiteral("e+d+h"), 61);
    entry(defaultLine, g_border_vertical_16_icon, QStringLiteral("Vertical"), QStringLiteral("e+d+v"), 62);
    entry(defaultLine, g_border_right_16_icon, QStringLiteral("Right"), QStringLiteral("e+d+r"), 63);
    entry(defaultLine, g_border_top_16_icon, QStringLiteral("Top"), QStringLiteral("e+d+t"), 64);
    entry(defaultLine, g_border_left_16_icon, QStringLiteral("Left"), QStringLiteral("e+d+l"), 65);
    entry(defaultLine, g_border_bottom_16_icon, QStringLiteral("Bottom"), QStringLiteral("e+d+b"), 66);
    entry(defaultLine, g_border_ascending_16_icon, QStringLiteral("Ascending diagonal"), QStringLiteral("e+d+a"), 87);
    entry(defaultLine, g_border_descending_16_icon, QStringLiteral("Descending diagonal"), QStringLiteral("e+d+d"),
          88);
}

void MainWindow::createToolBars()
{
    // The stored window state finds the tool bars by these names.
    animationToolBar = addToolBar(tr("Animation"));
    animationToolBar->setObjectName(QStringLiteral("AnimatonToolBar"));
    for (HotkeyAction* action : {animation->getPlayAction(), animation->getFirstStepAction(),
                                 animation->getBackwardAction(), animation->getForwardAction(),
                                 animation->getLaststepAction()})
        animationToolBar->addAction(action);
    animationToolBar->addSeparator();
    const QString popupStyle = QStringLiteral("QComboBox { combobox-popup: 0; }");
    timeModeBox = new QComboBox();
    timeModeBox->addItems({QStringLiteral("Time(s)"), QStringLiteral("Id(s)")});
    timeModeBox->setFrame(true);
    timeModeBox->setStyleSheet(popupStyle);
    connect(timeModeBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &MainWindow::emitAnimSwich2IdSignal);
    animationToolBar->addWidget(timeModeBox);
    timeBox = new QComboBox();
    timeBox->setFrame(true);
    timeBox->setStyleSheet(popupStyle);
    timeBox->setMinimumContentsLength(10);
    connect(timeBox, &QComboBox::textActivated, animation,
            &Animation::timeSelectedSlot);
    animationToolBar->addWidget(timeBox);

    cuttingPlaneToolBar = addToolBar(tr("CuttingPlane"));
    cuttingPlaneToolBar->setObjectName(QStringLiteral("CuttingPlaneToolBar"));
    cuttingPlaneToolBar->addWidget(cuttingPlane->getPlaneBox());
    cuttingPlaneToolBar->addWidget(cuttingPlane->getDepthBox());

    // A field with the focus takes the letters of the chords; once the user has chosen or
    // typed a value the keys belong to the chords again. Esc is handled with the chords.
    for (QComboBox* box : {timeModeBox, timeBox, cuttingPlane->getPlaneBox()})
        connect(box, QOverload<int>::of(&QComboBox::activated), this, &MainWindow::focusGroupArea);
    if (auto* depthField = cuttingPlane->getDepthBox()->findChild<QLineEdit*>())
        connect(depthField, &QLineEdit::returnPressed, this, &MainWindow::focusGroupArea);

    mousePointerToolBar = addToolBar(tr("Mouse pointer"));
    mousePointerToolBar->setObjectName(QStringLiteral("mousepointer"));
    for (HotkeyAction* action : {mousePointer->getZoomAction(), mousePointer->getColorAction(),
                                 mousePointer->getPointsAction(), mousePointer->getAnchorAction()})
        mousePointerToolBar->addAction(action);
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
    animation->setKeyActionsEnabled(on);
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
    const int answer = KVMessagebox::question(
        APP_NAME, QStringLiteral("Do you really wish to exit %1 ?").arg(APP_NAME),
        QMessageBox::Yes | QMessageBox::No, QPoint(0, 0));
    if (answer != QMessageBox::No)
        quitGUI();
}

void MainWindow::quitGUI()
{
    // A running animation would otherwise play on to its last frame inside its own pauses.
    animation->stop();
    FileManager::setQuitting(true);
    // A loader may still read a copy or draw; nothing of the process may go before it has ended.
    ImageLoader::stopAll();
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
    Cache::setLimits({defaultAvailable, defaultCacheBarrier, defaultUncompress});
    Cache::setTempDir(Cache::defaultTempDir());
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
    Animation::animationTime = defaultAnimationTime;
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
    // A stored size beyond every screen would make the window ask for gigabytes.
    const QRect area = screenArea();
    QSize size = settings.value(QStringLiteral("size")).toSize();
    if (!size.isValid() || size.isEmpty())
        size = defaultSize;
    resize(size.boundedTo(area.size()));
    const QVariant storedPos = settings.value(QStringLiteral("pos"));
    QPoint position = storedPos.canConvert<QPoint>() ? storedPos.toPoint() : defaultPosition;
    // Some of the window stays on a screen, where it can be taken and moved.
    constexpr int visible = 50;
    position.setX(qBound(area.left() - qMin(width(), area.width()) + visible, position.x(), area.right() - visible));
    position.setY(qBound(area.top(), position.y(), area.bottom() - visible));
    move(position);
    maximizedFlag = settings.value(QStringLiteral("maximized")).toBool();

    // A missing or zero cache value would stop all caching or put copies in the root folder.
    Cache::Limits limits = Cache::limits();
    QString tempDir = Cache::tempDir();
    if (settings.contains(QStringLiteral("cacheBarrier"))) {
        bool ok = false;
        const double barrier = settings.value(QStringLiteral("cacheBarrier")).toDouble(&ok);
        // The dialog gives a share of 0 to 100 %.
        if (ok && barrier > 0 && barrier <= 1)
            limits.cacheBarrier = barrier;
        else if (ok && barrier > 1)
            limits.cacheBarrier = 1;
        const qint64 uncompress = qint64(settings.value(QStringLiteral("uncompress")).toULongLong());
        if (uncompress > 0)
            limits.uncompress = uncompress;
        const qint64 available = qint64(settings.value(QStringLiteral("available")).toULongLong());
        if (available > 0)
            limits.available = available;
        const QString storedTempDir = settings.value(QStringLiteral("tempDir")).toString();
        if (!storedTempDir.isEmpty())
            tempDir = storedTempDir;
    }
    if (limits.cacheBarrier <= 0)
        limits.cacheBarrier = defaultCacheBarrier;
    if (limits.uncompress <= 0)
        limits.uncompress = defaultUncompress;
    if (limits.available <= 0)
        limits.available = defaultAvailable;
    if (tempDir.isEmpty())
        tempDir = Cache::defaultTempDir();
    Cache::setLimits(limits);
    Cache::setTempDir(tempDir);

    ImageHandler::exportBgColor = storedColor(settings, QStringLiteral("exportBgColor"), 0xFFFFFF);
    ImageHandler::exportFgColor = storedColor(settings, QStringLiteral("exportFgColor"), 0x000000);
    ImageHandler::highlightBgColor = storedColor(settings, QStringLiteral("highlightBgColor"), 0xFFFFFF);
    ImageHandler::normalBgColor = storedColor(settings, QStringLiteral("normalBgColor"), 0xD4D4D4);
    ImageHandler::normalFgColor = storedColor(settings, QStringLiteral("normalFgColor"), 0x000000);
    ImageHandler::fontFamily = settings.value(QStringLiteral("font_family")).toString();
    ImageHandler::fontSize = settings.value(QStringLiteral("font_size")).toString();
    // The dialog offers the standard point sizes only.
    const QList<int> sizes = QFontDatabase::standardSizes();
    bool sizeOk = false;
    const int pointSize = ImageHandler::fontSize.toInt(&sizeOk, 10);
    if (!ImageHandler::fontSize.isEmpty() && !sizes.isEmpty()
        && (!sizeOk || pointSize < sizes.first() || pointSize > sizes.last()))
        ImageHandler::fontSize = QStringLiteral("12");
    applyFont();

    scriptHide = settings.value(QStringLiteral("scriptHide")).toBool();
    hotkeyTimeout = int(storedInteger(settings, QStringLiteral("hotkeyTimeout"), std::numeric_limits<int>::min(),
                                      largestTime, defaultHotkeyTimeout));
    if (hotkeyTimeout <= 0)
        hotkeyTimeout = defaultHotkeyTimeout;
    Animation::animationTime = int(storedInteger(settings, QStringLiteral("animationTime"),
                                                 std::numeric_limits<int>::min(), largestTime, defaultAnimationTime));
    if (Animation::animationTime <= 0)
        Animation::animationTime = defaultAnimationTime;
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
    const Cache::Limits limits = Cache::limits();
    settings.setValue(QStringLiteral("cacheBarrier"), limits.cacheBarrier);
    settings.setValue(QStringLiteral("uncompress"), limits.uncompress);
    settings.setValue(QStringLiteral("available"), limits.available);
    settings.setValue(QStringLiteral("tempDir"), Cache::tempDir());
    settings.setValue(QStringLiteral("scriptHide"), scriptHide);
    settings.setValue(QStringLiteral("alwaysYes"), KVMessagebox::questionAlwaysYes);
    settings.setValue(QStringLiteral("hotkeyTimeout"), hotkeyTimeout);
    settings.setValue(QStringLiteral("animationTime"), Animation::animationTime);
    settings.setValue(QStringLiteral("hasSettings"), true);
    settings.endGroup();
}

void MainWindow::restoreDefaultsSlot()
{
    const int answer = KVMessagebox::question(
        APP_NAME, QStringLiteral("Do you really wish to restore the default settings?"),
        QMessageBox::Yes | QMessageBox::No, QPoint(0, 0));
    if (answer == QMessageBox::No)
        return;
    defaultSettings();
    // Colours and font of every window changed with the defaults.
    for (ImageWidget* window : qAsConst(windows))
        window->resizeImageSlot();
    emit fontChangedSignal();
}

bool MainWindow::getShowGui()
{
    return ProgressRelay::showWindows();
}

void MainWindow::setShowGui(bool on)
{
    ProgressRelay::setShowWindows(on);
}

void MainWindow::showMainWindow()
{
    if (!getShowGui())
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

void MainWindow::clearDrawPointsOfActiveWindows()
{
    for (ImageWidget* window : getGroupMembers(false, false, false)) {
        window->clearDrawPoints();
        window->update();
    }
}

void MainWindow::showGroupContextMenu(ImageWidget* window, QContextMenuEvent* event)
{
    auto* frame = qobject_cast<QMdiSubWindow*>(window->parentWidget());
    if (auto* group = qobject_cast<GroupWidget*>(frame ? frame->mdiArea() : nullptr))
        group->contextMenuEventPublic(event);
}

void MainWindow::increaseTimestep(int delta)
{
    // Each step is a full step command, logged on its own.
    if (delta > 0) {
        for (int i = 0; i < delta; ++i)
            animation->getForwardAction()->trigger();
    } else {
        for (int i = 0; i < -delta; ++i)
            animation->getBackwardAction()->trigger();
    }
}

void MainWindow::updateTime(float time)
{
    timeBox->setCurrentIndex(
        timeBox->findText(QString::number(time, 'g', 6), Qt::MatchExactly | Qt::MatchCaseSensitive));
}

void MainWindow::updateID(int index)
{
    timeBox->setCurrentIndex(index);
}

void MainWindow::setMouseDescription(int row, int kind)
{
    static const QStringList hints = {
        QString(),
        QStringLiteral("[Drag] Define min/max [+CTRL] Move range [Click] Revert to auto"),
        QStringLiteral("[Drag] Edit gap"),
        QStringLiteral("[Click] Annotation menu"),
        QStringLiteral("[Drag] Zoom [+CTRL] Move [Click] Revert zoom/move"),
        QStringLiteral("[Drag] Region min/max for scale [Click] Auto scale"),
        QStringLiteral("[Click/Drag] Place/move [+CTRL] Snap to others [D-click] Remove"),
        QStringLiteral("[Click/Drag] Place/move [+CTRL] Snap to others [D-click] Edit"),
        QStringLiteral("[Up] Prev timestep [Down] Next timestep"),
        QStringLiteral("[Drag] Move window [D-click] Maximize/restore"),
        QStringLiteral("[Click] Active menu"),
        QStringLiteral("[Click] Window move and group menu"),
        QStringLiteral("[Click] Show group [Drag] Move group"),
        QStringLiteral("3D cutting plane settings"),
        QStringLiteral("Timestep/animation actions"),
        QStringLiteral("Mouse pointer selection"),
    };
    static const QStringList buttonIcons = {
        QStringLiteral(":/mouse_l.png"),
        QStringLiteral(":/mouse_m.png"),
        QStringLiteral(":/mouse_r.png"),
    };
    if (mouseDescriptionLabels.isEmpty()) {
        const int stretches[3] = {3, 2, 2};
        for (int stretch : stretches) {
            auto* label = new QLabel(statusBar());
            statusBar()->addWidget(label, stretch);
            mouseDescriptionLabels.append(label);
        }
        for (int& code : mouseDescriptionCodes)
            code = 0;
        // The first call always shows its button, code 0 included.
        if (row >= 0 && row < 3)
            mouseDescriptionCodes[row] = -1;
    }
    if (row < 0 || row >= 3 || kind < 0 || kind >= hints.size() || mouseDescriptionCodes[row] == kind)
        return;
    mouseDescriptionCodes[row] = kind;
    QLabel* label = mouseDescriptionLabels.at(row);
    // The icons are drawn larger than a line of text: shown at the text's height and centred
    // on it, they keep the status bar one line high. The label still gets whatever height its
    // content turns out to need, so that nothing of either is cut.
    const int textHeight = QFontMetrics(font()).height();
    label->setText(QStringLiteral("<img src=\"%1\" width=\"%2\" height=\"%2\" style=\"vertical-align: middle\">")
                       .arg(buttonIcons.at(row))
                       .arg(textHeight)
                   + hints.at(kind));
    label->setFixedHeight(std::max(textHeight, label->sizeHint().height()));
    updateStatusBar();
}

void MainWindow::setHotkeyChain(const QString& chain)
{
    hotkeyChain = chain;
    updateStatusBar();
}

void MainWindow::updateStatusBar()
{
    if (hotkeyChain.isEmpty())
        statusBar()->clearMessage();
    else
        statusBar()->showMessage(QStringLiteral("Hotkey: %1+").arg(hotkeyChain));
}

void MainWindow::addHotkey(HotkeyAction* action)
{
    hotkeys.add(action->getKey(), action);
}

void MainWindow::creatHotkeys()
{
    for (int i = 0; i < 26; ++i)
        new CustomQShortcut(QString(QLatin1Char(char('a' + i))), Qt::Key(Qt::Key_A + i));
    for (int i = 0; i < 10; ++i)
        new CustomQShortcut(QString::number(i), Qt::Key(Qt::Key_0 + i));
    new CustomQShortcut(QStringLiteral("F1"), Qt::Key_F1);
    new CustomQShortcut(QStringLiteral("F2"), Qt::Key_F2);
    new CustomQShortcut(QStringLiteral("Esc"), Qt::Key_Escape);
    new CustomQShortcut(QStringLiteral("Space"), Qt::Key_Space);
    new CustomQShortcut(QStringLiteral("Pos1"), Qt::Key_Home);
    new CustomQShortcut(QStringLiteral("End"), Qt::Key_End);
    new CustomQShortcut(QStringLiteral("PgUp"), Qt::Key_PageUp);
    new CustomQShortcut(QStringLiteral("PgDw"), Qt::Key_PageDown);
    // Not single-shot: later expiries find the chain empty and only refresh the status line.
    connect(&hotkeyTimer, &QTimer::timeout, this, &MainWindow::hotkeyClearSlot);
}

void MainWindow::hotkeyPushSlot(QString key)
{
    if (HotkeyChords::cancels(key)) {
        hotkeyClearSlot();
        if (key == QLatin1String("Esc"))
            leaveToolBarField();
        return;
    }
    hotkeys.push(hotkeyChain, key);
    updateStatusBar();
    if (HotkeyChords::endsChain(key))
        hotkeyClearSlot();
    else
        hotkeyTimer.start(hotkeyTimeout);
}

void MainWindow::focusGroupArea()
{
    if (GroupWidget* group = getCurrentGroup())
        group->setFocus(Qt::OtherFocusReason);
    else
        centralWidget()->setFocus(Qt::OtherFocusReason);
}

void MainWindow::leaveToolBarField()
{
    QWidget* focus = QApplication::focusWidget();
    for (QToolBar* bar : toolBars()) {
        if (focus && bar->isAncestorOf(focus)) {
            focusGroupArea();
            return;
        }
    }
}

void MainWindow::hotkeyClearSlot()
{
    hotkeyChain.clear();
    updateStatusBar();
}

void MainWindow::setHotkeyScriptName(int index, QString name)
{
    // "Script 3: Grains" becomes "Execute script 3: Grains".
    scriptActions[index]->setText(QStringLiteral("Execute s%1").arg(name.right(name.length() - 1)));
}

CustomQShortcut::CustomQShortcut(QString name, Qt::Key key)
    : QShortcut(QKeySequence(key), MainWindow::getInstance())
    , name(std::move(name))
{
    setContext(Qt::ApplicationShortcut);
    connect(this, &QShortcut::activated, this, &CustomQShortcut::activated);
}

void CustomQShortcut::activated()
{
    MainWindow::getInstance()->hotkeyPushSlot(name);
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() == QEvent::HoverMove) {
        const QPoint position = static_cast<QHoverEvent*>(event)->pos();
        auto inside = [this, position](QToolBar* bar) {
            if (!bar)
                return false;
            const QPoint local = bar->mapFrom(this, position);
            return local.x() >= 0 && local.y() >= 0 && local.x() <= bar->width() && local.y() <= bar->height();
        };
        int code = 0;
        if (inside(cuttingPlaneToolBar))
            code = 13;
        else if (inside(animationToolBar))
            code = 14;
        else if (inside(mousePointerToolBar))
            code = 15;
        setMouseDescription(0, code);
        setMouseDescription(1, 0);
        setMouseDescription(2, 0);
    }
    return QMainWindow::event(event);
}

QMenu* MainWindow::getMenu(const QString& objectName) const
{
    return findChild<QMenu*>(objectName);
}

void MainWindow::registerTabWidget(CustomQTabWidget* tabs)
{
    if (!tabWidgets.contains(tabs))
        tabWidgets.append(tabs);
}

void MainWindow::unregisterTabWidget(CustomQTabWidget* tabs)
{
    tabWidgets.removeAll(tabs);
}

void MainWindow::moveTabWidgetToFront(CustomQTabWidget* tabs)
{
    const int index = int(tabWidgets.indexOf(tabs));
    if (index > 0)
        tabWidgets.move(index, 0);
}

void MainWindow::activateTabOf(GroupWidget* group)
{
    for (CustomQTabWidget* tabs : QList<CustomQTabWidget*>(tabWidgets)) {
        if (tabs->indexOf(group) >= 0) {
            tabs->activate();
            return;
        }
    }
}

void MainWindow::closeEmptyTabs()
{
    int index = 0;
    while (tabWidgets.size() >= 2 && index < tabWidgets.size()) {
        CustomQTabWidget* tabs = tabWidgets.at(index);
        if (tabs->count() > 0) {
            ++index;
            continue;
        }
        tabWidgets.removeAt(index);
        tabs->hide();
        QTimer::singleShot(500, tabs, &QObject::deleteLater);
    }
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
    CustomQTabWidget* tabs = tabWidgets.first();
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
    for (CustomQTabWidget* tabs : qAsConst(tabWidgets)) {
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
    CustomQTabWidget* tabs = tabWidgets.first();
    const int index = tabs->addGroupTab(group, group->getGroupName());
    groups.insert(group->getGroupName(), group);
    tabs->setCurrentIndex(index);
    tabs->activate();
    return group;
}

void MainWindow::createGroupSlot()
{
    createGroup(1);
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(QStringLiteral("group add"));
}

bool MainWindow::setCurrentGroup(ImageWidget* window, int groupId, bool log, bool joinDepth)
{
    if (log && ScriptRecorder::enabled())
        ScriptRecorder::record(QStringLiteral("window group %1 %2").arg(window->getID()).arg(groupId));
    GroupWidget* target = groups.value(GroupWidget::nameOf(groupId), nullptr);
    if (!target)
        return false;
    // Taken before the move: the newcomer joins the plane the group is at, as when the tool-bar
    // rebuild carried the depth to every member.
    QList<ImageWidget*> present = getGroupMembers(groupId, false, false, false, false);
    present.removeAll(window);
    ImageWidget* reference = referenceWindow(present);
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
        if (auto* group = qobject_cast<GroupWidget*>(oldFrame->mdiArea()))
            group->unDock(oldFrame);
        oldFrame->close();
        QTimer::singleShot(500, oldFrame, &QObject::deleteLater);
    }
    auto* frame = new MdiSubWindow(window, nullptr);
    const QList<QMdiSubWindow*> frames = target->subWindowList(QMdiArea::CreationOrder);
    if (!frames.isEmpty())
        frame->resize(frames.first()->size());
    target->addSubWindow(frame);
    frame->show();
    window->addToGroup(groupId);
    window->setGrouped(wasActive);
    ImageHandler* handler = window->getImageHandler();
    // Only this window moves, and unlogged: the line that moved it redoes this too.
    if (joinDepth && reference && wasActive && handler && !handler->getNoImage()) {
        const int before = handler->getDepth();
        handler->setDepth(reference->getImageHandler()->getDepth());
        if (handler->getDepth() != before)
            window->resizeImageSlot();
    }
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

void MainWindow::removeImageWidget(ImageWidget* window, bool later)
{
    windows.removeAll(window);
    disconnect(window, nullptr, this, nullptr);
    if (auto* frame = qobject_cast<MdiSubWindow*>(window->parentWidget())) {
        frame->releaseImageWidget();
        window->setParent(this);
        if (auto* group = qobject_cast<GroupWidget*>(frame->mdiArea()))
            group->unDock(frame);
        frame->close();
        if (later)
            frame->deleteLater();
        else
            delete frame;
        updateAnimationToolbar();
    }
    if (later)
        window->deleteLater();
    else
        delete window;
}

void MainWindow::removeGroup(GroupWidget* group)
{
    const QList<ImageWidget*> members = getGroupMembers(group->getGroupId(), false, false, true, false);
    for (ImageWidget* window : members)
        removeImageWidget(window);
    for (CustomQTabWidget* tabs : qAsConst(tabWidgets)) {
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
        group->tileWindows(nullptr, {});
}

void MainWindow::cascadeWindowsSlot()
{
    if (GroupWidget* group = getCurrentGroup())
        group->cascadeWindows();
}

void MainWindow::fitWindowsSlot()
{
    if (GroupWidget* group = getCurrentGroup())
        group->fitWindows(0, 0);
}

void MainWindow::resizeWindowsSlot()
{
    ResizeWindowWidget::getInstance();
}

void MainWindow::tileArrangementSlot()
{
    if (GroupWidget* group = getCurrentGroup())
        GridWidget::getInstance(group);
}

void MainWindow::tileWindowsSlot()
{
    tileWindows();
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(QStringLiteral("window tile"));
}

bool MainWindow::loadMdiFiles(const QStringList& paths)
{
    // Inside another compound action recording stays off until that one ends.
    const bool wasActive = ScriptRecorder::active;
    ScriptRecorder::active = false;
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
    ScriptRecorder::active = wasActive;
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
    try {
        for (int block = 0;; ++block) {
            std::unique_ptr<ImageWidget> window(new ImageWidget());
            if (!window->loadFile(path, block)) {
                // A block that cannot be shown does not hide the blocks after it.
                if (FileManager::blockRefused(path, block))
                    continue;
                break;
            }
            made.append(window.get());
            window.release();
        }
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        // None of the file's windows is in a group yet: the file opens whole or not at all.
        qDeleteAll(made);
        try {
            KVMessagebox::outOfMemory(QStringLiteral("The file %1 could not be opened for lack of memory; no "
                                                     "window was made for it.")
                                          .arg(path));
        } catch (const std::bad_alloc& again) {
            MemoryShortage::caught(again);
        }
        return nullptr;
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
    if (ImageHandler* handler = made.last()->getImageHandler())
        cuttingPlane->cuttingPlaneChanged(handler->getDepth() + 1);
    return made.last();
}

void MainWindow::loadMdiFilesVector(const QString& file1, const QString& file2, const QString& file3)
{
    const bool wasActive = ScriptRecorder::active;
    ScriptRecorder::active = false;
    GroupWidget* group = createGroup(4);
    ImageWidget* first = loadMdiFile(file1, group);
    ImageWidget* second = loadMdiFile(file2, group);
    ImageWidget* third = loadMdiFile(file3, group);
    if (!first || !second || !third) {
        ScriptRecorder::active = wasActive;
        return;
    }
    ImageWidget* copy = loadCopy(first, QString());
    ImageHandler* handler = copy->getImageHandler();
    ImageHandler* xSource = second->getImageHandler();
    ImageHandler* zSource = third->getImageHandler();
    if (handler && xSource && zSource) {
        handler->setVectorX(xSource->getDataset());
        handler->setVectorZ(zSource->getDataset());
        copy->resizeImageSlot();
    }
    enableMenus(true);
    ScriptRecorder::active = wasActive;
}

void MainWindow::handleArguments(const CommandLine& commandLine)
{
    setShowGui(commandLine.showGui());
    scriptFiles = commandLine.scriptFiles();
    for (const QString& name : commandLine.acceptedFiles()) {
        recentFiles->setCurrentFile(name);
        Globals::setLastPath(QFileInfo(name).absolutePath());
    }
    for (const QStringList& triple : commandLine.vectors())
        loadMdiFilesVector(triple.at(0), triple.at(1), triple.at(2));
    argumentFiles = commandLine.dataFiles();
    showMainWindow();
    if (argumentFiles.isEmpty()) {
        // Vector views are data too: their scripts run as they would after loading a file.
        if (!commandLine.vectors().isEmpty())
            QTimer::singleShot(1000, this, &MainWindow::runScript);
        return;
    }
    // With a window on screen the event loop runs first, so the window is up before a long read.
    if (getShowGui())
        QTimer::singleShot(10, this, &MainWindow::loadArgumentFiles);
    else
        loadArgumentFiles();
}

void MainWindow::loadArgumentFiles()
{
    if (argumentFiles.isEmpty())
        return;
    const QStringList files = argumentFiles;
    loadMdiFiles(files);
    argumentFiles.clear();
    QTimer::singleShot(1000, this, &MainWindow::runScript);
}

void MainWindow::runScript()
{
    ScriptHost::instance().runDefaultScript(0, true);
    while (!scriptFiles.isEmpty())
        ScriptHost::instance().runScriptFile(scriptFiles.takeFirst(), getShowGui());
}

void MainWindow::moveOldScriptsFolder(const QString& homePath)
{
    const QString oldPath = QStringLiteral("%1/.kvk2scripts").arg(homePath);
    const QString newPath = QStringLiteral("%1/kvk2scripts").arg(homePath);
    QDir oldDir(oldPath);
    if (!oldDir.exists())
        return;
    QDir home(homePath);
    if (!QFileInfo::exists(newPath)) {
        home.rename(QFileInfo(oldPath).absoluteFilePath(), QFileInfo(newPath).absoluteFilePath());
        return;
    }
    // What cannot move (a name taken in the new folder, a hidden entry) stays, and so does the old folder.
    const QStringList entries =
        oldDir.entryList(QDir::Files | QDir::Dirs | QDir::Drives | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& entry : entries) {
        const QString target = newPath + QLatin1Char('/') + entry;
        if (QFileInfo::exists(target))
            continue;
        oldDir.rename(entry, target);
    }
    home.rmdir(oldPath);
}

QString MainWindow::aboutText()
{
    return QStringLiteral(
               "<h2>%2 %1</h2>"
               "<p>Copyright &copy; the %2 developers. All rights reserved.</p>"
               "<p>%2 post-processes the results of the KESTRAN phase-field simulation package "
               "(<a href=\"https://kestran.example.org/\">kestran.example.org</a>).</p>"
               "<p>It enables detailed interpretation of simulation results and a direct comparison to "
               "experimental data.</p>"
               "<p>This freely available toolbox comprises:</p>"
               "<ul><li>2D image generation</li>"
               "<li>Virtual EDX (line scans, mappings, spots)</li>"
               "<li>Data evaluation (extrema, isolines, mean values, distances, ...)</li>"
               "<li>Data transformation</li>"
               "<li>Export in VTK compatible data format allowing 3D visualisation using free tools like e.g. "
               "Paraview from Kitware</li></ul>"
               "<p> This software uses multiple software libraries:</p>"
               "<ul><li>Qt 5.9.4 (<a href=\"https://www.qt.io/\">www.qt.io</a>)</li>"
               "<li>QWT 6.1.3 see Qwt project (<a href=\"https://qwt.sourceforge.io/\">qwt.sourceforge.io</a>)</li>"
               "<li>zlib 1.2.11 (<a href=\"https://zlib.net/\">zlib.net</a>)</li>"
               "<li>muParser 2.2.3 (<a href=\"https://beltoforion.de/en/muparser/\">beltoforion.de</a>)</li>"
               "<li>HDF5 1.10.5 see provided HDF5-COPYING notice and "
               "<a href=\"https://www.hdfgroup.org/\">www.hdfgroup.org</a></li></ul>")
        .arg(APP_VERSION, APP_NAME);
}

void MainWindow::showAbout()
{
    KVMessagebox::about(QStringLiteral("About ") + APP_NAME, aboutText());
}

void MainWindow::helpMenuSlot()
{
    const QUrl address(QStringLiteral("https://kestran.example.org/kv_kestran/kv_kestran/"), QUrl::TolerantMode);
    if (!QDesktopServices::openUrl(address)) {
        KVMessagebox::information(APP_NAME,
                                  QStringLiteral("Help menu could not be started in a web browser.\nPlease check "
                                                 "that a web browser is installed on your system."),
                                  QMessageBox::Ok, QPoint(0, 0));
    }
}

void MainWindow::settingSlot()
{
    SettingsWidget::getInstance();
}

// The export dialogs live in the export layer above this one, which installs them.
void MainWindow::exportDatasetSlot()
{
    ToolHooks::run(QStringLiteral("export dataset"));
}

void MainWindow::exportWorkspaceSlot()
{
    ToolHooks::run(QStringLiteral("export group"));
}

void MainWindow::scriptingSlot()
{
    ScriptHost::instance().openConsole();
}

void MainWindow::emitAnimSwich2IdSignal(int)
{
    toolbarIdMode = !toolbarIdMode;
    updateAnimationToolbar();
    emit animSwich2IdSignal();
}

void MainWindow::emitFontChangedSignal()
{
    emit fontChangedSignal();
}

void MainWindow::updateAnimationToolbar()
{
    // Setting the tool bars repeats no user action, so nothing of it is recorded.
    const bool wasActive = ScriptRecorder::active;
    ScriptRecorder::active = false;

    const QList<ImageWidget*> members = getGroupMembers(false, false, false);
    QList<float> times;
    int idCount = 0;
    for (ImageWidget* window : members) {
        ImageHandler* handler = window->getImageHandler();
        Dataset* dataset = handler ? handler->getDataset() : nullptr;
        if (!dataset)
            continue;
        const QList<float> own = dataset->getElementTimes();
        for (float time : own) {
            const auto at = std::lower_bound(times.begin(), times.end(), time);
            if (at == times.end())
                times.append(time);
            else if (*at != time)
                times.insert(at, time);
        }
        idCount = std::max(idCount, int(dataset->getElementIds().size()));
    }
    ImageWidget* reference = referenceWindow(members);

    int depth = 1;
    int plane = 1;
    float time = 0;
    int idIndex = timeBox->currentIndex();
    if (reference) {
        ImageHandler* handler = reference->getImageHandler();
        const int step = handler->getTimestep();
        time = handler->getDataset()->getElementTimes().value(step);
        idIndex = step >= 0 && step < idCount ? step : -1;
        plane = handler->getConstDimension();
        depth = handler->getDepth();
    }

    timeBox->clear();
    if (toolbarIdMode) {
        for (int id = 0; id < idCount; ++id)
            timeBox->addItem(QString::number(id + 1));
        updateID(idIndex);
    } else {
        for (float t : qAsConst(times))
            timeBox->addItem(QString::number(t, 'g', 6));
        updateTime(time);
    }

    {
        // Only shown: script lines move single windows, and the rebuild after each line must
        // neither undo that nor spread it to the group.
        const QSignalBlocker blocker(cuttingPlane->getDepthBox());
        cuttingPlane->showDepth(depth + 1);
        cuttingPlane->setMin(1);
        cuttingPlane->getDepthBox()->setValue(depth + 1);
    }
    cuttingPlane->getPlaneBox()->setCurrentIndex(plane == 1 ? 0 : plane == 2 ? 1 : 2);

    ScriptRecorder::active = wasActive;
}

void MainWindow::resetTimestepsSlot()
{
    Cache::reset();
    for (ImageWidget* window : QList<ImageWidget*>(windows)) {
        ImageHandler* handler = window->getImageHandler();
        if (!handler)
            continue;
        const QList<Dataset*> datasets = handler->getDatasets();
        for (Dataset* dataset : datasets)
            dataset->invalidate();
        handler->setDatasets(datasets, true);
        window->resizeImageSlot();
    }
    // Steps may have come or gone with the files: the time list is built anew, as after opening.
    updateAnimationToolbar();
    emit reloadLineScanWidget();
}

QString MainWindow::windowAddLine(const QStringList& paths)
{
    return ScriptHost::instance().recordLine(QStringList{QStringLiteral("window"), QStringLiteral("add")} + paths);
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
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(windowAddLine(files));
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
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(windowAddLine({path}));
}

ImageWidget* MainWindow::loadCopy(ImageWidget* source, const QString& prefix)
{
    ImageWidget* copy = source->copy();
    copy->prependFilename(prefix);
    copy->setGrouped(true);
    // A copy shows what its source shows, even beside windows at another depth.
    if (GroupWidget* group = getCurrentGroup())
        setCurrentGroup(copy, group->getGroupId(), false, false);
    return copy;
}

void MainWindow::closeAllDatasetsSlot()
{
    // Inactive members stay: they were taken out of group-wide actions on purpose.
    for (ImageWidget* window : getGroupMembers(false, false, false))
        removeImageWidget(window);
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(QStringLiteral("group clear"));
}
