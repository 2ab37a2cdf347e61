#include "zoomwidget.h"

#include "anchor.h"
#include "imagehandler.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointF>
#include <QSpinBox>
#include <QVector>

#include <algorithm>

ZoomWidget* ZoomWidget::instance = nullptr;

namespace {
QLabel* rowLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}
} // namespace

ZoomWidget::ZoomWidget()
    : ViewSettingDialog(false)
{
    auto* grid = new QGridLayout(this);
    auto box = [this](const char* name) {
        auto* spin = new QSpinBox(this);
        spin->setObjectName(QLatin1String(name));
        return spin;
    };
    horizontalFrom = box("horizontalFrom");
    horizontalTo = box("horizontalTo");
    verticalFrom = box("verticalFrom");
    verticalTo = box("verticalTo");
    hideBox = new QCheckBox(this);
    hideBox->setObjectName(QStringLiteral("hide"));

    if (!openingMembers().isEmpty()) {
        ImageWidget* first = openingMembers().first();
        ImageHandler* handler = first->getImageHandler();
        const QRect region = handler->getRegion(false);
        // The plane's own size: a repeated plane still ends here.
        const QSize plane = handler->getDimensions2D();
        horizontalFrom->setRange(1, plane.width());
        horizontalTo->setRange(1, plane.width());
        verticalFrom->setRange(1, plane.height());
        verticalTo->setRange(1, plane.height());
        horizontalFrom->setValue(region.left() + 1);
        horizontalTo->setValue(region.right() + 1);
        verticalFrom->setValue(region.top() + 1);
        verticalTo->setValue(region.bottom() + 1);
        hideBox->setChecked(handler->getHideOutside());
        remembered.remember(first, current(first));
    } else {
        // A range of -1 alone, so that the boxes show that there is nothing to zoom.
        for (QSpinBox* spin : {horizontalFrom, horizontalTo, verticalFrom, verticalTo}) {
            spin->setMinimum(1);
            spin->setMaximum(-1);
        }
        hideBox->setChecked(true);
    }

    grid->addWidget(new QLabel(QStringLiteral("Datapoint rectangle to show"), this), 0, 0, 1, 4);
    grid->addWidget(rowLabel(QStringLiteral("Horizontal"), this), 1, 0);
    grid->addWidget(horizontalFrom, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("to"), this), 1, 2);
    grid->addWidget(horizontalTo, 1, 3);
    grid->addWidget(rowLabel(QStringLiteral("Vertical"), this), 2, 0);
    grid->addWidget(verticalFrom, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("to"), this), 2, 2);
    grid->addWidget(verticalTo, 2, 3);
    grid->addWidget(new QLabel(QStringLiteral("Hide outside datapoints"), this), 3, 0);
    grid->addWidget(hideBox, 3, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    addButtonRow(grid, 4, 4);
    finish(QStringLiteral("Zoom dataset"));
}

ZoomWidget* ZoomWidget::getInstance()
{
    return single(instance);
}

void ZoomWidget::readValues()
{
    wanted.region = QRect(QPoint(horizontalFrom->value() - 1, verticalFrom->value() - 1),
                          QPoint(horizontalTo->value() - 1, verticalTo->value() - 1));
    wanted.hide = hideBox->isChecked();
}

ZoomWidget::Before ZoomWidget::current(ImageWidget* window)
{
    ImageHandler* handler = window->getImageHandler();
    // The requested region: given back, it is fitted to the window as before. The displayed
    // one would be widened once more.
    return Before{View{handler->getRegion(true), handler->getHideOutside()}, *handler->getHistory()};
}

void ZoomWidget::remember(ImageWidget* window)
{
    remembered.remember(window, current(window));
}

void ZoomWidget::apply(ImageWidget* window)
{
    // The points would not follow a zoom the user asked for.
    window->clearDrawPoints();
    setView(window, wanted);
}

void ZoomWidget::restore(ImageWidget* window)
{
    setView(window, remembered.value(window).view);
}

void ZoomWidget::setView(ImageWidget* window, const View& view)
{
    ImageHandler* handler = window->getImageHandler();
    QList<ImageHandler::HistoryEntry>* history = handler->getHistory();
    window->foldAnchors();
    const auto lastSerial = [history] { return history->isEmpty() ? quint64(0) : history->last().serial; };
    // A zoom, move or revert made in the window since the dialog's last change is the user's and stays:
    // only the dialog's own entry leaves the history, and the view now shown is the one to come back to.
    if (left.contains(window) && lastSerial() != left.value(window).shown) {
        const quint64 own = left.value(window).own;
        history->erase(std::remove_if(history->begin(), history->end(),
                                      [own](const ImageHandler::HistoryEntry& e) { return own != 0 && e.serial == own; }),
                       history->end());
        remembered.set(window, current(window));
    }
    // Every change of the dialog's starts from the view before it, so that the history holds one of
    // them at most: the one shown, which a zoom given with OK is taken back from.
    const Before before = remembered.value(window);
    handler->setRegion(before.view.region, before.view.hide);
    *history = before.history;
    if (applying())
        handler->setRegion(view.region, view.hide);
    const bool added = lastSerial() != 0 && (before.history.isEmpty() || lastSerial() != before.history.last().serial);
    left.set(window, Left{lastSerial(), added ? lastSerial() : 0});
    window->resizeImageSlot();
}

QStringList ZoomWidget::commandLines() const
{
    return {QStringLiteral("content zoom * %1 %2 %3 %4 %5")
                .arg(horizontalFrom->value())
                .arg(horizontalTo->value())
                .arg(verticalFrom->value())
                .arg(verticalTo->value())
                .arg(hideBox->isChecked() ? QStringLiteral("true") : QStringLiteral("false"))};
}
