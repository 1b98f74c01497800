/*
 * Tests opening the keyed statistics database read-only and reading it through CSqlConnection and
 * CExeFilesQuery. A fixture gives each test a fresh temporary folder, where a statistics writer or
 * raw SQLite calls build database files. The tests then open those files with
 * OpenStatisticsDatabaseIn and check the return code, the LastError text and what is left on disk.
 * RetryCounter measures the busy retries, and a second raw connection takes locks to force them.
 * One final test uses the machine's real location and removes whatever it created.
 */
#include "db/StatisticsDatabase.h"
#include "db/ExeFilesQuery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iterator>
#include <vector>

#include "BuildSettings.h"
#include "DbTestSupport.h"
#include "common/FileHelpers.h"
#include "common/TimeHelpers.h"
#include "StatsWriter.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

using namespace Qorvel;
using namespace qvtest;

namespace {

// Returns every entry name in the folder except "." and "..". It returns an empty vector when the
// folder is missing or cannot be listed. Tests use it to prove that no journal, copy or set-aside
// file was left behind.
std::vector<std::wstring> ListFolder(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE find = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(find, &entry));
    ::FindClose(find);
    return names;
}

// Each test gets its own TempFolder. The statistics folder under it starts absent, so tests either
// create it with MakeFolder or check that opening creates it.
class StatisticsDatabaseTest : public ::testing::Test {
protected:
    // The folder does not exist yet: opening creates it.
    std::wstring Folder() const { return temp.Path() + L"\\Program Statistics\\"; }
    // The name the open call reads from. Previous names the file that is copied to this name when
    // only it exists.
    std::wstring Current() const { return Folder() + kStatisticsFileName; }
    std::wstring Previous() const { return Folder() + kPreviousStatisticsFileName; }

    // A database as the writer makes it, with a marker setting and a few products.
    void WriteDatabase(const std::wstring& path, const std::wstring& marker,
                       const std::function<void(statswriter::CStatisticsWriter&)>& more = {}) {
        // Writer-made files carry the default DBVersion 2020 and three Products rows. Sorted by
        // Date then ProductID, they read M32:ONE, M32:ONE, SYSTEM. StatementRulesOfTheConnection
        // relies on that order.
        statswriter::CStatisticsWriter writer;
        ASSERT_TRUE(writer.Open(path, true)) << writer.LastError();
        ASSERT_TRUE(writer.SetConfig(L"Marker", marker)) << writer.LastError();
        ASSERT_TRUE(writer.AddProduct(L"2024-07-15 00:00:00", L"M32:ONE", 3, 120)) << writer.LastError();
        ASSERT_TRUE(writer.AddProduct(L"2024-07-16 00:00:00", L"M32:ONE", 2, 60)) << writer.LastError();
        ASSERT_TRUE(writer.AddProduct(L"2024-07-16 00:00:00", L"SYSTEM", 1, 60)) << writer.LastError();
        // The callback runs after the base rows, so it can overwrite Marker or DBVersion, drop
        // tables or add rows.
        if (more) more(writer);
    }

    // Only the open call is shown creating the folder itself. Tests that write files before
    // opening must create it first.
    void MakeFolder() { CreateDirectoryPath(Folder()); }

    // A database with kOneExe mapped to "M32:ONE", and a second, raw connection to it for writes.
    static constexpr const wchar_t* kOneExe = L"\\device\\harddiskvolume1\\a\\b.exe";
    // Returns a second raw connection opened with the statistics key. The caller uses it to take
    // IMMEDIATE or EXCLUSIVE locks while a CSqlConnection reads the same file.
    Qorvel::SqliteHandle WriteOneExeWithWriter(const std::wstring& marker) {
        MakeFolder();
        WriteDatabase(Current(), marker, [](statswriter::CStatisticsWriter& w) {
            w.AddExeFile(kOneExe, L"M32:ONE", L"2024-07-16 00:00:00");
        });
        // BuildStatisticsKey fills exactly 16 bytes, as StatisticsKey checks.
        unsigned char key[16];
        BuildStatisticsKey(key);
        return OpenRaw(Current(), key);
    }

    TempFolder temp;
};

}  // namespace

// The buffer is prefilled with 0xEE so any byte the builder leaves unwritten fails the comparison.
TEST(StatisticsKey, ChainsTheSeedThroughBothConstants) {
    const unsigned char seed = QV_STATS_KEY_SEED_INIT;
    const unsigned char c1[8] = QV_STATS_KEY_CONST1_INIT;
    const unsigned char c2[8] = QV_STATS_KEY_CONST2_INIT;
    unsigned char key[16];
    std::memset(key, 0xEE, sizeof(key));
    BuildStatisticsKey(key);
    // Byte i is the seed combined with every constant byte used up to position i.
    for (int i = 0; i < 16; ++i) {
        unsigned char expected = seed;
        // Even j takes c1[j/2] and odd j takes c2[j/2]. So key[0] = seed^c1[0], key[1] =
        // key[0]^c2[0] and key[2] = key[1]^c1[1]. At i = 15 the highest index used is 7, inside
        // both 8-byte arrays.
        for (int j = 0; j <= i; ++j) expected ^= (j % 2 == 0) ? c1[j / 2] : c2[j / 2];
        EXPECT_EQ(key[i], expected) << i;
    }
}

// The folder must end with the fixed three-level subpath and a trailing backslash. It must not
// contain a doubled separator where the base and the subpath are joined.
TEST(StatisticsFolder, IsUnderCommonApplicationData) {
    std::wstring folder;
    ASSERT_TRUE(GetStatisticsFolder(folder));
    EXPECT_TRUE(EndsWith(folder, L"\\Norvane\\Velk\\Program Statistics\\")) << folder;
    EXPECT_EQ(folder.find(L"\\\\"), std::wstring::npos) << folder;
}

