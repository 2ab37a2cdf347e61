/*
 * Shows statistics of one image window's data as fields, a table, a graph over time or a
 * histogram. A change in a chooser, or the Update button after its check of the excluded value,
 * leads to currentIndexChanged, which holds the image handler for the run and lets showStatistics
 * evaluate the steps and swap the views. The views share the same grid cells, so displayedMode
 * names the one in place and leaveMode must take it down before the next is shown. The table, the
 * graph and the export all draw on series, which holds the last complete run over time.
 */
#include "datasetinfowidget.h"

#include "csvtable.h"
#include "dataset.h"
#include "filemanager.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "memoryshortage.h"
#include "messagebox.h"
#include "progresswindow.h"
#include "propertytablewidget.h"
#include "scriptrecorder.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>

#include <qwt_legend.h>
#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_grid.h>
#include <qwt_plot_histogram.h>
#include <qwt_plot_zoomer.h>

#include <cmath>
#include <new>
#include <vector>

// Set by the constructor and cleared on close as well as on destruction, because deletion follows
// the close later.
DatasetInfoWidget* DatasetInfoWidget::instance = nullptr;

namespace {

// The order counts: entry i sits in grid row 3 + i, the first seven are results, entries 2 to 6
// name the curves, and the last is the user's input.
const QStringList fieldLabels = {QStringLiteral("Number of cells"), QStringLiteral("Sum of values"),
                                 QStringLiteral("Average value"),   QStringLiteral("Variance"),
                                 QStringLiteral("Std Deviation"),   QStringLiteral("Minimum value"),
                                 QStringLiteral("Maximum value"),   QStringLiteral("Exclude value")};

// The graph and table quantities: rows 5 to 9 of the fields.
QList<QString> curveTitles()
{
    // Gives average, variance, deviation, minimum and maximum; the values array in showStatistics
    // and curveColors must keep this order.
    return fieldLabels.mid(2, 5);
}

const Qt::GlobalColor curveColors[5] = {Qt::black, Qt::blue, Qt::gray, Qt::green, Qt::red};

// The edges grow one bin width at a time; more than this many bins means a width too small
// to move the edge at all.
const int maxBins = 100000;

QString number(double value)
{
    // Six significant digits: 1234567 becomes 1.23457e+06.
    return QString::number(value, 'g', 6);
}

void showUnreadableStep()
{
    KVMessagebox::warning(QStringLiteral("Value calculation impossible"),
                          QStringLiteral("A dataset element is invalid an cannot be accessed."));
}

} // namespace

const QString DatasetInfoWidget::leftOutTitle = QStringLiteral("Time steps left out");

// Steps are counted from 0 inside and from 1 for the user, so steps 0 and 4 read "1, 5". The sum
// is done in 64 bits so that the largest int does not overflow.
QString DatasetInfoWidget::leftOutText(const QList<int>& steps)
{
    QStringList numbers;
    for (const int step : steps)
        numbers << QString::number(qint64(step) + 1);
    return QStringLiteral("These time steps cannot be read and are left out: %1.").arg(numbers.join(QStringLiteral(", ")));
}

