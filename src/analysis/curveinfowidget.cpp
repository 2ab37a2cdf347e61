/*
 * Keeps one row of scan settings together with the widgets that edit them and the plot curve that
 * shows the result. The settings live in plain members and the widgets are made only when a column
 * is first asked for, so the setters work with or without them. A changed setting that affects the
 * curve leads to compute(), which asks the ImageHandler for samples and gives them to the curve.
 * The row holds a reservation on handler and dataset from construction to destruction, and all
 * rows share static lists of default and used colours.
 */
#include "curveinfowidget.h"

#include "customqdoublespinbox.h"
#include "dataset.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "memoryshortage.h"
#include "messagebox.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <new>
#include <vector>

QList<QColor> CurveInfoWidget::defaultColors;
// Holds addresses of the rows' own colour members, not copies, so a row must take its entry out
// before it goes.
QList<QColor*> CurveInfoWidget::usedColors;

namespace {
// Spin k shows column k + 2.
enum Spin { SpinFromTime, SpinToTime, SpinFromX, SpinToX, SpinFromY, SpinToY, SpinFromZ, SpinToZ };

bool colorInUse(const QColor& color)
{
    for (const QColor* used : qAsConst(CurveInfoWidget::usedColors))
        if (*used == color)
            return true;
    return false;
}
} // namespace

void CurveInfoWidget::fillPool()
{
    // The pool is shared by all rows and filled once: black, then six hues in three shades, 19
    // colours in all.
    if (!defaultColors.isEmpty())
        return;
    defaultColors.append(QColor(0, 0, 0, 255));
    const int hues[] = {0, 60, 120, 180, 240, 300};
    const int shades[3][2] = {{255, 255}, {255, 128}, {128, 255}};
    for (const auto& shade : shades)
        for (int hue : hues)
            defaultColors.append(QColor::fromHsv(hue, shade[0], shade[1], 255));
}

// Takes the first pool colour that no row uses, so the colour of a closed row becomes free again.
void CurveInfoWidget::chooseColor()
{
    QColor chosen;
    for (const QColor& candidate : qAsConst(defaultColors)) {
        if (!colorInUse(candidate)) {
            chosen = candidate;
            break;
        }
    }
    // Reached with an invalid colour only when the whole pool is in use; random colours are then
    // drawn until one is free.
    while (!chosen.isValid()) {
        const QColor candidate(std::rand() % 256, std::rand() % 256, std::rand() % 256, 255);
        if (!colorInUse(candidate))
            chosen = candidate;
    }
    color = chosen;
    usedColors.append(&color);
}

// The window may be null; handler and dataset may not. Both are reserved here and given back in
// the destructor, and the row takes ownership of the curve.
CurveInfoWidget::CurveInfoWidget(ImageWidget* window, ImageHandler* handler, Dataset* dataset, QwtPlotCurve* curve)
    : QWidget(nullptr),
      window(window),
      handler(handler),
      dataset(dataset),
      curve(curve)
{
    setAttribute(Qt::WA_DeleteOnClose);
    curve->setRenderHint(QwtPlotItem::RenderAntialiased, true);
    fillPool();
    handler->reserve();
    dataset->reserve();
    if (window) {
        connect(window, &ImageWidget::removed, this, &CurveInfoWidget::imageWidgetRemoved);
        name = window->getWindowName(false);
    }
    chooseColor();
    stepCount = dataset->getElementCount();
    lastChange = dataset->getLastChange();
    int extents[3];
    handler->getRepeatedDimensions(extents);
    for (int k = 0; k < 8; ++k) {
        spinValues[k] = 1;
        // Entries 0 and 1 are time steps, and the rest are pairs per axis: k = 5 gives (5 - 2) / 2
        // = 1, the y extent. At least 1 is kept even for an empty dataset, so that the range 1 to
        // maximum is never reversed.
        spinMaxima[k] = k < 2 ? std::max(1, stepCount) : std::max(1, extents[(k - 2) / 2]);
    }
}

