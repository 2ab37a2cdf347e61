#ifndef FORMULACOPY_H
#define FORMULACOPY_H

#include <QList>
#include <QString>

class Dataset;
class ImageHandler;
class ImageWidget;

// Shows formula over datasets, each read at the window's step plus its offset; "content
// operation" and the operations window apply formulas with it. False when the formula does
// not parse; the datasets and offsets are set either way.
bool applyFormula(ImageHandler* handler, const QList<Dataset*>& datasets, const QList<int>& offsets,
                  const QString& formula);

// A copy of source in the current group that shows formula over datasets, each read at the
// window's step plus its offset; "content compare" and the operations window make their
// result windows with it. formulaValid (may be null) tells whether the formula parsed; the
// copy is made either way.
ImageWidget* copyWithFormula(ImageWidget* source, const QList<Dataset*>& datasets, const QList<int>& offsets,
                             const QString& formula, bool* formulaValid);

#endif // FORMULACOPY_H
