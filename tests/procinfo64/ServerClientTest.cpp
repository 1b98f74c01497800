// The server as its clients use it: COM starts Ondrix64.exe out of process and every call crosses
// the type-library marshaler.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Ondrix64_h.h"
#include "PiSupport.h"
#include "ProcessInfo64.h"
#include "winsupport/BStr.h"
#include "winsupport/UniqueHandle.h"
#include "support/ProcessRunner.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <wrl/client.h>

using namespace ondrix;

using Microsoft::WRL::ComPtr;
using qvtest::ChildProcess;
using qvtest::StartPiChild;

namespace {

using qvtest::kNotOpened;

// The current folder of another 64-bit process, from its process parameters (CurrentDirectory at 0x38).
std::wstring CurrentFolderOf(DWORD pid) {
    using QueryFn = LONG(NTAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
    // NtQueryInformationProcess is looked up by name in ntdll.dll at run time. If it is missing,
    // or the process cannot be opened, the result is an empty string.
    auto query = reinterpret_cast<QueryFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    qv::UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
    if (!query || !process) return {};
    ULONGLONG basic[6] = {};
    // Information class 0 fills the basic information. Its second 64-bit field is the address that
    // the parameters pointer is read from, 0x20 bytes in.
    if (query(process.Get(), 0, basic, sizeof basic, nullptr) != 0) return {};
    ULONGLONG parameters = 0;
    if (!::ReadProcessMemory(process.Get(), reinterpret_cast<void*>(basic[1] + 0x20), &parameters, 8, nullptr)) return {};
    // Laid out as a counted string: a length in bytes, a maximum, padding up to 8 bytes, and a
    // 64-bit pointer to the characters.
    struct {
        USHORT length;
        USHORT maximum;
        ULONG pad;
        ULONGLONG buffer;
    } folder{};
    if (!::ReadProcessMemory(process.Get(), reinterpret_cast<void*>(parameters + 0x38), &folder, sizeof folder, nullptr))
        return {};
    // The length is in bytes. For example, 20 bytes gives 10 characters, and the characters are
    // copied without a terminating null.
    std::wstring text(folder.length / sizeof(wchar_t), L'\0');
    if (!::ReadProcessMemory(process.Get(), reinterpret_cast<void*>(folder.buffer), text.data(), folder.length, nullptr))
        return {};
    return text;
}

// A named pipe served by this process: tells whether a client connected, and drains what it writes so
// that a writer never blocks on a full pipe.
class PipeListener {
public:
    // The pipe is inbound and overlapped, with one instance and a 64 KiB input buffer. Both events
    // are manual-reset, so a signal stays set for every waiter.
    explicit PipeListener(const std::wstring& name)
        : pipe_(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 0, 65536, 0, nullptr)),
          connectEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        // If the pipe or an event could not be made, no thread is started and Listening() reports
        // false.
        if (!pipe_ || !connectEvent_ || !stop_) return;
        connect_.hEvent = connectEvent_.Get();
        if (::ConnectNamedPipe(pipe_.Get(), &connect_)) {
            ::SetEvent(connectEvent_.Get());
        } else {
            const DWORD error = ::GetLastError();
            // ERROR_PIPE_CONNECTED means a client connected before ConnectNamedPipe ran, so the
            // event is set by hand. Any other error except a pending connect ends the constructor
            // without a thread.
            if (error == ERROR_PIPE_CONNECTED) ::SetEvent(connectEvent_.Get());
            else if (error != ERROR_IO_PENDING) return;
            // Remembered so that the destructor cancels the pending connect and waits for it. The
            // OVERLAPPED in connect_ must not be written after this object is gone.
            connectPending_ = error == ERROR_IO_PENDING;
        }
        thread_ = std::thread([this] { Serve(); });
    }
    // The order matters: stop is signalled first so that Serve leaves its wait, then the thread is
    // joined, and only then is the outstanding connect cancelled.
    ~PipeListener() {
        if (stop_) ::SetEvent(stop_.Get());
        if (thread_.joinable()) thread_.join();
        if (connectPending_) {
            ::CancelIoEx(pipe_.Get(), &connect_);
            DWORD ignored = 0;
            ::GetOverlappedResult(pipe_.Get(), &connect_, &ignored, TRUE);
        }
    }
    PipeListener(const PipeListener&) = delete;
    PipeListener& operator=(const PipeListener&) = delete;