// The window deletes itself on close, so the caller must not delete it. The constructor registers
// the new window as the instance.
DatasetInfoWidget* DatasetInfoWidget::getInstance()
{
    if (instance) {
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    return new DatasetInfoWidget();
}

// The number of bins grows with the logarithm of the cell count. For 0 to 10 and 1000 cells, k is
// 10.996 and the width about 0.909; ten inner edges fit below 10, which makes 11 bins, the last
// one slightly narrower because it ends at upper.
QList<double> DatasetInfoWidget::binEdges(double lower, double upper, double n)
{
    const double k = 1.0 + 3.332 * std::log10(n);
    const double width = std::fabs(upper - lower) / std::fabs(k);
    QList<double> result{lower};
    // Equal limits give width 0, and so does a count of 0, whose logarithm is minus infinity. Then
    // only the two limits are returned, so callers can count on at least two edges, that is one
    // bin.
    if (width > 0 && std::isfinite(width)) {
        double next = lower + width;
        // The second test ends the loop when the width is too small to change the sum in floating
        // point.
        while (next < upper && next > result.last() && result.size() < maxBins) {
            result.append(next);
            next = result.last() + width;
        }
    }
    result.append(upper);
    return result;
}

bool DatasetInfoWidget::checkString(const QString& text)
{
    if (text == QLatin1String("0") || text == QLatin1String("0.0"))
        return true;
    // A text that is no number converts to 0, so a nonzero result proves a number. Zero itself has
    // to be recognised by its spelling above.
    return text.toFloat() != 0.0f;
}

DatasetInfoWidget::DatasetInfoWidget()
    : QMainWindow(nullptr)
{
    // Set before the first evaluation, which may close this window: closeEvent then clears it, and
    // the test at the end of the constructor sees that nothing is to be shown.
    instance = this;
    setAttribute(Qt::WA_DeleteOnClose);

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    exportAction = file->addAction(QStringLiteral("&Export as table"));
    exportAction->setToolTip(QStringLiteral("Export values as csv table file."));
    connect(exportAction, &QAction::triggered, this, &DatasetInfoWidget::exportTableSlot);
    file->addSeparator();
    connect(file->addAction(QStringLiteral("Close")), &QAction::triggered, this, &QWidget::close);
    lineWidthMenu = menuBar()->addMenu(QStringLiteral("Line width"));
    connect(lineWidthMenu->addAction(QStringLiteral("Small")), &QAction::triggered, this,
            &DatasetInfoWidget::penWidthSmall);
    connect(lineWidthMenu->addAction(QStringLiteral("Medium")), &QAction::triggered, this,
            &DatasetInfoWidget::penWidthMedium);
    connect(lineWidthMenu->addAction(QStringLiteral("Large")), &QAction::triggered, this,
            &DatasetInfoWidget::penWidthLarge);

    // windows and windowBox are filled in the same order, so an index in the box is also the index
    // in the list. Without a main window both stay empty.
    if (MainWindow* main = MainWindow::existingInstance()) {
        for (ImageWidget* window : main->getGroupMembers(true, false, false))
            windows.append(window);
    }

    auto* central = new QWidget;
    grid = new QGridLayout(central);
    setCentralWidget(central);
    const auto addLabel = [this](const QString& text, int row) {
        auto* label = new QLabel(text);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, row, 0);
        return label;
    };
    windowBox = new QComboBox;
    for (const QPointer<ImageWidget>& window : qAsConst(windows)) {
        windowBox->addItem(window->getWindowName(false));
        connect(window, &ImageWidget::removed, this, &DatasetInfoWidget::closeWidgetSlot);
    }
    regionBox = new QComboBox;
    regionBox->addItems({QStringLiteral("Currently visible region"), QStringLiteral("Currently visible region (3D)"),
                         QStringLiteral("Complete 2D Slice"), QStringLiteral("Complete dataset")});
    // The index in this box is the mode number used throughout: 0 fields, 1 table, 2 graph, 3
    // histogram. It also indexes sizes, so the order of the entries must not change alone.
    modeBox = new QComboBox;
    modeBox->addItems({QStringLiteral("Current timestep"), QStringLiteral("All Timesteps as table"),
                       QStringLiteral("All Timesteps as graph"), QStringLiteral("Current timestep as histogram")});
    addLabel(QStringLiteral("Window"), 0);
    grid->addWidget(windowBox, 0, 2);
    addLabel(QStringLiteral("Region"), 1);
    grid->addWidget(regionBox, 1, 2);
    addLabel(QStringLiteral("Timesteps and display mode"), 2);
    grid->addWidget(modeBox, 2, 2);
    for (int i = 0; i < fieldLabels.size(); ++i) {
        labels.append(addLabel(fieldLabels.at(i), 3 + i));
        auto* edit = new QLineEdit;
        edit->setReadOnly(true);
        fields.append(edit);
        grid->addWidget(edit, 3 + i, 2);
    }
    fields.last()->setStyleSheet(QStringLiteral("QLineEdit { background-color: #DEDEDE }"));
    exclude = new QCheckBox;
    grid->addWidget(exclude, 10, 1);
    connect(exclude, &QCheckBox::clicked, this, &DatasetInfoWidget::checkboxState);

    plot = new QwtPlot;
    plot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("value"));
    plot->setAxisTitle(QwtPlot::xBottom, QStringLiteral("time in s"));
    plot->insertLegend(new QwtLegend, QwtPlot::RightLegend);
    zoomer = new QwtPlotZoomer(plot->canvas());
    // Covers the rows of the fields, hence it stays hidden until the graph mode has hidden them.
    grid->addWidget(plot, 3, 0, 11, 3);
    plot->hide();

    buttonBox = new QHBoxLayout;
    buttonBox->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    updateButton = new QPushButton(QStringLiteral("Update"));
    closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"));
    buttonBox->addWidget(updateButton);
    buttonBox->addWidget(closeButton);
    grid->addLayout(buttonBox, 15, 2);
    grid->setColumnStretch(1, 0);
    connect(closeButton, &QPushButton::released, this, &QWidget::close);
    connect(updateButton, &QPushButton::released, this, &DatasetInfoWidget::excludeValueSlot);

    // Connected only now: adding the first entry to an empty box changes its index, which would
    // start an evaluation in a half-built window.
    for (QComboBox* box : {windowBox, regionBox, modeBox})
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &DatasetInfoWidget::currentIndexChanged);

    setWindowTitle(QStringLiteral("Window properties"));
    // With no window to choose, currentIndexChanged would warn and close this window, so it is
    // shown with empty fields instead.
    if (!windows.isEmpty())
        currentIndexChanged(0);
    // An evaluation may have found the window gone and closed this one.
    if (instance == this)
        show();
}

