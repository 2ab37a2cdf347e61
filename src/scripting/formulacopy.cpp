#include "formulacopy.h"

#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"

ImageWidget* copyWithFormula(ImageWidget* source, const QList<Dataset*>& datasets, const QList<int>& offsets,
                             const QString& formula, bool* formulaValid)
{
    ImageWidget* copy = MainWindow::getInstance()->loadCopy(source, QString());
    ImageHandler* handler = copy->getImageHandler();
    handler->setDatasets(datasets, false);
    handler->setTimestepMod(offsets);
    int errorPosition = -2;
    handler->setCommand(formula, int(datasets.size()), nullptr, &errorPosition);
    if (formulaValid)
        *formulaValid = errorPosition == -2;
    return copy;
}
