/*
 * Ties the export dialogs to the menu hooks and the script interpreter by registering callbacks
 * under fixed names. The menu callbacks open a dialog, while the script handlers turn a positional
 * argument list, in which "*" asks for a default, into one call of a dialog's static doExport and
 * hand back its result. A content export names its windows by ID; a group export works on whatever
 * the current group holds when it runs. The picture colours are no arguments of doExport: they
 * travel through static fields of ImageHandler, which groupExport sets before the call and puts
 * back after it.
 */
#include "exporttools.h"

#include "exportdatasetwidget.h"
#include "exportgroupwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scriptcommands.h"
#include "scriptinterpreter.h"
#include "toolhooks.h"

#include <QVariant>

#include <algorithm>

using ScriptCommands::isGiven;

namespace {

// Gives null for a value that is not an integer, an unknown ID or a window without an image
// handler, so callers may use the handler of a returned window unchecked.
ImageWidget* windowWithId(const QVariant& value)
{
    MainWindow* main = MainWindow::existingInstance();
    if (!main || value.type() != QVariant::Int)
        return nullptr;
    const int id = replaceWindowID(value.toInt());
    for (ImageWidget* window : main->getAllMembers()) {
        if (window->getID() == id && window->getImageHandler())
            return window;
    }
    return nullptr;
}

bool isStar(const QVariant& value)
{
    return value.type() == QVariant::String && value.toString() == QLatin1String("*");
}

// content export: window, file, steps, format, compress, datatype, region, geometry x y z,
// trilinear, then pairs of further window and datatype.
bool contentExport(const QList<QVariant>& values)
{
    if (values.size() < 11)
        return false;
    QList<ImageWidget*> windows;
    QList<QString> datatypes;
    // Jumps from 0 to 11, then goes in twos, as the first window's datatype sits apart at 5. With
    // 15 values the windows are at 0, 11 and 13, their datatypes at 5, 12 and 14. One bad window
    // ends the command before anything is exported.
    for (int position = 0; position < values.size(); position = position == 0 ? 11 : position + 2) {
        ImageWidget* window = windowWithId(values.at(position));
        if (!window)
            return false;
        const QVariant type = values.value(position == 0 ? 5 : position + 1);
        windows.append(window);
        datatypes.append(isStar(type) ? window->getDatatype() : type.toString());
    }

    const QString formatWord = values.at(3).toString();
    const int format = formatWord == QLatin1String("dream3d") ? 4
        : formatWord == QLatin1String("text")                 ? 3
        : formatWord == QLatin1String("vtkascii")             ? 2
        : formatWord == QLatin1String("vtk")                  ? 1
                                                              : 0;
    const QString steps = values.at(2).toString();
    // Here "*" means all steps, whereas listMode reads it as the current one.
    const int mode = steps == QLatin1String("cur") ? 0 : steps == QLatin1String("all") || isStar(values.at(2)) ? 1 : 2;

    // One given axis is enough for a custom geometry; the starred axes are filled from the first
    // window. For "* * 5" and a first window of 100 x 80 x 40 cells this gives 100, 80 and 5.
    const bool custom = !isStar(values.at(7)) || !isStar(values.at(8)) || !isStar(values.at(9));
    const int* own = windows.first()->getImageHandler()->getDimensions();
    int cells[3];
    for (int axis = 0; axis < 3; ++axis)
        cells[axis] = isStar(values.at(7 + axis)) ? own[axis] : values.at(7 + axis).toInt();

    // Left at "*", compression is on for format 0 only.
    const bool compress = isStar(values.at(4)) ? format == 0 : values.at(4).toBool();
    const bool region = !isStar(values.at(6)) && values.at(6).toBool();
    const bool trilinear = !isStar(values.at(10)) && values.at(10).toBool();
    QString file = values.at(1).toString();
    if (isStar(values.at(1)))
        file = ExportDatasetWidget::defaultName(windows);

    ExportDatasetWidget::getHiddenInstance(windows);
    return ExportDatasetWidget::doExport(windows, file, datatypes, format, QString(), mode, steps, custom, cells[0],
                                         cells[1], cells[2], region, trilinear, compress);
}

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
    // doExport picks the picture format by the extension: "plot" becomes "plot.png", "plot.tif"
    // stays. The match is case-sensitive.
    if (std::none_of(extensions.cbegin(), extensions.cend(), [&](const QString& e) { return file.endsWith(e); }))
        file += QStringLiteral(".png");
    // Text that is no number turns into 0, which doExport refuses as below 1 %.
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
    // doExport reports a refusal or a memory shortage by returning false, so the colours are put
    // back then too.
    ImageHandler::exportFgColor = foreground;
    ImageHandler::exportBgColor = background;
    return ok;
}

} // namespace

void installExportTools()
{
    // Registers hooks and script handlers only: it runs during static initialisation of the
    // window tests, where other files' globals may not exist yet.
    ToolHooks::install(QStringLiteral("export dataset"), [] {
        // The group is looked up when the entry is used, not when it is installed; without a main
        // window nothing happens.
        if (MainWindow* main = MainWindow::existingInstance())
            ExportDatasetWidget::getInstance(main->getGroupMembers(true, false, false));
    });
    ScriptInterpreter::installHandler(QStringLiteral("content"), QStringLiteral("export"), contentExport);
    ToolHooks::install(QStringLiteral("export group"), [] { ExportGroupWidget::getInstance(); });
    ScriptInterpreter::installHandler(QStringLiteral("group"), QStringLiteral("export"), groupExport);
}
