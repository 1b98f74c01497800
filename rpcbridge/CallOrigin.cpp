/*
 * Decides whether an incoming RPC call comes from this machine, for the interfaces' security
 * callback and for the management authorization function. InspectCall reads the protocol sequence
 * and client address from the string binding of the client-facing binding, falling back to the
 * call's own binding. For named pipes it also asks the local-client query under a
 * structured-exception guard. IsLocalCaller then admits local RPC, TCP from a loopback address,
 * and pipes the runtime reports as local. An empty or unknown origin is refused.
 */
#include "CallOrigin.h"

#include <rpcdcep.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "SehGuard.h"
#include "winsupport/RpcHandles.h"

namespace qvrpc {

namespace {

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) { return ::lstrcmpiW(a.c_str(), b) == 0; }

// Splits a string binding into its protocol sequence and network address.
void ParseStringBinding(RPC_BINDING_HANDLE binding, std::wstring& protocolSequence, std::wstring& address) {
    qv::RpcString text;
    // On any failure the outputs are left as they were, so an unreadable binding leaves the
    // caller's strings empty.
    if (::RpcBindingToStringBindingW(binding, text.Receive()) != RPC_S_OK) return;
    qv::RpcString protseq, networkAddress;
    std::wstring whole = text.Text();
    if (::RpcStringBindingParseW(reinterpret_cast<RPC_WSTR>(whole.data()), nullptr, protseq.Receive(),
                                 networkAddress.Receive(), nullptr, nullptr) != RPC_S_OK)
        return;
    protocolSequence = protseq.Text();
    address = networkAddress.Text();
}

ClientLocalQuery g_clientLocalQuery = nullptr;  // null: the runtime's own

struct LocalQuery {
    ClientLocalQuery function;
    RPC_BINDING_HANDLE binding;
    unsigned int local;
    RPC_STATUS status;
};

// Runs under QvSehGuardedCall, so a query that raises leaves status at the value the caller set.
void QueryClientLocal(void* context) {
    auto* query = static_cast<LocalQuery*>(context);
    query->status = query->function(query->binding, &query->local);
}

}  // namespace

bool IsLoopbackAddress(const std::wstring& address) {
    if (address.empty()) return false;
    IN_ADDR v4{};
    if (::InetPtonW(AF_INET, address.c_str(), &v4) == 1) return v4.S_un.S_un_b.s_b1 == 127;
    std::wstring v6text = address;
    // A bracketed literal or a zone suffix may come with an IPv6 address.
    if (v6text.size() > 2 && v6text.front() == L'[' && v6text.back() == L']') v6text = v6text.substr(1, v6text.size() - 2);
    size_t zone = v6text.find(L'%');
    // A zone suffix is cut off before parsing, so "::1%1" becomes "::1".
    if (zone != std::wstring::npos) v6text.resize(zone);
    IN6_ADDR v6{};
    if (::InetPtonW(AF_INET6, v6text.c_str(), &v6) != 1) return false;
    const unsigned char* b = v6.u.Byte;
    bool zeroPrefix = true;
    for (int i = 0; i < 10; ++i) zeroPrefix = zeroPrefix && b[i] == 0;
    // Ten zero bytes, five more zeros and a final 1 make the IPv6 loopback ::1.
    if (zeroPrefix && b[10] == 0 && b[11] == 0 && b[12] == 0 && b[13] == 0 && b[14] == 0 && b[15] == 1) return true;
    if (zeroPrefix && b[10] == 0xFF && b[11] == 0xFF) return b[12] == 127;  // IPv4-mapped
    return false;
}

bool IsLocalCaller(const CallOrigin& origin) {
    if (EqualsNoCase(origin.protocolSequence, L"ncalrpc")) return true;
    if (EqualsNoCase(origin.protocolSequence, L"ncacn_ip_tcp")) return IsLoopbackAddress(origin.clientAddress);
    // Only an explicit 1 admits the call; both 0 and the unknown -1 are refused.
    if (EqualsNoCase(origin.protocolSequence, L"ncacn_np")) return origin.clientLocal == 1;
    return false;
}

CallOrigin InspectCall(RPC_BINDING_HANDLE callBinding) {
    CallOrigin origin;
    try {
        qv::UniqueRpcBinding fromClient;
        if (::RpcBindingServerFromClient(callBinding, fromClient.Receive()) == RPC_S_OK) {
            ParseStringBinding(fromClient.Get(), origin.protocolSequence, origin.clientAddress);
        }
        // An empty sequence means the first parse failed or gave nothing, so the call's own
        // binding is tried next.
        if (origin.protocolSequence.empty()) {
            // Some runtimes give no client-facing binding for local RPC: the call's own one names the protocol.
            std::wstring ignored;
            ParseStringBinding(callBinding, origin.protocolSequence, ignored);
        }
        if (EqualsNoCase(origin.protocolSequence, L"ncacn_np")) {
            ClientLocalQuery function = g_clientLocalQuery ? g_clientLocalQuery : ::I_RpcBindingIsClientLocal;
            // The status starts as RPC_S_INTERNAL_ERROR, so a query that raises or fails leaves
            // clientLocal at -1.
            LocalQuery query{function, callBinding, 0, RPC_S_INTERNAL_ERROR};
            if (QvSehGuardedCall(QueryClientLocal, &query, nullptr, nullptr) == 0 && query.status == RPC_S_OK)
                origin.clientLocal = query.local ? 1 : 0;
        }
    } catch (...) {
        // Out of memory while reading the origin: it stays unknown, and unknown is refused.
    }
    return origin;
}

ClientLocalQuery SetClientLocalQuery(ClientLocalQuery query) {
    ClientLocalQuery previous = g_clientLocalQuery;
    g_clientLocalQuery = query;
    return previous;
}

RPC_STATUS RPC_ENTRY AdmitLocalCallersOnly(RPC_IF_HANDLE, void* context) {
    return IsLocalCaller(InspectCall(static_cast<RPC_BINDING_HANDLE>(context))) ? RPC_S_OK : RPC_S_ACCESS_DENIED;
}

bool IsManagementRequestAllowed(const CallOrigin& origin, unsigned long operation) {
    // Stopping the listening is refused to every caller, local ones included.
    return operation != RPC_C_MGMT_STOP_SERVER_LISTEN && IsLocalCaller(origin);
}

int RPC_ENTRY AuthorizeManagementRequest(RPC_BINDING_HANDLE clientBinding, unsigned long operation,
                                         RPC_STATUS* status) {
    // The runtime always names the call; without one there is no origin to admit.
    const bool allowed = clientBinding && IsManagementRequestAllowed(InspectCall(clientBinding), operation);
    // The status is written only when the runtime passes a place for it; the return value carries
    // the same decision.
    if (status) *status = allowed ? RPC_S_OK : RPC_S_ACCESS_DENIED;
    return allowed ? TRUE : FALSE;
}

}  // namespace qvrpc
