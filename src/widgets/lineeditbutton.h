#ifndef LINEEDITBUTTON_H
#define LINEEDITBUTTON_H

#include <QAbstractButton>

class QPaintEvent;

// Icon-only button that sits inside a line edit; no frame, so the field's border stays whole.
class LineEditButton : public QAbstractButton
{
    Q_OBJECT

public:
    explicit LineEditButton(QWidget* parent = nullptr);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

#endif // LINEEDITBUTTON_H