CurveInfoWidget::~CurveInfoWidget()
{
    // Must come out before the member dies, or colorInUse() would read through a dangling pointer.
    usedColors.removeAll(&color);
    if (curve) {
        curve->detach();
        delete curve;
    }
    dataset->unreserve();
    // release() tells whether this row has to delete the handler.
    if (handler->release())
        delete handler;
}

QWidget* CurveInfoWidget::columnWidget(int column)
{
    if (column < 0 || column >= columnCount)
        return nullptr;
    // The first valid request makes the widgets of all columns at once; later ones return the same
    // widgets until releaseWidgets() is called.
    if (columns.isEmpty())
        makeWidgets();
    return columns.at(column);
}

void CurveInfoWidget::makeWidgets()
{
    showBox = new QCheckBox(this);
    showBox->setChecked(shown);
    nameField = new QLabel(name, this);
    nameField->setAlignment(Qt::AlignCenter);
    nameField->setToolTip(QStringLiteral("%1 (%2)").arg(dataset->getFilename(true), dataset->getDatatype()));
    for (int k = 0; k < 8; ++k) {
        spins[k] = new QSpinBox(this);
        spins[k]->setRange(1, spinMaxima[k]);
        spins[k]->setValue(spinValues[k]);
    }
    valueField = new CustomQDoubleSpinBox(0);
    valueField->setParent(this);
    valueField->setRange(-3.4028234663852886e38, 3.4028234663852886e38);
    valueField->setFixedWidth(64);
    // A field never set stays empty; text that is no number shows red over the value held.
    if (valueSet) {
        valueField->setValue(value);
        if (valueField->text() != valueText)
            valueField->setText(valueText);
    }
    auto* copyButton = new QPushButton(QStringLiteral("C"), this);
    copyButton->setFixedWidth(24);
    auto* smartButton = new QPushButton(QStringLiteral("C..."), this);
    smartButton->setFixedWidth(32);
    auto* closeButton = new QPushButton(QStringLiteral("X"), this);
    closeButton->setFixedWidth(24);

    // The order here is the column order: box, name, eight spin boxes, value and three buttons, 14
    // in all. The Spin numbering relies on the spin boxes starting at column 2.
    columns = {showBox, nameField};
    for (QSpinBox* spin : spins)
        columns.append(spin);
    columns << valueField << copyButton << smartButton << closeButton;

    // Signals are connected only after the widgets hold their values, so filling them starts no
    // computation.
    connect(showBox, &QCheckBox::stateChanged, this, [this](int state) {
        shown = state != Qt::Unchecked;
        boxValueChanged(state);
    });
    for (int k = 0; k < 8; ++k)
        connect(spins[k], qOverload<int>(&QSpinBox::valueChanged), this, [this, k](int v) {
            spinValues[k] = v;
            boxValueChanged(v);
        });
    // Number and text are both stored, so that a field made again later can show the same. The
    // double argument picks the boxValueChanged() that computes in mode 2 only.
    connect(valueField, &CustomQDoubleSpinBox::valueChanged, this, [this](double v) {
        value = v;
        valueText = valueField->text();
        valueSet = true;
        boxValueChanged(v);
    });
    connect(copyButton, &QPushButton::clicked, this, qOverload<>(&CurveInfoWidget::copyClicked));
    connect(smartButton, &QPushButton::clicked, this, qOverload<>(&CurveInfoWidget::smartcopyClicked));
    connect(closeButton, &QPushButton::clicked, this, qOverload<>(&CurveInfoWidget::closeClicked));
}

// Returns the row to its state without widgets; the settings stay in the members, and
// columnWidget() builds new widgets from them.
void CurveInfoWidget::releaseWidgets()
{
    for (QWidget* widget : qAsConst(columns)) {
        // Cut off first, so a widget still waiting for its deletion can no longer change the
        // settings.
        disconnect(widget, nullptr, this, nullptr);
        widget->hide();
        widget->deleteLater();
    }
    columns.clear();
    showBox = nullptr;
    nameField = nullptr;
    std::fill(std::begin(spins), std::end(spins), nullptr);
    valueField = nullptr;
}

