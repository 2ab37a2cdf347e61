/*
 * Runs one set of tests over seven dialogs that change display settings of image windows, and
 * checks what Preview, OK and Close do to the windows and which script lines they record. kinds()
 * describes each dialog as a row of functions, so a test can open it, fill its fields and read a
 * window's setting without knowing its type; lineCases() adds the exact lines expected for given
 * fields. init() opens three fresh windows for every test, two grouped and one not, each with
 * settings of its own. Open dialogs, WindowHost::forceList and the console outlive a single test,
 * so cleanup() puts them back.
 */
#include "colorscalefontwidget.h"
#include "colorscalegapwidget.h"
#include "colorscalerangewidget.h"
#include "colorscalesizewidget.h"
#include "customqdoublespinbox.h"
#include "infocontentwidget.h"
#include "infosizewidget.h"
#include "lengthscalesizewidget.h"
#include "datasetmenuactiontriggered.h"
#include "fixtures.h"
#include "hotkeyaction.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "viewsettingdialog.h"
#include "windowhost.h"
#include "windowtesting.h"

#include <QComboBox>
#include <QDir>
#include <QFontDatabase>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QAction>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Fixtures;

namespace {

// The menu entry of a dispatcher id.
QAction* entryOf(MainWindow* main, int id)
{
    // The id sits on a dispatcher object that is a child of the action; actions without one are
    // passed over. An id that no action has gives null, which open() hands on to the test.
    for (QAction* action : main->getHotkeys().actions()) {
        auto* dispatcher = action->findChild<DatasetMenuActionTriggered*>();
        if (dispatcher && dispatcher->getId() == id)
            return action;
    }
    return nullptr;
}

// One dialog of the family as the table rows use it: values are told apart by a small
// number k, a window's setting is compared as text.
struct Kind
{
    // Serves as the row name in the test tables and as the key for kindNamed().
    QString name;
    int actionId;
    bool colourScale;     // takes fixTargets
    bool firstAtOpening;  // the first member is remembered when the dialog opens
    // Gives the dialog of this kind that is open now, or null. It is asked again on each use,
    // because the answer changes when a dialog closes.
    std::function<ViewSettingDialog*()> current;
    // Only fills the fields; a window changes when Preview or OK is pressed.
    std::function<void(ViewSettingDialog*, int)> setField;
    std::function<QString(ViewSettingDialog*)> field;
    // A change as a script would make it, distinct for each k.
    std::function<void(ImageWidget*, int)> setWindow;
    // Puts every part of the setting into one text, so that a single comparison covers them all.
    std::function<QString(ImageWidget*)> state;
};

// The cast is not checked: the dialog must be of the type that belongs to the Kind in use. Null
// stays null, so a test may cast first and verify afterwards.
template <class Dialog>
Dialog* as(ViewSettingDialog* dialog)
{
    return static_cast<Dialog*>(dialog);
}

// The font's setWindow takes k % 3 as the index: k = 4 gives Serif, k = 5 Monospace, k = 6 Sans
// Serif again. The size 30 + k keeps equal families apart.
const QStringList familyNames = {QStringLiteral("Sans Serif"), QStringLiteral("Serif"), QStringLiteral("Monospace")};

// For k = 1 the text is "1 51 1 -51 0": maximum fixed at 51, minimum fixed at -51, mode 0. Six
// digits are what the dialog's recorded lines carry too, so a range that went through a script
// line compares equal.
QString rangeState(ImageWidget* w)
{
    bool fixMax = false, fixMin = false;
    float max = 0, min = 0;
    int mode = 0;
    w->getImageHandler()->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
    return QStringLiteral("%1 %2 %3 %4 %5")
        .arg(fixMax)
        .arg(QString::number(max, 'g', 6))
        .arg(fixMin)
        .arg(QString::number(min, 'g', 6))
        .arg(mode);
}

// A negative length counts nanometres, so k = 1 reads "1 -21 31": fixed, 21 nm, ratio 31.
QString lengthState(ImageWidget* w)
{
    bool fixed = false;
    int length = 0;
    w->getImageHandler()->getLengthScaleSize(&fixed, &length);
    return QStringLiteral("%1 %2 %3").arg(fixed).arg(length).arg(w->getImageHandler()->getLengthScaleRatio());
}

// The position in this list is the number that addKindRows() stores and kindOf() reads back,
// within one run. The rows hold functions only, no window or dialog, so building the list anew on
// each call is harmless.
QList<Kind> kinds()
{
    QList<Kind> list;
    // The dialog sets 10 + k and a script 40 + k, so for the small k used here the two sources
    // cannot give the same value: k = 7 in the dialog is 17, k = 4 from a script is 44. The size
    // and gap rows for the other dialogs follow the same pattern.
    list.append(Kind{QStringLiteral("colour-scale size"), 36, true, true,
                     [] { return ColorScaleSizeWidget::instance; },
                     [](ViewSettingDialog* d, int k) { as<ColorScaleSizeWidget>(d)->sizeBox()->setValue(10 + k); },
                     [](ViewSettingDialog* d) { return as<ColorScaleSizeWidget>(d)->sizeBox()->text(); },
                     [](ImageWidget* w, int k) { w->getImageHandler()->setColorScaleRatio(40 + k); },
                     [](ImageWidget* w) { return QString::number(w->getImageHandler()->getColorScaleRatio()); }});
    list.append(Kind{QStringLiteral("colour-scale gap"), 39, true, true,
                     [] { return ColorScaleGapWidget::instance; },
                     [](ViewSettingDialog* d, int k) { as<ColorScaleGapWidget>(d)->gapBox()->setValue(10 + k); },
                     [](ViewSettingDialog* d) { return as<ColorScaleGapWidget>(d)->gapBox()->text(); },
                     [](ImageWidget* w, int k) { w->getImageHandler()->setColorScaleDist(40 + k); },
                     [](ImageWidget* w) { return QString::number(w->getImageHandler()->getColorScaleDist()); }});
    list.append(Kind{QStringLiteral("colour-scale font"), 92, true, false,
                     [] { return ColorScaleFontWidget::instance; },
                     [](ViewSettingDialog* d, int k) {
                         // The family repeats after three steps, the size entry does not: k = 7
                         // picks entries 1 and 7, k = 8 picks 2 and 8. The size list must
                         // therefore have more than k entries.
                         as<ColorScaleFontWidget>(d)->familyList()->setCurrentIndex(k % 3);
                         as<ColorScaleFontWidget>(d)->sizeList()->setCurrentIndex(k);
                     },
                     [](ViewSettingDialog* d) {
                         return as<ColorScaleFontWidget>(d)->familyList()->currentText() + QLatin1Char(' ') +
                                as<ColorScaleFontWidget>(d)->sizeList()->currentText();
                     },
                     [](ImageWidget* w, int k) { w->getImageHandler()->setColorScaleFont(familyNames.at(k % 3), 30 + k); },
                     [](ImageWidget* w) {
                         return w->getImageHandler()->getColorScaleFont() + QLatin1Char(' ') +
                                QString::number(w->getImageHandler()->getColorScaleFontSize());
                     }});
    list.append(Kind{QStringLiteral("colour-scale range"), 19, true, false,
                     [] { return ColorScaleRangeWidget::instance; },
                     [](ViewSettingDialog* d, int k) {
                         // k = 7 asks for -7 to 107, while a script's k = 4 fixes -54 to 54, so
                         // both ends differ between the two sources.
                         as<ColorScaleRangeWidget>(d)->maximumField()->setText(QString::number(100 + k));
                         as<ColorScaleRangeWidget>(d)->minimumField()->setText(QString::number(-k));
                     },
                     [](ViewSettingDialog* d) {
                         return as<ColorScaleRangeWidget>(d)->minimumField()->text() + QLatin1Char(' ') +
                                as<ColorScaleRangeWidget>(d)->maximumField()->text();
                     },
                     [](ImageWidget* w, int k) { w->getImageHandler()->setFixedColorRange(true, 50 + k, true, -50 - k, 0); },
                     rangeState});
    list.append(Kind{QStringLiteral("length scale"), 38, false, true,
                     [] { return LengthScaleSizeWidget::instance; },
                     [](ViewSettingDialog* d, int k) {
                         // Short enough in nanometres that no render fits it to the window.
                         as<LengthScaleSizeWidget>(d)->lengthBox()->setValue(10 + k);
                         // Entry 1 of the unit list is nanometres, entry 0 micrometres.
                         as<LengthScaleSizeWidget>(d)->unitList()->setCurrentIndex(1);
                         as<LengthScaleSizeWidget>(d)->sizeBox()->setValue(10 + k);
                     },
                     [](ViewSettingDialog* d) {
                         return QString::number(as<LengthScaleSizeWidget>(d)->getLength()) + QLatin1Char(' ') +
                                as<LengthScaleSizeWidget>(d)->sizeBox()->text();
                     },
                     [](ImageWidget* w, int k) {
                         // The minus sign makes it nanometres, as short as the lengths that
                         // setField uses, so a render leaves these alone too.
                         w->getImageHandler()->setLengthScaleSize(true, -(20 + k));
                         w->getImageHandler()->setLengthScaleRatio(30 + k);
                     },
                     lengthState});
    list.append(Kind{QStringLiteral("information-box size"), 46, false, true,
                     [] { return InfoSizeWidget::instance; },
                     [](ViewSettingDialog* d, int k) { as<InfoSizeWidget>(d)->sizeBox()->setValue(10 + k); },
                     [](ViewSettingDialog* d) { return as<InfoSizeWidget>(d)->sizeBox()->text(); },
                     [](ImageWidget* w, int k) { w->getImageHandler()->setInfoRatio(40 + k); },
                     [](ImageWidget* w) { return QString::number(w->getImageHandler()->getInfoRatio()); }});
    // Dialog texts start with t and script texts with w, so "t7" and "w4" can be told apart by
    // their source. Neither has a $ placeholder.
    list.append(Kind{QStringLiteral("information-box content"), 89, false, false,
                     [] { return InfoContentWidget::instance; },
                     [](ViewSettingDialog* d, int k) { as<InfoContentWidget>(d)->contentField()->setText(QStringLiteral("t%1").arg(k)); },
                     [](ViewSettingDialog* d) { return as<InfoContentWidget>(d)->contentField()->text(); },
                     [](ImageWidget* w, int k) { w->getImageHandler()->setInfoContent(QStringLiteral("w%1").arg(k)); },
                     [](ImageWidget* w) { return w->getImageHandler()->getInfoContent(); }});
    return list;
}

// Gives -1 for an unknown name. The callers use the result as an index at once, so the names in
// the test tables must match those in kinds() letter by letter.
int kindNamed(const QString& name)
{
    const QList<Kind> all = kinds();
    for (int i = 0; i < all.size(); ++i) {
        if (all.at(i).name == name)
            return i;
    }
    return -1;
}

// Expected in two places: as the text the content dialog shows when no window is in the group, and
// inside the recorded line when it is applied.
const QString defaultTemplate = QStringLiteral("$W, X: $x2, Y: $y2, Z: $z2, Time: $Ts");

// One recorded line: the dialog's fields as set, whether only a comes into the group, and
// whether Close ends it instead of OK. %1 in a line stands for a's id.
struct LineCase
{
    const char* name;
    QString kind;
    bool single;
    bool close;
    std::function<void(ViewSettingDialog*)> setup;
    // In the order they are recorded; the length scale writes two. A line that starts with # is
    // recorded as a script comment.
    QStringList lines;
    // Run on every window before the dialog opens.
    std::function<void(ImageWidget*)> prepare = {};
};

QList<LineCase> lineCases()
{
    // An empty text stands for an automatic end. The field still gets a number, and the automatic
    // button is checked after it, so that filling the field cannot undo the choice.
    const auto range = [](const QString& min, const QString& max, int mode) {
        return [min, max, mode](ViewSettingDialog* d) {
            auto* r = as<ColorScaleRangeWidget>(d);
            r->minimumField()->setText(min.isEmpty() ? QStringLiteral("1") : min);
            r->maximumField()->setText(max.isEmpty() ? QStringLiteral("2") : max);
            if (min.isEmpty())
                r->minimumAutomatic()->setChecked(true);
            if (max.isEmpty())
                r->maximumAutomatic()->setChecked(true);
            r->modeList()->setCurrentIndex(mode);
        };
    };
    // The button comes after the length because a changed length selects "fixed" by itself; the
    // other way round, the automatic cases would end up fixed.
    const auto length = [](int value, bool fixed, bool nm, int size) {
        return [=](ViewSettingDialog* d) {
            auto* l = as<LengthScaleSizeWidget>(d);
            l->lengthBox()->setValue(value);
            l->unitList()->setCurrentIndex(nm ? 1 : 0);
            (fixed ? l->fixedButton() : l->automaticButton())->setChecked(true);
            l->sizeBox()->setValue(size);
        };
    };
    const auto content = [](const QString& text) {
        return [text](ViewSettingDialog* d) { as<InfoContentWidget>(d)->contentField()->setText(text); };
    };
    // A * in the window's place means the whole group, in a value's place automatic. For the range
    // the minimum comes before the maximum: minimum 0, maximum automatic and mode 1 on one window
    // give "colorscale range %1 0 * cur". Modes 0, 1 and 2 are written as timestep, cur and all.
    // Nanometres add "true" to the length line, micrometres add nothing.
    return {
        {"range one window", QStringLiteral("colour-scale range"), true, false, range(QStringLiteral("0"), QString(), 1),
         {QStringLiteral("colorscale range %1 0 * cur")}},
        {"range automatic", QStringLiteral("colour-scale range"), false, false, range(QString(), QString(), 2),
         {QStringLiteral("colorscale range * * * all")}},
        {"range nine digits", QStringLiteral("colour-scale range"), false, false,
         range(QStringLiteral("1.23456789"), QStringLiteral("300"), 0),
         {QStringLiteral("colorscale range * 1.23457 300 timestep")}},
        {"size", QStringLiteral("colour-scale size"), false, false,
         [](ViewSettingDialog* d) { as<ColorScaleSizeWidget>(d)->sizeBox()->setValue(40); },
         {QStringLiteral("colorscale size * 40")}},
        {"gap one window", QStringLiteral("colour-scale gap"), true, false,
         [](ViewSettingDialog* d) { as<ColorScaleGapWidget>(d)->gapBox()->setValue(25); },
         {QStringLiteral("colorscale gap %1 25")}},
        {"font", QStringLiteral("colour-scale font"), false, false,
         [](ViewSettingDialog* d) {
             // Chosen by text and not by index, because the expected line names exactly this
             // family and size.
             as<ColorScaleFontWidget>(d)->familyList()->setCurrentText(QStringLiteral("Serif"));
             as<ColorScaleFontWidget>(d)->sizeList()->setCurrentText(QStringLiteral("14"));
         },
         {QStringLiteral("colorscale font * \"Serif\" 14")}},
        {"font outside the command", QStringLiteral("colour-scale font"), false, true,
         [](ViewSettingDialog*) {}, {QStringLiteral("#colorscale font * \"serif\" 14")},
         [](ImageWidget* w) { w->getImageHandler()->setColorScaleFont(QStringLiteral("serif"), 14); }},
        {"length fixed nm", QStringLiteral("length scale"), false, false, length(500, true, true, 20),
         {QStringLiteral("lengthscale length * 500 true"), QStringLiteral("lengthscale size * 20")}},
        {"length automatic", QStringLiteral("length scale"), false, false, length(7, false, false, 30),
         {QStringLiteral("lengthscale length * *"), QStringLiteral("lengthscale size * 30")}},
        {"length automatic nm", QStringLiteral("length scale"), false, false, length(7, false, true, 30),
         {QStringLiteral("lengthscale length * * true"), QStringLiteral("lengthscale size * 30")}},
        {"information-box size", QStringLiteral("information-box size"), false, false,
         [](ViewSettingDialog* d) { as<InfoSizeWidget>(d)->sizeBox()->setValue(45); },
         {QStringLiteral("infobox size * 45")}},
        {"information-box template", QStringLiteral("information-box content"), false, false, content(defaultTemplate),
         {QStringLiteral("infobox content * \"%1\"").arg(defaultTemplate)}},
        {"information-box empty", QStringLiteral("information-box content"), false, false, content(QString()),
         {QStringLiteral("infobox content * \"\"")}},
        {"information-box quote", QStringLiteral("information-box content"), false, false,
         content(QStringLiteral("a\"b")), {QStringLiteral("#infobox content * \"a\"b\"")}},
    };
}

} // namespace

