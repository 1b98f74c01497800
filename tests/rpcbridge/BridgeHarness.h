// The bridge as the suite's programs use it: the DLL by ordinal, the echo server program in child
// processes, and the echo interface through the bridge's binding.
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "BridgeEcho.h"
#include "BridgeLibrary.h"
#include "winsupport/UniqueHandle.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

namespace qvtest {

using qvbridge::Bridge;

// QvBridgeEchoServer.exe in a child process, its standard output and error captured; a failure says why.
testing::AssertionResult StartEchoServer(ChildProcess& server, const std::wstring& arguments);

// Takes over the echo server process of that id, so that it ends with `server`; an id that no longer
// names an echo server (ids are reused at once) leaves `server` empty.
void WatchEchoServer(ChildProcess& server, DWORD processId);

// QvBridgeEchoClient.exe in a child process, holding a link until it is ended (with exit code 9).
bool StartEchoClient(ChildProcess& client, const std::wstring& arguments);

// An endpoint of its own for the protocol: a local RPC name, a pipe name, or a free TCP port.
std::wstring NewEndpoint(BridgeProtocol protocol);

// Connects without naming a program, retrying until the server listens (null after the time-out).
BridgeConnection* ConnectWhenListening(BridgeProtocol protocol, const std::wstring& endpoint, DWORD timeoutMs = 15000);

// Runs the function; true when it was left by a structured exception, whose code goes to *code.
bool RaisesSeh(const std::function<void()>& body, unsigned long* code);

// The echo call through a binding, guarded: -1 when it raised.
long EchoAddGuarded(RPC_BINDING_HANDLE binding, long value);

// Waits until the file holds a line starting with the prefix; returns the rest of that line.
bool WaitForLogLine(const std::wstring& path, const std::string& prefix, std::string& rest, DWORD timeoutMs = 15000);

size_t CountOf(const std::string& text, const std::string& part);

std::string Narrow(const std::wstring& text);

}  // namespace qvtest
