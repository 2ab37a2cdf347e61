/*
 * Shows curves in a Qwt plot above a scrolling table with one row per curve, and lets rows be
 * copied, recoloured, closed, exported or dragged to another window. The window's list of rows is
 * the master record; grid cells are built for the rows near the visible part and thrown away
 * again, so scrolling, resizing, adding and removing all end in the same placement step. Changes
 * to curves go through a plot that bundles repeated draw requests. A row taken out of one window
 * stays alive without an owner until another window adopts it or the caller deletes it.
 */
#include "linescanwidget.h"

#include "curveinfowidget.h"
#include "curvetablewidget.h"
#include "dataset.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "linescansmartcopywidget.h"
#include "mainwindow.h"
#include "messagebox.h"

#include <QAction>
#include <QApplication>
#include <QColorDialog>
#include <QDrag>
#include <QDragEnterEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSet>
#include <QSplitter>
#include <QTimer>

#include <qwt_plot.h>
#include <qwt_plot_canvas.h>
#include <qwt_plot_curve.h>
#include <qwt_plot_zoomer.h>
#include <qwt_symbol.h>

#include <algorithm>

// Both hooks are empty unless set; the mouse handlers then use the real colour dialog and a real
// drag.
LinescanWidget::ColorChooser LinescanWidget::colorChooser;
LinescanWidget::DragRunner LinescanWidget::dragRunner;

namespace {
// Columns 2 to 13, bit c - 2 for column c: mode 0 hides To Time and Value, mode 1 the end
// cell and Value, mode 3 Value.
const int columnMasks[4] = {-259, -425, -1, -257};

// Used for the first labels; setMode later rewrites columns 2, 4, 6 and 8 to suit the mode.
const char* const headerTexts[CurveInfoWidget::columnCount] = {
    "Show", "Dataset", "From Time", "To Time", "From X", "To X", "From Y",
    "To Y", "From Z", "To Z", "Value", "Copy", "Copy...", "Close"};

void setBackground(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

// Turns the hue half way round the colour circle at full saturation and brightness: hue 0.75 gives
// 1.25 and wraps to 0.25. Qt reports hue -1 for greys, which becomes -0.5 and wraps to 0.5, so a
// grey row gets cyan text.
QColor complementary(const QColor& color)
{
    double hue = color.hueF() + 0.5;
    if (hue > 1)
        hue -= 1;
    if (hue < 0)
        hue += 1;
    return QColor::fromHsvF(hue, 1, 1);
}

// The row's colour on its curve and, while it has one, on its name.
void applyRowColor(CurveInfoWidget* row)
{
    const QColor color = row->getColor();
    QwtPlotCurve* curve = row->getCurve();
    if (const QwtSymbol* symbol = curve->symbol()) {
        // The curve hands out its symbol as const, so a new colour needs a new symbol. It is built
        // completely before setSymbol, which takes ownership and deletes the old one it was copied
        // from.
        auto* recoloured = new QwtSymbol(symbol->style(), symbol->brush(), QPen(color), symbol->size());
        curve->setSymbol(recoloured);
    } else {
        QPen pen = curve->pen();
        pen.setColor(color);
        curve->setPen(pen);
    }
    // A row whose cells are not built may have no name label; makeCells calls this function again
    // once they are.
    QLabel* label = row->nameLabel();
    if (!label)
        return;
    QPalette palette = label->palette();
    const QColor text = complementary(color);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, text);
    label->setPalette(palette);
}

// Rows beyond the view on either side that keep their cells, so that a small scroll shows no
// empty band before the cells come.
constexpr int viewMargin = 2;
// Until a row's cells are measured.
constexpr int assumedRowHeight = 30;
} // namespace

// Draws at most twice in a turn of the event loop: each replot visits every curve, so one for every
// row added or changed would grow with the square of the rows. The first request of a turn draws at
// once, as the plot did before any row came (a window takes its first layout from it); the others
// are drawn once, at the start of the next turn.
class LinescanPlot : public QwtPlot
{
public:
    std::function<void()> afterReplot;

