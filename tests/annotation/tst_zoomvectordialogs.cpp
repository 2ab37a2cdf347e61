/*
 * Tests three dialogs that change the zoom region, the cell ratio and the vector display of a
 * group of windows. Shared tests run once per dialog through a table of callbacks, while the later
 * tests cover what is special to one dialog. Before each test, init opens three windows with
 * different settings, two of them grouped; a test then fills the fields, presses Preview, OK or
 * Close, and compares the settings as text with those read earlier. Recorded script lines are also
 * run again to see that they reproduce what OK did. Cleanup ends recording and closes the dialogs
 * before resetting the main window.
 */
#include "anchor.h"
#include "customqdoublespinbox.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "ratiomodwidget.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "vectorsettingswidget.h"
#include "viewsettingdialog.h"
#include "windowtesting.h"
#include "zoomwidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

namespace {

// Finds a field by object name and type. A wrong name or type gives null, which the callers
// dereference directly, so renaming a field in a dialog crashes these tests instead of failing a
// comparison.
template<typename T> T* child(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QLatin1String(name));
}

// Both ends are inclusive, since QRect's right and bottom are the last cells inside: a rect from
// (1, 1) to (41, 26) gives "1..41 x 1..26".
QString regionText(const QRect& r)
{
    return QStringLiteral("%1..%2 x %3..%4").arg(r.left()).arg(r.right()).arg(r.top()).arg(r.bottom());
}

// The zoom, ratio and vector-settings dialogs as the table rows use them: k tells values apart.
struct Kind
{
    QString name;
    int actionId;
    // Null while the dialog is closed, which the tests use to see that Close and OK really ended
    // it.
    std::function<ViewSettingDialog*()> current;
    // Only fills the fields of an open dialog; the windows change when Preview or OK is pressed.
    std::function<void(ViewSettingDialog*, int)> setFields;
    // Sets a window directly, past the dialog, to give it a known start state or to undo what OK
    // did.
    std::function<void(ImageWidget*, int)> setWindow;
    // What the dialog sets, compared as text; the zoom history is kept apart.
    std::function<QString(ImageWidget*)> settings;
};

// The fields count cells from 1 and the handler's regions from 0, so 11, 50, 6, 30 here becomes
// the region from (10, 5) to (49, 29).
void setZoomFields(ViewSettingDialog* d, int from, int to, int vFrom, int vTo, bool hide)
{
    child<QSpinBox>(d, "horizontalFrom")->setValue(from);
    child<QSpinBox>(d, "horizontalTo")->setValue(to);
    child<QSpinBox>(d, "verticalFrom")->setValue(vFrom);
    child<QSpinBox>(d, "verticalTo")->setValue(vTo);
    child<QCheckBox>(d, "hide")->setChecked(hide);
}

// Puts the vector settings in one string, so that a failed comparison shows at once which of them
// differs. The colour is padded to six hex digits: 0x010101 reads "010101".
QString vectorSettings(ImageWidget* w)
{
    ImageHandler* h = w->getImageHandler();
    bool fixMax = false, fixMin = false;
    float max = 0, min = 0;
    h->getVectorFixed(&fixMax, &max, &fixMin, &min);
    // An automatic length is whatever the last image found.
    return QStringLiteral("grid %1 max %2 min %3 %4 colour %5")
        .arg(h->getVectorGrid())
        .arg(fixMax ? QString::number(max) : QStringLiteral("auto"))
        .arg(fixMin ? QString::number(min) : QStringLiteral("auto"))
        .arg(h->getVectorClassic() ? QStringLiteral("arrows") : QStringLiteral("lines"))
        .arg(h->getVectorColor(), 6, 16, QLatin1Char('0'));
}