    bool Listening() const { return thread_.joinable(); }
    // connected_ is written by the serving thread and read by the test thread, which is why it is
    // atomic.
    bool Connected() const { return connected_.load(); }

private:
    void Serve() {
        const HANDLE connectOrStop[] = {connectEvent_.Get(), stop_.Get()};
        // Only the connect event, the first handle, lets the loop start. A stop signal or a failed
        // wait ends the thread without ever marking a connection.
        if (::WaitForMultipleObjects(2, connectOrStop, FALSE, INFINITE) != WAIT_OBJECT_0) return;
        connected_ = true;
        qv::UniqueHandle readEvent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // Each read takes up to 64 KiB, so a writer never finds the pipe full.
        std::vector<char> buffer(65536);
        for (;;) {
            OVERLAPPED read{};
            read.hEvent = readEvent.Get();
            DWORD got = 0;
            // With an overlapped handle the byte count comes from GetOverlappedResult, which is
            // why nullptr is passed here. An immediate error other than a pending read ends the
            // loop.
            if (!::ReadFile(pipe_.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &read) &&
                ::GetLastError() != ERROR_IO_PENDING)
                return;  // the client closed its end
            const HANDLE readOrStop[] = {readEvent.Get(), stop_.Get()};
            // When stop wins the wait, the read is cancelled, and the code waits for it to finish,
            // because read and buffer are about to leave scope.
            if (::WaitForMultipleObjects(2, readOrStop, FALSE, INFINITE) != WAIT_OBJECT_0) {
                ::CancelIoEx(pipe_.Get(), &read);
                ::GetOverlappedResult(pipe_.Get(), &read, &got, TRUE);
                return;
            }
            // A failed completion, as when the client closes its end, ends serving.
            if (!::GetOverlappedResult(pipe_.Get(), &read, &got, FALSE)) return;
        }
    }

    qv::UniqueFile pipe_;
    qv::UniqueHandle connectEvent_;
    qv::UniqueHandle stop_;
    OVERLAPPED connect_{};
    bool connectPending_ = false;
    std::atomic<bool> connected_{false};
    std::thread thread_;
};

class ServerTest : public testing::Test {
protected:
    // One registration is shared by every test in the suite. The raw pointer is deleted in
    // TearDownTestSuite.
    static void SetUpTestSuite() { registration_ = new qvtest::RegistrationGuard(); }
    static void TearDownTestSuite() {
        delete registration_;
        registration_ = nullptr;
    }
    void SetUp() override {
        ASSERT_EQ(0u, registration_->ExitCode());
        // com_ is constructed per test, so each test has its own apartment, and its result is
        // checked before any activation.
        ASSERT_TRUE(SUCCEEDED(com_.Result()));
        // A server of the previous test may still be in its one-second pause; Wine would hand its
        // revoked class object to this test's first activation.
        ASSERT_TRUE(qvtest::WaitForNoServer(15000)) << "an earlier server did not end";
    }

    // CLSCTX_LOCAL_SERVER forces activation in the out-of-process server, so every call crosses
    // the marshaler.
    static ComPtr<IProcessInfo64> Create() {
        ComPtr<IProcessInfo64> object;
        const HRESULT hr = ::CoCreateInstance(CLSID_ProcessInfo64, nullptr, CLSCTX_LOCAL_SERVER, IID_IProcessInfo64,
                                              reinterpret_cast<void**>(object.GetAddressOf()));
        EXPECT_EQ(S_OK, hr);
        return object;
    }

    // SYNCHRONIZE allows waiting for the server to end, and the limited query right allows reading
    // its exit code.
    static qv::UniqueHandle OpenServer(IProcessInfo64* object) {
        LONG pid = 0;
        EXPECT_EQ(S_OK, object->GetProcessInfoProcId(&pid));
        return qv::UniqueHandle(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                              static_cast<DWORD>(pid)));
    }

    static qvtest::RegistrationGuard* registration_;
    static DWORD ServerPid(IProcessInfo64* object) {
        LONG pid = 0;
        EXPECT_EQ(S_OK, object->GetProcessInfoProcId(&pid));
        return static_cast<DWORD>(pid);
    }

    qv::ComApartment com_;
    qvtest::TempFolder temp_;
};

