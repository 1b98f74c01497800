// Uncontended acquire/release pairs: CReadWriteLock against the platform's slim reader/writer lock,
// measured side by side, and beside them the platform calls that a lock built on a critical section with
// per-thread bookkeeping makes at least for one shared pair: the thread's id, and the critical section
// entered and left once to acquire and once to release. Each figure is the best of several rounds, in nanoseconds per pair; --scale K
// runs K times as many pairs per round.
#include "common/ReadWriteLock.h"

#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include "BenchClock.h"
#include "BenchScale.h"

namespace {

constexpr int kPairs = 2000000;
constexpr int kRounds = 7;
constexpr double kGoal = 1.30;  // shared pair against SRWLOCK

template <typename Body>
double NanosecondsPerPair(long long pairs, Body body) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        double start = NowSeconds();
        for (long long i = 0; i < pairs; ++i) body();
        double elapsed = (NowSeconds() - start) * 1e9 / static_cast<double>(pairs);
        if (elapsed < best) best = elapsed;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int scale = bench::ScaleFromCommandLine();
    if (scale == 0) return 2;
    const long long pairs = static_cast<long long>(kPairs) * scale;
    // A first number repeats the whole table, for a steadier look.
    const int rounds = argc > 1 && argv[1][0] != '-' ? std::atoi(argv[1]) : 1;
    Qorvel::CReadWriteLock lock;
    SRWLOCK slim = SRWLOCK_INIT;
    CRITICAL_SECTION section;
    ::InitializeCriticalSection(&section);
    ::SetCriticalSectionSpinCount(&section, 400);
    volatile DWORD owner = 0;
    double lockShared = 0, lockExclusive = 0, slimShared = 0, slimExclusive = 0, sectionPair = 0;
    for (int pass = 0; pass < (rounds > 0 ? rounds : 1); ++pass) {
        // Interleaved so that both locks see the same machine state.
        slimShared = NanosecondsPerPair(pairs, [&] {
            ::AcquireSRWLockShared(&slim);
            ::ReleaseSRWLockShared(&slim);
        });
        lockShared = NanosecondsPerPair(pairs, [&] {
            lock.AcquireShared();
            lock.ReleaseShared();
        });
        sectionPair = NanosecondsPerPair(pairs, [&] {
            owner = ::GetCurrentThreadId();
            ::EnterCriticalSection(&section);
            ::LeaveCriticalSection(&section);
            owner = ::GetCurrentThreadId();
            ::EnterCriticalSection(&section);
            ::LeaveCriticalSection(&section);
        });
        slimExclusive = NanosecondsPerPair(pairs, [&] {
            ::AcquireSRWLockExclusive(&slim);
            ::ReleaseSRWLockExclusive(&slim);
        });
        lockExclusive = NanosecondsPerPair(pairs, [&] {
            lock.AcquireExclusive();
            lock.ReleaseExclusive();
        });
    }
    std::printf("%-28s %12s %12s %8s\n", "pair (uncontended)", "CReadWrite", "SRWLOCK", "ratio");
    std::printf("%-28s %9.1f ns %9.1f ns %8.2f\n", "shared acquire/release", lockShared, slimShared,
                lockShared / slimShared);
    std::printf("%-28s %9.1f ns %9.1f ns %8.2f\n", "exclusive acquire/release", lockExclusive, slimExclusive,
                lockExclusive / slimExclusive);
    std::printf("%-28s %12s %9.1f ns %8.2f\n", "  critical section twice", "", sectionPair, lockShared / sectionPair);
    std::printf("shared pair / SRWLOCK%s\n", bench::GoalNote(lockShared / slimShared, kGoal).c_str());
    ::DeleteCriticalSection(&section);
    // The lock holds no data: memory is that of the process around one round of shared pairs.
    const bench::MemoryUse memory = bench::MeasureMemory([&](bench::MemoryMeter&) {
        for (long long i = 0; i < pairs; ++i) {
            lock.AcquireShared();
            lock.ReleaseShared();
        }
    });
    bench::SweepRow row{"lock-shared-pair", scale, static_cast<double>(pairs), lockShared * static_cast<double>(pairs) / 1e6,
                        slimShared * static_cast<double>(pairs) / 1e6, kGoal, memory};
    bench::PrintSweepRow(row);
    bench::PrintSweepRow({"lock-shared-vs-section", scale, static_cast<double>(pairs), lockShared * static_cast<double>(pairs) / 1e6,
                          sectionPair * static_cast<double>(pairs) / 1e6, 0, bench::MemoryUse{}});
    std::printf("ratio: %.2f\n", lockShared / slimShared);
    return 0;
}