QList<Kind> kinds()
{
    // The position in this list is the "kind" value of the data rows: 0 zoom, 1 ratio, 2 vector
    // settings. recordedLines_data and previewLeavesAWindowThatLeftTheTargets use these numbers
    // directly, so a new entry belongs at the end. The values from setFields for k 4 and 5 differ
    // from those from setWindow for k 1 to 3, so a preview is visible in each window.
    return {
        Kind{QStringLiteral("zoom"), 50, [] { return ZoomWidget::instance; },
             [](ViewSettingDialog* d, int k) { setZoomFields(d, 2 + k, 30 + k, 3 + k, 20 + k, k % 2 == 1); },
             [](ImageWidget* w, int k) { w->getImageHandler()->setRegion(QRect(QPoint(k, k), QPoint(40 + k, 25 + k)), k % 2 == 0); },
             [](ImageWidget* w) {
                 // The hide flag is part of the text, so a region restored with the wrong flag
                 // still counts as a difference.
                 return regionText(w->getImageHandler()->getRegion(false))
                        + (w->getImageHandler()->getHideOutside() ? QStringLiteral(" hide") : QString());
             }},
        Kind{QStringLiteral("ratio"), 82, [] { return RatioModWidget::instance; },
             [](ViewSettingDialog* d, int k) {
                 // k = 4 gives 7:1 and k = 5 gives 8:1, while setWindow gives 1:2, 2:3 and 3:4.
                 child<QSpinBox>(d, "width")->setValue(3 + k);
                 child<QSpinBox>(d, "height")->setValue(1);
             },
             [](ImageWidget* w, int k) { w->getImageHandler()->setRatioMod(k, k + 1); },
             [](ImageWidget* w) {
                 int h = 0, v = 0;
                 w->getImageHandler()->getRatioMod(&h, &v);
                 return QStringLiteral("%1:%2").arg(h).arg(v);
             }},
        Kind{QStringLiteral("vector settings"), 53, [] { return VectorSettingsWidget::instance; },
             [](ViewSettingDialog* d, int k) {
                 child<QSpinBox>(d, "grid")->setValue(30 + k);
                 // Typing a maximum also selects the fixed choice, as typingSelectsFixed checks,
                 // so no radio button is set here. k = 4 types 10 and k = 5 types 12.5.
                 child<CustomQDoubleSpinBox>(d, "max")->setText(QString::number(2.5 * k));
                 child<QComboBox>(d, "visualization")->setCurrentIndex(k % 2);
                 // The chooser must be in place before colorClicked, which asks it for the colour,
                 // so the test needs no user input. k is captured by value because the function is
                 // kept in a static member and outlives this call.
                 VectorSettingsWidget::colorChooser = [k](const QColor&) { return QColor(QRgb(0x102030 * k)); };
                 static_cast<VectorSettingsWidget*>(d)->colorClicked();
             },
             [](ImageWidget* w, int k) {
                 ImageHandler* h = w->getImageHandler();
                 h->setVectorGrid(10 + k);
                 // Odd k fixes the maximum and even k leaves it automatic: k = 1 gives maximum 1.5
                 // and minimum 0.25, k = 2 an automatic maximum and minimum 0.5. So a and b differ
                 // in kind, not just in number.
                 h->setVectorFixed(k % 2 == 1, 1.5f * k, true, 0.25f * k);
                 h->setVectorColor(0x010101 * k);
                 h->setVectorClassic(k % 2 == 0);
             },
             vectorSettings},
    };
}

using FieldSetter = std::function<void(ViewSettingDialog*)>;

} // namespace

// Lets a test data column hold a function. The macro specialises a Qt template and therefore has
// to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(FieldSetter)