qvtest::RegistrationGuard* ServerTest::registration_ = nullptr;

// The watch ends a test that waits: on a process that ends under it, and on a scope that outlasts its limit.
TEST(ServerWatchReport, EndsTheTestWithTheReason) {
    // Runs in a separate death-test process. Sleep(INFINITE) means only the watch can end it: the
    // child is terminated with code 9, and the watch must exit with code 3 and report that code.
    EXPECT_EXIT(
        {
            ChildProcess child = StartPiChild(L"hold");
            qvtest::ServerWatch watch(child.Id(), "EndedCall");
            ::TerminateProcess(child.Handle(), 9);
            ::Sleep(INFINITE);
        },
        testing::ExitedWithCode(3), "EndedCall: the Ondrix64 server \\(pid \\d+\\) ended while an object was held; exit code 0x00000009");
    // The 200 ms limit appears as 0 s in the message. Exit code 4 marks a failed job setup, so it
    // cannot be mistaken for the expected 3.
    EXPECT_EXIT(
        {
            ChildProcess child = StartPiChild(L"hold");
            // The watch ends this process, so the child's owner never runs: a job ends the child with it.
            qv::UniqueHandle job(::CreateJobObjectW(nullptr, nullptr));
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            if (!job || !::SetInformationJobObject(job.Get(), JobObjectExtendedLimitInformation, &limits, sizeof limits) ||
                !::AssignProcessToJobObject(job.Get(), child.Handle()))
                std::exit(4);
            qvtest::ServerWatch watch(child.Id(), "StuckCall", 200);
            ::Sleep(INFINITE);
        },
        testing::ExitedWithCode(3), "StuckCall: not finished within 0 s; the server still runs");
}

// A watch whose scope ends in time leaves the test alone, whatever happens to the process afterwards.
TEST(ServerWatchReport, AWatchStoppedInTimeDoesNothing) {
    // The watch's scope ends at once, well within its 60-second limit. Killing the process
    // afterwards must not end the test.
    ChildProcess child = StartPiChild(L"hold");
    ASSERT_TRUE(child.Ready());
    { qvtest::ServerWatch watch(child.Id(), "QuickCall", 60000); }
    ASSERT_TRUE(::TerminateProcess(child.Handle(), 0));
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(child.Handle(), 10000));
}

// Two separate activations reach the same server process: the same id, not the client's, and
// listed among the server processes.
TEST_F(ServerTest, ProcIdIsTheServersOwnOnEveryObject) {
    auto first = Create();
    auto second = Create();
    ASSERT_TRUE(first && second);
    LONG pid1 = 0, pid2 = 0;
    EXPECT_EQ(S_OK, first->GetProcessInfoProcId(&pid1));
    EXPECT_EQ(S_OK, second->GetProcessInfoProcId(&pid2));
    EXPECT_EQ(pid1, pid2);
    EXPECT_NE(static_cast<LONG>(::GetCurrentProcessId()), pid1);
    const auto servers = qvtest::ServerProcessIds();
    EXPECT_NE(servers.end(), std::find(servers.begin(), servers.end(), static_cast<DWORD>(pid1)));
}

TEST_F(ServerTest, ReadsTheClientsOwnProcess) {
    auto object = Create();
    ASSERT_TRUE(object);
    const LONG self = static_cast<LONG>(::GetCurrentProcessId());
    qv::BStr commandLine;
    EXPECT_EQ(S_OK, object->GetProcessCommandLine(self, commandLine.Receive()));
    // The server reads the client's command line and must match GetCommandLineW exactly.
    EXPECT_EQ(std::wstring(::GetCommandLineW()), commandLine.Text());
    ASSERT_EQ(S_OK, object->ReadLoadedModules(self));
    LONG count = 0;
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    const auto expected = qvtest::PsapiModules(::GetCurrentProcess());
    ASSERT_EQ(expected.size(), static_cast<size_t>(count));
    qv::BStr last;
    LONGLONG base = 0;
    LONG size = 0;
    // Only the last record is compared here, which checks that the list ends where the loader's
    // list ends.
    ASSERT_EQ(S_OK, object->GetLoadedModulesData(count - 1, last.Receive(), &base, &size));
    EXPECT_EQ(expected.back().base, static_cast<ULONGLONG>(base));
    EXPECT_EQ(qvtest::ToLower(expected.back().path), qvtest::ToLower(last.Text()));
}

