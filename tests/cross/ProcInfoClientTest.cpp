// A 32-bit client of Ondrix64, the way the suite uses it: COM starts the 64-bit server for a WoW64
// process, and every method reaches across the type-library marshaler to a 64-bit target, to a 32-bit
// (WoW64) target and to the client itself.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Ondrix64_h.h"
#include "PeerPrograms.h"
#include "PiSupport.h"
#include "support/FileBytes.h"
#include "support/ProcessRunner.h"
#include "support/TempFolder.h"
#include "support/TimeScale.h"
#include "winsupport/BStr.h"
#include "winsupport/UniqueHandle.h"

#include <wrl/client.h>

using Microsoft::WRL::ComPtr;
using qvtest::ChildProcess;

namespace {

using qvtest::kNotOpened;

struct Record {
    std::wstring name;
    ULONGLONG base = 0;
    LONG size = 0;
};

// The records the last ReadLoadedModules left in the object, read back one by one.
std::vector<Record> Records(IProcessInfo64* object) {
    std::vector<Record> records;
    LONG count = 0;
    EXPECT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    for (LONG i = 0; i < count; ++i) {
        qv::BStr name;
        LONGLONG base = 0;
        Record record;
        EXPECT_EQ(S_OK, object->GetLoadedModulesData(i, name.Receive(), &base, &record.size)) << i;
        record.name = name.Text();
        record.base = static_cast<ULONGLONG>(base);
        records.push_back(record);
    }
    return records;
}

bool Names(const std::vector<Record>& records, const std::wstring& path) {
    return std::any_of(records.begin(), records.end(),
                       [&](const Record& r) { return qvtest::ToLower(r.name) == qvtest::ToLower(path); });
}

// SizeOfImage from a PE file's optional header (at the same offset in both of its layouts).
DWORD ImageSizeOf(const std::wstring& path) {
    const std::string head = qvtest::ReadFileHead(path, 4096);
    if (head.size() < 0x40) return 0;
    const DWORD header = *reinterpret_cast<const DWORD*>(head.data() + 0x3C);
    if (header + 24 + 60 > head.size()) return 0;
    return *reinterpret_cast<const DWORD*>(head.data() + header + 24 + 56);
}

std::vector<DWORD> ThreadsOf(DWORD pid) {
    std::vector<DWORD> threads;
    qv::UniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = snapshot && ::Thread32First(snapshot.Get(), &entry); more; more = ::Thread32Next(snapshot.Get(), &entry))
        if (entry.th32OwnerProcessID == pid) threads.push_back(entry.th32ThreadID);
    return threads;
}

class ThirtyTwoBitClient : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (qvtest::WhyNoSixtyFourBitPeer().empty()) registration_ = new qvtest::RegistrationGuard(qvtest::PeerProgram(L"Ondrix64.exe"));
    }
    static void TearDownTestSuite() {
        delete registration_;
        registration_ = nullptr;
    }
    void SetUp() override {
        const std::string why = qvtest::WhyNoSixtyFourBitPeer();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(sizeof(void*), 4u) << "the client of these tests is a 32-bit process";
        ASSERT_EQ(0u, registration_->ExitCode());
        ASSERT_TRUE(SUCCEEDED(com_.Result()));
        // A server of the previous test may still be in its one-second pause; Wine would hand its
        // revoked class object to this test's first activation.
        ASSERT_TRUE(qvtest::WaitForNoServer(qvtest::Scaled(15000))) << "an earlier server did not end";
    }

    static ComPtr<IProcessInfo64> Create() {
        ComPtr<IProcessInfo64> object;
        EXPECT_EQ(S_OK, ::CoCreateInstance(CLSID_ProcessInfo64, nullptr, CLSCTX_LOCAL_SERVER, IID_IProcessInfo64,
                                           reinterpret_cast<void**>(object.GetAddressOf())));
        return object;
    }

    static DWORD ServerPid(IProcessInfo64* object) {
        LONG pid = 0;
        EXPECT_EQ(S_OK, object->GetProcessInfoProcId(&pid));
        return static_cast<DWORD>(pid);
    }

    // The native loader list of a WoW64 process, as the walk reports it. On Windows it holds the
    // program and the 64-bit system modules that run it (ntdll.dll and the wow64 layer from the native
    // system folder), never the 32-bit modules. Wine 8 runs a 32-bit program as a 32-bit process whose
    // native process block has no loader data: the walk finds nothing there.
    static void ExpectNativeModulesOfAWowProcess(const std::vector<Record>& records, const std::wstring& program,
                                                 const std::vector<std::wstring>& thirtyTwoBitModules) {
        for (const auto& module : thirtyTwoBitModules) EXPECT_FALSE(Names(records, module)) << qvtest::Narrow(module);
        if (qvtest::RunningUnderWine()) {
            EXPECT_TRUE(records.empty()) << records.size() << " native modules; Wine 8 had none";
            return;
        }
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(qvtest::ToLower(program), qvtest::ToLower(records.front().name));
        wchar_t windows[MAX_PATH] = {};
        ASSERT_NE(0u, ::GetSystemWindowsDirectoryW(windows, MAX_PATH));
        const std::wstring system = qvtest::ToLower(std::wstring(windows) + L"\\system32\\");
        for (size_t i = 1; i < records.size(); ++i)
            EXPECT_EQ(0u, qvtest::ToLower(records[i].name).find(system)) << qvtest::Narrow(records[i].name);
        EXPECT_TRUE(Names(records, system + L"ntdll.dll"));
        EXPECT_TRUE(Names(records, system + L"wow64.dll"));
    }

    static qvtest::RegistrationGuard* registration_;
    qv::ComApartment com_;
    qvtest::TempFolder temp_;
};

