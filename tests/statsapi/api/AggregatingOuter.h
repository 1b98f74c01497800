// An outer object that aggregates the statistics object: its count only tells, it is never freed.
#pragma once

#include <windows.h>
#include <unknwn.h>
#include <wrl/client.h>

namespace qvtest {

class AggregatingOuter : public IUnknown {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (::IsEqualGUID(iid, IID_IUnknown)) {
            *out = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        return inner ? inner->QueryInterface(iid, out) : E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
    STDMETHODIMP_(ULONG) Release() override { return --refs; }
    ULONG refs = 1;
    Microsoft::WRL::ComPtr<IUnknown> inner;  // the aggregated object's own IUnknown
};

}  // namespace qvtest
