// The crash hook of the running server: a fault from outside starts the crash dump tool, which writes
// its dump and is given the documented command line.
#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>

#include <regex>
#include <set>
#include <string>

#include "BuildSettings.h"
#include "PiSupport.h"
#include "winsupport/UniqueHandle.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/ProcessRunner.h"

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

// The server as COM starts it; once it runs, a thread that starts where nothing is mapped faults at once.
struct CrashingServer {
    qvtest::ChildProcess process;
    bool Start() {
        qvtest::ChildOptions options;
        options.endExitCode = 1;
        options.endWaitMs = 5000;
        // The server inherits a mode without the fault box: once its hook is done, the crash ends the process
        // at once, as under a service manager, instead of starting the system's debugger (slow under Wine).
        const UINT mode = ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX);
        const bool started = process.Start(L"Ondrix64.exe", L"-Embedding", options);
        ::SetErrorMode(mode);
        if (!started) return false;
        // Its message loop waiting for input means it is serving, its crash hook long installed.
        return ::WaitForInputIdle(process.Handle(), 30000) == 0 && !process.WaitExit(0);
    }
    bool Fault() {
        qv::UniqueHandle remote(::CreateRemoteThread(
            process.Handle(), nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(static_cast<ULONG_PTR>(0x10)), nullptr,
            0, nullptr));
        return remote.Valid();
    }
};

void WatchDumpFolder(DumpCleanup& cleanup) {
    cleanup.folder = DumpFolder();
    cleanup.folderExisted = ::GetFileAttributesW(cleanup.folder.c_str()) != INVALID_FILE_ATTRIBUTES;
    cleanup.before = FilesIn(cleanup.folder);
}

TEST(CrashHook, FaultInTheServerStartsTheDumpTool) {
    DumpCleanup cleanup;
    WatchDumpFolder(cleanup);
    ASSERT_FALSE(cleanup.folder.empty());
    CrashingServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Fault());

    // The filter holds the crashing server until the tool has written the record and the dump and set the
    // event (or for at most 300 s); then the crash goes on and the server ends. Its end, not a guess at how
    // long a dump takes (tens of seconds under load with Wine's dbghelp), says the files are complete.
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(server.process.Handle(), 360000));
    std::wstring dump, record;
    for (const auto& name : FilesIn(cleanup.folder)) {
        if (cleanup.before.count(name)) continue;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, L".dmp") == 0) dump = name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, L".txt") == 0) record = name;
    }

    ASSERT_FALSE(dump.empty());
    ASSERT_FALSE(record.empty());
    EXPECT_EQ("MDMP", qvtest::ReadFileBytes(cleanup.folder + L"\\" + dump).substr(0, 4));
    char pidText[16];
    std::snprintf(pidText, sizeof pidText, "%lx", static_cast<unsigned long>(server.process.Id()));
    const std::string pattern = std::string(R"(^"?[^"]*"?\s*\. -p 0x)") + pidText +
                                R"( -c 0x[0-9a-f]+ 0x[0-9A-F]{16} -e 0x[0-9a-f]+ -D qorvel -d ")" +
                                EscapeRegex(Narrow(cleanup.folder)) + R"(" $)";
    const std::string commandLine = qvtest::ReadFileBytes(cleanup.folder + L"\\" + record);
    EXPECT_TRUE(std::regex_search(commandLine, std::regex(pattern))) << commandLine << "\n" << pattern;
}

// Without the tool the filter gives up at once and the crash takes its course: no dump, no hang.
TEST(CrashHook, MissingToolDoesNotHoldTheCrash) {
    const std::wstring tool = qvtest::ProgramFolder() + QV_CRASH_TOOL_NAME_TEXT;
    const std::wstring aside = tool + L".aside";
    ASSERT_TRUE(::MoveFileExW(tool.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING));
    struct Restore {
        std::wstring from, to;
        ~Restore() { ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING); }
    } restore{aside, tool};
    DumpCleanup cleanup;
    WatchDumpFolder(cleanup);
    CrashingServer server;
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.Fault());
    EXPECT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(server.process.Handle(), 60000));
    for (const auto& name : FilesIn(cleanup.folder)) EXPECT_TRUE(cleanup.before.count(name)) << qvtest::Narrow(name);
}

}  // namespace
