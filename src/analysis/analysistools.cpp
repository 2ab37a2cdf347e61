#include "analysistools.h"

#include "datasetinfowidget.h"
#include "operationsettingswidget.h"
#include "segregationanalysiswidget.h"
#include "toolhooks.h"

void installAnalysisTools()
{
    // Registers hooks and script handlers only: it runs during static initialisation of the
    // window tests, where other files' globals may not exist yet.
    ToolHooks::install(ToolHooks::action(60), [] { OperationSettingsWidget::getInstance(); });
    ToolHooks::install(ToolHooks::action(67), [] { DatasetInfoWidget::getInstance(); });
    ToolHooks::install(ToolHooks::action(91), [] { SegregationAnalysisWidget::getInstance(); });
}
