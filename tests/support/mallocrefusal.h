#ifndef MALLOCREFUSAL_H
#define MALLOCREFUSAL_H

// A test program that links mallocrefusal.cpp replaces malloc and its kin, so that allocations
// can be refused at the level every library reaches, C libraries included: they return null.
namespace MallocRefusal {
// Refused on the thread that sets it.
extern thread_local bool onThisThread;
// Refused on every thread from now on, or no longer.
void refuseEverywhere(bool refuse);
// Allocations refused so far, and a new count.
int refused();
void countAnew();
// Refuses, on the thread that calls it, one allocation that the shared library whose file name
// contains library asks for itself (not through another library): the one after skip others of
// its. False when no such library is loaded.
bool refuseOneFrom(const char* library, int skip);
// That refusal is still to come.
bool refusalPending();
// Drops it, if still to come.
void cancelRefusal();
} // namespace MallocRefusal

#endif // MALLOCREFUSAL_H
