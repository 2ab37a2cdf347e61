#include "progresswindow.h"

#include "progressrelay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include <algorithm>

namespace {
qint64 steadyClock()
{
    // A steady clock, unlike the time of day, does not jump back at midnight and so
    // never holds the updates back for a whole day.
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

ProgressWidget::Clock currentClock = steadyClock;

// A run that closes one window and opens the next at once (an export of one file per step) keeps
// the schedule of its updates across them, so that its events, a quit among them, are let in
// although no single window lasts a second.
constexpr qint64 followOnGap = 250;
qint64 lastEnd = -1;
qint64 lastNextUpdate = 0;
} // namespace

void ProgressWidget::setClock(Clock clock)
{
    currentClock = clock ? clock : steadyClock;
}

ProgressWidget::ProgressWidget(const QString& title, const QString& text, qint64 total)
    : QWidget(nullptr), bar(new QProgressBar(this)), total(total), opened(currentClock()),
      nextUpdate(opened + 1000), showPending(ProgressRelay::showWindows())
{
    if (lastEnd >= 0 && opened >= lastEnd && opened - lastEnd <= followOnGap)
        nextUpdate = std::min(nextUpdate, std::max(lastNextUpdate, opened));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(text, this);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    bar->setRange(0, 100);
    bar->setValue(0);
    layout->addWidget(bar);
    setWindowTitle(title);
    setWindowFlags((windowFlags() | Qt::CustomizeWindowHint)
                   & ~(Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint));
}

ProgressWidget::~ProgressWidget()
{
    noteEnd();
    close();
}

void ProgressWidget::noteEnd()
{
    if (ended)
        return;
    ended = true;
    lastEnd = currentClock();
    lastNextUpdate = nextUpdate;
}

bool ProgressWidget::isDue() const
{
    return currentClock() > nextUpdate;
}

void ProgressWidget::setProgress(qint64 done)
{
    const qint64 now = currentClock();
    if (now <= nextUpdate)
        return;
    nextUpdate = now + 250;
    // Nothing to do counts as done; in double, done * 100 cannot overflow.
    int percent = 100;
    if (total > 0 && done < total)
        percent = done <= 0 ? 0 : int(double(done) * 100.0 / double(total));
    bar->setValue(percent);
    // The window itself waits its own first second: a run of short ones shows none.
    if (showPending && now > opened + 1000) {
        show();
        showPending = false;
    }
    QCoreApplication::processEvents();
}

void ProgressWidget::done()
{
    noteEnd();
    close();
    deleteLater();
}
