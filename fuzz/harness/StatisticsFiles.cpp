/*
 * Builds statistics databases for the drivers and checks what became of one afterwards.
 * MakeCleanStatisticsFile writes a well-formed file, keyed or plain, with 40 days of rows, then
 * returns its bytes with a page size and deletes the file. MakeHostileStatisticsFile writes a
 * plain file with randomly chosen schemas and values of the wrong type, size or form, and hands
 * back the ids to try against it. CheckUnchangedOrSetAside then decides whether the file stayed
 * byte for byte or was moved whole to a .corrupted. name with a 14-digit stamp.
 */
#include "StatisticsFiles.h"

#include "winsupport/UniqueHandle.h"
#include "db/SqliteHandle.h"
#include "statsapi/engine/EngineFixtures.h"

#include <sqlite3.h>

#include <climits>
#include <cstdio>
#include <memory>

namespace qvfuzz {

// The ids include a quote, a percent sign and an underscore, which matter in SQL text and LIKE
// patterns; the clean file gives the last one no Products rows.
const wchar_t* const kFixtureIds[5] = {L"SYSTEM", L"M32:QVFUZZAPP", L"M64:QV'QUOTE", L"U[S-1-5-21-9]:QV%_APP", L"M32:QVIDLE"};

namespace {

using Statement = Qorvel::SqliteStatement;

// True only when the whole script ran; the error text is discarded.
bool Exec(sqlite3* db, const std::string& sql) { return ::sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

// One value of a hostile row, bound as SQLite stores what a careless writer gives it.
void BindHostile(sqlite3_stmt* statement, int index, Rng& rng, const std::string& good) {
    // Cases 9 to 11 fall to default, so the good value is bound in 3 of 12 draws and a hostile one
    // in the other 9.
    switch (rng.Below(12)) {
    case 0: ::sqlite3_bind_null(statement, index); break;
    case 1: ::sqlite3_bind_int64(statement, index, LLONG_MAX); break;
    case 2: ::sqlite3_bind_int64(statement, index, LLONG_MIN); break;
    case 3: ::sqlite3_bind_int64(statement, index, static_cast<int64_t>(rng.Next())); break;
    // A huge real or a negative fraction, where an integer or a date would be expected.
    case 4: ::sqlite3_bind_double(statement, index, rng.Chance(50) ? 1e300 : -0.5); break;
    case 5: {
        // The blob is a local that dies at the end of this case, before the statement is stepped;
        // SQLITE_TRANSIENT has SQLite copy it at binding, as in the other cases.
        const std::string blob = rng.Bytes(rng.Below(40));
        ::sqlite3_bind_blob(statement, index, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
        break;
    }
    case 6: {
        static const char* const kTexts[] = {"", "yesterday", "2024-13-45 99:99:99", "2024-02-30", "0000-00-00 00:00:00",
                                             "9999-12-31 23:59:59", "1601-01-01", "-1", "abc", "2147483648", "   42xyz",
                                             "2024-07-15", "2024-07-15 12", "%", "'", "SYSTEM"};
        ::sqlite3_bind_text(statement, index, rng.Pick(kTexts), -1, SQLITE_TRANSIENT);
        break;
    }
    case 7: {
        // Between 1000 and 200000 copies of one capital letter.
        const std::string huge(static_cast<size_t>(rng.Range(1000, 200000)), static_cast<char>('A' + rng.Below(26)));
        ::sqlite3_bind_text(statement, index, huge.data(), static_cast<int>(huge.size()), SQLITE_TRANSIENT);
        break;
    }
    case 8: {
        std::string text = rng.Bytes(rng.Below(30));  // not even UTF-8
        ::sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        break;
    }
    default: ::sqlite3_bind_text(statement, index, good.data(), static_cast<int>(good.size()), SQLITE_TRANSIENT); break;
    }
}

// Midnight of a day index from 0 to 59 plus 0 to 86399 seconds, as the text DateText gives.
std::string GoodDate(Rng& rng) { return qvtest::DateText(qvtest::Midnight(static_cast<int>(rng.Below(60))) + static_cast<Qorvel::TimeValue>(rng.Below(86400))); }

}  // namespace

std::string MakeCleanStatisticsFile(const std::wstring& folder, bool keyed, size_t& pageSize) {
    // Any file left from an earlier input is deleted first, so the new one starts empty.
    const std::wstring path = folder + L"\\" + Qorvel::kStatisticsFileName;
    ::DeleteFileW(path.c_str());
    {
        Qorvel::SqliteHandle plain;
        std::unique_ptr<qvtest::StatisticsDatabaseFile> file;
        sqlite3* db = nullptr;
        if (keyed) {
            file = std::make_unique<qvtest::StatisticsDatabaseFile>(folder);
            // Every failure to build returns an empty string.
            if (!file->Valid()) return {};
        } else {
            if (Qorvel::OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, plain) != SQLITE_OK) return {};
            db = plain.get();
            if (!Exec(db, qvtest::StatisticsReadSchema())) return {};
        }
        // Statements go through the keyed file object or plain sqlite3_exec, so one script builds
        // both kinds; single statements that fail are not reported.
        auto run = [&](const std::string& sql) { return keyed ? file->Exec(sql) : Exec(db, sql); };
        run("BEGIN");
        run("INSERT OR REPLACE INTO Config VALUES('FirstRun','" + qvtest::DateText(qvtest::Midnight(40)) + "')");
        run("INSERT OR REPLACE INTO Config VALUES('LastAnalyzeTime','" + qvtest::DateText(Qorvel::CurrentTime() - 3600) + "')");
        // 40 days × 4 ids give 160 Products rows; day 7 gets StartCounter 3 and RunningTime 420.
        for (int day = 0; day < 40; ++day) {
            for (const wchar_t* id : kFixtureIds) {
                // Compared by pointer, which holds because id is taken from the same array.
                if (id == kFixtureIds[4]) continue;  // idle: never used
                run("INSERT INTO Products VALUES('" + qvtest::DateText(qvtest::Midnight(day) + 7200) + "','" + qvtest::Quoted(id) +
                    "'," + std::to_string(day % 5 + 1) + "," + std::to_string(day * 60) + ",1,2,3,4)");
            }
        }
        run("INSERT INTO StartMenuEntries VALUES('M32:QVIDLE',1,'',0)");
        // The doubled quote is SQL's escape for one quote, so the stored id is M64:QV'QUOTE.
        run("INSERT INTO SecurityProducts VALUES('M64:QV''QUOTE','',0)");
        run("INSERT INTO ExeFiles VALUES('\\device\\harddiskvolume1\\qvfuzz\\app.exe','M32:QVFUZZAPP','" +
            qvtest::DateText(Qorvel::CurrentTime() - 60) + "')");
        run("COMMIT");
    }
    // The file is deleted right after this, so the returned bytes are the only copy.
    std::string bytes = qvtest::ReadFileBytes(path);
    ::DeleteFileW(path.c_str());
    // The page size is given as 4096 here, not read from the file's header.
    pageSize = 4096;
    return bytes;
}

bool MakeHostileStatisticsFile(const std::wstring& path, Rng& rng, std::string& description, std::vector<std::wstring>& ids) {
    ::DeleteFileW(path.c_str());
    Qorvel::SqliteHandle handle;
    if (Qorvel::OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, handle) != SQLITE_OK) return false;
    sqlite3* db = handle.get();
    static const char* const kProducts[] = {
        "CREATE TABLE Products (Date DATE, ProductID TEXT, StartCounter INTEGER, RunningTime INTEGER, GUIActivateCount INTEGER, "
        "GUIIdleFocusTime INTEGER, GUIVisibleTime INTEGER, GUIAvgScreenCoverage INTEGER)",
        "CREATE TABLE Products (Date DATE, ProductID TEXT)",                       // columns missing
        "CREATE TABLE Products (ProductID TEXT, StartCounter TEXT, Date BLOB, RunningTime REAL)",  // other order and types
        "CREATE TABLE Products (x)",
        ""};                                                                      // no table at all
    static const char* const kConfig[] = {"CREATE TABLE Config(Name TEXT UNIQUE PRIMARY KEY, Value TEXT)",
                                          "CREATE TABLE Config(Name, Value)", "CREATE TABLE Config(Value TEXT)", ""};
    static const char* const kOthers[] = {
        "CREATE TABLE ExeFiles (Exe TEXT UNIQUE PRIMARY KEY, ProductID TEXT, AnalyzeTime DATE)",
        "CREATE TABLE StartMenuEntries (ProductID TEXT UNIQUE PRIMARY KEY, NrOfEntries INTEGER, AnalyzeTime DATE, Outdated INTEGER(1))",
        "CREATE TABLE SecurityProducts (ProductID TEXT UNIQUE PRIMARY KEY, AnalyzeTime DATE, Outdated INTEGER(1))"};
    // Products kind 4 and Config kind 3 are empty statements, which leave that table out.
    const size_t productsKind = rng.Below(5), configKind = rng.Below(4);
    Exec(db, kProducts[productsKind]);
    Exec(db, kConfig[configKind]);
    unsigned others = 0;
    for (const char* sql : kOthers)
        if (rng.Chance(70)) Exec(db, sql), ++others;
    // Only kind 0 may get the unique index, with a 30% chance; it then rejects the duplicate rows
    // inserted below.
    const bool uniqueIndex = productsKind == 0 && rng.Chance(30);
    if (uniqueIndex) Exec(db, "CREATE UNIQUE INDEX Product_Date ON Products (Date, ProductID)");