DatasetInfoWidget::~DatasetInfoWidget()
{
    // A new window may have registered itself between the close and the deletion of this one, and
    // must stay registered.
    if (instance == this)
        instance = nullptr;
}

// Evaluates one step for the chosen region and returns false when the handler cannot deliver it.
// Reads the region box each time, so a run over many steps follows the box.
bool DatasetInfoWidget::statistics(ImageHandler* handler, int step, const QString& excludeText, Statistics* out) const
{
    // Two independent choices are packed in the index: 0 and 1 limit the evaluation to the visible
    // part, 1 and 3 take in all planes. Index 2 is therefore one complete slice.
    const int region = regionBox->currentIndex();
    const bool visible = region == 0 || region == 1;
    const bool allPlanes = region == 1 || region == 3;
    if (!handler->getStatistics(visible, step, step, &out->count, &out->minimum, &out->maximum, &out->mean, &out->sum,
                        &out->variance, &out->deviation, &excludeText, allPlanes))
        return false;
    // Rounding leaves a tiny variance where the values are equal.
    if (std::fabs(out->variance) <= double(1e-5f)) {
        // Both are cleared together so that they agree: a variance of 0.000004 would otherwise
        // show 0 beside a deviation of 0.002. The absolute value above also catches a slightly
        // negative variance.
        out->variance = 0;
        out->deviation = 0;
    }
    return true;
}

// Serves all three choosers and the Update button. The argument is ignored because the boxes are
// read afresh.
void DatasetInfoWidget::currentIndexChanged(int)
{
    MainWindow* main = MainWindow::existingInstance();
    // An index of -1, as an empty box has, yields a null window and ends in the warning below.
    ImageWidget* window = windows.value(windowBox->currentIndex());
    if (windows.isEmpty() || !window || !main || !main->getAllMembers().contains(window)) {
        KVMessagebox::warning(QStringLiteral("Invalid dataset"), QStringLiteral("\n The current dataset is not valid anymore!"));
        close();
        return;
    }
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const QPointer<ImageWidget> chosen(window);
    // The progress window lets events through: the window may go while its handler is read.
    ImageHandler* handler = window->getImageHandler();
    // Keeps the handler alive until finish gives it back, even if its window goes in between. A
    // release that returns true leaves the deletion to this code.
    handler->reserve();
    bool finished = false;
    // Runs its body once however often it is called: showStatistics calls it on its normal ways
    // out, and the catch block calls it again if memory ran out before or after that. A second
    // release or cursor restore would upset the counts. It holds finished by reference, so it must
    // not outlive this call.
    const auto finish = [handler, &finished]() {
        if (finished)
            return;
        finished = true;
        if (handler->release())
            delete handler;
        QApplication::restoreOverrideCursor();
    };
    // Handed down by address so that the catch block can end the progress display of a run that
    // threw in the middle of its loop.
    ProgressWidget* progress = nullptr;
    try {
        showStatistics(handler, chosen, finish, &progress);
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        if (progress)
            progress->done();
        // Before the message, so that the wait cursor does not stay while the user reads it.
        finish();
        showNoResult();
        KVMessagebox::outOfMemory(QStringLiteral("The statistics ran out of memory and were stopped."));
    }
}

