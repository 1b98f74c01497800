// Writes a mini dump of a crashing process, then sets the event that the crashing process waits on.
//
// Command line: . -p 0x<pid> -c 0x<tid> 0x<exception pointers> -e 0x<event> -D <tag> -d "<dump folder>"
// The dump is "<folder>\<program>_<pid>_<yyyymmdd-hhmmss>.dmp"; beside it "<same name>.txt" records the
// command line the tool was given. Exit code 0 when the dump was written.
#include <windows.h>
#include <dbghelp.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "winsupport/LocalMemory.h"
#include "winsupport/UniqueHandle.h"

namespace crashdump {
namespace {

// The exception-pointer and event values are an address and a handle that only have meaning inside
// the crashing process.
struct Request {
    DWORD processId = 0;
    DWORD threadId = 0;
    ULONG_PTR exceptionPointers = 0;
    ULONG_PTR event = 0;
    std::wstring folder;
};

// Takes only a 0x-prefixed hexadecimal word with at least one digit and nothing after the digits:
// "0x1a4" gives 420, while "0x" and "0x1g" fail.
bool ParseHex(const wchar_t* text, ULONG_PTR& value) {
    if (!text || _wcsnicmp(text, L"0x", 2) != 0) return false;
    wchar_t* end = nullptr;
    value = static_cast<ULONG_PTR>(std::wcstoull(text + 2, &end, 16));
    return end != text + 2 && *end == L'\0';
}

bool ParseRequest(int argc, wchar_t** argv, Request& request) {
    bool havePid = false, haveFolder = false;
    // Unknown words are skipped, and a switch whose value does not parse is ignored, so that value
    // is then read as a word of its own.
    for (int i = 1; i < argc; ++i) {
        const std::wstring word = argv[i];
        ULONG_PTR value = 0;
        const wchar_t* next = i + 1 < argc ? argv[i + 1] : nullptr;
        if (word == L"-p" && ParseHex(next, value)) {
            request.processId = static_cast<DWORD>(value);
            havePid = true;
            ++i;
        } else if (word == L"-c" && ParseHex(next, value)) {
            request.threadId = static_cast<DWORD>(value);
            ++i;
            // The exception-pointer value after the thread id is optional; without it, the dump is
            // written without exception information.
            if (i + 1 < argc && ParseHex(argv[i + 1], value)) {
                request.exceptionPointers = value;
                ++i;
            }
        } else if (word == L"-e" && ParseHex(next, value)) {
            request.event = value;
            ++i;
        } else if (word == L"-D" && next) {
            // The tag after -D is consumed and not used.
            ++i;
        } else if (word == L"-d" && next) {
            request.folder = next;
            haveFolder = true;
            ++i;
        }
    }
    // Only the process id and a non-empty folder are required; the thread, exception pointers and
    // event may stay zero.
    return havePid && haveFolder && !request.folder.empty();
}

std::wstring ProgramName(HANDLE process) {
    wchar_t path[MAX_PATH];
    DWORD size = MAX_PATH;
    if (!::QueryFullProcessImageNameW(process, 0, path, &size)) return L"process";
    // On success, size holds the length without the terminator, so exactly those characters form
    // the name.
    std::wstring name(path, size);
    // Keeps the file name without its extension: "C:\Apps\Tool.exe" becomes "Tool".
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos) name.erase(dot);
    return name.empty() ? L"process" : name;
}

bool WriteDump(HANDLE process, const Request& request, const std::wstring& path) {
    qv::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
    if (!file) return false;
    MINIDUMP_EXCEPTION_INFORMATION exception{};
    exception.ThreadId = request.threadId;
    exception.ExceptionPointers = reinterpret_cast<PEXCEPTION_POINTERS>(request.exceptionPointers);
    exception.ClientPointers = TRUE;  // the record lies in the crashing process
    // The first attempt needs the exception pointers; ClientPointers tells the dump writer to read
    // them from the target's memory.
    if (request.exceptionPointers &&
        ::MiniDumpWriteDump(process, request.processId, file.Get(), MiniDumpNormal, &exception, nullptr, nullptr))
        return true;
    // Without a readable exception record a plain dump still helps.
    ::SetFilePointer(file.Get(), 0, nullptr, FILE_BEGIN);
    ::SetEndOfFile(file.Get());
    // Written into the file emptied above, so nothing of a failed first attempt remains.
    return ::MiniDumpWriteDump(process, request.processId, file.Get(), MiniDumpNormal, nullptr, nullptr, nullptr) != FALSE;
}

void WriteCommandLineRecord(const std::wstring& path) {
    qv::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                      nullptr));
    if (!file) return;
    // The ANSI form of this tool's own command line is written as it is, with no terminator or
    // newline.
    const char* commandLine = ::GetCommandLineA();
    DWORD written = 0;
    ::WriteFile(file.Get(), commandLine, static_cast<DWORD>(std::strlen(commandLine)), &written, nullptr);
}

void SetCallerEvent(HANDLE process, ULONG_PTR event) {
    if (!event) return;
    qv::UniqueHandle local;
    // The handle value is valid only in the crashing process, so it is duplicated into this one
    // with just the right to set it; this needs the PROCESS_DUP_HANDLE access that Run requests.
    if (::DuplicateHandle(process, reinterpret_cast<HANDLE>(event), ::GetCurrentProcess(), local.Receive(),
                          EVENT_MODIFY_STATE, FALSE, 0)) {
        ::SetEvent(local.Get());
    }
}

int Run() {
    int argc = 0;
    const qv::UniqueLocal<LPWSTR*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    // Exit code 2 means the command line could not be read or lacked the process id or the folder.
    if (!argv) return 2;
    Request request;
    if (!ParseRequest(argc, argv.Get(), request)) return 2;

    qv::UniqueHandle process(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE,
                                           request.processId));
    // Exit code 3 means the process could not be opened; the event is not set, since it cannot be
    // duplicated without this handle.
    if (!process) return 3;
    // Stays 4 when the folder cannot be made or the dump fails.
    int result = 4;
    // SHCreateDirectoryExW fails on a folder that already exists, so an existing folder is
    // accepted through its attributes.
    if (::SHCreateDirectoryExW(nullptr, request.folder.c_str(), nullptr) == ERROR_SUCCESS ||
        ::GetFileAttributesW(request.folder.c_str()) != INVALID_FILE_ATTRIBUTES) {
        SYSTEMTIME now;
        ::GetLocalTime(&now);
        wchar_t stamp[64];
        // Gives "_<pid in decimal>_yyyymmdd-hhmmss" in local time; pid 0x1234 starts it with
        // "_4660_".
        std::swprintf(stamp, 64, L"_%lu_%04u%02u%02u-%02u%02u%02u", static_cast<unsigned long>(request.processId),
                      now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
        const std::wstring base = request.folder + L"\\" + ProgramName(process.Get()) + stamp;
        // The text record is written before the dump and whether or not the dump succeeds.
        WriteCommandLineRecord(base + L".txt");
        if (WriteDump(process.Get(), request, base + L".dmp")) result = 0;
    }
    // Set after the dump attempt, whatever its result, so the waiting process is released either
    // way.
    SetCallerEvent(process.Get(), request.event);
    return result;
}

}  // namespace
}  // namespace crashdump

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    try {
        // Exit code 1 covers any exception, such as a failed string allocation.
        return crashdump::Run();
    } catch (...) {
        return 1;
    }
}
