// The two UserAssist value layouts: the one of Windows 7 and later and the older one.
#pragma once

#include "sources/UserAssistEntry.h"

#include <windows.h>
#include <string>

enum class UserAssistLayout { Windows7, Older };

UserAssistLayout CurrentUserAssistLayout();  // by IsWindows7OrLater

// The GUID subkeys of the layout, in reading order; the count is written to `count`.
const wchar_t* const* UserAssistGuids(UserAssistLayout layout, size_t& count);

// Room the data buffer needs: the largest accepted size.
DWORD UserAssistDataRoom(UserAssistLayout layout);

// Judges one value by its decoded name, type and data. On success `entry` holds the path still to be resolved,
// the run count and the last run time; false means the value is skipped.
bool ParseUserAssistValue(UserAssistLayout layout, const std::wstring& decodedName, DWORD type, const BYTE* data,
                          DWORD size, UserAssistEntry& entry);
