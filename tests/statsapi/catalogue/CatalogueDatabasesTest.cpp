/*
 * These tests cover how the catalogue and cache databases are created and opened. They check a
 * first run (folder, both files, exact schemas, encrypted bytes), a reopen that keeps rows, a
 * catalogue file under another pass phrase, a damaged schema, a blocked cache path, and a missing
 * data folder. They also check how the deactivator registry value decides whether auto-restart
 * rows are purged. Each fixture test points the library's folder at a fresh temporary folder
 * through the guard. CreateCacheDatabase leaves its database closed, so the tests reopen the cache
 * themselves with the cache pass phrase.
 */
#include "catalogue/CatalogueDatabases.h"
#include "common/ProcessPlatform.h"
#include "db/KeyedDatabase.h"

#include "BuildSettings.h"
#include "CatalogueFolderGuard.h"
#include "support/ScratchKey.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

using namespace Qorvel;

namespace {

// %% becomes a single % in the format, so the filter is LIKE 'sqlite_%'. In LIKE the underscore
// also matches any character, so SQLite's internal objects are left out.
std::set<std::wstring> SchemaNames(CKeyedDatabase& db, const wchar_t* type) {
    SqlRows rows;
    db.QueryFormat(rows, L"SELECT name FROM sqlite_master WHERE type='%s' AND name NOT LIKE 'sqlite_%%';", type);
    std::set<std::wstring> names;
    for (auto& row : rows) names.insert(row[L"name"]);
    return names;
}

class CatalogueDatabasesTest : public testing::Test {
protected:
    // guard_ is declared after temp_, so it is built once the folder exists and destroyed before
    // the folder goes.
    std::wstring Folder() const { return temp_.Path() + L"\\Norvane\\Velk\\"; }
    std::wstring CataloguePath() const { return Folder() + kCatalogueDatabaseName; }
    std::wstring CachePath() const { return Folder() + kCacheDatabaseName; }
    qvtest::TempFolder temp_;
    qvtest::CatalogueFolderGuard guard_{temp_.Path()};
};

// The tests compare these sets for equality, so a missing table or an extra one fails the test.
const std::set<std::wstring> kCatalogueTables = {
    L"ActualEntryModifications", L"ActualProgramModifications", L"ExeFiles", L"UnmappedExeFiles",
    L"DebuggerRegistration", L"DisabledExeFiles", L"AutoRestartedPrograms", L"AdobeReaderPluginModifications",
    L"__QorvelDB_ConfigTable"};
const std::set<std::wstring> kCatalogueIndexes = {L"ExeFilesProductIdx", L"ExeFilesExeIdx", L"ExeFilesExeProductIdx",
                                                   L"DisabledExeProductIdx", L"DisabledExeExeIdx", L"DisabledExeExeProductIdx"};
const std::set<std::wstring> kCacheTables = {L"MsiFileInfoCache", L"MsiFileInfoCacheDate", L"CompanyInfoCache",
                                              L"CompanyInfoCacheDate", L"__QorvelDB_ConfigTable"};
const std::set<std::wstring> kCacheIndexes = {L"MsiFileInfoCacheIdx", L"CompanyInfoCacheIdx"};

}  // namespace