// With neither file present, the open still creates the folder. It then returns the Windows error
// from the failed file open, where 2 is the not-found code. It leaves the connection closed.
TEST_F(StatisticsDatabaseTest, NeitherFilePresentCreatesTheFolderAndFails) {
    CSqlConnection connection;
    DWORD code = OpenStatisticsDatabaseIn(connection, Folder());
    EXPECT_NE(code, 0u);
    EXPECT_EQ(code, 2u) << "the error that the failed file open left";
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_TRUE(StartsWith(connection.LastError(), L"SQLite Error: ")) << connection.LastError();
    EXPECT_TRUE(FileExists(Folder()));
    // The connection is opened read-only, so the failed attempt must not leave an empty database
    // file behind.
    EXPECT_TRUE(ListFolder(Folder()).empty()) << "a read-only open creates nothing";
    SqlRows rows;
    // A closed connection refuses statements with its own message rather than an SQLite one.
    EXPECT_FALSE(connection.Query(L"SELECT 1", rows));
    EXPECT_EQ(connection.LastError(), L"Database not opened");
}

// When only the previous-release file exists, the open copies it byte for byte to the current
// name, opens the copy and keeps the original.
TEST_F(StatisticsDatabaseTest, PreviousReleaseFileIsCopiedOnceAndKept) {
    MakeFolder();
    WriteDatabase(Previous(), L"previous");
    const std::string previousBytes = ReadFileBytes(Previous());
    {
        CSqlConnection connection;
        ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << connection.LastError();
        EXPECT_EQ(connection.GetConfigValue(L"Marker"), L"previous");
    }
    // The read-only open did not change the copy, so it still equals the source bytes.
    EXPECT_EQ(ReadFileBytes(Current()), previousBytes);
    EXPECT_EQ(ReadFileBytes(Previous()), previousBytes);

    // With both present the previous file is ignored, and not copied again.
    WriteDatabase(Current(), L"current", [](statswriter::CStatisticsWriter& w) { w.SetConfig(L"Marker", L"current"); });
    CSqlConnection connection;
    // The folder is passed without its trailing backslash. The open must accept both forms and,
    // with both files present, read the current one.
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder().substr(0, Folder().size() - 1)), 0u);
    EXPECT_EQ(connection.GetConfigValue(L"Marker"), L"current");
    EXPECT_EQ(ReadFileBytes(Previous()), previousBytes);
}

// A second open on an already open connection returns 0 and does nothing. The other folder is not
// created and the previous error text survives.
TEST_F(StatisticsDatabaseTest, OpenOnAnOpenConnectionAndCloseStep) {
    MakeFolder();
    WriteDatabase(Current(), L"x");
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
    SqlRows rows;
    EXPECT_FALSE(connection.Query(L"SELECT * FROM Missing", rows));
    const std::wstring error = connection.LastError();
    EXPECT_EQ(OpenStatisticsDatabaseIn(connection, temp.Path() + L"\\elsewhere"), 0u);
    EXPECT_EQ(connection.LastError(), error) << "unchanged";
    EXPECT_FALSE(FileExists(temp.Path() + L"\\elsewhere"));
    // Closing clears LastError as well as the handle. The second call checks that closing a closed
    // connection is allowed.
    CloseStatisticsDatabase(connection);
    EXPECT_FALSE(connection.IsOpen());
    EXPECT_TRUE(connection.LastError().empty());
    CloseStatisticsDatabase(connection);
}

