#include "anchor.h"

#include <QMutexLocker>

int Anchor::idCounter = 1;
QMutex Anchor::idMutex;

namespace {
int nextId()
{
    QMutexLocker lock(&Anchor::idMutex);
    return Anchor::idCounter++;
}
} // namespace

Anchor::Anchor(double headX, double headY, int fgRgb, int bgRgb)
    : foreground(qRgba(qRed(QRgb(fgRgb)), qGreen(QRgb(fgRgb)), qBlue(QRgb(fgRgb)), 255)),
      background(qRgba(qRed(QRgb(bgRgb)), qGreen(QRgb(bgRgb)), qBlue(QRgb(bgRgb)), 192)),
      headX(headX),
      headY(headY),
      // Beside the head rather than over it, so that the spot stays visible.
      labelX(headX + 10),
      labelY(headY),
      id(nextId())
{
}
