// Who is calling: the admission decision of both registered interfaces, and the management
// authorization of the hosting process.
#pragma once

#include <windows.h>
#include <rpc.h>

#include <string>

namespace qvrpc {

// What the runtime tells about one incoming call.
struct CallOrigin {
    std::wstring protocolSequence;  // "ncalrpc", "ncacn_ip_tcp", "ncacn_np", or empty when unknown
    std::wstring clientAddress;     // network address of the client as the server sees it (TCP)
    int clientLocal = -1;           // the runtime's own local-client answer: 1, 0, or -1 when unknown
};

// Admits only callers on this machine: local RPC always; TCP when the client address is a loopback
// address; named pipes when the runtime reports the client as local. Anything else is refused.
bool IsLocalCaller(const CallOrigin& origin);

// True for a numeric IPv4 address in 127.0.0.0/8, the IPv6 loopback, or an IPv4-mapped IPv6
// address in 127.0.0.0/8.
bool IsLoopbackAddress(const std::wstring& address);

// Gathers the origin of the call behind a server-side binding handle. For named pipes it asks the
// runtime whether the client is local (I_RpcBindingIsClientLocal).
CallOrigin InspectCall(RPC_BINDING_HANDLE callBinding);

// The runtime's local-client query, replaceable where the runtime lacks it (Wine 8 has only a stub
// that raises). Returns the previous query; null restores the runtime's own.
using ClientLocalQuery = RPC_STATUS(RPC_ENTRY*)(RPC_BINDING_HANDLE binding, unsigned int* local);
ClientLocalQuery SetClientLocalQuery(ClientLocalQuery query);

// Security callback of the control interface and of the hosting program's interface.
RPC_STATUS RPC_ENTRY AdmitLocalCallersOnly(RPC_IF_HANDLE iface, void* context);

// Management decision: a caller on this machine may make every request except stopping the server's
// listening; a caller elsewhere, or one whose origin is unknown, may make none.
bool IsManagementRequestAllowed(const CallOrigin& origin, unsigned long operation);

// Management authorization function: the decision above for the call behind the binding.
int RPC_ENTRY AuthorizeManagementRequest(RPC_BINDING_HANDLE clientBinding, unsigned long operation,
                                         RPC_STATUS* status);

}  // namespace qvrpc
