#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <rpc.h>
#include <rpcdcep.h>

#include <string>

#include "CallOrigin.h"
#include "OriginProbe.h"
#include "RpcTestHelpers.h"
#include "SehGuard.h"

namespace {

using qvrpc::CallOrigin;

struct OriginCase {
    const wchar_t* protocolSequence;
    const wchar_t* address;
    int clientLocal;
    bool admitted;
};

// Binding forms as the runtime reports them, and whether the caller is on this machine.
const OriginCase kOrigins[] = {
    {L"ncalrpc", L"", -1, true},
    {L"NCALRPC", L"", -1, true},
    {L"ncacn_ip_tcp", L"127.0.0.1", -1, true},
    {L"ncacn_ip_tcp", L"127.20.30.40", -1, true},
    {L"ncacn_ip_tcp", L"::1", -1, true},
    {L"ncacn_ip_tcp", L"[::1]", -1, true},
    {L"ncacn_ip_tcp", L"::ffff:127.0.0.1", -1, true},
    {L"ncacn_ip_tcp", L"192.168.1.20", 1, false},  // a local flag does not count for TCP
    {L"ncacn_ip_tcp", L"10.0.0.1", -1, false},
    {L"ncacn_ip_tcp", L"128.0.0.1", -1, false},
    {L"ncacn_ip_tcp", L"::ffff:10.0.0.1", -1, false},
    {L"ncacn_ip_tcp", L"fe80::1", -1, false},
    {L"ncacn_ip_tcp", L"::", -1, false},
    {L"ncacn_ip_tcp", L"localhost", -1, false},  // the runtime reports numbers; a name proves nothing
    {L"ncacn_ip_tcp", L"", -1, false},
    {L"ncacn_np", L"", 1, true},
    {L"ncacn_np", L"OTHERHOST", 0, false},
    {L"ncacn_np", L"", -1, false},
    {L"ncadg_ip_udp", L"127.0.0.1", 1, false},
    {L"", L"", -1, false},
};

CallOrigin OriginOf(const OriginCase& c) {
    CallOrigin origin;
    origin.protocolSequence = c.protocolSequence;
    origin.clientAddress = c.address;
    origin.clientLocal = c.clientLocal;
    return origin;
}

std::string Describe(const OriginCase& c) {
    return testing::PrintToString(std::wstring(c.protocolSequence)) + " " +
           testing::PrintToString(std::wstring(c.address)) + " " + std::to_string(c.clientLocal);
}

TEST(CallOrigin, AdmitsOnlyCallersOnThisMachine) {
    for (const OriginCase& c : kOrigins) EXPECT_EQ(c.admitted, qvrpc::IsLocalCaller(OriginOf(c))) << Describe(c);
}

// Callers on this machine may make every management request but stopping the listening (clients poll
// the listening query); callers elsewhere may not list the interfaces or read the statistics either.
TEST(CallOrigin, ManagementAnswersOnlyLocalCallersAndNeverStopsTheListening) {
    const unsigned long operations[] = {RPC_C_MGMT_INQ_IF_IDS, RPC_C_MGMT_INQ_PRINC_NAME, RPC_C_MGMT_INQ_STATS,
                                        RPC_C_MGMT_IS_SERVER_LISTEN, RPC_C_MGMT_STOP_SERVER_LISTEN};
    for (const OriginCase& c : kOrigins) {
        for (unsigned long operation : operations) {
            const bool expected = c.admitted && operation != RPC_C_MGMT_STOP_SERVER_LISTEN;
            EXPECT_EQ(expected, qvrpc::IsManagementRequestAllowed(OriginOf(c), operation))
                << Describe(c) << " operation " << operation;
        }
    }
}

TEST(CallOrigin, ManagementWithoutACallBindingIsRefused) {
    RPC_STATUS status = 12345;
    EXPECT_EQ(FALSE, qvrpc::AuthorizeManagementRequest(nullptr, RPC_C_MGMT_IS_SERVER_LISTEN, &status));
    EXPECT_EQ(RPC_S_ACCESS_DENIED, status);
}

// What the probe routine saw in its last call.
CallOrigin g_seen;
RPC_STATUS g_callbackAnswer = 0;
int g_managementAllowed = -1;  // the management decision for a statistics request on the same call
RPC_STATUS g_managementStatus = 0;

}  // namespace

extern "C" LONG __cdecl Probe(handle_t) {
    RPC_BINDING_HANDLE call = ::I_RpcGetCurrentCallHandle();
    g_seen = qvrpc::InspectCall(call);
    g_callbackAnswer = qvrpc::AdmitLocalCallersOnly(OriginProbe_v1_0_s_ifspec, call);
    g_managementAllowed = qvrpc::AuthorizeManagementRequest(call, RPC_C_MGMT_INQ_STATS, &g_managementStatus);
    return qvrpc::IsLocalCaller(g_seen) ? 1 : 0;
}

