/*
 * Plots sampled dataset values as curves over a cumulative distribution, with one row of input
 * widgets per curve below the plot. The window holds the rows, the grid cells that wrap their
 * widgets and the shared plot, pen width and axis bound. Apply makes a row check its fields, fetch
 * the data of the chosen window and time step, sample it into xs and ys and hand itself to
 * addCurveToPlot(), which swaps in a new curve. A row taken out is kept in a separate list until
 * the window goes. The analysis closes itself when a listed window is removed and the group has
 * none left.
 */
#include "segregationanalysiswidget.h"

#include "dataset.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "linescanwidget.h"
#include "mainwindow.h"
#include "memoryshortage.h"
#include "messagebox.h"
#include "segregationsampling.h"
#include "segregationtablewidget.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_zoomer.h>

#include <algorithm>
#include <cstdlib>
#include <new>

SegregationAnalysisWidget* SegregationAnalysisWidget::instance = nullptr;
// Filled once, by the first row created, and shared by all rows after it.
QList<QColor> SegCurveInfoWidget::defaultColors;
// Colours held by existing rows. The row's destructor gives the colour back, so a row taken out
// keeps its colour until the analysis window goes.
QList<QColor> SegCurveInfoWidget::usedColors;

namespace {

const int rowWidgets = 10;

// Null without a main window or when the id is no longer in the group, which a row can meet
// because its combo box still lists the window.
ImageWidget* windowWithId(int id)
{
    MainWindow* main = MainWindow::existingInstance();
    if (!main)
        return nullptr;
    for (ImageWidget* window : main->getGroupMembers(false, false, false)) {
        if (window->getID() == id)
            return window;
    }
    return nullptr;
}

QPen curvePen(const QColor& color, double width)
{
    QPen pen(color);
    pen.setWidthF(width);
    return pen;
}

QLineEdit* centredField(const QString& text)
{
    auto* edit = new QLineEdit(text);
    edit->setAlignment(Qt::AlignCenter);
    return edit;
}

} // namespace

// ---- DragSegQWidget ----

DragSegQWidget::DragSegQWidget(SegCurveInfoWidget* row, QWidget* content, int column)
    : row(row), column(column)
{
    auto* layout = new QGridLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    // The layout makes this cell the parent of content, so deleting the cell also deletes the
    // row's input widget.
    layout->addWidget(content, 0, 0);
    setAutoFillBackground(true);
    QPalette colors = palette();
    colors.setColor(QPalette::Window, row->getColor());
    setPalette(colors);
}

void DragSegQWidget::recolor()
{
    const QColor background = row->getColor();
    QPalette colors = palette();
    colors.setColor(QPalette::Window, background);
    // Turns the hue by half a circle so that the text contrasts with the background. Blue at 0.667
    // becomes 1.167 and wraps to 0.167, a yellow. Black, grey and white have hue -1, which gives
    // -0.5 and wraps to 0.5, cyan.
    double hue = background.hueF() + 0.5;
    if (hue >= 1.0)
        hue -= 1.0;
    else if (hue < 0.0)
        hue += 1.0;
    colors.setColor(QPalette::WindowText, QColor::fromHsvF(hue, 1.0, 1.0, 1.0));
    setPalette(colors);
    row->windowChooser()->setPalette(colors);
}

// ---- SegregationAnalysisWidget ----

