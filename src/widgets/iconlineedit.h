#ifndef ICONLINEEDIT_H
#define ICONLINEEDIT_H

#include <QLineEdit>

class LineEditButton;
class QIcon;
class QResizeEvent;

// Line edit with an icon button inside its right end, e.g. a file name with its chooser.
class IconLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    // Made without parent; the dialog's layout adopts it.
    explicit IconLineEdit(QWidget* unused = nullptr);

    LineEditButton* createRightButton(const QIcon& icon);
    LineEditButton* getRightButton() const { return rightButton; }

signals:
    void rightButtonClicked();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateStyleSheet();
    void placeButton();

    LineEditButton* rightButton = nullptr;
};

#endif // ICONLINEEDIT_H
