// The fuzz drivers as CI runs them: each for a bounded count with a fixed seed (all together well inside
// the test run's time), and the harness showing that a crash, a hang or a broken invariant fails the run
// with the seed and input that replay it. Where the build names the sanitised build of the drivers
// (cmake/Sanitize.cmake), its drivers run the same way under Wine's heap checking, and the faults that
// only that build finds are shown to be reported.
#include "support/ProcessRunner.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempFolder.h"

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

// A driver's run with its temporary folder inside one of the test's own: a run that ends on an injected
// crash or hang ends by terminating itself, and would leave its scratch files in the shared one.
qvtest::ProcessResult RunDriver(const std::wstring& path, const std::wstring& arguments, DWORD timeoutMs) {
    const qvtest::TempFolder scratch;
    const qvtest::ScopedEnvironmentVariable tmp(L"TMP", scratch.Path());
    const qvtest::ScopedEnvironmentVariable temp(L"TEMP", scratch.Path());
    return qvtest::RunProgram(path, arguments, timeoutMs);
}

// Counts that keep the whole set at about half a minute on this machine.
const DriverRun kDriverRuns[] = {{"statsdb", 3}, {"queries", 3},   {"userassist", 40},
                                 {"uninstall", 8}, {"catalogue", 8}, {"killed", 4}};

std::string DriverName(const testing::TestParamInfo<DriverRun>& info) { return info.param.name; }

std::string LastLine(const std::string& output) {
    std::string text = output;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t newline = text.find_last_of('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

// A bounded run that ended well: status 0 and a last line that counts every input and no fault.
testing::AssertionResult EndedWithoutFault(const qvtest::ProcessResult& result, unsigned count) {
    if (!result.started) return testing::AssertionFailure() << "the driver did not start";
    const std::string expected = std::to_string(count) + " inputs, 0 crashes, 0 hangs, 0 invariant failures";
    if (result.exitCode != 0 || LastLine(result.output).compare(0, expected.size(), expected) != 0)
        return testing::AssertionFailure() << "status " << result.exitCode << ", where \"" << expected << "\" was due:\n"
                                           << result.output;
    return testing::AssertionSuccess();
}

// A fault injected before the third input of seed 77: the run ends with the fault's status, names the
// fault and says how to replay it.
struct InjectedFault {
    const char* option;
    DWORD exitCode;
    const char* report;
};

void ExpectReplayableReport(const qvtest::ProcessResult& result, const InjectedFault& fault) {
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, fault.exitCode) << result.output;
    EXPECT_NE(result.output.find(fault.report), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("--seed 77 --only 2"), std::string::npos) << result.output;
}

std::string FaultName(const testing::TestParamInfo<InjectedFault>& info) { return info.param.option + 9; }

class FuzzDriver : public testing::TestWithParam<DriverRun> {};

TEST_P(FuzzDriver, BoundedRunHasNoCrashHangOrBrokenInvariant) {
    const DriverRun& run = GetParam();
    const qvtest::ProcessResult result =
        RunDriver(DriverPath(run.name), L"--seed 20261214 --count " + std::to_wstring(run.count), 300000);
    EXPECT_TRUE(EndedWithoutFault(result, run.count));
}

INSTANTIATE_TEST_SUITE_P(Drivers, FuzzDriver, testing::ValuesIn(kDriverRuns), DriverName);

class FuzzHarnessReports : public testing::TestWithParam<InjectedFault> {};

// The fault is injected before the third input: the report names seed 77 and input 2 (counted from 0).
TEST_P(FuzzHarnessReports, TheSeedAndInputThatReplayTheFault) {
    const InjectedFault& fault = GetParam();
    const std::string option = fault.option;
    const qvtest::ProcessResult result = RunDriver(
        DriverPath("userassist"), L"--seed 77 --count 5 --hang-ms 2000 " + std::wstring(option.begin(), option.end()) + L" 3",
        120000);
    ExpectReplayableReport(result, fault);
    EXPECT_EQ(result.output.find("input 3:"), std::string::npos) << "the run went on after the fault\n" << result.output;
}

INSTANTIATE_TEST_SUITE_P(Faults, FuzzHarnessReports,
                         testing::Values(InjectedFault{"--inject-crash", 4, "CRASH (exception 0xC0000005)"},
                                         InjectedFault{"--inject-hang", 3, "HANG (no answer after"}),
                         FaultName);

TEST(FuzzHarnessReports, ABrokenInvariantFailsTheRunButNotTheRest) {
    const qvtest::ProcessResult result =
        RunDriver(DriverPath("userassist"), L"--seed 77 --count 5 --inject-failure 3", 120000);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 1u) << result.output;
    EXPECT_NE(result.output.find("INVARIANT FAILED at input 2 of seed 77 (replay with --seed 77 --only 2): injected"),
              std::string::npos)
        << result.output;
    EXPECT_EQ(LastLine(result.output).rfind("5 inputs, 0 crashes, 0 hangs, 1 invariant failures", 0), 0u) << result.output;
}

