/*
 * Reads an environment variable in two calls: one asks its size, the next fills a buffer of
 * exactly that size.
 */
#include "common/EnvironmentValue.h"

#include <windows.h>

namespace Qorvel {

bool EnvironmentValue(const wchar_t* name, std::wstring& out) {
    out.clear();
    const DWORD needed = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (needed == 0) return false;
    std::wstring buffer(needed, L'\0');
    const DWORD written = ::GetEnvironmentVariableW(name, &buffer[0], needed);
    // A result at or above the size means the value grew between the two calls.
    if (written == 0 || written >= needed) return false;
    buffer.resize(written);
    out.swap(buffer);
    return !out.empty();
}

}  // namespace Qorvel