TEST_F(ServerTest, ReadsTheChildsCommandLineAndModules) {
    // The two copied DLLs are loaded by the child, so its module list holds known names at paths
    // this test chose.
    const auto dlls = qvtest::CopyDummyModules(temp_.Path(), {L"pi_mod_alpha.dll", L"pi_mod_beta.dll"});
    ASSERT_EQ(2u, dlls.size());
    ChildProcess child = StartPiChild(L"hold \"" + dlls[0] + L"\" \"" + dlls[1] + L"\"");
    ASSERT_TRUE(child.Ready());
    auto object = Create();
    ASSERT_TRUE(object);

    qv::BStr commandLine;
    EXPECT_EQ(S_OK, object->GetProcessCommandLine(static_cast<LONG>(child.Id()), commandLine.Receive()));
    EXPECT_EQ(child.CommandLine(), commandLine.Text());

    ASSERT_EQ(S_OK, object->ReadLoadedModules(static_cast<LONG>(child.Id())));
    LONG count = 0;
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    const auto expected = qvtest::PsapiModules(child.Handle());
    ASSERT_EQ(expected.size(), static_cast<size_t>(count));
    int found = 0;
    for (LONG i = 0; i < count; ++i) {
        qv::BStr name;
        LONGLONG base = 0;
        LONG size = 0;
        ASSERT_EQ(S_OK, object->GetLoadedModulesData(i, name.Receive(), &base, &size));
        EXPECT_EQ(qvtest::ToLower(expected[static_cast<size_t>(i)].path), qvtest::ToLower(name.Text())) << i;
        EXPECT_EQ(expected[static_cast<size_t>(i)].base, static_cast<ULONGLONG>(base)) << i;
        EXPECT_EQ(expected[static_cast<size_t>(i)].size, static_cast<DWORD>(size)) << i;
        // A bool added as 0 or 1 counts the records that match either DLL, so 2 means both were
        // found.
        for (const auto& dll : dlls) found += qvtest::ToLower(dll) == qvtest::ToLower(name.Text());
    }
    EXPECT_EQ(2, found);
    // The first record is the program itself.
    qv::BStr first;
    LONGLONG base = 0;
    LONG size = 0;
    ASSERT_EQ(S_OK, object->GetLoadedModulesData(0, first.Receive(), &base, &size));
    EXPECT_NE(std::wstring::npos, qvtest::ToLower(first.Text()).find(L"pi_child.exe"));

    // Reading again replaces the list rather than adding to it.
    ASSERT_EQ(S_OK, object->ReadLoadedModules(static_cast<LONG>(child.Id())));
    LONG again = 0;
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&again));
    // The same count on the second read shows the list is rebuilt, not appended to.
    EXPECT_EQ(count, again);
}

TEST_F(ServerTest, ModuleDataIndexOutOfRange) {
    ChildProcess child = StartPiChild(L"hold");
    ASSERT_TRUE(child.Ready());
    auto object = Create();
    ASSERT_TRUE(object);
    LONG count = -1;
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    // Starts at -1 so that the 0 shows the method actually wrote the count.
    EXPECT_EQ(0, count);  // a fresh object has an empty cache
    BSTR name = nullptr;
    LONGLONG base = 77;
    LONG size = 88;
    EXPECT_EQ(S_FALSE, object->GetLoadedModulesData(0, &name, &base, &size));
    EXPECT_EQ(nullptr, name);

    ASSERT_EQ(S_OK, object->ReadLoadedModules(static_cast<LONG>(child.Id())));
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    ASSERT_GT(count, 1);
    // Adds count + 1 to the indices the in-process test checks.
    for (LONG idx : {LONG{-1}, count, count + 1, LONG{0x7FFFFFFF}, static_cast<LONG>(0x80000000)}) {
        // Across the marshaler the outputs arrive as the server's stub left them: no name, zeros.
        EXPECT_EQ(S_FALSE, object->GetLoadedModulesData(idx, &name, &base, &size)) << idx;
        EXPECT_EQ(nullptr, name) << idx;
    }
    // The last index is the last module of the loader list.
    const auto expected = qvtest::PsapiModules(child.Handle());
    qv::BStr last;
    ASSERT_EQ(S_OK, object->GetLoadedModulesData(count - 1, last.Receive(), &base, &size));
    EXPECT_EQ(expected.back().base, static_cast<ULONGLONG>(base));

    // A target that cannot be opened empties the cache that was filled.
    EXPECT_EQ(kNotOpened, object->ReadLoadedModules(-1));
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    EXPECT_EQ(0, count);
}

