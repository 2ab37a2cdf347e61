/*
 * Moves the windows of the current group through their time steps, by single commands or as a
 * timed run. An action's slot calls showTimeStep(type), which asks commandStep where each window
 * would go and settles on one time or, in ID mode, one step number for the group; showStep then
 * writes the step to the handler and redraws. playSlot repeats the next command with delay() in
 * between. As delay() runs the event loop, slots can be entered again during a run, and the shared
 * flag playing is how they end it.
 */
#include "animation.h"

#include "dataset.h"
#include "filemanager.h"
#include "globals.h"
#include "hotkeyaction.h"
#include "icons.h"
#include "imagehandler.h"
#include "imagewidget.h"
#include "mainwindow.h"
#include "scriptrecorder.h"

#include <QCoreApplication>
#include <QElapsedTimer>

int Animation::animationTime = 500;

Animation::Animation()
{
    // An empty icon name selects the constructor without an icon. The actions are made as children
    // of this object, which therefore deletes them.
    auto make = [this](const QString& icon, const QString& label, const QString& chord, const QString& tip) {
        auto* action = icon.isEmpty() ? new HotkeyAction(label, chord, this)
                                      : new HotkeyAction(QIcon(icon), label, chord, this);
        if (!tip.isEmpty())
            action->setToolTip(tip);
        return action;
    };
    firstStepAct = make(g_firststep_16_icon, QStringLiteral("First step"), QStringLiteral("a+f"), tr("Goto first step"));
    firstStepKeyAct = make(QString(), QStringLiteral("First step"), QStringLiteral("Pos1"), QString());
    backwardAct = make(g_backward_16_icon, QStringLiteral("Previous step"), QStringLiteral("a+p"),
                       tr("Goto previous step"));
    backwardKeyAct = make(QString(), QStringLiteral("Previous step"), QStringLiteral("PgUp"), QString());
    playAct = make(g_play_16_icon, QStringLiteral("Start/stop animation"), QStringLiteral("a+s"),
                   tr("Start/stop animation"));
    forwardAct = make(g_forward_16_icon, QStringLiteral("Next step"), QStringLiteral("a+n"), tr("Next step"));
    forwardKeyAct = make(QString(), QStringLiteral("Next step"), QStringLiteral("PgDw"), QString());
    lastStepAct = make(g_laststep_16_icon, QStringLiteral("Last step"), QStringLiteral("a+l"), tr("Goto last step"));
    lastStepKeyAct = make(QString(), QStringLiteral("Last step"), QStringLiteral("End"), QString());

    // Both twins of a command lead to the same slot, so the one-key chord and the tool bar chord
    // behave alike; play has no twin.
    for (HotkeyAction* action : {firstStepAct, firstStepKeyAct})
        connect(action, &QAction::triggered, this, &Animation::firstStepSlot);
    for (HotkeyAction* action : {backwardAct, backwardKeyAct})
        connect(action, &QAction::triggered, this, &Animation::backwardSlot);
    connect(playAct, &QAction::triggered, this, &Animation::playSlot);
    for (HotkeyAction* action : {forwardAct, forwardKeyAct})
        connect(action, &QAction::triggered, this, &Animation::forwardSlot);
    for (HotkeyAction* action : {lastStepAct, lastStepKeyAct})
        connect(action, &QAction::triggered, this, &Animation::lastStepSlot);
}

void Animation::firstStepSlot()
{
    showTimeStep(0);
}

void Animation::backwardSlot()
{
    showTimeStep(1);
}

void Animation::forwardSlot()
{
    showTimeStep(2);
}

void Animation::lastStepSlot()
{
    showTimeStep(3);
}

void Animation::setKeyActionsEnabled(bool on)
{
    for (HotkeyAction* action : {firstStepKeyAct, backwardKeyAct, forwardKeyAct, lastStepKeyAct})
        action->setEnabled(on);
}

