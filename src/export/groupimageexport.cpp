// The run of a group image export; the dialog and the script command both call doExport.
#include "exportgroupwidget.h"

#include "dataset.h"
#include "filemanager.h"
#include "filewriter.h"
#include "globals.h"
#include "grouppicture.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "memoryshortage.h"
#include "messagebox.h"
#include "progresswindow.h"
#include "scripteditorwidget.h"
#include "steplist.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImageWriter>
#include <QPointer>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <new>

namespace {

QList<ImageWidget*> groupMembers(bool sortByStacking)
{
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(false, false, sortByStacking) : QList<ImageWidget*>();
}

bool writable(const QString& path)
{
    return ExportGroupWidget::writableCheck ? ExportGroupWidget::writableCheck(path) : QFileInfo(path).isWritable();
}

QString hexColor(int color)
{
    return QStringLiteral("0x%1").arg(color & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// The 0-based entries of one list; -1 is each window's current one. Entries at or beyond
// count would repeat the last step under numbers no step has, so they are left out.
bool listEntries(int mode, const QString& list, int count, QList<int>* out)
{
    if (mode == 2) {
        bool ok = false;
        const QList<int> parsed = StepList::parse(list, count, &ok);
        if (!ok)
            return false;
        for (int entry : parsed)
            if (entry < count)
                out->append(entry);
    } else if (mode == 1) {
        for (int entry = 0; entry < count; ++entry)
            out->append(entry);
    } else {
        out->append(-1);
    }
    return true;
}

bool sizeRefused(qint64 width, qint64 height)
{
    if (width > 0 && height > 0 && GroupPicture::fits(width, height))
        return false;
    const QString size = QStringLiteral("The picture would be %1 x %2 pixels").arg(width).arg(height);
    if (width <= 0 || height <= 0)
        KVMessagebox::warning(QStringLiteral("Invalid size"),
                              size + QStringLiteral(", which is too small to export. Please choose a larger size."));
    else
        KVMessagebox::warning(QStringLiteral("Invalid size"),
                              size + QStringLiteral(", which is too large to export. Please choose a smaller size."));
    return true;
}

// Qt's TIFF writer converts an RGB32 picture on its shared thread pool, whose semaphore can still
// write to this thread's stack after letting it go: it gets the RGB888 rows it writes, made here.
QImage tiffRows(const QImage& picture)
{
    if (picture.format() != QImage::Format_RGB32)
        return picture;
    QImage rows(picture.size(), QImage::Format_RGB888);
    if (rows.isNull())
        return picture;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        uchar* out = rows.scanLine(y);
        for (int x = 0; x < picture.width(); ++x, out += 3) {
            out[0] = uchar(qRed(in[x]));
            out[1] = uchar(qGreen(in[x]));
            out[2] = uchar(qBlue(in[x]));
        }
    }
    return rows;
}

// Writes the picture in the format of its extension; false when it was not written. A
// failed write keeps the file that was there and is reported once per export.
bool writePicture(const QImage& picture, const QString& name, bool* failureShown)
{
    const QFileInfo info(name);
    if (info.exists() && !writable(name)) {
        KVMessagebox::warning(QStringLiteral("Permission denied"),
                              QStringLiteral("The file %1 already exists and is write protected. Please choose "
                                             "another file name.")
                                  .arg(name));
        return false;
    }
    const QByteArray format = info.suffix().toLower().toLatin1();
    // The TIFF writer seeks, and a save is a stream: the picture is encoded in memory first.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    bool ok = !format.isEmpty() && buffer.open(QIODevice::WriteOnly);
    if (ok) {
        QImageWriter writer(&buffer, format);
        writer.setQuality(100);
        const bool tiff = format == "tif" || format == "tiff";
        ok = writer.write(tiff ? tiffRows(picture) : picture);
    }
    FileWriter::Failure failure;
    ok = ok && FileWriter::save(name, bytes, failure);
    if (!ok && !*failureShown) {
        *failureShown = true;
        FileWriter::fileWriteError(name, failure.cause);
    }
    return ok;
}

} // namespace

QString ExportGroupWidget::defaultName()
{
    const QList<ImageWidget*> members = groupMembers(false);
    ImageHandler* handler = members.isEmpty() ? nullptr : members.first()->getImageHandler();
    Dataset* dataset = handler ? handler->getDataset() : nullptr;
    if (!dataset)
        return Globals::getLastPath() + QStringLiteral("/image.png");
    QString name = dataset->getFilename(false);
    name.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QFileInfo(dataset->getFilename(true)).absolutePath() + QLatin1Char('/') + name + QStringLiteral(".png");
}

bool ExportGroupWidget::doExport(const QString& file, int timestepMode, bool datasetResolution,
                                 const QString& timestepList, int depthMode, const QString& depthList, int percent,
                                 bool logPercentage)
{
    try {
        return exportPictures(file, timestepMode, datasetResolution, timestepList, depthMode, depthList, percent,
                              logPercentage);
    } catch (const std::bad_alloc& e) {
        MemoryShortage::caught(e);
        // Every picture is put in place whole or not at all, so the files already there stay as they were.
        QList<QPointer<ImageWidget>> windows;
        for (ImageWidget* window : groupMembers(true))
            windows.append(window);
        GroupPicture::recover(windows);
        KVMessagebox::outOfMemory(
            QStringLiteral("The export ran out of memory and was stopped; the pictures written before are kept."));
        return false;
    }
}

bool ExportGroupWidget::exportPictures(const QString& file, int timestepMode, bool datasetResolution,
                                       const QString& timestepList, int depthMode, const QString& depthList,
                                       int percent, bool logPercentage)
{
    if (file.isEmpty()) {
        KVMessagebox::warning(QStringLiteral("Invalid file name"), QStringLiteral("Please set a valid file name."));
        return false;
    }
    const QString folder = QFileInfo(file).absolutePath();
    if (!QFileInfo(folder).isDir() || !writable(folder)) {
        KVMessagebox::warning(QStringLiteral("Permission denied"),
                              QStringLiteral("You are not permitted to create files in the chosen directory.\n"
                                             "Please choose another directory."));
        return false;
    }

    // The members are held: the progress and the boxes run the event loop, which may close one.
    const QList<ImageWidget*> members = groupMembers(true);
    QList<QPointer<ImageWidget>> windows;
    int stepCount = 0, sliceCount = 0;
    for (ImageWidget* window : members) {
        windows.append(window);
        ImageHandler* handler = window->getImageHandler();
        if (!handler)
            continue;
        stepCount = std::max(stepCount, handler->getMaxTimestep() + 1);
        const int axis = handler->getConstDimension();
        if (axis >= 0 && axis < 3)
            sliceCount = std::max(sliceCount, handler->getDimensions()[axis]);
    }

    QList<int> steps, slices;
    if (!listEntries(timestepMode, timestepList, stepCount, &steps)) {
        if (instance)
            instance->failureTimestep(true);
        return false;
    }
    if (instance)
        instance->failureTimestep(false);
    if (!listEntries(depthMode, depthList, sliceCount, &slices)) {
        if (instance)
            instance->failure3D(true);
        return false;
    }
    if (instance)
        instance->failure3D(false);

    if (percent < 1) {
        KVMessagebox::warning(QStringLiteral("Invalid size"), QStringLiteral("Please choose a size of at least 1 %."));
        return false;
    }
    if (datasetResolution) {
        for (ImageWidget* window : members) {
            // A window without an image writes nothing, whatever its region.
            ImageHandler* handler = window->getImageHandler();
            if (!handler || handler->getNoImage())
                continue;
            const QRect region = handler->getRegion(false);
            if (sizeRefused(qint64(region.width()) * percent / 100, qint64(region.height()) * percent / 100))
                return false;
        }
    } else if (!members.isEmpty()) {
        qint64 width = 0, height = 0;
        GroupPicture::canvasSize(GroupPicture::screenBounds(windows), percent, &width, &height);
        if (sizeRefused(width, height))
            return false;
    }

    // An export that can write nothing must not pass for one that wrote its pictures.
    const bool anyImage = std::any_of(members.cbegin(), members.cend(), [](ImageWidget* window) {
        return window->getImageHandler() && !window->getImageHandler()->getNoImage();
    });
    if (members.isEmpty() || (datasetResolution && !anyImage)) {
        KVMessagebox::warning(QStringLiteral("Nothing to export"),
                              members.isEmpty() ? QStringLiteral("The current group has no window to export.")
                                                : QStringLiteral("No window of the current group shows an image to export."));
        return false;
    }

    if (ScriptEditorWidget::logEnabled()) {
        const auto listField = [](int mode, const QString& list) {
            return mode == 0 ? QStringLiteral("*") : mode == 1 ? QStringLiteral("all") : list;
        };
        QString fileField = file;
        if (file == defaultName())
            fileField = QStringLiteral("*");
        else if (file.contains(QLatin1Char(' ')))
            fileField = QLatin1Char('"') + file + QLatin1Char('"');
        ScriptEditorWidget::logScript(
            QStringLiteral("group export ") + fileField + QLatin1Char(' ') + listField(timestepMode, timestepList)
            + QLatin1Char(' ') + listField(depthMode, depthList) + QLatin1Char(' ')
            + (logPercentage ? QString::number(percent) : QStringLiteral("*")) + QLatin1Char(' ')
            + hexColor(ImageHandler::exportFgColor) + QLatin1Char(' ') + hexColor(ImageHandler::exportBgColor)
            + (datasetResolution ? QStringLiteral(" true") : QStringLiteral(" false")));
    }

    const PictureNames names(file, steps.size(), slices.size());
    bool allWritten = true;
    bool failureShown = false;
    QPointer<ExportGroupWidget> dialog = instance;
    // A window without values at a step is no failure of the export; a read that failed says why, once.
    const FileManager::FailedReadsSaid readsSaid;
    ImageHandler::exportColorTheme = true;

    if (!datasetResolution) {
        const int total = steps.size() * slices.size();
        int number = 0;
        // One window for the whole export: a window per picture would let no event in while each
        // picture takes less than its first second, and a quit would wait for the last picture.
        ProgressWidget progress(QStringLiteral("Exporting..."), QStringLiteral("Exporting image"),
                                qint64(total) * windows.size());
        for (int slice : qAsConst(slices)) {
            for (int step : qAsConst(steps)) {
                if (FileManager::isQuitting())
                    break;
                ++number;
                if (dialog) {
                    dialog->exportButton->setText(QStringLiteral("%1 of %2").arg(number).arg(total));
                    dialog->repaint();
                }
                if (windows.isEmpty())
                    continue;
                int shownStep = 0, shownSlice = 0;
                const QImage canvas = GroupPicture::compose(windows, step, slice, percent, &progress,
                                                            qint64(number - 1) * windows.size(), &shownStep,
                                                            &shownSlice);
                // A quit taken while the picture was drawn ends the export as a failed write
                // would, without a box: the file at its name stays as it was.
                if (FileManager::isQuitting())
                    break;
                if (canvas.isNull()) {
                    // Every window was closed meanwhile.
                    allWritten = false;
                    continue;
                }
                const QString name =
                    names.name(step >= 0 ? step + 1 : shownStep + 1, slice >= 0 ? slice + 1 : shownSlice + 1);
                if (!writePicture(GroupPicture::cropped(canvas, ImageHandler::exportBgColor), name, &failureShown))
                    allWritten = false;
            }
        }
    } else {
        const bool tellWindows = windows.size() > 1;
        // One window for all pictures, as on screen, so the program redraws and a quit is let in.
        const qint64 imageWindows = std::count_if(members.cbegin(), members.cend(), [](ImageWidget* window) {
            return window->getImageHandler() && !window->getImageHandler()->getNoImage();
        });
        ProgressWidget progress(QStringLiteral("Exporting..."), QStringLiteral("Exporting image"),
                                imageWindows * steps.size() * slices.size());
        qint64 done = 0;
        for (const QPointer<ImageWidget>& window : qAsConst(windows)) {
            if (FileManager::isQuitting())
                break;
            ImageHandler* handler = window ? window->getImageHandler() : nullptr;
            if (!handler || handler->getNoImage())
                continue;
            const int savedStep = handler->getTimestep();
            const int savedSlice = handler->getDepth();
            const QSize savedViewport = handler->getViewportSize();
            const QRect region = handler->getRegion(false);
            const QSize target(int(qint64(region.width()) * percent / 100), int(qint64(region.height()) * percent / 100));
            // The viewport last: it alone takes memory, and what comes before it is given back also
            // when it runs out.
            const auto restore = [&]() {
                handler->setTimestep(savedStep);
                handler->setDepth(savedSlice);
                handler->setExportRatio(1.0);
                handler->resizeViewport(savedViewport, true);
            };
            handler->resizeViewport(target, true);
            if (handler->getLengthScaleActive())
                handler->setLengthScale(true, false);
            try {
                for (int slice : qAsConst(slices)) {
                    for (int step : qAsConst(steps)) {
                        // Between pictures, where nothing is locked and no picture held. The events
                        // it runs, like a box of the last picture, may close the window or quit.
                        progress.setProgress(done++);
                        if (!window || FileManager::isQuitting())
                            break;
                        // The events may have laid the window out anew, at its own size.
                        if (handler->getViewportSize() != target)
                            handler->resizeViewport(target, true);
                        handler->setTimestep(step >= 0 ? step : savedStep);
                        handler->setDepth(slice >= 0 ? slice : savedSlice);
                        const std::unique_ptr<QImage> image(handler->getImage());
                        // No values at this step writes no picture of it; a read that failed says why.
                        if (!image)
                            continue;
                        // The fit keeps the cells' proportions and may come out a pixel short.
                        const QImage picture = image->size() == target
                            ? *image
                            : image->scaled(target, Qt::IgnoreAspectRatio, Qt::FastTransformation);
                        if (picture.isNull())
                            throw std::bad_alloc();
                        const QString name = names.name(step >= 0 ? step + 1 : savedStep + 1,
                                                        slice >= 0 ? slice + 1 : savedSlice + 1,
                                                        tellWindows ? window->getID() : 0);
                        if (!writePicture(picture, name, &failureShown))
                            allWritten = false;
                    }
                }
            } catch (const std::bad_alloc& e) {
                MemoryShortage::caught(e);
                if (window)
                    restore();
                throw;
            }
            if (!window)
                continue;
            try {
                restore();
            } catch (const std::bad_alloc& e) {
                MemoryShortage::caught(e);
                GroupPicture::recover(windows);
                // Its pictures are in place: the box says so rather than that the export lost them.
                QString text = QStringLiteral("The pictures of %1 were exported, but then the window ran out of "
                                              "memory as its view was given back.")
                                   .arg(window->getWindowName(false));
                if (window != windows.last())
                    text += QStringLiteral(" The export was stopped there: the windows after it were not exported.");
                KVMessagebox::outOfMemory(text);
                return false;
            }
        }
    }

    ImageHandler::exportColorTheme = false;
    // Stopped by a quit: nobody sees the windows again.
    if (FileManager::isQuitting())
        return false;
    GroupPicture::redraw(windows);
    return allWritten;
}
