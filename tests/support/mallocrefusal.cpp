#include "mallocrefusal.h"

#include <cerrno>
#include <cstddef>

#include <cstring>

#include <dlfcn.h>
#include <link.h>

thread_local bool MallocRefusal::onThisThread = false;

namespace {
// The code of the library refuseOneFrom names, and the allocations of its still to let through.
thread_local bool oneArmed = false;
thread_local const char* codeStart = nullptr;
thread_local const char* codeEnd = nullptr;
thread_local int letThrough = 0;
} // namespace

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

bool refuse(const void* caller)
{
    const char* from = static_cast<const char*>(caller);
    if (oneArmed && from >= codeStart && from < codeEnd && letThrough-- == 0) {
        oneArmed = false;
        __atomic_fetch_add(&refusedCount, 1, __ATOMIC_RELAXED);
        errno = ENOMEM;
        return true;
    }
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

namespace {
struct CodeSearch
{
    const char* library;
    const char* start = nullptr;
    const char* end = nullptr;
};

int findCode(struct dl_phdr_info* info, size_t, void* data)
{
    auto* search = static_cast<CodeSearch*>(data);
    if (!info->dlpi_name || !std::strstr(info->dlpi_name, search->library))
        return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X)) {
            search->start = reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
            search->end = search->start + segment.p_memsz;
            return 1;
        }
    }
    return 0;
}
} // namespace

bool MallocRefusal::refuseOneFrom(const char* library, int skip)
{
    CodeSearch search{library};
    dl_iterate_phdr(findCode, &search);
    if (!search.start)
        return false;
    codeStart = search.start;
    codeEnd = search.end;
    letThrough = skip;
    oneArmed = true;
    return true;
}

bool MallocRefusal::refusalPending()
{
    return oneArmed;
}

void MallocRefusal::cancelRefusal()
{
    oneArmed = false;
}

extern "C" {
void* malloc(std::size_t size)
{
    if (refuse(__builtin_return_address(0)))
        return nullptr;
    return resolve() ? nextMalloc(size) : earlyMemory(size);
}

void* calloc(std::size_t count, std::size_t size)
{
    if (refuse(__builtin_return_address(0)))
        return nullptr;
    return resolve() ? nextCalloc(count, size) : earlyMemory(count * size);
}

void* realloc(void* p, std::size_t size)
{
    if (refuse(__builtin_return_address(0)))
        return nullptr;
    resolve();
    return nextRealloc(p, size);
}

void* memalign(std::size_t alignment, std::size_t size)
{
    if (refuse(__builtin_return_address(0)))
        return nullptr;
    resolve();
    return nextMemalign(alignment, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    if (refuse(__builtin_return_address(0)))
        return nullptr;
    resolve();
    return nextAlignedAlloc(alignment, size);
}

int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    if (refuse(__builtin_return_address(0)))
        return ENOMEM;
    resolve();
    return nextPosixMemalign(out, alignment, size);
}
}
