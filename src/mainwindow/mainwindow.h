#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "globals.h"
#include "hotkeyaction.h"
#include "windowhost.h"

#include <memory>

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMainWindow>
#include <QShortcut>
#include <QString>
#include <QStringList>
#include <QTimer>

class Animation;
class CommandLine;
class CustomQTabWidget;
class CuttingPlane;
class GroupWidget;
class MousePointer;
class HotkeyAction;
class RecentFileHandler;
class QCloseEvent;
class QLabel;
class QMenu;
class QProgressBar;
class QSplitter;
class QComboBox;
class QToolBar;

// The one main window of the process; created on first use and kept until the end.
class MainWindow : public QMainWindow, public WindowHost, public DrawModeHost
{
    Q_OBJECT

public:
    static MainWindow* getInstance();
    // Null before the window is built and after it is gone; never builds one.
    static MainWindow* existingInstance() { return instance; }
    ~MainWindow() override;

    static bool getShowGui();
    static void setShowGui(bool on);

    // Settings without a home of their own yet; the store keeps them all the same.
    static int hotkeyTimeout;
    // Default scripts run without showing their console; ScriptDefaultWidget::hideOnRun is this flag.
    static bool scriptHide;

    void readSettings();
    void writeSettings();
    void defaultSettings();
    // The stored font class and size, on this window and as the application font.
    void applyFont();
    // The maximized flag as read from the store; decides how the window is first shown.
    bool startsMaximized() const { return maximizedFlag; }

    void enableMenus(bool on);
    // Ends the program: every loader is stopped and waited for before the temporary copies
    // go, then the settings are stored and the event loop is told to end.
    void quitGUI();

    QSplitter* getTabSplitter() const { return tabSplitter; }
    QList<CustomQTabWidget*> getTabWidgets() const { return tabWidgets; }
    void registerTabWidget(CustomQTabWidget* tabs);
    void unregisterTabWidget(CustomQTabWidget* tabs);
    void moveTabWidgetToFront(CustomQTabWidget* tabs);
    Animation* getAnimation() const { return animation; }
    CuttingPlane* getCuttingPlane() const { return cuttingPlane; }
    QMenu* getMenu(const QString& objectName) const;
    QComboBox* getTimeModeBox() const { return timeModeBox; }
    QComboBox* getTimeBox() const { return timeBox; }
    QMenu* getFileMenu() const { return fileMenu; }
    // The menus greyed until the first load, in menu-bar order.
    QList<QMenu*> dataMenus() const;
    QList<QToolBar*> toolBars() const;
    HotkeyAction* getExportDatasetAction() const { return exportDatasetAct; }
    HotkeyAction* getExportGroupAction() const { return exportGroupAct; }
    QProgressBar* getProgressBar() const { return progressBar; }
    QLabel* getProgressLabel() const { return progressLabel; }
    QList<QLabel*> mouseLabels() const { return mouseDescriptionLabels; }

    // WindowHost
    bool isLoading() const override { return loading; }
    void showMainWindow() override;
    void updateAnimationToolbar() override;
    QList<ImageWidget*> getGroupMembers(bool all) override;
    QList<ImageWidget*> getGroupMembers(int group, bool all) override;
    // The "Color Scale" submenu; the colour bar shows it on a right click.
    QMenu* getColorScaleMenu() override { return colorScaleMenu; }
    void tileWindows() override;
    void showGroupContextMenu(ImageWidget* window, QContextMenuEvent* event) override;

    // DrawModeHost: the EDX points of the current group's active windows.
    void clearDrawPointsOfActiveWindows() override;