namespace {

struct ProbeCall {
    RPC_BINDING_HANDLE binding;
    LONG result;
};

// The runtime never runs security callbacks under Wine, so the routine runs the same decision on the
// live call: this shows what the decision is given for each protocol.
class LiveOrigin : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ::RpcServerRegisterIfEx(OriginProbe_v1_0_s_ifspec, nullptr, nullptr, RPC_IF_ALLOW_CALLBACKS_WITH_NO_AUTH,
                                RPC_C_LISTEN_MAX_CALLS_DEFAULT, nullptr);
    }

    LONG CallOver(const std::wstring& protocolSequence, const std::wstring& address, const std::wstring& endpoint) {
        ::RpcServerUseProtseqEpW(reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(protocolSequence.c_str())), 10,
                                 reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(endpoint.c_str())), nullptr);
        RPC_STATUS listen = ::RpcServerListen(1, RPC_C_LISTEN_MAX_CALLS_DEFAULT, TRUE);
        EXPECT_TRUE(listen == RPC_S_OK || listen == RPC_S_ALREADY_LISTENING) << listen;
        RPC_WSTR text = nullptr;  // composed, so that the runtime escapes the pipe name's backslashes
        EXPECT_EQ(RPC_S_OK,
                  ::RpcStringBindingComposeW(nullptr, reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(protocolSequence.c_str())),
                                             reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(address.c_str())),
                                             reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(endpoint.c_str())), nullptr,
                                             &text));
        ProbeCall call{nullptr, -1};
        EXPECT_EQ(RPC_S_OK, ::RpcBindingFromStringBindingW(text, &call.binding));
        ::RpcStringFreeW(&text);
        // A named pipe's first instance appears a moment after listening starts: retry briefly.
        unsigned long code = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            code = 0;
            if (QvSehGuardedCall(
                    [](void* c) {
                        auto* p = static_cast<ProbeCall*>(c);
                        p->result = CallProbe(p->binding);
                    },
                    &call, nullptr, &code) == 0)
                break;
            ::Sleep(20);
        }
        EXPECT_EQ(0u, code);
        ::RpcBindingFree(&call.binding);
        return call.result;
    }
};

TEST_F(LiveOrigin, LocalRpcIsAdmitted) {
    EXPECT_EQ(1, CallOver(L"ncalrpc", L"", qvtest::UniqueName(L"qv_origin")));
    EXPECT_EQ(L"ncalrpc", g_seen.protocolSequence);
    EXPECT_EQ(RPC_S_OK, g_callbackAnswer);
    EXPECT_EQ(TRUE, g_managementAllowed);
    EXPECT_EQ(RPC_S_OK, g_managementStatus);
}

TEST_F(LiveOrigin, TcpFromLoopbackIsAdmittedWithTheClientAddress) {
    EXPECT_EQ(1, CallOver(L"ncacn_ip_tcp", L"127.0.0.1", qvtest::FreeTcpPort()));
    EXPECT_EQ(L"ncacn_ip_tcp", g_seen.protocolSequence);
    EXPECT_EQ(L"127.0.0.1", g_seen.clientAddress);
    EXPECT_EQ(RPC_S_OK, g_callbackAnswer);
    EXPECT_EQ(TRUE, g_managementAllowed);
}

// Wine 8 has no local-client query (its stub raises), so the runtime's answer is stood in for: the
// call must be recognised as a named-pipe call, asked about with its own binding, and decided on that answer.
RPC_BINDING_HANDLE g_askedAbout = nullptr;
unsigned int g_localAnswer = 0;
RPC_STATUS RPC_ENTRY StandInLocalQuery(RPC_BINDING_HANDLE binding, unsigned int* local) {
    g_askedAbout = binding;
    *local = g_localAnswer;
    return RPC_S_OK;
}

TEST_F(LiveOrigin, NamedPipeCallIsDecidedOnTheLocalClientAnswer) {
    qvrpc::ClientLocalQuery previous = qvrpc::SetClientLocalQuery(StandInLocalQuery);
    std::wstring endpoint = L"\\pipe\\" + qvtest::UniqueName(L"qv_origin");
    for (unsigned int answer : {1u, 0u}) {
        g_localAnswer = answer;
        g_askedAbout = nullptr;
        LONG admitted = CallOver(L"ncacn_np", L"", endpoint);
        EXPECT_EQ(L"ncacn_np", g_seen.protocolSequence);
        EXPECT_NE(nullptr, g_askedAbout);
        EXPECT_EQ(static_cast<int>(answer), g_seen.clientLocal);
        EXPECT_EQ(static_cast<LONG>(answer), admitted);
        EXPECT_EQ(answer ? RPC_S_OK : RPC_S_ACCESS_DENIED, g_callbackAnswer);
        EXPECT_EQ(answer ? TRUE : FALSE, g_managementAllowed);
        EXPECT_EQ(answer ? RPC_S_OK : RPC_S_ACCESS_DENIED, g_managementStatus);
    }
    qvrpc::SetClientLocalQuery(previous);
}

}  // namespace