// The small numbers k are shared out over a test: init() gives 1, 2 and 3 to a, b and c, later
// script changes use 4, 5 and 6, and the dialog's fields get 7 and 8. No step repeats an earlier
// value, so a state always tells which step it came from.
class TstViewSettingDialogs : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    // Path of the one series that initTestCase() writes and that every window in these tests
    // opens.
    QString series;
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;
    // The current group: a and b grouped, c ungrouped.
    ImageWidget* a = nullptr;
    ImageWidget* b = nullptr;
    ImageWidget* c = nullptr;

    // The row stores the index into kinds(), not its own row number, so kindOf() finds the right
    // entry even when kinds are left out.
    static void addKindRows(bool colourScaleOnly = false)
    {
        QTest::addColumn<int>("kind");
        const QList<Kind> all = kinds();
        for (int i = 0; i < all.size(); ++i) {
            if (!colourScaleOnly || all.at(i).colourScale)
                QTest::newRow(qPrintable(all.at(i).name)) << i;
        }
    }

    // Needs a data column "kind" of type int. Tests whose tables name the kind as text go through
    // kindNamed() instead.
    static Kind kindOf()
    {
        QFETCH(int, kind);
        return kinds().at(kind);
    }

    // Opens the dialog through its menu entry.
    ViewSettingDialog* open(const Kind& kind) const
    {
        QAction* action = entryOf(main, kind.actionId);
        if (!action)
            return nullptr;
        // Triggering the entry takes the same way as a user's menu click, through the dispatcher.
        // The dialog has to be up when trigger() returns, since current() is read straight after;
        // null tells the test that nothing opened.
        action->trigger();
        return kind.current();
    }

    static void press(ViewSettingDialog* dialog, const char* button)
    {
        // The buttons are found by object name: "preview", "ok" or "close". QVERIFY returns from
        // this helper only, so after a missing button the calling test runs on, already marked as
        // failed.
        auto* widget = dialog->findChild<QPushButton*>(QLatin1String(button));
        QVERIFY(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // The value depends on x, z and s, for example 2 + 10 * 1 + 1 = 13 for x = 2, z = 1, s =
        // 1, so the data is not flat. y is ignored.
        series = writeNativeSeries(dir.path(), 3, 1, 2, [](int x, int, int z, int s) { return float(x + 10 * z + s); });
        QVERIFY(!series.isEmpty());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    void init()
    {
        a = openAndDrain(main, series);
        b = openAndDrain(main, series);
        c = openAndDrain(main, series);
        QVERIFY(a && b && c);
        c->setGrouped(false);
        // Different start values for each window make a mix-up visible: if Close gave b the value
        // remembered for a, the comparison would fail.
        for (const Kind& kind : kinds()) {
            kind.setWindow(a, 1);
            kind.setWindow(b, 2);
            kind.setWindow(c, 3);
        }
        // The order matters as well as the members. a is the first member, whose value some
        // dialogs remember at opening, and b is the last, whose font the font dialog records on
        // Close.
        QCOMPARE(main->getGroupMembers(false, false, false), (QList<ImageWidget*>{a, b}));
    }

    void cleanup()
    {
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        // A list left forced would change how the next test's dialogs choose their targets.
        WindowHost::forceList = false;
        // Dialogs are closed while their windows still exist, because Close writes remembered
        // values back to them.
        for (const Kind& kind : kinds()) {
            if (ViewSettingDialog* dialog = kind.current())
                dialog->close();
        }
        QVERIFY(resetTestMainWindow(main));
    }

    // Follows one window through the whole cycle. For the colour-scale size, a goes from 41 at
    // opening to 44 by the script, then 17 and 18 by the two Previews. Close brings back 41,
    // because this kind remembers the first member at opening; a kind that does not would return
    // to the script's value.
    void previewTwiceThenCloseRestores_data() { addKindRows(); }
    void previewTwiceThenCloseRestores()
    {
        const Kind kind = kindOf();
        const QString atOpening = kind.state(a), bBefore = kind.state(b), cBefore = kind.state(c);
        ViewSettingDialog* dialog = open(kind);
        QVERIFY(dialog);
        // A script changes the first member after the dialog opened.
        kind.setWindow(a, 4);
        const QString aBeforePreview = kind.state(a);
        QVERIFY(aBeforePreview != atOpening);

        kind.setField(dialog, 7);
        press(dialog, "preview");
        const QString previewed = kind.state(a);
        QVERIFY(previewed != aBeforePreview);
        QCOMPARE(kind.state(b), previewed);
        kind.setField(dialog, 8);
        press(dialog, "preview");
        QVERIFY(kind.state(a) != previewed);
        // The second Preview starts from windows that already carry previewed values. Those must
        // not replace the remembered ones, or Close would restore the first Preview.
        QCOMPARE(kind.state(b), kind.state(a));

        // current() is null as soon as the dialog has closed, while the object itself is deleted
        // later; the QPointer shows when that has happened.
        QPointer<ViewSettingDialog> guard(dialog);
        press(dialog, "close");
        QVERIFY(!kind.current());
        QCOMPARE(kind.state(a), kind.firstAtOpening ? atOpening : aBeforePreview);
        QCOMPARE(kind.state(b), bBefore);
        QCOMPARE(kind.state(c), cBefore);
        QTRY_VERIFY_WITH_TIMEOUT(!guard, hangLimitMs);
    }

    void closeWithoutPreviewChangesNothing_data() { addKindRows(); }
    void closeWithoutPreviewChangesNothing()
    {
        const Kind kind = kindOf();
        const QString aBefore = kind.state(a), bBefore = kind.state(b);
        ViewSettingDialog* dialog = open(kind);
        QVERIFY(dialog);
        kind.setField(dialog, 7);
        // Closes the window itself and not through the button. The field was changed but never
        // previewed, so there is nothing to give back.
        dialog->close();
        QCOMPARE(kind.state(a), aBefore);
        QCOMPARE(kind.state(b), bBefore);
    }

    void okAppliesWithoutConsole_data() { addKindRows(); }
    void okAppliesWithoutConsole()
    {
        const Kind kind = kindOf();
        const QString before = kind.state(a);
        ViewSettingDialog* dialog = open(kind);
        QVERIFY(dialog);
        kind.setField(dialog, 7);
        press(dialog, "ok");
        QVERIFY(!kind.current());
        QVERIFY(kind.state(a) != before);
        QCOMPARE(kind.state(b), kind.state(a));
        // Recording was never started here: OK has to change the windows whether or not a console
        // listens.
        QVERIFY(console.lines.isEmpty());
    }

    // c joins after the first Preview, b leaves.
    void joiningAndLeavingWindows_data() { addKindRows(); }
    // Shows that the group is read again at each Preview and at Close. With the colour-scale size,
    // a goes 41, 17, 18 and back to 41; c joins at 43, gets 18 and returns to 43. b leaves with 17
    // and keeps it, as Close restores only windows that are still in the group.
    void joiningAndLeavingWindows()
    {
        const Kind kind = kindOf();
        const QString aBefore = kind.state(a), cBefore = kind.state(c);
        ViewSettingDialog* dialog = open(kind);
        QVERIFY(dialog);
        kind.setField(dialog, 7);
        press(dialog, "preview");
        const QString first = kind.state(b);
        c->setGrouped(true);
        b->setGrouped(false);
        kind.setField(dialog, 8);
        press(dialog, "preview");
        QVERIFY(kind.state(c) != cBefore);
        dialog->close();
        QCOMPARE(kind.state(a), aBefore);
        QCOMPARE(kind.state(c), cBefore);
        QCOMPARE(kind.state(b), first);
    }

    void secondOpeningRaisesTheOpenDialog_data() { addKindRows(); }
    void secondOpeningRaisesTheOpenDialog()
    {
        const Kind kind = kindOf();
        ViewSettingDialog* dialog = open(kind);
        QVERIFY(dialog);
        kind.setField(dialog, 7);
        press(dialog, "preview");
        const QString shown = kind.field(dialog);
        const QString previewed = kind.state(a);
        kind.setWindow(a, 5);
        // The same pointer means that no second dialog was made. The fields keep what was typed
        // and do not reload from the window the script has just changed.
        QCOMPARE(open(kind), dialog);
        QCOMPARE(kind.field(dialog), shown);
        // The remembered values survive: Close still gives a its value from before the Preview.
        dialog->close();
        QVERIFY(kind.state(a) != previewed);
        QVERIFY(!kind.current());
    }

    // The colour bar's menu: the other members are ungrouped while it runs.
    void colourBarMenuActsOnItsWindow_data() { addKindRows(true); }
    void colourBarMenuActsOnItsWindow()
    {
        const Kind kind = kindOf();
        const QString bBefore = kind.state(b);
        // Imitates the menu: b is out of the group and the list is forced only while the dialog
        // opens. Both are put back at once, so from here on the group is a and b again, while the
        // dialog holds on to a alone.
        b->setGrouped(false);
        WindowHost::forceList = true;
        ViewSettingDialog* dialog = open(kind);
        WindowHost::forceList = false;
        b->setGrouped(true);
        QVERIFY(dialog);
        QVERIFY(dialog->hasFixedTargets());
        QCOMPARE(dialog->windowArgument(), QString::number(a->getID()));

        kind.setField(dialog, 7);
        press(dialog, "preview");
        // b is in the group again by now, so only the targets fixed at opening keep the Preview
        // away from it.
        QCOMPARE(kind.state(b), bBefore);
        const QString previewed = kind.state(a);
        // Recording starts after the Preview, so the one line counted below comes from OK.
        ScriptEditorWidget::startRecording(&console);
        press(dialog, "ok");
        QCOMPARE(kind.state(a), previewed);
        QCOMPARE(kind.state(b), bBefore);
        QCOMPARE(console.lines.size(), 1);
        // Sections count from 0, so number 2 is the window argument: in "colorscale size 5 17" it
        // is 5.
        QCOMPARE(console.lines.first().section(QLatin1Char(' '), 2, 2), QString::number(a->getID()));
    }

    void colourBarMenuOnEmptyGroupFollowsTheGroup_data() { addKindRows(true); }
    // With nobody in the group there is nothing to fix, even with the list forced. The dialog then
    // works on the group as it is at each step, so c, which joins later, is previewed and
    // restored.
    void colourBarMenuOnEmptyGroupFollowsTheGroup()
    {
        const Kind kind = kindOf();
        a->setGrouped(false);
        b->setGrouped(false);
        WindowHost::forceList = true;
        ViewSettingDialog* dialog = open(kind);
        WindowHost::forceList = false;
        QVERIFY(dialog);
        QVERIFY(!dialog->hasFixedTargets());
        QCOMPARE(dialog->windowArgument(), QStringLiteral("*"));
        c->setGrouped(true);
        const QString before = kind.state(c);
        kind.setField(dialog, 7);
        press(dialog, "preview");
        QVERIFY(kind.state(c) != before);
        dialog->close();
        QCOMPARE(kind.state(c), before);
    }

    // Under the sanitizers: a freed window must never be touched.
    void closedTargetIsLeftAlone_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("fixed");
        const QList<Kind> all = kinds();
        for (int i = 0; i < all.size(); ++i) {
            QTest::newRow(qPrintable(all.at(i).name + QStringLiteral(" group"))) << i << false;
            // Only the colour-scale dialogs take fixed targets, so the other kinds get the group
            // row alone.
            if (all.at(i).colourScale)
                QTest::newRow(qPrintable(all.at(i).name + QStringLiteral(" fixed"))) << i << true;
        }
    }
    void closedTargetIsLeftAlone()
    {
        const Kind kind = kindOf();
        QFETCH(bool, fixed);
        // Unlike in the colour bar test, b stays grouped, so in the fixed rows both a and b are
        // targets.
        WindowHost::forceList = fixed;
        ViewSettingDialog* dialog = open(kind);
        WindowHost::forceList = false;
        QVERIFY(dialog);
        kind.setField(dialog, 7);
        press(dialog, "preview");
        // Read after the first Preview, so this is the previewed value, not the one from init().
        const QString bBefore = kind.state(b);
        main->removeImageWidget(a);
        a = nullptr;
        // A new window may take the freed address; it must not count as remembered.
        ImageWidget* d = openAndDrain(main, series);
        QVERIFY(d);
        const QString dBefore = kind.state(d);
        kind.setField(dialog, 8);
        press(dialog, "preview");
        dialog->close();
        // A new window is grouped from the start. In the group rows the second Preview reaches d
        // and Close gives it its own value back; in the fixed rows d is never a target. Both ways
        // it ends where it began.
        QCOMPARE(kind.state(d), dBefore);
        // b must have moved on from the first Preview's value, 17 for the colour-scale size. Still
        // finding 17 would mean that the removal of a had cut b off from Preview and Close.
        QVERIFY(kind.state(b) != bBefore);
    }

    void recordedLines_data()
    {
        // The row carries only an index; the test builds the list again and takes the same entry.
        QTest::addColumn<int>("index");
        const QList<LineCase> cases = lineCases();
        for (int i = 0; i < cases.size(); ++i)
            QTest::newRow(cases.at(i).name) << i;
    }
    void recordedLines()
    {
        QFETCH(int, index);
        const LineCase line = lineCases().at(index);
        const Kind kind = kinds().at(kindNamed(line.kind));
        if (line.single)
            b->setGrouped(false);
        // Taken after b may have left, so a case for a single window prepares, changes and
        // compares a alone.
        const QList<ImageWidget*> windows = main->getGroupMembers(false, false, false);
        if (line.prepare) {
            for (ImageWidget* w : windows)
                line.prepare(w);
        }
        ViewSettingDialog* dialog = open(kind);
        QVERIFY(dialog);
        line.setup(dialog);
        // Starts once the fields are set, so that the console holds only what the button records.
        ScriptEditorWidget::startRecording(&console);
        press(dialog, line.close ? "close" : "ok");
        ScriptEditorWidget::stopRecording(&console);
        QStringList expected;
        // Only lines with a marker go through arg(), which prints a warning when there is no place
        // for its argument.
        for (const QString& text : line.lines)
            expected << (text.contains(QLatin1String("%1")) ? text.arg(a->getID()) : text);
        QCOMPARE(console.lines, expected);

        // Replayed on windows set elsewhere, the lines give the same settings.
        const auto settings = [&] {
            QStringList states;
            for (ImageWidget* w : windows) {
                // An automatic length is the one a render chooses.
                w->getImageForce();
                states << kind.state(w);
            }
            return states;
        };
        // Read before the windows are changed, as the reference for the replay.
        const QStringList applied = settings();
        // k = 6 moves every window away from the applied setting. Without this step the comparison
        // would hold even if the lines did nothing.
        for (ImageWidget* w : windows)
            kind.setWindow(w, 6);
        for (const QString& text : expected) {
            QVERIFY(scriptLineErrors(text).isEmpty());
            QVERIFY2(runScriptLine(text), qPrintable(text));
        }
        // A line behind # still has to pass the check and run, but as a comment it changes
        // nothing. The windows then stay at k = 6, so there is nothing to compare.
        if (!expected.first().startsWith(QLatin1Char('#')))
            QCOMPARE(settings(), applied);
    }

    void startValues_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("empty");
        QTest::addColumn<QString>("shown");
        // The text gives the maximum first. With no window in the group it reads as the lowest
        // float and the minimum as the highest, both cut to six digits.
        QTest::newRow("range empty") << "colour-scale range" << true
                                     << "-3.40282e+38 automatic 3.40282e+38 automatic Current timestep *";
        QTest::newRow("size empty") << "colour-scale size" << true << "30";
        QTest::newRow("gap empty") << "colour-scale gap" << true << "0";
        QTest::newRow("length empty") << "length scale" << true << "automatic 1 \u00b5m 20";
        QTest::newRow("information-box size empty") << "information-box size" << true << "30";
        QTest::newRow("information-box content empty") << "information-box content" << true << defaultTemplate;
        // Standard font sizes depend on the platform: 10 is expected where the list has it,
        // otherwise its first entry.
        QTest::newRow("font empty") << "colour-scale font" << true
                                    << (QFontDatabase::standardSizes().contains(10)
                                            ? QStringLiteral("Sans Serif 10")
                                            : QStringLiteral("Sans Serif %1").arg(QFontDatabase::standardSizes().value(0)));
        // a: 0..10, b: -5..3 over the current region.
        QTest::newRow("range two windows") << "colour-scale range" << false << "10 fixed -5 fixed Current region *";
        // a: fixed -200 (nm), size 40.
        QTest::newRow("length in nm") << "length scale" << false << "fixed 200 nm 40";
        QTest::newRow("font Serif") << "colour-scale font" << false << "Serif 14";
        // Families are matched by case. "serif" is not an entry, so the family part is empty and
        // the text starts with the blank that Kind::field puts before the size.
        QTest::newRow("font serif") << "colour-scale font" << false << " 14";
    }
    void startValues()
    {
        QFETCH(QString, kind);
        QFETCH(bool, empty);
        QFETCH(QString, shown);
        const Kind k = kinds().at(kindNamed(kind));
        // c is ungrouped since init(), so this leaves the group without members.
        if (empty) {
            a->setGrouped(false);
            b->setGrouped(false);
        }
        // The rows that need windows of their own are recognised by tag, so a row renamed in
        // startValues_data() must be renamed here too.
        const QString tag = QString::fromLatin1(QTest::currentDataTag());
        if (tag == QLatin1String("range two windows")) {
            // The dialog shows the widest range of both: maximum 10 from a, minimum -5 from b. The
            // mode shown, "Current region", is b's 1 and not a's 0.
            a->getImageHandler()->setFixedColorRange(true, 10, true, 0, 0);
            b->getImageHandler()->setFixedColorRange(true, 3, true, -5, 1);
        } else if (tag == QLatin1String("length in nm")) {
            a->getImageHandler()->setLengthScaleSize(true, -200);
            a->getImageHandler()->setLengthScaleRatio(40);
        } else if (tag.startsWith(QLatin1String("font "))) {
            // Cuts off "font " and uses the rest as the family, so the tag "font serif" sets
            // "serif". The tag "font empty" comes here as well and sets "empty", but a is
            // ungrouped in that row and the dialog does not see it.
            a->getImageHandler()->setColorScaleFont(tag.mid(5), 14);
        }
        ViewSettingDialog* dialog = open(k);
        QVERIFY(dialog);
        QString text;
        // These two dialogs have buttons and lists that Kind::field leaves out, so their text is
        // put together here; for the others field() shows everything.
        if (auto* r = qobject_cast<ColorScaleRangeWidget*>(dialog)) {
            const auto side = [](QRadioButton* fixed) { return fixed->isChecked() ? "fixed" : "automatic"; };
            text = QStringLiteral("%1 %2 %3 %4 %5 %6")
                       .arg(r->maximumField()->text(), side(r->maximumFixed()), r->minimumField()->text(),
                            side(r->minimumFixed()), r->modeList()->currentText(), r->windowArgument());
        } else if (auto* l = qobject_cast<LengthScaleSizeWidget*>(dialog)) {
            text = QStringLiteral("%1 %2 %3 %4")
                       .arg(l->fixedButton()->isChecked() ? "fixed" : "automatic", l->lengthBox()->text(),
                            l->unitList()->currentText(), l->sizeBox()->text());
        } else {
            text = k.field(dialog);
        }
        QCOMPARE(text, shown);
        // Opening touches no window.
        const QString before = k.state(a);
        dialog->close();
        QCOMPARE(k.state(a), before);
    }

    void rangeFieldsSelectFixedWhenTyped()
    {
        a->getImageHandler()->setFixedColorRange(true, 123.456789f, false, 0, 0);
        // With b out of the group the dialog's start values come from a alone.
        b->setGrouped(false);
        auto* dialog = as<ColorScaleRangeWidget>(open(kinds().at(kindNamed(QStringLiteral("colour-scale range")))));
        QVERIFY(dialog);
        QVERIFY(dialog->maximumFixed()->isChecked());
        QVERIFY(dialog->minimumAutomatic()->isChecked());
        // Real key presses, because the step to "fixed" is tied to typing. The automatic button
        // checked afterwards has the last word, and OK leaves the minimum automatic although its
        // field holds a number.
        QTest::keyClicks(dialog->minimumField(), QStringLiteral("1"));
        QVERIFY(dialog->minimumFixed()->isChecked());
        dialog->minimumAutomatic()->setChecked(true);
        press(dialog, "ok");
        bool fixMax = false, fixMin = false;
        float max = 0, min = 0;
        int mode = 0;
        a->getImageHandler()->getFixedColorRange(&fixMax, &max, &fixMin, &min, &mode);
        QVERIFY(fixMax);
        // OK reads the number back from the field, which shows six digits, so 123.456789 becomes
        // 123.457 even though nobody edited it.
        QCOMPARE(max, 123.457f);
        QVERIFY(!fixMin);
    }

    // A lower end fixed above the data opens as set, after renders.
    void rangeDialogShowsFixedEndAsSet()
    {
        b->setGrouped(false);
        ImageHandler* h = a->getImageHandler();
        // The command shrinks the values by a factor of 1e-8, which puts the fixed minimum of 0.5
        // far above all of them while the maximum stays automatic.
        h->setCommand(QStringLiteral("a*1e-8"), 0, nullptr, nullptr);
        h->setFixedColorRange(false, 0, true, 0.5f, 1);
        QVERIFY(drainLoaders());
        // Brings on another render after the first has finished. Neither may pull the fixed end
        // down to the data.
        a->resizeImageSlot();
        QVERIFY(drainLoaders());
        auto* dialog = as<ColorScaleRangeWidget>(open(kinds().at(kindNamed(QStringLiteral("colour-scale range")))));
        QVERIFY(dialog);
        QVERIFY(dialog->minimumFixed()->isChecked());
        QCOMPARE(dialog->minimumField()->text(), QStringLiteral("0.5"));
        QVERIFY(dialog->maximumAutomatic()->isChecked());
    }

    void lengthFieldSelectsFixedWhenChanged()
    {
        // A render fits a scale that is not fixed: one still running from the set-up would overwrite the 300.
        QVERIFY(drainLoaders());
        a->getImageHandler()->setLengthScaleSize(false, 300);
        auto* dialog = as<LengthScaleSizeWidget>(open(kinds().at(kindNamed(QStringLiteral("length scale")))));
        QVERIFY(dialog);
        QVERIFY(dialog->automaticButton()->isChecked());
        QCOMPARE(dialog->lengthBox()->value(), 300);
        // The value really has to change: a spin box sends no signal when it is set to the number
        // it already holds, so 300 again would leave "automatic" checked.
        dialog->lengthBox()->setValue(301);
        QVERIFY(dialog->fixedButton()->isChecked());
    }

    void fontCloseRecordsTheLastTargetsFont()
    {
        a->getImageHandler()->setColorScaleFont(QStringLiteral("Serif"), 14);
        b->getImageHandler()->setColorScaleFont(QStringLiteral("Monospace"), 16);
        ViewSettingDialog* dialog = open(kinds().at(kindNamed(QStringLiteral("colour-scale font"))));
        QVERIFY(dialog);
        // A choice that is never previewed. The line recorded on Close must not name it.
        as<ColorScaleFontWidget>(dialog)->familyList()->setCurrentIndex(0);
        ScriptEditorWidget::startRecording(&console);
        press(dialog, "close");
        // Close records the font the windows are left with, and with two different fonts it is
        // that of the last member, b. a keeps Serif 14 all the same.
        QCOMPARE(console.lines, QStringList{QStringLiteral("colorscale font * \"Monospace\" 16")});
        QCOMPARE(a->getImageHandler()->getColorScaleFont(), QStringLiteral("Serif"));
        QCOMPARE(b->getImageHandler()->getColorScaleFontSize(), 16);
    }

    // A list without an entry keeps that part of each window's font, and nothing is recorded.
    void fontWithoutEntryKeepsThatPart()
    {
        a->getImageHandler()->setColorScaleFont(QStringLiteral("serif"), 13);
        b->getImageHandler()->setColorScaleFont(QStringLiteral("Monospace"), 16);
        auto* dialog = as<ColorScaleFontWidget>(open(kinds().at(kindNamed(QStringLiteral("colour-scale font")))));
        QVERIFY(dialog);
        // No list has an entry for a's font: "serif" differs in case from the family "Serif", and
        // 13 is not among the sizes offered.
        QCOMPARE(dialog->familyList()->currentIndex(), -1);
        QCOMPARE(dialog->sizeList()->currentIndex(), -1);
        // Fills the size and leaves the family without an entry. OK then gives a size 12 and keeps
        // its "serif", and b keeps Monospace.
        dialog->sizeList()->setCurrentText(QStringLiteral("12"));
        ScriptEditorWidget::startRecording(&console);
        press(dialog, "ok");
        QCOMPARE(a->getImageHandler()->getColorScaleFont(), QStringLiteral("serif"));
        QCOMPARE(a->getImageHandler()->getColorScaleFontSize(), 12);
        QCOMPARE(b->getImageHandler()->getColorScaleFont(), QStringLiteral("Monospace"));
        QVERIFY(console.lines.isEmpty());
    }
};

// The test class is declared in a source file, so the moc output is included below it, where the
// class is known.
QTEST_MAIN(TstViewSettingDialogs)
#include "tst_viewsettingdialogs.moc"
