// Uncontended acquire/release pairs: CReadWriteLock against the platform's slim reader/writer lock,
// measured side by side. Each figure is the best of several rounds, in nanoseconds per pair.
#include "common/ReadWriteLock.h"

#include <windows.h>
#include <cstdio>
#include <cstdlib>
#include "BenchClock.h"

namespace {

constexpr int kPairs = 2000000;
constexpr int kRounds = 7;

template <typename Body>
double NanosecondsPerPair(Body body) {
    double best = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        double start = NowSeconds();
        for (int i = 0; i < kPairs; ++i) body();
        double elapsed = (NowSeconds() - start) * 1e9 / kPairs;
        if (elapsed < best) best = elapsed;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 1;  // repeats of the whole table, for a steadier look
    CReadWriteLock lock;
    SRWLOCK slim = SRWLOCK_INIT;
    double lockShared = 0, lockExclusive = 0, slimShared = 0, slimExclusive = 0;
    for (int pass = 0; pass < (rounds > 0 ? rounds : 1); ++pass) {
        // Interleaved so that both locks see the same machine state.
        slimShared = NanosecondsPerPair([&] {
            ::AcquireSRWLockShared(&slim);
            ::ReleaseSRWLockShared(&slim);
        });
        lockShared = NanosecondsPerPair([&] {
            lock.AcquireShared();
            lock.ReleaseShared();
        });
        slimExclusive = NanosecondsPerPair([&] {
            ::AcquireSRWLockExclusive(&slim);
            ::ReleaseSRWLockExclusive(&slim);
        });
        lockExclusive = NanosecondsPerPair([&] {
            lock.AcquireExclusive();
            lock.ReleaseExclusive();
        });
    }
    std::printf("%-28s %12s %12s %8s\n", "pair (uncontended)", "CReadWrite", "SRWLOCK", "ratio");
    std::printf("%-28s %9.1f ns %9.1f ns %8.2f\n", "shared acquire/release", lockShared, slimShared,
                lockShared / slimShared);
    std::printf("%-28s %9.1f ns %9.1f ns %8.2f\n", "exclusive acquire/release", lockExclusive, slimExclusive,
                lockExclusive / slimExclusive);
    std::printf("ratio: %.2f\n", lockShared / slimShared);
    return 0;
}
