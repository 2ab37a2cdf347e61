/*
 * Gives a new anchor its two colours, one opaque and one at 192 of 255, and the next id of a
 * shared counter.
 */
#include "anchor.h"

#include <QMutexLocker>

int Anchor::idCounter = 1;
QMutex Anchor::idMutex;

namespace {
int nextId()
{
    // Held through the increment, so two threads cannot draw the same id.
    QMutexLocker lock(&Anchor::idMutex);
    return Anchor::idCounter++;
}
} // namespace

Anchor::Anchor(QPointF headCell, QPointF labelCell, int fgRgb, int bgRgb)
    : foreground(qRgba(qRed(QRgb(fgRgb)), qGreen(QRgb(fgRgb)), qBlue(QRgb(fgRgb)), 255)),
      background(qRgba(qRed(QRgb(bgRgb)), qGreen(QRgb(bgRgb)), qBlue(QRgb(bgRgb)), 192)),
      headCell(headCell),
      labelCell(labelCell),
      id(nextId())
{
}
