#ifndef MORPHOLOGYSERIES_H
#define MORPHOLOGYSERIES_H

#include "helddataset.h"
#include "morphologyinput.h"

#include <QVector>

#include <memory>

// A series held as a window holds it, and what a morphology engine is given of it.
struct MorphologySeries
{
    explicit MorphologySeries(const QString& path)
        : dataset(path)
    {
        input.dataset = dataset.get();
        const QVector<int> cells = dataset ? dataset->getGeometry() : QVector<int>{0, 0, 0};
        for (int i = 0; i < 3; ++i)
            input.cells[i] = cells[i];
    }
    HeldDataset dataset;
    MorphologyInput input;
};

#endif // MORPHOLOGYSERIES_H
