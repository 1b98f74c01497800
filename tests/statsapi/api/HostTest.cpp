// The library as the suite's programs use it: loaded by host programs under an admitted and a refused
// executable name, with the statistics file in its machine-wide place and COM registered for the test.
#include "Registration.h"
#include "winsupport/RegKey.h"
#include "common/TimeHelpers.h"
#include "statsapi/engine/EngineFixtures.h"
#include "support/ProcessRunner.h"
#include "support/StatisticsServerRegistration.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>

using namespace Qorvel;

namespace {

using Answers = std::map<std::string, std::string>;

// Runs the host with the command. Each output line of the form key=value becomes one map entry,
// split at the first '=', so a value may contain '='. A trailing carriage return is dropped, lines
// without '=' are skipped, and a repeated key keeps its last value. The exit code is added under
// "exit".
Answers RunHost(const wchar_t* host, const wchar_t* command) {
    qvtest::ProcessResult result = qvtest::RunProgram(host, command, 120000);
    EXPECT_TRUE(result.started) << "cannot start host";
    Answers answers;
    std::istringstream lines(result.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos) answers[line.substr(0, eq)] = line.substr(eq + 1);
    }
    answers["exit"] = std::to_string(result.exitCode);
    return answers;
}

// The refused name is the admitted one with extra characters before the extension, so admission
// must match the whole name.
constexpr const wchar_t* kAdmitted = L"velktray.exe";
constexpr const wchar_t* kRefused = L"velktrayhost.exe";

// Writes the shared fixture. It sets a first run nine midnights back and a SYSTEM start two hours
// after each of those nine midnights. QVHOSTAPP gets 3 starts yesterday and 2 two days back, which
// the hosts report as 5 starts and as the history 2,3,0. A Start-menu product with no uninstall
// key is added as well.
void WriteHostFixture(qvtest::StatisticsDatabaseFile& db) {
    const TimeValue now = CurrentTime();
    ASSERT_TRUE(db.Valid());
    ASSERT_TRUE(db.SetConfig("FirstRun", qvtest::DateText(qvtest::Midnight(9))));
    for (int i = 1; i <= 9; ++i) ASSERT_TRUE(db.AddProduct(qvtest::Midnight(i) + 7200, L"SYSTEM", 1));
    ASSERT_TRUE(db.AddProduct(now - 86400, L"M32:QVHOSTAPP", 3, 40));
    ASSERT_TRUE(db.AddProduct(qvtest::Midnight(2) + 7200, L"M32:QVHOSTAPP", 2, 0));
    // The quote, percent sign and underscore check that the id reaches the query as data; the host
    // reports its 4 starts as quoted_id_starts.
    ASSERT_TRUE(db.AddProduct(now - 86400, L"M32:it's 100% a_b", 4, 0));
    ASSERT_TRUE(db.Exec("INSERT INTO StartMenuEntries VALUES('M32:QVHOSTIDLE',1,'',0)"));
}

// Under a refused name, every class-object request gets the same failure, including the proxy/stub
// factory, an unknown class and a null output. The flat create returns 13 and stores no handle.
TEST(Hosts, TheRefusedHostGetsNoClassObjectAndNoManager) {
    Answers a = RunHost(kRefused, L"admission");
    EXPECT_EQ(a["class_object"], "0x80004001");
    EXPECT_EQ(a["proxy_factory"], "0x80004001");  // also the proxy/stub factory
    EXPECT_EQ(a["unknown_class"], "0x80004001");
    EXPECT_EQ(a["null_output"], "0x80004001");
    EXPECT_EQ(a["create"], "13");
    EXPECT_EQ(a["create_stored"], "0");
}

// Under an admitted name, both class objects are handed out. An unknown class and a null output
// now get their own distinct errors, and the flat create stores a handle.
TEST(Hosts, TheAdmittedHostGetsBoth) {
    qvtest::MachineStatisticsDatabase database;
    Answers a = RunHost(kAdmitted, L"admission");
    EXPECT_EQ(a["class_object"], "0x00000000");
    EXPECT_EQ(a["proxy_factory"], "0x00000000");
    EXPECT_EQ(a["unknown_class"], "0x80040111");
    EXPECT_EQ(a["null_output"], "0x80004003");
    EXPECT_EQ(a["create"], "0");
    EXPECT_EQ(a["create_stored"], "1");
}

