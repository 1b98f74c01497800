/*
 * Class object for ProcessInfo64: it passes each creation request to
 * CProcessInfo64::CreateInstance and forwards LockServer to the process-wide server lock.
 */
#include "ClassFactory.h"

#include "ProcessInfo64.h"
#include "ServerLock.h"

namespace ondrix {

const qv::InterfaceEntry* CProcessInfo64Factory::InterfaceMap() {
    static const qv::InterfaceEntry map[] = {
        {&IID_IClassFactory, qv::InterfaceOffset<CProcessInfo64Factory, IClassFactory>()},
        {nullptr, 0},
    };
    return map;
}

// *object is cleared before any other check, so a refused aggregation or a failed creation never
// leaves the caller a stale pointer.
HRESULT CProcessInfo64Factory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return CProcessInfo64::CreateInstance(riid, object);
}

HRESULT CProcessInfo64Factory::LockServer(BOOL lock) {
    if (lock) ServerProcessLock::Lock();
    else ServerProcessLock::Unlock();
    return S_OK;
}

}  // namespace ondrix
