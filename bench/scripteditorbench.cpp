// Cost of the script editor's colouring and of the console's run loop.
// Usage: scripteditorbench [folder]
#include "benchreference.h"
#include "analysistools.h"
#include "annotationtools.h"
#include "exporttools.h"
#include "imageloader.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scripteditor.h"
#include "scripteditorwidget.h"
#include "scripthostimpl.h"
#include "scriptinterpreter.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Returns the shortest of the given number of runs in milliseconds; with no rounds it returns the
// starting value of 1e300.
double bestMs(int rounds, const std::function<void()>& f)
{
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

// A script of every kind of line: commands with arguments, errors, groups, quotes, comments.
QString script(int lines)
{
    const QStringList kinds = {
        QStringLiteral("timestep set * 3"),
        QStringLiteral("edx points * 1 1 1 4 1 1 2 1 1"),
        QStringLiteral("#a comment line"),
        QStringLiteral("window name 1 \"my window\""),
        QStringLiteral("colorscale range * 0 1 cur"),
        QStringLiteral("isoline set 0.1 0.2 0.3 0.4"),
        QStringLiteral("window"),
        QStringLiteral("content zoom 1 0 10 0 10 true"),
    };
    QStringList text;
    // Cycles through the eight kinds, so 10000 lines hold 1250 of each.
    for (int i = 0; i < lines; ++i)
        text.append(kinds.at(i % kinds.size()));
    return text.join(QLatin1Char('\n'));
}

// Writes one small ASCII VTK file per step and stops at the first that fails, leaving the earlier
// ones in place. The 4 x 1 x 3 dimensions must match the 12 of POINT_DATA and of the value loop.
bool writeSeries(const QString& folder, int steps)
{
    QDir().mkpath(folder);
    for (int s = 0; s < steps; ++s) {
        QByteArray out = "# vtk DataFile Version 3.0\nt = " + QByteArray::number(s) + " s\nASCII\n\n"
                         "DATASET STRUCTURED_POINTS\nDIMENSIONS 4 1 3\nORIGIN 0 0 0\nSPACING 1 1 1\n\n"
                         "POINT_DATA 12\n\nSCALARS conc float\nLOOKUP_TABLE default\n";
        // Values differ between steps: step 2 holds 200 to 211.
        for (int i = 0; i < 12; ++i)
            out += QByteArray::number(i + 100 * s) + '\n';
        QFile file(QStringLiteral("%1/b_%2.vtk").arg(folder).arg(s));
        if (!file.open(QIODevice::WriteOnly) || file.write(out) != out.size())
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    quietPlatformWarnings();
    // Must be set before the application is constructed, since Qt picks its platform plugin there;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    installScriptHost();
    installAnalysisTools();
    installExportTools();
    installAnnotationTools();
    const QString folder = (argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::tempPath()) + "/scripteditorbench";
    constexpr int lines = 10000;

    const QString text = script(lines);
    const QString path = folder + QStringLiteral("/long.kvksc");
    QDir().mkpath(folder);
    {
        // The block closes the file, so its buffered text is on disk before the timed loads open
        // it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0) {
            std::printf("cannot write %s\n", qPrintable(path));
            return 1;
        }
    }

    // The reference includes building and destroying the edit as well as reading and decoding the
    // file.
    const double plain = bestMs(5, [&] {
        QPlainTextEdit edit;
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        edit.setPlainText(QString::fromUtf8(file.readAll()));
    });
    // Loading into a console that is already open, as a user does.
    std::vector<std::unique_ptr<ScriptEditorWidget>> consoles;
    // One console for each round of the timing below, built outside the measured time. The count
    // must match the rounds passed to bestMs, because every round takes the next element by index.
    for (int i = 0; i < 5; ++i)
        consoles.emplace_back(new ScriptEditorWidget());
    int round = 0;
    const double console = bestMs(5, [&] { consoles[round++]->load(path, false); });
    for (auto& widget : consoles)
        widget->getEditor()->document()->setModified(false);
    std::printf("%d lines into a plain text edit:       %8.1f ms (reference)\n", lines, plain);
    std::printf("%d lines into a console, highlighted: %8.1f ms, %.2fx the reference (target at most 3x, under 1 s)\n",
                lines, console, console / plain);

    // Comment lines on a group of four windows of a 100-step series.
    if (!writeSeries(folder + QStringLiteral("/series"), 100)) {
        std::printf("cannot write the series\n");
        return 1;
    }
    MainWindow::setShowGui(false);
    MainWindow* main = MainWindow::getInstance();
    for (int w = 0; w < 4; ++w)
        ScriptInterpreter::exec(QStringLiteral("window"), QStringLiteral("add"),
                                {folder + QStringLiteral("/series/b_0.vtk")});
    // No event loop is running here, so events are processed by hand while the loaders work. The
    // wait ends after 200 passes, about 2 s of sleep, even if loaders are still pending.
    for (int i = 0; i < 200 && ImageWidget::pendingLoaders() > 0; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    // One more pass handles events posted after the last one in the loop, so that they don't fall
    // into the timings.
    QCoreApplication::processEvents();

    QStringList comments;
    for (int i = 0; i < lines; ++i)
        comments.append(QStringLiteral("#comment %1").arg(i));
    const double exec = bestMs(5, [&] {
        for (const QString& line : qAsConst(comments)) {
            // Splitting is part of the reference, as each line has to be cut into words before
            // exec can take it. value() gives an empty string for a missing word, so a short line
            // needs no check of its own.
            const QStringList words = ScriptInterpreter::split(line, true);
            ScriptInterpreter::exec(words.value(0), words.value(1), words.mid(2));
        }
    });
    ScriptEditorWidget runner;
    // The editor holds the same lines that apply() is given, so the text and the list agree by
    // index.
    runner.getEditor()->setPlainText(comments.join(QLatin1Char('\n')));
    const double run = bestMs(5, [&] { runner.apply(comments, 0, comments.size()); });
    runner.getEditor()->document()->setModified(false);
    std::printf("%d comment lines through exec alone:    %8.1f ms (reference)\n", lines, exec);
    std::printf("%d comment lines run by the console:   %8.1f ms, %.2fx the reference (target at most 2x)\n", lines,
                run, run / exec);

    // Loaders are stopped before the main window is deleted. The consoles and the runner are
    // destroyed later, on return, and still before the application, which was declared first.
    ImageLoader::stopAll();
    delete main;
    return 0;
}
