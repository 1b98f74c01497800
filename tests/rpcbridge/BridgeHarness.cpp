/*
 * Helpers for the bridge tests: they start the echo server and client programs as child processes,
 * pick a fresh endpoint per protocol, poll until a server answers or a log line appears, and run
 * calls under a structured-exception guard. Each poll sleeps 50 ms between tries and measures
 * elapsed time with GetTickCount against a time-out stretched by Scaled. The MIDL allocator hooks
 * send stub allocations through the bridge's Alloc and Free.
 */
#include "BridgeHarness.h"

#include <cwchar>
#include <vector>

#include "RpcTestHelpers.h"
#include "SehGuard.h"
#include "support/ProcessRunner.h"
#include "support/TimeScale.h"

// The echo stubs allocate from the bridge's heap, as a suite program would.
extern "C" {
void* __RPC_USER MIDL_user_allocate(size_t size) { return qvbridge::Bridge().Alloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { qvbridge::Bridge().Free(memory); }
}

namespace qvtest {

testing::AssertionResult StartEchoServer(ChildProcess& server, const std::wstring& arguments) {
    ChildOptions options;
    options.captureOutput = true;
    if (server.Start(L"QvBridgeEchoServer.exe", arguments, options)) return testing::AssertionSuccess();
    return testing::AssertionFailure() << testing::PrintToString(server.StartError());
}

bool StartEchoClient(ChildProcess& client, const std::wstring& arguments) {
    ChildOptions options;
    options.endExitCode = 9;
    return client.Start(L"QvBridgeEchoClient.exe", arguments, options);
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
        // At least one connect is tried even with a zero time-out; unsigned subtraction keeps the
        // elapsed time right across a tick-count wrap.
        if (connection || ::GetTickCount() - start > qvtest::Scaled(timeoutMs)) return connection;
        ::Sleep(50);
    }
}

namespace {
void RunFunction(void* context) { (*static_cast<const std::function<void()>*>(context))(); }
}  // namespace

bool RaisesSeh(const std::function<void()>& body, unsigned long* code) {
    // The guard takes a void* context, so const is cast away; RunFunction only calls the function
    // through a const pointer.
    return QvSehGuardedCall(RunFunction, const_cast<std::function<void()>*>(&body), nullptr, code) != 0;
}

long EchoAddGuarded(RPC_BINDING_HANDLE binding, long value) {
    long result = -1;
    unsigned long code = 0;
    // The exception code is read but not passed on; callers see only -1.
    if (RaisesSeh([&] { result = EchoAdd(binding, value); }, &code)) return -1;
    return result;
}

bool WaitForLogLine(const std::wstring& path, const std::string& prefix, std::string& rest, DWORD timeoutMs) {
    DWORD start = ::GetTickCount();
    // The file is read at least once, even with a zero time-out.
    do {
        std::string text = ReadFileBytes(path);
        size_t at = 0;
        while (at < text.size()) {
            size_t end = text.find('\n', at);
            // Text after the last newline is skipped, so a line still being written matches only
            // once its newline lands.
            if (end == std::string::npos) break;
            std::string line = text.substr(at, end - at);
            if (line.compare(0, prefix.size(), prefix) == 0) {
                rest = line.substr(prefix.size());
                return true;
            }
            at = end + 1;
        }
        ::Sleep(50);
    } while (::GetTickCount() - start < qvtest::Scaled(timeoutMs));
    return false;
}

size_t CountOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    // Each search restarts after the previous match, so matches never overlap: "aa" occurs twice
    // in "aaaa", not three times.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

std::string Narrow(const std::wstring& text) {
    // The first call only measures the UTF-8 length; the second fills a buffer of that size.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), result.data(), n, nullptr, nullptr);
    return result;
}

void WatchEchoServer(ChildProcess& server, DWORD processId) {
    qv::UniqueHandle process(::OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    wchar_t image[MAX_PATH] = {};
    DWORD length = MAX_PATH;
    if (!process || !::QueryFullProcessImageNameW(process.Get(), 0, image, &length)) return;
    const wchar_t* name = std::wcsrchr(image, L'\\');
    // The bare file name is compared case-insensitively; with no backslash the whole image path is
    // used, and on a mismatch nothing is adopted.
    if (_wcsicmp(name ? name + 1 : image, L"QvBridgeEchoServer.exe") == 0) server.Adopt(std::move(process));
}

}  // namespace qvtest
