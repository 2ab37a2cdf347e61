#include "memoryshortage.h"

#include "filemanager.h"
#include "savingfile.h"

#include <QByteArray>
#include <QFile>
#include <QLibraryInfo>

#include <atomic>
#include <climits>
#include <exception>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <typeinfo>

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>
#include <sys/syscall.h>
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

// The executable's own frames are the program's wherever it lies; its file's path says nothing.
const void* programBase()
{
    static const void* const base = [] {
        Dl_info info;
        const auto entry = reinterpret_cast<const void*>(::getauxval(AT_ENTRY));
        return entry && ::dladdr(entry, &info) ? static_cast<const void*>(info.dli_fbase) : nullptr;
    }();
    return base;
}

// The folders Qt takes its plugins from, each holding one folder per kind of plugin: its own
// plugin folder, those of QT_PLUGIN_PATH and the executable's folder, as given and resolved.
// Taken once at start, as bytes, so that judging a frame needs no memory.
struct PluginRoots
{
    static constexpr int most = 12;
    char paths[most][PATH_MAX];
    int count = 0;

    void add(const QByteArray& path)
    {
        if (path.isEmpty())
            return;
        char resolved[PATH_MAX];
        for (const char* candidate : {path.constData(), static_cast<const char*>(::realpath(path.constData(), resolved))}) {
            if (!candidate || count == most || std::strlen(candidate) >= PATH_MAX)
                continue;
            std::strcpy(paths[count], candidate);
            // A root given with a slash at its end is matched without it.
            for (std::size_t n = std::strlen(paths[count]); n > 1 && paths[count][n - 1] == '/'; --n)
                paths[count][n - 1] = '\0';
            ++count;
        }
    }

    PluginRoots()
    {
        add(QFile::encodeName(QLibraryInfo::location(QLibraryInfo::PluginsPath)));
        for (const QByteArray& path : qgetenv("QT_PLUGIN_PATH").split(':'))
            add(path);
        char program[PATH_MAX];
        const ssize_t length = ::readlink("/proc/self/exe", program, sizeof program - 1);
        if (length > 0) {
            program[length] = '\0';
            if (char* slash = std::strrchr(program, '/')) {
                *slash = '\0';
                add(QByteArray(program));
            }
        }
    }

    // A file in a folder directly below one of the roots.
    bool holds(const char* file) const
    {
        for (int i = 0; i < count; ++i) {
            const std::size_t n = std::strlen(paths[i]);
            if (std::strncmp(file, paths[i], n) != 0 || file[n] != '/')
                continue;
            const char* kind = std::strchr(file + n + 1, '/');
            if (kind && kind > file + n + 1 && !std::strchr(kind + 1, '/'))
                return true;
        }
        return false;
    }
};

const PluginRoots& pluginRoots()
{
    static const PluginRoots roots;
    return roots;
}

// Both taken at start, before any failure can ask for them.
[[maybe_unused]] const bool judgementReady = (programBase(), pluginRoots(), true);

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
    if (info.dli_fbase && info.dli_fbase == programBase())
        return Code::Ours;
    const char* slash = std::strrchr(info.dli_fname, '/');
    const char* file = slash ? slash + 1 : info.dli_fname;
    if (startsWith(file, "libQt5Core") || startsWith(file, "libstdc++") || startsWith(file, "libgcc_s")
        || startsWith(file, "libc.") || startsWith(file, "libm.") || startsWith(file, "ld-linux")
        || startsWith(file, "libasan") || startsWith(file, "libubsan"))
        return Code::Runtime;
    if (startsWith(file, "libQt5") || startsWith(file, "libqwt") || pluginRoots().holds(info.dli_fname))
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

// A bad_alloc that no frame catches (the main window's construction, a destructor that must not
// throw) leaves nothing to go on with: it ends as any other lack of memory does, not by an abort.
std::terminate_handler previousTerminate = nullptr;

[[noreturn]] void terminateForMemory()
{
    if (isBadAlloc(abi::__cxa_current_exception_type()))
        MemoryShortage::endProgram();
    if (previousTerminate)
        previousTerminate();
    std::abort();
}

[[maybe_unused]] const bool terminateSet = (previousTerminate = std::set_terminate(terminateForMemory), true);

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));
ThrowFunction nextThrow = reinterpret_cast<ThrowFunction>(::dlsym(RTLD_NEXT, "__cxa_throw"));
} // namespace

// Every C++ throw passes here: for a bad_alloc it is looked at where it stands, before any
// frame is unwound, since an unwinding through Qt's frames may already break what it leaves.
// Defined just as <cxxabi.h> declares it, in its namespace: clang holds to the header's types and
// noreturn, while g++ declares a global one of its own, with other types, at the first throw.
namespace __cxxabiv1 {
extern "C" __attribute__((__noreturn__)) void __cxa_throw(void* object, std::type_info* type, void (*destroy)(void*))
{
    if (isBadAlloc(type)) {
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
} // namespace __cxxabiv1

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
    // Once only: a failure met on the way here, on this thread or another, must not say it again
    // or end otherwise. Another thread waits for this one's end.
    static std::atomic<long> endingThread{0};
    const long self = ::syscall(SYS_gettid);
    long none = 0;
    if (!endingThread.compare_exchange_strong(none, self)) {
        if (none == self)
            std::_Exit(EXIT_FAILURE);
        for (;;)
            ::pause();
    }
    // Whatever Qt holds may stay held: nothing here goes through it, waits for another thread,
    // allocates or throws; all it uses was made ready before.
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
