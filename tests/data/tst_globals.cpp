/*
 * Tests the draw mode, its host and the last path held by Globals, and the lookup of the nearest
 * time in a list. Choosing PlacePoints while it is already the mode is the special case: the host
 * is asked to clear its points and a line goes to the recording console. FakeHost and the console
 * capture these two effects for comparison. The state outlives a test, so init() resets mode and
 * host before each one.
 */
#include "globals.h"
#include "scriptrecorder.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QtTest>

#include <limits>
#include <memory>

namespace {
class FakeHost : public DrawModeHost
{
public:
    void clearDrawPointsOfActiveWindows() override
    {
        ++clears;
        // Read inside the callback, because the order of storing and clearing cannot be seen
        // afterwards.
        modeWhileClearing = Globals::getDrawMode();
    }
    int clears = 0;
    int modeWhileClearing = -1;
};
} // namespace

class TestGlobals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        // The defaults are checked here because init() has not run yet and will overwrite the
        // mode.
        QCOMPARE(Globals::getLastPath(), QStringLiteral("."));
        QCOMPARE(Globals::getDrawMode(), 0);
    }

    void init()
    {
        Globals::setDrawModeHost(nullptr);
        // Assigned directly, because setDrawMode() would emit drawModeChanged.
        Globals::iDrawMode = Globals::ZoomAndMove;
    }

    void nearestSteps_data()
    {
        // Among equally near times, first is the lowest index and last the highest: 0.5 in 0, 1, 2
        // gives 0 and 1, while 1.4 gives 1 twice.
        QTest::addColumn<QList<float>>("times");
        QTest::addColumn<float>("t");
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("last");

        const float inf = std::numeric_limits<float>::infinity();
        const QList<float> three{0, 1, 2};
        QTest::newRow("between two") << three << 0.5f << 0 << 1;
        QTest::newRow("beyond the end") << three << 7.0f << 2 << 2;
        QTest::newRow("before the start") << three << -3.0f << 0 << 0;
        QTest::newRow("nearer the second") << three << 1.4f << 1 << 1;
        QTest::newRow("repeated time") << QList<float>{0, 1, 1, 2} << 1.0f << 1 << 2;
        QTest::newRow("unordered") << QList<float>{5, 0, 3} << 2.9f << 2 << 2;
        QTest::newRow("empty") << QList<float>{} << 1.0f << -1 << -1;
        QTest::newRow("empty, NaN") << QList<float>{} << std::numeric_limits<float>::quiet_NaN() << -1 << -1;
        QTest::newRow("NaN") << three << std::numeric_limits<float>::quiet_NaN() << 0 << 0;
        // Every distance is infinite here, yet both lookups give 0 instead of treating it as a tie
        // up to index 2.
        QTest::newRow("infinite") << three << inf << 0 << 0;
        QTest::newRow("minus infinite") << three << -inf << 0 << 0;
        // 16777217 rounds to 16777216 in single precision, a tie that double would break.
        QTest::newRow("tie in float") << QList<float>{16777218.0f, -16777215.0f} << 1.0f << 0 << 1;
        // With a finite time, infinite entries still count and tie with each other.
        QTest::newRow("only infinite entries") << QList<float>{inf, inf} << 1.0f << 0 << 1;
        QTest::newRow("NaN entry skipped")
            << QList<float>{std::numeric_limits<float>::quiet_NaN(), 4} << 1.0f << 1 << 1;
    }

    void nearestSteps()
    {
        QFETCH(QList<float>, times);
        QFETCH(float, t);
        QFETCH(int, first);
        QFETCH(int, last);
        QCOMPARE(Globals::nearestStep(times, t), first);
        QCOMPARE(Globals::nearestStepNext(times, t), last);
    }

    void choosingPointsAgain_data()
    {
        QTest::addColumn<int>("previous");
        QTest::addColumn<bool>("recording");
        QTest::addColumn<bool>("withHost");
        QTest::addColumn<int>("clears");
        QTest::addColumn<QStringList>("logged");

        const QStringList edx{"edx points"};
        QTest::newRow("again, recording") << 1 << true << true << 1 << edx;
        QTest::newRow("again, silent") << 1 << false << true << 1 << QStringList();
        // The line is logged even when no host is there to clear.
        QTest::newRow("again, no windows") << 1 << true << false << 0 << edx;
        QTest::newRow("from zoom") << 0 << true << true << 0 << QStringList();
        QTest::newRow("from anchors") << 2 << true << true << 0 << QStringList();
        QTest::newRow("from colour scale") << 3 << true << true << 0 << QStringList();
    }

    void choosingPointsAgain()
    {
        QFETCH(int, previous);
        QFETCH(bool, recording);
        QFETCH(bool, withHost);
        QFETCH(int, clears);
        QFETCH(QStringList, logged);

        FakeHost host;
        if (withHost)
            Globals::setDrawModeHost(&host);
        // Set before recording starts, so reaching the previous mode leaves nothing in the log.
        Globals::setDrawMode(previous);
        TestRecordingConsole console;
        if (recording)
            ScriptRecorder::startRecording(&console);
        Globals::setDrawMode(Globals::PlacePoints);
        // QCOMPARE returns on failure, so recording is stopped before the checks, while the local
        // console still exists.
        ScriptRecorder::stopRecording(&console);

        QCOMPARE(host.clears, clears);
        if (clears)
            QVERIFY2(host.modeWhileClearing == Globals::PlacePoints, "cleared before the mode changed");
        QCOMPARE(console.lines, logged);
        QCOMPARE(Globals::getDrawMode(), int(Globals::PlacePoints));
    }

    void otherModesNeverClear()
    {
        FakeHost host;
        Globals::setDrawModeHost(&host);
        TestRecordingConsole console;
        ScriptRecorder::startRecording(&console);
        // Modes 0, 2 and 3 each repeat, but 1 never follows 1, so no clear or log line is due.
        for (int mode : {1, 0, 0, 2, 2, 3, 3, 1, 2})
            Globals::setDrawMode(mode);
        ScriptRecorder::stopRecording(&console);
        QCOMPARE(host.clears, 0);
        QVERIFY(console.lines.isEmpty());
        QCOMPARE(Globals::getDrawMode(), 2);
    }

    void everyChoiceIsAnnounced()
    {
        QSignalSpy spy(Globals::getInstance(), &Globals::drawModeChanged);
        int seenMode = -1;
        connect(Globals::getInstance(), &Globals::drawModeChanged, this,
                [&seenMode] { seenMode = Globals::getDrawMode(); });
        const QList<int> modes{0, 0, 1, 1, 1, 3, 2, 0};
        for (int i = 0; i < modes.size(); ++i)
        {
            Globals::setDrawMode(modes[i]);
            QCOMPARE(spy.count(), i + 1);
            // The lambda runs inside setDrawMode(), so a match shows that the mode was stored
            // before the signal went out.
            QCOMPARE(seenMode, modes[i]);
        }
        // The lambda writes to a local while its context object lives on, so the connection must
        // not outlast this method.
        disconnect(Globals::getInstance(), &Globals::drawModeChanged, this, nullptr);
    }

    void singletonStaysTheSame()
    {
        Globals* instance = Globals::getInstance();
        QVERIFY(instance);
        QCOMPARE(Globals::getInstance(), instance);
        QVERIFY(!instance->parent());
    }

    void destroyedHostLeaves()
    {
        {
            FakeHost host;
            Globals::setDrawModeHost(&host);
        }
        QVERIFY(!Globals::drawModeHost());
        Globals::setDrawMode(Globals::PlacePoints);
        // This repeat is the call that would reach a host, so it would use a pointer left behind
        // by the destroyed one.
        Globals::setDrawMode(Globals::PlacePoints);
        QCOMPARE(Globals::getDrawMode(), int(Globals::PlacePoints));
    }

    void lastPathIsKept()
    {
        Globals::setLastPath(QStringLiteral("/tmp/run 7"));
        QCOMPARE(Globals::getLastPath(), QStringLiteral("/tmp/run 7"));
        // init() does not reset the path, so the starting value is put back here.
        Globals::setLastPath(QStringLiteral("."));
    }
};

// The Q_OBJECT class is defined in a .cpp, so its moc output has to be included below for the
// program to link.
QTEST_MAIN(TestGlobals)
#include "tst_globals.moc"
