// A server program of our own interface, hosted by the bridge: started by the bridge on a client's
// demand with the endpoint as its argument; it serves until it has been idle for a second.
#include <windows.h>

#include <QorvelRPC32.h>

#include "ConsumerEcho.h"

#include <cstdio>

extern "C" {
// The stubs allocate through the bridge, the same heap its callers free from.
void* __RPC_USER MIDL_user_allocate(size_t size) { return BridgeAlloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { BridgeFree(memory); }

LONG __cdecl EchoAdd(handle_t, LONG value) { return value + 1; }
LONG __cdecl EchoServerProcessId(handle_t) { return static_cast<LONG>(::GetCurrentProcessId()); }
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fputs("usage: sdk_echo_server ENDPOINT\n", stderr);
        return 2;
    }
    const BOOL served = BridgeRunServer(ConsumerEcho_v1_0_s_ifspec, BRIDGE_PROTOCOL_LOCAL, argv[1], 20000, 1000);
    std::printf("echo server: run returned %d\n", served);
    return served ? 0 : 1;
}