void DatasetInfoWidget::showNoResult()
{
    // The choosers name the run that failed: the result before is not theirs, and a run may stop
    // with its views half replaced.
    exportAction->setEnabled(false);
    lineWidthMenu->setEnabled(false);
    series.clear();
    // Takes down the view that displayedMode still names; showLabels below brings the fields back.
    leaveMode(0);
    // leaveMode removes the histogram only if it was the displayed view. A run that failed while
    // building its first one leaves it here under another displayedMode.
    delete histogramPlot;
    histogramPlot = nullptr;
    // The eighth field is left alone, since it holds the user's excluded value.
    for (int i = 0; i < 7; ++i)
        fields.at(i)->clear();
    showLabels();
    displayedMode = 0;
}

// Evaluates, then replaces the view, in that order, so that a run that fails or is abandoned while
// reading steps leaves the earlier table or graph in place. Each return comes after a call of
// finish; only an exception leaves that to the caller.
void DatasetInfoWidget::showStatistics(ImageHandler* handler, const QPointer<ImageWidget>& chosen,
                                       const std::function<void()>& finish, ProgressWidget** progressOut)
{
    ImageWidget* window = chosen.data();
    // Tells, after events were let through, whether this object still exists; no member may be
    // touched before asking it.
    const QPointer<DatasetInfoWidget> self(this);

    const int mode = modeBox->currentIndex();
    // The table and the graph run from step 0 to the last one, the other modes evaluate just the
    // current step.
    const int first = (mode == 1 || mode == 2) ? 0 : handler->getTimestep();
    const int last = (mode == 1 || mode == 2) ? handler->getMaxTimestep() : handler->getTimestep();
    const QString excludeText = exclude->isChecked() ? fields.last()->text() : QString();

    Statistics current;
    // Over time, an unreadable current step is one of the steps left out.
    const bool overTime = mode == 1 || mode == 2;
    // The call stands first so that current is filled in each mode, while a failure ends the run
    // only where the current step is the whole result.
    if (!statistics(handler, handler->getTimestep(), excludeText, &current) && !overTime) {
        for (int i = 0; i < 7; ++i)
            fields.at(i)->clear();
        finish();
        showUnreadableStep();
        return;
    }
    // These limits are kept in members for histogramData, which spans its bins between them.
    lower = double(current.minimum);
    upper = double(current.maximum);
    const double x = excludeText.toDouble();
    if (x < lower)
        lower = x;
    else if (x > upper)
        upper = x;

    QList<int> leftOut;
    if (overTime) {
        QList<QList<QPointF>> collected;
        for (int i = 0; i < 5; ++i)
            collected.append(QList<QPointF>());
        const QList<float> times = handler->getDataset()->getElementTimes();
        // A single step gets no progress display, and then the checks after its update are skipped
        // too.
        ProgressWidget* progress = last > first ? new ProgressWidget(QStringLiteral("Analyzing..."),
                                                                     QStringLiteral("Analyzing data"), last - first + 1)
                                                : nullptr;
        *progressOut = progress;
        QList<int> unread;
        bool gone = false;
        for (int step = first; step <= last; ++step) {
            Statistics s;
            if (!statistics(handler, step, excludeText, &s)) {
                unread.append(step);
                // The step adds no point to any of the five lists, so they stay equally long and
                // the graph joins its neighbours with a line.
                continue;
            }
            // A step beyond the list of times gets time 0.
            const double time = double(times.value(step));
            const double values[5] = {s.mean, s.variance, s.deviation, double(s.minimum), double(s.maximum)};
            for (int i = 0; i < 5; ++i)
                collected[i].append(QPointF(time, values[i]));
            if (progress) {
                progress->setProgress(step - first + 1);
                MainWindow* now = MainWindow::existingInstance();
                // A quit taken in the update ends the run as a closed window does, unsaid.
                if (!self || !chosen || !now || !now->getAllMembers().contains(chosen.data())
                    || FileManager::isQuitting()) {
                    gone = true;
                    break;
                }
            }
        }
        if (progress)
            progress->done();
        *progressOut = nullptr;
        // Five steps with five unread ones count as failed, four unread ones do not. An abandoned
        // run cannot be failed as well, because the loop breaks only after a step that was read.
        const bool failed = unread.size() == last - first + 1;
        if (gone || failed) {
            // Works without this object, as it uses only the handler and the caller's variables.
            // The test of self must come before anything else is done for a failed run.
            finish();
            if (failed && self)
                showUnreadableStep();
            return;
        }
        leftOut = unread;
        series = collected;
        // Deletes the old curves along with detaching them, so the pointers in curves are dangling
        // until the list is cleared next. Attaching hands each new curve to the plot.
        plot->detachItems(QwtPlotItem::Rtti_PlotItem, true);
        curves.clear();
        const QList<QString> titles = curveTitles();
        for (int i = 0; i < 5; ++i) {
            auto* curve = new QwtPlotCurve(titles.at(i));
            curve->setRenderHint(QwtPlotItem::RenderAntialiased);
            curve->setSamples(series.at(i).toVector());
            curve->setPen(QPen(QColor(curveColors[i]), penWidth));
            curve->attach(plot);
            curves.append(curve);
        }
    }

    // Needs the old displayedMode, which is why that is updated only after the switch.
    leaveMode(mode);
    switch (mode) {
    case 2:
        resizeFor(2, 400, plot->sizeHint().height());
        plot->show();
        plot->replot();
        // Makes the axes of the new curves the base; zooming out would otherwise return to the
        // range of an earlier run.
        zoomer->setZoomBase();
        exportAction->setEnabled(true);
        lineWidthMenu->setEnabled(true);
        break;
    case 1:
        insertTable();
        resizeFor(1, 350, table->sizeHint().height());
        exportAction->setEnabled(true);
        lineWidthMenu->setEnabled(false);
        break;
    case 3:
        // Fills edges and counts, which plotHistogram then draws, so the order is fixed.
        histogramData(current.count);
        plotHistogram();
        histogramPlot->show();
        resizeFor(3, 400, histogramPlot->sizeHint().height());
        exportAction->setEnabled(false);
        lineWidthMenu->setEnabled(false);
        break;
    default:
        fields.at(0)->setText(QString::number(current.count));
        fields.at(1)->setText(number(current.sum));
        fields.at(2)->setText(number(current.mean));
        fields.at(3)->setText(number(current.variance));
        fields.at(4)->setText(number(current.deviation));
        fields.at(5)->setText(number(current.minimum));
        fields.at(6)->setText(number(current.maximum));
        // leaveMode hides the fields even when mode 0 follows mode 0, so they have to be shown
        // again here. At -1 it hid nothing.
        if (displayedMode != -1) {
            if (sizes[0].height() > 0)
                resize(sizes[0]);
            showLabels();
        }
        exportAction->setEnabled(false);
        lineWidthMenu->setEnabled(false);
        break;
    }
    displayedMode = mode;
    show();
    finish();
    record(window);
    // Once, after the table or graph of the readable steps is in place.
    if (!leftOut.isEmpty())
        KVMessagebox::warning(leftOutTitle, leftOutText(leftOut));
}

