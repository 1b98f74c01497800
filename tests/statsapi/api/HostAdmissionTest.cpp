#include "api/HostAdmission.h"

#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <cwchar>

using namespace Qorvel;

TEST(HostAdmission, NameRules) {
    struct Case {
        const wchar_t* name;
        bool admitted;
    } cases[] = {
        {L"qvps.exe", true},
        {L"QVPS.EXE", true},           // only ASCII letters are folded
        {L"VelkTray.Exe", true},
        {L"qvps.exe.exe", false},      // admitted name as a prefix
        {L"xqvps.exe", false},         // admitted name as a suffix
        {L"qvps", false},
        {L"qvps.ex", false},
        {L"", false},
        {L"q\u0056ps.exe", true},       // U+0056 is an ASCII 'V'
        {L"qv\u0420s.exe", false},      // a Cyrillic letter does not fold to ASCII
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsAdmittedHostName(c.name, static_cast<unsigned>(std::wcslen(c.name))), c.admitted) << c.name;
    }
    EXPECT_FALSE(IsAdmittedHostName(nullptr, 4));
}

TEST(HostAdmission, TestProgramItselfIsRefused) { EXPECT_FALSE(IsHostAdmitted()); }

TEST(HostAdmission, RealHostsByTheirExecutableName) {
    struct Case {
        const wchar_t* program;
        DWORD exitCode;
    } cases[] = {
        {L"VELKMANAGER.exe", 10},       // upper-case form of an admitted name
        {L"velkscheduler.exe", 10},
        {L"velkmanager.exe.exe", 20},   // admitted name with extra characters after it
        {L"xvelkmanager.exe", 20},      // ... and before it
        {L"velkmanage.exe", 20},
    };
    for (const auto& c : cases) {
        auto result = qvtest::RunProgram(c.program, L"");
        ASSERT_TRUE(result.started) << c.program;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.program;
    }
}
