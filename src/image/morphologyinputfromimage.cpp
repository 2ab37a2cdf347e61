/*
 * Gathers a window's handler state into one value by plain reads; the handler must not be null,
 * since it is dereferenced at once.
 */
#include "morphologyinputfromimage.h"

#include "globals.h"
#include "imagehandler.h"

MorphologyInput morphologyInputFromImage(ImageHandler* handler)
{
    MorphologyInput input;
    input.dataset = handler->getDataset();
    input.stepOffset = handler->getTimestepMod().value(0);
    const int* dims = handler->getDimensions();
    for (int i = 0; i < 3; ++i)
        input.cells[i] = dims[i];
    input.outputFolder = Globals::getLastPath() + QStringLiteral("//STL_Files");
    return input;
}
