#ifndef MORPHOLOGYTABLEWINDOW_H
#define MORPHOLOGYTABLEWINDOW_H

#include "csvtable.h"
#include "microstructuretablewidget.h"
#include "microstructuretablewidgetdc.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>

class IconLineEdit;
class MorphologyRun;
class QPushButton;
class QTableWidget;

// The window of one morphology run's result: per step the time and one row per region, a
// file field with a chooser, "Export" and "Close". It owns the run and frees it on close.
class MorphologyTableWindow : public QWidget
{
    Q_OBJECT

public:
    ~MorphologyTableWindow() override;

    // Writes the CSV text in the place of the file as a whole; false when it was not saved (the
    // earlier file stays), with the reason in failure.
    virtual bool doExport(const QString& fileName, CsvTable::Failure* failure = nullptr) = 0;

    IconLineEdit* getFileField() const { return fileField; }
    QTableWidget* getTable() const { return table; }
    const MorphologyRun* getRun() const { return run.get(); }

    // Asks for the export file; empty when cancelled. The file dialog by default; tests put
    // their own answer here.
    using SaveNameChooser = std::function<QString(const QString& caption, const QString& start, const QString& filter)>;
    static SaveNameChooser saveNameChooser;

Q_SIGNALS:
    void updateList();

public Q_SLOTS:
    void selectFile();
    void exportSlot();
    void myclose();

protected:
    MorphologyTableWindow(std::unique_ptr<MorphologyRun> run, const QString& title);
    // Fills the view and lays the window out; called once the rows exist.
    void build(const QStringList& titles, const QList<QStringList>& viewRows);
    void closeEvent(QCloseEvent* event) override;

    std::unique_ptr<MorphologyRun> run;

private:
    QTableWidget* table = nullptr;
    IconLineEdit* fileField = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* closeButton = nullptr;
};

// The 2D result: cells, perimeter and area of the regions down to the minimum cell count.
class MicrostructureTableWidget : public MorphologyTableWindow
{
    Q_OBJECT

public:
    MicrostructureTableWidget(std::unique_ptr<MorphologyRun> run, const QStringList& titles, int minimumCells);
    bool doExport(const QString& fileName, CsvTable::Failure* failure = nullptr) override;

private:
    MicrostructureTableRows rows;
};

// The 3D result: surface and volume of every region.
class MicrostructureTableWidgetDC : public MorphologyTableWindow
{
    Q_OBJECT

public:
    MicrostructureTableWidgetDC(std::unique_ptr<MorphologyRun> run, const QStringList& titles);
    bool doExport(const QString& fileName, CsvTable::Failure* failure = nullptr) override;

private:
    MicrostructureTableRowsDC rows;
};

#endif // MORPHOLOGYTABLEWINDOW_H
