/*
 * Drives the settings dialog through its own widgets and checks which process-wide settings change
 * on Ok and on Close. One main window serves the whole run, together with a sink that collects
 * message boxes. The colour and folder choosers are replaced by lambdas that record how they were
 * called and hand out queued answers, so no native dialog blocks a test. Before each test the
 * defaults are restored and the recordings emptied; after it the dialog is closed and its deferred
 * deletion carried out, so the next one starts without an instance.
 */
#include "animation.h"
#include "cache.h"
#include "customqdoublespinbox.h"
#include "iconlineedit.h"
#include "imagehandler.h"
#include "lineeditbutton.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "settingswidget.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <limits>
#include <memory>

namespace {

// The two warnings differ on purpose: this one belongs to the folder chooser, the next one to
// pressing Ok, and the tests tell them apart by their text.
const QString folderWarning = QStringLiteral(
    "You are not permitted to create files in the chosen directory.\nPlease choose another directory.");
const QString okFolderWarning = QStringLiteral("You are not permitted to create files in the chosen temporary "
                                               "uncompression directory.\nPlease choose another directory.");

// Every static the dialog edits, so that a test can see what changed and what did not.
struct Statics
{
    // The initialisers read the live values, so constructing a Statics takes a snapshot at that
    // moment. A new setting needs both a field here and a term in operator==, otherwise a change
    // to it goes unnoticed.
    int bg = ImageHandler::normalBgColor;
    int fg = ImageHandler::normalFgColor;
    QString family = ImageHandler::fontFamily;
    QString size = ImageHandler::fontSize;
    bool alwaysYes = KVMessagebox::questionAlwaysYes;
    int hotkey = MainWindow::hotkeyTimeout;
    int animation = Animation::animationTime;
    double barrier = Cache::cacheBarrier();
    qint64 uncompress = Cache::uncompress();
    qint64 available = Cache::available();
    QString tempDir = Cache::tempDir();

    bool operator==(const Statics& o) const
    {
        return bg == o.bg && fg == o.fg && family == o.family && size == o.size && alwaysYes == o.alwaysYes
            && hotkey == o.hotkey && animation == o.animation && barrier == o.barrier
            && uncompress == o.uncompress && available == o.available && tempDir == o.tempDir;
    }
};

} // namespace

class TstSettingsWidget : public QObject
{
    Q_OBJECT

private:
    MainWindow* main = nullptr;
    // Serves as a folder that can be written to, as a PATH without any programs, and as the parent
    // of the paths that Ok must refuse.
    QTemporaryDir dir;
    std::unique_ptr<TestMessageSink> sink;
    QList<QColor> colorStarts;
    // The first custom colour of QColorDialog at the moment the chooser is called, one entry per
    // call.
    QList<QRgb> customColors;
    // Taken from the front, one per call. An invalid colour, or an empty list, stands for a
    // cancelled dialog.
    QList<QColor> colorAnswers;
    QStringList folderStarts;
    QStringList folderAnswers;

