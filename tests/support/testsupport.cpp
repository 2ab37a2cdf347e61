/*
 * Keeps a test program apart from the user's settings and records what the program would otherwise
 * show. The message sink installs itself when constructed and puts the earlier sink back when
 * destroyed, so nested sinks have to go in the reverse order of their making. The progress sink
 * listens to the relay over direct connections: its lambdas run in the emitting thread, and the
 * mutex guards the list they share with the readers.
 */
#include "testsupport.h"

#include "cache.h"
#include "icons.h"
#include "progressrelay.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

void initTestEnvironment()
{
    QCoreApplication::setOrganizationName(QStringLiteral("kvkestran-tests"));
    // One store per test program: programs run in parallel and must not share settings.
    QCoreApplication::setApplicationName(
        QStringLiteral("kvkestran-tests-")
        + QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    QStandardPaths::setTestModeEnabled(true);
    initIconResources();
    // Static, so that the folder lasts until the program exits and a second call gives the cache
    // the same path again.
    static QTemporaryDir temp;
    Cache::setTempDir(temp.path());
    // Windows built by tests run scripts and quote recorded lines as the program does.
}

TestMessageSink::TestMessageSink()
    : previous(KVMessagebox::setSink(this))
{
}

TestMessageSink::~TestMessageSink()
{
    // Boxes still queued must reach this sink before the previous one takes over.
    deliverPosted();
    KVMessagebox::setSink(previous);
}

int TestMessageSink::show(Kind kind, const QString& title, const QString& text, int buttons, const QPoint& position)
{
    const bool onGui = QCoreApplication::instance()
        && QThread::currentThread() == QCoreApplication::instance()->thread();
    messages.append(Message{kind, title, text, QMessageBox::StandardButtons(QFlag(buttons)), position, onGui});
    // Only these two kinds use up an answer; any other box between two questions gets Ok and
    // leaves the queue as it was.
    if (kind == Question || kind == Overwrite)
        return answers.isEmpty() ? QMessageBox::NoButton : answers.takeFirst();
    return QMessageBox::Ok;
}

void TestMessageSink::deliverPosted()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

QStringList TestMessageSink::take()
{
    deliverPosted();
    QStringList out;
    for (const Message& m : qAsConst(messages))
        out << m.title + " | " + m.text;
    messages.clear();
    return out;
}

TestProgressSink::TestProgressSink()
{
    ProgressRelay* relay = ProgressRelay::instance();
    connect(relay, &ProgressRelay::addProgressBarSignal, this,
            [this](const QString& label, long minVal, long maxVal) {
                QMutexLocker locker(&mutex);
                recorded << QStringLiteral("add %1 %2 %3").arg(label).arg(minVal).arg(maxVal);
            }, Qt::DirectConnection);
    connect(relay, &ProgressRelay::updateProgressBarSignal, this,
            [this](long value) {
                QMutexLocker locker(&mutex);
                recorded << QStringLiteral("update %1").arg(value);
            }, Qt::DirectConnection);
    connect(relay, &ProgressRelay::removeProgressBarSignal, this,
            [this] {
                QMutexLocker locker(&mutex);
                recorded << QStringLiteral("remove");
            }, Qt::DirectConnection);
}

QStringList TestProgressSink::events() const
{
    QMutexLocker locker(&mutex);
    return recorded;
}

// Matches by prefix alone: "update" counts every update, and "update 1" also counts "update 10".
int TestProgressSink::count(const QString& prefix) const
{
    QMutexLocker locker(&mutex);
    int n = 0;
    for (const QString& e : recorded)
        n += e.startsWith(prefix) ? 1 : 0;
    return n;
}

void TestProgressSink::clear()
{
    QMutexLocker locker(&mutex);
    recorded.clear();
}
