/*
 * Drives the tab widgets that hold the main window's groups: closing a group from its tab,
 * activation and tab colours, removal of empty widgets, and drops of window frames, tabs and
 * files. All tests share one main window, made in initTestCase() and deleted in cleanupTestCase();
 * cleanup() resets it in between. Drops are fed straight into handleDrop() without a real drag,
 * and the result is read from the window, from the message boxes caught by the sink and from the
 * script lines sent to the recording console. Tests that open files wait with drain() or
 * settleWindows() before they compare.
 */
#include "cache.h"
#include "customqtabwidget.h"
#include "fixtures.h"
#include "groupwidget.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"
#include "scripteditorwidget.h"
#include "testsupport.h"
#include "windowtesting.h"

#include <QMimeData>
#include <QPushButton>
#include <QUrl>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Fixtures;

class TstCustomQTabWidget : public QObject
{
    Q_OBJECT

private:
    MainWindow* window = nullptr;
    QTemporaryDir dir;
    // A pointer rather than a plain member, because a member would be constructed with the test
    // object, before initTestEnvironment() has run.
    std::unique_ptr<TestMessageSink> sink;
    // Shared by the tests that record. They clear its lines first, and cleanup() empties
    // logInstances, which holds its bare address.
    TestRecordingConsole console;

    // QVERIFY returns from this helper only: a failed drain marks the test as failed, but the
    // caller still runs on.
    void drain() { QVERIFY(drainLoaders()); }

    QString vtk(const QString& name)
    {
        // The 12 step values match the 4 x 1 x 3 cells of the file. It lands in the shared folder,
        // so a name used twice is written over.
        const QString path = dir.filePath(name);
        writeFile(path, vtkFile(4, 1, 3, 0, false, true, {{QStringLiteral("f"), QStringLiteral("float"),
                                                             stepValues(12, 0)}}));
        return path;
    }

    QPushButton* closeButton(CustomQTabWidget* tabs, int index)
    {
        // Null when the tab has no button on its right side or when that widget is not a
        // QPushButton.
        return qobject_cast<QPushButton*>(tabs->tabBar()->tabButton(index, QTabBar::RightSide));
    }

    // A second tab widget beside the first, as a tab drag leaves it.
    CustomQTabWidget* addTabWidget()
    {
        auto* tabs = new CustomQTabWidget();
        // The splitter becomes the parent and owner of the widget, so nothing here deletes it.
        window->getTabSplitter()->addWidget(tabs);
        return tabs;
    }

private slots:
    void initTestCase()
    {
        initTestEnvironment();
        QVERIFY(dir.isValid());
        // Settings are cleared before the main window is made, so that values stored by an earlier
        // run cannot shape it.
        QSettings().clear();
        sink.reset(new TestMessageSink());
        window = MainWindow::getInstance();
        window->show();
    }

    void cleanupTestCase()
    {
        window->reset();
        // Loaders finish before the window is deleted, and the sink goes last so that a box raised
        // during the teardown still ends up in it.
        drain();
        delete window;
        sink.reset();
    }

    void cleanup()
    {
        // The groups have to go first, since closeEmptyTabs() takes out widgets without tabs.
        // Messages are cleared after the drain, so that a late one does not count against the next
        // test.
        window->reset();
        window->closeEmptyTabs();
        drain();
        sink->messages.clear();
        ScriptEditorWidget::logInstances.clear();
    }

    void startsWithOneTabWidgetInTheSplitter()
    {
        // The first entry of getTabWidgets() is the active widget, which the other tests rely on
        // when they fetch it with first().
        QCOMPARE(window->getTabWidgets().size(), 1);
        QCOMPARE(window->getTabSplitter()->count(), 1);
        QCOMPARE(window->getTabSplitter()->widget(0), window->getTabWidgets().first());
    }

