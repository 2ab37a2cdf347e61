#include "mallocrefusal.h"

#include <cerrno>
#include <cstddef>

#include <dlfcn.h>

thread_local bool MallocRefusal::onThisThread = false;

// Only the compiler's own atomic operations here: a library function shared with the rest of the
// program would be the sanitizers' instrumented one, which must not run before they are set up.
namespace {
bool everywhere = false;
int refusedCount = 0;

using Malloc = void* (*)(std::size_t);
using Calloc = void* (*)(std::size_t, std::size_t);
using Realloc = void* (*)(void*, std::size_t);
using Memalign = void* (*)(std::size_t, std::size_t);
using PosixMemalign = int (*)(void**, std::size_t, std::size_t);
// The allocator the program would have used: the C library's, or the sanitizer's in front of it.
Malloc nextMalloc = nullptr;
Calloc nextCalloc = nullptr;
Realloc nextRealloc = nullptr;
Memalign nextMemalign = nullptr;
Memalign nextAlignedAlloc = nullptr;
PosixMemalign nextPosixMemalign = nullptr;
// Looked up at the first allocation, before any other thread runs.
bool resolved = false;
bool resolving = false;

// While the lookup runs, the loader may ask for memory itself: a little, zeroed and never given
// back, is served from here.
alignas(16) char early[4096];
std::size_t earlyUsed = 0;

void* earlyMemory(std::size_t size)
{
    const std::size_t take = (size + 15) & ~std::size_t(15);
    if (earlyUsed + take > sizeof early)
        return nullptr;
    void* p = early + earlyUsed;
    earlyUsed += take;
    return p;
}

// False while the lookup itself asks for memory.
bool resolve()
{
    if (resolved)
        return true;
    if (resolving)
        return false;
    resolving = true;
    nextMalloc = reinterpret_cast<Malloc>(::dlsym(RTLD_NEXT, "malloc"));
    nextCalloc = reinterpret_cast<Calloc>(::dlsym(RTLD_NEXT, "calloc"));
    nextRealloc = reinterpret_cast<Realloc>(::dlsym(RTLD_NEXT, "realloc"));
    nextMemalign = reinterpret_cast<Memalign>(::dlsym(RTLD_NEXT, "memalign"));
    nextAlignedAlloc = reinterpret_cast<Memalign>(::dlsym(RTLD_NEXT, "aligned_alloc"));
    nextPosixMemalign = reinterpret_cast<PosixMemalign>(::dlsym(RTLD_NEXT, "posix_memalign"));
    resolving = false;
    resolved = true;
    return true;
}

bool refuse()
{
    if (!MallocRefusal::onThisThread && !__atomic_load_n(&everywhere, __ATOMIC_RELAXED))
        return false;
    __atomic_fetch_add(&refusedCount, 1, __ATOMIC_RELAXED);
    errno = ENOMEM;
    return true;
}
} // namespace

void MallocRefusal::refuseEverywhere(bool refuse)
{
    __atomic_store_n(&everywhere, refuse, __ATOMIC_RELAXED);
}

int MallocRefusal::refused()
{
    return __atomic_load_n(&refusedCount, __ATOMIC_RELAXED);
}

void MallocRefusal::countAnew()
{
    __atomic_store_n(&refusedCount, 0, __ATOMIC_RELAXED);
}

extern "C" {
void* malloc(std::size_t size)
{
    if (refuse())
        return nullptr;
    return resolve() ? nextMalloc(size) : earlyMemory(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (refuse())
        return nullptr;
    return resolve() ? nextCalloc(count, size) : earlyMemory(count * size);
}

void* realloc(void* p, std::size_t size)
{
    if (refuse())
        return nullptr;
    resolve();
    return nextRealloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    if (refuse())
        return nullptr;
    resolve();
    return nextMemalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    if (refuse())
        return nullptr;
    resolve();
    return nextAlignedAlloc(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    if (refuse())
        return ENOMEM;
    resolve();
    return nextPosixMemalign(out, alignment, size);
}
}
