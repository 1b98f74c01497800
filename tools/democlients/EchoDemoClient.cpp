// EchoDemoClient: a client of the echo server through QorvelRPC32. Nothing listens at first: the
// bridge starts the server program beside this one on demand, the echo calls go through, and after
// the link is let go the server ends itself once it has been idle.
//   EchoDemoClient ENDPOINT
#include "BridgeEcho.h"
#include "BridgeLibrary.h"
#include "SehGuard.h"
#include "winsupport/UniqueHandle.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

extern "C" {
void* __RPC_USER MIDL_user_allocate(size_t size) { return qvbridge::Bridge().Alloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { qvbridge::Bridge().Free(memory); }
}

namespace democlients {
namespace {

// The echo calls, run under the structured-exception guard: RPC reports a failed call that way.
struct EchoCalls {
    RPC_BINDING_HANDLE binding = nullptr;
    long serverPid = -1;
    long answer = -1;
};

void RunEchoCalls(void* context) {
    auto* calls = static_cast<EchoCalls*>(context);
    calls->serverPid = EchoServerProcessId(calls->binding);
    calls->answer = EchoAdd(calls->binding, 41);
}

void Print(const std::wstring& text) {
    std::fputws(text.c_str(), stdout);
    std::fputwc(L'\n', stdout);
    std::fflush(stdout);
}

}  // namespace
}  // namespace democlients

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: EchoDemoClient ENDPOINT\n", stderr);
        return 2;
    }
    const std::wstring endpoint = argv[1];
    qvbridge::BridgeLibrary& bridge = qvbridge::Bridge();
    if (!bridge.Connect) {
        democlients::Print(L"EchoDemoClient: QorvelRPC32.dll could not be loaded (Win32 error " + std::to_wstring(::GetLastError()) + L")");
        return 1;
    }
    const std::wstring arguments = L"--endpoint " + endpoint + L" --first 30000 --idle 1000";
    const DWORD started = ::GetTickCount();
    BridgeConnection* connection =
        bridge.Connect(BRIDGE_PROTOCOL_LOCAL, endpoint.c_str(), L"QvBridgeEchoServer.exe", arguments.c_str(), 0);
    if (connection) {
        democlients::Print(L"BridgeConnect to ncalrpc:" + endpoint + L" (the bridge starts QvBridgeEchoServer.exe when nothing listens) linked in " +
              std::to_wstring(::GetTickCount() - started) + L" ms");
    } else {
        // The bridge waits about 1.1 s for a server it started; a slower start (a busy or emulated machine)
        // gives null, and the client links once the started server listens, as the suite's clients do.
        democlients::Print(L"BridgeConnect to ncalrpc:" + endpoint + L" gave null: the QvBridgeEchoServer.exe it started did not listen within the bridge's "
              L"start budget (about 1.1 s); linking once it listens");
        while (!connection && ::GetTickCount() - started < 60000) {
            ::Sleep(100);
            connection = bridge.Connect(BRIDGE_PROTOCOL_LOCAL, endpoint.c_str(), nullptr, nullptr, 0);
        }
        if (!connection) {
            democlients::Print(L"EchoDemoClient: BridgeConnect to ncalrpc:" + endpoint + L" failed");
            return 1;
        }
        democlients::Print(L"linked " + std::to_wstring(::GetTickCount() - started) + L" ms after the first BridgeConnect");
    }
    democlients::EchoCalls calls;
    calls.binding = bridge.GetBinding(connection);
    unsigned long status = 0;
    if (QvSehGuardedCall(&democlients::RunEchoCalls, &calls, nullptr, &status) != 0) {
        democlients::Print(L"EchoDemoClient: the echo call failed with RPC status " + std::to_wstring(status));
        bridge.Disconnect(&connection);
        return 1;
    }
    const long serverPid = calls.serverPid;
    const long answer = calls.answer;
    democlients::Print(L"EchoAdd(41) = " + std::to_wstring(answer) + L", answered by process " + std::to_wstring(serverPid) +
          L" (this client is process " + std::to_wstring(::GetCurrentProcessId()) + L")");
    qv::UniqueHandle server(::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(serverPid)));
    if (!bridge.Disconnect(&connection)) democlients::Print(L"EchoDemoClient: BridgeDisconnect failed");
    const DWORD released = ::GetTickCount();
    if (server && ::WaitForSingleObject(server.Get(), 15000) == WAIT_OBJECT_0) {
        democlients::Print(L"link released; the idle server ended by itself " + std::to_wstring(::GetTickCount() - released) +
              L" ms later");
    } else {
        democlients::Print(L"link released; the server is still running");
    }
    return answer == 42 ? 0 : 1;
}
