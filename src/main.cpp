#include "analysistools.h"
#include "annotationtools.h"
#include "commandline.h"
#include "dialogmessagesink.h"
#include "eventloop.h"
#include "exporttools.h"
#include "icons.h"
#include "kestranapplication.h"
#include "mainwindow.h"
#include "memoryshortage.h"
#include "scripthostimpl.h"
#include "version.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QLocale>
#include <QStyleFactory>
#include <QIcon>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {
// A standard descriptor left closed would be taken by the first file or connection opened,
// and output meant for it would land there. /dev/null, opened the other way round, takes its
// number, so that a write to it fails with a reason. 0, or the error number where that fails.
int takeClosedStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number, since those below are open.
        const int opened = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (opened < 0)
            return errno;
        if (opened != fd) {
            ::close(opened);
            return EBADF;
        }
    }
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    if (const int error = takeClosedStandardDescriptors()) {
        std::fprintf(stderr, "/dev/null could not be opened in place of a closed standard descriptor: %s\n",
                     std::strerror(error));
        return EXIT_FAILURE;
    }
    MemoryShortage::holdReserve();
    KestranApplication app(argc, argv);
    static DialogMessageSink dialogs;
    // Without a screen nobody can answer a box, and a modal one would stop a script run for
    // good: boxes then go to standard error and questions count as not answered.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal"))
        KVMessagebox::setDefaultSink(&dialogs);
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
    MainWindow::moveOldScriptsFolder(QDir::homePath());

    // Unbuffered on the descriptors, so messages keep their order with other output.
    QFile out;
    QFile err;
    out.open(fileno(stdout), QIODevice::WriteOnly | QIODevice::Unbuffered);
    err.open(fileno(stderr), QIODevice::WriteOnly | QIODevice::Unbuffered);
    CommandLine commandLine;
    if (!commandLine.parse(QCoreApplication::arguments(), out, err))
        return commandLine.exitStatus().value_or(0);

    MainWindow::setShowGui(commandLine.showGui());
    installScriptHost();
    installAnalysisTools();
    installExportTools();
    installAnnotationTools();
    MainWindow::getInstance()->handleArguments(commandLine);
    return runEventLoop();
}