    // Window groups.
    QList<ImageWidget*> getAllMembers() const { return windows; }
    QList<ImageWidget*> getGroupMembers(int groupId, bool invert, bool skipNoImage, bool includeInactive,
                                        bool sortByStacking);
    QList<ImageWidget*> getGroupMembers(bool skipNoImage, bool includeInactive, bool sortByStacking);
    GroupWidget* getCurrentGroup() const;
    QList<GroupWidget*> getAllGroups(const QString& name) const;
    bool showGroup(int groupId);
    GroupWidget* createGroup(int expectedWindows);
    // joinDepth: an active window with image meets the group at the depth of its reference
    // window; a copy keeps what its source shows.
    bool setCurrentGroup(ImageWidget* window, int groupId, bool log, bool joinDepth = true);
    void setCurrentGroup(const QString& windowName, int groupId, bool log);
    // later: the frame and the window are deleted by the event loop, for a close started
    // inside the frame itself.
    void removeImageWidget(ImageWidget* window, bool later = false);
    void removeGroup(GroupWidget* group);
    void reset();
    // Makes the tab widget holding group the active one, so group becomes current.
    void activateTabOf(GroupWidget* group);
    // Tab widgets left without tabs go, but one always stays.
    void closeEmptyTabs();

    // Opening result files.
    bool loadMdiFiles(const QStringList& paths);
    ImageWidget* loadMdiFile(const QString& path, GroupWidget*& group);
    ImageWidget* loadMdiFile(const QString& path);
    // A duplicate of source in the current group; prefix goes in front of its file name.
    ImageWidget* loadCopy(ImageWidget* source, const QString& prefix);
    static QString generateFileFilter();
    // The script line that reopens paths; paths with blanks are quoted.
    static QString windowAddLine(const QStringList& paths);
    RecentFileHandler* getRecentFiles() const { return recentFiles.get(); }
    void increaseTimestep(int delta) override;
    // Selects the time entry shown as time would be listed; none when no entry matches.
    void updateTime(float time);
    void updateID(int index);
    // Three files: the first shown with the second as x and the third as y vector, in a group of its own.
    void loadMdiFilesVector(const QString& file1, const QString& file2, const QString& file3);
    // Takes over what the command line asks: vector views at once, the other files after the
    // event loop has started, the scripts after them.
    void handleArguments(const CommandLine& commandLine);
    QStringList getArgumentFiles() const { return argumentFiles; }
    QStringList getScriptFiles() const { return scriptFiles; }
    // Moves the scripts of an earlier version's hidden folder into the visible one.
    static void moveOldScriptsFolder(const QString& homePath);
    static QString aboutText();
    void updateStatusBar();
    void setHotkeyChain(const QString& chain);
    QString getHotkeyChain() const { return hotkeyChain; }
    // Called by every HotkeyAction as it is made; the chord takes part in matching from then on.
    void addHotkey(HotkeyAction* action);
    const HotkeyChords& getHotkeys() const { return hotkeys; }
    // Labels custom-script entry index (1 to 10) after name, less its first letter.
    void setHotkeyScriptName(int index, QString name);
    void setMouseDescription(int row, int kind) override;

signals:
    void addProgressBarSignal(QString label, long minVal, long maxVal);
    void updateProgressBarSignal(long value);
    void removeProgressBarSignal();
    void fontChangedSignal();
    void reloadLineScanWidget();
    void animSwich2IdSignal();

public slots:
    void addProgressBar(QString label, long minVal, long maxVal);
    void updateProgressBar(long value);
    void removeProgressBar();
    void quitGUISlot();
    void restoreDefaultsSlot();
    void loadFileSlot();
    void readRecentFileSlot(QString path);
    void createGroupSlot();
    void tileWindowsSlot();
    void cascadeWindowsSlot();
    void fitWindowsSlot();
    void resizeWindowsSlot();
    void tileArrangementSlot();
    void closeAllDatasetsSlot();
    void resetTimestepsSlot();
    void loadArgumentFiles();
    void runScript();
    void showAbout();
    void helpMenuSlot();
    void settingSlot();
    void exportDatasetSlot();
    void exportWorkspaceSlot();
    void scriptingSlot();
    void emitAnimSwich2IdSignal(int index);
    void emitFontChangedSignal();
    void hotkeyPushSlot(QString key);
    void hotkeyClearSlot();
    // Takes the keyboard from whatever field has it, so typed keys make chords again: to the
    // current group's area, or to the central area when there is no group.
    void focusGroupArea();

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    explicit MainWindow(QWidget* parent = nullptr);