    // Matches the whole text exactly, so a label with a mnemonic such as "&Ok" would not be found.
    static QPushButton* button(QWidget* dialog, const QString& text)
    {
        for (QPushButton* b : dialog->findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // Deferred deletions of closed windows.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // Flushes the deferred deletion after the click. If Ok was accepted, the dialog pointer must
    // not be used afterwards; if the folder was refused, the dialog is still alive and may be
    // examined.
    static void pressOk(SettingsWidget* dialog)
    {
        button(dialog, "Ok")->click();
        settle();
    }

    // Any name not listed ends at the animation field, so a misspelt name would silently test that
    // one. The names must match those in statics().
    static CustomQDoubleSpinBox* field(SettingsWidget* dialog, const QString& name)
    {
        if (name == "available")
            return dialog->getAvailableField();
        if (name == "barrier")
            return dialog->getBarrierField();
        if (name == "uncompress")
            return dialog->getUncompressField();
        if (name == "hotkey")
            return dialog->getHotkeyField();
        return dialog->getAnimationField();
    }

    // Gives the stored value in its own unit, not the one shown in the field: bytes for the two
    // cache sizes, a fraction for the barrier, milliseconds for the two times. All become double
    // so that one data column can hold every expectation.
    static double statics(const QString& name)
    {
        if (name == "available")
            return double(Cache::available());
        if (name == "barrier")
            return Cache::cacheBarrier();
        if (name == "uncompress")
            return double(Cache::uncompress());
        if (name == "hotkey")
            return MainWindow::hotkeyTimeout;
        return Animation::animationTime;
    }

private Q_SLOTS:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        main = startTestMainWindow(sink);
        QVERIFY(main);
        // The lambda keeps a pointer to this test object, so cleanupTestCase has to remove it
        // again.
        SettingsWidget::colorChooser = [this](const QColor& start) {
            colorStarts.append(start);
            // Read while the chooser is being called, which shows that the dialog has filled the
            // custom colour before asking, not after.
            customColors.append(QColorDialog::customColor(0).rgb());
            return colorAnswers.isEmpty() ? QColor() : colorAnswers.takeFirst();
        };
        SettingsWidget::folderChooser = [this](const QString& caption, const QString& start) {
            // A call with another caption is answered as cancelled and is not recorded, so a
            // changed caption shows up as a missing entry in folderStarts.
            if (caption != "Choose folder for temporary uncompression.")
                return QString();
            folderStarts.append(start);
            return folderAnswers.isEmpty() ? QString() : folderAnswers.takeFirst();
        };
    }

    void init()
    {
        // The settings are static and outlive each dialog, so without this a test would see the
        // values its predecessor applied. The messages are cleared afterwards, so the sink is
        // empty when the test starts.
        main->defaultSettings();
        sink->messages.clear();
        colorStarts.clear();
        customColors.clear();
        colorAnswers.clear();
        folderStarts.clear();
        folderAnswers.clear();
    }

    void cleanup()
    {
        // Some tests leave the dialog open, as does any check that fails halfway. Closing alone is
        // not enough: the instance is checked only after the deferred deletion has run.
        if (SettingsWidget::instance)
            SettingsWidget::instance->close();
        settle();
        QVERIFY(!SettingsWidget::instance);
    }

    void cleanupTestCase()
    {
        SettingsWidget::colorChooser = nullptr;
        SettingsWidget::folderChooser = nullptr;
        // The window is destroyed while the sink still exists; the sink goes last.
        delete main;
        sink.reset();
    }

    void showsTheStatics_data()
    {
        QTest::addColumn<bool>("changed"); // statics other than the defaults
        // The texts as the fields show them: megabytes, percent, megabytes, seconds, seconds. The
        // order must match the names list in showsTheStatics().
        QTest::addColumn<QStringList>("numbers"); // available, barrier, uncompress, hotkey, animation
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("size");
        QTest::addColumn<QString>("bgSheet");
        QTest::addColumn<QString>("fgSheet");
        QTest::addColumn<bool>("alwaysYes");

        QTest::newRow("defaults") << false << QStringList{"512", "12.5", "128", "2", "0.5"} << "Sans Serif" << "12"
                                  << "background-color: #d4d4d4;" << "background-color: #000000;" << false;
        QTest::newRow("changed") << true << QStringList{"1024.5", "50", "64", "0.25", "1.5"} << "Serif" << "14"
                                 << "background-color: #012345;" << "background-color: #fedcba;" << true;
    }

    void showsTheStatics()
    {
        QFETCH(bool, changed);
        QFETCH(QStringList, numbers);
        QFETCH(QString, family);
        QFETCH(QString, size);
        QFETCH(QString, bgSheet);
        QFETCH(QString, fgSheet);
        QFETCH(bool, alwaysYes);

        if (changed) {
            // The stored units differ from the shown ones. 1074266112 / 1048576 gives "1024.5",
            // the fraction 0.5 is shown as "50" percent, 67108864 bytes as "64", and 250 and 1500
            // milliseconds as "0.25" and "1.5" seconds.
            Cache::setAvailable(1074266112); // 1024.5 MB
            Cache::setCacheBarrier(0.5);
            Cache::setUncompress(67108864);
            MainWindow::hotkeyTimeout = 250;
            Animation::animationTime = 1500;
            ImageHandler::fontFamily = "Serif";
            ImageHandler::fontSize = "14";
            ImageHandler::normalBgColor = 0x012345;
            ImageHandler::normalFgColor = 0xFEDCBA;
            KVMessagebox::questionAlwaysYes = true;
            Cache::setTempDir(dir.path());
        }
        SettingsWidget* dialog = SettingsWidget::getInstance();
        QCOMPARE(SettingsWidget::instance, dialog);
        QVERIFY(dialog->isVisible());
        QVERIFY(!dialog->isModal());
        QCOMPARE(dialog->windowModality(), Qt::NonModal);
        QVERIFY(dialog->windowTitle().isEmpty());

        const QStringList names{"available", "barrier", "uncompress", "hotkey", "animation"};
        for (int i = 0; i < names.size(); ++i)
            QCOMPARE(field(dialog, names[i])->text(), numbers[i]);
        QCOMPARE(dialog->getAvailableField()->getMaximum(), 3.4028234663852886e38);
        QCOMPARE(dialog->getUncompressField()->getMaximum(), 3.4028234663852886e38);
        QCOMPARE(dialog->getBarrierField()->getMaximum(), 100.0);
        // Holds for both rows: the box starts unticked even when the stored threshold is 64 MB.
        // The field still shows the number but cannot be edited until the box is ticked.
        QVERIFY(!dialog->getUncompressBox()->isChecked());
        QVERIFY(!dialog->getUncompressField()->isEnabled());
        // Compared with the live value because the folder differs between the rows; only the
        // changed row sets it to the test's own directory.
        QCOMPARE(dialog->getTempDirField()->text(), Cache::tempDir());
        QVERIFY(dialog->getTempDirField()->getRightButton());
        QCOMPARE(dialog->getFontBox()->currentText(), family);
        QCOMPARE(dialog->getSizeBox()->currentText(), size);
        QCOMPARE(dialog->getSizeBox()->count(), QFontDatabase::standardSizes().size());
        QCOMPARE(dialog->getBgButton()->styleSheet(), bgSheet);
        QCOMPARE(dialog->getFgButton()->styleSheet(), fgSheet);
        QCOMPARE(dialog->getBgButton()->width(), 24);
        QCOMPARE(dialog->getConfirmationBox()->isChecked(), alwaysYes);

        // This machine has awk and /proc/meminfo.
        const QRegularExpressionMatch memory =
            QRegularExpression("^of (\\d+) \\(MB\\)$").match(dialog->getMemoryLabel()->text());
        // Prints the actual label on failure, since the number depends on the machine and only its
        // form and sign can be checked.
        QVERIFY2(memory.hasMatch(), qPrintable(dialog->getMemoryLabel()->text()));
        QVERIFY(memory.captured(1).toLongLong() > 0);
    }

    void withoutAwkTheMemoryIsZero()
    {
        const QByteArray path = qgetenv("PATH");
        // With PATH pointing at a directory that holds no awk, the lookup fails while the dialog
        // is being built. PATH is put back before the first check, because a failing check returns
        // at once and would leave the later tests without it.
        qputenv("PATH", QFile::encodeName(dir.path()));
        SettingsWidget* dialog = SettingsWidget::getInstance();
        qputenv("PATH", path);
        QCOMPARE(dialog->getMemoryLabel()->text(), QString("of 0 (MB)"));
        // The rest of the dialog works.
        pressOk(dialog);
        QVERIFY(!SettingsWidget::instance);
    }

    void tickingEnablesTheThreshold()
    {
        SettingsWidget* dialog = SettingsWidget::getInstance();
        // A new dialog starts unticked, so the first click enables the field and the second
        // disables it again.
        dialog->getUncompressBox()->click();
        QVERIFY(dialog->getUncompressField()->isEnabled());
        dialog->getUncompressBox()->click();
        QVERIFY(!dialog->getUncompressField()->isEnabled());
    }

    void okWithoutChanges()
    {
        const Statics before;
        // Ok announces the font once even when nothing was edited; the spy has to exist before the
        // click to count it.
        QSignalSpy fontChanged(main, &MainWindow::fontChangedSignal);
        pressOk(SettingsWidget::getInstance());
        QVERIFY(!SettingsWidget::instance);
        QCOMPARE(fontChanged.size(), 1);
        // With the box unticked, Ok ignores the "128" in the field and stores 25600 MB: 25600 *
        // 1048576 = 26843545600 bytes. It is the one setting that an untouched dialog changes, so
        // it is the one field replaced in the expected snapshot.
        QCOMPARE(Cache::uncompress(), Q_INT64_C(26843545600));
        Statics expected = before;
        expected.uncompress = Q_INT64_C(26843545600);
        QVERIFY(Statics() == expected);
        QVERIFY(sink->messages.isEmpty());
    }

    void okAppliesNumbers_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        // In the stored unit that statics() returns, while the text column holds what a user types
        // into the field.
        QTest::addColumn<double>("expected");

        QTest::newRow("hot-key quarter second") << "hotkey" << "0.25" << 250.0;
        QTest::newRow("hot-key zero kept until restart") << "hotkey" << "0" << 0.0;
        // 0.0019 seconds are 1.9 milliseconds, and the fraction is cut off, not rounded up to 2.
        QTest::newRow("hot-key truncated") << "hotkey" << "0.0019" << 1.0;
        // 1e12 seconds are 1e15 milliseconds, more than an int can hold, so the result stops at
        // the largest int instead of wrapping.
        QTest::newRow("hot-key beyond int") << "hotkey" << "1e12" << double(std::numeric_limits<int>::max());
        QTest::newRow("animation") << "animation" << "1.5" << 1500.0;
        // A negative time is stored as typed, unlike a negative cache limit, which becomes 0.
        QTest::newRow("animation negative") << "animation" << "-0.5" << -500.0;
        QTest::newRow("share") << "barrier" << "50" << 0.5;
        // The field reports a maximum of 100, yet typed text beyond it is not held back: 150
        // percent is stored as 1.5.
        QTest::newRow("share out of range") << "barrier" << "150" << 1.5;
        QTest::newRow("cache limit") << "available" << "1024" << 1073741824.0;
        QTest::newRow("cache limit fraction") << "available" << "0.5" << 524288.0;
        // Text that is not entirely a number is not read up to the bad character: "12x" does not
        // give 12 MB but 512 MB, 512 * 1048576 = 536870912 bytes. The empty text ends at the same
        // value.
        QTest::newRow("cache limit bad number") << "available" << "12x" << 536870912.0;
        QTest::newRow("cache limit empty") << "available" << "" << 536870912.0;
        QTest::newRow("cache limit negative") << "available" << "-5" << 0.0;
        // Far more bytes than a qint64 can hold, so the limit stops at its largest value. Both
        // sides are converted to double and round alike, so the comparison still works.
        QTest::newRow("cache limit largest") << "available" << "3.4e38"
                                             << double(std::numeric_limits<qint64>::max());
        QTest::newRow("threshold ticked") << "uncompress" << "64" << 67108864.0;
        // The space inside makes the text invalid, so neither 6 nor 64 is stored but 128 MB,
        // 134217728 bytes.
        QTest::newRow("threshold bad number") << "uncompress" << "6 4" << 134217728.0;
    }