SegregationAnalysisWidget* SegregationAnalysisWidget::getInstance()
{
    if (instance) {
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    // The constructor stores the pointer in instance itself.
    return new SegregationAnalysisWidget();
}

SegregationAnalysisWidget::SegregationAnalysisWidget()
    : QMainWindow(nullptr)
{
    instance = this;
    setAttribute(Qt::WA_DeleteOnClose);

    plot = new QwtPlot;
    plot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("value"));
    plot->setAxisScale(QwtPlot::yLeft, 0, 50, 10);
    plot->setAxisTitle(QwtPlot::xBottom, QStringLiteral("cumulative distribution"));
    plot->setAxisScale(QwtPlot::xBottom, 0, 1, 0.1);
    zoomer = new QwtPlotZoomer(plot->canvas());

    rowGrid = new QGridLayout;
    rowGrid->setSpacing(0);
    // Column 1, the dataset names, takes the spare width.
    rowGrid->setColumnStretch(1, 1);
    // The order must match getWidgets(), whose ten widgets are placed by position under these
    // titles; the three buttons get blank ones.
    const QStringList titles = {QStringLiteral("Show"),       QStringLiteral("Dataset"),    QStringLiteral("Time Step"),
                                QStringLiteral("  Step X  "), QStringLiteral("  Step Y  "), QStringLiteral("  Step Z  "),
                                QStringLiteral("  Offset  "), QStringLiteral(" "),          QStringLiteral(" "),
                                QStringLiteral(" ")};
    for (int column = 0; column < titles.size(); ++column) {
        auto* label = new QLabel(titles.at(column));
        label->setAlignment(Qt::AlignCenter);
        rowGrid->addWidget(label, 0, column);
    }
    auto* innerLayout = new QVBoxLayout;
    innerLayout->addLayout(rowGrid);
    innerLayout->addStretch();
    auto* scroll = new VerticalScrollArea(innerLayout);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(plot);
    splitter->addWidget(scroll);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);

    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setMinimumSize(800, 500);
    setWindowTitle(QStringLiteral("Value graph"));
    // Needs plot, zoomer and rowGrid, because adding a row attaches its curve, fills the grid and
    // resets the zoom base.
    addNewSegCurveInfoWidget();

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    QAction* exportAction = file->addAction(QStringLiteral("&Export as table"));
    exportAction->setToolTip(QStringLiteral("Export values as csv table file."));
    connect(exportAction, &QAction::triggered, this, &SegregationAnalysisWidget::exportTableSlot);
    file->addSeparator();
    connect(file->addAction(QStringLiteral("Close")), &QAction::triggered, this, &QWidget::close);
    QMenu* widths = menuBar()->addMenu(QStringLiteral("Line width"));
    connect(widths->addAction(QStringLiteral("Small")), &QAction::triggered, this,
            &SegregationAnalysisWidget::penWidthSmall);
    connect(widths->addAction(QStringLiteral("Medium")), &QAction::triggered, this,
            &SegregationAnalysisWidget::penWidthMedium);
    connect(widths->addAction(QStringLiteral("Large")), &QAction::triggered, this,
            &SegregationAnalysisWidget::penWidthLarge);

    resize(1000, 300);
    // Without a GUI the window is still shown, but minimized.
    if (MainWindow::getShowGui())
        showNormal();
    else
        showMinimized();
}

SegregationAnalysisWidget::~SegregationAnalysisWidget()
{
    if (instance == this)
        instance = nullptr;
    // The cells hold the rows' widgets; the rows hold their curves and the cells of rows
    // taken out.
    qDeleteAll(cells);
    cells.clear();
    // The plot still exists here, as child widgets go after this body. Each row can therefore
    // detach its curve from the plot before deleting it.
    for (SegCurveInfoWidget* row : qAsConst(rows)) {
        row->hide();
        delete row;
    }
    qDeleteAll(removedRows);
}

void SegregationAnalysisWidget::closeEvent(QCloseEvent* event)
{
    // Deletion follows later, so the pointer is cleared now; getInstance() then opens a new window
    // instead of raising the one that is closing.
    if (instance == this)
        instance = nullptr;
    QMainWindow::closeEvent(event);
}

void SegregationAnalysisWidget::addNewSegCurveInfoWidget()
{
    addCurveInfoWidget(new SegCurveInfoWidget(this, new QwtPlotCurve(QString())));
}

void SegregationAnalysisWidget::copySegCurveInfoWidget()
{
    addNewSegCurveInfoWidget();
}

void SegregationAnalysisWidget::addCurveInfoWidget(SegCurveInfoWidget* row)
{
    row->getCurve()->setPen(curvePen(row->getColor(), penWidth));
    row->getCurve()->attach(plot);
    connect(row, &SegCurveInfoWidget::copyClicked, this, &SegregationAnalysisWidget::copySegCurveInfoWidget);
    const QList<QWidget*> widgets = row->getWidgets();
    // Grid row 0 holds the titles, so the row at list index i sits in grid row i + 1.
    const int gridRow = int(rows.size()) + 1;
    for (int column = 0; column < widgets.size(); ++column) {
        auto* cell = new DragSegQWidget(row, widgets.at(column), column);
        rowGrid->addWidget(cell, gridRow, column);
        cells.append(cell);
    }
    rows.append(row);
    recolor();
}

