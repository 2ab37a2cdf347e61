/*
 * Feeds file names to a RecentFileHandler and compares three views of the result: the static list,
 * the stored setting and the entries of a menu. The list lives in QSettings and not in a handler,
 * so it is shared by all tests, and init() empties it before each row. File names are resolved
 * against the working folder, which initTestCase moves into a temporary folder; the helpers give
 * right paths only after that. Choosing an entry is observed through the readFile signal and the
 * message sink, without a main window.
 */
#include "recentfilehandler.h"
#include "testsupport.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Names starting with "./" are handed over relative to the working folder.
QString given(const QString& name)
{
    // Other names are made absolute first, so a row can hand over the same file in both forms:
    // "./r.vtk" as it is, "r.vtk" with the full folder.
    return name.startsWith(QLatin1String("./")) ? name : QDir::current().absoluteFilePath(name);
}

// Cuts the name down to its last part before adding the folder, so "./r.vtk" and "r.vtk" give the
// same path. absoluteFilePath() alone would keep the "./". Folders in the name are lost, so it
// fits only files directly in the working folder.
QString absolute(const QString& name)
{
    return QDir::current().absoluteFilePath(QFileInfo(name).fileName());
}

QStringList absolute(const QStringList& names)
{
    QStringList result;
    for (const QString& name : names)
        result << absolute(name);
    return result;
}

// Counts from 1: numbered(3) is step1.vtk to step3.vtk, and numbered(0) is an empty list.
QStringList numbered(int count)
{
    QStringList names;
    for (int i = 1; i <= count; ++i)
        names << QStringLiteral("step%1.vtk").arg(i);
    return names;
}

// Reverses its own copy; the list of the caller stays as it was.
QStringList newestFirst(QStringList names)
{
    std::reverse(names.begin(), names.end());
    return names;
}

// The menu holds a fixed number of actions and hides the unused ones, so actions().size() does not
// tell how many files are listed.
QList<QAction*> visibleEntries(const QMenu& menu)
{
    QList<QAction*> visible;
    for (QAction* action : menu.actions())
        if (action->isVisible())
            visible << action;
    return visible;
}
} // namespace

