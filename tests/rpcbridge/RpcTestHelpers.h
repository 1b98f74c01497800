// Small helpers shared by the bridge's tests.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <string>

#include "support/UniqueName.h"

namespace qvtest {

// A TCP port on 127.0.0.1 that was free a moment ago, as text.
std::wstring FreeTcpPort();

// An event creation that always fails with ERROR_NO_SYSTEM_RESOURCES.
HANDLE WINAPI RefuseEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR);

}  // namespace qvtest
