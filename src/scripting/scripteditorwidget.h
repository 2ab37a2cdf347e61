#ifndef SCRIPTEDITORWIDGET_H
#define SCRIPTEDITORWIDGET_H

#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "scriptrecorder.h"

#include <functional>

class QAction;
class QCloseEvent;
class QStatusBar;
class ScriptEditor;

// The scripting console: scripts are typed, loaded, saved and run here, and while it records,
// every user action that has a command equivalent appends that command to it.
// The recording hooks below forward to ScriptRecorder and are called on the GUI thread.
class ScriptEditorWidget : public QMainWindow, public ScriptLogConsole
{
    Q_OBJECT

public:
    // Asks for a file name: (caption, filter) -> the name, empty when cancelled.
    using FileNameChooser = std::function<QString(const QString& caption, const QString& filter)>;

    explicit ScriptEditorWidget(QWidget* parent = nullptr);
    ~ScriptEditorWidget() override;

    // True while at least one console records; independent of active.
    static bool logEnabled();
    // Appends line to every recording console, in the order they started; dropped while
    // active is false.
    static void logScript(const QString& line);

    static void startRecording(ScriptLogConsole* console);
    static void stopRecording(ScriptLogConsole* console);
    static bool isRecording(const ScriptLogConsole* console);

    // ScriptRecorder::active and ScriptRecorder::consoles.
    static bool& active;
    static QList<ScriptLogConsole*>& logInstances;

    // Opens path in a new console. A hidden console is closed (and so deleted) after the run,
    // or at once when nothing runs. Returns the console while it stays open.
    static ScriptEditorWidget* loadFile(const QString& path, bool show, bool run, bool isDefault);

    // Dialogs for file names; null means the desktop's file dialogs.
    static FileNameChooser openNameChooser;
    static FileNameChooser saveNameChooser;

    // Runs lines start to end - 1; a line that fails stops the run.
    void apply(const QStringList& lines, int start, int end);
    bool load(const QString& path, bool isDefault);
    void setCurrentFileName(const QString& name);
    QString getCurrentFileName() const { return currentFile; }
    bool isDefaultScript() const { return defaultScript; }
    bool checkSave();

    ScriptEditor* getEditor() const { return editor; }
    QAction* getRecordAction() const { return recordAct; }

    void appendLoggedLine(const QString& line) override;

public slots:
    void fileNew();
    void fileOpen();
    bool fileSave();
    bool fileSaveAs();
    void applyThis();
    void applyFrom();
    void applyTo();
    void applyAll();
    void recordSlot();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createMenus();
    // Under --console: "file:line: text" on standard error, the reason on the next line;
    // index counts from 0.
    void reportFailure(int index, const QString& line, const QString& reason) const;
    QStringList scriptLines() const;
    int cursorLine() const;

    ScriptEditor* editor = nullptr;
    QString currentFile;
    bool defaultScript = false;
    QIcon builtIcon;
    QAction* recordAct = nullptr;
    QStatusBar* status = nullptr;
};

#endif // SCRIPTEDITORWIDGET_H