qvtest::RegistrationGuard* ThirtyTwoBitClient::registration_ = nullptr;

// COM starts the 64-bit server for this 32-bit process: the server is the registered program of the
// x86_64 build, a 64-bit process, and every object of it answers with its id.
TEST_F(ThirtyTwoBitClient, ActivationStartsTheSixtyFourBitServer) {
    BOOL wow64 = FALSE;
    ASSERT_TRUE(::IsWow64Process(::GetCurrentProcess(), &wow64));
    EXPECT_TRUE(wow64);
    auto first = Create();
    auto second = Create();
    ASSERT_TRUE(first && second);
    const DWORD server = ServerPid(first.Get());
    EXPECT_EQ(server, ServerPid(second.Get()));
    EXPECT_NE(::GetCurrentProcessId(), server);
    qv::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
    ASSERT_TRUE(process);
    EXPECT_TRUE(qvtest::IsSixtyFourBitProcess(process.Get()));
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    ASSERT_TRUE(::QueryFullProcessImageNameW(process.Get(), 0, image, &length));
    EXPECT_EQ(qvtest::ToLower(qvtest::PeerProgram(L"Ondrix64.exe")), qvtest::ToLower(image));

    // The dual interface's dispatch side is served from the type library too.
    EXPECT_EQ(static_cast<LONG>(server), qvtest::ProcIdThroughDispatch(first.Get()));
}

// A 64-bit target: its command line, its modules (the copies of the 64-bit test module among them, with
// their image size) and the start address of each of its threads. A dump of a 64-bit process is the
// server's own business whoever asks (the x86_64 tests write them); the dump that crosses bitness is
// the one of a WoW64 process, below: under emulation each dump takes minutes.
TEST_F(ThirtyTwoBitClient, ReadsASixtyFourBitTarget) {
    const std::wstring dummy = qvtest::PeerProgram(L"pi_dummy.dll");
    const auto dlls = qvtest::CopyDummyModules(temp_.Path(), {L"pi_x64_alpha.dll", L"pi_x64_beta.dll"}, dummy);
    ASSERT_EQ(2u, dlls.size());
    const std::wstring program = qvtest::PeerProgram(L"pi_child.exe");
    ChildProcess child = qvtest::StartPiChild(L"hold \"" + dlls[0] + L"\" \"" + dlls[1] + L"\"", program);
    ASSERT_TRUE(child.Ready());
    ASSERT_TRUE(qvtest::IsSixtyFourBitProcess(child.Handle()));
    auto object = Create();
    ASSERT_TRUE(object);
    qvtest::ServerWatch watch(ServerPid(object.Get()), "ReadsASixtyFourBitTarget");
    const LONG pid = static_cast<LONG>(child.Id());

    qv::BStr commandLine;
    EXPECT_EQ(S_OK, object->GetProcessCommandLine(pid, commandLine.Receive()));
    EXPECT_EQ(child.CommandLine(), commandLine.Text());

    ASSERT_EQ(S_OK, object->ReadLoadedModules(pid));
    const auto records = Records(object.Get());
    ASSERT_GT(records.size(), 2u);
    EXPECT_EQ(qvtest::ToLower(program), qvtest::ToLower(records.front().name));
    const DWORD dummySize = ImageSizeOf(dummy);
    ASSERT_NE(0u, dummySize);
    for (const auto& dll : dlls) {
        auto found = std::find_if(records.begin(), records.end(),
                                  [&](const Record& r) { return qvtest::ToLower(r.name) == qvtest::ToLower(dll); });
        ASSERT_NE(records.end(), found) << qvtest::Narrow(dll);
        EXPECT_EQ(dummySize, static_cast<DWORD>(found->size));
        EXPECT_NE(0u, found->base);
        EXPECT_EQ(0u, found->base % 0x10000) << "a module is mapped at an allocation boundary";
    }
    // Every thread answers with its start; the program's first thread starts inside the program's image.
    const ULONGLONG imageStart = records.front().base, imageEnd = imageStart + static_cast<ULONG>(records.front().size);
    int insideImage = 0;
    for (DWORD tid : ThreadsOf(child.Id())) {
        LONGLONG start = -1;
        EXPECT_EQ(S_OK, object->GetThreadWin32StartAddr(static_cast<LONG>(tid), &start)) << tid;
        EXPECT_NE(0, start) << tid;
        insideImage += static_cast<ULONGLONG>(start) >= imageStart && static_cast<ULONGLONG>(start) < imageEnd;
    }
    EXPECT_GE(insideImage, 1);
}

