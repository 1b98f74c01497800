// The two UserAssist value layouts: the one of Windows 7 and later and the older one.
#pragma once

#include "sources/UserAssistEntry.h"

#include <windows.h>
#include <cstdint>
#include <string>

namespace Qorvel {

enum class UserAssistLayout { Windows7, Older };

// Value data of the Windows 7 layout: one 72-byte record; the run count and the last run time are read.
constexpr DWORD kUserAssistWindows7Size = 72;
constexpr size_t kUserAssistWindows7CountOffset = 4;
constexpr size_t kUserAssistWindows7TimeOffset = 60;  // FILETIME

// Value data of the older layout: 16 bytes, or 8 without the time; the stored count is the starts plus 5.
constexpr DWORD kUserAssistOlderSize = 16;
constexpr DWORD kUserAssistOlderShortSize = 8;
constexpr size_t kUserAssistOlderCountOffset = 4;
constexpr size_t kUserAssistOlderTimeOffset = 8;  // FILETIME
constexpr uint32_t kUserAssistOlderCountBias = 5;

UserAssistLayout CurrentUserAssistLayout();  // by IsWindows7OrLater

// The GUID subkeys of the layout, in reading order; the count is written to `count`.
const wchar_t* const* UserAssistGuids(UserAssistLayout layout, size_t& count);

// Room the data buffer needs: the largest accepted size.
DWORD UserAssistDataRoom(UserAssistLayout layout);

// Judges one value by its decoded name, type and data. On success `entry` holds the path still to be resolved,
// the run count and the last run time; false means the value is skipped.
bool ParseUserAssistValue(UserAssistLayout layout, std::wstring decodedName, DWORD type, const BYTE* data,
                          DWORD size, UserAssistEntry& entry);

}  // namespace Qorvel
