/*
 * Edits one anchor of an image window through a form, with a copy of the anchor's values to fall
 * back on. Preview writes the form to the anchor and leaves that copy alone; OK replaces the copy
 * with the form's values. Closing then writes the copy to the anchor, so one path in closeEvent
 * serves both keeping and undoing. The anchor is a plain pointer, so removedFlag and the guarded
 * window pointer must be checked before it is used, and the flag must be set before close() once
 * the anchor has gone.
 */
#include "anchorwidget.h"

#include "anchor.h"
#include "icons.h"
#include "imagewidget.h"
#include "recordedline.h"
#include "scripteditorwidget.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTextEdit>

#include <cmath>

namespace {
QLabel* rowLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// Six digits with leading zeros and without alpha: 0x80000aff gives "000aff". Style sheets and
// recorded commands both use this form.
QString hexColor(int rgb)
{
    return QStringLiteral("%1").arg(rgb & 0xffffff, 6, 16, QLatin1Char('0'));
}
} // namespace

AnchorWidget::ColorChooser AnchorWidget::colorChooser;

// The anchor must exist: its values are copied before the form is built, so that they are those
// from before any preview.
AnchorWidget::AnchorWidget(ImageWidget* window, Anchor* anchor)
    : QWidget(nullptr),
      window(window),
      anchor(anchor),
      anchorId(anchor->id),
      restoreText(anchor->text),
      restoreHead(anchor->head),
      restoreForeground(anchor->foreground),
      restoreBackground(anchor->background),
      restoreBorder(anchor->showBorder),
      restoreArrow(anchor->showArrow)
{
    setAttribute(Qt::WA_DeleteOnClose);
    // The window announces the anchor's removal and its own end; the dialog then lets go.
    connect(window, &ImageWidget::anchorRemoved, this, &AnchorWidget::anchorRemoved);
    connect(window, &ImageWidget::removed, this, &AnchorWidget::windowRemoved);

    auto* grid = new QGridLayout(this);
    textField = new QTextEdit(this);
    textField->setObjectName(QStringLiteral("text"));
    // The text is read back with toPlainText, so pasted formatting would be lost anyway.
    textField->setAcceptRichText(false);
    textField->setLineWrapMode(QTextEdit::NoWrap);
    textField->setText(anchor->text);
    grid->addWidget(rowLabel(QStringLiteral("Text"), this), 0, 0);
    grid->addWidget(textField, 0, 1, 1, 2);

    borderBox = new QCheckBox(this);
    borderBox->setObjectName(QStringLiteral("border"));
    borderBox->setChecked(anchor->showBorder);
    grid->addWidget(rowLabel(QStringLiteral("Draw border"), this), 1, 0);
    grid->addWidget(borderBox, 1, 1, 1, 2);

    arrowBox = new QCheckBox(this);
    arrowBox->setObjectName(QStringLiteral("arrow"));
    arrowBox->setChecked(anchor->showArrow);
    grid->addWidget(rowLabel(QStringLiteral("Draw arrow"), this), 2, 0);
    grid->addWidget(arrowBox, 2, 1, 1, 2);

    headBox = new QComboBox(this);
    headBox->setObjectName(QStringLiteral("head"));
    // The position in the list is the anchor's head value: 0 arrow, 1 point, 2 plain. The names in
    // recordValues follow the same order.
    headBox->addItems({QStringLiteral("Arrow"), QStringLiteral("Point"), QStringLiteral("Plain")});
    headBox->setCurrentIndex(anchor->head);
    grid->addWidget(rowLabel(QStringLiteral("Arrow head"), this), 3, 0);
    grid->addWidget(headBox, 3, 1, 1, 2);

    // Colour and alpha are edited apart: the low 24 bits stay in these members, the alpha goes to
    // the spin boxes as per cent.
    foregroundColor = int(anchor->foreground & 0xffffffu);
    backgroundColor = int(anchor->background & 0xffffffu);
    // Hands the new button and spin box back through pointers to the members, which are not set
    // before the call.
    auto colorRow = [this, grid](int row, const QString& label, const QString& name, int color, int alpha,
                                 QPushButton** button, QSpinBox** opacity) {
        *button = new QPushButton(this);
        (*button)->setObjectName(name + QStringLiteral("Color"));
        (*button)->setFixedWidth(24);
        showColor(*button, color);
        *opacity = new QSpinBox(this);
        (*opacity)->setObjectName(name + QStringLiteral("Opacity"));
        (*opacity)->setRange(0, 100);
        (*opacity)->setValue(percentFromAlpha(alpha));
        grid->addWidget(rowLabel(label, this), row, 0);
        grid->addWidget(*button, row, 1);
        grid->addWidget(*opacity, row, 2);
    };
    colorRow(4, QStringLiteral("Foreground color/opacity"), QStringLiteral("foreground"), foregroundColor,
             qAlpha(anchor->foreground), &foregroundButton, &foregroundOpacity);
    colorRow(5, QStringLiteral("Background color/opacity"), QStringLiteral("background"), backgroundColor,
             qAlpha(anchor->background), &backgroundButton, &backgroundOpacity);
    connect(foregroundButton, &QPushButton::clicked, this, &AnchorWidget::color1Clicked);
    connect(backgroundButton, &QPushButton::clicked, this, &AnchorWidget::color2Clicked);

    auto* remove = new QPushButton(QStringLiteral("Remove anchor"), this);
    connect(remove, &QPushButton::clicked, this, &AnchorWidget::rmPressed);
    grid->addWidget(remove, 6, 1, 1, 2);
    grid->addWidget(new QLabel(this), 7, 0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* ok = new QPushButton(QIcon(g_ok_16_icon), QStringLiteral("OK"), this);
    auto* preview = new QPushButton(QIcon(g_preview_16_icon), QStringLiteral("Preview"), this);
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    connect(ok, &QPushButton::released, this, &AnchorWidget::okPressed);
    connect(preview, &QPushButton::released, this, &AnchorWidget::previewPressed);
    // Plain close() is enough to undo previews, because closeEvent writes the restore values.
    connect(closeButton, &QPushButton::released, this, &QWidget::close);
    buttons->addWidget(ok);
    buttons->addWidget(preview);
    buttons->addWidget(closeButton);
    grid->addLayout(buttons, 8, 0, 1, 4);
    grid->setColumnStretch(2, 1);

    setWindowTitle(QStringLiteral("Anchor (ID: %1) settings").arg(anchorId));
    show();
}

AnchorWidget::~AnchorWidget() = default;

// Per cent is coarser than alpha: 200 / 2.55 = 78.4 gives 78, and 78 * 2.55 = 198.9 gives back
// 199. A percentage turned into alpha and back is unchanged.
int AnchorWidget::percentFromAlpha(int alpha)
{
    return int(std::lround(double(alpha) / 2.55));
}

int AnchorWidget::alphaFromPercent(int percent)
{
    return int(std::lround(double(percent) * 2.55));
}

void AnchorWidget::showColor(QPushButton* button, int rgb)
{
    button->setStyleSheet(QStringLiteral("background-color: #%1;").arg(hexColor(rgb)));
}

QColor AnchorWidget::chooseColor(const QColor& start)
{
    return colorChooser ? colorChooser(start) : QColorDialog::getColor(start, nullptr, QString());
}

// The flag covers a removed anchor in a living window; the guarded pointer turns null when the
// window is destroyed.
bool AnchorWidget::anchorAlive() const
{
    return !removedFlag && window;
}

// Joins the two parts with alpha in the top byte: opacity 100 and colour 0x3366cc give 0xff3366cc.
QRgb AnchorWidget::foregroundValue() const
{
    return (QRgb(alphaFromPercent(foregroundOpacity->value()) & 0xff) << 24) | (QRgb(foregroundColor) & 0xffffffu);
}

QRgb AnchorWidget::backgroundValue() const
{
    return (QRgb(alphaFromPercent(backgroundOpacity->value()) & 0xff) << 24) | (QRgb(backgroundColor) & 0xffffffu);
}

// The only place that writes to the anchor. All six values are set before the window is called, so
// it does not see a mixture of old and new.
void AnchorWidget::draw(const QString& text, int head, QRgb foreground, QRgb background, bool border, bool arrow)
{
    if (!anchorAlive())
        return;
    anchor->text = text;
    anchor->head = head;
    anchor->foreground = foreground;
    anchor->background = background;
    anchor->showBorder = border;
    anchor->showArrow = arrow;
    window->resizeImageSlot();
}

// Leaves the restore values as they are, so that closing without OK still takes the preview back.
void AnchorWidget::previewPressed()
{
    draw(textField->toPlainText(), headBox->currentIndex(), foregroundValue(), backgroundValue(),
         borderBox->isChecked(), arrowBox->isChecked());
}

// Does not draw by itself: the form becomes the new restore values, which closeEvent then writes.
// With the anchor gone it only closes, and nothing is recorded.
void AnchorWidget::okPressed()
{
    if (anchorAlive()) {
        restoreText = textField->toPlainText();
        restoreHead = headBox->currentIndex();
        restoreForeground = foregroundValue();
        restoreBackground = backgroundValue();
        restoreBorder = borderBox->isChecked();
        restoreArrow = arrowBox->isChecked();
        if (ScriptEditorWidget::logEnabled())
            recordValues();
    }
    close();
}

// Relies on okPressed having copied the form first: text, head, border and arrow come from the
// restore values, colours and opacities from the form.
void AnchorWidget::recordValues() const
{
    const QString id = QString::number(anchorId);
    // Both arguments go in with one call, so a "%1" typed in the text is not taken for a
    // placeholder.
    const QString textLine = QStringLiteral("anchor text %1 \"%2\"").arg(id, restoreText);
    // The language has no escape: a text that would not read back is kept as a comment, and a
    // line break never reads back as one line.
    const bool breaks = restoreText.contains(QLatin1Char('\n')) || restoreText.contains(QLatin1Char('\r'));
    const QStringList words{QStringLiteral("anchor"), QStringLiteral("text"), id, restoreText};
    const QString recordedText = recordedLine(textLine, breaks ? QStringList() : words);
    static const char* const heads[] = {"arrow", "point", "plain"};
    // A combo box without a selection has index -1; it is recorded as arrow, and the array is read
    // only within its three names.
    const int head = restoreHead >= 0 && restoreHead <= 2 ? restoreHead : 0;
    auto flag = [](bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); };
    ScriptEditorWidget::logScript(recordedText);
    ScriptEditorWidget::logScript(QStringLiteral("anchor head %1 %2").arg(id, QLatin1String(heads[head])));
    ScriptEditorWidget::logScript(QStringLiteral("anchor foreground %1 0x%2 %3")
                                      .arg(id, hexColor(foregroundColor))
                                      .arg(foregroundOpacity->value()));
    ScriptEditorWidget::logScript(QStringLiteral("anchor background %1 0x%2 %3")
                                      .arg(id, hexColor(backgroundColor))
                                      .arg(backgroundOpacity->value()));
    ScriptEditorWidget::logScript(QStringLiteral("anchor arrow %1 %2").arg(id, flag(restoreArrow)));
    ScriptEditorWidget::logScript(QStringLiteral("anchor border %1 %2").arg(id, flag(restoreBorder)));
}

