/*
 * Drives ScriptRecorder with consoles that store what they are handed, and checks who receives a
 * line, in what order and how often. A line given to record() passes the active switch, then the
 * line filter, then goes to the consoles that started recording. The registry, the switch and the
 * filter are static and shared by the tests, so init() and cleanup() put them back around each
 * one. Consoles are locals of a test and leave the registry when stopped or destroyed.
 */
#include "scriptrecorder.h"

#include <QtTest>

#include <functional>
#include <memory>

namespace {
// Stores a line first and calls onLine after, so a callback that stops recording still finds the
// line that triggered it in lines.
class Console : public ScriptLogConsole
{
public:
    void appendLoggedLine(const QString& line) override
    {
        lines.append(line);
        if (onLine)
            onLine();
    }
    QStringList lines;
    std::function<void()> onLine;
};

// Kept outside the test class because markedLine is a free function with no object to count in;
// init() sets it to zero.
int filterCalls = 0;

QString markedLine(const QString& line)
{
    ++filterCalls;
    return QStringLiteral("checked ") + line;
}

// A compound action as the windows write one: its own line, then inner steps that would
// record themselves, with recording off for the whole run and the flag put back after.
void compoundAction(const QString& line, const std::function<void()>& innerSteps)
{
    // The order matters: the outer line goes out before the switch is turned off, or it would be
    // dropped with the inner ones. The old value is saved, not assumed true, so a nested call puts
    // back false and leaves the outer action silent.
    ScriptRecorder::record(line);
    const bool saved = ScriptRecorder::active;
    ScriptRecorder::active = false;
    innerSteps();
    ScriptRecorder::active = saved;
}
} // namespace