TEST(FuzzHarnessReports, OneInputReplaysAlone) {
    const qvtest::ProcessResult whole = RunDriver(DriverPath("userassist"), L"--seed 91 --count 3", 120000);
    const qvtest::ProcessResult alone = RunDriver(DriverPath("userassist"), L"--seed 91 --only 2", 120000);
    ASSERT_TRUE(whole.started && alone.started);
    const size_t at = whole.output.find("input 2:");
    ASSERT_NE(at, std::string::npos) << whole.output;
    const std::string line = whole.output.substr(at, whole.output.find('\n', at) - at);
    EXPECT_NE(alone.output.find(line), std::string::npos) << "not the same input:\n" << line << "\n" << alone.output;
    EXPECT_EQ(alone.output.find("input 1:"), std::string::npos) << alone.output;
}

#if defined(QV_TEST_SANITIZED_BIN)

// A driver of the sanitised build, through Wine's Z: drive.
std::wstring SanitizedDriverPath(const char* name) {
    std::wstring path = L"Z:";
    for (const char* c = QV_TEST_SANITIZED_BIN; *c; ++c) path += *c == '/' ? L'\\' : static_cast<wchar_t>(*c);
    const std::string rest = std::string("\\fuzz\\") + name + "\\velkoptimizer.exe";
    return path + std::wstring(rest.begin(), rest.end());
}

// Wine reads the variable when it starts a process: the driver runs with its heap checking, which adds
// a checked tail to every block and fills freed ones, and the harness validates every heap after each
// input.
qvtest::ProcessResult RunSanitized(const char* name, const std::wstring& arguments) {
    const qvtest::ScopedEnvironmentVariable heapChecking(L"WINEDEBUG", L"warn+heap");
    return RunDriver(SanitizedDriverPath(name), arguments, 300000);
}

class SanitizedFuzzDriver : public testing::TestWithParam<DriverRun> {};

TEST_P(SanitizedFuzzDriver, BoundedRunHasNoCrashHangOrBrokenInvariant) {
    const DriverRun& run = GetParam();
    const qvtest::ProcessResult result = RunSanitized(run.name, L"--seed 20261214 --count " + std::to_wstring(run.count));
    EXPECT_NE(result.output.find("sanitised build"), std::string::npos) << result.output;
    EXPECT_TRUE(EndedWithoutFault(result, run.count));
}

INSTANTIATE_TEST_SUITE_P(Drivers, SanitizedFuzzDriver, testing::ValuesIn(kDriverRuns), DriverName);

class SanitizedHarnessReports : public testing::TestWithParam<InjectedFault> {};

// Each fault is one that the ordinary build lets pass: undefined behaviour traps (an illegal
// instruction), a failed assertion of the standard library aborts, and a write past the end of a heap
// block breaks the checked tail that the heap check after the input finds.
TEST_P(SanitizedHarnessReports, TheFaultAndTheInputThatReplaysIt) {
    const InjectedFault& fault = GetParam();
    const std::string option = fault.option;
    ExpectReplayableReport(
        RunSanitized("userassist", L"--seed 77 --count 5 " + std::wstring(option.begin(), option.end()) + L" 3"), fault);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, SanitizedHarnessReports,
    testing::Values(InjectedFault{"--inject-undefined", 4, "CRASH (exception 0xC000001D)"},
                    InjectedFault{"--inject-assertion", 4, "CRASH (abort: a failed assertion)"},
                    InjectedFault{"--inject-overrun", 1, "damaged"}),
    FaultName);

#endif

}  // namespace