    void groupTabHasItsOwnCloseButton()
    {
        GroupWidget* group = window->createGroup(1);
        CustomQTabWidget* tabs = window->getTabWidgets().first();
        // indexOf() gives -1 for a page that is not in the widget, hence the check before the
        // index is used.
        const int index = tabs->indexOf(group);
        QVERIFY(index >= 0);
        QCOMPARE(tabs->tabText(index), group->getGroupName());
        QPushButton* button = closeButton(tabs, index);
        QVERIFY(button);
        QCOMPARE(button->size(), QSize(17, 17));
        QVERIFY(button->text().isEmpty());
        QCOMPARE(tabs->tabBar()->tabTextColor(index), QColor(Qt::blue));
    }

    void closeButtonAsksBeforeClosing_data()
    {
        // The answer travels as an int, which needs no metatype registration, and is cast back to
        // a button where it is used.
        QTest::addColumn<int>("answer");
        QTest::addColumn<bool>("closed");
        QTest::newRow("no keeps the group") << int(QMessageBox::No) << false;
        QTest::newRow("yes closes it") << int(QMessageBox::Yes) << true;
    }

    void closeButtonAsksBeforeClosing()
    {
        QFETCH(int, answer);
        QFETCH(bool, closed);
        GroupWidget* group = nullptr;
        QVERIFY(window->loadMdiFile(vtk(QStringLiteral("close.vtk")), group));
        QVERIFY(settleWindows()); // the frame's late layout lines come before ours
        // Read now because the "yes" row destroys the group, while the expected log line still
        // needs its number.
        const int id = group->getGroupId();
        // Becomes null by itself when the group is destroyed, so it can be asked afterwards where
        // the raw pointer could not.
        QPointer<GroupWidget> guard(group);
        ScriptEditorWidget::logInstances.append(&console);
        console.lines.clear();
        CustomQTabWidget* tabs = window->getTabWidgets().first();

        // The answer has to be in place before the click, since the click itself leads to the
        // question.
        sink->answer(QMessageBox::StandardButton(answer));
        closeButton(tabs, tabs->indexOf(group))->click();
        drain();

        QCOMPARE(sink->messages.size(), 1);
        QCOMPARE(sink->messages.first().title, QStringLiteral("Close group"));
        QCOMPARE(sink->messages.first().text,
                 QStringLiteral("Do you really wish to close this group?\nThis will also close all dataset in "
                                "this group."));
        QCOMPARE(guard.isNull(), closed);
        QCOMPARE(window->getAllGroups(QString()).size(), closed ? 0 : 1);
        QCOMPARE(window->getAllMembers().size(), closed ? 0 : 1);
        // The tab widget outlives its last tab because it is the only one, so it can still be
        // asked for its count.
        QCOMPARE(tabs->count(), closed ? 0 : 1);
        // Closing group 3, for example, logs "group remove 3"; a refused close must log nothing.
        QCOMPARE(console.lines, closed ? QStringList{QStringLiteral("group remove %1").arg(id)} : QStringList());
    }

    void activationColoursAndCurrentGroup()
    {
        GroupWidget* first = window->createGroup(1);
        CustomQTabWidget* left = window->getTabWidgets().first();
        CustomQTabWidget* right = addTabWidget();
        QCOMPARE(window->getTabWidgets().size(), 2);
        // A group made in the active widget, then moved over by hand as a tab drop would.
        GroupWidget* second = window->createGroup(1);
        // removeTab() takes the page out without deleting it, so the same group can be added to
        // the other widget.
        left->removeTab(left->indexOf(second));
        // addGroupTab() returns the index of the new tab, which is made current so that activating
        // the widget yields this group.
        right->setCurrentIndex(right->addGroupTab(second, second->getGroupName()));

        // Activation moves the widget to the front of getTabWidgets(). The current group follows,
        // and the other widget's tab turns from blue to black.
        right->activate();
        QCOMPARE(window->getTabWidgets().first(), right);
        QCOMPARE(window->getCurrentGroup(), second);
        QCOMPARE(right->tabBar()->tabTextColor(right->indexOf(second)), QColor(Qt::blue));
        QCOMPARE(left->tabBar()->tabTextColor(left->indexOf(first)), QColor(Qt::black));

        // Pressing a tab activates its widget.
        QTest::mouseClick(left->tabBar(), Qt::LeftButton, Qt::NoModifier,
                          left->tabBar()->tabRect(left->indexOf(first)).center());
        // The click must undo all of it: order, current group and both colours are checked the
        // other way round.
        QCOMPARE(window->getTabWidgets().first(), left);
        QCOMPARE(window->getCurrentGroup(), first);
        QCOMPARE(left->tabBar()->tabTextColor(left->indexOf(first)), QColor(Qt::blue));
        QCOMPARE(right->tabBar()->tabTextColor(right->indexOf(second)), QColor(Qt::black));
    }

