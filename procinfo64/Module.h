// The program's single module object: registration, the class object, and the lifetime of the
// server process (one apartment, a message loop, a monitor thread that ends it).
#pragma once

#include <windows.h>
#include <objidl.h>

#include <atomic>

#include "Registrar.h"
#include "ServerLock.h"
#include "winsupport/UniqueHandle.h"

#include <wrl/client.h>

namespace ondrix {

class COndrix64Module : public IServerLock {
public:
    static constexpr DWORD kShutdownTimeoutMs = 5000;
    static constexpr DWORD kPauseAfterLoopMs = 1000;
    static constexpr UINT kAppIdScript = 101;
    static constexpr UINT kClassScript = 102;

    COndrix64Module() noexcept;
    virtual ~COndrix64Module();
    COndrix64Module(const COndrix64Module&) = delete;
    COndrix64Module& operator=(const COndrix64Module&) = delete;

    LONG Lock() override;
    LONG Unlock() override;
    virtual LONG GetLockCount() const noexcept;
    virtual HRESULT GetGITPtr(IGlobalInterfaceTable** table);
    // Replacements that every registry script of the program may use (the AppID).
    virtual HRESULT AddCommonReplacements(registrar::CRegistrar& scripts);

    // The program's whole run: switches or serving. Returns the exit code.
    int WinMain();
    // A start-up check failed (a critical section could not be initialised).
    bool StartupFailed() const noexcept { return !criticalSectionReady_; }

private:
    HRESULT Register(bool perUser);
    HRESULT Unregister(bool perUser);
    HRESULT Serve();
    HRESULT StartMonitor();
    static DWORD WINAPI MonitorThread(void* module);

    DWORD mainThreadId_;
    // Made before the class object is resumed and kept until the module ends, so that a late
    // Unlock never signals a closed (or reused) handle.
    qv::UniqueHandle shutdownEvent_;
    qv::UniqueHandle monitorThread_;
    std::atomic<LONG> lockCount_{0};
    CRITICAL_SECTION criticalSection_;
    bool criticalSectionReady_ = false;
    Microsoft::WRL::ComPtr<IGlobalInterfaceTable> git_;
};

}  // namespace ondrix
