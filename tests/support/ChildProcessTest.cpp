/*
 * Tests of ChildProcess that run a program of the build as the child with --help, so that it
 * prints and ends by itself. Each test starts it through the constructor and then checks how the
 * start went, its readiness, exit code, output or command line.
 */
#include "support/ChildProcess.h"
#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

namespace {

using qvtest::ChildOptions;
using qvtest::ChildProcess;

constexpr const wchar_t* kTool = L"QVStatsWriter.exe";  // a program of the build that prints and ends

TEST(ChildProcess, CapturesTheOutputAndTheExitCode) {
    ChildOptions options;
    options.captureOutput = true;
    ChildProcess child(kTool, L"--help", options);
    ASSERT_TRUE(child.Started());
    EXPECT_TRUE(child.Ready());
    ASSERT_TRUE(child.WaitExit(60000));
    EXPECT_EQ(child.ExitCode(), 0u);
    // A wait of 0 is enough here, because the child has already ended and its output file is
    // complete.
    EXPECT_TRUE(child.WaitForOutput("Input file", 0)) << child.Output();
    EXPECT_EQ(child.Output().find('\r'), std::string::npos);
    // The command line is the quoted program followed by " --help"; the closing quote and "
    // --help" are 8 characters, so the match has to start 8 from the end.
    EXPECT_EQ(child.CommandLine().find(L"\" --help"), child.CommandLine().size() - 8);
}

TEST(ChildProcess, AChildThatEndsUnreadyEndsTheWaitForItsEvent) {
    ChildOptions options;
    options.readyEventPrefix = L"Local\\qv_child_process_test_";
    // The tool never signals the event, so Start can return only once the child has ended.
    options.readyTimeoutMs = INFINITE;  // only the child's end can release the wait
    ChildProcess child(kTool, L"--help", options);
    EXPECT_TRUE(child.Started());
    // The child ended without setting its event, so it is started but never ready.
    EXPECT_FALSE(child.Ready());
    EXPECT_EQ(child.Wait(60000), 0u);
}

TEST(ChildProcess, APathIsTakenAsItIs) {
    ChildOptions options;
    options.captureOutput = true;
    const std::wstring path = qvtest::ProgramFolder() + kTool;
    ChildProcess child(path, L"--help", options);
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.CommandLine(), L"\"" + path + L"\" --help");
    EXPECT_EQ(child.Wait(60000), 0u);
    // A full path is not looked for beside the running program, so a path into a missing folder
    // cannot start.
    EXPECT_FALSE(ChildProcess(L"C:\\no-such-folder\\" + std::wstring(kTool), L"--help").Started());
}

// Within its grace time a child ends by itself, with its own exit code rather than the end's.
TEST(ChildProcess, TheEndWaitsTheGraceTimeFirst) {
    ChildOptions options;
    options.captureOutput = true;
    options.endGraceMs = 60000;
    ChildProcess child(kTool, L"--help", options);
    ASSERT_TRUE(child.Started());
    // End first waits up to the grace time, so the child ends on its own and keeps exit code 0
    // instead of endExitCode.
    child.End();
    EXPECT_EQ(child.ExitCode(), 0u);
    EXPECT_TRUE(child.WaitForOutput("Input file", 0)) << child.Output();
}

TEST(ChildProcess, AMissingProgramIsNotStarted) {
    ChildOptions options;
    options.captureOutput = true;
    ChildProcess child(L"no-such-program.exe", L"", options);
    EXPECT_FALSE(child.Started());
    EXPECT_FALSE(child.Ready());
    // Nothing was started, so the exit code is 0xFFFFFFFF, and End is still called on this object.
    EXPECT_EQ(child.ExitCode(), 0xFFFFFFFFu);
    EXPECT_FALSE(child.WaitExit(0));
    EXPECT_EQ(child.Output(), "");
    child.End();
}

}  // namespace
