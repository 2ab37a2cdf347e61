/*
 * Drives a number field built on QLineEdit, a push button that reports an id, and a line edit that
 * can hold a button inside its right end. The number field's tests feed it text, values, keys and
 * wheel turns, then compare its text, held value, red marking and signals. Wheel tests first show
 * a field of fixed size, then look up the pixel that belongs to a cursor position and send the
 * event there. The default locale is shared by the whole process, so it is put back after each
 * test.
 */
#include "customqdoublespinbox.h"
#include "iconlineedit.h"
#include "icons.h"
#include "lineeditbutton.h"
#include "qpushbuttonwithid.h"
#include "testsupport.h"

#include <QIcon>
#include <QLocale>
#include <QSignalSpy>
#include <QStyle>
#include <QWheelEvent>
#include <QtTest>

#include <memory>

class TestInputWidgets : public QObject
{
    Q_OBJECT

private:
    static bool isRed(const QLineEdit* field)
    {
        return field->palette().color(QPalette::Active, QPalette::Text) == QColor(Qt::red);
    }

    // A point of the field whose nearest cursor position is index.
    static QPoint pointAt(QLineEdit* field, int index)
    {
        // Scans the middle row from the left and takes the first matching pixel, so the result
        // does not depend on font metrics. If no pixel matches, x is -1, which callers can test
        // for.
        for (int x = 0; x < field->width(); ++x) {
            const QPoint p(x, field->height() / 2);
            if (field->cursorPositionAt(p) == index)
                return p;
        }
        return QPoint(-1, -1);
    }

    static bool turnWheel(QLineEdit* field, const QPoint& at, int delta)
    {
        // A delta of 120 is one notch of a usual wheel. The pixel delta stays null, so only the
        // angle can turn a digit.
        QWheelEvent wheel(at, field->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        // The event is delivered before this returns, and the result tells whether the field
        // handled it.
        return QApplication::sendEvent(field, &wheel);
    }

    static std::unique_ptr<CustomQDoubleSpinBox> shownField(const QString& text)
    {
        std::unique_ptr<CustomQDoubleSpinBox> field(new CustomQDoubleSpinBox(0));
        field->resize(200, 30);
        field->show();
        field->setText(text);
        return field;
    }

private Q_SLOTS:
    void initTestCase() { initTestEnvironment(); }

    // Runs after each test function and data row, also after a failed comparison, so the German
    // locale set below cannot leak into later tests.
    void cleanup() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void startsValidAtZero()
    {
        CustomQDoubleSpinBox field(3);
        QCOMPARE(field.value(), 0.0);
        QCOMPARE(field.getMinimum(), 0.0);
        QCOMPARE(field.getMaximum(), 100.0);
        QVERIFY(!field.isInvalid());
        QVERIFY(!field.parent());
        QVERIFY(!CustomQDoubleSpinBox::paletteFirst);
        for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
            QCOMPARE(CustomQDoubleSpinBox::paletteWrong.color(group, QPalette::Text), QColor(Qt::red));
    }

    void textIsReadAsNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<double>("value"); // held afterwards; the field held 7 before

        QTest::newRow("decimal") << "1.5" << true << 1.5;
        QTest::newRow("negative exponent") << "-2e3" << true << -2000.0;
        QTest::newRow("surrounding blanks") << " 3 " << true << 3.0;
        // The default range is 0 to 100, yet 150 and -1 count as valid and are held unchanged:
        // text outside the range is neither clamped nor marked.
        QTest::newRow("above maximum") << "150" << true << 150.0;
        QTest::newRow("below minimum") << "-1" << true << -1.0;
        QTest::newRow("largest float") << "3.4028234663852886e38" << true << 3.4028234663852886e38;
        QTest::newRow("empty") << "" << false << 7.0;
        QTest::newRow("trailing letter") << "1.2x" << false << 7.0;
        QTest::newRow("decimal comma") << "1,5" << false << 7.0;
        QTest::newRow("two points") << "1.2.3" << false << 7.0;
        QTest::newRow("group separator") << "1,000" << false << 7.0;
        // A double ends near 1.8e308, so 1e400 is refused instead of becoming infinity.
        QTest::newRow("overflow") << "1e400" << false << 7.0;
        QTest::newRow("nan") << "nan" << false << 7.0;
        QTest::newRow("inf") << "inf" << false << 7.0;
        QTest::newRow("sign only") << "-" << false << 7.0;
    }