    void closeEmptyTabsKeepsOne_data()
    {
        // Flag i tells whether widget i gets a group. What remains is the number of true flags,
        // but at least one: {true, true} leaves 2, and {false, false, false} leaves 1 rather than
        // 0.
        QTest::addColumn<QList<bool>>("withTabs");
        QTest::addColumn<int>("remaining");
        QTest::newRow("empty, empty, with tabs") << QList<bool>{false, false, true} << 1;
        QTest::newRow("with tabs, empty") << QList<bool>{true, false} << 1;
        QTest::newRow("both with tabs") << QList<bool>{true, true} << 2;
        QTest::newRow("all empty") << QList<bool>{false, false, false} << 1;
        QTest::newRow("one empty alone") << QList<bool>{false} << 1;
    }

    void closeEmptyTabsKeepsOne()
    {
        QFETCH(QList<bool>, withTabs);
        QFETCH(int, remaining);
        // The window's own tab widget is the first of the row, so three flags add two more.
        QList<CustomQTabWidget*> made = {window->getTabWidgets().first()};
        while (made.size() < withTabs.size())
            made.append(addTabWidget());
        for (int i = 0; i < withTabs.size(); ++i) {
            if (withTabs.at(i)) {
                // createGroup() puts the group into the active widget, so the wanted one is
                // activated beforehand.
                made.at(i)->activate();
                window->createGroup(1);
            }
        }
        window->closeEmptyTabs();
        QCOMPARE(window->getTabWidgets().size(), remaining);
        // Where two remain, both must hold tabs. A single survivor may be empty, as in the rows
        // without any group.
        for (CustomQTabWidget* tabs : window->getTabWidgets())
            QVERIFY(tabs->count() > 0 || remaining == 1);
        // The ones taken out are hidden at once and gone half a second later.
        QTRY_COMPARE_WITH_TIMEOUT(window->getTabSplitter()->count(), remaining, hangLimitMs);
    }
    void dragKinds_data()
    {
        // 0 and 1 choose the source object of the drag; 2 and 3 have no source and differ in their
        // data.
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("window frame") << 0 << true;
        QTest::newRow("tab of a tab bar") << 1 << true;
        QTest::newRow("files") << 2 << true;
        QTest::newRow("text only") << 3 << false;
    }

    void dragKinds()
    {
        QFETCH(int, kind);
        QFETCH(bool, accepted);
        MdiSubWindow frame(nullptr, nullptr);
        CustomQTabBar bar;
        // Kinds 0, 1 and 3 carry the same plain text. The first two are thus accepted for their
        // source alone, and the third is refused for want of one. The file named for kind 2 need
        // not exist.
        QMimeData data;
        if (kind == 2)
            data.setUrls({QUrl::fromLocalFile(dir.filePath(QStringLiteral("x.vtk")))});
        else
            data.setText(QStringLiteral("x"));
        // The cast gives the conditional a common type, as the two widget classes do not convert
        // to each other.
        const QObject* source = kind == 0 ? static_cast<QObject*>(&frame) : kind == 1 ? &bar : nullptr;
        QCOMPARE(CustomQTabWidget::acceptsDrag(source, &data), accepted);
    }

