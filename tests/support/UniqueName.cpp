#include "support/UniqueName.h"

#include <windows.h>

namespace qvtest {

// Joins the prefix, the process ID, an atomically incremented counter for the process, and the
// tick count's last five digits, for example "long_4120_3_81234".
std::wstring UniqueName(const std::wstring& prefix) {
    static volatile LONG counter = 0;
    return prefix + L"_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
           std::to_wstring(::InterlockedIncrement(&counter)) + L"_" + std::to_wstring(::GetTickCount() % 100000);
}

}  // namespace qvtest
