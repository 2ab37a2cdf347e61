#ifndef TESTSUPPORT_H
#define TESTSUPPORT_H

#include "messagebox.h"
#include "scriptrecorder.h"

#include <QList>
#include <QMessageBox>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>

// How long a test waits for what must come (loaders drained, a window shown, a thread or a
// helper ended) before it calls the wait a hang. A sanitizer build on a machine busy with other
// work is that slow; a wait still ends as soon as its event comes.
constexpr int hangLimitMs = 120 * 1000;
// The same for a whole run of the program in a child process.
constexpr int programHangLimitMs = 300 * 1000;

// Gives the test its own application name, settings store and temporary folder,
// so that no test touches the user's settings or copies.
void initTestEnvironment();

// Records every box instead of showing it; questions answer as the test says.
class TestMessageSink : public MessageSink
{
public:
    struct Message
    {
        Kind kind;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QPoint position;
        bool onGuiThread;
    };

    TestMessageSink();
    ~TestMessageSink() override;

    int show(Kind kind, const QString& title, const QString& text, int buttons, const QPoint& position) override;

    // The answers for the next questions, in order; without one, a question gets NoButton.
    void answer(QMessageBox::StandardButton button) { answers.append(button); }
    // Delivers what was posted to the event loop.
    void deliverPosted();
    // The boxes said since the last call, delivered from every thread, as "title | text"; then forgotten.
    QStringList take();
    QList<Message> messages;

private:
    QList<QMessageBox::StandardButton> answers;
    MessageSink* previous;
};

// Records what the main window's three progress signals would receive, from any thread.
class TestProgressSink : public QObject
{
    Q_OBJECT
public:
    TestProgressSink();
    QStringList events() const;
    int count(const QString& prefix) const;
    void clear();

private:
    mutable QMutex mutex;
    QStringList recorded;
};

class TestRecordingConsole : public ScriptLogConsole
{
public:
    void appendLoggedLine(const QString& line) override { lines.append(line); }
    // The lines without the moves and sizes a frame records half a second after a layout moved it,
    // which a busy machine may deliver while a test waits for its own action.
    QStringList actionLines() const
    {
        QStringList own;
        for (const QString& line : lines)
            if (!line.startsWith(QLatin1String("window move ")) && !line.startsWith(QLatin1String("window size ")))
                own << line;
        return own;
    }
    QStringList lines;
};

#endif // TESTSUPPORT_H
