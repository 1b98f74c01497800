// Statistics database files for the drivers: clean ones as the service writes them, files whose rows are
// hostile, and the check that a file the library opened is unchanged or set aside whole.
#pragma once

#include "FuzzHarness.h"
#include "support/FileBytes.h"

#include <string>
#include <vector>

namespace qvfuzz {

// Product identifiers of the clean fixture.
extern const wchar_t* const kFixtureIds[5];

// A clean statistics database in `folder` under the library's file name: keyed, or plain when `keyed` is
// false. Returns its bytes (empty on failure); `pageSize` receives the page size.
std::string MakeCleanStatisticsFile(const std::wstring& folder, bool keyed, size_t& pageSize);

// A plain database at `path` with a random schema (tables or columns missing, indexes dropped) and rows
// whose values are hostile: NULL or huge identifiers, dates that are not dates, negative and overflowing
// counters, duplicates. `ids` receives identifiers worth asking about.
bool MakeHostileStatisticsFile(const std::wstring& path, Rng& rng, std::string& description, std::vector<std::wstring>& ids);

// The library only reads the file: after it opened `path`, either the file holds `original` still, or it
// is gone and exactly one "<path>.corrupted.<14 digits>" holds `original`. Set-aside files are removed.
// Returns true when the file was set aside.
bool CheckUnchangedOrSetAside(Harness& harness, const std::wstring& path, const std::string& original);

}  // namespace qvfuzz
