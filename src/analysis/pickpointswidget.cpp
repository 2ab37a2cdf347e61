/*
 * Lets the user type EDX points as cell indices or cell numbers, preview them on the windows of
 * the current group and keep or discard them. The constructor reads the grid of the group's first
 * window and builds one row of spin boxes per existing point, or one blank row. Editing X, Y or Z
 * recomputes the cell numbers and the reverse, with two flags stopping the echo. Preview, OK and
 * closing end in draw(), where apply chooses between the typed points and those stored before the
 * first change. Indices are 0-based inside and 1-based in the spin boxes and the recorded line.
 */
#include "pickpointswidget.h"

#include "cuttingplane.h"
#include "hotkeyaction.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mousepointer.h"
#include "qpushbuttonwithid.h"
#include "scriptrecorder.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

PickPointsWidget* PickPointsWidget::instance = nullptr;

namespace {
// The position of a word is its kind, the number that also selects a row of end points in
// defaultPoints(), so both tables must keep the same order. For instance "left" is kind 4, whose
// line runs from (x1, y1) to (x1, y2).
const char* const lineWords[8] = {"horizontal", "vertical", "right", "top", "left", "bottom", "ascending", "descending"};

// Gives an empty list without a main window, which the callers treat like an empty group.
QList<ImageWidget*> members()
{
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(true, false, false) : QList<ImageWidget*>();
}
} // namespace

int PickPointsWidget::defaultLineKind(const QString& word)
{
    for (int kind = 0; kind < 8; ++kind)
        if (word == QLatin1String(lineWords[kind]))
            return kind;
    return -1;
}

QString PickPointsWidget::defaultLineWord(int kind)
{
    return kind >= 0 && kind < 8 ? QString::fromLatin1(lineWords[kind]) : QString();
}

// With 10 cells on a mirrored axis repeated twice, index 2 becomes 7 and index 9 becomes 0.
// Without repetition, or for an index out of range, it comes back unchanged.
int PickPointsWidget::firstCopyIndex(ImageHandler* handler, int axis, int index)
{
    int repeats[3];
    bool mirrors[3];
    handler->getRepeat(repeats);
    handler->getMirror(mirrors);
    const int count = handler->getDimensions()[axis];
    // Copy 0 of a mirrored, repeated axis shows the dataset mirrored (as the image does).
    if (mirrors[axis] && repeats[axis] >= 2 && index >= 0 && index < count)
        return count - 1 - index;
    return index;
}

// Switches the mouse to point picking by triggering its action. With suspendRecording the recorder
// flag is off during the trigger and then gets its earlier value back rather than true, so a
// recorder that was off stays off.
void PickPointsWidget::activatePointMode(bool suspendRecording)
{
    const bool wasActive = ScriptRecorder::active;
    if (suspendRecording)
        ScriptRecorder::active = false;
    MousePointer::getInstance()->getPointsAction()->trigger();
    ScriptRecorder::active = wasActive;
}

// Flattens the window's points into x, y, z triples, so point n starts at 3 * n. Each index goes
// through firstCopyIndex(), the same rule that valueChanged2() applies to the spin boxes. A window
// without a handler gives an empty list.
QList<int> PickPointsWidget::pointsOf(ImageWidget* window)
{
    QList<int> result;
    ImageHandler* handler = window->getImageHandler();
    if (!handler)
        return result;
    for (const QPoint& cell : qAsConst(*window->getEdxCells())) {
        int xyz[3];
        handler->planeCellCoordinates(cell, xyz, true);
        for (int axis = 0; axis < 3; ++axis)
            result.append(firstCopyIndex(handler, axis, xyz[axis]));
    }
    return result;
}

QWidget* PickPointsWidget::getInstance()
{
    if (instance) {
        instance->raise();
        instance->activateWindow();
    } else {
        instance = new PickPointsWidget();
    }
    // Runs for a new and for an existing dialog, so asking for it again also returns the mouse to
    // point mode.
    activatePointMode(true);
    return instance;
}

