/*
 * Checks that calls made through the installed scripting host reach it, and what happens when none
 * is installed. A fake host turns each call into a line of text, so a test compares strings
 * instead of needing real scripts. The host pointer is shared by the whole process, so each test
 * sets the one it needs and cleanup clears it again.
 */
#include "mainwindow.h"
#include "scripthost.h"

#include <QtTest>

// The main window reaches the scripting layer only through the installed host.
class TstScriptHost : public QObject
{
    Q_OBJECT

    class FakeHost : public ScriptHost
    {
    public:
        QStringList calls;
        void runDefaultScript(int index, bool skipEmpty) override
        {
            // The bool is formatted as a number, so index 3 with skipEmpty false is recorded as
            // "default 3 0".
            calls << QStringLiteral("default %1 %2").arg(index).arg(skipEmpty);
        }
        void runScriptFile(const QString& path, bool show) override
        {
            calls << QStringLiteral("file %1 %2").arg(path).arg(show);
        }
        void updateScriptNames() override { calls << QStringLiteral("names"); }
        void openScriptSettings() override { calls << QStringLiteral("settings"); }
        void openConsole() override { calls << QStringLiteral("console"); }
        QString recordLine(const QStringList& words) const override
        {
            return QStringLiteral("<%1>").arg(words.join(QLatin1Char('|')));
        }
    };

private slots:
    // Runs even when a check has failed and returned early, so the host never stays pointed at a
    // FakeHost whose stack frame is gone.
    void cleanup() { ScriptHost::install(nullptr); }

    // Without scripting, nothing runs and recorded lines are the plain words.
    void withoutHost()
    {
        ScriptHost::install(nullptr);
        ScriptHost& host = ScriptHost::instance();
        host.runDefaultScript(0, true);
        host.runScriptFile(QStringLiteral("/nonexistent/a.kvs"), false);
        host.updateScriptNames();
        QCOMPARE(MainWindow::windowAddLine({"/tmp/a b.vtk", "c.vtk"}), QStringLiteral("window add /tmp/a b.vtk c.vtk"));
    }

    void installedHostTakesTheCalls()
    {
        FakeHost fake;
        ScriptHost::install(&fake);
        QCOMPARE(&ScriptHost::instance(), static_cast<ScriptHost*>(&fake));
        QCOMPARE(MainWindow::windowAddLine({"/tmp/a b.vtk"}), QStringLiteral("<window|add|/tmp/a b.vtk>"));
        ScriptHost::instance().runDefaultScript(3, false);
        QCOMPARE(fake.calls, QStringList{QStringLiteral("default 3 0")});
        ScriptHost::install(nullptr);
        QVERIFY(&ScriptHost::instance() != static_cast<ScriptHost*>(&fake));
    }
};

QTEST_MAIN(TstScriptHost)
#include "tst_scripthost.moc"