    void okAppliesNumbers()
    {
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(double, expected);

        SettingsWidget* dialog = SettingsWidget::getInstance();
        // Without the tick Ok would store the fixed 25600 MB and the typed text would not count.
        if (name == "uncompress")
            dialog->getUncompressBox()->setChecked(true);
        field(dialog, name)->setText(text);
        pressOk(dialog);
        QVERIFY(!SettingsWidget::instance);
        QCOMPARE(statics(name), expected);
        QVERIFY(sink->messages.isEmpty());
    }

    void okAppliesFontAndConfirmations()
    {
        SettingsWidget* dialog = SettingsWidget::getInstance();
        QSignalSpy fontChanged(main, &MainWindow::fontChangedSignal);
        dialog->getFontBox()->setCurrentText("Serif");
        dialog->getSizeBox()->setCurrentText("14");
        dialog->getConfirmationBox()->setChecked(true);
        pressOk(dialog);
        QCOMPARE(ImageHandler::fontFamily, QString("Serif"));
        QCOMPARE(ImageHandler::fontSize, QString("14"));
        QVERIFY(KVMessagebox::questionAlwaysYes);
        // Family and size change together but are announced with a single signal.
        QCOMPARE(fontChanged.size(), 1);
        // The expected family is looked up through the style hint, because the font that stands
        // behind "Serif" depends on the fonts installed on the machine.
        QFont serif;
        serif.setStyleHint(QFont::Serif, QFont::PreferDefault);
        QCOMPARE(QApplication::font().family(), serif.defaultFamily());
        QCOMPARE(QApplication::font().pointSize(), 14);
        QCOMPARE(main->font().pointSize(), 14);
        // The flag is static and outlives the dialog, so it is switched off again here.
        KVMessagebox::questionAlwaysYes = false;
    }

