/*
 * Moves the current group's windows through the planes of 3D data, and writes the sums along the
 * constant axis as 2D VTK files. The plane box and the actions lead to planeViewSlot or
 * stepPlanes, and both pass the resulting plane on to cuttingPlaneChanged, which brings the group
 * to one depth and refreshes the depth box. The box counts planes from 1 and the image handlers
 * from 0, so each crossing adds or takes away one. A user action is recorded as one script line;
 * LogPause silences the inner depth change by switching the recorder's shared flag.
 */
#include "cuttingplane.h"

#include "cache.h"
#include "cacheelement.h"
#include "dataset.h"
#include "dream3dlayout.h"
#include "filemanager.h"
#include "hotkeyaction.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "savingfile.h"
#include "scriptrecorder.h"

#include <QComboBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTextStream>

#include <algorithm>

CuttingPlane::SaveNameChooser CuttingPlane::saveNameChooser;

namespace {

// The current group's active windows; with withImage, only those that show an image.
QList<ImageWidget*> members(bool withImage)
{
    // Without a main window the list is empty, so the slots find nothing to change.
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(withImage, false, false) : QList<ImageWidget*>();
}

// The window argument of a logged command.
QString windowArgument(const QList<ImageWidget*>& windows)
{
    // An empty list also gives "*", as several windows do.
    return windows.size() == 1 ? QString::number(windows.first()->getID()) : QStringLiteral("*");
}

void logLine(const QString& line)
{
    if (ScriptRecorder::enabled())
        ScriptRecorder::record(line);
}

// Keeps the inner depth change of a compound action out of the log, on every way out.
class LogPause
{
public:
    LogPause()
        : saved(ScriptRecorder::active)
    {
        ScriptRecorder::active = false;
    }
    // Restores the earlier value instead of setting true, so a pause inside another one, or one
    // begun with recording off, does not switch recording on.
    ~LogPause() { ScriptRecorder::active = saved; }
    LogPause(const LogPause&) = delete;
    LogPause& operator=(const LogPause&) = delete;

private:
    bool saved;
};

} // namespace

CuttingPlane::CuttingPlane()
    : planeBox(new QComboBox())
    , depthBox(new QSpinBox())
{
    // planeViewSlot selects these entries by number (XZ 0, XY 1, YZ 2), so the order here and the
    // indices there must change together.
    planeBox->addItems({QStringLiteral("XZ"), QStringLiteral("XY"), QStringLiteral("YZ")});
    depthBox->setMinimum(1);
    depthBox->setValue(1);
    depthBox->setToolTip(tr("Depth of the cutting plane"));

    // The actions become children of this object. An empty icon name picks the constructor without
    // an icon, as for the "to 2D" action.
    auto make = [this](const QString& icon, const QString& label, const QString& chord, const QString& tip) {
        auto* action = icon.isEmpty() ? new HotkeyAction(label, chord, this)
                                      : new HotkeyAction(QIcon(icon), label, chord, this);
        action->setToolTip(tip);
        return action;
    };
    upAct = make(g_arrow_up_16_icon, QStringLiteral("Cutting plane up"), QStringLiteral("3+u"),
                 tr("Cutting plane up"));
    downAct = make(g_arrow_down_16_icon, QStringLiteral("Cutting plane down"), QStringLiteral("3+d"),
                   tr("Cutting plane down"));
    xyAct = make(g_cutting_xy_icon, QStringLiteral("XY cutting plane"), QStringLiteral("3+z"),
                 tr("Cutting plane for XY area"));
    xzAct = make(g_cutting_xz_icon, QStringLiteral("XZ cutting plane"), QStringLiteral("3+y"),
                 tr("Cutting plane for XZ area"));
    yzAct = make(g_cutting_yz_icon, QStringLiteral("YZ cutting plane"), QStringLiteral("3+x"),
                 tr("Cutting plane for YZ area"));
    to2DAct = make(QString(), QStringLiteral("to 2D"), QString(), tr("3D TO 2D"));

    // textActivated comes only from a choice by the user, so planeViewSlot can set the box's index
    // without calling itself again.
    connect(planeBox, &QComboBox::textActivated, this, &CuttingPlane::planeViewSlot);
    connect(upAct, &QAction::triggered, this, &CuttingPlane::cuttingPlaneUpSlot);
    connect(downAct, &QAction::triggered, this, &CuttingPlane::cuttingPlaneDownSlot);
    connect(xyAct, &QAction::triggered, this, &CuttingPlane::xyPlaneSlot);
    connect(xzAct, &QAction::triggered, this, &CuttingPlane::xzPlaneSlot);
    connect(yzAct, &QAction::triggered, this, &CuttingPlane::yzPlaneSlot);
    connect(to2DAct, &QAction::triggered, this, &CuttingPlane::threeD2twoDSlot);
    // Connected last, so that setting the minimum and the value above does not run
    // cuttingPlaneChanged during construction.
    connect(depthBox, QOverload<int>::of(&QSpinBox::valueChanged), this, &CuttingPlane::cuttingPlaneChanged);
}

