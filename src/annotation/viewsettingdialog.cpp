/*
 * Runs the preview, apply and restore cycle shared by the view-setting dialogs. The buttons and
 * closeEvent() lead to draw(), which picks the targets anew, has the subclass read its fields and
 * then goes window by window, with applyFlag choosing between apply() and restore(). OK works
 * through closing: its flag is still set when closeEvent() draws. Preview lowers the flag again,
 * so a later plain close restores.
 */
#include "viewsettingdialog.h"

#include "icons.h"
#include "mainwindow.h"
#include "scriptrecorder.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

ViewSettingDialog::ViewSettingDialog(bool fixTargets, bool withImageOnly)
    : QWidget(nullptr),
      withImageOnly(withImageOnly)
{
    setAttribute(Qt::WA_DeleteOnClose);
    if (MainWindow* main = MainWindow::existingInstance())
        members = main->getGroupMembers(withImageOnly, false, false);
    if (fixTargets) {
        for (ImageWidget* window : members)
            fixedTargets.append(window);
    }
    // A single member with ID 7 gives "7"; no member or several give "*".
    windowArg = members.size() == 1 ? QStringLiteral("%1").arg(members.first()->getID()) : QStringLiteral("*");
}

ViewSettingDialog::~ViewSettingDialog()
{
    if (forgetInstance)
        forgetInstance();
}

QList<ImageWidget*> ViewSettingDialog::targets() const
{
    return targetsOf(fixedTargets, withImageOnly);
}

QList<ImageWidget*> ViewSettingDialog::targetsOf(const QList<QPointer<ImageWidget>>& fixedTargets,
                                                 bool withImageOnly)
{
    MainWindow* main = MainWindow::existingInstance();
    if (!main)
        return {};
    if (!fixedTargets.isEmpty()) {
        // A closed window may wait for its deletion after it left the main window's list.
        const QList<ImageWidget*> open = main->getAllMembers();
        QList<ImageWidget*> alive;
        for (const QPointer<ImageWidget>& window : fixedTargets) {
            if (window && open.contains(window.data()))
                alive.append(window.data());
        }
        // Once every fixed target is gone the dialog follows the current group.
        if (!alive.isEmpty())
            return alive;
    }
    return main->getGroupMembers(withImageOnly, false, false);
}

void ViewSettingDialog::draw()
{
    const QList<ImageWidget*> windows = targets();
    readValues();
    for (ImageWidget* window : windows) {
        if (!window->getImageHandler())
            continue;
        // Must come before apply(), which changes the values to come back to. A second Preview
        // finds the window remembered and so does not take the previewed values for the original
        // ones.
        if (!isRemembered(window))
            remember(window);
        if (applyFlag)
            apply(window);
        else
            restore(window);
        refresh(window);
    }
}

void ViewSettingDialog::refresh(ImageWidget* window)
{
    window->resizeImageSlot();
}

void ViewSettingDialog::okPressed()
{
    // Where recordsAtClose() is true, closeEvent() records instead; doing it here too would write
    // the lines twice.
    if (!recordsAtClose())
        record();
    applyFlag = true;
    close();
}

void ViewSettingDialog::previewPressed()
{
    applyFlag = true;
    draw();
    applyFlag = false;
}

void ViewSettingDialog::record() const
{
    if (!ScriptRecorder::enabled())
        return;
    for (const QString& line : commandLines())
        ScriptRecorder::record(line);
}

void ViewSettingDialog::addButtonRow(QGridLayout* grid, int row, int columns)
{
    // The empty label takes the given row and the buttons the one below, so row 4 puts them in row
    // 5.
    grid->addWidget(new QLabel(QString(), this), row, 0);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* ok = new QPushButton(QIcon(g_ok_16_icon), QStringLiteral("OK"), this);
    auto* preview = new QPushButton(QIcon(g_preview_16_icon), QStringLiteral("Preview"), this);
    auto* closeButton = new QPushButton(QIcon(g_critical_16_icon), QStringLiteral("Close"), this);
    ok->setObjectName(QStringLiteral("ok"));
    preview->setObjectName(QStringLiteral("preview"));
    closeButton->setObjectName(QStringLiteral("close"));
    buttons->addWidget(ok);
    buttons->addWidget(preview);
    buttons->addWidget(closeButton);
    connect(ok, &QPushButton::released, this, &ViewSettingDialog::okPressed);
    connect(preview, &QPushButton::released, this, &ViewSettingDialog::previewPressed);
    connect(closeButton, &QPushButton::released, this, &QWidget::close);
    grid->addLayout(buttons, row + 1, 0, 1, columns);
}

void ViewSettingDialog::finish(const QString& title)
{
    setWindowTitle(title);
    show();
}

void ViewSettingDialog::closeEvent(QCloseEvent* event)
{
    // A further close event must not draw or record again.
    if (!closed) {
        closed = true;
        draw();
        if (recordsAtClose())
            record();
    }
    // Deletion on close comes later than this event, so the slot is emptied now and single() can
    // build a new dialog meanwhile. The destructor's second call does no harm to that one, as the
    // callback clears the slot only while it still holds this dialog.
    if (forgetInstance)
        forgetInstance();
    event->accept();
}
