#ifndef PROGRESSRELAY_H
#define PROGRESSRELAY_H

#include <QObject>
#include <QString>

// The readers' way to report long work from any thread. The main window joins these
// signals to its progress bar; connections of the automatic type queue calls from
// other threads to the GUI thread. Values are sizes divided by 1024, to fit the bar.
class ProgressRelay : public QObject
{
    Q_OBJECT
public:
    static ProgressRelay* instance();

    // False in a run without windows, where progress is not shown either; set once at start.
    static bool showWindows();
    static void setShowWindows(bool on);

Q_SIGNALS:
    void addProgressBarSignal(QString label, long minVal, long maxVal);
    void updateProgressBarSignal(long value);
    void removeProgressBarSignal();

private:
    ProgressRelay() = default;
};

#endif // PROGRESSRELAY_H
