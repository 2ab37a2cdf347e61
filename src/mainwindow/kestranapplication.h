#ifndef KESTRANAPPLICATION_H
#define KESTRANAPPLICATION_H

#include <QApplication>

// The program's application object. A bad_alloc that reaches the dispatch of an event has
// passed frames of Qt's Widgets library, which run no destructor: the program then ends with
// "Not enough memory" rather than going on from what those frames left behind.
class KestranApplication : public QApplication
{
public:
    KestranApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

#endif // KESTRANAPPLICATION_H