    void replot() override
    {
        if (inTurn) {
            pending = true;
            return;
        }
        // Set before drawing, so that a replot requested from afterReplot waits for the next turn
        // instead of recursing.
        inTurn = true;
        replotNow();
        // The plot is the timer's context, so the call is dropped if the plot dies first. The
        // deferred replot opens a new turn itself, which keeps a steady stream of requests at one
        // draw per turn.
        QTimer::singleShot(0, this, [this] {
            inTurn = false;
            if (pending) {
                pending = false;
                replot();
            }
        });
    }

    void replotNow()
    {
        QwtPlot::replot();
        if (afterReplot)
            afterReplot();
    }

private:
    bool inTurn = false;
    bool pending = false;
};

// ---- DragQWidget ----

DragQWidget::DragQWidget(LinescanWidget* window, CurveInfoWidget* row, QWidget* content)
    : QWidget(nullptr),
      window(window),
      row(row)
{
    auto* layout = new QGridLayout(this);
    // The margin leaves a rim of the row's colour around the content.
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(content, 0, 0);
    content->show();
    setBackground(this, row->getColor());
}

void DragQWidget::recolor()
{
    // Every cell of a row repeats the curve and label part when the window recolours; the result
    // is the same each time.
    setBackground(this, row->getColor());
    applyRowColor(row);
}

void DragQWidget::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // A left press less than 250 ms after the previous one counts as double: presses at 0 and 200
    // ms open the colour dialog, presses at 0 and 300 ms just set a new starting point for a drag.
    const bool quick = pressTime.isValid() && pressTime.elapsed() < 250;
    pressTime.start();
    if (!quick) {
        pressX = event->pos().x();
        pressY = event->pos().y();
        return;
    }
    const QColor chosen = LinescanWidget::colorChooser ? LinescanWidget::colorChooser(row->getColor())
                                                       : QColorDialog::getColor(row->getColor(), nullptr, QString());
    // A cancelled dialog returns an invalid colour and leaves the row as it was.
    if (chosen.isValid()) {
        row->setColor(chosen);
        window->recolor();
    }
}

void DragQWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    // Horizontal and vertical distance are added: from (10, 10) to (14, 17) is 4 + 7 = 11, which
    // starts a drag if the platform's distance is 10.
    if (std::abs(event->pos().x() - pressX) + std::abs(event->pos().y() - pressY) < QApplication::startDragDistance())
        return;
    // Removing the row takes this cell away (deleted later): only locals from here on.
    CurveInfoWidget* moved = row;
    LinescanWidget* source = window;
    // The row is the drag's source, and that is how the receiving window finds it; the mime data
    // stays empty but must be there for the drag to start.
    auto* drag = new QDrag(moved);
    drag->setMimeData(new QMimeData);
    QPixmap pixmap(source->renderSize(moved));
    pixmap.fill(Qt::transparent);
    // The picture is taken from the live cells, so it has to come before the removal, which drops
    // them.
    source->renderDrag(&pixmap, moved);
    drag->setPixmap(pixmap);
    source->removeCurveInfoWidget(moved);
    if (LinescanWidget::dragRunner)
        LinescanWidget::dragRunner(drag, moved);
    else
        drag->exec(Qt::MoveAction);
    drag->deleteLater();
    // The drag blocks until it ends, and a window that took the row has marked it used by then. A
    // row dropped nowhere belongs to nobody and is deleted here.
    if (!moved->isUsed())
        delete moved;
}

// ---- VerticalScrollArea ----

VerticalScrollArea::VerticalScrollArea(QLayout* layout)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setFrameStyle(QFrame::NoFrame);
    auto* inner = new QWidget(this);
    // The layout has to be in place before setWidget, or the inner widget would not show.
    inner->setLayout(layout);
    setWidget(inner);
}

// ---- LinescanWidget ----

bool LinescanWidget::columnShown(int mode, int column)
{
    if (column < 2)
        return true;
    // The shift keeps the sign, so the high bits stay set. Mode 1, column 5: -425 >> 3 is -54,
    // which is even, so the column is hidden; column 4: -425 >> 2 is -107, odd, so it is shown.
    return (columnMasks[std::clamp(mode, 0, 3)] >> (column - 2)) & 1;
}

