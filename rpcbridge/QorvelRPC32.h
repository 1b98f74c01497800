/* The exports of QorvelRPC32, reached by ordinal only (the library exports no names).
 * A caller either links the ordinal import library and calls the functions declared below, or loads the
 * library and resolves each function with GetProcAddress(module, MAKEINTRESOURCEA(n)).
 * Self-contained: C or C++, 32-bit or 64-bit. */
#ifndef QORVELRPC32_H_INCLUDED
#define QORVELRPC32_H_INCLUDED
#pragma once

#include <windows.h>
#include <rpc.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Protocol selector of BridgeConnect and BridgeRunServer. */
typedef LONG BridgeProtocol;
#define BRIDGE_PROTOCOL_LOCAL 0       /* "ncalrpc" */
#define BRIDGE_PROTOCOL_TCP 1         /* "ncacn_ip_tcp" */
#define BRIDGE_PROTOCOL_NAMED_PIPE 2  /* "ncacn_np" */

/* Bit 0 of BridgeConnect's flags: start the server program at low integrity. */
#define BRIDGE_CONNECT_LOW_INTEGRITY 0x1

typedef struct BridgeConnection BridgeConnection;

#define BRIDGE_ORDINAL_RESERVED 1
#define BRIDGE_ORDINAL_CONNECT 101
#define BRIDGE_ORDINAL_DISCONNECT 102
#define BRIDGE_ORDINAL_REQUEST_SHUTDOWN 151
#define BRIDGE_ORDINAL_RUN_SERVER 201
#define BRIDGE_ORDINAL_STOP_SERVER 202
#define BRIDGE_ORDINAL_ALLOC 301
#define BRIDGE_ORDINAL_FREE 302
#define BRIDGE_ORDINAL_GET_BINDING 401
#define BRIDGE_ORDINAL_IS_SERVER_LISTENING 402

typedef void(WINAPI* BridgeReservedFn)(DWORD);
typedef BridgeConnection*(WINAPI* BridgeConnectFn)(BridgeProtocol protocol, const wchar_t* endpoint,
                                                    const wchar_t* serverProgram, const wchar_t* serverArguments,
                                                    DWORD flags);
typedef BOOL(WINAPI* BridgeDisconnectFn)(BridgeConnection** connection);
typedef LONG(WINAPI* BridgeRequestShutdownFn)(RPC_BINDING_HANDLE binding);
typedef BOOL(WINAPI* BridgeRunServerFn)(RPC_IF_HANDLE serverInterface, BridgeProtocol protocol,
                                        const wchar_t* endpoint, DWORD firstWaitMs, DWORD idleWaitMs);
typedef BOOL(WINAPI* BridgeStopServerFn)(void);
typedef void*(WINAPI* BridgeAllocFn)(SIZE_T size);
typedef void(WINAPI* BridgeFreeFn)(void* memory);
typedef RPC_BINDING_HANDLE(WINAPI* BridgeGetBindingFn)(BridgeConnection* connection);
typedef BOOL(WINAPI* BridgeIsServerListeningFn)(BridgeConnection* connection);

/* The same functions for callers of the ordinal import library (the library itself builds against these). */
void WINAPI BridgeReserved(DWORD reserved);
BridgeConnection* WINAPI BridgeConnect(BridgeProtocol protocol, const wchar_t* endpoint, const wchar_t* serverProgram,
                                       const wchar_t* serverArguments, DWORD flags);
BOOL WINAPI BridgeDisconnect(BridgeConnection** connection);
LONG WINAPI BridgeRequestShutdown(RPC_BINDING_HANDLE binding);
BOOL WINAPI BridgeRunServer(RPC_IF_HANDLE serverInterface, BridgeProtocol protocol, const wchar_t* endpoint,
                            DWORD firstWaitMs, DWORD idleWaitMs);
BOOL WINAPI BridgeStopServer(void);
void* WINAPI BridgeAlloc(SIZE_T size);
void WINAPI BridgeFree(void* memory);
RPC_BINDING_HANDLE WINAPI BridgeGetBinding(BridgeConnection* connection);
BOOL WINAPI BridgeIsServerListening(BridgeConnection* connection);

#ifdef __cplusplus
}
#endif

#endif /* QORVELRPC32_H_INCLUDED */
