#include "ClassFactory.h"

#include "ProcessInfo64.h"
#include "ServerLock.h"

HRESULT CProcessInfo64Factory::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CProcessInfo64Factory::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }

ULONG CProcessInfo64Factory::Release() {
    const LONG left = ::InterlockedDecrement(&refs_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT CProcessInfo64Factory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return CProcessInfo64::CreateInstance(riid, object);
}

HRESULT CProcessInfo64Factory::LockServer(BOOL lock) {
    if (IServerLock* server = GetServerLock()) {
        if (lock) server->Lock();
        else server->Unlock();
    }
    return S_OK;
}
