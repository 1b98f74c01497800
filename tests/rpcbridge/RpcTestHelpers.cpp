/*
 * Provides a free loopback TCP port as text, and an event-creation replacement that always fails.
 */
#include "RpcTestHelpers.h"

#include <winsock2.h>
#include <windows.h>

namespace qvtest {

std::wstring FreeTcpPort() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    // Stays 0 if the socket, bind or getsockname fails, so callers then get "0".
    unsigned short port = 0;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != INVALID_SOCKET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system choose a free port; getsockname then reads the chosen port back.
        // The port is free only until something else binds it.
        address.sin_port = 0;
        int length = sizeof(address);
        if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::closesocket(s);
    }
    ::WSACleanup();
    return std::to_wstring(port);
}

// Has the signature of CreateEventW, so it can replace that call, and sets a last error for the
// caller to report.
HANDLE WINAPI RefuseEvent(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) {
    ::SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return nullptr;
}

}  // namespace qvtest