void CuttingPlane::setMin(int minimum)
{
    depthBox->setMinimum(minimum);
}

// Each window must have a handler, as it is used unchecked. Windows whose axis is not 0 to 2 do
// not count, and with none left the result is 0. For example, data of 100 x 50 x 20 cells shown
// along axis 2 in one window and along axis 1 in another gives 20 and 50, so 50.
int CuttingPlane::largestDepth(const QList<ImageWidget*>& windows)
{
    int largest = 0;
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window->getImageHandler();
        const int axis = handler->getConstDimension();
        if (axis >= 0 && axis < 3)
            largest = std::max(largest, handler->getDimensions()[axis]);
    }
    return largest;
}

void CuttingPlane::showDepth(int depth)
{
    // Only the box changes; its own signal would move the whole group.
    const QSignalBlocker blocker(depthBox);
    // The maximum is set first because the spin box cuts a value to its range: with an old maximum
    // of 20, depth 35 would end up as 20 even if the group now has 50 planes.
    depthBox->setMaximum(largestDepth(members(true)));
    depthBox->setValue(depth);
}

void CuttingPlane::cuttingPlaneChanged(int depth)
{
    const QList<ImageWidget*> windows = members(true);
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window->getImageHandler();
        // The test below compares the handler's plane before and after the call rather than the
        // requested depth, so it rests on what the handler really holds.
        const int before = handler->getDepth();
        handler->setDepth(depth - 1);
        // Every load comes through here; a window still showing its plane needs no new image.
        if (handler->getDepth() != before)
            window->resizeImageSlot();
    }
    // Also refreshes the box's maximum, which may differ after a change of axis or of group.
    showDepth(depth);
    logLine(QStringLiteral("3d set %1 %2").arg(windowArgument(windows)).arg(depth));
}

void CuttingPlane::planeViewSlot(const QString& plane)
{
    // The name yields two unrelated numbers: the entry in the plane box, and the axis held
    // constant, which is the one missing from the name. XY is entry 1 and holds axis 2. Names are
    // matched in upper case, and an unknown one leaves before anything is changed or logged.
    int index = 0;
    int axis = 0;
    if (plane == QLatin1String("XY")) {
        index = 1;
        axis = 2;
    } else if (plane == QLatin1String("XZ")) {
        index = 0;
        axis = 1;
    } else if (plane == QLatin1String("YZ")) {
        index = 2;
        axis = 0;
    } else {
        return;
    }
    // Needed when the call comes from an action rather than from the box itself.
    planeBox->setCurrentIndex(index);

    const QList<ImageWidget*> windows = members(false);
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window->getImageHandler();
        if (!handler)
            continue;
        handler->setConstDimension(axis);
        window->resizeImageSlot();
    }
    if (!windows.isEmpty()) {
        // The first window's plane becomes that of the whole group, and the depth box takes the
        // range of the new axis. The pause ends with this block, so the plane command below is
        // still recorded.
        ImageHandler* first = windows.first()->getImageHandler();
        const LogPause pause;
        cuttingPlaneChanged(first ? first->getDepth() + 1 : 1);
    }
    logLine(QStringLiteral("3d plane %1 %2").arg(windowArgument(windows), plane.toLower()));
}

void CuttingPlane::xyPlaneSlot()
{
    planeViewSlot(QStringLiteral("XY"));
}