void Animation::showTimeStep(int type)
{
    // Refreshed first, because next and last below limit currentId by idListSize.
    updateIdListSize();
    const QList<ImageWidget*> members = groupMembers();
    bool found = false;
    float target = 0;
    for (ImageWidget* window : members) {
        Dataset* dataset = lookForChangedFiles(window);
        if (!dataset)
            continue;
        ImageHandler* handler = window->getImageHandler();
        const QList<float> times = dataset->getElementTimes();
        // A window that stays where it is gives -1 and so has no say in the common time.
        const int index = commandStep(handler, dataset->getElementCount(), times.size(), type);
        if (index < 0)
            continue;
        const float time = times.at(index);
        // The smallest move wins: going back takes the latest of the proposed times, going forward
        // the earliest. If next would bring two windows to 2.0 and 5.0, the target is 2.0 and the
        // slower series is not skipped over.
        if (!found)
            target = time;
        else if (type <= 1)
            target = qMax(target, time);
        else
            target = qMin(target, time);
        found = true;
    }

    // The ID counter moves before the early return below, so it changes even when no window has a
    // step to go to.
    switch (type) {
    case 0:
        currentId = 1;
        break;
    case 1:
        if (currentId > 1)
            --currentId;
        break;
    case 2:
        if (currentId < idListSize)
            ++currentId;
        break;
    case 3:
        currentId = idListSize;
        break;
    default:
        break;
    }

    MainWindow* main = MainWindow::existingInstance();
    if (!found || !main)
        return;
    if (idMode) {
        main->updateID(currentId);
        showIdStep(currentId);
    } else {
        main->updateTime(target);
        showTimeStep(target, type);
    }
    main->updateAnimationToolbar();

    if (ScriptRecorder::enabled()) {
        static const char* const names[] = {"first", "previous", "next", "last"};
        // windowArgument brings its own leading blank, hence no blank between %1 and %2: window 7
        // gives "timestep next 7", a group "timestep next *".
        ScriptRecorder::record(QStringLiteral("timestep %1%2")
                                   .arg(QLatin1String(names[type]), windowArgument(members)));
    }
}

void Animation::showTimeStep(float time, int type)
{
    for (ImageWidget* window : groupMembers()) {
        Dataset* dataset = lookForChangedFiles(window);
        if (!dataset)
            continue;
        const QList<float> times = dataset->getElementTimes();
        // Its own step at exactly that time: nearest by time, one of two steps of equal time would
        // never be reached in this direction.
        int step = commandStep(window->getImageHandler(), dataset->getElementCount(), times.size(), type);
        // The exact comparison works because the target was copied from such a list, not computed.
        // With times 0, 1, 1, 2, a window at step 1 going next to target 1 takes step 2 directly;
        // a window whose own step has another time is searched by time.
        if (step < 0 || times.at(step) != time)
            step = type == 2 ? Globals::nearestStepNext(times, time) : Globals::nearestStep(times, time);
        if (step >= 0)
            showStep(window, step);
    }
    if (MainWindow* main = MainWindow::existingInstance())
        main->updateAnimationToolbar();
}

void Animation::showIdStep(int id)
{
    for (ImageWidget* window : groupMembers()) {
        Dataset* dataset = lookForChangedFiles(window);
        if (!dataset)
            continue;
        const int count = dataset->getElementTimes().size();
        // Ids count from 1, steps from 0: with 5 steps, id 3 shows step 2 and id 7 shows the last,
        // step 4.
        showStep(window, id < count ? id - 1 : count - 1);
    }
    if (MainWindow* main = MainWindow::existingInstance())
        main->updateAnimationToolbar();
}

void Animation::updateIdListSize()
{
    idListSize = 0;
    for (ImageWidget* window : groupMembers()) {
        if (Dataset* dataset = datasetOf(window))
            idListSize = qMax(idListSize, dataset->getElementIds().size());
    }
}

// The whole run happens inside this call. A second trigger arrives through delay(), enters here
// again, flips playing to false and returns; the outer loop then ends at its next test.
void Animation::playSlot()
{
    // A trigger still queued when the program quits starts no run.
    if (!playing && FileManager::isQuitting())
        return;
    playing = !playing;
    playAct->setIcon(QIcon(playing ? g_stop_16_icon : g_play_16_icon));
    if (!playing)
        return;

    // The longest series sets the number of passes, whatever step the run starts from.
    int frames = 0;
    for (ImageWidget* window : groupMembers()) {
        if (Dataset* dataset = datasetOf(window))
            frames = qMax(frames, dataset->getElementCount());
    }
    updateIdListSize();
    if (idMode)
        frames = idListSize;
    // Events run between the frames, so a second trigger may clear the flag at any time.
    for (int frame = 0; frame < frames && playing; ++frame) {
        showTimeStep(2);
        delay();
    }
}

