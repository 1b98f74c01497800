// The in-process COM module: lock count, object map and cached class factories.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "winsupport/CriticalSection.h"

namespace QVPSAPI_COM {

using CreatorFunction = HRESULT (*)(IUnknown* outer, REFIID iid, void** out);

// One creatable class of the module.
struct ObjectMapEntry {
    const CLSID* clsid;
    CreatorFunction creator;
};

class CComModule {
public:
    static CComModule& Instance();

    CComModule(const CComModule&) = delete;
    CComModule& operator=(const CComModule&) = delete;

    LONG Lock() { return ::InterlockedIncrement(&lockCount_); }
    LONG Unlock() { return ::InterlockedDecrement(&lockCount_); }
    LONG LockCount() const { return lockCount_; }

    // The class-object lookup of DllGetClassObject: E_POINTER, E_UNEXPECTED when the module is not
    // initialised, CLASS_E_CLASSNOTAVAILABLE for an unknown class; the factory is made on first request.
    HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** out);

    // Called when the library is unloaded: the cached factories go.
    void Term();

private:
    CComModule();
    ~CComModule();

    volatile LONG lockCount_ = 0;
    bool initialised_ = false;
    qv::CriticalSection guard_;
    IUnknown* factories_[1] = {};  // one cached factory per object map entry
};

// What every live object of the module holds: one module lock.
struct DllModuleLock {
    static void Lock() noexcept { CComModule::Instance().Lock(); }
    static void Unlock() noexcept { CComModule::Instance().Unlock(); }
};

// The module's object map (defined beside the classes).
extern const ObjectMapEntry kObjectMap[];
extern const size_t kObjectMapSize;

}  // namespace QVPSAPI_COM