    void unknownFamilyBecomesMonospace()
    {
        // This name is not among the entries of the font box, so nothing is selected. Ok then
        // stores an empty family, and the application font falls back to the default monospace
        // family.
        ImageHandler::fontFamily = "Courier New";
        SettingsWidget* dialog = SettingsWidget::getInstance();
        QCOMPARE(dialog->getFontBox()->currentIndex(), -1);
        pressOk(dialog);
        QCOMPARE(ImageHandler::fontFamily, QString());
        QFont mono;
        mono.setStyleHint(QFont::Monospace, QFont::PreferDefault);
        QCOMPARE(QApplication::font().family(), mono.defaultFamily());
    }

    void colourButtons()
    {
        SettingsWidget* dialog = SettingsWidget::getInstance();
        // Separates three colours that are otherwise equal: the applied one is now 0x101010, the
        // custom colour is still 0xD4D4D4, and the pending one appears with the first choice.
        ImageHandler::normalBgColor = 0x101010; // applied elsewhere after the dialog opened
        // The alpha of 128 must be dropped, leaving 0x123456 as the pending colour. The second,
        // invalid colour plays the cancelled dialog for the second click.
        colorAnswers = {QColor(0x12, 0x34, 0x56, 128), QColor()};
        dialog->getBgButton()->click();
        QCOMPARE(dialog->getPendingBg(), 0x123456);
        QCOMPARE(dialog->getBgButton()->styleSheet(), QString("background-color: #123456;"));
        // Cancelled: the pending colour stays; the dialog starts at the applied colour, not the pending one.
        dialog->getBgButton()->click();
        QCOMPARE(dialog->getPendingBg(), 0x123456);
        QCOMPARE(colorStarts, (QList<QColor>{QColor(0x101010), QColor(0x101010)}));
        QCOMPARE(customColors.first(), QColor(0xD4D4D4).rgb());

        colorAnswers = {QColor(0xAB, 0xCD, 0xEF)};
        dialog->getFgButton()->click();
        QCOMPARE(customColors.last(), QColor(Qt::black).rgb());
        QCOMPARE(colorStarts.last(), QColor(Qt::black));
        QCOMPARE(dialog->getFgButton()->styleSheet(), QString("background-color: #abcdef;"));

        pressOk(dialog);
        // The pending colour wins over the 0x101010 that was applied while the dialog was open.
        QCOMPARE(ImageHandler::normalBgColor, 0x123456);
        QCOMPARE(ImageHandler::normalFgColor, 0xABCDEF);
    }