class TestRecentFiles : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir work;
    QString previousFolder;

    static void clearStore() { QSettings().remove(RecentFileHandler::settingsKey); }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(work.isValid());
        previousFolder = QDir::currentPath();
        // Has to come before the first use of given() or absolute(), which both read the current
        // folder.
        QVERIFY(QDir::setCurrent(work.path()));
    }

    void cleanupTestCase()
    {
        clearStore();
        // Leaves the temporary folder before work is destroyed and removes it; some platforms
        // refuse to delete a folder in use.
        QDir::setCurrent(previousFolder);
    }

    void init() { clearStore(); }

    void keepsNewestAbsolutePaths_data()
    {
        QTest::addColumn<QStringList>("added");
        QTest::addColumn<QStringList>("expected");

        // Eight entries are kept: after step1 to step9 the list runs from step9 down to step2, and
        // step1 has dropped out.
        QTest::newRow("nine files") << numbered(9) << QStringList(newestFirst(numbered(9)).mid(0, 8));
        QTest::newRow("again moves to front")
            << QStringList{"a.vtk", "b.vtk", "c.vtk", "a.vtk"} << QStringList{"a.vtk", "c.vtk", "b.vtk"};
        QTest::newRow("relative stored absolute")
            << QStringList{"./r.vtk", "s.vtk"} << QStringList{"s.vtk", "r.vtk"};
        // Both spellings mean one file, so it moves to the front and is not listed twice.
        QTest::newRow("relative equals absolute")
            << QStringList{"r.vtk", "s.vtk", "./r.vtk"} << QStringList{"r.vtk", "s.vtk"};
        // The store holds step9 to step2 when step1 returns. It takes the front and pushes out
        // step2, which leaves step1 and then the seven names step9 to step3.
        QTest::newRow("dropped one comes back first")
            << (numbered(9) << "step1.vtk") << (QStringList{"step1.vtk"} + QStringList(newestFirst(numbered(9)).mid(0, 7)));
    }

    void keepsNewestAbsolutePaths()
    {
        QFETCH(QStringList, added);
        QFETCH(QStringList, expected);

        RecentFileHandler handler;
        for (const QString& name : added)
            handler.setCurrentFile(given(name));

        QCOMPARE(RecentFileHandler::recentFiles(), absolute(expected));
        // The key is spelled out here on purpose of the check: if the constant changed, lists
        // already stored under this name would no longer be found, and this line would fail.
        QCOMPARE(QSettings().value(QStringLiteral("recentFileList")).toStringList(), absolute(expected));
    }

    void menuShowsEntriesInOrder_data()
    {
        QTest::addColumn<int>("added");
        QTest::newRow("empty store") << 0;
        QTest::newRow("three") << 3;
        QTest::newRow("nine") << 9;
    }

    void menuShowsEntriesInOrder()
    {
        QFETCH(int, added);

        RecentFileHandler handler;
        QMenu menu;
        // Made before files are added, so the entries can only be right if setCurrentFile()
        // updates an existing menu.
        handler.createMenu(&menu);
        for (const QString& name : numbered(added))
            handler.setCurrentFile(given(name));

        QCOMPARE(menu.actions().size(), RecentFileHandler::maxEntries);
        const QList<QAction*> visible = visibleEntries(menu);
        const QStringList expected = newestFirst(numbered(added)).mid(0, RecentFileHandler::maxEntries);
        QCOMPARE(visible.size(), expected.size());
        for (int i = 0; i < visible.size(); ++i) {
            // The visible entries must be the first ones of the menu, with no hidden action in
            // between.
            QCOMPARE(visible[i], menu.actions()[i]);
            // With nine files the first text is "&1 step9.vtk"; the "&" makes the digit the key
            // for the entry. The text shows the bare name, the full path is in data().
            QCOMPARE(visible[i]->text(), QStringLiteral("&%1 %2").arg(i + 1).arg(expected[i]));
            QCOMPARE(visible[i]->data().toString(), absolute(expected[i]));
        }
    }

    void choosingEntry_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("file present") << true;
        QTest::newRow("file gone") << false;
    }

    void choosingEntry()
    {
        QFETCH(bool, exists);

        const QString chosen = absolute(QStringLiteral("chosen.vtk"));
        // Removes a leftover, so that the "file gone" row really has no file.
        QFile::remove(chosen);
        if (exists) {
            QFile file(chosen);
            // Opening for writing creates an empty file. That is enough, as the test listens for
            // the signal and does not read the file.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }

        TestMessageSink sink;
        RecentFileHandler handler;
        QMenu menu;
        handler.createMenu(&menu);
        handler.setCurrentFile(chosen);
        // Added second, so chosen.vtk moves down to index 1. Choosing an entry that is not in
        // front is what can show a changed order.
        handler.setCurrentFile(given(QStringLiteral("newer.vtk")));
        const QStringList before = RecentFileHandler::recentFiles();
        QSignalSpy read(&handler, &RecentFileHandler::readFile);

        QAction* entry = menu.actions()[1];
        QCOMPARE(entry->data().toString(), chosen);
        entry->trigger();

        // The list keeps its order whether or not the file could be opened.
        QCOMPARE(RecentFileHandler::recentFiles(), before);
        QCOMPARE(visibleEntries(menu).size(), 2);
        if (exists) {
            QCOMPARE(read.size(), 1);
            QCOMPARE(read[0][0].toString(), chosen);
            QVERIFY(sink.messages.isEmpty());
        } else {
            QCOMPARE(read.size(), 0);
            QCOMPARE(sink.messages.size(), 1);
            const TestMessageSink::Message& message = sink.messages[0];
            QCOMPARE(message.kind, MessageSink::Critical);
            QCOMPARE(message.title, QStringLiteral("File error"));
            QCOMPARE(message.text, QStringLiteral("Recent file %1 does not exists.").arg(chosen));
            QCOMPARE(message.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
            QCOMPARE(message.position, QPoint(0, 0));
        }
        QFile::remove(chosen);
    }

    void listSurvivesNewHandler()
    {
        {
            // The inner block destroys this handler before the next one is made, so the second can
            // know the names only from the store.
            RecentFileHandler first;
            for (const QString& name : numbered(4))
                first.setCurrentFile(given(name));
        }

        RecentFileHandler second;
        QMenu menu;
        second.createMenu(&menu);
        const QList<QAction*> visible = visibleEntries(menu);
        const QStringList expected = absolute(newestFirst(numbered(4)));
        QCOMPARE(visible.size(), expected.size());
        for (int i = 0; i < visible.size(); ++i)
            QCOMPARE(visible[i]->data().toString(), expected[i]);

        // Top level, not inside the main window's group of settings.
        QSettings settings;
        // childKeys() lists only keys outside any group, so a key written inside a group would be
        // missing here.
        QVERIFY(settings.childKeys().contains(QStringLiteral("recentFileList")));
    }

    void strippedName()
    {
        // Only the folder goes; both endings stay, and the space in the path does no harm.
        QCOMPARE(RecentFileHandler::strippedName(QStringLiteral("/data/run 3/phase.vtk.gz")),
                 QStringLiteral("phase.vtk.gz"));
    }
};

QTEST_MAIN(TestRecentFiles)
#include "tst_recentfiles.moc"
