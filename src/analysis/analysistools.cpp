#include "analysistools.h"

#include "isolinewidget.h"

void installAnalysisTools()
{
    // Registers hooks and script handlers only: it runs during static initialisation of the
    // window tests, where other files' globals may not exist yet.
    installIsolineTools();
}
