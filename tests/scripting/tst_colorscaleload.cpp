/*
 * Checks the script line that loads a colour map from a file, run against one main window that
 * lives as long as the test class. The map files are written once at the start; a test then opens
 * small image windows, runs a line and reads the map back through the image handlers. Messages
 * land in a shared sink, which is emptied after a test so that the next one starts from none.
 */
#include "cache.h"
#include "customqwtlinearcolormap.h"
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

// Loading colour-map files by script line into a real main window.
class TstColorscaleLoad : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    int series = 0;
    std::unique_ptr<TestMessageSink> sink;

    // The counter gives each call a folder of its own, so two windows opened in one test rest on
    // different files. The callers check the result for null.
    ImageWidget* open()
    {
        const QString folder = dir.filePath(QString::number(++series));
        QDir().mkpath(folder);
        const QString path = writeNativeSeries(
            folder, 3, 1, 2, [](int x, int, int z, int s) { return float(x + 10 * z + 100 * s); }, 1);
        return openAndDrain(main, path);
    }

    static bool run(const QString& line) { return runScriptLine(line); }

    // Joins the name and both end colours into one string, such as "j #ff0000 #0000ff", by
    // sampling the map at 0 and at 1 of the unit interval.
    static QString endColours(const ImageHandler* handler)
    {
        const CustomQwtLinearColorMap* map = handler->getColorMap();
        const QwtInterval unit(0, 1);
        return handler->getColorMap()->name + " " + QColor(map->rgb(unit, 0)).name() + " "
               + QColor(map->rgb(unit, 1)).name();
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        // Four numbers make a point, its position and then red, green and blue from 0 to 1, so
        // this map runs from red to blue.
        QVERIFY(writeFile(dir.filePath("map.json"),
                          "[{\"Name\": \"j\", \"RGBPoints\": [0, 1, 0, 0, 1, 0, 0, 1]}]"));
        // Case matters: this one is read as XML.
        QVERIFY(writeFile(dir.filePath("map.JSON"), "<ColorMaps>\n<ColorMap name=\"x\" space=\"RGB\">\n"
                                                    "<Point x=\"0\" o=\"1\" r=\"0\" g=\"1\" b=\"0\"/>\n"
                                                    "<Point x=\"1\" o=\"1\" r=\"1\" g=\"1\" b=\"1\"/>\n"
                                                    "</ColorMap>\n</ColorMaps>\n"));
        // Two numbers are too few for a point, so reading this file has to fail.
        QVERIFY(writeFile(dir.filePath("bad.json"), "[{\"RGBPoints\": [0, 1]}]"));
    }

    void cleanupTestCase()
    {
        QVERIFY(stopTestMainWindow(main, sink));
    }

    void cleanup()
    {
        // A test that provokes a message leaves it in the sink.
        sink->messages.clear();
        QVERIFY(resetTestMainWindow(main));
    }

    void loadsOneSharedMap()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        QVERIFY(run(QString("colorscale load * \"%1\"").arg(dir.filePath("map.json"))));
        QVERIFY(sink->messages.isEmpty());
        QCOMPARE(endColours(a->getImageHandler()), QStringLiteral("j #ff0000 #0000ff"));
        // This compares pointers: both windows must hold the very same map object, not two equal
        // ones.
        QCOMPARE(a->getImageHandler()->getColorMap(), b->getImageHandler()->getColorMap());

        // Loading by ID gives b another map and must leave a with the one they shared.
        QVERIFY(run(QString("colorscale load %1 \"%2\"").arg(b->getID()).arg(dir.filePath("map.JSON"))));
        QCOMPARE(endColours(b->getImageHandler()), QStringLiteral("x #00ff00 #ffffff"));
        QCOMPARE(endColours(a->getImageHandler()), QStringLiteral("j #ff0000 #0000ff"));
    }

    void failedReadChangesNothing()
    {
        ImageWidget* a = open();
        QVERIFY(a);
        const CustomQwtLinearColorMap* before = a->getImageHandler()->getColorMap();
        QVERIFY(!run(QString("colorscale load * \"%1\"").arg(dir.filePath("bad.json"))));
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages[0].title, QStringLiteral("Invalid color code"));
        QCOMPARE(a->getImageHandler()->getColorMap(), before);
    }
};

QTEST_MAIN(TstColorscaleLoad)
#include "tst_colorscaleload.moc"
