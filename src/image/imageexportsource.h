#ifndef IMAGEEXPORTSOURCE_H
#define IMAGEEXPORTSOURCE_H

#include "exportvaluesource.h"

#include <QList>
#include <QString>
#include <QStringList>

class ImageHandler;
class QPushButton;
class QWidget;

// A window model as the dataset export reads it. Letting go of the last hold of a model
// whose window was closed meanwhile deletes the model.
class ImageExportSource : public ExportValueSource
{
public:
    explicit ImageExportSource(ImageHandler* handler) : handler(handler) {}

    Dataset* dataset() const override;
    int currentStep() const override;
    int constantDimension() const override;
    bool fill(FileWriter* writer, const int* target, QRect region, bool trilinear, int format, int step,
              qint64 location) override;
    void hold() override;
    void letGo() override;

    // FileManager::exportDataset over window models, the progress shown as "i of n" on the
    // button of the progress widget; false after a reported failure.
    static bool exportDataset(const QList<ImageHandler*>& handlers, const QString& path, const QStringList& names,
                              int format, int dataKind, const QString& orientationFile, const QList<int>& steps,
                              const int* target, QRect region, bool trilinear, bool compress,
                              QWidget* progressWidget, QPushButton* progressButton);

    // FileManager::exportTargetsFree over window models.
    static bool exportTargetsFree(const QList<ImageHandler*>& handlers, const QString& path, const QStringList& names,
                                  int format, const QList<int>& steps, const int* target, QRect region,
                                  bool compress);

private:
    ImageHandler* handler;
};

#endif // IMAGEEXPORTSOURCE_H
