/*
 * Checks how message boxes travel from a caller to the sink that shows them. A direct call on the
 * GUI thread reaches the sink at once and returns its answer, while a posted box, or a direct one
 * from a worker, waits for the event loop. A sink that was set comes before the default one, and
 * with neither the text goes to standard error. The sinks and the always-yes flag are shared by
 * the process, so tests that change them put them back. The last tests look at the real dialog
 * without running it.
 */
#include "icons.h"
#include "dialogmessagesink.h"
#include "messagebox.h"
#include "testsupport.h"

#include <QPushButton>
#include <QTemporaryFile>
#include <QThread>
#include <QtTest>

#include <cstdio>
#include <new>
#include <unistd.h>

class TestMessagebox : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    void alwaysYesAnswersOnlyQuestions()
    {
        TestMessageSink sink;
        KVMessagebox::questionAlwaysYes = true;
        QCOMPARE(KVMessagebox::question("Q", "Sure?", QMessageBox::Yes | QMessageBox::No), QMessageBox::Yes);
        KVMessagebox::warning("W", "careful");
        KVMessagebox::critical("C", "broken");
        KVMessagebox::information("I", "note");
        // The flag is shared by later tests, whose questions would otherwise be answered Yes
        // without reaching their sink.
        KVMessagebox::questionAlwaysYes = false;
        // Four calls leave three records, since the question was answered before it got to the
        // sink.
        QCOMPARE(sink.messages.size(), 3);
        QCOMPARE(sink.messages[0].kind, MessageSink::Warning);
        QCOMPARE(sink.messages[1].kind, MessageSink::Critical);
        QCOMPARE(sink.messages[2].kind, MessageSink::Information);
    }

    void questionAnswersAsTheUserDoes()
    {
        TestMessageSink sink;
        // The answer is laid down beforehand, because question returns only once it has one.
        sink.answer(QMessageBox::No);
        QCOMPARE(KVMessagebox::question("Quit", "Really?", QMessageBox::Yes | QMessageBox::No), QMessageBox::No);
        QCOMPARE(sink.messages.size(), 1);
        QCOMPARE(sink.messages[0].title, QString("Quit"));
    }

    void postedMessagesReachTheGuiThreadLater()
    {
        TestMessageSink sink;
        KVMessagebox::post(MessageSink::Warning, "Here", "on the GUI thread");
        QVERIFY2(sink.messages.isEmpty(), "posting never shows at once");
        std::unique_ptr<QThread> loader(QThread::create([] {
            KVMessagebox::post(MessageSink::Warning, "There", "from a loader");
            // A direct box from a worker is turned into a posted one, never shown there.
            KVMessagebox::critical("Worker", "direct call");
        }));
        loader->start();
        // Waiting blocks the GUI thread without running its event loop, so nothing the worker
        // posted can be shown before deliverPosted.
        QVERIFY(loader->wait(hangLimitMs));
        QVERIFY(sink.messages.isEmpty());
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 3);
        for (const auto& m : sink.messages)
            QVERIFY(m.onGuiThread);
        QCOMPARE(sink.messages[0].title, QString("Here"));
        // Boxes keep the order of posting: "Here" at 0, "There" at 1, and the worker's critical
        // call at 2 with its kind intact.
        QCOMPARE(sink.messages[2].kind, MessageSink::Critical);
    }

    // What the event loop did not get to before it ended is shown at once, each box once.
    void postedMessagesLeftAtTheEndAreShownOnce()
    {
        TestMessageSink sink;
        KVMessagebox::post(MessageSink::Critical, "First", "written late");
        KVMessagebox::post(MessageSink::Warning, "Second", "read late");
        QVERIFY(sink.messages.isEmpty());
        KVMessagebox::showPosted();
        QCOMPARE(sink.messages.size(), 2);
        QCOMPARE(sink.messages[0].title, QString("First"));
        QCOMPARE(sink.messages[0].kind, MessageSink::Critical);
        QCOMPARE(sink.messages[1].title, QString("Second"));
        // The boxes were already shown, so neither a later run of the event loop nor a second
        // showPosted may bring them up again; the count stays at 2.
        sink.deliverPosted();
        KVMessagebox::showPosted();
        QCOMPARE(sink.messages.size(), 2);
    }

    void theDefaultSinkServesWhileNoneIsSet()
    {
        TestMessageSink fallback;
        // With the set sink cleared, only the default one is left to answer.
        KVMessagebox::setSink(nullptr);
        MessageSink* const before = KVMessagebox::setDefaultSink(&fallback);
        fallback.answer(QMessageBox::No);
        QCOMPARE(KVMessagebox::question("Q", "default?"), int(QMessageBox::No));
        {
            TestMessageSink set;
            set.answer(QMessageBox::Yes);
            QCOMPARE(KVMessagebox::question("Q", "set?"), int(QMessageBox::Yes));
            QCOMPARE(set.messages.size(), 1);
        }
        // Putting the set sink back to null returns to the default one.
        QCOMPARE(KVMessagebox::sink(), static_cast<MessageSink*>(&fallback));
        KVMessagebox::post(MessageSink::Warning, "W", "posted");
        fallback.deliverPosted();
        // The two are the "default?" question and the posted warning; "set?" went to the inner
        // sink alone.
        QCOMPARE(fallback.messages.size(), 2);
        // A question asked without naming buttons offers Yes and No.
        QCOMPARE(fallback.messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(fallback.messages[1].title, QString("W"));
        KVMessagebox::setDefaultSink(before);
    }

    // The box that tells of memory running out may itself find none: it is left out, shown at
    // once or from the event loop, and nobody is thrown out of a catch or an event.
    void outOfMemoryBoxThatFindsNoMemory()
    {
        struct Starved : MessageSink
        {
            int tries = 0;
            int show(Kind, const QString&, const QString&, int, const QPoint&) override
            {
                // Counted before the throw, so the test can tell a box that was tried and failed
                // from one that was never tried.
                ++tries;
                throw std::bad_alloc();
            }
        } starved;
        MessageSink* const previous = KVMessagebox::setSink(&starved);
        KVMessagebox::outOfMemory(QStringLiteral("now"));
        KVMessagebox::outOfMemory(QStringLiteral("posted"), true);
        // Runs the second box, which was only posted. An exception getting out of either call
        // would leave the test before the sink is put back.
        QCoreApplication::sendPostedEvents();
        KVMessagebox::setSink(previous);
        QCOMPARE(starved.tries, 2);
    }

    void withoutAnySinkBoxesGoToStandardErrorUnanswered()
    {
        MessageSink* const previous = KVMessagebox::setSink(nullptr);
        MessageSink* const before = KVMessagebox::setDefaultSink(nullptr);
        QTemporaryFile capture;
        QVERIFY(capture.open());
        // Text still buffered must go to the old target before the descriptor is switched.
        std::fflush(stderr);
        const int savedError = dup(STDERR_FILENO);
        // Replacing the descriptor itself catches the output whichever way it is written, through
        // stdio or directly.
        dup2(capture.handle(), STDERR_FILENO);
        const int asked = KVMessagebox::question("Quit", "Really?");
        const int warned = KVMessagebox::warning("Careful", "hot");
        KVMessagebox::post(MessageSink::Critical, "Late", "posted");
        QCoreApplication::sendPostedEvents();
        // Flushed before the real standard error returns, or buffered box text would miss the
        // capture file.
        std::fflush(stderr);
        dup2(savedError, STDERR_FILENO);
        close(savedError);
        // Both sinks return before the comparisons below, because a failed QCOMPARE leaves the
        // function at once.
        KVMessagebox::setDefaultSink(before);
        KVMessagebox::setSink(previous);

        // With nobody to ask, the result is NoButton and not a guessed Yes, so callers must not
        // take it for consent.
        QCOMPARE(asked, int(QMessageBox::NoButton));
        QCOMPARE(warned, int(QMessageBox::NoButton));
        // The duplicated descriptor shares its file offset with the capture file, and writing
        // moved it to the end; reading has to start from the beginning.
        capture.seek(0);
        QCOMPARE(QString::fromLocal8Bit(capture.readAll()), QString("Quit: Really?\nCareful: hot\nLate: posted\n"));
    }

    void dialogLook_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("yesDefault");
        QTest::newRow("warning") << int(MessageSink::Warning) << g_warning_icon << false;
        QTest::newRow("critical") << int(MessageSink::Critical) << g_critical_icon << false;
        QTest::newRow("question") << int(MessageSink::Question) << g_question_icon << true;
        QTest::newRow("information") << int(MessageSink::Information) << g_information_icon << false;
    }

    void dialogLook()
    {
        QFETCH(int, kind);
        QFETCH(QString, icon);
        QFETCH(bool, yesDefault);
        auto box = DialogMessageSink::build(MessageSink::Kind(kind), "Title", "Text",
                                            QMessageBox::Yes | QMessageBox::No, QPoint(0, 0));
        QCOMPARE(box->windowTitle(), QString("Title"));
        QCOMPARE(box->text(), QString("Text"));
        // The picture is set as a pixmap, which leaves the standard icon at NoIcon. Only its size
        // is compared with the expected icon's, not its content.
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QVERIFY(!box->iconPixmap().isNull());
        QCOMPARE(box->iconPixmap().size(), QPixmap(icon).size());
        QVERIFY(box->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
        QVERIFY(!box->parent());
        // Only a question may have Yes as its default button; for the other kinds this asks just
        // that the default is not Yes.
        QCOMPARE(box->defaultButton() == box->button(QMessageBox::Yes), yesDefault);
    }

    void positionZeroIsLeftToTheWindowSystem()
    {
        auto still = DialogMessageSink::build(MessageSink::Warning, "T", "x", QMessageBox::Ok, QPoint(0, 0));
        // Qt sets WA_Moved once a window is given a position, so its absence shows that the box
        // was never moved.
        QVERIFY(!still->testAttribute(Qt::WA_Moved));
        // Only both coordinates at zero mean no position: (1, 0) is a real place and is used as
        // given.
        auto moved = DialogMessageSink::build(MessageSink::Warning, "T", "x", QMessageBox::Ok, QPoint(1, 0));
        QVERIFY(moved->testAttribute(Qt::WA_Moved));
        QCOMPARE(moved->pos(), QPoint(1, 0));
    }
};

QTEST_MAIN(TestMessagebox)
#include "tst_messagebox.moc"
