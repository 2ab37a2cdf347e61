#include "curveinfowidget.h"

#include "customqdoublespinbox.h"
#include "dataset.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "pickpointswidget.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <qwt_plot.h>
#include <qwt_plot_curve.h>

#include <climits>
#include <cstdlib>
#include <vector>

QList<QColor> CurveInfoWidget::defaultColors;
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
    if (!defaultColors.isEmpty())
        return;
    defaultColors.append(QColor(0, 0, 0, 255));
    const int hues[] = {0, 60, 120, 180, 240, 300};
    const int shades[3][2] = {{255, 255}, {255, 128}, {128, 255}};
    for (const auto& shade : shades)
        for (int hue : hues)
            defaultColors.append(QColor::fromHsv(hue, shade[0], shade[1], 255));
}

void CurveInfoWidget::chooseColor()
{
    QColor chosen;
    for (const QColor& candidate : qAsConst(defaultColors)) {
        if (!colorInUse(candidate)) {
            chosen = candidate;
            break;
        }
    }
    while (!chosen.isValid()) {
        const QColor candidate(std::rand() % 256, std::rand() % 256, std::rand() % 256, 255);
        if (!colorInUse(candidate))
            chosen = candidate;
    }
    color = chosen;
    usedColors.append(&color);
}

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

    showBox = new QCheckBox(this);
    showBox->setChecked(true);
    nameField = new QLabel(name, this);
    nameField->setAlignment(Qt::AlignCenter);
    nameField->setToolTip(QStringLiteral("%1 (%2)").arg(dataset->getFilename(true), dataset->getDatatype()));
    int extents[3];
    handler->getRepeatedDimensions(extents);
    for (int k = 0; k < 8; ++k) {
        spins[k] = new QSpinBox(this);
        spins[k]->setMinimum(1);
        spins[k]->setMaximum(k < 2 ? std::max(1, stepCount) : std::max(1, extents[(k - 2) / 2]));
    }
    valueField = new CustomQDoubleSpinBox(0);
    valueField->setParent(this);
    valueField->setRange(-3.4028234663852886e38, 3.4028234663852886e38);
    valueField->setFixedWidth(64);
    auto* copyButton = new QPushButton(QStringLiteral("C"), this);
    copyButton->setFixedWidth(24);
    auto* smartButton = new QPushButton(QStringLiteral("C..."), this);
    smartButton->setFixedWidth(32);
    auto* closeButton = new QPushButton(QStringLiteral("X"), this);
    closeButton->setFixedWidth(24);

    columns = {showBox, nameField};
    for (QSpinBox* spin : spins)
        columns.append(spin);
    columns << valueField << copyButton << smartButton << closeButton;

    connect(showBox, &QCheckBox::stateChanged, this, qOverload<int>(&CurveInfoWidget::boxValueChanged));
    for (QSpinBox* spin : spins)
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, qOverload<int>(&CurveInfoWidget::boxValueChanged));
    connect(valueField, &CustomQDoubleSpinBox::valueChanged, this,
            qOverload<double>(&CurveInfoWidget::boxValueChanged));
    connect(copyButton, &QPushButton::clicked, this, qOverload<>(&CurveInfoWidget::copyClicked));
    connect(smartButton, &QPushButton::clicked, this, qOverload<>(&CurveInfoWidget::smartcopyClicked));
    connect(closeButton, &QPushButton::clicked, this, qOverload<>(&CurveInfoWidget::closeClicked));
}

CurveInfoWidget::~CurveInfoWidget()
{
    usedColors.removeAll(&color);
    if (curve) {
        curve->detach();
        delete curve;
    }
    dataset->unreserve();
    if (handler->release())
        delete handler;
}

bool CurveInfoWidget::setStart(int x, int y, int z)
{
    int extents[3];
    handler->getRepeatedDimensions(extents);
    const int values[3] = {x, y, z};
    bool ok = true;
    for (int axis = 0; axis < 3; ++axis) {
        QSpinBox* spin = spins[SpinFromX + 2 * axis];
        spin->setMaximum(std::max(1, extents[axis]));
        spin->setValue(values[axis]);
        ok = ok && values[axis] >= 1 && values[axis] <= extents[axis];
    }
    return ok;
}

bool CurveInfoWidget::setEnd(int x, int y, int z)
{
    int extents[3];
    handler->getRepeatedDimensions(extents);
    const int values[3] = {x, y, z};
    bool ok = true;
    for (int axis = 0; axis < 3; ++axis) {
        QSpinBox* spin = spins[SpinToX + 2 * axis];
        spin->setMaximum(std::max(1, extents[axis]));
        spin->setValue(values[axis]);
        ok = ok && values[axis] >= 1 && values[axis] <= extents[axis];
    }
    return ok;
}

void CurveInfoWidget::getStart(int* x, int* y, int* z) const
{
    *x = spins[SpinFromX]->value();
    *y = spins[SpinFromY]->value();
    *z = spins[SpinFromZ]->value();
}

