// The list of product identifiers handed out by the statistics object: free-threaded, so it crosses
// apartments without a proxy.
#pragma once

#include "api/ComModule.h"
#include "winsupport/ComBase.h"
#include "winsupport/CriticalSection.h"
#include "QVPSAPI.h"

#include <wrl/client.h>
#include <string>
#include <vector>

namespace QVPSAPI_COM {

class CComStringEnumerator : public qv::ComObjectRoot<qv::MultiThreadModel, DllModuleLock>, public IQorvelProgramList {
public:
    CComStringEnumerator();
    virtual ~CComStringEnumerator();

    static const qv::InterfaceEntry* InterfaceMap();
    HRESULT FinalConstruct();

    // A new enumerator with its own copy of the items, position before the first; E_FAIL when it cannot be made.
    static HRESULT Create(const std::vector<std::wstring>& items, IQorvelProgramList** out);

    STDMETHODIMP Item(long index, BSTR* item) override;
    STDMETHODIMP Count(long* count) override;
    STDMETHODIMP Current(BSTR* item) override;
    STDMETHODIMP MoveNext(VARIANT_BOOL* more) override;
    STDMETHODIMP Reset() override;
    STDMETHODIMP GetList(IQorvelProgramList** list) override;

    // IMarshal comes from the aggregated free-threaded marshaler.
    HRESULT QueryFallback(REFIID iid, void** out);

private:
    qv::CriticalSection objectLock_;  // the object model's lock; the methods themselves take none
    Microsoft::WRL::ComPtr<IUnknown> marshaler_;
    std::vector<std::wstring> items_;
    long position_ = -1;
};

}  // namespace QVPSAPI_COM
