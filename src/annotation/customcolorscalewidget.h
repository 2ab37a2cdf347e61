#ifndef CUSTOMCOLORSCALEWIDGET_H
#define CUSTOMCOLORSCALEWIDGET_H

#include "viewsettingdialog.h"

#include <QColor>
#include <QList>
#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

class CustomQwtLinearColorMap;
class CustomQwtScaleWidget;
class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButtonWithId;
class QSlider;
class QVBoxLayout;

// "Edit color scale": edits the colour map of the current group's windows, one row per
// colour stop. Preview hands the edited map to the targets, OK hands it for good, any other
// close gives each target the map it had when the editor opened.
class CustomColorScaleWidget : public QMainWindow
{
    Q_OBJECT

public:
    explicit CustomColorScaleWidget(bool fixTargets);
    ~CustomColorScaleWidget() override;

    // Raises the open editor, or builds and shows a new one.
    static CustomColorScaleWidget* getInstance(bool fixTargets);
    static CustomColorScaleWidget* instance;

    // What the file and colour dialogs answer; tests replace them.
    using FileChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& folder,
                                              const QString& filter)>;
    using ColorChooser = std::function<QColor(const QColor& initial)>;
    static FileChooser openFileChooser;
    static FileChooser saveFileChooser;
    static ColorChooser colorChooser;

    // A new map from the rows; the caller owns it.
    CustomQwtLinearColorMap* construct() const;
    // Takes map over as the edited map; rebuild builds every row anew. Always replaces the
    // preview bar.
    void draw(CustomQwtLinearColorMap* map, bool rebuild);
    void addLine(int index, bool insert);

    // The targets at this moment: the fixed targets still open, else the current group.
    QList<ImageWidget*> targets() const;

    // Row widgets by row id, for tests.
    int rowCount() const { return sliders.size(); }
    QList<int> rowIds() const { return sliders.keys(); }
    QSlider* slider(int id) const { return sliders.value(id); }
    QDoubleSpinBox* percentBox(int id) const { return boxes.value(id); }
    QPushButtonWithId* colorButton(int id) const { return colorButtons.value(id); }
    QPushButtonWithId* deleteButton(int id) const { return deleteButtons.value(id); }
    QColor rowColor(int id) const { return colors.value(id); }
    QCheckBox* fluentBox() const { return fluent; }
    QLineEdit* nameEdit() const { return nameField; }
    CustomQwtScaleWidget* previewBar() const { return bar; }
    const CustomQwtLinearColorMap* editedMap() const { return edited.get(); }

public slots:
    void labelClicked(int id);
    void sliderReleased(int value);
    void spinnerEdited(double value);
    void removeLabelClicked(int id);
    void fluentClicked(int state);
    void save();
    void preview();
    void importPara();
    void exportPara();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildRows();
    void replacePreviewBar();
    void setButtonColor(int id, const QColor& color);

    QList<QPointer<ImageWidget>> fixedTargets;
    // Shares of the maps the targets get back at closing.
    RememberedValues<std::shared_ptr<CustomQwtLinearColorMap>> remembered;
    std::unique_ptr<CustomQwtLinearColorMap> edited;
    QVector<double> stopPositions;

    QMap<int, QColor> colors;
    QMap<int, QPushButtonWithId*> colorButtons;
    QMap<int, QPushButtonWithId*> deleteButtons;
    QMap<int, QSlider*> sliders;
    QMap<int, QDoubleSpinBox*> boxes;
    int rowCounter = -1;
    int lastRow = 0;

    QVBoxLayout* outer = nullptr;
    // Rows, mode and name; replaced as a whole by each rebuild.
    QWidget* rowsArea = nullptr;
    QVBoxLayout* rowsLayout = nullptr;
    QCheckBox* fluent = nullptr;
    QLineEdit* nameField = nullptr;
    QString storedName;
    CustomQwtScaleWidget* bar = nullptr;
    bool syncGuard = false;
    bool closed = false;
};

#endif // CUSTOMCOLORSCALEWIDGET_H
