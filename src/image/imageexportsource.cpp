// The window models' side of the dataset export.

#include "imageexportsource.h"

#include "filemanager.h"
#include "imagehandler.h"

#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <memory>
#include <vector>

// Lets the dataset export read from image handlers through the ExportValueSource interface. An
// instance passes each request on to its handler, and the static functions wrap a list of handlers
// in such instances for the length of one FileManager call. Names, steps and region go through
// unchanged.
Dataset* ImageExportSource::dataset() const
{
    return handler->getDataset();
}

int ImageExportSource::currentStep() const
{
    return handler->getTimestep();
}

int ImageExportSource::constantDimension() const
{
    return handler->getConstDimension();
}

bool ImageExportSource::fill(FileWriter* writer, const int* target, QRect region, bool trilinear, int format,
                             int step, qint64 location)
{
    return handler->fillFile(writer, target, region, trilinear, format, step, location);
}

void ImageExportSource::hold()
{
    // Paired with letGo(), which may end the handler's life.
    handler->reserve();
}

void ImageExportSource::letGo()
{
    // When release() returns true the handler is deleted, but only once control is back in the
    // event loop, so calls still running on it can finish.
    if (handler->release())
        handler->deleteLater();
}

bool ImageExportSource::exportTargetsFree(const QList<ImageHandler*>& handlers, const QString& path,
                                          const QStringList& names, int format, const QList<int>& steps,
                                          const int* target, QRect region, bool compress)
{
    // Owns the adapters until the call returns, as sources holds bare pointers. Growing the vector
    // moves the unique_ptrs, not the adapters, so those pointers stay valid.
    std::vector<std::unique_ptr<ImageExportSource>> owned;
    QList<ExportValueSource*> sources;
    for (ImageHandler* handler : handlers) {
        owned.push_back(std::make_unique<ImageExportSource>(handler));
        sources.append(owned.back().get());
    }
    return FileManager::exportTargetsFree(sources, path, names, format, steps, target, region, compress);
}

bool ImageExportSource::exportDataset(const QList<ImageHandler*>& handlers, const QString& path,
                                      const QStringList& names, int format, int dataKind,
                                      const QString& orientationFile, const QList<int>& steps, const int* target,
                                      QRect region, bool trilinear, bool compress, QWidget* progressWidget,
                                      QPushButton* progressButton)
{
    std::vector<std::unique_ptr<ImageExportSource>> owned;
    QList<ExportValueSource*> sources;
    for (ImageHandler* handler : handlers) {
        owned.push_back(std::make_unique<ImageExportSource>(handler));
        sources.append(owned.back().get());
    }
    FileManager::ExportProgress progress;
    // Without both widgets progress keeps its default value.
    if (progressWidget && progressButton) {
        // A value read may run the event loop, where the dialog can be closed.
        progress = [widget = QPointer<QWidget>(progressWidget),
                    button = QPointer<QPushButton>(progressButton)](int done, int total) {
            // A QPointer turns null when its widget is destroyed; from then on the reports do
            // nothing.
            if (!widget || !button)
                return;
            button->setText(QStringLiteral("%1 of %2").arg(done).arg(total));
            // Paints at once, without waiting for the event loop, so a text such as "3 of 10"
            // shows while the export is still running.
            widget->repaint();
        };
    }
    return FileManager::exportDataset(sources, path, names, format, dataKind, orientationFile, steps, target, region,
                               trilinear, compress, progress);
}
