/*
 * Edits a colour map as a list of rows, each with a colour button, a slider, a number box and a
 * delete button, and hands the result to the target windows. Data goes in a circle: draw() takes a
 * map into edited and can rebuild the rows from its stops, and construct() turns the rows back
 * into a new map for the next draw(). Preview gives such a map to the windows at once, while OK
 * puts it in place of the remembered maps and leaves the applying to closeEvent(). Closing without
 * OK writes back the maps remembered at opening.
 */
#include "customcolorscalewidget.h"

#include "customqwtlinearcolormap.h"
#include "customqwtscalewidget.h"
#include "filemanager.h"
#include "globals.h"
#include "icons.h"
#include "imagehandler.h"
#include "mainwindow.h"
#include "qpushbuttonwithid.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QColorDialog>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

CustomColorScaleWidget* CustomColorScaleWidget::instance = nullptr;

CustomColorScaleWidget::FileChooser CustomColorScaleWidget::openFileChooser =
    [](QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    };
CustomColorScaleWidget::FileChooser CustomColorScaleWidget::saveFileChooser =
    [](QWidget* parent, const QString& caption, const QString& folder, const QString& filter) {
        return QFileDialog::getSaveFileName(parent, caption, folder, filter);
    };
CustomColorScaleWidget::ColorChooser CustomColorScaleWidget::colorChooser = [](const QColor& initial) {
    return QColorDialog::getColor(initial, nullptr, QString());
};

namespace {

// Slider steps for the whole range 0 to 1, so one percent is 10000 steps; the slots that sync
// sliders and boxes use that factor directly and must change together with this number.
const int sliderSteps = 1000000;

// Halves away from zero, to whole hundredths.
double hundredths(double x)
{
    return std::round(x * 100) / 100;
}

} // namespace

CustomColorScaleWidget::CustomColorScaleWidget(bool fixTargets)
    : QMainWindow(nullptr)
{
    setAttribute(Qt::WA_DeleteOnClose);
    QList<ImageWidget*> members;
    if (MainWindow* main = MainWindow::existingInstance())
        members = main->getGroupMembers(false, false, false);
    if (fixTargets) {
        for (ImageWidget* window : members)
            fixedTargets.append(window);
    }

    auto* central = new QWidget(this);
    outer = new QVBoxLayout(central);
    auto* spare = new QLabel(QString(), central);
    outer->addWidget(spare, 1);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton(QIcon(g_ok_16_icon), QStringLiteral("OK"), central);
    auto* previewButton = new QPushButton(QIcon(g_preview_16_icon), QStringLiteral("Preview"), central);
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), central);
    ok->setObjectName(QStringLiteral("ok"));
    previewButton->setObjectName(QStringLiteral("preview"));
    closeButton->setObjectName(QStringLiteral("close"));
    buttons->addWidget(ok);
    buttons->addWidget(previewButton);
    buttons->addWidget(closeButton);
    outer->addLayout(buttons);
    connect(ok, &QPushButton::released, this, &CustomColorScaleWidget::save);
    connect(previewButton, &QPushButton::released, this, &CustomColorScaleWidget::preview);
    connect(closeButton, &QPushButton::released, this, &QWidget::close);
    setCentralWidget(central);

    ImageHandler* first = members.isEmpty() ? nullptr : members.first()->getImageHandler();
    CustomQwtLinearColorMap* start = first && first->getColorMap() ? new CustomQwtLinearColorMap(*first->getColorMap())
                                                                   : ImageHandler::getColorMap(1);
    syncGuard = true;
    draw(start, true);
    // Must come before a preview: these shared pointers keep the old maps alive after
    // setColorMap() replaces them in the windows.
    for (ImageWidget* window : members) {
        if (ImageHandler* handler = window->getImageHandler())
            remembered.remember(window, handler->getSharedColorMap());
    }

    QMenu* file = menuBar()->addMenu(QStringLiteral("File"));
    file->setToolTipsVisible(true);
    QAction* importAction = file->addAction(QStringLiteral("&Import"));
    importAction->setToolTip(QStringLiteral("Import from Paraview xml format."));
    connect(importAction, &QAction::triggered, this, &CustomColorScaleWidget::importPara);
    QAction* exportAction = file->addAction(QStringLiteral("&Export"));
    exportAction->setToolTip(QStringLiteral("Export to Paraview xml format."));
    connect(exportAction, &QAction::triggered, this, &CustomColorScaleWidget::exportPara);

    setWindowTitle(QStringLiteral("Edit color scale"));
    show();
    syncGuard = false;
    // The order matters: draw() has already copied the map's name into storedName, and this
    // replaces it, so maps built from here on carry this name until storedName is written again.
    storedName = QStringLiteral("no name");
}

