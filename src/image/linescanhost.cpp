#include "linescanhost.h"

namespace {
// Installed during static initialisation: a function-local static is ready whatever the
// order of the files.
LineScanHost*& installed()
{
    static LineScanHost* host = nullptr;
    return host;
}
} // namespace

LineScanHost::~LineScanHost() = default;

void LineScanHost::install(LineScanHost* host)
{
    installed() = host;
}

LineScanHost* LineScanHost::instance()
{
    return installed();
}
