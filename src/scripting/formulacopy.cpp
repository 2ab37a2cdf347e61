/*
 * Puts a formula with its datasets and step offsets into an image handler; copyWithFormula does so
 * on a new copy of a window, using applyFormula.
 */
#include "formulacopy.h"

#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"

bool applyFormula(ImageHandler* handler, const QList<Dataset*>& datasets, const QList<int>& offsets,
                  const QString& formula)
{
    handler->setDatasets(datasets, false);
    handler->setTimestepMod(offsets);
    // The start value doubles as the success mark: if it is still -2 after setCommand, no error
    // position was reported.
    int errorPosition = -2;
    handler->setCommand(formula, int(datasets.size()), nullptr, &errorPosition);
    return errorPosition == -2;
}

ImageWidget* copyWithFormula(ImageWidget* source, const QList<Dataset*>& datasets, const QList<int>& offsets,
                             const QString& formula, bool* formulaValid)
{
    ImageWidget* copy = MainWindow::getInstance()->loadCopy(source, QString());
    const bool valid = applyFormula(copy->getImageHandler(), datasets, offsets, formula);
    if (formulaValid)
        *formulaValid = valid;
    return copy;
}
