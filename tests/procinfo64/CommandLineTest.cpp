/*
 * Checks two command-line helpers against fixed cases: FindServerSwitch, which picks a
 * registration switch out of a process command line, and FormatCrashToolCommandLine, which writes
 * the crash tool's arguments into a caller's buffer.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "CommandLine.h"
#include "CrashHook.h"

using namespace ondrix;

namespace {

// The cases show the rules: a switch needs a leading / or -, matches without regard to case and
// only as a whole word, and the first matching switch wins. Null, empty and -Embedding give None,
// a tab ends a word like a space does, and a dash inside a quoted path is no switch.
TEST(ServerSwitches, FirstWholeWordSwitchDecides) {
    const struct {
        const wchar_t* commandLine;
        ServerSwitch expected;
    } cases[] = {
        {L"Ondrix64.exe /RegServer", ServerSwitch::RegServer},
        {L"Ondrix64.exe -regserver", ServerSwitch::RegServer},
        {L"Ondrix64.exe /REGSERVER", ServerSwitch::RegServer},
        {L"Ondrix64.exe -UnregServer", ServerSwitch::UnregServer},
        {L"Ondrix64.exe /RegServerPerUser", ServerSwitch::RegServerPerUser},
        {L"Ondrix64.exe -unregserverperuser", ServerSwitch::UnregServerPerUser},
        {L"Ondrix64.exe -Embedding", ServerSwitch::None},
        {L"Ondrix64.exe", ServerSwitch::None},
        {L"", ServerSwitch::None},
        {nullptr, ServerSwitch::None},
        {L"Ondrix64.exe /RegServerX", ServerSwitch::None},
        {L"Ondrix64.exe RegServer", ServerSwitch::None},
        {L"Ondrix64.exe -Embedding /UnregServer /RegServer", ServerSwitch::UnregServer},
        {L"Ondrix64.exe /RegServerX /RegServerPerUser", ServerSwitch::RegServerPerUser},
        {L"Ondrix64.exe /RegServer\t-x", ServerSwitch::RegServer},
        {L"\"C:\\a-b\\Ondrix64.exe\" /UnregServerPerUser", ServerSwitch::UnregServerPerUser},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, FindServerSwitch(c.commandLine)) << (c.commandLine ? c.commandLine : L"(null)");
    }
}

TEST(CrashToolCommandLine, DocumentedLayout) {
    char buffer[4356];
    const void* address = reinterpret_cast<const void*>(static_cast<ULONG_PTR>(0x12ab00));
    ASSERT_GT(FormatCrashToolCommandLine(buffer, sizeof buffer, 0x1a2b, 0x3c, address, 0x7c, "C:\\x\\CrashDumps"), 0);
    // The three other numbers print in lowercase hex, while the address is padded to 16 uppercase
    // digits, so 0x12ab00 becomes 0x000000000012AB00.
    EXPECT_STREQ(". -p 0x1a2b -c 0x3c 0x000000000012AB00 -e 0x7c -D qorvel -d \"C:\\x\\CrashDumps\" ", buffer);
    // Sixteen bytes cannot hold the line, and the call answers -1.
    char small[16];
    EXPECT_EQ(-1, FormatCrashToolCommandLine(small, sizeof small, 1, 2, address, 3, "C:\\x"));
}

}  // namespace