// Takes down the displayed view; mode is the one coming next. The table and graph are only hidden,
// while the histogram is deleted because it is built anew for each run.
void DatasetInfoWidget::leaveMode(int mode)
{
    switch (displayedMode) {
    case 0:
        hideLabels();
        break;
    case 1:
        if (table) {
            table->hide();
            if (mode == 2)
                table->getExportButton()->hide();
        }
        break;
    case 2:
        plot->hide();
        break;
    case 3:
        delete histogramPlot;
        histogramPlot = nullptr;
        break;
    default:
        break;
    }
}

// Returns to the size the window last had in this mode, as noted by resizeEvent. A height of 0
// means there is none yet, and the given size is used.
void DatasetInfoWidget::resizeFor(int mode, int width, int height)
{
    if (sizes[mode].height() > 0)
        resize(sizes[mode]);
    else
        resize(width, height);
}

void DatasetInfoWidget::hideLabels()
{
    for (int i = 0; i < fields.size(); ++i) {
        labels.at(i)->hide();
        fields.at(i)->hide();
    }
    exclude->hide();
}

void DatasetInfoWidget::showLabels()
{
    for (int i = 0; i < fields.size(); ++i) {
        labels.at(i)->show();
        fields.at(i)->show();
    }
    exclude->show();
}