class TstZoomVectorDialogs : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    QString series;
    std::unique_ptr<TestMessageSink> sink;
    // Receives the recorded lines. It is registered by startRecording in the tests that need it
    // and released in cleanup.
    TestRecordingConsole console;
    // The current group: a and b grouped, c ungrouped.
    ImageWidget* a = nullptr;
    ImageWidget* b = nullptr;
    // Serves as the control: a dialog acting on the group must leave it unchanged.
    ImageWidget* c = nullptr;

    // Adds one row per dialog, named after it. The row carries only the index, and kindOf looks up
    // the callbacks again.
    static void addKindRows()
    {
        QTest::addColumn<int>("kind");
        const QList<Kind> all = kinds();
        for (int i = 0; i < all.size(); ++i)
            QTest::newRow(qPrintable(all.at(i).name)) << i;
    }

    // Works only in a test whose data function added the "kind" column, because QFETCH reads the
    // current row.
    static Kind kindOf()
    {
        QFETCH(int, kind);
        return kinds().at(kind);
    }

    // Goes through the tool's action instead of getInstance, so the way from the action to the
    // dialog is tested too. Returns null if the action did not run.
    static ViewSettingDialog* open(const Kind& kind)
    {
        if (!ToolHooks::run(ToolHooks::action(kind.actionId)))
            return nullptr;
        return kind.current();
    }

    // Carries out pending deleteLater calls at once; they would otherwise wait for the event loop
    // and could reach into the next test.
    static void deleteClosed() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The cell under a pixel of the window's image.
    static QVector<int> cellAt(ImageWidget* w, QPointF p)
    {
        int cell[3] = {0, 0, 0};
        w->getImageHandler()->getDatasetCoordinates(p.x(), p.y(), cell, true, true, false);
        return {cell[0], cell[1], cell[2]};
    }

    // y is fixed at 0 because the series has a single cell in that direction. The pixel holds only
    // for the current region and size, so it must be asked for again after a zoom.
    static QPointF pixelOf(ImageWidget* w, int x, int z)
    {
        return w->getImageHandler()->getPointCoordinates(x, 0, z, true);
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // An x-z plane of 100 x 50 cells.
        series = Fixtures::writeNativeSeries(dir.path(), 100, 1, 50, [](int x, int, int z, int) { return float(x + 3 * z); });
        QVERIFY(!series.isEmpty());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    // Runs before each test. a gets k = 1, b k = 2 and c k = 3, so the three differ in every
    // dialog's settings and a value copied from the wrong window shows up.
    void init()
    {
        a = openAndDrain(main, series);
        b = openAndDrain(main, series);
        c = openAndDrain(main, series);
        QVERIFY(a && b && c);
        // Must come before the group check below, which expects exactly a and b.
        c->setGrouped(false);
        for (const Kind& kind : kinds()) {
            kind.setWindow(a, 1);
            kind.setWindow(b, 2);
            kind.setWindow(c, 3);
        }
        // The shown region settles once the windows have fitted their images.
        for (ImageWidget* w : {a, b, c})
            w->resizeImageSlot();
        QVERIFY(drainLoaders());
        // The order matters as well: a is the first member, and the tests of start values expect
        // its settings in the fields.
        QCOMPARE(main->getGroupMembers(false, false, false), (QList<ImageWidget*>{a, b}));
    }

    // Runs after a failed test too, so it must cope with dialogs left open and recording still on.
    void cleanup()
    {
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        // The chooser is static and may hold references to a finished test's local variables, as
        // in colourChooserStartsAtTheExportForeground, so it must not survive the test.
        VectorSettingsWidget::colorChooser = nullptr;
        for (const Kind& kind : kinds()) {
            if (ViewSettingDialog* dialog = kind.current())
                dialog->close();
        }
        // The closed dialogs should be gone before the windows are reset.
        deleteClosed();
        QVERIFY(resetTestMainWindow(main));
    }

    // ---- the pattern over the three dialogs ----

    void previewTwiceThenCloseRestores_data() { addKindRows(); }
    // Close must go back to the state before the first preview, not to the one between the two. a
    // and b start out different, so each has to get its own old values back.
    void previewTwiceThenCloseRestores()
    {
        const Kind kind = kindOf();
        const QString beforeA = kind.settings(a), beforeB = kind.settings(b), beforeC = kind.settings(c);
        const int historyA = a->getImageHandler()->getHistory()->size();
        const int historyB = b->getImageHandler()->getHistory()->size();
        // QPointer becomes null if the dialog is deleted, so a preview that closed it would not
        // leave a dangling pointer here.
        QPointer<ViewSettingDialog> dialog = open(kind);
        QVERIFY(dialog);
        kind.setFields(dialog, 4);
        dialog->previewPressed();
        QVERIFY(kind.settings(a) != beforeA);
        QCOMPARE(kind.settings(a), kind.settings(b));
        kind.setFields(dialog, 5);
        dialog->previewPressed();
        const QString previewed = kind.settings(a);
        QVERIFY(kind.current() == dialog);
        dialog->close();
        QCOMPARE(kind.settings(a), beforeA);
        QCOMPARE(kind.settings(b), beforeB);
        QCOMPARE(kind.settings(c), beforeC);
        // Makes sure the second preview had changed something; without that the restored values
        // would prove nothing.
        QVERIFY(previewed != beforeA);
        // A preview may add to the zoom history while the dialog is open, but after Close the
        // length must be as before.
        QCOMPARE(a->getImageHandler()->getHistory()->size(), historyA);
        QCOMPARE(b->getImageHandler()->getHistory()->size(), historyB);
        QVERIFY(!kind.current());
    }

    void closeWithoutPreviewChangesNothing_data() { addKindRows(); }
    void closeWithoutPreviewChangesNothing()
    {
        const Kind kind = kindOf();
        const QString beforeA = kind.settings(a), beforeB = kind.settings(b);
        ViewSettingDialog* dialog = open(kind);
        QVERIFY(dialog);
        kind.setFields(dialog, 4);
        dialog->close();
        QCOMPARE(kind.settings(a), beforeA);
        QCOMPARE(kind.settings(b), beforeB);
    }

    void closedTargetIsLeftAlone_data() { addKindRows(); }
    // Removes windows from under an open dialog, first one with a preview applied and later the
    // last group member. The dialog must skip what is gone, still restore b, and still close on
    // OK.
    void closedTargetIsLeftAlone()
    {
        const Kind kind = kindOf();
        const QString beforeB = kind.settings(b);
        QPointer<ViewSettingDialog> dialog = open(kind);
        QVERIFY(dialog);
        kind.setFields(dialog, 4);
        dialog->previewPressed();
        main->removeImageWidget(a);
        QVERIFY(drainLoaders());
        // This preview meets a target list from which a has been removed, so only b can take it.
        dialog->previewPressed();
        dialog->close();
        QCOMPARE(kind.settings(b), beforeB);
        QVERIFY(open(kind));
        main->removeImageWidget(b);
        QVERIFY(drainLoaders());
        kind.current()->okPressed();
        QVERIFY(!kind.current());
    }

    void okWithoutConsoleApplies_data() { addKindRows(); }
    void okWithoutConsoleApplies()
    {
        const Kind kind = kindOf();
        ViewSettingDialog* dialog = open(kind);
        QVERIFY(dialog);
        kind.setFields(dialog, 4);
        dialog->previewPressed();
        const QString previewed = kind.settings(a);
        // Undoes the preview in a by hand. OK can then only pass by applying the fields itself,
        // not by leaving the preview in place.
        kind.setWindow(a, 1);
        dialog->okPressed();
        QCOMPARE(kind.settings(a), previewed);
        QCOMPARE(kind.settings(b), previewed);
        // Recording was not started in this test, so OK has to change the windows without writing
        // lines.
        QVERIFY(console.lines.isEmpty());
    }

    // ---- recorded lines ----

    void recordedLines_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<FieldSetter>("fields");
        QTest::addColumn<QStringList>("lines");
        using Fields = FieldSetter;
        // The line repeats the numbers of the fields, counted from 1, so the full plane is 1 to
        // 100 by 1 to 50.
        QTest::newRow("zoom") << 0 << Fields([](ViewSettingDialog* d) { setZoomFields(d, 1, 100, 1, 50, false); })
                              << QStringList{"content zoom * 1 100 1 50 false"};
        QTest::newRow("ratio") << 1 << Fields([](ViewSettingDialog* d) {
            child<QSpinBox>(d, "width")->setValue(2);
            child<QSpinBox>(d, "height")->setValue(1);
        }) << QStringList{"content ratio * 2 1"};
        QTest::newRow("vectors automatic") << 2 << Fields([](ViewSettingDialog* d) {
            child<QSpinBox>(d, "grid")->setValue(25);
            child<QRadioButton>(d, "maxAutomatic")->setChecked(true);
            child<QRadioButton>(d, "minAutomatic")->setChecked(true);
            child<QComboBox>(d, "visualization")->setCurrentIndex(0);
            VectorSettingsWidget::colorChooser = [](const QColor&) { return QColor(Qt::red); };
            static_cast<VectorSettingsWidget*>(d)->colorClicked();
        }) << QStringList{"vector grid 25", "vector cutoff", "vector type arrows", "vector color 0xff0000"};
        // Only the cutoff is set here. The other lines show the start values taken from a, for
        // which init used k = 1: grid 11, lines and colour 0x010101.
        QTest::newRow("vectors fixed minimum") << 2 << Fields([](ViewSettingDialog* d) {
            child<CustomQDoubleSpinBox>(d, "min")->setText("0.5");
            child<QRadioButton>(d, "maxAutomatic")->setChecked(true);
        }) << QStringList{"vector grid 11", "vector cutoff 0.5", "vector type lines", "vector color 0x010101"};
        // With only a maximum, a star holds the place of the minimum; a lone number would be read
        // as the minimum, as in the row above. With both automatic the line has no number.
        QTest::newRow("vectors fixed maximum") << 2 << Fields([](ViewSettingDialog* d) {
            child<CustomQDoubleSpinBox>(d, "max")->setText("2");
            child<QRadioButton>(d, "minAutomatic")->setChecked(true);
        }) << QStringList{"vector grid 11", "vector cutoff * 2", "vector type lines", "vector color 0x010101"};
    }

    void recordedLines()
    {
        const Kind kind = kindOf();
        QFETCH(FieldSetter, fields);
        QFETCH(QStringList, lines);
        // Starts before the dialog opens, so the exact comparison below also shows that opening it
        // and filling the fields record nothing.
        ScriptEditorWidget::startRecording(&console);
        ViewSettingDialog* dialog = open(kind);
        QVERIFY(dialog);
        fields(dialog);
        dialog->okPressed();
        QCOMPARE(console.lines, lines);
        QVERIFY(drainLoaders());
        const QString afterA = kind.settings(a), afterB = kind.settings(b);
        // Back to the state before OK, then the recorded lines once more.
        kind.setWindow(a, 1);
        kind.setWindow(b, 2);
        // Checks that the reset really moved the windows away from the result of OK, otherwise
        // running the lines again would prove nothing.
        QVERIFY(kind.settings(a) != afterA || kind.settings(b) != afterB);
        for (const QString& line : lines) {
            // An empty list means that the line is valid script, which is checked before it is
            // run.
            QCOMPARE(scriptLineErrors(line), QList<int>());
            QVERIFY2(runScriptLine(line), qPrintable(line));
        }
        QVERIFY(drainLoaders());
        QCOMPARE(kind.settings(a), afterA);
        QCOMPARE(kind.settings(b), afterB);
    }

    // With no window to read from, the dialogs must show fixed defaults: -1 for the zoom limits,
    // 1:1 for the ratio, grid 25 with automatic lengths for the vectors. OK must still record
    // valid lines.
    void startValuesOnAnEmptyGroup()
    {
        QVERIFY(resetTestMainWindow(main));
        QVERIFY(main->getGroupMembers(false, false, false).isEmpty());
        ScriptEditorWidget::startRecording(&console);
        ZoomWidget* zoom = ZoomWidget::getInstance();
        for (const char* name : {"horizontalFrom", "horizontalTo", "verticalFrom", "verticalTo"})
            QCOMPARE(child<QSpinBox>(zoom, name)->value(), -1);
        QVERIFY(child<QCheckBox>(zoom, "hide")->isChecked());
        zoom->okPressed();
        RatioModWidget* ratio = RatioModWidget::getInstance();
        QCOMPARE(child<QSpinBox>(ratio, "width")->value(), 1);
        QCOMPARE(child<QSpinBox>(ratio, "height")->value(), 1);
        // Closed without OK, so no ratio line may appear among the expected ones.
        ratio->close();
        VectorSettingsWidget* vectors = VectorSettingsWidget::getInstance();
        QCOMPARE(child<QSpinBox>(vectors, "grid")->value(), 25);
        QCOMPARE(child<QComboBox>(vectors, "visualization")->currentText(), QStringLiteral("Arrows"));
        QCOMPARE(child<QPushButton>(vectors, "color")->styleSheet(), QStringLiteral("background-color: #000000;"));
        QVERIFY(child<QRadioButton>(vectors, "maxAutomatic")->isChecked());
        QVERIFY(child<QRadioButton>(vectors, "minAutomatic")->isChecked());
        vectors->okPressed();
        const QStringList expected{"content zoom * -1 -1 -1 -1 true", "vector grid 25", "vector cutoff",
                                   "vector type arrows", "vector color 0x000000"};
        QCOMPARE(console.lines, expected);
        for (const QString& line : expected)
            QCOMPARE(scriptLineErrors(line), QList<int>());
    }

    // ---- zoom ----

    void zoomStartsAtTheFirstMembersRegion()
    {
        // The region from (4, 5) to (60, 30) counts from 0, so the fields show 5 to 61 and 6 to
        // 31. Their maxima are the cell counts of the plane, 100 and 50.
        a->getImageHandler()->setRegion(QRect(QPoint(4, 5), QPoint(60, 30)), true);
        ZoomWidget* zoom = ZoomWidget::getInstance();
        QCOMPARE(child<QSpinBox>(zoom, "horizontalFrom")->value(), 5);
        QCOMPARE(child<QSpinBox>(zoom, "horizontalTo")->value(), 61);
        QCOMPARE(child<QSpinBox>(zoom, "verticalFrom")->value(), 6);
        QCOMPARE(child<QSpinBox>(zoom, "verticalTo")->value(), 31);
        QCOMPARE(child<QSpinBox>(zoom, "horizontalTo")->maximum(), 100);
        QCOMPARE(child<QSpinBox>(zoom, "verticalTo")->maximum(), 50);
        QVERIFY(child<QCheckBox>(zoom, "hide")->isChecked());
    }

    void zoomOnARepeatedPlaneStaysInThePlane()
    {
        a->getImageHandler()->setRepeat(3, true, false);
        a->resizeImageSlot();
        QVERIFY(drainLoaders());
        // The plane's last cell is 99, so a right edge of 100 or more shows that the view reaches
        // into the repetition. The dialog has to cut this back to 100, its number for cell 99.
        QVERIFY(a->getImageHandler()->getRegion(false).right() >= 100);
        ZoomWidget* zoom = ZoomWidget::getInstance();
        QCOMPARE(child<QSpinBox>(zoom, "horizontalTo")->maximum(), 100);
        QCOMPARE(child<QSpinBox>(zoom, "horizontalTo")->value(), 100);
    }

    void closeKeepsEdxPointsOnTheirCells()
    {
        a->getImageHandler()->setRegion(QRect(QPoint(0, 0), QPoint(99, 49)), true);
        a->resizeImageSlot();
        QVERIFY(drainLoaders());
        // The cell is noted while the full plane is shown; later zooms change the pixel but must
        // not change the cell.
        const QPointF early = pixelOf(a, 30, 20);
        a->addEdxCell(a->getImageHandler()->planeCellAt(early));
        const QVector<int> earlyCell = cellAt(a, early);
        ZoomWidget* zoom = ZoomWidget::getInstance();
        setZoomFields(zoom, 21, 60, 11, 40, true);
        zoom->previewPressed();
        // Preview takes the points away.
        QVERIFY(a->getEdxCells()->isEmpty());
        // This point is added while the preview is shown, so its pixel belongs to the previewed
        // region and not to the one Close brings back.
        const QPointF late = pixelOf(a, 40, 30);
        a->addEdxCell(a->getImageHandler()->planeCellAt(late));
        const QVector<int> lateCell = cellAt(a, late);
        QVERIFY(drainLoaders());
        zoom->close();
        QVERIFY(drainLoaders());
        // Only the later point is left: Close does not bring back the one the preview removed.
        QCOMPARE(a->getEdxCells()->size(), 1);
        QCOMPARE(cellAt(a, a->getEdxPixel(0)), lateCell);
        // The pixel must have moved with the restored region, or the cell comparison would hold
        // trivially.
        QVERIFY(a->getEdxPixel(0) != late);

        // Close without Preview: the points stay on their cells.
        a->addEdxCell(a->getImageHandler()->planeCellAt(pixelOf(a, 30, 20)));
        ZoomWidget::getInstance()->close();
        QCOMPARE(a->getEdxCells()->size(), 2);
        QCOMPARE(cellAt(a, a->getEdxPixel(1)), earlyCell);
        QCOMPARE(cellAt(a, a->getEdxPixel(0)), lateCell);

        // OK takes them away.
        ZoomWidget::getInstance()->okPressed();
        QVERIFY(a->getEdxCells()->isEmpty());
    }

    void okKeepsTheHistory()
    {
        ImageHandler* h = a->getImageHandler();
        h->setRegion(QRect(QPoint(0, 0), QPoint(99, 49)), true);
        const QRect previous = h->getRegion(true);
        const int before = h->getHistory()->size();
        ZoomWidget* zoom = ZoomWidget::getInstance();
        setZoomFields(zoom, 11, 50, 6, 30, true);
        zoom->okPressed();
        QCOMPARE(h->getHistory()->size(), before + 1);
        // The newest history entry is the current view, so the region before OK is now last but
        // one.
        QCOMPARE(h->getHistory()->at(before - 1).region, previous);
        QCOMPARE(h->getHistory()->last().region, QRect(QPoint(10, 5), QPoint(49, 29)));

        // Preview, then OK with the same rectangle: the zoom is taken back to the view before the
        // dialog, not to the preview, and only once.
        const QRect beforeDialog = h->getRegion(true);
        const int length = h->getHistory()->size();
        zoom = ZoomWidget::getInstance();
        setZoomFields(zoom, 21, 60, 11, 40, true);
        zoom->previewPressed();
        // The preview stands for the view shown while the dialog is open.
        QCOMPARE(h->getHistory()->size(), length + 1);
        zoom->okPressed();
        QCOMPARE(h->getRegion(true), QRect(QPoint(20, 10), QPoint(59, 39)));
        QCOMPARE(h->getHistory()->size(), length + 1);
        // The first step back skips the preview and lands on 10..49 by 5..29; the second reaches
        // the full plane the test began with.
        h->revertZoom();
        QCOMPARE(h->getRegion(true), beforeDialog);
        h->revertZoom();
        QCOMPARE(h->getRegion(true), previous);
    }

    // A window the dialog changed keeps none of that change once it has left the targets: OK and
    // Close take its preview back as in the targets.
    void previewLeavesAWindowThatLeftTheTargets_data()
    {
        QTest::addColumn<bool>("ok");
        QTest::newRow("Close") << false;
        QTest::newRow("OK") << true;
    }

    void previewLeavesAWindowThatLeftTheTargets()
    {
        QFETCH(bool, ok);
        const Kind zoomKind = kinds().at(0);
        const QString before = zoomKind.settings(b), beforeA = zoomKind.settings(a);
        const int history = b->getImageHandler()->getHistory()->size();
        ZoomWidget* zoom = ZoomWidget::getInstance();
        setZoomFields(zoom, 11, 50, 6, 30, true);
        zoom->previewPressed();
        QVERIFY(zoomKind.settings(b) != before);
        // b leaves the group with the preview still applied, so the dialog has to remember which
        // windows it changed and not only ask for the current members.
        b->setGrouped(false);
        if (ok)
            zoom->okPressed();
        else
            zoom->close();
        QCOMPARE(zoomKind.settings(b), before);
        QCOMPARE(b->getImageHandler()->getHistory()->size(), history);
        // a is still a target: it keeps the new zoom after OK and gets its old one back after
        // Close.
        QCOMPARE(zoomKind.settings(a) == beforeA, !ok);
    }

    void anchorsStayOnTheirCells()
    {
        a->getImageHandler()->setRegion(QRect(QPoint(0, 0), QPoint(99, 49)), true);
        a->resizeImageSlot();
        QVERIFY(drainLoaders());
        const QPointF head = pixelOf(a, 10, 20);
        const QPointF label = pixelOf(a, 30, 40);
        Anchor* anchor = a->addAnchor(head, label);
        const QVector<int> headCell = cellAt(a, head), labelCell = cellAt(a, label);
        ZoomWidget* zoom = ZoomWidget::getInstance();
        // Keeps columns 0 to 49 and the full height, so both cells, (10, 20) and (30, 40), stay
        // visible.
        setZoomFields(zoom, 1, 50, 1, 50, true);
        zoom->okPressed();
        QVERIFY(drainLoaders());
        QCOMPARE(cellAt(a, QPointF(a->anchorPixel(anchor, false).x(), a->anchorPixel(anchor, false).y())), headCell);
        QCOMPARE(cellAt(a, QPointF(a->anchorPixel(anchor, true).x(), a->anchorPixel(anchor, true).y())), labelCell);
        // Shows that the zoom moved the head on screen; otherwise keeping its cell would mean
        // little.
        QVERIFY(QPointF(a->anchorPixel(anchor, false).x(), a->anchorPixel(anchor, false).y()) != head);
    }

    // ---- ratio ----

    void ratioTwoToOneDrawsCellsTwiceAsWide()
    {
        RatioModWidget* ratio = RatioModWidget::getInstance();
        QCOMPARE(child<QSpinBox>(ratio, "width")->value(), 1);
        QCOMPARE(child<QSpinBox>(ratio, "height")->value(), 2);
        child<QSpinBox>(ratio, "width")->setValue(2);
        child<QSpinBox>(ratio, "height")->setValue(1);
        ratio->okPressed();
        QVERIFY(drainLoaders());
        // Measures ten cells along x and ten along z from the same corner. At 2:1 the first
        // distance is twice the second, whatever the window size.
        const QPointF origin = pixelOf(a, 10, 10);
        const double across = pixelOf(a, 20, 10).x() - origin.x();
        const double up = std::abs(pixelOf(a, 10, 20).y() - origin.y());
        QVERIFY(up > 0);
        // Whole pixels per image: near 2, not exactly.
        QVERIFY2(std::abs(across / up - 2.0) < 0.05, qPrintable(QString::number(across / up)));
    }

    // ---- vector settings ----

    void vectorStartValues()
    {
        // a: fixed 1.5 and minimum 0.25; b: automatic maximum, minimum 0.5.
        VectorSettingsWidget* vectors = VectorSettingsWidget::getInstance();
        QCOMPARE(child<QSpinBox>(vectors, "grid")->value(), 11);
        QVERIFY(child<QRadioButton>(vectors, "maxFixed")->isChecked());
        QCOMPARE(child<CustomQDoubleSpinBox>(vectors, "max")->value(), 1.5);
        QVERIFY(child<QRadioButton>(vectors, "minFixed")->isChecked());
        QCOMPARE(child<CustomQDoubleSpinBox>(vectors, "min")->value(), 0.25);
        QCOMPARE(child<QComboBox>(vectors, "visualization")->currentIndex(), 1);
        vectors->close();

        // Now a is automatic and b has a fixed maximum of 7. The dialog must show b's value
        // although a comes first, and OK must give it to both.
        b->getImageHandler()->setVectorFixed(true, 7, false, 0);
        a->getImageHandler()->setVectorFixed(false, 0, false, 0);
        vectors = VectorSettingsWidget::getInstance();
        QVERIFY(child<QRadioButton>(vectors, "maxFixed")->isChecked());
        QCOMPARE(child<CustomQDoubleSpinBox>(vectors, "max")->value(), 7.0);
        QVERIFY(child<QRadioButton>(vectors, "minAutomatic")->isChecked());
        vectors->okPressed();
        for (ImageWidget* w : {a, b}) {
            // The flags start opposite to the expected result, so they pass only if the handler
            // writes them.
            bool fixMax = false, fixMin = true;
            float max = 0, min = 0;
            w->getImageHandler()->getVectorFixed(&fixMax, &max, &fixMin, &min);
            QVERIFY(fixMax && !fixMin);
            QCOMPARE(max, 7.0f);
        }
    }

    void typingSelectsFixed()
    {
        // Both lengths must begin as automatic, because init fixes them in a and the switch would
        // not be visible.
        a->getImageHandler()->setVectorFixed(false, 0, false, 0);
        b->getImageHandler()->setVectorFixed(false, 0, false, 0);
        VectorSettingsWidget* vectors = VectorSettingsWidget::getInstance();
        QVERIFY(child<QRadioButton>(vectors, "maxAutomatic")->isChecked());
        QVERIFY(child<QRadioButton>(vectors, "minAutomatic")->isChecked());
        child<CustomQDoubleSpinBox>(vectors, "min")->setText("3");
        QVERIFY(child<QRadioButton>(vectors, "minFixed")->isChecked());
        QVERIFY(child<QRadioButton>(vectors, "maxAutomatic")->isChecked());
        child<CustomQDoubleSpinBox>(vectors, "max")->setText("9");
        QVERIFY(child<QRadioButton>(vectors, "maxFixed")->isChecked());
    }

    void colourChooserStartsAtTheExportForeground()
    {
        const int saved = ImageHandler::exportFgColor;
        ImageHandler::exportFgColor = 0x123456;
        VectorSettingsWidget* vectors = VectorSettingsWidget::getInstance();
        QList<QColor> starts;
        VectorSettingsWidget::colorChooser = [&starts](const QColor& start) {
            starts.append(start);
            // The first call picks a colour; the second returns an invalid one, as a cancelled
            // chooser does, and the picked colour must stay.
            return starts.size() == 1 ? QColor(0xab, 0xcd, 0xef) : QColor();
        };
        vectors->colorClicked();
        vectors->colorClicked();
        // Restored before the comparisons, since a failed QCOMPARE returns at once and would leave
        // the changed static value to later tests.
        ImageHandler::exportFgColor = saved;
        // Both calls start at the export colour, so the second does not continue from the colour
        // picked by the first.
        QCOMPARE(starts, (QList<QColor>{QColor(0x12, 0x34, 0x56), QColor(0x12, 0x34, 0x56)}));
        QCOMPARE(child<QPushButton>(vectors, "color")->styleSheet(), QStringLiteral("background-color: #abcdef;"));
        vectors->okPressed();
        QCOMPARE(a->getImageHandler()->getVectorColor(), 0xabcdef);
    }

    void windowsWithoutImageAreLeftAlone()
    {
        b->getImageHandler()->setNoImage();
        // Read after the image is removed, so that only a change made by the dialog can alter the
        // comparison at the end.
        const QString before = vectorSettings(b);
        VectorSettingsWidget* vectors = VectorSettingsWidget::getInstance();
        // Start values come from the first window with an image.
        QCOMPARE(child<QSpinBox>(vectors, "grid")->value(), 11);
        child<QSpinBox>(vectors, "grid")->setValue(60);
        vectors->okPressed();
        QCOMPARE(a->getImageHandler()->getVectorGrid(), 60);
        QCOMPARE(vectorSettings(b), before);
    }
};

QTEST_MAIN(TstZoomVectorDialogs)
#include "tst_zoomvectordialogs.moc"
