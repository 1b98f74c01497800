#include "BridgeHarness.h"

#include <cwchar>
#include <vector>

#include "RpcTestHelpers.h"
#include "SehGuard.h"
#include "support/ProcessRunner.h"

// The echo stubs allocate from the bridge's heap, as a suite program would.
extern "C" {
void* __RPC_USER MIDL_user_allocate(size_t size) { return qvbridge::Bridge().Alloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { qvbridge::Bridge().Free(memory); }
}

namespace qvtest {

EchoServerProcess::~EchoServerProcess() { Kill(); }

bool EchoServerProcess::Start(const std::wstring& arguments) {
    std::wstring exe = ProgramFolder() + L"QvBridgeEchoServer.exe";
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    qv::UniqueFile out(::CreateFileW((folder_.Path() + L"\\output.txt").c_str(), GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out) return false;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out.Get();
    si.hStdError = out.Get();
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return false;
    process_.Reset(pi.hProcess);
    ::CloseHandle(pi.hThread);
    return true;
}

bool EchoServerProcess::WaitExit(DWORD timeoutMs) {
    return process_ && ::WaitForSingleObject(process_.Get(), timeoutMs) == WAIT_OBJECT_0;
}

DWORD EchoServerProcess::ExitCode() const {
    DWORD code = 0xFFFFFFFF;
    if (process_) ::GetExitCodeProcess(process_.Get(), &code);
    return code;
}

std::string EchoServerProcess::Output() const {
    std::string text = ReadFileText(folder_.Path() + L"\\output.txt");
    std::string lines;  // the C runtime writes CR LF to a file; compare by LF
    for (char ch : text)
        if (ch != '\r') lines += ch;
    return lines;
}

bool EchoServerProcess::WaitForOutput(const std::string& part, DWORD timeoutMs) const {
    const ULONGLONG end = ::GetTickCount64() + timeoutMs;
    for (;;) {
        if (Output().find(part) != std::string::npos) return true;
        if (::GetTickCount64() > end) return false;
        ::Sleep(50);
    }
}

void EchoServerProcess::Kill() {
    if (process_ && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.Get(), 0xDEAD);
        ::WaitForSingleObject(process_.Get(), 5000);
    }
}

qv::UniqueHandle StartProgram(const std::wstring& program, const std::wstring& arguments) {
    std::wstring exe = ProgramFolder() + program;
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return qv::UniqueHandle();
    ::CloseHandle(pi.hThread);
    return qv::UniqueHandle(pi.hProcess);
}

std::wstring NewEndpoint(BridgeProtocol protocol) {
    switch (protocol) {
        case BRIDGE_PROTOCOL_TCP: return FreeTcpPort();
        case BRIDGE_PROTOCOL_NAMED_PIPE: return L"\\pipe\\" + UniqueName(L"qv_bridge");
        default: return UniqueName(L"qv_bridge");
    }
}

BridgeConnection* ConnectWhenListening(BridgeProtocol protocol, const std::wstring& endpoint, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    for (;;) {
        BridgeConnection* connection = Bridge().Connect(protocol, endpoint.c_str(), nullptr, nullptr, 0);
        if (connection || ::GetTickCount() - start > timeoutMs) return connection;
        ::Sleep(50);
    }
}

namespace {
void RunFunction(void* context) { (*static_cast<const std::function<void()>*>(context))(); }
}  // namespace

bool RaisesSeh(const std::function<void()>& body, unsigned long* code) {
    return QvSehGuardedCall(RunFunction, const_cast<std::function<void()>*>(&body), nullptr, code) != 0;
}

long EchoAddGuarded(RPC_BINDING_HANDLE binding, long value) {
    long result = -1;
    unsigned long code = 0;
    if (RaisesSeh([&] { result = EchoAdd(binding, value); }, &code)) return -1;
    return result;
}

std::string ReadFileText(const std::wstring& path) {
    std::string text;
    qv::UniqueFile in(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!in) return text;
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(in.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) text.append(buffer, read);
    return text;
}

bool WaitForLogLine(const std::wstring& path, const std::string& prefix, std::string& rest, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    do {
        std::string text = ReadFileText(path);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) break;
            std::string line = text.substr(at, end - at);
            if (line.compare(0, prefix.size(), prefix) == 0) {
                rest = line.substr(prefix.size());
                return true;
            }
            at = end + 1;
        }
        ::Sleep(50);
    } while (::GetTickCount() - start < timeoutMs);
    return false;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string Narrow(const std::wstring& text) {
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), result.data(), n, nullptr, nullptr);
    return result;
}

ScopedEnvironment::ScopedEnvironment(const wchar_t* name, const std::wstring& value) : name_(name) {
    ::SetEnvironmentVariableW(name, value.c_str());
}
ScopedEnvironment::~ScopedEnvironment() { ::SetEnvironmentVariableW(name_.c_str(), nullptr); }

ProcessReaper::~ProcessReaper() {
    if (process_ && ::WaitForSingleObject(process_.Get(), 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_.Get(), 0xDEAD);
        ::WaitForSingleObject(process_.Get(), 5000);
    }
}
void ProcessReaper::Watch(DWORD processId) {
    process_.Reset(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    // Ids are reused at once: if the server has already gone, the id may name another test's program.
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (process_ && ::QueryFullProcessImageNameW(process_.Get(), 0, image, &length)) {
        const wchar_t* name = std::wcsrchr(image, L'\\');
        if (_wcsicmp(name ? name + 1 : image, L"QvBridgeEchoServer.exe") == 0) return;
    }
    process_.Reset();
}
bool ProcessReaper::WaitExit(DWORD timeoutMs) {
    return process_ && ::WaitForSingleObject(process_.Get(), timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace qvtest
