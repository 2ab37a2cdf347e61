#include "icons.h"
#include "version.h"

#include <QApplication>
#include <QIcon>
#include <QTextStream>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setOrganizationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
    initIconResources();
    QApplication::setWindowIcon(QIcon(g_kestran_16_icon));

    // The main window comes with the window-management work; until then say so plainly.
    QTextStream(stdout) << APP_NAME << ' ' << APP_VERSION
                        << ": the main window is not built yet; nothing to show.\n";
    return 0;
}
