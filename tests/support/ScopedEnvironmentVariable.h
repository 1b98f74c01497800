// A variable of this process's environment (inherited by the programs it starts), set or removed for
// the object's lifetime and then put back as it was: its value, empty, or not set at all.
#pragma once

#include <string>

namespace qvtest {

class ScopedEnvironmentVariable {
public:
    // A null value removes the variable; an empty one sets it empty.
    ScopedEnvironmentVariable(const std::wstring& name, const wchar_t* value);
    ScopedEnvironmentVariable(const std::wstring& name, const std::wstring& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::wstring name_;
    bool wasSet_ = false;
    std::wstring old_;
};

// The variable's value; false when it is not set (an empty value is set).
bool ReadEnvironmentVariable(const std::wstring& name, std::wstring& value);

}  // namespace qvtest
