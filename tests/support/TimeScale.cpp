/*
 * Reads the time scale from the environment once and stretches wait limits by it, capping the
 * factor at 2 for waits that must pass quietly.
 */
#include "support/TimeScale.h"

#include <cwchar>

namespace qvtest {

unsigned TimeScale() {
    static const unsigned scale = [] {
        wchar_t text[16] = {};
        const DWORD length = ::GetEnvironmentVariableW(L"QV_TEST_TIME_SCALE", text, 16);
        // A length of 0 means the variable is absent; a length of 16 or more is the buffer size it
        // would need, so the text was not read.
        if (length == 0 || length >= 16) return 1u;
        wchar_t* end = nullptr;
        const unsigned long value = std::wcstoul(text, &end, 10);
        // The whole text must be digits in range: "3x" stops at x, "0" and "200" fall outside 1 to
        // 100, and each of these gives 1.
        return end && *end == 0 && value >= 1 && value <= 100 ? static_cast<unsigned>(value) : 1u;
    }();
    return scale;
}

namespace {

DWORD Stretched(DWORD timeoutMs, unsigned factor) {
    if (timeoutMs == 0 || timeoutMs == INFINITE) return timeoutMs;
    const ULONGLONG scaled = static_cast<ULONGLONG>(timeoutMs) * factor;
    // The multiplication is done in 64 bits. For example, 3,000,000,000 ms times 2 exceeds the
    // DWORD range and gives INFINITE - 1, so a stretched limit never turns into an endless wait.
    return scaled < INFINITE ? static_cast<DWORD>(scaled) : INFINITE - 1;
}

}  // namespace

DWORD Scaled(DWORD timeoutMs) { return Stretched(timeoutMs, TimeScale()); }

// The factor is capped at 2: a scale of 5 gives 2, and a scale of 1 stays 1.
DWORD ScaledQuiet(DWORD timeoutMs) { return Stretched(timeoutMs, TimeScale() < 2 ? TimeScale() : 2); }

}  // namespace qvtest
