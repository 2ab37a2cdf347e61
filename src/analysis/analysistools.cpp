/*
 * Connects numbered tool actions and script commands to the analysis windows. Some actions open
 * their window through getInstance(), while the scan and line actions pass a kind on to
 * EdxCommands, which also supplies the "edx" and "content" script handlers. A host object
 * installed in the same run lets code that knows only the LineScanHost interface create line scan
 * windows and add curves to them. The getInstance() calls sit inside lambdas, so those windows are
 * not asked for until a hook runs.
 */
#include "analysistools.h"

#include "datasetinfowidget.h"
#include "edxcommands.h"
#include "isolinewidget.h"
#include "linescanhost.h"
#include "linescanwidget.h"
#include "morphologywidget.h"
#include "operationsettingswidget.h"
#include "pickpointswidget.h"
#include "scriptinterpreter.h"
#include "segregationanalysiswidget.h"
#include "toolhooks.h"

namespace {

class LineScanWindows : public LineScanHost
{
public:
    LinescanWidget* createWindow(int mode) override
    {
        auto* window = new LinescanWidget();
        window->setMode(mode);
        return window;
    }

    void addCurve(LinescanWidget* target, Dataset* dataset, int fromStep, int toStep, int x1, int y1, int z1, int x2,
                  int y2, int z2, ImageHandler* handler, ImageWidget* source) override
    {
        target->addCurve(dataset, fromStep, toStep, x1, y1, z1, x2, y2, z2, handler, source);
        target->watchSource(source);
    }
};

} // namespace

void installAnalysisTools()
{
    // Registers hooks and script handlers only: it runs during static initialisation of the
    // window tests, where other files' globals may not exist yet.
    ToolHooks::install(ToolHooks::action(90), [] { MicrostructureAnalysisWidget::getInstance(); });
    installIsolineTools();
    ToolHooks::install(ToolHooks::action(60), [] { OperationSettingsWidget::getInstance(); });
    ToolHooks::install(ToolHooks::action(67), [] { DatasetInfoWidget::getInstance(); });
    ToolHooks::install(ToolHooks::action(91), [] { SegregationAnalysisWidget::getInstance(); });

    // Static, because the address handed to install() must stay valid after this function returns.
    static LineScanWindows lineScans;
    LineScanHost::install(&lineScans);

    ToolHooks::install(ToolHooks::action(54), [] { PickPointsWidget::getInstance(); });
    const struct
    {
        int id;
        const char* kind;
    } scans[] = {{56, "line"}, {68, "linetime"}, {57, "point"}, {58, "value"}, {86, "nonzero"}};
    for (const auto& scan : scans) {
        // The hook captures its own QString by value, so it does not depend on the local array
        // once this function has returned.
        const QString kind = QString::fromLatin1(scan.kind);
        ToolHooks::install(ToolHooks::action(scan.id), [kind] { EdxCommands::showLineScanAction(kind); });
    }
    // The position in the array, not the action number, is the kind handed on: action 61 gives 0
    // and action 88 gives 7.
    const int lineIds[8] = {61, 62, 63, 64, 65, 66, 87, 88};
    for (int kind = 0; kind < 8; ++kind)
        ToolHooks::install(ToolHooks::action(lineIds[kind]), [kind] { EdxCommands::defaultLineAction(kind); });

    ScriptInterpreter::installHandler(QStringLiteral("edx"), QStringLiteral("line"), EdxCommands::edxLine);
    ScriptInterpreter::installHandler(QStringLiteral("edx"), QStringLiteral("show"), EdxCommands::edxShow);
    ScriptInterpreter::installHandler(QStringLiteral("edx"), QStringLiteral("export"), EdxCommands::edxExport);
    ScriptInterpreter::installHandler(QStringLiteral("content"), QStringLiteral("info"), EdxCommands::contentInfo);
}