// A 32-bit target beside this client: the command line is read from it as from any process; the module
// walk reads its native loader list only, never the 32-bit modules it loaded.
TEST_F(ThirtyTwoBitClient, ReadsAWowTarget) {
    const auto dlls = qvtest::CopyDummyModules(temp_.Path(), {L"pi_x86_alpha.dll", L"pi_x86_beta.dll"});
    ASSERT_EQ(2u, dlls.size());
    ChildProcess child = qvtest::StartPiChild(L"hold \"" + dlls[0] + L"\" \"" + dlls[1] + L"\"");
    ASSERT_TRUE(child.Ready());
    ASSERT_FALSE(qvtest::IsSixtyFourBitProcess(child.Handle()));
    auto object = Create();
    ASSERT_TRUE(object);
    qvtest::ServerWatch watch(ServerPid(object.Get()), "ReadsAWowTarget");
    const LONG pid = static_cast<LONG>(child.Id());

    qv::BStr commandLine;
    EXPECT_EQ(S_OK, object->GetProcessCommandLine(pid, commandLine.Receive()));
    EXPECT_EQ(child.CommandLine(), commandLine.Text());

    ASSERT_EQ(S_OK, object->ReadLoadedModules(pid));
    wchar_t program[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    ASSERT_TRUE(::QueryFullProcessImageNameW(child.Handle(), 0, program, &length));
    ExpectNativeModulesOfAWowProcess(Records(object.Get()), program, dlls);

    const std::wstring dump = temp_.Path() + L"\\wow.dmp";
    qv::BStr file(dump);
    EXPECT_EQ(S_OK, object->CreateMiniDump(pid, file.Get()));
    EXPECT_EQ("MDMP", qvtest::ReadFileHead(dump, 4));
}

// The client itself, while it waits in its own calls: its command line, its native modules, the 32-bit
// start address of one of its threads; and the calls that carry out nothing.
TEST_F(ThirtyTwoBitClient, ReadsItselfAndEveryMethodAnswers) {
    auto object = Create();
    ASSERT_TRUE(object);
    qvtest::ServerWatch watch(ServerPid(object.Get()), "ReadsItselfAndEveryMethodAnswers");
    const LONG self = static_cast<LONG>(::GetCurrentProcessId());

    qv::BStr commandLine;
    EXPECT_EQ(S_OK, object->GetProcessCommandLine(self, commandLine.Receive()));
    EXPECT_EQ(std::wstring(::GetCommandLineW()), commandLine.Text());

    ASSERT_EQ(S_OK, object->ReadLoadedModules(self));
    ExpectNativeModulesOfAWowProcess(Records(object.Get()), qvtest::ProgramPath(), {});

    EXPECT_TRUE(qvtest::ReportsKnownThreadStart(object.Get()));

    // Requests that cannot be carried out: the same answers as for a 64-bit client.
    LONG count = 0;
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    BSTR name = nullptr;
    LONGLONG base = 77;
    LONG size = 88;
    EXPECT_EQ(S_FALSE, object->GetLoadedModulesData(count, &name, &base, &size));
    EXPECT_EQ(nullptr, name);
    EXPECT_EQ(kNotOpened, object->ReadLoadedModules(-1));
    ASSERT_EQ(S_OK, object->GetLoadedModulesCount(&count));
    EXPECT_EQ(0, count);
    qv::BStr none;
    EXPECT_EQ(kNotOpened, object->GetProcessCommandLine(0, none.Receive()));
    EXPECT_EQ(L"", none.Text());
    LONGLONG start = -1;
    EXPECT_EQ(kNotOpened, object->GetThreadWin32StartAddr(-1, &start));
    EXPECT_EQ(0, start);
    qv::BStr empty(L"");
    EXPECT_EQ(S_FALSE, object->CreateMiniDump(self, empty.Get()));
    const std::wstring missingFolder = temp_.Path() + L"\\no such folder\\self.dmp";
    qv::BStr unwritable(missingFolder);
    EXPECT_EQ(S_FALSE, object->CreateMiniDump(self, unwritable.Get()));
    qv::BStr missing(temp_.Path() + L"\\no such file.txt");
    EXPECT_EQ(S_FALSE, object->ShowFileProperty(0, missing.Get()));
}

}  // namespace
