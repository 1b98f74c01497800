// Test stand-in for a suite program that serves its own interface through QorvelRPC32.
//   QvBridgeEchoServer --endpoint E [--protocol N] [--first MS] [--idle MS] [--log FILE] [--runs N]
//                      [--stop-after MS] [--quit-after MS] [--quit-before] [--tag TEXT]
//                      [--listen-first] [--concurrent-run-after MS]
// --listen-first makes the program listen on its own before the run; --concurrent-run-after tries a
// second run from another thread during the first and prints "concurrent run returned R (error E)".
// Without arguments the options come from the environment variable QV_BRIDGE_ECHO_ARGS, so that a
// program started by the launcher with no arguments can still be told what to do.
// Prints "run N returned R (error E)" per run; exit code 0 when every run returned TRUE.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "BridgeEcho.h"
#include "BridgeLibrary.h"
#include "winsupport/LocalMemory.h"

extern "C" {
// The stubs allocate and free marshalled memory on the C heap here, whereas the client goes
// through the bridge's Alloc and Free.
void* __RPC_USER MIDL_user_allocate(size_t size) { return std::malloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { std::free(memory); }

// These are the interface operations that the server stub dispatches to. EchoAdd returns value +
// 1, so the client's 41 comes back as 42.
LONG __cdecl EchoNull(handle_t) { return 0; }
LONG __cdecl EchoAdd(handle_t, LONG value) { return value + 1; }
LONG __cdecl EchoServerProcessId(handle_t) { return static_cast<LONG>(::GetCurrentProcessId()); }
}

namespace qvbridge {
namespace {

// The defaults are a first wait of 10000 ms, an idle wait of 1000 ms and one run. A value of -1 on
// a timed option means its helper thread is not started.
struct Options {
    LONG protocol = 0;
    std::wstring endpoint;
    DWORD firstWait = 10000;
    DWORD idleWait = 1000;
    std::wstring log;
    int runs = 1;
    long stopAfter = -1;
    long quitAfter = -1;
    bool quitBefore = false;
    bool listenFirst = false;
    long concurrentRunAfter = -1;
};

// The arguments after the program's name in a command line.
std::vector<std::wstring> SplitArguments(const wchar_t* line) {
    std::vector<std::wstring> result;
    int count = 0;
    const qv::UniqueLocal<LPWSTR*> argv(::CommandLineToArgvW(line, &count));
    // std::min(count, 1) skips the program name only when there is one, so an empty result means
    // there were no arguments or the split failed.
    if (argv) result.assign(argv.Get() + std::min(count, 1), argv.Get() + count);
    return result;
}

std::vector<std::wstring> Arguments() {
    std::vector<std::wstring> result = SplitArguments(::GetCommandLineW());
    // When the command line has no arguments, the options come from the environment. A value of
    // 4096 characters or more makes GetEnvironmentVariableW report the size it needs, and n < 4096
    // rejects that, so no options are read. The leading "x " fills the program-name place that
    // SplitArguments drops.
    if (result.empty()) {
        wchar_t buffer[4096] = {};
        DWORD n = ::GetEnvironmentVariableW(L"QV_BRIDGE_ECHO_ARGS", buffer, 4096);
        if (n > 0 && n < 4096) result = SplitArguments((L"x " + std::wstring(buffer)).c_str());
    }
    return result;
}

// Flags that take no value are handled first. Every other key takes the next argument, so a key in
// the last position fails the parse. The value of --tag is skipped, unknown keys fail, and numbers
// that do not parse read as 0. Parsing succeeds only when the endpoint is non-empty.
bool Parse(const std::vector<std::wstring>& args, Options& options) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& key = args[i];
        if (key == L"--quit-before") {
            options.quitBefore = true;
            continue;
        }
        if (key == L"--listen-first") {
            options.listenFirst = true;
            continue;
        }
        if (i + 1 >= args.size()) return false;
        const std::wstring& value = args[++i];
        if (key == L"--endpoint") options.endpoint = value;
        else if (key == L"--protocol") options.protocol = std::wcstol(value.c_str(), nullptr, 10);
        else if (key == L"--first") options.firstWait = std::wcstoul(value.c_str(), nullptr, 10);
        else if (key == L"--idle") options.idleWait = std::wcstoul(value.c_str(), nullptr, 10);
        else if (key == L"--log") options.log = value;
        else if (key == L"--runs") options.runs = std::wcstol(value.c_str(), nullptr, 10);
        else if (key == L"--stop-after") options.stopAfter = std::wcstol(value.c_str(), nullptr, 10);
        else if (key == L"--quit-after") options.quitAfter = std::wcstol(value.c_str(), nullptr, 10);
        else if (key == L"--concurrent-run-after") options.concurrentRunAfter = std::wcstol(value.c_str(), nullptr, 10);
        else if (key == L"--tag") continue;
        else return false;
    }
    return !options.endpoint.empty();
}

std::string ToUtf8(const std::wstring& text) {
    // The first call, with no buffer, returns the byte count, and the second fills a string of
    // exactly that size; an empty input gives n as 0 and an empty string.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), result.data(), n, nullptr, nullptr);
    return result;
}

void AppendLog(const std::wstring& path, const std::wstring& line) {
    if (path.empty()) return;
    // The file is opened again for each line with append access and OPEN_ALWAYS, so the log is
    // created on first use and other processes may have it open for writing; the handle closes at
    // the end of the scope.
    qv::UniqueFile file(::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;
    std::string bytes = ToUtf8(line) + "\n";
    DWORD written = 0;
    ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The relative identifier of this process's integrity level (0x1000 low, 0x2000 medium, ...), or -1.
long IntegrityLevel() {
    qv::UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return -1;
    DWORD size = 0;
    ::GetTokenInformation(token.Get(), TokenIntegrityLevel, nullptr, 0, &size);
    if (size == 0) return -1;
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.Get(), TokenIntegrityLevel, buffer.data(), size, &size)) return -1;
    auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer.data());
    UCHAR count = *::GetSidSubAuthorityCount(label->Label.Sid);
    if (count == 0) return -1;
    // The level is the last sub-authority of the label SID.
    return static_cast<long>(*::GetSidSubAuthority(label->Label.Sid, count - 1u));
}

}  // namespace
}  // namespace qvbridge