QList<QList<QPointF>> DatasetInfoWidget::curvePoints() const
{
    return series;
}

void DatasetInfoWidget::insertTable()
{
    delete table;
    // Not left pointing at the deleted table when the new one runs out of memory.
    table = nullptr;
    table = new PropertyTableWidget(curvePoints(), curveTitles());
    table->showFileEdit(false);
    // The window's own menu exports the table.
    table->getExportButton()->hide();
    grid->addWidget(table, 3, 0, 10, 3);
}

void DatasetInfoWidget::histogramData(qint64 count)
{
    // The count of this computation: the fields show the last one of the plain mode.
    edges = binEdges(lower, upper, double(count));
    // One bin fewer than edges, all starting at 0; without a window or handler the histogram is
    // drawn with these empty bins.
    std::vector<double> bins(size_t(edges.size() - 1), 0.0);
    ImageWidget* window = windows.value(windowBox->currentIndex());
    if (window && window->getImageHandler()) {
        ImageHandler* handler = window->getImageHandler();
        // The same excluded value as in the statistics, so that the bins and the cell count behind
        // their width refer to the same cells.
        const QString excludeText = exclude->isChecked() ? fields.last()->text() : QString();
        handler->getHistogramCount(regionBox->currentIndex() < 2, handler->getTimestep(), 0, edges, bins.data(),
                                   &excludeText);
    }
    counts = QList<double>(bins.begin(), bins.end());
}

void DatasetInfoWidget::plotHistogram()
{
    // Covers a histogram that leaveMode did not remove; deleting null does nothing.
    delete histogramPlot;
    histogramPlot = new QwtPlot;
    histogramPlot->setCanvasBackground(QColor(Qt::gray));
    auto* lines = new QwtPlotGrid;
    lines->enableXMin(true);
    lines->enableYMin(true);
    lines->setMajorPen(QPen(Qt::black, 0, Qt::DotLine));
    lines->setMinorPen(QPen(Qt::gray, 0, Qt::DotLine));
    lines->attach(histogramPlot);
    histogramPlot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("# cells"));
    auto* bars = new QwtPlotHistogram(QString());
    bars->setStyle(QwtPlotHistogram::Columns);
    bars->setPen(QPen(Qt::black));
    bars->setBrush(QColor(65, 105, 225));
    bars->setOrientation(Qt::Vertical);
    QVector<QwtIntervalSample> samples;
    // Bar k reaches from edge k to edge k + 1: the edges 0, 5 and 10 give two bars, 0 to 5 and 5
    // to 10.
    for (int k = 0; k + 1 < edges.size(); ++k)
        samples.append(QwtIntervalSample(counts.value(k), QwtInterval(edges.at(k), edges.at(k + 1), QwtInterval::IncludeBorders)));
    bars->setSamples(samples);
    bars->attach(histogramPlot);
    grid->addWidget(histogramPlot, 3, 0, 10, 3);
    histogramPlot->replot();
}

