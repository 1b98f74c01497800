#include "BridgeServer.h"

#include <process.h>

#include <cstdio>
#include <memory>
#include <new>

#include "BridgeControl.h"
#include "CallOrigin.h"
#include "LinkState.h"
#include "winsupport/LockHold.h"
#include "winsupport/ScopeExit.h"
#include "winsupport/UniqueHandle.h"

namespace qvrpc {

const wchar_t* const kIdleMessage = L"RPC Server Module : No more connection, let's wait a bit ...";
const wchar_t* const kBusyAgainMessage = L"RPC Server Module : Someone wants to use Server, we are not going to close.";

namespace {

constexpr unsigned int kRegisterFlags = RPC_IF_ALLOW_CALLBACKS_WITH_NO_AUTH;
constexpr unsigned int kMaxCalls = RPC_C_LISTEN_MAX_CALLS_DEFAULT;  // 1234
constexpr unsigned int kEndpointMaxCalls = 10;
constexpr unsigned int kMinCallThreads = 10;
constexpr DWORD kStopPollMs = 1000;

// A link's context value is the number of the run that opened it. The runtime keeps context handles
// across runs that share its listening, so a link of an earlier run can close or run down during a
// later one; its number tells it apart, and it leaves the later run's count alone.
constexpr ULONG_PTR kNoRun = ~ULONG_PTR{0};  // a link opened while no run existed
volatile LONG g_lastRunNumber = 0;

ULONG_PTR NextRunNumber() {
    for (;;) {
        const auto number = static_cast<ULONG_PTR>(static_cast<ULONG>(::InterlockedIncrement(&g_lastRunNumber)));
        if (number != 0 && number != kNoRun) return number;  // a context value is never null
    }
}

struct BridgeServerState {
    ULONG_PTR runNumber = NextRunNumber();
    DWORD runThread = ::GetCurrentThreadId();  // the thread inside BridgeRunServer
    qv::UniqueHandle stopEvent;
    qv::UniqueHandle servedEvent;  // set once the run's monitor has ended or its start has failed
    CLinkState links;  // the in-use event and the link count
    volatile LONG idleWait = 0;
    volatile LONG firstWait = 0;
    volatile LONG listeningStopped = 0;  // set when the idle path stopped the runtime's listening

    // The monitor thread's handle is replaced only under this lock; stoppers wait on a duplicate,
    // so the running thread may close its own handle at any time.
    SRWLOCK monitorLock = SRWLOCK_INIT;
    qv::UniqueHandle monitorThread;

