#ifndef SCRIPTDEFAULTWIDGET_H
#define SCRIPTDEFAULTWIDGET_H

#include <QString>
#include <QWidget>

class QCheckBox;
class QCloseEvent;
class QLabel;

// File of script index: 0 the start-up script, N the default script N.
QString getName(int index);

// The dialog "Default script settings" and the running of the start-up and default scripts.
class ScriptDefaultWidget : public QWidget
{
    Q_OBJECT

public:
    // Raises the open dialog or builds one, which shows itself.
    static ScriptDefaultWidget* getInstance();
    // Null while no dialog is open.
    static ScriptDefaultWidget* existingInstance() { return instance; }
    ~ScriptDefaultWidget() override;

    // With skipEmpty, a file of less than 2 bytes runs nothing.
    static void runScript(int index, bool skipEmpty);
    // Takes the display names of the default scripts from their first lines and passes them on
    // to the dialog and the main window's menu.
    static void updateNames();
    static QString displayName(int index);

    // Default scripts run without showing their console; the main window stores the flag
    // (MainWindow::scriptHide) with its settings.
    static bool& hideOnRun;

    // The folder whose "kvk2scripts" holds the scripts; empty means the user's home.
    static void setHomePath(const QString& path) { homeOverride = path; }
    static QString homePath();

    QLabel* getNameLabel(int index) const { return index >= 1 && index <= 10 ? nameLabels[index] : nullptr; }
    QCheckBox* getHideBox() const { return hideBox; }

public slots:
    void editScript(int index);
    void okPressed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ScriptDefaultWidget();

    static ScriptDefaultWidget* instance;
    static QString homeOverride;

    QCheckBox* hideBox = nullptr;
    QLabel* nameLabels[11] = {};
};

#endif // SCRIPTDEFAULTWIDGET_H