void CuttingPlane::xzPlaneSlot()
{
    planeViewSlot(QStringLiteral("XZ"));
}

void CuttingPlane::yzPlaneSlot()
{
    planeViewSlot(QStringLiteral("YZ"));
}

// Moves every member by step planes, then lets the depth box carry the last one's plane
// to the whole group.
static void stepPlanes(QSpinBox* depthBox, int step)
{
    const QList<ImageWidget*> windows = members(false);
    int shown = 1;
    for (ImageWidget* window : windows) {
        ImageHandler* handler = window->getImageHandler();
        if (!handler)
            continue;
        // The depth is read back after the step, so shown follows the plane the handler took. With
        // windows on planes 4 and 9 and a step of 1, they go to 5 and 10, and shown ends as 11;
        // the box then sends plane 10 to both.
        handler->setDepth(handler->getDepth() + step);
        shown = handler->getDepth() + 1;
        window->resizeImageSlot();
    }
    // setValue emits its signal before it returns, so cuttingPlaneChanged runs inside the pause,
    // and only the caller's "3d next" or "3d previous" is logged.
    const LogPause pause;
    depthBox->setValue(shown);
}

void CuttingPlane::cuttingPlaneUpSlot()
{
    stepPlanes(depthBox, 1);
    logLine(QStringLiteral("3d next"));
}

void CuttingPlane::cuttingPlaneDownSlot()
{
    stepPlanes(depthBox, -1);
    logLine(QStringLiteral("3d previous"));
}

// The handler must have a dataset and an axis from 0 to 2. When a step is missing, planes already
// holds the earlier steps, so the caller must drop the list on false.
bool CuttingPlane::sumPlanes(ImageWidget* window, QList<QVector<float>>* planes, int counts[3])
{
    ImageHandler* handler = window->getImageHandler();
    Dataset* dataset = handler->getDataset();
    const int c = handler->getConstDimension();
    const int* n = handler->getDimensions();
    // p and q are the two axes left beside c, in ascending order: c = 0 gives 1 and 2, c = 1 gives
    // 0 and 2, c = 2 gives 0 and 1.
    const int p = c == 0 ? 1 : 0;
    const int q = c == 2 ? 1 : 2;
    counts[0] = n[p];
    counts[1] = n[c];
    counts[2] = n[q];
    const int steps = dataset->getElementCount();
    for (int k = 0; k < steps; ++k) {
        QVector<float> plane(n[p] * n[q], 0.0f);
        CacheElement* element = Cache::getElement(dataset, k);
        // The reader has reported the step already; a series with a gap would be misnumbered.
        if (!element)
            return false;
        // In the file's order, so that a step read on demand is read once, forward; each sum still takes
        // its planes in ascending order.
        float* sums = plane.data();
        // Cells are stored with p running fastest. For 4 x 3 x 2 cells and c = 1, the plane has 4
        // * 2 = 8 sums, and cell (3, 1, 1) is added to index 1 * 4 + 3 = 7, as are (3, 0, 1) and
        // (3, 2, 1).
        int cell[3];
        for (cell[2] = 0; cell[2] < n[2]; ++cell[2]) {
            for (cell[1] = 0; cell[1] < n[1]; ++cell[1]) {
                for (cell[0] = 0; cell[0] < n[0]; ++cell[0])
                    sums[qint64(cell[q]) * n[p] + cell[p]] += element->getValue(cell[0], cell[1], cell[2]);
            }
        }
        // Each element taken from the cache is given back as soon as its step is summed, before
        // the next one is fetched.
        element->release();
        planes->append(plane);
    }
    return true;
}

