#include "commandline.h"
#include "icons.h"
#include "version.h"

#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QTextStream>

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

    // The main window comes with the window-management work; until then say so plainly.
    QTextStream(stdout) << APP_NAME << ' ' << APP_VERSION
                        << ": the main window is not built yet; nothing to show.\n";
    return 0;
}
