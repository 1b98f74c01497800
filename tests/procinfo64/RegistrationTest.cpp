// The registration switches of Ondrix64.exe, checked as registry data. HKEY_CLASSES_ROOT of the machine
// is HKLM\Software\Classes; the per-user root is HKCU\Software\Classes.
#include <gtest/gtest.h>

#include <windows.h>

#include "Ondrix64_h.h"
#include "PiSupport.h"
#include "winsupport/RegKey.h"
#include "support/ChildProcess.h"
#include "support/ProcessRunner.h"
#include "support/TempFolder.h"

#include <wrl/client.h>

namespace {

using qvtest::KeyExists;
using qvtest::ReadString;

// Both prefixes are the same text: which classes tree is meant depends only on the HKEY passed
// alongside.
const wchar_t kMachineClasses[] = L"Software\\Classes\\";
const wchar_t kUserClasses[] = L"Software\\Classes\\";

std::wstring Machine(const std::wstring& key) { return kMachineClasses + key; }
std::wstring User(const std::wstring& key) { return kUserClasses + key; }

// The server's exit code; the program is the one beside the tests unless a path is given.
DWORD RunServer(const std::wstring& program, const std::wstring& arguments) {
    // Waits up to 30 seconds. 0xFFFFFFFF marks a program that could not be started, so it never
    // passes for the expected exit code 0.
    const auto result = qvtest::RunProgram(program, arguments, 30000);
    return result.started ? result.exitCode : 0xFFFFFFFF;
}
DWORD RunServer(const std::wstring& arguments) { return RunServer(L"Ondrix64.exe", arguments); }

// Removes every trace of a registration when the test ends, whatever happened.
struct CleanRegistration {
    // Also cleans at the start, so that registration left by an earlier failed run cannot satisfy
    // the checks.
    CleanRegistration() { Clean(); }
    ~CleanRegistration() {
        qvtest::KillServers();
        Clean();
    }
    // Runs both unregistration switches, then deletes each known key under both roots. This
    // removes keys the switches leave behind, including the type library and interface keys that
    // ExpectNoScriptedKeys does not look at.
    static void Clean() {
        RunServer(L"/UnregServer");
        RunServer(L"/UnregServerPerUser");
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
            for (const wchar_t* key : {qvtest::kClsidKey, qvtest::kAppIdKey, L"AppID\\Ondrix64.EXE",
                                       L"Ondrix64.ProcessInfo64", L"Ondrix64.ProcessInfo64.1",
                                       L"TypeLib\\{8195A3CB-8892-4914-A680-FEBD2C1A2EC2}",
                                       L"Interface\\{D8CD5EFB-182D-4B1A-AFE9-D91EC7A9FED1}"}) {
                ::RegDeleteTreeW(root, (std::wstring(L"Software\\Classes\\") + key).c_str());
            }
        }
    }
};

// The same check works for machine and per-user registration, because only the root differs.
// LocalServer32 must hold the full program path in double quotes.
void ExpectScriptedKeys(HKEY root, const std::wstring& exePath) {
    const std::wstring clsid = std::wstring(L"Software\\Classes\\") + qvtest::kClsidKey;
    EXPECT_EQ(L"ProcessInfo64 Class", ReadString(root, clsid, nullptr));
    EXPECT_EQ(L"\"" + exePath + L"\"", ReadString(root, clsid + L"\\LocalServer32", nullptr));
    EXPECT_EQ(L"Ondrix64.ProcessInfo64.1", ReadString(root, clsid + L"\\ProgID", nullptr));
    EXPECT_EQ(L"Ondrix64.ProcessInfo64", ReadString(root, clsid + L"\\VersionIndependentProgID", nullptr));
    EXPECT_EQ(L"{8195A3CB-8892-4914-A680-FEBD2C1A2EC2}", ReadString(root, clsid + L"\\TypeLib", nullptr));
    EXPECT_TRUE(KeyExists(root, clsid + L"\\Programmable"));
    EXPECT_EQ(L"<none>", ReadString(root, clsid, L"AppID"));  // the class key carries no AppID value
    EXPECT_EQ(L"Ondrix64", ReadString(root, std::wstring(L"Software\\Classes\\") + qvtest::kAppIdKey, nullptr));
    EXPECT_EQ(L"{DE9B28DF-8120-46B0-93FC-4F2EBCE7A29D}",
              ReadString(root, L"Software\\Classes\\AppID\\Ondrix64.EXE", L"AppID"));
    EXPECT_EQ(L"{8443292F-BFCE-4C79-8192-922DBA7B2866}",
              ReadString(root, L"Software\\Classes\\Ondrix64.ProcessInfo64\\CLSID", nullptr));
    EXPECT_EQ(L"Ondrix64.ProcessInfo64.1", ReadString(root, L"Software\\Classes\\Ondrix64.ProcessInfo64\\CurVer", nullptr));
    EXPECT_EQ(L"{8443292F-BFCE-4C79-8192-922DBA7B2866}",
              ReadString(root, L"Software\\Classes\\Ondrix64.ProcessInfo64.1\\CLSID", nullptr));
}

