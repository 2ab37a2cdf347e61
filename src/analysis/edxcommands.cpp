#include "edxcommands.h"

#include "curveinfowidget.h"
#include "curvetablewidget.h"
#include "dataset.h"
#include "datasetinfowidget.h"
#include "filewriter.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "linescanwidget.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "pickpointswidget.h"
#include "scriptcommands.h"
#include "scriptrecorder.h"

#include <QPointer>

#include <memory>

#include <qwt_plot_curve.h>

#include <algorithm>
#include <cstdio>

namespace EdxCommands
{
namespace {

int curveMode(const QString& kind)
{
    if (kind == QLatin1String("point"))
        return 1;
    if (kind == QLatin1String("value"))
        return 2;
    if (kind == QLatin1String("nonzero"))
        return 3;
    return 0;
}

// "cur", the star or a left-out argument give -1; a whole number N the step N - 1. The check
// lets lists and ranges through, which name no single step.
bool stepArgument(const QVariant& value, int* step)
{
    const QString text = value.toString();
    if (text == QLatin1String("cur") || text == QLatin1String("*")) {
        *step = -1;
        return true;
    }
    bool ok = false;
    const int number = text.toInt(&ok, 10);
    if (!ok || number < 1) {
        KVMessagebox::warning(QStringLiteral("Virtual EDX"),
                              QStringLiteral("\"%1\" names no single time step: give one step number or cur.")
                                  .arg(text));
        return false;
    }
    *step = number - 1;
    return true;
}

QList<ImageWidget*> groupWindows(bool skipNoImage)
{
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(skipNoImage, false, false) : QList<ImageWidget*>();
}

void record(const QString& line)
{
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(line);
}

} // namespace

LinescanWidget* makeCurves(const QList<ImageWidget*>& windows, const QString& kind, int first, int last,
                           bool ownRange, LinescanWidget* target)
{
    const int mode = curveMode(kind);
    const bool overTime = kind == QLatin1String("linetime");
    bool settled = false;
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window->getImageHandler();
        if (!handler)
            continue;
        // Copies: a curve may move the window's points while they are walked.
        const QList<QPoint> points = *window->getEdxCells();
        if (points.isEmpty())
            continue;
        QList<QPair<QPoint, QPoint>> pieces;
        if (mode == 1 || points.size() == 1) {
            for (const QPoint& p : qAsConst(points))
                pieces.append(qMakePair(p, p));
        } else {
            for (int i = 1; i < points.size(); ++i)
                pieces.append(qMakePair(points.at(i - 1), points.at(i)));
        }
        if (!overTime) {
            for (const auto& piece : qAsConst(pieces))
                target = handler->showLineScanCells(piece.first, piece.second, mode, window, target, first,
                                               mode == 0 ? 0 : last);
            continue;
        }
        if (ownRange) {
            // Every window over all of its own steps.
            for (int s = 0; s <= handler->getMaxTimestep(); ++s)
                for (const auto& piece : qAsConst(pieces))
                    target = handler->showLineScanCells(piece.first, piece.second, 0, window, target, s, 0);
            continue;
        }
        if (!settled) {
            // Steps beyond every window's last step would only repeat clamped curves.
            int largest = 0;
            for (ImageWidget* w : windows)
                if (w->getImageHandler())
                    largest = std::max(largest, w->getImageHandler()->getMaxTimestep());
            first = first < 0 ? 0 : first;
            last = last < 0 ? handler->getMaxTimestep() : last;
            if (first > last)
                std::swap(first, last);
            first = std::min(first, largest);
            last = std::min(last, largest);
            settled = true;
        }
        for (int s = first; s <= last; ++s)
            for (const auto& piece : qAsConst(pieces))
                target = handler->showLineScanCells(piece.first, piece.second, 0, window, target, s, 0);
    }
    return target;
}

// A curve that ran out of memory was said already; the line fails rather than show or write
// a table without it.
static bool curvesComplete(const LinescanWidget* window)
{
    for (CurveInfoWidget* row : window->getWidgets())
        if (row->ranOutOfMemory())
            return false;
    return true;
}

