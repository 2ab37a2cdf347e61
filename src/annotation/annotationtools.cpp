#include "annotationtools.h"

#include "colorscalesizewidget.h"
#include "toolhooks.h"
#include "windowhost.h"

void installAnnotationTools()
{
    // Registers hooks and script handlers only: it runs during static initialisation of the
    // window tests, where other files' globals may not exist yet.
    // The colour bar's menu holds the same entries; forceList tells its one window apart.
    ToolHooks::install(ToolHooks::action(36), [] { ColorScaleSizeWidget::getInstance(WindowHost::forceList); });
}
