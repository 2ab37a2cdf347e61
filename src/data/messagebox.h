#ifndef MESSAGEBOX_H
#define MESSAGEBOX_H

#include <QPoint>
#include <QString>

class QObject;

// The buttons of a box. The values are those of the widget toolkit's standard buttons, so
// that callers above the data layer pass its constants (and or-ed sets of them) as they are
// and compare answers with them; a set of buttons is the bitwise or of its members.
struct MessageButton
{
    enum : int {
        NoButton = 0x00000000,
        Ok = 0x00000400,
        Save = 0x00000800,
        SaveAll = 0x00001000,
        Open = 0x00002000,
        Yes = 0x00004000,
        YesToAll = 0x00008000,
        No = 0x00010000,
        NoToAll = 0x00020000,
        Abort = 0x00040000,
        Retry = 0x00080000,
        Ignore = 0x00100000,
        Close = 0x00200000,
        Cancel = 0x00400000,
        Discard = 0x00800000,
        Help = 0x01000000,
        Apply = 0x02000000,
        Reset = 0x04000000,
        RestoreDefaults = 0x08000000
    };
};

// Where message boxes end up: modal dialogs in the program, a recorder in tests.
class MessageSink
{
public:
    enum Kind { Warning, Critical, Question, Information, Overwrite, About };

    virtual ~MessageSink() = default;
    // Called on the GUI thread only, with no data lock held. Buttons and the answer are
    // MessageButton values.
    virtual int show(Kind kind, const QString& title, const QString& text, int buttons, const QPoint& position) = 0;
    // A box that does not wait for the user, in front of owner and closed with it; returns it, or null
    // when nothing stays open. Sinks without such boxes show it as any other.
    virtual QObject* open(Kind kind, const QString& title, const QString& text, int buttons, QObject* owner)
    {
        Q_UNUSED(owner)
        show(kind, title, text, buttons, QPoint(0, 0));
        return nullptr;
    }
};

class KVMessagebox
{
public:
    static int warning(const QString& title, const QString& text, int buttons = MessageButton::Ok,
                       const QPoint& position = QPoint(0, 0));
    static int critical(const QString& title, const QString& text, int buttons = MessageButton::Ok,
                        const QPoint& position = QPoint(0, 0));
    static int question(const QString& title, const QString& text,
                        int buttons = MessageButton::Yes | MessageButton::No, const QPoint& position = QPoint(0, 0));
    static int information(const QString& title, const QString& text, int buttons = MessageButton::Ok,
                           const QPoint& position = QPoint(0, 0));

    // The program's about box: rich text, the program icon, one Ok.
    static void about(const QString& title, const QString& text);

    // Any kind of box, on the GUI thread; the four above and the overwrite question use it.
    static int show(MessageSink::Kind kind, const QString& title, const QString& text, int buttons,
                    const QPoint& position);

    // A box the user may leave open while working on in owner (a window), on the GUI thread; returns it
    // (null when nothing stays open), so that the owner can replace it instead of stacking another.
    static QObject* open(MessageSink::Kind kind, const QString& title, const QString& text, int buttons,
                         QObject* owner);

    // Hands a message to the GUI event loop and returns at once, from any thread.
    // Readers and kernels use it so that no box is ever opened under one of their locks
    // and a loader thread never waits for the user.
    static void post(MessageSink::Kind kind, const QString& title, const QString& text,
                     int buttons = MessageButton::Ok, const QPoint& position = QPoint(0, 0));

    // While one lives, a box posted that was posted before in its life is left out, from any thread:
    // a run that meets the same fault at every step says it once. They nest.
    class PostedOnce
    {
    public:
        PostedOnce();
        ~PostedOnce();
        PostedOnce(const PostedOnce&) = delete;
        PostedOnce& operator=(const PostedOnce&) = delete;
    };

    // "Not enough memory" with text, shown at once, or posted as post() does. A box that itself
    // finds no memory is left out: the caller's failure stands all the same.
    static void outOfMemory(const QString& text, bool posted = false) noexcept;

    // On the GUI thread: shows at once, in the order posted, every posted box the event loop
    // has not shown yet. The program calls it once its event loop has ended.
    static void showPosted();

    // Replaces the sink; returns the previous one. Null restores the default sink.
    static MessageSink* setSink(MessageSink* sink);
    // The sink used while none is set (the program installs its dialogs here); returns the
    // previous one. Without any sink a box goes to standard error and is answered NoButton.
    static MessageSink* setDefaultSink(MessageSink* sink);
    // The sink boxes go to now; null when there is none.
    static MessageSink* sink();

    static bool questionAlwaysYes;
};

#endif // MESSAGEBOX_H
