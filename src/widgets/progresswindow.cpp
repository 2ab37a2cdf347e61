#include "progresswindow.h"

#include "progressrelay.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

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
} // namespace

void ProgressWidget::setClock(Clock clock)
{
    currentClock = clock ? clock : steadyClock;
}

ProgressWidget::ProgressWidget(const QString& title, const QString& text, qint64 total)
    : QWidget(nullptr), bar(new QProgressBar(this)), total(total), nextUpdate(currentClock() + 1000),
      showPending(ProgressRelay::showWindows())
{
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
    close();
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
    if (showPending) {
        show();
        showPending = false;
    }
    QCoreApplication::processEvents();
}

void ProgressWidget::done()
{
    close();
    deleteLater();
}