    void frameDroppedOnTabMovesItsWindow()
    {
        GroupWidget* first = nullptr;
        QVERIFY(window->loadMdiFile(vtk(QStringLiteral("move.vtk")), first));
        GroupWidget* second = window->createGroup(1);
        QVERIFY(settleWindows()); // the frame's late layout lines come before ours
        ImageWidget* moved = window->getAllMembers().first();
        // The image widget's parent is the frame that a user would drag.
        auto* frame = qobject_cast<MdiSubWindow*>(moved->parentWidget());
        QVERIFY(frame);
        ScriptEditorWidget::logInstances.append(&console);
        console.lines.clear();

        CustomQTabWidget* tabs = window->getTabWidgets().first();
        // The first group is put in front, so that the target has to be found from the drop point
        // and not from the current tab.
        tabs->setCurrentWidget(first);
        // tabRect() is in the tab bar's coordinates while handleDrop() takes a point in the tab
        // widget, hence the mapping.
        const QPoint onSecondTab =
            tabs->getTabBar()->mapTo(tabs, tabs->getTabBar()->tabRect(tabs->indexOf(second)).center());
        QMimeData data;
        tabs->handleDrop(frame, &data, onSecondTab);
        drain();

        QCOMPARE(moved->getGroup(), second->getGroupId());
        QCOMPARE(second->subWindowList().size(), 1);
        QVERIFY(first->subWindowList().isEmpty());
        // Moving window 5 to group 2 would read "window group 5 2".
        QCOMPARE(console.actionLines(), QStringList{QStringLiteral("window group %1 %2")
                                                .arg(moved->getID())
                                                .arg(second->getGroupId())});
    }

    void tabDroppedOnOtherTabWidgetMovesTheGroup()
    {
        GroupWidget* group = window->createGroup(1);
        CustomQTabWidget* source = window->getTabWidgets().first();
        // As a tab drag leaves them: an empty widget at each end of the splitter.
        auto* left = new CustomQTabWidget();
        // The splitter now holds three widgets: the empty left one, the source and the empty right
        // one.
        window->getTabSplitter()->insertWidget(0, left);
        CustomQTabWidget* right = addTabWidget();
        // handleDrop() receives the bar but no tab index. The press records on the bar where the
        // drag began, so it has to come before the drop.
        QTest::mousePress(source->getTabBar(), Qt::LeftButton, Qt::NoModifier,
                          source->getTabBar()->tabRect(source->indexOf(group)).center());
        QTest::mouseRelease(source->getTabBar(), Qt::LeftButton);

        QMimeData data;
        right->handleDrop(source->getTabBar(), &data, QPoint(10, 10));

        QCOMPARE(right->count(), 1);
        QCOMPARE(right->widget(0), static_cast<QWidget*>(group));
        QCOMPARE(right->tabText(0), group->getGroupName());
        // A close button belongs to its tab and not to the page, so the moved group needs one on
        // the new bar.
        QVERIFY(right->getTabBar()->tabButton(0, QTabBar::RightSide));
        // The emptied source and the unused left widget leave the list at once; the splitter drops
        // from three children to one a little later.
        QCOMPARE(window->getTabWidgets(), QList<CustomQTabWidget*>{right});
        QCOMPARE(window->getCurrentGroup(), group);
        QTRY_COMPARE_WITH_TIMEOUT(window->getTabSplitter()->count(), 1, hangLimitMs);
        QCOMPARE(window->getTabSplitter()->widget(0), static_cast<QWidget*>(right));
    }

    void tabDroppedOnItsOwnBarStays()
    {
        GroupWidget* group = window->createGroup(1);
        CustomQTabWidget* tabs = window->getTabWidgets().first();
        auto* left = new CustomQTabWidget();
        window->getTabSplitter()->insertWidget(0, left);
        addTabWidget();
        QTest::mousePress(tabs->getTabBar(), Qt::LeftButton, Qt::NoModifier,
                          tabs->getTabBar()->tabRect(tabs->indexOf(group)).center());
        QTest::mouseRelease(tabs->getTabBar(), Qt::LeftButton);
        QMimeData data;
        // Source and target are the same widget, so the group keeps its tab, yet the two empty
        // neighbours are still cleared away.
        tabs->handleDrop(tabs->getTabBar(), &data, QPoint(10, 10));
        QCOMPARE(tabs->indexOf(group), 0);
        QTRY_COMPARE_WITH_TIMEOUT(window->getTabSplitter()->count(), 1, hangLimitMs);
        QCOMPARE(window->getTabWidgets(), QList<CustomQTabWidget*>{tabs});
    }