TEST(Hosts, FlatManagerFunctions) {
    qvtest::MachineStatisticsDatabase database;
    WriteHostFixture(database.File());
    database.File().Close();
    Answers a = RunHost(kAdmitted, L"flat");
    const Answers expected = {
        {"create_version_0", "13"}, {"create_version_0_stored", "0"}, {"create_version_2", "13"},
        {"create_version_2_stored", "0"}, {"create_null_out", "13"}, {"create", "0"}, {"handle_fits_long", "1"},
        {"query", "0"}, {"query_size", "20"}, {"query_starts", "5"}, {"query_running", "40"}, {"query_lower", "0"},
        {"query_lower_starts", "5"}, {"query_unknown", "0"}, {"query_unknown_zero", "1"}, {"bad_sizes_refused", "4"},
        {"size_before_handle", "13"}, {"null_record", "13"}, {"null_id", "13"}, {"null_id_untouched", "1"},
        {"quoted_id", "0"}, {"quoted_id_starts", "4"}, {"long_id", "0"}, {"empty_id", "0"},
        {"foreign_handles_refused", "4"}, {"close", "0"}, {"close_again", "6"}, {"query_closed", "6"},
    };
    // operator[] yields an empty string for a key the host never printed, so a missing answer
    // fails with its key named.
    for (const auto& item : expected) EXPECT_EQ(a[item.first], item.second) << item.first;
}

// The host creates 120 handles across threads while other threads probe handle values. It reports
// the counts and any failures.
TEST(Hosts, ManyThreadsCreateQueryAndCloseWhileOthersProbeHandles) {
    qvtest::MachineStatisticsDatabase database;
    WriteHostFixture(database.File());
    database.File().Close();
    Answers a = RunHost(kAdmitted, L"concurrency");
    EXPECT_EQ(a["created"], "120");
    EXPECT_EQ(a["highest"], "120");  // no handle value was issued twice
    EXPECT_EQ(a["failures"], "0");
    EXPECT_EQ(a["exit"], "0");
}

// Each answer is the unload check made after one step: 0 with nothing held, 1 while a factory, a
// server lock or an object is alive.
TEST(Hosts, LocksDecideUnloading) {
    qvtest::MachineStatisticsDatabase database;  // the object opens (and would make) the statistics folder
    Answers a = RunHost(kAdmitted, L"unload");
    EXPECT_EQ(a["initial"], "0x00000000");
    EXPECT_EQ(a["factory_held"], "0x00000001");
    EXPECT_EQ(a["server_locked"], "0x00000001");
    EXPECT_EQ(a["create"], "0x00000000");
    EXPECT_EQ(a["object_alive"], "0x00000001");
    EXPECT_EQ(a["all_released"], "0x00000000");
    // An aggregated object holds the module while it lives, and lets go with its last release.
    EXPECT_EQ(a["aggregate_create"], "0x00000000");
    EXPECT_EQ(a["aggregate_query"], "0x00000000");
    EXPECT_EQ(a["aggregate_alive"], "0x00000001");
    // The outer object's count is back at 1 once the aggregate's interfaces are released.
    EXPECT_EQ(a["outer_refs"], "1");
    EXPECT_EQ(a["aggregate_released"], "0x00000000");
}

// The handle from the COM object works with the flat query and close. A second close answers 6,
// and releasing the object after the flat close still returns 0.
TEST(Hosts, TheObjectsHandleWorksWithTheFlatFunctions) {
    qvtest::MachineStatisticsDatabase database;
    WriteHostFixture(database.File());
    database.File().Close();
    Answers a = RunHost(kAdmitted, L"comhandle");
    EXPECT_EQ(a["create"], "0x00000000");
    EXPECT_EQ(a["get_handle"], "0x00000000");
    EXPECT_EQ(a["handle_nonzero"], "1");
    EXPECT_EQ(a["handle_stable"], "1");
    EXPECT_EQ(a["query"], "0");
    EXPECT_EQ(a["query_starts"], "5");
    EXPECT_EQ(a["close"], "0");
    EXPECT_EQ(a["close_again"], "6");
    EXPECT_EQ(a["release"], "0");  // releasing after the flat close does not fail
    EXPECT_EQ(a["exit"], "0");
}

// Registers the server and proxy/stub for the test, then has the host call the object from another
// apartment. Expected dates use eight decimals, matching how the host prints them.
TEST(Hosts, CallsAcrossApartmentsGoThroughTheProxyStub) {
    qvtest::MachineStatisticsDatabase database;
    WriteHostFixture(database.File());
    database.File().Close();
    qvtest::StatisticsServerRegistration registration;
    ASSERT_EQ(registration.Result(), ERROR_SUCCESS);
    Answers a = RunHost(kAdmitted, L"crossapartment");
    char firstRun[64];
    std::snprintf(firstRun, sizeof(firstRun), "%.8f", TimeToDate(qvtest::Midnight(9)));
    const Answers expected = {
        {"create", "0x00000000"}, {"ps_info", "1"}, {"ps_slow_info", "1"}, {"marshal", "0x00000000"},
        {"unmarshal", "0x00000000"}, {"is_proxy", "1"}, {"first_run_hr", "0x00000000"}, {"first_run", firstRun},
        {"usage_days_hr", "0x00000000"}, {"usage_days", "9"}, {"reversed_days_hr", "0x80070057"},
        {"prefetch_info", "0x00000000"}, {"prefetch_date_hr", "0x00000000"}, {"prefetch_date_positive", "1"},
        {"programs", "0x00000000"}, {"idle_negative", "0x80070057"}, {"idle", "0x00000000"},
        {"list_is_proxy", "0"},  // the free-threaded enumerator crosses as itself
        {"idle_count", "0"},     // the idle start-menu product is not installed
        {"program_info", "0x80004001"}, {"usage_qi", "0x00000000"}, {"history_hr", "0x00000000"},
        {"history", "2,3,0"}, {"usage_counter_hr", "0x00000000"}, {"usage_null_id", "0x80004003"},
        {"handle_hr", "0x00000000"}, {"handle_nonzero", "1"},
        // The two interfaces the library only marshals, implemented by the host.
        {"info_marshal", "0x00000000"}, {"info_unmarshal", "0x00000000"}, {"info_is_proxy", "1"},
        {"info_product_id", "M32:{ABC}"}, {"info_help_link", "help"}, {"info_installer", "-1"}, {"info_repair", "7"},
        {"slow_qi", "0x00000000"}, {"slow_text", "2024-07-15"}, {"slow_date", "45488.50000000"},
        {"slow_size", "78187493530"}, {"slow_last_used", "-1.00000000"}, {"slow_frequency", "-42"},
    };
    for (const auto& item : expected) EXPECT_EQ(a[item.first], item.second) << item.first;
}

