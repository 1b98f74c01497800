// QorvelRPC32 as the suite's programs use it: loaded from the program's folder, functions by ordinal.
#pragma once

#include <windows.h>

#include <string>

#include "QorvelRPC32.h"
#include "winsupport/UniqueHandle.h"

namespace qvbridge {

struct BridgeLibrary {
    qv::UniqueModule module;
    BridgeReservedFn Reserved = nullptr;
    BridgeConnectFn Connect = nullptr;
    BridgeDisconnectFn Disconnect = nullptr;
    BridgeRequestShutdownFn RequestShutdown = nullptr;
    BridgeRunServerFn RunServer = nullptr;
    BridgeStopServerFn StopServer = nullptr;
    BridgeAllocFn Alloc = nullptr;
    BridgeFreeFn Free = nullptr;
    BridgeGetBindingFn GetBinding = nullptr;
    BridgeIsServerListeningFn IsServerListening = nullptr;

    // Loads the library beside the running program; false when it or any ordinal is missing.
    bool Load();
};

// The one loaded instance of this process (loaded on first use; functions null when it failed).
BridgeLibrary& Bridge();

// Folder of the running program with a trailing backslash.
std::wstring OwnFolder();

}  // namespace qvbridge
