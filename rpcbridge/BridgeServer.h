// Server half of the bridge: hosts a program's RPC interface beside the control interface.
#pragma once

#include <windows.h>
#include <rpc.h>

#include "LinkState.h"
#include "QorvelRPC32.h"

namespace qvrpc {

// "ncalrpc", "ncacn_ip_tcp" or "ncacn_np" for 0, 1, 2; null for anything else.
const wchar_t* ProtocolSequence(BridgeProtocol protocol);

// The two lines the server writes to standard output.
extern const wchar_t* const kIdleMessage;
extern const wchar_t* const kBusyAgainMessage;

BOOL RunServer(RPC_IF_HANDLE serverInterface, BridgeProtocol protocol, const wchar_t* endpoint, DWORD firstWaitMs,
               DWORD idleWaitMs);

// Stops a run in progress and returns once its monitor has ended; does nothing without a run. A run still
// starting keeps the request and ends as soon as its monitor runs.
void StopServer();

// The event creation of a new server state (the system's CreateEventW unless replaced). Returns the
// previous one; null restores the system's.
EventFactory SetServerEventFactoryForTesting(EventFactory factory);

// Called by every run on its own thread once it is in progress (a stop request finds it) and before it
// registers anything or listens: tests place requests in that stretch. Returns the previous hook.
using RunStartHook = void (*)();
RunStartHook SetRunStartHookForTesting(RunStartHook hook);

// Called by every run's monitor on its own thread each time it has looked at the links, before it acts
// on what it saw: tests open and close links in that stretch. Returns the previous hook.
using MonitorLookHook = void (*)();
MonitorLookHook SetMonitorLookHookForTesting(MonitorLookHook hook);

}  // namespace qvrpc