void SegregationAnalysisWidget::removeSegCurveInfoWidget(SegCurveInfoWidget* row)
{
    const int index = int(rows.indexOf(row));
    // The last remaining row stays, so pressing Close on it does nothing.
    if (rows.size() <= 1 || index < 0)
        return;
    row->getCurve()->detach();
    row->setUsed(false);
    // Runs backwards because removeAt() shifts the entries behind i.
    for (int i = int(cells.size()) - 1; i >= 0; --i) {
        DragSegQWidget* cell = cells.at(i);
        if (cell->getRow() != row)
            continue;
        cell->hide();
        rowGrid->removeWidget(cell);
        // Handing the cell to the row keeps it alive: the Close button inside one of these cells
        // is still emitting the signal that led here. The cells are deleted together with the row.
        cell->setParent(row);
        cells.removeAt(i);
    }
    for (DragSegQWidget* cell : qAsConst(cells)) {
        // rows still contains the row being removed, so a later row with list index n stands in
        // grid row n + 1 and moves up to n. Removing index 1 of three shifts index 2 from grid row
        // 3 to grid row 2.
        const int rowIndex = int(rows.indexOf(cell->getRow()));
        if (rowIndex > index) {
            rowGrid->removeWidget(cell);
            rowGrid->addWidget(cell, rowIndex, cell->getColumn());
        }
    }
    rows.removeAt(index);
    // Not deleted here, since closeWidget() of this very row is still on the call stack; the
    // destructor does it.
    removedRows.append(row);
    plot->replot();
}

void SegregationAnalysisWidget::addCurveToPlot(SegCurveInfoWidget* row)
{
    // Without samples the row keeps the curve it had.
    if (row->getX().isEmpty() || row->getY().isEmpty())
        return;
    QwtPlotCurve* old = row->getCurve();
    old->detach();
    delete old;
    auto* curve = new QwtPlotCurve(QString());
    curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    curve->setSamples(row->getX(), row->getY());
    curve->setPen(curvePen(row->getColor(), penWidth));
    // Replaces the pointer to the deleted curve, which rescalePlotWidth() and the row's destructor
    // would otherwise still use.
    row->setCurve(curve);
    // The last y value plus 10 percent sets the axis. The bound grows at once but shrinks only
    // when the new top lies more than 25 below it, which keeps the axis steady between similar
    // curves. From a bound of 66, a last value of 50 (top 55) changes nothing, while 30 (top 33,
    // below 41) lowers it to 33.
    const double top = 1.1 * row->getY().last();
    if (top > bound || top < bound - 25)
        bound = top;
    plot->setAxisScale(QwtPlot::yLeft, 0, bound);
    curve->attach(plot);
    plot->show();
    plot->replot();
    // Makes the new axis range the one that zooming out returns to, so it has to follow
    // setAxisScale().
    zoomer->setZoomBase();
}

void SegregationAnalysisWidget::rescalePlotWidth(double width)
{
    // Kept for later curves too, whose pens are built from this width.
    penWidth = width;
    for (SegCurveInfoWidget* row : qAsConst(rows))
        row->getCurve()->setPen(curvePen(row->getColor(), width));
    plot->replot();
}

void SegregationAnalysisWidget::penWidthSmall()
{
    rescalePlotWidth(1.0);
}

void SegregationAnalysisWidget::penWidthMedium()
{
    rescalePlotWidth(2.5);
}

void SegregationAnalysisWidget::penWidthLarge()
{
    rescalePlotWidth(4.0);
}

void SegregationAnalysisWidget::recolor()
{
    for (DragSegQWidget* cell : qAsConst(cells))
        cell->recolor();
    plot->replot();
    zoomer->setZoomBase();
}

void SegregationAnalysisWidget::exportTableSlot()
{
    auto* table = new SegregationTableWidget(rows, {QStringLiteral("distribution"), QStringLiteral("value")}, nullptr);
    table->show();
}

// ---- SegCurveInfoWidget ----