    void closeAppliesNothing()
    {
        const Statics before;
        SettingsWidget* dialog = SettingsWidget::getInstance();
        // One answer for each of the two clicks below, so both buttons hold a pending colour that
        // Close has to discard.
        colorAnswers = {QColor(Qt::red), QColor(Qt::green)};
        dialog->getBgButton()->click();
        dialog->getFgButton()->click();
        dialog->getFontBox()->setCurrentText("Monospace");
        dialog->getSizeBox()->setCurrentText("20");
        dialog->getConfirmationBox()->setChecked(true);
        dialog->getUncompressBox()->setChecked(true);
        // "3" differs from each default these fields show (12.5, 512, 128, 2 and 0.5), so any
        // value written by Close would make the snapshots differ.
        for (const char* name : {"available", "barrier", "uncompress", "hotkey", "animation"})
            field(dialog, name)->setText("3");
        dialog->getTempDirField()->setText(dir.path());
        button(dialog, "Close")->click();
        settle();
        QVERIFY(!SettingsWidget::instance);
        QVERIFY(Statics() == before);
    }

    void okWithAnOtherFolder()
    {
        SettingsWidget* dialog = SettingsWidget::getInstance();
        dialog->getTempDirField()->setText(dir.path());
        pressOk(dialog);
        QVERIFY(!SettingsWidget::instance);
        // The folder stays set after this test. chooserAsksAgainAfterARefusal runs later and
        // checks that the applied folder is not this directory, so it depends on init() having put
        // the default back.
        QCOMPARE(Cache::tempDir(), dir.path());
    }