// An unreadable current file is renamed to "<name>.corrupted.<14 digits>" in the same folder, with
// its bytes unchanged. The open then fails. Both cases start from a removed and recreated folder,
// so the set-aside file is the only entry.
TEST_F(StatisticsDatabaseTest, UnreadableFilesAreSetAsideWithATimeStamp) {
    std::string random(16384, '\0');
    unsigned value = 99;
    for (char& c : random) {
        // A fixed multiply-and-add sequence seeded with 99 yields the same 16 KiB of noise on
        // every run, so failures reproduce.
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 24);
    }
    // Any key other than the one BuildStatisticsKey yields works here. The file is a valid
    // database that the statistics key cannot read.
    const unsigned char otherKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    struct Case {
        const char* name;
        std::function<void(const std::wstring&)> make;
    } cases[] = {
        {"wrong key", [&](const std::wstring& p) { ASSERT_TRUE(MakeDatabase(p, "CREATE TABLE Config(Name, Value);", otherKey)); }},
        {"random bytes", [&](const std::wstring& p) { ASSERT_TRUE(WriteFileBytes(p, random)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RemoveTree(temp.Path() + L"\\Program Statistics");
        MakeFolder();
        c.make(Current());
        const std::string bytes = ReadFileBytes(Current());
        CSqlConnection connection;
        DWORD code = OpenStatisticsDatabaseIn(connection, Folder());
        EXPECT_NE(code, 0u);
        EXPECT_FALSE(connection.IsOpen());
        EXPECT_TRUE(StartsWith(connection.LastError(), L"SQLite Error: ")) << connection.LastError();
        EXPECT_FALSE(FileExists(Current()));
        std::vector<std::wstring> names = ListFolder(Folder());
        ASSERT_EQ(names.size(), 1u);
        const std::wstring prefix = std::wstring(kStatisticsFileName) + L".corrupted.";
        ASSERT_TRUE(StartsWith(names[0], prefix)) << names[0];
        // The first 8 of the 14 stamp digits must equal today's local date, written as year, month
        // and day with no separators.
        std::wstring stamp = names[0].substr(prefix.size());
        ASSERT_EQ(stamp.size(), 14u) << stamp;
        for (wchar_t ch : stamp) EXPECT_TRUE(ch >= L'0' && ch <= L'9') << stamp;
        EXPECT_EQ(stamp.substr(0, 8), FormatTime(CurrentTime(), 1, L"%Y%m%d")) << "local date of the move";
        EXPECT_EQ(ReadFileBytes(Folder() + names[0]), bytes);
    }
}

// A file made with no key is read by a fallback open without the key. A missing DBVersion then
// reads as the caller's default.
TEST_F(StatisticsDatabaseTest, UnencryptedFileIsReadThroughTheFallback) {
    MakeFolder();
    ASSERT_TRUE(MakeDatabase(Current(), "CREATE TABLE Config(Name TEXT UNIQUE PRIMARY KEY, Value TEXT);"
                                        "INSERT INTO Config VALUES('Marker','plain');"));
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << connection.LastError();
    EXPECT_EQ(connection.GetConfigValue(L"Marker"), L"plain");
    EXPECT_EQ(connection.GetConfigValue(L"DBVersion", L"none"), L"none");

    // Unencrypted and without Config: the fallback's probe result stands, and the file stays.
    CloseStatisticsDatabase(connection);
    ::DeleteFileW(Current().c_str());
    // A keyless file with no Config table fails, and the error comes from the fallback's probe of
    // Config. Unlike a file that cannot be read at all, it is not set aside.
    ASSERT_TRUE(MakeDatabase(Current(), "CREATE TABLE Other(x);"));
    EXPECT_NE(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
    EXPECT_EQ(connection.LastError(), L"SQLite Error: no such table: Config");
    EXPECT_TRUE(FileExists(Current()));
}

// A keyed file without a Config table still opens. The version probe's failure does not count, and
// lookups fall back to their defaults.
TEST_F(StatisticsDatabaseTest, KeyedFileWithoutConfigOpensWithTheDefaultVersion) {
    MakeFolder();
    unsigned char key[16];
    BuildStatisticsKey(key);
    ASSERT_TRUE(MakeDatabase(Current(), "CREATE TABLE Products(Date, ProductID);", key));
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << connection.LastError();
    EXPECT_EQ(connection.GetConfigValue(L"DBVersion", L"2020"), L"2020");
}

// The open returns 13 and leaves the connection closed when DBVersion's leading number is 4000 or
// more. Leading spaces and a sign are accepted and trailing text is ignored. A value with no
// digits counts as below the limit, and the 20-digit overflow counts as above. Examples: "4000abc"
// and " 12000" are refused, while "  +3999", "-9000", "abc" and "" open. The file stays in place
// in every case.
TEST_F(StatisticsDatabaseTest, VersionRule) {
    struct Case {
        const wchar_t* version;
        DWORD code;
    } cases[] = {
        {L"2020", 0}, {L"3999", 0}, {L"4000", 13}, {L"1990", 0}, {L"2021", 0}, {L"abc", 0}, {L"", 0},
        {L"  +3999", 0}, {L"-9000", 0}, {L"4000abc", 13}, {L" 12000", 13}, {L"99999999999999999999", 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "DBVersion '" << ToUtf8(c.version) << "'");
        RemoveTree(temp.Path() + L"\\Program Statistics");
        MakeFolder();
        // The writer's default DBVersion is replaced with the case's text before the file is
        // opened.
        WriteDatabase(Current(), L"v", [&](statswriter::CStatisticsWriter& w) { w.SetConfig(L"DBVersion", c.version); });
        CSqlConnection connection;
        EXPECT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), c.code);
        EXPECT_EQ(connection.IsOpen(), c.code == 0);
        if (c.code == 13) {
            EXPECT_EQ(connection.LastError(), L"Database version is newer then expected!");
        }
        EXPECT_TRUE(FileExists(Current()));
    }
}

TEST_F(StatisticsDatabaseTest, DamagedOrBlockedFilesGiveTheirResultsWithoutHarm) {
    // Zero-length file: an empty database; the version reads as the default.
    MakeFolder();
    // SQLite treats a zero-length file as an empty database. The open succeeds and Config lookups
    // return the default.
    ASSERT_TRUE(WriteFileBytes(Current(), std::string()));
    {
        CSqlConnection connection;
        EXPECT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << connection.LastError();
        EXPECT_EQ(connection.GetConfigValue(L"FirstRun", L"d"), L"d");
        // Read-only access must not give the empty file a header.
        EXPECT_EQ(ReadFileBytes(Current()).size(), 0u);
    }

    // Truncated database: page 1 is intact, so it opens; reading the lost pages fails cleanly.
    ::DeleteFileW(Current().c_str());
    WriteDatabase(Current(), L"t", [](statswriter::CStatisticsWriter& w) {
        w.Begin();
        // 3000 inserts in one transaction make a file of more than 40000 bytes. Cutting it in half
        // removes pages that Products needs while page 1 survives.
        for (int i = 0; i < 3000; ++i) w.AddProduct(L"2024-01-01 00:00:00", L"M32:P" + std::to_wstring(i), i, i);
        w.Commit();
    });
    std::string whole = ReadFileBytes(Current());
    ASSERT_GT(whole.size(), 40000u);
    std::string half = whole.substr(0, whole.size() / 2);
    ASSERT_TRUE(WriteFileBytes(Current(), half));
    {
        CSqlConnection connection;
        EXPECT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << connection.LastError();
        SqlRows rows;
        // The damage shows only when a statement reaches the lost pages. The statement fails with
        // an SQL error and the file stays as it was, not set aside.
        EXPECT_FALSE(connection.Query(L"SELECT COUNT(*) AS n, SUM(RunningTime) AS t FROM Products", rows));
        EXPECT_TRUE(StartsWith(connection.LastError(), L"SQL Error: ")) << connection.LastError();
    }
    EXPECT_EQ(ReadFileBytes(Current()), half);

    // A directory where the file should be: the open fails and the directory stays.
    ::DeleteFileW(Current().c_str());
    // A directory under the database name makes the open fail. The directory is neither removed
    // nor renamed, so it stays the folder's only entry.
    ASSERT_TRUE(::CreateDirectoryW(Current().c_str(), nullptr));
    {
        CSqlConnection connection;
        EXPECT_NE(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
        EXPECT_FALSE(connection.IsOpen());
        EXPECT_TRUE(StartsWith(connection.LastError(), L"SQLite Error: ")) << connection.LastError();
    }
    EXPECT_TRUE(::GetFileAttributesW(Current().c_str()) & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(ListFolder(Folder()).size(), 1u);
}

TEST_F(StatisticsDatabaseTest, FlippedBitReadsAsDamageNotAsData) {
    MakeFolder();
    WriteDatabase(Current(), L"bits", [](statswriter::CStatisticsWriter& w) {
        w.Begin();
        for (int i = 0; i < 3000; ++i) w.AddProduct(L"2024-01-01 00:00:00", L"M32:P" + std::to_wstring(i), i, i);
        w.Commit();
    });
    const std::string whole = ReadFileBytes(Current());
    // The check assumes 4096-byte pages. The page arithmetic below depends on the size being a
    // whole number of them.
    ASSERT_EQ(whole.size() % 4096, 0u);
    const size_t pages = whole.size() / 4096;
    ASSERT_GT(pages, 10u);

    // A flipped bit inside the Products pages: the file opens, the scan fails, nothing is moved.
    std::string damaged = whole;
    // For a 20-page file, this flips bit 0x10 of byte (20-3)*4096+1000 = 70632. That byte lies in
    // the late pages that the 3000 Products rows fill.
    damaged[(pages - 3) * 4096 + 1000] ^= 0x10;
    ASSERT_TRUE(WriteFileBytes(Current(), damaged));
    {
        CSqlConnection connection;
        ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << connection.LastError();
        SqlRows rows;
        // A table scan and a scan forced through the Product_Date index both run in one call. The
        // call reports failure when the damaged page is reached. Config lives on other pages, so
        // Marker still reads.
        EXPECT_FALSE(connection.Query(L"SELECT SUM(RunningTime) AS t FROM Products; "
                                      L"SELECT COUNT(*) AS n FROM Products INDEXED BY Product_Date WHERE Date>''", rows));
        EXPECT_TRUE(StartsWith(connection.LastError(), L"SQL Error: ")) << connection.LastError();
        EXPECT_EQ(connection.GetConfigValue(L"Marker"), L"bits");
    }
    EXPECT_EQ(ReadFileBytes(Current()), damaged);

    // A flipped bit in the first page makes the file unreadable: it is set aside.
    damaged = whole;
    // Byte 200 is on the first page. Damage there makes the open fail, and the file is moved aside
    // as the only folder entry.
    damaged[200] ^= 0x01;
    ASSERT_TRUE(WriteFileBytes(Current(), damaged));
    CSqlConnection connection;
    EXPECT_NE(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
    EXPECT_FALSE(FileExists(Current()));
    EXPECT_EQ(ListFolder(Folder()).size(), 1u);
}

// A raw connection holds an EXCLUSIVE transaction with a pending insert, so every read on the
// statistics connection hits a busy database.
TEST_F(StatisticsDatabaseTest, ExclusiveHolderMakesStatementsRetryAndFail) {
    MakeFolder();
    WriteDatabase(Current(), L"held");
    unsigned char key[16];
    BuildStatisticsKey(key);
    Qorvel::SqliteHandle holder = OpenRaw(Current(), key);
    ASSERT_TRUE(holder);
    ASSERT_EQ(ExecRaw(holder.get(), "BEGIN EXCLUSIVE; INSERT INTO Config VALUES('Pending','1');"), SQLITE_OK);

    CSqlConnection connection;
    // The busy probe does not count; the version falls back to its default.
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << connection.LastError();
    EXPECT_TRUE(FileExists(Current())) << "a busy file is never set aside";
    {
        RetryCounter counter;
        SqlRows rows;
        const std::wstring sql = L"SELECT Value FROM Config WHERE Name='Marker'";
        EXPECT_FALSE(connection.Query(sql, rows));
        // A busy statement is tried 5 times with 4 pauses of 100 ms each, 400 ms in all, then
        // fails. The error keeps the statement text after "; when executing SQL: ".
        EXPECT_EQ(counter.attempts, 5);
        EXPECT_EQ(counter.pauses, 4);
        EXPECT_EQ(counter.pausedMs, 400u);
        EXPECT_TRUE(StartsWith(connection.LastError(), L"SQL Error: ")) << connection.LastError();
        EXPECT_TRUE(EndsWith(connection.LastError(), L"; when executing SQL: " + sql)) << connection.LastError();
        EXPECT_TRUE(rows.empty());
    }
    ASSERT_EQ(ExecRaw(holder.get(), "COMMIT;"), SQLITE_OK);
    // RetryCounter counts from its construction. Once the lock is released, each of the two
    // lookups succeeds at its first attempt and sees the committed Pending row.
    RetryCounter counter;
    EXPECT_EQ(connection.GetConfigValue(L"Marker"), L"held");
    EXPECT_EQ(connection.GetConfigValue(L"Pending"), L"1");
    EXPECT_EQ(counter.attempts, 2);
}

// On a closed connection, Query fails and leaves the two rows the caller already had.
// GetConfigValue with a null name returns the default without running SQL, so LastError stays
// empty. With a name, it returns the default and records the closed-connection error.
TEST_F(StatisticsDatabaseTest, StatementRulesOfTheConnection) {
    CSqlConnection closed;
    SqlRows rows(2);
    EXPECT_FALSE(closed.Query(L"SELECT 1", rows));
    EXPECT_EQ(rows.size(), 2u);
    EXPECT_EQ(closed.LastError(), L"Database not opened");
    CSqlConnection untouched;
    EXPECT_EQ(untouched.GetConfigValue(nullptr, L"dflt"), L"dflt");
    EXPECT_EQ(untouched.GetConfigValue(nullptr), L"");
    EXPECT_TRUE(untouched.LastError().empty()) << "no SQL runs without a name";
    EXPECT_EQ(untouched.GetConfigValue(L"FirstRun", L"dflt"), L"dflt");
    EXPECT_EQ(untouched.LastError(), L"Database not opened");

    MakeFolder();
    WriteDatabase(Current(), L"rules");
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
    EXPECT_EQ(connection.GetConfigValue(L"NoSuchName", L"fallback"), L"fallback");
    EXPECT_EQ(connection.GetConfigValue(L"NoSuchName"), L"");
    // The writer itself stores DBVersion 2020, so the empty default is not used.
    EXPECT_EQ(connection.GetConfigValue(L"DBVersion"), L"2020");

    RetryCounter counter;
    rows.clear();
    EXPECT_FALSE(connection.Query(L"SELECT * FROM NoSuchTable", rows));
    // Only busy results are retried. A missing table fails after one attempt and no pause.
    EXPECT_EQ(counter.attempts, 1);
    EXPECT_EQ(counter.pauses, 0);
    EXPECT_EQ(connection.LastError(), L"SQL Error: no such table: NoSuchTable; when executing SQL: SELECT * FROM NoSuchTable");

    rows.clear();
    // Rows from all statements are appended in order: 1 from the first and 3 from Products. A NULL
    // reads as an empty string. A repeated column name keeps its last value, so row 0 has 2 keys
    // and d is "2".
    ASSERT_TRUE(connection.Query(L"SELECT NULL AS v, 1 AS d, 2 AS d; SELECT ProductID FROM Products ORDER BY Date, ProductID", rows));
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].size(), 2u);
    EXPECT_EQ(rows[0][L"v"], L"");
    EXPECT_EQ(rows[0][L"d"], L"2");
    EXPECT_EQ(rows[1][L"ProductID"], L"M32:ONE");
    EXPECT_EQ(rows[3][L"ProductID"], L"SYSTEM");
}

// A Config table without a unique constraint can hold a name twice. The lookup returns the first
// value and records a warning in LastError, but does not fail.
TEST_F(StatisticsDatabaseTest, DoubleSettingsKeepTheFirstValue) {
    MakeFolder();
    ASSERT_TRUE(MakeDatabase(Current(), "CREATE TABLE Config(Name TEXT, Value TEXT);"
                                        "INSERT INTO Config VALUES('FirstRun','2024-01-01 00:00:00');"
                                        "INSERT INTO Config VALUES('FirstRun','2025-01-01 00:00:00');"));
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << connection.LastError();
    EXPECT_EQ(connection.GetConfigValue(L"FirstRun", L"d"), L"2024-01-01 00:00:00");
    EXPECT_EQ(connection.LastError(), L"Double settings in Config table");
}

// A full set of tables is written and then read by the same kinds of statements used elsewhere.
// The file's bytes, its last-write time and the folder contents must not change.
TEST_F(StatisticsDatabaseTest, ReadingNeverWritesTheFile) {
    MakeFolder();
    WriteDatabase(Current(), L"ro", [](statswriter::CStatisticsWriter& w) {
        w.SetConfig(L"FirstRun", L"2024-07-01 00:00:00");
        w.AddExeFile(L"\\device\\harddiskvolume1\\a\\b.exe", L"M32:ONE", L"2024-07-16 00:00:00");
        w.AddStartMenuEntry(L"M32:ONE", L"1", L"2024-07-16 00:00:00", L"0");
        w.AddSecurityProduct(L"M32:ONE", L"2024-07-16 00:00:00", L"0");
    });
    const std::string before = ReadFileBytes(Current());
    FILETIME writtenBefore{}, writtenAfter{};
    {
        HANDLE f = ::CreateFileW(Current().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
        ::GetFileTime(f, nullptr, nullptr, &writtenBefore);
        ::CloseHandle(f);
    }
    {
        CSqlConnection connection;
        ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
        const wchar_t* queries[] = {
            L"SELECT UPPER(ProductID) AS ProductID, SUM(StartCounter) as StartCounter, SUM(RunningTime) as RunningTime, "
            L"MAX(Date) as Date FROM Products WHERE Date<='2030-01-01 00:00:00' GROUP BY ProductID",
            L"SELECT ProductID FROM StartMenuEntries WHERE Outdated=0",
            L"SELECT ProductID, AnalyzeTime FROM ExeFiles WHERE Exe='\\device\\harddiskvolume1\\a\\b.exe'",
            L"SELECT ProductID FROM SecurityProducts",
            L"SELECT COUNT(*) AS Count FROM Products WHERE ProductID LIKE 'SYSTEM'",
        };
        for (const wchar_t* sql : queries) {
            SqlRows rows;
            EXPECT_TRUE(connection.Query(sql, rows)) << connection.LastError();
            EXPECT_FALSE(rows.empty()) << ToUtf8(sql);
        }
        EXPECT_EQ(connection.GetConfigValue(L"FirstRun"), L"2024-07-01 00:00:00");
        // The connection is read-only: a write is refused, not performed.
        SqlRows rows;
        // The connection is opened read-only, so SQLite itself refuses the insert.
        EXPECT_FALSE(connection.Query(L"INSERT INTO Config VALUES('Sneaky','1')", rows));
        EXPECT_TRUE(StartsWith(connection.LastError(), L"SQL Error: attempt to write a readonly database")) << connection.LastError();
        CloseStatisticsDatabase(connection);
    }
    EXPECT_EQ(ReadFileBytes(Current()), before);
    HANDLE f = ::CreateFileW(Current().c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ::GetFileTime(f, nullptr, nullptr, &writtenAfter);
    ::CloseHandle(f);
    EXPECT_EQ(::CompareFileTime(&writtenBefore, &writtenAfter), 0);
    // A single entry also shows that no journal or temporary file was left after closing.
    EXPECT_EQ(ListFolder(Folder()).size(), 1u) << "no journal or other file left";
}

// Builds the reference statement with the key quoted into the SQL text. CExeFilesQuery's answers
// are compared against it.
std::wstring ExeFilesText(const std::wstring& exe) {
    return L"SELECT ProductID, AnalyzeTime FROM ExeFiles WHERE Exe='" + EscapeSqlQuotes(exe) + L"'";
}

// Each key is looked up with the same CExeFilesQuery and with the literal statement. Both passes
// must agree, so reusing the prepared statement has no effect. The keys include an embedded quote,
// a non-ASCII name, a NULL row, a case variant, a missing name, quote-only text and the empty
// string.
TEST_F(StatisticsDatabaseTest, ExeFilesQueryAnswersAsTheStatementTextWould) {
    MakeFolder();
    WriteDatabase(Current(), L"exe", [](statswriter::CStatisticsWriter& w) {
        w.AddExeFile(L"\\device\\harddiskvolume1\\a\\b.exe", L"M32:ONE", L"2024-07-16 00:00:00");
        w.AddExeFile(L"\\device\\harddiskvolume1\\qv'quote\\c.exe", L"M32:TWO", L"2024-07-17 00:00:00");
        w.AddExeFile(L"\\device\\harddiskvolume1\\caf\u00e9\\d.exe", L"M32:THREE", L"");
        w.Execute(L"INSERT INTO ExeFiles VALUES('\\device\\harddiskvolume1\\null.exe', NULL, NULL)");
    });
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
    const std::wstring exes[] = {L"\\device\\harddiskvolume1\\a\\b.exe", L"\\device\\harddiskvolume1\\qv'quote\\c.exe",
                                 L"\\device\\harddiskvolume1\\caf\u00e9\\d.exe", L"\\device\\harddiskvolume1\\null.exe",
                                 L"\\DEVICE\\HARDDISKVOLUME1\\A\\B.EXE",  // compared exactly, case included
                                 L"\\device\\harddiskvolume1\\missing.exe", L"' OR ''='", L""};
    CExeFilesQuery query(connection);
    for (int pass = 0; pass < 2; ++pass) {  // the statement is reused
        for (const std::wstring& exe : exes) {
            // Both vectors start with one placeholder row, so equality also shows that Find
            // appends rather than replaces.
            SqlRows viaQuery(1), viaText(1);  // both append
            EXPECT_TRUE(query.Find(exe, viaQuery)) << connection.LastError();
            ASSERT_TRUE(connection.Query(ExeFilesText(exe), viaText)) << connection.LastError();
            EXPECT_EQ(viaQuery, viaText) << ToUtf8(exe);
            CExeFilesQuery::Match match;
            match.productId = L"left from before";
            EXPECT_TRUE(query.FindFirst(exe, match)) << connection.LastError();
            // Index 0 is the placeholder, so the statement matched when more than one row came
            // back. The row it added is at index 1.
            ASSERT_EQ(match.found, viaText.size() > 1) << ToUtf8(exe);
            // FindFirst overwrites fields that held earlier values. An unmatched key leaves
            // productId empty, not "left from before".
            EXPECT_EQ(match.productId, match.found ? viaText[1][L"ProductID"] : L"") << ToUtf8(exe);
            EXPECT_EQ(match.analyzeTime, match.found ? viaText[1][L"AnalyzeTime"] : L"") << ToUtf8(exe);
        }
    }
    SqlRows rows;
    ASSERT_TRUE(query.Find(exes[0], rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][L"ProductID"], L"M32:ONE");
    EXPECT_EQ(rows[0][L"AnalyzeTime"], L"2024-07-16 00:00:00");
}

// CExeFilesQuery must fail with exactly the error the equivalent statement gives, on a closed
// connection and with the ExeFiles table dropped. It must do so again on a second try, leaving the
// caller's rows empty.
TEST_F(StatisticsDatabaseTest, ExeFilesQueryFailuresReadAsTheStatementsWould) {
    CSqlConnection closed;
    {
        CExeFilesQuery query(closed);
        SqlRows rows;
        EXPECT_FALSE(query.Find(L"x", rows));
        EXPECT_EQ(closed.LastError(), L"Database not opened");
        CExeFilesQuery::Match match;
        EXPECT_FALSE(query.FindFirst(L"x", match));
        EXPECT_FALSE(match.found);
    }
    MakeFolder();
    WriteDatabase(Current(), L"noexe", [](statswriter::CStatisticsWriter& w) { w.Execute(L"DROP TABLE ExeFiles"); });
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
    SqlRows rows;
    const std::wstring exe = L"\\device\\x\\it's.exe";
    EXPECT_FALSE(connection.Query(ExeFilesText(exe), rows));
    const std::wstring expected = connection.LastError();
    EXPECT_TRUE(StartsWith(expected, L"SQL Error: no such table: ExeFiles")) << expected;
    CExeFilesQuery query(connection);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SqlRows none;
        EXPECT_FALSE(query.Find(exe, none));
        EXPECT_EQ(connection.LastError(), expected);
        EXPECT_TRUE(none.empty());
        CExeFilesQuery::Match match;
        EXPECT_FALSE(query.FindFirst(exe, match));
        EXPECT_EQ(connection.LastError(), expected);
    }
}

// Asked about many executables at once, the query answers each as the statement does, the first of several
// rows included, whether by one pass over the table or by a lookup each. It takes the pass only where
// matching bytes answers alike and the table is small beside the list.
TEST_F(StatisticsDatabaseTest, ExeFilesAnswersForManyAreTheStatementsAnswers) {
    // The blob.exe row is stored as a BLOB, which never equals the text key in the statement.
    // twice.exe gets a second row in the cases that allow duplicates. The case variant, missing
    // name, quote text and empty key match nothing.
    const std::wstring keys[] = {L"\\device\\harddiskvolume1\\a\\b.exe",
                                 L"\\device\\harddiskvolume1\\qv'quote\\c.exe",
                                 L"\\device\\harddiskvolume1\\caf\u00e9\\d.exe",
                                 L"\\device\\harddiskvolume1\\null.exe",
                                 L"\\device\\harddiskvolume1\\blob.exe",
                                 L"\\device\\harddiskvolume1\\twice.exe",
                                 L"\\DEVICE\\HARDDISKVOLUME1\\A\\B.EXE",
                                 L"\\device\\harddiskvolume1\\missing.exe",
                                 L"' OR ''='",
                                 L""};
    const std::wstring rows =
        L"INSERT INTO ExeFiles VALUES('\\device\\harddiskvolume1\\twice.exe','M32:FIRST','2024-07-15 00:00:00');"
        L"INSERT INTO ExeFiles VALUES('\\device\\harddiskvolume1\\a\\b.exe','M32:ONE','2024-07-16 00:00:00');"
        L"INSERT INTO ExeFiles VALUES('\\device\\harddiskvolume1\\qv''quote\\c.exe','M32:TWO','2024-07-17 00:00:00');"
        L"INSERT INTO ExeFiles VALUES('\\device\\harddiskvolume1\\caf\u00e9\\d.exe','M32:THREE','');"
        L"INSERT INTO ExeFiles VALUES('\\device\\harddiskvolume1\\null.exe',NULL,NULL);"
        L"INSERT INTO ExeFiles VALUES(CAST('\\device\\harddiskvolume1\\blob.exe' AS BLOB),'M32:BLOB','');";
    const std::wstring second = L"INSERT INTO ExeFiles VALUES('\\device\\harddiskvolume1\\twice.exe','M32:SECOND','');";
    const std::wstring declared = L"CREATE TABLE ExeFiles (Exe TEXT UNIQUE PRIMARY KEY, ProductID TEXT, AnalyzeTime DATE);";
    const std::wstring plain = L"CREATE TABLE ExeFiles (Exe TEXT, ProductID TEXT, AnalyzeTime DATE);";
    const size_t all = std::size(keys);
    struct Case {
        const char* name;
        std::wstring sql;
        // With all 10 keys this gives 20 entries, each key twice in a row.
        size_t asked;  // the first that many keys, each asked twice in a row
        bool pass;
    } cases[] = {
        {"as the statistics database declares it", declared + rows, all, true},
        {"no table", L"", all, false},
        {"no rows", declared, all, true},
        {"large beside the list", declared + rows, 2, false},
        {"rowids spread wider than the list",
         declared + L"INSERT INTO ExeFiles(rowid, Exe, ProductID) VALUES(1,'\\device\\harddiskvolume1\\a\\b.exe','M32:ONE');"
                    L"INSERT INTO ExeFiles(rowid, Exe, ProductID) VALUES(100,'\\device\\harddiskvolume1\\null.exe','M32:X');",
         all, false},
        {"several rows for one executable, no index", plain + rows + second, all, true},
        {"several rows for one executable, indexed",
         plain + L"CREATE INDEX ExeIdx ON ExeFiles (Exe);" + rows + second, all, true},
        {"compared without case", L"CREATE TABLE ExeFiles (Exe TEXT COLLATE NOCASE, ProductID TEXT, AnalyzeTime DATE);" + rows,
         all, false},
        {"declared without a type", L"CREATE TABLE ExeFiles (Exe, ProductID, AnalyzeTime);" + rows, all, false},
        {"without rowids",
         L"CREATE TABLE ExeFiles (Exe TEXT PRIMARY KEY, ProductID TEXT, AnalyzeTime DATE) WITHOUT ROWID;" + rows, all, false},
    };
    MakeFolder();
    for (const Case& c : cases) {
        ::DeleteFileW(Current().c_str());
        WriteDatabase(Current(), L"preload", [&c](statswriter::CStatisticsWriter& w) {
            ASSERT_TRUE(w.Execute(L"DROP TABLE ExeFiles")) << ToUtf8(w.LastError());
            if (!c.sql.empty()) {
                ASSERT_TRUE(w.Execute(c.sql)) << c.name << ": " << ToUtf8(w.LastError());
            }
        });
        CSqlConnection connection;
        ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << c.name;
        std::vector<const std::wstring*> asked;
        for (size_t i = 0; i < c.asked; ++i) asked.insert(asked.end(), {&keys[i], &keys[i]});
        CExeFilesQuery query(connection);
        // The one preexisting element must be gone afterward, so the answers end up one per asked
        // entry.
        std::vector<CExeFilesQuery::Answer> answers(1);  // replaced, not appended to
        EXPECT_EQ(query.FindEach(asked, answers), c.pass ? CExeFilesQuery::Way::Pass : CExeFilesQuery::Way::Lookups)
            << c.name;
        ASSERT_EQ(answers.size(), asked.size()) << c.name;
        for (size_t i = 0; i < asked.size(); ++i) {
            const std::wstring& exe = *asked[i];
            const CExeFilesQuery::Answer& answer = answers[i];
            SqlRows viaText;
            // Each answer is checked against a fresh statement. On failure the stored result must
            // equal the SQLite code the statement left.
            ASSERT_EQ(answer.ok, connection.Query(ExeFilesText(exe), viaText)) << c.name << ", " << ToUtf8(exe);
            if (!answer.ok) {
                EXPECT_EQ(answer.result, connection.LastResult()) << c.name;
                continue;
            }
            EXPECT_EQ(answer.result, SQLITE_OK) << c.name;
            // Here viaText starts empty, so row 0 is the first row the statement returns. For
            // twice.exe that is M32:FIRST.
            ASSERT_EQ(answer.match.found, !viaText.empty()) << c.name << ", " << ToUtf8(exe);
            EXPECT_EQ(answer.match.productId, answer.match.found ? viaText[0][L"ProductID"] : L"")
                << c.name << ", " << ToUtf8(exe);
            EXPECT_EQ(answer.match.analyzeTime, answer.match.found ? viaText[0][L"AnalyzeTime"] : L"")
                << c.name << ", " << ToUtf8(exe);
        }
    }
}

// The pass never waits for a lock: held off, the query asks by lookups, each retried as a statement is.
TEST_F(StatisticsDatabaseTest, ExeFilesAnswersForManyWhenHeldOffComeFromLookups) {
    const std::wstring exe = kOneExe;
    Qorvel::SqliteHandle writer = WriteOneExeWithWriter(L"held");
    ASSERT_TRUE(writer);
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
    CExeFilesQuery query(connection);
    std::vector<CExeFilesQuery::Answer> answers;
    ASSERT_EQ(ExecRaw(writer.get(), "BEGIN EXCLUSIVE; INSERT INTO Config VALUES('Held','1');"), SQLITE_OK);
    {
        RetryCounter counter;
        EXPECT_EQ(query.FindEach({&exe}, answers), CExeFilesQuery::Way::Lookups);
        EXPECT_EQ(counter.pauses, 4);  // the lookup's own, none for the pass
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].result, SQLITE_BUSY);
    ASSERT_EQ(ExecRaw(writer.get(), "COMMIT"), SQLITE_OK);
    EXPECT_EQ(query.FindEach({&exe}, answers), CExeFilesQuery::Way::Pass);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_TRUE(answers[0].match.found);
    EXPECT_EQ(answers[0].match.productId, L"M32:ONE");
}

// The query object keeps one read transaction open from its first lookup until it is destroyed. A
// writer can reserve but cannot commit while it lives.
TEST_F(StatisticsDatabaseTest, ExeFilesQueryHoldsOneReadTransactionForItsLife) {
    Qorvel::SqliteHandle writer = WriteOneExeWithWriter(L"txn");
    ASSERT_TRUE(writer);
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
    {
        CExeFilesQuery query(connection);
        SqlRows rows;
        ASSERT_TRUE(query.Find(L"\\device\\harddiskvolume1\\a\\b.exe", rows));
        ASSERT_EQ(ExecRaw(writer.get(), "BEGIN IMMEDIATE; INSERT INTO Config VALUES('During','1');"), SQLITE_OK);
        // The reader still holds its shared lock, so the writer's commit reports busy. The second
        // Find then reads the same state and appends a second row.
        EXPECT_EQ(ExecRaw(writer.get(), "COMMIT"), SQLITE_BUSY);  // the lookups read one unchanging state
        ASSERT_TRUE(query.Find(L"\\device\\harddiskvolume1\\a\\b.exe", rows));
        EXPECT_EQ(rows.size(), 2u);
    }
    // Once the query object is gone, the pending commit goes through and its row is visible to the
    // connection.
    EXPECT_EQ(ExecRaw(writer.get(), "COMMIT"), SQLITE_OK);  // ended with the object
    EXPECT_EQ(connection.GetConfigValue(L"During"), L"1");

    // Busy: every lookup is tried as often as a statement is, then fails.
    ASSERT_EQ(ExecRaw(writer.get(), "BEGIN EXCLUSIVE; INSERT INTO Config VALUES('Held','1');"), SQLITE_OK);
    {
        CExeFilesQuery query(connection);
        RetryCounter counter;
        SqlRows rows;
        EXPECT_FALSE(query.Find(L"\\device\\harddiskvolume1\\a\\b.exe", rows));
        // Preparing the statement counts as one attempt. The lookup then makes the usual 5 tries
        // with 4 pauses before failing.
        EXPECT_EQ(counter.attempts, 1 + 5);  // the preparation, then five tries of the lookup
        EXPECT_EQ(counter.pauses, 4);
        EXPECT_TRUE(StartsWith(connection.LastError(), L"SQL Error: ")) << connection.LastError();
    }
    EXPECT_EQ(ExecRaw(writer.get(), "COMMIT"), SQLITE_OK);
    EXPECT_EQ(connection.GetConfigValue(L"Held"), L"1");
}

// The one test on the machine's own location: everything it creates is removed again.
TEST(StatisticsDatabaseRealLocation, OpensTheFileInCommonApplicationData) {
    std::wstring folder;
    ASSERT_TRUE(GetStatisticsFolder(folder));
    const std::wstring path = folder + kStatisticsFileName;
    if (FileExists(path)) GTEST_SKIP() << "a statistics database already exists here; it is left alone";

    // Remove, on every path, the file and each folder level that did not exist before.
    struct Cleanup {
        std::wstring file;
        std::vector<std::wstring> createdFolders;  // deepest last
        // The destructor runs on every exit, including an early return from a failed ASSERT. The
        // reversed loop removes the deepest created level first.
        ~Cleanup() {
            ::DeleteFileW(file.c_str());
            for (auto it = createdFolders.rbegin(); it != createdFolders.rend(); ++it) RemoveTree(*it);
        }
    } cleanup;
    cleanup.file = path;
    // Cutting the subfolder's length plus the trailing backslash from the folder leaves the base
    // to which the three levels are appended.
    const std::wstring base = folder.substr(0, folder.size() - std::wcslen(kStatisticsSubfolder) - 1);
    for (const wchar_t* level : {L"\\Norvane", L"\\Norvane\\Velk", L"\\Norvane\\Velk\\Program Statistics"}) {
        if (!FileExists(base + level)) cleanup.createdFolders.push_back(base + level);
    }

    {
        // The writer is scoped so its connection closes before the read-only open.
        statswriter::CStatisticsWriter writer;
        ASSERT_TRUE(writer.Open(path, true)) << writer.LastError();
        ASSERT_TRUE(writer.SetConfig(L"FirstRun", L"2024-05-05 00:00:00"));
    }
    CSqlConnection connection;
    // Without a folder argument the open uses the real statistics location. Closing it below
    // releases the file before Cleanup deletes it.
    ASSERT_EQ(OpenStatisticsDatabase(connection), 0u) << connection.LastError();
    EXPECT_EQ(connection.GetConfigValue(L"FirstRun"), L"2024-05-05 00:00:00");
    CloseStatisticsDatabase(connection);
}