CustomColorScaleWidget::~CustomColorScaleWidget()
{
    if (instance == this)
        instance = nullptr;
}

CustomColorScaleWidget* CustomColorScaleWidget::getInstance(bool fixTargets)
{
    if (instance) {
        instance->raise();
        instance->activateWindow();
        return instance;
    }
    instance = new CustomColorScaleWidget(fixTargets);
    return instance;
}

QList<ImageWidget*> CustomColorScaleWidget::targets() const
{
    return ViewSettingDialog::targetsOf(fixedTargets, false);
}

// Builds a new map from the rows, which the caller owns. The ids must come in row order, since the
// first and last supply the end colours and the widths are taken between neighbours. Comparing the
// mode of edited with the tick box shows whether the user has just switched modes; then the stops
// are spread anew, otherwise they keep their places.
CustomQwtLinearColorMap* CustomColorScaleWidget::construct() const
{
    const QList<int> ids = sliders.keys();
    const int n = ids.size();
    auto* map = new CustomQwtLinearColorMap(colors.value(ids.value(0)), colors.value(ids.value(n - 1)));
    map->name = storedName;
    if (n < 2)
        return map;

    QVector<double> p(n, 0.0);
    for (int k = 1; k < n; ++k)
        p[k] = double(sliders.value(ids.at(k))->value()) / sliderSteps;
    const auto width = [&p](int k) { return p.at(k) - p.at(k - 1); };
    const int m = n - 1;
    const bool editedFixed = edited && edited->mode() == QwtLinearColorMap::FixedColors;
    const bool ticked = fluent && fluent->isChecked();
    double acc = 0;
    // With fixed stops at 0, 0.25, 0.5, 0.75 and 1, m is 4: the loop places stops at 0.33 and 0.66
    // and drops the row at 0.75, leaving three nearly even stretches.
    if (editedFixed && ticked) {
        // Fixed bands become fluent: the last band's colour is the end colour.
        for (int k = 1; k <= m - 2; ++k) {
            acc = hundredths(m * width(k) / (m - 1) + acc);
            map->addColorStop(acc, colors.value(ids.at(k)));
        }
    } else if (!editedFixed && !ticked) {
        // Fluent stops become bands of about the same share each.
        for (int k = 1; k <= m; ++k) {
            // For fluent stops at 0, 0.5 and 1, m is 2: the first stop goes to 0.33 and the
            // second, with the end colour, to 0.66, so the end colour gets a band of its own.
            acc = hundredths(m * width(k) / (m + 1) + acc);
            map->addColorStop(acc, colors.value(ids.at(k)));
        }
        map->setMode(QwtLinearColorMap::FixedColors);
    } else {
        for (int k = 1; k < n - 1; ++k)
            map->addColorStop(hundredths(p.at(k)), colors.value(ids.at(k)));
        if (!ticked)
            map->setMode(QwtLinearColorMap::FixedColors);
    }
    return map;
}