void Animation::delay()
{
    // A steady clock: the clock of day jumps when it is set or corrected, and wraps at midnight.
    QElapsedTimer clock;
    clock.start();
    // The limit of 10 ms a pass brings the loop back to the clock and the quit flag even under a
    // steady stream of events.
    while (clock.elapsed() < animationTime && !FileManager::isQuitting())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// A run under way ends only after its current pause, since delay() does not look at playing.
void Animation::stop()
{
    playing = false;
    playAct->setIcon(QIcon(g_play_16_icon));
}

void Animation::slotTimeIds()
{
    // A run keeps the frame count it took at its start, but its later frames already follow the
    // new mode.
    idMode = !idMode;
}

void Animation::timeSelectedSlot(const QString& text)
{
    const QList<ImageWidget*> members = groupMembers();
    int step = -1;
    for (ImageWidget* window : members) {
        if (idMode) {
            currentId = text.toInt();
            showIdStep(currentId);
            continue;
        }
        Dataset* dataset = datasetOf(window);
        if (!dataset)
            continue;
        // The text is a time here, a 1-based step number in ID mode. The step found is shown
        // through showIdStep, which moves the whole group, so the last member with a match
        // decides.
        step = Globals::nearestStep(dataset->getElementTimes(), text.toFloat());
        if (step >= 0) {
            currentId = step + 1;
            showIdStep(step + 1);
        }
    }
    // The recorded step counts from 1: step 2 in window 7 becomes "timestep set 7 3". The blank of
    // windowArgument is trimmed because the format has its own.
    if (!idMode && step != -1 && ScriptRecorder::enabled())
        ScriptRecorder::record(
            QStringLiteral("timestep set %1 %2").arg(windowArgument(members).trimmed()).arg(step + 1));
}

Dataset* Animation::lookForChangedFiles(ImageWidget* window)
{
    // A dataset that is not null also proves that the window has a handler, which is why this
    // method and its callers use getImageHandler() unchecked afterwards.
    Dataset* dataset = datasetOf(window);
    if (!dataset || !dataset->checkFileChanged())
        return dataset;
    // A new grid is taken before anything else reads the window; until then no step of it is read.
    // Steps added on the old grid, as a running simulation adds them, need no picture of their own.
    const int* dims = window->getImageHandler()->getDimensions();
    if (dataset->getGeometry() != QVector<int>{dims[0], dims[1], dims[2]})
        window->resizeImageSlot();
    return dataset;
}

int Animation::commandStep(ImageHandler* handler, int count, int timeCount, int type)
{
    int index = -1;
    switch (type) {
    case 0:
        if (handler->getTimestep() > 0)
            index = 0;
        break;
    case 1: {
        const int step = handler->getTimestep();
        // The upper limit matters when a new scan has shortened the series: from step 9 with 5
        // steps left, previous goes to 4, not 8.
        if (step > 0)
            index = qMin(step - 1, count - 1);
        break;
    }
    case 2: {
        // Next counts from the handler's separate next step, the other types from getTimestep(). A
        // step already past the end differs from count - 1 too and is brought back to the last
        // one.
        const int step = handler->getTimeStepNext();
        if (step != count - 1)
            index = step + 1 < count ? step + 1 : count - 1;
        break;
    }
    case 3:
        if (handler->getTimestep() < count - 1)
            index = count - 1;
        break;
    default:
        break;
    }
    // The result must index the list of times, which may be shorter: index 9 with 8 times becomes
    // 7. Without times it becomes -1, and the window stays.
    return qMin(index, timeCount - 1);
}

QList<ImageWidget*> Animation::groupMembers()
{
    // Without a main window the list is empty, so the loops over it do nothing.
    MainWindow* main = MainWindow::existingInstance();
    return main ? main->getGroupMembers(false, false, false) : QList<ImageWidget*>();
}

Dataset* Animation::datasetOf(ImageWidget* window)
{
    ImageHandler* handler = window->getImageHandler();
    return handler ? handler->getDataset() : nullptr;
}

void Animation::showStep(ImageWidget* window, int step)
{
    ImageHandler* handler = window->getImageHandler();
    // Both steps are set together, before the redraw, so that the following next command counts
    // from the step shown.
    handler->setTimestep(step);
    handler->setTimestepNext(step);
    window->resizeImageSlot();
}

QString Animation::windowArgument(const QList<ImageWidget*>& members)
{
    if (members.size() == 1)
        return QStringLiteral(" %1").arg(members.first()->getID());
    return QStringLiteral(" *");
}
