#include "BridgeClient.h"
#include "winsupport/RpcHandles.h"

#include <new>

#include "BridgeServer.h"
#include "SehGuard.h"

namespace qvrpc {

namespace {

struct OpenCall {
    RPC_BINDING_HANDLE binding;
    BRIDGE_LINK link;
};

void OpenBody(void* context) {
    auto* call = static_cast<OpenCall*>(context);
    call->link = CallBridgeControlOpen(call->binding);
}

void CloseBody(void* context) { CallBridgeControlClose(static_cast<BRIDGE_LINK*>(context)); }

void DestroyContextBody(void* context) { ::RpcSsDestroyClientContext(static_cast<void**>(context)); }

int CatchEverything(unsigned long) { return 1; }

void FreeBinding(CLaunchPlatform& platform, RPC_BINDING_HANDLE& binding) {
    if (binding) platform.FreeBinding(&binding);
    binding = nullptr;
}

// Releases the link holder and the object; the binding must be gone already.
void DestroyConnection(BridgeConnection* connection) {
    delete connection->linkHolder;
    connection->linkHolder = nullptr;
    connection->tag = 0;  // a stale copy of the pointer no longer passes the tag check
    delete connection;
}

}  // namespace

bool IsHandledOpenFailure(unsigned long code) {
    return code == RPC_S_INVALID_BINDING || code == RPC_S_UNKNOWN_IF || code == RPC_S_SERVER_UNAVAILABLE ||
           code == RPC_S_CALL_FAILED_DNE;
}

BridgeConnection* Connect(CLaunchPlatform& platform, BridgeProtocol protocol, const wchar_t* endpoint,
                          const wchar_t* program, const wchar_t* arguments, DWORD flags, unsigned long* raise) {
    *raise = 0;
    const wchar_t* protocolSequence = ProtocolSequence(protocol);
    if (!protocolSequence) {
        ::SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Without an endpoint the runtime would ask the endpoint mapper, where bridge servers never register.
    if (!endpoint || !*endpoint) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    qv::RpcString stringBinding;
    ::RpcStringBindingComposeW(nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(protocolSequence)), nullptr,
                               reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(endpoint)), nullptr,
                               stringBinding.Receive());

    auto* connection = new (std::nothrow) BridgeConnection{kBridgeConnectionTag, nullptr, nullptr};
    if (!connection) return nullptr;
    connection->linkHolder = new (std::nothrow) BRIDGE_LINK(nullptr);
    if (!connection->linkHolder) {
        DestroyConnection(connection);
        return nullptr;
    }

    RPC_BINDING_HANDLE binding = BindOrLaunch(platform, stringBinding.Chars(), program, arguments, flags);
    if (binding) {
        OpenCall call{binding, nullptr};
        unsigned long code = 0;
        if (QvSehGuardedCall(OpenBody, &call, CatchEverything, &code) == 0) {
            *connection->linkHolder = call.link;
        } else {
            FreeBinding(platform, binding);
            if (!IsHandledOpenFailure(code)) *raise = code;
        }
    }
    if (!binding) {
        DestroyConnection(connection);
        return nullptr;
    }
    connection->binding = binding;
    return connection;
}

BOOL Disconnect(CLaunchPlatform& platform, BridgeConnection** pointer) {
    if (!pointer || !*pointer || (*pointer)->tag != kBridgeConnectionTag) return FALSE;
    BridgeConnection* connection = *pointer;
    if (connection->linkHolder && *connection->linkHolder) {
        if (QvSehGuardedCall(CloseBody, connection->linkHolder, CatchEverything, nullptr) != 0) {
            // The server is gone: release the client side of the link without asking it.
            QvSehGuardedCall(DestroyContextBody, connection->linkHolder, CatchEverything, nullptr);
        }
        *connection->linkHolder = nullptr;
    }
    // Freed also when the close failed, or every disconnect from a dead server would leak it.
    FreeBinding(platform, connection->binding);
    DestroyConnection(connection);
    *pointer = nullptr;
    return TRUE;
}

}  // namespace qvrpc