// Takes ownership of map. With rebuild false the row widgets stay, which lets a slider keep its
// drag while only the preview bar is renewed; it must be true whenever the number of stops may
// have changed.
void CustomColorScaleWidget::draw(CustomQwtLinearColorMap* map, bool rebuild)
{
    // The add button passes the map already held; resetting to the same pointer would free it
    // while in use.
    if (map != edited.get())
        edited.reset(map);
    stopPositions = edited->colorStops();
    if (rebuild)
        buildRows();
    replacePreviewBar();
}

void CustomColorScaleWidget::buildRows()
{
    // Restarting here makes row ids equal stop indexes, from 0 to lastRow without gaps;
    // labelClicked() and removeLabelClicked() find the neighbours of a row by this.
    rowCounter = -1;
    // The widget whose signal started this rebuild may be among the old rows.
    if (rowsArea) {
        outer->removeWidget(rowsArea);
        rowsArea->hide();
        rowsArea->deleteLater();
    }
    colors.clear();
    colorButtons.clear();
    deleteButtons.clear();
    sliders.clear();
    boxes.clear();

    rowsArea = new QWidget(centralWidget());
    rowsLayout = new QVBoxLayout(rowsArea);
    rowsLayout->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < stopPositions.size(); ++i)
        addLine(i, false);
    lastRow = rowCounter;
    // The stops at 0 and 1 stay where they are.
    for (int id : {0, lastRow}) {
        if (sliders.contains(id)) {
            sliders.value(id)->setEnabled(false);
            boxes.value(id)->setEnabled(false);
            deleteButtons.value(id)->setEnabled(false);
        }
    }

    auto* modeRow = new QHBoxLayout();
    fluent = new QCheckBox(QStringLiteral("Fluent color gradient"), rowsArea);
    // Set before connecting, so that building the row does not start fluentClicked() and with it
    // another rebuild.
    fluent->setChecked(edited->mode() == QwtLinearColorMap::ScaledColors);
    connect(fluent, &QCheckBox::stateChanged, this, &CustomColorScaleWidget::fluentClicked);
    // Shares its slot with the delete buttons; the negative id marks it as the one that adds.
    auto* add = new QPushButtonWithId(-1);
    add->setParent(rowsArea);
    add->setIcon(QIcon(g_add_19_icon));
    add->setFixedSize(22, 22);
    colorButtons.insert(-1, add);
    connect(add, &QPushButtonWithId::clicked, this, &CustomColorScaleWidget::removeLabelClicked);
    modeRow->addWidget(fluent);
    modeRow->addStretch(1);
    modeRow->addWidget(add);
    rowsLayout->addLayout(modeRow);

    storedName = edited->name;
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(new QLabel(QStringLiteral("Name"), rowsArea));
    nameField = new QLineEdit(storedName, rowsArea);
    nameRow->addWidget(nameField);
    rowsLayout->addLayout(nameRow);

    outer->insertWidget(bar ? 1 : 0, rowsArea);
}

void CustomColorScaleWidget::addLine(int index, bool /*insert*/)
{
    const int id = ++rowCounter;
    const double position = stopPositions.value(index);
    const QColor color = QColor::fromRgba(edited->rgb(QwtInterval(0.0, 1.0), position));
    colors.insert(id, color);

    auto* colorButton = new QPushButtonWithId(id);
    colorButton->setParent(rowsArea);
    colorButton->setFixedWidth(24);
    colorButtons.insert(id, colorButton);
    setButtonColor(id, color);

    auto* slider = new QSlider(Qt::Horizontal, rowsArea);
    // The top is one step short of 1, so a stop at 1.0 is held at 999999 and reads back as
    // 0.999999; a box set from it in sliderReleased() still rounds to 100.00.
    slider->setRange(0, sliderSteps - 1);
    slider->setValue(int(position * sliderSteps));
    sliders.insert(id, slider);

    auto* box = new QDoubleSpinBox(rowsArea);
    box->setRange(0, 100);
    box->setDecimals(2);
    box->setValue(position * 100);
    boxes.insert(id, box);

    auto* remove = new QPushButtonWithId(id);
    remove->setParent(rowsArea);
    remove->setIcon(QIcon(g_delete_19_icon));
    remove->setFixedSize(22, 22);
    deleteButtons.insert(id, remove);

    auto* row = new QHBoxLayout();
    row->addWidget(colorButton);
    row->addWidget(slider);
    row->addWidget(box);
    row->addWidget(remove);
    rowsLayout->addLayout(row);

    // Connected last, since setValue() above would otherwise call the sync slots while rows are
    // still missing.
    connect(colorButton, &QPushButtonWithId::clicked, this, &CustomColorScaleWidget::labelClicked);
    connect(slider, &QSlider::valueChanged, this, &CustomColorScaleWidget::sliderReleased);
    connect(box, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this, &CustomColorScaleWidget::spinnerEdited);
    connect(remove, &QPushButtonWithId::clicked, this, &CustomColorScaleWidget::removeLabelClicked);
}