TEST_F(ServerTest, ObjectsKeepTheirOwnCaches) {
    ChildProcess child = StartPiChild(L"hold");
    ASSERT_TRUE(child.Ready());
    auto filled = Create();
    auto fresh = Create();
    ASSERT_TRUE(filled && fresh);
    ASSERT_EQ(S_OK, filled->ReadLoadedModules(static_cast<LONG>(child.Id())));
    LONG count = 0;
    ASSERT_EQ(S_OK, fresh->GetLoadedModulesCount(&count));
    // The read on filled must not show up in fresh, although both objects live in the same server.
    EXPECT_EQ(0, count);
    ASSERT_EQ(S_OK, filled->GetLoadedModulesCount(&count));
    EXPECT_GT(count, 0);
}

// Ids that name no process, a process that has just ended, and the server itself.
TEST_F(ServerTest, ProcessIdsThatCannotBeRead) {
    auto object = Create();
    ASSERT_TRUE(object);
    DWORD endedId = 0;
    {
        ChildProcess ended = StartPiChild(L"exit");
        endedId = ended.Id();
        ASSERT_NE(0u, endedId);
        // Waits for the child to end before its handle is closed at the end of the block.
        ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ended.Handle(), 10000));
    }
    // Once the last handle is closed the id names no process any more.
    const ULONGLONG deadline = ::GetTickCount64() + 10000;
    // Polls every 50 ms for up to 10 seconds until the id no longer opens.
    for (;;) {
        qv::UniqueHandle probe(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, endedId));
        if (!probe) break;
        ASSERT_LT(::GetTickCount64(), deadline) << "the ended child's id still opens";
        ::Sleep(50);
    }
    const std::wstring dump = temp_.Path() + L"\\bad.dmp";
    // The ids are zero, -1, and the ended child's id. Each must give kNotOpened from all three
    // calls, and the dump file must not be created.
    for (LONG pid : {0L, -1L, static_cast<LONG>(endedId)}) {
        qv::BStr text;
        EXPECT_EQ(kNotOpened, object->GetProcessCommandLine(pid, text.Receive())) << pid;
        ASSERT_NE(nullptr, text.Get()) << pid;  // the empty string, never a null string
        EXPECT_EQ(L"", text.Text());
        EXPECT_EQ(kNotOpened, object->ReadLoadedModules(pid)) << pid;
        qv::BStr file(dump);
        EXPECT_EQ(kNotOpened, object->CreateMiniDump(pid, file.Get())) << pid;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(dump.c_str())) << pid;
    }
    // The value 5 passes a SUCCEEDED test: callers must compare with S_OK.
    EXPECT_TRUE(SUCCEEDED(kNotOpened));

    // The server reading its own process must work: its command line and its first module both
    // name ondrix64.exe.
    LONG server = 0;
    ASSERT_EQ(S_OK, object->GetProcessInfoProcId(&server));
    qv::BStr serverLine;
    EXPECT_EQ(S_OK, object->GetProcessCommandLine(server, serverLine.Receive()));
    EXPECT_NE(std::wstring::npos, qvtest::ToLower(serverLine.Text()).find(L"ondrix64.exe"));
    EXPECT_EQ(S_OK, object->ReadLoadedModules(server));
    qv::BStr first;
    LONGLONG base = 0;
    LONG size = 0;
    ASSERT_EQ(S_OK, object->GetLoadedModulesData(0, first.Receive(), &base, &size));
    EXPECT_NE(std::wstring::npos, qvtest::ToLower(first.Text()).find(L"ondrix64.exe"));
}

