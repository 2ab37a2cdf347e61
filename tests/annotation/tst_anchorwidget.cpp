/*
 * Exercises the anchor settings dialog through a real main window and checks three effects: the
 * values written to the anchor, the script lines recorded, and what is left after the dialog
 * closes. A test opens the prepared series, adds an anchor by script line and builds the dialog on
 * both. It then sets the dialog's child widgets by object name and calls the slots directly, so no
 * real button is clicked. Recording, the colour chooser and the draw mode are shared static state,
 * so cleanup() must put them back before the next test starts.
 */
#include "anchor.h"
#include "anchorwidget.h"
#include "fixtures.h"
#include "globals.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scripteditorwidget.h"
#include "scripttesting.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <memory>

namespace {

// A detached copy of the six anchor values under test. Because it holds values and no pointer, it
// can be compared after the anchor has been changed or restored.
struct AnchorValues
{
    QString text;
    int head;
    QRgb foreground;
    QRgb background;
    bool border;
    bool arrow;

    static AnchorValues of(const Anchor* a)
    {
        // The initialisers follow the order of the members. Border and arrow are both bool, so
        // swapping them would compile and go unnoticed here.
        return {a->text, a->head, a->foreground, a->background, a->showBorder, a->showArrow};
    }
    // Writes the fields directly, past dialog and script, so okRecordsLinesThatReplay() can put
    // the anchor back before it runs the recorded lines.
    void applyTo(Anchor* a) const
    {
        a->text = text;
        a->head = head;
        a->foreground = foreground;
        a->background = background;
        a->showBorder = border;
        a->showArrow = arrow;
    }
    // A value added to the struct must also be compared here, or the restore tests would pass
    // without looking at it.
    bool operator==(const AnchorValues& o) const
    {
        return text == o.text && head == o.head && foreground == o.foreground && background == o.background
               && border == o.border && arrow == o.arrow;
    }
};

// QCOMPARE finds this overload through the namespace of AnchorValues and prints both sides with it
// when they differ. Colours appear as eight hex digits with alpha first: qRgba(4, 5, 6, 191) reads
// bf040506.
char* toString(const AnchorValues& v)
{
    return QTest::toString(QStringLiteral("%1 head %2 fg %3 bg %4 border %5 arrow %6")
                               .arg(v.text)
                               .arg(v.head)
                               .arg(v.foreground, 8, 16, QLatin1Char('0'))
                               .arg(v.background, 8, 16, QLatin1Char('0'))
                               .arg(v.border)
                               .arg(v.arrow));
}

// Delivers the event synchronously to the widget itself, so its effect can be checked on the next
// line without running an event loop.
void sendMouse(QWidget* w, QEvent::Type type, QPoint pos)
{
    // Qt reports the buttons still held after the event, so a release of the left button carries
    // none.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// Collects visible dialogs only; a closed one that still waits for its deletion is left out. The
// result is a separate list, so cleanup() can close dialogs while walking it.
QList<AnchorWidget*> openDialogs()
{
    QList<AnchorWidget*> result;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* dialog = qobject_cast<AnchorWidget*>(w); dialog && dialog->isVisible())
            result.append(dialog);
    }
    return result;
}

// Deferred deletions normally wait for the event loop. Sending them by hand, with null standing
// for every receiver, lets a test see its QPointers turn null at once.
void deleteClosed()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Both the type and the object name must match, otherwise the result is null. Renaming a widget in
// the dialog therefore means changing the name here as well.
template<typename T> T* field(AnchorWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QLatin1String(name));
}

} // namespace

