// qvps as a script sees it: a known history written by the statistics writer tool into the machine's
// statistics file, installed programs in the Uninstall keys, the class registered; then the JSON of
// each command is checked against the writer's input, and the faults against their exit statuses.
#include "MiniJson.h"
#include "Registration.h"
#include "StatsWriter.h"
#include "common/ProcessPlatform.h"
#include "common/TimeHelpers.h"
#include "support/ScratchKey.h"
#include "statsapi/engine/EngineFixtures.h"
#include "support/ProcessRunner.h"
#include "support/StatisticsServerRegistration.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"
#include "support/TimeScale.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

using namespace Qorvel;
using qvjson::JsonReader;
using qvjson::JsonValue;

namespace {

constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// The daily tool is installed in the machine's 64-bit view; a 32-bit Windows has only the 32-bit one.
std::wstring DailyPrefix() { return CurrentProcessPlatform().nativeIs64Bit ? L"M64:" : L"M32:"; }
std::wstring DailyId() { return DailyPrefix() + L"QVPSTOOLDAILY"; }

struct QvpsRun {
    DWORD exit = 0;
    std::string output;
    JsonValue json;
    bool parsed = false;
};

QvpsRun Qvps(const std::wstring& arguments) {
    qvtest::ProcessResult result = qvtest::RunProgram(L"qvps.exe", arguments, 120000);
    EXPECT_TRUE(result.started);
    QvpsRun run;
    run.exit = result.exitCode;
    run.output = result.output;
    run.parsed = JsonReader::Parse(result.output, run.json);
    return run;
}

std::string Text(const std::wstring& wide) { return ToUtf8(wide); }

// One product of the known history: its rows are (days ago, starts, running time).
struct Row {
    int daysAgo;
    int starts;
    int running;
};
struct Product {
    std::wstring id;
    std::vector<Row> rows;
};

// The writer's input and what it adds up to.
class KnownHistory {
public:
    KnownHistory() : now_(CurrentTime()) {
        Product daily{DailyId(), {}};
        for (int d = 0; d < 40; ++d) daily.rows.push_back({d, 1 + d % 5, 60 * (d + 1)});
        Product idle{L"M32:QVPSTOOLIDLE", {}};
        for (int d = 20; d < 40; ++d) idle.rows.push_back({d, 2, 100});
        Product user{L"U32:QVPSTOOLUSER", {{3, 4, 500}, {10, 4, 500}}};
        products_ = {daily, idle, user};

        input_ = "[Config]\nFirstRun=today-39\nLastAnalyseTime=now\nLastAnalyzeTime=now\n[Products]\n";
        for (int d = 0; d < 40; ++d) input_ += "today-" + std::to_string(d) + "|SYSTEM|1|1\n";
        for (const Product& p : products_) {
            for (const Row& r : p.rows) {
                input_ += "today-" + std::to_string(r.daysAgo) + "|" + Text(p.id) + "|" + std::to_string(r.starts) + "|" +
                          std::to_string(r.running) + "\n";
            }
        }
        // A product that is no longer installed but whose use is recorded.
        input_ += "today-5|M64:QVPSTOOLGONE|3|30\n";
        // A row dated in the future is no use yet.
        input_ += "today+2|" + Text(DailyId()) + "|1000|1000\n";
        input_ += "[StartMenuEntries]\n";
        for (const Product& p : products_) input_ += Text(p.id) + "|1|now|0\n";
    }

    const std::string& Input() const { return input_; }
    const std::vector<Product>& Products() const { return products_; }