// This test has no StatisticsServerRegistration, so the host's creation through COM finds no
// registered class and fails.
TEST(Hosts, WithoutRegistrationCoCreateFindsNoClass) {
    Answers a = RunHost(kAdmitted, L"crossapartment");
    EXPECT_EQ(a["create"], "0x80040154");
}

// Registers through qvpsreg.exe, reads the keys back from HKEY_CLASSES_ROOT, and then unregisters.
// The Cleanup destructor removes the registration even when an ASSERT ends the test early.
TEST(RegistrationTool, WritesAndRemovesTheClassAndProxyStub) {
    const std::wstring dll = qvtest::ProgramFolder() + L"QVPSAPI.dll";
    qvtest::ProcessResult reg = qvtest::RunProgram(L"qvpsreg.exe", L"/register \"" + dll + L"\"");
    ASSERT_EQ(reg.exitCode, 0u) << reg.output;
    struct Cleanup {
        ~Cleanup() { qvpsreg::UnregisterStatisticsServer(); }
    } cleanup;
    // read returns "(missing)" when the key cannot be opened. It returns an empty string when the
    // key exists but the value does not.
    auto read = [](const std::wstring& path, const wchar_t* name) {
        qv::RegKey key;
        std::wstring value;
        if (key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) != ERROR_SUCCESS) return std::wstring(L"(missing)");
        wchar_t buffer[1024] = {};
        // The size leaves the zeroed last character free, so the buffer stays terminated even if
        // the stored value has no terminator.
        DWORD size = sizeof(buffer) - sizeof(wchar_t);
        if (::RegQueryValueExW(key.Get(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size) == ERROR_SUCCESS)
            value = buffer;
        return value;
    };
    const std::wstring server = L"CLSID\\{00335A6F-0779-4CF4-98C6-705E72F9FD73}\\InprocServer32";
    EXPECT_EQ(read(server, nullptr), dll);
    EXPECT_EQ(read(server, L"ThreadingModel"), L"Apartment");
    EXPECT_EQ(read(L"CLSID\\{A7F5FD35-FD3A-48AB-B87D-C565BD58CDE9}\\InprocServer32", nullptr), dll);
    // Each of the seven interface ids must name the library's own class as its proxy/stub.
    for (const wchar_t* iid : {L"{A7F5FD35-FD3A-48AB-B87D-C565BD58CDE9}", L"{04F3383C-86F4-490D-B38E-89BF4363FFFC}",
                               L"{B6627344-6963-40EA-88E0-554F2A20324F}", L"{2AB89C7A-6C3E-4FE0-B1D6-84E5ADDCF238}",
                               L"{948CC1A0-E378-4A41-892F-C195FD64657D}", L"{FAE607B5-6F8F-4467-85A1-D196C2C63DD7}",
                               L"{290174FC-E97A-4D79-8F15-55476BD2500B}"}) {
        EXPECT_EQ(read(std::wstring(L"Interface\\") + iid + L"\\ProxyStubClsid32", nullptr),
                  L"{A7F5FD35-FD3A-48AB-B87D-C565BD58CDE9}")
            << iid;
    }
    qvtest::ProcessResult unreg = qvtest::RunProgram(L"qvpsreg.exe", L"/unregister");
    EXPECT_EQ(unreg.exitCode, 0u) << unreg.output;
    EXPECT_EQ(read(server, nullptr), L"(missing)");
    EXPECT_EQ(read(L"Interface\\{FAE607B5-6F8F-4467-85A1-D196C2C63DD7}", nullptr), L"(missing)");
    // Unregistering when nothing is registered still exits with 0.
    EXPECT_EQ(qvtest::RunProgram(L"qvpsreg.exe", L"/unregister").exitCode, 0u);  // nothing left to remove: fine
}

}  // namespace
