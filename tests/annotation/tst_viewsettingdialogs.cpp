#include "colorscalesizewidget.h"
#include "fixtures.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "toolhooks.h"
#include "viewsettingdialog.h"
#include "windowhost.h"
#include "windowtesting.h"

#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Fixtures;

namespace {

// One dialog of the family as the table rows use it: values are told apart by a small
// number k, a window's setting is compared as text.
struct Kind
{
    QString name;
    int actionId;
    bool colourScale;     // takes fixTargets
    bool firstAtOpening;  // the first member is remembered when the dialog opens
    std::function<ViewSettingDialog*()> current;
    std::function<void(ViewSettingDialog*, int)> setField;
    std::function<QString(ViewSettingDialog*)> field;
    // A change as a script would make it, distinct for each k.
    std::function<void(ImageWidget*, int)> setWindow;
    std::function<QString(ImageWidget*)> state;
};

QList<Kind> kinds()
{
    QList<Kind> list;
    list.append(Kind{QStringLiteral("colour-scale size"), 36, true, true,
                     [] { return ColorScaleSizeWidget::instance; },
                     [](ViewSettingDialog* d, int k) { static_cast<ColorScaleSizeWidget*>(d)->sizeBox()->setValue(10 + k); },
                     [](ViewSettingDialog* d) { return static_cast<ColorScaleSizeWidget*>(d)->sizeBox()->text(); },
                     [](ImageWidget* w, int k) { w->getImageHandler()->setColorScaleRatio(40 + k); },
                     [](ImageWidget* w) { return QString::number(w->getImageHandler()->getColorScaleRatio()); }});
    return list;
}

} // namespace

class TstViewSettingDialogs : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    QString series;
    std::unique_ptr<TestMessageSink> sink;
    TestRecordingConsole console;
    // The current group: a and b grouped, c ungrouped.
    ImageWidget* a = nullptr;
    ImageWidget* b = nullptr;
    ImageWidget* c = nullptr;

    static void addKindRows(bool colourScaleOnly = false)
    {
        QTest::addColumn<int>("kind");
        const QList<Kind> all = kinds();
        for (int i = 0; i < all.size(); ++i) {
            if (!colourScaleOnly || all.at(i).colourScale)
                QTest::newRow(qPrintable(all.at(i).name)) << i;
        }
    }

    static Kind kindOf()
    {
        QFETCH(int, kind);
        return kinds().at(kind);
    }

    // Opens the dialog through its menu entry, as the dispatcher does.
    static ViewSettingDialog* open(const Kind& kind)
    {
        if (!ToolHooks::run(ToolHooks::action(kind.actionId)))
            return nullptr;
        return kind.current();
    }

    static void press(ViewSettingDialog* dialog, const char* button)
    {
        auto* widget = dialog->findChild<QPushButton*>(QLatin1String(button));
        QVERIFY(widget);
        QTest::mouseClick(widget, Qt::LeftButton);
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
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
        for (const Kind& kind : kinds()) {
            kind.setWindow(a, 1);
            kind.setWindow(b, 2);
            kind.setWindow(c, 3);
        }
        QCOMPARE(main->getGroupMembers(false, false, false), (QList<ImageWidget*>{a, b}));
    }

    void cleanup()
    {
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        WindowHost::forceList = false;
        for (const Kind& kind : kinds()) {
            if (ViewSettingDialog* dialog = kind.current())
                dialog->close();
        }
        QVERIFY(resetTestMainWindow(main));
    }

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
        QCOMPARE(kind.state(b), kind.state(a));

        QPointer<ViewSettingDialog> guard(dialog);
        press(dialog, "close");
        QVERIFY(!kind.current());
        QCOMPARE(kind.state(a), kind.firstAtOpening ? atOpening : aBeforePreview);
        QCOMPARE(kind.state(b), bBefore);
        QCOMPARE(kind.state(c), cBefore);
        QTRY_VERIFY(!guard);
    }

    void closeWithoutPreviewChangesNothing_data() { addKindRows(); }
    void closeWithoutPreviewChangesNothing()
    {
        const Kind kind = kindOf();
        const QString aBefore = kind.state(a), bBefore = kind.state(b);
        ViewSettingDialog* dialog = open(kind);
        QVERIFY(dialog);
        kind.setField(dialog, 7);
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
        QVERIFY(console.lines.isEmpty());
    }

    // c joins after the first Preview, b leaves.
    void joiningAndLeavingWindows_data() { addKindRows(); }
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
        QCOMPARE(kind.state(b), bBefore);
        const QString previewed = kind.state(a);
        ScriptEditorWidget::startRecording(&console);
        press(dialog, "ok");
        QCOMPARE(kind.state(a), previewed);
        QCOMPARE(kind.state(b), bBefore);
        QCOMPARE(console.lines.size(), 1);
        QCOMPARE(console.lines.first().section(QLatin1Char(' '), 2, 2), QString::number(a->getID()));
    }

    void colourBarMenuOnEmptyGroupFollowsTheGroup_data() { addKindRows(true); }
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
            if (all.at(i).colourScale)
                QTest::newRow(qPrintable(all.at(i).name + QStringLiteral(" fixed"))) << i << true;
        }
    }
    void closedTargetIsLeftAlone()
    {
        const Kind kind = kindOf();
        QFETCH(bool, fixed);
        WindowHost::forceList = fixed;
        ViewSettingDialog* dialog = open(kind);
        WindowHost::forceList = false;
        QVERIFY(dialog);
        kind.setField(dialog, 7);
        press(dialog, "preview");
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
        QCOMPARE(kind.state(d), dBefore);
        QVERIFY(kind.state(b) != bBefore);
    }

    void recordedLines_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("line");
        QTest::newRow("colour-scale size") << 0 << QStringLiteral("colorscale size * 40");
    }
    void recordedLines()
    {
        QFETCH(int, kind);
        QFETCH(QString, line);
        const Kind k = kinds().at(kind);
        ViewSettingDialog* dialog = open(k);
        QVERIFY(dialog);
        if (k.name == QLatin1String("colour-scale size"))
            static_cast<ColorScaleSizeWidget*>(dialog)->sizeBox()->setValue(40);
        ScriptEditorWidget::startRecording(&console);
        press(dialog, "ok");
        QCOMPARE(console.lines, QStringList{line});
        QVERIFY(scriptLineErrors(line).isEmpty());
        // The line replayed on fresh windows gives the same setting.
        const QString applied = k.state(a);
        ScriptEditorWidget::stopRecording(&console);
        k.setWindow(a, 6);
        k.setWindow(b, 6);
        QVERIFY(runScriptLine(line));
        QCOMPARE(k.state(a), applied);
        QCOMPARE(k.state(b), applied);
    }
};

QTEST_MAIN(TstViewSettingDialogs)
#include "tst_viewsettingdialogs.moc"
