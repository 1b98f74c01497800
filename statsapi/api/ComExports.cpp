// The COM entry points: admission first, then the proxy/stub factory, then the module's classes.
#include "api/ComModule.h"
#include "api/HostAdmission.h"
#include "api/ProgramStatisticsObject.h"
#include "QVPSAPI.h"

extern "C" {
// The proxy/stub routines of the widl-generated dlldata, renamed by ENTRY_PREFIX.
HRESULT WINAPI PrxDllGetClassObject(REFCLSID clsid, REFIID iid, void** out);
HRESULT WINAPI PrxDllCanUnloadNow();
}

namespace QVPSAPI_COM {
const ObjectMapEntry kObjectMap[] = {
    {&CLSID_QorvelProgramStatistics, &CreateProgramStatistics},
};
const size_t kObjectMapSize = sizeof(kObjectMap) / sizeof(kObjectMap[0]);
}  // namespace QVPSAPI_COM

extern "C" HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!Qorvel::IsHostAdmitted()) return E_NOTIMPL;
    // The proxy/stub runtime writes through the output before it looks at anything else.
    if (!out) return E_POINTER;
    if (SUCCEEDED(PrxDllGetClassObject(clsid, iid, out))) return S_OK;
    return QVPSAPI_COM::CComModule::Instance().GetClassObject(clsid, iid, out);
}

extern "C" HRESULT WINAPI DllCanUnloadNow() {
    HRESULT hr = PrxDllCanUnloadNow();
    if (hr != S_OK) return hr;
    return QVPSAPI_COM::CComModule::Instance().LockCount() > 0 ? S_FALSE : S_OK;
}