    void shortTabMoveStartsNoDrag()
    {
        window->createGroup(1);
        CustomQTabWidget* tabs = window->getTabWidgets().first();
        const QPoint start = tabs->getTabBar()->tabRect(0).center();
        QTest::mousePress(tabs->getTabBar(), Qt::LeftButton, Qt::NoModifier, start);
        // One pixel short of the limit: with a drag distance of 10 the pointer moves by 9. A move
        // event names no button of its own and reports the held one separately.
        QMouseEvent move(QEvent::MouseMove, start + QPoint(QApplication::startDragDistance() - 1, 0),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(tabs->getTabBar(), &move);
        QTest::mouseRelease(tabs->getTabBar(), Qt::LeftButton);
        // A drag would have put an empty widget at each end of the splitter.
        QCOMPARE(window->getTabSplitter()->count(), 1);
        QCOMPARE(tabs->getTabBar()->getDragStart(), start);
    }

    void droppedFilesOpenInTheCurrentGroupUnlogged()
    {
        GroupWidget* group = window->createGroup(1);
        ScriptEditorWidget::logInstances.append(&console);
        console.lines.clear();
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(vtk(QStringLiteral("d1.vtk"))),
                      QUrl::fromLocalFile(vtk(QStringLiteral("d2.vtk"))),
                      QUrl::fromLocalFile(vtk(QStringLiteral("d3.vtk")))});
        // A null source stands for a drag from outside the program, so the data alone decides.
        window->getTabWidgets().first()->handleDrop(nullptr, &data, QPoint(5, 5));
        // The new frames record their layout half a second later; only those lines may come.
        QVERIFY(settleWindows());
        QCOMPARE(group->subWindowList().size(), 3);
        // Still one group: the three files join the one that is there instead of opening their
        // own.
        QCOMPARE(window->getAllGroups(QString()).size(), 1);
        QCOMPARE(console.actionLines(), QStringList());
    }

    // What cannot be opened is named; what can is opened all the same.
    void droppedNonFilesAreNamed_data()
    {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<int>("opened");
        QTest::addColumn<QString>("text");
        const QString gone = dir.filePath(QStringLiteral("gone.vtk"));
        const QString web = QStringLiteral("http://example.org/run/f_0.vtk");
        const QString webText =
            QStringLiteral("Only local files can be opened, and \"http://example.org/run/f_0.vtk\" is not a local file.");
        const QString goneText = QStringLiteral("The dropped file \"%1\" does not exist.").arg(gone);
        QTest::newRow("web address") << QStringList{web} << 0 << webText;
        QTest::newRow("missing file") << QStringList{QUrl::fromLocalFile(gone).toString()} << 0 << goneText;
        // The reasons share one box, a line for each, in the order of the drop; the good file
        // between them opens and adds no line.
        QTest::newRow("both, beside a file that opens")
            << QStringList{web, QUrl::fromLocalFile(vtk(QStringLiteral("d4.vtk"))).toString(),
                           QUrl::fromLocalFile(gone).toString()}
            << 1 << webText + QLatin1Char('\n') + goneText;
    }

    void droppedNonFilesAreNamed()
    {
        QFETCH(QStringList, dropped);
        QFETCH(int, opened);
        QFETCH(QString, text);
        QList<QUrl> urls;
        for (const QString& url : dropped)
            urls.append(QUrl(url));
        QMimeData data;
        data.setUrls(urls);
        window->getTabWidgets().first()->handleDrop(nullptr, &data, QPoint(5, 5));
        drain();
        // The box may appear after the loaders are done, so it is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(sink->messages.size(), 1, hangLimitMs);
        QCOMPARE(sink->messages.first().title, QStringLiteral("File error"));
        QCOMPARE(sink->messages.first().text, text);
        QCOMPARE(window->getAllMembers().size(), opened);
    }
};

// The class is declared in this source file, so moc's output has to be included after it.
QTEST_MAIN(TstCustomQTabWidget)
#include "tst_customqtabwidget.moc"