SegCurveInfoWidget::SegCurveInfoWidget(SegregationAnalysisWidget* owner, QwtPlotCurve* curve)
    : QWidget(nullptr), owner(owner), curve(curve)
{
    setAttribute(Qt::WA_DeleteOnClose);
    curve->setRenderHint(QwtPlotItem::RenderAntialiased);
    if (defaultColors.isEmpty()) {
        defaultColors.append(QColor(0, 0, 0));
        // Six hues in three variants, which with black make 19 colours: full, darker (value 128)
        // and paler (saturation 128).
        for (const auto& sv : {std::pair<int, int>{255, 255}, {255, 128}, {128, 255}}) {
            for (int hue = 0; hue < 360; hue += 60)
                defaultColors.append(QColor::fromHsv(hue, sv.first, sv.second));
        }
    }
    // Takes the first default colour that no existing row holds; when all are taken, random ones
    // are drawn instead.
    const auto free = std::find_if(defaultColors.cbegin(), defaultColors.cend(),
                                   [](const QColor& c) { return !usedColors.contains(c); });
    if (free != defaultColors.cend()) {
        color = *free;
    } else {
        do {
            const int blue = std::rand() % 256;
            const int green = std::rand() % 256;
            const int red = std::rand() % 256;
            color = QColor(red, green, blue);
        } while (usedColors.contains(color));
    }
    usedColors.append(color);

    showBox = new QCheckBox;
    windowBox = new QComboBox;
    windowBox->setMaximumWidth(200);
    stepBox = new QSpinBox;
    stepBox->setMinimum(1);
    stepX = centredField(QStringLiteral("1"));
    stepY = centredField(QStringLiteral("1"));
    stepZ = centredField(QStringLiteral("1"));
    offset = centredField(QStringLiteral("0"));
    copyButton = new QPushButton(QStringLiteral("Copy"));
    applyButton = new QPushButton(QStringLiteral("Apply"));
    closeButton = new QPushButton(QStringLiteral("Close"));

    const QList<ImageWidget*> windows =
        MainWindow::existingInstance() ? MainWindow::existingInstance()->getGroupMembers(false, false, false)
                                       : QList<ImageWidget*>();
    for (ImageWidget* window : windows) {
        // The id, not the position, names the window: the group changes as windows go.
        windowBox->addItem(window->getWindowName(false), window->getID());
        connect(window, &ImageWidget::removed, this, &SegCurveInfoWidget::closeWidgetSlot);
    }
    if (ImageHandler* handler = windows.isEmpty() ? nullptr : windows.first()->getImageHandler()) {
        // Time steps count from 0 in the handler and from 1 in the box.
        stepBox->setMaximum(handler->getMaxTimestep() + 1);
        // The plain dataset name serves until analyse() builds one that includes the settings.
        if (Dataset* dataset = handler->getDataset())
            filename = dataset->getFilename(true);
    }
    stepBox->setValue(1);

    // Connected last, so filling the combo box and setting the step above do not run these slots
    // on a half-built row.
    connect(showBox, &QCheckBox::stateChanged, this, &SegCurveInfoWidget::adjustPlot);
    connect(windowBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &SegCurveInfoWidget::setMaxTimestep);
    connect(copyButton, &QPushButton::released, this, &SegCurveInfoWidget::copyClickedSeg);
    connect(applyButton, &QPushButton::released, this, &SegCurveInfoWidget::analyse);
    connect(closeButton, &QPushButton::released, this, &SegCurveInfoWidget::closeWidget);
}

SegCurveInfoWidget::~SegCurveInfoWidget()
{
    usedColors.removeOne(color);
    curve->detach();
    delete curve;
}

QList<QWidget*> SegCurveInfoWidget::getWidgets() const
{
    return {showBox, windowBox, stepBox, stepX, stepY, stepZ, offset, copyButton, applyButton, closeButton};
}

QLineEdit* SegCurveInfoWidget::field(int index) const
{
    const QList<QLineEdit*> fields = {stepX, stepY, stepZ, offset};
    // value() gives null for an index outside 0 to 3.
    return fields.value(index);
}

void SegCurveInfoWidget::warn(const QString& text)
{
    message = new QMessageBox(QMessageBox::Warning, QStringLiteral("Message Box"), text, QMessageBox::Ok, this);
    message->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal, so the call returns at once and the caller carries on while the message is open.
    message->setModal(false);
    message->show();
}

bool SegCurveInfoWidget::checkInputFields()
{
    const char* const names[] = {"Step X", "Step Y", "Step Z"};
    const QList<QLineEdit*> steps = {stepX, stepY, stepZ};
    for (int i = 0; i < 3; ++i) {
        // toInt() gives 0 for text that is no integer, so one test rejects both bad text and steps
        // below 1. The field is set back to 1, and the analysis waits for the next Apply.
        if (steps.at(i)->text().toInt() <= 0) {
            warn(QStringLiteral("Wrong number format in %1 field!").arg(QLatin1String(names[i])));
            steps.at(i)->setText(QStringLiteral("1"));
            return false;
        }
    }
    // Zero and negative offsets pass, so the ok flag is needed to tell them from bad text.
    bool ok = false;
    offset->text().toInt(&ok);
    if (!ok) {
        warn(QStringLiteral("Wrong number format in offset field!"));
        offset->setText(QStringLiteral("0"));
        return false;
    }
    return true;
}