LinescanWidget::LinescanWidget()
    : QMainWindow(nullptr)
{
    // Closing also destroys the window, so it must be created with new, and close() is the way the
    // code here gets rid of it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Value graph"));
    plot = new LinescanPlot();
    plot->setAxisTitle(QwtPlot::yLeft, QStringLiteral("value"));
    plot->setAxisTitle(QwtPlot::xBottom, QStringLiteral("distance in µm"));
    // A replot asks for a paint instead of painting at once, so that adding many curves
    // draws the plot once.
    if (auto* canvas = qobject_cast<QwtPlotCanvas*>(plot->canvas()))
        canvas->setPaintAttribute(QwtPlotCanvas::ImmediatePaint, false);
    zoomer = new QwtPlotZoomer(plot->canvas(), true);
    // The zoom base follows the scales of the replot that comes after rows changed.
    plot->afterReplot = [this] {
        if (!rebaseZoom)
            return;
        // Cleared first, so that a replot caused by setting the base does not set it again.
        rebaseZoom = false;
        zoomer->setZoomBase(false);
    };

    grid = new QGridLayout();
    // Row positions are computed as index times row height, which holds only without gaps between
    // grid rows.
    grid->setSpacing(0);
    grid->setColumnStretch(1, 1);
    for (int c = 0; c < CurveInfoWidget::columnCount; ++c) {
        auto* label = new QLabel(QString::fromUtf8(headerTexts[c]));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        grid->addWidget(label, 0, c);
        headers.append(label);
    }
    grid->setAlignment(Qt::AlignTop);
    area = new VerticalScrollArea(grid);
    // A bar that is there from the start keeps the width of the columns the same when rows begin
    // to overflow.
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Scrolling and resizing of the viewport both change which rows need cells; the event filter
    // covers the second.
    connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, &LinescanWidget::updateView);
    area->viewport()->installEventFilter(this);

    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(plot);
    splitter->addWidget(area);
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
    setMinimumSize(800, 500);
    setAcceptDrops(true);

    QMenu* file = menuBar()->addMenu(tr("File"));
    QAction* exportAction = file->addAction(tr("&Export as table"), this, &LinescanWidget::exportTableSlot);
    exportAction->setToolTip(tr("Export values as csv table file."));
    file->addSeparator();
    file->addAction(tr("Close"), this, &QWidget::close);
    QMenu* width = menuBar()->addMenu(tr("Line width"));
    width->addAction(tr("Small"), this, &LinescanWidget::penWidthSmall);
    width->addAction(tr("Medium"), this, &LinescanWidget::penWidthMedium);
    width->addAction(tr("Large"), this, &LinescanWidget::penWidthLarge);

    // Leaves quietly with the program, before the image windows go and would each ask it to.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        leaving = true;
        close();
    });

    resize(1000, 300);
    if (MainWindow::getShowGui())
        showNormal();
    else
        showMinimized();
}

LinescanWidget::~LinescanWidget()
{
    // Sent while the rows still exist, so that listeners can let go of them.
    emit closing();
    // The scroll area is destroyed after this class's members, so updateView is cut off from it
    // here before the rows go.
    viewFrozen = true;
    disconnect(area->verticalScrollBar(), nullptr, this, nullptr);
    area->viewport()->removeEventFilter(this);
    shownRows.clear();
    shownCells.clear();
    // Rows delete their curves, which must go before the plot does; their column widgets go
    // with the cells that hold them.
    for (CurveInfoWidget* row : qAsConst(rows)) {
        row->getCurve()->detach();
        disconnect(row, nullptr, this, nullptr);
        delete row;
    }
    rows.clear();
}

QwtPlot* LinescanWidget::getPlot() const
{
    return plot;
}

void LinescanWidget::setMode(int newMode)
{
    mode = std::clamp(newMode, 0, 3);
    const bool line = mode == 0;
    plot->setAxisTitle(QwtPlot::xBottom, line ? QStringLiteral("distance in µm") : QStringLiteral("time in s"));
    plot->setAxisTitle(QwtPlot::yLeft, mode == 2 ? QStringLiteral("distance in µm") : QStringLiteral("value"));
    // A row computes when its mode changes; the others are computed once here.
    for (CurveInfoWidget* row : qAsConst(rows)) {
        if (row->getMode() == mode)
            row->boxValueChanged(0);
        else
            row->setMode(mode);
    }
    headers[2]->setText(line ? QStringLiteral("Time") : QStringLiteral("From Time"));
    headers[4]->setText(mode == 1 ? QStringLiteral("X") : QStringLiteral("From X"));
    headers[6]->setText(mode == 1 ? QStringLiteral("Y") : QStringLiteral("From Y"));
    headers[8]->setText(mode == 1 ? QStringLiteral("Z") : QStringLiteral("From Z"));
    // Columns 0 and 1 are shown in every mode. Cells that do not exist yet need no treatment,
    // because makeCells asks columnShown for the current mode.
    for (int c = 2; c < CurveInfoWidget::columnCount; ++c)
        headers[c]->setVisible(columnShown(mode, c));
    for (const QVector<DragQWidget*>& rowCells : qAsConst(shownCells))
        for (int c = 2; c < CurveInfoWidget::columnCount; ++c)
            rowCells.at(c)->setVisible(columnShown(mode, c));
}

