#ifndef MORPHOLOGYINPUTFROMIMAGE_H
#define MORPHOLOGYINPUTFROMIMAGE_H

#include "morphologyinput.h"

class ImageHandler;

// The morphology engines' inputs as a window gives them now: its first dataset, its first
// time offset, its cell counts, and the STL folder under the last-used folder. Called on the
// GUI thread when the engine is made, so a later choice of folder or offset leaves a run alone.
MorphologyInput morphologyInputFromImage(ImageHandler* handler);

#endif // MORPHOLOGYINPUTFROMIMAGE_H
