#include "hotkeyaction.h"
#include "testsupport.h"

#include <QMenu>
#include <QPixmap>
#include <QtTest>

class TestHotkeyAction : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initTestEnvironment(); }

    void chordShownInBrackets_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("chord");
        QTest::addColumn<bool>("withIcon");
        QTest::addColumn<QString>("shown");

        QTest::newRow("three keys") << "Horizontal default line" << "e+d+h" << false << "Horizontal default line\t[e+d+h]";
        QTest::newRow("two keys, icon") << "First step" << "a+f" << true << "First step\t[a+f]";
        QTest::newRow("digit") << "Script" << "s+0" << false << "Script\t[s+0]";
        QTest::newRow("one named key") << "Next step" << "PgDw" << true << "Next step\t[PgDw]";
        QTest::newRow("function key") << "Help" << "F1" << false << "Help\t[F1]";
        QTest::newRow("no chord") << "to 2D" << "" << false << "to 2D\t[]";
    }

    void chordShownInBrackets()
    {
        QFETCH(QString, label);
        QFETCH(QString, chord);
        QFETCH(bool, withIcon);
        QFETCH(QString, shown);

        QMenu menu;
        QPixmap pixmap(8, 8);
        pixmap.fill(Qt::red);
        HotkeyAction* action = withIcon ? new HotkeyAction(QIcon(pixmap), label, chord, &menu)
                                        : new HotkeyAction(label, chord, &menu);
        menu.addAction(action);

        QCOMPARE(action->text(), shown);
        QCOMPARE(action->getKey(), chord);
        QCOMPARE(action->icon().isNull(), !withIcon);
        QCOMPARE(action->parent(), &menu);

        action->setText(QStringLiteral("Renamed"));
        QCOMPARE(action->text(), QStringLiteral("Renamed\t[%1]").arg(chord));
        QCOMPARE(action->getKey(), chord);
    }
};

QTEST_MAIN(TestHotkeyAction)
#include "tst_hotkeyaction.moc"
