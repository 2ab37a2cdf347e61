#ifndef MEMORYSHORTAGE_H
#define MEMORYSHORTAGE_H

#include <cstddef>
#include <new>

// What the program does when memory runs out. Qt's Gui and Widgets libraries (also Qwt and
// Qt's plugins) are built without exception tables: a bad_alloc passing through one of their
// frames runs no destructor there, so a lock taken there stays taken and a painter begun there
// stays active. Where such an exception is thrown inside their code, or has come through one
// of their frames, the program cannot go on soundly and ends with "Not enough memory", its
// temporary copies removed and no save's file left beside its target. Where one of the
// program's own allocations failed and was caught before any such frame, it goes on, with a
// reserve of address space given up so that Qt's small allocations find room next.
class MemoryShortage
{
public:
    // The reserve, taken at start-up and again once a picture or a command got through.
    static void holdReserve();
    static void giveReserve();
    static bool reserveHeld();

    // To call first in a handler of bad_alloc: ends the program where the exception came
    // through Qt's code on its way here; else gives up the reserve and counts the failure.
    [[gnu::always_inline]] static inline void caught(const std::bad_alloc& e)
    {
        caughtAt(&e, __builtin_frame_address(0));
    }
    // Whether e, caught in the frame at frame, passed through a frame of Qt's on its way.
    static bool crossedQt(const std::bad_alloc& e, const void* frame);
    // Failures the program caught and went on after, on this thread.
    static unsigned failuresCaught();

    // Says so once and ends with status 1, saves taken back and temporary copies removed, from
    // any thread and however often it is reached: it allocates nothing and waits for no lock.
    [[noreturn]] static void endProgram();

private:
    static void caughtAt(const std::bad_alloc* e, const void* frame);
};

#endif // MEMORYSHORTAGE_H
