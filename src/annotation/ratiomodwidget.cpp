/*
 * Edits the width and height ratio that the image handler keeps for a window. The constructor
 * shows the first member's pair and remembers it at once, remember() stores the pair of a given
 * window, apply() writes the values of the boxes and restore() the stored pair. The horizontal
 * value comes first in each pair and call; swapping it in one place would exchange the ratios.
 */
#include "ratiomodwidget.h"

#include "imagehandler.h"

#include <QGridLayout>
#include <QLabel>
#include <QSpinBox>

#include <climits>

RatioModWidget* RatioModWidget::instance = nullptr;

RatioModWidget::RatioModWidget()
    : ViewSettingDialog(false)
{
    auto* grid = new QGridLayout(this);
    widthRatio = new QSpinBox(this);
    widthRatio->setObjectName(QStringLiteral("width"));
    heightRatio = new QSpinBox(this);
    heightRatio->setObjectName(QStringLiteral("height"));
    // Keeps 0 and negative ratios from being entered.
    widthRatio->setRange(1, INT_MAX);
    heightRatio->setRange(1, INT_MAX);
    // Without an open window the boxes show 1 and 1.
    int horizontal = 1, vertical = 1;
    if (!openingMembers().isEmpty()) {
        ImageWidget* first = openingMembers().first();
        first->getImageHandler()->getRatioMod(&horizontal, &vertical);
        // Stored before the boxes limit the values to 1 and above, so restore() returns the
        // handler's own pair.
        remembered.remember(first, qMakePair(horizontal, vertical));
    }
    widthRatio->setValue(horizontal);
    heightRatio->setValue(vertical);
    grid->addWidget(new QLabel(QStringLiteral("Ratio (width/height)"), this), 0, 0);
    grid->addWidget(widthRatio, 0, 1);
    grid->addWidget(heightRatio, 0, 2);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(2, 1);
    addButtonRow(grid, 1, 3);
    finish(QStringLiteral("Edit ratio"));
}

RatioModWidget* RatioModWidget::getInstance()
{
    return single(instance);
}

void RatioModWidget::remember(ImageWidget* window)
{
    int horizontal = 1, vertical = 1;
    window->getImageHandler()->getRatioMod(&horizontal, &vertical);
    remembered.remember(window, qMakePair(horizontal, vertical));
}

void RatioModWidget::apply(ImageWidget* window)
{
    window->getImageHandler()->setRatioMod(widthRatio->value(), heightRatio->value());
}

void RatioModWidget::restore(ImageWidget* window)
{
    const QPair<int, int> pair = remembered.value(window);
    window->getImageHandler()->setRatioMod(pair.first, pair.second);
}

QStringList RatioModWidget::commandLines() const
{
    // A width of 2 and a height of 1 give "content ratio * 2 1".
    return {QStringLiteral("content ratio * %1 %2").arg(widthRatio->value()).arg(heightRatio->value())};
}
