// The crash hook of the running server: a fault from outside starts the crash dump tool, which writes
// its dump and is given the documented command line.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <regex>
#include <set>
#include <string>

#include "Ondrix64_h.h"
#include "PiSupport.h"
#include "common/UniqueHandle.h"

#include <wrl/client.h>

namespace {

std::wstring DumpFolder() {
    wchar_t local[MAX_PATH];
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local))) return {};
    return std::wstring(local) + L"\\Norvane\\Velk2014\\CrashDumps";
}

std::set<std::wstring> FilesIn(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW data;
    qv::UniqueFind find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.insert(data.cFileName);
    } while (::FindNextFileW(find.Get(), &data));
    return names;
}

std::string ReadAll(const std::wstring& path) {
    qv::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    std::string bytes;
    if (!file) return bytes;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(file.Get(), buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
    return bytes;
}

std::string Narrow(const std::wstring& text) {
    const int length = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(length > 0 ? length - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), length, nullptr, nullptr);
    return out;
}

std::string EscapeRegex(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Removes the files the crash produced, and the folders when the test made them.
struct DumpCleanup {
    std::wstring folder;
    std::set<std::wstring> before;
    bool folderExisted = false;
    ~DumpCleanup() {
        for (const auto& name : FilesIn(folder)) {
            if (!before.count(name)) ::DeleteFileW((folder + L"\\" + name).c_str());
        }
        if (!folderExisted) {
            ::RemoveDirectoryW(folder.c_str());
            const std::wstring parent = folder.substr(0, folder.find_last_of(L'\\'));
            ::RemoveDirectoryW(parent.c_str());
            ::RemoveDirectoryW(parent.substr(0, parent.find_last_of(L'\\')).c_str());
        }
    }
};

TEST(CrashHook, FaultInTheServerStartsTheDumpTool) {
    pitest::RegistrationGuard registration;
    ASSERT_EQ(0u, registration.ExitCode());
    pitest::ComApartment com;
    DumpCleanup cleanup;
    cleanup.folder = DumpFolder();
    ASSERT_FALSE(cleanup.folder.empty());
    cleanup.folderExisted = ::GetFileAttributesW(cleanup.folder.c_str()) != INVALID_FILE_ATTRIBUTES;
    cleanup.before = FilesIn(cleanup.folder);

    Microsoft::WRL::ComPtr<IProcessInfo64> object;
    ASSERT_EQ(S_OK, ::CoCreateInstance(CLSID_ProcessInfo64, nullptr, CLSCTX_LOCAL_SERVER, IID_IProcessInfo64,
                                       reinterpret_cast<void**>(object.GetAddressOf())));
    LONG pid = 0;
    ASSERT_EQ(S_OK, object->GetProcessInfoProcId(&pid));
    qv::UniqueHandle server(::OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(pid)));
    ASSERT_TRUE(server);

    // A thread that starts at an address where nothing is mapped faults at once.
    qv::UniqueHandle thread(::CreateRemoteThread(server.Get(), nullptr, 0,
                                                 reinterpret_cast<LPTHREAD_START_ROUTINE>(static_cast<ULONG_PTR>(0x10)),
                                                 nullptr, 0, nullptr));
    ASSERT_TRUE(thread);

    std::wstring dump, record;
    const ULONGLONG end = ::GetTickCount64() + 60000;
    while (::GetTickCount64() < end && (dump.empty() || record.empty())) {
        for (const auto& name : FilesIn(cleanup.folder)) {
            if (cleanup.before.count(name)) continue;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0) dump = name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, L".txt") == 0) record = name;
        }
        ::Sleep(100);
    }
    // The tool sets the event when it is done, after the dump is complete.
    ::WaitForSingleObject(server.Get(), 30000);
    object.Reset();
    ::TerminateProcess(server.Get(), 1);

    ASSERT_FALSE(dump.empty());
    ASSERT_FALSE(record.empty());
    EXPECT_EQ("MDMP", ReadAll(cleanup.folder + L"\\" + dump).substr(0, 4));
    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "%lx", static_cast<unsigned long>(pid));
    const std::string pattern = std::string(R"(^"?[^"]*"?\s*\. -p 0x)") + pidText +
                                R"( -c 0x[0-9a-f]+ 0x[0-9A-F]{16} -e 0x[0-9a-f]+ -D qorvel -d ")" +
                                EscapeRegex(Narrow(cleanup.folder)) + R"(" $)";
    const std::string commandLine = ReadAll(cleanup.folder + L"\\" + record);
    EXPECT_TRUE(std::regex_search(commandLine, std::regex(pattern))) << commandLine << "\n" << pattern;
}

}  // namespace