    // Three ways for a folder to be unusable: it does not exist, it is a regular file, or no path
    // was given. The rows only name the paths; the test itself creates plain.txt, and "missing"
    // must never be created.
    void okRefusesABadFolder_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::newRow("missing") << dir.filePath("missing");
        QTest::newRow("a file") << dir.filePath("plain.txt");
        QTest::newRow("empty") << QString();
    }

    void okRefusesABadFolder()
    {
        QFETCH(QString, folder);
        QFile plain(dir.filePath("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();

        const QString tempDir = Cache::tempDir();
        SettingsWidget* dialog = SettingsWidget::getInstance();
        // These edits come before the folder in the order in which Ok applies them, so they show
        // how far it got when the folder was refused.
        dialog->getHotkeyField()->setText("0.75");
        dialog->getAvailableField()->setText("100");
        dialog->getFontBox()->setCurrentText("Serif");
        dialog->getTempDirField()->setText(folder);
        pressOk(dialog);

        // A refused folder keeps the dialog open, so the pointer is still valid after pressOk()
        // has flushed the deletions. cleanup() closes it.
        QCOMPARE(SettingsWidget::instance, dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages[0].kind, MessageSink::Warning);
        QCOMPARE(sink->messages[0].title, QString("Permission denied"));
        QCOMPARE(sink->messages[0].text, okFolderWarning);
        QCOMPARE(sink->messages[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
        QCOMPARE(sink->messages[0].position, QPoint(0, 0));
        QCOMPARE(Cache::tempDir(), tempDir);
        // Everything before the folder is applied all the same.
        QCOMPARE(MainWindow::hotkeyTimeout, 750);
        // 100 MB typed, 100 * 1048576 = 104857600 bytes stored.
        QCOMPARE(Cache::available(), Q_INT64_C(104857600));
        QCOMPARE(ImageHandler::fontFamily, QString("Serif"));
    }

    void chooserAsksAgainAfterARefusal()
    {
        SettingsWidget* dialog = SettingsWidget::getInstance();
        const QString start = dialog->getTempDirField()->text();
        const QString refused = dir.filePath("missing");
        // One click uses up both answers: the first folder does not exist and brings up the
        // warning, the second is accepted. The second question starts at the refused folder, not
        // at the original one.
        folderAnswers = QStringList{refused, dir.path()};
        dialog->getTempDirField()->getRightButton()->click();
        QCOMPARE(folderStarts, (QStringList{start, refused}));
        QCOMPARE(dialog->getTempDirField()->text(), dir.path());
        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages[0].title, QString("Permission denied"));
        QCOMPARE(sink->messages[0].text, folderWarning);
        // Choosing applies nothing by itself.
        QVERIFY(Cache::tempDir() != dir.path());
    }

    void chooserCancelledLeavesTheField()
    {
        SettingsWidget* dialog = SettingsWidget::getInstance();
        // The chooser starts from the text in the field, even a path typed by hand and not yet
        // checked. Cancelling ends the loop without a warning.
        dialog->getTempDirField()->setText("/typed/by/hand");
        dialog->selectFolder();
        QCOMPARE(folderStarts, QStringList{"/typed/by/hand"});
        QCOMPARE(dialog->getTempDirField()->text(), QString("/typed/by/hand"));
        QVERIFY(sink->messages.isEmpty());
    }

    void oneWindowAtATime()
    {
        main->settingSlot();
        SettingsWidget* first = SettingsWidget::instance;
        QVERIFY(first);
        QVERIFY(first->isVisible());
        // A marker that is never applied. It survives the second settingSlot(), which proves that
        // the open dialog is reused and not filled again; after closing, a new dialog reads the
        // stored 2 seconds instead.
        first->getHotkeyField()->setText("9");
        QCOMPARE(SettingsWidget::getInstance(), first);
        main->settingSlot();
        QCOMPARE(SettingsWidget::instance, first);
        QCOMPARE(first->getHotkeyField()->text(), QString("9"));
        first->close();
        settle();
        QVERIFY(!SettingsWidget::instance);
        SettingsWidget* second = SettingsWidget::getInstance();
        QCOMPARE(second->getHotkeyField()->text(), QString("2"));
    }
};

QTEST_MAIN(TstSettingsWidget)
#include "tst_settingswidget.moc"
