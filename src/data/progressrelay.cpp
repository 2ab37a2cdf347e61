/*
 * Holds the single relay, built on first use, and a process-wide flag that starts true.
 */
#include "progressrelay.h"

namespace {
bool windowsShown = true;
} // namespace

ProgressRelay* ProgressRelay::instance()
{
    static ProgressRelay relay;
    return &relay;
}

bool ProgressRelay::showWindows()
{
    return windowsShown;
}

void ProgressRelay::setShowWindows(bool on)
{
    windowsShown = on;
}
