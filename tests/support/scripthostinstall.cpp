// A test program that builds the main window runs it with scripting and the top layers' tools,
// as the program does.
#include "analysistools.h"
#include "annotationtools.h"
#include "exporttools.h"
#include "scripthostimpl.h"

namespace {
const bool scriptHostInstalled = (installScriptHost(), installAnalysisTools(), installExportTools(),
                                  installAnnotationTools(), true);
}
