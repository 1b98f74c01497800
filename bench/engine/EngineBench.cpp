// The statistics manager's first answers against the bare aggregating query on the same file, and the
// later answers from memory, all through QVPSGetProgramStatistics. The first UserAssist answer is set
// against its own floor: the UserAssist records read, the device name of each drive asked once, one pass
// over ExeFiles with one prepared statement, and the catalogue built when the load needed one.
//   1,000,000 Products rows (2,000 products x 500 days) and 2,000 UserAssist paths of a bench user;
//   --scale K keeps K x 500 days and K x 2,000 paths.
#include "api/FlatExports.h"
#include "catalogue/ProgramManager.h"
#include "common/FileHelpers.h"
#include "winsupport/RegKey.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "codec/PageCodec.h"
#include "db/ExeFilesQuery.h"
#include "db/SqliteHandle.h"
#include "db/StatisticsDatabase.h"
#include "engine/ManagerRegistry.h"
#include "engine/ProgramStatisticsManager.h"
#include "sources/DevicePaths.h"
#include "sources/UserAssistReader.h"
#include "support/StatisticsSchema.h"
#include "support/SystemTimeZone.h"
#include "support/UserAssistRecord.h"

#include <windows.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>
#include "BenchClock.h"
#include "BenchScale.h"

namespace {

constexpr int kProducts = 2000;
int g_days = 500;             // times the scale
int g_userAssistPaths = 2000;  // times the scale
constexpr double kFirstQueryGoal = 1.05;
constexpr double kUserAssistGoal = 1.15;
constexpr double kLaterQueryGoalUs = 0.4;
constexpr int kLaterQueries = 100000;
constexpr int kRounds = 5;
constexpr const wchar_t* kBenchUser = L"S-1-5-21-4242-9-qvbench";

std::wstring ProductId(int i) {
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"M32:BENCHPRODUCT%04d", i);
    return buffer;
}