// Stores v bounded to 1 and the maximum and tells whether the stored value changed: with a maximum
// of 10, 12 becomes 10. It never computes; that is left to the caller.
bool CurveInfoWidget::setSpin(int k, int v)
{
    const int bounded = std::clamp(v, 1, spinMaxima[k]);
    if (spins[k]) {
        // Without the blocker the spin box's signal would store the value first, so the comparison
        // below would find no change, and would compute for each single box.
        const QSignalBlocker blocker(spins[k]);
        spins[k]->setValue(bounded);
    }
    if (bounded == spinValues[k])
        return false;
    spinValues[k] = bounded;
    return true;
}

// Lowers the stored value along with the maximum, with the signal blocked as in setSpin(), so the
// caller has to compute if that matters.
void CurveInfoWidget::setSpinMaximum(int k, int maximum)
{
    spinMaxima[k] = std::max(1, maximum);
    spinValues[k] = std::min(spinValues[k], spinMaxima[k]);
    if (spins[k]) {
        const QSignalBlocker blocker(spins[k]);
        spins[k]->setMaximum(spinMaxima[k]);
    }
}

// Takes a 1-based cell and bounds each coordinate to the present extents. False means that some
// coordinate was outside, but the bounded cell is stored all the same: x = 12 on an extent of 10
// stores 10.
bool CurveInfoWidget::setStart(int x, int y, int z)
{
    int extents[3];
    handler->getRepeatedDimensions(extents);
    const int values[3] = {x, y, z};
    bool ok = true, changed = false;
    for (int axis = 0; axis < 3; ++axis) {
        // Remembered before the maximum is set, because lowering the maximum can already change
        // the value.
        const int k = SpinFromX + 2 * axis, before = spinValues[k];
        setSpinMaximum(k, extents[axis]);
        setSpin(k, values[axis]);
        changed = changed || spinValues[k] != before;
        ok = ok && values[axis] >= 1 && values[axis] <= extents[axis];
    }
    // One computation after all three axes, so no scan runs from a half-changed point.
    if (changed)
        compute();
    return ok;
}

// Works as setStart() does, on the odd entries 3, 5 and 7 that hold the end point.
bool CurveInfoWidget::setEnd(int x, int y, int z)
{
    int extents[3];
    handler->getRepeatedDimensions(extents);
    const int values[3] = {x, y, z};
    bool ok = true, changed = false;
    for (int axis = 0; axis < 3; ++axis) {
        const int k = SpinToX + 2 * axis, before = spinValues[k];
        setSpinMaximum(k, extents[axis]);
        setSpin(k, values[axis]);
        changed = changed || spinValues[k] != before;
        ok = ok && values[axis] >= 1 && values[axis] <= extents[axis];
    }
    if (changed)
        compute();
    return ok;
}

void CurveInfoWidget::getStart(int* x, int* y, int* z) const
{
    *x = spinValues[SpinFromX];
    *y = spinValues[SpinFromY];
    *z = spinValues[SpinFromZ];
}

void CurveInfoWidget::getEnd(int* x, int* y, int* z) const
{
    *x = spinValues[SpinToX];
    *y = spinValues[SpinToY];
    *z = spinValues[SpinToZ];
}

// Takes steps counted from 0 and stores them 1-based and bounded. The result tells whether both
// were within the dataset; -1, for instance, is stored as 1 and gives false.
bool CurveInfoWidget::setTimesteps(int from, int to)
{
    // Values far outside the int range must not wrap when shown 1-based.
    const bool fromChanged = setSpin(SpinFromTime, from < INT_MAX ? from + 1 : INT_MAX);
    // Called on its own line rather than inside the condition, where a changed first step would
    // skip it.
    const bool toChanged = setSpin(SpinToTime, to < INT_MAX ? to + 1 : INT_MAX);
    if (fromChanged || toChanged)
        compute();
    return from >= 0 && to >= 0 && std::max(from, to) < stepCount;
}

// Gives the steps 1-based, as the spin boxes show them: after setTimesteps(0, 4) on a dataset of
// five steps it gives 1 and 5.
void CurveInfoWidget::getTimesteps(int* from, int* to) const
{
    *from = spinValues[SpinFromTime];
    *to = spinValues[SpinToTime];
}