TEST_F(CatalogueDatabasesTest, FirstRunCreatesTheFolderBothFilesAndTheirSchemas) {
    CKeyedDatabase cache, catalogue;
    std::wstring cachePath;
    CreateCacheDatabase(cache, cachePath);
    EXPECT_EQ(cachePath, CachePath());
    // CreateCacheDatabase creates the file and schema, returns the path and leaves the database
    // closed.
    EXPECT_FALSE(cache.IsOpen());  // closed again
    EXPECT_EQ(OpenCatalogueDatabase(catalogue), 0u);
    EXPECT_TRUE(catalogue.IsOpen());
    // A second open on an already open database is refused with ERROR_ALREADY_INITIALIZED.
    EXPECT_EQ(OpenCatalogueDatabase(catalogue), static_cast<DWORD>(ERROR_ALREADY_INITIALIZED));

    EXPECT_EQ(SchemaNames(catalogue, L"table"), kCatalogueTables);
    EXPECT_EQ(SchemaNames(catalogue, L"index"), kCatalogueIndexes);
    CKeyedDatabase check;
    ASSERT_EQ(check.Open(CachePath(), false, QV_CACHE_PASSPHRASE_TEXT, true), 0u);
    EXPECT_EQ(SchemaNames(check, L"table"), kCacheTables);
    EXPECT_EQ(SchemaNames(check, L"index"), kCacheIndexes);
    // Encrypted: the plain SQLite header is nowhere in the files.
    EXPECT_EQ(qvtest::ReadFileBytes(CataloguePath()).find("SQLite format 3"), std::string::npos);
    EXPECT_EQ(qvtest::ReadFileBytes(CachePath()).find("SQLite format 3"), std::string::npos);
}

TEST_F(CatalogueDatabasesTest, SecondRunKeepsEveryRow) {
    {
        CKeyedDatabase catalogue;
        ASSERT_EQ(OpenCatalogueDatabase(catalogue), 0u);
        ASSERT_TRUE(catalogue.Execute(L"INSERT INTO ExeFiles (Exe, QVID) VALUES ('foo.exe', 'M32:FOO');"));
        ASSERT_TRUE(catalogue.Execute(L"INSERT INTO AutoRestartedPrograms (ProgID) VALUES ('M32:FOO');"));
        CKeyedDatabase cache;
        std::wstring path;
        CreateCacheDatabase(cache, path);
        ASSERT_EQ(cache.Open(path, false, QV_CACHE_PASSPHRASE_TEXT, true), 0u);
        ASSERT_TRUE(cache.Execute(L"INSERT INTO CompanyInfoCache VALUES ('M32:FOO', 'Foo Inc.');"));
    }
    CKeyedDatabase catalogue, cache;
    std::wstring path;
    // Running the creation again on an existing cache file must keep the row inserted before.
    CreateCacheDatabase(cache, path);
    ASSERT_EQ(OpenCatalogueDatabase(catalogue), 0u);
    SqlRows rows;
    ASSERT_TRUE(catalogue.Query(rows, L"SELECT Exe FROM ExeFiles UNION ALL SELECT ProgID FROM AutoRestartedPrograms;"));
    EXPECT_EQ(rows.size(), 2u);
    ASSERT_EQ(cache.Open(path, false, QV_CACHE_PASSPHRASE_TEXT, true), 0u);
    rows.clear();
    ASSERT_TRUE(cache.Query(rows, L"SELECT CompanyName FROM CompanyInfoCache;"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][L"CompanyName"], L"Foo Inc.");
}