void SegCurveInfoWidget::analyse()
{
    if (!checkInputFields())
        return;
    // The old samples go before the window is looked up, so a row whose window has left the group
    // keeps none.
    xs.clear();
    ys.clear();
    ImageWidget* window = windowWithId(windowBox->currentData().toInt());
    if (!window || !window->getImageHandler())
        return;
    used = true;
    // If the box was unchecked this runs adjustPlot(), which attaches the curve the row has now;
    // addCurveToPlot() replaces it at the end.
    showBox->setChecked(true);

    ImageHandler* handler = window->getImageHandler();
    QList<CacheElement*> elements;
    // When this throws, elements is still empty, so unlike the second handler this one has nothing
    // to release.
    try {
        // The handler takes each element of its datasets once, in its lock order.
        elements = handler->fetchElements(stepBox->value() - 1);
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        outOfMemory();
        return;
    }
    if (elements.isEmpty())
        return;
    const int* dims = handler->getDimensions();
    const int ny = dims[1];
    const int sx = stepX->text().toInt();
    const int sy = stepY->text().toInt();
    const int sz = stepZ->text().toInt();
    const int o = offset->text().toInt();

    if (Dataset* dataset = handler->getDataset()) {
        // Only the file's own dots: those of its folders name other folders.
        const QString path = dataset->getFilename(true);
        // Without a slash lastIndexOf() gives -1, so slash is 0 and the whole path counts as the
        // name. For "run.1/out.h5" at time step 3 with steps 1, 2, 1 and offset 0 the result is
        // "run.1/out_h5_3_1_2_1_0.csv".
        const int slash = int(path.lastIndexOf(QLatin1Char('/'))) + 1;
        QString name = path.mid(slash);
        name.replace(QLatin1Char('.'), QLatin1Char('_'));
        filename = path.left(slash) + name
            + QStringLiteral("_%1_%2_%3_%4_%5.csv")
                  .arg(stepBox->text(), stepX->text(), stepY->text(), stepZ->text(), offset->text());
    }
    if (ny < sy)
        warn(QStringLiteral("Step Y not allowed! Maximum is %1").arg(ny));

    SegregationPattern pattern;
    pattern.stepX = sx;
    pattern.stepY = sy;
    pattern.stepZ = sz;
    pattern.offset = o;
    // Only the first element is sampled, but the whole fetched list has to be released, after
    // success as well as after a failure. On failure that happens before outOfMemory() shows its
    // message.
    try {
        sampleSegregation(elements.first(), dims, pattern, &xs, &ys);
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        ImageHandler::releaseElements(elements);
        outOfMemory();
        return;
    }
    ImageHandler::releaseElements(elements);
    owner->addCurveToPlot(this);
}

void SegCurveInfoWidget::outOfMemory()
{
    // No half curve is shown, nor the one before under these settings; clearing allocates nothing.
    xs.clear();
    ys.clear();
    curve->setData(nullptr);
    // plot() is null while the curve is detached, as it is when Show is unchecked.
    if (curve->plot())
        curve->plot()->replot();
    KVMessagebox::outOfMemory(QStringLiteral("The segregation analysis ran out of memory and was stopped."));
}

// Hides a curve by detaching it. The curve keeps its samples, so checking the box again brings it
// back without a new analysis.
void SegCurveInfoWidget::adjustPlot(int state)
{
    if (state == Qt::Checked)
        curve->attach(owner->getPlot());
    else if (state == Qt::Unchecked)
        curve->detach();
    owner->getPlot()->replot();
}

void SegCurveInfoWidget::setMaxTimestep(int index)
{
    MainWindow* main = MainWindow::existingInstance();
    if (!main)
        return;
    const int id = windowBox->itemData(index).toInt();
    for (ImageWidget* window : main->getAllMembers()) {
        if (window->getID() == id && window->getImageHandler()) {
            stepBox->setMinimum(1);
            // Lowering the maximum also clamps the chosen step: with step 12 selected and a window
            // whose last time step is 9, the box drops to 10.
            stepBox->setMaximum(window->getImageHandler()->getMaxTimestep() + 1);
            return;
        }
    }
}

void SegCurveInfoWidget::closeWidget()
{
    owner->removeSegCurveInfoWidget(this);
}

void SegCurveInfoWidget::copyClickedSeg()
{
    Q_EMIT copyClicked();
}

void SegCurveInfoWidget::closeWidgetSlot()
{
    // Several rows list the same window; the first one closes the analysis.
    SegregationAnalysisWidget* window = SegregationAnalysisWidget::existingInstance();
    MainWindow* main = MainWindow::existingInstance();
    // The pointer is null once close() has run, because closeEvent() clears it, so the slots of
    // the other rows stop here. The analysis also stays open while the group still has a window.
    if (window != owner || (main && !main->getGroupMembers(true, true, false).isEmpty()))
        return;
    KVMessagebox::information(QStringLiteral("Segregation analysis"),
                              QStringLiteral("Parent dataset has been closed, i must leave now ;-)"));
    // Deletion is deferred, so this row, which the window deletes, still exists when the slot
    // returns.
    window->close();
}
