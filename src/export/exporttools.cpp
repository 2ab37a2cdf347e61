#include "exporttools.h"

#include "exportgroupwidget.h"
#include "imagehandler.h"
#include "scriptcommands.h"
#include "scriptinterpreter.h"
#include "toolhooks.h"

#include <algorithm>

using ScriptCommands::isGiven;

namespace {

// "*", a left-out argument and "cur" are the current one, "all" all, anything else a list.
int listMode(const QVariant& value)
{
    if (!isGiven(value) || value.toString() == QLatin1String("cur"))
        return 0;
    return value.toString() == QLatin1String("all") ? 1 : 2;
}

bool groupExport(const QList<QVariant>& v)
{
    QString file = isGiven(v.at(0)) ? v.at(0).toString() : ExportGroupWidget::defaultName();
    const QStringList extensions = {QStringLiteral(".png"), QStringLiteral(".tif"), QStringLiteral(".jpg"),
                                    QStringLiteral(".bmp")};
    if (std::none_of(extensions.cbegin(), extensions.cend(), [&](const QString& e) { return file.endsWith(e); }))
        file += QStringLiteral(".png");
    const int percent = isGiven(v.at(3)) ? v.at(3).toInt() : 100;
    // The colours of the line hold for this export only.
    const int foreground = ImageHandler::exportFgColor;
    const int background = ImageHandler::exportBgColor;
    if (isGiven(v.at(4)))
        ImageHandler::exportFgColor = v.at(4).toInt();
    if (isGiven(v.at(5)))
        ImageHandler::exportBgColor = v.at(5).toInt();
    const bool datasetResolution = isGiven(v.at(6)) && v.at(6).toBool();
    const bool ok = ExportGroupWidget::doExport(file, listMode(v.at(1)), datasetResolution, v.at(1).toString(),
                                                listMode(v.at(2)), v.at(2).toString(), percent, true);
    ImageHandler::exportFgColor = foreground;
    ImageHandler::exportBgColor = background;
    return ok;
}

} // namespace

void installExportTools()
{
    // Registers hooks and script handlers only: it runs during static initialisation of the
    // window tests, where other files' globals may not exist yet.
    ToolHooks::install(QStringLiteral("export group"), [] { ExportGroupWidget::getInstance(); });
    ScriptInterpreter::installHandler(QStringLiteral("group"), QStringLiteral("export"), groupExport);
}
