/*
 * Drives the group image export dialog through its own widgets, inside a running main window, and
 * checks the file name, the mode buttons, the size preview, the colours and the written picture.
 * One small dataset is written at the start, and the tests that need a window open it from there.
 * A test fetches the dialog, changes its fields as a user would and reads the result back from the
 * widgets or from disk. Static hooks stand in for the colour and file choosers, so no modal box
 * waits for input. After each test the dialog is destroyed and the main window reset, because the
 * dialog instance, the hooks and the export colours are shared statics.
 */
#include "exportgroupwidget.h"
#include "fixtures.h"
#include "globals.h"
#include "hotkeyaction.h"
#include "iconlineedit.h"
#include "lineeditbutton.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <new>

using namespace Fixtures;

// Qt Test runs the private slots in the order they are declared, so moving a test can change what
// it finds. A slot ending in _data supplies the rows for the slot of the same name.
class TstExportGroupWidget : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    // Collects the message boxes the program raises. Cleared after each test, so a count of 1
    // means one box in that test alone.
    std::unique_ptr<TestMessageSink> sink;
    // Lives as long as the test object, so the dataset outlasts the single tests.
    QTemporaryDir data;
    QString wide; // 101 x 1 x 60 cells, in a file named as the simulation names its results

    // Gives the open dialog, or makes one if there is none. Tests that need a window in the group
    // open it before the first call.
    ExportGroupWidget* dialog() { return ExportGroupWidget::getInstance(); }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(data.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        main->resize(900, 700);
        main->show();
        // One layer in y, so the picture is 101 cells across and 60 high. The values rise along
        // both axes.
        const QString conc = writeNativeSeries(data.path(), 101, 1, 60,
                                               [](int x, int, int z, int) { return float(x + 2 * z); });
        QVERIFY(!conc.isEmpty());
        wide = data.filePath(QStringLiteral("run_phas.ktr"));
        QVERIFY(QFile::rename(conc, wide));
        // The geometry file is found by its name, so it has to follow the data file from "run" to
        // the "run_..." form.
        QVERIFY(QFile::rename(data.filePath(QStringLiteral("run.geoF")), data.filePath(QStringLiteral("run_geoF.ktr"))));
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    void cleanup()
    {
        // The choosers set by the tests capture local variables by reference, so they must be gone
        // before anything can call them again.
        ExportGroupWidget::colorChooser = nullptr;
        ExportGroupWidget::saveNameChooser = nullptr;
        if (ExportGroupWidget::instance)
            ExportGroupWidget::instance->close();
        // Closing only posts the deletion. Sending the deferred deletes here destroys the dialog
        // now, so the next test cannot get the old one with its typed text.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!ExportGroupWidget::instance);
        sink->messages.clear();
        QVERIFY(resetTestMainWindow(main));
    }

    // First: loading a file moves the last path away from where it starts.
    void emptyGroupName()
    {
        // With no window in the group there is no dataset to name the picture after, so a fixed
        // name in the current folder is used and the size is zero.
        QCOMPARE(ExportGroupWidget::defaultName(), QStringLiteral("./image.png"));
        QCOMPARE(dialog()->getFileEdit()->text(), QStringLiteral("./image.png"));
        QCOMPARE(dialog()->getSizeField()->text(), QStringLiteral("0 x 0"));
    }

    void menuEntryOpensTheDialog()
    {
        main->getExportGroupAction()->trigger();
        QVERIFY(ExportGroupWidget::instance);
        QCOMPARE(ExportGroupWidget::instance->windowTitle(), QStringLiteral("Export image"));
        // Asking again must return the dialog the menu opened, not make a second one.
        QCOMPARE(ExportGroupWidget::getInstance(), ExportGroupWidget::instance);
    }

    void defaultNameOfAWindow()
    {
        QVERIFY(openAndDrain(main, wide));
        // The dataset's own dot becomes an underscore: run_phas.ktr gives run_phas_ktr.png, in the
        // dataset's folder.
        QCOMPARE(ExportGroupWidget::defaultName(), data.filePath(QStringLiteral("run_phas_ktr.png")));
        QCOMPARE(dialog()->getFileEdit()->text(), data.filePath(QStringLiteral("run_phas_ktr.png")));
    }

    // What the file name becomes after each step; a step is "file:" (typed), "format:",
    // "steps:" or "slices:" with a mode, or "stepList:" and "sliceList:" with typed text.
    void fields_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QString>("name");
        // The checked buttons, steps first and slices second: 0 is the current one, 1 all, 2 the
        // typed list.
        QTest::addColumn<QString>("modes");

        QTest::newRow("format switch") << QStringList{"file:/t/pic.png", "format:tif"} << "/t/pic.tif" << "0 0";
        // Only the ending changes; the "png" at the start of the name stays.
        QTest::newRow("format in the name") << QStringList{"file:/t/png_pic.png", "format:tif"} << "/t/png_pic.tif"
                                            << "0 0";
        // An ending that is not a picture format counts as part of the name, so the new one is
        // appended.
        QTest::newRow("other extension") << QStringList{"file:/t/pic.dat", "format:tif"} << "/t/pic.dat.tif" << "0 0";
        QTest::newRow("ends with a dot") << QStringList{"file:/t/pic.", "format:bmp"} << "/t/pic.bmp" << "0 0";
        QTest::newRow("no extension") << QStringList{"file:/t/pic", "format:jpg"} << "/t/pic.jpg" << "0 0";
        QTest::newRow("empty stays empty") << QStringList{"file:", "format:tif"} << "" << "0 0";
        QTest::newRow("all steps") << QStringList{"file:/t/pic.png", "steps:1"} << "/t/pic_*.png" << "1 0";
        // "*" stands for the step and "?" for the slice; each goes in before the extension, the
        // slice after the step.
        QTest::newRow("then multiple slices") << QStringList{"file:/t/pic.png", "steps:1", "slices:2"}
                                              << "/t/pic_*_?.png" << "1 2";
        QTest::newRow("placeholder kept") << QStringList{"file:/t/a*.png", "steps:2"} << "/t/a*.png" << "2 0";
        QTest::newRow("no dot, no placeholder") << QStringList{"file:/t/pic", "slices:1"} << "/t/pic" << "0 1";
        // A dot in a folder name is no extension. Taking the last dot of the whole path would put
        // the placeholder into "t.d".
        QTest::newRow("dot only in the folder") << QStringList{"file:/t.d/pic", "steps:1"} << "/t.d/pic" << "1 0";
        QTest::newRow("back to current keeps it") << QStringList{"file:/t/pic.png", "steps:1", "steps:0"}
                                                  << "/t/pic_*.png" << "0 0";
        // Typing into a list selects the list mode by itself, without a click on its button.
        QTest::newRow("typing a step list") << QStringList{"file:/t/pic.png", "stepList:1-3"} << "/t/pic_*.png"
                                            << "2 0";
        QTest::newRow("typing a slice list") << QStringList{"file:/t/pic.png", "sliceList:2"} << "/t/pic_?.png"
                                             << "0 2";
    }

    void fields()
    {
        QFETCH(QStringList, steps);
        QFETCH(QString, name);
        QFETCH(QString, modes);
        ExportGroupWidget* d = dialog();
        for (const QString& step : steps) {
            // Everything after the first colon, so "file:" gives an empty text and "stepList:1-3"
            // gives "1-3".
            const QString value = step.section(QLatin1Char(':'), 1);
            // The name is set in one go, while the lists below get key events: setText does not
            // emit textEdited, typing does. A step with an unknown prefix does nothing.
            if (step.startsWith(QLatin1String("file:")))
                d->getFileEdit()->setText(value);
            else if (step.startsWith(QLatin1String("format:")))
                d->getFormatBox()->setCurrentText(value);
            else if (step.startsWith(QLatin1String("steps:")))
                d->getTimestepGroup()->button(value.toInt())->click();
            else if (step.startsWith(QLatin1String("slices:")))
                d->get3DGroup()->button(value.toInt())->click();
            else if (step.startsWith(QLatin1String("stepList:")))
                QTest::keyClicks(d->getTimestepEdit(), value);
            else if (step.startsWith(QLatin1String("sliceList:")))
                QTest::keyClicks(d->get3DEdit(), value);
        }
        QCOMPARE(d->getFileEdit()->text(), name);
        QCOMPARE(QStringLiteral("%1 %2").arg(d->getTimestepGroup()->checkedId()).arg(d->get3DGroup()->checkedId()),
                 modes);
    }

    void datasetPictureSize_data()
    {
        QTest::addColumn<int>("percent");
        QTest::addColumn<QString>("size");
        // Half of 101 is 50.5, and the fraction is dropped.
        QTest::newRow("50 %") << 50 << "50 x 30";
        QTest::newRow("200 %") << 200 << "202 x 120";
        // A spin box clamps what it is given, so this row also shows that its range reaches
        // 100000. The factor is 1000: 101 x 60 becomes 101000 x 60000.
        QTest::newRow("largest") << 100000 << "101000 x 60000";
    }

    void datasetPictureSize()
    {
        QFETCH(int, percent);
        QFETCH(QString, size);
        QVERIFY(openAndDrain(main, wide));
        ExportGroupWidget* d = dialog();
        // Button 1 selects dataset resolution, one pixel per cell at 100 %.
        d->getResolutionGroup()->button(1)->click();
        d->getSizeSpin()->setValue(percent);
        QCOMPARE(d->getSizeField()->text(), size);
    }

    void screenPictureSize()
    {
        ImageWidget* window = openAndDrain(main, wide);
        QVERIFY(window);
        // Small, so that ten times its size stays a small picture.
        window->parentWidget()->resize(240, 160);
        QVERIFY(drainLoaders());
        ExportGroupWidget* d = dialog();
        // Opening the dialog composes the preview once; the later counts build on this one.
        QCOMPARE(d->sizeRenders(), 1);
        const QStringList size = d->getSizeField()->text().split(QStringLiteral(" x "));
        QCOMPARE(size.size(), 2);
        // The window cropped to what it draws: never larger than the window.
        QVERIFY(size.at(0).toInt() > 0 && size.at(0).toInt() <= window->width());
        QVERIFY(size.at(1).toInt() > 0 && size.at(1).toInt() <= window->height());
        // The export colours are a shared switch. Left on, they would show in the windows on
        // screen too.
        QVERIFY(!ImageHandler::exportColorTheme);

        // Typed digit by digit, composed once the typing stops.
        QSpinBox* spin = d->getSizeSpin();
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("1000"));
        QCOMPARE(spin->value(), 1000);
        // The value is already 1000 but nothing new has been drawn. Composing on each digit would
        // have drawn for 1, 10, 100 and 1000.
        QCOMPARE(d->sizeRenders(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(d->sizeRenders(), 2, hangLimitMs);
        // Waits on, so that a second, late preview would be noticed.
        QTest::qWait(500);
        QCOMPARE(d->sizeRenders(), 2);
        const QStringList large = d->getSizeField()->text().split(QStringLiteral(" x "));
        // Text and margins do not scale exactly, so 3 % is allowed: a width of 200 may become 1940
        // to 2060.
        QVERIFY2(qAbs(large.at(0).toInt() - 10 * size.at(0).toInt()) <= 0.03 * 10 * size.at(0).toInt(),
                 qPrintable(size.join(" x ") + " and " + large.join(" x ")));

        // Too large: the uncropped size, and nothing is drawn.
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("100000"));
        QTRY_VERIFY_WITH_TIMEOUT(d->getSizeField()->text().endsWith(QLatin1String(" (too large)")), hangLimitMs);
        QTest::qWait(500);
        QCOMPARE(d->sizeRenders(), 2);
    }

    // A window without values at the shown step (a formula reading past its series) is drawn as on
    // screen: the group still has a picture size.
    void sizeWithAWindowWithoutValues()
    {
        ImageWidget* window = openAndDrain(main, wide);
        QVERIFY(window);
        // The window minus itself one step later. The series has a single step, so the new window
        // has no values to show.
        QVERIFY(runScriptLine(QStringLiteral("content compare %1 %1 a-b 1").arg(window->getID())));
        QVERIFY(settleWindows());
        const QList<ImageWidget*> members = main->getGroupMembers(false, false, true);
        QCOMPARE(members.size(), 2);
        // Exactly one of the two is invalid, whichever comes first in the list.
        QVERIFY(members.at(0)->isInvalid() != members.at(1)->isInvalid());
        const QStringList size = dialog()->getSizeField()->text().split(QStringLiteral(" x "));
        QCOMPARE(size.size(), 2);
        QVERIFY2(size.at(0).toInt() > 0 && size.at(1).toInt() > 0, qPrintable(size.join(" x ")));
        QVERIFY(sink->messages.isEmpty());
    }

    // The size preview, composed from a timer, that runs out of memory shows no size and says so
    // once; the window is given back and the next preview shows the size again.
    void pictureSizeRunsOutOfMemory()
    {
        ImageWidget* window = openAndDrain(main, wide);
        QVERIFY(window);
        window->parentWidget()->resize(240, 160);
        QVERIFY(drainLoaders());
        ExportGroupWidget* d = dialog();
        const QString size = d->getSizeField()->text();
        QVERIFY(!size.isEmpty());
        const QSize shown = window->size();
        // Throws only for export drawing in the GUI thread; loader threads and normal screen
        // drawing go on. Set after the dialog has shown its first size, which is the reference
        // below.
        const ScopedRangeHook unhook([](QSize, float*, float*) {
            if (QThread::currentThread() == qApp->thread() && ImageHandler::exportColorTheme)
                throw std::bad_alloc();
        });

        QSpinBox* spin = d->getSizeSpin();
        spin->selectAll();
        QTest::keyClicks(spin, QStringLiteral("50"));
        QTRY_COMPARE_WITH_TIMEOUT(sink->messages.size(), 1, hangLimitMs);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Not enough memory"));
        // The old size must not stay, as it would no longer match the typed percentage.
        QVERIFY(d->getSizeField()->text().isEmpty());
        QVERIFY(!ImageHandler::exportColorTheme);
        QCOMPARE(window->size(), shown);
        QVERIFY(drainLoaders());

        // Taken out early, since the scoped hook would otherwise last to the end of the test.
        ImageHandler::setRangeHook(nullptr);
        // Called directly, so the spin box still holds 50 while the size is again the one for 100
        // %.
        d->calculatePictureSize(100);
        QCOMPARE(d->getSizeField()->text(), size);
        QCOMPARE(sink->messages.size(), 1);
    }

    void colours_data()
    {
        QTest::addColumn<bool>("foreground");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("foreground chosen") << true << true;
        QTest::newRow("foreground cancelled") << true << false;
        QTest::newRow("background chosen") << false << true;
        QTest::newRow("background cancelled") << false << false;
    }

    void colours()
    {
        QFETCH(bool, foreground);
        QFETCH(bool, confirmed);
        // Colours and settings outlive the dialog, so both are put at a known start before it is
        // built. Without the clearing, a key stored by an earlier row would fail the cancelled
        // rows.
        ImageHandler::exportFgColor = 0x000000;
        ImageHandler::exportBgColor = 0xffffff;
        QSettings().clear();
        ExportGroupWidget* d = dialog();
        QPushButton* button = foreground ? d->getFgButton() : d->getBgButton();
        const QString sheet = button->styleSheet();
        QColor offered;
        ExportGroupWidget::colorChooser = [&](const QColor& start) {
            offered = start;
            // An invalid colour means the choice was cancelled. The three parts pack to 0x12abef,
            // red in the highest byte.
            return confirmed ? QColor(0x12, 0xab, 0xef) : QColor();
        };
        button->click();
        QCOMPARE(offered, foreground ? QColor(Qt::black) : QColor(Qt::white));
        const int chosen = foreground ? ImageHandler::exportFgColor : ImageHandler::exportBgColor;
        const int other = foreground ? ImageHandler::exportBgColor : ImageHandler::exportFgColor;
        const char* key = foreground ? "MainWindow/exportFgColor" : "MainWindow/exportBgColor";
        // Guards against a button that writes to the other button's colour.
        QCOMPARE(other, foreground ? 0xffffff : 0x000000);
        if (confirmed) {
            QCOMPARE(chosen, 0x12abef);
            QCOMPARE(button->styleSheet(), QStringLiteral("background-color: #12abef;"));
            QCOMPARE(QSettings().value(key).toInt(), 0x12abef);
        } else {
            QCOMPARE(chosen, foreground ? 0x000000 : 0xffffff);
            QCOMPARE(button->styleSheet(), sheet);
            QVERIFY(!QSettings().contains(key));
        }
    }

    void chosenFileGetsTheFormat()
    {
        ExportGroupWidget* d = dialog();
        d->getFormatBox()->setCurrentText(QStringLiteral("jpg"));
        QString filter;
        ExportGroupWidget::saveNameChooser = [&](const QString&, const QString&, const QString& f) {
            filter = f;
            // Returned without an extension; the dialog adds the one of the chosen format.
            return data.filePath(QStringLiteral("chosen"));
        };
        d->getFileEdit()->getRightButton()->click();
        QCOMPARE(filter, QStringLiteral("Image file (*.jpg)"));
        QCOMPARE(d->getFileEdit()->text(), data.filePath(QStringLiteral("chosen.jpg")));
        QCOMPARE(Globals::getLastPath(), QDir(data.path()).absolutePath());

        // An empty name stands for a cancelled chooser and must leave the field as it was.
        ExportGroupWidget::saveNameChooser = [](const QString&, const QString&, const QString&) { return QString(); };
        d->getFileEdit()->getRightButton()->click();
        QCOMPARE(d->getFileEdit()->text(), data.filePath(QStringLiteral("chosen.jpg")));
    }

    void exportButton()
    {
        QVERIFY(openAndDrain(main, wide));
        QTemporaryDir out;
        ExportGroupWidget* d = dialog();
        d->getFileEdit()->setText(out.filePath(QStringLiteral("pic")));
        d->getFormatBox()->setCurrentText(QStringLiteral("bmp"));
        d->getResolutionGroup()->button(1)->click();
        d->getExportButton()->click();
        QCOMPARE(d->getFileEdit()->text(), out.filePath(QStringLiteral("pic.bmp")));
        // Read back from disk: at dataset resolution and 100 % the 101 x 60 cells give as many
        // pixels.
        QCOMPARE(QImage(out.filePath(QStringLiteral("pic.bmp"))).size(), QSize(101, 60));
        QCOMPARE(d->getExportButton()->text(), QStringLiteral("Export (again)"));
        QVERIFY(d->getExportButton()->isEnabled());

        // A malformed list turns red and leaves the button usable.
        QTest::keyClicks(d->getTimestepEdit(), QStringLiteral(",,"));
        d->getExportButton()->click();
        QCOMPARE(d->getTimestepEdit()->palette().color(QPalette::Text), QColor(Qt::red));
        QVERIFY(d->getExportButton()->isEnabled());
    }
};

// Starts a QApplication, which the widgets need, and runs the slots. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TstExportGroupWidget)
#include "tst_exportgroupwidget.moc"