// A line scan needs points to scan along; without any, the line says why it did nothing.
static bool groupHasPoints(const QList<ImageWidget*>& windows)
{
    for (ImageWidget* window : windows)
        if (window->getImageHandler() && !window->getEdxCells()->isEmpty())
            return true;
    KVMessagebox::warning(QStringLiteral("No EDX points"),
                          QStringLiteral("No window of the current group has EDX points to scan along."));
    return false;
}

bool edxLine(const QList<QVariant>& values)
{
    const int kind = PickPointsWidget::defaultLineKind(values.value(0).toString());
    if (kind < 0)
        return false;
    PickPointsWidget::defaultPoints(groupWindows(true), kind);
    return true;
}

bool edxShow(const QList<QVariant>& values)
{
    int first = -1, last = -1;
    if (!stepArgument(values.value(1, QStringLiteral("*")), &first)
        || !stepArgument(values.value(2, QStringLiteral("*")), &last))
        return false;
    if (!groupHasPoints(groupWindows(false)))
        return false;
    LinescanWidget* window = makeCurves(groupWindows(false), values.value(0).toString(), first, last);
    if (!window)
        return false;
    window->show();
    return curvesComplete(window);
}

bool edxExport(const QList<QVariant>& values)
{
    int first = -1, last = -1;
    if (!stepArgument(values.value(2, QStringLiteral("*")), &first)
        || !stepArgument(values.value(3, QStringLiteral("*")), &last))
        return false;
    if (!groupHasPoints(groupWindows(false)))
        return false;
    const QString kind = values.value(0).toString();
    const QVariant filter = values.value(4);
    const bool filterOn = ScriptCommands::given(filter);
    const QVariant search = values.value(5);
    const float searchValue = ScriptCommands::given(search) ? float(search.toDouble()) : 0.0f;
    // The curves are made with the value the table's searches look for: none looks for another first.
    QPointer<LinescanWidget> window = new LinescanWidget();
    window->setMode(curveMode(kind));
    window->setNewCurveValue(searchValue);
    {
        // A step that cannot be read is said once, not once for each curve that meets it.
        const KVMessagebox::PostedOnce once;
        makeCurves(groupWindows(false), kind, first, last, false, window);
    }
    if (window && window->getWidgets().isEmpty())
        delete window.data();
    if (!window)
        return false;
    QList<QList<QPointF>> points;
    QList<QString> names;
    for (CurveInfoWidget* row : window->getWidgets()) {
        // Said already; a table without the curve, or without a step of it, is no table of the scan.
        if (row->ranOutOfMemory() || row->missedAStep()) {
            delete window.data();
            return false;
        }
        if (!row->isActive())
            continue;
        QList<QPointF> samples;
        const QwtPlotCurve* curve = row->getCurve();
        for (size_t i = 0; i < curve->dataSize(); ++i)
            samples.append(curve->sample(int(i)));
        points.append(samples);
        int from = 0, to = 0;
        row->getTimesteps(&from, &to);
        names.append(QStringLiteral("%1 [%2s]").arg(row->getName(), QString::number(from)));
    }
    // Both windows exist only for this line. A closed one would wait for the event loop, which
    // a running script holds: it would still hold the datasets and speak of later removals.
    std::unique_ptr<CurveTableWidget> table(new CurveTableWidget(points, names));
    CsvTable::Failure failure;
    const bool written =
        table->doExport(values.value(1).toString(), filterOn, filterOn ? filter.toDouble() : 0.0, nullptr, &failure);
    table.reset();
    delete window.data();
    if (!written)
        KVMessagebox::warning(QStringLiteral("Save failed"), failure.reason);
    return written;
}

namespace {

QString statisticsText(ImageWidget* window, bool global, bool complete, qint64 count, double sum, double mean,
                       float minimum, float maximum)
{
    const auto number = [](double value) { return QString::number(value, 'g', 6); };
    // One pass, so that a window name holding "%2" is not replaced again.
    return QStringLiteral("Window: %1\nRegion: %2\nMode: %3\nNumber of cells: %4\nSum of values: %5\n"
                          "Average value: %6\nMinimum value: %7\nMaximum value: %8\n")
        .arg(window->getWindowName(false),
             global ? QStringLiteral("Complete dataset") : QStringLiteral("Current region"),
             complete ? QStringLiteral("All timesteps as table") : QStringLiteral("Current timestep"),
             QString::number(count), number(sum), number(mean), number(minimum), number(maximum));
}

} // namespace