// The presence of a symbol is what later tells applyRowColor and setPenWidth whether to change
// crosses or a line. A row coming from a window in another mode therefore has its symbol set or
// removed here. Width 2.5 gives crosses of int(7.5) = 7 pixels.
void LinescanWidget::styleCurve(CurveInfoWidget* row)
{
    QwtPlotCurve* curve = row->getCurve();
    QPen pen = curve->pen();
    pen.setWidthF(lineWidth);
    curve->setPen(pen);
    curve->attach(plot);
    if (mode == 3) {
        curve->setStyle(QwtPlotCurve::NoCurve);
        const int size = int(3 * lineWidth);
        curve->setSymbol(new QwtSymbol(QwtSymbol::XCross, QBrush(), QPen(row->getColor()), QSize(size, size)));
    } else {
        curve->setStyle(QwtPlotCurve::Lines);
        curve->setSymbol(nullptr);
    }
}

void LinescanWidget::addCurve(Dataset* dataset, int fromStep, int toStep, int x1, int y1, int z1, int x2, int y2,
                              int z2, ImageHandler* handler, ImageWidget* window)
{
    auto* curve = new QwtPlotCurve(QString());
    auto* row = new CurveInfoWidget(window, handler, dataset, curve);
    // Cells arrive counted from 0 and are set on the row counted from 1; the steps are passed on
    // unchanged.
    row->setStart(x1 + 1, y1 + 1, z1 + 1);
    row->setEnd(x2 + 1, y2 + 1, z2 + 1);
    row->setTimesteps(fromStep, toStep);
    row->setMode(mode);
    // Without a value given, a value search takes the middle of the range the window shows when it first
    // computes; the other modes never need it.
    if (newCurveValue)
        row->setValue(*newCurveValue);
    addCurveInfoWidget(row);
    // Switched on after the first computation, which must not move the points being scanned.
    row->enablePointDraw();
}

// Takes over a new row, a copy or one dragged from elsewhere and puts it last. Null and rows
// already here are ignored, so signals are not connected twice. Setting the row used is what keeps
// the drag's source from deleting it.
void LinescanWidget::addCurveInfoWidget(CurveInfoWidget* row)
{
    if (!row || rows.contains(row))
        return;
    styleCurve(row);
    row->setMode(mode);
    row->setUsed(true);
    connect(row, qOverload<CurveInfoWidget*>(&CurveInfoWidget::copyClicked), this,
            &LinescanWidget::copyCurveInfoWidget);
    connect(row, qOverload<CurveInfoWidget*>(&CurveInfoWidget::smartcopyClicked), this,
            &LinescanWidget::smartcopyCurveInfoWidget);
    connect(row, qOverload<CurveInfoWidget*>(&CurveInfoWidget::closeClicked), this,
            &LinescanWidget::closeCurveInfoWidget);
    rows.append(row);
    applyRowColor(row);
    updateView();
    replotSoon(true);
}

void LinescanWidget::replotSoon(bool rebase)
{
    // A wish to rebase survives until the next actual draw: a later request in the same turn that
    // passes false does not cancel it.
    rebaseZoom = rebaseZoom || rebase;
    plot->replot();
}

bool LinescanWidget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == area->viewport() && event->type() == QEvent::Resize)
        updateView();
    // The resize is only observed; the viewport still gets the event.
    return QMainWindow::eventFilter(watched, event);
}

