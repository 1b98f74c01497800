#include "support/ScopedEnvironmentVariable.h"

#include <windows.h>

#include <vector>

namespace qvtest {

bool ReadEnvironmentVariable(const std::wstring& name, std::wstring& value) {
    value.clear();
    std::vector<wchar_t> buffer(256);
    for (;;) {
        // An empty value and a missing variable both read as 0: only the error tells them apart.
        ::SetLastError(ERROR_SUCCESS);
        const DWORD n = ::GetEnvironmentVariableW(name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return ::GetLastError() != ERROR_ENVVAR_NOT_FOUND;
        if (n < buffer.size()) {
            value.assign(buffer.data(), n);
            return true;
        }
        buffer.resize(n);  // n counts the terminating null here
    }
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const std::wstring& name, const wchar_t* value) : name_(name) {
    wasSet_ = ReadEnvironmentVariable(name_, old_);
    ::SetEnvironmentVariableW(name_.c_str(), value);
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const std::wstring& name, const std::wstring& value)
    : ScopedEnvironmentVariable(name, value.c_str()) {}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    ::SetEnvironmentVariableW(name_.c_str(), wasSet_ ? old_.c_str() : nullptr);
}

}  // namespace qvtest