PickPointsWidget::PickPointsWidget()
    : QWidget(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    mainLayout = new QVBoxLayout(this);
    add = new QPushButton(QIcon(g_add_19_icon), QString(), this);
    add->setFixedSize(22, 22);
    mainLayout->addWidget(add, 0, Qt::AlignRight | Qt::AlignVCenter);
    mainLayout->addWidget(new QLabel(this));
    auto* buttons = new QHBoxLayout();
    buttons->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    auto* ok = new QPushButton(QIcon(g_ok_16_icon), QStringLiteral("OK"), this);
    auto* preview = new QPushButton(QIcon(g_preview_16_icon), QStringLiteral("Preview"), this);
    auto* close = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    buttons->addWidget(ok);
    buttons->addWidget(preview);
    buttons->addWidget(close);
    mainLayout->addLayout(buttons);
    connect(add, &QPushButton::released, this, [this] { addPressed(); });
    connect(ok, &QPushButton::released, this, &PickPointsWidget::okPressed);
    connect(preview, &QPushButton::released, this, &PickPointsWidget::previewPressed);
    connect(close, &QPushButton::released, this, &QWidget::close);

    const QList<ImageWidget*> windows = members();
    apply = false;
    if (windows.isEmpty()) {
        addPressed();
    } else {
        ImageHandler* first = windows.first()->getImageHandler();
        std::copy(first->getDimensions(), first->getDimensions() + 3, counts);
        first->getRepeatedDimensions(extents);
        first->getRepeat(repeat);
        first->getMirror(mirror);
        hasGrid = true;
        // The numbers of the first and the last cell become the range of the Cell spin boxes. In
        // the second call max() keeps an axis with zero cells at index 0 instead of -1.
        cellMin = ImageHandler::cellPointer(0, 0, 0, counts, nullptr, nullptr);
        cellMax = ImageHandler::cellPointer(std::max(0, counts[0] - 1), std::max(0, counts[1] - 1),
                                            std::max(0, counts[2] - 1), counts, nullptr, nullptr);
        if (windows.first()->getEdxCells()->isEmpty()) {
            addPressed();
        } else {
            for (ImageWidget* window : windows)
                remember(window, pointsOf(window));
            const QList<int> points = remembered.value(windows.first());
            // Only the first window's points fill rows. addPressed() expects 0-based indices and,
            // as fourth value, the finished cell number.
            for (int i = 0; i + 2 < points.size(); i += 3) {
                int pos[4] = {points[i], points[i + 1], points[i + 2], 0};
                pos[3] = ImageHandler::cellPointer(pos[0], pos[1], pos[2], counts, repeat, mirror);
                addPressed(pos);
            }
        }
    }
    // Goes with the program without drawing: the windows are about to go as well.
    connect(qApp, &QCoreApplication::aboutToQuit, this, &QObject::deleteLater);
    setWindowTitle(QStringLiteral("Pick points to show their properties"));
    show();
}

PickPointsWidget::~PickPointsWidget()
{
    // closeEvent() has already cleared the pointer, and a new dialog may have been opened before
    // this one is deleted, so the pointer is cleared only if it is still this dialog's.
    if (instance == this)
        instance = nullptr;
}

void PickPointsWidget::remember(ImageWidget* window, const QList<int>& points)
{
    // The first entry wins: on a later draw() the window holds previewed points, and storing those
    // would lose the ones to give back.
    if (remembered.contains(window))
        return;
    remembered.insert(window, points);
    // A later window at the same address must not inherit these points.
    connect(window, &ImageWidget::removed, this, [this, window] { remembered.remove(window); });
    connect(window, &QObject::destroyed, this, [this, window] { remembered.remove(window); });
}

QSpinBox* PickPointsWidget::spin(int row, int column) const
{
    if (row < 0 || row >= rows.size() || column < 0 || column > 3)
        return nullptr;
    return rows.at(row).spins[column];
}

QPushButton* PickPointsWidget::deleteButton(int row) const
{
    return row >= 0 && row < rows.size() ? rows.at(row).remove : nullptr;
}