// Works out the range of rows near the viewport, drops cells outside it, then builds or moves
// cells so that slot i lies in grid row 2 + i. With 100 rows of height 30, a header of 20, scroll
// position 620 and a viewport of 300, top is 600 and bottom 900, so rows 18 to 32 get cells. The
// spacers are then 18 * 30 = 540 above and 67 * 30 = 2010 below, and the total height stays 100 *
// 30.
void LinescanWidget::updateView()
{
    if (viewFrozen)
        return;
    const int n = rows.size();
    int first = 0, count = 0;
    // A second pass when the first made the first cells, and so measured the rows.
    for (int pass = 0; pass < 2; ++pass) {
        const int height = rowHeight > 0 ? rowHeight : assumedRowHeight;
        const int top = std::max(0, area->verticalScrollBar()->value() - headers.first()->sizeHint().height());
        // Before the first layout the viewport may have no height; at least one row's height is
        // then assumed.
        const int bottom = top + std::max(area->viewport()->height(), height);
        first = std::clamp(top / height - viewMargin, 0, std::max(0, n - 1));
        // The lower bound first - 1 allows an empty range: without rows, first is 0, last is -1
        // and count is 0.
        const int last = std::clamp(bottom / height + viewMargin, first - 1, n - 1);
        count = last - first + 1;

        QVector<CurveInfoWidget*> view;
        view.reserve(count);
        for (int i = first; i <= last; ++i)
            view.append(rows.at(i));
        const QSet<CurveInfoWidget*> wanted(view.cbegin(), view.cend());
        // Runs over a copy, because dropCells writes null into shownRows.
        for (CurveInfoWidget* row : QVector<CurveInfoWidget*>(shownRows))
            if (row && !wanted.contains(row))
                dropCells(row);
        for (int slot = 0; slot < view.size(); ++slot) {
            CurveInfoWidget* row = view.at(slot);
            if (!shownCells.contains(row)) {
                makeCells(row, 2 + slot);
                continue;
            }
            // shownRows still holds the previous order here, with nulls in place of dropped rows,
            // so an index in it is the slot where the cells lie now. Cells already in the right
            // place are not touched.
            if (shownRows.indexOf(row) == slot)
                continue;
            for (int c = 0; c < CurveInfoWidget::columnCount; ++c) {
                DragQWidget* cell = shownCells.value(row).at(c);
                grid->removeWidget(cell);
                grid->addWidget(cell, 2 + slot, c);
            }
        }
        shownRows = view;
        // Stops if there was no row to measure, or if this pass already used the measured height.
        if (rowHeight == 0 || height == rowHeight)
            break;
    }
    // Empty grid rows of the height of the rows without cells hold their places.
    const int above = first * rowHeight, below = std::max(0, n - first - count) * rowHeight;
    // Setting a minimum height invalidates the layout, so unchanged values are skipped.
    if (grid->rowMinimumHeight(1) != above)
        grid->setRowMinimumHeight(1, above);
    if (spaceBelowRow != 2 + count) {
        // The former spacer row may now hold cells or lie beyond them; its old height would leave
        // a gap in the table.
        grid->setRowMinimumHeight(spaceBelowRow, 0);
        spaceBelowRow = 2 + count;
    }
    if (grid->rowMinimumHeight(spaceBelowRow) != below)
        grid->setRowMinimumHeight(spaceBelowRow, below);
}

// Builds a cell for hidden columns too, so that each shown row has the full set and setMode can
// simply switch visibility.
void LinescanWidget::makeCells(CurveInfoWidget* row, int gridRow)
{
    QVector<DragQWidget*> made;
    made.reserve(CurveInfoWidget::columnCount);
    for (int c = 0; c < CurveInfoWidget::columnCount; ++c) {
        auto* cell = new DragQWidget(this, row, row->columnWidget(c));
        grid->addWidget(cell, gridRow, c);
        cell->setVisible(columnShown(mode, c));
        made.append(cell);
    }
    // Measured once per window, from the tallest cell of the first row built. All later cells are
    // forced to this height, which the spacer sums in updateView rely on.
    if (rowHeight == 0)
        for (DragQWidget* cell : qAsConst(made))
            rowHeight = std::max(rowHeight, cell->sizeHint().height());
    for (DragQWidget* cell : qAsConst(made))
        cell->setFixedHeight(rowHeight);
    shownCells.insert(row, made);
    // The name label gets its colour now that the cells exist; rows may have been recoloured while
    // out of view.
    applyRowColor(row);
}

