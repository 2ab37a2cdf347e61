/*
 * Drives the isoline settings window through its own buttons and checks its rows, the isoline
 * settings it gives the image handlers and the script lines it records. One main window serves the
 * whole run; open() adds an image window with fresh files to it, and widget() then fetches the one
 * dialog, whose first rows come from the first image window. Controls are found by object name or
 * button text. Colour dialogs are answered from the colors queue, and messages land in the sink.
 * After each test cleanup() closes the dialog before it resets the main window, so the next test
 * starts without either.
 */
#include "customqdoublespinbox.h"
#include "dataset.h"
#include "datasetmenuactiontriggered.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "isolinewidget.h"
#include "mainwindow.h"
#include "qpushbuttonwithid.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPointer>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

namespace {

// Colours are plain 0xRRGGBB numbers without alpha, the form that shown() returns and that the
// handler's colour lists are compared in.
const int red = 0xff0000, green = 0x00ff00, blue = 0x0000ff, white = 0xffffff;

// The dialog owns these controls; a Row just points at them. Fetch the rows again after adding or
// removing one, because an older list does not follow the change.
struct Row
{
    CustomQDoubleSpinBox* value;
    QPushButtonWithId* color1;
    QPushButtonWithId* color2;
    QPushButtonWithId* remove;
};

// The colour a button shows through its style sheet.
int shown(QPushButton* button)
{
    // The full length is 19 characters up to and including the #, six hex digits and the
    // semicolon, 26 in all. For example "background-color: #ff0000;" gives 0xff0000. Anything else
    // gives -1, which equals no colour.
    const QString sheet = button->styleSheet();
    if (!sheet.startsWith("background-color: #") || !sheet.endsWith(";") || sheet.size() != 26)
        return -1;
    return sheet.mid(19, 6).toInt(nullptr, 16);
}

} // namespace

