#pragma once

#include <windows.h>
#include <string>
#include <vector>

namespace Qorvel {

// The subkey names of HKEY_USERS in enumeration order; empty when it cannot be opened.
std::vector<std::wstring> ListUserHives();

// Any value type read as text up to its first null; false (and empty output) when missing, too long or empty.
bool ReadRegistryText(HKEY key, const wchar_t* valueName, std::wstring& out);

// True only for a REG_DWORD other than 0.
bool ReadRegistryFlag(HKEY key, const wchar_t* valueName);

}  // namespace Qorvel