void CustomColorScaleWidget::replacePreviewBar()
{
    delete bar;
    bar = nullptr;
    const QList<ImageWidget*> windows = targets();
    ImageHandler* handler = windows.isEmpty() ? nullptr : windows.first()->getImageHandler();
    // The bar draws a copy; without a target it spans 0..1.
    const std::unique_ptr<CustomQwtLinearColorMap> map(construct());
    bar = CustomQwtScaleWidget::build(handler, true, true, map.get(), nullptr);
    bar->setParent(centralWidget());
    bar->setMinimumHeight(std::max(50, bar->minimumSizeHint().height()));
    outer->insertWidget(0, bar);
}

void CustomColorScaleWidget::setButtonColor(int id, const QColor& color)
{
    if (QPushButtonWithId* button = colorButtons.value(id))
        button->setStyleSheet(
            QStringLiteral("background-color: rgb(%1,%2, %3);").arg(color.red()).arg(color.green()).arg(color.blue()));
}

void CustomColorScaleWidget::labelClicked(int id)
{
    if (!colors.contains(id))
        return;
    const QColor chosen = colorChooser ? colorChooser(colors.value(id)) : QColor();
    if (!chosen.isValid())
        return;
    colors.insert(id, chosen);
    setButtonColor(id, chosen);
    const int n = sliders.size();
    // In fixed colours the last band and the end stop share one colour.
    if (!fluent->isChecked() && (id == n - 2 || id == n - 1)) {
        // With five rows, recolouring row 4 also recolours row 3 and the reverse, which lets a
        // later switch to fluent drop row 3 without losing a colour.
        const int other = id == n - 1 ? n - 2 : n - 1;
        if (colors.contains(other)) {
            colors.insert(other, chosen);
            setButtonColor(other, chosen);
        }
    }
    draw(construct(), false);
}

void CustomColorScaleWidget::sliderReleased(int)
{
    if (syncGuard)
        return;
    // Setting a box emits valueChanged, which would call spinnerEdited() and write rounded values
    // back to the sliders; the guard stops that.
    syncGuard = true;
    for (auto it = sliders.cbegin(); it != sliders.cend(); ++it)
        boxes.value(it.key())->setValue(it.value()->value() / 10000.0);
    syncGuard = false;
    draw(construct(), false);
}

void CustomColorScaleWidget::spinnerEdited(double)
{
    if (syncGuard)
        return;
    syncGuard = true;
    // The reverse sync: 25.5 becomes step 255000, and 100 is held at the slider's top, 999999.
    for (auto it = boxes.cbegin(); it != boxes.cend(); ++it)
        sliders.value(it.key())->setValue(int(it.value()->value() * 10000));
    draw(construct(), false);
    syncGuard = false;
}