TEST_F(CatalogueDatabasesTest, FileUnderAnotherPassPhraseStaysClosedAndUntouched) {
    ::CreateDirectoryW((temp_.Path() + L"\\Norvane").c_str(), nullptr);
    ::CreateDirectoryW(Folder().c_str(), nullptr);
    {
        CKeyedDatabase other;
        ASSERT_EQ(other.Open(CataloguePath(), false, L"another pass phrase", false), 0u);
        ASSERT_TRUE(other.Execute(L"CREATE TABLE Keep (v TEXT); INSERT INTO Keep VALUES ('precious');"));
    }
    // The file must not be empty, so that the byte comparison after the refused open means
    // something.
    const std::string before = qvtest::ReadFileBytes(CataloguePath());
    ASSERT_FALSE(before.empty());
    CKeyedDatabase catalogue;
    // A file under another pass phrase gives ERROR_ACCESS_DENIED, and the library must not write
    // to it.
    EXPECT_EQ(OpenCatalogueDatabase(catalogue), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(catalogue.IsOpen());
    EXPECT_EQ(qvtest::ReadFileBytes(CataloguePath()), before);
}

TEST_F(CatalogueDatabasesTest, TableOfTheSameNameWithOtherColumnsKeepsItsData) {
    {
        CKeyedDatabase catalogue;
        ASSERT_EQ(OpenCatalogueDatabase(catalogue), 0u);
        ASSERT_TRUE(catalogue.Execute(L"DROP TABLE ExeFiles;"));
        // The replacement ExeFiles has no Exe column, so the indexes on that column cannot be
        // created. Another table is dropped so that the open has to recreate it.
        ASSERT_TRUE(catalogue.Execute(L"CREATE TABLE ExeFiles (Name TEXT, Other INTEGER);"));
        ASSERT_TRUE(catalogue.Execute(L"INSERT INTO ExeFiles VALUES ('kept', 1);"));
        ASSERT_TRUE(catalogue.Execute(L"DROP TABLE AdobeReaderPluginModifications;"));
    }
    CKeyedDatabase catalogue;
    EXPECT_EQ(OpenCatalogueDatabase(catalogue), 0u);  // single failures do not change the result
    SqlRows rows;
    ASSERT_TRUE(catalogue.Query(rows, L"SELECT Name, Other FROM ExeFiles;"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][L"Name"], L"kept");
    // The statements after the failing indexes still ran, and the transaction was closed.
    EXPECT_TRUE(SchemaNames(catalogue, L"table").count(L"AdobeReaderPluginModifications"));
    EXPECT_FALSE(SchemaNames(catalogue, L"index").count(L"ExeFilesExeIdx"));
    EXPECT_TRUE(SchemaNames(catalogue, L"index").count(L"DisabledExeExeIdx"));
    // BEGIN and END both succeed only if the open left no transaction running.
    EXPECT_TRUE(catalogue.Execute(L"BEGIN TRANSACTION"));
    EXPECT_TRUE(catalogue.Execute(L"END TRANSACTION"));
}

TEST_F(CatalogueDatabasesTest, UnopenableCacheLeavesNoTraceAndTheCatalogueStillOpens) {
    ::CreateDirectoryW((temp_.Path() + L"\\Norvane").c_str(), nullptr);
    ::CreateDirectoryW(Folder().c_str(), nullptr);
    // A folder sitting at the cache path makes the cache file impossible to create or open.
    ASSERT_TRUE(::CreateDirectoryW(CachePath().c_str(), nullptr));  // a folder where the file should be
    CKeyedDatabase cache, catalogue;
    std::wstring path;
    CreateCacheDatabase(cache, path);
    EXPECT_FALSE(cache.IsOpen());
    // The folder is still there, so the failed creation removed nothing.
    EXPECT_EQ(::GetFileAttributesW(CachePath().c_str()) & FILE_ATTRIBUTE_DIRECTORY, static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(OpenCatalogueDatabase(catalogue), 0u);
}

TEST(CatalogueDatabasesNoFolder, NothingIsTouchedWithoutCommonApplicationData) {
    // An empty folder path stands for a missing common application data folder. Creation then
    // returns an empty path and the open gives ERROR_PATH_NOT_FOUND.
    qvtest::CatalogueFolderGuard guard(L"");
    CKeyedDatabase cache, catalogue;
    std::wstring path;
    CreateCacheDatabase(cache, path);
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(OpenCatalogueDatabase(catalogue), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(catalogue.IsOpen());
}

namespace {

class DeactivatorValue {
public:
    // The key is opened in the 32-bit registry view, the view from which the settings are expected
    // to be read.
    DeactivatorValue() : key_(HKEY_LOCAL_MACHINE, kDeactivatorKey, KEY_WOW64_32KEY) {}
    qvtest::ScratchKey& Key() { return key_; }

private:
    qvtest::ScratchKey key_;
};

size_t AutoRestartRows(CKeyedDatabase& db) {
    SqlRows rows;
    db.Query(rows, L"SELECT id FROM AutoRestartedPrograms;");
    return rows.size();
}

}  // namespace

TEST_F(CatalogueDatabasesTest, DeactivatorFlagsDecideWhetherAutoRestartRecordsStay) {
    // The DWORD cases differ only in the lowest bit: 0 and 2 purge the rows, 1 and 3 keep them. A
    // missing value, a string "0" and a binary value all keep them.
    struct Case { const char* name; DWORD type; DWORD dword; const wchar_t* text; bool keep; } cases[] = {
        {"flags 0", REG_DWORD, 0, nullptr, false},
        {"flags 2", REG_DWORD, 2, nullptr, false},
        {"flags 1", REG_DWORD, 1, nullptr, true},
        {"flags 3", REG_DWORD, 3, nullptr, true},
        {"no value", REG_NONE, 0, nullptr, true},
        {"string 0", REG_SZ, 0, L"0", true},
        {"binary 0", REG_BINARY, 0, nullptr, true},
    };
    CKeyedDatabase catalogue;
    ASSERT_EQ(OpenCatalogueDatabase(catalogue), 0u);
    for (const auto& c : cases) {
        // A row is added before each read, so a purge has something to remove.
        ASSERT_TRUE(catalogue.Execute(L"INSERT INTO AutoRestartedPrograms (ProgID) VALUES ('X');"));
        const size_t before = AutoRestartRows(catalogue);
        // A fresh key is written for each case and goes out of scope at the end of the iteration.
        DeactivatorValue value;
        if (c.type == REG_DWORD) value.Key().Dword(L"ConfigurationFlags", c.dword);
        if (c.type == REG_SZ) value.Key().Text(L"ConfigurationFlags", c.text);
        // These are the same four zero bytes as DWORD 0, but the type is REG_BINARY, and the rows
        // are expected to stay.
        if (c.type == REG_BINARY) value.Key().Raw(L"ConfigurationFlags", REG_BINARY, "\0\0\0\0", 4);
        DeactivatorSettings settings;
        ReadDeactivatorSettings(settings, catalogue);
        EXPECT_FALSE(settings.settingsPending) << c.name;
        EXPECT_EQ(settings.keepAutoRestartRecords, c.keep) << c.name;
        EXPECT_EQ(AutoRestartRows(catalogue), c.keep ? before : 0u) << c.name;
        // Read once only: a second call neither reads nor purges.
        ASSERT_TRUE(catalogue.Execute(L"INSERT INTO AutoRestartedPrograms (ProgID) VALUES ('Y');"));
        const size_t again = AutoRestartRows(catalogue);
        // The same settings object is passed again; once pending is cleared, no read or purge
        // happens, so the row count stays.
        ReadDeactivatorSettings(settings, catalogue);
        EXPECT_EQ(AutoRestartRows(catalogue), again) << c.name;
    }
}

TEST_F(CatalogueDatabasesTest, DeactivatorValueInTheSixtyFourBitViewIsNotRead) {
    CKeyedDatabase catalogue;
    ASSERT_EQ(OpenCatalogueDatabase(catalogue), 0u);
    ASSERT_TRUE(catalogue.Execute(L"INSERT INTO AutoRestartedPrograms (ProgID) VALUES ('X');"));
    qvtest::ScratchKey native(HKEY_LOCAL_MACHINE, kDeactivatorKey, KEY_WOW64_64KEY);
    // On a 64-bit Windows the read from the 32-bit view finds no value, so the records stay and
    // the row count is 1.
    native.Dword(L"ConfigurationFlags", 0);
    DeactivatorSettings settings;
    ReadDeactivatorSettings(settings, catalogue);
    // A 32-bit Windows has one view: the value written "in the 64-bit view" is the one the settings read.
    const bool sixtyFour = CurrentProcessPlatform().nativeIs64Bit;
    EXPECT_EQ(settings.keepAutoRestartRecords, sixtyFour);
    EXPECT_EQ(AutoRestartRows(catalogue), sixtyFour ? 1u : 0u);
}
