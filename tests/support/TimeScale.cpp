#include "support/TimeScale.h"

#include <cwchar>

namespace qvtest {

unsigned TimeScale() {
    static const unsigned scale = [] {
        wchar_t text[16] = {};
        const DWORD length = ::GetEnvironmentVariableW(L"QV_TEST_TIME_SCALE", text, 16);
        if (length == 0 || length >= 16) return 1u;
        wchar_t* end = nullptr;
        const unsigned long value = std::wcstoul(text, &end, 10);
        return end && *end == 0 && value >= 1 && value <= 100 ? static_cast<unsigned>(value) : 1u;
    }();
    return scale;
}

DWORD Scaled(DWORD timeoutMs) {
    if (timeoutMs == 0 || timeoutMs == INFINITE) return timeoutMs;
    const ULONGLONG scaled = static_cast<ULONGLONG>(timeoutMs) * TimeScale();
    return scaled < INFINITE ? static_cast<DWORD>(scaled) : INFINITE - 1;
}

DWORD ScaledQuiet(DWORD timeoutMs) {
    if (timeoutMs == 0 || timeoutMs == INFINITE) return timeoutMs;
    const ULONGLONG scaled = static_cast<ULONGLONG>(timeoutMs) * (TimeScale() < 2 ? TimeScale() : 2);
    return scaled < INFINITE ? static_cast<DWORD>(scaled) : INFINITE - 1;
}

}  // namespace qvtest