void CustomColorScaleWidget::removeLabelClicked(int id)
{
    if (id < 0) {
        // Works on edited itself, which already holds the latest rows because earlier edits end in
        // draw(). The added stop starts with the end colour.
        edited->addColorStop(1.0, edited->color2());
        draw(edited.get(), true);
        return;
    }
    if (!sliders.contains(id) || id == 0 || id == lastRow)
        return;
    sliders.remove(id);
    boxes.remove(id);
    colors.remove(id);
    // Keeps the last band and the end stop in one colour: with rows 0 to 4, removing row 3 gives
    // row 4 the colour of row 2.
    if (!fluent->isChecked() && id == lastRow - 1 && colors.contains(id - 1))
        colors.insert(lastRow, colors.value(id - 1));
    draw(construct(), true);
}

// The box already has the new state while edited still has the old mode, which is how construct()
// sees the switch. The rows must be rebuilt because the switch changes their number and positions.
void CustomColorScaleWidget::fluentClicked(int)
{
    draw(construct(), true);
}

// The targets share one map. The remembered maps stay untouched, so closing without OK takes the
// preview back.
void CustomColorScaleWidget::preview()
{
    const std::shared_ptr<CustomQwtLinearColorMap> map(construct());
    for (ImageWidget* window : targets()) {
        if (ImageHandler* handler = window->getImageHandler())
            handler->setColorMap(map);
    }
}

// The windows get the new map only through closeEvent(), which writes back whatever is remembered.
// The name has to be read first because construct() copies storedName, and remembered has to be
// replaced before close().
void CustomColorScaleWidget::save()
{
    storedName = nameField->text();
    const std::shared_ptr<CustomQwtLinearColorMap> map(construct());
    for (ImageWidget* window : targets())
        remembered.set(window, map);
    close();
}

void CustomColorScaleWidget::closeEvent(QCloseEvent* event)
{
    if (!closed) {
        closed = true;
        for (ImageWidget* window : targets()) {
            ImageHandler* handler = window->getImageHandler();
            if (handler && remembered.contains(window))
                handler->setColorMap(remembered.value(window));
        }
    }
    // Cleared here because WA_DeleteOnClose deletes the object later; a getInstance() call in
    // between must open a new window, not raise this one.
    if (instance == this)
        instance = nullptr;
    event->accept();
}

void CustomColorScaleWidget::exportPara()
{
    QString name = saveFileChooser ? saveFileChooser(this, QStringLiteral("Choose export file"), Globals::getLastPath(),
                                                     QStringLiteral("Paraview color map (*.xml *json)"))
                                   : QString();
    if (name.isEmpty())
        return;
    storedName = nameField->text();
    Globals::setLastPath(QFileInfo(name).absolutePath());
    const std::unique_ptr<CustomQwtLinearColorMap> map(construct());
    if (name.endsWith(QLatin1String(".xml"))) {
        FileManager::exportXMLColorMap(name, map->toStops());
        return;
    }
    // A name not ending in .xml is written as JSON: map becomes map.json, while map.json stays as
    // it is.
    if (!name.endsWith(QLatin1String(".json")))
        name += QLatin1String(".json");
    FileManager::exportJSONColorMap(name, map->toStops());
}

void CustomColorScaleWidget::importPara()
{
    const QString name = openFileChooser ? openFileChooser(this, QStringLiteral("Choose import file"),
                                                           Globals::getLastPath(),
                                                           QStringLiteral("Paraview color map (*.xml *.json)"))
                                         : QString();
    if (name.isEmpty())
        return;
    Globals::setLastPath(QFileInfo(name).absolutePath());
    const std::optional<ColorMapStops> stops = name.endsWith(QLatin1String(".xml"))
                                                   ? FileManager::importXMLColorMap(name)
                                                   : FileManager::importJSONColorMap(name);
    // A failed import leaves the rows as they were; only the last folder has changed.
    if (!stops)
        return;
    storedName = stops->name;
    draw(CustomQwtLinearColorMap::fromStops(*stops), true);
}