// Only the five keys the scripts write are checked. The type library and interface keys are
// checked separately, and only for the machine root.
void ExpectNoScriptedKeys(HKEY root) {
    for (const wchar_t* key : {qvtest::kClsidKey, qvtest::kAppIdKey, L"AppID\\Ondrix64.EXE", L"Ondrix64.ProcessInfo64",
                               L"Ondrix64.ProcessInfo64.1"}) {
        EXPECT_FALSE(KeyExists(root, std::wstring(L"Software\\Classes\\") + key)) << key;
    }
}

TEST(Registration, MachineWideRegistersAndUnregisters) {
    CleanRegistration clean;
    ASSERT_EQ(0u, RunServer(L"/RegServer"));
    ExpectScriptedKeys(HKEY_LOCAL_MACHINE, qvtest::ProgramFolder() + L"Ondrix64.exe");
    // The type library's own registration makes the interface marshal through it.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Machine(L"TypeLib\\{8195A3CB-8892-4914-A680-FEBD2C1A2EC2}\\1.0")));
    EXPECT_EQ(L"{00020424-0000-0000-C000-000000000046}",
              ReadString(HKEY_LOCAL_MACHINE, Machine(L"Interface\\{D8CD5EFB-182D-4B1A-AFE9-D91EC7A9FED1}\\ProxyStubClsid32"),
                         nullptr));

    ASSERT_EQ(0u, RunServer(L"/UnregServer"));
    ExpectNoScriptedKeys(HKEY_LOCAL_MACHINE);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Machine(L"TypeLib\\{8195A3CB-8892-4914-A680-FEBD2C1A2EC2}")));
    // Unregistration removes its own entries but keeps the shared CLSID and AppID parent keys.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Machine(L"CLSID")));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Machine(L"AppID")));
}

TEST(Registration, SwitchSpellings) {
    CleanRegistration clean;
    // The spellings cover a slash or a dash, any letter case, and a switch that follows
    // -Embedding. Each one registers, and -UNREGSERVER removes it again, so every iteration starts
    // from nothing.
    for (const wchar_t* spelling : {L"/RegServer", L"-regserver", L"/REGSERVER", L"-Embedding /RegServer"}) {
        EXPECT_EQ(0u, RunServer(spelling)) << spelling;
        EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, Machine(qvtest::kClsidKey))) << spelling;
        EXPECT_EQ(0u, RunServer(L"-UNREGSERVER")) << spelling;
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Machine(qvtest::kClsidKey))) << spelling;
    }
}

// Points the registered server path at a program that does not exist, and puts it back when it goes.
class LocalServerPathAway {
public:
    // The constructor saves the current LocalServer32 value and writes a path that does not exist.
    // The destructor writes the saved value back. Copying is deleted so that the value is restored
    // exactly once.
    LocalServerPathAway() : key_(Machine(qvtest::kClsidKey) + L"\\LocalServer32") {
        saved_ = ReadString(HKEY_LOCAL_MACHINE, key_, nullptr);
        Write(L"\"C:\\absent\\Ondrix64.exe\"");
    }
    ~LocalServerPathAway() { Write(saved_); }
    LocalServerPathAway(const LocalServerPathAway&) = delete;
    LocalServerPathAway& operator=(const LocalServerPathAway&) = delete;

private:
    // The byte count includes the terminating null. For example, a 10-character path is written as
    // 22 bytes.
    void Write(const std::wstring& value) {
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key_.c_str(), nullptr, REG_SZ, value.c_str(),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    std::wstring key_, saved_;
};

// Not a switch: the program runs as a server. It serves a client and ends by itself after it.
TEST(Registration, WithoutASwitchTheProgramServes) {
    qvtest::RegistrationGuard registration;
    ASSERT_EQ(0u, registration.ExitCode());
    qv::ComApartment com;
    ASSERT_TRUE(qvtest::WaitForNoServer(8000));
    // /RegServerNow only begins like a switch. Together with -Embedding and an empty command line,
    // it must make the program serve rather than register.
    for (const wchar_t* arguments : {L"/RegServerNow", L"-Embedding", L""}) {
        qvtest::ChildProcess server(L"Ondrix64.exe", arguments);
        ASSERT_TRUE(server.Started()) << arguments;
        {
            // Asked before it offered its class object, COM would start a server of its own: with the
            // registered path pointing nowhere, activation succeeds only through the program started here.
            LocalServerPathAway away;
            Microsoft::WRL::ComPtr<IProcessInfo64> object;
            HRESULT created = E_FAIL;
            const ULONGLONG end = ::GetTickCount64() + 30000;
            // Retries every 50 ms until creation succeeds, 30 seconds pass, or the started server
            // exits. ReleaseAndGetAddressOf drops any pointer left by a failed attempt before the
            // next one.
            while ((created = ::CoCreateInstance(CLSID_ProcessInfo64, nullptr, CLSCTX_LOCAL_SERVER, IID_IProcessInfo64,
                                                 reinterpret_cast<void**>(object.ReleaseAndGetAddressOf()))) != S_OK &&
                   ::GetTickCount64() < end && !server.WaitExit(0))
                ::Sleep(50);
            ASSERT_EQ(S_OK, created) << arguments;
            LONG pid = 0;
            EXPECT_EQ(S_OK, object->GetProcessInfoProcId(&pid));
            // The object must come from the process started above, not from one that COM started.
            EXPECT_EQ(static_cast<LONG>(server.Id()), pid) << arguments;
        }
        // The object was released and the path restored at the end of the block. The server must
        // then end by itself within 10 seconds with exit code 0.
        EXPECT_TRUE(server.WaitExit(10000)) << arguments;
        EXPECT_EQ(0u, server.ExitCode()) << arguments;
        // Waits for the server to be gone, so the next iteration's activation cannot reach it.
        ASSERT_TRUE(qvtest::WaitForNoServer(8000));
    }
}

TEST(Registration, PerUserWritesOnlyUnderTheUsersClasses) {
    CleanRegistration clean;
    ASSERT_EQ(0u, RunServer(L"/RegServerPerUser"));
    ExpectScriptedKeys(HKEY_CURRENT_USER, qvtest::ProgramFolder() + L"Ondrix64.exe");
    // The machine classes must stay free of every scripted key.
    ExpectNoScriptedKeys(HKEY_LOCAL_MACHINE);
    ASSERT_EQ(0u, RunServer(L"/UnregServerPerUser"));
    ExpectNoScriptedKeys(HKEY_CURRENT_USER);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, User(L"CLSID")));
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, User(L"AppID")));
}