    void createPreExternalObjects();
    void createActions();
    void createMenus();
    void createToolBars();
    void addDatasetMenu();
    void creatHotkeys();
    // Esc in a tool-bar field hands the keyboard back to the group area.
    void leaveToolBarField();

    static MainWindow* instance;

    bool loading = false;
    // Displays overlap (a file being opened while a loader decompresses a step), so they are counted.
    int progressCount = 0;
    bool maximizedFlag = false;
    QByteArray builtInState;

    QSplitter* tabSplitter = nullptr;
    QList<CustomQTabWidget*> tabWidgets;
    QStringList argumentFiles;
    QStringList scriptFiles;
    Animation* animation = nullptr;
    CuttingPlane* cuttingPlane = nullptr;
    MousePointer* mousePointer = nullptr;
    bool toolbarIdMode = false;
    QString hotkeyChain;
    HotkeyChords hotkeys;
    QTimer hotkeyTimer;
    QComboBox* timeModeBox = nullptr;
    QComboBox* timeBox = nullptr;
    QList<ImageWidget*> windows;
    QHash<QString, GroupWidget*> groups;
    QProgressBar* progressBar = nullptr;
    QLabel* progressLabel = nullptr;

    QMenu* fileMenu = nullptr;
    QMenu* windowMenu = nullptr;
    QMenu* analysisMenu = nullptr;
    QMenu* viewMenu = nullptr;
    QMenu* view3DMenu = nullptr;
    QMenu* annotationsMenu = nullptr;
    QMenu* animationMenu = nullptr;
    QMenu* edxMenu = nullptr;
    QMenu* mousePointerMenu = nullptr;
    QMenu* groupingMenu = nullptr;
    QMenu* scriptingMenu = nullptr;
    QMenu* optionsMenu = nullptr;
    QMenu* helpMenu = nullptr;
    QMenu* recentMenu = nullptr;
    QMenu* colorScaleMenu = nullptr;
    std::unique_ptr<RecentFileHandler> recentFiles;

    QToolBar* animationToolBar = nullptr;
    QToolBar* cuttingPlaneToolBar = nullptr;
    QToolBar* mousePointerToolBar = nullptr;

    HotkeyAction* openAct = nullptr;
    HotkeyAction* reloadAct = nullptr;
    HotkeyAction* quitAct = nullptr;
    HotkeyAction* exportDatasetAct = nullptr;
    HotkeyAction* exportGroupAct = nullptr;
    HotkeyAction* restoreDefaultsAct = nullptr;
    HotkeyAction* createGroupAct = nullptr;
    HotkeyAction* closeAllAct = nullptr;
    HotkeyAction* tileAct = nullptr;
    HotkeyAction* settingsAct = nullptr;
    HotkeyAction* helpAct = nullptr;
    HotkeyAction* aboutAct = nullptr;
    HotkeyAction* cascadeAct = nullptr;
    HotkeyAction* fitAct = nullptr;
    HotkeyAction* setSizeAct = nullptr;
    HotkeyAction* tileArrangementAct = nullptr;
    HotkeyAction* fitMainAct = nullptr;
    HotkeyAction* scriptActions[11] = {};

    int mouseDescriptionCodes[3] = {-1, -1, -1};
    QList<QLabel*> mouseDescriptionLabels;
};

// One key of a chord; fires in every window of the application.
class CustomQShortcut : public QShortcut
{
    Q_OBJECT

public:
    CustomQShortcut(QString name, Qt::Key key);
    QString getName() const { return name; }

public slots:
    void activated();

private:
    const QString name;
};

#endif // MAINWINDOW_H
