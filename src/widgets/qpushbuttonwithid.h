#ifndef QPUSHBUTTONWITHID_H
#define QPUSHBUTTONWITHID_H

#include <QPushButton>

// Push button of one row of a dialog; tells which row it belongs to when released.
class QPushButtonWithId : public QPushButton
{
    Q_OBJECT

public:
    explicit QPushButtonWithId(int id);

    int getId() const { return id; }

signals:
    void clicked(int id);

private slots:
    void releasedId();

private:
    const int id;
};

#endif // QPUSHBUTTONWITHID_H