void CurveInfoWidget::getEnd(int* x, int* y, int* z) const
{
    *x = spins[SpinToX]->value();
    *y = spins[SpinToY]->value();
    *z = spins[SpinToZ]->value();
}

bool CurveInfoWidget::setTimesteps(int from, int to)
{
    // Values far outside the int range must not wrap when shown 1-based.
    spins[SpinFromTime]->setValue(from < INT_MAX ? from + 1 : INT_MAX);
    spins[SpinToTime]->setValue(to < INT_MAX ? to + 1 : INT_MAX);
    return from >= 0 && to >= 0 && std::max(from, to) < stepCount;
}

void CurveInfoWidget::getTimesteps(int* from, int* to) const
{
    *from = spins[SpinFromTime]->value();
    *to = spins[SpinToTime]->value();
}

void CurveInfoWidget::setValue(float value)
{
    valueField->setValue(double(value));
}

float CurveInfoWidget::getValue() const
{
    return float(valueField->value());
}

void CurveInfoWidget::setMode(int newMode)
{
    if (newMode == mode)
        return;
    mode = newMode;
    compute();
}

bool CurveInfoWidget::isActive() const
{
    return showBox->isChecked();
}

void CurveInfoWidget::setActive(bool on)
{
    showBox->setChecked(on);
}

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
    usedColors.removeAll(&color);
    color = newColor;
    usedColors.append(&color);
}

float CurveInfoWidget::getTimeStepRealtime(int step) const
{
    return dataset->getElementTimes().value(step);
}

void CurveInfoWidget::initTimestep()
{
    lastChange = dataset->getLastChange();
    stepCount = dataset->getElementCount();
    for (int k : {SpinFromTime, SpinToTime}) {
        const QSignalBlocker blocker(spins[k]);
        spins[k]->setMaximum(std::max(1, stepCount));
    }
}

CurveInfoWidget* CurveInfoWidget::copy() const
{
    auto* row = new CurveInfoWidget(window, handler, dataset, new QwtPlotCurve(QString()));
    if (!window)
        row->name = name;
    row->nameField->setText(row->name);
    row->setActive(isActive());
    for (int k = 0; k < 8; ++k) {
        row->spins[k]->setMaximum(spins[k]->maximum());
        row->spins[k]->setValue(spins[k]->value());
    }
    row->setValue(getValue());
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

void CurveInfoWidget::compute()
{
    if (!used)
        return;
    if (!showBox->isChecked()) {
        curve->hide();
        replot();
        return;
    }
    if (dataset->getLastChange() != lastChange)
        initTimestep();
    const int fx = spins[SpinFromX]->value() - 1, fy = spins[SpinFromY]->value() - 1,
              fz = spins[SpinFromZ]->value() - 1;
    const int tx = spins[SpinToX]->value() - 1, ty = spins[SpinToY]->value() - 1, tz = spins[SpinToZ]->value() - 1;
    const int fromStep = spins[SpinFromTime]->value() - 1, toStep = spins[SpinToTime]->value() - 1;
    const float v = getValue();
    QList<double> samples;
    switch (mode) {
    case 0:
        samples = handler->getScanLine(fx, fy, fz, tx, ty, tz, fromStep);
        break;
    case 1:
        samples = handler->getScanPoint(fx, fy, fz, fromStep, toStep);
        break;
    case 2:
        samples = handler->getScanValue(fx, fy, fz, tx, ty, tz, fromStep, toStep, v);
        break;
    default:
        samples = handler->getScanNonZeros(fx, fy, fz, tx, ty, tz, fromStep, toStep);
        break;
    }
    const int n = samples.size() / 2;
    std::vector<double> xs(static_cast<size_t>(n)), ys(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        xs[size_t(i)] = samples.at(2 * i);
        ys[size_t(i)] = samples.at(2 * i + 1);
    }
    curve->setSamples(xs.data(), ys.data(), n);
    curve->show();

    if (pointDraw && window) {
        auto centre = [this](int x, int y, int z) {
            return new QPointF(PickPointsWidget::cellCentre(handler, x, y, z));
        };
        window->clearDrawPoints();
        window->getDrawPoints()->append(centre(fx, fy, fz));
        if (mode != 1)
            window->getDrawPoints()->append(centre(tx, ty, tz));
        window->resizeImageSlot();
    }
    replot();
}

void CurveInfoWidget::replot()
{
    if (QwtPlot* plot = curve->plot())
        plot->replot();
}

void CurveInfoWidget::imageWidgetRemoved()
{
    window = nullptr;
}

void CurveInfoWidget::copyClicked()
{
    emit copyClicked(this);
}

void CurveInfoWidget::smartcopyClicked()
{
    emit smartcopyClicked(this);
}

void CurveInfoWidget::closeClicked()
{
    emit closeClicked(this);
}