    qv::UniqueHandle DuplicateMonitor() {
        auto hold = qv::LockShared(monitorLock);
        HANDLE copy = nullptr;
        if (monitorThread &&
            !::DuplicateHandle(::GetCurrentProcess(), monitorThread.Get(), ::GetCurrentProcess(), &copy, SYNCHRONIZE,
                               FALSE, 0))
            copy = nullptr;
        return qv::UniqueHandle(copy);
    }
    void SetMonitor(HANDLE thread) {
        auto hold = qv::LockExclusive(monitorLock);
        monitorThread.Reset(thread);
    }
};

// Creates the events of a new state; replaceable so that a state that cannot be created can be shown.
EventFactory g_createEvent = &::CreateEventW;
RunStartHook g_runStartHook = nullptr;
MonitorLookHook g_monitorLookHook = nullptr;

// One state per process, present exactly while a run is in progress and replaced only under the lock;
// control routines and stoppers hold their own reference, so the end of a run never frees a state that
// another thread still uses.
SRWLOCK g_stateLock = SRWLOCK_INIT;
std::shared_ptr<BridgeServerState> g_state;
// A run ended by a stop request leaves the runtime listening (only the idle path stops it); the next
// run then finds the process listening already, and that listening is its own.
volatile LONG g_leftListening = 0;
// Shutdown requests whose routine has not returned yet, and whether one came during the current run.
volatile LONG g_shutdownCallsRunning = 0;
volatile LONG g_shutdownRequested = 0;

std::shared_ptr<BridgeServerState> ExistingState() {
    auto hold = qv::LockShared(g_stateLock);
    return g_state;
}

// Begins the process's one run: its state with both waits, published at once, so that a stop request from
// now on finds the run. Null, with the last error, when a run is in progress already or the state cannot
// be made; nothing is registered then.
std::shared_ptr<BridgeServerState> BeginRun(DWORD firstWaitMs, DWORD idleWaitMs) {
    auto hold = qv::LockExclusive(g_stateLock);
    // A second run would tear down the state of the first.
    if (g_state) {
        ::SetLastError(RPC_S_ALREADY_LISTENING);
        return nullptr;
    }
    std::shared_ptr<BridgeServerState> state;
    try {
        state = std::make_shared<BridgeServerState>();
    } catch (...) {
        ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    state->firstWait = static_cast<LONG>(firstWaitMs);
    state->idleWait = static_cast<LONG>(idleWaitMs);
    // The events exist before listening starts, so a link opened at once is already counted.
    state->stopEvent.Reset(g_createEvent(nullptr, TRUE, FALSE, nullptr));
    if (!state->stopEvent) return nullptr;
    state->servedEvent.Reset(g_createEvent(nullptr, TRUE, FALSE, nullptr));
    if (!state->servedEvent || !state->links.Create(g_createEvent)) return nullptr;
    ::RpcServerRegisterIfEx(BridgeControl_v1_0_s_ifspec, nullptr, nullptr, kRegisterFlags, kMaxCalls,
                            AdmitLocalCallersOnly);
    ::InterlockedExchange(&g_shutdownRequested, 0);
    g_state = state;
    return state;
}

void DestroyState() {
    std::shared_ptr<BridgeServerState> old;
    {
        auto hold = qv::LockExclusive(g_stateLock);
        old.swap(g_state);
    }
}

// Counts the closing of a link in the run that opened it; a link of an earlier run changes nothing.
void CloseLink(BRIDGE_LINK link) {
    std::shared_ptr<BridgeServerState> state = ExistingState();
    if (state && reinterpret_cast<ULONG_PTR>(link) == state->runNumber) state->links.Close();
}

void WriteLine(const wchar_t* text) {
    std::wprintf(L"%ls\n", text);
    std::fflush(stdout);
}

unsigned __stdcall MonitorThread(void* parameter) {
    auto* state = static_cast<BridgeServerState*>(parameter);
    HANDLE inUse = state->links.InUseEvent();
    // A stop request ends a wait for a link at once, whenever it was made: also one made before this
    // thread started, or one whose setting of the in-use event a late close has undone.
    const HANDLE stopOrLink[] = {state->stopEvent.Get(), inUse};
    bool first = true;
    for (;;) {
        bool clearFirst = true;
        // One look at both facts: the first link opening between two separate reads would be taken
        // for a link that had opened and closed, and the run would say it was idle.
        const LinkSnapshot look = state->links.Snapshot();
        if (g_monitorLookHook) g_monitorLookHook();
        if (!look.inUse) {
            DWORD wait;
            // A link that opened and closed before this thread first looked leaves the server idle.
            const bool waitingForFirstLink = first && !look.everOpened;
            if (waitingForFirstLink) {
                wait = static_cast<DWORD>(state->firstWait);
            } else {
                WriteLine(kIdleMessage);
                wait = static_cast<DWORD>(state->idleWait);
            }
            const DWORD woke = ::WaitForMultipleObjects(2, stopOrLink, FALSE, wait);
            if (woke == WAIT_OBJECT_0) return 0;
            if (woke != WAIT_OBJECT_0 + 1) {
                if (::RpcMgmtStopServerListening(nullptr) == RPC_S_OK) {
                    ::InterlockedExchange(&state->listeningStopped, 1);
                    return 0;
                }
                clearFirst = false;  // try again at the next time-out
            } else if (!waitingForFirstLink) {
                WriteLine(kBusyAgainMessage);
            }
        }
        if (clearFirst) first = false;
        if (::WaitForSingleObject(state->stopEvent.Get(), kStopPollMs) == WAIT_OBJECT_0) return 0;
    }
}

// Records the stop in the run's state, where its monitor finds it whenever it starts, and waits until the
// monitor has ended. A run still starting has no monitor yet: the stop waits until the run has served
// (its monitor has ended, or its start has failed), except on the run's own thread, which cannot serve
// while it waits.
void StopState(BridgeServerState& state) {
    state.links.WakeForStop();
    ::InterlockedExchange(&state.idleWait, 0);
    ::InterlockedExchange(&state.firstWait, 0);
    ::SetEvent(state.stopEvent.Get());
    if (qv::UniqueHandle monitor = state.DuplicateMonitor()) {
        ::WaitForSingleObject(monitor.Get(), INFINITE);
        return;
    }
    if (::GetCurrentThreadId() == state.runThread) return;
    ::WaitForSingleObject(state.servedEvent.Get(), INFINITE);
}

// Waits for the monitor to end while handling the thread's messages as they arrive, so that a
// WM_QUIT posted during the run stops the server at once.
void PumpUntilMonitorEnds(BridgeServerState& state, HANDLE monitor) {
    for (;;) {
        MSG message;
        bool quit = false;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                quit = true;
                break;
            }
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        if (quit) {
            StopState(state);
            return;
        }
        DWORD result =
            ::MsgWaitForMultipleObjectsEx(1, &monitor, INFINITE, QS_ALLINPUT, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
        if (result == WAIT_OBJECT_0 + 1 || result == WAIT_IO_COMPLETION) continue;
        return;  // the monitor ended, or the wait was abandoned or failed
    }
}

// Listens, runs the monitor and returns when it has ended: RPC_S_OK, or the status of a failed start.
RPC_STATUS Serve(BridgeServerState& state) {
    auto served = qv::scope_exit([&state] { ::SetEvent(state.servedEvent.Get()); });
    ::RpcMgmtSetAuthorizationFn(AuthorizeManagementRequest);
    RPC_STATUS status = ::RpcServerListen(kMinCallThreads, kMaxCalls, TRUE);
    if (status == RPC_S_ALREADY_LISTENING && ::InterlockedCompareExchange(&g_leftListening, 0, 0)) status = RPC_S_OK;
    if (status != RPC_S_OK) return status;
    ::InterlockedExchange(&g_leftListening, 0);

    HANDLE thread =
        reinterpret_cast<HANDLE>(::_beginthreadex(nullptr, 0, MonitorThread, &state, CREATE_SUSPENDED, nullptr));
    if (!thread) {
        if (::RpcMgmtStopServerListening(nullptr) == RPC_S_OK) ::RpcMgmtWaitServerListen();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    state.SetMonitor(thread);
    ::ResumeThread(thread);
    PumpUntilMonitorEnds(state, thread);
    ::WaitForSingleObject(thread, INFINITE);  // also after a failed wait: the state must outlive the monitor
    state.SetMonitor(nullptr);
    return RPC_S_OK;
}

}  // namespace

const wchar_t* ProtocolSequence(BridgeProtocol protocol) {
    switch (protocol) {
        case BRIDGE_PROTOCOL_LOCAL: return L"ncalrpc";
        case BRIDGE_PROTOCOL_TCP: return L"ncacn_ip_tcp";
        case BRIDGE_PROTOCOL_NAMED_PIPE: return L"ncacn_np";
        default: return nullptr;
    }
}

BOOL RunServer(RPC_IF_HANDLE serverInterface, BridgeProtocol protocol, const wchar_t* endpoint, DWORD firstWaitMs,
               DWORD idleWaitMs) {
    const wchar_t* protocolSequence = ProtocolSequence(protocol);
    if (!protocolSequence) {
        ::SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    if (!serverInterface || !endpoint || !*endpoint) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // One run per process. Without a state nothing was registered: the interfaces that the host registered
    // on its own stay. The last error is the one of the step that failed.
    std::shared_ptr<BridgeServerState> state = BeginRun(firstWaitMs, idleWaitMs);
    if (!state) return FALSE;
    if (g_runStartHook) g_runStartHook();
    ::RpcServerRegisterIfEx(serverInterface, nullptr, nullptr, kRegisterFlags, kMaxCalls, AdmitLocalCallersOnly);
    ::RpcServerUseProtseqEpW(reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(protocolSequence)), kEndpointMaxCalls,
                             reinterpret_cast<RPC_WSTR>(const_cast<wchar_t*>(endpoint)), nullptr);
    const RPC_STATUS status = Serve(*state);
    ::RpcServerUnregisterIf(serverInterface, nullptr, TRUE);
    if (::InterlockedCompareExchange(&g_shutdownRequested, 0, 0)) {
        // A client's shutdown call is still returning: the runtime sends its reply after the routine is
        // done. Let it finish before the interfaces go, so the unregistering below has no call to wait
        // for at the very moment that call completes (a window some runtimes do not close).
        while (::InterlockedCompareExchange(&g_shutdownCallsRunning, 0, 0) > 0) ::Sleep(1);
        ::Sleep(50);
    }
    ::RpcServerUnregisterIf(nullptr, nullptr, TRUE);
    if (status == RPC_S_OK) {
        if (state->listeningStopped) ::RpcMgmtWaitServerListen();  // the idle path stopped it: settle the runtime
        else ::InterlockedExchange(&g_leftListening, 1);
    }
    state.reset();
    DestroyState();
    if (status != RPC_S_OK) {
        ::SetLastError(status);
        return FALSE;
    }
    return TRUE;
}

void StopServer() {
    std::shared_ptr<BridgeServerState> state = ExistingState();
    if (state) StopState(*state);
}

EventFactory SetServerEventFactoryForTesting(EventFactory factory) {
    EventFactory previous = g_createEvent;
    g_createEvent = factory ? factory : &::CreateEventW;
    return previous;
}

RunStartHook SetRunStartHookForTesting(RunStartHook hook) {
    RunStartHook previous = g_runStartHook;
    g_runStartHook = hook;
    return previous;
}

MonitorLookHook SetMonitorLookHookForTesting(MonitorLookHook hook) {
    MonitorLookHook previous = g_monitorLookHook;
    g_monitorLookHook = hook;
    return previous;
}

}  // namespace qvrpc

// Control interface routines, run by the RPC runtime's threads.
extern "C" {

BRIDGE_LINK __cdecl BridgeControlOpen(handle_t) {
    ULONG_PTR run = qvrpc::kNoRun;
    if (std::shared_ptr<qvrpc::BridgeServerState> state = qvrpc::ExistingState()) {
        state->links.Open();
        run = state->runNumber;
    }
    return reinterpret_cast<BRIDGE_LINK>(run);
}

void __cdecl BridgeControlClose(BRIDGE_LINK* link) {
    if (!link) return;
    const BRIDGE_LINK closing = *link;
    *link = nullptr;
    qvrpc::CloseLink(closing);
}

void __RPC_USER BRIDGE_LINK_rundown(BRIDGE_LINK link) { qvrpc::CloseLink(link); }

LONG __cdecl BridgeControlShutdown(handle_t) {
    ::InterlockedIncrement(&qvrpc::g_shutdownCallsRunning);
    ::InterlockedExchange(&qvrpc::g_shutdownRequested, 1);
    qvrpc::StopServer();
    ::InterlockedDecrement(&qvrpc::g_shutdownCallsRunning);
    return 1;
}

}  // extern "C"
