// Client half of the bridge: connections that hold a link to a server's control interface.
#pragma once

#include <windows.h>
#include <rpc.h>

#include "BridgeControl.h"
#include "Launcher.h"
#include "QorvelRPC32.h"

constexpr DWORD kBridgeConnectionTag = 12;

struct BridgeConnection {
    DWORD tag;                // always kBridgeConnectionTag while the object lives
    BRIDGE_LINK* linkHolder;  // owned cell; holds null when no link is open
    RPC_BINDING_HANDLE binding;
};

namespace qvrpc {

// The four failures of opening a link that make BridgeConnect give null instead of passing them on.
bool IsHandledOpenFailure(unsigned long code);

// BridgeConnect and BridgeDisconnect through the given platform (its binding calls included). A failure that must reach the caller as a
// structured exception is returned in *raise (nonzero) after everything has been released.
BridgeConnection* Connect(CLaunchPlatform& platform, BridgeProtocol protocol, const wchar_t* endpoint,
                          const wchar_t* program, const wchar_t* arguments, DWORD flags, unsigned long* raise);

BOOL Disconnect(CLaunchPlatform& platform, BridgeConnection** connection);

}  // namespace qvrpc
