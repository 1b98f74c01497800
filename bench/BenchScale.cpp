#include "BenchScale.h"

#include <psapi.h>
#include <winternl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>

#include "winsupport/LocalMemory.h"

namespace bench {

namespace {

// Every benchmark's lines reach its output file as they are printed: a run that ends early (a Wine program
// whose server goes away ends with status 0) keeps what it had printed, rather than losing its buffer.
const bool g_unbufferedOutput = [] { return std::setvbuf(stdout, nullptr, _IONBF, 0) == 0; }();

// Where GetProcessHandleCount says nothing (Wine), the process's handle values are tried one by one. The
// system handle list would say it at once, but Wine 8's server can crash walking it while processes come
// and go (seen with the tests running beside each other), taking every program of the prefix with it.
// The process list's handle count is the size of the process's handle table under Wine, so it bounds
// the values to try; handle values are multiples of 4 from 4 up.
constexpr ULONG kSystemProcessInformation = 5;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
using QuerySystemInformation = LONG(WINAPI*)(ULONG, void*, ULONG, ULONG*);

// The list's buffer is kept between calls, so that counting leaves the private bytes as they were.
ULONG HandleTableSize(DWORD processId) {
    static const auto query = reinterpret_cast<QuerySystemInformation>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    static SRWLOCK guard = SRWLOCK_INIT;
    static std::vector<unsigned char> buffer(1 << 18);
    if (!query) return 0;
    ::AcquireSRWLockExclusive(&guard);
    LONG status;
    ULONG needed = 0;
    while ((status = query(kSystemProcessInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) ==
               kInfoLengthMismatch &&
           buffer.size() < (64u << 20))
        buffer.resize(buffer.size() * 2);
    const ULONG size = status == 0 ? ProcessListHandleCount(buffer.data(), buffer.size(), processId) : 0;
    ::ReleaseSRWLockExclusive(&guard);
    return size;
}

// A value counts when it can be duplicated: the copy is closed at once, so it never shows up itself.
// Another process's handle needs PROCESS_DUP_HANDLE on it.
DWORD CountOpenHandles(HANDLE process) {
    const ULONG size = HandleTableSize(::GetProcessId(process));
    const HANDLE self = ::GetCurrentProcess();
    DWORD count = 0;
    for (ULONG_PTR value = 4; value <= static_cast<ULONG_PTR>(size) * 4; value += 4) {
        HANDLE copy = nullptr;
        if (!::DuplicateHandle(process, reinterpret_cast<HANDLE>(value), self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            continue;
        ::CloseHandle(copy);
        ++count;
    }
    return count;
}

bool Counters(HANDLE process, PROCESS_MEMORY_COUNTERS_EX& counters) {
    counters = PROCESS_MEMORY_COUNTERS_EX{};
    counters.cb = sizeof counters;
    return ::GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof counters) != 0;
}

}  // namespace

ULONG ProcessListHandleCount(const unsigned char* list, size_t size, DWORD processId) {
    for (size_t offset = 0; offset <= size && size - offset >= sizeof(SYSTEM_PROCESS_INFORMATION);) {
        // Copied out: a structure read in place at a 2-byte boundary is a misaligned access.
        SYSTEM_PROCESS_INFORMATION entry;
        std::memcpy(&entry, list + offset, sizeof entry);
        if (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(entry.UniqueProcessId)) == processId) return entry.HandleCount;
        if (entry.NextEntryOffset == 0) break;
        offset += entry.NextEntryOffset;
    }
    return 0;
}

MemoryUse MemoryUse::WithKeptOf(const MemoryUse& other) const {
    MemoryUse use = *this;
    use.after = static_cast<size_t>(static_cast<long long>(before) + static_cast<long long>(other.KeptBytes()));
    use.handlesAfter = static_cast<DWORD>(static_cast<long>(handlesBefore) + other.KeptHandles());
    return use;
}

int ParseCount(int argc, const wchar_t* const* argv, const wchar_t* option, long most, int absent) {
    for (int i = 1; i < argc; ++i) {
        if (std::wcscmp(argv[i], option) != 0) continue;
        if (i + 1 >= argc) return 0;
        wchar_t* end = nullptr;
        const long value = std::wcstol(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != L'\0' || value < 1 || value > most) return 0;
        return static_cast<int>(value);
    }
    return absent;
}

int ParseScale(int argc, const wchar_t* const* argv) { return ParseCount(argc, argv, L"--scale", 100000, 1); }

int ScaleFromCommandLine() {
    int argc = 0;
    const qv::UniqueLocal<LPWSTR*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    const int scale = argv ? ParseScale(argc, argv.Get()) : 0;
    if (scale == 0) std::printf("usage: --scale K, K a whole number from 1\n");
    return scale;
}

size_t PrivateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters;
    if (!Counters(process, counters)) return 0;
    // The commit charge: PrivateUsage on Windows, where PagefileUsage holds the same; Wine fills the latter only.
    return counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
}

size_t RecordedPeakPrivateBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters;
    return Counters(process, counters) ? counters.PeakPagefileUsage : 0;
}

DWORD HandleCount(HANDLE process) {
    DWORD count = 0;
    if (::GetProcessHandleCount(process, &count) && count != 0) return count;
    // One count at a time: each counted value is duplicated for a moment, and a count running beside
    // another (the sampler's beside Mark's) would see that copy as one more handle.
    static SRWLOCK counting = SRWLOCK_INIT;
    ::AcquireSRWLockExclusive(&counting);
    count = CountOpenHandles(process);
    ::ReleaseSRWLockExclusive(&counting);
    return count;
}

