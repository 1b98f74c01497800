// The folder of the catalogue's database files, below the common application-data folder.
#pragma once

#include <string>

namespace Qorvel {

// Common application data + "\Norvane\Velk\"; false when the shell has no common application-data folder.
bool CatalogueFolder(std::wstring& folder);

// Replaces the common application-data folder for tests: a folder, or an empty text for "not found".
// ClearCommonAppDataOverride returns to the shell's folder.
void OverrideCommonAppData(const std::wstring& folder);
void ClearCommonAppDataOverride();

}  // namespace Qorvel
