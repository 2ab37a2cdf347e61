/*
 * Forwards each ScriptHost call to the default-script widget, the script editor or the
 * interpreter, so that code knowing only the ScriptHost interface can run, open and record
 * scripts.
 */
#include "scripthostimpl.h"

#include "scriptdefaultwidget.h"
#include "scripteditorwidget.h"
#include "scripthost.h"
#include "scriptinterpreter.h"

namespace {

class ScriptingHost : public ScriptHost
{
public:
    void runDefaultScript(int index, bool skipEmpty) override { ScriptDefaultWidget::runScript(index, skipEmpty); }
    void runScriptFile(const QString& path, bool show) override
    {
        ScriptEditorWidget::loadFile(path, show, true, false);
    }
    void updateScriptNames() override { ScriptDefaultWidget::updateNames(); }
    void openScriptSettings() override { ScriptDefaultWidget::getInstance(); }
    void openConsole() override { (new ScriptEditorWidget(nullptr))->show(); }
    QString recordLine(const QStringList& words) const override { return ScriptInterpreter::recordLine(words); }
};

} // namespace

void installScriptHost()
{
    // Static because install receives its address, so the object must outlive this function.
    static ScriptingHost host;
    ScriptHost::install(&host);
}
