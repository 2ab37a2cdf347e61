// A test program that builds the main window runs it with scripting, as the program does.
#include "scripthostimpl.h"

namespace {
const bool scriptHostInstalled = (installScriptHost(), true);
}