class TestScriptRecorder : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        filterCalls = 0;
        // The filter found here is put back in cleanup(), so these tests start without one
        // whatever was installed before them.
        previousFilter = ScriptRecorder::lineFilter();
        ScriptRecorder::setLineFilter(nullptr);
    }

    void cleanup()
    {
        // Runs after a failed check as well, so a console still listed or a switch left off does
        // not reach the next test.
        ScriptRecorder::consoles.clear();
        ScriptRecorder::active = true;
        ScriptRecorder::setLineFilter(previousFilter);
    }

    void enabledWhileAConsoleRecords_data()
    {
        QTest::addColumn<QList<int>>("started");
        QTest::addColumn<QList<int>>("stopped");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QList<int>>("receivers");

        // Console indices; -1 stands for a null console.
        QTest::newRow("none") << QList<int>{} << QList<int>{} << false << QList<int>{};
        QTest::newRow("one") << QList<int>{0} << QList<int>{} << true << QList<int>{0};
        QTest::newRow("two, in the order they started") << QList<int>{1, 0} << QList<int>{} << true << QList<int>{1, 0};
        // Starting console 1 again neither adds an entry nor moves it: the order stays 1, 0.
        QTest::newRow("started twice counts once") << QList<int>{1, 0, 1} << QList<int>{} << true << QList<int>{1, 0};
        QTest::newRow("two, one stopped") << QList<int>{0, 1} << QList<int>{0} << true << QList<int>{1};
        QTest::newRow("two, both stopped") << QList<int>{0, 1} << QList<int>{1, 0} << false << QList<int>{};
        QTest::newRow("stopping an idle one") << QList<int>{0} << QList<int>{1} << true << QList<int>{0};
        QTest::newRow("null is ignored") << QList<int>{-1} << QList<int>{} << false << QList<int>{};
    }

    void enabledWhileAConsoleRecords()
    {
        QFETCH(QList<int>, started);
        QFETCH(QList<int>, stopped);
        QFETCH(bool, enabled);
        QFETCH(QList<int>, receivers);

        Console consoles[2];
        // The return type is spelled out because nullptr and &consoles[i] give the lambda no
        // common type to deduce as the base pointer.
        auto at = [&](int i) -> ScriptLogConsole* { return i < 0 ? nullptr : &consoles[i]; };
        for (int i : started)
            ScriptRecorder::startRecording(at(i));
        for (int i : stopped)
            ScriptRecorder::stopRecording(at(i));

        QCOMPARE(ScriptRecorder::enabled(), enabled);
        QList<ScriptLogConsole*> expected;
        for (int i : receivers)
            expected << at(i);
        // Compares pointers in sequence, so a right set in the wrong order fails too.
        QCOMPARE(ScriptRecorder::consoles, expected);
        for (int i = 0; i < 2; ++i)
            QCOMPARE(ScriptRecorder::isRecording(&consoles[i]), receivers.contains(i));

        ScriptRecorder::record(QStringLiteral("window tile"));
        for (int i = 0; i < 2; ++i)
            QCOMPARE(consoles[i].lines, receivers.contains(i) ? QStringList{"window tile"} : QStringList());
    }

    void inactiveDropsLinesButStaysEnabled()
    {
        Console console;
        ScriptRecorder::setLineFilter(&markedLine);
        ScriptRecorder::startRecording(&console);
        ScriptRecorder::active = false;
        QVERIFY2(ScriptRecorder::enabled(), "the switch does not hide recording consoles");
        ScriptRecorder::record(QStringLiteral("window add a.vtk"));
        // The switch is looked at before the filter: a dropped line does not reach it.
        QCOMPARE(filterCalls, 0);
        ScriptRecorder::active = true;
        QVERIFY2(console.lines.isEmpty(), "a dropped line is not kept for later");
        ScriptRecorder::record(QStringLiteral("window tile"));
        QCOMPARE(console.lines, QStringList{"checked window tile"});
    }

    void compoundActionRecordsOnlyItsOuterLine()
    {
        Console console;
        ScriptRecorder::startRecording(&console);
        // Only two lines come through. "3d set x 4" is recorded with the switch on; the three
        // commands inside and the nested action's own line meet it off; "reset" follows after the
        // outer call has put back true.
        compoundAction(QStringLiteral("3d set x 4"), [] {
            ScriptRecorder::record(QStringLiteral("timestep set * 4"));
            compoundAction(QStringLiteral("window add a.vtk"),
                           [] { ScriptRecorder::record(QStringLiteral("group add")); });
            // The inner action put back the value it found, so this stays out too.
            ScriptRecorder::record(QStringLiteral("window tile"));
        });
        QVERIFY(ScriptRecorder::active);
        ScriptRecorder::record(QStringLiteral("reset"));
        QCOMPARE(console.lines, (QStringList{"3d set x 4", "reset"}));
    }

    void filterRunsOncePerLine()
    {
        Console first, second;
        ScriptRecorder::record(QStringLiteral("window tile"));
        ScriptRecorder::setLineFilter(&markedLine);
        ScriptRecorder::record(QStringLiteral("window tile"));
        // No console was recording for either line, so the filter had nothing to prepare.
        QCOMPARE(filterCalls, 0);

        ScriptRecorder::startRecording(&first);
        ScriptRecorder::startRecording(&second);
        ScriptRecorder::record(QStringLiteral("group add"));
        // Two consoles and one call: the filtered text is made once and shared.
        QCOMPARE(filterCalls, 1);
        ScriptRecorder::setLineFilter(nullptr);
        ScriptRecorder::record(QStringLiteral("group add"));
        QCOMPARE(first.lines, (QStringList{"checked group add", "group add"}));
        QCOMPARE(second.lines, first.lines);
    }

    void consoleStoppingWhileItTakesALine()
    {
        Console first, second;
        // Both consoles leave the registry while record() is still handing out the line. The
        // second must get it all the same, so the delivery may not depend on the live list.
        first.onLine = [&] {
            ScriptRecorder::stopRecording(&first);
            ScriptRecorder::stopRecording(&second);
        };
        ScriptRecorder::startRecording(&first);
        ScriptRecorder::startRecording(&second);
        ScriptRecorder::record(QStringLiteral("window tile"));
        QCOMPARE(first.lines, QStringList{"window tile"});
        QCOMPARE(second.lines, QStringList{"window tile"});
        QVERIFY(!ScriptRecorder::enabled());
        ScriptRecorder::record(QStringLiteral("group add"));
        QCOMPARE(first.lines.size(), 1);
    }

    void destroyedConsoleLeavesTheRegistry()
    {
        Console kept;
        auto gone = std::make_unique<Console>();
        ScriptRecorder::startRecording(gone.get());
        ScriptRecorder::startRecording(&kept);
        // Destroyed while registered. Its pointer must be gone before the next record(), which
        // would otherwise call into freed memory.
        gone.reset();
        QCOMPARE(ScriptRecorder::consoles, QList<ScriptLogConsole*>{&kept});
        ScriptRecorder::record(QStringLiteral("window tile"));
        QCOMPARE(kept.lines, QStringList{"window tile"});
    }

private:
    ScriptRecorder::LineFilter previousFilter = nullptr;
};

QTEST_GUILESS_MAIN(TestScriptRecorder)
#include "tst_scriptrecorder.moc"
