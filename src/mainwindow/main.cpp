#include "commandline.h"
#include "icons.h"
#include "mainwindow.h"
#include "version.h"

#include <QApplication>
#include <QFile>
#include <QIcon>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
    initIconResources();
    QApplication::setWindowIcon(QIcon(g_kestran_16_icon));

    // Unbuffered on the descriptors, so messages keep their order with other output.
    QFile out;
    QFile err;
    out.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(fileno(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered);
    CommandLine commandLine;
    if (!commandLine.parse(QCoreApplication::arguments(), out, err))
        return commandLine.exitStatus().value_or(0);

    // The data files, vector views and scripts of the command line are taken up by the
    // loading code, which needs window groups; the window starts empty until then.
    MainWindow::setShowGui(commandLine.showGui());
    MainWindow* window = MainWindow::getInstance();
    window->showMainWindow();
    const int status = QApplication::exec();
    delete window;
    return status;
}