TEST(Registration, UnregistrationKeepsAClassKeyThatOthersAddedTo) {
    CleanRegistration clean;
    ASSERT_EQ(0u, RunServer(L"/RegServer"));
    const std::wstring clsid = Machine(qvtest::kClsidKey);
    qv::RegKey foreign;
    // A subkey that the registration did not create is added under the class key.
    ASSERT_EQ(ERROR_SUCCESS, foreign.Create(HKEY_LOCAL_MACHINE, (clsid + L"\\TheirOwn").c_str(), KEY_WRITE));
    foreign.Reset();
    ASSERT_EQ(0u, RunServer(L"/UnregServer"));
    // That subkey keeps the class key alive, while every subkey the script wrote and the AppID key
    // are removed.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, clsid + L"\\TheirOwn"));
    for (const wchar_t* sub : {L"\\ProgID", L"\\VersionIndependentProgID", L"\\Programmable", L"\\LocalServer32",
                               L"\\TypeLib"}) {
        EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, clsid + sub)) << sub;
    }
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Machine(qvtest::kAppIdKey)));
}

// The opposite of unregistration: registering over a class key removes foreign subkeys, even
// nested ones, before the script writes its own.
TEST(Registration, RegistrationOverAnExistingClassKeyRemovesWhatOthersAdded) {
    CleanRegistration clean;
    const std::wstring clsid = Machine(qvtest::kClsidKey);
    qv::RegKey foreign;
    ASSERT_EQ(ERROR_SUCCESS, foreign.Create(HKEY_LOCAL_MACHINE, (clsid + L"\\TheirOwn\\Deeper").c_str(), KEY_WRITE));
    foreign.Reset();
    ASSERT_EQ(0u, RunServer(L"/RegServer"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, clsid + L"\\TheirOwn"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, clsid + L"\\LocalServer32"));
}

// The scripts quote with apostrophes: a path holding one must come out whole.
TEST(Registration, PathWithAnApostrophe) {
    CleanRegistration clean;
    qvtest::TempFolder temp;
    // The program is copied into a folder whose name contains an apostrophe. Its own path, which
    // becomes a replacement in the scripts, then contains one too.
    const std::wstring folder = temp.Path() + L"\\it's here";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring exe = folder + L"\\Ondrix64.exe";
    ASSERT_TRUE(::CopyFileW((qvtest::ProgramFolder() + L"Ondrix64.exe").c_str(), exe.c_str(), FALSE));
    ASSERT_EQ(0u, RunServer(exe, L"/RegServer"));
    EXPECT_EQ(L"\"" + exe + L"\"", ReadString(HKEY_LOCAL_MACHINE, Machine(qvtest::kClsidKey) + L"\\LocalServer32", nullptr));
    EXPECT_EQ(0u, RunServer(exe, L"/UnregServer"));
    ExpectNoScriptedKeys(HKEY_LOCAL_MACHINE);
}

}  // namespace
