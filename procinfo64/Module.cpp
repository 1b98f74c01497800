/*
 * Implements the server module: registration switches, serving the class object, and ending the
 * process when the last server reference goes. WinMain opens the apartment, picks a switch with
 * FindServerSwitch and runs Register, Unregister or Serve. Serve registers the factory suspended,
 * starts a monitor thread that waits on shutdownEvent_, then resumes class objects and pumps
 * messages. Unlock sets the event once CoReleaseServerProcess reaches zero, and the monitor posts
 * WM_QUIT to the main thread to end the loop. A critical section guards the lazy creation of the
 * Global Interface Table.
 */
#include "Module.h"

#include <oleauto.h>

#include <string>

#include "ClassFactory.h"
#include "CommandLine.h"
#include "Ondrix64_h.h"
#include "Registrar.h"
#include "winsupport/ClassObjectRegistration.h"
#include "winsupport/ComApartment.h"
#include "winsupport/ErrorFlow.h"
#include "winsupport/LockHold.h"
#include "winsupport/UniqueResource.h"

namespace ondrix {

namespace {

const wchar_t kAppId[] = L"{DE9B28DF-8120-46B0-93FC-4F2EBCE7A29D}";

HRESULT ModulePath(std::wstring& path) {
    wchar_t buffer[MAX_PATH];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (length == 0) return HRESULT_FROM_WIN32(::GetLastError());
    // GetModuleFileNameW returns MAX_PATH when it truncates, so a path of that length is refused
    // rather than registered cut.
    if (length >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    path.assign(buffer, length);
    return S_OK;
}

using RegisterTypeLibFn = HRESULT(WINAPI*)(ITypeLib*, OLECHAR*, OLECHAR*);
using UnRegisterTypeLibFn = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);

// The per-user functions are looked up at run time; systems without them register machine-wide.
template <typename Fn>
Fn PerUserFunction(const char* name) {
    // Only an OLEAUT32 already loaded in the process is searched; when it is absent or lacks the
    // export, null comes back and the caller keeps the machine-wide function.
    HMODULE oleaut = ::GetModuleHandleW(L"OLEAUT32.DLL");
    return oleaut ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(oleaut, name))) : nullptr;
}

// The type library is the program's own "TYPELIB" resource.
HRESULT RegisterTypeLibrary(const std::wstring& path, bool perUser) {
    Microsoft::WRL::ComPtr<ITypeLib> library;
    // REGKIND_NONE loads the library without registering it, so registration happens only through
    // the function chosen below.
    HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.GetAddressOf());
    if (FAILED(hr)) return hr;
    RegisterTypeLibFn registerFn = ::RegisterTypeLib;
    if (perUser) {
        if (auto forUser = PerUserFunction<RegisterTypeLibFn>("RegisterTypeLibForUser")) registerFn = forUser;
    }
    // The registration function takes a non-const path, so it gets a private copy rather than the
    // caller's string.
    std::wstring pathCopy = path;
    return registerFn(library.Get(), pathCopy.data(), nullptr);
}

HRESULT UnregisterTypeLibrary(const std::wstring& path, bool perUser) {
    Microsoft::WRL::ComPtr<ITypeLib> library;
    HRESULT hr = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, library.GetAddressOf());
    if (FAILED(hr)) return hr;
    TLIBATTR* attributes = nullptr;
    hr = library->GetLibAttr(&attributes);
    if (FAILED(hr)) return hr;
    // The attributes are copied before ReleaseTLibAttr frees them; the copy supplies the GUID,
    // version, locale and system kind for unregistering.
    const TLIBATTR copy = *attributes;
    library->ReleaseTLibAttr(attributes);
    UnRegisterTypeLibFn unregisterFn = ::UnRegisterTypeLib;
    if (perUser) {
        if (auto forUser = PerUserFunction<UnRegisterTypeLibFn>("UnRegisterTypeLibForUser")) unregisterFn = forUser;
    }
    return unregisterFn(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
}

// Paths go into apostrophe-quoted script strings: apostrophes are doubled first.
HRESULT PrepareRegistrar(registrar::CRegistrar& scripts, bool perUser, std::wstring& path) {
    HRESULT hr = ModulePath(path);
    if (FAILED(hr)) return hr;
    const std::wstring escaped = registrar::EscapeForScript(path);
    scripts.AddReplacement(L"Module", L"\"" + escaped + L"\"");
    scripts.AddReplacement(L"Module_Raw", escaped);
    scripts.SetPerUser(perUser);
    return S_OK;
}

}  // namespace

COndrix64Module::COndrix64Module() noexcept : mainThreadId_(::GetCurrentThreadId()) {
    criticalSectionReady_ = ::InitializeCriticalSectionAndSpinCount(&criticalSection_, 0) != FALSE;
}

COndrix64Module::~COndrix64Module() {
    if (criticalSectionReady_) ::DeleteCriticalSection(&criticalSection_);
}

LONG COndrix64Module::Lock() {
    // lockCount_ only mirrors the calls for GetLockCount; the process's lifetime follows COM's
    // server-process count returned here.
    ++lockCount_;
    return static_cast<LONG>(::CoAddRefServerProcess());
}

LONG COndrix64Module::Unlock() {
    --lockCount_;
    const ULONG left = ::CoReleaseServerProcess();
    if (left == 0) {
        // The system has suspended the class object: no new client reaches this process any more.
        if (shutdownEvent_) ::SetEvent(shutdownEvent_.Get());
    }
    return static_cast<LONG>(left);
}

LONG COndrix64Module::GetLockCount() const noexcept { return lockCount_.load(); }

