#ifndef TOOLHOOKS_H
#define TOOLHOOKS_H

#include <QString>

#include <functional>

// The analysis, export and annotation windows sit above the layers whose menus open them;
// those layers run them by name, and the upper libraries install the code at start-up.
class ToolHooks
{
public:
    using Action = std::function<void()>;

    ToolHooks() = delete;

    // Replaces what was installed under the name; an empty action uninstalls.
    static void install(const QString& name, Action action);
    // False when nothing is installed under the name.
    static bool run(const QString& name);
    static bool installed(const QString& name);

    // The name of a menu entry of the dataset-menu dispatcher.
    static QString action(int id) { return QStringLiteral("action %1").arg(id); }
};

#endif // TOOLHOOKS_H
