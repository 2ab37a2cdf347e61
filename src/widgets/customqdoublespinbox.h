#ifndef CUSTOMQDOUBLESPINBOX_H
#define CUSTOMQDOUBLESPINBOX_H

#include <QLineEdit>
#include <QPalette>
#include <QString>

class QEvent;

// Line edit for one floating-point number. Text that is no number turns red and leaves the
// last valid value in place; the mouse wheel turns the single digit left of the pointer.
class CustomQDoubleSpinBox : public QLineEdit
{
    Q_OBJECT

public:
    explicit CustomQDoubleSpinBox(int id);

    void setValue(double v);
    double value() const { return currentValue; }
    bool isInvalid() const { return invalid; }
    int getId() const { return id; }

    // The bounds are kept for the caller only; no value is refused or clipped by them.
    void setRange(double min, double max);
    void setMinimum(double min) { minimum = min; }
    void setMaximum(double max) { maximum = max; }
    double getMinimum() const { return minimum; }
    double getMaximum() const { return maximum; }

    static QPalette paletteOk;
    static QPalette paletteWrong;
    static bool paletteFirst;

signals:
    void valueChanged(double value);
    void editingFinished(int id);

public slots:
    void change(const QString& text);
    void finish();

protected:
    bool event(QEvent* e) override;

private:
    const int id;
    double minimum = 0;
    double maximum = 100;
    double currentValue = 0;
    bool invalid = false;
    bool updating = false;
    int wheelRest = 0;
};

#endif // CUSTOMQDOUBLESPINBOX_H
