#ifndef RECENTFILEHANDLER_H
#define RECENTFILEHANDLER_H

#include <QObject>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <array>

class QAction;
class QMenu;

// The "Load &recent" entries; the list itself lives only in the settings store,
// so that every change survives a crash and a restart.
class RecentFileHandler : public QObject
{
    Q_OBJECT

public:
    static constexpr int maxEntries = 8;
    static const QString settingsKey;

    RecentFileHandler();

    // Call once, with the submenu that is to show the entries.
    void createMenu(QMenu* menu);
    void setCurrentFile(const QString& path);
    void updateRecentFileActions();

    // Emits readFile when the file is there, otherwise tells the user; the entry stays either way.
    void openRecentFile(const QString& path);

    static QString strippedName(const QString& path);
    static QStringList recentFiles();

signals:
    void readFile(QString path);

public slots:
    void openRecentFileSlot();
    void tooltipHoverSlot();
    void tooltipTimerSlot();

private:
    std::array<QAction*, maxEntries> entryActions{};
    QString tooltipText;
    QTimer tooltipTimer;
    QPoint hoverPosition;
};

#endif // RECENTFILEHANDLER_H
