/*
 * Runs a driver's inputs in a loop and turns every way an input can go wrong into one printed line
 * naming the seed and input number that replay it. Harness installs an unhandled-exception filter,
 * a terminate handler and an abort signal handler, which all exit with 4. It also starts a
 * watchdog thread, which exits with 3 once an input stays busy past the hang limit. Run returns 1
 * when Fail was called. The process-wide atomics carry the seed, current input, busy flag and
 * start tick from Run and Touch to those handlers, and Step's text to the watchdog, so only one
 * Harness works at a time.
 */
#include "FuzzHarness.h"

#include "support/SystemTimeZone.h"
#include "support/TimeScale.h"

#include <windows.h>

#include <atomic>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <exception>
#include <thread>
#include <vector>

namespace qvfuzz {
namespace {

// What the handlers need to name the failing input; they run where no object can be trusted.
std::atomic<uint64_t> g_seed{0};
std::atomic<uint64_t> g_input{0};
// True only from the start of an input until Run finishes it; time outside inputs is never counted
// as a hang.
std::atomic<bool> g_inInput{false};
// Tick at which the current input started or last called Touch.
std::atomic<ULONGLONG> g_inputStart{0};
std::atomic<unsigned> g_hangMs{0};
std::atomic<bool> g_stopWatchdog{false};
std::thread g_watchdog;
char g_step[256];  // written by the input's thread, read by the watchdog only once the input hangs

// Reads only the atomics and flushes at once, because every caller ends the process right
// afterwards.
void PrintReplay(const char* what) {
    const unsigned long long seed = g_seed.load(), input = g_input.load();
    std::printf("%s at input %llu of seed %llu; replay with --seed %llu --only %llu\n", what, input, seed, seed, input);
    std::fflush(stdout);
}

// Where the exception happened, as a module and an offset in it (objdump -d --start-address finds the
// instruction: in the sanitised build, the trap names the check that failed).
void PrintCrashAddress(const EXCEPTION_RECORD* record) {
    if (!record) return;
    HMODULE module = nullptr;
    wchar_t path[MAX_PATH] = L"";
    const auto address = reinterpret_cast<uintptr_t>(record->ExceptionAddress);
    // The UNCHANGED_REFCOUNT flag finds the module that holds the address without taking a
    // reference that would need releasing; the module handle is its load base, so the difference
    // is the offset inside it.
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(record->ExceptionAddress), &module) &&
        ::GetModuleFileNameW(module, path, MAX_PATH)) {
        // Only the file name after the last backslash is printed.
        const wchar_t* name = std::wcsrchr(path, L'\\');
        std::printf("crash address: %ls+0x%llx\n", name ? name + 1 : path,
                    static_cast<unsigned long long>(address - reinterpret_cast<uintptr_t>(module)));
    } else {
        std::printf("crash address: 0x%llx\n", static_cast<unsigned long long>(address));
    }
    std::fflush(stdout);
}

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
    char what[96];
    const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
    // A null info or record still produces a line, with code 0.
    std::snprintf(what, sizeof(what), "CRASH (exception 0x%08lX)", record ? static_cast<unsigned long>(record->ExceptionCode) : 0ul);
    PrintReplay(what);
    PrintCrashAddress(record);
    ::TerminateProcess(::GetCurrentProcess(), 4);
    return EXCEPTION_EXECUTE_HANDLER;
}

void OnTerminate() {
    PrintReplay("CRASH (uncaught C++ exception or abort)");
    ::TerminateProcess(::GetCurrentProcess(), 4);
}

// abort(), which a failed assertion of the standard library calls: the C runtime would end the
// process with status 3, which reads as a hang.
void OnAbortSignal(int) {
    PrintReplay("CRASH (abort: a failed assertion)");
    ::TerminateProcess(::GetCurrentProcess(), 4);
}

#if defined(QV_SANITIZED_BUILD)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif

// Walks and checks every heap of the process; under Wine's heap checking (WINEDEBUG=warn+heap) that
// also covers the bytes past the end of each block and the contents of freed blocks. Returns the first
// damaged heap, or null.
HANDLE FirstDamagedHeap() {
    // Starts with room for 64 handles; GetProcessHeaps returns the full count even when the buffer
    // is too small, so a larger count makes the loop retry with 16 spare slots for heaps created
    // in between.
    std::vector<HANDLE> heaps(64);
    for (;;) {
        const DWORD count = ::GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
        if (count <= heaps.size()) {
            heaps.resize(count);
            break;
        }
        heaps.resize(count + 16);
    }
    for (HANDLE heap : heaps) {
        // With no block given, HeapValidate checks the whole heap.
        if (!::HeapValidate(heap, 0, nullptr)) return heap;
    }
    return nullptr;
}