void PickPointsWidget::addPressed(int* pos)
{
    Row row;
    // Ids count up and are not reused, unlike row positions, which shift when a row is deleted.
    // That is why rmPressed() searches by id.
    row.id = nextId++;
    row.layout = new QHBoxLayout();
    const char* const labels[4] = {"X:", "Y:", "Z:", " or Cell:"};
    for (int k = 0; k < 4; ++k) {
        auto* label = new QLabel(QString::fromLatin1(labels[k]), this);
        auto* spin = new QSpinBox(this);
        // The range comes before setValue(), since a spin box clamps to it. X, Y and Z run from 1
        // to the repeated extent of the axis; without a grid they stay at 1.
        spin->setMinimum(k < 3 ? 1 : cellMin);
        spin->setMaximum(k < 3 ? (hasGrid ? std::max(1, extents[k]) : 1) : std::max(cellMin, cellMax));
        if (pos)
            spin->setValue(k < 3 ? pos[k] + 1 : pos[3]);
        row.layout->addWidget(label);
        row.layout->addWidget(spin);
        row.widgets << label << spin;
        row.spins[k] = spin;
    }
    // Connected after the values are set, so filling a new row does not start a recalculation of
    // the others.
    for (int k = 0; k < 3; ++k)
        connect(row.spins[k], qOverload<int>(&QSpinBox::valueChanged), this, &PickPointsWidget::valueChanged1);
    connect(row.spins[3], qOverload<int>(&QSpinBox::valueChanged), this, &PickPointsWidget::valueChanged2);
    auto* remove = new QPushButtonWithId(row.id);
    remove->setParent(this);
    remove->setIcon(QIcon(g_delete_19_icon));
    remove->setFixedSize(22, 22);
    connect(remove, qOverload<int>(&QPushButtonWithId::clicked), this, &PickPointsWidget::rmPressed);
    row.layout->addWidget(remove);
    row.widgets << remove;
    row.remove = remove;
    // The point rows take the first layout positions, so index rows.size() puts the new one below
    // them and above the add button.
    mainLayout->insertLayout(rows.size(), row.layout);
    rows.append(row);
}

void PickPointsWidget::rmPressed(int id)
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).id != id)
            continue;
        Row row = rows.takeAt(i);
        // The pressed button is among these widgets and is still emitting its signal, so deletion
        // is deferred and hide() makes the row vanish at once.
        for (QWidget* widget : qAsConst(row.widgets)) {
            widget->hide();
            widget->deleteLater();
        }
        mainLayout->removeItem(row.layout);
        delete row.layout;
        return;
    }
}

void PickPointsWidget::valueChanged1(int)
{
    // While valueChanged2() writes the three index boxes one by one, this check keeps a
    // half-updated triple from being turned into a cell number.
    if (writingIndices || !hasGrid)
        return;
    // The signal does not tell which row changed, so the loop recomputes all of them; setting a
    // spin box to the value it already has emits nothing.
    writingCells = true;
    for (const Row& row : qAsConst(rows))
        row.spins[3]->setValue(ImageHandler::cellPointer(row.spins[0]->value() - 1, row.spins[1]->value() - 1,
                                                         row.spins[2]->value() - 1, counts, repeat, mirror));
    writingCells = false;
}

void PickPointsWidget::valueChanged2(int)
{
    if (writingCells || !hasGrid)
        return;
    writingIndices = true;
    // With 10 cells on a mirrored axis repeated twice, dataset index 0 turns into 9 and the box
    // shows 10.
    for (const Row& row : qAsConst(rows)) {
        int xyz[3];
        ImageHandler::cellPointer(row.spins[3]->value(), &xyz[0], &xyz[1], &xyz[2], counts);
        for (int axis = 0; axis < 3; ++axis) {
            int index = xyz[axis];
            // The first copy that shows the cell: a mirrored, repeated axis starts mirrored.
            if (mirror[axis] && repeat[axis] >= 2 && index >= 0 && index < counts[axis])
                index = counts[axis] - 1 - index;
            row.spins[axis]->setValue(index + 1);
        }
    }
    writingIndices = false;
}

// Gives the rows as 0-based triples in the same form as pointsOf(), so draw() can use either list.
QList<int> PickPointsWidget::getPoints() const
{
    QList<int> result;
    for (const Row& row : rows)
        for (int k = 0; k < 3; ++k)
            result.append(row.spins[k]->value() - 1);
    return result;
}