    void textIsReadAsNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(double, value);

        CustomQDoubleSpinBox field(1);
        // Starting from 7 tells a kept value from one reset to 0. The spy is created afterwards,
        // so it counts only the signal that setText causes.
        field.setValue(7);
        QSignalSpy changed(&field, &CustomQDoubleSpinBox::valueChanged);
        field.setText(text);
        QCOMPARE(field.isInvalid(), !valid);
        QCOMPARE(isRed(&field), !valid);
        QCOMPARE(field.value(), value);
        // Refused text also signals once, carrying the value still held: "1.2x" gives 7, not 1.2.
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toDouble(), value);
    }

    void decimalPointWhateverTheLocale()
    {
        // German writes the decimal comma, so a field that followed the default locale would
        // accept "1,5" and refuse "1.5".
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        CustomQDoubleSpinBox field(0);
        field.setText("1,5");
        QVERIFY(field.isInvalid());
        field.setText("1.5");
        QVERIFY(!field.isInvalid());
        QCOMPARE(field.value(), 1.5);
        field.setValue(1234.5);
        QCOMPARE(field.text(), QString("1234.5"));
    }

    void setValueHoldsTheNumberShown()
    {
        CustomQDoubleSpinBox field(0);
        QSignalSpy changed(&field, &CustomQDoubleSpinBox::valueChanged);
        field.setValue(1.0 / 3.0);
        QCOMPARE(field.text(), QString("0.333333"));
        QCOMPARE(field.value(), 0.333333);
        QCOMPARE(changed.size(), 1);
        // Same text again: still the rounded number, not the one passed in.
        field.setValue(1.0 / 3.0);
        QCOMPARE(field.value(), 0.333333);
        // The text keeps six significant digits and the value follows the text: 1234567 is shown
        // as 1.23457e+06 and held as 1234570.
        field.setValue(1234567.0);
        QCOMPARE(field.text(), QString("1.23457e+06"));
        QCOMPARE(field.value(), 1234570.0);
    }

    void typingMarksAndUnmarks()
    {
        auto field = shownField("");
        field->setValue(1);
        field->setFocus();
        field->clear();
        QSignalSpy changed(field.get(), &CustomQDoubleSpinBox::valueChanged);
        QTest::keyClicks(field.get(), "1.2x");
        QVERIFY(field->isInvalid());
        QVERIFY(isRed(field.get()));
        // The value follows the typing up to "1.2"; the x makes the text invalid but leaves 1.2
        // held, and the signal repeats it.
        QCOMPARE(field->value(), 1.2);
        QCOMPARE(changed.last()[0].toDouble(), 1.2);
        // Removing the x must clear the mark by itself, without a call to setValue or setText.
        QTest::keyClick(field.get(), Qt::Key_Backspace);
        QVERIFY(!field->isInvalid());
        QVERIFY(!isRed(field.get()));
        QCOMPARE(field->value(), 1.2);
    }

    void editingFinishedCarriesTheId()
    {
        CustomQDoubleSpinBox field(5);
        QSignalSpy finished(&field, &CustomQDoubleSpinBox::editingFinished);
        QTest::keyClick(&field, Qt::Key_Return);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished[0][0].toInt(), 5);
    }

    void wheelTurnsOneDigit_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("position");   // cursor position right of the pointer's character
        QTest::addColumn<QList<int>>("deltas");
        QTest::addColumn<QString>("expected");

        // The digit turned is the one left of the cursor position. Position 3 in "1.9" picks the
        // 9, which goes to 0 while the 1 stays, so a turn upwards can lower the number.
        QTest::newRow("up wraps without carry") << "1.9" << 3 << QList<int>{120} << "1.0";
        QTest::newRow("down wraps") << "1.0" << 1 << QList<int>{-120} << "0.0";
        // 360 is three notches of 120: 8 goes to 9, 0 and then 1.
        QTest::newRow("three notches") << "8" << 1 << QList<int>{360} << "1";
        QTest::newRow("two notches down") << "1" << 1 << QList<int>{-240} << "9";
        QTest::newRow("half notch") << "4.5" << 3 << QList<int>{60} << "4.5";
        // Partial turns add up across events: 60 + 60 reaches 120 and moves the 5 to 6.
        QTest::newRow("two half notches") << "4.5" << 3 << QList<int>{60, 60} << "4.6";
        // The running sum goes 60, 0, 60 and never reaches 120, so no digit moves. Counting turns
        // without their sign would give a step here.
        QTest::newRow("half notches undo") << "4.5" << 3 << QList<int>{60, -60, 60} << "4.5";
        QTest::newRow("point is no digit") << "4.5" << 2 << QList<int>{120} << "4.5";
        QTest::newRow("sign is no digit") << "-4" << 1 << QList<int>{120} << "-4";
        QTest::newRow("nothing left of pointer") << "4.5" << 0 << QList<int>{120} << "4.5";
        // Digits of the exponent turn like others: position 5 picks the final 5, and one notch
        // makes the number ten times larger.
        QTest::newRow("exponent digit") << "1e+05" << 5 << QList<int>{120} << "1e+06";
    }

    void wheelTurnsOneDigit()
    {
        QFETCH(QString, text);
        QFETCH(int, position);
        QFETCH(QList<int>, deltas);
        QFETCH(QString, expected);

        auto field = shownField(text);
        const QPoint at = pointAt(field.get(), position);
        QVERIFY(at.x() >= 0);
        for (int delta : deltas)
            QVERIFY2(turnWheel(field.get(), at, delta), "the wheel is used up by the field");
        QCOMPARE(field->text(), expected);
        QCOMPARE(field->value(), expected.toDouble());
    }

    void wheelLeavesRedTextAlone()
    {
        auto field = shownField("1.2x");
        QVERIFY(field->isInvalid());
        // The pointer is on the 1, a digit that would turn in valid text, so only the invalid
        // state can hold the wheel back.
        turnWheel(field.get(), pointAt(field.get(), 1), 120);
        QCOMPARE(field->text(), QString("1.2x"));
    }

    void rowButtonReportsItsId()
    {
        QPushButtonWithId button(4);
        QCOMPARE(button.getId(), 4);
        QVERIFY(!button.parent());
        QSignalSpy clicked(&button, &QPushButtonWithId::clicked);
        QTest::mousePress(&button, Qt::LeftButton);
        // Pressing alone reports nothing; the id comes with the release, as for an ordinary button
        // click.
        QCOMPARE(clicked.size(), 0);
        QTest::mouseRelease(&button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked[0][0].toInt(), 4);
    }

    void lineEditWithoutButton()
    {
        QWidget dialog;
        IconLineEdit field(&dialog);
        // The dialog passed to the constructor does not become the parent, so it will not delete
        // the field; whoever creates the field must see to that.
        QVERIFY(!field.parent());
        QVERIFY(!field.getRightButton());
        QCOMPARE(field.styleSheet(), QString("QLineEdit { padding-left: 0px; padding-right: 0px }"));
    }

    void rightButtonSitsInsideTheRightEnd()
    {
        IconLineEdit field;
        field.resize(300, 31);
        field.show();
        LineEditButton* button = field.createRightButton(QIcon(g_load_file_icon));
        QVERIFY(button);
        QCOMPARE(field.getRightButton(), button);
        // As a child of the field, the button is deleted along with it and its position is counted
        // from the field's corner.
        QCOMPARE(button->parentWidget(), &field);
        QCOMPARE(button->focusPolicy(), Qt::NoFocus);
        QCOMPARE(button->cursor().shape(), Qt::ArrowCursor);
        QCOMPARE(button->sizeHint(), button->iconSize());

        const int frame = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth);
        const QSize size = button->sizeHint();
        QCOMPARE(field.styleSheet(),
                 QString("QLineEdit { padding-left: 0px; padding-right: %1px }").arg(frame + size.width()));
        // A 300 pixel wide field has its last column at 299. With a 16 by 16 button and a frame of
        // 2, x is 299 - 16 - 4 = 279 and y is (31 - 16) / 2 = 7, rounded down.
        QCOMPARE(button->geometry(), QRect(QPoint(299 - size.width() - 2 * frame, (31 - size.height()) / 2), size));

        // The button has to follow a new size: both coordinates are worked out again from 199 and
        // 40.
        field.resize(200, 40);
        QCOMPARE(button->pos(), QPoint(199 - size.width() - 2 * frame, (40 - size.height()) / 2));

        QSignalSpy clicked(&field, &IconLineEdit::rightButtonClicked);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicked.size(), 1);
    }
};

QTEST_MAIN(TestInputWidgets)
#include "tst_inputwidgets.moc"
