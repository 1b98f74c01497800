// The catalogue's two keyed database files: their schemas, and the deactivator setting that purges one table.
#pragma once

#include <windows.h>
#include <string>

namespace Qorvel {

class CKeyedDatabase;

constexpr const wchar_t* kCatalogueDatabaseName = L"QVProgMan.10.qvdb";
constexpr const wchar_t* kCacheDatabaseName = L"QVProgManagerCache.10.qvdb";
constexpr const wchar_t* kDeactivatorKey = L"Software\\Norvane\\Velk\\ProgramDeactivator";

// Creates the folder and the cache database with its tables, then closes it; path receives the file's
// full path (left empty when there is no common application-data folder).
void CreateCacheDatabase(CKeyedDatabase& cache, std::wstring& path);

// Opens (creating when missing) the catalogue database and its tables. 0 done; ERROR_PATH_NOT_FOUND without
// a common application-data folder; ERROR_ACCESS_DENIED when the file did not open; ERROR_ALREADY_INITIALIZED
// when it is open already.
DWORD OpenCatalogueDatabase(CKeyedDatabase& catalogue);

struct DeactivatorSettings {
    bool keepAutoRestartRecords = true;
    bool settingsPending = true;
};

// Reads the deactivator flags once and empties AutoRestartedPrograms when they turn its records off.
void ReadDeactivatorSettings(DeactivatorSettings& settings, CKeyedDatabase& catalogue);

}  // namespace Qorvel