// The settings dialog of one anchor, on windows of a real main window.
class TstAnchorWidget : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    QTemporaryDir dir;
    QString path;
    std::unique_ptr<TestMessageSink> sink;
    // Handed to the recorder by address, so it has to outlive the recording. It is a member shared
    // by the tests, which is why cleanup() detaches and empties it.
    TestRecordingConsole console;

    ImageWidget* open() { return openAndDrain(main, path); }

    // Adds the anchor by script command and takes the last list entry as the new one, which holds
    // as long as new anchors are appended. A line that fails to run gives null.
    static Anchor* addAnchor(ImageWidget* w, int x = 40, int y = 30)
    {
        if (!runScriptLine(QStringLiteral("anchor add %1 %2 %3").arg(w->getID()).arg(x).arg(y)))
            return nullptr;
        return w->getAnchors()->last();
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The environment is set up before the main window starts. If a check in this function
        // fails, Qt Test skips the test functions.
        initTestEnvironment();
        QVERIFY(dir.isValid());
        path = Fixtures::writeSeriesF(dir.path());
        QVERIFY(!path.isEmpty());
        main = startTestMainWindow(sink);
        QVERIFY(main);
    }

    void cleanupTestCase() { QVERIFY(stopTestMainWindow(main, sink)); }

    // Runs after every data row, also after a failed one, so it must cope with whatever an early
    // return left open. Dialogs are closed and deleted before the main window is reset, while
    // their windows still exist.
    void cleanup()
    {
        // Stops first, so that closing the dialogs and resetting the window add nothing to the
        // console.
        ScriptEditorWidget::stopRecording(&console);
        console.lines.clear();
        // One test installs a lambda that refers to a local list. Left in place, it would point at
        // a dead variable.
        AnchorWidget::colorChooser = nullptr;
        for (AnchorWidget* dialog : openDialogs())
            dialog->close();
        deleteClosed();
        QVERIFY(resetTestMainWindow(main));
        Globals::setDrawMode(Globals::ZoomAndMove);
    }

    // Sends only presses and releases, never a double-click event, so the window has to recognise
    // the second click by itself.
    void doubleClickOpensTheDialog()
    {
        Globals::setDrawMode(Globals::PlaceAnchors);
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        // The anchor's image position plus the offset of the image inside the widget, counting one
        // image pixel as one widget pixel.
        const QPoint head = QPoint(40, 30) + QPoint(w->getImageX(), w->getImageY());
        // The first click lands three pixels right of the head and two above it, and must still
        // count towards the pair. Alone it opens nothing.
        sendMouse(w, QEvent::MouseButtonPress, head + QPoint(3, -2));
        sendMouse(w, QEvent::MouseButtonRelease, head + QPoint(3, -2));
        QVERIFY(openDialogs().isEmpty());
        sendMouse(w, QEvent::MouseButtonPress, head);
        sendMouse(w, QEvent::MouseButtonRelease, head);
        const QList<AnchorWidget*> dialogs = openDialogs();
        QCOMPARE(dialogs.size(), 1);
        QCOMPARE(dialogs.first()->windowTitle(), QStringLiteral("Anchor (ID: %1) settings").arg(anchor->id));
        // In PlaceAnchors mode a click could also set a new anchor; clicks on an existing head
        // must not.
        QCOMPARE(w->getAnchors()->size(), 1);
    }

    void opacity_data()
    {
        QTest::addColumn<int>("alpha");
        // The value put into the box, or -1 to leave the box as the dialog filled it.
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("shown");
        QTest::addColumn<int>("alphaAfterOk");
        // 192 of 255 is 75.29 %, shown as 75. Written back, 75 % of 255 is 191.25, so pressing Ok
        // without any edit still moves alpha from 192 to 191.
        QTest::newRow("default background") << 192 << -1 << 75 << 191;
        QTest::newRow("opaque") << 255 << -1 << 100 << 255;
        // Half of 255 is 127.5, and the expected result is the lower neighbour.
        QTest::newRow("half") << 255 << 50 << 100 << 127;
        // One percent of 255 is 2.55, which rounds up to 3; plain truncation would give 2.
        QTest::newRow("one percent") << 0 << 1 << 0 << 3;
    }

    void opacity()
    {
        QFETCH(int, alpha);
        QFETCH(int, typed);
        QFETCH(int, shown);
        QFETCH(int, alphaAfterOk);
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        // The two colours differ in their channels but share alpha, so a dialog that mixed them up
        // would fail the comparison below.
        anchor->foreground = qRgba(1, 2, 3, alpha);
        anchor->background = qRgba(4, 5, 6, alpha);
        auto* dialog = new AnchorWidget(w, anchor);
        for (const char* name : {"foregroundOpacity", "backgroundOpacity"}) {
            QSpinBox* box = field<QSpinBox>(dialog, name);
            QVERIFY(box);
            QCOMPARE(box->value(), shown);
            if (typed >= 0)
                box->setValue(typed);
        }
        dialog->okPressed();
        QCOMPARE(anchor->foreground, qRgba(1, 2, 3, alphaAfterOk));
        QCOMPARE(anchor->background, qRgba(4, 5, 6, alphaAfterOk));
    }

    // Preview writes to the anchor itself, so closing without Ok has to restore all six values,
    // not just those edited here.
    void previewThenCloseRestores()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        const AnchorValues before = AnchorValues::of(anchor);
        auto* dialog = new AnchorWidget(w, anchor);
        // The hook answers in place of a colour dialog, which would otherwise wait for a user.
        AnchorWidget::colorChooser = [](const QColor&) { return QColor(Qt::red); };
        dialog->color1Clicked();
        field<QTextEdit>(dialog, "text")->setPlainText("Changed");
        field<QComboBox>(dialog, "head")->setCurrentIndex(2);
        field<QCheckBox>(dialog, "border")->setChecked(false);
        dialog->previewPressed();
        QCOMPARE(anchor->text, QStringLiteral("Changed"));
        // The combo index is used as the head value, so the order of the entries has to follow the
        // enum.
        QCOMPARE(anchor->head, int(Anchor::Plain));
        // The mask drops alpha, because opacity comes from its own box and not from the chosen
        // colour.
        QCOMPARE(anchor->foreground & 0xffffffu, 0xff0000u);
        QVERIFY(!anchor->showBorder);
        dialog->close();
        QCOMPARE(AnchorValues::of(anchor), before);
    }

    void colourChooserStartsAtTheChosenColour()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        anchor->background = qRgba(0x10, 0x20, 0x30, 40);
        auto* dialog = new AnchorWidget(w, anchor);
        QList<QColor> starts;
        AnchorWidget::colorChooser = [&starts](const QColor& start) {
            starts.append(start);
            // The first call picks a green. Later calls return an invalid colour, which is how a
            // cancelled choice looks.
            return starts.size() == 1 ? QColor(0, 0x80, 0) : QColor();
        };
        dialog->color2Clicked();
        // A cancelled choice keeps the colour chosen before.
        dialog->color2Clicked();
        QCOMPARE(starts.size(), 2);
        // The chooser receives the opaque colour: the anchor's alpha of 40 is not passed on, and
        // QColor's comparison would notice it.
        QCOMPARE(starts[0], QColor(0x10, 0x20, 0x30));
        QCOMPARE(starts[1], QColor(0, 0x80, 0));
        QCOMPARE(field<QPushButton>(dialog, "backgroundColor")->styleSheet(),
                 QStringLiteral("background-color: #008000;"));
        // The anchor changes only when the values are applied.
        QCOMPARE(anchor->background, qRgba(0x10, 0x20, 0x30, 40));
        dialog->okPressed();
        // 40 shows as 16 %, which is 41.
        QCOMPARE(anchor->background, qRgba(0, 0x80, 0, 41));
    }

    // Takes the state after Ok, puts the old state back and replays the recorded lines. Equal
    // snapshots at the end show that the lines alone carry every value.
    void okRecordsLinesThatReplay()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        const int id = anchor->id;
        // Starts only after the anchor was added, so the indexes below count the lines of Ok
        // alone.
        ScriptEditorWidget::startRecording(&console);
        const AnchorValues before = AnchorValues::of(anchor);
        auto* dialog = new AnchorWidget(w, anchor);
        AnchorWidget::colorChooser = [](const QColor&) { return QColor(0xff, 0, 0x10); };
        dialog->color1Clicked();
        field<QTextEdit>(dialog, "text")->setPlainText("Grain boundary");
        field<QCheckBox>(dialog, "border")->setChecked(false);
        field<QSpinBox>(dialog, "backgroundOpacity")->setValue(40);
        dialog->okPressed();
        const AnchorValues after = AnchorValues::of(anchor);
        const QStringList lines = console.lines;
        // One line for each of the six values, including head and arrow, which were not edited.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0], QStringLiteral("anchor text %1 \"Grain boundary\"").arg(id));
        QCOMPARE(lines[1], QStringLiteral("anchor head %1 arrow").arg(id));
        // The colour is written without alpha; the opacity follows as a percentage.
        QCOMPARE(lines[2], QStringLiteral("anchor foreground %1 0xff0010 100").arg(id));
        // The background colour was not set by this test, so only the start of the line and the
        // opacity at its end are checked.
        QCOMPARE(lines[3].left(QStringLiteral("anchor background %1 0x").arg(id).size()),
                 QStringLiteral("anchor background %1 0x").arg(id));
        QVERIFY(lines[3].endsWith(QLatin1String(" 40")));
        QCOMPARE(lines[4], QStringLiteral("anchor arrow %1 true").arg(id));
        QCOMPARE(lines[5], QStringLiteral("anchor border %1 false").arg(id));
        before.applyTo(anchor);
        for (const QString& line : lines) {
            QCOMPARE(scriptLineErrors(line), QList<int>());
            QVERIFY2(runScriptLine(line), qPrintable(line));
        }
        QCOMPARE(AnchorValues::of(anchor), after);
    }

    void headWordsRecorded_data()
    {
        QTest::addColumn<int>("head");
        QTest::addColumn<QString>("word");
        QTest::newRow("point") << 1 << "point";
        // The third word, arrow, is covered by okRecordsLinesThatReplay().
        QTest::newRow("plain") << 2 << "plain";
    }

    void headWordsRecorded()
    {
        QFETCH(int, head);
        QFETCH(QString, word);
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        ScriptEditorWidget::startRecording(&console);
        auto* dialog = new AnchorWidget(w, anchor);
        field<QComboBox>(dialog, "head")->setCurrentIndex(head);
        dialog->okPressed();
        QVERIFY(console.lines.contains(QStringLiteral("anchor head %1 %2").arg(anchor->id).arg(word)));
        QCOMPARE(anchor->head, head);
    }

    void recordedText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        // Text with a line break or a double quote is recorded behind a #, as a comment instead of
        // a command. The break becomes a space, so the record stays on one line.
        QTest::newRow("two lines") << "first\nsecond" << "#anchor text %1 \"first second\"";
        QTest::newRow("double quote") << "say \"hi\"" << "#anchor text %1 \"say \"hi\"\"";
        QTest::newRow("empty") << "" << "anchor text %1 \"\"";
        QTest::newRow("one word") << "Grain" << "anchor text %1 \"Grain\"";
    }

    void recordedText()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        ScriptEditorWidget::startRecording(&console);
        auto* dialog = new AnchorWidget(w, anchor);
        field<QTextEdit>(dialog, "text")->setPlainText(text);
        dialog->okPressed();
        // Applied as typed, line breaks included.
        QCOMPARE(anchor->text, text);
        QCOMPARE(console.lines.size(), 6);
        QCOMPARE(console.lines.first(), line.arg(anchor->id));
        // Only lines that are real commands are replayed. The text is changed first, so that the
        // replay has something to restore.
        if (!line.startsWith(QLatin1Char('#'))) {
            anchor->text = QStringLiteral("other");
            QVERIFY(runScriptLine(console.lines.first()));
            QCOMPARE(anchor->text, text);
        }
    }

    void withoutConsoleOkAppliesAndRecordsNothing()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        auto* dialog = new AnchorWidget(w, anchor);
        field<QCheckBox>(dialog, "arrow")->setChecked(false);
        dialog->okPressed();
        QVERIFY(!anchor->showArrow);
        // The console was never registered in this test, so Ok has to work with no recorder
        // attached.
        QVERIFY(console.lines.isEmpty());
    }

    // Each dialog restores the values it found when it was built. The second is built after the
    // first preview, so closing it brings back "one", and closing the first then brings back the
    // opening state.
    void twoDialogsRestoreTheirOwnValues()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        const AnchorValues opening = AnchorValues::of(anchor);
        auto* first = new AnchorWidget(w, anchor);
        field<QTextEdit>(first, "text")->setPlainText("one");
        first->previewPressed();
        const AnchorValues previewed = AnchorValues::of(anchor);
        auto* second = new AnchorWidget(w, anchor);
        field<QTextEdit>(second, "text")->setPlainText("two");
        field<QSpinBox>(second, "foregroundOpacity")->setValue(10);
        second->previewPressed();
        QCOMPARE(anchor->text, QStringLiteral("two"));
        second->close();
        QCOMPARE(AnchorValues::of(anchor), previewed);
        first->close();
        QCOMPARE(AnchorValues::of(anchor), opening);
    }

    void removeTakesTheAnchorOutAndClosesTheOtherDialog()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* keep = addAnchor(w, 10, 10);
        Anchor* anchor = addAnchor(w);
        QVERIFY(keep && anchor);
        // Kept aside because the anchor must not be read once it has been removed.
        const int id = anchor->id;
        const AnchorValues kept = AnchorValues::of(keep);
        ScriptEditorWidget::startRecording(&console);
        QPointer<AnchorWidget> first = new AnchorWidget(w, anchor);
        QPointer<AnchorWidget> second = new AnchorWidget(w, anchor);
        field<QTextEdit>(second, "text")->setPlainText("never written");
        // Puts a preview of the second dialog on the anchor. Neither this nor its undoing may show
        // up among the recorded lines.
        second->previewPressed();
        first->rmPressed();
        QCOMPARE(w->getAnchors()->size(), 1);
        QCOMPARE(w->getAnchors()->first(), keep);
        QCOMPARE(AnchorValues::of(keep), kept);
        QCOMPARE(console.lines, QStringList(QStringLiteral("anchor remove %1").arg(id)));
        // Both dialogs are hidden but not yet deleted, so the calls below still reach live
        // objects.
        QVERIFY(first && !first->isVisible());
        QVERIFY(second && !second->isVisible());
        // The closed dialogs touch nothing any more, whatever is pressed.
        second->previewPressed();
        second->okPressed();
        second->rmPressed();
        QCOMPARE(console.lines.size(), 1);
        deleteClosed();
        QVERIFY(!first && !second);
    }

    // The script line takes the anchor away under an open dialog. Neither that line nor the closed
    // dialog may add to the recording, so the console stays empty.
    void anchorRemovedByScriptClosesTheDialog()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        ScriptEditorWidget::startRecording(&console);
        QPointer<AnchorWidget> dialog = new AnchorWidget(w, anchor);
        QVERIFY(runScriptLine(QStringLiteral("anchor remove %1").arg(anchor->id)));
        QVERIFY(w->getAnchors()->isEmpty());
        QVERIFY(dialog && !dialog->isVisible());
        dialog->previewPressed();
        dialog->okPressed();
        dialog->close();
        QVERIFY(console.lines.isEmpty());
        deleteClosed();
        QVERIFY(!dialog);
    }

    void closedWindowIsLeftAlone()
    {
        ImageWidget* w = open();
        QVERIFY(w);
        Anchor* anchor = addAnchor(w);
        QVERIFY(anchor);
        ScriptEditorWidget::startRecording(&console);
        QPointer<AnchorWidget> dialog = new AnchorWidget(w, anchor);
        // From here on the window and its anchor are gone for the test; only the QPointer may
        // still be used.
        main->removeImageWidget(w);
        QVERIFY(drainLoaders());
        // The dialog may already be deleted at this point or merely hidden, and both are accepted.
        QVERIFY(!dialog || !dialog->isVisible());
        if (dialog) {
            dialog->previewPressed();
            dialog->rmPressed();
            dialog->okPressed();
        }
        deleteClosed();
        QVERIFY(!dialog);
        // Closing the window may itself record "group clear"; anything else would come from the
        // dialog.
        QVERIFY(console.lines.isEmpty() || console.lines == QStringList(QStringLiteral("group clear")));
    }
};

// Starts a QApplication, which widgets need. The include that follows has to stay, because a
// Q_OBJECT class defined in a source file needs its moc output compiled in the same file.
QTEST_MAIN(TstAnchorWidget)
#include "tst_anchorwidget.moc"
