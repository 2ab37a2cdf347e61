/*
 * Edits one template text that each window's image handler keeps as its information content. The
 * constructor fills the field, remember() stores the text a window had, apply() writes the field's
 * text and restore() writes the stored text back. commandLines() turns the same field text into a
 * script line, so what is recorded matches what apply() sets.
 */
#include "infocontentwidget.h"

#include "imagehandler.h"
#include "recordedline.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

InfoContentWidget* InfoContentWidget::instance = nullptr;

InfoContentWidget::InfoContentWidget()
    : ViewSettingDialog(false)
{
    auto* grid = new QGridLayout(this);
    content = new QLineEdit(this);
    const QStringList help = {
        QStringLiteral("Dynamic keywords:"),
        QStringLiteral("$w: Current window name"),
        QStringLiteral("$W: Current window name without window id"),
        QStringLiteral("$t: Current timestep number"),
        QStringLiteral("$T: Current timestep in seconds"),
        QStringLiteral("$x1, $y1, $z1: Current region dimensions in cells (one value)"),
        QStringLiteral("$X1, $Y1, $Z1: Current region dimensions in \u00b5m (one value)"),
        QStringLiteral("$x2, $y2, $z2: Current region borders in cells (two values)"),
        QStringLiteral("$X2, $Y2, $Z2: Current region borders in \u00b5m (two values)"),
    };
    grid->addWidget(new QLabel(QStringLiteral("Content"), this), 0, 0);
    grid->addWidget(content, 0, 1);
    grid->addWidget(new QLabel(help.join(QLatin1Char('\n')), this), 1, 1);
    grid->setColumnStretch(1, 1);
    addButtonRow(grid, 2, 2);

    // Every window, the first too, is remembered at the first draw().
    content->setText(openingMembers().isEmpty() ? QStringLiteral("$W, X: $x2, Y: $y2, Z: $z2, Time: $Ts")
                                                : openingMembers().first()->getImageHandler()->getInfoContent());
    finish(QStringLiteral("Edit information box content"));
}

InfoContentWidget* InfoContentWidget::getInstance()
{
    return single(instance);
}

void InfoContentWidget::remember(ImageWidget* window)
{
    // Reads the handler's present text, so this has to run before apply() reaches the window;
    // afterwards restore() would bring back the edited text.
    remembered.remember(window, window->getImageHandler()->getInfoContent());
}

void InfoContentWidget::apply(ImageWidget* window)
{
    window->getImageHandler()->setInfoContent(content->text());
}

void InfoContentWidget::restore(ImageWidget* window)
{
    window->getImageHandler()->setInfoContent(remembered.value(window));
}

QStringList InfoContentWidget::commandLines() const
{
    // The text goes in twice: quoted inside the line, and bare as the fourth word. A template of
    // $W gives infobox content * "$W". If splitting that line does not return exactly these four
    // words, recordedLine() hands back a # comment instead.
    const QString text = content->text();
    return {recordedLine(QStringLiteral("infobox content * \"%1\"").arg(text),
                         {QStringLiteral("infobox"), QStringLiteral("content"), QStringLiteral("*"), text})};
}
