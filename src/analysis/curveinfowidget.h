#ifndef CURVEINFOWIDGET_H
#define CURVEINFOWIDGET_H

#include <QColor>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "imagewidget.h"

class CustomQDoubleSpinBox;
class Dataset;
class ImageHandler;
class QCheckBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QwtPlotCurve;

// One curve of a line-scan window: its settings, colour and plot curve. The row itself is
// never shown; its window places the 14 column widgets into its grid. It computes its curve
// only while a window holds it (used), so that setting up a row costs one scan. The settings
// are kept here, not in the column widgets: those exist only while the window shows the row,
// since a window of thousands of rows cannot afford 13 widgets for each.
class CurveInfoWidget : public QWidget
{
    Q_OBJECT

public:
    enum Column { Show, Name, FromTime, ToTime, FromX, ToX, FromY, ToY, FromZ, ToZ, Value, Copy, SmartCopy, Close };
    static const int columnCount = 14;

    CurveInfoWidget(ImageWidget* window, ImageHandler* handler, Dataset* dataset, QwtPlotCurve* curve);
    ~CurveInfoWidget() override;

    // Cells and steps as the spins show them (1-based cells); false when one is out of range
    // (the spin then clamps it).
    bool setStart(int x, int y, int z);
    bool setEnd(int x, int y, int z);
    void getStart(int* x, int* y, int* z) const;
    void getEnd(int* x, int* y, int* z) const;
    // 0-based steps in; 1-based out, as shown.
    bool setTimesteps(int from, int to);
    void getTimesteps(int* from, int* to) const;
    // The value a value search looks for. Until one is set, the search takes the middle of the range its
    // window shows when it first computes; no other mode reads it.
    void setValue(float value);
    float getValue() const;
    void setMode(int mode);
    int getMode() const { return mode; }

    QwtPlotCurve* getCurve() const { return curve; }
    // The last computation ran out of memory: the curve is hidden and holds no samples.
    bool ranOutOfMemory() const { return outOfMemorySaid; }
    // The last computation met a step that could not be read, and said so: the curve ends before it.
    bool missedAStep() const { return stepMissed; }
    QString getName() const { return name; }
    bool isActive() const { return shown; }
    void setActive(bool on);
    void setUsed(bool on);
    bool isUsed() const { return used; }
    void enablePointDraw() { pointDraw = true; }
    QColor getColor() const { return color; }
    void setColor(QColor newColor);
    float getTimeStepRealtime(int step) const;
    void initTimestep();
    // A new row with this row's settings; the caller owns it until a window takes it.
    CurveInfoWidget* copy() const;

    ImageWidget* getImageWidget() const { return window; }
    ImageHandler* getImageHandler() const { return handler; }
    // The column widgets, made from the settings on first use.
    QWidget* columnWidget(int column);
    bool hasWidgets() const { return !columns.isEmpty(); }
    // Null while the row has no widgets.
    QLabel* nameLabel() const { return nameField; }
    // The row forgets its widgets and lets them go with the event loop (their cells may be in
    // the middle of an event).
    void releaseWidgets();

    static QList<QColor> defaultColors;
    static QList<QColor*> usedColors;

signals:
    void copyClicked(CurveInfoWidget* row);
    void smartcopyClicked(CurveInfoWidget* row);
    void closeClicked(CurveInfoWidget* row);

public slots:
    void boxValueChanged(int);
    void boxValueChanged(double);
    void imageWidgetRemoved();
    void copyClicked();
    void smartcopyClicked();
    void closeClicked();

private:
    static void fillPool();
    void chooseColor();
    void makeWidgets();
    // Sets spin k as a spin box would (clamped to 1 ... its maximum), the widget too; true when
    // the value changed.
    bool setSpin(int k, int value);
    void setSpinMaximum(int k, int maximum);
    void compute();
    void replot();
    // Holds a value as the field would, without computing.
    void holdValue(float newValue);
    // A value search without a value given looks for the middle of the range its window shows.
    void takeShownMiddle();

    QPointer<ImageWidget> window;
    ImageHandler* handler;
    Dataset* dataset;
    QwtPlotCurve* curve;
    QString name;
    bool used = false;
    bool outOfMemorySaid = false; // the last computation ran out of memory, and said so
    bool stepMissed = false;
    int stepCount = 0;
    quint32 lastChange = 0;
    int mode = 0;
    bool pointDraw = false;
    QColor color;

    // The settings: the Show box, the eight spins (as shown) with their maxima, and the Value
    // as held (what its field shows, read back) with the field's text, which may be no number.
    bool shown = true;
    int spinValues[8];
    int spinMaxima[8];
    double value = 0;
    QString valueText;
    bool valueSet = false;
    bool shownMiddleAsked = false;

    QList<QWidget*> columns;
    QCheckBox* showBox = nullptr;
    QLabel* nameField = nullptr;
    QSpinBox* spins[8] = {};
    CustomQDoubleSpinBox* valueField = nullptr;
};

#endif // CURVEINFOWIDGET_H
