#include "kestranapplication.h"

#include "memoryshortage.h"

#include <new>

KestranApplication::KestranApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KestranApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::bad_alloc&) {
        MemoryShortage::endProgram();
    }
}