void Watchdog() {
    // Polls every 50 ms, so a hang is reported up to about 50 ms after the limit passes; the loop
    // ends only when the destructor sets g_stopWatchdog.
    while (!g_stopWatchdog.load()) {
        ::Sleep(50);
        if (!g_inInput.load()) continue;
        // Example: with a limit of 120000 ms, an input that started at tick 1000 and is still busy
        // at tick 121060 is reported with 120060 ms.
        const ULONGLONG elapsed = ::GetTickCount64() - g_inputStart.load();
        if (elapsed > g_hangMs.load()) {
            char what[96];
            std::snprintf(what, sizeof(what), "HANG (no answer after %llu ms)", static_cast<unsigned long long>(elapsed));
            PrintReplay(what);
            std::printf("last step: %s\n", g_step);
            std::fflush(stdout);
            ::TerminateProcess(::GetCurrentProcess(), 3);
        }
    }
}

// Base 0 lets wcstoull read 0x as hex and a leading 0 as octal, so --seed 0x10 gives 16; the whole
// text must be consumed, so 12abc or an empty text fail.
bool ParseNumber(const wchar_t* text, uint64_t& value) {
    if (!text || !*text) return false;
    wchar_t* end = nullptr;
    value = std::wcstoull(text, &end, 0);
    return end && *end == 0;
}