bool Exec(sqlite3* db, const std::string& sql) { return ::sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

Qorvel::SqliteHandle OpenKeyed(const std::wstring& path, int flags) {
    Qorvel::SqliteHandle db;
    unsigned char key[16];
    Qorvel::BuildStatisticsKey(key);
    if (Qorvel::OpenSqlite(path, flags, db) != SQLITE_OK || ::sqlite3_key(db.get(), key, 16) != SQLITE_OK) db.reset();
    return db;
}

// The bench's files and registry data, removed at the end.
struct Workspace {
    std::wstring folder;
    std::wstring programs;
    ~Workspace() {
        qv::RegKey users;
        if (users.Open(HKEY_USERS, nullptr, KEY_ALL_ACCESS) == ERROR_SUCCESS) ::RegDeleteTreeW(users.Get(), kBenchUser);
        for (int i = 0; i < g_userAssistPaths; ++i) {
            ::DeleteFileW((programs + L"\\p" + std::to_wstring(i) + L".exe").c_str());
        }
        ::RemoveDirectoryW(programs.c_str());
        ::DeleteFileW((folder + L"\\" + Qorvel::kStatisticsFileName).c_str());
        ::RemoveDirectoryW(folder.c_str());
    }
};

bool WriteDatabase(const std::wstring& path, const std::vector<std::wstring>& exePaths) {
    Qorvel::SqliteHandle db = OpenKeyed(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!db) return false;
    if (!Exec(db.get(), qvtest::StatisticsSchemaOf({"Config", "ExeFiles", "Products"}) + "BEGIN")) {
        return false;
    }
    sqlite3_stmt* insert = nullptr;
    if (::sqlite3_prepare_v2(db.get(), "INSERT INTO Products (Date, ProductID, StartCounter, RunningTime) VALUES(?,?,?,?)",
                             -1, &insert, nullptr) != SQLITE_OK) {
        return false;
    }
    const Qorvel::TimeValue today = Qorvel::CurrentTime() - 3600;
    std::vector<std::string> ids;
    for (int p = 0; p < kProducts; ++p) ids.push_back(Qorvel::ToUtf8(ProductId(p)));
    bool ok = true;
    for (int d = 0; d < g_days && ok; ++d) {
        const std::string date = Qorvel::ToUtf8(Qorvel::FormatTime(today - static_cast<Qorvel::TimeValue>(d) * 86400));
        for (int p = 0; p < kProducts && ok; ++p) {
            ::sqlite3_bind_text(insert, 1, date.c_str(), -1, SQLITE_STATIC);
            ::sqlite3_bind_text(insert, 2, ids[p].c_str(), -1, SQLITE_STATIC);
            ::sqlite3_bind_int(insert, 3, 1 + (p + d) % 7);
            ::sqlite3_bind_int(insert, 4, 60 * (1 + p % 11));
            ok = ::sqlite3_step(insert) == SQLITE_DONE;
            ::sqlite3_reset(insert);
        }
    }
    ::sqlite3_finalize(insert);
    const std::string analyzed = Qorvel::ToUtf8(Qorvel::FormatTime(Qorvel::CurrentTime()));
    for (size_t i = 0; i < exePaths.size() && ok; ++i) {
        std::wstring device;
        Qorvel::DrivePathToDevicePath(exePaths[i], device);
        Qorvel::ToLowerAscii(device);
        ok = Exec(db.get(), "INSERT INTO ExeFiles VALUES('" + Qorvel::ToUtf8(Qorvel::EscapeSqlQuotes(device)) + "','" +
                                Qorvel::ToUtf8(ProductId(static_cast<int>(i) % kProducts)) + "','" + analyzed + "')");
    }
    return ok && Exec(db.get(), "COMMIT");
}

bool WriteUserAssist(const std::vector<std::wstring>& exePaths) {
    qv::RegKey key;
    const std::wstring path = qvtest::UserAssistCountPath(kBenchUser, qvtest::Windows7UserAssistGuid());
    if (key.Create(HKEY_USERS, path.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    qvtest::UserAssistRecord record;
    record.lastRun = ((static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime) - 864000000000ull;
    for (size_t i = 0; i < exePaths.size(); ++i) {
        record.runCount = 1 + static_cast<uint32_t>(i % 5);
        if (qvtest::SetUserAssistValue(key.Get(), exePaths[i], qvtest::Windows7UserAssistData(record)) != ERROR_SUCCESS)
            return false;
    }
    return true;
}

// Keeps the floor's conversions from being optimised away.
volatile __int64 g_sink = 0;

// Each group's row counted, and its date taken to local time as any answer must (the manager converts
// every group's "yyyy-mm-dd hh:mm:ss" through the runtime's local calendar).
int CountRow(void* rows, int columns, char** values, char**) {
    ++*static_cast<long*>(rows);
    if (columns < 4 || !values[3]) return 0;
    struct tm fields {};
    if (std::sscanf(values[3], "%d-%d-%d %d:%d:%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday, &fields.tm_hour,
                    &fields.tm_min, &fields.tm_sec) == 6) {
        fields.tm_year -= 1900;
        fields.tm_mon -= 1;
        fields.tm_isdst = -1;
        g_sink += _mktime64(&fields);
    }
    return 0;
}

// The floor: the manager's aggregating statement alone, on its own keyed read-only connection.
double BareAggregate(const std::wstring& path, long& rows) {
    Qorvel::SqliteHandle db = OpenKeyed(path, SQLITE_OPEN_READONLY);  // the manager opens before its first query too
    const double start = NowSeconds();
    const std::string sql = "SELECT UPPER(ProductID) AS ProductID, SUM(StartCounter) as StartCounter, SUM(RunningTime) as "
                            "RunningTime, MAX(Date) as Date FROM Products WHERE Date<='" +
                            Qorvel::ToUtf8(Qorvel::FormatTime(Qorvel::CurrentTime())) + "' GROUP BY ProductID";
    rows = 0;
    if (!db || ::sqlite3_exec(db.get(), sql.c_str(), CountRow, &rows, nullptr) != SQLITE_OK) rows = -1;
    return NowSeconds() - start;
}

// The UserAssist floor: what any first UserAssist answer has to do at least. The connection is opened
// before the clock starts, as the manager opens its own before its first query.
double UserAssistFloor(const std::wstring& path, bool withCatalogue, size_t& entries, long& exeRows) {
    Qorvel::SqliteHandle db = OpenKeyed(path, SQLITE_OPEN_READONLY);
    const double start = NowSeconds();
    {
        Qorvel::CUserAssistReader reader;
        std::vector<Qorvel::UserAssistEntry> list;
        Qorvel::ReadUserAssist(reader, list);
        entries = list.size();
        // The database maps device paths: each drive's device name, asked once.
        bool asked[26] = {};
        wchar_t device[MAX_PATH];
        for (const Qorvel::UserAssistEntry& entry : list) {
            if (entry.path.size() < 3 || entry.path[1] != L':' || entry.path[0] < L'a' || entry.path[0] > L'z') continue;
            if (asked[entry.path[0] - L'a']) continue;
            asked[entry.path[0] - L'a'] = true;
            const wchar_t drive[] = {entry.path[0], L':', L'\0'};
            ::QueryDosDeviceW(drive, device, MAX_PATH);
        }
    }
    exeRows = -1;
    sqlite3_stmt* pass = nullptr;
    if (db && ::sqlite3_prepare_v2(db.get(), "SELECT Exe, ProductID, AnalyzeTime FROM ExeFiles", -1, &pass, nullptr) ==
                  SQLITE_OK) {
        exeRows = 0;
        size_t bytes = 0;
        while (::sqlite3_step(pass) == SQLITE_ROW) {
            for (int column = 0; column < 3; ++column) bytes += static_cast<size_t>(::sqlite3_column_bytes(pass, column));
            ++exeRows;
        }
        if (bytes == 0) exeRows = -1;
    }
    ::sqlite3_finalize(pass);
    if (withCatalogue) Qorvel::GetProgramManager(true);  // built and let go again
    return NowSeconds() - start;
}

// Where a first UserAssist load spends beyond its floor: the statistics database's mapping asked for every
// path by the load's own query object, one indexed lookup per path against one pass over the table, each
// on a fresh connection as a load finds it; the floor's bare pass; and each mapping's time read back into a
// time value. Milliseconds, best of three. The table holds one row per path, so lookups / pass is also how
// many rows per path asked a pass may read before it stops paying.
struct UserAssistSplit {
    double perPathLookups = 1e30, onePassAnswers = 1e30, onePass = 1e30, timeValues = 1e30;
};
UserAssistSplit SplitUserAssistLoad(const std::wstring& folder, const std::wstring& path,
                                    const std::vector<std::wstring>& devicePaths) {
    UserAssistSplit split;
    std::vector<const std::wstring*> asked;
    for (const std::wstring& device : devicePaths) asked.push_back(&device);
    std::vector<std::string> times;
    for (int round = 0; round < 3; ++round) {
        for (int byPass = 0; byPass < 2; ++byPass) {
            Qorvel::CSqlConnection connection;
            if (Qorvel::OpenStatisticsDatabaseIn(connection, folder) != 0) return split;
            const double start = NowSeconds();
            Qorvel::CExeFilesQuery query(connection);
            if (byPass) {
                std::vector<Qorvel::CExeFilesQuery::Answer> answers;
                if (query.FindEach(asked, answers) != Qorvel::CExeFilesQuery::Way::Pass) continue;  // not taken: no figure
                for (const Qorvel::CExeFilesQuery::Answer& answer : answers) g_sink += answer.match.found;
            } else {
                Qorvel::CExeFilesQuery::Match match;
                for (const std::wstring& device : devicePaths) g_sink += query.FindFirst(device, match) && match.found;
            }
            double& best = byPass ? split.onePassAnswers : split.perPathLookups;
            best = std::min(best, (NowSeconds() - start) * 1e3);
        }
        Qorvel::SqliteHandle db = OpenKeyed(path, SQLITE_OPEN_READONLY);
        if (!db) return split;
        double start = NowSeconds();
        sqlite3_stmt* pass = nullptr;
        times.clear();
        if (::sqlite3_prepare_v2(db.get(), "SELECT Exe, ProductID, AnalyzeTime FROM ExeFiles", -1, &pass, nullptr) == SQLITE_OK)
            while (::sqlite3_step(pass) == SQLITE_ROW)
                times.emplace_back(reinterpret_cast<const char*>(::sqlite3_column_text(pass, 2)));
        ::sqlite3_finalize(pass);
        split.onePass = std::min(split.onePass, (NowSeconds() - start) * 1e3);
        start = NowSeconds();
        for (const std::string& text : times) g_sink += Qorvel::ParseTime(Qorvel::FromUtf8(text));
        split.timeValues = std::min(split.timeValues, (NowSeconds() - start) * 1e3);
    }
    return split;
}

Qorvel::ManagerHandle NewManager(const std::wstring& folder) {
    Qorvel::CProgramStatisticsManager::ResolverSetup setup;
    setup.systemFolders = {L"c:\\windows"};
    return Qorvel::CManagerRegistry::Instance().Add(std::make_shared<Qorvel::CProgramStatisticsManager>(0, folder, setup));
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

HQVPSMANAGER AsHandle(Qorvel::ManagerHandle handle) { return reinterpret_cast<HQVPSMANAGER>(static_cast<uintptr_t>(handle)); }

// The first query of a fresh manager; its time in seconds, or a negative value when it failed or found no starts.
double FirstQuery(const std::wstring& folder, DWORD flags, const std::wstring& id, ProgramStatisticsRecord& record);

// One flat query; its time in seconds, or a negative value when it failed.
double TimedQuery(Qorvel::ManagerHandle handle, DWORD flags, const std::wstring& id, ProgramStatisticsRecord& record) {
    record = ProgramStatisticsRecord{};
    record.cbSize = 20;
    const double start = NowSeconds();
    const DWORD rc = QVPSGetProgramStatistics(AsHandle(handle), flags, id.c_str(), 0, 0, 0, 0, &record);
    const double elapsed = NowSeconds() - start;
    return rc == ERROR_SUCCESS ? elapsed : -1.0;
}

double FirstQuery(const std::wstring& folder, DWORD flags, const std::wstring& id, ProgramStatisticsRecord& record) {
    const Qorvel::ManagerHandle manager = NewManager(folder);
    const double elapsed = TimedQuery(manager, flags, id, record);
    Qorvel::CloseManager(manager);
    return record.StartCounter > 0 ? elapsed : -1.0;
}

// Private bytes and handles around one manager's first query from one source, the manager closed after;
// what is kept is that of a second manager doing the same.
bench::MemoryUse FirstLoadMemory(const std::wstring& folder, DWORD flags, const std::wstring& id) {
    return bench::MeasureFirstRun([&](bench::MemoryMeter& meter) {
        const Qorvel::ManagerHandle manager = NewManager(folder);
        ProgramStatisticsRecord record{};
        TimedQuery(manager, flags, id, record);
        meter.Mark();
        Qorvel::CloseManager(manager);
    });
}

}  // namespace

int main() {
    const int scale = bench::ScaleFromCommandLine();
    if (scale == 0) return 2;
    g_days *= scale;
    g_userAssistPaths *= scale;
    qvtest::FollowSystemTimeZone();
    Qorvel::codec::EnsurePageCodecRegistered();

    Workspace work;
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    work.folder = std::wstring(temp) + L"qvbench-engine-" + std::to_wstring(::GetCurrentProcessId());
    work.programs = work.folder + L"-programs";
    Qorvel::CreateDirectoryPath(work.folder + L"\\");
    Qorvel::CreateDirectoryPath(work.programs + L"\\");
    std::vector<std::wstring> exePaths;
    for (int i = 0; i < g_userAssistPaths; ++i) {
        std::wstring path = work.programs + L"\\p" + std::to_wstring(i) + L".exe";
        qv::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        exePaths.push_back(path);
    }
    // UserAssist paths arrive as long paths in lower case; the database maps their device form.
    std::vector<std::wstring> lowered;
    for (const std::wstring& path : exePaths) {
        wchar_t longPath[MAX_PATH] = {};
        ::GetLongPathNameW(path.c_str(), longPath, MAX_PATH);
        std::wstring text = longPath;
        Qorvel::ToLowerAscii(text);
        lowered.push_back(text);
    }
    const std::wstring file = work.folder + L"\\" + Qorvel::kStatisticsFileName;
    const double writeStart = NowSeconds();
    if (!WriteDatabase(file, lowered) || !WriteUserAssist(exePaths)) {
        std::printf("could not write the bench data\n");
        return 1;
    }
    std::printf("data written in %.1f s (%d rows, %d UserAssist paths)\n", NowSeconds() - writeStart, kProducts * g_days,
                g_userAssistPaths);

    long rows = 0;
    BareAggregate(file, rows);  // warms the file cache for both sides
    // One untimed UserAssist load warms the UserAssist side alike and tells whether a load builds the
    // catalogue (the floor then builds it too).
    bool catalogueBuilt = false;
    {
        const long builds = Qorvel::CProgramManager::ConstructionCount();
        ProgramStatisticsRecord warm{};
        if (FirstQuery(work.folder, Qorvel::kStatsFromUserAssist, ProductId(0), warm) < 0) {
            std::printf("UserAssist query failed\n");
            return 1;
        }
        catalogueBuilt = Qorvel::CProgramManager::ConstructionCount() != builds;
    }
    double floor = 1e30, firstDatabase = 1e30, firstUserAssist = 1e30, userAssistFloor = 1e30;
    std::vector<double> databaseRatios, userAssistRatios;
    size_t userAssistEntries = 0;
    long exeRows = 0;
    const std::wstring probe = ProductId(1234);
    const bench::MemoryUse databaseMemory = FirstLoadMemory(work.folder, Qorvel::kStatsFromDatabase, probe);
    const bench::MemoryUse userAssistMemory = FirstLoadMemory(work.folder, Qorvel::kStatsFromUserAssist, probe);
    ProgramStatisticsRecord record{};
    for (int round = 0; round < kRounds; ++round) {
        const double bare = BareAggregate(file, rows);
        const double db = FirstQuery(work.folder, Qorvel::kStatsFromDatabase, probe, record);
        if (db < 0) {
            std::printf("database query failed\n");
            return 1;
        }
        floor = std::min(floor, bare);
        firstDatabase = std::min(firstDatabase, db);
        databaseRatios.push_back(db / bare);
        double uaFloorRound = 0, uaRound = 0;

        // The floor runs before the query in even rounds and after it in odd ones: neither side always
        // finds the caches as the other left them.
        for (int side = 0; side < 2; ++side) {
            if ((side == 0) == (round % 2 == 0)) {
                uaFloorRound = UserAssistFloor(file, catalogueBuilt, userAssistEntries, exeRows);
                userAssistFloor = std::min(userAssistFloor, uaFloorRound);
                if (exeRows < 0) {
                    std::printf("ExeFiles pass failed\n");
                    return 1;
                }
                continue;
            }
            const double ua = FirstQuery(work.folder, Qorvel::kStatsFromUserAssist, probe, record);
            if (ua < 0) {
                std::printf("UserAssist query failed\n");
                return 1;
            }
            firstUserAssist = std::min(firstUserAssist, ua);
            uaRound = ua;
        }
        userAssistRatios.push_back(uaRound / uaFloorRound);
    }
    const double databaseRatio = Median(databaseRatios), userAssistRatio = Median(userAssistRatios);

    std::vector<std::wstring> devicePaths;
    for (const std::wstring& path : lowered) {
        std::wstring device;
        Qorvel::DrivePathToDevicePath(path, device);
        Qorvel::ToLowerAscii(device);
        devicePaths.push_back(device);
    }
    const UserAssistSplit split = SplitUserAssistLoad(work.folder, file, devicePaths);

    const Qorvel::ManagerHandle manager = NewManager(work.folder);
    TimedQuery(manager, Qorvel::kStatsFromDatabase | Qorvel::kStatsFromUserAssist, probe, record);
    std::vector<std::wstring> ids;
    for (int p = 0; p < kProducts; ++p) ids.push_back(ProductId(p));
    double later = 1e30;
    for (int round = 0; round < kRounds; ++round) {
        int failures = 0;
        const double start = NowSeconds();
        for (int i = 0; i < kLaterQueries; ++i) {
            record = ProgramStatisticsRecord{};
            record.cbSize = 20;
            failures += QVPSGetProgramStatistics(AsHandle(manager), Qorvel::kStatsFromDatabase | Qorvel::kStatsFromUserAssist,
                                                 ids[static_cast<size_t>(i) % ids.size()].c_str(), 0, 0, 0, 0,
                                                 &record) != ERROR_SUCCESS;
        }
        later = std::min(later, (NowSeconds() - start) / kLaterQueries);
        if (failures) {
            std::printf("later queries failed: %d\n", failures);
            return 1;
        }
    }
    Qorvel::CloseManager(manager);

    std::printf("%-52s %12s\n", "measure (best of 5)", "time");
    std::printf("%-52s %9.1f ms  (%ld groups)\n", "bare aggregating query (floor)", floor * 1e3, rows);
    std::printf("%-52s %9.1f ms\n", "first query, database source", firstDatabase * 1e3);
    std::printf("%-52s %9.1f ms  (%zu records, %ld ExeFiles rows%s)\n", "UserAssist floor (records, ExeFiles pass)",
                userAssistFloor * 1e3, userAssistEntries, exeRows, catalogueBuilt ? ", catalogue build" : "");
    const std::string userAssistLabel = "first query, UserAssist source (" + std::to_string(g_userAssistPaths) + " paths)";
    std::printf("%-52s %9.1f ms\n", userAssistLabel.c_str(), firstUserAssist * 1e3);
    std::printf("%-52s %9.2f%s\n", "first UserAssist query / its floor (paired median)", userAssistRatio,
                bench::GoalNote(userAssistRatio, kUserAssistGoal).c_str());
    std::printf("%-52s %9.3f us\n", "later query from memory (100,000, both sources)", later * 1e6);
    std::printf("UserAssist load beyond its floor, best of 3 (ms): ExeFiles asked per path %.1f, by one pass %.1f "
                "(pays up to %.1f rows per path; taken up to %zu), the floor's bare pass %.1f; each mapping's time read "
                "back %.1f\n",
                split.perPathLookups, split.onePassAnswers, split.perPathLookups / split.onePassAnswers,
                Qorvel::CExeFilesQuery::kPassRowsPerLookup, split.onePass, split.timeValues);
    const double totalRows = static_cast<double>(kProducts) * g_days;
    std::printf("%-52s %9.2f\n", "first database query / bare aggregate (best rounds)", firstDatabase / floor);
    std::printf("%-52s %9.2f%s\n", "first database query / bare aggregate (paired median)", databaseRatio,
                bench::GoalNote(databaseRatio, kFirstQueryGoal).c_str());
    std::printf("%-52s %9.3f us%s\n", "later query from memory", later * 1e6,
                bench::GoalNote(later * 1e6, kLaterQueryGoalUs, "<").c_str());
    std::printf("%-52s %9.1f MB, %.1f per row; kept %.0f bytes, %ld handles\n", "first database load: peak private bytes",
                static_cast<double>(databaseMemory.peak) / 1048576.0, databaseMemory.PeakPerItem(totalRows),
                databaseMemory.KeptBytes(), databaseMemory.KeptHandles());
    std::printf("%-52s %9.1f MB, %.1f per path; kept %.0f bytes, %ld handles\n", "first UserAssist load: peak private bytes",
                static_cast<double>(userAssistMemory.peak) / 1048576.0, userAssistMemory.PeakPerItem(g_userAssistPaths),
                userAssistMemory.KeptBytes(), userAssistMemory.KeptHandles());
    bench::PrintSweepRow({"engine-first-database", scale, totalRows, firstDatabase * 1e3, floor * 1e3, kFirstQueryGoal, databaseMemory,
                          0, databaseRatio});
    bench::PrintSweepRow({"engine-first-userassist", scale, static_cast<double>(g_userAssistPaths), firstUserAssist * 1e3,
                          userAssistFloor * 1e3, kUserAssistGoal, userAssistMemory, 0, userAssistRatio});
    bench::PrintSweepRow({"engine-later-query", scale, static_cast<double>(kLaterQueries), later * kLaterQueries * 1e3, 0,
                          kLaterQueryGoalUs, bench::MemoryUse{}});
    std::printf("ratio: %.2f\n", databaseRatio);
    return 0;
}
