// What every benchmark shares for growing sizes: the --scale factor, the private bytes and handle count of
// a process (current and peak), and the "sweep:" line that `./x bench NAME --sweep` gathers into one table.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

namespace bench {

// "option N" from the arguments, N a whole number from 1 to most; `absent` when the option is not given,
// 0 when it is given without such a number.
int ParseCount(int argc, const wchar_t* const* argv, const wchar_t* option, long most, int absent);
// --scale K (K >= 1) from the arguments; 1 when absent, 0 when present but not a whole number >= 1.
int ParseScale(int argc, const wchar_t* const* argv);
// The same for this process's command line; prints the usage and returns 0 when it is wrong.
int ScaleFromCommandLine();

// Private (committed, unshared) bytes of the process: its commit charge.
size_t PrivateBytes(HANDLE process = ::GetCurrentProcess());
// The process's own record of its peak private bytes (0 where the platform keeps none).
size_t RecordedPeakPrivateBytes(HANDLE process = ::GetCurrentProcess());
// Open handles of the process. Where GetProcessHandleCount says nothing, its handle values are tried.
DWORD HandleCount(HANDLE process = ::GetCurrentProcess());
// The handle count that the system's process list (SystemProcessInformation, `size` bytes) gives the
// process; 0 when the list does not hold it. Entries may lie at any offset: Wine 8 packs them on 2-byte
// boundaries, where Windows aligns them to 8.
ULONG ProcessListHandleCount(const unsigned char* list, size_t size, DWORD processId);

// Private bytes and handles around one piece of work: before it, at their peak during it (private bytes
// sampled every millisecond and handles every 50 on a thread of its own, and the platform's peak where it
// keeps one), where the work marks them held, and after it has released what it made.
struct MemoryUse {
    size_t before = 0, peak = 0, held = 0, after = 0;
    DWORD handlesBefore = 0, handlesPeak = 0, handlesHeld = 0, handlesAfter = 0;

    double PeakPerItem(double items) const { return items > 0 ? Grown(peak) / items : 0; }
    double HeldPerItem(double items) const { return items > 0 ? Grown(held) / items : 0; }
    // What the work left behind: may be negative when it freed more than it made.
    double KeptBytes() const { return static_cast<double>(after) - static_cast<double>(before); }
    long KeptHandles() const { return static_cast<long>(handlesAfter) - static_cast<long>(handlesBefore); }
    // These figures with what another run kept in place of their own.
    MemoryUse WithKeptOf(const MemoryUse& other) const;

private:
    double Grown(size_t value) const { return value > before ? static_cast<double>(value - before) : 0; }
};

// Measures another process (a server) or this one while it is alive; Mark() records the "held" figures.
class MemoryMeter {
public:
    explicit MemoryMeter(HANDLE process = ::GetCurrentProcess());
    ~MemoryMeter();
    MemoryMeter(const MemoryMeter&) = delete;
    MemoryMeter& operator=(const MemoryMeter&) = delete;

    void Mark();
    // Stops the sampling and takes the "after" figures.
    MemoryUse Finish();

private:
    HANDLE process_;
    size_t recordedPeakBefore_ = 0;
    MemoryUse use_;
    bool finished_ = false;
};

// Runs work() under a meter; work receives the meter to Mark() what it holds before releasing it.
template <typename Work>
MemoryUse MeasureMemory(Work&& work, HANDLE process = ::GetCurrentProcess()) {
    MemoryMeter meter(process);
    work(meter);
    return meter.Finish();
}

// The first run of work: its peak and held figures, and what a second run kept. The first run also pays for
// one-time set-up (libraries loaded, the platform's caches), which is not retained by the work itself.
template <typename Work>
MemoryUse MeasureFirstRun(Work&& work, HANDLE process = ::GetCurrentProcess()) {
    const MemoryUse first = MeasureMemory(work, process);
    return first.WithKeptOf(MeasureMemory(work, process));
}

// One row of the sweep table, printed as "sweep: ..." with fields in a fixed order:
//   measure K items ours_ms floor_ms goal peak_bytes peak_bytes_per_item handles kept_bytes kept_handles
// The measure is one word; floor_ms 0 means the measure has no floor and goal is then a bound on
// microseconds per item; goal 0 means none.
struct SweepRow {
    std::string measure;
    int scale = 1;
    double items = 0;
    double oursMs = 0;
    double floorMs = 0;
    double goal = 0;
    MemoryUse memory;
    double memoryItems = 0;  // the items the memory figures cover, where they are not the timed ones
    // The ratio judged, where that is the median of paired rounds rather than ours / floor: under load the
    // two medians can come from different rounds and tell another story.
    double pairedRatio = 0;
};
void PrintSweepRow(const SweepRow& row);

// "  (goal <= 1.30: met)" beside a figure.
std::string GoalNote(double value, double goal, const char* comparison = "<=");

}  // namespace bench
