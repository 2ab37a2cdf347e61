/*
 * Passes each release on as clicked(id), with the number given at construction.
 */
#include "qpushbuttonwithid.h"

QPushButtonWithId::QPushButtonWithId(int id)
    : QPushButton(nullptr)
    , id(id)
{
    connect(this, &QPushButton::released, this, &QPushButtonWithId::releasedId);
}

void QPushButtonWithId::releasedId()
{
    emit clicked(id);
}
