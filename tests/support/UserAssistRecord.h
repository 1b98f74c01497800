// UserAssist values as Explorer writes them, laid out by the reader's own constants, for fixtures,
// benchmarks and the demonstration.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>

#include "sources/UserAssistLayout.h"

namespace qvtest {

// One record of the Windows 7 layout. The focus fields are Explorer's; the library does not read them.
struct UserAssistRecord {
    uint32_t runCount = 0;
    uint64_t lastRun = 0;  // FILETIME ticks
    uint32_t focusCount = 0;
    uint32_t focusMs = 0;
};

// Value data of the Windows 7 layout. A size other than the record's cuts it or pads it with the filler,
// for tests of wrong sizes; a filler other than zero shows a field read from the wrong place.
std::string Windows7UserAssistData(const UserAssistRecord& record, size_t size = Qorvel::kUserAssistWindows7Size,
                                   char filler = 0);
// Value data of the older layout: the stored count (the starts plus the bias) and the last run time.
std::string OlderUserAssistData(uint32_t storedCount, uint64_t lastRun, size_t size = Qorvel::kUserAssistOlderSize,
                                char filler = 0);

// The first GUID the library reads in the Windows 7 layout.
const wchar_t* Windows7UserAssistGuid();
// "<hive>\SOFTWARE\...\UserAssist\<guid>\Count"; an empty hive gives the path below a user's root key.
std::wstring UserAssistCountPath(const std::wstring& hive, const std::wstring& guid);

// The current user's hive name under HKEY_USERS (its SID text); empty when it cannot be had.
std::wstring CurrentUserHive();

// One value in a Count key: the name is the path with its letters rotated.
LSTATUS SetUserAssistValue(HKEY countKey, const std::wstring& path, const std::string& data);

}  // namespace qvtest
