/*
 * Lets the user pick a font family and size from two lists and carries the choice as currentFamily
 * and currentSize. These two fields link the steps: readValues() fills them from the lists,
 * apply() writes them to a window, and commandLines() turns them into a script command. restore()
 * fills them too, so a command built afterwards names the restored font and not the last list
 * choice.
 */
#include "colorscalefontwidget.h"

#include "imagehandler.h"
#include "recordedline.h"

#include <QComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>

ColorScaleFontWidget* ColorScaleFontWidget::instance = nullptr;

ColorScaleFontWidget::ColorScaleFontWidget(bool fixTargets)
    : ViewSettingDialog(fixTargets)
{
    auto* grid = new QGridLayout(this);
    families = new QComboBox(this);
    families->addItems({QStringLiteral("Sans Serif"), QStringLiteral("Serif"), QStringLiteral("Monospace")});
    sizes = new QComboBox(this);
    const QList<int> standard = QFontDatabase::standardSizes();
    for (int size : standard)
        sizes->addItem(QString::number(size));
    grid->addWidget(new QLabel(QStringLiteral("Font"), this), 0, 0);
    grid->addWidget(families, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Size"), this), 1, 0);
    grid->addWidget(sizes, 1, 1);
    grid->setColumnStretch(1, 1);
    addButtonRow(grid, 2, 2);

    if (!openingMembers().isEmpty() && openingMembers().first()->getImageHandler()) {
        ImageHandler* first = openingMembers().first()->getImageHandler();
        currentFamily = first->getColorScaleFont();
        currentSize = first->getColorScaleFontSize();
    } else {
        currentFamily = QStringLiteral("Sans Serif");
        // Prefers 10 and otherwise takes the first listed size; an empty size list also gives 10,
        // which then matches no entry.
        currentSize = standard.contains(10) || standard.isEmpty() ? 10 : standard.first();
    }
    // Exact text only: a family in other case shows no entry.
    families->setCurrentIndex(families->findText(currentFamily, Qt::MatchExactly | Qt::MatchCaseSensitive));
    sizes->setCurrentIndex(sizes->findText(QString::number(currentSize), Qt::MatchExactly));
    finish(QStringLiteral("Edit color scale font"));
}

ColorScaleFontWidget* ColorScaleFontWidget::getInstance(bool fixTargets)
{
    return single(instance, fixTargets);
}

void ColorScaleFontWidget::readValues()
{
    // A list without a selected entry gives an empty text, and toInt() turns that into 0; apply()
    // and commandLines() test for these values.
    currentFamily = families->currentText();
    currentSize = sizes->currentText().toInt();
}

void ColorScaleFontWidget::remember(ImageWidget* window)
{
    ImageHandler* handler = window->getImageHandler();
    remembered.remember(window, Font{handler->getColorScaleFont(), handler->getColorScaleFontSize()});
}

void ColorScaleFontWidget::apply(ImageWidget* window)
{
    // A list without an entry leaves that part of the window's font alone.
    ImageHandler* handler = window->getImageHandler();
    handler->setColorScaleFont(currentFamily.isEmpty() ? handler->getColorScaleFont() : currentFamily,
                               currentSize > 0 ? currentSize : handler->getColorScaleFontSize());
}

void ColorScaleFontWidget::restore(ImageWidget* window)
{
    const Font font = remembered.value(window);
    currentFamily = font.family;
    currentSize = font.size;
    window->getImageHandler()->setColorScaleFont(font.family, font.size);
}

QStringList ColorScaleFontWidget::commandLines() const
{
    // With no family or no size there is no complete command, so nothing is returned.
    if (currentFamily.isEmpty() || currentSize <= 0)
        return {};
    const QString size = QString::number(currentSize);
    // The family is quoted because a name such as Sans Serif holds a space; the list beside it
    // carries the same words separately and without quotes.
    return {recordedLine(QStringLiteral("colorscale font %1 \"%2\" %3").arg(windowArgument(), currentFamily, size),
                         {QStringLiteral("colorscale"), QStringLiteral("font"), windowArgument(), currentFamily, size})};
}