    // The writer's own reading of "today-N": local midnight as stored text.
    std::string Day(int daysAgo) const {
        return Text(statswriter::ExpandDate(L"today-" + std::to_wstring(daysAgo), now_));
    }

private:
    TimeValue now_;
    std::vector<Product> products_;
    std::string input_;
};

// The history, the writer and qvps each read "today" for themselves, so a test that ran across local
// midnight would count days from two dates. Within a minute (scaled) of midnight, the test starts after it.
class StartOnOneLocalDay {
public:
    StartOnOneLocalDay() {
        const DWORD marginMs = qvtest::Scaled(60000);
        const TimeValue start = CurrentTime();
        if (Today(start) == Today(start + marginMs / 1000)) return;
        const ULONGLONG deadline = ::GetTickCount64() + marginMs + 5000;
        while (Today(CurrentTime()) == Today(start) && ::GetTickCount64() < deadline) ::Sleep(200);
    }

private:
    static std::wstring Today(TimeValue at) { return statswriter::ExpandDate(L"today", at); }
};

// The machine's statistics file written from the known history by the writer tool, the products
// installed in the three Uninstall keys the library lists, and the class registered.
class QvpsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(registration_.Result(), ERROR_SUCCESS);
        const std::wstring input = folder_.Path() + L"\\history.txt";
        ASSERT_TRUE(qvtest::WriteFileBytes(input, history_.Input()));
        // No trailing backslash before the closing quote: it would escape it.
        std::wstring folder = database_.Folder();
        while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
        qvtest::ProcessResult written =
            qvtest::RunProgram(L"QVStatsWriter.exe", L"--folder \"" + folder + L"\" --input \"" + input + L"\"", 60000);
        ASSERT_TRUE(written.started);
        ASSERT_EQ(written.exitCode, 0u) << written.output;
        daily_.Text(L"DisplayName", L"Qvps Daily Tool");
        idle_.Text(L"DisplayName", L"Qvps Idle Tool");
        user_.Text(L"DisplayName", L"Qvps User \x00c4pp");
    }

    static const JsonValue* Find(const JsonValue& list, const char* id) {
        for (const JsonValue& item : list.items) {
            if (_stricmp(item["id"].text.c_str(), id) == 0) return &item;
        }
        return nullptr;
    }

    // The writer and qvps get the Unix-style zone that the demonstration's programs get, which the C
    // runtime would misread.
    qvtest::ScopedEnvironmentVariable zone_{L"TZ", L"Europe/Berlin"};
    StartOnOneLocalDay oneDay_;
    KnownHistory history_;
    qvtest::TempFolder folder_;
    qvtest::MachineStatisticsDatabase database_;
    qvtest::StatisticsServerRegistration registration_;
    qvtest::ScratchKey daily_{HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QVPSTOOLDAILY", KEY_WOW64_64KEY};
    qvtest::ScratchKey idle_{HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QVPSTOOLIDLE", KEY_WOW64_32KEY};
    qvtest::ScratchKey user_{HKEY_CURRENT_USER, std::wstring(kUninstall) + L"QVPSTOOLUSER"};
};

TEST_F(QvpsFixture, ProgramsAgreeWithTheWritersInput) {
    const char* displayNames[] = {"Qvps Daily Tool", "Qvps Idle Tool", "Qvps User \xc3\x84pp"};
    // Without --source the manager chooses the database: the service analysed just now.
    for (const wchar_t* arguments : {L"programs --json --source database", L"programs --json"}) {
        QvpsRun run = Qvps(arguments);
        ASSERT_EQ(run.exit, 0u) << run.output;
        ASSERT_TRUE(run.parsed) << run.output;
        for (size_t i = 0; i < history_.Products().size(); ++i) {
            const Product& p = history_.Products()[i];
            long long starts = 0, running = 0;
            int last = 1000;
            for (const Row& r : p.rows) {
                starts += r.starts;
                running += r.running;
                last = std::min(last, r.daysAgo);
            }
            const JsonValue* item = Find(run.json["programs"], Text(p.id).c_str());
            ASSERT_NE(item, nullptr) << Text(p.id) << " missing in " << run.output;
            EXPECT_EQ((*item)["displayName"].text, displayNames[i]);
            EXPECT_EQ((*item)["starts"].Int(), starts) << Text(p.id);
            EXPECT_EQ((*item)["runningTime"].Int(), running) << Text(p.id);
            EXPECT_EQ((*item)["lastUse"].text, history_.Day(last)) << Text(p.id);
            EXPECT_EQ((*item)["daysSinceLastUse"].Int(), last) << Text(p.id);
        }
    }
}

// Explorer's records carry UTC file times; qvps shows them as local time, like the database's dates.
TEST_F(QvpsFixture, UserAssistRecordsAreShownInLocalTime) {
    const std::wstring exe = qvtest::MakeProgramFile(folder_.Path(), L"Daily Tool\\daily.exe");
    daily_.Text(L"InstallLocation", folder_.Path() + L"\\Daily Tool");
    qvtest::UserAssistUser user(L"S-1-5-21-7-7-7-1007");
    const uint64_t lastRun = qvtest::NowFileTime() - 3 * qvtest::kFileTimeDay;
    user.Add(exe, 6, lastRun);

    QvpsRun run = Qvps(L"programs --source userassist --json");
    ASSERT_EQ(run.exit, 0u) << run.output;
    ASSERT_TRUE(run.parsed) << run.output;
    const JsonValue* item = Find(run.json["programs"], Text(DailyId()).c_str());
    ASSERT_NE(item, nullptr) << run.output;
    EXPECT_EQ((*item)["starts"].Int(), 6);
    const FILETIME utc = qvtest::FileTimeOf(lastRun);
    SYSTEMTIME utcFields, local;
    ASSERT_TRUE(::FileTimeToSystemTime(&utc, &utcFields));
    ASSERT_TRUE(::SystemTimeToTzSpecificLocalTime(nullptr, &utcFields, &local));
    char text[32];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u", local.wYear, local.wMonth, local.wDay, local.wHour,
                  local.wMinute, local.wSecond);
    EXPECT_EQ((*item)["lastUse"].text, text);
    EXPECT_EQ((*item)["runningTime"].Int(), 0);  // Explorer keeps no running time
}