void CurveInfoWidget::setValue(float newValue)
{
    if (valueField) {
        // The field's own signal stores what it holds and recomputes.
        valueField->setValue(double(newValue));
        return;
    }
    holdValue(newValue);
    boxValueChanged(value);
}

void CurveInfoWidget::holdValue(float newValue)
{
    // As the field does: it holds the number it shows, 6 significant digits; text that is no
    // number leaves the value given.
    valueText = QString::number(double(newValue), 'g', 6);
    bool ok = false;
    const double held = valueText.toDouble(&ok);
    // For 0.12345678 the text is "0.123457", and that shorter number is held. Text that reads as
    // infinite or not a number is not taken over.
    value = ok && std::isfinite(held) ? held : double(newValue);
    valueSet = true;
}

void CurveInfoWidget::takeShownMiddle()
{
    // Asked once: a window short of memory says so once, not at every computation.
    shownMiddleAsked = true;
    float min, max;
    // Without a range valueSet stays false, and the scan goes on with the value the member already
    // has.
    if (!handler->shownRange(&min, &max))
        return;
    holdValue((min + max) / 2);
    if (valueField) {
        // This runs inside compute() in mode 2, where the field's signal would start a second,
        // nested computation.
        const QSignalBlocker blocker(valueField);
        valueField->setValue(value);
    }
}

float CurveInfoWidget::getValue() const
{
    return float(value);
}

void CurveInfoWidget::setMode(int newMode)
{
    if (newMode == mode)
        return;
    mode = newMode;
    compute();
}

void CurveInfoWidget::setActive(bool on)
{
    // Checking the box sends its signal, which stores the state and computes; without the box the
    // same is done by hand below.
    if (showBox) {
        showBox->setChecked(on);
        return;
    }
    if (on == shown)
        return;
    shown = on;
    boxValueChanged(on ? Qt::Checked : Qt::Unchecked);
}

// An unused row only stores its settings, because compute() returns at once. Switching it on
// catches up with a single scan.
void CurveInfoWidget::setUsed(bool on)
{
    if (on == used)
        return;
    used = on;
    if (used)
        compute();
}

void CurveInfoWidget::setColor(QColor newColor)
{
    // Taken out and added again, so that the address is listed once. A colour given here is not
    // checked against those of other rows.
    usedColors.removeAll(&color);
    color = newColor;
    usedColors.append(&color);
}

float CurveInfoWidget::getTimeStepRealtime(int step) const
{
    // value() gives 0 for a step outside the list.
    return dataset->getElementTimes().value(step);
}

// Takes over the dataset's change mark and step count and bounds both steps: if ten steps shrink
// to six, step 9 becomes 6. It does not compute, as compute() itself calls it.
void CurveInfoWidget::initTimestep()
{
    lastChange = dataset->getLastChange();
    stepCount = dataset->getElementCount();
    for (int k : {SpinFromTime, SpinToTime})
        setSpinMaximum(k, stepCount);
}

// The copy makes its own reservations, curve and colour. The mode and the used state are not
// carried over.
CurveInfoWidget* CurveInfoWidget::copy() const
{
    auto* row = new CurveInfoWidget(window, handler, dataset, new QwtPlotCurve(QString()));
    // With a window the constructor has already taken the name from it.
    if (!window)
        row->name = name;
    row->shown = shown;
    for (int k = 0; k < 8; ++k) {
        row->spinMaxima[k] = spinMaxima[k];
        row->spinValues[k] = spinValues[k];
    }
    // A value never given stays to be taken when the copy first needs it.
    if (valueSet)
        row->setValue(getValue());
    // If the shown range could not be had for this row, the copy does not ask for it again.
    row->shownMiddleAsked = shownMiddleAsked;
    return row;
}

void CurveInfoWidget::boxValueChanged(int)
{
    compute();
}

void CurveInfoWidget::boxValueChanged(double)
{
    // Only the value search reads the value.
    if (mode == 2)
        compute();
}

