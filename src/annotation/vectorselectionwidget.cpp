/*
 * Lets the user pick an image window and two datasets, then loads a copy of the window and gives
 * it the datasets as X and Z vector components. The lists are filled once, in the constructor, and
 * a box index serves as the index into windows or datasets, so lists and boxes must grow in step.
 * Windows and datasets can close while the selection is open, so doWork() looks them up again
 * before using them. The static instance pointer keeps the widget single and is cleared at
 * closing.
 */
#include "vectorselectionwidget.h"

#include "dataset.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "scripteditorwidget.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

VectorSelectionWidget* VectorSelectionWidget::instance = nullptr;

VectorSelectionWidget* VectorSelectionWidget::getInstance()
{
    if (instance) {
        instance->raise();
        return instance;
    }
    instance = new VectorSelectionWidget();
    return instance;
}

VectorSelectionWidget::VectorSelectionWidget()
    : QWidget(nullptr)
{
    // The widget deletes itself after closing, so a pointer from getInstance() must not be kept
    // beyond that.
    setAttribute(Qt::WA_DeleteOnClose);
    windowBox = new QComboBox(this);
    windowBox->setObjectName(QStringLiteral("window"));
    xBox = new QComboBox(this);
    xBox->setObjectName(QStringLiteral("x"));
    zBox = new QComboBox(this);
    zBox->setObjectName(QStringLiteral("z"));

    for (ImageWidget* window : MainWindow::getInstance()->getGroupMembers(true, false, false)) {
        windows.append(window);
        windowBox->addItem(window->getWindowName(false));
        // Queued: the check runs once the window has gone, never inside its destructor.
        connect(window, &ImageWidget::removed, this, &VectorSelectionWidget::closeWidgetSlot, Qt::QueuedConnection);
    }
    for (Dataset* dataset : Dataset::getAllDatasets()) {
        // Each dataset adds one entry here and one to both boxes, so row n of either box means
        // datasets[n].
        datasets.append({dataset, dataset->getDatasetId(), dataset->getFilename(true), dataset->getBlockIndex()});
        const QString name = dataset->getName(false);
        xBox->addItem(name);
        zBox->addItem(name);
    }
    // Three or more datasets preselect rows 1 and 2, exactly two preselect row 1 in both boxes,
    // and fewer leave the boxes at their default.
    if (datasets.size() >= 2) {
        xBox->setCurrentIndex(1);
        zBox->setCurrentIndex(datasets.size() >= 3 ? 2 : 1);
    }

    auto* grid = new QGridLayout(this);
    const QString labels[] = {QStringLiteral("Window to copy"), QStringLiteral("Dataset for X component"),
                              QStringLiteral("Dataset for Z component")};
    QComboBox* boxes[] = {windowBox, xBox, zBox};
    for (int row = 0; row < 3; ++row) {
        auto* label = new QLabel(labels[row], this);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(label, row, 0);
        grid->addWidget(boxes[row], row, 1);
    }
    grid->addWidget(new QLabel(this), 3, 0);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* show = new QPushButton(QIcon(g_vector_16_icon), QStringLiteral("Show vectors"), this);
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    connect(show, &QPushButton::released, this, &VectorSelectionWidget::doWork);
    connect(closeButton, &QPushButton::released, this, &QWidget::close);
    buttons->addWidget(show);
    buttons->addWidget(closeButton);
    grid->addLayout(buttons, 4, 0, 1, 2);
    grid->setColumnStretch(1, 1);
    setWindowTitle(QStringLiteral("Show vectors"));
    // Qualified because the local button named show hides the member function in this scope.
    QWidget::show();
}

VectorSelectionWidget::~VectorSelectionWidget()
{
    // closeEvent() has already cleared the pointer by the time a closed widget is deleted, and
    // getInstance() may have built a new one meanwhile. The test keeps that newer pointer intact.
    if (instance == this)
        instance = nullptr;
}

Dataset* VectorSelectionWidget::listedDataset(int index) const
{
    // An empty box reports index -1, which ends here as null.
    if (index < 0 || index >= datasets.size())
        return nullptr;
    const ListedDataset& listed = datasets[index];
    // The stored pointer is only compared and never followed, since its dataset may be gone. Id,
    // path and block are read through the pointers that are open now.
    for (Dataset* open : Dataset::getAllDatasets()) {
        if (open == listed.dataset && open->getDatasetId() == listed.id && open->getFilename(true) == listed.path
            && open->getBlockIndex() == listed.block)
            return open;
    }
    return nullptr;
}

void VectorSelectionWidget::doWork()
{
    MainWindow* main = MainWindow::existingInstance();
    const int index = windowBox->currentIndex();
    // The list holds QPointers, so a deleted window reads as null here.
    ImageWidget* source = index >= 0 && index < windows.size() ? windows[index].data() : nullptr;
    // A window taken out of the main window's list may still wait for its deletion.
    if (!main || !source || !main->getAllMembers().contains(source) || !source->getImageHandler())
        return;
    Dataset* x = listedDataset(xBox->currentIndex());
    Dataset* z = listedDataset(zBox->currentIndex());
    // If either dataset has closed since, nothing is logged or copied and the selection stays open
    // for another choice.
    if (!x || !z)
        return;
    // Window 3 with datasets 1 and 2 is logged as "vector show 3 1 2", X before Z.
    if (ScriptEditorWidget::logEnabled())
        ScriptEditorWidget::logScript(
            QStringLiteral("vector show %1 %2 %3").arg(source->getID()).arg(x->getDatasetId()).arg(z->getDatasetId()));
    ImageWidget* copy = main->loadCopy(source, QStringLiteral("Vector on "));
    if (copy && copy->getImageHandler()) {
        copy->getImageHandler()->setVectorX(x);
        copy->getImageHandler()->setVectorZ(z);
    }
    close();
}

void VectorSelectionWidget::closeWidgetSlot()
{
    // Runs after a listed window has been removed. While the group still has members the selection
    // stays open; with none left, or no main window, it tells the user and closes.
    MainWindow* main = MainWindow::existingInstance();
    if (main && !main->getGroupMembers(true, true, false).isEmpty())
        return;
    KVMessagebox::information(QStringLiteral("Show vectors"), tr("All parent dataset has been closed, i must leave now ;-)"));
    close();
}

void VectorSelectionWidget::closeEvent(QCloseEvent* event)
{
    // Cleared here and not just in the destructor, because deletion follows later. A getInstance()
    // call in between then builds a new widget and does not raise the closing one.
    instance = nullptr;
    event->accept();
}