TEST_F(ServerTest, ThreadStartAddress) {
    auto object = Create();
    ASSERT_TRUE(object);
    EXPECT_TRUE(qvtest::ReportsKnownThreadStart(object.Get()));

    // Ids that name no thread: start address 0 and the value 5.
    LONGLONG start = -1;
    // start is set to -1 before each call, so the 0 afterwards shows the method wrote it.
    for (LONG bad : {0L, -1L, static_cast<LONG>(0x7FFFFFF0)}) {
        start = -1;
        EXPECT_EQ(kNotOpened, object->GetThreadWin32StartAddr(bad, &start)) << bad;
        EXPECT_EQ(0, start) << bad;
    }
}

TEST_F(ServerTest, MiniDumpOfTheChild) {
    ChildProcess child = StartPiChild(L"hold");
    ASSERT_TRUE(child.Ready());
    auto object = Create();
    ASSERT_TRUE(object);
    const LONG pid = static_cast<LONG>(child.Id());
    const std::wstring path = temp_.Path() + L"\\child.dmp";
    // The file is pre-filled with 300000 x bytes. Finding no run of 64 x's afterwards shows the
    // dump truncated the file rather than overwriting only its start.
    ASSERT_TRUE(qvtest::WriteFileBytes(path, std::string(300000, 'x')));  // replaced, not appended to
    // The watch ends the test if the server dies or hangs during the dump.
    qvtest::ServerWatch watch(ServerPid(object.Get()), "MiniDumpOfTheChild");
    qv::BStr name(path);
    EXPECT_EQ(S_OK, object->CreateMiniDump(pid, name.Get()));
    EXPECT_EQ("MDMP", qvtest::ReadFileHead(path, 4));
    EXPECT_EQ(std::string::npos, qvtest::ReadFileHead(path, 300000).find(std::string(64, 'x')));

    // No name, an empty name, a folder that does not exist.
    EXPECT_EQ(S_FALSE, object->CreateMiniDump(pid, nullptr));
    qv::BStr empty(L"");
    EXPECT_EQ(S_FALSE, object->CreateMiniDump(pid, empty.Get()));
    const std::wstring missing = temp_.Path() + L"\\no such folder\\x.dmp";
    qv::BStr missingName(missing);
    EXPECT_EQ(S_FALSE, object->CreateMiniDump(pid, missingName.Get()));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(missing.c_str()));
}

// A name that reaches a pipe or a device is refused with 1 before anything is opened: the pipe's owner
// sees no client, so it never gets to act as the server.
TEST_F(ServerTest, MiniDumpRefusesPipesAndDevices) {
    ChildProcess child = StartPiChild(L"hold");
    ASSERT_TRUE(child.Ready());
    auto object = Create();
    ASSERT_TRUE(object);
    const std::wstring pipe = L"qv_pi_dump_" + std::to_wstring(::GetCurrentProcessId());
    // Something really listens on the pipe, so a connection from the server would be seen.
    PipeListener listener(L"\\\\.\\pipe\\" + pipe);
    ASSERT_TRUE(listener.Listening());
    qvtest::ServerWatch watch(ServerPid(object.Get()), "MiniDumpRefusesPipesAndDevices");
    for (const std::wstring& name : {L"\\\\.\\pipe\\" + pipe, L"//./pipe/" + pipe, L"\\\\?\\pipe\\" + pipe,
                                     std::wstring(L"NUL"), std::wstring(L"\\\\.\\NUL"), std::wstring(L"nul.dmp")}) {
        qv::BStr text(name);
        EXPECT_EQ(S_FALSE, object->CreateMiniDump(static_cast<LONG>(child.Id()), text.Get())) << qvtest::Narrow(name);
    }
    // No connection at all shows that the server never opened any of the names.
    EXPECT_FALSE(listener.Connected());
}