HRESULT COndrix64Module::GetGITPtr(IGlobalInterfaceTable** table) {
    if (!table) return E_POINTER;
    *table = nullptr;
    if (!criticalSectionReady_) return E_UNEXPECTED;
    // Held across the lazy creation so that two threads cannot both create the table; git_ keeps
    // one reference and the caller receives another.
    auto hold = qv::Enter(criticalSection_);
    if (!git_) {
        QV_RETURN_IF_FAILED(::CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IGlobalInterfaceTable, reinterpret_cast<void**>(git_.GetAddressOf())));
    }
    *table = git_.Get();
    (*table)->AddRef();
    return S_OK;
}

HRESULT COndrix64Module::AddCommonReplacements(registrar::CRegistrar& scripts) {
    scripts.AddReplacement(L"APPID", kAppId);
    return S_OK;
}

HRESULT COndrix64Module::Register(bool perUser) {
    registrar::CRegistrar scripts;
    std::wstring path;
    QV_RETURN_IF_FAILED(PrepareRegistrar(scripts, perUser, path));
    QV_RETURN_IF_FAILED(AddCommonReplacements(scripts));
    HMODULE self = ::GetModuleHandleW(nullptr);
    QV_RETURN_IF_FAILED(scripts.RunResource(self, kAppIdScript, true));
    QV_RETURN_IF_FAILED(scripts.RunResource(self, kClassScript, true));
    return RegisterTypeLibrary(path, perUser);
}

HRESULT COndrix64Module::Unregister(bool perUser) {
    registrar::CRegistrar scripts;
    std::wstring path;
    QV_RETURN_IF_FAILED(PrepareRegistrar(scripts, perUser, path));
    QV_RETURN_IF_FAILED(AddCommonReplacements(scripts));
    HMODULE self = ::GetModuleHandleW(nullptr);
    // Unregistering runs in the reverse order of Register: class script, then type library, and
    // the AppID script last.
    QV_RETURN_IF_FAILED(scripts.RunResource(self, kClassScript, false));
    QV_RETURN_IF_FAILED(UnregisterTypeLibrary(path, perUser));
    return scripts.RunResource(self, kAppIdScript, false);
}

DWORD WINAPI COndrix64Module::MonitorThread(void* parameter) {
    auto* module = static_cast<COndrix64Module*>(parameter);
    ::WaitForSingleObject(module->shutdownEvent_.Get(), INFINITE);
    ::PostThreadMessageW(module->mainThreadId_, WM_QUIT, 0, 0);
    return 0;
}

HRESULT COndrix64Module::StartMonitor() {
    // Auto-reset and unsignalled; it is created before the thread, so the thread always has a
    // valid handle to wait on.
    shutdownEvent_.Reset(::CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (!shutdownEvent_) return E_FAIL;
    monitorThread_.Reset(::CreateThread(nullptr, 0, &COndrix64Module::MonitorThread, this, 0, nullptr));
    if (!monitorThread_) {
        shutdownEvent_.Reset();
        return E_FAIL;
    }
    return S_OK;
}

HRESULT COndrix64Module::Serve() {
    // Publishes this module through SetServerLock before the factory exists, so GetServerLock
    // returns it once clients are let in.
    SetServerLock(this);
    Microsoft::WRL::ComPtr<IClassFactory> factory;
    QV_RETURN_IF_FAILED(qv::ComObject<CProcessInfo64Factory>::Create(IID_IClassFactory,
                                                                     reinterpret_cast<void**>(factory.GetAddressOf())));
    // Revoked on every way out, before the monitor is waited for or the pause begins.
    qv::ClassObjectRegistration registration;
    // REGCLS_SUSPENDED keeps clients out until CoResumeClassObjects, which runs only after the
    // monitor has started, so an Unlock that reaches zero always finds the event.
    QV_RETURN_IF_FAILED(::CoRegisterClassObject(CLSID_ProcessInfo64, factory.Get(), CLSCTX_LOCAL_SERVER,
                                                REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, registration.Receive()));
    if (FAILED(StartMonitor())) return E_FAIL;
    const HRESULT hr = ::CoResumeClassObjects();
    // On a failed resume the monitor is released by setting the event and is waited for up to
    // twice kShutdownTimeoutMs (10000 ms).
    if (FAILED(hr)) {
        ::SetEvent(shutdownEvent_.Get());
        ::WaitForSingleObject(monitorThread_.Get(), kShutdownTimeoutMs * 2);
        return hr;
    }
    MSG message;
    // GetMessageW returns 0 on WM_QUIT and -1 on error; either ends the loop.
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    // The class object is revoked before the kPauseAfterLoopMs (one second) pause.
    registration.Reset();
    ::Sleep(kPauseAfterLoopMs);
    return S_OK;
}

int COndrix64Module::WinMain() {
    const qv::ComApartment apartment;
    HRESULT hr = apartment.Result();
    // RPC_E_CHANGED_MODE is tolerated only while Mscoree.dll is loaded in the process; any other
    // failure becomes the exit code.
    if (FAILED(hr) && !(hr == RPC_E_CHANGED_MODE && ::GetModuleHandleW(L"Mscoree.dll"))) return static_cast<int>(hr);
    switch (FindServerSwitch(::GetCommandLineW())) {
    case ServerSwitch::RegServer: hr = Register(false); break;
    case ServerSwitch::UnregServer: hr = Unregister(false); break;
    case ServerSwitch::RegServerPerUser: hr = Register(true); break;
    case ServerSwitch::UnregServerPerUser: hr = Unregister(true); break;
    case ServerSwitch::None: hr = Serve(); break;
    }
    git_.Reset();  // before the apartment ends
    return static_cast<int>(hr);
}

}  // namespace ondrix
