#ifndef PROGRESSWINDOW_H
#define PROGRESSWINDOW_H

#include <QWidget>

class QProgressBar;

// Progress of a long operation that runs in the GUI thread. Hidden for the first
// second, so short operations show nothing; updated at most four times a second, each
// update letting the event loop run once. A window opened right after another closed
// goes on with its updates, so a run of short windows still lets events in. Not modal and without a close button.
// The event loop may start renders and step changes: a caller lets go of its window
// locks and elements before an update that is due.
class ProgressWidget : public QWidget
{
    Q_OBJECT

public:
    ProgressWidget(const QString& title, const QString& text, qint64 total);
    ~ProgressWidget() override;

    // The bar shows done of total, full when there is nothing to do (total <= 0).
    void setProgress(qint64 done);
    // True when setProgress would update now and so let the event loop run.
    bool isDue() const;
    // Closes the window and deletes it once control is back in the event loop.
    void done();

    // Milliseconds of a steady clock; a test puts its own clock here.
    using Clock = qint64 (*)();
    static void setClock(Clock clock);

private:
    void noteEnd();

    QProgressBar* bar;
    qint64 total;
    qint64 opened;
    qint64 nextUpdate;
    bool showPending;
    bool ended = false;
};

#endif // PROGRESSWINDOW_H
