#ifndef MALLOCREFUSAL_H
#define MALLOCREFUSAL_H

#include <atomic>

// A test program that links mallocrefusal.cpp replaces malloc and its kin, so that allocations
// can be refused at the level every library reaches, C libraries included: they return null.
namespace MallocRefusal {
// Refused on the thread that sets it.
extern thread_local bool onThisThread;
// Refused on every thread.
extern std::atomic<bool> everywhere;
// Allocations refused so far.
extern std::atomic<int> refused;
} // namespace MallocRefusal

#endif // MALLOCREFUSAL_H
