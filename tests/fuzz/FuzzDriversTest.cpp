// The fuzz drivers as CI runs them: each for a bounded count with a fixed seed (all together well inside
// the test run's time), and the harness showing that a crash, a hang or a broken invariant fails the run
// with the seed and input that replay it.
#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct DriverRun {
    const char* name;
    unsigned count;
};

std::wstring DriverPath(const char* name) {
    const std::string path = std::string("fuzz\\") + name + "\\velkoptimizer.exe";
    return std::wstring(path.begin(), path.end());
}

std::string LastLine(const std::string& output) {
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t newline = text.find_last_of('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

class FuzzDriver : public testing::TestWithParam<DriverRun> {};

TEST_P(FuzzDriver, BoundedRunHasNoCrashHangOrBrokenInvariant) {
    const DriverRun& run = GetParam();
    const qvtest::ProcessResult result =
        qvtest::RunProgram(DriverPath(run.name), L"--seed 20261214 --count " + std::to_wstring(run.count), 300000);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    const std::string expected = std::to_string(run.count) + " inputs, 0 crashes, 0 hangs, 0 invariant failures";
    EXPECT_EQ(LastLine(result.output).compare(0, expected.size(), expected), 0) << result.output;
}

// Counts that keep the whole set at about half a minute on this machine.
INSTANTIATE_TEST_SUITE_P(Drivers, FuzzDriver,
                         testing::Values(DriverRun{"statsdb", 3}, DriverRun{"queries", 3}, DriverRun{"userassist", 40},
                                         DriverRun{"uninstall", 8}, DriverRun{"catalogue", 8}, DriverRun{"killed", 4}),
                         [](const testing::TestParamInfo<DriverRun>& info) { return std::string(info.param.name); });

struct InjectedFault {
    const char* option;
    DWORD exitCode;
    const char* report;
};

class FuzzHarnessReports : public testing::TestWithParam<InjectedFault> {};

// The fault is injected before the third input: the report names seed 77 and input 2 (counted from 0).
TEST_P(FuzzHarnessReports, TheSeedAndInputThatReplayTheFault) {
    const InjectedFault& fault = GetParam();
    const std::string option = fault.option;
    const qvtest::ProcessResult result = qvtest::RunProgram(
        DriverPath("userassist"), L"--seed 77 --count 5 --hang-ms 2000 " + std::wstring(option.begin(), option.end()) + L" 3",
        120000);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, fault.exitCode) << result.output;
    EXPECT_NE(result.output.find(fault.report), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("--seed 77 --only 2"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("input 3:"), std::string::npos) << "the run went on after the fault\n" << result.output;
}

INSTANTIATE_TEST_SUITE_P(Faults, FuzzHarnessReports,
                         testing::Values(InjectedFault{"--inject-crash", 4, "CRASH (exception 0xC0000005)"},
                                         InjectedFault{"--inject-hang", 3, "HANG (no answer after"}),
                         [](const testing::TestParamInfo<InjectedFault>& info) { return std::string(info.param.option + 9); });

TEST(FuzzHarnessReports, ABrokenInvariantFailsTheRunButNotTheRest) {
    const qvtest::ProcessResult result =
        qvtest::RunProgram(DriverPath("userassist"), L"--seed 77 --count 5 --inject-failure 3", 120000);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 1u) << result.output;
    EXPECT_NE(result.output.find("INVARIANT FAILED at input 2 of seed 77 (replay with --seed 77 --only 2): injected"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(LastLine(result.output).rfind("5 inputs, 0 crashes, 0 hangs, 1 invariant failures", 0), 0u) << result.output;
}

TEST(FuzzHarnessReports, OneInputReplaysAlone) {
    const qvtest::ProcessResult whole = qvtest::RunProgram(DriverPath("userassist"), L"--seed 91 --count 3", 120000);
    const qvtest::ProcessResult alone = qvtest::RunProgram(DriverPath("userassist"), L"--seed 91 --only 2", 120000);
    ASSERT_TRUE(whole.started && alone.started);
    const size_t at = whole.output.find("input 2:");
    ASSERT_NE(at, std::string::npos) << whole.output;
    const std::string line = whole.output.substr(at, whole.output.find('\n', at) - at);
    EXPECT_NE(alone.output.find(line), std::string::npos) << "not the same input:\n" << line << "\n" << alone.output;
    EXPECT_EQ(alone.output.find("input 1:"), std::string::npos) << alone.output;
}

}  // namespace
