#include "icons.h"
#include "messagebox.h"
#include "testsupport.h"

#include <QPushButton>
#include <QThread>
#include <QtTest>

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
        KVMessagebox::questionAlwaysYes = false;
        QCOMPARE(sink.messages.size(), 3);
        QCOMPARE(sink.messages[0].kind, MessageSink::Warning);
        QCOMPARE(sink.messages[1].kind, MessageSink::Critical);
        QCOMPARE(sink.messages[2].kind, MessageSink::Information);
    }

    void questionAnswersAsTheUserDoes()
    {
        TestMessageSink sink;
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
        QVERIFY(loader->wait(30000));
        QVERIFY(sink.messages.isEmpty());
        sink.deliverPosted();
        QCOMPARE(sink.messages.size(), 3);
        for (const auto& m : sink.messages)
            QVERIFY(m.onGuiThread);
        QCOMPARE(sink.messages[0].title, QString("Here"));
        QCOMPARE(sink.messages[2].kind, MessageSink::Critical);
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
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QVERIFY(!box->iconPixmap().isNull());
        QCOMPARE(box->iconPixmap().size(), QPixmap(icon).size());
        QVERIFY(box->windowFlags() & Qt::MSWindowsFixedSizeDialogHint);
        QVERIFY(!box->parent());
        QCOMPARE(box->defaultButton() == box->button(QMessageBox::Yes), yesDefault);
    }

    void positionZeroIsLeftToTheWindowSystem()
    {
        auto still = DialogMessageSink::build(MessageSink::Warning, "T", "x", QMessageBox::Ok, QPoint(0, 0));
        QVERIFY(!still->testAttribute(Qt::WA_Moved));
        auto moved = DialogMessageSink::build(MessageSink::Warning, "T", "x", QMessageBox::Ok, QPoint(1, 0));
        QVERIFY(moved->testAttribute(Qt::WA_Moved));
        QCOMPARE(moved->pos(), QPoint(1, 0));
    }
};

QTEST_MAIN(TestMessagebox)
#include "tst_messagebox.moc"
