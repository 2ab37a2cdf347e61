/*
 * Keeps a most-recent-first list of file paths in QSettings and mirrors it in a fixed set of menu
 * actions. setCurrentFile rewrites the stored list and refreshes the actions, whose data carries
 * the full path. Triggering one leads through openRecentFileSlot to openRecentFile, which emits
 * readFile or shows an error. Hovering starts a short timer that shows the full path as a tooltip.
 */
#include "recentfilehandler.h"

#include "messagebox.h"

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QToolTip>

const QString RecentFileHandler::settingsKey = QStringLiteral("recentFileList");

RecentFileHandler::RecentFileHandler()
{
    tooltipTimer.setSingleShot(true);
    connect(&tooltipTimer, &QTimer::timeout, this, &RecentFileHandler::tooltipTimerSlot);
}

void RecentFileHandler::createMenu(QMenu* menu)
{
    // The loop variable is a reference so that the new action is stored in the array. The actions
    // stay hidden until a path is assigned.
    for (QAction*& action : entryActions) {
        action = new QAction(this);
        action->setVisible(false);
        connect(action, &QAction::triggered, this, &RecentFileHandler::openRecentFileSlot);
        connect(action, &QAction::hovered, this, &RecentFileHandler::tooltipHoverSlot);
        menu->addAction(action);
    }
    updateRecentFileActions();
}

void RecentFileHandler::setCurrentFile(const QString& path)
{
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files = recentFiles();
    // Removing before prepending moves a known file to the front instead of listing it twice: with
    // A, B, C stored, opening C gives C, A, B. A ninth distinct file pushes out the oldest.
    files.removeAll(absolute);
    files.prepend(absolute);
    while (files.size() > maxEntries)
        files.removeLast();
    // Written at once rather than at quit, so the list is not lost with the process.
    QSettings().setValue(settingsKey, files);
    updateRecentFileActions();
}

void RecentFileHandler::updateRecentFileActions()
{
    if (!entryActions[0])
        return; // no menu yet; the store already holds the list
    const QStringList files = recentFiles();
    const int count = qMin(files.size(), maxEntries);
    for (int i = 0; i < maxEntries; ++i) {
        QAction* action = entryActions[i];
        if (i < count) {
            // The leading digit doubles as the entry's keyboard accelerator.
            action->setText(QStringLiteral("&%1 %2").arg(i + 1).arg(strippedName(files[i])));
            action->setData(files[i]);
            action->setVisible(true);
        } else {
            // A hidden action keeps its old text and data until a path fills the slot again.
            action->setVisible(false);
        }
    }
}

void RecentFileHandler::openRecentFile(const QString& path)
{
    if (QFileInfo::exists(path)) {
        emit readFile(path);
        return;
    }
    KVMessagebox::critical(QStringLiteral("File error"),
                           QStringLiteral("Recent file ") + path + QStringLiteral(" does not exists."),
                           QMessageBox::Ok, QPoint(0, 0));
}

QString RecentFileHandler::strippedName(const QString& path)
{
    return QFileInfo(path).fileName();
}

QStringList RecentFileHandler::recentFiles()
{
    // An unset key gives an empty list, which hides all entries.
    return QSettings().value(settingsKey).toStringList();
}

void RecentFileHandler::openRecentFileSlot()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    openRecentFile(action->data().toString());
}

void RecentFileHandler::tooltipHoverSlot()
{
    auto* action = qobject_cast<QAction*>(sender());
    if (!action)
        return;
    tooltipText = action->data().toString();
    hoverPosition = QCursor::pos();
    // Starting a running timer restarts it, so moving to another entry within 250 ms drops the
    // pending tooltip.
    tooltipTimer.start(250);
}

void RecentFileHandler::tooltipTimerSlot()
{
    // A pointer that moved meanwhile means the user was only passing over the entry.
    if (QCursor::pos() == hoverPosition)
        QToolTip::showText(hoverPosition, tooltipText);
}
