#include "toolhooks.h"

#include <QHash>

namespace {

// Filled at start-up before any other thread runs; read on the GUI thread.
QHash<QString, ToolHooks::Action>& hooks()
{
    static QHash<QString, ToolHooks::Action> table;
    return table;
}

} // namespace

void ToolHooks::install(const QString& name, Action action)
{
    if (action)
        hooks().insert(name, std::move(action));
    else
        hooks().remove(name);
}

bool ToolHooks::run(const QString& name)
{
    const auto found = hooks().constFind(name);
    if (found == hooks().constEnd())
        return false;
    // A copy, so that an action may install or remove hooks.
    const Action action = found.value();
    action();
    return true;
}

bool ToolHooks::installed(const QString& name)
{
    return hooks().contains(name);
}
