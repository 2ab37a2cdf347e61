/*
 * Holds a double behind a plain text field and keeps text, value and colour in step. Typed text,
 * setValue() and the wheel all lead to change(), which parses the text, updates the held value or
 * the red marking and emits valueChanged. The wheel edits one character of the text instead of the
 * number, so it takes the same path.
 */
#include "customqdoublespinbox.h"

#include <QBrush>
#include <QWheelEvent>

#include <cmath>

QPalette CustomQDoubleSpinBox::paletteOk;
QPalette CustomQDoubleSpinBox::paletteWrong;
bool CustomQDoubleSpinBox::paletteFirst = true;

namespace {
constexpr int wheelNotch = 120;
}

CustomQDoubleSpinBox::CustomQDoubleSpinBox(int id)
    : QLineEdit(nullptr)
    , id(id)
{
    if (paletteFirst) {
        // Shared by all instances and taken from the first one built, while its colours are still
        // the normal ones.
        paletteOk = palette();
        paletteWrong.setBrush(QPalette::All, QPalette::Text, QBrush(Qt::red, Qt::SolidPattern));
        paletteFirst = false;
    }
    connect(this, &QLineEdit::textChanged, this, &CustomQDoubleSpinBox::change);
    connect(this, &QLineEdit::editingFinished, this, &CustomQDoubleSpinBox::finish);
}

void CustomQDoubleSpinBox::setValue(double v)
{
    // change() then replaces this by the parsed text: 1.23456789 is shown and held as 1.23457.
    currentValue = v;
    const QString shown = QString::number(v, 'g', 6);
    // The held value must be the one shown, also when the text stays the same.
    if (shown == text())
        change(shown);
    else
        setText(shown);
}

void CustomQDoubleSpinBox::setRange(double min, double max)
{
    minimum = min;
    maximum = max;
}

void CustomQDoubleSpinBox::change(const QString& text)
{
    // A valueChanged slot that sets the text again ends here instead of recursing.
    if (updating)
        return;
    updating = true;
    // Always '.' as decimal point, whatever the locale. "nan" and "inf" are no numbers for
    // the user and would reach the settings as such.
    bool ok = false;
    const double number = text.toDouble(&ok);
    if (ok && std::isfinite(number)) {
        currentValue = number;
        if (invalid) {
            setPalette(paletteOk);
            invalid = false;
        }
    } else if (!invalid) {
        setPalette(paletteWrong);
        invalid = true;
    }
    // Sent for invalid text too, then with the last valid value.
    emit valueChanged(currentValue);
    updating = false;
}

void CustomQDoubleSpinBox::finish()
{
    emit editingFinished(id);
}

bool CustomQDoubleSpinBox::event(QEvent* e)
{
    if (e->type() != QEvent::Wheel || invalid)
        return QLineEdit::event(e);

    auto* wheel = static_cast<QWheelEvent*>(e);
    // Fine wheels send parts of a notch: 80 and 80 make one step and leave 40 for the next event.
    wheelRest += wheel->angleDelta().y();
    int steps = 0;
    while (wheelRest >= wheelNotch) {
        wheelRest -= wheelNotch;
        ++steps;
    }
    while (wheelRest <= -wheelNotch) {
        wheelRest += wheelNotch;
        --steps;
    }
    if (steps == 0)
        return true;

    const int position = cursorPositionAt(wheel->position().toPoint()) - 1;
    QString shown = text();
    if (position < 0 || position >= shown.size())
        return true;
    const QChar c = shown.at(position);
    if (c.unicode() < '0' || c.unicode() > '9')
        return true;
    // No carry to the neighbour: 9 up gives 0, and 0 down gives -1, lifted to 9.
    int digit = (c.unicode() - '0' + steps) % 10;
    if (digit < 0)
        digit += 10;
    shown[position] = QChar('0' + digit);
    setText(shown);
    return true;
}