void PickPointsWidget::draw()
{
    // Without a window at opening the dialog has no grid and changes nothing.
    if (!hasGrid)
        return;
    activatePointMode(true);
    const QList<ImageWidget*> windows = members();
    QList<int> last;
    for (ImageWidget* window : windows) {
        // Must come before clearDrawPoints(): this is where a window that joined the group after
        // the dialog opened gets its points stored.
        remember(window, pointsOf(window));
        // Typed points go to every window alike, stored ones back to their own window. With no
        // rows left the typed list is empty and the windows end up without points.
        last = apply ? getPoints() : remembered.value(window);
        window->clearDrawPoints();
        for (int i = 0; i + 2 < last.size(); i += 3)
            window->addEdxPoint(last[i], last[i + 1], last[i + 2]);
    }
    // Three numbers mean exactly one point, and the cutting plane then moves to the plane through
    // it. Index 4 on the constant axis is passed as 5.
    if (!windows.isEmpty() && last.size() == 3) {
        const int axis = windows.first()->getImageHandler()->getConstDimension();
        if (axis >= 0 && axis < 3)
            if (MainWindow* main = MainWindow::existingInstance())
                main->getCuttingPlane()->cuttingPlaneChanged(last[axis] + 1);
    }
    for (ImageWidget* window : windows)
        window->update();
}

void PickPointsWidget::previewPressed()
{
    // Raised for this one draw only, so a later Close still returns the stored points.
    apply = true;
    draw();
    apply = false;
}

void PickPointsWidget::okPressed()
{
    // Uses the 1-based spin box values: rows (1, 2, 3) and (4, 5, 6) give "edx points * 1 2 3 4 5
    // 6".
    if (hasGrid && ScriptRecorder::enabled()) {
        QString line = QStringLiteral("edx points *");
        for (const Row& row : qAsConst(rows))
            for (int k = 0; k < 3; ++k)
                line += QStringLiteral(" %1").arg(row.spins[k]->value());
        ScriptRecorder::record(line);
    }
    // Stays true through close(), whose closeEvent() then draws the typed points instead of the
    // stored ones.
    apply = true;
    close();
}

void PickPointsWidget::closeEvent(QCloseEvent* event)
{
    // The Close button and the window frame arrive here with apply false, which brings the stored
    // points back.
    draw();
    instance = nullptr;
    QWidget::closeEvent(event);
}

void PickPointsWidget::defaultPoints(QList<ImageWidget*> windows, int kind)
{
    activatePointMode(false);
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window ? window->getImageHandler() : nullptr;
        if (!handler)
            continue;
        const QRect region = handler->getRegion(true);
        const int x1 = std::max(0, region.left()), y1 = std::max(0, region.top());
        const int x2 = region.right(), y2 = region.bottom();
        const int d = handler->getDepth();
        const int c = handler->getConstDimension();
        // right() and bottom() are inclusive, hence the + 1 for the size. A region from 0 to 9 on
        // both axes has its middle at 0 + 10 / 2 = 5, so the horizontal line runs from (0, 5) to
        // (9, 5).
        const int xm = x1 + (x2 - x1 + 1) / 2, ym = y1 + (y2 - y1 + 1) / 2;
        const int ends[8][4] = {{x1, ym, x2, ym}, {xm, y1, xm, y2}, {x2, y1, x2, y2}, {x1, y2, x2, y2},
                                {x1, y1, x1, y2}, {x1, y1, x2, y1}, {x1, y1, x2, y2}, {x1, y2, x2, y1}};
        window->clearDrawPoints();
        if (kind < 0 || kind > 7)
            continue;
        for (int e = 0; e < 2; ++e) {
            const int h = ends[kind][2 * e], v = ends[kind][2 * e + 1];
            int xyz[3];
            // h and v are positions in the shown plane, d is the depth along the constant axis.
            // Axis 2 gives (h, v, d), axis 1 gives (h, d, v), and any other value is handled as
            // axis 0 with (d, h, v).
            if (c == 2) {
                xyz[0] = h; xyz[1] = v; xyz[2] = d;
            } else if (c == 1) {
                xyz[0] = h; xyz[1] = d; xyz[2] = v;
            } else {
                xyz[0] = d; xyz[1] = h; xyz[2] = v;
            }
            window->addEdxPoint(xyz[0], xyz[1], xyz[2]);
        }
    }
}
