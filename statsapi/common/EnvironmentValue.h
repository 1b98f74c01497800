#pragma once

#include <string>

namespace Qorvel {

// The process's environment value of that name; false (and `out` empty) when it is unset or empty.
bool EnvironmentValue(const wchar_t* name, std::wstring& out);

}  // namespace Qorvel