void CuttingPlane::threeD2twoDSlot()
{
    for (ImageWidget* window : members(false)) {
        ImageHandler* handler = window->getImageHandler();
        if (!handler || !handler->getDataset())
            continue;
        const int c = handler->getConstDimension();
        // Along an axis with a single plane there is nothing to sum, so such a window is passed
        // over.
        if (c < 0 || c > 2 || handler->getDimensions()[c] <= 1)
            continue;
        // The save dialog runs an event loop that may start this action again; that start
        // leaves the running one alone instead of waiting for it for ever.
        if (!reductionMutex.tryLock())
            return;
        QList<QVector<float>> planes;
        int counts[3];
        if (sumPlanes(window, &planes, counts)) {
            Dataset* dataset = handler->getDataset();
            // The local vector keeps the pointer from constData valid for the whole call,
            // including the time the save dialog is open.
            const QVector<float> scale = dataset->getScale();
            threeD2twoD(dataset->getFilename(true), dataset->getDatatype(), planes, counts, scale.constData(),
                        dataset->getElementTimes());
        }
        reductionMutex.unlock();
    }
}

QString CuttingPlane::askSaveName(const QString& start)
{
    const QString title = QStringLiteral("Save File");
    const QString filter = QStringLiteral("VTK (*.vtk *.VTK)");
    if (saveNameChooser)
        return saveNameChooser(title, start, filter);
    return QFileDialog::getSaveFileName(MainWindow::existingInstance(), title, start, filter);
}

void CuttingPlane::threeD2twoD(const QString& path, const QString& typeKey, const QList<QVector<float>>& planes,
                               const int* counts, const float* cellSizes, const QList<float>& times)
{
    // One name serves all steps; cancelling writes nothing and shows no message.
    const QString name = askSaveName(path);
    if (name.isEmpty())
        return;
    const int np = counts[0];
    const int nq = counts[2];
    const bool integers = Dream3dLayout::isIntegerKey(typeKey);
    bool failed = false;
    for (int k = 0; k < planes.size(); ++k) {
        const QString fileName = name + QStringLiteral("_%1.vtk").arg(k);
        // Streamed aside and put in place whole, so that a failed file keeps its earlier content.
        SavingFile file(fileName);
        // A file that cannot be opened is reported and skipped, and the remaining steps are still
        // written.
        if (!file.open(QIODevice::WriteOnly)) {
            failed = true;
            KVMessagebox::warning(QString(), QStringLiteral("Cannot save file:\n") + fileName + QLatin1Char('\n')
                                      + file.reason(),
                                  QMessageBox::Ok);
            continue;
        }
        QTextStream out(&file);
        // VTK counts points here, one more than cells in each direction. A plane of 4 x 2 sums
        // becomes "DIMENSIONS 5 2 3", a slab one cell thick with 4 * 1 * 2 = 8 cells, which must
        // equal the CELL_DATA count. The factor 10000 turns centimetres into micrometres, so
        // 0.0001 is written as 1. A step without a time gets 0.
        out << "# vtk DataFile Version 3.0\n"
            << QStringLiteral("t = %1 s\n").arg(QString::number(double(times.value(k)), 'g', 6))
            << "ASCII\n\nDATASET STRUCTURED_POINTS\n"
            << QStringLiteral("DIMENSIONS %1 2 %2\n").arg(np + 1).arg(nq + 1) << "ORIGIN 0 0 0\n"
            << QStringLiteral("SPACING %1 %2 %3\n\n")
                   .arg(QString::number(double(cellSizes[0]) * 10000, 'g', 6),
                        QString::number(double(cellSizes[1]) * 10000, 'g', 6),
                        QString::number(double(cellSizes[2]) * 10000, 'g', 6))
            << QStringLiteral("CELL_DATA %1\n\n").arg(qint64(np) * nq) << "SCALARS "
            << FileManager::encodeVtkName(typeKey)
            << (integers ? " int\n" : " float\n") << "LOOKUP_TABLE default\n\n";
        // sumPlanes stores p fastest, which is the order VTK expects for its first direction, so
        // the values go out as they lie.
        for (float value : planes.at(k))
            out << value << '\n';
        // The stream holds text back in its own buffer; it must reach the file before the status
        // is tested and the file is committed.
        out.flush();
        if (out.status() != QTextStream::Ok || !file.commit()) {
            failed = true;
            KVMessagebox::warning(QString(), QStringLiteral("Cannot save file:\n") + fileName + QLatin1Char('\n')
                                      + file.reason(),
                                  QMessageBox::Ok);
        }
    }
    if (!failed)
        KVMessagebox::information(QString(), QStringLiteral("Data Saved Correctly"), QMessageBox::Ok);
}