// Runs the scan for the present settings and replaces the curve's samples. An unused row does
// nothing, and a hidden one only hides its curve, so showing it again needs a new scan.
void CurveInfoWidget::compute()
{
    if (!used)
        return;
    if (!shown) {
        curve->hide();
        replot();
        return;
    }
    // Has to come before the steps are read below, since it may bound them to a smaller step
    // count.
    if (dataset->getLastChange() != lastChange)
        initTimestep();
    // Spin values count from 1, the handler's cells and steps from 0.
    const int fx = spinValues[SpinFromX] - 1, fy = spinValues[SpinFromY] - 1, fz = spinValues[SpinFromZ] - 1;
    const int tx = spinValues[SpinToX] - 1, ty = spinValues[SpinToY] - 1, tz = spinValues[SpinToZ] - 1;
    const int fromStep = spinValues[SpinFromTime] - 1, toStep = spinValues[SpinToTime] - 1;
    if (mode == 2 && !valueSet && !shownMiddleAsked)
        takeShownMiddle();
    const float v = getValue();
    stepMissed = false;
    try {
        QList<double> samples;
        // Mode 0 reads both points at the first step only, mode 1 the start point over both steps,
        // and the others both points and both steps; mode 2 also needs the value.
        switch (mode) {
        case 0:
            samples = handler->getScanLine(fx, fy, fz, tx, ty, tz, fromStep, &stepMissed);
            break;
        case 1:
            samples = handler->getScanPoint(fx, fy, fz, fromStep, toStep, &stepMissed);
            break;
        case 2:
            samples = handler->getScanValue(fx, fy, fz, tx, ty, tz, fromStep, toStep, v, &stepMissed);
            break;
        default:
            samples = handler->getScanNonZeros(fx, fy, fz, tx, ty, tz, fromStep, toStep, &stepMissed);
            break;
        }
        // Samples come as x, y in turn: 0, 5, 1, 7 becomes the points (0, 5) and (1, 7).
        const int n = samples.size() / 2;
        std::vector<double> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            xs[size_t(i)] = samples.at(2 * i);
            ys[size_t(i)] = samples.at(2 * i + 1);
        }
        // setSamples() copies the arrays, so the local vectors may go out of scope.
        curve->setSamples(xs.data(), ys.data(), n);
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        // No curve rather than one of other points: the samples of the settings before go too,
        // or a table would list them under these settings. Clearing allocates nothing. Said
        // once while the scan keeps running out, not for every spin box step.
        curve->setData(nullptr);
        curve->hide();
        replot();
        if (!outOfMemorySaid) {
            // Set before the box opens, so a computation that runs while it is open does not open
            // another.
            outOfMemorySaid = true;
            KVMessagebox::outOfMemory(QStringLiteral("The line scan ran out of memory; its curve is not shown."));
        }
        return;
    }
    // A scan that succeeds lets the next shortage be reported again.
    outOfMemorySaid = false;
    curve->show();

    if (pointDraw && window) {
        window->clearDrawPoints();
        window->addEdxPoint(fx, fy, fz);
        // Mode 1 scans a single point, so there is no end point to mark.
        if (mode != 1)
            window->addEdxPoint(tx, ty, tz);
        window->resizeImageSlot();
    }
    replot();
}

void CurveInfoWidget::replot()
{
    // A curve not attached to a plot has nothing to redraw.
    if (QwtPlot* plot = curve->plot())
        plot->replot();
}

void CurveInfoWidget::imageWidgetRemoved()
{
    // From here on compute() marks no points and copies get no window. Scans still work, because
    // the handler is reserved by the row itself.
    window = nullptr;
}

// The three button slots pass the click on with the row as argument, so one receiver can serve
// many rows.
void CurveInfoWidget::copyClicked()
{
    emit copyClicked(this);
}

void CurveInfoWidget::smartcopyClicked()
{
    emit smartcopyClicked(this);
}

// Only announces the wish to close; the row does not delete itself here.
void CurveInfoWidget::closeClicked()
{
    emit closeClicked(this);
}
