#ifndef DIALOGMESSAGESINK_H
#define DIALOGMESSAGESINK_H

#include "messagebox.h"

#include <QMessageBox>

#include <memory>

// Shows boxes built from the program's own icons: modal ones, and ones that leave their window usable.
class DialogMessageSink : public MessageSink
{
public:
    int show(Kind kind, const QString& title, const QString& text, int buttons, const QPoint& position) override;
    QObject* open(Kind kind, const QString& title, const QString& text, int buttons, QObject* owner) override;
    // The box as it will be run; split off so that its look can be checked without running it.
    static std::unique_ptr<QMessageBox> build(Kind kind, const QString& title, const QString& text,
                                              QMessageBox::StandardButtons buttons, const QPoint& position);
};

#endif // DIALOGMESSAGESINK_H
