// The program statistics database: location, keyed read-only opening, takeover of the previous
// release's file, setting aside of an unreadable file, the version rule.
#pragma once

#include <windows.h>
#include <string>

#include "db/SqlConnection.h"

namespace Qorvel {

constexpr const wchar_t* kStatisticsSubfolder = L"Norvane\\Velk\\Program Statistics\\";
constexpr const wchar_t* kStatisticsFileName = L"ProgramStatistics.2013.qvdb";
constexpr const wchar_t* kPreviousStatisticsFileName = L"ProgramStatistics.10.qvdb";
constexpr const wchar_t* kExpectedDatabaseVersion = L"2020";

// Common application data + "\Norvane\Velk\Program Statistics\" (with the trailing backslash);
// false when the common application-data folder is unknown.
bool GetStatisticsFolder(std::wstring& folder) noexcept;

// Opens the current database of the statistics folder read-only. 0 on success; 2 when the folder
// is unknown; 13 for a database version of 4000 or above; otherwise the Win32 error left by the
// failed open (12 when there is none). On failure the connection is closed.
DWORD OpenStatisticsDatabase(CSqlConnection& connection) noexcept;

// As above, in the given folder (with or without a trailing backslash) instead of the common one.
DWORD OpenStatisticsDatabaseIn(CSqlConnection& connection, const std::wstring& folder) noexcept;

void CloseStatisticsDatabase(CSqlConnection& connection) noexcept;

// The 16-byte statistics key, built from the build's seed and constants.
void BuildStatisticsKey(unsigned char key[16]) noexcept;

}  // namespace Qorvel
