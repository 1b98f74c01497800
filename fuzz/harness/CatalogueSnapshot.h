// The catalogue as a comparable text: every entry with its children, the fields read from the registrations.
#pragma once

#include "catalogue/ProgramEntry.h"

#include <string>
#include <vector>

namespace qvfuzz {

// Install dates are left out: a registration without one reads as the time of the reading.
std::string CatalogueSnapshot(const std::vector<Qorvel::ProgramEntry>& entries);

// The catalogue's two database files in the catalogue folder of `commonAppData`.
std::wstring CatalogueDatabasePath(const std::wstring& commonAppData);
std::wstring CacheDatabasePath(const std::wstring& commonAppData);

// Whether the file opens under its key and passes SQLite's integrity check (a missing file passes: the
// next construction creates it).
bool DatabaseReadable(const std::wstring& path, const wchar_t* passphrase, std::string& problem);

}  // namespace qvfuzz
