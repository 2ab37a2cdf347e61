#include "zoomwidget.h"

#include "anchor.h"
#include "imagehandler.h"
#include "mainwindow.h"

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

quint64 ZoomWidget::lastSerial(ImageWidget* window)
{
    const QList<ImageHandler::HistoryEntry>* history = window->getImageHandler()->getHistory();
    return history->isEmpty() ? quint64(0) : history->last().serial;
}

QSet<int> ZoomWidget::groupsChangedSince() const
{
    QSet<int> groups;
    for (const Change& change : changes) {
        ImageWidget* window = change.window.data();
        if (!window || !window->getImageHandler())
            continue;
        // A view of the user's stands on top of the dialog's change. One taken back again, or a revert
        // past the dialog's change, leaves nothing of the user's to keep.
        const QList<ImageHandler::HistoryEntry>* history = window->getImageHandler()->getHistory();
        const bool below = change.last == 0
                           || std::any_of(history->begin(), history->end(),
                                          [&change](const ImageHandler::HistoryEntry& e) { return e.serial == change.last; });
        if (below && lastSerial(window) != change.last)
            groups.insert(window->getGroup());
    }
    return groups;
}

void ZoomWidget::draw()
{
    keptGroups = groupsChangedSince();
    ViewSettingDialog::draw();
    const QList<ImageWidget*> drawn = targets();
    MainWindow* main = MainWindow::existingInstance();
    const QList<ImageWidget*> open = main ? main->getAllMembers() : QList<ImageWidget*>();
    for (const Change& change : QList<Change>(changes)) {
        ImageWidget* window = change.window.data();
        if (!window || drawn.contains(window) || !open.contains(window) || !window->getImageHandler())
            continue;
        if (change.own == 0) {
            takeBack(window);
            continue;
        }
        window->foldAnchors();
        const bool record = takeBack(window);
        window->resizeImageSlot();
        if (record)
            window->logRegion();
    }
}

void ZoomWidget::apply(ImageWidget* window)
{
    // The points would not follow a zoom the user asked for.
    window->clearDrawPoints();
    window->foldAnchors();
    // A second Preview or OK replaces the first one's change: the history holds one of the dialog's at most.
    // What it brings about is the dialog's view, which Preview does not record and OK records for the group.
    takeBack(window);
    ImageHandler* handler = window->getImageHandler();
    const Before before = current(window);
    const quint64 last = lastSerial(window);
    handler->setRegion(wanted.region, wanted.hide);
    const quint64 now = lastSerial(window);
    changes.append(Change{window, before, now != last ? now : 0, now});
    window->resizeImageSlot();
}

void ZoomWidget::restore(ImageWidget* window)
{
    window->foldAnchors();
    const bool record = takeBack(window);
    window->resizeImageSlot();
    if (record)
        window->logRegion();
}

bool ZoomWidget::takeBack(ImageWidget* window)
{
    for (int i = changes.size() - 1; i >= 0; --i) {
        if (!changes.at(i).window)
            changes.removeAt(i);
    }
    const auto found = std::find_if(changes.begin(), changes.end(),
                                    [window](const Change& c) { return c.window.data() == window; });
    if (found == changes.end())
        return false;
    const Change change = *found;
    changes.erase(found);
    if (change.own == 0)
        return false;
    ImageHandler* handler = window->getImageHandler();
    QList<ImageHandler::HistoryEntry>* history = handler->getHistory();
    if (!history->isEmpty() && history->last().serial == change.own) {
        // Kept beside a window of its group that the user moved on, as an entry of the view it shows.
        if (keptGroups.contains(window->getGroup()))
            return true;
        const QRect region = handler->getRegion(true);
        const bool hide = handler->getHideOutside();
        handler->setRegion(change.before.view.region, change.before.view.hide);
        *history = change.before.history;
        return handler->getRegion(true) != region || handler->getHideOutside() != hide;
    }
    // A zoom, move or revert made since is the user's and stays, with the view it shows.
    history->erase(std::remove_if(history->begin(), history->end(),
                                  [&change](const ImageHandler::HistoryEntry& e) { return e.serial == change.own; }),
                   history->end());
    return false;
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