void LinescanWidget::dropCells(CurveInfoWidget* row)
{
    const auto found = shownCells.find(row);
    if (found == shownCells.end())
        return;
    // The cell may be running a drag of its row.
    for (DragQWidget* cell : qAsConst(*found)) {
        // Hidden at once, because deleteLater leaves the cell alive until control is back in the
        // event loop.
        cell->hide();
        grid->removeWidget(cell);
        cell->deleteLater();
    }
    shownCells.erase(found);
    // The others keep their grid rows until the view is placed anew.
    const int slot = shownRows.indexOf(row);
    if (slot >= 0)
        shownRows[slot] = nullptr;
    row->releaseWidgets();
}

// Takes the row out without deleting it: the caller then owns it and must add it to a window or
// delete it. The cells are dropped here directly and not left to updateView, which does nothing
// while the view is frozen, so no cell keeps pointing to a row that is about to be deleted. The
// zoom base stays as it is.
void LinescanWidget::removeCurveInfoWidget(CurveInfoWidget* row)
{
    const int index = rows.indexOf(row);
    if (index < 0)
        return;
    row->getCurve()->detach();
    row->setUsed(false);
    disconnect(row, nullptr, this, nullptr);
    dropCells(row);
    rows.removeAt(index);
    updateView();
    replotSoon(false);
}

DragQWidget* LinescanWidget::cell(CurveInfoWidget* row, int column) const
{
    const auto found = shownCells.constFind(row);
    if (found == shownCells.constEnd() || column < 0 || column >= CurveInfoWidget::columnCount)
        return nullptr;
    return found->at(column);
}

void LinescanWidget::recolor()
{
    for (CurveInfoWidget* row : qAsConst(rows)) {
        const auto found = shownCells.constFind(row);
        if (found == shownCells.constEnd()) {
            // Without cells there is just the curve to recolour.
            applyRowColor(row);
            continue;
        }
        for (DragQWidget* cell : *found)
            cell->recolor();
    }
    replotSoon(true);
}

QSize LinescanWidget::renderSize(CurveInfoWidget* row) const
{
    int width = 0, height = 0;
    for (int c = 0; c < CurveInfoWidget::columnCount; ++c) {
        DragQWidget* cell = this->cell(row, c);
        // isHidden asks whether the cell itself was hidden, so the columns of the mode count even
        // while the window is not on screen.
        if (!cell || cell->isHidden())
            continue;
        width += cell->width();
        height = std::max(height, cell->height());
    }
    // A row without cells still yields 1 by 1, so that the drag has a valid pixmap to fill.
    return QSize(std::max(1, width), std::max(1, height));
}

void LinescanWidget::renderDrag(QPixmap* pixmap, CurveInfoWidget* row) const
{
    DragQWidget* first = cell(row, 0);
    if (!first)
        return;
    // Cells are separate widgets, so each is drawn at its screen offset from the first. Column 0
    // serves as the origin because no mode hides it.
    const QPoint origin = first->mapToGlobal(QPoint(0, 0));
    for (int c = 0; c < CurveInfoWidget::columnCount; ++c) {
        DragQWidget* cell = this->cell(row, c);
        if (!cell || cell->isHidden())
            continue;
        cell->render(pixmap, cell->mapToGlobal(QPoint(0, 0)) - origin, QRegion(),
                     QWidget::DrawWindowBackground | QWidget::DrawChildren);
    }
}

void LinescanWidget::dropRow(CurveInfoWidget* row)
{
    // addCurveInfoWidget ignores a row it already has, so one from this window must leave first to
    // end up last. In a real drag mouseMoveEvent has already removed it.
    if (rows.contains(row))
        removeCurveInfoWidget(row);
    addCurveInfoWidget(row);
}

void LinescanWidget::watchSource(ImageWidget* source)
{
    if (source)
        connect(source, &ImageWidget::removed, this, &LinescanWidget::closeWidgetSlot, Qt::UniqueConnection);
}