// Each line is flushed at once, because the handlers end the process with TerminateProcess, which
// does not flush stdio buffers.
void VPrintLine(const char* prefix, const char* format, va_list args) {
    std::fputs(prefix, stdout);
    std::vprintf(format, args);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

bool ParseOptions(int argc, wchar_t** argv, Options& options) {
    // Every option but --child takes the next argument as its number and skips it. A missing or
    // non-numeric value prints the usage line before the name is checked, so only an unknown
    // option with a valid number gets the unknown-option message.
    for (int i = 1; i < argc; ++i) {
        const std::wstring name = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        uint64_t number = 0;
        if (name == L"--child") {
            options.child = true;
            continue;
        }
        if (!ParseNumber(value, number)) {
            std::printf("usage: [--seconds N] [--count N] [--seed S] [--only I] [--hang-ms M]\n");
            return false;
        }
        ++i;
        // Seconds can only be whole here, since the value is parsed as an integer.
        if (name == L"--seconds") options.seconds = static_cast<double>(number);
        else if (name == L"--count") options.count = number;
        else if (name == L"--seed") options.seed = number;
        else if (name == L"--only") options.hasOnly = true, options.only = number;
        else if (name == L"--hang-ms") options.hangMs = static_cast<unsigned>(number);
        else if (name == L"--inject-crash") options.injectCrash = number;
        else if (name == L"--inject-hang") options.injectHang = number;
        else if (name == L"--inject-failure") options.injectFailure = number;
        else if (name == L"--inject-undefined") options.injectUndefined = number;
        else if (name == L"--inject-assertion") options.injectAssertion = number;
        else if (name == L"--inject-overrun") options.injectOverrun = number;
        else {
            std::printf("unknown option %ls\n", name.c_str());
            return false;
        }
    }
    return true;
}

Harness::Harness(const char* surface, const Options& options) : options_(options), surface_(surface) {
    // msvcrt misreads an Olson TZ from the Windows environment: the C runtime follows the system zone instead.
    qvtest::FollowSystemTimeZone();
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    g_seed = options.seed;
    // Stretched where every instruction runs slower than on the platform (the tests' emulated guest).
    g_hangMs = qvtest::Scaled(options.hangMs);
    ::SetUnhandledExceptionFilter(OnUnhandledException);
    // With the filter above, structured exceptions, uncaught C++ exceptions and abort all end with
    // status 4 after the replay line.
    std::set_terminate(OnTerminate);
    std::signal(SIGABRT, OnAbortSignal);
    // Cleared before the thread starts, so a flag left set by an earlier Harness's destructor does
    // not stop this watchdog at once.
    g_stopWatchdog = false;
    g_watchdog = std::thread(Watchdog);
    // The figure shown follows Run's order: a replayed input wins over --count, and --count over
    // --seconds; seconds are printed truncated to whole numbers.
    std::printf("%s: seed %llu, %s %llu (%s%s), hang limit %u ms\n", surface,
                static_cast<unsigned long long>(options.seed),
                options.hasOnly ? "only input" : (options.count ? "count" : "seconds"),
                static_cast<unsigned long long>(options.hasOnly ? options.only
                                                                : (options.count ? options.count
                                                                                 : static_cast<uint64_t>(options.seconds))),
                sizeof(void*) == 8 ? "x86_64" : "i686", kSanitizedBuild ? ", sanitised build" : "", g_hangMs.load());
    std::fflush(stdout);
}

Harness::~Harness() {
    // The watchdog may be asleep for up to 50 ms before it sees the flag, so destruction can wait
    // that long.
    g_stopWatchdog = true;
    if (g_watchdog.joinable()) g_watchdog.join();
}

int Harness::Run(const std::function<void(Rng&, uint64_t)>& body) {
    const ULONGLONG start = ::GetTickCount64();
    // Example: the default 30 seconds give 30000 ms; the limit is checked before each input, so
    // the input running when it passes still completes.
    const ULONGLONG limitMs = static_cast<ULONGLONG>(options_.seconds * 1000.0);
    uint64_t done = 0;
    // When replaying, the loop starts at the chosen input and breaks on the next pass, so exactly
    // one input runs.
    for (uint64_t input = options_.hasOnly ? options_.only : 0;; ++input) {
        if (options_.hasOnly) {
            if (input != options_.only) break;
        } else if (options_.count ? done >= options_.count : ::GetTickCount64() - start >= limitMs) {
            break;
        }
        g_input = input;
        // Cleared so a hang report never names a step left over from the previous input.
        g_step[0] = 0;
        // The start tick is stored before the busy flag is set, so the watchdog never measures
        // this input from an older start.
        Touch();
        g_inInput = true;
        // The generator depends only on the run seed and the input number, which is what lets
        // --only replay an input alone.
        Rng rng(InputSeed(options_.seed, input));
        // Injection numbers count from 1, so the default 0 never matches; --inject-crash 3 fires
        // before input 2.
        InjectFaults(input + 1);
        body(rng, input);
        // The heap check runs while the input still counts as busy, so a check that hangs is
        // reported too.
        if (kSanitizedBuild) {
            Step("checking the heaps");
            if (HANDLE heap = FirstDamagedHeap()) Fail("heap %p damaged", static_cast<void*>(heap));
        }
        g_inInput = false;
        ++done;
    }
    // Crashes and hangs end the process from the handlers before this line, so it prints zero of
    // each.
    std::printf("%llu inputs, 0 crashes, 0 hangs, %llu invariant failures%s\n", static_cast<unsigned long long>(done),
                static_cast<unsigned long long>(failures_), extra_.c_str());
    std::fflush(stdout);
    return failures_ ? 1 : 0;
}

void Harness::Step(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // vsnprintf truncates to the 256-byte buffer and keeps the text terminated.
    std::vsnprintf(g_step, sizeof(g_step), format, args);
    va_end(args);
}

void Harness::InjectFaults(uint64_t number) {
    // An injected failure is counted and the input goes on; the injected hang sleeps until the
    // watchdog ends the process, and the injected crash writes through a null pointer.
    if (number == options_.injectFailure) Fail("injected");
    if (number == options_.injectHang) {
        Step("injected hang");
        for (;;) ::Sleep(1000);
    }
    if (number == options_.injectCrash) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (number == options_.injectUndefined) {
        volatile int largest = INT_MAX;
        volatile int overflowed = largest + 1;  // signed overflow: traps in the checked build
        (void)overflowed;
    }
    if (number == options_.injectAssertion) {
        std::vector<int> empty;
        volatile size_t index = 0;
        volatile int element = empty[index];  // out of range: the standard library's assertion
        (void)element;
    }
    if (number == options_.injectOverrun) {
        // Eight bytes past the end of a block, through a pointer the compiler cannot follow. The block
        // stays allocated: freeing it would refill it and hide the damage from the heap check.
        char* volatile block = static_cast<char*>(std::malloc(24));
        for (int i = 0; i < 8; ++i) block[24 + i] = 0x5a;
    }
}

// Restarts only the hang clock of the current input; the busy flag keeps its value.
void Harness::Touch() { g_inputStart = ::GetTickCount64(); }

void Harness::Describe(const char* format, ...) {
    char prefix[48];
    // The number comes from the atomic that Run sets before each input.
    std::snprintf(prefix, sizeof(prefix), "input %llu: ", static_cast<unsigned long long>(g_input.load()));
    va_list args;
    va_start(args, format);
    VPrintLine(prefix, format, args);
    va_end(args);
}

void Harness::Fail(const char* format, ...) {
    // Each call counts one failure and prints its line, and the input carries on; Run's exit code
    // becomes 1 when any were counted.
    ++failures_;
    char prefix[160];
    std::snprintf(prefix, sizeof(prefix), "INVARIANT FAILED at input %llu of seed %llu (replay with --seed %llu --only %llu): ",
                  static_cast<unsigned long long>(g_input.load()), static_cast<unsigned long long>(options_.seed),
                  static_cast<unsigned long long>(options_.seed), static_cast<unsigned long long>(g_input.load()));
    va_list args;
    va_start(args, format);
    VPrintLine(prefix, format, args);
    va_end(args);
}

std::string Printable(const std::wstring& text, size_t limit) {
    std::string out;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
        const wchar_t c = text[i];
        if (c >= 0x20 && c < 0x7F && c != L'\\') {
            out += static_cast<char>(c);
        } else {
            char escaped[8];
            // Four hex digits hold any unit, since wchar_t is 16 bits on Windows.
            std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        }
    }
    // Example: a 100000-unit string with the default limit of 80 gives its first 80 units followed
    // by ...(100000 units).
    if (text.size() > limit) out += "...(" + std::to_string(text.size()) + " units)";
    return out;
}

}  // namespace qvfuzz