// A relative name is resolved in the server's current folder, not the client's.
TEST_F(ServerTest, RelativeDumpNameIsResolvedInTheServersFolder) {
    ChildProcess child = StartPiChild(L"hold");
    ASSERT_TRUE(child.Ready());
    auto object = Create();
    ASSERT_TRUE(object);
    qvtest::ServerWatch watch(ServerPid(object.Get()), "RelativeDumpNameIsResolvedInTheServersFolder");
    wchar_t previous[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, previous);
    // The client's folder is changed so that a file resolved there would appear in the temporary
    // folder.
    ASSERT_TRUE(::SetCurrentDirectoryW(temp_.Path().c_str()));
    const std::wstring relative = L"qv_pi_relative_" + std::to_wstring(::GetCurrentProcessId()) + L".dmp";
    qv::BStr name(relative);
    const HRESULT hr = object->CreateMiniDump(static_cast<LONG>(child.Id()), name.Get());
    // Checked before the folder is restored, because the name is relative. The restore comes
    // before any ASSERT, so a failure cannot leave the test process in the temporary folder.
    const bool inClientFolder = ::GetFileAttributesW(relative.c_str()) != INVALID_FILE_ATTRIBUTES;
    ::SetCurrentDirectoryW(previous);
    EXPECT_FALSE(inClientFolder);
    ASSERT_EQ(S_OK, hr);
    LONG server = 0;
    ASSERT_EQ(S_OK, object->GetProcessInfoProcId(&server));
    // The server's current folder is read from its process memory.
    const std::wstring serverFolder = CurrentFolderOf(static_cast<DWORD>(server));
    ASSERT_FALSE(serverFolder.empty());
    const std::wstring expected =
        serverFolder + (serverFolder.back() == L'\\' ? L"" : L"\\") + relative;
    EXPECT_EQ("MDMP", qvtest::ReadFileHead(expected, 4)) << qvtest::Narrow(expected);
    ::DeleteFileW(expected.c_str());
}

// Wine 8 has no "properties" verb: the shell call fails there, and the method says so with 1.
TEST_F(ServerTest, ShowFilePropertyReportsTheShellsFailure) {
    auto object = Create();
    ASSERT_TRUE(object);
    const std::wstring file = temp_.Path() + L"\\shown.txt";
    ASSERT_TRUE(qvtest::WriteFileBytes(file, "x"));
    qv::BStr path(file);
    // Each of the three calls, including a null name and an empty name, gives S_FALSE. The id
    // query afterwards shows the server survived them.
    EXPECT_EQ(S_FALSE, object->ShowFileProperty(0, path.Get()));
    EXPECT_EQ(S_FALSE, object->ShowFileProperty(0, nullptr));
    qv::BStr empty(L"");
    EXPECT_EQ(S_FALSE, object->ShowFileProperty(-1, empty.Get()));
    LONG pid = 0;
    EXPECT_EQ(S_OK, object->GetProcessInfoProcId(&pid));  // the server is still there
}

TEST_F(ServerTest, LoaderListChangingWhileItIsRead) {
    const auto dlls = qvtest::CopyDummyModules(temp_.Path(), {L"pi_churn_a.dll", L"pi_churn_b.dll", L"pi_churn_c.dll"});
    ASSERT_EQ(3u, dlls.size());
    ChildProcess child = StartPiChild(L"churn \"" + dlls[0] + L"\" \"" + dlls[1] + L"\" \"" + dlls[2] + L"\"");
    ASSERT_TRUE(child.Ready());
    auto object = Create();
    ASSERT_TRUE(object);
    // The child loads and unloads DLLs while the list is read 200 times. Each walk must end with
    // S_OK and a plausible count between 1 and 999.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(S_OK, object->ReadLoadedModules(static_cast<LONG>(child.Id()))) << i;
        LONG count = 0;
        ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
        EXPECT_GT(count, 0);
        EXPECT_LT(count, 1000);
    }
    LONG pid = 0;
    EXPECT_EQ(S_OK, object->GetProcessInfoProcId(&pid));
}

