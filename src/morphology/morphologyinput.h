#ifndef MORPHOLOGYINPUT_H
#define MORPHOLOGYINPUT_H

#include <QString>

class Dataset;

// What a morphology engine reads of the window it analyses, as plain values taken when the
// engine is made; the engine runs on its own thread and asks the window nothing later.
struct MorphologyInput
{
    // The analysed dataset; whoever starts the run keeps it reserved until the engine is done.
    Dataset* dataset = nullptr;
    // Added to every step index (the window's time offset).
    int stepOffset = 0;
    // Cells along x, y and z.
    int cells[3] = {0, 0, 0};
    // Where the 3D engine writes its STL files.
    QString outputFolder;
};

#endif // MORPHOLOGYINPUT_H
