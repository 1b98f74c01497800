// Time limits of tests on a slower platform: where every instruction runs slower than on the platform
// itself, as in the emulated guest of the i686 tests, QV_TEST_TIME_SCALE (1 to 100) stretches the limits
// within which a test waits for something to happen. Limits a test expects to pass (a wait of 0 that must
// find a process still running) stay as they are.
#pragma once

#include <windows.h>

namespace qvtest {

// The factor from QV_TEST_TIME_SCALE, read once; 1 when it is absent or out of range.
unsigned TimeScale();

// timeoutMs stretched by the factor; 0 and INFINITE stay.
DWORD Scaled(DWORD timeoutMs);

// A time within which something must not happen, where what would make it happen runs on the platform's
// timers (a server's monitor pass): stretched at most twice. Every run waits all of it, and a wait that is
// too short can only let a fault through, never fail a sound run.
DWORD ScaledQuiet(DWORD timeoutMs);

}  // namespace qvtest
