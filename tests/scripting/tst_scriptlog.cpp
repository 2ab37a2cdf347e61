/*
 * Checks the static registry through which script lines reach recording consoles. The tests
 * register consoles with startRecording(), send lines with logScript() or
 * ScriptRecorder::record(), and compare what each console received. The registry is shared static
 * state, so each test leaves it empty at its end; the first one expects logEnabled() to be false
 * before it registers anything.
 */
#include "scripteditorwidget.h"
#include "scriptrecorder.h"
#include "testsupport.h"

#include <QtTest>

#include <memory>

class TestScriptLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void recordingConsolesReceiveLinesInOrder()
    {
        TestRecordingConsole first, second, idle;
        QVERIFY(!ScriptEditorWidget::logEnabled());
        ScriptEditorWidget::startRecording(&second);
        ScriptEditorWidget::startRecording(&first);
        // Registering a console twice keeps its first place and adds no second entry, so the list
        // is second, first, and each line arrives once.
        ScriptEditorWidget::startRecording(&second);
        QVERIFY(ScriptEditorWidget::logEnabled());
        QCOMPARE(ScriptEditorWidget::logInstances,
                 (QList<ScriptLogConsole*>{&second, &first}));

        ScriptEditorWidget::logScript("window tile");
        ScriptEditorWidget::logScript("colorscale range *  0 1 ");
        QCOMPARE(first.lines, (QStringList{"window tile", "colorscale range *  0 1 "}));
        QCOMPARE(second.lines, first.lines);
        QVERIFY(idle.lines.isEmpty());

        ScriptEditorWidget::stopRecording(&first);
        ScriptEditorWidget::logScript("group add");
        QCOMPARE(first.lines.size(), 2);
        QCOMPARE(second.lines.size(), 3);
        ScriptEditorWidget::stopRecording(&second);
        QVERIFY(!ScriptEditorWidget::logEnabled());
    }

    void inactiveDropsEveryLine()
    {
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        // The switch makes logScript() drop lines without unregistering the console, so
        // logEnabled() stays true and a dropped line is not delivered later.
        ScriptEditorWidget::active = false;
        QVERIFY2(ScriptEditorWidget::logEnabled(), "the switch does not hide recording consoles");
        ScriptEditorWidget::logScript("window add run_0.vtk");
        ScriptEditorWidget::active = true;
        QVERIFY(console.lines.isEmpty());
        ScriptEditorWidget::logScript("window tile");
        QCOMPARE(console.lines, QStringList{"window tile"});
        ScriptEditorWidget::stopRecording(&console);
    }

    // Lower layers record through the registry; the interpreter's check still applies there.
    void linesRecordedBelowTheConsoleAreChecked_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("runs again") << "window tile" << "window tile";
        QTest::newRow("comment") << "# note" << "# note";
        QTest::newRow("unknown command") << "colorscaleLabel switched 3" << "#colorscaleLabel switched 3";
        QTest::newRow("bad argument") << "window tile maybe" << "#window tile maybe";
        // A refused line is kept as a comment; its line break becomes a space, because otherwise b
        // would stand on a line of its own outside the comment.
        QTest::newRow("refused, line breaks") << "colorscaleLabel a\nb" << "#colorscaleLabel a b";
    }

    void linesRecordedBelowTheConsoleAreChecked()
    {
        QFETCH(QString, line);
        QFETCH(QString, recorded);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        // The same line goes in by both routes, so two equal entries are expected.
        ScriptRecorder::record(line);
        ScriptEditorWidget::logScript(line);
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(console.lines, (QStringList{recorded, recorded}));
    }

    void destroyedConsoleLeavesTheRegistry()
    {
        auto console = std::make_unique<TestRecordingConsole>();
        ScriptEditorWidget::startRecording(console.get());
        // Destroying the console must unregister it; otherwise the next logScript() would call
        // through a dangling pointer.
        console.reset();
        QVERIFY(!ScriptEditorWidget::logEnabled());
        ScriptEditorWidget::logScript("window tile");
    }
};

QTEST_GUILESS_MAIN(TestScriptLog)
#include "tst_scriptlog.moc"