// The removal is recorded only if this dialog carried it out. With the flag set, anchorRemoved
// returns at once and closeEvent writes nothing to the anchor.
void AnchorWidget::rmPressed()
{
    if (anchorAlive()) {
        // Set first: the window's announcement reaches this dialog too.
        removedFlag = true;
        window->removeAnchor(anchor);
        anchor = nullptr;
        if (ScriptEditorWidget::logEnabled())
            ScriptEditorWidget::logScript(QStringLiteral("anchor remove %1").arg(anchorId));
    }
    removedFlag = true;
    close();
}

// Changes only the form; the anchor gets the colour with Preview or OK. The dialog starts from an
// opaque colour, and the alpha of the answer is dropped because the spin box holds the opacity. A
// cancelled choice keeps the old colour.
void AnchorWidget::color1Clicked()
{
    const QColor color = chooseColor(QColor(QRgb(foregroundColor) | 0xff000000u));
    if (!color.isValid())
        return;
    foregroundColor = int(color.rgb() & 0xffffffu);
    showColor(foregroundButton, foregroundColor);
}

// Works as color1Clicked does, for the background.
void AnchorWidget::color2Clicked()
{
    const QColor color = chooseColor(QColor(QRgb(backgroundColor) | 0xff000000u));
    if (!color.isValid())
        return;
    backgroundColor = int(color.rgb() & 0xffffffu);
    showColor(backgroundButton, backgroundColor);
}

// The window announces each removal by id to all its dialogs, so other anchors' ids are passed
// over. Several dialogs on the same anchor all close.
void AnchorWidget::anchorRemoved(int removedId)
{
    if (removedId != anchorId || removedFlag)
        return;
    removedFlag = true;
    anchor = nullptr;
    close();
}

// Needs no id, since the anchor goes with its window. The flag comes before close(), or closeEvent
// would try to restore the anchor.
void AnchorWidget::windowRemoved()
{
    removedFlag = true;
    anchor = nullptr;
    close();
}

// OK, Close and the title bar's button all end here; only the restore values differ. After a
// removal there is nothing to write back.
void AnchorWidget::closeEvent(QCloseEvent* event)
{
    if (!removedFlag)
        draw(restoreText, restoreHead, restoreForeground, restoreBackground, restoreBorder, restoreArrow);
    event->accept();
}