    Exec(db, "BEGIN");
    static const char* const kSettings[] = {"DBVersion", "FirstRun", "LastAnalyzeTime", "LastAnalyseTime", "Version"};
    static const char* const kVersions[] = {"2020", "3999", "4000", "1990", "abc", "-5", "99999999999999999999", "  +2500x"};
    for (const char* name : kSettings) {
        if (!rng.Chance(70)) continue;
        // Prepared again for each setting; when Config has no Name column or does not exist,
        // preparation fails and the setting is skipped.
        Statement statement = Qorvel::PrepareSqlite(db, "INSERT INTO Config(Name, Value) VALUES(?, ?)");
        if (!statement) continue;
        ::sqlite3_bind_text(statement.get(), 1, name, -1, SQLITE_STATIC);
        // DBVersion is the only name starting with D, so it alone gets a version text as its good
        // value; the others get a date.
        BindHostile(statement.get(), 2, rng, name[0] == 'D' ? rng.Pick(kVersions) : GoodDate(rng));
        ::sqlite3_step(statement.get());
    }
    const unsigned rows = static_cast<unsigned>(rng.Below(60));
    std::vector<std::string> goodIds;
    for (const wchar_t* id : kFixtureIds) goodIds.push_back(Qorvel::ToUtf8(id));
    for (unsigned row = 0; row < rows; ++row) {
        // When Products lacks any of these four columns or the table itself, preparation fails and
        // the loop stops without rows.
        Statement statement = Qorvel::PrepareSqlite(db, "INSERT INTO Products(Date, ProductID, StartCounter, RunningTime) VALUES(?, ?, ?, ?)");
        if (!statement) break;
        const std::string id = goodIds[rng.Below(goodIds.size())];
        // sqlite3_reset keeps the bindings, so the three steps insert the same values.
        const unsigned copies = rng.Chance(10) ? 3 : 1;  // duplicate rows where no index forbids them
        BindHostile(statement.get(), 1, rng, GoodDate(rng));
        BindHostile(statement.get(), 2, rng, id);
        // Values from a little below zero to well above usual, before BindHostile may replace
        // them.
        BindHostile(statement.get(), 3, rng, std::to_string(rng.Range(-5, 1000)));
        BindHostile(statement.get(), 4, rng, std::to_string(rng.Range(-5, 100000)));
        for (unsigned c = 0; c < copies; ++c) {
            ::sqlite3_step(statement.get());
            ::sqlite3_reset(statement.get());
        }
    }
    for (unsigned row = 0; row < 10; ++row) {
        Statement statement =
            Qorvel::PrepareSqlite(db, rng.Chance(50) ? "INSERT INTO ExeFiles VALUES(?, ?, ?)" : "INSERT INTO StartMenuEntries VALUES(?, 1, ?, ?)");
        if (!statement) continue;
        BindHostile(statement.get(), 1, rng, goodIds[rng.Below(goodIds.size())]);
        BindHostile(statement.get(), 2, rng, goodIds[rng.Below(goodIds.size())]);
        BindHostile(statement.get(), 3, rng, GoodDate(rng));
        ::sqlite3_step(statement.get());
    }
    Exec(db, "COMMIT");
    // ids gets the five fixture ids, a 100000-unit id and an empty one, appended after anything it
    // already holds.
    for (const wchar_t* id : kFixtureIds) ids.push_back(id);
    ids.push_back(std::wstring(100000, L'A'));
    ids.push_back(L"");
    char text[160];
    // snprintf cuts the description to the 160-byte buffer.
    std::snprintf(text, sizeof(text), "hostile plain file: Products kind %u, Config kind %u, %u other tables, %s, %u rows",
                  static_cast<unsigned>(productsKind), static_cast<unsigned>(configKind), others,
                  uniqueIndex ? "unique index" : "no unique index", rows);
    description = text;
    return true;
}

bool CheckUnchangedOrSetAside(Harness& harness, const std::wstring& path, const std::string& original) {
    std::vector<std::wstring> setAside;
    const size_t slash = path.find_last_of(L'\\');
    // With no backslash, npos + 1 wraps to 0 and the folder is empty.
    const std::wstring folder = path.substr(0, slash + 1), name = path.substr(slash + 1);
    WIN32_FIND_DATAW found;
    // Found names carry no folder, so the folder of path is put in front of each.
    qv::UniqueFind search(::FindFirstFileW((path + L".corrupted.*").c_str(), &found));
    if (search) {
        do {
            setAside.push_back(folder + found.cFileName);
        } while (::FindNextFileW(search.Get(), &found));
    }
    // Two outcomes pass: the file in place and unchanged with nothing set aside, or the file gone
    // and exactly one set-aside copy holding the original bytes.
    const bool present = ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (present) {
        if (qvtest::ReadFileBytes(path) != original) harness.Fail("the statistics file changed");
        if (!setAside.empty()) harness.Fail("a file was set aside although the file is still in place");
    } else if (setAside.size() != 1) {
        harness.Fail("the statistics file is gone and %u files were set aside", static_cast<unsigned>(setAside.size()));
    } else {
        // 11 is the length of .corrupted., so the rest of the name is the stamp, which must be
        // exactly 14 decimal digits.
        const std::wstring stamp = setAside[0].substr(path.size() + 11);
        bool digits = stamp.size() == 14;
        for (wchar_t c : stamp) digits = digits && c >= L'0' && c <= L'9';
        if (!digits) harness.Fail("set-aside name %s does not end in 14 digits", Printable(setAside[0]).c_str());
        if (qvtest::ReadFileBytes(setAside[0]) != original) harness.Fail("the set-aside file does not hold the original bytes");
    }
    // Set-aside files are deleted whatever the outcome, so the next input starts with none.
    for (const std::wstring& file : setAside) ::DeleteFileW(file.c_str());
    // True when the file was moved aside instead of staying in place.
    return !present;
}

}  // namespace qvfuzz
