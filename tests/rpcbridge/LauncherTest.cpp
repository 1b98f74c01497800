/*
 * Drives the launcher's bind-or-start sequence against a scripted platform, so every outcome can
 * be checked without RPC or real processes. FakePlatform stands in for each system call the
 * launcher makes. It logs the call as text, answers listening queries from a script, advances a
 * fake clock on pauses and on the idle wait, and counts the handles, SIDs and bindings made and
 * released. Each test builds a fresh fake and calls ComposeLaunch, BindOrLaunch or
 * IsHandledOpenFailure. It then checks the call log, the counters and what was passed to the
 * process start.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "BridgeClient.h"
#include "Launcher.h"

namespace {

using qvrpc::CLaunchPlatform;

// Records every platform call; answers from a script. Handles are made-up values.
class FakePlatform : public CLaunchPlatform {
public:
    std::vector<std::wstring> calls;
    // Consumed one per IsServerListening call. The index is clamped to the last entry, so
    // {NOT_LISTENING} answers every query alike, and {NL, NL, OK} answers OK from its third query
    // on.
    std::vector<RPC_STATUS> listening{RPC_S_NOT_LISTENING};  // answers in order; the last one repeats
    RPC_STATUS bindStatus = RPC_S_OK;
    // Each step's override compares its own name against this. An empty value lets every step
    // succeed, and "create" fails both create overrides through Started.
    std::wstring failStep;  // the step that fails: "token", "duplicate", "sid", "label", "create"
    std::wstring ownPath = L"C:\\suite\\bin\\Client.exe";
    // The tests check handles by comparing opened with closed, and SIDs by comparing sidsMade with
    // sidsFreed. asks indexes the listening script.
    int pauses = 0, asks = 0, opened = 0, closed = 0, sidsMade = 0, sidsFreed = 0, bindings = 0, freedBindings = 0;
    // Only Pause and WaitForInputIdle move it, so the launcher's budget shows up as a pause count.
    // With a 1000 ms idle wait, 1110 ms leaves 11 pauses; with a 0 ms wait it leaves 111.
    ULONGLONG clock = 5000;  // fake milliseconds: pauses and the idle wait advance it
    DWORD idleTakesMs = 1000;  // a program with a window uses the whole wait; a console program none of it
    STARTUPINFOW startup{};
    std::wstring application, commandLine;
    // Filled by SetTokenLabel with the length and attributes the launcher passed, and with the
    // length it should have passed: the header plus the SID.
    DWORD labelLength = 0, labelAttributes = 0, expectedLabelLength = 0;
    std::wstring labelSid;

    // Logs the text even when it fails. The handle it hands back is an arbitrary non-null value
    // that is never dereferenced.
    RPC_STATUS BindingFromString(const wchar_t* text, RPC_BINDING_HANDLE* binding) override {
        calls.push_back(L"bind " + std::wstring(text));
        if (bindStatus != RPC_S_OK) return bindStatus;
        ++bindings;
        *binding = reinterpret_cast<RPC_BINDING_HANDLE>(0xB1D);
        return RPC_S_OK;
    }
    RPC_STATUS IsServerListening(RPC_BINDING_HANDLE) override {
        size_t i = static_cast<size_t>(asks++);
        return listening[i < listening.size() ? i : listening.size() - 1];
    }
    // Counts releases without touching RPC, since the handle is not a real binding, and nulls it
    // as a release would.
    void FreeBinding(RPC_BINDING_HANDLE* binding) override {
        ++freedBindings;
        *binding = nullptr;
    }
    std::wstring OwnExecutablePath() override { return ownPath; }
    // Every pause the launcher takes must be 10 ms. Each one adds to the fake clock, so the
    // give-up point follows the pause count.
    void Pause(DWORD ms) override {
        EXPECT_EQ(10u, ms);
        ++pauses;
        clock += ms;
    }
    ULONGLONG Now() override { return clock; }
    // Each handle-producing step logs its arguments and fails when failStep names it. Otherwise it
    // hands out a fresh counted handle from Made.
    BOOL OpenOwnToken(DWORD access, HANDLE* token) override {
        calls.push_back(L"token " + std::to_wstring(access));
        if (failStep == L"token") return FALSE;
        *token = Made();
        return TRUE;
    }
    BOOL DuplicateToken(HANDLE, DWORD access, SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type,
                        HANDLE* duplicate) override {
        calls.push_back(L"duplicate " + std::to_wstring(access) + L" " + std::to_wstring(level) + L" " +
                        std::to_wstring(type));
        if (failStep == L"duplicate") return FALSE;
        *duplicate = Made();
        return TRUE;
    }
    // Unlike the handles, the SID is real: the base class makes it, so SetTokenLabel can compare
    // and measure it, and FreeSid releases it through the base class.
    BOOL StringToSid(const wchar_t* text, PSID* sid) override {
        calls.push_back(L"sid " + std::wstring(text));
        if (failStep == L"sid") return FALSE;
        ++sidsMade;
        return CLaunchPlatform::StringToSid(text, sid);
    }
    void FreeSid(PSID sid) override {
        ++sidsFreed;
        CLaunchPlatform::FreeSid(sid);
    }
    // Records the length, the attributes and whether the SID equals the low-integrity SID before
    // answering per failStep. A failed label still leaves what was passed open to inspection.
    BOOL SetTokenLabel(HANDLE, TOKEN_MANDATORY_LABEL* label, DWORD length) override {
        calls.push_back(L"label");
        labelLength = length;
        labelAttributes = label->Label.Attributes;
        expectedLabelLength = static_cast<DWORD>(sizeof(TOKEN_MANDATORY_LABEL)) + ::GetLengthSid(label->Label.Sid);
        PSID low = nullptr;
        ::ConvertStringSidToSidW(L"S-1-16-4096", &low);
        labelSid = ::EqualSid(low, label->Label.Sid) ? L"low" : L"other";
        ::LocalFree(low);
        return failStep == L"label" ? FALSE : TRUE;
    }
    BOOL CreateProcessAsUser(HANDLE, const wchar_t* app, wchar_t* cmd, STARTUPINFOW* si,
                             PROCESS_INFORMATION* pi) override {
        calls.push_back(L"create-as-user");
        return Started(app, cmd, si, pi);
    }
    BOOL CreateProcess(const wchar_t* app, wchar_t* cmd, STARTUPINFOW* si, PROCESS_INFORMATION* pi) override {
        calls.push_back(L"create");
        return Started(app, cmd, si, pi);
    }
    void WaitForInputIdle(HANDLE, DWORD ms) override {
        calls.push_back(L"idle " + std::to_wstring(ms));
        clock += idleTakesMs;
    }
    void CloseHandle(HANDLE) override { ++closed; }

private:
    // Gives out distinct non-null values 0x101, 0x102 and so on, counting them in opened, so a
    // test can check that each handle given out was closed.
    HANDLE Made() { return reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(0x100 + ++opened)); }
    // On the "create" failure it records nothing and leaves pi untouched. Otherwise it copies the
    // application, command line and startup info for the test to inspect.
    BOOL Started(const wchar_t* app, wchar_t* cmd, STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
        if (failStep == L"create") return FALSE;
        application = app;
        commandLine = cmd;
        startup = *si;
        pi->hProcess = Made();
        pi->hThread = Made();
        return TRUE;
    }
};

// Matches whole entries, so "create" does not match "create-as-user"; Called matches by prefix and
// would.
bool CalledExactly(const FakePlatform& p, const std::wstring& name) {
    for (const auto& call : p.calls)
        if (call == name) return true;
    return false;
}

bool Called(const FakePlatform& p, const std::wstring& prefix) {
    for (const auto& call : p.calls)
        if (call.compare(0, prefix.size(), prefix) == 0) return true;
    return false;
}

// The fake only logs this text and passes it through; it never parses it.
const wchar_t kBinding[] = L"ncalrpc:[qv_launch]";

// The application is the program placed beside the caller's own executable, or the bare program
// name when that path has no directory. The command line quotes that path and, whenever the
// arguments are non-null, appends a space and the arguments, so empty arguments leave a trailing
// space.
TEST(LaunchSteps, ComposesApplicationAndQuotedCommandLine) {
    struct Case {
        const wchar_t* own;
        const wchar_t* program;
        const wchar_t* arguments;
        const wchar_t* application;
        const wchar_t* commandLine;
    } cases[] = {
        {L"C:\\Program Files\\Suite\\Client.exe", L"Server.exe", nullptr, L"C:\\Program Files\\Suite\\Server.exe",
         L"\"C:\\Program Files\\Suite\\Server.exe\""},
        {L"C:\\Program Files\\Suite\\Client.exe", L"Server.exe", L"/tray \"a b\"",
         L"C:\\Program Files\\Suite\\Server.exe", L"\"C:\\Program Files\\Suite\\Server.exe\" /tray \"a b\""},
        {L"C:\\Client.exe", L"S.exe", L"", L"C:\\S.exe", L"\"C:\\S.exe\" "},
        {L"Client.exe", L"S.exe", nullptr, L"S.exe", L"\"S.exe\""},
    };
    for (const Case& c : cases) {
        std::wstring application, commandLine;
        qvrpc::ComposeLaunch(c.own, c.program, c.arguments, application, commandLine);
        EXPECT_EQ(c.application, application);
        EXPECT_EQ(c.commandLine, commandLine);
    }
}

// Any first answer but RPC_S_NOT_LISTENING, even access denied, returns the binding after one
// query, starts nothing and keeps the binding.
TEST(LaunchSteps, ListeningServerGetsItsBindingAndNothingStarts) {
    for (RPC_STATUS answer : {RPC_S_OK, static_cast<RPC_STATUS>(ERROR_ACCESS_DENIED), RPC_S_SERVER_UNAVAILABLE}) {
        FakePlatform p;
        p.listening = {answer};
        EXPECT_NE(nullptr, qvrpc::BindOrLaunch(p, kBinding, L"Server.exe", nullptr, 0)) << answer;
        EXPECT_EQ(1, p.asks);
        EXPECT_FALSE(Called(p, L"create"));
        EXPECT_EQ(0, p.freedBindings);
    }
}

// A binding that cannot be made ends before any listening query. A binding made with no program to
// start is released.
TEST(LaunchSteps, NoBindingOrNoProgramGivesNullAndStartsNothing) {
    FakePlatform unbindable;
    unbindable.bindStatus = RPC_S_INVALID_STRING_BINDING;
    EXPECT_EQ(nullptr, qvrpc::BindOrLaunch(unbindable, kBinding, L"Server.exe", nullptr, 0));
    EXPECT_EQ(0, unbindable.asks);

    FakePlatform noProgram;
    EXPECT_EQ(nullptr, qvrpc::BindOrLaunch(noProgram, kBinding, nullptr, nullptr, 0));
    EXPECT_EQ(1, noProgram.freedBindings);
    EXPECT_FALSE(Called(noProgram, L"create"));
    EXPECT_EQ(0, noProgram.pauses);
}

TEST(LaunchSteps, StartsTheProgramMinimisedAndWaitsForIt) {
    FakePlatform p;
    // Queries 1 (before the start) and 2 (after the idle wait) say not listening. Queries 3, 4 and
    // 5 follow pauses 1, 2 and 3, and the fifth finds it listening, hence 3 pauses.
    p.listening = {RPC_S_NOT_LISTENING, RPC_S_NOT_LISTENING, RPC_S_NOT_LISTENING, RPC_S_NOT_LISTENING, RPC_S_OK};
    EXPECT_NE(nullptr, qvrpc::BindOrLaunch(p, kBinding, L"Server.exe", L"--tray", 0));
    EXPECT_EQ(L"C:\\suite\\bin\\Server.exe", p.application);
    EXPECT_EQ(L"\"C:\\suite\\bin\\Server.exe\" --tray", p.commandLine);
    EXPECT_EQ(sizeof(STARTUPINFOW), p.startup.cb);
    EXPECT_EQ(static_cast<DWORD>(STARTF_USESHOWWINDOW), p.startup.dwFlags);
    EXPECT_EQ(SW_MINIMIZE, p.startup.wShowWindow);
    EXPECT_TRUE(Called(p, L"idle 1000"));
    EXPECT_FALSE(Called(p, L"token"));
    EXPECT_EQ(2, p.closed);  // process and thread
    EXPECT_EQ(3, p.pauses);
    EXPECT_EQ(0, p.freedBindings);
}

TEST(LaunchSteps, GivesUpAfterTheEleventhPause) {
    FakePlatform p;
    EXPECT_EQ(nullptr, qvrpc::BindOrLaunch(p, kBinding, L"Server.exe", nullptr, 0));
    EXPECT_EQ(11, p.pauses);
    EXPECT_EQ(1 + 11, p.asks);  // before the start, then once after it and after each of ten pauses
    EXPECT_EQ(1, p.freedBindings);
}

// A console server is never idle: the wait for it ends at once, and the launcher keeps polling for
// the rest of the budget (1000 ms + 11 pauses of 10 ms from the start) instead of giving up after
// 110 ms while the program is still starting.
TEST(LaunchSteps, ServerThatIsNeverIdleGetsTheWholeBudget) {
    FakePlatform gaveUp;
    gaveUp.idleTakesMs = 0;
    EXPECT_EQ(nullptr, qvrpc::BindOrLaunch(gaveUp, kBinding, L"Server.exe", nullptr, 0));
    EXPECT_EQ(111, gaveUp.pauses);
    // One query before the start, one after the zero-length idle wait, then one after each of the
    // first 110 pauses. The 111th pause reaches the budget and no query follows it.
    EXPECT_EQ(1 + 1 + 110, gaveUp.asks);
    EXPECT_EQ(1, gaveUp.freedBindings);

    FakePlatform late;
    late.idleTakesMs = 0;
    // 61 not-listening answers cover the query before the start, the one after it and those after
    // 59 pauses. The query after the 60th pause, 600 ms in, gets OK.
    late.listening.assign(1 + 1 + 59, RPC_S_NOT_LISTENING);  // listens at the re-check 600 ms after its start
    late.listening.push_back(RPC_S_OK);
    EXPECT_NE(nullptr, qvrpc::BindOrLaunch(late, kBinding, L"Server.exe", nullptr, 0));
    EXPECT_EQ(60, late.pauses);
    EXPECT_EQ(0, late.freedBindings);
}

// Once the program is started, "no endpoint yet" and "every pipe instance busy" mean the same as "not
// listening yet"; another answer ends the wait and the binding goes to the caller as it is.
TEST(LaunchSteps, AnswersWhileTheServerStarts) {
    struct Case {
        RPC_STATUS whileStarting;
        bool keepsWaiting;
    } cases[] = {
        {RPC_S_NOT_LISTENING, true},
        {RPC_S_SERVER_UNAVAILABLE, true},
        {RPC_S_SERVER_TOO_BUSY, true},
        {ERROR_ACCESS_DENIED, false},
        {RPC_S_INVALID_BINDING, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.whileStarting);
        FakePlatform p;
        p.idleTakesMs = 0;
        // The first answer starts the program, and the next three come while it starts. Answers
        // that keep waiting reach query 5 after pause 3; any other answer ends at query 2 with no
        // pause.
        p.listening = {RPC_S_NOT_LISTENING, c.whileStarting, c.whileStarting, c.whileStarting, RPC_S_OK};
        EXPECT_NE(nullptr, qvrpc::BindOrLaunch(p, kBinding, L"Server.exe", nullptr, 0));
        EXPECT_EQ(c.keepsWaiting ? 3 : 0, p.pauses);
        EXPECT_EQ(c.keepsWaiting ? 5 : 2, p.asks);
        EXPECT_EQ(0, p.freedBindings);
    }
}

// Before anything was started only "not listening" starts the program; a server that is not there at
// all is left to the first call, as before.
TEST(LaunchSteps, OnlyNotListeningStartsTheProgram) {
    for (RPC_STATUS first : {RPC_S_SERVER_UNAVAILABLE, RPC_S_SERVER_TOO_BUSY, RPC_S_OK}) {
        FakePlatform p;
        p.listening = {first};
        EXPECT_NE(nullptr, qvrpc::BindOrLaunch(p, kBinding, L"Server.exe", nullptr, 0)) << first;
        EXPECT_FALSE(Called(p, L"create")) << first;
        EXPECT_EQ(0, p.pauses) << first;
    }
}

// The expected log fixes the order: token, duplicate, SID, label, start as that user, and only
// then the idle wait.
TEST(LaunchSteps, LowIntegrityStartTakesEveryStepInOrder) {
    FakePlatform p;
    p.listening = {RPC_S_NOT_LISTENING, RPC_S_OK};
    EXPECT_NE(nullptr, qvrpc::BindOrLaunch(p, kBinding, L"Server.exe", nullptr, BRIDGE_CONNECT_LOW_INTEGRITY));
    std::vector<std::wstring> expected = {
        std::wstring(L"bind ") + kBinding,
        L"token " + std::to_wstring(MAXIMUM_ALLOWED),
        L"duplicate " + std::to_wstring(MAXIMUM_ALLOWED) + L" " + std::to_wstring(SecurityImpersonation) + L" " +
            std::to_wstring(TokenPrimary),
        L"sid S-1-16-4096",
        L"label",
        L"create-as-user",
        L"idle 1000",
    };
    EXPECT_EQ(expected, p.calls);
    EXPECT_EQ(L"low", p.labelSid);
    EXPECT_EQ(static_cast<DWORD>(SE_GROUP_INTEGRITY), p.labelAttributes);
    // Must be the header plus the SID's own length, as measured in SetTokenLabel.
    EXPECT_EQ(p.expectedLabelLength, p.labelLength);
    EXPECT_EQ(L"\"C:\\suite\\bin\\Server.exe\"", p.commandLine);
    EXPECT_EQ(SW_MINIMIZE, p.startup.wShowWindow);
    EXPECT_EQ(4, p.closed);  // both tokens, process, thread
    EXPECT_EQ(p.sidsMade, p.sidsFreed);
}

// Whichever step fails, the run releases what it made and never falls back to a normal start. It
// still spends all 11 pauses polling, and returns null after freeing its binding.
TEST(LaunchSteps, FailedLowIntegrityStepStartsNothingAndReleasesEverything) {
    for (const wchar_t* step : {L"token", L"duplicate", L"sid", L"label", L"create"}) {
        FakePlatform p;
        p.failStep = step;
        EXPECT_EQ(nullptr, qvrpc::BindOrLaunch(p, kBinding, L"Server.exe", nullptr, BRIDGE_CONNECT_LOW_INTEGRITY))
            << step;
        // The failed "create" step logs "create-as-user", which a prefix check for "create" would
        // also count, so this checks the exact entry.
        EXPECT_FALSE(CalledExactly(p, L"create")) << step;  // no normal start as a fallback
        EXPECT_FALSE(Called(p, L"idle")) << step;
        EXPECT_EQ(p.opened, p.closed) << step;
        EXPECT_EQ(p.sidsMade, p.sidsFreed) << step;
        EXPECT_EQ(11, p.pauses) << step;
        EXPECT_EQ(1, p.freedBindings) << step;
    }
}

// Only these four codes count as failures that yield null. Success, access denied, an unregistered
// endpoint, not listening and the last code listed do not.
TEST(LaunchSteps, OpenFailuresThatGiveNull) {
    for (unsigned long code : {RPC_S_INVALID_BINDING, RPC_S_UNKNOWN_IF, RPC_S_SERVER_UNAVAILABLE, RPC_S_CALL_FAILED_DNE})
        EXPECT_TRUE(qvrpc::IsHandledOpenFailure(code)) << code;
    for (unsigned long code : {static_cast<unsigned long>(RPC_S_OK), static_cast<unsigned long>(RPC_S_ACCESS_DENIED),
                               static_cast<unsigned long>(EPT_S_NOT_REGISTERED),
                               static_cast<unsigned long>(RPC_S_NOT_LISTENING), 0xC0000005ul})
        EXPECT_FALSE(qvrpc::IsHandledOpenFailure(code)) << code;
}

}  // namespace
