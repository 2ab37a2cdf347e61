#include "memoryshortage.h"

#include "filemanager.h"
#include "savingfile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

namespace {
// Enough for Qt to show a box, draw a window and run the quit; it counts against an address
// limit like the memory itself.
constexpr std::size_t reserveSize = std::size_t(32) << 20;
std::mutex reserveLock;
void* reserve = nullptr;
thread_local unsigned caughtCount = 0;

// The last bad_alloc thrown on this thread, and the frame address of the innermost frame of
// Qt's it passed on its way from where it was thrown; 0 where there was none.
thread_local const void* lastThrown = nullptr;
thread_local std::uintptr_t innermostQtFrame = 0;

enum class Code { Runtime, Qt, Ours };

bool startsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

Code codeAt(std::uintptr_t ip)
{
    Dl_info info;
    void* entry = nullptr;
    if (!::dladdr1(reinterpret_cast<void*>(ip), &info, &entry, RTLD_DL_SYMENT) || !info.dli_fname)
        return Code::Ours;
    const auto* symbol = static_cast<const ElfW(Sym)*>(entry);
    // An operator new of the program's own (a test's) only hands the failure on. The name is
    // that of the nearest symbol before the address, so the address must lie within it.
    const bool withinSymbol = symbol && info.dli_saddr
        && ip < reinterpret_cast<std::uintptr_t>(info.dli_saddr) + symbol->st_size;
    if (withinSymbol && (startsWith(info.dli_sname, "_Znw") || startsWith(info.dli_sname, "_Zna")))
        return Code::Runtime;
    const char* slash = std::strrchr(info.dli_fname, '/');
    const char* file = slash ? slash + 1 : info.dli_fname;
    if (startsWith(file, "libQt5Core") || startsWith(file, "libstdc++") || startsWith(file, "libgcc_s")
        || startsWith(file, "libc.") || startsWith(file, "libm.") || startsWith(file, "ld-linux")
        || startsWith(file, "libasan") || startsWith(file, "libubsan"))
        return Code::Runtime;
    if (startsWith(file, "libQt5") || startsWith(file, "libqwt") || std::strstr(info.dli_fname, "/plugins/"))
        return Code::Qt;
    return Code::Ours;
}

struct Walk
{
    bool first = true;      // the frame of __cxa_throw below
    bool decided = false;   // whose code threw
    bool insideQt = false;
    std::uintptr_t qtFrame = 0;
};

_Unwind_Reason_Code visit(struct _Unwind_Context* context, void* argument)
{
    auto* walk = static_cast<Walk*>(argument);
    if (walk->first) {
        walk->first = false;
        return _URC_NO_REASON;
    }
    int beforeInstruction = 0;
    std::uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    if (!beforeInstruction && ip > 0)
        --ip; // within the call, not after it
    const Code code = codeAt(ip);
    if (!walk->decided) {
        if (code == Code::Runtime)
            return _URC_NO_REASON;
        walk->decided = true;
        walk->insideQt = code == Code::Qt;
    }
    if (code == Code::Qt) {
        walk->qtFrame = _Unwind_GetCFA(context);
        return _URC_END_OF_STACK;
    }
    return _URC_NO_REASON;
}

bool isBadAlloc(const std::type_info* type)
{
    return type && (*type == typeid(std::bad_alloc) || *type == typeid(std::bad_array_new_length));
}

using ThrowFunction = void (*)(void*, void*, void (*)(void*));
ThrowFunction nextThrow = reinterpret_cast<ThrowFunction>(::dlsym(RTLD_NEXT, "__cxa_throw"));
} // namespace

// Every C++ throw passes here: for a bad_alloc it is looked at where it stands, before any
// frame is unwound, since an unwinding through Qt's frames may already break what it leaves.
extern "C" [[noreturn]] void __cxa_throw(void* object, void* type, void (*destroy)(void*))
{
    if (isBadAlloc(static_cast<const std::type_info*>(type))) {
        Walk walk;
        _Unwind_Backtrace(visit, &walk);
        if (walk.insideQt)
            MemoryShortage::endProgram();
        lastThrown = object;
        innermostQtFrame = walk.qtFrame;
    }
    if (!nextThrow)
        nextThrow = reinterpret_cast<ThrowFunction>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    nextThrow(object, type, destroy);
    std::abort();
}

void MemoryShortage::holdReserve()
{
    std::lock_guard<std::mutex> guard(reserveLock);
    if (reserve)
        return;
    // Taken only where as much again stays free: taken again while memory is still short,
    // it would make the next small allocation fail instead of leaving it room.
    void* mapped = ::mmap(nullptr, 2 * reserveSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        return;
    ::munmap(static_cast<char*>(mapped) + reserveSize, reserveSize);
    reserve = mapped;
}

void MemoryShortage::giveReserve()
{
    std::lock_guard<std::mutex> guard(reserveLock);
    if (reserve)
        ::munmap(reserve, reserveSize);
    reserve = nullptr;
}

bool MemoryShortage::reserveHeld()
{
    std::lock_guard<std::mutex> guard(reserveLock);
    return reserve != nullptr;
}

bool MemoryShortage::crossedQt(const std::bad_alloc& e, const void* frame)
{
    // One handed over from another thread was thrown in code of the program's own there.
    if (&e != lastThrown || innermostQtFrame == 0)
        return false;
    // The stack grows down: a frame that was left on the way lies below the catching one.
    return innermostQtFrame <= reinterpret_cast<std::uintptr_t>(frame);
}

unsigned MemoryShortage::failuresCaught()
{
    return caughtCount;
}

void MemoryShortage::caughtAt(const std::bad_alloc* e, const void* frame)
{
    if (crossedQt(*e, frame))
        endProgram();
    giveReserve();
    ++caughtCount;
}

void MemoryShortage::endProgram()
{
    // Whatever Qt holds may stay held: nothing here goes through it or waits for another thread.
    {
        std::unique_lock<std::mutex> guard(reserveLock, std::try_to_lock);
        if (guard.owns_lock() && reserve) {
            ::munmap(reserve, reserveSize);
            reserve = nullptr;
        }
    }
    static const char text[] = "Not enough memory: the program ends.\n";
    if (::write(STDERR_FILENO, text, sizeof text - 1) < 0) {
    }
    SavingFile::dropAllUnfinished();
    FileManager::clearTempFilesAtEnd();
    std::_Exit(EXIT_FAILURE);
}