void DatasetInfoWidget::exportTableSlot()
{
    // Goes on only for a displayed graph or a chosen table, the modes that work from series.
    if (displayedMode != 2 && modeBox->currentIndex() != 1)
        return;
    const QString path = CsvTable::chooseFile(this);
    if (path.isEmpty())
        return;
    // A separate table that is not shown does the writing, because the graph mode need not have
    // one. It takes the points from series, so the file holds what the graph or table was built
    // from.
    auto* written = new PropertyTableWidget(curvePoints(), curveTitles());
    CsvTable::Failure failure;
    const bool ok = written->doExport(path, nullptr, &failure);
    delete written;
    if (!ok)
        CsvTable::warnFailed(path, failure);
}

void DatasetInfoWidget::setPenWidth(double width)
{
    // Stored before the test, so that a width chosen while the graph is hidden applies to the
    // curves of the next run.
    penWidth = width;
    if (!plot->isVisible())
        return;
    for (QwtPlotCurve* curve : qAsConst(curves)) {
        QPen pen = curve->pen();
        pen.setWidthF(width);
        curve->setPen(pen);
    }
    plot->replot();
}

void DatasetInfoWidget::penWidthSmall()
{
    setPenWidth(1.0);
}

void DatasetInfoWidget::penWidthMedium()
{
    setPenWidth(2.5);
}

void DatasetInfoWidget::penWidthLarge()
{
    setPenWidth(4.0);
}

// Only switches the field between input and grey; no evaluation starts until Update is pressed or
// a chooser changes. Unticking drops the value that was entered.
void DatasetInfoWidget::checkboxState(bool checked)
{
    QLineEdit* edit = fields.last();
    if (checked) {
        edit->setStyleSheet(QStringLiteral("QLineEdit { background-color: white }"));
        edit->setReadOnly(false);
    } else {
        edit->clear();
        edit->setStyleSheet(QStringLiteral("QLineEdit { background-color: \t#DEDEDE }"));
        edit->setReadOnly(true);
    }
}

void DatasetInfoWidget::excludeValueSlot()
{
    // Text that is no number is cleared and the last result stays on show. The message does not
    // block and deletes itself.
    if (exclude->isChecked() && !checkString(fields.last()->text())) {
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("Message Box"),
                                    QStringLiteral("Wrong number format!"), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setModal(false);
        box->show();
        fields.last()->clear();
        return;
    }
    currentIndexChanged(0);
}

// Writes the script command for the evaluation just shown. Window 3 with the complete dataset as a
// table gives "content info 3 global complete"; its visible region as a graph gives "content info
// 3 current list", and as plain fields just "content info 3".
void DatasetInfoWidget::record(ImageWidget* window)
{
    if (!ScriptRecorder::enabled())
        return;
    const int region = regionBox->currentIndex();
    const int mode = modeBox->currentIndex();
    QString line = QStringLiteral("content info %1").arg(window->getID());
    if (region == 2 || region == 3)
        line += QLatin1String(" global");
    else if (mode != 0)
        line += QLatin1String(" current");
    if (mode == 1)
        line += QLatin1String(" complete");
    else if (mode == 2)
        line += QLatin1String(" list");
    ScriptRecorder::record(line);
}

void DatasetInfoWidget::closeWidgetSlot()
{
    MainWindow* main = MainWindow::existingInstance();
    // As long as the main window still lists a suitable window, this one stays open; without a
    // main window it closes.
    if (main && !main->getGroupMembers(true, true, false).isEmpty())
        return;
    KVMessagebox::information(QStringLiteral("Window properties"),
                              QStringLiteral("All parent dataset has been closed, i must leave now ;-)"));
    close();
}

void DatasetInfoWidget::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // An event may come before the box is made, hence the test. The mode is the chosen one, not
    // displayedMode: during a change of view the box already names the new mode, so the resize
    // done for it is stored there.
    const int mode = modeBox ? modeBox->currentIndex() : -1;
    if (mode >= 0 && mode < 4)
        sizes[mode] = size();
}

void DatasetInfoWidget::closeEvent(QCloseEvent* event)
{
    // Cleared now rather than at deletion, so that getInstance in between makes a new window
    // instead of raising one that is about to go.
    if (instance == this)
        instance = nullptr;
    QMainWindow::closeEvent(event);
}
