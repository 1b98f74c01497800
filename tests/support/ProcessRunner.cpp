#include "support/ProcessRunner.h"

#include "support/TempFolder.h"

#include "winsupport/UniqueHandle.h"

#include <vector>

namespace qvtest {

std::wstring ProgramFolder() {
    std::vector<wchar_t> path(32768);
    DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    std::wstring full(path.data(), n);
    size_t slash = full.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : full.substr(0, slash + 1);
}

ProcessResult RunProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs) {
    ProcessResult result;
    TempFolder folder;
    std::wstring outputPath = folder.Path() + L"\\output.txt";

    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    qv::UniqueFile out(::CreateFileW(outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return result;

    std::wstring exe = ProgramFolder() + program;
    std::wstring commandLine = L"\"" + exe + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;

    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = nullptr;
    si.hStdOutput = out.Get();
    si.hStdError = out.Get();
    PROCESS_INFORMATION pi{};
    BOOL ok = ::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    out.Reset();
    if (!ok) return result;
    qv::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    result.started = true;
    if (::WaitForSingleObject(process.Get(), timeoutMs) != WAIT_OBJECT_0) {
        ::TerminateProcess(process.Get(), 0xDEAD);
        ::WaitForSingleObject(process.Get(), 5000);
    }
    ::GetExitCodeProcess(process.Get(), &result.exitCode);

    qv::UniqueFile in(::CreateFileW(outputPath.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (in) {
        char buffer[4096];
        DWORD read = 0;
        while (::ReadFile(in.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) result.output.append(buffer, read);
    }
    return result;
}

}  // namespace qvtest
