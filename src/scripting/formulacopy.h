#ifndef FORMULACOPY_H
#define FORMULACOPY_H

#include <QList>
#include <QString>

class Dataset;
class ImageWidget;

// A copy of source in the current group that shows formula over datasets, each read at the
// window's step plus its offset; "content compare" and the operations window make their
// result windows with it. formulaValid (may be null) tells whether the formula parsed; the
// copy is made either way.
ImageWidget* copyWithFormula(ImageWidget* source, const QList<Dataset*>& datasets, const QList<int>& offsets,
                             const QString& formula, bool* formulaValid);

#endif // FORMULACOPY_H
