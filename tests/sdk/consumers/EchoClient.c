/* A client of our own interface through the bridge, linked by ordinal: the bridge starts the server
 * program beside this one, the link carries the calls, and the server ends once the link is closed. */
#include <windows.h>

#include <QorvelRPC32.h>

#include "ConsumerEcho.h"

#include <stdio.h>

void* __RPC_USER MIDL_user_allocate(size_t size) { return BridgeAlloc(size); }
void __RPC_USER MIDL_user_free(void* memory) { BridgeFree(memory); }

static int failures = 0;

static void check(int condition, const char* what, long got) {
    printf("%s %s (got %ld)\n", condition ? "ok  " : "FAIL", what, got);
    if (!condition) ++failures;
}

int main(void) {
    const wchar_t* endpoint = L"QvSdkConsumerEcho";
    BridgeConnection* connection = BridgeConnect(BRIDGE_PROTOCOL_LOCAL, endpoint, L"sdk_echo_server.exe", endpoint, 0);
    HANDLE server = NULL;
    long pid = 0;
    DWORD waited, start = GetTickCount();

    /* The bridge waits only briefly for a program it started: while that one is still starting, ask
     * again without starting another. */
    while (!connection && GetTickCount() - start < 20000) {
        Sleep(100);
        connection = BridgeConnect(BRIDGE_PROTOCOL_LOCAL, endpoint, NULL, NULL, 0);
    }

    check(connection != NULL, "connected, the server started on demand", (long)GetLastError());
    if (!connection) return 1;
    check(BridgeIsServerListening(connection) == TRUE, "the server listens", 0);
    check(EchoAdd(BridgeGetBinding(connection), 41) == 42, "echo call", 0);
    pid = EchoServerProcessId(BridgeGetBinding(connection));
    check(pid != 0 && pid != (long)GetCurrentProcessId(), "the server is another process", pid);
    server = OpenProcess(SYNCHRONIZE, FALSE, (DWORD)pid);

    check(BridgeDisconnect(&connection) == TRUE && connection == NULL, "disconnected", 0);
    /* The link was the server's last: it stops after its idle time. */
    waited = server ? WaitForSingleObject(server, 30000) : WAIT_FAILED;
    check(waited == WAIT_OBJECT_0, "the idle server ended", (long)waited);
    if (server) CloseHandle(server);

    printf("echo client: %s\n", failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}
