/*
 * Holds the pointer to the installed script host and falls back to a do-nothing one, so callers of
 * instance() need no null check.
 */
#include "scripthost.h"

namespace {

class NoScriptHost : public ScriptHost
{
public:
    void runDefaultScript(int, bool) override {}
    void runScriptFile(const QString&, bool) override {}
    void updateScriptNames() override {}
    void openScriptSettings() override {}
    void openConsole() override {}
    QString recordLine(const QStringList& words) const override { return words.join(QLatin1Char(' ')); }
};

} // namespace

ScriptHost* ScriptHost::current = nullptr;

ScriptHost& ScriptHost::instance()
{
    static NoScriptHost none;
    // Chosen anew on each call, so a later install takes effect.
    return current ? *current : none;
}
