#include "commandline.h"
#include "icons.h"
#include "mainwindow.h"
#include "recentfilehandler.h"
#include "version.h"

#include <QApplication>
#include <QFile>
#include <QFont>
#include <QLocale>
#include <QStyleFactory>
#include <QIcon>
#include <QTimer>

#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
    initIconResources();
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setWindowIcon(QIcon(g_kestran_16_icon));
    QApplication::setFont(QFont(QStringLiteral("Sans Serif"), 10));
    // Numbers on screen and in logged commands never carry group separators.
    QLocale locale(QLocale::English, QLocale::UnitedStates);
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    QLocale::setDefault(locale);

    // Unbuffered on the descriptors, so messages keep their order with other output.
    QFile out;
    QFile err;
    out.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(fileno(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered);
    CommandLine commandLine;
    if (!commandLine.parse(QCoreApplication::arguments(), out, err))
        return commandLine.exitStatus().value_or(0);

    // Vector views and scripts of the command line still wait for their loading code.
    MainWindow::setShowGui(commandLine.showGui());
    MainWindow* window = MainWindow::getInstance();
    window->showMainWindow();
    const QStringList dataFiles = commandLine.dataFiles();
    if (!dataFiles.isEmpty()) {
        // After the event loop has started, so the window is up before a long read.
        QTimer::singleShot(10, window, [window, dataFiles]() {
            window->loadMdiFiles(dataFiles);
            for (const QString& file : dataFiles)
                window->getRecentFiles()->setCurrentFile(file);
        });
    }
    const int status = QApplication::exec();
    delete window;
    return status;
}
