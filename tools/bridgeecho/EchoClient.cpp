// Test stand-in for a client program that opens a link and keeps it until it is killed.
//   QvBridgeEchoClient PROTOCOL ENDPOINT READY_FILE
// Keeps trying to connect for 15 s. Writes its process id to READY_FILE once the link is open and an echo call went through, then
// sleeps; exit code 1 when it could not connect.
#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <string>

#include "BridgeEcho.h"
#include "BridgeLibrary.h"
#include "winsupport/LocalMemory.h"

extern "C" {
void* __RPC_USER MIDL_user_allocate(size_t size) { return qvbridge::Bridge().Alloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { qvbridge::Bridge().Free(memory); }
}

int main() {
    int count = 0;
    const qv::UniqueLocal<LPWSTR*> argv(::CommandLineToArgvW(::GetCommandLineW(), &count));
    if (!argv || count < 4) return 2;
    LONG protocol = std::wcstol(argv.Get()[1], nullptr, 10);
    std::wstring endpoint = argv.Get()[2], ready = argv.Get()[3];

    qvbridge::BridgeLibrary& bridge = qvbridge::Bridge();
    if (!bridge.Connect) return 3;
    // The server may still be starting: try for a while.
    BridgeConnection* connection = nullptr;
    for (DWORD start = ::GetTickCount(); !connection && ::GetTickCount() - start < 15000; ::Sleep(50))
        connection = bridge.Connect(protocol, endpoint.c_str(), nullptr, nullptr, 0);
    if (!connection) return 1;
    if (EchoAdd(bridge.GetBinding(connection), 41) != 42) return 1;

    qv::UniqueFile file(::CreateFileW(ready.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string pid = std::to_string(::GetCurrentProcessId());
    DWORD written = 0;
    ::WriteFile(file.Get(), pid.data(), static_cast<DWORD>(pid.size()), &written, nullptr);
    file.Reset();
    ::Sleep(INFINITE);
    return 0;
}
