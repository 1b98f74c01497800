// The exported functions (by ordinal, see QorvelRPC32.def) and the stubs' allocator.
#include <cstdlib>

#include "BridgeClient.h"
#include "BridgeControl.h"
#include "BridgeServer.h"
#include "QorvelRPC32.h"

extern "C" {

// Client and server stubs allocate from the library's heap, the same one callers reach through
// BridgeAlloc and BridgeFree.
void* __RPC_USER MIDL_user_allocate(size_t size) { return std::malloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { std::free(memory); }

void WINAPI BridgeReserved(DWORD) {}

void* WINAPI BridgeAlloc(SIZE_T size) { return std::malloc(size); }

void WINAPI BridgeFree(void* memory) { std::free(memory); }

BridgeConnection* WINAPI BridgeConnect(BridgeProtocol protocol, const wchar_t* endpoint, const wchar_t* serverProgram,
                                       const wchar_t* serverArguments, DWORD flags) {
    unsigned long raise = 0;
    BridgeConnection* connection = qvrpc::Connect(qvrpc::SystemLaunchPlatform(), protocol, endpoint, serverProgram,
                                                  serverArguments, flags, &raise);
    // An unexpected failure of the link's opening reaches the caller as the runtime raised it.
    if (raise) ::RpcRaiseException(static_cast<RPC_STATUS>(raise));
    return connection;
}

BOOL WINAPI BridgeDisconnect(BridgeConnection** connection) {
    return qvrpc::Disconnect(qvrpc::SystemLaunchPlatform(), connection);
}

// A failure is not caught: it reaches the caller as a structured exception with the RPC status.
LONG WINAPI BridgeRequestShutdown(RPC_BINDING_HANDLE binding) {
    // The runtime's handling of a null explicit binding differs between platforms: refuse it the same way.
    if (!binding) ::RpcRaiseException(RPC_S_INVALID_BINDING);
    return CallBridgeControlShutdown(binding);
}

RPC_BINDING_HANDLE WINAPI BridgeGetBinding(BridgeConnection* connection) {
    if (!connection || connection->tag != kBridgeConnectionTag) return nullptr;
    return connection->binding;
}

BOOL WINAPI BridgeIsServerListening(BridgeConnection* connection) {
    if (!connection || connection->tag != kBridgeConnectionTag || !connection->binding) return FALSE;
    return ::RpcMgmtIsServerListening(connection->binding) == RPC_S_OK ? TRUE : FALSE;
}

BOOL WINAPI BridgeRunServer(RPC_IF_HANDLE serverInterface, BridgeProtocol protocol, const wchar_t* endpoint,
                            DWORD firstWaitMs, DWORD idleWaitMs) {
    return qvrpc::RunServer(serverInterface, protocol, endpoint, firstWaitMs, idleWaitMs);
}

BOOL WINAPI BridgeStopServer() {
    qvrpc::StopServer();
    return TRUE;
}

}  // extern "C"
