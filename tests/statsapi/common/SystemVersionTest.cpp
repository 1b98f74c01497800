/*
 * Checks IsWindows7OrLater by running a separate probe program under several reported Windows
 * versions and reading the "major.minor answer" line it prints. Each case writes a per-program
 * Version setting under HKEY_CURRENT_USER and then runs the probe. The guard deletes the key at
 * the end of each loop pass, so the next case can create it anew.
 */
#include "common/SystemVersion.h"

#include <gtest/gtest.h>

#include <string>

#include "support/ScratchKey.h"
#include "support/ProcessRunner.h"

using namespace Qorvel;

// The version a program sees is set per executable for the probe; each run of the probe reads it anew.
TEST(SystemVersion, FollowsTheReportedVersion) {
    struct Case {
        const wchar_t* setting;
        const char* version;
        bool expected;
    };
    const Case cases[] = {
        {L"winxp", "5.1", false},
        {L"vista", "6.0", false},  // 6.0: the one 6.x that is older
        {L"win7", "6.1", true},
        {L"win8", "6.2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.setting)));
        qvtest::ScratchKey probe(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\version_probe.exe", 0,
                                 qvtest::ScratchKey::Existing::Refuse);
        ASSERT_TRUE(probe.Valid());
        // Counts the terminator too: "win7" is 5 units, 10 bytes.
        const DWORD bytes = static_cast<DWORD>((std::wcslen(c.setting) + 1) * sizeof(wchar_t));
        ASSERT_EQ(::RegSetValueExW(probe.Get(), L"Version", 0, REG_SZ, reinterpret_cast<const BYTE*>(c.setting), bytes),
                  ERROR_SUCCESS);
        qvtest::ProcessResult run = qvtest::RunProgram(L"version_probe.exe", L"");
        ASSERT_TRUE(run.started);
        ASSERT_EQ(run.exitCode, 0u) << run.output;
        EXPECT_EQ(run.output.substr(0, run.output.find_first_of("\r\n")),
                  std::string(c.version) + (c.expected ? " 1" : " 0"));
    }
}

// With no such setting, the test process itself must count as Windows 7 or later.
TEST(SystemVersion, ThisPrefixIsWindows7OrLater) { EXPECT_TRUE(IsWindows7OrLater()); }
