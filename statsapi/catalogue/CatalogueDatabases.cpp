/*
 * Sets up the catalogue's two keyed database files in the catalogue folder. The cache file is
 * created with its tables and closed again, while the catalogue file is opened, given its tables
 * and left open for the caller. Each schema runs statement by statement between BEGIN and END
 * TRANSACTION, and every CREATE uses IF NOT EXISTS, so running it again on an existing file adds
 * nothing. ReadDeactivatorSettings reads a registry flag through the settings object and may empty
 * the AutoRestartedPrograms table of the open catalogue.
 */
#include "catalogue/CatalogueDatabases.h"

#include "catalogue/CatalogueFolder.h"
#include "common/FileHelpers.h"
#include "winsupport/RegKey.h"
#include "db/KeyedDatabase.h"

#include "BuildSettings.h"

namespace Qorvel {

namespace {

// Each cache table has a companion date table keyed by its lookup column, plus an index on that
// column.
const wchar_t* const kCacheStatements[] = {
    L"BEGIN TRANSACTION",
    L"CREATE TABLE IF NOT EXISTS MsiFileInfoCache(MsiDB TEXT, FileName TEXT, FileSize INT64, Path TEXT, ProductCode TEXT, MSIDisplayName TEXT);",
    L"CREATE TABLE IF NOT EXISTS MsiFileInfoCacheDate(MsiDB TEXT PRIMARY KEY, Time DateTime);",
    L"CREATE INDEX IF NOT EXISTS MsiFileInfoCacheIdx ON MsiFileInfoCache (MsiDB);",
    L"CREATE TABLE IF NOT EXISTS CompanyInfoCache(QVID TEXT, CompanyName TEXT);",
    L"CREATE TABLE IF NOT EXISTS CompanyInfoCacheDate(QVID TEXT PRIMARY KEY, Time DateTime);",
    L"CREATE INDEX IF NOT EXISTS CompanyInfoCacheIdx ON CompanyInfoCache (QVID);",
    L"END TRANSACTION",
};

// The unique indexes on (Exe, QVID) make a second row with the same pair fail in ExeFiles and in
// DisabledExeFiles.
const wchar_t* const kCatalogueStatements[] = {
    L"BEGIN TRANSACTION",
    L"CREATE TABLE IF NOT EXISTS ActualEntryModifications (id INTEGER PRIMARY KEY AUTOINCREMENT, EntryID TEXT, EntryCategory TEXT, Time DATE, Data TEXT);",
    L"CREATE TABLE IF NOT EXISTS ActualProgramModifications (id INTEGER PRIMARY KEY AUTOINCREMENT, ProgID TEXT, Time DATE, Data TEXT);",
    L"CREATE TABLE IF NOT EXISTS ExeFiles (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, QVID TEXT, Path TEXT, AnalyzeTime DATE, DataSource TEXT);",
    L"CREATE INDEX IF NOT EXISTS ExeFilesProductIdx ON ExeFiles (QVID);",
    L"CREATE INDEX IF NOT EXISTS ExeFilesExeIdx ON ExeFiles (Exe);",
    L"CREATE UNIQUE INDEX IF NOT EXISTS ExeFilesExeProductIdx ON ExeFiles (Exe, QVID);",
    L"CREATE TABLE IF NOT EXISTS UnmappedExeFiles (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, Path TEXT, AnalyzeTime DATE, DataSource TEXT);",
    L"CREATE TABLE IF NOT EXISTS DebuggerRegistration (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, QVID TEXT);",
    L"CREATE TABLE IF NOT EXISTS DisabledExeFiles (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, QVID TEXT, Path TEXT, DisableTime DATE);",
    L"CREATE INDEX IF NOT EXISTS DisabledExeProductIdx ON DisabledExeFiles (QVID);",
    L"CREATE INDEX IF NOT EXISTS DisabledExeExeIdx ON DisabledExeFiles (Exe);",
    L"CREATE UNIQUE INDEX IF NOT EXISTS DisabledExeExeProductIdx ON DisabledExeFiles (Exe, QVID);",
    L"CREATE TABLE IF NOT EXISTS AutoRestartedPrograms (id INTEGER PRIMARY KEY AUTOINCREMENT, ProgID TEXT, Time DATE, DisplayName TEXT, Data TEXT);",
    L"CREATE TABLE IF NOT EXISTS AdobeReaderPluginModifications (id INTEGER PRIMARY KEY AUTOINCREMENT, PluginID TEXT, Time DATE, Data TEXT);",
    L"END TRANSACTION",
};

// One statement per call; a failure is recorded by the database and the next statement still runs.
template <size_t N>
void RunAll(CKeyedDatabase& db, const wchar_t* const (&statements)[N]) {
    // Failures do not stop the loop: if BEGIN fails, the CREATE statements still run outside a
    // transaction.
    for (const wchar_t* statement : statements) db.Execute(statement);
}

}  // namespace

void CreateCacheDatabase(CKeyedDatabase& cache, std::wstring& path) {
    std::wstring folder;
    // Without a folder, path is not assigned.
    if (!CatalogueFolder(folder)) return;
    // Creation is attempted every time and its result is ignored; a missing folder shows up as a
    // failed Open.
    CreateDirectoryPath(folder);
    path = folder + kCacheDatabaseName;
    // path is already set when Open fails, so the caller gets the file name even though no tables
    // were made.
    if (cache.Open(path, false, QV_CACHE_PASSPHRASE_TEXT, false) != 0) return;
    RunAll(cache, kCacheStatements);
    // Closed once the schema exists; later users open the file again through path.
    cache.Close();
}

DWORD OpenCatalogueDatabase(CKeyedDatabase& catalogue) {
    // Checked first so that a second call does not reopen a database that is already in use.
    if (catalogue.IsOpen()) return ERROR_ALREADY_INITIALIZED;
    std::wstring folder;
    if (!CatalogueFolder(folder)) return ERROR_PATH_NOT_FOUND;
    // The folder is created only when it is missing.
    if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryPath(folder);
    catalogue.Open(folder + kCatalogueDatabaseName, false, QV_CATALOGUE_PASSPHRASE_TEXT, false);
    // Any open failure is reported as ERROR_ACCESS_DENIED; the value returned by Open is not
    // examined.
    if (!catalogue.IsOpen()) return ERROR_ACCESS_DENIED;
    // Schema statement failures are not reported; an open catalogue always gives 0.
    RunAll(catalogue, kCatalogueStatements);
    return 0;
}

void ReadDeactivatorSettings(DeactivatorSettings& settings, CKeyedDatabase& catalogue) {
    // Each call starts from keeping the records; only the call that finds the settings pending
    // reads the registry, so only that call can purge.
    settings.keepAutoRestartRecords = true;
    if (settings.settingsPending) {
        settings.settingsPending = false;
        qv::RegKey key;
        // KEY_WOW64_32KEY reads the 32-bit registry view on 64-bit Windows.
        if (key.Open(HKEY_LOCAL_MACHINE, kDeactivatorKey, KEY_QUERY_VALUE | KEY_WOW64_32KEY) == ERROR_SUCCESS) {
            DWORD value = 0, type = 0, bytes = sizeof(value);
            // The value counts only as a REG_DWORD. Bit 0 set keeps the records: a value of 2
            // purges the table, while 3 keeps it.
            if (::RegQueryValueExW(key.Get(), L"ConfigurationFlags", nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                   &bytes) == ERROR_SUCCESS &&
                type == REG_DWORD)
                settings.keepAutoRestartRecords = (value & 1) != 0;
        }
    }
    if (!settings.keepAutoRestartRecords) catalogue.Execute(L"DELETE FROM AutoRestartedPrograms;");
}

}  // namespace Qorvel
