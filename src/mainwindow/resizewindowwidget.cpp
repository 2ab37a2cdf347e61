/*
 * Runs a dialog that previews, applies or takes back one image size for windows of the current
 * group. OK and Preview set the applying flag and call draw, which first records the size of
 * windows not yet seen and then either resizes the group or restores the recorded sizes. Closing
 * calls draw once more, so the flag's value at that moment decides whether a new size stays.
 */
#include "resizewindowwidget.h"

#include "groupwidget.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "mdisubwindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <limits>

ResizeWindowWidget* ResizeWindowWidget::instance = nullptr;

ResizeWindowWidget* ResizeWindowWidget::getInstance()
{
    if (!instance)
        instance = new ResizeWindowWidget();
    instance->raise();
    instance->activateWindow();
    return instance;
}

ResizeWindowWidget::ResizeWindowWidget()
    : QWidget(nullptr)
{
    // Closing also deletes the dialog, so the next getInstance builds a fresh one with new
    // starting sizes.
    setAttribute(Qt::WA_DeleteOnClose);
    const QList<ImageWidget*> members = MainWindow::getInstance()->getGroupMembers(false, false, false);
    if (!members.isEmpty()) {
        if (ImageHandler* handler = members.first()->getImageHandler()) {
            startWidth = handler->getViewportSize().width();
            startHeight = handler->getViewportSize().height();
        }
    }

    auto* layout = new QGridLayout(this);
    widthSpin = new QSpinBox(this);
    // A spin box defaults to the range 0 to 99 and clamps setValue, so without this a start width
    // of 640 would become 99.
    widthSpin->setRange(1, std::numeric_limits<int>::max());
    heightSpin = new QSpinBox(this);
    heightSpin->setRange(1, std::numeric_limits<int>::max());
    auto* widthLabel = new QLabel(QStringLiteral("Width"), this);
    widthLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto* heightLabel = new QLabel(QStringLiteral("Height"), this);
    heightLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    layout->addWidget(widthLabel, 0, 0);
    layout->addWidget(widthSpin, 0, 1);
    layout->addWidget(heightLabel, 1, 0);
    layout->addWidget(heightSpin, 1, 1);
    layout->addWidget(new QLabel(this), 2, 0);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* okButton = new QPushButton(QIcon(g_ok_16_icon), QStringLiteral("OK"), this);
    auto* previewButton = new QPushButton(QIcon(g_preview_16_icon), QStringLiteral("Preview"), this);
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    buttons->addWidget(okButton);
    buttons->addWidget(previewButton);
    buttons->addWidget(closeButton);
    layout->addLayout(buttons, 5, 0, 1, 4);
    layout->setColumnStretch(1, 1);
    widthSpin->setValue(startWidth);
    heightSpin->setValue(startHeight);

    connect(okButton, &QPushButton::clicked, this, &ResizeWindowWidget::okPressed);
    connect(previewButton, &QPushButton::clicked, this, &ResizeWindowWidget::previewPressed);
    connect(closeButton, &QPushButton::clicked, this, &ResizeWindowWidget::close);

    setWindowTitle(QStringLiteral("Set window sizes"));
    show();
}

ResizeWindowWidget::~ResizeWindowWidget()
{
    // A newer dialog may already be registered when this one is deleted, and its pointer must
    // survive.
    if (instance == this)
        instance = nullptr;
}

void ResizeWindowWidget::draw()
{
    MainWindow* main = MainWindow::getInstance();
    const QList<ImageWidget*> members = main->getGroupMembers(false, false, false);
    for (ImageWidget* window : members) {
        // A size recorded earlier is kept, so a second Preview doesn't replace the original size
        // with the previewed one.
        if (rememberedSizes.contains(window) || !window->getImageHandler())
            continue;
        rememberedSizes.insert(window, window->getImageHandler()->getViewportSize());
        // A later window may be built at the same address; it must not inherit this size.
        connect(window, &QObject::destroyed, this, [this, window]() { rememberedSizes.remove(window); });
    }

    // Starting at 400 x 300, a preview of 500 x 300 goes on to fitWindows, while 400 x 300
    // restores the remembered sizes even with applying set.
    if (!applying || (widthSpin->value() == startWidth && heightSpin->value() == startHeight)) {
        for (ImageWidget* window : members) {
            auto* frame = qobject_cast<MdiSubWindow*>(window->parentWidget());
            if (!frame || !rememberedSizes.contains(window))
                continue;
            const QSize remembered = rememberedSizes.value(window);
            frame->resizeContent(window->getImageHandler()->getFitSize(remembered.width(), remembered.height()));
        }
        return;
    }
    if (GroupWidget* group = main->getCurrentGroup())
        group->fitWindows(widthSpin->value(), heightSpin->value());
}

void ResizeWindowWidget::previewPressed()
{
    applying = true;
    draw();
    // Reset so that closing after a preview restores the sizes.
    applying = false;
}

void ResizeWindowWidget::okPressed()
{
    // Stays set, because close() reaches draw again through closeEvent, which would otherwise undo
    // the new size.
    applying = true;
    draw();
    close();
}

void ResizeWindowWidget::closeEvent(QCloseEvent* event)
{
    draw();
    // Deletion follows later from the event loop; until then getInstance must not return the
    // closing dialog.
    instance = nullptr;
    event->accept();
}