void LinescanWidget::exportTableSlot()
{
    QList<QList<QPointF>> points;
    QList<QString> names;
    for (CurveInfoWidget* row : qAsConst(rows)) {
        if (!row->isActive())
            continue;
        QList<QPointF> samples;
        const QwtPlotCurve* curve = row->getCurve();
        samples.reserve(int(curve->dataSize()));
        for (size_t i = 0; i < curve->dataSize(); ++i)
            samples.append(curve->sample(int(i)));
        // Points and names are appended together, so that equal indices belong to the same row.
        points.append(samples);
        QString name = row->getName();
        if (mode == 0) {
            int from = 0, to = 0;
            row->getTimesteps(&from, &to);
            // The step from the row counts from 1, the lookup from 0. Six significant digits are
            // kept: 1234.5678 becomes " [1234.57s]".
            name += QStringLiteral(" [%1s]").arg(QString::number(double(row->getTimeStepRealtime(from - 1)), 'g', 6));
        }
        names.append(name);
    }
    auto* table = new CurveTableWidget(points, names);
    table->show();
}

void LinescanWidget::copyCurveInfoWidget(CurveInfoWidget* row)
{
    addCurveInfoWidget(row->copy());
}

void LinescanWidget::smartcopyCurveInfoWidget(CurveInfoWidget* row)
{
    new LinescanSmartCopyWidget(this, row, mode);
}

void LinescanWidget::closeCurveInfoWidget(CurveInfoWidget* row)
{
    // The row must be out of the lists and its curve off the plot before it is deleted. Closing
    // the last row closes the window.
    removeCurveInfoWidget(row);
    delete row;
    if (rows.isEmpty())
        close();
}

void LinescanWidget::setPenWidth(double width)
{
    // Remembered for rows added later, which styleCurve gives the same width.
    lineWidth = width;
    for (CurveInfoWidget* row : qAsConst(rows)) {
        QwtPlotCurve* curve = row->getCurve();
        if (const QwtSymbol* symbol = curve->symbol()) {
            const int size = int(3 * width);
            curve->setSymbol(new QwtSymbol(symbol->style(), symbol->brush(), symbol->pen(), QSize(size, size)));
        } else {
            QPen pen = curve->pen();
            pen.setWidthF(width);
            curve->setPen(pen);
        }
    }
    replotSoon(false);
}

void LinescanWidget::penWidthSmall()
{
    setPenWidth(1.0);
}

void LinescanWidget::penWidthMedium()
{
    setPenWidth(2.5);
}

void LinescanWidget::penWidthLarge()
{
    setPenWidth(4.0);
}

void LinescanWidget::closeWidgetSlot()
{
    if (leaving)
        return;
    // Set before the message, whose own event loop can deliver the removal of another source and
    // would otherwise bring up a second message.
    leaving = true;
    // Only a window the user can see says why it goes.
    if (isVisible())
        KVMessagebox::information(QStringLiteral("Virtual EDX Window"),
                                  tr("Parent dataset has been closed, i must leave now ;-)"));
    close();
}

// Replaces each row by a fresh copy in the same order and colour. The rows are removed directly
// and not through closeCurveInfoWidget, which would close the window when the last one went.
void LinescanWidget::reloadCurves()
{
    // The view changes once, not with every row that goes and comes.
    viewFrozen = true;
    QList<CurveInfoWidget*> copies;
    // Removal changes the list, so the loop runs over a copy of it.
    for (CurveInfoWidget* row : QList<CurveInfoWidget*>(rows)) {
        CurveInfoWidget* copy = row->copy();
        copy->setColor(row->getColor());
        copies.append(copy);
        removeCurveInfoWidget(row);
        delete row;
    }
    for (CurveInfoWidget* copy : qAsConst(copies))
        addCurveInfoWidget(copy);
    viewFrozen = false;
    updateView();
}

void LinescanWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // The source is null for drags from other programs, so those are refused along with drags of
    // anything but a row.
    if (qobject_cast<CurveInfoWidget*>(event->source()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void LinescanWidget::dragMoveEvent(QDragMoveEvent* event)
{
    event->accept();
}

void LinescanWidget::dropEvent(QDropEvent* event)
{
    auto* row = qobject_cast<CurveInfoWidget*>(event->source());
    if (!row)
        return;
    // This runs inside the source cell's blocking drag, so the row is marked used before the
    // source checks whether to delete it.
    dropRow(row);
    event->acceptProposedAction();
}
