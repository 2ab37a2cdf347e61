#ifndef LINESCANSMARTCOPYWIDGET_H
#define LINESCANSMARTCOPYWIDGET_H

#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>

class CurveInfoWidget;
class LinescanWidget;
class QLabel;
class QLineEdit;

// Multiplies one curve row: every combination of the values typed into the eight step and
// cell fields ("1-3,7") becomes a copy of the row in its window. Closes with the window or
// the row.
class LinescanSmartCopyWidget : public QWidget
{
    Q_OBJECT

public:
    LinescanSmartCopyWidget(LinescanWidget* window, CurveInfoWidget* row, int mode);

    // More combinations than this copy nothing: every field with several values turns red.
    static const int maxCopies = 1000;

    // The values of one field as ascending ranges, as typed (no step shift); false for text
    // that is no list of whole numbers and ranges.
    static bool parseField(const QString& text, QList<QPair<int, int>>* ranges);

    QLineEdit* field(int k) const { return fields[k]; }
    bool isMarked(int k) const;

public slots:
    void doWork();
    void failure(int field, bool on);

private:
    void generate(int depth);

    QPointer<LinescanWidget> window;
    QPointer<CurveInfoWidget> row;
    int mode;
    float value;
    QLabel* labels[8];
    QLineEdit* fields[8];
    bool marked[8] = {};
    QList<int> values[8];
    int combination[8] = {};
};

#endif // LINESCANSMARTCOPYWIDGET_H