int main() {
    qvbridge::Options options;
    if (!qvbridge::Parse(qvbridge::Arguments(), options)) {
        std::fwprintf(stderr, L"usage: QvBridgeEchoServer --endpoint E [options]\n");
        return 2;
    }
    qvbridge::BridgeLibrary& bridge = qvbridge::Bridge();
    if (!bridge.RunServer) {
        std::fwprintf(stderr, L"QorvelRPC32.dll not loaded\n");
        return 3;
    }
    MSG message;
    ::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE);  // the thread gets its queue before anyone posts
    // The quit helper needs this id to post WM_QUIT to this thread while RunServer runs on it.
    DWORD mainThread = ::GetCurrentThreadId();

    qvbridge::AppendLog(options.log, L"pid " + std::to_wstring(::GetCurrentProcessId()));
    qvbridge::AppendLog(options.log, L"cmdline " + std::wstring(::GetCommandLineW()));
    qvbridge::AppendLog(options.log, L"integrity " + std::to_wstring(qvbridge::IntegrityLevel()));

    // Before the run, the program listens on its own ncalrpc endpoint, whose name is the main
    // endpoint plus "_own". The final TRUE makes RpcServerListen return at once instead of
    // blocking.
    if (options.listenFirst) {
        std::wstring own = options.endpoint + L"_own";
        ::RpcServerUseProtseqEpW(reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(L"ncalrpc")), 10,
                                 reinterpret_cast<RPC_WSTR>(own.data()), nullptr);
        ::RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, TRUE);
    }

    bool allTrue = true;
    // Each run starts its helpers, calls RunServer on this thread and joins the helpers before it
    // prints, so a concurrent-run line always comes before that run's own line.
    for (int run = 1; run <= options.runs; ++run) {
        std::vector<std::thread> helpers;
        // The helper lambdas capture by reference; this is sound only because every helper is
        // joined within the same iteration.
        if (options.stopAfter >= 0)
            helpers.emplace_back([&] {
                ::Sleep(static_cast<DWORD>(options.stopAfter));
                bridge.StopServer();
            });
        if (options.quitAfter >= 0)
            helpers.emplace_back([&] {
                ::Sleep(static_cast<DWORD>(options.quitAfter));
                ::PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
            });
        if (options.concurrentRunAfter >= 0)
            helpers.emplace_back([&] {
                ::Sleep(static_cast<DWORD>(options.concurrentRunAfter));
                std::wstring other = options.endpoint + L"_second";
                // The second run uses the endpoint name plus "_second", with 500 ms as both the
                // first wait and the idle wait.
                BOOL second = bridge.RunServer(BridgeEcho_v1_0_s_ifspec, options.protocol, other.c_str(), 500, 500);
                DWORD secondError = second ? 0 : ::GetLastError();
                std::wprintf(L"concurrent run returned %d (error %lu)\n", second, secondError);
                std::fflush(stdout);
            });
        // With --quit-before, WM_QUIT is already queued on this thread when RunServer starts.
        if (options.quitBefore) ::PostQuitMessage(0);
        BOOL result = bridge.RunServer(BridgeEcho_v1_0_s_ifspec, options.protocol, options.endpoint.c_str(),
                                       options.firstWait, options.idleWait);
        // The error code is read straight after the call, before the joins and prints can
        // overwrite it.
        DWORD error = result ? 0 : ::GetLastError();
        for (std::thread& helper : helpers) helper.join();
        std::wprintf(L"run %d returned %d (error %lu)\n", run, result, error);
        std::fflush(stdout);
        qvbridge::AppendLog(options.log, L"run " + std::to_wstring(run) + L" returned " + std::to_wstring(result));
        // The exit code is 0 only when every run returned nonzero; --runs 0 skips the loop and
        // also gives 0.
        allTrue = allTrue && result;
    }
    return allTrue ? 0 : 1;
}
