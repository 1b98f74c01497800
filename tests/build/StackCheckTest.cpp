// A damaged stack buffer ends the process on the spot: the stack protector's and the fortified copy's
// checks leave no exception that a handler further up could take and carry on from (the runtime's own
// failure functions would raise one). The child overflows a buffer with a vectored handler and an
// unhandled-exception filter installed; neither may run, and the process ends with a fail-fast status.
#include "support/ProcessRunner.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The process ends with the fail-fast exception's code: Windows reports the code raised (the stack buffer
// overrun), Wine 8 a fail-fast status of its own.
constexpr DWORD kStackBufferOverrun = 0xC0000409;
constexpr DWORD kFailFastException = 0xC0000602;

struct Overflow {
    const char* how;
};

class StackCheck : public testing::TestWithParam<Overflow> {};

TEST_P(StackCheck, EndsTheProcessWithoutRunningAnyHandler) {
    const std::string how = GetParam().how;
    const qvtest::ProcessResult result =
        qvtest::RunProgram(L"stack_check_child.exe", std::wstring(how.begin(), how.end()), 60000);
    ASSERT_TRUE(result.started);
    EXPECT_NE(result.output.find("about to copy 48 bytes"), std::string::npos) << result.output;
    EXPECT_TRUE(result.exitCode == kStackBufferOverrun || result.exitCode == kFailFastException)
        << std::hex << result.exitCode << "\n" << result.output;
    EXPECT_EQ(result.output.find("handler ran"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("filter ran"), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("returned normally"), std::string::npos) << result.output;
}

INSTANTIATE_TEST_SUITE_P(Overflows, StackCheck, testing::Values(Overflow{"smash"}, Overflow{"fortified"}),
                         [](const testing::TestParamInfo<Overflow>& info) { return std::string(info.param.how); });

TEST(StackCheck, CopiesThatFitPassBothChecks) {
    const qvtest::ProcessResult result = qvtest::RunProgram(L"stack_check_child.exe", L"fits", 60000);
    ASSERT_TRUE(result.started);
    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_NE(result.output.find("returned normally"), std::string::npos) << result.output;
}

}  // namespace