// The isoline settings window over real image windows.
class TstIsolineWidget : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    int folders = 0;
    std::unique_ptr<TestMessageSink> sink;
    // These are the answers for the coming colour dialogs, used up from the front. An empty queue
    // answers with an invalid QColor, which stands for Cancel.
    QList<QColor> colors;

    // Each call writes its series into a new numbered folder, so two windows never load the same
    // files and a test can tell its own dataset from a foreign one.
    ImageWidget* open()
    {
        const QString folder = dir.filePath(QString::number(++folders));
        QDir().mkpath(folder);
        return openAndDrain(main, writeSeriesF(folder));
    }

    // The QPointer turns null when the dialog is deleted, which is how the tests see that OK,
    // Close or the last window's end really removed it.
    static QPointer<IsolineWidget> widget()
    {
        return QPointer<IsolineWidget>(IsolineWidget::getInstance());
    }

    // The rows, top to bottom: rows are only ever added at the foot.
    static QList<Row> rows(IsolineWidget* w)
    {
        QList<Row> result;
        for (QWidget* box : w->findChildren<QWidget*>("row")) {
            result.append({box->findChild<CustomQDoubleSpinBox*>("value"), box->findChild<QPushButtonWithId*>("color1"),
                           box->findChild<QPushButtonWithId*>("color2"), box->findChild<QPushButtonWithId*>("remove")});
        }
        return result;
    }

    static QList<double> values(IsolineWidget* w)
    {
        QList<double> result;
        for (const Row& row : rows(w))
            result.append(row.value->value());
        return result;
    }

    // Row i has its two colours at 2 * i and 2 * i + 1, so mid(4) starts at the third row.
    static QList<int> rowColors(IsolineWidget* w)
    {
        QList<int> result;
        for (const Row& row : rows(w))
            result << shown(row.color1) << shown(row.color2);
        return result;
    }

    // Clicks the first button with exactly this text. QFAIL leaves just this helper: the test is
    // marked as failed, but the caller carries on with its next line.
    static void press(IsolineWidget* w, const QString& text)
    {
        for (QPushButton* button : w->findChildren<QPushButton*>()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        QFAIL(qPrintable("no button " + text));
    }

    static void click(QPushButton* button) { button->click(); }

    // Gives the rows these values and colours through the dialog's own buttons.
    void fill(IsolineWidget* w, const QList<double>& wanted, const QList<int>& wantedColors)
    {
        // Rows are added but never removed. A dialog that starts with more rows than wanted keeps
        // the rest, and the test has to remove them itself.
        for (int i = rows(w).size(); i < wanted.size(); ++i)
            click(w->findChild<QPushButton*>("add"));
        const QList<Row> all = rows(w);
        QVERIFY(all.size() >= wanted.size());
        for (int i = 0; i < wanted.size(); ++i) {
            all[i].value->setValue(wanted[i]);
            // The two clicks below take these answers in order, so color1 must be clicked first.
            // For the second row, i = 1, they are entries 2 and 3 of wantedColors.
            colors = {QColor(QRgb(wantedColors[2 * i])), QColor(QRgb(wantedColors[2 * i + 1]))};
            click(all[i].color1);
            click(all[i].color2);
        }
    }

    // Entry 0 stands for the window's own contents; a handler then reports -1 as its isoline
    // dataset.
    static QComboBox* datasetChooser(IsolineWidget* w) { return w->findChild<QComboBox*>("datasets"); }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        // The hook is static and holds this object, so it serves all tests and has to be cleared
        // in cleanupTestCase().
        IsolineWidget::colorChooser = [this](const QColor&) { return colors.isEmpty() ? QColor() : colors.takeFirst(); };
    }

    void cleanupTestCase()
    {
        IsolineWidget::colorChooser = nullptr;
        QVERIFY(stopTestMainWindow(main, sink));
    }

    void cleanup()
    {
        // The dialog goes first: if it were still open when its last image window closed, it would
        // report that with a message, as lastWindowClosed() shows.
        if (IsolineWidget::instance)
            IsolineWidget::instance->close();
        QVERIFY(resetTestMainWindow(main));
        // Objects given to deleteLater() go now, not in the middle of the next test.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The next test counts messages from zero.
        sink->messages.clear();
    }

    void menuEntryOpensOneWindow()
    {
        QAction* entry = nullptr;
        // The entry is recognised by the id of the dispatcher below its action, so the test does
        // not depend on the menu text.
        for (QAction* action : main->getHotkeys().actions()) {
            auto* dispatcher = action->findChild<DatasetMenuActionTriggered*>();
            if (dispatcher && dispatcher->getId() == 55)
                entry = action;
        }
        QVERIFY(entry);
        entry->trigger();
        QPointer<IsolineWidget> first = IsolineWidget::instance;
        QVERIFY(first);
        QCOMPARE(first->windowTitle(), QString("Edit values for isoline contours"));
        entry->trigger();
        QCOMPARE(IsolineWidget::instance, first.data());
        first->close();
        // Closing clears the static pointer at once, while the object itself lives on until its
        // deferred deletion is processed below.
        QVERIFY(!IsolineWidget::instance);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!first);
    }

    // Without isolines: one row 0.5 in black, and "+" gives 0.5 whatever the rows hold.
    void startsWithoutIsolines()
    {
        ImageWidget* window = open();
        QVERIFY(window);
        QPointer<IsolineWidget> w = widget();
        QCOMPARE(values(w), QList<double>({0.5}));
        QCOMPARE(rowColors(w), QList<int>({0, 0}));
        // The changed value shows that "+" does not copy the last row here, as it does when the
        // dialog starts from existing isolines.
        rows(w).first().value->setValue(2);
        click(w->findChild<QPushButton*>("add"));
        QCOMPARE(values(w), QList<double>({2, 0.5}));
        QCOMPARE(rowColors(w), QList<int>({0, 0, 0, 0}));
        QCOMPARE(w->findChild<CustomQDoubleSpinBox*>("width")->value(), 3.0);
        QCOMPARE(w->findChild<QSpinBox*>("transparency")->value(), 0);
        QVERIFY(!w->findChild<QCheckBox*>("preserve")->isChecked());
        QCOMPARE(datasetChooser(w)->currentIndex(), 0);
    }

    // The first window's isolines give the rows, each with its first colour twice.
    void startsFromFirstWindow()
    {
        ImageWidget* window = open();
        QVERIFY(window);
        ImageHandler* h = window->getImageHandler();
        h->setIsolines({0.2f, 0.8f});
        // Each value has two colours: red and green for 0.2, blue and white for 0.8. The dialog
        // takes entries 0 and 2.
        h->setIsolineColors({red, green, blue, white});
        h->setIsolineWidth(2.5);
        QPointer<IsolineWidget> w = widget();
        QCOMPARE(values(w), QList<double>({0.2, 0.8}));
        QCOMPARE(rowColors(w), QList<int>({red, red, blue, blue}));
        click(w->findChild<QPushButton*>("add"));
        // With isolines to start from, "+" repeats the last row's value and colour.
        QCOMPARE(values(w).last(), 0.8);
        QCOMPARE(rowColors(w).mid(4), QList<int>({blue, blue}));
        // The width shows whole, and OK sets what it shows.
        QCOMPARE(w->findChild<CustomQDoubleSpinBox*>("width")->text(), QString("2"));
        press(w, "OK");
        QTRY_VERIFY_WITH_TIMEOUT(!w, hangLimitMs);
        QCOMPARE(h->getIsolineWidth(), 2.0);
    }

    // The handler never holds equal ends (it widens them), so that case is not reachable here.
    void normalize_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<int>("count");
        QTest::addColumn<float>("min");
        QTest::addColumn<float>("max");
        QTest::addColumn<QList<double>>("expected");
        QTest::newRow("three rows") << true << 3 << 0.0f << 1.0f << QList<double>({0.25, 0.5, 0.75});
        // Normalize spreads n rows evenly inside the range and leaves out its ends: the step is
        // (10 - 2) / (3 + 1) = 2, which gives 4, 6 and 8.
        QTest::newRow("window range") << true << 3 << 2.0f << 10.0f << QList<double>({4, 6, 8});
        QTest::newRow("no rows") << true << 0 << 0.0f << 1.0f << QList<double>();
        QTest::newRow("no window") << false << 1 << 0.0f << 0.0f << QList<double>({0.5});
    }

    void normalize()
    {
        QFETCH(bool, window);
        QFETCH(int, count);
        QFETCH(float, min);
        QFETCH(float, max);
        QFETCH(QList<double>, expected);
        ImageWidget* image = window ? open() : nullptr;
        if (window) {
            QVERIFY(image);
            // The upper end comes before the lower one in this call.
            image->getImageHandler()->setFixedColorRange(true, max, true, min, 1);
        }
        QPointer<IsolineWidget> w = widget();
        // The value 9 is in none of the expected lists, so a row that Normalize passes over is
        // noticed. With count 0 this does nothing, and the loop below removes the starting row.
        fill(w, QVector<double>(count, 9).toList(), QVector<int>(2 * count, red).toList());
        for (int i = rows(w).size(); i > count; --i)
            click(rows(w).last().remove);
        QCOMPARE(rows(w).size(), count);
        press(w, "Normalize");
        QCOMPARE(values(w), expected);
        if (image)
            QVERIFY(image->getImageHandler()->getIsolines().isEmpty());
    }

    // Applied sorted with each value's own colours; recorded in row order.
    void previewAndOk()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        QPointer<IsolineWidget> w = widget();
        // The higher value stands first on purpose. Sorting must move 0.3 to the front together
        // with blue and white, in every window.
        fill(w, {0.7, 0.3}, {red, green, blue, white});
        press(w, "Preview");
        for (ImageWidget* window : {a, b}) {
            QCOMPARE(window->getImageHandler()->getIsolines(), QList<float>({0.3f, 0.7f}));
            QCOMPARE(window->getImageHandler()->getIsolineColors(), QList<int>({blue, white, red, green}));
        }
        // Recording starts after Preview, so the lines compared below come from OK alone.
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        press(w, "OK");
        ScriptEditorWidget::stopRecording(&console);
        QTRY_VERIFY_WITH_TIMEOUT(!w, hangLimitMs);
        QCOMPARE(console.lines, QStringList({"isoline set 0.7 0.3", "isoline color 0xff0000 0x00ff00 0x0000ff 0xffffff",
                                             "isoline width 3", "isoline transparency 0", "isoline timestep false"}));
        // The recorded lines give what OK gave.
        QVERIFY(runScriptLine("isoline set 1"));
        for (const QString& line : console.lines)
            QVERIFY(runScriptLine(line));
        // The script line keeps the order it was written in, where the dialog sorted its values.
        QCOMPARE(a->getImageHandler()->getIsolines(), QList<float>({0.7f, 0.3f}));
    }

    void removedRowIsNotRecorded()
    {
        QVERIFY(open());
        QPointer<IsolineWidget> w = widget();
        // Each row has its own colour, so a colour that slipped to a neighbour when the middle row
        // goes would show: 3 has to keep blue.
        fill(w, {1, 2, 3}, {red, red, green, green, blue, blue});
        click(rows(w).at(1).remove);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(w->getLines(), QList<float>({1, 3}));
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        press(w, "OK");
        ScriptEditorWidget::stopRecording(&console);
        QCOMPARE(console.lines.mid(0, 2), QStringList({"isoline set 1 3", "isoline color 0xff0000 0xff0000 0x0000ff 0x0000ff"}));
    }

    void colourDialogCancelled()
    {
        QVERIFY(open());
        QPointer<IsolineWidget> w = widget();
        // There is one answer for two clicks. The first click changes color2 and leaves color1
        // black.
        colors = {QColor(QRgb(0x123456))};
        click(rows(w).first().color2);
        click(rows(w).first().color1); // cancelled: no colour left
        QCOMPARE(rowColors(w), QList<int>({0, 0x123456}));
    }

    // Close gives every window back what it had before the first Preview.
    void closeRestores()
    {
        ImageWidget* window = open();
        ImageWidget* other = open();
        QVERIFY(window && other);
        ImageHandler* h = window->getImageHandler();
        // These settings are ones the dialog cannot show in full: unsorted values, two different
        // colours to a value and a width with a fraction. Close can restore them only from a saved
        // copy, not from its controls.
        h->setIsolines({0.5f, 0.2f});
        h->setIsolineColors({red, green, blue, white});
        h->setIsolineWidth(2.5);
        h->setIsolineAlpha(40);
        h->setIsolineHide(true);
        const QList<Dataset*> datasets = h->getDatasets();
        Dataset* foreign = other->getImageHandler()->getDataset();

        QPointer<IsolineWidget> w = widget();
        fill(w, {7}, {blue, blue});
        // The dialog started with two rows and fill() set just the first, so the second has to go.
        click(rows(w).last().remove);
        QCOMPARE(rows(w).size(), 1);
        w->findChild<CustomQDoubleSpinBox*>("width")->setValue(6);
        w->findChild<QSpinBox*>("transparency")->setValue(80);
        w->findChild<QCheckBox*>("preserve")->setChecked(false);
        datasetChooser(w)->setCurrentIndex(datasetChooser(w)->findText(foreign->getName(false)));
        press(w, "Preview");
        QCOMPARE(h->getIsolines(), QList<float>({7}));
        // Preview adds the foreign dataset at the end of the handler's list. The isoline dataset
        // is a position in that list, here 1 behind the window's own dataset at 0.
        QCOMPARE(h->getDatasets(), datasets + QList<Dataset*>({foreign}));
        QCOMPARE(h->getIsolineDataset(), 1);
        QCOMPARE(h->getIsolineAlpha(), 80);

        press(w, "Close");
        QTRY_VERIFY_WITH_TIMEOUT(!w, hangLimitMs);
        QCOMPARE(h->getIsolines(), QList<float>({0.5f, 0.2f}));
        QCOMPARE(h->getIsolineColors(), QList<int>({red, green, blue, white}));
        QCOMPARE(h->getIsolineWidth(), 2.5);
        QCOMPARE(h->getIsolineAlpha(), 40);
        QVERIFY(h->getIsolineHide());
        QCOMPARE(h->getDatasets(), datasets);
        QCOMPARE(h->getIsolineDataset(), -1);
    }

    void sourceChoice()
    {
        ImageWidget* window = open();
        ImageWidget* other = open();
        QVERIFY(window && other);
        ImageHandler* h = window->getImageHandler();
        Dataset* own = h->getDataset();
        Dataset* foreign = other->getImageHandler()->getDataset();
        QPointer<IsolineWidget> w = widget();
        QComboBox* chooser = datasetChooser(w);
        chooser->setCurrentIndex(chooser->findText(foreign->getName(false)));
        press(w, "Preview");
        QCOMPARE(h->getDatasets(), QList<Dataset*>({own, foreign}));
        // Going back to the window's contents must also take the added dataset out of the list
        // again, not just reset the position to -1.
        chooser->setCurrentIndex(0);
        press(w, "Preview");
        QCOMPARE(h->getDatasets(), QList<Dataset*>({own}));
        QCOMPARE(h->getIsolineDataset(), -1);
    }

    // The chooser shows and edits the source of the window chosen beside it.
    void relationPerWindow()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        Dataset* foreign = b->getImageHandler()->getDataset();
        QPointer<IsolineWidget> w = widget();
        QComboBox* windows = w->findChild<QComboBox*>("windows");
        QCOMPARE(windows->count(), 2);
        QComboBox* chooser = datasetChooser(w);
        chooser->setCurrentIndex(chooser->findText(foreign->getName(false)));
        // The switch takes place before any Preview, so the dialog itself has to remember the
        // choice made for the first window.
        windows->setCurrentIndex(1);
        QCOMPARE(chooser->currentIndex(), 0);
        windows->setCurrentIndex(0);
        QCOMPARE(chooser->currentText(), foreign->getName(false));
        press(w, "Preview");
        QCOMPARE(a->getImageHandler()->getIsolineDataset(), 1);
        // Preview covers both windows, but the source chosen for one must not reach the other.
        QCOMPARE(b->getImageHandler()->getIsolineDataset(), -1);
    }

    void sourceBackToWindowContentsIsRecorded()
    {
        ImageWidget* window = open();
        ImageWidget* other = open();
        QVERIFY(window && other);
        // The source is set by script before the dialog exists, so the dialog has to take it over
        // from the window.
        QVERIFY(runScriptLine(QString("isoline source %1 %2")
                                  .arg(window->getID())
                                  .arg(other->getImageHandler()->getDataset()->getDatasetId())));
        QPointer<IsolineWidget> w = widget();
        QCOMPARE(datasetChooser(w)->currentText(), other->getImageHandler()->getDataset()->getName(false));
        datasetChooser(w)->setCurrentIndex(0);
        TestRecordingConsole console;
        ScriptEditorWidget::startRecording(&console);
        press(w, "OK");
        ScriptEditorWidget::stopRecording(&console);
        // The first five lines are values, colours, width, transparency and time step. The source
        // line comes after them, and without a dataset number it means the window's own contents.
        QCOMPARE(console.lines.mid(5), QStringList({QString("isoline source %1").arg(window->getID())}));
        QCOMPARE(window->getImageHandler()->getIsolineDataset(), -1);
    }

    // The formula binds 22 datasets: a 23rd source is refused and the window keeps its own.
    void twentyThirdDatasetRefused()
    {
        ImageWidget* window = open();
        ImageWidget* other = open();
        QVERIFY(window && other);
        ImageHandler* h = window->getImageHandler();
        // The same dataset fills all the places; repeats count towards the limit.
        const QList<Dataset*> full = QVector<Dataset*>(ImageHandler::maxOperands, h->getDataset()).toList();
        h->setDatasets(full, false);
        QCOMPARE(h->getDatasets().size(), ImageHandler::maxOperands);
        Dataset* foreign = other->getImageHandler()->getDataset();
        QVERIFY(!runScriptLine(QString("isoline source %1 %2").arg(window->getID()).arg(foreign->getDatasetId())));
        QCOMPARE(h->getDatasets(), full);
        QCOMPARE(h->getIsolineDataset(), -1);

        // The dialog takes another way to the handler than the script line does, and has to leave
        // the full list alone too.
        QPointer<IsolineWidget> w = widget();
        datasetChooser(w)->setCurrentIndex(datasetChooser(w)->findText(foreign->getName(false)));
        press(w, "Preview");
        QCOMPARE(h->getDatasets(), full);
        QCOMPARE(h->getIsolineDataset(), -1);
    }

    // A source dataset whose windows all close stays usable while the dialog remembers it.
    void rememberedDatasetOutlivesItsWindow()
    {
        ImageWidget* window = open();
        ImageWidget* other = open();
        QVERIFY(window && other);
        ImageHandler* h = window->getImageHandler();
        Dataset* foreign = other->getImageHandler()->getDataset();
        QPointer<IsolineWidget> w = widget();
        datasetChooser(w)->setCurrentIndex(datasetChooser(w)->findText(foreign->getName(false)));
        press(w, "Preview");
        QVERIFY(runScriptLine(QString("isoline source %1").arg(window->getID())));
        // After this the window no longer holds the foreign dataset, so once the other window is
        // removed it depends on the dialog's hold on it.
        h->setDatasets({h->getDataset()}, false);
        QVERIFY(runScriptLine(QString("window remove %1").arg(other->getID())));
        // Deferred deletions are carried out here, so a dataset that nobody holds would be gone
        // before OK uses it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QVERIFY(w);
        press(w, "OK");
        // OK applies the remembered choice again: the window's own dataset and the foreign one
        // behind it.
        QCOMPARE(h->getDatasets().size(), 2);
        QCOMPARE(h->getDatasets().last()->getName(false), foreign->getName(false));
    }

    void lastWindowClosed()
    {
        ImageWidget* window = open();
        QVERIFY(window);
        QPointer<IsolineWidget> w = widget();
        QVERIFY(runScriptLine(QString("window remove %1").arg(window->getID())));
        QTRY_VERIFY_WITH_TIMEOUT(!w, hangLimitMs);
        QVERIFY(!IsolineWidget::instance);
        // Exactly one message is expected, and its title and text are compared to the letter.
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QString("Edit values for isolines contours"));
        QCOMPARE(sink->messages.first().text, QString("All parent dataset has been closed, i must leave now ;-)"));
    }

    void otherWindowClosed()
    {
        ImageWidget* a = open();
        ImageWidget* b = open();
        QVERIFY(a && b);
        QPointer<IsolineWidget> w = widget();
        QVERIFY(runScriptLine(QString("window remove %1").arg(b->getID())));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // With an image window left the dialog stays open and says nothing; Preview then works on
        // the remaining window, here with the starting value 0.5.
        QVERIFY(w);
        QVERIFY(sink->messages.isEmpty());
        press(w, "Preview");
        QCOMPARE(a->getImageHandler()->getIsolines(), QList<float>({0.5f}));
    }
};

// The dialog and the image windows are widgets in this process, so the test needs a full
// QApplication.
QTEST_MAIN(TstIsolineWidget)
#include "tst_isolinewidget.moc"