// One sampling thread for the whole program, started with the first meter and idle between meters: a
// thread made and ended around each piece of work would show its own stack in the figures.
class Sampler {
public:
    static Sampler& Instance() {
        static Sampler sampler;
        return sampler;
    }
    void Start(HANDLE process, size_t bytes, DWORD handles) {
        process_ = process;
        peak_ = static_cast<LONG64>(bytes);
        peakHandles_ = static_cast<LONG>(handles);
        if (!thread_) return;
        ::ResetEvent(idle_);
        ::InterlockedExchange(&active_, 1);
        ::SetEvent(wake_);
    }
    // Stops sampling; the peaks seen since Start, this last sample included.
    void Stop(size_t& bytes, DWORD& handles) {
        if (thread_) {
            ::InterlockedExchange(&active_, 0);
            ::SetEvent(wake_);
            ::WaitForSingleObject(idle_, INFINITE);
        }
        Take();
        bytes = static_cast<size_t>(peak_);
        handles = static_cast<DWORD>(peakHandles_);
    }
    void Take(bool withHandles = true) {
        NoteBytes(PrivateBytes(process_));
        if (withHandles) NoteHandles(HandleCount(process_));
    }
    // Figures read elsewhere (Mark's) count toward the peaks as they were read: a second reading could
    // differ from them by the pages touched in between.
    void NoteBytes(size_t value) {
        const LONG64 bytes = static_cast<LONG64>(value);
        for (LONG64 seen = peak_; bytes > seen; seen = peak_)
            if (::InterlockedCompareExchange64(&peak_, bytes, seen) == seen) break;
    }
    void NoteHandles(DWORD value) {
        const LONG handles = static_cast<LONG>(value);
        for (LONG seen = peakHandles_; handles > seen; seen = peakHandles_)
            if (::InterlockedCompareExchange(&peakHandles_, handles, seen) == seen) break;
    }

private:
    Sampler() {
        wake_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
        idle_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (wake_ && idle_) thread_ = ::CreateThread(nullptr, 0, Run, this, 0, nullptr);
        // The thread has run and the counters have made their buffers before anyone takes figures.
        if (thread_) ::WaitForSingleObject(idle_, INFINITE);
        Take();
    }
    // Lives until the program ends; the thread is left to the process's exit.
    static DWORD WINAPI Run(void* self) {
        Sampler* sampler = static_cast<Sampler*>(self);
        sampler->Take();
        ::SetEvent(sampler->idle_);
        for (;;) {
            ::WaitForSingleObject(sampler->wake_, INFINITE);
            // Private bytes every millisecond; handles, which take a probe of every handle value, every 50.
            for (unsigned tick = 0; sampler->active_; ++tick) {
                sampler->Take(tick % 50 == 0);
                ::WaitForSingleObject(sampler->wake_, 1);
            }
            ::SetEvent(sampler->idle_);
        }
    }

    HANDLE wake_ = nullptr, idle_ = nullptr, thread_ = nullptr;
    HANDLE process_ = ::GetCurrentProcess();
    volatile LONG active_ = 0;
    volatile LONG64 peak_ = 0;
    volatile LONG peakHandles_ = 0;
};

MemoryMeter::MemoryMeter(HANDLE process) : process_(process) {
    Sampler& sampler = Sampler::Instance();  // exists before the first figures are taken
    use_.before = PrivateBytes(process_);
    use_.handlesBefore = HandleCount(process_);
    recordedPeakBefore_ = RecordedPeakPrivateBytes(process_);
    sampler.Start(process_, use_.before, use_.handlesBefore);
}

MemoryMeter::~MemoryMeter() { Finish(); }

void MemoryMeter::Mark() {
    use_.held = PrivateBytes(process_);
    use_.handlesHeld = HandleCount(process_);
    Sampler::Instance().NoteBytes(use_.held);
    Sampler::Instance().NoteHandles(use_.handlesHeld);
}

MemoryUse MemoryMeter::Finish() {
    if (finished_) return use_;
    finished_ = true;
    Sampler& sampler = Sampler::Instance();
    use_.after = PrivateBytes(process_);
    use_.handlesAfter = HandleCount(process_);
    sampler.NoteBytes(use_.after);
    sampler.NoteHandles(use_.handlesAfter);
    sampler.Stop(use_.peak, use_.handlesPeak);
    // The platform's peak counts only when it rose during the work: before, it may belong to earlier work.
    const size_t recordedPeak = RecordedPeakPrivateBytes(process_);
    if (recordedPeak > recordedPeakBefore_ && recordedPeak > use_.peak) use_.peak = recordedPeak;
    if (use_.held == 0) {
        use_.held = use_.after;
        use_.handlesHeld = use_.handlesAfter;
    }
    return use_;
}

void PrintSweepRow(const SweepRow& row) {
    std::printf("sweep: %s %d %.0f %.3f %.3f %.2f %.0f %.1f %lu %.0f %ld %.4f\n", row.measure.c_str(), row.scale, row.items,
                row.oursMs, row.floorMs, row.goal, static_cast<double>(row.memory.peak), row.memory.PeakPerItem(row.memoryItems > 0 ? row.memoryItems : row.items),
                static_cast<unsigned long>(row.memory.handlesPeak), row.memory.KeptBytes(), row.memory.KeptHandles(), row.pairedRatio);
}

std::string GoalNote(double value, double goal, const char* comparison) {
    const bool atMost = comparison[0] == '<';
    const bool strict = comparison[1] != '=';
    const bool met = atMost ? (strict ? value < goal : value <= goal) : (strict ? value > goal : value >= goal);
    char text[64];
    std::snprintf(text, sizeof text, "  (goal %s %.2f: %s)", comparison, goal, met ? "met" : "MISSED");
    return text;
}

}  // namespace bench
