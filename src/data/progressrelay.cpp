#include "progressrelay.h"

ProgressRelay* ProgressRelay::instance()
{
    static ProgressRelay relay;
    return &relay;
}
