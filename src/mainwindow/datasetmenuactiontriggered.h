#ifndef DATASETMENUACTIONTRIGGERED_H
#define DATASETMENUACTIONTRIGGERED_H

#include <QList>
#include <QObject>
#include <QString>

class ImageWidget;
class QAction;

// Turns the action id of a menu entry into its effect on the windows of the current group.
// One object per entry; chords reach it through the entry.
class DatasetMenuActionTriggered : public QObject
{
    Q_OBJECT

public:
    explicit DatasetMenuActionTriggered(int id, QObject* parent = nullptr);

    int getId() const { return id; }

    // Gives action a dispatcher for id; the dispatcher lives as long as the action.
    static DatasetMenuActionTriggered* attach(QAction* action, int id);
    // The window argument of a logged command: the one window's id, else "*".
    static QString windowArgument(const QList<ImageWidget*>& windows);
    // Hides the colour bars of windows and shows their common range in a new bar-only copy.
    static void makeIndependentColorScale(const QList<ImageWidget*>& windows);

public slots:
    void triggered();

private:
    void independentColorScale();
    void fitMainWindow();

    const int id;
};

#endif // DATASETMENUACTIONTRIGGERED_H
