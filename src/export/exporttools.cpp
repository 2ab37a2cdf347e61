#include "exporttools.h"

void installExportTools()
{
    // Registers hooks and script handlers only: it runs during static initialisation of the
    // window tests, where other files' globals may not exist yet.
}