// A loader list that loops without coming back to its head or its first link: the walk still ends,
// with each module once.
TEST_F(ServerTest, LoaderListThatLoopsOnItself) {
    ChildProcess child = StartPiChild(L"cycle");
    ASSERT_TRUE(child.Ready());
    auto object = Create();
    ASSERT_TRUE(object);
    ASSERT_EQ(S_OK, object->ReadLoadedModules(static_cast<LONG>(child.Id())));
    LONG count = 0;
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    // The looping list holds three modules, and each is recorded once.
    EXPECT_EQ(3, count);
    qv::BStr first;
    LONGLONG base = 0;
    LONG size = 0;
    ASSERT_EQ(S_OK, object->GetLoadedModulesData(0, first.Receive(), &base, &size));
    EXPECT_NE(std::wstring::npos, qvtest::ToLower(first.Text()).find(L"pi_child.exe"));
}

// A target that presents more name bytes than one walk keeps: the client gets the records up to the cap.
TEST_F(ServerTest, LoaderListWithLongNamesIsCapped) {
    const size_t cap = CProcessInfo64::kMaxModuleNameBytes;
    const int entries = static_cast<int>(cap / qvtest::kLongNameBytes) + 40;
    ChildProcess child = StartPiChild(L"longnames " + std::to_wstring(entries));
    ASSERT_TRUE(child.Ready());
    auto object = Create();
    ASSERT_TRUE(object);
    ASSERT_EQ(S_OK, object->ReadLoadedModules(static_cast<LONG>(child.Id())));
    // The same cap check as in-process, here with records that crossed the marshaler.
    EXPECT_TRUE(qvtest::WalkKeptNamesUpToTheCap(qvtest::TotalModuleNames(object.Get()), entries, cap));
}

TEST_F(ServerTest, DispatchIsServedFromTheTypeLibrary) {
    auto object = Create();
    ASSERT_TRUE(object);
    ComPtr<IDispatch> dispatch;
    ASSERT_EQ(S_OK, object.As(&dispatch));
    UINT count = 0;
    // The dispatch interface exposes one type info. It maps GetProcessInfoProcId to DISPID 2, and
    // a call through Invoke must return the same id as the direct call.
    EXPECT_EQ(S_OK, dispatch->GetTypeInfoCount(&count));
    EXPECT_EQ(1u, count);
    wchar_t methodName[] = L"GetProcessInfoProcId";
    LPOLESTR names[] = {methodName};
    DISPID id = 0;
    ASSERT_EQ(S_OK, dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
    EXPECT_EQ(2, id);

    LONG direct = 0;
    ASSERT_EQ(S_OK, object->GetProcessInfoProcId(&direct));
    EXPECT_EQ(direct, qvtest::ProcIdThroughDispatch(object.Get()));
}

TEST_F(ServerTest, ServerEndsAboutOneSecondAfterTheLastRelease) {
    auto object = Create();
    ASSERT_TRUE(object);
    qv::UniqueHandle server = OpenServer(object.Get());
    ASSERT_TRUE(server);
    const ULONGLONG released = ::GetTickCount64();
    object.Reset();
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(server.Get(), 15000));
    const ULONGLONG elapsed = ::GetTickCount64() - released;
    // 900 ms allows some timer slack below one second. The upper bound of 4500 ms rules out ending
    // only through a five-second time-out.
    EXPECT_GE(elapsed, 900u);   // the pause after the message loop
    EXPECT_LT(elapsed, 4500u);  // not the five-second time-out
    // Starts at 1 so that an exit code that was never written cannot pass as 0.
    DWORD code = 1;
    ::GetExitCodeProcess(server.Get(), &code);
    EXPECT_EQ(0u, code);
}

TEST_F(ServerTest, HeldObjectKeepsTheServerAlive) {
    auto held = Create();
    ASSERT_TRUE(held);
    qv::UniqueHandle server = OpenServer(held.Get());
    ASSERT_TRUE(server);
    {
        auto other = Create();
        ASSERT_TRUE(other);
    }
    // Releasing the second object while the first is still held must not start the shutdown. The
    // server must still be running 3 seconds later.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), ::WaitForSingleObject(server.Get(), 3000));
    LONG pid = 0;
    EXPECT_EQ(S_OK, held->GetProcessInfoProcId(&pid));
    held.Reset();
    // Releasing the last object lets the server end within 15 seconds.
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(server.Get(), 15000));
}

}  // namespace
