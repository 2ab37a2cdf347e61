#ifndef VECTORSELECTIONWIDGET_H
#define VECTORSELECTIONWIDGET_H

#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

class Dataset;
class ImageWidget;
class QCloseEvent;
class QComboBox;

// "Show vectors": a copy of a window of the current group with two datasets as the
// horizontal and vertical vector components. Exists at most once.
class VectorSelectionWidget : public QWidget
{
    Q_OBJECT

public:
    static VectorSelectionWidget* getInstance();
    static VectorSelectionWidget* openInstance() { return instance; }
    ~VectorSelectionWidget() override;

public Q_SLOTS:
    void doWork();
    void closeWidgetSlot();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    VectorSelectionWidget();

    // A dataset of the list, or null when it has been closed since.
    Dataset* listedDataset(int index) const;

    // What a dataset was at opening, so that another one at a reused address is not taken for it.
    struct ListedDataset
    {
        Dataset* dataset;
        int id;
        QString path;
        int block;
    };

    static VectorSelectionWidget* instance;

    QList<QPointer<ImageWidget>> windows;
    QList<ListedDataset> datasets;
    QComboBox* windowBox;
    QComboBox* xBox;
    QComboBox* zBox;
};

#endif // VECTORSELECTIONWIDGET_H