bool contentInfo(const QList<QVariant>& v)
{
    ImageWidget* window = ScriptCommands::windowById(v.at(0));
    if (!window || !window->getImageHandler())
        return false;
    const bool global = v.at(1).toString() == QLatin1String("global");
    const QString mode = v.at(2).toString();
    const bool complete = mode == QLatin1String("complete");
    ImageHandler* handler = window->getImageHandler();
    const QString exclude;
    qint64 count = 0;
    float minimum = 0, maximum = 0;
    double mean = 0, sum = 0, variance = 0, deviation = 0;
    QString text;
    QList<int> unread;
    if (mode == QLatin1String("list")) {
        const QList<float> times = handler->getDataset()->getElementTimes();
        QList<QList<QPointF>> curves = {{}, {}, {}};
        for (int step = 0; step <= handler->getMaxTimestep(); ++step) {
            // A step that cannot be read has no row; the others are still written.
            if (!handler->getStatistics(!global, step, step, &count, &minimum, &maximum, &mean, &sum, &variance,
                                        &deviation, &exclude, false)) {
                unread.append(step);
                continue;
            }
            const double time = double(times.value(step));
            curves[0].append(QPointF(time, mean));
            curves[1].append(QPointF(time, double(minimum)));
            curves[2].append(QPointF(time, double(maximum)));
        }
        if (curves.first().isEmpty())
            return false;
        QString table;
        auto* tableWidget = new CurveTableWidget(
            curves, {QStringLiteral("Average value"), QStringLiteral("Minimum value"), QStringLiteral("Maximum value")});
        tableWidget->doExport(QString(), false, 0, &table);
        text = QStringLiteral("Window: %1\nRegion: %2\nMode: All timesteps as exported graph\n")
                   .arg(window->getWindowName(false),
                        global ? QStringLiteral("Complete dataset") : QStringLiteral("Current region"))
               + table;
    } else {
        const int first = complete ? 0 : handler->getTimestep();
        const int last = complete ? handler->getMaxTimestep() : handler->getTimestep();
        if (!handler->getStatistics(!global, first, last, &count, &minimum, &maximum, &mean, &sum, &variance,
                                    &deviation, &exclude, false, &unread))
            return false;
        text = statisticsText(window, global, complete, count, sum, mean, minimum, maximum);
    }
    if (!unread.isEmpty()) {
        // Said once: in a box where someone looks, else beside the other reasons.
        const QString said = DatasetInfoWidget::leftOutText(unread);
        if (MainWindow::getShowGui()) {
            KVMessagebox::warning(DatasetInfoWidget::leftOutTitle, said);
        } else {
            const QByteArray line = said.toUtf8() + '\n';
            std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
            std::fflush(stderr);
        }
    }
    const QByteArray bytes = text.toUtf8();
    if (!ScriptCommands::isGiven(v.at(3))) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fflush(stdout);
        return true;
    }
    // A failed write leaves the earlier file as it was, never a cut one.
    QString reason;
    if (FileWriter::save(v.at(3).toString(), bytes, &reason))
        return true;
    KVMessagebox::warning(QStringLiteral("Save failed"), reason);
    return false;
}

void showLineScanAction(const QString& kind)
{
    LinescanWidget* window = makeCurves(groupWindows(false), kind, -1, 0, true);
    if (window) {
        QObject::connect(MainWindow::getInstance(), &MainWindow::reloadLineScanWidget, window,
                         &LinescanWidget::reloadCurves);
        window->show();
    }
    record(QStringLiteral("edx show %1").arg(kind));
}

void defaultLineAction(int kind)
{
    PickPointsWidget::defaultPoints(groupWindows(true), kind);
    record(QStringLiteral("edx line %1").arg(PickPointsWidget::defaultLineWord(kind)));
}

} // namespace EdxCommands
