#include "exporttools.h"

#include "exportdatasetwidget.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scriptinterpreter.h"
#include "toolhooks.h"

#include <QVariant>

namespace {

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
    const int mode = steps == QLatin1String("cur") ? 0 : steps == QLatin1String("all") || isStar(values.at(2)) ? 1 : 2;

    const bool custom = !isStar(values.at(7)) || !isStar(values.at(8)) || !isStar(values.at(9));
    const int* own = windows.first()->getImageHandler()->getDimensions();
    int cells[3];
    for (int axis = 0; axis < 3; ++axis)
        cells[axis] = isStar(values.at(7 + axis)) ? own[axis] : values.at(7 + axis).toInt();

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

} // namespace

void installExportTools()
{
    // Registers hooks and script handlers only: it runs during static initialisation of the
    // window tests, where other files' globals may not exist yet.
    ToolHooks::install(QStringLiteral("export dataset"), [] {
        if (MainWindow* main = MainWindow::existingInstance())
            ExportDatasetWidget::getInstance(main->getGroupMembers(true, false, false));
    });
    ScriptInterpreter::installHandler(QStringLiteral("content"), QStringLiteral("export"), contentExport);
}
