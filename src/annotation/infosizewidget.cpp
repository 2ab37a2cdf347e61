#include "infosizewidget.h"

#include "imagehandler.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include <climits>

InfoSizeWidget* InfoSizeWidget::instance = nullptr;

InfoSizeWidget::InfoSizeWidget()
    : ViewSettingDialog(false)
{
    auto* grid = new QGridLayout(this);
    size = new QSpinBox(this);
    size->setRange(1, INT_MAX);
    grid->addWidget(new QLabel(QStringLiteral("Size (pixel)"), this), 0, 0);
    grid->addWidget(size, 0, 1);
    grid->setColumnStretch(1, 1);
    addButtonRow(grid, 1, 2);

    int start = 30;
    if (!openingMembers().isEmpty()) {
        ImageWidget* first = openingMembers().first();
        start = first->getImageHandler()->getInfoRatio();
        remembered.remember(first, start);
    }
    size->setValue(start);
    finish(QStringLiteral("Edit information box size"));
}

InfoSizeWidget* InfoSizeWidget::getInstance()
{
    return single(instance);
}

void InfoSizeWidget::remember(ImageWidget* window)
{
    remembered.remember(window, window->getImageHandler()->getInfoRatio());
}

void InfoSizeWidget::apply(ImageWidget* window)
{
    window->getImageHandler()->setInfoRatio(size->value());
}

void InfoSizeWidget::restore(ImageWidget* window)
{
    window->getImageHandler()->setInfoRatio(remembered.value(window));
}

QStringList InfoSizeWidget::commandLines() const
{
    return {QStringLiteral("infobox size * %1").arg(size->value())};
}