// A folder made for the test at a fixed place (a Program Files folder), removed with what it holds.
class MadeFolder {
public:
    explicit MadeFolder(std::wstring path) : path_(std::move(path)) { ::CreateDirectoryW(path_.c_str(), nullptr); }
    ~MadeFolder() { qvtest::RemoveTree(path_); }
    MadeFolder(const MadeFolder&) = delete;
    MadeFolder& operator=(const MadeFolder&) = delete;
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// The library in its shipped form reads what the 64-bit Explorer records: programs under the native
// Program Files folder named by its known-folder GUID (which the shell refuses a 32-bit process), 32-bit
// programs by the 32-bit folder's GUID, each mapped to its product in the registry view of its own
// bitness, and the user's own program by its plain path. A 32-bit Windows has one Program Files folder,
// named by the 32-bit GUID; a record of the native GUID names nothing there.
TEST_F(QvpsFixture, UserAssistFindsProgramsUnderBothProgramFilesFoldersInEveryView) {
    const bool sixtyFour = CurrentProcessPlatform().nativeIs64Bit;
    const std::wstring tag = std::to_wstring(::GetCurrentProcessId());
    const std::wstring name64 = L"QvpsCross64_" + tag, name32 = L"QvpsCross32_" + tag;
    MadeFolder native(L"C:\\Program Files\\" + name64);
    MadeFolder x86(std::wstring(sixtyFour ? L"C:\\Program Files (x86)\\" : L"C:\\Program Files\\") + name32);
    qvtest::MakeProgramFile(native.Path(), L"bin\\cross64.exe");
    qvtest::MakeProgramFile(x86.Path(), L"cross32.exe");
    const std::wstring userExe = qvtest::MakeProgramFile(folder_.Path(), L"User App\\user.exe");
    qvtest::ScratchKey product64(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QVPSCROSS64", KEY_WOW64_64KEY);
    qvtest::ScratchKey product32(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QVPSCROSS32", KEY_WOW64_32KEY);
    product64.Text(L"DisplayName", L"Qvps Cross 64").Text(L"InstallLocation", native.Path());
    product32.Text(L"DisplayName", L"Qvps Cross 32").Text(L"InstallLocation", x86.Path());
    user_.Text(L"InstallLocation", folder_.Path() + L"\\User App");

    qvtest::UserAssistUser explorer(L"S-1-5-21-7-7-7-1008");
    const uint64_t lastRun = qvtest::NowFileTime() - 2 * qvtest::kFileTimeDay;
    explorer.Add(L"{6D809377-6AF0-444B-8957-A3773F02200E}\\" + name64 + L"\\bin\\cross64.exe", 5, lastRun);
    explorer.Add(L"{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}\\" + name32 + L"\\cross32.exe", 3, lastRun);
    explorer.Add(userExe, 2, lastRun);

    QvpsRun run = Qvps(L"programs --source userassist --json");
    ASSERT_EQ(run.exit, 0u) << run.output;
    ASSERT_TRUE(run.parsed) << run.output;
    struct Expected {
        std::string id;
        long long starts;
    };
    // On a 32-bit Windows the machine's one view is walked as "M32:" and holds both products.
    const Expected expected[] = {
        {sixtyFour ? "M64:QVPSCROSS64" : "M32:QVPSCROSS64", sixtyFour ? 5 : 0},
        {"M32:QVPSCROSS32", 3},
        {"U32:QVPSTOOLUSER", 2},
    };
    for (const Expected& e : expected) {
        const JsonValue* item = Find(run.json["programs"], e.id.c_str());
        ASSERT_NE(item, nullptr) << e.id << " missing in " << run.output;
        EXPECT_EQ((*item)["starts"].Int(), e.starts) << e.id;
    }
}

TEST_F(QvpsFixture, UsageAgreesWithTheWritersInput) {
    std::wstring daily = DailyId();
    std::transform(daily.begin(), daily.end(), daily.begin(), ::towlower);  // identifiers are matched in any case
    QvpsRun run = Qvps(L"usage " + daily + L" --days 7 --step 1 --json");
    ASSERT_EQ(run.exit, 0u) << run.output;
    ASSERT_TRUE(run.parsed) << run.output;
    EXPECT_EQ(run.json["displayName"].text, "Qvps Daily Tool");
    // Every day had use: the window of the last 7 days of use starts 6 days ago, and the product was
    // used on each of them.
    EXPECT_EQ(run.json["usageCounter"].Int(), 7);
    EXPECT_EQ(run.json["periodStart"].text, history_.Day(6));
    const JsonValue& periods = run.json["history"];
    ASSERT_EQ(periods.items.size(), 8u) << run.output;
    for (int i = 0; i < 8; ++i) {
        const int daysAgo = 7 - i;
        EXPECT_EQ(periods.items[i]["starts"].Int(), 1 + daysAgo % 5) << i;
        EXPECT_EQ(periods.items[i]["from"].text, history_.Day(daysAgo).substr(0, 10)) << i;
    }

    // Weekly periods add the days up; a product used only before the window counts 0.
    run = Qvps(L"usage U32:QVPSTOOLUSER --days 14 --step 7 --json");
    ASSERT_TRUE(run.parsed) << run.output;
    ASSERT_EQ(run.json["history"].items.size(), 3u) << run.output;
    EXPECT_EQ(run.json["history"].items[0]["starts"].Int(), 4);  // days 14 to 8 ago: the use 10 days ago
    EXPECT_EQ(run.json["history"].items[1]["starts"].Int(), 4);  // days 7 to 1 ago: the use 3 days ago
    EXPECT_EQ(run.json["history"].items[2]["starts"].Int(), 0);  // from today on
    EXPECT_EQ(run.json["usageCounter"].Int(), 2);
    run = Qvps(L"usage M32:QVPSTOOLIDLE --days 7 --json");
    ASSERT_TRUE(run.parsed) << run.output;
    EXPECT_EQ(run.json["usageCounter"].Int(), 0);
}

TEST_F(QvpsFixture, SystemAgreesWithTheWritersInput) {
    QvpsRun run = Qvps(L"system --json");
    ASSERT_EQ(run.exit, 0u) << run.output;
    ASSERT_TRUE(run.parsed) << run.output;
    EXPECT_EQ(run.json["firstRun"].text, history_.Day(39));
    EXPECT_EQ(run.json["systemUsageDays"].Int(), 40);
    // The writer stored "now" as local time: the analysis is minutes old, not an hour of zone offset.
    ASSERT_EQ(run.json["lastAnalysis"].type, JsonValue::String) << run.output;
    const TimeValue analysed = ParseTime(FromUtf8(run.json["lastAnalysis"].text));
    EXPECT_LE(std::llabs(CurrentTime() - analysed), 300) << run.json["lastAnalysis"].text;
    EXPECT_EQ(run.json["prefetchDate"].type, JsonValue::String);
}

TEST_F(QvpsFixture, IdleListsOnlyTheProgramUnusedInTheWindow) {
    QvpsRun run = Qvps(L"idle --days 10 --json");
    ASSERT_EQ(run.exit, 0u) << run.output;
    ASSERT_TRUE(run.parsed) << run.output;
    EXPECT_EQ(run.json["periodStart"].text, history_.Day(9));
    const JsonValue* idle = Find(run.json["programs"], "M32:QVPSTOOLIDLE");
    ASSERT_NE(idle, nullptr) << run.output;
    EXPECT_EQ((*idle)["daysSinceLastUse"].Int(), 20);
    EXPECT_EQ(Find(run.json["programs"], Text(DailyId()).c_str()), nullptr);
    EXPECT_EQ(Find(run.json["programs"], "U32:QVPSTOOLUSER"), nullptr);
}

TEST_F(QvpsFixture, TheTextFormAlignsItsColumns) {
    QvpsRun run = Qvps(L"programs --source database");
    ASSERT_EQ(run.exit, 0u) << run.output;
    EXPECT_NE(run.output.find("Installed programs:"), std::string::npos);
    const size_t header = run.output.find("Program");
    const size_t row = run.output.find("Qvps Daily Tool");
    ASSERT_NE(row, std::string::npos) << run.output;
    // The identifier column starts at the same offset in the header and in the row.
    const size_t headerLine = run.output.rfind('\n', header) + 1;
    const size_t rowLine = run.output.rfind('\n', row) + 1;
    EXPECT_EQ(run.output.find("Identifier", header) - headerLine, run.output.find(Text(DailyPrefix()), row) - rowLine) << run.output;
}

TEST_F(QvpsFixture, AnUnknownProductIsRefused) {
    QvpsRun run = Qvps(L"usage M64:NOSUCHPRODUCT --json");
    EXPECT_EQ(run.exit, 4u) << run.output;
    EXPECT_NE(run.output.find("unknown product 'M64:NOSUCHPRODUCT'"), std::string::npos) << run.output;
    // Uninstalled, but recorded: known.
    run = Qvps(L"usage M64:QVPSTOOLGONE --days 7 --json");
    EXPECT_EQ(run.exit, 0u) << run.output;
    ASSERT_TRUE(run.parsed) << run.output;
    EXPECT_EQ(run.json["usageCounter"].Int(), 1);
    EXPECT_EQ(run.json["displayName"].text, "");
}

TEST(QvpsFaults, ABadCommandLineIsRefused) {
    struct Case {
        const wchar_t* arguments;
        const char* message;
    } cases[] = {
        {L"", "no command given"},
        {L"frobnicate", "unknown command 'frobnicate'"},
        {L"idle --days soon", "--days needs a whole number"},
        {L"programs --source registry", "--source takes"},
    };
    for (const Case& c : cases) {
        QvpsRun run = Qvps(c.arguments);
        EXPECT_EQ(run.exit, 2u) << Text(c.arguments);
        EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
    }
}

TEST(QvpsFaults, WithoutAStatisticsDatabase) {
    qvtest::MachineStatisticsDatabase database;  // set aside, none in its place
    qvtest::StatisticsServerRegistration registration;
    ASSERT_EQ(registration.Result(), ERROR_SUCCESS);
    for (const wchar_t* arguments : {L"programs", L"idle --days 30", L"usage M64:ANY", L"system --json"}) {
        QvpsRun run = Qvps(arguments);
        EXPECT_EQ(run.exit, 3u) << Text(arguments) << ": " << run.output;
        EXPECT_NE(run.output.find("statistics database is missing or unreadable"), std::string::npos) << run.output;
    }
    // The UserAssist records alone need no database.
    QvpsRun run = Qvps(L"programs --source userassist --json");
    EXPECT_EQ(run.exit, 0u) << run.output;
}

TEST(QvpsFaults, AnUnregisteredClassIsNamedWithItsHresult) {
    qvtest::MachineStatisticsDatabase database;
    qvpsreg::UnregisterStatisticsServer();
    QvpsRun run = Qvps(L"system");
    EXPECT_EQ(run.exit, 1u) << run.output;
    EXPECT_NE(run.output.find("HRESULT 0x80040154"), std::string::npos) << run.output;
}

}  // namespace
