/*
 * Runs "anchor" script lines against a real main window and reads their effect back from the
 * Anchor objects held by the image windows. One main window lives for the whole run: it is started
 * before the first test, reset after each one and stopped at the end. A typical test opens a small
 * series of its own, makes an anchor through a script line, runs further lines on that anchor's id
 * and compares its fields or pixel positions. A separate data-driven test looks only at which
 * arguments of a line are reported as bad, without opening a window.
 */
#include "anchor.h"
#include "cache.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scriptinterpreter.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

// The anchor lines, run against a real main window.
class TstAnchorCommands : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Number of the last series folder. It only grows, so two windows opened in one test never
    // share files.
    int series = 0;
    std::unique_ptr<TestMessageSink> sink;

    // Writes a fresh 3 x 1 x 2 series into its own numbered folder and opens it in the main
    // window. Callers check the result for null before using it.
    ImageWidget* open()
    {
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(folder, 3, 1, 2, [](int x, int, int z, int) { return float(x + z); });
        return openAndDrain(main, path);
    }

    static bool run(const QString& line) { return runScriptLine(line); }

    static QList<int> errors(const QString& line) { return scriptLineErrors(line); }

    // The one anchor made by an "add" line.
    Anchor* add(ImageWidget* w)
    {
        // Comparing the count before and after catches a line that reports success but adds
        // nothing, as well as one that adds more than one anchor. In either case the caller gets
        // null.
        const int before = w->getAnchors()->size();
        if (!run(QString("anchor add %1 100 50").arg(w->getID())) || w->getAnchors()->size() != before + 1)
            return nullptr;
        return w->getAnchors()->last();
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase()
    {
        QVERIFY(stopTestMainWindow(main, sink));
    }

    // QtTest calls this after every test function and every data row, so windows and anchors have
    // to be made anew in each.
    void cleanup()
    {
        QVERIFY(resetTestMainWindow(main));
    }

    void checks_data()
    {
        QTest::addColumn<QString>("line");
        // Zero-based positions of the faulty arguments, counted after the subcommand; an empty
        // list means the line is accepted. A missing argument is reported at the place where it
        // should stand: "add 1 1" fills 0 and 1, so 2 is bad. A surplus one is reported at its own
        // place: "move 1 1 2 3 4 5" has 5 as its sixth word.
        QTest::addColumn<QList<int>>("bad");
        QTest::newRow("add star window") << "anchor add * 1 2" << QList<int>{0};
        QTest::newRow("add label stars") << "anchor add 1 1 2 * *" << QList<int>{};
        QTest::newRow("add missing head y") << "anchor add 1 1" << QList<int>{2};
        QTest::newRow("foreground without prefix") << "anchor foreground 1 ff0000" << QList<int>{1};
        QTest::newRow("background bare") << "anchor background 1" << QList<int>{};
        QTest::newRow("head capital") << "anchor head 3 Arrow" << QList<int>{1};
        QTest::newRow("text missing") << "anchor text 3" << QList<int>{1};
        QTest::newRow("remove star") << "anchor remove *" << QList<int>{0};
        QTest::newRow("move surplus") << "anchor move 1 1 2 3 4 5" << QList<int>{5};
        QTest::newRow("border word") << "anchor border 1 yes" << QList<int>{1};
    }

    void checks()
    {
        QFETCH(QString, line);
        QFETCH(QList<int>, bad);
        QCOMPARE(errors(line), bad);
    }

    void addMakesAnAnchor()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        // Each channel has a different value, so that swapped channels would show in the
        // comparisons below. The colours have to be set before the anchors are made.
        ImageHandler::normalFgColor = 0x102030;
        ImageHandler::normalBgColor = 0xa0b0c0;
        QVERIFY(run(QString("anchor add %1 100 50").arg(w->getID())));
        QVERIFY(run(QString("anchor add %1 100 50 * 80").arg(w->getID())));
        QCOMPARE(w->getAnchors()->size(), 2);
        const Anchor* first = w->getAnchors()->at(0);
        QCOMPARE(w->anchorPixel(first, false).x(), 100.0);
        QCOMPARE(w->anchorPixel(first, false).y(), 50.0);
        // With no second pair given, this end lies 10 pixels to the right of the first on the same
        // row: 100 + 10 = 110, and y stays 50. In the second line the star keeps that x of 110
        // while 80 replaces y.
        QCOMPARE(w->anchorPixel(first, true).x(), 110.0);
        QCOMPARE(w->anchorPixel(first, true).y(), 50.0);
        QCOMPARE(first->text, QString("New anchor"));
        QCOMPARE(first->foreground, qRgba(0x10, 0x20, 0x30, 255));
        QCOMPARE(first->background, qRgba(0xa0, 0xb0, 0xc0, 192));
        QVERIFY(first->showBorder && first->showArrow);
        QCOMPARE(first->head, int(Anchor::Arrow));
        const Anchor* second = w->getAnchors()->at(1);
        QCOMPARE(w->anchorPixel(second, true).x(), 110.0);
        QCOMPARE(w->anchorPixel(second, true).y(), 80.0);
        QCOMPARE(second->id, first->id + 1);
    }

    void addWithoutTargetMakesNothing()
    {
        ImageWidget* elsewhere = open();
        QVERIFY(elsewhere);
        // The group created here separates the two windows: the one opened next belongs to it, the
        // first does not.
        main->createGroup(1);
        ImageWidget* here = open();
        QVERIFY(here);
        // An unknown id or a window of another group does not make the line fail, so only the
        // anchor counts show that nothing happened. With -1 the line does reach the window opened
        // here.
        QVERIFY(run("anchor add 0 100 50"));
        QVERIFY(run(QString("anchor add %1 10 10").arg(elsewhere->getID())));
        QVERIFY(elsewhere->getAnchors()->isEmpty());
        QVERIFY(here->getAnchors()->isEmpty());
        QVERIFY(run("anchor add -1 10 10"));
        QCOMPARE(here->getAnchors()->size(), 1);
    }

    // Ids go on counting across removals and resets.
    void idsAreNeverReused()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* first = add(w);
        QVERIFY(first);
        // The id is copied because the anchor must not be read through its pointer once the line
        // below has removed it.
        const int firstId = first->id;
        QVERIFY(run(QString("anchor remove %1").arg(firstId)));
        QVERIFY(!run(QString("anchor remove %1").arg(firstId)));
        QVERIFY(w->getAnchors()->isEmpty());
        Anchor* second = add(w);
        QVERIFY(second);
        QCOMPARE(second->id, firstId + 1);
        QVERIFY(run("reset"));
        QVERIFY(drainLoaders());
        w = open();
        QVERIFY(w);
        Anchor* third = add(w);
        QVERIFY(third);
        // Two anchors were made after the first, one on each side of the reset, hence firstId + 2.
        QCOMPARE(third->id, firstId + 2);
    }

    void colours_data()
    {
        QTest::addColumn<QString>("arguments");
        QTest::addColumn<uint>("result");
        // Each row starts from 0x40112233, with the alpha in the top byte. The first argument
        // replaces the lower three bytes, the second is an opacity in percent: 50 gives 0x80, 100
        // gives 0xff and 0 gives 0x00. A star or a left-out argument keeps that part.
        QTest::newRow("colour keeps opacity") << "0xff" << 0x400000ffu;
        QTest::newRow("opacity keeps colour") << "* 50" << 0x80112233u;
        QTest::newRow("both") << "0xff00 0" << 0x0000ff00u;
        QTest::newRow("neither") << "" << 0x40112233u;
        QTest::newRow("full") << "* 100" << 0xff112233u;
    }

    void colours()
    {
        QFETCH(QString, arguments);
        QFETCH(uint, result);
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = add(w);
        QVERIFY(anchor);
        for (const char* which : {"foreground", "background"}) {
            // A reference into the anchor itself, so the comparison after the run sees what the
            // line wrote there.
            QRgb& colour = QByteArray(which) == "foreground" ? anchor->foreground : anchor->background;
            colour = 0x40112233u;
            QVERIFY(run(QString("anchor %1 %2 %3").arg(which).arg(anchor->id).arg(arguments)));
            QCOMPARE(uint(colour), result);
        }
    }

    void settings()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = add(w);
        QVERIFY(anchor);
        const QString id = QString::number(anchor->id);
        QVERIFY(run("anchor head " + id + " point"));
        QCOMPARE(anchor->head, int(Anchor::Point));
        QVERIFY(run("anchor head " + id + " plain"));
        QCOMPARE(anchor->head, int(Anchor::Plain));
        QVERIFY(run("anchor border " + id + " false"));
        QVERIFY(!anchor->showBorder);
        QVERIFY(run("anchor arrow " + id + " false"));
        QVERIFY(!anchor->showArrow);
        QVERIFY(run("anchor move " + id + " * * 200 40"));
        QCOMPARE(QPointF(w->anchorPixel(anchor, false).x(), w->anchorPixel(anchor, false).y()), QPointF(100, 50));
        QCOMPARE(QPointF(w->anchorPixel(anchor, true).x(), w->anchorPixel(anchor, true).y()), QPointF(200, 40));
        // Here -1 keeps the x of 100 just as a star would, and the left-out second pair keeps 200,
        // 40.
        QVERIFY(run("anchor move " + id + " -1 5"));
        QCOMPARE(QPointF(w->anchorPixel(anchor, false).x(), w->anchorPixel(anchor, false).y()), QPointF(100, 5));
        QCOMPARE(QPointF(w->anchorPixel(anchor, true).x(), w->anchorPixel(anchor, true).y()), QPointF(200, 40));
    }

    void textOfTheNewestAnchor()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        // With no anchor made yet, -1 finds nothing and the line fails.
        QVERIFY(!run("anchor text -1 \"two words\""));
        // The anchors are made in the opposite order to their windows, so -1 is shown to go by the
        // age of the anchor and not by that of the window.
        Anchor* older = add(b);
        Anchor* newer = add(a);
        QVERIFY(older && newer);
        QVERIFY(run("anchor text -1 \"two words\""));
        QCOMPARE(newer->text, QString("two words"));
        QCOMPARE(older->text, QString("New anchor"));
    }

    // Recorded texts run again as they were, an emptied one too; one that no line can carry
    // is recorded as a comment that changes nothing.
    void recordedTextsReplay()
    {
        ImageWidget* a = open();
        QVERIFY(a);
        Anchor* anchor = add(a);
        QVERIFY(anchor);
        const QString id = QString::number(anchor->id);
        // The double space and the empty text would be lost if the recorded line did not keep them
        // as one argument. "x" comes last because the check after the loop expects it to be still
        // there.
        for (const QString& text : {QStringLiteral("two  words"), QString(QLatin1String("")), QStringLiteral("x")}) {
            const QString line = ScriptInterpreter::recordLine({"anchor", "text", id, text});
            QVERIFY2(!line.startsWith(QLatin1Char('#')), qPrintable(line));
            QVERIFY2(run(line), qPrintable(line));
            QCOMPARE(anchor->text, text);
        }
        const QString quoted = ScriptInterpreter::recordLine({"anchor", "text", id, "say \"a\"\nthen b"});
        QVERIFY(quoted.startsWith(QLatin1Char('#')));
        // A comment line runs successfully, so the unchanged text is what shows that it did
        // nothing.
        QVERIFY(run(quoted));
        QCOMPARE(anchor->text, QStringLiteral("x"));
    }

    // Anchors of inactive windows are not found.
    void anchorOfAnInactiveWindowIsNotFound()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = add(w);
        QVERIFY(anchor);
        // Ungrouping makes the window inactive but leaves its anchor in place, so the pointer can
        // still be read below.
        w->setGrouped(false);
        QVERIFY(!run(QString("anchor text %1 hidden").arg(anchor->id)));
        QCOMPARE(anchor->text, QString("New anchor"));
    }
};

QTEST_MAIN(TstAnchorCommands)
#include "tst_anchorcommands.moc"
