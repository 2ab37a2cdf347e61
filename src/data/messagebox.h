#ifndef MESSAGEBOX_H
#define MESSAGEBOX_H

#include <QMessageBox>
#include <QPoint>
#include <QString>

#include <memory>

// Where message boxes end up: modal dialogs in the program, a recorder in tests.
class MessageSink
{
public:
    enum Kind { Warning, Critical, Question, Information, Overwrite, About };

    virtual ~MessageSink() = default;
    // Called on the GUI thread only, with no data lock held.
    virtual QMessageBox::StandardButton show(Kind kind, const QString& title, const QString& text,
                                             QMessageBox::StandardButtons buttons, const QPoint& position) = 0;
};

// Shows modal boxes built from the program's own icons.
class DialogMessageSink : public MessageSink
{
public:
    QMessageBox::StandardButton show(Kind kind, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons, const QPoint& position) override;
    // The box as it will be run; split off so that its look can be checked without running it.
    static std::unique_ptr<QMessageBox> build(Kind kind, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons, const QPoint& position);
};

class KVMessagebox
{
public:
    static QMessageBox::StandardButton warning(const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               const QPoint& position = QPoint(0, 0));
    static QMessageBox::StandardButton critical(const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                const QPoint& position = QPoint(0, 0));
    static QMessageBox::StandardButton question(const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                                const QPoint& position = QPoint(0, 0));
    static QMessageBox::StandardButton information(const QString& title, const QString& text,
                                                   QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                                   const QPoint& position = QPoint(0, 0));

    // The program's about box: rich text, the program icon, one Ok.
    static void about(const QString& title, const QString& text);

    // Any kind of box, on the GUI thread; the four above and the overwrite question use it.
    static QMessageBox::StandardButton show(MessageSink::Kind kind, const QString& title, const QString& text,
                                            QMessageBox::StandardButtons buttons, const QPoint& position);

    // Hands a message to the GUI event loop and returns at once, from any thread.
    // Readers and kernels use it so that no box is ever opened under one of their locks
    // and a loader thread never waits for the user.
    static void post(MessageSink::Kind kind, const QString& title, const QString& text,
                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                     const QPoint& position = QPoint(0, 0));

    // Replaces the sink; returns the previous one. Null restores the dialog sink.
    static MessageSink* setSink(MessageSink* sink);
    static MessageSink* sink();

    static bool questionAlwaysYes;
};

#endif // MESSAGEBOX_H
